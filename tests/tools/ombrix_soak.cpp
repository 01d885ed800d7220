// The multi-process soak of commits: several worker processes write transactions with memo
// values into one shared table while a driver kills one of them at random moments (often
// within milliseconds of its commit call) and starts it again. At the end the driver reads
// the table: every commit a worker reported is there exactly once, a commit cut short is
// there whole or not at all, nothing else is, every value reads back, and the table checks
// clean (index trees, index page accounting, memo chains that share no block).
//
//   ombrix_soak drive <directory> <seconds> [<workers> [<seed> [<mean kill interval ms>]]]
//       runs the soak in a new (empty or missing) directory; the last line of its output is
//       "SOAK OK ..." (exit code 0) or "SOAK FAIL <reason>" (exit code 1)
//   ombrix_soak worker <directory> <worker> <generation> <seconds>
//       one worker (the driver starts them): writes transactions for the given time, telling
//       each on its standard output:
//         TRY <worker> <generation> <sequence> <rows>   before the commit call
//         DONE <worker> <generation> <sequence>         once the commit returned
//       Even workers use transactions restricted to the table, odd ones unrestricted
//       transactions; every fifth transaction of a worker is written outside a transaction,
//       row by row (then each row is a commit of its own, told as TRY/DONE with one row).
//
// scripts/soak.sh runs it at length; the unit tests run it for a few seconds.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/ombrix_session_manager.h"
#include "tests/support/process_starter.h"
#include "tests/unit/support/journal_support.h"

namespace {

using namespace ombrix;
using Clock = std::chrono::steady_clock;

constexpr const char* kTable = "Soak";

// Row IDs: ((worker * 1000 + generation) * 1000 + sequence) * 10 + row.
int32_t RowID(int32_t Worker, int32_t Generation, int32_t Sequence, int32_t Row) {
    return ((Worker * 1000 + Generation) * 1000 + Sequence) * 10 + Row;
}

uint32_t NoteLength(int32_t ID) { return 1 + static_cast<uint32_t>(ID * 7919u) % 1500; }

std::string RowName(int32_t ID) { return "W" + std::to_string(ID); }

int RunWorker(const std::string& Directory, int32_t Worker, int32_t Generation, int32_t Seconds) {
    testing::EnsureEngineReady();
    // A restricted and an unrestricted transaction can wait for each other's locks; the
    // wait ends the one that timed out (FAIL: it is rolled back and not counted). Short
    // waits keep such a pair from stalling the run.
    testing::ShortLockWaits Waits(5);
    TOMBRIXSessionManager Session{"Soak"};
    TOMBRIXDatabaseManager* Database = Session.OpenDatabase("", Directory, false);
    TOMBRIXTableManager* Table = Database->OpenTable(kTable, "", false, false, false, false, false, true);
    std::mt19937 Random(static_cast<uint32_t>(Worker * 7919 + Generation * 104729));
    const auto End = Clock::now() + std::chrono::seconds(Seconds);
    for (int32_t Sequence = 0; Sequence < 1000 && Clock::now() < End; ++Sequence) {
        const int32_t Rows = 1 + static_cast<int32_t>(Random() % 5);
        const bool Plain = Sequence % 5 == 4;
        if (Plain) {
            // Each row is a write-back of its own.
            for (int32_t Row = 0; Row < Rows; ++Row) {
                const int32_t ID = RowID(Worker, Generation, Sequence, Row);
                std::cout << "TRY " << Worker << " " << Generation << " " << Sequence * 10 + Row << " 1" << std::endl;
                try {
                    testing::InsertRow(*Table, {ID, RowName(ID), testing::NoteFor(ID, NoteLength(ID))});
                } catch (const EOMBRIXEngineError& E) {
                    std::cout << "FAIL " << Worker << " " << Generation << " " << Sequence * 10 + Row << " "
                              << E.ErrorCode() << std::endl;
                    continue;
                }
                std::cout << "DONE " << Worker << " " << Generation << " " << Sequence * 10 + Row << std::endl;
            }
            continue;
        }
        try {
            if (Worker % 2 == 0) {
                Database->StartTransaction(false, {kTable});
            } else {
                Database->StartTransaction(false, {});
            }
            for (int32_t Row = 0; Row < Rows; ++Row) {
                const int32_t ID = RowID(Worker, Generation, Sequence, Row);
                testing::InsertRow(*Table, {ID, RowName(ID), testing::NoteFor(ID, NoteLength(ID))});
            }
            std::cout << "TRY " << Worker << " " << Generation << " " << Sequence * 10 << " " << Rows << std::endl;
            Database->CommitTransaction(false, true);
            std::cout << "DONE " << Worker << " " << Generation << " " << Sequence * 10 << std::endl;
        } catch (const EOMBRIXEngineError& E) {
            // A lock that could not be had in time: nothing of the transaction stays.
            std::cout << "FAIL " << Worker << " " << Generation << " " << Sequence * 10 << " " << E.ErrorCode()
                      << std::endl;
            Database->RollbackTransaction();
        }
    }
    Database->CloseTable(Table, false, false, false, false);
    Session.CloseDatabase(Database);
    return 0;
}

// One worker process as the driver sees it.
struct TWorker {
    int32_t Number = 0;
    int32_t Generation = 0;
    std::unique_ptr<tests::TPlatformProcess> Process;
};

// A transaction (worker, generation, sequence) and its rows.
struct TTransaction {
    int32_t Rows = 0;
    bool Done = false;
};
using TKey = std::tuple<int32_t, int32_t, int32_t>;

class TDriver {
public:
    TDriver(std::string Directory, int32_t Seconds, int32_t Workers, uint32_t Seed, uint32_t MeanKillMs)
        : FDirectory(std::move(Directory)), FSeconds(Seconds), FWorkerCount(Workers), FRandom(Seed), FMeanKillMs(MeanKillMs) {}

    int Run() {
        std::filesystem::create_directories(FDirectory);
        if (FDirectory.back() != '/') FDirectory += '/';
        {
            testing::EnsureEngineReady();
            TOMBRIXSessionManager Session{"SoakDriver"};
            TOMBRIXDatabaseManager* Database = Session.OpenDatabase("", FDirectory, false);
            testing::CreateJournalTable(*Database, kTable, 1024, 256);
            Session.CloseDatabase(Database);
        }
        FSelf = tests::PlatformExecutablePath();
        for (int32_t I = 0; I < FWorkerCount; ++I) {
            FWorkers.push_back(TWorker{I, 0, nullptr});
            Start(FWorkers.back());
        }
        // Workers end by themselves when the time is up; a killed one starts again at once
        // with the time left.
        auto NextKill = Clock::now() + KillInterval();
        while (Clock::now() < FEnd() - std::chrono::milliseconds(500)) {
            Drain(1);
            if (Clock::now() >= NextKill) {
                KillOne();
                NextKill = Clock::now() + KillInterval();
            }
        }
        for (TWorker& Worker : FWorkers) {
            std::string Line;
            while (Worker.Process->ReadLine(Line, 60000)) Take(Line);
            Worker.Process->Wait(60000);
        }
        return Check();
    }

private:
    std::chrono::milliseconds KillInterval() {
        std::uniform_int_distribution<uint32_t> Pick(0, 2 * FMeanKillMs);
        return std::chrono::milliseconds(Pick(FRandom));
    }

    void Start(TWorker& Worker) {
        if (Worker.Process) {
            std::string Line;
            while (Worker.Process->ReadLine(Line, 1)) Take(Line);
            Worker.Process->Wait(1000);
        }
        ++Worker.Generation;
        Worker.Process = std::make_unique<tests::TPlatformProcess>();
        const int32_t Left = std::max<int32_t>(
            1, static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(FEnd() - Clock::now()).count()));
        Worker.Process->Start(FSelf, {"worker", FDirectory, std::to_string(Worker.Number),
                                      std::to_string(Worker.Generation), std::to_string(Left)});
    }

    Clock::time_point FEnd() const { return FStart + std::chrono::seconds(FSeconds); }

    void Take(const std::string& Line) {
        std::istringstream In(Line);
        std::string Kind;
        int32_t Worker = 0, Generation = 0, Sequence = 0;
        In >> Kind >> Worker >> Generation >> Sequence;
        const TKey Key{Worker, Generation, Sequence};
        if (Kind == "TRY") {
            int32_t Rows = 0;
            In >> Rows;
            FTransactions[Key].Rows = Rows;
            ++FTried;
        } else if (Kind == "DONE") {
            FTransactions[Key].Done = true;
            ++FDone;
        } else if (Kind == "FAIL") {
            FTransactions.erase(Key);
            ++FFailed;
        }
    }

    void Drain(uint32_t TimeoutMs) {
        for (TWorker& Worker : FWorkers) {
            std::string Line;
            while (Worker.Process->ReadLine(Line, TimeoutMs)) Take(Line);
        }
    }

    void KillOne() {
        TWorker& Worker = FWorkers[FRandom() % FWorkers.size()];
        if (FRandom() % 2 == 0) {
            // Aimed at a commit: right after the worker said it is about to commit.
            std::string Line;
            const auto Give = Clock::now() + std::chrono::milliseconds(500);
            while (Clock::now() < Give && Worker.Process->ReadLine(Line, 5)) {
                Take(Line);
                if (Line.rfind("TRY ", 0) == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(FRandom() % 3000));
                    break;
                }
            }
        }
        std::string Line;
        while (Worker.Process->ReadLine(Line, 1)) Take(Line);
        Worker.Process->Kill();
        ++FKills;
        Start(Worker);
    }

    int Fail(const std::string& Reason) {
        std::cout << "SOAK FAIL " << Reason << std::endl;
        return 1;
    }

    int Check() {
        TOMBRIXSessionManager Session{"SoakCheck"};
        TOMBRIXDatabaseManager* Database = Session.OpenDatabase("", FDirectory, false);
        const testing::TableAccount Account = testing::AccountOfTable(*Database, kTable);
        Session.CloseDatabase(Database);
        if (!Account.Faults.empty()) return Fail("table check: " + Account.Faults.front());
        std::map<int32_t, const testing::TableTestRecord*> ByID;
        for (const testing::TableTestRecord& Row : Account.Rows) {
            if (!ByID.emplace(Row.ID, &Row).second) return Fail("row " + std::to_string(Row.ID) + " twice");
            if (Row.Name != RowName(Row.ID) || Row.Note != testing::NoteFor(Row.ID, NoteLength(Row.ID)))
                return Fail("row " + std::to_string(Row.ID) + " has wrong values");
        }
        size_t Expected = 0;
        size_t InDoubtKept = 0;
        size_t InDoubtGone = 0;
        std::set<int32_t> Accounted;
        for (const auto& [Key, Transaction] : FTransactions) {
            const auto [Worker, Generation, Sequence] = Key;
            size_t Present = 0;
            for (int32_t Row = 0; Row < Transaction.Rows; ++Row) {
                // A row written on its own tells its row in the sequence's last digit.
                const int32_t ID = RowID(Worker, Generation, Sequence / 10, Sequence % 10 + Row);
                Accounted.insert(ID);
                if (ByID.count(ID) != 0) ++Present;
            }
            if (Transaction.Done) {
                if (Present != static_cast<size_t>(Transaction.Rows))
                    return Fail("reported commit " + std::to_string(Worker) + "/" + std::to_string(Generation) + "/" +
                                std::to_string(Sequence) + " has " + std::to_string(Present) + " of " +
                                std::to_string(Transaction.Rows) + " rows");
                Expected += Present;
            } else if (Present == static_cast<size_t>(Transaction.Rows)) {
                ++InDoubtKept;
            } else if (Present == 0) {
                ++InDoubtGone;
            } else {
                return Fail("commit cut short " + std::to_string(Worker) + "/" + std::to_string(Generation) + "/" +
                            std::to_string(Sequence) + " is torn: " + std::to_string(Present) + " of " +
                            std::to_string(Transaction.Rows) + " rows");
            }
        }
        for (const auto& [ID, Row] : ByID) {
            if (Accounted.count(ID) == 0) return Fail("row " + std::to_string(ID) + " belongs to no commit");
        }
        std::cout << "SOAK OK commits " << FDone << " kills " << FKills << " in-doubt kept " << InDoubtKept
                  << " in-doubt gone " << InDoubtGone << " failed " << FFailed << " rows " << Account.Rows.size()
                  << std::endl;
        return 0;
    }

    std::string FDirectory;
    int32_t FSeconds;
    int32_t FWorkerCount;
    std::mt19937 FRandom;
    uint32_t FMeanKillMs;
    Clock::time_point FStart = Clock::now();
    std::string FSelf;
    std::vector<TWorker> FWorkers;
    std::map<TKey, TTransaction> FTransactions;
    size_t FTried = 0;
    size_t FDone = 0;
    size_t FFailed = 0;
    size_t FKills = 0;
};

}  // namespace

int main(int Argc, char** Argv) {
    const std::vector<std::string> Args(Argv + 1, Argv + Argc);
    try {
        if (Args.size() >= 5 && Args[0] == "worker")
            return RunWorker(Args[1], std::stoi(Args[2]), std::stoi(Args[3]), std::stoi(Args[4]));
        if (Args.size() >= 3 && Args[0] == "drive") {
            const int32_t Workers = Args.size() > 3 ? std::stoi(Args[3]) : 4;
            const uint32_t Seed = Args.size() > 4 ? static_cast<uint32_t>(std::stoul(Args[4])) : 1;
            const uint32_t MeanKill = Args.size() > 5 ? static_cast<uint32_t>(std::stoul(Args[5])) : 150;
            return TDriver(Args[1], std::stoi(Args[2]), Workers, Seed, MeanKill).Run();
        }
    } catch (const EOMBRIXEngineError& E) {
        std::cout << "SOAK FAIL engine error " << E.ErrorCode() << std::endl;
        return 1;
    } catch (const std::exception& E) {
        std::cout << "SOAK FAIL " << E.what() << std::endl;
        return 1;
    }
    std::cerr << "usage: ombrix_soak drive <directory> <seconds> [<workers> [<seed> [<mean kill ms>]]]\n"
                 "       ombrix_soak worker <directory> <worker> <generation> <seconds>\n";
    return 2;
}
