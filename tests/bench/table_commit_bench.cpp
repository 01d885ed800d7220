// Commits per second: unrestricted transactions of 1 and of 1000 new rows (each with a
// 100-byte memo and two index entries) into one shared table on disk, committed with and
// without forced buffer flushes; and single rows written outside a transaction (each its
// own write-back). Items per second are commits per second of wall time (flushes wait for
// the disk, not the processor); commit_us is the time of the commit call alone (the
// transaction's rows are made in the caches before it).
//
// Arguments: rows per transaction (0: one row outside a transaction), forced flushes (0/1).
// The directory is $OMBRIX_BENCH_DIR when set (flushes cost what that disk makes them cost),
// else the temporary directory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/platform/platform_thread.h"
#include "engine/session/ombrix_session_manager.h"
#include "tests/unit/support/journal_support.h"

namespace {

using namespace ombrix;

class BenchDatabase {
public:
    explicit BenchDatabase(bool ForceFlush) {
        testing::EnsureEngineReady();
        const char* Base = std::getenv("OMBRIX_BENCH_DIR");
        FDirectory = (Base != nullptr && *Base != '\0' ? std::filesystem::path(Base) : std::filesystem::temp_directory_path()) /
                     ("ombrix_commit_bench_" + std::to_string(ombrix::platform::PlatformCurrentProcessID()));
        std::filesystem::remove_all(FDirectory);
        std::filesystem::create_directories(FDirectory);
        FSession.SetForceBufferFlush(ForceFlush);
        Database = FSession.OpenDatabase("", FDirectory.string(), false);
        testing::CreateJournalTable(*Database, "Bench", 4096, 512);
        Table = Database->OpenTable("Bench", "", false, false, false, false, false, true);
    }
    ~BenchDatabase() {
        Database->CloseTable(Table, false, false, false, false);
        FSession.CloseDatabase(Database);
        std::error_code Ignored;
        std::filesystem::remove_all(FDirectory, Ignored);
    }

    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXTableManager* Table = nullptr;

private:
    std::filesystem::path FDirectory;
    TOMBRIXSessionManager FSession{"Bench"};
};

void BM_Commit(benchmark::State& State) {
    const int32_t Rows = static_cast<int32_t>(State.range(0));
    const bool ForceFlush = State.range(1) != 0;
    BenchDatabase Bench(ForceFlush);
    int32_t Next = 1;
    double CommitSeconds = 0;
    for (auto _ : State) {
        if (Rows == 0) {
            testing::InsertRow(*Bench.Table, {Next, "Row" + std::to_string(Next), testing::NoteFor(Next, 100)});
            ++Next;
            continue;
        }
        Bench.Database->StartTransaction(false, {});
        for (int32_t Row = 0; Row < Rows; ++Row, ++Next)
            testing::InsertRow(*Bench.Table, {Next, "Row" + std::to_string(Next), testing::NoteFor(Next, 100)});
        const auto Start = std::chrono::steady_clock::now();
        Bench.Database->CommitTransaction(ForceFlush, true);
        CommitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    }
    State.SetItemsProcessed(State.iterations());
    // The commit call alone (the rows are made in the caches before it), in microseconds.
    if (Rows > 0) State.counters["commit_us"] = CommitSeconds * 1e6 / static_cast<double>(State.iterations());
}

BENCHMARK(BM_Commit)
    ->ArgNames({"rows", "flush"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1000, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
