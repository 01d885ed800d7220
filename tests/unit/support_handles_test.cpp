// Handle tables: handle numbering and reuse, limits, ownership and per-handle locks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/support/ombrix_handles.h"

namespace ombrix {
namespace {

// Records the handle it had when it was freed.
class Recorded : public TOMBRIXHandleObject {
public:
    // Log may be null, and then the destructor records nothing. Otherwise the vector has to
    // outlive the object, since it is written to when the object is freed.
    explicit Recorded(std::vector<int>* Log) : FLog(Log) {}
    ~Recorded() override {
        // The handle is read at the moment of destruction. An object that went through
        // RemoveObject first logs 0, while one freed by the table itself logs the handle it held.
        if (FLog) FLog->push_back(static_cast<int>(FHandle));
    }

private:
    std::vector<int>* FLog;
};

// Turns a raised EOMBRIXError into its message so that a test can compare the text. An empty
// result means the object was added, and exceptions of other types pass through.
std::string AddMessage(TOMBRIXHandleObjects& Table, TOMBRIXHandleObject* Value, bool AcquireLock) {
    try {
        Table.AddObject(Value, AcquireLock);
    } catch (const EOMBRIXError& e) {
        return e.Message();
    }
    return "";
}

TEST(ExprHandleObjects, SixtyFourHandlesThenFullThenReuse) {
    TOMBRIXHandleObjects table(64, false);
    std::vector<Recorded*> objects;
    for (uint32_t expected = 1; expected <= 64; ++expected) {
        auto* object = new Recorded(nullptr);
        table.AddObject(object, false);
        EXPECT_EQ(object->Handle(), expected);
        objects.push_back(object);
    }
    EXPECT_EQ(table.CountInUse(), 64u);
    // NumObjects is the highest handle in use plus one, as if slot 0 counted too, so 64 handles
    // give 65 while CountInUse gives 64.
    EXPECT_EQ(table.NumObjects(), 65u);

    // This object lives on the stack, so a refused AddObject must not leave it in the table, which
    // frees what it still holds.
    Recorded extra(nullptr);
    EXPECT_EQ(AddMessage(table, &extra, false), "Handle objects container capacity (64) exceeded");
    EXPECT_EQ(extra.Handle(), 0u);

    // The vector counts from 0 and the handles from 1, so index 4 holds handle 5.
    Recorded* fifth = objects[4];
    EXPECT_TRUE(table.RemoveObject(fifth, false));
    EXPECT_EQ(fifth->Handle(), 0u);
    EXPECT_FALSE(table.ObjectExists(5));
    EXPECT_EQ(table.FindObject(5), nullptr);
    EXPECT_EQ(table.CountInUse(), 63u);
    // RemoveObject hands the object back to its caller, so the test has to free it.
    delete fifth;

    // With handle 5 as the one gap among 64, the next object has to land there.
    auto* again = new Recorded(nullptr);
    table.AddObject(again, false);
    EXPECT_EQ(again->Handle(), 5u);
    EXPECT_EQ(table.FindObject(5), again);
}

TEST(ExprHandleObjects, HandlesOutsideTheTableAreNeverValid) {
    TOMBRIXHandleObjects table(64, false);
    auto* object = new Recorded(nullptr);
    table.AddObject(object, false);
    EXPECT_EQ(table.FindObject(0), nullptr);
    EXPECT_EQ(table.FindObject(65), nullptr);
    EXPECT_EQ(table.FindObject(0xFFFFFFFFu), nullptr);
    EXPECT_FALSE(table.ObjectExists(0));
    EXPECT_FALSE(table.ObjectExists(65));
    EXPECT_EQ(table.FindObject(1), object);

    Recorded outside(nullptr);
    // An object that was never added carries handle 0, and taking it out answers false instead of
    // raising an error.
    EXPECT_FALSE(table.RemoveObject(&outside, true));  // handle 0
    outside.SetHandle(65);
    table.SetObject(&outside);  // out of range: nothing
    table.ClearObject(65u);
    EXPECT_EQ(table.FindObject(65), nullptr);
    // The answer is false because 65 lies beyond the 64 slots, yet the object's own handle is
    // still set back to 0.
    EXPECT_FALSE(table.RemoveObject(&outside, false));
    EXPECT_EQ(outside.Handle(), 0u);

    // A stale object carrying a handle now used by another is not taken out.
    Recorded stale(nullptr);
    stale.SetHandle(1);
    // Handle 1 is in range and in use, so the table can refuse only by comparing the stored
    // pointer with the object passed in.
    EXPECT_FALSE(table.RemoveObject(&stale, false));
    EXPECT_EQ(table.FindObject(1), object);
}

TEST(ExprHandleObjects, SetClearNextAndNumObjects) {
    TOMBRIXHandleObjects table(512, false);
    std::vector<int> freed;
    auto* a = new Recorded(&freed);
    auto* b = new Recorded(&freed);
    a->SetHandle(300);
    // SetObject puts the object at the handle it already carries, where AddObject chooses a handle
    // itself.
    table.SetObject(a);
    EXPECT_EQ(table.FindObject(300), a);
    EXPECT_EQ(table.NumObjects(), 301u);
    table.AddObject(b, false);
    // AddObject takes the lowest free handle, which is 1, and not the one after 300.
    EXPECT_EQ(b->Handle(), 1u);

    // The walk starts from 0. Each call moves handle on to the next one in use, skipping the gap
    // from 2 to 299, and answers false when none is left.
    uint32_t handle = 0;
    TOMBRIXHandleObject* found = nullptr;
    std::vector<uint32_t> walked;
    while (table.NextObject(handle, found)) {
        walked.push_back(handle);
        EXPECT_EQ(found, table.FindObject(handle));
    }
    EXPECT_EQ(walked, (std::vector<uint32_t>{1, 300}));

    table.ClearObject(300u);
    EXPECT_EQ(table.FindObject(300), nullptr);
    // With 300 gone the highest handle is 1, so the count falls from 301 to 2. An empty table
    // answers 0, not 1.
    EXPECT_EQ(table.NumObjects(), 2u);
    EXPECT_EQ(a->Handle(), 300u);  // ClearObject leaves the object alone
    delete a;
    EXPECT_TRUE(table.RemoveObject(b, false));
    EXPECT_EQ(table.NumObjects(), 0u);
    delete b;
    // The first object died still carrying 300. RemoveObject had already set the second one back
    // to 0, so it logs 0 and not 1.
    EXPECT_EQ(freed, (std::vector<int>{300, 0}));
}

TEST(ExprHandleObjects, FreeObjectsFreesInAscendingOrder) {
    std::vector<int> freed;
    {
        TOMBRIXHandleObjects table(256, false);
        std::vector<Recorded*> objects;
        for (int i = 0; i < 40; ++i) {
            objects.push_back(new Recorded(&freed));
            table.AddObject(objects.back(), false);
        }
        // Handles 3, 17 and 30 become free and 3 is taken again.
        for (int i : {2, 16, 29}) {
            // Index i holds handle i + 1, so 2, 16 and 29 stand for handles 3, 17 and 30.
            table.RemoveObject(objects[static_cast<size_t>(i)], false);
            delete objects[static_cast<size_t>(i)];
        }
        // The three deletes above each logged a 0, which must not be mixed with what FreeObjects
        // logs.
        freed.clear();
        // Handle 3 is the lowest of the three gaps, so only 17 and 30 stay free and are left out
        // of the expected list.
        table.AddObject(new Recorded(&freed), false);
        table.FreeObjects();
        EXPECT_EQ(table.CountInUse(), 0u);
        EXPECT_EQ(table.NumObjects(), 0u);
        std::vector<int> expected;
        for (int h = 1; h <= 40; ++h)
            if (h != 17 && h != 30) expected.push_back(h);
        EXPECT_EQ(freed, expected);
        freed.clear();
        // The emptied table starts again at handle 1.
        table.AddObject(new Recorded(&freed), false);  // freed by the destructor
    }
    EXPECT_EQ(freed, (std::vector<int>{1}));
}

// Owns other handle objects of the same table and takes them out when it is freed, like a
// connection with its statements.
class Parent : public TOMBRIXHandleObject {
public:
    Parent(TOMBRIXHandleObjects& Table, int* Freed) : FTable(Table), FFreed(Freed) {}
    ~Parent() override {
        for (TOMBRIXHandleObject* child : FChildren) {
            // The child leaves the table before it is deleted. Otherwise the table would keep a
            // dangling pointer and FreeObjects would free the child again.
            FTable.RemoveObject(child, true);
            delete child;
        }
        FTable.RemoveObject(this, true);
        ++*FFreed;
    }
    // Afterwards both the table and FChildren hold the same pointer, and the destructor keeps the
    // two from each deleting it.
    void Adopt(TOMBRIXHandleObject* Child) {
        FTable.AddObject(Child, false);
        FChildren.push_back(Child);
    }

private:
    TOMBRIXHandleObjects& FTable;
    int* FFreed;
    std::vector<TOMBRIXHandleObject*> FChildren;
};

TEST(ExprHandleObjects, ObjectsMayTakeOthersOutWhileTheTableIsFreed) {
    int parents = 0;
    std::vector<int> children;
    TOMBRIXHandleObjects table(64, true);
    auto* first = new Parent(table, &parents);
    table.AddObject(first, false);
    // The first parent has handle 1 and its children get 2 and 3. Freeing handle 1 therefore
    // empties slots that FreeObjects has not reached yet, so it cannot work from a list of
    // pointers made beforehand.
    first->Adopt(new Recorded(&children));
    first->Adopt(new Recorded(&children));
    auto* second = new Parent(table, &parents);
    table.AddObject(second, false);
    second->Adopt(new Recorded(&children));
    table.FreeObjects();
    EXPECT_EQ(parents, 2);
    // A child that was missed or freed twice would change this count of three.
    EXPECT_EQ(children.size(), 3u);
    EXPECT_EQ(table.CountInUse(), 0u);
}

TEST(ExprHandleObjects, LockableTablesLockEachHandle) {
    TOMBRIXHandleObjects table(64, true);
    auto* a = new Recorded(nullptr);
    table.AddObject(a, true);
    // A limit of 0 asks without waiting. The refusal also shows that a handle's lock is not
    // reentrant, as the same thread holds it.
    EXPECT_FALSE(table.LockObject(a, 0));  // already held since AddObject
    table.UnlockObject(a);
    EXPECT_TRUE(table.LockObject(a->Handle(), 0));
    EXPECT_FALSE(table.LockObject(70u, 0));

    // Removing with ReleaseLock frees the handle's lock for the next user of the handle.
    EXPECT_TRUE(table.RemoveObject(a, true));
    delete a;
    auto* b = new Recorded(nullptr);
    // Taking handle 1 with its lock works only because the lock held on it was given up by the
    // removal above.
    table.AddObject(b, true);
    EXPECT_EQ(b->Handle(), 1u);

    // Removed without releasing: the next object on that handle cannot be locked.
    EXPECT_TRUE(table.RemoveObject(b, false));
    delete b;
    Recorded c(nullptr);
    EXPECT_EQ(AddMessage(table, &c, true), "Cannot lock new handle object (1)");
    // A failed lock undoes the whole addition: the object is back at handle 0 and slot 1 is empty,
    // so the table will not free this stack object.
    EXPECT_EQ(c.Handle(), 0u);
    EXPECT_FALSE(table.ObjectExists(1));
    // The lock belongs to the handle and not to an object, so it can be released by number while
    // the slot is empty.
    table.UnlockObject(1u);
    auto* d = new Recorded(nullptr);
    table.AddObject(d, true);
    EXPECT_EQ(d->Handle(), 1u);
}

TEST(ExprHandleObjects, PlainTablesHaveNoLocks) {
    TOMBRIXHandleObjects table(16, false);
    auto* a = new Recorded(nullptr);
    // Asking for a lock on a table made without locks is no error, and the object is added all the
    // same.
    table.AddObject(a, true);
    EXPECT_FALSE(table.LockObject(a, 0));
    table.UnlockObject(a);  // harmless
    EXPECT_EQ(table.MaximumSize(), 16u);
}

}  // namespace
}  // namespace ombrix
