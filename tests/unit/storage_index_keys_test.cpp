// Key encodings: for every field type a table of values in the engine's order whose keys
// must sort the same way, byte by byte; the exact key bytes of some values; key sizes;
// descending fields, locale collation, prefix fills and full-text keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_index_keys.h"
#include "unit/support/field_layout.h"

namespace ombrix {
namespace {

// A table with one field of every keyable type, offsets laid out in order.
std::vector<TOMBRIXFieldDefinition> AllTypeFields() {
    // The number of each definition is its position plus 1, so field n sits at Fields[n - 1]. The
    // tests index the list that way (Fields[4] is field 5), so a new type belongs at the end, with
    // the next number.
    std::vector<TOMBRIXFieldDefinition> Fields = {
        TOMBRIXFieldDefinition(1, "S", dtString, stPlain, 12),
        TOMBRIXFieldDefinition(2, "D", dtDate),
        TOMBRIXFieldDefinition(3, "B", dtBoolean),
        TOMBRIXFieldDefinition(4, "SI", dtSmallInt),
        TOMBRIXFieldDefinition(5, "I", dtInteger),
        TOMBRIXFieldDefinition(6, "A", dtInteger, stAutoInc),
        TOMBRIXFieldDefinition(7, "F", dtFloat),
        TOMBRIXFieldDefinition(8, "C", dtFloat, stMoney),
        TOMBRIXFieldDefinition(9, "N", dtBCD, stPlain, 0, 6),
        TOMBRIXFieldDefinition(10, "Y", dtBytes, stPlain, 4),
        TOMBRIXFieldDefinition(11, "T", dtTime),
        TOMBRIXFieldDefinition(12, "TS", dtTimestamp),
        TOMBRIXFieldDefinition(13, "W", dtWord),
        TOMBRIXFieldDefinition(14, "V", dtVarBytes, stPlain, 6),
        TOMBRIXFieldDefinition(15, "L", dtLargeInt),
        TOMBRIXFieldDefinition(16, "M", dtBlob, stMemo),
        TOMBRIXFieldDefinition(17, "G", dtString, stGUID, 38),
        TOMBRIXFieldDefinition(18, "FC", dtString, stFixedChar, 8),
    };
    // Fills in the offsets that the value setters and key layouts read; without them the fields
    // would not have their own places in the record.
    testing::PlaceFields(Fields);
    return Fields;
}

// Places a second copy of the fields just for the return value, the byte count that record buffers
// are allocated with. Built from the same list as AllTypeFields, it covers each offset used in the
// tests.
uint32_t RecordSize() {
    std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    return testing::PlaceFields(Fields);
}

// Builds a complete definition over one field of AllTypeFields. The key size is computed from the
// finished definition and stored in it, because Build refuses a definition whose stored size
// differs from the computed one. Uniqueness matters for the size: a non-unique index gets 4 more
// bytes for the record ID.
TOMBRIXIndexDefinition OneFieldIndex(uint16_t FieldNum, bool Unique = true, bool Descending = false,
                                     bool CaseInsensitive = false) {
    TOMBRIXIndexDefinition Definition;
    Definition.SetIndexName("K");
    Definition.SetKeyUnique(Unique);
    Definition.SetKeyCaseInsensitive(CaseInsensitive);
    Definition.AddKeyField(FieldNum, Descending);
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    uint32_t Size = 0;
    // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and compile
    // only in functions returning void.
    EXPECT_EQ(ComputeKeySize(Definition, Fields.data(), static_cast<uint32_t>(Fields.size()), Size), klOK);
    Definition.SetKeySize(static_cast<uint16_t>(Size));
    return Definition;
}

// Builds the layout from a new copy of the same fields. A failure is reported but the layout is
// returned anyway, so a test that expects Build to fail has to call it directly. Locale 0 gives
// plain byte order; the collation tests pass another locale.
TOMBRIXKeyLayout LayoutFor(const TOMBRIXIndexDefinition& Definition, uint32_t LocaleID = 0) {
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    TOMBRIXKeyLayout Layout;
    EXPECT_EQ(Layout.Build(Definition, 1, Fields.data(), static_cast<uint32_t>(Fields.size()), LocaleID), klOK);
    return Layout;
}

using RecordSetter = std::function<void(const TOMBRIXFieldDefinition&, uint8_t*)>;

// One value of a type: how it is stored, and whether it equals the value before it.
struct OrderedValue {
    // Used only in failure messages, so two values may share a label.
    std::string Label;
    // Writes the value into a record at the place the field definition gives.
    RecordSetter Set;
    // True when this value and the one before it must give identical key bytes, as with -0.0
    // followed by 0.0.
    bool EqualsPrevious = false;
};

struct TypeOrderCase {
    // Also returned by the suite's name generator, so it must be unique among the cases and hold
    // only characters gtest accepts in a test name.
    const char* Name;
    // One-based, and must name a field whose type suits the setters in Values.
    uint16_t FieldNum;
    std::vector<OrderedValue> Values;  // in the engine's ascending order
};

// gtest prints the parameter through this operator when a case fails; otherwise it would dump the
// bytes of the struct.
std::ostream& operator<<(std::ostream& Out, const TypeOrderCase& Case) { return Out << Case.Name; }

// Opens each table of the suite: a blank field gets indicator 0 and so sorts before the lowest
// real value of its type.
OrderedValue Blank() {
    return {"blank", [](const TOMBRIXFieldDefinition& F, uint8_t* R) { PutFieldBlank(F, R); }};
}
// Serves both Integer and AutoInc fields. The number is captured by value, as are those in the
// helpers below, because the setter runs long after the helper has returned.
OrderedValue Int32Value(int32_t V, bool Equal = false) {
    return {std::to_string(V), [V](const TOMBRIXFieldDefinition& F, uint8_t* R) { PutInt32Value(F, R, V); }, Equal};
}
OrderedValue SmallValue(int16_t V) {
    return {std::to_string(V), [V](const TOMBRIXFieldDefinition& F, uint8_t* R) { PutSmallIntValue(F, R, V); }};
}
OrderedValue WordValue(uint16_t V) {
    return {std::to_string(V), [V](const TOMBRIXFieldDefinition& F, uint8_t* R) { PutWordValue(F, R, V); }};
}
OrderedValue BoolValue(int V) {
    return {std::to_string(V), [V](const TOMBRIXFieldDefinition& F, uint8_t* R) { PutBooleanValue(F, R, V); }};
}
OrderedValue LargeValue(int64_t V) {
    return {std::to_string(V), [V](const TOMBRIXFieldDefinition& F, uint8_t* R) { PutLargeIntValue(F, R, V); }};
}
// std::to_string prints six decimals, so 1e-300 is labelled 0.000000; the setter still stores the
// exact double.
OrderedValue DoubleValue(double V, bool Equal = false) {
    return {std::to_string(V), [V](const TOMBRIXFieldDefinition& F, uint8_t* R) { PutDoubleValue(F, R, V); }, Equal};
}
OrderedValue TextValue(const std::string& V, bool Equal = false) {
    return {"'" + V + "'", [V](const TOMBRIXFieldDefinition& F, uint8_t* R) { PutStringValue(F, R, V); }, Equal};
}
// Sets a value from its text form, used here for times. A failed ASSERT in the lambda leaves only
// the lambda: the test goes on with whatever the record then holds, and the failure is still
// reported.
OrderedValue LiteralValue(const std::string& V, bool Equal = false) {
    return {V, [V](const TOMBRIXFieldDefinition& F, uint8_t* R) { ASSERT_TRUE(PutValueText(F, R, V)) << V; }, Equal};
}
// Takes values shorter than the field as well. In the 4-byte Bytes field {0, 1} must sort after
// {0, 0, 0, 1} and before {0x80}, so the bytes are compared from the left, not as a right-aligned
// number.
OrderedValue BytesValue(std::vector<uint8_t> V) {
    return {"bytes", [V](const TOMBRIXFieldDefinition& F, uint8_t* R) {
                PutBytesValue(F, R, V.data(), static_cast<uint32_t>(V.size()));
            }};
}
// A date is stored as a 32-bit day number, computed once here and used for both the label and the
// setter.
OrderedValue DayValue(int32_t Year, uint32_t Month, uint32_t Day) {
    const int32_t Number = EncodeDayNumber(Year, Month, Day);
    return {FormatDate(Number), [Number](const TOMBRIXFieldDefinition& F, uint8_t* R) { PutInt32Value(F, R, Number); }};
}
// Combines a day with the milliseconds since midnight into one double: 43200000 is noon and
// 86399999 the last millisecond of a day. The table puts the latter, in year 0, right before the
// first instant of year 1.
OrderedValue StampValue(int32_t Year, uint32_t Month, uint32_t Day, int32_t Ms) {
    const double Stamp = EncodeTimestamp(EncodeDayNumber(Year, Month, Day), Ms);
    return {FormatTimestamp(Stamp), [Stamp](const TOMBRIXFieldDefinition& F, uint8_t* R) { PutDoubleValue(F, R, Stamp); }};
}
// Converts the text with the field's own number of decimals, 6 for field 9. Those are more than
// the four places a key keeps, so different stored values can share a key and need the Equal flag.
OrderedValue BCDValue(const std::string& Text, bool Equal = false) {
    return {Text,
            [Text](const TOMBRIXFieldDefinition& F, uint8_t* R) {
                uint8_t BCD[OMBRIX_BCD_SIZE];
                // Must succeed before the buffer is stored, since BCD is not initialised. On
                // failure the lambda returns and the field stays as it was in the zeroed record.
                ASSERT_TRUE(TextToBCD(Text, F.Decimals(), BCD)) << Text;
                PutRawValue(F, R, BCD);
            },
            Equal};
}

// Carries no state of its own; the type under test comes from the parameter alone.
class StorageIndexKeyOrder : public ::testing::TestWithParam<TypeOrderCase> {};

// Compares each key with the one before it. Both orders are transitive, so neighbours in order
// mean the whole table is in order. The index is unique, which keeps the record ID out of the key
// and lets equal values produce equal bytes.
TEST_P(StorageIndexKeyOrder, KeysSortAsTheValues) {
    const TypeOrderCase& Case = GetParam();
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    const TOMBRIXFieldDefinition& Field = Fields[Case.FieldNum - 1u];
    const TOMBRIXKeyLayout Layout = LayoutFor(OneFieldIndex(Case.FieldNum));
    // The memcmp checks below mean something only for a layout that compares as bytes; a
    // descending field or a named locale would make this false.
    ASSERT_TRUE(Layout.Bytewise()) << "ascending keys of locale 0 compare as bytes";
    std::vector<uint8_t> Previous;
    std::string PreviousLabel;
    for (const OrderedValue& Value : Case.Values) {
        // A new zeroed record for each value, so that no bytes of a longer earlier value remain
        // behind a shorter one.
        std::vector<uint8_t> Record(RecordSize(), 0);
        Value.Set(Field, Record.data());
        std::vector<uint8_t> Key(Layout.KeySize());
        Layout.GetKeyValues(Record.data(), Key.data());
        // Empty only before the first value, since a key has at least its indicator byte.
        if (!Previous.empty()) {
            const int Bytes = std::memcmp(Previous.data(), Key.data(), Key.size());
            if (Value.EqualsPrevious) {
                EXPECT_EQ(Bytes, 0) << PreviousLabel << " and " << Value.Label << " are one key";
            } else {
                EXPECT_LT(Bytes, 0) << PreviousLabel << " sorts before " << Value.Label;
            }
            // Compare has to agree with memcmp and return exactly -1, not just some negative
            // number.
            EXPECT_EQ(Layout.Compare(Previous.data(), Key.data()), Value.EqualsPrevious ? 0 : -1);
        }
        // Equal values move along too, so in a run of equals each is compared with its direct
        // neighbour.
        Previous = Key;
        PreviousLabel = Value.Label;
    }
}

INSTANTIATE_TEST_SUITE_P(
    StorageIndexKeyTypes, StorageIndexKeyOrder,
    ::testing::Values(
        TypeOrderCase{"Integer",
                      5,
                      {Blank(), Int32Value(std::numeric_limits<int32_t>::min()), Int32Value(-100000), Int32Value(-256),
                       Int32Value(-1), Int32Value(0), Int32Value(1), Int32Value(255), Int32Value(256),
                       Int32Value(100000), Int32Value(std::numeric_limits<int32_t>::max())}},
        TypeOrderCase{"AutoInc", 6, {Blank(), Int32Value(1), Int32Value(2), Int32Value(2147483647)}},
        TypeOrderCase{"SmallInt",
                      4,
                      {Blank(), SmallValue(-32768), SmallValue(-129), SmallValue(-1), SmallValue(0), SmallValue(1),
                       SmallValue(128), SmallValue(32767)}},
        TypeOrderCase{"Word", 13, {Blank(), WordValue(0), WordValue(1), WordValue(255), WordValue(256), WordValue(65535)}},
        TypeOrderCase{"Boolean", 3, {Blank(), BoolValue(0), BoolValue(1)}},
        TypeOrderCase{"LargeInt",
                      15,
                      {Blank(), LargeValue(std::numeric_limits<int64_t>::min()), LargeValue(-(int64_t{1} << 40)),
                       LargeValue(-1), LargeValue(0), LargeValue(1), LargeValue(int64_t{1} << 40),
                       LargeValue(std::numeric_limits<int64_t>::max())}},
        TypeOrderCase{"Float",
                      7,
                      {Blank(), DoubleValue(-std::numeric_limits<double>::infinity()), DoubleValue(-1e300),
                       DoubleValue(-2.5), DoubleValue(-1.0), DoubleValue(-1e-300), DoubleValue(-0.0), DoubleValue(0.0, true),
                       DoubleValue(std::numeric_limits<double>::denorm_min()), DoubleValue(1e-300), DoubleValue(1.5),
                       DoubleValue(2.0), DoubleValue(1e300), DoubleValue(std::numeric_limits<double>::infinity())}},
        TypeOrderCase{"Currency", 8, {Blank(), DoubleValue(-1000.25), DoubleValue(-0.01), DoubleValue(0), DoubleValue(0.01)}},
        TypeOrderCase{"Date",
                      2,
                      {Blank(), DayValue(-4712, 1, 1), DayValue(-1, 12, 31), DayValue(0, 6, 15), DayValue(1, 1, 1),
                       DayValue(1, 1, 2), DayValue(1899, 12, 30), DayValue(2000, 2, 29), DayValue(9999, 12, 31)}},
        TypeOrderCase{"Time", 11, {Blank(), LiteralValue("0:00"), LiteralValue("0:00:00.001"), LiteralValue("12:00"),
                                   LiteralValue("23:59:59.999")}},
        TypeOrderCase{"Timestamp",
                      12,
                      {Blank(), StampValue(-100, 1, 1, 0), StampValue(0, 12, 31, 86399999), StampValue(1, 1, 1, 0),
                       StampValue(1, 1, 1, 1), StampValue(1970, 1, 1, 0), StampValue(2024, 2, 29, 43200000)}},
        TypeOrderCase{"BCD",
                      9,
                      {Blank(), BCDValue("-922337203685477"), BCDValue("-12.5"), BCDValue("-0.00015"),
                       BCDValue("-0.00005"), BCDValue("-0.00004"), BCDValue("0", true), BCDValue("0.00004", true),
                       BCDValue("0.00005"), BCDValue("1.00004"), BCDValue("1.0001"), BCDValue("99999999")}},
        TypeOrderCase{"String",
                      1,
                      {Blank(), TextValue("!"), TextValue("A"), TextValue("AB"), TextValue("ABC"), TextValue("B"),
                       TextValue("Z"), TextValue("a"), TextValue("\xE9t\xE9")}},
        TypeOrderCase{"FixedChar", 18, {Blank(), TextValue("a"), TextValue("a "), TextValue("a  b")}},
        TypeOrderCase{"GUID", 17, {Blank(), TextValue("{00000000-0000-0000-0000-000000000000}"),
                                   TextValue("{00000000-0000-0000-0000-000000000001}"),
                                   TextValue("{FFFFFFFF-0000-0000-0000-000000000000}")}},
        TypeOrderCase{"Bytes", 10, {Blank(), BytesValue({0, 0, 0, 0}), BytesValue({0, 0, 0, 1}), BytesValue({0, 1}),
                                    BytesValue({0x80}), BytesValue({0xFF, 0xFF, 0xFF, 0xFF})}},
        TypeOrderCase{"VarBytes", 14, {Blank(), BytesValue({1}), BytesValue({1, 0, 1}), BytesValue({2})}}),
    [](const ::testing::TestParamInfo<TypeOrderCase>& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------
// Exact bytes

std::vector<uint8_t> KeyOf(const TOMBRIXKeyLayout& Layout, const std::function<void(uint8_t*)>& Fill, int32_t ID = 0) {
    // Starting from zeros makes each field that Fill leaves alone read as blank, which the
    // descending-field test relies on. The ID is written into the record header and reaches the
    // key only through the suffix of a non-unique index.
    std::vector<uint8_t> Record(RecordSize(), 0);
    StoreLEInt32(Record.data() + OMBRIX_RECORD_ID_OFFSET, ID);
    Fill(Record.data());
    std::vector<uint8_t> Key(Layout.KeySize());
    Layout.GetKeyValues(Record.data(), Key.data());
    return Key;
}

// Five bytes: the indicator, then the value with its high byte first and the sign bit flipped. -1
// is FFFFFFFF and becomes 7FFFFFFF, 1 becomes 80000001, so unsigned byte order equals signed
// order. Without the flip, negative numbers would sort above positive ones.
TEST(StorageIndexKeys, UniqueIntegerKeysAreTheFlippedBigEndianValue) {
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    const TOMBRIXKeyLayout Layout = LayoutFor(OneFieldIndex(5));
    ASSERT_EQ(Layout.KeySize(), 5);
    EXPECT_EQ(KeyOf(Layout, [&](uint8_t* R) { PutInt32Value(Fields[4], R, -1); }),
              (std::vector<uint8_t>{0x01, 0x7F, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(KeyOf(Layout, [&](uint8_t* R) { PutInt32Value(Fields[4], R, 1); }),
              (std::vector<uint8_t>{0x01, 0x80, 0x00, 0x00, 0x01}));
    EXPECT_EQ(KeyOf(Layout, [&](uint8_t* R) { PutFieldBlank(Fields[4], R); }), (std::vector<uint8_t>(5, 0)));
}

// The suffix adds 4 bytes, giving 9, and has no indicator of its own. It uses the integer
// encoding, so ID 01020304 ends the key as 81 02 03 04. It keeps the keys of records with equal
// values, or with blank ones, distinct and in ID order.
TEST(StorageIndexKeys, ANonUniqueIndexEndsWithTheRecordID) {
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    const TOMBRIXKeyLayout Layout = LayoutFor(OneFieldIndex(5, false));
    ASSERT_EQ(Layout.KeySize(), 9);
    EXPECT_EQ(KeyOf(Layout, [&](uint8_t* R) { PutInt32Value(Fields[4], R, 1); }, 0x01020304),
              (std::vector<uint8_t>{0x01, 0x80, 0x00, 0x00, 0x01, 0x81, 0x02, 0x03, 0x04}));
    EXPECT_EQ(KeyOf(Layout, [&](uint8_t* R) { PutFieldBlank(Fields[4], R); }, 7),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x80, 0, 0, 7}))
        << "a blank field keeps its suffix";
}

// Negative doubles have all bits inverted, since a larger magnitude has larger bits but must sort
// lower; others only get the sign bit set. Inverting -0.0 would give 7FFF..., just under the
// 8000... of zero, so it has to be encoded as 0.0 for the two to match.
TEST(StorageIndexKeys, FloatKeysOrderNegativeZeroAsZero) {
    std::vector<uint8_t> MinusTwoHalf(8), MinusZero(8), Zero(8), OneHalf(8);
    EncodeKeyDouble(-2.5, MinusTwoHalf.data());
    EncodeKeyDouble(-0.0, MinusZero.data());
    EncodeKeyDouble(0.0, Zero.data());
    EncodeKeyDouble(1.5, OneHalf.data());
    EXPECT_LT(std::memcmp(MinusTwoHalf.data(), MinusZero.data(), 8), 0);
    EXPECT_EQ(MinusZero, Zero);
    EXPECT_LT(std::memcmp(Zero.data(), OneHalf.data(), 8), 0);
    EXPECT_EQ(Zero, (std::vector<uint8_t>{0x80, 0, 0, 0, 0, 0, 0, 0}));
    // 1.5 = 3FF8 0000 0000 0000 with the sign bit set; -2.5 = C004 ... with every bit inverted.
    EXPECT_EQ(OneHalf, (std::vector<uint8_t>{0xBF, 0xF8, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(MinusTwoHalf, (std::vector<uint8_t>{0x3F, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Decoding picks the rule from the top bit of the key: clear, as in 3F, means a negative
    // number whose bits are all inverted back; set, as in BF, means only the sign bit is cleared.
    EXPECT_EQ(DecodeKeyDouble(MinusTwoHalf.data()), -2.5);
    EXPECT_EQ(DecodeKeyDouble(OneHalf.data()), 1.5);
}

TEST(StorageIndexKeys, SmallIntWordAndLargeIntBytes) {
    uint8_t Two[2];
    // -2 is FFFE, and flipping the sign bit gives 7FFE.
    EncodeKeyInt16(-2, Two);
    EXPECT_EQ(Two[0], 0x7F);
    EXPECT_EQ(Two[1], 0xFE);
    // A Word is unsigned, so it is stored high byte first with no bit flipped.
    EncodeKeyWord(0x1234, Two);
    EXPECT_EQ(Two[0], 0x12);
    EXPECT_EQ(Two[1], 0x34);
    uint8_t Eight[8];
    EncodeKeyInt64(-1, Eight);
    EXPECT_EQ(std::vector<uint8_t>(Eight, Eight + 8), (std::vector<uint8_t>{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(DecodeKeyInt64(Eight), -1);
    // The lowest value encodes to four zero bytes, the same as the value part of a blank field.
    // Only the indicator in front tells the two apart, so it cannot be dropped from a key. Just
    // the first 4 bytes of Eight are written and checked.
    EncodeKeyInt32(std::numeric_limits<int32_t>::min(), Eight);
    EXPECT_EQ(std::vector<uint8_t>(Eight, Eight + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(DecodeKeyInt32(Eight), std::numeric_limits<int32_t>::min());
}

// A key holds the value times 10000 as a 64-bit integer. 1.23456 becomes 12345.6 and rounds to
// 12346; -1.23455 becomes -12345.5 and rounds to -12346. Results outside the range are held at its
// ends, so very large values share one key there instead of wrapping to the other sign.
TEST(StorageIndexKeys, BCDKeysAreTenThousandthsAsALargeInt) {
    struct Case {
        const char* Text;
        // Decimal places given to TextToBCD; each row has enough for its text, so the rounding
        // seen here is that of the key.
        uint8_t Places;
        int64_t Expected;
    };
    const Case Cases[] = {
        {"0", 2, 0},
        {"1", 0, 10000},
        {"-12.5", 2, -125000},
        {"1.23456", 5, 12346},       // half away from zero
        {"-1.23455", 5, -12346},
        {"1.23454", 5, 12345},
        {"0.00004", 5, 0},
        {"922337203685477.5807", 4, std::numeric_limits<int64_t>::max()},
        {"9999999999999999999999", 0, std::numeric_limits<int64_t>::max()},  // held at the end of the range
        {"-9999999999999999999999", 0, std::numeric_limits<int64_t>::min()},
    };
    for (const Case& C : Cases) {
        uint8_t BCD[OMBRIX_BCD_SIZE];
        ASSERT_TRUE(TextToBCD(C.Text, C.Places, BCD)) << C.Text;
        EXPECT_EQ(BCDToKeyInteger(BCD), C.Expected) << C.Text;
    }
    uint8_t Empty[OMBRIX_BCD_SIZE] = {};
    EXPECT_EQ(BCDToKeyInteger(Empty), 0) << "an empty value counts as 0";
    uint8_t Key[8];
    // Encoding takes the same integer and then flips the sign bit as for a LargeInt, so 0 becomes
    // 80 followed by seven zero bytes.
    EncodeKeyBCD(Empty, Key);
    EXPECT_EQ(std::vector<uint8_t>(Key, Key + 8), (std::vector<uint8_t>{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

// Folding happens while the key is built, not when keys are compared. The key is 14 bytes: the
// indicator, then 13 for a String(12), with zeros after the text.
TEST(StorageIndexKeys, CaseInsensitiveStringsAreStoredUpperCased) {
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    const TOMBRIXKeyLayout Layout = LayoutFor(OneFieldIndex(1, true, false, true));
    ASSERT_EQ(Layout.KeySize(), 14);
    const std::vector<uint8_t> Key = KeyOf(Layout, [&](uint8_t* R) { PutStringValue(Fields[0], R, "abc"); });
    EXPECT_EQ(Key, (std::vector<uint8_t>{1, 'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Locale 0 touches the ASCII letters only; a named locale its 8-bit letters too.
    const std::vector<uint8_t> Ansi = KeyOf(Layout, [&](uint8_t* R) { PutStringValue(Fields[0], R, "\xE9t\xE9"); });
    EXPECT_EQ(Ansi[1], 0xE9);
    // The same field and text under another locale: E9 now becomes C9. Keys of one index must
    // therefore be built and searched with one locale, or the bytes would not match.
    const TOMBRIXKeyLayout English = LayoutFor(OneFieldIndex(1, true, false, true), 0x0409);
    const std::vector<uint8_t> Named = KeyOf(English, [&](uint8_t* R) { PutStringValue(Fields[0], R, "\xE9t\xE9"); });
    // Skips the indicator at byte 0 and looks at the three characters only.
    EXPECT_EQ(std::vector<uint8_t>(Named.begin() + 1, Named.begin() + 4), (std::vector<uint8_t>{0xC9, 'T', 0xC9}));
}

// The record ID and the record hash can be key fields although they are not in the field list. The
// ID takes 1 + 4 bytes and the hash 1 + 16, which makes 22. The ID segment is bytes 0 to 4, the
// hash indicator byte 5 and the hash bytes 6 to 21.
TEST(StorageIndexKeys, PseudoFieldsKeyTheRecordHeader) {
    TOMBRIXIndexDefinition Definition;
    Definition.SetKeyUnique(true);
    Definition.AddKeyField(OMBRIX_RECORDID_FIELD_NUM);
    Definition.AddKeyField(OMBRIX_RECORDHASH_FIELD_NUM);
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    uint32_t Size = 0;
    ASSERT_EQ(ComputeKeySize(Definition, Fields.data(), static_cast<uint32_t>(Fields.size()), Size), klOK);
    EXPECT_EQ(Size, 5u + 17u);
    Definition.SetKeySize(static_cast<uint16_t>(Size));
    const TOMBRIXKeyLayout Layout = LayoutFor(Definition);
    std::vector<uint8_t> Record(RecordSize(), 0);
    StoreLEInt32(Record.data() + OMBRIX_RECORD_ID_OFFSET, 3);
    // Sixteen different bytes, A0 to AF, so that checking the first and the last in the key shows
    // the hash was copied whole and in order.
    for (uint32_t I = 0; I < 16; ++I) Record[OMBRIX_RECORD_HASH_OFFSET + I] = static_cast<uint8_t>(0xA0 + I);
    std::vector<uint8_t> Key(Size);
    Layout.GetKeyValues(Record.data(), Key.data());
    EXPECT_EQ(std::vector<uint8_t>(Key.begin(), Key.begin() + 6), (std::vector<uint8_t>{1, 0x80, 0, 0, 3, 1}))
        << "never blank: indicators 1";
    EXPECT_EQ(Key[6], 0xA0);
    EXPECT_EQ(Key[21], 0xAF);
}

// Each size is one indicator byte plus the encoded width of the field, plus 4 for the record ID if
// the index is not unique. The non-unique Timestamp index is 1 + 8 + 4 = 13.
TEST(StorageIndexKeys, KeySizesAndTheirLimits) {
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    const uint32_t Count = static_cast<uint32_t>(Fields.size());
    uint32_t Size = 0;
    EXPECT_EQ(OneFieldIndex(9).KeySize(), 9) << "a BCD key is 8 bytes";
    EXPECT_EQ(OneFieldIndex(1).KeySize(), 14) << "String(12): 13 + indicator";
    EXPECT_EQ(OneFieldIndex(10).KeySize(), 5);
    EXPECT_EQ(OneFieldIndex(12, false).KeySize(), 13);
    EXPECT_EQ(TOMBRIXIndexDefinition::AutoPrimary().KeySize(), 5);

    TOMBRIXIndexDefinition Memo;
    Memo.SetKeyUnique(true);
    Memo.AddKeyField(16);
    // Optional output that receives the number of the field that caused a refusal; calls that
    // don't need it leave the argument out.
    uint16_t Bad = 0;
    EXPECT_EQ(ComputeKeySize(Memo, Fields.data(), Count, Size, &Bad), klBlobField);
    EXPECT_EQ(Bad, 16);
    TOMBRIXIndexDefinition Unknown;
    Unknown.SetKeyUnique(true);
    Unknown.AddKeyField(99);
    EXPECT_EQ(ComputeKeySize(Unknown, Fields.data(), Count, Size, &Bad), klUnknownField);
    EXPECT_EQ(Bad, 99);
    // A definition without key fields is an error, not a key of size 0.
    TOMBRIXIndexDefinition None;
    EXPECT_EQ(ComputeKeySize(None, Fields.data(), Count, Size), klFieldCount);

    // 128 GUID fields of 40 key bytes each: past 4106 bytes.
    TOMBRIXIndexDefinition Wide;
    Wide.SetKeyUnique(true);
    // The same field may be repeated: the definition is refused for its size and not for the
    // duplicates.
    for (int I = 0; I < 128; ++I) Wide.AddKeyField(17);  // GUID: 39 + 1 bytes each
    EXPECT_EQ(ComputeKeySize(Wide, Fields.data(), Count, Size), klKeySize);
    // The size is reported even though it is refused: 128 * 40 = 5120, above the limit of 4106.
    EXPECT_EQ(Size, 128u * 40u);
}

// An Integer key needs 5 bytes, so a stored size of 6 is refused. The layout keeps the stored size
// but has no fields, so callers must look at the result of Build or at HasFields before they build
// keys with it.
TEST(StorageIndexKeys, LayoutRefusesADefinitionWhoseKeySizeDisagrees) {
    TOMBRIXIndexDefinition Definition = OneFieldIndex(5);
    Definition.SetKeySize(6);
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    TOMBRIXKeyLayout Layout;
    EXPECT_EQ(Layout.Build(Definition, 1, Fields.data(), static_cast<uint32_t>(Fields.size()), 0), klKeySize);
    EXPECT_EQ(Layout.KeySize(), 6) << "it still compares over the stored size";
    EXPECT_FALSE(Layout.HasFields());
}

// ---------------------------------------------------------------------------------------
// Comparison

TEST(StorageIndexKeys, DescendingFieldsReverseOnlyTheirSegment) {
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    TOMBRIXIndexDefinition Definition;
    Definition.SetKeyUnique(true);
    Definition.AddKeyField(5, true);   // Integer descending
    Definition.AddKeyField(1, false);  // String ascending
    uint32_t Size = 0;
    // The result is not checked here; a size that does not fit the definition makes Build fail
    // inside LayoutFor.
    ComputeKeySize(Definition, Fields.data(), static_cast<uint32_t>(Fields.size()), Size);
    Definition.SetKeySize(static_cast<uint16_t>(Size));
    const TOMBRIXKeyLayout Layout = LayoutFor(Definition);
    EXPECT_FALSE(Layout.Bytewise());
    auto Key = [&](bool HasInt, int32_t I, const std::string& S) {
        return KeyOf(Layout, [&](uint8_t* R) {
            // Leaving the Integer out keeps it blank, as the record starts zeroed.
            if (HasInt) PutInt32Value(Fields[4], R, I);
            PutStringValue(Fields[0], R, S);
        });
    };
    // The Integer runs 5, 5, 1, -3 and the String ascends within the two fives. The blank Integer
    // comes last, because the reversal covers the whole segment with its indicator.
    const std::vector<std::vector<uint8_t>> Ordered = {Key(true, 5, "a"), Key(true, 5, "b"), Key(true, 1, "a"),
                                                       Key(true, -3, "z"), Key(false, 0, "a")};
    for (size_t I = 0; I + 1 < Ordered.size(); ++I)
        EXPECT_EQ(Layout.Compare(Ordered[I].data(), Ordered[I + 1].data()), -1) << I;
    EXPECT_EQ(Layout.Compare(Ordered[1].data(), Ordered[1].data()), 0);
    // The stored key is the ascending encoding: only the comparison turns.
    EXPECT_EQ(Ordered[0][1], 0x80);
}

TEST(StorageIndexKeys, ADescendingIndexReversesEveryFieldButNotTheSuffix) {
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    TOMBRIXIndexDefinition Definition = OneFieldIndex(5, false);
    // Set after the key size was computed, which is fine because direction does not change the
    // size.
    Definition.SetKeyDescending(true);
    const TOMBRIXKeyLayout Layout = LayoutFor(Definition);
    // The first two keys share the value 2, so only the suffix decides and ID 7 comes before 8.
    // The third has the highest ID but the lower value, and must come last.
    const auto Two7 = KeyOf(Layout, [&](uint8_t* R) { PutInt32Value(Fields[4], R, 2); }, 7);
    const auto Two8 = KeyOf(Layout, [&](uint8_t* R) { PutInt32Value(Fields[4], R, 2); }, 8);
    const auto One9 = KeyOf(Layout, [&](uint8_t* R) { PutInt32Value(Fields[4], R, 1); }, 9);
    EXPECT_EQ(Layout.Compare(Two7.data(), Two8.data()), -1) << "record IDs ascend";
    EXPECT_EQ(Layout.Compare(Two8.data(), One9.data()), -1) << "values descend";
}

// Each key field sorts by its own flag; the index flag alone (no field flag set) makes
// every field descend.
TEST(StorageIndexKeys, EachFieldSortsByItsOwnFlag) {
    struct Case {
        // The index flag counts only when no field flag is set. In the third row it is on and one
        // field is flagged, and the other two still ascend.
        bool IndexFlag;
        std::vector<bool> FieldFlags;
        std::vector<bool> Descends;
    };
    const Case Cases[] = {
        {false, {false, false, false}, {false, false, false}},
        {false, {false, true, false}, {false, true, false}},
        {true, {false, true, false}, {false, true, false}},
        {true, {true, false, true}, {true, false, true}},
        {true, {false, false, false}, {true, true, true}},
    };
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    for (const Case& C : Cases) {
        TOMBRIXIndexDefinition Definition;
        Definition.SetKeyUnique(true);
        Definition.SetKeyDescending(C.IndexFlag);
        // An Integer, a String and a Word, so the rule is tried on segments of different types and
        // widths.
        const uint16_t FieldNums[3] = {5, 1, 13};
        for (size_t I = 0; I < 3; ++I) Definition.AddKeyField(FieldNums[I], C.FieldFlags[I]);
        uint32_t Size = 0;
        ComputeKeySize(Definition, Fields.data(), static_cast<uint32_t>(Fields.size()), Size);
        Definition.SetKeySize(static_cast<uint16_t>(Size));
        const TOMBRIXKeyLayout Layout = LayoutFor(Definition);
        for (uint32_t I = 0; I < 3; ++I) {
            EXPECT_EQ(Definition.KeyFieldDescends(I), C.Descends[I]) << "index flag " << C.IndexFlag << ", field " << I;
            // The layout works out its own direction for each segment; it must match the
            // definition, since Compare and the fills follow the layout.
            EXPECT_EQ(Layout.Segments()[I].Descending, C.Descends[I]) << "index flag " << C.IndexFlag << ", field " << I;
        }
    }
}

TEST(StorageIndexKeys, FillsOfAnAscendingFieldAfterADescendingOneStayAscending) {
    // (Integer descending, Word ascending) with the index flag set: a search on the Integer
    // fills the Word with its own lowest and highest values.
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    TOMBRIXIndexDefinition Definition;
    Definition.SetKeyUnique(true);
    Definition.SetKeyDescending(true);
    Definition.AddKeyField(5, true);
    Definition.AddKeyField(13, false);
    uint32_t Size = 0;
    ComputeKeySize(Definition, Fields.data(), static_cast<uint32_t>(Fields.size()), Size);
    Definition.SetKeySize(static_cast<uint16_t>(Size));
    const TOMBRIXKeyLayout Layout = LayoutFor(Definition);
    // Indicator and 4 bytes for the Integer, indicator and 2 bytes for the Word; the fills below
    // start at byte 5, the Word's indicator.
    ASSERT_EQ(Layout.KeySize(), 5 + 3);
    auto Key = [&](int32_t I, uint16_t W) {
        return KeyOf(Layout, [&](uint8_t* R) {
            PutInt32Value(Fields[4], R, I);
            PutWordValue(Fields[12], R, W);
        });
    };
    // Both bounds start as the key of Integer 4, and the fills replace only what lies after byte
    // 5. 00 00 00 is the key of a blank Word, the lowest there is, and FF lies above the indicator
    // 1 of a real value. The filled part has no characters, so a null character map will do.
    std::vector<uint8_t> Low = Key(4, 0);
    std::vector<uint8_t> High = Low;
    Layout.FillKeyLow(Low.data(), 5, nullptr);
    Layout.FillKeyHigh(High.data(), 5, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(Low.begin() + 5, Low.end()), std::vector<uint8_t>({0x00, 0x00, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(High.begin() + 5, High.end()), std::vector<uint8_t>({0xFF, 0xFF, 0xFF}));
    // Word values ascend within one Integer value, Integer values descend.
    const std::vector<std::vector<uint8_t>> Ordered = {Key(5, 9), Key(4, 0), Key(4, 1), Key(4, 65535), Key(3, 0)};
    for (size_t I = 0; I + 1 < Ordered.size(); ++I)
        EXPECT_EQ(Layout.Compare(Ordered[I].data(), Ordered[I + 1].data()), -1) << I;
    // Entries 1 to 3 are those with Integer 4 and must lie between the bounds, including the
    // lowest and highest Word.
    for (size_t I = 1; I <= 3; ++I) {
        EXPECT_LE(Layout.Compare(Low.data(), Ordered[I].data()), 0) << I;
        EXPECT_GE(Layout.Compare(High.data(), Ordered[I].data()), 0) << I;
    }
    // Integer 5 comes before the range and 3 after it, because that field descends; the bounds
    // have to shut out both neighbours.
    EXPECT_LT(Layout.Compare(Ordered[0].data(), Low.data()), 0);
    EXPECT_GT(Layout.Compare(Ordered[4].data(), High.data()), 0);
}

// The same strings under two locales. By code, 'a' (61) follows 'B' (42), so "apple" comes after
// "Banana"; the collation reverses that. A layout with a collated string is not bytewise, so its
// keys must go through Compare.
TEST(StorageIndexKeys, LocaleStringsCompareByCollation) {
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    const TOMBRIXKeyLayout Ansi = LayoutFor(OneFieldIndex(1));
    const TOMBRIXKeyLayout English = LayoutFor(OneFieldIndex(1), 0x0409);
    EXPECT_TRUE(Ansi.Bytewise());
    EXPECT_FALSE(English.Bytewise());
    auto Key = [&](const TOMBRIXKeyLayout& Layout, const std::string& S) {
        return KeyOf(Layout, [&](uint8_t* R) { PutStringValue(Fields[0], R, S); });
    };
    // Code order puts every capital first; the collation interleaves them.
    EXPECT_EQ(Ansi.Compare(Key(Ansi, "apple").data(), Key(Ansi, "Banana").data()), 1);
    // The temporary keys live until the end of the full expression, so their data pointers are
    // valid during Compare but must not be stored.
    EXPECT_EQ(English.Compare(Key(English, "apple").data(), Key(English, "Banana").data()), -1);
    EXPECT_EQ(English.Compare(Key(English, "Banana").data(), Key(English, "cherry").data()), -1);
    EXPECT_EQ(English.Compare(Key(English, "\xE9t\xE9").data(), Key(English, "f").data()), -1) << "\xE9 sorts with e";
    // A blank value still comes first: the indicator decides before the collation.
    std::vector<uint8_t> Blank(English.KeySize(), 0);
    EXPECT_EQ(English.Compare(Blank.data(), Key(English, "!").data()), -1);
}

// The key is 23 bytes: the String in 0 to 13, the descending Integer in 14 to 18 and the record ID
// in 19 to 22. A search that fixes only the leading part fills the rest of two copies, which then
// enclose each key starting with that part.
TEST(StorageIndexKeys, FillsMakeTheBoundsOfAPrefix) {
    const std::vector<TOMBRIXFieldDefinition> Fields = AllTypeFields();
    TOMBRIXIndexDefinition Definition;
    Definition.SetKeyUnique(false);
    Definition.AddKeyField(1);
    Definition.AddKeyField(5, true);
    uint32_t Size = 0;
    ComputeKeySize(Definition, Fields.data(), static_cast<uint32_t>(Fields.size()), Size);
    Definition.SetKeySize(static_cast<uint16_t>(Size));
    const TOMBRIXKeyLayout Layout = LayoutFor(Definition);
    ASSERT_EQ(Layout.KeySize(), 14 + 5 + 4);
    // The first argument counts whole key fields and the second the characters of the field after
    // them, so (1, 0) is the full 14-byte String segment.
    EXPECT_EQ(Layout.CompareLengthFor(1, 0), 14u);
    EXPECT_EQ(Layout.CompareLengthFor(0, 2), 3u) << "two characters with the indicator";
    const uint8_t* CharMap = Engine().GetLocaleCharMap(0);
    auto Record = [&](const std::string& S, int32_t I, int32_t ID) {
        return KeyOf(Layout, [&](uint8_t* R) {
            PutStringValue(Fields[0], R, S);
            PutInt32Value(Fields[4], R, I);
        }, ID);
    };
    std::vector<uint8_t> Low = Record("abc", 0, 0);
    std::vector<uint8_t> High = Low;
    // Filling starts at byte 14, so the whole String stays fixed, including the zeros after "abc".
    // That is why "abcd" falls outside the range below.
    Layout.FillKeyLow(Low.data(), 14, CharMap);
    Layout.FillKeyHigh(High.data(), 14, CharMap);
    // The descending Integer segment fills the other way round.
    EXPECT_EQ(Low[14], 0xFF);
    EXPECT_EQ(High[14], 0x00);
    // The record ID suffix ascends even behind a descending field, so its fill is the usual way
    // round.
    EXPECT_EQ(Low[22], 0x00);
    EXPECT_EQ(High[22], 0xFF);
    // Any Integer, negative or positive, and any ID must lie within the bounds once the String is
    // "abc".
    for (const auto& Inside : {Record("abc", -7, 1), Record("abc", 0, 99), Record("abc", 2000000, 5)}) {
        EXPECT_LE(Layout.Compare(Low.data(), Inside.data()), 0);
        EXPECT_GE(Layout.Compare(High.data(), Inside.data()), 0);
    }
    for (const auto& Outside : {Record("abb", 0, 1), Record("abcd", 0, 1)}) {
        // "abb" lies below the low bound and "abcd" above the high one; being outside on either
        // side is enough.
        const bool Below = Layout.Compare(Outside.data(), Low.data()) < 0;
        const bool Above = Layout.Compare(Outside.data(), High.data()) > 0;
        EXPECT_TRUE(Below || Above);
    }
    // A prefix of the string: "ab" followed by the lowest or highest characters.
    std::vector<uint8_t> Prefix = Record("ab", 0, 0);
    // The compare length is 3, the indicator and two characters, so bytes 0 to 2 are kept and
    // filling starts inside the String at byte 3.
    Layout.FillKeyHigh(Prefix.data(), Layout.CompareLengthFor(0, 2), CharMap);
    EXPECT_EQ(Prefix[3], CharMap[255]);
    // The filled characters beat the first 'z', so "abzzz" is still inside, while "ac" is past the
    // bound because its second character already decides.
    EXPECT_GT(Layout.Compare(Prefix.data(), Record("abzzz", 5, 5).data()), 0);
    EXPECT_LT(Layout.Compare(Prefix.data(), Record("ac", 5, 5).data()), 0);
}

// Byte 0 is the indicator, bytes 1 and 2 the field number, bytes 3 to 63 the word in upper case
// padded with zeros, and bytes 64 to 67 the record ID encoded as in other keys. With the field
// first, all words of one field lie together.
TEST(StorageIndexKeys, FullTextKeysHoldFieldWordAndRecordID) {
    const std::array<uint8_t, 256> Upper = UpperCaseMap(0);
    std::vector<uint8_t> Key(OMBRIX_TEXT_KEY_SIZE);
    BuildTextIndexKey(3, "Cat", 7, Upper.data(), Key.data());
    std::vector<uint8_t> Expected(OMBRIX_TEXT_KEY_SIZE, 0);
    Expected[0] = 1;
    Expected[2] = 3;
    Expected[3] = 'C';
    Expected[4] = 'A';
    Expected[5] = 'T';
    Expected[64] = 0x80;
    Expected[67] = 7;
    EXPECT_EQ(Key, Expected);
    // A 70-letter word keeps 61.
    BuildTextIndexKey(3, std::string(70, 'w'), 7, Upper.data(), Key.data());
    // The last word byte is filled and the record ID after it is intact, so a long word is cut and
    // does not run into the suffix. Words that agree in their first 61 letters share the same word
    // part.
    EXPECT_EQ(Key[63], 'W');
    EXPECT_EQ(Key[64], 0x80);

    TOMBRIXKeyLayout Words;
    // A full-text layout needs only a locale, no index definition or field list. The words must be
    // folded with the map of that same locale, as is done below.
    Words.BuildTextIndex(0x0409);
    std::vector<uint8_t> A(OMBRIX_TEXT_KEY_SIZE), B(OMBRIX_TEXT_KEY_SIZE), C(OMBRIX_TEXT_KEY_SIZE);
    const std::array<uint8_t, 256> English = UpperCaseMap(0x0409);
    BuildTextIndexKey(2, "\xE9t\xE9", 9, English.data(), A.data());
    BuildTextIndexKey(2, "F", 1, English.data(), B.data());
    BuildTextIndexKey(1, "zebra", 1, English.data(), C.data());
    // Folded, the word starts with C9, which as a byte is above 'F' (46), so a bytewise comparison
    // would give the opposite result. Its higher record ID, 9 against 1, does not matter because
    // the word decides first.
    EXPECT_EQ(Words.Compare(A.data(), B.data()), -1) << "the word compares by the collation";
    // "zebra" in field 1 comes before a word starting with an accented e in field 2, although it
    // sorts later as a word.
    EXPECT_EQ(Words.Compare(C.data(), A.data()), -1) << "the field number first";
}

}  // namespace
}  // namespace ombrix
