// The statements other than SELECT (ombrix_sql_statement_executor.h).
#include "engine/sql/ombrix_sql_statement_executor.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/platform/platform_thread.h"
#include "engine/sql/ombrix_select_plan.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/storage/ombrix_text_index.h"
#include "engine/support/ombrix_text.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {

namespace select_detail {
void OpenTables(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan);
void PrepareJoins(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan);
bool ResolveField(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan, TOMBRIXExprToken& Token);
}  // namespace select_detail

namespace {

constexpr uint8_t kNoIndex = 0xFF;

bool SameName(const std::string& A, const std::string& B) { return SameTextIgnoringCase(A, B); }

TOMBRIXDatabaseManager& DatabaseOf(const TOMBRIXQueryManager& Query) {
    return Query.FStatementManager->DatabaseManager();
}

TOMBRIXExprVerifier& VerifierOf(TOMBRIXQueryManager& Query) { return *Query.FStatementManager->FExpressionVerifier; }

// A node typed like a field: values pass through it on their way into the field.
std::unique_ptr<TOMBRIXExprToken> NodeFor(const TOMBRIXFieldDefinition& Field) {
    auto Node = std::make_unique<TOMBRIXExprToken>();
    Node->FTokenType = etCONST;
    Node->FTokenOperator = eoCONST;
    Node->FDataType = Field.DataType();
    Node->FSubType = Field.SubType();
    Node->FDataDecimals = Field.DataType() == dtBCD ? Field.Decimals() : 0;
    Node->SetDataSize(Field.IsBlob() ? 0 : Field.DataSize());
    Node->SetNull();
    return Node;
}

// Reads a field of a record into a node typed like it (a BLOB read whole; a memo keeps a
// terminating zero). Copy receives the record while a BLOB is read.
void LoadField(TOMBRIXCursor& Cursor, uint16_t FieldNum, const uint8_t* Record, TOMBRIXExprToken& Into,
               std::vector<uint8_t>& Copy) {
    const TOMBRIXFieldDefinition& Field = *Cursor.GetFieldDefinition(FieldNum);
    if (Field.IsBlob()) {
        if (Cursor.GetField(FieldNum, Record, nullptr)) {
            Into.SetDataSize(0);
            Into.FIsNull = true;
            return;
        }
        const bool Memo = Field.SubType() == stMemo;
        Copy.assign(Record, Record + Cursor.RecordSize());
        uint32_t Size = 0;
        Cursor.OpenBlob(FieldNum, Copy.data(), OMBRIX_BLOB_MODE_READ, true, true, Size);
        Into.SetDataSize(Size + (Memo ? 1 : 0));
        uint32_t Read = 0;
        if (Size > 0) Cursor.GetBlob(FieldNum, Copy.data(), 0, Into.Value(), Size, Read);
        if (Memo) Into.Value()[Size] = 0;
        Into.FIsNull = Size == 0;
        Cursor.FreeBlob(FieldNum, Copy.data(), true, true);
        return;
    }
    if (Into.FDataSize != Field.DataSize()) Into.SetDataSize(Field.DataSize());
    Into.FIsNull = Cursor.GetField(FieldNum, Record, Into.Value());
}

// Writes a value already in the field's type into a record (NULL blanks the field).
void StoreField(TOMBRIXCursor& Cursor, uint16_t FieldNum, uint8_t* Record, const TOMBRIXExprToken& Value) {
    const TOMBRIXFieldDefinition& Field = *Cursor.GetFieldDefinition(FieldNum);
    if (Field.IsBlob()) {
        uint32_t Bytes = Value.FIsNull ? 0 : Value.FDataSize;
        if (Bytes > 0 && Field.SubType() == stMemo && Value.Value()[Bytes - 1] == 0) --Bytes;
        if (Bytes == 0) {
            if (Cursor.ValidBlobHandle(FieldNum, Record)) Cursor.TruncateBlob(FieldNum, Record, 0);
            else Cursor.PutField(FieldNum, Record, nullptr);
            return;
        }
        uint32_t Size = 0;
        Cursor.OpenBlob(FieldNum, Record, OMBRIX_BLOB_MODE_READWRITE, true, false, Size);
        Cursor.TruncateBlob(FieldNum, Record, 0);
        Cursor.PutBlob(FieldNum, Record, 0, Value.Value(), Bytes);
        return;
    }
    Cursor.PutField(FieldNum, Record, Value.FIsNull ? nullptr : Value.Value());
}

std::string ValueText(const TOMBRIXExprToken& Value) {
    std::string Text;
    if (Value.FIsNull || Value.FDataType == 0) return "NULL";
    FormatExprValue(Value.FDataType, Value.FSubType, Value.Value(), Value.FDataSize, Text);
    return Text;
}

// Puts the statement's parameter values into the parameter nodes of a tree.
void SubstituteParameters(TOMBRIXExprToken* Token, uint32_t LocaleID) {
    if (Token == nullptr) return;
    if (Token->FIsParameter && Token->FParamExpToken != nullptr) {
        const TOMBRIXExprToken& Value = *Token->FParamExpToken;
        if (Value.FDataType == 0 || Value.FIsNull) Token->SetNull();
        else if (Token->FDataType == 0) Token->CopyValue(Value);
        else ConvertExprValue(Value, *Token, LocaleID);
    }
    SubstituteParameters(Token->FLeftExpToken.get(), LocaleID);
    SubstituteParameters(Token->FRightExpToken.get(), LocaleID);
    for (auto& Argument : Token->FArgumentExpTokens) SubstituteParameters(Argument.get(), LocaleID);
}

}  // namespace

// =======================================================================================
// The state of one prepared statement

struct TOMBRIXStatementExecutor::TState {
    explicit TState(TOMBRIXQueryManager& Query) : Plan(Query) {}

    TOMBRIXSelectPlan Plan;  // tables, join levels and the evaluator (INSERT, UPDATE, DELETE)
    TOMBRIXSourceTable* Target = nullptr;
    std::vector<uint16_t> Columns;                         // target fields, in value order
    std::vector<TOMBRIXExprToken*> Values;                 // their values (INSERT ... VALUES, UPDATE)
    std::vector<std::unique_ptr<TOMBRIXExprToken>> Typed;  // per column, typed like it
    TOMBRIXQueryManager* Select = nullptr;                 // INSERT ... SELECT
    std::vector<std::unique_ptr<TOMBRIXExprToken>> Selected;  // per selected column
    std::vector<uint8_t> Record;
    std::vector<uint8_t> Copy;
    std::vector<uint32_t> Chosen;

    // CREATE TABLE: the definition.
    std::vector<TOMBRIXFieldDefinition> Fields;
    std::vector<TOMBRIXIndexDefinition> Indexes;  // 0 primary, 1..Secondary, 31 full-text
    uint16_t Secondary = 0;
};

namespace {

using TState = TOMBRIXStatementExecutor::TState;

// The evaluator's column reader: the current row of the node's table.
void ReadColumn(TState& State, TOMBRIXExprToken& Token) {
    auto* Table = static_cast<TOMBRIXSourceTable*>(Token.FDataSource);
    if (Table == nullptr || Table->FEndOfTable || Table->FCursor == nullptr ||
        Table->FCursor->GetFieldDefinition(Token.FFieldNumber) == nullptr) {
        Token.SetNull();
        return;
    }
    LoadField(*Table->FCursor, Token.FFieldNumber, Table->FCurRecordBuffer.data(), Token, State.Copy);
}

void VerifyTree(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan, std::unique_ptr<TOMBRIXExprToken>& Tree,
                bool TransformBooleans, bool AllowUnknownTypes) {
    TOMBRIXExprVerifier& Verifier = VerifierOf(Query);
    Verifier.FOnVerifyField = [&Query, &Plan](TOMBRIXExprToken& Token) {
        return select_detail::ResolveField(Query, Plan, Token);
    };
    Verifier.VerifyExpression(Tree, TransformBooleans, AllowUnknownTypes, true);
}

// Answers an IN or EXISTS test of a sub-select in a WHERE condition.
bool SubSelectTest(TOMBRIXSelectExecutor& Executor, TOMBRIXExprToken& Predicate) {
    const bool IsIn = Predicate.FTokenOperator == eoSUBIN || Predicate.FTokenOperator == eoNOTSUBIN;
    TOMBRIXExprToken* Holder = Predicate.GetArgumentExpToken(IsIn ? 1 : 0);
    auto* SubQuery = Holder != nullptr ? dynamic_cast<TOMBRIXQueryManager*>(Holder->FSourceObject) : nullptr;
    TOMBRIXSelectPlan* Sub = SubQuery != nullptr ? Executor.PlanOf(*SubQuery) : nullptr;
    if (Sub == nullptr || Sub->ResultCursor == nullptr) return false;
    if (Sub->Correlated) {
        TOMBRIXCursor* Ignored = nullptr;
        SubQuery->ExecuteQuery(Ignored);
    }
    TOMBRIXCursor& Cursor = *Sub->ResultCursor;
    if (!IsIn) return Cursor.GetRecordCount() > 0;
    SubQuery->BuildSubSelectFilter(Predicate.GetArgumentExpToken(0));
    return Cursor.Find(false, Sub->Record.data(), 1, false, 0, nullptr);
}

// Converts a value into a column's node and stores it; a value the column's type cannot
// take is refused with the statement's name.
void StoreValue(TState& State, size_t Column, const TOMBRIXExprToken& Value, uint8_t* Record, const char* Statement) {
    TOMBRIXCursor& Cursor = *State.Target->FCursor;
    TOMBRIXExprToken& Typed = *State.Typed[Column];
    const uint16_t FieldNum = State.Columns[Column];
    ConvertExprValue(Value, Typed, State.Plan.LocaleID);
    if (Typed.FIsNull && !Value.FIsNull && Value.FDataType != 0)
        State.Plan.Query.ExecuteError("Internal error: type mismatch between column " +
                                      Cursor.GetFieldDefinition(FieldNum)->FieldName() + " and constant value " +
                                      ValueText(Value) + " in " + Statement + " statement");
    StoreField(Cursor, FieldNum, Record, Typed);
}

// The statement's own transaction (restricted to the target table) when the database is in
// none, with its commits every interval rows; the caller's transaction is committed every
// interval rows only when COMMIT INTERVAL was given.
class TStatementTransaction {
public:
    TStatementTransaction(TOMBRIXQueryManager& Query, TOMBRIXCursor& Target)
        : FDatabase(DatabaseOf(Query)), FTarget(Target), FFlush(Query.FCommitFlush) {
        if (!FDatabase.InTransaction()) {
            if (Query.FCommitIntervalSet) {
                FInterval = Query.FCommitInterval;
            } else {
                const uint32_t RecordSize = std::max<uint32_t>(1, Target.TableManager()->RecordSize());
                FInterval = static_cast<int32_t>(std::min<uint64_t>(
                    uint64_t{Engine().MaxDataBufferSize} * 2 / RecordSize, Engine().MaxDataBufferCount));
            }
            FDatabase.StartTransaction(false, {Target.TableName()});
            FOwn = FDatabase.InTransaction();
        } else if (Query.FCommitIntervalSet) {
            FInterval = Query.FCommitInterval;
        }
    }
    ~TStatementTransaction() {
        if (FOwn) {
            try {
                FDatabase.RollbackTransaction();
            } catch (...) {
            }
        }
    }
    TStatementTransaction(const TStatementTransaction&) = delete;
    TStatementTransaction& operator=(const TStatementTransaction&) = delete;

    // After each row.
    void Step(int64_t Rows) {
        if (FInterval <= 0 || Rows % FInterval != 0 || !FDatabase.InTransaction()) return;
        FDatabase.CommitTransaction(FFlush, false);
        FTarget.SynchLastUpdateStamps();
    }
    // Ends the statement's own transaction; answers whether it was rolled back.
    bool Finish(bool Aborted) {
        if (!FOwn) return false;
        FOwn = false;
        if (Aborted) FDatabase.RollbackTransaction();
        else FDatabase.CommitTransaction(FFlush, true);
        return Aborted;
    }

private:
    TOMBRIXDatabaseManager& FDatabase;
    TOMBRIXCursor& FTarget;
    bool FFlush;
    bool FOwn = false;
    int32_t FInterval = 0;
};

// Progress over the rows of a statement; false when the caller asked to stop.
class TProgress {
public:
    TProgress(TOMBRIXStatementManager& Statement, int64_t Total) : FStatement(Statement), FTotal(std::max<int64_t>(Total, 1)) {}
    bool Step(int64_t Done) {
        if (!FStatement.FOnProgress && !FStatement.FOnAbortProgress) return true;
        const auto Percent = static_cast<uint8_t>(std::min<int64_t>(99, Done * 100 / FTotal));
        if (Percent == FLast) return true;
        FLast = Percent;
        if (FStatement.FOnProgress) FStatement.FOnProgress(Percent);
        bool Abort = false;
        if (FStatement.FOnAbortProgress) FStatement.FOnAbortProgress(Percent, Abort);
        return !Abort;
    }
    void Done() {
        if (FStatement.FOnProgress) FStatement.FOnProgress(100);
    }

private:
    TOMBRIXStatementManager& FStatement;
    int64_t FTotal;
    uint8_t FLast = 0;
};

// Finds a combination of rows for the levels From .. the last, the tables before From
// standing on their rows; the tables are left on the first one found. A LEFT OUTER group
// without a matching row still gives one combination, with its columns empty.
class TCombinations {
public:
    explicit TCombinations(TOMBRIXSelectPlan& Plan) : FPlan(Plan) {}

    bool Find(size_t From) { return Levels(From, FPlan.Levels.size(), nullptr); }

private:
    struct TNext {
        size_t From;
        size_t To;
        const TNext* Next;
        bool* Matched;
    };

    bool Continue(const TNext* Next) {
        if (Next == nullptr) {
            for (TOMBRIXExprToken* Condition : FPlan.ScanConditions) {
                if (!FPlan.Evaluator->EvaluateCondition(*Condition, nullptr)) return false;
            }
            return true;
        }
        if (Next->Matched != nullptr) *Next->Matched = true;
        return Levels(Next->From, Next->To, Next->Next);
    }

    template <typename F>
    bool Rows(size_t Level, F&& Each) {
        TOMBRIXSqlTableFilter& Filter = *FPlan.Levels[Level].Filter;
        Filter.Reset();
        for (bool Have = Filter.First(); Have; Have = Filter.Next()) {
            if (Each()) return true;
        }
        FPlan.Levels[Level].Table->FEndOfTable = true;
        return false;
    }

    bool Levels(size_t Level, size_t End, const TNext* Next) {
        if (Level == End) return Continue(Next);
        const TOMBRIXJoinLevel& Current = FPlan.Levels[Level];
        if (Current.JoinType == jtLeftOuter) {
            const size_t GroupEnd = Current.GroupEnd;
            bool Matched = false;
            const TNext After{GroupEnd, End, Next, &Matched};
            if (Rows(Level, [&] { return Levels(Level + 1, GroupEnd, &After); })) return true;
            if (Matched) return false;
            for (size_t L = Level; L < GroupEnd; ++L) FPlan.Levels[L].Table->FEndOfTable = true;
            return Levels(GroupEnd, End, Next);
        }
        return Rows(Level, [&] { return Levels(Level + 1, End, Next); });
    }

    TOMBRIXSelectPlan& FPlan;
};

// Suspends change detection on the cursors of the source tables that are the target table.
class TSuspendedDetection {
public:
    TSuspendedDetection(TOMBRIXQueryManager& Query, const TOMBRIXSourceTable& Target) {
        auto Suspend = [&](TOMBRIXQueryManager& Q) {
            for (auto& Source : Q.FSourceTables) {
                if (Source->FCursor == nullptr || !SameName(Source->FCursor->TableName(), Target.FCursor->TableName()))
                    continue;
                if (Source->FCursor->NoCursorChangeDetection()) continue;
                Source->FCursor->SetNoCursorChangeDetection(true);
                FCursors.push_back(Source->FCursor);
            }
        };
        Suspend(Query);
        for (auto& Sub : Query.FSubQueries) Suspend(*Sub);
    }
    ~TSuspendedDetection() {
        for (TOMBRIXCursor* Cursor : FCursors) Cursor->SetNoCursorChangeDetection(false);
    }
    TSuspendedDetection(const TSuspendedDetection&) = delete;
    TSuspendedDetection& operator=(const TSuspendedDetection&) = delete;

private:
    std::vector<TOMBRIXCursor*> FCursors;
};

}  // namespace

// =======================================================================================
// Preparing

namespace {

void CheckOwnDatabase(TOMBRIXQueryManager& Query, const std::string& TableName) {
    if (TableName.find('\\') != std::string::npos)
        Query.ExecuteError("Tables of another database cannot be changed by a statement of this database: " +
                           TableName);
}

void PrepareTables(TOMBRIXQueryManager& Query, TState& State) {
    TOMBRIXSelectPlan& Plan = State.Plan;
    Plan.Evaluator = std::make_unique<TOMBRIXExprEvaluator>();
    Plan.FloatValue = std::make_unique<TOMBRIXExprToken>();
    Plan.Evaluator->OnEvaluateField = [&State](const uint8_t*, TOMBRIXExprToken& Token) { ReadColumn(State, Token); };
    for (auto& Source : Query.FSourceTables) CheckOwnDatabase(Query, Source->FTableName);
    select_detail::OpenTables(Query, Plan);
    State.Target = Query.FSourceTables.front().get();
    Plan.LocaleID = State.Target->FCursor->TableManager()->LocaleID();
    Plan.Evaluator->SetLocaleID(Plan.LocaleID);
    State.Record.assign(State.Target->FCursor->RecordSize(), 0);
}

// The target columns of INSERT and UPDATE: each must be a column of the target table.
void ResolveColumns(TOMBRIXQueryManager& Query, TState& State) {
    TOMBRIXCursor& Cursor = *State.Target->FCursor;
    const bool All = Query.FUpdateFields.empty() ||
                     (Query.FUpdateFields.size() == 1 && Query.FUpdateFields.front()->FFieldName == "*");
    if (All) {
        for (uint16_t Num = 1; Num <= Cursor.FieldCount(); ++Num) State.Columns.push_back(Num);
    } else {
        for (auto& Field : Query.FUpdateFields) {
            const TOMBRIXFieldDefinition* Definition =
                Field->FAliasName.empty() || SameName(Field->FAliasName, State.Target->CorrelationName())
                    ? Cursor.GetFieldDefinitionByName(Field->FFieldName)
                    : nullptr;
            if (Definition == nullptr || Definition->IsPseudoField())
                VerifierOf(Query).GeneralError(*Field->FExpressionTokens,
                                               "Only columns from the table being updated can be assigned a value");
            Field->FSourceTable = State.Target;
            Field->FFieldNum = Definition->FieldNum();
            Field->FDataType = Definition->DataType();
            Field->FSubType = Definition->SubType();
            Field->FDataSize = Definition->DataSize();
            Field->FDataDecimals = Definition->DataDecimals();
            State.Columns.push_back(Definition->FieldNum());
        }
    }
    for (uint16_t Num : State.Columns) State.Typed.push_back(NodeFor(*Cursor.GetFieldDefinition(Num)));
}

// The values of INSERT ... VALUES and UPDATE ... SET: a bare parameter takes its column's type.
void PrepareValues(TOMBRIXQueryManager& Query, TState& State) {
    TOMBRIXCursor& Cursor = *State.Target->FCursor;
    for (size_t I = 0; I < Query.FUpdateValues.size(); ++I) {
        auto& Tree = Query.FUpdateValues[I]->FExpressionTokens;
        VerifyTree(Query, State.Plan, Tree, false, true);
        if (Tree->FIsParameter && Tree->FDataType == 0 && I < State.Columns.size()) {
            const TOMBRIXFieldDefinition& Field = *Cursor.GetFieldDefinition(State.Columns[I]);
            Tree->FDataType = Field.DataType();
            Tree->FSubType = Field.SubType();
            Tree->FDataDecimals = Field.DataType() == dtBCD ? Field.Decimals() : 0;
            Tree->SetDataSize(Field.IsBlob() ? 0 : Field.DataSize());
            Tree->SetNull();
        }
        State.Values.push_back(Tree.get());
    }
}

void PrepareInsert(TOMBRIXStatementExecutor& Executor, TOMBRIXQueryManager& Query, TState& State) {
    PrepareTables(Query, State);
    ResolveColumns(Query, State);
    for (auto& Sub : Query.FSubQueries) {
        if (Sub->FSubSelectType == stInsertSelect) State.Select = Sub.get();
    }
    size_t Count = Query.FUpdateValues.size();
    const TOMBRIXExprToken* At = Query.FUpdateValues.empty() ? nullptr : Query.FUpdateValues.front()->FExpressionTokens.get();
    if (State.Select != nullptr) {
        TOMBRIXSelectPlan* Selected = Executor.PlanOf(*State.Select);
        Count = Selected != nullptr ? Selected->VisibleCount : 0;
        if (!State.Select->FResultFields.empty()) At = State.Select->FResultFields.front()->FExpressionTokens.get();
        if (Selected != nullptr && Selected->ResultCursor != nullptr) {
            for (size_t C = 0; C < Count; ++C)
                State.Selected.push_back(
                    NodeFor(*Selected->ResultCursor->GetFieldDefinition(static_cast<uint16_t>(C + 1))));
        }
    }
    if (Count != State.Columns.size()) {
        if (At == nullptr) Query.ExecuteError("The number of columns must match match the number of values");
        VerifierOf(Query).GeneralError(*At, "The number of columns must match match the number of values");
    }
    if (State.Select == nullptr) PrepareValues(Query, State);
}

void PrepareChange(TOMBRIXStatementExecutor& Executor, TOMBRIXQueryManager& Query, TState& State) {
    PrepareTables(Query, State);
    State.Plan.Evaluator->OnSubSelect = [&Executor](TOMBRIXExprToken& Predicate, const uint8_t*) {
        return SubSelectTest(Executor, Predicate);
    };
    if (Query.FQueryType == qtUpdate) {
        ResolveColumns(Query, State);
        PrepareValues(Query, State);
    }
    select_detail::PrepareJoins(Query, State.Plan);
    for (TOMBRIXJoinLevel& Level : State.Plan.Levels) Level.Filter->Install(Level.Conditions, Executor.UseIndexes, kNoIndex);
    State.Plan.Prepared = true;
}

// A field definition from a column of CREATE TABLE or ALTER TABLE: the length only for the
// sized types, decimals only for BCD.
TOMBRIXFieldDefinition FieldFrom(const TOMBRIXCreateField& Column, uint16_t FieldNum) {
    const bool Sized = Column.FDataType == dtString || Column.FDataType == dtBytes || Column.FDataType == dtVarBytes;
    const bool Scaled = Column.FDataType == dtBCD;
    TOMBRIXFieldDefinition Field(FieldNum, Column.FFieldName, Column.FDataType, Column.FSubType,
                                 Sized ? static_cast<uint16_t>(std::clamp(Column.FLength, 0, 65535)) : 0,
                                 Scaled ? static_cast<uint8_t>(std::clamp(Column.FDecimals, 0, 255)) : 0);
    if (Column.FDescriptionSet) Field.SetDescription(Column.FDescription);
    Field.SetRequired(Column.FRequired);
    Field.SetCharCase(Column.FCharCase);
    if (Column.FDefaultValueSet) Field.SetDefault(Column.FDefaultValue);
    if (Column.FMinimumValueSet) Field.SetMinimum(Column.FMinimumValue);
    if (Column.FMaximumValueSet) Field.SetMaximum(Column.FMaximumValue);
    if (Column.FCompressionSet) Field.SetCompression(static_cast<uint8_t>(std::clamp(Column.FCompression, 0, 9)));
    return Field;
}

// CREATE TABLE: the field and index definitions.
void PrepareCreateTable(TOMBRIXQueryManager& Query, TState& State) {
    const std::string& TableName = Query.FSourceTables.front()->FTableName;
    CheckOwnDatabase(Query, TableName);
    for (auto& Column : Query.FCreateFields) {
        bool Taken = SameName(Column->FFieldName, OMBRIX_RECORDID_FIELD_NAME) ||
                     SameName(Column->FFieldName, OMBRIX_RECORDHASH_FIELD_NAME);
        for (const TOMBRIXFieldDefinition& Earlier : State.Fields)
            Taken = Taken || SameName(Earlier.FieldName(), Column->FFieldName);
        if (Taken)
            Engine().RaiseError(OMBRIX_INVALIDFIELDNAME, {.DatabaseName = DatabaseOf(Query).GetProperDatabaseName(),
                                                          .TableName = TableName, .FieldName = Column->FFieldName});
        State.Fields.push_back(FieldFrom(*Column, static_cast<uint16_t>(State.Fields.size() + 1)));
    }
    auto FieldNumber = [&](const TOMBRIXCreateIndexField& Column) -> uint16_t {
        if (SameName(Column.FFieldName, OMBRIX_RECORDID_FIELD_NAME)) return OMBRIX_RECORDID_FIELD_NUM;
        if (SameName(Column.FFieldName, OMBRIX_RECORDHASH_FIELD_NAME)) return OMBRIX_RECORDHASH_FIELD_NUM;
        for (const TOMBRIXFieldDefinition& Field : State.Fields) {
            if (SameName(Field.FieldName(), Column.FFieldName)) return Field.FieldNum();
        }
        if (Column.FExpressionTokens) VerifierOf(Query).ExpectedExpressionError(*Column.FExpressionTokens, "column name");
        Query.ExecuteError("Expected column name but instead found " + Column.FFieldName);
    };
    auto Definition = [&](const TOMBRIXCreateIndex& Index) {
        TOMBRIXIndexDefinition Result;
        Result.SetIndexName(Index.FIndexName);
        Result.SetKeyUnique(Index.FUnique || Index.IsPrimary());
        Result.SetKeyCaseInsensitive(Index.FCaseInsensitive);
        Result.SetKeyCompressionType(Index.FCompressionLevel);
        Result.SetNoKeyStatistics(Index.FNoKeyStats);
        bool Descending = false;
        for (auto& Column : Index.FFieldsList) {
            Result.AddKeyField(FieldNumber(*Column), Column->FDescending);
            Descending = Descending || Column->FDescending;
        }
        Result.SetKeyDescending(Descending);
        return Result;
    };
    State.Indexes.assign(OMBRIX_TEXT_INDEX_POS + 1, TOMBRIXIndexDefinition());
    State.Indexes[0] = TOMBRIXIndexDefinition::AutoPrimary();
    State.Secondary = 0;
    for (auto& Index : Query.FCreateIndexes) {
        if (Index->IsPrimary()) {
            State.Indexes[0] = Definition(*Index);
            continue;
        }
        if (State.Secondary >= OMBRIX_MAX_SECONDARY_INDEXES)
            Engine().RaiseError(OMBRIX_INDEXLIMIT, {.DatabaseName = DatabaseOf(Query).GetProperDatabaseName(),
                                                    .TableName = TableName});
        State.Indexes[++State.Secondary] = Definition(*Index);
    }
    std::vector<uint16_t> TextFields;
    if (Query.FCreateTextIndex) {
        for (auto& Column : Query.FCreateTextIndex->FFieldsList) TextFields.push_back(FieldNumber(*Column));
    }
    State.Indexes[OMBRIX_TEXT_INDEX_POS] = TOMBRIXIndexDefinition::TextIndex(TextFields);
}

}  // namespace

TOMBRIXStatementExecutor::TOMBRIXStatementExecutor() = default;
TOMBRIXStatementExecutor::~TOMBRIXStatementExecutor() = default;

std::unique_ptr<TOMBRIXQueryExecutor> NewLocalQueryExecutor() { return std::make_unique<TOMBRIXStatementExecutor>(); }

void TOMBRIXStatementExecutor::PrepareQuery(TOMBRIXQueryManager& Query) {
    if (Query.FQueryType == qtSelect) {
        TOMBRIXSelectExecutor::PrepareQuery(Query);
        return;
    }
    auto& Slot = FStates[&Query];
    Slot = std::make_unique<TState>(Query);
    TState& State = *Slot;
    if (!Query.FSourceTables.empty()) Query.FResultTableName = Query.FSourceTables.front()->FTableName;
    switch (Query.FQueryType) {
        case qtInsert:
            PrepareInsert(*this, Query, State);
            break;
        case qtUpdate:
        case qtDelete:
            PrepareChange(*this, Query, State);
            break;
        case qtCreateTable:
            PrepareCreateTable(Query, State);
            break;
        default:
            if (!Query.FSourceTables.empty()) CheckOwnDatabase(Query, Query.FSourceTables.front()->FTableName);
            break;
    }
}

// =======================================================================================
// Executing

namespace {

int32_t InsertValues(TState& State) {
    TOMBRIXCursor& Cursor = *State.Target->FCursor;
    uint8_t* Record = State.Record.data();
    Cursor.InitRecord(Record);
    try {
        for (size_t C = 0; C < State.Columns.size(); ++C) {
            TOMBRIXExprToken& Value = *State.Values[C];
            State.Plan.Evaluator->Evaluate(Value, nullptr);
            StoreValue(State, C, Value, Record, "INSERT");  // NULL leaves the field empty
        }
        Cursor.AppendRecord(Record);
    } catch (...) {
        Cursor.CancelAllBlobs(Record);
        Cursor.FreeAllBlobs();
        throw;
    }
    return 1;
}

bool InsertSelected(TOMBRIXStatementExecutor& Executor, TOMBRIXQueryManager& Query, TState& State, int32_t& Rows) {
    TOMBRIXSelectPlan* Selected = Executor.PlanOf(*State.Select);
    if (Selected == nullptr || Selected->ResultCursor == nullptr) Query.ExecuteError("The query has not been prepared");
    TOMBRIXCursor& Source = *Selected->ResultCursor;
    TOMBRIXCursor& Cursor = *State.Target->FCursor;
    std::vector<uint8_t> Incoming(Source.RecordSize(), 0);
    uint8_t* Record = State.Record.data();
    TSuspendedDetection Suspended(Query, *State.Target);
    TStatementTransaction Transaction(Query, Cursor);
    TProgress Progress(*Query.FStatementManager, Source.GetRecordCount());
    bool Aborted = false;
    Source.SetIndexPos(0);
    Source.SetToBegin();
    while (Source.GetNextRecord(Incoming.data()) == 0) {
        Cursor.InitRecord(Record);
        try {
            for (size_t C = 0; C < State.Columns.size(); ++C) {
                TOMBRIXExprToken& Value = *State.Selected[C];
                LoadField(Source, static_cast<uint16_t>(C + 1), Incoming.data(), Value, State.Copy);
                StoreValue(State, C, Value, Record, "INSERT");
            }
            Cursor.AppendRecord(Record);
        } catch (...) {
            Cursor.CancelAllBlobs(Record);
            Cursor.FreeAllBlobs();
            throw;
        }
        ++Rows;
        Transaction.Step(Rows);
        if (!Progress.Step(Rows)) {
            Aborted = true;
            break;
        }
    }
    if (Transaction.Finish(Aborted)) Rows = 0;
    Progress.Done();
    return !Aborted;
}

// UPDATE and DELETE: the qualifying driver rows first (by physical record number, in the
// driver's order), then each one changed.
bool ChangeRows(TOMBRIXQueryManager& Query, TState& State, int32_t& Rows) {
    TOMBRIXSelectPlan& Plan = State.Plan;
    TOMBRIXSourceTable& Driver = *Plan.Levels.front().Table;
    TOMBRIXCursor& Cursor = *Driver.FCursor;
    TSuspendedDetection Suspended(Query, *State.Target);
    TCombinations Combinations(Plan);
    State.Chosen.clear();
    TOMBRIXSqlTableFilter& Filter = *Plan.Levels.front().Filter;
    Filter.Reset();
    for (bool Have = Filter.First(); Have; Have = Filter.Next()) {
        const uint32_t Number = Cursor.GetPhysicalRecordNumber();
        if (Combinations.Find(1)) State.Chosen.push_back(Number);
    }
    Driver.FEndOfTable = true;

    const bool Update = Query.FQueryType == qtUpdate;
    Cursor.SetIndexPos(OMBRIX_PHYSICAL_ORDER_POS);
    TStatementTransaction Transaction(Query, Cursor);
    TProgress Progress(*Query.FStatementManager, static_cast<int64_t>(State.Chosen.size()));
    uint8_t* Record = State.Record.data();
    bool Aborted = false;
    for (const uint32_t Number : State.Chosen) {
        Cursor.SetCurrentRecord(Number);
        // The record as read, then (for UPDATE) the edit begun on it with its lock.
        if (Cursor.GetCurrentRecord(Record) != 0) continue;
        if (Update && Cursor.GetCurrentRecord(Record, true) != 0) continue;
        if (Update) {
            std::memcpy(Driver.FCurRecordBuffer.data(), Record, Cursor.RecordSize());
            Driver.FEndOfTable = false;
            if (Plan.Levels.size() > 1) Combinations.Find(1);
            try {
                for (size_t C = 0; C < State.Columns.size(); ++C) {
                    TOMBRIXExprToken& Value = *State.Values[C];
                    Plan.Evaluator->Evaluate(Value, nullptr);
                    StoreValue(State, C, Value, Record, "UPDATE");
                }
                Cursor.ModifyRecord(Record);
            } catch (...) {
                Cursor.CancelAllBlobs(Record);
                Cursor.FreeAllBlobs();
                try {
                    Cursor.CancelRecord();
                } catch (...) {
                }
                throw;
            }
            Driver.FEndOfTable = true;
        } else {
            Cursor.DeleteRecord(Record);
        }
        ++Rows;
        Transaction.Step(Rows);
        if (!Progress.Step(Rows)) {
            Aborted = true;
            break;
        }
    }
    if (Transaction.Finish(Aborted)) Rows = 0;
    Progress.Done();
    return !Aborted;
}

// A table statement's table is missing and IF EXISTS was given.
bool SkipMissing(TOMBRIXQueryManager& Query, const std::string& Name) {
    return Query.FOnlyIfExists && !DatabaseOf(Query).TableExists(Name, false, false);
}

TOMBRIXCursor* OpenExclusive(TOMBRIXDatabaseManager& Database, const std::string& Name) {
    TOMBRIXCursor* Cursor = TOMBRIXCursor::Create(Database);
    try {
        Cursor->SetTableName(Name);
        Cursor->SetExclusive(true);
        Cursor->OpenCursor();
    } catch (...) {
        Cursor->Free();
        throw;
    }
    return Cursor;
}

// Frees a cursor at the end of its scope.
struct TCursorHolder {
    TOMBRIXCursor* Cursor;
    ~TCursorHolder() {
        if (Cursor != nullptr) Cursor->Free();
    }
};

void WriteTextParameters(TOMBRIXQueryManager& Query, TOMBRIXDatabaseManager& Database, const std::string& Name);

void CreateTable(TOMBRIXQueryManager& Query, TState& State) {
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    const std::string& Name = Query.FSourceTables.front()->FTableName;
    if (Query.FOnlyIfNotExists && Database.TableExists(Name, false, false)) return;
    auto Clamp16 = [](int32_t Value) { return static_cast<uint16_t>(std::clamp(Value, 0, 65535)); };
    auto Positive = [](int32_t Value) { return static_cast<uint32_t>(std::max(Value, 0)); };
    TOMBRIXTableManager* Table = Database.CreateTable(
        Name, Query.FLocaleIDSet ? Query.FLocaleID : 0, Clamp16(Query.FUserMajorVersion),
        Clamp16(Query.FUserMinorVersion), Query.FEncryptedSet && Query.FEncrypted, Query.FEncryptionPassword,
        Query.FDescriptionSet ? Query.FDescription : std::string(), Positive(Query.FIndexPageSize),
        Positive(Query.FBlobBlockSize), Query.FLastAutoInc, State.Fields, State.Secondary, State.Indexes, false, false,
        false);
    Database.CloseTable(Table, false, false, false, false);
    if (!Query.FStopWordsSet && !Query.FSpaceCharsSet && !Query.FIncludeCharsSet) return;
    // The full-text parameters given replace the defaults; a table that cannot take them goes.
    try {
        WriteTextParameters(Query, Database, Name);
    } catch (...) {
        try {
            Database.DeleteTable(Name);
        } catch (...) {
        }
        throw;
    }
}

void WriteTextParameters(TOMBRIXQueryManager& Query, TOMBRIXDatabaseManager& Database, const std::string& Name) {
    TCursorHolder Holder{OpenExclusive(Database, Name)};
    TOMBRIXLocaleStringList StopWords(Holder.Cursor->TableManager()->LocaleID());
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    GetDefaultTextIndexParams(StopWords, Space, Include);
    if (Query.FStopWordsSet) {
        StopWords.Clear();
        std::string Word;
        for (const char C : Query.FStopWords + " ") {
            if (C == ' ' || C == ',') {
                if (!Word.empty()) StopWords.Add(Word);
                Word.clear();
            } else {
                Word += C;
            }
        }
    }
    auto Copy = [](const TOMBRIXCharacterSet& From, TOMBRIXCharSet& To) {
        To.fill(0);
        for (uint32_t Code = 0; Code < 256; ++Code) {
            if (From.test(Code)) CharSetInclude(To, static_cast<uint8_t>(Code));
        }
    };
    if (Query.FSpaceCharsSet) Copy(Query.FSpaceChars, Space);
    if (Query.FIncludeCharsSet) Copy(Query.FIncludeChars, Include);
    WriteTextIndexParams(Holder.Cursor->TableManager()->IndexFile(), Holder.Cursor, StopWords, Space, Include);
    Holder.Cursor->FlushBuffers(true, false, true, true, false);
}

int32_t EmptyTable(TOMBRIXQueryManager& Query, const std::string& Name) {
    TCursorHolder Holder{OpenExclusive(DatabaseOf(Query), Name)};
    TOMBRIXCursor& Cursor = *Holder.Cursor;
    Cursor.CheckNotReadOnly();
    const int32_t Count = Cursor.GetRecordCount();
    TOMBRIXTableManager& Table = *Cursor.TableManager();
    // The full-text parameters are kept through the emptying.
    const bool Text = Cursor.GetIndexDefinition(OMBRIX_TEXT_INDEX_POS).KeyFieldCount() > 0;
    TOMBRIXLocaleStringList StopWords(Table.LocaleID());
    TOMBRIXCharSet Space{};
    TOMBRIXCharSet Include{};
    if (Text) ReadTextIndexParams(Table.IndexFile(), &Cursor, StopWords, Space, Include);
    Table.EmptyTable();
    if (Text) {
        WriteTextIndexParams(Table.IndexFile(), &Cursor, StopWords, Space, Include);
        Cursor.FlushBuffers(true, false, true, true, false);
    }
    Cursor.CloseCursor();
    return Count;
}

// ---------------------------------------------------------------------------------------
// Rewrites: CREATE INDEX and DROP INDEX

// A table's structure and header values, as a rewrite passes them on.
struct TShape {
    std::vector<TOMBRIXFieldDefinition> Fields;
    std::vector<uint16_t> Source;                 // per field: the old field it is copied from, 0 none
    std::vector<TOMBRIXIndexDefinition> Indexes;  // 0 primary, 1..Secondary, 31 full-text
    uint16_t Secondary = 0;
    uint32_t LocaleID = 0;
    uint16_t Major = 1, Minor = 0;
    bool Encrypted = false;
    std::string Password, Description;
    uint32_t IndexPageSize = 4096, BlobBlockSize = 512;
    int32_t LastAutoInc = 0;
    int32_t LastRecordID = 0;
};

TShape ReadShape(TOMBRIXCursor& Cursor) {
    TShape Shape;
    TOMBRIXTableManager& Table = *Cursor.TableManager();
    for (uint16_t Num = 1; Num <= Cursor.FieldCount(); ++Num) {
        Shape.Fields.push_back(*Cursor.GetFieldDefinition(Num));
        Shape.Source.push_back(Num);
    }
    Shape.Indexes.assign(OMBRIX_TEXT_INDEX_POS + 1, TOMBRIXIndexDefinition());
    Shape.Secondary = Cursor.IndexCount();
    for (uint8_t Pos = 0; Pos <= Shape.Secondary; ++Pos) Shape.Indexes[Pos] = Cursor.GetIndexDefinition(Pos);
    Shape.Indexes[OMBRIX_TEXT_INDEX_POS] = Cursor.GetIndexDefinition(OMBRIX_TEXT_INDEX_POS);
    Shape.LocaleID = Table.LocaleID();
    Shape.Major = Table.UserMajorVersion();
    Shape.Minor = Table.UserMinorVersion();
    Shape.Encrypted = Table.Encrypted();
    if (Shape.Encrypted) Shape.Password = Table.GetPassword();
    Shape.Description = Table.Description();
    Shape.IndexPageSize = Table.IndexPageSize();
    Shape.BlobBlockSize = Table.BlobBlockSize();
    Shape.LastAutoInc = Table.LastAutoIncID();
    Shape.LastRecordID = Table.LastRecordID();
    return Shape;
}

// A record or value the new structure cannot take: the statement's data-lost handler
// decides; without one the rewrite stops (nothing is lost without being asked for).
class TLosses {
public:
    explicit TLosses(TOMBRIXStatementManager& Statement) : FStatement(Statement) {}
    bool PassOver(uint8_t Cause, const std::string& Context) {
        if (!FStatement.FOnDataLost) return false;
        if (!FStopAsking) FStatement.FOnDataLost(Cause, Context, FContinue, FStopAsking);
        return FContinue;
    }

private:
    TOMBRIXStatementManager& FStatement;
    bool FContinue = true;
    bool FStopAsking = false;
};

// Makes the table anew with the shape and every record of Old copied into it, then lets it
// take the table's place. Old is freed. A failure before the swap leaves the table as it was.
void Rewrite(TOMBRIXQueryManager& Query, const std::string& Name, TOMBRIXCursor*& Old, const TShape& Shape) {
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    std::string Temp = Database.GetTempTableName();
    const std::string& Extension = Engine().DataExtension;
    if (Temp.size() > Extension.size() && Temp.compare(Temp.size() - Extension.size(), Extension.size(), Extension) == 0)
        Temp.resize(Temp.size() - Extension.size());
    TOMBRIXTableManager* Made = Database.CreateTable(
        Temp, Shape.LocaleID, Shape.Major, Shape.Minor, Shape.Encrypted, Shape.Password, Shape.Description,
        Shape.IndexPageSize, Shape.BlobBlockSize, Shape.LastAutoInc, Shape.Fields, Shape.Secondary, Shape.Indexes,
        false, false, false);
    Database.CloseTable(Made, false, false, false, false);
    try {
        TCursorHolder Holder{OpenExclusive(Database, Temp)};
        TOMBRIXCursor& New = *Holder.Cursor;
        New.SetErrorTableName(Name);
        New.SetSuppressRecordIDs(true);
        if (Old->GetIndexDefinition(OMBRIX_TEXT_INDEX_POS).KeyFieldCount() > 0 &&
            New.GetIndexDefinition(OMBRIX_TEXT_INDEX_POS).KeyFieldCount() > 0) {
            TOMBRIXLocaleStringList StopWords(Shape.LocaleID);
            TOMBRIXCharSet Space{};
            TOMBRIXCharSet Include{};
            ReadTextIndexParams(Old->TableManager()->IndexFile(), Old, StopWords, Space, Include);
            WriteTextIndexParams(New.TableManager()->IndexFile(), &New, StopWords, Space, Include);
        }
        std::vector<std::unique_ptr<TOMBRIXExprToken>> From, To;
        for (size_t F = 0; F < Shape.Fields.size(); ++F) {
            From.push_back(Shape.Source[F] != 0 ? NodeFor(*Old->GetFieldDefinition(Shape.Source[F])) : nullptr);
            To.push_back(NodeFor(*New.GetFieldDefinition(static_cast<uint16_t>(F + 1))));
        }
        std::vector<uint8_t> OldRecord(Old->RecordSize()), Record(New.RecordSize()), Copy;
        TLosses Losses(*Query.FStatementManager);
        TProgress Progress(*Query.FStatementManager, Old->GetRecordCount());
        int64_t Done = 0;
        Old->SetIndexPos(OMBRIX_PHYSICAL_ORDER_POS);
        Old->SetToBegin();
        while (Old->GetNextRecord(OldRecord.data()) == 0) {
            New.InitRecord(Record.data());
            TOMBRIXCursor::PutRecordID(Record.data(), TOMBRIXCursor::GetRecordID(OldRecord.data()));
            bool Keep = true;
            for (size_t F = 0; F < Shape.Fields.size() && Keep; ++F) {
                if (Shape.Source[F] == 0) continue;
                TOMBRIXExprToken& Value = *From[F];
                LoadField(*Old, Shape.Source[F], OldRecord.data(), Value, Copy);
                if (Value.FIsNull) {
                    New.PutField(static_cast<uint16_t>(F + 1), Record.data(), nullptr);
                    continue;
                }
                ConvertExprValue(Value, *To[F], Shape.LocaleID);
                if (To[F]->FIsNull) {
                    const std::string Column = Shape.Fields[F].FieldName();
                    if (!Losses.PassOver(4, Column))
                        Query.ExecuteError("Internal error: type mismatch between column " + Column +
                                           " and constant value " + ValueText(Value) + " in " +
                                           StatementTypeName(Query.FQueryType) + " statement");
                    continue;
                }
                StoreField(New, static_cast<uint16_t>(F + 1), Record.data(), *To[F]);
            }
            try {
                New.AppendRecord(Record.data(), true, true, false, true);
            } catch (const EOMBRIXEngineError& E) {
                New.CancelAllBlobs(Record.data());
                New.FreeAllBlobs();
                const uint16_t Code = E.ErrorCode();
                const uint8_t Cause = Code == OMBRIX_KEYVIOL ? 1 : (Code >= 9730 && Code <= 9732 ? 2 : 0);
                if (Cause == 0 || !Losses.PassOver(Cause, std::string())) throw;
            }
            if (!Progress.Step(++Done)) Query.ExecuteError("The " + std::string(StatementTypeName(Query.FQueryType)) +
                                                           " statement was stopped");
        }
        TOMBRIXTableManager& Table = *New.TableManager();
        Table.SetLastAutoIncID(std::max(Shape.LastAutoInc, Table.LastAutoIncID()));
        Table.DataFile().SetLastRecordID(std::max(Shape.LastRecordID, Table.LastRecordID()));
        New.FlushBuffers(true, false, true, true, true);
        New.CloseCursor();
        Progress.Done();
    } catch (...) {
        try {
            Database.DeleteTable(Temp);
        } catch (...) {
        }
        throw;
    }
    Old->Free();
    Old = nullptr;
    try {
        Database.DeleteTable(Name);
    } catch (...) {
        try {
            Database.DeleteTable(Temp);
        } catch (...) {
        }
        throw;
    }
    // Should the rename fail now, the rows are kept under the temporary name the error gives.
    Database.RenameTable(Temp, nullptr, Name, false);
}

// The key fields of an index definition built from its parsed columns, named in Fields.
TOMBRIXIndexDefinition IndexFrom(TOMBRIXQueryManager& Query, const TOMBRIXCreateIndex& Index,
                                 const std::vector<TOMBRIXFieldDefinition>& Fields) {
    TOMBRIXIndexDefinition Result;
    Result.SetIndexName(Index.FIndexName);
    Result.SetKeyUnique(Index.FUnique || Index.IsPrimary());
    Result.SetKeyCaseInsensitive(Index.FCaseInsensitive);
    Result.SetKeyCompressionType(Index.FCompressionLevel);
    Result.SetNoKeyStatistics(Index.FNoKeyStats);
    bool Descending = false;
    for (auto& Column : Index.FFieldsList) {
        uint16_t Num = 0;
        if (SameName(Column->FFieldName, OMBRIX_RECORDID_FIELD_NAME)) Num = OMBRIX_RECORDID_FIELD_NUM;
        else if (SameName(Column->FFieldName, OMBRIX_RECORDHASH_FIELD_NAME)) Num = OMBRIX_RECORDHASH_FIELD_NUM;
        for (const TOMBRIXFieldDefinition& Field : Fields) {
            if (Num == 0 && SameName(Field.FieldName(), Column->FFieldName)) Num = Field.FieldNum();
        }
        if (Num == 0) Query.ExecuteError("Expected column name but instead found " + Column->FFieldName);
        Result.AddKeyField(Num, Column->FDescending);
        Descending = Descending || Column->FDescending;
    }
    Result.SetKeyDescending(Descending);
    return Result;
}

void CreateIndex(TOMBRIXQueryManager& Query, const std::string& Name) {
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    const TOMBRIXCreateIndex& Index = *Query.FCreateIndexes.front();
    TOMBRIXCursor* Old = OpenExclusive(Database, Name);
    TCursorHolder Holder{Old};
    const bool Exists = Old->TableManager()->IndexExists(Index.FIndexName);
    if (Exists && Query.FOnlyIfNotExists) return;
    if (Exists)
        Engine().RaiseError(OMBRIX_INDEXEXISTS, {.DatabaseName = Database.GetProperDatabaseName(), .TableName = Name,
                                                 .IndexName = Index.FIndexName});
    TShape Shape = ReadShape(*Old);
    if (Shape.Secondary >= OMBRIX_MAX_SECONDARY_INDEXES)
        Engine().RaiseError(OMBRIX_INDEXLIMIT, {.DatabaseName = Database.GetProperDatabaseName(), .TableName = Name});
    Shape.Indexes[++Shape.Secondary] = IndexFrom(Query, Index, Shape.Fields);
    Rewrite(Query, Name, Holder.Cursor, Shape);
}

void DropIndex(TOMBRIXQueryManager& Query, const std::string& Name) {
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    const std::string& IndexName = Query.FCreateIndexes.front()->FIndexName;
    TOMBRIXCursor* Old = OpenExclusive(Database, Name);
    TCursorHolder Holder{Old};
    TShape Shape = ReadShape(*Old);
    if (SameName(IndexName, "PRIMARY")) {
        if (Shape.Indexes[0].IsAutoPrimary()) return;
        Shape.Indexes[0] = TOMBRIXIndexDefinition::AutoPrimary();
    } else {
        uint16_t Found = 0;
        for (uint16_t Pos = 1; Pos <= Shape.Secondary; ++Pos) {
            if (SameName(Shape.Indexes[Pos].IndexName(), IndexName)) Found = Pos;
        }
        if (Found == 0) {
            if (Query.FOnlyIfExists) return;
            Engine().RaiseError(OMBRIX_INVALIDINDEXNAME, {.DatabaseName = Database.GetProperDatabaseName(),
                                                          .TableName = Name, .IndexName = IndexName});
        }
        for (uint16_t Pos = Found; Pos < Shape.Secondary; ++Pos) Shape.Indexes[Pos] = Shape.Indexes[Pos + 1];
        Shape.Indexes[Shape.Secondary--] = TOMBRIXIndexDefinition();
    }
    Rewrite(Query, Name, Holder.Cursor, Shape);
}

// ---------------------------------------------------------------------------------------
// ALTER TABLE
//
// The changes are applied in order to a copy of the table's structure, with index columns
// kept by name while columns come and go; then the table is rewritten when anything
// changed. Decided here: the changes are read against the table when the statement runs
// (not when it is prepared), so that ALTER TABLE IF EXISTS on a missing table can be
// prepared; their errors are execution errors (11950).

struct TAlterIndex {
    TOMBRIXIndexDefinition Definition;         // flags and name (key fields set at the end)
    std::vector<std::pair<std::string, bool>> Keys;  // column names and descending flags
};

void AlterTable(TOMBRIXQueryManager& Query, const std::string& Name) {
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    TCursorHolder Holder{OpenExclusive(Database, Name)};
    TOMBRIXCursor& Old = *Holder.Cursor;
    TShape Shape = ReadShape(Old);
    auto ColumnName = [&](uint16_t Num) -> std::string {
        if (Num == OMBRIX_RECORDID_FIELD_NUM) return OMBRIX_RECORDID_FIELD_NAME;
        if (Num == OMBRIX_RECORDHASH_FIELD_NUM) return OMBRIX_RECORDHASH_FIELD_NAME;
        return Old.GetFieldDefinition(Num)->FieldName();
    };
    auto Keyed = [&](const TOMBRIXIndexDefinition& Definition) {
        TAlterIndex Index;
        Index.Definition = Definition;
        for (uint32_t K = 0; K < Definition.KeyFieldCount(); ++K)
            Index.Keys.emplace_back(ColumnName(Definition.KeyField(K)), Definition.KeyFieldDescends(K));
        return Index;
    };
    auto FromParse = [](const TOMBRIXCreateIndex& Parsed) {
        TAlterIndex Index;
        Index.Definition.SetIndexName(Parsed.FIndexName);
        Index.Definition.SetKeyUnique(Parsed.FUnique || Parsed.IsPrimary());
        Index.Definition.SetKeyCaseInsensitive(Parsed.FCaseInsensitive);
        Index.Definition.SetKeyCompressionType(Parsed.FCompressionLevel);
        Index.Definition.SetNoKeyStatistics(Parsed.FNoKeyStats);
        for (auto& Column : Parsed.FFieldsList) Index.Keys.emplace_back(Column->FFieldName, Column->FDescending);
        return Index;
    };
    std::vector<TAlterIndex> Indexes;  // 0 primary, then the secondary ones
    for (uint16_t Pos = 0; Pos <= Shape.Secondary; ++Pos) Indexes.push_back(Keyed(Shape.Indexes[Pos]));
    std::vector<std::string> TextKeys;
    for (auto& [Column, Descending] : Keyed(Shape.Indexes[OMBRIX_TEXT_INDEX_POS]).Keys) TextKeys.push_back(Column);
    bool AutoPrimary = Shape.Indexes[0].IsAutoPrimary();
    bool Changed = false;
    auto Find = [&](const std::string& Column) -> int32_t {
        for (size_t F = 0; F < Shape.Fields.size(); ++F) {
            if (SameName(Shape.Fields[F].FieldName(), Column)) return static_cast<int32_t>(F);
        }
        return -1;
    };
    auto Move = [&](size_t From, int32_t AtPos) {
        if (AtPos <= 0) return;
        const size_t To = std::min<size_t>(static_cast<size_t>(AtPos - 1), Shape.Fields.size() - 1);
        TOMBRIXFieldDefinition Field = Shape.Fields[From];
        const uint16_t Source = Shape.Source[From];
        Shape.Fields.erase(Shape.Fields.begin() + static_cast<std::ptrdiff_t>(From));
        Shape.Source.erase(Shape.Source.begin() + static_cast<std::ptrdiff_t>(From));
        Shape.Fields.insert(Shape.Fields.begin() + static_cast<std::ptrdiff_t>(To), Field);
        Shape.Source.insert(Shape.Source.begin() + static_cast<std::ptrdiff_t>(To), Source);
    };
    for (auto& Change : Query.FCreateFields) {
        const int32_t At = Find(Change->FFieldName);
        if (Change->FAddField) {
            if (At >= 0) {
                if (Change->FOnlyIfNotExists) continue;
                Query.ExecuteError("Duplicate " + Change->FFieldName + " column not allowed");
            }
            Shape.Fields.push_back(FieldFrom(*Change, 0));
            Shape.Source.push_back(0);
            Move(Shape.Fields.size() - 1, Change->FAtPos);
        } else if (At < 0) {
            if (Change->FOnlyIfExists) continue;
            Query.ExecuteError("The column " + Change->FFieldName + " does not exist in the table " + Name);
        } else if (Change->FDropField) {
            for (const TAlterIndex& Index : Indexes) {
                for (auto& [Column, Descending] : Index.Keys) {
                    if (SameName(Column, Change->FFieldName) && !(&Index == &Indexes.front() && AutoPrimary))
                        Query.ExecuteError("The column " + Change->FFieldName + " is a column of the index " +
                                           (Index.Definition.IndexName().empty() ? std::string("Primary")
                                                                                 : Index.Definition.IndexName()) +
                                           " and cannot be dropped");
                }
            }
            for (const std::string& Column : TextKeys) {
                if (SameName(Column, Change->FFieldName))
                    Query.ExecuteError("The column " + Change->FFieldName +
                                       " is a column of the full-text index and cannot be dropped");
            }
            Shape.Fields.erase(Shape.Fields.begin() + At);
            Shape.Source.erase(Shape.Source.begin() + At);
        } else {
            // REDEFINE: a new name and type, a new type, or new attributes only.
            const TOMBRIXFieldDefinition Before = Shape.Fields[static_cast<size_t>(At)];
            TOMBRIXCreateField Column;
            Column.FFieldName = Change->FNewFieldName.empty() ? Before.FieldName() : Change->FNewFieldName;
            const bool Retyped = !Change->FNewFieldName.empty() || Change->FExpressionTokens != nullptr;
            Column.FDataType = Retyped ? Change->FDataType : Before.DataType();
            Column.FSubType = Retyped ? Change->FSubType : Before.SubType();
            Column.FLength = Retyped ? Change->FLength : Before.Length();
            Column.FDecimals = Retyped ? Change->FDecimals : Before.Decimals();
            TOMBRIXFieldDefinition Field = FieldFrom(Column, 0);
            Field.SetDescription(Change->FDescriptionSet ? Change->FDescription : Before.Description());
            Field.SetRequired(Change->FRequiredSet ? Change->FRequired : Before.Required());
            Field.SetCharCase(Change->FCharCaseSet ? Change->FCharCase : Before.CharCase());
            Field.SetDefault(Change->FDefaultValueSet ? Change->FDefaultValue : Before.Default());
            Field.SetMinimum(Change->FMinimumValueSet ? Change->FMinimumValue : Before.Minimum());
            Field.SetMaximum(Change->FMaximumValueSet ? Change->FMaximumValue : Before.Maximum());
            Field.SetCompression(Change->FCompressionSet ? static_cast<uint8_t>(std::clamp(Change->FCompression, 0, 9))
                                                         : Before.Compression());
            if (Find(Column.FFieldName) >= 0 && Find(Column.FFieldName) != At)
                Query.ExecuteError("Duplicate " + Column.FFieldName + " column not allowed");
            if (!SameName(Column.FFieldName, Before.FieldName())) {
                for (TAlterIndex& Index : Indexes) {
                    for (auto& Key : Index.Keys) {
                        if (SameName(Key.first, Before.FieldName())) Key.first = Column.FFieldName;
                    }
                }
                for (std::string& Key : TextKeys) {
                    if (SameName(Key, Before.FieldName())) Key = Column.FFieldName;
                }
            }
            Shape.Fields[static_cast<size_t>(At)] = Field;
            Move(static_cast<size_t>(At), Change->FAtPos);
        }
        Changed = true;
    }
    for (auto& Parsed : Query.FCreateIndexes) {
        if (Parsed->FDropIndex) {
            if (!AutoPrimary) Changed = true;
            Indexes.front() = Keyed(TOMBRIXIndexDefinition::AutoPrimary());
            AutoPrimary = true;
            continue;
        }
        if (Parsed->IsPrimary()) {
            if (Parsed->FAddIndex && !AutoPrimary)
                Query.ExecuteError("Cannot REDEFINE an existing primary index using the ADD keyword");
            Indexes.front() = FromParse(*Parsed);
            AutoPrimary = false;
        } else {
            size_t Found = 0;
            for (size_t I = 1; I < Indexes.size(); ++I) {
                if (SameName(Indexes[I].Definition.IndexName(), Parsed->FIndexName)) Found = I;
            }
            if (Found != 0 && Parsed->FAddIndex)
                Engine().RaiseError(OMBRIX_INDEXEXISTS, {.DatabaseName = Database.GetProperDatabaseName(),
                                                         .TableName = Name, .IndexName = Parsed->FIndexName});
            if (Found != 0) Indexes[Found] = FromParse(*Parsed);
            else Indexes.push_back(FromParse(*Parsed));
        }
        Changed = true;
    }
    if (Query.FCreateTextIndex) {
        TextKeys.clear();
        for (auto& Column : Query.FCreateTextIndex->FFieldsList) TextKeys.push_back(Column->FFieldName);
        Changed = true;
    }
    if (Query.FDescriptionSet) Shape.Description = Query.FDescription;
    if (Query.FIndexPageSizeSet) Shape.IndexPageSize = static_cast<uint32_t>(std::max(Query.FIndexPageSize, 0));
    if (Query.FBlobBlockSizeSet) Shape.BlobBlockSize = static_cast<uint32_t>(std::max(Query.FBlobBlockSize, 0));
    if (Query.FLocaleIDSet) Shape.LocaleID = Query.FLocaleID;
    if (Query.FEncryptedSet) {
        Shape.Encrypted = Query.FEncrypted;
        Shape.Password = Query.FEncrypted ? Query.FEncryptionPassword : std::string();
    }
    if (Query.FUserMajorVersionSet) Shape.Major = static_cast<uint16_t>(std::clamp(Query.FUserMajorVersion, 0, 65535));
    if (Query.FUserMinorVersionSet) Shape.Minor = static_cast<uint16_t>(std::clamp(Query.FUserMinorVersion, 0, 65535));
    if (Query.FLastAutoInc != -1) Shape.LastAutoInc = Query.FLastAutoInc;
    Changed = Changed || Query.FDescriptionSet || Query.FIndexPageSizeSet || Query.FBlobBlockSizeSet ||
              Query.FLocaleIDSet || Query.FEncryptedSet || Query.FUserMajorVersionSet ||
              Query.FUserMinorVersionSet || Query.FLastAutoInc != -1;
    Query.FStructureAltered = Changed;
    if (!Changed) return;
    // Fields numbered in their new order; index columns found again by name.
    for (size_t F = 0; F < Shape.Fields.size(); ++F) Shape.Fields[F].SetFieldNum(static_cast<uint16_t>(F + 1));
    auto Number = [&](const std::string& Column) -> uint16_t {
        if (SameName(Column, OMBRIX_RECORDID_FIELD_NAME)) return OMBRIX_RECORDID_FIELD_NUM;
        if (SameName(Column, OMBRIX_RECORDHASH_FIELD_NAME)) return OMBRIX_RECORDHASH_FIELD_NUM;
        const int32_t At = Find(Column);
        if (At < 0) Query.ExecuteError("Expected column name but instead found " + Column);
        return static_cast<uint16_t>(At + 1);
    };
    auto Build = [&](const TAlterIndex& Index) {
        TOMBRIXIndexDefinition Definition;
        Definition.SetIndexName(Index.Definition.IndexName());
        Definition.SetKeyUnique(Index.Definition.KeyUnique());
        Definition.SetKeyCaseInsensitive(Index.Definition.KeyCaseInsensitive());
        Definition.SetKeyCompressionType(Index.Definition.KeyCompressionType());
        Definition.SetNoKeyStatistics(Index.Definition.NoKeyStatistics());
        bool Descending = false;
        for (auto& [Column, Down] : Index.Keys) {
            Definition.AddKeyField(Number(Column), Down);
            Descending = Descending || Down;
        }
        Definition.SetKeyDescending(Descending);
        return Definition;
    };
    if (Indexes.size() > OMBRIX_MAX_SECONDARY_INDEXES + 1u)
        Engine().RaiseError(OMBRIX_INDEXLIMIT, {.DatabaseName = Database.GetProperDatabaseName(), .TableName = Name});
    Shape.Indexes.assign(OMBRIX_TEXT_INDEX_POS + 1, TOMBRIXIndexDefinition());
    Shape.Indexes[0] = AutoPrimary ? TOMBRIXIndexDefinition::AutoPrimary() : Build(Indexes.front());
    for (size_t I = 1; I < Indexes.size(); ++I) Shape.Indexes[I] = Build(Indexes[I]);
    Shape.Secondary = static_cast<uint16_t>(Indexes.size() - 1);
    std::vector<uint16_t> TextFields;
    for (const std::string& Column : TextKeys) TextFields.push_back(Number(Column));
    Shape.Indexes[OMBRIX_TEXT_INDEX_POS] = TOMBRIXIndexDefinition::TextIndex(TextFields);
    Rewrite(Query, Name, Holder.Cursor, Shape);
}

[[noreturn]] void NotAvailable(TOMBRIXQueryManager& Query, const char* What) {
    Query.ExecuteError(std::string("The ") + StatementTypeName(Query.FQueryType) +
                       " statement is not available: this engine has no " + What + " yet");
}

void RunTransactionStatement(TOMBRIXQueryManager& Query) {
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    const bool Active = Database.InTransaction();
    if (Query.FQueryType == qtStartTransaction) {
        if (Active) Query.ExecuteError("Transaction already in progress for " + Database.Name() + " database");
        for (const std::string& Table : Query.FTransactionTables) CheckOwnDatabase(Query, Table);
        Database.StartTransaction(false, Query.FTransactionTables);
        return;
    }
    if (!Active) Query.ExecuteError("No transaction in progress for " + Database.Name() + " database");
    if (Query.FQueryType == qtRollback) Database.RollbackTransaction();
    else Database.CommitTransaction(Query.FCommitFlush, true);
}

void SubstituteAll(TOMBRIXQueryManager& Query, uint32_t LocaleID) {
    if (Query.FStatementManager->FConstantParameters.empty()) return;
    SubstituteParameters(Query.FWhereExpressionTokens.get(), LocaleID);
    for (auto& Join : Query.FJoinExpressions) SubstituteParameters(Join->FJoinTokens.get(), LocaleID);
    for (auto& Value : Query.FUpdateValues) SubstituteParameters(Value->FExpressionTokens.get(), LocaleID);
}

}  // namespace

bool TOMBRIXStatementExecutor::ExecuteQuery(TOMBRIXQueryManager& Query, TOMBRIXCursor*& ResultSet) {
    if (Query.FQueryType == qtSelect) return TOMBRIXSelectExecutor::ExecuteQuery(Query, ResultSet);
    ResultSet = nullptr;
    auto Found = FStates.find(&Query);
    if (Found == FStates.end()) Query.ExecuteError("The statement has not been prepared");
    TState& State = *Found->second;
    const uint64_t Start = platform::PlatformTickCount64();
    const std::string Name = Query.FSourceTables.empty() ? std::string() : Query.FSourceTables.front()->FTableName;
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    SubstituteAll(Query, State.Plan.LocaleID);
    int32_t Rows = 0;
    bool Completed = true;
    Query.FRowsAffected = 0;
    switch (Query.FQueryType) {
        case qtInsert:
            if (State.Select != nullptr) Completed = InsertSelected(*this, Query, State, Rows);
            else Rows = InsertValues(State);
            break;
        case qtUpdate:
        case qtDelete:
            Completed = ChangeRows(Query, State, Rows);
            break;
        case qtCreateTable:
            CreateTable(Query, State);
            break;
        case qtDropTable:
            if (!SkipMissing(Query, Name)) Database.DeleteTable(Name);
            break;
        case qtRenameTable:
            if (!SkipMissing(Query, Name)) Database.RenameTable(Name, nullptr, Query.FNewResultTableName, false);
            break;
        case qtEmptyTable:
            if (!SkipMissing(Query, Name)) Rows = EmptyTable(Query, Name);
            break;
        case qtStartTransaction:
        case qtRollback:
        case qtCommit:
            RunTransactionStatement(Query);
            break;
        case qtCreateIndex:
            if (!SkipMissing(Query, Name)) CreateIndex(Query, Name);
            break;
        case qtDropIndex:
            if (!SkipMissing(Query, Name)) DropIndex(Query, Name);
            break;
        case qtAlterTable:
            if (!SkipMissing(Query, Name)) AlterTable(Query, Name);
            break;
        case qtExportTable:
        case qtImportTable:
            NotAvailable(Query, "delimited text import and export");
        default:
            NotAvailable(Query, "table maintenance");
    }
    Query.FRowsAffected = Rows;
    Query.FExecutionTime = static_cast<double>(platform::PlatformTickCount64() - Start) / 1000.0;
    return Completed;
}

void TOMBRIXStatementExecutor::ReleaseQuery(TOMBRIXQueryManager& Query) noexcept {
    FStates.erase(&Query);
    TOMBRIXSelectExecutor::ReleaseQuery(Query);
}

}  // namespace ombrix
