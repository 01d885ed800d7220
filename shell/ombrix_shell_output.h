// How the shell writes result rows: TOMBRIXResultWriter, in one of four modes.
//
//   table   aligned columns between rules, numbers to the right, a footer "(n rows)".
//           NULL is shown by the null text ("NULL" unless .nullvalue changed it), drawn
//           dim when the output is a terminal, so that it cannot be taken for the text
//           'NULL'; an empty text stays empty. Control characters in a value are shown as
//           escapes (\n, \t, \r, \xHH) so that a row stays on one line. Widths come from
//           the first TablePageRows rows; a longer value further down widens only its own
//           row (the rows are not all held in memory).
//   csv     a header line, then one line per row; a value is quoted (with its quotes
//           doubled) when it holds the delimiter, a quote, a line end or an outer blank, and
//           the empty text is "" so that it differs from NULL, which is nothing at all.
//   tabs    a header line, then values separated by tabs, with tab, line feed, carriage
//           return and backslash written \t, \n, \r, \\, and NULL written \N.
//   json    one JSON object per row and line, the column names as keys; numbers and
//           Booleans bare, NULL as null, everything else a string. Bytes that are not UTF-8
//           are written as U+FFFD.
//
// Widths count characters, not bytes (UTF-8 sequences count one each).
//
// Not thread-safe; one writer per result.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

enum TOMBRIXOutputMode : uint8_t { omTable = 0, omCSV = 1, omTabs = 2, omJSON = 3 };

// The mode of a name ("table", "csv", "tabs", "json"; any case); false for another name.
bool OutputModeFromName(std::string_view Name, TOMBRIXOutputMode& Mode);
const char* OutputModeName(TOMBRIXOutputMode Mode);

enum TOMBRIXValueKind : uint8_t { vkText = 0, vkNumber = 1, vkBoolean = 2 };

struct TOMBRIXShellColumn {
    std::string Name;
    TOMBRIXValueKind Kind = vkText;
};

struct TOMBRIXShellValue {
    bool IsNull = true;
    std::string Text;  // the value's text (numbers as the engine formats them)
};

class TOMBRIXResultWriter {
public:
    static constexpr size_t TablePageRows = 1000;

    TOMBRIXResultWriter(std::ostream& Out, TOMBRIXOutputMode Mode, std::string NullText = "NULL",
                        bool Terminal = false);
    ~TOMBRIXResultWriter();

    void Begin(std::vector<TOMBRIXShellColumn> Columns);
    void AddRow(const std::vector<TOMBRIXShellValue>& Row);
    // Writes what is held back and the footer (table mode); Interrupted adds a note that
    // the rows stop early.
    void End(bool Interrupted = false);
    uint64_t RowCount() const { return FRowCount; }

    // The pieces, for other writers and the tests.
    static std::string CsvField(std::string_view Text);
    static std::string TabsField(std::string_view Text);
    static std::string JsonString(std::string_view Text);
    // Whether Text is a number in JSON's grammar.
    static bool IsJsonNumber(std::string_view Text);
    // Control characters as escapes (table cells).
    static std::string VisibleText(std::string_view Text);
    // Characters (UTF-8 sequences) in Text.
    static size_t DisplayWidth(std::string_view Text);

private:
    void FlushTable();
    void WriteRule();
    void WriteTableRow(const std::vector<TOMBRIXShellValue>& Row);

    std::ostream& FOut;
    TOMBRIXOutputMode FMode;
    std::string FNullText;
    bool FTerminal;
    bool FBegun = false;
    bool FEnded = false;
    bool FWidthsFixed = false;
    std::vector<TOMBRIXShellColumn> FColumns;
    std::vector<size_t> FWidths;
    std::vector<std::vector<TOMBRIXShellValue>> FHeld;
    uint64_t FRowCount = 0;
};

}  // namespace ombrix
