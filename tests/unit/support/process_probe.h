// A probe program run as a second real process and talked to one line at a time: the test
// sends a command, the probe answers one line. Probe programs live next to the unit test
// program (every tests/tools/*.cpp is built there).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process_starter.h"

namespace ombrix::testing {

class ProcessProbe {
public:
    static constexpr uint32_t kReplyTimeoutMs = 30000;

    // ProgramName is the probe's file name (no directory), e.g. "ombrix_file_probe".
    explicit ProcessProbe(const std::string& ProgramName, const std::vector<std::string>& Arguments = {}) {
        const std::filesystem::path Self = tests::PlatformExecutablePath();
        const std::filesystem::path Program = Self.parent_path() / ProgramName;
        FStarted = std::filesystem::exists(Program) && FProcess.Start(Program.string(), Arguments) == 0;
    }
    ~ProcessProbe() {
        if (FProcess.Running()) {
            FProcess.WriteLine("quit");
            FProcess.Wait(kReplyTimeoutMs);
        }
    }
    ProcessProbe(const ProcessProbe&) = delete;
    ProcessProbe& operator=(const ProcessProbe&) = delete;

    bool Started() const { return FStarted; }
    bool Running() const { return FProcess.Running(); }

    // Sends Command and answers the probe's reply line ("NO REPLY" when none comes).
    std::string Ask(const std::string& Command, uint32_t TimeoutMs = kReplyTimeoutMs) {
        std::string Reply;
        if (!FProcess.WriteLine(Command) || !FProcess.ReadLine(Reply, TimeoutMs)) return "NO REPLY";
        return Reply;
    }
    // Sends Command without waiting; the reply is collected later with Reply().
    bool Send(const std::string& Command) { return FProcess.WriteLine(Command); }
    std::string Reply(uint32_t TimeoutMs = kReplyTimeoutMs) {
        std::string Line;
        if (!FProcess.ReadLine(Line, TimeoutMs)) return "NO REPLY";
        return Line;
    }
    // Ends the probe with "quit"; answers its exit code.
    int Quit() {
        FProcess.WriteLine("quit");
        return FProcess.Wait(kReplyTimeoutMs);
    }
    // Ends the probe with SIGKILL; it runs no clean-up of its own.
    void Kill() { FProcess.Kill(); }

private:
    tests::TPlatformProcess FProcess;
    bool FStarted = false;
};

}  // namespace ombrix::testing
