// Record modification through cursors: new record values and defaults, the writing rules of
// fields, the validity checks, auto-increment values and record IDs, unique keys, record
// and edit locks between cursors, BLOB values, the row-set operations, hooks, transactions
// and physical order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/storage/ombrix_index_keys.h"
#include "engine/support/ombrix_bytes.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"

namespace ombrix {
namespace {

using testing::AppendItemsRow;
using testing::GetItemsRow;
using testing::ItemsRow;
using testing::Raised;
using testing::ScanItems;

// The order of the rows is kept, so comparing the result with a list checks the scan order as well
// as the content.
std::vector<int32_t> IDs(const std::vector<ItemsRow>& Rows) {
    std::vector<int32_t> Result;
    for (const ItemsRow& Row : Rows) Result.push_back(Row.ID);
    return Result;
}

// Gives rows that do not clash as long as their IDs differ. ID 5 has Code 2, Amount 2.5 and tag
// "t5". An empty Tag argument means the derived tag, so this helper cannot make a row with a blank
// one.
ItemsRow Row(int32_t ID, const std::string& Tag = {}, const std::string& Name = "name") {
    ItemsRow Result;
    Result.ID = ID;
    Result.Name = Name;
    Result.Code = static_cast<int16_t>(ID % 3);
    Result.Amount = ID / 2.0;
    Result.Title = "title";
    Result.Tag = Tag.empty() ? "t" + std::to_string(ID) : Tag;
    return Result;
}

// Two sessions open the same directory, each with its own database object. Cursor works through
// the first; a test that needs a rival opens OtherCursor through the second, and TearDown frees
// both.
class CursorModify : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        // Without retries a lock conflict is reported at the first attempt, which the lock tests
        // expect.
        for (TOMBRIXSessionManager* Each : {&Session, &Other}) Each->SetLockRetries(0);
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        OtherDatabase = Other.OpenDatabase("", Dir.Path().string(), false);
        testing::CreateItemsTable(*Database, "Items");
        Cursor = testing::OpenCursor(*Database, "Items");
        Record.assign(Cursor->RecordSize(), 0);
    }
    void TearDown() override {
        for (TOMBRIXCursor* Each : {Cursor, OtherCursor})
            if (Each != nullptr) Each->Free();
        // The hooks belong to the engine and outlive the fixture, while the functions set by the
        // tests refer to local variables of those tests. They must be gone before another test
        // runs.
        Engine().OnTrigger = nullptr;
        Engine().OnError = nullptr;
    }
    // Leaves the cursor on the primary index. A test that wants to scan in another order has to
    // select it after this call.
    void GoTo(TOMBRIXCursor& On, int32_t ID, uint8_t* Into) {
        On.SetIndexPos(testing::ixPrimary);
        std::vector<uint8_t> Search(On.RecordSize());
        On.InitRecord(Search.data());
        On.PutField(testing::ifID, Search.data(), &ID);
        ASSERT_TRUE(On.Find(false, Search.data(), 0, false, 0, Into));
    }
    int32_t Counter(const uint8_t* Buffer) {
        int32_t Value = 0;
        Cursor->GetField(testing::ifCounter, Buffer, &Value);
        return Value;
    }

    // Comes before the sessions so that it is destroyed after them, when the files are no longer
    // in use.
    testing::ScratchDirectory Dir;
    testing::ShortLockWaits Waits{1};
    TOMBRIXSessionManager Session{"Modify"};
    TOMBRIXSessionManager Other{"Other"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXDatabaseManager* OtherDatabase = nullptr;
    TOMBRIXCursor* Cursor = nullptr;
    TOMBRIXCursor* OtherCursor = nullptr;
    std::vector<uint8_t> Record;
};

TEST_F(CursorModify, AutoIncrementValuesContinueFromExplicitOnesAndStartOverAfterTheLargest) {
    AppendItemsRow(*Cursor, Row(1));
    EXPECT_EQ(Counter(Cursor->CurrentRecordBuffer()), 1);
    ItemsRow Explicit = Row(2);
    // An explicit value above the last one becomes the new last value, so the row after it gets
    // 51.
    Explicit.Counter = 50;
    AppendItemsRow(*Cursor, Explicit);
    EXPECT_EQ(Counter(Cursor->CurrentRecordBuffer()), 50);
    EXPECT_EQ(Cursor->TableManager()->LastAutoIncID(), 50);
    AppendItemsRow(*Cursor, Row(3));
    EXPECT_EQ(Counter(Cursor->CurrentRecordBuffer()), 51);
    // A smaller explicit value leaves the counter alone.
    Explicit = Row(4);
    Explicit.Counter = 7;
    AppendItemsRow(*Cursor, Explicit);
    EXPECT_EQ(Cursor->TableManager()->LastAutoIncID(), 51);
    // Near the end of the range.
    Cursor->TableManager()->WriteLockTable();
    // The last value is set one below the largest int32_t: the next row gets 2147483647 and the
    // one after it starts over at 1. The change is made and flushed under the table's write lock.
    Cursor->TableManager()->SetLastAutoIncID(2147483646);
    Cursor->TableManager()->FlushBuffers(false, true);
    Cursor->TableManager()->WriteUnlockTable();
    AppendItemsRow(*Cursor, Row(5));
    EXPECT_EQ(Counter(Cursor->CurrentRecordBuffer()), 2147483647);
    AppendItemsRow(*Cursor, Row(6));
    EXPECT_EQ(Counter(Cursor->CurrentRecordBuffer()), 1);
    // After the start over the values go on (not 1 again).
    AppendItemsRow(*Cursor, Row(7));
    EXPECT_EQ(Counter(Cursor->CurrentRecordBuffer()), 2);
    // The session remembers the value of the last insert, here the 2 from after the restart.
    EXPECT_EQ(Session.SessionLastAutoInc(), 2u);
}

TEST_F(CursorModify, RecordIDsAreGivenOnceAndKeptByUpdates) {
    AppendItemsRow(*Cursor, Row(1));
    AppendItemsRow(*Cursor, Row(2));
    EXPECT_EQ(TOMBRIXCursor::GetRecordID(Cursor->CurrentRecordBuffer()), 2);
    GoTo(*Cursor, 1, Record.data());
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    Cursor->DeleteRecord(Record.data());
    // The slot is reused, the ID is not.
    const uint32_t Slot = AppendItemsRow(*Cursor, Row(3));
    // Row 1 was in slot 1, and its deletion frees that slot for the next insert. The record ID
    // goes on from 2 to 3 all the same.
    EXPECT_EQ(Slot, 1u);
    EXPECT_EQ(TOMBRIXCursor::GetRecordID(Cursor->CurrentRecordBuffer()), 3);
    GoTo(*Cursor, 3, Record.data());
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    const int32_t ID = 33;
    // The primary key changes from 3 to 33, so the update has to move the index entry, yet the
    // record must still carry record ID 3.
    Cursor->PutField(testing::ifID, Record.data(), &ID);
    Cursor->ModifyRecord(Record.data());
    EXPECT_EQ(TOMBRIXCursor::GetRecordID(Cursor->CurrentRecordBuffer()), 3);
    EXPECT_EQ(GetItemsRow(*Cursor, Cursor->CurrentRecordBuffer()).ID, 33);
}

TEST_F(CursorModify, DuplicateKeysAreRefusedBeforeAnythingChanges) {
    AppendItemsRow(*Cursor, Row(1, "tag"));
    // The head of the free chain and both counters are noted before the refused inserts. An insert
    // that reserved a slot or a number before checking its keys would show up in them.
    const uint32_t FreeHead = Cursor->TableManager()->NextFreeRecordNumber();
    const int32_t LastID = Cursor->TableManager()->LastRecordID();
    const int32_t LastAutoInc = Cursor->TableManager()->LastAutoIncID();
    // The tag is new, so the primary index is the one that has to refuse this row; in the second
    // attempt the ID is new and only the tag clashes.
    testing::RaisedError Error = Raised([&] { AppendItemsRow(*Cursor, Row(1, "other")); });
    EXPECT_EQ(Error.Code, OMBRIX_KEYVIOL);
    EXPECT_NE(Error.Message.find("'Primary'"), std::string::npos) << Error.Message;
    // The unique tag ignores case.
    Error = Raised([&] { AppendItemsRow(*Cursor, Row(2, "TAG")); });
    EXPECT_EQ(Error.Code, OMBRIX_KEYVIOL);
    EXPECT_NE(Error.Message.find("'ByTag'"), std::string::npos) << Error.Message;
    // One row must remain, with the chain and the counters as they were before both attempts.
    EXPECT_EQ(Cursor->GetTotalRecordCount(), 1u);
    EXPECT_EQ(Cursor->TableManager()->NextFreeRecordNumber(), FreeHead);
    EXPECT_EQ(Cursor->TableManager()->LastRecordID(), LastID);
    EXPECT_EQ(Cursor->TableManager()->LastAutoIncID(), LastAutoInc);
    EXPECT_EQ(IDs(ScanItems(*Cursor)), std::vector<int32_t>{1});
}

TEST_F(CursorModify, AnUpdateTouchesOnlyTheIndexesWhoseKeyChanged) {
    for (int32_t ID = 1; ID <= 5; ++ID) AppendItemsRow(*Cursor, Row(ID));
    GoTo(*Cursor, 3, Record.data());
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    const int16_t Code = 9;  // only the descending, non-unique index changes
    Cursor->PutField(testing::ifCode, Record.data(), &Code);
    TOMBRIXTableManager& Table = *Cursor->TableManager();
    // Hits and misses are added up, so the number of page accesses does not depend on what the
    // cache holds.
    const uint64_t Before = Table.IndexCacheHits() + Table.IndexCacheMisses();
    Cursor->ModifyRecord(Record.data());
    const uint64_t Pages = Table.IndexCacheHits() + Table.IndexCacheMisses() - Before;
    // Each index of this table is a single page: the code index's delete and insert, and the
    // cursor finding its record again in the primary index. Five indexes touched (with the
    // unique checks of three) would take more than ten.
    EXPECT_LE(Pages, 4u);
    EXPECT_EQ(GetItemsRow(*Cursor, Cursor->CurrentRecordBuffer()).Code, 9);
    Cursor->SetIndexName("ByCode");
    // The helper gives codes from 0 to 2, so 9 stands first in the descending index.
    EXPECT_EQ(IDs(ScanItems(*Cursor)).front(), 3);
}

TEST_F(CursorModify, AChangedRecordFailsAtTheEditStartOrAtThePostByTheLockProtocol) {
    for (int32_t ID = 1; ID <= 3; ++ID) AppendItemsRow(*Cursor, Row(ID));
    OtherCursor = testing::OpenCursor(*OtherDatabase, "Items");
    std::vector<uint8_t> Mine(Record.size()), Theirs(Record.size());
    for (uint8_t Protocol : {lpOptimistic, lpPessimistic}) {
        SCOPED_TRACE(Protocol == lpOptimistic ? "optimistic" : "pessimistic");
        // Only the second session changes its protocol. The first session makes the competing
        // change in the same way in both rounds.
        Other.SetLockProtocol(Protocol);
        // Both cursors read record 2 before the change. The copy in Theirs is therefore out of
        // date as soon as the first cursor posts.
        GoTo(*Cursor, 2, Mine.data());
        GoTo(*OtherCursor, 2, Theirs.data());
        ASSERT_EQ(Cursor->GetCurrentRecord(Mine.data(), true), OMBRIX_NONE);
        // The amount depends on the protocol, so the two rounds write different values.
        const double Amount = Protocol * 10.0 + 1;
        Cursor->PutField(testing::ifAmount, Mine.data(), &Amount);
        Cursor->ModifyRecord(Mine.data());
        if (Protocol == lpOptimistic) {
            // The optimistic edit starts on the outdated copy without complaint, and the conflict
            // comes out at the post.
            ASSERT_EQ(OtherCursor->GetCurrentRecord(Theirs.data(), true), OMBRIX_NONE);
            EXPECT_EQ(Raised([&] { OtherCursor->ModifyRecord(Theirs.data()); }).Code, OMBRIX_KEYORRECDELETED);
        } else {
            // The pessimistic edit compares at its start, so the caller learns of the change
            // before it has edited anything.
            EXPECT_EQ(Raised([&] { OtherCursor->GetCurrentRecord(Theirs.data(), true); }).Code, OMBRIX_KEYORRECDELETED);
        }
        // Ends whatever the failed attempt left behind, so that the next edit starts afresh in
        // both branches.
        OtherCursor->CancelRecord();
        // Read again, the edit goes through.
        GoTo(*OtherCursor, 2, Theirs.data());
        ASSERT_EQ(OtherCursor->GetCurrentRecord(Theirs.data(), true), OMBRIX_NONE);
        OtherCursor->ModifyRecord(Theirs.data());
    }
}

TEST_F(CursorModify, ARecordEditedUnderThePessimisticProtocolIsLockedForOthers) {
    AppendItemsRow(*Cursor, Row(1));
    OtherCursor = testing::OpenCursor(*OtherDatabase, "Items");
    GoTo(*Cursor, 1, Record.data());
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    // No post is needed for the lock: starting the edit with true has already taken it.
    EXPECT_TRUE(Cursor->RecordIsLocked());
    std::vector<uint8_t> Theirs(Record.size());
    // Positioning and reading still work while the record is locked; the edit and the delete below
    // are what the lock stops.
    GoTo(*OtherCursor, 1, Theirs.data());
    EXPECT_EQ(Raised([&] { OtherCursor->GetCurrentRecord(Theirs.data(), true); }).Code, OMBRIX_RECLOCKFAILED);
    // A delete takes the record lock itself, so it is refused even without an edit started before
    // it.
    EXPECT_EQ(Raised([&] { OtherCursor->DeleteRecord(Theirs.data()); }).Code, OMBRIX_RECLOCKFAILED);
    Cursor->CancelRecord();
    EXPECT_FALSE(Cursor->RecordIsLocked());
    // The copy read while the record was locked can still be edited, as the cancelled edit changed
    // nothing in the record.
    ASSERT_EQ(OtherCursor->GetCurrentRecord(Theirs.data(), true), OMBRIX_NONE);
    OtherCursor->DeleteRecord(Theirs.data());
    EXPECT_EQ(OtherCursor->GetTotalRecordCount(), 0u);
    // Under strict change detection the first cursor sees it at its next read.
    Session.SetStrictChangeDetection(true);
    Cursor->SetToBegin();
    // BOF and EOF together are how a cursor reports an empty set.
    EXPECT_TRUE(Cursor->IsBOF() && Cursor->IsEOF());
    EXPECT_EQ(Cursor->GetTotalRecordCount(), 0u);
}

TEST_F(CursorModify, DeletingTheLastRecordsLeavesIndexesWithoutRoots) {
    for (int32_t ID = 1; ID <= 300; ++ID) AppendItemsRow(*Cursor, Row(ID));
    TOMBRIXTableManager& Table = *Cursor->TableManager();
    const uint32_t PagesBefore = Table.PhysicalPagesUsed();
    // Makes sure that the indexes take up a number of pages, since tables of one page per index
    // would not test merging or the free chain.
    EXPECT_GT(PagesBefore, 10u);
    // Every other record first (pages thin out and merge), then the rest from the front.
    for (int32_t ID = 2; ID <= 300; ID += 2) {
        // GoTo also brings back the primary index, so the loop that follows deletes from the
        // lowest ID upwards.
        GoTo(*Cursor, ID, Record.data());
        Cursor->DeleteRecord(Record.data());
    }
    while (Cursor->GetTotalRecordCount() > 0) {
        Cursor->SetToBegin();
        // An ASSERT rather than an EXPECT: if no record could be read, the count would not fall
        // and the loop would not end.
        ASSERT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_NONE);
        Cursor->DeleteRecord(Record.data());
    }
    EXPECT_EQ(Cursor->GetTotalRecordCount(), 0u);
    // Positions run from 0 to IndexCount() inclusive. Root page 0 means that an index has no
    // pages; the text index has a position of its own and is checked separately.
    for (uint32_t Pos = 0; Pos <= Table.IndexCount(); ++Pos) EXPECT_EQ(Table.GetRootPageNumber(Pos), 0u) << Pos;
    EXPECT_EQ(Table.GetRootPageNumber(OMBRIX_TEXT_INDEX_POS), 0u);
    // Every page went back to the free chain and is used again.
    TOMBRIXIndexCheckReport Pages;
    EXPECT_TRUE(Table.IndexFile().CheckIndexPages(Cursor, Pages)) << Pages.Problem;
    AppendItemsRow(*Cursor, Row(1));
    // The new row needs a fresh root in each index it enters. An unchanged page count shows that
    // these came from the freed pages and that the file did not grow.
    EXPECT_EQ(Table.PhysicalPagesUsed(), PagesBefore);
}

TEST_F(CursorModify, BlobValuesAreWrittenAtPostAndTheirChainsStayWithTheSlot) {
    ItemsRow Long = Row(1);
    Long.Notes.assign(1000, 'x');
    AppendItemsRow(*Cursor, Long);
    TOMBRIXTableManager& Table = *Cursor->TableManager();
    const uint32_t Blocks = Table.PhysicalBlocksUsed();
    // 1000 bytes at 110 a block come to a little over 9 blocks.
    EXPECT_GE(Blocks, 9u);  // 110 bytes a block
    EXPECT_EQ(GetItemsRow(*Cursor, Cursor->CurrentRecordBuffer()).Notes, Long.Notes);
    GoTo(*Cursor, 1, Record.data());
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    Cursor->DeleteRecord(Record.data());
    // The next record in the slot writes into the same blocks.
    ItemsRow Again = Row(2);
    Again.Notes.assign(900, 'y');
    // The returned slot is 1 again, the one that the deleted record left. Its blocks can only be
    // reused if the new record lands there.
    EXPECT_EQ(AppendItemsRow(*Cursor, Again), 1u);
    // 900 bytes need 9 blocks, which fit into the chain left by the 1000 bytes, so no block is
    // added.
    EXPECT_EQ(Table.PhysicalBlocksUsed(), Blocks);
    EXPECT_EQ(GetItemsRow(*Cursor, Cursor->CurrentRecordBuffer()).Notes, Again.Notes);

    // A value opened read-only is not written to.
    std::vector<uint8_t> Copy(Cursor->CurrentRecordBuffer(), Cursor->CurrentRecordBuffer() + Cursor->RecordSize());
    uint32_t Size = 0;
    Cursor->OpenBlob(testing::ifNotes, Copy.data(), OMBRIX_BLOB_MODE_READ, true, false, Size);
    EXPECT_EQ(Size, 900u);
    // The write raises no error but must have no effect, as the read below still finds the old
    // text.
    Cursor->PutBlob(testing::ifNotes, Copy.data(), 0, "zz", 2);
    char First[2] = {};
    uint32_t Read = 0;
    Cursor->GetBlob(testing::ifNotes, Copy.data(), 0, First, 2, Read);
    EXPECT_EQ(std::string(First, 2), "yy");
    // A value not open is no handle.
    Cursor->FreeBlob(testing::ifNotes, Copy.data());
    // The value was closed just before, so reading from it must raise an error.
    EXPECT_EQ(Raised([&] { Cursor->GetBlob(testing::ifNotes, Copy.data(), 0, First, 2, Read); }).Code,
              OMBRIX_INVALIDBLOBOFFSET);
    // The field's first byte is its blank indicator and the reference to the value follows it,
    // hence the + 1. A negative number there names no open value.
    StoreLEInt32(Copy.data() + Cursor->GetFieldDefinition(testing::ifNotes)->Offset() + 1, -7);
    EXPECT_EQ(Raised([&] { Cursor->OpenBlob(testing::ifNotes, Copy.data(), OMBRIX_BLOB_MODE_READ, true, false, Size); })
                  .Code,
              OMBRIX_INVALIDBLOBOFFSET);
    // The refused calls must not leave an open value behind.
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
}

TEST_F(CursorModify, AppendingACopyOfARecordCopiesItsBlobValue) {
    ItemsRow First = Row(1);
    First.Notes = "first note";
    AppendItemsRow(*Cursor, First);
    // The record copied as it is (its memo still naming the first record's chain).
    std::vector<uint8_t> Copy(Cursor->CurrentRecordBuffer(), Cursor->CurrentRecordBuffer() + Cursor->RecordSize());
    const int32_t ID = 2;
    // ID and tag both need new values, because each has a unique index that would refuse a plain
    // copy.
    Cursor->PutField(testing::ifID, Copy.data(), &ID);
    Cursor->PutField(testing::ifTag, Copy.data(), "t2");
    Cursor->AppendRecord(Copy.data());
    EXPECT_EQ(GetItemsRow(*Cursor, Cursor->CurrentRecordBuffer()).Notes, "first note");
    // Changing the copy leaves the first record's value alone.
    GoTo(*Cursor, 2, Record.data());
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    uint32_t Size = 0;
    Cursor->OpenBlob(testing::ifNotes, Record.data(), OMBRIX_BLOB_MODE_READWRITE, true, false, Size);
    // Cut to length 0 first: the new text has 6 bytes and the old one 10, so overwriting alone
    // could leave the old ending "note" behind it.
    Cursor->TruncateBlob(testing::ifNotes, Record.data(), 0);
    Cursor->PutBlob(testing::ifNotes, Record.data(), 0, "second", 6);
    Cursor->ModifyRecord(Record.data());
    const std::vector<ItemsRow> Rows = ScanItems(*Cursor);
    // Stops the test before the two rows are indexed if one is missing.
    ASSERT_EQ(Rows.size(), 2u);
    // The scan follows the primary index, so the first row is the original and the second the
    // copy.
    EXPECT_EQ(Rows[0].Notes, "first note");
    EXPECT_EQ(Rows[1].Notes, "second");
}

TEST_F(CursorModify, RowSetOperationsReportPerRecord) {
    // The parameter buffer: per field an indicator and the value, a BLOB 13 bytes.
    std::vector<uint8_t> Param;
    // Appends one field: an indicator of 1 or 0, then Size bytes. A null value still takes up its
    // full size in zeros, since the fields are found by their place in the buffer.
    auto Add = [&](const void* Value, uint32_t Size) {
        Param.push_back(Value != nullptr ? 1 : 0);
        const auto* Bytes = static_cast<const uint8_t*>(Value);
        for (uint32_t I = 0; I < Size; ++I) Param.push_back(Value != nullptr ? Bytes[I] : 0);
    };
    // The calls must follow the order of the table's fields. With the indicators a record takes 5
    // + 22 + 3 + 9 + 42 + 12 + 13 + 5 = 111 bytes. The buffer is cleared on each call and so holds
    // one record.
    auto Build = [&](int32_t ID, const char* Tag, const std::string& Note) {
        Param.clear();
        const int16_t Code = 1;
        const double Amount = 2.5;
        char Name[21] = "bulk", Title[41] = "bulk title", TagText[11] = {};
        // At most 10 characters go into 11 zeroed bytes, which keeps the terminating zero even for
        // a longer tag.
        std::strncpy(TagText, Tag, 10);
        Add(&ID, 4);
        Add(Name, 21);
        Add(&Code, 2);
        Add(&Amount, 8);
        Add(Title, 41);
        Add(TagText, 11);
        uint8_t Blob[13] = {1};
        StoreLE32(Blob + 1, static_cast<uint32_t>(Note.size()));
        // The 13 bytes are an indicator, a 4-byte length and an 8-byte address. The text itself is
        // not copied, so the string passed in has to live until the block operation has run; the
        // callers use named strings for that reason.
        StoreLE64(Blob + 5, reinterpret_cast<uintptr_t>(Note.data()));
        Param.insert(Param.end(), Blob, Blob + 13);
        Add(nullptr, 4);  // Counter blank: assigned
    };
    std::vector<uint8_t> Bookmark(Cursor->GetBookmarkSize());
    const std::string Note = "bulk note";
    Build(1, "b1", Note);
    int32_t Done = 0;
    // Done returns how many records went through, and the first byte of the record buffer holds
    // the status of that record.
    Cursor->AddRecordBlock(Done, Param.data(), Record.data(), Bookmark.data());
    EXPECT_EQ(Done, 1);
    EXPECT_EQ(Record[0], rbRead);
    EXPECT_EQ(GetItemsRow(*Cursor, Cursor->CurrentRecordBuffer()).Notes, Note);
    // A duplicate: status 2 with the code, no record left behind.
    Build(1, "b2", Note);
    Cursor->AddRecordBlock(Done, Param.data(), Record.data(), Bookmark.data());
    EXPECT_EQ(Done, 0);
    EXPECT_EQ(Record[0], rbError);
    // After an error the record number field of the buffer carries the error code instead of a
    // number.
    EXPECT_EQ(TOMBRIXCursor::GetRecordNo(Record.data()), OMBRIX_KEYVIOL);
    EXPECT_EQ(Cursor->GetTotalRecordCount(), 1u);
    // The refused insert had its memo value in hand, and that must be closed again as well.
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    // An update through the bookmark (the record buffer holds the record as read).
    GoTo(*Cursor, 1, Record.data());
    // The bookmark is taken while the record still has ID 1. The update then changes the ID to 5
    // and so moves the record to another key.
    Cursor->GetBookmark(Bookmark.data());
    const std::string Changed = "changed";
    Build(5, "b5", Changed);
    Cursor->UpdateRecordBlock(Done, Param.data(), Record.data(), Bookmark.data());
    EXPECT_EQ(Done, 1);
    EXPECT_EQ(Record[0], rbRead);
    EXPECT_EQ(GetItemsRow(*Cursor, Cursor->CurrentRecordBuffer()).ID, 5);
    EXPECT_EQ(GetItemsRow(*Cursor, Cursor->CurrentRecordBuffer()).Notes, Changed);
    // The old bookmark's record is gone now.
    GoTo(*Cursor, 5, Record.data());
    std::vector<uint8_t> Gone(Bookmark);
    // The bookmark is pointed back at ID 1 by hand: byte 0 is set to 1, and the encoded key
    // follows from byte 1.
    Gone[0] = 1;
    EncodeKeyInt32(1, Gone.data() + 1);  // the primary key of ID 1
    Cursor->UpdateRecordBlock(Done, Param.data(), Record.data(), Gone.data());
    // The buffer holds the existing record 5, but the bookmark decides which record is meant, and
    // that one is gone.
    EXPECT_EQ(Record[0], rbGone);
    EXPECT_EQ(TOMBRIXCursor::GetRecordNo(Record.data()), OMBRIX_KEYORRECDELETED);
    // Deleting two bookmarks, one of them gone.
    std::vector<uint8_t> Records(Cursor->RecordSize() * 2), Marks(Cursor->GetBookmarkSize() * 2);
    GoTo(*Cursor, 5, Records.data());
    Cursor->GetBookmark(Marks.data());
    std::memcpy(Marks.data() + Cursor->GetBookmarkSize(), Gone.data(), Cursor->GetBookmarkSize());
    Cursor->DeleteRecordBlock(2, Done, Records.data(), Marks.data());
    // One missing record does not stop the block; the other is still deleted and counted.
    EXPECT_EQ(Done, 1);
    EXPECT_EQ(Records[0], rbGone);
    // The status is rbGone for the record just deleted and for the one that was missing. The code
    // in the record number field marks the second as an error.
    EXPECT_EQ(Records[Cursor->RecordSize()], rbGone);
    EXPECT_EQ(TOMBRIXCursor::GetRecordNo(Records.data() + Cursor->RecordSize()), OMBRIX_KEYORRECDELETED);
    EXPECT_EQ(Cursor->GetTotalRecordCount(), 0u);
}

TEST_F(CursorModify, TheErrorHookMayRetryOrAbortAndTriggersSeeEveryPost) {
    std::vector<uint8_t> Kinds;
    // Notes the kinds in the order of the calls, so the comparison below also proves that the
    // before and after triggers come in pairs.
    Engine().OnTrigger = [&](uint8_t Kind, TOMBRIXEngineSession*, TOMBRIXDatabaseManager*, TOMBRIXCursor*, int32_t,
                             void*, const void*) { Kinds.push_back(Kind); };
    AppendItemsRow(*Cursor, Row(1));
    GoTo(*Cursor, 1, Record.data());
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    // The record is posted without a change, and the update triggers are still expected.
    Cursor->ModifyRecord(Record.data());
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_NONE);
    Cursor->DeleteRecord(Record.data());
    EXPECT_EQ(Kinds, (std::vector<uint8_t>{tkBeforeInsert, tkAfterInsert, tkBeforeUpdate, tkAfterUpdate,
                                           tkBeforeDelete, tkAfterDelete}));
    Engine().OnTrigger = nullptr;

    AppendItemsRow(*Cursor, Row(1));
    int Asked = 0;
    Engine().OnError = [&](TOMBRIXEngineSession*, TOMBRIXDatabaseManager*, TOMBRIXCursor*, uint8_t Kind, int32_t,
                           void* Buffer, const std::exception&, TOMBRIXErrorResponse& Response) {
        ++Asked;
        EXPECT_EQ(Kind, ekInsert);
        // The first time the duplicate ID is mended and the insert tried again.
        const int32_t ID = 2;
        // Writes into the raw record just after the indicator byte of the field, so the retried
        // insert sees ID 2.
        std::memcpy(static_cast<uint8_t*>(Buffer) + Cursor->GetFieldDefinition(testing::ifID)->Offset() + 1, &ID, 4);
        // The first call asks for another attempt and a later one gives up. A hook that kept
        // answering erRetry to an error it cannot mend would keep the operation going round.
        Response = Asked == 1 ? erRetry : erAbort;
    };
    std::vector<uint8_t> Buffer(Cursor->RecordSize());
    Cursor->InitRecord(Buffer.data());
    // The tag is new and only the ID clashes, so mending the ID is enough for the second attempt
    // to succeed.
    testing::PutKeyFields(*Cursor, Buffer.data(), Row(1, "other"));
    Cursor->AppendRecord(Buffer.data());
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(IDs(ScanItems(*Cursor)), (std::vector<int32_t>{1, 2}));
    // Abort: the operation ends silently.
    Cursor->InitRecord(Buffer.data());
    testing::PutKeyFields(*Cursor, Buffer.data(), Row(1, "t1"));
    // No error reaches the caller here. The count below is what shows that the row was not added.
    Cursor->AppendRecord(Buffer.data());
    EXPECT_EQ(Asked, 2);
    EXPECT_EQ(Cursor->GetTotalRecordCount(), 2u);
}

TEST_F(CursorModify, ATransactionsChangesVanishWithItsRollbackAndStayWithItsCommit) {
    AppendItemsRow(*Cursor, Row(1));
    Database->StartTransaction(false, {});
    AppendItemsRow(*Cursor, Row(2));
    GoTo(*Cursor, 1, Record.data());
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    Cursor->DeleteRecord(Record.data());
    // The cursor that makes the changes sees them before the commit: record 2 is there and record
    // 1 is gone.
    EXPECT_EQ(IDs(ScanItems(*Cursor)), std::vector<int32_t>{2});
    Database->RollbackTransaction();
    // The rollback undoes both kinds of change: the inserted record disappears and the deleted one
    // comes back.
    EXPECT_EQ(IDs(ScanItems(*Cursor)), std::vector<int32_t>{1});
    Database->StartTransaction(false, {});
    AppendItemsRow(*Cursor, Row(3));
    Database->CommitTransaction(true, true);
    // Another session sees the committed record.
    OtherCursor = testing::OpenCursor(*OtherDatabase, "Items");
    EXPECT_EQ(IDs(ScanItems(*OtherCursor)), (std::vector<int32_t>{1, 3}));
}

TEST_F(CursorModify, PhysicalOrderVisitsLiveSlotsInSlotOrder) {
    // Inserting from ID 5 down to 1 puts ID 5 in slot 1 and ID 1 in slot 5, so slot order and ID
    // order are opposite and cannot be confused.
    for (int32_t ID = 5; ID >= 1; --ID) AppendItemsRow(*Cursor, Row(ID));
    GoTo(*Cursor, 4, Record.data());
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_NONE);
    Cursor->DeleteRecord(Record.data());
    // Selected after GoTo, which would otherwise have switched the cursor back to the primary
    // index.
    Cursor->SetIndexPos(OMBRIX_PHYSICAL_ORDER_POS);
    EXPECT_EQ(IDs(ScanItems(*Cursor)), (std::vector<int32_t>{5, 3, 2, 1}));
    EXPECT_EQ(Cursor->GetRecordCount(), 4);
    // Record numbers count live records: number 2 is the second live one, which stands in slot 3
    // because slot 2 was freed.
    EXPECT_TRUE(Cursor->SetToRecordNumber(2));
    EXPECT_EQ(GetItemsRow(*Cursor, Cursor->CurrentRecordBuffer()).ID, 3);
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 3u);
    std::vector<uint8_t> Mark(4);
    Cursor->GetBookmark(Mark.data());
    // In physical order the bookmark is just the slot number in 4 bytes.
    EXPECT_EQ(LoadLE32(Mark.data()), 3u);
    // The freed slot 2 is skipped in both directions.
    ASSERT_EQ(Cursor->GetPriorRecord(Record.data()), OMBRIX_NONE);
    EXPECT_EQ(GetItemsRow(*Cursor, Record.data()).ID, 5);
    StoreLE32(Mark.data(), 2);
    // A bookmark to the freed slot 2 is reported as not found, but the cursor does not stay on
    // slot 1: it ends on the next live slot, 3.
    EXPECT_FALSE(Cursor->SetToBookmark(Mark.data()));
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 3u);
}

TEST_F(CursorModify, LocateFindsByIndexOrByComparingRecords) {
    // IDs 2, 4 and 6 are named "Even" and IDs 1, 3 and 5 "Odd"; with Code as ID % 3, IDs 2 and 5
    // have Code 2.
    for (int32_t ID = 1; ID <= 6; ++ID) AppendItemsRow(*Cursor, Row(ID, {}, ID % 2 == 0 ? "Even" : "Odd"));
    std::vector<uint8_t> Values(Cursor->RecordSize());
    Cursor->InitRecord(Values.data());
    // The case-insensitive name index serves a case-insensitive locate on Name.
    Cursor->PutField(testing::ifName, Values.data(), "EVEN");
    const uint16_t NameField[] = {testing::ifName};
    EXPECT_TRUE(Cursor->Locate(1, NameField, Values.data(), true, 0, Record.data()));
    // Three rows match. The name index keeps them in record ID order, so the first is ID 2.
    EXPECT_EQ(GetItemsRow(*Cursor, Record.data()).ID, 2);
    // The search used another index, yet the caller's active index must be unchanged afterwards.
    EXPECT_EQ(Cursor->IndexPos(), testing::ixPrimary);
    // No index for Code and Name together: the records are compared one by one.
    const uint16_t Fields[] = {testing::ifCode, testing::ifName};
    const int16_t Code = 2;
    Cursor->PutField(testing::ifCode, Values.data(), &Code);
    Cursor->PutField(testing::ifName, Values.data(), "od");
    // The 2 limits the comparison to the first two characters, so "od" matches "Odd" with case
    // ignored. Code 2 leaves IDs 2 and 5, and of these only 5 is odd.
    EXPECT_TRUE(Cursor->Locate(2, Fields, Values.data(), true, 2, Record.data()));
    EXPECT_EQ(GetItemsRow(*Cursor, Record.data()).ID, 5);
    Cursor->PutField(testing::ifName, Values.data(), "none");
    EXPECT_FALSE(Cursor->Locate(2, Fields, Values.data(), true, 0, nullptr));
    // A failed locate leaves the cursor on the row that the previous one found.
    EXPECT_EQ(GetItemsRow(*Cursor, Cursor->CurrentRecordBuffer()).ID, 5);
}

// A table with checks and defaults on its fields.
class CursorChecks : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        std::vector<TOMBRIXFieldDefinition> Fields;
        Fields.emplace_back(1, "Name", dtString, stPlain, 10);
        // The settings go to the definition just added, so the calls must stay below the
        // emplace_back of their field.
        Fields.back().SetRequired(true);
        Fields.emplace_back(2, "Qty", dtInteger);
        // Limits and defaults are given as text for fields of other types too.
        Fields.back().SetMinimum("1");
        Fields.back().SetMaximum("10");
        Fields.back().SetDefault("5");
        Fields.emplace_back(3, "Label", dtString, stPlain, 10);
        Fields.back().SetMinimum("b");
        Fields.emplace_back(4, "Fixed", dtString, stFixedChar, 6);
        Fields.emplace_back(5, "Day", dtDate);
        Fields.back().SetDefault("2024-02-29");
        Fields.emplace_back(6, "Flag", dtBoolean);
        Fields.back().SetDefault("true");
        Fields.emplace_back(7, "Key", dtString, stGUID, 38);
        Fields.back().SetDefault("current_guid");
        TOMBRIXTableManager* Table = Database->CreateTable("Checked", 0, 1, 0, false, "", "", 1024, 128, 0, Fields, 0,
                                                           {TOMBRIXIndexDefinition::AutoPrimary()}, false, false, false);
        // The table is closed after its creation, and the cursor then opens it by name with the
        // checks and defaults read from its definition.
        Database->CloseTable(Table, false, false, false, false);
        Cursor = testing::OpenCursor(*Database, "Checked");
        Record.assign(Cursor->RecordSize(), 0);
    }
    void TearDown() override {
        if (Cursor != nullptr) Cursor->Free();
    }
    // GetField returns true for a blank field, which becomes "<blank>" here so that it can be told
    // from an empty text. The 64 bytes hold the longest text field of the table, 38 characters.
    std::string Text(uint16_t Field, const uint8_t* Buffer) {
        char Value[64] = {};
        return Cursor->GetField(Field, Buffer, Value) ? std::string("<blank>") : std::string(Value);
    }

    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"Checks"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXCursor* Cursor = nullptr;
    std::vector<uint8_t> Record;
};

TEST_F(CursorChecks, NewRecordsTakeTheDefaults) {
    Cursor->InitRecord(Record.data());
    int32_t Qty = 0, Day = 0;
    uint16_t Flag = 0;
    // False means that the field has a value, so the default was really written and not just
    // reported.
    EXPECT_FALSE(Cursor->GetField(2, Record.data(), &Qty));
    EXPECT_EQ(Qty, 5);
    EXPECT_FALSE(Cursor->GetField(5, Record.data(), &Day));
    // Dates are read as day numbers, and the expected one is computed from the same date as the
    // default text.
    EXPECT_EQ(Day, EncodeDayNumber(2024, 2, 29));
    EXPECT_FALSE(Cursor->GetField(6, Record.data(), &Flag));
    EXPECT_EQ(Flag, 1);
    uint8_t GUID[16];
    // The value differs from record to record, so the test can only check that it has the form of
    // a GUID.
    EXPECT_TRUE(TextToGUID(Text(7, Record.data()), GUID));
    EXPECT_TRUE(Cursor->GetField(1, Record.data(), nullptr));  // no default: blank
}

TEST_F(CursorChecks, WritingRulesOfStringsAndBooleans) {
    Cursor->InitRecord(Record.data());
    Cursor->PutField(1, Record.data(), "abc   ");
    // A plain string loses its trailing blanks when written, while the fixed-length field below
    // keeps them.
    EXPECT_EQ(Text(1, Record.data()), "abc");
    Cursor->PutField(4, Record.data(), "ab  ");
    EXPECT_EQ(Text(4, Record.data()), "ab  ");
    Cursor->PutField(1, Record.data(), "much longer than ten");
    // Text beyond the field's 10 characters is cut off without an error.
    EXPECT_EQ(Text(1, Record.data()), "much longe");
    // An empty string is stored as blank.
    Cursor->PutField(1, Record.data(), "");
    EXPECT_EQ(Text(1, Record.data()), "<blank>");
    const uint16_t Seven = 7;
    Cursor->PutField(6, Record.data(), &Seven);
    uint16_t Flag = 0;
    Cursor->GetField(6, Record.data(), &Flag);
    // A nonzero number other than 1 is stored as plain true.
    EXPECT_EQ(Flag, 1);
}

TEST_F(CursorChecks, RequiredMinimumAndMaximumAreCheckedFieldByField) {
    struct TCase {
        const char* Name;
        int32_t Qty;
        const char* Label;
        uint16_t Error;
        const char* Field;
    };
    // Each failing case breaks one rule, so the code and the field name in the message cannot come
    // from another field. The last case sits exactly on the limits, 10 and "b", and must pass,
    // since both are inclusive.
    const TCase Cases[] = {
        {"", 5, "c", OMBRIX_REQDERR, "Name"},       // an empty string cannot satisfy Required
        {"x", 0, "c", OMBRIX_MINVALERR, "Qty"},
        {"x", 11, "c", OMBRIX_MAXVALERR, "Qty"},
        {"x", 5, "a", OMBRIX_MINVALERR, "Label"},
        {"x", 5, "", OMBRIX_MINVALERR, "Label"},    // a blank string is checked as ""
        {"x", 10, "b", 0, ""},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Name) + "/" + std::to_string(Case.Qty) + "/" + Case.Label);
        // Starts from a new record in each round, so nothing is left from the case before.
        Cursor->InitRecord(Record.data());
        Cursor->PutField(1, Record.data(), Case.Name);
        Cursor->PutField(2, Record.data(), &Case.Qty);
        Cursor->PutField(3, Record.data(), Case.Label);
        testing::RaisedError Error = Raised([&] { Cursor->AppendRecord(Record.data()); });
        EXPECT_EQ(Error.Code, Case.Error);
        if (Case.Error != 0) {
            // The message has to name the failing field in quotes.
            EXPECT_NE(Error.Message.find(std::string("'") + Case.Field + "'"), std::string::npos);
        }
    }
    // Only the last of the six cases was stored.
    EXPECT_EQ(Cursor->GetTotalRecordCount(), 1u);
    // A blank number with a minimum passes.
    Cursor->InitRecord(Record.data());
    Cursor->PutField(1, Record.data(), "y");
    // Null makes the field blank and so replaces the default of 5 that InitRecord put there.
    // Unlike a blank string, a blank number is not held against its minimum.
    Cursor->PutField(2, Record.data(), nullptr);
    Cursor->PutField(3, Record.data(), "z");
    Cursor->AppendRecord(Record.data());
    EXPECT_EQ(Cursor->GetTotalRecordCount(), 2u);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// A computed field lives behind the stored slot; the cursor asks its field calculator for the
// value whenever a record is read or a field written.
class Doubler : public TOMBRIXFieldCalculator {
public:
    void CalculateField(TOMBRIXCursor& Cursor, const TOMBRIXFieldDefinition& Field, uint8_t* RecordBuffer) override {
        ++Calls;
        int32_t Value = 0;
        // True means that the source is blank, and the computed field is then made blank as well
        // instead of becoming 0.
        if (Cursor.GetField(1, RecordBuffer, &Value)) {
            Cursor.PutField(Field.FieldNum(), RecordBuffer, nullptr, true);
            return;
        }
        Value *= 2;
        // The last argument permits writing to a computed field; without it PutField leaves such a
        // field alone, as the test below shows.
        Cursor.PutField(Field.FieldNum(), RecordBuffer, &Value, true);
    }
    int Calls = 0;
};

TEST(CursorComputed, ComputedFieldsComeFromTheFieldCalculator) {
    testing::EnsureEngineReady();
    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"Computed"};
    TOMBRIXDatabaseManager* Database = Session.OpenDatabase("", Dir.Path().string(), false);
    std::vector<TOMBRIXFieldDefinition> Fields;
    Fields.emplace_back(1, "Value", dtInteger);
    Fields.emplace_back(2, "Twice", dtInteger);
    Fields.back().SetExpressionField(true);
    // The table stays open from its creation: computed fields are known to the process that
    // made the table (a query's result table).
    TOMBRIXTableManager* Table = Database->CreateTable("Computed", 0, 1, 0, false, "", "", 1024, 128, 0, Fields, 0,
                                                       {TOMBRIXIndexDefinition::AutoPrimary()}, false, false, false);
    // The buffer is longer than the stored record by the space for the computed field, which is
    // not written to the table.
    EXPECT_GT(Table->RecordBufferSize(), Table->RecordSize());
    TOMBRIXCursor* Cursor = TOMBRIXCursor::Create(*Database);
    Cursor->SetTableName("Computed");
    Cursor->SetExclusive(true);
    Cursor->SetSystemOpen(true);  // as the engine opens its own result tables
    Cursor->OpenCursor();
    Doubler Calculator;
    // The cursor works with this object by its address, so the object has to live as long as it is
    // set.
    Cursor->SetFieldCalculator(&Calculator);
    std::vector<uint8_t> Record(Cursor->RecordSize());
    Cursor->InitRecord(Record.data());
    const int32_t Value = 21, Forced = 5;
    Cursor->PutField(1, Record.data(), &Value);
    // Not written without WriteToExpressions.
    Cursor->PutField(2, Record.data(), &Forced);
    int32_t Twice = 0;
    EXPECT_FALSE(Cursor->GetField(2, Record.data(), &Twice));
    // The value is 2 * 21 and not the 5 that was put in without permission.
    EXPECT_EQ(Twice, 42);
    Cursor->AppendRecord(Record.data());
    Cursor->SetToBegin();
    // The record is read back from the table, which does not hold the computed field, so the 42
    // below has to come from a new calculation.
    ASSERT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_NONE);
    Cursor->GetField(2, Record.data(), &Twice);
    EXPECT_EQ(Twice, 42);
    // Reads and writes both call the calculator, so a single calculation at the start would not
    // reach this number.
    EXPECT_GT(Calculator.Calls, 2);
    // Without a calculator a computed field has no value.
    Cursor->SetFieldCalculator(nullptr);
    // The record is read again because the buffer still holds the 42 from before the calculator
    // was removed.
    Cursor->SetToBegin();
    ASSERT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_NONE);
    EXPECT_TRUE(Cursor->GetField(2, Record.data(), nullptr));
    // The cursor goes first, as it still uses the table that is closed after it.
    Cursor->Free();
    Database->CloseTable(Table, false, false, false, false);
}

}  // namespace
}  // namespace ombrix
