// The file object under threads: handles opened and closed on one thread while another takes
// and gives back byte-range locks. Run under ThreadSanitizer as well (label "threads").
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_file.h"
#include "unit/support/core_files_fixture.h"

namespace ombrix {
namespace {

using testing::ScratchDirectory;

constexpr int Rounds = 3000;

class CoreFileThreads : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<TOMBRIXFile> MakeFile(const std::string& Name) {
        if (GetParam()) return std::make_unique<TOMBRIXMemoryFile>(Engine(), Name);
        std::ofstream(Name) << "contents";
        return std::make_unique<TOMBRIXPhysicalFile>(Engine(), Name);
    }
    ScratchDirectory Dir;
};

INSTANTIATE_TEST_SUITE_P(Kinds, CoreFileThreads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Memory" : "Physical"; });

TEST_P(CoreFileThreads, LocksAndClosesNeverMeetOnAClosedHandle) {
    std::unique_ptr<TOMBRIXFile> File = MakeFile(Dir / "locks.tst");
    // Every close here is the last one, which closes the file and gives up its locks while
    // the other thread may be in the middle of taking one.
    std::atomic<bool> Stop{false};
    std::atomic<int> Locked{0};
    std::atomic<int> BadUnlocks{0};
    std::thread Locker([&] {
        while (!Stop.load()) {
            const uint32_t OpenedBefore = File->LastHandle();
            if (!File->Lock(100, 10)) continue;
            ++Locked;
            // Given back at once. Only a close of the last handle in between takes the lock
            // away, and after that the file is either still closed or opened anew.
            if (!File->Unlock(100, 10) && File->UseCount() > 0 && File->LastHandle() == OpenedBefore) ++BadUnlocks;
        }
    });
    int Opened = 0;
    for (int Round = 0; Round < Rounds; ++Round) {
        const int32_t Handle = File->Open();
        if (Handle <= 0) continue;
        ++Opened;
        EXPECT_EQ(File->Close(static_cast<uint32_t>(Handle)), 0);
    }
    Stop = true;
    Locker.join();
    EXPECT_EQ(Opened, Rounds);
    EXPECT_EQ(BadUnlocks.load(), 0);
    // Nothing open: the process holds no range, and a new opener gets every range.
    EXPECT_EQ(File->UseCount(), 0u);
    EXPECT_EQ(File->LockCount(), 0u);
    const int32_t Handle = File->Open();
    ASSERT_GT(Handle, 0);
    EXPECT_TRUE(File->Lock(100, 10));
    EXPECT_FALSE(File->Lock(105, 1)) << "a range held in the process is refused to every opener";
    EXPECT_TRUE(File->Unlock(100, 10));
    EXPECT_EQ(File->Close(static_cast<uint32_t>(Handle)), 0);
}

TEST_P(CoreFileThreads, HandlesAddedAndDroppedWhileLocking) {
    std::unique_ptr<TOMBRIXFile> File = MakeFile(Dir / "handles.tst");
    const int32_t Keeper = File->Open();
    ASSERT_GT(Keeper, 0);
    std::atomic<bool> Stop{false};
    std::atomic<int> LostLocks{0};
    std::thread Locker([&] {
        uint64_t Offset = 1000;
        while (!Stop.load()) {
            // The keeper's handle stays open, so every lock must hold until it is given back.
            if (!File->Lock(Offset, 1)) {
                ++LostLocks;
                continue;
            }
            if (!File->Unlock(Offset, 1)) ++LostLocks;
            Offset = Offset == 5000 ? 1000 : Offset + 1;
        }
    });
    for (int Round = 0; Round < Rounds; ++Round) {
        const int32_t Handle = File->Open();
        ASSERT_GT(Handle, 0);
        ASSERT_EQ(File->Close(static_cast<uint32_t>(Handle)), 0);
    }
    Stop = true;
    Locker.join();
    EXPECT_EQ(LostLocks.load(), 0);
    EXPECT_EQ(File->LockCount(), 0u);
    EXPECT_EQ(File->Close(static_cast<uint32_t>(Keeper)), 0);
}

}  // namespace
}  // namespace ombrix
