#include "engine/platform/platform_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace ombrix::platform {

namespace {

// Runs a system call again while a signal interrupts it.
template <typename Call>
auto Retry(Call&& C) {
    // errno has a meaning only after a -1, so both are tested; any other failure goes back to the
    // caller with errno intact.
    decltype(C()) Result;
    do {
        Result = C();
    } while (Result == -1 && errno == EINTR);
    return Result;
}

bool RangeValid(uint64_t Offset, uint64_t LockLength) {
    if (LockLength == 0) return false;
    constexpr uint64_t Max = static_cast<uint64_t>(INT64_MAX);
    // Comparing against Max - Offset avoids a sum that could wrap. With Offset at INT64_MAX, a
    // length of 1 passes and a length of 2 fails, since 1 > 0.
    if (Offset > Max || LockLength - 1 > Max - Offset) return false;
    // The sharing bytes belong to the open itself: a user's range there would replace them.
    const uint64_t Last = Offset + (LockLength - 1);
    // One byte at 0x7FFFFFFEFFFFFFFF ends just below the share byte and passes; two bytes from
    // there end on it and are refused.
    return Last < PlatformShareByte || Offset > PlatformExclusiveByte;
}

struct flock MakeLock(short Type, uint64_t Offset, uint64_t LockLength) {
    struct flock Lock = {};
    Lock.l_type = Type;
    Lock.l_whence = SEEK_SET;
    Lock.l_start = static_cast<off_t>(Offset);
    Lock.l_len = static_cast<off_t>(LockLength);
    Lock.l_pid = 0;  // required for open file description locks
    return Lock;
}

int SetLock(int Handle, short Type, uint64_t Offset, uint64_t LockLength) {
    struct flock Lock = MakeLock(Type, Offset, LockLength);
    if (Retry([&] { return fcntl(Handle, F_OFD_SETLK, &Lock); }) == 0) return 0;
    // A lock held elsewhere answers EAGAIN or EACCES; both mean "refused".
    return (errno == EAGAIN || errno == EACCES) ? EACCES : errno;
}

// Whether an open file description other than Handle's holds any lock in the range.
int HeldElsewhere(int Handle, uint64_t Offset, uint64_t LockLength, bool& Held) {
    // The query names a write lock because that conflicts with read locks too; a read lock here
    // would overlook other readers. Locks of Handle's own open file description are not reported,
    // so the caller may already hold the range.
    struct flock Lock = MakeLock(F_WRLCK, Offset, LockLength);
    if (Retry([&] { return fcntl(Handle, F_OFD_GETLK, &Lock); }) != 0) return errno;
    // The kernel sets l_type to F_UNLCK when nothing conflicts, and otherwise describes one
    // conflicting lock.
    Held = Lock.l_type != F_UNLCK;
    return 0;
}

// The read lock of a reading handle, given back when anybody else holds a lock in the range.
int ReadLockAlone(int Handle, uint64_t Offset, uint64_t LockLength) {
    int Error = SetLock(Handle, F_RDLCK, Offset, LockLength);
    if (Error != 0) return Error;
    bool Held = false;
    Error = HeldElsewhere(Handle, Offset, LockLength, Held);
    if (Error == 0 && !Held) return 0;
    // Error was saved before this call, so the unlock's own errno never reaches the caller.
    SetLock(Handle, F_UNLCK, Offset, LockLength);
    return Error != 0 ? Error : EACCES;
}

// Takes the sharing locks of an open (see the header).
int TakeShareLocks(int Handle, bool Exclusive) {
    if (Exclusive) {
        // Both bytes at once: one range of two bytes.
        return ReadLockAlone(Handle, PlatformShareByte, 2);
    }
    // Read locks coexist, so shared openers can all hold this byte, and only the exclusive byte is
    // queried. Two shared openers both find that byte free and succeed; an exclusive opener's lock
    // on it turns a shared one away.
    int Error = SetLock(Handle, F_RDLCK, PlatformShareByte, 1);
    if (Error != 0) return Error;
    bool Held = false;
    Error = HeldElsewhere(Handle, PlatformExclusiveByte, 1, Held);
    if (Error == 0 && !Held) return 0;
    SetLock(Handle, F_UNLCK, PlatformShareByte, 1);
    return Error != 0 ? Error : EACCES;
}

int OpenDescriptor(const std::string& Name, int Flags, int& Handle) {
    Handle = Retry([&] { return open(Name.c_str(), Flags | O_CLOEXEC, 0666); });
    if (Handle < 0) {
        Handle = PlatformInvalidFileHandle;
        return errno;
    }
    struct stat Info;
    // open accepts a directory when only reading is asked for, so the type is checked here. Asking
    // the descriptor rather than the name means the answer concerns the very file that was opened.
    if (fstat(Handle, &Info) == 0 && S_ISDIR(Info.st_mode)) {
        close(Handle);
        Handle = PlatformInvalidFileHandle;
        return EISDIR;
    }
    return 0;
}

}  // namespace

int PlatformFileCreate(const std::string& Name, TPlatformFileHandle& Handle) {
    // Not O_TRUNC: a file another process has open must not be emptied before the sharing
    // locks have said that it may be.
    int Error = OpenDescriptor(Name, O_RDWR | O_CREAT, Handle);
    if (Error != 0) return Error;
    Error = TakeShareLocks(Handle, true);
    // Only a file that holds something is cut: cutting an empty (new) one would make ext4
    // start writing its data back at the close ("replace via truncate"), and a delete right
    // after it wait for that (milliseconds for every commit journal).
    struct stat Info;
    if (Error == 0 && (fstat(Handle, &Info) != 0 || Info.st_size > 0) &&
        Retry([&] { return ftruncate(Handle, 0); }) != 0)
        Error = errno;
    if (Error != 0) {
        close(Handle);
        Handle = PlatformInvalidFileHandle;
    }
    return Error;
}

int PlatformFileOpen(const std::string& Name, bool ReadOnly, bool Exclusive, TPlatformFileHandle& Handle) {
    int Error = OpenDescriptor(Name, ReadOnly ? O_RDONLY : O_RDWR, Handle);
    if (Error != 0) return Error;
    Error = TakeShareLocks(Handle, Exclusive);
    if (Error != 0) {
        close(Handle);
        Handle = PlatformInvalidFileHandle;
    }
    return Error;
}

int PlatformFileClose(TPlatformFileHandle Handle) {
    // close is not retried on EINTR: the descriptor is gone either way on Linux.
    return close(Handle) == 0 ? 0 : errno;
}

int PlatformFileRead(TPlatformFileHandle Handle, int64_t Offset, void* Buffer, uint32_t NumBytes,
                     uint32_t& BytesRead) {
    BytesRead = 0;
    auto* Bytes = static_cast<uint8_t*>(Buffer);
    // pread may deliver less than asked, so each turn continues from the count so far: 60 of 100
    // bytes leave 40 to read at Offset + 60. After an error, BytesRead still counts what arrived
    // earlier.
    while (BytesRead < NumBytes) {
        const ssize_t Got = Retry([&] {
            return pread(Handle, Bytes + BytesRead, NumBytes - BytesRead, static_cast<off_t>(Offset + BytesRead));
        });
        if (Got < 0) return errno;
        if (Got == 0) break;  // end of file
        BytesRead += static_cast<uint32_t>(Got);
    }
    return 0;
}

int PlatformFileWrite(TPlatformFileHandle Handle, int64_t Offset, const void* Buffer, uint32_t NumBytes,
                      uint32_t& BytesWritten) {
    BytesWritten = 0;
    const auto* Bytes = static_cast<const uint8_t*>(Buffer);
    while (BytesWritten < NumBytes) {
        const ssize_t Put = Retry([&] {
            return pwrite(Handle, Bytes + BytesWritten, NumBytes - BytesWritten,
                          static_cast<off_t>(Offset + BytesWritten));
        });
        if (Put < 0) return errno;
        // A zero count makes no progress and would keep the loop running forever, so it ends as an
        // I/O error.
        if (Put == 0) return EIO;
        BytesWritten += static_cast<uint32_t>(Put);
    }
    return 0;
}

int PlatformFileFlush(TPlatformFileHandle Handle) {
    return Retry([&] { return fdatasync(Handle); }) == 0 ? 0 : errno;
}

int PlatformDirectoryFlush(const std::string& Directory) {
    const std::string Path = Directory.empty() ? std::string(".") : Directory;
    const int Handle = Retry([&] { return open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (Handle < 0) return errno;
    int Error = Retry([&] { return fsync(Handle); }) == 0 ? 0 : errno;
    // Some file systems cannot sync a directory; their entries are as safe as they get.
    if (Error == EINVAL) Error = 0;
    close(Handle);
    return Error;
}

int PlatformFileTruncate(TPlatformFileHandle Handle, int64_t Size) {
    if (Size < 0) return EINVAL;
    return Retry([&] { return ftruncate(Handle, static_cast<off_t>(Size)); }) == 0 ? 0 : errno;
}

int PlatformFileSize(TPlatformFileHandle Handle, int64_t& Size) {
    struct stat Info;
    if (fstat(Handle, &Info) != 0) {
        Size = 0;
        return errno;
    }
    Size = static_cast<int64_t>(Info.st_size);
    return 0;
}

bool PlatformFileWritable(TPlatformFileHandle Handle) {
    const int Flags = fcntl(Handle, F_GETFL);
    // The access mode is a field, not a set of flags: O_RDONLY is 0, so it has to be masked out
    // and compared. A failed fcntl counts as not writable.
    return Flags >= 0 && (Flags & O_ACCMODE) != O_RDONLY;
}

int PlatformFileRename(const std::string& OldName, const std::string& NewName) {
    if (renameat2(AT_FDCWD, OldName.c_str(), AT_FDCWD, NewName.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace flag: look first (not atomic, but the engine
    // serialises renames of its own files).
    struct stat Info;
    // lstat looks at a symbolic link itself, so a dangling link counts as an existing name; stat
    // would miss it and rename would replace it.
    if (lstat(NewName.c_str(), &Info) == 0) return EEXIST;
    return rename(OldName.c_str(), NewName.c_str()) == 0 ? 0 : errno;
}

int PlatformFileDelete(const std::string& Name) { return unlink(Name.c_str()) == 0 ? 0 : errno; }

int64_t PlatformFileLength(const std::string& Name) {
    struct stat Info;
    if (stat(Name.c_str(), &Info) != 0 || S_ISDIR(Info.st_mode)) return -1;
    return static_cast<int64_t>(Info.st_size);
}

bool PlatformFileExists(const std::string& Name) {
    struct stat Info;
    return stat(Name.c_str(), &Info) == 0 && !S_ISDIR(Info.st_mode);
}

bool PlatformDirectoryExists(const std::string& Name) {
    struct stat Info;
    return stat(Name.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

bool PlatformFileIsReadOnly(const std::string& Name) {
    struct stat Info;
    if (stat(Name.c_str(), &Info) != 0 || S_ISDIR(Info.st_mode)) return false;
    return (Info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int PlatformFileSetReadOnly(const std::string& Name, bool ReadOnly) {
    struct stat Info;
    if (stat(Name.c_str(), &Info) != 0) return errno;
    // Drops the file type but keeps the set-ID and sticky bits. Mode 0664 becomes 0444 when set
    // read-only and 0644 when cleared again: only the owner's write bit returns.
    mode_t Mode = Info.st_mode & 07777;
    Mode = ReadOnly ? (Mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (Mode | S_IWUSR);
    return chmod(Name.c_str(), Mode) == 0 ? 0 : errno;
}

int PlatformDirectoryAccess(const std::string& Name, TPlatformDirectoryAccess& Access) {
    Access = {};
    struct stat Info;
    if (stat(Name.c_str(), &Info) != 0) return errno;
    if (!S_ISDIR(Info.st_mode)) return ENOTDIR;
    // The effective IDs decide, as they do for every later open in the directory.
    Access.CanList = faccessat(AT_FDCWD, Name.c_str(), R_OK, AT_EACCESS) == 0;
    Access.CanSearch = faccessat(AT_FDCWD, Name.c_str(), X_OK, AT_EACCESS) == 0;
    // Adding or removing an entry needs search permission as well as write permission, hence both
    // bits.
    Access.CanWrite = faccessat(AT_FDCWD, Name.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    return 0;
}

int PlatformListDirectory(const std::string& Directory, std::vector<std::string>& Names) {
    Names.clear();
    const std::string Path = Directory.empty() ? std::string(".") : Directory;
    DIR* Dir = opendir(Path.c_str());
    if (Dir == nullptr) return errno;
    std::string Full;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each turn because the stat below may have left an error behind.
        errno = 0;
        struct dirent* Entry = readdir(Dir);
        if (Entry == nullptr) break;
        const std::string Name(Entry->d_name);
        if (Name == "." || Name == "..") continue;
        bool IsDirectory = Entry->d_type == DT_DIR;
        // Some file systems give no type, and a link's type says nothing about its target, so stat
        // decides. A link to a directory is left out, while a dangling link is listed.
        if (Entry->d_type == DT_UNKNOWN || Entry->d_type == DT_LNK) {
            Full = Path;
            if (Full.back() != '/') Full += '/';
            Full += Name;
            struct stat Info;
            IsDirectory = stat(Full.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
        }
        if (!IsDirectory) Names.push_back(Name);
    }
    // Saved before closedir can change it. After a failed readdir, Names keeps the entries
    // gathered so far.
    const int Error = errno;
    closedir(Dir);
    return Error;
}

int PlatformFileLock(TPlatformFileHandle Handle, uint64_t Offset, uint64_t LockLength) {
    return PlatformFileLock(Handle, Offset, LockLength, PlatformFileWritable(Handle));
}

int PlatformFileLock(TPlatformFileHandle Handle, uint64_t Offset, uint64_t LockLength, bool Writable) {
    if (!RangeValid(Offset, LockLength)) return EINVAL;
    if (Writable) return SetLock(Handle, F_WRLCK, Offset, LockLength);
    return ReadLockAlone(Handle, Offset, LockLength);
}

int PlatformFileUnlock(TPlatformFileHandle Handle, uint64_t Offset, uint64_t LockLength) {
    // The same range check as for locking stops a caller from releasing the handle's own sharing
    // locks.
    if (!RangeValid(Offset, LockLength)) return EINVAL;
    return SetLock(Handle, F_UNLCK, Offset, LockLength);
}

}  // namespace ombrix::platform
