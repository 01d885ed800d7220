// Object lists and stacks.
//
// TOMBRIXObjectList is an array of objects, owning them or not; TOMBRIXObjectStack a stack
// that owns what it holds; TOMBRIXThreadStack a locked stack of threads. Arrays grow in
// steps of 256 entries. Indexes are not checked: callers keep them within 0 ... Count - 1.
// The list and the object stack are not thread-safe; the thread stack is.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/support/ombrix_base.h"
#include "engine/support/ombrix_sync.h"

namespace ombrix {

class TOMBRIXThread;

// Orders two objects: -1, 0 or 1.
using TOMBRIXObjectSortCompare = int (*)(TOMBRIXBaseObject* Item1, TOMBRIXBaseObject* Item2);

class TOMBRIXObjectList : public TOMBRIXBaseObject {
public:
    explicit TOMBRIXObjectList(bool OwnsObjects = false) : FOwnsObjects(OwnsObjects) {}
    ~TOMBRIXObjectList() override;

    // Quicksort, not stable; nothing for fewer than 2 entries.
    void Sort(TOMBRIXObjectSortCompare CompareFunc);
    // Index of the first entry that is Value itself, or -1.
    int32_t Find(const TOMBRIXBaseObject* Value) const;
    TOMBRIXBaseObject* First() const { return FObjects.empty() ? nullptr : FObjects.front(); }
    TOMBRIXBaseObject* Last() const { return FObjects.empty() ? nullptr : FObjects.back(); }
    // Appends; answers the new entry's index. An owning list owns Value from the call on:
    // when the list cannot grow, Value is freed before the error leaves.
    int32_t Add(TOMBRIXBaseObject* Value);
    void Insert(int32_t Index, TOMBRIXBaseObject* Value);
    // Takes the entry out without freeing it.
    TOMBRIXBaseObject* Extract(int32_t Index);
    // Takes the entry out, freeing it when the list owns its objects.
    void Delete(int32_t Index);
    // Deletes the first entry that is Value; answers whether there was one.
    bool Remove(TOMBRIXBaseObject* Value);
    // Moves the entry at Index to NewIndex; the entries between shift by one.
    void Exchange(int32_t Index, int32_t NewIndex);
    void Clear();
    // Clears the list and appends every entry of Value (references only).
    void Assign(const TOMBRIXObjectList& Value);
    TOMBRIXBaseObject* GetObject(int32_t Index) const { return FObjects[static_cast<size_t>(Index)]; }
    // Replaces an entry; an owning list frees the object it replaces.
    void SetObject(int32_t Index, TOMBRIXBaseObject* Value);
    TOMBRIXBaseObject* Objects(int32_t Index) const { return GetObject(Index); }
    int32_t Count() const { return static_cast<int32_t>(FObjects.size()); }
    // Lower: the dropped entries are freed when owning. Higher: empty entries are appended.
    void SetCount(int32_t Value);
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

private:
    void Grow(size_t Needed);
    void QuickSort(int32_t L, int32_t R, TOMBRIXObjectSortCompare CompareFunc);

    bool FOwnsObjects;
    std::vector<TOMBRIXBaseObject*> FObjects;  // count = size, capacity a multiple of 256
};

// A stack that owns its objects: those left are freed with it.
class TOMBRIXObjectStack : public TOMBRIXBaseObject {
public:
    TOMBRIXObjectStack() = default;
    ~TOMBRIXObjectStack() override;

    void Push(TOMBRIXBaseObject* Value);
    // Pushes every element in order (the last one ends on top).
    void Push(std::initializer_list<TOMBRIXBaseObject*> Values);
    void Push(TOMBRIXBaseObject* const* Values, size_t Count);
    // Removes and answers the top object, none when empty.
    TOMBRIXBaseObject* Pop();
    TOMBRIXBaseObject* Peek() const { return FObjects.empty() ? nullptr : FObjects.back(); }
    int32_t Count() const { return static_cast<int32_t>(FObjects.size()); }

private:
    std::vector<TOMBRIXBaseObject*> FObjects;
};

// A stack of threads guarded by its own critical section.
class TOMBRIXThreadStack : public TOMBRIXBaseObject {
public:
    TOMBRIXThreadStack() = default;
    // Clears the stack (see Clear).
    ~TOMBRIXThreadStack() override;

    void Push(TOMBRIXThread* Value);
    TOMBRIXThread* Pop();
    // Pops every thread, clears its FreeOnTerminate, terminates it, waits for it and frees it.
    void Clear();
    int32_t Count();

private:
    TOMBRIXCriticalSection FSection;
    TOMBRIXObjectStack FStack;
};

}  // namespace ombrix
