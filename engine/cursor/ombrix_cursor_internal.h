// What the cursor's implementation files share: the read-operation guard and the restart
// rule. Not for use outside engine/cursor.
#pragma once

#include <exception>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"

namespace ombrix {

// Most restarts one step makes before the index is taken for damaged: a restart means that
// another process changed the table in the middle of the step, which the read lock taken
// by the restart's cache miss then keeps from happening again.
inline constexpr uint32_t OMBRIX_CURSOR_MAX_RESTARTS = 64;

// One read operation: BeginReadOperation at construction, EndReadOperation at the end of the
// scope. An unlock failure at a normal end is raised; while another exception is on its way
// it is dropped in favour of that one.
class TOMBRIXCursorReadOperation {
public:
    explicit TOMBRIXCursorReadOperation(TOMBRIXCursor& Cursor) : FCursor(Cursor), FExceptions(std::uncaught_exceptions()) {
        FCursor.BeginReadOperation();
    }
    ~TOMBRIXCursorReadOperation() noexcept(false) {
        if (std::uncaught_exceptions() > FExceptions) {
            try {
                FCursor.EndReadOperation();
            } catch (...) {
            }
        } else {
            FCursor.EndReadOperation();
        }
    }
    TOMBRIXCursorReadOperation(const TOMBRIXCursorReadOperation&) = delete;
    TOMBRIXCursorReadOperation& operator=(const TOMBRIXCursorReadOperation&) = delete;

private:
    TOMBRIXCursor& FCursor;
    int FExceptions;
};

// The table write lock of one post outside a transaction (inside one: a look for changes; the
// transaction holds the locks), given up by Release or, on the error road, quietly at the end
// of the scope.
class TOMBRIXCursorWriteLock {
public:
    explicit TOMBRIXCursorWriteLock(TOMBRIXCursor& Cursor) : FCursor(Cursor), FLocked(Cursor.BeginWrite()) {}
    ~TOMBRIXCursorWriteLock() {
        if (!FLocked) return;
        try {
            FCursor.WriteUnlockTable();
        } catch (...) {
        }
    }
    TOMBRIXCursorWriteLock(const TOMBRIXCursorWriteLock&) = delete;
    TOMBRIXCursorWriteLock& operator=(const TOMBRIXCursorWriteLock&) = delete;
    void Release() {
        if (!FLocked) return;
        FLocked = false;
        FCursor.WriteUnlockTable();
    }

private:
    TOMBRIXCursor& FCursor;
    bool FLocked;
};

// A record lock that one post takes for itself, given up likewise.
class TOMBRIXCursorRecordLock {
public:
    explicit TOMBRIXCursorRecordLock(TOMBRIXCursor& Cursor) : FCursor(Cursor) {}
    ~TOMBRIXCursorRecordLock() {
        if (FNumber == 0) return;
        try {
            FCursor.UnlockRecord(FNumber);
        } catch (...) {
        }
    }
    TOMBRIXCursorRecordLock(const TOMBRIXCursorRecordLock&) = delete;
    TOMBRIXCursorRecordLock& operator=(const TOMBRIXCursorRecordLock&) = delete;
    void Lock(uint32_t RecordNumber) {
        FCursor.LockRecord(RecordNumber);
        // An exclusive or read-only-marked cursor takes no record locks.
        if (!FCursor.Exclusive() && !FCursor.MarkedReadOnly()) FNumber = RecordNumber;
    }
    void Release() {
        const uint32_t Number = FNumber;
        FNumber = 0;
        if (Number != 0) FCursor.UnlockRecord(Number);
    }

private:
    TOMBRIXCursor& FCursor;
    uint32_t FNumber = 0;
};

// A run of entries of one index: from the first entry not below Begin (skipping those equal
// to Begin over SkipEqualLength bytes) up to End (inclusive, or up to the first entry not
// below End when EndExclusive).
struct TOMBRIXCursor::TKeyRange {
    uint32_t IndexPos = 0;
    std::vector<uint8_t> Begin;
    std::vector<uint8_t> End;
    uint32_t SkipEqualLength = 0;
    bool EndExclusive = false;
};

template <typename Step>
void TOMBRIXCursor::Retrying(Step&& Body) {
    for (uint32_t Attempt = 0;; ++Attempt) {
        try {
            Body();
            return;
        } catch (const TCursorChanged&) {
            ++FRestartCount;
            // Inside a refresh the refresh itself starts over.
            if (FRefreshing) throw;
            if (Attempt >= OMBRIX_CURSOR_MAX_RESTARTS) RaiseIndexCorrupt();
            NoteChange();
        }
    }
}

}  // namespace ombrix
