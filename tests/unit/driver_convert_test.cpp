// Value conversion between engine stored forms and C types: a table of cases each way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/odbc_convert.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/support/ombrix_bytes.h"

namespace ombrix {
namespace {

// ---------------------------------------------------------------------------------------
// Builders of stored values and expected C bytes

struct TStored {
    // The engine's dt and st codes. They travel with the bytes because the same bytes convert
    // differently by type: "xyz" as a plain BLOB goes to binary by default, while a memo goes to
    // characters.
    uint8_t Type;
    uint8_t Sub;
    // The bare value, without a zero byte for strings, since the test passes Bytes.size() as the
    // size of the value.
    std::string Bytes;
};

// Copies the object as it lies in memory, so the type argument decides the number of bytes.
// Raw<uint16_t>(1) gives two bytes where a plain Raw(1) would give the four of an int; a wrong
// width in a table compares too many or too few bytes.
template <class T>
std::string Raw(T Value) {
    return std::string(reinterpret_cast<const char*>(&Value), sizeof(Value));
}
// Used for expected results, so that the comparison covers the terminator as well: Text("he")
// checks three bytes, the last of them zero.
std::string Text(const char* Value) { return std::string(Value, std::strlen(Value) + 1); }  // with its zero byte

// Adds no zero byte, unlike Text(): "hello" is a stored value of size 5.
TStored Str(std::string V, uint8_t Sub = stPlain) { return {dtString, Sub, std::move(V)}; }
TStored I16(int16_t V) { return {dtSmallInt, 0, Raw(V)}; }
TStored W16(uint16_t V) { return {dtWord, 0, Raw(V)}; }
TStored I32(int32_t V) { return {dtInteger, 0, Raw(V)}; }
TStored I64(int64_t V) { return {dtLargeInt, 0, Raw(V)}; }
TStored Dbl(double V) { return {dtFloat, 0, Raw(V)}; }
// The engine keeps a boolean in two bytes, while the C side takes one (see BoolToBit), so these
// two forms must not be mixed in the tables.
TStored Bool(bool V) { return {dtBoolean, 0, Raw<uint16_t>(V ? 1 : 0)}; }
TStored Day(int32_t Y, uint32_t M, uint32_t D) { return {dtDate, 0, Raw(EncodeDayNumber(Y, M, D))}; }
// Takes the day number itself, for dates that are easier to state by counting. Day 1 is
// 0001-01-01, so 0 is 0000-12-31; year 0 is a leap year of 366 days, so -366 is December 31 of
// year -1.
TStored DayNo(int32_t N) { return {dtDate, 0, Raw(N)}; }
TStored Tm(uint32_t H, uint32_t M, uint32_t S, uint32_t Ms) { return {dtTime, 0, Raw(EncodeTimeMs(H, M, S, Ms))}; }
// The last argument is in milliseconds, whereas StampS() takes nanoseconds: 250 here matches
// 250000000 there.
TStored Stamp(int32_t Y, uint32_t Mo, uint32_t D, uint32_t H, uint32_t Mi, uint32_t S, uint32_t Ms) {
    return {dtTimestamp, 0, Raw(EncodeTimestamp(EncodeDayNumber(Y, Mo, D), EncodeTimeMs(H, Mi, S, Ms)))};
}
// Encodes decimal text with the given number of places. The tables call this while they are being
// initialized, so the check on TextToBCD runs before the tests do.
TStored Bcd(const char* V, uint8_t Places) {
    std::string B(OMBRIX_BCD_SIZE, '\0');
    EXPECT_TRUE(TextToBCD(V, Places, reinterpret_cast<uint8_t*>(B.data())));
    return {dtBCD, 0, B};
}
// Memo and BLOB share one data type and differ by subtype alone. The subtype selects the default C
// type and whether date targets and the like see text or raw bytes.
TStored Memo(std::string V) { return {dtBlob, stMemo, std::move(V)}; }
TStored Blob(std::string V) { return {dtBlob, stPlain, std::move(V)}; }
TStored Bytes(std::string V) { return {dtBytes, 0, std::move(V)}; }

std::string DateS(int16_t Y, uint16_t M, uint16_t D) { return Raw(DATE_STRUCT{Y, M, D}); }
std::string TimeS(uint16_t H, uint16_t M, uint16_t S) { return Raw(TIME_STRUCT{H, M, S}); }
// F counts nanoseconds, as ODBC defines the fraction field. The engine keeps milliseconds, so as a
// source 250999999 is stored as 250 ms: the rest is cut, not rounded.
std::string StampS(int16_t Y, uint16_t Mo, uint16_t D, uint16_t H, uint16_t Mi, uint16_t S, uint32_t F) {
    TIMESTAMP_STRUCT T{};
    T.year = Y;
    T.month = Mo;
    T.day = D;
    T.hour = H;
    T.minute = Mi;
    T.second = S;
    T.fraction = F;
    return Raw(T);
}
// Magnitude is the value without its decimal point: 12.35 at scale 2 is 1235, or 0x04D3, stored
// low byte first as D3 04. The sign is 1 for positive and 0 for negative. The whole struct is
// compared, so the precision of 32 is part of what a conversion must deliver.
std::string Numeric(uint64_t Magnitude, int8_t Scale, bool Positive) {
    SQL_NUMERIC_STRUCT N{};
    N.precision = 32;
    N.scale = Scale;
    N.sign = Positive ? 1 : 0;
    for (int I = 0; I < 8; ++I) N.val[I] = static_cast<SQLCHAR>(Magnitude >> (8 * I));
    return Raw(N);
}
// Lengths of wide text are counted in bytes throughout the tables, two for each unit: five units
// make 10, and the zero unit is not counted.
std::string Wide(const std::u16string& V) {  // with its zero unit
    std::string Out(reinterpret_cast<const char*>(V.data()), V.size() * 2);
    Out.append(2, '\0');
    return Out;
}

// Must stay above the two tables. Namespace-scope objects of one source file are initialized in
// the order of their definition, and building the tables already reads this string, directly and
// through GuidBytes().
const std::string kGuidText = "{12345678-9ABC-DEF0-0123-456789ABCDEF}";
// The 16-byte binary form of the same GUID, expected from conversions to SQL_C_GUID and used as
// the source for the way back.
std::string GuidBytes() {
    std::string B(16, '\0');
    EXPECT_TRUE(TextToGUID(kGuidText, reinterpret_cast<uint8_t*>(B.data())));
    return B;
}

// ---------------------------------------------------------------------------------------
// Engine to C

struct TToCCase {
    // Becomes the last part of the test's name, so within a table it must be unique and made of
    // letters, digits or underscores; GoogleTest rejects anything else.
    const char* Name;
    TStored Value;
    SQLSMALLINT CType;
    // Room in bytes, also for wide characters, with the terminator included. Targets of a fixed
    // size pass 0 and still expect their whole value, so the length has no say there; for
    // SQL_C_CHAR a 0 means that nothing fits.
    SQLLEN BufferLength;
    TConvertResult Result;
    // After crTruncated this is the length of the whole value, not of the piece: "hello" cut to
    // "he" still reports 5, which tells the caller how much there is to fetch. After a cut
    // fraction it is the length of the text actually written, 5 for "123.4".
    SQLLEN Length;     // checked unless the result is an error
    // When empty, the case checks the result and the length alone.
    std::string Out;   // the leading bytes expected in the buffer
    // The number of decimals wanted in a SQL_C_NUMERIC result. With the default of 2 the integer 5
    // becomes 500; with 0 it stays 5.
    SQLSMALLINT Scale = 2;
};

class DriverConvertToC : public testing::TestWithParam<TToCCase> {};

// Runs one row of kToC: describes the stored bytes as a TODBCValue, converts them into a local
// buffer, then compares the result code, the reported length and the leading bytes.
TEST_P(DriverConvertToC, Converts) {
    const TToCCase& Case = GetParam();
    TODBCValue Value;
    Value.DataType = Case.Value.Type;
    Value.SubType = Case.Value.Sub;
    Value.Data = reinterpret_cast<const uint8_t*>(Case.Value.Bytes.data());
    Value.Size = static_cast<uint32_t>(Case.Value.Bytes.size());
    // Larger than any BufferLength in the table. A new row must keep its length and its expected
    // bytes within this size, because the row's number is handed to the conversion as the room
    // available.
    unsigned char Buffer[128];
    // With a filler that is not zero, an expected terminator or zero byte matches only if the
    // conversion really wrote it.
    std::memset(Buffer, 0xAA, sizeof(Buffer));
    // A length that no row expects, so a conversion that forgets to set it fails the check below.
    SQLLEN Length = -99;
    EXPECT_EQ(ConvertToC(Value, Case.CType, Case.Scale, Buffer, Case.BufferLength, Length), Case.Result);
    // After an error neither the length nor the buffer is compared, and such rows carry 0 and ""
    // as fillers.
    if (IsConvertError(Case.Result)) return;
    EXPECT_EQ(Length, Case.Length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer), Case.Out.size()), Case.Out);
}

// Numbers lose decimals but never whole digits. With 6 bytes 123.456 gives "123.4"; with 5 there
// is room for "123.", whose dangling point is dropped; with 3 the whole part and its zero byte do
// not fit, which is crOutOfRange rather than a misleading "12". BCD text is rounded to four
// decimals and then loses its trailing zeros, so 9.99996 carries to 10.0000 and reads "10". Wide
// text is cut between characters: 6 bytes hold "a" and the zero unit, because the surrogate pair
// that follows would need all the room left.
const TToCCase kToC[] = {
    // Strings: the string rule, parsing into other types.
    {"StringFits", Str("hello"), SQL_C_CHAR, 10, crOk, 5, Text("hello")},
    {"StringCut", Str("hello"), SQL_C_CHAR, 3, crTruncated, 5, Text("he")},
    {"StringZeroBuffer", Str("hello"), SQL_C_CHAR, 0, crTruncated, 5, ""},
    {"StringEmpty", Str(""), SQL_C_CHAR, 4, crOk, 0, Text("")},
    {"StringDefaultIsChar", Str("ab"), SQL_C_DEFAULT, 4, crOk, 2, Text("ab")},
    {"StringToLong", Str(" 123 "), SQL_C_SLONG, 0, crOk, 4, Raw<int32_t>(123)},
    {"StringNotIntegerToLong", Str("12.5"), SQL_C_SLONG, 0, crOutOfRange, 0, ""},
    {"StringBeyondTinyInt", Str("128"), SQL_C_STINYINT, 0, crOutOfRange, 0, ""},
    {"StringToDouble", Str("12.5"), SQL_C_DOUBLE, 0, crOk, 8, Raw(12.5)},
    {"StringNotNumberToDouble", Str("x1"), SQL_C_DOUBLE, 0, crInvalidText, 0, ""},
    {"StringToNumeric", Str("-12.345"), SQL_C_NUMERIC, 0, crOk, 19, Numeric(1235, 2, false)},
    {"StringNotNumberToNumeric", Str("abc"), SQL_C_NUMERIC, 0, crInvalidText, 0, ""},
    {"StringToDate", Str("2024-02-29"), SQL_C_TYPE_DATE, 0, crOk, 6, DateS(2024, 2, 29)},
    {"StringNotDate", Str("2023-02-29"), SQL_C_TYPE_DATE, 0, crInvalidText, 0, ""},
    {"StringPmTime", Str("10:15 PM"), SQL_C_TYPE_TIME, 0, crOk, 6, TimeS(22, 15, 0)},
    {"StringAmMidnight", Str("12:30 am"), SQL_C_TIME, 0, crOk, 6, TimeS(0, 30, 0)},
    {"StringToTimestamp", Str("2024-01-31 10:15:07.25"), SQL_C_TYPE_TIMESTAMP, 0, crOk, 16,
     StampS(2024, 1, 31, 10, 15, 7, 250000000)},
    {"StringToGuidRestricted", Str("x"), SQL_C_GUID, 0, crRestricted, 0, ""},
    {"StringToBinary", Str("abc"), SQL_C_BINARY, 2, crTruncated, 3, "ab"},
    {"StringWide", Str("h\xC3\xA9llo"), SQL_C_WCHAR, 20, crOk, 10, Wide(u"h\u00e9llo")},
    {"StringWideCut", Str("h\xC3\xA9llo"), SQL_C_WCHAR, 6, crTruncated, 10, Wide(u"h\u00e9")},
    {"StringWidePairNotSplit", Str("a\xF0\x9F\x98\x80"), SQL_C_WCHAR, 6, crTruncated, 6, Wide(u"a")},
    // GUID strings.
    {"GuidToChar", Str(kGuidText, stGUID), SQL_C_CHAR, 40, crOk, 36, Text("12345678-9ABC-DEF0-0123-456789ABCDEF")},
    {"GuidToGuid", Str(kGuidText, stGUID), SQL_C_GUID, 0, crOk, 16, GuidBytes()},
    {"GuidDefault", Str(kGuidText, stGUID), SQL_C_DEFAULT, 0, crOk, 16, GuidBytes()},
    {"GuidToBinary", Str(kGuidText, stGUID), SQL_C_BINARY, 16, crOk, 16, GuidBytes()},
    {"GuidToLong", Str(kGuidText, stGUID), SQL_C_SLONG, 0, crOutOfRange, 0, ""},
    {"GuidToDouble", Str(kGuidText, stGUID), SQL_C_DOUBLE, 0, crInvalidText, 0, ""},
    {"GuidToDate", Str(kGuidText, stGUID), SQL_C_TYPE_DATE, 0, crInvalidText, 0, ""},
    // Dates, also before 1900 and before year 1.
    {"DateText", Day(2024, 1, 31), SQL_C_CHAR, 20, crOk, 10, Text("2024-01-31")},
    {"DateTextCut", Day(2024, 1, 31), SQL_C_CHAR, 5, crTruncated, 10, Text("2024")},
    {"DateYearOne", Day(1, 1, 1), SQL_C_CHAR, 20, crOk, 10, Text("0001-01-01")},
    {"DateBeforeYearOne", DayNo(0), SQL_C_CHAR, 20, crOk, 10, Text("0000-12-31")},
    {"DateBeforeYearOneStruct", DayNo(-366), SQL_C_TYPE_DATE, 0, crOk, 6, DateS(-1, 12, 31)},
    {"DateBefore1900", Day(1899, 12, 30), SQL_C_TYPE_DATE, 0, crOk, 6, DateS(1899, 12, 30)},
    {"DateOdbc2", Day(2024, 1, 31), SQL_C_DATE, 0, crOk, 6, DateS(2024, 1, 31)},
    {"DateDefault", Day(2024, 1, 31), SQL_C_DEFAULT, 0, crOk, 6, DateS(2024, 1, 31)},
    {"DateMidnight", Day(2024, 1, 31), SQL_C_TYPE_TIMESTAMP, 0, crOk, 16, StampS(2024, 1, 31, 0, 0, 0, 0)},
    {"DateToTime", Day(2024, 1, 31), SQL_C_TYPE_TIME, 0, crRestricted, 0, ""},
    {"DateToLong", Day(2024, 1, 31), SQL_C_SLONG, 0, crRestricted, 0, ""},
    {"DateToNumeric", Day(2024, 1, 31), SQL_C_NUMERIC, 0, crRestricted, 0, ""},
    {"DateToBinary", Day(2024, 1, 31), SQL_C_BINARY, 6, crOk, 6, DateS(2024, 1, 31)},
    // Times with and without fractions.
    {"TimeWholeMinutes", Tm(10, 15, 0, 0), SQL_C_CHAR, 20, crOk, 5, Text("10:15")},
    {"TimeFraction", Tm(10, 15, 7, 250), SQL_C_CHAR, 20, crOk, 12, Text("10:15:07.250")},
    {"TimeSmallFraction", Tm(10, 15, 0, 7), SQL_C_CHAR, 20, crOk, 12, Text("10:15:00.007")},
    {"TimeStruct", Tm(23, 59, 59, 999), SQL_C_TYPE_TIME, 0, crOk, 6, TimeS(23, 59, 59)},
    {"TimeDated1899", Tm(10, 15, 7, 250), SQL_C_TYPE_TIMESTAMP, 0, crOk, 16,
     StampS(1899, 12, 30, 10, 15, 7, 250000000)},
    {"TimeToDate", Tm(10, 0, 0, 0), SQL_C_TYPE_DATE, 0, crRestricted, 0, ""},
    // Timestamps.
    {"StampText", Stamp(2024, 1, 31, 10, 15, 7, 250), SQL_C_CHAR, 40, crOk, 23, Text("2024-01-31 10:15:07.250")},
    {"StampMidnightText", Stamp(1850, 6, 1, 0, 0, 0, 0), SQL_C_CHAR, 40, crOk, 16, Text("1850-06-01 00:00")},
    {"StampDatePart", Stamp(2024, 1, 31, 10, 15, 7, 250), SQL_C_TYPE_DATE, 0, crOk, 6, DateS(2024, 1, 31)},
    {"StampTimePart", Stamp(2024, 1, 31, 10, 15, 7, 250), SQL_C_TYPE_TIME, 0, crOk, 6, TimeS(10, 15, 7)},
    {"StampStruct", Stamp(2024, 1, 31, 10, 15, 7, 250), SQL_C_TIMESTAMP, 0, crOk, 16,
     StampS(2024, 1, 31, 10, 15, 7, 250000000)},
    {"StampToDouble", Stamp(2024, 1, 31, 0, 0, 0, 0), SQL_C_DOUBLE, 0, crRestricted, 0, ""},
    // Memo and BLOB pieces.
    {"MemoFits", Memo("abcdef"), SQL_C_CHAR, 10, crOk, 6, Text("abcdef")},
    {"MemoCut", Memo("abcdef"), SQL_C_CHAR, 4, crTruncated, 6, Text("abc")},
    {"MemoDefault", Memo("ab"), SQL_C_DEFAULT, 4, crOk, 2, Text("ab")},
    {"MemoToLong", Memo("1"), SQL_C_SLONG, 0, crRestricted, 0, ""},
    {"BlobBinary", Blob(std::string("\x01\x00\x02", 3)), SQL_C_BINARY, 8, crOk, 3, std::string("\x01\x00\x02", 3)},
    {"BlobDefaultBinary", Blob("xyz"), SQL_C_DEFAULT, 2, crTruncated, 3, "xy"},
    {"BlobIntoCharKeepsZeroByte", Blob("xyz"), SQL_C_CHAR, 3, crTruncated, 3, Text("xy")},
    {"BlobToDate", Blob("x"), SQL_C_TYPE_DATE, 0, crRestricted, 0, ""},
    // Booleans.
    {"BoolTrueText", Bool(true), SQL_C_CHAR, 4, crOk, 1, Text("1")},
    {"BoolFalseText", Bool(false), SQL_C_CHAR, 4, crOk, 1, Text("0")},
    {"BoolDefaultOneByte", Bool(true), SQL_C_DEFAULT, 0, crOk, 1, Raw<uint8_t>(1)},
    {"BoolToBit", Bool(true), SQL_C_BIT, 0, crOk, 1, Raw<uint8_t>(1)},
    {"BoolToNumeric", Bool(true), SQL_C_NUMERIC, 0, crOk, 19, Numeric(100, 2, true)},
    {"BoolToBinary", Bool(true), SQL_C_BINARY, 4, crOk, 1, Raw<uint8_t>(1)},
    {"BoolToDate", Bool(true), SQL_C_TYPE_DATE, 0, crRestricted, 0, ""},
    // Integers and their target ranges.
    {"SmallIntToTinyMin", I16(-128), SQL_C_STINYINT, 0, crOk, 1, Raw<int8_t>(-128)},
    {"SmallIntBelowTiny", I16(-129), SQL_C_STINYINT, 0, crOutOfRange, 0, ""},
    {"SmallIntAboveUTiny", I16(256), SQL_C_UTINYINT, 0, crOutOfRange, 0, ""},
    {"SmallIntNegativeUShort", I16(-1), SQL_C_USHORT, 0, crOutOfRange, 0, ""},
    {"SmallIntDefault", I16(-5), SQL_C_DEFAULT, 0, crOk, 2, Raw<int16_t>(-5)},
    {"WordDefaultUnsigned", W16(65535), SQL_C_DEFAULT, 0, crOk, 2, Raw<uint16_t>(65535)},
    {"WordBeyondShort", W16(40000), SQL_C_SSHORT, 0, crOutOfRange, 0, ""},
    {"IntegerText", I32(-2147483647 - 1), SQL_C_CHAR, 12, crOk, 11, Text("-2147483648")},
    {"IntegerTextTooLong", I32(12345), SQL_C_CHAR, 3, crOutOfRange, 0, ""},
    {"IntegerToBitTwo", I32(2), SQL_C_BIT, 0, crOutOfRange, 0, ""},
    {"IntegerToULongNegative", I32(-1), SQL_C_ULONG, 0, crOutOfRange, 0, ""},
    {"IntegerToNumeric", I32(5), SQL_C_NUMERIC, 0, crOk, 19, Numeric(500, 2, true)},
    {"IntegerToNumericScale0", I32(-5), SQL_C_NUMERIC, 0, crOk, 19, Numeric(5, 0, false), 0},
    {"IntegerToDouble", I32(7), SQL_C_DOUBLE, 0, crOk, 8, Raw(7.0)},
    {"IntegerToBinary", I32(7), SQL_C_BINARY, 4, crOk, 4, Raw<int32_t>(7)},
    {"IntegerToGuid", I32(7), SQL_C_GUID, 0, crRestricted, 0, ""},
    {"LargeIntMax", I64(INT64_MAX), SQL_C_SBIGINT, 0, crOk, 8, Raw<int64_t>(INT64_MAX)},
    {"LargeIntPlainBigInt", I64(-3), SQL_BIGINT, 0, crOk, 8, Raw<int64_t>(-3)},
    {"LargeIntNegativeUBigInt", I64(-1), SQL_C_UBIGINT, 0, crOutOfRange, 0, ""},
    {"LargeIntBeyondLong", I64(3000000000LL), SQL_C_SLONG, 0, crOutOfRange, 0, ""},
    // Floats.
    {"FloatFractionCut", Dbl(2.5), SQL_C_SLONG, 0, crFractionCut, 4, Raw<int32_t>(2)},
    {"FloatNegativeFractionCut", Dbl(-2.5), SQL_C_SLONG, 0, crFractionCut, 4, Raw<int32_t>(-2)},
    {"FloatBeyondLong", Dbl(3e9), SQL_C_SLONG, 0, crOutOfRange, 0, ""},
    {"FloatHalfToBit", Dbl(0.5), SQL_C_BIT, 0, crFractionCut, 1, Raw<uint8_t>(0)},
    {"FloatText", Dbl(123.456), SQL_C_CHAR, 20, crOk, 7, Text("123.456")},
    {"FloatTextFractionCut", Dbl(123.456), SQL_C_CHAR, 6, crFractionCut, 5, Text("123.4")},
    {"FloatTextDanglingPoint", Dbl(123.456), SQL_C_CHAR, 5, crFractionCut, 3, Text("123")},
    {"FloatTextNoRoom", Dbl(123.456), SQL_C_CHAR, 3, crOutOfRange, 0, ""},
    {"FloatText15Digits", Dbl(0.1 + 0.2), SQL_C_CHAR, 30, crOk, 3, Text("0.3")},
    {"FloatNegativeZeroText", Dbl(-0.0), SQL_C_CHAR, 8, crOk, 1, Text("0")},
    {"FloatNegativeZeroNumeric", Dbl(-0.0), SQL_C_NUMERIC, 0, crOk, 19, Numeric(0, 2, true)},
    {"FloatToNumericRounds", Dbl(-1.23456), SQL_C_NUMERIC, 0, crOk, 19, Numeric(123, 2, false)},
    {"FloatDefaultDouble", Dbl(1.5), SQL_C_DEFAULT, 0, crOk, 8, Raw(1.5)},
    {"FloatToReal", Dbl(1.5), SQL_C_FLOAT, 0, crOk, 4, Raw(1.5f)},
    {"FloatBeyondReal", Dbl(1e300), SQL_C_FLOAT, 0, crOutOfRange, 0, ""},
    {"FloatToTime", Dbl(1), SQL_C_TYPE_TIME, 0, crRestricted, 0, ""},
    // BCD.
    {"BcdText", Bcd("12.3456", 4), SQL_C_CHAR, 20, crOk, 7, Text("12.3456")},
    {"BcdTextDropsZeros", Bcd("12.5", 2), SQL_C_CHAR, 20, crOk, 4, Text("12.5")},
    {"BcdTextWhole", Bcd("-7", 2), SQL_C_CHAR, 20, crOk, 2, Text("-7")},
    {"BcdTextFourDecimals", Bcd("0.123456", 6), SQL_C_CHAR, 20, crOk, 6, Text("0.1235")},
    {"BcdTextRoundCarry", Bcd("9.99996", 5), SQL_C_CHAR, 20, crOk, 2, Text("10")},
    {"BcdToLongCut", Bcd("-12.5", 2), SQL_C_SLONG, 0, crFractionCut, 4, Raw<int32_t>(-12)},
    {"BcdToLongWhole", Bcd("12", 2), SQL_C_SLONG, 0, crOk, 4, Raw<int32_t>(12)},
    {"BcdBeyondBigInt", Bcd("99999999999999999999", 0), SQL_C_SBIGINT, 0, crOutOfRange, 0, ""},
    {"BcdToNumeric", Bcd("12.345", 3), SQL_C_NUMERIC, 0, crOk, 19, Numeric(1235, 2, true)},
    {"BcdDefaultNumeric", Bcd("-0.5", 2), SQL_C_DEFAULT, 0, crOk, 19, Numeric(50, 2, false)},
    {"BcdToDouble", Bcd("12.5", 2), SQL_C_DOUBLE, 0, crOk, 8, Raw(12.5)},
    {"BcdToBinaryStruct", Bcd("1.25", 2), SQL_C_BINARY, 19, crOk, 19, Numeric(125, 2, true)},
    {"BcdToDate", Bcd("1", 0), SQL_C_TYPE_DATE, 0, crRestricted, 0, ""},
    // Bytes: every target takes the bytes.
    {"BytesToBinary", Bytes("abcd"), SQL_C_BINARY, 8, crOk, 4, "abcd"},
    {"BytesToBinaryCut", Bytes("abcd"), SQL_C_BINARY, 3, crTruncated, 4, "abc"},
    {"BytesToChar", Bytes("abcd"), SQL_C_CHAR, 8, crOk, 4, Text("abcd")},
    {"BytesToLong", Bytes(Raw<int32_t>(77)), SQL_C_SLONG, 0, crOk, 4, Raw<int32_t>(77)},
    {"BytesToDate", Bytes(DateS(2020, 2, 2)), SQL_C_TYPE_DATE, 0, crOk, 6, DateS(2020, 2, 2)},
};

// The last argument names each test after its row instead of its index, so a failure reads like
// Table/DriverConvertToC.Converts/StringCut and stays stable when rows are inserted.
INSTANTIATE_TEST_SUITE_P(Table, DriverConvertToC, testing::ValuesIn(kToC),
                         [](const testing::TestParamInfo<TToCCase>& Info) { return Info.param.Name; });

// ---------------------------------------------------------------------------------------
// C to engine

struct TFromCCase {
    const char* Name;
    SQLSMALLINT CType;
    // The bytes as the application would hold them in memory. With SQL_NTS the conversion looks
    // for the terminator itself: std::string supplies one zero byte for character sources, and
    // Wide() appends the two that wide text needs.
    std::string Source;
    // Bytes, or SQL_NTS for text that ends at its zero. Sources of a fixed size pass 0, but for
    // SQL_C_CHAR a 0 really is an empty string, as in CharEmptyIsBlank.
    SQLLEN SourceLength;
    uint8_t Type;
    uint8_t Sub;
    // Counted in bytes of the stored UTF-8, not in characters. With 3 bytes declared, "ab"
    // followed by an e-acute of two bytes needs 4, so the text is cut before that character rather
    // than inside it.
    uint16_t Length;  // declared length (strings, bytes)
    // The places a BCD column keeps; further digits are rounded, so "12.345" with 2 is stored as
    // 12.35.
    uint8_t Decimals;
    TConvertResult Result;
    std::string Stored;  // the leading stored bytes expected (for BLOB targets: the long data)
    // Whether the conversion must report the value as blank. Empty text and text of spaces are
    // blank in an ordinary string column, but spaces in a stFixedChar column count as a value.
    bool Blank = false;
};

class DriverConvertFromC : public testing::TestWithParam<TFromCCase> {};

// Runs one row of kFromC in the other direction: a C value goes into the storage of a field of the
// given type. BLOB types are checked through LongData, the other types through Value.
TEST_P(DriverConvertFromC, Converts) {
    const TFromCCase& Case = GetParam();
    // Built for its DataSize() alone, so that the target has the size the engine gives a field of
    // this declaration.
    TOMBRIXFieldDefinition Field(1, "F", Case.Type, Case.Sub, Case.Length, Case.Decimals);
    // One byte beyond the field's size, and filled with 0xAA so that expected zero bytes, such as
    // the padding of "ab" in a 4-byte field, must have been written by the conversion.
    std::vector<uint8_t> Value(Field.DataSize() + 1, 0xAA);
    std::vector<uint8_t> LongData;
    TODBCEngineTarget Target;
    Target.DataType = Case.Type;
    Target.SubType = Case.Sub;
    Target.DataSize = Field.DataSize();
    Target.Decimals = Case.Decimals;
    // The target borrows both buffers and does not own them, so they have to outlive the call to
    // ConvertFromC.
    Target.Value = Value.data();
    Target.LongData = &LongData;
    // Starts as the opposite of what nearly all rows expect, so a conversion that leaves the flag
    // alone is noticed.
    bool Blank = true;
    EXPECT_EQ(ConvertFromC(Case.CType, Case.Source.data(), Case.SourceLength, Target, Blank), Case.Result);
    if (IsConvertError(Case.Result)) return;
    EXPECT_EQ(Blank, Case.Blank);
    // Long data is compared as a whole, length included. For other types the row lists leading
    // bytes and the rest of the field goes unchecked.
    if (Case.Type == dtBlob) {
        EXPECT_EQ(std::string(LongData.begin(), LongData.end()), Case.Stored);
        return;
    }
    // Stops the test before the next line would read past the end of Value, should a row list more
    // bytes than the field has.
    ASSERT_LE(Case.Stored.size(), Value.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Value.data()), Case.Stored.size()), Case.Stored);
}

std::string DayBytes(int32_t Y, uint32_t M, uint32_t D) { return Raw(EncodeDayNumber(Y, M, D)); }
// The expected bytes come from the engine's own text encoder. A row using them checks the value,
// its sign and its rounding, not the byte layout of BCD.
std::string BcdBytes(const char* V, uint8_t Places) { return Bcd(V, Places).Bytes; }

// The same excess is reported differently by source: "70000" as text for a small integer is
// crInvalidText, while 70000 as a number is crOutOfRange. Likewise text too long for its column is
// cut with crTruncated, but the number 12345 in a column of 3 is refused, since "123" would be
// another number. Booleans accept 0 to 255 as text and store 1 for a nonzero value, hence 255
// gives 1 and 256 fails. A double cannot hold 1.255 exactly, yet with two places it must become
// 1.26, as its decimal digits suggest.
const TFromCCase kFromC[] = {
    // Character sources.
    {"CharToString", SQL_C_CHAR, "hello", SQL_NTS, dtString, 0, 10, 0, crOk, Text("hello")},
    {"CharCutToColumn", SQL_C_CHAR, "hello world", SQL_NTS, dtString, 0, 5, 0, crTruncated, Text("hello")},
    {"CharLengthGiven", SQL_C_CHAR, "hello", 3, dtString, 0, 10, 0, crOk, Text("hel")},
    {"CharBlanksAreBlank", SQL_C_CHAR, "   ", SQL_NTS, dtString, 0, 10, 0, crOk, "   ", true},
    {"CharEmptyIsBlank", SQL_C_CHAR, "", 0, dtString, 0, 10, 0, crOk, Text(""), true},
    {"CharBlanksInFixedChar", SQL_C_CHAR, "  ", SQL_NTS, dtString, stFixedChar, 10, 0, crOk, "  ", false},
    {"CharGuidBracesAdded", SQL_C_CHAR, "12345678-9abc-def0-0123-456789abcdef", SQL_NTS, dtString, stGUID, 38, 0, crOk,
     Text(kGuidText.c_str())},
    {"CharNotGuid", SQL_C_CHAR, "{1234}", SQL_NTS, dtString, stGUID, 38, 0, crInvalidText, ""},
    {"CharToDate", SQL_C_CHAR, "2024-01-31", SQL_NTS, dtDate, 0, 0, 0, crOk, DayBytes(2024, 1, 31)},
    {"CharNotDate", SQL_C_CHAR, "2024-02-30", SQL_NTS, dtDate, 0, 0, 0, crInvalidText, ""},
    {"CharToTimePm", SQL_C_CHAR, "1:05:02 PM", SQL_NTS, dtTime, 0, 0, 0, crOk, Raw(EncodeTimeMs(13, 5, 2, 0))},
    {"CharToTimestamp", SQL_C_CHAR, "0001-01-01 00:00:00.5", SQL_NTS, dtTimestamp, 0, 0, 0, crOk,
     Raw(EncodeTimestamp(1, 500))},
    {"CharToSmallInt", SQL_C_CHAR, "-32768", SQL_NTS, dtSmallInt, 0, 0, 0, crOk, Raw<int16_t>(-32768)},
    {"CharBeyondSmallInt", SQL_C_CHAR, "70000", SQL_NTS, dtSmallInt, 0, 0, 0, crInvalidText, ""},
    {"CharBeyondWord", SQL_C_CHAR, "-1", SQL_NTS, dtWord, 0, 0, 0, crInvalidText, ""},
    {"CharToBoolean", SQL_C_CHAR, "255", SQL_NTS, dtBoolean, 0, 0, 0, crOk, Raw<uint16_t>(1)},
    {"CharBeyondBoolean", SQL_C_CHAR, "256", SQL_NTS, dtBoolean, 0, 0, 0, crInvalidText, ""},
    {"CharNotInteger", SQL_C_CHAR, "1.5", SQL_NTS, dtInteger, 0, 0, 0, crInvalidText, ""},
    {"CharToFloat", SQL_C_CHAR, "1e3", SQL_NTS, dtFloat, 0, 0, 0, crOk, Raw(1000.0)},
    {"CharToBcd", SQL_C_CHAR, "12.345", SQL_NTS, dtBCD, 0, 0, 2, crOk, BcdBytes("12.35", 2)},
    {"CharIntoMemo", SQL_C_CHAR, "long text", SQL_NTS, dtBlob, stMemo, 0, 0, crOk, "long text"},
    {"CharToBytes", SQL_C_CHAR, "ab", SQL_NTS, dtBytes, 0, 4, 0, crOk, std::string("ab\0\0", 4)},
    // Wide character sources.
    {"WideToString", SQL_C_WCHAR, Wide(u"h\u00e9llo"), SQL_NTS, dtString, 0, 10, 0, crOk, Text("h\xC3\xA9llo")},
    {"WideCutNotInsideCharacter", SQL_C_WCHAR, Wide(u"ab\u00e9"), 6, dtString, 0, 3, 0, crTruncated, Text("ab")},
    {"WideToInteger", SQL_C_WCHAR, Wide(u"42"), 4, dtInteger, 0, 0, 0, crOk, Raw<int32_t>(42)},
    {"WideIntoMemo", SQL_C_WCHAR, Wide(u"\U0001F600x"), SQL_NTS, dtBlob, stMemo, 0, 0, crOk, "\xF0\x9F\x98\x80x"},
    // Numeric sources.
    {"LongToString", SQL_C_SLONG, Raw<int32_t>(-5), 0, dtString, 0, 10, 0, crOk, Text("-5")},
    {"LongTextTooLong", SQL_C_SLONG, Raw<int32_t>(12345), 0, dtString, 0, 3, 0, crOutOfRange, ""},
    {"LongBeyondSmallInt", SQL_C_SLONG, Raw<int32_t>(70000), 0, dtSmallInt, 0, 0, 0, crOutOfRange, ""},
    {"LongToBoolean", SQL_C_SLONG, Raw<int32_t>(7), 0, dtBoolean, 0, 0, 0, crOk, Raw<uint16_t>(1)},
    {"LongToBcd", SQL_C_SLONG, Raw<int32_t>(-12), 0, dtBCD, 0, 0, 2, crOk, BcdBytes("-12", 2)},
    {"LongToDate", SQL_C_SLONG, Raw<int32_t>(1), 0, dtDate, 0, 0, 0, crRestricted, ""},
    {"DoubleToIntegerCut", SQL_C_DOUBLE, Raw(2.5), 0, dtInteger, 0, 0, 0, crFractionCut, Raw<int32_t>(2)},
    {"DoubleToBcd", SQL_C_DOUBLE, Raw(1.255), 0, dtBCD, 0, 0, 2, crOk, BcdBytes("1.26", 2)},
    {"DoubleToString", SQL_C_DOUBLE, Raw(0.25), 0, dtString, 0, 10, 0, crOk, Text("0.25")},
    {"BitToBoolean", SQL_C_BIT, Raw<uint8_t>(1), 0, dtBoolean, 0, 0, 0, crOk, Raw<uint16_t>(1)},
    {"UBigIntHugeToFloat", SQL_C_UBIGINT, Raw<uint64_t>(UINT64_MAX), 0, dtFloat, 0, 0, 0, crOk,
     Raw(18446744073709551615.0)},
    {"UBigIntHugeToLargeInt", SQL_C_UBIGINT, Raw<uint64_t>(UINT64_MAX), 0, dtLargeInt, 0, 0, 0, crOutOfRange, ""},
    {"NumericToBcd", SQL_C_NUMERIC, Numeric(12345, 2, false), 0, dtBCD, 0, 0, 2, crOk, BcdBytes("-123.45", 2)},
    {"NumericToFloat", SQL_C_NUMERIC, Numeric(125, 2, true), 0, dtFloat, 0, 0, 0, crOk, Raw(1.25)},
    {"NumericToIntegerCut", SQL_C_NUMERIC, Numeric(125, 2, true), 0, dtInteger, 0, 0, 0, crFractionCut,
     Raw<int32_t>(1)},
    {"NumericToString", SQL_C_NUMERIC, Numeric(5, 3, false), 0, dtString, 0, 10, 0, crOk, Text("-0.005")},
    // Date and time sources.
    {"DateToDate", SQL_C_TYPE_DATE, DateS(1899, 12, 30), 0, dtDate, 0, 0, 0, crOk, DayBytes(1899, 12, 30)},
    {"DateBeforeYearOne", SQL_C_DATE, DateS(0, 12, 31), 0, dtDate, 0, 0, 0, crOk, Raw<int32_t>(0)},
    {"DateToTime", SQL_C_TYPE_DATE, DateS(2024, 1, 1), 0, dtTime, 0, 0, 0, crRestricted, ""},
    {"DateInvalid", SQL_C_TYPE_DATE, DateS(2024, 13, 1), 0, dtDate, 0, 0, 0, crInvalidDateTime, ""},
    {"DateToString", SQL_C_TYPE_DATE, DateS(2024, 1, 31), 0, dtString, 0, 20, 0, crOk, Text("2024-01-31")},
    {"DateToTimestamp", SQL_C_TYPE_DATE, DateS(2024, 1, 31), 0, dtTimestamp, 0, 0, 0, crOk,
     Raw(EncodeTimestamp(EncodeDayNumber(2024, 1, 31), 0))},
    {"TimeToTimestamp", SQL_C_TYPE_TIME, TimeS(10, 15, 7), 0, dtTimestamp, 0, 0, 0, crOk,
     Raw(EncodeTimestamp(OMBRIX_DATETIME_DELTA, EncodeTimeMs(10, 15, 7, 0)))},
    {"TimeInvalid", SQL_C_TYPE_TIME, TimeS(24, 0, 0), 0, dtTime, 0, 0, 0, crInvalidDateTime, ""},
    {"StampToDate", SQL_C_TYPE_TIMESTAMP, StampS(2024, 1, 31, 10, 0, 0, 0), 0, dtDate, 0, 0, 0, crOk,
     DayBytes(2024, 1, 31)},
    {"StampToTime", SQL_C_TYPE_TIMESTAMP, StampS(2024, 1, 31, 10, 15, 7, 250999999), 0, dtTime, 0, 0, 0, crOk,
     Raw(EncodeTimeMs(10, 15, 7, 250))},
    {"StampToString", SQL_C_TYPE_TIMESTAMP, StampS(2024, 1, 31, 10, 15, 7, 250000000), 0, dtString, 0, 30, 0, crOk,
     Text("2024-01-31 10:15:07.250")},
    {"StampToInteger", SQL_C_TYPE_TIMESTAMP, StampS(2024, 1, 31, 0, 0, 0, 0), 0, dtInteger, 0, 0, 0, crRestricted, ""},
    // GUID and binary sources.
    {"GuidToGuidString", SQL_C_GUID, GuidBytes(), 0, dtString, stGUID, 38, 0, crOk, Text(kGuidText.c_str())},
    {"GuidToString", SQL_C_GUID, GuidBytes(), 0, dtString, 0, 40, 0, crRestricted, ""},
    {"BinaryToBytesCut", SQL_C_BINARY, "abcdef", 6, dtBytes, 0, 4, 0, crTruncated, "abcd"},
    {"BinaryIntoBlob", SQL_C_BINARY, std::string("\0\1\2", 3), 3, dtBlob, stPlain, 0, 0, crOk,
     std::string("\0\1\2", 3)},
    {"BinaryToInteger", SQL_C_BINARY, Raw<int32_t>(9), 4, dtInteger, 0, 0, 0, crOk, Raw<int32_t>(9)},
    // The engine type's own C type.
    {"DefaultInteger", SQL_C_DEFAULT, Raw<int32_t>(-9), 0, dtInteger, 0, 0, 0, crOk, Raw<int32_t>(-9)},
    {"DefaultString", SQL_C_DEFAULT, "abc", SQL_NTS, dtString, 0, 10, 0, crOk, Text("abc")},
};

INSTANTIATE_TEST_SUITE_P(Table, DriverConvertFromC, testing::ValuesIn(kFromC),
                         [](const testing::TestParamInfo<TFromCCase>& Info) { return Info.param.Name; });

// Lays out a small record by hand and checks that FieldValue reports the size of the content, not
// of the declaration: 3 bytes for "abc" in a field declared with 8.
TEST(DriverConvert, FieldValuesAreMeasuredByTheirStoredForm) {
    TOMBRIXFieldDefinition Name(1, "Name", dtString, stPlain, 8);
    TOMBRIXFieldDefinition Wide(2, "Wide", dtString, stWideChar, 4);
    TOMBRIXFieldDefinition Number(3, "Number", dtInteger);
    Name.SetOffset(OMBRIX_RECORD_HEADER_SIZE);
    // A field's offset points at a byte in front of its value, so the next field begins one byte
    // after the end of the data. Leaving out the 1 would make the fields overlap.
    Wide.SetOffset(static_cast<uint16_t>(Name.Offset() + 1 + Name.DataSize()));
    Number.SetOffset(static_cast<uint16_t>(Wide.Offset() + 1 + Wide.DataSize()));
    // Ends with the last field: its leading byte and the four bytes of the integer.
    std::vector<uint8_t> Record(Number.Offset() + 5u, 0);
    PutStringValue(Name, Record.data(), "abc");
    // "ab" in UTF-16, low byte first. The record was zeroed, so the units behind it are zero and
    // the measured size must stop at 4 bytes.
    const uint8_t WideBytes[] = {'a', 0, 'b', 0};
    // The wide value is written without a helper, so its leading byte has to be set here before
    // the data follows at the next position.
    Record[Wide.Offset()] = 1;
    std::memcpy(Record.data() + Wide.Offset() + 1, WideBytes, sizeof(WideBytes));
    PutInt32Value(Number, Record.data(), 7);
    EXPECT_EQ(FieldValue(Name, Record.data()).Size, 3u);
    EXPECT_EQ(FieldValue(Wide, Record.data()).Size, 4u);
    const TODBCValue Value = FieldValue(Number, Record.data());
    EXPECT_EQ(Value.Size, 4u);
    // Reads straight from Data, which proves that the pointer is already past the field's leading
    // byte.
    EXPECT_EQ(LoadLEInt32(Value.Data), 7);
}

// Fetching in pieces fills the room to the last unit, even in the middle of a surrogate pair, and
// carries the other half over to the next call. This differs from the single conversion in
// StringWidePairNotSplit, which leaves the whole pair out.
TEST(DriverConvert, WidePiecesSplitASurrogatePairThatDoesNotFit) {
    // The literal is in two parts because a hexadecimal escape takes as many digits as follow:
    // written together, "\x80b" would be read as one escape.
    const std::string Text = "a\xF0\x9F\x98\x80" "b";  // a, U+1F600, b
    const auto* Bytes = reinterpret_cast<const uint8_t*>(Text.data());
    char16_t Out[4] = {};
    // State between calls: the low surrogate still to be delivered, or 0 when there is none. The
    // caller must pass the same variable to the next piece or half a character is lost.
    uint16_t Pending = 0;
    size_t Units = 0;
    // Two units of room: "a" and the high surrogate; the low one waits.
    size_t Used = Utf8ToUtf16Piece(Bytes, Text.size(), true, Out, 2, Units, Pending);
    // All four bytes of the character count as consumed together with the "a", although only half
    // of it has been written. The next call must therefore start after it and rely on Pending.
    EXPECT_EQ(Used, 5u);
    EXPECT_EQ(Units, 2u);
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to 0xD800 give the high half
    // 0xD83D; the lower ten, 0x200, added to 0xDC00 give 0xDE00.
    EXPECT_EQ(Out[1], 0xD83D);
    EXPECT_EQ(Pending, 0xDE00);
    // One byte of input is left, but two units come out, because the waiting surrogate is
    // delivered before new text is read.
    Used = Utf8ToUtf16Piece(Bytes + 5, Text.size() - 5, true, Out, 2, Units, Pending);
    EXPECT_EQ(Used, 1u);
    EXPECT_EQ(Units, 2u);
    EXPECT_EQ(Out[0], 0xDE00);
    EXPECT_EQ(Out[1], u'b');
    EXPECT_EQ(Pending, 0);
    // A character cut at the end of text that goes on is left for the next piece.
    Used = Utf8ToUtf16Piece(Bytes, 3, false, Out, 4, Units, Pending);
    // The three bytes are "a" and half of a four-byte character. The argument false says that more
    // text follows, so the two odd bytes are not consumed and the caller has to offer them again
    // in front of the next piece.
    EXPECT_EQ(Used, 1u);
    EXPECT_EQ(Units, 1u);
}

// The four characters take one, two, three and four bytes in UTF-8, ten in all, and so cover each
// length of the encoding.
TEST(DriverConvert, Utf16RoundTripThroughUtf8) {
    const std::u16string Source = u"a\u00e9\u20ac\U0001F600";
    char Utf8[32];
    const size_t Count = Utf16ToUtf8(reinterpret_cast<const SQLWCHAR*>(Source.data()), Source.size(), Utf8, sizeof(Utf8));
    // The text is built from the returned count, so the check needs no terminator in the buffer.
    EXPECT_EQ(std::string(Utf8, Count), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Counts units and not characters: the last character is a surrogate pair, so four characters
    // make 5.
    EXPECT_EQ(Utf16Length(std::string_view(Utf8, Count)), Source.size());
    // A byte that is not UTF-8 is one replacement character.
    EXPECT_EQ(Utf16Length("\xFFx"), 2u);
}

}  // namespace
}  // namespace ombrix
