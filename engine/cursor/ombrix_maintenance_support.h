// Small guards shared by the table maintenance and the import and export operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix::maintenance {

// Runs a clean-up step whose failure must not replace the error already on its way.
template <typename Step>
void Quietly(Step&& Run) noexcept {
    try {
        Run();
    } catch (...) {
    }
}

// An open cursor on a table, closed and freed at the end of the scope. Setup runs on the
// closed cursor before it is opened.
class TCursorOwner {
public:
    TCursorOwner(TOMBRIXDatabaseManager& Database, const std::string& TableName, bool Exclusive,
                 const std::function<void(TOMBRIXCursor&)>& Setup = {})
        : FCursor(TOMBRIXCursor::Create(Database)) {
        try {
            FCursor->SetTableName(TableName);
            FCursor->SetExclusive(Exclusive);
            if (Setup) Setup(*FCursor);
            FCursor->OpenCursor();
        } catch (...) {
            FCursor->Free();
            throw;
        }
    }
    // A close that cannot write back (a full disk) drops the unwritten buffers and closes
    // again: the operation that failed cleans up the table after itself.
    ~TCursorOwner() {
        Quietly([&] { FCursor->CloseCursor(); });
        if (FCursor->IsOpen()) {
            Quietly([&] { FCursor->TableManager()->FreeBuffers(false); });
            Quietly([&] { FCursor->CloseCursor(); });
        }
        Quietly([&] { FCursor->Free(); });
    }
    TCursorOwner(const TCursorOwner&) = delete;
    TCursorOwner& operator=(const TCursorOwner&) = delete;

    TOMBRIXCursor* operator->() const { return FCursor; }
    TOMBRIXCursor& operator*() const { return *FCursor; }
    TOMBRIXCursor* Get() const { return FCursor; }

private:
    TOMBRIXCursor* FCursor;
};

// Percentages to a progress handler: a call whenever the percentage rose by at least the
// session's step since the last call, and 100 at the end when the last call was not 100.
class TProgressReporter {
public:
    TProgressReporter(TOMBRIXDatabaseManager& Database, std::function<void(uint8_t)> OnProgress)
        : FOnProgress(std::move(OnProgress)), FStep(Database.SessionManager().ProgressPercent()) {
        if (FStep == 0) FStep = 1;
    }
    template <typename Events>
    TProgressReporter(TOMBRIXDatabaseManager& Database, const Events& E) : TProgressReporter(Database, E.OnProgress) {}

    void Report(uint64_t Done, uint64_t Total) {
        if (!FOnProgress || Total == 0) return;
        const uint64_t Percent = std::min<uint64_t>(100, Done * 100 / Total);
        if (Percent < static_cast<uint64_t>(FLast) + FStep) return;
        FLast = static_cast<int32_t>(Percent);
        FOnProgress(static_cast<uint8_t>(Percent));
    }
    void Finish() {
        if (!FOnProgress || FLast == 100) return;
        FLast = 100;
        FOnProgress(100);
    }

private:
    std::function<void(uint8_t)> FOnProgress;
    uint32_t FStep;
    int32_t FLast = 0;
};

// The table's read lock for the scope (nothing for an exclusive table).
class TTableReadLock {
public:
    explicit TTableReadLock(TOMBRIXTableManager& Table) : FTable(Table) {
        if (!Table.Exclusive()) {
            Table.ReadLockTable();
            FHeld = true;
        }
    }
    ~TTableReadLock() {
        if (FHeld) Quietly([&] { FTable.ReadUnlockTable(); });
    }
    TTableReadLock(const TTableReadLock&) = delete;
    TTableReadLock& operator=(const TTableReadLock&) = delete;

private:
    TOMBRIXTableManager& FTable;
    bool FHeld = false;
};

// The database's log lines go to Target for the scope.
class TDatabaseLogRedirect {
public:
    TDatabaseLogRedirect(TOMBRIXDatabaseManager& Database, TOMBRIXLogEvent Target)
        : FDatabase(Database), FSaved(std::move(Database.OnLog)) {
        Database.OnLog = std::move(Target);
    }
    ~TDatabaseLogRedirect() { FDatabase.OnLog = std::move(FSaved); }
    TDatabaseLogRedirect(const TDatabaseLogRedirect&) = delete;
    TDatabaseLogRedirect& operator=(const TDatabaseLogRedirect&) = delete;

private:
    TOMBRIXDatabaseManager& FDatabase;
    TOMBRIXLogEvent FSaved;
};

}  // namespace ombrix::maintenance
