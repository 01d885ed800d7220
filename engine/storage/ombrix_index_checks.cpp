// Checks and repair of the index file: the invariants of each tree and of the page
// accounting, and the header check and repair.
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_index_tree_support.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_version.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

using indextree::TCacheDropped;
using indextree::TChangingGuard;
using indextree::TPageRef;

// ---------------------------------------------------------------------------------------
// Tree checks

bool TOMBRIXIndexFile::CheckSubtree(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t PageNumber, uint32_t Level,
                                    std::unordered_set<uint32_t>& Seen, std::vector<std::vector<uint32_t>>& Levels,
                                    uint32_t& KeysBelow, std::vector<uint8_t>& FirstKey, uint32_t& LeafDepth,
                                    TOMBRIXIndexCheckReport& Report) {
    const std::string Where = "page " + std::to_string(PageNumber);
    // Level is 0 at the root, so the deepest page allowed is on level OMBRIX_MAX_INDEX_DEPTH - 1.
    // The test comes before the page is fetched and also bounds the recursion.
    if (Level >= OMBRIX_MAX_INDEX_DEPTH) {
        Report.Fail("the tree is deeper than 64 levels");
        return false;
    }
    // Page numbers run from 1 to GetIOBlocksUsed(), and 0 stands for no page. A number taken from
    // a damaged parent is tested here before it is used to read anything.
    if (PageNumber == 0 || PageNumber > GetIOBlocksUsed()) {
        Report.Fail(Where + " lies outside the file");
        return false;
    }
    // The insert fails for a number that is already in the set. This catches a page with two
    // parents as well as a child that points back to an ancestor, which would otherwise send the
    // recursion round in a circle.
    if (!Seen.insert(PageNumber).second) {
        Report.Fail(Where + " is reached twice");
        return false;
    }
    Report.Pages.push_back(PageNumber);
    // The reference lives until the function returns, because the loop over the children reads
    // this page again after each recursive call. A descent therefore holds one reference for each
    // level it has entered.
    TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
    const TOMBRIXKeyLayout& Layout = FKeyLayouts[IndexPos];
    const uint32_t KeySize = FPageLayouts[IndexPos].KeySize;
    const uint8_t Type = Page->GetPageType();
    const uint32_t Count = Page->GetNumberOfKeys();
    // Root page types are accepted on level 0 only, and below it only ptInternal and ptLeaf. A
    // former root that still carries its root type further down is refused.
    if (Level == 0 ? !IsRootPageType(Type) : (Type != ptInternal && Type != ptLeaf)) {
        Report.Fail(Where + " has page type " + std::to_string(Type) + " on level " + std::to_string(Level));
        return false;
    }
    // An empty tree is expressed by root page number 0, so a page that exists must hold a key. The
    // reads of key 1 further down rely on this.
    if (Count == 0) {
        Report.Fail(Where + " is empty");
        return false;
    }
    if (Page->PageDataOverflowed()) {
        Report.Fail(Where + " holds more than it can store");
        return false;
    }
    // The size the page keeps for itself must match one computed afresh from its contents. Only
    // leaves of an index with key compression are compared.
    if (Page->IsLeaf() && FPageLayouts[IndexPos].KeyCompressionType != kcNone &&
        Page->GetCompressedSize() != Page->ComputeCompressedSize()) {
        Report.Fail(Where + " has a compressed size of " + std::to_string(Page->GetCompressedSize()) + " instead of " +
                    std::to_string(Page->ComputeCompressedSize()));
        return false;
    }
    if (Page->IsUpper()) {
        // An upper root needs two entries, since one child alone would make the level pointless.
        // Other upper pages need half their maximum, rounded down but at least 1: a maximum of 9
        // asks for 4, a maximum of 1 for 1. Leaves have no minimum beyond not being empty.
        const uint32_t Least = Level == 0 ? 2 : std::max<uint32_t>(1, Page->GetMaximumKeys() / 2);
        if (Count < Least) {
            Report.Fail(Where + " holds " + std::to_string(Count) + " entries, fewer than " + std::to_string(Least));
            return false;
        }
    }
    for (uint32_t I = 1; I < Count; ++I) {
        // Keys are numbered from 1. Equal neighbours fail too, so the order within a page is
        // strictly ascending.
        if (Layout.Compare(Page->GetKey(I), Page->GetKey(I + 1)) >= 0) {
            Report.Fail(Where + " has its entries " + std::to_string(I) + " and " + std::to_string(I + 1) + " out of order");
            return false;
        }
    }
    // The walk goes down first and then from left to right, so a new level is at most one deeper
    // than those known, and each list collects its pages in the order their parents name them.
    // CheckIndexTree compares the sibling links with that order.
    if (Levels.size() <= Level) Levels.resize(Level + 1);
    Levels[Level].push_back(PageNumber);
    // The key is copied out because the parent compares it after this page's reference is gone.
    FirstKey.assign(Page->GetKey(1), Page->GetKey(1) + KeySize);
    if (Page->IsLeaf()) {
        KeysBelow = Count;
        // Zero means that no leaf has been met yet, which is why the depth is stored as Level + 1:
        // a root that is itself a leaf gives 1. The first leaf sets the depth that the others must
        // share, and it ends up as Report.Depth.
        if (LeafDepth == 0) {
            LeafDepth = Level + 1;
        } else if (LeafDepth != Level + 1) {
            Report.Fail(Where + " is a leaf on another level than the first leaf");
            return false;
        }
        return true;
    }
    KeysBelow = 0;
    std::vector<uint8_t> ChildFirst;
    const bool Statistics = !FPageLayouts[IndexPos].NoKeyStatistics;
    for (uint32_t I = 1; I <= Count; ++I) {
        uint32_t ChildKeys = 0;
        const uint32_t Child = Page->GetRecordNumber(I);
        if (!CheckSubtree(Cursor, IndexPos, Child, Level + 1, Seen, Levels, ChildKeys, ChildFirst, LeafDepth, Report))
            return false;
        // The bytes are compared instead of using Layout.Compare, so the entry must be an exact
        // copy of the child's first key and not merely one that sorts equal. ChildFirst is filled
        // whenever the recursive call has answered true.
        if (std::memcmp(Page->GetKey(I), ChildFirst.data(), KeySize) != 0) {
            Report.Fail(Where + " entry " + std::to_string(I) + " does not hold the first key of page " +
                        std::to_string(Child));
            return false;
        }
        const uint32_t Counted = Page->GetLowerKeyCount(I);
        // With key statistics an entry above a child holding 40 keys must say 40; an index without
        // them must store 0 there.
        if (Counted != (Statistics ? ChildKeys : 0)) {
            Report.Fail(Where + " entry " + std::to_string(I) + " counts " + std::to_string(Counted) + " keys below, " +
                        "page " + std::to_string(Child) + " has " + std::to_string(ChildKeys));
            return false;
        }
        // The sum uses the keys actually found, not the stored counts, so the total that reaches
        // the root comes from the leaves themselves.
        KeysBelow += ChildKeys;
    }
    return true;
}

// Works in three passes: CheckSubtree over the pages from the root down, then the sibling links of
// each level, then the key order from leaf to leaf. The later passes use the page lists of the
// first and run only when it succeeded. The first problem ends the check with false and its text
// in Report, which is reset on entry.
bool TOMBRIXIndexFile::CheckIndexTree(TOMBRIXCursor* Cursor, uint32_t IndexPos, TOMBRIXIndexCheckReport& Report) {
    Report = TOMBRIXIndexCheckReport{};
    if (IndexPos >= OMBRIX_INDEX_SLOTS) {
        Report.Fail("no index slot " + std::to_string(IndexPos));
        return false;
    }
    const uint32_t Root = GetRootPageNumber(IndexPos);
    // Root 0 is an index without keys, which is sound.
    if (Root == 0) return true;
    TChangingGuard Guard(FChanging);
    try {
        // The call stands inside the try so that an OMBRIX_INDEXCORRUPT error from it becomes a
        // finding of the check like one from a page read.
        CheckedPageLayout(IndexPos);
        std::unordered_set<uint32_t> Seen;
        std::vector<std::vector<uint32_t>> Levels;
        std::vector<uint8_t> First;
        uint32_t Keys = 0;
        uint32_t LeafDepth = 0;
        if (!CheckSubtree(Cursor, IndexPos, Root, 0, Seen, Levels, Keys, First, LeafDepth, Report)) return false;
        // Each level is one chain of siblings, in key order.
        for (size_t Level = 0; Level < Levels.size(); ++Level) {
            const std::vector<uint32_t>& Pages = Levels[Level];
            for (size_t I = 0; I < Pages.size(); ++I) {
                TPageRef Page(*this, FetchPage(Cursor, IndexPos, Pages[I]));
                // The outermost pages of a level must have 0 on their open side. For a level
                // collected as 5, 9, 7, page 5 must link to 0 and 9, page 9 to 5 and 7, and page 7
                // to 9 and 0.
                const uint32_t Left = I > 0 ? Pages[I - 1] : 0;
                const uint32_t Right = I + 1 < Pages.size() ? Pages[I + 1] : 0;
                if (Page->GetLeftNumber() != Left || Page->GetRightNumber() != Right) {
                    Report.Fail("page " + std::to_string(Pages[I]) + " links to " + std::to_string(Page->GetLeftNumber()) +
                                " and " + std::to_string(Page->GetRightNumber()) + " instead of " + std::to_string(Left) +
                                " and " + std::to_string(Right));
                    return false;
                }
            }
        }
        // Along the leaf chain every key is greater than the one before.
        const std::vector<uint32_t>& Leaves = Levels.back();
        // CheckSubtree compares keys only within a page and against the first key of a child, so a
        // leaf whose last key runs past the next leaf's first key shows up only here. The last
        // level holds all the leaves because they share one depth. A single leaf leaves nothing to
        // compare.
        for (size_t I = 0; I + 1 < Leaves.size(); ++I) {
            TPageRef Left(*this, FetchPage(Cursor, IndexPos, Leaves[I]));
            TPageRef Right(*this, FetchPage(Cursor, IndexPos, Leaves[I + 1]));
            if (FKeyLayouts[IndexPos].Compare(Left->GetKey(Left->GetNumberOfKeys()), Right->GetKey(1)) >= 0) {
                Report.Fail("the leaves " + std::to_string(Leaves[I]) + " and " + std::to_string(Leaves[I + 1]) +
                            " are out of order");
                return false;
            }
        }
        // Both numbers are set only after all passes have succeeded.
        Report.KeyCount = Keys;
        Report.Depth = LeafDepth;
    } catch (const EOMBRIXEngineError& E) {
        // Only a corrupt index counts as a finding; other engine errors go on to the caller
        // unchanged.
        if (E.ErrorCode() != OMBRIX_INDEXCORRUPT) throw;
        Report.Fail(std::string("a page cannot be read: ") + E.what());
        return false;
    } catch (const TCacheDropped&) {
        // The tree was not walked to its end, so the check fails even though no defect in the tree
        // was found.
        Report.Fail("the cache was dropped during the check");
        return false;
    }
    return Report.Sound;
}

// Each page from 1 to Blocks must have exactly one owner: the tree of an index, the data page
// chain of an index, or the free chain. Owned gathers the claims of all of them, and at the end
// its size shows whether a page was left over. The first problem ends the check.
bool TOMBRIXIndexFile::CheckIndexPages(TOMBRIXCursor* Cursor, TOMBRIXIndexCheckReport& Report) {
    Report = TOMBRIXIndexCheckReport{};
    const uint32_t Blocks = GetIOBlocksUsed();
    std::unordered_set<uint32_t> Owned;
    auto Claim = [&](uint32_t Page, const std::string& What) {
        if (Page == 0 || Page > Blocks) {
            Report.Fail(What + " names page " + std::to_string(Page) + " outside the file");
            return false;
        }
        // A second claim means either that two owners share the page or that a chain has run back
        // into itself. The message names the second claimant; the first is not recorded.
        if (!Owned.insert(Page).second) {
            Report.Fail("page " + std::to_string(Page) + " of " + What + " belongs elsewhere too");
            return false;
        }
        Report.Pages.push_back(Page);
        return true;
    };
    // A chain of raw pages (data pages, free pages), each visited once at most.
    auto WalkChain = [&](uint32_t Page, const std::string& What, bool Data) {
        TChangingGuard Guard(FChanging);
        try {
            while (Page != 0) {
                // Claiming before fetching keeps a bad number from being read and ends a circular
                // chain at its first repeated page. A chain that starts at 0 is empty and passes.
                if (!Claim(Page, What)) return false;
                TPageRef Held(*this, FetchRawPage(Cursor, Page));
                // Only data chains have their page type tested; the free chain is walked without
                // looking at it.
                if (Data && Held->GetPageType() != ptData) {
                    Report.Fail(What + " holds page " + std::to_string(Page) + " that is no data page");
                    return false;
                }
                // The link is read while the page is still held; the reference ends with this pass
                // of the loop.
                Page = Held->GetRightNumber();
            }
        } catch (const TCacheDropped&) {
            Report.Fail("the cache was dropped during the check");
            return false;
        }
        return true;
    };
    // The count covers the secondary indexes only, and slot 0 is the primary index, so a count of
    // 3 means slots 0 to 3. It is capped because a damaged header may announce more slots than
    // there are.
    const uint32_t Count = std::min<uint32_t>(FHeader.IndexCount(), OMBRIX_MAX_SECONDARY_INDEXES);
    for (uint32_t Slot = 0; Slot < OMBRIX_INDEX_SLOTS; ++Slot) {
        if (Slot > Count && Slot != OMBRIX_TEXT_INDEX_POS) continue;
        const std::string Name = "index " + IndexDisplayName(Slot, FDefinitions[Slot]);
        // A report of its own is needed because CheckIndexTree resets the one it is given, which
        // would wipe out the pages already gathered.
        TOMBRIXIndexCheckReport Tree;
        if (!CheckIndexTree(Cursor, Slot, Tree)) {
            Report.Fail(Name + ": " + Tree.Problem);
            return false;
        }
        // CheckSubtree has ruled out repeats within the tree; claiming its pages finds those
        // shared with another index or a chain.
        for (uint32_t Page : Tree.Pages)
            if (!Claim(Page, Name)) return false;
        if (!WalkChain(GetDataRootPageNumber(Slot), "the data pages of " + Name, true)) return false;
    }
    if (!WalkChain(FHeader.NextFreePage(), "the free chain", false)) return false;
    // Owned holds distinct numbers in 1..Blocks, so equal sizes mean that every page has an owner.
    // With 10 blocks and pages 1, 2 and 4 owned, the loop tries at most 1 to 4 and stops at 3.
    // Only the first page without an owner is reported.
    if (Owned.size() != Blocks) {
        // Every owned page lies in 1..Blocks, so the first lost one comes within size + 1.
        for (uint32_t Page = 1; Page <= Owned.size() + 1 && Page <= Blocks; ++Page) {
            if (Owned.count(Page) == 0) {
                Report.Fail("page " + std::to_string(Page) + " belongs to nothing");
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Header check and repair: one function per rule (see TOMBRIXHeaderExamination). The rules
// of the header come first, then those of each primary and secondary slot, then those of
// the full-text slot; the messages come out in that order.

namespace {

// Goes to Exam.Problem with the rules whose repair drops an index or replaces its definition.
constexpr std::string_view kIndexRemoved = ", error fixed and index removed";

}  // namespace

// One set of rules serves checking, verifying and repairing, so the modes cannot disagree about
// what is valid. A rule reports to Exam and changes the header or a definition only while
// Exam.Fixing() is true. The struct holds references only and lives for a single Run.
struct TOMBRIXIndexFile::THeaderRules {
    TOMBRIXIndexFile& File;
    TOMBRIXHeaderExamination& Exam;

    void Run();
    void IndexCount();
    void PageCount();
    void FreePagePointer();
    void PrimaryDefinition();
    // The rules of one primary or secondary slot. Each answers whether the repair removed
    // the slot's index (a later index may have moved into the slot, and is examined next).
    bool Slot(uint32_t IndexPos);
    bool SecondaryName(uint32_t IndexPos, const std::string& Name);
    bool KeyFieldCount(uint32_t IndexPos, const std::string& Name);
    bool KeyFields(uint32_t IndexPos, const std::string& Name);
    bool KeySize(uint32_t IndexPos, const std::string& Name);
    bool Compression(uint32_t IndexPos, const std::string& Name);
    void RootPointers(uint32_t IndexPos, const std::string& Name);
    bool RemoveIndex(uint32_t IndexPos);
    // The full-text slot: "Sys Text", 68-byte keys, both compressions, over String and Memo
    // fields.
    void TextDefinition();
    void FinishRepair();

    // KeyFieldCount, capped to the 128 key fields a definition has room for.
    static uint32_t CountOf(const TOMBRIXIndexDefinition& Definition) {
        // KeyFieldCount reports a count above the limit but leaves it in place when nothing is
        // being fixed, and KeyFields still runs then. With a stored count of 200 the cap keeps its
        // loop to the 128 entries.
        return std::min<uint32_t>(Definition.KeyFieldCount(), OMBRIX_MAX_KEY_FIELDS);
    }
};

// The order matters: the index count bounds the loop over the slots, and the page count is settled
// before the rules that measure page numbers against the blocks in use. FinishRepair comes last
// because it needs to know whether any rule found a problem.
void TOMBRIXIndexFile::THeaderRules::Run() {
    IndexCount();
    PageCount();
    FreePagePointer();
    PrimaryDefinition();
    // The count is read again on each pass because removing an index can lower it. After a removal
    // the position stays: if index 2 of 3 goes, the former index 3 lies in slot 2 and is examined
    // next.
    for (uint32_t IndexPos = 0; IndexPos <= std::min<uint32_t>(File.FHeader.IndexCount(), OMBRIX_MAX_SECONDARY_INDEXES);) {
        if (!Slot(IndexPos)) ++IndexPos;
    }
    TextDefinition();
    FinishRepair();
}

void TOMBRIXIndexFile::THeaderRules::IndexCount() {
    const uint8_t Count = File.FHeader.IndexCount();
    if (Count <= OMBRIX_MAX_SECONDARY_INDEXES) return;
    Exam.Problem("Invalid index definition for index count " + std::to_string(Count));
    if (Exam.Fixing()) File.FHeader.SetIndexCount(OMBRIX_MAX_SECONDARY_INDEXES);
}

// The page count must be at least 1 and name no page the file does not hold (pages are
// written before the header that counts them).
void TOMBRIXIndexFile::THeaderRules::PageCount() {
    // Buffered pages must reach the file first, or its size would show fewer pages than the header
    // rightly counts.
    File.FlushBuffers();
    const int64_t Body = File.GetSize() - static_cast<int64_t>(OMBRIX_INDEX_AREA_SIZE);
    // A file shorter than the header area gives 0 pages, and a partial page at the end is not
    // counted: 10000 bytes at 4096 a page give 2. The upper limit keeps PagesInFile + 1 within 32
    // bits.
    const int64_t PagesInFile = std::min<int64_t>(Body > 0 ? Body / File.FIndexPageSize : 0, UINT32_MAX - 2);
    const uint32_t Ending = File.FHeader.NextEndingPage();
    // NextEndingPage is one more than the number of pages, so 3 stands for pages 1 and 2. Zero is
    // ruled out first because subtracting 1 from it would wrap round to the largest value. A count
    // lower than what the file holds is accepted.
    if (Ending != 0 && Ending - 1 <= PagesInFile) return;
    Exam.Problem("Invalid index page count");
    if (!Exam.Fixing()) return;
    File.FreeBuffers();
    File.FHeader.SetNextEndingPage(static_cast<uint32_t>(PagesInFile + 1));
}

void TOMBRIXIndexFile::THeaderRules::FreePagePointer() {
    // Zero passes and means that there are no free pages; a repair falls back to it and so gives
    // up the chain.
    if (File.FHeader.NextFreePage() <= File.GetIOBlocksUsed()) return;
    Exam.Problem("Invalid free index page pointer");
    if (Exam.Fixing()) File.FHeader.SetNextFreePage(0);
}

void TOMBRIXIndexFile::THeaderRules::PrimaryDefinition() {
    const TOMBRIXIndexDefinition& Primary = File.FDefinitions[OMBRIX_PRIMARY_INDEX_POS];
    // The primary index is the one without a name; it must be unique and have a key. Since this
    // runs before the slots are examined, Slot(0) already sees the replacement.
    if (Primary.IndexNameLength() == 0 && Primary.KeyUnique() && Primary.KeyFieldCount() != 0) return;
    Exam.Problem("Invalid primary index definition");
    if (Exam.Fixing()) File.SetIndexDefinition(OMBRIX_PRIMARY_INDEX_POS, TOMBRIXIndexDefinition::AutoPrimary());
}

bool TOMBRIXIndexFile::THeaderRules::Slot(uint32_t IndexPos) {
    // The name is kept as a copy because a repair may replace or move the definition it was taken
    // from.
    const std::string Name = IndexDisplayName(IndexPos, File.FDefinitions[IndexPos]);
    // A rule answers true only when it has removed the index, and the rest are skipped then.
    // Without fixing they all answer false, so one slot can report several problems.
    if (SecondaryName(IndexPos, Name) || KeyFieldCount(IndexPos, Name) || KeyFields(IndexPos, Name) ||
        KeySize(IndexPos, Name) || Compression(IndexPos, Name))
        return true;
    RootPointers(IndexPos, Name);
    return false;
}

// The slot's index goes: slot 0 becomes the automatic primary index, a secondary index is
// deleted and the later ones move down.
bool TOMBRIXIndexFile::THeaderRules::RemoveIndex(uint32_t IndexPos) {
    if (IndexPos == OMBRIX_PRIMARY_INDEX_POS) {
        File.SetIndexDefinition(OMBRIX_PRIMARY_INDEX_POS, TOMBRIXIndexDefinition::AutoPrimary());
    } else {
        File.DeleteIndex(IndexPos, true);
    }
    // Always true, so that a rule can return it directly as its answer that the index is gone.
    return true;
}

// A secondary index needs a name of at most 60 characters that starts with a letter, "_"
// or a character from 128 to 254, and that no earlier secondary index has.
bool TOMBRIXIndexFile::THeaderRules::SecondaryName(uint32_t IndexPos, const std::string& Name) {
    if (IndexPos == OMBRIX_PRIMARY_INDEX_POS) return false;
    const TOMBRIXIndexDefinition& Definition = File.FDefinitions[IndexPos];
    const std::string Raw = Definition.RawIndexName();
    // The test for an empty name must stand before Raw[0] is looked at.
    bool Bad = Definition.IndexNameLength() > OMBRIX_MAX_FIELD_NAME_LENGTH || Raw.empty() || !ValidIndexNameStart(Raw[0]);
    // Only earlier slots are compared, so of two indexes with the same name the first stays and
    // the later one is removed. SameName ignores ASCII case and surrounding blanks, so "ByCity"
    // and "BYCITY " clash.
    for (uint32_t Other = 1; Other < IndexPos && !Bad; ++Other)
        if (SameName(File.FDefinitions[Other].IndexName(), Definition.IndexName())) Bad = true;
    if (!Bad) return false;
    Exam.Problem("Invalid index definition for index " + Name, kIndexRemoved);
    return Exam.Fixing() && RemoveIndex(IndexPos);
}

bool TOMBRIXIndexFile::THeaderRules::KeyFieldCount(uint32_t IndexPos, const std::string& Name) {
    const uint32_t Count = File.FDefinitions[IndexPos].KeyFieldCount();
    if (Count != 0 && Count <= OMBRIX_MAX_KEY_FIELDS) return false;
    Exam.Problem("Invalid key field count of " + std::to_string(Count) + " for index " + Name, kIndexRemoved);
    return Exam.Fixing() && RemoveIndex(IndexPos);
}

// Every key field must be a keyable field of the table (or a pseudo-field), and the entries
// after the count must be 0. A repair takes the bad fields out of the key; the key has
// another shape then, and its tree is rebuilt from the records.
bool TOMBRIXIndexFile::THeaderRules::KeyFields(uint32_t IndexPos, const std::string& Name) {
    TOMBRIXIndexDefinition& Definition = File.FDefinitions[IndexPos];
    const std::vector<TOMBRIXFieldDefinition>& Fields = File.FFields;
    uint32_t Count = CountOf(Definition);
    bool Changed = false;
    auto Report = [&](uint16_t FieldNum) {
        const std::string Number = std::to_string(FieldNum);
        Exam.Problem("Invalid field number " + Number + " in index " + Name,
                     ", error fixed and field " + Number + " removed from index");
    };
    // The position advances only when the entry stays. After a removal the next field has moved
    // into it and must be examined as well.
    for (uint32_t I = 0; I < Count;) {
        const uint16_t FieldNum = Definition.KeyField(I);
        const bool Pseudo = FieldNum == OMBRIX_RECORDID_FIELD_NUM || FieldNum == OMBRIX_RECORDHASH_FIELD_NUM;
        // Field numbers start at 1 while the vector starts at 0. The range is tested before the
        // element is read, and the pseudo-fields pass without a lookup because they are not in the
        // vector.
        const bool Exists =
            Pseudo || (FieldNum >= 1 && FieldNum <= Fields.size() && IsKeyableType(Fields[FieldNum - 1u].DataType()));
        if (Exists) {
            ++I;
            continue;
        }
        Report(FieldNum);
        if (!Exam.Fixing()) {
            ++I;
            continue;
        }
        // Fields and their descending flags move together so that each keeps its own direction.
        // With 10 fields in the table, the key 3, 99, 5 becomes 3, 5 and its count drops from 3 to
        // 2. All entries move, not just the counted ones, so strays behind the count are still
        // found below.
        for (uint32_t J = I; J + 1 < OMBRIX_MAX_KEY_FIELDS; ++J) {
            Definition.SetKeyField(J, Definition.KeyField(J + 1));
            Definition.SetKeyDescendingField(J, Definition.KeyDescendingField(J + 1));
        }
        // After the shift the last entry would be there twice, so it is cleared.
        Definition.SetKeyField(OMBRIX_MAX_KEY_FIELDS - 1, 0);
        Definition.SetKeyDescendingField(OMBRIX_MAX_KEY_FIELDS - 1, false);
        --Count;
        Definition.SetKeyFieldCount(static_cast<uint8_t>(Count));
        Changed = true;
    }
    // Only the first stray entry is reported, but a repair clears everything behind the count at
    // once, so the loop can stop there.
    for (uint32_t I = Count; I < OMBRIX_MAX_KEY_FIELDS; ++I) {
        if (Definition.KeyField(I) == 0) continue;
        Report(Definition.KeyField(I));
        if (Exam.Fixing()) {
            for (uint32_t J = Count; J < OMBRIX_MAX_KEY_FIELDS; ++J) Definition.SetKeyField(J, 0);
            Changed = true;
        }
        break;
    }
    // Changed is set only by a repair, so a mere check ends here.
    if (!Changed) return false;
    if (Count == 0) return RemoveIndex(IndexPos);
    uint32_t Size = 0;
    // If no size can be computed, the stored one stays as it is and the KeySize rule looks at it
    // next.
    if (ComputeKeySize(Definition, Fields.data(), static_cast<uint32_t>(Fields.size()), Size) == klOK)
        Definition.SetKeySize(static_cast<uint16_t>(Size));
    File.FHeader.SetRootPage(IndexPos, 0);
    return false;
}

// The stored key size must be the one the key fields add up to, 1 to 4106 bytes and at most
// a third of a page's buffer.
bool TOMBRIXIndexFile::THeaderRules::KeySize(uint32_t IndexPos, const std::string& Name) {
    const TOMBRIXIndexDefinition& Definition = File.FDefinitions[IndexPos];
    const std::vector<TOMBRIXFieldDefinition>& Fields = File.FFields;
    uint32_t Size = 0;
    const TOMBRIXKeyLayoutError Error =
        ComputeKeySize(Definition, Fields.data(), static_cast<uint32_t>(Fields.size()), Size);
    // A layout that failed for another reason gives no size to compare with; bad key fields have
    // their own messages in KeyFields.
    if (Error != klOK && Error != klKeySize) return false;
    // With a buffer of 4096 bytes the limit is 1365, so a key of 1366 bytes is refused even if its
    // fields add up to it.
    if (Size == Definition.KeySize() && Size >= 1 && Size <= OMBRIX_MAX_KEY_SIZE && Size <= File.GetBufferSize() / 3)
        return false;
    Exam.Problem("Invalid key size of " + std::to_string(Definition.KeySize()) + " for index " + Name, kIndexRemoved);
    return Exam.Fixing() && RemoveIndex(IndexPos);
}

bool TOMBRIXIndexFile::THeaderRules::Compression(uint32_t IndexPos, const std::string& Name) {
    if (File.FDefinitions[IndexPos].KeyCompressionType() <= kcBoth) return false;
    Exam.Problem("Invalid index definition for index " + Name, kIndexRemoved);
    return Exam.Fixing() && RemoveIndex(IndexPos);
}

// Root and data root pages must be 0 or pages of the file; a repair sets a bad one to 0 and
// the record scan of the table repair rebuilds the tree.
void TOMBRIXIndexFile::THeaderRules::RootPointers(uint32_t IndexPos, const std::string& Name) {
    const uint32_t Blocks = File.GetIOBlocksUsed();
    // Zero passes, as it means that the index has no tree.
    if (File.FHeader.RootPage(IndexPos) > Blocks) {
        Exam.Problem("Invalid root page pointer for index " + Name);
        if (Exam.Fixing()) File.FHeader.SetRootPage(IndexPos, 0);
    }
    if (File.FHeader.DataRootPage(IndexPos) > Blocks) {
        Exam.Problem("Invalid data root page pointer for index " + Name);
        if (Exam.Fixing()) File.FHeader.SetDataRootPage(IndexPos, 0);
    }
}

void TOMBRIXIndexFile::THeaderRules::TextDefinition() {
    const TOMBRIXIndexDefinition& Text = File.FDefinitions[OMBRIX_TEXT_INDEX_POS];
    if (Text.IsEmpty()) return;
    const std::string Name(OMBRIX_TEXT_INDEX_NAME);
    // A definition that cannot stand is replaced by an empty full-text index; its data
    // pages (the parameters) stay.
    auto Replace = [&]() {
        // The pointer is read first and written back afterwards, so it survives whatever
        // SetIndexDefinition does to the slot's page pointers.
        const uint32_t DataRoot = File.FHeader.DataRootPage(OMBRIX_TEXT_INDEX_POS);
        File.SetIndexDefinition(OMBRIX_TEXT_INDEX_POS, TOMBRIXIndexDefinition::TextIndex({}));
        File.FHeader.SetDataRootPage(OMBRIX_TEXT_INDEX_POS, DataRoot);
    };
    // The name must match exactly here, letter case included. Testing the field count as well
    // keeps the loop below within the entries of the definition. A count of 0 is allowed, as in
    // the empty index that Replace puts in.
    if (Text.IndexName() != Name || Text.KeySize() != OMBRIX_TEXT_KEY_SIZE || Text.KeyCompressionType() != kcBoth ||
        Text.KeyFieldCount() > OMBRIX_MAX_KEY_FIELDS) {
        Exam.Problem("Invalid index definition for index " + Name, kIndexRemoved);
        if (Exam.Fixing()) Replace();
    } else {
        for (uint32_t I = 0; I < Text.KeyFieldCount(); ++I) {
            const uint16_t FieldNum = Text.KeyField(I);
            // The pseudo-fields get no exception here: their numbers lie beyond the table's fields
            // and are refused.
            if (FieldNum == 0 || FieldNum > File.FFields.size()) {
                Exam.Problem("Invalid field number " + std::to_string(FieldNum) + " in index " + Name, kIndexRemoved);
                if (Exam.Fixing()) Replace();
                // One bad field condemns the whole definition. The loop must also end because Text
                // refers to the slot itself, which Replace has just changed.
                break;
            }
            const TOMBRIXFieldDefinition& Field = File.FFields[FieldNum - 1u];
            if (Field.DataType() != dtString && !(Field.DataType() == dtBlob && Field.SubType() == stMemo)) {
                Exam.Problem("Invalid field type " + Field.FieldName() + " in index " + Name, kIndexRemoved);
                if (Exam.Fixing()) Replace();
                break;
            }
        }
    }
    // Runs after a replacement too, so the data root that was carried over is tested as well.
    RootPointers(OMBRIX_TEXT_INDEX_POS, Name);
}

void TOMBRIXIndexFile::THeaderRules::FinishRepair() {
    // Nothing is marked or rebuilt unless a repair met a problem, so checking and verifying leave
    // the header as it was.
    if (!Exam.Fixing() || Exam.Sound()) return;
    File.FHeader.SetVersionNum(OMBRIX_TABLE_VERSION_BYTE);
    File.FHeader.SetIsDirty(true);
    File.FIndexesAreDirty = true;
    // Removed indexes and changed keys leave the old layouts out of step with the definitions. The
    // tree checks read FKeyLayouts and FPageLayouts, so the layouts are rebuilt once all the rules
    // are done.
    File.RebuildLayouts();
}

// Runs the rules without a cursor and returns nothing, so what a problem leads to is up to Exam in
// its emCheck mode.
void TOMBRIXIndexFile::CheckHeader() {
    TOMBRIXHeaderExamination Exam(*this, nullptr, TOMBRIXHeaderExamination::emCheck);
    THeaderRules{*this, Exam}.Run();
}

bool TOMBRIXIndexFile::RepairHeader(TOMBRIXCursor* Cursor, bool VerifyOnly) {
    TOMBRIXHeaderExamination Exam(*this, Cursor,
                                  VerifyOnly ? TOMBRIXHeaderExamination::emVerify : TOMBRIXHeaderExamination::emRepair);
    THeaderRules{*this, Exam}.Run();
    // False means that a problem was found, even if the repair has fixed it: FinishRepair relies
    // on Sound() staying false after a fix.
    return Exam.Sound();
}

}  // namespace ombrix
