// Cursor navigation: opening, the position flags, moves, record numbers and counts, seeks by
// key (exact, nearest, partial), locate, ranges, bookmarks, index changes and record blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/table/ombrix_table_manager.h"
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

namespace ombrix {
namespace {

// A forward scan reads its records in runs that grow while the reads follow each other,
// although a record may be read more than once on the way (in physical order its slot is
// looked at before it is read): far fewer reads from disk than records, in either order.
class CursorScanRuns : public CursorNavigation, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CursorScanRuns, AForwardScanReadsRecordsInRuns) {
    constexpr int32_t Rows = 3000;
    for (int32_t I = 1; I <= Rows; ++I) {
        ItemsRow Row;
        Row.ID = I;
        Row.Name = "n" + std::to_string(I);
        Row.Tag = "t" + std::to_string(I);
        AppendItemsRow(*Cursor, Row);
    }
    // Another cursor starts with a cold cache of the data file.
    Cursor->Free();
    Cursor = testing::OpenCursor(*Database, "Items");
    Record.assign(Cursor->RecordSize(), 0);
    TOMBRIXDataFile& Data = Cursor->TableManager()->DataFile();
    Cursor->SetIndexPos(GetParam());
    Data.FreeBuffers();
    const uint64_t Before = Data.Reads();
    Cursor->SetToBegin();
    int32_t Seen = 0;
    int32_t Last = 0;
    while (Cursor->GetNextRecord(Record.data()) == OMBRIX_NONE) {
        ++Seen;
        EXPECT_GT(CurrentID(), Last);
        Last = CurrentID();
    }
    EXPECT_EQ(Seen, Rows);
    EXPECT_GT(Data.Reads() - Before, 0u);
    EXPECT_LE(Data.Reads() - Before, static_cast<uint64_t>(Rows / 16));
}

INSTANTIATE_TEST_SUITE_P(Orders, CursorScanRuns, ::testing::Values(testing::ixPrimary, OMBRIX_PHYSICAL_ORDER_POS),
                         [](const ::testing::TestParamInfo<uint32_t>& Info) {
                             return Info.param == OMBRIX_PHYSICAL_ORDER_POS ? std::string("Physical")
                                                                            : std::string("Primary");
                         });

// The costs the cursor promises, counted in index page fetches (cache hits and misses): a
// record number, a count and a place by number cost one descent; a move by one entry reads
// the current leaf again and no other page inside it.
TEST_F(CursorNavigation, RecordNumbersCostOneDescentAndMovesOneLeaf) {
    for (int32_t I = 1; I <= 2000; ++I) {
        ItemsRow Row;
        Row.ID = I;
        Row.Name = "n" + std::to_string(I % 97);
        Row.Tag = "t" + std::to_string(I);
        AppendItemsRow(*Cursor, Row);
    }
    TOMBRIXTableManager& Table = *Cursor->TableManager();
    uint32_t Depth = 0;
    ASSERT_EQ(Table.IndexFile().GetDepth(Cursor, testing::ixPrimary, Depth), irOK);
    ASSERT_GE(Depth, 2u);
    auto Fetches = [&] { return Table.IndexCacheHits() + Table.IndexCacheMisses(); };
    Cursor->SetToBegin();
    uint64_t Before = Fetches();
    ASSERT_TRUE(Cursor->SetToRecordNumber(1234));
    // One descent (the root once more for the index's total).
    EXPECT_LE(Fetches() - Before, Depth + 1);
    Before = Fetches();
    EXPECT_EQ(Cursor->GetRecordNumber(), 1234);
    EXPECT_EQ(Cursor->GetRecordCount(), 2000);
    EXPECT_EQ(Fetches() - Before, 0u);
    // Moves by one: the current leaf, and its neighbour when the move leaves it.
    uint64_t Moves = 0, Pages = 0;
    Before = Fetches();
    for (int I = 0; I < 500; ++I) {
        ASSERT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_NONE);
        ++Moves;
    }
    Pages = Fetches() - Before;
    EXPECT_GE(Pages, Moves);
    EXPECT_LE(Pages, Moves + Moves / 10);
    // A range's bounds and count: two descents when it is set, nothing when asked.
    Cursor->SetIndexName("ByName");
    std::vector<uint8_t> Low(Cursor->RecordSize()), High(Cursor->RecordSize());
    Cursor->InitRecord(Low.data());
    Cursor->InitRecord(High.data());
    Cursor->PutField(testing::ifName, Low.data(), "n10");
    Cursor->PutField(testing::ifName, High.data(), "n19");
    Before = Fetches();
    Cursor->SetRange(false, Low.data(), 1, High.data(), 1);
    // Setting it: one descent to each bound, one to find the place again (and its leaf once
    // more), the bounds not worked out a second time for the new place.
    EXPECT_LE(Fetches() - Before, 3 * Depth + 1);
    Before = Fetches();
    const int32_t Count = Cursor->GetRecordCount();
    EXPECT_EQ(Fetches() - Before, 0u);
    // n10..n19 and n1x: names sort as text.
    int32_t Expected = 0;
    for (int32_t I = 1; I <= 2000; ++I) {
        const std::string Name = "N" + std::to_string(I % 97);
        if (Name >= "N10" && Name <= "N19") ++Expected;
    }
    EXPECT_EQ(Count, Expected);
}

TEST_F(CursorNavigation, RangesOfBlankKeysAndPositionsKeptAcrossChanges) {
    Fill();
    ItemsRow Blank;
    Blank.ID = 1000;
    Blank.Tag = "blank";
    AppendItemsRow(*Cursor, Blank);  // no name
    Cursor->SetIndexName("ByName");
    // Nil buffers: the all-blank key at both ends.
    Cursor->SetRange(false, nullptr, 0, nullptr, 0);
    EXPECT_EQ(IDs(ScanItems(*Cursor)), std::vector<int32_t>{1000});
    Cursor->ResetRange();
    // A cursor before the first record stays there when a record is inserted elsewhere.
    Cursor->SetToBegin();
    ItemsRow Later;
    Later.ID = 2000;
    Later.Name = "zzz";
    Later.Tag = "later";
    TOMBRIXCursor* Other = testing::OpenCursor(*Database, "Items");
    AppendItemsRow(*Other, Later);
    Other->Free();
    EXPECT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_BOF);
    ASSERT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_NONE);
    EXPECT_EQ(GetItemsRow(*Cursor, Record.data()).ID, 1000);
    // Record blocks read again: a gone record is marked.
    const int32_t Size = static_cast<int32_t>(Cursor->RecordSize());
    const uint16_t MarkSize = Cursor->GetBookmarkSize();
    std::vector<uint8_t> Records(static_cast<size_t>(Size) * 3), Marks(static_cast<size_t>(MarkSize) * 3);
    int32_t Count = 3;
    ASSERT_EQ(Cursor->ReadFirstRecordBlock(Count, Records.data(), Marks.data()), OMBRIX_NONE);
    ASSERT_TRUE(Cursor->SetToBookmark(Marks.data() + MarkSize));
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_NONE);
    Cursor->DeleteRecord(Record.data());
    Cursor->RefreshRecordBlock(3, Records.data(), Marks.data());
    EXPECT_EQ(Records[0], rbRead);
    EXPECT_EQ(Records[static_cast<size_t>(Size)], rbGone);
    EXPECT_EQ(TOMBRIXCursor::GetRecordNo(Records.data() + Size), OMBRIX_KEYORRECDELETED);
    EXPECT_EQ(Records[2 * static_cast<size_t>(Size)], rbRead);
}

// A table whose index file is gone gets its primary index back when a cursor opens it.
TEST_F(CursorNavigation, AMissingIndexFileIsRebuiltAtOpen) {
    Fill();
    Cursor->Free();
    Cursor = nullptr;
    std::filesystem::remove(Dir / "Items.idx");
    Cursor = testing::OpenCursor(*Database, "Items");
    EXPECT_EQ(Cursor->GetRecordCount(), 10);
    EXPECT_EQ(IDs(ScanItems(*Cursor)).size(), 10u);
    TOMBRIXIndexCheckReport Report;
    EXPECT_TRUE(Cursor->TableManager()->IndexFile().CheckIndexTree(Cursor, 0, Report)) << Report.Problem;
    EXPECT_EQ(Report.KeyCount, 10u);
}

// An exclusive cursor writes its changes when its table closes; its own process sees them
// at once.
TEST_F(CursorNavigation, AnExclusiveCursorDefersItsWrites) {
    Cursor->Free();
    Cursor = testing::OpenCursor(*Database, "Items", true);
    const uintmax_t Before = std::filesystem::file_size(Dir / "Items.dat");
    Fill();
    EXPECT_EQ(std::filesystem::file_size(Dir / "Items.dat"), Before);
    EXPECT_EQ(Cursor->GetRecordCount(), 10);
    Cursor->Free();
    Cursor = testing::OpenCursor(*Database, "Items");
    EXPECT_GT(std::filesystem::file_size(Dir / "Items.dat"), Before);
    EXPECT_EQ(IDs(ScanItems(*Cursor)).size(), 10u);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

TEST_F(CursorNavigation, ExactAndComparingSearchesAndPhysicalPositions) {
    Fill();
    Cursor->SetIndexName("ByCode");
    std::vector<uint8_t> Wanted(Cursor->RecordSize());
    Cursor->InitRecord(Wanted.data());
    const int16_t Code = 2;
    Cursor->PutField(testing::ifCode, Wanted.data(), &Code);
    // Over the key without its record ID: the first record of code 2.
    EXPECT_TRUE(Cursor->ExactFind(Wanted.data(), Record.data()));
    EXPECT_EQ(GetItemsRow(*Cursor, Record.data()).ID, 20);
    const int16_t Missing = 7;
    Cursor->PutField(testing::ifCode, Wanted.data(), &Missing);
    EXPECT_FALSE(Cursor->ExactFind(Wanted.data(), nullptr));
    EXPECT_EQ(CurrentID(), 20);
    Cursor->PutField(testing::ifCode, Wanted.data(), &Code);
    Cursor->SetIndexName("ByTitleAmount");
    Cursor->PutField(testing::ifTitle, Wanted.data(), "title b");
    EXPECT_TRUE(Cursor->CompareFind(Wanted.data(), 1));
    EXPECT_EQ(CurrentID(), 100);  // titles b: IDs 100, 70, 40, 10 (amounts descending)
    Cursor->PutField(testing::ifTitle, Wanted.data(), "title zz");
    EXPECT_FALSE(Cursor->CompareFind(Wanted.data(), 1));
    EXPECT_EQ(CurrentID(), 20);  // the last entry: title c, the smallest amount

    // A physical record made current; the index position follows it.
    Cursor->SetCurrentRecord(3);
    EXPECT_EQ(CurrentID(), 30);
    ASSERT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_NONE);
    // Title a ends with ID 30 (the smallest amount); title b starts with ID 100.
    EXPECT_EQ(GetItemsRow(*Cursor, Record.data()).ID, 100);
    std::vector<uint8_t> Mark(Cursor->GetBookmarkSize());
    Cursor->GetBookmark(Mark.data());
    Cursor->SetToBegin();
    Cursor->VerifyBookmarkPosition(Mark.data(), false, false);
    EXPECT_EQ(CurrentID(), 100);

    // Table locks and semaphores go to the table.
    Cursor->LockTable();
    EXPECT_TRUE(Cursor->TableIsLocked());
    Cursor->UnlockTable();
    EXPECT_FALSE(Cursor->TableIsLocked());
    EXPECT_TRUE(Cursor->LockSemaphore(5));
    EXPECT_TRUE(Cursor->UnlockSemaphore(5));
    EXPECT_FALSE(Cursor->LockSemaphore(0));
}

}  // namespace
}  // namespace ombrix
