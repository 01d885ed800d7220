/*
 * Links the queries of one statement into a tree and runs that tree bottom-up. Parent links lead
 * to the statement's own query, while each query owns its sub-queries and merge queries. Preparing
 * and executing recurse into these children first, then pass the query itself to the statement's
 * executor, which does the table work. PrepareQuery must come before ExecuteQuery, and the whole
 * tree shares one statement manager with its verifier and executor.
 */
#include "engine/sql/ombrix_query_manager.h"

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/sql/ombrix_query_executor.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/table/ombrix_database_manager.h"

namespace ombrix {

const char* StatementTypeName(uint8_t StatementType) {
    // Indexed by the enum value, so the order must follow TOMBRIXStatementType: entry 5 is "CREATE
    // TABLE" because qtCreateTable is 5.
    static constexpr const char* kNames[] = {
        "UNKNOWN",        "SELECT",       "INSERT",         "UPDATE",        "DELETE",      "CREATE TABLE",
        "ALTER TABLE",    "EMPTY TABLE",  "OPTIMIZE TABLE", "EXPORT TABLE",  "IMPORT TABLE", "VERIFY TABLE",
        "REPAIR TABLE",   "UPGRADE TABLE", "DROP TABLE",    "RENAME TABLE",  "CREATE INDEX", "DROP INDEX",
        "START TRANSACTION", "ROLLBACK",  "COMMIT",         "BACKUP",        "RESTORE",
    };
    // Catches a missing or surplus name (qtRestore is 22, so 23 names), but not two names that are
    // swapped.
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == qtRestore + 1, "one name per statement type");
    // The type is unsigned, so one upper bound is enough: 22 gives "RESTORE", 23 falls back to
    // "UNKNOWN".
    return StatementType <= qtRestore ? kNames[StatementType] : kNames[0];
}

const char* MergeTypeName(TOMBRIXMergeType MergeType) {
    switch (MergeType) {
        case mtUnion: return "UNION";
        case mtUnionAll: return "UNION ALL";
        case mtIntersect: return "INTERSECT";
        case mtIntersectAll: return "INTERSECT ALL";
        case mtExcept: return "EXCEPT";
        case mtExceptAll: return "EXCEPT ALL";
        default: return "";
    }
}

TOMBRIXQueryManager::TOMBRIXQueryManager(TOMBRIXStatementManager* StatementManager, TOMBRIXQueryManager* ParentQuery,
                                         TOMBRIXSubSelectType SubSelectType, TOMBRIXMergeType MergeType)
    : FStatementManager(StatementManager),
      FParentQuery(ParentQuery),
      FSubSelectType(SubSelectType),
      FMergeType(MergeType) {}

// The child queries are freed through their unique_ptrs; the statement, the parent and
// FResultCursor are plain pointers and are not deleted here.
TOMBRIXQueryManager::~TOMBRIXQueryManager() = default;

TOMBRIXQueryManager& TOMBRIXQueryManager::OutermostQuery() {
    TOMBRIXQueryManager* Query = this;
    while (Query->FParentQuery != nullptr) Query = Query->FParentQuery;
    return *Query;
}

// Merge queries count as a level too, since AddMergeQuery also sets the parent: a sub-query inside
// a UNION branch of the outermost query is at level 2.
uint32_t TOMBRIXQueryManager::NestingLevel() const {
    uint32_t Level = 0;
    for (const TOMBRIXQueryManager* Query = FParentQuery; Query != nullptr; Query = Query->FParentQuery) ++Level;
    return Level;
}

void TOMBRIXQueryManager::AddSubQuery(std::unique_ptr<TOMBRIXQueryManager> NewSubQuery) {
    // The link is set before the move, which leaves NewSubQuery null. The argument must not be
    // null.
    NewSubQuery->FParentQuery = this;
    FSubQueries.push_back(std::move(NewSubQuery));
}

void TOMBRIXQueryManager::AddMergeQuery(std::unique_ptr<TOMBRIXQueryManager> NewMergeQuery) {
    NewMergeQuery->FParentQuery = this;
    FMergeQueries.push_back(std::move(NewMergeQuery));
}

void TOMBRIXQueryManager::PrepareQuery() {
    for (auto& Sub : FSubQueries) Sub->PrepareQuery();
    for (auto& Merge : FMergeQueries) Merge->PrepareQuery();
    // Errors of preparing this query name its own context.
    TOMBRIXExprVerifier& Verifier = *FStatementManager->FExpressionVerifier;
    // The verifier is shared by the whole tree and the children have just set their own context on
    // it, so this has to follow the two loops.
    Verifier.FErrorContext = FErrorContext;
    if (FQueryType == qtSelect && !FIdentityOnly) {
        if (FHasHavingExpression && FGroupByFields.empty())
            Verifier.GeneralError(*FHavingExpressionTokens, "A GROUP BY clause must exist in order to use the HAVING clause");
        // Grouping makes the rows distinct already.
        if (FDistinctResult && FGroupedResult) FDistinctResult = false;
    }
    // Having no executor is accepted here, so the checks above still run; ExecuteQuery raises an
    // error instead.
    if (TOMBRIXQueryExecutor* Executor = FStatementManager->QueryExecutor()) Executor->PrepareQuery(*this);
}

bool TOMBRIXQueryManager::ExecuteQuery(TOMBRIXCursor*& ResultSet) {
    ResultSet = nullptr;
    TOMBRIXQueryExecutor* Executor = FStatementManager->QueryExecutor();
    // ExecuteError does not return, so Executor is not null below.
    if (Executor == nullptr)
        ExecuteError(std::string("No query executor is available to run the ") + StatementTypeName(FQueryType) +
                     " statement");
    for (auto& Sub : FSubQueries) {
        TOMBRIXCursor* SubResult = nullptr;
        if (!Sub->ExecuteQuery(SubResult)) return false;
    }
    // The executor merges from the finished result cursors of these queries, so they must run
    // before this one. The local cursor pointer is dropped because the executor finds each result
    // through its own plan.
    for (auto& Merge : FMergeQueries) {
        TOMBRIXCursor* MergeResult = nullptr;
        // An aborted child ends the run with ResultSet still null.
        if (!Merge->ExecuteQuery(MergeResult)) return false;
    }
    return Executor->ExecuteQuery(*this, ResultSet);
}

// Called on the sub-query, not on the query holding the IN test. The executor turns NextToken into
// a search key, so the lookup has to come after this call.
void TOMBRIXQueryManager::BuildSubSelectFilter(TOMBRIXExprToken* NextToken) {
    TOMBRIXQueryExecutor* Executor = FStatementManager->QueryExecutor();
    if (Executor == nullptr) ExecuteError("No query executor is available to run the sub-query");
    Executor->BuildSubSelectFilter(*this, NextToken);
}

void TOMBRIXQueryManager::SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                                            bool SendProgress) {
    TOMBRIXQueryExecutor* Executor = FStatementManager->QueryExecutor();
    if (Executor == nullptr) ExecuteError("No query executor is available to save the result");
    Executor->SaveResultToTable(*this, NewDatabaseName, NewTableName, SendProgress);
}

void TOMBRIXQueryManager::ExecuteError(const std::string& ErrorMessage) const {
    FStatementManager->ExecuteError(ErrorMessage);
}

}  // namespace ombrix
