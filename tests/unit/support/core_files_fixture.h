// Helpers shared by the file layer tests: a scratch directory per test and error capture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/core/ombrix_errors.h"
#include "engine/platform/platform_thread.h"

namespace ombrix::testing {

// What an engine call raised: the code (0 for nothing) and the table context.
struct RaisedError {
    uint16_t Code = 0;
    std::string TableName;
    std::string Message;
};

inline RaisedError Raised(const std::function<void()>& Call) {
    RaisedError Result;
    try {
        Call();
    } catch (const EOMBRIXEngineError& E) {
        Result.Code = E.ErrorCode();
        Result.TableName = E.ErrorTableName();
        Result.Message = E.what();
    }
    return Result;
}

// A fresh directory under the system's temporary directory, removed afterwards.
class ScratchDirectory {
public:
    ScratchDirectory() {
        static std::atomic<uint32_t> Counter{0};
        FPath = std::filesystem::temp_directory_path() /
                ("ombrix_files_" + std::to_string(platform::PlatformCurrentProcessID()) + "_" +
                 std::to_string(Counter.fetch_add(1)));
        std::filesystem::remove_all(FPath);
        std::filesystem::create_directories(FPath);
    }
    ~ScratchDirectory() {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // A name inside the directory (for memory files: the same text, as a memory name).
    std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }

private:
    std::filesystem::path FPath;
};

inline std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
    std::vector<uint8_t> Bytes(Size);
    uint32_t X = Seed * 2654435761u + 1;
    for (uint8_t& Byte : Bytes) {
        X = X * 1103515245u + 12345u;
        Byte = static_cast<uint8_t>(X >> 16);
    }
    return Bytes;
}

inline std::vector<uint8_t> ReadDiskFile(const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

}  // namespace ombrix::testing
