// Root classes of the driver's handle objects and the handle tables that number them.
//
// Every object the application reaches through a handle (environment, connection,
// statement, descriptor) is a TODBCBase registered in a TODBCBaseObjects table; its number
// in that table is the handle value (see odbc_handles.h for the encoding).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/support/ombrix_handles.h"
#include "engine/support/ombrix_sync.h"

namespace ombrix {

class TODBCBase : public TOMBRIXHandleObject {
public:
    explicit TODBCBase(TODBCBase* Owner) : FOwner(Owner) {}
    TODBCBase* Owner() const { return FOwner; }

    // Text writer: the string-copy rule. Copies Value into a buffer of BufferLength bytes,
    // cut to BufferLength - 1 characters plus a zero byte when it does not fit. Answers
    // whether the copy is complete (a null buffer counts as complete, a buffer length of
    // zero or less as cut). The full length is the caller's to report.
    virtual bool SetCharBuffer(std::string_view Value, SQLPOINTER Buffer, SQLLEN BufferLength);

    // Numeric writers: store the value when the pointer is set and answer the width,
    // which the caller reports as the result length. Buffer lengths play no part.
    static SQLLEN SetWordBuffer(SQLPOINTER Buffer, SQLUSMALLINT Value);
    static SQLLEN SetSmallIntBuffer(SQLPOINTER Buffer, SQLSMALLINT Value);
    static SQLLEN SetLongWordBuffer(SQLPOINTER Buffer, SQLUINTEGER Value);
    static SQLLEN SetIntegerBuffer(SQLPOINTER Buffer, SQLINTEGER Value);
    static SQLLEN SetLengthBuffer(SQLPOINTER Buffer, SQLLEN Value);

protected:
    TODBCBase* FOwner;
};

// Stores a result length through a length pointer of whatever width the ODBC function uses.
template <class TLength>
inline void StoreLength(TLength* LengthPtr, SQLLEN Value) {
    if (LengthPtr != nullptr) *LengthPtr = static_cast<TLength>(Value);
}

// A table of driver objects numbered 1..MaxObjects, lowest free number first. The table
// owns what it holds. The connection table locks every access; the statement and
// descriptor tables of a connection are used by one thread at a time and do not.
class TODBCBaseObjects {
public:
    TODBCBaseObjects(uint32_t MaxObjects, bool UseLocking);
    virtual ~TODBCBaseObjects();
    TODBCBaseObjects(const TODBCBaseObjects&) = delete;
    TODBCBaseObjects& operator=(const TODBCBaseObjects&) = delete;

    // Creates an object through the factory and numbers it; nil when the table is full
    // or the object cannot be made (the failure is not recorded anywhere).
    TODBCBase* GetNewObject(TODBCBase* Owner);
    // Numbers an object made elsewhere; on failure frees it and answers nil.
    TODBCBase* AdoptObject(TODBCBase* NewObject);
    TODBCBase* GetExistingObject(uint32_t ObjectHandle);
    // Removes the object from the table and frees it; false when the number is not in use.
    bool FreeExistingObject(uint32_t ObjectHandle);

    // Ascending iteration under the table lock: BeginNavigate, GetNextObject from handle 0
    // until it answers false, EndNavigate.
    void BeginNavigate();
    bool GetNextObject(uint32_t& ObjectHandle, TODBCBase*& ExistingObject);
    void EndNavigate();

    void FreeObjects();
    uint32_t NumObjects();
    uint32_t MaxObjects() const { return FObjects.MaximumSize(); }

protected:
    virtual TODBCBase* NewObject(TODBCBase* Owner) = 0;

private:
    // Holds the table's section for its lifetime, when the table is one that locks.
    class TObjectsGuard {
    public:
        explicit TObjectsGuard(TODBCBaseObjects& Objects)
            : FSection(Objects.FLockObjects ? &Objects.FObjectsSection : nullptr) {
            if (FSection != nullptr) FSection->Enter();
        }
        ~TObjectsGuard() {
            if (FSection != nullptr) FSection->Leave();
        }
        TObjectsGuard(const TObjectsGuard&) = delete;
        TObjectsGuard& operator=(const TObjectsGuard&) = delete;

    private:
        TOMBRIXCriticalSection* FSection;
    };

    TOMBRIXCriticalSection FObjectsSection;
    TOMBRIXHandleObjects FObjects;
    bool FLockObjects;
};

}  // namespace ombrix
