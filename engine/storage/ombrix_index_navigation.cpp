// Descent and navigation in an index: seeking keys, the first and last entries, steps
// along the leaf chain, sequence numbers and key counts.
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_index_tree_support.h"

#include <algorithm>
#include <cstring>

namespace ombrix {

using indextree::TCacheDropped;
using indextree::TChangingGuard;
using indextree::TPageRef;

// ---------------------------------------------------------------------------------------
// Descent and navigation

void TOMBRIXIndexFile::FillLocation(const TOMBRIXPage& Page, uint32_t KeyCounter, TOMBRIXIndexLocation& Location) const {
    // The key is copied into Location's own buffer, so it stays usable after the page reference is
    // gone. SequenceNumber is left alone; the callers set it afterwards.
    const uint32_t KeySize = Page.Layout().KeySize;
    Location.PageNumber = Page.Number();
    Location.KeyCounter = KeyCounter;
    Location.RecordNumber = Page.GetRecordNumber(KeyCounter);
    Location.AtEOF = false;
    Location.Key.resize(KeySize);
    std::memcpy(Location.Key.data(), Page.GetKey(KeyCounter), KeySize);
}

// Goes down to one leaf and searches it. irOK puts Location on the key itself; irNotFound puts it
// on the next greater entry, or on the last entry with AtEOF set when no greater one exists;
// irEmpty means the index has no root page.
TOMBRIXIndexResult TOMBRIXIndexFile::SeekKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key,
                                             TOMBRIXIndexLocation& Location) {
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        if (GetRootPageNumber(IndexPos) == 0) return irEmpty;
        const bool Statistics = !FPageLayouts[IndexPos].NoKeyStatistics;
        TPath Path;
        TPageRef Leaf(*this, Descend(Cursor, IndexPos, Key, Path));
        bool Found = false;
        const uint32_t At = SearchLeaf(FKeyLayouts[IndexPos], *Leaf, Key, Found);
        const uint32_t Count = Leaf->GetNumberOfKeys();
        if (Found) {
            FillLocation(*Leaf, At, Location);
            // Path.Sequence counts the entries in the leaves before this one: with 200 of them, a
            // hit at position 5 has sequence number 205. Without key statistics the number is 0.
            Location.SequenceNumber = Statistics ? Path.Sequence + At : 0;
            return irOK;
        }
        // Without a match, At is the number of entries below the key. For keys 10, 20, 30 and a
        // search for 25, At is 2 and entry 3 (30) is the one reported.
        if (At < Count) {
            FillLocation(*Leaf, At + 1, Location);
            Location.SequenceNumber = Statistics ? Path.Sequence + At + 1 : 0;
            return irNotFound;
        }
        // Greater than every key of this leaf: the first entry of the next one.
        const uint32_t RightNumber = Leaf->GetRightNumber();
        if (RightNumber != 0) {
            TPageRef Right(*this, FetchPage(Cursor, IndexPos, RightNumber));
            // A leaf in the chain must hold at least one entry, since entry 1 is read next. An
            // empty neighbour or an upper page here means damaged links.
            if (!Right->IsLeaf() || Right->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
            FillLocation(*Right, 1, Location);
            Location.SequenceNumber = Statistics ? Path.Sequence + Count + 1 : 0;
            return irNotFound;
        }
        // With no right neighbour the key lies above the whole index. Location still names a real
        // entry, the last one, and only AtEOF tells the two cases apart.
        FillLocation(*Leaf, Count, Location);
        Location.SequenceNumber = Statistics ? Path.Sequence + Count : 0;
        Location.AtEOF = true;
        return irNotFound;
    } catch (const TCacheDropped&) {
        // A cache dropped during the call ends it as irChanged instead of letting the exception
        // out, so callers have to treat Location as unanswered and handle this result.
        return irChanged;
    }
}

TOMBRIXIndexResult TOMBRIXIndexFile::FindKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key,
                                             uint32_t* RecordNumber) {
    TOMBRIXIndexLocation Location;
    const TOMBRIXIndexResult Result = SeekKey(Cursor, IndexPos, Key, Location);
    // The record number is written for an exact match only; for any other result the caller's
    // variable keeps its old value. Passing nullptr just tests whether the key exists.
    if (Result == irOK && RecordNumber != nullptr) *RecordNumber = Location.RecordNumber;
    return Result;
}

// Follows the first or the last entry of every page from the root down to a leaf, without
// comparing keys.
TOMBRIXIndexResult TOMBRIXIndexFile::EdgeEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, bool Last,
                                               TOMBRIXIndexLocation& Location) {
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        uint32_t PageNumber = GetRootPageNumber(IndexPos);
        if (PageNumber == 0) return irEmpty;
        const bool Statistics = !FPageLayouts[IndexPos].NoKeyStatistics;
        uint32_t Sequence = 0;
        for (uint32_t Level = 0;; ++Level) {
            // The depth limit ends the descent when damaged child numbers lead back to a page
            // higher up.
            if (Level >= OMBRIX_MAX_INDEX_DEPTH) RaiseIndexCorrupt();
            TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
            const uint32_t Count = Page->GetNumberOfKeys();
            // A root page type belongs at level 0 and nowhere else, so a child number that points
            // back to the root is caught here.
            if ((Level == 0) != IsRootPageType(Page->GetPageType()) || Count == 0) RaiseIndexCorrupt();
            const uint32_t Entry = Last ? Count : 1;
            if (Page->IsLeaf()) {
                FillLocation(*Page, Entry, Location);
                Location.SequenceNumber = Statistics ? Sequence + Entry : 0;
                return irOK;
            }
            // Adds the entries below the children that are passed over. With child counts 40, 35
            // and 50, the last child starts after 75 entries, and entry 50 of its leaf gets
            // sequence number 125. For the first entry this adds 0.
            Sequence += Page->GetPageKeyCount(Entry);
            // On an upper page the record number of an entry is the page number of its child.
            PageNumber = Page->GetRecordNumber(Entry);
        }
    } catch (const TCacheDropped&) {
        return irChanged;
    }
}

TOMBRIXIndexResult TOMBRIXIndexFile::FirstEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos,
                                                TOMBRIXIndexLocation& Location) {
    return EdgeEntry(Cursor, IndexPos, false, Location);
}

TOMBRIXIndexResult TOMBRIXIndexFile::LastEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos,
                                               TOMBRIXIndexLocation& Location) {
    return EdgeEntry(Cursor, IndexPos, true, Location);
}

TOMBRIXIndexResult TOMBRIXIndexFile::NextEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos,
                                               TOMBRIXIndexLocation& Location) {
    return StepEntry(Cursor, IndexPos, true, Location);
}

TOMBRIXIndexResult TOMBRIXIndexFile::PriorEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos,
                                                TOMBRIXIndexLocation& Location) {
    return StepEntry(Cursor, IndexPos, false, Location);
}

// One entry on along the leaf chain: within the page, else into the first (last) entry of
// the right (left) neighbour. Running off the end of the index sets AtEOF.
TOMBRIXIndexResult TOMBRIXIndexFile::StepEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, bool Forward,
                                               TOMBRIXIndexLocation& Location) {
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        const bool Statistics = !FPageLayouts[IndexPos].NoKeyStatistics;
        TPageRef Page(*this, FetchPage(Cursor, IndexPos, Location.PageNumber));
        const uint32_t Count = Page->GetNumberOfKeys();
        if (!Page->IsLeaf() || Count == 0) RaiseIndexCorrupt();
        // Location was filled by an earlier call and the leaf may have fewer entries by now. A
        // KeyCounter of 9 on a page of 6 counts as 6, which keeps the step inside the page.
        const uint32_t At = std::min(Location.KeyCounter, Count);
        if (Forward ? At < Count : At > 1) {
            FillLocation(*Page, Forward ? At + 1 : At - 1, Location);
        } else {
            const uint32_t Neighbour = Forward ? Page->GetRightNumber() : Page->GetLeftNumber();
            if (Neighbour == 0) {
                // At either end the position and key in Location stay as they were; only a forward
                // step marks AtEOF, a backward one just answers irEnd.
                if (Forward) Location.AtEOF = true;
                return irEnd;
            }
            if (Neighbour == Page->Number()) RaiseIndexCorrupt();
            TPageRef Next(*this, FetchPage(Cursor, IndexPos, Neighbour));
            const uint32_t NextCount = Next->GetNumberOfKeys();
            if (!Next->IsLeaf() || NextCount == 0) RaiseIndexCorrupt();
            FillLocation(*Next, Forward ? 1 : NextCount, Location);
        }
        if (!Statistics) {
            // The sequence number is moved by one, not recounted, so it is only as good as the
            // number Location came in with. It stops at 0 instead of wrapping.
            Location.SequenceNumber = 0;
        } else if (Forward) {
            ++Location.SequenceNumber;
        } else if (Location.SequenceNumber > 0) {
            --Location.SequenceNumber;
        }
        return irOK;
    } catch (const TCacheDropped&) {
        return irChanged;
    }
}

TOMBRIXIndexResult TOMBRIXIndexFile::MoveToSequenceNumber(TOMBRIXCursor* Cursor, uint32_t IndexPos,
                                                          uint32_t SequenceNumber, TOMBRIXIndexLocation& Location) {
    CheckedPageLayout(IndexPos);
    // The descent below steers by the stored key counts, so an index without them cannot be
    // positioned this way.
    if (FPageLayouts[IndexPos].NoKeyStatistics) RaiseIndexCorrupt();
    TChangingGuard Guard(FChanging);
    try {
        uint32_t PageNumber = GetRootPageNumber(IndexPos);
        if (PageNumber == 0) return irEmpty;
        uint32_t Total = 0;
        {
            TPageRef Root(*this, FetchPage(Cursor, IndexPos, PageNumber));
            Total = Root->GetTotalLowerKeyCount();
        }
        if (Total == 0) RaiseIndexCorrupt();
        bool Beyond = false;
        // Numbers out of range are held to the ends: 0 becomes 1, and anything above Total becomes
        // the last entry with AtEOF set.
        if (SequenceNumber < 1) SequenceNumber = 1;
        if (SequenceNumber > Total) {
            SequenceNumber = Total;
            Beyond = true;
        }
        uint32_t Remaining = SequenceNumber;
        for (uint32_t Level = 0;; ++Level) {
            if (Level >= OMBRIX_MAX_INDEX_DEPTH) RaiseIndexCorrupt();
            TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
            const uint32_t Count = Page->GetNumberOfKeys();
            if ((Level == 0) != IsRootPageType(Page->GetPageType()) || Count == 0) RaiseIndexCorrupt();
            if (Page->IsLeaf()) {
                if (Remaining > Count) RaiseIndexCorrupt();
                FillLocation(*Page, Remaining, Location);
                Location.SequenceNumber = SequenceNumber;
                Location.AtEOF = Beyond;
                return irOK;
            }
            // The child whose cumulative count covers the wanted number.
            uint32_t Entry = 1;
            // Child counts 40, 35, 50 and a wanted number of 90: 50 remain after the first child,
            // 15 after the second, and the third covers them. The search goes on there for its
            // entry 15.
            for (; Entry <= Count; ++Entry) {
                const uint32_t Below = Page->GetLowerKeyCount(Entry);
                if (Remaining <= Below) break;
                Remaining -= Below;
            }
            // Reached when the counts on this page add up to less than its parent recorded for it.
            if (Entry > Count) RaiseIndexCorrupt();
            PageNumber = Page->GetRecordNumber(Entry);
        }
    } catch (const TCacheDropped&) {
        return irChanged;
    }
}

// Count is valid only with irOK: when the leaf walk ends in irChanged it may hold a partial sum.
TOMBRIXIndexResult TOMBRIXIndexFile::GetKeyCount(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t& Count) {
    Count = 0;
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        const uint32_t RootNumber = GetRootPageNumber(IndexPos);
        if (RootNumber == 0) return irEmpty;
        if (!FPageLayouts[IndexPos].NoKeyStatistics) {
            TPageRef Root(*this, FetchPage(Cursor, IndexPos, RootNumber));
            Count = Root->GetTotalLowerKeyCount();
            return irOK;
        }
    } catch (const TCacheDropped&) {
        return irChanged;
    }
    // No statistics: count along the leaf chain.
    TOMBRIXIndexLocation Location;
    // FirstEntry puts its own guard on FChanging while the one above is still alive, so these
    // guards have to nest.
    TOMBRIXIndexResult Result = FirstEntry(Cursor, IndexPos, Location);
    if (Result != irOK) return Result;
    try {
        uint32_t PageNumber = Location.PageNumber;
        std::unordered_set<uint32_t> Visited;
        while (PageNumber != 0) {
            if (!Visited.insert(PageNumber).second) RaiseIndexCorrupt();  // the chain runs in a circle
            TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
            if (!Page->IsLeaf()) RaiseIndexCorrupt();
            Count += Page->GetNumberOfKeys();
            PageNumber = Page->GetRightNumber();
        }
    } catch (const TCacheDropped&) {
        return irChanged;
    }
    return irOK;
}

TOMBRIXIndexResult TOMBRIXIndexFile::GetDepth(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t& Depth) {
    Depth = 0;
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        uint32_t PageNumber = GetRootPageNumber(IndexPos);
        if (PageNumber == 0) return irEmpty;
        for (uint32_t Level = 0;; ++Level) {
            if (Level >= OMBRIX_MAX_INDEX_DEPTH) RaiseIndexCorrupt();
            TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
            if (Page->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
            // A root that is itself a leaf has depth 1. Only the path through the first children
            // is walked, and its length stands for the whole tree.
            Depth = Level + 1;
            if (Page->IsLeaf()) return irOK;
            PageNumber = Page->GetRecordNumber(1);
        }
    } catch (const TCacheDropped&) {
        return irChanged;
    }
}

}  // namespace ombrix
