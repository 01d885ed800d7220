// Files of the operating system: open, positioned transfers, flush, truncate, size, rename,
// delete, existence, directory listings, the read-only attribute and non-blocking byte-range
// locks.
//
// Every function answers 0 on success or the operating system's error number (errno) on
// failure; the engine maps that number to its own code (MapOSErrorToEngineCode). Nothing
// here raises. All functions are safe to call from any thread; a handle's position is not
// kept here (transfers name their offset), so one handle may serve several users.
//
// Sharing. The engine opens a file either exclusively ("no sharing": no other process may
// have it open) or shared. POSIX has no share modes, so an open enforces them with two
// byte-range locks of its own (open file description locks, see below):
//
//   PlatformShareByte     = 0x7FFFFFFF00000000  read-locked by every opener
//   PlatformExclusiveByte = 0x7FFFFFFF00000001  read-locked by an exclusive opener only
//
// An exclusive opener read-locks both bytes and then fails when any other open file
// description holds a lock on either; a shared opener read-locks the share byte and then
// fails when any other open file description holds the exclusive byte. Each side takes its
// lock before it looks for the other, so of two openers racing at least one sees the other
// (both may fail; never both succeed). Read locks only, so a file opened for reading alone
// can be opened exclusively too. The two bytes lie far above any data (files are limited to
// about 2^37 bytes) and below every range of the engine's lock layout, whose lowest byte is
// the last semaphore byte, 0x7FFFFFFFC46531FF.
//
// Byte-range locks are open file description locks (fcntl F_OFD_SETLK), never classic
// POSIX record locks: those belong to the whole process and all vanish when any descriptor
// of the file is closed. OFD locks belong to the open file description, so they conflict
// between processes but never between users of the same handle; the engine's file layer
// keeps its own list of ranges for the conflicts within one process. Lock calls never wait.
// A lock on a handle opened for writing is a write lock; on a handle opened for reading
// only (where the system refuses write locks) it is a read lock that is given back at once
// when any other open file description holds a lock in the range, which keeps the rule "any
// overlap with a range held elsewhere fails" in both directions.
//
// Every descriptor is opened close-on-exec, so a child process never inherits (and keeps
// alive) a file's locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::platform {

using TPlatformFileHandle = int;
inline constexpr TPlatformFileHandle PlatformInvalidFileHandle = -1;

inline constexpr uint64_t PlatformShareByte = 0x7FFFFFFF00000000ULL;
inline constexpr uint64_t PlatformExclusiveByte = 0x7FFFFFFF00000001ULL;

// Creates the file or empties an existing one ("create always"), for reading and writing,
// exclusively. A file that another process has open is left untouched and the call fails
// with EACCES.
int PlatformFileCreate(const std::string& Name, TPlatformFileHandle& Handle);

// Opens an existing file for reading and writing, or for reading only, exclusively or
// shared. Fails with EACCES when the sharing rules above refuse it.
int PlatformFileOpen(const std::string& Name, bool ReadOnly, bool Exclusive, TPlatformFileHandle& Handle);

// Closes the handle; its locks go with it.
int PlatformFileClose(TPlatformFileHandle Handle);

// Reads up to NumBytes at Offset; BytesRead is less than NumBytes only at the end of the
// file (or on failure).
int PlatformFileRead(TPlatformFileHandle Handle, int64_t Offset, void* Buffer, uint32_t NumBytes,
                     uint32_t& BytesRead);
// Writes NumBytes at Offset.
int PlatformFileWrite(TPlatformFileHandle Handle, int64_t Offset, const void* Buffer, uint32_t NumBytes,
                      uint32_t& BytesWritten);

// Hands the file's data (and the metadata needed to read it back, such as its size) to the
// disk.
int PlatformFileFlush(TPlatformFileHandle Handle);
// Hands a directory's entries to the disk, so that files created, deleted or renamed in it
// stay so after a power loss. An empty Directory is the current directory.
int PlatformDirectoryFlush(const std::string& Directory);
// Cuts or extends the file to Size bytes.
int PlatformFileTruncate(TPlatformFileHandle Handle, int64_t Size);
int PlatformFileSize(TPlatformFileHandle Handle, int64_t& Size);
// Whether the handle was opened for writing.
bool PlatformFileWritable(TPlatformFileHandle Handle);

// Renames a file; fails with EEXIST when NewName exists already.
int PlatformFileRename(const std::string& OldName, const std::string& NewName);
int PlatformFileDelete(const std::string& Name);

// True for an existing entry that is not a directory.
bool PlatformFileExists(const std::string& Name);
// The length of the file Name without opening it; -1 when it does not exist (or is a
// directory).
int64_t PlatformFileLength(const std::string& Name);
// True when Name is a directory (following symbolic links).
bool PlatformDirectoryExists(const std::string& Name);

// The read-only attribute: the file's permission bits grant writing to nobody. (Whether the
// caller may write is a separate question: an open for writing answers it.) False for a
// missing file.
bool PlatformFileIsReadOnly(const std::string& Name);
// Sets or clears the attribute: clears or restores the owner's write permission.
int PlatformFileSetReadOnly(const std::string& Name, bool ReadOnly);

// What the calling process may do in a directory, judged with its effective user and groups
// (so a privileged process may do more than the permission bits say): list its entries, reach
// them (search), and make or remove entries (write; false too on a read-only file system).
struct TPlatformDirectoryAccess {
    bool CanList = false;
    bool CanSearch = false;
    bool CanWrite = false;
};
// 0 for an existing directory, with its access; ENOENT when nothing has that name, ENOTDIR
// when the name (or a part of its path) is no directory, or the error of looking it up.
int PlatformDirectoryAccess(const std::string& Name, TPlatformDirectoryAccess& Access);

// The names (without directory) of the entries of Directory that are not directories.
// An empty Directory is the current directory.
int PlatformListDirectory(const std::string& Directory, std::vector<std::string>& Names);

// Locks or unlocks LockLength bytes from Offset without waiting. Offset + LockLength - 1
// must stay below 2^63; a length of 0 and a range that touches the two sharing bytes are
// refused (EINVAL). A lock held elsewhere answers EACCES.
int PlatformFileLock(TPlatformFileHandle Handle, uint64_t Offset, uint64_t LockLength);
// The same for a handle whose access is known (PlatformFileWritable at its open): a
// writable handle takes a write lock, a reading one a read lock held alone.
int PlatformFileLock(TPlatformFileHandle Handle, uint64_t Offset, uint64_t LockLength, bool Writable);
int PlatformFileUnlock(TPlatformFileHandle Handle, uint64_t Offset, uint64_t LockLength);

}  // namespace ombrix::platform
