// The statements other than SELECT (ombrix_sql_statement_executor.h).
#include "engine/sql/ombrix_sql_statement_executor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/cursor/ombrix_import_export.h"
#include "engine/cursor/ombrix_maintenance_support.h"
#include "engine/cursor/ombrix_table_maintenance.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/platform/platform_thread.h"
#include "engine/sql/ombrix_select_plan.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/support/ombrix_text.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {

namespace select_detail {
void OpenTables(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan);
void PrepareJoins(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan);
bool ResolveField(TOMBRIXQueryManager& Query, TOMBRIXSelectPlan& Plan, TOMBRIXExprToken& Token);
bool SubSelectTest(TOMBRIXSelectExecutor& Executor, TOMBRIXExprToken& Predicate);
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

    TOMBRIXTableStructure Structure;  // CREATE TABLE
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
        if (Aborted) {
            FOwn = false;
            FDatabase.RollbackTransaction();
            return true;
        }
        // A commit that fails (a full disk) leaves the database in the transaction: it stays
        // this statement's own, so that the destructor rolls it back as the error leaves.
        FDatabase.CommitTransaction(FFlush, true);
        FOwn = false;
        return false;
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
        return select_detail::SubSelectTest(Executor, Predicate);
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
    // A GUID is a string of its own fixed length, whatever the column says.
    const int32_t Length = Column.FDataType == dtString && Column.FSubType == stGUID ? OMBRIX_GUID_LENGTH : Column.FLength;
    TOMBRIXFieldDefinition Field(FieldNum, Column.FFieldName, Column.FDataType, Column.FSubType,
                                 Sized ? static_cast<uint16_t>(std::clamp(Length, 0, 65535)) : 0,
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

// The number of the field an index column names among Fields (the pseudo-columns RecordID
// and RecordHash included); 0 when it names none.
uint16_t ColumnNumber(const std::vector<TOMBRIXFieldDefinition>& Fields, const std::string& Column) {
    if (SameName(Column, OMBRIX_RECORDID_FIELD_NAME)) return OMBRIX_RECORDID_FIELD_NUM;
    if (SameName(Column, OMBRIX_RECORDHASH_FIELD_NAME)) return OMBRIX_RECORDHASH_FIELD_NUM;
    for (const TOMBRIXFieldDefinition& Field : Fields) {
        if (SameName(Field.FieldName(), Column)) return Field.FieldNum();
    }
    return 0;
}

// An index whose key columns are kept by name while columns come and go.
struct TNamedIndex {
    TOMBRIXIndexDefinition Flags;                    // name and flags (key fields set by Resolve)
    std::vector<std::pair<std::string, bool>> Keys;  // column names and descending flags
};

TNamedIndex NamedIndex(const TOMBRIXCreateIndex& Parsed) {
    TNamedIndex Index;
    Index.Flags.SetIndexName(Parsed.FIndexName);
    Index.Flags.SetKeyUnique(Parsed.FUnique || Parsed.IsPrimary());
    Index.Flags.SetKeyCaseInsensitive(Parsed.FCaseInsensitive);
    Index.Flags.SetKeyCompressionType(Parsed.FCompressionLevel);
    Index.Flags.SetNoKeyStatistics(Parsed.FNoKeyStats);
    for (auto& Column : Parsed.FFieldsList) Index.Keys.emplace_back(Column->FFieldName, Column->FDescending);
    return Index;
}

// The index definition with its key columns found among Fields; Missing(K) raises for the key
// column K that names none.
TOMBRIXIndexDefinition Resolve(const TNamedIndex& Index, const std::vector<TOMBRIXFieldDefinition>& Fields,
                               const std::function<void(size_t)>& Missing) {
    TOMBRIXIndexDefinition Definition;
    Definition.SetIndexName(Index.Flags.IndexName());
    Definition.SetKeyUnique(Index.Flags.KeyUnique());
    Definition.SetKeyCaseInsensitive(Index.Flags.KeyCaseInsensitive());
    Definition.SetKeyCompressionType(Index.Flags.KeyCompressionType());
    Definition.SetNoKeyStatistics(Index.Flags.NoKeyStatistics());
    bool Descending = false;
    for (size_t K = 0; K < Index.Keys.size(); ++K) {
        const uint16_t Num = ColumnNumber(Fields, Index.Keys[K].first);
        if (Num == 0) Missing(K);
        Definition.AddKeyField(Num, Index.Keys[K].second);
        Descending = Descending || Index.Keys[K].second;
    }
    Definition.SetKeyDescending(Descending);
    return Definition;
}

// The table options of the statement: for CREATE TABLE (All) every one, the statement's
// defaults where none was given; for ALTER TABLE those given. Answers whether any was given.
bool ApplyTableOptions(const TOMBRIXQueryManager& Query, TOMBRIXTableStructure& S, bool All) {
    auto Clamp16 = [](int32_t Value) { return static_cast<uint16_t>(std::clamp(Value, 0, 65535)); };
    auto Positive = [](int32_t Value) { return static_cast<uint32_t>(std::max(Value, 0)); };
    if (All || Query.FLocaleIDSet) S.LocaleID = Query.FLocaleIDSet ? Query.FLocaleID : 0;
    if (All || Query.FEncryptedSet) {
        S.Encrypted = Query.FEncryptedSet && Query.FEncrypted;
        S.Password = S.Encrypted ? Query.FEncryptionPassword : std::string();
    }
    if (All || Query.FDescriptionSet) S.Description = Query.FDescriptionSet ? Query.FDescription : std::string();
    if (All || Query.FIndexPageSizeSet) S.IndexPageSize = Positive(Query.FIndexPageSize);
    if (All || Query.FBlobBlockSizeSet) S.BlobBlockSize = Positive(Query.FBlobBlockSize);
    if (All || Query.FUserMajorVersionSet) S.UserMajorVersion = Clamp16(Query.FUserMajorVersion);
    if (All || Query.FUserMinorVersionSet) S.UserMinorVersion = Clamp16(Query.FUserMinorVersion);
    if (All || Query.FLastAutoInc != -1) S.LastAutoIncID = Query.FLastAutoInc;
    return Query.FLocaleIDSet || Query.FEncryptedSet || Query.FDescriptionSet || Query.FIndexPageSizeSet ||
           Query.FBlobBlockSizeSet || Query.FUserMajorVersionSet || Query.FUserMinorVersionSet ||
           Query.FLastAutoInc != -1;
}

// The full-text parameters the statement gives replace those of S (which holds them given:
// the engine's defaults for a new table, the table's own for an altered one). Answers
// whether any was given.
bool ApplyTextParams(const TOMBRIXQueryManager& Query, TOMBRIXTableStructure& S) {
    if (Query.FStopWordsSet) {
        S.TextIndexStopWords.clear();
        std::string Word;
        for (const char C : Query.FStopWords + " ") {
            if (C != ' ' && C != ',') {
                Word += C;
            } else if (!Word.empty()) {
                S.TextIndexStopWords.push_back(Word);
                Word.clear();
            }
        }
    }
    auto Characters = [](const TOMBRIXCharacterSet& Set) {
        std::string Text;
        for (uint32_t Code = 1; Code < 256; ++Code) {
            if (Set.test(Code)) Text += static_cast<char>(Code);
        }
        return Text;
    };
    if (Query.FSpaceCharsSet) S.TextIndexSpaceChars = Characters(Query.FSpaceChars);
    if (Query.FIncludeCharsSet) S.TextIndexIncludeChars = Characters(Query.FIncludeChars);
    return Query.FStopWordsSet || Query.FSpaceCharsSet || Query.FIncludeCharsSet;
}

// CREATE TABLE: the table's structure (its checks are those of the table creation).
void PrepareCreateTable(TOMBRIXQueryManager& Query, TState& State) {
    CheckOwnDatabase(Query, Query.FSourceTables.front()->FTableName);
    TOMBRIXTableStructure& S = State.Structure;
    for (auto& Column : Query.FCreateFields)
        S.Fields.push_back(FieldFrom(*Column, static_cast<uint16_t>(S.Fields.size() + 1)));
    auto Missing = [&Query](const TOMBRIXCreateIndexField& Column) {
        if (Column.FExpressionTokens) VerifierOf(Query).ExpectedExpressionError(*Column.FExpressionTokens, "column name");
        Query.ExecuteError("Expected column name but instead found " + Column.FFieldName);
    };
    for (auto& Index : Query.FCreateIndexes) {
        const TOMBRIXIndexDefinition Definition =
            Resolve(NamedIndex(*Index), S.Fields, [&](size_t K) { Missing(*Index->FFieldsList[K]); });
        if (Index->IsPrimary()) S.PrimaryIndex = Definition;
        else S.SecondaryIndexes.push_back(Definition);
    }
    if (Query.FCreateTextIndex) {
        for (auto& Column : Query.FCreateTextIndex->FFieldsList) {
            const uint16_t Num = ColumnNumber(S.Fields, Column->FFieldName);
            if (Num == 0) Missing(*Column);
            S.TextIndexFields.push_back(Num);
        }
    }
    ApplyTableOptions(Query, S, true);
    TOMBRIXTableStructure Defaults;
    Defaults.LocaleID = S.LocaleID;
    OMBRIXDefaultTextIndexParams(Defaults);
    if (ApplyTextParams(Query, Defaults)) {
        S.TextIndexParamsGiven = true;
        S.TextIndexStopWords = Defaults.TextIndexStopWords;
        S.TextIndexSpaceChars = Defaults.TextIndexSpaceChars;
        S.TextIndexIncludeChars = Defaults.TextIndexIncludeChars;
    }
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

// After a row of a loop: counted, and committed when an interval is full; false when the
// caller asked to stop.
bool RowDone(int32_t& Rows, TStatementTransaction& Transaction, TProgress& Progress) {
    ++Rows;
    Transaction.Step(Rows);
    return Progress.Step(Rows);
}

// The end of a loop: the statement's own transaction committed, or rolled back when the loop
// was stopped (no row then counts). Answers whether the loop ran to its end.
bool LoopDone(bool Aborted, int32_t& Rows, TStatementTransaction& Transaction, TProgress& Progress) {
    if (Transaction.Finish(Aborted)) Rows = 0;
    Progress.Done();
    return !Aborted;
}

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
        if (!RowDone(Rows, Transaction, Progress)) {
            Aborted = true;
            break;
        }
    }
    return LoopDone(Aborted, Rows, Transaction, Progress);
}

// UPDATE and DELETE: the qualifying driver rows first (by physical record number, in the
// driver's order), then each one changed.
bool ChangeRows(TOMBRIXQueryManager& Query, TState& State, int32_t& Rows) {
    TOMBRIXSelectPlan& Plan = State.Plan;
    TOMBRIXSourceTable& Driver = *Plan.Levels.front().Table;
    TOMBRIXCursor& Cursor = *Driver.FCursor;
    TSuspendedDetection Suspended(Query, *State.Target);
    // The statement's transaction begins before the rows are chosen: its lock keeps every
    // other writer out from the choice to the last change, so the rows chosen are the rows
    // changed, and the reads of the choice need no table read lock and change check each.
    TStatementTransaction Transaction(Query, Cursor);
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
        if (!RowDone(Rows, Transaction, Progress)) {
            Aborted = true;
            break;
        }
    }
    return LoopDone(Aborted, Rows, Transaction, Progress);
}

// ---------------------------------------------------------------------------------------
// Table statements: the table maintenance and delimited-text operations

using maintenance::TCursorOwner;

// The abort handler asked the operation to stop: it is left as for any failure (a rewrite
// or rebuild undoes itself; rows an import appended stay).
struct TStatementStopped {};

// Losses of a restructure or an index creation. They go to the statement's data-lost
// handler. Without one, the values of a dropped column go (the statement asked for that) and
// any other loss abandons the operation, which then fails with the error behind the loss:
// nothing is lost without being asked for.
class TStatementLosses {
public:
    explicit TStatementLosses(TOMBRIXQueryManager& Query) : FQuery(Query) {}

    TOMBRIXDataLostEvent Handler() {
        return [this](TOMBRIXCursor*, TDataLossCause Cause, const std::string& Context, bool& Continue,
                      bool& StopAsking) {
            TOMBRIXStatementManager& Statement = *FQuery.FStatementManager;
            if (Statement.FOnDataLost) {
                Statement.FOnDataLost(Cause, Context, Continue, StopAsking);
                return;
            }
            if (Cause == dlFieldDeletion) return;
            FStopped = true;
            FCause = Cause;
            FContext = Context;
            // A key violation or a validity check reaches us while its error is handled.
            FError = std::current_exception();
            Continue = false;
        };
    }

    // After an operation that was abandoned: false when the statement's handler abandoned it,
    // else the error of the loss that stopped it. Wanted is the structure asked for.
    bool Abandoned(const std::string& Name, const TOMBRIXTableStructure* Wanted) {
        if (!FStopped) return false;
        if (FError) std::rethrow_exception(FError);
        const std::string Statement = StatementTypeName(FQuery.FQueryType);
        if (FCause == dlFieldConversion && Wanted != nullptr)
            FQuery.ExecuteError("Internal error: type mismatch between column " + FContext + " and constant value " +
                                UnconvertibleValue(Name, *Wanted) + " in " + Statement + " statement");
        FQuery.ExecuteError("The " + Statement + " statement would lose data of the table " + Name);
    }

private:
    // The first value of the column the new type cannot take (else its first value).
    std::string UnconvertibleValue(const std::string& Name, const TOMBRIXTableStructure& Wanted) {
        const TOMBRIXFieldDefinition* To = nullptr;
        for (const TOMBRIXFieldDefinition& Field : Wanted.Fields) {
            if (SameName(Field.FieldName(), FContext)) To = &Field;
        }
        if (To == nullptr) return "NULL";
        TCursorOwner Cursor(DatabaseOf(FQuery), Name, false);
        const TOMBRIXFieldDefinition* From = Cursor->GetFieldDefinition(To->FieldNum());
        if (From == nullptr) return "NULL";
        std::unique_ptr<TOMBRIXExprToken> Value = NodeFor(*From);
        std::unique_ptr<TOMBRIXExprToken> Target = NodeFor(*To);
        std::vector<uint8_t> Record(Cursor->RecordSize());
        std::vector<uint8_t> Copy;
        std::string First = "NULL";
        Cursor->SetIndexPos(OMBRIX_PHYSICAL_ORDER_POS);
        Cursor->SetToBegin();
        while (Cursor->GetNextRecord(Record.data()) == 0) {
            LoadField(*Cursor, From->FieldNum(), Record.data(), *Value, Copy);
            if (Value->FIsNull) continue;
            if (First == "NULL") First = ValueText(*Value);
            ConvertExprValue(*Value, *Target, Cursor->TableManager()->LocaleID());
            if (Target->FIsNull || Target->FInvalidValue) return ValueText(*Value);
        }
        return First;
    }

    TOMBRIXQueryManager& FQuery;
    bool FStopped = false;
    TDataLossCause FCause = dlUnknown;
    std::string FContext;
    std::exception_ptr FError;
};

// The statement's handlers as those of a table operation: percentages to the progress
// handler, and below 100 (once the work is done it is too late to stop) the abort handler is
// asked; stepped progress and log lines as they come; losses through Losses.
TOMBRIXMaintenanceEvents EventsOf(TOMBRIXQueryManager& Query, TStatementLosses* Losses = nullptr) {
    TOMBRIXStatementManager& Statement = *Query.FStatementManager;
    TOMBRIXMaintenanceEvents Events;
    if (Statement.FOnProgress || Statement.FOnAbortProgress) {
        Events.OnProgress = [&Statement](uint8_t Percent) {
            if (Statement.FOnProgress) Statement.FOnProgress(Percent);
            if (Percent >= 100 || !Statement.FOnAbortProgress) return;
            bool Abort = false;
            Statement.FOnAbortProgress(Percent, Abort);
            if (Abort) throw TStatementStopped{};
        };
    }
    Events.OnSteppedProgress = Statement.FOnSteppedProgress;
    Events.OnLog = Statement.FOnLog;
    if (Losses != nullptr) Events.OnDataLost = Losses->Handler();
    return Events;
}

// A table statement's table is missing and IF EXISTS was given.
bool SkipMissing(TOMBRIXQueryManager& Query, const std::string& Name) {
    return Query.FOnlyIfExists && !DatabaseOf(Query).TableExists(Name, false, false);
}

void CreateTable(TOMBRIXQueryManager& Query, TState& State) {
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    const std::string& Name = Query.FSourceTables.front()->FTableName;
    if (Query.FOnlyIfNotExists && Database.TableExists(Name, false, false)) return;
    OMBRIXCreateTable(Database, Name, State.Structure, false);
}

int32_t SecondaryIndexPos(const TOMBRIXTableStructure& S, const std::string& IndexName) {
    for (size_t I = 0; I < S.SecondaryIndexes.size(); ++I) {
        if (SameName(S.SecondaryIndexes[I].IndexName(), IndexName)) return static_cast<int32_t>(I);
    }
    return -1;
}

// CREATE INDEX: the table read shared for an index of that name, then the index added.
bool CreateIndex(TOMBRIXQueryManager& Query, const std::string& Name) {
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    const TOMBRIXCreateIndex& Index = *Query.FCreateIndexes.front();
    const TOMBRIXTableStructure S = OMBRIXReadTableStructure(Database, Name);
    if (Query.FOnlyIfNotExists && SecondaryIndexPos(S, Index.FIndexName) >= 0) return true;
    const TNamedIndex Named = NamedIndex(Index);
    const TOMBRIXIndexDefinition Definition = Resolve(Named, S.Fields, [&](size_t K) {
        Query.ExecuteError("Expected column name but instead found " + Named.Keys[K].first);
    });
    TStatementLosses Losses(Query);
    OMBRIXAddIndex(Database, Name, Definition, false, EventsOf(Query, &Losses));
    return !Losses.Abandoned(Name, nullptr);
}

// DROP INDEX: PRIMARY returns to the automatic primary index.
void DropIndex(TOMBRIXQueryManager& Query, const std::string& Name) {
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    const std::string& IndexName = Query.FCreateIndexes.front()->FIndexName;
    if (Query.FOnlyIfExists) {
        const TOMBRIXTableStructure S = OMBRIXReadTableStructure(Database, Name);
        const bool Primary = SameName(IndexName, "PRIMARY");
        if (Primary ? S.PrimaryIndex.KeyFieldCount() == 0 : SecondaryIndexPos(S, IndexName) < 0) return;
    }
    OMBRIXDeleteIndex(Database, Name, IndexName);
}

// ALTER TABLE
//
// The changes are applied in order to the table's structure, with index columns kept by
// name while columns come and go; then the table is changed (in place, by index rebuild or
// by rewrite, as the difference needs) when anything changed. A column keeps its field
// number through every change, so the restructure carries its values over (converting them
// for a new type); an added column takes a number the table does not have and starts blank.
// Decided here: the changes are read against the table when the statement runs (not when it
// is prepared), so that ALTER TABLE IF EXISTS on a missing table can be prepared; their
// errors are execution errors (11950), and come after the check that the table can be had
// exclusively.
bool AlterTable(TOMBRIXQueryManager& Query, const std::string& Name) {
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    { TCursorOwner Exclusive(Database, Name, true); }
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(Database, Name);
    const std::vector<TOMBRIXFieldDefinition> Original = S.Fields;
    uint16_t NextNum = 1;
    for (const TOMBRIXFieldDefinition& Field : Original) NextNum = std::max<uint16_t>(NextNum, Field.FieldNum() + 1);
    auto ColumnName = [&](uint16_t Num) -> std::string {
        if (Num == OMBRIX_RECORDID_FIELD_NUM) return OMBRIX_RECORDID_FIELD_NAME;
        if (Num == OMBRIX_RECORDHASH_FIELD_NUM) return OMBRIX_RECORDHASH_FIELD_NAME;
        for (const TOMBRIXFieldDefinition& Field : Original) {
            if (Field.FieldNum() == Num) return Field.FieldName();
        }
        return std::string();
    };
    auto Keyed = [&](const TOMBRIXIndexDefinition& Definition) {
        TNamedIndex Index{Definition, {}};
        for (uint32_t K = 0; K < Definition.KeyFieldCount(); ++K)
            Index.Keys.emplace_back(ColumnName(Definition.KeyField(K)), Definition.KeyFieldDescends(K));
        return Index;
    };
    bool AutoPrimary = S.PrimaryIndex.KeyFieldCount() == 0;
    std::vector<TNamedIndex> Indexes{Keyed(S.PrimaryIndex)};  // 0 primary, then the secondary ones
    for (const TOMBRIXIndexDefinition& Index : S.SecondaryIndexes) Indexes.push_back(Keyed(Index));
    std::vector<std::string> TextKeys;
    for (const uint16_t Num : S.TextIndexFields) TextKeys.push_back(ColumnName(Num));
    bool Changed = false;
    auto Find = [&](const std::string& Column) -> int32_t {
        for (size_t F = 0; F < S.Fields.size(); ++F) {
            if (SameName(S.Fields[F].FieldName(), Column)) return static_cast<int32_t>(F);
        }
        return -1;
    };
    auto Move = [&](size_t From, int32_t AtPos) {
        if (AtPos <= 0) return;
        const size_t To = std::min<size_t>(static_cast<size_t>(AtPos - 1), S.Fields.size() - 1);
        const TOMBRIXFieldDefinition Field = S.Fields[From];
        S.Fields.erase(S.Fields.begin() + static_cast<std::ptrdiff_t>(From));
        S.Fields.insert(S.Fields.begin() + static_cast<std::ptrdiff_t>(To), Field);
    };
    auto Rename = [&](const std::string& From, const std::string& To) {
        for (TNamedIndex& Index : Indexes) {
            for (auto& Key : Index.Keys) {
                if (SameName(Key.first, From)) Key.first = To;
            }
        }
        for (std::string& Key : TextKeys) {
            if (SameName(Key, From)) Key = To;
        }
    };
    for (auto& Change : Query.FCreateFields) {
        const int32_t At = Find(Change->FFieldName);
        if (Change->FAddField) {
            if (At >= 0) {
                if (Change->FOnlyIfNotExists) continue;
                Query.ExecuteError("Duplicate " + Change->FFieldName + " column not allowed");
            }
            S.Fields.push_back(FieldFrom(*Change, NextNum++));
            Move(S.Fields.size() - 1, Change->FAtPos);
        } else if (At < 0) {
            if (Change->FOnlyIfExists) continue;
            Query.ExecuteError("The column " + Change->FFieldName + " does not exist in the table " + Name);
        } else if (Change->FDropField) {
            for (size_t I = AutoPrimary ? 1 : 0; I < Indexes.size(); ++I) {
                for (auto& Key : Indexes[I].Keys) {
                    const std::string IndexName = I == 0 ? std::string("Primary") : Indexes[I].Flags.IndexName();
                    if (SameName(Key.first, Change->FFieldName))
                        Query.ExecuteError("The column " + Change->FFieldName + " is a column of the index " +
                                           IndexName + " and cannot be dropped");
                }
            }
            for (const std::string& Column : TextKeys) {
                if (SameName(Column, Change->FFieldName))
                    Query.ExecuteError("The column " + Change->FFieldName +
                                       " is a column of the full-text index and cannot be dropped");
            }
            S.Fields.erase(S.Fields.begin() + At);
        } else {
            // REDEFINE: a new name and type, a new type, or new attributes only.
            const TOMBRIXFieldDefinition Before = S.Fields[static_cast<size_t>(At)];
            TOMBRIXCreateField Column;
            Column.FFieldName = Change->FNewFieldName.empty() ? Before.FieldName() : Change->FNewFieldName;
            const bool Retyped = !Change->FNewFieldName.empty() || Change->FExpressionTokens != nullptr;
            Column.FDataType = Retyped ? Change->FDataType : Before.DataType();
            Column.FSubType = Retyped ? Change->FSubType : Before.SubType();
            Column.FLength = Retyped ? Change->FLength : Before.Length();
            Column.FDecimals = Retyped ? Change->FDecimals : Before.Decimals();
            TOMBRIXFieldDefinition Field = FieldFrom(Column, Before.FieldNum());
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
            if (!SameName(Column.FFieldName, Before.FieldName())) Rename(Before.FieldName(), Column.FFieldName);
            S.Fields[static_cast<size_t>(At)] = Field;
            Move(static_cast<size_t>(At), Change->FAtPos);
        }
        Changed = true;
    }
    for (auto& Parsed : Query.FCreateIndexes) {
        if (Parsed->FDropIndex) {
            Changed = Changed || !AutoPrimary;
            AutoPrimary = true;
            continue;
        }
        if (Parsed->IsPrimary()) {
            if (Parsed->FAddIndex && !AutoPrimary)
                Query.ExecuteError("Cannot REDEFINE an existing primary index using the ADD keyword");
            Indexes.front() = NamedIndex(*Parsed);
            AutoPrimary = false;
        } else {
            // REDEFINE replaces the index of that name; ADD of a name in use is refused with
            // the table's own check (10027).
            size_t Found = 0;
            for (size_t I = 1; I < Indexes.size() && !Parsed->FAddIndex; ++I) {
                if (SameName(Indexes[I].Flags.IndexName(), Parsed->FIndexName)) Found = I;
            }
            if (Found != 0) Indexes[Found] = NamedIndex(*Parsed);
            else Indexes.push_back(NamedIndex(*Parsed));
        }
        Changed = true;
    }
    if (Query.FCreateTextIndex) {
        TextKeys.clear();
        for (auto& Column : Query.FCreateTextIndex->FFieldsList) TextKeys.push_back(Column->FFieldName);
        Changed = true;
    }
    Changed = ApplyTableOptions(Query, S, false) || Changed;
    Changed = ApplyTextParams(Query, S) || Changed;
    Query.FStructureAltered = Changed;
    if (!Changed) return true;
    auto Missing = [&](const std::string& Column) {
        Query.ExecuteError("Expected column name but instead found " + Column);
    };
    auto Build = [&](const TNamedIndex& Index) {
        return Resolve(Index, S.Fields, [&](size_t K) { Missing(Index.Keys[K].first); });
    };
    S.PrimaryIndex = AutoPrimary ? TOMBRIXIndexDefinition() : Build(Indexes.front());
    S.SecondaryIndexes.clear();
    for (size_t I = 1; I < Indexes.size(); ++I) S.SecondaryIndexes.push_back(Build(Indexes[I]));
    S.TextIndexFields.clear();
    for (const std::string& Column : TextKeys) {
        const uint16_t Num = ColumnNumber(S.Fields, Column);
        if (Num == 0) Missing(Column);
        S.TextIndexFields.push_back(Num);
    }
    TStatementLosses Losses(Query);
    if (OMBRIXAlterTable(Database, Name, S, Query.FNoBackups, EventsOf(Query, &Losses)) != akNothing) return true;
    return !Losses.Abandoned(Name, &S);
}

// A one-character option text (DELIMITER, DECIMAL).
char SingleCharacter(TOMBRIXQueryManager& Query, const std::string& Text, const char* Option) {
    if (Text.size() != 1) Query.ExecuteError(std::string("The ") + Option + " must be a single character");
    return Text.front();
}

// EXPORT and IMPORT TABLE: the columns of COLUMNS ( ... ) by name, else all, at most 1023.
// The cursor is exclusive only with EXCLUSIVE. Decided here: a column name the table does
// not have raises 9985 (as an unknown column of an import's header line does).
int32_t ExportOrImport(TOMBRIXQueryManager& Query, const std::string& Name, bool& Completed) {
    constexpr size_t MaxColumns = 1023;
    const char Delimiter = SingleCharacter(Query, Query.FDelimiter, "DELIMITER");
    const char DecSeparator = SingleCharacter(Query, Query.FDecSeparator, "DECIMAL separator");
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    TCursorOwner Cursor(Database, Name, Query.FResultExclusive);
    std::vector<TOMBRIXFieldDefinition> Columns;
    if (Query.FFields.empty()) {
        for (uint16_t Num = 1; Num <= Cursor->FieldCount() && Columns.size() < MaxColumns; ++Num)
            Columns.push_back(*Cursor->GetFieldDefinition(Num));
    }
    for (const std::string& Column : Query.FFields) {
        const TOMBRIXFieldDefinition* Field = Cursor->GetFieldDefinitionByName(Column);
        if (Field == nullptr || Field->IsPseudoField())
            Engine().RaiseError(OMBRIX_OUTOFRANGE, {.DatabaseName = Database.GetProperDatabaseName(),
                                                    .TableName = Name, .FieldName = Column});
        if (Columns.size() < MaxColumns) Columns.push_back(*Field);
    }
    const TOMBRIXMaintenanceEvents Events = EventsOf(Query);
    if (Query.FQueryType == qtExportTable) {
        try {
            return OMBRIXExportTable(*Cursor, Query.FResultFile, Delimiter, Columns, Query.FDateFormat,
                                     Query.FTimeFormat, DecSeparator, Query.FHeaders, Events.OnProgress);
        } catch (const TStatementStopped&) {
            Completed = false;
            return 0;
        }
    }
    const int32_t Before = Cursor->GetRecordCount();
    try {
        return OMBRIXImportTable(*Cursor, Query.FResultFile, Delimiter, Columns, Query.FDateFormat, Query.FTimeFormat,
                                 DecSeparator, Query.FHeaders, Events.OnProgress);
    } catch (const TStatementStopped&) {
        // The rows appended before the stop stay: they are the rows imported.
        Completed = false;
        return Cursor->GetRecordCount() - Before;
    }
}

// OPTIMIZE, VERIFY, REPAIR, UPGRADE, EMPTY, DROP, RENAME, EXPORT and IMPORT TABLE.
int32_t RunTableStatement(TOMBRIXQueryManager& Query, const std::string& Name, bool& Completed) {
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    if (SkipMissing(Query, Name)) return 0;
    try {
        switch (Query.FQueryType) {
            case qtOptimizeTable:
                return OMBRIXOptimizeTable(Database, Name, Query.FResultIndexName, Query.FNoBackups, EventsOf(Query));
            case qtVerifyTable:
                OMBRIXRepairTable(Database, Name, {.VerifyOnly = true}, EventsOf(Query));
                return 0;
            case qtRepairTable:
                OMBRIXRepairTable(Database, Name, {.ForceIndexRebuild = Query.FForceIndexRebuild}, EventsOf(Query));
                return 0;
            case qtUpgradeTable:
                OMBRIXUpgradeTable(Database, Name, EventsOf(Query));
                return 0;
            case qtEmptyTable:
                return static_cast<int32_t>(OMBRIXEmptyTable(Database, Name));
            case qtDropTable:
                OMBRIXDeleteTable(Database, Name);
                return 0;
            case qtRenameTable:
                OMBRIXRenameTable(Database, Name, Query.FNewResultTableName);
                return 0;
            case qtExportTable:
            case qtImportTable:
                return ExportOrImport(Query, Name, Completed);
            default:
                return 0;
        }
    } catch (const TStatementStopped&) {
        Completed = false;
        return 0;
    }
}

// The index and structure statements, stopped through the abort handler as a whole.
bool RunStructureStatement(TOMBRIXQueryManager& Query, const std::string& Name) {
    if (SkipMissing(Query, Name)) return true;
    try {
        switch (Query.FQueryType) {
            case qtCreateIndex:
                return CreateIndex(Query, Name);
            case qtDropIndex:
                DropIndex(Query, Name);
                return true;
            default:
                return AlterTable(Query, Name);
        }
    } catch (const TStatementStopped&) {
        return false;
    }
}

void RunTransactionStatement(TOMBRIXQueryManager& Query) {
    TOMBRIXDatabaseManager& Database = DatabaseOf(Query);
    const bool Active = Database.InTransaction();
    // A directory database is opened without a name (the driver gives only the directory):
    // its messages name the directory then, as the engine's own errors do.
    const std::string Named = Database.Name().empty() ? Database.GetProperDatabaseName() : Database.Name();
    if (Query.FQueryType == qtStartTransaction) {
        if (Active) Query.ExecuteError("Transaction already in progress for " + Named + " database");
        for (const std::string& Table : Query.FTransactionTables) CheckOwnDatabase(Query, Table);
        Database.StartTransaction(false, Query.FTransactionTables);
        return;
    }
    if (!Active) Query.ExecuteError("No transaction in progress for " + Named + " database");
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
        case qtStartTransaction:
        case qtRollback:
        case qtCommit:
            RunTransactionStatement(Query);
            break;
        case qtCreateIndex:
        case qtDropIndex:
        case qtAlterTable:
            Completed = RunStructureStatement(Query, Name);
            break;
        case qtOptimizeTable:
        case qtVerifyTable:
        case qtRepairTable:
        case qtUpgradeTable:
        case qtEmptyTable:
        case qtDropTable:
        case qtRenameTable:
        case qtExportTable:
        case qtImportTable:
            Rows = RunTableStatement(Query, Name, Completed);
            break;
        default:
            Query.ExecuteError(std::string("The ") + StatementTypeName(Query.FQueryType) +
                               " statement cannot be executed");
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

