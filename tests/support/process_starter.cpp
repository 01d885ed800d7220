/*
 * Spawns one child at a time over a socket pair and exchanges text lines with it. Start sets the
 * process ID and socket that the other methods test, with -1 meaning none. Received bytes collect
 * in FPending until ReadLine can cut a whole line from them. Reaping the child resets FPid, and
 * only then does Start accept another program.
 */
#include "tests/support/process_starter.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

extern char** environ;

namespace ombrix::tests {

namespace {

// The steady clock keeps deadlines unaffected by changes to the system time.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TPlatformProcess::~TPlatformProcess() {
    if (FSocket >= 0) close(FSocket);
    FSocket = -1;
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        int Status = 0;
        while (waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
    }
}

int TPlatformProcess::Start(const std::string& Path, const std::vector<std::string>& Args) {
    if (FPid > 0) return EBUSY;
    int Pair[2];
    // Close-on-exec keeps both ends out of other programs this process starts; an inherited copy
    // of the child's end would hide the end of its output.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return errno;

    std::vector<std::string> Copies;
    Copies.reserve(Args.size() + 1);
    Copies.push_back(Path);
    for (const std::string& Arg : Args) Copies.push_back(Arg);
    std::vector<char*> Argv;
    // Pointers are taken only once Copies is complete, since a reallocation could move the
    // strings' characters.
    for (std::string& Copy : Copies) Argv.push_back(Copy.data());
    Argv.push_back(nullptr);

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // dup2 clears close-on-exec on the copies; the originals close at exec.
    posix_spawn_file_actions_adddup2(&Actions, Pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&Actions, Pair[1], STDOUT_FILENO);
    pid_t Pid = -1;
    const int Error = posix_spawn(&Pid, Path.c_str(), &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    // Without this close, our own copy would keep the child's end open and ReadLine would never
    // see the end of the output.
    close(Pair[1]);
    if (Error != 0) {
        close(Pair[0]);
        return Error;
    }
    FPid = Pid;
    FSocket = Pair[0];
    FPending.clear();
    return 0;
}

bool TPlatformProcess::WriteLine(const std::string& Line) {
    if (FSocket < 0) return false;
    std::string Data = Line;
    Data += '\n';
    size_t Sent = 0;
    while (Sent < Data.size()) {
        // send may accept only part of the data, so Sent advances by the amount taken and the loop
        // offers the rest.
        const ssize_t Put = send(FSocket, Data.data() + Sent, Data.size() - Sent, MSG_NOSIGNAL);
        if (Put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        Sent += static_cast<size_t>(Put);
    }
    return true;
}

bool TPlatformProcess::ReadLine(std::string& Line, uint32_t TimeoutMs) {
    Line.clear();
    const int64_t Deadline = NowMs() + TimeoutMs;
    for (;;) {
        // Buffered lines come before the socket and deadline checks, so they are returned even
        // with a timeout of 0. With "OK 1\nOK" pending, the caller gets "OK 1" and "OK" stays for
        // the next call.
        const size_t End = FPending.find('\n');
        if (End != std::string::npos) {
            Line = FPending.substr(0, End);
            FPending.erase(0, End + 1);
            return true;
        }
        if (FSocket < 0) return false;
        const int64_t Left = Deadline - NowMs();
        if (Left <= 0) return false;
        pollfd Poll = {FSocket, POLLIN, 0};
        // The cap matters because 4294967295 ms cast to int would be -1, which poll treats as no
        // limit.
        const int Ready = poll(&Poll, 1, static_cast<int>(Left > INT_MAX ? INT_MAX : Left));
        if (Ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (Ready == 0) return false;
        char Buffer[512];
        const ssize_t Got = recv(FSocket, Buffer, sizeof(Buffer), 0);
        if (Got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (Got == 0) return false;  // the child closed its output
        FPending.append(Buffer, static_cast<size_t>(Got));
    }
}

void TPlatformProcess::CloseInput() {
    // Only the sending half is shut, so remaining answers can still be read.
    if (FSocket >= 0) shutdown(FSocket, SHUT_WR);
}

int TPlatformProcess::Wait(uint32_t TimeoutMs) {
    if (FPid <= 0) return -1;
    const int64_t Deadline = NowMs() + TimeoutMs;
    int Status = 0;
    for (;;) {
        const pid_t Done = waitpid(FPid, &Status, WNOHANG);
        if (Done == FPid) break;
        if (Done < 0 && errno != EINTR) {
            FPid = -1;
            return -1;
        }
        if (NowMs() >= Deadline) {
            kill(FPid, SIGKILL);
            while (waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
            }
            FPid = -1;
            return -1;
        }
        // The child gives no other sign of its end than the state waitpid reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FPid = -1;
    // Output still in the socket is lost here, so read the needed lines before a successful Wait.
    if (FSocket >= 0) {
        close(FSocket);
        FSocket = -1;
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

void TPlatformProcess::Kill() {
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        int Status = 0;
        while (waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
    }
    if (FSocket >= 0) {
        close(FSocket);
        FSocket = -1;
    }
    FPending.clear();
}

std::string PlatformExecutablePath() {
    char Buffer[PATH_MAX + 1];
    const ssize_t Length = readlink("/proc/self/exe", Buffer, PATH_MAX);
    if (Length <= 0) return std::string();
    // readlink adds no terminating zero, so the string is built from the returned length.
    return std::string(Buffer, static_cast<size_t>(Length));
}

}  // namespace ombrix::tests
