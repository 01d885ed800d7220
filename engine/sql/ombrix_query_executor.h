// What carries a parsed statement out against its database: TOMBRIXQueryExecutor.
//
// The parse (TOMBRIXQueryManager::ParseQuery) stands on its own: it needs no table. Every
// step that does (opening the source tables, resolving and typing columns, installing
// filters and joins, creating result tables, changing data and table structures) belongs
// to the executor that the statement manager was given. The query manager walks the
// sub-queries and merge queries in the order execution needs (each before the query that
// holds it) and hands each query to the executor once.
//
// An executor answers through the query's own fields: preparing sets the live and in-place
// flags, the result fields and FResultTableName (the name of the table the statement's
// result cursor is on); executing sets FResultCursor, FRowsAffected, FExecutionTime and
// FIsOpen, and appends plan lines to the statement's FPlan when FGeneratePlan is set. Errors
// are raised as engine errors: 11949 with a position while preparing, 11950 while executing.
//
// Thread safety: an executor serves one statement manager, used by one thread at a time.
#pragma once

#include <string>

#include "engine/expr/ombrix_expr_token.h"

namespace ombrix {

class TOMBRIXCursor;
class TOMBRIXQueryManager;

class TOMBRIXQueryExecutor {
public:
    virtual ~TOMBRIXQueryExecutor() = default;

    // Prepares one query of the statement (its sub-queries and merge queries already are).
    virtual void PrepareQuery(TOMBRIXQueryManager& Query) = 0;
    // Executes one prepared query (its sub-queries and merge queries already ran); false
    // when the progress handler asked to stop. ResultSet receives the result cursor.
    virtual bool ExecuteQuery(TOMBRIXQueryManager& Query, TOMBRIXCursor*& ResultSet) = 0;
    // Builds or resets the filter on a sub-query's result that answers one IN test.
    virtual void BuildSubSelectFilter(TOMBRIXQueryManager& SubQuery, TOMBRIXExprToken* NextToken) = 0;
    // Copies the query's current result into a new table.
    virtual void SaveResultToTable(TOMBRIXQueryManager& Query, const std::string& NewDatabaseName,
                                   const std::string& NewTableName, bool SendProgress) = 0;
    // The query is being freed: release its result cursor, result table and source cursors.
    // Must not raise.
    virtual void ReleaseQuery(TOMBRIXQueryManager& Query) noexcept = 0;
};

}  // namespace ombrix
