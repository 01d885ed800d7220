// Buffered table files: a fixed-size header at the front, fixed-size blocks behind it, and a
// block cache with read-ahead and grouped write-back.
//
// Block n (from 1) lies at GetHeaderSize() + (n - 1) * GetIOBlockSize(). A TOMBRIXBuffer holds
// the deciphered image of one whole block (GetIOBlockSize() bytes). The three table file
// kinds (data, index, blob) derive from TOMBRIXBufferedFile and TOMBRIXBuffer and answer the
// per-kind questions (sizes, limits, header handling) through the virtual operations.
//
// Cache structure: Buffers (every cached buffer, sorted by block number, binary-searched),
// a most-recently-used list threaded through the buffers (probed GetMRUBuffers() deep
// before the binary search), and WriteBuffers (dirty buffers queued for writing, written
// in runs of consecutive blocks, one disk write per run). Buffers are recycled, never freed
// on the hot path: a hit allocates nothing.
//
// Thread safety: a buffered file and its buffers belong to one table manager and are used
// under that table's locks; the cache takes no lock of its own. Disk transfers take the
// underlying file's file section.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_file.h"

namespace ombrix {

class TOMBRIXCursor;
class TOMBRIXPassword;
class TOMBRIXBufferedFile;

// Read directions for read-ahead.
enum TOMBRIXReadDirection : uint8_t { rdNone = 0, rdForward = 1, rdBackward = 2 };

// What a buffered file needs from the table that owns it. The table manager implements it;
// tests implement it with a stand-in.
class TOMBRIXBufferedFileOwner {
public:
    virtual ~TOMBRIXBufferedFileOwner() = default;

    // The table's name, used in error messages of its files.
    virtual std::string OwnerTableName() const = 0;
    // The table's cipher, nil when the table is not encrypted.
    virtual const TOMBRIXPassword* OwnerCipher() const = 0;
    // The session's settings.
    virtual bool StrictChangeDetection() const = 0;
    virtual bool ForceBufferFlushes() const = 0;
    // Before a cache miss is read from disk under non-strict change detection: the cursor
    // read-locks the table. Answers false when that lock found the table changed by another
    // process (every buffer has then been dropped and the caller must reposition).
    virtual bool PrepareBlockRead(TOMBRIXCursor* Cursor) = 0;
    // A short read is tolerated when the table is in a transaction and has been written since
    // it was opened (blocks appended in the cache may not be on disk yet).
    virtual bool TolerateShortReads() const = 0;
    // Inside a transaction every change stays in the caches until commit, so no dirty
    // buffer may be written early to make room: the cache grows instead.
    virtual bool HoldsChangesInCache() const = 0;
    // Records that the table's files have been written to.
    virtual void MarkWritten() = 0;
    // How many blocks the cursor wants read ahead in a direction (0 or 1: none).
    virtual uint32_t ReadAheadCount(TOMBRIXCursor* Cursor, uint32_t DefinitionPos, TOMBRIXReadDirection Direction) = 0;
    // Reports a line of verification or repair through the cursor's log event.
    virtual void LogMessage(TOMBRIXCursor* Cursor, const std::string& Message) = 0;
    // Before the file writes queued blocks back (FlushBuffers), whoever asked for it: on an
    // exclusive file a full cache writes in the middle of an operation. The table manager
    // makes sure a commit journal is open then. Nothing by default.
    virtual void BeforeWriteBack(TOMBRIXBufferedFile& File) {}
    // Whether the owner wants to hear of every write now (BeforeFileChange): the table
    // manager does while a commit journal is open. None by default.
    virtual bool WatchesFileChanges() const { return false; }
    // Before the file's bytes [Position, Position + NumBytes) are written (NumBytes 0: the
    // file is cut at Position), while WatchesFileChanges. The table manager journals what the
    // write destroys. May move the file's position; the file puts it back.
    virtual void BeforeFileChange(TOMBRIXBufferedFile& File, int64_t Position, uint32_t NumBytes) {}
};

class TOMBRIXBuffer : public TOMBRIXBaseObject {
public:
    // Size is the I/O block size of the file.
    TOMBRIXBuffer(TOMBRIXBufferedFile& File, uint32_t Size);

    TOMBRIXBufferedFile& File() const { return FFile; }
    uint8_t* Data() { return FData.get(); }
    const uint8_t* Data() const { return FData.get(); }
    uint32_t Size() const { return FSize; }
    uint32_t Number() const { return FNumber; }
    bool IsDirty() const { return FIsDirty; }
    void SetDirty() { FIsDirty = true; }
    uint16_t UseCount() const { return FUseCount; }
    // Queued for writing / to skip the next refresh from a read (see FlushBuffers).
    bool WriteFlag() const { return FWriteFlag; }
    bool ReadFlag() const { return FReadFlag; }

    // Copies the block image of Source.
    virtual void Copy(const TOMBRIXBuffer& Source);
    // Takes a block image from raw bytes / hands it out.
    virtual void CopyBuffer(const uint8_t* Source);
    virtual void CopyToBuffer(uint8_t* Target) const;
    // Zero-fills and clears IsDirty, WriteFlag and ReadFlag.
    virtual void Initialize();
    // Takes the block from the read buffer (deciphering it for an encrypted table) unless the
    // buffer is in use, dirty or carries ReadFlag (which is cleared instead). Answers whether
    // it took the block.
    virtual bool Read(const uint8_t* ReadBuffer);
    // Puts the block into the write buffer (enciphering it for an encrypted table) and clears
    // IsDirty and WriteFlag.
    virtual void Write(uint8_t* WriteBuffer);

private:
    friend class TOMBRIXBufferedFile;

    TOMBRIXBufferedFile& FFile;
    std::unique_ptr<uint8_t[]> FData;
    uint32_t FSize;
    uint32_t FNumber = 0;
    bool FIsDirty = false;
    bool FWriteFlag = false;
    bool FReadFlag = false;
    uint16_t FUseCount = 0;
    TOMBRIXBuffer* FPrior = nullptr;  // most-recently-used list
    TOMBRIXBuffer* FNext = nullptr;
    uint32_t FOwnedSlot = 0;  // its place among the file's owned buffers
    bool FLeaving = false;    // chosen to leave the cache (AdjustBuffers)
};

// The cached buffers sorted by block number: a vector with room kept in front, so that a
// buffer leaving near either end moves the pointers of its nearer end only. A forward scan
// drops its oldest (lowest) blocks and adds new (highest) ones; with a plain vector each
// block read moved every pointer of the cache.
class TOMBRIXSortedBuffers {
public:
    size_t size() const { return FCount; }
    bool empty() const { return FCount == 0; }
    TOMBRIXBuffer* operator[](size_t Index) const { return FSlots[FHead + Index]; }
    TOMBRIXBuffer*& operator[](size_t Index) { return FSlots[FHead + Index]; }
    TOMBRIXBuffer* const* begin() const { return FSlots.data() + FHead; }
    TOMBRIXBuffer* const* end() const { return FSlots.data() + FHead + FCount; }
    // Pointers held without reallocating (reserve's Count).
    size_t capacity() const { return FSlots.size() / 2; }
    // Room for Count pointers with as many again in front (kept, never given back).
    void reserve(size_t Count);
    void clear() {
        FHead = 0;
        FCount = 0;
    }
    // Keeps the first Count (Count no more than size()).
    void resize(size_t Count) { FCount = std::min(Count, FCount); }
    void erase(size_t Index);
    void insert(size_t Index, TOMBRIXBuffer* Buffer);

private:
    // Moves the pointers to the middle of the slots.
    void Recentre();

    std::vector<TOMBRIXBuffer*> FSlots;
    size_t FHead = 0;
    size_t FCount = 0;
};

class TOMBRIXBufferedFile : public TOMBRIXEngineFile {
public:
    TOMBRIXBufferedFile(TOMBRIXBufferedFileOwner* Owner, std::string FileName, bool InMemory);
    ~TOMBRIXBufferedFile() override;

    TOMBRIXBufferedFileOwner* Owner() const { return FOwner; }
    std::string GetProperFileName() const override;

    // Fetches block BufferNum with its use count raised. Answers false (and no buffer) only
    // when non-strict change detection found the table changed; the caller repositions and
    // repeats. A block one past the end is a new, zero-filled block.
    bool GetBuffer(TOMBRIXCursor* Cursor, uint32_t DefinitionPos, uint32_t BufferNum, bool ReadAhead,
                   TOMBRIXReadDirection Direction, TOMBRIXBuffer*& BufferToGet);
    // Lowers the use count; a dirty buffer not yet queued is queued for writing.
    void PutBuffer(TOMBRIXBuffer* BufferToRelease);
    // Writes the queued buffers; true when anything was written.
    bool FlushBuffers();
    // Whether FlushBuffers would write anything, and which blocks, in ascending order.
    bool HasQueuedBlocks() const;
    void GetQueuedBlocks(std::vector<uint32_t>& Numbers) const;
    // Marks the cached blocks Numbers dirty and queues them for writing again (their disk
    // images were put back after a failed write-back); blocks no longer cached are skipped.
    void RequeueBlocks(const std::vector<uint32_t>& Numbers);
    // Drops every buffer and empties the queue (dirty contents are lost).
    void FreeBuffers();
    // Shrinks the cache to GetMaxBufferCount() after a settings change.
    void AdjustBuffers();
    // Zeroes the statistics and sizes the cache for this file kind.
    virtual void InitializeBuffers();

    void OpenFile() override;   // opens only when not open
    void CloseFile() override;  // frees the buffers, then closes
    int64_t GetFileSize() const;

    // Per-kind operations.
    virtual std::unique_ptr<TOMBRIXBuffer> CreateBuffer() = 0;
    [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
    virtual void CheckFileLimits() = 0;
    virtual void IncIOBlocksUsed() = 0;
    virtual uint32_t GetMaxBufferCount() const = 0;
    virtual uint32_t GetReadAheadLimit() const = 0;
    virtual uint32_t GetIOBlockSize() const = 0;
    virtual uint32_t GetBufferSize() const = 0;
    virtual uint32_t GetHeaderSize() const = 0;
    virtual uint32_t GetIOBlocksUsed() const = 0;
    virtual uint32_t GetLastUpdateStamp() const = 0;
    virtual uint32_t GetMRUBuffers() const = 0;
    virtual uint32_t GetBufferExpand() const = 0;
    virtual uint32_t GetReadAheadCount(TOMBRIXCursor* Cursor, uint32_t DefinitionPos, TOMBRIXReadDirection Direction);
    virtual void ReadHeader() = 0;
    virtual bool WriteHeader(bool ForceHeader) = 0;
    virtual void UpdateHeaderStamp() = 0;
    virtual void ClearHeader() = 0;
    virtual void CheckHeader() = 0;
    virtual bool RepairHeader(TOMBRIXCursor* Cursor, bool VerifyOnly) = 0;
    virtual bool CheckForChanges() = 0;

    // Statistics.
    uint64_t CacheHits() const { return FCacheHits; }
    uint64_t CacheMisses() const { return FCacheMisses; }
    uint64_t Reads() const { return FReads; }
    uint64_t TotalReads() const { return FTotalReads; }
    uint64_t Writes() const { return FWrites; }
    uint32_t BufferCount() const { return static_cast<uint32_t>(FBuffers.size()); }
    uint32_t QueuedWrites() const { return static_cast<uint32_t>(FWriteBuffers.size()); }
    // The cached buffer of a block, none when it is not cached (no statistics, no order change).
    TOMBRIXBuffer* FindBuffer(uint32_t BufferNum) const;
    uint32_t BufferCapacity() const { return FBufferCapacity; }
    uint32_t ReadAheadBuffers() const { return FReadAheadBuffers; }
    void SetReadAheadBuffers(uint32_t Value) { FReadAheadBuffers = Value; }
    bool BufferAll() const { return FBufferAll; }
    void SetBufferAll(bool Value) { FBufferAll = Value; }

    // The table's cipher, nil when not encrypted (buffers encipher with it).
    const TOMBRIXPassword* Cipher() const;

protected:
    // Tells the owner what a write is about to change (BeforeFileChange).
    void BeforeWrite(uint32_t NumBytes) override;

    TOMBRIXBufferedFileOwner* FOwner;

private:
    // The cache's private machinery lives in the implementation.
    // A buffer for block Number, recycled or new, at the front of the most-recently-used list
    // but not yet in Buffers.
    TOMBRIXBuffer* ObtainBuffer(uint32_t Number);
    // Puts a buffer from ObtainBuffer into Buffers at its sorted place.
    TOMBRIXBuffer* InsertBuffer(TOMBRIXBuffer* Buffer);
    // Frees a buffer that is in neither Buffers nor the most-recently-used list.
    void DiscardBuffer(TOMBRIXBuffer* Buffer);
    // The index of block Number in Buffers, or where it would go.
    size_t SearchBuffers(uint32_t Number, bool& Found) const;
    // The least recently used buffer that is clean and unused, none when there is none.
    TOMBRIXBuffer* FindVictim() const;
    // Makes room in the lists for FBufferCapacity buffers.
    void ReserveLists();
    void ReadBlocks(uint32_t First, uint32_t Count);
    void MoveToFront(TOMBRIXBuffer* Buffer);
    void PushFront(TOMBRIXBuffer* Buffer);
    void Unlink(TOMBRIXBuffer* Buffer);

    // The buffers, owned in no particular order, and the same buffers sorted by block number
    // (plain pointers: a buffer that comes or goes moves pointer bytes, not owners).
    std::vector<std::unique_ptr<TOMBRIXBuffer>> FOwnedBuffers;
    TOMBRIXSortedBuffers FBuffers;
    // Where SearchBuffers found its last block (see there).
    mutable size_t FSearchHint = 0;
    std::vector<TOMBRIXBuffer*> FWriteBuffers;
    TOMBRIXBuffer* FMRUFirst = nullptr;
    TOMBRIXBuffer* FMRULast = nullptr;
    uint32_t FBufferCapacity = 0;
    std::vector<uint8_t> FReadBuffer;
    int64_t FReadFilePos = 0;
    uint32_t FReadSize = 0;
    std::vector<uint8_t> FWriteBuffer;
    uint64_t FCacheHits = 0;
    uint64_t FCacheMisses = 0;
    uint64_t FReads = 0;
    uint64_t FTotalReads = 0;
    uint64_t FWrites = 0;
    uint32_t FReadAheadBuffers = 1;
    bool FBufferAll = false;
};

}  // namespace ombrix
