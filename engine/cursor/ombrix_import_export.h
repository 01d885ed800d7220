// Delimited text export and import of the records a cursor shows.
//
// Text layout: one line per record ended by carriage return and line feed; values separated
// by the delimiter (one byte); string values in double quotes with each double quote doubled,
// other values bare; a NULL value and every BLOB or memo value written as nothing. Numbers use
// the given decimal separator; dates, times and timestamps the given formats (a timestamp is
// the date, one blank and the time). With headers the first line holds the column names.
//
// Both directions work through one 65,536-byte buffer and one record image; an import line
// must fit in the buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/ombrix_field_types.h"

namespace ombrix {

class TOMBRIXCursor;

inline constexpr uint32_t OMBRIX_IMPORT_EXPORT_BUFFER_SIZE = 65536;

// Token kinds of the import tokenizer; any other value is the character itself (the
// delimiter, 13 or 10).
inline constexpr uint8_t OMBRIX_IMPORT_TOKEN_END = 0;
inline constexpr uint8_t OMBRIX_IMPORT_TOKEN_VALUE = 1;
inline constexpr uint8_t OMBRIX_IMPORT_TOKEN_SINGLE_QUOTED = 3;
inline constexpr uint8_t OMBRIX_IMPORT_TOKEN_DOUBLE_QUOTED = 4;

// The tokenizer of import files. The text is the caller's (Size bytes, not copied); errors
// raise ErrorCode with the line and column of the current token.
class TOMBRIXImportParser {
public:
    explicit TOMBRIXImportParser(TOMBRIXCursor* Owner);

    char FieldDelimiter() const { return FFieldDelimiter; }
    void SetFieldDelimiter(char Value) { FFieldDelimiter = Value; }
    uint16_t ErrorCode() const { return FErrorCode; }
    void SetErrorCode(uint16_t Value) { FErrorCode = Value; }
    const std::string& ErrorDBName() const { return FErrorDBName; }
    void SetErrorDBName(std::string Value) { FErrorDBName = std::move(Value); }
    const std::string& ErrorTableName() const { return FErrorTableName; }
    void SetErrorTableName(std::string Value) { FErrorTableName = std::move(Value); }
    const std::string& ErrorContext() const { return FErrorContext; }
    void SetErrorContext(std::string Value) { FErrorContext = std::move(Value); }
    uint32_t CurLine() const { return FCurLine; }
    void SetCurLine(uint32_t Value) { FCurLine = Value; }
    uint32_t CurColumn() const { return static_cast<uint32_t>(FTokenPtr - FLinePtr) + 1; }
    const char* TokenPtr() const { return FTokenPtr; }
    const char* Ptr() const { return FPtr; }
    uint8_t Token() const { return FToken; }

    // Line 1 at the start of the text.
    void SetExpression(const char* Text, size_t Size);
    uint8_t NextToken();
    // The value of a quoted token without its quotes and with doubled quotes made single; a
    // bare value with doubled quotes of either kind made single.
    std::string TokenAsString() const;
    // The token's raw text.
    std::string_view TokenLiteralString() const { return {FTokenPtr, static_cast<size_t>(FPtr - FTokenPtr)}; }
    bool CheckToken(uint8_t Value) const { return FToken == Value; }
    // A bare value equal to Value ignoring case.
    bool CheckTokenSymbol(std::string_view Value) const;
    // A quoted value equal to Value ignoring case.
    bool CheckTokenString(std::string_view Value) const;
    void IncLine();
    void SkipBlanks();

    [[noreturn]] void ExpectedTokenError(const std::string& ExpectedToken) const;
    [[noreturn]] void ExpectedExpressionError(const std::string& ExpectedExpression) const;
    [[noreturn]] void InvalidExpressionError() const;
    [[noreturn]] void InvalidError(const std::string& InvalidMessage) const;

private:
    [[noreturn]] void RaiseError(const std::string& Text) const;
    bool AtLineEnd() const;

    TOMBRIXCursor* FOwner;
    char FFieldDelimiter = ',';
    uint16_t FErrorCode = 0;
    std::string FErrorDBName;
    std::string FErrorTableName;
    std::string FErrorContext;
    const char* FExpression = nullptr;
    const char* FEnd = nullptr;
    const char* FPtr = nullptr;
    const char* FTokenPtr = nullptr;
    uint8_t FToken = OMBRIX_IMPORT_TOKEN_END;
    uint32_t FCurLine = 1;
    const char* FLinePtr = nullptr;
};

// Date and time texts by a format (the pattern letters: yyyy yy, mm m (minutes after an
// hour), dd d, hh h, ss s, zzz z, ampm; other characters are copied).
std::string FormatDateText(int32_t DayNumber, std::string_view Format);
std::string FormatTimeText(int32_t TimeMs, std::string_view Format);
// Reading by the order of the format's letters; false for a text that is no valid value.
bool ParseDateText(std::string_view Text, std::string_view Format, int32_t& DayNumber);
bool ParseTimeText(std::string_view Text, std::string_view Format, int32_t& TimeMs);

// Writes the records the cursor shows (from its beginning, in its order, within its range
// and filters) to ExportToFile (replaced when it exists). FieldDefinitions name the columns
// of the cursor's table in output order. Answers the records written.
int32_t OMBRIXExportTable(TOMBRIXCursor& Cursor, const std::string& ExportToFile, char Delimiter,
                          const std::vector<TOMBRIXFieldDefinition>& FieldDefinitions, const std::string& DateFormat,
                          const std::string& TimeFormat, char DecSeparator, bool WriteHeaders,
                          const std::function<void(uint8_t)>& OnProgress = {});

// Appends the records of FileToImport. With ReadHeaders the columns come from the header
// line (FieldDefinitions is then filled); otherwise FieldDefinitions name them (an entry with
// field number 0 skips its column). Records appended before an error stay. Answers the
// records appended.
int32_t OMBRIXImportTable(TOMBRIXCursor& Cursor, const std::string& FileToImport, char Delimiter,
                          std::vector<TOMBRIXFieldDefinition>& FieldDefinitions, const std::string& DateFormat,
                          const std::string& TimeFormat, char DecSeparator, bool ReadHeaders,
                          const std::function<void(uint8_t)>& OnProgress = {});

}  // namespace ombrix
