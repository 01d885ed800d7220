// The blob file as a buffered file: creating and opening, the header checks and repairs,
// header stamps, and the cache values of this file kind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/ombrix_version.h"
#include "engine/storage/ombrix_blob_file.h"
#include "engine/support/ombrix_bytes.h"
#include "unit/support/blob_file_support.h"

namespace ombrix {
namespace {

namespace blobformat = testing::blobformat;
using testing::BlobErrorCodeOf;
using testing::BlobFileScratch;
using testing::PatternBytes;

// Drives a blob file through its life on a scratch file: it is created, written, closed, altered
// byte by byte on disk or in memory, and opened again to see what is accepted, refused or
// repaired. Header fields live in memory while the file is open, so tests that damage stored bytes
// close it first and open it afterwards. Errors are caught as codes, 0 meaning that nothing was
// raised. Engine settings are shared by the whole test program, so a test that changes one puts it
// back.
TEST(StorageBlobFile, CreatedFileHasAFreshHeader) {
    BlobFileScratch Scratch(512);
    TOMBRIXBlobFile& File = Scratch.Create();  // created, header written, opened again
    EXPECT_EQ(File.GetIOBlocksUsed(), 0u);
    EXPECT_EQ(File.GetNextFreeBlockNumber(), 1u) << "an empty free chain hands out the ending block";
    Scratch.Close();

    const std::vector<uint8_t> Bytes = Scratch.Bytes();
    ASSERT_EQ(Bytes.size(), 512u);
    std::vector<uint8_t> Expected(512, 0);
    StoreLE32(&Expected[0], 1);  // written once
    Expected[8] = 6;
    std::memcpy(&Expected[9], Engine().SignatureDigest.data(), 16);
    StoreLE32(&Expected[29], 1);
    Expected[33] = 1;  // written because it was dirty
    EXPECT_EQ(Bytes, Expected);
}

// A block of 256 bytes keeps 18 for its own header and holds 238 of data, so 1000 bytes take five
// blocks: four full ones carry 952 and the fifth the last 48.
TEST(StorageBlobFile, OpenReadsTheHeaderAndClearsTheDirtyMark) {
    BlobFileScratch Scratch(256);
    Scratch.Create();
    TOMBRIXBlobBuffer Buffer;
    Scratch.Write(Buffer, PatternBytes(1000), 3);
    Scratch.Close();
    TOMBRIXBlobFile& File = Scratch.Open();
    EXPECT_EQ(File.GetIOBlocksUsed(), 5u);
    EXPECT_EQ(File.Header().VersionNum(), 6);
    EXPECT_FALSE(File.HeaderDirty()) << "the stored mark is ignored when read";
    EXPECT_FALSE(File.WriteHeader(false)) << "nothing to write";
    const uint32_t Stamp = File.GetLastUpdateStamp();
    // Forcing writes even a clean header, and the write itself raises the stamp by one. An
    // unforced write of a clean header returns false.
    EXPECT_TRUE(File.WriteHeader(true));
    EXPECT_EQ(File.GetLastUpdateStamp(), Stamp + 1);
    Scratch.Close();
    EXPECT_EQ(Scratch.Bytes()[blobformat::kIsDirty], 0) << "a forced write of a clean header stores 0";
}

// Code is the error expected from opening a file with that version byte; 0 stands for a successful
// open.
struct VersionCase {
    uint8_t Version;
    uint16_t Code;
};

class StorageBlobVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(StorageBlobVersion, OpenChecksTheVersionByte) {
    BlobFileScratch Scratch(512);
    Scratch.Create();
    Scratch.Close();
    // Only the one version byte is replaced, so the signature stays valid and the outcome depends
    // on the version alone.
    testing::WriteFileBytes(Scratch.Name, true, blobformat::kVersionNum, {GetParam().Version});
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.Open(); }), GetParam().Code);
    if (GetParam().Code != 0) {
        EXPECT_EQ(Engine().LastErrorTableName, "BlobTable");
        EXPECT_FALSE(Scratch.File->IsOpen()) << "a file that fails its checks is closed again";
    }
}

// Version 6 is the only one here that opens. Lower values are reported as an old version, higher
// ones as a bad signature, with 5 and 7 testing both sides of the boundary.
INSTANTIATE_TEST_SUITE_P(StorageBlob, StorageBlobVersion,
                         ::testing::Values(VersionCase{6, 0}, VersionCase{0, OMBRIX_OLDVERSION},
                                           VersionCase{5, OMBRIX_OLDVERSION}, VersionCase{7, OMBRIX_BADSIGNATURE},
                                           VersionCase{9, OMBRIX_BADSIGNATURE},
                                           VersionCase{255, OMBRIX_BADSIGNATURE}));

// Two digests are accepted, the configured one and the built-in one. The first half stores a
// digest that is neither; the second stores the built-in digest while a different signature is
// configured.
TEST(StorageBlobFile, OpenChecksTheSignature) {
    BlobFileScratch Scratch(512);
    Scratch.Create();
    Scratch.Close();
    std::vector<uint8_t> Foreign(16);
    const TMD5Digest Digest = MD5Digest(std::string_view("somebody else"));
    std::memcpy(Foreign.data(), Digest.data(), 16);
    testing::WriteFileBytes(Scratch.Name, true, blobformat::kFileSignature, Foreign);
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.Open(); }), OMBRIX_BADSIGNATURE);

    // The built-in signature is accepted whatever signature is configured.
    const std::string Saved = Engine().Signature;
    Engine().SetSignature("another engine");
    const TMD5Digest& BuiltIn = Engine().DefaultSignatureDigest();
    testing::WriteFileBytes(Scratch.Name, true, blobformat::kFileSignature,
                            std::vector<uint8_t>(BuiltIn.begin(), BuiltIn.end()));
    const uint16_t Code = BlobErrorCodeOf([&] { Scratch.Open(); });
    // The configured signature is restored before the result is checked. The code was captured
    // instead of thrown, so a refused open still gets here and later tests see the usual engine.
    Engine().SetSignature(Saved);
    EXPECT_EQ(Code, 0);
}

TEST(StorageBlobFile, ShortHeaderRaisesAReadError) {
    BlobFileScratch Scratch(512);
    Scratch.Create();
    Scratch.Close();
    // Leaves 100 of the 512 header bytes, so the header read comes up short before any field can
    // be judged.
    testing::TruncateFileBytes(Scratch.Name, true, 100);
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.Open(); }), OMBRIX_READERR);
}

TEST(StorageBlobFile, BlockSizeOutsideItsRangeIsRefused) {
    // 18 is exactly the size of a block header and would leave no room for data. 63 falls one
    // short of the 64 that other tests use successfully, and 65537 is one more than 65536.
    for (uint32_t Size : {0u, 18u, 63u, 65537u}) {
        BlobFileScratch Scratch(Size);
        EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.Create(); }), OMBRIX_HEADERCORRUPT) << Size;
    }
}

// With 64-byte blocks each holds 46 data bytes, so 46 * 3 bytes fill blocks 1 to 3 and the ending
// block is 4. A head of 0 means an empty free chain, and 1 and 3 are the first and last existing
// blocks.
TEST(StorageBlobFile, CheckHeaderAcceptsOnlyExistingFreeBlocks) {
    BlobFileScratch Scratch(64);
    Scratch.Create();
    TOMBRIXBlobBuffer Buffer;
    Scratch.Write(Buffer, PatternBytes(46 * 3), 1);
    TOMBRIXBlobFile& File = *Scratch.File;
    for (uint32_t Head : {0u, 1u, 3u}) {
        File.SetNextFreeBlockNumber(Head);
        EXPECT_EQ(BlobErrorCodeOf([&] { File.CheckHeader(); }), 0) << Head;
    }
    // Block 4 is the next one to be added, not one that exists, so it cannot be the head of the
    // free chain.
    File.SetNextFreeBlockNumber(4);
    EXPECT_EQ(BlobErrorCodeOf([&] { File.CheckHeader(); }), OMBRIX_HEADERCORRUPT);
    // Empties the chain again so that the scratch file is not left with a head past its last
    // block.
    File.SetNextFreeBlockNumber(0);
}

TEST(StorageBlobFile, FreeChainHeadMarksTheHeaderDirtyOnlyOnChange) {
    BlobFileScratch Scratch(64);
    Scratch.Create();
    TOMBRIXBlobFile& File = *Scratch.File;
    ASSERT_FALSE(File.HeaderDirty());
    // The head is already 0 in a new file, so storing 0 again must not cause a header write.
    File.SetNextFreeBlockNumber(0);
    EXPECT_FALSE(File.HeaderDirty());
    File.SetNextFreeBlockNumber(1);
    EXPECT_TRUE(File.HeaderDirty());
    EXPECT_EQ(File.GetNextFreeBlockNumber(), 1u);
}

// --- Repair ------------------------------------------------------------------------------

struct RepairCase {
    const char* Name;
    int64_t ExtraTail;        // bytes added after the last whole block
    // The sound value is 5 for four blocks, so a delta of -2 stores 3 and a delta of 3 stores 8.
    int32_t EndingDelta;      // added to NextEndingBlock in the header
    uint32_t FreeHead;        // NextFreeBlock in the header
    // Messages expected from a verifying run, in the order they are logged. An empty list marks a
    // sound header.
    std::vector<std::string> Messages;
};

class StorageBlobRepair : public ::testing::TestWithParam<RepairCase> {};

// Runs the same damaged file through a verifying pass and then a repairing pass. The damage is
// made while the file is closed, since an open file works from its header in memory.
TEST_P(StorageBlobRepair, VerifyReportsAndRepairFixes) {
    const RepairCase& Case = GetParam();
    BlobFileScratch Scratch(64);
    Scratch.Create();
    TOMBRIXBlobBuffer Buffer;
    Scratch.Write(Buffer, PatternBytes(46 * 4), 1);  // four blocks
    Scratch.Close();
    // The four blocks end at 512 + 4 * 64 = 768, so the extra bytes start there and form an
    // incomplete fifth block.
    if (Case.ExtraTail > 0) testing::WriteFileBytes(Scratch.Name, true, 512 + 4 * 64, std::vector<uint8_t>(Case.ExtraTail, 7));
    Scratch.PatchHeader(blobformat::kNextEndingBlock, static_cast<uint32_t>(5 + Case.EndingDelta));
    Scratch.PatchHeader(blobformat::kNextFreeBlock, Case.FreeHead);

    // Opening succeeds even with a wrong block count or a free head of 1000. Those fields are
    // judged by RepairHeader here, not by the open.
    TOMBRIXBlobFile& File = Scratch.Open();
    // The second argument asks for verification only. The result is true just when nothing was
    // found wrong.
    EXPECT_EQ(File.RepairHeader(nullptr, true), Case.Messages.empty());
    EXPECT_EQ(Scratch.Owner.Log, Case.Messages);
    EXPECT_EQ(File.Header().NextEndingBlock(), static_cast<uint32_t>(5 + Case.EndingDelta)) << "verifying changes nothing";
    EXPECT_FALSE(File.HeaderDirty());

    Scratch.Owner.Log.clear();
    // A repairing pass also returns false when it found errors, although it has fixed them. A
    // caller must not take false to mean that the repair failed.
    EXPECT_EQ(File.RepairHeader(nullptr, false), Case.Messages.empty());
    std::vector<std::string> Fixed;
    for (const std::string& Message : Case.Messages) Fixed.push_back(Message + ", error fixed");
    EXPECT_EQ(Scratch.Owner.Log, Fixed);
    // Whatever count was stored, the four whole blocks in the file bring the ending block back to
    // 5.
    EXPECT_EQ(File.Header().NextEndingBlock(), 5u);
    // A head of 0 to 4 is kept, and one past the last block becomes 0, which gives up the free
    // chain. A head of 4 passes although block 4 belongs to the value, because only the range is
    // looked at.
    EXPECT_EQ(File.Header().NextFreeBlock(), Case.FreeHead <= 4 ? Case.FreeHead : 0u);
    EXPECT_TRUE(File.HeaderDirty()) << "a repair always leaves the header to be written";
    Scratch.Close();
    // The incomplete tail is gone, leaving the header and four whole blocks, 768 bytes.
    EXPECT_EQ(Scratch.Bytes().size(), 512u + 4 * 64u);

    // The repaired file verifies clean and its value reads.
    Scratch.Owner.Log.clear();
    Scratch.Open();
    EXPECT_TRUE(Scratch.File->RepairHeader(nullptr, true));
    EXPECT_TRUE(Scratch.Owner.Log.empty());
    EXPECT_EQ(Scratch.Read(1, 1), PatternBytes(46 * 4));
}

// The last case combines all three kinds of damage: 63 extra bytes, one short of a whole block, a
// stored ending block of 5 + 7 = 12, and a free head of 1000.
INSTANTIATE_TEST_SUITE_P(
    StorageBlob, StorageBlobRepair,
    ::testing::Values(RepairCase{"Sound", 0, 0, 0, {}}, RepairCase{"SoundWithFreeHead", 0, 0, 4, {}},
                      RepairCase{"PartialTail", 30, 0, 0, {"BLOB blocks not aligned on even block size boundaries"}},
                      RepairCase{"CountTooHigh", 0, 3, 0, {"Physical BLOB block count not correct"}},
                      RepairCase{"CountTooLow", 0, -2, 0, {"Physical BLOB block count not correct"}},
                      RepairCase{"FreeHeadPastEnd", 0, 0, 5, {"Invalid free BLOB block pointer in header"}},
                      RepairCase{"Everything",
                                 63,
                                 7,
                                 1000,
                                 {"BLOB blocks not aligned on even block size boundaries",
                                  "Physical BLOB block count not correct",
                                  "Invalid free BLOB block pointer in header"}}),
    [](const ::testing::TestParamInfo<RepairCase>& Info) { return Info.param.Name; });

TEST(StorageBlobFile, RepairSetsTheVersion) {
    BlobFileScratch Scratch(64);
    TOMBRIXBlobFile& File = Scratch.Create();
    // Nothing is wrong with a new file, so the result is true, yet the version is set and the
    // header still becomes dirty.
    EXPECT_TRUE(File.RepairHeader(nullptr, false));
    EXPECT_EQ(File.Header().VersionNum(), OMBRIX_TABLE_VERSION_BYTE);
    EXPECT_TRUE(File.HeaderDirty());
}

// --- Stamps and change detection ---------------------------------------------------------

TEST(StorageBlobFile, AnotherWriterIsSeenThroughTheStamp) {
    BlobFileScratch Scratch(128);
    TOMBRIXBlobFile& Mine = Scratch.Create();
    EXPECT_FALSE(Mine.CheckForChanges());

    testing::TestTableOwner OtherOwner("BlobTable");
    TOMBRIXBlobFile Other(&OtherOwner, Scratch.Name, true, 128);
    Other.OpenFile();
    TOMBRIXBlobBuffer Buffer;
    Buffer.Buffer = PatternBytes(300);
    Buffer.Signature = 4;
    Other.WriteBlob(nullptr, Buffer);
    // The blocks go out before the header. The new stamp is what makes other users look again, so
    // the data it announces must already be in the file.
    Other.FlushBuffers();
    EXPECT_TRUE(Other.WriteHeader(false));
    EXPECT_TRUE(OtherOwner.Written);
    Other.CloseFile();

    EXPECT_TRUE(Mine.CheckForChanges());
    // Blocks of 128 bytes hold 110 data bytes, so 300 bytes need three.
    EXPECT_EQ(Mine.GetIOBlocksUsed(), 3u) << "the header was read again";
    // Reading the header again also took over its stamp, so a second check finds no difference.
    EXPECT_FALSE(Mine.CheckForChanges());
    EXPECT_EQ(Scratch.Read(1, 4), PatternBytes(300));
}

TEST(StorageBlobFile, UpdateHeaderStampMarksTheTableWritten) {
    BlobFileScratch Scratch(128);
    TOMBRIXBlobFile& File = Scratch.Create();
    // Cleared first, so that the mark checked below can only come from UpdateHeaderStamp.
    Scratch.Owner.Written = false;
    const uint32_t Stamp = File.GetLastUpdateStamp();
    File.UpdateHeaderStamp();
    EXPECT_EQ(File.GetLastUpdateStamp(), Stamp + 1);
    EXPECT_TRUE(File.HeaderDirty());
    EXPECT_TRUE(Scratch.Owner.Written);
}

TEST(StorageBlobFile, ClearHeaderEmptiesTheFile) {
    BlobFileScratch Scratch(128);
    TOMBRIXBlobFile& File = Scratch.Create();
    TOMBRIXBlobBuffer Buffer;
    Scratch.Write(Buffer, PatternBytes(1000), 2);
    // A head other than 0 gives ClearHeader a free chain to drop as well as blocks.
    File.SetNextFreeBlockNumber(3);
    const uint32_t StampBefore = File.GetLastUpdateStamp();
    File.ClearHeader();
    EXPECT_EQ(File.GetIOBlocksUsed(), 0u);
    EXPECT_EQ(File.Header().NextFreeBlock(), 0u);
    // Resetting the stamp could bring back a value that another user of the file has already seen,
    // and the change would go unnoticed.
    EXPECT_EQ(File.GetLastUpdateStamp(), StampBefore) << "the stamp keeps counting";
    EXPECT_TRUE(File.HeaderDirty());
    EXPECT_EQ(Scratch.Bytes().size(), 512u);

    // The file is usable from scratch.
    TOMBRIXBlobBuffer Fresh;
    Scratch.Write(Fresh, PatternBytes(50, 3), 9);
    // Numbering starts again at 1, since neither the old ending block nor the old free chain is
    // left.
    EXPECT_EQ(Fresh.BlockNumber, 1u);
    Scratch.Reopen();
    EXPECT_EQ(Scratch.Read(1, 9), PatternBytes(50, 3));
}

// --- Cache values ------------------------------------------------------------------------

TEST(StorageBlobFile, CacheValuesOfThisFileKind) {
    BlobFileScratch Scratch(512);
    TOMBRIXBlobFile& File = Scratch.Create();
    EXPECT_EQ(File.GetIOBlockSize(), 512u);
    // The buffer covers only the data area, 512 - 18 = 494 bytes, while the I/O block size
    // includes the block header.
    EXPECT_EQ(File.GetBufferSize(), 494u);
    EXPECT_EQ(File.GetHeaderSize(), 512u);
    EXPECT_EQ(File.GetMRUBuffers(), 4u);
    EXPECT_EQ(File.GetBufferExpand(), 32u);
    EXPECT_EQ(File.GetReadAheadLimit(), 1u);
    EXPECT_EQ(File.ReadAheadBuffers(), 1u);
    EXPECT_EQ(File.GetMaxBufferCount(), std::max(1u, std::min(Engine().MaxBlobBufferSize / 494, Engine().MaxBlobBufferCount)));
    EXPECT_EQ(File.GetReadAheadCount(nullptr, 0, rdForward), 0u) << "no value is being read";

    const uint32_t SavedSize = Engine().MaxBlobBufferSize;
    const uint32_t SavedCount = Engine().MaxBlobBufferCount;
    // 4943 / 494 gives 10 whole buffers and the remaining 3 bytes buy none. The count limit of 100
    // does not apply until it is lowered to 4 below.
    Engine().MaxBlobBufferSize = 494 * 10 + 3;
    Engine().MaxBlobBufferCount = 100;
    EXPECT_EQ(File.GetMaxBufferCount(), 10u);
    Engine().MaxBlobBufferCount = 4;
    EXPECT_EQ(File.GetMaxBufferCount(), 4u);
    // 100 / 494 is 0 in whole numbers, which the lower bound raises to 1.
    Engine().MaxBlobBufferSize = 100;
    EXPECT_EQ(File.GetMaxBufferCount(), 1u) << "never below one";
    // These limits belong to the shared engine, so they go back to their saved values before
    // further checks.
    Engine().MaxBlobBufferSize = SavedSize;
    Engine().MaxBlobBufferCount = SavedCount;

    EXPECT_EQ(File.GetIOBlocksUsed(), 0u);
    File.IncIOBlocksUsed();
    EXPECT_EQ(File.GetIOBlocksUsed(), 1u);
    EXPECT_TRUE(File.HeaderDirty());
    EXPECT_EQ(BlobErrorCodeOf([&] { File.RaiseBuffersCorrupt(); }), OMBRIX_MEMOCORRUPT);
}

// Block numbers start at 1, and 0 serves as the "no block" mark in links. Blocks obtained from
// AllocateBlock or GetBlock are held by a use count and must be given back with PutBuffer.
TEST(StorageBlobFile, BlockZeroIsNoBlock) {
    BlobFileScratch Scratch(128);
    Scratch.Create();
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.File->GetBlock(nullptr, 0); }), OMBRIX_MEMOCORRUPT);
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.File->GetBlock(nullptr, 1); }), OMBRIX_MEMOCORRUPT) << "past the end";
    TOMBRIXBlock* Block = Scratch.File->AllocateBlock(nullptr);
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(Block->Number(), 1u);
    EXPECT_TRUE(Block->IsDirty());
    EXPECT_EQ(Block->UseCount(), 1);
    Scratch.File->PutBuffer(Block);
    TOMBRIXBlock* Again = Scratch.File->GetBlock(nullptr, 1);
    // The released block stays in the cache, so asking for its number returns the same object.
    EXPECT_EQ(Again, Block);
    Scratch.File->PutBuffer(Again);
}

TEST(StorageBlobFile, PhysicalFileRoundTrip) {
    const std::filesystem::path Directory = std::filesystem::temp_directory_path() / "ombrix_blob_test";
    std::filesystem::create_directories(Directory);
    {
        BlobFileScratch Scratch(1024, false, "physical", Directory.string() + "/");
        Scratch.Owner.Encrypt("disk");
        Scratch.Create();
        TOMBRIXBlobBuffer Buffer;
        Buffer.Compression = 4;
        const std::vector<uint8_t> Value = testing::TextBytes(50000);
        Scratch.Write(Buffer, Value, 33);
        // Reopening makes the read start from the stored file, so encryption and compression are
        // undone from disk. The compression level is passed to the read again.
        Scratch.Reopen();
        EXPECT_EQ(Scratch.Read(Buffer.BlockNumber, 33, 4), Value);
        Scratch.Close();
        EXPECT_TRUE(std::filesystem::exists(Scratch.Name));
        EXPECT_EQ(std::filesystem::file_size(Scratch.Name), Scratch.Bytes().size());
    }
    // With an error code argument a failed removal does not throw, so cleanup cannot fail the
    // test.
    std::error_code Ignored;
    std::filesystem::remove_all(Directory, Ignored);
}

}  // namespace
}  // namespace ombrix
