#include "shell/ombrix_shell.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/odbc_datasource.h"
#include "engine/core/ombrix_errors.h"
#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_import_export.h"
#include "engine/cursor/ombrix_table_maintenance.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/sql/ombrix_query_manager.h"
#include "engine/sql/ombrix_select_executor.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/support/ombrix_text.h"
#include "engine/table/ombrix_database_manager.h"
#include "shell/ombrix_shell_terminal.h"

namespace ombrix {

namespace {

// The session's progress steps: a report at every percent, so that an interrupt is seen
// soon and the bar moves smoothly.
constexpr uint16_t ShellProgressSteps = 100;
// How deep .read may nest.
constexpr int MaxReadDepth = 16;
// The compression level of .backup.
constexpr uint8_t BackupCompression = 6;

// Statement types (the engine's numbering).
constexpr uint8_t StSelect = 1, StInsert = 2, StUpdate = 3, StDelete = 4, StExport = 9, StImport = 10,
                  StVerify = 11;

std::string EngineMessage(const EOMBRIXEngineError& E) {
    // what() is "OMBRIX Engine Error # <code> <message>".
    const std::string What = E.what();
    const std::string Prefix = "# " + std::to_string(E.ErrorCode()) + " ";
    const size_t At = What.find(Prefix);
    return At == std::string::npos ? What : What.substr(At + Prefix.size());
}

bool IsNumberType(uint8_t Type) {
    switch (Type) {
        case dtSmallInt: case dtInteger: case dtFloat: case dtBCD: case dtWord: case dtLargeInt: return true;
        default: return false;
    }
}

std::string HexText(std::string_view Bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string Out = "0x";
    for (char C : Bytes) {
        const auto B = static_cast<unsigned char>(C);
        Out += Digits[B >> 4];
        Out += Digits[B & 15];
    }
    return Out;
}

// The SQL type of a field, as CREATE TABLE writes it.
std::string TypeText(const TOMBRIXFieldDefinition& F) {
    const std::string Length = "(" + std::to_string(F.Length()) + ")";
    switch (F.DataType()) {
        case dtString:
            if (F.SubType() == stFixedChar) return "CHAR" + Length;
            if (F.SubType() == stWideChar) return "WIDECHAR" + Length;
            if (F.SubType() == stGUID) return "GUID";
            return "VARCHAR" + Length;
        case dtDate: return "DATE";
        case dtTime: return "TIME";
        case dtTimestamp: return "TIMESTAMP";
        case dtBoolean: return "BOOLEAN";
        case dtSmallInt: return "SMALLINT";
        case dtWord: return "WORD";
        case dtInteger: return F.SubType() == stAutoInc ? "AUTOINC" : "INTEGER";
        case dtLargeInt: return "LARGEINT";
        case dtFloat: return F.SubType() == stMoney ? "MONEY" : "FLOAT";
        // A BCD field keeps its scale only; the precision shown is the one the driver
        // reports for every BCD column (20).
        case dtBCD: return "DECIMAL(20," + std::to_string(F.Decimals()) + ")";
        case dtBytes: return "BYTES" + Length;
        case dtVarBytes: return "VARBYTES" + Length;
        case dtBlob:
            if (F.SubType() == stMemo) return "MEMO";
            if (F.SubType() == stGraphic) return "GRAPHIC";
            return "BLOB";
        default: return "UNKNOWN";
    }
}

std::string SqlString(std::string_view Text) {
    std::string Out = "'";
    for (char C : Text) {
        if (C == '\'') Out += '\'';
        Out += C;
    }
    return Out + "'";
}

// A name as the engine reads it back: bare when it is a plain identifier, else quoted.
std::string NameText(std::string_view Name) {
    bool Plain = !Name.empty() && !(Name[0] >= '0' && Name[0] <= '9');
    for (char C : Name) {
        const bool Ok = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_';
        Plain = Plain && Ok;
    }
    if (Plain) return std::string(Name);
    std::string Quoted;
    return QuoteSqlName(Name, Quoted) ? Quoted : std::string(Name);
}

std::string ValueText(const TOMBRIXFieldDefinition& F, const std::string& Text) {
    if (IsNumberType(F.DataType()) || F.DataType() == dtBoolean) return Text;
    std::string Upper = Text;
    for (char& C : Upper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    if (Upper.rfind("CURRENT_", 0) == 0) return Text;
    return SqlString(Text);
}

std::string KeyText(const TOMBRIXCursor& Cursor, const TOMBRIXIndexDefinition& Index) {
    std::string Out = "(";
    for (uint32_t K = 0; K < Index.KeyFieldCount(); ++K) {
        const uint16_t Num = Index.KeyField(K);
        const TOMBRIXFieldDefinition* F = Cursor.GetFieldDefinition(Num);
        if (K > 0) Out += ", ";
        Out += F != nullptr ? NameText(F->FieldName())
                            : (Num == OMBRIX_RECORDID_FIELD_NUM ? std::string("RecordID") : std::string("RecordHash"));
        if (Index.KeyFieldDescends(K)) Out += " DESC";
    }
    return Out + ")";
}

// A cursor on a table, freed on every road.
class TTableCursor {
public:
    TTableCursor(TOMBRIXDatabaseManager& Database, const std::string& Table) : FCursor(TOMBRIXCursor::Create(Database)) {
        try {
            FCursor->SetTableName(Table);
            FCursor->OpenCursor();
        } catch (...) {
            FCursor->Free();
            throw;
        }
    }
    ~TTableCursor() { FCursor->Free(); }
    TTableCursor(const TTableCursor&) = delete;
    TTableCursor& operator=(const TTableCursor&) = delete;
    TOMBRIXCursor& operator*() const { return *FCursor; }
    TOMBRIXCursor* operator->() const { return FCursor; }

private:
    TOMBRIXCursor* FCursor;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Progress bar

std::string TOMBRIXProgressBar::Render(const std::string& Label, uint8_t Percent, int Width) {
    const int Shown = std::min<int>(Percent, 100);
    const std::string Number = std::to_string(Shown) + "%";
    std::string Name = Label.size() > 30 ? Label.substr(0, 29) + "~" : Label;
    // "name [" + bar + "] " + number
    int Bar = Width - 1 - static_cast<int>(Name.size()) - 3 - 5;
    if (Bar < 10) {
        Name.clear();
        Bar = std::max(10, Width - 9);
    }
    Bar = std::min(Bar, 50);
    const int Done = Bar * Shown / 100;
    std::string Text = Name.empty() ? "[" : Name + " [";
    Text += std::string(static_cast<size_t>(Done), '#') + std::string(static_cast<size_t>(Bar - Done), '.');
    Text += "] " + std::string(Number.size() < 4 ? 4 - Number.size() : 0, ' ') + Number;
    return Text;
}

void TOMBRIXProgressBar::Show(const std::string& Label, uint8_t Percent) {
    if (!FEnabled) return;
    const auto Now = std::chrono::steady_clock::now();
    if (!FStarted) {
        FStarted = true;
        FStart = Now;
    }
    if (Now - FStart < FDelay) return;
    if (FVisible && Label == FLastLabel && Percent == FLastPercent) return;
    FLastLabel = Label;
    FLastPercent = Percent;
    FErr << '\r' << Render(Label, Percent, FWidthSource ? FWidthSource() : FWidth) << "\x1b[K" << std::flush;
    FVisible = true;
}

void TOMBRIXProgressBar::Clear() {
    FStarted = false;
    if (!FVisible) return;
    FErr << "\r\x1b[K" << std::flush;
    FVisible = false;
    FLastPercent = -1;
}

// ---------------------------------------------------------------------------------------
// Words and names

bool SplitMetaWords(std::string_view Line, std::vector<std::string>& Words, std::string& Error) {
    Words.clear();
    size_t I = 0;
    while (I < Line.size()) {
        while (I < Line.size() && (Line[I] == ' ' || Line[I] == '\t')) ++I;
        if (I >= Line.size()) break;
        std::string Word;
        if (Line[I] == '\'' || Line[I] == '"') {
            const char Quote = Line[I++];
            bool Closed = false;
            while (I < Line.size()) {
                if (Line[I] == Quote) {
                    if (I + 1 < Line.size() && Line[I + 1] == Quote) {
                        Word += Quote;
                        I += 2;
                        continue;
                    }
                    ++I;
                    Closed = true;
                    break;
                }
                Word += Line[I++];
            }
            if (!Closed) {
                Error = std::string("unclosed ") + Quote + " in the command";
                return false;
            }
        } else {
            while (I < Line.size() && Line[I] != ' ' && Line[I] != '\t') Word += Line[I++];
        }
        Words.push_back(std::move(Word));
    }
    return true;
}

bool QuoteSqlName(std::string_view Name, std::string& Quoted) {
    if (Name.empty() || Name.find_first_of("\r\n") != std::string_view::npos) return false;
    if (Name.front() == ' ' || Name.back() == ' ' || Name.front() == '\t' || Name.back() == '\t') return false;
    Quoted = "\"";
    for (char C : Name) {
        if (C == '"') Quoted += '"';
        Quoted += C;
    }
    Quoted += '"';
    return true;
}

// ---------------------------------------------------------------------------------------
// The shell

TOMBRIXShell::TOMBRIXShell(std::ostream& Out, std::ostream& Err)
    : FOut(Out), FErr(Err), FProgress(Err, false, 80) {}

TOMBRIXShell::~TOMBRIXShell() { Close(); }

void TOMBRIXShell::SetProgressTerminal(bool Value, int Width) { FProgress.Configure(Value, Width); }

void TOMBRIXShell::Close() {
    if (FSession == nullptr) return;
    try {
        if (FDatabase != nullptr) {
            if (FDatabase->InTransaction()) {
                // Work the user never committed is not committed behind their back.
                FDatabase->RollbackTransaction();
                FErr << "warning: the open transaction was rolled back\n";
            }
            FSession->CloseDatabase(FDatabase);
        }
    } catch (const std::exception& E) {
        FErr << "error: " << E.what() << '\n';
    }
    FDatabase = nullptr;
    FSession.reset();
}

bool TOMBRIXShell::Attach(TOMBRIXDatabaseManager* Database) {
    FDatabase = Database;
    return FDatabase != nullptr;
}

void TOMBRIXShell::ReportStartupError(const std::exception& E) {
    if (const auto* Engine = dynamic_cast<const EOMBRIXEngineError*>(&E)) {
        FErr << "error " << Engine->ErrorCode() << ": " << EngineMessage(*Engine) << '\n';
    } else {
        FErr << "error: " << E.what() << '\n';
    }
    FDatabase = nullptr;
    FSession.reset();
}

bool TOMBRIXShell::OpenDirectory(const std::string& Path) {
    Close();
    std::error_code Failure;
    // A mistyped name makes no new database: the directory is the user's to create.
    if (!std::filesystem::is_directory(Path, Failure)) {
        if (std::filesystem::exists(Path, Failure)) {
            FErr << "error: " << Path << " is not a directory (a database is a directory of table files)\n";
        } else {
            FErr << "error: the database directory " << Path << " does not exist (create it first: mkdir " << Path
                 << ")\n";
        }
        return false;
    }
    try {
        FSession = std::make_unique<TOMBRIXSessionManager>("ombrix");
        FSession->SetProgress(ShellProgressSteps);
        return Attach(FSession->OpenDatabase("", std::filesystem::absolute(Path).string(), false));
    } catch (const std::exception& E) {
        ReportStartupError(E);
        return false;
    }
}

bool TOMBRIXShell::OpenMemory() {
    Close();
    try {
        FSession = std::make_unique<TOMBRIXSessionManager>("ombrix");
        FSession->SetProgress(ShellProgressSteps);
        return Attach(FSession->OpenDatabase("Memory", "", false));
    } catch (const std::exception& E) {
        ReportStartupError(E);
        return false;
    }
}

bool TOMBRIXShell::OpenDataSource(const std::string& Name) {
    Close();
    try {
        if (!datasources::IsRegistered(Name)) {
            FErr << "error: no data source named " << Name << '\n';
            return false;
        }
        const TODBCAttributeList Attributes = datasources::Read(Name, true);
        FSession = std::make_unique<TOMBRIXSessionManager>("ombrix");
        TOMBRIXSessionManager& Session = *FSession;
        // The settings a connection takes from its data source (the driver's rules).
        const bool Remote = SameTextIgnoringCase(Trimmed(Attributes.Value("ConnectionType")), "Remote");
        if (Remote) {
            Session.SetIsRemote(true);
            Session.SetHost(Attributes.Value("RemoteHostName"));
            const std::string Address = Attributes.Value("RemoteIPAddress");
            if (!Address.empty()) Session.SetAddress(Address);
            const int64_t Port = Attributes.IntegerValue("RemotePort", 12005);
            if (Port > 0 && Port <= 65535) Session.SetPort(static_cast<uint32_t>(Port));
            Session.SetUserName(Attributes.Value("UID"));
            Session.SetPassword(Attributes.Value("PWD"));
        }
        const std::string Private = Attributes.Value("PrivateDirectory");
        if (!Private.empty()) Session.SetPrivateDirectory(Private);
        Session.SetStrictChangeDetection(Attributes.BoolValue("StrictChangeDetection", false));
        Session.SetForceBufferFlush(Attributes.BoolValue("ForceBufferFlush", false));
        Session.SetLockRetries(
            static_cast<uint8_t>(std::clamp<int64_t>(Attributes.IntegerValue("LockRetryCount", 15), 0, 255)));
        Session.SetLockWait(
            static_cast<int16_t>(std::clamp<int64_t>(Attributes.IntegerValue("LockWaitTime", 100), 0, INT16_MAX)));
        Session.SetProgress(ShellProgressSteps);
        FReadOnly = Attributes.BoolValue("ReadOnly", false);
        if (Remote) {
            Session.Connect();
            Session.Login();
        }
        for (const std::string& Password : Attributes.TablePasswords()) Session.AddPassword(Password);
        const std::string Catalog = CatalogNameFromText(Attributes.Value("CatalogName"));
        if (Remote) return Attach(Session.OpenDatabase(Catalog, "", false));
        if (SameTextIgnoringCase(Catalog, "Memory")) return Attach(Session.OpenDatabase("Memory", "", false));
        if (Catalog.empty()) {
            FErr << "error: the data source " << Name << " names no database (CatalogName)\n";
            FSession.reset();
            return false;
        }
        return Attach(Session.OpenDatabase("", Catalog, false));
    } catch (const std::exception& E) {
        ReportStartupError(E);
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Errors

void TOMBRIXShell::ReportError(const std::string& Message, const TOMBRIXShellStatement& At, const std::string& Source,
                               int Code) {
    FProgress.Clear();
    FAnyFailed = true;
    if (!Source.empty()) {
        FErr << Source << ':';
        if (At.Line > 0) FErr << At.Line << ':' << At.Column << ':';
        FErr << ' ';
    }
    FErr << "error";
    if (Code != 0) FErr << ' ' << Code;
    FErr << ": " << Message << '\n' << std::flush;
}

void TOMBRIXShell::ReportEngineError(const EOMBRIXEngineError& E, const TOMBRIXShellStatement& At,
                                     const std::string& Source) {
    TOMBRIXShellStatement Where = At;
    if (E.ErrorLine() > 0) {
        Where.Line = E.ErrorLine();
        Where.Column = E.ErrorColumn();
    }
    std::string Message = EngineMessage(E);
    // Interactively there is no source to put the position in front of.
    if (Source.empty() && E.ErrorLine() > 0 && Message.find("at line") == std::string::npos)
        Message += " (line " + std::to_string(E.ErrorLine()) + ", column " + std::to_string(E.ErrorColumn()) + ")";
    ReportError(Message, Where, Source, E.ErrorCode());
}

// ---------------------------------------------------------------------------------------
// Running

TOMBRIXShellOutcome TOMBRIXShell::RunScript(std::string_view Text, const std::string& Source) {
    TOMBRIXStatementSplitter Splitter;
    std::vector<TOMBRIXShellStatement> Statements;
    TOMBRIXShellOutcome Result = soDone;
    auto RunAll = [&]() -> bool {
        for (const auto& Statement : Statements) {
            // Ctrl-C between two statements stops the script before the next one.
            if (shellterm::InterruptRequested()) {
                ReportError("interrupted", Statement, Source);
                Result = soInterrupted;
                return false;
            }
            const TOMBRIXShellOutcome Outcome = Run(Statement, Source);
            if (Outcome == soInterrupted) {
                Result = soInterrupted;
                return false;
            }
            if (Outcome == soFailed) {
                Result = soFailed;
                if (!FKeepGoing) return false;
            }
            if (FQuit) return false;
        }
        Statements.clear();
        return true;
    };
    size_t From = 0;
    while (From < Text.size()) {
        size_t End = Text.find('\n', From);
        if (End == std::string_view::npos) End = Text.size();
        Splitter.AddLine(Text.substr(From, End - From), Statements);
        From = End + 1;
        if (!RunAll()) return Result;
    }
    TOMBRIXShellStatement Rest;
    if (Splitter.Finish(Rest)) {
        Statements.push_back(Rest);
        RunAll();
    }
    return Result;
}

TOMBRIXShellOutcome TOMBRIXShell::Run(const TOMBRIXShellStatement& Statement, const std::string& Source) {
    const auto Started = std::chrono::steady_clock::now();
    TOMBRIXShellOutcome Outcome = soFailed;
    if (Statement.MetaCommand) {
        // .timer itself and .read (whose statements are timed one by one) are not timed.
        const bool Timed = Statement.Text.rfind(".timer", 0) != 0 && Statement.Text.rfind(".read", 0) != 0;
        Outcome = RunMeta(Statement, Source);
        if (Timed) ShowTime(std::chrono::steady_clock::now() - Started);
        return Outcome;
    }
    if (FDatabase == nullptr) {
        ReportError("no database is open", Statement, Source);
        return soFailed;
    }
    Outcome = RunSql(Statement, Source);
    ShowTime(std::chrono::steady_clock::now() - Started);
    return Outcome;
}

TOMBRIXShellOutcome TOMBRIXShell::RunSql(const TOMBRIXShellStatement& Statement, const std::string& Source) {
    // The text's first line is the statement's line in the input, blanks before it included.
    return Execute(Statement.Text, Statement.Line > 0 ? Statement.Line - 1 : 0, Statement, Source);
}

void TOMBRIXShell::PrepareEvents(TOMBRIXStatementManager& Statement) {
    FAbortAnswered = false;
    Statement.FOnAbortProgress = [this](uint8_t, bool& Abort) {
        if (shellterm::InterruptRequested()) {
            Abort = true;
            FAbortAnswered = true;
        }
    };
    Statement.FOnProgress = [this](uint8_t Percent) {
        if (Percent >= 100) FProgress.Clear();
        else FProgress.Show(FProgressLabel, Percent);
    };
    Statement.FOnSteppedProgress = [this](const std::string& Text, uint8_t Percent) {
        if (Percent >= 100) FProgress.Clear();
        else FProgress.Show(Text, Percent);
    };
    Statement.FOnLog = [this](const std::string& Text) {
        FProgress.Clear();
        FOut << Text << '\n';
    };
}

TOMBRIXShellOutcome TOMBRIXShell::Execute(const std::string& Sql, uint32_t LineOffset, const TOMBRIXShellStatement& At,
                                          const std::string& Source) {
    TOMBRIXDatabaseManager& Database = *FDatabase;
    bool OwnTransaction = false;
    bool UserTransaction = false;
    std::string FailureNote;
    TOMBRIXShellOutcome Outcome = soDone;
    try {
        auto Statement = std::make_unique<TOMBRIXStatementManager>(Database, NewLocalQueryExecutor());
        Statement->SetWantLiveResult(true);
        PrepareEvents(*Statement);
        Statement->PrepareStatement(Sql, LineOffset, 0);
        const uint8_t Type = Statement->StatementType();
        // The bar names the statement and its table ("UPDATE b").
        FProgressLabel = StatementTypeName(Type);
        if (!Statement->TableName().empty()) FProgressLabel += " " + Statement->TableName();
        if (FReadOnly && Type != StSelect && Type != StVerify && Type != StExport) {
            ReportError("the data source is read-only: only SELECT, VERIFY TABLE and EXPORT TABLE may run", At,
                        Source);
            return soFailed;
        }
        const bool Changes = Type == StInsert || Type == StUpdate || Type == StDelete;
        UserTransaction = Changes && Database.InTransaction();
        if (Changes && !Database.InTransaction() && !Database.ReadOnly()) {
            Database.StartTransaction(false, {Statement->TableName()});
            OwnTransaction = Database.InTransaction();
        }
        TOMBRIXCursor* Result = nullptr;
        try {
            Statement->ExecuteStatement(Result, 0, nullptr, nullptr, false, nullptr, true, true, true);
        } catch (...) {
            FProgress.Clear();
            if (OwnTransaction) Database.RollbackTransaction();
            OwnTransaction = false;
            // The engine leaves the user's transaction alone when a statement in it fails;
            // what the statement changed before its error is in the transaction still.
            if (UserTransaction && Database.InTransaction())
                FailureNote = "note: the open transaction holds what the statement changed before it failed "
                              "(ROLLBACK undoes it)";
            throw;
        }
        FProgress.Clear();
        if (FAbortAnswered || (Changes && shellterm::InterruptRequested())) {
            if (OwnTransaction) {
                Database.RollbackTransaction();
                ReportError("interrupted: the statement was rolled back", At, Source);
            } else if (UserTransaction && Database.InTransaction()) {
                Database.RollbackTransaction();
                ReportError("interrupted: the statement cannot be undone alone, so the open transaction was rolled back",
                            At, Source);
            } else {
                ReportError("interrupted", At, Source);
            }
            return soInterrupted;
        }
        if (OwnTransaction) {
            OwnTransaction = false;
            Database.CommitTransaction(false, true);
        }
        if (Result != nullptr) {
            WriteRows(*Statement, *Result);
            if (shellterm::InterruptRequested()) Outcome = soInterrupted;
        } else if (FMode == omTable) {
            if (Changes || Type == StImport || Type == StExport)
                FOut << Statement->RowsAffected() << (Statement->RowsAffected() == 1 ? " row" : " rows")
                     << " affected\n";
        }
        Statement.reset();
    } catch (const EOMBRIXEngineError& E) {
        FProgress.Clear();
        if (OwnTransaction && Database.InTransaction()) {
            try {
                Database.RollbackTransaction();
            } catch (...) {
            }
        }
        ReportEngineError(E, At, Source);
        if (!FailureNote.empty()) FErr << FailureNote << '\n';
        return soFailed;
    } catch (const std::exception& E) {
        FProgress.Clear();
        if (OwnTransaction && Database.InTransaction()) {
            try {
                Database.RollbackTransaction();
            } catch (...) {
            }
        }
        ReportError(E.what(), At, Source);
        if (!FailureNote.empty()) FErr << FailureNote << '\n';
        return soFailed;
    }
    return Outcome;
}

void TOMBRIXShell::ShowTime(std::chrono::steady_clock::duration Elapsed) {
    if (!FTimer) return;
    const double Seconds = std::chrono::duration<double>(Elapsed).count();
    char Text[64];
    std::snprintf(Text, sizeof Text, "Time: %.3f s", Seconds);
    FErr << Text << '\n' << std::flush;
}

void TOMBRIXShell::WriteRows(TOMBRIXStatementManager& Statement, TOMBRIXCursor& Result) {
    TOMBRIXQueryManager& Query = *Statement.QueryManager();
    struct TColumn {
        uint16_t FieldNum;
        const TOMBRIXFieldDefinition* Field;
    };
    std::vector<TColumn> Columns;
    std::vector<TOMBRIXShellColumn> Heads;
    for (const auto& Field : Query.FResultFields) {
        if (Field->FIsHidden) continue;
        const auto Num = static_cast<uint16_t>(Field->FResultNum);
        const TOMBRIXFieldDefinition* Definition = Result.GetFieldDefinition(Num);
        if (Definition == nullptr) continue;
        Columns.push_back({Num, Definition});
        TOMBRIXValueKind Kind = vkText;
        if (IsNumberType(Definition->DataType())) Kind = vkNumber;
        else if (Definition->DataType() == dtBoolean) Kind = vkBoolean;
        Heads.push_back({Field->FResultName.empty() ? Definition->FieldName() : Field->FResultName, Kind});
    }
    TOMBRIXResultWriter Writer(FOut, FMode, FNullText, FOutputTerminal);
    Writer.Begin(std::move(Heads));
    std::vector<uint8_t> Record(Result.RecordSize());
    std::vector<uint8_t> Copy(Result.RecordSize());
    std::vector<uint8_t> Value;
    std::vector<TOMBRIXShellValue> Row(Columns.size());
    bool Interrupted = false;
    Result.SetToBegin();
    while (Result.GetNextRecord(Record.data()) == 0) {
        if (shellterm::InterruptRequested()) {
            Interrupted = true;
            break;
        }
        for (size_t C = 0; C < Columns.size(); ++C) {
            const TOMBRIXFieldDefinition& F = *Columns[C].Field;
            TOMBRIXShellValue& Cell = Row[C];
            Cell.Text.clear();
            if (F.DataType() == dtBlob) {
                Cell.IsNull = Result.GetField(Columns[C].FieldNum, Record.data(), nullptr);
                if (Cell.IsNull) continue;
                std::copy(Record.begin(), Record.end(), Copy.begin());
                uint32_t Size = 0;
                Result.OpenBlob(Columns[C].FieldNum, Copy.data(), OMBRIX_BLOB_MODE_READ, true, false, Size);
                std::string Bytes(Size, '\0');
                uint32_t Read = 0;
                try {
                    if (Size > 0) Result.GetBlob(Columns[C].FieldNum, Copy.data(), 0, Bytes.data(), Size, Read);
                } catch (...) {
                    Result.FreeBlob(Columns[C].FieldNum, Copy.data());
                    throw;
                }
                Result.FreeBlob(Columns[C].FieldNum, Copy.data());
                Bytes.resize(Read);
                Cell.Text = F.SubType() == stMemo ? Bytes : HexText(Bytes);
                continue;
            }
            Value.assign(F.DataSize() + 1u, 0);
            Cell.IsNull = Result.GetField(Columns[C].FieldNum, Record.data(), Value.data());
            if (Cell.IsNull) continue;
            FormatExprValue(F.DataType(), F.SubType(), Value.data(), F.DataSize(), Cell.Text);
            if (F.DataType() == dtBytes || F.DataType() == dtVarBytes) Cell.Text = HexText(Cell.Text);
        }
        Writer.AddRow(Row);
    }
    Writer.End(Interrupted);
    if (Interrupted) FErr << "interrupted\n";
}

// ---------------------------------------------------------------------------------------
// Meta-commands

std::string TOMBRIXShell::HelpText() {
    return ".backup FILE              write every table of the database into a backup file\n"
           ".exit, .quit              leave the shell\n"
           ".export TABLE FILE [--no-headers]\n"
           "                          write a table to a delimited text file (CSV)\n"
           ".help                     show this text\n"
           ".import FILE TABLE [--no-headers]\n"
           "                          append the rows of a delimited text file (CSV) to a table\n"
           ".indexes [TABLE]          list the indexes of a table, or of every table\n"
           ".mode [table|csv|tabs|json]\n"
           "                          show or set how results are written\n"
           ".nullvalue TEXT           the text that shows NULL in table mode\n"
           ".read FILE                run the statements of a file\n"
           ".repair TABLE             repair a table\n"
           ".restore FILE             restore the tables of a backup file\n"
           ".schema [TABLE]           show CREATE statements of a table, or of every table\n"
           ".tables                   list the tables\n"
           ".timer on|off             show how long each statement takes\n"
           ".verify [TABLE]           verify a table, or every table\n"
           "Statements end with \";\". Ctrl-C interrupts a running statement (it is rolled back).\n";
}

std::vector<std::string> TOMBRIXShell::TableNames() {
    std::vector<std::string> Names;
    FDatabase->ListTableNames(Names, false);
    std::sort(Names.begin(), Names.end(), [](const std::string& A, const std::string& B) {
        return UpperCaseAscii(A) < UpperCaseAscii(B);
    });
    return Names;
}

TOMBRIXShellOutcome TOMBRIXShell::RunMeta(const TOMBRIXShellStatement& Statement, const std::string& Source) {
    std::vector<std::string> Words;
    std::string Error;
    if (!SplitMetaWords(Statement.Text, Words, Error)) {
        ReportError(Error, Statement, Source);
        return soFailed;
    }
    const std::string Command = Words.empty() ? std::string() : Words.front();
    const std::vector<std::string> Args(Words.begin() + (Words.empty() ? 0 : 1), Words.end());
    auto Usage = [&](const char* Text) {
        ReportError(std::string("usage: ") + Text, Statement, Source);
        return soFailed;
    };
    auto NeedDatabase = [&]() {
        if (FDatabase != nullptr) return true;
        ReportError("no database is open", Statement, Source);
        return false;
    };
    try {
        if (Command == ".help") {
            FOut << HelpText();
            return soDone;
        }
        if (Command == ".quit" || Command == ".exit") {
            FQuit = true;
            return soDone;
        }
        if (Command == ".mode") {
            if (Args.empty()) {
                FOut << OutputModeName(FMode) << '\n';
                return soDone;
            }
            if (Args.size() != 1 || !OutputModeFromName(Args[0], FMode)) return Usage(".mode table|csv|tabs|json");
            return soDone;
        }
        if (Command == ".timer") {
            if (Args.size() != 1 || (Args[0] != "on" && Args[0] != "off")) return Usage(".timer on|off");
            FTimer = Args[0] == "on";
            return soDone;
        }
        if (Command == ".nullvalue") {
            if (Args.size() != 1) return Usage(".nullvalue TEXT");
            FNullText = Args[0];
            return soDone;
        }
        if (Command == ".read") return MetaRead(Args, Statement, Source);
        if (Command == ".tables") {
            if (!Args.empty()) return Usage(".tables");
            if (!NeedDatabase()) return soFailed;
            return MetaTables(Args);
        }
        if (Command == ".schema" || Command == ".indexes") {
            if (Args.size() > 1) return Usage(Command == ".schema" ? ".schema [TABLE]" : ".indexes [TABLE]");
            if (!NeedDatabase()) return soFailed;
            return MetaSchema(Args, Statement, Source, Command == ".indexes");
        }
        if (Command == ".import" || Command == ".export") {
            const bool Import = Command == ".import";
            std::vector<std::string> Plain;
            bool Headers = true;
            for (const auto& A : Args) {
                if (A == "--no-headers") Headers = false;
                else Plain.push_back(A);
            }
            if (Plain.size() != 2)
                return Usage(Import ? ".import FILE TABLE [--no-headers]" : ".export TABLE FILE [--no-headers]");
            if (!NeedDatabase()) return soFailed;
            if (Import && FReadOnly) {
                ReportError("the data source is read-only", Statement, Source);
                return soFailed;
            }
            return MetaImportExport(Import, Import ? Plain[1] : Plain[0], Import ? Plain[0] : Plain[1], Headers,
                                    Statement, Source);
        }
        if (Command == ".verify" || Command == ".repair") {
            const bool Repair = Command == ".repair";
            if (Repair ? Args.size() != 1 : Args.size() > 1) return Usage(Repair ? ".repair TABLE" : ".verify [TABLE]");
            if (!NeedDatabase()) return soFailed;
            if (Repair && FReadOnly) {
                ReportError("the data source is read-only", Statement, Source);
                return soFailed;
            }
            const std::vector<std::string> Tables = Args.empty() ? TableNames() : Args;
            TOMBRIXShellOutcome Result = soDone;
            for (const auto& Table : Tables) {
                const TOMBRIXShellOutcome One = MetaRepair(Table, Repair, Statement, Source);
                if (One == soInterrupted) return One;
                if (One == soFailed) Result = soFailed;
            }
            return Result;
        }
        if (Command == ".backup") {
            if (!NeedDatabase()) return soFailed;
            return MetaBackup(Args, Statement, Source);
        }
        if (Command == ".restore") {
            if (!NeedDatabase()) return soFailed;
            return MetaRestore(Args, Statement, Source);
        }
        ReportError("unknown command " + Command + " (.help lists the commands)", Statement, Source);
        return soFailed;
    } catch (const EOMBRIXEngineError& E) {
        ReportEngineError(E, Statement, Source);
        return soFailed;
    } catch (const std::exception& E) {
        ReportError(E.what(), Statement, Source);
        return soFailed;
    }
}

TOMBRIXShellOutcome TOMBRIXShell::MetaTables(const std::vector<std::string>&) {
    for (const auto& Name : TableNames()) FOut << Name << '\n';
    return soDone;
}

TOMBRIXShellOutcome TOMBRIXShell::MetaSchema(const std::vector<std::string>& Args, const TOMBRIXShellStatement& At,
                                             const std::string& Source, bool IndexesOnly) {
    std::vector<std::string> Tables;
    if (Args.empty()) {
        Tables = TableNames();
    } else {
        if (!FDatabase->TableExists(Args[0], false, false)) {
            ReportError("no table named " + Args[0], At, Source);
            return soFailed;
        }
        Tables.push_back(FDatabase->StoredTableName(Args[0], false));
    }
    for (const auto& Table : Tables) {
        TTableCursor Cursor(*FDatabase, Table);
        const std::string Name = NameText(Table);
        if (IndexesOnly) {
            const TOMBRIXIndexDefinition& Primary = Cursor->GetIndexDefinition(0);
            FOut << Table << ": PRIMARY " << (Primary.IsAutoPrimary() ? std::string("(RecordID)") : KeyText(*Cursor, Primary))
                 << '\n';
            for (uint32_t I = 1; I <= Cursor->IndexCount(); ++I) {
                const TOMBRIXIndexDefinition& Index = Cursor->GetIndexDefinition(I);
                FOut << Table << ": " << Index.IndexName() << ' ' << KeyText(*Cursor, Index)
                     << (Index.KeyUnique() ? " UNIQUE" : "") << (Index.KeyCaseInsensitive() ? " NOCASE" : "") << '\n';
            }
            continue;
        }
        // The whole structure as the table keeps it (header values and the full-text index
        // included); the text index's stop words and character sets stay with the table.
        const TOMBRIXTableStructure Structure = OMBRIXReadTableStructure(*FDatabase, Table);
        std::ostringstream Text;
        Text << "CREATE TABLE " << Name << " (";
        bool First = true;
        for (const TOMBRIXFieldDefinition& F : Structure.Fields) {
            if (F.ExpressionField()) continue;
            Text << (First ? "" : ",") << "\n  " << NameText(F.FieldName()) << ' ' << TypeText(F);
            First = false;
            if (!F.Description().empty()) Text << " DESCRIPTION " << SqlString(F.Description());
            if (F.Required()) Text << " NOT NULL";
            if (!F.Default().empty()) Text << " DEFAULT " << ValueText(F, F.Default());
            if (!F.Minimum().empty()) Text << " MIN " << ValueText(F, F.Minimum());
            if (!F.Maximum().empty()) Text << " MAX " << ValueText(F, F.Maximum());
            if (F.CharCase() == ccUpperCase) Text << " CHARCASE UPPER";
            if (F.CharCase() == ccLowerCase) Text << " CHARCASE LOWER";
            if (F.Compression() != 0) Text << " COMPRESS " << static_cast<int>(F.Compression());
        }
        const TOMBRIXIndexDefinition& Primary = Structure.PrimaryIndex;
        if (!Primary.IsAutoPrimary() && Primary.KeyFieldCount() > 0) {
            Text << ",\n  " << (Primary.KeyCaseInsensitive() ? "NOCASE " : "") << "PRIMARY KEY "
                 << KeyText(*Cursor, Primary);
        }
        if (!Structure.TextIndexFields.empty()) {
            Text << "\n  TEXT INDEX (";
            for (size_t I = 0; I < Structure.TextIndexFields.size(); ++I) {
                const TOMBRIXFieldDefinition* F = Cursor->GetFieldDefinition(Structure.TextIndexFields[I]);
                Text << (I > 0 ? ", " : "") << (F != nullptr ? NameText(F->FieldName()) : std::string("?"));
            }
            Text << ')';
        }
        if (!Structure.Description.empty()) Text << "\n  DESCRIPTION " << SqlString(Structure.Description);
        if (Structure.IndexPageSize != 4096) Text << "\n  INDEX PAGE SIZE " << Structure.IndexPageSize;
        if (Structure.BlobBlockSize != 512) Text << "\n  BLOB BLOCK SIZE " << Structure.BlobBlockSize;
        if (Structure.LocaleID != 0) Text << "\n  LOCALE CODE " << Structure.LocaleID;
        if (Structure.UserMajorVersion != 1 || Structure.UserMinorVersion != 0)
            Text << "\n  USER MAJOR VERSION " << Structure.UserMajorVersion << " USER MINOR VERSION "
                 << Structure.UserMinorVersion;
        Text << "\n);\n";
        // The password is not the shell's to show: an encrypted table says so in a comment.
        if (Structure.Encrypted) Text << "-- " << Name << " is encrypted (ENCRYPTED WITH its password)\n";
        for (const TOMBRIXIndexDefinition& Index : Structure.SecondaryIndexes) {
            Text << "CREATE " << (Index.KeyUnique() ? "UNIQUE " : "") << (Index.KeyCaseInsensitive() ? "NOCASE " : "")
                 << "INDEX " << NameText(Index.IndexName()) << " ON " << Name << ' ' << KeyText(*Cursor, Index)
                 << ";\n";
        }
        FOut << Text.str();
    }
    return soDone;
}

namespace {

// Thrown from a progress callback to stop an operation at its next progress point.
class EShellInterrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// The database's handlers for one backup or restore: its steps drawn as a bar named Label,
// its last error line kept; both handlers removed and the bar cleared however the work ends.
class TDatabaseWorkWatch {
public:
    TDatabaseWorkWatch(TOMBRIXDatabaseManager& Database, TOMBRIXProgressBar& Progress, std::string Label)
        : FDatabase(Database), FProgress(Progress), FLabel(std::move(Label)) {
        FDatabase.OnSteppedProgress = [this](const std::string& Text, uint8_t Percent) {
            FProgress.Show(FLabel + " " + Text, Percent);
        };
        FDatabase.OnLog = [this](const std::string& Text) {
            if (Text.rfind("Error", 0) == 0) FFailure = Text;
        };
    }
    ~TDatabaseWorkWatch() {
        FDatabase.OnSteppedProgress = nullptr;
        FDatabase.OnLog = nullptr;
        FProgress.Clear();
    }
    TDatabaseWorkWatch(const TDatabaseWorkWatch&) = delete;
    TDatabaseWorkWatch& operator=(const TDatabaseWorkWatch&) = delete;

    // The last error line logged, empty when none was.
    const std::string& Failure() const { return FFailure; }

private:
    TOMBRIXDatabaseManager& FDatabase;
    TOMBRIXProgressBar& FProgress;
    std::string FLabel;
    std::string FFailure;
};

}  // namespace

TOMBRIXShellOutcome TOMBRIXShell::MetaImportExport(bool Import, const std::string& Table, const std::string& File,
                                                   bool Headers, const TOMBRIXShellStatement& At,
                                                   const std::string& Source) {
    if (!FDatabase->TableExists(Table, false, false)) {
        ReportError("no table named " + Table, At, Source);
        return soFailed;
    }
    // The file is named for the engine as the shell sees it: relative to its own directory.
    const std::string Path = std::filesystem::absolute(File).string();
    const std::string Label = (Import ? "import " : "export ") + Table;
    // An import stops at its next progress point (after a buffer of whole lines: between two
    // records); the records appended so far stay, as after any import error. An export is
    // only reading, and its partial file is the user's to keep or drop.
    auto Progress = [this, &Label](uint8_t Percent) {
        if (shellterm::InterruptRequested()) throw EShellInterrupted();
        if (Percent >= 100) FProgress.Clear();
        else FProgress.Show(Label, Percent);
    };
    int32_t Count = 0;
    try {
        TTableCursor Cursor(*FDatabase, Table);
        std::vector<TOMBRIXFieldDefinition> Fields;
        for (int32_t I = 1; I <= Cursor->FieldCount(); ++I) {
            const TOMBRIXFieldDefinition& F = *Cursor->GetFieldDefinitionByPos(I);
            if (!F.ExpressionField()) Fields.push_back(F);
        }
        // The SQL layer's formats, so that the files go both ways with EXPORT and IMPORT TABLE.
        if (Import) {
            Count = OMBRIXImportTable(*Cursor, Path, ',', Fields, "yyyy-mm-dd", "hh:mm:ss.zzz ampm", '.', Headers,
                                      Progress);
        } else {
            Count = OMBRIXExportTable(*Cursor, Path, ',', Fields, "yyyy-mm-dd", "hh:mm:ss.zzz ampm", '.', Headers,
                                      Progress);
        }
    } catch (const EShellInterrupted&) {
        FProgress.Clear();
        ReportError(Import ? "interrupted: the import stopped between two records; the records before stay"
                           : "interrupted: the export stopped; the file holds the records written so far",
                    At, Source);
        return soInterrupted;
    } catch (const EOMBRIXEngineError& E) {
        FProgress.Clear();
        ReportEngineError(E, At, Source);
        return soFailed;
    }
    FProgress.Clear();
    if (FMode == omTable)
        FOut << Count << (Count == 1 ? " row " : " rows ") << (Import ? "imported" : "exported") << '\n';
    return soDone;
}

TOMBRIXShellOutcome TOMBRIXShell::MetaRepair(const std::string& Table, bool Repair, const TOMBRIXShellStatement& At,
                                             const std::string& Source) {
    if (!FDatabase->TableExists(Table, false, false)) {
        ReportError("no table named " + Table, At, Source);
        return soFailed;
    }
    TOMBRIXMaintenanceEvents Events;
    const std::string Label = (Repair ? "repair " : "verify ") + Table;
    // Verifying only reads, so it may stop anywhere; a repair writes, and runs to its end.
    Events.OnProgress = [this, Repair, &Label](uint8_t Percent) {
        if (!Repair && shellterm::InterruptRequested()) throw EShellInterrupted();
        if (Percent >= 100) FProgress.Clear();
        else FProgress.Show(Label, Percent);
    };
    Events.OnSteppedProgress = [this, Repair, &Table](const std::string& Step, uint8_t Percent) {
        if (!Repair && shellterm::InterruptRequested()) throw EShellInterrupted();
        if (Percent >= 100) FProgress.Clear();
        else FProgress.Show(Table + ": " + Step, Percent);
    };
    Events.OnLog = [this, &Table](const std::string& Text) {
        FProgress.Clear();
        FOut << Table << ": " << Text << '\n';
    };
    TOMBRIXRepairOptions Options;
    Options.VerifyOnly = !Repair;
    bool Valid = false;
    try {
        Valid = OMBRIXRepairTable(*FDatabase, FDatabase->StoredTableName(Table, false), Options, Events);
    } catch (const EShellInterrupted&) {
        FProgress.Clear();
        ReportError("interrupted: the verification of " + Table + " stopped", At, Source);
        return soInterrupted;
    } catch (const EOMBRIXEngineError& E) {
        FProgress.Clear();
        ReportEngineError(E, At, Source);
        return soFailed;
    }
    FProgress.Clear();
    if (Repair && shellterm::TakeInterrupt()) FErr << "note: a repair cannot be interrupted; it ran to its end\n";
    if (Repair) {
        FOut << Table << ": " << (Valid ? "no faults found" : "repaired") << '\n';
        return soDone;
    }
    FOut << Table << ": " << (Valid ? "ok" : "faults found (.repair " + Table + " mends them)") << '\n';
    if (!Valid) {
        // A damaged table fails the script, so that a verifying script tells by its status.
        FAnyFailed = true;
        return soFailed;
    }
    return soDone;
}

TOMBRIXShellOutcome TOMBRIXShell::MetaBackup(const std::vector<std::string>& Args, const TOMBRIXShellStatement& At,
                                             const std::string& Source) {
    if (Args.size() != 1) {
        ReportError("usage: .backup FILE", At, Source);
        return soFailed;
    }
    const std::string File = std::filesystem::absolute(Args[0]).string();
    const std::vector<std::string> Tables = TableNames();
    std::string Failure;
    bool Done = false;
    {
        TDatabaseWorkWatch Watch(*FDatabase, FProgress, "backup");
        Done = FDatabase->Backup(File, "ombrix shell backup", BackupCompression, Tables, true, true);
        Failure = Watch.Failure();
    }
    if (!Done) {
        ReportError(Failure.empty() ? "the backup failed" : Failure, At, Source);
        return soFailed;
    }
    if (shellterm::TakeInterrupt()) FErr << "note: a backup cannot be interrupted; it ran to its end\n";
    if (FMode == omTable)
        FOut << Tables.size() << (Tables.size() == 1 ? " table" : " tables") << " backed up to " << Args[0] << '\n';
    return soDone;
}

TOMBRIXShellOutcome TOMBRIXShell::MetaRestore(const std::vector<std::string>& Args, const TOMBRIXShellStatement& At,
                                              const std::string& Source) {
    if (Args.size() != 1) {
        ReportError("usage: .restore FILE", At, Source);
        return soFailed;
    }
    if (FReadOnly || FDatabase->ReadOnly()) {
        ReportError("the database is read-only", At, Source);
        return soFailed;
    }
    const std::string File = std::filesystem::absolute(Args[0]).string();
    std::string Description;
    double Moment = 0;
    std::vector<std::string> Tables;
    if (!FDatabase->BackupInfo(File, Description, Moment, Tables)) {
        ReportError("'" + Args[0] + "' cannot be read as a backup file", At, Source);
        return soFailed;
    }
    std::string Failure;
    bool Done = false;
    {
        TDatabaseWorkWatch Watch(*FDatabase, FProgress, "restore");
        Done = FDatabase->Restore(File, Tables, true, true);
        Failure = Watch.Failure();
    }
    if (!Done) {
        ReportError(Failure.empty() ? "the restore failed; the database is as it was" : Failure, At, Source);
        return soFailed;
    }
    if (shellterm::TakeInterrupt()) FErr << "note: a restore cannot be interrupted; it ran to its end\n";
    if (FMode == omTable)
        FOut << Tables.size() << (Tables.size() == 1 ? " table" : " tables") << " restored from " << Args[0] << '\n';
    return soDone;
}

TOMBRIXShellOutcome TOMBRIXShell::MetaRead(const std::vector<std::string>& Args, const TOMBRIXShellStatement& At,
                                           const std::string& Source) {
    if (Args.size() != 1) {
        ReportError("usage: .read FILE", At, Source);
        return soFailed;
    }
    if (FReadDepth >= MaxReadDepth) {
        ReportError(".read nests too deep (a file that reads itself?)", At, Source);
        return soFailed;
    }
    std::error_code Failure;
    std::ifstream In;
    if (std::filesystem::is_regular_file(Args[0], Failure)) In.open(Args[0], std::ios::binary);
    if (!In.is_open()) {
        ReportError("cannot read " + Args[0], At, Source);
        return soFailed;
    }
    std::ostringstream Text;
    Text << In.rdbuf();
    ++FReadDepth;
    const TOMBRIXShellOutcome Outcome = RunScript(Text.str(), Args[0]);
    --FReadDepth;
    return Outcome;
}

}  // namespace ombrix
