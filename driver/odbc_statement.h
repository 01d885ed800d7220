// A statement: its four implicit descriptors and (as the statement subsystems arrive)
// preparation, execution, fetching and catalog results.
#pragma once

#include "driver/odbc_diag.h"

namespace ombrix {

// Declarations are enough here because the header uses both classes only through pointers and
// references; the implementation includes their headers to call their members.
class TODBCConnection;
class TODBCDescriptor;

// The descriptors live in the connection's table and the statement keeps only pointers to them,
// yet it decides when they are freed. The base class holds its diagnostic area in a unique_ptr, so
// a statement cannot be copied; two copies would free the same four entries. The methods take the
// arguments of the matching ODBC functions without the statement handle, because the object itself
// takes its place, and report their outcome as an SQLRETURN.
class TODBCStatement : public TODBCDiagBase {
public:
    // Takes four entries of the connection's descriptor table for the implicit ARD, APD,
    // IRD and IPD, in that order; throws when the table cannot hold them.
    explicit TODBCStatement(TODBCConnection* Owner);
    ~TODBCStatement() override;

    SQLSMALLINT HandleType() const override { return SQL_HANDLE_STMT; }
    // The reference is valid as long as the connection lives, and a const statement still gives a
    // connection that can be changed.
    TODBCConnection& Connection() const { return *FConnection; }
    // Set once by the constructor and not replaced later, so each of these four pointers holds
    // until the statement is destroyed. Callers must not free the descriptor, because the
    // destructor still reads its handle.
    TODBCDescriptor* ImplicitARD() const { return FARD; }
    TODBCDescriptor* ImplicitAPD() const { return FAPD; }
    TODBCDescriptor* ImplicitIRD() const { return FIRD; }
    TODBCDescriptor* ImplicitIPD() const { return FIPD; }
    bool IsImplicitDescriptor(const TODBCDescriptor* Descriptor) const;

    // Descriptions of the result (descriptors and type mapping)
    SQLRETURN NumResultCols(SQLSMALLINT* ColumnCount);
    SQLRETURN DescribeCol(SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName, SQLSMALLINT BufferLength,
                          SQLSMALLINT* NameLength, SQLSMALLINT* DataType, SQLULEN* ColumnSize,
                          SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable);
    SQLRETURN ColAttribute(SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttribute,
                           SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLLEN* NumericAttribute);

    // Preparation and execution
    SQLRETURN Prepare(SQLCHAR* StatementText, SQLINTEGER TextLength);
    SQLRETURN Execute();
    SQLRETURN ExecDirect(SQLCHAR* StatementText, SQLINTEGER TextLength);
    SQLRETURN NumParams(SQLSMALLINT* ParameterCount);
    SQLRETURN DescribeParam(SQLUSMALLINT ParameterNumber, SQLSMALLINT* DataType, SQLULEN* ParameterSize,
                            SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable);
    // StrLen_or_Ind is a pointer here, as in BindCol and GetData, while PutData takes the length
    // or indicator by value.
    SQLRETURN BindParameter(SQLUSMALLINT ParameterNumber, SQLSMALLINT InputOutputType, SQLSMALLINT ValueType,
                            SQLSMALLINT ParameterType, SQLULEN ColumnSize, SQLSMALLINT DecimalDigits,
                            SQLPOINTER ParameterValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind);
    SQLRETURN ParamData(SQLPOINTER* Value);
    SQLRETURN PutData(SQLPOINTER Data, SQLLEN StrLen_or_Ind);
    SQLRETURN GetRowCount(SQLLEN* RowCount);
    SQLRETURN MoreResults();
    SQLRETURN Cancel();
    SQLRETURN FreeStmt(SQLUSMALLINT Option);
    SQLRETURN CloseCursor();
    SQLRETURN GetStmtAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER* StringLength);
    // In ODBC, Value may be a pointer or an integer carried in the pointer argument, depending on
    // Attribute, so it must not be dereferenced before the attribute is known.
    SQLRETURN SetStmtAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER StringLength);

    // Fetching
    SQLRETURN BindCol(SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                      SQLLEN BufferLength, SQLLEN* StrLen_or_Ind);
    SQLRETURN Fetch();
    SQLRETURN FetchScroll(SQLSMALLINT FetchOrientation, SQLLEN FetchOffset);
    // FetchOrientation is unsigned here but signed in FetchScroll: a signed -1 passed on to this
    // method would arrive as 65535.
    SQLRETURN ExtendedFetch(SQLUSMALLINT FetchOrientation, SQLLEN FetchOffset, SQLULEN* RowCountPtr,
                            SQLUSMALLINT* RowStatusArray);
    SQLRETURN SetPos(SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation, SQLUSMALLINT LockType);
    SQLRETURN GetData(SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                      SQLLEN BufferLength, SQLLEN* StrLen_or_Ind);

    // Catalog functions
    SQLRETURN GetTables(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                        SQLCHAR* TableName, SQLSMALLINT NameLength3, SQLCHAR* TableType, SQLSMALLINT NameLength4);
    // Has the same parameter types as GetTables; only the last pair differs in meaning, a column
    // name in place of a table type. The compiler does not notice when one is called for the
    // other.
    SQLRETURN GetColumns(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                         SQLCHAR* TableName, SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4);
    SQLRETURN GetStatistics(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                            SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                            SQLUSMALLINT Unique, SQLUSMALLINT Reserved);
    SQLRETURN GetSpecialColumns(SQLUSMALLINT IdentifierType, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                SQLSMALLINT NameLength3, SQLUSMALLINT Scope, SQLUSMALLINT Nullable);
    SQLRETURN GetPrimaryKeys(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                             SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3);
    // The primary key table's three names come first, then the foreign key table's. Both groups
    // have the same types, so swapping them compiles without a warning and reverses the question
    // asked.
    SQLRETURN GetForeignKeys(SQLCHAR* PKCatalogName, SQLSMALLINT NameLength1, SQLCHAR* PKSchemaName,
                             SQLSMALLINT NameLength2, SQLCHAR* PKTableName, SQLSMALLINT NameLength3,
                             SQLCHAR* FKCatalogName, SQLSMALLINT NameLength4, SQLCHAR* FKSchemaName,
                             SQLSMALLINT NameLength5, SQLCHAR* FKTableName, SQLSMALLINT NameLength6);
    SQLRETURN GetTablePrivileges(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                 SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3);
    SQLRETURN GetColumnPrivileges(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                  SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                  SQLCHAR* ColumnName, SQLSMALLINT NameLength4);
    SQLRETURN GetProcedures(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                            SQLSMALLINT NameLength2, SQLCHAR* ProcName, SQLSMALLINT NameLength3);
    // Shares its parameter types with GetColumnPrivileges, so here too only the order and the name
    // of the method tell a procedure from a table.
    SQLRETURN GetProcedureColumns(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                  SQLSMALLINT NameLength2, SQLCHAR* ProcName, SQLSMALLINT NameLength3,
                                  SQLCHAR* ColumnName, SQLSMALLINT NameLength4);
    SQLRETURN GetTypeInfo(SQLSMALLINT DataType);

private:
    // Not owned. The destructor reaches the descriptor table through it, so the connection must
    // destroy its statements while that table still exists.
    TODBCConnection* FConnection;
    // The four start as null so that the constructor's cleanup can tell the descriptors it made
    // from those it never reached. They are freed by handle through the connection's table, not
    // with delete.
    TODBCDescriptor* FARD = nullptr;
    TODBCDescriptor* FAPD = nullptr;
    TODBCDescriptor* FIRD = nullptr;
    TODBCDescriptor* FIPD = nullptr;
};

}  // namespace ombrix
