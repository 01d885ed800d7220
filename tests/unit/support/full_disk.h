// A disk that fills up, simulated at the file layer through the engine's file test hooks:
// it has room for a given number of growing writes (writes that reach past the end of their
// file); every growing write after those fails with "no space left on the device", as on a
// real full disk, while writes inside a file's length, cuts, creates, deletes and renames go
// through. Only operating-system files pass the hooks (in-memory databases never fill).
// Given a path prefix, only the files whose names start with it are on the disk that fills;
// the others are on a disk with room to spare.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_file.h"

namespace ombrix::testing {

class FullDisk : public TOMBRIXFileTestHooks {
public:
    explicit FullDisk(uint32_t Room, std::string OnlyPrefix = {}) : FRoom(Room), FOnlyPrefix(std::move(OnlyPrefix)) {
        Engine().FileTestHooks = this;
    }
    ~FullDisk() override { Engine().FileTestHooks = nullptr; }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    int BeforeChange(TOMBRIXFileChange Kind, const std::string& FileName, int64_t Position, const void*,
                     uint32_t NumBytes) override {
        if (Kind != fcWrite) return 0;
        std::error_code Error;
        const auto Size = std::filesystem::file_size(FileName, Error);
        if (!Error && static_cast<uint64_t>(Position) + NumBytes <= Size) return 0;
        if (FileName.rfind(FOnlyPrefix, 0) != 0) {
            FOthers.fetch_add(1);
            return 0;
        }
        if (FGrown.fetch_add(1) < FRoom) return 0;
        std::lock_guard<std::mutex> Guard(FLock);
        FRefused.push_back(std::filesystem::path(FileName).filename().string());
        return ENOSPC;
    }

    // The file names of the writes refused, in order.
    std::vector<std::string> Refused() const {
        std::lock_guard<std::mutex> Guard(FLock);
        return FRefused;
    }

    // The growing writes let through to files off the filling disk.
    uint32_t OtherGrowingWrites() const { return FOthers.load(); }

private:
    const uint32_t FRoom;
    const std::string FOnlyPrefix;
    std::atomic<uint32_t> FOthers{0};
    std::atomic<uint32_t> FGrown{0};
    mutable std::mutex FLock;
    std::vector<std::string> FRefused;
};

}  // namespace ombrix::testing
