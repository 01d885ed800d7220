// Table files for the tests: read a whole file, patch bytes in place, make file names no
// other test uses, and delete a file that may be there. Each goes through an opener of its
// own, so the file object under test keeps its own position and caches.
// No GoogleTest here: the probe programs include it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_errors.h"

namespace ombrix::testing {

// Kind + "_" + Stem + "_" + a counter + Extension.
inline std::string UniqueTestFileName(const std::string& Kind, const std::string& Stem, const std::string& Extension) {
    static std::atomic<uint32_t> Counter{0};
    return Kind + "_" + Stem + "_" + std::to_string(Counter.fetch_add(1)) + Extension;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& Name, bool InMemory) {
    TOMBRIXEngineFile File(Name, InMemory);
    File.SetReadOnly(true);
    File.OpenFile();
    std::vector<uint8_t> Bytes(static_cast<size_t>(File.GetSize()));
    if (!Bytes.empty()) File.ReadAt(0, Bytes.data(), static_cast<uint32_t>(Bytes.size()));
    File.CloseFile();
    return Bytes;
}

inline void WriteFileBytes(const std::string& Name, bool InMemory, int64_t Offset, const std::vector<uint8_t>& Bytes) {
    TOMBRIXEngineFile File(Name, InMemory);
    File.OpenFile();
    File.WriteAt(Offset, Bytes.data(), static_cast<uint32_t>(Bytes.size()));
    File.CloseFile();
}

// Deletes a file (on disk or in memory) when it is there; a file that is gone already, or
// cannot be deleted, is left to the next run.
inline void DeleteTestFile(const std::string& Name, bool InMemory) {
    try {
        TOMBRIXEngineFile File(Name, InMemory);
        if (File.Exists()) File.DeleteFile();
    } catch (const EOMBRIXEngineError&) {
    }
}

}  // namespace ombrix::testing
