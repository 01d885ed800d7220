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

using namespace ombrix;

// The installer's Boolean results (the headers leave TRUE and FALSE to the platform).
constexpr BOOL InstallerTrue = 1;
constexpr BOOL InstallerFalse = 0;

namespace {

TODBCEnvironment* FindEnvironment(SQLHANDLE Handle) {
    TODBCEnvironment* Environment = CurrentEnvironment();
    if (Environment == nullptr || HandleValue(Handle) != ODBC_ENVIRONMENT_HANDLE) return nullptr;
    return Environment;
}

TODBCConnection* FindConnectionNumber(uint32_t Number) {
    TODBCEnvironment* Environment = CurrentEnvironment();
    return Environment == nullptr ? nullptr : Environment->FindConnection(Number);
}

TODBCConnection* FindConnection(SQLHANDLE Handle) { return FindConnectionNumber(HandleValue(Handle)); }

TODBCStatement* FindStatement(SQLHANDLE Handle) {
    uint32_t Value = HandleValue(Handle);
    TODBCConnection* Connection = FindConnectionNumber(ConnectionPart(Value));
    return Connection == nullptr ? nullptr : Connection->FindStatement(ObjectPart(Value));
}

TODBCDescriptor* FindDescriptor(SQLHANDLE Handle) {
    uint32_t Value = HandleValue(Handle);
    TODBCConnection* Connection = FindConnectionNumber(ConnectionPart(Value));
    return Connection == nullptr ? nullptr : Connection->FindDescriptor(ObjectPart(Value));
}

TODBCDiagBase* FindObject(SQLSMALLINT HandleType, SQLHANDLE Handle) {
    switch (HandleType) {
        case SQL_HANDLE_ENV: return FindEnvironment(Handle);
        case SQL_HANDLE_DBC: return FindConnection(Handle);
        case SQL_HANDLE_STMT: return FindStatement(Handle);
        case SQL_HANDLE_DESC: return FindDescriptor(Handle);
        default: return nullptr;
    }
}

// The common road of an export: find, call, return the stored code.
template <class TObject, class TCall>
SQLRETURN Dispatch(TObject* Object, TCall&& Call) noexcept {
    if (Object == nullptr) return SQL_INVALID_HANDLE;
    try {
        Call(*Object);
        return Object->Diag().ReturnCode();
    } catch (...) {
        // Methods guard themselves; this only keeps a fault in the frame itself inside.
        return SQL_ERROR;
    }
}

bool ValidHandleType(SQLSMALLINT HandleType) {
    return HandleType == SQL_HANDLE_ENV || HandleType == SQL_HANDLE_DBC || HandleType == SQL_HANDLE_STMT ||
           HandleType == SQL_HANDLE_DESC;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------
// Handles and environment

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandle) {
    try {
        switch (HandleType) {
            case SQL_HANDLE_ENV: {
                if (InputHandle != SQL_NULL_HANDLE) return SQL_INVALID_HANDLE;
                if (AcquireEnvironment() == nullptr) return SQL_ERROR;
                if (OutputHandle != nullptr) *OutputHandle = MakeHandle(ODBC_ENVIRONMENT_HANDLE);
                return SQL_SUCCESS;
            }
            case SQL_HANDLE_DBC: {
                TODBCEnvironment* Environment = FindEnvironment(InputHandle);
                if (Environment == nullptr) return SQL_INVALID_HANDLE;
                TODBCBase* Connection = Environment->Connections().GetNewObject(Environment);
                if (Connection == nullptr) return SQL_ERROR;
                if (OutputHandle != nullptr) *OutputHandle = MakeHandle(Connection->Handle());
                return SQL_SUCCESS;
            }
            case SQL_HANDLE_STMT:
            case SQL_HANDLE_DESC: {
                TODBCConnection* Connection = FindConnection(InputHandle);
                if (Connection == nullptr) return SQL_INVALID_HANDLE;
                TODBCBaseObjects& Table = HandleType == SQL_HANDLE_STMT
                                              ? static_cast<TODBCBaseObjects&>(Connection->Statements())
                                              : static_cast<TODBCBaseObjects&>(Connection->Descriptors());
                TODBCBase* Made = Table.GetNewObject(Connection);
                if (Made == nullptr) return SQL_ERROR;
                if (OutputHandle != nullptr) *OutputHandle = MakeHandle(ComposeHandle(Connection->Handle(), Made->Handle()));
                return SQL_SUCCESS;
            }
            default: return SQL_ERROR;
        }
    } catch (...) {
        return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
    try {
        if (CurrentEnvironment() == nullptr) return SQL_INVALID_HANDLE;
        switch (HandleType) {
            case SQL_HANDLE_ENV:
                if (HandleValue(Handle) != ODBC_ENVIRONMENT_HANDLE) return SQL_INVALID_HANDLE;
                return ReleaseEnvironment() ? SQL_SUCCESS : SQL_INVALID_HANDLE;
            case SQL_HANDLE_DBC: {
                TODBCEnvironment* Environment = CurrentEnvironment();
                return Environment->Connections().FreeExistingObject(HandleValue(Handle)) ? SQL_SUCCESS
                                                                                         : SQL_INVALID_HANDLE;
            }
            case SQL_HANDLE_STMT: {
                uint32_t Value = HandleValue(Handle);
                TODBCConnection* Connection = FindConnectionNumber(ConnectionPart(Value));
                if (Connection == nullptr) return SQL_INVALID_HANDLE;
                return Connection->Statements().FreeExistingObject(ObjectPart(Value)) ? SQL_SUCCESS
                                                                                      : SQL_INVALID_HANDLE;
            }
            case SQL_HANDLE_DESC: {
                uint32_t Value = HandleValue(Handle);
                TODBCConnection* Connection = FindConnectionNumber(ConnectionPart(Value));
                if (Connection == nullptr) return SQL_INVALID_HANDLE;
                TODBCDescriptor* Descriptor = Connection->FindDescriptor(ObjectPart(Value));
                if (Descriptor == nullptr) return SQL_INVALID_HANDLE;
                // A statement's own descriptors live and die with the statement.
                if (Descriptor->AllocType() == SQL_DESC_ALLOC_AUTO) {
                    return Descriptor->Guard([&] {
                        Descriptor->Diag().SetError("HY017", "Invalid use of an automatically allocated descriptor handle");
                    });
                }
                return Connection->Descriptors().FreeExistingObject(ObjectPart(Value)) ? SQL_SUCCESS
                                                                                       : SQL_INVALID_HANDLE;
            }
            default: return SQL_ERROR;
        }
    } catch (...) {
        return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    return Dispatch(FindEnvironment(EnvironmentHandle),
                    [&](TODBCEnvironment& E) { E.GetEnvAttr(Attribute, Value, BufferLength, StringLength); });
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                SQLINTEGER StringLength) {
    return Dispatch(FindEnvironment(EnvironmentHandle),
                    [&](TODBCEnvironment& E) { E.SetEnvAttr(Attribute, Value, StringLength); });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
    if (CurrentEnvironment() == nullptr) return SQL_INVALID_HANDLE;
    if (HandleType == SQL_HANDLE_ENV)
        return Dispatch(FindEnvironment(Handle), [&](TODBCEnvironment& E) { E.EndTran(CompletionType); });
    if (HandleType == SQL_HANDLE_DBC)
        return Dispatch(FindConnection(Handle), [&](TODBCConnection& C) { C.EndTran(CompletionType); });
    return SQL_ERROR;
}

// ---------------------------------------------------------------------------------------
// Diagnostics: these read the area back and never clear it.

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLCHAR* Sqlstate,
                                SQLINTEGER* NativeError, SQLCHAR* MessageText, SQLSMALLINT BufferLength,
                                SQLSMALLINT* TextLength) {
    if (CurrentEnvironment() == nullptr) return SQL_INVALID_HANDLE;
    if (!ValidHandleType(HandleType)) return SQL_ERROR;
    TODBCDiagBase* Object = FindObject(HandleType, Handle);
    if (Object == nullptr) return SQL_INVALID_HANDLE;
    try {
        return Object->Diag().GetDiagRec(RecNumber, Sqlstate, NativeError, MessageText, BufferLength, TextLength);
    } catch (...) {
        return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                  SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                  SQLSMALLINT* StringLength) {
    if (CurrentEnvironment() == nullptr) return SQL_INVALID_HANDLE;
    if (!ValidHandleType(HandleType)) return SQL_ERROR;
    TODBCDiagBase* Object = FindObject(HandleType, Handle);
    if (Object == nullptr) return SQL_INVALID_HANDLE;
    try {
        return Object->Diag().GetDiagField(RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength);
    } catch (...) {
        return SQL_ERROR;
    }
}

// ---------------------------------------------------------------------------------------
// Connections

SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                             SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                             SQLSMALLINT NameLength3) {
    return Dispatch(FindConnection(ConnectionHandle), [&](TODBCConnection& C) {
        C.Connect(ServerName, NameLength1, UserName, NameLength2, Authentication, NameLength3);
    });
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC ConnectionHandle, SQLHWND WindowHandle, SQLCHAR* InConnectionString,
                                   SQLSMALLINT StringLength1, SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                   SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
    return Dispatch(FindConnection(ConnectionHandle), [&](TODBCConnection& C) {
        C.DriverConnect(WindowHandle, InConnectionString, StringLength1, OutConnectionString, BufferLength,
                        StringLength2Ptr, DriverCompletion);
    });
}

SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC ConnectionHandle, SQLCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                   SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                   SQLSMALLINT* StringLength2Ptr) {
    return Dispatch(FindConnection(ConnectionHandle), [&](TODBCConnection& C) {
        C.BrowseConnect(InConnectionString, StringLength1, OutConnectionString, BufferLength, StringLength2Ptr);
    });
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
    return Dispatch(FindConnection(ConnectionHandle), [&](TODBCConnection& C) { C.Disconnect(); });
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                             SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
    return Dispatch(FindConnection(ConnectionHandle),
                    [&](TODBCConnection& C) { C.GetInfo(InfoType, InfoValue, BufferLength, StringLength); });
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                    SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    return Dispatch(FindConnection(ConnectionHandle),
                    [&](TODBCConnection& C) { C.GetConnectAttr(Attribute, Value, BufferLength, StringLength); });
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                    SQLINTEGER StringLength) {
    return Dispatch(FindConnection(ConnectionHandle),
                    [&](TODBCConnection& C) { C.SetConnectAttr(Attribute, Value, StringLength); });
}

SQLRETURN SQL_API SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText, SQLINTEGER TextLength1,
                               SQLCHAR* OutStatementText, SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr) {
    return Dispatch(FindConnection(ConnectionHandle), [&](TODBCConnection& C) {
        C.NativeSql(InStatementText, TextLength1, OutStatementText, BufferLength, TextLength2Ptr);
    });
}

// ---------------------------------------------------------------------------------------
// Descriptors

SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                  SQLPOINTER Value, SQLINTEGER BufferLength) {
    return Dispatch(FindDescriptor(DescriptorHandle),
                    [&](TODBCDescriptor& D) { D.SetDescField(RecNumber, FieldIdentifier, Value, BufferLength); });
}

SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                  SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    return Dispatch(FindDescriptor(DescriptorHandle), [&](TODBCDescriptor& D) {
        D.GetDescField(RecNumber, FieldIdentifier, Value, BufferLength, StringLength);
    });
}

// ---------------------------------------------------------------------------------------
// Statements

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCount) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.NumResultCols(ColumnCount); });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                                 SQLSMALLINT BufferLength, SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                                 SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.DescribeCol(ColumnNumber, ColumnName, BufferLength, NameLength, DataType, ColumnSize, DecimalDigits,
                      Nullable);
    });
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier,
                                  SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength,
                                  SQLSMALLINT* StringLength, SQLLEN* NumericAttribute) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.ColAttribute(ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength, StringLength,
                       NumericAttribute);
    });
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.Prepare(StatementText, TextLength); });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.Execute(); });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
    return Dispatch(FindStatement(StatementHandle),
                    [&](TODBCStatement& S) { S.ExecDirect(StatementText, TextLength); });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT* ParameterCount) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.NumParams(ParameterCount); });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber, SQLSMALLINT* DataType,
                                   SQLULEN* ParameterSize, SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.DescribeParam(ParameterNumber, DataType, ParameterSize, DecimalDigits, Nullable);
    });
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                   SQLSMALLINT InputOutputType, SQLSMALLINT ValueType, SQLSMALLINT ParameterType,
                                   SQLULEN ColumnSize, SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValue,
                                   SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.BindParameter(ParameterNumber, InputOutputType, ValueType, ParameterType, ColumnSize, DecimalDigits,
                        ParameterValue, BufferLength, StrLen_or_Ind);
    });
}

SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* Value) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.ParamData(Value); });
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.PutData(Data, StrLen_or_Ind); });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCount) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.GetRowCount(RowCount); });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT StatementHandle) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.MoreResults(); });
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.Cancel(); });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.FreeStmt(Option); });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.CloseCursor(); });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                 SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    return Dispatch(FindStatement(StatementHandle),
                    [&](TODBCStatement& S) { S.GetStmtAttr(Attribute, Value, BufferLength, StringLength); });
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                 SQLINTEGER StringLength) {
    return Dispatch(FindStatement(StatementHandle),
                    [&](TODBCStatement& S) { S.SetStmtAttr(Attribute, Value, StringLength); });
}

// ---------------------------------------------------------------------------------------
// Fetching

SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.BindCol(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
    });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.Fetch(); });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation, SQLLEN FetchOffset) {
    return Dispatch(FindStatement(StatementHandle),
                    [&](TODBCStatement& S) { S.FetchScroll(FetchOrientation, FetchOffset); });
}

SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchOrientation, SQLLEN FetchOffset,
                                   SQLULEN* RowCountPtr, SQLUSMALLINT* RowStatusArray) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.ExtendedFetch(FetchOrientation, FetchOffset, RowCountPtr, RowStatusArray);
    });
}

SQLRETURN SQL_API SQLSetPos(SQLHSTMT StatementHandle, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                            SQLUSMALLINT LockType) {
    return Dispatch(FindStatement(StatementHandle),
                    [&](TODBCStatement& S) { S.SetPos(RowNumber, Operation, LockType); });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.GetData(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
    });
}

// ---------------------------------------------------------------------------------------
// Catalog functions

SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                            SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                            SQLCHAR* TableType, SQLSMALLINT NameLength4) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.GetTables(CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3, TableType,
                    NameLength4);
    });
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                             SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                             SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.GetColumns(CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3, ColumnName,
                     NameLength4);
    });
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.GetStatistics(CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3, Unique, Reserved);
    });
}

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType, SQLCHAR* CatalogName,
                                    SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                    SQLCHAR* TableName, SQLSMALLINT NameLength3, SQLUSMALLINT Scope,
                                    SQLUSMALLINT Nullable) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.GetSpecialColumns(IdentifierType, CatalogName, NameLength1, SchemaName, NameLength2, TableName,
                            NameLength3, Scope, Nullable);
    });
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                 SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                 SQLSMALLINT NameLength3) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.GetPrimaryKeys(CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3);
    });
}

SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT StatementHandle, SQLCHAR* PKCatalogName, SQLSMALLINT NameLength1,
                                 SQLCHAR* PKSchemaName, SQLSMALLINT NameLength2, SQLCHAR* PKTableName,
                                 SQLSMALLINT NameLength3, SQLCHAR* FKCatalogName, SQLSMALLINT NameLength4,
                                 SQLCHAR* FKSchemaName, SQLSMALLINT NameLength5, SQLCHAR* FKTableName,
                                 SQLSMALLINT NameLength6) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.GetForeignKeys(PKCatalogName, NameLength1, PKSchemaName, NameLength2, PKTableName, NameLength3,
                         FKCatalogName, NameLength4, FKSchemaName, NameLength5, FKTableName, NameLength6);
    });
}

SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                     SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                     SQLSMALLINT NameLength3) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.GetTablePrivileges(CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3);
    });
}

SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                      SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                      SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.GetColumnPrivileges(CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3, ColumnName,
                              NameLength4);
    });
}

SQLRETURN SQL_API SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                SQLSMALLINT NameLength3) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.GetProcedures(CatalogName, NameLength1, SchemaName, NameLength2, ProcName, NameLength3);
    });
}

SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                      SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                      SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) {
        S.GetProcedureColumns(CatalogName, NameLength1, SchemaName, NameLength2, ProcName, NameLength3, ColumnName,
                              NameLength4);
    });
}

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
    return Dispatch(FindStatement(StatementHandle), [&](TODBCStatement& S) { S.GetTypeInfo(DataType); });
}

// ---------------------------------------------------------------------------------------
// Setup entry points

BOOL INSTAPI ConfigDSN(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver, LPCSTR lpszAttributes) {
    try {
        return RunConfigDSN(hwndParent, fRequest, lpszDriver, lpszAttributes) ? InstallerTrue : InstallerFalse;
    } catch (...) {
        return InstallerFalse;
    }
}

BOOL INSTAPI ConfigDriver(HWND, WORD, LPCSTR, LPCSTR, LPSTR, WORD, WORD*) { return InstallerTrue; }

BOOL INSTAPI ConfigTranslator(HWND, DWORD*) { return InstallerTrue; }

}  // extern "C"
