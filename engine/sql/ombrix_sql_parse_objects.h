// The pieces a parsed SQL statement is made of: select-list items, ORDER BY and GROUP BY
// items, assignments and values, column and index definitions of the data definition
// statements, the tables a statement names and the joins between them.
//
// The parser fills the parts that the text gives (names, qualifiers, expression trees with
// their text, flags and positions); the fields after them (numbers, types, cursors, record
// buffers) are filled when the statement is prepared against its database. Every object is
// owned by its query manager (TOMBRIXQueryManager); the links between them (a join's
// target table, a source table's query) are plain pointers into the same query.
//
// Names as written: a quoted or bracketed name is kept without its quotes, a table name of
// two parts keeps both joined by "\" (a table of another database or directory), and the
// letter case is the text's. Positions (FLine, FColumn) are those of the first token of the
// piece, numbered as the statement's error messages number them.
//
// Thread safety: a parse belongs to its statement, used by one thread at a time.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/ombrix_expr_token.h"
#include "engine/support/ombrix_base.h"

namespace ombrix {

class TOMBRIXCursor;
class TOMBRIXDatabaseManager;
class TOMBRIXQueryManager;
class TOMBRIXSourceTable;

// How a query is nested in another.
enum TOMBRIXSubSelectType : uint8_t {
    stNone = 0,          // the statement's own query, or a merge query
    stInsertSelect = 1,  // the SELECT of INSERT ... SELECT
    stSubSelect = 2,     // the sub-select of an IN or EXISTS condition
};

// How a merge query is combined with the query before it.
enum TOMBRIXMergeType : uint8_t {
    mtNone = 0,
    mtUnion,
    mtUnionAll,
    mtIntersect,
    mtIntersectAll,
    mtExcept,
    mtExceptAll,
};

enum TOMBRIXJoinType : uint8_t {
    jtNone = 0,  // two tables side by side (a comma in FROM): every combination
    jtInner,
    jtLeftOuter,
    jtRightOuter,
    jtFullOuter,  // never parsed: FULL joins are refused
};

// Key compression of an index.
enum TOMBRIXIndexCompression : uint8_t {
    icNone = 0,
    icDuplicateByte = 1,
    icTrailingByte = 2,
    icFull = 3,
};

// A character set of the full-text index (space or include characters): one bit per code.
using TOMBRIXCharacterSet = std::bitset<256>;

// One select-list item.
//
// The parser classifies the item: a plain column (FFieldName, with its table qualifier in
// FAliasName, FIsExpression false; "*" for all columns); an aggregate over a plain column
// (FCalculationType, FFieldName, FIsExpression false; COUNT(*) sets FCountAll); an
// aggregate over an expression (FCalculationType, FIsExpression); any other expression
// (FIsExpression, and FIsAggregateExpression when aggregates stand inside it, as in
// SUM(a) / COUNT(*)). FExpressionTokens is always the whole item as parsed.
class TOMBRIXResultField : public TOMBRIXBaseObject {
public:
    TOMBRIXSourceTable* FSourceTable = nullptr;
    std::string FFieldName;
    int32_t FFieldNum = 0;
    std::string FAliasName;  // table qualifier of a plain column
    uint8_t FDataType = 0;
    uint8_t FSubType = 0;
    uint32_t FDataSize = 0;
    uint8_t FDataDecimals = 0;
    std::string FResultName;       // the name after AS (or the bare name); else set when prepared
    bool FAutoResultName = true;   // no name was given
    int32_t FResultNum = 0;
    uint8_t FResultDataType = 0;
    uint8_t FResultSubType = 0;
    uint32_t FResultDataSize = 0;
    uint8_t FResultDataDecimals = 0;
    bool FIsExpression = false;
    TOMBRIXResultCalculation FCalculationType = rcNone;
    int32_t FCountNum = 0;
    int32_t FSumNum = 0;
    bool FCountAll = false;
    std::string FListSeparator;  // LIST(x, 'separator') with a constant separator
    bool FIsHidden = false;
    bool FIsAggregateExpression = false;
    std::string FExpressionLiteral;
    std::unique_ptr<TOMBRIXExprToken> FExpressionTokens;
    std::string FResultExpressionLiteral;
    std::unique_ptr<TOMBRIXExprToken> FResultExpressionTokens;
};

// One ORDER BY item: a plain column (FFieldName, FAliasName), a select-list position from 1
// (FFieldNum; FFieldName empty), or an expression (FExpressionTokens).
class TOMBRIXOrderByField : public TOMBRIXBaseObject {
public:
    std::string FFieldName;
    std::string FAliasName;
    int32_t FFieldNum = 0;
    bool FDescending = false;
    std::string FExpressionLiteral;
    std::unique_ptr<TOMBRIXExprToken> FExpressionTokens;
};

// One GROUP BY item, classified as an ORDER BY item is.
class TOMBRIXGroupByField : public TOMBRIXBaseObject {
public:
    std::string FFieldName;
    std::string FAliasName;
    int32_t FFieldNum = 0;
    std::string FExpressionLiteral;
    std::unique_ptr<TOMBRIXExprToken> FExpressionTokens;
};

// A column assigned by UPDATE ... SET or named in the column list of INSERT ("*" for all).
// FExpressionTokens is the column's field node (with its position).
class TOMBRIXUpdateField : public TOMBRIXBaseObject {
public:
    TOMBRIXSourceTable* FSourceTable = nullptr;
    std::string FFieldName;
    int32_t FFieldNum = 0;
    std::string FAliasName;
    uint8_t FDataType = 0;
    uint8_t FSubType = 0;
    uint32_t FDataSize = 0;
    uint8_t FDataDecimals = 0;
    std::string FExpressionLiteral;
    std::unique_ptr<TOMBRIXExprToken> FExpressionTokens;
};

// A value of INSERT ... VALUES or of UPDATE ... SET, in the order of its column.
class TOMBRIXUpdateValue : public TOMBRIXBaseObject {
public:
    std::string FExpressionLiteral;
    std::unique_ptr<TOMBRIXExprToken> FExpressionTokens;
};

// A column of CREATE TABLE, or a column change of ALTER TABLE.
//
// The data type stands in FExpressionTokens as the expression parser reads it (type,
// subtype, and arguments 1 and 2 for the length or precision and scale); FLength and
// FDecimals are taken from those arguments when they are integer constants (anything else
// is left to the checks of preparation). A REDEFINE that renames the column has the new
// name in FNewFieldName and the new type in FNewExpressionTokens. The default, minimum and
// maximum values are kept as the texts a field definition stores: a string without its
// quotes, a number with its sign, a keyword (CURRENT_DATE, TRUE, ...) in upper case.
class TOMBRIXCreateField : public TOMBRIXBaseObject {
public:
    std::string FFieldName;
    std::string FNewFieldName;
    int32_t FFieldNum = 0;  // 1, 2, ... in CREATE TABLE
    uint8_t FDataType = 0;
    uint8_t FSubType = 0;
    int32_t FLength = 0;
    int32_t FDecimals = 0;
    std::string FDescription;
    bool FDescriptionSet = false;
    bool FRequired = false;
    bool FRequiredSet = false;
    uint8_t FCharCase = 0;  // 0 no change, 1 lower, 2 upper
    bool FCharCaseSet = false;
    int32_t FCompression = 0;  // as written; checked when the table is created
    bool FCompressionSet = false;
    std::string FMinimumValue;
    bool FMinimumValueSet = false;
    std::string FMaximumValue;
    bool FMaximumValueSet = false;
    std::string FDefaultValue;
    bool FDefaultValueSet = false;
    bool FAddField = false;
    bool FRedefineField = false;
    bool FDropField = false;
    int32_t FAtPos = 0;  // AT n: 1-based position, 0 when not given
    std::string FExpressionLiteral;
    std::unique_ptr<TOMBRIXExprToken> FExpressionTokens;
    std::string FNewExpressionLiteral;
    std::unique_ptr<TOMBRIXExprToken> FNewExpressionTokens;
    bool FOnlyIfExists = false;
    bool FOnlyIfNotExists = false;
};

// A column of an index definition.
class TOMBRIXCreateIndexField : public TOMBRIXBaseObject {
public:
    std::string FFieldName;
    bool FDescending = false;
    std::string FExpressionLiteral;
    std::unique_ptr<TOMBRIXExprToken> FExpressionTokens;  // the column's field node
};

// An index of CREATE TABLE or CREATE INDEX, an index change of ALTER TABLE, the index of
// DROP INDEX, or the full-text index (FTextIndex).
//
// The primary index has the empty name, as index definitions have it: PRIMARY KEY on a
// column or as a constraint. UNIQUE on a column makes a unique index named after the
// column. DROP INDEX keeps the name as written (PRIMARY in any case names the primary index
// there).
class TOMBRIXCreateIndex : public TOMBRIXBaseObject {
public:
    std::string FIndexName;
    std::vector<std::unique_ptr<TOMBRIXCreateIndexField>> FFieldsList;
    bool FUnique = false;
    bool FCaseInsensitive = false;
    uint8_t FCompressionLevel = icNone;  // TOMBRIXIndexCompression
    bool FNoKeyStats = false;
    bool FAddIndex = false;
    bool FRedefineIndex = false;
    bool FDropIndex = false;
    bool FTextIndex = false;
    uint32_t FLine = 0;
    uint32_t FColumn = 0;

    bool IsPrimary() const { return !FTextIndex && FIndexName.empty(); }
};

// A join as execution carries it out: hung from FSourceTable, reading FTargetTable through
// a filter built from the ON condition. Built when a query is prepared.
class TOMBRIXJoin : public TOMBRIXBaseObject {
public:
    TOMBRIXSourceTable* FSourceTable = nullptr;
    TOMBRIXJoinType FJoinType = jtNone;
    TOMBRIXSourceTable* FTargetTable = nullptr;
    TOMBRIXExprToken* FJoinTokens = nullptr;  // the ON condition (owned by its join expression)
    uint32_t FJoinFilterHandle = 0;
    bool FJoinFilterReset = false;
    uint8_t FJoinOptimizeLevel = 0;  // 0 none, 1 partial, 2 full
};

// A table named by a statement: a source table of FROM, JOIN, INSERT INTO or UPDATE, or the
// table a data definition or maintenance statement works on.
//
// FTableName is the name as written (two parts joined by "\"); FAliasName the correlation
// name when one was given. FOutputOrder numbers the tables of a query 1, 2, ... in order of
// appearance. The remaining fields belong to execution.
class TOMBRIXSourceTable : public TOMBRIXBaseObject {
public:
    TOMBRIXQueryManager* FQueryManager = nullptr;
    TOMBRIXDatabaseManager* FDatabaseManager = nullptr;
    TOMBRIXCursor* FCursor = nullptr;
    int32_t FJoinOrder = 0;
    int32_t FOutputOrder = 0;
    std::string FDatabaseName;
    std::string FTableName;
    std::string FAliasName;
    bool FExclusive = false;
    uint32_t FRecordSize = 0;
    std::vector<uint8_t> FCurRecordBuffer;
    std::vector<std::unique_ptr<TOMBRIXJoin>> FJoins;
    bool FBeginOfTable = false;
    bool FEndOfTable = false;
    std::unique_ptr<TOMBRIXExprToken> FJoinScanTokens;
    uint32_t FLine = 0;
    uint32_t FColumn = 0;

    // The name the query knows the table by: its correlation name, else its table name.
    const std::string& CorrelationName() const { return FAliasName.empty() ? FTableName : FAliasName; }
};

// A JOIN ... ON clause as the text gives it: the joined table and the condition.
class TOMBRIXJoinExpression : public TOMBRIXBaseObject {
public:
    TOMBRIXJoinType FJoinType = jtNone;
    std::unique_ptr<TOMBRIXExprToken> FJoinTokens;
    TOMBRIXSourceTable* FTargetTable = nullptr;
};

}  // namespace ombrix
