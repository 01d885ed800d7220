// Statements and descriptors through the library's exports: descriptor fields, the type
// mapping of result columns, the statement state machine, attributes, escape translation,
// parameter arrays with their status arrays, read-only data sources and manual commit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exports/statement_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------
// Descriptor fields

enum class Desc { ARD, APD, IRD, IPD };

// One call of SQLSetDescField with its expected return code and SQLSTATE. Rows of the table are
// independent: each runs on a new statement.
struct DescFieldCase {
    const char* Name;
    Desc Which;
    // Gives the record a type before the field under test, because what a scale or precision may
    // be depends on that type.
    SQLSMALLINT ConciseType;  // set first on record 1 when not 0
    SQLSMALLINT Record;
    SQLSMALLINT Field;
    SQLLEN Value;
    SQLRETURN Expected;
    // Compared with the first record on the descriptor; the empty string demands that there be
    // none.
    const char* State;  // "" when no record is expected
};

// The rows fall into a few groups: fields that are read-only or unknown for a descriptor kind,
// record numbers out of range, bad types, and values the driver replaces with a warning. For
// example, precision 10 on SQL_C_LONG matches the type and succeeds, while 3 gives
// SQL_SUCCESS_WITH_INFO and 01S02. Some fields are accepted and ignored, such as a zero array size
// on the IPD, which the ARD refuses with HY024.
const DescFieldCase DescFieldCases[] = {
    {"ScaleOutOfRangeStoresTwo", Desc::APD, SQL_C_NUMERIC, 1, SQL_DESC_SCALE, 6, SQL_SUCCESS_WITH_INFO, "01S02"},
    {"ScaleInRange", Desc::APD, SQL_C_NUMERIC, 1, SQL_DESC_SCALE, 3, SQL_SUCCESS, ""},
    {"CountOfTheIRD", Desc::IRD, 0, 0, SQL_DESC_COUNT, 1, SQL_ERROR, "HY016"},
    {"ConciseTypeOfTheIRD", Desc::IRD, 0, 1, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR, SQL_ERROR, "HY016"},
    {"UnknownCType", Desc::ARD, 0, 1, SQL_DESC_CONCISE_TYPE, 9999, SQL_ERROR, "HY021"},
    {"WideCharCType", Desc::ARD, 0, 1, SQL_DESC_CONCISE_TYPE, SQL_C_WCHAR, SQL_SUCCESS, ""},
    {"IntervalCTypeRefused", Desc::APD, 0, 1, SQL_DESC_CONCISE_TYPE, SQL_C_INTERVAL_DAY, SQL_ERROR, "HY021"},
    {"BookmarkRecordWithoutBookmarks", Desc::ARD, 0, 0, SQL_DESC_CONCISE_TYPE, SQL_C_LONG, SQL_ERROR, "07009"},
    {"RecordAbove1023", Desc::APD, 0, 1024, SQL_DESC_CONCISE_TYPE, SQL_C_LONG, SQL_ERROR, "07009"},
    {"RecordZeroOfTheAPD", Desc::APD, 0, 0, SQL_DESC_CONCISE_TYPE, SQL_C_LONG, SQL_ERROR, "07009"},
    {"SQLTypeOnTheIPD", Desc::IPD, 0, 1, SQL_DESC_TYPE, SQL_VARCHAR, SQL_SUCCESS, ""},
    {"UnknownSQLType", Desc::IPD, 0, 1, SQL_DESC_TYPE, 555, SQL_ERROR, "HY021"},
    {"IntervalCodeOutOfRange", Desc::APD, 0, 1, SQL_DESC_DATETIME_INTERVAL_CODE, 4, SQL_ERROR, "HY021"},
    {"LengthOfAnUntypedIPDRecord", Desc::IPD, 0, 1, SQL_DESC_LENGTH, 10, SQL_ERROR, "HY021"},
    {"NameOnTheARD", Desc::ARD, 0, 1, SQL_DESC_NAME, 0, SQL_ERROR, "HY016"},
    {"UnnamedIgnoredOnTheARD", Desc::ARD, 0, 1, SQL_DESC_UNNAMED, SQL_NAMED, SQL_SUCCESS, ""},
    {"NamedRefusedOnTheIPD", Desc::IPD, 0, 1, SQL_DESC_UNNAMED, SQL_NAMED, SQL_ERROR, "HY091"},
    {"ArraySizeZero", Desc::ARD, 0, 0, SQL_DESC_ARRAY_SIZE, 0, SQL_ERROR, "HY024"},
    {"ArraySizeIgnoredOnTheIPD", Desc::IPD, 0, 0, SQL_DESC_ARRAY_SIZE, 0, SQL_SUCCESS, ""},
    {"DisplaySizeOfTheIRD", Desc::IRD, 0, 1, SQL_DESC_DISPLAY_SIZE, 3, SQL_ERROR, "HY016"},
    {"DisplaySizeOfTheAPD", Desc::APD, 0, 1, SQL_DESC_DISPLAY_SIZE, 3, SQL_ERROR, "HY091"},
    {"NullableOfTheARD", Desc::ARD, 0, 1, SQL_DESC_NULLABLE, 1, SQL_ERROR, "HY091"},
    {"ParameterTypeNobodySets", Desc::IPD, 0, 1, SQL_DESC_PARAMETER_TYPE, 1, SQL_ERROR, "HY091"},
    {"PrecisionDifferentFromTheType", Desc::APD, SQL_C_LONG, 1, SQL_DESC_PRECISION, 3, SQL_SUCCESS_WITH_INFO,
     "01S02"},
    {"PrecisionOfTheType", Desc::APD, SQL_C_LONG, 1, SQL_DESC_PRECISION, 10, SQL_SUCCESS, ""},
    {"RadixDifferentFromTheType", Desc::APD, SQL_C_DOUBLE, 1, SQL_DESC_NUM_PREC_RADIX, 2, SQL_SUCCESS_WITH_INFO,
     "01S02"},
};

// Takes the connection and statement from Statements and one table row from the parameter
// interface.
class DescriptorFields : public Statements, public ::testing::WithParamInterface<DescFieldCase> {};

TEST_P(DescriptorFields, SetDescField) {
    const DescFieldCase& Case = GetParam();
    // Indexed by the value of Desc, so the order must stay ARD, APD, IRD, IPD as in the
    // enumeration.
    const SQLINTEGER Attribute[] = {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC,
                                    SQL_ATTR_IMP_PARAM_DESC};
    SQLHANDLE Descriptor = StmtDescriptor(Attribute[static_cast<int>(Case.Which)]);
    if (Case.ConciseType != 0) {
        ASSERT_EQ(S().SQLSetDescField(Descriptor, 1, SQL_DESC_CONCISE_TYPE, Int(Case.ConciseType), 0), SQL_SUCCESS);
    }
    // The name is a character field and needs a real string; the Value of such a row is not used.
    // Every other field takes its number in the pointer.
    SQLPOINTER Value = Case.Field == SQL_DESC_NAME ? (SQLPOINTER) "x" : Int(Case.Value);
    EXPECT_EQ(S().SQLSetDescField(Descriptor, Case.Record, Case.Field, Value, SQL_NTS), Case.Expected);
    DiagRecord Record = ReadDiag(SQL_HANDLE_DESC, Descriptor);
    // SQL_NO_DATA from reading record 1 means that the call posted nothing.
    if (Case.State[0] == '\0') {
        EXPECT_EQ(Record.Result, SQL_NO_DATA) << Record.State;
    } else {
        EXPECT_EQ(Record.State, Case.State);
    }
}

// The row's Name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DescriptorFields, ::testing::ValuesIn(DescFieldCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A warning alone does not show what was stored, so the fields are read back here. The later steps
// check what setting a concise type does to the related type fields of other records.
TEST_F(Statements, ScaleOutOfRangeReadsBackAsTwo) {
    SQLHANDLE APD = StmtDescriptor(SQL_ATTR_APP_PARAM_DESC);
    ASSERT_EQ(S().SQLSetDescField(APD, 1, SQL_DESC_CONCISE_TYPE, Int(SQL_C_NUMERIC), 0), SQL_SUCCESS);
    EXPECT_EQ(S().SQLSetDescField(APD, 1, SQL_DESC_SCALE, Int(6), 0), SQL_SUCCESS_WITH_INFO);
    SQLSMALLINT Scale = -1;
    EXPECT_EQ(Driver().SQLGetDescField(APD, 1, SQL_DESC_SCALE, &Scale, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Scale, 2);
    // Date types: the concise type gives the verbose type and the interval code.
    ASSERT_EQ(S().SQLSetDescField(APD, 2, SQL_DESC_CONCISE_TYPE, Int(SQL_C_TYPE_TIMESTAMP), 0), SQL_SUCCESS);
    // SQLGetDescField writes these fields as SQLSMALLINT, so the variables must have that width.
    SQLSMALLINT Verbose = 0, Code = 0;
    Driver().SQLGetDescField(APD, 2, SQL_DESC_TYPE, &Verbose, 0, nullptr);
    Driver().SQLGetDescField(APD, 2, SQL_DESC_DATETIME_INTERVAL_CODE, &Code, 0, nullptr);
    EXPECT_EQ(Verbose, SQL_DATETIME);
    EXPECT_EQ(Code, SQL_CODE_TIMESTAMP);
    // The signed C types fold into their plain verbose type.
    ASSERT_EQ(S().SQLSetDescField(APD, 3, SQL_DESC_CONCISE_TYPE, Int(SQL_C_SBIGINT), 0), SQL_SUCCESS);
    Driver().SQLGetDescField(APD, 3, SQL_DESC_TYPE, &Verbose, 0, nullptr);
    // SQL_C_SBIGINT is SQL_BIGINT with the signed offset added (-5 - 20 = -25), and the verbose
    // type drops the offset again.
    EXPECT_EQ(Verbose, SQL_BIGINT);
}

// The count is worked out from data pointers, not from how many records exist or have a type. With
// columns 1 and 3 bound it is 3, not 2.
TEST_F(Statements, ApplicationCountIsTheHighestBoundRecord) {
    SQLHANDLE ARD = StmtDescriptor(SQL_ATTR_APP_ROW_DESC);
    SQLINTEGER Buffers[3];
    for (SQLSMALLINT Column : {1, 3}) {
        // The type goes first, because setting it afterwards would clear the data pointer.
        ASSERT_EQ(S().SQLSetDescField(ARD, Column, SQL_DESC_CONCISE_TYPE, Int(SQL_C_SLONG), 0), SQL_SUCCESS);
        ASSERT_EQ(S().SQLSetDescField(ARD, Column, SQL_DESC_DATA_PTR, &Buffers[Column - 1], 0), SQL_SUCCESS);
    }
    SQLSMALLINT Count = -1;
    Driver().SQLGetDescField(ARD, 0, SQL_DESC_COUNT, &Count, 0, nullptr);
    EXPECT_EQ(Count, 3);
    ASSERT_EQ(S().SQLSetDescField(ARD, 3, SQL_DESC_DATA_PTR, nullptr, 0), SQL_SUCCESS);
    Driver().SQLGetDescField(ARD, 0, SQL_DESC_COUNT, &Count, 0, nullptr);
    // Record 2 was never bound, so removing 3 takes the count down to 1 in one step.
    EXPECT_EQ(Count, 1);
    // SQLFreeStmt(SQL_UNBIND) unbinds everything; a type change unbinds its record.
    ASSERT_EQ(S().SQLSetDescField(ARD, 2, SQL_DESC_DATA_PTR, &Buffers[1], 0), SQL_SUCCESS);
    // Record 2 has just been bound, which would make the count 2; the new type drops its pointer
    // and the count is 1 again.
    ASSERT_EQ(S().SQLSetDescField(ARD, 2, SQL_DESC_CONCISE_TYPE, Int(SQL_C_CHAR), 0), SQL_SUCCESS);
    Driver().SQLGetDescField(ARD, 0, SQL_DESC_COUNT, &Count, 0, nullptr);
    EXPECT_EQ(Count, 1);
    EXPECT_EQ(S().SQLFreeStmt(Stmt, SQL_UNBIND), SQL_SUCCESS);
    Driver().SQLGetDescField(ARD, 0, SQL_DESC_COUNT, &Count, 0, nullptr);
    EXPECT_EQ(Count, 0);
}

// An explicitly allocated descriptor can stand in for the statement's application row descriptor.
// The implementation descriptors cannot be replaced, nor can one be lent out as an application
// descriptor.
TEST_F(Statements, UserDescriptorsAsApplicationDescriptors) {
    SQLHANDLE User = Alloc(SQL_HANDLE_DESC, Dbc);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_APP_ROW_DESC, User, 0), SQL_SUCCESS);
    EXPECT_EQ(StmtDescriptor(SQL_ATTR_APP_ROW_DESC), User);
    // This local hides the fixture's Alloc method for the rest of the test.
    SQLSMALLINT Alloc = 0;
    Driver().SQLGetDescField(User, 0, SQL_DESC_ALLOC_TYPE, &Alloc, 0, nullptr);
    EXPECT_EQ(Alloc, SQL_DESC_ALLOC_USER);
    // An implicit descriptor of the statement's own kind is not another statement's.
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_APP_ROW_DESC, StmtDescriptor(SQL_ATTR_IMP_ROW_DESC), 0), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY017");
    // There is no connection 7, so this is not a descriptor at all and gives HY024. A real
    // descriptor used in the wrong place gives HY017.
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_APP_ROW_DESC, AsHandle((7u << 16) | 1u), 0), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY024");
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_IMP_ROW_DESC, User, 0), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY017");
    // Freed, the statement falls back to its own.
    ASSERT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_DESC, User), SQL_SUCCESS);
    // The statement's own row descriptor is number 1 on connection 1, the value it had before User
    // was attached.
    EXPECT_EQ(H(StmtDescriptor(SQL_ATTR_APP_ROW_DESC)), (1u << 16) | 1u);
}

// ---------------------------------------------------------------------------------------
// Type mapping of result columns

struct ColumnCase {
    // Column type as written in CREATE TABLE; it is also turned into the test's name, so no two
    // rows may share it.
    const char* Definition;
    SQLSMALLINT Concise;
    // The name the driver reports, which can differ from the definition: MONEY comes back as
    // FLOAT, BLOB as LONGVARBINARY.
    const char* TypeName;
    SQLULEN ColumnSize;
    SQLSMALLINT Decimals;
    SQLLEN OctetLength;
    // Width in characters. For whole numbers it is the digits plus a sign: 5 + 1 for SMALLINT, 10
    // + 1 for INTEGER, 19 + 1 for LARGEINT.
    SQLLEN DisplaySize;
    // Expected as both prefix and suffix of a literal; empty for types written without quotes.
    const char* Prefix;
    SQLLEN Searchable;
};

// Sizes follow the driver's mapping, not always the declaration: DECIMAL(10,2) reports column size
// 20 while keeping scale 2, and TIME has 12 characters because three decimals of a second are
// counted in.
const ColumnCase ColumnCases[] = {
    {"CHAR(10)", SQL_CHAR, "CHAR", 10, 0, 10, 10, "\"", SQL_SEARCHABLE},
    {"VARCHAR(20)", SQL_VARCHAR, "VARCHAR", 20, 0, 20, 20, "\"", SQL_SEARCHABLE},
    {"DATE", SQL_TYPE_DATE, "DATE", 10, 0, 6, 10, "\"", SQL_ALL_EXCEPT_LIKE},
    {"TIME", SQL_TYPE_TIME, "TIME", 12, 3, 6, 12, "\"", SQL_ALL_EXCEPT_LIKE},
    {"TIMESTAMP", SQL_TYPE_TIMESTAMP, "TIMESTAMP", 22, 3, 16, 22, "\"", SQL_ALL_EXCEPT_LIKE},
    {"BLOB", SQL_LONGVARBINARY, "LONGVARBINARY", 2147483647, 0, 2147483647, 2147483647, "", SQL_UNSEARCHABLE},
    {"MEMO", SQL_LONGVARCHAR, "LONGVARCHAR", 2147483647, 0, 2147483647, 2147483647, "\"", SQL_SEARCHABLE},
    {"BOOLEAN", SQL_BIT, "BOOLEAN", 1, 0, 1, 1, "", SQL_ALL_EXCEPT_LIKE},
    {"SMALLINT", SQL_SMALLINT, "SMALLINT", 5, 0, 2, 6, "", SQL_ALL_EXCEPT_LIKE},
    {"WORD", SQL_SMALLINT, "WORD", 5, 0, 2, 6, "", SQL_ALL_EXCEPT_LIKE},
    {"INTEGER", SQL_INTEGER, "INTEGER", 10, 0, 4, 11, "", SQL_ALL_EXCEPT_LIKE},
    {"AUTOINC", SQL_INTEGER, "AUTOINC", 10, 0, 4, 11, "", SQL_ALL_EXCEPT_LIKE},
    {"FLOAT", SQL_DOUBLE, "FLOAT", 15, 0, 8, 22, "", SQL_ALL_EXCEPT_LIKE},
    {"MONEY", SQL_DOUBLE, "FLOAT", 15, 0, 8, 22, "", SQL_ALL_EXCEPT_LIKE},
    {"DECIMAL(10,2)", SQL_NUMERIC, "DECIMAL", 20, 2, 19, 22, "", SQL_ALL_EXCEPT_LIKE},
    {"BYTES(8)", SQL_BINARY, "BYTES", 8, 0, 8, 8, "", SQL_UNSEARCHABLE},
    {"VARBYTES(9)", SQL_VARBINARY, "VARBYTES", 9, 0, 9, 9, "", SQL_UNSEARCHABLE},
    {"LARGEINT", SQL_BIGINT, "LARGEINT", 19, 0, 8, 20, "", SQL_ALL_EXCEPT_LIKE},
};

class ColumnTypes : public Statements, public ::testing::WithParamInterface<ColumnCase> {};

// Reads everything from a prepared statement that is never executed, so the description must be
// available before any result exists.
TEST_P(ColumnTypes, DescribeColAndColAttribute) {
    const ColumnCase& Case = GetParam();
    // NOT NULL gives nullability a definite answer, and the second column makes the column count
    // 2, so that it cannot be confused with column number 1.
    MustExec("CREATE TABLE " + Table + " (C " + Case.Definition + " NOT NULL, Other INTEGER)");
    ASSERT_EQ(Driver().SQLPrepare(Stmt, (SQLCHAR*)("SELECT C, Other FROM " + Table).c_str(), SQL_NTS), SQL_SUCCESS)
        << StmtDiag().Message;
    SQLCHAR Name[16];
    SQLSMALLINT NameLength = 0, Type = 0, Decimals = -1, Nullable = -1;
    SQLULEN Size = 0;
    ASSERT_EQ(S().SQLDescribeCol(Stmt, 1, Name, sizeof Name, &NameLength, &Type, &Size, &Decimals, &Nullable),
              SQL_SUCCESS);
    EXPECT_STREQ((char*)Name, "C");
    EXPECT_EQ(NameLength, 1);
    EXPECT_EQ(Type, Case.Concise);
    EXPECT_EQ(Size, Case.ColumnSize);
    EXPECT_EQ(Decimals, Case.Decimals);
    EXPECT_EQ(Nullable, SQL_NO_NULLS);
    // Reads an attribute through the numeric output. The start value -99 shows up in the
    // comparison if the driver reports success without writing.
    auto Numeric = [&](SQLUSMALLINT Id) {
        SQLLEN Value = -99;
        EXPECT_EQ(S().SQLColAttribute(Stmt, 1, Id, nullptr, 0, nullptr, &Value), SQL_SUCCESS) << Id;
        return Value;
    };
    // Reads an attribute through the character output and checks that the returned length excludes
    // the terminator.
    auto Text = [&](SQLUSMALLINT Id) {
        char Buffer[64] = {};
        SQLSMALLINT Length = -1;
        EXPECT_EQ(S().SQLColAttribute(Stmt, 1, Id, Buffer, sizeof Buffer, &Length, nullptr), SQL_SUCCESS) << Id;
        EXPECT_EQ(Length, static_cast<SQLSMALLINT>(std::strlen(Buffer)));
        return std::string(Buffer);
    };
    EXPECT_EQ(Text(SQL_DESC_TYPE_NAME), Case.TypeName);
    EXPECT_EQ(Numeric(SQL_DESC_OCTET_LENGTH), Case.OctetLength);
    EXPECT_EQ(Numeric(SQL_DESC_DISPLAY_SIZE), Case.DisplaySize);
    EXPECT_EQ(Text(SQL_DESC_LITERAL_PREFIX), Case.Prefix);
    EXPECT_EQ(Text(SQL_DESC_LITERAL_SUFFIX), Case.Prefix);
    EXPECT_EQ(Numeric(SQL_DESC_SEARCHABLE), Case.Searchable);
    EXPECT_EQ(Numeric(SQL_DESC_CASE_SENSITIVE), 0);
    EXPECT_EQ(Numeric(SQL_DESC_AUTO_UNIQUE_VALUE), std::string(Case.Definition) == "AUTOINC" ? 1 : 0);
    // Only the DECIMAL row has the concise type SQL_NUMERIC, so it alone expects 1.
    EXPECT_EQ(Numeric(SQL_DESC_FIXED_PREC_SCALE), Case.Concise == SQL_NUMERIC ? 1 : 0);
    // The three date and time types are consecutive, 91 to 93, so the range test selects exactly
    // these; their verbose type is SQL_DATETIME. Other types have the same verbose and concise
    // type.
    EXPECT_EQ(Numeric(SQL_DESC_TYPE), Case.Concise >= SQL_TYPE_DATE && Case.Concise <= SQL_TYPE_TIMESTAMP
                                          ? SQL_DATETIME
                                          : Case.Concise);
    EXPECT_EQ(Text(SQL_DESC_BASE_TABLE_NAME), Table);
    EXPECT_EQ(Text(SQL_DESC_BASE_COLUMN_NAME), "C");
    // The count belongs to the whole result; the column number passed along has no bearing on it.
    EXPECT_EQ(Numeric(SQL_DESC_COUNT), 2);
}

// Characters that a test name cannot hold become underscores: CHAR(10) turns into CHAR_10_.
INSTANTIATE_TEST_SUITE_P(EveryType, ColumnTypes, ::testing::ValuesIn(ColumnCases), [](const auto& Info) {
    std::string Name = Info.param.Definition;
    for (char& C : Name)
        if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
    return Name;
});

TEST_F(Statements, DateColumnsForAnOdbc2Application) {
    MustExec("CREATE TABLE " + Table + " (D DATE, T TIME, S TIMESTAMP)");
    SQLSMALLINT Types[3];
    // Prepares and then describes, so that the second run after the version change uses a new
    // preparation. A failed assertion inside only leaves the lambda.
    auto Describe = [&] {
        ASSERT_EQ(Driver().SQLPrepare(Stmt, (SQLCHAR*)("SELECT D, T, S FROM " + Table).c_str(), SQL_NTS),
                  SQL_SUCCESS);
        for (SQLUSMALLINT C = 1; C <= 3; ++C)
            S().SQLDescribeCol(Stmt, C, nullptr, 0, nullptr, &Types[C - 1], nullptr, nullptr, nullptr);
    };
    Describe();
    EXPECT_EQ(Types[0], SQL_TYPE_DATE);
    EXPECT_EQ(Types[2], SQL_TYPE_TIMESTAMP);
    // From here on the environment declares ODBC 2 behaviour, and the same columns must report the
    // older date type codes.
    ASSERT_EQ(Driver().SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, Int(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    Describe();
    EXPECT_EQ(Types[0], SQL_DATE);
    EXPECT_EQ(Types[1], SQL_TIME);
    EXPECT_EQ(Types[2], SQL_TIMESTAMP);
    SQLLEN Verbose = 0;
    S().SQLColAttribute(Stmt, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &Verbose);
    // SQL_DATETIME and the ODBC 2 code SQL_DATE are both 9, so the verbose type does not change
    // with the version.
    EXPECT_EQ(Verbose, SQL_DATETIME);
}

TEST_F(Statements, ColumnFunctionsCheckStatementAndColumn) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER)");
    // An INSERT can be prepared but has no result columns, which gives 07005 rather than the state
    // error of an unprepared statement.
    ASSERT_EQ(Driver().SQLPrepare(Stmt, (SQLCHAR*)("INSERT INTO " + Table + " VALUES (1)").c_str(), SQL_NTS),
              SQL_SUCCESS);
    SQLLEN Value = 0;
    EXPECT_EQ(S().SQLColAttribute(Stmt, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &Value), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "07005");
    // Turned on so that column 0 is refused for itself and not just because bookmarks are off.
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_USE_BOOKMARKS, Int(SQL_UB_VARIABLE), 0), SQL_SUCCESS);
    ASSERT_EQ(Driver().SQLPrepare(Stmt, (SQLCHAR*)("SELECT A FROM " + Table).c_str(), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(S().SQLDescribeCol(Stmt, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "07009");
    // The SELECT has one column, so 2 is the first number past the end.
    EXPECT_EQ(S().SQLColAttribute(Stmt, 2, SQL_DESC_TYPE, nullptr, 0, nullptr, &Value), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "07009");
    // SQL_COLUMN_NAME is the ODBC 2 identifier; SQLColAttribute takes the newer SQL_DESC_ ones and
    // answers HY091.
    EXPECT_EQ(S().SQLColAttribute(Stmt, 1, SQL_COLUMN_NAME, nullptr, 0, nullptr, &Value), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY091");
    // A name cut to the buffer, with its full length.
    char Name[2];
    SQLSMALLINT Length = 0;
    // A buffer length of 1 has room for the terminator only, so even the one-letter name A is cut.
    // Length still reports 1, the size needed without the terminator.
    EXPECT_EQ(S().SQLDescribeCol(Stmt, 1, (SQLCHAR*)Name, 1, &Length, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(StmtDiag().State, "01004");
    EXPECT_EQ(Length, 1);
}

// ---------------------------------------------------------------------------------------
// State machine

TEST_F(Statements, CallsOutOfState) {
    // Stmt has only been allocated. Calls that need a prepared or executed statement, or one
    // waiting for data, fail with 24000.
    EXPECT_EQ(S().SQLExecute(Stmt), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "24000");
    // SQLRowCount is the exception among these calls: it succeeds and gives -1 for no count.
    EXPECT_EQ(RowCount(), -1);
    SQLSMALLINT Count = 0;
    EXPECT_EQ(Driver().SQLNumResultCols(Stmt, &Count), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "24000");
    EXPECT_EQ(S().SQLNumParams(Stmt, &Count), SQL_ERROR);
    EXPECT_EQ(S().SQLCloseCursor(Stmt), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "24000");
    SQLPOINTER Value = nullptr;
    EXPECT_EQ(S().SQLParamData(Stmt, &Value), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "24000");
    EXPECT_EQ(S().SQLPutData(Stmt, (SQLPOINTER) "x", 1), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "24000");
    // A failed prepare leaves the statement unprepared.
    EXPECT_EQ(Driver().SQLPrepare(Stmt, (SQLCHAR*)"SELEC 1", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "42000");
    EXPECT_EQ(S().SQLExecute(Stmt), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "24000");
    // Asking for more results is harmless in this state and is answered with no data instead of an
    // error.
    EXPECT_EQ(S().SQLMoreResults(Stmt), SQL_NO_DATA);
}

// Follows one statement handle through executing, closing and executing again, to show which calls
// keep the prepared statement.
TEST_F(Statements, ExecutionStatesAndRowCounts) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER, PRIMARY KEY (A))");
    MustExec("INSERT INTO " + Table + " VALUES (1)");
    SQLINTEGER Code = 0;
    // Record 0 is the header of the diagnostics; it holds the kind of the statement last executed.
    Driver().SQLGetDiagField(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &Code, 0, nullptr);
    EXPECT_EQ(Code, SQL_DIAG_INSERT);
    EXPECT_EQ(RowCount(), 1);
    MustExec("UPDATE " + Table + " SET A = A + 1");
    EXPECT_EQ(RowCount(), 1);
    MustExec("SELECT A FROM " + Table);
    SQLSMALLINT Count = 0;
    EXPECT_EQ(Driver().SQLNumResultCols(Stmt, &Count), SQL_SUCCESS);
    EXPECT_EQ(Count, 1);
    // The cursor closes back to the prepared statement, which runs again.
    EXPECT_EQ(S().SQLCloseCursor(Stmt), SQL_SUCCESS);
    // The column count is still known after closing, which shows that the preparation was kept.
    EXPECT_EQ(Driver().SQLNumResultCols(Stmt, &Count), SQL_SUCCESS);
    EXPECT_EQ(S().SQLExecute(Stmt), SQL_SUCCESS);
    EXPECT_EQ(S().SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
    // SQL_DROP through this export does not destroy the handle: the cancel and execute that follow
    // still work on the same Stmt.
    EXPECT_EQ(S().SQLFreeStmt(Stmt, SQL_DROP), SQL_SUCCESS);
    // With nothing running, cancelling leaves the prepared statement as it was.
    EXPECT_EQ(S().SQLCancel(Stmt), SQL_SUCCESS);
    EXPECT_EQ(S().SQLExecute(Stmt), SQL_SUCCESS);
}

// ---------------------------------------------------------------------------------------
// Attributes

TEST_F(Statements, Attributes) {
    // Reads into an SQLLEN, wide enough for the integer attributes used here, and starts at -99 so
    // that an unwritten value is noticed.
    auto Get = [&](SQLINTEGER Attribute) {
        SQLLEN Value = -99;
        EXPECT_EQ(S().SQLGetStmtAttr(Stmt, Attribute, &Value, 0, nullptr), SQL_SUCCESS) << Attribute;
        return Value;
    };
    // Attributes the driver cannot honour are replaced by the nearest value it has, with 01S02,
    // and reading them back gives the replacement: a timeout of 30 becomes 0, a keyset cursor a
    // static one, row versioning a lock.
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_QUERY_TIMEOUT, Int(30), 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(StmtDiag().State, "01S02");
    EXPECT_EQ(Get(SQL_ATTR_QUERY_TIMEOUT), 0);
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, Int(SQL_CURSOR_KEYSET_DRIVEN), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Get(SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_CONCURRENCY, Int(SQL_CONCUR_ROWVER), 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Get(SQL_ATTR_CONCURRENCY), SQL_CONCUR_LOCK);
    // Asynchronous execution is a known attribute but not offered, hence HYC00; an unknown number
    // such as 4242 gives HY092 instead.
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_ASYNC_ENABLE, Int(1), 0), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HYC00");
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, 4242, Int(1), 0), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY092");
    // The row number can only be read, and setting it is treated like an unknown attribute.
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_ROW_NUMBER, Int(1), 0), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY092");
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, Int(7), 0), SQL_SUCCESS);
    EXPECT_EQ(Get(SQL_ATTR_PARAMSET_SIZE), 7);
    // The size of the parameter set is not held twice: it is the array size in the header of the
    // application parameter descriptor, so 7 must be visible there too.
    SQLLEN ArraySize = 0;
    Driver().SQLGetDescField(StmtDescriptor(SQL_ATTR_APP_PARAM_DESC), 0, SQL_DESC_ARRAY_SIZE, &ArraySize, 0, nullptr);
    EXPECT_EQ(ArraySize, 7);
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_NOSCAN, Int(SQL_NOSCAN_ON), 0), SQL_SUCCESS);
    EXPECT_EQ(Get(SQL_ATTR_NOSCAN), SQL_NOSCAN_ON);
    EXPECT_EQ(Get(SQL_ATTR_USE_BOOKMARKS), SQL_UB_OFF);
    // Executed: the cursor's kind can no longer change.
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_NOSCAN, Int(SQL_NOSCAN_OFF), 0), SQL_SUCCESS);
    MustExec("CREATE TABLE " + Table + " (A INTEGER)");
    // Leaves a result open, the state in which the cursor type and the bookmark setting are locked
    // with HY011.
    MustExec("SELECT A FROM " + Table);
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, Int(SQL_CURSOR_FORWARD_ONLY), 0), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY011");
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_USE_BOOKMARKS, Int(SQL_UB_ON), 0), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY011");
}

// Compares the cursor type that was asked for with the one in force once a result exists.
TEST_F(Statements, CursorKindFollowsTheResult) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER, B VARCHAR(8))");
    MustExec("INSERT INTO " + Table + " VALUES (1, 'x')");
    auto Get = [&](SQLINTEGER Attribute) {
        SQLLEN Value = -99;
        EXPECT_EQ(S().SQLGetStmtAttr(Stmt, Attribute, &Value, 0, nullptr), SQL_SUCCESS) << Attribute;
        return Value;
    };
    const std::string Select = "SELECT A, B FROM " + Table + " ORDER BY B";
    // Executed, the kind cannot change; closed, it can (and the statement is prepared again).
    EXPECT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, Int(SQL_CURSOR_STATIC), 0), SQL_ERROR);
    // The statement last executed was an INSERT, which has no cursor; closing is still what brings
    // the statement back to where its cursor type can be set.
    ASSERT_EQ(S().SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, Int(SQL_CURSOR_STATIC), 0), SQL_SUCCESS);
    EXPECT_EQ(Get(SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
    MustExec(Select);
    EXPECT_EQ(Get(SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
    // A static cursor works on a fixed set of rows, so it reports itself as insensitive to
    // changes.
    EXPECT_EQ(Get(SQL_ATTR_CURSOR_SENSITIVITY), SQL_INSENSITIVE);
    // The executed result describes its columns from the result's own fields.
    char Name[64] = {};
    EXPECT_EQ(S().SQLColAttribute(Stmt, 2, SQL_DESC_BASE_TABLE_NAME, Name, sizeof Name, nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(std::string(Name), Table);
    SQLLEN Length = 0;
    S().SQLColAttribute(Stmt, 2, SQL_DESC_LENGTH, nullptr, 0, nullptr, &Length);
    // The 8 comes from the declared VARCHAR(8), not from the stored value 'x', which is one
    // character long.
    EXPECT_EQ(Length, 8);
    // Forward-only is reported as such; in the allocated state the stored value is read.
    ASSERT_EQ(S().SQLCloseCursor(Stmt), SQL_SUCCESS);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, Int(SQL_CURSOR_FORWARD_ONLY), 0), SQL_SUCCESS);
    EXPECT_EQ(Get(SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_FORWARD_ONLY);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, Int(SQL_CURSOR_DYNAMIC), 0), SQL_SUCCESS);
    MustExec("SELECT A, B FROM " + Table);
    // The engine decides whether this query gets a dynamic cursor or falls back to a static one,
    // so both are accepted. The sensitivity must then agree with whichever was reported.
    const SQLLEN Live = Get(SQL_ATTR_CURSOR_TYPE);
    EXPECT_TRUE(Live == SQL_CURSOR_DYNAMIC || Live == SQL_CURSOR_STATIC) << Live;
    EXPECT_EQ(Get(SQL_ATTR_CURSOR_SENSITIVITY), Live == SQL_CURSOR_DYNAMIC ? SQL_SENSITIVE : SQL_INSENSITIVE);
}

// The attribute is set on the connection and picked up by statements allocated afterwards. Stmt
// already existed and serves to fill the table, while Other carries the limit.
TEST_F(Statements, MaximumRowsComeFromTheConnection) {
    ASSERT_EQ(Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_MAX_ROWS, Int(25), 0), SQL_SUCCESS);
    SQLHANDLE Other = Alloc(SQL_HANDLE_STMT, Dbc);
    SQLLEN Value = 0;
    EXPECT_EQ(S().SQLGetStmtAttr(Other, SQL_ATTR_MAX_ROWS, &Value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Value, 25);
    // The limit reaches the engine: a SELECT of more rows reports only 25.
    MustExec("CREATE TABLE " + Table + " (A INTEGER)");
    std::vector<SQLINTEGER> Values(40);
    for (int I = 0; I < 40; ++I) Values[I] = I;
    // Set after CREATE TABLE, so that only the INSERT runs with 40 parameter sets.
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, Int(40), 0), SQL_SUCCESS);
    // With column-wise binding the driver steps through consecutive integers, one element of
    // Values for each set.
    ASSERT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Values.data(), 0,
                                   nullptr),
              SQL_SUCCESS);
    MustExec("INSERT INTO " + Table + " VALUES (?)");
    MustExec("SELECT A FROM " + Table + " ORDER BY A", Other);
    // The cursor row count is a header field and is read as an SQLLEN. The table holds 40 rows, so
    // 25 can only come from the limit.
    SQLLEN Rows = 0;
    Driver().SQLGetDiagField(SQL_HANDLE_STMT, Other, 0, SQL_DIAG_CURSOR_ROW_COUNT, &Rows, 0, nullptr);
    EXPECT_EQ(Rows, 25);
}

// ---------------------------------------------------------------------------------------
// Escape clauses and scripts

struct EscapeCase {
    // Text as the application writes it, escape clauses included.
    const char* Text;
    // Text expected back, character for character, trailing white space included.
    const char* Native;
};

// The braces and the keywords fn, d, t, ts and oj go, in either case, while call is kept. Only the
// first statement is returned: its semicolon is dropped and everything up to the next statement
// stays, so "SELECT 'a;b' FROM t; DROP TABLE t" keeps one blank at the end. Semicolons and braces
// inside quotes, brackets or comments are left alone.
const EscapeCase EscapeCases[] = {
    {"SELECT {fn CURDATE()}", "SELECT CURDATE()"},
    {"{fn CURDATE()}", "CURDATE()"},
    {"SELECT * FROM t WHERE d = {d '2024-01-31'}", "SELECT * FROM t WHERE d = '2024-01-31'"},
    {"SELECT {ts '2024-01-31 10:00:00'}", "SELECT '2024-01-31 10:00:00'"},
    {"SELECT {T '10:00:00'}", "SELECT '10:00:00'"},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x}", "SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x"},
    {"{call p}", "call p"},
    {"SELECT 'a;b' FROM t; DROP TABLE t", "SELECT 'a;b' FROM t "},
    {"SELECT [a;b] FROM t;", "SELECT [a;b] FROM t"},
    {"SELECT 1 -- a ; comment\n; SELECT 2", "SELECT 1 -- a ; comment\n "},
    {"SELECT /* ; */ 1; /* after */ SELECT 2", "SELECT /* ; */ 1 /* after */ "},
    {"SELECT 'it''s {d}' FROM t", "SELECT 'it''s {d}' FROM t"},
    {"SELECT \"{fn x}\" FROM t", "SELECT \"{fn x}\" FROM t"},
};

class EscapeClauses : public Statements, public ::testing::WithParamInterface<EscapeCase> {};

// Translation needs a connection only, so the call takes Dbc and nothing is prepared or run.
// Tables named in the cases need not exist.
TEST_P(EscapeClauses, NativeSql) {
    char Out[256] = {};
    SQLINTEGER Length = -1;
    ASSERT_EQ(S().SQLNativeSql(Dbc, (SQLCHAR*)GetParam().Text, SQL_NTS, (SQLCHAR*)Out, sizeof Out, &Length),
              SQL_SUCCESS);
    EXPECT_EQ(std::string(Out), GetParam().Native);
    EXPECT_EQ(Length, static_cast<SQLINTEGER>(std::strlen(GetParam().Native)));
}

// No name function is given, so the cases are numbered from 0 in the order of the table.
INSTANTIATE_TEST_SUITE_P(Cases, EscapeClauses, ::testing::ValuesIn(EscapeCases));

// The translated text CURDATE() has 9 characters. The buffer of 6 holds five of them and the
// terminator, giving CURDA, while Length still reports 9.
TEST_F(Statements, NativeSqlTruncates) {
    char Out[6];
    SQLINTEGER Length = 0;
    EXPECT_EQ(S().SQLNativeSql(Dbc, (SQLCHAR*)"{fn CURDATE()}", SQL_NTS, (SQLCHAR*)Out, sizeof Out, &Length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(Out, "CURDA");
    EXPECT_EQ(Length, 9);
    // The call was made on the connection, so the warning is found there and not on a statement.
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "01004");
}

// Runs the same query text with and without scanning. Unscanned, the braces reach the engine and
// are a syntax error; scanned, only UPPER(A) arrives.
TEST_F(Statements, NoScanPassesBracesToTheEngine) {
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_NOSCAN, Int(SQL_NOSCAN_ON), 0), SQL_SUCCESS);
    MustExec("CREATE TABLE " + Table + " (A VARCHAR(5))");
    EXPECT_EQ(Exec("SELECT {fn UPPER(A)} FROM " + Table), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "42000");
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_NOSCAN, Int(SQL_NOSCAN_OFF), 0), SQL_SUCCESS);
    MustExec("SELECT {fn UPPER(A)} AS U FROM " + Table);
}

// One call runs all statements of a text in order. The effect is checked through the row count of
// a later DELETE, since the script itself yields no further results.
TEST_F(Statements, ScriptRunsEveryStatement) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER); INSERT INTO " + Table + " VALUES (1); INSERT INTO " + Table +
             " VALUES (2);\nUPDATE " + Table + " SET A = A * 10");
    EXPECT_EQ(S().SQLMoreResults(Stmt), SQL_NO_DATA);
    // The script's update turned 1 and 2 into 10 and 20, so both rows match only if all four
    // statements ran.
    MustExec("DELETE FROM " + Table + " WHERE A = 10 OR A = 20");
    EXPECT_EQ(RowCount(), 2);
    // A failing statement of a script reports where it is in the whole text.
    EXPECT_EQ(Exec("INSERT INTO " + Table + " VALUES (3);\nSELEC 1"), SQL_ERROR);
    DiagRecord Error = StmtDiag();
    EXPECT_EQ(Error.State, "42000");
    EXPECT_NE(Error.Message.find("line 2"), std::string::npos) << Error.Message;
    // Prepared, the whole script runs on each execution.
    MustExec("DELETE FROM " + Table);
    ASSERT_EQ(Driver().SQLPrepare(Stmt, (SQLCHAR*)("INSERT INTO " + Table + " VALUES (5); INSERT INTO " + Table +
                                                   " VALUES (6)")
                                                      .c_str(),
                                  SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(S().SQLExecute(Stmt), SQL_SUCCESS);
    EXPECT_EQ(S().SQLExecute(Stmt), SQL_SUCCESS);
    MustExec("DELETE FROM " + Table);
    // Two executions of two inserts each make 4 rows.
    EXPECT_EQ(RowCount(), 4);
}

// ---------------------------------------------------------------------------------------
// Parameters

TEST_F(Statements, ParameterBindingErrors) {
    SQLINTEGER Value = 1;
    // Only input parameters are supported, so an output parameter is refused when bound and not
    // when executed.
    EXPECT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Value, 0, nullptr),
              SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY105");
    EXPECT_EQ(S().SQLBindParameter(Stmt, 0, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Value, 0, nullptr),
              SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "07009");
    // The same bad number is given first as the C type and then as the SQL type, to tell HY003
    // from HY004.
    EXPECT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, 1234, SQL_INTEGER, 0, 0, &Value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY003");
    EXPECT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, 1234, 0, 0, &Value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY004");
    // Wide text and the default C type are taken.
    EXPECT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, &Value, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(S().SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_INTEGER, 0, 0, &Value, 0, nullptr),
              SQL_SUCCESS);
    MustExec("CREATE TABLE " + Table + " (A INTEGER, B MEMO)");
    ASSERT_EQ(Driver().SQLPrepare(Stmt, (SQLCHAR*)("INSERT INTO " + Table + " VALUES (?, ?)").c_str(), SQL_NTS),
              SQL_SUCCESS);
    SQLSMALLINT Count = 0;
    EXPECT_EQ(S().SQLNumParams(Stmt, &Count), SQL_SUCCESS);
    EXPECT_EQ(Count, 2);
    // The INSERT has two parameter markers, so 3 is the first number past the end.
    EXPECT_EQ(S().SQLDescribeParam(Stmt, 3, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "07009");
    // A long character parameter becomes a memo.
    char Text[700] = "long";
    SQLLEN TextLength = SQL_NTS;
    // Replaces the earlier binding of parameter 2 after the statement was prepared; it takes
    // effect without preparing again.
    ASSERT_EQ(S().SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 600, 0, Text, sizeof Text,
                                   &TextLength),
              SQL_SUCCESS);
    SQLSMALLINT Type = 0;
    SQLULEN Size = 0;
    EXPECT_EQ(S().SQLDescribeParam(Stmt, 2, &Type, &Size, nullptr, nullptr), SQL_SUCCESS);
    // The description gives the SQL type of the binding, VARCHAR, although the column is a MEMO.
    EXPECT_EQ(Type, SQL_VARCHAR);
    // Parameter 1 was last bound as wide text over an integer, so it needs a matching binding
    // before the execution.
    ASSERT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Value, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(S().SQLExecute(Stmt), SQL_SUCCESS) << StmtDiag().Message;
    EXPECT_EQ(RowCount(), 1);
}

// The table already holds 3, so the third of five sets breaks the primary key. The call goes on
// with the remaining sets and returns success with information instead of an error.
TEST_F(Statements, KeyViolationInAParameterArray) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER, PRIMARY KEY (A))");
    MustExec("INSERT INTO " + Table + " VALUES (3)");
    SQLINTEGER Values[5] = {1, 2, 3, 4, 5};
    // 99 is not the status expected for any set, so an entry the driver leaves alone stands out.
    SQLUSMALLINT Statuses[5] = {99, 99, 99, 99, 99};
    SQLULEN Processed = 0;
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, Int(5), 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAM_STATUS_PTR, Statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed, 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Values, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(Exec("INSERT INTO " + Table + " VALUES (?)"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(StmtDiag().Native, 9729) << StmtDiag().Message;
    // One failing set gives exactly one record.
    EXPECT_EQ(StmtDiag(2).Result, SQL_NO_DATA);
    const SQLUSMALLINT Expected[5] = {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS,
                                      SQL_PARAM_SUCCESS};
    for (int I = 0; I < 5; ++I) EXPECT_EQ(Statuses[I], Expected[I]) << I;
    // Processed counts the sets that were tried, the failed one included, so it is 5 while the row
    // count is 4.
    EXPECT_EQ(Processed, 5u);
    // The rows of every set that went in.
    EXPECT_EQ(RowCount(), 4);
    // The other four went in.
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, Int(1), 0), SQL_SUCCESS);
    MustExec("DELETE FROM " + Table);
    // Four inserted rows and the 3 that was there before.
    EXPECT_EQ(RowCount(), 5);
}

// Here the failure lies in the driver's conversion of text to integer, before the engine sees the
// value, but an array treats it like a key violation: only that set is lost.
TEST_F(Statements, AConversionFailureSkipsItsSet) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER)");
    // Each text has a slot of 8 bytes, and the same 8 is passed as the buffer length below; the
    // driver uses it as the distance from one set's value to the next.
    char Values[3][8] = {"1", "two", "3"};
    SQLLEN Lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT Statuses[3] = {99, 99, 99};
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, Int(3), 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAM_STATUS_PTR, Statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, Values, 8, Lengths),
              SQL_SUCCESS);
    EXPECT_EQ(Exec("INSERT INTO " + Table + " VALUES (?)"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(StmtDiag().State, "22018");
    EXPECT_EQ(Statuses[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(Statuses[1], SQL_PARAM_ERROR);
    EXPECT_EQ(Statuses[2], SQL_PARAM_SUCCESS);
    EXPECT_EQ(RowCount(), 2);
    // A single set that fails to convert fails the call and executes nothing.
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, Int(1), 0), SQL_SUCCESS);
    // Points the parameter at "two" alone, so the only set is the one that cannot be converted.
    ASSERT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, Values[1], 8, Lengths),
              SQL_SUCCESS);
    EXPECT_EQ(S().SQLExecute(Stmt), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "22018");
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
    // Drops the binding to "two" so that it plays no part in the DELETE.
    ASSERT_EQ(S().SQLFreeStmt(Stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    MustExec("DELETE FROM " + Table);
    // Still the 2 rows of the array run, so the failed single execution inserted nothing.
    EXPECT_EQ(RowCount(), 2);
}

// The operation array lets the application leave out sets. With PROCEED, IGNORE, PROCEED only rows
// 1 and 3 are inserted.
TEST_F(Statements, OperationArraySkipsSets) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER, B VARCHAR(10))");
    // Row-wise binding: one structure per set.
    struct Row {
        SQLINTEGER A;
        char B[11];
        SQLLEN BLength;
    } Rows[3] = {{1, "one", SQL_NTS}, {2, "two", SQL_NTS}, {3, "", SQL_NTS}};
    SQLUSMALLINT Operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    SQLUSMALLINT Statuses[3] = {99, 99, 99};
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, Int(3), 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAM_BIND_TYPE, Int(sizeof(Row)), 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAM_OPERATION_PTR, Operations, 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAM_STATUS_PTR, Statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Rows[0].A, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(S().SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, Rows[0].B, 11,
                                   &Rows[0].BLength),
              SQL_SUCCESS);
    MustExec("INSERT INTO " + Table + " VALUES (?, ?)");
    EXPECT_EQ(Statuses[0], SQL_PARAM_SUCCESS);
    // The driver leaves the status of an ignored set unwritten, so the 99 must survive.
    EXPECT_EQ(Statuses[1], 99);
    EXPECT_EQ(Statuses[2], SQL_PARAM_SUCCESS);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, Int(1), 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLFreeStmt(Stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    // Set 3 gave an empty string, which is stored as NULL.
    MustExec("DELETE FROM " + Table + " WHERE A = 3 AND B IS NULL");
    EXPECT_EQ(RowCount(), 1);
    MustExec("DELETE FROM " + Table);
    // Row 3 was deleted just above and row 2 never went in, so one row is left.
    EXPECT_EQ(RowCount(), 1);
}

// The second value is not in memory at execution but is sent in pieces: the execution returns
// SQL_NEED_DATA, SQLParamData names the parameter, SQLPutData adds to it, and another SQLParamData
// finishes and runs the statement.
TEST_F(Statements, DataAtExecution) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER, Note MEMO)");
    SQLINTEGER A = 7;
    // Data at execution with a declared length of 0, which the macro encodes as -100. The driver
    // reads this variable when the statement executes, so it must stay alive until then.
    SQLLEN AtExec = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &A, 0, nullptr),
              SQL_SUCCESS);
    // Int(2) takes the place of a buffer address. It is never read as memory; SQLParamData hands
    // it back so the application knows which value is wanted.
    ASSERT_EQ(S().SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100000, 0, Int(2), 0,
                                   &AtExec),
              SQL_SUCCESS);
    EXPECT_EQ(Exec("INSERT INTO " + Table + " VALUES (?, ?)"), SQL_NEED_DATA);
    SQLPOINTER Token = nullptr;
    EXPECT_EQ(S().SQLParamData(Stmt, &Token), SQL_NEED_DATA);
    EXPECT_EQ(Token, Int(2));
    const std::string Piece(3000, 'x');
    // Four pieces of 3000 characters make one value of 12000, so the driver has to append and not
    // overwrite.
    for (int I = 0; I < 4; ++I)
        EXPECT_EQ(S().SQLPutData(Stmt, (SQLPOINTER)Piece.data(), static_cast<SQLLEN>(Piece.size())), SQL_SUCCESS);
    EXPECT_EQ(S().SQLParamData(Stmt, &Token), SQL_SUCCESS) << StmtDiag().Message;
    EXPECT_EQ(RowCount(), 1);
    // Cancelled while waiting for data: the statement is prepared again and further data refused.
    EXPECT_EQ(S().SQLExecute(Stmt), SQL_NEED_DATA);
    EXPECT_EQ(S().SQLCancel(Stmt), SQL_SUCCESS);
    EXPECT_EQ(S().SQLParamData(Stmt, &Token), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "24000");
    // Without this the next statement would run with a data-at-execution parameter still bound.
    ASSERT_EQ(S().SQLFreeStmt(Stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    // Compares all 12000 characters, so a lost piece would leave the row unmatched.
    MustExec("DELETE FROM " + Table + " WHERE Note = '" + Piece + Piece + Piece + Piece + "'");
    EXPECT_EQ(RowCount(), 1);
}

// Combines both mechanisms: the sequence of SQLParamData and SQLPutData is gone through once for
// each of the two sets, while column A is read from memory as usual.
TEST_F(Statements, DataAtExecutionInAParameterArray) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER, Note VARCHAR(20))");
    SQLINTEGER A[2] = {1, 2};
    SQLLEN AtExec[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    SQLULEN Processed = 0;
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, Int(2), 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed, 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, A, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(S().SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, Int(77), 0, AtExec),
              SQL_SUCCESS);
    EXPECT_EQ(Exec("INSERT INTO " + Table + " VALUES (?, ?)"), SQL_NEED_DATA);
    // Each set asks for its value under the pointer the application bound.
    for (const char* Value : {"first", "second"}) {
        SQLPOINTER Token = nullptr;
        // In the second round this call also closes the value of the first set before it asks for
        // the next one.
        EXPECT_EQ(S().SQLParamData(Stmt, &Token), SQL_NEED_DATA);
        EXPECT_EQ(Token, Int(77));
        EXPECT_EQ(S().SQLPutData(Stmt, (SQLPOINTER)Value, SQL_NTS), SQL_SUCCESS);
    }
    // A third call has no value left to ask for; it completes the statement and only now are the
    // totals read.
    SQLPOINTER Token = nullptr;
    EXPECT_EQ(S().SQLParamData(Stmt, &Token), SQL_SUCCESS) << StmtDiag().Message;
    EXPECT_EQ(Processed, 2u);
    EXPECT_EQ(RowCount(), 2);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, Int(1), 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLFreeStmt(Stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    // Pairs each number with its text, so values that landed in the wrong set would not be
    // counted.
    MustExec("DELETE FROM " + Table + " WHERE (A = 1 AND Note = 'first') OR (A = 2 AND Note = 'second')");
    EXPECT_EQ(RowCount(), 2);
}

// The pieces arrive as UTF-16 and must be joined and converted once, giving the text "wide é".
TEST_F(Statements, WideTextAtExecution) {
    MustExec("CREATE TABLE " + Table + " (Note VARCHAR(20))");
    SQLLEN AtExec = SQL_DATA_AT_EXEC;
    // Int(5) is again a token and not an address; the type SQL_C_WCHAR decides how the later
    // pieces are read.
    ASSERT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, Int(5), 0, &AtExec),
              SQL_SUCCESS);
    EXPECT_EQ(Exec("INSERT INTO " + Table + " VALUES (?)"), SQL_NEED_DATA);
    SQLPOINTER Token = nullptr;
    EXPECT_EQ(S().SQLParamData(Stmt, &Token), SQL_NEED_DATA);
    // UTF-16 on the application's side, zero-terminated, in two pieces.
    const SQLWCHAR First[] = {'w', 'i', 'd', 'e', ' ', 0};
    // One UTF-16 unit, U+00E9, which becomes the two bytes C3 A9 in UTF-8.
    const SQLWCHAR Second[] = {0x00E9, 0};
    // SQL_NTS makes the driver measure each piece up to its zero unit. The terminators must not
    // become part of the value, or the comparison below would fail.
    EXPECT_EQ(S().SQLPutData(Stmt, (SQLPOINTER)First, SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(S().SQLPutData(Stmt, (SQLPOINTER)Second, SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(S().SQLParamData(Stmt, &Token), SQL_SUCCESS) << StmtDiag().Message;
    ASSERT_EQ(S().SQLFreeStmt(Stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    // UTF-8 in the engine.
    MustExec("DELETE FROM " + Table + " WHERE Note = 'wide \xC3\xA9'");
    EXPECT_EQ(RowCount(), 1);
}

// ---------------------------------------------------------------------------------------
// Data sources and transactions

TEST_F(Statements, ReadOnlyDataSourceRefusesChanges) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER)");
    SQLHANDLE ReadOnly = Alloc(SQL_HANDLE_DBC, Env);
    ASSERT_TRUE(SQL_SUCCEEDED(DriverConnect("ConnectionType=Local;CatalogName=Memory;ReadOnly=True",
                                            SQL_DRIVER_NOPROMPT, ReadOnly)));
    SQLHANDLE Other = Alloc(SQL_HANDLE_STMT, ReadOnly);
    EXPECT_EQ(Exec("INSERT INTO " + Table + " VALUES (1)", Other), SQL_ERROR);
    DiagRecord Error = ReadDiag(SQL_HANDLE_STMT, Other);
    EXPECT_EQ(Error.State, "42000");
    EXPECT_EQ(Error.Native, 11949);
    EXPECT_NE(Error.Message.find("Database is read-only and INSERT, UPDATE, or DELETE attempted"), std::string::npos)
        << Error.Message;
    // Changes to tables are refused with a different message from changes to rows, so each is
    // checked by its own wording.
    EXPECT_EQ(Exec("DROP TABLE " + Table, Other), SQL_ERROR);
    EXPECT_NE(ReadDiag(SQL_HANDLE_STMT, Other).Message.find("CREATE, ALTER, RENAME, or DROP"), std::string::npos);
    EXPECT_EQ(Exec("SELECT A FROM " + Table, Other), SQL_SUCCESS);
}

// Turns auto-commit off and on again on one connection, and tells committed work from undone work
// by counting rows.
TEST_F(Statements, ManualCommitKeepsTheTransactionOpen) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER)");
    ASSERT_EQ(Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, Int(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    MustExec("INSERT INTO " + Table + " VALUES (1)");
    // Disconnecting would leave the transaction undecided, so it is refused with 25000 until it is
    // committed or rolled back.
    EXPECT_EQ(Driver().SQLDisconnect(Dbc), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "25000");
    ASSERT_EQ(Driver().SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
    MustExec("DELETE FROM " + Table);
    // No row to delete: the insert of 1 was undone by the rollback.
    EXPECT_EQ(RowCount(), 0);
    MustExec("INSERT INTO " + Table + " VALUES (2)");
    ASSERT_EQ(Driver().SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
    // Back in auto-commit mode each change is committed at once: another connection sees it.
    ASSERT_EQ(Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, Int(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS);
    MustExec("INSERT INTO " + Table + " VALUES (3)");
    // Everything has been committed, so the connection can close now.
    EXPECT_EQ(Driver().SQLDisconnect(Dbc), SQL_SUCCESS);
    SQLHANDLE Second = Alloc(SQL_HANDLE_DBC, Env);
    ASSERT_TRUE(SQL_SUCCEEDED(DriverConnect("ConnectionType=Local;CatalogName=Memory", SQL_DRIVER_NOPROMPT, Second)));
    SQLHANDLE Other = Alloc(SQL_HANDLE_STMT, Second);
    MustExec("DELETE FROM " + Table, Other);
    // The RowCount helper reads Stmt, which belongs to the closed connection, so the count is
    // taken from Other directly.
    SQLLEN Count = 0;
    S().SQLRowCount(Other, &Count);
    // Row 2 from the explicit commit and row 3 from auto-commit; row 1 was rolled back.
    EXPECT_EQ(Count, 2);
}

// The open SELECT belongs to Stmt, but it blocks the change for its whole connection, and the
// error is recorded on the connection.
TEST_F(Statements, CatalogCannotChangeUnderAnOpenResult) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER)");
    MustExec("SELECT A FROM " + Table);
    EXPECT_EQ(Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "Memory", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY011");
}

}  // namespace
