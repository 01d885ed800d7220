/*
 * Gives objects small numeric handles from 1 to a fixed maximum and finds them again by number.
 * The bitmap FHandles says which handles are taken, while FObjects and, for lockable containers,
 * FObjectLocks are arrays indexed by handle that grow together through Reserve. FNumObjects is the
 * highest handle in use plus 1, or 0 when there is none. Objects still held when the container is
 * destroyed are deleted with it.
 */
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
    // With a maximum of 100 the growth step is 6: handle 6 gives 12 slots, and handle 100 would
    // give 102 but is capped at 101, slots 0 to 100.
    if (Handle < FObjectCapacity) return;
    // Slot 0 is never used, so handle h needs h + 1 slots.
    uint32_t Capacity = (Handle / FObjectExpandCount + 1) * FObjectExpandCount;
    Capacity = std::min(Capacity, FMaximumSize + 1);
    FObjects.resize(Capacity, nullptr);
    if (FLockableObjects) {
        TOMBRIXSectionGuard Guard(FLockSection);
        FObjectLocks.resize(Capacity);
    }
    FObjectCapacity = Capacity;
}

// Only the loss of the highest handle changes FNumObjects. With 1, 2 and 5 in use it is 6;
// removing 5 makes it 3, while removing 2 leaves it at 6.
void TOMBRIXHandleObjects::HandleRemoved(uint32_t Handle) {
    if (Handle + 1 != FNumObjects) return;
    uint32_t Highest = Handle;
    FNumObjects = FHandles.PriorBitSet(Highest) ? Highest + 1 : 0;
}

// The lock belongs to the handle number and not to the object: it is made on first use and stays
// when the object leaves, so the next object given that handle uses the same one.
bool TOMBRIXHandleObjects::LockObject(uint32_t Handle, uint32_t WaitTimeout) {
    if (!FLockableObjects || Handle < 1 || Handle > FMaximumSize || Handle >= FObjectCapacity) return false;
    TOMBRIXReadWriteLock* Lock = FObjectLocks[Handle].get();
    if (!Lock) {
        TOMBRIXSectionGuard Guard(FLockSection);
        // Looked at again inside the section: another thread may have just created it.
        if (!FObjectLocks[Handle]) FObjectLocks[Handle] = std::make_unique<TOMBRIXReadWriteLock>();
        Lock = FObjectLocks[Handle].get();
    }
    return Lock->EnterWrite(WaitTimeout);
}

void TOMBRIXHandleObjects::UnlockObject(uint32_t Handle) {
    if (!FLockableObjects || Handle < 1 || Handle > FMaximumSize || Handle >= FObjectCapacity) return;
    if (TOMBRIXReadWriteLock* Lock = FObjectLocks[Handle].get()) Lock->LeaveWrite();
}

void TOMBRIXHandleObjects::AddObject(TOMBRIXHandleObject* Value, bool AcquireLock) {
    uint32_t Handle = 0;
    // Takes the lowest free handle, so with 1, 2 and 4 in use the new object gets 3. A full
    // container throws before anything has changed.
    if (!FHandles.NextBitClear(Handle))
        throw EOMBRIXError("Handle objects container capacity (" + std::to_string(FMaximumSize) + ") exceeded");
    Reserve(Handle);
    FHandles.SetBit(Handle);
    FObjects[Handle] = Value;
    FNumObjects = std::max(FNumObjects, Handle + 1);
    Value->SetHandle(Handle);
    if (AcquireLock && FLockableObjects && !LockObject(Handle, 1)) {
        // Undoes the registration without unlocking, as this call did not get the lock. Value is
        // not deleted and stays with the caller.
        RemoveObject(Value, false);
        throw EOMBRIXError("Cannot lock new handle object (" + std::to_string(Handle) + ")");
    }
}

void TOMBRIXHandleObjects::SetObject(TOMBRIXHandleObject* Value) {
    uint32_t Handle = Value->Handle();
    if (Handle < 1 || Handle > FMaximumSize) return;
    Reserve(Handle);
    FHandles.SetBit(Handle);
    FObjects[Handle] = Value;
    FNumObjects = std::max(FNumObjects, Handle + 1);
}

// Empties the slot only: the object is not deleted, keeps its own handle number, and its lock is
// not released.
void TOMBRIXHandleObjects::ClearObject(uint32_t Handle) {
    if (!ObjectExists(Handle)) return;
    FHandles.ClearBit(Handle);
    FObjects[Handle] = nullptr;
    HandleRemoved(Handle);
}

bool TOMBRIXHandleObjects::RemoveObject(TOMBRIXHandleObject* Value, bool ReleaseLock) {
    uint32_t Handle = Value->Handle();
    if (Handle == 0) return false;
    // The slot may by now hold a different object under this number; it is then left alone and
    // only Value's handle is reset.
    bool InUse = ObjectExists(Handle) && FObjects[Handle] == Value;
    if (InUse) {
        FHandles.ClearBit(Handle);
        FObjects[Handle] = nullptr;
        HandleRemoved(Handle);
        if (ReleaseLock && FLockableObjects && !FFreeing) UnlockObject(Handle);
    }
    Value->SetHandle(0);
    return InUse;
}

// Start with Handle 0 and pass it back in to visit objects in ascending order; at the end both
// arguments keep their last values.
bool TOMBRIXHandleObjects::NextObject(uint32_t& Handle, TOMBRIXHandleObject*& HandleObject) const {
    uint32_t Next = Handle;
    if (!FHandles.NextBitSet(Next)) return false;
    Handle = Next;
    HandleObject = FObjects[Next];
    return true;
}

void TOMBRIXHandleObjects::FreeObjects() {
    FFreeing = true;
    // The bitmap is read afresh for each object: freeing one may take others out.
    uint32_t Handle = 0;
    while (FHandles.NextBitSet(Handle)) {
        TOMBRIXHandleObject* Object = FObjects[Handle];
        FHandles.ClearBit(Handle);
        // The slot is emptied before the delete, so a RemoveObject call for this object during its
        // destruction finds nothing to take out.
        FObjects[Handle] = nullptr;
        HandleRemoved(Handle);
        delete Object;
    }
    FNumObjects = 0;
    FFreeing = false;
}

}  // namespace ombrix
