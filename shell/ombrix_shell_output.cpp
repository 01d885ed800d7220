/*
 * Turns result rows into text on a stream and holds the conversions that keep each format
 * unambiguous. Begin must come before AddRow and End, since the column widths and kinds come from
 * it. In the csv, tabs and json modes a row goes straight to the stream. In table mode rows wait
 * in FHeld until FlushTable fixes the widths, at a full page or in End, and later rows are written
 * as they arrive. The destructor writes nothing, so without End the held rows and the footer are
 * lost.
 */
#include "shell/ombrix_shell_output.h"

#include <algorithm>
#include <cstdio>

namespace ombrix {

namespace {

constexpr const char* DimOn = "\x1b[2m";
constexpr const char* DimOff = "\x1b[0m";

bool SameName(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I) {
        char X = A[I], Y = B[I];
        if (X >= 'A' && X <= 'Z') X = static_cast<char>(X - 'A' + 'a');
        if (Y >= 'A' && Y <= 'Z') Y = static_cast<char>(Y - 'A' + 'a');
        if (X != Y) return false;
    }
    return true;
}

// The length of the valid UTF-8 sequence at Text[I], or 0 when the byte starts none.
size_t Utf8SequenceLength(std::string_view Text, size_t I) {
    const auto B = static_cast<unsigned char>(Text[I]);
    if (B < 0x80) return 1;
    size_t Length = 0;
    uint32_t Min = 0;
    // Min is the smallest code point that needs this length. It lets the check at the end refuse
    // overlong forms: C0 AF decodes to 0x2F, which is below 0x80, so the answer is 0.
    if ((B & 0xE0) == 0xC0) Length = 2, Min = 0x80;
    else if ((B & 0xF0) == 0xE0) Length = 3, Min = 0x800;
    else if ((B & 0xF8) == 0xF0) Length = 4, Min = 0x10000;
    else return 0;
    if (I + Length > Text.size()) return 0;
    // The shift leaves only the payload bits of the first byte: 0x1F, 0x0F or 0x07 for lengths 2,
    // 3 and 4. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    uint32_t Code = B & (0x7F >> Length);
    for (size_t K = 1; K < Length; ++K) {
        const auto C = static_cast<unsigned char>(Text[I + K]);
        if ((C & 0xC0) != 0x80) return 0;
        Code = (Code << 6) | (C & 0x3F);
    }
    if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
    return Length;
}

}  // namespace

bool OutputModeFromName(std::string_view Name, TOMBRIXOutputMode& Mode) {
    for (TOMBRIXOutputMode M : {omTable, omCSV, omTabs, omJSON}) {
        if (SameName(Name, OutputModeName(M))) {
            Mode = M;
            return true;
        }
    }
    return false;
}

const char* OutputModeName(TOMBRIXOutputMode Mode) {
    switch (Mode) {
        case omCSV: return "csv";
        case omTabs: return "tabs";
        case omJSON: return "json";
        default: return "table";
    }
}

TOMBRIXResultWriter::TOMBRIXResultWriter(std::ostream& Out, TOMBRIXOutputMode Mode, std::string NullText,
                                         bool Terminal)
    : FOut(Out), FMode(Mode), FNullText(std::move(NullText)), FTerminal(Terminal) {}

TOMBRIXResultWriter::~TOMBRIXResultWriter() = default;

void TOMBRIXResultWriter::Begin(std::vector<TOMBRIXShellColumn> Columns) {
    FColumns = std::move(Columns);
    FBegun = true;
    FWidths.assign(FColumns.size(), 0);
    // The header's width is the least a column can have. FlushTable relies on it when it subtracts
    // the name's width from FWidths.
    for (size_t C = 0; C < FColumns.size(); ++C) FWidths[C] = DisplayWidth(VisibleText(FColumns[C].Name));
    switch (FMode) {
        case omCSV:
            for (size_t C = 0; C < FColumns.size(); ++C) FOut << (C > 0 ? "," : "") << CsvField(FColumns[C].Name);
            FOut << '\n';
            break;
        case omTabs:
            for (size_t C = 0; C < FColumns.size(); ++C) FOut << (C > 0 ? "\t" : "") << TabsField(FColumns[C].Name);
            FOut << '\n';
            break;
        default: break;
    }
}

void TOMBRIXResultWriter::AddRow(const std::vector<TOMBRIXShellValue>& Row) {
    ++FRowCount;
    switch (FMode) {
        case omTable:
            if (FWidthsFixed) {
                WriteTableRow(Row);
            } else {
                FHeld.push_back(Row);
                // At 1000 held rows the widths are fixed and the page is written; later rows take
                // the branch above, so no more than one page is held.
                if (FHeld.size() >= TablePageRows) FlushTable();
            }
            break;
        case omCSV:
            for (size_t C = 0; C < Row.size(); ++C) {
                if (C > 0) FOut << ',';
                // The empty text is quoted: unquoted nothing is NULL.
                if (!Row[C].IsNull) FOut << (Row[C].Text.empty() ? std::string("\"\"") : CsvField(Row[C].Text));
            }
            FOut << '\n';
            break;
        case omTabs:
            for (size_t C = 0; C < Row.size(); ++C) {
                if (C > 0) FOut << '\t';
                // TabsField doubles a backslash, so the text \N comes out as \\N and cannot be
                // read as NULL.
                FOut << (Row[C].IsNull ? std::string("\\N") : TabsField(Row[C].Text));
            }
            FOut << '\n';
            break;
        case omJSON: {
            FOut << '{';
            for (size_t C = 0; C < Row.size() && C < FColumns.size(); ++C) {
                if (C > 0) FOut << ',';
                FOut << JsonString(FColumns[C].Name) << ':';
                const TOMBRIXShellValue& V = Row[C];
                // A value goes out bare only if its text is valid JSON as it stands. A number
                // column's .5 fails IsJsonNumber and is written as the string ".5", which keeps
                // the line parseable.
                if (V.IsNull) FOut << "null";
                else if (FColumns[C].Kind == vkNumber && IsJsonNumber(V.Text)) FOut << V.Text;
                else if (FColumns[C].Kind == vkBoolean && SameName(V.Text, "true")) FOut << "true";
                else if (FColumns[C].Kind == vkBoolean && SameName(V.Text, "false")) FOut << "false";
                else FOut << JsonString(V.Text);
            }
            FOut << "}\n";
            break;
        }
    }
}

void TOMBRIXResultWriter::End(bool Interrupted) {
    if (FEnded || !FBegun) return;
    FEnded = true;
    if (FMode == omTable) {
        // Also needed when no row came: it is what writes the header, so an empty result still
        // shows its columns above "(0 rows)".
        FlushTable();
        WriteRule();
        FOut << '(' << FRowCount << (FRowCount == 1 ? " row" : " rows")
             << (Interrupted ? ", interrupted: the rows stop here" : "") << ")\n";
    }
    FOut.flush();
}

void TOMBRIXResultWriter::FlushTable() {
    if (!FWidthsFixed) {
        for (const auto& Row : FHeld) {
            for (size_t C = 0; C < Row.size() && C < FWidths.size(); ++C) {
                // Measures a value in the same escaped form that WriteTableRow prints; the raw
                // text would come out too short, as a line feed is shown as two characters.
                const size_t W = Row[C].IsNull ? DisplayWidth(FNullText) : DisplayWidth(VisibleText(Row[C].Text));
                FWidths[C] = std::max(FWidths[C], W);
            }
        }
        FWidthsFixed = true;
        WriteRule();
        FOut << '|';
        for (size_t C = 0; C < FColumns.size(); ++C) {
            const std::string Name = VisibleText(FColumns[C].Name);
            FOut << ' ' << Name << std::string(FWidths[C] - DisplayWidth(Name), ' ') << " |";
        }
        FOut << '\n';
        WriteRule();
    }
    for (const auto& Row : FHeld) WriteTableRow(Row);
    FHeld.clear();
}

void TOMBRIXResultWriter::WriteRule() {
    FOut << '+';
    for (size_t W : FWidths) FOut << std::string(W + 2, '-') << '+';
    FOut << '\n';
}

void TOMBRIXResultWriter::WriteTableRow(const std::vector<TOMBRIXShellValue>& Row) {
    FOut << '|';
    for (size_t C = 0; C < FColumns.size(); ++C) {
        // A row with fewer values than columns is filled up with NULL cells, so the bars stay in
        // line.
        const bool Null = C >= Row.size() || Row[C].IsNull;
        const std::string Text = Null ? FNullText : VisibleText(Row[C].Text);
        const size_t Width = DisplayWidth(Text);
        // Rows after the first page were not measured and can be wider than the column. The test
        // keeps the unsigned subtraction from wrapping to a huge pad.
        const std::string Pad(FWidths[C] > Width ? FWidths[C] - Width : 0, ' ');
        const bool Right = !Null && FColumns[C].Kind == vkNumber;
        FOut << ' ';
        if (Right) FOut << Pad;
        // The escape sequences are added after Pad is worked out, because they take no room on the
        // screen and must not count as characters.
        if (Null && FTerminal) FOut << DimOn << Text << DimOff;
        else FOut << Text;
        if (!Right) FOut << Pad;
        FOut << " |";
    }
    FOut << '\n';
}

std::string TOMBRIXResultWriter::CsvField(std::string_view Text) {
    // Outer blanks are quoted because some CSV readers trim unquoted fields. The text a"b becomes
    // "a""b". An empty text comes back unquoted; AddRow writes its two quotes itself.
    const bool Quote = Text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!Text.empty() && (Text.front() == ' ' || Text.back() == ' ' || Text.front() == '\t' ||
                                          Text.back() == '\t'));
    if (!Quote) return std::string(Text);
    std::string Out = "\"";
    for (char C : Text) {
        if (C == '"') Out += '"';
        Out += C;
    }
    Out += '"';
    return Out;
}

std::string TOMBRIXResultWriter::TabsField(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (char C : Text) {
        switch (C) {
            case '\t': Out += "\\t"; break;
            case '\n': Out += "\\n"; break;
            case '\r': Out += "\\r"; break;
            case '\\': Out += "\\\\"; break;
            default: Out += C; break;
        }
    }
    return Out;
}

std::string TOMBRIXResultWriter::JsonString(std::string_view Text) {
    std::string Out = "\"";
    for (size_t I = 0; I < Text.size();) {
        const auto B = static_cast<unsigned char>(Text[I]);
        if (B < 0x80) {
            switch (B) {
                case '"': Out += "\\\""; break;
                case '\\': Out += "\\\\"; break;
                case '\n': Out += "\\n"; break;
                case '\r': Out += "\\r"; break;
                case '\t': Out += "\\t"; break;
                case '\b': Out += "\\b"; break;
                case '\f': Out += "\\f"; break;
                default:
                    if (B < 0x20 || B == 0x7F) {
                        char Escape[8];
                        std::snprintf(Escape, sizeof Escape, "\\u%04x", B);
                        Out += Escape;
                    } else {
                        Out += static_cast<char>(B);
                    }
            }
            ++I;
            continue;
        }
        const size_t Length = Utf8SequenceLength(Text, I);
        if (Length == 0) {
            Out += "\\ufffd";
            ++I;
        } else {
            Out.append(Text.substr(I, Length));
            I += Length;
        }
    }
    Out += '"';
    return Out;
}

bool TOMBRIXResultWriter::IsJsonNumber(std::string_view Text) {
    size_t I = 0;
    auto Digits = [&] {
        const size_t From = I;
        while (I < Text.size() && Text[I] >= '0' && Text[I] <= '9') ++I;
        return I - From;
    };
    if (I < Text.size() && Text[I] == '-') ++I;
    // A leading zero must stand alone. For 007 only the first 0 is taken, no point or exponent
    // follows, and the final comparison of 1 with 3 answers false.
    if (I < Text.size() && Text[I] == '0') {
        ++I;
    } else if (Digits() == 0) {
        return false;
    }
    if (I < Text.size() && Text[I] == '.') {
        ++I;
        if (Digits() == 0) return false;
    }
    if (I < Text.size() && (Text[I] == 'e' || Text[I] == 'E')) {
        ++I;
        if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) ++I;
        if (Digits() == 0) return false;
    }
    return I == Text.size();
}

std::string TOMBRIXResultWriter::VisibleText(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (char C : Text) {
        const auto B = static_cast<unsigned char>(C);
        // Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole for DisplayWidth to
        // count.
        if (B >= 0x20 && B != 0x7F) {
            Out += C;
            continue;
        }
        switch (C) {
            case '\n': Out += "\\n"; break;
            case '\r': Out += "\\r"; break;
            case '\t': Out += "\\t"; break;
            default: {
                char Escape[8];
                std::snprintf(Escape, sizeof Escape, "\\x%02X", B);
                Out += Escape;
            }
        }
    }
    return Out;
}

size_t TOMBRIXResultWriter::DisplayWidth(std::string_view Text) {
    size_t Width = 0;
    for (size_t I = 0; I < Text.size();) {
        const size_t Length = Utf8SequenceLength(Text, I);
        // An invalid byte counts as one character and moves on by one, so the loop ends on any
        // input.
        I += Length == 0 ? 1 : Length;
        ++Width;
    }
    return Width;
}

}  // namespace ombrix
