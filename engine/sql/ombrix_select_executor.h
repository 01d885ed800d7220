// SELECT execution in a local database: TOMBRIXSelectExecutor.
//
// Preparing a query opens its source tables, resolves and types every column and
// expression, splits WHERE into the conditions each table can decide as soon as it is read
// (handed to that table's TOMBRIXSqlTableFilter, before any join) and the rest, decides
// between a live and a canned result, and for a canned one creates the result table.
//
// Candidate rows come from a nested loop over the source tables in join order: the driver
// table first, then each joined table, read through its filter with the values of the
// tables before it. A LEFT OUTER join makes the joined table (and, after a RIGHT OUTER join
// was turned round, the tables that hang from it) a group: a row of the outer side that
// finds no combination in the group still gives one, with the group's columns empty.
//
// Live result: the driver table's own cursor, set to the index and range that answer the
// WHERE condition and the ORDER BY, with the cursor filters of its other conditions;
// nothing is copied. A COUNT(*) whose conditions the range and the filters answer is the
// filtered cursor's record count. Canned result: a temporary table
// (its primary index is the ORDER BY, else the order rows arrive in) filled row by row
// through a cursor, so a result is never held in memory; grouping, DISTINCT and the merges
// look rows up through secondary indexes of that table ("GroupBy", "Distinct", "Merge").
//
// Thread safety: one statement, one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/ombrix_query_executor.h"

namespace ombrix {

struct TOMBRIXSelectPlan;

class TOMBRIXSelectExecutor : public TOMBRIXQueryExecutor {
public:
    TOMBRIXSelectExecutor();
    ~TOMBRIXSelectExecutor() override;

    void PrepareQuery(TOMBRIXQueryManager& Query) override;
    bool ExecuteQuery(TOMBRIXQueryManager& Query, TOMBRIXCursor*& ResultSet) override;
    void BuildSubSelectFilter(TOMBRIXQueryManager& SubQuery, TOMBRIXExprToken* NextToken) override;
    void SaveResultToTable(TOMBRIXQueryManager& Query, const std::string& NewDatabaseName,
                           const std::string& NewTableName, bool SendProgress) override;
    void ReleaseQuery(TOMBRIXQueryManager& Query) noexcept override;

    // false: no index serves a condition, an order or an aggregate (every table is read
    // whole). The rows are the same either way; tests run queries both ways.
    bool UseIndexes = true;

    // Grouping folds rows into groups held in memory (a hash of the group keys), up to this
    // many groups and at most kGroupMemoryBytes of group records; past that every group goes
    // to the result table and the rest of the rows are grouped there. The rows are the same
    // either way; tests run queries with a bound of one group.
    uint32_t MemoryGroupLimit = 65536;
    // A joined table read again for every row before it, through a range on its index, is
    // read once into memory after this many readings (and one per 256 of its rows) when it
    // is small (at most kInnerCacheRows rows and kInnerCacheBytes of records); each row
    // before it then finds its rows by a hash of the range's key. 0: at once (tests).
    uint32_t InnerCacheAfter = 32;

    static constexpr size_t kGroupMemoryBytes = size_t{16} << 20;
    static constexpr uint32_t kInnerCacheRows = 65536;
    static constexpr size_t kInnerCacheBytes = size_t{16} << 20;

    // The plan of a prepared query (none before).
    TOMBRIXSelectPlan* PlanOf(const TOMBRIXQueryManager& Query) const;

private:
    std::map<const TOMBRIXQueryManager*, std::unique_ptr<TOMBRIXSelectPlan>> FPlans;
};

// The executor a local statement manager is given.
std::unique_ptr<TOMBRIXQueryExecutor> NewLocalQueryExecutor();

}  // namespace ombrix
