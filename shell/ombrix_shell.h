// The shell: TOMBRIXShell runs SQL statements and meta-commands on one database of an engine
// session of its own (no driver manager in between), writes results to its output stream
// and errors to its error stream.
//
// A database is a directory, the in-memory database "Memory", or the database of a data
// source whose settings are read from odbc.ini through the installer library (the driver's
// own reader), with its lock settings, table passwords and read-only flag.
//
// Errors. Every failure is written as one line to the error stream:
//     <source>:<line>:<column>: error <code>: <message>
// where the source is the script (a file name, "stdin" or "-c"; nothing interactively), and
// line and column are those the engine reports for an SQL error, else where the statement
// begins. A script stops at its first failing statement unless KeepGoing is set.
//
// Interrupts (Ctrl-C). The engine's abort-progress callback answers the shell's interrupt
// flag, so a statement stops at the engine's next progress point. INSERT, UPDATE and DELETE
// outside a transaction run in a transaction of the shell's own, restricted to their table:
// an interrupted (or failed) statement is rolled back whole, where the engine alone would
// keep the rows of its interval commits (a statement that asks for COMMIT INTERVAL n still
// gets its commits, and an interrupt then takes back only the rows since the last one).
// Inside the user's transaction an interrupted statement cannot be taken back alone (the
// engine has no savepoints), so the transaction is rolled back, and the shell says so.
// Import, export and verification run on the engine's own operations and stop at their next
// progress point: an import between two records, keeping the records it appended. Repair,
// backup and restore cannot stop half-way; they run to their end and the shell says that the
// interrupt came too late. Leaving the shell with a transaction open rolls it back.
//
// Progress. Long work (import, export, verify, repair, backup, restore, and long statements
// such as OPTIMIZE TABLE or a long query) reports through the engine's progress events; with
// a progress terminal the shell draws a bar on the error stream and clears it when the work
// ends.
//
// Not thread-safe: one shell, one thread (the interrupt flag excepted).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ombrix_shell_output.h"
#include "shell/ombrix_shell_splitter.h"

namespace ombrix {

class TOMBRIXCursor;
class TOMBRIXDatabaseManager;
class TOMBRIXSessionManager;
class TOMBRIXStatementManager;
class EOMBRIXEngineError;

// A progress bar on a terminal: "label [#####.....]  45%", redrawn in place, cleared by
// Clear. Writes nothing when not enabled, and nothing for work that ends within Delay of its
// first report (a quick statement does not flicker a bar).
class TOMBRIXProgressBar {
public:
    static constexpr std::chrono::milliseconds DefaultDelay{300};

    TOMBRIXProgressBar(std::ostream& Err, bool Enabled, int Width,
                       std::chrono::steady_clock::duration Delay = DefaultDelay)
        : FErr(Err), FEnabled(Enabled), FWidth(Width), FDelay(Delay) {}
    void Configure(bool Enabled, int Width) {
        FEnabled = Enabled;
        FWidth = Width;
    }
    // Asked for the width each time the bar is drawn (the terminal may be resized).
    void SetWidthSource(std::function<int()> Source) { FWidthSource = std::move(Source); }
    void Show(const std::string& Label, uint8_t Percent);
    void Clear();
    bool Visible() const { return FVisible; }
    // The text of one bar (without the carriage return), Width characters at most.
    static std::string Render(const std::string& Label, uint8_t Percent, int Width);

private:
    std::ostream& FErr;
    bool FEnabled;
    int FWidth;
    std::function<int()> FWidthSource;
    std::chrono::steady_clock::duration FDelay;
    bool FStarted = false;
    std::chrono::steady_clock::time_point FStart;
    bool FVisible = false;
    std::string FLastLabel;
    int FLastPercent = -1;
};

enum TOMBRIXShellOutcome : uint8_t { soDone = 0, soFailed = 1, soInterrupted = 2 };

class TOMBRIXShell {
public:
    TOMBRIXShell(std::ostream& Out, std::ostream& Err);
    ~TOMBRIXShell();
    TOMBRIXShell(const TOMBRIXShell&) = delete;
    TOMBRIXShell& operator=(const TOMBRIXShell&) = delete;

    // --- Opening (each writes its error and answers false when the database cannot open) ---
    bool OpenDirectory(const std::string& Path);
    bool OpenMemory();
    bool OpenDataSource(const std::string& Name);
    bool IsOpen() const { return FDatabase != nullptr; }
    void Close();

    // --- Settings ---------------------------------------------------------------------------
    void SetMode(TOMBRIXOutputMode Mode) { FMode = Mode; }
    TOMBRIXOutputMode Mode() const { return FMode; }
    void SetKeepGoing(bool Value) { FKeepGoing = Value; }
    // The output is a terminal: NULL is drawn dim.
    void SetOutputTerminal(bool Value) { FOutputTerminal = Value; }
    // The error stream is a terminal of this width: progress bars are drawn there.
    void SetProgressTerminal(bool Value, int Width = 80);
    // The terminal's width as it is when a bar is drawn.
    void SetProgressWidthSource(std::function<int()> Source) { FProgress.SetWidthSource(std::move(Source)); }
    void SetTimer(bool Value) { FTimer = Value; }
    bool ReadOnly() const { return FReadOnly; }

    // --- Running ----------------------------------------------------------------------------
    // A whole text (a script or -c): statements and meta-commands in order. Stops at the
    // first failure (unless KeepGoing) and at an interrupt. Source names the text in
    // messages.
    TOMBRIXShellOutcome RunScript(std::string_view Text, const std::string& Source);
    // One statement or meta-command.
    TOMBRIXShellOutcome Run(const TOMBRIXShellStatement& Statement, const std::string& Source);
    // .quit or .exit was given.
    bool QuitRequested() const { return FQuit; }
    // Whether any statement failed so far.
    bool AnyFailed() const { return FAnyFailed; }
    // The meta-commands and what they do.
    static std::string HelpText();

private:
    TOMBRIXShellOutcome RunSql(const TOMBRIXShellStatement& Statement, const std::string& Source);
    TOMBRIXShellOutcome RunMeta(const TOMBRIXShellStatement& Statement, const std::string& Source);
    TOMBRIXShellOutcome Execute(const std::string& Sql, uint32_t LineOffset, const TOMBRIXShellStatement& At,
                                const std::string& Source);
    void WriteRows(TOMBRIXStatementManager& Statement, TOMBRIXCursor& Result);
    void PrepareEvents(TOMBRIXStatementManager& Statement);

    TOMBRIXShellOutcome MetaTables(const std::vector<std::string>& Args);
    TOMBRIXShellOutcome MetaSchema(const std::vector<std::string>& Args, const TOMBRIXShellStatement& At,
                                   const std::string& Source, bool IndexesOnly);
    TOMBRIXShellOutcome MetaImportExport(bool Import, const std::string& Table, const std::string& File, bool Headers,
                                         const TOMBRIXShellStatement& At, const std::string& Source);
    TOMBRIXShellOutcome MetaRepair(const std::string& Table, bool Repair, const TOMBRIXShellStatement& At,
                                   const std::string& Source);
    TOMBRIXShellOutcome MetaBackup(const std::vector<std::string>& Args, const TOMBRIXShellStatement& At,
                                   const std::string& Source);
    TOMBRIXShellOutcome MetaRestore(const std::vector<std::string>& Args, const TOMBRIXShellStatement& At,
                                    const std::string& Source);
    TOMBRIXShellOutcome MetaRead(const std::vector<std::string>& Args, const TOMBRIXShellStatement& At,
                                 const std::string& Source);

    bool Attach(TOMBRIXDatabaseManager* Database);
    void ReportEngineError(const EOMBRIXEngineError& E, const TOMBRIXShellStatement& At, const std::string& Source);
    void ReportError(const std::string& Message, const TOMBRIXShellStatement& At, const std::string& Source,
                     int Code = 0);
    void ReportStartupError(const std::exception& E);
    std::vector<std::string> TableNames();
    void ShowTime(std::chrono::steady_clock::duration Elapsed);

    std::ostream& FOut;
    std::ostream& FErr;
    std::unique_ptr<TOMBRIXSessionManager> FSession;
    TOMBRIXDatabaseManager* FDatabase = nullptr;
    TOMBRIXOutputMode FMode = omTable;
    std::string FNullText = "NULL";
    bool FKeepGoing = false;
    bool FOutputTerminal = false;
    bool FTimer = false;
    bool FReadOnly = false;
    bool FQuit = false;
    bool FAnyFailed = false;
    bool FAbortAnswered = false;
    std::string FProgressLabel;
    // .read nesting (a file that reads itself would never end).
    int FReadDepth = 0;
    TOMBRIXProgressBar FProgress;
};

// Splits a meta-command line into its words: blanks separate, and single or double quotes
// hold blanks (a quote doubled inside stands for itself). False with Error set for an
// unclosed quote.
bool SplitMetaWords(std::string_view Line, std::vector<std::string>& Words, std::string& Error);
// An SQL quoted name ("...", quotes doubled) for a table or file name the shell puts into a
// statement. False when the name cannot be written as one (empty, a line end, or blanks at
// either end, which the engine trims from quoted names).
bool QuoteSqlName(std::string_view Name, std::string& Quoted);

}  // namespace ombrix
