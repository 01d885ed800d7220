/*
 * Array-backed lists and stacks that store raw pointers and settle, on each way out of the array,
 * who frees the object. The list builds on a few primitives: Add goes through Insert, Remove
 * through Find and Delete, Delete through Extract. When the list frees an object, the pointer has
 * left the array first, so a destructor that looks back finds no dead entry. The thread stack
 * wraps an object stack and holds its section around each access; its Clear also stops the threads
 * it frees.
 */
#include "engine/support/ombrix_lists.h"

#include <algorithm>

#include "engine/support/ombrix_threads.h"

namespace ombrix {

namespace {

constexpr size_t LIST_STEP = 256;

// Keeps the capacity of Objects a multiple of LIST_STEP that holds Needed entries.
void GrowTo(std::vector<TOMBRIXBaseObject*>& Objects, size_t Needed) {
    // Growth is linear, not doubling: needing 257 entries asks for (257 + 255) / 256 * 256 = 512.
    // A sufficient capacity is left alone.
    if (Needed <= Objects.capacity()) return;
    Objects.reserve((Needed + LIST_STEP - 1) / LIST_STEP * LIST_STEP);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXObjectList

TOMBRIXObjectList::~TOMBRIXObjectList() {
    Clear();
}

void TOMBRIXObjectList::Grow(size_t Needed) {
    GrowTo(FObjects, Needed);
}

void TOMBRIXObjectList::QuickSort(int32_t L, int32_t R, TOMBRIXObjectSortCompare CompareFunc) {
    // The left part recursively, the right part by looping.
    int32_t I = 0;
    do {
        I = L;
        int32_t J = R;
        // The pivot is kept as a pointer, not an index, because the swaps below may move it to
        // another slot.
        TOMBRIXBaseObject* Pivot = FObjects[static_cast<size_t>((L + R) >> 1)];
        do {
            while (CompareFunc(FObjects[static_cast<size_t>(I)], Pivot) < 0) ++I;
            while (CompareFunc(FObjects[static_cast<size_t>(J)], Pivot) > 0) --J;
            if (I <= J) {
                std::swap(FObjects[static_cast<size_t>(I)], FObjects[static_cast<size_t>(J)]);
                ++I;
                --J;
            }
        } while (I <= J);
        if (L < J) QuickSort(L, J, CompareFunc);
        L = I;
    } while (I < R);
}

void TOMBRIXObjectList::Sort(TOMBRIXObjectSortCompare CompareFunc) {
    if (FObjects.size() < 2) return;
    QuickSort(0, Count() - 1, CompareFunc);
}

int32_t TOMBRIXObjectList::Find(const TOMBRIXBaseObject* Value) const {
    auto Found = std::find(FObjects.begin(), FObjects.end(), Value);
    return Found == FObjects.end() ? -1 : static_cast<int32_t>(Found - FObjects.begin());
}

int32_t TOMBRIXObjectList::Add(TOMBRIXBaseObject* Value) {
    Insert(Count(), Value);
    return Count() - 1;
}

void TOMBRIXObjectList::Insert(int32_t Index, TOMBRIXBaseObject* Value) {
    try {
        Grow(FObjects.size() + 1);
        FObjects.insert(FObjects.begin() + Index, Value);
    } catch (...) {
        // An owning list has taken the object: it is freed, never left without an owner.
        if (FOwnsObjects) delete Value;
        throw;
    }
}

TOMBRIXBaseObject* TOMBRIXObjectList::Extract(int32_t Index) {
    TOMBRIXBaseObject* Object = FObjects[static_cast<size_t>(Index)];
    FObjects.erase(FObjects.begin() + Index);
    return Object;
}

void TOMBRIXObjectList::Delete(int32_t Index) {
    TOMBRIXBaseObject* Object = Extract(Index);
    if (FOwnsObjects) delete Object;
}

bool TOMBRIXObjectList::Remove(TOMBRIXBaseObject* Value) {
    int32_t Index = Find(Value);
    if (Index < 0) return false;
    Delete(Index);
    return true;
}

void TOMBRIXObjectList::Exchange(int32_t Index, int32_t NewIndex) {
    if (Index == NewIndex) return;
    auto From = FObjects.begin() + Index;
    auto To = FObjects.begin() + NewIndex;
    if (Index < NewIndex) {
        // Moving index 1 to 3 in A B C D gives A C D B; the other branch, moving 3 to 1, turns
        // that back into A B C D.
        std::rotate(From, From + 1, To + 1);
    } else {
        std::rotate(To, From, From + 1);
    }
}

void TOMBRIXObjectList::Clear() {
    // Taken out of the list first: a destructor may look at the list.
    std::vector<TOMBRIXBaseObject*> Objects;
    Objects.swap(FObjects);
    if (FOwnsObjects)
        for (TOMBRIXBaseObject* Object : Objects) delete Object;
}

void TOMBRIXObjectList::Assign(const TOMBRIXObjectList& Value) {
    if (&Value == this) return;
    Clear();
    // The pointers are copied, so both lists then hold the same objects and at most one of them
    // may own them.
    Grow(Value.FObjects.size());
    FObjects.insert(FObjects.end(), Value.FObjects.begin(), Value.FObjects.end());
}

void TOMBRIXObjectList::SetObject(int32_t Index, TOMBRIXBaseObject* Value) {
    TOMBRIXBaseObject*& Slot = FObjects[static_cast<size_t>(Index)];
    // Storing the same object again must not free it, or the slot would point at freed memory.
    if (Slot == Value) return;
    TOMBRIXBaseObject* Old = Slot;
    Slot = Value;
    if (FOwnsObjects) delete Old;
}

void TOMBRIXObjectList::SetCount(int32_t Value) {
    // A negative value empties the list. Entries are dropped from the back: going from 5 to 3,
    // index 4 leaves before index 3.
    size_t Count = static_cast<size_t>(std::max(Value, 0));
    if (Count < FObjects.size()) {
        while (FObjects.size() > Count) {
            TOMBRIXBaseObject* Object = FObjects.back();
            FObjects.pop_back();
            if (FOwnsObjects) delete Object;
        }
    } else {
        Grow(Count);
        FObjects.resize(Count, nullptr);
    }
}

// ---------------------------------------------------------------------------------------
// TOMBRIXObjectStack

TOMBRIXObjectStack::~TOMBRIXObjectStack() {
    // Freed from the top down, in the reverse of the pushing order.
    for (auto Object = FObjects.rbegin(); Object != FObjects.rend(); ++Object) delete *Object;
}

void TOMBRIXObjectStack::Push(TOMBRIXBaseObject* Value) {
    GrowTo(FObjects, FObjects.size() + 1);
    FObjects.push_back(Value);
}

void TOMBRIXObjectStack::Push(std::initializer_list<TOMBRIXBaseObject*> Values) {
    Push(Values.begin(), Values.size());
}

void TOMBRIXObjectStack::Push(TOMBRIXBaseObject* const* Values, size_t Count) {
    GrowTo(FObjects, FObjects.size() + Count);
    FObjects.insert(FObjects.end(), Values, Values + Count);
}

TOMBRIXBaseObject* TOMBRIXObjectStack::Pop() {
    if (FObjects.empty()) return nullptr;
    TOMBRIXBaseObject* Object = FObjects.back();
    FObjects.pop_back();
    return Object;
}

// ---------------------------------------------------------------------------------------
// TOMBRIXThreadStack

TOMBRIXThreadStack::~TOMBRIXThreadStack() {
    Clear();
}

void TOMBRIXThreadStack::Push(TOMBRIXThread* Value) {
    TOMBRIXSectionGuard Guard(FSection);
    FStack.Push(Value);
}

TOMBRIXThread* TOMBRIXThreadStack::Pop() {
    TOMBRIXSectionGuard Guard(FSection);
    return static_cast<TOMBRIXThread*>(FStack.Pop());
}

void TOMBRIXThreadStack::Clear() {
    TOMBRIXSectionGuard Guard(FSection);
    // The section stays held during the waits, so Push, Pop and Count in other threads block until
    // the last thread here has ended.
    while (FStack.Count() > 0) {
        TOMBRIXThread* Thread = static_cast<TOMBRIXThread*>(FStack.Pop());
        if (!Thread) continue;
        // This must come before Terminate: a thread that freed itself on ending would leave
        // WaitFor and the delete with a dangling pointer.
        Thread->SetFreeOnTerminate(false);
        Thread->Terminate();
        Thread->WaitFor();
        delete Thread;
    }
}

int32_t TOMBRIXThreadStack::Count() {
    TOMBRIXSectionGuard Guard(FSection);
    return FStack.Count();
}

}  // namespace ombrix
