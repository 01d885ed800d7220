// Handle tables: objects get small integer handles, the lowest free ones first, and are
// found again by direct indexing.
//
// A table of maximum size N hands out handles 1 ... N; handle 0 means "in no table". The
// table owns what it holds: FreeObjects (and the destructor) frees every object still in it,
// in ascending handle order. RemoveObject and ClearObject take an object out without
// freeing it. An object does not know its table; its owner removes it before freeing it
// elsewhere.
//
// A table is not locked itself: its owner serialises additions, removals and lookups where
// several threads reach it. A lockable table has a read/write lock per handle, created on
// first use; only that creation is guarded here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/support/ombrix_base.h"
#include "engine/support/ombrix_bitmap.h"
#include "engine/support/ombrix_sync.h"

namespace ombrix {

class TOMBRIXHandleObject : public TOMBRIXBaseObject {
public:
    TOMBRIXHandleObject() = default;
    uint32_t Handle() const { return FHandle; }
    void SetHandle(uint32_t Value) { FHandle = Value; }

protected:
    uint32_t FHandle = 0;  // 0 while in no table
};

class TOMBRIXHandleObjects : public TOMBRIXBaseObject {
public:
    TOMBRIXHandleObjects(uint32_t MaximumSize, bool ObjectsAreLockable);
    ~TOMBRIXHandleObjects() override;

    // Takes the handle's write lock (lockable tables only, else false).
    bool LockObject(uint32_t Handle, uint32_t WaitTimeout);
    bool LockObject(TOMBRIXHandleObject* Value, uint32_t WaitTimeout) { return LockObject(Value->Handle(), WaitTimeout); }
    void UnlockObject(uint32_t Handle);
    void UnlockObject(TOMBRIXHandleObject* Value) { UnlockObject(Value->Handle()); }

    // Gives Value the lowest free handle and stores it; with AcquireLock (lockable tables)
    // the handle is locked as well. Raises EOMBRIXError when the table is full or the new
    // handle cannot be locked (the object is then not in the table).
    void AddObject(TOMBRIXHandleObject* Value, bool AcquireLock);
    // Stores Value under the handle it already carries.
    void SetObject(TOMBRIXHandleObject* Value);
    // Frees a handle's bit and slot; the object is not freed.
    void ClearObject(uint32_t Handle);
    void ClearObject(TOMBRIXHandleObject* Value) { ClearObject(Value->Handle()); }
    // Takes Value out of the table (not freed) and sets its handle to 0; with ReleaseLock
    // (lockable tables, not while the table is being freed) its lock is released. Answers
    // whether its handle was in use.
    bool RemoveObject(TOMBRIXHandleObject* Value, bool ReleaseLock);

    bool ObjectExists(uint32_t Handle) const {
        return Handle >= 1 && Handle <= FMaximumSize && FHandles.BitSet(Handle);
    }
    TOMBRIXHandleObject* FindObject(uint32_t Handle) const {
        return ObjectExists(Handle) ? FObjects[Handle] : nullptr;
    }
    // The next handle in use above Handle (start with 0) and its object.
    bool NextObject(uint32_t& Handle, TOMBRIXHandleObject*& HandleObject) const;
    // Frees every object in the table, in ascending handle order.
    void FreeObjects();

    // Highest handle in use + 1 (0 when the table is empty).
    uint32_t NumObjects() const { return FNumObjects; }
    uint32_t MaximumSize() const { return FMaximumSize; }
    // Handles in use.
    uint32_t CountInUse() const { return FHandles.TotalBitsSet(); }
    bool Freeing() const { return FFreeing; }

private:
    // Grows the arrays to cover Handle.
    void Reserve(uint32_t Handle);
    // Recomputes FNumObjects after Handle left the table.
    void HandleRemoved(uint32_t Handle);

    uint32_t FMaximumSize;
    TOMBRIXBitmap FHandles;  // bit h set while handle h is in use
    bool FLockableObjects;
    bool FFreeing = false;
    std::vector<TOMBRIXHandleObject*> FObjects;  // indexed by handle; slot 0 unused
    TOMBRIXCriticalSection FLockSection;
    std::vector<std::unique_ptr<TOMBRIXReadWriteLock>> FObjectLocks;  // lockable tables only
    uint32_t FNumObjects = 0;
    uint32_t FObjectExpandCount;
    uint32_t FObjectCapacity = 0;
};

}  // namespace ombrix
