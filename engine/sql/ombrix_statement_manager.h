// The SQL statement of an ODBC statement: TOMBRIXStatementManager.
//
// A statement manager is made on a database, prepares one statement text at a time (each
// prepare replaces the previous parse), receives parameter values, executes and hands back a
// result cursor, the rows affected, the execution time and, on request, a plan text. It
// parses with its own TOMBRIXExprParser, into one TOMBRIXQueryManager, and leaves the work
// against the database to the TOMBRIXQueryExecutor it was given. Its TOMBRIXExprVerifier
// reports the errors found while preparing, with the same code, database and context. Without an executor a
// statement is still parsed and checked (preparing reports every syntax error), and
// executing it raises 11950.
//
// Parameters: every "?" that the parser accepts (where the statement allows parameters)
// gets a constant token of its own in FConstantParameters, in order of appearance
// (sub-queries included); the "?" node of the tree points at it through FParamExpToken.
// SetStatementParameters fills those constants from a parameter record:
//
//   at each parameter's offset:  1 byte   null indicator (0: NULL)
//                                then     the value in field value layout (DataSize bytes),
//                                         or for a BLOB a 32-bit length and a pointer to the
//                                         bytes (the token receives a copy; a memo keeps one
//                                         more byte, a zero terminator)
//
// Ownership: the statement registers with its database on creation and unregisters when it
// is freed. The database frees the statements still registered when it goes, so a statement
// manager is made with new and freed by whichever of its user and its database goes first.
//
// Thread safety: one thread at a time; no exception leaves the engine's exported functions
// (the ODBC layer catches them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/expr/ombrix_expr_parser.h"
#include "engine/expr/ombrix_expr_token.h"
#include "engine/expr/ombrix_expr_verifier.h"
#include "engine/sql/ombrix_query_executor.h"
#include "engine/sql/ombrix_query_manager.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/support/ombrix_base.h"

namespace ombrix {

class TOMBRIXCursor;
class TOMBRIXDatabaseManager;

class TOMBRIXStatementManager : public TOMBRIXBaseObject, public TOMBRIXExprParserOwner {
public:
    // Percentage done of a long operation.
    using TProgressEvent = std::function<void(uint8_t PercentDone)>;
    // Asked during execution; setting Abort ends the execution early without an error.
    using TAbortProgressEvent = std::function<void(uint8_t PercentDone, bool& Abort)>;
    // A record or value lost by a restructure or an index creation (Cause: 0 unknown, 1 key
    // violation, 2 validity check, 3 column dropped, 4 conversion). Continue false abandons
    // the operation; StopAsking keeps the last answer for the rest of it.
    using TDataLostEvent =
        std::function<void(uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking)>;

    // Registers with Owner. The executor may be none (parse and check only).
    explicit TOMBRIXStatementManager(TOMBRIXDatabaseManager& Owner,
                                     std::unique_ptr<TOMBRIXQueryExecutor> QueryExecutor = nullptr);
    ~TOMBRIXStatementManager() override;

    // --- Operations ------------------------------------------------------------------------
    // Parses and prepares SQLText. The offsets are added to the line and column of every
    // error (line 1 of the text is line 1 + SQLLineOffset). A failed prepare leaves the
    // statement unprepared.
    void PrepareStatement(const std::string& SQLText, uint32_t SQLLineOffset = 0, uint32_t SQLColumnOffset = 0);
    // Copies parameter values into the constant parameter tokens: for each index below both
    // ParamCount and the number of markers.
    void SetStatementParameters(uint16_t ParamCount, const TOMBRIXFieldDefinition* ParamDefinitions,
                                const uint8_t* RecordBuffer);
    // Runs the prepared statement. ResultSet receives the result cursor of a SELECT (none
    // otherwise); PlanText the plan lines joined by line feeds when GenPlan is set, else
    // nothing. The Send flags matter to a server only.
    void ExecuteStatement(TOMBRIXCursor*& ResultSet, uint16_t ParamCount = 0,
                          const TOMBRIXFieldDefinition* ParamDefinitions = nullptr,
                          const uint8_t* RecordBuffer = nullptr, bool GenPlan = false, std::string* PlanText = nullptr,
                          bool SendProgress = false, bool SendDataLost = false, bool SendLog = false);
    void SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName, bool SendProgress);
    // Frees the parse, the parameters and the plan.
    void Reset();
    TOMBRIXCursor* GetResultCursor() const;
    void SetMaxNumOfRows(int32_t Value);
    // Raises 11950 (OMBRIX_SQLEXEC) with the message and the database name.
    [[noreturn]] void ExecuteError(const std::string& ErrorMessage) const;

    // --- TOMBRIXExprParserOwner ------------------------------------------------------------
    void AddParameter(TOMBRIXExprToken* ParameterToken) override;
    TOMBRIXBaseObject* ParseSubSelect(TOMBRIXExprParser& Parser) override;

    // --- Properties ------------------------------------------------------------------------
    TOMBRIXDatabaseManager& DatabaseManager() const { return FDatabaseManager; }
    bool Prepared() const { return FPrepared; }
    uint8_t StatementType() const { return FStatementType; }
    double ExecutionTime() const { return FExecutionTime; }
    bool WantLiveResult() const { return FWantLiveResult; }
    void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
    int32_t MaxNumOfRows() const { return FMaxNumOfRows; }
    bool IsLiveResult() const { return FIsLiveResult; }
    bool InPlaceResult() const { return FInplaceResult; }
    bool SelectAllColumns() const { return FSelectAllColumns; }
    const std::string& TableName() const { return FTableName; }
    int32_t RowsAffected() const { return FRowsAffected; }
    uint32_t ParametersCount() const { return FParametersCount; }
    TOMBRIXExprToken* Parameter(uint32_t Index) const {
        return Index < FConstantParameters.size() ? FConstantParameters[Index].get() : nullptr;
    }
    TOMBRIXQueryManager* QueryManager() const { return FQueryManager.get(); }
    TOMBRIXExprParser* ExpressionParser() const { return FExpressionParser.get(); }
    TOMBRIXExprVerifier* ExpressionVerifier() const { return FExpressionVerifier.get(); }
    TOMBRIXQueryExecutor* QueryExecutor() const { return FQueryExecutor.get(); }
    const std::vector<std::string>& Plan() const { return FPlan; }

    // --- Data (in the order the engine has always declared them) ---------------------------
    TOMBRIXDatabaseManager& FDatabaseManager;
    std::unique_ptr<TOMBRIXExprParser> FExpressionParser;
    std::unique_ptr<TOMBRIXExprVerifier> FExpressionVerifier;
    std::unique_ptr<TOMBRIXQueryManager> FQueryManager;
    uint32_t FParametersCount = 0;
    std::vector<std::unique_ptr<TOMBRIXExprToken>> FConstantParameters;
    TAbortProgressEvent FOnAbortProgress;
    TProgressEvent FOnProgress;
    TOMBRIXSteppedProgressEvent FOnSteppedProgress;
    TDataLostEvent FOnDataLost;
    TOMBRIXLogEvent FOnLog;
    uint8_t FStatementType = qtNone;
    double FExecutionTime = 0;
    bool FWantLiveResult = false;
    int32_t FMaxNumOfRows = -1;
    bool FIsLiveResult = false;
    bool FInplaceResult = false;
    bool FSelectAllColumns = false;
    std::string FTableName;
    int32_t FRowsAffected = 0;
    bool FGeneratePlan = false;
    std::vector<std::string> FPlan;

private:
    // Frees the parse (the executor releases what it holds for each query first).
    void FreeQuery();
    void ReleaseQueries(TOMBRIXQueryManager& Query) noexcept;

    std::unique_ptr<TOMBRIXQueryExecutor> FQueryExecutor;
    bool FPrepared = false;
};

}  // namespace ombrix
