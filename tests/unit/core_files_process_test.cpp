// The file layer between two real processes: byte-range locks, exclusive opens and header
// stamps, with the probe program (tests/tools/ombrix_file_probe.cpp) as the other process.
// Also the allocation count of cache hits, which the probe measures in its own address
// space (it replaces operator new, which no test executable shares).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/core_files_test_file.h"
#include "unit/support/process_probe.h"
#include "unit/support/test_table_owner.h"

namespace ombrix {
namespace {

using testing::ProcessProbe;
using testing::Raised;
using testing::ScratchDirectory;
using testing::TestBlockFile;
using testing::TestTableOwner;

class CoreFilesProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Other.Started()) << "the probe program is not next to the test program"; }
    std::string Name(const std::string& File) const { return Dir / File; }
    std::unique_ptr<TOMBRIXEngineFile> Opened(const std::string& File, bool Exclusive = false, bool ReadOnly = false) {
        auto Result = std::make_unique<TOMBRIXEngineFile>(Name(File), false);
        Result->SetExclusive(Exclusive);
        Result->SetReadOnly(ReadOnly);
        Result->OpenFile();
        return Result;
    }
    void MakeFile(const std::string& File) {
        TOMBRIXEngineFile Creator(Name(File), false);
        Creator.CreateFile();
        Creator.Write("0123456789", 10);
    }

    ScratchDirectory Dir;
    ProcessProbe Other{"ombrix_file_probe"};
};

TEST_F(CoreFilesProcess, RangeLockedInOneProcessIsRefusedInTheOther) {
    MakeFile("locks.tst");
    auto Mine = Opened("locks.tst");
    ASSERT_EQ(Other.Ask("open " + Name("locks.tst") + " shared"), "OK");
    ASSERT_EQ(Other.Ask("lock 100 100"), "OK");  // bytes 100 to 199 in the other process
    EXPECT_FALSE(Mine->LockRegion(150, 100, true));
    EXPECT_TRUE(Mine->LockRegion(200, 100, true));
    EXPECT_EQ(Other.Ask("lock 250 10"), "FAIL");
    EXPECT_EQ(Other.Ask("lock 199 1"), "FAIL");  // its own range: refused in its process too
    // Far up where the engine's lock layout lives.
    EXPECT_TRUE(Mine->LockRegion(0x7FFFFFFFFFFFFFFFULL, 1, true));
    EXPECT_EQ(Other.Ask("lock 9223372036854775807 1"), "FAIL");
    EXPECT_EQ(Other.Ask("lock 9223372036854775806 1"), "OK");
    EXPECT_FALSE(Mine->LockRegion(0x7FFFFFFFFFFFFFFEULL, 1, true));
    // Released there, available here.
    EXPECT_EQ(Other.Ask("unlock 100 100"), "OK");
    EXPECT_TRUE(Mine->LockRegion(150, 50, true));
    // A process that ends gives up its locks.
    EXPECT_EQ(Other.Quit(), 0);
    EXPECT_TRUE(Mine->LockRegion(0x7FFFFFFFFFFFFFFEULL, 1, true));
}

TEST_F(CoreFilesProcess, ClosingAnotherHandleKeepsTheLocks) {
    MakeFile("keep.tst");
    auto Mine = Opened("keep.tst");
    auto Second = Opened("keep.tst");
    ASSERT_TRUE(Mine->LockRegion(10, 5, true));
    Second->CloseFile();  // the process keeps its one descriptor while Mine is open
    ASSERT_EQ(Other.Ask("open " + Name("keep.tst") + " shared"), "OK");
    EXPECT_EQ(Other.Ask("lock 12 1"), "FAIL");
}

TEST_F(CoreFilesProcess, ExclusiveOpenShutsOutTheOtherProcess) {
    MakeFile("excl.tst");
    auto Mine = Opened("excl.tst", true);
    const std::string Refused = "ERR " + std::to_string(OMBRIX_OSEACCES);
    EXPECT_EQ(Other.Ask("open " + Name("excl.tst") + " shared"), Refused);
    EXPECT_EQ(Other.Ask("open " + Name("excl.tst") + " exclusive"), Refused);
    Mine->CloseFile();
    EXPECT_EQ(Other.Ask("open " + Name("excl.tst") + " exclusive"), "OK");
    TOMBRIXEngineFile Again(Name("excl.tst"), false);
    EXPECT_EQ(Raised([&] { Again.OpenFile(); }).Code, OMBRIX_OSEACCES);
    TOMBRIXEngineFile Creator(Name("excl.tst"), false);
    EXPECT_EQ(Raised([&] { Creator.CreateFile(); }).Code, OMBRIX_OSEACCES);
    EXPECT_EQ(Other.Ask("close"), "OK");
    Again.OpenFile();
    EXPECT_TRUE(Again.IsOpen());
    // The other process's shared opener keeps an exclusive one out here.
    EXPECT_EQ(Other.Ask("open " + Name("excl.tst") + " shared"), "OK");
    Again.CloseFile();
    Again.SetExclusive(true);
    EXPECT_EQ(Raised([&] { Again.OpenFile(); }).Code, OMBRIX_OSEACCES);
}

TEST_F(CoreFilesProcess, ReadingOnlyExclusiveOpenShutsOutTheOtherProcessToo) {
    MakeFile("reader.tst");
    auto Mine = Opened("reader.tst", true, true);
    EXPECT_TRUE(Mine->ReadOnly());
    const std::string Refused = "ERR " + std::to_string(OMBRIX_OSEACCES);
    EXPECT_EQ(Other.Ask("open " + Name("reader.tst") + " shared"), Refused);
    // Range locks on a reading descriptor still conflict both ways.
    Mine->CloseFile();
    auto Reader = Opened("reader.tst", false, true);
    ASSERT_EQ(Other.Ask("open " + Name("reader.tst") + " shared"), "OK");
    ASSERT_TRUE(Reader->LockRegion(100, 100, true));
    EXPECT_EQ(Other.Ask("lock 150 100"), "FAIL");
    EXPECT_EQ(Other.Ask("lock 200 100"), "OK");
    EXPECT_FALSE(Reader->LockRegion(250, 1, true));
}

TEST_F(CoreFilesProcess, ChangeWrittenByOneIsSeenByTheOtherThroughTheStamp) {
    TestTableOwner Owner;
    {
        TestBlockFile Creator(&Owner, Name("stamp.tst"), false);
        Creator.CreateFile();
        testing::AppendBlocks(Creator, 4, [](uint32_t N) { return static_cast<int>(N); });
    }
    TestBlockFile Mine(&Owner, Name("stamp.tst"), false);
    Mine.OpenFile();
    TOMBRIXBuffer* Buffer = nullptr;
    ASSERT_TRUE(Mine.GetBuffer(nullptr, 0, 2, false, rdNone, Buffer));
    EXPECT_EQ(Buffer->Data()[0], 2);
    Mine.PutBuffer(Buffer);

    const std::string Opened = Other.Ask("stamp-open " + Name("stamp.tst"));
    EXPECT_EQ(Opened, "OK " + std::to_string(Mine.GetLastUpdateStamp()));
    EXPECT_FALSE(Mine.CheckForChanges());
    const std::string Written = Other.Ask("stamp-write 2 171");
    EXPECT_EQ(Written, "OK " + std::to_string(Mine.GetLastUpdateStamp() + 1));

    // The cache still holds the old block; the stamp says it is stale.
    ASSERT_TRUE(Mine.GetBuffer(nullptr, 0, 2, false, rdNone, Buffer));
    EXPECT_EQ(Buffer->Data()[0], 2);
    Mine.PutBuffer(Buffer);
    EXPECT_TRUE(Mine.CheckForChanges());
    Mine.FreeBuffers();
    Mine.ReadHeader();
    EXPECT_FALSE(Mine.CheckForChanges());
    ASSERT_TRUE(Mine.GetBuffer(nullptr, 0, 2, false, rdNone, Buffer));
    EXPECT_EQ(Buffer->Data()[0], 171);
    EXPECT_EQ(Buffer->Data()[63], 171);
    Mine.PutBuffer(Buffer);
    EXPECT_EQ(Other.Ask("stamp-close"), "OK");
}

TEST_F(CoreFilesProcess, CacheHitsAllocateNothing) {
    const std::string Reply = Other.Ask("alloc-count");
    std::istringstream Fields(Reply);
    std::string Status;
    uint64_t HitAllocations = 1;
    uint64_t MissAllocations = 0;
    Fields >> Status >> HitAllocations >> MissAllocations;
    ASSERT_EQ(Status, "OK") << Reply;
    EXPECT_EQ(HitAllocations, 0u);          // 33000 hits
    EXPECT_GE(MissAllocations, 32u);        // the counter does see the buffers of 32 misses
}

}  // namespace
}  // namespace ombrix
