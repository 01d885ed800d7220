#include "driver/odbc_base.h"

#include <cstring>

namespace ombrix {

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
    if (Buffer != nullptr) std::memcpy(Buffer, &Value, sizeof(T));
    return static_cast<SQLLEN>(sizeof(T));
}
}  // namespace

SQLLEN TODBCBase::SetWordBuffer(SQLPOINTER Buffer, SQLUSMALLINT Value) { return StoreNumber(Buffer, Value); }
SQLLEN TODBCBase::SetSmallIntBuffer(SQLPOINTER Buffer, SQLSMALLINT Value) { return StoreNumber(Buffer, Value); }
SQLLEN TODBCBase::SetLongWordBuffer(SQLPOINTER Buffer, SQLUINTEGER Value) { return StoreNumber(Buffer, Value); }
SQLLEN TODBCBase::SetIntegerBuffer(SQLPOINTER Buffer, SQLINTEGER Value) { return StoreNumber(Buffer, Value); }
SQLLEN TODBCBase::SetLengthBuffer(SQLPOINTER Buffer, SQLLEN Value) { return StoreNumber(Buffer, Value); }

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

TODBCBase* TODBCBaseObjects::AdoptObject(TODBCBase* NewObject) {
    try {
        Lock();
        try {
            FObjects.AddObject(NewObject, false);
        } catch (...) {
            Unlock();
            throw;
        }
        Unlock();
        return NewObject;
    } catch (...) {
        delete NewObject;
        return nullptr;
    }
}

TODBCBase* TODBCBaseObjects::GetExistingObject(uint32_t ObjectHandle) {
    Lock();
    auto* Result = static_cast<TODBCBase*>(FObjects.FindObject(ObjectHandle));
    Unlock();
    return Result;
}

bool TODBCBaseObjects::FreeExistingObject(uint32_t ObjectHandle) {
    Lock();
    auto* Existing = static_cast<TODBCBase*>(FObjects.FindObject(ObjectHandle));
    if (Existing != nullptr) FObjects.RemoveObject(Existing, false);
    Unlock();
    // The destructor runs outside the table lock: freeing a connection frees its own
    // tables and must not hold up lookups of other connections meanwhile.
    delete Existing;
    return Existing != nullptr;
}

void TODBCBaseObjects::BeginNavigate() { Lock(); }

bool TODBCBaseObjects::GetNextObject(uint32_t& ObjectHandle, TODBCBase*& ExistingObject) {
    TOMBRIXHandleObject* Next = nullptr;
    bool Found = FObjects.NextObject(ObjectHandle, Next);
    ExistingObject = static_cast<TODBCBase*>(Next);
    return Found;
}

void TODBCBaseObjects::EndNavigate() { Unlock(); }

void TODBCBaseObjects::FreeObjects() {
    Lock();
    FObjects.FreeObjects();
    Unlock();
}

uint32_t TODBCBaseObjects::NumObjects() {
    Lock();
    uint32_t Result = FObjects.CountInUse();
    Unlock();
    return Result;
}

}  // namespace ombrix
