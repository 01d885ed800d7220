/*
 * Interprets field values held as raw bytes with a data type, and chooses how two operands of
 * given types are compared or combined. The kind functions look at types alone, so the choice can
 * be made before there are values. The loaders bring different types to a common unit such as
 * ten-thousandths or milliseconds, and the character helpers measure text for a locale. Formatting
 * and parsing turn values into text and back. Nothing here keeps state; callers own the buffers
 * and must supply the size a type needs.
 */
#include "engine/expr/ombrix_expr_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/storage/ombrix_index_keys.h"
#include "engine/support/ombrix_bytes.h"

namespace ombrix {

// A result of 0 means the type has no fixed size, or is unknown. A GUID string takes one byte more
// than its text, in line with the closing zero that ParseExprValue keeps in every string.
uint32_t ExprFixedDataSize(uint8_t DataType, uint8_t SubType) {
    switch (DataType) {
        case dtBoolean:
        case dtSmallInt:
        case dtWord:
            return 2;
        case dtDate:
        case dtTime:
        case dtInteger:
            return 4;
        case dtFloat:
        case dtTimestamp:
        case dtLargeInt:
            return 8;
        case dtBCD:
            return OMBRIX_BCD_SIZE;
        case dtString:
            return SubType == stGUID ? OMBRIX_GUID_LENGTH + 1 : 0;
        default:
            return 0;
    }
}

// The order of the tests decides mixed pairs, since the first match wins. Float is tested before
// BCD, so a float against a BCD compares as float, and a boolean against a number compares by
// truth.
TOMBRIXExprEvalKind ExprCompareKind(uint8_t LeftType, uint8_t LeftSubType, uint8_t RightType, uint8_t RightSubType) {
    if (LeftType == 0 || RightType == 0) return ekDynamic;
    // Comes before the blob test, so that a blob whose subtype counts as text is compared as text
    // and not as raw bytes.
    if (IsExprTextType(LeftType, LeftSubType) && IsExprTextType(RightType, RightSubType)) return ekCompareText;
    if (IsExprBytesType(LeftType) && IsExprBytesType(RightType)) return ekCompareBytes;
    if (LeftType == dtBlob || RightType == dtBlob) return ekCompareBytes;
    if (LeftType == dtBoolean || RightType == dtBoolean) return ekCompareTruth;
    const bool LeftDay = LeftType == dtDate || LeftType == dtTimestamp;
    const bool RightDay = RightType == dtDate || RightType == dtTimestamp;
    // Two dates are plain day numbers and compare as integers. A date and a timestamp use
    // different units, so both must first be brought to milliseconds.
    if (LeftDay && RightDay) return LeftType == dtDate && RightType == dtDate ? ekCompareInteger : ekCompareMilliseconds;
    if (LeftType == dtFloat || RightType == dtFloat || LeftType == dtTimestamp || RightType == dtTimestamp)
        return ekCompareFloat;
    if (LeftType == dtBCD || RightType == dtBCD) return ekCompareScaled;
    if (LeftType == dtString || RightType == dtString || IsExprBytesType(LeftType) || IsExprBytesType(RightType))
        return ekCompareText;
    return ekCompareInteger;
}

TOMBRIXExprEvalKind ExprArithmeticKind(uint8_t LeftType, uint8_t RightType, uint8_t ResultType, uint8_t ResultSubType) {
    if (LeftType == 0 || RightType == 0) return ekDynamic;
    // The result type is looked at first, so a text result means concatenation even when an
    // operand is a date or time. After that, two date or time operands give a difference and a
    // single one gives a shift.
    if (IsExprTextType(ResultType, ResultSubType)) return ekConcat;
    const bool LeftTime = IsExprDateTimeType(LeftType);
    const bool RightTime = IsExprDateTimeType(RightType);
    if (LeftTime && RightTime) return ekDifference;
    if (LeftTime || RightTime) return ekShift;
    switch (ResultType) {
        case dtFloat:
            return ekFloat;
        case dtBCD:
            return ekScaled;
        default:
            return IsExprIntegerType(ResultType) ? ekInteger : ekDynamic;
    }
}

// Loads a number as an integer count of ten-thousandths. On false, Scaled may already have been
// written and must not be used.
bool LoadExprScaled(uint8_t DataType, const uint8_t* Value, int64_t& Scaled) {
    switch (DataType) {
        case dtBCD:
            Scaled = BCDToKeyInteger(Value);
            // Both int64 extremes are treated as out of range, so a BCD that converts to either is
            // refused.
            return Scaled != std::numeric_limits<int64_t>::max() && Scaled != std::numeric_limits<int64_t>::min();
        case dtFloat:
        case dtTimestamp: {
            // Rounds to four decimals: 1.23456 becomes 12345.6 and then 12346.
            const double Real = std::round(LoadLEDouble(Value) * 10000.0);
            // The negated form also refuses NaN, for which both comparisons are false. The bounds
            // keep the cast within int64, where an out-of-range conversion would be undefined.
            if (!(Real > -9.2233720368547758e18 && Real < 9.2233720368547758e18)) return false;
            Scaled = static_cast<int64_t>(Real);
            return true;
        }
        default:
            // The builtin answers true on overflow, hence the negation. The largest integer that
            // fits is 922337203685477.
            return !__builtin_mul_overflow(LoadExprInteger(DataType, Value), int64_t{10000}, &Scaled);
    }
}

// Puts dates on the same scale as timestamps: day number 2 becomes 172800000. A time is already in
// milliseconds, and other types are read as an 8-byte double.
double LoadExprMilliseconds(uint8_t DataType, const uint8_t* Value) {
    switch (DataType) {
        case dtDate:
            return static_cast<double>(LoadLEInt32(Value)) * OMBRIX_MSECS_PER_DAY;
        case dtTime:
            return static_cast<double>(LoadLEInt32(Value));
        default:
            return LoadLEDouble(Value);
    }
}

// Returns a view into Value without copying, so it lives only as long as that buffer. A string
// ends at its first zero byte or at DataSize, so a full buffer needs no terminator; byte types
// keep their zeros.
std::string_view ExprTextValue(uint8_t DataType, uint8_t SubType, const uint8_t* Value, uint32_t DataSize) {
    const char* Text = reinterpret_cast<const char*>(Value);
    if (DataType == dtString) return std::string_view(Text, strnlen(Text, DataSize));
    if (DataType == dtBlob && SubType == stMemo) {
        // The terminator, when there, is not part of the text.
        return std::string_view(Text, strnlen(Text, DataSize));
    }
    return std::string_view(Text, DataSize);
}

namespace {

// Compares instead of subtracting, which could overflow. NaN is neither less nor greater than
// anything, so it comes out as equal.
template <typename T>
int Order(T A, T B) {
    return A < B ? -1 : (B < A ? 1 : 0);
}

int CompareBytesOf(std::string_view A, std::string_view B) {
    const size_t Common = std::min(A.size(), B.size());
    // The zero-length case skips memcmp, since an empty view may hold a null pointer. When the
    // common part is equal the shorter value sorts first, so "ab" comes before "abc".
    const int Result = Common == 0 ? 0 : std::memcmp(A.data(), B.data(), Common);
    if (Result != 0) return Result < 0 ? -1 : 1;
    return Order(A.size(), B.size());
}

}  // namespace

// Both values must have the layout of DataType. The sizes matter only for text and bytes; the
// other types are read at their fixed width.
int CompareStoredValues(uint8_t DataType, const uint8_t* A, uint32_t ASize, const uint8_t* B, uint32_t BSize) {
    switch (DataType) {
        case dtString:
        case dtBlob:
        case dtBytes:
        case dtVarBytes:
            // The subtype is passed as plain, so a blob is compared over its full size, zero bytes
            // included, even if it holds a memo.
            return CompareBytesOf(ExprTextValue(DataType, stPlain, A, ASize), ExprTextValue(DataType, stPlain, B, BSize));
        case dtFloat:
        case dtTimestamp:
            return Order(LoadLEDouble(A), LoadLEDouble(B));
        case dtBCD:
            return Order(BCDToKeyInteger(A), BCDToKeyInteger(B));
        default:
            return Order(LoadExprInteger(DataType, A), LoadExprInteger(DataType, B));
    }
}

// --- Characters -------------------------------------------------------------------------

size_t ExprCharCount(uint32_t LocaleID, std::string_view Text) {
    // Under a nonzero locale each byte is one character. Locale 0 has characters of varying width,
    // so the text must be walked.
    if (LocaleID != 0) return Text.size();
    size_t Count = 0;
    const char* P = Text.data();
    const char* End = P + Text.size();
    while (P < End) {
        // The walk relies on a step of at least one byte that does not pass End.
        P += ExprCharSize(0, P, End);
        ++Count;
    }
    return Count;
}

size_t ExprCharOffset(uint32_t LocaleID, std::string_view Text, size_t Chars) {
    // A count beyond the text gives its length: 5 characters into "abc" is offset 3.
    if (LocaleID != 0) return std::min(Chars, Text.size());
    const char* P = Text.data();
    const char* End = P + Text.size();
    while (Chars > 0 && P < End) {
        P += ExprCharSize(0, P, End);
        --Chars;
    }
    return static_cast<size_t>(P - Text.data());
}

// Finds how many bytes fit in MaxBytes without splitting a character. With characters of 1, 2 and
// 3 bytes and a limit of 4 it keeps 3, because the third would end at byte 6.
size_t ExprCutAtChar(uint32_t LocaleID, std::string_view Text, size_t MaxBytes) {
    if (Text.size() <= MaxBytes) return Text.size();
    if (LocaleID != 0) return MaxBytes;
    const char* P = Text.data();
    const char* End = P + Text.size();
    size_t Kept = 0;
    while (P < End) {
        const size_t Size = ExprCharSize(0, P, End);
        if (Kept + Size > MaxBytes) break;
        Kept += Size;
        P += Size;
    }
    return Kept;
}

// --- Text forms -------------------------------------------------------------------------

void FormatExprValue(uint8_t DataType, uint8_t SubType, const uint8_t* Value, uint32_t DataSize, std::string& Out) {
    char Buffer[64];
    switch (DataType) {
        case dtDate:
            Out = FormatDate(LoadLEInt32(Value));
            return;
        case dtTime:
            Out = FormatTime(LoadLEInt32(Value));
            return;
        case dtTimestamp: {
            int32_t DayNumber = 0;
            int32_t TimeMs = 0;
            DecodeTimestamp(LoadLEDouble(Value), DayNumber, TimeMs);
            Out = FormatDate(DayNumber);
            Out += ' ';
            Out += FormatTime(TimeMs);
            return;
        }
        case dtBoolean:
            Out = LoadLE16(Value) != 0 ? "True" : "False";
            return;
        case dtSmallInt:
        case dtWord:
        case dtInteger:
        case dtLargeInt: {
            auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof(Buffer), LoadExprInteger(DataType, Value));
            Out.assign(Buffer, End);
            return;
        }
        case dtFloat: {
            // The shortest digits that read back as the same value; plain decimals for the
            // magnitudes people write that way, an exponent beyond them.
            const double Real = LoadLEDouble(Value);
            const double Magnitude = std::fabs(Real);
            // The upper limit also keeps the plain form inside Buffer, as 1e300 would need 301
            // digits. 0.5 gives "0.5" and 1e15 gives "1e+15"; NaN fails both range tests and takes
            // the exponent branch.
            const bool Plain = Magnitude == 0 || (Magnitude >= 1e-5 && Magnitude < 1e15);
            auto [End, Error] = Plain ? std::to_chars(Buffer, Buffer + sizeof(Buffer), Real, std::chars_format::fixed)
                                      : std::to_chars(Buffer, Buffer + sizeof(Buffer), Real, std::chars_format::scientific);
            // If the conversion failed, Out becomes empty and takes none of the buffer's contents.
            Out.assign(Buffer, Error == std::errc() ? End : Buffer);
            return;
        }
        case dtBCD:
            Out = BCDToText(Value);
            return;
        default:
            Out.assign(ExprTextValue(DataType, SubType, Value, DataSize));
            return;
    }
}

// Writes the value in field layout. DataSize is used only for strings and byte types; for the
// others Value must have room for the type's fixed size, and a failed parse leaves it untouched.
bool ParseExprValue(std::string_view Text, uint8_t DataType, uint8_t SubType, uint8_t Decimals, uint8_t* Value,
                    uint32_t DataSize, uint32_t LocaleID) {
    int64_t Integer = 0;
    int32_t Int32 = 0;
    double Real = 0;
    bool Flag = false;
    switch (DataType) {
        case dtString: {
            // A string needs at least its closing zero, and DataSize - 1 would wrap for a size of
            // 0.
            if (DataSize == 0) return false;
            // Text that is too long is cut without an error: "abcdef" into 5 bytes keeps "abcd"
            // and a zero. The rest of the field is zeroed, so no old bytes remain behind the text.
            const size_t Kept = ExprCutAtChar(LocaleID, Text, DataSize - 1);
            CopyExprBytes(Value, Text.data(), Kept);
            std::memset(Value + Kept, 0, DataSize - Kept);
            return true;
        }
        case dtBytes:
        case dtVarBytes:
        case dtBlob: {
            // Byte types reserve no terminator and may fill the whole field; a shorter text is
            // padded with zeros.
            const size_t Kept = std::min<size_t>(Text.size(), DataSize);
            CopyExprBytes(Value, Text.data(), Kept);
            std::memset(Value + Kept, 0, DataSize - Kept);
            return true;
        }
        case dtDate:
            if (!ParseDateLiteral(Text, Int32)) return false;
            StoreLEInt32(Value, Int32);
            return true;
        case dtTime:
            if (!ParseTimeLiteral(Text, Int32)) return false;
            StoreLEInt32(Value, Int32);
            return true;
        case dtTimestamp:
            if (!ParseTimestampLiteral(Text, Real)) return false;
            StoreLEDouble(Value, Real);
            return true;
        case dtBoolean:
            if (!ParseBooleanLiteral(Text, Flag)) return false;
            StoreLE16(Value, Flag ? 1 : 0);
            return true;
        case dtSmallInt:
            // The limits passed to the parser are those of the target type, so the narrowing cast
            // cannot change the number.
            if (!ParseIntegerLiteral(Text, INT16_MIN, INT16_MAX, Integer)) return false;
            StoreLEInt16(Value, static_cast<int16_t>(Integer));
            return true;
        case dtWord:
            if (!ParseIntegerLiteral(Text, 0, UINT16_MAX, Integer)) return false;
            StoreLE16(Value, static_cast<uint16_t>(Integer));
            return true;
        case dtInteger:
            if (!ParseIntegerLiteral(Text, INT32_MIN, INT32_MAX, Integer)) return false;
            StoreLEInt32(Value, static_cast<int32_t>(Integer));
            return true;
        case dtLargeInt:
            if (!ParseIntegerLiteral(Text, INT64_MIN, INT64_MAX, Integer)) return false;
            StoreLEInt64(Value, Integer);
            return true;
        case dtFloat:
            if (!ParseFloatLiteral(Text, Real)) return false;
            StoreLEDouble(Value, Real);
            return true;
        case dtBCD: {
            // Converted in a local buffer first, so a failure cannot leave a half-written number
            // in Value.
            uint8_t BCD[OMBRIX_BCD_SIZE];
            if (!TextToBCD(Text, Decimals, BCD)) return false;
            std::memcpy(Value, BCD, OMBRIX_BCD_SIZE);
            return true;
        }
        default:
            (void)SubType;
            return false;
    }
}

}  // namespace ombrix
