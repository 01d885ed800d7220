// Statement execution through the driver's statement object (what the exports call), on the
// in-memory database: a prepared INSERT fed a parameter array of 1 000 sets per execution
// (items are rows inserted), a prepared point SELECT executed again and again with a new
// parameter value (items are executions), and the same SELECT prepared anew for every
// execution, which shows what re-using the prepared plan saves.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/odbc_connection.h"
#include "driver/odbc_environment.h"
#include "driver/odbc_statement.h"

namespace {

using namespace ombrix;

// A connection to "Memory" and one statement, for one benchmark. The environment is made
// once and kept to the end of the program: freeing the last one would reset the engine under
// the objects other benchmarks keep.
class TSession {
public:
    explicit TSession(const std::string& Table) : FTable(Table) {
        static TODBCEnvironment* Shared = AcquireEnvironment();
        FEnvironment = Shared;
        FConnection = static_cast<TODBCConnection*>(FEnvironment->Connections().GetNewObject(FEnvironment));
        FConnection->DriverConnect(nullptr, (SQLCHAR*)"ConnectionType=Local;CatalogName=Memory", SQL_NTS, nullptr, 0,
                                   nullptr, SQL_DRIVER_NOPROMPT);
        FStatement = static_cast<TODBCStatement*>(FConnection->Statements().GetNewObject(FConnection));
        Run("DROP TABLE IF EXISTS " + Table);
        Run("CREATE TABLE " + Table + " (ID INTEGER, Name VARCHAR(20), Amount FLOAT, PRIMARY KEY (ID))");
    }
    ~TSession() {
        Run("DROP TABLE IF EXISTS " + FTable);
        FEnvironment->Connections().FreeExistingObject(FConnection->Handle());
    }
    SQLRETURN Run(const std::string& Text) { return FStatement->ExecDirect((SQLCHAR*)Text.c_str(), SQL_NTS); }
    TODBCStatement& Statement() { return *FStatement; }

private:
    std::string FTable;
    TODBCEnvironment* FEnvironment = nullptr;
    TODBCConnection* FConnection = nullptr;
    TODBCStatement* FStatement = nullptr;
};

constexpr int kSetCount = 1000;

void BM_InsertParameterArray(benchmark::State& State) {
    TSession Session("BenchInsert");
    TODBCStatement& Statement = Session.Statement();
    std::vector<SQLINTEGER> Ids(kSetCount);
    std::vector<char> Names(static_cast<size_t>(kSetCount) * 21, 0);
    std::vector<SQLLEN> NameLengths(kSetCount, SQL_NTS);
    std::vector<double> Amounts(kSetCount);
    for (int I = 0; I < kSetCount; ++I) {
        std::snprintf(&Names[static_cast<size_t>(I) * 21], 21, "name %d", I);
        Amounts[I] = I * 0.5;
    }
    Statement.SetStmtAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSetCount), 0);
    Statement.BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids.data(), 0, nullptr);
    Statement.BindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, Names.data(), 21, NameLengths.data());
    Statement.BindParameter(3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, Amounts.data(), 0, nullptr);
    Statement.Prepare((SQLCHAR*)"INSERT INTO BenchInsert VALUES (?, ?, ?)", SQL_NTS);
    int Next = 0;
    for (auto _ : State) {
        for (int I = 0; I < kSetCount; ++I) Ids[I] = Next++;
        if (!SQL_SUCCEEDED(Statement.Execute())) State.SkipWithError("the insert failed");
    }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * kSetCount);
}

// Fills the table with 10 000 rows for the point selects.
void Fill(TSession& Session) {
    TODBCStatement& Statement = Session.Statement();
    std::vector<SQLINTEGER> Ids(10000);
    for (int I = 0; I < 10000; ++I) Ids[I] = I;
    Statement.SetStmtAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(10000), 0);
    Statement.BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids.data(), 0, nullptr);
    Session.Run("INSERT INTO BenchSelect (ID) VALUES (?)");
    Statement.SetStmtAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    Statement.FreeStmt(SQL_RESET_PARAMS);
}

void BM_PreparedPointSelect(benchmark::State& State) {
    TSession Session("BenchSelect");
    Fill(Session);
    TODBCStatement& Statement = Session.Statement();
    SQLINTEGER Id = 0;
    Statement.BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, nullptr);
    Statement.Prepare((SQLCHAR*)"SELECT Name FROM BenchSelect WHERE ID = ?", SQL_NTS);
    for (auto _ : State) {
        Id = (Id + 7919) % 10000;
        if (!SQL_SUCCEEDED(Statement.Execute())) State.SkipWithError("the select failed");
        Statement.CloseCursor();
    }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}

void BM_PointSelectPreparedEachTime(benchmark::State& State) {
    TSession Session("BenchSelect");
    Fill(Session);
    TODBCStatement& Statement = Session.Statement();
    SQLINTEGER Id = 0;
    Statement.BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, nullptr);
    for (auto _ : State) {
        Id = (Id + 7919) % 10000;
        if (!SQL_SUCCEEDED(Statement.ExecDirect((SQLCHAR*)"SELECT Name FROM BenchSelect WHERE ID = ?", SQL_NTS)))
            State.SkipWithError("the select failed");
    }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}

BENCHMARK(BM_InsertParameterArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparedPointSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointSelectPreparedEachTime)->Unit(benchmark::kMicrosecond);

}  // namespace
