/*
 * Stores BLOB values as chains of fixed-size blocks and reads them back. A record keeps only the
 * first block's number and a signature; the first block repeats the signature and gives the total
 * stored length, and each block names the next. WriteBlobs stamps the dirty buffers of one record
 * with new signatures and passes each to WriteBlob, while ReadBlob repeats ReadChain until a whole
 * chain has been read under the expected signature. Both directions share FVisited, which stops
 * circular chains, and FDropCount, which tells a TBlockHold that its block has left the cache. The
 * header keeps the free chain and the end of the file, which RepairHeader checks against the real
 * file size.
 */
#include "engine/storage/ombrix_blob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_password.h"
#include "engine/core/ombrix_version.h"
#include "engine/support/ombrix_bytes.h"

namespace ombrix {

namespace {

// A read that keeps finding the table changed by another process gives up after this many
// fresh starts (each start has already taken the table's read lock).
constexpr uint32_t kMaxChangedRestarts = 64;
// A value is gathered into a buffer that starts at most this large and doubles as blocks
// arrive, so a damaged total length cannot make a read reserve memory it never fills.
constexpr uint32_t kFirstReadReserve = 1u << 20;
// Scratch buffers larger than this are given back after use.
constexpr size_t kKeepScratchBytes = 1u << 20;

}  // namespace

// ---------------------------------------------------------------------------------------
// References and signatures

TOMBRIXBlobReference TOMBRIXBlobReference::Load(const uint8_t* FieldValue) {
    // The reference takes eight bytes of the field: the block number first and the signature from
    // byte 4, both little-endian on every machine.
    return TOMBRIXBlobReference{LoadLEInt32(FieldValue), LoadLE32(FieldValue + 4)};
}

void TOMBRIXBlobReference::Store(uint8_t* FieldValue) const {
    StoreLEInt32(FieldValue, BlockNumber);
    StoreLE32(FieldValue + 4, Signature);
}

// Runs from 1 to the maximum and then starts again at 1, so it never gives 0. WriteBlob puts 0 in
// the blocks behind the first, so a reference that names such a block cannot match.
uint32_t NextBlobSignatureAfter(uint32_t Last) { return Last >= OMBRIX_MAX_BLOB_SIGNATURE ? 1 : Last + 1; }

// Copies the references only: afterwards both records name the same chains, and no block is read
// or written. The null indicators stay as they are in the destination.
void CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer,
                    std::span<const uint32_t> FieldOffsets) {
    // The value follows the field's null indicator.
    for (uint32_t Offset : FieldOffsets)
        std::memcpy(DestRecordBuffer + Offset + 1, SourceRecordBuffer + Offset + 1, OMBRIX_BLOB_REFERENCE_SIZE);
}

// ---------------------------------------------------------------------------------------
// TOMBRIXBlock

TOMBRIXBlock::TOMBRIXBlock(TOMBRIXBlobFile& File) : TOMBRIXBuffer(File, File.GetIOBlockSize()) {}

// The getters decode the block's header straight from the cached bytes, so there is no second copy
// of a field to keep in step with the buffer.
uint32_t TOMBRIXBlock::PrevNumber() const { return LoadLE32(Data() + OfsPrevNumber); }
uint32_t TOMBRIXBlock::NextNumber() const { return LoadLE32(Data() + OfsNextNumber); }
uint16_t TOMBRIXBlock::Length() const { return LoadLE16(Data() + OfsLength); }
uint32_t TOMBRIXBlock::Signature() const { return LoadLE32(Data() + OfsSignature); }
uint32_t TOMBRIXBlock::TotalLength() const { return LoadLE32(Data() + OfsTotalLength); }

// Like the other field setters, marks the block dirty only when the value changes, so setting a
// link that is already right causes no write by itself.
void TOMBRIXBlock::SetPrevNumber(uint32_t Value) {
    if (PrevNumber() == Value) return;
    StoreLE32(Data() + OfsPrevNumber, Value);
    SetDirty();
}

void TOMBRIXBlock::SetNextNumber(uint32_t Value) {
    if (NextNumber() == Value) return;
    StoreLE32(Data() + OfsNextNumber, Value);
    SetDirty();
}

void TOMBRIXBlock::SetLength(uint16_t Value) {
    if (Length() == Value) return;
    StoreLE16(Data() + OfsLength, Value);
    SetDirty();
}

void TOMBRIXBlock::SetSignature(uint32_t Value) {
    if (Signature() == Value) return;
    StoreLE32(Data() + OfsSignature, Value);
    SetDirty();
}

void TOMBRIXBlock::SetTotalLength(uint32_t Value) {
    if (TotalLength() == Value) return;
    StoreLE32(Data() + OfsTotalLength, Value);
    SetDirty();
}

void TOMBRIXBlock::RaiseInvalidLength() const {
    Engine().RaiseError(OMBRIX_INVALIDBLOBLEN, {.TableName = File().GetProperFileName()});
}

uint32_t TOMBRIXBlock::GetBlockData(uint32_t Offset, uint32_t LengthToGet, uint8_t* BlobBuffer) const {
    const uint32_t Room = DataSize();
    // Asking for more than the data area is an error, while asking for more than the block holds
    // gives a short count, which ReadChain turns into OMBRIX_ENDOFBLOB.
    if (LengthToGet > Room || Offset > Room) RaiseInvalidLength();
    // A damaged length field must not lead the copy out of the data area.
    const uint32_t Count = std::min({LengthToGet, static_cast<uint32_t>(Length()), Room - Offset});
    if (Count > 0) std::memcpy(BlobBuffer, BlockData() + Offset, Count);
    return Count;
}

uint32_t TOMBRIXBlock::PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* BlobBuffer) {
    const uint32_t Room = DataSize();
    // The first test guards the subtraction in the second from wrapping below zero. With room for
    // 500 bytes, 200 bytes at offset 400 are refused because 400 is more than 300.
    if (LengthToSet > Room || Offset > Room - LengthToSet) RaiseInvalidLength();
    // The length becomes the end of this write, so what a longer value left behind it no longer
    // counts: 200 bytes at offset 0 give length 200 even if the block held 500.
    SetLength(static_cast<uint16_t>(Offset + LengthToSet));
    if (LengthToSet > 0) std::memcpy(BlockData() + Offset, BlobBuffer, LengthToSet);
    // SetLength marks the block only when the length changes; new bytes of the same length need
    // this call to reach the disk.
    SetDirty();
    return LengthToSet;
}

void TOMBRIXBlock::TruncateBlockData(uint32_t Offset) {
    const uint32_t Room = DataSize();
    if (Offset >= Room) RaiseInvalidLength();
    SetLength(static_cast<uint16_t>(Offset));
    // The bytes behind the new end are zeroed, so the cut part of the value does not stay in the
    // block.
    std::memset(BlockData() + Offset, 0, Room - Offset);
    SetDirty();
}

// Clears the block's header along with its data, so links, lengths and signature all become 0. A
// caller that still needs the free chain link must read it first, as AllocateChainBlock does.
void TOMBRIXBlock::MakeEmpty() {
    std::memset(Data(), 0, Size());
    SetDirty();
}

// ---------------------------------------------------------------------------------------
// TOMBRIXBlobBuffer

uint32_t TOMBRIXBlobBuffer::GetBlob(uint32_t Offset, void* Target, uint32_t ReadBytes) const {
    if (Offset >= Size()) return 0;
    // A read across the end is shortened: 20 bytes from offset 90 of a 100-byte value give 10.
    const uint32_t Count = std::min(ReadBytes, Size() - Offset);
    if (Count > 0) std::memcpy(Target, Buffer.data() + Offset, Count);
    return Count;
}

bool TOMBRIXBlobBuffer::PutBlob(uint32_t Offset, const void* Source, uint32_t WriteBytes) {
    if (OpenMode != OMBRIX_BLOB_OPEN_READWRITE) return false;
    // Added in 64 bits, since offset plus length can pass the 32-bit limit; a value that would
    // grow beyond it is refused unchanged.
    const uint64_t End = static_cast<uint64_t>(Offset) + WriteBytes;
    if (End > UINT32_MAX) return false;
    // A write that starts behind the end fills the gap with zeros: 5 bytes at offset 20 of a
    // 10-byte value make 25 bytes, with bytes 10 to 19 zero.
    if (End > Buffer.size()) Buffer.resize(static_cast<size_t>(End));
    if (WriteBytes > 0) std::memcpy(Buffer.data() + Offset, Source, WriteBytes);
    IsDirty = true;
    return true;
}

bool TOMBRIXBlobBuffer::TruncateBlob(uint32_t NewBytes) {
    if (OpenMode != OMBRIX_BLOB_OPEN_READWRITE) return false;
    // Works both ways: a NewBytes above the present size lengthens the value with zeros.
    Buffer.resize(NewBytes);
    IsDirty = true;
    return true;
}

// ---------------------------------------------------------------------------------------
// TOMBRIXBlobFile: blocks held while a chain is walked

namespace {

// Holds one block in use and hands it back when it goes. A block is handed back only while
// the cache still has it: when change detection has dropped every buffer meanwhile, the
// hold lets go silently.
class TBlockHold {
public:
    // The count is kept by reference, so the hold sees every later drop; the file must outlive it.
    TBlockHold(TOMBRIXBlobFile& File, const uint32_t& DropCount) : FFile(File), FDropCount(DropCount) {}
    ~TBlockHold() { Release(); }
    TBlockHold(const TBlockHold&) = delete;
    TBlockHold& operator=(const TBlockHold&) = delete;

    void Reset(TOMBRIXBlock* Block) {
        // The argument has been fetched by now, so the old block stayed in use during that fetch.
        // If the fetch dropped the cache, the count has moved on and Release skips the old
        // pointer.
        Release();
        FBlock = Block;
        FHeldAt = FDropCount;
    }
    void Release() {
        TOMBRIXBlock* Block = FBlock;
        FBlock = nullptr;
        if (Block != nullptr && FHeldAt == FDropCount) FFile.PutBuffer(Block);
    }
    TOMBRIXBlock* operator->() const { return FBlock; }
    TOMBRIXBlock* Get() const { return FBlock; }

private:
    TOMBRIXBlobFile& FFile;
    const uint32_t& FDropCount;
    TOMBRIXBlock* FBlock = nullptr;
    uint32_t FHeldAt = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXBlobFile

TOMBRIXBlobFile::TOMBRIXBlobFile(TOMBRIXBufferedFileOwner* Owner, std::string FileName, bool InMemory,
                                 uint32_t BlobBlockSize)
    : TOMBRIXTableFile(Owner, std::move(FileName), InMemory), FBlobBlockSize(BlobBlockSize) {}

TOMBRIXBlobFile::~TOMBRIXBlobFile() = default;

void TOMBRIXBlobFile::SetBlobBlockSize(uint32_t Value) {
    // A buffer takes its size when it is made, so cached blocks must go before the size changes.
    FreeBuffers();
    FBlobBlockSize = Value;
}

// Runs before a file is created or opened, so a zero block size never reaches the division in
// BlockAlignment.
void TOMBRIXBlobFile::CheckBlockSize() const {
    if (FBlobBlockSize < OMBRIX_MIN_BLOB_BLOCK_SIZE || FBlobBlockSize > OMBRIX_MAX_BLOB_BLOCK_SIZE)
        RaiseTableError(OMBRIX_HEADERCORRUPT);
}

void TOMBRIXBlobFile::CreateFile() {
    CheckBlockSize();
    TOMBRIXTableFile::CreateFile();
    InitializeBuffers();
}

void TOMBRIXBlobFile::OpenFile() {
    CheckBlockSize();
    TOMBRIXTableFile::OpenFile();
}

std::unique_ptr<TOMBRIXBuffer> TOMBRIXBlobFile::CreateBuffer() { return std::make_unique<TOMBRIXBlock>(*this); }

void TOMBRIXBlobFile::RaiseBuffersCorrupt() { RaiseTableError(OMBRIX_MEMOCORRUPT); }

uint32_t TOMBRIXBlobFile::GetMaxBufferCount() const {
    return BufferCountWithin(Engine().MaxBlobBufferSize, Engine().MaxBlobBufferCount);
}

uint32_t TOMBRIXBlobFile::GetReadAheadCount(TOMBRIXCursor*, uint32_t, TOMBRIXReadDirection) {
    // ReadChain sets FReadAheadCount before each fetch to the number of blocks it still expects;
    // the cache's own limit caps it.
    return std::min(FReadAheadCount, ReadAheadBuffers());
}

// --- Header -----------------------------------------------------------------------------

void TOMBRIXBlobFile::ClearHeader() {
    // Every block goes, so nothing cached may be written back. The stamp keeps counting so
    // that other processes see the change (see the data file).
    FreeBuffers();
    ClearBlocks();
}

// --- Header check and repair: one function per rule (see TOMBRIXHeaderExamination) ------

struct TOMBRIXBlobFile::THeaderRules {
    TOMBRIXBlobFile& File;
    TOMBRIXHeaderExamination& Exam;

    // The blocks behind the header: a partial block at the end is cut off. Answers the
    // number of whole blocks (capped to what the header can count; such a file is hopeless
    // anyway).
    uint32_t BlockAlignment() {
        // The file is measured with everything cached on disk.
        File.FlushBuffers();
        const int64_t FileSize = File.GetSize();
        const int64_t BodySize = FileSize > OMBRIX_BLOB_HEADER_SIZE ? FileSize - OMBRIX_BLOB_HEADER_SIZE : 0;
        const int64_t WholeBlocks = BodySize / File.FBlobBlockSize;
        if (BodySize % File.FBlobBlockSize != 0) {
            Exam.Problem("BLOB blocks not aligned on even block size boundaries");
            if (Exam.Fixing()) {
                File.FreeBuffers();
                const uint8_t Nothing = 0;
                // The zero-length write at the end of the last whole block does the cutting. With
                // 512-byte blocks and a body of 1300 bytes, 2 blocks stay and 276 bytes go.
                File.WriteAt(OMBRIX_BLOB_HEADER_SIZE + WholeBlocks * File.FBlobBlockSize, &Nothing, 0);
            }
        }
        // Capped one below the maximum so that Blocks + 1 in BlockCount cannot wrap to 0.
        return static_cast<uint32_t>(std::min<int64_t>(WholeBlocks, UINT32_MAX - 1));
    }

    void BlockCount(uint32_t Blocks) {
        // Blocks are numbered from 1, so a file of 10 blocks must have 11 as its next ending
        // block.
        if (File.FHeader.NextEndingBlock() == Blocks + 1) return;
        Exam.Problem("Physical BLOB block count not correct");
        if (!Exam.Fixing()) return;
        File.FreeBuffers();
        File.FHeader.SetNextEndingBlock(Blocks + 1);
    }

    // The head of the free chain must be 0 or one of the Blocks blocks.
    void FreeBlockPointer(uint32_t Blocks) {
        if (File.FHeader.NextFreeBlock() <= Blocks) return;
        Exam.Problem("Invalid free BLOB block pointer in header");
        // With the pointer at 0, GetNextFreeBlockNumber falls back to the end of the file: new
        // blocks are appended and the blocks of the lost free chain are not reused.
        if (Exam.Fixing()) File.FHeader.SetNextFreeBlock(0);
    }

    void FinishRepair() {
        if (!Exam.Fixing()) return;
        File.FHeader.SetVersionNum(OMBRIX_TABLE_VERSION_BYTE);
        // The rules above set header fields directly, without marking the header; this makes their
        // changes count as unsaved.
        File.FHeader.SetIsDirty(true);
    }
};

void TOMBRIXBlobFile::CheckHeader() {
    TOMBRIXHeaderExamination Exam(*this, nullptr, TOMBRIXHeaderExamination::emCheck);
    // The quick check tests only the free chain's head, against the block count the file already
    // works with, and does not measure the file.
    THeaderRules{*this, Exam}.FreeBlockPointer(GetIOBlocksUsed());
}

bool TOMBRIXBlobFile::RepairHeader(TOMBRIXCursor* Cursor, bool VerifyOnly) {
    TOMBRIXHeaderExamination Exam(*this, Cursor,
                                  VerifyOnly ? TOMBRIXHeaderExamination::emVerify : TOMBRIXHeaderExamination::emRepair);
    THeaderRules Rules{*this, Exam};
    // Alignment comes first because the other two rules compare the header with the number of
    // whole blocks it finds.
    const uint32_t Blocks = Rules.BlockAlignment();
    Rules.BlockCount(Blocks);
    Rules.FreeBlockPointer(Blocks);
    Rules.FinishRepair();
    return Exam.Sound();
}

uint32_t TOMBRIXBlobFile::GetNextFreeBlockNumber() const {
    // Freed blocks are used before the file grows; a zero head means the free chain is empty.
    return FHeader.NextFreeBlock() != 0 ? FHeader.NextFreeBlock() : FHeader.NextEndingBlock();
}

void TOMBRIXBlobFile::SetNextFreeBlockNumber(uint32_t Value) {
    if (FHeader.NextFreeBlock() == Value) return;
    FHeader.SetNextFreeBlock(Value);
    FHeader.SetIsDirty(true);
}

// --- Blocks -----------------------------------------------------------------------------

void TOMBRIXBlobFile::CheckBlockNumber(uint32_t BlockNumber) const {
    // Block 0 means "none" in links and references, so it is as invalid here as a number beyond
    // the end.
    if (BlockNumber == 0 || BlockNumber > GetIOBlocksUsed())
        Engine().RaiseError(OMBRIX_MEMOCORRUPT, {.TableName = GetProperFileName()});
}

void TOMBRIXBlobFile::VisitBlock(uint32_t BlockNumber) {
    // Chains are mostly built in ascending order, so the common case is an append.
    if (FVisited.empty() || BlockNumber > FVisited.back()) {
        FVisited.push_back(BlockNumber);
        return;
    }
    // The list stays sorted for the binary search. With 3, 7 and 9 visited, 8 goes in between,
    // while a second 7 means that the chain loops or crosses itself and raises the corruption
    // error.
    const auto It = std::lower_bound(FVisited.begin(), FVisited.end(), BlockNumber);
    if (It != FVisited.end() && *It == BlockNumber) RaiseBuffersCorrupt();
    FVisited.insert(It, BlockNumber);
}

// Returns nullptr when the cache was dropped. Raising FDropCount then makes every TBlockHold give
// up its pointer instead of handing back a buffer that no longer exists.
TOMBRIXBlock* TOMBRIXBlobFile::FetchBlock(TOMBRIXCursor* Cursor, uint32_t BlockNumber, bool ForRead) {
    TOMBRIXBuffer* Buffer = nullptr;
    if (GetBuffer(Cursor, 0, BlockNumber, ForRead, ForRead ? rdForward : rdNone, Buffer))
        return static_cast<TOMBRIXBlock*>(Buffer);
    // Another process changed the table and every cached block has been dropped.
    ++FDropCount;
    return nullptr;
}

TOMBRIXBlock* TOMBRIXBlobFile::GetBlock(TOMBRIXCursor* Cursor, uint32_t BlockNumber) {
    CheckBlockNumber(BlockNumber);
    return FetchBlock(Cursor, BlockNumber, false);
}

TOMBRIXBlock* TOMBRIXBlobFile::AllocateBlock(TOMBRIXCursor* Cursor) { return AllocateChainBlock(Cursor, false); }

TOMBRIXBlock* TOMBRIXBlobFile::AllocateChainBlock(TOMBRIXCursor* Cursor, bool InChain) {
    const uint32_t Used = GetIOBlocksUsed();
    const uint32_t Number = GetNextFreeBlockNumber();
    // A valid number is a free block inside the file or the one right behind its end; anything
    // larger would leave a hole.
    if (Number == 0 || Number > Used + 1) RaiseBuffersCorrupt();
    // A free chain that leads back into the chain being written is damaged.
    if (InChain) VisitBlock(Number);
    TOMBRIXBlock* Block = FetchBlock(Cursor, Number, false);
    if (Block == nullptr) RaiseTableError(OMBRIX_KEYORRECDELETED);
    if (Number <= Used) {
        // A free block's next link names the following free block. It is checked before it becomes
        // the new head, so a damaged link does not get into the header.
        const uint32_t NextFree = Block->NextNumber();
        if (NextFree == Number || NextFree > Used) {
            PutBuffer(Block);
            RaiseBuffersCorrupt();
        }
        SetNextFreeBlockNumber(NextFree);
    } else {
        SetNextFreeBlockNumber(0);
    }
    // Only now may the block be cleared, because the free chain link has been taken from it.
    Block->MakeEmpty();
    return Block;
}

// --- Values -----------------------------------------------------------------------------

TOMBRIXBlobFile::TChainRead TOMBRIXBlobFile::ReadChain(TOMBRIXCursor* Cursor, TOMBRIXBlobBuffer& BlobBuffer) {
    // Block number 0 stands for a value without a chain, which reads as empty.
    if (BlobBuffer.BlockNumber == 0) {
        BlobBuffer.Buffer.clear();
        return crDone;
    }
    CheckBlockNumber(BlobBuffer.BlockNumber);
    const uint32_t DataSize = GetBufferSize();
    TBlockHold Block(*this, FDropCount);
    // The length of the chain is unknown until its first block has been read, so only one block is
    // asked for.
    FReadAheadCount = 1;
    Block.Reset(FetchBlock(Cursor, BlobBuffer.BlockNumber, true));
    if (Block.Get() == nullptr) return crChanged;
    // The signature differs when the chain was rewritten after the record was read; nothing of the
    // value has been copied yet, so ReadBlob can look the reference up again.
    if (Block->Signature() != BlobBuffer.Signature) return crStale;

    const uint32_t Total = Block->TotalLength();
    // No chain can hold more than every block of the file.
    if (static_cast<uint64_t>(Total) > static_cast<uint64_t>(GetIOBlocksUsed()) * DataSize) RaiseBuffersCorrupt();
    // The total is the stored length, thus the compressed one for levels 1 to 9. An empty value is
    // stored without compression, so a total of 0 must not reach Decompress.
    const bool Compressed = BlobBuffer.Compression >= 1 && BlobBuffer.Compression <= 9 && Total > 0;
    std::vector<uint8_t>& Target = Compressed ? FStored : BlobBuffer.Buffer;
    Target.clear();
    Target.resize(std::min(Total, kFirstReadReserve));
    FVisited.clear();
    VisitBlock(BlobBuffer.BlockNumber);

    uint32_t Done = 0;
    // The total length ends the loop, not the last link: a chain may have blocks left over from a
    // longer value, and those are not read.
    while (Done < Total) {
        const uint32_t Wanted = std::min(DataSize, Total - Done);
        if (Target.size() < static_cast<size_t>(Done) + Wanted)
            Target.resize(std::min<size_t>(Total, std::max<size_t>(Target.size() * 2, static_cast<size_t>(Done) + Wanted)));
        const uint32_t Got = Block->GetBlockData(0, Wanted, Target.data() + Done);
        Done += Got;
        if (Got < Wanted) RaiseTableError(OMBRIX_ENDOFBLOB);
        if (Done == Total) break;
        // The link is read while the block is still held; after Release the cache may reuse the
        // buffer.
        const uint32_t Next = Block->NextNumber();
        Block.Release();
        if (Next == 0) RaiseTableError(OMBRIX_ENDOFBLOB);
        CheckBlockNumber(Next);
        VisitBlock(Next);
        // The remaining blocks, rounded up: with 500 data bytes per block and 700 bytes left, (700
        // + 499) / 500 gives 2.
        FReadAheadCount = (Total - Done + DataSize - 1) / DataSize;
        Block.Reset(FetchBlock(Cursor, Next, true));
        if (Block.Get() == nullptr) return crChanged;
    }
    Block.Release();
    FReadAheadCount = 0;
    if (Compressed) {
        Engine().Decompress(FStored.data(), Total, BlobBuffer.Buffer);
        if (FStored.capacity() > kKeepScratchBytes) FStored = std::vector<uint8_t>();
    }
    return crDone;
}

void TOMBRIXBlobFile::ReadBlob(TOMBRIXCursor* Cursor, TOMBRIXBlobBuffer& BlobBuffer,
                               const TOMBRIXBlobRefreshEvent& Refresh) {
    bool Refreshed = false;
    uint32_t Restarts = 0;
    for (;;) {
        TChainRead Result;
        try {
            Result = ReadChain(Cursor, BlobBuffer);
        } catch (...) {
            // The count is cleared on failure as well, so it cannot influence a later fetch that
            // has nothing to do with this chain.
            FReadAheadCount = 0;
            throw;
        }
        FReadAheadCount = 0;
        switch (Result) {
            case crDone:
                return;
            case crStale:
                // The chain was rewritten after the record was read: one fresh look at the
                // record, then the signatures must agree.
                if (Refreshed || !Refresh) RaiseBuffersCorrupt();
                // Refreshed allows this once per call, so a reference that still disagrees
                // afterwards raises the corruption error instead of looping.
                Refresh(BlobBuffer.BlockNumber, BlobBuffer.Signature);
                Refreshed = true;
                break;
            case crChanged:
                // The chain is read again from its first block, and ReadChain empties its target,
                // so nothing from the broken attempt remains. The 65th change in one call raises
                // the error.
                if (++Restarts > kMaxChangedRestarts) RaiseTableError(OMBRIX_KEYORRECDELETED);
                break;
        }
    }
}

// Writes the value over the record's existing chain where there is one and lengthens the chain
// only as needed. BlockNumber changes when the value had no chain, so the caller has to store the
// new reference in the record.
void TOMBRIXBlobFile::WriteBlob(TOMBRIXCursor* Cursor, TOMBRIXBlobBuffer& BlobBuffer) {
    const uint8_t* Source = BlobBuffer.Buffer.data();
    uint32_t Bytes = BlobBuffer.Size();
    TBlockHold Block(*this, FDropCount);
    if (Bytes == 0) {
        // The chain stays with the record; only its first block learns the value is empty.
        if (BlobBuffer.BlockNumber != 0) {
            CheckBlockNumber(BlobBuffer.BlockNumber);
            Block.Reset(FetchBlock(Cursor, BlobBuffer.BlockNumber, false));
            // Unlike a read, a write does not start again when the table has changed meanwhile; it
            // ends with an error.
            if (Block.Get() == nullptr) RaiseTableError(OMBRIX_KEYORRECDELETED);
            Block->SetTotalLength(0);
            Block->SetSignature(BlobBuffer.Signature);
        }
        BlobBuffer.IsDirty = false;
        return;
    }
    if (BlobBuffer.Compression >= 1 && BlobBuffer.Compression <= 9) {
        Engine().Compress(Source, Bytes, BlobBuffer.Compression, FStored);
        // From here Source points into FStored, which must stay untouched until the last block is
        // written.
        Source = FStored.data();
        Bytes = static_cast<uint32_t>(FStored.size());
    }
    const uint32_t DataSize = GetBufferSize();
    FVisited.clear();
    if (BlobBuffer.BlockNumber != 0) {
        CheckBlockNumber(BlobBuffer.BlockNumber);
        VisitBlock(BlobBuffer.BlockNumber);
        Block.Reset(FetchBlock(Cursor, BlobBuffer.BlockNumber, false));
        if (Block.Get() == nullptr) RaiseTableError(OMBRIX_KEYORRECDELETED);
    } else {
        Block.Reset(AllocateChainBlock(Cursor, true));
        BlobBuffer.BlockNumber = Block->Number();
    }
    Block->SetSignature(BlobBuffer.Signature);
    Block->SetTotalLength(Bytes);

    uint32_t Written = 0;
    for (;;) {
        const uint32_t Chunk = std::min(DataSize, Bytes - Written);
        Written += Block->PutBlockData(0, Chunk, Source + Written);
        // The last block keeps its next link when the old value was longer. Those blocks stay in
        // the chain and serve the next longer value.
        if (Written == Bytes) break;
        const uint32_t Next = Block->NextNumber();
        TOMBRIXBlock* NextBlock;
        if (Next != 0) {
            CheckBlockNumber(Next);
            VisitBlock(Next);
            NextBlock = FetchBlock(Cursor, Next, false);
            if (NextBlock == nullptr) RaiseTableError(OMBRIX_KEYORRECDELETED);
            // Only the first block may carry a signature and total length, so whatever this block
            // held in those fields is cleared.
            NextBlock->SetSignature(0);
            NextBlock->SetTotalLength(0);
        } else {
            NextBlock = AllocateChainBlock(Cursor, true);
            Block->SetNextNumber(NextBlock->Number());
        }
        NextBlock->SetPrevNumber(Block->Number());
        // The block just written is handed back only here, after its link to the next one is in
        // place.
        Block.Reset(NextBlock);
    }
    Block.Release();
    if (FStored.capacity() > kKeepScratchBytes) FStored = std::vector<uint8_t>();
    if (Written != Bytes) RaiseTableError(OMBRIX_ENDOFBLOB);
    BlobBuffer.IsDirty = false;
}

bool TOMBRIXBlobFile::WriteBlobs(TOMBRIXCursor* Cursor, std::span<TOMBRIXBlobBuffer* const> BlobBuffers,
                                 TOMBRIXBlobSignatureSource& Signatures) {
    auto Writable = [](const TOMBRIXBlobBuffer* Buffer) {
        return Buffer != nullptr && Buffer->IsDirty && Buffer->OpenMode == OMBRIX_BLOB_OPEN_READWRITE;
    };
    // The first pass checks that all writable buffers belong to one record, so a mixed list is
    // refused before any signature is drawn or block written.
    const TOMBRIXBlobBuffer* First = nullptr;
    for (const TOMBRIXBlobBuffer* Buffer : BlobBuffers) {
        if (!Writable(Buffer)) continue;
        if (First == nullptr)
            First = Buffer;
        else if (Buffer->RecordNumber != First->RecordNumber)
            RaiseBuffersCorrupt();
    }
    if (First == nullptr) return false;
    // Each value gets a new signature before the first write, so a reader holding the old
    // reference finds a mismatch and refreshes its record.
    for (TOMBRIXBlobBuffer* Buffer : BlobBuffers)
        if (Writable(Buffer)) Buffer->Signature = Signatures.NextBlobSignature();
    for (TOMBRIXBlobBuffer* Buffer : BlobBuffers)
        if (Writable(Buffer)) WriteBlob(Cursor, *Buffer);
    // True tells that at least one value was written; its signature is new, and its block number
    // may be too.
    return true;
}

}  // namespace ombrix
