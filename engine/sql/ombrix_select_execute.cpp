// Executing a SELECT: candidate rows through the join levels, result rows, groups,
// DISTINCT, TOP, merges and sub-selects; and the executor's entry points.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/platform/platform_thread.h"
#include "engine/sql/ombrix_select_executor.h"
#include "engine/sql/ombrix_select_plan.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/storage/ombrix_index_keys.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {

namespace select_detail {
void OpenTables(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan);
void PrepareSelect(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan, bool UseIndexes);
void CreateResultTable(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan);
void DropResultTable(TOMBRIXSelectPlan& Plan) noexcept;
void AppendPlan(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan, bool Outermost);
void AppendPlanEnd(TOMBRIXQueryManager& Query);
}  // namespace select_detail

using namespace select_detail;

namespace {

constexpr uint8_t kNoIndex = 0xFF;

// A call without owning its callable (no allocation per row).
class TRowStep {
public:
    template <typename F>
    TRowStep(F& Callable) : FObject(&Callable), FCall([](void* Object) { (*static_cast<F*>(Object))(); }) {}
    void operator()() const { FCall(FObject); }

private:
    void* FObject;
    void (*FCall)(void*);
};

// =======================================================================================
// Column values

void ReadBlobInto(TOMBRIXSelectPlan& Plan, TOMBRIXCursor& Cursor, const uint8_t* Record, uint16_t FieldNum,
                  TOMBRIXExprToken& Token, bool Memo) {
    Plan.BlobRecord.assign(Record, Record + Cursor.RecordSize());
    uint32_t Size = 0;
    Cursor.OpenBlob(FieldNum, Plan.BlobRecord.data(), OMBRIX_BLOB_MODE_READ, true, true, Size);
    Token.SetDataSize(Size + (Memo ? 1 : 0));
    uint32_t Read = 0;
    if (Size > 0) Cursor.GetBlob(FieldNum, Plan.BlobRecord.data(), 0, Token.Value(), Size, Read);
    if (Memo) Token.Value()[Size] = 0;
    Token.FIsNull = Size == 0;
    Cursor.FreeBlob(FieldNum, Plan.BlobRecord.data(), true, true);
}

// The evaluator's column reader: the current row of the node's table (empty when the table
// has none, as on the empty side of an outer join).
void ReadColumn(TOMBRIXSelectPlan& Plan, TOMBRIXExprToken& Token) {
    auto* Table = static_cast<TOMBRIXSourceTable*>(Token.FDataSource);
    if (Table == nullptr || Table->FEndOfTable || Table->FCursor == nullptr) {
        Token.SetNull();
        return;
    }
    TOMBRIXCursor& Cursor = *Table->FCursor;
    const uint8_t* Record = Table->FCurRecordBuffer.data();
    const TOMBRIXFieldDefinition* Field = Cursor.GetFieldDefinition(Token.FFieldNumber);
    if (Field == nullptr) {
        Token.SetNull();
        return;
    }
    if (Field->DataType() == dtBlob) {
        if (Cursor.GetField(Token.FFieldNumber, Record, nullptr)) {
            Token.SetDataSize(0);
            Token.FIsNull = true;
            return;
        }
        ReadBlobInto(Plan, Cursor, Record, Token.FFieldNumber, Token, Field->SubType() == stMemo);
        return;
    }
    if (Token.FDataSize != Field->DataSize()) Token.SetDataSize(Field->DataSize());
    Token.FIsNull = Cursor.GetField(Token.FFieldNumber, Record, Token.Value());
}

// Writes a node's value (already in the column's type) into a column of a result record.
void StoreScratch(TOMBRIXSelectPlan& Plan, size_t Column, uint8_t* Record) {
    TOMBRIXCursor& Cursor = *Plan.ResultCursor;
    const auto FieldNum = static_cast<uint16_t>(Column + 1);
    TOMBRIXExprToken& Value = *Plan.Columns[Column].Scratch;
    if (Plan.Columns[Column].DataType == dtBlob) {
        uint32_t Size = 0;
        Cursor.OpenBlob(FieldNum, Record, OMBRIX_BLOB_MODE_READWRITE, true, false, Size);
        Cursor.TruncateBlob(FieldNum, Record, 0);
        uint32_t Bytes = Value.FIsNull ? 0 : Value.FDataSize;
        if (Bytes > 0 && Plan.Columns[Column].SubType == stMemo && Value.Value()[Bytes - 1] == 0) --Bytes;
        if (Bytes > 0) Cursor.PutBlob(FieldNum, Record, 0, Value.Value(), Bytes);
        return;
    }
    Cursor.PutField(FieldNum, Record, Value.FIsNull ? nullptr : Value.Value());
}

void StoreValue(TOMBRIXSelectPlan& Plan, size_t Column, uint8_t* Record, const TOMBRIXExprToken& Value) {
    ConvertExprValue(Value, *Plan.Columns[Column].Scratch, Plan.LocaleID);
    StoreScratch(Plan, Column, Record);
}

// Reads a column of a result record into its node.
void LoadColumn(TOMBRIXSelectPlan& Plan, TOMBRIXCursor& Cursor, size_t Column, const uint8_t* Record,
                TOMBRIXExprToken& Into) {
    const auto FieldNum = static_cast<uint16_t>(Column + 1);
    const TOMBRIXFieldDefinition& Field = *Cursor.GetFieldDefinition(FieldNum);
    if (Field.DataType() == dtBlob) {
        if (Cursor.GetField(FieldNum, Record, nullptr)) {
            Into.SetDataSize(0);
            Into.FIsNull = true;
        } else {
            ReadBlobInto(Plan, Cursor, Record, FieldNum, Into, Field.SubType() == stMemo);
        }
        return;
    }
    if (Into.FDataSize != Field.DataSize()) Into.SetDataSize(Field.DataSize());
    Into.FIsNull = Cursor.GetField(FieldNum, Record, Into.Value());
}

void FreeResultBlobs(TOMBRIXSelectPlan& Plan, uint8_t* Record) {
    for (size_t C = 0; C < Plan.Columns.size(); ++C) {
        if (Plan.Columns[C].DataType != dtBlob) continue;
        const auto FieldNum = static_cast<uint16_t>(C + 1);
        if (Plan.ResultCursor->ValidBlobHandle(FieldNum, Record)) Plan.ResultCursor->FreeBlob(FieldNum, Record);
    }
}

// Whether two result records hold the same visible values.
bool RowsEqual(TOMBRIXSelectPlan& Plan, const uint8_t* A, const uint8_t* B) {
    TOMBRIXCursor& Cursor = *Plan.ResultCursor;
    for (size_t C = 0; C < Plan.VisibleCount; ++C) {
        const auto FieldNum = static_cast<uint16_t>(C + 1);
        const TOMBRIXFieldDefinition& Field = *Cursor.GetFieldDefinition(FieldNum);
        Plan.CompareA.assign(Field.DataSize() + 1u, 0);
        Plan.CompareB.assign(Field.DataSize() + 1u, 0);
        const bool BlankA = Cursor.GetField(FieldNum, A, Plan.CompareA.data());
        const bool BlankB = Cursor.GetField(FieldNum, B, Plan.CompareB.data());
        if (BlankA != BlankB) return false;
        if (BlankA) continue;
        if (Field.DataType() == dtString) {
            if (std::strcmp(reinterpret_cast<const char*>(Plan.CompareA.data()),
                            reinterpret_cast<const char*>(Plan.CompareB.data())) != 0)
                return false;
        } else if (std::memcmp(Plan.CompareA.data(), Plan.CompareB.data(), Field.DataSize()) != 0) {
            return false;
        }
    }
    return true;
}

// Appends a row to the result. Its primary key is unique by construction (the record ID,
// alone or ending the ORDER BY key) and the other indexes of a result allow repeats, so no
// key is checked before the append.
void AppendResult(TOMBRIXCursor& Cursor, uint8_t* Record) {
    Cursor.AppendRecord(Record, true, true, /*SkipKeyChecks=*/true);
}

// =======================================================================================
// Aggregates

// The common sums straight on the record: a value already there, an integer or float
// argument added exactly as the conversion and the addition below would. false: anything
// else (the first value, a result out of the column's range, another type), left to them.
bool AddIntoRecord(TOMBRIXSelectPlan& Plan, size_t Column, uint8_t* Record, const TOMBRIXExprToken& Argument) {
    if (Column >= Plan.ColumnOffsets.size()) return false;
    uint8_t* Field = Record + Plan.ColumnOffsets[Column];
    if (Field[0] == 0 || Argument.FIsNull) return false;
    uint8_t* Stored = Field + 1;
    const uint8_t From = Argument.FDataType;
    const bool IntegerArgument = From == dtSmallInt || From == dtWord || From == dtInteger;
    switch (Plan.Columns[Column].DataType) {
        case dtLargeInt: {
            if (!IntegerArgument && From != dtLargeInt) return false;
            int64_t Sum = 0;
            if (__builtin_add_overflow(LoadLEInt64(Stored), LoadExprInteger(From, Argument.Value()), &Sum)) return false;
            StoreLEInt64(Stored, Sum);
            return true;
        }
        case dtInteger: {
            if (!IntegerArgument) return false;
            const int64_t Sum = int64_t{LoadLEInt32(Stored)} + LoadExprInteger(From, Argument.Value());
            if (Sum < INT32_MIN || Sum > INT32_MAX) return false;
            StoreLEInt32(Stored, static_cast<int32_t>(Sum));
            return true;
        }
        case dtFloat: {
            if (From != dtFloat) return false;
            double Value = LoadLEDouble(Argument.Value());
            if (!std::isfinite(Value)) return false;
            if (Value == 0) Value = 0.0;
            const double Sum = LoadLEDouble(Stored) + Value;
            if (!std::isfinite(Sum)) return false;
            StoreLEDouble(Stored, Sum == 0 ? 0.0 : Sum);
            return true;
        }
        default:
            return false;
    }
}

void AddInto(TOMBRIXSelectPlan& Plan, size_t Column, uint8_t* Record, const TOMBRIXExprToken& Argument) {
    if (AddIntoRecord(Plan, Column, Record, Argument)) return;
    TOMBRIXCursor& Cursor = *Plan.ResultCursor;
    TOMBRIXResultColumn& Target = Plan.Columns[Column];
    TOMBRIXExprToken& Current = *Target.Scratch;
    LoadColumn(Plan, Cursor, Column, Record, Current);
    if (Current.FIsNull) {
        StoreValue(Plan, Column, Record, Argument);
        return;
    }
    TOMBRIXExprToken& Incoming = *Plan.FloatValue;
    Incoming.FDataType = Target.DataType;
    Incoming.FSubType = Target.SubType;
    Incoming.FDataDecimals = Current.FDataDecimals;
    Incoming.SetDataSize(Current.FDataSize);
    ConvertExprValue(Argument, Incoming, Plan.LocaleID);
    if (Incoming.FIsNull) return;
    if (IsExprIntegerType(Target.DataType)) {
        SetExprInteger(Current, LoadExprInteger(Target.DataType, Current.Value()) +
                                    LoadExprInteger(Target.DataType, Incoming.Value()));
    } else if (Target.DataType == dtBCD) {
        int64_t A = 0, B = 0;
        LoadExprScaled(dtBCD, Current.Value(), A);
        LoadExprScaled(dtBCD, Incoming.Value(), B);
        SetExprScaled(Current, A + B);
    } else {
        SetExprFloat(Current, LoadExprFloat(Target.DataType, Current.Value()) +
                                  LoadExprFloat(Target.DataType, Incoming.Value()));
    }
    StoreScratch(Plan, Column, Record);
}

void CountInto(TOMBRIXSelectPlan& Plan, size_t Column, uint8_t* Record, int64_t Step) {
    if (Column < Plan.ColumnOffsets.size()) {
        // A count is an Integer field: its value bytes (zero while blank) and its indicator.
        uint8_t* Field = Record + Plan.ColumnOffsets[Column];
        StoreLE32(Field + 1, LoadLE32(Field + 1) + static_cast<uint32_t>(Step));
        Field[0] = 1;
        return;
    }
    TOMBRIXCursor& Cursor = *Plan.ResultCursor;
    int32_t Count = 0;
    Cursor.GetField(static_cast<uint16_t>(Column + 1), Record, &Count);
    Count += static_cast<int32_t>(Step);
    Cursor.PutField(static_cast<uint16_t>(Column + 1), Record, &Count);
}

double FloatOf(TOMBRIXSelectPlan& Plan, const TOMBRIXExprToken& Value) {
    TOMBRIXExprToken& Float = *Plan.FloatValue;
    Float.FDataType = dtFloat;
    Float.FSubType = stPlain;
    Float.FDataDecimals = 0;
    Float.SetDataSize(8);
    ConvertExprValue(Value, Float, Plan.LocaleID);
    return Float.FIsNull ? 0.0 : LoadExprFloat(dtFloat, Float.Value());
}

void PutFloat(TOMBRIXCursor& Cursor, size_t Column, uint8_t* Record, double Value) {
    Cursor.PutField(static_cast<uint16_t>(Column + 1), Record, &Value);
}

double GetFloat(TOMBRIXCursor& Cursor, size_t Column, const uint8_t* Record) {
    double Value = 0;
    Cursor.GetField(static_cast<uint16_t>(Column + 1), Record, &Value);
    return Value;
}

// Folds the current candidate row into the aggregates of a group record.
void Accumulate(TOMBRIXSelectPlan& Plan, uint8_t* Record) {
    TOMBRIXCursor& Cursor = *Plan.ResultCursor;
    TOMBRIXExprEvaluator& Evaluator = *Plan.Evaluator;
    for (size_t C = 0; C < Plan.Columns.size(); ++C) {
        TOMBRIXResultColumn& Column = Plan.Columns[C];
        if (Column.Kind != ckAggregate) continue;
        TOMBRIXExprToken* Argument = Column.Expression;
        if (Argument != nullptr) Evaluator.Evaluate(*Argument, nullptr);
        const bool Null = Argument == nullptr ? false : Argument->FIsNull;
        switch (Column.Calculation) {
            case rcCount:
                if (Column.CountAll || !Null) CountInto(Plan, C, Record, 1);
                break;
            case rcSum:
            case rcRunSum:
            case rcAvg:
                if (Null) break;
                AddInto(Plan, C, Record, *Argument);
                if (Column.CountColumn >= 0) CountInto(Plan, static_cast<size_t>(Column.CountColumn), Record, 1);
                break;
            case rcMin:
            case rcMax: {
                if (Null) break;
                TOMBRIXExprToken& Current = *Column.Scratch;
                LoadColumn(Plan, Cursor, C, Record, Current);
                if (Current.FIsNull) {
                    StoreValue(Plan, C, Record, *Argument);
                    break;
                }
                TOMBRIXExprToken& Incoming = *Plan.FloatValue;
                Incoming.FDataType = Column.DataType;
                Incoming.FSubType = Column.SubType;
                Incoming.FDataDecimals = Current.FDataDecimals;
                Incoming.SetDataSize(Current.FDataSize);
                ConvertExprValue(*Argument, Incoming, Plan.LocaleID);
                if (Incoming.FIsNull) break;
                int Order = 0;
                if (Column.DataType == dtString) {
                    Order = Evaluator.CompareStrings(reinterpret_cast<const char*>(Incoming.Value()),
                                                     reinterpret_cast<const char*>(Current.Value()));
                } else {
                    Order = CompareStoredValues(Column.DataType, Incoming.Value(), Incoming.FDataSize, Current.Value(),
                                                Current.FDataSize);
                }
                if ((Column.Calculation == rcMin && Order < 0) || (Column.Calculation == rcMax && Order > 0)) {
                    Current.CopyValue(Incoming);
                    StoreScratch(Plan, C, Record);
                }
                break;
            }
            case rcStdDev: {
                if (Null) break;
                const double X = FloatOf(Plan, *Argument);
                PutFloat(Cursor, C, Record, GetFloat(Cursor, C, Record) + X * X);
                const auto Sum = static_cast<size_t>(Column.SumColumn);
                PutFloat(Cursor, Sum, Record, GetFloat(Cursor, Sum, Record) + X);
                CountInto(Plan, static_cast<size_t>(Column.CountColumn), Record, 1);
                break;
            }
            case rcList: {
                if (Null) break;
                const std::string_view Text =
                    ExprTextValue(Argument->FDataType, Argument->FSubType, Argument->Value(), Argument->FDataSize);
                if (Text.empty()) break;
                const auto FieldNum = static_cast<uint16_t>(C + 1);
                uint32_t Size = 0;
                Cursor.OpenBlob(FieldNum, Record, OMBRIX_BLOB_MODE_READWRITE, true, false, Size);
                Plan.ListText.clear();
                if (Size > 0) Plan.ListText = Column.Separator;
                Plan.ListText.append(Text);
                Cursor.PutBlob(FieldNum, Record, Size, Plan.ListText.data(), static_cast<uint32_t>(Plan.ListText.size()));
                break;
            }
            default:
                break;
        }
    }
}

// Finishes the aggregates of one group record: averages, deviations, expressions over them.
void FinishGroup(TOMBRIXSelectPlan& Plan, uint8_t* Record) {
    TOMBRIXCursor& Cursor = *Plan.ResultCursor;
    for (size_t C = 0; C < Plan.Columns.size(); ++C) {
        TOMBRIXResultColumn& Column = Plan.Columns[C];
        if (Column.Kind != ckAggregate) continue;
        if (Column.Calculation == rcAvg) {
            int32_t Count = 0;
            Cursor.GetField(static_cast<uint16_t>(Column.CountColumn + 1), Record, &Count);
            TOMBRIXExprToken& Sum = *Column.Scratch;
            LoadColumn(Plan, Cursor, C, Record, Sum);
            if (Sum.FIsNull || Count == 0) continue;
            if (IsExprIntegerType(Column.DataType)) {
                SetExprInteger(Sum, LoadExprInteger(Column.DataType, Sum.Value()) / Count);
            } else if (Column.DataType == dtBCD) {
                int64_t Scaled = 0;
                LoadExprScaled(dtBCD, Sum.Value(), Scaled);
                const int64_t Half = Scaled >= 0 ? Count / 2 : -(Count / 2);
                SetExprScaled(Sum, (Scaled + Half) / Count);
            } else {
                SetExprFloat(Sum, LoadExprFloat(Column.DataType, Sum.Value()) / Count);
            }
            StoreScratch(Plan, C, Record);
        } else if (Column.Calculation == rcStdDev) {
            int32_t Count = 0;
            Cursor.GetField(static_cast<uint16_t>(Column.CountColumn + 1), Record, &Count);
            if (Count == 0) continue;
            double Result = 0;
            if (Count > 1) {
                const double Squares = GetFloat(Cursor, C, Record);
                const double Sum = GetFloat(Cursor, static_cast<size_t>(Column.SumColumn), Record);
                const double Variance = (Squares - Sum * Sum / Count) / (Count - 1);
                Result = Variance > 0 ? std::sqrt(Variance) : 0.0;
            }
            PutFloat(Cursor, C, Record, Result);
        }
    }
    // Expressions over aggregates read the finished row.
    TOMBRIXSourceTable& Row = Plan.ResultRow;
    bool Any = false;
    for (const TOMBRIXResultColumn& Column : Plan.Columns) Any = Any || Column.Kind == ckAggExpression;
    if (!Any && Plan.Having == nullptr) return;
    std::memcpy(Row.FCurRecordBuffer.data(), Record, Cursor.RecordSize());
    for (size_t C = 0; C < Plan.Columns.size(); ++C) {
        TOMBRIXResultColumn& Column = Plan.Columns[C];
        if (Column.Kind != ckAggExpression) continue;
        Plan.Evaluator->Evaluate(*Column.Expression, nullptr);
        StoreValue(Plan, C, Record, *Column.Expression);
    }
    std::memcpy(Row.FCurRecordBuffer.data(), Record, Cursor.RecordSize());
}

// =======================================================================================
// Keys in memory

// Keys of one length, each numbered in the order it was added: open addressing over a
// power-of-two table of entry numbers (0 empty), kept at most half full.
class TKeyTable {
public:
    void Reset(uint32_t KeyLength) {
        FKeyLength = KeyLength;
        FKeys.clear();
        FHashes.clear();
        FSlots.assign(256, 0);
    }
    void Release() {
        std::vector<uint8_t>().swap(FKeys);
        std::vector<uint64_t>().swap(FHashes);
        std::vector<uint32_t>().swap(FSlots);
    }
    uint32_t Count() const { return static_cast<uint32_t>(FHashes.size()); }
    const uint8_t* Key(uint32_t Entry) const { return FKeys.data() + size_t{Entry} * FKeyLength; }
    // Eight bytes at a time, each word mixed in by a multiplication (keys are short: a few
    // key segments); the high bits folded down, as the table uses the low ones.
    uint64_t Hash(const uint8_t* Key) const {
        constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
        uint64_t Hash = FKeyLength;
        uint32_t At = 0;
        for (; At + 8 <= FKeyLength; At += 8) {
            uint64_t Word = 0;
            std::memcpy(&Word, Key + At, 8);
            Hash = (Hash ^ Word) * kMix;
            Hash ^= Hash >> 32;
        }
        if (At < FKeyLength) {
            uint64_t Word = 0;
            std::memcpy(&Word, Key + At, FKeyLength - At);
            Hash = (Hash ^ Word) * kMix;
            Hash ^= Hash >> 32;
        }
        Hash *= kMix;
        return Hash ^ (Hash >> 29);
    }
    // The entry of Key, or -1.
    int64_t Find(const uint8_t* Key, uint64_t Hash) const {
        const size_t Mask = FSlots.size() - 1;
        for (size_t I = Hash & Mask;; I = (I + 1) & Mask) {
            const uint32_t Slot = FSlots[I];
            if (Slot == 0) return -1;
            const uint32_t Entry = Slot - 1;
            if (FHashes[Entry] == Hash && std::memcmp(this->Key(Entry), Key, FKeyLength) == 0) return Entry;
        }
    }
    // Adds a key that is not there yet; answers its entry.
    uint32_t Add(const uint8_t* Key, uint64_t Hash) {
        if ((FHashes.size() + 1) * 2 > FSlots.size()) Grow();
        const auto Entry = static_cast<uint32_t>(FHashes.size());
        FKeys.insert(FKeys.end(), Key, Key + FKeyLength);
        FHashes.push_back(Hash);
        Place(Entry);
        return Entry;
    }

private:
    void Place(uint32_t Entry) {
        const size_t Mask = FSlots.size() - 1;
        size_t I = FHashes[Entry] & Mask;
        while (FSlots[I] != 0) I = (I + 1) & Mask;
        FSlots[I] = Entry + 1;
    }
    void Grow() {
        FSlots.assign(FSlots.size() * 2, 0);
        for (uint32_t E = 0; E < Count(); ++E) Place(E);
    }

    uint32_t FKeyLength = 0;
    std::vector<uint8_t> FKeys;
    std::vector<uint64_t> FHashes;
    std::vector<uint32_t> FSlots;
};

// The key layout of an index of an open cursor; false when its keys cannot be built from
// records.
bool BuildLayout(const TOMBRIXCursor& Cursor, uint8_t IndexPos, uint32_t LocaleID, TOMBRIXKeyLayout& Layout) {
    std::vector<TOMBRIXFieldDefinition> Fields;
    Fields.reserve(Cursor.FieldCount());
    for (uint16_t F = 1; F <= Cursor.FieldCount(); ++F) {
        const TOMBRIXFieldDefinition* Field = Cursor.GetFieldDefinition(F);
        if (Field == nullptr) return false;
        Fields.push_back(*Field);
    }
    const TOMBRIXKeyLayoutError Error = Layout.Build(Cursor.GetIndexDefinition(IndexPos), IndexPos, Fields.data(),
                                                     static_cast<uint32_t>(Fields.size()), LocaleID);
    return Error == klOK && Layout.HasFields();
}

// =======================================================================================
// Generation

class TGenerator {
public:
    TGenerator(TOMBRIXSelectExecutor& Executor, TOMBRIXSelectPlan& Plan) : FExecutor(Executor), FPlan(Plan) {}

    void Run();

private:
    void Enumerate(size_t Level, size_t End, TRowStep Continue);
    void Rows(size_t Level, TRowStep Each);
    void SetEmpty(size_t From, size_t To, bool Empty);
    void Emit();
    void BuildValues(uint8_t* Record);
    void Progress();
    // Asks the abort handler every so many rows of the inner tables: a join with few outer
    // rows and many inner ones must still stop soon when it is cancelled.
    void InnerRow();

    void StartGroups();
    bool GroupInMemory(uint8_t* Record);
    void SpillGroups();
    bool CachedRows(size_t Level, TRowStep Each);
    bool FillCache(size_t Level);

    TOMBRIXSelectExecutor& FExecutor;
    TOMBRIXSelectPlan& FPlan;
    uint64_t FInnerRows = 0;  // rows of the inner tables read so far

    // Groups held in memory: their keys in the "GroupBy" index's form (the key bytes are
    // equal exactly when the index finds the group) and their result records, in the order
    // the groups first arrived.
    struct TMemoryGroups {
        bool Active = false;
        uint32_t Limit = 0;
        TOMBRIXKeyLayout Layout;
        std::vector<uint8_t> Key;
        TKeyTable Keys;
        std::vector<uint8_t> Records;
    } FGroups;

    // A join level read once: its rows in the order of the index its filter ranges over,
    // the rows of one range value side by side.
    struct TInnerCache {
        enum TState : uint8_t { csWaiting, csActive, csNone };
        TState State = csWaiting;
        uint32_t Readings = 0;
        TOMBRIXKeyLayout Layout;
        std::vector<uint8_t> Key;
        std::vector<std::unique_ptr<TOMBRIXExprToken>> Converted;  // per key part, in its field's type
        std::vector<TOMBRIXFieldDefinition> PartFields;            // per key part, its field
        TKeyTable Keys;
        std::vector<std::pair<uint32_t, uint32_t>> Runs;  // per key: first row, row count
        std::vector<uint8_t> Rows;
        void Release() {
            Keys.Release();
            std::vector<std::pair<uint32_t, uint32_t>>().swap(Runs);
            std::vector<uint8_t>().swap(Rows);
        }
    };
    std::vector<TInnerCache> FCaches;
};

void InitCounts(TOMBRIXSelectPlan& Plan, uint8_t* Record) {
    for (size_t C = 0; C < Plan.Columns.size(); ++C) {
        const TOMBRIXResultColumn& Column = Plan.Columns[C];
        if ((Column.Kind == ckAggregate && Column.Calculation == rcCount) || Column.Kind == ckCountHelper)
            CountInto(Plan, C, Record, 0);
    }
}

void TGenerator::StartGroups() {
    FGroups.Active = false;
    if (!FPlan.Grouped || FPlan.SingleRow || FExecutor.MemoryGroupLimit == 0) return;
    // BLOB columns (LIST) live in the result table's BLOB file: such groups stay there.
    for (const TOMBRIXResultColumn& Column : FPlan.Columns) {
        if (Column.DataType == dtBlob) return;
    }
    TOMBRIXCursor& Cursor = *FPlan.ResultCursor;
    // Keys compared by collation may be equal with different bytes: the index decides.
    if (!BuildLayout(Cursor, FPlan.GroupIndexPos, FPlan.LocaleID, FGroups.Layout) || !FGroups.Layout.Bytewise()) return;
    const size_t PerBytes = TOMBRIXSelectExecutor::kGroupMemoryBytes / std::max<size_t>(Cursor.RecordSize(), 1);
    FGroups.Limit = static_cast<uint32_t>(std::min<size_t>(FExecutor.MemoryGroupLimit, std::max<size_t>(PerBytes, 1)));
    FGroups.Key.assign(FGroups.Layout.KeySize(), 0);
    FGroups.Keys.Reset(FGroups.Layout.CompareLengthFor(static_cast<uint32_t>(FPlan.GroupColumns.size()), 0));
    FGroups.Records.clear();
    FGroups.Active = true;
}

// Folds the row (its values built in Record) into its group in memory; false when the
// groups outgrew memory and went to the result table, where the row is to be grouped.
bool TGenerator::GroupInMemory(uint8_t* Record) {
    TMemoryGroups& Groups = FGroups;
    Groups.Layout.GetKeyValues(Record, Groups.Key.data());
    const uint64_t Hash = Groups.Keys.Hash(Groups.Key.data());
    const int64_t Entry = Groups.Keys.Find(Groups.Key.data(), Hash);
    const size_t Size = FPlan.ResultCursor->RecordSize();
    if (Entry >= 0) {
        Accumulate(FPlan, Groups.Records.data() + static_cast<size_t>(Entry) * Size);
        return true;
    }
    if (Groups.Keys.Count() >= Groups.Limit) {
        SpillGroups();
        return false;
    }
    InitCounts(FPlan, Record);
    Accumulate(FPlan, Record);
    Groups.Keys.Add(Groups.Key.data(), Hash);
    Groups.Records.insert(Groups.Records.end(), Record, Record + Size);
    return true;
}

// Appends the groups in memory to the result table in the order they arrived; grouping goes
// on in the table.
void TGenerator::SpillGroups() {
    if (!FGroups.Active) return;
    FGroups.Active = false;
    TOMBRIXCursor& Cursor = *FPlan.ResultCursor;
    const size_t Size = Cursor.RecordSize();
    for (size_t At = 0; At + Size <= FGroups.Records.size(); At += Size) {
        AppendResult(Cursor, FGroups.Records.data() + At);
        ++FPlan.RowsOut;
    }
    FGroups.Keys.Release();
    std::vector<uint8_t>().swap(FGroups.Records);
}

// Reads the whole table of a join level into memory once it has been read often enough;
// false (the level reads through its filter) when it does not qualify.
bool TGenerator::FillCache(size_t Level) {
    TOMBRIXJoinLevel& Join = FPlan.Levels[Level];
    TOMBRIXSqlTableFilter& Filter = *Join.Filter;
    TInnerCache& Cache = FCaches[Level];
    if (!Filter.UsesRange() || Filter.KeyParts().empty()) return false;
    TOMBRIXCursor& Cursor = *Join.Table->FCursor;
    // Filters of the cursor itself would shape what a whole reading sees.
    if (Cursor.FilterCount() != 0) return false;
    if (Cursor.GetTotalRecordCount() > TOMBRIXSelectExecutor::kInnerCacheRows) return false;
    // BLOBs are read through the cursor from its own record; strings may compare by the
    // table's collation. Such tables are read through their filter.
    for (uint16_t F = 1; F <= Cursor.FieldCount(); ++F) {
        const TOMBRIXFieldDefinition* Field = Cursor.GetFieldDefinition(F);
        if (Field == nullptr || Field->DataType() == dtBlob) return false;
    }
    Cache.Converted.clear();
    Cache.PartFields.clear();
    for (const TOMBRIXSqlTableFilter::TKeyPart& Part : Filter.KeyParts()) {
        const TOMBRIXFieldDefinition* Field = Cursor.GetFieldDefinition(Part.FieldNum);
        // A Boolean is stored normalised: its key is left to the general path too.
        if (Field == nullptr || Field->DataType() == dtString || Field->DataType() == dtBoolean) return false;
        Cache.PartFields.push_back(*Field);
        auto Node = std::make_unique<TOMBRIXExprToken>();
        Node->FTokenType = etCONST;
        Node->FTokenOperator = eoCONST;
        Node->FDataType = Field->DataType();
        Node->FSubType = Field->SubType();
        Node->FDataDecimals = Field->DataType() == dtBCD ? Field->Decimals() : 0;
        Node->SetDataSize(Field->DataSize());
        Cache.Converted.push_back(std::move(Node));
    }
    if (!BuildLayout(Cursor, Filter.IndexPos(), 0, Cache.Layout)) return false;
    // The key parts are the index's leading fields, in its order: their segments open the key.
    const auto& Segments = Cache.Layout.Segments();
    if (Segments.size() < Filter.KeyParts().size()) return false;
    for (size_t P = 0; P < Filter.KeyParts().size(); ++P) {
        if (Segments[P].FieldNum != Filter.KeyParts()[P].FieldNum) return false;
    }
    const uint32_t KeyLength = Cache.Layout.CompareLengthFor(static_cast<uint32_t>(Filter.KeyParts().size()), 0);
    Cache.Key.assign(Cache.Layout.KeySize(), 0);
    Cache.Keys.Reset(KeyLength);
    Cache.Runs.clear();
    Cache.Rows.clear();
    if (Cursor.IndexPos() != Filter.IndexPos()) Cursor.SetIndexPos(Filter.IndexPos());
    if (Cursor.RangeInEffect()) Cursor.ResetRange();
    Cursor.SetToBegin();
    const size_t Size = Cursor.RecordSize();
    uint8_t* Buffer = Join.Table->FCurRecordBuffer.data();
    uint32_t Count = 0;
    bool Fits = true;
    while (Cursor.GetNextRecord(Buffer) == 0) {
        if (++Count > TOMBRIXSelectExecutor::kInnerCacheRows ||
            size_t{Count} * Size > TOMBRIXSelectExecutor::kInnerCacheBytes) {
            Fits = false;
            break;
        }
        Cache.Layout.GetKeyValues(Buffer, Cache.Key.data());
        if (!Cache.Runs.empty() && std::memcmp(Cache.Keys.Key(Cache.Keys.Count() - 1), Cache.Key.data(), KeyLength) == 0) {
            ++Cache.Runs.back().second;
        } else {
            const uint64_t Hash = Cache.Keys.Hash(Cache.Key.data());
            // Index order keeps equal keys together; anything else is not the order assumed.
            if (Cache.Keys.Find(Cache.Key.data(), Hash) >= 0) {
                Fits = false;
                break;
            }
            Cache.Keys.Add(Cache.Key.data(), Hash);
            Cache.Runs.emplace_back(Count - 1, 1);
        }
        Cache.Rows.insert(Cache.Rows.end(), Buffer, Buffer + Size);
    }
    Join.Table->FEndOfTable = true;
    if (!Fits) Cache.Release();
    return Fits;
}

// The rows of a join level from its copy in memory, as its filter would give them: the rows
// of the range's key, in index order, that meet the level's conditions. false: the level
// has no copy (yet).
bool TGenerator::CachedRows(size_t Level, TRowStep Each) {
    TInnerCache& Cache = FCaches[Level];
    if (Cache.State == TInnerCache::csNone) return false;
    if (Cache.State == TInnerCache::csWaiting) {
        // A copy costs one reading of the whole table: a larger table waits for more readings
        // through its range (one per 256 of its rows) before it is copied.
        const uint32_t Rows = FPlan.Levels[Level].Table->FCursor->GetTotalRecordCount();
        if (Cache.Readings < std::max(FExecutor.InnerCacheAfter, FExecutor.InnerCacheAfter == 0 ? 0 : Rows / 256)) {
            ++Cache.Readings;
            return false;
        }
        Cache.State = FillCache(Level) ? TInnerCache::csActive : TInnerCache::csNone;
        if (Cache.State == TInnerCache::csNone) return false;
    }
    TOMBRIXJoinLevel& Join = FPlan.Levels[Level];
    TOMBRIXSqlTableFilter& Filter = *Join.Filter;
    TOMBRIXSourceTable& Table = *Join.Table;
    TOMBRIXCursor& Cursor = *Table.FCursor;
    TOMBRIXExprEvaluator& Evaluator = *FPlan.Evaluator;
    Table.FEndOfTable = true;
    // The range's values, as the filter makes them, put straight into their key segments
    // (the key a record holding them would have).
    uint8_t* Key = Cache.Key.data();
    const auto& Segments = Cache.Layout.Segments();
    bool Empty = false;
    const auto& Parts = Filter.KeyParts();
    for (size_t P = 0; P < Parts.size(); ++P) {
        TOMBRIXExprToken& Value = *Parts[P].Value;
        TOMBRIXExprToken& Converted = *Cache.Converted[P];
        Evaluator.Evaluate(Value, nullptr);
        ConvertExprValue(Value, Converted, Evaluator.LocaleID());
        // A value that no field value can equal finds nothing.
        if (Converted.FIsNull && !Value.FIsNull) Empty = true;
        const TOMBRIXKeySegment& Segment = Segments[P];
        uint8_t* At = Key + Segment.KeyOffset;
        if (Converted.FIsNull) {
            std::memset(At, 0, Segment.KeyLength + 1u);
        } else {
            At[0] = 1;
            EncodeKeyValue(Cache.PartFields[P], Converted.Value(), At + 1, nullptr);
        }
    }
    if (Empty) return true;
    const int64_t Entry = Cache.Keys.Find(Cache.Key.data(), Cache.Keys.Hash(Cache.Key.data()));
    if (Entry < 0) return true;
    const auto [First, Count] = Cache.Runs[static_cast<size_t>(Entry)];
    const size_t Size = Cursor.RecordSize();
    const bool Exact = Filter.Exact();
    const auto& Conditions = Filter.Conditions();
    for (uint32_t R = First; R < First + Count && !FPlan.Stop; ++R) {
        std::memcpy(Table.FCurRecordBuffer.data(), Cache.Rows.data() + size_t{R} * Size, Size);
        Table.FEndOfTable = false;
        bool Meets = true;
        if (!Exact) {
            for (TOMBRIXExprToken* Condition : Conditions) {
                if (!Evaluator.EvaluateCondition(*Condition, nullptr)) {
                    Meets = false;
                    break;
                }
            }
        }
        InnerRow();
        if (Meets) Each();
    }
    Table.FEndOfTable = true;
    return true;
}

void TGenerator::SetEmpty(size_t From, size_t To, bool Empty) {
    for (size_t L = From; L < To; ++L) FPlan.Levels[L].Table->FEndOfTable = Empty;
}

void TGenerator::Rows(size_t Level, TRowStep Each) {
    if (Level > 0 && CachedRows(Level, Each)) return;
    TOMBRIXSqlTableFilter& Filter = *FPlan.Levels[Level].Filter;
    Filter.Reset();
    for (bool Have = Filter.First(); Have && !FPlan.Stop; Have = Filter.Next()) {
        if (Level == 0) {
            Progress();
        } else {
            InnerRow();
        }
        Each();
    }
    FPlan.Levels[Level].Table->FEndOfTable = true;
}

void TGenerator::Enumerate(size_t Level, size_t End, TRowStep Continue) {
    if (Level == End) {
        Continue();
        return;
    }
    const TOMBRIXJoinLevel& Current = FPlan.Levels[Level];
    if (Current.JoinType == jtLeftOuter) {
        const size_t GroupEnd = Current.GroupEnd;
        bool Matched = false;
        auto AfterGroup = [&] {
            Matched = true;
            Enumerate(GroupEnd, End, Continue);
        };
        auto Inside = [&] { Enumerate(Level + 1, GroupEnd, TRowStep(AfterGroup)); };
        Rows(Level, TRowStep(Inside));
        if (!Matched && !FPlan.Stop) {
            SetEmpty(Level, GroupEnd, true);
            Enumerate(GroupEnd, End, Continue);
        }
        return;
    }
    auto Next = [&] { Enumerate(Level + 1, End, Continue); };
    Rows(Level, TRowStep(Next));
}

void TGenerator::InnerRow() {
    if ((++FInnerRows & 8191) != 0) return;
    TOMBRIXStatementManager& Statement = *FPlan.Query.FStatementManager;
    if (!Statement.FOnAbortProgress) return;
    bool Abort = false;
    Statement.FOnAbortProgress(FPlan.LastPercent, Abort);
    if (Abort) {
        FPlan.Aborted = true;
        FPlan.Stop = true;
    }
}

void TGenerator::Progress() {
    ++FPlan.DriverRowsRead;
    if ((FPlan.DriverRowsRead & 1023) != 0) return;
    TOMBRIXStatementManager& Statement = *FPlan.Query.FStatementManager;
    if (!Statement.FOnAbortProgress && !Statement.FOnProgress) return;
    const int64_t Total = std::max<int64_t>(FPlan.DriverRowsTotal, 1);
    const auto Percent = static_cast<uint8_t>(std::min<int64_t>(99, FPlan.DriverRowsRead * 100 / Total));
    if (Percent == FPlan.LastPercent) return;
    FPlan.LastPercent = Percent;
    if (Statement.FOnProgress) Statement.FOnProgress(Percent);
    if (Statement.FOnAbortProgress) {
        bool Abort = false;
        Statement.FOnAbortProgress(Percent, Abort);
        if (Abort) {
            FPlan.Aborted = true;
            FPlan.Stop = true;
        }
    }
}

void TGenerator::BuildValues(uint8_t* Record) {
    TOMBRIXExprEvaluator& Evaluator = *FPlan.Evaluator;
    for (size_t C = 0; C < FPlan.Columns.size(); ++C) {
        TOMBRIXResultColumn& Column = FPlan.Columns[C];
        if (Column.Kind != ckValue || Column.Expression == nullptr) continue;
        Evaluator.Evaluate(*Column.Expression, nullptr);
        StoreValue(FPlan, C, Record, *Column.Expression);
    }
}

void TGenerator::Emit() {
    for (TOMBRIXExprToken* Condition : FPlan.ScanConditions) {
        if (!FPlan.Evaluator->EvaluateCondition(*Condition, nullptr)) return;
    }
    TOMBRIXCursor& Cursor = *FPlan.ResultCursor;
    uint8_t* Record = FPlan.Record.data();
    if (FPlan.SingleRow) {
        Accumulate(FPlan, Record);
        return;
    }
    Cursor.InitRecord(Record);
    BuildValues(Record);
    if (FPlan.Grouped) {
        if (FGroups.Active && GroupInMemory(Record)) return;
        const auto Keys = static_cast<int32_t>(FPlan.GroupColumns.size());
        if (Cursor.Find(false, Record, Keys, false, 0, FPlan.Found.data())) {
            FreeResultBlobs(FPlan, Record);
            Accumulate(FPlan, FPlan.Found.data());
            Cursor.ModifyRecord(FPlan.Found.data());
            FreeResultBlobs(FPlan, FPlan.Found.data());
            return;
        }
        InitCounts(FPlan, Record);
        Accumulate(FPlan, Record);
    } else if (FPlan.Distinct) {
        if (Cursor.Find(false, Record, static_cast<int32_t>(FPlan.VisibleCount), false, 0, nullptr)) {
            FreeResultBlobs(FPlan, Record);
            return;
        }
    }
    AppendResult(Cursor, Record);
    FreeResultBlobs(FPlan, Record);
    ++FPlan.RowsOut;
    if (FPlan.RowLimit >= 0 && FPlan.RowsOut >= FPlan.RowLimit) FPlan.Stop = true;
}

void TGenerator::Run() {
    TOMBRIXCursor& Cursor = *FPlan.ResultCursor;
    if (FPlan.Grouped) Cursor.SetIndexPos(FPlan.GroupIndexPos);
    else if (FPlan.Distinct) Cursor.SetIndexPos(FPlan.DistinctIndexPos);
    if (FPlan.SingleRow) {
        Cursor.InitRecord(FPlan.Record.data());
        InitCounts(FPlan, FPlan.Record.data());
    }
    StartGroups();
    FCaches.clear();
    FCaches.resize(FPlan.Levels.size());
    if (FPlan.SimpleFunction) {
        // Answered from the index: COUNT(*) counts its keys in the range; MIN and MAX read its
        // first or last non-empty key.
        TOMBRIXJoinLevel& Level = FPlan.Levels.front();
        TOMBRIXCursor& Source = *Level.Table->FCursor;
        Level.Filter->Reset();
        if (Source.IndexPos() != FPlan.SimpleIndexPos) Source.SetIndexPos(FPlan.SimpleIndexPos);
        TOMBRIXResultColumn& Column = FPlan.Columns.front();
        if (Column.Calculation == rcCount) {
            const int32_t Count = Source.GetRecordCount();
            Cursor.PutField(1, FPlan.Record.data(), &Count);
        } else {
            const uint16_t Field = Column.Expression->FFieldNumber;
            const TOMBRIXIndexDefinition& Index = Source.GetIndexDefinition(FPlan.SimpleIndexPos);
            const uint32_t Lead = Level.Filter->UsesRange() ? static_cast<uint32_t>(Level.Filter->KeyParts().size()) : 0;
            const bool Descending = Index.KeyFieldDescends(Lead);
            const bool FromStart = (Column.Calculation == rcMin) != Descending;
            uint8_t* Row = Level.Table->FCurRecordBuffer.data();
            if (FromStart) Source.SetToBegin();
            else Source.SetToEnd();
            for (;;) {
                const uint16_t Result = FromStart ? Source.GetNextRecord(Row) : Source.GetPriorRecord(Row);
                if (Result != 0) break;
                if (Source.GetField(Field, Row, nullptr)) continue;  // empty keys are no value
                Level.Table->FEndOfTable = false;
                FPlan.Evaluator->Evaluate(*Column.Expression, nullptr);
                StoreValue(FPlan, 0, FPlan.Record.data(), *Column.Expression);
                break;
            }
            Level.Table->FEndOfTable = true;
        }
    } else if (!FPlan.Levels.empty()) {
        FPlan.DriverRowsTotal = FPlan.Levels.front().Table->FCursor->GetTotalRecordCount();
        auto Out = [this] { Emit(); };
        Enumerate(0, FPlan.Levels.size(), TRowStep(Out));
    }
    SpillGroups();
    if (FPlan.SingleRow) {
        FinishGroup(FPlan, FPlan.Record.data());
        AppendResult(Cursor, FPlan.Record.data());
        FreeResultBlobs(FPlan, FPlan.Record.data());
    }
}

// Walks the result in its current index, finishing each group; deletes the groups HAVING
// rejects.
void FinishGroups(TOMBRIXSelectPlan& Plan) {
    TOMBRIXCursor& Cursor = *Plan.ResultCursor;
    uint8_t* Record = Plan.Found.data();
    Cursor.SetToBegin();
    uint16_t Result = Cursor.GetNextRecord(Record);
    while (Result == 0) {
        FinishGroup(Plan, Record);
        if (Plan.Having != nullptr && !Plan.Evaluator->EvaluateCondition(*Plan.Having, nullptr)) {
            Cursor.DeleteRecord(Record);
            Result = Cursor.GetCurrentRecord(Record);
            continue;
        }
        Cursor.ModifyRecord(Record);
        FreeResultBlobs(Plan, Record);
        Result = Cursor.GetNextRecord(Record);
    }
}

// Running sums: each row's own sum plus those of the rows before it in result order.
void RunningSums(TOMBRIXSelectPlan& Plan) {
    std::vector<size_t> Columns;
    for (size_t C = 0; C < Plan.Columns.size(); ++C) {
        if (Plan.Columns[C].Kind == ckAggregate && Plan.Columns[C].Calculation == rcRunSum) Columns.push_back(C);
    }
    if (Columns.empty()) return;
    TOMBRIXCursor& Cursor = *Plan.ResultCursor;
    Cursor.SetIndexPos(0);
    std::vector<std::unique_ptr<TOMBRIXExprToken>> Totals;
    std::vector<std::unique_ptr<TOMBRIXExprToken>> Owns;
    for (size_t C : Columns) {
        Totals.push_back(Plan.Columns[C].Scratch->Clone());
        Totals.back()->SetNull();
        Owns.push_back(Plan.Columns[C].Scratch->Clone());
    }
    uint8_t* Record = Plan.Found.data();
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record) == 0) {
        for (size_t I = 0; I < Columns.size(); ++I) {
            const size_t C = Columns[I];
            LoadColumn(Plan, Cursor, C, Record, *Owns[I]);
            // The column takes the total so far, then its own sum is added to it.
            Plan.Columns[C].Scratch->CopyValue(*Totals[I]);
            StoreScratch(Plan, C, Record);
            if (!Owns[I]->FIsNull) AddInto(Plan, C, Record, *Owns[I]);
            LoadColumn(Plan, Cursor, C, Record, *Totals[I]);
        }
        Cursor.ModifyRecord(Record);
    }
}

// Deletes rows from the end of the result's order until Count remain.
void KeepFirst(TOMBRIXSelectPlan& Plan, int64_t Count) {
    TOMBRIXCursor& Cursor = *Plan.ResultCursor;
    Cursor.SetIndexPos(0);
    uint8_t* Record = Plan.Found.data();
    while (Cursor.GetRecordCount() > Count) {
        Cursor.SetToEnd();
        if (Cursor.GetPriorRecord(Record) != 0) break;
        Cursor.DeleteRecord(Record);
    }
}

// Deletes the repeated rows of the result (equal visible values), keeping the first.
void RemoveDuplicates(TOMBRIXSelectPlan& Plan) {
    TOMBRIXCursor& Cursor = *Plan.ResultCursor;
    Cursor.SetIndexPos(Plan.MergeIndexPos);
    std::vector<uint8_t> Previous(Cursor.RecordSize(), 0);
    bool HavePrevious = false;
    uint8_t* Record = Plan.Found.data();
    Cursor.SetToBegin();
    uint16_t Result = Cursor.GetNextRecord(Record);
    while (Result == 0) {
        if (HavePrevious && RowsEqual(Plan, Previous.data(), Record)) {
            Cursor.DeleteRecord(Record);
            Result = Cursor.GetCurrentRecord(Record);
            continue;
        }
        std::memcpy(Previous.data(), Record, Cursor.RecordSize());
        HavePrevious = true;
        Result = Cursor.GetNextRecord(Record);
    }
}

void SetMark(TOMBRIXSelectPlan& Plan, uint8_t* Record, bool Value) {
    const int16_t Flag = Value ? 1 : 0;
    Plan.ResultCursor->PutField(static_cast<uint16_t>(Plan.MarkColumn + 1), Record, Value ? &Flag : nullptr);
}

bool Marked(TOMBRIXSelectPlan& Plan, const uint8_t* Record) {
    int16_t Flag = 0;
    return !Plan.ResultCursor->GetField(static_cast<uint16_t>(Plan.MarkColumn + 1), Record, &Flag) && Flag != 0;
}

// Merges the canned result of a merge query into the result.
void Merge(TOMBRIXSelectPlan& Plan, TOMBRIXSelectPlan& Other, TOMBRIXMergeType Type, bool& MayRepeat) {
    TOMBRIXCursor& Cursor = *Plan.ResultCursor;
    const bool Distinct = Type == mtUnion || Type == mtIntersect || Type == mtExcept;
    // A distinct operation works on distinct rows: what came before loses its repeats.
    if (Distinct && MayRepeat) RemoveDuplicates(Plan);
    if (Distinct) MayRepeat = false;
    if (Plan.MergeIndexPos != kNoIndex) Cursor.SetIndexPos(Plan.MergeIndexPos);
    TOMBRIXCursor& Source = *Other.ResultCursor;
    Source.SetIndexPos(0);
    Source.SetToBegin();
    std::vector<uint8_t> Incoming(Source.RecordSize(), 0);
    uint8_t* Record = Plan.Record.data();
    uint8_t* Found = Plan.Found.data();
    const auto Keys = static_cast<int32_t>(Plan.VisibleCount);
    while (Source.GetNextRecord(Incoming.data()) == 0) {
        Cursor.InitRecord(Record);
        for (size_t C = 0; C < Plan.VisibleCount; ++C) {
            TOMBRIXExprToken& Value = *Other.Columns[C].Scratch;
            LoadColumn(Other, Source, C, Incoming.data(), Value);
            TOMBRIXExprToken& Target = *Plan.Columns[C].Scratch;
            ConvertExprValue(Value, Target, Plan.LocaleID);
            if (Target.FIsNull && !Value.FIsNull)
                Plan.Query.ExecuteError(
                    "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
            StoreScratch(Plan, C, Record);
        }
        switch (Type) {
            case mtUnionAll:
                AppendResult(Cursor, Record);
                MayRepeat = true;
                break;
            case mtUnion:
                if (!Cursor.Find(false, Record, Keys, false, 0, nullptr)) AppendResult(Cursor, Record);
                break;
            case mtIntersect:
            case mtIntersectAll: {
                if (!Cursor.Find(false, Record, Keys, false, 0, Found)) break;
                uint16_t Result = 0;
                while (Result == 0 && RowsEqual(Plan, Found, Record)) {
                    if (!Marked(Plan, Found)) {
                        SetMark(Plan, Found, true);
                        Cursor.ModifyRecord(Found);
                        break;
                    }
                    if (Type == mtIntersect) break;
                    Result = Cursor.GetNextRecord(Found);
                }
                break;
            }
            case mtExcept:
            case mtExceptAll:
                if (Cursor.Find(false, Record, Keys, false, 0, Found) && RowsEqual(Plan, Found, Record))
                    Cursor.DeleteRecord(Found);
                break;
            default:
                break;
        }
        FreeResultBlobs(Plan, Record);
    }
    if (Type == mtIntersect || Type == mtIntersectAll) {
        // Rows found in both stay, unmarked again for the next operation.
        Cursor.SetToBegin();
        uint16_t Result = Cursor.GetNextRecord(Found);
        while (Result == 0) {
            if (!Marked(Plan, Found)) {
                Cursor.DeleteRecord(Found);
                Result = Cursor.GetCurrentRecord(Found);
                continue;
            }
            SetMark(Plan, Found, false);
            Cursor.ModifyRecord(Found);
            Result = Cursor.GetNextRecord(Found);
        }
    }
}

// Puts the values of the statement's parameters into the parameter nodes of a tree (in
// the type the node was given when the tree was verified).
void SubstituteParameters(TOMBRIXExprToken* Token, uint32_t LocaleID) {
    if (Token == nullptr) return;
    if (Token->FIsParameter && Token->FParamExpToken != nullptr) {
        const TOMBRIXExprToken& Value = *Token->FParamExpToken;
        if (Value.FDataType == 0 || Value.FIsNull) {
            Token->SetNull();
        } else if (Token->FDataType == 0) {
            Token->CopyValue(Value);
        } else {
            ConvertExprValue(Value, *Token, LocaleID);
        }
    }
    SubstituteParameters(Token->FLeftExpToken.get(), LocaleID);
    SubstituteParameters(Token->FRightExpToken.get(), LocaleID);
    for (auto& Argument : Token->FArgumentExpTokens) SubstituteParameters(Argument.get(), LocaleID);
}

void SubstituteParameters(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan) {
    if (Query.FStatementManager->FConstantParameters.empty()) return;
    SubstituteParameters(Query.FWhereExpressionTokens.get(), Plan.LocaleID);
    SubstituteParameters(Query.FHavingExpressionTokens.get(), Plan.LocaleID);
    for (auto& Join : Query.FJoinExpressions) SubstituteParameters(Join->FJoinTokens.get(), Plan.LocaleID);
    for (auto& Field : Query.FResultFields) SubstituteParameters(Field->FExpressionTokens.get(), Plan.LocaleID);
    for (auto& Owned : Plan.OwnedTokens) SubstituteParameters(Owned.get(), Plan.LocaleID);
}

}  // namespace

// =======================================================================================
// The executor

TOMBRIXSelectExecutor::TOMBRIXSelectExecutor() = default;

TOMBRIXSelectExecutor::~TOMBRIXSelectExecutor() {
    for (auto& [Query, Plan] : FPlans) DropResultTable(*Plan);
}

TOMBRIXSelectPlan* TOMBRIXSelectExecutor::PlanOf(const TOMBRIXQueryManager& Query) const {
    auto It = FPlans.find(&Query);
    return It == FPlans.end() ? nullptr : It->second.get();
}

namespace select_detail {

// Answers the IN and EXISTS tests of a query's sub-selects.
bool SubSelectTest(TOMBRIXSelectExecutor& Executor, TOMBRIXExprToken& Predicate) {
    const bool IsIn = Predicate.FTokenOperator == eoSUBIN || Predicate.FTokenOperator == eoNOTSUBIN;
    TOMBRIXExprToken* Holder = Predicate.GetArgumentExpToken(IsIn ? 1 : 0);
    auto* SubQuery = Holder != nullptr ? dynamic_cast<TOMBRIXQueryManager*>(Holder->FSourceObject) : nullptr;
    TOMBRIXSelectPlan* Sub = SubQuery != nullptr ? Executor.PlanOf(*SubQuery) : nullptr;
    if (Sub == nullptr || Sub->ResultCursor == nullptr) return false;
    if (Sub->Correlated) {
        // Its rows depend on the enclosing row: generated again for each test.
        TOMBRIXCursor* Ignored = nullptr;
        SubQuery->ExecuteQuery(Ignored);
    }
    TOMBRIXCursor& Cursor = *Sub->ResultCursor;
    if (!IsIn) return Cursor.GetRecordCount() > 0;
    SubQuery->BuildSubSelectFilter(Predicate.GetArgumentExpToken(0));
    return Cursor.Find(false, Sub->Record.data(), 1, false, 0, nullptr);
}

}  // namespace select_detail

void TOMBRIXSelectExecutor::PrepareQuery(TOMBRIXQueryManager& Query) {
    if (Query.FQueryType != qtSelect) {
        Query.ExecuteError(std::string("The ") + StatementTypeName(Query.FQueryType) +
                           " statement cannot be executed by this engine yet");
    }
    auto& Slot = FPlans[&Query];
    if (Slot) DropResultTable(*Slot);
    Slot = std::make_unique<TOMBRIXSelectPlan>(Query);
    TOMBRIXSelectPlan& Plan = *Slot;
    Plan.Evaluator = std::make_unique<TOMBRIXExprEvaluator>();
    Plan.FloatValue = std::make_unique<TOMBRIXExprToken>();
    Plan.Evaluator->OnEvaluateField = [&Plan](const uint8_t*, TOMBRIXExprToken& Token) { ReadColumn(Plan, Token); };
    Plan.Evaluator->OnSubSelect = [this](TOMBRIXExprToken& Predicate, const uint8_t*) {
        return SubSelectTest(*this, Predicate);
    };
    // The tables of the enclosing queries first: a sub-select may read their columns.
    std::vector<TOMBRIXQueryManager*> Chain;
    for (TOMBRIXQueryManager* Q = &Query; Q != nullptr; Q = Q->FParentQuery) Chain.push_back(Q);
    for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) {
        auto& Other = FPlans[*It];
        if (!Other) {
            Other = std::make_unique<TOMBRIXSelectPlan>(**It);
        }
        OpenTables(**It, *Other);
    }
    PrepareSelect(Query, Plan, UseIndexes);
}

namespace {

// Empties the previous result of a single-row query in place; false when it is not such a
// result (the caller then makes a new one).
bool EmptySingleRowResult(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan) {
    if (!Plan.SingleRow || Plan.Grouped || Plan.Distinct || !Query.FMergeQueries.empty()) return false;
    TOMBRIXCursor* Cursor = Plan.ResultCursor;
    if (Cursor == nullptr || !Cursor->Temporary() || !Cursor->IsOpen()) return false;
    if (Cursor->RangeInEffect() || Cursor->FiltersInEffect()) return false;
    // At most the one row the previous execution made (fewer after TOP 0).
    if (Cursor->GetRecordCount() > 1) return false;
    Cursor->SetIndexPos(0);
    Cursor->SetToBegin();
    uint8_t* Record = Plan.Found.data();
    while (Cursor->GetNextRecord(Record) == 0) {
        Cursor->DeleteRecord(Record);
        Cursor->SetToBegin();
    }
    return Cursor->GetRecordCount() == 0;
}

}  // namespace

bool TOMBRIXSelectExecutor::ExecuteQuery(TOMBRIXQueryManager& Query, TOMBRIXCursor*& ResultSet) {
    ResultSet = nullptr;
    TOMBRIXSelectPlan* Found = PlanOf(Query);
    if (Found == nullptr || !Found->Prepared) Query.ExecuteError("The query has not been prepared");
    TOMBRIXSelectPlan& Plan = *Found;
    TOMBRIXStatementManager& Statement = *Query.FStatementManager;
    const uint64_t Start = platform::PlatformTickCount64();
    const bool Outermost = Query.FParentQuery == nullptr;
    if (Statement.FGeneratePlan) AppendPlan(Query, Plan, Outermost);
    Plan.Stop = false;
    Plan.Aborted = false;
    Plan.RowsOut = 0;
    Plan.DriverRowsRead = 0;
    Plan.LastPercent = 0;
    SubstituteParameters(Query, Plan);
    if (Query.FIdentityOnly) {
        if (Query.FIsOpen) CreateResultTable(Query, Plan);
        const auto Value = static_cast<int32_t>(Statement.DatabaseManager().SessionManager().SessionLastAutoInc());
        Plan.ResultCursor->InitRecord(Plan.Record.data());
        Plan.ResultCursor->PutField(1, Plan.Record.data(), &Value);
        Plan.ResultCursor->AppendRecord(Plan.Record.data());
        Plan.ResultCursor->SetIndexPos(0);
        Plan.ResultCursor->SetToBegin();
        Query.FResultCursor = Plan.ResultCursor;
    } else if (Plan.Live) {
        TOMBRIXJoinLevel& Level = Plan.Levels.front();
        TOMBRIXCursor& Cursor = *Level.Table->FCursor;
        Level.Filter->Reset();
        if (!Level.Filter->UsesRange()) {
            if (Plan.OrderFromIndex) Cursor.SetIndexPos(Plan.OrderIndexPos);
            else if (!Outermost) Cursor.SetIndexPos(OMBRIX_PHYSICAL_ORDER_POS);
        }
        Cursor.SetToBegin();
        Query.FResultCursor = &Cursor;
    } else {
        // A new result every time: the previous one is dropped. A single-row result of a
        // temporary table is emptied instead: creating a table (its files, its cursor) costs
        // far more than the row, and an aggregate executed again makes the same table.
        if (Query.FIsOpen && !EmptySingleRowResult(Query, Plan)) CreateResultTable(Query, Plan);
        // Rows may stop early when they arrive in their final order and nothing after the
        // generation removes any.
        Plan.RowLimit = -1;
        const bool Plain = !Plan.Grouped && !Plan.SingleRow && !Plan.Distinct && Query.FMergeQueries.empty();
        if (Plain && Query.FTopRows >= 0 && (Plan.OrderColumns.empty() || Plan.OrderFromIndex))
            Plan.RowLimit = Query.FTopRows;
        if (Plain && Query.FMaxNumOfRows >= 0 && Outermost)
            Plan.RowLimit = Plan.RowLimit < 0 ? Query.FMaxNumOfRows : std::min<int64_t>(Plan.RowLimit, Query.FMaxNumOfRows);
        {
            // The source tables are read as one operation each while the rows are made: one
            // look for changes and one read lock per table, not one per cache miss, and the
            // rows come from one state of each table.
            TOMBRIXCursorReadOperations Reading(Plan.Levels.size());
            for (TOMBRIXJoinLevel& Level : Plan.Levels) Reading.Add(*Level.Table->FCursor);
            TGenerator Generator(*this, Plan);
            Generator.Run();
        }
        TOMBRIXCursor& Result = *Plan.ResultCursor;
        if (Plan.Grouped) {
            Result.SetIndexPos(Plan.GroupIndexPos);
            FinishGroups(Plan);
        }
        RunningSums(Plan);
        if (!Plan.Aborted) {
            bool MayRepeat = !Plan.Distinct && !Plan.Grouped && !Plan.SingleRow;
            for (auto& MergeQuery : Query.FMergeQueries) {
                TOMBRIXSelectPlan* Other = PlanOf(*MergeQuery);
                if (Other == nullptr || Other->ResultCursor == nullptr) continue;
                Merge(Plan, *Other, MergeQuery->FMergeType, MayRepeat);
            }
        }
        if (Query.FTopRows >= 0 && Plan.RowLimit != Query.FTopRows) KeepFirst(Plan, Query.FTopRows);
        Result.SetIndexPos(Query.FSubSelectType == stSubSelect && Plan.InIndexPos != kNoIndex ? Plan.InIndexPos : 0);
        Result.Refresh();
        Result.SetToBegin();
        Query.FResultCursor = &Result;
    }
    Query.FIsOpen = true;
    Query.FRowsAffected = Query.FResultCursor != nullptr ? Query.FResultCursor->GetRecordCount() : 0;
    const uint64_t Elapsed = platform::PlatformTickCount64() - Start;
    Query.FExecutionTime = static_cast<double>(Elapsed) / 1000.0;
    if (Statement.FGeneratePlan && Outermost) AppendPlanEnd(Query);
    ResultSet = Query.FResultCursor;
    if (Plan.Aborted) {
        if (TOMBRIXStatementManager& S = Statement; S.FOnProgress) S.FOnProgress(100);
        return false;
    }
    if (Statement.FOnProgress && Outermost) Statement.FOnProgress(100);
    return true;
}

void TOMBRIXSelectExecutor::BuildSubSelectFilter(TOMBRIXQueryManager& SubQuery, TOMBRIXExprToken* NextToken) {
    TOMBRIXSelectPlan* Plan = PlanOf(SubQuery);
    if (Plan == nullptr || Plan->ResultCursor == nullptr || NextToken == nullptr) return;
    // The tested value in the first column's type, as the key of the index on that column.
    TOMBRIXCursor& Cursor = *Plan->ResultCursor;
    if (Plan->InIndexPos != kNoIndex && Cursor.IndexPos() != Plan->InIndexPos) Cursor.SetIndexPos(Plan->InIndexPos);
    ConvertExprValue(*NextToken, *Plan->TestKey, Plan->LocaleID);
    Cursor.ClearRecord(Plan->Record.data());
    Cursor.PutField(1, Plan->Record.data(), Plan->TestKey->FIsNull ? nullptr : Plan->TestKey->Value());
}

void TOMBRIXSelectExecutor::SaveResultToTable(TOMBRIXQueryManager& Query, const std::string& NewDatabaseName,
                                              const std::string& NewTableName, bool) {
    Query.ExecuteError("Saving a result to the table " + NewTableName + " of " + NewDatabaseName +
                       " is not available yet");
}

void TOMBRIXSelectExecutor::ReleaseQuery(TOMBRIXQueryManager& Query) noexcept {
    auto It = FPlans.find(&Query);
    if (It != FPlans.end()) {
        DropResultTable(*It->second);
        FPlans.erase(It);
    }
    for (auto& Source : Query.FSourceTables) {
        if (Source->FCursor == nullptr) continue;
        try {
            Source->FCursor->CloseCursor();
        } catch (...) {
        }
        Source->FCursor->Free();
        Source->FCursor = nullptr;
    }
    Query.FResultCursor = nullptr;
}

}  // namespace ombrix
