#include "engine/sql/ombrix_sql_table_filter.h"

#include <cstring>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/expr/ombrix_expr_values.h"

namespace ombrix {

namespace {

constexpr uint8_t kNoIndex = 0xFF;

// Whether a subtree reads a column of Table, a sub-select or an aggregate (none of which
// can give a key value before Table is read).
bool DependsOn(const TOMBRIXExprToken* Token, const TOMBRIXSourceTable& Table) {
    if (Token == nullptr) return false;
    if (Token->FTokenType == etFIELD) {
        if (Token->FDataSource == &Table) return true;
        if (Token->FDataSource == nullptr && !Token->IsAllFields()) return true;  // a sub-select holder
    }
    switch (Token->FTokenOperator) {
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
            break;
    }
    if (DependsOn(Token->FLeftExpToken.get(), Table) || DependsOn(Token->FRightExpToken.get(), Table)) return true;
    for (const auto& Argument : Token->FArgumentExpTokens) {
        if (DependsOn(Argument.get(), Table)) return true;
    }
    return false;
}

bool IsStringType(uint8_t DataType) { return DataType == dtString; }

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
    : FTable(Table), FEvaluator(Evaluator) {}

void TOMBRIXSqlTableFilter::Clear() {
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
