// Process-level services of the platform layer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "engine/platform/platform_file.h"
#include "engine/platform/platform_os.h"

namespace ombrix::platform {
namespace {

// Exercises the platform layer's process-wide services against the real operating system: the last
// error value, random bytes, GUIDs, paths, directory access and lines on standard error. Tests
// that change the environment or a file descriptor put it back before they end, as later tests run
// in the same process. Directory access is judged in a forked child, because a process that gives
// up its privileges can't take them back. The child answers through its exit status, which the
// parent checks.
TEST(CorePlatform, LastErrorRoundTrips) {
    PlatformSetLastError(ENOENT);
    EXPECT_EQ(PlatformLastError(), ENOENT);
    PlatformSetLastError(0);
    EXPECT_EQ(PlatformLastError(), 0);
}

TEST(CorePlatform, RandomBytesDiffer) {
    std::set<std::string> Seen;
    for (int I = 0; I < 16; ++I) {
        uint8_t Buffer[16] = {};
        EXPECT_TRUE(PlatformRandomBytes(Buffer, sizeof(Buffer)));
        // The size is passed along because random bytes may hold zeros, at which a plain C string
        // would end.
        Seen.insert(std::string(reinterpret_cast<char*>(Buffer), sizeof(Buffer)));
    }
    EXPECT_EQ(Seen.size(), 16u);
    uint8_t Large[100000];
    // Starting from zeros makes a part that was never filled show up in the count below.
    std::memset(Large, 0, sizeof(Large));
    EXPECT_TRUE(PlatformRandomBytes(Large, sizeof(Large)));
    int Zeros = 0;
    for (uint8_t Byte : Large) Zeros += Byte == 0;
    EXPECT_LT(Zeros, 1000);  // about 390 expected; a partly filled buffer would show many more
}

TEST(CorePlatform, GUIDsAreVersion4) {
    std::set<std::string> Seen;
    for (int I = 0; I < 32; ++I) {
        uint8_t GUID[16];
        PlatformNewGUID(GUID);
        // The version stands in the high half of byte 7, so the third GUID field is stored low
        // byte first. The variant is the top two bits of byte 8, binary 10, giving 0x80 to 0xBF.
        EXPECT_EQ(GUID[7] >> 4, 4);
        EXPECT_EQ(GUID[8] & 0xC0, 0x80);
        Seen.insert(std::string(reinterpret_cast<char*>(GUID), 16));
    }
    EXPECT_EQ(Seen.size(), 32u);
}

// Sets or clears TMPDIR for the lifetime of the guard.
class TmpDirGuard {
public:
    explicit TmpDirGuard(const char* Value) {
        // The text is copied because a later setenv may invalidate the pointer getenv returned.
        // With no variable set, FSaved stays empty and the destructor unsets TMPDIR instead of
        // setting it to "".
        if (const char* Old = std::getenv("TMPDIR")) FSaved = Old;
        if (Value != nullptr) {
            setenv("TMPDIR", Value, 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    ~TmpDirGuard() {
        if (FSaved) {
            setenv("TMPDIR", FSaved->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

private:
    std::optional<std::string> FSaved;
};

TEST(CorePlatform, TempPathFollowsTmpDir) {
    {
        // Each guard sits in its own block, so the old value is back before the next guard saves
        // it.
        TmpDirGuard Guard("/var/tmp/ombrix");
        EXPECT_EQ(PlatformTempPath(), "/var/tmp/ombrix/");
    }
    {
        TmpDirGuard Guard("/var/tmp/");
        EXPECT_EQ(PlatformTempPath(), "/var/tmp/");
    }
    {
        TmpDirGuard Guard("");
        EXPECT_EQ(PlatformTempPath(), "/tmp/");
    }
    {
        TmpDirGuard Guard(nullptr);
        EXPECT_EQ(PlatformTempPath(), "/tmp/");
    }
}

TEST(CorePlatform, CurrentDirectoryAndComputerName) {
    EXPECT_EQ(PlatformCurrentDirectory(), std::filesystem::current_path().string());
    EXPECT_FALSE(PlatformComputerName().empty());
}

// What a directory lets the calling process do, as the process's effective user sees it.
// A privileged process may do everything, so the modes are tried by a child that has given
// its privileges up (as "nobody") when the test runs privileged.
TEST(CorePlatform, DirectoryAccessFollowsTheEffectiveUser) {
    const std::filesystem::path Base =
        std::filesystem::temp_directory_path() / ("ombrix-platform-dirs-" + std::to_string(getpid()));
    std::filesystem::create_directories(Base);
    std::ofstream(Base / "file") << "x";
    TPlatformDirectoryAccess Access;
    EXPECT_EQ(PlatformDirectoryAccess((Base / "missing").string(), Access), ENOENT);
    EXPECT_EQ(PlatformDirectoryAccess((Base / "file").string(), Access), ENOTDIR);
    EXPECT_EQ(PlatformDirectoryAccess((Base / "file" / "below").string(), Access), ENOTDIR);
    EXPECT_FALSE(PlatformDirectoryExists((Base / "file").string()));
    EXPECT_TRUE(PlatformDirectoryExists(Base.string()));
    ASSERT_EQ(PlatformDirectoryAccess(Base.string(), Access), 0);
    EXPECT_TRUE(Access.CanList && Access.CanSearch && Access.CanWrite);

    struct Case {
        const char* Name;
        mode_t Mode;
        int Expected;  // list, search, write as bits 4, 2, 1
    };
    // Mode 0555 gives list and search, 4 + 2 = 6. Mode 0666 gives only 4: without search
    // permission no entry can be created, so the write bit alone doesn't count as CanWrite.
    const Case Cases[] = {{"all", 0777, 7}, {"readonly", 0555, 6}, {"nolist", 0333, 3}, {"nosearch", 0666, 4},
                          {"none", 0000, 0}};
    // The child may run as another user and must be able to search Base to reach the case
    // directories.
    chmod(Base.c_str(), 0755);
    for (const Case& C : Cases) {
        std::filesystem::create_directories(Base / C.Name);
        chmod((Base / C.Name).c_str(), C.Mode);
    }
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // The group goes first, since after setuid the process may no longer change it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        int Wrong = 0;
        for (const Case& C : Cases) {
            TPlatformDirectoryAccess Seen;
            if (PlatformDirectoryAccess((Base / C.Name).string(), Seen) != 0) _exit(101);
            const int Bits = (Seen.CanList ? 4 : 0) | (Seen.CanSearch ? 2 : 0) | (Seen.CanWrite ? 1 : 0);
            // Five cases give at most 31, clear of the codes 100 and 101. If only "readonly" is
            // wrong, Wrong runs 0, 1, 2, 4, 8.
            Wrong = Wrong * 2 + (Bits != C.Expected ? 1 : 0);
        }
        // _exit keeps the child from running the parent's exit handlers or flushing its copied
        // output buffers.
        _exit(Wrong);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "a bit per case that answered wrongly, the first case highest";
    // Listing and search rights are needed again for remove_all to go through the directories.
    for (const Case& C : Cases) chmod((Base / C.Name).c_str(), 0755);
    std::filesystem::remove_all(Base);
}

TEST(CorePlatform, ErrorLinesGoToStandardErrorWhole) {
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const int Saved = dup(STDERR_FILENO);
    ASSERT_GE(Saved, 0);
    ASSERT_EQ(dup2(Pipe[1], STDERR_FILENO), STDERR_FILENO);
    PlatformWriteErrorLine("first line");
    PlatformWriteErrorLine("second");
    dup2(Saved, STDERR_FILENO);
    close(Saved);
    // The read loop ends only when no write end is open, so both this one and the copy on standard
    // error must be gone first. The 18 bytes written fit in the pipe, so writing before reading
    // doesn't block.
    close(Pipe[1]);
    std::string Text;
    char Buffer[64];
    for (ssize_t Got; (Got = read(Pipe[0], Buffer, sizeof Buffer)) > 0;) Text.append(Buffer, static_cast<size_t>(Got));
    close(Pipe[0]);
    EXPECT_EQ(Text, "first line\nsecond\n");
}

}  // namespace
}  // namespace ombrix::platform
