// The block cache of the buffered table files.
//
// Buffers holds every cached block sorted by number; the most-recently-used list threads
// through the same buffers (FPrior / FNext). A hit moves the buffer to the front of that
// list and raises its use count, nothing else: no allocation, no disk access. A miss reads
// one window of consecutive blocks (read-ahead) with a single transfer and gives each
// uncached block of the window a buffer, recycled from the least recently used clean one
// when the cache is full. Dirty buffers are queued when released and written back in runs
// of consecutive blocks, one transfer per run.
//
// The read and write buffers are kept between operations and only grow, so a steady
// workload reads and writes without allocating.
#include "engine/core/ombrix_buffered_file.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_password.h"

namespace ombrix {


// ---------------------------------------------------------------------------------------
// TOMBRIXBuffer

TOMBRIXBuffer::TOMBRIXBuffer(TOMBRIXBufferedFile& File, uint32_t Size)
    : FFile(File), FData(std::make_unique<uint8_t[]>(Size)), FSize(Size) {}

void TOMBRIXBuffer::Copy(const TOMBRIXBuffer& Source) {
    std::memcpy(FData.get(), Source.FData.get(), std::min(FSize, Source.FSize));
}

void TOMBRIXBuffer::CopyBuffer(const uint8_t* Source) { std::memcpy(FData.get(), Source, FSize); }

void TOMBRIXBuffer::CopyToBuffer(uint8_t* Target) const { std::memcpy(Target, FData.get(), FSize); }

void TOMBRIXBuffer::Initialize() {
    std::memset(FData.get(), 0, FSize);
    FIsDirty = false;
    FWriteFlag = false;
    FReadFlag = false;
}

bool TOMBRIXBuffer::Read(const uint8_t* ReadBuffer) {
    if (FUseCount > 0 || FIsDirty) return false;
    if (FReadFlag) {
        // The data of this read were taken before the buffer was written: ours are newer.
        FReadFlag = false;
        return false;
    }
    std::memcpy(FData.get(), ReadBuffer, FSize);
    if (const TOMBRIXPassword* Cipher = FFile.Cipher()) Cipher->Decrypt(FData.get(), FSize);
    return true;
}

void TOMBRIXBuffer::Write(uint8_t* WriteBuffer) {
    std::memcpy(WriteBuffer, FData.get(), FSize);
    if (const TOMBRIXPassword* Cipher = FFile.Cipher()) Cipher->Encrypt(WriteBuffer, FSize);
    FIsDirty = false;
    FWriteFlag = false;
}

// ---------------------------------------------------------------------------------------
// TOMBRIXBufferedFile: lifecycle

TOMBRIXBufferedFile::TOMBRIXBufferedFile(TOMBRIXBufferedFileOwner* Owner, std::string FileName, bool InMemory)
    : TOMBRIXEngineFile(std::move(FileName), InMemory), FOwner(Owner) {}

TOMBRIXBufferedFile::~TOMBRIXBufferedFile() {
    FreeBuffers();
    if (!IsOpen()) return;
    try {
        TOMBRIXEngineFile::CloseFile();
    } catch (...) {
        // Nobody is left to hear of a failing close.
    }
}

std::string TOMBRIXBufferedFile::GetProperFileName() const {
    return FOwner != nullptr ? FOwner->OwnerTableName() : FFileName;
}

const TOMBRIXPassword* TOMBRIXBufferedFile::Cipher() const {
    return FOwner != nullptr ? FOwner->OwnerCipher() : nullptr;
}

void TOMBRIXBufferedFile::OpenFile() {
    if (!IsOpen()) TOMBRIXEngineFile::OpenFile();
}

void TOMBRIXBufferedFile::CloseFile() {
    FreeBuffers();
    TOMBRIXEngineFile::CloseFile();
}

int64_t TOMBRIXBufferedFile::GetFileSize() const {
    return static_cast<int64_t>(GetHeaderSize()) + static_cast<int64_t>(GetIOBlocksUsed()) * GetIOBlockSize();
}

uint32_t TOMBRIXBufferedFile::GetReadAheadCount(TOMBRIXCursor* Cursor, uint32_t DefinitionPos,
                                                TOMBRIXReadDirection Direction) {
    if (FOwner == nullptr) return 1;
    return std::min(FOwner->ReadAheadCount(Cursor, DefinitionPos, Direction), FReadAheadBuffers);
}

void TOMBRIXBufferedFile::InitializeBuffers() {
    FCacheHits = 0;
    FCacheMisses = 0;
    FReads = 0;
    FTotalReads = 0;
    FWrites = 0;
    FBufferCapacity = GetMaxBufferCount();
    ReserveLists();
    FReadAheadBuffers = GetReadAheadLimit();
}

void TOMBRIXBufferedFile::ReserveLists() {
    // Room for FBufferCapacity buffers in every list, so that filling the cache up to its
    // size never reallocates a list in the middle of an operation. A cache that grows (a
    // transaction holds its changes in it) grows its lists at least twofold: growing them by
    // the expansion step alone would copy every list once per step, quadratic in the changes.
    const auto Reserve = [this](auto& List) {
        if (List.capacity() >= FBufferCapacity) return;
        List.reserve(std::max<size_t>(FBufferCapacity, List.capacity() * 2));
    };
    Reserve(FBuffers);
    Reserve(FOwnedBuffers);
    Reserve(FWriteBuffers);
}

// ---------------------------------------------------------------------------------------
// The most-recently-used list

void TOMBRIXBufferedFile::Unlink(TOMBRIXBuffer* Buffer) {
    if (Buffer->FPrior != nullptr) {
        Buffer->FPrior->FNext = Buffer->FNext;
    } else if (FMRUFirst == Buffer) {
        FMRUFirst = Buffer->FNext;
    }
    if (Buffer->FNext != nullptr) {
        Buffer->FNext->FPrior = Buffer->FPrior;
    } else if (FMRULast == Buffer) {
        FMRULast = Buffer->FPrior;
    }
    Buffer->FPrior = nullptr;
    Buffer->FNext = nullptr;
}

void TOMBRIXBufferedFile::PushFront(TOMBRIXBuffer* Buffer) {
    Buffer->FPrior = nullptr;
    Buffer->FNext = FMRUFirst;
    if (FMRUFirst != nullptr) FMRUFirst->FPrior = Buffer;
    FMRUFirst = Buffer;
    if (FMRULast == nullptr) FMRULast = Buffer;
}

void TOMBRIXBufferedFile::MoveToFront(TOMBRIXBuffer* Buffer) {
    if (FMRUFirst == Buffer) return;
    Unlink(Buffer);
    PushFront(Buffer);
}

// ---------------------------------------------------------------------------------------
// The sorted buffers

void TOMBRIXSortedBuffers::reserve(size_t Count) {
    const size_t Wanted = Count * 2;
    if (FSlots.size() >= Wanted) return;
    std::vector<TOMBRIXBuffer*> Slots(Wanted, nullptr);
    // The pointers go to the middle: room to come and go at either end.
    const size_t Head = (Wanted - FCount) / 2;
    std::copy(begin(), end(), Slots.begin() + static_cast<std::ptrdiff_t>(Head));
    FSlots.swap(Slots);
    FHead = Head;
}

void TOMBRIXSortedBuffers::erase(size_t Index) {
    TOMBRIXBuffer** First = FSlots.data() + FHead;
    if (Index < FCount / 2) {
        std::move_backward(First, First + Index, First + Index + 1);
        ++FHead;
    } else {
        std::move(First + Index + 1, First + FCount, First + Index);
    }
    --FCount;
}

void TOMBRIXSortedBuffers::Recentre() {
    const size_t Head = (FSlots.size() - FCount) / 2;
    if (Head == FHead) return;
    TOMBRIXBuffer** Data = FSlots.data();
    if (Head < FHead) {
        std::move(Data + FHead, Data + FHead + FCount, Data + Head);
    } else {
        std::move_backward(Data + FHead, Data + FHead + FCount, Data + Head + FCount);
    }
    FHead = Head;
}

void TOMBRIXSortedBuffers::insert(size_t Index, TOMBRIXBuffer* Buffer) {
    if (FSlots.size() < FCount + 1) reserve(std::max<size_t>(FCount + 1, 8));
    const bool Front = Index < FCount / 2;
    // An end without room is given room once for many: the pointers move to the middle.
    if (Front ? FHead == 0 : FHead + FCount == FSlots.size()) Recentre();
    TOMBRIXBuffer** First = FSlots.data() + FHead;
    if (FHead > 0 && (Front || FHead + FCount == FSlots.size())) {
        std::move(First, First + Index, First - 1);
        --FHead;
    } else {
        std::move_backward(First + Index, First + FCount, First + FCount + 1);
    }
    FSlots[FHead + Index] = Buffer;
    ++FCount;
}

// ---------------------------------------------------------------------------------------
// Lookup and replacement

size_t TOMBRIXBufferedFile::SearchBuffers(uint32_t Number, bool& Found) const {
    // Blocks read one after another sit one after another: the place after the last one
    // found is looked at first (a hint only, checked, since buffers come and go).
    const size_t Next = FSearchHint + 1;
    if (Next < FBuffers.size() && FBuffers[Next]->FNumber == Number) {
        Found = true;
        FSearchHint = Next;
        return Next;
    }
    size_t Low = 0;
    size_t High = FBuffers.size();
    // A block at or past the last one cached (the file growing) is answered at once.
    if (High > 0 && FBuffers[High - 1]->FNumber <= Number) {
        Found = FBuffers[High - 1]->FNumber == Number;
        return Found ? High - 1 : High;
    }
    while (Low < High) {
        const size_t Middle = Low + (High - Low) / 2;
        const uint32_t Value = FBuffers[Middle]->FNumber;
        if (Value == Number) {
            Found = true;
            FSearchHint = Middle;
            return Middle;
        }
        if (Value < Number) {
            Low = Middle + 1;
        } else {
            High = Middle;
        }
    }
    Found = false;
    return Low;
}

TOMBRIXBuffer* TOMBRIXBufferedFile::FindBuffer(uint32_t BufferNum) const {
    bool Found = false;
    const size_t Index = SearchBuffers(BufferNum, Found);
    return Found ? FBuffers[Index] : nullptr;
}

TOMBRIXBuffer* TOMBRIXBufferedFile::FindVictim() const {
    for (TOMBRIXBuffer* Buffer = FMRULast; Buffer != nullptr; Buffer = Buffer->FPrior) {
        if (!Buffer->FIsDirty && !Buffer->FWriteFlag && Buffer->FUseCount == 0) return Buffer;
    }
    return nullptr;
}

TOMBRIXBuffer* TOMBRIXBufferedFile::ObtainBuffer(uint32_t Number) {
    if (FBuffers.size() >= FBufferCapacity) {
        TOMBRIXBuffer* Victim = nullptr;
        if (!FBufferAll) {
            if (Exclusive()) {
                Victim = FindVictim();
                if (Victim == nullptr && (FOwner == nullptr || !FOwner->HoldsChangesInCache())) {
                    // Every buffer is dirty or in use: write the dirty ones out and look again.
                    FlushBuffers();
                    Victim = FindVictim();
                }
            } else if (FWriteBuffers.size() + FReadAheadBuffers < FBuffers.size()) {
                Victim = FindVictim();
            }
        }
        if (Victim != nullptr) {
            bool Found = false;
            const size_t Index = SearchBuffers(Victim->FNumber, Found);
            if (!Found || FBuffers[Index] != Victim) RaiseBuffersCorrupt();
            FBuffers.erase(Index);
            MoveToFront(Victim);
            Victim->Initialize();
            Victim->FNumber = Number;
            return Victim;
        }
        FBufferCapacity += GetBufferExpand();
        ReserveLists();
    }
    std::unique_ptr<TOMBRIXBuffer> Created = CreateBuffer();
    TOMBRIXBuffer* Result = Created.get();
    Result->FNumber = Number;
    Result->FOwnedSlot = static_cast<uint32_t>(FOwnedBuffers.size());
    FOwnedBuffers.push_back(std::move(Created));
    PushFront(Result);
    return Result;
}

TOMBRIXBuffer* TOMBRIXBufferedFile::InsertBuffer(TOMBRIXBuffer* Buffer) {
    bool Found = false;
    const size_t Index = SearchBuffers(Buffer->FNumber, Found);
    if (Found) {
        Unlink(Buffer);
        DiscardBuffer(Buffer);
        RaiseBuffersCorrupt();
    }
    FBuffers.insert(Index, Buffer);
    return Buffer;
}

void TOMBRIXBufferedFile::DiscardBuffer(TOMBRIXBuffer* Buffer) {
    const uint32_t Slot = Buffer->FOwnedSlot;
    if (Slot >= FOwnedBuffers.size() || FOwnedBuffers[Slot].get() != Buffer) RaiseBuffersCorrupt();
    if (Slot + 1 != FOwnedBuffers.size()) {
        std::swap(FOwnedBuffers[Slot], FOwnedBuffers.back());
        FOwnedBuffers[Slot]->FOwnedSlot = Slot;
    }
    FOwnedBuffers.pop_back();
}

// ---------------------------------------------------------------------------------------
// Getting and releasing blocks

bool TOMBRIXBufferedFile::GetBuffer(TOMBRIXCursor* Cursor, uint32_t DefinitionPos, uint32_t BufferNum, bool ReadAhead,
                                    TOMBRIXReadDirection Direction, TOMBRIXBuffer*& BufferToGet) {
    BufferToGet = nullptr;
    if (BufferNum == 0) RaiseBuffersCorrupt();

    // A new block at the end of the file: a zero-filled buffer, nothing to read.
    if (BufferNum == GetIOBlocksUsed() + 1) {
        CheckFileLimits();
        TOMBRIXBuffer* Buffer = FindBuffer(BufferNum);
        if (Buffer != nullptr) {
            // Left over from before the file was cut back: it stands for the new block now.
            if (Buffer->FUseCount > 0) RaiseBuffersCorrupt();
            Buffer->Initialize();
            MoveToFront(Buffer);
        } else {
            Buffer = InsertBuffer(ObtainBuffer(BufferNum));
        }
        ++FCacheHits;
        IncIOBlocksUsed();
        ++Buffer->FUseCount;
        BufferToGet = Buffer;
        return true;
    }

    // The most recently used buffers first, then the sorted array.
    TOMBRIXBuffer* Probe = FMRUFirst;
    for (uint32_t Left = GetMRUBuffers(); Left > 0 && Probe != nullptr; --Left, Probe = Probe->FNext) {
        if (Probe->FNumber == BufferNum) {
            MoveToFront(Probe);
            ++FCacheHits;
            ++Probe->FUseCount;
            BufferToGet = Probe;
            return true;
        }
    }
    bool Found = false;
    size_t Index = SearchBuffers(BufferNum, Found);
    if (Found) {
        TOMBRIXBuffer* Buffer = FBuffers[Index];
        MoveToFront(Buffer);
        ++FCacheHits;
        ++Buffer->FUseCount;
        BufferToGet = Buffer;
        return true;
    }

    // A miss. Without strict change detection the cursor read-locks the table now; when that
    // finds the table changed, the caches are gone and the caller starts over.
    if (FOwner != nullptr && !FOwner->StrictChangeDetection()) {
        if (!FOwner->PrepareBlockRead(Cursor)) return false;
        Index = SearchBuffers(BufferNum, Found);
    }
    uint32_t First = BufferNum;
    uint32_t Count = 1;
    if (ReadAhead && Direction != rdNone) {
        const uint32_t Wanted = GetReadAheadCount(Cursor, DefinitionPos, Direction);
        if (Wanted > 1) {
            if (Direction == rdForward) {
                // Up to the next cached block and the last block of the file.
                uint32_t Last = GetIOBlocksUsed();
                if (Index < FBuffers.size()) Last = std::min(Last, FBuffers[Index]->FNumber - 1);
                if (Last > BufferNum) Count = std::min(Wanted, Last - BufferNum + 1);
            } else {
                // Back to the block after the previous cached one, and block 1.
                const uint32_t Low = Index > 0 ? FBuffers[Index - 1]->FNumber + 1 : 1;
                if (BufferNum > Low) Count = std::min(Wanted, BufferNum - Low + 1);
                First = BufferNum - Count + 1;
            }
        }
    }
    ReadBlocks(First, Count);

    TOMBRIXBuffer* Buffer = FindBuffer(BufferNum);
    if (Buffer == nullptr || Buffer->FNumber != BufferNum) RaiseBuffersCorrupt();
    MoveToFront(Buffer);
    ++Buffer->FUseCount;
    BufferToGet = Buffer;
    return true;
}

void TOMBRIXBufferedFile::ReadBlocks(uint32_t First, uint32_t Count) {
    const uint32_t BlockSize = GetIOBlockSize();
    const uint32_t Bytes = Count * BlockSize;
    ++FCacheMisses;
    if (FReadBuffer.size() < Bytes) FReadBuffer.resize(Bytes);
    FReadFilePos = static_cast<int64_t>(GetHeaderSize()) + static_cast<int64_t>(First - 1) * BlockSize;
    FReadSize = Bytes;
    // The read window closes however this ends.
    struct TWindowGuard {
        uint32_t& Size;
        ~TWindowGuard() { Size = 0; }
    } Window{FReadSize};

    uint32_t Got;
    {
        TOMBRIXFileSectionGuard Guard(*this);
        Seek(FReadFilePos);
        Got = Read(FReadBuffer.data(), Bytes, true);
    }
    if (Got < Bytes) {
        // Blocks appended in the cache may not be on disk yet: tolerated where only this
        // process can have written them.
        const bool Tolerated = Exclusive() || (FOwner != nullptr && FOwner->TolerateShortReads());
        if (!Tolerated) RaiseFileError(OMBRIX_READERR);
        std::memset(FReadBuffer.data() + Got, 0, Bytes - Got);
    }
    ++FReads;
    FTotalReads += Got;

    // Each block read stays pinned until the last is in: when every other buffer is dirty,
    // a block taken for the read-ahead must not push out the one asked for.
    struct TPins {
        TOMBRIXBufferedFile& File;
        uint32_t First;
        uint32_t Count = 0;
        ~TPins() {
            for (uint32_t I = 0; I < Count; ++I) {
                TOMBRIXBuffer* Pinned = File.FindBuffer(First + I);
                if (Pinned != nullptr && Pinned->FUseCount > 0) --Pinned->FUseCount;
            }
        }
    } Pins{*this, First};
    for (uint32_t I = 0; I < Count; ++I) {
        const uint32_t Number = First + I;
        const uint8_t* Data = FReadBuffer.data() + static_cast<size_t>(I) * BlockSize;
        TOMBRIXBuffer* Buffer = FindBuffer(Number);
        if (Buffer != nullptr) {
            Buffer->Read(Data);  // refreshed unless dirty, in use or written meanwhile
        } else {
            Buffer = ObtainBuffer(Number);
            try {
                Buffer->Read(Data);
            } catch (...) {
                Unlink(Buffer);
                DiscardBuffer(Buffer);
                throw;
            }
            InsertBuffer(Buffer);
        }
        ++Buffer->FUseCount;
        Pins.Count = I + 1;
    }
}

void TOMBRIXBufferedFile::PutBuffer(TOMBRIXBuffer* BufferToRelease) {
    if (BufferToRelease == nullptr) return;
    if (BufferToRelease->FUseCount > 0) --BufferToRelease->FUseCount;
    if (BufferToRelease->FIsDirty && !BufferToRelease->FWriteFlag) {
        BufferToRelease->FWriteFlag = true;
        FWriteBuffers.push_back(BufferToRelease);
    }
}

// ---------------------------------------------------------------------------------------
// Writing back

bool TOMBRIXBufferedFile::FlushBuffers() {
    if (Exclusive()) {
        // Only this process writes the file: everything queued and free, in block order.
        FWriteBuffers.clear();
        for (TOMBRIXBuffer* Buffer : FBuffers) {
            if (Buffer->FWriteFlag && Buffer->FUseCount == 0) FWriteBuffers.push_back(Buffer);
        }
    } else {
        // Block order gives the longest runs; the order of writing does not matter otherwise.
        std::sort(FWriteBuffers.begin(), FWriteBuffers.end(),
                  [](const TOMBRIXBuffer* A, const TOMBRIXBuffer* B) { return A->FNumber < B->FNumber; });
    }
    if (FWriteBuffers.empty()) return false;
    if (FOwner != nullptr) FOwner->BeforeWriteBack(*this);

    const uint32_t BlockSize = GetIOBlockSize();
    const int64_t HeaderSize = GetHeaderSize();
    const int64_t ReadStart = FReadFilePos;
    const int64_t ReadEnd = FReadSize > 0 ? FReadFilePos + FReadSize : FReadFilePos;
    size_t RunStart = 0;
    bool Wrote = false;
    try {
        while (RunStart < FWriteBuffers.size()) {
            size_t RunEnd = RunStart + 1;
            while (RunEnd < FWriteBuffers.size() &&
                   FWriteBuffers[RunEnd]->FNumber == FWriteBuffers[RunEnd - 1]->FNumber + 1) {
                ++RunEnd;
            }
            for (size_t I = RunStart; I < RunEnd; ++I) {
                if (FWriteBuffers[I]->FUseCount > 0) RaiseBuffersCorrupt();
            }
            const uint32_t Bytes = static_cast<uint32_t>(RunEnd - RunStart) * BlockSize;
            if (FWriteBuffer.size() < Bytes) FWriteBuffer.resize(Bytes);
            const int64_t Position = HeaderSize + static_cast<int64_t>(FWriteBuffers[RunStart]->FNumber - 1) * BlockSize;
            for (size_t I = RunStart; I < RunEnd; ++I) {
                TOMBRIXBuffer* Buffer = FWriteBuffers[I];
                Buffer->Write(FWriteBuffer.data() + (I - RunStart) * BlockSize);
                const int64_t BlockPosition = Position + static_cast<int64_t>(I - RunStart) * BlockSize;
                // A read in progress took its data before this write: it must not undo it.
                if (BlockPosition >= ReadStart && BlockPosition < ReadEnd) Buffer->FReadFlag = true;
            }
            {
                TOMBRIXFileSectionGuard Guard(*this);
                Seek(Position);
                Write(FWriteBuffer.data(), Bytes);
            }
            if (FOwner != nullptr) FOwner->MarkWritten();
            ++FWrites;
            Wrote = true;
            RunStart = RunEnd;
        }
    } catch (...) {
        // What was not written stays dirty. An exclusive file finds its queued buffers again by
        // their mark; a shared one queues them again when they are next released.
        for (size_t I = RunStart; I < FWriteBuffers.size(); ++I) {
            TOMBRIXBuffer* Buffer = FWriteBuffers[I];
            Buffer->FIsDirty = true;
            Buffer->FWriteFlag = Exclusive();
            Buffer->FReadFlag = false;
        }
        FWriteBuffers.clear();
        std::vector<uint8_t>().swap(FWriteBuffer);
        throw;
    }
    FWriteBuffers.clear();
    return Wrote;
}

bool TOMBRIXBufferedFile::HasQueuedBlocks() const {
    if (!Exclusive()) return !FWriteBuffers.empty();
    for (TOMBRIXBuffer* Buffer : FBuffers) {
        if (Buffer->FWriteFlag && Buffer->FUseCount == 0) return true;
    }
    return false;
}

void TOMBRIXBufferedFile::GetQueuedBlocks(std::vector<uint32_t>& Numbers) const {
    // The selection FlushBuffers makes.
    Numbers.clear();
    if (Exclusive()) {
        for (TOMBRIXBuffer* Buffer : FBuffers) {
            if (Buffer->FWriteFlag && Buffer->FUseCount == 0) Numbers.push_back(Buffer->FNumber);
        }
        return;
    }
    for (const TOMBRIXBuffer* Buffer : FWriteBuffers) Numbers.push_back(Buffer->FNumber);
    std::sort(Numbers.begin(), Numbers.end());
}

void TOMBRIXBufferedFile::RequeueBlocks(const std::vector<uint32_t>& Numbers) {
    for (const uint32_t Number : Numbers) {
        TOMBRIXBuffer* Buffer = FindBuffer(Number);
        if (Buffer == nullptr) continue;
        Buffer->FIsDirty = true;
        Buffer->FReadFlag = false;
        if (!Buffer->FWriteFlag) {
            Buffer->FWriteFlag = true;
            FWriteBuffers.push_back(Buffer);
        }
    }
}

void TOMBRIXBufferedFile::BeforeWrite(uint32_t NumBytes) {
    if (FOwner == nullptr || !FOwner->WatchesFileChanges()) return;
    const int64_t Position = GetPos();
    FOwner->BeforeFileChange(*this, Position, NumBytes);
    Seek(Position);
}

void TOMBRIXBufferedFile::FreeBuffers() {
    FWriteBuffers.clear();
    FMRUFirst = nullptr;
    FMRULast = nullptr;
    FBuffers.clear();
    FOwnedBuffers.clear();
}

void TOMBRIXBufferedFile::AdjustBuffers() {
    const uint32_t Maximum = GetMaxBufferCount();
    if (FBuffers.size() > Maximum) {
        // The least recently used clean and unused buffers leave, as many as the cache holds
        // above its size (an exclusive file writes its changes out first when they are not
        // enough); they are marked first and leave in one pass, so a cache that grew large in
        // a transaction shrinks in time linear in its size.
        size_t Excess = FBuffers.size() - Maximum;
        const auto Choose = [&] {
            for (TOMBRIXBuffer* Buffer = FMRULast; Buffer != nullptr && Excess > 0; Buffer = Buffer->FPrior) {
                if (Buffer->FLeaving || Buffer->FIsDirty || Buffer->FWriteFlag || Buffer->FUseCount > 0) continue;
                Buffer->FLeaving = true;
                --Excess;
            }
        };
        Choose();
        if (Excess > 0 && Exclusive()) {
            FlushBuffers();
            Choose();
        }
        size_t Kept = 0;
        for (size_t I = 0; I < FBuffers.size(); ++I) {
            TOMBRIXBuffer* Buffer = FBuffers[I];
            if (!Buffer->FLeaving) {
                FBuffers[Kept++] = Buffer;
                continue;
            }
            Unlink(Buffer);
            DiscardBuffer(Buffer);
        }
        FBuffers.resize(Kept);
    }
    FBufferCapacity = std::max<uint32_t>(static_cast<uint32_t>(FBuffers.size()), Maximum);
    FBuffers.reserve(FBufferCapacity);
    FOwnedBuffers.reserve(FBufferCapacity);
    FWriteBuffers.reserve(FBufferCapacity);
}

}  // namespace ombrix
