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
        TObjectsGuard Guard(*this);
        FObjects.AddObject(NewObject, false);
        return NewObject;
    } catch (...) {
        delete NewObject;
        return nullptr;
    }
}

TODBCBase* TODBCBaseObjects::GetExistingObject(uint32_t ObjectHandle) {
    TObjectsGuard Guard(*this);
    return static_cast<TODBCBase*>(FObjects.FindObject(ObjectHandle));
}

bool TODBCBaseObjects::FreeExistingObject(uint32_t ObjectHandle) {
    TODBCBase* Existing = nullptr;
    {
        TObjectsGuard Guard(*this);
        Existing = static_cast<TODBCBase*>(FObjects.FindObject(ObjectHandle));
        if (Existing != nullptr) FObjects.RemoveObject(Existing, false);
    }
    // The destructor runs outside the table lock: freeing a connection frees its own
    // tables and must not hold up lookups of other connections meanwhile.
    delete Existing;
    return Existing != nullptr;
}

void TODBCBaseObjects::BeginNavigate() {
    if (FLockObjects) FObjectsSection.Enter();
}

bool TODBCBaseObjects::GetNextObject(uint32_t& ObjectHandle, TODBCBase*& ExistingObject) {
    TOMBRIXHandleObject* Next = nullptr;
    bool Found = FObjects.NextObject(ObjectHandle, Next);
    ExistingObject = static_cast<TODBCBase*>(Next);
    return Found;
}

void TODBCBaseObjects::EndNavigate() {
    if (FLockObjects) FObjectsSection.Leave();
}

void TODBCBaseObjects::FreeObjects() {
    TObjectsGuard Guard(*this);
    FObjects.FreeObjects();
}

uint32_t TODBCBaseObjects::NumObjects() {
    TObjectsGuard Guard(*this);
    return FObjects.CountInUse();
}

}  // namespace ombrix
