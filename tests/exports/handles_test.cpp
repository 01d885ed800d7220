// Handle allocation, numbering, decoding and the environment, through the driver's
// own exports.
#include <gtest/gtest.h>

#include <vector>

#include "exports/driver_fixture.h"

namespace {

// Text that stands before the driver's own wording in a diagnostic message. EnvironmentAttributes
// compares one message in full, so a change to the tag has to be made here too.
constexpr std::string_view Prefix = "[Quorlan Software][OMBRIX] ";

using Handles = DriverFixture;

// A plain TEST without the fixture, so no environment is allocated here. Handle 1 is the number a
// live environment would have; an environment left behind by an earlier test in the process would
// make these expectations fail.
TEST(NoEnvironment, EveryCallAnswersInvalidHandle) {
    SQLINTEGER Value = 0;
    EXPECT_EQ(Driver().SQLGetEnvAttr(AsHandle(1), SQL_ATTR_ODBC_VERSION, &Value, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_ENV, AsHandle(1)), SQL_INVALID_HANDLE);
    EXPECT_EQ(Driver().SQLGetDiagRec(SQL_HANDLE_ENV, AsHandle(1), 1, nullptr, nullptr, nullptr, 0, nullptr),
              SQL_INVALID_HANDLE);
    SQLHANDLE Out = nullptr;
    EXPECT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_DBC, AsHandle(1), &Out), SQL_INVALID_HANDLE);
}

// The environment behaves as one counted object. A second allocation returns the same handle 1,
// the first free only drops one user, the second ends the environment, and the third finds nothing
// to free.
TEST_F(Handles, EnvironmentIsSharedAndFreedByTheLastFree) {
    EXPECT_EQ(H(Env), 1u);
    SQLHANDLE Second = nullptr;
    ASSERT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Second), SQL_SUCCESS);
    EXPECT_EQ(H(Second), 1u);
    SQLHANDLE Refused = nullptr;
    // An environment has no parent, so a non-null input handle is refused even when it is the live
    // environment itself.
    EXPECT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_ENV, AsHandle(1), &Refused), SQL_INVALID_HANDLE);

    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
    // Still alive for the second user.
    SQLINTEGER Version = 0;
    EXPECT_EQ(Driver().SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, &Version, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_INVALID_HANDLE);
    EXPECT_EQ(Driver().SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, &Version, 0, nullptr), SQL_INVALID_HANDLE);
}

// A connection is numbered from 1. A statement or descriptor carries its connection's number in
// the upper 16 bits and its own number in the lower 16, so statement 1 of connection 1 is 65536 +
// 1 = 65537. Statements and descriptors are counted separately, so one of each can share a value
// and the called function decides which is meant.
TEST_F(Handles, NumbersFollowTheConnectionTables) {
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_ENV, AsHandle(2)), SQL_INVALID_HANDLE);
    EXPECT_EQ(H(Dbc), 1u);
    SQLHANDLE Stmt = Alloc(SQL_HANDLE_STMT, Dbc);
    EXPECT_EQ(H(Stmt), 65537u);
    // Descriptors 1 to 4 are the statement's own.
    SQLHANDLE Desc = Alloc(SQL_HANDLE_DESC, Dbc);
    EXPECT_EQ(H(Desc), (1u << 16) | 5u);
    SQLHANDLE Stmt2 = Alloc(SQL_HANDLE_STMT, Dbc);
    EXPECT_EQ(H(Stmt2), 65538u);
    SQLHANDLE Dbc2 = Alloc(SQL_HANDLE_DBC, Env);
    EXPECT_EQ(H(Dbc2), 2u);
    // Numbering starts again at 1 in each connection; only the upper half tells this statement
    // from the one on connection 1.
    EXPECT_EQ(H(Alloc(SQL_HANDLE_STMT, Dbc2)), (2u << 16) | 1u);

    // The lowest free number is used again.
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_INVALID_HANDLE);
    // The number just freed comes back, so an old copy of Stmt names a live statement again. A
    // stale handle is refused only until its number is reused.
    EXPECT_EQ(H(Alloc(SQL_HANDLE_STMT, Dbc)), 65537u);
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
    EXPECT_EQ(H(Alloc(SQL_HANDLE_DBC, Env)), 1u);
}

TEST_F(Handles, StaleAndMistypedHandlesAreRefused) {
    SQLHANDLE Stmt = Alloc(SQL_HANDLE_STMT, Dbc);
    SQLSMALLINT Columns = 0;
    // A connection handle is not a statement handle, nor the other way round.
    EXPECT_EQ(Driver().SQLNumResultCols(Dbc, &Columns), SQL_INVALID_HANDLE);
    // The statement handle is 65537, whose lower half is 1, the number of a live connection. It
    // must still be refused, so the upper half has to count.
    EXPECT_EQ(Driver().SQLGetInfo(Stmt, SQL_DRIVER_NAME, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    // Descriptor and statement numbers are looked up, not just range-checked: connection 1 is live
    // but has no statement 7.
    EXPECT_EQ(Driver().SQLNumResultCols(AsHandle((1u << 16) | 7u), &Columns), SQL_INVALID_HANDLE);
    // The lower half is 0 here, which is never a valid number because the tables count from 1.
    EXPECT_EQ(Driver().SQLNumResultCols(AsHandle(1u << 16), &Columns), SQL_INVALID_HANDLE);
    // Freeing the connection takes its statements and descriptors with it.
    ASSERT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLNumResultCols(Stmt, &Columns), SQL_INVALID_HANDLE);
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_INVALID_HANDLE);
    // Only the low 32 bits of a handle are read.
    SQLHANDLE Dbc2 = Alloc(SQL_HANDLE_DBC, Env);
    SQLHANDLE Stmt2 = Alloc(SQL_HANDLE_STMT, Dbc2);
    // Sets bits above the 32 that are read; the shift needs a 64-bit uintptr_t.
    uintptr_t WithHighBits = H(Stmt2) | (uintptr_t{0xABCD} << 32);
    // SQL_ERROR, not SQL_INVALID_HANDLE, is the proof that the handle was resolved to Stmt2 in
    // spite of the high bits.
    EXPECT_EQ(Driver().SQLNumResultCols(AsHandle(WithHighBits), &Columns), SQL_ERROR);
    // (a statement that has not been prepared has no columns to count)
    EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, Stmt2).State, "24000");
    // Unknown handle types.
    SQLHANDLE Out = nullptr;
    // Env is valid, so the failure comes from the type alone and is reported as SQL_ERROR, not as
    // an invalid handle.
    EXPECT_EQ(Driver().SQLAllocHandle(9, Env, &Out), SQL_ERROR);
    EXPECT_EQ(Driver().SQLFreeHandle(9, Env), SQL_ERROR);
}

// The fixture's connection is number 1, so the loop adds 1023 more to reach the limit of 1024.
TEST_F(Handles, ConnectionTableHolds1024) {
    std::vector<SQLHANDLE> Connections{Dbc};
    for (int I = 1; I < 1024; ++I) {
        SQLHANDLE Out = nullptr;
        ASSERT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_DBC, Env, &Out), SQL_SUCCESS) << I;
        Connections.push_back(Out);
    }
    EXPECT_EQ(H(Connections.back()), 1024u);
    // A recognisable value that the refused call must leave in place.
    SQLHANDLE Out = AsHandle(0xBEEF);
    EXPECT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_DBC, Env, &Out), SQL_ERROR);
    EXPECT_EQ(H(Out), 0xBEEFu) << "a refused allocation writes no handle";
    // Frees a number in the middle of the full table: the next allocation has to find 512, not
    // continue after 1024.
    ASSERT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_DBC, AsHandle(512)), SQL_SUCCESS);
    EXPECT_EQ(H(Alloc(SQL_HANDLE_DBC, Env)), 512u);
}

// Each statement takes four descriptors from its connection's table, so 1024 statements use 4096.
// After that neither another statement nor an explicit descriptor fits.
TEST_F(Handles, StatementsAreLimitedByTheirImplicitDescriptors) {
    for (int I = 0; I < 1024; ++I) {
        SQLHANDLE Out = nullptr;
        ASSERT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Out), SQL_SUCCESS) << I;
    }
    SQLHANDLE Out = AsHandle(0xBEEF);
    EXPECT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Out), SQL_ERROR);
    EXPECT_EQ(H(Out), 0xBEEFu);
    EXPECT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_DESC, Dbc, &Out), SQL_ERROR);
    // A statement freed gives back its four descriptors.
    ASSERT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_STMT, AsHandle((1u << 16) | 3u)), SQL_SUCCESS);
    // Statement 3 owned descriptors 9 to 12, since 4 * (3 - 1) + 1 = 9, and the lowest of them is
    // handed out first.
    EXPECT_EQ(H(Alloc(SQL_HANDLE_DESC, Dbc)), (1u << 16) | 9u);
}

// The four descriptors made with a statement live and die with it, while one allocated by the
// application can be freed by itself. The refusal is recorded on the descriptor, which therefore
// stays usable.
TEST_F(Handles, ImplicitDescriptorsCannotBeFreedAlone) {
    SQLHANDLE Stmt = Alloc(SQL_HANDLE_STMT, Dbc);
    SQLHANDLE ImplicitArd = AsHandle((1u << 16) | 1u);
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_DESC, ImplicitArd), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DESC, ImplicitArd).State, "HY017");
    SQLHANDLE UserDesc = Alloc(SQL_HANDLE_DESC, Dbc);
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_DESC, UserDesc), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_DESC, UserDesc), SQL_INVALID_HANDLE);
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
    // Freeing the statement took the descriptor along, so the value that answered SQL_ERROR above
    // is now an invalid handle.
    EXPECT_EQ(Driver().SQLGetDescField(ImplicitArd, 0, SQL_DESC_COUNT, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
}

TEST_F(Handles, EnvironmentAttributes) {
    SQLINTEGER Value = -1;
    SQLINTEGER Length = -1;
    EXPECT_EQ(Driver().SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, &Value, 0, &Length), SQL_SUCCESS);
    EXPECT_EQ(Value, SQL_OV_ODBC3_80);
    // The length is that of an SQLINTEGER in bytes.
    EXPECT_EQ(Length, 4);
    // Integer attributes travel in the pointer argument itself, so 2 is the value and not an
    // address.
    EXPECT_EQ(Driver().SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, &Value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Value, 2);
    // Null pointers are simply not written.
    EXPECT_EQ(Driver().SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_SUCCESS);

    // Output strings are always zero-terminated here: SQL_FALSE is refused and SQL_TRUE is the one
    // value accepted below.
    EXPECT_EQ(Driver().SQLSetEnvAttr(Env, SQL_ATTR_OUTPUT_NTS, reinterpret_cast<SQLPOINTER>(SQL_FALSE), 0),
              SQL_ERROR);
    DiagRecord Record = ReadDiag(SQL_HANDLE_ENV, Env);
    EXPECT_EQ(Record.State, "HY024");
    EXPECT_EQ(Record.Native, 11047);
    // A string_view has no operator+ with a literal, hence the conversion to std::string.
    EXPECT_EQ(Record.Message, std::string(Prefix) + "Invalid attribute value");
    EXPECT_EQ(Driver().SQLSetEnvAttr(Env, SQL_ATTR_OUTPUT_NTS, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0),
              SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLGetEnvAttr(Env, SQL_ATTR_OUTPUT_NTS, &Value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Value, SQL_TRUE);

    EXPECT_EQ(Driver().SQLGetEnvAttr(Env, SQL_ATTR_CONNECTION_POOLING, &Value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, Env).State, "HY092");
    // The row number is written as an SQLLEN and the column number as an SQLINTEGER, so the two
    // variables must keep their different widths.
    SQLLEN Row = 0;
    SQLINTEGER Column = 0;
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_ENV, Env, 1, SQL_DIAG_ROW_NUMBER, &Row, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_ENV, Env, 1, SQL_DIAG_COLUMN_NUMBER, &Column, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(Row, SQL_ROW_NUMBER_UNKNOWN);
    EXPECT_EQ(Column, SQL_COLUMN_NUMBER_UNKNOWN);
    EXPECT_EQ(Driver().SQLSetEnvAttr(Env, SQL_ATTR_CONNECTION_POOLING, nullptr, 0), SQL_ERROR);
}

TEST_F(Handles, EndTranChecksItsHandleTypeFirst) {
    // Leave a record in the environment's area; the refused call must not touch it.
    Driver().SQLGetEnvAttr(Env, SQL_ATTR_CONNECTION_POOLING, nullptr, 0, nullptr);
    // The handle type is judged before the handle, so the call fails without posting a record or
    // clearing the HY092 left above.
    EXPECT_EQ(Driver().SQLEndTran(SQL_HANDLE_STMT, Env, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, Env).State, "HY092");
    EXPECT_EQ(Driver().SQLEndTran(SQL_HANDLE_DBC, AsHandle(77), SQL_COMMIT), SQL_INVALID_HANDLE);
    // On the environment, each connection answers for itself.
    EXPECT_EQ(Driver().SQLEndTran(SQL_HANDLE_ENV, Env, SQL_COMMIT), SQL_SUCCESS);
    // The successful commit cleared the environment's records, so the header's count drops from 1
    // to 0.
    SQLINTEGER Count = -1;
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_ENV, Env, 0, SQL_DIAG_NUMBER, &Count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Count, 0);
}

// Both setup entry points return 1 (TRUE) whatever they are given, null pointers and a zero
// request included.
TEST(SetupEntryPoints, ConfigDriverAndTranslatorAlwaysSucceed) {
    WORD Out = 0;
    char Message[16];
    EXPECT_EQ(Driver().ConfigDriver(nullptr, ODBC_INSTALL_DRIVER, "x", "y", Message, sizeof(Message), &Out), 1);
    EXPECT_EQ(Driver().ConfigDriver(nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr), 1);
    DWORD Option = 0;
    EXPECT_EQ(Driver().ConfigTranslator(nullptr, &Option), 1);
    EXPECT_EQ(Driver().ConfigTranslator(nullptr, nullptr), 1);
}

TEST(Exports, ExcludedFunctionsAreNotExported) {
    for (const char* Name : {"SQLGetFunctions", "SQLCopyDesc", "SQLGetDescRec", "SQLSetDescRec",
                             "SQLBulkOperations", "SQLGetCursorName", "SQLSetCursorName", "SQLConnectW",
                             "SQLGetDiagRecW", "SQLAllocEnv"})
        EXPECT_EQ(Driver().Symbol(Name), nullptr) << Name;
    // The counterpart of the loop: an export that does exist is found, so the null results above
    // are not just a lookup that fails for every name.
    EXPECT_NE(Driver().Symbol("ConfigDSN"), nullptr);
}

}  // namespace
