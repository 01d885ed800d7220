// The SQL parser over the case files of tests/sql/parse: every statement with its clauses
// and options parses to the expected structure, and every syntax error gives its message,
// line and column.
//
// Case files (one case after another; blank lines are free):
//   # a comment
//   @ 10 4             offsets of the next prepare (line, column); 0 0 when absent
//   > SQL text         one or more lines, joined with line feeds
//   = structure        the canonical print of the parse (unit/support/sql_support.h)
//   ! 11949 2:7 text   the engine error code, line:column and message the prepare raises
//
// Set OMBRIX_SQL_PARSE_PRINT=1 to have every case's actual answer printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/ombrix_errors.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "unit/support/expr_support.h"
#include "unit/support/sql_support.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;

fs::path CaseDirectory() { return fs::path(__FILE__).parent_path().parent_path() / "sql" / "parse"; }

struct ParseCase {
    std::string File;
    int Line = 0;  // of the case's first SQL line in the file
    std::string Text;
    uint32_t LineOffset = 0;
    uint32_t ColumnOffset = 0;
    bool ExpectError = false;
    std::string Expected;  // the structure, or "<code> <line>:<column> <message>"
};

std::vector<ParseCase> ReadCases(const fs::path& Path) {
    std::vector<ParseCase> Cases;
    std::ifstream Stream(Path);
    std::string Line;
    int Number = 0;
    ParseCase Current;
    bool InText = false;
    uint32_t PendingLine = 0;
    uint32_t PendingColumn = 0;
    while (std::getline(Stream, Line)) {
        ++Number;
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (Line.empty() || Line[0] == '#') continue;
        const std::string Rest = Line.size() > 2 ? Line.substr(2) : std::string();
        switch (Line[0]) {
            case '@': {
                std::istringstream Numbers(Rest);
                Numbers >> PendingLine >> PendingColumn;
                break;
            }
            case '>':
                if (!InText) {
                    Current = ParseCase{};
                    Current.File = Path.filename().string();
                    Current.Line = Number;
                    Current.LineOffset = PendingLine;
                    Current.ColumnOffset = PendingColumn;
                    PendingLine = PendingColumn = 0;
                    InText = true;
                } else {
                    Current.Text += '\n';
                }
                Current.Text += Rest;
                break;
            case '=':
            case '!':
                if (!InText) {
                    ADD_FAILURE() << Path.filename().string() << ":" << Number << ": an answer without SQL";
                    break;
                }
                Current.ExpectError = Line[0] == '!';
                Current.Expected = Rest;
                Cases.push_back(Current);
                InText = false;
                break;
            default:
                ADD_FAILURE() << Path.filename().string() << ":" << Number << ": unknown line " << Line;
        }
    }
    if (InText) ADD_FAILURE() << Path.filename().string() << ": the last case has no answer";
    return Cases;
}

std::vector<std::string> CaseFiles() {
    std::vector<std::string> Files;
    std::error_code Error;
    for (const auto& Entry : fs::directory_iterator(CaseDirectory(), Error)) {
        if (Entry.is_regular_file() && Entry.path().extension() == ".txt") Files.push_back(Entry.path().filename().string());
    }
    std::sort(Files.begin(), Files.end());
    return Files;
}

// What the prepare answers, in the form the case files write it.
std::string Answer(testing::SqlTestDatabase& Database, const ParseCase& Case, bool& Raised) {
    auto Statement = Database.NewStatement();
    const testing::CaughtError Error = testing::CatchEngineError(
        [&] { Statement->PrepareStatement(Case.Text, Case.LineOffset, Case.ColumnOffset); });
    Raised = Error.Raised;
    if (Raised) {
        return std::to_string(Error.Code) + " " + std::to_string(Error.Line) + ":" + std::to_string(Error.Column) +
               " " + Error.Message;
    }
    return testing::SqlPrinter(*Statement).Statement();
}

class SqlParseCases : public ::testing::TestWithParam<std::string> {};

TEST_P(SqlParseCases, EveryCaseGivesItsAnswer) {
    const std::vector<ParseCase> Cases = ReadCases(CaseDirectory() / GetParam());
    ASSERT_FALSE(Cases.empty());
    const bool Print = std::getenv("OMBRIX_SQL_PARSE_PRINT") != nullptr;
    testing::SqlTestDatabase Database;
    for (const ParseCase& Case : Cases) {
        bool Raised = false;
        const std::string Actual = Answer(Database, Case, Raised);
        if (Print) std::cout << Case.File << ":" << Case.Line << "\n  " << (Raised ? "! " : "= ") << Actual << "\n";
        EXPECT_EQ(Raised, Case.ExpectError) << Case.File << ":" << Case.Line << "\n" << Case.Text << "\n" << Actual;
        EXPECT_EQ(Actual, Case.Expected) << Case.File << ":" << Case.Line << "\n" << Case.Text;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SqlParseCases, ::testing::ValuesIn(CaseFiles()),
                         [](const ::testing::TestParamInfo<std::string>& Info) {
                             std::string Name = fs::path(Info.param).stem().string();
                             for (char& C : Name) {
                                 if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
                             }
                             return Name;
                         });

// The case files are there and each holds cases (a missing directory would pass nothing).
TEST(SqlParseCaseFiles, ArePresent) {
    const std::vector<std::string> Files = CaseFiles();
    EXPECT_GE(Files.size(), 5u);
}

}  // namespace
}  // namespace ombrix
