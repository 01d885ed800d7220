#include "engine/support/ombrix_lists.h"

#include <algorithm>

#include "engine/support/ombrix_threads.h"

namespace ombrix {

namespace {

constexpr size_t LIST_STEP = 256;

// Keeps the capacity of Objects a multiple of LIST_STEP that holds Needed entries.
void GrowTo(std::vector<TOMBRIXBaseObject*>& Objects, size_t Needed) {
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
    int32_t i = 0;
    do {
        i = L;
        int32_t j = R;
        TOMBRIXBaseObject* pivot = FObjects[static_cast<size_t>((L + R) >> 1)];
        do {
            while (CompareFunc(FObjects[static_cast<size_t>(i)], pivot) < 0) ++i;
            while (CompareFunc(FObjects[static_cast<size_t>(j)], pivot) > 0) --j;
            if (i <= j) {
                std::swap(FObjects[static_cast<size_t>(i)], FObjects[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (L < j) QuickSort(L, j, CompareFunc);
        L = i;
    } while (i < R);
}

void TOMBRIXObjectList::Sort(TOMBRIXObjectSortCompare CompareFunc) {
    if (FObjects.size() < 2) return;
    QuickSort(0, Count() - 1, CompareFunc);
}

int32_t TOMBRIXObjectList::Find(const TOMBRIXBaseObject* Value) const {
    auto found = std::find(FObjects.begin(), FObjects.end(), Value);
    return found == FObjects.end() ? -1 : static_cast<int32_t>(found - FObjects.begin());
}

int32_t TOMBRIXObjectList::Add(TOMBRIXBaseObject* Value) {
    Grow(FObjects.size() + 1);
    FObjects.push_back(Value);
    return Count() - 1;
}

void TOMBRIXObjectList::Insert(int32_t Index, TOMBRIXBaseObject* Value) {
    Grow(FObjects.size() + 1);
    FObjects.insert(FObjects.begin() + Index, Value);
}

TOMBRIXBaseObject* TOMBRIXObjectList::Extract(int32_t Index) {
    TOMBRIXBaseObject* object = FObjects[static_cast<size_t>(Index)];
    FObjects.erase(FObjects.begin() + Index);
    return object;
}

void TOMBRIXObjectList::Delete(int32_t Index) {
    TOMBRIXBaseObject* object = Extract(Index);
    if (FOwnsObjects) delete object;
}

bool TOMBRIXObjectList::Remove(TOMBRIXBaseObject* Value) {
    int32_t index = Find(Value);
    if (index < 0) return false;
    Delete(index);
    return true;
}

void TOMBRIXObjectList::Exchange(int32_t Index, int32_t NewIndex) {
    if (Index == NewIndex) return;
    auto from = FObjects.begin() + Index;
    auto to = FObjects.begin() + NewIndex;
    if (Index < NewIndex) {
        std::rotate(from, from + 1, to + 1);
    } else {
        std::rotate(to, from, from + 1);
    }
}

void TOMBRIXObjectList::Clear() {
    // Taken out of the list first: a destructor may look at the list.
    std::vector<TOMBRIXBaseObject*> objects;
    objects.swap(FObjects);
    if (FOwnsObjects)
        for (TOMBRIXBaseObject* object : objects) delete object;
}

void TOMBRIXObjectList::Assign(const TOMBRIXObjectList& Value) {
    if (&Value == this) return;
    Clear();
    Grow(Value.FObjects.size());
    FObjects.insert(FObjects.end(), Value.FObjects.begin(), Value.FObjects.end());
}

void TOMBRIXObjectList::SetObject(int32_t Index, TOMBRIXBaseObject* Value) {
    TOMBRIXBaseObject*& slot = FObjects[static_cast<size_t>(Index)];
    if (slot == Value) return;
    TOMBRIXBaseObject* old = slot;
    slot = Value;
    if (FOwnsObjects) delete old;
}

void TOMBRIXObjectList::SetCount(int32_t Value) {
    size_t count = static_cast<size_t>(std::max(Value, 0));
    if (count < FObjects.size()) {
        while (FObjects.size() > count) {
            TOMBRIXBaseObject* object = FObjects.back();
            FObjects.pop_back();
            if (FOwnsObjects) delete object;
        }
    } else {
        Grow(count);
        FObjects.resize(count, nullptr);
    }
}

// ---------------------------------------------------------------------------------------
// TOMBRIXObjectStack

TOMBRIXObjectStack::~TOMBRIXObjectStack() {
    for (auto object = FObjects.rbegin(); object != FObjects.rend(); ++object) delete *object;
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
    TOMBRIXBaseObject* object = FObjects.back();
    FObjects.pop_back();
    return object;
}

// ---------------------------------------------------------------------------------------
// TOMBRIXThreadStack

TOMBRIXThreadStack::~TOMBRIXThreadStack() {
    Clear();
}

void TOMBRIXThreadStack::Push(TOMBRIXThread* Value) {
    TOMBRIXSectionGuard guard(FSection);
    FStack.Push(Value);
}

TOMBRIXThread* TOMBRIXThreadStack::Pop() {
    TOMBRIXSectionGuard guard(FSection);
    return static_cast<TOMBRIXThread*>(FStack.Pop());
}

void TOMBRIXThreadStack::Clear() {
    TOMBRIXSectionGuard guard(FSection);
    while (FStack.Count() > 0) {
        TOMBRIXThread* thread = static_cast<TOMBRIXThread*>(FStack.Pop());
        if (!thread) continue;
        thread->SetFreeOnTerminate(false);
        thread->Terminate();
        thread->WaitFor();
        delete thread;
    }
}

int32_t TOMBRIXThreadStack::Count() {
    TOMBRIXSectionGuard guard(FSection);
    return FStack.Count();
}

}  // namespace ombrix
