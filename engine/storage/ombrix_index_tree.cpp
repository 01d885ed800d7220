// Tree edits of the index file: searching pages, insertion with splits, deletion with
// merges and redistribution (the algorithms are described in ombrix_index_file.h).
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_index_tree_support.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"

namespace ombrix {

using indextree::TCacheDropped;
using indextree::TChangingGuard;
using indextree::TPageRef;

// ---------------------------------------------------------------------------------------
// Searching pages

uint32_t TOMBRIXIndexFile::SearchUpper(const TOMBRIXKeyLayout& Layout, const TOMBRIXPage& Page,
                                       const uint8_t* Key) const {
    // The last entry whose key is not above Key: its subtree is where Key belongs (the
    // first entry when Key lies below them all).
    uint32_t Low = 1;
    uint32_t High = Page.GetNumberOfKeys();
    uint32_t Result = 1;
    while (Low <= High) {
        const uint32_t Middle = Low + (High - Low) / 2;
        if (Layout.Compare(Page.GetKey(Middle), Key) <= 0) {
            Result = Middle;
            Low = Middle + 1;
        } else {
            High = Middle - 1;
        }
    }
    return Result;
}

uint32_t TOMBRIXIndexFile::SearchLeaf(const TOMBRIXKeyLayout& Layout, const TOMBRIXPage& Page, const uint8_t* Key,
                                      bool& Found) const {
    // The last entry not above Key (0 when Key lies below every entry), and whether it
    // equals Key.
    Found = false;
    uint32_t Low = 1;
    uint32_t High = Page.GetNumberOfKeys();
    uint32_t Result = 0;
    while (Low <= High) {
        const uint32_t Middle = Low + (High - Low) / 2;
        const int Order = Layout.Compare(Page.GetKey(Middle), Key);
        if (Order == 0) {
            Found = true;
            return Middle;
        }
        if (Order < 0) {
            Result = Middle;
            Low = Middle + 1;
        } else {
            High = Middle - 1;
        }
    }
    return Result;
}

TOMBRIXPage* TOMBRIXIndexFile::Descend(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key, TPath& Path) {
    Path.Depth = 0;
    Path.Sequence = 0;
    const TOMBRIXKeyLayout& Layout = FKeyLayouts[IndexPos];
    uint32_t PageNumber = GetRootPageNumber(IndexPos);
    for (uint32_t Level = 0;; ++Level) {
        if (Level >= OMBRIX_MAX_INDEX_DEPTH) RaiseIndexCorrupt();
        TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
        const uint8_t Type = Page->GetPageType();
        if ((Level == 0) != IsRootPageType(Type) || Page->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
        Path.Pages[Level] = PageNumber;
        Path.Depth = Level + 1;
        if (Page->IsLeaf()) {
            Path.KeyCounters[Level] = 0;
            return Page.Detach();  // the caller takes over the hold
        }
        const uint32_t Entry = SearchUpper(Layout, *Page, Key);
        Path.KeyCounters[Level] = Entry;
        Path.Sequence += Page->GetPageKeyCount(Entry);
        PageNumber = Page->GetRecordNumber(Entry);
        CheckTreePageNumber(PageNumber);
    }
}

void TOMBRIXIndexFile::PropagateFirstKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, TPath& Path, uint32_t Level) {
    const uint32_t KeySize = FPageLayouts[IndexPos].KeySize;
    uint8_t* First = FScratch.data();
    while (Level > 0) {
        {
            TPageRef Child(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level]));
            if (Child->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
            std::memcpy(First, Child->GetKey(1), KeySize);
        }
        TPageRef Parent(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level - 1]));
        const uint32_t Entry = Path.KeyCounters[Level - 1];
        Parent->UpdateKey(First, Entry);
        if (Entry != 1) return;
        --Level;
    }
}

// ---------------------------------------------------------------------------------------
// Insertion

bool TOMBRIXIndexFile::InsertKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key, uint32_t RecordNumber) {
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        if (GetRootPageNumber(IndexPos) == 0) {
            // The first key: a root that is also a leaf.
            TPageRef Root(*this, FetchNewPage(Cursor, IndexPos, ptRootLeaf));
            FChanging = true;
            uint32_t At = 0;
            Root->InsertKey(Key, RecordNumber, 0, At);
            SetRootPageNumber(IndexPos, Root->Number());
            return true;
        }
        TPath Path;
        TPageRef Leaf(*this, Descend(Cursor, IndexPos, Key, Path));
        bool Found = false;
        uint32_t At = SearchLeaf(FKeyLayouts[IndexPos], *Leaf, Key, Found);
        if (Found) {
            // The words of a record are each indexed once; a second insertion is no change.
            if (IndexPos == OMBRIX_TEXT_INDEX_POS) return true;
            RaiseIndexError(OMBRIX_KEYVIOL, IndexPos);
        }
        FChanging = true;
        const uint32_t LeafLevel = Path.Depth - 1;
        if (!FPageLayouts[IndexPos].NoKeyStatistics) {
            for (uint32_t Level = 0; Level < LeafLevel; ++Level) {
                TPageRef Upper(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level]));
                Upper->IncLowerKeyCount(Path.KeyCounters[Level]);
            }
        }
        Leaf->InsertKey(Key, RecordNumber, 0, At);
        Path.KeyCounters[LeafLevel] = At;
        // The leaf stays held until it is split: a page that holds more than it can store
        // must not be written back by a flush the cache runs meanwhile.
        if (At == 1) PropagateFirstKey(Cursor, IndexPos, Path, LeafLevel);
        if (Leaf->PageDataOverflowed()) SplitPage(Cursor, IndexPos, Path, LeafLevel);
        return true;
    } catch (const TCacheDropped&) {
        return false;
    }
}

void TOMBRIXIndexFile::ShiftCompressed(TOMBRIXPage& Left, TOMBRIXPage& Right) {
    const uint32_t Limit = Left.BufferSize();
    // Entries move one at a time across the split until both halves fit.
    while (Left.GetCompressedSize() > Limit) {
        if (Left.GetNumberOfKeys() <= 1) RaiseIndexCorrupt();
        Left.MoveEntriesTo(Left.GetNumberOfKeys(), 1, Right, 0);
    }
    while (Right.GetCompressedSize() > Limit) {
        if (Right.GetNumberOfKeys() <= 1) RaiseIndexCorrupt();
        Right.MoveEntriesTo(1, 1, Left, Left.GetNumberOfKeys());
        if (Left.GetCompressedSize() > Limit) RaiseIndexCorrupt();
    }
}

void TOMBRIXIndexFile::SplitPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, TPath& Path, uint32_t Level) {
    TPageRef Old(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level]));
    const bool WasRoot = IsRootPageType(Old->GetPageType());
    if (WasRoot && Level != 0) RaiseTableError(OMBRIX_TABLEFULL);
    if (!WasRoot && Level == 0) RaiseIndexCorrupt();
    const bool Leaf = Old->IsLeaf();
    const uint32_t Count = Old->GetNumberOfKeys();
    if (Count < 2) RaiseIndexCorrupt();

    TPageRef New(*this, FetchNewPage(Cursor, IndexPos, Leaf ? ptLeaf : ptInternal));
    if (New->Number() == Old->Number() || Path.Holds(New->Number())) RaiseIndexCorrupt();
    // The first n - n div 2 entries stay, the others move to the new page on the right.
    const uint32_t Stay = Count - Count / 2;
    Old->MoveEntriesTo(Stay + 1, Count - Stay, *New, 0);
    Old->SetPageType(Leaf ? ptLeaf : ptInternal);
    const uint32_t OldRight = Old->GetRightNumber();
    New->SetLeftNumber(Old->Number());
    New->SetRightNumber(OldRight);
    Old->SetRightNumber(New->Number());
    if (OldRight != 0) {
        if (OldRight == Old->Number() || OldRight == New->Number()) RaiseIndexCorrupt();
        TPageRef Right(*this, FetchPage(Cursor, IndexPos, OldRight));
        Right->SetLeftNumber(New->Number());
    }
    if (Leaf && FPageLayouts[IndexPos].KeyCompressionType != kcNone) ShiftCompressed(*Old, *New);

    if (WasRoot) {
        // The tree grows by one level: a new root over the two halves.
        TPageRef Root(*this, FetchNewPage(Cursor, IndexPos, ptRoot));
        if (Root->Number() == Old->Number() || Root->Number() == New->Number()) RaiseIndexCorrupt();
        uint32_t At = 0;
        Root->InsertKey(Old->GetKey(1), Old->Number(), Old->GetTotalLowerKeyCount(), At);
        Root->InsertKey(New->GetKey(1), New->Number(), New->GetTotalLowerKeyCount(), At);
        Old->SetLeftNumber(0);
        SetRootPageNumber(IndexPos, Root->Number());
        return;
    }
    TPageRef Parent(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level - 1]));
    if (Parent->Number() == New->Number()) RaiseIndexCorrupt();
    uint32_t At = Path.KeyCounters[Level - 1];
    if (At < 1 || At > Parent->GetNumberOfKeys()) RaiseIndexCorrupt();
    Parent->SetLowerKeyCount(At, Old->GetTotalLowerKeyCount());
    Parent->InsertKey(New->GetKey(1), New->Number(), New->GetTotalLowerKeyCount(), At);
    New.Release();
    Old.Release();
    // The parent stays held while it is split in turn (see InsertKey).
    if (Parent->PageDataOverflowed()) SplitPage(Cursor, IndexPos, Path, Level - 1);
}

// ---------------------------------------------------------------------------------------
// Deletion

bool TOMBRIXIndexFile::DeleteKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key) {
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        if (GetRootPageNumber(IndexPos) == 0) RaiseIndexCorrupt();
        TPath Path;
        TPageRef Leaf(*this, Descend(Cursor, IndexPos, Key, Path));
        bool Found = false;
        uint32_t At = SearchLeaf(FKeyLayouts[IndexPos], *Leaf, Key, Found);
        if (!Found) RaiseIndexCorrupt();
        FChanging = true;
        const uint32_t LeafLevel = Path.Depth - 1;
        if (!FPageLayouts[IndexPos].NoKeyStatistics) {
            for (uint32_t Level = 0; Level < LeafLevel; ++Level) {
                TPageRef Upper(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level]));
                Upper->DecLowerKeyCount(Path.KeyCounters[Level]);
            }
        }
        const uint32_t Deleted = At;
        Leaf->DeleteKey(At);
        if (Leaf->GetNumberOfKeys() > 0) {
            if (Deleted == 1) PropagateFirstKey(Cursor, IndexPos, Path, LeafLevel);
            // A compressed leaf can grow by a deletion: the successor of the deleted entry
            // may share fewer leading bytes with its new predecessor than the deleted
            // entry saved by its own compression. Such a leaf is split as after an insertion.
            if (Leaf->PageDataOverflowed()) SplitPage(Cursor, IndexPos, Path, LeafLevel);
            return true;
        }
        if (LeafLevel == 0) {
            // The last key of the index: the root goes to the free chain.
            FreePage(*Leaf);
            SetRootPageNumber(IndexPos, 0);
            return true;
        }
        // An empty leaf leaves its level and its parent.
        UnlinkPage(Cursor, IndexPos, *Leaf);
        FreePage(*Leaf);
        Leaf.Release();
        RemoveUpperEntry(Cursor, IndexPos, Path, LeafLevel - 1);
        return true;
    } catch (const TCacheDropped&) {
        return false;
    }
}

bool TOMBRIXIndexFile::ReplaceKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* OldKey,
                                  const uint8_t* NewKey, uint32_t RecordNumber) {
    if (!DeleteKey(Cursor, IndexPos, OldKey)) return false;
    if (!InsertKey(Cursor, IndexPos, NewKey, RecordNumber)) RaiseIndexCorrupt();
    return true;
}

void TOMBRIXIndexFile::UnlinkPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, TOMBRIXPage& Page) {
    const uint32_t Left = Page.GetLeftNumber();
    const uint32_t Right = Page.GetRightNumber();
    if (Left == Page.Number() || Right == Page.Number()) RaiseIndexCorrupt();
    if (Left != 0) {
        TPageRef Neighbour(*this, FetchPage(Cursor, IndexPos, Left));
        Neighbour->SetRightNumber(Right);
    }
    if (Right != 0) {
        TPageRef Neighbour(*this, FetchPage(Cursor, IndexPos, Right));
        Neighbour->SetLeftNumber(Left);
    }
    Page.SetLeftNumber(0);
}

void TOMBRIXIndexFile::RemoveUpperEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, TPath& Path, uint32_t Level) {
    TPageRef Page(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level]));
    if (!Page->IsUpper()) RaiseIndexCorrupt();
    const uint32_t Entry = Path.KeyCounters[Level];
    uint32_t At = Entry;
    Page->DeleteKey(At);
    const uint32_t Count = Page->GetNumberOfKeys();
    if (Level == 0) {
        if (Count == 1) {
            // A root with one entry gives way to its only child.
            const uint32_t ChildNumber = Page->GetRecordNumber(1);
            if (ChildNumber == Page->Number()) RaiseIndexCorrupt();
            TPageRef Child(*this, FetchPage(Cursor, IndexPos, ChildNumber));
            Child->SetPageType(Child->IsLeaf() ? ptRootLeaf : ptRoot);
            Child->SetLeftNumber(0);
            Child->SetRightNumber(0);
            SetRootPageNumber(IndexPos, ChildNumber);
            FreePage(*Page);
        } else if (Count == 0) {
            FreePage(*Page);
            SetRootPageNumber(IndexPos, 0);
        }
        return;
    }
    if (Count == 0) {
        // Nothing left below this page: it leaves its level like an empty leaf.
        UnlinkPage(Cursor, IndexPos, *Page);
        FreePage(*Page);
        Page.Release();
        RemoveUpperEntry(Cursor, IndexPos, Path, Level - 1);
        return;
    }
    const bool Underfull = Count * 2 < Page->GetMaximumKeys();
    Page.Release();
    if (Entry == 1) PropagateFirstKey(Cursor, IndexPos, Path, Level);
    if (Underfull) RebalanceUpper(Cursor, IndexPos, Path, Level);
}

void TOMBRIXIndexFile::RebalanceUpper(TOMBRIXCursor* Cursor, uint32_t IndexPos, TPath& Path, uint32_t Level) {
    TPageRef Parent(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level - 1]));
    const uint32_t Entry = Path.KeyCounters[Level - 1];
    if (Parent->GetNumberOfKeys() < 2) return;  // no sibling under the same parent
    if (Entry < 1 || Entry > Parent->GetNumberOfKeys() || Parent->GetRecordNumber(Entry) != Path.Pages[Level])
        RaiseIndexCorrupt();
    // The left sibling, unless the page is its parent's first child.
    const uint32_t LeftEntry = Entry == 1 ? 1 : Entry - 1;
    const uint32_t LeftNumber = Parent->GetRecordNumber(LeftEntry);
    const uint32_t RightNumber = Parent->GetRecordNumber(LeftEntry + 1);
    if (LeftNumber == RightNumber || LeftNumber == Parent->Number() || RightNumber == Parent->Number())
        RaiseIndexCorrupt();
    TPageRef Left(*this, FetchPage(Cursor, IndexPos, LeftNumber));
    TPageRef Right(*this, FetchPage(Cursor, IndexPos, RightNumber));
    if (Left->GetPageType() != ptInternal || Right->GetPageType() != ptInternal) RaiseIndexCorrupt();
    const uint32_t Maximum = Left->GetMaximumKeys();
    const uint32_t Total = Left->GetNumberOfKeys() + Right->GetNumberOfKeys();
    if (Total < Maximum) {
        // Merge: the left page takes every entry, the right one is freed.
        Right->MoveEntriesTo(1, Right->GetNumberOfKeys(), *Left, Left->GetNumberOfKeys());
        const uint32_t Beyond = Right->GetRightNumber();
        Left->SetRightNumber(Beyond);
        if (Beyond != 0) {
            if (Beyond == LeftNumber || Beyond == RightNumber) RaiseIndexCorrupt();
            TPageRef Next(*this, FetchPage(Cursor, IndexPos, Beyond));
            Next->SetLeftNumber(LeftNumber);
        }
        FreePage(*Right);
        Parent->SetLowerKeyCount(LeftEntry, Left->GetTotalLowerKeyCount());
        Right.Release();
        Left.Release();
        Parent.Release();
        Path.KeyCounters[Level - 1] = LeftEntry + 1;
        RemoveUpperEntry(Cursor, IndexPos, Path, Level - 1);
        return;
    }
    // Share: the left page keeps n - n div 2 entries, the right page the rest.
    const uint32_t Keep = Total - Total / 2;
    const uint32_t LeftCount = Left->GetNumberOfKeys();
    if (LeftCount > Keep) {
        Left->MoveEntriesTo(Keep + 1, LeftCount - Keep, *Right, 0);
    } else if (LeftCount < Keep) {
        Right->MoveEntriesTo(1, Keep - LeftCount, *Left, LeftCount);
    }
    Parent->SetLowerKeyCount(LeftEntry, Left->GetTotalLowerKeyCount());
    Parent->SetLowerKeyCount(LeftEntry + 1, Right->GetTotalLowerKeyCount());
    Parent->UpdateKey(Right->GetKey(1), LeftEntry + 1);
}

}  // namespace ombrix
