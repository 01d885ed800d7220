// A statement: its four implicit descriptors, the SQL text with its escape clauses
// translated and cut into the statements of a script, the engine statement that prepares and
// executes each of them with the application's parameter values (parameter arrays, data at
// execution), the state every statement function decides on, the statement attributes, and
// the result cursor the fetch functions read (odbc_fetch.cpp). The catalog functions are in
// odbc_catalog.cpp.
//
// Thread safety: one call at a time, under the connection's lock; only the abort flag is
// raised from another thread (SQLCancel while a call runs).
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "driver/odbc_diag.h"
#include "driver/odbc_fetcher.h"
#include "engine/storage/ombrix_field_types.h"

namespace ombrix {

class TODBCConnection;
class TODBCDescriptor;
class TODBCDescriptorRecord;
class TOMBRIXCursor;
class TOMBRIXStatementManager;
class TOMBRIXDatabaseManager;

// The states of a statement.
enum TStatementState : uint8_t {
    ssAllocated = 0,
    ssPrepared = 1,
    ssExecuted = 2,
    ssFetched = 3,
    ssNeedParamData = 4,   // waiting for data-at-execution parameters of an execution
    ssNeedAddData = 5,     // waiting for data-at-execution columns of a positioned add
    ssNeedUpdateData = 6,  // ... or of a positioned update
};

// The SQL scanner: escape clauses translated, comments, strings and bracketed names kept,
// the text cut at each ";" outside them. Pos, Line and Column are 1-based and move past the
// statement read; StartLine and StartColumn receive where it began.
struct TODBCSQLScanner {
    uint32_t Pos = 1;
    uint32_t Line = 1;
    uint32_t Column = 1;
    uint32_t StartLine = 1;
    uint32_t StartColumn = 1;

    void Reset() { *this = TODBCSQLScanner(); }
    // The next statement of Text, translated (EscapeScan) or with its braces as given.
    std::string NextStatement(std::string_view Text, bool EscapeScan);
    bool AtEnd(std::string_view Text) const { return Pos > Text.size(); }
};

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

    // --- What the fetch and catalog functions build on ------------------------------------
    TStatementState State() const { return FState; }
    void SetState(TStatementState Value) { FState = Value; }
    // The application descriptors in use: a user descriptor when one was set, else the
    // statement's own.
    TODBCDescriptor& CurrentARD() const { return FUserARD != nullptr ? *FUserARD : *FARD; }
    TODBCDescriptor& CurrentAPD() const { return FUserAPD != nullptr ? *FUserAPD : *FAPD; }
    TODBCDescriptor& IRD() const { return *FIRD; }
    TODBCDescriptor& IPD() const { return *FIPD; }
    SQLINTEGER ODBCVersion() const;
    // The result cursor of the last execution (nil when none); its field n is IRD record n.
    TOMBRIXCursor* ResultSet() const { return FResultSet; }
    TOMBRIXStatementManager* StatementManager() const { return FStatementManager; }
    bool IsSelect() const;
    bool UseBookmarks() const { return FUseBookmarks; }
    bool FixedBookmarks() const { return FFixedBookmarks; }
    uint32_t RowBookmarkSize() const { return FRowBookmarkSize; }
    bool RetrieveData() const { return FRetrieveData; }
    bool Aborted() const { return FAborted.load(std::memory_order_relaxed); }
    SQLPOINTER FetchBookmarkPtr() const { return FBookmarkPtr; }
    // Sets a generated catalog query as the statement's text and prepares it on the
    // connection's catalog database for a catalog function; raises on failure.
    void PrepareText(const std::string& Text, bool CatalogQuery);
    // Executes the prepared statement (as SQLExecute does, without the state check).
    SQLRETURN ExecutePrepared();
    // Raises only the abort flag: SQLCancel from a thread other than the one running a
    // call on the statement's connection.
    void RaiseAbortFlag() { FAborted.store(true, std::memory_order_relaxed); }
    // A user descriptor this statement uses is being freed.
    void DescriptorFreed(TODBCDescriptor* Descriptor) noexcept;
    // Closes the cursor and frees the engine statement: before each preparation, at
    // destruction, and when the connection closes its database.
    void Unprepare() noexcept;
    // Releases the current row's pending piecewise data and the rowset (SQLCloseCursor).
    void ReleaseRowset() noexcept;

    // The result cursor's field number of IRD record n (index n - 1): the visible fields
    // in order (hidden ones, used for ordering and grouping, are left out).
    std::vector<uint16_t> FColumnFields;
    // The result cursor the IRD was last described from (nil: from the prepared columns).
    const TOMBRIXCursor* FDescribedCursor = nullptr;
    // Rowset state of the fetch functions: the rowset's record images and bookmarks, the
    // rows read, the current and addressed rows, the piecewise positions and the bookmark
    // cache (driver/odbc_fetcher.h).
    TODBCFetcher FFetcher;
    // The current ARD's bound columns as the fetcher reads them, kept from call to call.
    std::vector<TODBCBoundColumn> FFetchColumns;

private:
    // Fetching (driver/odbc_fetch.cpp): the fetch description from the current descriptors,
    // and the fetch entry of SQLFetch, SQLFetchScroll and SQLExtendedFetch.
    void DescribeFetch(TODBCFetchDescription& Description, bool Extended, bool WithColumns = true);
    SQLRETURN RunFetch(SQLSMALLINT Orientation, SQLLEN FetchOffset, bool Extended, SQLULEN* RowCountPtr,
                       SQLUSMALLINT* RowStatusArray);
    // SQLParamData and SQLPutData of a positioned update or add that waits for data.
    void PositionedParamData(SQLPOINTER* Value);
    void PositionedPutData(SQLPOINTER Data, SQLLEN StrLen_or_Ind);

    // Text, preparation and execution.
    void SetText(std::string Text, bool CatalogQuery);
    void PrepareCurrent();
    void CloseResult() noexcept;
    SQLRETURN StartExecution();
    // The execution loop from the kept parameter set and parameter.
    void RunExecution();
    void RunScript();
    // Executes the prepared statement with ParamCount parameters from Buffer.
    void ExecuteOne(uint16_t ParamCount, const TOMBRIXFieldDefinition* Definitions, const uint8_t* Buffer);
    // Converts parameter P of set K into the set's buffer; false when it needs data at
    // execution (FNeedDataValue then holds the value SQLParamData hands out).
    enum TParamOutcome : uint8_t { poDone, poWarning, poError, poNeedData };
    TParamOutcome ConvertParameter(uint32_t K, uint32_t P);
    void BuildParamDefinitions();
    uint32_t ParamOffset(uint32_t P) const { return FParamOffsets[P - 1]; }
    void CheckReadOnly(uint8_t StatementType);
    void UpdateFunctionCode();
    // The IRD from the prepared query's result columns, or from the result cursor.
    void DescribeResult();
    TOMBRIXDatabaseManager& StatementDatabase() const;
    bool InExecutedState() const { return FState >= ssExecuted; }
    // Error recorded for a state the call may not be made in.
    void InvalidState();
    bool InState(std::initializer_list<TStatementState> States) const;
    SQLRETURN SetAppDescriptor(bool Row, SQLPOINTER Value);

    TODBCConnection* FConnection;
    TODBCDescriptor* FARD = nullptr;
    TODBCDescriptor* FAPD = nullptr;
    TODBCDescriptor* FIRD = nullptr;
    TODBCDescriptor* FIPD = nullptr;
    TODBCDescriptor* FUserARD = nullptr;
    TODBCDescriptor* FUserAPD = nullptr;

    TStatementState FState = ssAllocated;
    // Owned by the statement, and registered with its database, which frees it should it go
    // first (see ombrix_statement_manager.h): every user of this pointer runs while the
    // connection's database is open.
    TOMBRIXStatementManager* FStatementManager = nullptr;
    TOMBRIXDatabaseManager* FStatementDatabase = nullptr;
    bool FCatalogQuery = false;
    bool FIsScript = false;
    bool FScriptAtFirst = false;  // the engine statement is the script's first
    std::string FSQLText;
    std::string FNativeSQL;
    TODBCSQLScanner FScanner;
    TOMBRIXCursor* FResultSet = nullptr;

    // Parameters of the current execution: one buffer per set, the offset of each
    // parameter's flag byte in it, and the definitions handed to the engine.
    std::vector<std::vector<uint8_t>> FParamSetBuffers;
    std::vector<uint32_t> FParamOffsets;
    std::vector<TOMBRIXFieldDefinition> FParamDefinitions;
    uint32_t FParamSetCount = 0;
    uint32_t FCurParamSet = 1;
    uint32_t FCurParam = 1;
    SQLPOINTER FNeedDataValue = nullptr;
    bool FParamDataAsked = false;  // SQLParamData has named the parameter that wants data
    // The outcome so far of the set being converted and of the whole execution.
    bool FSetWarning = false;
    bool FSetError = false;
    bool FAnySetFailed = false;
    bool FAnySetSucceeded = false;
    // Rows affected by the last execution, over all its parameter sets.
    int64_t FRowsAffected = 0;
    bool FExecutedSincePrepareCount = false;

    bool FUseBookmarks = false;
    bool FFixedBookmarks = false;
    uint8_t FConcurrency = SQL_CONCUR_READ_ONLY;
    uint8_t FSensitivity = SQL_UNSPECIFIED;
    bool FScrollable = false;
    uint8_t FCursorType = SQL_CURSOR_FORWARD_ONLY;
    SQLPOINTER FBookmarkPtr = nullptr;
    uint32_t FMaxRows = 0;
    bool FEscapeScan = true;
    bool FRetrieveData = true;
    std::atomic<bool> FAborted{false};
    uint32_t FRowBookmarkSize = 0;
    // The catalog database's table holding the last catalog function's rows (driver/odbc_catalog.cpp).
    std::string FCatalogTableName;
};

}  // namespace ombrix
