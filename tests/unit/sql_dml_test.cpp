// INSERT, UPDATE and DELETE: a statement that fails or is stopped changes nothing, commit
// intervals, and rows lost by a rewrite, on a directory database and on "Memory".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/ombrix_errors.h"
#include "engine/cursor/ombrix_cursor.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/sql/ombrix_sql_statement_executor.h"
#include "engine/storage/ombrix_text_index.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"
#include "unit/support/sql_support.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

class SqlDml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Session.SetLockRetries(0);
        Database = GetParam() ? Session.OpenDatabase("Memory", "sqldml", false)
                              : Session.OpenDatabase("", Dir.Path().string(), false);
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

    std::unique_ptr<TOMBRIXStatementManager> Prepare(const std::string& Sql) { return testing::PrepareOn(*Database, Sql); }
    int32_t Exec(const std::string& Sql) { return testing::ExecOn(*Database, Sql); }
    // The engine error code of a statement (0 when it succeeds).
    uint16_t ErrorOf(const std::string& Sql) {
        try {
            Exec(Sql);
        } catch (const EOMBRIXEngineError& E) {
            return E.ErrorCode();
        }
        return 0;
    }
    // The rows of a query, one text per row.
    std::vector<std::string> Rows(const std::string& Sql) { return testing::RowsOn(*Database, Sql); }
    // Everything a reader can see of table T: its rows in every index's order.
    std::vector<std::string> Snapshot() {
        std::vector<std::string> All;
        for (const char* Order : {"ID", "Name", "Qty, ID", "RecordID"}) {
            for (auto& Row : Rows(std::string("SELECT RecordID, ID, Name, Qty FROM T ORDER BY ") + Order))
                All.push_back(Row);
            All.push_back("--");
        }
        return All;
    }
    void MakeTable(int32_t Count) {
        Exec("CREATE TABLE T (ID INTEGER, Name VARCHAR(20), Qty INTEGER, PRIMARY KEY (ID))");
        Exec("CREATE UNIQUE INDEX ByName ON T (Name)");
        Exec("CREATE INDEX ByQty ON T (Qty)");
        for (int32_t I = 1; I <= Count; ++I)
            Exec("INSERT INTO T VALUES (" + std::to_string(I) + ", 'n" + std::to_string(I) + "', " +
                 std::to_string(I % 7) + ")");
    }

    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session;
    TOMBRIXDatabaseManager* Database = nullptr;
};

// A key violation in the 500th row of INSERT ... SELECT: every row and index as before.
TEST_P(SqlDml, InsertSelectWithAKeyViolationChangesNothing) {
    MakeTable(20);
    Exec("CREATE TABLE Source (ID INTEGER, Name VARCHAR(20), Qty INTEGER)");
    for (int32_t I = 1; I <= 600; ++I) {
        // Row 500 brings a name that T has already.
        const std::string Name = I == 500 ? "n3" : "s" + std::to_string(I);
        Exec("INSERT INTO Source VALUES (" + std::to_string(1000 + I) + ", '" + Name + "', " + std::to_string(I) + ")");
    }
    const std::vector<std::string> Before = Snapshot();
    const auto FilesBefore = testing::TableFilesOf(*Database);
    EXPECT_EQ(ErrorOf("INSERT INTO T SELECT ID, Name, Qty FROM Source"), OMBRIX_KEYVIOL);
    EXPECT_EQ(Snapshot(), Before);
    EXPECT_EQ(testing::TableFilesOf(*Database), FilesBefore);
    EXPECT_FALSE(Database->InTransaction());
    // The same statement without the offending row goes through whole.
    EXPECT_EQ(Exec("DELETE FROM Source WHERE Name = 'n3'"), 1);
    EXPECT_EQ(Exec("INSERT INTO T SELECT ID, Name, Qty FROM Source"), 599);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM T"), std::vector<std::string>{"619|"});
}

TEST_P(SqlDml, UpdatesThatFailPartWayChangeNothing) {
    MakeTable(300);
    const std::vector<std::string> Before = Snapshot();
    // The 180th row changed takes the name of a row the update leaves alone.
    EXPECT_EQ(ErrorOf("UPDATE T SET Name = CASE WHEN ID = 280 THEN 'n5' ELSE 'x' || Name END, Qty = Qty + 1 "
                      "WHERE ID > 100"),
              OMBRIX_KEYVIOL);
    EXPECT_EQ(Snapshot(), Before);
    EXPECT_EQ(Snapshot(), Before);
    EXPECT_EQ(ErrorOf("UPDATE T SET Qty = 'x' || Name WHERE ID > 250"), OMBRIX_SQLEXEC);
    EXPECT_EQ(Snapshot(), Before);
}

// Stopped through the progress handler in its own transaction: nothing changed.
TEST_P(SqlDml, AnUpdateStoppedByTheProgressHandlerChangesNothing) {
    MakeTable(300);
    const std::vector<std::string> Before = Snapshot();
    auto Statement = Prepare("UPDATE T SET Qty = Qty + 100");
    int32_t Asked = 0;
    Statement->FOnAbortProgress = [&Asked](uint8_t, bool& Abort) { Abort = ++Asked == 3; };
    TOMBRIXCursor* Result = nullptr;
    Statement->ExecuteStatement(Result);
    EXPECT_EQ(Asked, 3);
    EXPECT_EQ(Statement->RowsAffected(), 0);
    Statement.reset();
    EXPECT_EQ(Snapshot(), Before);
}

// Inside the caller's transaction COMMIT INTERVAL commits it every n rows; without it the
// transaction is left alone.
TEST_P(SqlDml, CommitIntervalsCommitTheCallersTransaction) {
    MakeTable(25);
    Exec("START TRANSACTION");
    EXPECT_EQ(Exec("UPDATE T SET Qty = 100 COMMIT INTERVAL 10"), 25);
    Exec("ROLLBACK");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM T WHERE Qty = 100"), std::vector<std::string>{"20|"});
    Exec("START TRANSACTION");
    EXPECT_EQ(Exec("UPDATE T SET Qty = 200"), 25);
    Exec("ROLLBACK");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM T WHERE Qty = 200"), std::vector<std::string>{"0|"});
    // Its own transaction with an interval: the committed intervals stay when a later row fails.
    EXPECT_EQ(ErrorOf("UPDATE T SET Name = CASE WHEN ID = 25 THEN 'mn3' ELSE 'm' || Name END COMMIT INTERVAL 10"),
              OMBRIX_KEYVIOL);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM T WHERE Name LIKE 'm%'"), std::vector<std::string>{"20|"});
}

// Without COMMIT INTERVAL a statement's own transaction commits every (twice the data
// buffer size / record size) rows: a failure after that keeps the rows committed before.
TEST_P(SqlDml, TheDefaultCommitIntervalFollowsTheRecordSize) {
    Exec("CREATE TABLE W (ID INTEGER, Text VARCHAR(60), PRIMARY KEY (ID))");
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "W");
    const int32_t Interval = static_cast<int32_t>(Engine().MaxDataBufferSize * 2 / Cursor->TableManager()->RecordSize());
    Cursor->Free();
    ASSERT_GT(Interval, 100);
    const int32_t Count = 2 * Interval + 5;
    Exec("CREATE TABLE Source (ID INTEGER)");
    for (int32_t I = 1; I <= Count; ++I) Exec("INSERT INTO Source VALUES (" + std::to_string(I) + ")");
    Exec("INSERT INTO W VALUES (" + std::to_string(Count) + ", 'there')");
    // The last row meets the row already there.
    EXPECT_EQ(ErrorOf("INSERT INTO W SELECT ID, 'x' FROM Source WHERE ID < " + std::to_string(Count) +
                      " UNION ALL SELECT ID, 'y' FROM Source WHERE ID = " + std::to_string(Count)),
              OMBRIX_KEYVIOL);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM W"), std::vector<std::string>{std::to_string(2 * Interval + 1) + "|"});
}

// A rewrite meeting a row the new structure cannot take asks the data-lost handler; without
// one it stops and the table stays as it was.
TEST_P(SqlDml, AUniqueIndexOverRepeatedValuesAsksTheDataLostHandler) {
    MakeTable(10);
    const std::vector<std::string> Before = Snapshot();
    EXPECT_EQ(ErrorOf("CREATE UNIQUE INDEX OneQty ON T (Qty)"), OMBRIX_KEYVIOL);
    EXPECT_EQ(Snapshot(), Before);
    auto Statement = Prepare("CREATE UNIQUE INDEX OneQty ON T (Qty)");
    std::vector<uint8_t> Causes;
    Statement->FOnDataLost = [&Causes](uint8_t Cause, const std::string&, bool& Continue, bool&) {
        Causes.push_back(Cause);
        Continue = true;
    };
    TOMBRIXCursor* Result = nullptr;
    Statement->ExecuteStatement(Result);
    Statement.reset();
    // Qty is ID mod 7: IDs 8, 9 and 10 repeat 1, 2 and 3.
    EXPECT_EQ(Causes, (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_EQ(Rows("SELECT ID FROM T ORDER BY Qty"),
              (std::vector<std::string>{"7|", "1|", "2|", "3|", "4|", "5|", "6|"}));
}

TEST_P(SqlDml, AlterTableAsksBeforeItLosesAValue) {
    Exec("CREATE TABLE V (ID INTEGER, Code VARCHAR(5))");
    Exec("INSERT INTO V VALUES (1, '12')");
    Exec("INSERT INTO V VALUES (2, 'x')");
    auto Statement = Prepare("ALTER TABLE V REDEFINE Code Code INTEGER");
    std::vector<std::string> Lost;
    Statement->FOnDataLost = [&Lost](uint8_t Cause, const std::string& Context, bool& Continue, bool&) {
        Lost.push_back(std::to_string(Cause) + " " + Context);
        Continue = true;
    };
    TOMBRIXCursor* Result = nullptr;
    Statement->ExecuteStatement(Result);
    Statement.reset();
    EXPECT_EQ(Lost, std::vector<std::string>{"4 Code"});
    EXPECT_EQ(Rows("SELECT ID, Code FROM V"), (std::vector<std::string>{"1|12|", "2|NULL|"}));
}

// The full-text parameters CREATE TABLE gives are the table's, and EMPTY TABLE keeps them.
TEST_P(SqlDml, FullTextParametersAreStoredAndKept) {
    Exec("CREATE TABLE Doc (ID INTEGER, Body MEMO, TEXT INDEX (Body) STOP WORDS 'alpha beta' SPACE CHARS ' ;' "
         "INCLUDE CHARS 'abc')");
    Exec("INSERT INTO Doc VALUES (1, 'a text')");
    for (const char* Step : {"made", "emptied"}) {
        SCOPED_TRACE(Step);
        TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Doc");
        TOMBRIXLocaleStringList StopWords;
        TOMBRIXCharSet Space{};
        TOMBRIXCharSet Include{};
        ReadTextIndexParams(Cursor->TableManager()->IndexFile(), Cursor, StopWords, Space, Include);
        EXPECT_EQ(Cursor->GetIndexDefinition(OMBRIX_TEXT_INDEX_POS).KeyFieldCount(), 1);
        Cursor->Free();
        int32_t Index = 0;
        EXPECT_EQ(StopWords.Count(), 2);
        EXPECT_TRUE(StopWords.Find("beta", Index));
        EXPECT_TRUE(CharSetContains(Space, ';'));
        EXPECT_FALSE(CharSetContains(Space, ','));
        EXPECT_TRUE(CharSetContains(Include, 'c'));
        EXPECT_FALSE(CharSetContains(Include, 'd'));
        if (std::string(Step) == "made") {
            EXPECT_EQ(Exec("EMPTY TABLE Doc"), 1);
        }
    }
}

// The table statements need the table to themselves: a cursor open on it keeps them off.
TEST_P(SqlDml, TableStatementsWaitForATableInUse) {
    MakeTable(3);
    const std::vector<std::string> Before = Snapshot();
    TOMBRIXCursor* Reader = testing::OpenCursor(*Database, "T");
    for (const char* Sql : {"CREATE INDEX ByBoth ON T (Qty, Name)", "DROP INDEX T.ByQty", "ALTER TABLE T DROP Qty",
                            "EMPTY TABLE T", "DROP TABLE T", "RENAME TABLE T TO U"}) {
        SCOPED_TRACE(Sql);
        EXPECT_EQ(ErrorOf(Sql), OMBRIX_OSEACCES);
    }
    Reader->Free();
    EXPECT_EQ(Snapshot(), Before);
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlDml, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                             return std::string(Info.param ? "Memory" : "Directory");
                         });

}  // namespace
}  // namespace ombrix
