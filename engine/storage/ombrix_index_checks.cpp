// Checks and repair of the index file: the invariants of each tree and of the page
// accounting, and the header check and repair.
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_index_tree_support.h"

#include <algorithm>
#include <string>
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
    if (Level >= OMBRIX_MAX_INDEX_DEPTH) {
        Report.Fail("the tree is deeper than 64 levels");
        return false;
    }
    if (PageNumber == 0 || PageNumber > GetIOBlocksUsed()) {
        Report.Fail(Where + " lies outside the file");
        return false;
    }
    if (!Seen.insert(PageNumber).second) {
        Report.Fail(Where + " is reached twice");
        return false;
    }
    Report.Pages.push_back(PageNumber);
    TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
    const TOMBRIXKeyLayout& Layout = FKeyLayouts[IndexPos];
    const uint32_t KeySize = FPageLayouts[IndexPos].KeySize;
    const uint8_t Type = Page->GetPageType();
    const uint32_t Count = Page->GetNumberOfKeys();
    if (Level == 0 ? !IsRootPageType(Type) : (Type != ptInternal && Type != ptLeaf)) {
        Report.Fail(Where + " has page type " + std::to_string(Type) + " on level " + std::to_string(Level));
        return false;
    }
    if (Count == 0) {
        Report.Fail(Where + " is empty");
        return false;
    }
    if (Page->PageDataOverflowed()) {
        Report.Fail(Where + " holds more than it can store");
        return false;
    }
    if (Page->IsLeaf() && FPageLayouts[IndexPos].KeyCompressionType != kcNone &&
        Page->GetCompressedSize() != Page->ComputeCompressedSize()) {
        Report.Fail(Where + " has a compressed size of " + std::to_string(Page->GetCompressedSize()) + " instead of " +
                    std::to_string(Page->ComputeCompressedSize()));
        return false;
    }
    if (Page->IsUpper()) {
        const uint32_t Least = Level == 0 ? 2 : std::max<uint32_t>(1, Page->GetMaximumKeys() / 2);
        if (Count < Least) {
            Report.Fail(Where + " holds " + std::to_string(Count) + " entries, fewer than " + std::to_string(Least));
            return false;
        }
    }
    for (uint32_t I = 1; I < Count; ++I) {
        if (Layout.Compare(Page->GetKey(I), Page->GetKey(I + 1)) >= 0) {
            Report.Fail(Where + " has its entries " + std::to_string(I) + " and " + std::to_string(I + 1) + " out of order");
            return false;
        }
    }
    if (Levels.size() <= Level) Levels.resize(Level + 1);
    Levels[Level].push_back(PageNumber);
    FirstKey.assign(Page->GetKey(1), Page->GetKey(1) + KeySize);
    if (Page->IsLeaf()) {
        KeysBelow = Count;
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
        if (std::memcmp(Page->GetKey(I), ChildFirst.data(), KeySize) != 0) {
            Report.Fail(Where + " entry " + std::to_string(I) + " does not hold the first key of page " +
                        std::to_string(Child));
            return false;
        }
        const uint32_t Counted = Page->GetLowerKeyCount(I);
        if (Counted != (Statistics ? ChildKeys : 0)) {
            Report.Fail(Where + " entry " + std::to_string(I) + " counts " + std::to_string(Counted) + " keys below, " +
                        "page " + std::to_string(Child) + " has " + std::to_string(ChildKeys));
            return false;
        }
        KeysBelow += ChildKeys;
    }
    return true;
}

bool TOMBRIXIndexFile::CheckIndexTree(TOMBRIXCursor* Cursor, uint32_t IndexPos, TOMBRIXIndexCheckReport& Report) {
    Report = TOMBRIXIndexCheckReport{};
    if (IndexPos >= OMBRIX_INDEX_SLOTS) {
        Report.Fail("no index slot " + std::to_string(IndexPos));
        return false;
    }
    const uint32_t Root = GetRootPageNumber(IndexPos);
    if (Root == 0) return true;
    TChangingGuard Guard(FChanging);
    try {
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
        for (size_t I = 0; I + 1 < Leaves.size(); ++I) {
            TPageRef Left(*this, FetchPage(Cursor, IndexPos, Leaves[I]));
            TPageRef Right(*this, FetchPage(Cursor, IndexPos, Leaves[I + 1]));
            if (FKeyLayouts[IndexPos].Compare(Left->GetKey(Left->GetNumberOfKeys()), Right->GetKey(1)) >= 0) {
                Report.Fail("the leaves " + std::to_string(Leaves[I]) + " and " + std::to_string(Leaves[I + 1]) +
                            " are out of order");
                return false;
            }
        }
        Report.KeyCount = Keys;
        Report.Depth = LeafDepth;
    } catch (const EOMBRIXEngineError& E) {
        if (E.ErrorCode() != OMBRIX_INDEXCORRUPT) throw;
        Report.Fail(std::string("a page cannot be read: ") + E.what());
        return false;
    } catch (const TCacheDropped&) {
        Report.Fail("the cache was dropped during the check");
        return false;
    }
    return Report.Sound;
}

bool TOMBRIXIndexFile::CheckIndexPages(TOMBRIXCursor* Cursor, TOMBRIXIndexCheckReport& Report) {
    Report = TOMBRIXIndexCheckReport{};
    const uint32_t Blocks = GetIOBlocksUsed();
    std::unordered_set<uint32_t> Owned;
    auto Claim = [&](uint32_t Page, const std::string& What) {
        if (Page == 0 || Page > Blocks) {
            Report.Fail(What + " names page " + std::to_string(Page) + " outside the file");
            return false;
        }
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
                if (!Claim(Page, What)) return false;
                TPageRef Held(*this, FetchRawPage(Cursor, Page));
                if (Data && Held->GetPageType() != ptData) {
                    Report.Fail(What + " holds page " + std::to_string(Page) + " that is no data page");
                    return false;
                }
                Page = Held->GetRightNumber();
            }
        } catch (const TCacheDropped&) {
            Report.Fail("the cache was dropped during the check");
            return false;
        }
        return true;
    };
    const uint32_t Count = std::min<uint32_t>(FHeader.IndexCount(), OMBRIX_MAX_SECONDARY_INDEXES);
    for (uint32_t Slot = 0; Slot < OMBRIX_INDEX_SLOTS; ++Slot) {
        if (Slot > Count && Slot != OMBRIX_TEXT_INDEX_POS) continue;
        const std::string Name = "index " + IndexDisplayName(Slot, FDefinitions[Slot]);
        TOMBRIXIndexCheckReport Tree;
        if (!CheckIndexTree(Cursor, Slot, Tree)) {
            Report.Fail(Name + ": " + Tree.Problem);
            return false;
        }
        for (uint32_t Page : Tree.Pages)
            if (!Claim(Page, Name)) return false;
        if (!WalkChain(GetDataRootPageNumber(Slot), "the data pages of " + Name, true)) return false;
    }
    if (!WalkChain(FHeader.NextFreePage(), "the free chain", false)) return false;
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
// Header check and repair

bool TOMBRIXIndexFile::ExamineSlot(TOMBRIXCursor* Cursor, uint32_t IndexPos, TExamineMode Mode, bool& Sound) {
    // Answers whether the slot's index was removed (a later one may have moved into it).
    const bool Fix = Mode == emRepair;
    const uint32_t Blocks = GetIOBlocksUsed();
    const uint32_t BufferSize = GetBufferSize();
    auto Problem = [&](const std::string& Message, const std::string& Fixed) {
        if (Mode == emCheck) RaiseTableError(OMBRIX_HEADERCORRUPT);
        Sound = false;
        if (FOwner != nullptr) FOwner->LogMessage(Cursor, Fix ? Message + Fixed : Message);
    };
    auto Remove = [&]() {
        if (IndexPos == OMBRIX_PRIMARY_INDEX_POS) {
            SetIndexDefinition(OMBRIX_PRIMARY_INDEX_POS, TOMBRIXIndexDefinition::AutoPrimary());
        } else {
            DeleteIndex(IndexPos, true);
        }
        return true;
    };
    TOMBRIXIndexDefinition& Definition = FDefinitions[IndexPos];
    const std::string Name = IndexDisplayName(IndexPos, Definition);
    const std::string Removed = ", error fixed and index removed";

    if (IndexPos > 0) {
        const std::string Raw = Definition.RawIndexName();
        bool Bad = Definition.IndexNameLength() > OMBRIX_MAX_FIELD_NAME_LENGTH || Raw.empty() || !ValidIndexNameStart(Raw[0]);
        for (uint32_t Other = 1; Other < IndexPos && !Bad; ++Other)
            if (SameName(FDefinitions[Other].IndexName(), Definition.IndexName())) Bad = true;
        if (Bad) {
            Problem("Invalid index definition for index " + Name, Removed);
            if (Fix) return Remove();
        }
    }
    uint32_t Count = Definition.KeyFieldCount();
    if (Count == 0 || Count > OMBRIX_MAX_KEY_FIELDS) {
        Problem("Invalid key field count of " + std::to_string(Count) + " for index " + Name, Removed);
        if (Fix) return Remove();
        Count = std::min<uint32_t>(Count, OMBRIX_MAX_KEY_FIELDS);
    }
    bool Changed = false;
    for (uint32_t I = 0; I < Count;) {
        const uint16_t FieldNum = Definition.KeyField(I);
        const bool Pseudo = FieldNum == OMBRIX_RECORDID_FIELD_NUM || FieldNum == OMBRIX_RECORDHASH_FIELD_NUM;
        const bool Exists = Pseudo || (FieldNum >= 1 && FieldNum <= FFields.size() &&
                                       IsKeyableType(FFields[FieldNum - 1u].DataType()));
        if (!Exists) {
            const std::string Number = std::to_string(FieldNum);
            Problem("Invalid field number " + Number + " in index " + Name,
                    ", error fixed and field " + Number + " removed from index");
            if (Fix) {
                for (uint32_t J = I; J + 1 < OMBRIX_MAX_KEY_FIELDS; ++J) {
                    Definition.SetKeyField(J, Definition.KeyField(J + 1));
                    Definition.SetKeyDescendingField(J, Definition.KeyDescendingField(J + 1));
                }
                Definition.SetKeyField(OMBRIX_MAX_KEY_FIELDS - 1, 0);
                Definition.SetKeyDescendingField(OMBRIX_MAX_KEY_FIELDS - 1, false);
                --Count;
                Definition.SetKeyFieldCount(static_cast<uint8_t>(Count));
                Changed = true;
                continue;
            }
        }
        ++I;
    }
    for (uint32_t I = Count; I < OMBRIX_MAX_KEY_FIELDS; ++I) {
        if (Definition.KeyField(I) == 0) continue;
        const std::string Number = std::to_string(Definition.KeyField(I));
        Problem("Invalid field number " + Number + " in index " + Name,
                ", error fixed and field " + Number + " removed from index");
        if (Fix) {
            for (uint32_t J = Count; J < OMBRIX_MAX_KEY_FIELDS; ++J) Definition.SetKeyField(J, 0);
            Changed = true;
        }
        break;
    }
    if (Fix && Changed) {
        if (Count == 0) return Remove();
        // The key has another shape now: the tree is rebuilt from the records.
        uint32_t Size = 0;
        if (ComputeKeySize(Definition, FFields.data(), static_cast<uint32_t>(FFields.size()), Size) == klOK)
            Definition.SetKeySize(static_cast<uint16_t>(Size));
        FHeader.SetRootPage(IndexPos, 0);
    }
    uint32_t Size = 0;
    const TOMBRIXKeyLayoutError Error =
        ComputeKeySize(Definition, FFields.data(), static_cast<uint32_t>(FFields.size()), Size);
    if ((Error == klOK || Error == klKeySize) &&
        (Size != Definition.KeySize() || Size < 1 || Size > OMBRIX_MAX_KEY_SIZE || Size > BufferSize / 3)) {
        Problem("Invalid key size of " + std::to_string(Definition.KeySize()) + " for index " + Name, Removed);
        if (Fix) return Remove();
    }
    if (Definition.KeyCompressionType() > kcBoth) {
        Problem("Invalid index definition for index " + Name, Removed);
        if (Fix) return Remove();
    }
    if (FHeader.RootPage(IndexPos) > Blocks) {
        Problem("Invalid root page pointer for index " + Name, ", error fixed");
        if (Fix) FHeader.SetRootPage(IndexPos, 0);
    }
    if (FHeader.DataRootPage(IndexPos) > Blocks) {
        Problem("Invalid data root page pointer for index " + Name, ", error fixed");
        if (Fix) FHeader.SetDataRootPage(IndexPos, 0);
    }
    return false;
}

bool TOMBRIXIndexFile::ExamineHeader(TOMBRIXCursor* Cursor, TExamineMode Mode) {
    bool Sound = true;
    const bool Fix = Mode == emRepair;
    auto Problem = [&](const std::string& Message, const std::string& Fixed) {
        if (Mode == emCheck) RaiseTableError(OMBRIX_HEADERCORRUPT);
        Sound = false;
        if (FOwner != nullptr) FOwner->LogMessage(Cursor, Fix ? Message + Fixed : Message);
    };
    if (FHeader.IndexCount() > OMBRIX_MAX_SECONDARY_INDEXES) {
        Problem("Invalid index definition for index count " + std::to_string(FHeader.IndexCount()), ", error fixed");
        if (Fix) FHeader.SetIndexCount(OMBRIX_MAX_SECONDARY_INDEXES);
    }
    // The page count must be at least 1 and name no page the file does not hold (pages are
    // written before the header that counts them).
    FlushBuffers();
    const int64_t Body = GetSize() - static_cast<int64_t>(OMBRIX_INDEX_AREA_SIZE);
    const int64_t PagesInFile = std::min<int64_t>(Body > 0 ? Body / FIndexPageSize : 0, UINT32_MAX - 2);
    if (FHeader.NextEndingPage() == 0 || FHeader.NextEndingPage() - 1 > PagesInFile) {
        Problem("Invalid index page count", ", error fixed");
        if (Fix) {
            FreeBuffers();
            FHeader.SetNextEndingPage(static_cast<uint32_t>(PagesInFile + 1));
        }
    }
    if (FHeader.NextFreePage() > GetIOBlocksUsed()) {
        Problem("Invalid free index page pointer", ", error fixed");
        if (Fix) FHeader.SetNextFreePage(0);
    }
    const TOMBRIXIndexDefinition& Primary = FDefinitions[OMBRIX_PRIMARY_INDEX_POS];
    if (Primary.IndexNameLength() != 0 || !Primary.KeyUnique() || Primary.KeyFieldCount() == 0) {
        Problem("Invalid primary index definition", ", error fixed");
        if (Fix) SetIndexDefinition(OMBRIX_PRIMARY_INDEX_POS, TOMBRIXIndexDefinition::AutoPrimary());
    }
    for (uint32_t Slot = 0; Slot <= std::min<uint32_t>(FHeader.IndexCount(), OMBRIX_MAX_SECONDARY_INDEXES);) {
        // A removed index is replaced by the next one (slot 0 by the automatic primary index),
        // which is examined in its turn.
        if (!ExamineSlot(Cursor, Slot, Mode, Sound)) ++Slot;
    }

    // The full-text index: "Sys Text", 68-byte keys, both compressions, over String and Memo
    // fields.
    TOMBRIXIndexDefinition& Text = FDefinitions[OMBRIX_TEXT_INDEX_POS];
    if (!Text.IsEmpty()) {
        const std::string Removed = ", error fixed and index removed";
        auto Replace = [&]() {
            const uint32_t DataRoot = FHeader.DataRootPage(OMBRIX_TEXT_INDEX_POS);
            SetIndexDefinition(OMBRIX_TEXT_INDEX_POS, TOMBRIXIndexDefinition::TextIndex({}));
            FHeader.SetDataRootPage(OMBRIX_TEXT_INDEX_POS, DataRoot);
        };
        if (Text.IndexName() != OMBRIX_TEXT_INDEX_NAME || Text.KeySize() != OMBRIX_TEXT_KEY_SIZE ||
            Text.KeyCompressionType() != kcBoth || Text.KeyFieldCount() > OMBRIX_MAX_KEY_FIELDS) {
            Problem("Invalid index definition for index " + std::string(OMBRIX_TEXT_INDEX_NAME), Removed);
            if (Fix) Replace();
        } else {
            for (uint32_t I = 0; I < Text.KeyFieldCount(); ++I) {
                const uint16_t FieldNum = Text.KeyField(I);
                if (FieldNum == 0 || FieldNum > FFields.size()) {
                    Problem("Invalid field number " + std::to_string(FieldNum) + " in index " + OMBRIX_TEXT_INDEX_NAME,
                            Removed);
                    if (Fix) Replace();
                    break;
                }
                const TOMBRIXFieldDefinition& Field = FFields[FieldNum - 1u];
                if (Field.DataType() != dtString && !(Field.DataType() == dtBlob && Field.SubType() == stMemo)) {
                    Problem("Invalid field type " + Field.FieldName() + " in index " + OMBRIX_TEXT_INDEX_NAME, Removed);
                    if (Fix) Replace();
                    break;
                }
            }
        }
        if (FHeader.RootPage(OMBRIX_TEXT_INDEX_POS) > GetIOBlocksUsed()) {
            Problem("Invalid root page pointer for index " + std::string(OMBRIX_TEXT_INDEX_NAME), ", error fixed");
            if (Fix) FHeader.SetRootPage(OMBRIX_TEXT_INDEX_POS, 0);
        }
        if (FHeader.DataRootPage(OMBRIX_TEXT_INDEX_POS) > GetIOBlocksUsed()) {
            Problem("Invalid data root page pointer for index " + std::string(OMBRIX_TEXT_INDEX_NAME), ", error fixed");
            if (Fix) FHeader.SetDataRootPage(OMBRIX_TEXT_INDEX_POS, 0);
        }
    }
    if (Fix && !Sound) {
        FHeader.SetVersionNum(OMBRIX_TABLE_VERSION_BYTE);
        FHeader.SetIsDirty(true);
        FIndexesAreDirty = true;
        RebuildLayouts();
    }
    return Sound;
}

void TOMBRIXIndexFile::CheckHeader() { ExamineHeader(nullptr, emCheck); }

bool TOMBRIXIndexFile::RepairHeader(TOMBRIXCursor* Cursor, bool VerifyOnly) {
    return ExamineHeader(Cursor, VerifyOnly ? emVerify : emRepair);
}

}  // namespace ombrix
