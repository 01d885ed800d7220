// The cursor: the read protocol, moves, seeks, ranges, bookmarks, record numbers and counts,
// and the record blocks of fetching.
//
// Every step below works on FWorkEntry (a copy of the current entry) and commits it to
// FCurrentEntry only when it has succeeded; a step that meets a dropped cache
// (TCursorChanged) therefore leaves the committed position as it was, and Retrying runs it
// again after the refresh has found that position anew.
#include <algorithm>
#include <cstring>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_cursor_internal.h"
#include "engine/platform/platform_locale.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {

// --- The read protocol ---------------------------------------------------------------------

void TOMBRIXCursor::BeginReadOperation() {
    // Operations that run others inside them hold one read protocol for all of them.
    if (FTableManager == nullptr || FReadOperations++ > 0) return;
    // With strict detection the table is read-locked before the stamps are compared, and a change
    // reported by either one causes a full refresh before the operation reads a record. An
    // exclusive or read-only-marked cursor skips the lock here, and PerformChangeDetection answers
    // false for it as well, so it does not refresh at this point.
    if (FTableManager->SessionManager().StrictChangeDetection()) {
        bool Changed = false;
        if (!FExclusive && !FMarkedReadOnly) Changed = FTableManager->ReadLockTable();
        try {
            if (Changed || PerformChangeDetection()) ForceRefresh();
        } catch (...) {
            // The count goes straight back to zero because a begin that throws gets no matching
            // EndReadOperation; in TOMBRIXCursorReadOperations::Add the slot is still null then.
            // Left at 1, it would make the next begin look nested, and lock and change detection
            // would be skipped.
            FReadOperations = 0;
            // An error of the unlock is swallowed so that the caller sees the error that made the
            // refresh fail.
            try {
                FTableManager->ReadUnlockTable();
            } catch (...) {
            }
            throw;
        }
    } else if (!FNoCursorChangeDetection && PerformChangeDetection()) {
        // Outside strict mode no lock is taken up front; differing stamps alone decide whether the
        // cursor refreshes.
        try {
            ForceRefresh();
        } catch (...) {
            // A cache miss of the refresh may have taken the read lock.
            FReadOperations = 0;
            try {
                FTableManager->ReadUnlockTable();
            } catch (...) {
            }
            throw;
        }
    }
}

// The unlock belongs to the outermost operation: with a count of 2 the inner end lowers it to 1
// and returns, and the outer end lowers it to 0 and goes on. The unlock also runs when this cursor
// took no lock at the start, since a cache miss during the operation may have taken one.
void TOMBRIXCursor::EndReadOperation() {
    if (FReadOperations > 0 && --FReadOperations > 0) return;
    if (FTableManager != nullptr) FTableManager->ReadUnlockTable();
}

// If BeginReadOperation throws, the entry stays null and the destructor passes over it; if the
// push itself fails, no cursor has been begun yet.
void TOMBRIXCursorReadOperations::Add(TOMBRIXCursor& Cursor) {
    FCursors.push_back(nullptr);  // room first: a cursor begun is always ended
    Cursor.BeginReadOperation();
    FCursors.back() = &Cursor;
}

// Cursors are ended in the reverse of the order they were begun in, and a failure of one does not
// keep the others from being ended. The first error is kept for the end; noexcept(false) is needed
// because a destructor that throws without it terminates the program.
TOMBRIXCursorReadOperations::~TOMBRIXCursorReadOperations() noexcept(false) {
    std::exception_ptr First;
    for (auto Each = FCursors.rbegin(); Each != FCursors.rend(); ++Each) {
        if (*Each == nullptr) continue;
        try {
            (*Each)->EndReadOperation();
        } catch (...) {
            if (!First) First = std::current_exception();
        }
    }
    // During the unwinding of another exception a second throw would terminate the program, so the
    // kept error is raised only when no more exceptions are in flight than FExceptions counts.
    if (First && std::uncaught_exceptions() <= FExceptions) std::rethrow_exception(First);
}

// Compares the stamps remembered at the last refresh with the table's present ones for data,
// indexes and blobs; one difference is enough. It does not store the new stamps, so it goes on
// answering true until SynchLastUpdateStamps has run.
bool TOMBRIXCursor::PerformChangeDetection() const {
    if (FTableManager == nullptr || FExclusive || FMarkedReadOnly) return false;
    return FLastDataUpdateStamp != FTableManager->LastDataUpdateStamp() ||
           FLastIndexUpdateStamp != FTableManager->LastIndexUpdateStamp() ||
           FLastBlobUpdateStamp != FTableManager->LastBlobUpdateStamp();
}

// RefreshPosition calls this before it reads bounds, filters or records. A change that arrives
// during the refresh then still differs from the remembered stamps and is noticed by the next
// check; taking the stamps afterwards would hide it.
void TOMBRIXCursor::SynchLastUpdateStamps() {
    if (FTableManager == nullptr) return;
    FLastDataUpdateStamp = FTableManager->LastDataUpdateStamp();
    FLastIndexUpdateStamp = FTableManager->LastIndexUpdateStamp();
    FLastBlobUpdateStamp = FTableManager->LastBlobUpdateStamp();
}

// Beginning the read operation is the whole work, since that is where changes are detected and the
// refresh is made. Within an operation already begun the count is above zero and nothing further
// happens.
void TOMBRIXCursor::Refresh() {
    TOMBRIXCursorReadOperation Read(*this);
}

void TOMBRIXCursor::NoteChange() { ForceRefresh(); }

// Refreshes without asking whether a stamp differs, and rebuilds the filters along with the range
// bounds.
void TOMBRIXCursor::ForceRefresh() { RefreshPosition(true); }

// Brings the cursor back to its place after the table, the range or the index has changed. The
// place is remembered as a key in index order or as a record number in physical order, then bounds
// and filters are brought up to date and RepositionOnce looks for the place. A closed cursor, or
// one already inside a refresh, is left alone.
void TOMBRIXCursor::RefreshPosition(bool RebuildFilters, bool BoundsKnown) {
    if (!FIsOpen || FRefreshing) return;
    // The place to come back to is taken once: a restart of the refresh must not take it
    // from a half-moved position.
    const bool WasBOF = FBOF;
    const bool WasEOF = FEOF;
    const uint32_t RecordNumber = static_cast<uint32_t>(FCurRecordNumber);
    const bool StandingIn = FStandsInForGone;
    bool HaveKey = false;
    if (!IsPhysicalNavigation() && FKeyLayout != nullptr && HasPosition()) {
        // After a change of index the committed entry's key belongs to another order, so the key
        // is made from the record buffer instead. Otherwise the committed key serves if its size
        // fits the active index; without a usable key RepositionOnce falls back to the first
        // visible entry.
        if (FRepositionFromRecord) {
            GetKeyValues(FCurrentRecord.data(), FRepositionKey.data());
            HaveKey = true;
        } else if (FCurrentEntry.Key.size() == FKeySize) {
            std::memcpy(FRepositionKey.data(), FCurrentEntry.Key.data(), FKeySize);
            HaveKey = true;
        }
    }
    // Repositioning uses the ordinary moves, which may ask for a refresh themselves; with this
    // flag set such a nested call returns at once. It has to be cleared on every way out, or later
    // refreshes would do nothing.
    FRefreshing = true;
    // Attempt starts at 0 and the limit is tested after a failure, so the body runs at most
    // OMBRIX_CURSOR_MAX_RESTARTS + 1 times before the index is reported as corrupt. Errors other
    // than TCursorChanged are passed on without another try.
    for (uint32_t Attempt = 0;; ++Attempt) {
        try {
            SynchLastUpdateStamps();
            // SetRange and ResetRange have just calculated the bounds and say so with BoundsKnown.
            // That holds for the first attempt alone: a restart means the table changed under the
            // refresh, so the bounds are calculated again.
            if (RebuildFilters) {
                RefreshRangeAndFilters();
            } else if (!BoundsKnown || Attempt > 0) {
                CalculateRangeBounds();
            }
            RepositionOnce(HaveKey, WasBOF, WasEOF, RecordNumber, StandingIn);
            break;
        } catch (const TCursorChanged&) {
            if (Attempt >= OMBRIX_CURSOR_MAX_RESTARTS) {
                FRefreshing = false;
                RaiseIndexCorrupt();
            }
        } catch (...) {
            FRefreshing = false;
            throw;
        }
    }
    FRefreshing = false;
    FRepositionFromRecord = false;
    // The full-text parameters may have changed with the table.
    FTextParamsRead = false;
}

// The bounds are calculated on every call, the filters only when the call does not come from a
// filter rebuild already running. With no filter in effect, the bitmaps and the key count are
// dropped instead of rebuilt.
void TOMBRIXCursor::RefreshRangeAndFilters() {
    CalculateRangeBounds();
    if (FRangeFilterUpdating) return;
    if (!FFiltersInEffect) {
        // Inactive filters keep no bitmaps of a table that may have changed.
        ResetFilterBitmaps();
        FFilterKeyCount = 0;
        return;
    }
    // Every active filter again from its records: reset, bitmaps, count, key list.
    FRangeFilterUpdating = true;
    try {
        ResetFilterBitmaps();
        BuildFilterBitmaps();
        CountFilteredRecords();
        BuildFilterKeys();
    } catch (...) {
        // Left set after a failure, the flag would make every later call stop after the bounds and
        // leave the filters as they were.
        FRangeFilterUpdating = false;
        throw;
    }
    FRangeFilterUpdating = false;
}

void TOMBRIXCursor::RepositionCurrentRecord() {
    // Taking the table's stamps on the way costs nothing: the caches already hold what they
    // stand for.
    RefreshPosition(false);
}

// One attempt at finding the remembered place again. The place comes in as parameters rather than
// from the fields because an interrupted attempt may already have changed FBOF, FEOF and the
// current entry, and the next attempt must start from the same facts.
void TOMBRIXCursor::RepositionOnce(bool HaveKey, bool WasBOF, bool WasEOF, uint32_t RecordNumber, bool StandingIn) {
    // Before the first or after the last record the cursor stays at that edge, whatever came
    // or went meanwhile: a record that arrived in front of the old first one is read next.
    // (Not when the cursor is to find a record of its own again.)
    if (WasBOF != WasEOF && !FRepositionFromRecord && (IsPhysicalNavigation() ? RecordNumber != 0 : HaveKey)) {
        // The two flags differ here, so WasBOF alone names the edge: false means the cursor stood
        // after the last record.
        MoveToEdge(WasBOF);
        return;
    }
    if (IsPhysicalNavigation()) {
        const uint32_t Used = FTableManager->PhysicalRecordsUsed();
        uint32_t Number = RecordNumber;
        if (Number == 0 || (WasBOF && WasEOF)) {
            // A number of zero or both flags set means there was no record to return to. The
            // cursor goes to the first live slot with FBOF raised, so that the next forward read
            // delivers that record instead of stepping over it.
            Number = NextVisibleSlot(1, true);
            if (Number == 0) {
                SetEmpty();
                return;
            }
            CommitSlot(Number);
            FBOF = true;
            FEOF = false;
        } else {
            // The table may have shrunk: a remembered slot 10 with 7 slots in use starts the
            // search at slot 7. The search runs forward first and backward only if nothing live
            // lies ahead.
            if (Number > Used) Number = Used;
            uint32_t Found = NextVisibleSlot(Number, true);
            const bool Ahead = Found != 0;
            if (Found == 0) Found = NextVisibleSlot(Number, false);
            if (Found == 0) {
                SetEmpty();
                return;
            }
            CommitSlot(Found);
            FBOF = WasBOF;
            FEOF = WasEOF;
            // A record that stood in for a gone one and is still there keeps standing in.
            FStandsInForGone = Ahead && (Found != RecordNumber || StandingIn) && !FBOF && !FEOF;
        }
        RefreshCurrentRecord(rfReposition);
        return;
    }
    if (FKeyLayout == nullptr) return;
    // Without a key the cursor goes before the first visible record, just as in physical order;
    // the record is then read and verified by the shared lines at the end.
    if (!HaveKey) {
        if (!FirstVisible(FWorkEntry)) {
            SetEmpty();
            return;
        }
        Commit(FWorkEntry);
        FBOF = true;
        FEOF = false;
    } else {
        FBOF = WasBOF;
        FEOF = WasEOF;
        const bool Found = SeekKey(FRepositionKey.data(), true, true);
        RefreshCurrentRecord(rfReposition);
        VerifyCurrentRecord(rfReposition);
        // Landed on the entry after the one that went away: that entry comes next (and one
        // that stood in for a gone one and is still there keeps standing in).
        FStandsInForGone = (!Found || StandingIn) && !FBOF && !FEOF;
        return;
    }
    RefreshCurrentRecord(rfReposition);
    VerifyCurrentRecord(rfReposition);
}

// --- Positions -----------------------------------------------------------------------------

bool TOMBRIXCursor::HasPosition() const {
    // A cursor at one edge still has a position, the record next to that edge; both flags together
    // mean there is no record at all. In index order a page number other than 0 marks an entry,
    // and ChangeIndex writes 1 there just to say that a place has to be found again.
    if (IsPhysicalNavigation()) return FCurRecordNumber != 0;
    return FCurrentEntry.PageNumber != 0 && !(FBOF && FEOF);
}

// Turns a dropped cache into an exception, so that callers handle just the remaining results and
// an interrupted step gets back to Retrying from however deep it was.
TOMBRIXIndexResult TOMBRIXCursor::CheckedResult(TOMBRIXIndexResult Result) const {
    if (Result == irChanged) throw TCursorChanged{};
    return Result;
}

// Both ends count as inside the range. If the begin key lies above the end key, no key passes.
bool TOMBRIXCursor::KeyInRange(const uint8_t* Key) const {
    if (!FRangeInEffect) return true;
    return Layout().Compare(Key, FBeginBuffer.data()) >= 0 && Layout().Compare(Key, FEndBuffer.data()) <= 0;
}

// Swaps instead of copying: afterwards Location holds the previously committed entry, so a caller
// must not go on using it as the new one. FBOF and FEOF are not touched and are the caller's to
// set.
void TOMBRIXCursor::Commit(TOMBRIXIndexLocation& Location) {
    FStandsInForGone = false;
    if (&Location != &FCurrentEntry) std::swap(FCurrentEntry, Location);
    FSequenceNumber = static_cast<int32_t>(FCurrentEntry.SequenceNumber);
    FCurRecordNumber = static_cast<int32_t>(FCurrentEntry.RecordNumber);
}

// Physical order has no sequence numbers, so the field is set to 0 and GetRecordNumber answers 0
// for such a position. The edge flags are left to the caller.
void TOMBRIXCursor::CommitSlot(uint32_t RecordNumber) {
    FStandsInForGone = false;
    FCurRecordNumber = static_cast<int32_t>(RecordNumber);
    FSequenceNumber = 0;
}

// Both flags raised together are the sign for no record. The bounds and the filter count go to
// zero too, so GetRecordCount answers 0 with and without filters, and the cleared entry keeps
// RefreshPosition from taking a key from it.
void TOMBRIXCursor::SetEmpty() {
    FStandsInForGone = false;
    FSequenceNumber = 0;
    FBeginSequenceNumber = 0;
    FEndSequenceNumber = 0;
    FFilterRecordCount = 0;
    FBOF = FEOF = true;
    FCurrentEntry.PageNumber = 0;
    FCurrentEntry.KeyCounter = 0;
    FCurrentEntry.RecordNumber = 0;
    FCurrentEntry.SequenceNumber = 0;
    FCurrentEntry.AtEOF = false;
    FCurrentEntry.Key.clear();
    FCurRecordNumber = 0;
}

// Finds the first entry at or above Key and tells through Exact whether it is equal. With entries
// 10, 20 and 30, key 15 gives 20 with Exact false, key 30 gives 30 with Exact true, and key 35
// returns false because the location is then the last entry, below the key. An empty index returns
// false as well.
bool TOMBRIXCursor::SeekNotBelow(const uint8_t* Key, TOMBRIXIndexLocation& Location, bool& Exact) {
    Exact = false;
    const TOMBRIXIndexResult Result =
        CheckedResult(FTableManager->IndexFile().SeekKey(this, FIndexPos, Key, Location));
    if (Result == irEmpty) return false;
    // Past every entry: the location is the last entry, which lies below the key.
    if (Result == irNotFound && Location.AtEOF) return false;
    Exact = Result == irOK;
    return true;
}

// Range and filter must both let the entry through. The range is tested on the key, the filter by
// the physical record number in the bitmap.
bool TOMBRIXCursor::EntryVisible(const TOMBRIXIndexLocation& Location) const {
    if (!KeyInRange(Location.Key.data())) return false;
    return !FFiltersInEffect || FFilterBitmap.BitSet(Location.RecordNumber);
}

// Goes on from Location until an entry is visible, testing Location itself first. The entry must
// start inside the range: keys are sorted, so one outside it ends the search with false instead of
// being stepped over. On false Location has moved and no longer names the starting entry.
bool TOMBRIXCursor::StepToVisible(TOMBRIXIndexLocation& Location, bool Forward) {
    TOMBRIXIndexFile& File = FTableManager->IndexFile();
    while (!EntryVisible(Location)) {
        if (!KeyInRange(Location.Key.data())) return false;
        const TOMBRIXIndexResult Result = CheckedResult(Forward ? File.NextEntry(this, FIndexPos, Location)
                                                                : File.PriorEntry(this, FIndexPos, Location));
        if (Result != irOK) return false;
    }
    Location.AtEOF = false;
    return true;
}

// Each key in the filter list is followed by its record number, stored at offset FKeySize. The
// entry counts as found only if the index still has the key and it still leads to the same record,
// so a false answer for a valid Pos means the list is out of step with the index.
bool TOMBRIXCursor::SeekFilterKey(uint32_t Pos, TOMBRIXIndexLocation& Location) {
    if (Pos >= FFilterKeyCount) return false;
    const uint8_t* Key = FilterKey(Pos);
    const TOMBRIXIndexResult Result = CheckedResult(FTableManager->IndexFile().SeekKey(this, FIndexPos, Key, Location));
    Location.AtEOF = false;
    return Result == irOK && Location.RecordNumber == LoadLE32(Key + FKeySize);
}

// Places Location on the first entry that range and filters let through, without committing it. A
// usable filter key list is tried from its start, skipping keys the index no longer has; otherwise
// the index is read from its first entry, or from the begin key of the range, and filtered entries
// are stepped over.
bool TOMBRIXCursor::FirstVisible(TOMBRIXIndexLocation& Location) {
    TOMBRIXIndexFile& File = FTableManager->IndexFile();
    if (FFiltersInEffect && FilterKeysActive()) {
        for (uint32_t Pos = 0; Pos < FFilterKeyCount; ++Pos)
            if (SeekFilterKey(Pos, Location) && EntryVisible(Location)) return true;
        return false;
    }
    if (!FRangeInEffect) {
        if (CheckedResult(File.FirstEntry(this, FIndexPos, Location)) != irOK) return false;
        return !FFiltersInEffect || StepToVisible(Location, true);
    }
    // The seek can land beyond the range: with entries 10 and 30 and a range from 20 to 29 it
    // stops at 30, and the comparison with the end key then shows that the range is empty.
    bool Exact = false;
    if (!SeekNotBelow(FBeginBuffer.data(), Location, Exact)) return false;
    if (Layout().Compare(Location.Key.data(), FEndBuffer.data()) > 0) return false;
    return !FFiltersInEffect || StepToVisible(Location, true);
}

bool TOMBRIXCursor::LastVisible(TOMBRIXIndexLocation& Location) {
    TOMBRIXIndexFile& File = FTableManager->IndexFile();
    if (FFiltersInEffect && FilterKeysActive()) {
        // Pos is tested before it is lowered, so the body runs from FFilterKeyCount - 1 down to 0
        // and an empty list is not entered.
        for (uint32_t Pos = FFilterKeyCount; Pos-- > 0;)
            if (SeekFilterKey(Pos, Location) && EntryVisible(Location)) return true;
        return false;
    }
    if (!FRangeInEffect) {
        if (CheckedResult(File.LastEntry(this, FIndexPos, Location)) != irOK) return false;
        return !FFiltersInEffect || StepToVisible(Location, false);
    }
    // With entries 10, 20 and 30 and a range from 15 to 25 the seek for 25 stops at 30, and one
    // step back gives 20. An exact hit or a location past the end is already the candidate. The
    // check against the begin key then rejects an entry that lies below the range.
    const TOMBRIXIndexResult Result = CheckedResult(File.SeekKey(this, FIndexPos, FEndBuffer.data(), Location));
    if (Result == irEmpty) return false;
    if (Result == irNotFound && !Location.AtEOF) {
        // The first entry above the end key: the one before it, if any.
        if (CheckedResult(File.PriorEntry(this, FIndexPos, Location)) != irOK) return false;
    }
    Location.AtEOF = false;
    if (Layout().Compare(Location.Key.data(), FBeginBuffer.data()) < 0) return false;
    return !FFiltersInEffect || StepToVisible(Location, false);
}

int32_t TOMBRIXCursor::CountedSequenceNumber(const TOMBRIXIndexLocation& Location) {
    // Indexes without key statistics count along the leaf chain.
    TOMBRIXIndexFile& File = FTableManager->IndexFile();
    TOMBRIXIndexLocation Walk;
    if (CheckedResult(File.FirstEntry(this, FIndexPos, Walk)) != irOK) return 0;
    int32_t Count = 1;
    // The entry is recognised by its page and its place in the page, not by its key. The first
    // entry counts as 1, and the result is 0 if the walk ends without meeting the entry. The cost
    // grows with the distance from the start of the index.
    while (Walk.PageNumber != Location.PageNumber || Walk.KeyCounter != Location.KeyCounter) {
        if (CheckedResult(File.NextEntry(this, FIndexPos, Walk)) != irOK) return 0;
        ++Count;
    }
    return Count;
}

// --- Physical order ------------------------------------------------------------------------

bool TOMBRIXCursor::SlotVisible(uint32_t RecordNumber) {
    if (RecordNumber == 0 || RecordNumber > FTableManager->PhysicalRecordsUsed()) return false;
    // The slots looked at during a search count as a forward scan, so a long run of them enlarges
    // the read-ahead.
    PlanReadAhead(RecordNumber, rdForward);
    TOMBRIXRecord* Record = nullptr;
    // A failed read is treated like a dropped cache: the whole step is run again rather than the
    // slot being taken for a free one.
    if (!FTableManager->GetRecord(this, RecordNumber, true, rdForward, Record)) throw TCursorChanged{};
    const bool Visible = Record->GetStatus() != rsFree;
    FTableManager->PutRecord(Record);
    return Visible;
}

bool TOMBRIXCursor::SlotPasses(uint32_t RecordNumber) const {
    return !AnyFilterActive() || FFilterBitmap.BitSet(RecordNumber);
}

// Finds the nearest live slot in the given direction, From itself included, and returns 0 if there
// is none. A start of 0 becomes 1 going forward and finds nothing going backward; a start beyond
// the last used slot finds nothing going forward and becomes that last slot going backward.
uint32_t TOMBRIXCursor::NextVisibleSlot(uint32_t From, bool Forward) {
    const uint32_t Used = FTableManager->PhysicalRecordsUsed();
    if (From == 0) {
        if (!Forward) return 0;
        From = 1;
    }
    if (From > Used) {
        if (Forward) return 0;
        From = Used;
    }
    if (AnyFilterActive()) {
        // The filter bitmap names the slots to visit; a slot deleted since is passed over.
        uint32_t Number = Forward ? From - 1 : From + 1;
        // The bitmap calls move Number on to the next set bit beyond it, which is why it starts
        // one place off: for From 5 going forward it starts at 4, so that bit 5 itself can be
        // found.
        while (Forward ? FFilterBitmap.NextBitSet(Number) : FFilterBitmap.PriorBitSet(Number)) {
            // Beyond the slots in use, a forward search can only meet higher numbers and ends; a
            // backward one goes on down until it is among the used slots.
            if (Number > Used) {
                if (Forward) return 0;
                continue;
            }
            if (SlotVisible(Number)) return Number;
        }
        return 0;
    }
    // Going backward from slot 1, Number becomes 0 and the lower test ends the loop. The test is
    // needed because the number is unsigned and would otherwise wrap round.
    for (uint32_t Number = From; Number >= 1 && Number <= Used; Forward ? ++Number : --Number) {
        if (SlotVisible(Number)) return Number;
    }
    return 0;
}

// --- Moves ---------------------------------------------------------------------------------

void TOMBRIXCursor::MoveToFirstEntry() {
    // Only the position changes here; FCurrentRecord keeps its old bytes until
    // RefreshCurrentRecord is called. Both flags end up lowered because the cursor stands on the
    // record, not before it.
    Retrying([&] {
        if (IsPhysicalNavigation()) {
            const uint32_t Number = NextVisibleSlot(1, true);
            if (Number == 0) return SetEmpty();
            CommitSlot(Number);
        } else {
            FWorkEntry = FCurrentEntry;
            if (!FirstVisible(FWorkEntry)) return SetEmpty();
            Commit(FWorkEntry);
        }
        FBOF = FEOF = false;
    });
}

void TOMBRIXCursor::MoveToLastEntry() {
    Retrying([&] {
        if (IsPhysicalNavigation()) {
            const uint32_t Number = NextVisibleSlot(FTableManager->PhysicalRecordsUsed(), false);
            if (Number == 0) return SetEmpty();
            CommitSlot(Number);
        } else {
            FWorkEntry = FCurrentEntry;
            if (!LastVisible(FWorkEntry)) return SetEmpty();
            Commit(FWorkEntry);
        }
        FBOF = FEOF = false;
    });
}

// Moves by Count visible records, backward for a negative count, and reads no record into
// FCurrentRecord. If the end comes first, the cursor stays on the last record it reached and
// raises the flag of that end: from the fourth of five records MoveBy(3) ends on the fifth with
// FEOF set.
void TOMBRIXCursor::MoveBy(int32_t Count) {
    if (Count == 0) return;
    const bool Forward = Count > 0;
    // The magnitude is taken in unsigned arithmetic because negating the smallest int32_t would
    // overflow; -2147483648 correctly becomes 2147483648.
    const uint32_t Wanted = Forward ? static_cast<uint32_t>(Count) : 0u - static_cast<uint32_t>(Count);
    Retrying([&] {
        // A record that took the place of one gone from under the cursor is the first step
        // forward (also when the refresh that found it interrupted this very move).
        uint32_t Steps = Wanted;
        if (Forward && FStandsInForGone && HasPosition()) {
            FStandsInForGone = false;
            if (--Steps == 0) {
                FBOF = FEOF = false;
                return;
            }
        }
        // Arriving at the end entry counts as the first step: MoveBy(3) without a position goes to
        // the first entry and then two further, to the third. If that move finds nothing, both
        // flags are up and the cursor stays empty.
        if (!HasPosition()) {
            // Nothing under the cursor (an empty table, or one that was empty): the move
            // starts at the end it moves away from.
            if (Forward) {
                MoveToFirstEntry();
                if (FBOF && FEOF) return;
                if (Steps > 1) MoveBy(static_cast<int32_t>(Steps - 1));
            } else {
                MoveToLastEntry();
                if (FBOF && FEOF) return;
                if (Steps > 1) MoveBy(-static_cast<int32_t>(Steps - 1));
            }
            return;
        }
        bool HitEnd = false;
        if (IsPhysicalNavigation()) {
            uint32_t Number = static_cast<uint32_t>(FCurRecordNumber);
            for (uint32_t Step = 0; Step < Steps; ++Step) {
                const uint32_t Next = Forward ? NextVisibleSlot(Number + 1, true)
                                              : (Number > 1 ? NextVisibleSlot(Number - 1, false) : 0);
                if (Next == 0) {
                    // Number still holds the last live slot reached, so the cursor is committed
                    // there and not beyond it.
                    HitEnd = true;
                    break;
                }
                Number = Next;
            }
            // The position itself may have gone: then the nearest live record.
            if (!SlotVisible(Number)) {
                uint32_t Found = NextVisibleSlot(Number, Forward);
                if (Found == 0) Found = NextVisibleSlot(Number, !Forward);
                if (Found == 0) return SetEmpty();
                Number = Found;
            }
            CommitSlot(Number);
        } else {
            TOMBRIXIndexFile& File = FTableManager->IndexFile();
            FWorkEntry = FCurrentEntry;
            if (FFiltersInEffect && FilterKeysActive()) {
                // Over the sorted keys of the filtered records.
                bool Exact = false;
                // Pos is the first list key not below the current one. With keys A, C, E and the
                // cursor on C, Pos is 1 and one step forward goes to 2. If the cursor is on B,
                // which is not in the list, Pos is also 1 but already names the next record, hence
                // the 1 taken off. Backward, Pos - 1 is right in both cases.
                const uint32_t Pos = FilterKeyLowerBound(FCurrentEntry.Key.data(), Exact);
                int64_t Target = Forward ? static_cast<int64_t>(Pos) + Steps - (Exact ? 0 : 1)
                                         : static_cast<int64_t>(Pos) - Steps;
                // The target is a signed 64-bit number, so a step back past the start shows up as
                // negative instead of wrapping; either overshoot is held at the nearest key and
                // noted as an end.
                if (Target >= static_cast<int64_t>(FFilterKeyCount)) {
                    Target = static_cast<int64_t>(FFilterKeyCount) - 1;
                    HitEnd = true;
                } else if (Target < 0) {
                    Target = 0;
                    HitEnd = true;
                }
                if (!SeekFilterKey(static_cast<uint32_t>(Target), FWorkEntry)) {
                    // The list no longer matches the index: made again, and the step repeated.
                    BuildFilterKeys();
                    if (FilterKeysActive()) throw TCursorChanged{};
                    FFilterKeyCount = 0;
                    throw TCursorChanged{};
                }
            } else {
                for (uint32_t Step = 0; Step < Steps; ++Step) {
                    // Keeps the last visible entry. The inner loop may run through many hidden
                    // entries before it meets the end, and the cursor must then return here
                    // instead of staying on a hidden one.
                    FCheckEntry = FWorkEntry;
                    bool Reached = false;
                    for (;;) {
                        const TOMBRIXIndexResult Result = CheckedResult(
                            Forward ? File.NextEntry(this, FIndexPos, FWorkEntry) : File.PriorEntry(this, FIndexPos, FWorkEntry));
                        // Only the end of the index counts as running out of entries; another
                        // result that is not irOK leaves nothing to stand on, and the cursor
                        // becomes empty.
                        if (Result == irEnd) break;
                        if (Result != irOK) return SetEmpty();
                        // Visible entries of a range lie together: a step that left them is done.
                        if (FRangeInEffect && !KeyInRange(FWorkEntry.Key.data())) break;
                        if (!FFiltersInEffect || FFilterBitmap.BitSet(FWorkEntry.RecordNumber)) {
                            Reached = true;
                            break;
                        }
                    }
                    if (!Reached) {
                        FWorkEntry = FCheckEntry;
                        HitEnd = true;
                        break;
                    }
                }
            }
            FWorkEntry.AtEOF = false;
            // Without key statistics the sequence number has to be counted from the start of the
            // index, so it is done once for the final entry and not at each step.
            if (FNoKeyStatistics) FWorkEntry.SequenceNumber = static_cast<uint32_t>(CountedSequenceNumber(FWorkEntry));
            Commit(FWorkEntry);
        }
        // Exactly one flag goes up, so the position still counts as valid for HasPosition.
        if (HitEnd) {
            FEOF = Forward;
            FBOF = !Forward;
        } else {
            FBOF = FEOF = false;
        }
    });
}

// Looks for Key in the active index and returns true only for an equal entry that range and
// filters let through. On a miss, Nearest moves the cursor to the next visible entry, or to the
// last one with FEOF set when nothing follows. KeepEdges lets a cursor that stood at an edge
// return to it if the entry found lies there.
bool TOMBRIXCursor::SeekKey(const uint8_t* Key, bool Nearest, bool KeepEdges) {
    if (IsPhysicalNavigation() || FKeyLayout == nullptr) return false;
    const bool WasBOF = FBOF;
    const bool WasEOF = FEOF;
    bool Found = false;
    bool Moved = false;
    Retrying([&] {
        // Reset on each run, because a run that was interrupted may already have set them.
        Found = false;
        Moved = false;
        if (FTableManager->RecordCount() == 0) {
            SetEmpty();
            Moved = true;
            return;
        }
        TOMBRIXIndexFile& File = FTableManager->IndexFile();
        // For a range from 20 to 40, key 10 leads to the first visible entry and key 50 to the
        // last one with FEOF raised. Both cases end here, so below this block a Nearest seek has a
        // key inside the range.
        if (FRangeInEffect && Nearest) {
            // A key outside the range is served by the range's first or last entry.
            if (Layout().Compare(Key, FBeginBuffer.data()) < 0) {
                FWorkEntry = FCurrentEntry;
                if (!FirstVisible(FWorkEntry)) return SetEmpty();
                Commit(FWorkEntry);
                FBOF = FEOF = false;
                Moved = true;
                return;
            }
            if (Layout().Compare(Key, FEndBuffer.data()) > 0) {
                FWorkEntry = FCurrentEntry;
                if (!LastVisible(FWorkEntry)) return SetEmpty();
                Commit(FWorkEntry);
                FBOF = false;
                FEOF = true;
                Moved = true;
                return;
            }
        }
        FWorkEntry = FCurrentEntry;
        const TOMBRIXIndexResult Result = CheckedResult(File.SeekKey(this, FIndexPos, Key, FWorkEntry));
        if (Result == irEmpty) {
            SetEmpty();
            Moved = true;
            return;
        }
        if (Result == irOK && EntryVisible(FWorkEntry)) {
            Found = true;
            if (FNoKeyStatistics) FWorkEntry.SequenceNumber = static_cast<uint32_t>(CountedSequenceNumber(FWorkEntry));
            Commit(FWorkEntry);
            FBOF = FEOF = false;
            Moved = true;
            return;
        }
        // Until here only FWorkEntry has moved, so a plain seek that misses leaves the committed
        // entry and the flags as they were.
        if (!Nearest) return;
        bool AtEnd = FWorkEntry.AtEOF;
        // A key inside the range can still lead to an entry outside it: with entries 20, 30 and 50
        // and a range from 20 to 40, key 35 stops at 50. Nothing at or above the key is left in
        // the range, so this is handled like the end of the index, and LastVisible gives 30.
        if (!AtEnd && FRangeInEffect && !KeyInRange(FWorkEntry.Key.data())) AtEnd = true;
        if (AtEnd) {
            // Greater than every visible entry: the last one, after it.
            if (FRangeInEffect && !LastVisible(FWorkEntry)) return SetEmpty();
            FWorkEntry.AtEOF = false;
            if (FNoKeyStatistics) FWorkEntry.SequenceNumber = static_cast<uint32_t>(CountedSequenceNumber(FWorkEntry));
            Commit(FWorkEntry);
            FBOF = false;
            FEOF = true;
        } else {
            if (FNoKeyStatistics) FWorkEntry.SequenceNumber = static_cast<uint32_t>(CountedSequenceNumber(FWorkEntry));
            Commit(FWorkEntry);
            FBOF = FEOF = false;
        }
        Moved = true;
        if (FFiltersInEffect && !Found && !(FBOF && FEOF) && !EntryVisible(FCurrentEntry)) {
            // An entry the filters hide: the next visible one, else the last.
            FWorkEntry = FCurrentEntry;
            if (StepToVisible(FWorkEntry, true)) {
                Commit(FWorkEntry);
                FBOF = FEOF = false;
            } else {
                FWorkEntry = FCurrentEntry;
                if (!LastVisible(FWorkEntry)) return SetEmpty();
                Commit(FWorkEntry);
                FBOF = false;
                FEOF = true;
            }
        }
    });
    // A trial step towards the old edge decides. If the entry found is the first, MoveBy(-1)
    // cannot move and raises FBOF, as wanted. If it is the third, the step reaches the second
    // without the flag and MoveBy(1) goes back to the third. The same is done with the other signs
    // for the end.
    if (KeepEdges && Moved && !(FBOF && FEOF)) {
        if (WasBOF) {
            // Stays before the first record when the entry found is the first.
            MoveBy(-1);
            if (!FBOF) MoveBy(1);
        } else if (WasEOF) {
            MoveBy(1);
            if (!FEOF) MoveBy(-1);
        }
    }
    return Found;
}

// In index order Value counts from the first entry of the whole index, not of the range; callers
// that count within a range add its base first. A value below the first place goes to the first
// record with FBOF raised, one beyond the last to the last record with FEOF raised.
void TOMBRIXCursor::MoveToSequenceNumber(int32_t Value) {
    Retrying([&] {
        if (IsPhysicalNavigation()) {
            // The Value-th live slot.
            uint32_t Number = NextVisibleSlot(1, true);
            if (Number == 0) return SetEmpty();
            if (Value < 1) {
                CommitSlot(Number);
                FBOF = true;
                FEOF = false;
                return;
            }
            // The live slots are counted one by one, so the cost grows with Value. With slots 1, 2
            // and 4 live, 3 leads to slot 4, and 5 also ends on slot 4 but with FEOF set.
            for (int32_t Place = 1; Place < Value; ++Place) {
                const uint32_t Next = NextVisibleSlot(Number + 1, true);
                if (Next == 0) {
                    CommitSlot(Number);
                    FBOF = false;
                    FEOF = true;
                    return;
                }
                Number = Next;
            }
            CommitSlot(Number);
            FBOF = FEOF = false;
            return;
        }
        FWorkEntry = FCurrentEntry;
        // The walk starts at the first visible entry and covers the difference: if that entry has
        // sequence number 4, a Value of 6 becomes MoveBy(2).
        if (FBeginSequenceNumber <= 0 || FEndSequenceNumber < FBeginSequenceNumber || FNoKeyStatistics) {
            // No bounds to go by (an empty range, or no key statistics): walk.
            if (!FirstVisible(FWorkEntry)) return SetEmpty();
            if (FNoKeyStatistics) FWorkEntry.SequenceNumber = static_cast<uint32_t>(CountedSequenceNumber(FWorkEntry));
            Commit(FWorkEntry);
            FBOF = FEOF = false;
            const int32_t First = FSequenceNumber;
            if (Value < First) {
                FBOF = true;
                return;
            }
            if (Value > First) MoveBy(Value - First);
            return;
        }
        TOMBRIXIndexFile& File = FTableManager->IndexFile();
        if (Value < FBeginSequenceNumber) {
            if (!FirstVisible(FWorkEntry)) return SetEmpty();
            Commit(FWorkEntry);
            FBOF = true;
            FEOF = false;
            return;
        }
        if (Value > FEndSequenceNumber) {
            if (!LastVisible(FWorkEntry)) return SetEmpty();
            Commit(FWorkEntry);
            FBOF = false;
            FEOF = true;
            return;
        }
        const TOMBRIXIndexResult Result =
            CheckedResult(File.MoveToSequenceNumber(this, FIndexPos, static_cast<uint32_t>(Value), FWorkEntry));
        if (Result != irOK) return SetEmpty();
        FWorkEntry.AtEOF = false;
        // StepToVisible moves its location even when it fails, so the entry is kept in FCheckEntry
        // for the second search. That one runs backward, and a record found there is the last
        // visible one, which is why FEOF goes up.
        if (FFiltersInEffect && !EntryVisible(FWorkEntry)) {
            FCheckEntry = FWorkEntry;
            if (!StepToVisible(FWorkEntry, true)) {
                FWorkEntry = FCheckEntry;
                if (!StepToVisible(FWorkEntry, false)) return SetEmpty();
                Commit(FWorkEntry);
                FBOF = false;
                FEOF = true;
                return;
            }
        }
        Commit(FWorkEntry);
        FBOF = FEOF = false;
    });
}

// Sets the sequence numbers of the first and last entry of the range. Without a range, in physical
// order or with filters in effect they span the whole table; for an empty table that is 1 to 0,
// which GetRecordCount counts as none. With filters the count comes from FFilterRecordCount
// instead.
void TOMBRIXCursor::CalculateRangeBounds() {
    const int32_t Total = static_cast<int32_t>(GetTotalRecordCount());
    if (!FRangeInEffect || IsPhysicalNavigation() || FFiltersInEffect || FKeyLayout == nullptr) {
        FBeginSequenceNumber = 1;
        FEndSequenceNumber = Total;
        return;
    }
    // Begin above end is an empty range and not an error; zero in both bounds stands for it.
    if (Layout().Compare(FBeginBuffer.data(), FEndBuffer.data()) > 0) {
        FBeginSequenceNumber = FEndSequenceNumber = 0;
        return;
    }
    Retrying([&] {
        if (FNoKeyStatistics) {
            // Count the range's entries along the leaves.
            FBeginSequenceNumber = FEndSequenceNumber = 0;
            if (!FirstVisible(FCheckEntry)) return;
            FBeginSequenceNumber = CountedSequenceNumber(FCheckEntry);
            FEndSequenceNumber = FBeginSequenceNumber;
            TOMBRIXIndexFile& File = FTableManager->IndexFile();
            while (CheckedResult(File.NextEntry(this, FIndexPos, FCheckEntry)) == irOK &&
                   KeyInRange(FCheckEntry.Key.data()))
                ++FEndSequenceNumber;
            return;
        }
        TOMBRIXIndexFile& File = FTableManager->IndexFile();
        int32_t Begin = 0;
        int32_t End = 0;
        // With entries 10, 20, 30 and 40 numbered 1 to 4 and a range from 15 to 35, the begin seek
        // stops at 20, which gives 2. A begin key beyond the last entry leaves Begin at 0, and the
        // range is then found empty.
        TOMBRIXIndexResult Result = CheckedResult(File.SeekKey(this, FIndexPos, FBeginBuffer.data(), FCheckEntry));
        if (Result != irEmpty && !(Result == irNotFound && FCheckEntry.AtEOF))
            Begin = static_cast<int32_t>(FCheckEntry.SequenceNumber);
        Result = CheckedResult(File.SeekKey(this, FIndexPos, FEndBuffer.data(), FCheckEntry));
        // The entry reached is itself the end if it is equal to the key or is the last entry below
        // it. Otherwise it is the first entry above, and the end is one less: seeking 35 among 10,
        // 20, 30 and 40 stops at number 4, so End is 3.
        if (Result == irOK || (Result == irNotFound && FCheckEntry.AtEOF)) {
            End = static_cast<int32_t>(FCheckEntry.SequenceNumber);
        } else if (Result == irNotFound) {
            End = static_cast<int32_t>(FCheckEntry.SequenceNumber) - 1;
        }
        // A range that falls between two entries shows up as End below Begin: from 21 to 29 among
        // 10, 20, 30 and 40 gives Begin 3 and End 2. Both go to zero, the sign for empty.
        if (Begin <= 0 || End <= 0 || End < Begin) Begin = End = 0;
        FBeginSequenceNumber = Begin;
        FEndSequenceNumber = End;
    });
}

// --- The current record --------------------------------------------------------------------

void TOMBRIXCursor::PlanReadAhead(uint32_t RecordNumber, TOMBRIXReadDirection Direction) {
    // The record just read, read again (refreshed, verified, copied), neither continues the
    // run nor breaks it: a scan reads each record more than once on its way.
    if (RecordNumber != 0 && RecordNumber == FLastReadRecord) return;
    const bool Follows = Direction != rdNone && FLastReadRecord != 0 &&
                         (Direction == rdForward ? RecordNumber == FLastReadRecord + 1
                                                 : RecordNumber + 1 == FLastReadRecord);
    // A run of neighbouring records doubles the read-ahead up to the limit, so records 7, 8, 9 and
    // 10 read forward after a jump ask for 1, 2, 4 and 8 records. A jump, a turn or a read without
    // direction starts again at 1.
    FReadAheadRecords = Follows ? std::min(FReadAheadRecords * 2, OMBRIX_CURSOR_MAX_READ_AHEAD) : 1;
    FLastReadRecord = RecordNumber;
    FTableManager->SetReadAheadRecords(static_cast<uint32_t>(FReadAheadRecords));
}

bool TOMBRIXCursor::ReadRecord(uint32_t RecordNumber, uint8_t* Target, TOMBRIXReadDirection Direction) {
    if (RecordNumber == 0 || RecordNumber > FTableManager->PhysicalRecordsUsed()) return false;
    PlanReadAhead(RecordNumber, Direction);
    TOMBRIXRecord* Record = nullptr;
    if (!FTableManager->GetRecord(this, RecordNumber, Direction != rdNone, Direction, Record)) throw TCursorChanged{};
    // The copy takes no more than the stored record and the target both hold. A shorter record is
    // filled up with zeros below, so that no bytes of the record read before remain in the target.
    const uint32_t Size = std::min<uint32_t>(Record->Size(), FRecordSize);
    std::memcpy(Target, Record->Data(), Size);
    FTableManager->PutRecord(Record);
    if (Size < FRecordSize) std::memset(Target + Size, 0, FRecordSize - Size);
    // A live slot holds its own number; the copy says where it came from.
    if (Target[OMBRIX_RECORD_STATUS_OFFSET] != rsFree) PutRecordNo(Target, RecordNumber);
    CalculateExpressionFields(Target);
    return true;
}

// Reads the record at the position into FCurrentRecord; without a record to read the buffer
// becomes zeros. The direction serves read-ahead alone: rfReposition maps to rdNone, since finding
// a place again is not part of a scan.
void TOMBRIXCursor::RefreshCurrentRecord(TOMBRIXRefreshDirection Direction) {
    const TOMBRIXReadDirection ReadDirection =
        Direction == rfForward ? rdForward : Direction == rfBackward ? rdBackward : rdNone;
    Retrying([&] {
        const uint32_t Number = GetPhysicalRecordNumber();
        if (Number == 0 || !ReadRecord(Number, FCurrentRecord.data(), ReadDirection)) {
            std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
        }
    });
}

// Decides whether the record belongs to the current view, and corrects the view on the way: range
// bitmap, filter bitmap and filter count are changed to match the record. It is therefore not a
// plain test, and the buffer has to hold the record as it is now, with its own record number.
bool TOMBRIXCursor::RecordQualifies(const uint8_t* RecordBuffer) {
    if (FTableManager->PhysicalRecordsUsed() == 0) return false;
    const uint32_t Number = GetRecordNo(RecordBuffer);
    if (GetRecordStatus(RecordBuffer) == rsFree) {
        if (FFiltersInEffect && Number != 0) {
            FRangeBitmap.ClearBit(Number);
            for (auto& Filter : FFilters)
                if (Filter->IsActive) Filter->DeleteRecord(Number);
        }
        return false;
    }
    if (IsPhysicalNavigation()) return true;
    if (FRangeInEffect) {
        GetKeyValues(RecordBuffer, FQualifyKey.data());
        if (!KeyInRange(FQualifyKey.data())) {
            if (FFiltersInEffect && Number != 0) FRangeBitmap.ClearBit(Number);
            return false;
        }
        if (FFiltersInEffect && Number != 0) FRangeBitmap.SetBit(Number);
    }
    if (!FFiltersInEffect) return true;
    // A record changed since the bitmaps were built joins or leaves the filtered set here.
    bool Passes = true;
    // The loop does not stop at the first filter that fails: VerifyRecord is called on each active
    // one with the changed record.
    for (auto& Filter : FFilters)
        if (Filter->IsActive && !Filter->VerifyRecord(Number, RecordBuffer)) Passes = false;
    // Bit and count change together, and only when the bit disagrees with the answer; a record
    // verified twice is thus not counted twice. The bitmap is grown before the bit of a record
    // number beyond its present size is set.
    if (Number != 0 && FFilterBitmap.BitSet(Number) != Passes) {
        if (Passes) {
            FFilterBitmap.SetBitCount(std::max(FFilterBitmap.BitCount(), Number));
            FFilterBitmap.SetBit(Number);
            ++FFilterRecordCount;
        } else {
            FFilterBitmap.ClearBit(Number);
            if (FFilterRecordCount > 0) --FFilterRecordCount;
        }
    }
    return Passes;
}

// Moves on from a record that no longer belongs to the view until one does, and leaves the cursor
// empty if neither direction has one. FCurrentRecord must already hold the record at the position,
// so RefreshCurrentRecord comes before this call. The qualifying record is in FCurrentRecord on
// return.
void TOMBRIXCursor::VerifyCurrentRecord(TOMBRIXRefreshDirection Direction) {
    if (FBOF && FEOF) return;
    if (RecordQualifies(FCurrentRecord.data())) return;
    const bool ForwardFirst = Direction != rfBackward;
    // First in the direction of travel; at its end the other way, and a record found there
    // is reached from the far side.
    for (int Pass = 0; Pass < 2; ++Pass) {
        // For forward travel this gives forward in pass 0 and backward in pass 1; for rfBackward
        // it is the other way round.
        const bool Forward = (Pass == 0) == ForwardFirst;
        for (;;) {
            if (Forward ? FEOF : FBOF) break;
            MoveBy(Forward ? 1 : -1);
            if (FBOF && FEOF) return;
            RefreshCurrentRecord(Forward ? rfForward : rfBackward);
            if (RecordQualifies(FCurrentRecord.data())) {
                // A record found on the way back lies before the end that was reached first. A
                // forward read that runs out and returns to the third record thus ends there with
                // FEOF set, and its caller reports the end.
                if (Pass == 1) {
                    FEOF = ForwardFirst;
                    FBOF = !ForwardFirst;
                } else {
                    FBOF = FEOF = false;
                }
                return;
            }
        }
        if (Pass == 0) {
            // Turn round: the flag of the end reached no longer stops the way back.
            FBOF = FEOF = false;
        }
    }
    SetEmpty();
    std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
}

void TOMBRIXCursor::SetCurrentRecord(uint32_t RecordNumber) {
    if (RecordNumber == 0 || RecordNumber > FTableManager->PhysicalRecordsUsed()) {
        std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
        return;
    }
    TOMBRIXCursorReadOperation Read(*this);
    Retrying([&] {
        // Read into the scratch buffer and swapped in afterwards, so that a read interrupted by a
        // dropped cache does not leave FCurrentRecord half replaced.
        ReadRecord(RecordNumber, FScratchRecord.data(), rdNone);
        std::swap(FCurrentRecord, FScratchRecord);
        FCurRecordNumber = static_cast<int32_t>(RecordNumber);
        FBOF = FEOF = false;
        if (!IsPhysicalNavigation() && FKeyLayout != nullptr) {
            // The index position follows the record.
            GetKeyValues(FCurrentRecord.data(), FSearchKey.data());
            SeekKey(FSearchKey.data(), false, false);
            // The seek may have committed another number or missed altogether; the record asked
            // for remains the current one.
            FCurRecordNumber = static_cast<int32_t>(RecordNumber);
        }
    });
}

void TOMBRIXCursor::CopyCurrentRecord(uint8_t* RecordBuffer) const {
    if (RecordBuffer != nullptr) std::memcpy(RecordBuffer, FCurrentRecord.data(), FRecordSize);
}

void TOMBRIXCursor::ClearRecord(uint8_t* RecordBuffer) const {
    if (RecordBuffer != nullptr) std::memset(RecordBuffer, 0, FRecordSize);
}

// --- Moving, public ------------------------------------------------------------------------

void TOMBRIXCursor::MoveToEdge(bool AtBegin) {
    // First the outermost qualifying record is looked for inward from the edge, then one step
    // outward raises the flag of the edge. Stepping out without the check first could leave the
    // cursor beside a record that no longer belongs to the view.
    const TOMBRIXRefreshDirection Inward = AtBegin ? rfForward : rfBackward;
    const TOMBRIXRefreshDirection Outward = AtBegin ? rfBackward : rfForward;
    if (AtBegin) {
        MoveToFirstEntry();
    } else {
        MoveToLastEntry();
    }
    RefreshCurrentRecord(Inward);
    VerifyCurrentRecord(Inward);
    if (FBOF && FEOF) return;
    MoveBy(AtBegin ? -1 : 1);
    RefreshCurrentRecord(Outward);
    VerifyCurrentRecord(Outward);
}

void TOMBRIXCursor::SetToBegin() {
    TOMBRIXCursorReadOperation Read(*this);
    MoveToEdge(true);
}

void TOMBRIXCursor::SetToEnd() {
    TOMBRIXCursorReadOperation Read(*this);
    MoveToEdge(false);
}

bool TOMBRIXCursor::SetToRecordNumber(int32_t Value) {
    TOMBRIXCursorReadOperation Read(*this);
    if (IsPhysicalNavigation()) {
        MoveToSequenceNumber(Value);
    } else {
        // Value counts within the range; the index counts from its first entry.
        const int32_t Base = FBeginSequenceNumber > 0 ? FBeginSequenceNumber : 1;
        // For a range that begins at sequence number 5, record 3 of the range is 7 in the index. A
        // value below 1 becomes 4, just below the range, and leads before its first record.
        MoveToSequenceNumber(Value < 1 ? Base - 1 : Value + Base - 1);
    }
    RefreshCurrentRecord(rfForward);
    VerifyCurrentRecord(rfForward);
    // Reaching an edge means the number does not exist. Even away from the edges the verification
    // may have moved on to another record, so in index order the number is compared once more.
    if (FBOF || FEOF) return false;
    if (IsPhysicalNavigation()) return Value >= 1;
    return GetRecordNumber() == Value;
}

// The single step behind the sequential reads and the record blocks: move, read the record, verify
// it. Verification can raise FEOF or FBOF by itself, so callers test the flag after this call and
// not before.
void TOMBRIXCursor::StepForRead(bool Forward) {
    if (Forward) {
        // Before the first record the position already is that first record, so the cursor goes to
        // the first entry instead of stepping, which would skip it. Looking it up again also picks
        // up a record that has arrived in front of it. At FEOF the cursor does not move.
        if (FBOF) {
            MoveToFirstEntry();
        } else if (!FEOF) {
            MoveBy(1);
        }
        RefreshCurrentRecord(rfForward);
        VerifyCurrentRecord(rfForward);
    } else {
        if (FEOF) {
            MoveToLastEntry();
        } else if (!FBOF) {
            MoveBy(-1);
        }
        RefreshCurrentRecord(rfBackward);
        VerifyCurrentRecord(rfBackward);
    }
}

uint16_t TOMBRIXCursor::GetNextRecord(uint8_t* RecordBuffer) {
    TOMBRIXCursorReadOperation Read(*this);
    StepForRead(true);
    if (FEOF) {
        ClearRecord(RecordBuffer);
        return OMBRIX_EOF;
    }
    CopyCurrentRecord(RecordBuffer);
    return OMBRIX_NONE;
}

uint16_t TOMBRIXCursor::GetPriorRecord(uint8_t* RecordBuffer) {
    TOMBRIXCursorReadOperation Read(*this);
    StepForRead(false);
    if (FBOF) {
        ClearRecord(RecordBuffer);
        return OMBRIX_BOF;
    }
    CopyCurrentRecord(RecordBuffer);
    return OMBRIX_NONE;
}

uint16_t TOMBRIXCursor::GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt) {
    TOMBRIXCursorReadOperation Read(*this);
    // The caller now sees the record that stood in for the gone one, so the next step forward has
    // to go past it.
    FStandsInForGone = false;
    if (LockIt && !FBOF && !FEOF && HasPosition()) StartEdit(RecordBuffer);
    if (FBOF && FEOF) {
        ClearRecord(RecordBuffer);
        return OMBRIX_NOCURRREC;
    }
    // At one edge only the code is returned; the caller's buffer is not cleared as it is for an
    // empty cursor.
    if (FBOF) return OMBRIX_BOF;
    if (FEOF) return OMBRIX_EOF;
    CopyCurrentRecord(RecordBuffer);
    return OMBRIX_NONE;
}

// --- Numbers and counts --------------------------------------------------------------------

int32_t TOMBRIXCursor::GetRecordCount() const {
    if (FFiltersInEffect) return FFilterRecordCount;
    // An empty range has 0 in both bounds and an empty table has 1 to 0; both are caught here
    // before the subtraction.
    if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0) return 0;
    return FEndSequenceNumber - FBeginSequenceNumber + 1;
}

// The number counts within the range: sequence number 7 in a range from 5 to 9 is record 3. It is
// 0 in physical order, where CommitSlot keeps no sequence number.
int32_t TOMBRIXCursor::GetRecordNumber() {
    if (GetRecordCount() == 0 || FSequenceNumber <= 0) return 0;
    return FSequenceNumber - FBeginSequenceNumber + 1;
}

// At a single edge the number of the neighbouring record is still given, so RefreshCurrentRecord
// fills the buffer there too; 0 stands for no record.
uint32_t TOMBRIXCursor::GetPhysicalRecordNumber() const {
    if (FBOF && FEOF) return 0;
    if (IsPhysicalNavigation()) return static_cast<uint32_t>(FCurRecordNumber);
    return FCurrentEntry.PageNumber != 0 ? FCurrentEntry.RecordNumber : 0;
}

uint32_t TOMBRIXCursor::GetTotalRecordCount() const { return FTableManager != nullptr ? FTableManager->RecordCount() : 0; }

// --- Index changes -------------------------------------------------------------------------

void TOMBRIXCursor::ChangeIndex(uint8_t Pos) {
    TOMBRIXCursorReadOperation Read(*this);
    // The range is expressed in keys of the index being left and cannot be carried over to another
    // order.
    ClearRange();
    // Taken before SelectIndex, while HasPosition still answers for the old order.
    const bool HadRecord = HasPosition() && GetRecordStatus(FCurrentRecord.data()) != rsFree &&
                           GetRecordNo(FCurrentRecord.data()) != 0;
    const bool WasBOF = FBOF, WasEOF = FEOF;
    SelectIndex(Pos);
    UpdateFiltersInEffect();
    if (HadRecord) {
        // The current record stays current: found again by its key in the new order (the
        // entry is marked as a place to find again; its page means nothing in this index).
        FCurRecordNumber = static_cast<int32_t>(GetRecordNo(FCurrentRecord.data()));
        FCurrentEntry.PageNumber = IsPhysicalNavigation() ? 0 : 1;
        FBOF = WasBOF && !WasEOF;
        FEOF = WasEOF && !WasBOF;
    } else {
        FCurRecordNumber = 0;
        FCurrentEntry.PageNumber = 0;
        FBOF = FEOF = true;
    }
    // Tells RefreshPosition to build the key from FCurrentRecord, as the committed key is of the
    // old index. The flag stays set until a refresh completes, so FCurrentRecord must not be
    // replaced before RepositionCurrentRecord below.
    FRepositionFromRecord = true;
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
}

// --- Bookmarks -----------------------------------------------------------------------------

void TOMBRIXCursor::GetBookmark(uint8_t* BookmarkBuffer) const {
    // A bookmark is the record number in physical order and the whole key of the current entry in
    // index order, so it is valid only for the order it was taken in. Zeros stand for no position.
    if (BookmarkBuffer == nullptr) return;
    if (IsPhysicalNavigation()) {
        StoreLE32(BookmarkBuffer, static_cast<uint32_t>(FBOF && FEOF ? 0 : FCurRecordNumber));
        return;
    }
    if (!HasPosition() || FCurrentEntry.Key.size() != FKeySize) {
        std::memset(BookmarkBuffer, 0, FKeySize);
        return;
    }
    std::memcpy(BookmarkBuffer, FCurrentEntry.Key.data(), FKeySize);
}

void TOMBRIXCursor::ClearBookmark(uint8_t* BookmarkBuffer) const {
    if (BookmarkBuffer != nullptr) std::memset(BookmarkBuffer, 0, GetBookmarkSize());
}

// Both bookmarks must come from the order now active. Record numbers are compared, not subtracted,
// because an unsigned difference could not show which one is smaller.
int TOMBRIXCursor::CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) const {
    if (IsPhysicalNavigation()) {
        const uint32_t A = LoadLE32(FirstBuffer);
        const uint32_t B = LoadLE32(SecondBuffer);
        return A < B ? -1 : A > B ? 1 : 0;
    }
    return CompareKeys(FirstBuffer, SecondBuffer, FKeySize);
}

// Goes to the bookmark or its neighbour, then reads and verifies the record. NearSet accepts
// whatever place that gives and also keeps an edge; without it the result is true only if the
// cursor stands exactly on the bookmark.
bool TOMBRIXCursor::InternalSetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet) {
    if (IsPhysicalNavigation()) {
        // The number is held between 1 and the last used slot before the search: bookmark 12 in a
        // table with 9 used slots starts at 9. Zero means the bookmark had no position, and the
        // cursor does not move.
        int64_t Number = LoadLEInt32(BookmarkBuffer);
        if (Number != 0) {
            const int64_t Used = FTableManager->PhysicalRecordsUsed();
            if (Number < 1) Number = 1;
            if (Number > Used) Number = Used;
            Retrying([&] {
                uint32_t Found = NextVisibleSlot(static_cast<uint32_t>(Number), true);
                if (Found == 0) Found = NextVisibleSlot(static_cast<uint32_t>(Number), false);
                if (Found == 0) return SetEmpty();
                CommitSlot(Found);
                FBOF = FEOF = false;
            });
        }
    } else {
        std::memcpy(FSearchKey.data(), BookmarkBuffer, FKeySize);
        SeekKey(FSearchKey.data(), true, NearSet);
    }
    RefreshCurrentRecord(rfForward);
    VerifyCurrentRecord(rfForward);
    if (NearSet) return true;
    if (FBOF && FEOF) return false;
    // The comparison is with the number in the buffer, not with the one adjusted above, so a
    // neighbour does not pass for the record asked for.
    if (IsPhysicalNavigation()) return static_cast<uint32_t>(FCurRecordNumber) == LoadLE32(BookmarkBuffer);
    return FCurrentEntry.Key.size() == FKeySize && CompareBookmarks(FCurrentEntry.Key.data(), BookmarkBuffer) == 0;
}

// With SuppressChangeDetection no read operation is begun here, so neither the lock nor the stamps
// are looked at and the seek relies on the state as it stands.
bool TOMBRIXCursor::SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection) {
    if (BookmarkBuffer == nullptr) return false;
    if (SuppressChangeDetection) return InternalSetToBookmark(BookmarkBuffer, NearSet);
    TOMBRIXCursorReadOperation Read(*this);
    return InternalSetToBookmark(BookmarkBuffer, NearSet);
}

void TOMBRIXCursor::VerifyBookmarkPosition(const uint8_t* BookmarkBuffer, bool WasBOF, bool WasEOF) {
    // A local cursor is always in step with itself: only a differing bookmark moves it.
    std::vector<uint8_t> Current(GetBookmarkSize());
    GetBookmark(Current.data());
    if (CompareBookmarks(Current.data(), BookmarkBuffer) != 0) SetToBookmark(BookmarkBuffer, true, false);
}

// --- Seeks ---------------------------------------------------------------------------------

// The key of a search or range end: the given key, or the key of the given record; a partial
// search fills it after the compare length (low, or high for a range's end).
void TOMBRIXCursor::BuildSearchKey(bool KeyProvided, const uint8_t* Buffer, int32_t FieldCount, uint16_t PartialLength,
                                   bool High, uint8_t* Key, uint32_t& CompareLength) const {
    // Clearing first makes the key of a null buffer all zeros rather than what an earlier search
    // left there.
    std::memset(Key, 0, FKeySize);
    if (Buffer != nullptr) {
        if (KeyProvided) {
            std::memcpy(Key, Buffer, FKeySize);
        } else {
            GetKeyValues(Buffer, Key);
        }
    }
    // A key of a non-unique index ends in a suffix the searcher does not know, so a search there
    // is partial even when all fields are given. With three key fields, a unique index takes two
    // fields as partial and three as the full key; a non-unique one raises a count of 0 to 3 and
    // compares up to the suffix.
    const bool Partial = (FieldCount >= 1 && FieldCount < FKeyFieldCount) || !FKeyUnique ||
                         (FieldCount == 0 && PartialLength != 0);
    if (!FKeyUnique && FieldCount == 0 && PartialLength == 0) FieldCount = FKeyFieldCount;
    if (!Partial) {
        CompareLength = FKeySize;
        return;
    }
    // A negative count is raised to 0 before the cast, which would otherwise make it a very large
    // number.
    CompareLength = Layout().CompareLengthFor(static_cast<uint32_t>(std::max(FieldCount, 0)), PartialLength);
    if (CompareLength > FKeySize) CompareLength = FKeySize;
    // The tail after the compared part decides on which side of its group the key falls: filled
    // low it sorts before the entries that share the beginning, filled high after them. That is
    // why a range's end is filled high and a search low.
    if (High) {
        FillKeyHigh(Key, CompareLength);
    } else {
        FillKeyLow(Key, CompareLength);
    }
}

bool TOMBRIXCursor::InternalFind(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
                                 uint16_t PartialLength, uint8_t* NewRecordBuffer, uint32_t& CompareLength) {
    if (IsPhysicalNavigation() || FKeyLayout == nullptr) return false;
    BuildSearchKey(KeyProvided, Buffer, SearchFieldCount, PartialLength, false, FSearchKey.data(), CompareLength);
    const bool Partial = CompareLength < FKeySize;
    bool Result = false;
    bool Positioned = true;
    if (Partial) {
        // The filled-up key itself need not exist, so the result of the seek is ignored. The
        // nearest entry is taken, and the search has succeeded if it agrees with the key over
        // CompareLength bytes.
        SeekKey(FSearchKey.data(), true, false);
        Result = GetRecordCount() != 0 && HasPosition() && !FEOF &&
                 CompareKeys(FCurrentEntry.Key.data(), FSearchKey.data(), CompareLength) == 0;
    } else {
        // A full-key search that misses without soft seek leaves the cursor where it was.
        // Comparing the place before and after tells whether it moved; if not, a cursor that stood
        // after the last record must not be pulled onto that record below.
        const int32_t Before = FCurRecordNumber;
        const bool BeforeBOF = FBOF, BeforeEOF = FEOF;
        Result = SeekKey(FSearchKey.data(), IsSoftSeek, false);
        Positioned = Result || IsSoftSeek || Before != FCurRecordNumber || BeforeBOF != FBOF || BeforeEOF != FEOF;
    }
    RefreshCurrentRecord(rfForward);
    VerifyCurrentRecord(rfForward);
    if (Positioned && FEOF && !FBOF) {
        // Past the end: the last record.
        MoveToLastEntry();
        RefreshCurrentRecord(rfBackward);
        VerifyCurrentRecord(rfBackward);
    }
    // The verification may have moved on to another record since the seek, so the key is made
    // again from the record now in the buffer and compared over the same length.
    if (Result && !IsSoftSeek) {
        // The record now current must still carry the key.
        GetKeyValues(FCurrentRecord.data(), FQualifyKey.data());
        Result = !(FBOF && FEOF) && CompareKeys(FQualifyKey.data(), FSearchKey.data(), CompareLength) == 0;
    }
    // Copied even when nothing was found, so the caller gets the record the cursor came to rest
    // on; a null buffer is ignored.
    CopyCurrentRecord(NewRecordBuffer);
    return Result;
}

bool TOMBRIXCursor::Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
                         uint16_t PartialLength, uint8_t* NewRecordBuffer) {
    if (Buffer == nullptr) return false;
    TOMBRIXCursorReadOperation Read(*this);
    uint32_t CompareLength = 0;
    return InternalFind(KeyProvided, Buffer, SearchFieldCount, IsSoftSeek, PartialLength, NewRecordBuffer,
                        CompareLength);
}

bool TOMBRIXCursor::ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer) {
    if (Buffer == nullptr || IsPhysicalNavigation() || FKeyLayout == nullptr) return false;
    TOMBRIXCursorReadOperation Read(*this);
    GetKeyValues(Buffer, FSearchKey.data());
    // In a non-unique index the comparison leaves out the suffix at the end of the key, so the
    // first of several entries with equal fields is a match. Filling that part low makes the seek
    // land on the first of them.
    const uint32_t Length = FKeyUnique ? FKeySize : FKeySize - OMBRIX_KEY_SUFFIX_SIZE;
    bool Found = false;
    if (FKeyUnique) {
        Found = SeekKey(FSearchKey.data(), false, false);
    } else {
        FillKeyLow(FSearchKey.data(), Length);
        Retrying([&] {
            Found = false;
            bool Exact = false;
            FWorkEntry = FCurrentEntry;
            if (!SeekNotBelow(FSearchKey.data(), FWorkEntry, Exact)) return;
            if (!KeyInRange(FWorkEntry.Key.data()) ||
                CompareKeys(FWorkEntry.Key.data(), FSearchKey.data(), Length) != 0)
                return;
            if (FNoKeyStatistics) FWorkEntry.SequenceNumber = static_cast<uint32_t>(CountedSequenceNumber(FWorkEntry));
            Commit(FWorkEntry);
            FBOF = FEOF = false;
            Found = true;
        });
    }
    // A miss leaves NewRecordBuffer as the caller passed it.
    if (!Found) return false;
    RefreshCurrentRecord(rfForward);
    CopyCurrentRecord(NewRecordBuffer);
    return true;
}

bool TOMBRIXCursor::CompareFind(const uint8_t* Buffer, int32_t SearchFieldCount) {
    if (Buffer == nullptr || IsPhysicalNavigation() || FKeyLayout == nullptr) return false;
    GetKeyValues(Buffer, FSearchKey.data());
    bool Result = false;
    if (SearchFieldCount >= 1 && SearchFieldCount < FKeyFieldCount) {
        const uint32_t Length = Layout().CompareLengthFor(static_cast<uint32_t>(SearchFieldCount), 0);
        FillKeyLow(FSearchKey.data(), Length);
        SeekKey(FSearchKey.data(), true, false);
        Result = HasPosition() && !FEOF && CompareKeys(FCurrentEntry.Key.data(), FSearchKey.data(), Length) <= 0;
    } else {
        Result = SeekKey(FSearchKey.data(), false, false);
    }
    if (FEOF && !FBOF) MoveToLastEntry();
    RefreshCurrentRecord(rfForward);
    return Result;
}

bool TOMBRIXCursor::FindUsingIndex(uint8_t IndexPosToUse, uint16_t NumberOfFields, const uint8_t* RecordBuffer,
                                   uint16_t LastPartialLength, uint8_t* NewRecordBuffer) {
    const uint8_t Active = FIndexPos;
    // Where to come back to when nothing is found.
    std::vector<uint8_t> Home(GetBookmarkSize());
    // Taken before another index is selected, since the bookmark is only valid in the active
    // order.
    GetBookmark(Home.data());
    const bool HomeBOF = FBOF, HomeEOF = FEOF;
    const bool Other = IndexPosToUse != Active;
    if (Other) {
        SelectIndex(IndexPosToUse);
        // The search on the other index runs unfiltered; the filter key list, sorted for the
        // active order, is detached meanwhile. Whether the filters let the record through is
        // settled after the return to the active order.
        FFiltersInEffect = false;
        FFilterKeyIndexPos = OMBRIX_NO_INDEX_POS;
    }
    bool Result = false;
    try {
        int32_t FieldCount = NumberOfFields;
        uint16_t Partial = 0;
        // The partial length applies to the last field: three fields with a length of 4 mean two
        // whole fields and the first part of the third.
        if (LastPartialLength != 0) {
            FieldCount = NumberOfFields - 1;
            Partial = LastPartialLength;
        }
        // A search on an index that is not the active one reads without the active range.
        const bool SavedRange = FRangeInEffect;
        if (Other) FRangeInEffect = false;
        if (Other) CalculateRangeBounds();
        uint32_t CompareLength = 0;
        Result = InternalFind(false, RecordBuffer, FieldCount == 0 && Partial == 0 ? 0 : FieldCount, false, Partial,
                              nullptr, CompareLength);
        if (Other) FRangeInEffect = SavedRange;
    } catch (...) {
        if (Other) {
            SelectIndex(Active);
            UpdateFiltersInEffect();
        }
        throw;
    }
    if (Other) {
        SelectIndex(Active);
        UpdateFiltersInEffect();
        // The bounds still describe the index that was searched, and they have to be recalculated
        // for the active order before anything is positioned by them.
        CalculateRangeBounds();
        if (FFiltersInEffect) BuildFilterKeys();
        if (Result) {
            // The record found, now seen in the active order.
            FRepositionFromRecord = true;
            FCurrentEntry.PageNumber = IsPhysicalNavigation() ? 0 : 1;
            FCurRecordNumber = static_cast<int32_t>(GetRecordNo(FCurrentRecord.data()));
            // Remembered before repositioning, which overwrites FCurrentRecord and may come to
            // rest on a neighbour; comparing the two IDs shows whether it is still the same
            // record.
            const int32_t FoundID = GetRecordID(FCurrentRecord.data());
            FBOF = FEOF = false;
            RepositionCurrentRecord();
            // Filters of the active order may hide the record found: then it is not found.
            Result = !(FBOF || FEOF) && GetRecordID(FCurrentRecord.data()) == FoundID;
        } else {
            if (IsPhysicalNavigation()) {
                InternalSetToBookmark(Home.data(), true);
            } else {
                std::memcpy(FSearchKey.data(), Home.data(), FKeySize);
                // The old flags have to be in place before SeekKey, which reads them on entry in
                // order to put the cursor back at its edge.
                FBOF = HomeBOF;
                FEOF = HomeEOF;
                // There was no record to return to, so the bookmark holds zeros; the cursor goes
                // before the first record if there is one now.
                if (HomeBOF && HomeEOF) {
                    MoveToFirstEntry();
                    if (!(FBOF && FEOF)) MoveBy(-1);
                } else {
                    SeekKey(FSearchKey.data(), true, true);
                }
                RefreshCurrentRecord(rfReposition);
            }
        }
    }
    if (Result) CopyCurrentRecord(NewRecordBuffer);
    return Result;
}

bool TOMBRIXCursor::Locate(uint16_t NumberOfFields, const uint16_t* Fields, const uint8_t* RecordBuffer,
                           bool IsCaseInsensitive, uint16_t LastPartialLength, uint8_t* NewRecordBuffer) {
    if (NumberOfFields == 0 || Fields == nullptr || RecordBuffer == nullptr) return false;
    TOMBRIXCursorReadOperation Read(*this);
    uint8_t Available = 0;
    // FindUsingIndex drops the range when it searches another index and could then find a record
    // outside it. With a range in effect, only the active index is therefore used; otherwise the
    // search is made through a filter.
    if (IndexAvailableForFields(NumberOfFields, Fields, IsCaseInsensitive, false, Available) &&
        (!FRangeInEffect || Available == FIndexPos))
        return FindUsingIndex(Available, NumberOfFields, RecordBuffer, LastPartialLength, NewRecordBuffer);
    return LocateByFilter(NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive, LastPartialLength, NewRecordBuffer);
}

// --- Ranges --------------------------------------------------------------------------------

void TOMBRIXCursor::SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                             const uint8_t* EndBuffer, int32_t EndFieldCount) {
    if (IsPhysicalNavigation() || FKeyLayout == nullptr) return;
    TOMBRIXCursorReadOperation Read(*this);
    uint32_t Length = 0;
    std::fill(FBeginBuffer.begin(), FBeginBuffer.end(), 0);
    std::fill(FEndBuffer.begin(), FEndBuffer.end(), 0);
    // The begin key is filled low and the end key high. A range whose two ends give the same value
    // for the first field alone thus takes in every entry with that value, whatever its other
    // fields hold.
    BuildSearchKey(KeysProvided, BeginBuffer, BeginFieldCount, 0, false, FBeginBuffer.data(), Length);
    BuildSearchKey(KeysProvided, EndBuffer, EndFieldCount, 0, true, FEndBuffer.data(), Length);
    // Set before the refresh, because CalculateRangeBounds and KeyInRange read it.
    FRangeInEffect = true;
    RefreshRangeAndFilters();
    // Looks for the current record again under the new range. The bounds were calculated by the
    // line above, hence the second argument.
    RefreshPosition(false, true);
}

// Lifts the range and keeps the cursor at its record: the refresh seeks the same key again, now
// among the entries of the whole index.
void TOMBRIXCursor::ResetRange() {
    TOMBRIXCursorReadOperation Read(*this);
    ClearRange();
    RefreshRangeAndFilters();
    RefreshPosition(false, true);
}

// --- Record blocks -------------------------------------------------------------------------

void TOMBRIXCursor::ReadForward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer,
                                uint16_t& Result) {
    // NumRecords is both the room in the buffers and the number read, so the request is kept
    // before it is overwritten.
    const int32_t Wanted = NumRecords;
    const uint32_t BookmarkSize = GetBookmarkSize();
    Result = OMBRIX_NONE;
    for (int32_t Slot = 0; Slot < Wanted; ++Slot) {
        uint8_t* Record = RecordsBuffer + static_cast<size_t>(Slot) * FRecordSize;
        uint8_t* Bookmark = BookmarksBuffer != nullptr ? BookmarksBuffer + static_cast<size_t>(Slot) * BookmarkSize : nullptr;
        StepForRead(true);
        if (FEOF) {
            ClearRecord(Record);
            ClearBookmark(Bookmark);
            // Slot equals the number of records already delivered: if the end comes at Slot 2,
            // records 0 and 1 are filled and the count is 2. The slot after them is cleared, later
            // ones are left as they were.
            NumRecords = Slot;
            Result = OMBRIX_EOF;
            return;
        }
        CopyCurrentRecord(Record);
        GetBookmark(Bookmark);
    }
    NumRecords = Wanted;
}

// Fills the buffers from the last slot towards the first, so the block is in forward order
// although it is read backward. If the beginning comes early, the records lie at the end of the
// buffer; Compact moves them to the front.
void TOMBRIXCursor::ReadBackward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer, bool Compact,
                                 uint16_t& Result) {
    const int32_t Wanted = NumRecords;
    const uint32_t BookmarkSize = GetBookmarkSize();
    Result = OMBRIX_NONE;
    int32_t Read = 0;
    for (int32_t Slot = Wanted - 1; Slot >= 0; --Slot) {
        uint8_t* Record = RecordsBuffer + static_cast<size_t>(Slot) * FRecordSize;
        uint8_t* Bookmark = BookmarksBuffer != nullptr ? BookmarksBuffer + static_cast<size_t>(Slot) * BookmarkSize : nullptr;
        StepForRead(false);
        if (FBOF) {
            ClearRecord(Record);
            ClearBookmark(Bookmark);
            Result = OMBRIX_BOF;
            break;
        }
        CopyCurrentRecord(Record);
        GetBookmark(Bookmark);
        ++Read;
    }
    NumRecords = Read;
    // With 5 wanted and 2 read the records lie in slots 3 and 4, and First is 3; the move puts
    // them in slots 0 and 1. It has to be memmove because source and target overlap once more than
    // half of the block was read.
    if (Read < Wanted && Compact && Read > 0) {
        const size_t First = static_cast<size_t>(Wanted - Read);
        std::memmove(RecordsBuffer, RecordsBuffer + First * FRecordSize, static_cast<size_t>(Read) * FRecordSize);
        if (BookmarksBuffer != nullptr)
            std::memmove(BookmarksBuffer, BookmarksBuffer + First * BookmarkSize, static_cast<size_t>(Read) * BookmarkSize);
    }
}

uint16_t TOMBRIXCursor::ReadFirstRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    TOMBRIXCursorReadOperation Read(*this);
    MoveToFirstEntry();
    // Raises FBOF, so that the first step of ReadForward delivers the first record; standing on it
    // without the flag, the step would go to the second.
    if (!(FBOF && FEOF)) MoveBy(-1);
    uint16_t Result = OMBRIX_NONE;
    ReadForward(NumRecords, RecordsBuffer, BookmarksBuffer, Result);
    return Result;
}

uint16_t TOMBRIXCursor::ReadNextRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    TOMBRIXCursorReadOperation Read(*this);
    uint16_t Result = OMBRIX_NONE;
    ReadForward(NumRecords, RecordsBuffer, BookmarksBuffer, Result);
    return Result;
}

uint16_t TOMBRIXCursor::ReadPriorRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    TOMBRIXCursorReadOperation Read(*this);
    uint16_t Result = OMBRIX_NONE;
    ReadBackward(NumRecords, RecordsBuffer, BookmarksBuffer, true, Result);
    return Result;
}

uint16_t TOMBRIXCursor::ReadLastRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    TOMBRIXCursorReadOperation Read(*this);
    MoveToLastEntry();
    // Raises FEOF for the same reason: the first step backward then delivers the last record and
    // not the one before it.
    if (!(FBOF && FEOF)) MoveBy(1);
    uint16_t Result = OMBRIX_NONE;
    ReadBackward(NumRecords, RecordsBuffer, BookmarksBuffer, true, Result);
    return Result;
}

uint16_t TOMBRIXCursor::ReadAbsoluteRecordBlock(int32_t ReadOffset, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                                uint8_t* BookmarksBuffer) {
    TOMBRIXCursorReadOperation Read(*this);
    // The block starts at record ReadOffset: the cursor goes to the record before it (before
    // the first record for an offset of 1 or less), and the forward read steps on from there.
    const int32_t Target = ReadOffset - 1;
    // Of 100 records, an offset of 81 makes Target 80; that is past the middle, so the cursor goes
    // to the last record and back 20, and the read begins at 81. A Target of 30 is reached from
    // the first record in 29 steps.
    if (FResultSet && FSourceTable) {
        // A query's result is reached from its nearer end.
        const int32_t Count = GetRecordCount();
        if (Target < 1) {
            MoveToFirstEntry();
        } else if (Target > Count / 2) {
            MoveToLastEntry();
            if (!(FBOF && FEOF) && Target != Count) MoveBy(Target - Count);
        } else {
            MoveToFirstEntry();
            if (!(FBOF && FEOF) && Target > 1) MoveBy(Target - 1);
        }
    } else if (IsPhysicalNavigation()) {
        MoveToSequenceNumber(Target);
    } else {
        const int32_t Base = FBeginSequenceNumber > 0 ? FBeginSequenceNumber : 1;
        MoveToSequenceNumber(Target < 1 ? Base - 1 : Target + Base - 1);
    }
    RefreshCurrentRecord(rfForward);
    VerifyCurrentRecord(rfForward);
    // An offset of 1 or less must begin with the first record, so FBOF is raised even if the
    // positioning ended without it.
    if (Target < 1 && !(FBOF && FEOF)) {
        FBOF = true;
        FEOF = false;
    }
    uint16_t Result = OMBRIX_NONE;
    ReadForward(NumRecords, RecordsBuffer, BookmarksBuffer, Result);
    return Result;
}

uint16_t TOMBRIXCursor::ReadBookmarkRecordBlock(int32_t ReadOffset, const uint8_t* BookmarkBuffer, bool ResetPosition,
                                                int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    TOMBRIXCursorReadOperation Read(*this);
    if (BookmarkBuffer == nullptr || !InternalSetToBookmark(BookmarkBuffer, false)) {
        NumRecords = 0;
        return OMBRIX_EOF;
    }
    // The read that follows steps forward once, so an offset of 0 begins with the bookmarked
    // record itself and an offset of 1 with the one after it.
    MoveBy(ReadOffset - 1);
    FEOF = false;
    uint16_t Result = OMBRIX_NONE;
    ReadForward(NumRecords, RecordsBuffer, BookmarksBuffer, Result);
    // Returns the cursor to the bookmark or, if that record has gone, to a neighbour; otherwise it
    // stays where the block ended.
    if (ResetPosition) InternalSetToBookmark(BookmarkBuffer, true);
    return Result;
}

// Reads each record of a block again by its bookmark and writes the outcome into the record's
// status byte. The bookmarks are needed as input, so without them nothing is done. The cursor is
// not brought back afterwards but stays where the last slot took it.
void TOMBRIXCursor::RefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    if (RecordsBuffer == nullptr || BookmarksBuffer == nullptr) return;
    if (!FTableManager->SessionManager().StrictChangeDetection()) Refresh();
    // Held around the whole loop, so that all slots are read under one operation instead of being
    // checked for changes one by one.
    TOMBRIXCursorReadOperation Read(*this);
    const uint32_t BookmarkSize = GetBookmarkSize();
    for (int32_t Slot = 0; Slot < NumRecords; ++Slot) {
        uint8_t* Record = RecordsBuffer + static_cast<size_t>(Slot) * FRecordSize;
        uint8_t* Bookmark = BookmarksBuffer + static_cast<size_t>(Slot) * BookmarkSize;
        // An engine error concerns its own slot: it is noted there and the next slots are still
        // read. Exceptions of other types end the loop.
        try {
            if (InternalSetToBookmark(Bookmark, false)) {
                CopyCurrentRecord(Record);
                Record[OMBRIX_RECORD_STATUS_OFFSET] = rbRead;
                GetBookmark(Bookmark);
            } else {
                ClearRecord(Record);
                Record[OMBRIX_RECORD_STATUS_OFFSET] = rbGone;
                // For a record that has gone or failed, the record number field carries the error
                // code; the caller has to look at the status byte before using it as a number.
                PutRecordNo(Record, OMBRIX_KEYORRECDELETED);
            }
        } catch (const EOMBRIXEngineError& E) {
            ClearRecord(Record);
            Record[OMBRIX_RECORD_STATUS_OFFSET] = rbError;
            PutRecordNo(Record, E.ErrorCode());
        }
    }
}

}  // namespace ombrix
