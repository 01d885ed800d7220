#include "engine/sql/ombrix_sql_table_filter.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/core/ombrix_errors.h"
#include "engine/cursor/ombrix_filter.h"
#include "engine/expr/ombrix_expr_values.h"

namespace ombrix {

namespace {

constexpr uint8_t kNoIndex = 0xFF;

// Sub-selects, aggregates and random numbers: values of the query as a whole (or of each
// evaluation), never of one table's record.
bool SubSelectAggregateOrRandom(TOMBRIXExprOperator Operator) {
    switch (Operator) {
        case eoSUBIN:
        case eoNOTSUBIN:
        case eoSUBEXISTS:
        case eoNOTSUBEXISTS:
        case eoSUM:
        case eoRUNSUM:
        case eoCOUNT:
        case eoMIN:
        case eoMAX:
        case eoAVG:
        case eoSTDDEV:
        case eoLIST:
        case eoRAND:
            return true;
        default:
            return false;
    }
}

// Whether a subtree reads a column of Table, a sub-select or an aggregate (none of which
// can give a key value before Table is read).
bool DependsOn(const TOMBRIXExprToken* Token, const TOMBRIXSourceTable& Table) {
    if (Token == nullptr) return false;
    if (Token->FTokenType == etFIELD) {
        if (Token->FDataSource == &Table) return true;
        if (Token->FDataSource == nullptr && !Token->IsAllFields()) return true;  // a sub-select holder
    }
    if (SubSelectAggregateOrRandom(Token->FTokenOperator)) return true;
    if (DependsOn(Token->FLeftExpToken.get(), Table) || DependsOn(Token->FRightExpToken.get(), Table)) return true;
    for (const auto& Argument : Token->FArgumentExpTokens) {
        if (DependsOn(Argument.get(), Table)) return true;
    }
    return false;
}

bool IsStringType(uint8_t DataType) { return DataType == dtString; }

bool HasFieldOf(const TOMBRIXExprToken* Token, const TOMBRIXSourceTable* Table) {
    if (Token == nullptr) return false;
    if (Token->FTokenType == etFIELD && (Table == nullptr || Token->FDataSource == Table)) return true;
    if (HasFieldOf(Token->FLeftExpToken.get(), Table) || HasFieldOf(Token->FRightExpToken.get(), Table)) return true;
    for (const auto& Argument : Token->FArgumentExpTokens) {
        if (HasFieldOf(Argument.get(), Table)) return true;
    }
    return false;
}

bool HasParameter(const TOMBRIXExprToken* Token) {
    if (Token == nullptr) return false;
    if (Token->FIsParameter) return true;
    if (HasParameter(Token->FLeftExpToken.get()) || HasParameter(Token->FRightExpToken.get())) return true;
    for (const auto& Argument : Token->FArgumentExpTokens) {
        if (HasParameter(Argument.get())) return true;
    }
    return false;
}

bool OnlyTheQueryCanEvaluate(TOMBRIXExprOperator Operator) {
    return SubSelectAggregateOrRandom(Operator) || Operator == eoLASTAUTOINC || Operator == eoIDENTCURRENT;
}

// Whether a subtree without columns of the filtered table is a value of the moment: constants,
// parameters and columns of the other tables' current rows (no sub-select, aggregate or
// value that changes per call).
bool IsOuterValue(const TOMBRIXExprToken* Token) {
    if (Token == nullptr) return true;
    if (Token->FTokenType == etFIELD && (Token->FDataSource == nullptr || Token->IsAllFields())) return false;
    if (OnlyTheQueryCanEvaluate(Token->FTokenOperator)) return false;
    if (!IsOuterValue(Token->FLeftExpToken.get()) || !IsOuterValue(Token->FRightExpToken.get())) return false;
    for (const auto& Argument : Token->FArgumentExpTokens) {
        if (!IsOuterValue(Argument.get())) return false;
    }
    return true;
}

// Whether a condition can be a filter of Table's cursor: it reads Table's own columns, and
// what else it reads is a value of the moment (which the filter takes at each reset).
bool FilterableFor(const TOMBRIXExprToken* Token, const TOMBRIXSourceTable& Table, const TOMBRIXCursor& Cursor) {
    if (Token == nullptr) return true;
    if (!HasFieldOf(Token, &Table)) return IsOuterValue(Token);
    if (Token->FTokenType == etFIELD) {
        const uint16_t Number = Token->FFieldNumber;
        return Number == OMBRIX_RECORDID_FIELD_NUM || Number == OMBRIX_RECORDHASH_FIELD_NUM ||
               (Number >= 1 && Number <= Cursor.FieldCount());
    }
    if (OnlyTheQueryCanEvaluate(Token->FTokenOperator)) return false;
    if (!FilterableFor(Token->FLeftExpToken.get(), Table, Cursor) || !FilterableFor(Token->FRightExpToken.get(), Table, Cursor))
        return false;
    for (const auto& Argument : Token->FArgumentExpTokens) {
        if (!FilterableFor(Argument.get(), Table, Cursor)) return false;
    }
    return true;
}

// In the copy of a condition, every subtree without columns of Table that holds a parameter
// or a column of another table becomes a constant of the subtree's type whose FParamExpToken
// is the subtree in the query's own tree: each reset of the filter takes the value it has
// then (the parameters' values, the current rows of the tables read before Table).
void LinkParameters(TOMBRIXExprToken& Original, std::unique_ptr<TOMBRIXExprToken>& Copy,
                    const TOMBRIXSourceTable& Table, bool& Outer) {
    if (!HasFieldOf(&Original, &Table)) {
        const bool Columns = HasFieldOf(&Original, nullptr);
        if (!Columns && !HasParameter(&Original)) return;
        Outer = Outer || Columns;
        auto Constant = std::make_unique<TOMBRIXExprToken>();
        Constant->FTokenType = etCONST;
        Constant->FTokenOperator = eoCONST;
        Constant->FTokenLiteral = Original.FTokenLiteral;
        Constant->FLine = Original.FLine;
        Constant->FColumn = Original.FColumn;
        Constant->FDataType = Original.FDataType;
        Constant->FSubType = Original.FSubType;
        Constant->FDataDecimals = Original.FDataDecimals;
        Constant->SetDataSize(Original.FDataSize);
        Constant->SetNull();
        Constant->FIsParameter = true;
        Constant->FParamExpToken = &Original;
        Constant->FUpperExpToken = Copy->FUpperExpToken;
        Copy = std::move(Constant);
        return;
    }
    if (Original.FLeftExpToken && Copy->FLeftExpToken)
        LinkParameters(*Original.FLeftExpToken, Copy->FLeftExpToken, Table, Outer);
    if (Original.FRightExpToken && Copy->FRightExpToken)
        LinkParameters(*Original.FRightExpToken, Copy->FRightExpToken, Table, Outer);
    for (size_t I = 0; I < Original.FArgumentExpTokens.size() && I < Copy->FArgumentExpTokens.size(); ++I) {
        if (Original.FArgumentExpTokens[I] && Copy->FArgumentExpTokens[I])
            LinkParameters(*Original.FArgumentExpTokens[I], Copy->FArgumentExpTokens[I], Table, Outer);
    }
}

}  // namespace

void SplitConjuncts(TOMBRIXExprToken* Condition, std::vector<TOMBRIXExprToken*>& Parts) {
    if (Condition == nullptr) return;
    if (Condition->FTokenOperator == eoAND && Condition->FLeftExpToken && Condition->FRightExpToken) {
        SplitConjuncts(Condition->FLeftExpToken.get(), Parts);
        SplitConjuncts(Condition->FRightExpToken.get(), Parts);
        return;
    }
    Parts.push_back(Condition);
}

TOMBRIXSqlTableFilter::TOMBRIXSqlTableFilter(TOMBRIXSourceTable& Table, TOMBRIXExprEvaluator& Evaluator)
    : FTable(Table), FEvaluator(Evaluator) {
    // The filters' linked subtrees read the other tables' current rows as the query does.
    FParameterHandler = [this](const uint8_t* Record, TOMBRIXExprToken& Field) {
        if (FEvaluator.OnEvaluateField) FEvaluator.OnEvaluateField(Record, Field);
        else Field.SetNull();
    };
}

// The cursor may be gone before its query's plan: its filters go with it, and Install drops
// whatever an earlier plan left on it.
TOMBRIXSqlTableFilter::~TOMBRIXSqlTableFilter() = default;

void TOMBRIXSqlTableFilter::DropCursorFilters() noexcept {
    if (FFilterCursor != nullptr && FFilterCursor == FTable.FCursor) {
        uint32_t Dropped = 0;
        for (const TCursorCondition& Each : FCursorConditions) {
            if (Each.Handle == Dropped) continue;  // the un-optimised conditions share one
            Dropped = Each.Handle;
            try {
                FFilterCursor->DropFilter(Each.Handle);
            } catch (...) {
            }
        }
    }
    FCursorConditions.clear();
    FFilterCursor = nullptr;
}

void TOMBRIXSqlTableFilter::Clear() {
    DropCursorFilters();
    FConditions.clear();
    FRowConditions.clear();
    FKeyParts.clear();
    FIndexPos = kNoIndex;
    FExact = true;
    FEmptyRange = false;
}

void TOMBRIXSqlTableFilter::Install(std::vector<TOMBRIXExprToken*> Conditions, bool UseIndexes, uint8_t KeepIndex) {
    Clear();
    FConditions = std::move(Conditions);
    TOMBRIXCursor& Cursor = *FTable.FCursor;
    FBaseIndex = KeepIndex;
    FKeyRecord.assign(Cursor.RecordSize(), 0);

    // Equalities "column of this table = value known before this table is read".
    struct TCandidate {
        uint16_t FieldNum;
        TOMBRIXExprToken* Value;
        TOMBRIXExprToken* Condition;
    };
    std::vector<TCandidate> Candidates;
    for (TOMBRIXExprToken* Condition : FConditions) {
        if (Condition->FTokenOperator != eoEQ || Condition->FTokenType != etBINARY) continue;
        TOMBRIXExprToken* Left = Condition->FLeftExpToken.get();
        TOMBRIXExprToken* Right = Condition->FRightExpToken.get();
        if (Left == nullptr || Right == nullptr) continue;
        for (int Side = 0; Side < 2; ++Side) {
            TOMBRIXExprToken* Column = Side == 0 ? Left : Right;
            TOMBRIXExprToken* Value = Side == 0 ? Right : Left;
            if (Column->FTokenType != etFIELD || Column->FDataSource != &FTable) continue;
            if (Column->FFieldNumber == 0 || Column->FFieldNumber > Cursor.FieldCount()) continue;
            if (DependsOn(Value, FTable)) continue;
            Candidates.push_back({Column->FFieldNumber, Value, Condition});
            break;
        }
    }

    // The index whose leading fields the equalities cover furthest (the earliest on a tie).
    uint32_t BestCount = 0;
    if (UseIndexes && !Candidates.empty()) {
        // IndexCount is the number of secondary indexes: positions 0 (primary) to it.
        const uint8_t Count = Cursor.IndexCount();
        for (uint8_t Pos = 0; Pos <= Count; ++Pos) {
            if (KeepIndex != kNoIndex && Pos != KeepIndex) continue;
            const TOMBRIXIndexDefinition& Index = Cursor.GetIndexDefinition(Pos);
            uint32_t Covered = 0;
            while (Covered < Index.KeyFieldCount()) {
                const uint16_t Field = Index.KeyField(Covered);
                bool Found = false;
                for (const TCandidate& Candidate : Candidates) Found = Found || Candidate.FieldNum == Field;
                if (!Found) break;
                ++Covered;
            }
            if (Covered > BestCount) {
                BestCount = Covered;
                FIndexPos = Pos;
            }
        }
    }
    if (FIndexPos != kNoIndex) {
        const TOMBRIXIndexDefinition& Index = Cursor.GetIndexDefinition(FIndexPos);
        for (uint32_t I = 0; I < BestCount; ++I) {
            const uint16_t Field = Index.KeyField(I);
            for (const TCandidate& Candidate : Candidates) {
                if (Candidate.FieldNum != Field) continue;
                const TOMBRIXFieldDefinition& Definition = *Cursor.GetFieldDefinition(Field);
                TKeyPart Part;
                Part.FieldNum = Field;
                Part.Value = Candidate.Value;
                Part.Condition = Candidate.Condition;
                Part.Converted = std::make_unique<TOMBRIXExprToken>();
                Part.Converted->FTokenType = etCONST;
                Part.Converted->FTokenOperator = eoCONST;
                Part.Converted->FDataType = Definition.DataType();
                Part.Converted->FSubType = Definition.SubType();
                Part.Converted->FDataDecimals = Definition.DataType() == dtBCD ? Definition.Decimals() : 0;
                Part.Converted->SetDataSize(Definition.DataSize());
                FKeyParts.push_back(std::move(Part));
                break;
            }
        }
    }
    // What the range does not answer exactly is evaluated per row: conditions without a key
    // part, and key parts whose value may change in the conversion or whose comparison the
    // index does not make (case-insensitive keys; the collation of a named locale).
    const bool IndexCompares = FIndexPos == kNoIndex || !Cursor.GetIndexDefinition(FIndexPos).KeyCaseInsensitive();
    const bool NamedLocale = FEvaluator.LocaleID() != 0;
    for (TOMBRIXExprToken* Condition : FConditions) {
        const TKeyPart* Served = nullptr;
        for (const TKeyPart& Part : FKeyParts) {
            if (Part.Condition == Condition) Served = &Part;
        }
        bool Exact = Served != nullptr && IndexCompares;
        if (Exact) {
            const TOMBRIXExprToken& Value = *Served->Value;
            const TOMBRIXExprToken& Key = *Served->Converted;
            Exact = Value.FDataType == Key.FDataType && Value.FSubType == Key.FSubType &&
                    Value.FDataDecimals == Key.FDataDecimals && !(IsStringType(Key.FDataType) && NamedLocale) &&
                    (Key.FDataType != dtString || Value.FDataSize <= Key.FDataSize);
        }
        if (!Exact) {
            FRowConditions.push_back(Condition);
            FExact = false;
        }
    }
    // A string key in a named locale is collated: only an exact comparison may use it.
    if (FIndexPos != kNoIndex && NamedLocale) {
        for (const TKeyPart& Part : FKeyParts) {
            if (IsStringType(Part.Converted->FDataType)) {
                FKeyParts.clear();
                FIndexPos = kNoIndex;
                FRowConditions = FConditions;
                FExact = FConditions.empty();
                break;
            }
        }
    }
    if (UseIndexes) InstallCursorFilters();
}

void TOMBRIXSqlTableFilter::InstallCursorFilters() {
    TOMBRIXCursor& Cursor = *FTable.FCursor;
    // Source cursors carry no filters but their query's: those of an earlier preparation go.
    if (Cursor.FilterCount() > 0) Cursor.DropFilter(0);
    // The cursor evaluates in its own locale: a query in another one keeps its comparisons.
    if (Cursor.FilterEvaluator().LocaleID() != FEvaluator.LocaleID()) return;
    std::vector<TOMBRIXExprToken*> Kept;
    struct TPrepared {
        TOMBRIXExprToken* Condition;
        std::unique_ptr<TOMBRIXExprToken> Tree;
        TOMBRIXOptimizeLevel Level;
        bool Outer;
    };
    std::vector<TPrepared> Prepared;
    for (TOMBRIXExprToken* Condition : FRowConditions) {
        if (!FilterableFor(Condition, FTable, Cursor)) {
            Kept.push_back(Condition);
            continue;
        }
        std::unique_ptr<TOMBRIXExprToken> Copy = Condition->Clone();
        Copy->FUpperExpToken = nullptr;
        bool Outer = false;
        LinkParameters(*Condition, Copy, FTable, Outer);
        // A condition the filter machinery refuses is evaluated per row (where any fault of
        // the table itself shows again).
        std::unique_ptr<TOMBRIXExprToken> Tree;
        TOMBRIXOptimizeLevel Level = olNone;
        try {
            Tree = Cursor.NormalizeFilterTokens(*Copy, FParameterHandler, FEvaluator.LocaleID(), false, true);
            Level = Cursor.GetExpressionOptimizeLevel(*Tree, false);
        } catch (const EOMBRIXEngineError&) {
            Kept.push_back(Condition);
            continue;
        }
        // A condition on the rows of earlier tables is a filter when an index answers it (its
        // bitmap is built again from key ranges for each new value); otherwise it is no
        // cheaper than evaluating the rows the range and the other filters leave.
        if (Outer && Level == olNone) {
            Kept.push_back(Condition);
            continue;
        }
        Prepared.push_back({Condition, std::move(Tree), Level, Outer});
    }
    // The optimised filters first: the bitmaps are built in the order the filters came, each
    // over the records the ones before it left, so an un-optimised one evaluates only those.
    const auto FirstUnoptimised =
        std::stable_partition(Prepared.begin(), Prepared.end(), [](const TPrepared& Each) { return Each.Level != olNone; });
    // The un-optimised conditions together are one filter: one pass over the records, each
    // read once and its conditions evaluated in a row (an AND of un-optimised parts is
    // evaluated whole).
    std::vector<TOMBRIXExprToken*> Combined;
    if (Prepared.end() - FirstUnoptimised > 1) {
        std::unique_ptr<TOMBRIXExprToken> Chain = std::move(FirstUnoptimised->Tree);
        Combined.push_back(FirstUnoptimised->Condition);
        for (auto It = FirstUnoptimised + 1; It != Prepared.end(); ++It) {
            auto And = std::make_unique<TOMBRIXExprToken>();
            And->FTokenType = etBINARY;
            And->FTokenOperator = eoAND;
            And->FTokenLiteral = "AND";
            And->FDataType = dtBoolean;
            And->FSubType = stPlain;
            And->SetDataSize(2);
            And->SetLeftExpToken(std::move(Chain));
            And->SetRightExpToken(std::move(It->Tree));
            Chain = std::move(And);
            Combined.push_back(It->Condition);
        }
        Cursor.GetExpressionOptimizeLevel(*Chain, false);
        FirstUnoptimised->Tree = std::move(Chain);
        Prepared.erase(FirstUnoptimised + 1, Prepared.end());
    }
    FFilterCursor = &Cursor;
    for (TPrepared& Each : Prepared) {
        // Past the cursor's limit of filters the rest are evaluated per row.
        if (Cursor.FilterCount() >= OMBRIX_MAX_FILTERS) {
            Kept.push_back(Each.Condition);
            continue;
        }
        const uint32_t Handle = Cursor.AddFilter({}, Each.Tree.release(), true, nullptr, true, true);
        const TOMBRIXFilter& Filter = Cursor.FindFilter(Handle);
        TCursorCondition Entry;
        Entry.Condition = Each.Condition;
        Entry.Handle = Handle;
        Entry.Level = Filter.OptimizeLevel;
        Entry.Rewritten = Filter.Rewritten;
        Entry.Joined = Each.Outer;
        if (Filter.FilterTokens != nullptr) {
            Entry.Count = Filter.FilterTokens->FOptimizeCount;
            Entry.Cost = Filter.FilterTokens->FOptimizeCost;
            Entry.IndexNumber = Filter.FilterTokens->FOptimizeNumber;
        }
        if (!Combined.empty() && Each.Condition == Combined.front()) {
            for (TOMBRIXExprToken* Part : Combined) {
                Entry.Condition = Part;
                FCursorConditions.push_back(Entry);
            }
        } else {
            FCursorConditions.push_back(Entry);
        }
    }
    FRowConditions = std::move(Kept);
    FExact = FRowConditions.empty();
}

int64_t TOMBRIXSqlTableFilter::OptimisedCost() const {
    int64_t Cost = 0;
    for (const TCursorCondition& Each : FCursorConditions) {
        if (Each.Level != olNone && !Each.Joined) Cost += Each.Cost;
    }
    return Cost;
}

int64_t TOMBRIXSqlTableFilter::UnoptimisedCost() const {
    for (const TCursorCondition& Each : FCursorConditions) {
        if (Each.Level == olNone) return Each.Cost;  // they share one filter
    }
    return 0;
}

void TOMBRIXSqlTableFilter::EvaluateUnoptimisedPerRow() {
    auto First = std::find_if(FCursorConditions.begin(), FCursorConditions.end(),
                              [](const TCursorCondition& Each) { return Each.Level == olNone; });
    if (First == FCursorConditions.end()) return;
    if (FFilterCursor == FTable.FCursor && FFilterCursor != nullptr) FFilterCursor->DropFilter(First->Handle);
    for (auto It = First; It != FCursorConditions.end(); ++It) FRowConditions.push_back(It->Condition);
    FCursorConditions.erase(First, FCursorConditions.end());
    FExact = false;
}

const TOMBRIXSqlTableFilter::TCursorCondition* TOMBRIXSqlTableFilter::CursorConditionOf(
    const TOMBRIXExprToken* Condition) const {
    for (const TCursorCondition& Each : FCursorConditions) {
        if (Each.Condition == Condition) return &Each;
    }
    return nullptr;
}

bool TOMBRIXSqlTableFilter::ServedByRange(const TOMBRIXExprToken* Condition) const {
    for (const TKeyPart& Part : FKeyParts) {
        if (Part.Condition == Condition) return true;
    }
    return false;
}

void TOMBRIXSqlTableFilter::Reset() {
    TOMBRIXCursor& Cursor = *FTable.FCursor;
    FEmptyRange = false;
    // The filters with the parameters' values of the moment (built again only when one
    // changed, or the first time).
    // Every filter is reset first and the cursor then builds what changed in one pass (the
    // nodes whose constants stayed keep their bitmaps), the optimised filters first.
    if (FFilterCursor == &Cursor && !FCursorConditions.empty()) {
        bool Changed = false;
        uint32_t Done = 0;
        for (const TCursorCondition& Each : FCursorConditions) {
            if (Each.Handle == Done) continue;
            Done = Each.Handle;
            TOMBRIXFilter& Filter = Cursor.FindFilter(Each.Handle);
            if (Filter.ResetFilterExpression(nullptr, FParameterHandler, FEvaluator.LocaleID(), false) || !Filter.IsActive)
                Changed = true;
        }
        if (Changed) Cursor.ActivateFilter(0);
    }
    if (FIndexPos == kNoIndex) {
        if (FBaseIndex != kNoIndex && Cursor.IndexPos() != FBaseIndex) Cursor.SetIndexPos(FBaseIndex);
        if (Cursor.RangeInEffect()) Cursor.ResetRange();
        return;
    }
    if (Cursor.IndexPos() != FIndexPos) Cursor.SetIndexPos(FIndexPos);
    Cursor.ClearRecord(FKeyRecord.data());
    for (TKeyPart& Part : FKeyParts) {
        FEvaluator.Evaluate(*Part.Value, nullptr);
        ConvertExprValue(*Part.Value, *Part.Converted, FEvaluator.LocaleID());
        // A value that no field value can equal (it does not fit the field) finds nothing.
        if (Part.Converted->FIsNull && !Part.Value->FIsNull) FEmptyRange = true;
        Cursor.PutField(Part.FieldNum, FKeyRecord.data(), Part.Converted->FIsNull ? nullptr : Part.Converted->Value());
    }
    const auto Count = static_cast<int32_t>(FKeyParts.size());
    Cursor.SetRange(false, FKeyRecord.data(), Count, FKeyRecord.data(), Count);
}

bool TOMBRIXSqlTableFilter::Qualifies() {
    for (TOMBRIXExprToken* Condition : FRowConditions) {
        if (!FEvaluator.EvaluateCondition(*Condition, nullptr)) return false;
    }
    // The rows the filters let through are checked again as read: while another process
    // writes, a filter's bitmap may hold a record that no longer passes (the scan that built
    // it lets writers in between), and a row is only handed on as it satisfies its
    // conditions. Only passing rows come here, so the check costs little.
    for (const TCursorCondition& Each : FCursorConditions) {
        if (!FEvaluator.EvaluateCondition(*Each.Condition, nullptr)) return false;
    }
    return true;
}

bool TOMBRIXSqlTableFilter::ReadCurrent(uint16_t Result) {
    if (Result != 0) {
        FTable.FEndOfTable = true;
        return false;
    }
    FTable.FEndOfTable = false;
    return true;
}

bool TOMBRIXSqlTableFilter::First() {
    if (FEmptyRange) {
        FTable.FEndOfTable = true;
        return false;
    }
    FTable.FCursor->SetToBegin();
    return Next();
}

bool TOMBRIXSqlTableFilter::Next() {
    TOMBRIXCursor& Cursor = *FTable.FCursor;
    while (ReadCurrent(Cursor.GetNextRecord(FTable.FCurRecordBuffer.data()))) {
        if (Qualifies()) return true;
    }
    return false;
}

}  // namespace ombrix
