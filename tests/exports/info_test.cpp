// What the driver tells about itself (SQLGetInfo), the connection attributes it accepts,
// refuses or ignores, and SQLEndTran on a connection, through the library's own exports.
//
// The expected values are written with the ODBC names of the bits they announce, so that a
// number in the driver that does not say what it means shows up here.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "exports/driver_fixture.h"

namespace {

// Calls the driver as an application would and compares the return code, the bytes written, the
// reported length and the diagnostic records. Two tables hold most expectations: InfoCase rows run
// through Check on one connection, and AttrCase rows run as a parameterised test that sets an
// attribute and reads it back on a new connection. The other tests cover sequences that a single
// row cannot express, such as connecting, switching catalogs and ending transactions. A record
// check has to follow directly the call it is about, because the next call on the same connection
// replaces the records.
constexpr std::string_view Prefix = "[Quorlan Software][OMBRIX] ";
// Buffers are filled with this byte before a call, so a byte that still holds it afterwards was
// left alone by the driver.
constexpr uint8_t Untouched = 0xCC;

SQLRETURN GetConnectAttr(SQLHDBC Dbc, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength,
                         SQLINTEGER* Length) {
    return Driver().SQLGetConnectAttr(Dbc, Attribute, Value, BufferLength, Length);
}

SQLRETURN SetConnectAttr(SQLHDBC Dbc, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER Length) {
    return Driver().SQLSetConnectAttr(Dbc, Attribute, Value, Length);
}

// Integer attributes are passed in the pointer argument itself, so the number is turned into a
// pointer that is not meant to be followed.
SQLPOINTER AsValue(uintptr_t Value) { return reinterpret_cast<SQLPOINTER>(Value); }

// The message the driver gives with each SQLSTATE of these functions.
std::string MessageOf(const std::string& State) {
    if (State == "01004") return "String data, right truncated";
    if (State == "01S02") return "Option value changed";
    if (State == "08003") return "Connection not open";
    if (State == "HY024") return "Invalid attribute value";
    if (State == "HY092") return "Invalid attribute/option identifier";
    if (State == "HY096") return "Invalid information type";
    if (State == "HYC00") return "Optional feature not implemented";
    // A state missing from this list yields a text that matches no driver message, so a new state
    // fails its test until its message is added here.
    return "?";
}

// Checks the only diagnostic record of a call: state, message and native error (warnings
// carry 0, errors the driver's own 11047).
void ExpectOnlyRecord(SQLHDBC Dbc, const std::string& State) {
    // Record 1 carries the expectations, and asking for record 2 must give SQL_NO_DATA, which is
    // what proves there is only one. Reading records leaves them in place, so both reads see the
    // result of the same call.
    DiagRecord Record = ReadDiag(SQL_HANDLE_DBC, Dbc, 1);
    EXPECT_EQ(Record.State, State);
    EXPECT_EQ(Record.Message, std::string(Prefix) + MessageOf(State));
    // rfind with start 0 can match only at the beginning, so this asks whether the state is in
    // class 01. "01S02" gives position 0 and expects native error 0; "HY024" gives npos and
    // expects 11047.
    EXPECT_EQ(Record.Native, State.rfind("01", 0) == 0 ? 0 : 11047);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc, 2).Result, SQL_NO_DATA);
}

// Compares with SQL_NO_DATA exactly, so a connection handle that is no longer valid fails here too
// instead of passing as having no records.
void ExpectNoRecord(SQLHDBC Dbc) { EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc, 1).Result, SQL_NO_DATA); }

// ---------------------------------------------------------------------------------------
// SQLGetInfo: every information type of the driver

enum InfoWidth { Text, Word16, SmallInt16, Long32 };

// One expected answer of SQLGetInfo. Width decides which of the other fields counts: Value for
// Text, Number for the three numeric widths. Value is a bare pointer, so its text has to live as
// long as the table does.
struct InfoCase {
    SQLUSMALLINT Type;
    InfoWidth Width;
    SQLUINTEGER Number;
    const char* Value;
};

// These four builders keep the table rows short and fill the field that does not apply with 0 or
// nullptr. W and S rows are checked in the same way, as two bytes compared with Number; the
// separate names only record whether ODBC defines the type as unsigned or signed.
InfoCase T(SQLUSMALLINT Type, const char* Value) { return {Type, Text, 0, Value}; }
InfoCase W(SQLUSMALLINT Type, SQLUINTEGER Value) { return {Type, Word16, Value, nullptr}; }
InfoCase S(SQLUSMALLINT Type, SQLUINTEGER Value) { return {Type, SmallInt16, Value, nullptr}; }
InfoCase L(SQLUSMALLINT Type, SQLUINTEGER Value) { return {Type, Long32, Value, nullptr}; }

// Conversion targets of CONVERT.
constexpr SQLUINTEGER CvtNumeric = SQL_CVT_CHAR | SQL_CVT_NUMERIC | SQL_CVT_DECIMAL | SQL_CVT_INTEGER |
                                   SQL_CVT_SMALLINT | SQL_CVT_FLOAT | SQL_CVT_REAL | SQL_CVT_DOUBLE |
                                   SQL_CVT_VARCHAR | SQL_CVT_LONGVARCHAR | SQL_CVT_BINARY | SQL_CVT_VARBINARY |
                                   SQL_CVT_TINYINT | SQL_CVT_BIGINT | SQL_CVT_LONGVARBINARY;
// The sets build on each other: CvtLong is CvtNumeric plus date, time and timestamp, and
// CvtCharacter below adds GUID. A bit added to CvtNumeric therefore changes the rows that use any
// of the three.
constexpr SQLUINTEGER CvtLong = CvtNumeric | SQL_CVT_DATE | SQL_CVT_TIME | SQL_CVT_TIMESTAMP;
constexpr SQLUINTEGER CvtCharacter = CvtLong | SQL_CVT_GUID;
// Character and binary targets without the numeric ones. The date and time rows add their own
// targets to it: SQL_CONVERT_DATE adds date and timestamp but not time, while
// SQL_CONVERT_TIMESTAMP adds all three.
constexpr SQLUINTEGER CvtTextual =
    SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_LONGVARCHAR | SQL_CVT_BINARY | SQL_CVT_VARBINARY | SQL_CVT_LONGVARBINARY;

// Shared by the dynamic, keyset and static cursor rows, which are expected to announce the same
// abilities. The forward-only row expects SQL_CA1_NEXT alone.
constexpr SQLUINTEGER ScrollAttributes1 =
    SQL_CA1_NEXT | SQL_CA1_RELATIVE | SQL_CA1_BOOKMARK | SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION |
    SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE | SQL_CA1_POS_REFRESH | SQL_CA1_BULK_ADD |
    SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK | SQL_CA1_BULK_FETCH_BY_BOOKMARK;
constexpr SQLUINTEGER ForwardAttributes2 = SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_SENSITIVITY_ADDITIONS |
                                           SQL_CA2_SENSITIVITY_DELETIONS | SQL_CA2_SENSITIVITY_UPDATES |
                                           SQL_CA2_MAX_ROWS_SELECT | SQL_CA2_CRC_EXACT | SQL_CA2_SIMULATE_NON_UNIQUE;
// The scrolling cursors differ from the forward-only one in this second mask by a single bit,
// optimistic concurrency by values.
constexpr SQLUINTEGER ScrollAttributes2 = ForwardAttributes2 | SQL_CA2_OPT_VALUES_CONCURRENCY;

// Every type with a value that does not depend on the connection.
const std::vector<InfoCase>& FixedInfo() {
    // Built on the first call and kept to the end of the program, so the returned reference stays
    // valid. Check looks at the byte after the terminator in a 64-byte buffer, so a text in a row
    // may have at most 62 characters.
    static const std::vector<InfoCase> Cases = {
        W(SQL_MAX_DRIVER_CONNECTIONS, 0),
        W(SQL_MAX_CONCURRENT_ACTIVITIES, 0),
        T(SQL_DRIVER_VER, "4.48"),
        L(SQL_FETCH_DIRECTION, SQL_FD_FETCH_NEXT | SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST | SQL_FD_FETCH_PRIOR |
                                   SQL_FD_FETCH_RELATIVE | SQL_FD_FETCH_BOOKMARK),
        S(SQL_ODBC_API_CONFORMANCE, SQL_OAC_LEVEL1),
        T(SQL_ROW_UPDATES, "N"),
        T(SQL_SEARCH_PATTERN_ESCAPE, "\\"),
        S(SQL_ODBC_SQL_CONFORMANCE, SQL_OSC_CORE),
        T(SQL_DBMS_NAME, "OMBRIX"),
        T(SQL_DBMS_VER, "4.48"),
        T(SQL_ACCESSIBLE_TABLES, "N"),
        T(SQL_ACCESSIBLE_PROCEDURES, "N"),
        T(SQL_PROCEDURES, "N"),
        W(SQL_CONCAT_NULL_BEHAVIOR, SQL_CB_NON_NULL),
        W(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_PRESERVE),
        W(SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_PRESERVE),
        L(SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED),
        T(SQL_EXPRESSIONS_IN_ORDERBY, "N"),
        W(SQL_IDENTIFIER_CASE, SQL_IC_MIXED),
        T(SQL_IDENTIFIER_QUOTE_CHAR, "\""),
        W(SQL_MAX_COLUMN_NAME_LEN, 60),
        W(SQL_MAX_CURSOR_NAME_LEN, 255),
        W(SQL_MAX_SCHEMA_NAME_LEN, 0),
        W(SQL_MAX_PROCEDURE_NAME_LEN, 255),
        W(SQL_MAX_CATALOG_NAME_LEN, 255),
        W(SQL_MAX_TABLE_NAME_LEN, 60),
        T(SQL_MULT_RESULT_SETS, "N"),
        T(SQL_MULTIPLE_ACTIVE_TXN, "Y"),
        T(SQL_OUTER_JOINS, "Y"),
        T(SQL_SCHEMA_TERM, ""),
        T(SQL_PROCEDURE_TERM, ""),
        T(SQL_CATALOG_NAME_SEPARATOR, "\\"),
        T(SQL_CATALOG_TERM, "Database"),
        L(SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES),
        L(SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_DYNAMIC | SQL_SO_STATIC),
        T(SQL_TABLE_TERM, "Table"),
        W(SQL_TXN_CAPABLE, SQL_TC_DDL_IGNORE),
        L(SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CAST),
        L(SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ABS | SQL_FN_NUM_ROUND),
        L(SQL_STRING_FUNCTIONS, 0),
        L(SQL_SYSTEM_FUNCTIONS, 0),
        L(SQL_TIMEDATE_FUNCTIONS, 0),
        L(SQL_CONVERT_BIGINT, CvtNumeric),
        L(SQL_CONVERT_BINARY, CvtCharacter),
        L(SQL_CONVERT_BIT, 0),
        L(SQL_CONVERT_CHAR, CvtCharacter),
        L(SQL_CONVERT_DATE, CvtTextual | SQL_CVT_DATE | SQL_CVT_TIMESTAMP),
        L(SQL_CONVERT_DECIMAL, CvtNumeric),
        L(SQL_CONVERT_DOUBLE, CvtNumeric),
        L(SQL_CONVERT_FLOAT, CvtNumeric),
        L(SQL_CONVERT_INTEGER, CvtNumeric),
        L(SQL_CONVERT_LONGVARCHAR, CvtLong),
        L(SQL_CONVERT_NUMERIC, CvtNumeric),
        L(SQL_CONVERT_REAL, CvtNumeric),
        L(SQL_CONVERT_SMALLINT, CvtNumeric),
        L(SQL_CONVERT_TIME, CvtTextual | SQL_CVT_TIME | SQL_CVT_TIMESTAMP),
        L(SQL_CONVERT_TIMESTAMP, CvtTextual | SQL_CVT_DATE | SQL_CVT_TIME | SQL_CVT_TIMESTAMP),
        L(SQL_CONVERT_TINYINT, CvtNumeric),
        L(SQL_CONVERT_VARBINARY, CvtCharacter),
        L(SQL_CONVERT_VARCHAR, CvtCharacter),
        L(SQL_CONVERT_LONGVARBINARY, CvtLong),
        L(SQL_TXN_ISOLATION_OPTION, SQL_TXN_READ_COMMITTED),
        T(SQL_INTEGRITY, "N"),
        W(SQL_CORRELATION_NAME, SQL_CN_ANY),
        W(SQL_NON_NULLABLE_COLUMNS, SQL_NNC_NON_NULL),
        T(SQL_DRIVER_ODBC_VER, "03.80"),
        L(SQL_LOCK_TYPES, SQL_LCK_NO_CHANGE),
        L(SQL_POS_OPERATIONS, SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD),
        L(SQL_GETDATA_EXTENSIONS, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BLOCK | SQL_GD_BOUND),
        L(SQL_BOOKMARK_PERSISTENCE, SQL_BP_SCROLL),
        L(SQL_STATIC_SENSITIVITY, SQL_SS_ADDITIONS | SQL_SS_DELETIONS | SQL_SS_UPDATES),
        W(SQL_FILE_USAGE, SQL_FILE_NOT_SUPPORTED),
        W(SQL_NULL_COLLATION, SQL_NC_LOW),
        L(SQL_ALTER_TABLE, SQL_AT_ADD_COLUMN | SQL_AT_DROP_COLUMN | SQL_AT_ADD_COLUMN_SINGLE |
                               SQL_AT_ADD_COLUMN_DEFAULT | SQL_AT_ADD_TABLE_CONSTRAINT |
                               SQL_AT_CONSTRAINT_NAME_DEFINITION | SQL_AT_CONSTRAINT_INITIALLY_IMMEDIATE |
                               SQL_AT_CONSTRAINT_NON_DEFERRABLE),
        T(SQL_COLUMN_ALIAS, "Y"),
        W(SQL_GROUP_BY, SQL_GB_GROUP_BY_EQUALS_SELECT),
        T(SQL_KEYWORDS, ""),
        T(SQL_ORDER_BY_COLUMNS_IN_SELECT, "Y"),
        L(SQL_SCHEMA_USAGE, 0),
        L(SQL_CATALOG_USAGE, SQL_CU_DML_STATEMENTS | SQL_CU_TABLE_DEFINITION | SQL_CU_INDEX_DEFINITION),
        W(SQL_QUOTED_IDENTIFIER_CASE, SQL_IC_MIXED),
        T(SQL_SPECIAL_CHARACTERS, " "),
        L(SQL_SUBQUERIES, SQL_SQ_IN),
        L(SQL_UNION, SQL_U_UNION | SQL_U_UNION_ALL),
        W(SQL_MAX_COLUMNS_IN_GROUP_BY, 0),
        W(SQL_MAX_COLUMNS_IN_INDEX, 128),
        W(SQL_MAX_COLUMNS_IN_ORDER_BY, 0),
        W(SQL_MAX_COLUMNS_IN_SELECT, 1024),
        W(SQL_MAX_COLUMNS_IN_TABLE, 1024),
        L(SQL_MAX_INDEX_SIZE, 4092),
        T(SQL_MAX_ROW_SIZE_INCLUDES_LONG, "N"),
        L(SQL_MAX_ROW_SIZE, 65534),
        L(SQL_MAX_STATEMENT_LEN, 0),
        W(SQL_MAX_TABLES_IN_SELECT, 0),
        W(SQL_MAX_USER_NAME_LEN, 255),
        L(SQL_MAX_CHAR_LITERAL_LEN, 0),
        L(SQL_TIMEDATE_ADD_INTERVALS, 0),
        L(SQL_TIMEDATE_DIFF_INTERVALS, 0),
        T(SQL_NEED_LONG_DATA_LEN, "N"),
        L(SQL_MAX_BINARY_LITERAL_LEN, 0),
        T(SQL_LIKE_ESCAPE_CLAUSE, "N"),
        W(SQL_CATALOG_LOCATION, SQL_CL_START),
        L(SQL_OJ_CAPABILITIES,
          SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_NOT_ORDERED | SQL_OJ_INNER | SQL_OJ_ALL_COMPARISON_OPS),
        W(SQL_ACTIVE_ENVIRONMENTS, 0),
        L(SQL_ALTER_DOMAIN, 0),
        L(SQL_SQL_CONFORMANCE, SQL_SC_SQL92_ENTRY),
        L(SQL_DATETIME_LITERALS, SQL_DL_SQL92_DATE | SQL_DL_SQL92_TIME | SQL_DL_SQL92_TIMESTAMP),
        L(SQL_BATCH_ROW_COUNT, SQL_BRC_EXPLICIT | SQL_BRC_ROLLED_UP),
        L(SQL_BATCH_SUPPORT, SQL_BS_SELECT_EXPLICIT | SQL_BS_ROW_COUNT_EXPLICIT),
        L(SQL_CONVERT_WCHAR, 0),
        L(SQL_CONVERT_WLONGVARCHAR, 0),
        L(SQL_CONVERT_WVARCHAR, 0),
        L(SQL_CREATE_ASSERTION, 0),
        L(SQL_CREATE_CHARACTER_SET, 0),
        L(SQL_CREATE_COLLATION, 0),
        L(SQL_CREATE_DOMAIN, 0),
        L(SQL_CREATE_SCHEMA, 0),
        L(SQL_CREATE_TABLE, SQL_CT_CREATE_TABLE | SQL_CT_CONSTRAINT_INITIALLY_IMMEDIATE |
                                SQL_CT_CONSTRAINT_NON_DEFERRABLE | SQL_CT_COLUMN_DEFAULT | SQL_CT_TABLE_CONSTRAINT |
                                SQL_CT_CONSTRAINT_NAME_DEFINITION),
        L(SQL_CREATE_TRANSLATION, 0),
        L(SQL_CREATE_VIEW, 0),
        L(SQL_DROP_ASSERTION, 0),
        L(SQL_DROP_CHARACTER_SET, 0),
        L(SQL_DROP_COLLATION, 0),
        L(SQL_DROP_DOMAIN, 0),
        L(SQL_DROP_SCHEMA, 0),
        L(SQL_DROP_TABLE, SQL_DT_DROP_TABLE),
        L(SQL_DROP_TRANSLATION, 0),
        L(SQL_DROP_VIEW, 0),
        L(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, ScrollAttributes1),
        L(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, ScrollAttributes2),
        L(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_CA1_NEXT),
        L(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, ForwardAttributes2),
        L(SQL_INDEX_KEYWORDS, SQL_IK_ASC | SQL_IK_DESC),
        L(SQL_INFO_SCHEMA_VIEWS, 0),
        L(SQL_KEYSET_CURSOR_ATTRIBUTES1, ScrollAttributes1),
        L(SQL_KEYSET_CURSOR_ATTRIBUTES2, ScrollAttributes2),
        L(SQL_ODBC_INTERFACE_CONFORMANCE, SQL_OIC_LEVEL1),
        L(SQL_PARAM_ARRAY_ROW_COUNTS, 1),
        L(SQL_PARAM_ARRAY_SELECTS, 1),
        L(SQL_SQL92_DATETIME_FUNCTIONS, SQL_SDF_CURRENT_DATE | SQL_SDF_CURRENT_TIME | SQL_SDF_CURRENT_TIMESTAMP),
        L(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 0),
        L(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 0),
        L(SQL_SQL92_GRANT, 0),
        L(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, SQL_SNVF_EXTRACT),
        L(SQL_SQL92_PREDICATES, SQL_SP_ISNOTNULL | SQL_SP_ISNULL | SQL_SP_LIKE | SQL_SP_IN | SQL_SP_BETWEEN |
                                    SQL_SP_COMPARISON),
        L(SQL_SQL92_RELATIONAL_JOIN_OPERATORS,
          SQL_SRJO_INNER_JOIN | SQL_SRJO_LEFT_OUTER_JOIN | SQL_SRJO_NATURAL_JOIN | SQL_SRJO_RIGHT_OUTER_JOIN),
        L(SQL_SQL92_REVOKE, 0),
        L(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, SQL_SRVC_VALUE_EXPRESSION | SQL_SRVC_NULL),
        L(SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_LOWER | SQL_SSF_UPPER | SQL_SSF_SUBSTRING | SQL_SSF_TRIM_BOTH |
                                          SQL_SSF_TRIM_LEADING | SQL_SSF_TRIM_TRAILING),
        L(SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_CAST),
        L(SQL_STANDARD_CLI_CONFORMANCE, 0),
        L(SQL_STATIC_CURSOR_ATTRIBUTES1, ScrollAttributes1),
        L(SQL_STATIC_CURSOR_ATTRIBUTES2, ScrollAttributes2),
        L(SQL_AGGREGATE_FUNCTIONS, SQL_AF_AVG | SQL_AF_COUNT | SQL_AF_MAX | SQL_AF_MIN | SQL_AF_SUM | SQL_AF_DISTINCT),
        L(SQL_DDL_INDEX, SQL_DI_CREATE_INDEX | SQL_DI_DROP_INDEX),
        L(SQL_INSERT_STATEMENT, SQL_IS_INSERT_LITERALS | SQL_IS_INSERT_SEARCHED | SQL_IS_SELECT_INTO),
        L(SQL_CONVERT_GUID, SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_BINARY | SQL_CVT_VARBINARY | SQL_CVT_GUID),
        T(SQL_XOPEN_CLI_YEAR, "1995"),
        L(SQL_CURSOR_SENSITIVITY, SQL_UNSPECIFIED),
        T(SQL_DESCRIBE_PARAMETER, "N"),
        T(SQL_CATALOG_NAME, "Y"),
        T(SQL_COLLATION_SEQ, "ANSI Standard"),
        W(SQL_MAX_IDENTIFIER_LEN, 255),
        L(SQL_ASYNC_MODE, SQL_AM_NONE),
        L(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0),
    };
    return Cases;
}

// The driver's file name as the test loaded it.
std::string DriverFileName() { return std::filesystem::path(OMBRIX_DRIVER_PATH).filename().string(); }

// The types taken from the connection, as a new connection answers them.
const std::vector<InfoCase>& FreshConnectionInfo() {
    // The row below stores only the c_str() pointer. The string is static and is built before the
    // table, so the pointer stays good for as long as the static table is used.
    static const std::string DriverName = DriverFileName();
    static const std::vector<InfoCase> Cases = {
        T(SQL_DATA_SOURCE_NAME, ""), T(SQL_DRIVER_NAME, DriverName.c_str()), T(SQL_SERVER_NAME, ""),
        T(SQL_DATABASE_NAME, ""),    T(SQL_DATA_SOURCE_READ_ONLY, "N"),      T(SQL_USER_NAME, ""),
    };
    return Cases;
}

// Meaningful for the numeric widths only. Text would fall into the 2-byte branch, so callers test
// for Text before they ask.
SQLUINTEGER WidthOf(InfoWidth Width) { return Width == Long32 ? 4 : 2; }

// Adds the common check to the fixture. The tests loop over rows on a single connection, so each
// row also shows that the call before it left nothing behind that disturbs the next.
class DriverInfoTypes : public DriverFixture {
protected:
    // One information type: its value with a roomy buffer, then with a null value pointer,
    // and for a text also cut to a buffer one byte too short.
    void Check(const InfoCase& Case) {
        // Many rows run inside one test, so a failure message would not say which row it belongs
        // to without this trace.
        SCOPED_TRACE(::testing::Message() << "info type " << Case.Type);
        uint8_t Buffer[64];
        std::memset(Buffer, Untouched, sizeof(Buffer));
        // Starts at -1, which no expected length equals, so a length that the driver never wrote
        // is noticed.
        SQLSMALLINT Length = -1;
        // A failed ASSERT returns from Check only. The value checks for this row are skipped,
        // since there would be nothing to compare, and the caller's loop goes on with the next
        // row.
        ASSERT_EQ(Driver().SQLGetInfo(Dbc, Case.Type, Buffer, sizeof(Buffer), &Length), SQL_SUCCESS);
        ExpectNoRecord(Dbc);
        if (Case.Width == Text) {
            const std::string Expected = Case.Value;
            EXPECT_EQ(Length, static_cast<SQLSMALLINT>(Expected.size()));
            // Building the string stops at the first zero byte. If the driver left out the
            // terminator, the fill bytes would be read as part of the text and the comparison
            // would fail.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer)), Expected);
            // The terminator sits at index size(), so this is the first byte behind it. For
            // "OMBRIX" the text takes bytes 0 to 5, the zero is byte 6, and byte 7 must be
            // untouched.
            EXPECT_EQ(Buffer[Expected.size() + 1], Untouched);
        } else {
            const SQLUINTEGER Width = WidthOf(Case.Width);
            EXPECT_EQ(Length, static_cast<SQLSMALLINT>(Width));
            if (Case.Width == Long32) {
                SQLUINTEGER Value;
                // Copied instead of read through a cast pointer, because a byte buffer guarantees
                // neither the alignment nor the type of the value.
                std::memcpy(&Value, Buffer, 4);
                EXPECT_EQ(Value, Case.Number);
            } else {
                SQLUSMALLINT Value;
                std::memcpy(&Value, Buffer, 2);
                EXPECT_EQ(Value, Case.Number);
            }
            // Catches a 2-byte value written as 4 bytes, which would overwrite the memory next to
            // a caller's SQLUSMALLINT. The value comparison alone would miss it on a little-endian
            // machine.
            EXPECT_EQ(Buffer[Width], Untouched) << "written wider than its width";
        }

        // A null value pointer still reports the length.
        Length = -1;
        EXPECT_EQ(Driver().SQLGetInfo(Dbc, Case.Type, nullptr, 0, &Length), SQL_SUCCESS);
        // With no buffer at all the call is a question about size, so it succeeds without a
        // truncation warning, unlike a real buffer that is too short.
        EXPECT_EQ(Length, static_cast<SQLSMALLINT>(Case.Width == Text ? std::strlen(Case.Value) : WidthOf(Case.Width)));

        // An empty text has no character to lose, and Expected.size() - 1 below would wrap around
        // for it.
        if (Case.Width == Text && std::strlen(Case.Value) > 0) {
            const std::string Expected = Case.Value;
            std::memset(Buffer, Untouched, sizeof(Buffer));
            Length = -1;
            // The buffer length equals the text length, which leaves no room for the terminator.
            // "4.48" with length 4 comes back as "4.4", while the reported length stays 4, the
            // full text without its zero.
            EXPECT_EQ(Driver().SQLGetInfo(Dbc, Case.Type, Buffer, static_cast<SQLSMALLINT>(Expected.size()), &Length),
                      SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(Length, static_cast<SQLSMALLINT>(Expected.size()));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer)), Expected.substr(0, Expected.size() - 1));
            // The first byte beyond the length that was passed. The array itself is larger, so a
            // write that ignores the given length would show here.
            EXPECT_EQ(Buffer[Expected.size()], Untouched);
            ExpectOnlyRecord(Dbc, "01004");
        }
    }
};

TEST_F(DriverInfoTypes, EveryFixedTypeHasItsValueWidthAndLength) {
    for (const InfoCase& Case : FixedInfo()) Check(Case);
}

TEST_F(DriverInfoTypes, ConnectionTypesOfANewConnection) {
    // Needs a connection on which nothing has been set or opened, as the fixture provides; the
    // values change once attributes are set, as ConnectionValuesFollowTheAttributes shows.
    for (const InfoCase& Case : FreshConnectionInfo()) Check(Case);
}

TEST_F(DriverInfoTypes, TypesOutsideTheTableAreInvalid) {
    // Picked numbers that the driver has to refuse. SQL_POSITIONED_STATEMENTS is among them
    // although ODBC defines it, so a defined name alone does not mean the type is supported.
    const SQLUSMALLINT Invalid[] = {12,    80,    123,   124,   174,   175,   1000,  9999,
                                    10006, 10013, 10020, 10023, 10024, 20000, 65535, SQL_POSITIONED_STATEMENTS};
    for (SQLUSMALLINT Type : Invalid) {
        SCOPED_TRACE(::testing::Message() << "info type " << Type);
        uint8_t Buffer[8];
        std::memset(Buffer, Untouched, sizeof(Buffer));
        SQLSMALLINT Length = -1;
        EXPECT_EQ(Driver().SQLGetInfo(Dbc, Type, Buffer, sizeof(Buffer), &Length), SQL_ERROR);
        // A refused type still sets the length to 0; it does not leave the caller's old value of
        // -1 in place. Only the value buffer stays unwritten.
        EXPECT_EQ(Length, 0);
        EXPECT_EQ(Buffer[0], Untouched);
        ExpectOnlyRecord(Dbc, "HY096");
    }
}

TEST_F(DriverInfoTypes, DriverManagerTypesWriteNothing) {
    // ODBC has the driver manager answer these types itself, so the driver accepts them without
    // supplying a value. They differ from the invalid types above in succeeding and leaving no
    // record.
    const SQLUSMALLINT Types[] = {SQL_DRIVER_HDBC, SQL_DRIVER_HENV, SQL_DRIVER_HSTMT, SQL_ODBC_VER,
                                  SQL_DRIVER_HLIB, SQL_DRIVER_HDESC, SQL_DM_VER};
    for (SQLUSMALLINT Type : Types) {
        SCOPED_TRACE(::testing::Message() << "info type " << Type);
        uint8_t Buffer[16];
        std::memset(Buffer, Untouched, sizeof(Buffer));
        SQLSMALLINT Length = -1;
        EXPECT_EQ(Driver().SQLGetInfo(Dbc, Type, Buffer, sizeof(Buffer), &Length), SQL_SUCCESS);
        EXPECT_EQ(Length, 0);
        // Looks at the whole buffer, since a handle value would be pointer-sized and a check of
        // the first byte alone could miss part of a write.
        for (uint8_t Byte : Buffer) EXPECT_EQ(Byte, Untouched);
        ExpectNoRecord(Dbc);
    }
}

TEST_F(DriverInfoTypes, DbmsNameCutToFourBytes) {
    char Buffer[4];
    SQLSMALLINT Length = 0;
    // Four bytes hold three characters and the terminator, so "OMBRIX" becomes "OMB". The length
    // is still 6, from which a caller can work out that a buffer of 7 is needed.
    EXPECT_EQ(Driver().SQLGetInfo(Dbc, SQL_DBMS_NAME, Buffer, sizeof(Buffer), &Length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(Buffer, "OMB");
    EXPECT_EQ(Length, 6);
    ExpectOnlyRecord(Dbc, "01004");
    // A zero buffer length counts as cut, and leaves the buffer alone.
    std::memset(Buffer, 'x', sizeof(Buffer));
    // A real pointer with length 0 is a buffer that is too small, so the call warns. A null
    // pointer with length 0, as in Check, gives plain success.
    EXPECT_EQ(Driver().SQLGetInfo(Dbc, SQL_DBMS_NAME, Buffer, 0, &Length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Buffer[0], 'x');
    // No length pointer is fine too.
    EXPECT_EQ(Driver().SQLGetInfo(Dbc, SQL_MAX_ROW_SIZE, nullptr, 0, nullptr), SQL_SUCCESS);
}

// These information types have no stored value of their own but follow the connection's
// attributes. The access mode is switched both ways, so an answer that was fixed after the first
// read would be caught.
TEST_F(DriverInfoTypes, ConnectionValuesFollowTheAttributes) {
    EXPECT_EQ(SetConnectAttr(Dbc, SQL_ATTR_ACCESS_MODE, AsValue(SQL_MODE_READ_ONLY), 0), SQL_SUCCESS);
    EXPECT_EQ(InfoText(SQL_DATA_SOURCE_READ_ONLY), "Y");
    EXPECT_EQ(SetConnectAttr(Dbc, SQL_ATTR_ACCESS_MODE, AsValue(SQL_MODE_READ_WRITE), 0), SQL_SUCCESS);
    EXPECT_EQ(InfoText(SQL_DATA_SOURCE_READ_ONLY), "N");
    // The connection is not open here, so setting the catalog only has to change the name that is
    // reported. On an open connection the same call also switches databases, as the last test
    // shows.
    EXPECT_EQ(SetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "/srv/data", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(InfoText(SQL_DATABASE_NAME), "/srv/data");
}

// ---------------------------------------------------------------------------------------
// Connection attributes: one setting on a new connection, then what a get answers

enum GetAnswer { GetNumber, GetPointer, GetText, GetNothing, GetRefused };

// One setting and what must follow from it. Text, when not null, is what gets passed and Value is
// ignored; otherwise Value is passed as an integer. An empty SetState means that the set must
// leave no record. Get selects how the answer is read back and which of GetValue and GetValueText
// is compared.
struct AttrCase {
    SQLINTEGER Attribute;
    uintptr_t Value;
    const char* Text;  // for the text attributes: set from this text (SQL_NTS)
    SQLRETURN SetResult;
    const char* SetState;
    GetAnswer Get;
    SQLULEN GetValue;
    const char* GetValueText;
};

// Fills the Value column where a text is set and the column is not read. The SQL_ATTR_QUIET_MODE
// row has no text, so there this 0 really is passed, as a null window handle.
constexpr uintptr_t NoValue = 0;

// The read-back column shows what the driver did with the request. With 01S02 the call succeeds
// but the supported value stays: a login timeout of 15 reads back as 0. With HY024 the old value
// stays as well. Undefined numbers can be accepted silently: access mode 7 reads back as
// read-write and auto-commit 5 as off. Rows do not depend on each other's order, but a row
// inserted in the middle renumbers the test names after it.
const AttrCase AttributeCases[] = {
    // Statement defaults given on the connection: never read back.
    {SQL_QUERY_TIMEOUT, 0, nullptr, SQL_SUCCESS, "", GetRefused, 0, nullptr},
    {SQL_QUERY_TIMEOUT, 30, nullptr, SQL_SUCCESS_WITH_INFO, "01S02", GetRefused, 0, nullptr},
    {SQL_MAX_ROWS, 100, nullptr, SQL_SUCCESS, "", GetRefused, 0, nullptr},
    {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, nullptr, SQL_ERROR, "HYC00", GetPointer, 0, nullptr},
    {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, nullptr, SQL_ERROR, "HYC00", GetPointer, 0, nullptr},
    {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, nullptr, SQL_SUCCESS, "", GetNumber, SQL_MODE_READ_ONLY, nullptr},
    {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE, nullptr, SQL_SUCCESS, "", GetNumber, SQL_MODE_READ_WRITE, nullptr},
    {SQL_ATTR_ACCESS_MODE, 7, nullptr, SQL_SUCCESS, "", GetNumber, SQL_MODE_READ_WRITE, nullptr},
    {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, nullptr, SQL_SUCCESS, "", GetNumber, SQL_AUTOCOMMIT_OFF, nullptr},
    {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, nullptr, SQL_SUCCESS, "", GetNumber, SQL_AUTOCOMMIT_ON, nullptr},
    {SQL_ATTR_AUTOCOMMIT, 5, nullptr, SQL_SUCCESS, "", GetNumber, SQL_AUTOCOMMIT_OFF, nullptr},
    {SQL_ATTR_LOGIN_TIMEOUT, 0, nullptr, SQL_SUCCESS, "", GetNumber, 0, nullptr},
    {SQL_ATTR_LOGIN_TIMEOUT, 15, nullptr, SQL_SUCCESS_WITH_INFO, "01S02", GetNumber, 0, nullptr},
    {SQL_ATTR_TRACE, SQL_OPT_TRACE_ON, nullptr, SQL_SUCCESS, "", GetNothing, 0, nullptr},
    {SQL_ATTR_TRACEFILE, NoValue, "/tmp/trace.log", SQL_SUCCESS, "", GetNothing, 0, nullptr},
    {SQL_ATTR_ODBC_CURSORS, SQL_CUR_USE_ODBC, nullptr, SQL_SUCCESS, "", GetNothing, 0, nullptr},
    {SQL_ATTR_TRANSLATE_LIB, NoValue, "", SQL_SUCCESS, "", GetText, 0, ""},
    {SQL_ATTR_TRANSLATE_LIB, NoValue, "libtranslate.so", SQL_ERROR, "HY024", GetText, 0, ""},
    {SQL_ATTR_TRANSLATE_OPTION, 0, nullptr, SQL_SUCCESS, "", GetNumber, 0, nullptr},
    {SQL_ATTR_TRANSLATE_OPTION, 3, nullptr, SQL_ERROR, "HY024", GetNumber, 0, nullptr},
    {SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, nullptr, SQL_SUCCESS, "", GetNumber, SQL_TXN_READ_COMMITTED,
     nullptr},
    {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, nullptr, SQL_ERROR, "HY024", GetNumber, SQL_TXN_READ_COMMITTED,
     nullptr},
    {SQL_ATTR_CURRENT_CATALOG, NoValue, "  /srv/data/ ", SQL_SUCCESS, "", GetText, 0, "/srv/data"},
    {SQL_ATTR_CURRENT_CATALOG, NoValue, "Memory", SQL_SUCCESS, "", GetText, 0, "Memory"},
    {SQL_ATTR_QUIET_MODE, NoValue, nullptr, SQL_SUCCESS, "", GetPointer, 0, nullptr},
    {SQL_ATTR_QUIET_MODE, 0x1234, nullptr, SQL_SUCCESS_WITH_INFO, "01S02", GetPointer, 0, nullptr},
    {SQL_ATTR_PACKET_SIZE, 0, nullptr, SQL_SUCCESS, "", GetNumber, 0, nullptr},
    {SQL_ATTR_PACKET_SIZE, 4096, nullptr, SQL_SUCCESS_WITH_INFO, "01S02", GetNumber, 0, nullptr},
    {SQL_ATTR_CONNECTION_TIMEOUT, 0, nullptr, SQL_SUCCESS, "", GetNumber, 0, nullptr},
    {SQL_ATTR_CONNECTION_TIMEOUT, 10, nullptr, SQL_SUCCESS_WITH_INFO, "01S02", GetNumber, 0, nullptr},
    {SQL_ATTR_METADATA_ID, SQL_FALSE, nullptr, SQL_SUCCESS, "", GetNumber, SQL_FALSE, nullptr},
    {SQL_ATTR_METADATA_ID, SQL_TRUE, nullptr, SQL_SUCCESS_WITH_INFO, "01S02", GetNumber, SQL_FALSE, nullptr},
    {SQL_ATTR_CONNECTION_DEAD, SQL_CD_TRUE, nullptr, SQL_ERROR, "HY092", GetNumber, SQL_CD_FALSE, nullptr},
    {SQL_ATTR_AUTO_IPD, SQL_TRUE, nullptr, SQL_SUCCESS_WITH_INFO, "01S02", GetNumber, SQL_FALSE, nullptr},
    {SQL_ATTR_AUTO_IPD, SQL_FALSE, nullptr, SQL_SUCCESS, "", GetNumber, SQL_FALSE, nullptr},
    {30002, 1, nullptr, SQL_ERROR, "HY092", GetRefused, 0, nullptr},
    {SQL_ATTR_ANSI_APP, SQL_AA_TRUE, nullptr, SQL_ERROR, "HY092", GetRefused, 0, nullptr},
    {99999, 0, nullptr, SQL_ERROR, "HY092", GetRefused, 0, nullptr},
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of AttrCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const AttrCase& Case, std::ostream* Out) {
    *Out << "attribute " << Case.Attribute << " set to ";
    // Makes the same choice between Text and Value as the test, so the message shows what was
    // really passed.
    if (Case.Text != nullptr) {
        *Out << '"' << Case.Text << '"';
    } else {
        *Out << Case.Value;
    }
}

// Combines the fixture with the table parameter. SetUp and TearDown run for each row, so a setting
// made by one row cannot reach another.
class DriverInfoAttributeTable : public DriverFixture, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(DriverInfoAttributeTable, SetThenGet) {
    const AttrCase& Case = GetParam();
    // The cast drops const only because SQLPOINTER is not a pointer to const; the text is an input
    // here.
    SQLPOINTER Value = Case.Text != nullptr ? (SQLPOINTER)Case.Text : AsValue(Case.Value);
    // EXPECT, not ASSERT, so the read-back below runs even if the set gave the wrong result. Rows
    // whose set is meant to fail need it as well, to show which value is still in force.
    EXPECT_EQ(SetConnectAttr(Dbc, Case.Attribute, Value, Case.Text != nullptr ? SQL_NTS : 0), Case.SetResult);
    if (Case.SetState[0] == '\0') {
        // The records of the set are checked before the get, which replaces them.
        ExpectNoRecord(Dbc);
    } else {
        ExpectOnlyRecord(Dbc, Case.SetState);
    }

    uint8_t Buffer[64];
    std::memset(Buffer, Untouched, sizeof(Buffer));
    SQLINTEGER Length = -1;
    SQLRETURN Result = GetConnectAttr(Dbc, Case.Attribute, Buffer, sizeof(Buffer), &Length);
    switch (Case.Get) {
        case GetNumber: {
            EXPECT_EQ(Result, SQL_SUCCESS);
            // These attributes are 4 bytes wide even where SQLULEN has 8. The byte behind them
            // must be untouched, since callers pass a 4-byte variable.
            EXPECT_EQ(Length, 4);
            SQLUINTEGER Number;
            std::memcpy(&Number, Buffer, 4);
            EXPECT_EQ(Number, Case.GetValue);
            EXPECT_EQ(Buffer[4], Untouched);
            break;
        }
        case GetPointer: {
            EXPECT_EQ(Result, SQL_SUCCESS);
            // Handles and SQLULEN attributes come back in full width, 8 bytes on a 64-bit build,
            // so here the expected length follows the platform.
            EXPECT_EQ(Length, static_cast<SQLINTEGER>(sizeof(SQLULEN)));
            SQLULEN Number;
            std::memcpy(&Number, Buffer, sizeof(Number));
            EXPECT_EQ(Number, Case.GetValue);
            break;
        }
        case GetText:
            EXPECT_EQ(Result, SQL_SUCCESS);
            EXPECT_EQ(Length, static_cast<SQLINTEGER>(std::strlen(Case.GetValueText)));
            // Compares up to the terminator. Together with the exact length above it shows that
            // the catalog text "  /srv/data/ " comes back as "/srv/data", without its outer spaces
            // and last separator.
            EXPECT_STREQ(reinterpret_cast<char*>(Buffer), Case.GetValueText);
            break;
        case GetNothing:
            EXPECT_EQ(Result, SQL_SUCCESS);
            // The attribute is accepted but has no value to report: the call succeeds with length
            // 0 and an unwritten buffer. GetRefused differs by the error and its HY092 record.
            EXPECT_EQ(Length, 0);
            EXPECT_EQ(Buffer[0], Untouched);
            break;
        case GetRefused:
            EXPECT_EQ(Result, SQL_ERROR);
            EXPECT_EQ(Length, 0);
            EXPECT_EQ(Buffer[0], Untouched);
            ExpectOnlyRecord(Dbc, "HY092");
            break;
    }
    // Also proves that the get cleared what the set had left. A login timeout of 15 leaves 01S02
    // after the set, and the successful get must leave nothing.
    if (Case.Get != GetRefused) ExpectNoRecord(Dbc);
}

INSTANTIATE_TEST_SUITE_P(EveryAttribute, DriverInfoAttributeTable, ::testing::ValuesIn(AttributeCases),
                         [](const ::testing::TestParamInfo<AttrCase>& Info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores. Several rows share an attribute number, so the row
                             // index is added: the two SQL_QUERY_TIMEOUT rows become
                             // Attribute0Case0 and Attribute0Case1. A negative attribute number
                             // would bring in a minus sign and break the rule.
                             return "Attribute" + std::to_string(Info.param.Attribute) + "Case" +
                                    std::to_string(Info.index);
                         });

class DriverInfoAttributes : public DriverFixture {};

TEST_F(DriverInfoAttributes, NewConnectionDefaults) {
    // Starts at a value that neither attribute can return. It is not reset before the second get,
    // which still works because the two expected defaults differ, 1 for auto-commit and 0 for
    // read-write.
    SQLUINTEGER Value = 99;
    EXPECT_EQ(GetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, &Value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Value, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
    EXPECT_EQ(GetConnectAttr(Dbc, SQL_ATTR_ACCESS_MODE, &Value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Value, static_cast<SQLUINTEGER>(SQL_MODE_READ_WRITE));
    EXPECT_EQ(CatalogAttribute(), "");
    // A null value pointer is not written, the length still comes back.
    SQLINTEGER Length = -1;
    // Asks for the size only, as Check does with SQLGetInfo.
    EXPECT_EQ(GetConnectAttr(Dbc, SQL_ATTR_TXN_ISOLATION, nullptr, 0, &Length), SQL_SUCCESS);
    EXPECT_EQ(Length, 4);
}

TEST_F(DriverInfoAttributes, CatalogTextFollowsTheInputRules) {
    // An explicit length takes exactly that many bytes; one trailing separator goes.
    const char* Path = "/srv/db/rest";
    // The first 8 bytes of Path are "/srv/db/", so "rest" must not be read although the text goes
    // on without a terminator there. Dropping the last separator leaves "/srv/db".
    EXPECT_EQ(SetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)Path, 8), SQL_SUCCESS);
    EXPECT_EQ(CatalogAttribute(), "/srv/db");
    // A length of 0 is the empty text, which names no directory: refused, nothing changes.
    EXPECT_EQ(SetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)Path, 0), SQL_ERROR);
    ExpectOnlyRecord(Dbc, "HY024");
    // The refused call must keep the earlier catalog and not clear it.
    EXPECT_EQ(CatalogAttribute(), "/srv/db");
    // A cut text reports its full length.
    EXPECT_EQ(SetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)Path, SQL_NTS), SQL_SUCCESS);
    char Small[5];
    SQLINTEGER Length = 0;
    // Five bytes hold "/srv" and the terminator. The reported 12 is the length of all of
    // "/srv/db/rest", not of the part that was copied.
    EXPECT_EQ(GetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, Small, sizeof(Small), &Length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(Small, "/srv");
    EXPECT_EQ(Length, 12);
    ExpectOnlyRecord(Dbc, "01004");
    // Records made on the connection name its current catalog.
    char Name[64] = {};
    // Type 12 is one of the invalid information types, so this call is made only to leave a record
    // on the connection. Its result is ignored because TypesOutsideTheTableAreInvalid already
    // checks it.
    Driver().SQLGetInfo(Dbc, 12, nullptr, 0, nullptr);
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_DBC, Dbc, 1, SQL_DIAG_CONNECTION_NAME, Name, sizeof(Name), nullptr),
              SQL_SUCCESS);
    // The whole path is expected, so the truncated read above has not shortened the stored name.
    EXPECT_STREQ(Name, Path);
}

// ---------------------------------------------------------------------------------------
// SQLEndTran and the open connection

class DriverInfoTransactions : public DriverFixture {};

TEST_F(DriverInfoTransactions, EndTranNeedsAnOpenCatalog) {
    // Rollback is refused like commit: having no open catalog is an error in itself, whatever the
    // completion would have done.
    for (SQLSMALLINT Completion : {SQL_COMMIT, SQL_ROLLBACK}) {
        EXPECT_EQ(Driver().SQLEndTran(SQL_HANDLE_DBC, Dbc, Completion), SQL_ERROR);
        ExpectOnlyRecord(Dbc, "08003");
    }
    // Through the environment a connection without an open catalog is passed over, and its
    // diagnostics stay those of its own last call.
    EXPECT_EQ(SetConnectAttr(Dbc, SQL_ATTR_LOGIN_TIMEOUT, AsValue(15), 0), SQL_SUCCESS_WITH_INFO);
    // The fixture's only connection is not open, so nothing is left to commit and the call
    // succeeds. The same commit asked directly of the connection failed above with 08003.
    EXPECT_EQ(Driver().SQLEndTran(SQL_HANDLE_ENV, Env, SQL_COMMIT), SQL_SUCCESS);
    // The 01S02 from the login timeout is still there. If the environment call had worked through
    // the connection's own entry point, the record would be gone or replaced by 08003.
    ExpectOnlyRecord(Dbc, "01S02");
    EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, Env).Result, SQL_NO_DATA);
    // Switching auto-commit on without a catalog commits nothing and succeeds.
    EXPECT_EQ(SetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, AsValue(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS);
}

TEST_F(DriverInfoTransactions, OpenConnectionAnswersFromItsSession) {
    // ConnectToMemory reports the driver's message itself. The ASSERT then stops the test, since
    // the remaining checks would fail only as a result.
    ASSERT_TRUE(ConnectToMemory());
    // The name comes from CatalogName in the connection text; no catalog attribute was set.
    EXPECT_EQ(InfoText(SQL_DATABASE_NAME), "Memory");
    EXPECT_EQ(InfoText(SQL_SERVER_NAME), "");
    EXPECT_EQ(InfoText(SQL_USER_NAME), "");
    // No transaction open: both completions do nothing and succeed.
    EXPECT_EQ(Driver().SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(SetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, AsValue(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    // Going from off to on is the step at which pending work would be committed. With no
    // transaction open it has nothing to do and must still succeed.
    EXPECT_EQ(SetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, AsValue(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS);
    // Covers the last of these calls only, since each call on the connection starts its own
    // records.
    ExpectNoRecord(Dbc);
}

TEST_F(DriverInfoTransactions, CurrentCatalogSwitchesTheOpenDatabase) {
    ASSERT_TRUE(ConnectToMemory());
    const std::filesystem::path Directory =
        std::filesystem::temp_directory_path() / ("ombrix-info-" + std::to_string(std::random_device{}()));
    // The directory has to exist before the catalog is switched, because the open connection opens
    // it at once.
    std::filesystem::create_directories(Directory);
    const std::string WithSeparator = Directory.string() + "/";
    EXPECT_EQ(SetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)WithSeparator.c_str(), SQL_NTS), SQL_SUCCESS);
    // The separator that was added on purpose must be gone, under the attribute as well as under
    // the information type.
    EXPECT_EQ(CatalogAttribute(), Directory.string());
    EXPECT_EQ(InfoText(SQL_DATABASE_NAME), Directory.string());
    // The commit serves as a probe. No transaction is open, so its result depends only on whether
    // a catalog is: success here, 08003 without one.
    EXPECT_EQ(Driver().SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << "the new catalog is open";

    // A directory that does not exist: the engine's error, the new name, and no open catalog.
    const std::string Missing = (Directory / "missing").string();
    EXPECT_EQ(SetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)Missing.c_str(), SQL_NTS), SQL_ERROR);
    // Read straight after the failed switch, before CatalogAttribute makes another call on the
    // connection and replaces the record.
    DiagRecord Failure = ReadDiag(SQL_HANDLE_DBC, Dbc);
    EXPECT_NE(Failure.Native, 11047) << "an engine error carries the engine's code";
    // Unlike the empty text refused with HY024, which keeps the old name, a failed open leaves the
    // new one. The earlier directory is no longer open either, as the next commit shows.
    EXPECT_EQ(CatalogAttribute(), Missing);
    EXPECT_EQ(Driver().SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_ERROR);
    ExpectOnlyRecord(Dbc, "08003");
    // Reached even when checks above fail, because they are EXPECTs and the one ASSERT stands
    // before the directory is created. An ASSERT added in between would leave the directory behind
    // on failure.
    std::filesystem::remove_all(Directory);
}

}  // namespace
