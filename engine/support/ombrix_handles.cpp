#include "engine/support/ombrix_handles.h"

#include <algorithm>
#include <string>

namespace ombrix {

TOMBRIXHandleObjects::TOMBRIXHandleObjects(uint32_t MaximumSize, bool ObjectsAreLockable)
    : FMaximumSize(MaximumSize),
      FHandles(MaximumSize),
      FLockableObjects(ObjectsAreLockable),
      FObjectExpandCount(std::max<uint32_t>(MaximumSize / 16, 1)) {}

TOMBRIXHandleObjects::~TOMBRIXHandleObjects() {
    FreeObjects();
}

void TOMBRIXHandleObjects::Reserve(uint32_t Handle) {
    if (Handle < FObjectCapacity) return;
    // Slot 0 is never used, so handle h needs h + 1 slots.
    uint32_t capacity = (Handle / FObjectExpandCount + 1) * FObjectExpandCount;
    capacity = std::min(capacity, FMaximumSize + 1);
    FObjects.resize(capacity, nullptr);
    if (FLockableObjects) {
        TOMBRIXSectionGuard guard(FLockSection);
        FObjectLocks.resize(capacity);
    }
    FObjectCapacity = capacity;
}

void TOMBRIXHandleObjects::HandleRemoved(uint32_t Handle) {
    if (Handle + 1 != FNumObjects) return;
    uint32_t highest = Handle;
    FNumObjects = FHandles.PriorBitSet(highest) ? highest + 1 : 0;
}

bool TOMBRIXHandleObjects::LockObject(uint32_t Handle, uint32_t WaitTimeout) {
    if (!FLockableObjects || Handle < 1 || Handle > FMaximumSize || Handle >= FObjectCapacity) return false;
    TOMBRIXReadWriteLock* lock = FObjectLocks[Handle].get();
    if (!lock) {
        TOMBRIXSectionGuard guard(FLockSection);
        // Looked at again inside the section: another thread may have just created it.
        if (!FObjectLocks[Handle]) FObjectLocks[Handle] = std::make_unique<TOMBRIXReadWriteLock>();
        lock = FObjectLocks[Handle].get();
    }
    return lock->EnterWrite(WaitTimeout);
}

void TOMBRIXHandleObjects::UnlockObject(uint32_t Handle) {
    if (!FLockableObjects || Handle < 1 || Handle > FMaximumSize || Handle >= FObjectCapacity) return;
    if (TOMBRIXReadWriteLock* lock = FObjectLocks[Handle].get()) lock->LeaveWrite();
}

void TOMBRIXHandleObjects::AddObject(TOMBRIXHandleObject* Value, bool AcquireLock) {
    uint32_t handle = 0;
    if (!FHandles.NextBitClear(handle))
        throw EOMBRIXError("Handle objects container capacity (" + std::to_string(FMaximumSize) + ") exceeded");
    Reserve(handle);
    FHandles.SetBit(handle);
    FObjects[handle] = Value;
    FNumObjects = std::max(FNumObjects, handle + 1);
    Value->SetHandle(handle);
    if (AcquireLock && FLockableObjects && !LockObject(handle, 1)) {
        RemoveObject(Value, false);
        throw EOMBRIXError("Cannot lock new handle object (" + std::to_string(handle) + ")");
    }
}

void TOMBRIXHandleObjects::SetObject(TOMBRIXHandleObject* Value) {
    uint32_t handle = Value->Handle();
    if (handle < 1 || handle > FMaximumSize) return;
    Reserve(handle);
    FHandles.SetBit(handle);
    FObjects[handle] = Value;
    FNumObjects = std::max(FNumObjects, handle + 1);
}

void TOMBRIXHandleObjects::ClearObject(uint32_t Handle) {
    if (!ObjectExists(Handle)) return;
    FHandles.ClearBit(Handle);
    FObjects[Handle] = nullptr;
    HandleRemoved(Handle);
}

bool TOMBRIXHandleObjects::RemoveObject(TOMBRIXHandleObject* Value, bool ReleaseLock) {
    uint32_t handle = Value->Handle();
    if (handle == 0) return false;
    bool inUse = ObjectExists(handle) && FObjects[handle] == Value;
    if (inUse) {
        FHandles.ClearBit(handle);
        FObjects[handle] = nullptr;
        HandleRemoved(handle);
        if (ReleaseLock && FLockableObjects && !FFreeing) UnlockObject(handle);
    }
    Value->SetHandle(0);
    return inUse;
}

bool TOMBRIXHandleObjects::NextObject(uint32_t& Handle, TOMBRIXHandleObject*& HandleObject) const {
    uint32_t handle = Handle;
    if (!FHandles.NextBitSet(handle)) return false;
    Handle = handle;
    HandleObject = FObjects[handle];
    return true;
}

void TOMBRIXHandleObjects::FreeObjects() {
    FFreeing = true;
    // The bitmap is read afresh for each object: freeing one may take others out.
    uint32_t handle = 0;
    while (FHandles.NextBitSet(handle)) {
        TOMBRIXHandleObject* object = FObjects[handle];
        FHandles.ClearBit(handle);
        FObjects[handle] = nullptr;
        HandleRemoved(handle);
        delete object;
    }
    FNumObjects = 0;
    FFreeing = false;
}

}  // namespace ombrix
