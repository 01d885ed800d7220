// The shell's terminal: whether a stream is a terminal and how wide, the interrupt key
// (Ctrl-C), and line editing with history through libedit.
//
// This file and its implementation are the only places where the shell itself talks to the
// operating system and to libedit; the engine's own calls go through engine/platform. The
// shell is a program of its own on top of the engine, so its terminal handling lives with
// it rather than in the engine's platform layer, which has no terminal to speak of.
//
// Interrupts: Ctrl-C only sets a flag (the handler does nothing else, which is all a signal
// handler may safely do). Long work polls the flag through the engine's progress callbacks
// and stops at a safe point; the prompt drops the line being typed.
#pragma once

#include <memory>
#include <string>

namespace ombrix::shellterm {

enum TStream { tsInput = 0, tsOutput = 1, tsError = 2 };

bool IsTerminal(TStream Stream);
// The width of the terminal on standard error (80 when it cannot be told).
int TerminalWidth();

// Ctrl-C sets the interrupt flag instead of ending the program.
void InstallInterruptHandler();
bool InterruptRequested();
void ClearInterrupt();
// Reads and clears the flag.
bool TakeInterrupt();
// Sets the flag as Ctrl-C would (for the tests).
void RequestInterrupt();

// The user's home directory, or empty.
std::string HomeDirectory();

// Line editing with history, on standard input and output.
class TOMBRIXLineEditor {
public:
    // HistoryFile (may be empty: no history is kept on disk) is read now and written by the
    // destructor.
    explicit TOMBRIXLineEditor(std::string HistoryFile);
    ~TOMBRIXLineEditor();
    TOMBRIXLineEditor(const TOMBRIXLineEditor&) = delete;
    TOMBRIXLineEditor& operator=(const TOMBRIXLineEditor&) = delete;

    enum TResult { lrLine, lrInterrupted, lrEnd };
    // One line (without its line end).
    TResult ReadLine(const std::string& Prompt, std::string& Line);
    // Adds an entry (a whole statement, its lines joined by line feeds) to the history.
    void AddHistory(const std::string& Entry);

    struct TState;

private:
    std::unique_ptr<TState> FState;
};

}  // namespace ombrix::shellterm
