// Verification and repair of damage made on purpose in the Items table's files: a header
// field, an index page, a BLOB chain, a record slot. Verification reports each with its log
// lines and changes nothing; repair mends it and loses only what the damage destroyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_table_maintenance.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/table/ombrix_table_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_files_support.h"
#include "unit/support/blob_file_support.h"
#include "unit/support/cursor_support.h"
#include "unit/support/file_bytes.h"

namespace ombrix {
namespace {

// Damages the closed files of a 50-row table byte by byte and lets OMBRIXRepairTable find and mend
// it. The table must be closed before a test touches its files; hence each test frees its cursor
// and calls CloseUnusedTables before it writes.
class CursorMaintenanceRepair : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        testing::CreateItemsTableWithRows(*Database, "Items", 50);
        TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
        FieldCount = Cursor->FieldCount();
        // Field count and record length are noted while the table is open, since SlotOffset needs
        // them later when the files are closed.
        RecordLength = Cursor->TableManager()->DataFile().RecordLength();
        Cursor->Free();
        Database->CloseUnusedTables();
    }

    // Row I as stored: its auto-increment counter was given in insert order.
    static testing::ItemsRow Stored(int32_t I) {
        testing::ItemsRow Row = testing::VersionedRow(I, I);
        Row.Counter = I;
        return Row;
    }

    std::string File(const std::string& Extension) const { return Dir / ("Items" + Extension); }

    // Returns true if the table was found sound. A repair that found damage returns false even
    // when it mended it, so success shows in the next verification. New lines are added to Log,
    // which the caller clears between runs. The tables are closed at the end so that the files can
    // be read from disk.
    bool Run(bool VerifyOnly, std::vector<std::string>& Log) {
        TOMBRIXMaintenanceEvents Events;
        Events.OnLog = [&](const std::string& Text) { Log.push_back(Text); };
        TOMBRIXRepairOptions Options;
        Options.VerifyOnly = VerifyOnly;
        const bool Valid = OMBRIXRepairTable(*Database, "Items", Options, Events);
        Database->CloseUnusedTables();
        return Valid;
    }

    // Verify reports Part and leaves the files alone; repair reports its fixed form; then a
    // second verification finds nothing.
    // After the repair the files read back through the format readers alone: every live row
    // is Expected(its record ID), the free chain, every tree and the full-text entries agree.
    void VerifyThenRepair(const std::string& Part, const std::string& FixedPart,
                          const std::function<testing::ItemsRow(int32_t)>& Expected = Stored) {
        // Both files are copied after the damage was done, so the comparison below shows that
        // verification left even the damaged bytes as they were.
        const std::vector<uint8_t> Data = testing::ReadDiskFile(File(".dat"));
        const std::vector<uint8_t> Index = testing::ReadDiskFile(File(".idx"));
        std::vector<std::string> Log;
        EXPECT_FALSE(Run(true, Log));
        EXPECT_TRUE(testing::LogHolds(Log, Part)) << ::testing::PrintToString(Log);
        EXPECT_TRUE(testing::LogHolds(Log, "Verification of table Items started at "));
        EXPECT_TRUE(testing::LogHolds(Log, "Verification of table Items completed at "));
        EXPECT_EQ(testing::ReadDiskFile(File(".dat")), Data);
        EXPECT_EQ(testing::ReadDiskFile(File(".idx")), Index);
        Log.clear();
        // False again: the result speaks of the state that the repair met, not of the state it
        // left.
        EXPECT_FALSE(Run(false, Log));
        EXPECT_TRUE(testing::LogHolds(Log, FixedPart)) << ::testing::PrintToString(Log);
        EXPECT_TRUE(testing::LogHolds(Log, "Repair of table Items started at "));
        Log.clear();
        EXPECT_TRUE(Run(true, Log)) << ::testing::PrintToString(Log);
        testing::VerifyItemsFiles(Dir / "Items",
                                  [&](const testing::ItemsRow& Row, int32_t ID) { return Row == Expected(ID); }, 50, 50);
    }

    // Slots are numbered from 1 and follow 512 bytes plus 768 for each field. Slot 1 starts right
    // there, and slot 7 lies six record lengths further on.
    int64_t SlotOffset(uint32_t N) const { return 512 + 768 * FieldCount + static_cast<int64_t>(N - 1) * RecordLength; }

    // Reads the rows in the order of the named index through a cursor of its own. It does not call
    // CloseUnusedTables, so a test that changes the files after a scan has to do that itself.
    std::vector<testing::ItemsRow> Scan(const std::string& Index = "") {
        TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
        Cursor->SetIndexName(Index);
        std::vector<testing::ItemsRow> Rows = testing::ScanItems(*Cursor);
        Cursor->Free();
        return Rows;
    }

    // Dir comes first so that it is destroyed last, after the session that has files open in it.
    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"Repair"};
    TOMBRIXDatabaseManager* Database = nullptr;
    uint32_t FieldCount = 0;
    uint32_t RecordLength = 0;
};

TEST_F(CursorMaintenanceRepair, SoundTableVerifiesClean) {
    std::vector<std::string> Log;
    std::vector<std::string> Steps;
    TOMBRIXMaintenanceEvents Events;
    Events.OnLog = [&](const std::string& Text) { Log.push_back(Text); };
    Events.OnSteppedProgress = [&](const std::string& Text, uint8_t P) { Steps.push_back(Text + " " + std::to_string(P)); };
    EXPECT_TRUE(OMBRIXRepairTable(*Database, "Items", {.VerifyOnly = true}, Events));
    // The two lines are the start and the end message; any finding would add a third.
    EXPECT_EQ(Log.size(), 2u) << ::testing::PrintToString(Log);
    EXPECT_EQ(Steps.front(), "Verifying headers 0");
    // The last step of the index check is searched for anywhere in the list, so further steps may
    // follow it.
    EXPECT_TRUE(std::find(Steps.begin(), Steps.end(), "Verifying index data 100") != Steps.end());
}

TEST_F(CursorMaintenanceRepair, BadHeaderField) {
    std::vector<uint8_t> Bad(4);
    StoreLE32(Bad.data(), 0x7FFFFFF0u);  // the free-slot chain head, far beyond the slots
    // Overwrites four bytes at offset 25 of the data file with 2147483632, stored low byte first,
    // while the table has 50 rows.
    testing::WriteFileBytes(File(".dat"), false, 25, Bad);
    // One text serves for both runs, as the check looks for a part of a log line; the second
    // verification is what shows that the field was mended.
    VerifyThenRepair("Invalid next free record pointer", "Invalid next free record pointer");
    EXPECT_EQ(Scan().size(), 50u);
}

TEST_F(CursorMaintenanceRepair, BrokenIndexPage) {
    const std::vector<uint8_t> Index = testing::ReadDiskFile(File(".idx"));
    ASSERT_GT(Index.size(), 25088u + 1024u);
    // The 600 bytes run from offset 25101 to 25700, inside the range whose presence the assertion
    // above has checked, so the write changes existing bytes and does not lengthen the file.
    testing::WriteFileBytes(File(".idx"), false, 25088 + 13, std::vector<uint8_t>(600, 0xA5));
    VerifyThenRepair("Indexes do not match record data and are invalid",
                     "Indexes do not match record data and are invalid, starting to fix indexes");
    // The other indexes and the primary order are read too, since a rebuild has to give all 50
    // rows through each tree and not just through the damaged one.
    const auto Rows = Scan("ByName");
    ASSERT_EQ(Rows.size(), 50u);
    EXPECT_EQ(Scan("ByCode").size(), 50u);
    const auto Primary = Scan();
    for (int32_t I = 0; I < 50; ++I) EXPECT_EQ(Primary[static_cast<size_t>(I)], Stored(I + 1));
}

TEST_F(CursorMaintenanceRepair, CutBlobChain) {
    // The notes of a row need several 128-byte blocks: cut the chain after its first block.
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
    std::vector<uint8_t> Record(Cursor->RecordSize());
    Cursor->SetToBegin();
    ASSERT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_NONE);
    const TOMBRIXFieldDefinition& Notes = *Cursor->GetFieldDefinition(testing::ifNotes);
    // The BLOB field's value starts with the number of its first block, counted from 1. The
    // assertion below makes sure that the row has a chain to cut at all.
    const uint32_t First = LoadLE32(FieldValuePtr(Notes, Record.data()));
    Cursor->Free();
    Database->CloseUnusedTables();
    ASSERT_GT(First, 0u);
    std::vector<uint8_t> Zero(4, 0);
    // Block First starts at 512 + (First - 1) * 128 and its link to the next block lies 4 bytes
    // in. For First = 1 that is offset 516. A zero there ends the chain early, short of the notes'
    // full length.
    testing::WriteFileBytes(File(".blb"), false, 512 + static_cast<int64_t>(First - 1) * 128 + 4, Zero);
    // The two messages differ in more than their ending: the repair's has no space before
    // "(logical". Both have to match the log to the letter.
    VerifyThenRepair("Invalid BLOB offset into BLOB file for physical record # 1 (logical record ID of 1)",
                     "Invalid BLOB offset into BLOB file for physical record # 1(logical record ID of 1), error fixed",
                     [](int32_t ID) {
                         // The damage costs row 1 its notes and nothing else. Its other fields and
                         // the remaining 49 rows have to be as they were stored.
                         testing::ItemsRow Row = Stored(ID);
                         if (ID == 1) Row.Notes.clear();
                         return Row;
                     });
    const auto Rows = Scan();
    ASSERT_EQ(Rows.size(), 50u);
    testing::ItemsRow Lost = Stored(1);
    Lost.Notes.clear();
    EXPECT_EQ(Rows[0], Lost);
    for (size_t I = 1; I < Rows.size(); ++I) EXPECT_EQ(Rows[I], Stored(static_cast<int32_t>(I + 1)));
}

TEST_F(CursorMaintenanceRepair, WrongBlobSignature) {
    // Record 2's reference names the right chain under another signature.
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
    const uint32_t NotesOffset = Cursor->GetFieldDefinition(testing::ifNotes)->Offset();
    Cursor->Free();
    Database->CloseUnusedTables();
    // Despite its name, Slot holds the whole data file, so At can be used as an index into it
    // directly.
    const std::vector<uint8_t> Slot = testing::ReadDiskFile(File(".dat"));
    // From the start of the field, one byte is skipped for the presence flag and four for the
    // block number; the four signature bytes follow.
    const int64_t At = SlotOffset(2) + NotesOffset + 1 + 4;
    std::vector<uint8_t> Signature(Slot.begin() + At, Slot.begin() + At + 4);
    // XOR with a nonzero value is sure to change the byte, whatever the signature was.
    Signature[0] ^= 0x5A;
    testing::WriteFileBytes(File(".dat"), false, At, Signature);
    // The record hash leaves BLOB fields out: only the reference is wrong.
    std::vector<std::string> Log;
    EXPECT_FALSE(Run(true, Log));
    EXPECT_TRUE(testing::LogHolds(Log, "Invalid BLOB offset into BLOB file for physical record # 2 (logical record ID of 2)"));
    // With FixBlobSignatures the repair gives the record its chain back: nothing is lost.
    Log.clear();
    TOMBRIXMaintenanceEvents Events;
    Events.OnLog = [&](const std::string& Text) { Log.push_back(Text); };
    // The result is false because the reference was wrong when the run began. The log must not
    // name an invalid offset this time, as the chain is kept and not given up.
    EXPECT_FALSE(OMBRIXRepairTable(*Database, "Items", {.FixBlobSignatures = true}, Events));
    Database->CloseUnusedTables();
    EXPECT_FALSE(testing::LogHolds(Log, "Invalid BLOB offset")) << ::testing::PrintToString(Log);
    Log.clear();
    EXPECT_TRUE(Run(true, Log)) << ::testing::PrintToString(Log);
    // Compared with the full stored rows, record 2 included, so its notes must have survived.
    testing::VerifyItemsFiles(Dir / "Items", [](const testing::ItemsRow& Row, int32_t ID) { return Row == Stored(ID); },
                              50, 50);
}

TEST_F(CursorMaintenanceRepair, OverwrittenRecordSlot) {
    // Slot 7's Code field (a SmallInt after ID and Name) gets another value: the hash no
    // longer matches and the ByCode index no longer holds the record's key.
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
    const uint32_t CodeOffset = Cursor->GetFieldDefinition(testing::ifCode)->Offset();
    Cursor->Free();
    Database->CloseUnusedTables();
    // The first byte marks the field as present. The value follows low byte first: 0x0539 is 5 *
    // 256 + 57 = 1337.
    std::vector<uint8_t> Code{1, 0x39, 0x05};  // present, 1337
    testing::WriteFileBytes(File(".dat"), false, SlotOffset(7) + CodeOffset, Code);
    // The repair cannot know the old value. It accepts the record as it stands, so 1337 is what
    // the row holds afterwards, and the indexes are made to agree with it.
    VerifyThenRepair("Checksum for physical record # 7 (logical record ID of 7) is invalid and the data is most likely corrupted",
                     "the data is most likely corrupted, error fixed", [](int32_t ID) {
                         testing::ItemsRow Row = Stored(ID);
                         if (ID == 7) Row.Code = 1337;
                         return Row;
                     });
    const auto Rows = Scan("ByCode");
    ASSERT_EQ(Rows.size(), 50u);
    EXPECT_EQ(Rows.front().Code, 1337);  // descending: the largest first
    EXPECT_EQ(Rows.front().ID, 7);
    // The name of the row is untouched, which shows that accepting the changed record did not
    // disturb its other fields.
    EXPECT_EQ(Rows.front().Name, testing::VersionedRow(7, 7).Name);
}

TEST_F(CursorMaintenanceRepair, IndexFileWithoutKeys) {
    // The index file of an empty table of the same structure: every definition, no key.
    testing::CreateItemsTable(*Database, "Blank");
    Database->CloseUnusedTables();
    const std::vector<uint8_t> Blank = testing::ReadDiskFile(Dir / "Blank.idx");
    const std::vector<uint8_t> Own = testing::ReadDiskFile(File(".idx"));
    // Makes sure that there is something to cut off: if the empty table's file were as long as
    // this one, the truncation would change nothing.
    ASSERT_GT(Own.size(), Blank.size());
    testing::WriteFileBytes(File(".idx"), false, 0, Blank);
    // Overwriting alone would leave the old pages behind the new end. Cut to the length of Blank,
    // the file is byte for byte that of an empty table, while the data file still has 50 rows.
    testing::TruncateFileBytes(File(".idx"), false, static_cast<int64_t>(Blank.size()));
    VerifyThenRepair("Indexes do not match record data and are invalid", "Invalid indexes fixed");
    EXPECT_EQ(Scan("ByTitleAmount").size(), 50u);
}

TEST_F(CursorMaintenanceRepair, WrongCountersInTheHeader) {
    std::vector<uint8_t> LastID(4);
    StoreLE32(LastID.data(), 3);
    // Sets the counter at offset 33 to 3 although IDs up to 50 are in use.
    testing::WriteFileBytes(File(".dat"), false, 33, LastID);
    // The first text is the beginning of the second, so it is the ending "error fixed" that tells
    // the repair's line from the verification's.
    VerifyThenRepair("Invalid next available record ID of 3", "Invalid next available record ID of 3, error fixed");
}

TEST_F(CursorMaintenanceRepair, ForcedRebuildOfSoundIndexes) {
    std::vector<std::string> Log;
    std::vector<std::string> Steps;
    TOMBRIXMaintenanceEvents Events;
    Events.OnLog = [&](const std::string& Text) { Log.push_back(Text); };
    Events.OnSteppedProgress = [&](const std::string& Text, uint8_t) { Steps.push_back(Text); };
    // True, as nothing was damaged, and the log stays at two lines. The step named "Rebuilding
    // indexes" is what shows that the trees were built anew all the same.
    EXPECT_TRUE(OMBRIXRepairTable(*Database, "Items", {.ForceIndexRebuild = true}, Events));
    EXPECT_EQ(Log.size(), 2u) << ::testing::PrintToString(Log);
    EXPECT_NE(std::find(Steps.begin(), Steps.end(), "Rebuilding indexes"), Steps.end());
    Database->CloseUnusedTables();
    testing::VerifyItemsFiles(Dir / "Items", [](const testing::ItemsRow& Row, int32_t ID) { return Row == Stored(ID); },
                              50, 50);
}

TEST_F(CursorMaintenanceRepair, DeletedRecordsRecovered) {
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
    std::vector<uint8_t> Record(Cursor->RecordSize());
    for (int32_t ID : {4, 9, 33}) {
        // The buffer still holds the row deleted in the pass before. It is reset so that the
        // search key consists of the new ID alone.
        Cursor->InitRecord(Record.data());
        Cursor->PutField(testing::ifID, Record.data(), &ID);
        ASSERT_TRUE(Cursor->Find(false, Record.data(), 0, false, 0, Record.data()));
        Cursor->DeleteRecord(Record.data());
    }
    Cursor->Free();
    Database->CloseUnusedTables();
    std::vector<std::string> Log;
    // Deleted rows are not damage: a table with 47 live rows and three free slots verifies as
    // sound.
    EXPECT_TRUE(Run(true, Log)) << ::testing::PrintToString(Log);
    Log.clear();
    TOMBRIXMaintenanceEvents Events;
    Events.OnLog = [&](const std::string& Text) { Log.push_back(Text); };
    OMBRIXRepairTable(*Database, "Items", {.RecoverDeletedRecords = true}, Events);
    Database->CloseUnusedTables();
    EXPECT_TRUE(testing::LogHolds(Log, "Record count adjusted to reflect undeleted records")) << ::testing::PrintToString(Log);
    // Rows are matched by ID against their record ID here. All 50 have to be live again, the 47
    // that were left and the three recovered.
    testing::VerifyItemsFiles(Dir / "Items", [](const testing::ItemsRow& Row, int32_t ID) { return Row.ID == ID; }, 50,
                              50);
    EXPECT_EQ(Scan().size(), 50u);
}

TEST_F(CursorMaintenanceRepair, CurrentTableIsNotUpgraded) {
    std::vector<std::string> Log;
    TOMBRIXMaintenanceEvents Events;
    Events.OnLog = [&](const std::string& Text) { Log.push_back(Text); };
    OMBRIXUpgradeTable(*Database, "Items", Events);
    // The single line is the refusal. Upgrading a current table logs it and returns without
    // raising.
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0], "Items is already at the highest table version of 4.00, upgrade aborted");
    // A newer table is left alone, an older one is not read by this engine.
    const std::vector<uint8_t> Data = testing::ReadDiskFile(File(".dat"));
    // The version check reads byte 8 of the data file: 7 counts as newer and is refused with a log
    // line, while 5 counts as older and raises OMBRIX_OLDVERSION.
    testing::WriteFileBytes(File(".dat"), false, 8, {7});
    Log.clear();
    OMBRIXUpgradeTable(*Database, "Items", Events);
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0], "Items is already at a higher table version then the current engine version, upgrade aborted");
    testing::WriteFileBytes(File(".dat"), false, 8, {5});
    EXPECT_EQ(testing::Raised([&] { OMBRIXUpgradeTable(*Database, "Items", Events); }).Code, OMBRIX_OLDVERSION);
    testing::WriteFileBytes(File(".dat"), false, 8, {Data[8]});
    // With byte 8 put back the file equals its first copy, so none of the refused upgrades wrote
    // anything else to it.
    EXPECT_EQ(testing::ReadDiskFile(File(".dat")), Data);
}

}  // namespace
}  // namespace ombrix
