// Helpers for the blob file tests: scratch files in memory, raw access to their bytes, and
// the engine settings the tests change for a while.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/storage/ombrix_blob_file.h"
#include "engine/support/ombrix_bytes.h"
#include "unit/support/file_bytes.h"
#include "unit/support/test_table_owner.h"

namespace ombrix::testing {

// Byte positions of the blob file format, as the tests state them (not the engine's own
// constants, which the tests check).
namespace blobformat {
// File header.
inline constexpr uint32_t kVersionNum = 8;
inline constexpr uint32_t kFileSignature = 9;
inline constexpr uint32_t kNextFreeBlock = 25;
inline constexpr uint32_t kNextEndingBlock = 29;
inline constexpr uint32_t kIsDirty = 33;
// Block 1 starts behind the 512-byte header.
inline constexpr uint32_t kFirstBlock = 512;
// Block header.
inline constexpr uint32_t kPrevNumber = 0;
inline constexpr uint32_t kNextNumber = 4;
inline constexpr uint32_t kLength = 8;
inline constexpr uint32_t kSignature = 10;
inline constexpr uint32_t kTotalLength = 14;
}  // namespace blobformat

// The engine code raised by Action, 0 when it raised none.
inline uint16_t BlobErrorCodeOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EOMBRIXEngineError& E) {
        return E.ErrorCode();
    }
    return 0;
}

// A name no other test uses.
inline std::string UniqueBlobFileName(const std::string& Stem) { return UniqueTestFileName("blobtest", Stem, ".blb"); }

// Cuts a file to Size bytes.
inline void TruncateFileBytes(const std::string& Name, bool InMemory, int64_t Size) {
    TOMBRIXEngineFile File(Name, InMemory);
    File.OpenFile();
    File.LockFile();
    File.Seek(Size);
    const uint8_t Nothing = 0;
    File.Write(&Nothing, 0);
    File.UnlockFile();
    File.CloseFile();
}

// Sets the engine's file size limit for a scope.
class ScopedMaximumFileSize {
public:
    explicit ScopedMaximumFileSize(int64_t Value) : FSaved(Engine().MaximumFileSize) { Engine().MaximumFileSize = Value; }
    ~ScopedMaximumFileSize() { Engine().MaximumFileSize = FSaved; }
    ScopedMaximumFileSize(const ScopedMaximumFileSize&) = delete;
    ScopedMaximumFileSize& operator=(const ScopedMaximumFileSize&) = delete;

private:
    int64_t FSaved;
};

// Fresh signatures for record writes, counting like the data header does.
class CountingSignatures : public TOMBRIXBlobSignatureSource {
public:
    explicit CountingSignatures(uint32_t Last = 0) : Last(Last) {}
    uint32_t NextBlobSignature() override { return Last = NextBlobSignatureAfter(Last); }
    uint32_t Last;
};

// Bytes that do not compress to nothing and are easy to tell apart.
inline std::vector<uint8_t> PatternBytes(size_t Size, uint32_t Seed = 1) {
    std::vector<uint8_t> Bytes(Size);
    uint32_t X = Seed * 2654435761u + 12345u;
    for (size_t I = 0; I < Size; ++I) {
        X = X * 1103515245u + 12345u;
        Bytes[I] = static_cast<uint8_t>(X >> 16);
    }
    return Bytes;
}

// Readable text that compresses well.
inline std::vector<uint8_t> TextBytes(size_t Size) {
    static const std::string Words = "blob chains keep their blocks with the record slot; ";
    std::vector<uint8_t> Bytes(Size);
    for (size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<uint8_t>(Words[I % Words.size()]);
    return Bytes;
}

// A blob file over a fresh file (in memory unless told otherwise), created with its header
// written, and removed again at the end.
class BlobFileScratch {
public:
    explicit BlobFileScratch(uint32_t BlockSize = 512, bool InMemory = true, const std::string& Stem = "scratch",
                             const std::string& Directory = std::string())
        : Name(Directory + UniqueBlobFileName(Stem)), InMemory(InMemory), BlockSize(BlockSize) {}
    ~BlobFileScratch() {
        File.reset();
        DeleteTestFile(Name, InMemory);
    }
    BlobFileScratch(const BlobFileScratch&) = delete;
    BlobFileScratch& operator=(const BlobFileScratch&) = delete;

    // Creates the file and writes its header, then opens it again the way a table does, so
    // that other openers (the raw helpers) may share it: a creator holds its file exclusively.
    TOMBRIXBlobFile& Create() {
        File = std::make_unique<TOMBRIXBlobFile>(&Owner, Name, InMemory, BlockSize);
        File->CreateFile();
        File->WriteHeader(true);
        File->CloseFile();
        File->SetExclusive(false);
        File->OpenFile();
        return *File;
    }
    TOMBRIXBlobFile& Open() {
        File = std::make_unique<TOMBRIXBlobFile>(&Owner, Name, InMemory, BlockSize);
        File->OpenFile();
        return *File;
    }
    // Writes everything cached and the header, then closes.
    void Close() {
        if (!File) return;
        if (File->IsOpen()) {
            File->FlushBuffers();
            File->WriteHeader(false);
            File->CloseFile();
        }
        File.reset();
    }
    TOMBRIXBlobFile& Reopen() {
        Close();
        return Open();
    }
    std::vector<uint8_t> Bytes() const { return ReadFileBytes(Name, InMemory); }

    // Writes a value with a signature into a buffer's chain and flushes.
    void Write(TOMBRIXBlobBuffer& Buffer, const std::vector<uint8_t>& Value, uint32_t Signature) {
        Buffer.OpenMode = OMBRIX_BLOB_OPEN_READWRITE;
        Buffer.Buffer = Value;
        Buffer.Signature = Signature;
        Buffer.IsDirty = true;
        File->WriteBlob(nullptr, Buffer);
        File->FlushBuffers();
        File->WriteHeader(false);
    }
    // Reads the value a reference points at.
    std::vector<uint8_t> Read(uint32_t BlockNumber, uint32_t Signature, uint8_t Compression = 0,
                              const TOMBRIXBlobRefreshEvent& Refresh = {}) {
        TOMBRIXBlobBuffer Buffer;
        Buffer.BlockNumber = BlockNumber;
        Buffer.Signature = Signature;
        Buffer.Compression = Compression;
        File->ReadBlob(nullptr, Buffer, Refresh);
        return Buffer.Buffer;
    }
    // The raw image of block n as it lies in the file.
    std::vector<uint8_t> RawBlock(uint32_t Number) const {
        const std::vector<uint8_t> All = Bytes();
        const size_t Start = blobformat::kFirstBlock + static_cast<size_t>(Number - 1) * BlockSize;
        if (All.size() < Start + BlockSize) return {};
        return std::vector<uint8_t>(All.begin() + static_cast<std::ptrdiff_t>(Start),
                                    All.begin() + static_cast<std::ptrdiff_t>(Start + BlockSize));
    }
    void PatchBlockHeader(uint32_t Number, uint32_t FieldOffset, uint32_t Value, uint32_t Width = 4) {
        std::vector<uint8_t> Bytes(Width);
        if (Width == 2)
            StoreLE16(Bytes.data(), static_cast<uint16_t>(Value));
        else
            StoreLE32(Bytes.data(), Value);
        WriteFileBytes(Name, InMemory,
                       blobformat::kFirstBlock + static_cast<int64_t>(Number - 1) * BlockSize + FieldOffset, Bytes);
    }
    void PatchHeader(uint32_t FieldOffset, uint32_t Value) {
        std::vector<uint8_t> Bytes(4);
        StoreLE32(Bytes.data(), Value);
        WriteFileBytes(Name, InMemory, FieldOffset, Bytes);
    }

    TestTableOwner Owner{"BlobTable"};
    std::unique_ptr<TOMBRIXBlobFile> File;
    std::string Name;
    bool InMemory;
    uint32_t BlockSize;
};

}  // namespace ombrix::testing
