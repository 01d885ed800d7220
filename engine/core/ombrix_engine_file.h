// One opener's view of an engine file (physical or in memory).
//
// The process keeps one TOMBRIXFile per file name (ombrix_file.h); every opener holds a
// TOMBRIXEngineFile with its own handle into it. Where the file layer below returns negated
// engine codes, this layer raises them through the engine manager with the file name as the
// table context, so callers only ever see EOMBRIXEngineError.
//
// Thread safety: one engine file belongs to one user at a time. A seek followed by a read
// or write must run between LockFile and UnlockFile when other openers in the process may
// use the same file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/support/ombrix_base.h"

namespace ombrix {

class TOMBRIXFile;
class TOMBRIXEngineFile;

// The copy stream (CopyTo / CopyFrom). Level 0: the file's bytes as they are. Levels 1 to 9:
// the 16-byte MD5 digest of OMBRIX_COPY_DIGEST_TEXT, one byte holding the level, then per
// chunk of up to 65536 bytes of the file a 32-bit little-endian length and that many bytes
// of the chunk as a zlib stream (made by the engine's compression hook); no end marker.
// A reader tells the two forms apart by the digest at the start of the stream.
inline constexpr const char* OMBRIX_COPY_DIGEST_TEXT = "OMBRIX-COPY";  // 11 characters
inline constexpr uint32_t OMBRIX_COPY_CHUNK_SIZE = 65536;

// Progress of a file copy: the file name and the percentage done.
using TOMBRIXCopyFileEvent = std::function<void(const std::string& FileName, uint8_t PercentDone)>;

// Seek origins.
enum TOMBRIXSeekOrigin : uint8_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TOMBRIXEngineFile : public TOMBRIXBaseObject {
public:
    TOMBRIXEngineFile(std::string FileName, bool InMemory);
    ~TOMBRIXEngineFile() override;  // closes the file when open

    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string Value) { FFileName = std::move(Value); }
    bool InMemory() const { return FInMemory; }
    TOMBRIXFile* BaseFile() const { return FBaseFile; }
    uint32_t Handle() const { return FHandle; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool IsOpen() const { return FIsOpen; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool Value) { FHidden = Value; }

    // The name errors are reported with; table files answer their table's name.
    virtual std::string GetProperFileName() const { return FFileName; }

    virtual void OpenFile();
    virtual void CreateFile();
    virtual void CloseFile();
    void DeleteFile();
    void RenameFile(const std::string& NewName);
    bool Exists() const;

    // Reads up to NumBytes at the current position and answers how many were read; raises
    // OMBRIX_READERR when fewer were read and IgnoreLessBytes is false, or when the file is not open.
    uint32_t Read(void* Buffer, uint32_t NumBytes, bool IgnoreLessBytes = false);
    // A length byte followed by that many characters.
    std::string ReadString(bool IgnoreLessBytes = false);
    // Raises OMBRIX_WRITEERR unless every byte was written. Writing 0 bytes truncates at the position.
    void Write(const void* Buffer, uint32_t NumBytes);
    void WriteString(const std::string& Value);

    int64_t Seek(int64_t Position, TOMBRIXSeekOrigin From = soFromBeginning);
    int64_t GetPos();
    int64_t GetSize();
    void Flush();
    // Hands the entries of the file's directory to the disk (its creation or deletion then
    // survives a power loss); nothing for memory files.
    void FlushDirectory();

    // Positioned transfers: LockFile, Seek and Read/Write, UnlockFile in one call.
    uint32_t ReadAt(int64_t Position, void* Buffer, uint32_t NumBytes, bool IgnoreLessBytes = false);
    void WriteAt(int64_t Position, const void* Buffer, uint32_t NumBytes);

    // Locks or unlocks a byte range without waiting; false when it is not open or the range
    // (or any part of it) is held by anyone, in this process or another.
    bool LockRegion(uint64_t Offset, uint64_t LockLength, bool LockIt);
    // Gives up, with one call, every range this process locked inside [Offset, Offset +
    // Length) (TOMBRIXFile::UnlockWithin); the caller must hold every byte of it.
    bool UnlockRegionsWithin(uint64_t Offset, uint64_t Length);
    // Enter and leave the underlying file's file section.
    void LockFile();
    void UnlockFile();

    // File copies in the copy stream format (compression level 0 to 9). CopyTo writes this
    // whole file into Target at Target's position. CopyFrom reads one stream from Source's
    // position into this file at its position and stops after TotalBytes bytes of file data
    // (a negative TotalBytes: at the end of the stream), leaving Source just past what it
    // used; SkipFrom passes over one stream the same way. CopyToFile creates NewName with the
    // stream; CopyFromFile makes this file hold what the stream file FromName holds.
    // OnCopyFile hears 0 first, then each rise of at least ProgressPercent, then 100.
    void CopyToFile(const std::string& NewName, uint8_t Compression, const TOMBRIXCopyFileEvent& OnCopyFile,
                    uint8_t ProgressPercent);
    void CopyFromFile(const std::string& FromName, const TOMBRIXCopyFileEvent& OnCopyFile, uint8_t ProgressPercent);
    void CopyTo(TOMBRIXEngineFile& Target, uint8_t Compression, const TOMBRIXCopyFileEvent& OnCopyFile,
                uint8_t ProgressPercent);
    void CopyFrom(TOMBRIXEngineFile& Source, int64_t TotalBytes, const TOMBRIXCopyFileEvent& OnCopyFile,
                  uint8_t ProgressPercent);
    void SkipFrom(TOMBRIXEngineFile& Source, int64_t TotalBytes);

protected:
    // Raises Code (a positive engine code) with this file's proper name as table context.
    [[noreturn]] void RaiseFileError(uint16_t Code) const;
    // Called by Write, under the caller's file section, before NumBytes bytes are written at
    // the current position (0: the file is cut there). Nothing here; a table file lets its
    // table journal what the write overwrites. An override must leave the position as it
    // found it.
    virtual void BeforeWrite(uint32_t NumBytes) {}

    std::string FFileName;
    bool FInMemory;
    TOMBRIXFile* FBaseFile = nullptr;
    uint32_t FHandle = 0;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FIsOpen = false;
    bool FTemporary = false;
    bool FHidden = false;
};

// Holds a file's file section for the lifetime of the guard.
class TOMBRIXFileSectionGuard {
public:
    explicit TOMBRIXFileSectionGuard(TOMBRIXEngineFile& File) : FFile(File) { FFile.LockFile(); }
    ~TOMBRIXFileSectionGuard() { FFile.UnlockFile(); }
    TOMBRIXFileSectionGuard(const TOMBRIXFileSectionGuard&) = delete;
    TOMBRIXFileSectionGuard& operator=(const TOMBRIXFileSectionGuard&) = delete;

private:
    TOMBRIXEngineFile& FFile;
};

}  // namespace ombrix
