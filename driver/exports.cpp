// The exported functions of the driver. Each finds the object its handle names (or
// answers SQL_INVALID_HANDLE), calls that object's method and returns the return code the
// method left in the object's diagnostic area. No exception leaves this file.
// The ODBC and installer declarations are the only symbols this library shows; the link
// map lists them and hides everything else. They come first, so that these are the
// declarations every later include sees.
#pragma GCC visibility push(default)
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include "driver/odbc_connection.h"
#include "driver/odbc_descriptor.h"
#include "driver/odbc_environment.h"
#include "driver/odbc_handles.h"
#include "driver/odbc_statement.h"
#include "setup/config_dsn.h"

#include <optional>

using namespace ombrix;

// The installer's Boolean results (the headers leave TRUE and FALSE to the platform).
constexpr BOOL InstallerTrue = 1;
constexpr BOOL InstallerFalse = 0;

namespace {

// Answers the one current environment when the handle carries the fixed environment number, and
// null in every other case. A handle with the right number is still refused when no environment
// exists.
TODBCEnvironment* FindEnvironment(SQLHANDLE Handle) {
    TODBCEnvironment* Environment = CurrentEnvironment();
    // The existence test comes first, so a correct number left over from a released environment is
    // not taken for a live one.
    if (Environment == nullptr || HandleValue(Handle) != ODBC_ENVIRONMENT_HANDLE) return nullptr;
    return Environment;
}

// A call on the environment: its lock is held for the whole call.
class TEnvironmentCall {
public:
    // The lock is entered only when the handle named the environment. With a refused handle FGuard
    // stays empty, so the destructor has nothing to leave and the caller learns of the refusal
    // from a null Environment().
    explicit TEnvironmentCall(SQLHANDLE Handle) : FEnvironment(FindEnvironment(Handle)) {
        if (FEnvironment != nullptr) FGuard.emplace(FEnvironment->CallSection());
    }
    TODBCEnvironment* Environment() const { return FEnvironment; }

private:
    TODBCEnvironment* FEnvironment;
    // Optional because the guard can only be made once the environment is known to exist.
    std::optional<TOMBRIXSectionGuard> FGuard;
};

// A call on a connection, or on a statement or descriptor of one: the connection is held for
// the call, so no other thread frees it meanwhile, and its lock is taken, so no other thread
// works on it meanwhile (the environment's SQLEndTran included).
class TConnectionCall {
public:
    // Takes the connection's number, not a handle: callers with a statement or descriptor handle
    // split it with ConnectionPart first. When there is no environment or no such connection, both
    // members stay empty and Connection() answers null, which each caller must test before going
    // on.
    explicit TConnectionCall(uint32_t ConnectionNumber) {
        TODBCEnvironment* Environment = CurrentEnvironment();
        if (Environment == nullptr) return;
        // The use must come before the lock. Waiting for the lock can take as long as another
        // thread's whole call, and without the use the connection could be freed during that wait,
        // together with the section being waited on.
        FUse = Environment->UseConnection(ConnectionNumber);
        // Connection() reads FUse, so this works only after the assignment above.
        if (FUse) FGuard.emplace(Connection()->CallSection());
    }
    // The cast is unchecked and relies on UseConnection handing out connections only. An empty use
    // gives null, which the cast keeps.
    TODBCConnection* Connection() const { return static_cast<TODBCConnection*>(FUse.Object()); }

private:
    // Released in the reverse order: the lock first, then the use.
    TODBCObjectUse FUse;
    // Must stay declared after FUse. Were the two swapped, the use would end first, and a thread
    // waiting to free the connection could destroy the section while this guard still has to leave
    // it.
    std::optional<TOMBRIXSectionGuard> FGuard;
};

// The common road of an export: find the object, call its method inside the call's locks
// and return what the method answered (the return code it left in its diagnostic area, or
// for the diagnostic functions their own result). Methods guard themselves; the catch only
// keeps a fault of the frame itself inside.
template <class TBody>
SQLRETURN OnEnvironment(SQLHANDLE Handle, TBody&& Body) noexcept {
    // The function is noexcept, so an exception that got past this block would end the process of
    // the application. It becomes SQL_ERROR instead, without a diagnostic record.
    try {
        // Call lives until the return value has been computed, so Body runs entirely under the
        // lock.
        TEnvironmentCall Call(Handle);
        if (Call.Environment() == nullptr) return SQL_INVALID_HANDLE;
        // Body captures the export's arguments by reference. That holds because it is run here,
        // before the export returns, and is not stored.
        return Body(*Call.Environment());
    } catch (...) {
        return SQL_ERROR;
    }
}

// Runs Body on the connection a handle names. SQLAllocHandle makes a connection handle from the
// bare table number, so the whole handle value serves as the number and nothing has to be split
// off.
template <class TBody>
SQLRETURN OnConnection(SQLHANDLE Handle, TBody&& Body) noexcept {
    try {
        // Holds both the use and the lock until Body has returned, so a second call on the same
        // connection waits here.
        TConnectionCall Call(HandleValue(Handle));
        if (Call.Connection() == nullptr) return SQL_INVALID_HANDLE;
        return Body(*Call.Connection());
    } catch (...) {
        return SQL_ERROR;
    }
}

// Runs Body on a statement in two steps: the connection part of the handle finds and locks the
// connection, then the object part is looked up in that connection. For a handle made with
// ComposeHandle(1, 2) that is connection 1 and its statement 2.
template <class TBody>
SQLRETURN OnStatement(SQLHANDLE Handle, TBody&& Body) noexcept {
    try {
        const uint32_t Value = HandleValue(Handle);
        TConnectionCall Call(ConnectionPart(Value));
        if (Call.Connection() == nullptr) return SQL_INVALID_HANDLE;
        // Looked up only after the lock is held. SQLFreeHandle takes the same lock before it frees
        // a statement, so the pointer found here stays good until Body returns.
        TODBCStatement* Statement = Call.Connection()->FindStatement(ObjectPart(Value));
        // A live connection with an unknown statement number is an invalid handle too; nothing is
        // recorded on the connection for it.
        if (Statement == nullptr) return SQL_INVALID_HANDLE;
        return Body(*Statement);
    } catch (...) {
        return SQL_ERROR;
    }
}

// The same two steps as OnStatement, ending in the descriptor lookup. The handle value does not
// say whether it means a statement or a descriptor, so the choice of this helper decides what the
// object part is looked up as.
template <class TBody>
SQLRETURN OnDescriptor(SQLHANDLE Handle, TBody&& Body) noexcept {
    try {
        const uint32_t Value = HandleValue(Handle);
        TConnectionCall Call(ConnectionPart(Value));
        if (Call.Connection() == nullptr) return SQL_INVALID_HANDLE;
        // This lookup can also answer descriptors that belong to a statement, which is why
        // SQLFreeHandle checks the allocation type of what it finds.
        TODBCDescriptor* Descriptor = Call.Connection()->FindDescriptor(ObjectPart(Value));
        if (Descriptor == nullptr) return SQL_INVALID_HANDLE;
        return Body(*Descriptor);
    } catch (...) {
        return SQL_ERROR;
    }
}

// Any handle object by its type, for the diagnostic functions.
template <class TBody>
SQLRETURN OnObject(SQLSMALLINT HandleType, SQLHANDLE Handle, TBody&& Body) noexcept {
    // Body must accept the common base TODBCDiagBase, so that one lambda fits all four object
    // types. Each branch takes the same locks as an ordinary call, so reading diagnostics waits
    // while another thread's call is working on the same connection.
    switch (HandleType) {
        case SQL_HANDLE_ENV: return OnEnvironment(Handle, Body);
        case SQL_HANDLE_DBC: return OnConnection(Handle, Body);
        case SQL_HANDLE_STMT: return OnStatement(Handle, Body);
        case SQL_HANDLE_DESC: return OnDescriptor(Handle, Body);
        // An unknown type names no object, so there is no diagnostic area to put an error in and
        // the bare code is all the caller gets.
        default: return SQL_ERROR;
    }
}

// An allocation refused for a null output pointer or a full handle table, recorded in the
// input handle's area (the only area an allocation has).
SQLRETURN RefuseAllocation(TODBCDiagBase& Input, bool NullOutput) {
    // Cleared first, so the refusal does not end up behind records of an earlier call. The caller
    // must hold the input object's lock, which it does by calling from inside OnEnvironment or
    // OnConnection.
    Input.Diag().ClearAll();
    if (NullOutput) {
        Input.Diag().SetError("HY009", "Invalid use of null pointer");
    } else {
        // GetNewObject answers null both for a full table and for an object that could not be
        // made, so both cases arrive here with the same state.
        Input.Diag().SetError("HY014", "Limit on the number of handles exceeded");
    }
    return SQL_ERROR;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------
// Handles and environment

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandle) {
    // Nothing is allocated without a place to put its handle: an allocation the application
    // cannot see would only use up a table entry.
    try {
        // The handle type decides what InputHandle must be: null for an environment, the
        // environment for a connection, and a connection for a statement or descriptor.
        switch (HandleType) {
            case SQL_HANDLE_ENV: {
                // An environment has no parent, so any input handle other than the null one is a
                // wrong one.
                if (InputHandle != SQL_NULL_HANDLE) return SQL_INVALID_HANDLE;
                // No area exists to record the null pointer in.
                if (OutputHandle == nullptr) return SQL_ERROR;
                // Comes after the null check on OutputHandle, so a refused call leaves nothing
                // acquired that SQLFreeHandle would have to release. The handle is built from a
                // constant, so each successful call answers the same value.
                if (AcquireEnvironment() == nullptr) return SQL_ERROR;
                *OutputHandle = MakeHandle(ODBC_ENVIRONMENT_HANDLE);
                return SQL_SUCCESS;
            }
            case SQL_HANDLE_DBC:
                // The lambda runs under the environment's lock, which also covers writing a
                // refusal into the environment's diagnostic area.
                return OnEnvironment(InputHandle, [&](TODBCEnvironment& Environment) {
                    if (OutputHandle == nullptr) return RefuseAllocation(Environment, true);
                    // The table numbers the new connection with its lowest free number and owns it
                    // from then on. With connections 1 and 3 in use, the new one becomes 2 and its
                    // handle is made from 2, so the number of a freed connection can come back for
                    // a later one.
                    TODBCBase* Connection = Environment.Connections().GetNewObject(&Environment);
                    if (Connection == nullptr) return RefuseAllocation(Environment, false);
                    *OutputHandle = MakeHandle(Connection->Handle());
                    // The explicit type is needed because SQL_SUCCESS is a plain int constant.
                    // Returned bare, it would disagree with the SQLRETURN of the returns above,
                    // and the lambda's return type could not be deduced.
                    return SQLRETURN{SQL_SUCCESS};
                });
            case SQL_HANDLE_STMT:
            case SQL_HANDLE_DESC:
                // Statements and descriptors share one path, since both are made in a table of the
                // connection and differ only in which table that is.
                return OnConnection(InputHandle, [&](TODBCConnection& Connection) {
                    if (OutputHandle == nullptr) return RefuseAllocation(Connection, true);
                    // The casts bring both branches to the same base type, so that one
                    // GetNewObject call serves either table.
                    TODBCBaseObjects& Table = HandleType == SQL_HANDLE_STMT
                                                  ? static_cast<TODBCBaseObjects&>(Connection.Statements())
                                                  : static_cast<TODBCBaseObjects&>(Connection.Descriptors());
                    // The new object's number counts within this connection only, so the handle
                    // combines it with the connection's number. The first statement of connection
                    // 1 and the first of connection 2 are both number 1 in their tables, yet have
                    // different handles.
                    TODBCBase* Made = Table.GetNewObject(&Connection);
                    if (Made == nullptr) return RefuseAllocation(Connection, false);
                    *OutputHandle = MakeHandle(ComposeHandle(Connection.Handle(), Made->Handle()));
                    return SQLRETURN{SQL_SUCCESS};
                });
            // Also reached by types ODBC may define but this driver does not allocate. No object
            // was looked up, so no error is recorded.
            default: return SQL_ERROR;
        }
    } catch (...) {
        return SQL_ERROR;
    }
}

// Does not go through the On... helpers, because freeing needs different holds for each type: none
// for the environment and a connection, and the connection's use and lock for a statement or
// descriptor.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
    try {
        // Tested before the type, so without an environment even an unknown handle type answers
        // SQL_INVALID_HANDLE rather than SQL_ERROR.
        if (CurrentEnvironment() == nullptr) return SQL_INVALID_HANDLE;
        switch (HandleType) {
            case SQL_HANDLE_ENV:
                if (HandleValue(Handle) != ODBC_ENVIRONMENT_HANDLE) return SQL_INVALID_HANDLE;
                // No TEnvironmentCall is made here: its guard would have to leave a section inside
                // the environment after the release, when that environment may be gone.
                return ReleaseEnvironment() ? SQL_SUCCESS : SQL_INVALID_HANDLE;
            case SQL_HANDLE_DBC: {
                // Taken out of the table at once; freed when the calls that hold it have ended.
                TODBCEnvironment* Environment = CurrentEnvironment();
                // No TConnectionCall may be made here. FreeExistingObject waits until every use of
                // the connection has ended, so a use held by this very call would make it wait for
                // itself forever.
                return Environment->Connections().FreeExistingObject(HandleValue(Handle)) ? SQL_SUCCESS
                                                                                         : SQL_INVALID_HANDLE;
            }
            case SQL_HANDLE_STMT: {
                const uint32_t Value = HandleValue(Handle);
                // Holding the connection does no harm in this case, because the free below waits
                // for uses of the statement, not of the connection. The lock keeps other calls off
                // the statement while it is taken out.
                TConnectionCall Call(ConnectionPart(Value));
                if (Call.Connection() == nullptr) return SQL_INVALID_HANDLE;
                // Only the object part is a number in this table; the full handle value would not
                // find the statement. A second free of the same handle finds no entry and answers
                // SQL_INVALID_HANDLE, unless the number has been given out again.
                return Call.Connection()->Statements().FreeExistingObject(ObjectPart(Value)) ? SQL_SUCCESS
                                                                                             : SQL_INVALID_HANDLE;
            }
            case SQL_HANDLE_DESC: {
                const uint32_t Value = HandleValue(Handle);
                TConnectionCall Call(ConnectionPart(Value));
                TODBCConnection* Connection = Call.Connection();
                if (Connection == nullptr) return SQL_INVALID_HANDLE;
                // The descriptor is fetched before it is freed because its allocation type decides
                // whether it may be freed at all.
                TODBCDescriptor* Descriptor = Connection->FindDescriptor(ObjectPart(Value));
                if (Descriptor == nullptr) return SQL_INVALID_HANDLE;
                // A statement's own descriptors live and die with the statement.
                if (Descriptor->AllocType() == SQL_DESC_ALLOC_AUTO) {
                    // The error is recorded on the descriptor itself, which stays in place, so the
                    // application can read it back through the same handle. Guard's result is the
                    // return code.
                    return Descriptor->Guard([&] {
                        Descriptor->Diag().SetError("HY017", "Invalid use of an automatically allocated descriptor handle");
                    });
                }
                // Only descriptors the application allocated itself get this far.
                return Connection->Descriptors().FreeExistingObject(ObjectPart(Value)) ? SQL_SUCCESS
                                                                                       : SQL_INVALID_HANDLE;
            }
            default: return SQL_ERROR;
        }
    } catch (...) {
        return SQL_ERROR;
    }
}

// Like the other exports that just forward, this checks nothing but the handle. Null pointers,
// unknown attributes and buffer lengths are passed on as they come and are for the method to
// judge.
SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    return OnEnvironment(EnvironmentHandle,
                         [&](TODBCEnvironment& E) { return E.GetEnvAttr(Attribute, Value, BufferLength, StringLength); });
}

// Value may hold an integer in place of a pointer, depending on the attribute, so it is passed on
// without being read here.
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                SQLINTEGER StringLength) {
    return OnEnvironment(EnvironmentHandle,
                         [&](TODBCEnvironment& E) { return E.SetEnvAttr(Attribute, Value, StringLength); });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
    // As in SQLFreeHandle, a missing environment is reported before the handle type is looked at.
    if (CurrentEnvironment() == nullptr) return SQL_INVALID_HANDLE;
    // Takes the environment's lock only. No connection is held or locked by OnEnvironment, so that
    // is left to EndTran.
    if (HandleType == SQL_HANDLE_ENV)
        return OnEnvironment(Handle, [&](TODBCEnvironment& E) { return E.EndTran(CompletionType); });
    if (HandleType == SQL_HANDLE_DBC)
        return OnConnection(Handle, [&](TODBCConnection& C) { return C.EndTran(CompletionType); });
    // Transactions belong to connections, so a statement or descriptor handle is refused as well,
    // without a diagnostic record.
    return SQL_ERROR;
}

// ---------------------------------------------------------------------------------------
// Diagnostics: these read the area back and never clear it.

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLCHAR* Sqlstate,
                                SQLINTEGER* NativeError, SQLCHAR* MessageText, SQLSMALLINT BufferLength,
                                SQLSMALLINT* TextLength) {
    // Needed for the type check in OnObject: an unknown type answers SQL_ERROR there, but
    // SQL_INVALID_HANDLE while no environment exists.
    if (CurrentEnvironment() == nullptr) return SQL_INVALID_HANDLE;
    // The answer is GetDiagRec's own result and not the code stored in the area, so reading a
    // record does not disturb the outcome of the call being examined.
    return OnObject(HandleType, Handle, [&](TODBCDiagBase& Object) {
        return Object.Diag().GetDiagRec(RecNumber, Sqlstate, NativeError, MessageText, BufferLength, TextLength);
    });
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                  SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                  SQLSMALLINT* StringLength) {
    if (CurrentEnvironment() == nullptr) return SQL_INVALID_HANDLE;
    // The base type in the parameter lets the same lambda serve all four handle types.
    return OnObject(HandleType, Handle, [&](TODBCDiagBase& Object) {
        return Object.Diag().GetDiagField(RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength);
    });
}

// ---------------------------------------------------------------------------------------
// Connections

SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                             SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                             SQLSMALLINT NameLength3) {
    // The lock is held until Connect has returned, so other calls on this connection wait for the
    // whole attempt. Each text comes with its own length, which may be SQL_NTS; nothing is
    // measured here.
    return OnConnection(ConnectionHandle, [&](TODBCConnection& C) {
        return C.Connect(ServerName, NameLength1, UserName, NameLength2, Authentication, NameLength3);
    });
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC ConnectionHandle, SQLHWND WindowHandle, SQLCHAR* InConnectionString,
                                   SQLSMALLINT StringLength1, SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                   SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
    return OnConnection(ConnectionHandle, [&](TODBCConnection& C) {
        return C.DriverConnect(WindowHandle, InConnectionString, StringLength1, OutConnectionString, BufferLength,
                        StringLength2Ptr, DriverCompletion);
    });
}

// Browsing takes several calls in a row. Nothing is kept here between them, and the lock is
// released after each, so whatever has been gathered so far must live in the connection object.
SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC ConnectionHandle, SQLCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                   SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                   SQLSMALLINT* StringLength2Ptr) {
    return OnConnection(ConnectionHandle, [&](TODBCConnection& C) {
        return C.BrowseConnect(InConnectionString, StringLength1, OutConnectionString, BufferLength, StringLength2Ptr);
    });
}

// Ends the connection to the data source but not the object: the use held during the call keeps it
// alive, and its handle stays in the table until SQLFreeHandle takes it out.
SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
    return OnConnection(ConnectionHandle, [&](TODBCConnection& C) { return C.Disconnect(); });
}

// The length pointer is 16 bits wide here but 32 bits wide in SQLGetConnectAttr. The method must
// write through the narrow type, or it would overrun the application's variable.
SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                             SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
    return OnConnection(ConnectionHandle,
                    [&](TODBCConnection& C) { return C.GetInfo(InfoType, InfoValue, BufferLength, StringLength); });
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                    SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    return OnConnection(ConnectionHandle,
                    [&](TODBCConnection& C) { return C.GetConnectAttr(Attribute, Value, BufferLength, StringLength); });
}

// Depending on the attribute, Value is a pointer or an integer carried in a pointer's place, so it
// must not be dereferenced before the attribute is known.
SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                    SQLINTEGER StringLength) {
    return OnConnection(ConnectionHandle,
                    [&](TODBCConnection& C) { return C.SetConnectAttr(Attribute, Value, StringLength); });
}

SQLRETURN SQL_API SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText, SQLINTEGER TextLength1,
                               SQLCHAR* OutStatementText, SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr) {
    return OnConnection(ConnectionHandle, [&](TODBCConnection& C) {
        return C.NativeSql(InStatementText, TextLength1, OutStatementText, BufferLength, TextLength2Ptr);
    });
}

// ---------------------------------------------------------------------------------------
// Descriptors

SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                  SQLPOINTER Value, SQLINTEGER BufferLength) {
    // One allocated descriptor can serve several statements of a connection. The lock taken here
    // is the connection's, so a change cannot run at the same time as a statement call that goes
    // through OnStatement.
    return OnDescriptor(DescriptorHandle,
                    [&](TODBCDescriptor& D) { return D.SetDescField(RecNumber, FieldIdentifier, Value, BufferLength); });
}

SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                  SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    return OnDescriptor(DescriptorHandle, [&](TODBCDescriptor& D) {
        return D.GetDescField(RecNumber, FieldIdentifier, Value, BufferLength, StringLength);
    });
}

// ---------------------------------------------------------------------------------------
// Statements

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCount) {
    // The statement calls from here on lock the whole connection, not just the statement, so two
    // statements of one connection do not run at the same time.
    return OnStatement(StatementHandle, [&](TODBCStatement& S) { return S.NumResultCols(ColumnCount); });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                                 SQLSMALLINT BufferLength, SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                                 SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.DescribeCol(ColumnNumber, ColumnName, BufferLength, NameLength, DataType, ColumnSize, DecimalDigits,
                      Nullable);
    });
}

// A field is answered either as text through CharacterAttribute or as a number through
// NumericAttribute, so both outputs are passed on and the method picks one by FieldIdentifier.
SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier,
                                  SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength,
                                  SQLSMALLINT* StringLength, SQLLEN* NumericAttribute) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.ColAttribute(ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength, StringLength,
                       NumericAttribute);
    });
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) { return S.Prepare(StatementText, TextLength); });
}

// The connection's lock is held for the whole execution. SQLCancel is the export that can still
// reach the statement meanwhile.
SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) { return S.Execute(); });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
    return OnStatement(StatementHandle,
                    [&](TODBCStatement& S) { return S.ExecDirect(StatementText, TextLength); });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT* ParameterCount) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) { return S.NumParams(ParameterCount); });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber, SQLSMALLINT* DataType,
                                   SQLULEN* ParameterSize, SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.DescribeParam(ParameterNumber, DataType, ParameterSize, DecimalDigits, Nullable);
    });
}

// ParameterValue and StrLen_or_Ind are deferred buffers: their contents are read when the
// statement executes, so the application must keep them valid beyond this call.
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                   SQLSMALLINT InputOutputType, SQLSMALLINT ValueType, SQLSMALLINT ParameterType,
                                   SQLULEN ColumnSize, SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValue,
                                   SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.BindParameter(ParameterNumber, InputOutputType, ValueType, ParameterType, ColumnSize, DecimalDigits,
                        ParameterValue, BufferLength, StrLen_or_Ind);
    });
}

// Works in turn with SQLPutData when parameter data is supplied during execution. The lock is
// released between these calls, so the progress made must be kept in the statement.
SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* Value) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) { return S.ParamData(Value); });
}

// Long values may arrive in several pieces, one per call; StrLen_or_Ind describes this piece or
// marks a null value.
SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) { return S.PutData(Data, StrLen_or_Ind); });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCount) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) { return S.GetRowCount(RowCount); });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT StatementHandle) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) { return S.MoreResults(); });
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
    // Meant for a call that runs on another thread and holds the connection's lock: the
    // connection is held (it cannot be freed meanwhile) but its lock only taken when free.
    // When another call holds it, only the statement's abort flag is raised, which that
    // call's execution polls; otherwise the statement cancels as a call of its own.
    try {
        // Written out instead of using OnStatement, which would wait for the very call that is to
        // be cancelled.
        const uint32_t Value = HandleValue(StatementHandle);
        TODBCEnvironment* Environment = CurrentEnvironment();
        if (Environment == nullptr) return SQL_INVALID_HANDLE;
        // Declared before StatementUse so that it is destroyed after it. Ending the statement's
        // use goes back to a table inside the connection, which must still exist then.
        TODBCObjectUse ConnectionUse = Environment->UseConnection(ConnectionPart(Value));
        auto* Connection = static_cast<TODBCConnection*>(ConnectionUse.Object());
        if (Connection == nullptr) return SQL_INVALID_HANDLE;
        // The statement gets a use of its own, because the lock that protects it in OnStatement
        // may belong to another call here.
        TODBCObjectUse StatementUse = Connection->Statements().UseExistingObject(ObjectPart(Value));
        auto* Statement = static_cast<TODBCStatement*>(StatementUse.Object());
        if (Statement == nullptr) return SQL_INVALID_HANDLE;
        if (Connection->CallSection().TryEnter()) {
            // TryEnter has already entered the section, so this guard only has to leave it. It
            // does so on a return and on an exception alike, and before the two uses end, while
            // the connection holding the section is still there.
            struct TLeave {
                TOMBRIXCriticalSection& Section;
                ~TLeave() { Section.Leave(); }
            } Leave{Connection->CallSection()};
            return Statement->Cancel();
        }
        // Touches nothing but the flag. The statement's diagnostic area belongs to the running
        // call, so no record is written there.
        Statement->RaiseAbortFlag();
        // Success means the request was delivered, not that the execution has stopped; the running
        // call reports its own outcome on its own thread.
        return SQL_SUCCESS;
    } catch (...) {
        return SQL_ERROR;
    }
}

// Nothing is removed from the statement table at this point, unlike in SQLFreeHandle; what Option
// releases is decided by the method.
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) { return S.FreeStmt(Option); });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) { return S.CloseCursor(); });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                 SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    return OnStatement(StatementHandle,
                    [&](TODBCStatement& S) { return S.GetStmtAttr(Attribute, Value, BufferLength, StringLength); });
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                 SQLINTEGER StringLength) {
    return OnStatement(StatementHandle,
                    [&](TODBCStatement& S) { return S.SetStmtAttr(Attribute, Value, StringLength); });
}

// ---------------------------------------------------------------------------------------
// Fetching

SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
    // The target pointers are kept for later fetches, which write through them, so they must stay
    // valid until the column is bound anew or unbound.
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.BindCol(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
    });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) { return S.Fetch(); });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation, SQLLEN FetchOffset) {
    return OnStatement(StatementHandle,
                    [&](TODBCStatement& S) { return S.FetchScroll(FetchOrientation, FetchOffset); });
}

// Row count and row statuses go to the pointers given with this call, whereas SQLFetchScroll has
// no such arguments and relies on what was set on the statement beforehand.
SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchOrientation, SQLLEN FetchOffset,
                                   SQLULEN* RowCountPtr, SQLUSMALLINT* RowStatusArray) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.ExtendedFetch(FetchOrientation, FetchOffset, RowCountPtr, RowStatusArray);
    });
}

SQLRETURN SQL_API SQLSetPos(SQLHSTMT StatementHandle, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                            SQLUSMALLINT LockType) {
    return OnStatement(StatementHandle,
                    [&](TODBCStatement& S) { return S.SetPos(RowNumber, Operation, LockType); });
}

// A long value can be read in pieces by repeated calls for the same column, so the position
// reached has to be remembered in the statement between calls.
SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.GetData(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
    });
}

// ---------------------------------------------------------------------------------------
// Catalog functions

SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                            SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                            SQLCHAR* TableType, SQLSMALLINT NameLength4) {
    // Catalog functions leave their answer as a result set on the statement, read with the same
    // fetch calls as a query. Null and empty names mean different things in ODBC, so they are
    // passed on without being made alike.
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.GetTables(CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3, TableType,
                    NameLength4);
    });
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                             SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                             SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.GetColumns(CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3, ColumnName,
                     NameLength4);
    });
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.GetStatistics(CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3, Unique, Reserved);
    });
}

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType, SQLCHAR* CatalogName,
                                    SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                    SQLCHAR* TableName, SQLSMALLINT NameLength3, SQLUSMALLINT Scope,
                                    SQLUSMALLINT Nullable) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.GetSpecialColumns(IdentifierType, CatalogName, NameLength1, SchemaName, NameLength2, TableName,
                            NameLength3, Scope, Nullable);
    });
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                 SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                 SQLSMALLINT NameLength3) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.GetPrimaryKeys(CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3);
    });
}

// The first three names describe the primary key's table and the last three the foreign key's.
// Each length belongs to the name before it, so NameLength4 goes with FKCatalogName. All names
// share one type, so a swapped pair would still compile.
SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT StatementHandle, SQLCHAR* PKCatalogName, SQLSMALLINT NameLength1,
                                 SQLCHAR* PKSchemaName, SQLSMALLINT NameLength2, SQLCHAR* PKTableName,
                                 SQLSMALLINT NameLength3, SQLCHAR* FKCatalogName, SQLSMALLINT NameLength4,
                                 SQLCHAR* FKSchemaName, SQLSMALLINT NameLength5, SQLCHAR* FKTableName,
                                 SQLSMALLINT NameLength6) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.GetForeignKeys(PKCatalogName, NameLength1, PKSchemaName, NameLength2, PKTableName, NameLength3,
                         FKCatalogName, NameLength4, FKSchemaName, NameLength5, FKTableName, NameLength6);
    });
}

SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                     SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                     SQLSMALLINT NameLength3) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.GetTablePrivileges(CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3);
    });
}

// Takes a column name after the table's three names, which is the one difference in arguments from
// SQLTablePrivileges.
SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                      SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                      SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.GetColumnPrivileges(CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3, ColumnName,
                              NameLength4);
    });
}

SQLRETURN SQL_API SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                SQLSMALLINT NameLength3) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.GetProcedures(CatalogName, NameLength1, SchemaName, NameLength2, ProcName, NameLength3);
    });
}

SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                      SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                      SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) {
        return S.GetProcedureColumns(CatalogName, NameLength1, SchemaName, NameLength2, ProcName, NameLength3, ColumnName,
                              NameLength4);
    });
}

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
    return OnStatement(StatementHandle, [&](TODBCStatement& S) { return S.GetTypeInfo(DataType); });
}

// ---------------------------------------------------------------------------------------
// Setup entry points

BOOL INSTAPI ConfigDSN(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver, LPCSTR lpszAttributes) {
    // Called by the installer rather than through a handle, so no environment or lock is involved.
    // An exception counts as failure, since it must not cross into the C caller.
    try {
        return RunConfigDSN(hwndParent, fRequest, lpszDriver, lpszAttributes) ? InstallerTrue : InstallerFalse;
    } catch (...) {
        return InstallerFalse;
    }
}

// Reports success for every request without reading its arguments or writing to the message buffer
// and its length.
BOOL INSTAPI ConfigDriver(HWND, WORD, LPCSTR, LPCSTR, LPSTR, WORD, WORD*) { return InstallerTrue; }

BOOL INSTAPI ConfigTranslator(HWND, DWORD*) { return InstallerTrue; }

}  // extern "C"
