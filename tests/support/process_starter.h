// Child processes that talk in lines, and the path of the running program.
//
// TPlatformProcess starts a program whose standard input and output are both one end of a
// local stream socket pair; the other end stays here. Lines go out with WriteLine and come
// back with ReadLine. Sending never raises SIGPIPE: a child that has gone away shows up as a
// failed write or the end of its output. Used by tests that need a second real process (to
// hold locks or change files); the engine itself starts no processes.
//
// One object belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::tests {

class TPlatformProcess {
public:
    TPlatformProcess() = default;
    // A child still running is killed and reaped.
    ~TPlatformProcess();
    TPlatformProcess(const TPlatformProcess&) = delete;
    TPlatformProcess& operator=(const TPlatformProcess&) = delete;

    // Starts Path with Args as its arguments (after the program name). Answers 0 or errno.
    int Start(const std::string& Path, const std::vector<std::string>& Args);
    bool Running() const { return FPid > 0; }

    // Sends Line and a line feed; false when the child cannot take it.
    bool WriteLine(const std::string& Line);
    // The next line of the child's output without its line feed; false at the end of the
    // output or when TimeoutMs pass first.
    bool ReadLine(std::string& Line, uint32_t TimeoutMs);
    // Ends the child's input (it reads the end of the file).
    void CloseInput();
    // Waits up to TimeoutMs for the child to end, killing it after that. Answers its exit
    // code, or -1 when it ended by a signal (or was killed).
    int Wait(uint32_t TimeoutMs);
    // Ends the child at once (SIGKILL: no clean-up of its own runs) and reaps it. Whatever the
    // child held (descriptors, the locks on them) is given up by the time this returns.
    void Kill();

private:
    int FPid = -1;
    int FSocket = -1;
    std::string FPending;  // read but not yet handed out
};

// The full path of the running program's file, empty when it cannot be read.
std::string PlatformExecutablePath();

}  // namespace ombrix::tests
