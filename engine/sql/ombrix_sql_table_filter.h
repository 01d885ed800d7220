// How a query reads one source table under its conditions: TOMBRIXSqlTableFilter.
//
// A query hands each source table the conditions that can be decided once that table (and
// the tables before it in join order) has a current row: single-table parts of WHERE, the
// ON condition of the join that reaches the table, and WHERE comparisons with tables read
// earlier. The filter reads the table's qualifying rows one after the other into the
// source table's current record buffer.
//
// This is the one place where conditions meet the cursor. Where equality conditions name
// the leading fields of an index (t.a = constant, parameter or column of a table read
// earlier) the cursor is set to that index with a range on those values, so that only the
// matching keys are read. Every other condition that reads this table (with constants,
// parameters and, where an index answers it, columns of tables read earlier) becomes an
// optimised cursor filter (ombrix_filter.h): Install normalises it for the cursor and adds
// it inactive, the cursor's optimiser gives it its level, count and cost, and Reset gives
// its parameters and outer columns their values and activates it, so that the filter's
// bitmap is built from index key ranges where an index answers the condition and by
// evaluating records otherwise, once per execution and before any join (a join filter on
// the rows of earlier tables: again for each new value of theirs). The optimised filters
// come first, and the un-optimised conditions share one filter after them, which evaluates
// only the records the others left (or, when the query prefers, EvaluateUnoptimisedPerRow
// leaves them to per-row evaluation). What remains (un-optimised conditions on earlier
// tables' rows, sub-selects, aggregates, values that change per call) is evaluated per row
// with the query's evaluator. Without indexes (UseIndexes false) no range and no filter is
// used: every condition is evaluated per row, the reference for the same rows.
//
// A range is chosen only when it holds every row that can satisfy the conditions (values
// are converted into the field's type; a lossy conversion leaves the condition to a filter
// or to per-row evaluation). The filter is Exact when the range and the cursor filters
// answer every condition, so that the cursor may be handed out as it stands (a live result)
// and its record count is the number of qualifying rows.
//
// Thread safety: belongs to its query, used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/ombrix_expr_evaluator.h"
#include "engine/expr/ombrix_expr_token.h"
#include "engine/sql/ombrix_sql_parse_objects.h"

namespace ombrix {

class TOMBRIXCursor;

class TOMBRIXSqlTableFilter {
public:
    // One equality of the range: the index field and the expression that gives its value.
    struct TKeyPart {
        uint16_t FieldNum = 0;
        TOMBRIXExprToken* Value = nullptr;     // in its condition (not owned)
        TOMBRIXExprToken* Condition = nullptr; // the whole comparison (not owned)
        std::unique_ptr<TOMBRIXExprToken> Converted;  // the value in the field's type
    };

    // One condition handed to the cursor as a filter.
    struct TCursorCondition {
        TOMBRIXExprToken* Condition = nullptr;  // in the query's tree (not owned)
        uint32_t Handle = 0;                    // the cursor's filter handle
        TOMBRIXOptimizeLevel Level = olNone;
        int32_t Count = 0;     // the estimated rows or index keys it covers
        int64_t Cost = 0;      // the estimated bytes read to build it
        uint32_t IndexNumber = 0xFFFFFFFFu;  // the index of a single optimised comparison
        bool Rewritten = false;
        bool Joined = false;   // reads the current rows of tables read before
    };

    TOMBRIXSqlTableFilter(TOMBRIXSourceTable& Table, TOMBRIXExprEvaluator& Evaluator);
    ~TOMBRIXSqlTableFilter();
    TOMBRIXSqlTableFilter(const TOMBRIXSqlTableFilter&) = delete;
    TOMBRIXSqlTableFilter& operator=(const TOMBRIXSqlTableFilter&) = delete;

    // Takes the conditions (not owned; each a boolean tree verified for the query) and
    // chooses the range. UseIndexes false reads the table whole (the same rows, slower).
    // KeepIndex: the cursor must stay on that index (an ORDER BY served by it); 255 none.
    void Install(std::vector<TOMBRIXExprToken*> Conditions, bool UseIndexes, uint8_t KeepIndex);
    // Drops every condition, range and cursor filter; the table is read whole.
    void Clear();
    // Sets the cursor to the chosen index and range with the values of the moment (other
    // tables' current rows, parameters). Run before every First of a new outer row.
    void Reset();
    // Reads the first / next qualifying row into the table's current record buffer; false
    // at the end.
    bool First();
    bool Next();

    bool Exact() const { return FExact; }
    bool UsesRange() const { return FIndexPos != 0xFF; }
    uint8_t IndexPos() const { return FIndexPos; }
    const std::vector<TKeyPart>& KeyParts() const { return FKeyParts; }
    const std::vector<TOMBRIXExprToken*>& Conditions() const { return FConditions; }
    // Whether the condition is answered by the range.
    bool ServedByRange(const TOMBRIXExprToken* Condition) const;
    // The estimated cost of the optimised filters (join filters on earlier rows aside), and of
    // the un-optimised one (0 none).
    int64_t OptimisedCost() const;
    int64_t UnoptimisedCost() const;
    // The un-optimised conditions leave the cursor and are evaluated per row (over the rows
    // the range and the optimised filters leave): the filter is no longer Exact.
    void EvaluateUnoptimisedPerRow();
    // The conditions answered by cursor filters, optimised ones first.
    const std::vector<TCursorCondition>& CursorConditions() const { return FCursorConditions; }
    // The cursor filter of a condition; nullptr when it has none.
    const TCursorCondition* CursorConditionOf(const TOMBRIXExprToken* Condition) const;

private:
    bool Qualifies();
    void InstallCursorFilters();
    void DropCursorFilters() noexcept;
    bool ReadCurrent(uint16_t Result);

    TOMBRIXSourceTable& FTable;
    TOMBRIXExprEvaluator& FEvaluator;
    std::vector<TOMBRIXExprToken*> FConditions;    // every condition
    std::vector<TOMBRIXExprToken*> FRowConditions; // those evaluated per row
    std::vector<TKeyPart> FKeyParts;
    uint8_t FIndexPos = 0xFF;
    uint8_t FBaseIndex = 0xFF;  // the index the cursor reads without a range
    bool FExact = true;
    bool FEmptyRange = false;  // a key value could not be given to the field
    std::vector<uint8_t> FKeyRecord;
    std::vector<TCursorCondition> FCursorConditions;
    TOMBRIXCursor* FFilterCursor = nullptr;  // the cursor that holds FCursorConditions' filters
    TOMBRIXEvaluateFieldEvent FParameterHandler;  // reads nothing: parameter values only
};

// Splits a condition along its top-level ANDs (the parts stay in the tree).
void SplitConjuncts(TOMBRIXExprToken* Condition, std::vector<TOMBRIXExprToken*>& Parts);

}  // namespace ombrix
