// Cursor filters: the filter object, adding, dropping, activating and resetting filters,
// the preparation of filter expressions, the combined bitmap and count, the filter key list
// and the upkeep when records change.
#include "engine/cursor/ombrix_filter.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_cursor_internal.h"
#include "engine/expr/ombrix_expr_parser.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/expr/ombrix_expr_verifier.h"
#include "engine/platform/platform_thread.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {

// =======================================================================================
// The filter object

TOMBRIXFilter::TOMBRIXFilter(TOMBRIXCursor& Owner, std::string Expression, TOMBRIXExprToken* NextToken,
                             bool FreeTokens, bool UseExisting, bool CalculateCosts, TOMBRIXFilterEvent FilterHandler)
    : FCursor(Owner) {
    // A null token tree is what marks a callback filter: the handler then decides on its own,
    // Costs is switched off and the expression text is not kept. With a tree the handler argument
    // is ignored, so the two kinds never mix in one object.
    if (NextToken == nullptr) {
        IsCallbackFilter = true;
        OnFilter = std::move(FilterHandler);
        Costs = false;
    } else {
        FilterExpr = std::move(Expression);
        FilterTokens = NextToken;
        // FilterTokens is a plain pointer, and this flag alone decides whether the destructor
        // deletes the tree. When it is false the caller keeps ownership and has to keep the tree
        // alive for as long as the filter exists.
        FOwnsTokens = FreeTokens;
        Costs = CalculateCosts;
    }
    UseExistingBitmaps = UseExisting;
    // This bitmap holds the filter's own result, one bit per physical record number. It is
    // separate from the FBitmap of the tree nodes: Reset drops those and leaves this one alone.
    FilterBitmap = std::make_unique<TOMBRIXSparseBitmap>();
}

// A handle of 0 means the filter was not entered in the cursor's handle list, as when AddFilter
// fails before AddObject, so there is nothing to take out. Because the destructor unregisters the
// filter itself, erasing it from FFilters is enough to make its handle unknown.
TOMBRIXFilter::~TOMBRIXFilter() {
    if (Handle() != 0) FCursor.FFilterHandles.RemoveObject(this, false);
    if (FOwnsTokens) delete FilterTokens;
}

// The tree is rated, offered to the cursor for rewriting and, if that changed it, rated again,
// because the first level describes the tree as it was before. A callback filter has no tree to
// analyse and stays at olNone.
void TOMBRIXFilter::SetOptimizeLevel() {
    if (IsCallbackFilter || FilterTokens == nullptr) {
        OptimizeLevel = olNone;
        return;
    }
    OptimizeLevel = FCursor.GetExpressionOptimizeLevel(*FilterTokens, Costs);
    Rewritten = FCursor.RewriteExpression(*FilterTokens, Costs);
    if (Rewritten) OptimizeLevel = FCursor.GetExpressionOptimizeLevel(*FilterTokens, Costs);
}

// Decides one record without touching any bitmap. A callback filter whose handler is empty passes
// nothing; the record number matters to the handler only, since the evaluator works from the
// buffer alone.
bool TOMBRIXFilter::Passes(const uint8_t* RecordBuffer, uint32_t RecordNum) {
    if (IsCallbackFilter) return OnFilter && OnFilter(FCursor, FCursor.RecordSize(), RecordBuffer, RecordNum);
    return FCursor.FilterEvaluator().EvaluateCondition(*FilterTokens, RecordBuffer);
}

bool TOMBRIXFilter::VerifyRecord(uint32_t RecordToVerify, const uint8_t* RecordBuffer) {
    // A buffer that is no stored record (number 0) is only evaluated.
    if (RecordToVerify == 0) return Passes(RecordBuffer, 0);
    // The bitmap is lengthened first, and never shortened here, so that a record number beyond its
    // present end has a bit to set. With 100 bits and record 120 it grows to 120; with record 40
    // it stays at 100.
    FilterBitmap->SetBitCount(std::max(FilterBitmap->BitCount(), RecordToVerify));
    // The bit is set before the test and taken back on a failure, so after a normal return it
    // agrees with the result, whatever it held before.
    FilterBitmap->SetBit(RecordToVerify);
    if (Passes(RecordBuffer, RecordToVerify)) return true;
    FilterBitmap->ClearBit(RecordToVerify);
    return false;
}

void TOMBRIXFilter::DeleteRecord(uint32_t RecordDeleted) {
    if (RecordDeleted != 0) FilterBitmap->ClearBit(RecordDeleted);
}

namespace {

// Walks the whole tree, the two operands as well as the argument list, because a node may keep its
// children in either place. A null node ends the recursion, which also lets Reset pass the null
// tree of a callback filter.
void DropBitmaps(TOMBRIXExprToken* Node) {
    if (Node == nullptr) return;
    Node->FBitmap.reset();
    DropBitmaps(Node->FLeftExpToken.get());
    DropBitmaps(Node->FRightExpToken.get());
    for (auto& Argument : Node->FArgumentExpTokens) DropBitmaps(Argument.get());
}

// The value of a constant in another type, compared in the constant's own type.
bool SameConstantValue(const TOMBRIXExprToken& A, const TOMBRIXExprToken& B) {
    // Two nulls count as equal and a null differs from any value, so a parameter going from null
    // to a value is seen as a change.
    if (A.FIsNull || B.FIsNull) return A.FIsNull == B.FIsNull;
    if (A.FDataType != B.FDataType) return false;
    const uint32_t Size = std::min(A.FDataSize, B.FDataSize);
    if (A.FDataType == dtString) {
        return std::strncmp(reinterpret_cast<const char*>(A.Value()), reinterpret_cast<const char*>(B.Value()), Size) == 0;
    }
    return A.FDataSize == B.FDataSize && std::memcmp(A.Value(), B.Value(), Size) == 0;
}

// Re-evaluates the parameter constants below Node and reports whether a value changed. A change
// travels up to the root and drops the node bitmaps on that path, while untouched branches keep
// theirs. In "A = :p AND B = 5" a new :p clears the bitmaps of the constant, of its comparison and
// of the AND, but not those of "B = 5".
bool ResetNode(TOMBRIXExprToken* Node, TOMBRIXExprEvaluator& Evaluator, const uint8_t* RecordBuffer, bool HaveHandler,
               bool ForceReset) {
    if (Node == nullptr) return false;
    bool Changed = false;
    if (Node->FTokenType == etCONST) {
        // Only a constant that still knows the parameter it came from can be refreshed, and only
        // when the caller supplied a field handler. Any other constant keeps its value.
        if (Node->FParamExpToken != nullptr && HaveHandler) {
            TOMBRIXExprToken& Source = *Node->FParamExpToken;
            Evaluator.Evaluate(Source, RecordBuffer);
            // The new value is built in a scratch token shaped like the existing constant, so the
            // two can be compared before the node is overwritten.
            TOMBRIXExprToken Fresh;
            Fresh.FDataType = Node->FDataType;
            Fresh.FSubType = Node->FSubType;
            Fresh.FDataDecimals = Node->FDataDecimals;
            Fresh.SetDataSize(Node->FDataSize);
            // Equal types, string sources and constants without a type are copied as they are. The
            // rest is converted to the constant's type, because NormalizeFilterTokens may have
            // turned the constant into the type of the column it is compared with.
            if (Source.FDataType == Node->FDataType || Source.FDataType == dtString || Node->FDataType == 0) {
                Fresh.CopyValue(Source);
            } else {
                ConvertExprValue(Source, Fresh, Evaluator.LocaleID());
            }
            // ForceReset counts as a change even if the value is the same, so the caller rebuilds
            // the filter. This applies to refreshed parameters alone: a tree without them still
            // returns false under ForceReset, although its bitmaps are dropped below.
            Changed = ForceReset || !SameConstantValue(*Node, Fresh);
            if (Changed) {
                Node->CopyValue(Fresh);
                Node->FInvalidValue = Fresh.FInvalidValue;
                Node->FFoldedLocale = 0;
            }
        }
    } else {
        // The recursive calls use |= on purpose, which does not short-circuit: every child has to
        // be refreshed even after an earlier one reported a change.
        Changed |= ResetNode(Node->FLeftExpToken.get(), Evaluator, RecordBuffer, HaveHandler, ForceReset);
        Changed |= ResetNode(Node->FRightExpToken.get(), Evaluator, RecordBuffer, HaveHandler, ForceReset);
        for (auto& Argument : Node->FArgumentExpTokens)
            Changed |= ResetNode(Argument.get(), Evaluator, RecordBuffer, HaveHandler, ForceReset);
        if (Changed) Node->FFoldedLocale = 0;
    }
    if (Changed || ForceReset) Node->FBitmap.reset();
    return Changed;
}

}  // namespace

// Frees the bitmaps inside the expression tree; FilterBitmap keeps its contents, so the filter's
// result stays usable until the next rebuild.
void TOMBRIXFilter::Reset() { DropBitmaps(FilterTokens); }

// Borrows the cursor's shared evaluator, giving it the caller's field handler and locale for the
// duration of the call. The return value tells ResetFilter whether the filter has to be built
// again. Callback filters have no parameters in a tree and report no change.
bool TOMBRIXFilter::ResetFilterExpression(const uint8_t* RecordBuffer,
                                          const std::function<void(const uint8_t*, TOMBRIXExprToken&)>& FieldEvaluationHandler,
                                          uint32_t LocaleID, bool ForceReset) {
    if (IsCallbackFilter || FilterTokens == nullptr) return false;
    // The reference is fetched once and kept: FilterEvaluator sets the locale back to the cursor's
    // each time it is called, which would undo the SetLocaleID below.
    TOMBRIXExprEvaluator& Evaluator = FCursor.FilterEvaluator();
    const TOMBRIXEvaluateFieldEvent Saved = Evaluator.OnEvaluateField;
    const uint32_t SavedLocale = Evaluator.LocaleID();
    const bool HaveHandler = static_cast<bool>(FieldEvaluationHandler);
    if (HaveHandler) {
        Evaluator.OnEvaluateField = FieldEvaluationHandler;
        Evaluator.SetLocaleID(LocaleID);
    }
    bool Changed = false;
    try {
        Changed = ResetNode(FilterTokens, Evaluator, RecordBuffer, HaveHandler, ForceReset);
    } catch (...) {
        // The evaluator is shared by the cursor's filters, so handler and locale must be put back
        // on the error path too. Otherwise later filter tests would read their fields through the
        // caller's handler.
        Evaluator.OnEvaluateField = Saved;
        Evaluator.SetLocaleID(SavedLocale);
        throw;
    }
    Evaluator.OnEvaluateField = Saved;
    Evaluator.SetLocaleID(SavedLocale);
    return Changed;
}

// =======================================================================================
// Preparing expressions

namespace {

// Tells whether a subtree depends on the record. Subtrees without a column have one value for the
// whole table and can be folded to a constant; arguments are searched as well, so "UPPER(Name)"
// counts as having a column.
bool HasColumn(const TOMBRIXExprToken* Token) {
    if (Token == nullptr) return false;
    if (Token->FTokenType == etFIELD) return true;
    if (HasColumn(Token->FLeftExpToken.get()) || HasColumn(Token->FRightExpToken.get())) return true;
    for (const auto& Argument : Token->FArgumentExpTokens)
        if (HasColumn(Argument.get())) return true;
    return false;
}

TOMBRIXExprOperator CaseCall(const TOMBRIXExprToken* Token) {
    if (Token != nullptr && Token->FTokenType == etFUNC &&
        (Token->FTokenOperator == eoUPPER || Token->FTokenOperator == eoLOWER))
        return Token->FTokenOperator;
    return eoNOTDEFINED;
}

// This is a range test on the enumeration, so the comparison operators must stay next to each
// other between eoEQ and eoLE. An operator added inside that range would be treated as a
// comparison.
bool IsComparison(TOMBRIXExprOperator Operator) { return Operator >= eoEQ && Operator <= eoLE; }

bool IsStringConstant(const TOMBRIXExprToken* Token) {
    return Token != nullptr && Token->FTokenType == etCONST && !Token->FIsNull && Token->FDataType == dtString;
}

std::string_view ConstantText(const TOMBRIXExprToken& Token) {
    return ExprTextValue(Token.FDataType, Token.FSubType, Token.Value(), Token.FDataSize);
}

// Whether Text is a partial-match pattern for Wild: only Wild, or its unescaped Wilds one run
// at the very end (at least one).
bool PartialPattern(std::string_view Text, char Wild, int Escape, std::string& Rest) {
    Rest.clear();
    if (Text.empty()) return false;
    size_t I = 0;
    // Once a wildcard has been seen InRun stays true, and any later literal or escaped character
    // rejects the pattern. With '*' as Wild, "ab**" gives Rest "ab" and true, "a*b" is rejected,
    // and "ab" returns false for want of a wildcard.
    bool InRun = false;
    bool AnyWild = false;
    while (I < Text.size()) {
        const char C = Text[I];
        // An escaped character goes into Rest literally, without its escape: with '%' and the
        // escape '\', "10\%%" gives Rest "10%". An escape character at the very end of the text
        // has nothing to protect and falls through as ordinary text. An Escape of -1 turns this
        // branch off.
        if (Escape >= 0 && C == static_cast<char>(Escape) && I + 1 < Text.size()) {
            if (InRun) return false;
            Rest += Text[I + 1];
            I += 2;
            continue;
        }
        if (C == Wild) {
            InRun = true;
            AnyWild = true;
        } else {
            if (InRun) return false;
            Rest += C;
        }
        ++I;
    }
    return AnyWild;
}

}  // namespace

std::unique_ptr<TOMBRIXExprToken> TOMBRIXCursor::NormalizeFilterTokens(const TOMBRIXExprToken& Token,
                                                                       const TOMBRIXEvaluateFieldEvent& FieldEvaluationHandler,
                                                                       uint32_t LocaleID, bool CaseInsensitive,
                                                                       bool NoPartialMatch) {
    // As in ResetFilterExpression, the shared evaluator is borrowed and its state restored on both
    // ways out. The work goes into a new tree, and the caller's Token is left unchanged.
    TOMBRIXExprEvaluator& Evaluator = FilterEvaluator();
    const TOMBRIXEvaluateFieldEvent SavedHandler = Evaluator.OnEvaluateField;
    const uint32_t SavedLocale = Evaluator.LocaleID();
    if (FieldEvaluationHandler) Evaluator.OnEvaluateField = FieldEvaluationHandler;
    Evaluator.SetLocaleID(LocaleID);

    // A constant node with the value of a subtree without columns (converted to Target's
    // type when that is exact; strings are kept as they are).
    auto Fold = [&](const TOMBRIXExprToken& Node, const TOMBRIXExprToken* Target) {
        // Evaluation writes its results into the tokens, so it runs on a clone. The record may be
        // null because the subtrees folded here contain no columns.
        std::unique_ptr<TOMBRIXExprToken> Work = Node.Clone();
        Evaluator.Evaluate(*Work, nullptr);
        auto Constant = std::make_unique<TOMBRIXExprToken>();
        Constant->FTokenType = etCONST;
        Constant->FTokenOperator = eoCONST;
        Constant->FTokenLiteral = Node.FTokenLiteral;
        Constant->FLine = Node.FLine;
        Constant->FColumn = Node.FColumn;
        // The link to the parameter survives folding. Without it ResetNode could not find the
        // source of the value, and a changed parameter would go unnoticed.
        Constant->FParamExpToken = Node.FParamExpToken;
        Constant->FIsParameter = Node.FIsParameter;
        Constant->CopyValue(*Work);
        // A parameter's value can change between resets, so its node is not marked as a constant
        // tree even though it is stored as a constant now.
        Constant->FConstantTree = !Node.FIsParameter;
        const bool Convert = Target != nullptr && Target->FDataType != 0 && !Work->FIsNull &&
                             Work->FDataType != dtString && Work->FDataType != Target->FDataType;
        if (Convert) {
            // Only an exact conversion replaces the value: a rounded constant would change
            // what the comparison selects.
            TOMBRIXExprToken Converted;
            Converted.FDataType = Target->FDataType;
            Converted.FSubType = Target->FSubType;
            Converted.FDataDecimals = Target->FDataDecimals;
            Converted.SetDataSize(std::max<uint32_t>(Target->FDataSize, ExprFixedDataSize(Target->FDataType, Target->FSubType)));
            ConvertExprValue(*Work, Converted, LocaleID);
            // The converted value is loaded back and compared with the original. Against an
            // integer column, 5.0 becomes 5 and is accepted, while 5.5 no longer compares equal
            // after conversion and stays 5.5. Date and time types are compared in milliseconds in
            // the same way; other pairings of types keep the original value.
            bool Exact = !Converted.FIsNull && !Converted.FInvalidValue;
            if (Exact && (IsExprNumericType(Work->FDataType) || Work->FDataType == dtBoolean) &&
                (IsExprNumericType(Converted.FDataType) || Converted.FDataType == dtBoolean)) {
                Exact = LoadExprFloat(Work->FDataType, Work->Value()) == LoadExprFloat(Converted.FDataType, Converted.Value());
            } else if (Exact && IsExprDateTimeType(Work->FDataType) && IsExprDateTimeType(Converted.FDataType)) {
                Exact = LoadExprMilliseconds(Work->FDataType, Work->Value()) ==
                        LoadExprMilliseconds(Converted.FDataType, Converted.Value());
            } else {
                Exact = false;
            }
            if (Exact) Constant->CopyValue(Converted);
        }
        return Constant;
    };
    // Replaces a node by TRUE = TRUE (Equal) or TRUE <> TRUE.
    auto MakeTruth = [&](TOMBRIXExprToken& Node, bool Equal) {
        Node.FTokenType = etBINARY;
        Node.FTokenOperator = Equal ? eoEQ : eoNE;
        // The node may have been an extended predicate with an argument list, or a comparison with
        // a partial length, so leftovers of its earlier form are cleared before the two constants
        // are attached.
        Node.FArgumentExpTokens.clear();
        Node.FPartialLength = 0;
        Node.FCaseInsensitive = false;
        for (int Side = 0; Side < 2; ++Side) {
            auto True = std::make_unique<TOMBRIXExprToken>();
            True->FTokenType = etCONST;
            True->FTokenOperator = eoCONST;
            True->FTokenLiteral = "TRUE";
            SetExprBoolean(*True, true);
            True->FConstantTree = true;
            if (Side == 0) Node.SetLeftExpToken(std::move(True));
            else Node.SetRightExpToken(std::move(True));
        }
        Node.FEvalKind = ExprCompareKind(dtBoolean, stPlain, dtBoolean, stPlain);
        Node.FConstantTree = true;
        Node.FFoldedLocale = 0;
    };

    std::function<std::unique_ptr<TOMBRIXExprToken>(const TOMBRIXExprToken&)> Normalize =
        [&](const TOMBRIXExprToken& Node) -> std::unique_ptr<TOMBRIXExprToken> {
        // Leaves are merely cloned, so a constant passed through here keeps its own type. That is
        // why the comparison code below sends its column-free operands straight to Fold with a
        // target instead of to Normalize.
        if (Node.FTokenType == etFIELD || Node.FTokenType == etCONST) return Node.Clone();
        // Covers a whole expression without columns as well: "1 = 1" as a filter comes out as a
        // single boolean constant.
        if (!HasColumn(&Node)) return Fold(Node, nullptr);
        auto Copy = Node.Clone();
        // The copy gets operands of its own, so results cached for the original node must not be
        // carried over to it.
        Copy->FBitmap.reset();
        Copy->FEvalCache.reset();
        switch (Node.FTokenType) {
            case etUNARY:
                if (Node.FLeftExpToken) Copy->SetLeftExpToken(Normalize(*Node.FLeftExpToken));
                return Copy;
            case etBINARY:
            case etCOMPARE: {
                const TOMBRIXExprToken* Left = Node.FLeftExpToken.get();
                const TOMBRIXExprToken* Right = Node.FRightExpToken.get();
                if (Left == nullptr || Right == nullptr) return Copy;
                // Operators such as AND have no operand whose type the other one should take on,
                // so both sides are folded without a target.
                if (!IsComparison(Node.FTokenOperator)) {
                    Copy->SetLeftExpToken(HasColumn(Left) ? Normalize(*Left) : Fold(*Left, nullptr));
                    Copy->SetRightExpToken(HasColumn(Right) ? Normalize(*Right) : Fold(*Right, nullptr));
                    return Copy;
                }
                // Matching calls on both sides, such as "UPPER(Name) = UPPER('smith')", make the
                // comparison case-insensitive. The test reads the original operands, because
                // folding turns the call on the constant into plain text and the pairing could no
                // longer be seen.
                if (CaseCall(Left) != eoNOTDEFINED && CaseCall(Left) == CaseCall(Right)) Copy->FCaseInsensitive = true;
                // The left side has to be normalised first: its type is the target the right-hand
                // constant is converted to.
                Copy->SetLeftExpToken(Normalize(*Left));
                Copy->SetRightExpToken(HasColumn(Right) ? Normalize(*Right) : Fold(*Right, Copy->FLeftExpToken.get()));
                TOMBRIXExprToken& NewRight = *Copy->FRightExpToken;
                // The comparison kind depends on both operand types, and folding may just have
                // changed the right one, so it is worked out again here.
                Copy->FEvalKind = ExprCompareKind(Copy->FLeftExpToken->FDataType, Copy->FLeftExpToken->FSubType,
                                                  NewRight.FDataType, NewRight.FSubType);
                if ((Node.FTokenOperator == eoEQ || Node.FTokenOperator == eoNE) && IsStringConstant(&NewRight)) {
                    std::string Rest;
                    // A trailing '*' in a string constant asks for a prefix match, though only
                    // under = and <>. "Name = 'Smi*'" becomes a comparison with "Smi" and a
                    // partial length of 3. With NoPartialMatch the asterisk stays in the text as
                    // an ordinary character and the partial length is 0.
                    const bool Pattern = PartialPattern(ConstantText(NewRight), '*', -1, Rest);
                    if (Pattern || CaseInsensitive) {
                        Copy->FTokenType = etCOMPARE;
                        Copy->FCaseInsensitive = CaseInsensitive || Copy->FCaseInsensitive;
                        Copy->FPartialLength = 0;
                        if (Pattern && !NoPartialMatch) {
                            // A pattern of nothing but asterisks has no prefix left to compare, so
                            // = turns into a condition that holds for each record and <> into one
                            // that holds for none. MakeTruth replaces the operands NewRight refers
                            // to, so nothing may use that reference afterwards and the branch
                            // returns at once.
                            if (Rest.empty()) {
                                MakeTruth(*Copy, Node.FTokenOperator == eoEQ);
                                return Copy;
                            }
                            SetExprText(NewRight, Rest, LocaleID);
                            // The length is counted in characters of the locale, not in bytes, so
                            // the two can differ for text with multi-byte characters.
                            Copy->FPartialLength = static_cast<uint32_t>(ExprCharCount(LocaleID, Rest));
                        }
                    }
                }
                return Copy;
            }
            case etEXTBINARY: {
                TOMBRIXExprToken* Tested = Node.GetArgumentExpToken(0);
                if (Tested == nullptr) return Copy;
                const TOMBRIXExprOperator Operator = Node.FTokenOperator;
                // The IN forms with a subselect take no folding: arguments with columns are
                // normalised and the others stay as the clone made them.
                if (Operator == eoSUBIN || Operator == eoNOTSUBIN) {
                    for (uint32_t I = 0; I < Node.ArgumentCount(); ++I)
                        if (Node.GetArgumentExpToken(I) != nullptr && HasColumn(Node.GetArgumentExpToken(I)))
                            Copy->SetArgumentExpToken(I, Normalize(*Node.GetArgumentExpToken(I)));
                    return Copy;
                }
                // The predicate ignores case if the tested expression and each value it is
                // compared with go through the same UPPER or LOWER call. "UPPER(Name) IN
                // (UPPER('a'), 'B')" fails at the second value. For LIKE just the pattern is
                // checked, as argument 2 is the escape character.
                bool Caseless = CaseCall(Tested) != eoNOTDEFINED;
                for (uint32_t I = 1; I < Node.ArgumentCount() && Caseless; ++I) {
                    if (Operator == eoLIKE || Operator == eoNOTLIKE) {
                        if (I > 1) break;
                    }
                    if (CaseCall(Node.GetArgumentExpToken(I)) != CaseCall(Tested)) Caseless = false;
                }
                if (Operator == eoIN || Operator == eoNOTIN) {
                    if (Node.ArgumentCount() <= 1) Caseless = true;
                }
                Copy->FCaseInsensitive = Caseless;
                Copy->SetArgumentExpToken(0, Normalize(*Tested));
                const TOMBRIXExprToken* NewTested = Copy->GetArgumentExpToken(0);
                for (uint32_t I = 1; I < Node.ArgumentCount(); ++I) {
                    const TOMBRIXExprToken* Argument = Node.GetArgumentExpToken(I);
                    if (Argument == nullptr) continue;
                    // The escape character is no value to compare with the tested column, so it is
                    // folded without being converted to that column's type.
                    const bool Escape = (Operator == eoLIKE || Operator == eoNOTLIKE) && I == 2;
                    Copy->SetArgumentExpToken(I, HasColumn(Argument) ? Normalize(*Argument)
                                                                     : Fold(*Argument, Escape ? nullptr : NewTested));
                }
                if (Operator != eoLIKE && Operator != eoNOTLIKE) return Copy;
                TOMBRIXExprToken* Pattern = Copy->GetArgumentExpToken(1);
                // The rewriting below needs the pattern text now. A pattern that is null, not a
                // string or taken from a column leaves the LIKE as it is, and so does an escape
                // argument that is not a string constant.
                if (!IsStringConstant(Pattern)) return Copy;
                int Escape = -1;
                if (TOMBRIXExprToken* EscapeToken = Copy->GetArgumentExpToken(2)) {
                    if (!IsStringConstant(EscapeToken)) return Copy;
                    const std::string_view Text = ConstantText(*EscapeToken);
                    if (!Text.empty()) Escape = static_cast<uint8_t>(Text[0]);
                }
                const std::string_view Text = ConstantText(*Pattern);
                // An underscore stands for one arbitrary character, which a prefix comparison
                // cannot express. The search does not look at escapes, so an escaped underscore
                // also keeps the LIKE.
                if (Text.find('_') != std::string_view::npos) return Copy;
                std::string Rest;
                if (!PartialPattern(Text, '%', Escape, Rest)) return Copy;
                // The LIKE becomes a prefix comparison.
                std::unique_ptr<TOMBRIXExprToken> Left = std::move(Copy->FArgumentExpTokens[0]);
                std::unique_ptr<TOMBRIXExprToken> Right = std::move(Copy->FArgumentExpTokens[1]);
                Copy->FArgumentExpTokens.clear();
                // The pattern consisted of percent signs alone. MakeTruth supplies new operands,
                // and the two taken out above are freed on return.
                if (Rest.empty()) {
                    MakeTruth(*Copy, Operator == eoLIKE);
                    return Copy;
                }
                Copy->FTokenType = etCOMPARE;
                Copy->FTokenOperator = Operator == eoLIKE ? eoEQ : eoNE;
                SetExprText(*Right, Rest, LocaleID);
                Copy->FPartialLength = static_cast<uint32_t>(ExprCharCount(LocaleID, Rest));
                Copy->SetLeftExpToken(std::move(Left));
                Copy->SetRightExpToken(std::move(Right));
                Copy->FEvalKind = ExprCompareKind(Copy->FLeftExpToken->FDataType, Copy->FLeftExpToken->FSubType,
                                                  dtString, stPlain);
                return Copy;
            }
            case etFUNC:
            default:
                // A function's own arguments are folded without a target, as no comparison type
                // applies to them, so a literal argument keeps the type it was written with.
                for (uint32_t I = 0; I < Node.ArgumentCount(); ++I) {
                    const TOMBRIXExprToken* Argument = Node.GetArgumentExpToken(I);
                    if (Argument == nullptr) continue;
                    Copy->SetArgumentExpToken(I, HasColumn(Argument) ? Normalize(*Argument) : Fold(*Argument, nullptr));
                }
                if (Node.FLeftExpToken)
                    Copy->SetLeftExpToken(HasColumn(Node.FLeftExpToken.get()) ? Normalize(*Node.FLeftExpToken)
                                                                              : Fold(*Node.FLeftExpToken, nullptr));
                if (Node.FRightExpToken)
                    Copy->SetRightExpToken(HasColumn(Node.FRightExpToken.get()) ? Normalize(*Node.FRightExpToken)
                                                                                : Fold(*Node.FRightExpToken, nullptr));
                return Copy;
        }
    };
    std::unique_ptr<TOMBRIXExprToken> Result;
    try {
        Result = Normalize(Token);
    } catch (...) {
        Evaluator.OnEvaluateField = SavedHandler;
        Evaluator.SetLocaleID(SavedLocale);
        throw;
    }
    Evaluator.OnEvaluateField = SavedHandler;
    Evaluator.SetLocaleID(SavedLocale);
    return Result;
}

namespace {

// The first non-unary node below a chain of unary nodes: a comparison written constant first
// is turned round.
void MirrorRootComparison(std::unique_ptr<TOMBRIXExprToken>& Root) {
    // Only the topmost comparison, possibly below unary nodes, is turned round; comparisons under
    // an AND or OR keep their written order.
    TOMBRIXExprToken* Node = Root.get();
    while (Node != nullptr && Node->FTokenType == etUNARY) Node = Node->FLeftExpToken.get();
    if (Node == nullptr || Node->FTokenType != etBINARY || !IsComparison(Node->FTokenOperator)) return;
    // Swapping helps only if the column stands on the right alone. "5 < Age" becomes "Age > 5"; =
    // and <> need no new operator, since they read the same both ways.
    if (HasColumn(Node->FLeftExpToken.get()) || !HasColumn(Node->FRightExpToken.get())) return;
    switch (Node->FTokenOperator) {
        case eoGT: Node->FTokenOperator = eoLT; break;
        case eoLT: Node->FTokenOperator = eoGT; break;
        case eoGE: Node->FTokenOperator = eoLE; break;
        case eoLE: Node->FTokenOperator = eoGE; break;
        default: break;
    }
    std::swap(Node->FLeftExpToken, Node->FRightExpToken);
    if (Node->FLeftExpToken) Node->FLeftExpToken->FUpperExpToken = Node;
    if (Node->FRightExpToken) Node->FRightExpToken->FUpperExpToken = Node;
}

}  // namespace

// =======================================================================================
// Cursor operations

TOMBRIXExprEvaluator& TOMBRIXCursor::FilterEvaluator() {
    if (!FFilterEvaluator) {
        FFilterEvaluator = std::make_unique<TOMBRIXExprEvaluator>(FLocaleID);
        FFilterEvaluator->FTableName = GetProperTableName();
        FFilterEvaluator->OnEvaluateField = [this](const uint8_t* Record, TOMBRIXExprToken& Field) {
            // BLOB values (and columns the evaluator cannot read itself) through the cursor.
            const TOMBRIXFieldDefinition* Definition = GetFieldDefinition(Field.FFieldNumber);
            if (Definition == nullptr || Record == nullptr) return Field.SetNull();
            if (!Definition->IsBlob()) {
                if (FieldIsBlank(*Definition, Record)) return Field.SetNull();
                Field.SetDataSize(Definition->DataSize());
                std::memcpy(Field.Value(), FieldValuePtr(*Definition, Record), Definition->DataSize());
                Field.FIsNull = false;
                return;
            }
            // The BLOB calls work on a writable record buffer while the caller's record is const,
            // hence the private copy. The same copy has to go to OpenBlob, GetBlob and FreeBlob.
            std::vector<uint8_t> Copy(Record, Record + FRecordSize);
            uint32_t Size = 0;
            OpenBlob(Definition->FieldNum(), Copy.data(), OMBRIX_BLOB_MODE_READ, true, true, Size);
            const bool Memo = Definition->SubType() == stMemo;
            // An empty BLOB is reported as null. It has been opened all the same, so it is freed
            // on this path too.
            if (Size == 0) {
                FreeBlob(Definition->FieldNum(), Copy.data(), true, true);
                return Field.SetNull();
            }
            // A memo is text and gets one extra byte for a terminating zero: 10 bytes of memo take
            // up 11. Other BLOBs keep their exact size.
            Field.SetDataSize(Size + (Memo ? 1u : 0u));
            uint32_t Read = 0;
            GetBlob(Definition->FieldNum(), Copy.data(), 0, Field.Value(), Size, Read);
            if (Memo) Field.Value()[Size] = 0;
            FreeBlob(Definition->FieldNum(), Copy.data(), true, true);
            Field.FIsNull = false;
        };
        // TEXTSEARCH and TEXTOCCURS split texts by the table's full-text parameters.
        FFilterEvaluator->OnTextSearchParams = [this](const TOMBRIXExprToken& Column, TOMBRIXTextSearchParams& Params) {
            TOMBRIXTextIndexer* Text = TextIndexer();
            Params.TableName = GetProperTableName();
            Params.FieldName = Column.FFieldName;
            Params.LocaleID = FLocaleID;
            Params.StopWords.SetLocaleID(FLocaleID);
            // A table without a full-text indexer still supports these functions, with the default
            // stop words and character sets.
            if (Text == nullptr) {
                GetDefaultTextIndexParams(Params.StopWords, Params.SpaceChars, Params.IncludeChars);
                return true;
            }
            for (int32_t I = 0; I < Text->StopWords.Count(); ++I) Params.StopWords.Add(Text->StopWords.Strings(I));
            Params.SpaceChars = Text->SpaceChars;
            Params.IncludeChars = Text->IncludeChars;
            return true;
        };
    }
    // Locale and field definitions are passed on again at each call, not just at creation, because
    // the evaluator holds on to a raw pointer into FFieldDefinitions and has to follow changes of
    // the cursor.
    if (FFilterEvaluator->LocaleID() != FLocaleID) FFilterEvaluator->SetLocaleID(FLocaleID);
    FFilterEvaluator->SetRecordFields(FFieldDefinitions.data(), static_cast<uint32_t>(FFieldDefinitions.size()));
    return *FFilterEvaluator;
}

bool TOMBRIXCursor::AnyFilterActive() const {
    for (const auto& Filter : FFilters)
        if (Filter->IsActive) return true;
    return false;
}

// Physical navigation counts as being in effect even without an active filter. Methods that go by
// this flag therefore test AnyFilterActive separately before they rely on the bitmap.
void TOMBRIXCursor::UpdateFiltersInEffect() { FFiltersInEffect = AnyFilterActive() || IsPhysicalNavigation(); }

uint32_t TOMBRIXCursor::AddFilter(std::string_view FilterExpr, TOMBRIXExprToken* NextToken, bool FreeTokens,
                                  TOMBRIXFilterEvent FilterHandler, bool UseExisting, bool CalculateCosts,
                                  bool CaseInsensitive, bool NoPartialMatch) {
    // A tree handed over with FreeTokens belongs to the cursor from here on, whatever fails.
    std::unique_ptr<TOMBRIXExprToken> Given(FreeTokens ? NextToken : nullptr);
    // The check comes after Given has taken the tree, so a rejected call still frees it.
    if (FFilters.size() >= OMBRIX_MAX_FILTERS) {
        Engine().RaiseError(OMBRIX_INTERNALLIMIT, {.DatabaseName = FDatabaseManager.GetProperDatabaseName(),
                                                   .TableName = GetProperTableName()});
    }
    auto FilterError = [&](const std::string& Message, uint32_t Line, uint32_t Column) {
        Engine().RaiseError(OMBRIX_INVALIDFILTER, {.DatabaseName = FDatabaseManager.GetProperDatabaseName(),
                                                   .TableName = GetProperTableName(),
                                                   .Message = Message,
                                                   .Line = Line,
                                                   .Column = Column});
    };
    std::unique_ptr<TOMBRIXExprToken> Tree;
    TOMBRIXExprToken* Tokens = nullptr;
    bool Owns = false;
    // Text takes precedence over a token tree, and a tree over a handler. With none of the three
    // the call fails as an invalid filter.
    if (!FilterExpr.empty()) {
        if (!FFilterExpressionParser) FFilterExpressionParser = std::make_unique<TOMBRIXExprParser>();
        if (!FFilterExpressionVerifier) FFilterExpressionVerifier = std::make_unique<TOMBRIXExprVerifier>();
        TOMBRIXExprParser& Parser = *FFilterExpressionParser;
        Parser.FErrorCode = OMBRIX_INVALIDFILTER;
        Parser.FErrorContext = "filter expression";
        Parser.FErrorDBName = FDatabaseManager.GetProperDatabaseName();
        Parser.FErrorTableName = GetProperTableName();
        Parser.SetExpression(FilterExpr, 1, 1);
        Parser.NextToken();
        std::unique_ptr<TOMBRIXExprToken> Parsed = Parser.ParseExpression1(pmAllowExtPredicates);
        // The parser stops where a complete expression ends, so what follows has to be checked:
        // "Age > 5 Name" is refused here instead of being cut to "Age > 5".
        if (!Parser.CheckToken(OMBRIX_TOKEN_END)) Parser.InvalidExpressionError();
        TOMBRIXExprVerifier& Verifier = *FFilterExpressionVerifier;
        Verifier.FErrorCode = OMBRIX_INVALIDFILTER;
        Verifier.FErrorContext = "filter expression";
        Verifier.FErrorDBName = Parser.FErrorDBName;
        Verifier.FErrorTableName = Parser.FErrorTableName;
        Verifier.FOnVerifyField = [this](TOMBRIXExprToken& Field) {
            return ResolveExprField(FFieldDefinitions.data(), static_cast<uint32_t>(FFieldDefinitions.size()), Field);
        };
        Verifier.VerifyExpression(Parsed, true, true, false);
        if (Parsed->FDataType != dtBoolean)
            FilterError("filter expression must be a boolean expression", Parsed->FLine, Parsed->FColumn);
        // This has to come before normalising, which converts the right operand to the left one's
        // type and looks for a trailing '*' on the right side.
        MirrorRootComparison(Parsed);
        // The filter keeps the normalised copy, and the parsed tree is freed at the end of this
        // block. A tree passed in as NextToken skips parsing, verifying and normalising, so it
        // must arrive resolved and typed.
        Tree = NormalizeFilterTokens(*Parsed, {}, FLocaleID, CaseInsensitive, NoPartialMatch);
        Tokens = Tree.get();
        Owns = true;
    } else if (NextToken != nullptr) {
        Tokens = NextToken;
        Owns = FreeTokens;
    } else if (!FilterHandler) {
        FilterError("invalid filter specified", 0, 0);
    }
    auto Filter = std::make_unique<TOMBRIXFilter>(*this, std::string(FilterExpr), Tokens, Owns, UseExisting,
                                                  CalculateCosts, Tokens == nullptr ? std::move(FilterHandler) : nullptr);
    // The two owners let go only once the filter exists. Had its construction thrown, they would
    // still have freed the tree; from here on the filter's destructor does that.
    Tree.release();
    if (Owns && Tokens == Given.get()) Given.release();
    {
        // The level is worked out before the filter is registered, so a failure here destroys it
        // without leaving a trace in the cursor.
        TOMBRIXCursorReadOperation Read(*this);
        Filter->SetOptimizeLevel();
    }
    FFilterHandles.AddObject(Filter.get(), false);
    // Filters that do not use existing bitmaps are kept ahead of those that do. With A and B of
    // the first kind and C of the second, a new D of the first kind gives A, B, D, C; one of the
    // second kind goes to the end.
    auto Place = FFilters.end();
    if (!UseExisting) {
        Place = std::find_if(FFilters.begin(), FFilters.end(),
                             [](const std::unique_ptr<TOMBRIXFilter>& Each) { return Each->UseExistingBitmaps; });
    }
    // The handle is read before the move, which leaves Filter null. The filter is now known to the
    // cursor but has no effect until ActivateFilter or ResetFilter builds its bitmap.
    const uint32_t Handle = Filter->Handle();
    FFilters.insert(Place, std::move(Filter));
    return Handle;
}

TOMBRIXFilter& TOMBRIXCursor::FindFilter(uint32_t FilterHandle) const {
    // The cast also turns away a handle that belongs to some other kind of object. RaiseError must
    // not return here, because the pointer is dereferenced right after it.
    auto* Filter = dynamic_cast<TOMBRIXFilter*>(FFilterHandles.FindObject(FilterHandle));
    if (Filter == nullptr) {
        Engine().RaiseError(OMBRIX_NOSUCHFILTER, {.DatabaseName = FDatabaseManager.GetProperDatabaseName(),
                                                  .TableName = GetProperTableName()});
    }
    return *Filter;
}

// Brings the cursor in line with a changed set of filters, in a fixed order: range bounds, filter
// bitmaps if Rebuild is set, combined bitmap and count, key list, position. Later steps read what
// earlier ones leave behind. A null Filter rebuilds the bitmaps of the whole set. Callers must
// have run UpdateFiltersInEffect already, as the counting goes by its flag.
void TOMBRIXCursor::AfterFilterChange(bool Rebuild, TOMBRIXFilter* Filter) {
    if (!FIsOpen) return;
    TOMBRIXCursorReadOperation Read(*this);
    CalculateRangeBounds();
    if (Rebuild) {
        const uint32_t Start = platform::PlatformTickCount();
        FRangeFilterUpdating = true;
        try {
            Retrying([&] {
                if (Filter != nullptr) {
                    BuildFilterBitmap(*Filter);
                } else {
                    BuildFilterBitmaps();
                }
            });
        } catch (...) {
            // The flag has to drop on the error path as well, or the cursor would go on as if a
            // rebuild were still running.
            FRangeFilterUpdating = false;
            throw;
        }
        FRangeFilterUpdating = false;
        const uint32_t End = platform::PlatformTickCount();
        // Ticks are divided by 1000, so 1000 to 3500 gives 2.5. If the tick counter wrapped round
        // in between, the time is reported as 0.
        FFilterExecutionTime = End >= Start ? (End - Start) / 1000.0 : 0;
    }
    // The count comes first because the key list is built from the combined bitmap and sized by
    // the record count.
    Retrying([&] {
        CountFilteredRecords();
        BuildFilterKeys();
    });
    RepositionCurrentRecord();
}

void TOMBRIXCursor::ActivateFilter(uint32_t FilterHandle) {
    TOMBRIXFilter* Filter = nullptr;
    if (FilterHandle == 0) {
        // Handle 0 addresses all filters and leaves Filter null, which makes AfterFilterChange
        // rebuild the whole set. An unknown handle raises an error before anything is changed.
        for (auto& Each : FFilters) Each->Activate();
    } else {
        Filter = &FindFilter(FilterHandle);
        Filter->Activate();
    }
    UpdateFiltersInEffect();
    AfterFilterChange(true, Filter);
}

void TOMBRIXCursor::DeactivateFilter(uint32_t FilterHandle) {
    if (FilterHandle == 0) {
        for (auto& Each : FFilters) Each->Deactivate();
    } else {
        FindFilter(FilterHandle).Deactivate();
    }
    UpdateFiltersInEffect();
    // The remaining filters still have valid bitmaps, so no rebuild is needed; they just have to
    // be combined again without this one.
    AfterFilterChange(false, nullptr);
}

void TOMBRIXCursor::DropFilter(uint32_t FilterHandle, bool NoRemoteCall) {
    (void)NoRemoteCall;  // local cursors only
    if (FilterHandle == 0) {
        FFilters.clear();
    } else {
        TOMBRIXFilter& Filter = FindFilter(FilterHandle);
        // Erasing runs the filter's destructor, which removes the handle and frees an owned tree.
        // The reference Filter must not be used after this statement.
        FFilters.erase(std::find_if(FFilters.begin(), FFilters.end(),
                                    [&](const std::unique_ptr<TOMBRIXFilter>& Each) { return Each.get() == &Filter; }));
    }
    UpdateFiltersInEffect();
    AfterFilterChange(false, nullptr);
}

// Unlike DropFilter with handle 0, this empties the key list and the bitmaps directly and neither
// recounts nor repositions the cursor.
void TOMBRIXCursor::DropAllFilters() {
    FFilters.clear();
    FFilterKeys.clear();
    FFilterKeyCount = 0;
    FFilterKeyIndexPos = OMBRIX_NO_INDEX_POS;
    FFilterBitmap.ClearBits();
    FRangeBitmap.ClearBits();
}

void TOMBRIXCursor::ResetFilter(uint32_t FilterHandle, const uint8_t* RecordBuffer,
                                const TOMBRIXEvaluateFieldEvent& FieldEvaluationHandler, uint32_t LocaleID,
                                bool ForceReset) {
    TOMBRIXCursorReadOperation Read(*this);
    TOMBRIXFilter& Filter = FindFilter(FilterHandle);
    const bool WasActive = Filter.IsActive;
    Filter.Activate();
    UpdateFiltersInEffect();
    // The reset stands on the left of || so that it runs for an inactive filter too, whose
    // parameters may be out of date. A filter that was inactive is rebuilt in any case; one that
    // was active, only if a parameter value changed or the reset was forced on one.
    if (Filter.ResetFilterExpression(RecordBuffer, FieldEvaluationHandler, LocaleID, ForceReset) || !WasActive)
        AfterFilterChange(true, &Filter);
}

TOMBRIXOptimizeLevel TOMBRIXCursor::GetFilterOptimizeLevel() const {
    // The first filter's level is taken as it is and the others are merged in as if joined by AND.
    // Inactive filters count too, and without filters the answer is olNone.
    bool Any = false;
    TOMBRIXOptimizeLevel Level = olFull;
    for (const auto& Filter : FFilters) {
        Level = Any ? EvaluateAndOptimizeLevels(Level, Filter->OptimizeLevel) : Filter->OptimizeLevel;
        Any = true;
    }
    return Any ? Level : olNone;
}

// =======================================================================================
// The combined bitmap, the count and the filter key list

void TOMBRIXCursor::SetBitCounts() {
    const uint32_t Used = FTableManager->PhysicalRecordsUsed();
    FFilterBitmap.SetBitCount(Used);
    FRangeBitmap.SetBitCount(Used);
    for (auto& Filter : FFilters) Filter->FilterBitmap->SetBitCount(Used);
}

// Works out the combined bitmap and count from scratch. It starts from the range bitmap, or from
// all bits set if there is no range, and ANDs in the active filters. A range of records 2, 3, 5
// and 8 with a filter on 3, 4 and 8 leaves 3 and 8, a count of 2.
void TOMBRIXCursor::CountFilteredRecords() {
    if (!FFiltersInEffect || FTableManager == nullptr) return;
    SetBitCounts();
    const uint32_t Used = FTableManager->PhysicalRecordsUsed();
    if (Used == 0) {
        FFilterBitmap.ClearBits();
        FFilterRecordCount = 0;
        return;
    }
    // A range is defined on an index, so it plays no part while the cursor moves in physical
    // order.
    const bool Range = FRangeInEffect && !IsPhysicalNavigation();
    if (!Range && !AnyFilterActive()) {
        // Physical order without filters visits every live slot; nothing reads the bitmap
        // then (SlotPasses), so it is not filled.
        FFilterRecordCount = static_cast<int32_t>(GetTotalRecordCount());
        return;
    }
    if (Range) {
        FFilterBitmap.Assign(FRangeBitmap);
    } else {
        FFilterBitmap.ClearBits();
        FFilterBitmap.SetBitCount(Used);
        FFilterBitmap.SetBits();
    }
    for (auto& Filter : FFilters)
        if (Filter->IsActive) FFilterBitmap.AndBits(*Filter->FilterBitmap);
    FFilterBitmap.SetBitCount(Used);
    FFilterRecordCount = static_cast<int32_t>(FFilterBitmap.TotalBitsSet());
    if (Range) FFilterRecordCount = std::min<int32_t>(FFilterRecordCount, static_cast<int32_t>(GetTotalRecordCount()));
}

// The combined bitmap and count after one record changed: the same as CountFilteredRecords
// would give, for the one bit.
void TOMBRIXCursor::CountFilteredRecord(uint32_t RecordNumber, bool Passes) {
    if (!FFiltersInEffect) return;
    const bool Range = FRangeInEffect && !IsPhysicalNavigation();
    if (!Range && !AnyFilterActive()) {
        FFilterRecordCount = static_cast<int32_t>(GetTotalRecordCount());
        return;
    }
    FFilterBitmap.SetBitCount(FTableManager->PhysicalRecordsUsed());
    // Record 0 is a buffer that is not stored, and a number past the end has no bit; neither
    // affects the count.
    if (RecordNumber == 0 || RecordNumber > FFilterBitmap.BitCount()) return;
    // The count moves only when the bit really flips. Without this test, updating a record that
    // passes before and after would count it twice.
    if (FFilterBitmap.BitSet(RecordNumber) == Passes) return;
    if (Passes) {
        FFilterBitmap.SetBit(RecordNumber);
        ++FFilterRecordCount;
    } else {
        FFilterBitmap.ClearBit(RecordNumber);
        if (FFilterRecordCount > 0) --FFilterRecordCount;
    }
    if (Range) FFilterRecordCount = std::min<int32_t>(FFilterRecordCount, static_cast<int32_t>(GetTotalRecordCount()));
}

void TOMBRIXCursor::BuildFilterKeys() {
    if (!FFiltersInEffect) return;
    // The old list is put out of use first, so any early return below leaves the cursor without a
    // key list instead of with an outdated one.
    FFilterKeyCount = 0;
    FFilterKeyIndexPos = OMBRIX_NO_INDEX_POS;
    const uint32_t Used = FTableManager->PhysicalRecordsUsed();
    if (Used == 0 || IsPhysicalNavigation() || FRangeInEffect || FFilterRecordCount <= 0 || FKeyLayout == nullptr ||
        !AnyFilterActive())
        return;
    // The list pays off only if few records pass. With 50 of 1000 the share is 5.0: a threshold of
    // 5 still builds the list, one of 4 does not.
    const double Share = static_cast<double>(FFilterRecordCount) / static_cast<double>(Used) * 100.0;
    if (static_cast<double>(Engine().FilterIndexThreshhold) < Share) return;
    // An entry is the index key followed by the record number in four little-endian bytes, so a
    // key of 20 bytes makes entries of 24.
    FFilterKeyStride = FKeySize + 4u;
    FFilterKeys.resize(static_cast<size_t>(FFilterRecordCount) * FFilterKeyStride);
    FFilterRecord.resize(FRecordSize);
    // Physical record numbers start at 1, so the search can begin from 0 without missing a record.
    uint32_t Number = 0;
    uint32_t Count = 0;
    while (FFilterBitmap.NextBitSet(Number) && Number <= Used) {
        if (!ReadFilterRecord(Number, FFilterRecord.data())) break;
        if (GetRecordStatus(FFilterRecord.data()) == rsFree) continue;
        // The buffer was sized by the count, and grows by one entry if the bitmap yields more.
        // Entry is taken after this line because growing can move the buffer.
        if (Count >= FFilterKeys.size() / FFilterKeyStride) FFilterKeys.resize(FFilterKeys.size() + FFilterKeyStride);
        uint8_t* Entry = FFilterKeys.data() + static_cast<size_t>(Count) * FFilterKeyStride;
        GetKeyValues(FFilterRecord.data(), Entry);
        StoreLE32(Entry + FKeySize, Number);
        ++Count;
    }
    // Sorted by the active index's comparison (entries as fixed-size records).
    std::vector<uint32_t> Order(Count);
    for (uint32_t I = 0; I < Count; ++I) Order[I] = I;
    const uint32_t Stride = FFilterKeyStride;
    std::sort(Order.begin(), Order.end(), [&](uint32_t A, uint32_t B) {
        return Layout().Compare(FFilterKeys.data() + static_cast<size_t>(A) * Stride,
                                FFilterKeys.data() + static_cast<size_t>(B) * Stride) < 0;
    });
    std::vector<uint8_t> Sorted(static_cast<size_t>(Count) * Stride);
    for (uint32_t I = 0; I < Count; ++I)
        std::memcpy(Sorted.data() + static_cast<size_t>(I) * Stride, FFilterKeys.data() + static_cast<size_t>(Order[I]) * Stride,
                    Stride);
    // The sorted buffer holds exactly Count entries, so space reserved for skipped free records
    // disappears with the swap.
    FFilterKeys.swap(Sorted);
    FFilterKeyCount = Count;
    // Recording the index position puts the list into use, and ties it to this index: the sort
    // order is worthless for another one.
    FFilterKeyIndexPos = FIndexPos;
    FFilterKeyPos = 0;
}

// Binary search for the first entry not below Key. For 20 in the keys 10, 20, 20, 30 the middle
// positions are 2, 1 and 0, and the result is 1 with Exact true. For a key above them all the
// result equals FFilterKeyCount, so a caller may read that entry only if Exact is set.
uint32_t TOMBRIXCursor::FilterKeyLowerBound(const uint8_t* Key, bool& Exact) const {
    uint32_t Low = 0;
    uint32_t High = FFilterKeyCount;
    while (Low < High) {
        const uint32_t Mid = Low + (High - Low) / 2;
        if (Layout().Compare(FilterKey(Mid), Key) < 0) Low = Mid + 1;
        else High = Mid;
    }
    Exact = Low < FFilterKeyCount && Layout().Compare(FilterKey(Low), Key) == 0;
    return Low;
}

void TOMBRIXCursor::RemoveFilterKey(const uint8_t* Key) {
    if (!FilterKeysActive()) return;
    bool Exact = false;
    const uint32_t Pos = FilterKeyLowerBound(Key, Exact);
    if (!Exact) return;
    const size_t Offset = static_cast<size_t>(Pos) * FFilterKeyStride;
    FFilterKeys.erase(FFilterKeys.begin() + static_cast<ptrdiff_t>(Offset),
                      FFilterKeys.begin() + static_cast<ptrdiff_t>(Offset + FFilterKeyStride));
    --FFilterKeyCount;
    // An emptied list goes out of use altogether. InsertFilterKey then does nothing until
    // BuildFilterKeys makes a new list.
    if (FFilterKeyCount == 0) FFilterKeyIndexPos = OMBRIX_NO_INDEX_POS;
}

// Key must be a full entry of FFilterKeyStride bytes with the record number already stored behind
// the key, since that many bytes are copied. An entry that compares equal is not added a second
// time.
void TOMBRIXCursor::InsertFilterKey(const uint8_t* Key) {
    if (FFilterKeyIndexPos != FIndexPos || FFilterKeyCount == 0) return;
    bool Exact = false;
    const uint32_t Pos = FilterKeyLowerBound(Key, Exact);
    if (Exact) return;
    const size_t Offset = static_cast<size_t>(Pos) * FFilterKeyStride;
    FFilterKeys.insert(FFilterKeys.begin() + static_cast<ptrdiff_t>(Offset), Key, Key + FFilterKeyStride);
    ++FFilterKeyCount;
}

// =======================================================================================
// Upkeep when records change

void TOMBRIXCursor::RefreshRangeAndFilterUpdate(uint32_t RecordUpdated, const uint8_t* RecordBuffer,
                                                const uint8_t* OldRecordBuffer) {
    CalculateRangeBounds();
    // Without filters in effect there is no result to maintain, but the node bitmaps are outdated
    // by the change and must go.
    if (!FFiltersInEffect || FTableManager->PhysicalRecordsUsed() == 0) return ResetFilterBitmaps();
    SetBitCounts();
    FFilterKey.resize(static_cast<size_t>(FKeySize) + 4u);
    if (FRangeInEffect && !IsPhysicalNavigation()) {
        GetKeyValues(RecordBuffer, FFilterKey.data());
        if (KeyInRange(FFilterKey.data())) FRangeBitmap.SetBit(RecordUpdated);
        else FRangeBitmap.ClearBit(RecordUpdated);
    }
    // The filters' own bitmaps take in the record; the node bitmaps, which do not, are
    // dropped, so that no later partial rebuild works from them.
    bool Passes = !(FRangeInEffect && !IsPhysicalNavigation()) || FRangeBitmap.BitSet(RecordUpdated);
    for (auto& Filter : FFilters) {
        if (Filter->IsActive) {
            // The update stands outside the condition so that each active filter takes in the
            // record, even after an earlier one has ruled it out.
            Filter->UpdateRecord(RecordUpdated, RecordBuffer);
            Passes = Passes && Filter->FilterBitmap->BitSet(RecordUpdated);
        }
        Filter->Reset();
    }
    CountFilteredRecord(RecordUpdated, Passes);
    if (FilterKeysActive()) {
        // The old entry goes first, under the key the record had before, as a changed key belongs
        // in another place. No old buffer, a free one or one without a number means there is no
        // entry to remove.
        if (OldRecordBuffer != nullptr && GetRecordStatus(OldRecordBuffer) != rsFree && GetRecordNo(OldRecordBuffer) != 0) {
            GetKeyValues(OldRecordBuffer, FFilterKey.data());
            RemoveFilterKey(FFilterKey.data());
        }
        if (FFilterRecordCount > 0 && FFilterBitmap.BitSet(RecordUpdated)) {
            GetKeyValues(RecordBuffer, FFilterKey.data());
            // The number completes the entry that InsertFilterKey copies.
            StoreLE32(FFilterKey.data() + FKeySize, RecordUpdated);
            InsertFilterKey(FFilterKey.data());
        }
    }
}

void TOMBRIXCursor::RefreshRangeAndFilterDelete(uint32_t RecordDeleted, const uint8_t* RecordBuffer) {
    CalculateRangeBounds();
    if (!FFiltersInEffect) return ResetFilterBitmaps();
    FRangeBitmap.ClearBit(RecordDeleted);
    for (auto& Filter : FFilters) {
        if (Filter->IsActive) Filter->DeleteRecord(RecordDeleted);
        Filter->Reset();
    }
    CountFilteredRecord(RecordDeleted, false);
    // The entry is found by the deleted record's key, so without its buffer the list is left as it
    // was.
    if (FilterKeysActive() && RecordBuffer != nullptr) {
        FFilterKey.resize(static_cast<size_t>(FKeySize) + 4u);
        GetKeyValues(RecordBuffer, FFilterKey.data());
        RemoveFilterKey(FFilterKey.data());
    }
}

// Every filter's node bitmaps go, the inactive filters' too: a filter activated again later
// must not take up bitmaps of records that have changed since.
void TOMBRIXCursor::ResetFilterBitmaps() {
    for (auto& Filter : FFilters) Filter->Reset();
}

}  // namespace ombrix

namespace ombrix {

// Locate without an index for the fields: a temporary filter of "=" comparisons with the
// record's values (optimisable, so an index that starts with one of the fields still
// helps), the first record it passes, and the filter dropped again.
bool TOMBRIXCursor::LocateByFilter(uint16_t NumberOfFields, const uint16_t* Fields, const uint8_t* RecordBuffer,
                                   bool IsCaseInsensitive, uint16_t LastPartialLength, uint8_t* NewRecordBuffer) {
    // Position and end flags are saved because activating and dropping the filter both reposition
    // the cursor.
    std::vector<uint8_t> Home(GetBookmarkSize());
    GetBookmark(Home.data());
    const bool HomeBOF = FBOF, HomeEOF = FEOF;
    std::unique_ptr<TOMBRIXExprToken> Root;
    for (uint16_t I = 0; I < NumberOfFields; ++I) {
        const TOMBRIXFieldDefinition* Field = GetFieldDefinition(Fields[I]);
        if (Field == nullptr) RaiseCursorError(OMBRIX_INVALIDFIELDNAME, std::to_string(Fields[I]));
        auto Column = std::make_unique<TOMBRIXExprToken>();
        Column->FTokenType = etFIELD;
        Column->FTokenOperator = eoFIELD;
        Column->FFieldName = Field->FieldName();
        Column->FTokenLiteral = Field->FieldName();
        ResolveExprField(FFieldDefinitions.data(), static_cast<uint32_t>(FFieldDefinitions.size()), *Column);
        auto Constant = std::make_unique<TOMBRIXExprToken>();
        Constant->FTokenType = etCONST;
        Constant->FTokenOperator = eoCONST;
        Constant->FConstantTree = true;
        auto Compare = std::make_unique<TOMBRIXExprToken>();
        // AddFilter takes a finished tree as it is, without verifying or normalising it, so types,
        // sizes, case flag and comparison kind all have to be set here by hand.
        Compare->FTokenType = etCOMPARE;
        Compare->FTokenOperator = eoEQ;
        Compare->FCaseInsensitive = IsCaseInsensitive;
        if (FieldIsBlank(*Field, RecordBuffer)) {
            Constant->SetNull();
        } else if (Field->DataType() == dtString) {
            Constant->FDataType = dtString;
            Constant->FSubType = Field->SubType();
            Constant->SetDataSize(Field->DataSize());
            const std::string Text = GetStringValue(*Field, RecordBuffer);
            SetExprText(*Constant, Text, FLocaleID);
            // A partial match applies to the last field alone, and only if it is a string:
            // locating by City and Name with length 3 needs the full City and the first three
            // characters of Name.
            if (I + 1 == NumberOfFields) Compare->FPartialLength = LastPartialLength;
        } else {
            Constant->FDataType = Column->FDataType;
            Constant->FSubType = Column->FSubType;
            Constant->FDataDecimals = Column->FDataDecimals;
            Constant->SetDataSize(Column->FDataSize);
            std::memcpy(Constant->Value(), FieldValuePtr(*Field, RecordBuffer),
                        std::min<uint32_t>(Column->FDataSize, Field->DataSize()));
            Constant->FIsNull = false;
        }
        Compare->FDataType = dtBoolean;
        Compare->SetDataSize(2);
        // This must run before the two moves below, which leave Column and Constant null.
        Compare->FEvalKind = ExprCompareKind(Column->FDataType, Column->FSubType, Constant->FDataType, Constant->FSubType);
        Compare->SetLeftExpToken(std::move(Column));
        Compare->SetRightExpToken(std::move(Constant));
        if (!Root) {
            Root = std::move(Compare);
        } else {
            // The comparisons are chained to the left: three fields give ((A AND B) AND C). With
            // no fields Root stays null, and AddFilter refuses the call as an invalid filter.
            auto And = std::make_unique<TOMBRIXExprToken>();
            And->FTokenType = etBINARY;
            And->FTokenOperator = eoAND;
            And->FDataType = dtBoolean;
            And->SetDataSize(2);
            And->SetLeftExpToken(std::move(Root));
            And->SetRightExpToken(std::move(Compare));
            Root = std::move(And);
        }
    }
    // The released tree belongs to the filter system from here on, even if AddFilter throws.
    const uint32_t Handle = AddFilter({}, Root.release(), true, nullptr, false, true, IsCaseInsensitive, true);
    bool Found = false;
    try {
        ActivateFilter(Handle);
        if (GetRecordCount() != 0) {
            MoveToFirstEntry();
            RefreshCurrentRecord(rfForward);
            VerifyCurrentRecord(rfForward);
            if (!(FBOF && FEOF)) {
                // The record is copied while the filter is still active, since dropping the filter
                // repositions the cursor.
                CopyCurrentRecord(NewRecordBuffer);
                Found = true;
            }
        }
    } catch (...) {
        try {
            // An error while dropping is swallowed so that the original one is the one rethrown.
            DropFilter(Handle);
        } catch (...) {
        }
        throw;
    }
    DropFilter(Handle);
    if (Found) {
        FBOF = FEOF = false;
        return true;
    }
    // Both flags set means there was no current record to return to, so the cursor goes back to
    // its beginning instead of to the bookmark.
    if (HomeBOF && HomeEOF) {
        SetToBegin();
    } else {
        InternalSetToBookmark(Home.data(), true);
        // The flags are restored after the move to the bookmark, so that a cursor standing at one
        // end is again reported as being there.
        FBOF = HomeBOF;
        FEOF = HomeEOF;
    }
    return false;
}

}  // namespace ombrix
