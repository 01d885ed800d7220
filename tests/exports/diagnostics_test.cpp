// Reading diagnostics back through SQLGetDiagRec and SQLGetDiagField.
#include <gtest/gtest.h>

#include <cstring>

#include "exports/driver_fixture.h"

namespace {

// Checks how the driver reports a failed call when its records are read back through SQLGetDiagRec
// and SQLGetDiagField. SetUp leaves one known error on a statement, and the tests then read its
// record fields, its header fields (record number 0) and the refusals for bad numbers, identifiers
// and handles. Reading leaves the record in place, but another call on the same handle replaces
// it, so the order of calls inside a test matters.
const std::string ErrorMessage = "[Quorlan Software][OMBRIX] Connection not open";

class Diagnostics : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // Allocating the statement succeeds although nothing has connected Dbc; the refusal comes
        // only at the prepare below.
        Stmt = Alloc(SQL_HANDLE_STMT, Dbc);
        // Preparing on a connection that is not open leaves one error record.
        ASSERT_EQ(Driver().SQLPrepare(Stmt, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_ERROR);
    }
    // Reads one character field and requires the reported length to equal the text's length, so
    // the terminator is not counted. The checks are EXPECT and not ASSERT because a function that
    // returns a value cannot use gtest's fatal assertions.
    std::string TextField(SQLSMALLINT Handle, SQLHANDLE Object, SQLSMALLINT Rec, SQLSMALLINT Id,
                          SQLRETURN Expected = SQL_SUCCESS) {
        char Buffer[256] = {};
        // No string has length -1, so a call that never writes the length fails the comparison
        // below.
        SQLSMALLINT Length = -1;
        EXPECT_EQ(Driver().SQLGetDiagField(Handle, Object, Rec, Id, Buffer, sizeof(Buffer), &Length), Expected);
        EXPECT_EQ(Length, static_cast<SQLSMALLINT>(std::strlen(Buffer)));
        return Buffer;
    }
    // The tests do not free it; it goes with the environment that the fixture's TearDown releases.
    SQLHANDLE Stmt = nullptr;
};

TEST_F(Diagnostics, RecordNumbering) {
    DiagRecord First = ReadDiag(SQL_HANDLE_STMT, Stmt, 1);
    EXPECT_EQ(First.Result, SQL_SUCCESS);
    EXPECT_EQ(First.State, "08003");
    EXPECT_EQ(First.Native, 11047);
    EXPECT_EQ(First.Message, ErrorMessage);
    // Records count from 1. With a single record, number 2 is merely past the end, while 0 and -1
    // are errors.
    EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, Stmt, 2).Result, SQL_NO_DATA);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, Stmt, 0).Result, SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, Stmt, -1).Result, SQL_ERROR);
    // Reading does not clear: the record is still there.
    EXPECT_EQ(ReadDiag(SQL_HANDLE_STMT, Stmt, 1).State, "08003");
    // The next call on the handle does.
    SQLSMALLINT Columns;
    // The result is ignored, since only the effect on the records matters. The count of 1 below is
    // this call's own record; had it been added to the old one, the count would be 2.
    Driver().SQLNumResultCols(Stmt, &Columns);
    SQLINTEGER Count = -1;
    Driver().SQLGetDiagField(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_NUMBER, &Count, 0, nullptr);
    EXPECT_EQ(Count, 1);
}

TEST_F(Diagnostics, MessageTruncationToATenByteBuffer) {
    SQLCHAR State[6];
    SQLINTEGER Native = 0;
    char Message[10];
    // The filler leaves no zero byte in the buffer, so the string comparison below holds only if
    // the driver writes the terminator itself.
    std::memset(Message, 'x', sizeof(Message));
    SQLSMALLINT Length = 0;
    EXPECT_EQ(Driver().SQLGetDiagRec(SQL_HANDLE_STMT, Stmt, 1, State, &Native, (SQLCHAR*)Message, sizeof(Message),
                                     &Length),
              SQL_SUCCESS_WITH_INFO);
    // Ten bytes hold nine characters and the terminator.
    EXPECT_STREQ(Message, ErrorMessage.substr(0, 9).c_str());
    // The length reported is that of the whole message, not of the nine characters copied, so a
    // caller can size a second buffer from it.
    EXPECT_EQ(Length, static_cast<SQLSMALLINT>(ErrorMessage.size()));
    // No buffer: only the length, and the copy counts as complete.
    Length = 0;
    EXPECT_EQ(Driver().SQLGetDiagRec(SQL_HANDLE_STMT, Stmt, 1, nullptr, nullptr, nullptr, 0, &Length), SQL_SUCCESS);
    EXPECT_EQ(Length, static_cast<SQLSMALLINT>(ErrorMessage.size()));
    // A buffer of length zero is a cut copy and is left untouched.
    EXPECT_EQ(Driver().SQLGetDiagRec(SQL_HANDLE_STMT, Stmt, 1, nullptr, nullptr, (SQLCHAR*)Message, 0, nullptr),
              SQL_SUCCESS_WITH_INFO);
    // The same rule for SQLGetDiagField.
    char Small[10];
    SQLSMALLINT FieldLength = 0;
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_MESSAGE_TEXT, Small, sizeof(Small),
                                       &FieldLength),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(Small, ErrorMessage.substr(0, 9).c_str());
    EXPECT_EQ(FieldLength, static_cast<SQLSMALLINT>(ErrorMessage.size()));
}

TEST_F(Diagnostics, RecordFields) {
    EXPECT_EQ(TextField(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_SQLSTATE), "08003");
    EXPECT_EQ(TextField(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_MESSAGE_TEXT), ErrorMessage);
    EXPECT_EQ(TextField(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_CLASS_ORIGIN), "ISO 9075");
    EXPECT_EQ(TextField(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_SUBCLASS_ORIGIN), "ISO 9075");
    // The connection was never opened, and both names are expected to be empty with a reported
    // length of 0.
    EXPECT_EQ(TextField(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_CONNECTION_NAME), "");
    EXPECT_EQ(TextField(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_SERVER_NAME), "");
    SQLINTEGER Native = 0;
    SQLSMALLINT Length = 0;
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_NATIVE, &Native, 0, &Length), SQL_SUCCESS);
    EXPECT_EQ(Native, 11047);
    // For a numeric field the length is the size of its type: 4 bytes for an SQLINTEGER, and 8
    // below for an SQLLEN, which assumes a 64-bit build.
    EXPECT_EQ(Length, 4);
    SQLLEN Row = 0;
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_ROW_NUMBER, &Row, 0, &Length), SQL_SUCCESS);
    EXPECT_EQ(Row, SQL_ROW_NUMBER_UNKNOWN);
    EXPECT_EQ(Length, 8);
    // Record fields beyond the last record, and record 0.
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_STMT, Stmt, 2, SQL_DIAG_NATIVE, &Native, 0, nullptr), SQL_NO_DATA);
    // SQLSTATE belongs to a record, so asking the header for it is an error and not SQL_NO_DATA.
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_SQLSTATE, nullptr, 0, nullptr), SQL_ERROR);
    // A driver-detected error outside the IM class is ISO 9075 on both counts.
    Driver().SQLGetEnvAttr(Env, 12345, nullptr, 0, nullptr);
    // The unknown attribute number above put this record on the environment; the statement's
    // record plays no part here.
    EXPECT_EQ(TextField(SQL_HANDLE_ENV, Env, 1, SQL_DIAG_SQLSTATE), "HY092");
    EXPECT_EQ(TextField(SQL_HANDLE_ENV, Env, 1, SQL_DIAG_CLASS_ORIGIN), "ISO 9075");
    EXPECT_EQ(TextField(SQL_HANDLE_ENV, Env, 1, SQL_DIAG_SUBCLASS_ORIGIN), "ISO 9075");
}

TEST_F(Diagnostics, HeaderFields) {
    SQLSMALLINT ReturnCode = 0;
    SQLSMALLINT Length = 0;
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_RETURNCODE, &ReturnCode, 0, &Length),
              SQL_SUCCESS);
    // This is the result of the SQLPrepare in SetUp, not of the diagnostic call that reads it.
    EXPECT_EQ(ReturnCode, SQL_ERROR);
    EXPECT_EQ(Length, 2);
    // Statement-only header fields.
    EXPECT_EQ(TextField(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION), "");
    // Starting from -7 shows that the 0 expected below was really written.
    SQLINTEGER Code = -7;
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &Code, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(Code, 0);
    SQLLEN Count = -7;
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_STMT, Stmt, 0, SQL_DIAG_ROW_COUNT, &Count, 0, &Length), SQL_SUCCESS);
    EXPECT_EQ(Count, 0);
    EXPECT_EQ(Length, 8);
    // The same identifiers are refused on a connection and on an environment, with a buffer large
    // enough that its size cannot be the reason.
    for (SQLSMALLINT Id : {SQL_DIAG_DYNAMIC_FUNCTION, SQL_DIAG_DYNAMIC_FUNCTION_CODE, SQL_DIAG_ROW_COUNT,
                           SQL_DIAG_CURSOR_ROW_COUNT}) {
        char Buffer[64];
        EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_DBC, Dbc, 0, Id, Buffer, sizeof(Buffer), nullptr), SQL_ERROR)
            << Id;
        EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_ENV, Env, 0, Id, Buffer, sizeof(Buffer), nullptr), SQL_ERROR)
            << Id;
    }
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_STMT, Stmt, 1, 999, &Count, 0, nullptr), SQL_ERROR);
    // A successful call leaves nothing.
    SQLINTEGER Number = -1;
    // Number starts at -1 and ReturnCode still holds SQL_ERROR from the first check, so the values
    // expected below must both come from the new reads.
    ASSERT_EQ(Driver().SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_ENV, Env, 0, SQL_DIAG_NUMBER, &Number, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_ENV, Env, 0, SQL_DIAG_RETURNCODE, &ReturnCode, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(Number, 0);
    EXPECT_EQ(ReturnCode, SQL_SUCCESS);
}

TEST_F(Diagnostics, BadHandleTypesAndHandles) {
    // An unknown handle type, 5 or 0, is SQL_ERROR even with a live handle. A known type whose
    // handle does not match, as in the calls after these two, is SQL_INVALID_HANDLE.
    EXPECT_EQ(Driver().SQLGetDiagRec(5, Stmt, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(Driver().SQLGetDiagField(0, Stmt, 0, SQL_DIAG_NUMBER, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(Driver().SQLGetDiagRec(SQL_HANDLE_DBC, Stmt, 1, nullptr, nullptr, nullptr, 0, nullptr),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(Driver().SQLGetDiagRec(SQL_HANDLE_STMT, AsHandle(65540), 1, nullptr, nullptr, nullptr, 0, nullptr),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(Driver().SQLGetDiagRec(SQL_HANDLE_ENV, AsHandle(2), 1, nullptr, nullptr, nullptr, 0, nullptr),
              SQL_INVALID_HANDLE);
}

}  // namespace
