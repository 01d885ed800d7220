// The process the commit journal tests cut short. It reads commands from its standard input,
// one per line, and answers each with one line:
//
//   open <directory> <flush 0|1>     open the database (with forced buffer flushes or not)
//                                    and its tables Orders and Items          -> OK | ERR <code>
//   scenario <restricted 0|1>        make the crash-point scenario's changes in a
//                                    transaction, without committing           -> OK | ERR <code>
//   crash <k>                        from now on, end the process (SIGKILL) right after the
//                                    k-th change of a file                    -> OK
//   power <k>                        from now on, at the k-th flush (of a file or a directory)
//                                    lose the power: every write not yet flushed is dropped,
//                                    the last one torn at a 512-byte boundary, file creations
//                                    and deletions not yet flushed in their directory are
//                                    undone; then end the process              -> OK
//   commit                           commit the transaction                   -> OK <changes> <flushes>
//                                                                                (counted since crash / power)
//   powerfail                        lose the power now (after a commit armed with power)
//   quit
//
// Both hooks are file-layer test hooks (TOMBRIXFileTestHooks): they watch the changes the
// engine makes to operating-system files, and only this program installs them.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/ombrix_file.h"
#include "engine/session/ombrix_session_manager.h"
#include "tests/tools/probe_loop.h"
#include "tests/unit/support/journal_support.h"

namespace {

using namespace ombrix;

[[noreturn]] void EndNow() {
    std::cout.flush();
    raise(SIGKILL);
    for (;;) {
    }
}

// Counts changes and flushes; ends the process after the Target-th change.
class TCrashHooks : public TOMBRIXFileTestHooks {
public:
    explicit TCrashHooks(uint32_t Target) : FTarget(Target) {}
    void AfterChange(TOMBRIXFileChange, const std::string&) override {
        if (++Changes == FTarget) EndNow();
    }
    void BeforeFlush(const std::string&) override { ++Flushes; }
    void BeforeDirectoryFlush(const std::string&) override { ++Flushes; }
    uint32_t Changes = 0;
    uint32_t Flushes = 0;

private:
    uint32_t FTarget;
};

std::optional<std::vector<uint8_t>> ReadWhole(const std::string& Name) {
    std::ifstream Stream(Name, std::ios::binary);
    if (!Stream) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    std::ofstream Stream(Name, std::ios::binary | std::ios::trunc);
    Stream.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

std::string DirectoryOf(const std::string& Name) {
    const size_t Slash = Name.find_last_of('/');
    return Slash == std::string::npos ? std::string() : Name.substr(0, Slash);
}

// A power loss at the Target-th flush. What is on disk is modelled per file name from the
// first change after arming: the contents a file had at its last flush (or when first seen)
// and whether its directory entry is durable (a creation or deletion counts once its
// directory was flushed).
class TPowerHooks : public TOMBRIXFileTestHooks {
public:
    explicit TPowerHooks(uint32_t Target) : FTarget(Target) {}

    int BeforeChange(TOMBRIXFileChange Kind, const std::string& Name, int64_t Position, const void* Data,
                     uint32_t NumBytes) override {
        TName& Entry = Know(Name);
        switch (Kind) {
            case fcCreate:
                if (!std::filesystem::exists(Name)) {
                    // A new file: durable once its directory is flushed, empty until it is flushed.
                    Entry.Created = true;
                    Entry.NewBytes.clear();
                }
                FLast.reset();
                break;
            case fcDelete:
                Entry.Deleted = true;
                Entry.Created = false;
                if (FLast && FLast->Name == Name) FLast.reset();
                break;
            case fcWrite:
                FLast = TWrite{Name, Position,
                               std::vector<uint8_t>(static_cast<const uint8_t*>(Data),
                                                    static_cast<const uint8_t*>(Data) + NumBytes)};
                break;
            default:
                FLast.reset();
                break;
        }
        return 0;
    }
    void BeforeFlush(const std::string& Name) override {
        Point();
        TName& Entry = Know(Name);
        std::vector<uint8_t> Now = ReadWhole(Name).value_or(std::vector<uint8_t>());
        if (Entry.Created) {
            Entry.NewBytes = std::move(Now);
        } else {
            Entry.Bytes = std::move(Now);
        }
        if (FLast && FLast->Name == Name) FLast.reset();
    }
    void BeforeDirectoryFlush(const std::string& Directory) override {
        Point();
        for (auto& [Name, Entry] : FNames) {
            if (DirectoryOf(Name) != Directory) continue;
            if (Entry.Created) {
                Entry.Exists = true;
                Entry.Bytes = Entry.NewBytes;
            } else if (Entry.Deleted) {
                Entry.Exists = false;
                Entry.Bytes.clear();
            }
            Entry.Created = false;
            Entry.Deleted = false;
        }
    }
    uint32_t Flushes = 0;

    // The power goes now: the disk keeps what the model says, and the process ends.
    [[noreturn]] void PowerFail() {
        for (auto& [Name, Entry] : FNames) {
            if (!Entry.Exists) {
                std::error_code Ignored;
                std::filesystem::remove(Name, Ignored);
                continue;
            }
            std::vector<uint8_t> Bytes = Entry.Bytes;
            // The last write not yet flushed reached the disk up to a sector boundary.
            if (FLast && FLast->Name == Name && !Entry.Created) {
                const int64_t Start = FLast->Position;
                const int64_t End = Start + static_cast<int64_t>(FLast->Bytes.size());
                const int64_t Tear = ((Start + End) / 2) / 512 * 512;
                if (Tear > Start) {
                    if (Bytes.size() < static_cast<size_t>(Tear)) Bytes.resize(static_cast<size_t>(Tear));
                    std::copy(FLast->Bytes.begin(), FLast->Bytes.begin() + (Tear - Start), Bytes.begin() + Start);
                }
            }
            WriteWhole(Name, Bytes);
        }
        EndNow();
    }

private:
    struct TName {
        bool Exists = false;         // the durable directory entry
        std::vector<uint8_t> Bytes;  // the durable contents of the file it names
        bool Created = false;        // created since the last flush of the directory
        bool Deleted = false;
        std::vector<uint8_t> NewBytes;  // durable contents of the created file
    };
    struct TWrite {
        std::string Name;
        int64_t Position = 0;
        std::vector<uint8_t> Bytes;
    };

    TName& Know(const std::string& Name) {
        auto Found = FNames.find(Name);
        if (Found != FNames.end()) return Found->second;
        TName Entry;
        if (auto Bytes = ReadWhole(Name)) {
            Entry.Exists = true;
            Entry.Bytes = std::move(*Bytes);
        }
        return FNames.emplace(Name, std::move(Entry)).first->second;
    }

    void Point() {
        if (++Flushes == FTarget) PowerFail();
    }

    uint32_t FTarget;
    std::map<std::string, TName> FNames;
    std::optional<TWrite> FLast;
};

class TProbe {
public:
    ~TProbe() { Engine().FileTestHooks = nullptr; }

    std::string Answer(const std::string& Command, std::istringstream& Args) {
        if (Command == "open") {
            std::string Directory;
            int Flush = 0;
            Args >> Directory >> Flush;
            Session.SetForceBufferFlush(Flush != 0);
            ForceFlush = Flush != 0;
            Database = Session.OpenDatabase("", Directory, false);
            Orders = Database->OpenTable("Orders", "", false, false, false, false, false, true);
            Items = Database->OpenTable("Items", "", false, false, false, false, false, true);
            return "OK";
        }
        if (Database == nullptr) return "ERR no database";
        if (Command == "scenario") {
            int Restricted = 0;
            Args >> Restricted;
            testing::ApplyJournalScenario(*Database, *Orders, *Items, Restricted != 0);
            return "OK";
        }
        if (Command == "crash" || Command == "power") {
            uint32_t Target = 0;
            Args >> Target;
            if (Command == "crash") {
                Hooks = std::make_unique<TCrashHooks>(Target);
            } else {
                Hooks = std::make_unique<TPowerHooks>(Target);
            }
            Engine().FileTestHooks = Hooks.get();
            return "OK";
        }
        if (Command == "commit") {
            if (!Hooks) {
                Hooks = std::make_unique<TCrashHooks>(0);
                Engine().FileTestHooks = Hooks.get();
            }
            Database->CommitTransaction(ForceFlush, true);
            Engine().FileTestHooks = nullptr;
            if (auto* Crash = dynamic_cast<TCrashHooks*>(Hooks.get()))
                return "OK " + std::to_string(Crash->Changes) + " " + std::to_string(Crash->Flushes);
            return "OK 0 " + std::to_string(static_cast<TPowerHooks*>(Hooks.get())->Flushes);
        }
        if (Command == "powerfail") {
            auto* Power = dynamic_cast<TPowerHooks*>(Hooks.get());
            if (Power == nullptr) return "ERR no power hooks";
            Power->PowerFail();
        }
        return "ERR unknown command";
    }

    TOMBRIXSessionManager Session{"JournalProbe"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXTableManager* Orders = nullptr;
    TOMBRIXTableManager* Items = nullptr;
    std::unique_ptr<TOMBRIXFileTestHooks> Hooks;
    bool ForceFlush = false;
};

}  // namespace

int main() {
    testing::EnsureEngineReady();
    testing::ShortLockWaits Waits(5);
    TProbe Probe;
    testing::RunProbeLoop([&](const std::string& Command, std::istringstream& Args) { return Probe.Answer(Command, Args); });
    return 0;
}
