#include "shell/ombrix_shell_terminal.h"

#include <fcntl.h>
#include <histedit.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ombrix::shellterm {

namespace {

// Set by the signal handler, read by the shell's thread: a lock-free atomic is safe in both.
std::atomic<bool> GInterrupt{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag must be usable in a signal handler");

extern "C" void OnInterruptSignal(int) { GInterrupt.store(true, std::memory_order_relaxed); }

}  // namespace

bool IsTerminal(TStream Stream) { return isatty(static_cast<int>(Stream)) == 1; }

int TerminalWidth() {
    winsize Size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0) return Size.ws_col;
    return 80;
}

void InstallInterruptHandler() {
    struct sigaction Action {};
    Action.sa_handler = OnInterruptSignal;
    sigemptyset(&Action.sa_mask);
    // No SA_RESTART: a read from the terminal comes back, so the prompt sees the key at once.
    Action.sa_flags = 0;
    sigaction(SIGINT, &Action, nullptr);
}

bool InterruptRequested() { return GInterrupt.load(std::memory_order_relaxed); }
void ClearInterrupt() { GInterrupt.store(false, std::memory_order_relaxed); }
bool TakeInterrupt() { return GInterrupt.exchange(false, std::memory_order_relaxed); }
void RequestInterrupt() { GInterrupt.store(true, std::memory_order_relaxed); }

std::string HomeDirectory() {
    if (const char* Home = std::getenv("HOME"); Home != nullptr && *Home != '\0') return Home;
    if (const passwd* Entry = getpwuid(getuid()); Entry != nullptr && Entry->pw_dir != nullptr) return Entry->pw_dir;
    return {};
}

struct TOMBRIXLineEditor::TState {
    EditLine* Editor = nullptr;
    History* Entries = nullptr;
    std::string HistoryFile;
    std::string Prompt;
};

namespace {

char* PromptOf(EditLine* Editor) {
    void* Data = nullptr;
    el_get(Editor, EL_CLIENTDATA, &Data);
    auto* State = static_cast<TOMBRIXLineEditor::TState*>(Data);
    return State->Prompt.data();
}

}  // namespace

TOMBRIXLineEditor::TOMBRIXLineEditor(std::string HistoryFile) : FState(std::make_unique<TState>()) {
    FState->HistoryFile = std::move(HistoryFile);
    FState->Entries = history_init();
    HistEvent Event;
    history(FState->Entries, &Event, H_SETSIZE, 1000);
    history(FState->Entries, &Event, H_SETUNIQUE, 1);
    if (!FState->HistoryFile.empty()) history(FState->Entries, &Event, H_LOAD, FState->HistoryFile.c_str());
    FState->Editor = el_init("ombrix", stdin, stdout, stderr);
    el_set(FState->Editor, EL_CLIENTDATA, FState.get());
    el_set(FState->Editor, EL_PROMPT, PromptOf);
    el_set(FState->Editor, EL_EDITOR, "emacs");
    el_set(FState->Editor, EL_HIST, history, FState->Entries);
    // The user's own key bindings (~/.editrc), as every libedit program reads them.
    el_source(FState->Editor, nullptr);
}

TOMBRIXLineEditor::~TOMBRIXLineEditor() {
    HistEvent Event;
    if (!FState->HistoryFile.empty()) {
        // Statements may hold secrets (ENCRYPTED WITH 'password'): the history is readable
        // by its owner only, whatever the umask.
        const int File = open(FState->HistoryFile.c_str(), O_WRONLY | O_CREAT, 0600);
        if (File >= 0) {
            fchmod(File, 0600);
            close(File);
        }
        history(FState->Entries, &Event, H_SAVE, FState->HistoryFile.c_str());
    }
    el_end(FState->Editor);
    history_end(FState->Entries);
}

TOMBRIXLineEditor::TResult TOMBRIXLineEditor::ReadLine(const std::string& Prompt, std::string& Line) {
    FState->Prompt = Prompt;
    int Count = 0;
    errno = 0;
    const char* Text = el_gets(FState->Editor, &Count);
    if (TakeInterrupt()) {
        // The line typed so far is dropped; the next prompt starts on a line of its own.
        el_reset(FState->Editor);
        std::fputs("^C\n", stdout);
        std::fflush(stdout);
        return lrInterrupted;
    }
    if (Text == nullptr || Count <= 0) return lrEnd;
    Line.assign(Text, static_cast<size_t>(Count));
    if (!Line.empty() && Line.back() == '\n') Line.pop_back();
    return lrLine;
}

void TOMBRIXLineEditor::AddHistory(const std::string& Entry) {
    if (Entry.empty()) return;
    HistEvent Event;
    history(FState->Entries, &Event, H_ENTER, Entry.c_str());
}

}  // namespace ombrix::shellterm
