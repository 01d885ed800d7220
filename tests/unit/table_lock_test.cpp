// The lock file within one process: the table list byte by byte, table IDs, the lock states
// and their failures, read-only lock files and the in-memory database. Two lock managers on
// one directory in one process share the file object, so they conflict exactly as two
// processes would (the file layer's lock list decides); the lock timeouts are 0 here, so a
// refused lock fails at its first try.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_file.h"
#include "engine/table/ombrix_lock_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/core_lock_support.h"

namespace ombrix {
namespace {

using testing::EngineLockSettings;
using testing::LockFileBytes;
using testing::Raised;
using testing::ReadDiskFile;
using testing::ScratchDirectory;

class CoreLock : public ::testing::Test {
protected:
    std::string Directory() const { return Dir.Path().string() + "/"; }
    std::string LockFilePath() const { return Directory() + "ombrix.lck"; }
    std::unique_ptr<TOMBRIXDatabaseLockManager> Opened(const std::string& Where, bool InMemory = false) {
        auto Result = std::make_unique<TOMBRIXDatabaseLockManager>(Where, InMemory, "locks");
        Result->Open();
        return Result;
    }
    std::unique_ptr<TOMBRIXDatabaseLockManager> Opened() { return Opened(Directory()); }
    void WriteDiskFile(const std::string& Name, const std::vector<uint8_t>& Bytes) {
        std::ofstream Out(Directory() + Name, std::ios::binary);
        Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    }

    EngineLockSettings Settings{0, 0, 0};  // first: outlives every lock taken below
    ScratchDirectory Dir;
};

TEST_F(CoreLock, NewLockFileListsTheDirectoryTablesAndGrowsByteForByte) {
    for (const char* Name : {"b.dat", "A.dat", "c.idx", "Z.DAT", "notes.txt"}) WriteDiskFile(Name, {});
    auto Database = Opened();
    EXPECT_FALSE(Database->ReadOnly());
    // Data files only, in listing order (ignoring case), without their extension.
    EXPECT_EQ(ReadDiskFile(LockFilePath()), LockFileBytes(1, {"A", "b", "Z"}));
    EXPECT_EQ(Database->AddTable("Orders")->TableID(), 4);
    EXPECT_EQ(ReadDiskFile(LockFilePath()), LockFileBytes(2, {"A", "b", "Z", "Orders"}));

    // A name already listed is answered without writing, whatever its case.
    TOMBRIXTableLockManager* Orders = Database->AddTable("Orders");
    EXPECT_EQ(Database->AddTable("ORDERS"), Orders);
    EXPECT_EQ(Database->AddTable("b")->TableID(), 2);
    EXPECT_EQ(ReadDiskFile(LockFilePath()), LockFileBytes(2, {"A", "b", "Z", "Orders"}));
    EXPECT_EQ(Database->FindTable("B"), 2);
    EXPECT_EQ(Database->FindTable("orders"), 4);
    EXPECT_EQ(Database->FindTable("Order"), -1);
    EXPECT_EQ(Orders->TableName(), "Orders");

    // An entry holds at most 255 characters of a name.
    const std::string Long(300, 'x');
    EXPECT_EQ(Database->AddTable(Long)->TableID(), 5);
    EXPECT_EQ(ReadDiskFile(LockFilePath()), LockFileBytes(3, {"A", "b", "Z", "Orders", Long.substr(0, 255)}));
    EXPECT_EQ(Database->FindTable(Long), 5);
}

TEST_F(CoreLock, EachRewriteCountsOnAndTheCountWrapsToOne) {
    struct Case {
        uint32_t Before;
        uint32_t After;
    };
    const Case Cases[] = {{0, 1}, {1, 2}, {41, 42}, {2147483646, 2147483647}, {2147483647, 1}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Before);
        WriteDiskFile("ombrix.lck", LockFileBytes(C.Before, {"T"}));
        auto Database = Opened();
        EXPECT_EQ(Database->UpdateCount(), C.Before);
        EXPECT_EQ(Database->FindTable("t"), 1);
        EXPECT_EQ(Database->AddTable("U")->TableID(), 2);
        EXPECT_EQ(Database->UpdateCount(), C.After);
        EXPECT_EQ(ReadDiskFile(LockFilePath()), LockFileBytes(C.After, {"T", "U"}));
    }
}

TEST_F(CoreLock, ListGrownByAnotherOpenerIsReadBeforeAdding) {
    WriteDiskFile("Alpha.dat", {});
    auto First = Opened();
    auto Second = Opened();
    TOMBRIXTableLockManager* Alpha = Second->AddTable("alpha");
    EXPECT_EQ(Alpha->TableID(), 1);
    EXPECT_EQ(First->AddTable("Beta")->TableID(), 2);
    EXPECT_EQ(First->AddTable("Gamma")->TableID(), 3);
    // Finding answers from the list known here; adding reads the grown list first.
    EXPECT_EQ(Second->FindTable("Gamma"), -1);
    EXPECT_EQ(Second->AddTable("Delta")->TableID(), 4);
    EXPECT_EQ(Second->FindTable("gamma"), 3);
    EXPECT_EQ(Second->Table(1), Alpha);  // a known ID keeps its object
    EXPECT_EQ(Second->AddTable("Beta")->TableID(), 2);
    EXPECT_EQ(First->AddTable("Delta")->TableID(), 4);
    EXPECT_EQ(First->UpdateCount(), Second->UpdateCount());
    EXPECT_EQ(ReadDiskFile(LockFilePath()), LockFileBytes(4, {"Alpha", "Beta", "Gamma", "Delta"}));
    // A third opener reads the whole list when it opens.
    auto Third = Opened();
    EXPECT_EQ(Third->TableCount(), 4);
    EXPECT_EQ(Third->FindTable("DELTA"), 4);
}

TEST_F(CoreLock, TheTable4097RaisesDatabaseFull) {
    std::vector<std::string> Names;
    for (int I = 1; I <= 4096; ++I) Names.push_back("T" + std::to_string(I));
    WriteDiskFile("ombrix.lck", LockFileBytes(7, Names));
    auto Database = Opened();
    EXPECT_EQ(Database->TableCount(), 4096);
    EXPECT_EQ(Database->AddTable("t4096")->TableID(), 4096);  // listed: still answered
    const auto Full = Raised([&] { Database->AddTable("One more"); });
    EXPECT_EQ(Full.Code, OMBRIX_DATABASEFULL);
    EXPECT_NE(Full.Message.find("The database 'locks' is full and cannot contain any more tables"), std::string::npos)
        << Full.Message;
    EXPECT_EQ(Database->TableCount(), 4096);
    EXPECT_EQ(ReadDiskFile(LockFilePath()), LockFileBytes(7, Names));
    // The list lock was given back: another opener can still use the list.
    auto Other = Opened();
    EXPECT_EQ(Other->AddTable("T1")->TableID(), 1);
}

TEST_F(CoreLock, ListLocksThatCannotBeTakenRaise) {
    auto Known = Opened();
    Known->SetListLockTimeout(0);
    Known->AddTable("Parts");
    const std::vector<uint8_t> Before = ReadDiskFile(LockFilePath());
    // Another opener of the lock file holds the whole list range (as a list writer does).
    TOMBRIXEngineFile Blocker(LockFilePath(), false);
    Blocker.OpenFile();
    const TOMBRIXEngineManager& E = Engine();
    const auto ListStart = static_cast<uint64_t>(E.FileLockByte - E.FileLockRange);
    ASSERT_TRUE(Blocker.LockRegion(ListStart, static_cast<uint64_t>(E.FileLockRange), true));

    TOMBRIXDatabaseLockManager Late(Directory(), false, "locks");
    Late.SetListLockTimeout(0);
    const auto Reading = Raised([&] { Late.Open(); });
    EXPECT_EQ(Reading.Code, OMBRIX_LOCKREADLOCK);
    EXPECT_NE(Reading.Message.find("Cannot read lock the lock file for the database 'locks'"), std::string::npos);
    EXPECT_FALSE(Late.IsOpen());
    const auto Writing = Raised([&] { Known->AddTable("Bolts"); });
    EXPECT_EQ(Writing.Code, OMBRIX_LOCKWRITELOCK);
    EXPECT_NE(Writing.Message.find("Cannot write lock the lock file for the database 'locks'"), std::string::npos);
    EXPECT_EQ(Known->FindTable("Bolts"), -1);
    EXPECT_EQ(ReadDiskFile(LockFilePath()), Before);

    ASSERT_TRUE(Blocker.LockRegion(ListStart, static_cast<uint64_t>(E.FileLockRange), false));
    Late.Open();
    EXPECT_EQ(Late.FindTable("Parts"), 1);
    EXPECT_EQ(Known->AddTable("Bolts")->TableID(), 2);
    EXPECT_EQ(Blocker.BaseFile()->LockCount(), 0u);  // both list locks were given back
}

// One step of a scenario between two lock managers A and B on one directory.
enum class Op {
    ReadLock, ReadUnlock, WriteLockTrans, WriteLock, WriteUnlockTrans, WriteUnlock, TransLock, TransUnlock,
    DatabaseTransLock, DatabaseTransUnlock, DatabaseCommitLock, DatabaseCommitUnlock, States
};
struct Step {
    char Who;
    Op Operation;
    const char* Table;
    int Result;         // 1 / 0 for the calls that answer, -1 for the others
    uint16_t Code;      // the error raised, 0 for none
    uint8_t StatesAfter;  // of Table in Who's manager
    const char* Message = nullptr;  // part of the error message, where it is checked
};

constexpr uint8_t R = lsReadLocked;
constexpr uint8_t W = lsWriteLocked;
constexpr uint8_t T = lsTransLocked;

int Perform(TOMBRIXDatabaseLockManager& Database, TOMBRIXTableLockManager& Table, Op Operation) {
    switch (Operation) {
        case Op::ReadLock: return Table.ReadLock() ? 1 : 0;
        case Op::ReadUnlock: Table.ReadUnlock(); return -1;
        case Op::WriteLockTrans: return Table.WriteLock(true) ? 1 : 0;
        case Op::WriteLock: return Table.WriteLock(false) ? 1 : 0;
        case Op::WriteUnlockTrans: Table.WriteUnlock(true); return -1;
        case Op::WriteUnlock: Table.WriteUnlock(false); return -1;
        case Op::TransLock: return Table.TransLock() ? 1 : 0;
        case Op::TransUnlock: Table.TransUnlock(); return -1;
        case Op::DatabaseTransLock: Database.TransLockDatabase(); return -1;
        case Op::DatabaseTransUnlock: Database.TransUnlockDatabase(); return -1;
        case Op::DatabaseCommitLock: Database.TransWriteLockDatabase(); return -1;
        case Op::DatabaseCommitUnlock: Database.TransWriteUnlockDatabase(); return -1;
        case Op::States: return -1;
    }
    return -1;
}

const Step kScenario[] = {
    // Readers share; a writer is refused and gives its transaction byte back.
    {'A', Op::ReadLock, "Parts", 1, 0, R},
    {'A', Op::ReadLock, "Parts", 0, 0, R},
    {'B', Op::ReadLock, "Parts", 1, 0, R},
    {'B', Op::WriteLockTrans, "Parts", -1, OMBRIX_WRITELOCK, R, "Cannot write lock the table 'Parts'"},
    {'A', Op::TransLock, "Parts", 1, 0, R | T},  // B's transaction byte is free again
    {'A', Op::TransUnlock, "Parts", -1, 0, R},
    {'A', Op::ReadUnlock, "Parts", -1, 0, 0},
    {'B', Op::ReadUnlock, "Parts", -1, 0, 0},
    // A writer keeps out readers, other writers and the transaction byte.
    {'B', Op::WriteLockTrans, "Parts", 1, 0, W | T},
    {'A', Op::ReadLock, "Parts", -1, OMBRIX_READLOCK, 0, "Cannot read lock the table 'Parts'"},
    {'A', Op::WriteLock, "Parts", -1, OMBRIX_WRITELOCK, 0},
    {'A', Op::TransLock, "Parts", -1, OMBRIX_TRANSLOCK, 0, "Transaction cannot lock the database 'locks'"},
    {'A', Op::ReadLock, "Bolts", 1, 0, R},  // another table is untouched
    {'A', Op::ReadUnlock, "Bolts", -1, 0, 0},
    {'B', Op::WriteLockTrans, "Parts", 0, 0, W | T},
    // Giving up the write range alone lets readers in, not writers.
    {'B', Op::WriteUnlock, "Parts", -1, 0, T},
    {'B', Op::ReadLock, "Parts", 0, 0, T},  // nothing to do under a transaction lock
    {'A', Op::ReadLock, "Parts", 1, 0, R},
    {'A', Op::WriteLockTrans, "Parts", -1, OMBRIX_WRITELOCK, R},
    {'A', Op::ReadUnlock, "Parts", -1, 0, 0},
    {'B', Op::WriteUnlockTrans, "Parts", -1, 0, 0},
    {'A', Op::WriteLockTrans, "Parts", 1, 0, W | T},
    {'A', Op::WriteUnlockTrans, "Parts", -1, 0, 0},
    // The database transaction lock stops writers at their transaction byte, not readers.
    {'A', Op::DatabaseTransLock, "Parts", -1, 0, T},
    {'A', Op::States, "Bolts", -1, 0, T},
    {'A', Op::States, "Added later", -1, 0, T},  // a table added under the lock carries it too
    {'B', Op::WriteLockTrans, "Parts", -1, OMBRIX_WRITELOCK, 0},
    {'B', Op::WriteLock, "Parts", 0, 0, W},
    {'B', Op::WriteUnlock, "Parts", -1, 0, 0},
    {'B', Op::ReadLock, "Parts", 1, 0, R},
    // The commit lock waits for every reader, then keeps readers out.
    {'A', Op::DatabaseCommitLock, "Parts", -1, OMBRIX_TRANSLOCK, T},
    {'B', Op::ReadUnlock, "Parts", -1, 0, 0},
    {'A', Op::DatabaseCommitLock, "Parts", -1, 0, W | T},
    {'A', Op::States, "Bolts", -1, 0, W | T},
    {'B', Op::ReadLock, "Bolts", -1, OMBRIX_READLOCK, 0},
    {'A', Op::DatabaseCommitUnlock, "Parts", -1, 0, T},
    {'B', Op::ReadLock, "Bolts", 1, 0, R},
    {'B', Op::ReadUnlock, "Bolts", -1, 0, 0},
    {'A', Op::DatabaseTransUnlock, "Parts", -1, 0, 0},
    {'A', Op::States, "Added later", -1, 0, 0},
    {'B', Op::WriteLockTrans, "Parts", 1, 0, W | T},
    {'B', Op::WriteUnlockTrans, "Parts", -1, 0, 0},
    // Giving up a database lock that is not held fails.
    {'A', Op::DatabaseTransUnlock, "Parts", -1, OMBRIX_TRANSUNLOCK, 0, "Transaction cannot unlock the database 'locks'"},
    {'A', Op::DatabaseCommitUnlock, "Parts", -1, OMBRIX_TRANSUNLOCK, 0},
};

TEST_F(CoreLock, LockStatesBetweenTwoOpeners) {
    auto A = Opened();
    auto B = Opened();
    int Index = 0;
    for (const Step& S : kScenario) {
        SCOPED_TRACE("step " + std::to_string(Index++));
        TOMBRIXDatabaseLockManager& Database = S.Who == 'A' ? *A : *B;
        TOMBRIXTableLockManager* Table = Database.AddTable(S.Table);
        int Result = -2;
        const auto Error = Raised([&] { Result = Perform(Database, *Table, S.Operation); });
        EXPECT_EQ(Error.Code, S.Code) << Error.Message;
        if (S.Code == 0) {
            EXPECT_EQ(Result, S.Result);
        }
        if (S.Message != nullptr) {
            EXPECT_NE(Error.Message.find(S.Message), std::string::npos) << Error.Message;
        }
        EXPECT_EQ(Table->LockStates(), S.StatesAfter);
    }
    EXPECT_EQ(A->LockFile()->BaseFile()->LockCount(), 0u);  // every lock was given back
}

TEST_F(CoreLock, GivingUpATableLockThatIsNotHeldFails) {
    auto Database = Opened();
    TOMBRIXTableLockManager* Table = Database->AddTable("Parts");
    Table->AddLockState(lsWriteLocked);
    EXPECT_EQ(Raised([&] { Table->WriteUnlock(false); }).Code, OMBRIX_WRITEUNLOCK);
    Table->RemoveLockState(lsWriteLocked);
    Table->AddLockState(lsTransLocked);
    EXPECT_EQ(Raised([&] { Table->WriteUnlock(true); }).Code, OMBRIX_WRITEUNLOCK);
    EXPECT_EQ(Raised([&] { Table->TransUnlock(); }).Code, OMBRIX_TRANSUNLOCK);
    EXPECT_TRUE(Table->HasLockState(lsTransLocked));
    // Without the state there is nothing to give up.
    Table->RemoveLockState(lsTransLocked);
    Table->TransUnlock();
    Table->ReadUnlock();
    Table->WriteUnlock(true);
    EXPECT_EQ(Table->LockStates(), 0);
}

TEST_F(CoreLock, ClosingAManagerGivesUpWhatItHeld) {
    auto Keeper = Opened();
    auto Holder = Opened();
    EXPECT_TRUE(Holder->AddTable("Bolts")->ReadLock());
    Holder->TransLockDatabase();
    EXPECT_FALSE(Holder->AddTable("Parts")->WriteLock(true));  // the transaction byte is covered already
    TOMBRIXTableLockManager* Parts = Keeper->AddTable("Parts");
    EXPECT_EQ(Raised([&] { Parts->ReadLock(); }).Code, OMBRIX_READLOCK);
    EXPECT_EQ(Keeper->LockFile()->BaseFile()->LockCount(), 3u);
    Holder.reset();
    // The file stays open through Keeper, so its lock list lives on: the closed manager must
    // have taken its own entries out of it.
    EXPECT_EQ(Keeper->LockFile()->BaseFile()->LockCount(), 0u);
    Keeper->TransLockDatabase();
    EXPECT_FALSE(Parts->WriteLock(true));
    EXPECT_EQ(Parts->LockStates(), W | T);
}

TEST_F(CoreLock, WaitRetriesUntilTheHolderLetsGo) {
    WriteDiskFile("data.tst", std::vector<uint8_t>(16, 0));
    auto Database = Opened();
    TOMBRIXEngineFile Holder(Directory() + "data.tst", false);
    TOMBRIXEngineFile Waiter(Directory() + "data.tst", false);
    Holder.OpenFile();
    Waiter.OpenFile();
    const int64_t Offset = Engine().RecordLockByte - 5;
    ASSERT_TRUE(Holder.LockRegion(static_cast<uint64_t>(Offset), 1, true));
    // A timeout of 0 tries once and does not wait.
    int Waits = 0;
    Database->OnLockWait = [&] { ++Waits; };
    EXPECT_FALSE(Database->LockWithTimeout(Waiter, Offset, 1, 0));
    EXPECT_EQ(Waits, 0);

    std::promise<void> Waiting;
    Database->OnLockWait = [&] { Waiting.set_value(); };
    auto Result = std::async(std::launch::async, [&] { return Database->LockWithTimeout(Waiter, Offset, 1, 60); });
    ASSERT_EQ(Waiting.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(Holder.LockRegion(static_cast<uint64_t>(Offset), 1, false));
    EXPECT_TRUE(Result.get());
    EXPECT_FALSE(Holder.LockRegion(static_cast<uint64_t>(Offset), 1, true));  // now the waiter's
}

// Locking is off when the lock file is marked read-only (here: no write permission) or
// cannot be opened at all: every lock succeeds at once and nothing is written.
enum class Disabled { ReadOnlyFile, NoLockFile };

class CoreLockDisabled : public CoreLock, public ::testing::WithParamInterface<Disabled> {};

TEST_P(CoreLockDisabled, EveryLockSucceedsAtOnceAndNothingIsWritten) {
    std::string Where = Directory();
    std::vector<uint8_t> Before;
    if (GetParam() == Disabled::ReadOnlyFile) {
        Opened()->AddTable("Parts");
        Before = ReadDiskFile(LockFilePath());
        std::filesystem::permissions(LockFilePath(), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
    } else {
        Where += "missing/";
    }
    auto A = Opened(Where);
    auto B = Opened(Where);
    for (auto* Database : {A.get(), B.get()}) {
        EXPECT_TRUE(Database->IsOpen());
        EXPECT_TRUE(Database->ReadOnly());
    }
    TOMBRIXTableLockManager* PartsA = A->AddTable("Parts");
    TOMBRIXTableLockManager* PartsB = B->AddTable("parts");
    EXPECT_EQ(PartsA->TableID(), 1);
    EXPECT_EQ(PartsB->TableID(), 1);
    EXPECT_TRUE(PartsA->WriteLock(true));
    EXPECT_TRUE(PartsB->WriteLock(true));
    EXPECT_EQ(PartsB->LockStates(), W | T);
    EXPECT_TRUE(B->AddTable("Bolts")->ReadLock());
    EXPECT_TRUE(A->AddTable("Bolts")->ReadLock());
    A->TransLockDatabase();
    A->TransWriteLockDatabase();
    B->TransLockDatabase();
    EXPECT_EQ(A->AddTable("Bolts")->LockStates(), R | W | T);
    A->TransWriteUnlockDatabase();
    A->TransUnlockDatabase();
    PartsA->WriteUnlock(true);
    EXPECT_EQ(PartsA->LockStates(), 0);
    EXPECT_EQ(A->AddTable("New")->TableID(), 3);
    if (GetParam() == Disabled::ReadOnlyFile) {
        EXPECT_EQ(A->LockFile()->BaseFile()->LockCount(), 0u);
        EXPECT_EQ(ReadDiskFile(LockFilePath()), Before);
    } else {
        EXPECT_EQ(A->LockFile(), nullptr);
        EXPECT_FALSE(std::filesystem::exists(Where));
    }
}

INSTANTIATE_TEST_SUITE_P(CoreLock, CoreLockDisabled, ::testing::Values(Disabled::ReadOnlyFile, Disabled::NoLockFile));

TEST_F(CoreLock, InMemoryDatabaseKeepsItsLockFileInMemory) {
    const std::string Where = "corelock-memory/";
    {
        TOMBRIXEngineFile Table(Where + "Cust.dat", true);
        Table.CreateFile();
        TOMBRIXEngineFile Index(Where + "Cust.idx", true);
        Index.CreateFile();
    }
    {
        auto A = Opened(Where, true);
        auto B = Opened(Where, true);
        EXPECT_FALSE(A->ReadOnly());
        ASSERT_NE(A->LockFile(), nullptr);
        EXPECT_TRUE(A->LockFile()->InMemory());
        EXPECT_EQ(A->LockFileName(), Where + "ombrix.lck");
        EXPECT_TRUE(Engine().FileExists(Where + "ombrix.lck", true, true));
        EXPECT_FALSE(std::filesystem::exists(Where));

        EXPECT_EQ(B->FindTable("cust"), 1);
        EXPECT_EQ(A->AddTable("Orders")->TableID(), 2);
        std::vector<uint8_t> Bytes(64);
        Bytes.resize(A->LockFile()->ReadAt(0, Bytes.data(), 64, true));
        EXPECT_EQ(Bytes, LockFileBytes(2, {"Cust", "Orders"}));

        EXPECT_TRUE(A->AddTable("Cust")->WriteLock(true));
        EXPECT_EQ(Raised([&] { B->AddTable("Cust")->ReadLock(); }).Code, OMBRIX_READLOCK);
        A->AddTable("Cust")->WriteUnlock(true);
        EXPECT_TRUE(B->AddTable("Cust")->ReadLock());
    }
    for (const char* Name : {"ombrix.lck", "Cust.dat", "Cust.idx"}) {
        TOMBRIXEngineFile(Where + Name, true).DeleteFile();
    }
}

}  // namespace
}  // namespace ombrix
