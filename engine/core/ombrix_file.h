// The process's file objects: one TOMBRIXFile per file name per process, shared by every
// opener in the process.
//
// A TOMBRIXFile owns the operating-system file (TOMBRIXPhysicalFile, one descriptor shared
// by all openers) or the memory image (TOMBRIXMemoryFile, a list of 64 KB chunks). It hands
// out numbered handles, each with its own position, and keeps the byte ranges the process
// has locked in it. The engine manager keeps the objects in two sorted lists (physical and
// in memory) and creates, opens, closes, renames and deletes them
// (ombrix_engine_manager_files.cpp); openers reach them through TOMBRIXEngineFile.
//
// Failures are answered as negated engine codes (the file layer does not raise); an
// operating-system failure also leaves its engine code pending in the engine manager's
// pending OS error of the calling thread for the RaiseError that follows.
//
// Locks. A range locked in the file by any opener in this process is refused to every
// opener, the same one included: the lock list decides conflicts within the process, the
// operating system's byte-range locks (physical files) decide them between processes.
// Memory files are private to the process and have the lock list alone.
//
// Thread safety: one lock, the file section, guards the handle list, the operating-system
// descriptor and the lock list, and every operation takes it: a byte-range lock can never act
// on a descriptor that a close on another thread is giving up, nor a close drop the handle
// list under a lock call that is reading it. The section also serialises a caller's
// seek-then-transfer pairs when the caller holds it around them (TOMBRIXEngineFile::LockFile);
// nothing waits for another lock while holding it, so lock calls wait at most for one
// transfer. Open, create and close run under the engine manager's list lock as well.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "engine/support/ombrix_base.h"
#include "engine/support/ombrix_sync.h"
#include "engine/platform/platform_file.h"

namespace ombrix {

class TOMBRIXEngineManager;

// Bytes per chunk of a memory file.
inline constexpr uint32_t OMBRIX_MEMORY_FILE_CHUNK = 65536;

// A locked range: first and last byte (inclusive) and length.
struct TOMBRIXFileLock {
    uint64_t FirstByte = 0;
    uint64_t LastByte = 0;
    uint64_t Length = 0;
};

// --- Test hooks ---------------------------------------------------------------------------
// The crash and power-loss tests watch every change the process makes to operating-system
// files, and may end the process at a chosen one. The hooks exist only in test programs:
// the engine manager's FileTestHooks pointer stays nil unless a test sets it, and the file
// layer then pays one pointer test per change. A pointer set by tests was chosen over a
// compile definition because the test programs link the very engine libraries the driver
// is built from: one build, and the code under test is the code that ships.
enum TOMBRIXFileChange : uint8_t { fcCreate, fcWrite, fcTruncate, fcDelete, fcRename };

class TOMBRIXFileTestHooks {
public:
    virtual ~TOMBRIXFileTestHooks() = default;
    // Before a change reaches the operating-system file FileName: a write of NumBytes bytes
    // (Data) at Position, a cut to Position bytes, a create (or emptying), a delete, or a
    // rename (Data and NumBytes: the new name). Answers 0 to let it go on, or an operating-
    // system error number the change then fails with.
    virtual int BeforeChange(TOMBRIXFileChange Kind, const std::string& FileName, int64_t Position, const void* Data,
                             uint32_t NumBytes) {
        return 0;
    }
    // After the change was made.
    virtual void AfterChange(TOMBRIXFileChange Kind, const std::string& FileName) {}
    // Before a file's data, or a directory's entries, are handed to the disk.
    virtual void BeforeFlush(const std::string& FileName) {}
    virtual void BeforeDirectoryFlush(const std::string& Directory) {}
};

// An open handle and its position.
struct TOMBRIXFileHandle {
    uint32_t Handle = 0;
    int64_t Position = 0;
};

class TOMBRIXFile : public TOMBRIXBaseObject {
public:
    TOMBRIXFile(TOMBRIXEngineManager& EngineManager, std::string FileName);
    ~TOMBRIXFile() override;

    TOMBRIXEngineManager& EngineManager() const { return FEngineManager; }
    virtual bool InMemory() const = 0;

    const std::string& FileName() const { return FFileName; }
    // The name the lists are ordered and searched by: trimmed and in upper case.
    const std::string& Key() const { return FKey; }
    void SetFileName(std::string Value);
    // A file name without leading and trailing blanks (the name files are kept under).
    static std::string TrimFileName(const std::string& FileName);
    // The list key of a file name.
    static std::string MakeKey(const std::string& FileName);

    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool Value) { FHidden = Value; }
    // Whether the open file takes writes (a physical file may have been opened for reading
    // only, whatever a later opener asks for).
    virtual bool CanWrite() const { return true; }
    // Open handles.
    uint32_t UseCount() const;
    uint32_t LastHandle() const;
    // Number of ranges the process holds.
    uint32_t LockCount();

    // Guards position and contents; held around a seek and its transfer.
    TOMBRIXCriticalSection& FileSection() const { return FFileSection; }

    // A new handle (LastHandle + 1, position 0). The first handle opens the file with the
    // flags set on the object; CreateNew also empties (or creates) it. Answer the handle or a
    // negated code.
    int32_t Open();
    int32_t CreateNew();
    // Drops the handle; the last one closes the file and gives up its locks. 0 or a negated code.
    int32_t Close(uint32_t Handle);

    // Transfers at the handle's position, which moves on by the bytes transferred. Answer the
    // bytes transferred or a negated code. Writing 0 bytes cuts the file at the position.
    int64_t Read(uint32_t Handle, void* Buffer, uint32_t NumBytes);
    int64_t Write(uint32_t Handle, const void* Buffer, uint32_t NumBytes);
    // From 0: Position from the start; 1: from the current position; 2: back from the end
    // (size - Position). Answers the new position or a negated code.
    int64_t Seek(uint32_t Handle, int64_t Position, uint8_t From);
    int64_t GetPos(uint32_t Handle);
    int64_t GetSize();
    // Hands the data to the disk (nothing for memory files). 0 or a negated code.
    int32_t Flush();

    // Non-blocking byte-range locks; true on success. Unlock takes a range exactly as it was
    // locked.
    bool Lock(uint64_t Offset, uint64_t LockLength);
    bool Unlock(uint64_t Offset, uint64_t LockLength);
    // Gives up every range that lies wholly inside [Offset, Offset + Length) with one call to
    // the operating system; false (nothing given up) when a range reaches across either end
    // or none lies inside. Every byte of the span must be the caller's: the operating system
    // lets go of the whole span.
    bool UnlockWithin(uint64_t Offset, uint64_t Length);

    // Rename and delete the file (no handles may be open). 0 or a negated code.
    int32_t Rename(const std::string& NewName);
    int32_t Delete();

protected:
    // Operating-system failure ErrorNumber as a negated engine code, left pending for RaiseError.
    int32_t OSFailure(int ErrorNumber);

    // What each kind does. Positions and sizes are checked by the callers.
    virtual int32_t DoOpen() = 0;
    virtual int32_t DoCreate() = 0;
    virtual void DoClose() = 0;
    virtual int64_t DoRead(int64_t Position, void* Buffer, uint32_t NumBytes) = 0;
    virtual int64_t DoWrite(int64_t Position, const void* Buffer, uint32_t NumBytes) = 0;
    virtual int32_t DoTruncate(int64_t Size) = 0;
    virtual int64_t DoGetSize() = 0;
    virtual int32_t DoFlush() = 0;
    virtual bool DoLock(uint64_t Offset, uint64_t LockLength) = 0;
    virtual bool DoUnlock(uint64_t Offset, uint64_t LockLength) = 0;
    virtual int32_t DoRename(const std::string& NewName) = 0;
    virtual int32_t DoDelete() = 0;

    TOMBRIXEngineManager& FEngineManager;
    std::string FFileName;
    std::string FKey;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    bool FHidden = false;
    int64_t FFileSize = 0;

private:
    TOMBRIXFileHandle* FindHandle(uint32_t Handle);
    int32_t AddHandle();

    // Guards everything below, and the descriptor of a physical file.
    mutable TOMBRIXCriticalSection FFileSection;
    // Keyed by first byte, never overlapping. A tree rather than a sorted array: record locks
    // are taken at falling offsets (one byte below the lock byte per record number), so
    // every new lock of a growing table would shift the whole array. Its nodes come from a
    // pool that keeps what unlocks give back, so steady lock and unlock allocate nothing.
    std::pmr::unsynchronized_pool_resource FLockPool;
    std::pmr::map<uint64_t, TOMBRIXFileLock> FLocks{&FLockPool};
    std::vector<TOMBRIXFileHandle> FHandles;
    uint32_t FLastHandle = 0;
};

// A file of the operating system.
class TOMBRIXPhysicalFile : public TOMBRIXFile {
public:
    using TOMBRIXFile::TOMBRIXFile;
    ~TOMBRIXPhysicalFile() override;
    bool InMemory() const override { return false; }
    bool CanWrite() const override;
    bool IsOpen() const { return FOSHandle != platform::PlatformInvalidFileHandle; }

protected:
    int32_t DoOpen() override;
    int32_t DoCreate() override;
    void DoClose() override;
    int64_t DoRead(int64_t Position, void* Buffer, uint32_t NumBytes) override;
    int64_t DoWrite(int64_t Position, const void* Buffer, uint32_t NumBytes) override;
    int32_t DoTruncate(int64_t Size) override;
    int64_t DoGetSize() override;
    int32_t DoFlush() override;
    bool DoLock(uint64_t Offset, uint64_t LockLength) override;
    bool DoUnlock(uint64_t Offset, uint64_t LockLength) override;
    int32_t DoRename(const std::string& NewName) override;
    int32_t DoDelete() override;

private:
    // The test hooks' word on a change (0: go on), and the report that it was made.
    int HookBefore(TOMBRIXFileChange Kind, int64_t Position = 0, const void* Data = nullptr, uint32_t NumBytes = 0);
    void HookAfter(TOMBRIXFileChange Kind);

    platform::TPlatformFileHandle FOSHandle = platform::PlatformInvalidFileHandle;
    // The handle's access, asked once when it opens: every lock depends on it.
    bool FHandleWritable = false;
};

// A file held in memory as 64 KB chunks; its contents outlive its handles until it is
// deleted (or, when temporary, until its last handle closes). Bytes past the end of the
// file inside the last chunk are always zero, so a file that grows reads zeros in its gaps.
class TOMBRIXMemoryFile : public TOMBRIXFile {
public:
    using TOMBRIXFile::TOMBRIXFile;
    bool InMemory() const override { return true; }
    // Bytes held in chunks: always a multiple of 65536.
    uint64_t FileBufferSize() const { return static_cast<uint64_t>(FChunks.size()) * OMBRIX_MEMORY_FILE_CHUNK; }

protected:
    int32_t DoOpen() override { return 0; }
    int32_t DoCreate() override;
    void DoClose() override {}
    int64_t DoRead(int64_t Position, void* Buffer, uint32_t NumBytes) override;
    int64_t DoWrite(int64_t Position, const void* Buffer, uint32_t NumBytes) override;
    int32_t DoTruncate(int64_t Size) override;
    int64_t DoGetSize() override { return FFileSize; }
    int32_t DoFlush() override { return 0; }
    bool DoLock(uint64_t, uint64_t) override { return true; }
    bool DoUnlock(uint64_t, uint64_t) override { return true; }
    int32_t DoRename(const std::string&) override { return 0; }
    int32_t DoDelete() override;

private:
    // Grows the chunk list to cover Size bytes; false when memory runs out.
    bool Reserve(uint64_t Size);

    std::vector<std::unique_ptr<uint8_t[]>> FChunks;
};

}  // namespace ombrix
