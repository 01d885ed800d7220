// The one environment of the driver and the library's global state around it: the
// environment reference, its use count and the driver lock that guards both.
#pragma once

#include <atomic>

#include "driver/odbc_diag.h"

namespace ombrix {

class TODBCConnection;

class TODBCConnections : public TODBCBaseObjects {
public:
    TODBCConnections();

protected:
    TODBCBase* NewObject(TODBCBase* Owner) override;
};

class TODBCEnvironment : public TODBCDiagBase {
public:
    TODBCEnvironment();
    ~TODBCEnvironment() override;

    SQLSMALLINT HandleType() const override { return SQL_HANDLE_ENV; }

    SQLRETURN GetEnvAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER* StringLength);
    SQLRETURN SetEnvAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER StringLength);
    SQLRETURN EndTran(SQLSMALLINT CompletionType);

    TODBCConnections& Connections() { return *FConnections; }
    // The connection with that number held for a call (empty when there is none).
    TODBCObjectUse UseConnection(uint32_t Number);
    SQLINTEGER ODBCVersion() const { return FODBCVersion.load(std::memory_order_relaxed); }

    // Held by every call on the environment and while its diagnostics are read, so that
    // calls of several threads on the environment take turns.
    TOMBRIXCriticalSection& CallSection() { return FCallSection; }

private:
    TOMBRIXCriticalSection FCallSection;
    std::unique_ptr<TODBCConnections> FConnections;
    // Read by connections on other threads.
    std::atomic<SQLINTEGER> FODBCVersion{SQL_OV_ODBC3_80};
    bool FOutputNTS = true;
};

// The environment while one exists, else nil. Reading it needs no lock: it only changes
// under the driver lock, and the driver manager frees the environment last.
TODBCEnvironment* CurrentEnvironment();

// Environment allocation with its use count. Acquire creates the environment when none
// exists (the engine becomes active with it) and counts one more user; Release counts one
// fewer and frees it at zero. Acquire answers nil when the environment cannot be made.
TODBCEnvironment* AcquireEnvironment();
bool ReleaseEnvironment();

}  // namespace ombrix
