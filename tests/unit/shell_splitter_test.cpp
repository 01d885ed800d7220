// The shell's input splitter: where statements end, where they begin, and meta-command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/ombrix_shell_splitter.h"

namespace ombrix {
namespace {

// Checks how input text is cut into statements and dot-led meta-commands. Split gives each input a
// fresh splitter, so line counts and open comments never carry over, and collects what AddText
// completes. Finish must come after that, since it hands over a last statement that no semicolon
// ended. The table of cases compares texts only; the later tests check positions, meta-command
// lines and the state kept between AddLine calls.
std::vector<TOMBRIXShellStatement> Split(const std::string& Text, std::string* Rest = nullptr) {
    TOMBRIXStatementSplitter Splitter;
    std::vector<TOMBRIXShellStatement> Out;
    Splitter.AddText(Text, Out);
    TOMBRIXShellStatement Last;
    if (Splitter.Finish(Last)) {
        if (Rest != nullptr) *Rest = Last.Text;
        Out.push_back(Last);
    }
    return Out;
}

struct SplitCase {
    const char* Name;
    const char* Input;
    std::vector<std::string> Statements;  // the texts with leading blanks trimmed
};

class ShellSplitter : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ShellSplitter, EndsStatementsWhereTheEngineWould) {
    const SplitCase& Case = GetParam();
    std::vector<std::string> Texts;
    // A statement's text carries blanks up to its column, so they are cut before comparing: in
    // "SELECT 1; SELECT 2;" the second starts at column 11 and has ten. Only spaces go; a leading
    // line break would stay and fail the case. A text of nothing but spaces would make substr
    // throw.
    for (const auto& S : Split(Case.Input)) Texts.push_back(S.Text.substr(S.Text.find_first_not_of(' ')));
    EXPECT_EQ(Texts, Case.Statements);
}

// The names become part of the test names, so each must be unique and hold only letters, digits or
// underscores. In DoubledQuote the pair of quotes leaves the string open, so the semicolon after
// it does not split.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellSplitter,
    ::testing::Values(
        SplitCase{"Two", "SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
        SplitCase{"AcrossLines", "SELECT a\nFROM t\nWHERE b = 1;\n", {"SELECT a\nFROM t\nWHERE b = 1"}},
        SplitCase{"SemicolonInString", "SELECT 'a;b' FROM t;", {"SELECT 'a;b' FROM t"}},
        SplitCase{"DoubledQuote", "SELECT 'it''s; ok' FROM t; SELECT 2;", {"SELECT 'it''s; ok' FROM t", "SELECT 2"}},
        SplitCase{"QuotedName", "SELECT \"a;b\" FROM t;", {"SELECT \"a;b\" FROM t"}},
        SplitCase{"BracketedName", "SELECT [a;b] FROM t;", {"SELECT [a;b] FROM t"}},
        SplitCase{"LineComment", "SELECT 1 -- no end; here\n;", {"SELECT 1 -- no end; here\n"}},
        SplitCase{"BlockCommentAcrossLines", "SELECT /* a;\n b; */ 1;", {"SELECT /* a;\n b; */ 1"}},
        SplitCase{"CommentOnlyIsNoStatement", "-- just a remark;\n/* and; this */\n", {}},
        SplitCase{"EmptyStatements", ";;  ;\nSELECT 1;;", {"SELECT 1"}},
        // A string never spans lines: an open one ends with its line (the engine reports it).
        SplitCase{"OpenStringEndsWithItsLine", "SELECT 'abc\nFROM t;", {"SELECT 'abc\nFROM t"}},
        SplitCase{"UnendedLastStatement", "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
        SplitCase{"CarriageReturns", "SELECT 1;\r\nSELECT 2;\r\n", {"SELECT 1", "SELECT 2"}}),
    [](const ::testing::TestParamInfo<SplitCase>& Info) { return std::string(Info.param.Name); });

TEST(ShellSplitterPositions, StatementsKeepTheirLineAndColumnInTheInput) {
    const auto Statements = Split("SELECT 1;  SELECT\n  2;\n\n   /* c */ SELECT 3;");
    ASSERT_EQ(Statements.size(), 3u);
    EXPECT_EQ(Statements[0].Line, 1u);
    EXPECT_EQ(Statements[0].Column, 1u);
    EXPECT_EQ(Statements[1].Line, 1u);
    EXPECT_EQ(Statements[1].Column, 12u);
    // The text is padded to its column, so an engine position needs only the line offset.
    EXPECT_EQ(Statements[1].Text, std::string(11, ' ') + "SELECT\n  2");
    EXPECT_EQ(Statements[2].Line, 4u);
    // The column is that of SELECT, not of the comment before it: three blanks, seven characters
    // of comment and one more blank put it at 12.
    EXPECT_EQ(Statements[2].Column, 12u);
    EXPECT_EQ(Statements[2].Text.find("SELECT 3"), 11u);
}

TEST(ShellSplitterMeta, ADotLineIsAMetaCommandOnlyBetweenStatements) {
    const auto Statements = Split("  .tables  \nSELECT a,\n.5 FROM t;\n.schema t\n");
    ASSERT_EQ(Statements.size(), 3u);
    EXPECT_TRUE(Statements[0].MetaCommand);
    // A meta-command's text has no padding or trailing blanks and needs no semicolon; its line
    // ends it.
    EXPECT_EQ(Statements[0].Text, ".tables");
    // Inside a statement a line beginning with "." is part of it (here a number).
    EXPECT_FALSE(Statements[1].MetaCommand);
    EXPECT_EQ(Statements[1].Text, "SELECT a,\n.5 FROM t");
    EXPECT_TRUE(Statements[2].MetaCommand);
    EXPECT_EQ(Statements[2].Line, 4u);
}

TEST(ShellSplitterMeta, ADotLineInsideABlockCommentIsComment) {
    const auto Statements = Split("/* start\n.tables\n*/ SELECT 1;");
    ASSERT_EQ(Statements.size(), 1u);
    EXPECT_FALSE(Statements[0].MetaCommand);
    EXPECT_EQ(Statements[0].Line, 3u);
}

TEST(ShellSplitterState, PendingUntilTheSemicolonAndClearedOnDemand) {
    TOMBRIXStatementSplitter Splitter;
    std::vector<TOMBRIXShellStatement> Out;
    Splitter.AddLine("SELECT a", Out);
    EXPECT_TRUE(Splitter.Pending());
    Splitter.AddLine("FROM t", Out);
    EXPECT_TRUE(Out.empty());
    // Clear drops the two unfinished lines but not their count, so the next line is the third.
    Splitter.Clear();
    EXPECT_FALSE(Splitter.Pending());
    Splitter.AddLine("SELECT b FROM t;", Out);
    ASSERT_EQ(Out.size(), 1u);
    EXPECT_EQ(Out[0].Text, "SELECT b FROM t");
    EXPECT_EQ(Out[0].Line, 3u);  // lines go on counting
    Splitter.AddLine("/* open", Out);
    EXPECT_TRUE(Splitter.InBlockComment());
    // An open comment alone starts no statement, so Pending does not reveal it; InBlockComment has
    // to be asked as well.
    EXPECT_FALSE(Splitter.Pending());
}

}  // namespace
}  // namespace ombrix
