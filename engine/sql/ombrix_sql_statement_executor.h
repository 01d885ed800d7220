// Every statement of a local database: TOMBRIXStatementExecutor.
//
// One executor serves a statement manager for every statement type: SELECT goes to the
// SELECT layer it is built on (TOMBRIXSelectExecutor); the other statements are carried out
// here with the database's table operations and cursors:
//
//   INSERT, UPDATE, DELETE   rows chosen through the SELECT layer's per-table filters and
//                            join levels; run in a transaction of their own (restricted
//                            to the target table) unless the database is in one already
//   CREATE TABLE, ALTER TABLE, CREATE INDEX, DROP INDEX, EMPTY, DROP, RENAME, OPTIMIZE,
//   VERIFY, REPAIR and UPGRADE TABLE
//                            the table maintenance operations (ombrix_table_maintenance.h);
//                            ALTER TABLE changes the table in place, by index rebuild or by
//                            rewrite, as the difference needs. Every loss (a record a new
//                            unique index or rule refuses, a value a new column type cannot
//                            take, a value of a dropped column) goes to the statement's
//                            data-lost handler. Without a handler a dropped column's values
//                            go (the statement asked for that) and any other loss stops the
//                            statement with its error, the table staying as it was: nothing
//                            is lost unasked
//   EXPORT, IMPORT TABLE     delimited text (ombrix_import_export.h)
//   START TRANSACTION, COMMIT, ROLLBACK
//                            the database's transaction
//
// The table operations report to the statement's handlers: percentages to its progress
// handler, stepped progress and log lines (VERIFY, REPAIR, UPGRADE) to OnSteppedProgress and
// OnLog. Its abort handler is asked with each percentage below 100; a stop ends the operation
// as a failure would (a rewrite or index rebuild leaves the table as it was; the rows an
// import appended stay and are the rows affected) and the execution answers false.
//
// A statement's own transaction commits every commit interval rows (COMMIT INTERVAL, else
// twice the engine's data buffer size divided by the target's record size, at most the data
// buffer count); a failure or a stop rolls back only what came after the last of those
// commits, so a statement within one interval changes nothing when it fails.
//
// Rows of UPDATE and DELETE are chosen first (the driver table's physical record numbers,
// in the driver's order), then changed one by one: a change never moves a row the choice
// has yet to reach, so every qualifying row is changed once.
//
// Thread safety: one statement, one thread at a time.
#pragma once

#include <map>
#include <memory>

#include "engine/sql/ombrix_select_executor.h"

namespace ombrix {

class TOMBRIXStatementExecutor : public TOMBRIXSelectExecutor {
public:
    struct TState;

    TOMBRIXStatementExecutor();
    ~TOMBRIXStatementExecutor() override;

    void PrepareQuery(TOMBRIXQueryManager& Query) override;
    bool ExecuteQuery(TOMBRIXQueryManager& Query, TOMBRIXCursor*& ResultSet) override;
    void ReleaseQuery(TOMBRIXQueryManager& Query) noexcept override;

private:
    std::map<const TOMBRIXQueryManager*, std::unique_ptr<TState>> FStates;
};

}  // namespace ombrix
