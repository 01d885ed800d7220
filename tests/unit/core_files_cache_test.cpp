// The block cache of buffered files: new blocks, hits, read-ahead windows, replacement on
// exclusive and shared files, grouped write-back, shrinking, encryption and change detection.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ombrix_buffered_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_password.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/core_files_test_file.h"
#include "unit/support/test_table_owner.h"

namespace ombrix {
namespace {

using testing::AppendBlocks;
using testing::Raised;
using testing::ReadDiskFile;
using testing::ScratchDirectory;
using testing::TestBlockFile;
using testing::TestFileLayout;
using testing::TestTableOwner;

constexpr uint32_t kBlock = 64;

uint8_t FillOf(uint32_t Number) { return static_cast<uint8_t>(Number * 3 + 1); }

class CoreFilesCache : public ::testing::TestWithParam<bool> {
protected:
    bool InMemory() const { return GetParam(); }
    std::string Name() const { return Dir / "cache.tst"; }

    // A new file (opened exclusively by its creator) with Blocks blocks on disk.
    std::unique_ptr<TestBlockFile> Created(uint32_t Blocks, TestFileLayout Layout = {}) {
        auto File = std::make_unique<TestBlockFile>(&Owner, Name(), InMemory(), Layout);
        File->CreateFile();
        AppendBlocks(*File, Blocks, FillOf);
        return File;
    }
    // The same file opened again, shared and with a cold cache.
    std::unique_ptr<TestBlockFile> Reopened(TestFileLayout Layout = {}, bool Exclusive = false) {
        auto File = std::make_unique<TestBlockFile>(&Owner, Name(), InMemory(), Layout);
        File->SetExclusive(Exclusive);
        File->OpenFile();
        return File;
    }
    std::unique_ptr<TestBlockFile> SharedWith(uint32_t Blocks, TestFileLayout Layout = {}) {
        Created(Blocks, Layout)->CloseFile();
        return Reopened(Layout);
    }
    TOMBRIXBuffer* Get(TestBlockFile& File, uint32_t Number, bool ReadAhead = false,
                       TOMBRIXReadDirection Direction = rdNone) {
        TOMBRIXBuffer* Buffer = nullptr;
        EXPECT_TRUE(File.GetBuffer(nullptr, 0, Number, ReadAhead, Direction, Buffer));
        EXPECT_NE(Buffer, nullptr);
        return Buffer;
    }
    // Fetches, checks the contents and releases a block.
    void Touch(TestBlockFile& File, uint32_t Number, bool ReadAhead = false, TOMBRIXReadDirection Direction = rdNone) {
        TOMBRIXBuffer* Buffer = Get(File, Number, ReadAhead, Direction);
        EXPECT_EQ(Buffer->Number(), Number);
        EXPECT_EQ(Buffer->Data()[0], FillOf(Number)) << "block " << Number;
        EXPECT_EQ(Buffer->Data()[kBlock - 1], FillOf(Number)) << "block " << Number;
        File.PutBuffer(Buffer);
    }
    void Modify(TestBlockFile& File, uint32_t Number, uint8_t Fill) {
        TOMBRIXBuffer* Buffer = Get(File, Number);
        std::memset(Buffer->Data(), Fill, Buffer->Size());
        Buffer->SetDirty();
        File.PutBuffer(Buffer);
    }
    // The block as stored (through a second, cold opener for memory files).
    std::vector<uint8_t> Stored(TestBlockFile& File, uint32_t Number) {
        std::vector<uint8_t> Bytes(kBlock);
        File.ReadAt(TestBlockFile::kHeaderSize + static_cast<int64_t>(Number - 1) * kBlock, Bytes.data(), kBlock);
        return Bytes;
    }
    void TearDown() override { Engine().DeleteFile(Name(), true); }

    ScratchDirectory Dir;
    TestTableOwner Owner;
};

INSTANTIATE_TEST_SUITE_P(CoreFiles, CoreFilesCache, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Memory" : "Physical"; });

TEST_P(CoreFilesCache, NewBlockAtTheEndIsZeroedWithoutARead) {
    auto File = Created(2);
    File->InitializeBuffers();
    TOMBRIXBuffer* Buffer = Get(*File, 3);
    EXPECT_EQ(Buffer->Number(), 3u);
    EXPECT_EQ(Buffer->UseCount(), 1);
    for (uint32_t I = 0; I < kBlock; ++I) ASSERT_EQ(Buffer->Data()[I], 0);
    EXPECT_EQ(File->GetIOBlocksUsed(), 3u);
    EXPECT_TRUE(File->HeaderDirty());
    EXPECT_EQ(File->CacheHits(), 1u);
    EXPECT_EQ(File->Reads(), 0u);
    EXPECT_EQ(File->GetFileSize(), 512 + 3 * kBlock);
    File->PutBuffer(Buffer);
    EXPECT_EQ(File->QueuedWrites(), 0u);  // not dirty: nothing to write
}

TEST_P(CoreFilesCache, BlockZeroAndGrowthPastTheLimitAreRefused) {
    TestFileLayout Layout;
    Layout.MaxBlocks = 3;
    auto File = Created(3, Layout);
    TOMBRIXBuffer* Buffer = nullptr;
    const auto Corrupt = Raised([&] { File->GetBuffer(nullptr, 0, 0, false, rdNone, Buffer); });
    EXPECT_EQ(Corrupt.Code, OMBRIX_FILECORRUPT);
    EXPECT_EQ(Corrupt.TableName, "TestTable");  // table files name their table
    EXPECT_EQ(Raised([&] { File->GetBuffer(nullptr, 0, 4, false, rdNone, Buffer); }).Code, OMBRIX_TABLEFULL);
    EXPECT_EQ(File->GetIOBlocksUsed(), 3u);
    EXPECT_EQ(Buffer, nullptr);
}

TEST_P(CoreFilesCache, HitsReturnTheSameBufferWithoutReading) {
    auto File = SharedWith(8);
    TOMBRIXBuffer* First = Get(*File, 5);
    File->PutBuffer(First);
    EXPECT_EQ(File->Reads(), 1u);
    EXPECT_EQ(File->CacheMisses(), 1u);
    for (uint32_t N : {6u, 7u, 8u, 1u, 2u}) Touch(*File, N);  // 5 falls out of the probe depth
    const uint64_t Reads = File->Reads();
    TOMBRIXBuffer* Again = Get(*File, 5);
    EXPECT_EQ(Again, First);
    EXPECT_EQ(File->Reads(), Reads);
    EXPECT_EQ(File->CacheHits(), 1u);
    // Several holders: the use count counts them.
    TOMBRIXBuffer* Twice = Get(*File, 5);
    EXPECT_EQ(Twice->UseCount(), 2);
    File->PutBuffer(Twice);
    File->PutBuffer(Again);
    EXPECT_EQ(Again->UseCount(), 0);
    EXPECT_EQ(File->CacheHits(), 2u);
}

TEST_P(CoreFilesCache, SequentialReadUsesReadAhead) {
    TestFileLayout Layout;
    Layout.MaxBuffers = 64;
    Layout.ReadAheadLimit = 8;
    auto File = SharedWith(64, Layout);
    Owner.ReadAhead = 100;  // the cursor would like more than the file allows
    for (uint32_t N = 1; N <= 64; ++N) Touch(*File, N, true, rdForward);
    EXPECT_EQ(File->Reads(), 8u);  // 64 blocks, 8 per read
    EXPECT_EQ(File->CacheMisses(), 8u);
    EXPECT_EQ(File->CacheHits(), 56u);
    EXPECT_EQ(File->TotalReads(), 64u * kBlock);
    // Without read-ahead every block is a read of its own.
    File->FreeBuffers();
    File->InitializeBuffers();
    for (uint32_t N = 1; N <= 16; ++N) Touch(*File, N);
    EXPECT_EQ(File->Reads(), 16u);
}

TEST_P(CoreFilesCache, ReadAheadWindowStopsAtCachedBlocksAndFileEnds) {
    TestFileLayout Layout;
    Layout.MaxBuffers = 64;
    Layout.ReadAheadLimit = 8;
    auto File = SharedWith(30, Layout);
    Owner.ReadAhead = 8;
    struct Step {
        uint32_t Block;
        TOMBRIXReadDirection Direction;
        uint64_t BlocksRead;  // by this step
    };
    const Step Steps[] = {
        {5, rdNone, 1},       // block 5 alone
        {1, rdForward, 4},    // 1 to 4: stops before the cached block 5
        {20, rdBackward, 8},  // 13 to 20: the read-ahead count
        {12, rdBackward, 7},  // 6 to 12: stops after the cached block 5
        {28, rdForward, 3},   // 28 to 30: the end of the file
        {22, rdBackward, 2},  // 21 to 22: stops after the cached block 20
    };
    uint64_t Before = 0;
    for (const Step& S : Steps) {
        Touch(*File, S.Block, true, S.Direction);
        EXPECT_EQ(File->TotalReads() / kBlock - Before, S.BlocksRead) << "block " << S.Block;
        Before = File->TotalReads() / kBlock;
    }
    EXPECT_EQ(File->Reads(), 6u);
    // Every block read came out right.
    for (uint32_t N : {1u, 4u, 7u, 12u, 13u, 21u, 22u, 28u, 30u}) Touch(*File, N);
    EXPECT_EQ(File->Reads(), 6u);
    // Backward from block 3 stops at block 1.
    File->FreeBuffers();
    Touch(*File, 3, true, rdBackward);
    EXPECT_EQ(File->TotalReads() / kBlock - Before, 3u);
}

TEST_P(CoreFilesCache, SixteenDirtyBuffersFlushOnTheSeventeenthAndTheOldestIsReused) {
    TestFileLayout Layout;
    Layout.MaxBuffers = 16;
    auto File = std::make_unique<TestBlockFile>(&Owner, Name(), InMemory(), Layout);
    File->CreateFile();  // exclusive
    ASSERT_TRUE(File->Exclusive());
    std::vector<TOMBRIXBuffer*> Seen;
    for (uint32_t N = 1; N <= 16; ++N) {
        TOMBRIXBuffer* Buffer = Get(*File, N);
        std::memset(Buffer->Data(), FillOf(N), kBlock);
        Buffer->SetDirty();
        File->PutBuffer(Buffer);
        Seen.push_back(Buffer);
    }
    EXPECT_EQ(File->BufferCount(), 16u);
    EXPECT_EQ(File->Writes(), 0u);
    TOMBRIXBuffer* Seventeenth = Get(*File, 17);
    EXPECT_EQ(File->Writes(), 1u);  // one run: blocks 1 to 16
    EXPECT_EQ(File->BufferCount(), 16u);
    EXPECT_EQ(File->BufferCapacity(), 16u);
    EXPECT_EQ(Seventeenth, Seen[0]);  // the least recently used buffer, renumbered
    EXPECT_EQ(File->FindBuffer(1), nullptr);
    EXPECT_EQ(Seventeenth->Data()[0], 0);
    for (uint32_t N = 2; N <= 16; ++N) EXPECT_FALSE(File->FindBuffer(N)->IsDirty());
    File->PutBuffer(Seventeenth);
    for (uint32_t N = 1; N <= 16; ++N) EXPECT_EQ(Stored(*File, N), std::vector<uint8_t>(kBlock, FillOf(N)));
    EXPECT_TRUE(Owner.Written);
}

TEST_P(CoreFilesCache, InsideATransactionAFullExclusiveCacheGrowsInsteadOfWriting) {
    // The changes of a transaction live only in the cache until commit: writing them early
    // to make room would leave them on disk after a rollback.
    TestFileLayout Layout;
    Layout.MaxBuffers = 16;
    Owner.InTransaction = true;
    auto File = std::make_unique<TestBlockFile>(&Owner, Name(), InMemory(), Layout);
    File->CreateFile();  // exclusive
    for (uint32_t N = 1; N <= 16; ++N) Modify(*File, N, FillOf(N));
    TOMBRIXBuffer* Seventeenth = Get(*File, 17);
    EXPECT_EQ(File->Writes(), 0u);
    EXPECT_EQ(File->BufferCount(), 17u);
    EXPECT_GT(File->BufferCapacity(), 16u);
    for (uint32_t N = 1; N <= 16; ++N) EXPECT_TRUE(File->FindBuffer(N)->IsDirty()) << N;
    File->PutBuffer(Seventeenth);
}

TEST_P(CoreFilesCache, AReadAheadIntoAFullCacheOfChangesKeepsTheBlockAskedFor) {
    // Every buffer but one holds a change the cache must keep: the blocks read ahead must
    // not push out the block the read is for, which they would take as the only clean one.
    TestFileLayout Layout;
    Layout.MaxBuffers = 16;
    Layout.ReadAheadLimit = 8;
    Owner.ReadAhead = 8;
    Owner.InTransaction = true;
    auto File = Created(32, Layout);
    File->FreeBuffers();
    File->InitializeBuffers();
    for (uint32_t N = 1; N <= 15; ++N) Modify(*File, N, FillOf(N));
    Touch(*File, 20, true, rdForward);
    EXPECT_EQ(File->Reads(), 16u);  // the fifteen changed blocks, then 20 with what follows
    for (uint32_t N = 20; N <= 27; ++N) EXPECT_NE(File->FindBuffer(N), nullptr) << N;
    for (uint32_t N = 1; N <= 15; ++N) EXPECT_TRUE(File->FindBuffer(N)->IsDirty()) << N;
    for (uint32_t N = 21; N <= 27; ++N) Touch(*File, N, true, rdForward);
    EXPECT_EQ(File->Reads(), 16u);
}

TEST_P(CoreFilesCache, FlushWritesOneTransferPerRunOfConsecutiveBlocks) {
    auto File = SharedWith(12);
    for (uint32_t N : {10u, 3u, 2u, 8u, 4u, 7u}) Modify(*File, N, static_cast<uint8_t>(0xA0 + N));
    EXPECT_EQ(File->QueuedWrites(), 6u);
    Modify(*File, 3, 0xA3);  // already queued: not twice
    EXPECT_EQ(File->QueuedWrites(), 6u);
    EXPECT_TRUE(File->FlushBuffers());
    EXPECT_EQ(File->Writes(), 3u);  // 2-4, 7-8, 10
    EXPECT_EQ(File->QueuedWrites(), 0u);
    for (uint32_t N = 1; N <= 12; ++N) {
        const bool Changed = N == 2 || N == 3 || N == 4 || N == 7 || N == 8 || N == 10;
        EXPECT_EQ(Stored(*File, N), std::vector<uint8_t>(kBlock, Changed ? 0xA0 + N : FillOf(N))) << N;
        EXPECT_FALSE(File->FindBuffer(N) != nullptr && File->FindBuffer(N)->IsDirty());
    }
    EXPECT_FALSE(File->FlushBuffers());  // nothing left
}

TEST_P(CoreFilesCache, ExclusiveFlushSkipsBuffersInUse) {
    auto File = Created(6);
    for (uint32_t N : {1u, 2u, 3u}) Modify(*File, N, 0x55);
    TOMBRIXBuffer* Held = Get(*File, 2);  // queued, then taken again
    const uint64_t Writes = File->Writes();
    EXPECT_TRUE(File->FlushBuffers());
    EXPECT_EQ(File->Writes() - Writes, 2u);  // 1 and 3: two runs
    EXPECT_TRUE(Held->IsDirty());
    EXPECT_TRUE(Held->WriteFlag());
    File->PutBuffer(Held);
    EXPECT_TRUE(File->FlushBuffers());
    EXPECT_EQ(Stored(*File, 2), std::vector<uint8_t>(kBlock, 0x55));
}

TEST_P(CoreFilesCache, SharedFlushOfAQueuedBufferInUseIsCorruption) {
    auto File = SharedWith(4);
    Modify(*File, 2, 0x77);
    TOMBRIXBuffer* Held = Get(*File, 2);
    EXPECT_EQ(Raised([&] { File->FlushBuffers(); }).Code, OMBRIX_FILECORRUPT);
    EXPECT_EQ(File->QueuedWrites(), 0u);  // emptied on failure
    EXPECT_TRUE(Held->IsDirty());         // nothing written
    File->PutBuffer(Held);                 // queued again when released
    EXPECT_EQ(File->QueuedWrites(), 1u);
    EXPECT_TRUE(File->FlushBuffers());
    EXPECT_EQ(Stored(*File, 2), std::vector<uint8_t>(kBlock, 0x77));
}

TEST_P(CoreFilesCache, SharedFileRecyclesOnlyWhileWritesAndReadAheadLeaveRoom) {
    TestFileLayout Layout;
    Layout.MaxBuffers = 4;
    Layout.ReadAheadLimit = 1;
    Layout.BufferExpand = 8;
    auto File = SharedWith(12, Layout);
    for (uint32_t N = 1; N <= 4; ++N) Touch(*File, N);
    Touch(*File, 5);  // 0 queued + 1 read-ahead < 4 held: block 1 is recycled
    EXPECT_EQ(File->BufferCount(), 4u);
    EXPECT_EQ(File->FindBuffer(1), nullptr);
    for (uint32_t N : {2u, 3u, 4u}) Modify(*File, N, 0x11);
    // 3 queued + 1 read-ahead = 4 held: no victim, the cache grows by its step.
    Touch(*File, 6);
    EXPECT_EQ(File->BufferCount(), 5u);
    EXPECT_EQ(File->BufferCapacity(), 12u);
    EXPECT_EQ(File->Writes(), 0u);  // a shared file does not flush to make room
    EXPECT_NE(File->FindBuffer(5), nullptr);
}

TEST_P(CoreFilesCache, BufferAllKeepsEveryBlock) {
    TestFileLayout Layout;
    Layout.MaxBuffers = 4;
    Layout.BufferExpand = 4;
    auto File = Created(20, Layout);
    File->FreeBuffers();
    File->InitializeBuffers();
    File->SetBufferAll(true);
    for (uint32_t N = 1; N <= 20; ++N) Touch(*File, N);
    EXPECT_EQ(File->BufferCount(), 20u);
    EXPECT_EQ(File->BufferCapacity(), 20u);
    for (uint32_t N = 1; N <= 20; ++N) Touch(*File, N);
    EXPECT_EQ(File->Reads(), 20u);
}

TEST_P(CoreFilesCache, AdjustBuffersShrinksToTheSetting) {
    TestFileLayout Layout;
    Layout.MaxBuffers = 16;
    auto File = Created(16, Layout);
    for (uint32_t N = 1; N <= 16; ++N) Modify(*File, N, 0x42);
    TOMBRIXBuffer* Held = Get(*File, 16);  // the most recently used, in use
    Layout.MaxBuffers = 4;
    File->SetLayout(Layout);
    File->AdjustBuffers();  // exclusive: the dirty ones are written first
    EXPECT_EQ(File->BufferCount(), 4u);
    EXPECT_EQ(File->BufferCapacity(), 4u);
    EXPECT_EQ(File->FindBuffer(16), Held);
    for (uint32_t N = 1; N <= 15; ++N) EXPECT_EQ(Stored(*File, N), std::vector<uint8_t>(kBlock, 0x42)) << N;
    // Nothing else can go: all but the held one are gone at 1.
    Layout.MaxBuffers = 1;
    File->SetLayout(Layout);
    File->AdjustBuffers();
    EXPECT_EQ(File->BufferCount(), 1u);
    Layout.MaxBuffers = 0;
    File->SetLayout(Layout);
    File->AdjustBuffers();  // the held buffer cannot be freed
    EXPECT_EQ(File->BufferCount(), 1u);
    EXPECT_EQ(File->BufferCapacity(), 1u);
    File->PutBuffer(Held);
}

TEST_P(CoreFilesCache, EncryptedBlocksAreStoredEnciphered) {
    Owner.Encrypt("table password");
    auto File = Created(3);
    std::vector<uint8_t> Expected(kBlock, FillOf(2));
    Owner.Password->Encrypt(Expected.data(), kBlock);
    EXPECT_EQ(Stored(*File, 2), Expected);
    File->CloseFile();
    auto Again = Reopened();
    for (uint32_t N = 1; N <= 3; ++N) Touch(*Again, N);
    // Without the password the reader sees the cipher text.
    Again->CloseFile();
    Owner.Password.reset();
    auto Plain = Reopened();
    TOMBRIXBuffer* Buffer = Get(*Plain, 2);
    EXPECT_EQ(std::vector<uint8_t>(Buffer->Data(), Buffer->Data() + kBlock), Expected);
    Plain->PutBuffer(Buffer);
}

TEST_P(CoreFilesCache, ChangeFoundAtTheFirstMissMakesTheCallerStartOver) {
    auto File = SharedWith(4);
    Touch(*File, 1);
    Owner.Strict = false;
    Owner.ReportChange = true;
    // A hit needs no read lock.
    Touch(*File, 1);
    EXPECT_EQ(Owner.BlockReadsPrepared, 0);
    TOMBRIXBuffer* Buffer = reinterpret_cast<TOMBRIXBuffer*>(1);
    EXPECT_FALSE(File->GetBuffer(nullptr, 0, 2, false, rdNone, Buffer));
    EXPECT_EQ(Buffer, nullptr);
    EXPECT_EQ(Owner.BlockReadsPrepared, 1);
    Owner.ReportChange = false;
    Touch(*File, 2);
    EXPECT_EQ(Owner.BlockReadsPrepared, 2);
    // Strict detection locks per operation, outside the cache.
    Owner.Strict = true;
    Touch(*File, 3);
    EXPECT_EQ(Owner.BlockReadsPrepared, 2);
}

TEST_P(CoreFilesCache, ShortReadIsToleratedOnlyWhereTheBlocksMayBeUnwritten) {
    auto File = Created(2);
    // Blocks appended in the cache and counted in the header, but never written.
    for (uint32_t N = 3; N <= 4; ++N) File->PutBuffer(Get(*File, N));
    File->WriteHeader(true);
    File->FreeBuffers();
    Touch(*File, 2);
    TOMBRIXBuffer* Missing = Get(*File, 4);  // exclusive: tolerated, zero-filled
    EXPECT_EQ(Missing->Data()[0], 0);
    File->PutBuffer(Missing);
    File->CloseFile();

    auto Shared = Reopened();
    EXPECT_EQ(Shared->GetIOBlocksUsed(), 4u);
    TOMBRIXBuffer* Buffer = nullptr;
    const auto Error = Raised([&] { Shared->GetBuffer(nullptr, 0, 3, false, rdNone, Buffer); });
    EXPECT_EQ(Error.Code, OMBRIX_READERR);
    EXPECT_EQ(Error.TableName, "TestTable");
    Owner.ShortReadsTolerated = true;
    Buffer = Get(*Shared, 3);
    EXPECT_EQ(Buffer->Data()[kBlock - 1], 0);
    Shared->PutBuffer(Buffer);
}

TEST_P(CoreFilesCache, ReadRefreshesOnlyCleanUnusedBuffers) {
    auto File = SharedWith(2);
    TOMBRIXBuffer* Buffer = Get(*File, 1);
    std::vector<uint8_t> Fresh(kBlock, 0x99);
    EXPECT_FALSE(Buffer->Read(Fresh.data()));  // in use
    File->PutBuffer(Buffer);
    EXPECT_TRUE(Buffer->Read(Fresh.data()));
    EXPECT_EQ(Buffer->Data()[5], 0x99);
    Buffer->SetDirty();
    std::vector<uint8_t> Other(kBlock, 0x11);
    EXPECT_FALSE(Buffer->Read(Other.data()));  // dirty
    EXPECT_EQ(Buffer->Data()[5], 0x99);
    EXPECT_FALSE(Buffer->ReadFlag());
}

TEST_P(CoreFilesCache, StatisticsStartOverWithInitializeBuffers) {
    auto File = SharedWith(6);
    for (uint32_t N = 1; N <= 6; ++N) Touch(*File, N);
    Modify(*File, 1, 0x01);
    File->FlushBuffers();
    EXPECT_GT(File->CacheHits() + File->CacheMisses() + File->Reads() + File->TotalReads() + File->Writes(), 0u);
    File->InitializeBuffers();
    EXPECT_EQ(File->CacheHits(), 0u);
    EXPECT_EQ(File->CacheMisses(), 0u);
    EXPECT_EQ(File->Reads(), 0u);
    EXPECT_EQ(File->TotalReads(), 0u);
    EXPECT_EQ(File->Writes(), 0u);
    EXPECT_EQ(File->ReadAheadBuffers(), 4u);
    File->FreeBuffers();
    EXPECT_EQ(File->BufferCount(), 0u);
}

TEST_P(CoreFilesCache, HeaderStampTellsAnotherOpenerOfAChange) {
    auto Writer = Created(3);
    const uint32_t Stamp = Writer->GetLastUpdateStamp();
    Writer->CloseFile();
    auto Reader = Reopened();
    auto Other = Reopened();
    EXPECT_EQ(Reader->GetLastUpdateStamp(), Stamp);
    EXPECT_FALSE(Reader->CheckForChanges());
    Other->UpdateHeaderStamp();
    EXPECT_FALSE(Reader->CheckForChanges());  // not written yet
    EXPECT_TRUE(Other->WriteHeader(false));
    EXPECT_FALSE(Other->WriteHeader(false));  // clean now
    EXPECT_TRUE(Reader->CheckForChanges());
    Reader->ReadHeader();
    EXPECT_FALSE(Reader->CheckForChanges());
    // Clearing the header cuts the file after it.
    Other->ClearHeader();
    EXPECT_EQ(Other->GetSize(), TestBlockFile::kHeaderSize);
}

}  // namespace
}  // namespace ombrix
