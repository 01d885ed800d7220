// Cursor filters: the optimiser (levels, index choice, counts and costs, conjunct order) and
// the key ranges of conditions.
//
// A condition on the first key field of an index is answered by the entries of one or two
// key ranges of that index (TKeyRange). The same ranges give the optimiser its estimated
// counts, from the key counts of the index pages (a descent per bound), and the bitmaps
// their bits, from a walk along the leaves: no data record is read for either.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_cursor_internal.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/platform/platform_locale.h"
#include "engine/storage/ombrix_text_index.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {


namespace {

// Decides which parts of a filter an index can answer and in what order its AND terms should run.
// GetExpressionOptimizeLevel walks the expression tree bottom-up and hands the leaves to
// OptimizeLeaf; level, index position, count and cost are stored in the tokens themselves.
// CompareCosts, BestConjunct and RewriteExpression read those stored values, so the level pass has
// to run before the tree is reordered. Counting and scanning both start from the ranges of
// BuildConditionRanges or BuildBetweenRanges, or from the one TextSearchBitmap makes itself.
// CountKeyRange and ScanKeyRange share FScanEntry, so one must not run in the middle of the
// other's walk.
bool IsComparison(TOMBRIXExprOperator Operator) { return Operator >= eoEQ && Operator <= eoLE; }

// Searches both operands and the argument list, so a column buried in a function call is found
// too. A false result means the expression has the same value for every record, which
// GetExpressionOptimizeLevel treats as a case of its own.
bool HasColumnNode(const TOMBRIXExprToken* Token) {
    if (Token == nullptr) return false;
    if (Token->FTokenType == etFIELD) return true;
    if (HasColumnNode(Token->FLeftExpToken.get()) || HasColumnNode(Token->FRightExpToken.get())) return true;
    for (const auto& Argument : Token->FArgumentExpTokens)
        if (HasColumnNode(Argument.get())) return true;
    return false;
}

// eoNOTDEFINED stands for "no case call" and is what callers test for; it is also the answer for a
// null token.
TOMBRIXExprOperator CaseCallOf(const TOMBRIXExprToken* Token) {
    if (Token != nullptr && Token->FTokenType == etFUNC &&
        (Token->FTokenOperator == eoUPPER || Token->FTokenOperator == eoLOWER))
        return Token->FTokenOperator;
    return eoNOTDEFINED;
}

bool IsConstant(const TOMBRIXExprToken* Token) { return Token != nullptr && Token->FTokenType == etCONST; }

// Swaps the direction of an ordering operator for a descending segment, where larger values come
// first. Equality and inequality have no direction and come back unchanged.
TOMBRIXExprOperator Mirrored(TOMBRIXExprOperator Operator) {
    switch (Operator) {
        case eoGT: return eoLT;
        case eoLT: return eoGT;
        case eoGE: return eoLE;
        case eoLE: return eoGE;
        default: return Operator;
    }
}

}  // namespace

// --- Index choice --------------------------------------------------------------------------

int32_t TOMBRIXCursor::FindIndexForField(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex) const {
    // Picks the index with the smallest key among those whose first key field is FieldNum, since
    // smaller keys make cheaper scans in LeafCost. With key sizes 40 at position 1 and 12 at
    // position 3 the result is 3; on a tie the lower position stays. The result is -1 when no
    // index fits, so callers must test it before casting to unsigned.
    int32_t Best = -1;
    uint32_t BestSize = 0;
    const uint8_t Count = FTableManager->IndexCount();
    // The bound is inclusive: positions 0 to IndexCount() are all looked at, one more than the
    // count itself.
    for (uint8_t Pos = 0; Pos <= Count; ++Pos) {
        const TOMBRIXIndexDefinition& Definition = FTableManager->GetIndexDefinition(Pos);
        if (Definition.KeyFieldCount() == 0 || Definition.KeyField(0) != FieldNum) continue;
        // An index whose key layout is in error is passed over, because the range builders encode
        // their keys through that layout.
        if (FTableManager->IndexFile().GetKeyLayoutError(Pos) != klOK) continue;
        if (!AnyIndex) {
            const TOMBRIXFieldDefinition* Field = GetFieldDefinition(FieldNum);
            const bool String = Field != nullptr && Field->DataType() == dtString;
            // Case only matters for string keys. A string comparison must meet an index with the
            // same case rule, or its ranges would hold too many or too few entries; AnyIndex drops
            // this test.
            if (String && Definition.KeyCaseInsensitive() != IsCaseInsensitive) continue;
        }
        if (Best < 0 || Definition.KeySize() < BestSize) {
            Best = Pos;
            BestSize = Definition.KeySize();
        }
    }
    return Best;
}

// Leaves the active index as it was when none fits; the false result is the only sign of it.
bool TOMBRIXCursor::ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex) {
    const int32_t Pos = FindIndexForField(FieldNum, IsCaseInsensitive, AnyIndex);
    if (Pos < 0) return false;
    SelectIndex(static_cast<uint8_t>(Pos));
    return true;
}

// The field node an index can answer for: the operand itself, or the argument of an UPPER or
// LOWER call when the comparison ignores case.
const TOMBRIXExprToken* TOMBRIXCursor::IndexableColumn(const TOMBRIXExprToken* Operand, bool NodeCaseInsensitive) const {
    if (Operand == nullptr) return nullptr;
    if (Operand->FTokenType == etFIELD) return Operand->FFieldNumber != 0 ? Operand : nullptr;
    (void)NodeCaseInsensitive;
    if (CaseCallOf(Operand) != eoNOTDEFINED) {
        const TOMBRIXExprToken* Argument = Operand->GetArgumentExpToken(0);
        if (Argument != nullptr && Argument->FTokenType == etFIELD && Argument->FFieldNumber != 0) return Argument;
    }
    return nullptr;
}

// Whether a constant can become a key segment of the column: NULL, or a value of the
// column's own type (strings that fit the field).
bool TOMBRIXCursor::ConstantUsable(const TOMBRIXExprToken& Column, const TOMBRIXExprToken& Constant) const {
    if (Constant.FTokenType != etCONST || Constant.FInvalidValue) return false;
    const TOMBRIXFieldDefinition* Field = GetFieldDefinition(Column.FFieldNumber);
    if (Field == nullptr || Field->IsBlob() || Field->IsPseudoField()) return false;
    // NULL is accepted before the type tests, because its key segment is just the marker byte and
    // needs no value of the column's type.
    if (Constant.FIsNull) return true;
    if (Field->DataType() == dtString) {
        if (Constant.FDataType != dtString || Field->SubType() == stWideChar) return false;
        const std::string_view Text =
            ExprTextValue(Constant.FDataType, Constant.FSubType, Constant.Value(), Constant.FDataSize);
        // The extra byte is room for the terminator: a field with a DataSize of 11 takes a
        // constant of up to 10 bytes. Text with a zero byte inside is refused, as a
        // zero-terminated value could not hold it.
        return Text.size() + 1 <= Field->DataSize() && Text.find('\0') == std::string_view::npos;
    }
    // No conversion is tried: a constant of another type is refused even if its value could be
    // expressed in the column's type, and the condition is then evaluated record by record.
    return Constant.FDataType == Field->DataType();
}

// --- Key ranges ----------------------------------------------------------------------------

void TOMBRIXCursor::KeySegmentOf(uint32_t IndexPos, const TOMBRIXExprToken& Column, const TOMBRIXExprToken& Constant,
                                 uint8_t* Key, uint32_t& CompareLength, uint32_t PartialLength) const {
    const TOMBRIXKeyLayout& KeyLayout = FTableManager->IndexFile().GetKeyLayout(IndexPos);
    const TOMBRIXKeySegment& Segment = KeyLayout.Segments()[0];
    std::memset(Key, 0, KeyLayout.KeySize());
    if (Constant.FIsNull) {
        // Only the marker byte is compared, so every NULL entry matches whatever follows it in the
        // key.
        CompareLength = 1;
        return;
    }
    Key[Segment.KeyOffset] = 1;
    // The constant goes through the same upper-case map as the stored keys of a case-mapped
    // segment; without it a lower-case constant would miss its entries.
    const uint8_t* Upper = Segment.CaseMapped ? KeyLayout.UpperMap() : nullptr;
    if (Segment.DataType == dtString) {
        std::string_view Text = ExprTextValue(Constant.FDataType, Constant.FSubType, Constant.Value(), Constant.FDataSize);
        // PartialLength is turned into an offset within the text by ExprCharOffset, so a
        // multi-byte character is not counted as several.
        if (PartialLength != 0) Text = Text.substr(0, ExprCharOffset(FLocaleID, Text, PartialLength));
        EncodeKeyString(reinterpret_cast<const uint8_t*>(Text.data()), static_cast<uint32_t>(Text.size()),
                        Key + Segment.KeyOffset + 1, Segment.KeyLength, Upper);
        // A partial comparison stops after the cut text: 'Smith' with a partial length of 3
        // becomes 'Smi' and compares 4 bytes. A full comparison covers the whole segment, padding
        // included, so 'Smi' does not match 'Smith'.
        CompareLength = PartialLength != 0 ? static_cast<uint32_t>(Text.size()) + 1u : Segment.KeyLength + 1u;
        return;
    }
    const TOMBRIXFieldDefinition* Field = GetFieldDefinition(Column.FFieldNumber);
    EncodeKeyValue(*Field, Constant.Value(), Key + Segment.KeyOffset + 1, Upper);
    CompareLength = Segment.KeyLength + 1u;
}

// Turns one comparison into zero, one or two key ranges. RangeCount 0 means that no record can
// match. When Complement is set, the range holds the records that do not match, and the caller has
// to invert the result, as GetOptimizationCount does by subtraction.
bool TOMBRIXCursor::BuildConditionRanges(uint32_t IndexPos, TOMBRIXExprOperator Operator, const TOMBRIXExprToken& Column,
                                         const TOMBRIXExprToken& Constant, uint32_t PartialLength, TKeyRange Ranges[2],
                                         uint32_t& RangeCount, bool& Complement) {
    RangeCount = 0;
    Complement = false;
    const TOMBRIXKeyLayout& KeyLayout = FTableManager->IndexFile().GetKeyLayout(IndexPos);
    const TOMBRIXKeySegment& Segment = KeyLayout.Segments()[0];
    const uint32_t Size = KeyLayout.KeySize();
    const bool String = Segment.DataType == dtString;
    const bool Null = Constant.FIsNull;
    std::vector<uint8_t> ConstantKey(Size);
    uint32_t Length = 0;
    KeySegmentOf(IndexPos, Column, Constant, ConstantKey.data(), Length, PartialLength);
    // A compare length of 0 fixes no leading byte, so this fill gives the lower end of the whole
    // index; Highest does the same for the upper end.
    auto Lowest = [&](std::vector<uint8_t>& Key) {
        Key.assign(Size, 0);
        KeyLayout.FillKeyLow(Key.data(), 0, FCharMap);
    };
    auto Highest = [&](std::vector<uint8_t>& Key) {
        Key.assign(Size, 0);
        KeyLayout.FillKeyHigh(Key.data(), 0, FCharMap);
    };
    // Keeps the constant's first Length bytes and fills the rest low or high. The two results
    // bracket every entry that shares those bytes, whatever its later key fields contain.
    auto From = [&](std::vector<uint8_t>& Key, bool High) {
        Key = ConstantKey;
        if (High) KeyLayout.FillKeyHigh(Key.data(), Length, FCharMap);
        else KeyLayout.FillKeyLow(Key.data(), Length, FCharMap);
    };
    // One range in index order for an operator in index order.
    auto Add = [&](TOMBRIXExprOperator Op, bool ForceValue) {
        TKeyRange& Range = Ranges[RangeCount++];
        Range = TKeyRange();
        Range.IndexPos = IndexPos;
        switch (Op) {
            case eoEQ: From(Range.Begin, false); From(Range.End, true); break;
            case eoGE: From(Range.Begin, false); Highest(Range.End); break;
            case eoLE: Lowest(Range.Begin); From(Range.End, true); break;
            // Begin is filled high to land behind the entries equal to the constant.
            // SkipEqualLength additionally makes ScanKeyRange drop any entry that still agrees
            // with Begin in those leading bytes.
            case eoGT: From(Range.Begin, true); Range.SkipEqualLength = Length; Highest(Range.End); break;
            // End is filled low and excluded, so the walk stops before the first entry that equals
            // the constant.
            case eoLT: Lowest(Range.Begin); From(Range.End, false); Range.EndExclusive = true; break;
            default: break;
        }
        // Setting both markers to 1 keeps the NULL entries out of a range that is open on one
        // side. Without it, a numeric "< 5" on an ascending index would also return the blank keys
        // at its start.
        if (ForceValue) {
            Range.Begin[Segment.KeyOffset] = 1;
            Range.End[Segment.KeyOffset] = 1;
        }
    };
    // The NULL rules, by the condition's own operator.
    if (Null && !String && (Operator == eoGT || Operator == eoLT)) return true;
    // For strings NULL sorts as the lowest value, so nothing lies below it, while > NULL goes on
    // to an ordinary range.
    if (Null && String && Operator == eoLT) return true;
    TOMBRIXExprOperator Op = Operator;
    // In a descending index the values above 5 stand before it, so "> 5" has to become the range
    // an ascending index uses for "<".
    if (Segment.Descending) Op = Mirrored(Op);
    switch (Operator) {
        case eoEQ:
            Add(eoEQ, false);
            return true;
        case eoNE:
            // A partial-length inequality is described by the equal range alone and marked as a
            // complement, so one range is enough instead of two.
            if (PartialLength != 0 && !Null) {
                Add(eoEQ, false);
                Complement = true;
                return true;
            }
            // Every key whose first segment differs: the entries below and those above.
            Add(eoLT, false);
            Add(eoGT, false);
            return true;
        default:
            if (Null && !String) {
                Add(eoEQ, false);  // >= NULL and <= NULL: the blank keys
                return true;
            }
            // The operator is the mirrored one, but the NULL rules above went by the original,
            // since they concern values and not index order.
            Add(Op, !String);
            return true;
    }
}

// Builds the range between two constants, or the two ranges outside them when Negated. A false
// result means that ranges cannot express the condition and it must be evaluated; true with
// RangeCount 0 means that no record matches.
bool TOMBRIXCursor::BuildBetweenRanges(uint32_t IndexPos, bool Negated, const TOMBRIXExprToken& Column,
                                       const TOMBRIXExprToken& Low, const TOMBRIXExprToken& High, TKeyRange Ranges[2],
                                       uint32_t& RangeCount) {
    RangeCount = 0;
    const TOMBRIXKeyLayout& KeyLayout = FTableManager->IndexFile().GetKeyLayout(IndexPos);
    const TOMBRIXKeySegment& Segment = KeyLayout.Segments()[0];
    const uint32_t Size = KeyLayout.KeySize();
    const bool String = Segment.DataType == dtString;
    if (!String && Low.FIsNull != High.FIsNull) return !Negated;  // BETWEEN: nothing
    const TOMBRIXExprToken* First = &Low;
    const TOMBRIXExprToken* Last = &High;
    // Begin must be the bound that comes first in the index. For BETWEEN 3 AND 7 on a descending
    // segment the entries run from 7 down to 3, so High becomes the first bound.
    if (Segment.Descending) std::swap(First, Last);
    std::vector<uint8_t> FirstKey(Size), LastKey(Size);
    uint32_t FirstLength = 0, LastLength = 0;
    KeySegmentOf(IndexPos, Column, *First, FirstKey.data(), FirstLength, 0);
    KeySegmentOf(IndexPos, Column, *Last, LastKey.data(), LastLength, 0);
    // Filling the first bound low and the last one high makes both ends inclusive, including
    // entries that differ only in later key fields.
    if (!Negated) {
        TKeyRange& Range = Ranges[RangeCount++];
        Range = TKeyRange();
        Range.IndexPos = IndexPos;
        Range.Begin = FirstKey;
        KeyLayout.FillKeyLow(Range.Begin.data(), FirstLength, FCharMap);
        Range.End = LastKey;
        KeyLayout.FillKeyHigh(Range.End.data(), LastLength, FCharMap);
        return true;
    }
    // For NOT BETWEEN 3 AND 7 on an ascending index this range ends before the first 3, and Above
    // starts behind the last 7. They cannot overlap, so adding their counts counts no entry twice.
    TKeyRange& Below = Ranges[RangeCount++];
    Below = TKeyRange();
    Below.IndexPos = IndexPos;
    Below.Begin.assign(Size, 0);
    KeyLayout.FillKeyLow(Below.Begin.data(), 0, FCharMap);
    Below.End = FirstKey;
    KeyLayout.FillKeyLow(Below.End.data(), FirstLength, FCharMap);
    Below.EndExclusive = true;
    TKeyRange& Above = Ranges[RangeCount++];
    Above = TKeyRange();
    Above.IndexPos = IndexPos;
    Above.Begin = LastKey;
    KeyLayout.FillKeyHigh(Above.Begin.data(), LastLength, FCharMap);
    Above.SkipEqualLength = LastLength;
    Above.End.assign(Size, 0);
    KeyLayout.FillKeyHigh(Above.End.data(), 0, FCharMap);
    return true;
}

// Estimates the entries in a range from two seeks, by subtracting sequence numbers. If Begin lands
// on entry 5 and End exactly on entry 9, an inclusive range has 10 - 5 = 5 entries and an
// exclusive one 4. An index without key statistics gives 0, which here means unknown rather than
// empty.
int32_t TOMBRIXCursor::CountKeyRange(const TKeyRange& Range) {
    if (FTableManager->GetIndexDefinition(Range.IndexPos).NoKeyStatistics()) return 0;
    const TOMBRIXKeyLayout& KeyLayout = FTableManager->IndexFile().GetKeyLayout(Range.IndexPos);
    TOMBRIXIndexFile& File = FTableManager->IndexFile();
    const int32_t Total = static_cast<int32_t>(FTableManager->RecordCount());
    // The sequence number of the first entry not below Key (Total + 1 when none); Exact when
    // that entry equals Key.
    auto Place = [&](const std::vector<uint8_t>& Key, bool& Exact) -> int32_t {
        Exact = false;
        const TOMBRIXIndexResult Result = CheckedResult(File.SeekKey(this, Range.IndexPos, Key.data(), FScanEntry));
        // Total + 1 acts as the place behind the last entry, so the subtraction still works: with
        // 100 entries, a range that begins at 90 and runs past the end gives 101 - 90 = 11.
        if (Result == irEmpty) return Total + 1;
        if (Result == irNotFound && FScanEntry.AtEOF) return Total + 1;
        Exact = Result == irOK;
        return static_cast<int32_t>(FScanEntry.SequenceNumber);
    };
    int32_t Count = 0;
    Retrying([&] {
        // Resetting inside the block lets it run again from the start without keeping the result
        // of an earlier pass.
        Count = 0;
        // Bounds in the wrong order, such as BETWEEN 7 AND 3, describe an empty range and need no
        // seek.
        if (KeyLayout.Compare(Range.Begin.data(), Range.End.data()) > 0) return;
        bool Exact = false;
        const int32_t First = Place(Range.Begin, Exact);
        int32_t After = Place(Range.End, Exact);
        // Exact now belongs to End, as the second call has overwritten the first one's answer. An
        // inclusive range also counts the entry found there.
        if (!Range.EndExclusive && Exact) ++After;
        Count = std::max(0, After - First);
    });
    return Count;
}

// Sets the bit of every record in the range and clears none, so several ranges can be collected in
// one bitmap; a caller that wants just this range must clear it first. The walk begins at the
// first entry not below Begin and stops at the first one past End.
void TOMBRIXCursor::ScanKeyRange(const TKeyRange& Range, TOMBRIXSparseBitmap& Bitmap) {
    const TOMBRIXKeyLayout& KeyLayout = FTableManager->IndexFile().GetKeyLayout(Range.IndexPos);
    const int Order = KeyLayout.Compare(Range.Begin.data(), Range.End.data());
    // An empty range returns before FFilterKeyScans is raised, so that counter covers only ranges
    // that are really looked up.
    if (Order > 0 || (Order == 0 && Range.EndExclusive)) return;
    TOMBRIXIndexFile& File = FTableManager->IndexFile();
    ++FFilterKeyScans;
    Retrying([&] {
        TOMBRIXIndexResult Result = CheckedResult(File.SeekKey(this, Range.IndexPos, Range.Begin.data(), FScanEntry));
        if (Result == irEmpty || (Result == irNotFound && FScanEntry.AtEOF)) return;
        for (;;) {
            const uint8_t* Key = FScanEntry.Key.data();
            const int End = KeyLayout.Compare(Key, Range.End.data());
            if (Range.EndExclusive ? End >= 0 : End > 0) break;
            // The entry is skipped, but the walk goes on, since entries that differ from the
            // constant may follow.
            if (Range.SkipEqualLength == 0 ||
                KeyLayout.CompareKeys(Key, Range.Begin.data(), Range.SkipEqualLength) != 0)
                Bitmap.SetBit(FScanEntry.RecordNumber);
            Result = CheckedResult(File.NextEntry(this, Range.IndexPos, FScanEntry));
            if (Result != irOK) break;
        }
    });
}

// The words of a TEXTSEARCH = TRUE condition that the full-text index can answer (stop
// words left out); false when it cannot: no constant search text or TRUE, a column outside
// the full-text index, or no word left (the evaluator passes every record then, so the
// condition is evaluated to keep one answer).
bool TOMBRIXCursor::TextSearchWords(const TOMBRIXExprToken& Token, std::vector<std::string>& Words) {
    Words.clear();
    const TOMBRIXExprToken* Search = Token.FLeftExpToken.get();
    const TOMBRIXExprToken* Truth = Token.FRightExpToken.get();
    // Only a comparison with a constant that is true can be answered, because the index lists the
    // records that contain a word and not those that lack it.
    if (Search == nullptr || Truth == nullptr || !IsConstant(Truth) || Truth->FIsNull ||
        !ExprValueIsTrue(Truth->FDataType, Truth->Value()))
        return false;
    const TOMBRIXExprToken* Text = Search->GetArgumentExpToken(0);
    const TOMBRIXExprToken* Column = Search->GetArgumentExpToken(1);
    if (!IsConstant(Text) || Text->FIsNull || Column == nullptr || Column->FTokenType != etFIELD) return false;
    TOMBRIXTextIndexer* Indexer = TextIndexer();
    if (Indexer == nullptr) return false;
    const TOMBRIXIndexDefinition& Definition = FTableManager->GetIndexDefinition(OMBRIX_TEXT_INDEX_POS);
    bool Indexed = false;
    for (uint32_t I = 0; I < Definition.KeyFieldCount(); ++I)
        if (Definition.KeyField(I) == Column->FFieldNumber) Indexed = true;
    if (!Indexed) return false;
    const std::string_view Value = ExprTextValue(Text->FDataType, Text->FSubType, Text->Value(), Text->FDataSize);
    TOMBRIXLocaleStringList List(FLocaleID);
    BuildWordList(GetProperTableName(), Column->FFieldName, Value.data(), static_cast<uint32_t>(Value.size()), List,
                  Indexer->SpaceChars, Indexer->IncludeChars, false, true);
    // Stop words are left out because requiring them would demand entries the index is not
    // expected to hold. If nothing else remains, the result is false and the evaluator decides.
    for (int32_t I = 0; I < List.Count(); ++I)
        if (Indexer->StopWords.IndexOf(List.Strings(I)) < 0) Words.push_back(List.Strings(I));
    return !Words.empty();
}

// The records whose column has every word (a word ending in "*": a word beginning with the
// part before it), from the entries of the full-text index.
void TOMBRIXCursor::TextSearchBitmap(const TOMBRIXExprToken& Token, TOMBRIXSparseBitmap& Bitmap) {
    // The bit count is saved before the clearing and restored afterwards, so the caller's bitmap
    // keeps its size on every path. When the words cannot be used, it stays empty.
    const uint32_t Count = Bitmap.BitCount();
    Bitmap.ClearBits();
    Bitmap.SetBitCount(Count);
    std::vector<std::string> Words;
    if (!TextSearchWords(Token, Words)) return;
    const uint16_t FieldNum = Token.FLeftExpToken->GetArgumentExpToken(1)->FFieldNumber;
    const TOMBRIXKeyLayout& KeyLayout = FTableManager->IndexFile().GetKeyLayout(OMBRIX_TEXT_INDEX_POS);
    const std::array<uint8_t, 256> Upper = UpperCaseMap(FLocaleID);
    TOMBRIXSparseBitmap Work;
    bool First = true;
    for (const std::string& Word : Words) {
        const bool Prefix = Word.back() == '*';
        const std::string_view Text(Word.data(), Prefix ? Word.size() - 1 : Word.size());
        TKeyRange Range;
        Range.IndexPos = OMBRIX_TEXT_INDEX_POS;
        Range.Begin.assign(OMBRIX_TEXT_KEY_SIZE, 0);
        BuildTextIndexKey(FieldNum, Text, 0, Upper.data(), Range.Begin.data());
        // A prefix's compare length is its characters plus one (the word index's fill
        // rule); a whole word is compared up to the record ID.
        const uint32_t Length = Prefix ? static_cast<uint32_t>(std::min<size_t>(Text.size(), OMBRIX_TEXT_WORD_LENGTH)) + 1u
                                       : OMBRIX_TEXT_RECORDID_OFFSET;
        Range.End = Range.Begin;
        KeyLayout.FillKeyLow(Range.Begin.data(), Length, FCharMap);
        KeyLayout.FillKeyHigh(Range.End.data(), Length, FCharMap);
        // Work is reused for each word, and ScanKeyRange only adds bits, so the previous word's
        // records must be removed first.
        Work.ClearBits();
        Work.SetBitCount(Count);
        ScanKeyRange(Range, Work);
        // The first word's records are taken over as they are; combining them with the still empty
        // Bitmap by AND would always leave nothing. Each further word can only narrow the set.
        if (First) {
            Bitmap.Assign(Work);
            First = false;
        } else {
            Bitmap.AndBits(Work);
        }
    }
    Bitmap.SetBitCount(Count);
}

// --- Counts and costs ----------------------------------------------------------------------

int32_t TOMBRIXCursor::GetOptimizationCount(TOMBRIXExprOperator Operator, const TOMBRIXExprToken& FieldToken,
                                            const TOMBRIXExprToken& ConstantToken, uint32_t PartialLength) {
    const TOMBRIXExprToken* Column = IndexableColumn(&FieldToken, true);
    if (Column == nullptr || !ConstantUsable(*Column, ConstantToken)) return 0;
    // AnyIndex is true, so case rules are ignored and the estimate may come from a different index
    // than the one OptimizeLeaf records for the condition.
    const int32_t Pos = FindIndexForField(Column->FFieldNumber, CaseCallOf(&FieldToken) != eoNOTDEFINED, true);
    if (Pos < 0) return 0;
    TKeyRange Ranges[2];
    uint32_t RangeCount = 0;
    bool Complement = false;
    BuildConditionRanges(static_cast<uint32_t>(Pos), Operator, *Column, ConstantToken, PartialLength, Ranges, RangeCount,
                         Complement);
    int32_t Count = 0;
    for (uint32_t I = 0; I < RangeCount; ++I) Count += CountKeyRange(Ranges[I]);
    // With 1000 records in use and 30 in the equal range, a partial-length inequality is estimated
    // at 970.
    if (Complement) Count = std::max<int32_t>(0, static_cast<int32_t>(FTableManager->PhysicalRecordsUsed()) - Count);
    return Count;
}

// Cost is the number of key bytes to read plus an overhead of 40 percent, or 30 percent for
// compressed keys. For 100 keys of 20 bytes that is 2000 + 800 = 2800 without compression and 2600
// with it. It is in bytes, so it can be compared with RecordSize times a record count.
int64_t TOMBRIXCursor::LeafCost(uint32_t IndexPos, int64_t Count) const {
    const TOMBRIXIndexDefinition& Definition = FTableManager->GetIndexDefinition(IndexPos);
    const int64_t Bytes = static_cast<int64_t>(Definition.KeySize()) * Count;
    const double Overhead = Definition.KeyCompressionType() == kcNone ? 0.4 : 0.3;
    return Bytes + static_cast<int64_t>(static_cast<double>(Bytes) * Overhead);
}

// One indexed side is enough for olPartial: it narrows the records, and the other side is
// evaluated on those that remain.
TOMBRIXOptimizeLevel TOMBRIXCursor::EvaluateAndOptimizeLevels(TOMBRIXOptimizeLevel LeftLevel,
                                                              TOMBRIXOptimizeLevel RightLevel) {
    if (LeftLevel == olFull && RightLevel == olFull) return olFull;
    if (LeftLevel == olNone && RightLevel == olNone) return olNone;
    return olPartial;
}

// One side without an index makes the whole OR olNone, because its matches could be in any record
// and all of them would have to be read anyway.
TOMBRIXOptimizeLevel TOMBRIXCursor::EvaluateOrOptimizeLevels(TOMBRIXOptimizeLevel LeftLevel,
                                                             TOMBRIXOptimizeLevel RightLevel) {
    if (LeftLevel == olFull && RightLevel == olFull) return olFull;
    if (LeftLevel != olNone && RightLevel != olNone) return olPartial;
    return olNone;
}

// The level, count and cost of a leaf that is no AND, OR or NOT.
void TOMBRIXCursor::OptimizeLeaf(TOMBRIXExprToken& Token, bool CalculateCosts) {
    const int64_t RecordSize = FTableManager->RecordSize();
    auto Optimised = [&](TOMBRIXOptimizeLevel Level, int32_t Pos, int64_t Count) {
        Token.FOptimizeLevel = Level;
        Token.FOptimizeNumber = static_cast<uint32_t>(Pos);
        if (FTableManager->GetIndexDefinition(static_cast<uint32_t>(Pos)).NoKeyStatistics()) Count = 0;
        Token.FOptimizeCount = static_cast<int32_t>(Count);
        Token.FOptimizeCost = LeafCost(static_cast<uint32_t>(Pos), Count);
        // A partial answer still has to be checked against the records, so the cost of reading
        // each of them is added to that of the keys.
        if (Level == olPartial) Token.FOptimizeCost += RecordSize * Count;
    };
    (void)CalculateCosts;
    const TOMBRIXExprOperator Operator = Token.FTokenOperator;
    if (Token.FTokenType == etBINARY && Operator == eoEQ && Token.FLeftExpToken &&
        Token.FLeftExpToken->FTokenType == etFUNC && Token.FLeftExpToken->FTokenOperator == eoTEXTSEARCH) {
        // TEXTSEARCH(words IN column) = TRUE, on a column of the full-text index.
        std::vector<std::string> Words;
        if (!TextSearchWords(Token, Words)) return;
        Token.FOptimizeLevel = olFull;
        Token.FOptimizeNumber = OMBRIX_TEXT_INDEX_POS;
        // The full-text index keeps no key statistics: no estimate.
        Token.FOptimizeCount = 0;
        Token.FOptimizeCost = 0;
        return;
    }
    if ((Token.FTokenType == etBINARY || Token.FTokenType == etCOMPARE) && IsComparison(Operator)) {
        const TOMBRIXExprToken* Left = Token.FLeftExpToken.get();
        const TOMBRIXExprToken* Right = Token.FRightExpToken.get();
        const TOMBRIXExprToken* Column = IndexableColumn(Left, Token.FCaseInsensitive);
        if (Column == nullptr || !IsConstant(Right) || !ConstantUsable(*Column, *Right)) return;
        const TOMBRIXExprOperator Case = CaseCallOf(Left);
        const bool Compare = Token.FTokenType == etCOMPARE;
        const uint32_t Partial = Compare ? Token.FPartialLength : 0;
        // NULL has no letters to map, so the case test below applies to real values only.
        if (Case != eoNOTDEFINED && !Right->FIsNull) {
            // UPPER(column) compares in the index's own (upper-cased) order, so it is answered
            // by a case-insensitive index when the constant is upper-case itself; LOWER only
            // for (in)equality with a lower-case constant.
            if (Case == eoLOWER && Operator != eoEQ && Operator != eoNE) return;
            std::string Text(ExprTextValue(Right->FDataType, Right->FSubType, Right->Value(), Right->FDataSize));
            std::string Mapped = Text;
            if (Case == eoUPPER) platform::PlatformUpperCase(FLocaleID, Mapped);
            else platform::PlatformLowerCase(FLocaleID, Mapped);
            // UPPER(column) = 'Paris' can never be true, yet a case-insensitive index would find
            // entries for it. Such a constant is left to the evaluator, while 'PARIS' passes.
            if (Mapped != Text) return;
        }
        // Case-insensitive comparisons other than (in)equality keep their order only in the
        // index's upper-cased form, which is not the evaluator's: evaluated.
        if (Compare && Token.FCaseInsensitive && Case == eoNOTDEFINED && Operator != eoEQ && Operator != eoNE) return;
        const bool CaseInsensitive = Case != eoNOTDEFINED ? true : (Compare && Token.FCaseInsensitive);
        const TOMBRIXFieldDefinition* Field = GetFieldDefinition(Column->FFieldNumber);
        // Field cannot be null here, because ConstantUsable has already refused a column without a
        // definition.
        if (Case == eoNOTDEFINED && CaseInsensitive && Field->DataType() != dtString) return;
        const int32_t Pos = FindIndexForField(Column->FFieldNumber, CaseInsensitive, false);
        if (Pos < 0) return;
        const int32_t Count = GetOptimizationCount(Operator, *Left, *Right, Partial);
        Optimised(Compare && Operator == eoNE && Partial != 0 ? olPartial : olFull, Pos, Count);
        return;
    }
    if (Token.FTokenType == etEXTBINARY &&
        (Operator == eoIN || Operator == eoNOTIN || Operator == eoBETWEEN || Operator == eoNOTBETWEEN)) {
        const TOMBRIXExprToken* Tested = Token.GetArgumentExpToken(0);
        const TOMBRIXExprToken* Column = IndexableColumn(Tested, Token.FCaseInsensitive);
        if (Column == nullptr || CaseCallOf(Tested) != eoNOTDEFINED) return;
        if (Token.ArgumentCount() < 2) return;
        // One unusable element rules out the index for the whole list, since the records matching
        // that element would otherwise be lost.
        for (uint32_t I = 1; I < Token.ArgumentCount(); ++I) {
            const TOMBRIXExprToken* Element = Token.GetArgumentExpToken(I);
            if (!IsConstant(Element) || !ConstantUsable(*Column, *Element)) return;
        }
        const int32_t Pos = FindIndexForField(Column->FFieldNumber, false, false);
        if (Pos < 0) return;
        int64_t Count = 0;
        if (Operator == eoIN || Operator == eoNOTIN) {
            // The counts are simply added, so a value that occurs twice in an IN list is counted
            // twice.
            for (uint32_t I = 1; I < Token.ArgumentCount(); ++I)
                Count += GetOptimizationCount(Operator == eoIN ? eoEQ : eoNE, *Tested, *Token.GetArgumentExpToken(I), 0);
        } else {
            if (Token.ArgumentCount() != 3) return;
            const TOMBRIXExprToken& Low = *Token.GetArgumentExpToken(1);
            const TOMBRIXExprToken& High = *Token.GetArgumentExpToken(2);
            const TOMBRIXFieldDefinition* Field = GetFieldDefinition(Column->FFieldNumber);
            // NOT BETWEEN with one NULL bound holds for every record: evaluated.
            if (Operator == eoNOTBETWEEN && Field->DataType() != dtString && Low.FIsNull != High.FIsNull) return;
            // Each bound is counted alone and the smaller count is kept, which may exceed the real
            // number. With one record for each value from 1 to 1000, BETWEEN 900 AND 950 gives
            // min(101, 950) = 101, although 51 match.
            Count = std::min(GetOptimizationCount(eoGE, *Tested, Low, 0), GetOptimizationCount(eoLE, *Tested, High, 0));
        }
        Optimised(olFull, Pos, Count);
    }
}

// Fills in the optimiser fields of this token and the tokens below it. It begins with the worst
// case, reading all records: 1000 records of 200 bytes cost 200000. Only a usable index replaces
// these values.
TOMBRIXOptimizeLevel TOMBRIXCursor::GetExpressionOptimizeLevel(TOMBRIXExprToken& Token, bool CalculateCosts) {
    const int64_t Records = FTableManager->PhysicalRecordsUsed();
    const int64_t RecordSize = FTableManager->RecordSize();
    Token.FOptimizeNumber = OMBRIX_NO_OPTIMIZE_INDEX;
    Token.FOptimizeCount = static_cast<int32_t>(Records);
    Token.FOptimizeCost = RecordSize * Records;
    if (!HasColumnNode(&Token)) {
        // A constant term has no index to offer. Under AND it is olNone, so that the other side
        // decides; elsewhere it is olFull, so that under OR it does not pull an indexed side down
        // to olNone. The parent link must therefore be set before the recursion, as the branches
        // below do.
        const bool UnderAnd = Token.FUpperExpToken != nullptr && Token.FUpperExpToken->FTokenType == etBINARY &&
                              Token.FUpperExpToken->FTokenOperator == eoAND;
        Token.FOptimizeLevel = UnderAnd ? olNone : olFull;
        return Token.FOptimizeLevel;
    }
    Token.FOptimizeLevel = olNone;
    if (Token.FTokenType == etUNARY && Token.FTokenOperator == eoNOT && Token.FLeftExpToken) {
        TOMBRIXExprToken& Operand = *Token.FLeftExpToken;
        Operand.FUpperExpToken = &Token;
        const TOMBRIXOptimizeLevel Level = GetExpressionOptimizeLevel(Operand, CalculateCosts);
        if (Level != olNone) {
            // NOT never gets better than olPartial, even over a fully indexed operand, so the cost
            // of reading records is added to the operand's.
            Token.FOptimizeLevel = olPartial;
            Token.FOptimizeCount = Operand.FOptimizeCount;
            Token.FOptimizeCost = Operand.FOptimizeCost + RecordSize * Operand.FOptimizeCount;
        }
        return Token.FOptimizeLevel;
    }
    if (Token.FTokenType == etBINARY && (Token.FTokenOperator == eoAND || Token.FTokenOperator == eoOR) &&
        Token.FLeftExpToken && Token.FRightExpToken) {
        TOMBRIXExprToken& L = *Token.FLeftExpToken;
        TOMBRIXExprToken& R = *Token.FRightExpToken;
        L.FUpperExpToken = &Token;
        R.FUpperExpToken = &Token;
        GetExpressionOptimizeLevel(L, CalculateCosts);
        GetExpressionOptimizeLevel(R, CalculateCosts);
        if (Token.FTokenOperator == eoAND) {
            if (CalculateCosts) {
                // Marks a side for evaluation on the records the other side leaves.
                // FOptimizeNumber keeps its old index position, so whether an index is to be used
                // must be read from the level.
                auto Deoptimise = [&](TOMBRIXExprToken& Side, int64_t Count) {
                    Side.FOptimizeLevel = olNone;
                    Side.FOptimizeCount = static_cast<int32_t>(Count);
                    Side.FOptimizeCost = RecordSize * Count;
                };
                if (L.FOptimizeCost < R.FOptimizeCost) {
                    // Reading the few records of the cheaper side can cost less than using the
                    // other side's index. With 100-byte records, L at count 10 and cost 300 and R
                    // at cost 5000, 100 * 10 = 1000 is below 5000. R becomes olNone with cost
                    // 1000, and the AND costs 1300.
                    if (RecordSize * L.FOptimizeCount < R.FOptimizeCost) Deoptimise(R, L.FOptimizeCount);
                    Token.FOptimizeCount = std::min(L.FOptimizeCount, R.FOptimizeCount);
                    Token.FOptimizeCost = L.FOptimizeCost + R.FOptimizeCost;
                } else if (R.FOptimizeCost < L.FOptimizeCost) {
                    if (RecordSize * R.FOptimizeCount < L.FOptimizeCost) Deoptimise(L, R.FOptimizeCount);
                    Token.FOptimizeCount = std::min(L.FOptimizeCount, R.FOptimizeCount);
                    Token.FOptimizeCost = L.FOptimizeCost + R.FOptimizeCost;
                } else {
                    Token.FOptimizeCount = std::min(L.FOptimizeCount, R.FOptimizeCount);
                    // Equal costs are taken once and not added. Two sides without an index both
                    // carry the price of a full read, and one pass over the records serves both.
                    Token.FOptimizeCost = L.FOptimizeCost;
                }
            }
            // This must follow the cost step, which may just have lowered one side to olNone.
            Token.FOptimizeLevel = EvaluateAndOptimizeLevels(L.FOptimizeLevel, R.FOptimizeLevel);
        } else {
            Token.FOptimizeLevel = EvaluateOrOptimizeLevels(L.FOptimizeLevel, R.FOptimizeLevel);
            if (CalculateCosts && Token.FOptimizeLevel != olNone) {
                // Either side can supply records, so counts and costs add up; a record that
                // matches both sides is counted twice.
                Token.FOptimizeCount = L.FOptimizeCount + R.FOptimizeCount;
                Token.FOptimizeCost = L.FOptimizeCost + R.FOptimizeCost;
            }
        }
        return Token.FOptimizeLevel;
    }
    OptimizeLeaf(Token, CalculateCosts);
    return Token.FOptimizeLevel;
}

// --- Conjunct order ------------------------------------------------------------------------

TOMBRIXExprToken* TOMBRIXCursor::CompareCosts(TOMBRIXExprToken* LeftToken, TOMBRIXExprToken* RightToken, bool UseCosts) {
    if (LeftToken == nullptr) return RightToken;
    if (RightToken == nullptr) return LeftToken;
    if (UseCosts && LeftToken->FOptimizeCost != RightToken->FOptimizeCost) {
        const bool RightOptimised = RightToken->FOptimizeLevel != olNone;
        const bool Neither = LeftToken->FOptimizeLevel == olNone && !RightOptimised;
        // A cheaper right side wins only if it has an index or neither side has one; low cost
        // alone does not let an unindexed term displace an indexed one.
        if (RightToken->FOptimizeCost < LeftToken->FOptimizeCost && (RightOptimised || Neither)) return RightToken;
        return LeftToken;
    }
    if (LeftToken->FOptimizeLevel == olNone && RightToken->FOptimizeLevel != olNone) return RightToken;
    if (LeftToken->FOptimizeLevel == olPartial && RightToken->FOptimizeLevel == olFull) return RightToken;
    return LeftToken;
}

// Finds the best term of a chain of ANDs. Anything else, such as an OR or a NOT, counts as one
// term and is not entered. On the way down it refreshes parent links and levels, which
// ExchangeNodes and the depth tests in RewriteExpression rely on.
TOMBRIXExprToken* TOMBRIXCursor::BestConjunct(TOMBRIXExprToken& Token, bool UseCosts) {
    if (Token.FTokenType == etBINARY && Token.FTokenOperator == eoAND && Token.FLeftExpToken && Token.FRightExpToken) {
        for (TOMBRIXExprToken* Child : {Token.FLeftExpToken.get(), Token.FRightExpToken.get()}) {
            Child->FUpperExpToken = &Token;
            Child->FLevel = Token.FLevel + 1;
        }
        return CompareCosts(BestConjunct(*Token.FLeftExpToken, UseCosts), BestConjunct(*Token.FRightExpToken, UseCosts),
                            UseCosts);
    }
    return &Token;
}

TOMBRIXExprToken* TOMBRIXCursor::GetSmallestCost(TOMBRIXExprToken& Token, bool UseCosts) {
    return BestConjunct(Token, UseCosts);
}

namespace {

// Exchanges two nodes of one tree (neither inside the other) in their parents' slots.
void ExchangeNodes(TOMBRIXExprToken* A, TOMBRIXExprToken* B) {
    TOMBRIXExprToken* UpperA = A->FUpperExpToken;
    TOMBRIXExprToken* UpperB = B->FUpperExpToken;
    if (UpperA == nullptr || UpperB == nullptr) return;
    std::unique_ptr<TOMBRIXExprToken>* SlotA = UpperA->ChildSlot(A);
    std::unique_ptr<TOMBRIXExprToken>* SlotB = UpperB->ChildSlot(B);
    if (SlotA == nullptr || SlotB == nullptr) return;
    SlotA->swap(*SlotB);
    A->FUpperExpToken = UpperB;
    B->FUpperExpToken = UpperA;
    std::swap(A->FLevel, B->FLevel);
}

}  // namespace

// Moves the best AND term to the left and as near to the root as possible, then does the same
// within both sides. Returns whether anything moved. The result is logically the same, as only
// terms joined by AND change places.
bool TOMBRIXCursor::RewriteExpression(TOMBRIXExprToken& Token, bool UseCosts) {
    // The root is recognised by its missing parent link and starts the level count; nodes below
    // already got their level from their parent.
    if (Token.FUpperExpToken == nullptr) Token.FLevel = 1;
    if (Token.FTokenType != etBINARY || Token.FTokenOperator != eoAND || !Token.FLeftExpToken || !Token.FRightExpToken)
        return false;
    bool Rewritten = false;
    for (TOMBRIXExprToken* Child : {Token.FLeftExpToken.get(), Token.FRightExpToken.get()}) {
        Child->FUpperExpToken = &Token;
        Child->FLevel = Token.FLevel + 1;
    }
    TOMBRIXExprToken* Lb = BestConjunct(*Token.FLeftExpToken, UseCosts);
    TOMBRIXExprToken* Rb = BestConjunct(*Token.FRightExpToken, UseCosts);
    TOMBRIXExprToken* Winner = CompareCosts(Lb, Rb, UseCosts);
    if (Winner == Lb) {
        // The winner is on the left but deeper than the best term on the right. For (A AND B) AND
        // C with A best, the exchange gives (C AND B) AND A, and swapping the sides gives A AND (C
        // AND B).
        if (Rb->FLevel < Lb->FLevel) {
            ExchangeNodes(Lb, Rb);
            std::swap(Token.FLeftExpToken, Token.FRightExpToken);
            Rewritten = true;
        }
    } else {
        // With A AND (B AND C) and C best, exchanging A and C is enough: C AND (B AND A). If the
        // left term is not the shallower one, the sides change places whole, so A AND B becomes B
        // AND A.
        if (Lb->FLevel < Rb->FLevel) {
            ExchangeNodes(Lb, Rb);
        } else {
            std::swap(Token.FLeftExpToken, Token.FRightExpToken);
        }
        Rewritten = true;
    }
    // The children may have changed, so links and levels are set again before the recursion; a
    // child without a parent link would take itself for the root and restart at level 1.
    for (TOMBRIXExprToken* Child : {Token.FLeftExpToken.get(), Token.FRightExpToken.get()}) {
        Child->FUpperExpToken = &Token;
        Child->FLevel = Token.FLevel + 1;
    }
    if (RewriteExpression(*Token.FLeftExpToken, UseCosts)) Rewritten = true;
    if (RewriteExpression(*Token.FRightExpToken, UseCosts)) Rewritten = true;
    return Rewritten;
}

}  // namespace ombrix
