// Statement execution over the script files of tests/sql/select and tests/sql/dml: each
// file makes its tables and rows with SQL and runs its statements and queries, each with the
// rows it must give in order, the rows it must change, or the engine error it must raise.
//
// Script format (one item per line; "#" starts a comment line; blank lines separate):
//
//   statement [N]              the SQL on the next lines (up to a blank line), executed
//   INSERT INTO t ...          once by the engine; with N, the rows it must report changed
//
//   query [live|canned]        the SQL on the next lines, then "----", then the expected
//   SELECT ...                 rows, one per line, values separated by "|" (NULL for an
//   ----                       empty value, numbers as the engine formats them). "live"
//   1|a                        or "canned" asserts how the result is given when a live
//                              result is asked for. A line "? value" before "----" gives
//                              the next parameter (a constant expression; statements
//                              take them too).
//
//   plan                       the SQL, "----", then lines the plan text must contain, in
//   SELECT ...                 order
//
//   error CODE                 the SQL (any statement), "----", then the error message
//                              (exact); the statement is run once
//
//   log                        the SQL, "----", then lines the statement's log lines must
//   VERIFY TABLE t             contain, in order (each expected line is found within a
//   ----                       log line, later than the one before)
//
// "${DIR}" in the SQL and in the expected lines stands for a directory of the script's own
// (for the files of EXPORT and IMPORT).
//
// Every query runs four ways: a live result asked for, a canned one asked for, with no index
// allowed to serve, and canned with groups spilled from memory at once and joined tables
// read into memory at once; the rows must be the same each time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/ombrix_errors.h"
#include "engine/cursor/ombrix_cursor.h"
#include "engine/expr/ombrix_expr_evaluator.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/support/ombrix_text.h"
#include "engine/sql/ombrix_sql_statement_executor.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"
#include "unit/support/sql_support.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using testing::SqlTestDatabase;

fs::path ScriptDirectory() { return fs::path(__FILE__).parent_path().parent_path() / "sql"; }

struct ScriptCase {
    std::string Kind;  // statement, query, plan, error
    std::string Option;
    std::string Sql;
    std::vector<std::string> Parameters;
    std::vector<std::string> Expected;
    int Line = 0;
};

std::vector<ScriptCase> ReadScript(const fs::path& File) {
    std::ifstream In(File);
    std::vector<ScriptCase> Cases;
    std::string Line;
    int Number = 0;
    ScriptCase* Current = nullptr;
    bool InExpected = false;
    while (std::getline(In, Line)) {
        ++Number;
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (Line.empty()) {
            Current = nullptr;
            InExpected = false;
            continue;
        }
        if (Current == nullptr) {
            if (Line[0] == '#') continue;
            ScriptCase Case;
            std::istringstream Words(Line);
            Words >> Case.Kind >> Case.Option;
            Case.Line = Number;
            Cases.push_back(Case);
            Current = &Cases.back();
            continue;
        }
        if (InExpected) {
            Current->Expected.push_back(Line);
        } else if (Line == "----") {
            InExpected = true;
        } else if (Line.rfind("? ", 0) == 0) {
            Current->Parameters.push_back(Line.substr(2));
        } else {
            Current->Sql += (Current->Sql.empty() ? "" : "\n") + Line;
        }
    }
    return Cases;
}

std::string FormatField(TOMBRIXCursor& Cursor, uint16_t FieldNum, const uint8_t* Record) {
    const TOMBRIXFieldDefinition& Field = *Cursor.GetFieldDefinition(FieldNum);
    if (Field.DataType() == dtBlob) {
        if (Cursor.GetField(FieldNum, Record, nullptr)) return "NULL";
        std::vector<uint8_t> Copy(Record, Record + Cursor.RecordSize());
        uint32_t Size = 0;
        Cursor.OpenBlob(FieldNum, Copy.data(), OMBRIX_BLOB_MODE_READ, true, false, Size);
        std::string Text(Size, '\0');
        uint32_t Read = 0;
        if (Size > 0) Cursor.GetBlob(FieldNum, Copy.data(), 0, Text.data(), Size, Read);
        Cursor.FreeBlob(FieldNum, Copy.data());
        return Text.empty() ? "NULL" : Text;
    }
    std::vector<uint8_t> Value(Field.DataSize() + 1u, 0);
    if (Cursor.GetField(FieldNum, Record, Value.data())) return "NULL";
    std::string Text;
    FormatExprValue(Field.DataType(), Field.SubType(), Value.data(), Field.DataSize(), Text);
    return Text;
}

struct QueryOutcome {
    std::vector<std::string> Rows;
    bool Live = false;
    std::string Plan;
    int32_t RowsAffected = 0;
    std::vector<std::string> Log;
};

// Tight: groups leave memory after the first one and joined tables are copied into memory
// at their first reading, so that both ways of grouping and of joining are run.
QueryOutcome RunQuery(TOMBRIXDatabaseManager& Database, const ScriptCase& Case, bool WantLive, bool UseIndexes,
                      bool WithPlan, bool Tight = false) {
    auto Executor = std::make_unique<TOMBRIXStatementExecutor>();
    Executor->UseIndexes = UseIndexes;
    if (Tight) {
        Executor->MemoryGroupLimit = 1;
        Executor->InnerCacheAfter = 0;
    }
    auto Statement = std::make_unique<TOMBRIXStatementManager>(Database, std::move(Executor));
    Statement->SetWantLiveResult(WantLive);
    Statement->PrepareStatement(Case.Sql);
    // Parameters: constant expressions verified and evaluated into the parameter tokens.
    TOMBRIXExprEvaluator Evaluator;
    for (size_t I = 0; I < Case.Parameters.size() && I < Statement->ParametersCount(); ++I) {
        auto Parse = std::make_unique<TOMBRIXStatementManager>(Database);
        Parse->PrepareStatement("INSERT INTO p VALUES (" + Case.Parameters[I] + ")");
        auto& Value = Parse->QueryManager()->FUpdateValues.front()->FExpressionTokens;
        Parse->ExpressionVerifier()->VerifyExpression(Value, false, false, false);
        Evaluator.Evaluate(*Value, nullptr);
        TOMBRIXExprToken& Target = *Statement->Parameter(static_cast<uint32_t>(I));
        if (Target.FDataType == 0) Target.CopyValue(*Value);
        else ConvertExprValue(*Value, Target, 0);
    }
    QueryOutcome Outcome;
    Statement->FOnLog = [&Outcome](const std::string& Line) { Outcome.Log.push_back(Line); };
    TOMBRIXCursor* Result = nullptr;
    std::string PlanText;
    Statement->ExecuteStatement(Result, 0, nullptr, nullptr, WithPlan, &PlanText);
    Outcome.Live = Statement->IsLiveResult();
    Outcome.Plan = PlanText;
    Outcome.RowsAffected = Statement->RowsAffected();
    if (Result == nullptr) return Outcome;
    TOMBRIXQueryManager& Q = *Statement->QueryManager();
    std::vector<uint8_t> Record(Result->RecordSize());
    Result->SetToBegin();
    while (Result->GetNextRecord(Record.data()) == 0) {
        std::string Row;
        for (size_t C = 0; C < Q.FResultFields.size(); ++C) {
            if (C > 0) Row += "|";
            Row += FormatField(*Result, static_cast<uint16_t>(Q.FResultFields[C]->FResultNum), Record.data());
        }
        // SELECT @@IDENTITY has no select list: its one column.
        if (Q.FResultFields.empty()) Row = FormatField(*Result, 1, Record.data());
        Outcome.Rows.push_back(Row);
    }
    return Outcome;
}

std::string Joined(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const auto& Line : Lines) Text += Line + "\n";
    return Text;
}

// A session with an in-memory database of the script's own (the tables of one script do
// not meet those of another).
class ScriptDatabase {
public:
    explicit ScriptDatabase(const std::string& Name) {
        testing::EnsureEngineReady();
        FDatabase = FSession.OpenDatabase("Memory", "sqlscript_" + Name, false);
    }
    ~ScriptDatabase() {
        std::vector<std::string> Tables;
        FDatabase->ListTableNames(Tables, false);
        for (const auto& Table : Tables) {
            try {
                FDatabase->DeleteTable(Table);
            } catch (...) {
            }
        }
    }
    TOMBRIXDatabaseManager& Database() { return *FDatabase; }
    std::string Directory() const { return FFiles.Path().string(); }

private:
    testing::ScratchDirectory FFiles;
    TOMBRIXSessionManager FSession;
    TOMBRIXDatabaseManager* FDatabase = nullptr;
};

class SqlScript : public ::testing::TestWithParam<std::string> {};

TEST_P(SqlScript, GivesTheExpectedRows) {
    std::string Name = GetParam();
    std::replace(Name.begin(), Name.end(), '/', '_');
    ScriptDatabase Db(Name);
    const fs::path File = ScriptDirectory() / GetParam();
    std::vector<ScriptCase> Cases = ReadScript(File);
    ASSERT_FALSE(Cases.empty()) << File;
    auto Expand = [&Db](std::string& Text) {
        for (size_t At = Text.find("${DIR}"); At != std::string::npos; At = Text.find("${DIR}", At))
            Text.replace(At, 6, Db.Directory());
    };
    for (ScriptCase& Case : Cases) {
        Expand(Case.Sql);
        for (std::string& Line : Case.Expected) Expand(Line);
    }
    for (const ScriptCase& Case : Cases) {
        SCOPED_TRACE(GetParam() + ":" + std::to_string(Case.Line) + ": " + Case.Sql);
        if (Case.Kind == "statement") {
            try {
                const QueryOutcome Outcome = RunQuery(Db.Database(), Case, true, true, false);
                if (!Case.Option.empty()) {
                    EXPECT_EQ(std::to_string(Outcome.RowsAffected), Case.Option);
                }
            } catch (const std::exception& E) {
                ADD_FAILURE() << E.what();
            }
            continue;
        }
        if (Case.Kind == "error") {
            try {
                RunQuery(Db.Database(), Case, true, true, false);
                ADD_FAILURE() << "no error raised";
            } catch (const EOMBRIXEngineError& E) {
                EXPECT_EQ(std::to_string(E.ErrorCode()), Case.Option);
                // The message after "... Error # <code> ".
                const std::string What = E.what();
                const size_t At = What.find("# " + Case.Option + " ");
                const std::string Message = At == std::string::npos ? What : What.substr(At + Case.Option.size() + 3);
                EXPECT_EQ(Message, Case.Expected.empty() ? std::string() : Case.Expected.front());
            }
            continue;
        }
        if (Case.Kind == "log") {
            const QueryOutcome Outcome = RunQuery(Db.Database(), Case, true, true, false);
            size_t From = 0;
            for (const std::string& Line : Case.Expected) {
                size_t At = From;
                while (At < Outcome.Log.size() && Outcome.Log[At].find(Line) == std::string::npos) ++At;
                EXPECT_LT(At, Outcome.Log.size()) << "log lacks: " << Line << "\n" << Joined(Outcome.Log);
                From = At + 1;
            }
            continue;
        }
        if (Case.Kind == "plan") {
            const QueryOutcome Outcome = RunQuery(Db.Database(), Case, true, true, true);
            size_t From = 0;
            for (const std::string& Line : Case.Expected) {
                const size_t At = Outcome.Plan.find(Line, From);
                EXPECT_NE(At, std::string::npos) << "plan lacks: " << Line << "\n" << Outcome.Plan;
                if (At != std::string::npos) From = At + Line.size();
            }
            continue;
        }
        ASSERT_EQ(Case.Kind, "query");
        const QueryOutcome Live = RunQuery(Db.Database(), Case, true, true, false);
        EXPECT_EQ(Joined(Live.Rows), Joined(Case.Expected));
        EXPECT_EQ(Live.RowsAffected, static_cast<int32_t>(Live.Rows.size()));
        if (Case.Option == "live" || Case.Option == "canned") {
            EXPECT_EQ(Live.Live, Case.Option == "live");
        }
        const QueryOutcome Canned = RunQuery(Db.Database(), Case, false, true, false);
        EXPECT_FALSE(Canned.Live);
        EXPECT_EQ(Joined(Canned.Rows), Joined(Case.Expected)) << "canned";
        const QueryOutcome NoIndex = RunQuery(Db.Database(), Case, true, false, false);
        EXPECT_EQ(Joined(NoIndex.Rows), Joined(Case.Expected)) << "without indexes";
        const QueryOutcome Tight = RunQuery(Db.Database(), Case, false, true, false, true);
        EXPECT_EQ(Joined(Tight.Rows), Joined(Case.Expected)) << "groups spilled, joined tables in memory";
    }
}

std::vector<std::string> ScriptFiles() {
    std::vector<std::string> Names;
    for (const char* Folder : {"select", "dml"}) {
        std::error_code Error;
        for (const auto& Entry : fs::directory_iterator(ScriptDirectory() / Folder, Error)) {
            if (Entry.path().extension() == ".sql")
                Names.push_back(std::string(Folder) + "/" + Entry.path().filename().string());
        }
    }
    std::sort(Names.begin(), Names.end());
    return Names;
}

INSTANTIATE_TEST_SUITE_P(Files, SqlScript, ::testing::ValuesIn(ScriptFiles()),
                         [](const ::testing::TestParamInfo<std::string>& Info) {
                             std::string Name = Info.param.substr(0, Info.param.rfind('.'));
                             for (char& C : Name) {
                                 if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
                             }
                             return Name;
                         });

}  // namespace
}  // namespace ombrix
