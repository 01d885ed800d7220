// What the three files of a table (data, index, blob) have in common: the front of their
// 512-byte headers, and the buffered-file operations that only need that front.
//
// Header prefix, the same in every table file (all integers little-endian):
//
//   0   4   UpdateStamp       incremented at every header write; other openers compare it
//                             to see that the file changed
//   4   4   EmptySpace1       zero
//   8   1   VersionNum        format version 6
//   9   16  FileSignature     MD5 digest of the engine signature text
//   25  4   NextFreeBlock     first block of the free chain (record slot, page or blob
//                             block), 0 when the chain is empty
//   29  4   NextEndingBlock   blocks used + 1
//
// Each file's header class adds its own fields behind the prefix, among them the dirty
// mark (the in-memory "must be written" flag, stored as it stands when written and cleared
// when read), whose place differs per file. Every header is a 512-byte image read and
// written whole; the accessors load and store their fields in it at named offsets.
//
// Thread safety: as for every buffered file, a table file belongs to one table manager and
// is used under that table's locks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/ombrix_buffered_file.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_crypto.h"

namespace ombrix {

// A table file's 512-byte header image with the accessors of the common prefix. The header
// classes of the three files derive from it and name their own offsets.
class TOMBRIXTableFileHeader {
public:
    static constexpr uint32_t Size = 512;

    static constexpr uint32_t OfsUpdateStamp = 0;       // uint32
    static constexpr uint32_t OfsEmptySpace1 = 4;       // 4 zero bytes
    static constexpr uint32_t OfsVersionNum = 8;        // uint8
    static constexpr uint32_t OfsFileSignature = 9;     // MD5 digest
    static constexpr uint32_t OfsNextFreeBlock = 25;    // uint32
    static constexpr uint32_t OfsNextEndingBlock = 29;  // uint32

    void Clear() { std::memset(FBytes, 0, Size); }
    uint8_t* Bytes() { return FBytes; }
    const uint8_t* Bytes() const { return FBytes; }

    uint32_t UpdateStamp() const { return LoadLE32(FBytes + OfsUpdateStamp); }
    void SetUpdateStamp(uint32_t Value) { StoreLE32(FBytes + OfsUpdateStamp, Value); }
    uint8_t VersionNum() const { return FBytes[OfsVersionNum]; }
    void SetVersionNum(uint8_t Value) { FBytes[OfsVersionNum] = Value; }
    TMD5Digest FileSignature() const;
    void SetFileSignature(const TMD5Digest& Value);
    uint32_t NextFreeBlock() const { return LoadLE32(FBytes + OfsNextFreeBlock); }
    void SetNextFreeBlock(uint32_t Value) { StoreLE32(FBytes + OfsNextFreeBlock, Value); }
    uint32_t NextEndingBlock() const { return LoadLE32(FBytes + OfsNextEndingBlock); }
    void SetNextEndingBlock(uint32_t Value) { StoreLE32(FBytes + OfsNextEndingBlock, Value); }
    bool IsDirty() const { return FBytes[FOfsIsDirty] != 0; }
    void SetIsDirty(bool Value) { FBytes[FOfsIsDirty] = Value ? 1 : 0; }

protected:
    // OfsIsDirty: where the file's header keeps its dirty mark.
    explicit TOMBRIXTableFileHeader(uint32_t OfsIsDirty) : FOfsIsDirty(static_cast<uint16_t>(OfsIsDirty)) {
        Clear();
    }

    uint8_t FBytes[Size];

private:
    uint16_t FOfsIsDirty;
};

// The buffered file of one table file kind, with the operations every kind does the same
// way through the header prefix: the block count, growth limits, reading, writing and
// stamping the header, change detection, and the version and signature checks at open.
class TOMBRIXTableFile : public TOMBRIXBufferedFile {
public:
    TOMBRIXTableFile(TOMBRIXBufferedFileOwner* Owner, std::string FileName, bool InMemory);

    bool HeaderDirty() const { return FileHeader().IsDirty(); }
    void SetHeaderDirty() { FileHeader().SetIsDirty(true); }

    // Creates the file with a fresh header: version 6, the engine's signature digest, no
    // blocks, marked dirty (it is written by WriteHeader).
    void CreateFile() override;
    // Opens the file, reads the header and checks its version (0 to 5: OMBRIX_OLDVERSION, any
    // other value but 6: OMBRIX_BADSIGNATURE) and signature (the engine's or the built-in one,
    // else OMBRIX_BADSIGNATURE), then the kind's own part (OpenContents) and sizes the cache. A
    // failed open closes the file again and reports the open's own failure.
    void OpenFile() override;

    // Raises OMBRIX_TABLEFULL when one more block would make the block counter wrap or the file
    // grow past the engine's MaximumFileSize (0: an engine not initialised yet, no limit).
    void CheckFileLimits() override;
    void IncIOBlocksUsed() override;
    // NextEndingBlock - 1.
    uint32_t GetIOBlocksUsed() const override;
    uint32_t GetLastUpdateStamp() const override { return FileHeader().UpdateStamp(); }
    // Reads the 512 header bytes (deciphered when the kind enciphers its header); the dirty
    // mark is cleared.
    void ReadHeader() override;
    // Writes the header when dirty or forced: the stamp advances, the dirty mark goes out as
    // it stands and is cleared once written. True when written.
    bool WriteHeader(bool ForceHeader) override;
    // Advances the stamp and marks the header dirty.
    void UpdateHeaderStamp() override;
    // Reads the header on disk; when its stamp differs from the one held, it is taken (the
    // dirty mark cleared) and the answer is true. Otherwise the header held stays as it is.
    bool CheckForChanges() override;

    // Raises an engine error for this file's table.
    [[noreturn]] void RaiseTableError(uint16_t Code) const;

protected:
    // The kind's header (the derived file holds it).
    virtual TOMBRIXTableFileHeader& FileHeader() = 0;
    virtual const TOMBRIXTableFileHeader& FileHeader() const = 0;
    // Whether the header is enciphered with the table's cipher on disk (the data header
    // never is).
    virtual bool HeaderEnciphered() const { return true; }
    // Called by WriteHeader after the stamp advanced, before the header goes out.
    virtual void PrepareHeaderWrite() {}
    // The kind's part of opening, after the header prefix was checked: its own header
    // checks and what follows the header (definitions).
    virtual void OpenContents() {}

    // Cuts the file after the header area (flushed when the session forces flushes), empties
    // the free chain, sets the block count to 0 and marks the header dirty.
    void ClearBlocks();
    // The cache size for one kind's engine settings: the buffers that fit in MaxBufferSize,
    // at most MaxBufferCount, at least 1.
    uint32_t BufferCountWithin(uint32_t MaxBufferSize, uint32_t MaxBufferCount) const;

private:
    // The 512 header bytes as they are on disk, deciphered.
    void ReadHeaderImage(uint8_t* Image);
    void CheckVersionAndSignature() const;
};

// One examination of a table file's header by its rules: a check (the first problem
// raises OMBRIX_HEADERCORRUPT), a verification (every problem is logged through the file's
// owner) or a repair (every problem is mended where it can be and logged with the
// outcome). Each file kind states its header rules as one small function per rule, which
// finds its problem, reports it here and mends it when Fixing().
class TOMBRIXHeaderExamination {
public:
    enum TMode : uint8_t { emCheck, emVerify, emRepair };

    TOMBRIXHeaderExamination(const TOMBRIXTableFile& File, TOMBRIXCursor* Cursor, TMode Mode)
        : FFile(File), FCursor(Cursor), FMode(Mode) {}

    TMode Mode() const { return FMode; }
    bool Checking() const { return FMode == emCheck; }
    bool Fixing() const { return FMode == emRepair; }
    // No problem reported so far.
    bool Sound() const { return FSound; }

    // A problem of the header: raises OMBRIX_HEADERCORRUPT in a check; otherwise Message is
    // logged, in a repair followed by Outcome.
    void Problem(const std::string& Message, std::string_view Outcome = ", error fixed");
    // A problem no repair mends.
    void Unfixable(const std::string& Message) { Problem(Message, ", error cannot be fixed"); }

private:
    const TOMBRIXTableFile& FFile;
    TOMBRIXCursor* FCursor;
    TMode FMode;
    bool FSound = true;
};

}  // namespace ombrix
