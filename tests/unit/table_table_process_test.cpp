// Tables shared with other real processes (the probe program,
// tests/tools/ombrix_table_probe.cpp): record locks kept for a transaction, and processes
// killed in the middle of a transaction or of a write, after which the others go on and
// the table still reads back every committed record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/table/ombrix_database_manager.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/table/ombrix_table_manager.h"
#include "engine/session/ombrix_session_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/process_probe.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

using testing::InsertRecord;
using testing::ProcessProbe;
using testing::Raised;
using testing::ReadRecords;
using testing::ScratchDirectory;
using testing::TableTestRecord;

std::vector<int32_t> IDs(const std::vector<TableTestRecord>& Records) {
    std::vector<int32_t> Result;
    for (const TableTestRecord& Record : Records) Result.push_back(Record.ID);
    return Result;
}

class CoreTableProcess : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        ASSERT_TRUE(Probe.Started()) << "the probe program is not next to the test program";
        Session.SetLockRetries(0);
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        testing::CreateTestTable(*Database, "Shared");
        Table = Database->OpenTable("Shared", "", false, false, false, false, false, true);
        InsertRecord(*Table, {1, "One", ""});
        InsertRecord(*Table, {2, "Two", ""});
        ASSERT_EQ(Probe.Ask("open " + Dir.Path().string() + " Shared"), "OK");
    }
    void TearDown() override {
        if (Table != nullptr) Database->CloseTable(Table, false, false, false, false);
    }
    uint16_t LockCode(uint32_t Record) {
        return Raised([&] {
                   Table->LockRecord(Record);
                   Table->ReadUnlockTable();
               })
            .Code;
    }
    // The table as a session that opens it now sees it.
    std::vector<int32_t> FreshRead() {
        TOMBRIXSessionManager Reader;
        TOMBRIXDatabaseManager* Again = Reader.OpenDatabase("", Dir.Path().string(), false);
        TOMBRIXTableManager* Read = Again->OpenTable("Shared", "", false, false, false, false, false, true);
        auto Result = IDs(ReadRecords(*Read));
        Again->CloseTable(Read, false, false, false, false);
        return Result;
    }

    testing::ShortLockWaits Waits{5};
    ScratchDirectory Dir;
    ProcessProbe Probe{"ombrix_table_probe"};
    TOMBRIXSessionManager Session{"Test"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXTableManager* Table = nullptr;
};

class CoreTableProcessEnd : public CoreTableProcess, public ::testing::WithParamInterface<const char*> {};

TEST_P(CoreTableProcessEnd, ARecordUnlockedInATransactionStaysLockedForOthers) {
    ASSERT_EQ(Probe.Ask("begin"), "OK");
    ASSERT_EQ(Probe.Ask("lock 2"), "OK");
    EXPECT_EQ(LockCode(2), OMBRIX_RECLOCKFAILED);
    ASSERT_EQ(Probe.Ask("unlock 2"), "OK");
    EXPECT_EQ(LockCode(2), OMBRIX_RECLOCKFAILED);
    EXPECT_EQ(LockCode(1), OMBRIX_NONE);
    Table->UnlockRecord(1);
    ASSERT_EQ(Probe.Ask(GetParam()), "OK");
    EXPECT_EQ(LockCode(2), OMBRIX_NONE);
    EXPECT_EQ(Probe.Ask("lock 2"), "ERR " + std::to_string(OMBRIX_RECLOCKFAILED));
    Table->UnlockRecord(2);
    EXPECT_EQ(Probe.Ask("lock 2"), "OK");
}

INSTANTIATE_TEST_SUITE_P(CoreTableProcess, CoreTableProcessEnd, ::testing::Values("commit", "rollback"));

TEST_F(CoreTableProcess, AProcessKilledInATransactionTakesOnlyItsChangesAlong) {
    ProcessProbe Bystander{"ombrix_table_probe"};
    ASSERT_EQ(Bystander.Ask("open " + Dir.Path().string() + " Shared"), "OK");
    ASSERT_EQ(Probe.Ask("insert 10 Ten").rfind("OK ", 0), 0u);
    ASSERT_EQ(Probe.Ask("begin"), "OK");
    ASSERT_EQ(Probe.Ask("insert 11 Eleven").rfind("OK ", 0), 0u);
    ASSERT_EQ(Probe.Ask("insert 12 Twelve").rfind("OK ", 0), 0u);
    ASSERT_EQ(Probe.Ask("lock 1"), "OK");
    EXPECT_EQ(LockCode(1), OMBRIX_RECLOCKFAILED);
    Probe.Kill();

    // The others go on: the transaction's locks went with the process.
    EXPECT_EQ(LockCode(1), OMBRIX_NONE);
    Table->UnlockRecord(1);
    EXPECT_EQ(Bystander.Ask("insert 20 Twenty").rfind("OK ", 0), 0u);
    EXPECT_EQ(Bystander.Ask("count"), "OK 4 1,2,10,20");
    Database->StartTransaction(false, {});
    InsertRecord(*Table, {30, "Thirty", ""});
    Database->CommitTransaction(true, true);
    EXPECT_EQ(IDs(ReadRecords(*Table)), (std::vector<int32_t>{1, 2, 10, 20, 30}));
    EXPECT_EQ(FreshRead(), (std::vector<int32_t>{1, 2, 10, 20, 30}));
    EXPECT_EQ(Table->RecordCount(), 5u);
}

TEST_F(CoreTableProcess, AProcessKilledInTheMiddleOfAWriteLeavesTheTableReadable) {
    ASSERT_EQ(Probe.Ask("insert 10 Ten"), "OK 3");
    ASSERT_EQ(Probe.Ask("half-write 11 Eleven"), "OK 4");
    // Its write lock keeps every reader out while it writes.
    {
        testing::ShortLockWaits NoWait(0);
        EXPECT_EQ(Raised([&] { Table->ReadLockTable(); }).Code, OMBRIX_READLOCK);
    }
    Probe.Kill();

    EXPECT_EQ(IDs(ReadRecords(*Table)), (std::vector<int32_t>{1, 2, 10}));
    EXPECT_EQ(Table->RecordCount(), 3u);
    // The slot the header never counted is simply written again.
    EXPECT_EQ(InsertRecord(*Table, {40, "Forty", ""}), 4u);
    EXPECT_EQ(FreshRead(), (std::vector<int32_t>{1, 2, 10, 40}));
}

// The same death, but the next one to come is a reader that opens the table at once: no
// other writer has written the slot again, and the table opens and reads as before.
TEST_F(CoreTableProcess, AReaderOpensTheTableRightAfterAWriterDiedBetweenSlotAndHeader) {
    ASSERT_EQ(Probe.Ask("insert 10 Ten"), "OK 3");
    ASSERT_EQ(Probe.Ask("half-write 11 Eleven"), "OK 4");
    Probe.Kill();
    EXPECT_EQ(FreshRead(), (std::vector<int32_t>{1, 2, 10}));
    ProcessProbe Other{"ombrix_table_probe"};
    ASSERT_EQ(Other.Ask("open " + Dir.Path().string() + " Shared"), "OK");
    EXPECT_EQ(Other.Ask("count"), "OK 3 1,2,10");
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// The in-memory database belongs to its process: every session of the process shares it,
// and it ends with the process.
TEST(CoreTableMemory, TheMemoryDatabaseIsSharedInAProcessAndEndsWithIt) {
    testing::EnsureEngineReady();
    const std::string Name = "coretablememory_shared";
    {
        TOMBRIXSessionManager Writer{"Writer"};
        TOMBRIXSessionManager Reader{"Reader"};
        TOMBRIXDatabaseManager* Mine = Writer.OpenDatabase("Memory", "", false);
        TOMBRIXDatabaseManager* Theirs = Reader.OpenDatabase("memory", "", false);
        ASSERT_NE(Mine, Theirs);  // one database object per session, one set of files
        testing::CreateTestTable(*Mine, Name);
        TOMBRIXTableManager* Written = Mine->OpenTable(Name, "", false, false, false, false, false, true);
        InsertRecord(*Written, {7, "Seven", ""});
        Mine->CloseTable(Written, false, false, false, false);

        ASSERT_TRUE(Theirs->TableExists(Name, false, false));
        TOMBRIXTableManager* Read = Theirs->OpenTable(Name, "", false, false, false, false, false, true);
        EXPECT_EQ(IDs(ReadRecords(*Read)), std::vector<int32_t>{7});
        Theirs->CloseTable(Read, false, false, false, false);
        Mine->DeleteTable(Name);
        Writer.CloseDatabase(Mine);
        Reader.CloseDatabase(Theirs);
    }

    // Another process makes a memory table of the same kind and ends; nothing of it stays.
    {
        ProcessProbe Other{"ombrix_table_probe"};
        ASSERT_TRUE(Other.Started());
        ASSERT_EQ(Other.Ask("create Memory Vanishing"), "OK");
        ASSERT_EQ(Other.Ask("open Memory Vanishing"), "OK");
        ASSERT_EQ(Other.Ask("insert 1 One"), "OK 1");
        EXPECT_EQ(Other.Quit(), 0);
    }
    TOMBRIXSessionManager Here;
    TOMBRIXDatabaseManager* Memory = Here.OpenDatabase("Memory", "", false);
    EXPECT_FALSE(Memory->TableExists("Vanishing", false, false));
    Here.CloseDatabase(Memory);
    ProcessProbe Next{"ombrix_table_probe"};
    ASSERT_TRUE(Next.Started());
    EXPECT_EQ(Next.Ask("open Memory Vanishing").rfind("ERR", 0), 0u);
}

}  // namespace
}  // namespace ombrix
