#include "driver/odbc_environment.h"

#include "driver/odbc_connection.h"
#include "driver/odbc_handles.h"
#include "driver/odbc_settings.h"
#include "engine/core/ombrix_engine.h"

namespace ombrix {

namespace {

// Library-wide state: the environment, the number of allocations not yet freed, and the
// driver lock that serialises their changes.
TOMBRIXCriticalSection GDriverLock;
std::atomic<TODBCEnvironment*> GEnvironment{nullptr};
uint32_t GEnvironmentUseCount = 0;

}  // namespace

TODBCConnections::TODBCConnections() : TODBCBaseObjects(ODBC_MAX_CONNECTIONS, true) {}

TODBCBase* TODBCConnections::NewObject(TODBCBase* Owner) {
    return new TODBCConnection(static_cast<TODBCEnvironment*>(Owner));
}

TODBCEnvironment::TODBCEnvironment() : TODBCDiagBase(nullptr) {
    SetHandle(ODBC_ENVIRONMENT_HANDLE);
    // The driver's settings reach the engine before it becomes active and they freeze.
    LoadEngineSettings();
    OMBRIXEngine().SetActive(true);
    FConnections = std::make_unique<TODBCConnections>();
}

TODBCEnvironment::~TODBCEnvironment() {
    // Connections first: each disconnects and frees its statements and descriptors while
    // the engine is still active.
    FConnections.reset();
    try {
        OMBRIXEngine().SetActive(false);
    } catch (...) {
        // Nothing to report to: the environment is going away.
    }
}

TODBCObjectUse TODBCEnvironment::UseConnection(uint32_t Number) { return FConnections->UseExistingObject(Number); }

SQLRETURN TODBCEnvironment::GetEnvAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength,
                                       SQLINTEGER* StringLength) {
    return Guard([&] {
        switch (Attribute) {
            case SQL_ATTR_ODBC_VERSION:
                StoreLength(StringLength, SetIntegerBuffer(Value, ODBCVersion()));
                break;
            case SQL_ATTR_OUTPUT_NTS:
                StoreLength(StringLength, SetIntegerBuffer(Value, FOutputNTS ? SQL_TRUE : SQL_FALSE));
                break;
            default: FDiag->SetError("HY092", "Invalid attribute/option identifier"); break;
        }
    });
}

SQLRETURN TODBCEnvironment::SetEnvAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER StringLength) {
    return Guard([&] {
        // Integer attributes arrive in the pointer argument itself.
        auto IntegerValue = static_cast<SQLINTEGER>(reinterpret_cast<intptr_t>(Value));
        switch (Attribute) {
            case SQL_ATTR_ODBC_VERSION: FODBCVersion = IntegerValue; break;
            case SQL_ATTR_OUTPUT_NTS:
                // Output strings are always zero-terminated; the attribute can only confirm it.
                if (IntegerValue == 0) FDiag->SetError("HY024", "Invalid attribute value");
                break;
            default: FDiag->SetError("HY092", "Invalid attribute/option identifier"); break;
        }
    });
}

SQLRETURN TODBCEnvironment::EndTran(SQLSMALLINT CompletionType) {
    return Guard([&] {
        if (CompletionType != SQL_COMMIT && CompletionType != SQL_ROLLBACK) {
            FDiag->SetError("HY012", "Invalid transaction operation code");
            return;
        }
        // Each connection is held for the walk (it cannot be freed meanwhile) and entered
        // under its own lock, so the environment never meets a call of another thread on it.
        // A connection without an open catalog has no transaction and is passed over. The
        // connections' diagnostic areas belong to their own calls: a failure to commit or
        // roll back is recorded here, in the environment's area, and makes the result an
        // error after every connection has had its turn.
        for (TODBCObjectUse& Use : FConnections->UseObjects()) {
            auto* Connection = static_cast<TODBCConnection*>(Use.Object());
            TOMBRIXSectionGuard ConnectionGuard(Connection->CallSection());
            try {
                Connection->EndTransaction(CompletionType);
            } catch (...) {
                FDiag->ProcessError(std::current_exception());
            }
        }
    });
}

TODBCEnvironment* CurrentEnvironment() { return GEnvironment.load(std::memory_order_acquire); }

TODBCEnvironment* AcquireEnvironment() {
    TOMBRIXSectionGuard Guard(GDriverLock);
    TODBCEnvironment* Environment = GEnvironment.load(std::memory_order_relaxed);
    if (Environment == nullptr) {
        try {
            Environment = new TODBCEnvironment();
        } catch (...) {
            return nullptr;
        }
        GEnvironment.store(Environment, std::memory_order_release);
    }
    ++GEnvironmentUseCount;
    return Environment;
}

bool ReleaseEnvironment() {
    TODBCEnvironment* Freed = nullptr;
    {
        TOMBRIXSectionGuard Guard(GDriverLock);
        if (GEnvironment.load(std::memory_order_relaxed) == nullptr) return false;
        if (GEnvironmentUseCount > 0 && --GEnvironmentUseCount == 0) {
            Freed = GEnvironment.exchange(nullptr, std::memory_order_acq_rel);
        }
        // The environment is freed under the driver lock, so that a new allocation waits
        // until the engine has been made inactive.
        delete Freed;
    }
    return true;
}

}  // namespace ombrix
