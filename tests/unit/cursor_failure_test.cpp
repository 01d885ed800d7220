// Failed posts leave the table and every index as they were: a key violation on the third of
// four unique indexes (found by the checks, and met midway through the writing when the
// checks are skipped), a BLOB value that cannot be written, a lock that is refused, a
// required field left blank. Each failure raises its engine error; afterwards the table reads
// and writes on as before.
#include <gtest/gtest.h>

#include <stdexcept>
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

using testing::Raised;

// The Quad table: four integers, each the key of a unique index (A the primary one), a
// required name, and a compressed memo in the full-text index.
enum QuadField : uint16_t { qfA = 1, qfB = 2, qfC = 3, qfD = 4, qfName = 5, qfNote = 6 };

// Everything a post could change: the counters, every record slot, every index entry.
struct TableImage {
    uint32_t RecordCount = 0;
    int32_t LastRecordID = 0;
    // A failed insert that took a free slot and did not give it back would show here, even with
    // the record count unchanged.
    uint32_t NextFree = 0;
    uint32_t Slots = 0;
    uint32_t Pages = 0;
    uint32_t Blocks = 0;
    // Compared so that a failed post that used up a signature for a BLOB value is noticed too.
    int32_t LastBlobSignature = 0;
    // Raw bytes of every slot in physical order, slot 1 first.
    std::vector<std::vector<uint8_t>> Records;
    // One list per index, in the order the index is walked: the key bytes of each entry with its
    // record number. A changed order counts as a difference as much as a changed key.
    std::vector<std::vector<std::pair<std::vector<uint8_t>, uint32_t>>> Indexes;
    // The defaulted comparison covers every member, so a counter added above is compared without
    // further code, provided Image() fills it.
    bool operator==(const TableImage&) const = default;
};

// Two sessions open the same directory. Cursor belongs to Session and makes the posts that fail;
// OtherCursor is opened only by the tests that need a second session to hold or probe locks.
class CursorFailure : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        // Few retries and a short wait, so that the refused locks are reported soon instead of
        // holding up the run.
        for (TOMBRIXSessionManager* Each : {&Session, &Other}) {
            Each->SetLockRetries(2);
            Each->SetLockWait(10);
        }
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        OtherDatabase = Other.OpenDatabase("", Dir.Path().string(), false);
        std::vector<TOMBRIXFieldDefinition> Fields;
        // The field number is taken from the size before the insert, giving 1 to 4, which must
        // agree with qfA to qfD.
        for (const char* Name : {"A", "B", "C", "D"})
            Fields.emplace_back(static_cast<uint16_t>(Fields.size() + 1), Name, dtInteger);
        Fields.emplace_back(qfName, "Name", dtString, stPlain, 20);
        Fields.back().SetRequired(true);
        Fields.emplace_back(qfNote, "Note", dtBlob, stMemo);
        // Compression makes the engine call OnCompress when it writes a note; the BLOB failure
        // test depends on that.
        Fields.back().SetCompression(6);
        std::vector<TOMBRIXIndexDefinition> Indexes;
        Indexes.push_back(testing::ItemsIndexDefinition("", {qfA}, true, false, {}, 0));
        Indexes.push_back(testing::ItemsIndexDefinition("UB", {qfB}, true, false, {}, 0));
        Indexes.push_back(testing::ItemsIndexDefinition("UC", {qfC}, true, false, {}, 0));
        Indexes.push_back(testing::ItemsIndexDefinition("UD", {qfD}, true, false, {}, 0));
        // The text index has a fixed position of its own. The resize fills any positions between
        // the four key indexes and it with default definitions.
        Indexes.resize(OMBRIX_TEXT_INDEX_POS + 1);
        Indexes[OMBRIX_TEXT_INDEX_POS] = TOMBRIXIndexDefinition::TextIndex({qfName, qfNote});
        TOMBRIXTableManager* Table = Database->CreateTable("Quad", 0, 1, 0, false, "", "", 1024, 128, 0, Fields, 3,
                                                           Indexes, false, false, false);
        Database->CloseTable(Table, false, false, false, false);
        Cursor = testing::OpenCursor(*Database, "Quad");
        Record.assign(Cursor->RecordSize(), 0);
        // Forty rows with keys 1 to 40, each with a note of 200 equal letters: row 1 gets 'b', row
        // 26 'a'. The length of 200 is checked again after the failed update of row 5.
        for (int32_t I = 1; I <= 40; ++I) Add(I, "row " + std::to_string(I), std::string(200, static_cast<char>('a' + I % 26)));
    }
    void TearDown() override {
        // The hook sits on the engine, not on the fixture, so it is cleared here as well in case a
        // fatal assertion left the test before its own reset.
        Engine().OnCompress = nullptr;
        for (TOMBRIXCursor* Each : {Cursor, OtherCursor})
            if (Each != nullptr) Each->Free();
    }

    // Fills a record buffer without posting it. Each integer is Key * 10 + Field, so key 3 gives
    // 31, 32, 33 and 34, and no two rows share a value in any unique index. An empty Name is
    // passed as null, which leaves the field blank.
    void Put(uint8_t* Buffer, int32_t Key, const std::string& Name, const std::string& Note) {
        for (uint16_t Field = qfA; Field <= qfD; ++Field) {
            const int32_t Value = Key * 10 + Field;
            Cursor->PutField(Field, Buffer, &Value);
        }
        Cursor->PutField(qfName, Buffer, Name.empty() ? nullptr : Name.c_str());
        uint32_t Size = 0;
        Cursor->OpenBlob(qfNote, Buffer, OMBRIX_BLOB_MODE_READWRITE, true, false, Size);
        // Cut to nothing first: PutBlob writes from offset 0, and a shorter note would otherwise
        // keep the tail of the longer one before it.
        Cursor->TruncateBlob(qfNote, Buffer, 0);
        Cursor->PutBlob(qfNote, Buffer, 0, Note.data(), static_cast<uint32_t>(Note.size()));
    }
    void Add(int32_t Key, const std::string& Name, const std::string& Note) {
        Cursor->InitRecord(Record.data());
        Put(Record.data(), Key, Name, Note);
        Cursor->AppendRecord(Record.data());
    }
    // Finds the row by its A value and leaves it in Record, with the primary index active. A
    // failed ASSERT_TRUE here returns from this helper only; the calling test runs on.
    void GoTo(int32_t Key) {
        Cursor->SetIndexPos(0);
        std::vector<uint8_t> Search(Cursor->RecordSize());
        Cursor->InitRecord(Search.data());
        const int32_t A = Key * 10 + qfA;
        Cursor->PutField(qfA, Search.data(), &A);
        ASSERT_TRUE(Cursor->Find(false, Search.data(), 0, false, 0, Record.data()));
    }

    // Takes the image through the cursor's own table manager and checks the structure of the
    // indexes on the way, so that even a call whose result is dropped is a test.
    TableImage Image() {
        TableImage Result;
        TOMBRIXTableManager& Table = *Cursor->TableManager();
        Result.RecordCount = Table.RecordCount();
        Result.LastRecordID = Table.LastRecordID();
        Result.NextFree = Table.NextFreeRecordNumber();
        Result.Slots = Table.PhysicalRecordsUsed();
        Result.Pages = Table.PhysicalPagesUsed();
        Result.Blocks = Table.PhysicalBlocksUsed();
        Result.LastBlobSignature = Table.LastBlobSignature();
        // Goes by slot number rather than by index, so slots that no index entry points to are
        // compared as well.
        for (uint32_t Slot = 1; Slot <= Result.Slots; ++Slot) {
            TOMBRIXRecord* Stored = nullptr;
            EXPECT_TRUE(Table.GetRecord(Cursor, Slot, false, rdNone, Stored));
            // The bytes are copied before PutRecord hands the record back.
            Result.Records.emplace_back(Stored->Data(), Stored->Data() + Stored->Size());
            Table.PutRecord(Stored);
        }
        TOMBRIXIndexFile& File = Table.IndexFile();
        for (uint32_t Pos : {0u, 1u, 2u, 3u, uint32_t(OMBRIX_TEXT_INDEX_POS)}) {
            TOMBRIXIndexCheckReport Report;
            EXPECT_TRUE(File.CheckIndexTree(Cursor, Pos, Report)) << "index " << Pos << ": " << Report.Problem;
            auto& Entries = Result.Indexes.emplace_back();
            TOMBRIXIndexLocation Location;
            for (TOMBRIXIndexResult R = File.FirstEntry(Cursor, Pos, Location); R == irOK;
                 R = File.NextEntry(Cursor, Pos, Location))
                Entries.emplace_back(Location.Key, Location.RecordNumber);
            // The unique indexes hold exactly one entry per record. The text index is keyed by
            // words, so its entry count says nothing about the number of records.
            if (Pos != OMBRIX_TEXT_INDEX_POS) {
                EXPECT_EQ(Entries.size(), Result.RecordCount) << "index " << Pos;
            }
        }
        TOMBRIXIndexCheckReport Pages;
        EXPECT_TRUE(File.CheckIndexPages(Cursor, Pages)) << Pages.Problem;
        return Result;
    }
    // The table reads and writes on: a full walk, an insert, an update, a delete.
    void StillWorks() {
        // This changes the table, so it must come after the last comparison with an earlier image.
        Cursor->SetToBegin();
        int32_t Count = 0;
        while (Cursor->GetNextRecord(Record.data()) == OMBRIX_NONE) ++Count;
        EXPECT_EQ(Count, static_cast<int32_t>(Cursor->GetTotalRecordCount()));
        Add(500, "late", "a late note");
        GoTo(500);
        ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
        // Moves the row from key 500 to 501, so all four keys change, 5001 to 5011 for A, and the
        // words of the text index with them.
        Put(Record.data(), 501, "later", "a later note");
        Cursor->ModifyRecord(Record.data());
        GoTo(501);
        Cursor->DeleteRecord(Record.data());
        // The image itself is dropped; the call is made for the index checks inside it.
        Image();
    }

    // Declared before the sessions because members are destroyed in reverse order: the sessions go
    // first, the directory after them.
    testing::ScratchDirectory Dir;
    testing::ShortLockWaits Waits{1};
    TOMBRIXSessionManager Session{"Failure"};
    TOMBRIXSessionManager Other{"Other"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXDatabaseManager* OtherDatabase = nullptr;
    TOMBRIXCursor* Cursor = nullptr;
    TOMBRIXCursor* OtherCursor = nullptr;
    std::vector<uint8_t> Record;
};

// An update whose four keys all change, the third colliding with record 7's.
class CursorFailureKeys : public CursorFailure, public ::testing::WithParamInterface<bool> {};

TEST_P(CursorFailureKeys, AKeyViolationOnTheThirdOfFourIndexesChangesNothing) {
    const bool SkipChecks = GetParam();
    const TableImage Before = Image();
    GoTo(3);
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    for (uint16_t Field = qfA; Field <= qfD; ++Field) {
        // C becomes 73, which row 7 already holds in UC. The others become 901, 902 and 904, which
        // are free, so UC is the only index that can refuse.
        const int32_t Value = Field == qfC ? 7 * 10 + qfC : 900 + Field;
        Cursor->PutField(Field, Record.data(), &Value);
    }
    Cursor->PutField(qfName, Record.data(), "renamed");
    testing::RaisedError Error = Raised([&] { Cursor->ModifyRecord(Record.data(), true, true, SkipChecks); });
    EXPECT_EQ(Error.Code, OMBRIX_KEYVIOL);
    // The message must name UC, which shows that the collision was met on the third index and not
    // on another.
    EXPECT_NE(Error.Message.find("'UC'"), std::string::npos) << Error.Message;
    EXPECT_EQ(Image(), Before);
    // The edit lock is gone: another session may edit the record.
    OtherCursor = testing::OpenCursor(*OtherDatabase, "Quad");
    // Rows were added in ascending key order, so three steps from the beginning reach row 3, the
    // one whose update failed.
    OtherCursor->SetToBegin();
    std::vector<uint8_t> Theirs(Record.size());
    ASSERT_EQ(OtherCursor->GetNextRecord(Theirs.data()), OMBRIX_NONE);
    ASSERT_EQ(OtherCursor->GetNextRecord(Theirs.data()), OMBRIX_NONE);
    ASSERT_EQ(OtherCursor->GetNextRecord(Theirs.data()), OMBRIX_NONE);
    EXPECT_EQ(OtherCursor->GetCurrentRecord(Theirs.data(), true), OMBRIX_NONE);
    OtherCursor->CancelRecord();
    StillWorks();
}

INSTANTIATE_TEST_SUITE_P(CursorFailure, CursorFailureKeys, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? std::string("MidwayThroughTheWriting")
                                                                  : std::string("FoundByTheChecks"); });

TEST_F(CursorFailure, ABlobValueThatCannotBeWrittenChangesNothing) {
    const TableImage Before = Image();
    Engine().OnCompress = [](const void*, uint32_t, uint8_t, std::vector<uint8_t>&) {
        throw std::runtime_error("no room for the compressed value");
    };
    // An insert: its keys, words and slot would come after the value.
    Cursor->InitRecord(Record.data());
    // Put stands outside Raised although the hook already throws: the value is expected to be
    // compressed at the post, not while it is put into the buffer.
    Put(Record.data(), 100, "new", "a new note");
    EXPECT_EQ(Raised([&] { Cursor->AppendRecord(Record.data()); }).Code, OMBRIX_COMPRESS);
    // The buffer still has its note open after the failed insert; it is released before the table
    // is compared and the next record is taken up.
    Cursor->FreeAllBlobs();
    EXPECT_EQ(Image(), Before);
    // An update: its words are already changed when the value fails.
    GoTo(5);
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    Put(Record.data(), 5, "changed name", "a changed note");
    EXPECT_EQ(Raised([&] { Cursor->ModifyRecord(Record.data()); }).Code, OMBRIX_COMPRESS);
    Cursor->CancelRecord();
    Cursor->FreeAllBlobs();
    EXPECT_EQ(Image(), Before);
    // The hook must go before StillWorks, which writes notes of its own.
    Engine().OnCompress = nullptr;
    GoTo(5);
    uint32_t Size = 0;
    Cursor->OpenBlob(qfNote, Record.data(), OMBRIX_BLOB_MODE_READ, true, false, Size);
    // The stored note is still the first one with its 200 bytes; "a changed note" would give 14.
    EXPECT_EQ(Size, 200u);
    Cursor->FreeBlob(qfNote, Record.data());
    StillWorks();
}

TEST_F(CursorFailure, ARefusedLockChangesNothing) {
    OtherCursor = testing::OpenCursor(*OtherDatabase, "Quad");
    std::vector<uint8_t> Theirs(Record.size());
    OtherCursor->SetToBegin();
    ASSERT_EQ(OtherCursor->GetNextRecord(Theirs.data()), OMBRIX_NONE);
    ASSERT_EQ(OtherCursor->GetCurrentRecord(Theirs.data(), true), OMBRIX_NONE);  // record 1 locked
    const TableImage Before = Image();
    // Finding and reading the row works in spite of the other session's lock; only the request for
    // an edit lock below is refused.
    GoTo(1);
    testing::RaisedError Error = Raised([&] { Cursor->GetCurrentRecord(Record.data(), true); });
    EXPECT_EQ(Error.Code, OMBRIX_RECLOCKFAILED);
    EXPECT_EQ(Error.Message, "OMBRIX Engine Error # 10258 Cannot lock record in the table 'Quad'");
    EXPECT_EQ(Raised([&] { Cursor->DeleteRecord(Record.data()); }).Code, OMBRIX_RECLOCKFAILED);
    EXPECT_EQ(Image(), Before);
    // Gives up the record lock first, so that the next failure can come from the table lock alone.
    OtherCursor->CancelRecord();
    // The table write lock held elsewhere: the insert waits its time and gives up.
    OtherCursor->TableManager()->WriteLockTable();
    Cursor->InitRecord(Record.data());
    Put(Record.data(), 100, "new", "note");
    EXPECT_EQ(Raised([&] { Cursor->AppendRecord(Record.data()); }).Code, OMBRIX_WRITELOCK);
    Cursor->FreeAllBlobs();
    // Released before StillWorks, whose insert, update and delete need the write lock themselves.
    OtherCursor->TableManager()->WriteUnlockTable();
    EXPECT_EQ(Image(), Before);
    StillWorks();
}

TEST_F(CursorFailure, ARequiredFieldLeftBlankChangesNothing) {
    const TableImage Before = Image();
    Cursor->InitRecord(Record.data());
    // The empty name reaches PutField as null, so the required field stays blank while keys and
    // note are valid.
    Put(Record.data(), 100, "", "note");
    testing::RaisedError Error = Raised([&] { Cursor->AppendRecord(Record.data()); });
    EXPECT_EQ(Error.Code, OMBRIX_REQDERR);
    EXPECT_EQ(Error.Message, "OMBRIX Engine Error # 9732 A value must be provided for the field 'Name' in the table 'Quad'");
    Cursor->FreeAllBlobs();
    GoTo(9);
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    Cursor->PutField(qfName, Record.data(), "   ");  // trimmed to nothing
    // An update is held to the same rule as an insert, and a name of spaces counts as blank.
    EXPECT_EQ(Raised([&] { Cursor->ModifyRecord(Record.data()); }).Code, OMBRIX_REQDERR);
    EXPECT_EQ(Image(), Before);
    StillWorks();
}

}  // namespace
}  // namespace ombrix
