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

// The import tokenizer is the expression layer's TOMBRIXImportParser (ombrix_expr_parser.h).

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
