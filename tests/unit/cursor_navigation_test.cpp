// Cursor navigation: opening, the position flags, moves, record numbers and counts, seeks by
// key (exact, nearest, partial), locate, ranges, bookmarks, index changes and record blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/support/ombrix_bytes.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"

namespace ombrix {
namespace {

using testing::AppendItemsRow;
using testing::GetItemsRow;
using testing::ItemsRow;
using testing::ScanItems;

class CursorNavigation : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Session.SetLockRetries(0);
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        testing::CreateItemsTable(*Database, "Items");
        Cursor = testing::OpenCursor(*Database, "Items");
        Record.assign(Cursor->RecordSize(), 0);
    }
    void TearDown() override {
        if (Cursor != nullptr) Cursor->Free();
    }
    // Ten rows: IDs 10, 20, ... 100; names alternate in case; codes 0..4 twice.
    void Fill() {
        for (int32_t I = 1; I <= 10; ++I) {
            ItemsRow Row;
            Row.ID = I * 10;
            Row.Name = (I % 2 == 0 ? "name" : "NAME") + std::to_string(I % 5);
            Row.Code = static_cast<int16_t>(I % 5);
            Row.Amount = I * 1.5;
            Row.Title = "title " + std::string(1, static_cast<char>('a' + (I % 3)));
            Row.Tag = "t" + std::to_string(I);
            AppendItemsRow(*Cursor, Row);
        }
    }
    int32_t CurrentID() {
        int32_t ID = 0;
        Cursor->GetField(testing::ifID, Cursor->CurrentRecordBuffer(), &ID);
        return ID;
    }
    std::vector<int32_t> IDs(const std::vector<ItemsRow>& Rows) {
        std::vector<int32_t> Result;
        for (const ItemsRow& Row : Rows) Result.push_back(Row.ID);
        return Result;
    }
    // A key of the active index from a row's values.
    std::vector<uint8_t> KeyOf(const ItemsRow& Row) {
        std::vector<uint8_t> Buffer(Cursor->RecordSize());
        Cursor->InitRecord(Buffer.data());
        testing::PutItemsRow(*Cursor, Buffer.data(), Row);
        std::vector<uint8_t> Key(Cursor->KeySize());
        Cursor->GetKeyValues(Buffer.data(), Key.data());
        Cursor->FreeAllBlobs();
        return Key;
    }

    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"Navigation"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXCursor* Cursor = nullptr;
    std::vector<uint8_t> Record;
};

TEST_F(CursorNavigation, AnEmptyTableHasBothFlagsAndNoBookmark) {
    Cursor->SetToBegin();
    EXPECT_TRUE(Cursor->IsBOF());
    EXPECT_TRUE(Cursor->IsEOF());
    EXPECT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_EOF);
    EXPECT_EQ(Cursor->GetPriorRecord(Record.data()), OMBRIX_BOF);
    EXPECT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_NOCURRREC);
    EXPECT_EQ(Cursor->GetRecordCount(), 0);
    EXPECT_EQ(Cursor->GetRecordNumber(), 0);
    std::vector<uint8_t> Bookmark(Cursor->GetBookmarkSize(), 0xEE);
    Cursor->GetBookmark(Bookmark.data());
    EXPECT_EQ(Bookmark, std::vector<uint8_t>(Cursor->GetBookmarkSize(), 0));
}

TEST_F(CursorNavigation, ForwardAndBackwardWalksSeeEveryRecordOnceWithItsNumber) {
    Fill();
    Cursor->SetToBegin();
    EXPECT_TRUE(Cursor->IsBOF());
    EXPECT_FALSE(Cursor->IsEOF());
    EXPECT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_BOF);
    for (int32_t I = 1; I <= 10; ++I) {
        ASSERT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_NONE);
        EXPECT_EQ(GetItemsRow(*Cursor, Record.data()).ID, I * 10);
        EXPECT_EQ(Cursor->GetRecordNumber(), I);
    }
    EXPECT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_EOF);
    EXPECT_TRUE(Cursor->IsEOF());
    // After the end, the prior record is the last one.
    ASSERT_EQ(Cursor->GetPriorRecord(Record.data()), OMBRIX_NONE);
    EXPECT_EQ(CurrentID(), 100);
    Cursor->SetToEnd();
    for (int32_t I = 10; I >= 1; --I) {
        ASSERT_EQ(Cursor->GetPriorRecord(Record.data()), OMBRIX_NONE);
        EXPECT_EQ(CurrentID(), I * 10);
    }
    EXPECT_EQ(Cursor->GetPriorRecord(Record.data()), OMBRIX_BOF);
    EXPECT_EQ(Cursor->GetRecordCount(), 10);
    EXPECT_EQ(Cursor->GetTotalRecordCount(), 10u);
}

TEST_F(CursorNavigation, RecordNumbersPositionDirectly) {
    Fill();
    EXPECT_TRUE(Cursor->SetToRecordNumber(7));
    EXPECT_EQ(CurrentID(), 70);
    EXPECT_EQ(Cursor->GetRecordNumber(), 7);
    // 0: on the first record, before it.
    EXPECT_FALSE(Cursor->SetToRecordNumber(0));
    EXPECT_TRUE(Cursor->IsBOF());
    EXPECT_EQ(CurrentID(), 10);
    // Beyond the count: on the last, after it.
    EXPECT_FALSE(Cursor->SetToRecordNumber(11));
    EXPECT_TRUE(Cursor->IsEOF());
    EXPECT_EQ(CurrentID(), 100);
}

TEST_F(CursorNavigation, IndexesGiveTheirOwnOrderAndKeepTheCurrentRecord) {
    Fill();
    ASSERT_TRUE(Cursor->SetToRecordNumber(4));  // ID 40, code 4
    Cursor->SetIndexName("bycode");
    EXPECT_EQ(Cursor->IndexPos(), testing::ixCode);
    EXPECT_EQ(CurrentID(), 40);
    // Descending codes; equal codes in record-ID order.
    EXPECT_EQ(IDs(ScanItems(*Cursor)), (std::vector<int32_t>{40, 90, 30, 80, 20, 70, 10, 60, 50, 100}));
    // The same name in another letter case does nothing; an unknown one is refused.
    Cursor->SetIndexName("BYCODE");
    EXPECT_EQ(Cursor->IndexPos(), testing::ixCode);
    testing::RaisedError Error = testing::Raised([&] { Cursor->SetIndexName("NoSuchIndex"); });
    EXPECT_EQ(Error.Code, OMBRIX_INVALIDINDEXNAME);
    EXPECT_EQ(Cursor->IndexPos(), testing::ixCode);
    Cursor->SetIndexPos(OMBRIX_PHYSICAL_ORDER_POS);
    EXPECT_EQ(IDs(ScanItems(*Cursor)), (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(Cursor->GetBookmarkSize(), 4);
}

TEST_F(CursorNavigation, FindExactNearestAndPartial) {
    Fill();
    ItemsRow Key;
    Key.ID = 50;
    EXPECT_TRUE(Cursor->Find(true, KeyOf(Key).data(), 0, false, 0, Record.data()));
    EXPECT_EQ(GetItemsRow(*Cursor, Record.data()).ID, 50);
    // An exact search that fails leaves the cursor where it was.
    Key.ID = 55;
    EXPECT_FALSE(Cursor->Find(true, KeyOf(Key).data(), 0, false, 0, nullptr));
    EXPECT_EQ(CurrentID(), 50);
    // Nearest: the next greater.
    EXPECT_FALSE(Cursor->Find(true, KeyOf(Key).data(), 0, true, 0, nullptr));
    EXPECT_EQ(CurrentID(), 60);
    // Beyond every key: the last record.
    Key.ID = 1000;
    EXPECT_FALSE(Cursor->Find(true, KeyOf(Key).data(), 0, true, 0, nullptr));
    EXPECT_EQ(CurrentID(), 100);
    EXPECT_FALSE(Cursor->IsEOF());

    // A non-unique index: the first of the duplicates; case does not matter.
    Cursor->SetIndexName("ByName");
    ItemsRow Name;
    Name.Name = "Name2";
    EXPECT_TRUE(Cursor->Find(true, KeyOf(Name).data(), 1, false, 0, nullptr));
    EXPECT_EQ(CurrentID(), 20);
    // Partial: the first characters of the field ("NAME" over 4 characters).
    Name.Name = "NAMx";
    EXPECT_TRUE(Cursor->Find(true, KeyOf(Name).data(), 0, false, 3, nullptr));
    EXPECT_EQ(CurrentID(), 50);  // NAME0 / name0 sort first; ID 50 has name0
}

TEST_F(CursorNavigation, RangesRestrictMovesCountsAndNumbers) {
    Fill();
    Cursor->SetIndexName("ByCode");
    ItemsRow From, To;
    From.Code = 3;
    To.Code = 1;  // descending: 3 comes before 1
    std::vector<uint8_t> Begin(Cursor->RecordSize()), End(Cursor->RecordSize());
    Cursor->InitRecord(Begin.data());
    Cursor->InitRecord(End.data());
    Cursor->PutField(testing::ifCode, Begin.data(), &From.Code);
    Cursor->PutField(testing::ifCode, End.data(), &To.Code);
    Cursor->SetRange(false, Begin.data(), 1, End.data(), 1);
    EXPECT_EQ(Cursor->GetRecordCount(), 6);
    EXPECT_EQ(IDs(ScanItems(*Cursor)), (std::vector<int32_t>{30, 80, 20, 70, 10, 60}));
    EXPECT_TRUE(Cursor->SetToRecordNumber(3));
    EXPECT_EQ(CurrentID(), 20);
    EXPECT_EQ(Cursor->GetRecordNumber(), 3);
    // A begin above the end: nothing.
    Cursor->SetRange(false, End.data(), 1, Begin.data(), 1);
    EXPECT_EQ(Cursor->GetRecordCount(), 0);
    Cursor->SetToBegin();
    EXPECT_TRUE(Cursor->IsBOF() && Cursor->IsEOF());
    Cursor->ResetRange();
    EXPECT_EQ(Cursor->GetRecordCount(), 10);
}

TEST_F(CursorNavigation, BookmarksComeBackAndFailForGoneRecords) {
    Fill();
    ASSERT_TRUE(Cursor->SetToRecordNumber(3));
    std::vector<uint8_t> Bookmark(Cursor->GetBookmarkSize());
    Cursor->GetBookmark(Bookmark.data());
    Cursor->SetToEnd();
    EXPECT_TRUE(Cursor->SetToBookmark(Bookmark.data()));
    EXPECT_EQ(CurrentID(), 30);
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_NONE);
    Cursor->DeleteRecord(Record.data());
    EXPECT_FALSE(Cursor->SetToBookmark(Bookmark.data()));
    EXPECT_EQ(CurrentID(), 40);  // the nearest entry
}

TEST_F(CursorNavigation, RecordBlocksFillFromTheStartAndReportTheEnds) {
    Fill();
    const int32_t Size = static_cast<int32_t>(Cursor->RecordSize());
    std::vector<uint8_t> Records(static_cast<size_t>(Size) * 10);
    std::vector<uint8_t> Bookmarks(static_cast<size_t>(Cursor->GetBookmarkSize()) * 10);
    int32_t Count = 4;
    EXPECT_EQ(Cursor->ReadFirstRecordBlock(Count, Records.data(), Bookmarks.data()), OMBRIX_NONE);
    EXPECT_EQ(Count, 4);
    EXPECT_EQ(GetItemsRow(*Cursor, Records.data() + 3 * Size).ID, 40);
    Count = 10;
    EXPECT_EQ(Cursor->ReadNextRecordBlock(Count, Records.data(), Bookmarks.data()), OMBRIX_EOF);
    EXPECT_EQ(Count, 6);
    EXPECT_EQ(GetItemsRow(*Cursor, Records.data()).ID, 50);
    // From the third record, ten prior records: two, at the start, and the beginning met.
    ASSERT_TRUE(Cursor->SetToRecordNumber(3));
    Count = 10;
    EXPECT_EQ(Cursor->ReadPriorRecordBlock(Count, Records.data(), Bookmarks.data()), OMBRIX_BOF);
    EXPECT_EQ(Count, 2);
    EXPECT_EQ(GetItemsRow(*Cursor, Records.data()).ID, 10);
    EXPECT_EQ(GetItemsRow(*Cursor, Records.data() + Size).ID, 20);
    Count = 3;
    EXPECT_EQ(Cursor->ReadLastRecordBlock(Count, Records.data(), Bookmarks.data()), OMBRIX_NONE);
    EXPECT_EQ(GetItemsRow(*Cursor, Records.data()).ID, 80);
    Count = 2;
    EXPECT_EQ(Cursor->ReadAbsoluteRecordBlock(5, Count, Records.data(), Bookmarks.data()), OMBRIX_NONE);
    EXPECT_EQ(GetItemsRow(*Cursor, Records.data()).ID, 50);
    EXPECT_EQ(GetItemsRow(*Cursor, Records.data() + Size).ID, 60);
    // From a bookmark: the bookmarked record with an offset of 0, 2 further with 2.
    const std::vector<uint8_t> Mark(Bookmarks.begin(), Bookmarks.begin() + Cursor->GetBookmarkSize());
    Count = 1;
    EXPECT_EQ(Cursor->ReadBookmarkRecordBlock(0, Mark.data(), false, Count, Records.data(), Bookmarks.data()),
              OMBRIX_NONE);
    EXPECT_EQ(GetItemsRow(*Cursor, Records.data()).ID, 50);
    Count = 1;
    EXPECT_EQ(Cursor->ReadBookmarkRecordBlock(2, Mark.data(), false, Count, Records.data(), Bookmarks.data()),
              OMBRIX_NONE);
    EXPECT_EQ(GetItemsRow(*Cursor, Records.data()).ID, 70);
}

}  // namespace
}  // namespace ombrix
