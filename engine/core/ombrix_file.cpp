/*
 * Keeps one shared file behind numbered handles. Public operations take the file section, find the
 * caller's handle and pass the work to a Do method, which a physical file sends to the platform
 * layer and a memory file serves from its chunks. The first Open or CreateNew opens the file, and
 * the Close that empties the handle list closes it. Transfers carry an explicit position, so
 * handles share one descriptor without disturbing each other. Numeric answers below zero are
 * negated engine codes; lock calls answer only true or false.
 */
#include "engine/core/ombrix_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/platform/platform_os.h"

namespace ombrix {

namespace {

// The handle list's first capacity.
constexpr size_t kHandleListCapacity = 64;

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// Accepts a range whose last byte is at most INT64_MAX. The subtraction form avoids computing
// Offset + LockLength, which could wrap: at Offset INT64_MAX a length of 1 passes (0 <= 0) and a
// length of 2 fails (1 <= 0). Zero is refused first because LockLength - 1 would wrap to a huge
// number.
bool RangeValid(uint64_t Offset, uint64_t LockLength) {
    constexpr uint64_t Max = static_cast<uint64_t>(INT64_MAX);
    return LockLength != 0 && Offset <= Max && LockLength - 1 <= Max - Offset;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXFile

TOMBRIXFile::TOMBRIXFile(TOMBRIXEngineManager& EngineManager, std::string FileName) : FEngineManager(EngineManager) {
    SetFileName(std::move(FileName));
}

// The base cannot close the file here: the derived part is already gone and DoClose is pure
// virtual at this level. A physical file therefore closes itself in its own destructor.
TOMBRIXFile::~TOMBRIXFile() = default;

// Narrows a half-open range from both ends. A name made of blanks ends with First equal to Last
// and gives an empty string.
std::string TOMBRIXFile::TrimFileName(const std::string& FileName) {
    size_t First = 0;
    size_t Last = FileName.size();
    while (First < Last && IsBlank(FileName[First])) ++First;
    while (Last > First && IsBlank(FileName[Last - 1])) --Last;
    return FileName.substr(First, Last - First);
}

// Only the ASCII letters a to z change, whatever the locale: " data.dat " becomes "DATA.DAT".
// Other bytes stay as they are, so names that differ in the case of an accented letter get
// different keys.
std::string TOMBRIXFile::MakeKey(const std::string& FileName) {
    std::string Key = TrimFileName(FileName);
    for (char& C : Key) {
        if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
    }
    return Key;
}

void TOMBRIXFile::SetFileName(std::string Value) {
    // The key must be built before the move, which leaves Value unspecified. FFileName keeps the
    // blanks of the name as given; only the key is trimmed.
    FKey = MakeKey(Value);
    FFileName = std::move(Value);
}

// Access denied, for instance, leaves 11013 pending and answers -11013. The code is widened before
// it is negated, so the full 16-bit range keeps its value.
int32_t TOMBRIXFile::OSFailure(int ErrorNumber) {
    const uint16_t Code = MapOSErrorToEngineCode(ErrorNumber);
    FEngineManager.SetPendingOSError(Code);
    return -static_cast<int32_t>(Code);
}

uint32_t TOMBRIXFile::LockCount() {
    TOMBRIXSectionGuard Guard(FFileSection);
    return static_cast<uint32_t>(FLocks.size());
}

uint32_t TOMBRIXFile::UseCount() const {
    TOMBRIXSectionGuard Guard(FFileSection);
    return static_cast<uint32_t>(FHandles.size());
}

uint32_t TOMBRIXFile::LastHandle() const {
    TOMBRIXSectionGuard Guard(FFileSection);
    return FLastHandle;
}

// Call with the file section held. The pointer leads into the vector's storage and is good only
// until a handle is added or removed.
TOMBRIXFileHandle* TOMBRIXFile::FindHandle(uint32_t Handle) {
    for (TOMBRIXFileHandle& Entry : FHandles) {
        if (Entry.Handle == Handle) return &Entry;
    }
    return nullptr;
}

int32_t TOMBRIXFile::AddHandle() {
    if (FHandles.capacity() == 0) FHandles.reserve(kHandleListCapacity);
    // Close does not lower FLastHandle, so a number already given up is reported as a bad handle
    // instead of matching a later opener's entry.
    FHandles.push_back({++FLastHandle, 0});
    return static_cast<int32_t>(FLastHandle);
}

int32_t TOMBRIXFile::Open() {
    TOMBRIXSectionGuard Guard(FFileSection);
    // Later openers join the descriptor that is already open, so flags set on the object meanwhile
    // have no effect on it. A failed DoOpen adds no handle, and the next Open tries again.
    if (FHandles.empty()) {
        const int32_t Result = DoOpen();
        if (Result < 0) return Result;
    }
    return AddHandle();
}

int32_t TOMBRIXFile::CreateNew() {
    TOMBRIXSectionGuard Guard(FFileSection);
    // With handles open, the shared file is emptied in place instead of being created anew. The
    // other handles keep their positions, which may then lie past the end.
    const int32_t Result = FHandles.empty() ? DoCreate() : DoTruncate(0);
    if (Result < 0) return Result;
    FFileSize = 0;
    return AddHandle();
}

int32_t TOMBRIXFile::Close(uint32_t Handle) {
    TOMBRIXSectionGuard Guard(FFileSection);
    TOMBRIXFileHandle* Entry = FindHandle(Handle);
    if (Entry == nullptr) return OSFailure(platform::PlatformErrorOfClass(platform::pcBadHandle));
    // Turns the pointer into an index for erase. Later entries move down, so Entry must not be
    // used after this. Locked ranges belong to the file and not to a handle: those taken by this
    // opener stay locked while other handles remain.
    FHandles.erase(FHandles.begin() + (Entry - FHandles.data()));
    if (FHandles.empty()) {
        DoClose();
        // The operating system gives up the locks of a closed file; the list follows it.
        FLocks.clear();
    }
    return 0;
}

int64_t TOMBRIXFile::Read(uint32_t Handle, void* Buffer, uint32_t NumBytes) {
    TOMBRIXSectionGuard Guard(FFileSection);
    TOMBRIXFileHandle* Entry = FindHandle(Handle);
    if (Entry == nullptr) return OSFailure(platform::PlatformErrorOfClass(platform::pcBadHandle));
    // Tested after the handle lookup, so an empty read still reports a bad handle.
    if (NumBytes == 0) return 0;
    const int64_t Result = DoRead(Entry->Position, Buffer, NumBytes);
    if (Result > 0) Entry->Position += Result;
    return Result;
}

int64_t TOMBRIXFile::Write(uint32_t Handle, const void* Buffer, uint32_t NumBytes) {
    TOMBRIXSectionGuard Guard(FFileSection);
    TOMBRIXFileHandle* Entry = FindHandle(Handle);
    if (Entry == nullptr) return OSFailure(platform::PlatformErrorOfClass(platform::pcBadHandle));
    // The cut uses this handle's position: at 100 the file becomes 100 bytes long. Positions of
    // other handles are not adjusted.
    if (NumBytes == 0) {
        const int32_t Result = DoTruncate(Entry->Position);
        if (Result < 0) return Result;
        FFileSize = Entry->Position;
        return 0;
    }
    const int64_t Result = DoWrite(Entry->Position, Buffer, NumBytes);
    if (Result > 0) {
        Entry->Position += Result;
        // Overwriting bytes near the start must not lower the known size, so it only moves up
        // here.
        FFileSize = std::max(FFileSize, Entry->Position);
    }
    return Result;
}

// A position past the end is accepted; only a negative one is refused. A refused seek leaves the
// handle where it was.
int64_t TOMBRIXFile::Seek(uint32_t Handle, int64_t Position, uint8_t From) {
    TOMBRIXSectionGuard Guard(FFileSection);
    TOMBRIXFileHandle* Entry = FindHandle(Handle);
    if (Entry == nullptr) return OSFailure(platform::PlatformErrorOfClass(platform::pcBadHandle));
    int64_t NewPosition;
    switch (From) {
        case 0:
            NewPosition = Position;
            break;
        case 1:
            NewPosition = Entry->Position + Position;
            break;
        case 2: {
            // Asks for the current size instead of using FFileSize, since another process may have
            // changed a physical file.
            const int64_t Size = DoGetSize();
            if (Size < 0) return Size;
            // Position counts backwards: with a size of 100, 10 gives 90 and -10 gives 110.
            NewPosition = Size - Position;
            break;
        }
        default:
            return OSFailure(platform::PlatformErrorOfClass(platform::pcInvalidArgument));
    }
    if (NewPosition < 0) return OSFailure(platform::PlatformErrorOfClass(platform::pcInvalidArgument));
    Entry->Position = NewPosition;
    return NewPosition;
}

int64_t TOMBRIXFile::GetPos(uint32_t Handle) {
    TOMBRIXSectionGuard Guard(FFileSection);
    TOMBRIXFileHandle* Entry = FindHandle(Handle);
    if (Entry == nullptr) return OSFailure(platform::PlatformErrorOfClass(platform::pcBadHandle));
    return Entry->Position;
}

int64_t TOMBRIXFile::GetSize() {
    TOMBRIXSectionGuard Guard(FFileSection);
    const int64_t Size = DoGetSize();
    // Refreshes the remembered size; a failed query leaves the old value in place.
    if (Size >= 0) FFileSize = Size;
    return Size;
}

int32_t TOMBRIXFile::Flush() {
    TOMBRIXSectionGuard Guard(FFileSection);
    return DoFlush();
}

bool TOMBRIXFile::Lock(uint64_t Offset, uint64_t LockLength) {
    if (!RangeValid(Offset, LockLength)) return false;
    const uint64_t Last = Offset + (LockLength - 1);
    TOMBRIXSectionGuard Guard(FFileSection);
    if (FHandles.empty()) return false;
    // The ranges never overlap, so ordered by first byte they are ordered by last byte too:
    // only the last range that starts at or before Last can reach into the new one.
    auto Next = FLocks.upper_bound(Last);
    // With 100 to 109 and 200 to 209 held, a request for 105 to 114 finds Next at 200 and the
    // range before it ending at 109, which is >= 105: refused. A request for 110 to 119 meets the
    // same neighbour, but 109 < 110 lets it through.
    if (Next != FLocks.begin() && std::prev(Next)->second.LastByte >= Offset) return false;
    if (!DoLock(Offset, LockLength)) return false;
    try {
        // Next is the exact place for the new entry, because its key lies above Last and the range
        // before it starts below Offset. If no node can be allocated, the lock just taken is given
        // back, so that no range is held without a record of it.
        FLocks.emplace_hint(Next, Offset, TOMBRIXFileLock{Offset, Last, LockLength});
    } catch (const std::bad_alloc&) {
        DoUnlock(Offset, LockLength);
        return false;
    }
    return true;
}

bool TOMBRIXFile::Unlock(uint64_t Offset, uint64_t LockLength) {
    if (!RangeValid(Offset, LockLength)) return false;
    TOMBRIXSectionGuard Guard(FFileSection);
    if (FHandles.empty()) return false;
    auto Found = FLocks.find(Offset);
    // A matching first byte is not enough: with 100 to 109 locked, unlocking 100 to 104 is refused
    // and changes nothing.
    if (Found == FLocks.end() || Found->second.Length != LockLength) return false;
    // The entry goes only after DoUnlock succeeds; otherwise the list would show a range as free
    // that is still held.
    if (!DoUnlock(Offset, LockLength)) return false;
    FLocks.erase(Found);
    return true;
}

// With single bytes 10, 11 and 12 locked, Offset 10 and Length 3 give Last 12; First points at 10
// and End just past 12, so one DoUnlock call releases three entries.
bool TOMBRIXFile::UnlockWithin(uint64_t Offset, uint64_t Length) {
    if (!RangeValid(Offset, Length)) return false;
    const uint64_t Last = Offset + (Length - 1);
    TOMBRIXSectionGuard Guard(FFileSection);
    if (FHandles.empty()) return false;
    auto First = FLocks.lower_bound(Offset);
    // Refuses when a range that starts before the span reaches into it.
    if (First != FLocks.begin() && std::prev(First)->second.LastByte >= Offset) return false;
    auto End = FLocks.upper_bound(Last);
    // First == End means that no range starts inside the span. It must be tested first, because
    // std::prev(End) would then not be a range of the span. The second test refuses a range that
    // starts inside and ends beyond Last.
    if (First == End || std::prev(End)->second.LastByte > Last) return false;
    if (!DoUnlock(Offset, Length)) return false;
    FLocks.erase(First, End);
    return true;
}

int32_t TOMBRIXFile::Rename(const std::string& NewName) {
    TOMBRIXSectionGuard Guard(FFileSection);
    const int32_t Result = DoRename(NewName);
    if (Result < 0) return Result;
    // DoRename still needs the old FFileName, so name and key change only after it succeeds. A
    // failed rename leaves both as they were.
    SetFileName(NewName);
    return 0;
}

int32_t TOMBRIXFile::Delete() {
    TOMBRIXSectionGuard Guard(FFileSection);
    const int32_t Result = DoDelete();
    if (Result < 0) return Result;
    FFileSize = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------
// TOMBRIXPhysicalFile

TOMBRIXPhysicalFile::~TOMBRIXPhysicalFile() {
    if (IsOpen()) DoClose();
}

bool TOMBRIXPhysicalFile::CanWrite() const {
    // Keeps another thread from closing the descriptor between the IsOpen test and the platform
    // query.
    TOMBRIXSectionGuard Guard(FileSection());
    return IsOpen() && platform::PlatformFileWritable(FOSHandle);
}

int32_t TOMBRIXPhysicalFile::DoOpen() {
    const std::string Name = FFileName;
    FMarkedReadOnly = platform::PlatformFileIsReadOnly(Name);
    // This stays set on the object for later opens, even once the file's mark is removed, until
    // SetReadOnly or DoCreate clears it.
    if (FMarkedReadOnly) FReadOnly = true;
    platform::TPlatformFileHandle Handle = platform::PlatformInvalidFileHandle;
    int Error = platform::PlatformFileOpen(Name, FReadOnly, FExclusive, Handle);
    // A second try for reading is made only if writing was asked for, the file was found and the
    // name is not a directory. Error then holds the outcome of that second try.
    if (Error != 0 && !FReadOnly && platform::PlatformErrorClass(Error) != platform::pcNotFound &&
        !platform::PlatformDirectoryExists(Name)) {
        // Writing is refused although the file is not marked read-only: read it.
        Error = platform::PlatformFileOpen(Name, true, FExclusive, Handle);
        // Set only once the read-only open worked, so a failed open does not leave the object
        // read-only.
        if (Error == 0) FReadOnly = true;
    }
    if (Error != 0) return OSFailure(Error);
    FOSHandle = Handle;
    FHandleWritable = platform::PlatformFileWritable(FOSHandle);
    int64_t Size = 0;
    platform::PlatformFileSize(FOSHandle, Size);
    FFileSize = Size;
    return 0;
}

// A non-zero answer makes the caller skip the platform call and takes the path of a real failure
// through OSFailure.
int TOMBRIXPhysicalFile::HookBefore(TOMBRIXFileChange Kind, int64_t Position, const void* Data, uint32_t NumBytes) {
    TOMBRIXFileTestHooks* Hooks = FEngineManager.FileTestHooks;
    return Hooks != nullptr ? Hooks->BeforeChange(Kind, FFileName, Position, Data, NumBytes) : 0;
}

void TOMBRIXPhysicalFile::HookAfter(TOMBRIXFileChange Kind) {
    if (TOMBRIXFileTestHooks* Hooks = FEngineManager.FileTestHooks) Hooks->AfterChange(Kind, FFileName);
}

int32_t TOMBRIXPhysicalFile::DoCreate() {
    platform::TPlatformFileHandle Handle = platform::PlatformInvalidFileHandle;
    // A refusal by the hook or the platform leaves the members untouched, so IsOpen stays false.
    int Error = HookBefore(fcCreate);
    if (Error == 0) Error = platform::PlatformFileCreate(FFileName, Handle);
    if (Error != 0) return OSFailure(Error);
    HookAfter(fcCreate);
    FOSHandle = Handle;
    FHandleWritable = platform::PlatformFileWritable(FOSHandle);
    // A successful create drops read-only flags left from an earlier open.
    FReadOnly = false;
    FMarkedReadOnly = false;
    FFileSize = 0;
    return 0;
}

void TOMBRIXPhysicalFile::DoClose() {
    platform::PlatformFileClose(FOSHandle);
    // IsOpen depends on this value; without the reset the destructor would close the same
    // descriptor again.
    FOSHandle = platform::PlatformInvalidFileHandle;
    FHandleWritable = false;
}

int64_t TOMBRIXPhysicalFile::DoRead(int64_t Position, void* Buffer, uint32_t NumBytes) {
    uint32_t Done = 0;
    const int Error = platform::PlatformFileRead(FOSHandle, Position, Buffer, NumBytes, Done);
    if (Error != 0) return OSFailure(Error);
    // Answers what was transferred, not what was asked for, so Read moves the handle only by the
    // bytes that arrived.
    return Done;
}

int64_t TOMBRIXPhysicalFile::DoWrite(int64_t Position, const void* Buffer, uint32_t NumBytes) {
    uint32_t Done = 0;
    int Error = HookBefore(fcWrite, Position, Buffer, NumBytes);
    if (Error != 0) return OSFailure(Error);
    Error = platform::PlatformFileWrite(FOSHandle, Position, Buffer, NumBytes, Done);
    // A descriptor opened for reading only refuses writes as a bad handle; to the engine that
    // is access denied.
    if (Error != 0 && platform::PlatformErrorClass(Error) == platform::pcBadHandle && IsOpen())
        Error = platform::PlatformErrorOfClass(platform::pcAccessDenied);
    if (Error != 0) return OSFailure(Error);
    HookAfter(fcWrite);
    return Done;
}

int32_t TOMBRIXPhysicalFile::DoTruncate(int64_t Size) {
    int Error = HookBefore(fcTruncate, Size);
    if (Error != 0) return OSFailure(Error);
    Error = platform::PlatformFileTruncate(FOSHandle, Size);
    // A read-only descriptor can refuse a cut as an invalid argument. That error also has other
    // causes, so it becomes access denied only when the handle is confirmed as not writable.
    if (Error != 0 && platform::PlatformErrorClass(Error) == platform::pcInvalidArgument && IsOpen() &&
        !platform::PlatformFileWritable(FOSHandle))
        Error = platform::PlatformErrorOfClass(platform::pcAccessDenied);
    if (Error != 0) return OSFailure(Error);
    HookAfter(fcTruncate);
    return 0;
}

int64_t TOMBRIXPhysicalFile::DoGetSize() {
    int64_t Size = 0;
    const int Error = platform::PlatformFileSize(FOSHandle, Size);
    if (Error != 0) return OSFailure(Error);
    return Size;
}

int32_t TOMBRIXPhysicalFile::DoFlush() {
    if (TOMBRIXFileTestHooks* Hooks = FEngineManager.FileTestHooks) Hooks->BeforeFlush(FFileName);
    const int Error = platform::PlatformFileFlush(FOSHandle);
    return Error == 0 ? 0 : OSFailure(Error);
}

bool TOMBRIXPhysicalFile::DoLock(uint64_t Offset, uint64_t LockLength) {
    // A refused lock is a plain false: unlike the transfers, it leaves no pending error code.
    return IsOpen() && platform::PlatformFileLock(FOSHandle, Offset, LockLength, FHandleWritable) == 0;
}

bool TOMBRIXPhysicalFile::DoUnlock(uint64_t Offset, uint64_t LockLength) {
    return IsOpen() && platform::PlatformFileUnlock(FOSHandle, Offset, LockLength) == 0;
}

int32_t TOMBRIXPhysicalFile::DoRename(const std::string& NewName) {
    // The hook gets the new name as data and its length. FFileName is still the old name here and
    // in HookAfter, because Rename updates it afterwards.
    int Error = HookBefore(fcRename, 0, NewName.data(), static_cast<uint32_t>(NewName.size()));
    if (Error == 0) Error = platform::PlatformFileRename(FFileName, NewName);
    if (Error != 0) return OSFailure(Error);
    HookAfter(fcRename);
    return 0;
}

int32_t TOMBRIXPhysicalFile::DoDelete() {
    int Error = HookBefore(fcDelete);
    if (Error == 0) Error = platform::PlatformFileDelete(FFileName);
    if (Error != 0) return OSFailure(Error);
    HookAfter(fcDelete);
    return 0;
}

// ---------------------------------------------------------------------------------------
// TOMBRIXMemoryFile

bool TOMBRIXMemoryFile::Reserve(uint64_t Size) {
    // Rounds up to whole chunks: 0 bytes need 0, 65536 need 1 and 65537 need 2. The list only
    // grows here. If memory runs out, chunks already added stay, but the file size and contents
    // are unchanged. make_unique zeroes each new chunk, which reads of gaps rely on.
    const uint64_t Needed = (Size + OMBRIX_MEMORY_FILE_CHUNK - 1) / OMBRIX_MEMORY_FILE_CHUNK;
    try {
        while (FChunks.size() < Needed) FChunks.push_back(std::make_unique<uint8_t[]>(OMBRIX_MEMORY_FILE_CHUNK));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int32_t TOMBRIXMemoryFile::DoCreate() {
    // The contents outlive the handles, so an image left from earlier use must be dropped here.
    FChunks.clear();
    FFileSize = 0;
    return 0;
}

int64_t TOMBRIXMemoryFile::DoRead(int64_t Position, void* Buffer, uint32_t NumBytes) {
    // Also keeps the subtraction below from going negative, as a seek may have left the position
    // past the end.
    if (Position >= FFileSize) return 0;
    const uint64_t Count = std::min<uint64_t>(NumBytes, static_cast<uint64_t>(FFileSize - Position));
    auto* Target = static_cast<uint8_t*>(Buffer);
    uint64_t Offset = static_cast<uint64_t>(Position);
    uint64_t Left = Count;
    while (Left > 0) {
        const uint64_t InChunk = Offset % OMBRIX_MEMORY_FILE_CHUNK;
        // Stops each copy at the chunk's end. Reading 20 bytes at 65530 of a larger file takes 6
        // bytes from chunk 0, then 14 from the start of chunk 1.
        const uint64_t Piece = std::min<uint64_t>(Left, OMBRIX_MEMORY_FILE_CHUNK - InChunk);
        std::memcpy(Target, FChunks[Offset / OMBRIX_MEMORY_FILE_CHUNK].get() + InChunk, Piece);
        Target += Piece;
        Offset += Piece;
        Left -= Piece;
    }
    return static_cast<int64_t>(Count);
}

int64_t TOMBRIXMemoryFile::DoWrite(int64_t Position, const void* Buffer, uint32_t NumBytes) {
    const uint64_t End = static_cast<uint64_t>(Position) + NumBytes;
    // Memory for the whole write is secured before any byte is copied, so a failure leaves no
    // partial write. Writing 5 bytes at 100 in a 10-byte file makes it 105 long, with zeros at 10
    // to 99.
    if (!Reserve(End)) return OSFailure(platform::PlatformErrorOfClass(platform::pcNoMemory));
    const auto* Source = static_cast<const uint8_t*>(Buffer);
    uint64_t Offset = static_cast<uint64_t>(Position);
    uint64_t Left = NumBytes;
    while (Left > 0) {
        const uint64_t InChunk = Offset % OMBRIX_MEMORY_FILE_CHUNK;
        const uint64_t Piece = std::min<uint64_t>(Left, OMBRIX_MEMORY_FILE_CHUNK - InChunk);
        std::memcpy(FChunks[Offset / OMBRIX_MEMORY_FILE_CHUNK].get() + InChunk, Source, Piece);
        Source += Piece;
        Offset += Piece;
        Left -= Piece;
    }
    FFileSize = std::max<int64_t>(FFileSize, static_cast<int64_t>(End));
    return NumBytes;
}

int32_t TOMBRIXMemoryFile::DoTruncate(int64_t Size) {
    if (Size < 0) return OSFailure(platform::PlatformErrorOfClass(platform::pcInvalidArgument));
    const uint64_t NewSize = static_cast<uint64_t>(Size);
    if (Size < FFileSize) {
        // Cutting 200000 bytes to 70000 gives Keep 2 and InChunk 4464, so chunk 1 is cleared from
        // byte 4464 on and later chunks are freed. A cut to 65536 gives InChunk 0 and needs no
        // clearing. A non-zero InChunk implies Keep >= 1, so Keep - 1 is a valid index.
        const uint64_t Keep = (NewSize + OMBRIX_MEMORY_FILE_CHUNK - 1) / OMBRIX_MEMORY_FILE_CHUNK;
        const uint64_t InChunk = NewSize % OMBRIX_MEMORY_FILE_CHUNK;
        // Past the end stays zero, so that growing the file again reads zeros.
        if (InChunk != 0) std::memset(FChunks[Keep - 1].get() + InChunk, 0, OMBRIX_MEMORY_FILE_CHUNK - InChunk);
        FChunks.resize(Keep);
    } else if (!Reserve(NewSize)) {
        return OSFailure(platform::PlatformErrorOfClass(platform::pcNoMemory));
    }
    FFileSize = Size;
    return 0;
}

int32_t TOMBRIXMemoryFile::DoDelete() {
    FChunks.clear();
    FFileSize = 0;
    return 0;
}

}  // namespace ombrix
