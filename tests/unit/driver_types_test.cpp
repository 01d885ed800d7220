// The type table between engine field types and ODBC SQL types, and the reverse mapping of
// parameters.
#include <gtest/gtest.h>

#include <string>

#include "driver/odbc_types.h"
#include "engine/storage/ombrix_field_types.h"

using namespace ombrix;

namespace {

// One expected row of the type table. DataType, SubType and FieldSize are the inputs to the
// lookups; the remaining fields are the answers.
struct TypeCase {
    uint8_t DataType;
    uint8_t SubType;
    // The engine's size in bytes. For strings it is one more than the reported length, so 21 gives
    // VARCHAR 20; a GUID field of 39 reports 36 characters and 16 octets.
    uint32_t FieldSize;
    SQLSMALLINT Concise;
    const char* Name;
    // Stays 0 for numeric types, which describe their size through Precision.
    SQLULEN Length;
    SQLLEN OctetLength;
    SQLSMALLINT Precision;
    SQLLEN DisplaySize;  // -1: the length
    SQLINTEGER Radix;
};

// Several engine types share one SQL type and differ by name, such as SMALLINT and WORD. Octet
// lengths are those of the ODBC C structures where one exists: 6 for a date, 16 for a timestamp,
// 19 for a numeric, whatever the field size. Type 13 and blob subtype 7 get concise type 0 and an
// empty name.
const TypeCase TypeCases[] = {
    {dtString, stFixedChar, 11, SQL_CHAR, "CHAR", 10, 10, 0, -1, 0},
    {dtString, stPlain, 21, SQL_VARCHAR, "VARCHAR", 20, 20, 0, -1, 0},
    {dtString, stGUID, 39, SQL_GUID, "GUID", 36, 16, 0, -1, 0},
    {dtDate, stPlain, 4, SQL_TYPE_DATE, "DATE", 10, 6, 0, 10, 0},
    {dtTime, stPlain, 4, SQL_TYPE_TIME, "TIME", 12, 6, 3, 12, 0},
    {dtTimestamp, stPlain, 8, SQL_TYPE_TIMESTAMP, "TIMESTAMP", 22, 16, 3, 22, 0},
    {dtBlob, stPlain, 8, SQL_LONGVARBINARY, "LONGVARBINARY", 2147483647, 2147483647, 0, -1, 0},
    {dtBlob, stGraphic, 8, SQL_LONGVARBINARY, "LONGVARBINARY", 2147483647, 2147483647, 0, -1, 0},
    {dtBlob, stMemo, 8, SQL_LONGVARCHAR, "LONGVARCHAR", 2147483647, 2147483647, 0, -1, 0},
    {dtBlob, 7, 8, 0, "", 0, 0, 0, 0, 0},  // a blob subtype the table does not know
    {dtBoolean, stPlain, 2, SQL_BIT, "BOOLEAN", 1, 1, 0, 1, 0},
    {dtSmallInt, stPlain, 2, SQL_SMALLINT, "SMALLINT", 0, 2, 5, 6, 0},
    {dtWord, stPlain, 2, SQL_SMALLINT, "WORD", 0, 2, 5, 6, 0},
    {dtInteger, stPlain, 4, SQL_INTEGER, "INTEGER", 0, 4, 10, 11, 0},
    {dtInteger, stAutoInc, 4, SQL_INTEGER, "AUTOINC", 0, 4, 10, 11, 0},
    {dtFloat, stMoney, 8, SQL_DOUBLE, "FLOAT", 0, 8, 15, 22, 10},
    {dtBCD, stPlain, 34, SQL_NUMERIC, "DECIMAL", 0, 19, 20, 22, 10},
    {dtBytes, stPlain, 6, SQL_BINARY, "BYTES", 6, 6, 0, -1, 0},
    {dtVarBytes, stPlain, 9, SQL_VARBINARY, "VARBYTES", 9, 9, 0, -1, 0},
    {dtLargeInt, stPlain, 8, SQL_BIGINT, "LARGEINT", 0, 8, 19, 20, 0},
    {13, stPlain, 4, 0, "", 0, 0, 0, 0, 0},
};

class DriverTypeTable : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DriverTypeTable, Attributes) {
    const TypeCase& Case = GetParam();
    // Unknown types also return an entry, so callers have to test ConciseType for 0.
    const TODBCTypeInfo& Info = TypeInfoOf(Case.DataType, Case.SubType);
    EXPECT_EQ(Info.ConciseType, Case.Concise);
    EXPECT_EQ(std::string(Info.TypeName), Case.Name);
    EXPECT_EQ(TypeLength(Info, Case.FieldSize), Case.Length);
    EXPECT_EQ(TypeOctetLength(Info, Case.FieldSize), Case.OctetLength);
    EXPECT_EQ(Info.Precision, Case.Precision);
    // Compares the raw table entry: -1 is expected as -1, not yet replaced by the length.
    EXPECT_EQ(Info.DisplaySize, Case.DisplaySize);
    EXPECT_EQ(Info.Radix, Case.Radix);
}

INSTANTIATE_TEST_SUITE_P(EveryType, DriverTypeTable, ::testing::ValuesIn(TypeCases));

TEST(DriverTypes, ColumnSizeAndDecimalDigits) {
    // Character, binary and date types report their length; numeric types their precision.
    EXPECT_EQ(ColumnSizeOf(SQL_VARCHAR, 20, 0), 20u);
    // The arguments are type, length and precision: a timestamp takes the 22, while the integer
    // below ignores its length of 0 and takes the 10.
    EXPECT_EQ(ColumnSizeOf(SQL_TYPE_TIMESTAMP, 22, 3), 22u);
    EXPECT_EQ(ColumnSizeOf(SQL_INTEGER, 0, 10), 10u);
    EXPECT_EQ(ColumnSizeOf(SQL_BIGINT, 0, 19), 19u);
    // The arguments are type, scale and precision. A numeric answers with its scale 2, a time with
    // its precision 3, and a double with 0 although its precision is 15.
    EXPECT_EQ(DecimalDigitsOf(SQL_NUMERIC, 2, 20), 2);
    EXPECT_EQ(DecimalDigitsOf(SQL_TYPE_TIME, 0, 3), 3);
    EXPECT_EQ(DecimalDigitsOf(SQL_DOUBLE, 0, 15), 0);
    EXPECT_EQ(MinimumScaleOf(SQL_TYPE_TIMESTAMP), 3);
    EXPECT_EQ(MaximumScaleOf(SQL_DECIMAL), 4);
    EXPECT_EQ(MaximumScaleOf(SQL_INTEGER), 0);
}

TEST(DriverTypes, VersionsVerboseTypesAndIntervalCodes) {
    EXPECT_EQ(ConciseTypeForVersion(SQL_TYPE_DATE, SQL_OV_ODBC2), SQL_DATE);
    EXPECT_EQ(ConciseTypeForVersion(SQL_TYPE_DATE, SQL_OV_ODBC3), SQL_TYPE_DATE);
    EXPECT_EQ(ConciseTypeForVersion(SQL_INTEGER, SQL_OV_ODBC2), SQL_INTEGER);
    EXPECT_EQ(VerboseTypeOf(SQL_TYPE_TIME), SQL_DATETIME);
    EXPECT_EQ(IntervalCodeOf(SQL_TIMESTAMP), SQL_CODE_TIMESTAMP);
    // Unsigned C types fall back to their base type, whereas date and time types collapse into
    // SQL_DATETIME and need the interval code to be told apart.
    EXPECT_EQ(VerboseTypeOf(SQL_C_ULONG), SQL_C_LONG);
    EXPECT_EQ(VerboseTypeOf(SQL_C_UTINYINT), SQL_C_TINYINT);
    EXPECT_EQ(VerboseTypeOf(SQL_C_UBIGINT), SQL_BIGINT);
    EXPECT_EQ(VerboseTypeOf(SQL_C_BINARY), SQL_C_BINARY);
}

// The mapping is many to one: wide and narrow text share an engine type, and SQL_TINYINT widens to
// dtSmallInt. An interval gives dtUnknown instead of an error.
TEST(DriverTypes, ParametersMapBackToEngineTypes) {
    struct {
        SQLSMALLINT SQLType;
        uint8_t DataType;
        uint8_t SubType;
    } const Cases[] = {
        {SQL_CHAR, dtString, stFixedChar}, {SQL_VARCHAR, dtString, stPlain},   {SQL_GUID, dtString, stGUID},
        {SQL_DECIMAL, dtBCD, stPlain},     {SQL_TINYINT, dtSmallInt, stPlain}, {SQL_REAL, dtFloat, stPlain},
        {SQL_DATE, dtDate, stPlain},       {SQL_TYPE_TIME, dtTime, stPlain},   {SQL_BIT, dtBoolean, stPlain},
        {SQL_BIGINT, dtLargeInt, stPlain}, {SQL_LONGVARCHAR, dtBlob, stMemo},  {SQL_LONGVARBINARY, dtBlob, stPlain},
        {SQL_VARBINARY, dtVarBytes, stPlain}, {SQL_BINARY, dtBytes, stPlain},
        {SQL_WVARCHAR, dtString, stPlain}, {SQL_WLONGVARCHAR, dtBlob, stMemo}, {SQL_INTERVAL_DAY, dtUnknown, stPlain},
    };
    for (const auto& Case : Cases) {
        // The checks do not stop the loop, so the SQL type is printed to show which case failed.
        EXPECT_EQ(EngineDataTypeOf(Case.SQLType), Case.DataType) << Case.SQLType;
        EXPECT_EQ(EngineSubTypeOf(Case.SQLType), Case.SubType) << Case.SQLType;
    }
    EXPECT_TRUE(IsAcceptedSQLType(SQL_WCHAR));
    EXPECT_TRUE(IsAcceptedSQLType(SQL_GUID));
    EXPECT_FALSE(IsAcceptedSQLType(SQL_INTERVAL_DAY));
    // 0 is the concise type the table gives for unknown engine types, so it must not pass as a
    // parameter type.
    EXPECT_FALSE(IsAcceptedSQLType(0));
}

// Fixed-size types ignore the length passed in and give their field size plus one: integer 4 + 1 =
// 5, timestamp 8 + 1 = 9 despite the 16, BCD 34 + 1 = 35 despite the 19. A string adds two bytes
// to its length, 10 + 2 = 12, and VARBYTES one. An unknown type still takes 1.
TEST(DriverTypes, ParameterDataSizes) {
    EXPECT_EQ(ParamDataSize(dtString, 10), 12u);
    EXPECT_EQ(ParamDataSize(dtInteger, 0), 5u);
    EXPECT_EQ(ParamDataSize(dtBlob, 2147483647), 13u);
    EXPECT_EQ(ParamDataSize(dtBoolean, 1), 3u);
    EXPECT_EQ(ParamDataSize(dtTimestamp, 16), 9u);
    EXPECT_EQ(ParamDataSize(dtBCD, 19), 35u);
    EXPECT_EQ(ParamDataSize(dtVarBytes, 9), 10u);
    EXPECT_EQ(ParamDataSize(dtUnknown, 0), 1u);
}

}  // namespace
