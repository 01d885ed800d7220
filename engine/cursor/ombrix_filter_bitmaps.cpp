// Cursor filters: the bitmaps. A filter's bitmap is built node by node: conditions the
// optimiser gave an index are key-range scans of that index, the others are evaluated over
// the records (only over those an earlier conjunct left, in AND mode). Node bitmaps are kept
// in the nodes until they are dropped.
#include <algorithm>
#include <cstring>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_cursor_internal.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {

namespace {

// Searches the node, both operands and the function arguments, and stops at the first field. A
// subtree without one gives the same answer for every record, so BuildNodeBitmap can evaluate it
// once instead of scanning.
bool HasColumnIn(const TOMBRIXExprToken* Token) {
    if (Token == nullptr) return false;
    if (Token->FTokenType == etFIELD) return true;
    if (HasColumnIn(Token->FLeftExpToken.get()) || HasColumnIn(Token->FRightExpToken.get())) return true;
    for (const auto& Argument : Token->FArgumentExpTokens)
        if (HasColumnIn(Argument.get())) return true;
    return false;
}

// Picks the operand that the range builders work on: a field itself, or the first argument of
// UPPER or LOWER, so UPPER(F) = 'X' yields F. Any other operand gives null, and the condition is
// then evaluated record by record.
const TOMBRIXExprToken* ColumnOf(const TOMBRIXExprToken* Operand) {
    if (Operand == nullptr) return nullptr;
    if (Operand->FTokenType == etFIELD) return Operand;
    if (Operand->FTokenType == etFUNC && (Operand->FTokenOperator == eoUPPER || Operand->FTokenOperator == eoLOWER))
        return Operand->GetArgumentExpToken(0);
    return nullptr;
}

}  // namespace

// --- Filter object: building its bitmap ----------------------------------------------------

void TOMBRIXFilter::Update(TOMBRIXExprOperator UpperOperator) {
    const bool AndMode = UpperOperator == eoAND;
    if (IsCallbackFilter) {
        // A callback can't be answered from an index, so its level is pinned to olNone. That also
        // lets the cursor narrow it by the bitmaps of earlier filters when UseExistingBitmaps is
        // set.
        OptimizeLevel = olNone;
        FCursor.EvaluateRecords(*FilterBitmap, nullptr, this, AndMode);
        return;
    }
    if (FilterTokens == nullptr) return;
    if (AndMode) {
        // The starting set is passed as Incoming only to save reads. Nodes answered by an index,
        // and kept node bitmaps, ignore it and may hold records outside it, so the AND that
        // follows is what enforces the starting set.
        FCursor.BuildNodeBitmap(*FilterTokens, FilterBitmap.get(), *FilterBitmap);
        FilterBitmap->AndBits(*FilterTokens->FBitmap);
    } else {
        FCursor.BuildNodeBitmap(*FilterTokens, nullptr, *FilterBitmap);
        // The tree's bitmap is copied, not shared: the node keeps its own for the next build, and
        // later changes to FilterBitmap don't reach it.
        FilterBitmap->Assign(*FilterTokens->FBitmap);
    }
}

// --- Records -------------------------------------------------------------------------------

bool TOMBRIXCursor::ReadFilterRecord(uint32_t RecordNumber, uint8_t* Target) {
    // Counted before the read, so a read that fails or throws counts too.
    ++FFilterRecordReads;
    return ReadRecord(RecordNumber, Target, rdForward);
}

namespace {

// A cached record given back to its table when the evaluation leaves it, thrown or not.
struct THeldRecord {
    TOMBRIXTableManager& Table;
    TOMBRIXRecord* Record;
    THeldRecord(TOMBRIXTableManager& Owner, TOMBRIXRecord* Held) : Table(Owner), Record(Held) {}
    // Copying is barred because each copy would give the same record back to the table once more.
    THeldRecord(const THeldRecord&) = delete;
    THeldRecord& operator=(const THeldRecord&) = delete;
    ~THeldRecord() { Table.PutRecord(Record); }
};

}  // namespace

// Evaluates records one at a time, against Token or, when Token is null, through Callback; one of
// the two must be given. In AND mode only records already set in Bitmap are visited and failing
// ones are cleared. Otherwise slots 1 ... Used are visited and passing ones are set.
void TOMBRIXCursor::EvaluateRecords(TOMBRIXSparseBitmap& Bitmap, TOMBRIXExprToken* Token, TOMBRIXFilter* Callback,
                                    bool AndMode) {
    const uint32_t Used = FTableManager->PhysicalRecordsUsed();
    Bitmap.SetBitCount(Used);
    if (!AndMode) {
        // Every record is visited: the bitmap starts empty and takes the passing records.
        // (Filling it first and clearing the failing ones costs a tree walk per record.)
        Bitmap.ClearBits();
        Bitmap.SetBitCount(Used);
    }
    FFilterRecord.resize(FRecordSize);
    const bool Strict = FTableManager->SessionManager().StrictChangeDetection();
    const uint32_t Visits = AndMode ? Bitmap.TotalBitsSet() : Used;
    const uint32_t MaxLocks = std::max<uint32_t>(1, Engine().MaxReadLockCount);
    // Spreads about MaxLocks read unlocks over the scan: 1000 visits with a limit of 50 give a
    // step of 20. Both lower bounds of 1 matter, since a limit of 0 would divide by zero here and
    // fewer visits than the limit would give a step of 0 for the modulo below.
    const uint32_t Step = std::max<uint32_t>(1, Visits / MaxLocks);
    TOMBRIXExprEvaluator& Evaluator = FilterEvaluator();
    // A condition over a table without computed columns needs no copy of each record.
    bool InPlace = Token != nullptr && !FHasExpressionFields;
    uint32_t Number = 0;
    uint32_t Visited = 0;
    bool Again = false;
    for (;;) {
        if (Again) {
            Again = false;
        } else if (AndMode) {
            // Number is both the last position and the next one found, so clearing the current bit
            // at the end of a pass doesn't disturb the walk.
            if (!Bitmap.NextBitSet(Number) || Number > Used) break;
        } else if (++Number > Used) {
            break;
        }
        // Starts as false for each record, so a free slot or a swallowed exception counts as a
        // failure without further handling.
        bool Pass = false;
        try {
            if (InPlace) {
                // The condition reads the cached record itself, held while it is evaluated.
                ++FFilterRecordReads;
                PlanReadAhead(Number, rdForward);
                TOMBRIXRecord* Record = nullptr;
                if (!FTableManager->GetRecord(this, Number, true, rdForward, Record)) throw TCursorChanged{};
                // Created only once GetRecord has succeeded, so there is always a record to give
                // back. Record->Data() may be used only while Held lives, which includes the whole
                // evaluation.
                const THeldRecord Held{*FTableManager, Record};
                if (Record->Size() < FRecordSize) {
                    // A shorter stored record is read again through a copy, zero-filled.
                    InPlace = false;
                    Again = true;
                    // The same record is read again through ReadFilterRecord, which counts it
                    // itself; without this step it would be counted twice. InPlace stays false for
                    // the rest of the scan.
                    --FFilterRecordReads;
                    continue;
                }
                if (Record->GetStatus() != rsFree) Pass = Evaluator.EvaluateCondition(*Token, Record->Data());
            } else {
                if (!ReadFilterRecord(Number, FFilterRecord.data())) break;
                if (GetRecordStatus(FFilterRecord.data()) != rsFree)
                    Pass = Token != nullptr ? Evaluator.EvaluateCondition(*Token, FFilterRecord.data())
                                            : Callback->Passes(FFilterRecord.data(), Number);
            }
        } catch (const EOMBRIXEngineError& E) {
            // A record changed or deleted by another user leaves the set; the scan goes on.
            if (E.ErrorCode() != OMBRIX_KEYORRECDELETED) throw;
        }
        if (AndMode) {
            if (!Pass) Bitmap.ClearBit(Number);
        } else if (Pass) {
            Bitmap.SetBit(Number);
        }
        // Writers of other processes are not held up by a long scan.
        if (!Strict && ++Visited % Step == 0) FTableManager->ReadUnlockTable();
    }
}

// Deleted slots leave the bitmap. The live records are the entries of the primary index, so
// they are found in its leaves without reading a data record.
void TOMBRIXCursor::RemoveDeletedRecords(TOMBRIXSparseBitmap& Bitmap) {
    const uint32_t Used = FTableManager->PhysicalRecordsUsed();
    TOMBRIXSparseBitmap Live;
    Live.SetBitCount(Used);
    // The range runs from the lowest to the highest key of the primary index. The AND at the end
    // can only clear bits: with 5 slots and slot 3 deleted, {2, 3, 5} becomes {2, 5}.
    TKeyRange All;
    All.IndexPos = OMBRIX_PRIMARY_INDEX_POS;
    const TOMBRIXKeyLayout& KeyLayout = FTableManager->IndexFile().GetKeyLayout(OMBRIX_PRIMARY_INDEX_POS);
    All.Begin.assign(KeyLayout.KeySize(), 0);
    KeyLayout.FillKeyLow(All.Begin.data(), 0, FCharMap);
    All.End.assign(KeyLayout.KeySize(), 0);
    KeyLayout.FillKeyHigh(All.End.data(), 0, FCharMap);
    ScanKeyRange(All, Live);
    Bitmap.SetBitCount(Used);
    Bitmap.AndBits(Live);
}

// --- Node bitmaps --------------------------------------------------------------------------

void TOMBRIXCursor::ConditionBitmap(uint32_t IndexPos, TOMBRIXExprOperator Operator, const TOMBRIXExprToken& Column,
                                    const TOMBRIXExprToken& Constant, uint32_t PartialLength, TOMBRIXSparseBitmap& Bitmap) {
    // The count is saved before clearing and set again afterwards, because NotBits below needs the
    // right number of slots to complement.
    const uint32_t Count = Bitmap.BitCount();
    Bitmap.ClearBits();
    Bitmap.SetBitCount(Count);
    TKeyRange Ranges[2];
    uint32_t RangeCount = 0;
    bool Complement = false;
    BuildConditionRanges(IndexPos, Operator, Column, Constant, PartialLength, Ranges, RangeCount, Complement);
    for (uint32_t I = 0; I < RangeCount; ++I) ScanKeyRange(Ranges[I], Bitmap);
    // Here the ranges found the records that do not qualify. With 5 slots and {2} scanned, the
    // complement is {1, 3, 4, 5}; it also contains deleted slots, which have to be removed.
    if (Complement) {
        Bitmap.NotBits();
        RemoveDeletedRecords(Bitmap);
    }
}

// Brings the node's own bitmap up to date and answers whether it was rebuilt; false means the kept
// one still stands. Incoming, when given, is a hint to read fewer records and not a promise about
// the result, so the caller must AND. FilterBits supplies only the bit count.
bool TOMBRIXCursor::BuildNodeBitmap(TOMBRIXExprToken& Node, const TOMBRIXSparseBitmap* Incoming,
                                    TOMBRIXSparseBitmap& FilterBits) {
    const bool New = Node.FBitmap == nullptr;
    TOMBRIXSparseBitmap& Bits = Node.CheckBitmap();
    const uint32_t Count = FilterBits.BitCount();
    Bits.SetBitCount(Count);
    if (!HasColumnIn(&Node)) {
        // A result built under Incoming depends on that set, so it is made anew on each such call;
        // only without Incoming can a kept bitmap be reused.
        if (!New && Incoming == nullptr) return false;
        // No record is needed because the subtree has no field. True yields the incoming set or
        // all live records, false an empty bitmap.
        const bool Value = FilterEvaluator().EvaluateCondition(Node, nullptr);
        if (!Value) {
            Bits.ClearBits();
            Bits.SetBitCount(Count);
        } else if (Incoming != nullptr) {
            Bits.Assign(*Incoming);
        } else {
            Bits.ClearBits();
            Bits.SetBitCount(Count);
            Bits.SetBits();
            RemoveDeletedRecords(Bits);
        }
        return true;
    }
    auto Evaluate = [&]() {
        if (!New && Incoming == nullptr) return false;
        if (Incoming != nullptr) Bits.Assign(*Incoming);
        EvaluateRecords(Bits, &Node, nullptr, Incoming != nullptr);
        return true;
    };
    if (Node.FOptimizeLevel == olNone) return Evaluate();
    const TOMBRIXExprOperator Operator = Node.FTokenOperator;
    if (Node.FTokenType == etUNARY && Operator == eoNOT && Node.FLeftExpToken) {
        // The operand is built without Incoming: a set narrowed beforehand would make the
        // complement include records that were merely never looked at.
        const bool Built = BuildNodeBitmap(*Node.FLeftExpToken, nullptr, FilterBits);
        if (!Built && !New) return false;
        Bits.Assign(*Node.FLeftExpToken->FBitmap);
        Bits.SetBitCount(Count);
        Bits.NotBits();
        RemoveDeletedRecords(Bits);
        return true;
    }
    if (Node.FTokenType == etBINARY && (Operator == eoAND || Operator == eoOR) && Node.FLeftExpToken &&
        Node.FRightExpToken) {
        TOMBRIXExprToken& Left = *Node.FLeftExpToken;
        TOMBRIXExprToken& Right = *Node.FRightExpToken;
        const bool LeftBuilt = BuildNodeBitmap(Left, Incoming, FilterBits);
        // For AND, the right side needs to look only at records the left side kept. For OR it must
        // see all records, since one that fails on the left may still pass on the right.
        const bool RightBuilt =
            BuildNodeBitmap(Right, Operator == eoAND ? Left.FBitmap.get() : nullptr, FilterBits);
        // The combined bitmap is reused only if neither side changed and it existed before; a
        // change on either side forces a new combination.
        if (!LeftBuilt && !RightBuilt && !New) return false;
        Bits.Assign(*Left.FBitmap);
        if (Operator == eoAND) Bits.AndBits(*Right.FBitmap);
        else Bits.OrBits(*Right.FBitmap);
        return true;
    }
    // Below this point the result comes from index scans that don't depend on Incoming, so a kept
    // bitmap is good until it is dropped.
    if (!New) return false;
    const uint32_t Pos = Node.FOptimizeNumber;
    if (Pos == OMBRIX_TEXT_INDEX_POS && Node.FTokenType == etBINARY && Node.FLeftExpToken &&
        Node.FLeftExpToken->FTokenOperator == eoTEXTSEARCH) {
        Bits.SetBitCount(Count);
        TextSearchBitmap(Node, Bits);
        return true;
    }
    // The range test relies on the comparison operators standing together in the enum from eoEQ to
    // eoLE; an operator inserted between them would be taken for a comparison here.
    if ((Node.FTokenType == etBINARY || Node.FTokenType == etCOMPARE) && Operator >= eoEQ && Operator <= eoLE) {
        const TOMBRIXExprToken* Column = ColumnOf(Node.FLeftExpToken.get());
        if (Pos == OMBRIX_NO_OPTIMIZE_INDEX || Column == nullptr || !Node.FRightExpToken) {
            // Bits refers to the bitmap destroyed here and must not be used again. The reset makes
            // the repeated call see the node as new; otherwise, without Incoming, it would return
            // at once with nothing evaluated. With olNone that call goes straight to evaluation.
            Node.FBitmap.reset();
            Node.FOptimizeLevel = olNone;
            return BuildNodeBitmap(Node, Incoming, FilterBits);
        }
        Bits.SetBitCount(Count);
        ConditionBitmap(Pos, Operator, *Column, *Node.FRightExpToken,
                        Node.FTokenType == etCOMPARE ? Node.FPartialLength : 0, Bits);
        return true;
    }
    if (Node.FTokenType == etEXTBINARY && Pos != OMBRIX_NO_OPTIMIZE_INDEX) {
        const TOMBRIXExprToken* Column = ColumnOf(Node.GetArgumentExpToken(0));
        if (Column != nullptr && (Operator == eoBETWEEN || Operator == eoNOTBETWEEN) && Node.ArgumentCount() == 3) {
            TKeyRange Ranges[2];
            uint32_t RangeCount = 0;
            Bits.ClearBits();
            Bits.SetBitCount(Count);
            BuildBetweenRanges(Pos, Operator == eoNOTBETWEEN, *Column, *Node.GetArgumentExpToken(1),
                               *Node.GetArgumentExpToken(2), Ranges, RangeCount);
            for (uint32_t I = 0; I < RangeCount; ++I) ScanKeyRange(Ranges[I], Bits);
            return true;
        }
        if (Column != nullptr && (Operator == eoIN || Operator == eoNOTIN)) {
            // Each element's own "=" (or "<>") bitmap, kept in the element.
            bool First = true;
            for (uint32_t I = 1; I < Node.ArgumentCount(); ++I) {
                TOMBRIXExprToken& Element = *Node.GetArgumentExpToken(I);
                const bool ElementNew = Element.FBitmap == nullptr;
                TOMBRIXSparseBitmap& ElementBits = Element.CheckBitmap();
                ElementBits.SetBitCount(Count);
                // Only elements without a bitmap are scanned. If IN (3, 5) is rebuilt while the
                // bitmap for 3 is still kept, only = 5 is looked up. The results are ORed for IN;
                // for NOT IN the "<>" bitmaps are ANDed.
                if (ElementNew)
                    ConditionBitmap(Pos, Operator == eoIN ? eoEQ : eoNE, *Column, Element, 0, ElementBits);
                if (First) {
                    Bits.Assign(ElementBits);
                    First = false;
                } else if (Operator == eoIN) {
                    Bits.OrBits(ElementBits);
                } else {
                    Bits.AndBits(ElementBits);
                }
            }
            Bits.SetBitCount(Count);
            return true;
        }
    }
    // No bitmap for this kind: evaluated.
    Node.FOptimizeLevel = olNone;
    return Evaluate();
}

// --- A filter's bitmap, the range bitmap ---------------------------------------------------

void TOMBRIXCursor::BuildRangeBitmap() {
    if (!FRangeInEffect || IsPhysicalNavigation() || FKeyLayout == nullptr) return;
    const uint32_t Count = FTableManager->PhysicalRecordsUsed();
    FRangeBitmap.ClearBits();
    FRangeBitmap.SetBitCount(Count);
    TKeyRange Range;
    Range.IndexPos = FIndexPos;
    // Only the first FKeySize bytes are taken, so both buffers must hold at least that many.
    Range.Begin.assign(FBeginBuffer.begin(), FBeginBuffer.begin() + FKeySize);
    Range.End.assign(FEndBuffer.begin(), FEndBuffer.begin() + FKeySize);
    ScanKeyRange(Range, FRangeBitmap);
}

// Rebuilds one filter. Its starting set is the range, if any, narrowed by the active filters
// before it in FFilters, whose bitmaps must already be built. An inactive filter or an empty table
// leaves the bitmap untouched.
void TOMBRIXCursor::BuildFilterBitmap(TOMBRIXFilter& Filter) {
    if (!Filter.IsActive || FTableManager->PhysicalRecordsUsed() == 0) return;
    SetBitCounts();
    TOMBRIXExprOperator Mode = eoNOTDEFINED;
    TOMBRIXSparseBitmap& Bits = *Filter.FilterBitmap;
    if (FRangeInEffect && !IsPhysicalNavigation()) {
        BuildRangeBitmap();
        Bits.Assign(FRangeBitmap);
        Mode = eoAND;
    }
    // A fully optimised filter reads no records to evaluate, so a smaller starting set would save
    // it nothing. For the others, if an earlier filter left {2, 5, 9}, only those three records
    // need evaluating.
    if (Filter.OptimizeLevel != olFull && Filter.UseExistingBitmaps) {
        for (auto& Earlier : FFilters) {
            if (Earlier.get() == &Filter) break;
            if (!Earlier->IsActive) continue;
            if (Mode == eoNOTDEFINED) {
                Bits.Assign(*Earlier->FilterBitmap);
                Mode = eoAND;
            } else {
                Bits.AndBits(*Earlier->FilterBitmap);
            }
        }
    }
    // Must come before Update, because the node bitmaps take their size from this one.
    Bits.SetBitCount(FTableManager->PhysicalRecordsUsed());
    Filter.Update(Mode);
}

void TOMBRIXCursor::BuildFilterBitmaps() {
    if (!FFiltersInEffect || FTableManager->PhysicalRecordsUsed() == 0) return;
    SetBitCounts();
    const bool Range = FRangeInEffect && !IsPhysicalNavigation();
    if (Range) BuildRangeBitmap();
    // The order matters: a filter may start from the bitmaps of those before it, which this loop
    // has just rebuilt. The range is scanned once, before the loop, and copied for each filter.
    for (auto& Filter : FFilters) {
        if (!Filter->IsActive) continue;
        TOMBRIXExprOperator Mode = eoNOTDEFINED;
        TOMBRIXSparseBitmap& Bits = *Filter->FilterBitmap;
        if (Range) {
            Bits.Assign(FRangeBitmap);
            Mode = eoAND;
        }
        if (Filter->OptimizeLevel != olFull && Filter->UseExistingBitmaps) {
            for (auto& Earlier : FFilters) {
                if (Earlier.get() == Filter.get()) break;
                if (!Earlier->IsActive) continue;
                if (Mode == eoNOTDEFINED) {
                    Bits.Assign(*Earlier->FilterBitmap);
                    Mode = eoAND;
                } else {
                    Bits.AndBits(*Earlier->FilterBitmap);
                }
            }
        }
        Bits.SetBitCount(FTableManager->PhysicalRecordsUsed());
        Filter->Update(Mode);
    }
}

}  // namespace ombrix
