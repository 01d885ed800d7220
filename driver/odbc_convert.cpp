/*
 * Converts single column values between the engine's stored form and the C types an ODBC
 * application binds, in both directions. On a fetch, the value described by FieldValue goes to
 * ConvertToC, which picks a reader by engine type; the reader then chooses by C type and, for text
 * and bytes, ends in a shared writer that applies the length and truncation rules. For a
 * parameter, ConvertFromC sends text and bytes straight to the target, and reads other C values
 * into a TSource from which the engine form is stored. Exact decimals pass through a 128-bit
 * magnitude with a scale, so Rescale serves both directions. Nothing is kept between calls:
 * outcomes come back as a TConvertResult, which ConvertResultState turns into an SQLSTATE, and the
 * piecewise UTF-16 converter leaves its carried unit with the caller.
 */
#include "driver/odbc_convert.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/storage/ombrix_field_types.h"
#include "engine/support/ombrix_bytes.h"

namespace ombrix {

namespace {

using UInt128 = unsigned __int128;

// This code differs from SQL_C_SBIGINT, so each switch over C types needs its own label for it; a
// switch that lacks the label drops the type into its default branch.
constexpr SQLSMALLINT CTypeBigIntPlain = SQL_BIGINT;  // -5, taken as a signed 64-bit C type

// ---------------------------------------------------------------------------------------
// Writers of character and binary results

// The string rule: full length reported; a buffer of at least length + 1 takes the value
// and a zero byte, a smaller one BufferLength - 1 bytes and a zero byte with "01004".
TConvertResult WriteChars(const char* Text, size_t Count, SQLPOINTER Target, SQLLEN BufferLength, SQLLEN& Length) {
    // The length is set before any test of the buffer, so a call with BufferLength 0 still learns
    // the size it needs, and Target is not touched in that case.
    Length = static_cast<SQLLEN>(Count);
    if (BufferLength < 1) return Count > 0 ? crTruncated : crOk;
    auto* Out = static_cast<char*>(Target);
    // The comparison is strict because the zero byte needs a place too. With "hello" and
    // BufferLength 5 the test 5 > 5 fails, so "hell" and a zero byte are written, Length is 5 and
    // the result is crTruncated.
    if (static_cast<size_t>(BufferLength) > Count) {
        std::memcpy(Out, Text, Count);
        Out[Count] = 0;
        return crOk;
    }
    const size_t Kept = static_cast<size_t>(BufferLength) - 1;
    std::memcpy(Out, Text, Kept);
    Out[Kept] = 0;
    return crTruncated;
}

// Decodes one UTF-8 sequence at Text[Pos]; a byte that does not start a valid sequence is
// one U+FFFD.
uint32_t NextCodePoint(const uint8_t* Text, size_t Count, size_t& Pos) {
    // The caller must pass Pos < Count. Pos moves forward by at least one on every path, which is
    // what lets the loops of WriteWide, Utf16Length and Utf8ToUtf16Piece end on malformed input.
    const uint8_t Lead = Text[Pos];
    if (Lead < 0x80) {
        ++Pos;
        return Lead;
    }
    size_t Extra = 0;
    uint32_t Code = 0;
    // Minimum is the smallest code point that needs this many bytes. It lets the final test refuse
    // overlong forms: C0 80 decodes to 0, which is below 0x80, and so gives U+FFFD instead of a
    // zero character.
    uint32_t Minimum = 0;
    if ((Lead & 0xE0) == 0xC0) {
        Extra = 1;
        Code = Lead & 0x1F;
        Minimum = 0x80;
    } else if ((Lead & 0xF0) == 0xE0) {
        Extra = 2;
        Code = Lead & 0x0F;
        Minimum = 0x800;
    } else if ((Lead & 0xF8) == 0xF0) {
        Extra = 3;
        Code = Lead & 0x07;
        Minimum = 0x10000;
    } else {
        ++Pos;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text must be caught before the loop, which would
    // otherwise read beyond Count.
    if (Pos + Extra >= Count) {
        ++Pos;
        return 0xFFFD;
    }
    for (size_t I = 1; I <= Extra; ++I) {
        const uint8_t Next = Text[Pos + I];
        if ((Next & 0xC0) != 0x80) {
            // Only the lead byte is consumed on failure, so the byte that broke the sequence is
            // looked at again on its own. E2 28 gives U+FFFD and then "(", and no valid character
            // is swallowed.
            ++Pos;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits. For E2 82 AC the lead leaves 0x2, the next byte
        // makes 0x82, and the last makes 0x20AC.
        Code = (Code << 6) | (Next & 0x3F);
    }
    if (Code < Minimum || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) {
        ++Pos;
        return 0xFFFD;
    }
    Pos += Extra + 1;
    return Code;
}

// UTF-8 text into a UTF-16 buffer of BufferLength bytes: the units that fit (a surrogate
// pair is never split) and a zero unit; the full length in bytes is reported.
TConvertResult WriteWide(const char* Text, size_t Count, SQLPOINTER Target, SQLLEN BufferLength, SQLLEN& Length) {
    const auto* Bytes = reinterpret_cast<const uint8_t*>(Text);
    // Capacity counts whole units without the terminating zero, and an odd last byte of the buffer
    // is left unused: BufferLength 7 gives 3 units, of which 2 can hold text. It is 0 both when
    // only the zero fits and when not even that does.
    const size_t Capacity = BufferLength >= 2 ? static_cast<size_t>(BufferLength) / 2 - 1 : 0;
    auto* Out = static_cast<uint8_t*>(Target);
    size_t Units = 0;
    bool Cut = false;
    size_t Pos = 0;
    while (Pos < Count) {
        const uint32_t Code = NextCodePoint(Bytes, Count, Pos);
        const size_t Need = Code >= 0x10000 ? 2 : 1;
        // Once a character has not fitted, Cut stays set, so that a later, shorter character
        // cannot be stored behind the gap. With a 6-byte buffer, "a" followed by U+1F600 stores
        // just "a": the pair needs units 2 and 3 while Capacity is 2.
        if (!Cut && Units + Need <= Capacity) {
            if (Need == 2) {
                // The 20 bits left after subtracting 0x10000 are split into two halves of ten. For
                // U+1F600, V is 0xF600, which gives the pair D83D DE00.
                const uint32_t V = Code - 0x10000;
                const SQLWCHAR High = static_cast<SQLWCHAR>(0xD800 + (V >> 10));
                const SQLWCHAR Low = static_cast<SQLWCHAR>(0xDC00 + (V & 0x3FF));
                // The target is an application address, so units are copied byte by byte with
                // memcpy and no alignment is required of it.
                std::memcpy(Out + Units * 2, &High, 2);
                std::memcpy(Out + Units * 2 + 2, &Low, 2);
            } else {
                const SQLWCHAR Unit = static_cast<SQLWCHAR>(Code);
                std::memcpy(Out + Units * 2, &Unit, 2);
            }
        } else {
            Cut = true;
        }
        if (!Cut) Units += Need;
    }
    // The total is measured with the same decoder as the loop above, so malformed bytes count
    // alike in both, and Units equals Total exactly when nothing was cut.
    const size_t Total = Utf16Length(std::string_view(Text, Count));
    Length = static_cast<SQLLEN>(Total * 2);
    if (BufferLength >= 2) {
        const SQLWCHAR Zero = 0;
        std::memcpy(Out + Units * 2, &Zero, 2);
    }
    return Units < Total ? crTruncated : crOk;
}

// Text in the character type of the target (SQL_C_CHAR or SQL_C_WCHAR).
TConvertResult WriteText(SQLSMALLINT CType, const char* Text, size_t Count, SQLPOINTER Target, SQLLEN BufferLength,
                         SQLLEN& Length) {
    if (CType == SQL_C_WCHAR) return WriteWide(Text, Count, Target, BufferLength, Length);
    return WriteChars(Text, Count, Target, BufferLength, Length);
}

// The binary rule: full length reported, the first BufferLength bytes when they do not fit,
// with "01004".
TConvertResult WriteBinary(const void* Data, size_t Count, SQLPOINTER Target, SQLLEN BufferLength, SQLLEN& Length) {
    Length = static_cast<SQLLEN>(Count);
    // A zero or negative BufferLength counts as no room. Target is then not touched, while Length
    // still reports the full size.
    const size_t Room = BufferLength > 0 ? static_cast<size_t>(BufferLength) : 0;
    const size_t Kept = std::min(Room, Count);
    if (Kept > 0) std::memcpy(Target, Data, Kept);
    return Kept < Count ? crTruncated : crOk;
}

// Bytes into a character buffer: the binary rule with one byte (a wide buffer: one unit)
// kept for the terminating zero.
TConvertResult WriteBytesAsChars(SQLSMALLINT CType, const void* Data, size_t Count, SQLPOINTER Target,
                                 SQLLEN BufferLength, SQLLEN& Length) {
    // The bytes are copied as they are for both character types, without being turned into
    // hexadecimal digits or widened. Length therefore counts source bytes, and the character type
    // matters just for the size of the terminator.
    const SQLLEN ZeroSize = CType == SQL_C_WCHAR ? 2 : 1;
    Length = static_cast<SQLLEN>(Count);
    if (BufferLength < ZeroSize) return Count > 0 ? crTruncated : crOk;
    const size_t Room = static_cast<size_t>(BufferLength - ZeroSize);
    const size_t Kept = std::min(Room, Count);
    auto* Out = static_cast<uint8_t*>(Target);
    if (Kept > 0) std::memcpy(Out, Data, Kept);
    std::memset(Out + Kept, 0, static_cast<size_t>(ZeroSize));
    return Kept < Count ? crTruncated : crOk;
}

// Numeric text into a character buffer: when it does not fit but a "." lies at or before
// the last usable position, the whole-number part fits: the text is cut (a dangling "."
// removed) with "01S07"; otherwise "22003". Text in exponent form is never cut (its
// mantissa alone would be another number).
TConvertResult WriteNumericText(SQLSMALLINT CType, const char* Text, size_t Count, SQLPOINTER Target,
                                SQLLEN BufferLength, SQLLEN& Length) {
    const SQLLEN UnitSize = CType == SQL_C_WCHAR ? 2 : 1;
    // Usable is the number of characters that fit before the terminator. Numeric text is ASCII, so
    // one character is one byte or one UTF-16 unit and the same count serves both types.
    const size_t Usable = BufferLength >= UnitSize ? static_cast<size_t>(BufferLength / UnitSize) - 1 : 0;
    if (Count <= Usable) return WriteText(CType, Text, Count, Target, BufferLength, Length);
    const char* Dot = static_cast<const char*>(std::memchr(Text, '.', Count));
    const bool Exponent = std::memchr(Text, 'e', Count) != nullptr;
    // A number cut inside its whole part would be a different number, so it is refused and nothing
    // is written. "12.75" with 1 usable position fails because the point stands at index 2, while
    // with 2 positions the whole "12" fits.
    if (Dot == nullptr || Exponent || static_cast<size_t>(Dot - Text) > Usable || Usable == 0)
        return crOutOfRange;
    size_t Kept = Usable;
    // With 3 usable positions "12.75" would become "12.", so the point is dropped and "12" is
    // stored. With 4 positions the text is "12.7".
    if (Kept > 0 && Text[Kept - 1] == '.') --Kept;
    // WriteText would report the shortened text as a complete success, so its result and length
    // are set aside. The length reported here is that of the cut text, in bytes without the
    // terminator, unlike the string rule, which reports the full length.
    SQLLEN Ignored = 0;
    WriteText(CType, Text, Kept, Target, BufferLength, Ignored);
    Length = static_cast<SQLLEN>(Kept * static_cast<size_t>(UnitSize));
    return crFractionCut;
}

// ---------------------------------------------------------------------------------------
// Text forms

// "yyyy-mm-dd"; a year before 1 carries a "-" (astronomical numbering).
size_t FormatDateText(int32_t DayNumber, char* Out) {
    int32_t Year = 0;
    uint32_t Month = 0;
    uint32_t Day = 0;
    DecodeDayNumber(DayNumber, Year, Month, Day);
    size_t Pos = 0;
    // The sign is written apart so that zero padding applies to the digits alone: year 33 gives
    // "0033" and year -44 gives "-0044". Years above 9999 simply take more digits.
    uint32_t YearDigits = static_cast<uint32_t>(Year < 0 ? -Year : Year);
    if (Year < 0) Out[Pos++] = '-';
    char YearText[12];
    auto [End, Error] = std::to_chars(YearText, YearText + sizeof(YearText), YearDigits);
    static_cast<void>(Error);
    const size_t YearLength = static_cast<size_t>(End - YearText);
    for (size_t I = YearLength; I < 4; ++I) Out[Pos++] = '0';
    std::memcpy(Out + Pos, YearText, YearLength);
    Pos += YearLength;
    Out[Pos++] = '-';
    Out[Pos++] = static_cast<char>('0' + Month / 10);
    Out[Pos++] = static_cast<char>('0' + Month % 10);
    Out[Pos++] = '-';
    Out[Pos++] = static_cast<char>('0' + Day / 10);
    Out[Pos++] = static_cast<char>('0' + Day % 10);
    // The text carries no terminating zero; callers go by the returned count and may append to it,
    // as the timestamp forms do with a blank and the time.
    return Pos;
}

// "hh:mm", then ":ss" when the seconds or milliseconds are not 0, then "." and three digits
// of milliseconds when they are not 0. (Seconds are kept whenever milliseconds follow and
// milliseconds always take three digits, so that the text reads back as the same time.)
size_t FormatTimeText(int32_t TimeMs, char* Out) {
    uint32_t Hour = 0;
    uint32_t Minute = 0;
    uint32_t Second = 0;
    uint32_t MSec = 0;
    DecodeTimeMs(TimeMs, Hour, Minute, Second, MSec);
    size_t Pos = 0;
    auto Two = [&](uint32_t Value) {
        Out[Pos++] = static_cast<char>('0' + Value / 10);
        Out[Pos++] = static_cast<char>('0' + Value % 10);
    };
    Two(Hour);
    Out[Pos++] = ':';
    Two(Minute);
    // The test includes the milliseconds, because a fraction directly after the minutes would be
    // misread. 13:05 with 7 ms is written as "13:05:00.007", and 13:05 alone stays "13:05".
    if (Second != 0 || MSec != 0) {
        Out[Pos++] = ':';
        Two(Second);
    }
    if (MSec != 0) {
        Out[Pos++] = '.';
        Out[Pos++] = static_cast<char>('0' + MSec / 100);
        Out[Pos++] = static_cast<char>('0' + MSec / 10 % 10);
        Out[Pos++] = static_cast<char>('0' + MSec % 10);
    }
    return Pos;
}

// General decimal form with up to 15 significant digits; negative zero is "0".
size_t FormatFloatText(double Value, char* Out, size_t Capacity) {
    if (Value == 0) Value = 0;  // drops the sign of -0
    // Fifteen digits hide the noise of binary fractions, so 0.1 + 0.2 reads "0.3". Large or tiny
    // values come out in exponent form, such as "1e+20", which is why WriteNumericText looks for
    // an "e" before it cuts anything.
    auto [End, Error] = std::to_chars(Out, Out + Capacity, Value, std::chars_format::general, 15);
    if (Error != std::errc()) return 0;
    return static_cast<size_t>(End - Out);
}

// Returns the number of characters, without a terminating zero, or 0 if the buffer is too small.
// The longest 64-bit value, -9223372036854775808, takes 20 characters, which the 24-byte buffers
// of the callers hold.
size_t FormatIntegerText(int64_t Value, char* Out, size_t Capacity) {
    auto [End, Error] = std::to_chars(Out, Out + Capacity, Value);
    if (Error != std::errc()) return 0;
    return static_cast<size_t>(End - Out);
}

// ---------------------------------------------------------------------------------------
// Packed decimals

struct TBCDDigits {
    // The digits are kept in one run without a point; the point lies after the first IntegerCount
    // of them. 12.34 is "1234" with IntegerCount 2 and Places 2. IntegerCount is 0 when all digits
    // are decimals.
    bool Negative = false;
    uint32_t IntegerCount = 0;  // digits before the point
    uint32_t Places = 0;        // digits after it
    // Two spare places beyond the maximum digit count leave room for the extra leading digit that
    // RoundBCD adds. The array is not cleared, so only the first IntegerCount + Places entries may
    // be read.
    char Digits[OMBRIX_BCD_MAX_DIGITS + 2];  // IntegerCount + Places digits as characters
};

// Digits are packed two to a byte, the high half first, after the two header bytes. Index 0 is the
// high half of byte 2 and index 3 the low half of byte 3. Index is not checked here; ReadBCD keeps
// it below the precision.
uint8_t BCDDigit(const uint8_t* BCD, uint32_t Index) {
    const uint8_t Byte = BCD[2 + Index / 2];
    return Index % 2 == 0 ? static_cast<uint8_t>(Byte >> 4) : static_cast<uint8_t>(Byte & 0x0F);
}

// The digits of a stored BCD value; an invalid value reads as 0.
void ReadBCD(const uint8_t* BCD, TBCDDigits& Out) {
    // Validation comes first because the precision and places read below control the loops and the
    // subtraction. A bad header could otherwise make IntegerCount wrap around or the digits run
    // beyond the array.
    if (!IsValidBCD(BCD)) {
        Out.Negative = false;
        Out.IntegerCount = 1;
        Out.Places = 0;
        Out.Digits[0] = '0';
        return;
    }
    const uint32_t Precision = BCD[0];
    // The second header byte holds both the sign, in its top bit, and the number of places, in its
    // low six bits.
    Out.Places = BCD[1] & 0x3F;
    Out.Negative = (BCD[1] & 0x80) != 0;
    Out.IntegerCount = Precision - Out.Places;
    for (uint32_t I = 0; I < Precision; ++I) Out.Digits[I] = static_cast<char>('0' + BCDDigit(BCD, I));
}

// The value rounded half away from zero to at most MaxPlaces places: a leading slot for
// the carry is kept, so Out gets IntegerCount + 1 integer digits.
void RoundBCD(const TBCDDigits& In, uint32_t MaxPlaces, TBCDDigits& Out) {
    Out.Negative = In.Negative;
    Out.Places = std::min(In.Places, MaxPlaces);
    Out.IntegerCount = In.IntegerCount + 1;
    Out.Digits[0] = '0';
    // Kept is the count of digits taken over from In, and also the index in Out of the last of
    // them, because Out is shifted by one place.
    const uint32_t Kept = In.IntegerCount + Out.Places;
    std::memcpy(Out.Digits + 1, In.Digits, Kept);
    // Just the first dropped digit decides the rounding. For 9.99995 at 4 places, In.Digits[5] is
    // '5', the five nines in Out turn to '0' one after the other, and the carry lands in the
    // leading slot: 10.0000. That slot starts as '0', so the walk over nines must stop there at
    // the latest.
    if (In.Places > MaxPlaces && In.Digits[Kept] >= '5') {
        uint32_t I = Kept;  // index in Out of the last kept digit
        while (Out.Digits[I] == '9') Out.Digits[I--] = '0';
        ++Out.Digits[I];
    }
}

// Fixed-point text with at most 4 decimals, trailing zeros dropped.
size_t FormatBCDText(const uint8_t* BCD, char* Out) {
    TBCDDigits Raw;
    ReadBCD(BCD, Raw);
    TBCDDigits Rounded;
    // Rounding here also guarantees a digit before the point: a value stored with decimals alone,
    // such as .25, gets the leading '0' slot and reads "0.25".
    RoundBCD(Raw, 4, Rounded);
    // Leading zeros are skipped up to the last integer digit, which is kept even if it is 0.
    uint32_t First = 0;
    while (First + 1 < Rounded.IntegerCount && Rounded.Digits[First] == '0') ++First;
    uint32_t Last = Rounded.IntegerCount + Rounded.Places;  // one past the last digit kept
    while (Last > Rounded.IntegerCount && Rounded.Digits[Last - 1] == '0') --Last;
    // The sign is decided after rounding. -0.00004 rounds to zero at 4 places and must read "0",
    // not "-0".
    bool Zero = true;
    for (uint32_t I = First; I < Last; ++I)
        if (Rounded.Digits[I] != '0') Zero = false;
    size_t Pos = 0;
    if (Rounded.Negative && !Zero) Out[Pos++] = '-';
    for (uint32_t I = First; I < Rounded.IntegerCount; ++I) Out[Pos++] = Rounded.Digits[I];
    // When all decimals were zeros, Last has moved back to the point and no "." is written, so
    // 12.5000 reads "12.5" and 12.0000 reads "12".
    if (Last > Rounded.IntegerCount) {
        Out[Pos++] = '.';
        for (uint32_t I = Rounded.IntegerCount; I < Last; ++I) Out[Pos++] = Rounded.Digits[I];
    }
    return Pos;
}

// The value of the decimal digits Digits[0..Count) as a 128-bit integer; false on overflow.
bool DigitsToUInt128(const char* Digits, uint32_t Count, UInt128& Value) {
    constexpr UInt128 Max = ~static_cast<UInt128>(0);
    Value = 0;
    for (uint32_t I = 0; I < Count; ++I) {
        const unsigned Digit = static_cast<unsigned>(Digits[I] - '0');
        // The limit is tested before the multiplication, because unsigned arithmetic would wrap
        // around silently. On a false return Value holds the digits read so far and must not be
        // used. A Count of 0 gives 0 and true.
        if (Value > (Max - Digit) / 10) return false;
        Value = Value * 10 + Digit;
    }
    return true;
}

// The result is right up to an exponent of 38: 10^38 fits in 128 bits, which end near 3.4 * 10^38,
// and 10^39 does not. There is no check here, so callers must limit the exponent.
UInt128 Pow10(uint32_t Exponent) {
    UInt128 Result = 1;
    for (uint32_t I = 0; I < Exponent; ++I) Result *= 10;
    return Result;
}

// Rescales a magnitude from FromScale to ToScale places, rounding half away from zero when
// places are dropped; false on overflow.
bool Rescale(UInt128& Magnitude, uint32_t FromScale, uint32_t ToScale) {
    if (ToScale >= FromScale) {
        const uint32_t Up = ToScale - FromScale;
        // A factor beyond 10^38 cannot be represented, and a nonzero magnitude times it could not
        // either. Zero stays zero at any scale, so it succeeds.
        if (Up > 38) return Magnitude == 0;
        const UInt128 Factor = Pow10(Up);
        if (Magnitude != 0 && Magnitude > (~static_cast<UInt128>(0)) / Factor) return false;
        Magnitude *= Factor;
        return true;
    }
    const uint32_t Down = FromScale - ToScale;
    // The largest magnitude is about 3.4 * 10^38, less than half of 10^39, so dropping more than
    // 38 places rounds to 0 in every case.
    if (Down > 38) {
        Magnitude = 0;
        return true;
    }
    const UInt128 Divisor = Pow10(Down);
    const UInt128 Rest = Magnitude % Divisor;
    // The half test compares Rest with Divisor - Rest, since doubling Rest could overflow. From
    // scale 4 to 2 the divisor is 100: 12345 leaves 45, below 55, and gives 123, while 12350
    // leaves 50, equal to 50, and gives 124.
    Magnitude = Magnitude / Divisor + (Rest >= Divisor - Rest ? 1 : 0);
    return true;
}

// ---------------------------------------------------------------------------------------
// Numeric C results

struct TCRange {
    // Both ends are inclusive and signed 64-bit, so one comparison on an int64_t serves the
    // integer C types of every width and sign.
    int64_t Min;
    int64_t Max;
};

// Doubles as the test for whether a C type is an integer at all: false leaves Range unchanged and
// sends the callers on to their switch over the other types. A type added here also needs its
// width in StoreCInteger and CTypeSize.
bool IntegerCType(SQLSMALLINT CType, TCRange& Range) {
    switch (CType) {
    case SQL_C_LONG:
    case SQL_C_SLONG: Range = {INT32_MIN, INT32_MAX}; return true;
    case SQL_C_ULONG: Range = {0, UINT32_MAX}; return true;
    case SQL_C_SHORT:
    case SQL_C_SSHORT: Range = {INT16_MIN, INT16_MAX}; return true;
    case SQL_C_USHORT: Range = {0, UINT16_MAX}; return true;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: Range = {INT8_MIN, INT8_MAX}; return true;
    case SQL_C_UTINYINT: Range = {0, UINT8_MAX}; return true;
    case SQL_C_BIT: Range = {0, 1}; return true;
    case SQL_C_SBIGINT:
    case CTypeBigIntPlain: Range = {INT64_MIN, INT64_MAX}; return true;
    // Unsigned 64-bit buffers take the non-negative half of the signed range: every source
    // is a signed 64-bit value at most, and a negative one would read back as a huge number.
    case SQL_C_UBIGINT: Range = {0, INT64_MAX}; return true;
    default: return false;
    }
}

// Writes a value already checked against the range of the integer C type.
void StoreCInteger(SQLSMALLINT CType, int64_t Value, SQLPOINTER Target) {
    switch (CType) {
    case SQL_C_LONG:
    case SQL_C_SLONG: {
        const int32_t V = static_cast<int32_t>(Value);
        std::memcpy(Target, &V, 4);
        break;
    }
    case SQL_C_ULONG: {
        const uint32_t V = static_cast<uint32_t>(Value);
        std::memcpy(Target, &V, 4);
        break;
    }
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: {
        // Signed and unsigned types of one width share this store, because the low 16 bits are the
        // same for both: -1 and 65535 are each FF FF. The range check before the call is what
        // tells them apart.
        const uint16_t V = static_cast<uint16_t>(Value);
        std::memcpy(Target, &V, 2);
        break;
    }
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_BIT: {
        const uint8_t V = static_cast<uint8_t>(Value);
        std::memcpy(Target, &V, 1);
        break;
    }
    // What remains are the 64-bit types. A narrower type that is missing above would land here and
    // have 8 bytes written into its smaller buffer.
    default: {
        std::memcpy(Target, &Value, 8);
        break;
    }
    }
}

// Fills the ODBC numeric structure from a magnitude already at Scale places. The magnitude is
// written lowest byte first, and the sign field is 1 for positive and 0 for negative; a negative
// zero is stored as positive. 123.45 at scale 2 has magnitude 12345, so val begins 39 30.
void StoreNumericStruct(bool Negative, UInt128 Magnitude, SQLSMALLINT Scale, SQLPOINTER Target) {
    SQL_NUMERIC_STRUCT Result;
    std::memset(&Result, 0, sizeof(Result));
    Result.precision = 32;
    Result.scale = static_cast<SQLSCHAR>(Scale);
    Result.sign = Negative && Magnitude != 0 ? 0 : 1;
    for (int I = 0; I < SQL_MAX_NUMERIC_LEN; ++I) {
        Result.val[I] = static_cast<SQLCHAR>(Magnitude & 0xFF);
        Magnitude >>= 8;
    }
    std::memcpy(Target, &Result, sizeof(Result));
}

// Keeps a requested scale within 0 to 38, the range Pow10 can represent; a negative request would
// also turn into a huge number when cast to unsigned for Rescale.
SQLSMALLINT ClampScale(SQLSMALLINT Scale) { return Scale < 0 ? 0 : (Scale > 38 ? 38 : Scale); }

// Serves the stored integer and boolean types, each widened to 64 bits by ConvertToC. Stored and
// StoredSize name the bytes handed out for a binary target, so such a target gets the width of the
// column and not 8 bytes.
TConvertResult IntegerToC(int64_t Value, const void* Stored, size_t StoredSize, SQLSMALLINT CType, SQLSMALLINT Scale,
                          SQLPOINTER Target, SQLLEN BufferLength, SQLLEN& Length) {
    TCRange Range{};
    if (IntegerCType(CType, Range)) {
        if (Value < Range.Min || Value > Range.Max) return crOutOfRange;
        StoreCInteger(CType, Value, Target);
        Length = CTypeSize(CType);
        return crOk;
    }
    switch (CType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        char Text[24];
        const size_t Count = FormatIntegerText(Value, Text, sizeof(Text));
        // An integer has no point to cut at, so a character buffer that is too small gives
        // crOutOfRange with nothing written and Length still 0 from ConvertToC.
        return WriteNumericText(CType, Text, Count, Target, BufferLength, Length);
    }
    case SQL_C_NUMERIC: {
        Scale = ClampScale(Scale);
        const bool Negative = Value < 0;
        // The negation is done on the unsigned value, since INT64_MIN has no positive counterpart
        // in int64_t; here it becomes 2^63 without overflow.
        UInt128 Magnitude = Negative ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
        // Moving from scale 0 appends zeros: 5 at scale 2 becomes magnitude 500. A high scale can
        // exceed 128 bits, as 10 at scale 38 does, and is then refused.
        if (!Rescale(Magnitude, 0, static_cast<uint32_t>(Scale))) return crOutOfRange;
        StoreNumericStruct(Negative, Magnitude, Scale, Target);
        Length = sizeof(SQL_NUMERIC_STRUCT);
        return crOk;
    }
    case SQL_C_FLOAT: {
        const float V = static_cast<float>(Value);
        std::memcpy(Target, &V, 4);
        Length = 4;
        return crOk;
    }
    case SQL_C_DOUBLE: {
        const double V = static_cast<double>(Value);
        std::memcpy(Target, &V, 8);
        Length = 8;
        return crOk;
    }
    case SQL_C_BINARY: return WriteBinary(Stored, StoredSize, Target, BufferLength, Length);
    default: return crRestricted;
    }
}

TConvertResult DoubleToC(double Value, SQLSMALLINT CType, SQLSMALLINT Scale, SQLPOINTER Target, SQLLEN BufferLength,
                         SQLLEN& Length) {
    TCRange Range{};
    if (IntegerCType(CType, Range)) {
        // Infinities and NaN must be turned away before the cast to int64_t, which is undefined
        // for them. NaN in particular would pass the two range comparisons below, as both are
        // false for it.
        if (!std::isfinite(Value)) return crOutOfRange;
        const double Whole = std::trunc(Value);
        // 2^63 is the first double beyond the signed 64-bit range.
        if (Whole < -9223372036854775808.0 || Whole >= 9223372036854775808.0) return crOutOfRange;
        const int64_t V = static_cast<int64_t>(Whole);
        if (V < Range.Min || V > Range.Max) return crOutOfRange;
        StoreCInteger(CType, V, Target);
        Length = CTypeSize(CType);
        // Truncation is toward zero and the value is stored even when a fraction was lost: 3.9
        // stores 3 with crFractionCut. -0.5 becomes 0, so it is accepted by an unsigned type with
        // the same warning.
        return Whole != Value ? crFractionCut : crOk;
    }
    switch (CType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        char Text[40];
        const size_t Count = FormatFloatText(Value, Text, sizeof(Text));
        return WriteNumericText(CType, Text, Count, Target, BufferLength, Length);
    }
    case SQL_C_NUMERIC: {
        if (!std::isfinite(Value)) return crOutOfRange;
        Scale = ClampScale(Scale);
        // Through the four-decimal fixed-point form: |value| rounded to 4 places, then to the scale.
        const double Scaled = std::round(std::fabs(Value) * 10000.0);
        // The bound lies just below 2^127, which keeps the cast to a 128-bit integer defined.
        if (Scaled >= 1.7e38) return crOutOfRange;
        UInt128 Magnitude = static_cast<UInt128>(Scaled);
        // 1.23456 is first 12346 at 4 places; scale 2 then gives 123, and scale 6 gives 1234600,
        // so places beyond the fourth are zeros.
        if (!Rescale(Magnitude, 4, static_cast<uint32_t>(Scale))) return crOutOfRange;
        StoreNumericStruct(Value < 0, Magnitude, Scale, Target);
        Length = sizeof(SQL_NUMERIC_STRUCT);
        return crOk;
    }
    case SQL_C_FLOAT: {
        // A finite double beyond the float range is refused because narrowing it is not defined.
        // Infinities and NaN have float forms and pass through unchanged.
        if (std::isfinite(Value) && std::fabs(Value) > FLT_MAX) return crOutOfRange;
        const float V = static_cast<float>(Value);
        std::memcpy(Target, &V, 4);
        Length = 4;
        return crOk;
    }
    case SQL_C_DOUBLE: {
        std::memcpy(Target, &Value, 8);
        Length = 8;
        return crOk;
    }
    case SQL_C_BINARY: return WriteBinary(&Value, 8, Target, BufferLength, Length);
    default: return crRestricted;
    }
}

// Turns a packed decimal into the C type. Integer targets and floating targets work from all
// stored digits, while the text, numeric and binary targets use the value rounded to 4 places.
TConvertResult BCDToC(const uint8_t* BCD, SQLSMALLINT CType, SQLSMALLINT Scale, SQLPOINTER Target,
                      SQLLEN BufferLength, SQLLEN& Length) {
    TCRange Range{};
    if (IntegerCType(CType, Range)) {
        TBCDDigits Digits;
        ReadBCD(BCD, Digits);
        bool FractionCut = false;
        // The fraction is inspected digit by digit, so 7.00 converts to 7 with crOk and 7.01 to 7
        // with crFractionCut. The whole digits are taken unrounded, which truncates toward zero:
        // -7.9 gives -7.
        for (uint32_t I = Digits.IntegerCount; I < Digits.IntegerCount + Digits.Places; ++I)
            if (Digits.Digits[I] != '0') FractionCut = true;
        UInt128 Magnitude = 0;
        if (!DigitsToUInt128(Digits.Digits, Digits.IntegerCount, Magnitude)) return crOutOfRange;
        // A negative value may be one larger in magnitude than a positive one, so that
        // -9223372036854775808 is accepted. The negation that follows runs on the unsigned value
        // for the same reason.
        if (Magnitude > static_cast<UInt128>(INT64_MAX) + (Digits.Negative ? 1 : 0)) return crOutOfRange;
        const int64_t V = Digits.Negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(Magnitude))
                                          : static_cast<int64_t>(Magnitude);
        if (V < Range.Min || V > Range.Max) return crOutOfRange;
        StoreCInteger(CType, V, Target);
        Length = CTypeSize(CType);
        return FractionCut ? crFractionCut : crOk;
    }
    switch (CType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        // Besides the digits the buffer must hold a sign, the point and the carry digit added by
        // rounding.
        char Text[OMBRIX_BCD_MAX_DIGITS + 4];
        const size_t Count = FormatBCDText(BCD, Text);
        return WriteNumericText(CType, Text, Count, Target, BufferLength, Length);
    }
    case SQL_C_NUMERIC:
    case SQL_C_BINARY: {
        // A binary target takes the value's own places (at most 4) as its scale.
        TBCDDigits Raw;
        ReadBCD(BCD, Raw);
        if (CType == SQL_C_BINARY) Scale = static_cast<SQLSMALLINT>(std::min<uint32_t>(Raw.Places, 4));
        Scale = ClampScale(Scale);
        TBCDDigits Rounded;
        RoundBCD(Raw, 4, Rounded);
        UInt128 Magnitude = 0;
        // Integer and decimal digits are read as one number, so 12.3456 becomes 123456 with
        // Rounded.Places as its scale, ready for Rescale.
        if (!DigitsToUInt128(Rounded.Digits, Rounded.IntegerCount + Rounded.Places, Magnitude)) return crOutOfRange;
        if (!Rescale(Magnitude, Rounded.Places, static_cast<uint32_t>(Scale))) return crOutOfRange;
        if (CType == SQL_C_NUMERIC) {
            StoreNumericStruct(Raw.Negative, Magnitude, Scale, Target);
            Length = sizeof(SQL_NUMERIC_STRUCT);
            return crOk;
        }
        // The structure is built in a local buffer and then copied by the binary rule, because the
        // application's buffer may be smaller than the structure.
        uint8_t Struct[sizeof(SQL_NUMERIC_STRUCT)];
        StoreNumericStruct(Raw.Negative, Magnitude, Scale, Struct);
        return WriteBinary(Struct, sizeof(Struct), Target, BufferLength, Length);
    }
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
        // A correctly rounded double needs the exact decimal digits.
        TBCDDigits Raw;
        ReadBCD(BCD, Raw);
        char Text[OMBRIX_BCD_MAX_DIGITS + 4];
        size_t Pos = 0;
        if (Raw.Negative) Text[Pos++] = '-';
        std::memcpy(Text + Pos, Raw.Digits, Raw.IntegerCount);
        Pos += Raw.IntegerCount;
        if (Raw.Places > 0) {
            Text[Pos++] = '.';
            std::memcpy(Text + Pos, Raw.Digits + Raw.IntegerCount, Raw.Places);
            Pos += Raw.Places;
        }
        // from_chars works on exactly the range given, needs no terminator and ignores the locale.
        // It also takes text with no digit before the point, as arises when IntegerCount is 0.
        double Value = 0;
        std::from_chars(Text, Text + Pos, Value);
        // Passing on to DoubleToC applies the same float range check to decimals as to stored
        // doubles.
        return DoubleToC(Value, CType, Scale, Target, BufferLength, Length);
    }
    default: return crRestricted;
    }
}

// ---------------------------------------------------------------------------------------
// Dates and times

void FillDate(int32_t DayNumber, DATE_STRUCT& Date) {
    // The casts to the 16-bit year would wrap for distant years, so DateTimeToC calls YearFits
    // first. The structure is a local one, later copied with memcpy, so the application's pointer
    // needs no alignment.
    int32_t Year = 0;
    uint32_t Month = 0;
    uint32_t Day = 0;
    DecodeDayNumber(DayNumber, Year, Month, Day);
    Date.year = static_cast<SQLSMALLINT>(Year);
    Date.month = static_cast<SQLUSMALLINT>(Month);
    Date.day = static_cast<SQLUSMALLINT>(Day);
}

// MSec is returned apart because TIME_STRUCT has no field for it; just the timestamp form makes
// use of it.
void FillTime(int32_t TimeMs, TIME_STRUCT& Time, uint32_t& MSec) {
    uint32_t Hour = 0;
    uint32_t Minute = 0;
    uint32_t Second = 0;
    DecodeTimeMs(TimeMs, Hour, Minute, Second, MSec);
    Time.hour = static_cast<SQLUSMALLINT>(Hour);
    Time.minute = static_cast<SQLUSMALLINT>(Minute);
    Time.second = static_cast<SQLUSMALLINT>(Second);
}

// The year field of the ODBC date structures is a signed 16-bit number, so -32768 to 32767 is the
// range that can be handed out.
bool YearFits(int32_t DayNumber) {
    int32_t Year = 0;
    uint32_t Month = 0;
    uint32_t Day = 0;
    DecodeDayNumber(DayNumber, Year, Month, Day);
    return Year >= INT16_MIN && Year <= INT16_MAX;
}

// A date, time or timestamp value (HasDate/HasTime say which parts it has) into the C type.
TConvertResult DateTimeToC(bool HasDate, bool HasTime, int32_t DayNumber, int32_t TimeMs, SQLSMALLINT CType,
                           SQLPOINTER Target, SQLLEN BufferLength, SQLLEN& Length) {
    // The year is checked ahead of the choice of C type, so text targets refuse a distant year as
    // well and the branches below can fill structures without another check.
    if (HasDate && !YearFits(DayNumber)) return crOutOfRange;
    switch (CType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        char Text[40];
        size_t Count = 0;
        if (HasDate) Count = FormatDateText(DayNumber, Text);
        if (HasDate && HasTime) Text[Count++] = ' ';
        if (HasTime) Count += FormatTimeText(TimeMs, Text + Count);
        return WriteText(CType, Text, Count, Target, BufferLength, Length);
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
        // A date cannot be made from a time, nor a time from a date, so both are refused as
        // restricted. Taking one part out of a timestamp is allowed.
        if (!HasDate) return crRestricted;
        DATE_STRUCT Date;
        FillDate(DayNumber, Date);
        std::memcpy(Target, &Date, sizeof(Date));
        Length = sizeof(Date);
        return crOk;
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
        if (!HasTime) return crRestricted;
        TIME_STRUCT Time;
        uint32_t MSec = 0;
        FillTime(TimeMs, Time, MSec);
        std::memcpy(Target, &Time, sizeof(Time));
        Length = sizeof(Time);
        return crOk;
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
        TIMESTAMP_STRUCT Stamp;
        std::memset(&Stamp, 0, sizeof(Stamp));
        // A time alone is dated 1899-12-30; a date alone is at midnight.
        DATE_STRUCT Date;
        FillDate(HasDate ? DayNumber : OMBRIX_DATETIME_DELTA, Date);
        TIME_STRUCT Time{0, 0, 0};
        uint32_t MSec = 0;
        if (HasTime) FillTime(TimeMs, Time, MSec);
        Stamp.year = Date.year;
        Stamp.month = Date.month;
        Stamp.day = Date.day;
        Stamp.hour = Time.hour;
        Stamp.minute = Time.minute;
        Stamp.second = Time.second;
        // The fraction field counts billionths of a second, so 7 ms becomes 7000000. The largest
        // value, 999000000, fits the 32-bit field.
        Stamp.fraction = MSec * 1000000u;
        std::memcpy(Target, &Stamp, sizeof(Stamp));
        Length = sizeof(Stamp);
        return crOk;
    }
    case SQL_C_BINARY: {
        if (HasDate && HasTime) {
            TIMESTAMP_STRUCT Stamp;
            SQLLEN Ignored = 0;
            // The recursion reuses the timestamp branch to fill a full local structure. It cannot
            // fail, because both parts are present and the year has passed the check, so its
            // result is not looked at. The binary rule then cuts the structure to the buffer if
            // needed.
            DateTimeToC(true, true, DayNumber, TimeMs, SQL_C_TYPE_TIMESTAMP, &Stamp, 0, Ignored);
            return WriteBinary(&Stamp, sizeof(Stamp), Target, BufferLength, Length);
        }
        if (HasDate) {
            DATE_STRUCT Date;
            FillDate(DayNumber, Date);
            return WriteBinary(&Date, sizeof(Date), Target, BufferLength, Length);
        }
        TIME_STRUCT Time;
        uint32_t MSec = 0;
        FillTime(TimeMs, Time, MSec);
        return WriteBinary(&Time, sizeof(Time), Target, BufferLength, Length);
    }
    default: return crRestricted;
    }
}

// A time text, which may end in "AM" or "PM" (12-hour form: 12 AM is midnight).
bool ParseTimeText(std::string_view Text, int32_t& TimeMs) {
    while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.remove_suffix(1);
    // -1 means no suffix, 0 AM and 1 PM. Without a suffix the text is taken as a 24-hour time and
    // the hour is not adjusted.
    int HalfDay = -1;
    if (Text.size() >= 2) {
        // Setting bit 0x20 maps upper-case letters to lower case, so "PM", "pm" and "Pm" are all
        // recognised.
        const char A = static_cast<char>(Text[Text.size() - 2] | 0x20);
        const char M = static_cast<char>(Text[Text.size() - 1] | 0x20);
        if ((A == 'a' || A == 'p') && M == 'm') {
            HalfDay = A == 'p' ? 1 : 0;
            Text.remove_suffix(2);
        }
    }
    int32_t Ms = 0;
    if (!ParseTimeLiteral(Text, Ms)) return false;
    if (HalfDay >= 0) {
        const int32_t Hour = Ms / 3600000;
        // With a suffix the hour must be one of the 12-hour clock: "0:30 AM" and "13:00 PM" are
        // refused.
        if (Hour < 1 || Hour > 12) return false;
        // Hour % 12 turns 12 into 0 before the half day is added. 12:30 AM becomes 0:30, 12:30 PM
        // stays 12:30, and 1:15 PM becomes 13:15. Just the hours are shifted, so minutes and
        // smaller parts are kept.
        const int32_t NewHour = (Hour % 12) + (HalfDay == 1 ? 12 : 0);
        Ms += (NewHour - Hour) * 3600000;
    }
    TimeMs = Ms;
    return true;
}

// A decimal number text ([blanks][sign]digits[.digits][e[sign]digits][blanks]) as a
// magnitude at Scale places, rounded half away from zero.
bool ParseDecimalText(std::string_view Text, uint32_t Scale, bool& Negative, UInt128& Magnitude) {
    // ParseFloatLiteral serves as the syntax check and its value is dropped: a double holds too
    // few digits for a numeric structure, so the digits are gathered again below as exact
    // decimals.
    double Check = 0;
    if (!ParseFloatLiteral(Text, Check)) return false;
    size_t Pos = 0;
    while (Pos < Text.size() && static_cast<unsigned char>(Text[Pos]) <= ' ') ++Pos;
    Negative = false;
    if (Pos < Text.size() && (Text[Pos] == '+' || Text[Pos] == '-')) Negative = Text[Pos++] == '-';
    char Digits[80];
    uint32_t Count = 0;
    int32_t PointShift = 0;  // digits after the point
    bool Point = false;
    bool Overflow = false;
    for (; Pos < Text.size(); ++Pos) {
        const char C = Text[Pos];
        if (C >= '0' && C <= '9') {
            // Leading zeros before the point carry no value and would use up the buffer. Zeros
            // after the point are kept, since they shift the digits that follow.
            if (Count == 0 && C == '0' && !Point) continue;
            // When the buffer is full, further decimals are ignored and not counted in PointShift,
            // as they lie far below any wanted place. Further whole digits would change the size
            // of the number, so they set Overflow.
            if (Count < sizeof(Digits)) {
                Digits[Count++] = C;
                if (Point) ++PointShift;
            } else if (!Point) {
                Overflow = true;
            }
        } else if (C == '.') {
            Point = true;
        } else {
            break;
        }
    }
    int32_t Exponent = 0;
    if (Pos < Text.size() && (Text[Pos] == 'e' || Text[Pos] == 'E')) {
        ++Pos;
        bool ExpNegative = false;
        if (Pos < Text.size() && (Text[Pos] == '+' || Text[Pos] == '-')) ExpNegative = Text[Pos++] == '-';
        int32_t Value = 0;
        for (; Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9'; ++Pos)
            if (Value < 100000) Value = Value * 10 + (Text[Pos] - '0');
        Exponent = ExpNegative ? -Value : Value;
    }
    if (Overflow) return false;
    // Value = Digits * 10^(Exponent - PointShift); wanted: Value * 10^Scale.
    const int32_t Shift = Exponent - PointShift + static_cast<int32_t>(Scale);
    if (Shift >= 0) {
        if (!DigitsToUInt128(Digits, Count, Magnitude)) return false;
        if (!Rescale(Magnitude, 0, static_cast<uint32_t>(Shift))) return false;
    } else {
        const uint32_t Drop = static_cast<uint32_t>(-Shift);
        // If more digits are to be dropped than exist, the value is below a tenth of the last
        // place and becomes 0. When Drop equals Count, the first digit still decides the rounding,
        // so that case goes on below.
        if (Drop > Count) {
            Magnitude = 0;
            return true;
        }
        if (!DigitsToUInt128(Digits, Count - Drop, Magnitude)) return false;
        // The first dropped digit rounds the result. "0.05" at scale 1 has the digits 05 and Drop
        // 1: the kept part is 0, the dropped digit is 5, and the result is 1, meaning 0.1.
        if (Digits[Count - Drop] >= '5') ++Magnitude;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Sources by engine type

TConvertResult BytesToC(const TODBCValue& Value, SQLSMALLINT CType, SQLPOINTER Target, SQLLEN BufferLength,
                        SQLLEN& Length) {
    if (CType == SQL_C_CHAR || CType == SQL_C_WCHAR)
        return WriteBytesAsChars(CType, Value.Data, Value.Size, Target, BufferLength, Length);
    if (CType == SQL_C_BINARY) return WriteBinary(Value.Data, Value.Size, Target, BufferLength, Length);
    // A width of 0 marks a type without a fixed size; the character and binary types have been
    // dealt with above, so what remains at 0 is not supported.
    const SQLLEN Width = CTypeSize(CType);
    if (Width == 0) return crRestricted;
    // A fixed-size target takes the first bytes of its width, the rest zero.
    std::memset(Target, 0, static_cast<size_t>(Width));
    // The width of the type replaces BufferLength, which is not consulted for fixed-size targets.
    // Length reports the size of the stored bytes, and a value longer than the width gives
    // crTruncated with its first bytes stored.
    return WriteBinary(Value.Data, Value.Size, Target, Width, Length);
}

// Character data goes out unchanged to text and binary targets; for the others it is parsed first.
// The parsed value is then passed to the same routines that serve stored values, so range checks
// and structure layouts are the same for both.
TConvertResult StringToC(const TODBCValue& Value, SQLSMALLINT CType, SQLSMALLINT Scale, SQLPOINTER Target,
                         SQLLEN BufferLength, SQLLEN& Length) {
    const auto* Chars = reinterpret_cast<const char*>(Value.Data);
    const std::string_view Text(Chars, Value.Size);
    TCRange Range{};
    if (IntegerCType(CType, Range)) {
        int64_t V = 0;
        // The range of the C type goes to the parser, so the value that comes back can be stored
        // without another comparison.
        if (!ParseIntegerLiteral(Text, Range.Min, Range.Max, V)) return crOutOfRange;
        StoreCInteger(CType, V, Target);
        Length = CTypeSize(CType);
        return crOk;
    }
    switch (CType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: return WriteText(CType, Chars, Value.Size, Target, BufferLength, Length);
    case SQL_C_BINARY: return WriteBinary(Chars, Value.Size, Target, BufferLength, Length);
    case SQL_C_NUMERIC: {
        Scale = ClampScale(Scale);
        bool Negative = false;
        UInt128 Magnitude = 0;
        if (!ParseDecimalText(Text, static_cast<uint32_t>(Scale), Negative, Magnitude)) return crInvalidText;
        StoreNumericStruct(Negative, Magnitude, Scale, Target);
        Length = sizeof(SQL_NUMERIC_STRUCT);
        return crOk;
    }
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
        double V = 0;
        if (!ParseFloatLiteral(Text, V)) return crInvalidText;
        return DoubleToC(V, CType, Scale, Target, BufferLength, Length);
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
        int32_t Day = 0;
        if (!ParseDateLiteral(Text, Day)) return crInvalidText;
        return DateTimeToC(true, false, Day, 0, CType, Target, BufferLength, Length);
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
        int32_t Ms = 0;
        if (!ParseTimeText(Text, Ms)) return crInvalidText;
        return DateTimeToC(false, true, 0, Ms, CType, Target, BufferLength, Length);
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
        double Stamp = 0;
        if (!ParseTimestampLiteral(Text, Stamp)) return crInvalidText;
        int32_t Day = 0;
        int32_t Ms = 0;
        DecodeTimestamp(Stamp, Day, Ms);
        return DateTimeToC(true, true, Day, Ms, CType, Target, BufferLength, Length);
    }
    default: return crRestricted;
    }
}

// Handles strings of the GUID subtype, which StringToC does not see. Text targets get the stored
// text, whereas GUID and binary targets get the 16 bytes parsed from it.
TConvertResult GuidStringToC(const TODBCValue& Value, SQLSMALLINT CType, SQLPOINTER Target, SQLLEN BufferLength,
                             SQLLEN& Length) {
    const auto* Chars = reinterpret_cast<const char*>(Value.Data);
    TCRange Range{};
    if (IntegerCType(CType, Range)) return crOutOfRange;
    switch (CType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        // Without the braces.
        std::string_view Text(Chars, Value.Size);
        // The braces are removed only as a pair; text with just one of them is returned as stored.
        if (Text.size() >= 2 && Text.front() == '{' && Text.back() == '}') Text = Text.substr(1, Text.size() - 2);
        return WriteText(CType, Text.data(), Text.size(), Target, BufferLength, Length);
    }
    case SQL_C_GUID:
    case SQL_C_BINARY: {
        uint8_t Guid[16];
        if (!TextToGUID(std::string_view(Chars, Value.Size), Guid)) return crInvalidText;
        if (CType == SQL_C_BINARY) return WriteBinary(Guid, 16, Target, BufferLength, Length);
        std::memcpy(Target, Guid, 16);
        Length = 16;
        return crOk;
    }
    case SQL_C_NUMERIC:
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: return crInvalidText;
    default: return crRestricted;
    }
}

// ---------------------------------------------------------------------------------------
// C sources

// An application value read into one of a few forms.
enum TSourceKind : uint8_t { skText, skInteger, skDouble, skNumeric, skDate, skTime, skTimestamp, skGuid, skBinary };

// Kind says which of the fields are meaningful; the others keep their defaults. Raw points into
// the application's buffer and is not a copy, so a TSource must not outlive the call that reads
// it.
struct TSource {
    TSourceKind Kind = skBinary;
    const char* Text = nullptr;  // skText, skBinary (bytes)
    size_t Size = 0;
    int64_t Integer = 0;
    double Double = 0;
    bool Negative = false;  // skNumeric
    UInt128 Magnitude = 0;
    uint32_t Scale = 0;
    int32_t DayNumber = 0;  // skDate, skTimestamp
    int32_t TimeMs = 0;     // skTime, skTimestamp
    uint8_t Guid[16] = {};
    const void* Raw = nullptr;  // the C value's own bytes
    size_t RawSize = 0;
};

// SQL_NTS asks for a scan to the zero byte. Other negative lengths count as empty text, so they
// cannot turn into a huge size_t.
size_t MeasureChars(const void* Source, SQLLEN SourceLength) {
    if (SourceLength == SQL_NTS) return std::strlen(static_cast<const char*>(Source));
    return SourceLength > 0 ? static_cast<size_t>(SourceLength) : 0;
}

// The length given is in bytes while the result is in UTF-16 units, so an odd last byte is
// dropped. With SQL_NTS the scan compares two bytes at a time, because a single zero byte is an
// ordinary half of a character such as "A".
size_t MeasureWide(const void* Source, SQLLEN SourceLength) {
    if (SourceLength != SQL_NTS) return SourceLength > 0 ? static_cast<size_t>(SourceLength) / 2 : 0;
    const auto* Bytes = static_cast<const uint8_t*>(Source);
    size_t Units = 0;
    while (Bytes[Units * 2] != 0 || Bytes[Units * 2 + 1] != 0) ++Units;
    return Units;
}

// The structure is copied out first because the application's pointer need not be aligned. The
// fields are validated before they are encoded, so DayNumber is changed only for a real date.
TConvertResult ReadDateStruct(const void* Source, int32_t& DayNumber) {
    DATE_STRUCT Date;
    std::memcpy(&Date, Source, sizeof(Date));
    if (!IsValidDate(Date.year, Date.month, Date.day)) return crInvalidDateTime;
    DayNumber = EncodeDayNumber(Date.year, Date.month, Date.day);
    return crOk;
}

// Shared by the time and timestamp structures. Seconds stop at 59, so a leap second of 60 is
// refused, and TimeMs is left alone on failure.
TConvertResult ReadTimeParts(uint32_t Hour, uint32_t Minute, uint32_t Second, uint32_t MSec, int32_t& TimeMs) {
    if (Hour > 23 || Minute > 59 || Second > 59 || MSec > 999) return crInvalidDateTime;
    TimeMs = EncodeTimeMs(Hour, Minute, Second, MSec);
    return crOk;
}

// An integer C value of type T.
template <typename T>
TConvertResult ReadInteger(const void* Source, TSource& Out) {
    // The type T decides how the bits are widened to 64: the byte FF is -1 as int8_t and 255 as
    // uint8_t. That is why signed and unsigned C types of one width have separate labels in
    // ReadSource.
    T V;
    std::memcpy(&V, Source, sizeof(V));
    Out.Kind = skInteger;
    Out.Integer = V;
    return crOk;
}

// Reads a fixed-size, date/time, GUID or numeric C value.
TConvertResult ReadSource(SQLSMALLINT CType, const void* Source, SQLSMALLINT SourceScale, TSource& Out) {
    Out.Raw = Source;
    // The raw bytes and their size are recorded for every type before the switch, because
    // ConvertFromC stores them as they are into byte columns whatever the Kind.
    Out.RawSize = static_cast<size_t>(CTypeSize(CType));
    switch (CType) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
        return ReadInteger<int32_t>(Source, Out);
    case SQL_C_ULONG:
        return ReadInteger<uint32_t>(Source, Out);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
        return ReadInteger<int16_t>(Source, Out);
    case SQL_C_USHORT:
        return ReadInteger<uint16_t>(Source, Out);
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
        return ReadInteger<int8_t>(Source, Out);
    case SQL_C_UTINYINT:
    case SQL_C_BIT:
        return ReadInteger<uint8_t>(Source, Out);
    case SQL_C_SBIGINT:
    case CTypeBigIntPlain:
        return ReadInteger<int64_t>(Source, Out);
    case SQL_C_UBIGINT: {
        uint64_t V;
        std::memcpy(&V, Source, 8);
        // Values above INT64_MAX do not fit the Integer field. They travel as a numeric magnitude
        // at scale 0, which wide enough targets such as a float or a string can still take.
        if (V > static_cast<uint64_t>(INT64_MAX)) {
            Out.Kind = skNumeric;
            Out.Negative = false;
            Out.Magnitude = V;
            Out.Scale = 0;
            return crOk;
        }
        Out.Kind = skInteger;
        Out.Integer = static_cast<int64_t>(V);
        return crOk;
    }
    case SQL_C_FLOAT: {
        float V;
        std::memcpy(&V, Source, 4);
        Out.Kind = skDouble;
        // The float is widened as it is, so 0.1f stored in a string column reads 0.100000001490116
        // and not 0.1.
        Out.Double = V;
        return crOk;
    }
    case SQL_C_DOUBLE: {
        std::memcpy(&Out.Double, Source, 8);
        Out.Kind = skDouble;
        return crOk;
    }
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT N;
        std::memcpy(&N, Source, sizeof(N));
        Out.Kind = skNumeric;
        Out.Negative = N.sign == 0;
        Out.Magnitude = 0;
        // The magnitude is stored lowest byte first, so it is gathered from the highest index
        // down. val starting 39 30 gives 0x3039, which is 12345, and with scale 2 that means
        // 123.45.
        for (int I = SQL_MAX_NUMERIC_LEN - 1; I >= 0; --I) Out.Magnitude = (Out.Magnitude << 8) | N.val[I];
        // A negative scale multiplies the value.
        if (N.scale < 0) {
            // A scale of -2 multiplies the magnitude by 100 at once, so that the code after this
            // can treat the scale as unsigned.
            if (!Rescale(Out.Magnitude, 0, static_cast<uint32_t>(-N.scale))) return crOutOfRange;
            Out.Scale = 0;
        } else {
            Out.Scale = static_cast<uint32_t>(N.scale);
        }
        static_cast<void>(SourceScale);
        return crOk;
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
        Out.Kind = skDate;
        return ReadDateStruct(Source, Out.DayNumber);
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
        TIME_STRUCT T;
        std::memcpy(&T, Source, sizeof(T));
        Out.Kind = skTime;
        return ReadTimeParts(T.hour, T.minute, T.second, 0, Out.TimeMs);
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
        TIMESTAMP_STRUCT T;
        std::memcpy(&T, Source, sizeof(T));
        Out.Kind = skTimestamp;
        // The date and the fraction are tested here, and the hours, minutes and seconds by
        // ReadTimeParts. A fraction of 123456789 becomes 123 ms.
        if (!IsValidDate(T.year, T.month, T.day) || T.fraction > 999999999u) return crInvalidDateTime;
        Out.DayNumber = EncodeDayNumber(T.year, T.month, T.day);
        // Fractions below a millisecond are beyond the engine's precision and dropped.
        return ReadTimeParts(T.hour, T.minute, T.second, T.fraction / 1000000u, Out.TimeMs);
    }
    case SQL_C_GUID: {
        Out.Kind = skGuid;
        std::memcpy(Out.Guid, Source, 16);
        return crOk;
    }
    default: return crRestricted;
    }
}

// The canonical GUID text (braces, upper-case digits) of 16 GUID bytes; 38 characters.
void FormatGuid(const uint8_t* Guid, char* Out) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    // The first three groups are stored as little-endian integers and the last eight bytes in
    // plain order. The bytes 33 22 11 00 therefore print as 00112233, while the tail prints as it
    // lies. No terminating zero is written, so callers pass the length along.
    const uint32_t D1 = LoadLE32(Guid);
    const uint16_t D2 = LoadLE16(Guid + 4);
    const uint16_t D3 = LoadLE16(Guid + 6);
    size_t Pos = 0;
    Out[Pos++] = '{';
    for (int Shift = 28; Shift >= 0; Shift -= 4) Out[Pos++] = Hex[(D1 >> Shift) & 0xF];
    Out[Pos++] = '-';
    for (int Shift = 12; Shift >= 0; Shift -= 4) Out[Pos++] = Hex[(D2 >> Shift) & 0xF];
    Out[Pos++] = '-';
    for (int Shift = 12; Shift >= 0; Shift -= 4) Out[Pos++] = Hex[(D3 >> Shift) & 0xF];
    Out[Pos++] = '-';
    for (int I = 8; I < 16; ++I) {
        if (I == 10) Out[Pos++] = '-';
        Out[Pos++] = Hex[Guid[I] >> 4];
        Out[Pos++] = Hex[Guid[I] & 0xF];
    }
    Out[Pos++] = '}';
}

// Characters into a String target: cut to the column size with "01004", zero-filled.
TConvertResult PutChars(const TODBCEngineTarget& Target, const char* Text, size_t Count, bool Utf8, bool& Blank) {
    // One byte of the column is reserved for the terminating zero, which the memset below
    // supplies. A column of size 0 has no room at all.
    const size_t Room = Target.DataSize > 0 ? Target.DataSize - 1u : 0;
    size_t Kept = std::min(Count, Room);
    // Text known to be UTF-8 is never cut inside a character.
    if (Utf8 && Kept < Count)
        while (Kept > 0 && (static_cast<uint8_t>(Text[Kept]) & 0xC0) == 0x80) --Kept;
    // The whole field is cleared and not just ended, so no remains of an earlier, longer value
    // stay behind the text.
    std::memset(Target.Value, 0, Target.DataSize);
    std::memcpy(Target.Value, Text, Kept);
    // Trailing spaces are ignored for the Blank verdict alone; the stored text keeps them. For
    // stFixedChar spaces count as content, so there Blank means that no character was stored.
    size_t Visible = Kept;
    if (Target.SubType != stFixedChar)
        while (Visible > 0 && Text[Visible - 1] == ' ') --Visible;
    Blank = Visible == 0;
    return Kept < Count ? crTruncated : crOk;
}

// Cuts the bytes to the column size and fills the rest with zeros. No byte is kept back for a
// terminator, unlike in PutChars.
TConvertResult PutBytes(const TODBCEngineTarget& Target, const void* Data, size_t Count) {
    const size_t Kept = std::min<size_t>(Count, Target.DataSize);
    std::memset(Target.Value, 0, Target.DataSize);
    if (Kept > 0) std::memcpy(Target.Value, Data, Kept);
    return Kept < Count ? crTruncated : crOk;
}

// Stores an integer in the column's own little-endian form after checking its range; a value that
// does not fit leaves the column untouched. A boolean column takes any nonzero value as 1, so it
// has no range to exceed.
TConvertResult PutInteger(const TODBCEngineTarget& Target, int64_t Value) {
    switch (Target.DataType) {
    case dtBoolean: StoreLE16(Target.Value, Value != 0 ? 1 : 0); return crOk;
    case dtSmallInt:
        if (Value < INT16_MIN || Value > INT16_MAX) return crOutOfRange;
        StoreLEInt16(Target.Value, static_cast<int16_t>(Value));
        return crOk;
    case dtWord:
        if (Value < 0 || Value > UINT16_MAX) return crOutOfRange;
        StoreLE16(Target.Value, static_cast<uint16_t>(Value));
        return crOk;
    case dtInteger:
        if (Value < INT32_MIN || Value > INT32_MAX) return crOutOfRange;
        StoreLEInt32(Target.Value, static_cast<int32_t>(Value));
        return crOk;
    case dtLargeInt: StoreLEInt64(Target.Value, Value); return crOk;
    case dtFloat: StoreLEDouble(Target.Value, static_cast<double>(Value)); return crOk;
    case dtBCD: {
        // ScaledIntegerToBCD takes the value times 10000, which would overflow int64_t beyond
        // 922337203685477. Larger values go through their decimal text instead.
        if (Value > INT64_MAX / 10000 || Value < INT64_MIN / 10000) {
            char Text[24];
            const size_t Count = FormatIntegerText(Value, Text, sizeof(Text));
            return TextToBCD(std::string_view(Text, Count), Target.Decimals, Target.Value) ? crOk : crOutOfRange;
        }
        return ScaledIntegerToBCD(Value * 10000, Target.Decimals, Target.Value) ? crOk : crOutOfRange;
    }
    default: return crRestricted;
    }
}

// A numeric value (magnitude at Scale places) into a numeric engine target.
TConvertResult PutScaled(const TODBCEngineTarget& Target, bool Negative, UInt128 Magnitude, uint32_t Scale) {
    if (Target.DataType == dtFloat) {
        double V = static_cast<double>(Magnitude);
        for (uint32_t I = 0; I < Scale; ++I) V /= 10;
        StoreLEDouble(Target.Value, Negative ? -V : V);
        return crOk;
    }
    if (Target.DataType == dtBCD) {
        // Through the four-decimal fixed-point form.
        if (!Rescale(Magnitude, Scale, 4)) return crOutOfRange;
        // At four places the 64-bit limit allows up to 922337203685477.5807. The sign is applied
        // afterwards, so the same bound holds for negative values.
        if (Magnitude > static_cast<UInt128>(INT64_MAX)) return crOutOfRange;
        const int64_t Ten = static_cast<int64_t>(Magnitude);
        return ScaledIntegerToBCD(Negative ? -Ten : Ten, Target.Decimals, Target.Value) ? crOk : crOutOfRange;
    }
    const UInt128 Divisor = Pow10(std::min<uint32_t>(Scale, 38));
    const UInt128 Whole = Magnitude / Divisor;
    // PutInteger sees the whole part alone, so the loss of a fraction has to be remembered here.
    // -12.75 arrives as 1275 at scale 2: Whole is 12, the remainder is 75, and -12 is stored with
    // crFractionCut.
    const bool Cut = Magnitude % Divisor != 0;
    if (Whole > static_cast<UInt128>(INT64_MAX)) return crOutOfRange;
    const int64_t V = Negative ? -static_cast<int64_t>(Whole) : static_cast<int64_t>(Whole);
    const TConvertResult Result = PutInteger(Target, V);
    // A refusal by PutInteger outranks the warning about the fraction, so crFractionCut is
    // reported only when the value was in fact stored.
    return Result == crOk && Cut ? crFractionCut : Result;
}

TConvertResult PutDouble(const TODBCEngineTarget& Target, double Value) {
    // Infinities and NaN are refused for every column type, floating ones included, although those
    // could hold the bit pattern.
    if (!std::isfinite(Value)) return crOutOfRange;
    if (Target.DataType == dtFloat) {
        StoreLEDouble(Target.Value, Value);
        return crOk;
    }
    if (Target.DataType == dtBCD) {
        const double Scaled = std::round(Value * 10000.0);
        // The bound is a little inside the int64_t range, which ends near 9.223e18, so the cast
        // below is defined for whatever passes.
        if (Scaled < -9.2e18 || Scaled > 9.2e18) return crOutOfRange;
        return ScaledIntegerToBCD(static_cast<int64_t>(Scaled), Target.Decimals, Target.Value) ? crOk : crOutOfRange;
    }
    const double Whole = std::trunc(Value);
    if (Whole < -9223372036854775808.0 || Whole >= 9223372036854775808.0) return crOutOfRange;
    const TConvertResult Result = PutInteger(Target, static_cast<int64_t>(Whole));
    return Result == crOk && Whole != Value ? crFractionCut : Result;
}

// Decimal text of a numeric source (for String targets).
size_t NumericSourceText(const TSource& Source, char* Out, size_t Capacity) {
    // The numeric form collects digits lowest first and pads with zeros until at least one stands
    // before the point, then prints them backwards. Magnitude 5 at scale 2 collects 5, 0, 0 and
    // prints "0.05"; the point goes in when Scale digits are left. The do loop makes sure zero
    // yields a digit.
    if (Source.Kind == skInteger) return FormatIntegerText(Source.Integer, Out, Capacity);
    if (Source.Kind == skDouble) return FormatFloatText(Source.Double, Out, Capacity);
    // skNumeric: the digits with Scale places.
    char Digits[48];
    uint32_t Count = 0;
    UInt128 M = Source.Magnitude;
    do {
        Digits[Count++] = static_cast<char>('0' + static_cast<unsigned>(M % 10));
        M /= 10;
    } while (M != 0);
    while (Count <= Source.Scale) Digits[Count++] = '0';
    size_t Pos = 0;
    if (Source.Negative && Source.Magnitude != 0) Out[Pos++] = '-';
    for (uint32_t I = Count; I > 0; --I) {
        if (I == Source.Scale && Source.Scale > 0) Out[Pos++] = '.';
        Out[Pos++] = Digits[I - 1];
    }
    static_cast<void>(Capacity);
    return Pos;
}

// Parses text by the engine type of the column; character parameters and, after conversion to
// UTF-8, wide ones both end here. Utf8 and Blank matter to string columns alone, and Blank keeps
// the caller's value for the others.
TConvertResult TextIntoTarget(const TODBCEngineTarget& Target, const char* Text, size_t Count, bool Utf8,
                              bool& Blank) {
    const std::string_view View(Text, Count);
    switch (Target.DataType) {
    case dtString: {
        if (Target.SubType != stGUID) return PutChars(Target, Text, Count, Utf8, Blank);
        // Braces are added when missing; the text must be a GUID.
        char Braced[OMBRIX_GUID_LENGTH + 1];
        std::string_view Trimmed = View;
        while (!Trimmed.empty() && static_cast<unsigned char>(Trimmed.front()) <= ' ') Trimmed.remove_prefix(1);
        while (!Trimmed.empty() && static_cast<unsigned char>(Trimmed.back()) <= ' ') Trimmed.remove_suffix(1);
        if (!Trimmed.empty() && Trimmed.front() != '{') {
            // The length is tested before the copy, since Braced has room for exactly the text
            // without braces plus the two added ones.
            if (Trimmed.size() != OMBRIX_GUID_LENGTH - 2) return crInvalidText;
            Braced[0] = '{';
            std::memcpy(Braced + 1, Trimmed.data(), Trimmed.size());
            Braced[OMBRIX_GUID_LENGTH - 1] = '}';
            Trimmed = std::string_view(Braced, OMBRIX_GUID_LENGTH);
        }
        uint8_t Guid[16];
        if (!TextToGUID(Trimmed, Guid)) return crInvalidText;
        char Canonical[OMBRIX_GUID_LENGTH];
        // The text is rebuilt from the parsed bytes, so GUIDs are stored in one spelling whatever
        // case or bracing the application used, and equal GUIDs compare equal as strings.
        FormatGuid(Guid, Canonical);
        return PutChars(Target, Canonical, OMBRIX_GUID_LENGTH, false, Blank);
    }
    case dtDate: {
        int32_t Day = 0;
        if (!ParseDateLiteral(View, Day)) return crInvalidText;
        StoreLEInt32(Target.Value, Day);
        return crOk;
    }
    case dtTime: {
        int32_t Ms = 0;
        if (!ParseTimeText(View, Ms)) return crInvalidText;
        StoreLEInt32(Target.Value, Ms);
        return crOk;
    }
    case dtTimestamp: {
        double Stamp = 0;
        if (!ParseTimestampLiteral(View, Stamp)) return crInvalidText;
        StoreLEDouble(Target.Value, Stamp);
        return crOk;
    }
    case dtBlob:
        // The text is appended, so long data can be supplied in several calls. When LongData is
        // null the value is ignored and the call still succeeds.
        if (Target.LongData != nullptr) Target.LongData->insert(Target.LongData->end(), Text, Text + Count);
        return crOk;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt: {
        int64_t Min = INT64_MIN;
        int64_t Max = INT64_MAX;
        switch (Target.DataType) {
        // A boolean column accepts the numbers 0 to 255, and PutInteger then stores each nonzero
        // one as 1.
        case dtBoolean: Min = 0; Max = 255; break;
        case dtSmallInt: Min = INT16_MIN; Max = INT16_MAX; break;
        case dtWord: Min = 0; Max = UINT16_MAX; break;
        case dtInteger: Min = INT32_MIN; Max = INT32_MAX; break;
        default: break;
        }
        int64_t V = 0;
        if (!ParseIntegerLiteral(View, Min, Max, V)) return crInvalidText;
        return PutInteger(Target, V);
    }
    case dtFloat: {
        double V = 0;
        if (!ParseFloatLiteral(View, V)) return crInvalidText;
        StoreLEDouble(Target.Value, V);
        return crOk;
    }
    case dtBCD: return TextToBCD(View, Target.Decimals, Target.Value) ? crOk : crInvalidText;
    case dtBytes:
    case dtVarBytes: return PutBytes(Target, Text, Count);
    default: return crRestricted;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------

const char* ConvertResultState(TConvertResult Result) {
    // These are the ODBC SQLSTATE codes. crOk falls to the default with "00000"; a result value
    // added to the enumeration needs an entry here and in ConvertResultText, or it would be
    // reported as success.
    switch (Result) {
    case crTruncated: return "01004";
    case crFractionCut: return "01S07";
    case crRestricted: return "07006";
    case crInvalidText: return "22018";
    case crOutOfRange: return "22003";
    case crInvalidDateTime: return "22007";
    default: return "00000";
    }
}

// Gives the message that belongs to the code from ConvertResultState. crOk has an empty text.
const char* ConvertResultText(TConvertResult Result) {
    switch (Result) {
    case crTruncated: return "String data, right truncated";
    case crFractionCut: return "Fractional truncation";
    case crRestricted: return "Restricted data type attribute violation";
    case crInvalidText: return "Invalid character value for cast";
    case crOutOfRange: return "Numeric value out of range";
    case crInvalidDateTime: return "Invalid datetime format";
    default: return "";
    }
}

// Describes one field of a record for ConvertToC. Data is the address given by FieldValuePtr and
// not a copy, so the result can be used only as long as that memory. Blob fields return early with
// type and subtype alone, and their bytes must be supplied by the caller.
TODBCValue FieldValue(const TOMBRIXFieldDefinition& Definition, const uint8_t* Record) {
    TODBCValue Value;
    Value.DataType = Definition.DataType();
    Value.SubType = Definition.SubType();
    if (Value.DataType == dtBlob) return Value;
    Value.Data = FieldValuePtr(Definition, Record);
    Value.Size = Definition.DataSize();
    if (Value.DataType == dtString && Value.SubType == stWideChar) {
        // Two bytes a character: the stored bytes without trailing zero pairs.
        uint32_t Size = Value.Size > 0 ? Value.Size - 1 : 0;
        Size &= ~1u;
        while (Size >= 2 && Value.Data[Size - 1] == 0 && Value.Data[Size - 2] == 0) Size -= 2;
        Value.Size = Size;
    } else if (Value.DataType == dtString) {
        const void* Zero = std::memchr(Value.Data, 0, Value.Size);
        // A string that fills its field has no zero byte and keeps the full size.
        if (Zero != nullptr) Value.Size = static_cast<uint32_t>(static_cast<const uint8_t*>(Zero) - Value.Data);
    }
    return Value;
}

// Tells whether a C type code is known at all, independent of any column. Acceptance does not
// promise that a given pairing works: ConvertToC and ConvertFromC may still answer crRestricted.
bool IsAcceptedCType(SQLSMALLINT CType) {
    switch (CType) {
    case SQL_C_CHAR:
    case SQL_C_NUMERIC:
    case SQL_C_LONG:
    case SQL_C_SHORT:
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_UTINYINT:
    case SQL_C_UBIGINT:
    case SQL_C_STINYINT:
    case SQL_C_SBIGINT:
    case SQL_C_ULONG:
    case SQL_C_USHORT:
    case SQL_C_SLONG:
    case SQL_C_SSHORT:
    case SQL_C_GUID:
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case CTypeBigIntPlain:
    case SQL_C_BINARY:
    case SQL_C_WCHAR:
    case SQL_C_DEFAULT: return true;
    default: return false;
    }
}

// SQL_C_GUID answers true here although CTypeSize gives it 16 bytes, so this test and CTypeSize
// cannot be derived from one another.
bool IsVariableCType(SQLSMALLINT CType) {
    return CType == SQL_C_CHAR || CType == SQL_C_WCHAR || CType == SQL_C_BINARY || CType == SQL_C_GUID;
}

// Used for SQL_C_DEFAULT in both directions, so the same column has the same default type when it
// is fetched and when it is set. It does not return SQL_C_DEFAULT itself, which means one
// resolution is enough.
SQLSMALLINT DefaultCType(uint8_t DataType, uint8_t SubType) {
    switch (DataType) {
    case dtString: return SubType == stGUID ? SQL_C_GUID : SQL_C_CHAR;
    case dtDate: return SQL_C_TYPE_DATE;
    case dtTime: return SQL_C_TYPE_TIME;
    case dtTimestamp: return SQL_C_TYPE_TIMESTAMP;
    case dtBlob: return SubType == stMemo ? SQL_C_CHAR : SQL_C_BINARY;
    case dtBoolean: return SQL_C_BIT;
    case dtSmallInt: return SQL_C_SSHORT;
    // Word is unsigned: its 16 bits read back whole only as an unsigned short.
    case dtWord: return SQL_C_USHORT;
    case dtInteger: return SQL_C_SLONG;
    case dtLargeInt: return SQL_C_SBIGINT;
    case dtFloat: return SQL_C_DOUBLE;
    case dtBCD: return SQL_C_NUMERIC;
    default: return SQL_C_BINARY;
    }
}

// The result 0 means that the type has no fixed width, either because a length governs it or
// because it is unknown. The value is used as the reported length after a store, as the number of
// raw bytes read from a parameter and as the width of byte targets, so it must match what
// StoreCInteger writes.
SQLLEN CTypeSize(SQLSMALLINT CType) {
    switch (CType) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT: return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: return 2;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_BIT: return 1;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case CTypeBigIntPlain:
    case SQL_C_DOUBLE: return 8;
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: return sizeof(DATE_STRUCT);
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: return sizeof(TIME_STRUCT);
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: return sizeof(TIMESTAMP_STRUCT);
    case SQL_C_GUID: return 16;
    default: return 0;
    }
}

// Entry point for fetching: loads the stored little-endian value by engine type and hands it to
// the routine for that type. The caller must deal with NULL beforehand, as Value.Data is read
// without a check. BufferLength matters only to targets of variable size.
TConvertResult ConvertToC(const TODBCValue& Value, SQLSMALLINT CType, SQLSMALLINT Scale, SQLPOINTER Target,
                          SQLLEN BufferLength, SQLLEN& Length) {
    // The default type is resolved before anything else, because the routines below do not know
    // SQL_C_DEFAULT and would refuse it.
    if (CType == SQL_C_DEFAULT) CType = DefaultCType(Value.DataType, Value.SubType);
    // Length starts at 0 so that it has a defined value on the paths that refuse the conversion
    // without setting it.
    Length = 0;
    switch (Value.DataType) {
    case dtBytes:
    case dtVarBytes: return BytesToC(Value, CType, Target, BufferLength, Length);
    case dtString:
        if (Value.SubType == stGUID) return GuidStringToC(Value, CType, Target, BufferLength, Length);
        if (CType == SQL_C_GUID) return crRestricted;
        return StringToC(Value, CType, Scale, Target, BufferLength, Length);
    case dtBlob: {
        const auto* Chars = reinterpret_cast<const char*>(Value.Data);
        if (Value.SubType == stMemo) {
            if (CType == SQL_C_CHAR || CType == SQL_C_WCHAR)
                return WriteText(CType, Chars, Value.Size, Target, BufferLength, Length);
            if (CType == SQL_C_BINARY) return WriteBinary(Chars, Value.Size, Target, BufferLength, Length);
            return crRestricted;
        }
        // Blobs other than memos go out as raw bytes, so the wide type is refused for them, while
        // a memo is decoded as text for it.
        if (CType == SQL_C_CHAR) return WriteBytesAsChars(CType, Chars, Value.Size, Target, BufferLength, Length);
        if (CType == SQL_C_BINARY) return WriteBinary(Chars, Value.Size, Target, BufferLength, Length);
        return crRestricted;
    }
    case dtDate:
        return DateTimeToC(true, false, LoadLEInt32(Value.Data), 0, CType, Target, BufferLength, Length);
    case dtTime:
        return DateTimeToC(false, true, 0, LoadLEInt32(Value.Data), CType, Target, BufferLength, Length);
    case dtTimestamp: {
        int32_t Day = 0;
        int32_t Ms = 0;
        DecodeTimestamp(LoadLEDouble(Value.Data), Day, Ms);
        return DateTimeToC(true, true, Day, Ms, CType, Target, BufferLength, Length);
    }
    case dtBoolean: {
        // The stored 16 bits are reduced to 0 or 1, so any nonzero pattern passes the range check
        // of SQL_C_BIT. Bit also serves as the bytes of the value, and a binary target therefore
        // gets one byte and not the two stored ones.
        const uint8_t Bit = LoadLE16(Value.Data) != 0 ? 1 : 0;
        return IntegerToC(Bit, &Bit, 1, CType, Scale, Target, BufferLength, Length);
    }
    case dtSmallInt: return IntegerToC(LoadLEInt16(Value.Data), Value.Data, 2, CType, Scale, Target, BufferLength, Length);
    // LoadLE16 is unsigned, so FF FF arrives as 65535, whereas the small integer above reads the
    // same bytes as -1.
    case dtWord: return IntegerToC(LoadLE16(Value.Data), Value.Data, 2, CType, Scale, Target, BufferLength, Length);
    case dtInteger: return IntegerToC(LoadLEInt32(Value.Data), Value.Data, 4, CType, Scale, Target, BufferLength, Length);
    case dtLargeInt: return IntegerToC(LoadLEInt64(Value.Data), Value.Data, 8, CType, Scale, Target, BufferLength, Length);
    case dtFloat: return DoubleToC(LoadLEDouble(Value.Data), CType, Scale, Target, BufferLength, Length);
    case dtBCD: return BCDToC(Value.Data, CType, Scale, Target, BufferLength, Length);
    default: return crRestricted;
    }
}

// Entry point for parameters. The types that carry a length, characters, wide characters and
// bytes, are handled first, because ReadSource knows just the fixed-size ones; SourceLength has no
// effect on the latter. NULL must be dealt with by the caller, as Source is read without a check.
TConvertResult ConvertFromC(SQLSMALLINT CType, const void* Source, SQLLEN SourceLength,
                            const TODBCEngineTarget& Target, bool& Blank) {
    // Blank is set by PutChars alone, so it is cleared here for the paths that do not get there.
    Blank = false;
    if (CType == SQL_C_DEFAULT) CType = DefaultCType(Target.DataType, Target.SubType);
    const bool BlobTarget = Target.DataType == dtBlob;

    if (CType == SQL_C_CHAR) {
        const size_t Count = MeasureChars(Source, SourceLength);
        // Plain character data is passed with Utf8 false, since its encoding is not known here,
        // and a cut may then fall on any byte.
        return TextIntoTarget(Target, static_cast<const char*>(Source), Count, false, Blank);
    }
    if (CType == SQL_C_WCHAR) {
        const size_t Units = MeasureWide(Source, SourceLength);
        const auto* Wide = static_cast<const SQLWCHAR*>(Source);
        if (BlobTarget) {
            if (Target.LongData == nullptr) return crOk;
            std::vector<uint8_t>& Long = *Target.LongData;
            const size_t Start = Long.size();
            // Space for the worst case is added first and the surplus removed afterwards. Three
            // bytes a unit are enough: a single unit takes at most 3, and a surrogate pair takes 4
            // for its two units. Data that was there before Start is kept.
            Long.resize(Start + Units * 3);
            const size_t Written =
                Utf16ToUtf8(Wide, Units, reinterpret_cast<char*>(Long.data() + Start), Units * 3);
            Long.resize(Start + Written);
            return crOk;
        }
        // No other target holds more than 512 bytes: a longer text is cut first (String
        // targets report the cut) or cannot parse.
        char Text[2048];
        // 2048 / 3 gives 682 units, which need at most 2046 bytes, so the conversion cannot
        // overrun Text and Count is at most its size.
        size_t Taken = std::min<size_t>(Units, sizeof(Text) / 3);
        // If the last unit taken is a high surrogate with more text behind it, it is given up, so
        // that the pair is not split and half of it turned into U+FFFD.
        if (Taken > 0 && Taken < Units && (Wide[Taken - 1] & 0xFC00) == 0xD800) --Taken;
        const size_t Count = Utf16ToUtf8(Wide, Taken, Text, sizeof(Text));
        TConvertResult Result = TextIntoTarget(Target, Text, Count, true, Blank);
        // When units were left out, plain strings report the loss as a truncation. For other
        // columns the parser saw just the front of the text, so an apparent success is turned into
        // crInvalidText.
        if (Result == crOk && Taken < Units && Target.DataType == dtString && Target.SubType != stGUID)
            Result = crTruncated;
        else if (Taken < Units && Result == crOk)
            Result = crInvalidText;
        return Result;
    }
    if (CType == SQL_C_BINARY) {
        // Bytes have no terminator to search for, so a negative length, SQL_NTS included, counts
        // as empty.
        const size_t Count = SourceLength > 0 ? static_cast<size_t>(SourceLength) : 0;
        const auto* Bytes = static_cast<const uint8_t*>(Source);
        switch (Target.DataType) {
        case dtString:
            if (Target.SubType == stGUID) {
                // Sixteen GUID bytes become the GUID's text.
                if (Count != 16) return crInvalidText;
                char Canonical[OMBRIX_GUID_LENGTH];
                FormatGuid(Bytes, Canonical);
                return PutChars(Target, Canonical, OMBRIX_GUID_LENGTH, false, Blank);
            }
            return PutChars(Target, reinterpret_cast<const char*>(Bytes), Count, false, Blank);
        case dtBlob:
            if (Target.LongData != nullptr) Target.LongData->insert(Target.LongData->end(), Bytes, Bytes + Count);
            return crOk;
        // The remaining column types take the bytes as their stored form, cut or zero-filled to
        // the field size, without any check of the value they represent.
        default: return PutBytes(Target, Bytes, Count);
        }
    }

    TSource Value;
    // The C value is read and validated before the target is looked at, so an impossible date is
    // refused even for a byte column that would take the raw structure.
    const TConvertResult Read = ReadSource(CType, Source, 0, Value);
    if (Read != crOk) return Read;

    // Every target of the byte types takes the C value's own bytes.
    if (Target.DataType == dtBytes || Target.DataType == dtVarBytes) return PutBytes(Target, Value.Raw, Value.RawSize);

    switch (Value.Kind) {
    case skInteger:
    case skDouble:
    case skNumeric: {
        switch (Target.DataType) {
        case dtString: {
            // A decimal text; GUID strings take no number.
            if (Target.SubType == stGUID) return crInvalidText;
            char Text[64];
            const size_t Count = NumericSourceText(Value, Text, sizeof(Text));
            // The text of a number must fit whole, because a cut could change its value; PutChars
            // would merely truncate it with a warning. A column of size 6 holds "12.75", while
            // size 5 is refused. The test for 0 keeps the subtraction from wrapping around.
            if (Target.DataSize == 0 || Count > Target.DataSize - 1u) return crOutOfRange;
            return PutChars(Target, Text, Count, false, Blank);
        }
        case dtBoolean:
        case dtSmallInt:
        case dtWord:
        case dtInteger:
        case dtLargeInt:
        case dtFloat:
        case dtBCD:
            if (Value.Kind == skInteger) return PutInteger(Target, Value.Integer);
            if (Value.Kind == skDouble) return PutDouble(Target, Value.Double);
            return PutScaled(Target, Value.Negative, Value.Magnitude, Value.Scale);
        default: return crRestricted;
        }
    }
    case skDate:
    case skTime:
    case skTimestamp: {
        // A timestamp has both parts, so each flag is stated as the absence of the other single
        // kind.
        const bool HasDate = Value.Kind != skTime;
        const bool HasTime = Value.Kind != skDate;
        switch (Target.DataType) {
        case dtString: {
            if (Target.SubType == stGUID) return crInvalidText;
            char Text[40];
            size_t Count = 0;
            if (HasDate) Count = FormatDateText(Value.DayNumber, Text);
            if (HasDate && HasTime) Text[Count++] = ' ';
            if (HasTime) Count += FormatTimeText(Value.TimeMs, Text + Count);
            return PutChars(Target, Text, Count, false, Blank);
        }
        case dtDate:
            if (!HasDate) return crRestricted;
            StoreLEInt32(Target.Value, Value.DayNumber);
            return crOk;
        case dtTime:
            if (!HasTime) return crRestricted;
            StoreLEInt32(Target.Value, Value.TimeMs);
            return crOk;
        case dtTimestamp: {
            // A time alone is dated 1899-12-30, as fetching a time into a timestamp dates it.
            const int32_t Day = HasDate ? Value.DayNumber : OMBRIX_DATETIME_DELTA;
            // A date without a time is stored at midnight.
            StoreLEDouble(Target.Value, EncodeTimestamp(Day, HasTime ? Value.TimeMs : 0));
            return crOk;
        }
        default: return crRestricted;
        }
    }
    case skGuid: {
        // The GUID structure fits GUID strings alone; for an ordinary string column the
        // application has to bind it as text.
        if (Target.DataType != dtString || Target.SubType != stGUID) return crRestricted;
        char Canonical[OMBRIX_GUID_LENGTH];
        FormatGuid(Value.Guid, Canonical);
        return PutChars(Target, Canonical, OMBRIX_GUID_LENGTH, false, Blank);
    }
    default: return crRestricted;
    }
}

// Returns the number of bytes the whole text needs, even when Target is too small, so a result
// above Capacity means the output was cut, possibly inside a character. No terminating zero is
// written. Unpaired surrogates become U+FFFD, which takes three bytes.
size_t Utf16ToUtf8(const SQLWCHAR* Source, size_t Count, char* Target, size_t Capacity) {
    size_t Pos = 0;
    auto Put = [&](uint8_t Byte) {
        if (Pos < Capacity) Target[Pos] = static_cast<char>(Byte);
        ++Pos;
    };
    for (size_t I = 0; I < Count; ++I) {
        SQLWCHAR Unit;
        // The unit is copied out instead of being read through the pointer, because an
        // application's buffer may lie at an odd address.
        std::memcpy(&Unit, Source + I, 2);
        uint32_t Code = Unit;
        if (Unit >= 0xD800 && Unit <= 0xDBFF && I + 1 < Count) {
            SQLWCHAR Next;
            std::memcpy(&Next, Source + I + 1, 2);
            if (Next >= 0xDC00 && Next <= 0xDFFF) {
                Code = 0x10000 + ((static_cast<uint32_t>(Unit) - 0xD800) << 10) + (Next - 0xDC00u);
                ++I;
            } else {
                Code = 0xFFFD;
            }
        } else if (Unit >= 0xD800 && Unit <= 0xDFFF) {
            Code = 0xFFFD;
        }
        if (Code < 0x80) {
            Put(static_cast<uint8_t>(Code));
        } else if (Code < 0x800) {
            Put(static_cast<uint8_t>(0xC0 | (Code >> 6)));
            Put(static_cast<uint8_t>(0x80 | (Code & 0x3F)));
        } else if (Code < 0x10000) {
            Put(static_cast<uint8_t>(0xE0 | (Code >> 12)));
            Put(static_cast<uint8_t>(0x80 | ((Code >> 6) & 0x3F)));
            Put(static_cast<uint8_t>(0x80 | (Code & 0x3F)));
        } else {
            Put(static_cast<uint8_t>(0xF0 | (Code >> 18)));
            Put(static_cast<uint8_t>(0x80 | ((Code >> 12) & 0x3F)));
            Put(static_cast<uint8_t>(0x80 | ((Code >> 6) & 0x3F)));
            Put(static_cast<uint8_t>(0x80 | (Code & 0x3F)));
        }
    }
    return Pos;
}

// Counts the UTF-16 units that the decoder yields, without a terminator. Code points from 0x10000
// take two, and each malformed byte counts as the one unit of its U+FFFD.
size_t Utf16Length(std::string_view Utf8) {
    const auto* Bytes = reinterpret_cast<const uint8_t*>(Utf8.data());
    size_t Units = 0;
    size_t Pos = 0;
    while (Pos < Utf8.size()) Units += NextCodePoint(Bytes, Utf8.size(), Pos) >= 0x10000 ? 2 : 1;
    return Units;
}

// Converts a stream of UTF-8 in pieces. It returns the bytes consumed and sets Produced to the
// units written; the caller passes the unconsumed bytes again at the front of the next piece and
// keeps PendingLow between calls, starting it at 0. Zero can mean "nothing pending" because low
// surrogates begin at 0xDC00.
size_t Utf8ToUtf16Piece(const uint8_t* Text, size_t Count, bool Complete, void* Out, size_t Room, size_t& Produced,
                        uint16_t& PendingLow) {
    auto* Target = static_cast<uint8_t*>(Out);
    Produced = 0;
    auto Put = [&](uint16_t Unit) {
        std::memcpy(Target + Produced * 2, &Unit, 2);
        ++Produced;
    };
    // A low surrogate left from the last call belongs before any new text. With Room 0 it stays
    // pending, and the loop below then consumes nothing.
    if (PendingLow != 0 && Room > 0) {
        Put(PendingLow);
        PendingLow = 0;
    }
    size_t Pos = 0;
    while (Pos < Count && Produced < Room && PendingLow == 0) {
        const uint8_t Lead = Text[Pos];
        // The length is judged from the lead byte alone, to find out whether the character can be
        // complete. A byte that cannot start a sequence counts as 1 and is turned into U+FFFD by
        // the decoder.
        const size_t Length = Lead < 0x80 ? 1 : (Lead & 0xE0) == 0xC0 ? 2 : (Lead & 0xF0) == 0xE0 ? 3 : (Lead & 0xF8) == 0xF0 ? 4 : 1;
        // An unfinished character at the end waits for the next piece, at most three bytes. E2 82
        // is left unconsumed here; with Complete set no more can follow, and the two bytes become
        // two U+FFFD.
        if (!Complete && Pos + Length > Count) break;
        size_t Next = Pos;
        const uint32_t Code = NextCodePoint(Text, Count, Next);
        if (Code >= 0x10000) {
            const uint32_t V = Code - 0x10000;
            Put(static_cast<uint16_t>(0xD800 + (V >> 10)));
            const auto Low = static_cast<uint16_t>(0xDC00 + (V & 0x3FF));
            // When just one unit of room is left, the pair is divided between two calls. F0 9F 98
            // 80 with Room 1 writes D83D, holds DE00 in PendingLow and counts all four bytes as
            // consumed; the next call begins with DE00.
            if (Produced < Room)
                Put(Low);
            else
                PendingLow = Low;
        } else {
            Put(static_cast<uint16_t>(Code));
        }
        Pos = Next;
    }
    return Pos;
}

}  // namespace ombrix
