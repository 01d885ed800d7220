// Diagnostic areas: one per handle object, emptied at the start of every driver method,
// filled with the errors and warnings of that call and read back by SQLGetDiagRec and
// SQLGetDiagField. Also the exception boundary that every method runs in.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "driver/odbc_base.h"

namespace ombrix {

// Every message the driver hands out begins with this prefix.
inline constexpr std::string_view ODBC_MESSAGE_PREFIX = "[Quorlan Software][OMBRIX] ";

// Native error of the errors the driver detects itself (the engine's "unknown OS error").
inline constexpr SQLINTEGER ODBC_DRIVER_NATIVE_ERROR = 11047;

// The longest message a record keeps, prefix included. Message lengths are reported in 16
// bits; a message cut here (only an exception's text can be that long) keeps every reported
// length exact. Engine messages, with their file and table names, stay far below it.
inline constexpr size_t ODBC_MAX_MESSAGE_TEXT = 2048;

// An error the driver detects deep inside a method (an input text it refuses, say): raised
// there and recorded by the method's boundary like SetError would record it.
class EODBCDriverError : public std::exception {
public:
    EODBCDriverError(std::string State, std::string Message) : FState(std::move(State)), FMessage(std::move(Message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& State() const { return FState; }

private:
    std::string FState;
    std::string FMessage;
};

class TODBCDiag;

class TODBCDiagRecord : public TODBCBase {
public:
    explicit TODBCDiagRecord(TODBCDiag* Owner);

    std::string FSQLState;
    SQLINTEGER FNativeErrorCode = 0;
    std::string FMessageText;
    SQLINTEGER FRowNumber = SQL_NO_ROW_NUMBER;
    SQLINTEGER FColumnNumber = SQL_NO_COLUMN_NUMBER;
    std::string FConnectionName;
    std::string FServerName;

    const char* ClassOrigin() const;
    const char* SubClassOrigin() const;
};

class TODBCDiag : public TODBCBase {
public:
    explicit TODBCDiag(TODBCBase* Owner) : TODBCBase(Owner) {}

    void ClearAll();
    void SetError(std::string_view State, std::string_view ErrorText, SQLINTEGER RowNo = SQL_ROW_NUMBER_UNKNOWN,
                  SQLINTEGER ColNo = SQL_COLUMN_NUMBER_UNKNOWN);
    void SetSuccessInfo(std::string_view State, std::string_view ErrorText,
                        SQLINTEGER RowNo = SQL_ROW_NUMBER_UNKNOWN, SQLINTEGER ColNo = SQL_COLUMN_NUMBER_UNKNOWN);
    // Records the exception in flight (call from a catch block) as record 1. Never throws.
    void ProcessError(std::exception_ptr E) noexcept;

    SQLRETURN GetDiagRec(SQLSMALLINT RecNumber, SQLCHAR* Sqlstate, SQLINTEGER* NativeError, SQLCHAR* MessageText,
                         SQLSMALLINT BufferLength, SQLSMALLINT* TextLength);
    SQLRETURN GetDiagField(SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo,
                           SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr);

    SQLINTEGER CursorRowCount() const { return FCursorRowCount; }
    void SetCursorRowCount(SQLINTEGER Value) { FCursorRowCount = Value; }
    SQLINTEGER FunctionCode() const { return FFunctionCode; }
    void SetFunctionCode(SQLINTEGER Value) { FFunctionCode = Value; }
    SQLRETURN ReturnCode() const { return FReturnCode; }
    void SetReturnCode(SQLRETURN Value) { FReturnCode = Value; }
    SQLINTEGER RowCount() const { return FRowCount; }
    void SetRowCount(SQLINTEGER Value) { FRowCount = Value; }
    const std::vector<std::unique_ptr<TODBCDiagRecord>>& Records() const { return FRecords; }
    const char* FunctionName() const { return FunctionNameOf(FFunctionCode); }

    static const char* FunctionNameOf(SQLINTEGER FunctionCode);
    // SQLSTATE and native error of an exception, as ProcessError records them.
    static void MapException(std::exception_ptr E, std::string& State, SQLINTEGER& NativeError, std::string& Message);

private:
    TODBCDiagRecord& AddRecord(std::string_view State, SQLINTEGER NativeError, std::string_view ErrorText,
                               SQLINTEGER RowNo, SQLINTEGER ColNo);
    bool OwnerIsStatement() const;

    std::vector<std::unique_ptr<TODBCDiagRecord>> FRecords;
    SQLINTEGER FCursorRowCount = 0;
    SQLINTEGER FFunctionCode = 0;
    SQLRETURN FReturnCode = SQL_SUCCESS;
    SQLINTEGER FRowCount = 0;
};

// A handle object with a diagnostic area. Its methods clear the area on entry and run
// their work through Guard, so that no exception leaves the driver.
class TODBCDiagBase : public TODBCBase {
public:
    explicit TODBCDiagBase(TODBCBase* Owner);
    ~TODBCDiagBase() override;

    TODBCDiag& Diag() { return *FDiag; }

    // The text writer with the data truncation warning "01004".
    bool SetCharBuffer(std::string_view Value, SQLPOINTER Buffer, SQLLEN BufferLength) override;

    // Method boundary: clears the diagnostics, runs Body, records any exception (an error
    // the driver raised itself as SetError records it).
    template <class TBody>
    SQLRETURN Guard(TBody&& Body) noexcept {
        FDiag->ClearAll();
        try {
            Body();
        } catch (const EODBCDriverError& Error) {
            try {
                FDiag->SetError(Error.State(), Error.what());
            } catch (...) {
                FDiag->SetReturnCode(SQL_ERROR);
            }
        } catch (...) {
            FDiag->ProcessError(std::current_exception());
        }
        return FDiag->ReturnCode();
    }

    // What every method whose subsystem is not built yet answers.
    SQLRETURN NotSupported() noexcept;

    // SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT or SQL_HANDLE_DESC.
    virtual SQLSMALLINT HandleType() const = 0;
    // Names copied into every diagnostic record made in this object's area (a connection
    // gives its current catalog and its data source; other objects give none).
    virtual std::string DiagConnectionName() const { return {}; }
    virtual std::string DiagServerName() const { return {}; }

protected:
    std::unique_ptr<TODBCDiag> FDiag;
};

}  // namespace ombrix
