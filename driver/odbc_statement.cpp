/*
 * Runs the life of one ODBC statement, from SQL text through preparation and execution to the
 * description of its result and its attributes. SetText cuts the first statement out of the text
 * with the scanner, PrepareCurrent hands it to an engine statement manager and fills the
 * descriptors, and StartExecution runs it once per parameter set or as a script. FState records
 * how far this has come, and many entry points check it before acting. Execution can pause for
 * parameter data: the current set and parameter are kept in members so that ParamData can resume
 * RunExecution. The ODBC entry points run their bodies inside Guard.
 */
#include "driver/odbc_statement.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "driver/odbc_catalog.h"
#include "driver/odbc_connection.h"
#include "driver/odbc_convert.h"
#include "driver/odbc_datasource.h"
#include "driver/odbc_descriptor.h"
#include "driver/odbc_environment.h"
#include "driver/odbc_handles.h"
#include "driver/odbc_types.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/cursor/ombrix_cursor.h"
#include "engine/sql/ombrix_sql_parse_objects.h"
#include "engine/sql/ombrix_sql_statement_executor.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/table/ombrix_database_manager.h"

namespace ombrix {

namespace {

constexpr const char* InvalidCursorState = "Invalid cursor state";
constexpr const char* OperationCancelled = "Operation cancelled";
constexpr const char* InvalidIndex = "Invalid descriptor index";
constexpr const char* OptionChanged = "Option value changed";
constexpr const char* CannotSetNow = "Attribute cannot be set now";
constexpr const char* InvalidAttribute = "Invalid attribute/option identifier";
constexpr const char* InvalidValue = "Invalid attribute value";

// ODBC passes integer attributes in the pointer argument itself, so the pointer's value is the
// number and must not be dereferenced.
SQLLEN IntegerOf(SQLPOINTER Value) { return static_cast<SQLLEN>(reinterpret_cast<intptr_t>(Value)); }

// Control characters and the zero byte count as whitespace too. The unsigned cast keeps UTF-8
// bytes from 0x80 up from turning negative and being taken for spaces.
bool IsSpace(char C) { return static_cast<unsigned char>(C) <= 32; }
char Lower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Scanner

std::string TODBCSQLScanner::NextStatement(std::string_view Text, bool EscapeScan) {
    std::string Out;
    StartLine = Line;
    StartColumn = Column;
    size_t I = Pos - 1;
    const size_t N = Text.size();
    // Moves over Count characters, copying them when asked, and counts lines: a carriage
    // return, a line feed, or the pair of both end one line.
    auto Move = [&](size_t Count, bool Copy) {
        // In a CR LF pair the carriage return ends the line and the line feed after it changes
        // neither count, so the pair is one line. Characters that are dropped from the output are
        // still counted, which keeps the numbers true to the source text.
        for (size_t End = std::min(N, I + Count); I < End; ++I) {
            const char C = Text[I];
            if (Copy) Out.push_back(C);
            if (C == '\r' || (C == '\n' && (I == 0 || Text[I - 1] != '\r'))) {
                ++Line;
                Column = 1;
            } else if (C != '\n') {
                ++Column;
            }
        }
    };
    // Looking past the end gives a zero byte, so the two-character tests below need no bounds
    // check of their own.
    auto At = [&](size_t J) { return J < N ? Text[J] : '\0'; };
    // Whitespace and comments at I: copied; false when there are none.
    auto CopyGap = [&]() {
        // The check against N matters because At answers zero at the end of the text, and zero
        // counts as whitespace.
        if (IsSpace(At(I)) && I < N) {
            Move(1, true);
            return true;
        }
        if (At(I) == '-' && At(I + 1) == '-') {
            // The comment stops before its line break, which the next round copies as whitespace
            // and counts as a line.
            size_t J = I + 2;
            while (J < N && Text[J] != '\r' && Text[J] != '\n') ++J;
            Move(J - I, true);
            return true;
        }
        if (At(I) == '/' && At(I + 1) == '*') {
            // A comment that is not closed runs to the end of the text. No semicolon inside it can
            // end the statement.
            const size_t Close = Text.find("*/", I + 2);
            Move(Close == std::string_view::npos ? N - I : Close + 2 - I, true);
            return true;
        }
        return false;
    };
    while (I < N) {
        if (CopyGap()) continue;
        const char C = Text[I];
        if (C == '\'' || C == '"') {
            // A doubled quote belongs to the literal, so 'it''s; here' is copied as one piece and
            // its semicolon does not split the text. An unclosed literal takes the rest of the
            // text.
            size_t J = I + 1;
            while (J < N) {
                if (Text[J] == C) {
                    if (At(J + 1) == C) {
                        J += 2;
                        continue;
                    }
                    ++J;
                    break;
                }
                ++J;
            }
            Move(J - I, true);
            continue;
        }
        if (C == '[') {
            // A bracketed name ends at the first closing bracket. Semicolons, quotes and braces
            // inside it are copied as they are.
            const size_t Close = Text.find(']', I + 1);
            Move(Close == std::string_view::npos ? N - I : Close + 1 - I, true);
            continue;
        }
        if (EscapeScan && C == '{') {
            // Only the escape's wrapping is removed and its content stays. {fn UCASE(x)} comes out
            // as UCASE(x), and {d 'v'} as 'v'.
            Move(1, false);
            while (I < N && IsSpace(Text[I])) Move(1, false);
            const char A = Lower(At(I));
            const char B = Lower(At(I + 1));
            if ((A == 't' && B == 's') || (A == 'o' && B == 'j') || (A == 'f' && B == 'n')) {
                Move(2, false);
                while (I < N && IsSpace(Text[I])) Move(1, false);
            } else if (A == 'd' || A == 't') {
                // The whitespace after a date or time keyword goes too, so that the literal
                // stands where the escape stood.
                Move(1, false);
                while (I < N && IsSpace(Text[I])) Move(1, false);
            }
            continue;
        }
        // The closing brace is dropped wherever it stands outside literals, names and comments, so
        // nested escapes need no counter.
        if (EscapeScan && C == '}') {
            Move(1, false);
            continue;
        }
        if (C == ';') {
            Move(1, false);
            // Whitespace and comments after the semicolon go to the statement just ended. Pos then
            // stands on the first character of the next one, and a text that merely ends in a
            // semicolon and blanks is not taken for a script.
            while (I < N && CopyGap()) {
            }
            break;
        }
        Move(1, true);
    }
    // For the text A; B the first call returns A and a blank, and leaves Pos at 4, the place of B
    // counted from 1. The next call notes column 4 as its start.
    Pos = static_cast<uint32_t>(I + 1);
    return Out;
}

// ---------------------------------------------------------------------------------------
// Life

TODBCStatement::TODBCStatement(TODBCConnection* Owner) : TODBCDiagBase(Owner), FConnection(Owner) {
    TODBCDescriptors& Descriptors = Owner->Descriptors();
    // The statement's own descriptors live in the connection's descriptor list, where each has a
    // handle of its own. A null answer from the list means that it took none.
    auto Implicit = [&](TDescType Kind) {
        auto* Made = static_cast<TODBCDescriptor*>(
            Descriptors.AdoptObject(new TODBCDescriptor(Owner, this, Kind, SQL_DESC_ALLOC_AUTO)));
        if (Made == nullptr) throw std::runtime_error("The connection cannot hold another statement");
        return Made;
    };
    try {
        FARD = Implicit(dtARD);
        FAPD = Implicit(dtAPD);
        FIRD = Implicit(dtIRD);
        FIPD = Implicit(dtIPD);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so descriptors
        // already made have to be given back here.
        for (TODBCDescriptor* Made : {FARD, FAPD, FIRD, FIPD})
            if (Made != nullptr) Descriptors.FreeExistingObject(Made->Handle());
        throw;
    }
    FMaxRows = Owner->MaxRows();
}

TODBCStatement::~TODBCStatement() {
    // The engine statement goes first, because Unprepare still uses FIRD. Only after that are the
    // catalog table dropped and the descriptors freed.
    Unprepare();
    DropCatalogTable(FConnection->CatalogDatabaseManager(), FCatalogTableName);
    // A descriptor allocated by the application can outlive the statement, so it has to forget
    // this statement before the object disappears.
    for (TODBCDescriptor* User : {FUserARD, FUserAPD})
        if (User != nullptr) User->DetachStatement(this);
    TODBCDescriptors& Descriptors = FConnection->Descriptors();
    for (TODBCDescriptor* Own : {FARD, FAPD, FIRD, FIPD}) Descriptors.FreeExistingObject(Own->Handle());
}

bool TODBCStatement::IsImplicitDescriptor(const TODBCDescriptor* Descriptor) const {
    return Descriptor == FARD || Descriptor == FAPD || Descriptor == FIRD || Descriptor == FIPD;
}

SQLINTEGER TODBCStatement::ODBCVersion() const { return FConnection->Environment().ODBCVersion(); }

bool TODBCStatement::IsSelect() const {
    return FStatementManager != nullptr && FStatementManager->StatementType() == qtSelect;
}

// The statement must not keep a pointer to a descriptor that is gone. A descriptor which is not in
// use here changes nothing.
void TODBCStatement::DescriptorFreed(TODBCDescriptor* Descriptor) noexcept {
    if (FUserARD == Descriptor) FUserARD = nullptr;
    if (FUserAPD == Descriptor) FUserAPD = nullptr;
}

bool TODBCStatement::InState(std::initializer_list<TStatementState> States) const {
    return std::find(States.begin(), States.end(), FState) != States.end();
}

void TODBCStatement::InvalidState() { FDiag->SetError("24000", InvalidCursorState); }

// Catalog queries run in the connection's catalog database, other statements in its open database.
// Throwing here spares the callers a null check.
TOMBRIXDatabaseManager& TODBCStatement::StatementDatabase() const {
    TOMBRIXDatabaseManager* Database =
        FCatalogQuery ? FConnection->CatalogDatabaseManager() : FConnection->DatabaseManager();
    if (FConnection->State() != csOpenDatabase || Database == nullptr)
        throw EODBCDriverError("08003", "Connection not open");
    return *Database;
}

// ---------------------------------------------------------------------------------------
// Text and preparation

void TODBCStatement::SetText(std::string Text, bool CatalogQuery) {
    // The engine statement of the previous text still exists after this call. PrepareCurrent,
    // which has to follow, replaces it.
    FState = ssAllocated;
    FCatalogQuery = CatalogQuery;
    FSQLText = std::move(Text);
    FScanner.Reset();
    FNativeSQL = FScanner.NextStatement(FSQLText, FEscapeScan);
    // Text left over after the first statement makes this a script, which StartExecution sends to
    // RunScript instead of the parameter loop.
    FIsScript = !FScanner.AtEnd(FSQLText);
}

void TODBCStatement::ReleaseRowset() noexcept { FFetcher.Close(FResultSet); }

// The fetcher is closed while the cursor pointer is still known, since it needs the cursor to let
// go of what it holds open. The prepared engine statement stays usable.
void TODBCStatement::CloseResult() noexcept {
    ReleaseRowset();
    // The result cursor belongs to the engine statement, which closes it when it executes
    // again or is freed.
    FResultSet = nullptr;
}

// Brings the object back to where it was before any preparation. The result is closed before the
// manager is deleted, because the cursor belongs to that manager. Bindings and attributes are not
// touched.
void TODBCStatement::Unprepare() noexcept {
    CloseResult();
    FExecutedSincePrepareCount = false;
    FRowsAffected = 0;
    delete FStatementManager;
    FStatementManager = nullptr;
    FStatementDatabase = nullptr;
    FIRD->FreeRecords();
    FColumnFields.clear();
    // ExecuteOne compares this pointer with the new result to decide whether the description still
    // holds. A stale value could match a later cursor that happens to get the same address.
    FDescribedCursor = nullptr;
    FAborted = false;
    FState = ssAllocated;
}

void TODBCStatement::UpdateFunctionCode() {
    SQLINTEGER Code = 0;
    // Without an engine statement, or for a type not listed, the function code is 0.
    switch (FStatementManager != nullptr ? FStatementManager->StatementType() : uint8_t{qtNone}) {
        case qtSelect: Code = SQL_DIAG_SELECT_CURSOR; break;
        case qtInsert: Code = SQL_DIAG_INSERT; break;
        case qtUpdate: Code = SQL_DIAG_UPDATE_WHERE; break;
        case qtDelete: Code = SQL_DIAG_DELETE_WHERE; break;
        case qtCreateTable: Code = SQL_DIAG_CREATE_TABLE; break;
        case qtAlterTable: Code = SQL_DIAG_ALTER_TABLE; break;
        case qtDropTable: Code = SQL_DIAG_DROP_TABLE; break;
        case qtCreateIndex: Code = SQL_DIAG_CREATE_INDEX; break;
        case qtDropIndex: Code = SQL_DIAG_DROP_INDEX; break;
        default: break;
    }
    FDiag->SetFunctionCode(Code);
}

// Fills FIRD and FColumnFields from one of two sources: the open cursor if there is one, else the
// select list of the prepared query. FColumnFields maps a result column to a field number of the
// cursor, so entry 0 belongs to column 1. It is called after preparing a SELECT and again by
// ExecuteOne when another cursor turns up.
void TODBCStatement::DescribeResult() {
    const SQLINTEGER Version = ODBCVersion();
    FColumnFields.clear();
    FDescribedCursor = nullptr;
    TOMBRIXCursor* Cursor = FResultSet != nullptr ? FResultSet : FStatementManager->GetResultCursor();
    if (Cursor != nullptr) {
        // The columns in the order of the select list: a live result is a cursor on the table
        // itself, whose fields stand in the table's order.
        if (TOMBRIXQueryManager* Query = FStatementManager->QueryManager()) {
            for (const auto& Result : Query->FResultFields) {
                if (Result->FIsHidden) continue;
                const auto Num = static_cast<uint16_t>(Result->FResultNum);
                if (Cursor->GetFieldDefinition(Num) != nullptr) FColumnFields.push_back(Num);
            }
        }
        // Without a usable select list the visible fields are taken in the cursor's own order.
        if (FColumnFields.empty()) {
            for (uint16_t Num = 1; Num <= Cursor->FieldCount(); ++Num) {
                const TOMBRIXFieldDefinition* Field = Cursor->GetFieldDefinition(Num);
                if (Field != nullptr && !Field->Hidden()) FColumnFields.push_back(Num);
            }
        }
        FRowBookmarkSize = Cursor->GetBookmarkSize();
        // The count leaves out record 0, which describes the bookmark. Columns start at record 1.
        FIRD->ResetRecords(FColumnFields.size());
        FIRD->Record(0).PopulateFromBookmark(FRowBookmarkSize, Version);
        for (size_t I = 0; I < FColumnFields.size(); ++I)
            FIRD->Record(static_cast<SQLSMALLINT>(I + 1))
                .PopulateFromField(*Cursor->GetFieldDefinition(FColumnFields[I]), Version);
        // A result table's fields name the result table as their origin: plain columns of a
        // table take their table, column and required flag from the select list instead.
        if (TOMBRIXQueryManager* Query = FStatementManager->QueryManager()) {
            // Column counts visible results only, in step with the record numbers. Hidden ones
            // have no record and must not move it on.
            SQLSMALLINT Column = 0;
            for (const auto& Result : Query->FResultFields) {
                if (Result->FIsHidden) continue;
                if (++Column > FIRD->DescCount()) break;
                const TOMBRIXSourceTable* Source = Result->FSourceTable;
                // An expression has no column of origin, so its record keeps what the cursor's
                // field gave it.
                if (Source == nullptr || Result->FIsExpression) continue;
                TODBCDescriptorRecord& Record = FIRD->Record(Column);
                Record.FTableName = Source->FTableName;
                Record.FOriginTable = Source->FTableName;
                Record.FOriginColumn = Result->FFieldName;
                Record.FDatabaseName = Source->FDatabaseName;
                if (Source->FCursor != nullptr)
                    if (const TOMBRIXFieldDefinition* Field = Source->FCursor->GetFieldDefinitionByName(Result->FFieldName))
                        Record.FRequired = Field->Required();
            }
        }
        // Marks the description as belonging to this cursor, so that running a live query again
        // can skip the work.
        FDescribedCursor = Cursor;
    } else {
        // Not open before execution (a result table is filled then): the prepared result
        // columns tell names and types.
        std::vector<const TOMBRIXResultField*> Visible;
        if (TOMBRIXQueryManager* Query = FStatementManager->QueryManager())
            for (const auto& Field : Query->FResultFields)
                if (!Field->FIsHidden) Visible.push_back(Field.get());
        // No cursor exists yet to ask, so this size is provisional. FDescribedCursor stays null on
        // this path, which makes ExecuteOne describe the columns again from the real result.
        FRowBookmarkSize = 4;
        FIRD->ResetRecords(Visible.size());
        FIRD->Record(0).PopulateFromBookmark(FRowBookmarkSize, Version);
        for (size_t I = 0; I < Visible.size(); ++I) {
            const TOMBRIXResultField& Result = *Visible[I];
            // The temporary definition exists only to feed PopulateFromField, so both sources fill
            // the records through the same code.
            TOMBRIXFieldDefinition Field(static_cast<uint16_t>(I + 1), Result.FResultName, Result.FResultDataType,
                                         Result.FResultSubType);
            Field.SetDataSize(static_cast<uint16_t>(Result.FResultDataSize));
            Field.SetDataDecimals(Result.FResultDataDecimals);
            // A plain column of a table: the table's own definition, under the result's name.
            if (const TOMBRIXSourceTable* Source = Result.FSourceTable; Source != nullptr && !Result.FIsExpression) {
                if (Source->FCursor != nullptr)
                    if (const TOMBRIXFieldDefinition* Column = Source->FCursor->GetFieldDefinitionByName(Result.FFieldName)) {
                        // The assignment replaces everything set above, including the name. The
                        // result's name therefore has to be put back after it, or a column alias
                        // would be lost.
                        Field = *Column;
                        Field.SetFieldName(Result.FResultName);
                    }
                Field.SetFieldOrigin(Source->FTableName + "." + Result.FFieldName);
                Field.SetFieldDatabaseOrigin(Source->FDatabaseName);
            }
            FIRD->Record(static_cast<SQLSMALLINT>(I + 1)).PopulateFromField(Field, Version);
            // Until a cursor is described, the columns are simply numbered 1, 2, 3 in the order of
            // the visible results.
            FColumnFields.push_back(static_cast<uint16_t>(I + 1));
        }
    }
}

// Turns FNativeSQL into a new engine statement with the current cursor type and row limit. On
// failure the statement is left unprepared and the error passes on to the caller.
void TODBCStatement::PrepareCurrent() {
    Unprepare();
    TOMBRIXDatabaseManager& Database = StatementDatabase();
    // Any concurrency other than read-only becomes SQL_CONCUR_VALUES here, or read-only when the
    // connection is. A setting of SQL_CONCUR_LOCK thus lasts only until the first preparation.
    if (FConcurrency != SQL_CONCUR_READ_ONLY)
        FConcurrency = FConnection->ReadOnly() ? SQL_CONCUR_READ_ONLY : SQL_CONCUR_VALUES;
    auto* Manager = new TOMBRIXStatementManager(Database, std::make_unique<TOMBRIXStatementExecutor>());
    FStatementManager = Manager;
    FStatementDatabase = &Database;
    try {
        // A live result is only asked for. Whether the query can give one is the engine's
        // decision, which IsLiveResult tells later.
        Manager->SetWantLiveResult(FCursorType != SQL_CURSOR_STATIC);
        // ODBC says 0 for no limit, where the engine is given -1.
        Manager->SetMaxNumOfRows(FMaxRows == 0 ? -1 : static_cast<int32_t>(FMaxRows));
        // This is how Cancel reaches running work: it sets FAborted, and the engine asks for it
        // through this callback.
        Manager->FOnAbortProgress = [this](uint8_t, bool& Abort) { Abort = Aborted(); };
        // Errors carry their place in the whole text.
        Manager->PrepareStatement(FNativeSQL, FScanner.StartLine - 1,
                                  FScanner.StartLine == 1 ? FScanner.StartColumn - 1 : 0);
        UpdateFunctionCode();
        const SQLINTEGER Version = ODBCVersion();
        // The IPD: one record per marker. Records the application described through
        // SQLBindParameter keep that description (it is what the application sends); the
        // others take the type the engine found for their marker.
        const auto Count = static_cast<SQLSMALLINT>(std::min<uint32_t>(Manager->ParametersCount(),
                                                                       ODBC_MAX_DESCRIPTOR_RECORDS));
        // Markers count from 1 in the descriptor and from 0 in the engine, so record 1 belongs to
        // parameter 0.
        for (SQLSMALLINT P = 1; P <= Count; ++P) {
            TODBCDescriptorRecord& Record = FIPD->Record(P);
            if (Record.FParamBound) continue;
            if (const TOMBRIXExprToken* Token = Manager->Parameter(static_cast<uint32_t>(P - 1))) {
                Record.PopulateFromParam(*Token, Version);
                // A marker whose type the statement does not tell (a value of an INSERT, say)
                // is described as text of up to 255 characters, which the engine converts to
                // whatever the value meets.
                if (Token->FDataType == dtUnknown) {
                    Record.SetDataTypeInfo(dtString, stPlain, Version);
                    Record.SetLengthInfo(dtString, stPlain, 256, 0);
                }
            }
        }
        // Leaves exactly one record per marker. Records bound beyond the last marker go away, so
        // DescCount can serve as the parameter count during execution.
        FIPD->ResizeRecords(static_cast<size_t>(Count));
        if (Manager->StatementType() == qtSelect) DescribeResult();
    } catch (...) {
        // The pointers are cleared along with the deletion, because later calls test
        // FStatementManager for null to tell whether anything is prepared.
        delete Manager;
        FStatementManager = nullptr;
        FStatementDatabase = nullptr;
        FIRD->FreeRecords();
        FDescribedCursor = nullptr;
        FState = ssAllocated;
        throw;
    }
    FState = ssPrepared;
}

void TODBCStatement::PrepareText(const std::string& Text, bool CatalogQuery) {
    SetText(Text, CatalogQuery);
    PrepareCurrent();
}

// ---------------------------------------------------------------------------------------
// Execution

void TODBCStatement::CheckReadOnly(uint8_t StatementType) {
    // Catalog queries are exempt because they work in the catalog database, not in the one opened
    // read-only.
    if (!FConnection->ReadOnly() || FCatalogQuery) return;
    const char* Message = nullptr;
    switch (StatementType) {
        case qtInsert: case qtUpdate: case qtDelete:
            Message = "Database is read-only and INSERT, UPDATE, or DELETE attempted";
            break;
        case qtCreateTable: case qtAlterTable: case qtDropTable: case qtRenameTable: case qtCreateIndex:
        case qtDropIndex:
            Message = "Database is read-only and CREATE, ALTER, RENAME, or DROP attempted";
            break;
        case qtEmptyTable: case qtImportTable: case qtOptimizeTable: case qtRepairTable: case qtUpgradeTable:
            Message = "Database is read-only and EMPTY, IMPORT, OPTIMIZE, REPAIR, or UPGRADE attempted";
            break;
        // Statement types not named above, SELECT among them, pass without a check.
        default: return;
    }
    TOMBRIXErrorContext Context;
    Context.DatabaseName = FConnection->CurCatalogName();
    Context.Message = Message;
    // The refusal goes out as an engine error and not as an EODBCDriverError. RunExecution treats
    // the two differently: an engine error can fail one parameter set, a driver error ends the
    // call.
    Engine().RaiseError(OMBRIX_SQLPARSE, Context);
}

// Runs the prepared statement once with one set of converted parameters, or with none. State and
// row counts change only after the engine has returned, so a refused execution adds nothing to
// them.
void TODBCStatement::ExecuteOne(uint16_t ParamCount, const TOMBRIXFieldDefinition* Definitions,
                                const uint8_t* Buffer) {
    TOMBRIXStatementManager& Manager = *FStatementManager;
    Manager.FOnAbortProgress = [this](uint8_t, bool& Abort) { Abort = Aborted(); };
    const uint8_t Type = Manager.StatementType();
    CheckReadOnly(Type);
    // With autocommit off, the first INSERT, UPDATE or DELETE opens the transaction that the
    // application will end later. Statements that find one already open join it.
    if (!FConnection->AutoCommit() && !FCatalogQuery && (Type == qtInsert || Type == qtUpdate || Type == qtDelete)) {
        TOMBRIXDatabaseManager& Database = *FStatementDatabase;
        if (!Database.InTransaction()) Database.StartTransaction(false, {});
    }
    // The engine closes its old result cursor when it executes again, so the fetcher has to let go
    // of it before that.
    CloseResult();
    TOMBRIXCursor* Result = nullptr;
    Manager.ExecuteStatement(Result, ParamCount, Definitions, Buffer);
    FResultSet = Result;
    UpdateFunctionCode();
    // A cancel that arrived during execution is reported here, before the statement is marked as
    // executed.
    if (Aborted()) throw EODBCDriverError("HY008", OperationCancelled);
    if (Type == qtSelect) {
        if (FResultSet != nullptr) {
            // A live result is the table's own cursor, the same object at every execution of
            // the statement: the columns described at the first stay true.
            if (!Manager.IsLiveResult() || FDescribedCursor != FResultSet) DescribeResult();
            // The engine hands its result over before the first row already; only a result
            // standing elsewhere goes there.
            if (!FResultSet->IsBOF()) FResultSet->SetToBegin();
            FDiag->SetCursorRowCount(FResultSet->GetRecordCount());
        }
    } else {
        // The counts are added up because this runs once per parameter set. Three sets that insert
        // one row each give 3.
        FDiag->SetRowCount(FDiag->RowCount() + Manager.RowsAffected());
        FRowsAffected += Manager.RowsAffected();
        FDiag->SetCursorRowCount(0);
    }
    FState = ssExecuted;
}

// Lays out the buffer in which the engine receives a parameter set. It works from the IPD as it
// stands, so it has to run at each execution: the application may have bound other types since the
// last one.
void TODBCStatement::BuildParamDefinitions() {
    const SQLSMALLINT Count = FIPD->DescCount();
    FParamOffsets.assign(static_cast<size_t>(Count), 0);
    FParamDefinitions.assign(static_cast<size_t>(Count), TOMBRIXFieldDefinition());
    // Each parameter takes one flag byte followed by its value. Sizes of 5 and 22 give offsets 0
    // and 5 and a buffer of 27 bytes.
    uint32_t Offset = 0;
    for (SQLSMALLINT P = 1; P <= Count; ++P) {
        const TODBCDescriptorRecord& Record = FIPD->Record(P);
        const uint32_t Size = ParamDataSize(Record.FNativeDataType, Record.FOctetLength);
        TOMBRIXFieldDefinition& Definition = FParamDefinitions[static_cast<size_t>(P - 1)];
        Definition.SetFieldNum(static_cast<uint16_t>(P));
        Definition.SetFieldName("Param_" + std::to_string(P));
        Definition.SetDataType(Record.FNativeDataType);
        if (Record.FNativeDataType == dtBlob) Definition.SetSubType(Record.FNativeSubType);
        if (Record.FNativeDataType == dtBCD) Definition.SetDataDecimals(static_cast<uint8_t>(Record.FScale));
        // Size includes the flag byte, which is no part of the field's own data size.
        Definition.SetDataSize(static_cast<uint16_t>(Size - 1));
        Definition.SetOffset(static_cast<uint16_t>(Offset));
        FParamOffsets[static_cast<size_t>(P - 1)] = Offset;
        Offset += Size;
    }
    // One buffer serves every set: each set is converted and executed before the next.
    FParamSetBuffers.assign(1, std::vector<uint8_t>(std::max<uint32_t>(Offset, 1), 0));
}

// Converts parameter P of set K, both counted from 1, into its slot of the set buffer. NULL counts
// as done and leaves the flag byte at 0. With poNeedData the value is still to come from the
// application, and the same parameter is converted again once it has arrived.
TODBCStatement::TParamOutcome TODBCStatement::ConvertParameter(uint32_t K, uint32_t P) {
    if (P == 0 || P > ODBC_MAX_DESCRIPTOR_RECORDS) {
        FDiag->SetError("07009", InvalidIndex);
        return poError;
    }
    TODBCDescriptor& APD = CurrentAPD();
    const TODBCDescriptorRecord& App = APD.Record(static_cast<SQLSMALLINT>(P));
    TODBCDescriptorRecord& Imp = FIPD->Record(static_cast<SQLSMALLINT>(P));
    uint8_t* Slot = FParamSetBuffers[0].data() + ParamOffset(P);
    // The slot starts as NULL, and the flag becomes 1 only after a successful conversion to a
    // value that is not blank. Every early return below relies on this.
    Slot[0] = 0;
    // The set's place: row-wise every pointer moves by the bind type, column-wise the data
    // by the octet length and the lengths by the width of SQLLEN; all by the bind offset.
    const SQLLEN BindOffset = APD.FBindOffsetPtr != nullptr ? *APD.FBindOffsetPtr : 0;
    const auto Row = static_cast<SQLLEN>(K - 1);
    auto Move = [&](const void* Pointer, SQLLEN ColumnStep) -> const uint8_t* {
        if (Pointer == nullptr) return nullptr;
        const SQLLEN Step = APD.FBindType > 0 ? static_cast<SQLLEN>(APD.FBindType) : ColumnStep;
        return static_cast<const uint8_t*>(Pointer) + BindOffset + Row * Step;
    };
    // Column-wise, a fixed-size C type's elements are as wide as the type (its buffer
    // length is no part of it and is mostly given as 0).
    SQLSMALLINT CType = App.FConciseDataType;
    if (CType == SQL_C_DEFAULT) CType = DefaultCType(Imp.FNativeDataType, Imp.FNativeSubType);
    // With SQL_C_SLONG bound at a buffer length of 0, the third set lies 8 bytes after the first.
    // Stepping by the buffer length would read the first value for every set.
    const SQLLEN Element = IsVariableCType(CType) || CTypeSize(CType) == 0 ? App.FOctetLength : CTypeSize(CType);
    const auto* Data = Move(App.FDataPtr, Element);
    const auto* Indicator = reinterpret_cast<const SQLLEN*>(Move(App.FIndicatorPtr, sizeof(SQLLEN)));
    const auto* OctetLength = reinterpret_cast<const SQLLEN*>(Move(App.FOctetLengthPtr, sizeof(SQLLEN)));
    // An indicator alone is enough, since it can say NULL or that the data will be sent later.
    if (Data == nullptr && Indicator == nullptr) {
        // Nothing bound for a marker of the statement.
        FDiag->SetError("07002", "COUNT field incorrect");
        return poError;
    }
    // Without an indicator the value counts as present and ending at its terminator.
    const SQLLEN IndicatorValue = Indicator != nullptr ? *Indicator : SQL_NTS;
    const void* Source = Data;
    SQLLEN Length = SQL_NTS;
    if (IndicatorValue == SQL_NULL_DATA || IndicatorValue == SQL_DEFAULT_PARAM || IndicatorValue == SQL_COLUMN_IGNORE)
        return poDone;
    // SQL_LEN_DATA_AT_EXEC(n) encodes a promised length as -100 - n, so an indicator of -110
    // announces 10 bytes. The promised length is not used; the bytes that arrive decide.
    if (IndicatorValue == SQL_DATA_AT_EXEC || IndicatorValue <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
        if (!Imp.FParamHasData) {
            // The application knows the parameter by the pointer it bound (the set it is
            // in by the processed count).
            FNeedDataValue = App.FDataPtr;
            return poNeedData;
        }
        // The slot's flag is already 0, so a NULL sent through PutData needs nothing more.
        if (Imp.FParamIsNull) return poDone;
        Source = Imp.FParamBlobData.data();
        Length = static_cast<SQLLEN>(Imp.FParamBlobData.size());
    } else if (IndicatorValue != SQL_NTS) {
        // A separate octet length takes precedence when it is not negative. Otherwise the
        // indicator itself is the length.
        Length = OctetLength != nullptr && *OctetLength >= 0 ? *OctetLength : IndicatorValue;
    }
    // The collected data of a parameter that received no bytes may have a null address. An empty
    // string stands in, so the conversion gets a readable pointer.
    if (Source == nullptr) Source = "";
    TODBCEngineTarget Target;
    Target.DataType = Imp.FNativeDataType;
    Target.SubType = Imp.FNativeSubType;
    Target.DataSize = static_cast<uint16_t>(ParamDataSize(Imp.FNativeDataType, Imp.FOctetLength) - 1);
    Target.Decimals = static_cast<uint8_t>(Imp.FNativeDataType == dtBCD ? Imp.FScale : 0);
    Target.Value = Slot + 1;
    const bool Blob = Imp.FNativeDataType == dtBlob;
    if (Blob) {
        // Bytes left from an earlier set are removed before the conversion writes the new ones.
        Imp.FParamEngineData.clear();
        Target.LongData = &Imp.FParamEngineData;
    }
    bool Blank = false;
    const TConvertResult Result = ConvertFromC(App.FConciseDataType, Source, Length, Target, Blank);
    if (IsConvertError(Result)) {
        FDiag->SetError(ConvertResultState(Result), ConvertResultText(Result), static_cast<SQLINTEGER>(K),
                        static_cast<SQLINTEGER>(P));
        return poError;
    }
    if (Blob) {
        // The slot of a BLOB holds its size and the address of its bytes, not the bytes
        // themselves. FParamEngineData must therefore stay unchanged until ExecuteOne has run for
        // this set.
        const auto Size = static_cast<uint32_t>(Imp.FParamEngineData.size());
        const uint8_t* Bytes = Imp.FParamEngineData.data();
        std::memcpy(Slot + 1, &Size, sizeof Size);
        std::memcpy(Slot + 1 + sizeof Size, &Bytes, sizeof Bytes);
    }
    // An empty string stays NULL.
    if (!Blank) Slot[0] = 1;
    // A warning does not keep the set from running. It ends up in the set's status as success with
    // information.
    if (IsConvertWarning(Result)) {
        FDiag->SetSuccessInfo(ConvertResultState(Result), ConvertResultText(Result), static_cast<SQLINTEGER>(K),
                              static_cast<SQLINTEGER>(P));
        return poWarning;
    }
    return poDone;
}

// Works through the parameter sets from FCurParamSet and FCurParam onwards. Both are members
// because the loop can be left in the middle of a set when a parameter wants data. ParamData then
// calls this again and it goes on at that same parameter.
void TODBCStatement::RunExecution() {
    TODBCDescriptor& APD = CurrentAPD();
    const auto Count = static_cast<uint32_t>(FIPD->DescCount());
    SQLUSMALLINT* Statuses = FIPD->FArrayPtr;
    while (FCurParamSet <= FParamSetCount && !Aborted()) {
        const uint32_t K = FCurParamSet;
        if (APD.FArrayPtr != nullptr) {
            const SQLUSMALLINT Operation = APD.FArrayPtr[K - 1];
            if (Operation != SQL_PARAM_PROCEED && Operation != 4 && Operation != 6) {
                // A set the application left out is passed over before anything is counted or
                // written for it, so its status entry keeps its former value.
                ++FCurParamSet;
                FCurParam = 1;
                continue;
            }
        }
        // The buffer is cleared at a set's first parameter only. When a later parameter resumes
        // after waiting for data, the slots converted before it must survive.
        if (FCurParam == 1) {
            std::fill(FParamSetBuffers[0].begin(), FParamSetBuffers[0].end(), 0);
            FSetWarning = false;
            FSetError = false;
        }
        for (; FCurParam <= Count; ++FCurParam) {
            // A failed parameter does not stop the loop, so one call can report the errors of
            // several parameters of the same set.
            const TParamOutcome Outcome = ConvertParameter(K, FCurParam);
            if (Outcome == poNeedData) {
                // FCurParam is not advanced, so it still names the parameter that waits. PutData
                // and ParamData find its record through it.
                FState = ssNeedParamData;
                FParamDataAsked = false;
                return;
            }
            if (Outcome == poWarning) FSetWarning = true;
            if (Outcome == poError) FSetError = true;
        }
        // The count covers sets that failed as well as those that went in.
        if (FIPD->FRowsProcessedPtr != nullptr) ++*FIPD->FRowsProcessedPtr;
        // A set whose conversion failed is not executed (its error is recorded); a set the
        // engine refuses is marked and, when the application reads the statuses and more
        // sets follow, the others still run. Without a status array the first refusal ends
        // the call, as the application could not tell which sets went in.
        if (!FSetError) {
            try {
                ExecuteOne(static_cast<uint16_t>(Count), FParamDefinitions.data(), FParamSetBuffers[0].data());
            } catch (const EODBCDriverError&) {
                // Driver errors, such as a cancelled operation, end the whole call, even when the
                // application reads a status per set.
                throw;
            } catch (...) {
                // The status is written before the rethrow, because the line that normally stores
                // it is not reached then.
                if (Statuses != nullptr) Statuses[K - 1] = SQL_PARAM_ERROR;
                if (Statuses == nullptr || FParamSetCount == 1) throw;
                // The error is recorded instead of thrown, so the sets that follow still run.
                FDiag->ProcessError(std::current_exception());
                FSetError = true;
            }
        }
        if (FSetError) {
            FAnySetFailed = true;
        } else {
            FAnySetSucceeded = true;
        }
        if (Statuses != nullptr)
            Statuses[K - 1] = FSetError ? SQL_PARAM_ERROR : FSetWarning ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS;
        // Data sent for this set must not be taken for the next one, which has to ask for its own.
        FIPD->FreeParamBlobData();
        ++FCurParamSet;
        FCurParam = 1;
    }
    if (Aborted()) throw EODBCDriverError("HY008", OperationCancelled);
    // With three sets of which one failed, the call answers SQL_SUCCESS_WITH_INFO. When no set
    // went in, it answers SQL_ERROR.
    if (FAnySetFailed) {
        FDiag->SetReturnCode(FAnySetSucceeded ? SQL_SUCCESS_WITH_INFO : SQL_ERROR);
    } else if (FDiag->ReturnCode() == SQL_ERROR) {
        FDiag->SetReturnCode(SQL_SUCCESS_WITH_INFO);
    }
}

// Runs the statements of the text one after the other, each prepared just before it runs, so a
// statement can use a table that an earlier one created. Parameters are not passed. An error ends
// the script and leaves the statements after it unexecuted.
void TODBCStatement::RunScript() {
    bool OpenedTransaction = false;
    // Its destructor runs on every way out, by error too. It puts the first statement back into
    // FNativeSQL, so a repeated Execute starts the script from its beginning.
    struct TRestart {
        TODBCStatement& Statement;
        ~TRestart() {
            Statement.FScanner.Reset();
            Statement.FNativeSQL = Statement.FScanner.NextStatement(Statement.FSQLText, Statement.FEscapeScan);
        }
    } Restart{*this};
    try {
        bool First = true;
        while (!Aborted()) {
            // The engine statement in hand is the first one only right after preparing.
            if (!First || !FScriptAtFirst) PrepareCurrent();
            First = false;
            // From here on the engine statement may be any one of the script, so the next run has
            // to prepare the first again.
            FScriptAtFirst = false;
            const uint8_t Type = FStatementManager->StatementType();
            // Follows only the transactions that the script itself begins and ends. One that the
            // application had open before must survive an error here.
            if (Type == qtStartTransaction) OpenedTransaction = true;
            if (Type == qtRollback || Type == qtCommit) OpenedTransaction = false;
            FRowsAffected = 0;  // a script counts the rows of its last statement
            ExecuteOne(0, nullptr, nullptr);
            // Has to be set for every statement, because PrepareCurrent clears it for the next one
            // and GetRowCount depends on it.
            FExecutedSincePrepareCount = true;
            if (FScanner.AtEnd(FSQLText)) break;
            FNativeSQL = FScanner.NextStatement(FSQLText, FEscapeScan);
            if (std::all_of(FNativeSQL.begin(), FNativeSQL.end(), IsSpace)) break;
        }
    } catch (...) {
        TOMBRIXDatabaseManager* Database =
            FCatalogQuery ? FConnection->CatalogDatabaseManager() : FConnection->DatabaseManager();
        if (OpenedTransaction && Database != nullptr && Database->InTransaction()) {
            // A failing rollback is swallowed, so the application sees the error that stopped the
            // script and not the one from cleaning up.
            try {
                Database->RollbackTransaction();
            } catch (...) {
            }
        }
        throw;
    }
    if (Aborted()) throw EODBCDriverError("HY008", OperationCancelled);
}

// Sets up everything that RunExecution needs at its start and later resumes from. The resets
// belong here and not in RunExecution, which ParamData enters again in the middle of an execution.
SQLRETURN TODBCStatement::StartExecution() {
    FIPD->FreeParamBlobData();
    FCurParamSet = 1;
    FCurParam = 1;
    if (FIPD->FRowsProcessedPtr != nullptr) *FIPD->FRowsProcessedPtr = 0;
    FParamSetCount = static_cast<uint32_t>(std::max<SQLULEN>(CurrentAPD().FArraySize, 1));
    // A statement without parameters runs once, whatever the parameter set size says.
    if (FIPD->DescCount() == 0) FParamSetCount = 1;
    BuildParamDefinitions();
    // Clears a cancel left from earlier, which would otherwise stop this execution before its
    // first set.
    FAborted = false;
    FRowsAffected = 0;
    FExecutedSincePrepareCount = true;
    FAnySetFailed = false;
    FAnySetSucceeded = false;
    if (FIsScript) {
        RunScript();
    } else {
        RunExecution();
    }
    return FDiag->ReturnCode();
}

// Executes what is already prepared without looking at the state first, so the caller has to have
// prepared it successfully.
SQLRETURN TODBCStatement::ExecutePrepared() {
    return Guard([&] {
        StartExecution();
        // RunExecution leaves early when a parameter wants data, and only the state shows that.
        // Here it becomes the return code the application waits for.
        if (FState == ssNeedParamData) FDiag->SetReturnCode(SQL_NEED_DATA);
    });
}

// A new text is refused while parameter data is outstanding. The states listed are those in which
// no such exchange is going on.
SQLRETURN TODBCStatement::Prepare(SQLCHAR* StatementText, SQLINTEGER TextLength) {
    return Guard([&] {
        if (!InState({ssAllocated, ssPrepared, ssExecuted, ssFetched})) return InvalidState();
        SetText(InputText(StatementText, TextLength), false);
        PrepareCurrent();
        // Tells RunScript that the first statement of the text is already prepared and need not be
        // prepared a second time.
        FScriptAtFirst = true;
    });
}

// Can be repeated without a new Prepare. An open result from the previous run is closed by
// ExecuteOne.
SQLRETURN TODBCStatement::Execute() {
    return Guard([&] {
        if (!InState({ssPrepared, ssExecuted, ssFetched})) return InvalidState();
        StartExecution();
        if (FState == ssNeedParamData) FDiag->SetReturnCode(SQL_NEED_DATA);
    });
}

// Prepares and executes under one Guard. The statement stays prepared afterwards, so Execute can
// run it again.
SQLRETURN TODBCStatement::ExecDirect(SQLCHAR* StatementText, SQLINTEGER TextLength) {
    return Guard([&] {
        SetText(InputText(StatementText, TextLength), false);
        PrepareCurrent();
        FScriptAtFirst = true;
        StartExecution();
        if (FState == ssNeedParamData) FDiag->SetReturnCode(SQL_NEED_DATA);
    });
}

// With two parameters sent at execution, the first call names one of them, the second takes its
// data and names the other, and the third takes that data and runs the statement. SQLPutData comes
// in between, as often as there are pieces.
SQLRETURN TODBCStatement::ParamData(SQLPOINTER* Value) {
    return Guard([&] {
        if (!InState({ssNeedParamData, ssNeedAddData, ssNeedUpdateData})) return InvalidState();
        if (Aborted()) throw EODBCDriverError("HY008", OperationCancelled);
        // The other two accepted states belong to positioned adds and updates, which have an
        // exchange of their own.
        if (FState != ssNeedParamData) return PositionedParamData(Value);
        if (!FParamDataAsked) {
            // The first call after SQL_NEED_DATA names the parameter that wants data.
            FParamDataAsked = true;
            if (Value != nullptr) *Value = FNeedDataValue;
            FDiag->SetReturnCode(SQL_NEED_DATA);
            return;
        }
        // The parameter has had its data (none sent counts as an empty value): go on from
        // there to the next one that wants data, or to the end of the execution.
        FIPD->Record(static_cast<SQLSMALLINT>(FCurParam)).FParamHasData = true;
        // The waiting state is left before going on, because RunExecution sets it again only if
        // another parameter wants data. The test below could not tell the two cases apart
        // otherwise.
        FState = ssPrepared;
        RunExecution();
        if (FState == ssNeedParamData) {
            // This call names the next parameter: its data comes with the next SQLPutData.
            FParamDataAsked = true;
            if (Value != nullptr) *Value = FNeedDataValue;
            FDiag->SetReturnCode(SQL_NEED_DATA);
        }
    });
}

// Collects one piece of data for the parameter that ParamData named last. Nothing is converted or
// sent to the engine here, so errors in the value itself show up at the next ParamData.
SQLRETURN TODBCStatement::PutData(SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
    return Guard([&] {
        if (!InState({ssNeedParamData, ssNeedAddData, ssNeedUpdateData})) return InvalidState();
        if (Aborted()) throw EODBCDriverError("HY008", OperationCancelled);
        if (FState != ssNeedParamData) return PositionedPutData(Data, StrLen_or_Ind);
        TODBCDescriptorRecord& Current = FIPD->Record(static_cast<SQLSMALLINT>(FCurParam));
        // The pieces are gathered as the application sends them and converted as one value
        // when SQLParamData moves on (a wide character may be cut between two pieces).
        Current.FParamHasData = true;
        // NULL applies to the whole value. ConvertParameter checks this mark before it looks at
        // any collected bytes.
        if (StrLen_or_Ind == SQL_NULL_DATA) {
            Current.FParamIsNull = true;
            return;
        }
        const SQLSMALLINT CType = CurrentAPD().Record(static_cast<SQLSMALLINT>(FCurParam)).FConciseDataType;
        SQLLEN Length = StrLen_or_Ind;
        if (Length == SQL_NTS && Data == nullptr) {
            Length = 0;
        } else if (Length == SQL_NTS && CType == SQL_C_WCHAR) {
            // Wide text ends at a zero UTF-16 unit.
            const auto* Units = static_cast<const SQLWCHAR*>(Data);
            SQLLEN Count = 0;
            while (Units[Count] != 0) ++Count;
            Length = Count * static_cast<SQLLEN>(sizeof(SQLWCHAR));
        } else if (Length == SQL_NTS) {
            Length = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(Data)));
        }
        // A fixed-size C type has its own length, and the one the application passed is ignored.
        // An SQL_C_SLONG always adds 4 bytes.
        if (!IsVariableCType(CType) && CType != SQL_C_DEFAULT) Length = CTypeSize(CType);
        // Negative values with a meaning of their own were handled above. What is still negative
        // here is no length at all.
        if (Length < 0) return FDiag->SetError("HY090", "Invalid string or buffer length");
        if (Length > 0 && Data == nullptr) return FDiag->SetError("HY009", "Invalid use of null pointer");
        const auto* Bytes = static_cast<const uint8_t*>(Data);
        // Pieces are appended, so 3 bytes and then 4 bytes make one value of 7.
        Current.FParamBlobData.insert(Current.FParamBlobData.end(), Bytes, Bytes + Length);
    });
}

SQLRETURN TODBCStatement::NumParams(SQLSMALLINT* ParameterCount) {
    return Guard([&] {
        if (!InState({ssPrepared, ssExecuted, ssFetched})) return InvalidState();
        const uint32_t Count = FStatementManager != nullptr ? FStatementManager->ParametersCount() : 0;
        if (ParameterCount != nullptr) *ParameterCount = static_cast<SQLSMALLINT>(Count);
    });
}

// Answers -1 when no count is known, as before any preparation or while parameter data is awaited.
SQLRETURN TODBCStatement::GetRowCount(SQLLEN* RowCount) {
    return Guard([&] {
        SQLLEN Count = -1;
        // The rows of every parameter set of the last execution (the engine statement knows
        // those of the last set only).
        if (InState({ssPrepared, ssExecuted, ssFetched}) && FStatementManager != nullptr)
            Count = FExecutedSincePrepareCount ? FRowsAffected : FStatementManager->RowsAffected();
        if (RowCount != nullptr) *RowCount = Count;
    });
}

// One statement has one result. A script leaves only the result of its last statement, so there is
// never another to move to.
SQLRETURN TODBCStatement::MoreResults() {
    return Guard([&] { FDiag->SetReturnCode(SQL_NO_DATA); });
}

SQLRETURN TODBCStatement::Cancel() {
    return Guard([&] {
        // The flag stays set until the next execution or preparation begins. Work in progress
        // notices it through the abort callback or at its next check.
        FAborted = true;
        FIPD->FreeParamBlobData();
        // This also ends a pending exchange of parameter data. The prepared statement is kept and
        // can be executed again.
        if (FState != ssAllocated) FState = ssPrepared;
    });
}

SQLRETURN TODBCStatement::CloseCursor() {
    return Guard([&] {
        if (!InState({ssPrepared, ssExecuted, ssFetched})) return InvalidState();
        CloseResult();
        FState = ssPrepared;
    });
}

// Each option releases one thing only. Closing keeps the preparation and the bindings, and
// unbinding columns or parameters keeps the result.
SQLRETURN TODBCStatement::FreeStmt(SQLUSMALLINT Option) {
    return Guard([&] {
        switch (Option) {
            case SQL_CLOSE:
                CloseResult();
                // A statement that was never prepared must not come out of this as prepared.
                if (FState != ssAllocated) FState = ssPrepared;
                break;
            case SQL_UNBIND: CurrentARD().UnbindAllRecords(); break;
            case SQL_RESET_PARAMS:
                CurrentAPD().UnbindAllRecords();
                // The parameters' SQL types are the engine's again from the next preparation.
                for (SQLSMALLINT P = 1; P <= FIPD->DescCount(); ++P) FIPD->Record(P).FParamBound = false;
                break;
            default: break;
        }
    });
}

// ---------------------------------------------------------------------------------------
// Parameters

SQLRETURN TODBCStatement::BindParameter(SQLUSMALLINT ParameterNumber, SQLSMALLINT InputOutputType,
                                        SQLSMALLINT ValueType, SQLSMALLINT ParameterType, SQLULEN ColumnSize,
                                        SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValue, SQLLEN BufferLength,
                                        SQLLEN* StrLen_or_Ind) {
    return Guard([&] {
        // Values travel only towards the engine, so a pure output parameter is refused.
        if (InputOutputType != SQL_PARAM_INPUT && InputOutputType != SQL_PARAM_INPUT_OUTPUT)
            return FDiag->SetError("HY105", "Invalid parameter type");
        const SQLINTEGER Version = ODBCVersion();
        const bool ValidNumber = ParameterNumber >= 1 && ParameterNumber <= ODBC_MAX_DESCRIPTOR_RECORDS;
        const auto Number = static_cast<SQLSMALLINT>(ParameterNumber);
        // The application's side. SQL_C_WCHAR and SQL_C_DEFAULT are taken with the other C
        // types (IsAcceptedCType): Linux applications bind text as UTF-16 and NULL values as
        // SQL_C_DEFAULT; the conversion turns the UTF-16 into the engine's UTF-8 text and
        // takes SQL_C_DEFAULT as the C type of the parameter's SQL type.
        if (!ValidNumber) {
            FDiag->SetError("07009", InvalidIndex);
        } else if (!IsAcceptedCType(ValueType)) {
            FDiag->SetError("HY003", "Invalid application buffer type");
        } else {
            TODBCDescriptorRecord& App = CurrentAPD().Record(Number);
            App.SetConciseType(ValueType, Version);
            App.FOctetLength = BufferLength;
            App.FDataPtr = ParameterValue;
            // SQLBindParameter has one pointer for both purposes, while the descriptor keeps two.
            // ConvertParameter reads the NULL mark through one and the length through the other.
            App.FIndicatorPtr = StrLen_or_Ind;
            App.FOctetLengthPtr = StrLen_or_Ind;
            // The character length leaves out the terminator: a buffer of 21 bytes holds 20
            // characters.
            if (ValueType == SQL_C_CHAR && BufferLength > 0) App.FLength = static_cast<SQLULEN>(BufferLength - 1);
            if (ValueType == SQL_C_NUMERIC) App.FScale = 2;
        }
        if (!ValidNumber) return FDiag->SetError("07009", InvalidIndex);
        if (!IsAcceptedSQLType(ParameterType)) return FDiag->SetError("HY004", "Invalid SQL data type");
        // From here on the engine's side is described, that is, what the value becomes and not how
        // the application stores it.
        TODBCDescriptorRecord& Imp = FIPD->Record(Number);
        uint8_t DataType = EngineDataTypeOf(ParameterType);
        uint8_t SubType = EngineSubTypeOf(ParameterType);
        // Text too long for the engine's string type is sent as memo text, and over-long binary
        // data as a plain BLOB below. The SQL type the application named is still recorded as it
        // was given.
        if (IsCharacterSQLType(ParameterType) && ColumnSize > OMBRIX_MAX_STRING_LENGTH) {
            DataType = dtBlob;
            SubType = stMemo;
        } else if (IsBinarySQLType(ParameterType) && ColumnSize > OMBRIX_MAX_STRING_LENGTH) {
            DataType = dtBlob;
            SubType = stPlain;
        }
        // The size the engine value takes: ColumnSize characters or bytes (a string one more
        // for its terminator); fixed-size types have their own.
        uint32_t Size = static_cast<uint32_t>(std::min<SQLULEN>(ColumnSize, 65000));
        // A ColumnSize of 30 makes a string of 31 bytes with its terminator. The cap above keeps
        // the size within the 16-bit field sizes that BuildParamDefinitions writes.
        if (DataType == dtString) Size += 1;
        Imp.FNativeDataType = DataType;
        Imp.FNativeSubType = SubType;
        Imp.SetConciseType(ParameterType, Version);
        Imp.SetLengthInfo(DataType, SubType, Size, static_cast<uint8_t>(std::clamp<SQLSMALLINT>(DecimalDigits, 0, 4)));
        // Decimal digits are held between 0 and 4, so a request for 6 is stored as 4.
        Imp.FScale = std::clamp<SQLSMALLINT>(DecimalDigits, 0, 4);
        Imp.FParamType = static_cast<uint8_t>(InputOutputType);
        // Protects this description from PrepareCurrent, which would otherwise replace it with the
        // type the engine found.
        Imp.FParamBound = true;
        Imp.FRequired = false;
    });
}

SQLRETURN TODBCStatement::DescribeParam(SQLUSMALLINT ParameterNumber, SQLSMALLINT* DataType, SQLULEN* ParameterSize,
                                        SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
    return Guard([&] {
        // The record count follows the markers of the prepared statement, so a number past the
        // last marker is refused here.
        if (ParameterNumber < 1 || ParameterNumber > ODBC_MAX_DESCRIPTOR_RECORDS ||
            ParameterNumber > static_cast<SQLUSMALLINT>(FIPD->DescCount()))
            return FDiag->SetError("07009", InvalidIndex);
        const TODBCDescriptorRecord& Record = FIPD->Record(static_cast<SQLSMALLINT>(ParameterNumber));
        StoreLength(DataType, Record.FConciseDataType);
        StoreLength(ParameterSize, static_cast<SQLLEN>(Record.ColumnSize()));
        StoreLength(DecimalDigits, Record.DecimalDigits());
        StoreLength(Nullable, Record.Nullable());
    });
}

// ---------------------------------------------------------------------------------------
// Result description

SQLRETURN TODBCStatement::NumResultCols(SQLSMALLINT* ColumnCount) {
    return Guard([&] {
        if (!InState({ssPrepared, ssExecuted, ssFetched})) return InvalidState();
        // Only a SELECT fills these records. For other statements none are left, because Unprepare
        // frees them before each preparation.
        StoreLength(ColumnCount, FIRD->DescCount());
    });
}

SQLRETURN TODBCStatement::DescribeCol(SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName, SQLSMALLINT BufferLength,
                                      SQLSMALLINT* NameLength, SQLSMALLINT* DataType, SQLULEN* ColumnSize,
                                      SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
    return Guard([&] {
        if (!InState({ssPrepared, ssExecuted, ssFetched})) return InvalidState();
        if (!IsSelect()) return FDiag->SetError("07005", "Prepared statement not a SELECT statement");
        if (ColumnNumber < 1 || ColumnNumber > static_cast<SQLUSMALLINT>(FIRD->DescCount()))
            return FDiag->SetError("07009", InvalidIndex);
        const TODBCDescriptorRecord& Record = FIRD->Record(static_cast<SQLSMALLINT>(ColumnNumber));
        SetCharBuffer(Record.FName, ColumnName, BufferLength);
        // This is the length of the whole name, whatever the buffer could hold, so the application
        // can tell that the name was cut.
        StoreLength(NameLength, static_cast<SQLLEN>(Record.FName.size()));
        StoreLength(DataType, Record.FConciseDataType);
        StoreLength(ColumnSize, static_cast<SQLLEN>(Record.ColumnSize()));
        StoreLength(DecimalDigits, Record.DecimalDigits());
        StoreLength(Nullable, Record.Nullable());
    });
}

SQLRETURN TODBCStatement::ColAttribute(SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier,
                                       SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength,
                                       SQLSMALLINT* StringLength, SQLLEN* NumericAttribute) {
    return Guard([&] {
        if (!InState({ssPrepared, ssExecuted, ssFetched})) return InvalidState();
        if (!IsSelect()) return FDiag->SetError("07005", "Prepared statement not a SELECT statement");
        auto Number = [&](SQLLEN Value) { StoreLength(NumericAttribute, Value); };
        // The count belongs to the result and not to a column, so it is answered before the column
        // number is checked.
        if (FieldIdentifier == SQL_DESC_COUNT) return Number(FIRD->DescCount());
        if (ColumnNumber < 1 || ColumnNumber > static_cast<SQLUSMALLINT>(FIRD->DescCount()))
            return FDiag->SetError("07009", InvalidIndex);
        const TODBCDescriptorRecord& Record = FIRD->Record(static_cast<SQLSMALLINT>(ColumnNumber));
        // Text attributes use the character buffer and StringLength, numeric ones only
        // NumericAttribute. Each case below takes one of the two ways.
        auto Text = [&](const std::string& Value) {
            SetCharBuffer(Value, CharacterAttribute, BufferLength);
            StoreLength(StringLength, static_cast<SQLLEN>(Value.size() & 0xFFFF));
        };
        switch (FieldIdentifier) {
            case SQL_DESC_CONCISE_TYPE: return Number(Record.FConciseDataType);
            // The SQL_COLUMN names come from ODBC 2 and the SQL_DESC names from ODBC 3. Where
            // their numbers differ, both lead to the same answer.
            case SQL_COLUMN_LENGTH: case SQL_DESC_LENGTH: return Number(static_cast<SQLLEN>(Record.FLength));
            case SQL_COLUMN_PRECISION: case SQL_DESC_PRECISION: return Number(Record.Precision());
            case SQL_COLUMN_SCALE: case SQL_DESC_SCALE: return Number(Record.FScale);
            case SQL_DESC_DISPLAY_SIZE: return Number(Record.DisplaySize());
            case SQL_DESC_UNSIGNED: return Number(Record.TypeInfo().Unsigned ? 1 : 0);
            case SQL_DESC_FIXED_PREC_SCALE: return Number(Record.FixedPrecScale() ? 1 : 0);
            case SQL_DESC_UPDATABLE: return Number(Record.FReadOnly ? 0 : 1);
            case SQL_DESC_AUTO_UNIQUE_VALUE: return Number(Record.FAutoInc ? 1 : 0);
            case SQL_DESC_CASE_SENSITIVE: return Number(0);
            case SQL_DESC_SEARCHABLE: return Number(Record.TypeInfo().Searchable);
            case SQL_DESC_TYPE_NAME: return Text(Record.TypeInfo().TypeName);
            case SQL_DESC_TABLE_NAME: return Text(Record.FTableName);
            case SQL_DESC_SCHEMA_NAME: return Text(Record.FSchemaName);
            case SQL_DESC_CATALOG_NAME: return Text(Record.FDatabaseName);
            case SQL_DESC_LABEL: return Text(Record.FTitle);
            case SQL_DESC_BASE_COLUMN_NAME: return Text(Record.FOriginColumn);
            case SQL_DESC_BASE_TABLE_NAME: return Text(Record.FOriginTable);
            case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX: return Text(Record.LiteralQuote());
            case SQL_DESC_LOCAL_TYPE_NAME: return Text(Record.FLocalTypeName);
            case SQL_DESC_NUM_PREC_RADIX: return Number(Record.Radix());
            case SQL_DESC_TYPE: return Number(Record.FSQLDataType);
            case SQL_DESC_NULLABLE: return Number(Record.Nullable());
            case SQL_DESC_NAME: return Text(Record.FName);
            case SQL_DESC_UNNAMED: return Number(Record.FUnnamed ? SQL_UNNAMED : SQL_NAMED);
            case SQL_DESC_OCTET_LENGTH: return Number(Record.FOctetLength);
            default: return FDiag->SetError("HY091", "Invalid descriptor field identifier");
        }
    });
}

// ---------------------------------------------------------------------------------------
// Attributes

SQLRETURN TODBCStatement::SetAppDescriptor(bool Row, SQLPOINTER Value) {
    // User is a reference to the member, so the code below serves rows and parameters alike and
    // its assignments reach the statement.
    TODBCDescriptor*& User = Row ? FUserARD : FUserAPD;
    TODBCDescriptor* Own = Row ? FARD : FAPD;
    auto Fallback = [&] {
        if (User != nullptr) User->DetachStatement(this);
        User = nullptr;
    };
    // A null handle returns the statement to its own descriptor, as does passing that descriptor's
    // handle further down.
    if (Value == nullptr) {
        Fallback();
        return FDiag->ReturnCode();
    }
    // The handle is made of a connection part and an object part. A descriptor of another
    // connection fails the first comparison and is refused with HY024.
    const uint32_t Handle = HandleValue(Value);
    TODBCDescriptor* Descriptor =
        ConnectionPart(Handle) == FConnection->Handle() ? FConnection->FindDescriptor(ObjectPart(Handle)) : nullptr;
    if (Descriptor == nullptr) {
        FDiag->SetError("HY024", InvalidValue);
    } else if (Descriptor == Own) {
        Fallback();
    } else if (Descriptor->AllocType() == SQL_DESC_ALLOC_USER) {
        // The former descriptor is detached before the new one is attached, so a descriptor
        // replaced here no longer refers to this statement.
        Fallback();
        User = Descriptor;
        Descriptor->AttachStatement(this);
    } else {
        FDiag->SetError("HY017", "Invalid use of an automatically allocated descriptor handle");
    }
    return FDiag->ReturnCode();
}

SQLRETURN TODBCStatement::SetStmtAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER) {
    return Guard([&] {
        const SQLLEN Number = IntegerOf(Value);
        auto Changed = [&] { FDiag->SetSuccessInfo("01S02", OptionChanged); };
        // Serves attributes whose only supported setting is 0. Anything else is not stored, and
        // the application is told that its value was changed.
        auto WarnIfSet = [&] {
            if (Number != 0) Changed();
        };
        const bool Executed = InExecutedState();
        switch (Attribute) {
            case SQL_ATTR_QUERY_TIMEOUT: WarnIfSet(); return;
            case SQL_ATTR_MAX_ROWS: FMaxRows = static_cast<uint32_t>(Number); return;
            // Takes effect at the next SetText or script restart. A text already scanned keeps its
            // escapes as they were treated then.
            case SQL_ATTR_NOSCAN: FEscapeScan = Number != SQL_NOSCAN_ON; return;
            case SQL_ATTR_MAX_LENGTH: WarnIfSet(); return;
            case SQL_ATTR_ASYNC_ENABLE: return FDiag->SetError("HYC00", "Optional feature not implemented");
            case SQL_ATTR_ROW_BIND_TYPE: CurrentARD().FBindType = static_cast<SQLUINTEGER>(Number); return;
            case SQL_ATTR_CURSOR_TYPE:
                if (Executed) return FDiag->SetError("HY011", CannotSetNow);
                if (Number == SQL_CURSOR_KEYSET_DRIVEN) {
                    // Keyset cursors are not offered. The application gets a static one together
                    // with the 01S02 notice.
                    FCursorType = SQL_CURSOR_STATIC;
                    Changed();
                } else {
                    FCursorType = static_cast<uint8_t>(Number);
                }
                // The cursor type decides whether PrepareCurrent asks for a live result, so a
                // statement already prepared has to be prepared again.
                if (FState == ssPrepared) PrepareCurrent();
                return;
            case SQL_ATTR_CONCURRENCY:
                // Concurrency is fixed once the statement is past its first state. A different
                // value draws a notice and changes nothing.
                if (FState != ssAllocated) {
                    if (Number != FConcurrency) Changed();
                    return;
                }
                if (Number == SQL_CONCUR_READ_ONLY) {
                    FConcurrency = SQL_CONCUR_READ_ONLY;
                } else if (FConnection->ReadOnly()) {
                    FConcurrency = SQL_CONCUR_READ_ONLY;
                    Changed();
                } else if (Number == SQL_CONCUR_LOCK || Number == SQL_CONCUR_ROWVER) {
                    // Locking and row-version concurrency share one setting, and PrepareCurrent
                    // later turns it into SQL_CONCUR_VALUES. The notice covers that change too.
                    FConcurrency = SQL_CONCUR_LOCK;
                    Changed();
                } else if (Number == SQL_CONCUR_VALUES) {
                    FConcurrency = SQL_CONCUR_VALUES;
                }
                return;
            case SQL_ATTR_KEYSET_SIZE: WarnIfSet(); return;
            case SQL_ROWSET_SIZE: CurrentARD().FRowSetSize = static_cast<SQLULEN>(Number); return;
            case SQL_ATTR_SIMULATE_CURSOR:
                if (Executed) return FDiag->SetError("HY011", CannotSetNow);
                WarnIfSet();
                return;
            case SQL_ATTR_RETRIEVE_DATA: FRetrieveData = Number == SQL_RD_ON; return;
            case SQL_ATTR_USE_BOOKMARKS:
                if (Executed) return FDiag->SetError("HY011", CannotSetNow);
                // SQL_UB_ON asks for bookmarks as 32-bit numbers, SQL_UB_VARIABLE for the cursor's
                // own bytes. Any other value turns them off.
                FUseBookmarks = Number == SQL_UB_ON || Number == SQL_UB_VARIABLE;
                FFixedBookmarks = Number == SQL_UB_ON;
                return;
            case SQL_GET_BOOKMARK:
            // The bookmark and row number follow from the cursor's place, so they can be read
            // through GetStmtAttr but not set.
            case SQL_ATTR_ROW_NUMBER: return FDiag->SetError("HY092", InvalidAttribute);
            case SQL_ATTR_ENABLE_AUTO_IPD:
                if (Executed) return FDiag->SetError("HY011", CannotSetNow);
                if (Number == SQL_TRUE) Changed();
                return;
            case SQL_ATTR_FETCH_BOOKMARK_PTR: FBookmarkPtr = Value; return;
            case SQL_ATTR_PARAM_BIND_OFFSET_PTR: CurrentAPD().FBindOffsetPtr = static_cast<SQLLEN*>(Value); return;
            case SQL_ATTR_PARAM_BIND_TYPE: CurrentAPD().FBindType = static_cast<SQLUINTEGER>(Number); return;
            case SQL_ATTR_PARAM_OPERATION_PTR: CurrentAPD().FArrayPtr = static_cast<SQLUSMALLINT*>(Value); return;
            case SQL_ATTR_PARAM_STATUS_PTR: FIPD->FArrayPtr = static_cast<SQLUSMALLINT*>(Value); return;
            case SQL_ATTR_PARAMS_PROCESSED_PTR: FIPD->FRowsProcessedPtr = static_cast<SQLULEN*>(Value); return;
            case SQL_ATTR_PARAMSET_SIZE:
                // A set count of 0 would execute nothing: it counts as 1.
                CurrentAPD().FArraySize = static_cast<SQLULEN>(std::max<SQLLEN>(Number, 1));
                return;
            case SQL_ATTR_ROW_BIND_OFFSET_PTR: CurrentARD().FBindOffsetPtr = static_cast<SQLLEN*>(Value); return;
            case SQL_ATTR_ROW_OPERATION_PTR: CurrentARD().FArrayPtr = static_cast<SQLUSMALLINT*>(Value); return;
            case SQL_ATTR_ROW_STATUS_PTR: FIRD->FArrayPtr = static_cast<SQLUSMALLINT*>(Value); return;
            case SQL_ATTR_ROWS_FETCHED_PTR: FIRD->FRowsProcessedPtr = static_cast<SQLULEN*>(Value); return;
            case SQL_ATTR_ROW_ARRAY_SIZE:
                if (Number <= 0) return FDiag->SetError("HY024", InvalidValue);
                CurrentARD().FArraySize = static_cast<SQLULEN>(Number);
                return;
            // SetAppDescriptor records its own diagnostics, so its return value is not needed
            // here.
            case SQL_ATTR_APP_ROW_DESC: SetAppDescriptor(true, Value); return;
            case SQL_ATTR_APP_PARAM_DESC: SetAppDescriptor(false, Value); return;
            case SQL_ATTR_IMP_ROW_DESC:
            case SQL_ATTR_IMP_PARAM_DESC:
                return FDiag->SetError("HY017", "Invalid use of an automatically allocated descriptor handle");
            case SQL_ATTR_METADATA_ID: WarnIfSet(); return;
            case SQL_ATTR_CURSOR_SCROLLABLE: FScrollable = Number != 0; return;
            case SQL_ATTR_CURSOR_SENSITIVITY:
                if (Executed) return FDiag->SetError("HY011", CannotSetNow);
                FSensitivity = static_cast<uint8_t>(Number);
                if (FState == ssPrepared) PrepareCurrent();
                return;
            default: return FDiag->SetError("HY092", InvalidAttribute);
        }
    });
}

// Reports what is in force and not just what was asked for. For cursor type, concurrency and
// sensitivity the answer can change once the statement is prepared or executed.
SQLRETURN TODBCStatement::GetStmtAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER, SQLINTEGER* StringLength) {
    return Guard([&] {
        auto Length = [&](SQLLEN Width) { StoreLength(StringLength, Width); };
        auto Number = [&](SQLLEN Result) { Length(SetLengthBuffer(Value, Result)); };
        // The pointer itself is copied into the application's variable, not what it points to. A
        // null pointer is a valid answer and means that none was set.
        auto Pointer = [&](const void* Result) {
            if (Value != nullptr) std::memcpy(Value, &Result, sizeof Result);
            Length(sizeof Result);
        };
        // Builds the handle in the form that SetAppDescriptor takes apart, so a handle read here
        // can be set on another statement of the same connection.
        auto HandleOf = [&](const TODBCDescriptor& Descriptor) {
            Pointer(MakeHandle(ComposeHandle(FConnection->Handle(), Descriptor.Handle())));
        };
        const bool Executed = InExecutedState();
        const bool Live = FStatementManager != nullptr && FStatementManager->IsLiveResult();
        switch (Attribute) {
            case SQL_ATTR_QUERY_TIMEOUT: return Number(0);
            case SQL_ATTR_MAX_ROWS: return Number(FMaxRows);
            case SQL_ATTR_NOSCAN: return Number(FEscapeScan ? SQL_NOSCAN_OFF : SQL_NOSCAN_ON);
            case SQL_ATTR_MAX_LENGTH: return Number(0);
            case SQL_ATTR_ASYNC_ENABLE: return Number(0);
            case SQL_ATTR_ROW_BIND_TYPE: return Length(SetLongWordBuffer(Value, CurrentARD().FBindType));
            case SQL_ATTR_CURSOR_TYPE:
                // Before preparation the requested type is reported, afterwards the one obtained:
                // a dynamic request whose query gave no live result answers SQL_CURSOR_STATIC.
                // Forward-only is reported unchanged.
                if (FState == ssAllocated || FCursorType == SQL_CURSOR_FORWARD_ONLY) return Number(FCursorType);
                return Number(Live ? SQL_CURSOR_DYNAMIC : SQL_CURSOR_STATIC);
            case SQL_ATTR_CONCURRENCY:
                if (Executed) {
                    // The result's own answer counts as well, since a query can give a read-only
                    // cursor although the statement asked for an updatable one.
                    const bool ReadOnly =
                        FConcurrency == SQL_CONCUR_READ_ONLY || (FResultSet != nullptr && FResultSet->ReadOnly());
                    return Number(ReadOnly ? SQL_CONCUR_READ_ONLY : SQL_CONCUR_VALUES);
                }
                return Number(FConcurrency);
            case SQL_ATTR_KEYSET_SIZE: return Number(0);
            case SQL_ROWSET_SIZE: return Number(static_cast<SQLLEN>(CurrentARD().FRowSetSize));
            case SQL_ATTR_SIMULATE_CURSOR: return Number(0);
            case SQL_ATTR_RETRIEVE_DATA: return Number(FRetrieveData ? SQL_RD_ON : SQL_RD_OFF);
            case SQL_ATTR_USE_BOOKMARKS:
                return Number(!FUseBookmarks ? SQL_UB_OFF : FFixedBookmarks ? SQL_UB_ON : SQL_UB_VARIABLE);
            case SQL_GET_BOOKMARK: {
                SQLLEN Bookmark = 0;
                // Only fixed bookmarks have a number. In other cases, or without an open result,
                // the answer is 0.
                if (InState({ssPrepared, ssExecuted, ssFetched}) && FFixedBookmarks && FResultSet != nullptr)
                    Bookmark = FFetcher.CurrentBookmarkNumber(*FResultSet);
                return Length(SetIntegerBuffer(Value, static_cast<SQLINTEGER>(Bookmark)));
            }
            case SQL_ATTR_ROW_NUMBER: {
                // Zero says that there is no open result to take a row number from.
                SQLLEN Row = 0;
                if (FState != ssAllocated && FResultSet != nullptr) Row = FResultSet->GetRecordNumber();
                return Number(Row);
            }
            case SQL_ATTR_ENABLE_AUTO_IPD: return Number(0);
            case SQL_ATTR_FETCH_BOOKMARK_PTR: return Pointer(FBookmarkPtr);
            case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return Pointer(CurrentAPD().FBindOffsetPtr);
            case SQL_ATTR_PARAM_BIND_TYPE: return Number(CurrentAPD().FBindType);
            case SQL_ATTR_PARAM_OPERATION_PTR: return Pointer(CurrentAPD().FArrayPtr);
            case SQL_ATTR_PARAM_STATUS_PTR: return Pointer(FIPD->FArrayPtr);
            case SQL_ATTR_PARAMS_PROCESSED_PTR: return Pointer(FIPD->FRowsProcessedPtr);
            case SQL_ATTR_PARAMSET_SIZE: return Number(static_cast<SQLLEN>(CurrentAPD().FArraySize));
            case SQL_ATTR_ROW_BIND_OFFSET_PTR: return Pointer(CurrentARD().FBindOffsetPtr);
            case SQL_ATTR_ROW_OPERATION_PTR: return Pointer(CurrentARD().FArrayPtr);
            case SQL_ATTR_ROW_STATUS_PTR: return Pointer(FIRD->FArrayPtr);
            case SQL_ATTR_ROWS_FETCHED_PTR: return Pointer(FIRD->FRowsProcessedPtr);
            case SQL_ATTR_ROW_ARRAY_SIZE: return Number(static_cast<SQLLEN>(CurrentARD().FArraySize));
            case SQL_ATTR_APP_ROW_DESC: return HandleOf(CurrentARD());
            case SQL_ATTR_APP_PARAM_DESC: return HandleOf(CurrentAPD());
            case SQL_ATTR_IMP_ROW_DESC: return HandleOf(*FIRD);
            case SQL_ATTR_IMP_PARAM_DESC: return HandleOf(*FIPD);
            case SQL_ATTR_METADATA_ID: return Number(0);
            case SQL_ATTR_CURSOR_SCROLLABLE: return Number(FScrollable ? SQL_SCROLLABLE : SQL_NONSCROLLABLE);
            case SQL_ATTR_CURSOR_SENSITIVITY:
                // As with the cursor type, the request counts until the statement is prepared, and
                // after that whether its result is live.
                if (FState == ssAllocated) return Number(FSensitivity);
                return Number(Live ? SQL_SENSITIVE : SQL_INSENSITIVE);
            default: return FDiag->SetError("HY092", InvalidAttribute);
        }
    });
}

}  // namespace ombrix
