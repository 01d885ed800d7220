// Values of expression nodes: their sizes, how they are read as numbers and texts, their
// text forms, and what a character is.
//
// An expression value has the field value layout of ombrix_field_types.h, with these
// sizes and one addition: a BLOB value is the whole value itself (a memo with one more
// byte for its terminator), not a reference into the blob file.
//
//   string (plain, fixed-character, GUID)  maximum length + 1   zero-terminated text
//   date / time                            4                    day number / milliseconds
//   timestamp, float (and money)           8                    IEEE double
//   boolean, small integer, word           2                    16-bit
//   integer (and auto-increment)           4                    32-bit signed
//   large integer                          8                    64-bit signed
//   BCD                                    34                   packed decimal; arithmetic
//                                                               and comparison in ten-
//                                                               thousandths (64-bit)
//   bytes, variable bytes                  the declared length  raw bytes
//
// Characters. A named locale works on Windows-1252 text: one byte is one character. In the
// ANSI Standard locale (0) the engine must keep UTF-8 text whole, so there a character is a
// well-formed UTF-8 sequence (two to four bytes with their continuation bytes), and any
// other byte is a character of its own. Plain 8-bit text is thus read byte by byte, and no
// string function ever cuts a UTF-8 character in two.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_index_keys.h"
#include "engine/support/ombrix_bytes.h"

namespace ombrix {

// --- Types ------------------------------------------------------------------------------

inline bool IsExprIntegerType(uint8_t DataType) {
    return DataType == dtSmallInt || DataType == dtInteger || DataType == dtWord || DataType == dtLargeInt;
}
inline bool IsExprNumericType(uint8_t DataType) {
    return IsExprIntegerType(DataType) || DataType == dtFloat || DataType == dtBCD;
}
inline bool IsExprDateTimeType(uint8_t DataType) {
    return DataType == dtDate || DataType == dtTime || DataType == dtTimestamp;
}
inline bool IsExprBytesType(uint8_t DataType) { return DataType == dtBytes || DataType == dtVarBytes; }
// A string value or a memo: a value compared and combined as text.
inline bool IsExprTextType(uint8_t DataType, uint8_t SubType) {
    return DataType == dtString || (DataType == dtBlob && SubType == stMemo);
}

// The size of a value of a type whose size does not depend on a length: 2, 4, 8 or 34;
// 39 for a GUID string; 0 for the others (strings, bytes, BLOBs, unknown).
uint32_t ExprFixedDataSize(uint8_t DataType, uint8_t SubType);

// --- How a node combines its operands (FEvalKind) --------------------------------------

enum TOMBRIXExprEvalKind : uint8_t {
    ekDynamic = 0,           // decided at evaluation from the operands' types
    // Comparisons.
    ekCompareInteger,        // integers, dates with dates, times with times
    ekCompareTruth,          // a boolean with a boolean or an integer: zero against non-zero
    ekCompareFloat,          // doubles (a float on either side)
    ekCompareScaled,         // BCD with BCD or integers, in ten-thousandths
    ekCompareMilliseconds,   // a timestamp with a date or timestamp (a date at midnight)
    ekCompareText,           // strings and memos by the string comparison
    ekCompareBytes,          // bytes by bytes
    // Arithmetic.
    ekInteger,               // 64-bit with overflow detection, stored in the result type
    ekFloat,
    ekScaled,                // ten-thousandths, rounded back to the result's places
    ekConcat,                // "+" of texts
    ekShift,                 // a date, time or timestamp moved by an integer
    ekDifference,            // a date, time or timestamp minus another
};

// How two values of these types compare.
TOMBRIXExprEvalKind ExprCompareKind(uint8_t LeftType, uint8_t LeftSubType, uint8_t RightType, uint8_t RightSubType);
// How an arithmetic node of this result type combines operands of these types.
TOMBRIXExprEvalKind ExprArithmeticKind(uint8_t LeftType, uint8_t RightType, uint8_t ResultType, uint8_t ResultSubType);

// --- Reading values ---------------------------------------------------------------------

// Boolean, small integer, word, integer, large integer, date and time as an integer (a
// float truncated, BCD in whole units).
// Any number, boolean, date (its day number), time or timestamp as a double.
// (Both are on every evaluation's path, so they are inline.)
inline int64_t LoadExprInteger(uint8_t DataType, const uint8_t* Value) {
    switch (DataType) {
        case dtSmallInt:
            return LoadLEInt16(Value);
        case dtWord:
        case dtBoolean:
            return LoadLE16(Value);
        case dtInteger:
        case dtDate:
        case dtTime:
            return LoadLEInt32(Value);
        case dtLargeInt:
            return LoadLEInt64(Value);
        case dtFloat:
        case dtTimestamp: {
            const double Real = LoadLEDouble(Value);
            if (!(Real > -9.2233720368547758e18 && Real < 9.2233720368547758e18)) return 0;
            return static_cast<int64_t>(Real);
        }
        case dtBCD:
            return BCDToKeyInteger(Value) / 10000;
        default:
            return 0;
    }
}

// Whether a value of DataType counts as true: any non-zero number (BCD and floats by their
// exact value, not truncated).
inline bool ExprValueIsTrue(uint8_t DataType, const uint8_t* Value) {
    switch (DataType) {
        case dtFloat:
        case dtTimestamp:
            return LoadLEDouble(Value) != 0;
        case dtBCD:
            return BCDToKeyInteger(Value) != 0;
        default:
            return LoadExprInteger(DataType, Value) != 0;
    }
}

inline double LoadExprFloat(uint8_t DataType, const uint8_t* Value) {
    switch (DataType) {
        case dtFloat:
        case dtTimestamp:
            return LoadLEDouble(Value);
        case dtBCD:
            return static_cast<double>(BCDToKeyInteger(Value)) / 10000.0;
        default:
            return static_cast<double>(LoadExprInteger(DataType, Value));
    }
}

// A number in ten-thousandths (BCD rounded to four places; integers multiplied, floats
// rounded). False when it does not fit in 64 bits.
bool LoadExprScaled(uint8_t DataType, const uint8_t* Value, int64_t& Scaled);
// Date, time or timestamp as milliseconds (a date at midnight, a time on day 0).
double LoadExprMilliseconds(uint8_t DataType, const uint8_t* Value);

// The text of a string-like value: a string up to its terminator (within DataSize), a
// memo or other BLOB over DataSize bytes (a memo without its terminator), bytes over
// DataSize bytes.
std::string_view ExprTextValue(uint8_t DataType, uint8_t SubType, const uint8_t* Value, uint32_t DataSize);

// Orders two values of one type in field layout without locale: -1, 0, 1.
int CompareStoredValues(uint8_t DataType, const uint8_t* A, uint32_t ASize, const uint8_t* B, uint32_t BSize);

// memcpy of Size bytes that takes an empty text's null pointer when Size is 0.
inline void CopyExprBytes(void* To, const void* From, size_t Size) {
    if (Size != 0) std::memcpy(To, From, Size);
}

// --- Characters -------------------------------------------------------------------------

// Bytes of the character at P (at least 1 when P < End).
inline size_t ExprCharSize(uint32_t LocaleID, const char* P, const char* End) {
    if (LocaleID != 0) return 1;
    const uint8_t Lead = static_cast<uint8_t>(*P);
    if (Lead < 0xC2 || Lead > 0xF4) return 1;
    const size_t Size = Lead < 0xE0 ? 2 : (Lead < 0xF0 ? 3 : 4);
    if (static_cast<size_t>(End - P) < Size) return 1;
    for (size_t I = 1; I < Size; ++I) {
        if ((static_cast<uint8_t>(P[I]) & 0xC0) != 0x80) return 1;
    }
    return Size;
}
// The number of characters of Text.
size_t ExprCharCount(uint32_t LocaleID, std::string_view Text);
// Bytes taken by the first Chars characters of Text (all of it when it has fewer).
size_t ExprCharOffset(uint32_t LocaleID, std::string_view Text, size_t Chars);
// The longest prefix of Text within MaxBytes that ends on a character boundary.
size_t ExprCutAtChar(uint32_t LocaleID, std::string_view Text, size_t MaxBytes);

// --- Text forms -------------------------------------------------------------------------

// The text form of a value (Out is replaced): dates "yyyy-mm-dd", times "hh:mm" with ":ss"
// and ".zzz" only when not zero, timestamps as date, blank, time, booleans "True" and
// "False", integers in decimal, floats in the shortest digits that read back the same
// value with "." as decimal separator (plain decimals from 1e-5 to below 1e15, an exponent
// beyond), BCD with its places, strings, memos and bytes as their text.
void FormatExprValue(uint8_t DataType, uint8_t SubType, const uint8_t* Value, uint32_t DataSize, std::string& Out);

// Reads a text form into a value of the type (DataSize bytes written; strings cut to
// DataSize - 1 bytes on a character boundary of LocaleID and terminated). Booleans take
// TRUE and FALSE in any letter case, numbers and dates their literals, BCD is stored with
// Decimals places. False (Value untouched) when the text is no value of the type.
bool ParseExprValue(std::string_view Text, uint8_t DataType, uint8_t SubType, uint8_t Decimals, uint8_t* Value,
                    uint32_t DataSize, uint32_t LocaleID = 0);

}  // namespace ombrix
