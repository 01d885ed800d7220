// The blob file of a table: the values of its BLOB, Memo and Graphic fields as chains of
// fixed-size blocks.
//
// File layout (all integers little-endian):
//
//   offset 0                         512 bytes    TOMBRIXBlobHeader (enciphered as one buffer
//                                                 when the table is encrypted)
//   512 + (n - 1) * BlobBlockSize    BlobBlockSize block n, n from 1 (enciphered by itself)
//
// Header (512 bytes):
//   0   4   UpdateStamp       incremented at every header write
//   4   4   EmptySpace1       zero
//   8   1   VersionNum        6
//   9   16  FileSignature     MD5 digest of the engine signature text
//   25  4   NextFreeBlock     first block of the free-block chain, 0 when empty
//   29  4   NextEndingBlock   blocks used + 1
//   33  1   IsDirty           the in-memory dirty mark as it stood when written
//   34  478 EmptySpace        zero
//
// Block (BlobBlockSize bytes): an 18-byte block header, then BlobBlockSize - 18 data bytes.
//   0   4   PrevNumber        previous block of the chain, 0 for the first
//   4   4   NextNumber        next block of the chain, 0 for the last; on a free block the
//                             next free block
//   8   2   Length            data bytes used in this block
//   10  4   Signature         first block: the value's signature; other blocks 0
//   14  4   TotalLength       first block: the stored length of the whole value; others 0
//
// A BLOB field in a record holds 8 bytes after its null indicator: the first block of the
// value's chain (0: none; negative while the value is open in a cursor: the negated handle
// of its TOMBRIXBlobBuffer) and the value's signature. The signature of the record and of
// the first block agree unless the chain was rewritten after the record was read.
//
// Chains stay with their record slot: a shorter value keeps the whole chain, an empty value
// only clears the first block's total length, and the next record placed in a freed slot
// writes into the same blocks. No operation hands blocks back to the free chain.
//
// The two values this file needs from the table's data header are passed in by the table:
// the block size to the constructor, and fresh signatures through
// TOMBRIXBlobSignatureSource when a record's values are written.
//
// Thread safety: as every buffered file, one blob file belongs to one table manager and is
// used under that table's locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/support/ombrix_crypto.h"
#include "engine/support/ombrix_handles.h"
#include "engine/storage/ombrix_table_file.h"

namespace ombrix {

class TOMBRIXBlobFile;
class TOMBRIXFieldDefinition;

// --- On-disk layout ---------------------------------------------------------------------

inline constexpr uint32_t OMBRIX_BLOB_HEADER_SIZE = TOMBRIXTableFileHeader::Size;
inline constexpr uint32_t OMBRIX_BLOB_BLOCK_HEADER_SIZE = 18;
inline constexpr uint32_t OMBRIX_MIN_BLOB_BLOCK_SIZE = 64;
inline constexpr uint32_t OMBRIX_MAX_BLOB_BLOCK_SIZE = 65536;
inline constexpr uint32_t OMBRIX_BLOB_REFERENCE_SIZE = 8;
// Signatures run 1 ... OMBRIX_MAX_BLOB_SIGNATURE and start over at 1.
inline constexpr uint32_t OMBRIX_MAX_BLOB_SIGNATURE = 2147483647;

// The 512-byte blob header: the prefix every table file shares (ombrix_table_file.h), in
// which NextFreeBlock is the head of the free-block chain and NextEndingBlock the block
// after the last, then the dirty mark.
class TOMBRIXBlobHeader : public TOMBRIXTableFileHeader {
public:
    static constexpr uint32_t OfsIsDirty = 33;      // boolean
    static constexpr uint32_t OfsEmptySpace = 34;   // 478 zero bytes

    TOMBRIXBlobHeader() : TOMBRIXTableFileHeader(OfsIsDirty) {}
};

// The 8 bytes a BLOB field holds in a record after its null indicator.
struct TOMBRIXBlobReference {
    int32_t BlockNumber = 0;  // first block, 0 none, negative: -handle of an open value
    uint32_t Signature = 0;

    static TOMBRIXBlobReference Load(const uint8_t* FieldValue);
    void Store(uint8_t* FieldValue) const;
};

// The signature after Last: Last + 1, and 1 after OMBRIX_MAX_BLOB_SIGNATURE.
uint32_t NextBlobSignatureAfter(uint32_t Last);

// Copies the BLOB references (first block number or handle, and signature) of every BLOB
// field from one record buffer to the other. FieldOffsets are the offsets of the fields'
// null indicators in the record (the cursor picks its own or the physical numbering).
void CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer,
                    std::span<const uint32_t> FieldOffsets);

// --- Blocks -----------------------------------------------------------------------------

// One cached block: the block header accessors over the buffer image and the data area
// behind them. Setters mark the block dirty only when the value changes.
class TOMBRIXBlock : public TOMBRIXBuffer {
public:
    static constexpr uint32_t OfsPrevNumber = 0;    // uint32
    static constexpr uint32_t OfsNextNumber = 4;    // uint32
    static constexpr uint32_t OfsLength = 8;        // uint16
    static constexpr uint32_t OfsSignature = 10;    // uint32
    static constexpr uint32_t OfsTotalLength = 14;  // uint32

    explicit TOMBRIXBlock(TOMBRIXBlobFile& File);

    uint32_t PrevNumber() const;
    void SetPrevNumber(uint32_t Value);
    uint32_t NextNumber() const;
    void SetNextNumber(uint32_t Value);
    uint16_t Length() const;
    void SetLength(uint16_t Value);
    uint32_t Signature() const;
    void SetSignature(uint32_t Value);
    uint32_t TotalLength() const;
    void SetTotalLength(uint32_t Value);

    // Bytes of data a block holds (BlobBlockSize - 18).
    uint32_t DataSize() const { return Size() - OMBRIX_BLOB_BLOCK_HEADER_SIZE; }
    uint8_t* BlockData() { return Data() + OMBRIX_BLOB_BLOCK_HEADER_SIZE; }
    const uint8_t* BlockData() const { return Data() + OMBRIX_BLOB_BLOCK_HEADER_SIZE; }

    // Copies min(LengthToGet, Length) bytes from data offset Offset (never past the data
    // area) and answers the count. LengthToGet above the data size raises OMBRIX_INVALIDBLOBLEN.
    uint32_t GetBlockData(uint32_t Offset, uint32_t LengthToGet, uint8_t* BlobBuffer) const;
    // Length := Offset + LengthToSet, copies the bytes, marks the block dirty and answers
    // LengthToSet. Raises OMBRIX_INVALIDBLOBLEN when the bytes would not fit in the data area.
    uint32_t PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* BlobBuffer);
    // Length := Offset and zero-fills the rest of the data area; an Offset at or beyond the
    // data size raises OMBRIX_INVALIDBLOBLEN.
    void TruncateBlockData(uint32_t Offset);
    // Zeroes header and data of a block that is being handed out, and marks it dirty (unlike
    // Initialize, which is the cache's reset of a recycled buffer).
    void MakeEmpty();

private:
    [[noreturn]] void RaiseInvalidLength() const;
};

// --- Open values ------------------------------------------------------------------------

// Open modes of a BLOB value.
inline constexpr uint8_t OMBRIX_BLOB_OPEN_READ = 0;
inline constexpr uint8_t OMBRIX_BLOB_OPEN_READWRITE = 2;

// A BLOB value held in memory while it is open in a cursor (a handle object of the cursor).
// Buffer holds the value uncompressed; its size is the value's size.
class TOMBRIXBlobBuffer : public TOMBRIXHandleObject {
public:
    TOMBRIXBlobBuffer() = default;

    TOMBRIXCursor* Cursor = nullptr;
    bool IsDirty = false;
    const TOMBRIXFieldDefinition* FieldDefinition = nullptr;
    // The field's compression level 0 ... 9, taken from its definition when opened.
    uint8_t Compression = 0;
    uint32_t BlockNumber = 0;  // first block of the chain, 0 none
    uint32_t RecordNumber = 0;
    uint32_t Signature = 0;
    std::vector<uint8_t> Buffer;
    std::vector<uint8_t> OldBuffer;  // kept for full-text upkeep
    uint8_t OpenMode = OMBRIX_BLOB_OPEN_READ;
    uint16_t UseCount = 0;
    bool EngineAllocated = false;
    uint32_t RemoteID = 0;

    uint32_t Size() const { return static_cast<uint32_t>(Buffer.size()); }
    uint32_t OldSize() const { return static_cast<uint32_t>(OldBuffer.size()); }
    // Copies Buffer to OldBuffer.
    void SaveBuffer() { OldBuffer = Buffer; }

    // Copies min(ReadBytes, Size - Offset) bytes (0 at or past the end); answers the count.
    uint32_t GetBlob(uint32_t Offset, void* Target, uint32_t ReadBytes) const;
    // Read-write values only (otherwise nothing happens, answers false): grows the value to
    // Offset + WriteBytes when that is larger, copies the bytes, marks it dirty.
    bool PutBlob(uint32_t Offset, const void* Source, uint32_t WriteBytes);
    // Read-write values only: the value gets NewBytes bytes (new bytes zero), dirty.
    bool TruncateBlob(uint32_t NewBytes);
};

// Re-reads the record of a value whose first block carries another signature than the record
// (the chain was rewritten since the record was read). The cursor supplies it: it re-reads the
// record slot (after read-locking the table when change detection is not strict), raises
// OMBRIX_KEYORRECDELETED when the record is now deleted or has another record ID, and otherwise
// hands back the field's current first block number and signature (and puts them into its
// record buffer).
using TOMBRIXBlobRefreshEvent = std::function<void(uint32_t& BlockNumber, uint32_t& Signature)>;

// Fresh blob signatures, kept by the table's data header (the table manager supplies it).
class TOMBRIXBlobSignatureSource {
public:
    virtual ~TOMBRIXBlobSignatureSource() = default;
    // The next signature; the counter is advanced and stored.
    virtual uint32_t NextBlobSignature() = 0;
};

// --- The file ---------------------------------------------------------------------------

class TOMBRIXBlobFile : public TOMBRIXTableFile {
public:
    // BlobBlockSize comes from the data header (64 ... 65536).
    TOMBRIXBlobFile(TOMBRIXBufferedFileOwner* Owner, std::string FileName, bool InMemory, uint32_t BlobBlockSize);
    ~TOMBRIXBlobFile() override;

    uint32_t BlobBlockSize() const { return FBlobBlockSize; }
    // Only while no block is cached (a restructure builds a new file).
    void SetBlobBlockSize(uint32_t Value);
    const TOMBRIXBlobHeader& Header() const { return FHeader; }

    // Creates the file with a fresh header (TOMBRIXTableFile::CreateFile). The block size
    // must be 64 to 65536 (else OMBRIX_HEADERCORRUPT).
    void CreateFile() override;
    // Opens the file and checks the header (TOMBRIXTableFile::OpenFile); the block size must
    // be 64 to 65536 (else OMBRIX_HEADERCORRUPT).
    void OpenFile() override;

    // Cache values of this file kind (the rest is TOMBRIXTableFile's).
    std::unique_ptr<TOMBRIXBuffer> CreateBuffer() override;
    [[noreturn]] void RaiseBuffersCorrupt() override;
    uint32_t GetMaxBufferCount() const override;
    uint32_t GetReadAheadLimit() const override { return 1; }
    uint32_t GetIOBlockSize() const override { return FBlobBlockSize; }
    uint32_t GetBufferSize() const override {
        return FBlobBlockSize > OMBRIX_BLOB_BLOCK_HEADER_SIZE ? FBlobBlockSize - OMBRIX_BLOB_BLOCK_HEADER_SIZE : 0;
    }
    uint32_t GetHeaderSize() const override { return OMBRIX_BLOB_HEADER_SIZE; }
    uint32_t GetMRUBuffers() const override { return 4; }
    uint32_t GetBufferExpand() const override { return 32; }
    // While a value is read: the blocks the rest of it still needs, within ReadAheadBuffers.
    uint32_t GetReadAheadCount(TOMBRIXCursor* Cursor, uint32_t DefinitionPos, TOMBRIXReadDirection Direction) override;

    // Header handling.
    // Truncates the file after the header (dropping every cached block) and resets the
    // stamp, the free chain and the block count.
    void ClearHeader() override;
    // Raises OMBRIX_HEADERCORRUPT unless NextFreeBlock is 0 or an existing block.
    void CheckHeader() override;
    // Checks the file length, the block count and the free chain head against the file,
    // logging each problem through the owner; fixes them unless VerifyOnly. Answers false
    // when a problem was found.
    bool RepairHeader(TOMBRIXCursor* Cursor, bool VerifyOnly) override;

    // The free-block chain.
    uint32_t GetNextFreeBlockNumber() const;
    void SetNextFreeBlockNumber(uint32_t Value);

    // Fetches block BlockNumber (1 ... blocks used, else OMBRIX_MEMOCORRUPT) with its use count
    // raised; release it with PutBuffer.
    TOMBRIXBlock* GetBlock(TOMBRIXCursor* Cursor, uint32_t BlockNumber);
    // Takes the head of the free chain, or appends a block when the chain is empty, and
    // hands it out empty and dirty, in use.
    TOMBRIXBlock* AllocateBlock(TOMBRIXCursor* Cursor);

    // Reads the value whose first block and signature BlobBuffer holds into its Buffer
    // (decompressed when its Compression is 1 to 9). A signature that differs from the first
    // block's is refreshed once through Refresh (without one, or when it differs again:
    // OMBRIX_MEMOCORRUPT). A damaged chain raises OMBRIX_MEMOCORRUPT, a chain shorter than its
    // total length OMBRIX_ENDOFBLOB.
    void ReadBlob(TOMBRIXCursor* Cursor, TOMBRIXBlobBuffer& BlobBuffer, const TOMBRIXBlobRefreshEvent& Refresh = {});
    // Writes BlobBuffer's value under its Signature into its chain, extending the chain as
    // needed (a first block is allocated when it has none), and clears IsDirty. An empty
    // value only marks the first block of an existing chain with total length 0.
    void WriteBlob(TOMBRIXCursor* Cursor, TOMBRIXBlobBuffer& BlobBuffer);
    // Writes the dirty values of one record: every dirty value not opened read-only gets a
    // fresh signature first; all of them must belong to the same record (else
    // OMBRIX_MEMOCORRUPT). The new first block numbers are in the buffers afterwards. Answers
    // whether anything was written.
    bool WriteBlobs(TOMBRIXCursor* Cursor, std::span<TOMBRIXBlobBuffer* const> BlobBuffers,
                    TOMBRIXBlobSignatureSource& Signatures);

protected:
    TOMBRIXTableFileHeader& FileHeader() override { return FHeader; }
    const TOMBRIXTableFileHeader& FileHeader() const override { return FHeader; }

private:
    // How one walk along a chain ended.
    enum TChainRead : uint8_t {
        crDone,     // the value is in the buffer
        crStale,    // the first block carries another signature than the record
        crChanged,  // another process changed the table; every cached block was dropped
    };

    // GetBuffer for one block; nil when change detection dropped the cache.
    TOMBRIXBlock* FetchBlock(TOMBRIXCursor* Cursor, uint32_t BlockNumber, bool ForRead);
    TChainRead ReadChain(TOMBRIXCursor* Cursor, TOMBRIXBlobBuffer& BlobBuffer);
    // AllocateBlock for the chain being written (the block joins the walked blocks).
    TOMBRIXBlock* AllocateChainBlock(TOMBRIXCursor* Cursor, bool InChain);
    // Remembers a block of the chain being walked; a block met twice raises OMBRIX_MEMOCORRUPT.
    void VisitBlock(uint32_t BlockNumber);
    void CheckBlockNumber(uint32_t BlockNumber) const;
    void CheckBlockSize() const;
    struct THeaderRules;  // the header check and repair, one function per rule

    uint32_t FBlobBlockSize;
    TOMBRIXBlobHeader FHeader;
    std::vector<uint32_t> FVisited;  // blocks of the chain being walked, sorted
    std::vector<uint8_t> FStored;    // a compressed value on its way to or from the blocks
    uint32_t FReadAheadCount = 0;    // set while a value is read
    uint32_t FDropCount = 0;         // times change detection dropped the cache under us
};

}  // namespace ombrix
