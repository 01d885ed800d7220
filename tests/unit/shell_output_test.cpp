// The shell's result writer in each mode, its field escapes, and the progress bar's text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shell/ombrix_shell.h"
#include "shell/ombrix_shell_output.h"

namespace ombrix {
namespace {

// Writes small results into string streams and compares the text with what each output mode should
// give, then checks the static escape helpers, the mode names, the progress bar and the splitting
// of meta-command words. A writer is used in a fixed order: Begin with the columns, AddRow for
// each row, then End, after which the stream is read. The column kinds given to Begin steer
// alignment and JSON typing, while cell values are passed as text with a separate null flag.
TOMBRIXShellValue Text(const std::string& T) { return {false, T}; }
// The flag alone makes this null: its text is empty, just like that of Text(""), which is a real,
// empty value.
const TOMBRIXShellValue Null{true, ""};

// The shared sample holds a comma and quotes, an empty text, a tab and a line break, and a null in
// a number and a Boolean column. The "NULL" argument is the text the table shows for a null; the
// other modes have their own notation.
std::string Write(TOMBRIXOutputMode Mode, bool Terminal = false) {
    std::ostringstream Out;
    TOMBRIXResultWriter Writer(Out, Mode, "NULL", Terminal);
    Writer.Begin({{"ID", vkNumber}, {"Name", vkText}, {"Ok", vkBoolean}});
    Writer.AddRow({Text("1"), Text("Ann, \"A\""), Text("True")});
    Writer.AddRow({Text("22"), Text(""), Null});
    Writer.AddRow({Null, Text("tab\there\nnext"), Text("False")});
    Writer.End();
    return Out.str();
}

// Widths come from the escaped text. The tab and line break are drawn as two characters each,
// making that cell 15 wide, and the rule 17 with a space on both sides. The null text counts too:
// it widens ID to 4.
TEST(ShellOutput, TableAlignsNumbersRightAndShowsNullApartFromEmptyText) {
    EXPECT_EQ(Write(omTable),
              "+------+-----------------+-------+\n"
              "| ID   | Name            | Ok    |\n"
              "+------+-----------------+-------+\n"
              "|    1 | Ann, \"A\"        | True  |\n"
              "|   22 |                 | NULL  |\n"
              "| NULL | tab\\there\\nnext | False |\n"
              "+------+-----------------+-------+\n"
              "(3 rows)\n");
}

// Escape sequence 2 switches to dim and 0 resets it, so the cells after the null keep their normal
// look.
TEST(ShellOutput, TableOnATerminalDrawsNullDim) {
    const std::string Out = Write(omTable, true);
    EXPECT_NE(Out.find("\x1b[2mNULL\x1b[0m"), std::string::npos);
}

// A null is written as nothing and an empty text as a pair of quotes, so a reader can tell them
// apart. Quotes inside a field are doubled, and a line break stays as it is within the quotes.
TEST(ShellOutput, CsvQuotesWhatNeedsItAndTellsEmptyFromNull) {
    EXPECT_EQ(Write(omCSV),
              "ID,Name,Ok\n"
              "1,\"Ann, \"\"A\"\"\",True\n"
              "22,\"\",\n"
              ",\"tab\there\nnext\",False\n");
}

// Tabs and line breaks inside a value are written as escapes, since raw ones would split the field
// or the row. Quotes have no meaning in this mode and stay bare.
TEST(ShellOutput, TabsEscapeSeparatorsAndWriteNullAsBackslashN) {
    EXPECT_EQ(Write(omTabs),
              "ID\tName\tOk\n"
              "1\tAnn, \"A\"\tTrue\n"
              "22\t\t\\N\n"
              "\\N\ttab\\there\\nnext\tFalse\n");
}

TEST(ShellOutput, JsonLinesTypeNumbersBooleansAndNull) {
    EXPECT_EQ(Write(omJSON),
              "{\"ID\":1,\"Name\":\"Ann, \\\"A\\\"\",\"Ok\":true}\n"
              "{\"ID\":22,\"Name\":\"\",\"Ok\":null}\n"
              "{\"ID\":null,\"Name\":\"tab\\there\\nnext\",\"Ok\":false}\n");
}

TEST(ShellOutput, TableWidthsCountCharactersNotBytes) {
    std::ostringstream Out;
    TOMBRIXResultWriter Writer(Out, omTable);
    Writer.Begin({{"N", vkText}});
    Writer.AddRow({Text("\xC3\xA4\xC3\xB6")});  // two characters, four bytes
    Writer.AddRow({Text("abc")});
    Writer.End();
    // The column is 3 wide because of "abc", so the two-character cell gets one space of padding.
    // Counting bytes would make the column 4 wide and leave that cell unpadded.
    EXPECT_NE(Out.str().find("| \xC3\xA4\xC3\xB6  |\n"), std::string::npos) << Out.str();
}

// Widths are settled from the first page, so later rows can be written without holding the whole
// result. The total of 1006 is a page of 1000 rows, 5 more and the wide one.
TEST(ShellOutput, RowsPastTheFirstPageKeepTheWidthsAndTheCount) {
    std::ostringstream Out;
    TOMBRIXResultWriter Writer(Out, omTable);
    Writer.Begin({{"V", vkNumber}});
    for (size_t I = 0; I < TOMBRIXResultWriter::TablePageRows + 5; ++I) Writer.AddRow({Text("7")});
    Writer.AddRow({Text("123456")});  // wider than the page: only its own row widens
    Writer.End(true);
    const std::string S = Out.str();
    EXPECT_NE(S.find("| 123456 |\n"), std::string::npos);
    // Had the wide row changed the column, the 7 would be padded to six places and this text would
    // not appear.
    EXPECT_NE(S.find("| 7 |\n"), std::string::npos);
    EXPECT_NE(S.find("(1006 rows, interrupted: the rows stop here)\n"), std::string::npos);
    EXPECT_EQ(Writer.RowCount(), 1006u);
}

struct EscapeCase {
    std::string In;
    std::string Csv;
    std::string Json;
};

class ShellOutputEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ShellOutputEscapes, CsvAndJsonFields) {
    EXPECT_EQ(TOMBRIXResultWriter::CsvField(GetParam().In), GetParam().Csv);
    EXPECT_EQ(TOMBRIXResultWriter::JsonString(GetParam().In), GetParam().Json);
}

// CSV quotes a field for a leading space but leaves backslashes and invalid bytes alone. JSON
// doubles the backslash and replaces the byte FF and the unfinished C3 separately, while the
// complete three-byte sequence passes unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, ShellOutputEscapes,
                         ::testing::Values(EscapeCase{"plain", "plain", "\"plain\""},
                                           EscapeCase{" lead", "\" lead\"", "\" lead\""},
                                           EscapeCase{"a\r\nb", "\"a\r\nb\"", "\"a\\r\\nb\""},
                                           EscapeCase{"back\\slash", "back\\slash", "\"back\\\\slash\""},
                                           EscapeCase{std::string("\x01z", 2), std::string("\x01z", 2), "\"\\u0001z\""},
                                           // Bytes that are not UTF-8 become U+FFFD in JSON.
                                           EscapeCase{"\xFFok\xC3", "\xFFok\xC3", "\"\\ufffdok\\ufffd\""},
                                           EscapeCase{"\xE2\x82\xAC", "\xE2\x82\xAC", "\"\xE2\x82\xAC\""}));

TEST(ShellOutputNumbers, OnlyJsonNumbersAreWrittenBare) {
    for (const char* Yes : {"0", "-1", "1.5", "2e10", "-0.25E-3", "123"}) EXPECT_TRUE(TOMBRIXResultWriter::IsJsonNumber(Yes)) << Yes;
    // JSON wants a digit on both sides of the point and after the e, and allows neither a leading
    // zero nor a plus sign.
    for (const char* No : {"", "01", "1.", ".5", "+1", "INF", "NaN", "1e", "1,5"})
        EXPECT_FALSE(TOMBRIXResultWriter::IsJsonNumber(No)) << No;
    // A number column whose text is no JSON number is written as a string.
    std::ostringstream Out;
    TOMBRIXResultWriter Writer(Out, omJSON);
    Writer.Begin({{"F", vkNumber}});
    Writer.AddRow({Text("INF")});
    Writer.End();
    EXPECT_EQ(Out.str(), "{\"F\":\"INF\"}\n");
}

TEST(ShellOutputModes, NamesGoBothWays) {
    for (TOMBRIXOutputMode M : {omTable, omCSV, omTabs, omJSON}) {
        TOMBRIXOutputMode Back = omTable;
        ASSERT_TRUE(OutputModeFromName(OutputModeName(M), Back));
        EXPECT_EQ(Back, M);
    }
    TOMBRIXOutputMode Mode = omCSV;
    EXPECT_TRUE(OutputModeFromName("JSON", Mode));
    EXPECT_EQ(Mode, omJSON);
    EXPECT_FALSE(OutputModeFromName("xml", Mode));
    // A failed lookup leaves the caller's mode untouched.
    EXPECT_EQ(Mode, omJSON);
}

// The bar fills one column less than the width: 39 characters for 40. Of its 23 cells, 50 percent
// is 11.5, rounded down to 11.
TEST(ShellProgressBar, RendersWithinTheWidthAndDrawsAndClearsOnlyWhenEnabled) {
    EXPECT_EQ(TOMBRIXProgressBar::Render("import t", 50, 40), "import t [###########............]  50%");
    EXPECT_EQ(TOMBRIXProgressBar::Render("x", 100, 30).size(), 29u);
    EXPECT_LE(TOMBRIXProgressBar::Render(std::string(60, 'n'), 7, 20).size(), 20u);
    std::ostringstream Shown;
    // A delay of zero lets the first Show draw at once.
    TOMBRIXProgressBar Bar(Shown, true, 40, std::chrono::milliseconds(0));
    Bar.Show("import t", 10);
    Bar.Show("import t", 10);  // unchanged: not drawn again
    Bar.Clear();
    // One drawing, then one clearing: each returns to the line start, and the K sequence erases
    // what is left to the right.
    EXPECT_EQ(Shown.str(), "\r" + TOMBRIXProgressBar::Render("import t", 10, 40) + "\x1b[K\r\x1b[K");
    std::ostringstream Hidden;
    TOMBRIXProgressBar Off(Hidden, false, 40);
    Off.Show("import t", 10);
    Off.Clear();
    EXPECT_TRUE(Hidden.str().empty());
    // Work that ends before the delay draws nothing.
    std::ostringstream Quick;
    TOMBRIXProgressBar Later(Quick, true, 40, std::chrono::hours(1));
    Later.Show("import t", 10);
    Later.Clear();
    EXPECT_TRUE(Quick.str().empty());
}

// Either kind of quote keeps spaces in a word, a doubled quote stands for one, and a run of spaces
// makes no empty word.
TEST(ShellWords, MetaCommandWordsAndSqlNames) {
    std::vector<std::string> Words;
    std::string Error;
    ASSERT_TRUE(SplitMetaWords(".import 'my file.csv' \"t\"\"x\"  --no-headers", Words, Error));
    EXPECT_EQ(Words, (std::vector<std::string>{".import", "my file.csv", "t\"x", "--no-headers"}));
    EXPECT_FALSE(SplitMetaWords(".read 'open", Words, Error));
    EXPECT_NE(Error.find("unclosed"), std::string::npos);
    std::string Quoted;
    ASSERT_TRUE(QuoteSqlName("/tmp/a\"b.csv", Quoted));
    EXPECT_EQ(Quoted, "\"/tmp/a\"\"b.csv\"");
    // Names that are empty, contain a line break or have spaces at either end are refused rather
    // than quoted.
    for (const char* Bad : {"", "a\nb", " lead", "trail "}) EXPECT_FALSE(QuoteSqlName(Bad, Quoted)) << Bad;
}

}  // namespace
}  // namespace ombrix
