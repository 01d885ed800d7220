// SELECT benchmarks over one million rows on disk (table Big: ID primary key, Grp 0..999
// with an index, Amount) and a second table Grp of 1 000 rows for a join:
//   a full-table SELECT streamed to its end (a live result: the table's own cursor), with
//     the process's peak resident memory reported before and after (it must not grow with
//     the rows read),
//   a point SELECT by primary key, prepared once, executed with a new parameter each time,
//   a count filtered through the Grp index, and one with a parameter,
//   a count and a live SELECT filtered by a condition no index answers (Amount),
//   a GROUP BY over the 1 000 groups,
//   a two-table join reading the matching keys of the second table's index.
// OMBRIX_SQL_BENCH_ROWS overrides the row count (default 1 000 000).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/platform/platform_thread.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/sql/ombrix_select_executor.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

// Read by Fill and again by BM_PointSelectPrepared, so the variable must keep its value through
// the run for the keys looked up to fit the rows stored.
int32_t RowCount() {
    const char* Text = std::getenv("OMBRIX_SQL_BENCH_ROWS");
    return Text != nullptr ? std::atoi(Text) : 1000000;
}

// The highest resident size the process has reached so far. It never falls, so two readings show
// growth past the earlier peak, not the memory in use at that moment.
long PeakKilobytes() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss;
}

// Owns the on-disk database for the whole run: a directory of its own under the system's temporary
// path, the open session, and the two filled tables. The benchmarks only read from it, so they can
// share one instance in any order.
class SelectDatabase {
public:
    SelectDatabase() {
        testing::EnsureEngineReady();
        // The process ID in the name keeps two runs at the same time out of each other's files.
        FPath = std::filesystem::temp_directory_path() /
                ("ombrix_sql_bench_" + std::to_string(platform::PlatformCurrentProcessID()));
        std::filesystem::create_directories(FPath);
        Database = Session.OpenDatabase("", FPath.string(), false);
        Fill();
    }
    ~SelectDatabase() {
        // The database is closed before its directory is removed, so no table file is still open
        // when it is deleted. The error_code overload keeps a failed removal from throwing out of
        // the destructor.
        Session.CloseDatabase(Database);
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }

    // Returns a new statement with an executor of its own. The caller owns it and must drop it
    // before the database closes, since it was built on that database. Live asks for a result that
    // reads the table directly; it is set before the text is prepared.
    std::unique_ptr<TOMBRIXStatementManager> Prepare(const std::string& Sql, bool Live) {
        auto Statement = std::make_unique<TOMBRIXStatementManager>(*Database, NewLocalQueryExecutor());
        Statement->SetWantLiveResult(Live);
        Statement->PrepareStatement(Sql);
        return Statement;
    }

    TOMBRIXSessionManager Session;
    TOMBRIXDatabaseManager* Database = nullptr;

private:
    // Creates both tables first and closes them, then reopens each by name through a cursor to
    // append its rows. A single StartTransaction covers the loading of both tables.
    void Fill() {
        {
            std::vector<TOMBRIXFieldDefinition> Fields;
            Fields.emplace_back(1, "ID", dtInteger);
            Fields.emplace_back(2, "Grp", dtInteger);
            Fields.emplace_back(3, "Amount", dtFloat);
            std::vector<TOMBRIXIndexDefinition> Indexes(2);
            Indexes[0].AddKeyField(1);
            Indexes[0].SetKeyUnique(true);
            // This second index is not made unique, because many rows share a group: 1 000 rows
            // for each group at the default row count.
            Indexes[1].SetIndexName("ByGrp");
            Indexes[1].AddKeyField(2);
            TOMBRIXTableManager* Table =
                Database->CreateTable("Big", 0, 1, 0, false, "", "", 4096, 512, 0, Fields, 1, Indexes, false, false, false);
            Database->CloseTable(Table, false, false, false, false);
        }
        {
            std::vector<TOMBRIXFieldDefinition> Fields;
            Fields.emplace_back(1, "ID", dtInteger);
            Fields.emplace_back(2, "Name", dtString, stPlain, 20);
            std::vector<TOMBRIXIndexDefinition> Indexes(1);
            Indexes[0].AddKeyField(1);
            Indexes[0].SetKeyUnique(true);
            TOMBRIXTableManager* Table =
                Database->CreateTable("Grp", 0, 1, 0, false, "", "", 4096, 512, 0, Fields, 0, Indexes, false, false, false);
            Database->CloseTable(Table, false, false, false, false);
        }
        Database->StartTransaction(false, {});
        TOMBRIXCursor* Big = TOMBRIXCursor::Create(*Database);
        Big->SetTableName("Big");
        Big->OpenCursor();
        std::vector<uint8_t> Record(Big->RecordSize());
        const int32_t Rows = RowCount();
        for (int32_t I = 1; I <= Rows; ++I) {
            // One buffer serves all rows, so it is initialised again before each row's fields are
            // put into it.
            Big->InitRecord(Record.data());
            // Groups run from 0 to 999: row 1000 falls in group 0 and row 1001 in group 1. Amount
            // is half the row's ID, which fixes how many rows the Amount filter finds.
            const int32_t Group = I % 1000;
            const double Amount = I * 0.5;
            Big->PutField(1, Record.data(), &I);
            Big->PutField(2, Record.data(), &Group);
            Big->PutField(3, Record.data(), &Amount);
            Big->AppendRecord(Record.data());
            // Committing every 10 000 rows bounds what one commit has to write. Rows after the
            // last full batch wait for the commit at the end of Fill: with 25 000 rows, the last 5
            // 000.
            if (I % 10000 == 0) Database->CommitTransaction(false, false);
        }
        Big->Free();
        TOMBRIXCursor* Grp = TOMBRIXCursor::Create(*Database);
        Grp->SetTableName("Grp");
        Grp->OpenCursor();
        // The two tables differ in record size, so the buffer is sized again for Grp.
        Record.assign(Grp->RecordSize(), 0);
        // The IDs start at 0, unlike those of Big, so that they equal the remainders stored in
        // Big's Grp column and each row of Big finds its partner in the join.
        for (int32_t I = 0; I < 1000; ++I) {
            Grp->InitRecord(Record.data());
            const std::string Name = "group " + std::to_string(I);
            Grp->PutField(1, Record.data(), &I);
            Grp->PutField(2, Record.data(), Name.c_str());
            Grp->AppendRecord(Record.data());
        }
        Grp->Free();
        // Commits the remaining rows of Big together with all 1 000 rows of Grp.
        Database->CommitTransaction(true, true);
    }

    std::filesystem::path FPath;
};

// Built by the first benchmark that asks and destroyed at program exit, which removes the files.
// The benchmarks call it ahead of their timing loops, so the load is not timed.
SelectDatabase& Shared() {
    static SelectDatabase Instance;
    return Instance;
}

void BM_FullSelectStreamed(benchmark::State& State) {
    SelectDatabase& Db = Shared();
    auto Statement = Db.Prepare("SELECT * FROM Big", true);
    std::vector<uint8_t> Block;
    // Taken after the database is built and the statement prepared, so the peak of loading is
    // already in it and any later rise comes from streaming.
    const long Before = PeakKilobytes();
    int64_t Rows = 0;
    for (auto _ : State) {
        TOMBRIXCursor* Result = nullptr;
        Statement->ExecuteStatement(Result);
        Block.assign(static_cast<size_t>(Result->RecordSize()) * 100, 0);
        // Count goes in as the number of rows wanted and comes back as the number read, so it is
        // set to 100 again before each call.
        int32_t Count = 100;
        uint16_t Status = Result->ReadFirstRecordBlock(Count, Block.data(), nullptr);
        // The count is added before the status is tested, so a short last block is not lost: 250
        // rows arrive as 100, 100 and 50.
        Rows += Count;
        while (Status == 0 && Count > 0) {
            Count = 100;
            Status = Result->ReadNextRecordBlock(Count, Block.data(), nullptr);
            Rows += Count;
        }
    }
    State.counters["rows/s"] = benchmark::Counter(static_cast<double>(Rows), benchmark::Counter::kIsRate);
    State.counters["peak_kb_before"] = static_cast<double>(Before);
    State.counters["peak_kb_after"] = static_cast<double>(PeakKilobytes());
}
BENCHMARK(BM_FullSelectStreamed)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PointSelectPrepared(benchmark::State& State) {
    SelectDatabase& Db = Shared();
    auto Statement = Db.Prepare("SELECT Amount FROM Big WHERE ID = ?", true);
    // The parameter belongs to the prepared statement, so one reference serves all executions.
    // Only its value changes between them, and the statement is not prepared again.
    TOMBRIXExprToken& Parameter = *Statement->Parameter(0);
    const int32_t Rows = RowCount();
    int32_t Key = 1;
    std::vector<uint8_t> Record;
    for (auto _ : State) {
        Parameter.FDataType = dtInteger;
        Parameter.SetDataSize(4);
        std::memcpy(Parameter.Value(), &Key, 4);
        Parameter.FIsNull = false;
        TOMBRIXCursor* Result = nullptr;
        Statement->ExecuteStatement(Result);
        Record.resize(Result->RecordSize());
        // One read is enough, as ID is unique and at most one row can match.
        benchmark::DoNotOptimize(Result->GetNextRecord(Record.data()));
        // A wide stride keeps successive lookups apart in the index instead of walking
        // neighbouring keys: with a million rows the first keys are 1, 7920 and 15839.
        Key = Key % Rows + 7919 % Rows;
        // IDs start at 1, so a key of 0 is moved up. With a single row, both remainders above are
        // 0.
        if (Key < 1) Key = 1;
    }
    State.counters["selects/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PointSelectPrepared)->Iterations(100000);

// Shared body for queries without parameters. Live results are off, and the result's size is taken
// from RowsAffected, so no row is fetched through the cursor here. The query is prepared once,
// outside the timing.
void RunToEnd(benchmark::State& State, const std::string& Sql) {
    SelectDatabase& Db = Shared();
    auto Statement = Db.Prepare(Sql, false);
    int64_t Rows = 0;
    for (auto _ : State) {
        TOMBRIXCursor* Result = nullptr;
        Statement->ExecuteStatement(Result);
        Rows += Statement->RowsAffected();
    }
    // The average per execution. For a query whose result does not change, it is the row count of
    // one result and serves as a check on the query.
    State.counters["result_rows"] = static_cast<double>(Rows) / static_cast<double>(State.iterations());
}

// At the default size 1 000 rows have Grp 500, but result_rows counts the rows of the result, and
// COUNT(*) returns a single one.
void BM_FilteredCountThroughIndex(benchmark::State& State) { RunToEnd(State, "SELECT COUNT(*) FROM Big WHERE Grp = 500"); }
BENCHMARK(BM_FilteredCountThroughIndex)->Unit(benchmark::kMicrosecond);

void BM_FilteredCountParameter(benchmark::State& State) {
    SelectDatabase& Db = Shared();
    auto Statement = Db.Prepare("SELECT COUNT(*) FROM Big WHERE Grp = ?", false);
    TOMBRIXExprToken& Parameter = *Statement->Parameter(0);
    int32_t Group = 0;
    int64_t Rows = 0;
    for (auto _ : State) {
        // 7 and 1000 share no factor, so the steps pass through all 1 000 groups before one
        // repeats, beginning with 7.
        Group = (Group + 7) % 1000;
        Parameter.FDataType = dtInteger;
        Parameter.SetDataSize(4);
        std::memcpy(Parameter.Value(), &Group, 4);
        Parameter.FIsNull = false;
        TOMBRIXCursor* Result = nullptr;
        Statement->ExecuteStatement(Result);
        Rows += Statement->RowsAffected();
    }
    State.counters["result_rows"] = static_cast<double>(Rows) / static_cast<double>(State.iterations());
}
BENCHMARK(BM_FilteredCountParameter)->Unit(benchmark::kMicrosecond);

// Prepared for every execution: a prepared query executed again with the same values may
// keep what it built, and the evaluation over every row is what is measured here.
void BM_FilteredCountUnindexed(benchmark::State& State) {
    SelectDatabase& Db = Shared();
    int64_t Rows = 0;
    for (auto _ : State) {
        // Amount is half the ID, so the rows with IDs 18001 to 18999 match, 999 of them. The
        // statement is made and destroyed inside the loop, so preparing it is part of the time.
        auto Statement = Db.Prepare("SELECT COUNT(*) FROM Big WHERE Amount > 9000 AND Amount < 9500", false);
        TOMBRIXCursor* Result = nullptr;
        Statement->ExecuteStatement(Result);
        Rows += Statement->RowsAffected();
    }
    State.counters["result_rows"] = static_cast<double>(Rows) / static_cast<double>(State.iterations());
}
BENCHMARK(BM_FilteredCountUnindexed)->Unit(benchmark::kMillisecond)->Iterations(3);

// From 1 000 rows up, each group has at least one row, so result_rows is 1 000.
void BM_GroupBy1000Groups(benchmark::State& State) {
    RunToEnd(State, "SELECT Grp, COUNT(*), SUM(Amount) FROM Big GROUP BY Grp");
}
BENCHMARK(BM_GroupBy1000Groups)->Unit(benchmark::kMillisecond)->Iterations(1);

// The condition keeps the 100 groups 0 to 99. At the default size each joins 1 000 rows of Big
// through the ByGrp key, giving 100 000 result rows.
void BM_TwoTableJoin(benchmark::State& State) {
    RunToEnd(State, "SELECT g.Name, b.ID FROM Grp g INNER JOIN Big b ON b.Grp = g.ID WHERE g.ID < 100");
}
BENCHMARK(BM_TwoTableJoin)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace ombrix
