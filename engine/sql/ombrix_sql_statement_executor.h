// Every statement of a local database: TOMBRIXStatementExecutor.
//
// One executor serves a statement manager for every statement type: SELECT goes to the
// SELECT layer it is built on (TOMBRIXSelectExecutor); the other statements are carried out
// here with the database's table operations and cursors:
//
//   INSERT, UPDATE, DELETE   rows chosen through the SELECT layer's per-table filters and
//                            join levels; run in a transaction of their own (restricted
//                            to the target table) unless the database is in one already
//   CREATE TABLE, DROP, RENAME and EMPTY TABLE
//                            the database's table operations
//   CREATE INDEX, DROP INDEX, ALTER TABLE
//                            a rewrite: a table with the new structure is made under a
//                            temporary name, every record copied into it (record IDs and
//                            automatic values kept), then it takes the table's place; a
//                            failure on the way leaves the table as it was. A record a new
//                            unique index refuses, or a value a new column type cannot
//                            take, goes only when the statement's data-lost handler lets
//                            it go; without a handler the statement stops with the error
//                            (nothing is lost unasked)
//   START TRANSACTION, COMMIT, ROLLBACK
//                            the database's transaction
//   OPTIMIZE, VERIFY, REPAIR, UPGRADE, EXPORT, IMPORT TABLE
//                            refused with 11950: the table maintenance and delimited-text
//                            operations they stand on are not in the engine yet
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
