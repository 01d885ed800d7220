// Conversion of values between the engine's stored forms and the application's C types.
//
// Engine to C (fetching, SQLGetData): ConvertToC takes one engine value (TODBCValue: the
// type, and the bytes of its stored form or of its characters) and writes it into the
// application's buffer as the C type asks, answering the length to report and the outcome
// (TConvertResult) whose SQLSTATE the caller records with the row and column number.
//
// C to engine (parameters, positioned updates and adds): ConvertFromC takes one
// application value and writes the engine value in the stored form of the target type
// (the same bytes a record holds behind a field's indicator byte); BLOB targets append to
// the parameter's long-data buffer instead.
//
// Both directions work on the caller's buffers only and allocate nothing, except that a
// BLOB target's long-data buffer grows. Character data is 8-bit on the application side
// (SQL_C_CHAR) or UTF-16 (SQL_C_WCHAR, for Linux applications that bind wide text); the
// engine keeps text as the bytes given, which Linux applications send as UTF-8, so wide
// text is transcoded between UTF-16 and UTF-8 (bytes that are not UTF-8 become U+FFFD).
//
// Thread safety: pure functions.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace ombrix {

class TOMBRIXFieldDefinition;

// The outcome of one conversion. Warnings (crTruncated, crFractionCut) leave a value in the
// buffer; errors leave the buffer in an unspecified state and report no length.
enum TConvertResult : uint8_t {
    crOk = 0,
    crTruncated,      // "01004" "String data, right truncated"
    crFractionCut,    // "01S07" "Fractional truncation"
    crRestricted,     // "07006" "Restricted data type attribute violation"
    crInvalidText,    // "22018" "Invalid character value for cast"
    crOutOfRange,     // "22003" "Numeric value out of range"
    crInvalidDateTime,  // "22007" "Invalid datetime format"
};

inline bool IsConvertError(TConvertResult Result) { return Result >= crRestricted; }
inline bool IsConvertWarning(TConvertResult Result) { return Result == crTruncated || Result == crFractionCut; }
// The SQLSTATE and message text of an outcome other than crOk.
const char* ConvertResultState(TConvertResult Result);
const char* ConvertResultText(TConvertResult Result);

// One engine value. Data points at the stored form of fixed-size types (the part of a record
// buffer behind the indicator byte: int16, int32 day numbers, doubles, the 34-byte BCD, ...)
// and at the characters or bytes of String, GUID, Memo, BLOB, Bytes and VarBytes values;
// Size is the number of bytes there (for strings the characters without the terminator;
// for BLOB and Memo values the piece in hand).
struct TODBCValue {
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    const uint8_t* Data = nullptr;
    uint32_t Size = 0;
};

// The value of a field in a record buffer (which must not be blank): strings measured to
// their terminator, every other type its DataSize bytes. BLOB fields are read through the
// cursor, not from the record; for them the result holds only the type.
TODBCValue FieldValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record);

// Whether a C type is one the driver takes in an application descriptor: the ODBC C types
// of the type list, SQL_C_WCHAR, and SQL_C_DEFAULT.
bool IsAcceptedCType(SQLSMALLINT CType);
// Whether the C type is a character, binary or GUID type (the types whose buffers have a
// length of their own).
bool IsVariableCType(SQLSMALLINT CType);
// The C type a value of the engine type takes for SQL_C_DEFAULT.
SQLSMALLINT DefaultCType(uint8_t DataType, uint8_t SubType);
// The bytes a value of a fixed-size C type occupies (0 for character and binary types).
SQLLEN CTypeSize(SQLSMALLINT CType);

// Engine to C. CType may be SQL_C_DEFAULT. Scale is the ARD record's scale (SQL_C_NUMERIC
// results). For character and binary targets at most BufferLength bytes are written (none
// when it is below 1); fixed-size targets take their own width whatever BufferLength is.
// Length receives the length to report: the full length of character and binary results
// (in bytes; SQL_C_WCHAR counts two per UTF-16 unit), the width of fixed-size results.
TConvertResult ConvertToC(const TODBCValue& Value, SQLSMALLINT CType, SQLSMALLINT Scale, SQLPOINTER Target,
                          SQLLEN BufferLength, SQLLEN& Length);

// Where ConvertFromC puts an engine value.
struct TODBCEngineTarget {
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint16_t DataSize = 0;  // stored bytes: Length + 1 for strings, Length for Bytes, ...
    uint8_t Decimals = 0;   // BCD places
    uint8_t* Value = nullptr;  // DataSize bytes (unused for BLOB targets)
    std::vector<uint8_t>* LongData = nullptr;  // BLOB and Memo targets: the bytes are appended here
};

// C to engine. Source and SourceLength are the application's value and its length in bytes
// (SQL_NTS for zero-terminated character data; ignored for fixed-size C types). CType may
// be SQL_C_DEFAULT (the engine type's own C type); SourceScale is the APD record's scale
// (SQL_C_NUMERIC sources carry their own). Blank answers whether the value counts as NULL:
// a String value that is empty once trailing blanks are cut (FixedChar: empty).
TConvertResult ConvertFromC(SQLSMALLINT CType, const void* Source, SQLLEN SourceLength,
                            const TODBCEngineTarget& Target, bool& Blank);

// UTF-16 units (Source, Count units) into UTF-8 at Target (room for Capacity bytes);
// answers the bytes written, or the bytes needed when they exceed Capacity (nothing is then
// guaranteed written). Unpaired surrogates become U+FFFD.
size_t Utf16ToUtf8(const SQLWCHAR* Source, size_t Count, char* Target, size_t Capacity);
// The UTF-16 units the UTF-8 text needs.
size_t Utf16Length(std::string_view Utf8);
// Writes the UTF-16 units of UTF-8 text (Count bytes) into Out, at most Room units, as one
// piece of a longer stream: PendingLow (when not 0) is a low surrogate left over from the
// previous piece and goes first; a character whose surrogate pair does not fit whole gives
// its high surrogate now and leaves the low one in PendingLow. When the text is not
// Complete, a character cut at its end is left for the next piece. Answers the bytes of
// text consumed; Produced receives the units written (Out may be unaligned).
size_t Utf8ToUtf16Piece(const uint8_t* Text, size_t Count, bool Complete, void* Out, size_t Room, size_t& Produced,
                        uint16_t& PendingLow);

}  // namespace ombrix
