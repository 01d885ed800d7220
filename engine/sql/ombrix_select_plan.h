// The working state of one prepared SELECT (ombrix_select_executor.h): its tables in join
// order with their filters, its result columns, and its result. Internal to the executor's
// files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/expr/ombrix_expr_evaluator.h"
#include "engine/sql/ombrix_query_manager.h"
#include "engine/sql/ombrix_sql_table_filter.h"

namespace ombrix {

// What a result column holds.
enum TOMBRIXColumnKind : uint8_t {
    ckValue,        // a source column or expression, evaluated for each candidate row
    ckAggregate,    // an aggregate, accumulated over the rows of its group
    ckAggExpression,// an expression over aggregates, finished from them
    ckCountHelper,  // the count of an average or standard deviation
    ckSumHelper,    // the sum of a standard deviation
    ckMark,         // the intersection mark of INTERSECT
};

struct TOMBRIXResultColumn {
    std::string Name;
    TOMBRIXColumnKind Kind = ckValue;
    bool Hidden = false;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint16_t Length = 0;
    uint8_t Decimals = 0;
    // ckValue: the value; ckAggregate: the aggregate's argument (none for COUNT(*));
    // ckAggExpression: the expression (its aggregates read their columns).
    TOMBRIXExprToken* Expression = nullptr;
    TOMBRIXResultCalculation Calculation = rcNone;
    bool CountAll = false;
    std::string Separator;
    int32_t CountColumn = -1;  // index of the helper columns
    int32_t SumColumn = -1;
    uint16_t SourceField = 0;  // a plain source column: its field number (live results)
    TOMBRIXSourceTable* SourceTable = nullptr;
    // A node typed like the column: values pass through it on their way in and out.
    std::unique_ptr<TOMBRIXExprToken> Scratch;

    uint16_t FieldNum(size_t Index) const { return static_cast<uint16_t>(Index + 1); }
};

// One table in join order.
struct TOMBRIXJoinLevel {
    TOMBRIXSourceTable* Table = nullptr;
    TOMBRIXJoinType JoinType = jtNone;  // how it joins the levels before it (jtLeftOuter: a group)
    size_t GroupEnd = 0;                // a group: the level after its last table
    std::vector<TOMBRIXExprToken*> Conditions;
    std::unique_ptr<TOMBRIXSqlTableFilter> Filter;
};

struct TOMBRIXSelectPlan {
    explicit TOMBRIXSelectPlan(TOMBRIXQueryManager& Query) : Query(Query) {}

    TOMBRIXQueryManager& Query;
    std::unique_ptr<TOMBRIXExprEvaluator> Evaluator;
    uint32_t LocaleID = 0;
    bool TablesOpen = false;
    bool Prepared = false;
    bool Correlated = false;  // reads columns of an enclosing query: generated per test

    std::vector<TOMBRIXJoinLevel> Levels;
    std::vector<TOMBRIXExprToken*> ScanConditions;  // decided per candidate row
    std::vector<TOMBRIXExprToken*> WhereParts;      // every part of WHERE, for the plan
    std::vector<std::unique_ptr<TOMBRIXExprToken>> OwnedTokens;

    std::vector<TOMBRIXResultColumn> Columns;  // visible first, then hidden
    size_t VisibleCount = 0;
    std::vector<size_t> GroupColumns;
    std::vector<std::pair<size_t, bool>> OrderColumns;  // column, descending
    bool OrderCaseInsensitive = false;
    int32_t MarkColumn = -1;
    bool Grouped = false;
    bool SingleRow = false;
    bool Distinct = false;
    bool HasMergeIndex = false;
    bool OrderFromIndex = false;  // the driver reads in the ORDER BY's order
    uint8_t OrderIndexPos = 0xFF;
    TOMBRIXExprToken* Having = nullptr;
    // MIN, MAX or COUNT(*) answered from an index of the one table.
    bool SimpleFunction = false;
    uint8_t SimpleIndexPos = 0xFF;

    // Result.
    bool Live = false;
    std::string ResultTableName;   // canned
    TOMBRIXCursor* ResultCursor = nullptr;  // canned: owned here
    // The result table as created: its use keeps a temporary table alive until it is dropped
    // (the result cursor opens it as the engine's own, without a use of its own).
    TOMBRIXTableManager* ResultTable = nullptr;
    uint8_t GroupIndexPos = 0xFF;
    uint8_t DistinctIndexPos = 0xFF;
    uint8_t MergeIndexPos = 0xFF;
    uint8_t InIndexPos = 0xFF;      // a sub-select: the index on its first column
    TOMBRIXSourceTable ResultRow;   // the result row being finished, for the expressions over it
    std::vector<uint8_t> Record;    // the row being built
    // Where each column's field lies in a result record (its indicator byte, the value
    // after it), for the aggregates' arithmetic on the record itself.
    std::vector<uint32_t> ColumnOffsets;
    std::vector<uint8_t> Found;     // a row looked up
    std::unique_ptr<TOMBRIXExprToken> TestKey;  // the tested value of an IN, in the first column's type
    std::unique_ptr<TOMBRIXExprToken> FloatValue;  // work nodes of the aggregates
    std::vector<uint8_t> CompareA, CompareB;      // column values compared
    std::vector<uint8_t> BlobRecord;              // a copy of a record whose BLOB is read
    std::string ListText;

    // Execution.
    bool Stop = false;       // the row limit was reached or the caller aborted
    bool Aborted = false;
    int64_t RowsOut = 0;
    int64_t RowLimit = -1;
    int64_t DriverRowsRead = 0;
    int64_t DriverRowsTotal = 0;
    uint8_t LastPercent = 0;
};

}  // namespace ombrix
