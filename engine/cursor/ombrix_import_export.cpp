// Delimited text export and import (see ombrix_import_export.h).
#include "engine/cursor/ombrix_import_export.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_maintenance_support.h"
#include "engine/expr/ombrix_expr_parser.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/table/ombrix_database_manager.h"

namespace ombrix {

namespace {

// Moves table rows between a cursor and a delimited text file. Export walks the cursor from its
// first record, turns each chosen column into text and gathers the pieces in a buffer that is
// written out as it fills. Import keeps a sliding window of the file, lets a parser cut it into
// tokens, converts each value into one shared record buffer and appends that record at the line
// end. Both use the same date and time patterns: formatting follows them letter by letter, while
// parsing takes only the order of the letters and one separator from them.
char Lower(char C) { return static_cast<char>(std::tolower(static_cast<unsigned char>(C))); }

// Word has to be given in lower case, since only the text is lowered before the comparison. At
// must not exceed the length of Text, because the subtraction is unsigned and would wrap.
bool StartsWithNoCase(std::string_view Text, size_t At, std::string_view Word) {
    if (Text.size() - At < Word.size()) return false;
    for (size_t I = 0; I < Word.size(); ++I)
        if (Lower(Text[At + I]) != Word[I]) return false;
    return true;
}

// The bound is written as a sum so that a word longer than the text simply ends the loop instead
// of wrapping an unsigned difference.
bool ContainsNoCase(std::string_view Text, std::string_view Word) {
    for (size_t I = 0; I + Word.size() <= Text.size(); ++I)
        if (StartsWithNoCase(Text, I, Word)) return true;
    return false;
}

// Width is a minimum, not a limit: 7 at width 2 gives 07, while 12 at width 1 still gives 12.
std::string Pad(uint32_t Value, size_t Width) {
    std::string Text = std::to_string(Value);
    if (Text.size() < Width) Text.insert(0, Width - Text.size(), '0');
    return Text;
}

// The platform keeps no two-digit-year setting of its own here: a year of at most two digits
// is placed in the hundred years from 50 years before the current year to 49 after it.
int32_t PlaceTwoDigitYear(int32_t Year) {
    int32_t Current = 0;
    uint32_t Month = 0;
    uint32_t Day = 0;
    DecodeDayNumber(LocalTodayDayNumber(), Current, Month, Day);
    // The year is first put into the current century, then moved by one century if it falls
    // outside the window. With a current year of 2060, 5 becomes 2005, which is below 2010 and so
    // ends as 2105; with 2024, 80 becomes 2080, which is above 2073 and so ends as 1980.
    int32_t Candidate = Current - Current % 100 + Year;
    if (Candidate > Current + 49) Candidate -= 100;
    if (Candidate < Current - 50) Candidate += 100;
    return Candidate;
}

// An empty text counts as not numeric, so the parsers can pass an accepted text to the number
// conversion without it throwing for lack of digits.
bool AllDigits(std::string_view Text) {
    return !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// Each character of Separators splits on its own, and empty parts are kept, so the number of parts
// is the number of separators plus one. The parts are views into Text and live only as long as it
// does.
std::vector<std::string_view> Split(std::string_view Text, const std::string& Separators) {
    std::vector<std::string_view> Parts;
    size_t Start = 0;
    // The loop runs one step past the last character so that the closing part is pushed by the
    // same branch as the others.
    for (size_t I = 0; I <= Text.size(); ++I) {
        if (I == Text.size() || Separators.find(Text[I]) != std::string::npos) {
            Parts.push_back(Text.substr(Start, I - Start));
            Start = I + 1;
        }
    }
    return Parts;
}

// Only spaces are removed, not tabs or line breaks. The result is a view into the caller's text.
std::string_view TrimBlanks(std::string_view Text) {
    while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
    while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
    return Text;
}

}  // namespace

// --- Date and time texts -------------------------------------------------------------------

namespace {

// Walks the pattern from left to right and takes the longest letter group first at each position,
// so yyyy is tried before yy and zzz before z. Case is ignored, and characters that fit no group
// are copied as they are.
std::string FormatParts(std::string_view Format, int32_t Year, uint32_t Month, uint32_t Day, uint32_t Hour,
                        uint32_t Minute, uint32_t Second, uint32_t MSec) {
    // Decided before the walk, because the hour normally stands ahead of the ampm mark and must
    // already know how to show itself.
    const bool TwelveHours = ContainsNoCase(Format, "ampm");
    std::string Out;
    bool AfterHour = false;
    size_t I = 0;
    while (I < Format.size()) {
        // Without this group the a and p would be copied as plain text and each m would be printed
        // as a month or minute.
        if (StartsWithNoCase(Format, I, "ampm")) {
            Out += Hour >= 12 ? "pm" : "am";
            I += 4;
        } else if (StartsWithNoCase(Format, I, "yyyy")) {
            Out += Pad(static_cast<uint32_t>(std::max(Year, 0)), 4);
            I += 4;
        } else if (StartsWithNoCase(Format, I, "yy")) {
            Out += Pad(static_cast<uint32_t>(std::max(Year, 0) % 100), 2);
            I += 2;
        } else if (StartsWithNoCase(Format, I, "mm") || StartsWithNoCase(Format, I, "m")) {
            const size_t Width = StartsWithNoCase(Format, I, "mm") ? 2 : 1;
            // The letter m is ambiguous: the first group after an hour is the minute, any other is
            // the month. Clearing the flag afterwards makes hh:mm dd.mm print the minute first and
            // the month second.
            Out += Pad(AfterHour ? Minute : Month, Width);
            AfterHour = false;
            I += Width;
        } else if (StartsWithNoCase(Format, I, "dd") || StartsWithNoCase(Format, I, "d")) {
            const size_t Width = StartsWithNoCase(Format, I, "dd") ? 2 : 1;
            Out += Pad(Day, Width);
            I += Width;
        } else if (StartsWithNoCase(Format, I, "hh") || StartsWithNoCase(Format, I, "h")) {
            const size_t Width = StartsWithNoCase(Format, I, "hh") ? 2 : 1;
            uint32_t Shown = Hour;
            // The twelve-hour clock has no hour 0: 0 and 12 both show as 12, and 13 shows as 1.
            if (TwelveHours) Shown = Hour % 12 == 0 ? 12 : Hour % 12;
            Out += Pad(Shown, Width);
            AfterHour = true;
            I += Width;
        } else if (StartsWithNoCase(Format, I, "ss") || StartsWithNoCase(Format, I, "s")) {
            const size_t Width = StartsWithNoCase(Format, I, "ss") ? 2 : 1;
            Out += Pad(Second, Width);
            I += Width;
        } else if (StartsWithNoCase(Format, I, "zzz") || StartsWithNoCase(Format, I, "z")) {
            const size_t Width = StartsWithNoCase(Format, I, "zzz") ? 3 : 1;
            Out += Pad(MSec, Width);
            I += Width;
        } else {
            Out += Format[I];
            ++I;
        }
    }
    return Out;
}

// The order of the first letters of the runs of the given pattern letters, and the first
// separator of the format.
std::string LetterOrder(std::string_view Format, std::string_view Letters, char& Separator) {
    std::string Order;
    Separator = 0;
    char Last = 0;
    for (size_t I = 0; I < Format.size(); ++I) {
        const char C = Lower(Format[I]);
        if (StartsWithNoCase(Format, I, "ampm")) {
            // Together with the loop's own step this passes all four letters, so the two m of ampm
            // are not taken for a month or minute group.
            I += 3;
            Last = 0;
            continue;
        }
        if (Letters.find(C) != std::string_view::npos) {
            // A run of the same letter counts once, and a letter seen in an earlier run is not
            // added again. For dd/mm/yyyy the result is dmy with the separator /.
            if (C != Last && Order.find(C) == std::string::npos) Order += C;
            Last = C;
            continue;
        }
        Last = 0;
        // Only the first character that is neither a letter nor a space is kept; later separators
        // of another kind do not change it.
        if (Separator == 0 && !std::isalpha(static_cast<unsigned char>(C)) && C != ' ') Separator = Format[I];
    }
    return Order;
}

}  // namespace

// Time letters in the pattern are filled from a zero time, since a day number carries none.
std::string FormatDateText(int32_t DayNumber, std::string_view Format) {
    int32_t Year = 0;
    uint32_t Month = 0;
    uint32_t Day = 0;
    DecodeDayNumber(DayNumber, Year, Month, Day);
    return FormatParts(Format, Year, Month, Day, 0, 0, 0, 0);
}

// Date letters in the pattern are filled with zeros, since a time of day carries no date.
std::string FormatTimeText(int32_t TimeMs, std::string_view Format) {
    uint32_t Hour = 0;
    uint32_t Minute = 0;
    uint32_t Second = 0;
    uint32_t MSec = 0;
    DecodeTimeMs(TimeMs, Hour, Minute, Second, MSec);
    return FormatParts(Format, 0, 0, 0, Hour, Minute, Second, MSec);
}

// Splits the text at the pattern's separator and gives each part the meaning of the letter at the
// same position. With dd/mm/yyyy, 5/3/2020 reads as day 5, month 3. DayNumber is left untouched
// when the result is false.
bool ParseDateText(std::string_view Text, std::string_view Format, int32_t& DayNumber) {
    char Separator = 0;
    std::string Order = LetterOrder(Format, "dmy", Separator);
    // A pattern that does not name day, month and year falls back to year, month, day, though it
    // keeps its own separator if it has one.
    if (Order.size() != 3) Order = "ymd";
    if (Separator == 0) Separator = '-';
    const std::vector<std::string_view> Parts = Split(TrimBlanks(Text), std::string(1, Separator));
    if (Parts.size() != 3) return false;
    int32_t Year = 0;
    uint32_t Month = 0;
    uint32_t Day = 0;
    for (size_t I = 0; I < 3; ++I) {
        const std::string_view Part = TrimBlanks(Parts[I]);
        // The limit of four digits also keeps the conversion below within the range of an int.
        if (!AllDigits(Part) || Part.size() > 4) return false;
        const int32_t Value = std::stoi(std::string(Part));
        // The number of digits written decides, not the value: 07 is placed in the hundred-year
        // window, while 0007 is taken as the year 7.
        if (Order[I] == 'y') Year = Part.size() <= 2 ? PlaceTwoDigitYear(Value) : Value;
        else if (Order[I] == 'm') Month = static_cast<uint32_t>(Value);
        else Day = static_cast<uint32_t>(Value);
    }
    if (!IsValidDate(Year, Month, Day)) return false;
    DayNumber = EncodeDayNumber(Year, Month, Day);
    return true;
}

// Works like ParseDateText, but trailing parts may be missing and count as zero: with hh:mm:ss,
// 9:05 reads as five past nine. TimeMs is set only on success.
bool ParseTimeText(std::string_view Text, std::string_view Format, int32_t& TimeMs) {
    char Separator = 0;
    std::string Order = LetterOrder(Format, "hmsz", Separator);
    if (Order.empty()) Order = "hmsz";
    if (Separator == 0) Separator = ':';
    const bool TwelveHours = ContainsNoCase(Format, "am") || ContainsNoCase(Format, "pm");
    std::string_view Value = TrimBlanks(Text);
    bool PM = false;
    bool AM = false;
    if (TwelveHours) {
        PM = ContainsNoCase(Value, "pm");
        AM = ContainsNoCase(Value, "am");
        // Cuts the text at the first blank or marker letter, so 9:05 pm and 9:05pm both leave 9:05
        // for the split. The marker was looked up before this, as it is lost here.
        const size_t Blank = Value.find_first_of(" aApP");
        if (Blank != std::string_view::npos) Value = TrimBlanks(Value.substr(0, Blank));
    }
    std::string Separators(1, Separator);
    // The point is accepted as well, so milliseconds can follow the seconds as in 10:20:30.125.
    Separators += '.';
    const std::vector<std::string_view> Parts = Split(Value, Separators);
    // More parts than the pattern has letters are refused, which also keeps the index into Order
    // within bounds.
    if (Parts.empty() || Parts.size() > Order.size()) return false;
    uint32_t Hour = 0;
    uint32_t Minute = 0;
    uint32_t Second = 0;
    uint32_t MSec = 0;
    for (size_t I = 0; I < Parts.size(); ++I) {
        if (!AllDigits(Parts[I]) || Parts[I].size() > 3) return false;
        const uint32_t Number = static_cast<uint32_t>(std::stoul(std::string(Parts[I])));
        switch (Order[I]) {
            case 'h': Hour = Number; break;
            case 'm': Minute = Number; break;
            case 's': Second = Number; break;
            default: MSec = Number; break;
        }
    }
    if (TwelveHours) {
        // 9 pm becomes 21, while 12 pm stays 12 and 12 am becomes 0. A time without a marker keeps
        // its hour as written.
        if (PM && Hour < 12) Hour += 12;
        else if (AM && Hour == 12) Hour = 0;
    }
    if (Hour > 23 || Minute > 59 || Second > 59 || MSec > 999) return false;
    TimeMs = EncodeTimeMs(Hour, Minute, Second, MSec);
    return true;
}

// --- Export ----------------------------------------------------------------------------------

namespace {

// A given field name goes both into its own slot of the error and onto the end of the message.
[[noreturn]] void RaiseExport(TOMBRIXCursor& Cursor, const std::string& Message, const std::string& FieldName = {}) {
    Engine().RaiseError(OMBRIX_EXPORTERROR, {.DatabaseName = Cursor.DatabaseManager().GetProperDatabaseName(),
                                             .TableName = Cursor.GetProperTableName(),
                                             .FieldName = FieldName,
                                             .Message = FieldName.empty() ? Message : Message + " " + FieldName});
}

// The output buffer: written to the file whenever the next piece would overflow it.
class TOutput {
public:
    explicit TOutput(TOMBRIXEngineFile& File) : FFile(File) { FBuffer.reserve(OMBRIX_IMPORT_EXPORT_BUFFER_SIZE); }
    void Add(std::string_view Text) {
        if (FBuffer.size() + Text.size() > OMBRIX_IMPORT_EXPORT_BUFFER_SIZE) Flush();
        // A piece larger than the whole buffer is written straight to the file in full-size
        // blocks. The order of the output holds because the buffer was emptied just before.
        while (Text.size() > OMBRIX_IMPORT_EXPORT_BUFFER_SIZE) {
            FFile.Write(Text.data(), OMBRIX_IMPORT_EXPORT_BUFFER_SIZE);
            Text.remove_prefix(OMBRIX_IMPORT_EXPORT_BUFFER_SIZE);
        }
        FBuffer.append(Text);
    }
    // There is no destructor that writes the remainder, so the last call before closing the file
    // has to be this one.
    void Flush() {
        if (!FBuffer.empty()) FFile.Write(FBuffer.data(), static_cast<uint32_t>(FBuffer.size()));
        FBuffer.clear();
    }

private:
    TOMBRIXEngineFile& FFile;
    std::string FBuffer;
};

void ValueText(const TOMBRIXFieldDefinition& Field, const uint8_t* Record, const std::string& DateFormat,
               const std::string& TimeFormat, char DecSeparator, std::string& Out) {
    Out.clear();
    // Blobs are not exported and leave an empty column, as blank fields do. A string that is empty
    // but not blank is still written as two quotes, so the two cases differ in the file.
    if (Field.IsBlob() || FieldIsBlank(Field, Record)) return;
    const uint8_t* Value = FieldValuePtr(Field, Record);
    switch (Field.DataType()) {
        case dtString: {
            // The stored characters up to the terminator (wide strings as their reader gives
            // them), without a copy.
            std::string Wide;
            std::string_view Text;
            if (Field.SubType() == stWideChar) {
                Wide = GetStringValue(Field, Record);
                Text = Wide;
            } else {
                const char* Chars = reinterpret_cast<const char*>(Value);
                // The field size bounds the search, so a value that fills the field without a
                // terminator is not read past its end.
                Text = std::string_view(Chars, strnlen(Chars, Field.DataSize()));
            }
            Out += '"';
            for (char C : Text) {
                Out += C;
                // A quote inside the value is doubled so that it cannot be taken for the closing
                // one: a"b is written as "a""b".
                if (C == '"') Out += '"';
            }
            Out += '"';
            return;
        }
        case dtDate:
            Out = FormatDateText(GetInt32Value(Field, Record), DateFormat);
            return;
        case dtTime:
            Out = FormatTimeText(GetInt32Value(Field, Record), TimeFormat);
            return;
        case dtTimestamp: {
            int32_t Day = 0;
            int32_t Ms = 0;
            DecodeTimestamp(GetDoubleValue(Field, Record), Day, Ms);
            // The single blank between date and time is where StoreValue splits the text again on
            // import.
            Out = FormatDateText(Day, DateFormat) + " " + FormatTimeText(Ms, TimeFormat);
            return;
        }
        case dtFloat:
        case dtBCD:
            FormatExprValue(Field.DataType(), Field.SubType(), Value, Field.DataSize(), Out);
            // The formatter's point is replaced by the caller's decimal separator; StoreValue does
            // the reverse.
            std::replace(Out.begin(), Out.end(), '.', DecSeparator);
            return;
        default:
            FormatExprValue(Field.DataType(), Field.SubType(), Value, Field.DataSize(), Out);
            return;
    }
}

}  // namespace

// Returns the number of records written. The columns are resolved before the file is created, so
// an empty field list or an unknown field raises an error without touching the target.
int32_t OMBRIXExportTable(TOMBRIXCursor& Cursor, const std::string& ExportToFile, char Delimiter,
                          const std::vector<TOMBRIXFieldDefinition>& FieldDefinitions, const std::string& DateFormat,
                          const std::string& TimeFormat, char DecSeparator, bool WriteHeaders,
                          const std::function<void(uint8_t)>& OnProgress) {
    if (FieldDefinitions.empty()) RaiseExport(Cursor, "No fields specified for export data");
    // The columns as the cursor knows them (offsets of this table).
    std::vector<const TOMBRIXFieldDefinition*> Columns;
    for (const TOMBRIXFieldDefinition& Given : FieldDefinitions) {
        // The name is tried first and the number is the fallback, so a definition taken from
        // elsewhere still gets this table's offsets.
        const TOMBRIXFieldDefinition* Field = Cursor.GetFieldDefinitionByName(Given.FieldName());
        if (Field == nullptr) Field = Cursor.GetFieldDefinition(Given.FieldNum());
        if (Field == nullptr) RaiseExport(Cursor, "Error exporting data value", Given.FieldName());
        Columns.push_back(Field);
    }
    TOMBRIXEngineFile File(ExportToFile, false);
    File.SetExclusive(true);
    File.CreateFile();
    int32_t Written = 0;
    try {
        TOutput Out(File);
        const std::string LineEnd("\r\n");
        const std::string Separator(1, Delimiter);
        if (WriteHeaders) {
            for (size_t I = 0; I < Columns.size(); ++I) {
                Out.Add(Columns[I]->FieldName());
                Out.Add(I + 1 < Columns.size() ? Separator : LineEnd);
            }
        }
        maintenance::TProgressReporter Progress(Cursor.DatabaseManager(), OnProgress);
        const int64_t Total = Cursor.GetRecordCount();
        std::vector<uint8_t> Record(Cursor.RecordSize());
        std::string Text;
        // The export covers the table from its first record, wherever the cursor stood before the
        // call.
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(Record.data()) == OMBRIX_NONE) {
            for (size_t I = 0; I < Columns.size(); ++I) {
                try {
                    ValueText(*Columns[I], Record.data(), DateFormat, TimeFormat, DecSeparator, Text);
                } catch (const EOMBRIXEngineError&) {
                    // An engine error keeps its own code and details; any other exception is
                    // turned into an export error that names the column.
                    throw;
                } catch (const std::exception&) {
                    RaiseExport(Cursor, "Error exporting data value", Columns[I]->FieldName());
                }
                Out.Add(Text);
                Out.Add(I + 1 < Columns.size() ? Separator : LineEnd);
            }
            ++Written;
            // The total is raised to at least 1 so that an empty count is never passed as the
            // whole.
            Progress.Report(static_cast<uint64_t>(Written), static_cast<uint64_t>(std::max<int64_t>(Total, 1)));
        }
        // Writes what is still buffered while the handler below can close the file if that write
        // fails.
        Out.Flush();
        Progress.Finish();
    } catch (...) {
        maintenance::Quietly([&] { File.CloseFile(); });
        throw;
    }
    File.CloseFile();
    return Written;
}

// --- Import ----------------------------------------------------------------------------------

namespace {

// Stores one value text into its column; false when it does not convert.
bool StoreValue(TOMBRIXCursor& Cursor, const TOMBRIXFieldDefinition& Field, uint8_t* Record, std::string Text,
                const std::string& DateFormat, const std::string& TimeFormat, char DecSeparator,
                std::vector<uint8_t>& Value) {
    // Text is this function's own copy, so cutting it to the maximum length does not affect the
    // caller.
    if (Text.size() > OMBRIX_MAX_STRING_LENGTH) Text.resize(OMBRIX_MAX_STRING_LENGTH);
    if (Field.IsBlob()) {
        // The text of a blob column is dropped and the field is set with a null value.
        Cursor.PutField(Field.FieldNum(), Record, nullptr);
        return true;
    }
    // The scratch buffer is shared by all values of the import, so bytes of an earlier, longer
    // value must not remain behind a shorter one.
    std::fill(Value.begin(), Value.end(), 0);
    switch (Field.DataType()) {
        case dtString:
            // A GUID has to parse as one, whereas other strings are stored as they were read and
            // need no conversion.
            if (Field.SubType() == stGUID) {
                if (!ParseExprValue(Text, Field.DataType(), Field.SubType(), 0, Value.data(), Field.DataSize())) return false;
                Cursor.PutField(Field.FieldNum(), Record, Value.data());
                return true;
            }
            Cursor.PutField(Field.FieldNum(), Record, Text.c_str());
            return true;
        case dtDate:
        case dtTime: {
            int32_t Number = 0;
            const bool Valid = Field.DataType() == dtDate ? ParseDateText(Text, DateFormat, Number)
                                                          : ParseTimeText(Text, TimeFormat, Number);
            if (!Valid) return false;
            StoreLE32(Value.data(), static_cast<uint32_t>(Number));
            Cursor.PutField(Field.FieldNum(), Record, Value.data());
            return true;
        }
        case dtTimestamp: {
            const std::string_view Trimmed = TrimBlanks(Text);
            // The first blank separates date and time. A text without one is a date alone and gets
            // the time 0.
            const size_t Blank = Trimmed.find(' ');
            int32_t Day = 0;
            int32_t Ms = 0;
            if (!ParseDateText(Trimmed.substr(0, Blank), DateFormat, Day)) return false;
            if (Blank != std::string_view::npos && !ParseTimeText(Trimmed.substr(Blank + 1), TimeFormat, Ms))
                return false;
            StoreLEDouble(Value.data(), EncodeTimestamp(Day, Ms));
            Cursor.PutField(Field.FieldNum(), Record, Value.data());
            return true;
        }
        case dtFloat:
        case dtBCD:
            if (DecSeparator != '.') {
                // With another separator in force a point is an error rather than a second decimal
                // mark: for a comma, 1,5 reads as 1.5 and 1.5 is refused.
                if (Text.find('.') != std::string::npos) return false;
                std::replace(Text.begin(), Text.end(), DecSeparator, '.');
            }
            [[fallthrough]];
        default:
            if (!ParseExprValue(TrimBlanks(Text), Field.DataType(), Field.SubType(),
                                Field.DataType() == dtBCD ? Field.Decimals() : 0, Value.data(), Field.DataSize()))
                return false;
            Cursor.PutField(Field.FieldNum(), Record, Value.data());
            return true;
    }
}

}  // namespace

// Returns the number of records appended. With ReadHeaders the columns come from the first line
// and FieldDefinitions is rewritten to match; otherwise the caller's list gives the columns in
// file order.
int32_t OMBRIXImportTable(TOMBRIXCursor& Cursor, const std::string& FileToImport, char Delimiter,
                          std::vector<TOMBRIXFieldDefinition>& FieldDefinitions, const std::string& DateFormat,
                          const std::string& TimeFormat, char DecSeparator, bool ReadHeaders,
                          const std::function<void(uint8_t)>& OnProgress) {
    TOMBRIXEngineFile File(FileToImport, false);
    File.SetExclusive(true);
    File.SetReadOnly(true);
    File.OpenFile();
    const int64_t FileSize = File.GetSize();
    TOMBRIXImportParser Parser(&Cursor);
    // One copy of each buffer's text is the parser's own.
    Parser.SetFieldDelimiter(Delimiter);
    Parser.FErrorCode = OMBRIX_IMPORTERROR;
    Parser.FErrorDBName = Cursor.DatabaseManager().GetProperDatabaseName();
    Parser.FErrorTableName = Cursor.GetProperTableName();
    Parser.FErrorContext = "import data";
    // The extra byte leaves room for the terminator that Fill writes behind a completely full
    // buffer.
    std::vector<char> Buffer(OMBRIX_IMPORT_EXPORT_BUFFER_SIZE + 1, 0);
    std::vector<uint8_t> Record(Cursor.RecordSize());
    std::vector<uint8_t> Value(OMBRIX_MAX_STRING_LENGTH * 2 + 64);
    // Columns as the cursor knows them; nil skips the column.
    std::vector<const TOMBRIXFieldDefinition*> Columns;
    if (ReadHeaders) {
        FieldDefinitions.clear();
    } else {
        for (const TOMBRIXFieldDefinition& Given : FieldDefinitions)
            Columns.push_back(Given.FieldNum() == 0 && Given.FieldName().empty()
                                  ? nullptr
                                  : (Cursor.GetFieldDefinitionByName(Given.FieldName()) != nullptr
                                         ? Cursor.GetFieldDefinitionByName(Given.FieldName())
                                         : Cursor.GetFieldDefinition(Given.FieldNum())));
    }
    maintenance::TProgressReporter Progress(Cursor.DatabaseManager(), OnProgress);
    int32_t Appended = 0;
    int64_t BytesRead = 0;
    size_t Filled = 0;    // bytes of the buffer holding text
    bool LastChunk = false;
    uint32_t FileLine = 1;
    // Moves Keep unread bytes to the front and reads the file into the space behind them. The move
    // has to come before SetExpression, since From can point into the text that the parser holds
    // at that moment.
    auto Fill = [&](size_t Keep, const char* From) {
        std::memmove(Buffer.data(), From, Keep);
        const uint32_t Want = static_cast<uint32_t>(OMBRIX_IMPORT_EXPORT_BUFFER_SIZE - Keep);
        const uint32_t Got = Want > 0 ? File.Read(Buffer.data() + Keep, Want, true) : 0;
        BytesRead += Got;
        // Either a short read or reaching the size taken at the start marks the end of the file;
        // from then on an unfinished line is no longer worth a refill.
        LastChunk = Got < Want || BytesRead >= FileSize;
        Filled = Keep + Got;
        Buffer[Filled] = 0;
        Parser.SetExpression(std::string_view(Buffer.data(), Filled));
        // FileLine counts lines of the file and advances only at a finished line, so error
        // positions stay right across refills and repeated lines.
        Parser.FCurLine = FileLine;
        Progress.Report(static_cast<uint64_t>(BytesRead), static_cast<uint64_t>(std::max<int64_t>(FileSize, 1)));
    };
    // Quoted values may hold line breaks, so a line can reach past the end of the buffer
    // although a line end follows later in it: such a line is read again from its start
    // once the buffer holds the rest (only a line longer than the whole buffer is an error).
    Parser.FQuotedLineBreaks = true;
    Parser.FIncompleteAtEnd = true;
    try {
        Fill(0, Buffer.data());
        // Checked inside the try block, so the file is closed on this error too.
        if (Columns.empty() && !ReadHeaders) Parser.InvalidError("No fields specified");
        bool Header = ReadHeaders;
        bool LineHasContent = false;
        size_t Column = 0;
        size_t LineStart = 0;      // where the line being read starts in the buffer
        size_t HeaderColumns = 0;  // columns taken from the header before this line
        Cursor.InitRecord(Record.data());
        // Starts the current line over with more text behind it. All state gathered from the line
        // is reset, since its tokens will come again; records of earlier lines are already
        // appended and are not affected.
        auto ReadLineAgain = [&] {
            // The line already starts at the front of a full buffer, so a refill could not bring
            // in any more of it.
            if (LineStart == 0) Parser.InvalidExpressionError();
            Fill(Parser.FExpression.size() - LineStart, Parser.FExpression.data() + LineStart);
            LineStart = 0;
            LineHasContent = false;
            Column = 0;
            Cursor.InitRecord(Record.data());
            if (Header) {
                // The header adds its columns as it is read, so those of the broken-off attempt
                // must go or they would appear twice.
                Columns.resize(HeaderColumns);
                FieldDefinitions.resize(HeaderColumns);
            }
        };
        auto EndLine = [&] {
            // An empty line between records is skipped without appending anything, but an empty
            // header line is an error.
            if (LineHasContent) {
                if (Header) {
                    if (Columns.empty()) Parser.InvalidError("No fields specified");
                } else {
                    Cursor.AppendRecord(Record.data(), false, true);
                    ++Appended;
                }
            } else if (Header) {
                Parser.InvalidError("No fields specified");
            }
            Header = false;
            LineHasContent = false;
            Column = 0;
            // Without a fresh record, a short line would inherit the values of the line before it.
            Cursor.InitRecord(Record.data());
        };
        while (true) {
            const int Token = Parser.NextToken();
            if (Token == TOMBRIXImportParser::kIncompleteToken) {
                if (!LastChunk) {
                    ReadLineAgain();
                    continue;
                }
                // At the end of the file nothing can complete the token any more, so it is an
                // error.
                Parser.ExpectedTokenError(std::string(1, Parser.FExpression[Parser.TokenPtr()]));
            }
            if (Token == 13) {
                if (Parser.NextToken() != 10) {
                    // The buffer may end exactly between carriage return and line feed; only then
                    // is the line read again. A carriage return followed by anything else is
                    // refused.
                    if (Parser.CheckToken(0) && !LastChunk) {
                        ReadLineAgain();
                        continue;
                    }
                    Parser.ExpectedTokenError(std::string(1, '\n'));
                }
                Parser.IncLine();
                FileLine = Parser.FCurLine;
                EndLine();
                const char* Rest = Parser.FExpression.data() + Parser.FPtr;
                const size_t Left = Parser.FExpression.size() - Parser.FPtr;
                const bool AnotherLine = std::search(Rest, Rest + Left, "\r\n", "\r\n" + 2) != Rest + Left;
                if (!AnotherLine && !LastChunk) {
                    Fill(Left, Rest);
                    LineStart = 0;
                } else {
                    LineStart = Parser.FPtr;
                }
                HeaderColumns = Columns.size();
                continue;
            }
            if (Token == 0) {
                if (!LastChunk) {
                    ReadLineAgain();
                    continue;
                }
                // The last line may lack a line end and still counts as a record. After a closing
                // line end there is no content, so no extra record is added.
                if (LineHasContent && !Header) {
                    Cursor.AppendRecord(Record.data(), false, true);
                    ++Appended;
                }
                break;
            }
            // Delimiters count as content too, so a line holding only delimiters appends a record
            // with blank fields.
            LineHasContent = true;
            // The cast matters for delimiters above 127, which would be negative where char is
            // signed and would not match the token.
            if (Token == static_cast<uint8_t>(Delimiter)) {
                ++Column;
                continue;
            }
            if (Header) {
                const std::string Name = Parser.TokenAsString();
                const TOMBRIXFieldDefinition* Field = Cursor.GetFieldDefinitionByName(std::string(TrimBlanks(Name)));
                // A header name that the table does not have stops the import before any record is
                // appended.
                if (Field == nullptr)
                    Engine().RaiseError(OMBRIX_OUTOFRANGE, {.DatabaseName = Parser.FErrorDBName,
                                                            .TableName = Parser.FErrorTableName,
                                                            .FieldName = Name});
                Columns.push_back(Field);
                FieldDefinitions.push_back(*Field);
                continue;
            }
            // Checked only when a value arrives, so a delimiter at the end of a line with the full
            // number of columns is accepted.
            if (Column >= Columns.size()) Parser.InvalidError("Invalid number of fields");
            // The value of a skipped column has been consumed as a token but is neither converted
            // nor checked.
            if (Columns[Column] == nullptr) continue;
            // A lone line feed inside a line is a value of its own kind: it does not convert
            // except into a string.
            const std::string Text = Token == 10 ? std::string(1, '\n') : Parser.TokenAsString();
            if (!StoreValue(Cursor, *Columns[Column], Record.data(), Text, DateFormat, TimeFormat, DecSeparator, Value))
                Parser.InvalidExpressionError();
        }
        Progress.Finish();
    } catch (...) {
        // Lines before the failing one may already be in the table, so the cursor is refreshed
        // here as well as after success.
        maintenance::Quietly([&] { Cursor.ForceRefresh(); });
        maintenance::Quietly([&] { File.CloseFile(); });
        throw;
    }
    File.CloseFile();
    Cursor.ForceRefresh();
    return Appended;
}

}  // namespace ombrix
