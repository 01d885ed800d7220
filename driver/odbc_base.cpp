/*
 * Writes results into application buffers and manages the tables that own the driver's handle
 * objects. Lookups and changes happen under the table's guard, while destructors run outside it. A
 * use counts one borrower of an object: freeing first takes the object out of the table, so no new
 * use can begin, then waits for the count to reach 0. A thread must therefore not free an object
 * while it holds a use of it.
 */
#include "driver/odbc_base.h"

#include <cstring>

namespace ombrix {

// True means nothing was cut off, which includes a null buffer. For "abc", length 4 stores all of
// it, length 3 stores "ab" and gives false, and length 1 stores only the terminator.
bool TODBCBase::SetCharBuffer(std::string_view Value, SQLPOINTER Buffer, SQLLEN BufferLength) {
    if (Buffer == nullptr) return true;
    if (BufferLength <= 0) return false;
    char* Target = static_cast<char*>(Buffer);
    if (static_cast<size_t>(BufferLength) > Value.size()) {
        std::memcpy(Target, Value.data(), Value.size());
        Target[Value.size()] = '\0';
        return true;
    }
    std::memcpy(Target, Value.data(), static_cast<size_t>(BufferLength) - 1);
    Target[BufferLength - 1] = '\0';
    return false;
}

namespace {
template <class T>
SQLLEN StoreNumber(SQLPOINTER Buffer, T Value) {
    // Copied bytewise, as the application's buffer need not be aligned for T.
    if (Buffer != nullptr) std::memcpy(Buffer, &Value, sizeof(T));
    return static_cast<SQLLEN>(sizeof(T));
}
}  // namespace

SQLLEN TODBCBase::SetWordBuffer(SQLPOINTER Buffer, SQLUSMALLINT Value) { return StoreNumber(Buffer, Value); }
SQLLEN TODBCBase::SetSmallIntBuffer(SQLPOINTER Buffer, SQLSMALLINT Value) { return StoreNumber(Buffer, Value); }
SQLLEN TODBCBase::SetLongWordBuffer(SQLPOINTER Buffer, SQLUINTEGER Value) { return StoreNumber(Buffer, Value); }
SQLLEN TODBCBase::SetIntegerBuffer(SQLPOINTER Buffer, SQLINTEGER Value) { return StoreNumber(Buffer, Value); }
SQLLEN TODBCBase::SetLengthBuffer(SQLPOINTER Buffer, SQLLEN Value) { return StoreNumber(Buffer, Value); }

TODBCObjectUse& TODBCObjectUse::operator=(TODBCObjectUse&& Other) noexcept {
    if (this != &Other) {
        Release();
        FTable = Other.FTable;
        FObject = Other.FObject;
        // Only FObject needs clearing, because Release tests nothing else.
        Other.FObject = nullptr;
    }
    return *this;
}

void TODBCObjectUse::Release() noexcept {
    if (FObject != nullptr) FTable->EndUse(FObject);
    FObject = nullptr;
}

TODBCBaseObjects::TODBCBaseObjects(uint32_t MaxObjects, bool UseLocking)
    : FObjects(MaxObjects, false), FLockObjects(UseLocking) {}

TODBCBaseObjects::~TODBCBaseObjects() { FreeObjects(); }

TODBCBase* TODBCBaseObjects::GetNewObject(TODBCBase* Owner) {
    TODBCBase* Result = nullptr;
    try {
        Result = NewObject(Owner);
    } catch (...) {
        return nullptr;
    }
    return AdoptObject(Result);
}

// Takes ownership at once: if the table refuses the object, it is deleted here.
TODBCBase* TODBCBaseObjects::AdoptObject(TODBCBase* NewObject) {
    try {
        TObjectsGuard Guard(*this);
        FObjects.AddObject(NewObject, false);
        return NewObject;
    } catch (...) {
        delete NewObject;
        return nullptr;
    }
}

// The pointer carries no use, so the caller needs other protection against a free.
TODBCBase* TODBCBaseObjects::GetExistingObject(uint32_t ObjectHandle) {
    TObjectsGuard Guard(*this);
    return static_cast<TODBCBase*>(FObjects.FindObject(ObjectHandle));
}

TODBCObjectUse TODBCBaseObjects::UseExistingObject(uint32_t ObjectHandle) {
    TObjectsGuard Guard(*this);
    auto* Existing = static_cast<TODBCBase*>(FObjects.FindObject(ObjectHandle));
    if (Existing == nullptr) return {};
    // Counted under the same guard as the lookup, so a free cannot slip in between.
    ++Existing->FUses;
    return TODBCObjectUse(*this, Existing);
}

std::vector<TODBCObjectUse> TODBCBaseObjects::UseObjects() {
    std::vector<TODBCObjectUse> Uses;
    TObjectsGuard Guard(*this);
    // Reserving first keeps emplace_back from failing after a count was raised, which would leave
    // a use that never ends.
    Uses.reserve(FObjects.CountInUse());
    uint32_t Handle = 0;
    TOMBRIXHandleObject* Next = nullptr;
    while (FObjects.NextObject(Handle, Next)) {
        auto* Existing = static_cast<TODBCBase*>(Next);
        ++Existing->FUses;
        Uses.emplace_back(*this, Existing);
    }
    return Uses;
}

void TODBCBaseObjects::EndUse(TODBCBase* Object) noexcept {
    TObjectsGuard Guard(*this);
    // A freed object has left the table (its number is 0) and its freer waits for this.
    if (--Object->FUses == 0 && Object->Handle() == 0) FUsesEnded.Signal();
}

void TODBCBaseObjects::FreeWhenUnused(TODBCBase* Object) {
    for (;;) {
        {
            TObjectsGuard Guard(*this);
            if (Object->FUses == 0) break;
        }
        // Several freers may wait at once and one signal wakes only one of them: the others
        // look again after a short wait.
        FUsesEnded.WaitFor(10);
    }
    delete Object;
}

bool TODBCBaseObjects::FreeExistingObject(uint32_t ObjectHandle) {
    TODBCBase* Existing = nullptr;
    {
        TObjectsGuard Guard(*this);
        Existing = static_cast<TODBCBase*>(FObjects.FindObject(ObjectHandle));
        // Once removed, a second free of the same number finds nothing.
        if (Existing != nullptr) FObjects.RemoveObject(Existing, false);
    }
    if (Existing == nullptr) return false;
    // The destructor runs outside the table lock: freeing a connection frees its own
    // tables and must not hold up lookups of other connections meanwhile.
    FreeWhenUnused(Existing);
    return true;
}

void TODBCBaseObjects::FreeObjects() {
    // One object at a time leaves the table under the lock and is freed outside it, in
    // ascending number order.
    for (;;) {
        TODBCBase* Next = nullptr;
        {
            TObjectsGuard Guard(*this);
            // Each round starts from 0 again, as the table may have changed while unguarded.
            uint32_t Handle = 0;
            TOMBRIXHandleObject* Found = nullptr;
            if (!FObjects.NextObject(Handle, Found)) break;
            Next = static_cast<TODBCBase*>(Found);
            FObjects.RemoveObject(Next, false);
        }
        FreeWhenUnused(Next);
    }
}

uint32_t TODBCBaseObjects::NumObjects() {
    TObjectsGuard Guard(*this);
    return FObjects.CountInUse();
}

}  // namespace ombrix
