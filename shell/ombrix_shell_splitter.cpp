/*
 * Scans input one line at a time and hands out finished statements. AddText only cuts its text
 * into lines for AddLine, which does the scanning. Between lines the object remembers whether a
 * statement has begun, whether a block comment is open, and the text gathered in FText. An unended
 * statement stays there until a later line ends it, Finish hands it out or Clear drops it.
 */
#include "shell/ombrix_shell_splitter.h"

namespace ombrix {

namespace {

// The engine's blanks: the characters 1 to 32.
bool IsBlank(char C) {
    const auto Code = static_cast<unsigned char>(C);
    return Code >= 1 && Code <= 32;
}

}  // namespace

void TOMBRIXStatementSplitter::AddLine(std::string_view Line, std::vector<TOMBRIXShellStatement>& Completed) {
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    ++FLine;
    size_t I = 0;
    // A meta-command is a line of its own, before any statement has begun.
    if (!FHasContent && !FInBlockComment) {
        size_t First = 0;
        while (First < Line.size() && IsBlank(Line[First])) ++First;
        // The whole rest of the line belongs to the command, semicolons and comment marks
        // included. A dot after a semicolon on the same line does not get here and begins an SQL
        // statement.
        if (First < Line.size() && Line[First] == '.') {
            size_t End = Line.size();
            while (End > First && IsBlank(Line[End - 1])) --End;
            Completed.push_back({std::string(Line.substr(First, End - First)), FLine,
                                 static_cast<uint32_t>(First + 1), true});
            return;
        }
    }
    // Where the part of this line that belongs to the current statement begins.
    size_t Piece = 0;
    if (FHasContent) FText += '\n';
    auto Begin = [&](size_t At) {
        FHasContent = true;
        FStartLine = FLine;
        FStartColumn = static_cast<uint32_t>(At + 1);
        // In "a; select b" the second statement begins at index 3: three blanks go in front, so
        // its first letter stays in column 4.
        FText.assign(At, ' ');
        Piece = At;
    };
    while (I < Line.size()) {
        const char C = Line[I];
        if (FInBlockComment) {
            if (C == '*' && I + 1 < Line.size() && Line[I + 1] == '/') {
                FInBlockComment = false;
                I += 2;
            } else {
                ++I;
            }
            continue;
        }
        if (C == '-' && I + 1 < Line.size() && Line[I + 1] == '-') break;  // the rest is a comment
        if (C == '/' && I + 1 < Line.size() && Line[I + 1] == '*') {
            FInBlockComment = true;
            I += 2;
            continue;
        }
        if (IsBlank(C)) {
            ++I;
            continue;
        }
        if (!FHasContent) {
            if (C == ';') {  // an empty statement
                ++I;
                continue;
            }
            Begin(I);
        }
        // The inner loop swallows semicolons and comment marks. In 'it''s;' the doubled quote is
        // stepped over as a pair and the last quote closes.
        if (C == '\'' || C == '"' || C == '[') {
            const char Close = C == '[' ? ']' : C;
            ++I;
            while (I < Line.size()) {
                if (Line[I] == Close) {
                    // Two quotes in a row stand for one (not in a bracketed name).
                    if (Close != ']' && I + 1 < Line.size() && Line[I + 1] == Close) {
                        I += 2;
                        continue;
                    }
                    ++I;
                    break;
                }
                ++I;
            }
            continue;
        }
        if (C == ';') {
            FText.append(Line.substr(Piece, I - Piece));
            Completed.push_back({FText, FStartLine, FStartColumn, false});
            FText.clear();
            FHasContent = false;
            ++I;
            Piece = I;
            continue;
        }
        ++I;
    }
    if (FHasContent) FText.append(Line.substr(Piece));
}

void TOMBRIXStatementSplitter::AddText(std::string_view Text, std::vector<TOMBRIXShellStatement>& Completed) {
    size_t From = 0;
    // From may equal the size after a final line end: "a\n" gives one line, then the search finds
    // nothing and the loop ends.
    while (From <= Text.size()) {
        const size_t End = Text.find('\n', From);
        if (End == std::string_view::npos) {
            // A last line without a line end (nothing after a final line end).
            if (From < Text.size()) AddLine(Text.substr(From), Completed);
            break;
        }
        AddLine(Text.substr(From, End - From), Completed);
        From = End + 1;
    }
}

bool TOMBRIXStatementSplitter::Finish(TOMBRIXShellStatement& Rest) {
    // An open block comment is forgotten even when no statement is pending, so a later AddLine
    // scans its line as plain input.
    FInBlockComment = false;
    if (!FHasContent) return false;
    Rest = {FText, FStartLine, FStartColumn, false};
    FText.clear();
    FHasContent = false;
    return true;
}

void TOMBRIXStatementSplitter::Clear() {
    FText.clear();
    FHasContent = false;
    FInBlockComment = false;
}

}  // namespace ombrix
