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
#include <vector>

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

private:
    friend class TODBCBaseObjects;
    // Calls that hold the object through TODBCObjectUse; guarded by its table's lock.
    uint32_t FUses = 0;
};

// Stores a result length through a length pointer of whatever width the ODBC function uses.
template <class TLength>
inline void StoreLength(TLength* LengthPtr, SQLLEN Value) {
    if (LengthPtr != nullptr) *LengthPtr = static_cast<TLength>(Value);
}

class TODBCBaseObjects;

// One use of an object found in a locked table: while it lasts the object cannot be freed
// (freeing takes the object out of its table at once, then waits for its uses to end).
class TODBCObjectUse {
public:
    TODBCObjectUse() = default;
    TODBCObjectUse(TODBCBaseObjects& Table, TODBCBase* Object) : FTable(&Table), FObject(Object) {}
    ~TODBCObjectUse() { Release(); }
    TODBCObjectUse(TODBCObjectUse&& Other) noexcept : FTable(Other.FTable), FObject(Other.FObject) {
        Other.FObject = nullptr;
    }
    TODBCObjectUse& operator=(TODBCObjectUse&& Other) noexcept;
    TODBCObjectUse(const TODBCObjectUse&) = delete;
    TODBCObjectUse& operator=(const TODBCObjectUse&) = delete;

    TODBCBase* Object() const { return FObject; }
    explicit operator bool() const { return FObject != nullptr; }

private:
    void Release() noexcept;

    TODBCBaseObjects* FTable = nullptr;
    TODBCBase* FObject = nullptr;
};

// A table of driver objects numbered 1..MaxObjects, lowest free number first. The table
// owns what it holds. The connection table locks every access, and its objects are reached
// through uses (UseExistingObject), so that a connection freed on one thread is never freed
// under a call of another; the statement and descriptor tables of a connection are used
// under that connection's lock and do not lock themselves.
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
    // The object with that number, or nil. Without a use the caller must know that no other
    // thread frees it meanwhile (an unlocked table's owner does).
    TODBCBase* GetExistingObject(uint32_t ObjectHandle);
    // The object with that number held by a use (empty when the number is not in use).
    TODBCObjectUse UseExistingObject(uint32_t ObjectHandle);
    // Every object of the table, in ascending number order, each held by a use; the table
    // is locked only while they are gathered.
    std::vector<TODBCObjectUse> UseObjects();
    // Removes the object from the table and frees it once its uses have ended; false when
    // the number is not in use.
    bool FreeExistingObject(uint32_t ObjectHandle);

    void FreeObjects();
    uint32_t NumObjects();
    uint32_t MaxObjects() const { return FObjects.MaximumSize(); }

protected:
    virtual TODBCBase* NewObject(TODBCBase* Owner) = 0;

private:
    friend class TODBCObjectUse;

    // Holds the table's lock when the table has one.
    class TObjectsGuard {
    public:
        explicit TObjectsGuard(TODBCBaseObjects& Table) : FSection(Table.FLockObjects ? &Table.FObjectsSection : nullptr) {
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

    void EndUse(TODBCBase* Object) noexcept;
    // Frees an object already taken out of the table, once no use holds it any more.
    void FreeWhenUnused(TODBCBase* Object);

    TOMBRIXCriticalSection FObjectsSection;
    TOMBRIXHandleObjects FObjects;
    bool FLockObjects;
    // Signalled whenever the last use of an object taken out of the table ends.
    TOMBRIXEvent FUsesEnded;
};

}  // namespace ombrix
