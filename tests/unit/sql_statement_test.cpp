// The statement manager around the parse: registration with its database, the prepare's
// answers (type, table name, parameters, flags), a failed prepare, parameter values, the
// hand-over to a query executor in execution order, and what the parse objects link to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/sql/ombrix_query_executor.h"
#include "engine/sql/ombrix_query_manager.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/support/ombrix_bytes.h"
#include "unit/support/expr_support.h"
#include "unit/support/sql_support.h"

namespace ombrix {
namespace {

using testing::CatchEngineError;
using testing::SqlPrinter;
using testing::SqlTestDatabase;

// An executor that records what it is asked, in order, and answers with fixed values.
class RecordingExecutor : public TOMBRIXQueryExecutor {
public:
    // Keeps a reference to the caller's vector, not a copy. The vector must outlive the statement
    // that owns this executor, because ReleaseQuery still writes to it while the statement is
    // being destroyed.
    explicit RecordingExecutor(std::vector<std::string>& Log) : FLog(Log) {}

    // Logs the query, then fills in the answers of the outermost query alone. Sub-queries and
    // merge queries both have FParentQuery set, so they pass through with their flags and table
    // name untouched.
    void PrepareQuery(TOMBRIXQueryManager& Query) override {
        FLog.push_back("prepare " + Query.FStatementText);
        if (Query.FParentQuery == nullptr) {
            // The wish is echoed as the answer, so a test that calls SetWantLiveResult(true)
            // before the prepare can expect IsLiveResult() and InPlaceResult() to be true.
            Query.FLiveResult = Query.FWantLiveResult;
            Query.FInPlaceResult = Query.FWantLiveResult;
            Query.FResultTableName = "Opened";
        }
    }
    // Answers with the same fixed numbers whichever query is run, and gives no cursor. The results
    // are stored before the abort check, so an aborted query has its row count and time set as
    // well.
    bool ExecuteQuery(TOMBRIXQueryManager& Query, TOMBRIXCursor*& ResultSet) override {
        FLog.push_back("execute " + Query.FStatementText);
        ResultSet = nullptr;
        Query.FRowsAffected = 7;
        Query.FExecutionTime = 0.25;
        Query.FIsOpen = true;
        // The parent check keeps the plan at two lines however many queries the statement holds.
        // Without it, a SELECT with one sub-query and one merge query would collect six.
        if (Query.FStatementManager->FGeneratePlan && Query.FParentQuery == nullptr) {
            Query.FStatementManager->FPlan.push_back("first line");
            Query.FStatementManager->FPlan.push_back("second line");
        }
        // False tells the statement manager to stop. An empty AbortOn switches the check off, so
        // by default the answer is true for any query.
        return !AbortOn.empty() && Query.FStatementText == AbortOn ? false : true;
    }
    // Part of the interface that has to be overridden. The exact logs expected in the tests below
    // hold no "filter" line, so preparing and executing through this executor does not reach it.
    void BuildSubSelectFilter(TOMBRIXQueryManager& SubQuery, TOMBRIXExprToken*) override {
        FLog.push_back("filter " + SubQuery.FStatementText);
    }
    void SaveResultToTable(TOMBRIXQueryManager& Query, const std::string& NewDatabaseName,
                           const std::string& NewTableName, bool) override {
        FLog.push_back("save " + NewDatabaseName + "/" + NewTableName);
    }
    // Called when the parse objects go, at the next prepare or when the statement is destroyed.
    // The query's text must still be readable at that point, since it becomes the log entry.
    void ReleaseQuery(TOMBRIXQueryManager& Query) noexcept override { FLog.push_back("release " + Query.FStatementText); }

    // Compared with the whole FStatementText of a query. For a sub-query that is the text without
    // its parentheses, such as "SELECT b FROM u".
    std::string AbortOn;

private:
    // Lets a test go on reading the log after the executor has been moved into a statement and is
    // out of reach.
    std::vector<std::string>& FLog;
};

// GoogleTest builds a new fixture for each test, so tests do not share a database object.
// Statements are locals of the test body and are therefore gone before Db is destroyed.
class SqlStatement : public ::testing::Test {
protected:
    SqlTestDatabase Db;
};

TEST_F(SqlStatement, RegistersWithItsDatabaseWhileItLives) {
    // The counts are compared with this starting value, so the test does not depend on whether the
    // fixture has statements of its own.
    const int32_t Before = Db.Database().StatementManagerCount();
    {
        auto Statement = Db.NewStatement();
        EXPECT_EQ(Db.Database().StatementManagerCount(), Before + 1);
        auto Second = Db.NewStatement();
        EXPECT_EQ(Db.Database().StatementManagerCount(), Before + 2);
    }
    // Both statements went out of scope at the closing brace, so the count must fall by two, back
    // to where it began.
    EXPECT_EQ(Db.Database().StatementManagerCount(), Before);
}

TEST_F(SqlStatement, PrepareAnswersTypeTableAndText) {
    struct Case {
        const char* Text;
        uint8_t Type;
        const char* TableName;
        const char* StatementText;
    };
    // The text loses its leading blanks and everything from the semicolon on: "  SELECT a FROM t ;
    // not looked at" becomes "SELECT a FROM t". The table name is the target without its alias, so
    // "Orders o" gives "Orders", while a database prefix as in "Other\New" stays. SELECT and the
    // transaction statements give an empty name, even when START TRANSACTION lists a table.
    const Case kCases[] = {
        {"  SELECT a FROM t ; not looked at", qtSelect, "", "SELECT a FROM t"},
        {"INSERT INTO Orders VALUES (1)", qtInsert, "Orders", "INSERT INTO Orders VALUES (1)"},
        {"UPDATE Orders o SET a = 1 FROM Orders o, Lines", qtUpdate, "Orders",
         "UPDATE Orders o SET a = 1 FROM Orders o, Lines"},
        {"DELETE FROM Lines l, Orders", qtDelete, "Lines", "DELETE FROM Lines l, Orders"},
        {"CREATE TABLE Other\\New (a INTEGER)", qtCreateTable, "Other\\New", "CREATE TABLE Other\\New (a INTEGER)"},
        {"ALTER TABLE t DROP a", qtAlterTable, "t", "ALTER TABLE t DROP a"},
        {"EMPTY TABLE t", qtEmptyTable, "t", "EMPTY TABLE t"},
        {"OPTIMIZE TABLE t", qtOptimizeTable, "t", "OPTIMIZE TABLE t"},
        {"EXPORT TABLE t TO f", qtExportTable, "t", "EXPORT TABLE t TO f"},
        {"IMPORT TABLE t FROM f", qtImportTable, "t", "IMPORT TABLE t FROM f"},
        {"VERIFY TABLE t", qtVerifyTable, "t", "VERIFY TABLE t"},
        {"REPAIR TABLE t", qtRepairTable, "t", "REPAIR TABLE t"},
        {"UPGRADE TABLE t", qtUpgradeTable, "t", "UPGRADE TABLE t"},
        {"DROP TABLE t", qtDropTable, "t", "DROP TABLE t"},
        {"RENAME TABLE t TO u", qtRenameTable, "t", "RENAME TABLE t TO u"},
        {"CREATE INDEX i ON t (a)", qtCreateIndex, "t", "CREATE INDEX i ON t (a)"},
        {"DROP INDEX t.i", qtDropIndex, "t", "DROP INDEX t.i"},
        {"START TRANSACTION WITH t", qtStartTransaction, "", "START TRANSACTION WITH t"},
        {"ROLLBACK", qtRollback, "", "ROLLBACK"},
        {"COMMIT FLUSH;", qtCommit, "", "COMMIT FLUSH"},
    };
    // One statement object serves all the cases, so each pass also shows that a prepare replaces
    // the type, table name and text left by the one before.
    auto Statement = Db.NewStatement();
    for (const Case& C : kCases) {
        SCOPED_TRACE(C.Text);
        Statement->PrepareStatement(C.Text);
        EXPECT_TRUE(Statement->Prepared());
        EXPECT_EQ(Statement->StatementType(), C.Type);
        EXPECT_EQ(Statement->TableName(), C.TableName);
        EXPECT_EQ(Statement->QueryManager()->FStatementText, C.StatementText);
    }
}

TEST(SqlStatementTypes, NamesEveryCode) {
    // The position in this array is the statement code, so the order must follow the numbering of
    // the qt constants. A new type has to be added at its own number, not simply where it reads
    // well.
    const char* const kNames[] = {"UNKNOWN",        "SELECT",       "INSERT",         "UPDATE",
                                  "DELETE",         "CREATE TABLE", "ALTER TABLE",    "EMPTY TABLE",
                                  "OPTIMIZE TABLE", "EXPORT TABLE", "IMPORT TABLE",   "VERIFY TABLE",
                                  "REPAIR TABLE",   "UPGRADE TABLE", "DROP TABLE",    "RENAME TABLE",
                                  "CREATE INDEX",   "DROP INDEX",   "START TRANSACTION", "ROLLBACK",
                                  "COMMIT",         "BACKUP",       "RESTORE"};
    for (uint8_t Code = 0; Code < sizeof(kNames) / sizeof(kNames[0]); ++Code)
        EXPECT_STREQ(StatementTypeName(Code), kNames[Code]) << int(Code);
    // The array above covers codes 0 to 22, so 23 is the first one past the end and 255 is the
    // largest a uint8_t can hold. Both must fall back to the name of code 0.
    EXPECT_STREQ(StatementTypeName(23), "UNKNOWN");
    EXPECT_STREQ(StatementTypeName(255), "UNKNOWN");
    EXPECT_STREQ(MergeTypeName(mtExceptAll), "EXCEPT ALL");
    // The name for "no merge" must be an empty string and not a null pointer, which EXPECT_STREQ
    // would treat as different.
    EXPECT_STREQ(MergeTypeName(mtNone), "");
}

// Each prepare replaces the last; a failed one leaves nothing prepared, the database's name
// in the error, and the next prepare works again.
TEST_F(SqlStatement, FailedPrepareLeavesTheStatementUnprepared) {
    auto Statement = Db.NewStatement();
    // Starts with a good parse that has two parameters, so that the zero count after the failure
    // proves the old parse was dropped and not merely left alone.
    Statement->PrepareStatement("SELECT a FROM t WHERE a = ? AND b = ?");
    EXPECT_TRUE(Statement->Prepared());
    EXPECT_EQ(Statement->ParametersCount(), 2u);
    const testing::CaughtError Error =
        CatchEngineError([&] { Statement->PrepareStatement("SELECT a FROM t WHERE a = ? AND"); });
    ASSERT_TRUE(Error.Raised);
    EXPECT_EQ(Error.Code, OMBRIX_SQLPARSE);
    // The text is 31 characters long, so column 32 is the place just past its end, where the
    // operand of AND was expected.
    EXPECT_NE(Error.Text.find("SQL parsing error - Missing expression in SELECT SQL statement at line 1, column 32"),
              std::string::npos)
        << Error.Text;
    EXPECT_FALSE(Statement->Prepared());
    EXPECT_EQ(Statement->StatementType(), qtNone);
    EXPECT_EQ(Statement->ParametersCount(), 0u);
    // An index past the last parameter gives a null pointer and no error, so callers must check
    // the count or the pointer.
    EXPECT_EQ(Statement->Parameter(0), nullptr);
    TOMBRIXCursor* Result = nullptr;
    // Executing after a failed prepare must raise an error. It must not run the earlier SELECT.
    const testing::CaughtError Execute = CatchEngineError([&] { Statement->ExecuteStatement(Result); });
    EXPECT_EQ(Execute.Code, OMBRIX_SQLEXEC);
    EXPECT_EQ(Execute.Message, "The statement has not been prepared");
    Statement->PrepareStatement("DELETE FROM t");
    EXPECT_TRUE(Statement->Prepared());
    EXPECT_EQ(Statement->StatementType(), qtDelete);
}

TEST_F(SqlStatement, WithoutAnExecutorExecutingIsRefused) {
    auto Statement = Db.NewStatement();
    Statement->PrepareStatement("UPDATE t SET a = 1");
    TOMBRIXCursor* Result = nullptr;
    const testing::CaughtError Error = CatchEngineError([&] { Statement->ExecuteStatement(Result); });
    EXPECT_EQ(Error.Code, OMBRIX_SQLEXEC);
    EXPECT_EQ(Error.Message, "No query executor is available to run the UPDATE statement");
    EXPECT_EQ(Result, nullptr);
}

// Line feeds, carriage returns and the pair of both each count one line.
TEST_F(SqlStatement, EveryKindOfLineEndCountsOneLine) {
    auto Statement = Db.NewStatement();
    const testing::CaughtError Error =
        CatchEngineError([&] { Statement->PrepareStatement("SELECT a\r\nFROM t\rWHERE\n\r\n a = = 1", 4, 2); });
    ASSERT_TRUE(Error.Raised);
    EXPECT_EQ(Error.Line, 5u + 4u);
    EXPECT_EQ(Error.Column, 6u + 2u);
}

// Markers are numbered in order of appearance, sub-queries included; each "?" node points
// at its own constant token.
TEST_F(SqlStatement, ParametersInOrderOfAppearance) {
    auto Statement = Db.NewStatement();
    Statement->PrepareStatement(
        "UPDATE t SET a = ?, b = CASE ? WHEN 1 THEN ? END WHERE c IN (SELECT d FROM u WHERE e = ?) AND f = ?");
    ASSERT_EQ(Statement->ParametersCount(), 5u);
    const TOMBRIXQueryManager& Query = *Statement->QueryManager();
    // The marker's node in the expression tree and the constant that holds its value are separate
    // tokens. FParamExpToken leads from the first to the second, so setting a parameter's value
    // needs no search through the tree.
    EXPECT_EQ(Query.FUpdateValues[0]->FExpressionTokens->FParamExpToken, Statement->Parameter(0));
    // The printed form also fixes what the parser rewrites: CASE ? WHEN 1 becomes the comparison
    // (= ?2 i:1), a missing ELSE becomes null, and the sub-query of IN gains an automatic ORDER BY
    // on its first column.
    EXPECT_EQ(SqlPrinter(*Statement).Statement(),
              "UPDATE t SET a = ?1, b = (CASE (CASEOPTION (= ?2 i:1)) (CASERESULT ?3 null)) WHERE (AND (SUBIN [c] "
              "{SELECT d FROM u WHERE (= [e] ?4) ORDER BY #1 <auto-order>}) (= [f] ?5))");
    // Before any value is given, a parameter is a constant token that is null and marked as a
    // parameter.
    for (uint32_t I = 0; I < 5; ++I) {
        const TOMBRIXExprToken* Constant = Statement->Parameter(I);
        ASSERT_NE(Constant, nullptr);
        EXPECT_TRUE(Constant->FIsParameter);
        EXPECT_TRUE(Constant->FIsNull);
        EXPECT_EQ(Constant->FTokenType, etCONST);
    }
    // The positions of the markers.
    EXPECT_EQ(Statement->Parameter(0)->FColumn, 18u);
    // Column 88 lies inside the sub-query but is counted from the start of the whole statement,
    // not from the inner SELECT.
    EXPECT_EQ(Statement->Parameter(3)->FColumn, 88u);
}

// A parameter record: per parameter, a null indicator and the value (a BLOB as a length
// and a pointer).
TEST_F(SqlStatement, ParameterValuesComeFromTheRecord) {
    auto Statement = Db.NewStatement();
    Statement->PrepareStatement("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    ASSERT_EQ(Statement->ParametersCount(), 5u);

    std::vector<TOMBRIXFieldDefinition> Definitions;
    Definitions.emplace_back(1, "P1", dtInteger);
    Definitions.emplace_back(2, "P2", dtString, stPlain, 10);
    Definitions.emplace_back(3, "P3", dtBlob, stMemo);
    Definitions.emplace_back(4, "P4", dtBlob, stPlain);
    Definitions.emplace_back(5, "P5", dtInteger);
    // Lays the record out without gaps: one indicator byte, then the value, which for a BLOB is a
    // 4-byte length and a pointer. P1 starts at 0 and takes 1 + 4 bytes, so P2 starts at 5. With
    // 8-byte pointers a BLOB takes 13 bytes.
    uint16_t Offset = 0;
    for (TOMBRIXFieldDefinition& Definition : Definitions) {
        Definition.SetOffset(Offset);
        Offset = static_cast<uint16_t>(Offset + 1 + (Definition.IsBlob() ? 4 + sizeof(void*) : Definition.DataSize()));
    }
    // Filled with zeros, so a parameter counts as NULL until its indicator byte is set to 1.
    std::vector<uint8_t> Record(Offset, 0);
    // Gives the indicator byte of a parameter; its value starts one byte further on. The pointer
    // leads into Record, so the vector must not be resized while it is in use.
    auto At = [&](size_t Index) { return Record.data() + Definitions[Index].Offset(); };
    At(0)[0] = 1;
    StoreLEInt32(At(0) + 1, -42);
    At(1)[0] = 1;
    // Six bytes are copied so that the terminator goes along with the five letters.
    std::memcpy(At(1) + 1, "hello", 6);
    const std::string Memo = "a memo text";
    At(2)[0] = 1;
    const uint32_t MemoLength = static_cast<uint32_t>(Memo.size());
    const char* MemoBytes = Memo.data();
    // The length goes to offset 1 and the pointer to offset 5. Neither place need be aligned for
    // its type, which is why they are written with memcpy and not by assignment.
    std::memcpy(At(2) + 1, &MemoLength, 4);
    std::memcpy(At(2) + 5, &MemoBytes, sizeof(MemoBytes));
    // Begins with a zero byte on purpose: a copy that stopped at a terminator would lose all three
    // bytes.
    const uint8_t Binary[3] = {0, 255, 7};
    const uint8_t* BinaryBytes = Binary;
    const uint32_t BinaryLength = 3;
    At(3)[0] = 1;
    std::memcpy(At(3) + 1, &BinaryLength, 4);
    std::memcpy(At(3) + 5, &BinaryBytes, sizeof(BinaryBytes));
    At(4)[0] = 0;  // NULL

    Statement->SetStatementParameters(5, Definitions.data(), Record.data());
    const TOMBRIXExprToken& P1 = *Statement->Parameter(0);
    EXPECT_FALSE(P1.FIsNull);
    EXPECT_EQ(P1.FDataType, dtInteger);
    EXPECT_EQ(P1.FDataSize, 4u);
    EXPECT_EQ(LoadLEInt32(P1.Value()), -42);
    const TOMBRIXExprToken& P2 = *Statement->Parameter(1);
    EXPECT_EQ(P2.FDataType, dtString);
    // A string parameter takes the full data size of its definition, not the length of the text it
    // holds.
    EXPECT_EQ(P2.FDataSize, Definitions[1].DataSize());
    EXPECT_STREQ(reinterpret_cast<const char*>(P2.Value()), "hello");
    const TOMBRIXExprToken& P3 = *Statement->Parameter(2);
    EXPECT_EQ(P3.FDataType, dtBlob);
    EXPECT_EQ(P3.FSubType, stMemo);
    // The memo has 11 characters, so the size must be 12. The check is an ASSERT because the next
    // line reads up to the terminator and would run past the value if it were missing.
    ASSERT_EQ(P3.FDataSize, Memo.size() + 1);  // the memo keeps a terminator
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(P3.Value())), Memo);
    const TOMBRIXExprToken& P4 = *Statement->Parameter(3);
    // A plain BLOB gets no terminator: three bytes in, three bytes kept.
    ASSERT_EQ(P4.FDataSize, 3u);
    EXPECT_EQ(std::memcmp(P4.Value(), Binary, 3), 0);
    EXPECT_TRUE(Statement->Parameter(4)->FIsNull);

    // Fewer definitions than markers: the others keep their values; more are passed over.
    At(0)[0] = 0;
    // With a count of 1, only P1 is read again, and its indicator was just cleared. P2 must still
    // hold the value from the first call.
    Statement->SetStatementParameters(1, Definitions.data(), Record.data());
    EXPECT_TRUE(Statement->Parameter(0)->FIsNull);
    EXPECT_FALSE(Statement->Parameter(1)->FIsNull);
    auto Short = Db.NewStatement();
    Short->PrepareStatement("SELECT a FROM t WHERE a = ?");
    Short->SetStatementParameters(5, Definitions.data(), Record.data());
    // Null because P1's indicator in the shared record is still 0, not because the value was left
    // unset.
    EXPECT_TRUE(Short->Parameter(0)->FIsNull);
    EXPECT_EQ(Short->Parameter(1), nullptr);

    // A BLOB length without its bytes is refused.
    const uint8_t* NoBytes = nullptr;
    // The indicator is still 1 and the length still 3; only the pointer is now null. The message
    // counts parameters from 1, so index 3 is reported as parameter 4.
    std::memcpy(At(3) + 5, &NoBytes, sizeof(NoBytes));
    const testing::CaughtError Error =
        CatchEngineError([&] { Statement->SetStatementParameters(5, Definitions.data(), Record.data()); });
    EXPECT_EQ(Error.Code, OMBRIX_SQLEXEC);
    EXPECT_EQ(Error.Message, "Parameter 4 gives a BLOB length without its data");
}

// The executor gets every query once, sub-queries and merge queries before the query that
// holds them, and releases each when the parse goes.
TEST_F(SqlStatement, ExecutorSeesQueriesInExecutionOrder) {
    std::vector<std::string> Log;
    auto Statement = Db.NewStatement(std::make_unique<RecordingExecutor>(Log));
    std::vector<std::string> Triggered;
    // The callback holds references to locals of this test, so it has to be taken off the engine
    // before they go out of scope.
    Engine().OnSQLTrigger = [&](TOMBRIXEngineSession*, TOMBRIXDatabaseManager* Database, uint8_t Type,
                                const std::string& Text, double Time, int32_t Rows) {
        // std::to_string writes a double with six decimals, so the executor's 0.25 appears as
        // 0.250000 in the expected text.
        Triggered.push_back(std::to_string(Type) + "|" + Text + "|" + std::to_string(Time) + "|" +
                            std::to_string(Rows) + "|" + (Database == &Db.Database() ? "db" : "other"));
    };
    Statement->SetWantLiveResult(true);
    Statement->PrepareStatement("SELECT a FROM t WHERE a IN (SELECT b FROM u) UNION SELECT c FROM v");
    // The executor is already called during the prepare, innermost text first. The outer query's
    // text contains the sub-query and the UNION part in full.
    EXPECT_EQ(Log, (std::vector<std::string>{"prepare SELECT b FROM u", "prepare SELECT c FROM v",
                                             "prepare SELECT a FROM t WHERE a IN (SELECT b FROM u) UNION SELECT c "
                                             "FROM v"}));
    EXPECT_TRUE(Statement->IsLiveResult());
    EXPECT_TRUE(Statement->InPlaceResult());
    // The executor set "Opened" as the result table name, yet for a SELECT TableName() stays
    // empty. The CREATE INDEX further down does answer with that name.
    EXPECT_EQ(Statement->TableName(), "");
    Log.clear();
    TOMBRIXCursor* Result = nullptr;
    std::string Plan;
    Statement->ExecuteStatement(Result, 0, nullptr, nullptr, true, &Plan);
    EXPECT_EQ(Log, (std::vector<std::string>{"execute SELECT b FROM u", "execute SELECT c FROM v",
                                             "execute SELECT a FROM t WHERE a IN (SELECT b FROM u) UNION SELECT c "
                                             "FROM v"}));
    // The executor reports 7 for each of the three queries. The statement answers with the
    // outermost query's figure, not with the sum of 21.
    EXPECT_EQ(Statement->RowsAffected(), 7);
    EXPECT_DOUBLE_EQ(Statement->ExecutionTime(), 0.25);
    EXPECT_EQ(Plan, "first line\nsecond line");
    // The trigger fires once for the whole statement, not once per query.
    ASSERT_EQ(Triggered.size(), 1u);
    EXPECT_EQ(Triggered[0], "1|SELECT a FROM t WHERE a IN (SELECT b FROM u) UNION SELECT c FROM v|0.250000|7|db");
    // Without a plan asked for, the plan text stays empty.
    Statement->ExecuteStatement(Result, 0, nullptr, nullptr, false, &Plan);
    EXPECT_EQ(Plan, "");
    Engine().OnSQLTrigger = nullptr;

    // The next prepare releases every query of the last one; the new one asks for a live result.
    Log.clear();
    Statement->PrepareStatement("CREATE INDEX i ON t (a)");
    // The old queries are released in the order they were executed, before the new one is
    // prepared, so an executor does not hold the state of two parses at once.
    EXPECT_EQ(Log, (std::vector<std::string>{"release SELECT b FROM u", "release SELECT c FROM v",
                                             "release SELECT a FROM t WHERE a IN (SELECT b FROM u) UNION SELECT c "
                                             "FROM v",
                                             "prepare CREATE INDEX i ON t (a)"}));
    EXPECT_TRUE(Statement->QueryManager()->FWantLiveResult);
    EXPECT_EQ(Statement->TableName(), "Opened");
    Statement->SaveResultToTable("Memory", "Copy", false);
    EXPECT_EQ(Log.back(), "save Memory/Copy");
    Log.clear();
    // Destroying the statement must release the last parse as well. Log is declared before
    // Statement and is still there to record it.
    Statement.reset();
    EXPECT_EQ(Log, (std::vector<std::string>{"release CREATE INDEX i ON t (a)"}));
}

TEST_F(SqlStatement, AnAbortedSubQueryStopsTheExecution) {
    std::vector<std::string> Log;
    auto Executor = std::make_unique<RecordingExecutor>(Log);
    // Must be set before the executor is moved into the statement, because the pointer is null
    // afterwards.
    Executor->AbortOn = "SELECT b FROM u";
    auto Statement = Db.NewStatement(std::move(Executor));
    Statement->PrepareStatement("DELETE FROM t WHERE a IN (SELECT b FROM u) OR c IN (SELECT d FROM v)");
    Log.clear();
    TOMBRIXCursor* Result = nullptr;
    Statement->ExecuteStatement(Result);
    // Neither the second sub-query nor the DELETE itself is run. The abort ends the execution
    // quietly: an exception would fail the test here.
    EXPECT_EQ(Log, (std::vector<std::string>{"execute SELECT b FROM u"}));
}

// The caller's live-result wish and row limit reach a SELECT; other statements always want a
// live result and have no limit.
TEST_F(SqlStatement, LiveResultWishAndRowLimitReachSelectsOnly) {
    auto Statement = Db.NewStatement();
    Statement->SetWantLiveResult(false);
    Statement->SetMaxNumOfRows(25);
    Statement->PrepareStatement("SELECT a FROM t");
    EXPECT_FALSE(Statement->QueryManager()->FWantLiveResult);
    EXPECT_EQ(Statement->QueryManager()->FMaxNumOfRows, 25);
    Statement->SetMaxNumOfRows(3);
    // A limit set after the prepare reaches the query that is already parsed, with no new prepare
    // needed.
    EXPECT_EQ(Statement->QueryManager()->FMaxNumOfRows, 3);
    Statement->PrepareStatement("DELETE FROM t");
    // The wish is still false and the limit still 3 on the statement itself; the DELETE's query
    // ignores both, and -1 stands for no limit.
    EXPECT_TRUE(Statement->QueryManager()->FWantLiveResult);
    EXPECT_EQ(Statement->QueryManager()->FMaxNumOfRows, -1);
}

// What the parse objects link to: sources numbered with their positions, sub-queries and
// merge queries with their parents, column nodes with the query they stand in.
TEST_F(SqlStatement, ParseObjectsLinkTheirQueries) {
    auto Statement = Db.NewStatement();
    Statement->PrepareStatement(
        "SELECT a\n  FROM t1 x,\n    t2 JOIN t3 y ON y.k = x.k\n  WHERE a IN (SELECT b FROM u)\nUNION SELECT c FROM v");
    const TOMBRIXQueryManager& Query = *Statement->QueryManager();
    ASSERT_EQ(Query.FSourceTables.size(), 3u);
    // Each row gives the output order, line and column of a source table. In the second line, "
    // FROM t1 x,", t1 stands at column 8; in the third, t2 is at column 5 and t3 at column 13.
    const uint32_t Expected[3][3] = {{1, 2, 8}, {2, 3, 5}, {3, 3, 13}};
    for (size_t I = 0; I < 3; ++I) {
        const TOMBRIXSourceTable& Table = *Query.FSourceTables[I];
        EXPECT_EQ(Table.FOutputOrder, static_cast<int32_t>(Expected[I][0]));
        EXPECT_EQ(Table.FLine, Expected[I][1]);
        EXPECT_EQ(Table.FColumn, Expected[I][2]);
        EXPECT_EQ(Table.FQueryManager, &Query);
    }
    // A table without an alias answers with its own name, and one with an alias answers with the
    // alias.
    EXPECT_EQ(Query.FSourceTables[1]->CorrelationName(), "t2");
    EXPECT_EQ(Query.FSourceTables[2]->CorrelationName(), "y");
    // The comma between t1 and t2 makes no join expression; only JOIN does. Its target is the
    // table on the right-hand side, and JOIN with no further word is an inner join.
    ASSERT_EQ(Query.FJoinExpressions.size(), 1u);
    EXPECT_EQ(Query.FJoinExpressions[0]->FTargetTable, Query.FSourceTables[2].get());
    EXPECT_EQ(Query.FJoinExpressions[0]->FJoinType, jtInner);
    ASSERT_EQ(Query.FSubQueries.size(), 1u);
    const TOMBRIXQueryManager& Sub = *Query.FSubQueries[0];
    EXPECT_EQ(Sub.FParentQuery, &Query);
    EXPECT_EQ(Sub.FSubSelectType, stSubSelect);
    EXPECT_EQ(Sub.FStatementManager, Statement.get());
    EXPECT_EQ(Sub.NestingLevel(), 1u);
    EXPECT_EQ(&const_cast<TOMBRIXQueryManager&>(Sub).OutermostQuery(), &Query);
    // The IN node holds the sub-select in a field node whose source object is the sub-query.
    const TOMBRIXExprToken& In = *Query.FWhereExpressionTokens;
    EXPECT_EQ(In.FTokenOperator, eoSUBIN);
    EXPECT_EQ(In.GetArgumentExpToken(1)->FSourceObject, &Sub);
    // Column a belongs to the outer query, so its node points there, while the other argument
    // points into the sub-query. The source object tells the two kinds of field node apart.
    EXPECT_EQ(In.GetArgumentExpToken(0)->FSourceObject, &Query);
    ASSERT_EQ(Query.FMergeQueries.size(), 1u);
    EXPECT_EQ(Query.FMergeQueries[0]->FParentQuery, &Query);
    EXPECT_EQ(Query.FMergeQueries[0]->FMergeType, mtUnion);
    // Merge queries have a parent just as sub-queries do, so FParentQuery alone cannot tell them
    // apart. The sub-select type can: stNone here, stSubSelect above.
    EXPECT_EQ(Query.FMergeQueries[0]->FSubSelectType, stNone);
    EXPECT_EQ(Query.FResultFields[0]->FExpressionTokens->FLine, 1u);
    EXPECT_EQ(Query.FResultFields[0]->FExpressionTokens->FColumn, 8u);
}

// Sub-queries nest up to the limit; beyond it the parse stops with an error instead of
// running out of stack.
TEST_F(SqlStatement, SubQueriesNestUpToTheLimit) {
    // Builds a chain of IN sub-queries and closes them all at the end. Two levels give "SELECT a
    // FROM t WHERE a IN (SELECT a FROM t WHERE a IN (SELECT a FROM t))".
    auto Nested = [](uint32_t Levels) {
        std::string Text = "SELECT a FROM t";
        for (uint32_t I = 0; I < Levels; ++I) Text += " WHERE a IN (SELECT a FROM t";
        Text += std::string(Levels, ')');
        return Text;
    };
    auto Statement = Db.NewStatement();
    // The outermost SELECT is not counted, so a text with exactly the limit in sub-queries must
    // pass and one more must fail.
    Statement->PrepareStatement(Nested(OMBRIX_SQL_MAX_QUERY_NESTING));
    EXPECT_TRUE(Statement->Prepared());
    const testing::CaughtError Error =
        CatchEngineError([&] { Statement->PrepareStatement(Nested(OMBRIX_SQL_MAX_QUERY_NESTING + 1)); });
    EXPECT_EQ(Error.Code, OMBRIX_SQLPARSE);
    EXPECT_EQ(Error.Message, "Query nested too deeply in SELECT SQL statement");
    // Parentheses in FROM are counted, not recursed into.
    Statement->PrepareStatement("SELECT a FROM " + std::string(100000, '(') + "t" + std::string(100000, ')'));
    EXPECT_TRUE(Statement->Prepared());
}

}  // namespace
}  // namespace ombrix
