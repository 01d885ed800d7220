// The database manager: table managers shared by name, exclusive opens, refused names,
// transactions (restricted and unrestricted, commit and rollback, on disk and in memory),
// and backup and restore.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/table/ombrix_database_manager.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/table/ombrix_table_manager.h"
#include "engine/session/ombrix_session_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

using testing::CreateTestTable;
using testing::InsertRecord;
using testing::Raised;
using testing::ReadRecords;
using testing::ScratchDirectory;
using testing::ShortLockWaits;
using testing::TableFilesOf;
using testing::TableTestRecord;

using FileSet = std::map<std::string, std::vector<uint8_t>>;

class CoreDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        // With no retries a refused lock is reported at once, which keeps the tests that expect a
        // refusal short.
        Session.SetLockRetries(0);
    }

    // A disk database in the scratch directory, or an in-memory one under a name prefix of
    // its own (memory files are shared by the whole process).
    TOMBRIXDatabaseManager& OpenDatabase(bool InMemory = false) {
        if (!InMemory) return *Session.OpenDatabase("", Dir.Path().string(), false);
        // Each call takes the next number, giving memtest0, memtest1 and so on, so tests in one
        // process do not see each other's tables.
        static std::atomic<uint32_t> Counter{0};
        return *Session.OpenDatabase("Memory", "memtest" + std::to_string(Counter++), false);
    }

    // The same arguments give the same records, so tests work out what they expect instead of
    // storing it. Ranges also join up: Records(1, 2) followed by Records(3, 4) equals Records(1,
    // 6).
    static std::vector<TableTestRecord> Records(int32_t First, int32_t Count, bool WithNotes = false) {
        std::vector<TableTestRecord> Result;
        for (int32_t I = First; I < First + Count; ++I) {
            TableTestRecord Record{I, "Name " + std::to_string(I), ""};
            // Length and letter of the note depend on the number, so a mixed-up note is noticed:
            // record 1 gets 340 times b and record 8 gets 620 times i.
            if (WithNotes)
                Record.Note = std::string(static_cast<size_t>(300 + I * 40), static_cast<char>('a' + I % 26));
            Result.push_back(Record);
        }
        return Result;
    }

    static void Insert(TOMBRIXTableManager& Table, const std::vector<TableTestRecord>& Values) {
        for (const TableTestRecord& Value : Values) InsertRecord(Table, Value);
    }

    // The first list is taken by value, so the caller's own list stays unchanged.
    static std::vector<TableTestRecord> Concat(std::vector<TableTestRecord> A, const std::vector<TableTestRecord>& B) {
        A.insert(A.end(), B.begin(), B.end());
        return A;
    }

    // Drops what a memory database left in the process-wide memory file list.
    static void DropTables(TOMBRIXDatabaseManager& Database) {
        // The names are collected before anything is deleted. The tables have to be closed by
        // then, because deleting one that is in use raises OMBRIX_OSEACCES.
        std::vector<std::string> Names;
        Database.ListTableNames(Names, false);
        for (const std::string& Name : Names) Database.DeleteTable(Name);
    }

    ShortLockWaits Waits;
    ScratchDirectory Dir;
    // Declared last and therefore destroyed first, so the session is gone before the directory
    // object below it is.
    TOMBRIXSessionManager Session{"Test"};
};

// --- Opening and closing ---------------------------------------------------------------------

TEST_F(CoreDatabaseTest, ATableOpenedTwiceSharesOneTableManager) {
    TOMBRIXDatabaseManager& Database = OpenDatabase();
    CreateTestTable(Database, "Orders");
    // Creating a table leaves no table manager behind in the list.
    EXPECT_EQ(Database.TableManagerCount(), 0);
    TOMBRIXTableManager* First = Database.OpenTable("Orders", "", false, false, false, false, false, true);
    // Upper and lower case and the file extension make no difference, so this finds the manager
    // that is already open.
    TOMBRIXTableManager* Second = Database.OpenTable("orders.DAT", "", false, false, false, false, false, true);
    EXPECT_EQ(First, Second);
    EXPECT_EQ(First->UseCount(), 2);
    EXPECT_EQ(Database.TableManagerCount(), 1);
    // The first close only lowers the use count from 2 to 1 and the files stay open. The second
    // takes the manager out of the list, and the pointer must not be used after that.
    Database.CloseTable(First, false, false, false, false);
    EXPECT_EQ(Database.FindTableManager("Orders"), First);
    EXPECT_EQ(First->UseCount(), 1);
    EXPECT_TRUE(First->IsOpen());
    Database.CloseTable(First, false, false, false, false);
    EXPECT_EQ(Database.TableManagerCount(), 0);

    // A table manager that is not in the list is refused.
    ScratchDirectory OtherDir;
    TOMBRIXDatabaseManager& Other = *Session.OpenDatabase("", OtherDir.Path().string(), false);
    CreateTestTable(Other, "Orders");
    TOMBRIXTableManager* Foreign = Other.OpenTable("Orders", "", false, false, false, false, false, true);
    EXPECT_EQ(Raised([&] { Database.CloseTable(Foreign, false, false, false, false); }).Code, OMBRIX_OSENOENT);
    // The refused call left the table open in its own database, so it still has to be closed
    // there.
    Other.CloseTable(Foreign, false, false, false, false);
}

TEST_F(CoreDatabaseTest, ExclusiveUseShutsOutEveryOtherOpen) {
    TOMBRIXDatabaseManager& Database = OpenDatabase();
    CreateTestTable(Database, "Stock");
    CreateTestTable(Database, "Spare");
    auto Open = [&](bool Exclusive) {
        return Database.OpenTable("Stock", "", Exclusive, false, false, false, false, true);
    };
    TOMBRIXTableManager* Shared = Open(false);
    EXPECT_FALSE(Shared->Exclusive());
    // A shared open has a lock object, while an exclusive one answers null here. Code that uses
    // the locks has to allow for both.
    EXPECT_NE(Shared->TableManagerLocks(), nullptr);
    // A single shared user is enough to have each of these calls refused with the same error.
    const std::vector<std::pair<std::string, std::function<void()>>> WhileInUse = {
        {"exclusive open", [&] { Open(true); }},
        {"create", [&] { CreateTestTable(Database, "Stock"); }},
        {"delete", [&] { Database.DeleteTable("Stock"); }},
        {"rename", [&] { Database.RenameTable("Stock", nullptr, "Moved", false); }},
    };
    for (const auto& [What, Call] : WhileInUse) EXPECT_EQ(Raised(Call).Code, OMBRIX_OSEACCES) << What;
    Database.CloseTable(Shared, false, false, false, false);

    TOMBRIXTableManager* Exclusive = Open(true);
    EXPECT_TRUE(Exclusive->Exclusive());
    EXPECT_EQ(Exclusive->TableManagerLocks(), nullptr);
    EXPECT_EQ(Raised([&] { Open(false); }).Code, OMBRIX_OSEACCES);
    EXPECT_EQ(Raised([&] { Open(true); }).Code, OMBRIX_OSEACCES);
    // The refused opens must not raise the use count, or the single close below would not let the
    // table go.
    EXPECT_EQ(Exclusive->UseCount(), 1);
    // Another session of the process is kept out by the file itself.
    TOMBRIXSessionManager OtherSession;
    TOMBRIXDatabaseManager& Again = *OtherSession.OpenDatabase("", Dir.Path().string(), false);
    EXPECT_EQ(Raised([&] { Again.OpenTable("Stock", "", false, false, false, false, false, true); }).Code,
              OMBRIX_OSEACCES);
    // An open that fails halfway must not leave its table manager in the list.
    EXPECT_EQ(Again.TableManagerCount(), 0);
    Database.CloseTable(Exclusive, false, false, false, false);
    // Closing the exclusive use releases the file straight away, so the other session gets in
    // without either session being closed.
    TOMBRIXTableManager* Now = Again.OpenTable("Stock", "", false, false, false, false, false, true);
    EXPECT_TRUE(Now->IsOpen());
    Again.CloseTable(Now, false, false, false, false);
}

struct BadInputCase {
    // Printed when a check fails, to tell which case of the loop it was.
    const char* What;
    std::function<void(TOMBRIXDatabaseManager&)> Call;
    uint16_t Code;
};

TEST_F(CoreDatabaseTest, BadInputRaisesItsErrorAndChangesNothingOnDisk) {
    TOMBRIXDatabaseManager& Database = OpenDatabase();
    CreateTestTable(Database, "Known");
    CreateTestTable(Database, "Secret", false, 0, true, "right");
    {
        TOMBRIXTableManager* Known = Database.OpenTable("Known", "", false, false, false, false, false, true);
        Insert(*Known, Records(1, 3));
        Database.CloseTable(Known, false, false, false, false);
    }
    // The session gives up the password that Secret was made with and gets another, so opening
    // that table is refused from here on.
    Session.DeletePassword("right");
    Session.AddPassword("wrong");
    // One character more than the longest name allowed, which is 60.
    const std::string Long(61, 'L');
    // It returns a function instead of creating the table, so that the call happens inside the
    // loop between the two snapshots. Name and page size are captured by value because the
    // arguments no longer exist then.
    auto Create = [](const std::string& Name, uint32_t PageSize = 4096) {
        return [Name, PageSize](TOMBRIXDatabaseManager& Db) {
            Db.CreateTable(Name, 0, 1, 0, false, "", "", PageSize, 256, 0, testing::TestFields(false), 0, {}, false,
                           false, false);
        };
    };
    auto Open = [](const std::string& Name) {
        return [Name](TOMBRIXDatabaseManager& Db) { Db.OpenTable(Name, "", false, false, false, false, false, true); };
    };
    const BadInputCase Cases[] = {
        {"create a name of 61 characters", Create(Long), OMBRIX_OSEACCES},
        {"create a name with a directory", Create("sub/Table"), OMBRIX_OSEACCES},
        {"create a name leaving the directory", Create("..\\Evil"), OMBRIX_OSEACCES},
        {"create an empty name", Create("  "), OMBRIX_OSEACCES},
        {"create a table that exists", Create("known"), OMBRIX_TABLEEXISTS},
        {"create with an impossible index page size", Create("Fresh", 100), OMBRIX_INDEXLIMIT},
        {"open a table that does not exist", Open("Missing"), OMBRIX_OSENOENT},
        {"open a name of 61 characters", Open(Long), OMBRIX_OSEACCES},
        {"open through another directory", Open("../Known"), OMBRIX_OSEACCES},
        {"open with the wrong password", Open("Secret"), OMBRIX_NOTSUFFTABLERIGHTS},
        {"delete a table that does not exist", [](TOMBRIXDatabaseManager& Db) { Db.DeleteTable("Missing"); },
         OMBRIX_OSENOENT},
        {"rename onto a table that exists",
         [](TOMBRIXDatabaseManager& Db) { Db.RenameTable("Known", nullptr, "SECRET", false); }, OMBRIX_TABLEEXISTS},
        {"rename to a name of 61 characters",
         [&Long](TOMBRIXDatabaseManager& Db) { Db.RenameTable("Known", nullptr, Long, false); }, OMBRIX_OSEACCES},
        {"rename into a subdirectory",
         [](TOMBRIXDatabaseManager& Db) { Db.RenameTable("Known", nullptr, "sub/Known", false); }, OMBRIX_OSEACCES},
    };
    for (const BadInputCase& Case : Cases) {
        // The snapshot maps file names to their bytes and is taken anew for each case, so a change
        // is blamed on the case that made it.
        const FileSet Before = TableFilesOf(Database);
        EXPECT_EQ(Raised([&] { Case.Call(Database); }).Code, Case.Code) << Case.What;
        EXPECT_EQ(TableFilesOf(Database), Before) << Case.What;
        // A refused call must also leave no half-opened table manager in memory.
        EXPECT_EQ(Database.TableManagerCount(), 0) << Case.What;
    }
    // The names that point into a subdirectory must be refused before any directory is made.
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "sub"));
    // 60 characters are a good name.
    const std::string Longest(60, 'L');
    // The first call builds the function and the second runs it, with the default page size of
    // 4096.
    Create(Longest)(Database);
    EXPECT_TRUE(Database.TableExists(Longest, false, false));
    // Asking for a name that is too long answers false, where opening it raises an error.
    EXPECT_FALSE(Database.TableExists(Long, false, false));
}

TEST_F(CoreDatabaseTest, ADatabaseThatKeepsTablesOpenKeepsTheirFilesOpen) {
    // The last argument makes the database keep its tables open, while OpenDatabase of the fixture
    // passes false.
    TOMBRIXDatabaseManager& Database = *Session.OpenDatabase("", Dir.Path().string(), true);
    ASSERT_TRUE(Database.KeepTablesOpen());
    CreateTestTable(Database, "Kept");
    TOMBRIXTableManager* Kept = Database.OpenTable("Kept", "", false, false, false, false, false, true);
    Database.CloseTable(Kept, false, false, false, false);
    // The use count falls to 0, but the manager stays in the list with its files open, ready for
    // the next open.
    EXPECT_EQ(Database.FindTableManager("Kept"), Kept);
    EXPECT_TRUE(Kept->IsOpen());
    EXPECT_EQ(Kept->UseCount(), 0);
    // The kept manager itself is handed out again, with its use count back at 1.
    EXPECT_EQ(Database.OpenTable("Kept", "", false, false, false, false, false, true), Kept);
    EXPECT_EQ(Kept->UseCount(), 1);
    // The last use has to end before the delete below. A table with a use count of 0 may be
    // deleted although its files are still open.
    Database.CloseTable(Kept, false, false, false, false);
    // Deleting shuts the kept files first.
    Database.DeleteTable("Kept");
    EXPECT_EQ(Database.TableManagerCount(), 0);
    EXPECT_FALSE(Database.TableExists("Kept", false, false));
}

TEST_F(CoreDatabaseTest, TableExistsOpenOnlyAsksForOpenTables) {
    TOMBRIXDatabaseManager& Database = OpenDatabase();
    CreateTestTable(Database, "Files");
    EXPECT_TRUE(Database.TableExists("Files", false, false));
    EXPECT_TRUE(Database.TableExists("FILES.dat", false, false));
    // With the second argument true only open tables count, so a closed one answers false even
    // though its files exist.
    EXPECT_FALSE(Database.TableExists("Files", true, false));
    EXPECT_FALSE(Database.TableExists("Nothing", false, false));
    // Names ignore case: the files keep the case they were made with.
    TOMBRIXTableManager* Table = Database.OpenTable("FILES", "", false, false, false, false, false, true);
    EXPECT_EQ(Table->TableName(), "Files");
    EXPECT_TRUE(Database.TableExists("files", true, false));
    Database.CloseTable(Table, false, false, false, false);
    EXPECT_FALSE(Database.TableExists("Files", true, false));
}

TEST_F(CoreDatabaseTest, TemporaryTableNamesComeFromTheThreadIdentifier) {
    TOMBRIXDatabaseManager& Database = OpenDatabase();
    // The name is made of the identifier followed by a digit that starts at 0, so 123 gives 1230.
    EXPECT_EQ(Database.GetTempTableName(123), "1230.dat");
    CreateTestTable(Database, "1230");
    // 1230 is taken now, so the digit goes up until a free name is found: 1231 here and 1232 after
    // the next table.
    EXPECT_EQ(Database.GetTempTableName(123), "1231.dat");
    CreateTestTable(Database, "1231");
    EXPECT_EQ(Database.GetTempTableName(123), "1232.dat");
    // At most five digits of the identifier are used: 1234567 becomes 12345, followed by 0.
    EXPECT_EQ(Database.GetTempTableName(1234567), "123450.dat");
    // The minus sign is dropped, so -77 gives 77 followed by 0.
    EXPECT_EQ(Database.GetTempTableName(-77), "770.dat");
    EXPECT_FALSE(Database.TableExists(Database.GetTempTableName(), false, true));
}

TEST_F(CoreDatabaseTest, TableNamesListTheDataFilesOfTheDirectory) {
    TOMBRIXDatabaseManager& Database = OpenDatabase();
    CreateTestTable(Database, "Beta", true);
    CreateTestTable(Database, "alpha");
    std::ofstream(Dir.Path() / "notes.txt") << "not a table";
    // The entry put in beforehand must be gone afterwards, as the list is emptied before it is
    // filled.
    std::vector<std::string> Names{"left over"};
    Database.ListTableNames(Names, false);
    // The names are sorted ignoring case, as plain byte order would put Beta first. The text file
    // is passed over.
    EXPECT_EQ(Names, (std::vector<std::string>{"alpha", "Beta"}));

    TOMBRIXDatabaseManager& Memory = OpenDatabase(true);
    CreateTestTable(Memory, "Gamma");
    Memory.ListTableNames(Names, false);
    EXPECT_EQ(Names, (std::vector<std::string>{"Gamma"}));
    DropTables(Memory);
    Memory.ListTableNames(Names, false);
    EXPECT_TRUE(Names.empty());
}

// --- Transactions ----------------------------------------------------------------------------

class CoreDatabaseTransaction : public CoreDatabaseTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        CoreDatabaseTest::SetUp();
        Database = &OpenDatabase(GetParam());
    }
    void TearDown() override {
        // Only memory tables need this. The rollback comes first because a transaction keeps its
        // tables open, then every use is closed, and only closed tables can be dropped. It also
        // cleans up after a test that stopped early at a failed ASSERT.
        if (Database->InMemory()) {
            Database->RollbackTransaction();
            // It counts down because the last close takes a manager out of the list and would
            // shift the ones behind it.
            for (int32_t I = Database->TableManagerCount(); I-- > 0;) {
                TOMBRIXTableManager* Table = Database->TableManagers(I);
                while (Table->UseCount() > 0) Database->CloseTable(Table, false, false, false, false);
            }
            DropTables(*Database);
        }
    }
    TOMBRIXTableManager* Open(const std::string& Name) {
        return Database->OpenTable(Name, "", false, false, false, false, false, true);
    }
    void Close(TOMBRIXTableManager* Table) { Database->CloseTable(Table, false, false, false, false); }

    TOMBRIXDatabaseManager* Database = nullptr;
};

TEST_P(CoreDatabaseTransaction, RollbackLeavesEveryTableFileAsItWas) {
    CreateTestTable(*Database, "Plain", false, 0, false, "", true);
    CreateTestTable(*Database, "Notes", true, 6);
    TOMBRIXTableManager* Plain = Open("Plain");
    TOMBRIXTableManager* Notes = Open("Notes");
    const auto Committed = Records(1, 3, true);
    Insert(*Plain, Records(1, 3));
    Insert(*Notes, Committed);
    // The snapshot is taken after the first inserts, which were made outside a transaction and are
    // therefore part of what a rollback returns to.
    const FileSet Before = TableFilesOf(*Database);

    // An empty list of names starts an unrestricted transaction, which every open table joins.
    Database->StartTransaction(false, {});
    ASSERT_TRUE(Database->InTransaction());
    EXPECT_FALSE(Database->RestrictedTransaction());
    EXPECT_TRUE(Plain->InTransaction());
    EXPECT_TRUE(Plain->TableManagerLocks()->HasLockState(lsTransLocked));
    Insert(*Plain, Records(10, 40));
    Insert(*Notes, Records(10, 5, true));
    // Nothing reaches the files while the transaction lasts, not even forced headers.
    Plain->FlushBuffers(true, true, true, true, true);
    Notes->FlushBuffers(true, true, true, true, true);
    EXPECT_EQ(TableFilesOf(*Database), Before);
    // Reading inside the transaction shows its own new records although the files do not have them
    // yet.
    EXPECT_EQ(ReadRecords(*Notes), Concat(Committed, Records(10, 5, true)));
    EXPECT_EQ(Plain->RecordCount(), 43u);

    Database->RollbackTransaction();
    EXPECT_FALSE(Database->InTransaction());
    EXPECT_FALSE(Plain->InTransaction());
    EXPECT_FALSE(Plain->TableManagerLocks()->HasLockState(lsTransLocked));
    EXPECT_EQ(TableFilesOf(*Database), Before);
    // The rollback has to throw away the changed buffers too. Leaving the files alone would not be
    // enough, because reading would still show the 40 dropped records.
    EXPECT_EQ(ReadRecords(*Plain), Records(1, 3));
    EXPECT_EQ(ReadRecords(*Notes), Committed);
    // The count held in memory goes back from 43 to 3 together with the records.
    EXPECT_EQ(Plain->RecordCount(), 3u);
    // The table goes on from where the files are.
    InsertRecord(*Notes, {99, "After", "written"});
    EXPECT_EQ(ReadRecords(*Notes).back(), (TableTestRecord{99, "After", "written"}));
    Close(Plain);
    Close(Notes);
}

TEST_P(CoreDatabaseTransaction, CommitWritesTheChangesOnce) {
    Session.SetForceBufferFlush(true);
    CreateTestTable(*Database, "Ledger", true, 9);
    TOMBRIXTableManager* Ledger = Open("Ledger");
    Insert(*Ledger, Records(1, 2, true));
    const FileSet Before = TableFilesOf(*Database);
    Database->StartTransaction(false, {});
    Insert(*Ledger, Records(3, 4, true));
    // With these arguments the commit ends the transaction, unlike the call with false in the next
    // test.
    Database->CommitTransaction(true, true);
    EXPECT_FALSE(Database->InTransaction());
    EXPECT_NE(TableFilesOf(*Database), Before);
    // The table is closed so that the next session depends on what the commit wrote and not on
    // buffers still held here.
    Close(Ledger);
    EXPECT_EQ(Database->TableManagerCount(), 0);
    // A session of its own reads the files from scratch.
    TOMBRIXSessionManager Reader;
    // For a memory database the directory is the name prefix made by the fixture, so a second
    // session with the same prefix reaches the same files.
    TOMBRIXDatabaseManager& Again = *Reader.OpenDatabase(GetParam() ? "Memory" : "", Database->Directory(), false);
    TOMBRIXTableManager* Read = Again.OpenTable("Ledger", "", false, false, false, false, false, true);
    // Two records from before the transaction and four from within it make up numbers 1 to 6.
    EXPECT_EQ(ReadRecords(*Read), Records(1, 6, true));
    EXPECT_EQ(Read->RecordCount(), 6u);
    Again.CloseTable(Read, false, false, false, false);
}

TEST_P(CoreDatabaseTransaction, ACommitThatKeepsTheLocksStaysInTheTransaction) {
    CreateTestTable(*Database, "Batch");
    TOMBRIXTableManager* Batch = Open("Batch");
    Insert(*Batch, Records(1, 2));
    Database->StartTransaction(false, {});
    Insert(*Batch, Records(3, 2));
    // Taken inside the transaction, so records 3 and 4 are not in these files yet.
    const FileSet BeforeCommit = TableFilesOf(*Database);
    // The first argument keeps the locks, so the changes are written but the transaction goes on,
    // and later inserts belong to it again.
    Database->CommitTransaction(false, false);
    EXPECT_TRUE(Database->InTransaction());
    EXPECT_TRUE(Batch->InTransaction());
    const FileSet Committed = TableFilesOf(*Database);
    EXPECT_NE(Committed, BeforeCommit);
    Insert(*Batch, Records(5, 2));
    Database->RollbackTransaction();
    // The rollback goes back to the last commit and not to the start of the transaction: records 5
    // and 6 are dropped, while 3 and 4 stay.
    EXPECT_EQ(TableFilesOf(*Database), Committed);
    EXPECT_EQ(ReadRecords(*Batch), Records(1, 4));
    Close(Batch);
}

TEST_P(CoreDatabaseTransaction, ARestrictedTransactionOpensItsTablesForItsOwnTime) {
    CreateTestTable(*Database, "Zeta");
    CreateTestTable(*Database, "Alpha");
    CreateTestTable(*Database, "Other");
    TOMBRIXTableManager* Zeta = Open("Zeta");  // its lock slot comes first
    TOMBRIXTableManager* Other = Open("Other");
    // Alpha is not open yet, so the transaction opens it itself, and the names are matched
    // ignoring case. Other is not named and stays outside.
    Database->StartTransaction(false, {"alpha", "Zeta"});
    ASSERT_TRUE(Database->RestrictedTransaction());
    TOMBRIXTableManager* Alpha = Database->FindTableManager("Alpha");
    ASSERT_NE(Alpha, nullptr);
    // The transaction holds this table without counting as a user of it, which is why it
    // disappears again at the commit below.
    EXPECT_EQ(Alpha->UseCount(), 0);
    EXPECT_TRUE(Alpha->InTransaction());
    EXPECT_TRUE(Alpha->TableManagerLocks()->HasLockState(lsTransLocked));
    EXPECT_FALSE(Other->InTransaction());
    EXPECT_FALSE(Other->TableManagerLocks()->HasLockState(lsTransLocked));
    const auto& Order = Database->TransactionTableManagers();
    ASSERT_EQ(Order.size(), 2u);
    // The tables stand in the order of their lock slots, not in the order asked for. When locks
    // are taken in one common order, two users cannot each wait for a table the other one holds.
    EXPECT_LT(Order[0]->TableManagerLocks()->TableID(), Order[1]->TableManagerLocks()->TableID());
    Insert(*Alpha, Records(1, 2));
    Insert(*Other, Records(7, 1));  // outside the transaction: written at once
    Database->CommitTransaction(true, true);
    // Alpha was opened only for the transaction and goes with it. Zeta was opened by the test, so
    // it stays open and only loses its transaction lock.
    EXPECT_EQ(Database->FindTableManager("Alpha"), nullptr);
    EXPECT_FALSE(Zeta->TableManagerLocks()->HasLockState(lsTransLocked));
    TOMBRIXTableManager* Reopened = Open("Alpha");
    EXPECT_EQ(ReadRecords(*Reopened), Records(1, 2));
    Close(Reopened);
    Close(Zeta);
    Close(Other);
}

TEST_P(CoreDatabaseTransaction, TablesStayOpenUntilTheirTransactionEnds) {
    CreateTestTable(*Database, "Early");
    CreateTestTable(*Database, "Late");
    TOMBRIXTableManager* Early = Open("Early");
    Database->StartTransaction(false, {});
    // This ends the last use, but the table has to stay open because the transaction must still be
    // ended on it.
    Close(Early);
    EXPECT_EQ(Database->FindTableManager("Early"), Early);
    EXPECT_TRUE(Early->IsOpen());
    // A table opened during an unrestricted transaction joins it.
    TOMBRIXTableManager* Late = Open("Late");
    EXPECT_TRUE(Late->InTransaction());
    Insert(*Late, Records(1, 1));
    Database->RollbackTransaction();
    // The close that was put off takes effect when the transaction ends.
    EXPECT_EQ(Database->FindTableManager("Early"), nullptr);
    // The record was written after the table joined the transaction, so the rollback removes it.
    // The table itself is still in use and stays open.
    EXPECT_TRUE(ReadRecords(*Late).empty());
    Close(Late);
}

// Each test above runs twice, with false on disk and with true in memory, and the suffix of its
// name says which.
INSTANTIATE_TEST_SUITE_P(CoreDatabase, CoreDatabaseTransaction, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Memory" : "Disk"; });

// --- Backup and restore ----------------------------------------------------------------------

class CoreDatabaseBackup : public CoreDatabaseTest {
protected:
    void SetUp() override {
        CoreDatabaseTest::SetUp();
        Source = &OpenDatabase();
        // Collects the log lines for LogHas. The lambda refers to the fixture, so it is valid only
        // as long as the fixture lives.
        Source->OnLog = [this](const std::string& Line) { Log.push_back(Line); };
        CreateTestTable(*Source, "Plain", false, 0, false, "", true);
        CreateTestTable(*Source, "Secret", false, 0, true, "opensesame");
        CreateTestTable(*Source, "Notes", true, 6);
        Fill("Plain", Records(1, 30));
        Fill("Secret", Records(100, 5));
        Fill("Notes", Records(1, 8, true));
        BackupName = BackupDir / "nightly.obk";
    }
    void Fill(const std::string& Name, const std::vector<TableTestRecord>& Values) {
        TOMBRIXTableManager* Table = Source->OpenTable(Name, "", false, false, false, false, false, true);
        Insert(*Table, Values);
        // Each table is closed after it is filled, so a test starts with no table open in the
        // source.
        Source->CloseTable(Table, false, false, false, false);
    }
    std::vector<TableTestRecord> ReadTable(TOMBRIXDatabaseManager& Database, const std::string& Name) {
        TOMBRIXTableManager* Table = Database.OpenTable(Name, "", false, false, false, false, false, true);
        auto Result = ReadRecords(*Table);
        Database.CloseTable(Table, false, false, false, false);
        return Result;
    }
    // The files of the listed tables only.
    static FileSet Only(const FileSet& Files, const std::vector<std::string>& Tables) {
        FileSet Result;
        for (const auto& [Name, Bytes] : Files) {
            // The dot is part of the comparison, so Plain matches Plain.dat but would not match
            // the files of a table named Plainer.
            for (const std::string& Table : Tables)
                if (Name.rfind(Table + ".", 0) == 0) Result[Name] = Bytes;
        }
        return Result;
    }
    bool LogHas(const std::string& Start) const {
        // Only the beginning of a line is compared, because some lines end in a time or an error
        // text that a test cannot know.
        for (const std::string& Line : Log)
            if (Line.rfind(Start, 0) == 0) return true;
        return false;
    }

    TOMBRIXDatabaseManager* Source = nullptr;
    ScratchDirectory BackupDir;
    ScratchDirectory TargetDir;
    std::string BackupName;
    std::vector<std::string> Log;
    // BackupInfo is checked against this list as it stands, so the order of the names matters too.
    const std::vector<std::string> AllTables{"Plain", "Secret", "Notes"};
};

// The parameter is passed to Backup as its third argument, and the test runs with 0 and 9.
class CoreDatabaseBackupLevel : public CoreDatabaseBackup, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(CoreDatabaseBackupLevel, RestoreIntoAnEmptyDirectoryGivesTheSameFiles) {
    const double Start = LocalNowDateTime();
    ASSERT_TRUE(Source->Backup(BackupName, "Nightly", GetParam(), AllTables, true, true))
        << ::testing::PrintToString(Log);
    std::string Description;
    double Moment = 0;
    // Filled beforehand to show that BackupInfo replaces the contents instead of adding to them.
    std::vector<std::string> Listed{"stale"};
    ASSERT_TRUE(Source->BackupInfo(BackupName, Description, Moment, Listed));
    EXPECT_EQ(Description, "Nightly");
    EXPECT_EQ(Listed, AllTables);
    // The backup's moment has to lie between the start of the test and now. The small margin
    // allows for rounding.
    EXPECT_GE(Moment, Start - 1e-6);
    EXPECT_LE(Moment, LocalNowDateTime() + 1e-6);

    TOMBRIXDatabaseManager& Target = *Session.OpenDatabase("", TargetDir.Path().string(), false);
    ASSERT_TRUE(Target.Restore(BackupName, AllTables, true, true));
    // Names and bytes of all files are compared, so indexes and the encrypted table have to come
    // back exactly and not just with equal records.
    EXPECT_EQ(TableFilesOf(Target), TableFilesOf(*Source));
    EXPECT_EQ(ReadTable(Target, "Notes"), Records(1, 8, true));
    // Both databases belong to the same session, which still has the password for this table.
    EXPECT_EQ(ReadTable(Target, "Secret"), Records(100, 5));
}

TEST_F(CoreDatabaseBackup, ABackupRestoresIntoTheInMemoryDatabase) {
    ASSERT_TRUE(Source->Backup(BackupName, "", 4, AllTables, false, false));
    TOMBRIXDatabaseManager& Memory = OpenDatabase(true);
    ASSERT_TRUE(Memory.Restore(BackupName, AllTables, false, false));
    // Memory files are compared with disk files directly, so they must have the same names as well
    // as the same bytes.
    EXPECT_EQ(TableFilesOf(Memory), TableFilesOf(*Source));
    EXPECT_EQ(ReadTable(Memory, "Notes"), Records(1, 8, true));
    // And back out of memory into a backup of its own.
    const std::string Second = BackupDir / "memory.obk";
    ASSERT_TRUE(Memory.Backup(Second, "", 0, {"Plain"}, false, false));
    TOMBRIXDatabaseManager& Target = *Session.OpenDatabase("", TargetDir.Path().string(), false);
    ASSERT_TRUE(Target.Restore(Second, {"Plain"}, false, false));
    // Only Plain was put into the second backup, so only its files may appear in the target
    // directory.
    EXPECT_EQ(TableFilesOf(Target), Only(TableFilesOf(*Source), {"Plain"}));
    // The memory files belong to the process and would otherwise stay behind after the test.
    DropTables(Memory);
}

INSTANTIATE_TEST_SUITE_P(CoreDatabase, CoreDatabaseBackupLevel, ::testing::Values<uint8_t>(0, 9));

TEST_F(CoreDatabaseBackup, BackupAndRestoreReportEachStep) {
    std::vector<std::string> Progress;
    Source->OnSteppedProgress = [&](const std::string& Text, uint8_t Percent) {
        // Only the final step of each file is kept, so the list does not depend on how many steps
        // come before it.
        if (Percent == 100) Progress.push_back(Text);
    };
    ASSERT_TRUE(Source->Backup(BackupName, "", 5, {"Notes"}, true, true)) << ::testing::PrintToString(Log);
    // The size is read from the disk because the log line has to name the exact number of bytes.
    const int64_t DataSize = static_cast<int64_t>(std::filesystem::file_size(Dir.Path() / "Notes.dat"));
    const std::vector<std::string> Expected = {
        "Backup file " + BackupName + " created",
        "Starting backup of table Notes",
        "Backing up table Notes (data) " + std::to_string(DataSize) + " bytes",
        "Backup of table Notes completed",
    };
    for (const std::string& Line : Expected) EXPECT_TRUE(LogHas(Line)) << Line;
    EXPECT_TRUE(LogHas("Backup of database " + Source->GetProperDatabaseName() + " completed at "));
    // Each file reports 100 percent exactly once, in the order data, indexes, BLOBs.
    EXPECT_EQ(Progress, (std::vector<std::string>{"Notes (data)", "Notes (indexes)", "Notes (BLOBs)"}));
}

TEST_F(CoreDatabaseBackup, RestorePassesOverTheTablesNotAskedFor) {
    ASSERT_TRUE(Source->Backup(BackupName, "", 7, AllTables, false, false));
    TOMBRIXDatabaseManager& Target = *Session.OpenDatabase("", TargetDir.Path().string(), false);
    // The name is matched without regard to case and extension, so this picks the table Notes.
    ASSERT_TRUE(Target.Restore(BackupName, {"notes.dat"}, false, false));
    EXPECT_EQ(TableFilesOf(Target), Only(TableFilesOf(*Source), {"Notes"}));
    ASSERT_TRUE(Target.Restore(BackupName, {"Plain"}, false, false));
    // The second restore adds its own table and leaves the one restored before it alone.
    EXPECT_EQ(TableFilesOf(Target), Only(TableFilesOf(*Source), {"Notes", "Plain"}));
}

struct DamageCase {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
    // Says whether BackupInfo can still read the description and the table list after this damage,
    // even though Restore has to fail in every case.
    bool InfoReadable;
};

TEST_F(CoreDatabaseBackup, ADamagedBackupRestoresNothing) {
    ASSERT_TRUE(Source->Backup(BackupName, "Sound", 0, AllTables, false, false));
    // The intact bytes are kept so that each case damages a fresh copy and the damages do not add
    // up.
    const std::vector<uint8_t> Sound = testing::ReadDiskFile(BackupName);
    const DamageCase Cases[] = {
        {"signature", [](std::vector<uint8_t>& Bytes) { Bytes[3] ^= 0x5A; }, false},
        {"cut in the middle",
         [](std::vector<uint8_t>& Bytes) {
             // Keeps the first three fifths of the file, so 1000 bytes would leave 600. The
             // beginning survives, which is why the information can still be read.
             Bytes.erase(Bytes.begin() + static_cast<std::ptrdiff_t>(Bytes.size() * 3 / 5), Bytes.end());
         },
         true},
        {"cut near the end", [](std::vector<uint8_t>& Bytes) { Bytes.erase(Bytes.end() - 10, Bytes.end()); }, true},
        {"cut after the header", [](std::vector<uint8_t>& Bytes) { Bytes.erase(Bytes.begin() + 40, Bytes.end()); },
         false},
    };
    TOMBRIXDatabaseManager& Target = *Session.OpenDatabase("", TargetDir.Path().string(), false);
    Target.OnLog = [this](const std::string& Line) { Log.push_back(Line); };
    // The target holds an older Plain table that must survive every failed restore.
    CreateTestTable(Target, "Plain");
    {
        TOMBRIXTableManager* Old = Target.OpenTable("Plain", "", false, false, false, false, false, true);
        // The numbers 500 and 501 do not occur in the backup, so even a partly overwritten table
        // would be noticed.
        Insert(*Old, Records(500, 2));
        Target.CloseTable(Old, false, false, false, false);
    }
    const FileSet Before = TableFilesOf(Target);
    for (const DamageCase& Case : Cases) {
        std::vector<uint8_t> Bytes = Sound;
        Case.Damage(Bytes);
        // The old contents are cut off first, because most of the damaged copies are shorter. The
        // temporary stream closes at the end of the statement, so the file is complete before
        // Restore opens it.
        std::ofstream(BackupName, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
        // Emptied for each case, so that an error line from an earlier one cannot satisfy the
        // check below.
        Log.clear();
        // A failed restore answers false and writes the reason to the log. It does not raise an
        // error.
        EXPECT_FALSE(Target.Restore(BackupName, AllTables, false, true)) << Case.What;
        EXPECT_TRUE(LogHas("Error during restore of database " + Target.GetProperDatabaseName() + " - ")) << Case.What;
        // When just the last 10 bytes are missing, most of the backup can still be read, yet the
        // old table must be untouched. Restore therefore cannot replace tables while it is still
        // reading.
        EXPECT_EQ(TableFilesOf(Target), Before) << Case.What;
        std::string Description;
        double Moment = 0;
        std::vector<std::string> Listed;
        EXPECT_EQ(Target.BackupInfo(BackupName, Description, Moment, Listed), Case.InfoReadable) << Case.What;
    }
    EXPECT_EQ(ReadTable(Target, "Plain"), Records(500, 2));
}

TEST_F(CoreDatabaseBackup, AFailedBackupLeavesNoFile) {
    // Plain exists and comes first, so the failure over the missing table can come when the backup
    // file has already been begun. That file has to be removed again.
    EXPECT_FALSE(Source->Backup(BackupName, "", 0, {"Plain", "Missing"}, false, true));
    EXPECT_FALSE(std::filesystem::exists(BackupName));
    EXPECT_TRUE(LogHas("Error during backup of database " + Source->GetProperDatabaseName() + " - "));
    // Tables opened for the backup have to be closed on the failing path too.
    EXPECT_EQ(Source->TableManagerCount(), 0);
    // A backup needs the password of an encrypted table.
    Session.DeleteAllPasswords();
    EXPECT_FALSE(Source->Backup(BackupName, "", 0, {"Secret"}, false, false));
    EXPECT_FALSE(std::filesystem::exists(BackupName));
}

TEST_F(CoreDatabaseBackup, AnOpenTransactionIsCommittedBeforeTheBackup) {
    TOMBRIXTableManager* Plain = Source->OpenTable("Plain", "", false, false, false, false, false, true);
    Source->StartTransaction(false, {});
    // This record is still uncommitted when the backup starts, so it can be in the backup only if
    // the transaction was committed first.
    InsertRecord(*Plain, {77, "Pending", ""});
    ASSERT_TRUE(Source->Backup(BackupName, "", 0, {"Plain"}, false, false));
    EXPECT_FALSE(Source->InTransaction());
    // The commit ended the transaction but not the test's own use of the table, which has to be
    // closed separately.
    Source->CloseTable(Plain, false, false, false, false);
    TOMBRIXDatabaseManager& Target = *Session.OpenDatabase("", TargetDir.Path().string(), false);
    ASSERT_TRUE(Target.Restore(BackupName, {"Plain"}, false, false));
    EXPECT_EQ(ReadTable(Target, "Plain").back(), (TableTestRecord{77, "Pending", ""}));
}

}  // namespace
}  // namespace ombrix
