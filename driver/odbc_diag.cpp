/*
 * Collects the diagnostics of an ODBC handle as a list of records plus header fields, and serves
 * them back to the application. SetError, SetSuccessInfo and ProcessError set the header and then
 * append through AddRecord; records pile up until ClearAll. GetDiagRec and GetDiagField look
 * records up by a number that starts at 1 and add none themselves. The diagnostic base ties such a
 * collection to each handle and turns cut output texts and unsupported calls into records.
 */
#include "driver/odbc_diag.h"

#include <algorithm>
#include <array>
#include <new>

#include "engine/core/ombrix_errors.h"
#include "engine/support/ombrix_base.h"

namespace ombrix {

// ---------------------------------------------------------------------------------------
// Records

TODBCDiagRecord::TODBCDiagRecord(TODBCDiag* Owner) : TODBCBase(Owner) {}

// Only the first two characters decide: "IM001" gives "ODBC 3.0", while "HY000", "42S02" and an
// empty state give "ISO 9075".
const char* TODBCDiagRecord::ClassOrigin() const {
    return FSQLState.compare(0, 2, "IM") == 0 ? "ODBC 3.0" : "ISO 9075";
}

// Matches the whole state, so the two origins can differ: "42S02" has the class origin "ISO 9075"
// but the subclass origin "ODBC 3.0". The array size must equal the number of entries, since a
// larger one would leave empty entries that an empty state would match.
const char* TODBCDiagRecord::SubClassOrigin() const {
    // The SQLSTATEs that ODBC 3 defined beyond the ISO standard.
    static constexpr std::array<std::string_view, 42> OdbcStates = {
        "01S00", "01S01", "01S02", "01S06", "01S07", "07S01", "08S01", "21S01", "21S02", "25S01", "25S02",
        "25S03", "42S01", "42S02", "42S11", "42S12", "42S21", "42S22", "HY095", "HY097", "HY098", "HY099",
        "HY100", "HY101", "HY105", "HY107", "HY109", "HY110", "HY111", "HYT00", "HYT01", "IM001", "IM002",
        "IM003", "IM004", "IM005", "IM006", "IM007", "IM008", "IM010", "IM011", "IM012"};
    return std::find(OdbcStates.begin(), OdbcStates.end(), FSQLState) != OdbcStates.end() ? "ODBC 3.0"
                                                                                        : "ISO 9075";
}

// ---------------------------------------------------------------------------------------
// Recording

void TODBCDiag::ClearAll() {
    // Destroys the records, which ends every reference AddRecord has returned.
    FRecords.clear();
    FCursorRowCount = 0;
    FFunctionCode = 0;
    FReturnCode = SQL_SUCCESS;
    FRowCount = 0;
}

// Appends a record and leaves the header fields to the caller. The list holds pointers, so the
// returned reference survives later additions and the rotation in ProcessError.
TODBCDiagRecord& TODBCDiag::AddRecord(std::string_view State, SQLINTEGER NativeError, std::string_view ErrorText,
                                      SQLINTEGER RowNo, SQLINTEGER ColNo) {
    auto Record = std::make_unique<TODBCDiagRecord>(this);
    Record->FSQLState = State;
    Record->FNativeErrorCode = NativeError;
    // The prefix counts towards the limit: with a limit of 100 and a prefix of 20, 80 bytes of the
    // text would be kept. The prefix must not exceed the limit, or the unsigned subtraction would
    // wrap and nothing would be cut.
    ErrorText = ErrorText.substr(0, ODBC_MAX_MESSAGE_TEXT - ODBC_MESSAGE_PREFIX.size());
    Record->FMessageText.reserve(ODBC_MESSAGE_PREFIX.size() + ErrorText.size());
    Record->FMessageText.append(ODBC_MESSAGE_PREFIX).append(ErrorText);
    Record->FRowNumber = RowNo;
    Record->FColumnNumber = ColNo;
    // The cast is unchecked, so the owner must be a TODBCDiagBase or null; without an owner both
    // names stay unset.
    if (auto* HandleOwner = static_cast<TODBCDiagBase*>(FOwner)) {
        Record->FConnectionName = HandleOwner->DiagConnectionName();
        Record->FServerName = HandleOwner->DiagServerName();
    }
    FRecords.push_back(std::move(Record));
    return *FRecords.back();
}

// Adds to the records already there, so warnings recorded earlier stay in front of this error;
// only ProcessError puts its record first.
void TODBCDiag::SetError(std::string_view State, std::string_view ErrorText, SQLINTEGER RowNo, SQLINTEGER ColNo) {
    FCursorRowCount = 0;
    FFunctionCode = 0;
    FRowCount = 0;
    FReturnCode = SQL_ERROR;
    AddRecord(State, ODBC_DRIVER_NATIVE_ERROR, ErrorText, RowNo, ColNo);
}

// The return code is overwritten, not ranked by severity: whichever of SetError and SetSuccessInfo
// runs last decides it. The row counts are reset as well, so counts meant to outlast a warning
// must be stored after it.
void TODBCDiag::SetSuccessInfo(std::string_view State, std::string_view ErrorText, SQLINTEGER RowNo,
                               SQLINTEGER ColNo) {
    FCursorRowCount = 0;
    FFunctionCode = 0;
    FRowCount = 0;
    FReturnCode = SQL_SUCCESS_WITH_INFO;
    AddRecord(State, 0, ErrorText, RowNo, ColNo);
}

// E must hold an exception, because rethrowing a null pointer is undefined. The std::exception
// handler has to follow the specific ones: placed earlier it would take std::bad_alloc and report
// HY000 instead of HY001. Copying a message can itself throw, which ProcessError catches.
void TODBCDiag::MapException(std::exception_ptr E, std::string& State, SQLINTEGER& NativeError,
                             std::string& Message) {
    // Stands for all exceptions except engine errors, which replace it with their own code.
    NativeError = ODBC_DRIVER_NATIVE_ERROR;
    try {
        std::rethrow_exception(E);
    } catch (const EODBCDriverError& Error) {
        State = Error.State();
        Message = Error.what();
    } catch (const EOMBRIXEngineError& Error) {
        NativeError = Error.ErrorCode();
        // Engine codes not listed share HY000, and the application can still tell them apart by
        // the native error.
        switch (Error.ErrorCode()) {
            case OMBRIX_OUTOFRANGE: State = "42S22"; break;
            case OMBRIX_INVALIDINDEXNAME: State = "42S12"; break;
            case OMBRIX_INDEXEXISTS: State = "42S11"; break;
            case OMBRIX_INVALIDFIELDNAME: State = "42S21"; break;
            case OMBRIX_OSENOENT: State = "42S02"; break;
            case OMBRIX_SQLPARSE: State = "42000"; break;
            case OMBRIX_TABLEEXISTS: State = "42S01"; break;
            default: State = "HY000"; break;
        }
        Message = Error.what();
    } catch (const std::bad_alloc&) {
        State = "HY001";
        Message = "Out of memory";
    } catch (const EOMBRIXDivByZero& Error) {
        State = "22012";
        Message = Error.what();
    } catch (const EOMBRIXAccessViolation& Error) {
        State = "42000";
        Message = Error.what();
    } catch (const std::exception& Error) {
        State = "HY000";
        Message = Error.what();
    } catch (...) {
        State = "HY000";
        Message = "Unknown exception";
    }
}

// The header is set before anything that can throw, so the call still reads as failed when no
// record can be made.
void TODBCDiag::ProcessError(std::exception_ptr E) noexcept {
    FCursorRowCount = 0;
    FFunctionCode = 0;
    FRowCount = 0;
    FReturnCode = SQL_ERROR;
    try {
        std::string State;
        std::string Message;
        SQLINTEGER NativeError = 0;
        MapException(E, State, NativeError, Message);
        // AddRecord appends, so warnings W1 and W2 followed by error E are rotated into E, W1, W2,
        // and record number 1 is the error.
        AddRecord(State, NativeError, Message, SQL_NO_ROW_NUMBER, SQL_NO_COLUMN_NUMBER);
        // The exception's record comes first, ahead of the warnings of the same call.
        std::rotate(FRecords.begin(), FRecords.end() - 1, FRecords.end());
    } catch (...) {
        // Out of memory while recording: the return code alone still tells the failure.
    }
}

// ---------------------------------------------------------------------------------------
// Reading back

bool TODBCDiag::OwnerIsStatement() const {
    return FOwner != nullptr && static_cast<const TODBCDiagBase*>(FOwner)->HandleType() == SQL_HANDLE_STMT;
}

SQLRETURN TODBCDiag::GetDiagRec(SQLSMALLINT RecNumber, SQLCHAR* Sqlstate, SQLINTEGER* NativeError,
                                SQLCHAR* MessageText, SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) {
    if (RecNumber <= 0 || BufferLength < 0) return SQL_ERROR;
    // A number past the last record is the normal end for an application that counts upwards,
    // unlike zero or a negative number, which is an error.
    if (static_cast<size_t>(RecNumber) > FRecords.size()) return SQL_NO_DATA;
    const TODBCDiagRecord& Record = *FRecords[RecNumber - 1];
    if (Sqlstate != nullptr) {
        std::string_view State(Record.FSQLState);
        // A shorter state is padded with blanks to five characters, and the zero byte follows, so
        // the application's buffer must hold six bytes.
        size_t Count = std::min<size_t>(State.size(), 5);
        std::copy_n(State.begin(), Count, Sqlstate);
        std::fill(Sqlstate + Count, Sqlstate + 5, ' ');
        Sqlstate[5] = '\0';
    }
    if (NativeError != nullptr) *NativeError = Record.FNativeErrorCode;
    // A cut message shows only in the return value and adds no 01004 record. The length stored
    // next is that of the whole message, which tells the application how large a buffer to retry
    // with.
    bool Complete = TODBCBase::SetCharBuffer(Record.FMessageText, MessageText, BufferLength);
    StoreLength(TextLength, static_cast<SQLLEN>(Record.FMessageText.size()));
    return Complete ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

// Header fields are answered first and ignore RecNumber; record fields leave the first switch and
// need a valid number.
SQLRETURN TODBCDiag::GetDiagField(SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo,
                                  SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
    auto Number = [&](SQLLEN Width) {
        StoreLength(StringLengthPtr, Width);
        return SQL_SUCCESS;
    };
    auto Text = [&](std::string_view Value) {
        // Only text fields check BufferLength; fixed-size fields ignore it.
        if (BufferLength < 0) return SQL_ERROR;
        bool Complete = TODBCBase::SetCharBuffer(Value, DiagInfo, BufferLength);
        // The length is reported in 16 bits, so a text must stay within 32767 bytes for it to be
        // right.
        StoreLength(StringLengthPtr, static_cast<SQLLEN>(static_cast<SQLSMALLINT>(Value.size())));
        return Complete ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    };

    // Header fields.
    switch (DiagIdentifier) {
        case SQL_DIAG_RETURNCODE: return Number(SetSmallIntBuffer(DiagInfo, FReturnCode));
        case SQL_DIAG_NUMBER: return Number(SetIntegerBuffer(DiagInfo, static_cast<SQLINTEGER>(FRecords.size())));
        case SQL_DIAG_ROW_COUNT:
            // The row counts and function fields exist for statements alone; other handles get
            // SQL_ERROR, whatever the stored value.
            if (!OwnerIsStatement()) return SQL_ERROR;
            return Number(SetLengthBuffer(DiagInfo, FRowCount));
        case SQL_DIAG_DYNAMIC_FUNCTION:
            if (!OwnerIsStatement()) return SQL_ERROR;
            return Text(FunctionName());
        case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
            if (!OwnerIsStatement()) return SQL_ERROR;
            return Number(SetIntegerBuffer(DiagInfo, FFunctionCode));
        case SQL_DIAG_CURSOR_ROW_COUNT:
            if (!OwnerIsStatement()) return SQL_ERROR;
            return Number(SetLengthBuffer(DiagInfo, FCursorRowCount));
        case SQL_DIAG_SQLSTATE:
        case SQL_DIAG_NATIVE:
        case SQL_DIAG_MESSAGE_TEXT:
        case SQL_DIAG_CLASS_ORIGIN:
        case SQL_DIAG_SUBCLASS_ORIGIN:
        case SQL_DIAG_CONNECTION_NAME:
        case SQL_DIAG_SERVER_NAME:
        case SQL_DIAG_ROW_NUMBER:
        case SQL_DIAG_COLUMN_NUMBER: break;
        default: return SQL_ERROR;
    }

    // Record fields.
    if (RecNumber <= 0) return SQL_ERROR;
    if (static_cast<size_t>(RecNumber) > FRecords.size()) return SQL_NO_DATA;
    const TODBCDiagRecord& Record = *FRecords[RecNumber - 1];
    switch (DiagIdentifier) {
        case SQL_DIAG_SQLSTATE: return Text(Record.FSQLState);
        case SQL_DIAG_NATIVE: return Number(SetIntegerBuffer(DiagInfo, Record.FNativeErrorCode));
        case SQL_DIAG_MESSAGE_TEXT: return Text(Record.FMessageText);
        case SQL_DIAG_CLASS_ORIGIN: return Text(Record.ClassOrigin());
        case SQL_DIAG_SUBCLASS_ORIGIN: return Text(Record.SubClassOrigin());
        case SQL_DIAG_CONNECTION_NAME: return Text(Record.FConnectionName);
        case SQL_DIAG_SERVER_NAME: return Text(Record.FServerName);
        // ODBC defines the row number as SQLLEN but the column number as SQLINTEGER. The setters
        // must not be swapped: an integer write would leave half of a 64-bit row number unset.
        case SQL_DIAG_ROW_NUMBER: return Number(SetLengthBuffer(DiagInfo, Record.FRowNumber));
        case SQL_DIAG_COLUMN_NUMBER: return Number(SetIntegerBuffer(DiagInfo, Record.FColumnNumber));
        default: return SQL_ERROR;
    }
}

// Unlisted codes, among them the 0 that ClearAll stores, give an empty text and not null, so a
// string_view can be built from the result.
const char* TODBCDiag::FunctionNameOf(SQLINTEGER FunctionCode) {
    switch (FunctionCode) {
        case SQL_DIAG_SELECT_CURSOR: return "SELECT CURSOR";
        case SQL_DIAG_INSERT: return "INSERT";
        case SQL_DIAG_UPDATE_WHERE: return "UPDATE WHERE";
        case SQL_DIAG_DELETE_WHERE: return "DELETE WHERE";
        case SQL_DIAG_CREATE_TABLE: return "CREATE TABLE";
        case SQL_DIAG_ALTER_TABLE: return "ALTER TABLE";
        case SQL_DIAG_DROP_TABLE: return "DROP TABLE";
        case SQL_DIAG_CREATE_INDEX: return "CREATE INDEX";
        case SQL_DIAG_DROP_INDEX: return "DROP INDEX";
        case SQL_DIAG_DROP_VIEW: return "DROP VIEW";
        case SQL_DIAG_DYNAMIC_DELETE_CURSOR: return "DYNAMIC DELETE CURSOR";
        case SQL_DIAG_GRANT: return "GRANT";
        case SQL_DIAG_REVOKE: return "REVOKE";
        case SQL_DIAG_DYNAMIC_UPDATE_CURSOR: return "DYNAMIC UPDATE CURSOR";
        case SQL_DIAG_CREATE_VIEW: return "CREATE VIEW";
        default: return "";
    }
}

// ---------------------------------------------------------------------------------------
// Diagnostic base

TODBCDiagBase::TODBCDiagBase(TODBCBase* Owner) : TODBCBase(Owner), FDiag(std::make_unique<TODBCDiag>(this)) {}

TODBCDiagBase::~TODBCDiagBase() = default;

// Unlike the base version it calls, this one records a cut text as warning 01004, which also
// resets the header counts through SetSuccessInfo.
bool TODBCDiagBase::SetCharBuffer(std::string_view Value, SQLPOINTER Buffer, SQLLEN BufferLength) {
    bool Complete = TODBCBase::SetCharBuffer(Value, Buffer, BufferLength);
    if (!Complete) FDiag->SetSuccessInfo("01004", "String data, right truncated");
    return Complete;
}

// SetError allocates and may throw, and an exception leaving a noexcept method would end the
// process, so it runs inside Guard.
SQLRETURN TODBCDiagBase::NotSupported() noexcept {
    return Guard([&] { FDiag->SetError("IM001", "Driver does not support this function"); });
}

}  // namespace ombrix
