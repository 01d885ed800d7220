// One round of the blob file fuzzer: arbitrary bytes are taken as a blob file and a value is
// read (and maybe written and read back) through a record's reference. Shared by the
// libFuzzer target and by the unit test that replays the kept corpus.
//
// Input layout:
//   0       block size: 64, 100, 512 or 4096 (byte mod 4)
//   1       compression level of the field (byte mod 10)
//   2       flags: 1 encrypt the image before use, 2 write a value and read it back,
//           4 repair the header (else verify only), 8 offer a record re-read on a
//           signature mismatch
//   3..6    the reference's first block number (little-endian)
//   7..10   the reference's signature
//   11..    the file image: header and blocks, in plain text (enciphered here when flag 1)
//
// Whatever the bytes, the round may raise engine errors but must not crash, hang or leak;
// a value that was written without error must read back unchanged (else abort).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_password.h"
#include "engine/storage/ombrix_blob_file.h"
#include "engine/support/ombrix_bytes.h"
#include "unit/support/file_bytes.h"
#include "unit/support/test_table_owner.h"

namespace ombrix::fuzz {

inline constexpr size_t kBlobFuzzPrefix = 11;
inline constexpr uint8_t kBlobFuzzEncrypt = 1;
inline constexpr uint8_t kBlobFuzzWrite = 2;
inline constexpr uint8_t kBlobFuzzRepair = 4;
inline constexpr uint8_t kBlobFuzzRefresh = 8;

namespace detail {

// Keeps the file size limit small while a round runs, so that a damaged block count cannot
// make the memory file grow without bound.
class TScopedFileLimit {
public:
    TScopedFileLimit() : FSaved(Engine().MaximumFileSize) { Engine().MaximumFileSize = 4 << 20; }
    ~TScopedFileLimit() { Engine().MaximumFileSize = FSaved; }
    TScopedFileLimit(const TScopedFileLimit&) = delete;
    TScopedFileLimit& operator=(const TScopedFileLimit&) = delete;

private:
    int64_t FSaved;
};

inline std::vector<uint8_t> ReadValue(TOMBRIXBlobFile& File, uint32_t BlockNumber, uint32_t Signature,
                                      uint8_t Compression) {
    TOMBRIXBlobBuffer Buffer;
    Buffer.BlockNumber = BlockNumber;
    Buffer.Signature = Signature;
    Buffer.Compression = Compression;
    File.ReadBlob(nullptr, Buffer);
    return Buffer.Buffer;
}

}  // namespace detail

inline void BlobFuzzOne(const uint8_t* Data, size_t Size) {
    if (Size < kBlobFuzzPrefix) return;
    static const uint32_t kBlockSizes[4] = {64, 100, 512, 4096};
    const uint32_t BlockSize = kBlockSizes[Data[0] % 4];
    const uint8_t Compression = static_cast<uint8_t>(Data[1] % 10);
    const uint8_t Flags = Data[2];
    const uint32_t FirstBlock = LoadLE32(Data + 3);
    const uint32_t Signature = LoadLE32(Data + 7);
    std::vector<uint8_t> Image(Data + kBlobFuzzPrefix, Data + Size);

    detail::TScopedFileLimit Limit;
    testing::TestTableOwner Owner("FuzzTable");
    if (Flags & kBlobFuzzEncrypt) {
        Owner.Encrypt("fuzz");
        // The header and every whole block are enciphered by themselves, as the table does.
        if (Image.size() >= OMBRIX_BLOB_HEADER_SIZE) Owner.Password->Encrypt(Image.data(), OMBRIX_BLOB_HEADER_SIZE);
        for (size_t At = OMBRIX_BLOB_HEADER_SIZE; At + BlockSize <= Image.size(); At += BlockSize)
            Owner.Password->Encrypt(Image.data() + At, BlockSize);
    }

    static std::atomic<uint32_t> Counter{0};
    const std::string Name = "blobfuzz_" + std::to_string(Counter.fetch_add(1)) + ".blb";
    try {
        TOMBRIXEngineFile Raw(Name, true);
        Raw.CreateFile();
        if (!Image.empty()) Raw.WriteAt(0, Image.data(), static_cast<uint32_t>(Image.size()));
        Raw.CloseFile();
    } catch (const EOMBRIXEngineError&) {
        testing::DeleteTestFile(Name, true);
        return;
    }

    std::vector<uint8_t> Written;
    uint32_t WrittenBlock = 0;
    uint32_t WrittenSignature = 0;
    {
        TOMBRIXBlobFile File(&Owner, Name, true, BlockSize);
        try {
            File.OpenFile();
            try {
                File.CheckHeader();
            } catch (const EOMBRIXEngineError&) {
            }
            File.RepairHeader(nullptr, (Flags & kBlobFuzzRepair) == 0);
            try {
                TOMBRIXBlobBuffer Buffer;
                Buffer.BlockNumber = FirstBlock;
                Buffer.Signature = Signature;
                Buffer.Compression = Compression;
                TOMBRIXBlobRefreshEvent Refresh;
                // A re-read that finds the record unchanged: the mismatch must then be final.
                if (Flags & kBlobFuzzRefresh) Refresh = [](uint32_t&, uint32_t&) {};
                File.ReadBlob(nullptr, Buffer, Refresh);
                if (Buffer.Size() > (64u << 20)) std::abort();  // no value larger than any input can give
            } catch (const EOMBRIXEngineError&) {
            }
            if (Flags & kBlobFuzzWrite) {
                TOMBRIXBlobBuffer Buffer;
                Buffer.BlockNumber = FirstBlock;
                Buffer.Signature = Signature ^ 0x5A5A5A5A;
                Buffer.Compression = Compression;
                Buffer.OpenMode = OMBRIX_BLOB_OPEN_READWRITE;
                // The value: the last bytes of the input, repeated to cross a few blocks.
                const size_t Take = std::min<size_t>(Size - kBlobFuzzPrefix, 700);
                for (int Round = 0; Round < 3; ++Round)
                    Buffer.Buffer.insert(Buffer.Buffer.end(), Data + Size - Take, Data + Size);
                bool Ok = true;
                try {
                    File.WriteBlob(nullptr, Buffer);
                } catch (const EOMBRIXEngineError&) {
                    Ok = false;
                }
                if (Ok) {
                    Written = Buffer.Buffer;
                    WrittenBlock = Buffer.BlockNumber;
                    WrittenSignature = Buffer.Signature;
                    // Read back from the cache: exactly what was written.
                    if (detail::ReadValue(File, WrittenBlock, WrittenSignature, Compression) != Written) std::abort();
                }
            }
            File.FlushBuffers();
            File.WriteHeader(false);
            File.CloseFile();
        } catch (const EOMBRIXEngineError&) {
            Written.clear();
        }
    }
    // What was written must also come back from the file itself.
    if (!Written.empty()) {
        TOMBRIXBlobFile File(&Owner, Name, true, BlockSize);
        try {
            File.OpenFile();
            if (detail::ReadValue(File, WrittenBlock, WrittenSignature, Compression) != Written) std::abort();
            File.CloseFile();
        } catch (const EOMBRIXEngineError&) {
            std::abort();
        }
    }
    testing::DeleteTestFile(Name, true);
}

}  // namespace ombrix::fuzz
