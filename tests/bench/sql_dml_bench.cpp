// INSERT, UPDATE and DELETE benchmarks on disk (table Rows: ID primary key, Grp 0..999 with
// an index, Amount):
//   a prepared INSERT ... VALUES executed with a new parameter each time (one row, one post),
//   an UPDATE of every row in its own transaction (commits every commit interval rows),
//   an UPDATE of the rows of one group chosen through the Grp index,
//   an INSERT ... SELECT copying every row into an empty table, whose rows a DELETE removes
//     again between runs (the prepared INSERT keeps the table open, so it cannot be emptied).
// OMBRIX_SQL_DML_BENCH_ROWS overrides the row count (default 100 000).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/platform/platform_thread.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/sql/ombrix_select_executor.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/table/ombrix_database_manager.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

int32_t RowCount() {
    const char* Text = std::getenv("OMBRIX_SQL_DML_BENCH_ROWS");
    return Text != nullptr ? std::atoi(Text) : 100000;
}

class DmlDatabase {
public:
    DmlDatabase() {
        testing::EnsureEngineReady();
        FPath = std::filesystem::temp_directory_path() /
                ("ombrix_sql_dml_bench_" + std::to_string(platform::PlatformCurrentProcessID()));
        std::filesystem::create_directories(FPath);
        Database = Session.OpenDatabase("", FPath.string(), false);
        Exec("CREATE TABLE Rows (ID INTEGER, Grp INTEGER, Amount FLOAT, PRIMARY KEY (ID))");
        Exec("CREATE INDEX ByGrp ON Rows (Grp)");
        Exec("CREATE TABLE Copy (ID INTEGER, Grp INTEGER, Amount FLOAT, PRIMARY KEY (ID))");
        auto Insert = Prepare("INSERT INTO Rows VALUES (?, ? , 1.5)");
        for (int32_t I = 1; I <= RowCount(); ++I) Run(*Insert, {I, I % 1000});
        NextID = RowCount() + 1;
    }
    ~DmlDatabase() {
        Session.CloseDatabase(Database);
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }

    std::unique_ptr<TOMBRIXStatementManager> Prepare(const std::string& Sql) {
        auto Statement = std::make_unique<TOMBRIXStatementManager>(*Database, NewLocalQueryExecutor());
        Statement->PrepareStatement(Sql);
        return Statement;
    }
    static int32_t Run(TOMBRIXStatementManager& Statement, std::initializer_list<int32_t> Values = {}) {
        uint32_t I = 0;
        for (int32_t Value : Values) {
            TOMBRIXExprToken& Parameter = *Statement.Parameter(I++);
            Parameter.FDataType = dtInteger;
            Parameter.SetDataSize(4);
            std::memcpy(Parameter.Value(), &Value, 4);
            Parameter.FIsNull = false;
        }
        TOMBRIXCursor* Result = nullptr;
        Statement.ExecuteStatement(Result);
        return Statement.RowsAffected();
    }
    int32_t Exec(const std::string& Sql) { return Run(*Prepare(Sql)); }

    TOMBRIXSessionManager Session;
    TOMBRIXDatabaseManager* Database = nullptr;
    int32_t NextID = 0;

private:
    std::filesystem::path FPath;
};

DmlDatabase& Shared() {
    static DmlDatabase Database;
    return Database;
}

void BM_InsertValuesPrepared(benchmark::State& State) {
    DmlDatabase& Db = Shared();
    auto Insert = Db.Prepare("INSERT INTO Rows VALUES (?, ?, 2.5)");
    for (auto _ : State) {
        const int32_t ID = Db.NextID++;
        benchmark::DoNotOptimize(DmlDatabase::Run(*Insert, {ID, ID % 1000}));
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_InsertValuesPrepared)->Iterations(20000);

void BM_UpdateEveryRow(benchmark::State& State) {
    DmlDatabase& Db = Shared();
    auto Update = Db.Prepare("UPDATE Rows SET Amount = Amount + 1");
    int64_t Rows = 0;
    for (auto _ : State) Rows += DmlDatabase::Run(*Update);
    State.SetItemsProcessed(Rows);
}
BENCHMARK(BM_UpdateEveryRow)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpdateOneGroupThroughItsIndex(benchmark::State& State) {
    DmlDatabase& Db = Shared();
    auto Update = Db.Prepare("UPDATE Rows SET Amount = Amount * 2 WHERE Grp = ?");
    int32_t Group = 0;
    for (auto _ : State) benchmark::DoNotOptimize(DmlDatabase::Run(*Update, {Group++ % 1000}));
}
BENCHMARK(BM_UpdateOneGroupThroughItsIndex)->Unit(benchmark::kMicrosecond);

void BM_InsertSelectEveryRow(benchmark::State& State) {
    DmlDatabase& Db = Shared();
    auto Copy = Db.Prepare("INSERT INTO Copy SELECT ID, Grp, Amount FROM Rows");
    int64_t Rows = 0;
    for (auto _ : State) {
        Rows += DmlDatabase::Run(*Copy);
        State.PauseTiming();
        Db.Exec("DELETE FROM Copy");
        State.ResumeTiming();
    }
    State.SetItemsProcessed(Rows);
}
BENCHMARK(BM_InsertSelectEveryRow)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ombrix
