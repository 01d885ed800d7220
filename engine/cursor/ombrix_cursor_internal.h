// What the cursor's implementation files share: the read-operation guard and the restart
// rule. Not for use outside engine/cursor.
#pragma once

#include <exception>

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

template <typename Step>
void TOMBRIXCursor::Retrying(Step&& Body) {
    for (uint32_t Attempt = 0;; ++Attempt) {
        try {
            Body();
            return;
        } catch (const TCursorChanged&) {
            // Inside a refresh the refresh itself starts over.
            if (FRefreshing) throw;
            if (Attempt >= OMBRIX_CURSOR_MAX_RESTARTS) RaiseIndexCorrupt();
            NoteChange();
        }
    }
}

}  // namespace ombrix
