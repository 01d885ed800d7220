/*
 * Wraps Linux and POSIX calls so that the engine sees plain values, its own error classes and
 * ready-made strings instead of raw system results. Errors travel through the thread's errno,
 * which a caller reads and then sorts into a class. Functions that return text answer an empty
 * string on failure, and the loops around system calls retry an interrupted call and carry on
 * after a partial result. The functions share no state of their own, and the GUID maker builds on
 * the random byte source.
 */
#include "engine/platform/platform_os.h"

#include <dlfcn.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <vector>

namespace ombrix::platform {

int PlatformLastError() { return errno; }

void PlatformSetLastError(int ErrorNumber) { errno = ErrorNumber; }

TPlatformErrorClass PlatformErrorClass(int ErrorNumber) {
    switch (ErrorNumber) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            return pcNotFound;
        case EMFILE:
        case ENFILE:
            return pcTooManyFiles;
        case EACCES:
        case EPERM:
        case EEXIST:
        case EROFS:
        case ETXTBSY:
        case EBUSY:
        case EISDIR:
        case EAGAIN:  // also EWOULDBLOCK: a lock held by someone else
#if EDEADLK != EAGAIN
        // Where the two constants are equal this label would repeat the one above, and duplicate
        // case values do not compile.
        case EDEADLK:
#endif
            return pcAccessDenied;
        case EBADF:
            return pcBadHandle;
        case ENOMEM:
            return pcNoMemory;
        case ENXIO:
        case ENODEV:
            return pcNoDevice;
        case EXDEV:
            return pcNotSameDevice;
        case EINVAL:
            return pcInvalidArgument;
        default:
            return pcOther;
    }
}

// Inverse of PlatformErrorClass for one number per class: pcNotFound gives ENOENT, which
// classifies as pcNotFound again.
int PlatformErrorOfClass(TPlatformErrorClass Class) {
    switch (Class) {
        case pcNotFound: return ENOENT;
        case pcTooManyFiles: return EMFILE;
        case pcAccessDenied: return EACCES;
        case pcBadHandle: return EBADF;
        case pcNoMemory: return ENOMEM;
        case pcNoDevice: return ENODEV;
        case pcNotSameDevice: return EXDEV;
        case pcInvalidArgument: return EINVAL;
        case pcOther: break;
    }
    // EIO has no case in PlatformErrorClass, so it maps back to pcOther.
    return EIO;
}

TPlatformLocalTime PlatformLocalNow() {
    using namespace std::chrono;
    const int64_t Ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Rounds down, also before 1970, so that the millisecond remainder stays in 0..999. Ms = -1
    // gives -((1 + 999) / 1000) = -1 second and a remainder of -1 + 1000 = 999; plain division
    // would give second 0 and -1 ms.
    const int64_t Seconds = Ms >= 0 ? Ms / 1000 : -((-Ms + 999) / 1000);
    const std::time_t Time = static_cast<std::time_t>(Seconds);
    std::tm Local{};
    // Falls back to UTC when the local conversion fails.
    if (localtime_r(&Time, &Local) == nullptr) gmtime_r(&Time, &Local);
    TPlatformLocalTime Result;
    Result.Year = Local.tm_year + 1900;
    Result.Month = Local.tm_mon + 1;
    Result.Day = Local.tm_mday;
    Result.Hour = Local.tm_hour;
    Result.Minute = Local.tm_min;
    Result.Second = Local.tm_sec > 59 ? 59 : Local.tm_sec;
    Result.Millisecond = static_cast<int32_t>(Ms - Seconds * 1000);
    return Result;
}

bool PlatformRandomBytes(void* Buffer, size_t Size) {
    auto* Bytes = static_cast<uint8_t*>(Buffer);
    size_t Done = 0;
    while (Done < Size) {
        // May deliver fewer bytes than asked, so each round requests only the rest.
        ssize_t Got = getrandom(Bytes + Done, Size - Done, 0);
        if (Got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        Done += static_cast<size_t>(Got);
    }
    if (Done == Size) return true;
    // The kernel source failed (a very old kernel or a seccomp filter): fall back to a
    // generator seeded from the clock and the address space, which is still unique enough for
    // seeds and GUIDs of one process.
    std::seed_seq Seed{static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()),
                       static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Buffer)), static_cast<uint64_t>(getpid())};
    std::mt19937_64 Generator(Seed);
    // Continues at Done, keeping the bytes the kernel already delivered.
    for (; Done < Size; ++Done) Bytes[Done] = static_cast<uint8_t>(Generator());
    return false;
}

void PlatformNewGUID(uint8_t (&GUID)[16]) {
    PlatformRandomBytes(GUID, sizeof(GUID));
    // Keeps the low nibble and replaces the high one: 0xAB becomes 0x4B.
    GUID[7] = static_cast<uint8_t>((GUID[7] & 0x0F) | 0x40);  // version 4: high nibble of Data3 (little-endian)
    // Fixes the top two bits to binary 10: 0xFF becomes 0xBF.
    GUID[8] = static_cast<uint8_t>((GUID[8] & 0x3F) | 0x80);  // variant 1 in Data4[0]
}

std::string PlatformTempPath() {
    const char* Dir = std::getenv("TMPDIR");
    std::string Path = (Dir != nullptr && Dir[0] != '\0') ? std::string(Dir) : std::string("/tmp");
    if (Path.back() != '/') Path += '/';
    return Path;
}

std::string PlatformCurrentDirectory() {
    std::vector<char> Buffer(PATH_MAX);
    // ERANGE means that the path did not fit, so the buffer doubles and the call is repeated;
    // other errors end the loop.
    while (getcwd(Buffer.data(), Buffer.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        Buffer.resize(Buffer.size() * 2);
    }
    return std::string(Buffer.data());
}

std::string PlatformComputerName() {
    char Name[HOST_NAME_MAX + 1] = {};
    // The last byte of the zeroed array is withheld from the call, so the name is terminated even
    // if it was cut short.
    if (gethostname(Name, sizeof(Name) - 1) != 0) return std::string();
    return std::string(Name);
}

std::string PlatformModuleFileName(const void* Address) {
    Dl_info Info{};
    // dladdr answers 0 on failure, the reverse of most system calls here.
    if (dladdr(Address, &Info) == 0 || Info.dli_fname == nullptr) return std::string();
    std::string Path(Info.dli_fname);
    size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

void PlatformWriteErrorLine(const std::string& Line) {
    std::string Text = Line;
    Text += '\n';
    size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t Wrote = write(STDERR_FILENO, Text.data() + Done, Text.size() - Done);
        if (Wrote < 0 && errno == EINTR) continue;
        // A result of 0 also ends the loop, which would otherwise spin without progress.
        if (Wrote <= 0) return;
        Done += static_cast<size_t>(Wrote);
    }
}

}  // namespace ombrix::platform
