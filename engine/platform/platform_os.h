// Process-level services of the operating system: the last error number, random bytes,
// new GUIDs, the temporary path, the current directory, the computer name and the file
// names of loaded modules.
//
// The engine turns error numbers into its own codes (engine/core); this layer only reads
// them. All functions are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ombrix::platform {

// The error number of the calling thread's last failed system call (errno).
int PlatformLastError();
// Sets it, so that a caller can report a failure it detected itself through the same road.
void PlatformSetLastError(int ErrorNumber);

// The kinds of failure the engine tells apart; every error number belongs to one.
enum TPlatformErrorClass : uint8_t {
    pcNotFound,        // no such file or directory, or a name too long
    pcTooManyFiles,    // the process or the system has no descriptor left
    pcAccessDenied,    // permission, read-only media, exists, busy, or a lock held elsewhere
    pcBadHandle,       // a descriptor that is not open (or not open for this kind of access)
    pcNoMemory,
    pcNoDevice,
    pcNotSameDevice,   // a rename across file systems
    pcInvalidArgument,
    pcOther,
};
TPlatformErrorClass PlatformErrorClass(int ErrorNumber);
// A representative error number of a class, for failures the engine detects itself.
int PlatformErrorOfClass(TPlatformErrorClass Class);

// The local calendar date and time of day now (the time zone of the process).
struct TPlatformLocalTime {
    int32_t Year = 1970;
    int32_t Month = 1;   // 1..12
    int32_t Day = 1;     // 1..31
    int32_t Hour = 0;
    int32_t Minute = 0;
    int32_t Second = 0;  // 0..59 (a leap second reads as 59)
    int32_t Millisecond = 0;
};
TPlatformLocalTime PlatformLocalNow();

// Fills Buffer with Size bytes from the system's random source. Answers false only when the
// source fails, and then the buffer holds bytes of a weaker generator.
bool PlatformRandomBytes(void* Buffer, size_t Size);

// A new random GUID: 16 random bytes marked as version 4, variant 1, in the byte order of
// the platform's GUID record (Data1 to Data3 little-endian).
void PlatformNewGUID(uint8_t (&GUID)[16]);

// The directory for temporary files: $TMPDIR when set and not empty, else "/tmp"; always
// with a trailing path separator.
std::string PlatformTempPath();

// The process's current directory, without a trailing separator (unless it is the root);
// empty when it cannot be read.
std::string PlatformCurrentDirectory();

// The name of this computer (the host name), empty when it cannot be read.
std::string PlatformComputerName();

// The file name (without its directory) of the loaded executable or shared library whose
// code or data holds Address; empty when no loaded file holds it.
std::string PlatformModuleFileName(const void* Address);

// Writes Line and a line end to the process's standard error stream in one write, so that
// lines of several threads do not mix. Failures are ignored: there is nowhere to report them.
void PlatformWriteErrorLine(const std::string& Line);

// The platform's path separator.
inline constexpr char PlatformPathSeparator = '/';

}  // namespace ombrix::platform
