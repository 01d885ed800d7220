// The table manager: its files (a missing index made again, no blob file without BLOB
// fields), the data stamp that stands for the whole table, change detection between
// sessions, the record, table and semaphore locks, and passwords.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/table/ombrix_database_manager.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/table/ombrix_table_manager.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/support/ombrix_bytes.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

using testing::CreateTestTable;
using testing::InsertRecord;
using testing::Raised;
using testing::ReadDiskFile;
using testing::ReadRecords;
using testing::ScratchDirectory;
using testing::TableTestRecord;

// Two sessions of one process, each with its own database object over the same scratch directory,
// so a test can play two users of the same files. Whatever one session writes or locks, the other
// has to find out through the files and the locks.
class CoreTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        // With no retries a refused lock comes back as an error without repeated attempts, which
        // matters because many tests here provoke refusals on purpose.
        for (TOMBRIXSessionManager* Each : {&Session, &OtherSession}) Each->SetLockRetries(0);
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        OtherDatabase = OtherSession.OpenDatabase("", Dir.Path().string(), false);
    }
    // Opens shared unless told otherwise, since most tests need the same table open in both
    // sessions at once.
    TOMBRIXTableManager* Open(TOMBRIXDatabaseManager* In, const std::string& Name, bool Exclusive = false) {
        return In->OpenTable(Name, "", Exclusive, false, false, false, false, true);
    }
    std::string PathOf(const std::string& File) const { return Dir / File; }
    // Reads the stamp straight from the file, past anything a table manager holds in memory. It is
    // the first four bytes, low byte first: 05 01 00 00 gives 261. A file shorter than four bytes
    // counts as stamp 0.
    static uint32_t DiskStamp(const std::string& Path) {
        const std::vector<uint8_t> Bytes = ReadDiskFile(Path);
        return Bytes.size() >= 4 ? LoadLE32(Bytes.data()) : 0;
    }

    // Declared before the sessions and therefore destroyed after them, so the directory object
    // outlives everything that has files open in it.
    ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"First"};
    TOMBRIXSessionManager OtherSession{"Second"};
    // Both come from OpenDatabase of their session, and the fixture never deletes them itself.
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXDatabaseManager* OtherDatabase = nullptr;
};

// --- Files -----------------------------------------------------------------------------------

class CoreTableMissingIndex : public CoreTableTest,
                              public ::testing::WithParamInterface<std::function<void(const std::string&)>> {};

// The parameter is a function that spoils the closed index file at the given path. The next open
// must succeed all the same, with a new empty index file and the records untouched.
TEST_P(CoreTableMissingIndex, AnUnusableIndexFileIsMadeAgainEmpty) {
    CreateTestTable(*Database, "People", false, 0, false, "", true);
    TOMBRIXTableManager* People = Open(Database, "People");
    ASSERT_EQ(People->IndexCount(), 1);
    InsertRecord(*People, {1, "Ann", ""});
    InsertRecord(*People, {2, "Bob", ""});
    Database->CloseTable(People, false, false, false, false);

    // The table is closed at this point, so the file is changed while this test has no manager
    // open on it.
    GetParam()(PathOf("People.idx"));
    People = Open(Database, "People");
    // The open that had to make the file again says so through MissingIndex. The count drops from
    // 1 to 0 because the old index is not rebuilt from the two records.
    EXPECT_TRUE(People->MissingIndex());
    EXPECT_EQ(People->IndexCount(), 0);
    EXPECT_TRUE(People->AutoPrimaryIndex());
    EXPECT_EQ(People->GetIndexDefinition(0).KeySize(), 5);
    // Slot 31 has its definition although IndexCount is 0, so the built-in definitions do not
    // depend on the number of indexes.
    EXPECT_EQ(People->GetIndexDefinition(31).IndexName(), "Sys Text");
    EXPECT_EQ(People->GetIndexDefinition(31).KeySize(), 68);
    // Root page 0 means the index has no pages yet, as expected of one that was just made and
    // never given a key.
    EXPECT_EQ(People->GetRootPageNumber(0), 0u);
    // Both records come back in the order of insertion, so reading them does not depend on the
    // lost index.
    EXPECT_EQ(ReadRecords(*People), (std::vector<TableTestRecord>{{1, "Ann", ""}, {2, "Bob", ""}}));
    Database->CloseTable(People, false, false, false, false);
    // The new file is a sound index file of its own.
    EXPECT_EQ(std::filesystem::file_size(PathOf("People.idx")), OMBRIX_INDEX_AREA_SIZE);
    // MissingIndex describes one open only. The second open finds the file made by the first and
    // must not report it again.
    People = Open(Database, "People");
    EXPECT_FALSE(People->MissingIndex());
    Database->CloseTable(People, false, false, false, false);
}

// One case has no file at all, the other a file cut to 100 bytes, which exists but is too short to
// use. The name function knows just these two: a third value would also be called CutShort, and
// duplicate test names are refused by GoogleTest.
INSTANTIATE_TEST_SUITE_P(
    CoreTable, CoreTableMissingIndex,
    ::testing::Values([](const std::string& Path) { std::filesystem::remove(Path); },
                      [](const std::string& Path) { std::filesystem::resize_file(Path, 100); }),
    [](const auto& Info) { return Info.index == 0 ? std::string("Deleted") : std::string("CutShort"); });

TEST_F(CoreTableTest, ATableWithoutBlobFieldsHasNoBlobFile) {
    CreateTestTable(*Database, "Lean");
    TOMBRIXTableManager* Lean = Open(Database, "Lean");
    EXPECT_FALSE(Lean->HasBlobFile());
    InsertRecord(*Lean, {1, "One", ""});
    // Every flag is on, so a full flush has to cope with there being no blob file.
    Lean->FlushBuffers(true, true, true, true, true);
    EXPECT_EQ(Lean->BlobFileSize(), 0);
    EXPECT_EQ(Lean->PhysicalBlocksUsed(), 0u);
    // The flags start as false, so a true afterwards can only have been set by RepairHeaders. A
    // table that needs no blob file counts as having a valid one.
    bool DataValid = false, IndexValid = false, BlobValid = false;
    Lean->RepairHeaders(nullptr, true, DataValid, IndexValid, BlobValid);
    EXPECT_TRUE(DataValid);
    EXPECT_TRUE(IndexValid);
    EXPECT_TRUE(BlobValid);
    // Checked after the flush and the repair, so neither of them may create the file as a side
    // effect.
    EXPECT_FALSE(std::filesystem::exists(PathOf("Lean.blb")));
    Database->CloseTable(Lean, false, false, false, false);
    Database->DeleteTable("Lean");
    EXPECT_FALSE(std::filesystem::exists(PathOf("Lean.dat")));
    EXPECT_FALSE(std::filesystem::exists(PathOf("Lean.idx")));

    // The counterpart with BLOB fields shows that the file name looked for above is the right one.
    CreateTestTable(*Database, "Rich", true);
    EXPECT_TRUE(std::filesystem::exists(PathOf("Rich.blb")));
}

// The data stamp speaks for the whole table, so it must move even when only the index file was
// written. Otherwise other sessions, which watch that stamp, would miss the change.
TEST_F(CoreTableTest, AnIndexOnlyWriteStillMovesTheDataStamp) {
    CreateTestTable(*Database, "Keys");
    TOMBRIXTableManager* Keys = Open(Database, "Keys");
    const uint32_t DataBefore = DiskStamp(PathOf("Keys.dat"));
    const uint32_t IndexBefore = DiskStamp(PathOf("Keys.idx"));
    // Key change and flush both happen under the write lock, so the new stamps are on disk before
    // another session can get its read lock.
    Keys->WriteLockTable();
    uint8_t Key[5] = {1, 0, 0, 0, 42};
    // The key goes directly into the index file and no record is inserted, which leaves the index
    // as the only thing that changed.
    ASSERT_TRUE(Keys->IndexFile().InsertKey(nullptr, 0, Key, 1));
    Keys->FlushBuffers(false);
    Keys->WriteUnlockTable();
    EXPECT_GT(DiskStamp(PathOf("Keys.idx")), IndexBefore);
    const uint32_t DataAfter = DiskStamp(PathOf("Keys.dat"));
    EXPECT_GT(DataAfter, DataBefore);
    // The writer's own copy of the stamp has to equal the one on disk, or it would take its own
    // write for someone else's.
    EXPECT_EQ(Keys->LastDataUpdateStamp(), DataAfter);
    // The other session finds the change through the data stamp alone.
    TOMBRIXTableManager* Watcher = Open(OtherDatabase, "Keys");
    // Taken after the first key change, so only the deletion that follows can raise the stamp
    // further.
    const uint32_t Seen = Watcher->LastIndexUpdateStamp();
    Keys->WriteLockTable();
    ASSERT_TRUE(Keys->IndexFile().DeleteKey(nullptr, 0, Key));
    Keys->FlushBuffers(false);
    Keys->WriteUnlockTable();
    // Only this lock and its unlock lie between the two readings of the watcher's index stamp, so
    // taking the lock is what brings the watcher up to date.
    EXPECT_TRUE(Watcher->ReadLockTable());
    Watcher->ReadUnlockTable();
    EXPECT_GT(Watcher->LastIndexUpdateStamp(), Seen);
    OtherDatabase->CloseTable(Watcher, false, false, false, false);
    Database->CloseTable(Keys, false, false, false, false);
}

TEST_F(CoreTableTest, AnotherSessionSeesNewRecordsThroughChangeDetection) {
    CreateTestTable(*Database, "Shared", true);
    TOMBRIXTableManager* Writer = Open(Database, "Shared");
    TOMBRIXTableManager* Reader = Open(OtherDatabase, "Shared");
    InsertRecord(*Writer, {1, "First", "note one"});
    // The reader was opened while the table was still empty, so it can only return this record by
    // noticing the change. The note shows that blob contents arrive as well.
    EXPECT_EQ(ReadRecords(*Reader), (std::vector<TableTestRecord>{{1, "First", "note one"}}));
    InsertRecord(*Writer, {2, "Second", "note two"});
    EXPECT_EQ(ReadRecords(*Reader).size(), 2u);
    // The read just before already caught up with the writer, so there is nothing left to detect.
    EXPECT_FALSE(Reader->PerformChangeDetection());
    OtherDatabase->CloseTable(Reader, false, false, false, false);
    Database->CloseTable(Writer, false, false, false, false);
}

TEST_F(CoreTableTest, CreateStoresTheLastAutomaticValue) {
    // Pairs of the value given and the value stored: -1 becomes 0, while 0 and 41 are kept as they
    // are.
    const std::pair<int32_t, int32_t> Cases[] = {{-1, 0}, {0, 0}, {41, 41}};
    int Table = 0;
    for (const auto& [Given, Stored] : Cases) {
        const std::string Name = "Auto" + std::to_string(Table++);
        TOMBRIXTableManager* Created = Database->CreateTable(Name, 0, 1, 0, false, "", "", 4096, 256, Given,
                                                             testing::TestFields(false), 0, {}, false, false, false);
        EXPECT_EQ(Created->LastAutoIncID(), Stored) << Given;
        // CreateTable hands the table back open, exclusive and in use once. It has to be closed
        // before it can be opened again as shared.
        EXPECT_TRUE(Created->Exclusive());
        EXPECT_EQ(Created->UseCount(), 1);
        Database->CloseTable(Created, false, false, false, false);
        TOMBRIXTableManager* Reopened = Open(Database, Name);
        // Read through a fresh open, so the value must have reached the file and not just the
        // manager that created it.
        EXPECT_EQ(Reopened->LastAutoIncID(), Stored) << Given;
        Database->CloseTable(Reopened, false, false, false, false);
    }
}

TEST_F(CoreTableTest, RenamingWithBackupExtensionsReplacesOldBackups) {
    CreateTestTable(*Database, "Current");
    // The temporary stream is closed at the end of the statement, so the 13-byte file is complete
    // before the rename meets it.
    std::ofstream(PathOf("Saved.dbk")) << "an old backup";
    Database->RenameTable("Current", nullptr, "Saved", true);
    EXPECT_FALSE(std::filesystem::exists(PathOf("Current.dat")));
    // More than 512 bytes cannot be the 13 bytes of the old backup, so the table's data file has
    // taken its place.
    EXPECT_GT(std::filesystem::file_size(PathOf("Saved.dbk")), 512u);
    EXPECT_TRUE(std::filesystem::exists(PathOf("Saved.ibk")));
    EXPECT_FALSE(std::filesystem::exists(PathOf("Saved.bbk")));  // no blob file to move
    // A plain rename moves the table into another database.
    ScratchDirectory Elsewhere;
    TOMBRIXDatabaseManager* Target = Session.OpenDatabase("", Elsewhere.Path().string(), false);
    CreateTestTable(*Database, "Mover", true);
    Database->RenameTable("Mover", Target, "Moved", false);
    EXPECT_TRUE(Target->TableExists("Moved", false, false));
    EXPECT_TRUE(std::filesystem::exists(Elsewhere.Path() / "Moved.blb"));
    EXPECT_FALSE(Database->TableExists("Mover", false, false));
}

// --- Locks -----------------------------------------------------------------------------------

class CoreTableLocks : public CoreTableTest {
protected:
    // The base set-up has to run first, because it opens the two databases used here. The same
    // table is then open once per session, so the two managers compete for its locks.
    void SetUp() override {
        CoreTableTest::SetUp();
        CreateTestTable(*Database, "Locks");
        Mine = Open(Database, "Locks");
        Theirs = Open(OtherDatabase, "Locks");
    }
    void TearDown() override {
        OtherDatabase->CloseTable(Theirs, false, false, false, false);
        Database->CloseTable(Mine, false, false, false, false);
    }
    // Gives the error code of a lock attempt, or OMBRIX_NONE when it succeeded. The read unlock
    // pairs with a successful LockRecord and is skipped when that raises. The record lock itself
    // stays, so after OMBRIX_NONE the caller has to unlock the record before anyone else can have
    // it.
    static uint16_t LockCode(TOMBRIXTableManager* Table, uint32_t Record) {
        return Raised([&] {
                   Table->LockRecord(Record);
                   Table->ReadUnlockTable();
               })
            .Code;
    }

    TOMBRIXTableManager* Mine = nullptr;
    TOMBRIXTableManager* Theirs = nullptr;
};

TEST_F(CoreTableLocks, RecordLocksAreRefusedTwiceAndToOthers) {
    // Record numbers start at 1, so 0 is refused even though nobody holds it.
    EXPECT_EQ(LockCode(Mine, 0), OMBRIX_RECLOCKFAILED);
    EXPECT_EQ(LockCode(Mine, 5), OMBRIX_NONE);
    EXPECT_TRUE(Mine->RecordIsLocked(5));
    // Record locks do not nest: a second lock by the holder is refused just like one by another
    // session.
    EXPECT_EQ(LockCode(Mine, 5), OMBRIX_RECLOCKFAILED);
    EXPECT_EQ(LockCode(Theirs, 5), OMBRIX_RECLOCKFAILED);
    // RecordIsLocked answers for its own session only. Record 5 is locked here, but not by this
    // one.
    EXPECT_FALSE(Theirs->RecordIsLocked(5));
    EXPECT_EQ(LockCode(Theirs, 6), OMBRIX_NONE);
    EXPECT_EQ(LockCode(Mine, 100000), OMBRIX_NONE);  // beyond the first bitmap size
    // Record 6 is held by the other session, and giving up a lock one does not hold is an error.
    EXPECT_EQ(Raised([&] { Mine->UnlockRecord(6); }).Code, OMBRIX_UNLOCKFAILED);
    Mine->UnlockRecord(5);
    EXPECT_FALSE(Mine->RecordIsLocked(5));
    EXPECT_EQ(LockCode(Theirs, 5), OMBRIX_NONE);
    Mine->UnlockAll(false);
    EXPECT_FALSE(Mine->RecordIsLocked(100000));
    EXPECT_EQ(LockCode(Theirs, 100000), OMBRIX_NONE);
}

TEST_F(CoreTableLocks, RecordsUnlockedInATransactionStayLockedUntilItEnds) {
    for (const bool Commit : {true, false}) {
        Database->StartTransaction(false, {});
        EXPECT_EQ(LockCode(Mine, 5), OMBRIX_NONE);
        // Inside a transaction an unlock only passes the lock from the user to the transaction.
        // RecordIsLocked turns false, CheckForTransactionRecordLock turns true, and other sessions
        // are still refused.
        Mine->UnlockRecord(5);
        EXPECT_FALSE(Mine->RecordIsLocked(5));
        EXPECT_TRUE(Mine->CheckForTransactionRecordLock(5));
        EXPECT_EQ(LockCode(Theirs, 5), OMBRIX_RECLOCKFAILED) << Commit;
        // Locked again by the user, it is the user's lock once more.
        EXPECT_EQ(LockCode(Mine, 5), OMBRIX_NONE);
        Mine->UnlockRecord(5);
        if (Commit) {
            Database->CommitTransaction(false, true);
        } else {
            Database->RollbackTransaction();
        }
        EXPECT_FALSE(Mine->CheckForTransactionRecordLock(5));
        EXPECT_EQ(LockCode(Theirs, 5), OMBRIX_NONE) << Commit;
        // Given back so that the second round, which ends with a rollback, finds record 5 free
        // again.
        Theirs->UnlockRecord(5);
    }
}

// The locks of records appended in a transaction are held in the bitmaps, with one byte
// against table locks; those that outlive the transaction's end become real ones.
TEST_F(CoreTableLocks, AppendedRecordLocksKeepOthersOutAndOutliveTheEndAsRealLocks) {
    for (const bool Commit : {true, false}) {
        Database->StartTransaction(false, {});
        // Announces record 1 as appended before it is locked. No record is really added; the test
        // exercises the locks alone.
        Mine->LockingAppendedRecord(1);
        EXPECT_EQ(LockCode(Mine, 1), OMBRIX_NONE);
        // From here the two records differ: 1 belongs to the transaction only, while 2 stays
        // locked by the user beyond the end of the transaction.
        Mine->UnlockRecord(1);
        EXPECT_TRUE(Mine->CheckForTransactionRecordLock(1));
        Mine->LockingAppendedRecord(2);
        EXPECT_EQ(LockCode(Mine, 2), OMBRIX_NONE);
        EXPECT_TRUE(Mine->RecordIsLocked(2));
        EXPECT_EQ(LockCode(Mine, 2), OMBRIX_RECLOCKFAILED) << Commit;
        // The other session has to be kept from locking the whole table even though the appended
        // records are only marked in bitmaps.
        EXPECT_EQ(Raised([&] { Theirs->LockTable(); }).Code, OMBRIX_LOCKED) << Commit;
        if (Commit) {
            Database->CommitTransaction(false, true);
        } else {
            Database->RollbackTransaction();
        }
        // The transaction's lock went with it; the user's lock of record 2 is a real one now.
        EXPECT_FALSE(Mine->CheckForTransactionRecordLock(1));
        EXPECT_EQ(LockCode(Theirs, 1), OMBRIX_NONE) << Commit;
        Theirs->UnlockRecord(1);
        EXPECT_EQ(LockCode(Theirs, 2), OMBRIX_RECLOCKFAILED) << Commit;
        EXPECT_EQ(Raised([&] { Theirs->LockTable(); }).Code, OMBRIX_LOCKED) << Commit;
        Mine->UnlockRecord(2);
        EXPECT_EQ(LockCode(Theirs, 2), OMBRIX_NONE) << Commit;
        Theirs->UnlockRecord(2);
        // Succeeds only if every lock of both records is gone, including the byte that stood
        // against table locks during the transaction.
        EXPECT_EQ(Raised([&] { Theirs->LockTable(); }).Code, OMBRIX_NONE) << Commit;
        Theirs->UnlockTable();
    }
}

TEST_F(CoreTableLocks, AppendedRecordLocksAcrossACommitThatKeepsTheTransaction) {
    Database->StartTransaction(false, {});
    Mine->LockingAppendedRecord(1);
    EXPECT_EQ(LockCode(Mine, 1), OMBRIX_NONE);
    Mine->UnlockRecord(1);
    Mine->LockingAppendedRecord(2);
    EXPECT_EQ(LockCode(Mine, 2), OMBRIX_NONE);
    // The second argument decides whether the transaction ends. With false the changes are
    // committed and the transaction stays open.
    Database->CommitTransaction(false, false);
    // The transaction goes on; its record locks went with the commit, the user's stays.
    EXPECT_TRUE(Database->InTransaction());
    EXPECT_FALSE(Mine->CheckForTransactionRecordLock(1));
    EXPECT_EQ(LockCode(Theirs, 1), OMBRIX_NONE);
    Theirs->UnlockRecord(1);
    EXPECT_EQ(LockCode(Theirs, 2), OMBRIX_RECLOCKFAILED);
    // The transaction is still running, so this unlock hands record 2 to it. That is why record 2
    // is tried again after the final commit.
    Mine->UnlockRecord(2);
    // Appended later in the same transaction: light again, and gone with the final commit.
    Mine->LockingAppendedRecord(3);
    EXPECT_EQ(LockCode(Mine, 3), OMBRIX_NONE);
    Mine->UnlockRecord(3);
    EXPECT_EQ(Raised([&] { Theirs->LockTable(); }).Code, OMBRIX_LOCKED);
    Database->CommitTransaction(false, true);
    for (const uint32_t Record : {1u, 2u, 3u}) {
        EXPECT_EQ(LockCode(Theirs, Record), OMBRIX_NONE) << Record;
        Theirs->UnlockRecord(Record);
    }
}

// Giving up all locks lets go of runs of consecutive records at once, and of every one.
TEST_F(CoreTableLocks, UnlockAllGivesUpRunsAndSingleRecords) {
    // Locked by this session are 10 to 20, 22, 24 and 25; the other session holds 21, and 23 is
    // free. The runs therefore end both at a foreign lock and at a gap.
    for (const bool InTransaction : {false, true}) {
        if (InTransaction) Database->StartTransaction(false, {});
        for (uint32_t Record = 10; Record <= 20; ++Record) EXPECT_EQ(LockCode(Mine, Record), OMBRIX_NONE) << Record;
        EXPECT_EQ(LockCode(Mine, 22), OMBRIX_NONE);
        EXPECT_EQ(LockCode(Theirs, 21), OMBRIX_NONE);
        EXPECT_EQ(LockCode(Mine, 24), OMBRIX_NONE);
        EXPECT_EQ(LockCode(Mine, 25), OMBRIX_NONE);
        if (InTransaction) {
            // These five pass to the transaction and go with the commit, which leaves the broken
            // pattern 13 to 19, 22 and 25 for UnlockAll.
            for (const uint32_t Record : {10u, 11u, 12u, 20u, 24u}) Mine->UnlockRecord(Record);
            Database->CommitTransaction(false, true);
        }
        Mine->UnlockAll(false);
        // Starts one below and ends one above the locked range, so a run released with a wrong end
        // would also show at its edges.
        for (uint32_t Record = 9; Record <= 26; ++Record) {
            // The other session holds 21 itself, so the test is that this session is still
            // refused: giving up the runs on either side must not have freed a lock of someone
            // else.
            if (Record == 21) {
                EXPECT_EQ(LockCode(Mine, Record), OMBRIX_RECLOCKFAILED) << InTransaction;
                continue;
            }
            EXPECT_EQ(LockCode(Theirs, Record), OMBRIX_NONE) << Record << InTransaction;
            Theirs->UnlockRecord(Record);
        }
        Theirs->UnlockRecord(21);
    }
}

TEST_F(CoreTableLocks, TheTableLockCoversEveryRecord) {
    EXPECT_EQ(Raised([&] { Mine->UnlockTable(); }).Code, OMBRIX_UNLOCKFAILED);
    EXPECT_EQ(LockCode(Mine, 3), OMBRIX_NONE);
    // A session's own record lock also stands in the way of its table lock, so it has to be given
    // up first.
    EXPECT_EQ(Raised([&] { Mine->LockTable(); }).Code, OMBRIX_LOCKED);
    Mine->UnlockRecord(3);
    Mine->LockTable();
    EXPECT_TRUE(Mine->TableIsLocked());
    EXPECT_EQ(Raised([&] { Mine->LockTable(); }).Code, OMBRIX_LOCKED);
    EXPECT_EQ(LockCode(Theirs, 3), OMBRIX_RECLOCKFAILED);
    EXPECT_EQ(Raised([&] { Theirs->LockTable(); }).Code, OMBRIX_LOCKED);
    // Under its own table lock a record lock is no lock at all.
    EXPECT_EQ(LockCode(Mine, 3), OMBRIX_NONE);
    EXPECT_FALSE(Mine->RecordIsLocked(3));
    Database->StartTransaction(false, {});
    // The table lock follows the same rule as record locks: unlocked in a transaction, it stays
    // with the transaction and keeps others out until the commit.
    Mine->UnlockTable();
    EXPECT_FALSE(Mine->TableIsLocked());
    EXPECT_TRUE(Mine->TransactionTableLock());
    EXPECT_EQ(Raised([&] { Theirs->LockTable(); }).Code, OMBRIX_LOCKED);
    Database->CommitTransaction(false, true);
    EXPECT_FALSE(Mine->TransactionTableLock());
    Theirs->LockTable();
    Theirs->UnlockTable();
}

// Semaphore calls answer with true or false where the record and table locks raise an error.
// Numbers outside 1 to 1024 are simply not taken.
TEST_F(CoreTableLocks, SemaphoresAreNumberedFromOneTo1024) {
    const std::pair<int64_t, bool> Cases[] = {{0, false}, {-1, false}, {1025, false}, {1, true}, {1024, true}};
    for (const auto& [Number, Taken] : Cases) {
        EXPECT_EQ(Mine->LockSemaphore(Number), Taken) << Number;
        EXPECT_EQ(Mine->SemaphoreIsLocked(Number), Taken) << Number;
    }
    // After the loop the first session holds 1 and 1024, so the second is refused 1 but gets 2.
    EXPECT_FALSE(Theirs->LockSemaphore(1));
    EXPECT_TRUE(Theirs->LockSemaphore(2));
    EXPECT_FALSE(Mine->UnlockSemaphore(1025));
    EXPECT_TRUE(Mine->UnlockSemaphore(1));
    EXPECT_TRUE(Theirs->LockSemaphore(1));
    Mine->UnlockAllSemaphores();
    EXPECT_FALSE(Mine->SemaphoreIsLocked(1024));
    // Taken by the other session to prove that the lock is really gone and not just forgotten by
    // its former holder.
    EXPECT_TRUE(Theirs->LockSemaphore(1024));
}

// --- Passwords -------------------------------------------------------------------------------

TEST_F(CoreTableTest, AnEncryptedTableAsksTheSessionForItsPassword) {
    CreateTestTable(*Database, "Vault", true, 3, true, "key-1");
    {
        // The table is closed at the end of this block, before its files are read from disk below.
        TOMBRIXTableManager* Vault = Open(Database, "Vault");
        InsertRecord(*Vault, {1, "Gold", "a long note about gold"});
        EXPECT_EQ(Vault->GetPassword(), "key-1");
        Database->CloseTable(Vault, false, false, false, false);
    }
    // The secret never lies in the files as it was written.
    for (const char* File : {"Vault.dat", "Vault.idx", "Vault.blb"}) {
        const std::vector<uint8_t> Bytes = ReadDiskFile(PathOf(File));
        const std::string Text(Bytes.begin(), Bytes.end());
        // Two spellings are looked for because the name field holds Gold and the blob note holds
        // gold.
        EXPECT_EQ(Text.find("Gold"), std::string::npos) << File;
        EXPECT_EQ(Text.find("gold"), std::string::npos) << File;
    }
    // The second session has neither the password nor a handler to ask for it yet, so the open
    // must fail.
    EXPECT_EQ(Raised([&] { Open(OtherDatabase, "Vault"); }).Code, OMBRIX_NOTSUFFTABLERIGHTS);
    int Asked = 0;
    // Gives a wrong password first and the right one the second time. Returning true asks for
    // another try, so a wrong answer leads to a new question instead of an error.
    OtherSession.OnPassword = [&] {
        ++Asked;
        OtherSession.AddPassword(Asked == 1 ? "key-0" : "key-1");
        return true;
    };
    TOMBRIXTableManager* Vault = Open(OtherDatabase, "Vault");
    // Exactly two: asked again after key-0, and not asked any more once key-1 fits.
    EXPECT_EQ(Asked, 2);
    EXPECT_EQ(ReadRecords(*Vault), (std::vector<TableTestRecord>{{1, "Gold", "a long note about gold"}}));
    OtherDatabase->CloseTable(Vault, false, false, false, false);
}

}  // namespace
}  // namespace ombrix
