// The parse of one SQL query: TOMBRIXQueryManager.
//
// A statement's text is parsed into one query manager (the statement's own query), which
// holds the sub-queries of its IN and EXISTS conditions and of INSERT ... SELECT, and the
// queries merged into it by UNION, INTERSECT and EXCEPT, each again a query manager. The
// parser drives the statement's TOMBRIXExprParser: it reads keywords with the parser's token
// operations and hands every expression to ParseExpression1 with the parse modifiers its
// place allows:
//
//   select-list item                  aggregates, "*", extended predicates, qualifier
//   WHERE condition                   extended predicates, parameters, sub-selects, qualifier
//   JOIN ... ON, UPDATE ... SET value extended predicates, parameters, qualifier
//   HAVING condition                  aggregates, extended predicates, qualifier
//   INSERT ... VALUES value           extended predicates, parameters
//   GROUP BY and ORDER BY item        qualifier
//   SET target, INSERT column         a column name, with a qualifier
//   index column                      a column name
//
// Statements (keywords in any letter case; a statement ends at ";" or at the end of the
// text, and nothing after a ";" is looked at):
//
//   SELECT @@IDENTITY
//   SELECT [ALL] [DISTINCT] item {, item} [INTO table] FROM from [WHERE c]
//     [GROUP BY g {, g}] [HAVING c] [ORDER BY o [ASC|DESC] {, ...} [NOCASE]] options
//     joinoptions {UNION|INTERSECT|EXCEPT [ALL|DISTINCT] select}
//   INSERT INTO tableref [(column {, column})] VALUES (v {, v}) | select  [commit]
//   UPDATE tableref SET column = v {, ...} [FROM from] [WHERE c] [commit] joinoptions
//   DELETE FROM from [WHERE c] [commit] joinoptions
//   CREATE TABLE, ALTER TABLE, CREATE [UNIQUE] [NOCASE] INDEX, DROP TABLE, DROP INDEX,
//   EMPTY, OPTIMIZE, VERIFY, REPAIR, UPGRADE, RENAME, EXPORT and IMPORT TABLE,
//   START TRANSACTION [WITH table {, table}], ROLLBACK [WORK], COMMIT [WORK] [FLUSH]
//
// where options are [TOP n] [LOCALE CODE n | LOCALE 'name'] [ENCRYPTED WITH 'password']
// and the join options [NOJOINOPTIMIZE] [JOINOPTIMIZECOSTS] [NOWHEREJOINS]; commit is
// COMMIT [INTERVAL n] [FLUSH]; from is tableref {join} {, tableref {join}} with join one
// of [INNER] JOIN, LEFT [OUTER] JOIN, RIGHT [OUTER] JOIN tableref ON c, and "(" before table
// references closed by ")" after their joins; tableref is table [[AS] alias] [EXCLUSIVE];
// table is name [\ name]. The data definition grammar stands beside its parse functions.
//
// Every syntax error raises 11949 (OMBRIX_SQLPARSE) through the expression parser's error
// operations: "Expected <what> but instead found <token> in <context>", "Missing <what> in
// <context>" at the end of the text, or "Invalid expression <token> found  in <context>",
// with the line and column of the token. The context is the statement's leading keywords
// followed by " SQL statement" ("CREATE TABLE SQL statement").
//
// Preparing and executing: PrepareQuery and ExecuteQuery walk the sub-queries and merge
// queries first and hand each query to the statement's TOMBRIXQueryExecutor, which does the
// work against the database (ombrix_query_executor.h).
//
// Thread safety: a query manager belongs to its statement, used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/ombrix_expr_parser.h"
#include "engine/expr/ombrix_expr_token.h"
#include "engine/expr/ombrix_expr_verifier.h"
#include "engine/sql/ombrix_sql_parse_objects.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_index_file.h"
#include "engine/support/ombrix_base.h"

namespace ombrix {

class TOMBRIXStatementManager;

// Statement types (the statement's and the query's type). qtBackup and qtRestore are names
// only: no statement parses to them.
enum TOMBRIXStatementType : uint8_t {
    qtNone = 0,
    qtSelect = 1,
    qtInsert = 2,
    qtUpdate = 3,
    qtDelete = 4,
    qtCreateTable = 5,
    qtAlterTable = 6,
    qtEmptyTable = 7,
    qtOptimizeTable = 8,
    qtExportTable = 9,
    qtImportTable = 10,
    qtVerifyTable = 11,
    qtRepairTable = 12,
    qtUpgradeTable = 13,
    qtDropTable = 14,
    qtRenameTable = 15,
    qtCreateIndex = 16,
    qtDropIndex = 17,
    qtStartTransaction = 18,
    qtRollback = 19,
    qtCommit = 20,
    qtBackup = 21,
    qtRestore = 22,
};

// The name of a statement type in messages and plans ("SELECT", "CREATE TABLE", ...);
// "UNKNOWN" for a code without one.
const char* StatementTypeName(uint8_t StatementType);

// The name of a merge type in plans ("UNION ALL", ...); empty for mtNone.
const char* MergeTypeName(TOMBRIXMergeType MergeType);

// Sub-queries nested deeper than this are refused: each level costs the parser a stack of
// frames, and no query needs more.
inline constexpr uint32_t OMBRIX_SQL_MAX_QUERY_NESTING = 64;

class TOMBRIXQueryManager : public TOMBRIXBaseObject {
public:
    // Defaults of a new query: index pages 4096, BLOB blocks 512, user version 1.0, no last
    // automatic value (-1), no TOP (-1), no row limit (-1), dates "yyyy-mm-dd", times
    // "hh:mm:ss.zzz ampm", decimal separator ".", delimiter ",".
    TOMBRIXQueryManager(TOMBRIXStatementManager* StatementManager, TOMBRIXQueryManager* ParentQuery,
                        TOMBRIXSubSelectType SubSelectType, TOMBRIXMergeType MergeType = mtNone);
    ~TOMBRIXQueryManager() override;

    // --- Operations ------------------------------------------------------------------------
    // Parses one query from the statement parser's current token (the first token of the
    // statement, of the sub-select or of the merge query). Nothing happens when the query is
    // open. The statement's own query (CallingQuery none) must be followed by the end of the
    // statement; a sub-query or merge query leaves the parser on the token after it.
    void ParseQuery(TOMBRIXQueryManager* CallingQuery);
    // Prepares the sub-queries and merge queries, then this query: the checks that need no
    // table (HAVING needs GROUP BY; DISTINCT with GROUP BY is dropped), then the executor's
    // preparation when the statement has an executor.
    void PrepareQuery();
    // Executes the sub-queries and merge queries, then this query, through the executor;
    // false when one of them was aborted. ResultSet receives the result cursor (none for
    // statements without a result).
    bool ExecuteQuery(TOMBRIXCursor*& ResultSet);
    // Parses a sub-query of this query from the parser's current token (SELECT) and keeps
    // it; answers it.
    TOMBRIXQueryManager* ParseSubQuery(TOMBRIXSubSelectType SubSelectType);
    void AddSubQuery(std::unique_ptr<TOMBRIXQueryManager> NewSubQuery);
    void AddMergeQuery(std::unique_ptr<TOMBRIXQueryManager> NewMergeQuery);
    // Builds or resets the filter on this sub-query's result that answers one IN test (done
    // by the executor).
    void BuildSubSelectFilter(TOMBRIXExprToken* NextToken);
    void SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName, bool SendProgress);
    // Raises 11950 (OMBRIX_SQLEXEC) with the message and the database name.
    [[noreturn]] void ExecuteError(const std::string& ErrorMessage) const;

    // The statement's own query (following the parent links up).
    TOMBRIXQueryManager& OutermostQuery();
    // Levels above this query (0 for the statement's own query).
    uint32_t NestingLevel() const;

    // --- Links -----------------------------------------------------------------------------
    TOMBRIXStatementManager* FStatementManager;
    TOMBRIXQueryManager* FParentQuery;
    std::vector<std::unique_ptr<TOMBRIXQueryManager>> FSubQueries;    // in order of appearance
    std::vector<std::unique_ptr<TOMBRIXQueryManager>> FMergeQueries;  // in order of appearance

    // --- Statement -------------------------------------------------------------------------
    uint8_t FQueryType = qtNone;  // TOMBRIXStatementType
    bool FIsOpen = false;
    std::string FStatementText;
    double FExecutionTime = 0;
    int32_t FRowsAffected = 0;
    bool FWantLiveResult = false;
    int32_t FMaxNumOfRows = -1;
    int32_t FTopRows = -1;
    bool FUsingParentheses = false;
    TOMBRIXSubSelectType FSubSelectType;
    TOMBRIXMergeType FMergeType;
    bool FIdentityOnly = false;

    // --- Select shape ----------------------------------------------------------------------
    bool FDistinctResult = false;
    bool FHasAggregateCalcs = false;
    bool FHasAvgs = false;
    bool FHasStdDevs = false;
    bool FHasRunSums = false;
    bool FHasExpressions = false;
    bool FHasBlobExpressions = false;
    bool FHasScanExpressions = false;
    bool FHasTempScanExpressions = false;
    bool FJoinedResult = false;
    bool FNoJoinOptimizations = false;
    bool FJoinOptimizeCosts = false;
    bool FNoWhereJoins = false;
    bool FHasWhereExpression = false;
    bool FHasHavingExpression = false;
    bool FOrderedResult = false;
    bool FAutoOrderedResult = false;
    bool FOrderByExistingIndex = false;
    int32_t FOrderByIndexPos = -1;
    bool FOrderByContainsExpressions = false;
    std::vector<std::unique_ptr<TOMBRIXOrderByField>> FOrderByFields;
    bool FOrderByCaseInsensitive = false;
    bool FGroupedResult = false;
    std::vector<std::unique_ptr<TOMBRIXGroupByField>> FGroupByFields;
    bool FSingleRowResult = false;
    bool FSimpleFunctionResult = false;
    int32_t FSimpleFunctionIndexPos = -1;
    bool FHavingResult = false;
    bool FLiveResult = false;
    bool FInPlaceResult = false;
    bool FSelectAllColumns = false;
    bool FContainsNonCalcFields = false;
    bool FContainsCalcFields = false;

    // --- Tables and columns ----------------------------------------------------------------
    // FSourceTables: the tables of FROM, JOIN, INSERT INTO and UPDATE in order of appearance;
    // for the table statements (CREATE TABLE to DROP INDEX) the one table they work on.
    std::vector<std::unique_ptr<TOMBRIXSourceTable>> FSourceTables;
    std::vector<std::unique_ptr<TOMBRIXSourceTable>> FExtraTables;
    TOMBRIXSourceTable* FLastSmallestTable = nullptr;
    std::vector<std::unique_ptr<TOMBRIXJoinExpression>> FJoinExpressions;
    std::vector<std::unique_ptr<TOMBRIXResultField>> FResultFields;
    std::vector<std::unique_ptr<TOMBRIXResultField>> FHiddenResultFields;
    std::vector<std::unique_ptr<TOMBRIXUpdateField>> FUpdateFields;
    std::vector<std::unique_ptr<TOMBRIXUpdateValue>> FUpdateValues;
    std::vector<std::unique_ptr<TOMBRIXCreateField>> FCreateFields;
    // CREATE TABLE: the primary index (if declared) first, then the secondary ones in order.
    std::vector<std::unique_ptr<TOMBRIXCreateIndex>> FCreateIndexes;
    std::unique_ptr<TOMBRIXCreateIndex> FCreateTextIndex;
    int32_t FFieldCount = 0;
    std::vector<TOMBRIXFieldDefinition> FFieldDefinitions;
    int32_t FIndexCount = 0;
    std::vector<TOMBRIXIndexDefinition> FIndexDefinitions;
    bool FStructureAltered = false;

    // --- Expressions -----------------------------------------------------------------------
    bool FWhereCostSet = false;
    int64_t FTotalWhereCost = 0;
    std::unique_ptr<TOMBRIXExprToken> FWhereExpressionTokens;
    std::unique_ptr<TOMBRIXExprToken> FHavingExpressionTokens;
    std::unique_ptr<TOMBRIXExprToken> FScanExpressionTokens;
    std::unique_ptr<TOMBRIXExprToken> FTempScanExpressionTokens;
    uint32_t FSubSelectFilterHandle = 0;

    // --- Result and targets ----------------------------------------------------------------
    std::string FResultTableName;     // the table holding the result, once prepared
    std::string FNewResultTableName;  // SELECT ... INTO table; the new name of RENAME TABLE
    bool FResultExclusive = false;
    std::string FResultIndexName;     // OPTIMIZE TABLE ... ON index
    std::string FResultFile;          // the file of EXPORT and IMPORT
    TOMBRIXDatabaseManager* FResultDatabaseManager = nullptr;
    TOMBRIXCursor* FResultCursor = nullptr;  // released by the executor
    bool FHasBlobFields = false;

    // --- Import and export -----------------------------------------------------------------
    std::string FDelimiter = ",";
    bool FHeaders = false;
    std::vector<std::string> FFields;  // COLUMNS ( ... ), in order
    std::string FDateFormat = "yyyy-mm-dd";
    std::string FTimeFormat = "hh:mm:ss.zzz ampm";
    std::string FDecSeparator = ".";
    bool FForceIndexRebuild = false;

    // --- Table options ---------------------------------------------------------------------
    bool FEncrypted = false;
    bool FEncryptedSet = false;
    std::string FEncryptionPassword;
    uint32_t FLocaleID = 0;
    bool FLocaleIDSet = false;
    // Numbers are kept as written (within 32 bits); their ranges are checked when the table
    // is created or altered.
    int32_t FIndexPageSize = 4096;
    bool FIndexPageSizeSet = false;
    int32_t FBlobBlockSize = 512;
    bool FBlobBlockSizeSet = false;
    std::string FDescription;
    bool FDescriptionSet = false;
    int32_t FUserMajorVersion = 1;
    bool FUserMajorVersionSet = false;
    int32_t FUserMinorVersion = 0;
    bool FUserMinorVersionSet = false;
    int32_t FLastAutoInc = -1;
    bool FNoBackups = false;
    int32_t FCommitInterval = 0;
    bool FCommitIntervalSet = false;
    bool FCommitFlush = false;
    bool FOnlyIfExists = false;
    bool FOnlyIfNotExists = false;
    std::string FStopWords;
    bool FStopWordsSet = false;
    TOMBRIXCharacterSet FSpaceChars;
    bool FSpaceCharsSet = false;
    TOMBRIXCharacterSet FIncludeChars;
    bool FIncludeCharsSet = false;
    std::vector<std::string> FTransactionTables;  // START TRANSACTION WITH ...

    // --- CREATE INDEX flags ----------------------------------------------------------------
    bool FNoCaseIndex = false;
    bool FUniqueIndex = false;

    // The error context of this query ("SELECT SQL statement"), for the errors of preparing.
    const std::string& ErrorContext() const { return FErrorContext; }

private:
    TOMBRIXExprParser& Parser() const;
    TOMBRIXExprVerifier& Verifier() const;
    // The error context of parser and verifier: this query's leading keywords and
    // " SQL statement".
    void SetErrorContext(const std::string& Context);
    [[noreturn]] void RaiseAt(uint32_t Line, uint32_t Column, const std::string& Message) const;
    // "Expected <what> but instead found <found> in <context>" at a position already read.
    [[noreturn]] void ExpectedAt(uint32_t Line, uint32_t Column, const std::string& Expected,
                                 const std::string& Found) const;

    // Statement start and end.
    void ParseStatementType(std::string& LeadingKeywords);
    void CheckEndOfStatement();

    // Statements.
    void ParseSelect(bool Outermost);
    void ParseSelectItems();
    void ParseOrderBy();
    void ParseSelectOptions();
    void ParseMerges();
    void ParseInsert();
    void ParseUpdate();
    void ParseDelete();
    void ParseCreateTable();
    void ParseAlterTable();
    void ParseCreateIndex();
    void ParseDropIndex();
    void ParseTableStatement();
    void ParseExportImport();
    void ParseTransaction();

    // Pieces.
    std::unique_ptr<TOMBRIXExprToken> ParseExpression(TOMBRIXParseModifiers Options, std::string& Literal);
    std::unique_ptr<TOMBRIXExprToken> ParseColumnName(bool AllowQualifier, bool AllowAllFields);
    std::string ParseTableName();
    TOMBRIXSourceTable& AddSourceTable(std::string TableName, uint32_t Line, uint32_t Column);
    TOMBRIXSourceTable& ParseTargetTable();
    TOMBRIXSourceTable& ParseTableReference(bool AllowAlias);
    void CheckCorrelationName(const TOMBRIXSourceTable& Table, uint32_t Line, uint32_t Column);
    void ParseFromItem(TOMBRIXSourceTable* UpdatedTable);
    void ParseFromList();
    void ParseWhere();
    void ParseCommitClause();
    void ParseJoinOptions();
    void ParseIfExists();
    void ParseIfNotExists();
    int32_t ParseInteger();
    std::string ParseString(const char* Expected);
    void ParseLocale();
    void ParseEncryption();
    std::unique_ptr<TOMBRIXExprToken> ParseDataType(TOMBRIXCreateField& Field, bool IgnoreMissing);
    void ParseColumnDefinition(TOMBRIXCreateField& Field, bool Redefine);
    void ParseColumnAttributes(TOMBRIXCreateField& Field, bool Redefine);
    std::string ParseColumnValue(const char* Expected);
    void ParseIndexColumns(TOMBRIXCreateIndex& Index);
    void ParseIndexOptions(TOMBRIXCreateIndex& Index);
    void ParseConstraint(TOMBRIXCreateIndex& Index);
    void CheckSinglePrimaryKey();
    void AddIndex(std::unique_ptr<TOMBRIXCreateIndex> Index);
    bool AtConstraint(uint32_t Ahead) const;
    bool AtTableOption(uint32_t Ahead) const;
    void ParseTableOptions();
    void ParseTextIndex();

    std::string FErrorContext;
};

}  // namespace ombrix
