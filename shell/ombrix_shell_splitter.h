// The shell's input splitter: TOMBRIXStatementSplitter cuts lines of input into SQL
// statements (ended by ";") and meta-commands (a line that begins with "." while no
// statement is under way).
//
// The splitter reads the text with the engine's own lexical rules, so that a ";" ends a
// statement only where the engine would see one: not inside a string ('...'), a quoted name
// ("..."), a bracketed name ([...]), a line comment ("--" to the end of the line) or a block
// comment ("/*" to "*/", which may span lines). Strings and names never span lines in the
// engine's dialect: one left open ends with its line, and the engine reports it when the
// statement is prepared.
//
// Every statement keeps the line and column where it begins, counted over the whole input
// (1-based). Its text holds the statement's lines in full, with the characters in front of
// the statement on its first line (the end of an earlier statement, or a comment) blanked
// out, so that the engine's error positions, offset by the first line, name the place in the
// input itself.
//
// Not thread-safe; one splitter serves one input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

struct TOMBRIXShellStatement {
    std::string Text;       // a statement without its ";", or a meta-command line
    uint32_t Line = 0;      // where it begins (1-based, in the whole input)
    uint32_t Column = 0;
    bool MetaCommand = false;
};

class TOMBRIXStatementSplitter {
public:
    // Takes one line of input (without its line end; a trailing carriage return is
    // dropped). The statements it completes are appended to Completed.
    void AddLine(std::string_view Line, std::vector<TOMBRIXShellStatement>& Completed);
    // Takes a text of any number of lines.
    void AddText(std::string_view Text, std::vector<TOMBRIXShellStatement>& Completed);
    // Whether a statement has begun and not ended (the prompt then asks for more).
    bool Pending() const { return FHasContent; }
    // Whether an open block comment continues onto the next line.
    bool InBlockComment() const { return FInBlockComment; }
    // At the end of the input: the unfinished statement, when there is one, as if it had
    // been ended by ";". Answers whether there was one.
    bool Finish(TOMBRIXShellStatement& Rest);
    // Drops an unfinished statement (an interrupted prompt); line counting goes on.
    void Clear();
    // The number of lines taken so far.
    uint32_t LineCount() const { return FLine; }

private:
    std::string FText;
    uint32_t FStartLine = 0;
    uint32_t FStartColumn = 0;
    uint32_t FLine = 0;
    bool FHasContent = false;
    bool FInBlockComment = false;
};

}  // namespace ombrix
