// Conditions of a query answered by cursor filters of its tables: prepared queries run
// again after changes and with new parameter values, counts taken from the filters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/sql/ombrix_sql_statement_executor.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"
#include "unit/support/sql_support.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

class SqlFilter : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Database = GetParam() ? Session.OpenDatabase("Memory", "sqlfilter", false)
                              : Session.OpenDatabase("", Dir.Path().string(), false);
        Exec("CREATE TABLE T (ID INTEGER, Qty INTEGER, Price FLOAT, PRIMARY KEY (ID))");
        Exec("CREATE INDEX ByQty ON T (Qty)");
        for (int32_t I = 1; I <= 200; ++I)
            Exec("INSERT INTO T VALUES (" + std::to_string(I) + ", " + std::to_string(I % 10) + ", " +
                 std::to_string(I) + ".5)");
    }
    void TearDown() override {
        if (!GetParam()) return;
        std::vector<std::string> Tables;
        Database->ListTableNames(Tables, false);
        for (const auto& Table : Tables) {
            try {
                Database->DeleteTable(Table);
            } catch (...) {
            }
        }
    }
    std::unique_ptr<TOMBRIXStatementManager> Prepare(const std::string& Sql, bool Live = false) {
        return testing::PrepareOn(*Database, Sql, Live);
    }
    int32_t Exec(const std::string& Sql) { return testing::ExecOn(*Database, Sql); }
    // The value of a one-column integer result's first row.
    static int32_t FirstInteger(TOMBRIXStatementManager& Statement) {
        TOMBRIXCursor* Result = nullptr;
        Statement.ExecuteStatement(Result);
        std::vector<uint8_t> Record(Result->RecordSize());
        Result->SetToBegin();
        EXPECT_EQ(Result->GetNextRecord(Record.data()), 0);
        int32_t Value = -1;
        EXPECT_FALSE(Result->GetField(1, Record.data(), &Value));
        return Value;
    }
    static void SetInteger(TOMBRIXStatementManager& Statement, uint32_t Index, int32_t Value) {
        TOMBRIXExprToken& Parameter = *Statement.Parameter(Index);
        Parameter.FDataType = dtInteger;
        Parameter.SetDataSize(4);
        std::memcpy(Parameter.Value(), &Value, 4);
        Parameter.FIsNull = false;
    }
    static TOMBRIXCursor& SourceCursor(TOMBRIXStatementManager& Statement) {
        return *Statement.QueryManager()->FSourceTables.front()->FCursor;
    }

    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session;
    TOMBRIXDatabaseManager* Database = nullptr;
};

// A prepared query executed again sees the rows other statements wrote in between, both
// through an index and by evaluation, live and as a count.
TEST_P(SqlFilter, APreparedQuerySeesTheChangesOfOtherStatements) {
    auto Count = Prepare("SELECT COUNT(*) FROM T WHERE Qty = 3 OR Price > 190");
    auto Live = Prepare("SELECT ID FROM T WHERE Price > 190", true);
    TOMBRIXCursor* Result = nullptr;
    Live->ExecuteStatement(Result);
    ASSERT_TRUE(Live->QueryManager()->FLiveResult);
    EXPECT_EQ(Live->RowsAffected(), 11);       // 190 ... 200
    EXPECT_EQ(FirstInteger(*Count), 20 + 10);  // 20 with Qty 3; 190 ... 200 but 193
    Exec("INSERT INTO T VALUES (1000, 3, 5000)");
    Exec("UPDATE T SET Price = 1 WHERE ID = 200");
    Exec("DELETE FROM T WHERE ID = 13");
    EXPECT_EQ(FirstInteger(*Count), 30 + 1 - 1 - 1);
    Live->ExecuteStatement(Result);
    EXPECT_EQ(Live->RowsAffected(), 11 + 1 - 1);
    EXPECT_EQ(Result->GetRecordCount(), 11);
}

// New parameter values give new rows; the filter is built again only for them.
TEST_P(SqlFilter, ParametersTakeTheirValuesAtEachExecution) {
    auto Count = Prepare("SELECT COUNT(*) FROM T WHERE Qty > ? AND Price < ? + 100");
    const struct {
        int32_t Qty, Price, Expected;
    } Cases[] = {{8, 0, 10}, {8, 100, 20}, {-1, -100, 0}, {4, 50, 75}, {9, 100, 0}};
    for (const auto& Case : Cases) {
        SetInteger(*Count, 0, Case.Qty);
        SetInteger(*Count, 1, Case.Price);
        EXPECT_EQ(FirstInteger(*Count), Case.Expected) << Case.Qty << " " << Case.Price;
    }
}

// A count whose conditions an index answers reads no record: it is the filtered count.
TEST_P(SqlFilter, ACountThroughAnIndexReadsNoRecord) {
    auto Count = Prepare("SELECT COUNT(*) FROM T WHERE Qty >= 7");
    TOMBRIXCursor& Source = SourceCursor(*Count);
    const uint64_t Before = Source.FilterRecordReads();
    EXPECT_EQ(FirstInteger(*Count), 60);
    EXPECT_EQ(Source.FilterRecordReads(), Before);
    EXPECT_GT(Source.FilterKeyScans(), 0u);
    // An un-indexed condition is evaluated over the records the indexed one left (the cursor
    // reads some of them again for its sorted key list), not over the whole table.
    auto Mixed = Prepare("SELECT COUNT(*) FROM T WHERE Price < 100 AND Qty >= 7");
    TOMBRIXCursor& MixedSource = SourceCursor(*Mixed);
    const uint64_t MixedBefore = MixedSource.FilterRecordReads();
    EXPECT_EQ(FirstInteger(*Mixed), 30);
    EXPECT_LT(MixedSource.FilterRecordReads() - MixedBefore, 200u);
}

// A single-row result executed again is the same result table emptied and filled anew:
// exactly one row each time, with the new values, however often it runs.
TEST_P(SqlFilter, AnAggregateExecutedAgainHasOneRowWithTheNewValues) {
    auto Aggregate = Prepare("SELECT COUNT(*), MAX(ID), MIN(Price) FROM T WHERE Qty = ?");
    TOMBRIXCursor* First = nullptr;
    for (int32_t Round = 0; Round < 3; ++Round) {
        for (int32_t Qty = 0; Qty < 12; ++Qty) {
            SetInteger(*Aggregate, 0, Qty);
            TOMBRIXCursor* Result = nullptr;
            Aggregate->ExecuteStatement(Result);
            ASSERT_NE(Result, nullptr);
            if (First == nullptr) First = Result;
            EXPECT_EQ(Result, First);
            EXPECT_EQ(Aggregate->RowsAffected(), 1);
            EXPECT_EQ(Result->GetRecordCount(), 1);
            std::vector<uint8_t> Record(Result->RecordSize());
            Result->SetToBegin();
            ASSERT_EQ(Result->GetNextRecord(Record.data()), 0);
            int32_t Count = -1, Max = -1;
            double Min = -1;
            EXPECT_FALSE(Result->GetField(1, Record.data(), &Count));
            const bool Some = Qty < 10;
            EXPECT_EQ(Count, Some ? 20 : 0) << Qty;
            EXPECT_EQ(Result->GetField(2, Record.data(), &Max), !Some) << Qty;
            EXPECT_EQ(Result->GetField(3, Record.data(), &Min), !Some) << Qty;
            if (Some) {
                EXPECT_EQ(Max, Qty == 0 ? 200 : 190 + Qty);
                EXPECT_DOUBLE_EQ(Min, (Qty == 0 ? 10 : Qty) + 0.5);
            }
            EXPECT_NE(Result->GetNextRecord(Record.data()), 0);
        }
        // Rows written between executions are counted by the next one.
        Exec("INSERT INTO T VALUES (" + std::to_string(1000 + Round) + ", 50, 1)");
    }
    SetInteger(*Aggregate, 0, 50);
    EXPECT_EQ(FirstInteger(*Aggregate), 3);
}

// TOP 0 leaves a single-row result empty at every execution; the same aggregate without it
// answers its row at every execution.
TEST_P(SqlFilter, AnEmptiedSingleRowResultStaysEmptyUnderTopZero) {
    auto None = Prepare("SELECT COUNT(*) FROM T WHERE Qty = ? TOP 0");
    for (int32_t Qty = 0; Qty < 3; ++Qty) {
        SetInteger(*None, 0, Qty);
        TOMBRIXCursor* Result = nullptr;
        None->ExecuteStatement(Result);
        ASSERT_NE(Result, nullptr);
        EXPECT_EQ(Result->GetRecordCount(), 0);
        EXPECT_EQ(None->RowsAffected(), 0);
    }
    auto One = Prepare("SELECT COUNT(*) FROM T WHERE Qty = ?");
    SetInteger(*One, 0, 4);
    EXPECT_EQ(FirstInteger(*One), 20);
    EXPECT_EQ(FirstInteger(*One), 20);
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlFilter, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Memory" : "Directory"; });

}  // namespace
}  // namespace ombrix
