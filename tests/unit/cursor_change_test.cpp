// Change detection without strict locking: a cursor whose cached pages were changed by
// another session (its own table manager, as another process has) finds out at its next
// cache miss, starts the step over from the root, and walks on from where it was; it never
// skips a record that lived all along, never repeats one, never makes one up.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/session/ombrix_session_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"

namespace ombrix {
namespace {

// Small caches for the time of a test, so that walks meet misses.
class SmallCaches {
public:
    SmallCaches() {
        TOMBRIXEngineManager& Manager = Engine();
        FSaved[0] = Manager.MaxDataBufferCount;
        FSaved[1] = Manager.MaxIndexBufferCount;
        Manager.MaxDataBufferCount = 8;
        Manager.MaxIndexBufferCount = 4;
    }
    ~SmallCaches() {
        Engine().MaxDataBufferCount = FSaved[0];
        Engine().MaxIndexBufferCount = FSaved[1];
    }

private:
    uint32_t FSaved[2] = {};
};

class CursorChange : public ::testing::TestWithParam<bool> {};

TEST_P(CursorChange, AWalkGoesOnFromWhereItWasWhileAnotherSessionChangesPages) {
    const bool Strict = GetParam();
    testing::EnsureEngineReady();
    SmallCaches Caches;
    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Reader{"Reader"}, Writer{"Writer"};
    Reader.SetStrictChangeDetection(Strict);
    TOMBRIXDatabaseManager* ReaderDatabase = Reader.OpenDatabase("", Dir.Path().string(), false);
    TOMBRIXDatabaseManager* WriterDatabase = Writer.OpenDatabase("", Dir.Path().string(), false);
    testing::CreateItemsTable(*WriterDatabase, "Items", false);
    TOMBRIXCursor* Writing = testing::OpenCursor(*WriterDatabase, "Items");
    for (int32_t ID = 2; ID <= 800; ID += 2) {
        testing::ItemsRow Row;
        Row.ID = ID;
        Row.Tag = "t" + std::to_string(ID);
        testing::AppendItemsRow(*Writing, Row);
    }
    TOMBRIXCursor* Reading = testing::OpenCursor(*ReaderDatabase, "Items");
    std::vector<uint8_t> Record(Reading->RecordSize()), Theirs(Writing->RecordSize());
    Reading->SetToBegin();
    std::set<int32_t> Deleted, Inserted;
    int32_t Last = 0;
    int Seen = 0;
    std::set<int32_t> SeenIDs;
    while (Reading->GetNextRecord(Record.data()) == OMBRIX_NONE) {
        int32_t ID = 0;
        Reading->GetField(testing::ifID, Record.data(), &ID);
        // In key order, each record once, never one that was gone before the step.
        ASSERT_GT(ID, Last);
        ASSERT_FALSE(Deleted.count(ID)) << ID;
        Last = ID;
        ++Seen;
        SeenIDs.insert(ID);
        // Between two steps the other session splits and empties pages ahead and behind.
        if (Seen % 5 == 0) {
            for (int32_t Odd = ID + 1 - (ID % 2 == 0 ? 0 : 1); Odd < ID + 40 && Odd <= 800; Odd += 2) {
                if (Odd % 2 == 0 || !Inserted.insert(Odd).second) continue;
                testing::ItemsRow Row;
                Row.ID = Odd;
                Row.Tag = "t" + std::to_string(Odd);
                testing::AppendItemsRow(*Writing, Row);
            }
            const int32_t Gone = ID + 60 - (ID % 2);
            Writing->SetIndexPos(testing::ixPrimary);
            std::vector<uint8_t> Search(Writing->RecordSize());
            Writing->InitRecord(Search.data());
            Writing->PutField(testing::ifID, Search.data(), &Gone);
            if (Writing->Find(false, Search.data(), 0, false, 0, Theirs.data())) {
                Writing->DeleteRecord(Theirs.data());
                Deleted.insert(Gone);
            }
        }
    }
    // The walk reached the largest key there is.
    Writing->SetIndexPos(testing::ixPrimary);
    Writing->SetToEnd();
    ASSERT_EQ(Writing->GetPriorRecord(Theirs.data()), OMBRIX_NONE);
    int32_t Largest = 0;
    Writing->GetField(testing::ifID, Theirs.data(), &Largest);
    EXPECT_EQ(Last, Largest);
    if (Strict) {
        // Every read begins with a look at the table: the walk sees every change ahead of
        // it, inserted records too.
        std::set<int32_t> Expected(Inserted);
        for (int32_t ID = 2; ID <= 800; ID += 2)
            if (!Deleted.count(ID)) Expected.insert(ID);
        EXPECT_EQ(SeenIDs, Expected);
    } else {
        // The changes were found at cache misses, in the middle of steps that started over.
        EXPECT_GT(Reading->RestartCount(), 0u);
    }
    // No record that lived all through the walk was skipped, and none was made up. (Records
    // inserted ahead of the walk are seen once the reader's caches learn of the change: a
    // walk over cached pages without strict change detection reads the table as it was.)
    for (int32_t ID = 2; ID <= 800; ID += 2) EXPECT_TRUE(Deleted.count(ID) || SeenIDs.count(ID)) << ID;
    for (int32_t ID : SeenIDs) EXPECT_TRUE(ID % 2 == 0 || Inserted.count(ID)) << ID;
    // In the end the reader sees the table as it is.
    Reading->SetToEnd();
    EXPECT_EQ(Reading->GetRecordCount(), static_cast<int32_t>(Writing->GetTotalRecordCount()));
    Reading->Free();
    Writing->Free();
}

// What another session did between two reads of a strict walk, in index and in physical
// order: the record under the cursor deleted (the walk reads the next one, which took its
// place, instead of stepping over it, also when a read of the old record's values came in
// between), and a record arriving in front of the first while the walk stands before it.
class CursorChangeUnderTheCursor : public ::testing::TestWithParam<uint8_t> {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Reader.SetStrictChangeDetection(true);
        ReaderDatabase = Reader.OpenDatabase("", Dir.Path().string(), false);
        WriterDatabase = Writer.OpenDatabase("", Dir.Path().string(), false);
        testing::CreateItemsTable(*WriterDatabase, "Items", false);
        Writing = testing::OpenCursor(*WriterDatabase, "Items");
        for (int32_t ID = 2; ID <= 10; ID += 2) Append(ID);
        Reading = testing::OpenCursor(*ReaderDatabase, "Items");
        Reading->SetIndexPos(GetParam());
        Record.assign(Reading->RecordSize(), 0);
    }
    void TearDown() override {
        Reading->Free();
        Writing->Free();
    }
    void Append(int32_t ID) {
        testing::ItemsRow Row;
        Row.ID = ID;
        Row.Tag = "t" + std::to_string(ID);
        testing::AppendItemsRow(*Writing, Row);
    }
    void Delete(int32_t ID) {
        Writing->SetIndexPos(testing::ixPrimary);
        std::vector<uint8_t> Search(Writing->RecordSize()), Found(Writing->RecordSize());
        Writing->InitRecord(Search.data());
        Writing->PutField(testing::ifID, Search.data(), &ID);
        ASSERT_TRUE(Writing->Find(false, Search.data(), 0, false, 0, Found.data()));
        Writing->DeleteRecord(Found.data());
    }
    int32_t Next() {
        if (Reading->GetNextRecord(Record.data()) != OMBRIX_NONE) return 0;
        int32_t ID = 0;
        Reading->GetField(testing::ifID, Record.data(), &ID);
        return ID;
    }

    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Reader{"Reader"}, Writer{"Writer"};
    TOMBRIXDatabaseManager* ReaderDatabase = nullptr;
    TOMBRIXDatabaseManager* WriterDatabase = nullptr;
    TOMBRIXCursor* Writing = nullptr;
    TOMBRIXCursor* Reading = nullptr;
    std::vector<uint8_t> Record;
};

TEST_P(CursorChangeUnderTheCursor, TheRecordAfterADeletedCurrentOneIsReadNext) {
    Reading->SetToBegin();
    ASSERT_EQ(Next(), 2);
    ASSERT_EQ(Next(), 4);
    Delete(4);
    // A read in between (the record's values, read again) finds the change first.
    Reading->Refresh();
    EXPECT_EQ(Next(), 6);
    Delete(6);
    Delete(8);
    EXPECT_EQ(Next(), 10);
    EXPECT_EQ(Next(), 0);
}

TEST_P(CursorChangeUnderTheCursor, ARecordArrivingBeforeTheFirstIsReadFromTheBeginning) {
    Reading->SetToBegin();
    Delete(2);
    Append(1);  // takes the slot of 2 in physical order, comes first by key
    EXPECT_EQ(Next(), 1);
    EXPECT_EQ(Next(), 4);
}

INSTANTIATE_TEST_SUITE_P(Cursor, CursorChangeUnderTheCursor,
                         ::testing::Values(testing::ixPrimary, OMBRIX_PHYSICAL_ORDER_POS),
                         [](const auto& Info) {
                             return Info.param == OMBRIX_PHYSICAL_ORDER_POS ? std::string("Physical")
                                                                            : std::string("Primary");
                         });

INSTANTIATE_TEST_SUITE_P(Cursor, CursorChange, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? std::string("Strict") : std::string("AtCacheMisses"); });

}  // namespace
}  // namespace ombrix
