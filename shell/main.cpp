// ombrix: the command-line SQL shell.
//
//   ombrix [options] DIR | Memory | --dsn NAME [SCRIPT]
//
// With -c (once or more) the given statements run; else with a script file its statements;
// else, when standard input is a terminal, the interactive prompt; else the statements read
// from standard input. Exit status: 0 when everything ran (and always when the prompt ends),
// 1 when a statement failed, 2 for a bad command line or a database that cannot be opened,
// 130 when interrupted (Ctrl-C) outside the interactive prompt.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/odbc_settings.h"
#include "engine/core/ombrix_engine.h"
#include "engine/core/ombrix_version.h"
#include "engine/support/ombrix_text.h"
#include "shell/ombrix_shell.h"
#include "shell/ombrix_shell_terminal.h"

namespace {

using namespace ombrix;

constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130;

const char* UsageText =
    "usage: ombrix [options] DIR|Memory [SCRIPT]\n"
    "       ombrix [options] --dsn NAME [SCRIPT]\n"
    "  DIR            a database directory; Memory the in-memory database\n"
    "  --dsn NAME     the database of a data source (odbc.ini)\n"
    "  SCRIPT         run the statements of a file ('-' for standard input)\n"
    "  -c SQL         run SQL (may be given more than once); then leave\n"
    "  -m, --mode M   output mode: table, csv, tabs or json\n"
    "  -k, --keep-going\n"
    "                 go on after a failing statement (the exit status still tells)\n"
    "  --timer        show how long each statement takes\n"
    "  --help, --version\n"
    "Without -c or SCRIPT, statements come from standard input (a prompt on a terminal).\n";

int Interactive(TOMBRIXShell& Shell) {
    std::string HistoryFile;
    if (const char* Own = std::getenv("OMBRIX_HISTORY"); Own != nullptr) {
        HistoryFile = Own;
    } else if (const std::string Home = shellterm::HomeDirectory(); !Home.empty()) {
        HistoryFile = Home + "/.ombrix_history";
    }
    shellterm::TOMBRIXLineEditor Editor(HistoryFile);
    std::cout << "ombrix " << OMBRIX_ENGINE_VERSION_TEXT << "; .help lists the commands\n";
    // Each entry gets a splitter of its own: positions in messages count from its first line.
    auto Splitter = std::make_unique<TOMBRIXStatementSplitter>();
    std::string Entry;
    std::vector<TOMBRIXShellStatement> Statements;
    while (!Shell.QuitRequested()) {
        const bool More = Splitter->Pending() || Splitter->InBlockComment();
        std::string Line;
        // An interrupt that stopped the last statement is spent: it does not drop this line.
        shellterm::ClearInterrupt();
        const auto Read = Editor.ReadLine(More ? "   ...> " : "ombrix> ", Line);
        if (Read == shellterm::TOMBRIXLineEditor::lrInterrupted) {
            Splitter = std::make_unique<TOMBRIXStatementSplitter>();
            Entry.clear();
            continue;
        }
        if (Read == shellterm::TOMBRIXLineEditor::lrEnd) {
            std::cout << '\n';
            TOMBRIXShellStatement Rest;
            shellterm::ClearInterrupt();
            if (Splitter->Finish(Rest)) Shell.Run(Rest, "");
            break;
        }
        Statements.clear();
        Splitter->AddText(Line, Statements);
        Entry += (Entry.empty() ? "" : "\n") + Line;
        if (!Splitter->Pending() && !Splitter->InBlockComment()) {
            if (Entry.find_first_not_of(" \t") != std::string::npos) Editor.AddHistory(Entry);
            Entry.clear();
            Splitter = std::make_unique<TOMBRIXStatementSplitter>();
        }
        for (const auto& Statement : Statements) {
            // Each statement typed at the prompt starts without an interrupt pending.
            shellterm::ClearInterrupt();
            Shell.Run(Statement, "");
            if (Shell.QuitRequested()) break;
        }
    }
    // A failed statement at the prompt was seen and dealt with there.
    return 0;
}

int Outcome(TOMBRIXShellOutcome Result, const TOMBRIXShell& Shell) {
    if (Result == soInterrupted) return ExitInterrupted;
    return Shell.AnyFailed() ? ExitFailed : 0;
}

// A script read whole: an interrupt while it was being read (which may have cut it short)
// runs none of it.
int RunWhole(TOMBRIXShell& Shell, const std::string& Text, const std::string& Source) {
    if (shellterm::InterruptRequested()) {
        std::cerr << Source << ": error: interrupted while reading; nothing was run\n";
        return ExitInterrupted;
    }
    return Outcome(Shell.RunScript(Text, Source), Shell);
}

int Main(int argc, char** argv) {
    std::vector<std::string> Commands;
    std::vector<std::string> Positional;
    std::string DataSource;
    bool HaveDataSource = false;
    bool KeepGoing = false;
    bool Timer = false;
    TOMBRIXOutputMode Mode = omTable;
    for (int I = 1; I < argc; ++I) {
        const std::string Arg = argv[I];
        auto Value = [&](std::string& Into) {
            if (I + 1 >= argc) {
                std::cerr << "ombrix: " << Arg << " needs a value\n" << UsageText;
                return false;
            }
            Into = argv[++I];
            return true;
        };
        if (Arg == "--help" || Arg == "-h") {
            std::cout << UsageText;
            return 0;
        }
        if (Arg == "--version") {
            std::cout << "ombrix " << OMBRIX_ENGINE_VERSION_TEXT << '\n';
            return 0;
        }
        if (Arg == "-c") {
            std::string Sql;
            if (!Value(Sql)) return ExitUsage;
            Commands.push_back(Sql);
        } else if (Arg == "--dsn") {
            if (!Value(DataSource)) return ExitUsage;
            HaveDataSource = true;
        } else if (Arg == "-m" || Arg == "--mode") {
            std::string Name;
            if (!Value(Name)) return ExitUsage;
            if (!OutputModeFromName(Name, Mode)) {
                std::cerr << "ombrix: unknown output mode " << Name << " (table, csv, tabs or json)\n";
                return ExitUsage;
            }
        } else if (Arg == "-k" || Arg == "--keep-going") {
            KeepGoing = true;
        } else if (Arg == "--timer") {
            Timer = true;
        } else if (Arg.size() > 1 && Arg[0] == '-' && Arg != "-") {
            std::cerr << "ombrix: unknown option " << Arg << '\n' << UsageText;
            return ExitUsage;
        } else {
            Positional.push_back(Arg);
        }
    }
    const size_t Needed = HaveDataSource ? 0 : 1;
    if (Positional.size() < Needed || Positional.size() > Needed + 1) {
        std::cerr << UsageText;
        return ExitUsage;
    }
    std::string Script = Positional.size() > Needed ? Positional.back() : std::string();
    if (!Script.empty() && !Commands.empty()) {
        std::cerr << "ombrix: give -c or a script file, not both\n";
        return ExitUsage;
    }

    try {
        // The engine settings are the driver's (its odbcinst.ini section) for every database,
        // not only a data source's: the shell and the ODBC applications sharing a directory
        // must agree on its lock file and file extensions, or they would not see each other.
        LoadEngineSettings();
        OMBRIXEngine().SetActive(true);
    } catch (const std::exception& E) {
        std::cerr << "error: " << E.what() << '\n';
        return ExitUsage;
    }
    shellterm::InstallInterruptHandler();

    int Status = 0;
    {
        TOMBRIXShell Shell(std::cout, std::cerr);
        Shell.SetMode(Mode);
        Shell.SetKeepGoing(KeepGoing);
        Shell.SetTimer(Timer);
        Shell.SetOutputTerminal(shellterm::IsTerminal(shellterm::tsOutput));
        Shell.SetProgressTerminal(shellterm::IsTerminal(shellterm::tsError), shellterm::TerminalWidth());
        Shell.SetProgressWidthSource(shellterm::TerminalWidth);
        bool Opened = false;
        if (HaveDataSource) Opened = Shell.OpenDataSource(DataSource);
        else if (SameTextIgnoringCase(Positional[0], "Memory")) Opened = Shell.OpenMemory();
        else Opened = Shell.OpenDirectory(Positional[0]);
        if (!Opened) {
            Status = ExitUsage;
        } else if (!Commands.empty()) {
            TOMBRIXShellOutcome Result = soDone;
            for (const auto& Sql : Commands) {
                Result = Shell.RunScript(Sql, "-c");
                if (Result == soInterrupted || (Result == soFailed && !KeepGoing) || Shell.QuitRequested()) break;
            }
            Status = Outcome(Result, Shell);
        } else if (!Script.empty() && Script != "-") {
            std::error_code Failure;
            std::ifstream In;
            if (std::filesystem::is_regular_file(Script, Failure)) In.open(Script, std::ios::binary);
            if (!In.is_open()) {
                std::cerr << "error: cannot read " << Script << '\n';
                Status = ExitUsage;
            } else {
                std::ostringstream Text;
                Text << In.rdbuf();
                Status = RunWhole(Shell, Text.str(), Script);
            }
        } else if (Script.empty() && shellterm::IsTerminal(shellterm::tsInput)) {
            Status = Interactive(Shell);
        } else {
            std::ostringstream Text;
            Text << std::cin.rdbuf();
            Status = RunWhole(Shell, Text.str(), "stdin");
        }
        Shell.Close();
    }
    try {
        OMBRIXEngine().SetActive(false);
    } catch (...) {
    }
    return Status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& E) {
        std::cerr << "ombrix: " << E.what() << '\n';
        return ExitFailed;
    }
}
