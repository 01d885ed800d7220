// Process-level services of the platform layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "engine/platform/platform_os.h"

namespace ombrix::platform {
namespace {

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
        Seen.insert(std::string(reinterpret_cast<char*>(Buffer), sizeof(Buffer)));
    }
    EXPECT_EQ(Seen.size(), 16u);
    uint8_t Large[100000];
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

}  // namespace
}  // namespace ombrix::platform
