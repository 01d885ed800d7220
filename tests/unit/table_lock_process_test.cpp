// The lock file between real processes: probe programs (tests/tools/ombrix_lock_probe.cpp)
// hold and wait for table locks while this process and other probes look on. A probe that
// must wait is started with long lock timeouts and says WAITING when its wait begins, so the
// test releases the lock it waits for while it is inside its wait; the others (and this
// process) use timeouts of 0, so a refused lock fails at once. Nothing here sleeps.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/ombrix_errors.h"
#include "engine/table/ombrix_lock_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/core_lock_support.h"
#include "unit/support/process_probe.h"

namespace ombrix {
namespace {

using testing::EngineLockSettings;
using testing::ProcessProbe;
using testing::Raised;
using testing::ReadDiskFile;
using testing::ScratchDirectory;

// Lock timeouts (read, write, transaction) in seconds.
const std::vector<std::string> kPatient = {"60", "60", "60"};
const std::vector<std::string> kImpatient = {"0", "0", "0"};

class CoreLockProcess : public ::testing::Test {
protected:
    std::string Directory() const { return Dir.Path().string() + "/"; }
    // A probe with the database's lock file open.
    std::unique_ptr<ProcessProbe> Started(const std::vector<std::string>& Timeouts) {
        auto Probe = std::make_unique<ProcessProbe>("ombrix_lock_probe", Timeouts);
        EXPECT_TRUE(Probe->Started()) << "the probe program is not next to the test program";
        EXPECT_EQ(Probe->Ask("open " + Directory()), "OK 0");
        return Probe;
    }
    TOMBRIXDatabaseLockManager& Mine() {
        if (!FMine) {
            FMine = std::make_unique<TOMBRIXDatabaseLockManager>(Directory(), false, "locks");
            FMine->Open();
        }
        return *FMine;
    }
    TOMBRIXTableLockManager& MyTable(const std::string& Name) { return *Mine().AddTable(Name); }
    void Touch(const std::string& Name) { std::ofstream(Directory() + Name).put('x'); }

    EngineLockSettings Settings{0, 0, 0};  // first: outlives every lock taken below
    ScratchDirectory Dir;
    std::unique_ptr<TOMBRIXDatabaseLockManager> FMine;
};

TEST_F(CoreLockProcess, TwoReadersAtOnceAndAWriterWaitingForBoth) {
    auto First = Started(kImpatient);
    auto Second = Started(kImpatient);
    auto Writer = Started(kPatient);
    EXPECT_EQ(First->Ask("read-lock Parts"), "OK 1");
    EXPECT_EQ(Second->Ask("read-lock Parts"), "OK 1");
    EXPECT_EQ(Raised([&] { MyTable("Parts").WriteLock(true); }).Code, OMBRIX_WRITELOCK);

    ASSERT_EQ(Writer->Ask("notify on"), "OK");
    ASSERT_TRUE(Writer->Send("write-lock Parts 1"));
    ASSERT_EQ(Writer->Reply(), "WAITING");
    EXPECT_EQ(First->Ask("read-unlock Parts"), "OK");
    // One reader is left: the writer is still waiting, so a reader still gets in.
    EXPECT_TRUE(MyTable("Parts").ReadLock());
    MyTable("Parts").ReadUnlock();
    EXPECT_EQ(Second->Ask("read-unlock Parts"), "OK");
    EXPECT_EQ(Writer->Reply(), "OK 1");
    EXPECT_EQ(Writer->Ask("states Parts"), "OK 6");

    EXPECT_EQ(First->Ask("read-lock Parts"), "ERR 10225");
    EXPECT_EQ(Writer->Ask("write-unlock Parts 1"), "OK");
    EXPECT_EQ(First->Ask("read-lock Parts"), "OK 1");
}

TEST_F(CoreLockProcess, TwoWritersMeetAtTheTransactionByte) {
    auto First = Started(kImpatient);
    auto Second = Started(kPatient);
    EXPECT_EQ(First->Ask("write-lock Parts 1"), "OK 1");
    ASSERT_EQ(Second->Ask("notify on"), "OK");
    ASSERT_TRUE(Second->Send("write-lock Parts 1"));
    ASSERT_EQ(Second->Reply(), "WAITING");
    // The first gives up its write range but keeps the transaction byte: the second waits on
    // at that byte and has not taken the range, which a reader can still enter.
    EXPECT_EQ(First->Ask("write-unlock Parts 0"), "OK");
    EXPECT_EQ(First->Ask("states Parts"), "OK 4");
    EXPECT_TRUE(MyTable("Parts").ReadLock());
    MyTable("Parts").ReadUnlock();
    EXPECT_EQ(First->Ask("write-unlock Parts 1"), "OK");
    EXPECT_EQ(Second->Reply(), "OK 1");
    EXPECT_EQ(First->Ask("write-lock Parts 1"), "ERR 10227");
    EXPECT_EQ(First->Ask("states Parts"), "OK 0");
    EXPECT_EQ(Second->Ask("write-unlock Parts 1"), "OK");
    EXPECT_EQ(First->Ask("write-lock Parts 1"), "OK 1");
}

TEST_F(CoreLockProcess, DatabaseTransactionLockStopsWritersButNotReaders) {
    auto Holder = Started(kImpatient);
    auto Other = Started(kImpatient);
    EXPECT_EQ(Holder->Ask("add Parts"), "OK 1");
    EXPECT_EQ(Holder->Ask("db-trans-lock"), "OK");
    EXPECT_EQ(Holder->Ask("states Parts"), "OK 4");
    EXPECT_EQ(Other->Ask("write-lock Parts 1"), "ERR 10227");
    EXPECT_EQ(Other->Ask("trans-lock Bolts"), "ERR 10229");
    EXPECT_EQ(Other->Ask("read-lock Parts"), "OK 1");
    // Committing waits for the readers of every table, then keeps readers out.
    EXPECT_EQ(Holder->Ask("db-commit-lock"), "ERR 10229");
    EXPECT_EQ(Other->Ask("read-unlock Parts"), "OK");
    EXPECT_EQ(Holder->Ask("db-commit-lock"), "OK");
    EXPECT_EQ(Holder->Ask("states Parts"), "OK 6");
    EXPECT_EQ(Other->Ask("read-lock Bolts"), "ERR 10225");
    EXPECT_EQ(Holder->Ask("db-commit-unlock"), "OK");
    EXPECT_EQ(Holder->Ask("db-trans-unlock"), "OK");
    EXPECT_EQ(Other->Ask("write-lock Parts 1"), "OK 1");
}

TEST_F(CoreLockProcess, LocksOfAKilledProcessPassToTheOthers) {
    auto Victim = Started(kImpatient);
    EXPECT_EQ(Victim->Ask("read-lock Bolts"), "OK 1");
    EXPECT_EQ(Victim->Ask("write-lock Parts 1"), "OK 1");
    EXPECT_EQ(Victim->Ask("trans-lock Gears"), "OK 1");
    EXPECT_EQ(Raised([&] { MyTable("Parts").ReadLock(); }).Code, OMBRIX_READLOCK);
    EXPECT_EQ(Raised([&] { MyTable("Bolts").WriteLock(false); }).Code, OMBRIX_WRITELOCK);
    EXPECT_EQ(Raised([&] { MyTable("Gears").TransLock(); }).Code, OMBRIX_TRANSLOCK);
    Victim->Kill();
    EXPECT_TRUE(MyTable("Parts").WriteLock(true));
    EXPECT_FALSE(MyTable("Bolts").WriteLock(false));
    EXPECT_TRUE(MyTable("Gears").TransLock());
    MyTable("Parts").WriteUnlock(true);
    MyTable("Bolts").WriteUnlock(false);
    MyTable("Gears").TransUnlock();

    // The same for the database-wide locks.
    auto Committer = Started(kImpatient);
    EXPECT_EQ(Committer->Ask("db-trans-lock"), "OK");
    EXPECT_EQ(Committer->Ask("db-commit-lock"), "OK");
    EXPECT_EQ(Raised([&] { Mine().TransLockDatabase(); }).Code, OMBRIX_TRANSLOCK);
    Committer->Kill();
    Mine().TransLockDatabase();
    Mine().TransWriteLockDatabase();
    EXPECT_EQ(MyTable("Parts").LockStates(), lsWriteLocked | lsTransLocked);
}

TEST_F(CoreLockProcess, ProcessesCreatingTheLockFileAtOnceShareOneList) {
    for (const char* Name : {"a.dat", "b.dat", "c.dat"}) Touch(Name);
    constexpr int kProbes = 6;
    std::vector<std::unique_ptr<ProcessProbe>> Probes;
    for (int I = 0; I < kProbes; ++I) {
        Probes.push_back(std::make_unique<ProcessProbe>("ombrix_lock_probe", kImpatient));
        ASSERT_TRUE(Probes.back()->Started());
    }
    // Every probe is told to open before any answer is read.
    for (auto& Probe : Probes) ASSERT_TRUE(Probe->Send("open " + Directory()));
    for (auto& Probe : Probes) EXPECT_EQ(Probe->Reply(), "OK 0");
    for (int I = 0; I < kProbes; ++I) ASSERT_TRUE(Probes[I]->Send("add P" + std::to_string(I)));
    std::set<std::string> IDs;
    for (auto& Probe : Probes) IDs.insert(Probe->Reply());
    EXPECT_EQ(IDs, (std::set<std::string>{"OK 4", "OK 5", "OK 6", "OK 7", "OK 8", "OK 9"}));
    // Adding a name the others may have added already makes each read the final list.
    for (auto& Probe : Probes) ASSERT_TRUE(Probe->Send("add Zeta"));
    for (auto& Probe : Probes) EXPECT_EQ(Probe->Reply(), "OK 10");

    // The file: one creation and seven additions.
    const std::vector<uint8_t> Bytes = ReadDiskFile(Directory() + "ombrix.lck");
    ASSERT_GE(Bytes.size(), 8u);
    const uint32_t Count = Bytes[0] | (Bytes[1] << 8) | (Bytes[2] << 16) | (static_cast<uint32_t>(Bytes[3]) << 24);
    EXPECT_EQ(Count, 8u);
    std::string Names;
    for (size_t At = 8; At < Bytes.size(); At += 1 + Bytes[At]) {
        ASSERT_LE(At + 1 + Bytes[At], Bytes.size());
        if (!Names.empty()) Names += ',';
        Names.append(reinterpret_cast<const char*>(&Bytes[At + 1]), Bytes[At]);
    }
    EXPECT_EQ(Names.substr(0, 6), "a,b,c,");
    EXPECT_EQ(Names.substr(Names.size() - 5), ",Zeta");
    for (int I = 0; I < kProbes; ++I) {
        const std::string Name = "P" + std::to_string(I);
        const std::string Reply = Probes[I]->Ask("find " + Name);
        ASSERT_EQ(Reply.substr(0, 3), "OK ");
        const int ID = std::stoi(Reply.substr(3));
        std::istringstream List(Names);
        std::string Entry;
        for (int N = 0; N < ID; ++N) std::getline(List, Entry, ',');
        EXPECT_EQ(Entry, Name);  // the ID it was given is its place in the file
    }
    for (auto& Probe : Probes) EXPECT_EQ(Probe->Ask("list"), "OK 8 " + Names);
}

}  // namespace
}  // namespace ombrix
