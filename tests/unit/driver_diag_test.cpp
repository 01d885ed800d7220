// Diagnostic areas: how recordings, exceptions and read-back combine.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "driver/odbc_diag.h"
#include "engine/core/ombrix_errors.h"

namespace ombrix {
namespace {

// A handle object of any kind, with the names a connection would give its records.
class TestHandle : public TODBCDiagBase {
public:
    // Type and names are handed in, so the same class can play a statement or a connection. The
    // base gets a null pointer, as the handles in these tests stand alone.
    explicit TestHandle(SQLSMALLINT Type, std::string Catalog = {}, std::string Source = {})
        : TODBCDiagBase(nullptr), FType(Type), FCatalog(std::move(Catalog)), FSource(std::move(Source)) {}
    SQLSMALLINT HandleType() const override { return FType; }
    std::string DiagConnectionName() const override { return FCatalog; }
    std::string DiagServerName() const override { return FSource; }

private:
    SQLSMALLINT FType;
    std::string FCatalog, FSource;
};

EOMBRIXEngineError EngineError(uint16_t Code, const std::string& Table = "Customer") {
    // The table name travels in the error context and comes out in the message, as in "Table or
    // backup file 'Customer' does not exist".
    return EOMBRIXEngineError(Code, 0, 0, TOMBRIXErrorContext{.TableName = Table});
}

std::string State(TODBCDiag& Diag, SQLSMALLINT Rec) {
    // A state has five characters and a closing zero. Records are numbered from 1, while the
    // vector returned by Records() starts at 0.
    SQLCHAR Buffer[6] = {};
    EXPECT_EQ(Diag.GetDiagRec(Rec, Buffer, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    return reinterpret_cast<char*>(Buffer);
}

TEST(DriverDiag, ExceptionRecordGoesAheadOfTheWarningsOfTheCall) {
    TestHandle Handle(SQL_HANDLE_STMT);
    // Guard is the frame each driver method runs in: it clears the old records, runs the call, and
    // turns an exception into a record and a return code. The exception here comes after two
    // warnings, yet its record must be number 1, since an application often reads only the first.
    SQLRETURN Result = Handle.Guard([&] {
        Handle.Diag().SetSuccessInfo("01004", "first");
        Handle.Diag().SetSuccessInfo("01S07", "second");
        throw EngineError(OMBRIX_OSENOENT);
    });
    EXPECT_EQ(Result, SQL_ERROR);
    ASSERT_EQ(Handle.Diag().Records().size(), 3u);
    EXPECT_EQ(State(Handle.Diag(), 1), "42S02");
    EXPECT_EQ(State(Handle.Diag(), 2), "01004");
    EXPECT_EQ(State(Handle.Diag(), 3), "01S07");
    const TODBCDiagRecord& Error = *Handle.Diag().Records()[0];
    EXPECT_EQ(Error.FNativeErrorCode, 11010);
    // The value -1 says that the error belongs to no row or column, while the warnings below carry
    // -2, meaning that the position isn't known.
    EXPECT_EQ(Error.FRowNumber, -1);
    EXPECT_EQ(Error.FColumnNumber, -1);
    EXPECT_EQ(Error.FMessageText,
              "[Quorlan Software][OMBRIX] OMBRIX Engine Error # 11010 Table or backup file 'Customer' does not exist");
    // Warnings recorded by the driver: native 0, row and column unknown.
    EXPECT_EQ(Handle.Diag().Records()[1]->FNativeErrorCode, 0);
    EXPECT_EQ(Handle.Diag().Records()[1]->FRowNumber, -2);
}

TEST(DriverDiag, TheLastRecordingDecidesTheReturnCode) {
    TestHandle Handle(SQL_HANDLE_DBC);
    // The warning is recorded after the error, so the call returns SQL_SUCCESS_WITH_INFO although
    // an error record is present. The order of recordings therefore matters to callers of Diag().
    EXPECT_EQ(Handle.Guard([&] {
        Handle.Diag().SetError("HY000", "failed");
        Handle.Diag().SetSuccessInfo("01000", "warned");
    }),
              SQL_SUCCESS_WITH_INFO);
    // Entering the next method clears everything.
    EXPECT_EQ(Handle.Guard([] {}), SQL_SUCCESS);
    EXPECT_TRUE(Handle.Diag().Records().empty());
}

struct MappingCase {
    const char* Name;
    // A callable is stored rather than an exception object, so a case can throw a value of
    // whatever type, even an int.
    std::function<void()> Raise;
    const char* State;
    SQLINTEGER Native;
};

class DriverDiagMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(DriverDiagMapping, ExceptionBecomesStateAndNativeError) {
    TestHandle Handle(SQL_HANDLE_STMT);
    // The return code is ignored here, as the record is what counts. An exception that Guard let
    // through would end the test as a failure.
    Handle.Guard([&] { GetParam().Raise(); });
    ASSERT_EQ(Handle.Diag().Records().size(), 1u);
    EXPECT_EQ(Handle.Diag().Records()[0]->FSQLState, GetParam().State);
    EXPECT_EQ(Handle.Diag().Records()[0]->FNativeErrorCode, GetParam().Native);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the prefix.
    EXPECT_EQ(Handle.Diag().Records()[0]->FMessageText.rfind("[Quorlan Software][OMBRIX] ", 0), 0u);
}

// An engine error keeps its own code as the native error, and some codes have a state of their
// own, such as 11010 with 42S02. A code without one gives HY000 but still reports itself, as 9729
// does. Exceptions from outside the engine's codes share 11047, and only their type decides the
// state: bad_alloc gives HY001, while runtime_error and a thrown int give HY000.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, DriverDiagMapping,
    ::testing::Values(
        MappingCase{"FieldNotFound", [] { throw EngineError(OMBRIX_OUTOFRANGE); }, "42S22", 9985},
        MappingCase{"IndexName", [] { throw EngineError(OMBRIX_INVALIDINDEXNAME); }, "42S12", 10022},
        MappingCase{"IndexExists", [] { throw EngineError(OMBRIX_INDEXEXISTS); }, "42S11", 10027},
        MappingCase{"FieldName", [] { throw EngineError(OMBRIX_INVALIDFIELDNAME); }, "42S21", 10038},
        MappingCase{"NoTable", [] { throw EngineError(OMBRIX_OSENOENT); }, "42S02", 11010},
        MappingCase{"Parse", [] { throw EngineError(OMBRIX_SQLPARSE); }, "42000", 11949},
        MappingCase{"TableExists", [] { throw EngineError(OMBRIX_TABLEEXISTS); }, "42S01", 13060},
        MappingCase{"OtherEngine", [] { throw EngineError(OMBRIX_KEYVIOL); }, "HY000", 9729},
        MappingCase{"OutOfMemory", [] { throw std::bad_alloc(); }, "HY001", 11047},
        MappingCase{"DivByZero", [] { throw EOMBRIXDivByZero("Division by zero"); }, "22012", 11047},
        MappingCase{"AccessViolation", [] { throw EOMBRIXAccessViolation("Invalid pointer operation"); }, "42000",
                    11047},
        MappingCase{"General", [] { throw EOMBRIXError("Handle objects container capacity (64) exceeded"); },
                    "HY000", 11047},
        MappingCase{"Std", [] { throw std::runtime_error("boom"); }, "HY000", 11047},
        MappingCase{"NotAnException", [] { throw 42; }, "HY000", 11047}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(DriverDiag, ConnectionRecordsCarryCatalogAndDataSource) {
    TestHandle Connection(SQL_HANDLE_DBC, "/data/sales/", "Sales");
    // The record is made inside Guard, as in a real call, and its name fields come from the
    // handle's DiagConnectionName and DiagServerName.
    Connection.Guard([&] { Connection.Diag().SetError("HY000", "x"); });
    char Buffer[64];
    SQLSMALLINT Length = 0;
    EXPECT_EQ(Connection.Diag().GetDiagField(1, SQL_DIAG_CONNECTION_NAME, Buffer, sizeof(Buffer), &Length),
              SQL_SUCCESS);
    EXPECT_STREQ(Buffer, "/data/sales/");
    // The length counts the 12 characters of "/data/sales/" without the closing zero.
    EXPECT_EQ(Length, 12);
    EXPECT_EQ(Connection.Diag().GetDiagField(1, SQL_DIAG_SERVER_NAME, Buffer, sizeof(Buffer), &Length), SQL_SUCCESS);
    EXPECT_STREQ(Buffer, "Sales");
}

TEST(DriverDiag, FunctionNamesOfStatementKinds) {
    // The two negative codes are ODBC's own values for creating and dropping an index, so a lookup
    // can't assume positive numbers. An unlisted code such as 7 gives an empty string and not a
    // null pointer, which EXPECT_STREQ would tell apart.
    struct {
        SQLINTEGER Code;
        const char* Name;
    } const Cases[] = {{85, "SELECT CURSOR"}, {50, "INSERT"},       {82, "UPDATE WHERE"},
                       {19, "DELETE WHERE"},  {77, "CREATE TABLE"}, {4, "ALTER TABLE"},
                       {32, "DROP TABLE"},    {-1, "CREATE INDEX"}, {-2, "DROP INDEX"},
                       {36, "DROP VIEW"},     {38, "DYNAMIC DELETE CURSOR"}, {48, "GRANT"},
                       {59, "REVOKE"},        {81, "DYNAMIC UPDATE CURSOR"}, {84, "CREATE VIEW"},
                       {0, ""},               {7, ""}};
    for (const auto& Case : Cases) EXPECT_STREQ(TODBCDiag::FunctionNameOf(Case.Code), Case.Name) << Case.Code;

    TestHandle Statement(SQL_HANDLE_STMT);
    Statement.Diag().SetFunctionCode(SQL_DIAG_UPDATE_WHERE);
    char Buffer[32];
    SQLINTEGER Code = 0;
    // Record number 0 addresses the header, where the function name and code live, so the call
    // succeeds although no record exists.
    EXPECT_EQ(Statement.Diag().GetDiagField(0, SQL_DIAG_DYNAMIC_FUNCTION, Buffer, sizeof(Buffer), nullptr),
              SQL_SUCCESS);
    EXPECT_STREQ(Buffer, "UPDATE WHERE");
    // The code is an integer field, so the buffer length of 0 doesn't matter and the whole value
    // is written.
    EXPECT_EQ(Statement.Diag().GetDiagField(0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &Code, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Code, 82);
}

TEST(DriverDiag, TextWriterOfHandleObjectsWarnsWhenItCuts) {
    TestHandle Handle(SQL_HANDLE_DBC);
    // Four bytes hold "abc" with its zero exactly. "abcd" needs five, so it is cut to "abc" and
    // still closed with a zero.
    char Buffer[4];
    Handle.Guard([&] { EXPECT_TRUE(Handle.SetCharBuffer("abc", Buffer, sizeof(Buffer))); });
    EXPECT_STREQ(Buffer, "abc");
    EXPECT_EQ(Handle.Diag().ReturnCode(), SQL_SUCCESS);
    // The false result reports the cut, and the 01004 warning raises the return code to
    // SQL_SUCCESS_WITH_INFO. The data that fits is delivered all the same.
    Handle.Guard([&] { EXPECT_FALSE(Handle.SetCharBuffer("abcd", Buffer, sizeof(Buffer))); });
    EXPECT_STREQ(Buffer, "abc");
    EXPECT_EQ(Handle.Diag().ReturnCode(), SQL_SUCCESS_WITH_INFO);
    ASSERT_EQ(Handle.Diag().Records().size(), 1u);
    EXPECT_EQ(Handle.Diag().Records()[0]->FSQLState, "01004");
    EXPECT_EQ(Handle.Diag().Records()[0]->FMessageText, "[Quorlan Software][OMBRIX] String data, right truncated");
}

TEST(DriverDiag, MessagesKeepLengthsThatSixteenBitsReportExactly) {
    TestHandle Handle(SQL_HANDLE_STMT);
    // ODBC returns message lengths in a signed 16-bit integer, which ends at 32767, so 100000
    // characters couldn't be reported. The text is cut when it is recorded, and the limit includes
    // the prefix.
    const std::string Huge(100000, 'm');
    Handle.Guard([&] { throw std::runtime_error(Huge); });
    ASSERT_EQ(Handle.Diag().Records().size(), 1u);
    const std::string& Kept = Handle.Diag().Records()[0]->FMessageText;
    EXPECT_EQ(Kept.size(), ODBC_MAX_MESSAGE_TEXT);
    EXPECT_EQ(Kept.rfind("[Quorlan Software][OMBRIX] mmm", 0), 0u);
    SQLSMALLINT Length = 0;
    // With null buffers only the length is asked for, and the answer is plain SQL_SUCCESS rather
    // than a truncation warning. An application can use this to size its buffer first.
    EXPECT_EQ(Handle.Diag().GetDiagRec(1, nullptr, nullptr, nullptr, 0, &Length), SQL_SUCCESS);
    EXPECT_EQ(Length, static_cast<SQLSMALLINT>(Kept.size()));
    EXPECT_EQ(Handle.Diag().GetDiagField(1, SQL_DIAG_MESSAGE_TEXT, nullptr, 0, &Length), SQL_SUCCESS);
    EXPECT_EQ(Length, static_cast<SQLSMALLINT>(Kept.size()));
}

TEST(DriverDiag, DriverErrorsRaisedInsideAMethodAreRecordedAsItsOwn) {
    TestHandle Handle(SQL_HANDLE_DBC);
    // The exception brings its own state, which is kept instead of the general HY000. The native
    // error is 11047, as for other errors without an engine code.
    EXPECT_EQ(Handle.Guard([] { throw EODBCDriverError("HY090", "Invalid string or buffer length"); }), SQL_ERROR);
    ASSERT_EQ(Handle.Diag().Records().size(), 1u);
    const TODBCDiagRecord& Record = *Handle.Diag().Records()[0];
    EXPECT_EQ(Record.FSQLState, "HY090");
    EXPECT_EQ(Record.FNativeErrorCode, 11047);
    EXPECT_EQ(Record.FMessageText, "[Quorlan Software][OMBRIX] Invalid string or buffer length");
    // Unlike the engine error with its -1, an error raised by the driver leaves the row unknown,
    // the same as the driver's warnings.
    EXPECT_EQ(Record.FRowNumber, SQL_ROW_NUMBER_UNKNOWN);
}

}  // namespace
}  // namespace ombrix
