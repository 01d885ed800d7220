/*
 * Takes one SQL statement from text to result: preparing parses it into a tree of query managers,
 * and executing runs that tree and copies back the cursor, the time and the rows affected. Each
 * prepare begins with Reset, which frees the old tree and makes a new parser, verifier and query
 * manager, so pointers into an earlier parse do not survive it. While parsing, the parser calls
 * back into AddParameter and ParseSubSelect, which collect the constants behind the question marks
 * and nest sub-queries. Executing needs a successful prepare first and puts the parameter values
 * into those constants before the query runs.
 */
#include "engine/sql/ombrix_statement_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/ombrix_errors.h"
#include "engine/support/ombrix_text.h"
#include "engine/table/ombrix_database_manager.h"

namespace ombrix {

namespace {

// Offsets start at 1 + the caller's offset; a caller's offset at the very top stays there.
uint32_t FirstNumber(uint32_t Offset) {
    // Adding 1 to the largest 32-bit value would wrap to 0, so that value comes back unchanged; an
    // offset of 4 gives 5.
    return Offset < std::numeric_limits<uint32_t>::max() ? Offset + 1 : Offset;
}

}  // namespace

// The parser, the verifier and the query manager all get this object as their owner. Registration
// comes last, so a constructor that throws while making them leaves no entry in the database.
TOMBRIXStatementManager::TOMBRIXStatementManager(TOMBRIXDatabaseManager& Owner,
                                                 std::unique_ptr<TOMBRIXQueryExecutor> QueryExecutor)
    : FDatabaseManager(Owner), FQueryExecutor(std::move(QueryExecutor)) {
    FExpressionParser = std::make_unique<TOMBRIXExprParser>(this);
    FExpressionVerifier = std::make_unique<TOMBRIXExprVerifier>(this);
    FQueryManager = std::make_unique<TOMBRIXQueryManager>(this, nullptr, stNone);
    FDatabaseManager.AddStatementManager(this);
}

TOMBRIXStatementManager::~TOMBRIXStatementManager() {
    // The tree is freed here and not left to member destruction: FQueryExecutor is declared last
    // and would be destroyed first, before it could release what it holds for the queries.
    FreeQuery();
    FDatabaseManager.RemoveStatementManager(this);
}

// Walks the tree depth first, so the executor releases sub-queries and merge queries before the
// query that contains them.
void TOMBRIXStatementManager::ReleaseQueries(TOMBRIXQueryManager& Query) noexcept {
    for (auto& Sub : Query.FSubQueries) ReleaseQueries(*Sub);
    for (auto& Merge : Query.FMergeQueries) ReleaseQueries(*Merge);
    // A query that no statement text reached holds nothing.
    if (Query.FQueryType != qtNone) FQueryExecutor->ReleaseQuery(Query);
}

void TOMBRIXStatementManager::FreeQuery() {
    if (FQueryManager && FQueryExecutor) ReleaseQueries(*FQueryManager);
    // The tree goes before the constants, because its parameter nodes point at them through
    // FParamExpToken without owning them.
    FQueryManager.reset();
    FConstantParameters.clear();
    FParametersCount = 0;
}

// Brings back the unprepared state. FWantLiveResult, FMaxNumOfRows and the event handlers are left
// alone, so they carry over to the next prepare.
void TOMBRIXStatementManager::Reset() {
    FreeQuery();
    FExpressionParser = std::make_unique<TOMBRIXExprParser>(this);
    FExpressionVerifier = std::make_unique<TOMBRIXExprVerifier>(this);
    FQueryManager = std::make_unique<TOMBRIXQueryManager>(this, nullptr, stNone);
    FPlan.clear();
    FPrepared = false;
    FStatementType = qtNone;
    FIsLiveResult = false;
    FInplaceResult = false;
    FSelectAllColumns = false;
    FTableName.clear();
    FRowsAffected = 0;
    FExecutionTime = 0;
}

void TOMBRIXStatementManager::PrepareStatement(const std::string& SQLText, uint32_t SQLLineOffset,
                                               uint32_t SQLColumnOffset) {
    Reset();
    // Taken after Reset, which replaces both objects; references from before it would dangle.
    TOMBRIXExprParser& Parser = *FExpressionParser;
    TOMBRIXQueryManager& Query = *FQueryManager;
    Parser.FErrorCode = OMBRIX_SQLPARSE;
    Parser.FErrorDBName = FDatabaseManager.GetProperDatabaseName();
    Parser.FErrorTableName.clear();
    Parser.FErrorContext = "SQL statement";
    // ParseSubSelect reads this context to find the query that a nested SELECT belongs to.
    Parser.FObjectContext = &Query;
    TOMBRIXExprVerifier& Verifier = *FExpressionVerifier;
    Verifier.FErrorCode = OMBRIX_SQLPARSE;
    Verifier.FErrorDBName = Parser.FErrorDBName;
    Verifier.FErrorTableName.clear();
    Verifier.FErrorContext = Parser.FErrorContext;
    try {
        Parser.SetExpression(SQLText, FirstNumber(SQLLineOffset), FirstNumber(SQLColumnOffset));
        Parser.NextToken();
        Query.ParseQuery(nullptr);
        FStatementType = Query.FQueryType;
        // Only a SELECT follows the caller's live result and row limit settings; every other type
        // gets fixed values. Both are set before PrepareQuery, which reports through FLiveResult
        // what was granted.
        if (FStatementType == qtSelect) {
            Query.FWantLiveResult = FWantLiveResult;
            Query.FMaxNumOfRows = FMaxNumOfRows;
        } else {
            Query.FWantLiveResult = true;
            Query.FMaxNumOfRows = -1;
        }
        Query.PrepareQuery();
        FIsLiveResult = Query.FLiveResult;
        FInplaceResult = Query.FInPlaceResult;
        FSelectAllColumns = Query.FSelectAllColumns;
        // Counted after parsing, since AddParameter fills the list as the parser meets the
        // markers.
        FParametersCount = static_cast<uint32_t>(FConstantParameters.size());
        switch (FStatementType) {
            case qtInsert:
            case qtUpdate:
            case qtDelete:
                FTableName = Query.FSourceTables.empty() ? std::string() : Query.FSourceTables.front()->FTableName;
                break;
            default:
                // The test relies on the order of the statement type constants: a type without a
                // case above reports a table name only when it lies between qtCreateTable and
                // qtDropIndex. Otherwise the name stays empty, as Reset left it.
                if (FStatementType >= qtCreateTable && FStatementType <= qtDropIndex) {
                    // The table the executor opened; before that, the table the statement names.
                    if (!Query.FResultTableName.empty()) FTableName = Query.FResultTableName;
                    else if (!Query.FSourceTables.empty()) FTableName = Query.FSourceTables.front()->FTableName;
                }
                break;
        }
        FPrepared = true;
    } catch (...) {
        // A failed prepare leaves nothing prepared.
        Reset();
        throw;
    }
}

void TOMBRIXStatementManager::SetStatementParameters(uint16_t ParamCount, const TOMBRIXFieldDefinition* ParamDefinitions,
                                                     const uint8_t* RecordBuffer) {
    // Surplus values are ignored and surplus markers keep what they had: with 3 markers and 2
    // values, the third stays at its value from an earlier execution, or NULL if it never got one.
    const size_t Count = std::min<size_t>(ParamCount, FConstantParameters.size());
    if (Count == 0) return;
    if (ParamDefinitions == nullptr || RecordBuffer == nullptr)
        ExecuteError("Parameter values were given without their definitions or record");
    for (size_t I = 0; I < Count; ++I) {
        const TOMBRIXFieldDefinition& Definition = ParamDefinitions[I];
        TOMBRIXExprToken& Token = *FConstantParameters[I];
        const uint8_t* At = RecordBuffer + Definition.Offset();
        // The type comes from the definition at each call, so the same marker may receive another
        // type in the next execution.
        Token.FDataType = Definition.DataType();
        Token.FSubType = Definition.SubType();
        Token.FDataDecimals = Definition.DataDecimals();
        const bool IsNull = At[0] == 0;
        if (Definition.IsBlob()) {
            // A 32-bit length and a pointer to the bytes.
            uint32_t Length = 0;
            // Length and pointer are copied out with memcpy because they sit at arbitrary,
            // possibly unaligned offsets in the record.
            const uint8_t* Bytes = nullptr;
            std::memcpy(&Length, At + 1, sizeof(Length));
            std::memcpy(&Bytes, At + 1 + sizeof(Length), sizeof(Bytes));
            // For a NULL the length is forced to zero, so the pointer is neither checked nor
            // followed.
            if (IsNull) Length = 0;
            if (Length > 0 && Bytes == nullptr)
                ExecuteError("Parameter " + std::to_string(I + 1) + " gives a BLOB length without its data");
            const bool Memo = Definition.SubType() == stMemo;
            // The extra byte keeps the memo's terminator inside the token: 5 characters take 6
            // bytes with the zero at index 5, and a NULL or empty memo still takes 1.
            Token.SetDataSize(Length + (Memo ? 1 : 0));
            if (Length > 0) std::memcpy(Token.Value(), Bytes, Length);
            if (Memo) Token.Value()[Length] = 0;
        } else {
            // The value bytes are copied for a NULL too, so the record must have room for them
            // even then; FIsNull tells whether they count.
            const uint32_t Size = Definition.DataSize();
            Token.SetDataSize(Size);
            std::memcpy(Token.Value(), At + 1, Size);
        }
        Token.FIsNull = IsNull;
    }
}

void TOMBRIXStatementManager::ExecuteStatement(TOMBRIXCursor*& ResultSet, uint16_t ParamCount,
                                               const TOMBRIXFieldDefinition* ParamDefinitions,
                                               const uint8_t* RecordBuffer, bool GenPlan, std::string* PlanText,
                                               bool SendProgress, bool SendDataLost, bool SendLog) {
    // Both outputs are cleared before the first check, so a call that raises an error does not
    // leave the caller with an earlier cursor or plan.
    ResultSet = nullptr;
    if (PlanText != nullptr) PlanText->clear();
    if (!FPrepared) ExecuteError("The statement has not been prepared");
    FGeneratePlan = GenPlan;
    FPlan.clear();
    if (ParamCount > 0) SetStatementParameters(ParamCount, ParamDefinitions, RecordBuffer);
    TOMBRIXQueryManager& Query = *FQueryManager;
    Query.ExecuteQuery(ResultSet);
    // Reached only when the query ran without an exception. After a failed run the time and row
    // count of the previous one remain, and the SQL trigger below is not called.
    FExecutionTime = Query.FExecutionTime;
    FRowsAffected = Query.FRowsAffected;
    Engine().SQLTrigger(&FDatabaseManager.SessionManager(), &FDatabaseManager, FStatementType, Query.FStatementText,
                        FExecutionTime, FRowsAffected);
    if (GenPlan && PlanText != nullptr) {
        for (size_t I = 0; I < FPlan.size(); ++I) {
            if (I > 0) *PlanText += '\n';
            *PlanText += FPlan[I];
        }
    }
}

void TOMBRIXStatementManager::SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                                                bool SendProgress) {
    if (!FPrepared) ExecuteError("The statement has not been prepared");
    FQueryManager->SaveResultToTable(NewDatabaseName, NewTableName, SendProgress);
}

TOMBRIXCursor* TOMBRIXStatementManager::GetResultCursor() const {
    return FQueryManager ? FQueryManager->FResultCursor : nullptr;
}

void TOMBRIXStatementManager::SetMaxNumOfRows(int32_t Value) {
    FMaxNumOfRows = Value;
    // Passes a new limit on to a SELECT that is already prepared; other types keep the -1 that
    // PrepareStatement gave them.
    if (FQueryManager && FStatementType == qtSelect) FQueryManager->FMaxNumOfRows = Value;
}

void TOMBRIXStatementManager::ExecuteError(const std::string& ErrorMessage) const {
    Engine().RaiseError(OMBRIX_SQLEXEC,
                        {.DatabaseName = FDatabaseManager.GetProperDatabaseName(), .Message = ErrorMessage});
}

void TOMBRIXStatementManager::AddParameter(TOMBRIXExprToken* ParameterToken) {
    auto Constant = std::make_unique<TOMBRIXExprToken>();
    Constant->FTokenType = etCONST;
    Constant->FTokenOperator = eoCONST;
    Constant->FTokenLiteral = "?";
    Constant->FIsParameter = true;
    // NULL until SetStatementParameters supplies a value, so a marker that never receives one
    // executes as NULL.
    Constant->FIsNull = true;
    Constant->FLine = ParameterToken->FLine;
    Constant->FColumn = ParameterToken->FColumn;
    ParameterToken->FParamExpToken = Constant.get();
    FConstantParameters.push_back(std::move(Constant));
}

TOMBRIXBaseObject* TOMBRIXStatementManager::ParseSubSelect(TOMBRIXExprParser& Parser) {
    auto* Current = dynamic_cast<TOMBRIXQueryManager*>(Parser.FObjectContext);
    // The parser's context must be a query manager, because the sub-query becomes a child of it.
    if (Current == nullptr) Parser.InvalidExpressionError();
    return Current->ParseSubQuery(stSubSelect);
}

}  // namespace ombrix
