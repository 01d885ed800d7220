// Commits cut short in real processes (the probe program tests/tools/ombrix_journal_probe.cpp
// and the soak program tests/tools/ombrix_soak.cpp). The probe makes one transaction over
// two tables (rows appended with memos, rows renamed with longer memos, rows deleted, index
// pages split) and is ended at every point of its commit: after each change of a file
// (killed), or at each flush with the writes not yet flushed lost (power loss). A fresh
// reader then finds each table exactly as before the commit or exactly as after it, byte
// for byte, its checks clean, and no journal left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/session/ombrix_session_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/journal_support.h"
#include "unit/support/process_probe.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;

using testing::ProcessProbe;
using testing::ScratchDirectory;
using testing::TableAccount;

using TFiles = std::map<std::string, std::vector<uint8_t>>;

// Where a data header keeps the time of its last write: two runs of one commit differ there.
constexpr size_t kLastUpdatedOffset = 63;
constexpr size_t kLastUpdatedSize = 8;

bool IsJournal(const std::string& Name) { return Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".jnl") == 0; }

// Every table file of a directory (not the lock file, not the journals), by name.
TFiles FilesOf(const fs::path& Directory) {
    TFiles Files;
    for (const fs::directory_entry& Entry : fs::directory_iterator(Directory)) {
        const std::string Name = Entry.path().filename().string();
        if (Name == Engine().LockFileName || IsJournal(Name)) continue;
        std::ifstream Stream(Entry.path(), std::ios::binary);
        Files[Name] = std::vector<uint8_t>(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
    }
    return Files;
}

TFiles WithoutTimes(TFiles Files) {
    for (auto& [Name, Bytes] : Files) {
        if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".dat") == 0 &&
            Bytes.size() >= kLastUpdatedOffset + kLastUpdatedSize)
            std::fill_n(Bytes.begin() + kLastUpdatedOffset, kLastUpdatedSize, 0);
    }
    return Files;
}

void CopyDirectory(const fs::path& From, const fs::path& To) {
    fs::remove_all(To);
    fs::create_directories(To);
    for (const fs::directory_entry& Entry : fs::directory_iterator(From)) fs::copy_file(Entry.path(), To / Entry.path().filename());
}

// What a reader opening the database now finds: both tables' accounts.
struct TState {
    TableAccount Orders;
    TableAccount Items;
};

TState StateOf(const fs::path& Directory) {
    TOMBRIXSessionManager Session{"Reader"};
    TOMBRIXDatabaseManager* Database = Session.OpenDatabase("", Directory.string(), false);
    TState State{testing::AccountOfTable(*Database, "Orders"), testing::AccountOfTable(*Database, "Items")};
    Session.CloseDatabase(Database);
    return State;
}

class TableJournalProcess : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        ProcessProbe Check{"ombrix_journal_probe"};
        ASSERT_TRUE(Check.Started()) << "the probe program is not next to the test program";
        {
            TOMBRIXSessionManager Session{"Builder"};
            TOMBRIXDatabaseManager* Database = Session.OpenDatabase("", Base.Path().string(), false);
            testing::BuildJournalScenario(*Database);
            Session.CloseDatabase(Database);
        }
        BeforeFiles = FilesOf(Base.Path());
        CopyDirectory(Base.Path(), Work.Path());
        Before = StateOf(Work.Path());
        ASSERT_TRUE(Before.Orders.Faults.empty()) << Before.Orders.Faults.front();
        ASSERT_TRUE(Before.Items.Faults.empty()) << Before.Items.Faults.front();
    }

    // Runs the scenario's commit in a probe, armed with Arm ("" for none); answers the reply
    // to the commit ("NO REPLY" when the probe was ended in it).
    std::string RunCommit(bool Flush, const std::string& Arm, const std::string& After = std::string()) {
        CopyDirectory(Base.Path(), Work.Path());
        ProcessProbe Probe{"ombrix_journal_probe"};
        EXPECT_EQ(Probe.Ask("open " + Work.Path().string() + " " + (Flush ? "1" : "0")), "OK");
        EXPECT_EQ(Probe.Ask(std::string("scenario ") + (GetParam() ? "1" : "0")), "OK");
        if (!Arm.empty()) {
            EXPECT_EQ(Probe.Ask(Arm), "OK");
        }
        std::string Reply = Probe.Ask("commit");
        if (!After.empty() && Reply.rfind("OK", 0) == 0) Reply = Probe.Ask(After);
        if (Reply.rfind("OK", 0) == 0) {
            EXPECT_EQ(Probe.Quit(), 0);
        }
        return Reply;
    }

    // The commit's result without interruption: its state and files, and how many changes
    // and flushes it made.
    void Reference(bool Flush, uint32_t& Changes, uint32_t& Flushes) {
        const std::string Reply = RunCommit(Flush, "crash 0");
        ASSERT_EQ(Reply.rfind("OK ", 0), 0u) << Reply;
        std::istringstream(Reply.substr(3)) >> Changes >> Flushes;
        AfterFiles = WithoutTimes(FilesOf(Work.Path()));
        After = StateOf(Work.Path());
        ASSERT_TRUE(After.Orders.Faults.empty()) << After.Orders.Faults.front();
        ASSERT_NE(After.Orders.Text, Before.Orders.Text);
        ASSERT_NE(After.Items.Text, Before.Items.Text);
    }

    // The work directory as a fresh reader finds it: each table exactly before or exactly
    // after (its account, and its files to the byte); an unrestricted commit keeps or undoes
    // both tables together. Answers 0: both before, 1: both after, 2: one each (restricted).
    int ExpectBeforeOrAfter(const std::string& Where) {
        const TState Now = StateOf(Work.Path());
        const TFiles Files = FilesOf(Work.Path());
        for (const fs::directory_entry& Entry : fs::directory_iterator(Work.Path())) {
            if (IsJournal(Entry.path().filename().string())) {
                EXPECT_EQ(fs::file_size(Entry.path()), 0u) << Where << ": a journal still holds something: " << Entry.path();
            }
        }
        auto FilesOfTable = [](const TFiles& All, const std::string& Table) {
            TFiles Result;
            for (const auto& [Name, Bytes] : All) {
                if (Name.rfind(Table + ".", 0) == 0) Result.emplace(Name, Bytes);
            }
            return Result;
        };
        int Kept = 0;
        int Undone = 0;
        const struct {
            const char* Name;
            const TableAccount& Now;
            const TableAccount& Before;
            const TableAccount& After;
        } Tables[] = {{"Orders", Now.Orders, Before.Orders, After.Orders}, {"Items", Now.Items, Before.Items, After.Items}};
        for (const auto& Table : Tables) {
            EXPECT_TRUE(Table.Now.Faults.empty()) << Where << ": " << Table.Name << ": " << Table.Now.Faults.front();
            if (Table.Now.Text == Table.Before.Text) {
                ++Undone;
                EXPECT_TRUE(FilesOfTable(Files, Table.Name) == FilesOfTable(BeforeFiles, Table.Name))
                    << Where << ": " << Table.Name << " rolled back, but not to the very bytes";
            } else if (Table.Now.Text == Table.After.Text) {
                ++Kept;
                EXPECT_TRUE(FilesOfTable(WithoutTimes(Files), Table.Name) == FilesOfTable(AfterFiles, Table.Name))
                    << Where << ": " << Table.Name << " committed, but not to the very bytes";
            } else {
                ADD_FAILURE() << Where << ": " << Table.Name << " is neither as before nor as after the commit";
            }
        }
        if (!GetParam()) {
            EXPECT_TRUE(Kept == 0 || Undone == 0) << Where << ": one table committed, the other not";
        }
        return Undone == 2 ? 0 : Kept == 2 ? 1 : 2;
    }

    ScratchDirectory Base;
    ScratchDirectory Work;
    TFiles BeforeFiles;
    TFiles AfterFiles;
    TState Before;
    TState After;
};

TEST_P(TableJournalProcess, AProcessKilledAfterAnyChangeOfItsCommitLeavesEveryTableBeforeOrAfter) {
    uint32_t Changes = 0;
    uint32_t Flushes = 0;
    Reference(false, Changes, Flushes);
    ASSERT_GT(Changes, 10u);
    int Outcomes[3] = {0, 0, 0};
    for (uint32_t K = 1; K <= Changes; ++K) {
        ASSERT_EQ(RunCommit(false, "crash " + std::to_string(K)), "NO REPLY") << "change " << K;
        ++Outcomes[ExpectBeforeOrAfter("killed after change " + std::to_string(K) + " of " + std::to_string(Changes))];
        if (HasFailure()) break;
    }
    // Cut before its journal was ended the commit is undone; after, it is kept. A restricted
    // commit ends each table's journal in turn.
    EXPECT_GT(Outcomes[0], 0);
    EXPECT_GT(Outcomes[1], 0);
    if (GetParam()) {
        EXPECT_GT(Outcomes[2], 0);
    }
}

TEST_P(TableJournalProcess, APowerLossAtAnyFlushOfAForcedCommitLeavesEveryTableBeforeOrAfter) {
    uint32_t Changes = 0;
    uint32_t Flushes = 0;
    Reference(true, Changes, Flushes);
    ASSERT_GT(Flushes, 3u);
    for (uint32_t K = 1; K <= Flushes; ++K) {
        ASSERT_EQ(RunCommit(true, "power " + std::to_string(K)), "NO REPLY") << "flush " << K;
        // The commit was not reported done: it may be undone, and with forced flushes it is
        // (a restricted commit's tables each by itself: the first may be done already).
        const int Outcome =
            ExpectBeforeOrAfter("power lost at flush " + std::to_string(K) + " of " + std::to_string(Flushes));
        if (!GetParam()) {
            EXPECT_EQ(Outcome, 0) << "flush " << K;
        }
        if (HasFailure()) break;
    }
    // A commit reported done survives the power loss that follows it.
    ASSERT_EQ(RunCommit(true, "power " + std::to_string(Flushes + 1), "powerfail"), "NO REPLY");
    EXPECT_EQ(ExpectBeforeOrAfter("power lost after the commit"), 1);
}

INSTANTIATE_TEST_SUITE_P(TableJournal, TableJournalProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                             return std::string(Info.param ? "Restricted" : "Unrestricted");
                         });

// Four processes write transactions with memos into one table while a driver kills one of
// them at random moments and starts it again: every reported commit is there exactly once,
// none is torn, nothing else is there, and the table checks clean. (At length:
// scripts/soak.sh.)
TEST(TableJournalSoak, KilledWritersNeverTearTheSharedTable) {
    ScratchDirectory Directory;
    ProcessProbe Driver{"ombrix_soak", {"drive", Directory.Path().string(), "4", "4", "7", "120"}};
    ASSERT_TRUE(Driver.Started());
    std::string Line;
    std::string Last;
    while ((Line = Driver.Reply(300000)) != "NO REPLY") Last = Line;
    EXPECT_EQ(Last.rfind("SOAK OK", 0), 0u) << Last;
}

}  // namespace
}  // namespace ombrix
