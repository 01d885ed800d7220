// A minimal buffered file kind for the tests of the file layer (and the probe program and
// the cache benchmark): a 512-byte header, then blocks of a chosen size.
//
// Header: bytes 0-3 the update stamp (little-endian), bytes 4-7 the number of blocks used,
// the rest zero. The real table file kinds live in engine/storage; this one only answers
// the per-kind questions of TOMBRIXBufferedFile with values a test chooses.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/core/ombrix_buffered_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "tests/unit/support/test_table_owner.h"

namespace ombrix::testing {

struct TestFileLayout {
    uint32_t BlockSize = 64;
    uint32_t MaxBuffers = 16;
    uint32_t MRUBuffers = 4;
    uint32_t BufferExpand = 8;
    uint32_t ReadAheadLimit = 4;
    uint32_t MaxBlocks = 1000000;
};

class TestBlockFile : public TOMBRIXBufferedFile {
public:
    static constexpr uint32_t kHeaderSize = 512;

    TestBlockFile(TOMBRIXBufferedFileOwner* Owner, std::string FileName, bool InMemory, TestFileLayout Layout = {})
        : TOMBRIXBufferedFile(Owner, std::move(FileName), InMemory), FLayout(Layout) {}

    // Creates the file with an empty header (stamp 1 once written) and sizes the cache.
    void CreateFile() override {
        TOMBRIXEngineFile::CreateFile();
        FStamp = 0;
        FBlocksUsed = 0;
        FHeaderDirty = true;
        WriteHeader(true);
        InitializeBuffers();
    }
    // Opens the file, reads its header and sizes the cache.
    void OpenFile() override {
        TOMBRIXBufferedFile::OpenFile();
        ReadHeader();
        InitializeBuffers();
    }

    std::unique_ptr<TOMBRIXBuffer> CreateBuffer() override {
        return std::make_unique<TOMBRIXBuffer>(*this, FLayout.BlockSize);
    }
    [[noreturn]] void RaiseBuffersCorrupt() override {
        Engine().RaiseError(OMBRIX_FILECORRUPT, TOMBRIXErrorContext{.TableName = GetProperFileName()});
    }
    void CheckFileLimits() override {
        if (FBlocksUsed >= FLayout.MaxBlocks) {
            Engine().RaiseError(OMBRIX_TABLEFULL, TOMBRIXErrorContext{.TableName = GetProperFileName()});
        }
    }
    void IncIOBlocksUsed() override {
        ++FBlocksUsed;
        FHeaderDirty = true;
    }
    uint32_t GetMaxBufferCount() const override { return FLayout.MaxBuffers; }
    uint32_t GetReadAheadLimit() const override { return FLayout.ReadAheadLimit; }
    uint32_t GetIOBlockSize() const override { return FLayout.BlockSize; }
    uint32_t GetBufferSize() const override { return FLayout.BlockSize; }
    uint32_t GetHeaderSize() const override { return kHeaderSize; }
    uint32_t GetIOBlocksUsed() const override { return FBlocksUsed; }
    uint32_t GetLastUpdateStamp() const override { return FStamp; }
    uint32_t GetMRUBuffers() const override { return FLayout.MRUBuffers; }
    uint32_t GetBufferExpand() const override { return FLayout.BufferExpand; }

    void ReadHeader() override {
        uint8_t Header[kHeaderSize];
        ReadAt(0, Header, kHeaderSize);
        FStamp = Load32(Header);
        FBlocksUsed = Load32(Header + 4);
        FHeaderDirty = false;
    }
    bool WriteHeader(bool ForceHeader) override {
        if (!FHeaderDirty && !ForceHeader) return false;
        ++FStamp;
        uint8_t Header[kHeaderSize] = {};
        Store32(Header, FStamp);
        Store32(Header + 4, FBlocksUsed);
        WriteAt(0, Header, kHeaderSize);
        if (Owner() != nullptr) Owner()->MarkWritten();
        FHeaderDirty = false;
        return true;
    }
    void UpdateHeaderStamp() override {
        ++FStamp;
        FHeaderDirty = true;
        if (Owner() != nullptr) Owner()->MarkWritten();
    }
    void ClearHeader() override {
        LockFile();
        Seek(kHeaderSize);
        Write(nullptr, 0);
        UnlockFile();
        if (Owner() != nullptr && Owner()->ForceBufferFlushes()) Flush();
        FStamp = 0;
        FBlocksUsed = 0;
        FHeaderDirty = true;
    }
    void CheckHeader() override {}
    bool RepairHeader(TOMBRIXCursor*, bool) override { return true; }
    bool CheckForChanges() override {
        uint8_t Stamp[4];
        ReadAt(0, Stamp, sizeof(Stamp));
        return Load32(Stamp) != FStamp;
    }

    bool HeaderDirty() const { return FHeaderDirty; }
    void SetLayout(const TestFileLayout& Layout) { FLayout = Layout; }

    static uint32_t Load32(const uint8_t* Source) {
        return static_cast<uint32_t>(Source[0]) | (static_cast<uint32_t>(Source[1]) << 8) |
               (static_cast<uint32_t>(Source[2]) << 16) | (static_cast<uint32_t>(Source[3]) << 24);
    }
    static void Store32(uint8_t* Target, uint32_t Value) {
        for (int I = 0; I < 4; ++I) Target[I] = static_cast<uint8_t>(Value >> (8 * I));
    }

private:
    TestFileLayout FLayout;
    uint32_t FStamp = 0;
    uint32_t FBlocksUsed = 0;
    bool FHeaderDirty = false;
};

// Appends Count blocks, block n filled with the byte Fill(n), and flushes them and the header.
template <typename FillFunction>
void AppendBlocks(TestBlockFile& File, uint32_t Count, FillFunction Fill) {
    for (uint32_t I = 0; I < Count; ++I) {
        const uint32_t Number = File.GetIOBlocksUsed() + 1;
        TOMBRIXBuffer* Buffer = nullptr;
        File.GetBuffer(nullptr, 0, Number, false, rdNone, Buffer);
        std::memset(Buffer->Data(), Fill(Number), Buffer->Size());
        Buffer->SetDirty();
        File.PutBuffer(Buffer);
    }
    File.FlushBuffers();
    File.WriteHeader(false);
}

}  // namespace ombrix::testing
