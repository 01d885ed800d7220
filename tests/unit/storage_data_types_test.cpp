// Engine data types: data sizes, the field definition record, dates and times, literals,
// BCD, GUID text and the stored forms of values in a record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/support/ombrix_crypto.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/storage/ombrix_data_file.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_index_keys.h"

namespace ombrix {
namespace {

// --- Data sizes and names ------------------------------------------------------------------

struct TTypeCase {
    // A row holds the arguments first and the expected results after them. An unused type number
    // is a row like any other: its size is 0 and its name is empty.
    uint8_t DataType;
    uint8_t SubType;
    // Characters for strings and bytes for the byte types. The types of fixed width pass 0, and
    // the rows with an unknown type pass 5 to show that the length has no effect there.
    uint16_t Length;
    // The value alone, without the flag byte that precedes it in a record. A string adds one byte
    // for the terminator, so 20 characters take 21, while a wide string takes two bytes per
    // character plus one, so 10 take 21. The byte types add nothing: 16 stays 16.
    uint16_t DataSize;
    const char* DisplayName;
};

class StorageDataTypeSizes : public ::testing::TestWithParam<TTypeCase> {};

TEST_P(StorageDataTypeSizes, DataSizeAndDisplayName) {
    const TTypeCase& Case = GetParam();
    EXPECT_EQ(ComputeDataSize(Case.DataType, Case.SubType, Case.Length), Case.DataSize);
    EXPECT_EQ(DataTypeDisplayName(Case.DataType, Case.SubType), Case.DisplayName);
    // The constructor has to derive the same size from the same three arguments, so a definition
    // never disagrees with the free function about how much room its value takes.
    TOMBRIXFieldDefinition Definition(1, "F", Case.DataType, Case.SubType, Case.Length);
    EXPECT_EQ(Definition.DataSize(), Case.DataSize);
}

// A new data type or subtype needs a row here. The last two rows pin the fallback: a type that is
// not known gives size 0 and an empty name instead of an error.
INSTANTIATE_TEST_SUITE_P(
    StorageDataAllTypes, StorageDataTypeSizes,
    ::testing::Values(TTypeCase{dtString, stPlain, 20, 21, "String"}, TTypeCase{dtString, stFixedChar, 20, 21, "FixedChar"},
                      TTypeCase{dtString, stWideChar, 10, 21, ""}, TTypeCase{dtString, stGUID, 38, 39, "GUID"},
                      TTypeCase{dtString, stPlain, 512, 513, "String"}, TTypeCase{dtDate, stPlain, 0, 4, "Date"},
                      TTypeCase{dtBlob, stPlain, 0, 8, "BLOB"}, TTypeCase{dtBlob, stMemo, 0, 8, "Memo"},
                      TTypeCase{dtBlob, stGraphic, 0, 8, "Graphic"}, TTypeCase{dtBoolean, stPlain, 0, 2, "Boolean"},
                      TTypeCase{dtSmallInt, stPlain, 0, 2, "SmallInt"}, TTypeCase{dtInteger, stPlain, 0, 4, "Integer"},
                      TTypeCase{dtInteger, stAutoInc, 0, 4, "AutoInc"}, TTypeCase{dtFloat, stPlain, 0, 8, "Float"},
                      TTypeCase{dtFloat, stMoney, 0, 8, "Currency"}, TTypeCase{dtBCD, stPlain, 0, 34, "BCD"},
                      TTypeCase{dtBytes, stPlain, 16, 16, "Bytes"}, TTypeCase{dtTime, stPlain, 0, 4, "Time"},
                      TTypeCase{dtTimestamp, stPlain, 0, 8, "Timestamp"}, TTypeCase{dtWord, stPlain, 0, 2, "Word"},
                      TTypeCase{dtVarBytes, stPlain, 100, 100, "VarBytes"}, TTypeCase{dtLargeInt, stPlain, 0, 8, "LargeInt"},
                      TTypeCase{dtUnknown, stPlain, 5, 0, ""}, TTypeCase{13, stPlain, 5, 0, ""}));

TEST(StorageDataTypes, RecordLengthRoundsUpToEight) {
    // 25 is where the field area of a record starts, and 5 is one integer field: a flag byte and
    // four value bytes. The sum of 30 goes up to 32, an exact multiple stays as it is, and 33 goes
    // to 40.
    EXPECT_EQ(RoundRecordLength(25 + 5), 32u);
    EXPECT_EQ(RoundRecordLength(32), 32u);
    EXPECT_EQ(RoundRecordLength(33), 40u);
    // 13 is a gap among the type numbers, so a plain range check against the highest type would
    // wrongly accept it.
    EXPECT_FALSE(IsKnownDataType(0));
    EXPECT_FALSE(IsKnownDataType(13));
    EXPECT_TRUE(IsKnownDataType(dtLargeInt));
}

// --- Field definition record -----------------------------------------------------------------

TEST(StorageDataTypes, FieldDefinitionOffsets) {
    // The 16-bit values used here have different high and low bytes, so a swapped byte order shows
    // up as well as a wrong offset.
    TOMBRIXFieldDefinition D(0x0102, "Amount", dtBCD, stPlain, 0, 4);
    D.SetDescription("Money owed");
    D.SetOffset(0x0A0B);
    D.SetRequired(true);
    D.SetCharCase(ccUpperCase);
    D.SetMinimum("-1");
    D.SetMaximum("1000");
    D.SetDefault("0");
    D.SetCompression(6);
    D.SetExpressionField(true);
    D.SetHidden(true);
    D.SetFieldOrigin("T.Amount");
    D.SetOriginFieldNum(0x0304);
    D.SetFieldPos(0x0506);
    D.SetFieldDatabaseOrigin("/db");
    const uint8_t* B = D.Bytes();
    EXPECT_EQ(B[0], 0x02);
    EXPECT_EQ(B[1], 0x01);
    // Texts are stored as a length byte followed by the characters. The name's length is at 2 and
    // its text starts at 3; the 60 characters it may have end at 62, right before the
    // description's length byte at 63.
    EXPECT_EQ(B[2], 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(B + 3), 6), "Amount");
    // First byte after the six characters of the name (3 + 6); the unused tail of a text is zero.
    EXPECT_EQ(B[9], 0);
    EXPECT_EQ(B[63], 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(B + 64), 10), "Money owed");
    EXPECT_EQ(B[164], dtBCD);
    EXPECT_EQ(B[165], 0);
    EXPECT_EQ(LoadLE16(B + 166), 0);
    EXPECT_EQ(B[168], 4);
    EXPECT_EQ(LoadLE16(B + 169), 34);
    EXPECT_EQ(B[171], 4);
    EXPECT_EQ(LoadLE16(B + 172), 0x0A0B);
    EXPECT_EQ(B[174], 1);
    EXPECT_EQ(B[175], 2);
    // Minimum, maximum and default each take a length byte and 100 bytes of text, so they start at
    // 176, 277 and 378, and the next setting follows at 479.
    EXPECT_EQ(B[176], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(B + 177), 2), "-1");
    EXPECT_EQ(B[277], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(B + 278), 4), "1000");
    EXPECT_EQ(B[378], 1);
    EXPECT_EQ(B[379], '0');
    EXPECT_EQ(B[479], 6);
    // The expression flag, the first byte past the 480 that memory and disk have in common.
    EXPECT_EQ(B[480], 1);
    // Hidden lies at 489 in memory but at 485 in the disk image, so the two forms cannot be copied
    // into each other as a whole.
    EXPECT_EQ(B[489], 1);
    EXPECT_EQ(B[490], 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(B + 491), 8), "T.Amount");
    EXPECT_EQ(LoadLE16(B + 591), 0x0304);
    EXPECT_EQ(LoadLE16(B + 593), 0x0506);
    EXPECT_EQ(B[595], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(B + 596), 3), "/db");
}

// Saves a definition, checks the image byte by byte, then loads a dirtied copy of it. Both
// directions have to treat the bytes from 480 on separately, because memory and disk use them
// differently.
TEST(StorageDataTypes, DiskImageCarriesOnlyDiskFields) {
    TOMBRIXFieldDefinition D(3, "Name", dtString, stPlain, 30);
    D.SetHidden(true);
    D.SetExpressionField(true);
    D.SetFieldOrigin("T.Name");
    D.SetFieldPos(9);
    uint8_t Disk[768];
    // A non-zero fill exposes any byte that SaveToDisk leaves unwritten; the buffer may hold
    // anything before the call.
    std::memset(Disk, 0xEE, sizeof(Disk));
    D.SaveToDisk(Disk);
    EXPECT_EQ(std::memcmp(Disk, D.Bytes(), 480), 0);
    // Of the members past 480 only Hidden reaches the disk, as the 1 at 485. The expression flag,
    // the field origin and the position were set above and must still come out as zero.
    for (uint32_t I = 480; I < 768; ++I) EXPECT_EQ(Disk[I], I == 485 ? 1 : 0) << "byte " << I;

    // Reading takes the disk fields and Hidden (moved to 489); everything else stays zero.
    uint8_t Dirty[768];
    std::memcpy(Dirty, Disk, sizeof(Dirty));
    // Together with the next line this dirties everything from 480 on except 485, the one byte
    // there that loading may use. Garbage in the rest of the image must not reach the loaded
    // definition.
    std::memset(Dirty + 486, 0x55, 768 - 486);
    std::memset(Dirty + 480, 0x77, 5);
    TOMBRIXFieldDefinition Read;
    Read.LoadFromDisk(Dirty);
    EXPECT_EQ(std::memcmp(Read.Bytes(), D.Bytes(), 480), 0);
    EXPECT_TRUE(Read.Hidden());
    EXPECT_FALSE(Read.ExpressionField());
    EXPECT_EQ(Read.Expression(), nullptr);
    // 489 is left out because it holds the Hidden flag taken from 485, which was checked above.
    for (uint32_t I = 480; I < 768; ++I) {
        if (I != 489) {
            EXPECT_EQ(Read.Bytes()[I], 0) << "byte " << I;
        }
    }
}

TEST(StorageDataTypes, NamesAreCutAndDamagedLengthsClamped) {
    TOMBRIXFieldDefinition D;
    D.SetFieldName(std::string(70, 'x'));
    EXPECT_EQ(D.FieldNameLength(), 60);
    EXPECT_EQ(D.FieldName(), std::string(60, 'x'));
    // Writes past the setter, which would have cut the name, to imitate a definition whose stored
    // length exceeds the 60 characters there is room for.
    D.Bytes()[2] = 200;  // a damaged length byte of the name
    EXPECT_EQ(D.FieldName().size(), 60u);
    // The raw form believes the length byte and returns 200 characters, so it can include bytes of
    // the members after the name. Use FieldName where a proper name is needed.
    EXPECT_EQ(D.RawFieldName().size(), 200u);
    D.SetDescription(std::string(150, 'd'));
    EXPECT_EQ(D.Description().size(), 100u);
    // Names compare without regard to case or surrounding blanks, but a longer name with the same
    // beginning is a different one.
    EXPECT_TRUE(SameName("  CustNo ", "custno"));
    EXPECT_FALSE(SameName("CustNo", "CustNo2"));
}

// The two pseudo fields describe parts of the record header as if they were columns. The ID takes
// bytes 5 to 8 and the hash 9 to 24, which ends exactly where the field area starts at 25. Their
// numbers come from the top of the 16-bit range.
TEST(StorageDataTypes, PseudoFields) {
    TOMBRIXFieldDefinition ID = RecordIDFieldDefinition();
    EXPECT_EQ(ID.FieldNum(), 65535);
    EXPECT_EQ(ID.FieldName(), "RecordID");
    EXPECT_EQ(ID.DataType(), dtInteger);
    EXPECT_EQ(ID.DataSize(), 4);
    EXPECT_EQ(ID.Offset(), 5);
    TOMBRIXFieldDefinition Hash = RecordHashFieldDefinition();
    EXPECT_EQ(Hash.FieldNum(), 65534);
    EXPECT_EQ(Hash.FieldName(), "RecordHash");
    EXPECT_EQ(Hash.DataType(), dtBytes);
    EXPECT_EQ(Hash.SubType(), stRecordHash);
    EXPECT_EQ(Hash.Length(), 16);
    EXPECT_EQ(Hash.DataSize(), 16);
    EXPECT_EQ(Hash.Offset(), 9);

    // They read the record header directly and are never blank.
    uint8_t Record[32] = {};
    // The value is stored at the offset itself. An ordinary field has its flag byte there and its
    // value one byte later, so code that adds 1 without asking would read a pseudo field wrongly.
    StoreLE32(Record + 5, 4711);
    EXPECT_FALSE(FieldIsBlank(ID, Record));
    EXPECT_EQ(GetInt32Value(ID, Record), 4711);
    EXPECT_EQ(FieldValuePtr(Hash, Record), Record + 9);
}

// --- Dates and times -------------------------------------------------------------------------

struct TDateCase {
    // Signed, since the calendar goes on below year 1 through year 0 to negative years.
    int32_t Year;
    uint32_t Month;
    uint32_t Day;
    // Day 1 is 0001-01-01, and earlier days are zero or negative.
    int32_t DayNumber;
    const char* Text;
};

class StorageDataDates : public ::testing::TestWithParam<TDateCase> {};

// Runs one date through all four conversions: parts to number, number to parts, number to text and
// text to number. The text has to parse back to the same day, including a year with a minus sign.
TEST_P(StorageDataDates, DayNumbersAndText) {
    const TDateCase& Case = GetParam();
    ASSERT_TRUE(IsValidDate(Case.Year, Case.Month, Case.Day));
    EXPECT_EQ(EncodeDayNumber(Case.Year, Case.Month, Case.Day), Case.DayNumber);
    int32_t Year = 0;
    uint32_t Month = 0;
    uint32_t Day = 0;
    DecodeDayNumber(Case.DayNumber, Year, Month, Day);
    EXPECT_EQ(Year, Case.Year);
    EXPECT_EQ(Month, Case.Month);
    EXPECT_EQ(Day, Case.Day);
    EXPECT_EQ(FormatDate(Case.DayNumber), Case.Text);
    int32_t Parsed = 0;
    ASSERT_TRUE(ParseDateLiteral(Case.Text, Parsed));
    EXPECT_EQ(Parsed, Case.DayNumber);
}

// The Gregorian rules apply to all dates, also those before 1582, so there is no jump in the
// count. As an example, 1970-01-01 is 719163; 10957 days lead to 2000-01-01, and 31 + 29 more give
// 730180 for 2000-03-01, which needs the leap day of 2000.
INSTANTIATE_TEST_SUITE_P(
    StorageDataCalendar, StorageDataDates,
    ::testing::Values(TDateCase{1, 1, 1, 1, "0001-01-01"}, TDateCase{1899, 12, 30, 693594, "1899-12-30"},
                      TDateCase{1970, 1, 1, 719163, "1970-01-01"}, TDateCase{2000, 3, 1, 730180, "2000-03-01"},
                      TDateCase{2024, 2, 29, 738945, "2024-02-29"}, TDateCase{9999, 12, 31, 3652059, "9999-12-31"},
                      TDateCase{1582, 10, 15, 577736, "1582-10-15"},
                      // Before year 1: year 0 (1 BC) is a leap year of 366 days.
                      TDateCase{0, 12, 31, 0, "0000-12-31"}, TDateCase{0, 1, 1, -365, "0000-01-01"},
                      TDateCase{-1, 12, 31, -366, "-0001-12-31"}));

TEST(StorageDataTypes, DayNumbersRoundTripAcrossCenturies) {
    // Starts more than two thousand years before year 1 and ends at 9999-12-31. The step of 997
    // days is no multiple of a week or a year, so the samples fall on changing months and days.
    for (int32_t DayNumber = -800000; DayNumber <= 3652059; DayNumber += 997) {
        int32_t Year = 0;
        uint32_t Month = 0;
        uint32_t Day = 0;
        DecodeDayNumber(DayNumber, Year, Month, Day);
        ASSERT_TRUE(IsValidDate(Year, Month, Day)) << DayNumber;
        ASSERT_EQ(EncodeDayNumber(Year, Month, Day), DayNumber);
    }
    // A century year is a leap year only if 400 divides it: 1900 is none, 2000 is one.
    EXPECT_FALSE(IsValidDate(1900, 2, 29));
    EXPECT_TRUE(IsValidDate(2000, 2, 29));
    EXPECT_FALSE(IsValidDate(2023, 4, 31));
    EXPECT_FALSE(IsValidDate(2023, 0, 1));
}

TEST(StorageDataTypes, TimesAndTimestamps) {
    // 1 * 3600000 + 2 * 60000 + 3 * 1000 + 4 = 3723004 milliseconds since midnight.
    EXPECT_EQ(EncodeTimeMs(1, 2, 3, 4), 3723004);
    EXPECT_EQ(FormatTime(3723004), "01:02:03.004");
    // Seconds and milliseconds are left out when they are zero, so the text has the shortest form
    // that still parses to the same time.
    EXPECT_EQ(FormatTime(EncodeTimeMs(13, 5, 0, 0)), "13:05");
    EXPECT_EQ(FormatTime(EncodeTimeMs(13, 5, 9, 0)), "13:05:09");

    double Stamp = EncodeTimestamp(738945, 3723004);
    // A timestamp is a count of milliseconds in a double. Values of this size, about 6.4e13, are
    // far below 2^53 and therefore exact, which is why a plain equality check is right here.
    EXPECT_EQ(Stamp, 738945.0 * 86400000.0 + 3723004.0);
    EXPECT_EQ(FormatTimestamp(Stamp), "2024-02-29 01:02:03.004");
    int32_t DayNumber = 0;
    int32_t TimeMs = 0;
    DecodeTimestamp(Stamp, DayNumber, TimeMs);
    EXPECT_EQ(DayNumber, 738945);
    EXPECT_EQ(TimeMs, 3723004);
    // Before day 0 the time of day still counts forward from midnight.
    DecodeTimestamp(EncodeTimestamp(-5, 1000), DayNumber, TimeMs);
    // The stamp is -5 * 86400000 + 1000 = -431999000. Division that truncates toward zero would
    // give day -4 and a negative time, so decoding has to round the day down.
    EXPECT_EQ(DayNumber, -5);
    EXPECT_EQ(TimeMs, 1000);

    // Days since 1899-12-30: noon of 1900-01-01 is 2.5.
    EXPECT_DOUBLE_EQ(DayNumberToDateTime(EncodeDayNumber(1900, 1, 1), 12 * 3600000), 2.5);
    // The way back: the whole part, 2, is the days after 1899-12-30, and the fraction of .5 is 12
    // hours.
    DateTimeToDayNumber(2.5, DayNumber, TimeMs);
    EXPECT_EQ(DayNumber, EncodeDayNumber(1900, 1, 1));
    EXPECT_EQ(TimeMs, 12 * 3600000);
}

TEST(StorageDataTypes, LocalClockAgreesWithItself) {
    // The order of the three readings matters: the day number has to be taken between the two
    // clock readings, or the bounds below would not hold around midnight.
    double Before = LocalNowDateTime();
    int32_t Today = LocalTodayDayNumber();
    double After = LocalNowDateTime();
    // Today's day number lies between the two readings (a midnight in between is allowed).
    EXPECT_GE(Today, static_cast<int32_t>(Before) + OMBRIX_DATETIME_DELTA);
    // The delta moves a count from 1899-12-30 to day numbers. The cast drops the time of day,
    // which leaves the whole day to compare.
    EXPECT_LE(Today, static_cast<int32_t>(After) + OMBRIX_DATETIME_DELTA);
    EXPECT_GE(After, Before);
    EXPECT_GT(Today, EncodeDayNumber(2020, 1, 1));
    int32_t TimeMs = LocalTimeOfDayMs();
    EXPECT_GE(TimeMs, 0);
    EXPECT_LT(TimeMs, OMBRIX_MSECS_PER_DAY);
}

// --- Literals and value texts ----------------------------------------------------------------

TEST(StorageDataTypes, ParsedLiteralValues) {
    int32_t Ms = 0;
    ASSERT_TRUE(ParseTimeLiteral("01:02:03.5", Ms));
    // The digits after the point are a fraction of a second, so .5 means 500 milliseconds and not
    // 5.
    EXPECT_EQ(Ms, 3723500);
    ASSERT_TRUE(ParseTimeLiteral(" 7:05 ", Ms));
    // Surrounding blanks and an hour of one digit are accepted on input, though formatting writes
    // two digits.
    EXPECT_EQ(Ms, EncodeTimeMs(7, 5, 0, 0));
    double Stamp = 0;
    ASSERT_TRUE(ParseTimestampLiteral("2024-02-29   23:59:59.999", Stamp));
    EXPECT_EQ(Stamp, EncodeTimestamp(738945, EncodeTimeMs(23, 59, 59, 999)));
    // A date alone means midnight of that day. A time alone, as in the next literal, is put on day
    // 0.
    ASSERT_TRUE(ParseTimestampLiteral("2024-02-29", Stamp));
    EXPECT_EQ(Stamp, EncodeTimestamp(738945, 0));
    ASSERT_TRUE(ParseTimestampLiteral("10:00", Stamp));
    EXPECT_EQ(Stamp, EncodeTimestamp(0, 36000000));
    int64_t Integer = 0;
    // The lowest 64-bit value has no positive counterpart, so a parser that reads the digits into
    // a signed number and negates it afterwards would overflow here.
    ASSERT_TRUE(ParseIntegerLiteral("-9223372036854775808", INT64_MIN, INT64_MAX, Integer));
    EXPECT_EQ(Integer, INT64_MIN);
    ASSERT_TRUE(ParseIntegerLiteral("+42", INT32_MIN, INT32_MAX, Integer));
    EXPECT_EQ(Integer, 42);
    double Real = 0;
    ASSERT_TRUE(ParseFloatLiteral("-1.5e3", Real));
    EXPECT_EQ(Real, -1500.0);
    ASSERT_TRUE(ParseFloatLiteral(".25", Real));
    EXPECT_EQ(Real, 0.25);
    // A number too small for a double becomes 0 and counts as parsed. One too large, such as
    // 1e400, is refused; the table of value texts below has that case.
    ASSERT_TRUE(ParseFloatLiteral("1e-400", Real));
    EXPECT_EQ(Real, 0.0);
    bool Flag = false;
    ASSERT_TRUE(ParseBooleanLiteral("tRuE", Flag));
    EXPECT_TRUE(Flag);
}

// One text and whether it may stand as a value of the type. Validity is wider than what
// PutValueText can store: the CURRENT_ words are valid here but are not constants.
struct TValueTextCase {
    uint8_t DataType;
    uint8_t SubType;
    const char* Text;
    bool Valid;
};

class StorageDataValueTexts : public ::testing::TestWithParam<TValueTextCase> {};

TEST_P(StorageDataValueTexts, Validity) {
    const TValueTextCase& Case = GetParam();
    // The cast makes the type print as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(IsValidValueText(Case.DataType, Case.SubType, Case.Text), Case.Valid)
        << "type " << int(Case.DataType) << " text '" << Case.Text << "'";
}

// The rows sit close to the limits: the last valid number of a type next to the first invalid one,
// and a real leap day next to a false one. The CURRENT_ words ignore case and must suit the type:
// a timestamp takes all three, a date refuses CURRENT_TIME and a time refuses CURRENT_DATE. For
// BCD, 1e70 fails because its 71 digits exceed the 64 that fit.
INSTANTIATE_TEST_SUITE_P(
    StorageDataLiterals, StorageDataValueTexts,
    ::testing::Values(
        TValueTextCase{dtString, stPlain, "anything at all", true}, TValueTextCase{dtString, stGUID, "CURRENT_GUID", true},
        TValueTextCase{dtBytes, stPlain, "\x01\x02", true}, TValueTextCase{dtVarBytes, stPlain, "x", true},
        TValueTextCase{dtBlob, stPlain, "x", false}, TValueTextCase{dtBlob, stMemo, "", true},
        TValueTextCase{dtUnknown, stPlain, "1", false}, TValueTextCase{dtDate, stPlain, "2024-02-29", true},
        TValueTextCase{dtDate, stPlain, "2023-02-29", false}, TValueTextCase{dtDate, stPlain, "2024-13-01", false},
        TValueTextCase{dtDate, stPlain, "current_date", true}, TValueTextCase{dtDate, stPlain, "CURRENT_TIME", false},
        TValueTextCase{dtDate, stPlain, "2024/01/01", false}, TValueTextCase{dtDate, stPlain, "12345-01-01", false},
        TValueTextCase{dtTime, stPlain, "23:59:59.999", true}, TValueTextCase{dtTime, stPlain, "24:00", false},
        TValueTextCase{dtTime, stPlain, "12:60", false}, TValueTextCase{dtTime, stPlain, "12", false},
        TValueTextCase{dtTime, stPlain, "CURRENT_TIME", true}, TValueTextCase{dtTime, stPlain, "CURRENT_DATE", false},
        TValueTextCase{dtTimestamp, stPlain, "2024-01-02 03:04:05", true},
        TValueTextCase{dtTimestamp, stPlain, "2024-01-02", true}, TValueTextCase{dtTimestamp, stPlain, "03:04", true},
        TValueTextCase{dtTimestamp, stPlain, "2024-01-02T03:04", false},
        TValueTextCase{dtTimestamp, stPlain, "Current_Timestamp", true},
        TValueTextCase{dtTimestamp, stPlain, "CURRENT_DATE", true}, TValueTextCase{dtTimestamp, stPlain, "CURRENT_TIME", true},
        TValueTextCase{dtBoolean, stPlain, "TRUE", true}, TValueTextCase{dtBoolean, stPlain, "false", true},
        TValueTextCase{dtBoolean, stPlain, "1", false}, TValueTextCase{dtBoolean, stPlain, "yes", false},
        TValueTextCase{dtSmallInt, stPlain, "-32768", true}, TValueTextCase{dtSmallInt, stPlain, "32768", false},
        TValueTextCase{dtWord, stPlain, "65535", true}, TValueTextCase{dtWord, stPlain, "-1", false},
        TValueTextCase{dtInteger, stPlain, "2147483647", true}, TValueTextCase{dtInteger, stPlain, "2147483648", false},
        TValueTextCase{dtInteger, stAutoInc, "1.5", false}, TValueTextCase{dtInteger, stPlain, "12abc", false},
        TValueTextCase{dtLargeInt, stPlain, "9223372036854775807", true},
        TValueTextCase{dtLargeInt, stPlain, "9223372036854775808", false}, TValueTextCase{dtFloat, stPlain, "1.5e10", true},
        TValueTextCase{dtFloat, stMoney, "-0.01", true}, TValueTextCase{dtFloat, stPlain, "5.", true},
        TValueTextCase{dtFloat, stPlain, "1e", false}, TValueTextCase{dtFloat, stPlain, "1e400", false},
        TValueTextCase{dtFloat, stPlain, "inf", false}, TValueTextCase{dtFloat, stPlain, "1,5", false},
        TValueTextCase{dtBCD, stPlain, "123.45", true}, TValueTextCase{dtBCD, stPlain, "1e3", true},
        TValueTextCase{dtBCD, stPlain, "1e70", false}, TValueTextCase{dtBCD, stPlain, "abc", false}));

// --- BCD ---------------------------------------------------------------------------------------

TEST(StorageDataTypes, BCDPackedLayout) {
    // Byte 0 is the number of digits, byte 1 the decimal places with the sign in the top bit, and
    // then come two digits per byte, high half first. In the 34 bytes of the value this leaves 32
    // for digits, so 64 digits at most.
    uint8_t BCD[OMBRIX_BCD_SIZE];
    ASSERT_TRUE(TextToBCD("123.45", 2, BCD));
    EXPECT_EQ(BCD[0], 5);
    EXPECT_EQ(BCD[1], 2);
    EXPECT_EQ(BCD[2], 0x12);
    EXPECT_EQ(BCD[3], 0x34);
    // The fifth digit fills the high half; the unused low half is zero.
    EXPECT_EQ(BCD[4], 0x50);
    // The unused bytes are written as zero, so equal values have equal bytes and can be compared
    // with memcmp.
    for (uint32_t I = 5; I < OMBRIX_BCD_SIZE; ++I) EXPECT_EQ(BCD[I], 0);
    ASSERT_TRUE(TextToBCD("-0.5", 2, BCD));
    // -0.5 with two places is kept as the digits 0, 5 and 0: the zero before the point counts as a
    // digit. Byte 1 is 0x80 for the minus sign plus 2 places.
    EXPECT_EQ(BCD[0], 3);
    EXPECT_EQ(BCD[1], 0x82);
    EXPECT_EQ(BCD[2], 0x05);
    EXPECT_EQ(BCD[3], 0x00);
    EXPECT_EQ(BCDToText(BCD), "-0.50");
}

struct TBCDCase {
    const char* Text;
    // Places the result must have, whatever the text has: missing ones are filled with zeros and
    // surplus ones are rounded away.
    uint8_t Places;
    const char* Expected;  // nullptr: not convertible
};

class StorageDataBCD : public ::testing::TestWithParam<TBCDCase> {};

TEST_P(StorageDataBCD, TextConversion) {
    const TBCDCase& Case = GetParam();
    uint8_t BCD[OMBRIX_BCD_SIZE];
    bool Converted = TextToBCD(Case.Text, Case.Places, BCD);
    // A refused text ends the test here, before the uninitialized buffer is read.
    if (Case.Expected == nullptr) {
        EXPECT_FALSE(Converted) << Case.Text;
        return;
    }
    ASSERT_TRUE(Converted) << Case.Text;
    EXPECT_TRUE(IsValidBCD(BCD));
    // BCDPlaces has to leave out the sign bit, or the negative rows would report 128 too many.
    EXPECT_EQ(BCDPlaces(BCD), Case.Places);
    EXPECT_EQ(BCDToText(BCD), Case.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    StorageDataRounding, StorageDataBCD,
    ::testing::Values(TBCDCase{"1.005", 2, "1.01"}, TBCDCase{"-2.675", 2, "-2.68"}, TBCDCase{"9.995", 2, "10.00"},
                      TBCDCase{"1e2", 0, "100"}, TBCDCase{"-0.0001", 2, "0.00"}, TBCDCase{"0", 0, "0"},
                      TBCDCase{"000123", 1, "123.0"}, TBCDCase{"+.5", 0, "1"}, TBCDCase{"12345678901234567890", 4,
                                                                                        "12345678901234567890.0000"},
                      TBCDCase{"1.5e-1", 1, "0.2"}, TBCDCase{"1", 63, "1.000000000000000000000000000000000000000000000000000000000000000"},
                      TBCDCase{"10", 63, nullptr}, TBCDCase{"1", 64, nullptr}, TBCDCase{"1e64", 0, nullptr},
                      TBCDCase{"1.2.3", 0, nullptr}, TBCDCase{"", 0, nullptr}));

TEST(StorageDataTypes, BCDValidityAndDoubles) {
    uint8_t BCD[OMBRIX_BCD_SIZE] = {};
    BCD[0] = 2;
    BCD[2] = 0x1A;  // a nibble that is no digit
    EXPECT_FALSE(IsValidBCD(BCD));
    // Text conversion does not fail on a damaged value but returns 0, so callers that must tell
    // damage from zero have to ask IsValidBCD first.
    EXPECT_EQ(BCDToText(BCD), "0");
    // One digit more than the 64 there is room for. The digit byte is made valid again so that
    // only the count can be the reason for the refusal.
    BCD[0] = 65;
    BCD[2] = 0x12;
    EXPECT_FALSE(IsValidBCD(BCD));
    ASSERT_TRUE(DoubleToBCD(-1234.5678, 2, BCD));
    EXPECT_EQ(BCDToText(BCD), "-1234.57");
    double Value = 0;
    ASSERT_TRUE(BCDToDouble(BCD, Value));
    EXPECT_DOUBLE_EQ(Value, -1234.57);
}

struct TScaledBCDCase {
    // The value times 10000, so 12345 stands for 1.2345.
    int64_t TenThousandths;
    uint8_t Places;
    const char* Expected;  // nullptr: no packed decimal
};

class StorageDataScaledBCD : public ::testing::TestWithParam<TScaledBCDCase> {};

// Scaled integers in ten-thousandths to packed decimals, and back through the key integer.
TEST_P(StorageDataScaledBCD, ScaledIntegers) {
    const TScaledBCDCase& Case = GetParam();
    uint8_t BCD[OMBRIX_BCD_SIZE];
    const bool Converted = ScaledIntegerToBCD(Case.TenThousandths, Case.Places, BCD);
    if (Case.Expected == nullptr) {
        EXPECT_FALSE(Converted) << Case.TenThousandths;
        return;
    }
    ASSERT_TRUE(Converted) << Case.TenThousandths;
    EXPECT_TRUE(IsValidBCD(BCD));
    EXPECT_EQ(BCDToText(BCD), Case.Expected);
    // The same number converted from text serves as a yardstick. Both buffers start uninitialized,
    // so the comparison also proves that both conversions write every byte.
    uint8_t Reference[OMBRIX_BCD_SIZE];
    ASSERT_TRUE(TextToBCD(Case.Expected, Case.Places, Reference));
    EXPECT_EQ(std::memcmp(BCD, Reference, OMBRIX_BCD_SIZE), 0) << "canonical form of " << Case.Expected;
    // With fewer than four places digits may have been rounded away: 12345 becomes 1.23 and cannot
    // be recovered. From four places on the way back is exact, up to both ends of the 64-bit
    // range.
    if (Case.Places >= 4) {
        EXPECT_EQ(BCDToKeyInteger(BCD), Case.TenThousandths);
    }
}

// At two places the last two digits decide: 45 of 12345 is dropped, 50 of 12350 rounds up, and the
// negative value mirrors it. -49 rounds to zero without a sign. 100000 stands for 10, which with
// 63 places would need 65 digits.
INSTANTIATE_TEST_SUITE_P(
    StorageDataRounding, StorageDataScaledBCD,
    ::testing::Values(TScaledBCDCase{12345, 4, "1.2345"}, TScaledBCDCase{12345, 2, "1.23"},
                      TScaledBCDCase{12350, 2, "1.24"}, TScaledBCDCase{-12350, 2, "-1.24"},
                      TScaledBCDCase{-49, 2, "0.00"}, TScaledBCDCase{0, 0, "0"}, TScaledBCDCase{5000, 0, "1"},
                      TScaledBCDCase{-5000, 0, "-1"}, TScaledBCDCase{10000, 6, "1.000000"},
                      TScaledBCDCase{INT64_MAX, 4, "922337203685477.5807"},
                      TScaledBCDCase{INT64_MIN, 4, "-922337203685477.5808"}, TScaledBCDCase{100000, 63, nullptr},
                      TScaledBCDCase{1, 64, nullptr}, TScaledBCDCase{10000, 63, "1.000000000000000000000000000000000000000000000000000000000000000"},
                      TScaledBCDCase{0, 63, "0.000000000000000000000000000000000000000000000000000000000000000"}));

// --- GUID text ---------------------------------------------------------------------------------

TEST(StorageDataTypes, GUIDText) {
    // The first group of four bytes and the next two of two bytes are stored low byte first, so
    // they appear reversed in the text; the last eight bytes appear in stored order.
    const uint8_t GUID[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    std::string Text = GUIDToText(GUID);
    EXPECT_EQ(Text, "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    EXPECT_EQ(Text.size(), OMBRIX_GUID_LENGTH);
    uint8_t Back[16] = {};
    // Reading accepts lower case, though writing uses upper case. The braces are required, and a
    // character that is no hex digit is refused.
    ASSERT_TRUE(TextToGUID("{00112233-4455-6677-8899-aabbccddeeff}", Back));
    EXPECT_EQ(std::memcmp(Back, GUID, 16), 0);
    EXPECT_FALSE(TextToGUID("{00112233-4455-6677-8899-AABBCCDDEEFG}", Back));
    EXPECT_FALSE(TextToGUID("00112233-4455-6677-8899-AABBCCDDEEFF", Back));
    std::string Fresh = NewGUIDText();
    ASSERT_TRUE(TextToGUID(Fresh, Back));
    EXPECT_NE(Fresh, NewGUIDText());
}

// --- Stored forms ------------------------------------------------------------------------------

TEST(StorageDataTypes, StringTrailingBlanksAndBlankValues) {
    TOMBRIXFieldDefinition VarChar(1, "V", dtString, stPlain, 20);
    TOMBRIXFieldDefinition Char(2, "C", dtString, stFixedChar, 20);
    // The first field takes a flag byte at 25 and 21 value bytes from 26 to 46, so the second one
    // starts at 47 and ends at 68.
    VarChar.SetOffset(25);
    Char.SetOffset(47);
    ASSERT_EQ(VarChar.DataSize(), 21);
    uint8_t Record[80];
    // The fill shows which bytes a store touches: those of the field must change down to the last,
    // and 69, the first one beyond, must not.
    std::memset(Record, 0xCC, sizeof(Record));

    PutStringValue(VarChar, Record, "abc   ");
    PutStringValue(Char, Record, "abc   ");
    EXPECT_EQ(Record[25], 1);
    EXPECT_EQ(std::memcmp(Record + 26, "abc", 3), 0);
    for (int I = 29; I < 47; ++I) EXPECT_EQ(Record[I], 0) << I;  // zero-filled to DataSize
    EXPECT_EQ(GetStringValue(VarChar, Record), "abc");
    EXPECT_EQ(Record[47], 1);
    // FixedChar keeps trailing blanks where a plain string drops them. This also decides blankness
    // below: a value of blanks only becomes blank in the plain string but remains a value in
    // FixedChar.
    EXPECT_EQ(GetStringValue(Char, Record), "abc   ");
    EXPECT_EQ(Record[69], 0xCC);  // nothing beyond the field is touched

    PutStringValue(VarChar, Record, "");
    EXPECT_EQ(Record[25], 0);
    EXPECT_TRUE(FieldIsBlank(VarChar, Record));
    PutStringValue(VarChar, Record, "    ");
    EXPECT_TRUE(FieldIsBlank(VarChar, Record));
    PutStringValue(Char, Record, "    ");
    EXPECT_FALSE(FieldIsBlank(Char, Record));

    // Longer values are cut to Length characters and stay terminated.
    PutStringValue(VarChar, Record, std::string(30, 'z'));
    EXPECT_EQ(GetStringValue(VarChar, Record), std::string(20, 'z'));
    // The 20 characters fill 26 to 45, and the last byte of the field stays reserved for the
    // terminator.
    EXPECT_EQ(Record[26 + 20], 0);
}

TEST(StorageDataTypes, StringCharCase) {
    TOMBRIXFieldDefinition Upper(1, "U", dtString, stPlain, 10);
    Upper.SetOffset(25);
    Upper.SetCharCase(ccUpperCase);
    TOMBRIXFieldDefinition Lower(2, "L", dtString, stPlain, 10);
    // 25 plus the flag byte plus 11 value bytes (10 characters and the terminator).
    Lower.SetOffset(37);
    Lower.SetCharCase(ccLowerCase);
    uint8_t Record[64] = {};
    PutStringValue(Upper, Record, "MiXed 1 ");
    PutStringValue(Lower, Record, "MiXed 1 ");
    // Case conversion and the cut of trailing blanks work together; the digit and the inner blank
    // stay as they are.
    EXPECT_EQ(GetStringValue(Upper, Record), "MIXED 1");
    EXPECT_EQ(GetStringValue(Lower, Record), "mixed 1");
}

TEST(StorageDataTypes, FixedWidthValues) {
    TOMBRIXFieldDefinition Bool(1, "B", dtBoolean);
    Bool.SetOffset(25);
    TOMBRIXFieldDefinition Bytes(2, "Y", dtBytes, stPlain, 4);
    Bytes.SetOffset(28);
    uint8_t Record[40];
    std::memset(Record, 0xCC, sizeof(Record));
    // Any value other than zero is stored as 1, in two bytes after the flag.
    PutBooleanValue(Bool, Record, 5);
    EXPECT_EQ(Record[25], 1);
    EXPECT_EQ(LoadLE16(Record + 26), 1);
    PutBooleanValue(Bool, Record, 0);
    EXPECT_EQ(LoadLE16(Record + 26), 0);
    // False is a value: its bytes are zero but its flag is set, so blankness has to be read from
    // the flag and never from the value.
    EXPECT_FALSE(FieldIsBlank(Bool, Record));
    PutBytesValue(Bytes, Record, "\x01\x02", 2);
    EXPECT_EQ(Record[28], 1);
    EXPECT_EQ(Record[29], 1);
    EXPECT_EQ(Record[30], 2);
    // Two bytes were given for a field of four, and the rest is filled with zeros. 33 lies past
    // the field and keeps its fill.
    EXPECT_EQ(Record[31], 0);
    EXPECT_EQ(Record[32], 0);
    EXPECT_EQ(Record[33], 0xCC);
    PutFieldBlank(Bytes, Record);
    EXPECT_EQ(Record[28], 0);
    // Blanking clears the value as well as the flag, so that no old content stays in the record,
    // where it would enter the record hash.
    EXPECT_EQ(Record[29], 0);
}

TEST(StorageDataTypes, ValueTextsStoreTheirTypes) {
    struct TCase {
        uint8_t DataType;
        uint8_t Decimals;
        const char* Text;
        // The leading bytes expected after the flag, low byte first for the numbers.
        std::vector<uint8_t> Value;
    };
    // As an example, 738945 is 0x0B4681 and is stored as 81 46 0B 00. The BCD row has two digits,
    // one place and the digits 2 and 3 packed into one byte.
    const TCase Cases[] = {
        {dtDate, 0, "2024-02-29", {0x81, 0x46, 0x0B, 0x00}},  // 738945
        {dtTime, 0, "01:02:03.004", {0xFC, 0xCE, 0x38, 0x00}},  // 3723004
        {dtSmallInt, 0, "-2", {0xFE, 0xFF}},
        {dtWord, 0, "65535", {0xFF, 0xFF}},
        {dtInteger, 0, "-1", {0xFF, 0xFF, 0xFF, 0xFF}},
        {dtLargeInt, 0, "4294967296", {0, 0, 0, 0, 1, 0, 0, 0}},
        {dtFloat, 0, "1.5", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {dtBoolean, 0, "TRUE", {1, 0}},
        {dtBCD, 1, "2.25", {2, 1, 0x23, 0x00}},  // rounded to 2.3, then zero bytes
    };
    for (const TCase& Case : Cases) {
        TOMBRIXFieldDefinition Definition(1, "F", Case.DataType, stPlain, 0, Case.Decimals);
        Definition.SetOffset(25);
        uint8_t Record[80] = {};
        ASSERT_TRUE(PutValueText(Definition, Record, Case.Text)) << Case.Text;
        EXPECT_EQ(Record[25], 1) << Case.Text;
        EXPECT_EQ(std::vector<uint8_t>(Record + 26, Record + 26 + Case.Value.size()), Case.Value) << Case.Text;
    }
    TOMBRIXFieldDefinition Date(1, "D", dtDate);
    Date.SetOffset(25);
    uint8_t Record[40] = {};
    // A valid text for a date, but its value depends on the clock, so it cannot be stored as a
    // constant.
    EXPECT_FALSE(PutValueText(Date, Record, "CURRENT_DATE"));
    EXPECT_FALSE(PutValueText(Date, Record, "2024-02-30"));
    // The refused texts left the field blank instead of half written.
    EXPECT_EQ(Record[25], 0);
    TOMBRIXFieldDefinition Blob(1, "B", dtBlob);
    Blob.SetOffset(25);
    EXPECT_FALSE(PutValueText(Blob, Record, "x"));
}

// --- Record hash -------------------------------------------------------------------------------

TEST(StorageDataTypes, RecordHashCoversTheFieldArea) {
    uint8_t Record[48];
    for (uint32_t I = 0; I < sizeof(Record); ++I) Record[I] = static_cast<uint8_t>(I * 7);
    // The hash covers everything from the field area at 25 to the end of the record, 48 - 25 = 23
    // bytes. The header has to stay out because it holds the hash itself, at 9 to 24.
    EXPECT_EQ(CalcRecordHash(Record, 48), MD5Digest(Record + 25, 23));
    TMD5Digest Before = CalcRecordHash(Record, 48);
    Record[3] ^= 0xFF;  // the header does not enter the hash
    EXPECT_EQ(CalcRecordHash(Record, 48), Before);
    Record[47] ^= 0xFF;
    EXPECT_NE(CalcRecordHash(Record, 48), Before);
}

TEST(StorageDataTypes, MaskedHashSkipsBlobAndHiddenFields) {
    TOMBRIXFieldDefinition Definitions[3] = {TOMBRIXFieldDefinition(1, "I", dtInteger),
                                             TOMBRIXFieldDefinition(2, "B", dtBlob, stMemo),
                                             TOMBRIXFieldDefinition(3, "H", dtInteger)};
    // With their flag bytes the fields take 25 to 29, 30 to 38 and 39 to 43. The bytes from 44 to
    // 47 belong to no field.
    Definitions[0].SetOffset(25);
    Definitions[1].SetOffset(30);
    Definitions[2].SetOffset(39);
    Definitions[2].SetHidden(true);
    uint8_t Record[48] = {};
    // Work area of the same length as the record; the masked image can be built there while the
    // record stays as it is.
    uint8_t Scratch[48];
    PutInt32Value(Definitions[0], Record, 7);
    Record[40] = 0x99;  // padding inside a hidden field
    TMD5Digest Base = CalcMaskedRecordHash(Record, 48, Definitions, 3, Scratch);
    // Only field 1 survives the mask: the digest is that of a zero area with field 1 in it.
    uint8_t Expected[48] = {};
    // Flag and value of the integer, five bytes. The masked parts count as zeros and are not
    // skipped, so the digest still runs over all 23 bytes.
    std::memcpy(Expected + 25, Record + 25, 5);
    EXPECT_EQ(Base, MD5Digest(Expected + 25, 23));
    Record[31] = 0x42;  // BLOB reference
    PutInt32Value(Definitions[2], Record, 99);
    Record[45] = 0x11;  // padding
    // Three changes at once, in the BLOB reference, the hidden field and the padding, and none may
    // alter the digest. The plain CalcRecordHash would notice each of them.
    EXPECT_EQ(CalcMaskedRecordHash(Record, 48, Definitions, 3, Scratch), Base);
    PutInt32Value(Definitions[0], Record, 8);
    EXPECT_NE(CalcMaskedRecordHash(Record, 48, Definitions, 3, Scratch), Base);

    // The BLOB hook mixes content in.
    int Calls = 0;
    // Without a hook the contents of a BLOB do not count in the masked hash. With one, the caller
    // feeds them into the running digest.
    TOMBRIXHashBlobFieldEvent Hook = [&](TMD5Context& Context, const TOMBRIXFieldDefinition& Definition,
                                         const uint8_t*) {
        ++Calls;
        EXPECT_EQ(Definition.FieldNum(), 2);
        Context.Update("blob", 4);
    };
    TMD5Digest WithHook = CalcMaskedRecordHash(Record, 48, Definitions, 3, Scratch, Hook);
    // Once for the BLOB and not for the hidden integer. The flag byte of the BLOB at 30 was never
    // set, so the hook is called for a blank BLOB too and has to cope with that.
    EXPECT_EQ(Calls, 1);
    // Compared with a fresh digest of the same record and not with Base, because field 1 has
    // changed since Base was taken.
    EXPECT_NE(WithHook, CalcMaskedRecordHash(Record, 48, Definitions, 3, Scratch));
}

}  // namespace
}  // namespace ombrix
