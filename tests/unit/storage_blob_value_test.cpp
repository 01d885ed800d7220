// BLOB values in the blob file: chains written and read back, reuse of chains and free
// blocks, compression, encryption, and damaged chains.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/ombrix_blob_file.h"
#include "engine/support/ombrix_bytes.h"
#include "unit/support/blob_file_support.h"

namespace ombrix {
namespace {

namespace blobformat = testing::blobformat;
using testing::BlobErrorCodeOf;
using testing::BlobFileScratch;
using testing::CountingSignatures;
using testing::PatternBytes;
using testing::TextBytes;

// --- Round trips of sizes around the block boundaries ------------------------------------

struct SizeCase {
    // Size of a whole block, of which 18 bytes are the block's own header. A chain therefore takes
    // Bytes / (BlockSize - 18) blocks, rounded up: 300000 bytes in blocks of 4096 are 300000 /
    // 4078, so 74.
    uint32_t BlockSize;
    uint32_t Bytes;
    uint32_t Blocks;  // blocks the chain takes
};

class StorageBlobValueSizes : public ::testing::TestWithParam<SizeCase> {};

// Each case sits at or next to the point where one more block is needed. With blocks of 512, 494
// bytes fill one block exactly and 495 need a second. The value is checked in the counters first,
// then from the reopened file.
TEST_P(StorageBlobValueSizes, ReadBackWhatWasWritten) {
    const SizeCase& Case = GetParam();
    BlobFileScratch Scratch(Case.BlockSize);
    TOMBRIXBlobFile& File = Scratch.Create();
    const std::vector<uint8_t> Value = PatternBytes(Case.Bytes, Case.Bytes);
    TOMBRIXBlobBuffer Buffer;
    Scratch.Write(Buffer, Value, 77);
    EXPECT_FALSE(Buffer.IsDirty);
    // Blocks are numbered from 1, so 0 is free to mean that the value has no chain.
    EXPECT_EQ(Buffer.BlockNumber, Case.Bytes == 0 ? 0u : 1u) << "an empty value without a chain needs no block";
    EXPECT_EQ(File.GetIOBlocksUsed(), Case.Blocks);
    // The header keeps the number the next appended block will get, which is one more than the
    // blocks in use: 1 for a file without blocks.
    EXPECT_EQ(File.Header().NextEndingBlock(), Case.Blocks + 1);

    // Through a fresh open, so every byte comes from the file.
    Scratch.Reopen();
    EXPECT_EQ(Scratch.Read(Buffer.BlockNumber, 77), Value);
    // The file is the header plus whole blocks. The last block is stored at full size even if the
    // value fills only part of it.
    EXPECT_EQ(static_cast<int64_t>(Scratch.Bytes().size()),
              OMBRIX_BLOB_HEADER_SIZE + static_cast<int64_t>(Case.Blocks) * Case.BlockSize);
}

// Data per block: 64 -> 46, 512 -> 494, 100 -> 82.
INSTANTIATE_TEST_SUITE_P(StorageBlob, StorageBlobValueSizes,
                         ::testing::Values(SizeCase{512, 0, 0}, SizeCase{512, 1, 1}, SizeCase{512, 493, 1},
                                           SizeCase{512, 494, 1}, SizeCase{512, 495, 2}, SizeCase{512, 988, 2},
                                           SizeCase{512, 989, 3}, SizeCase{64, 46 * 7, 7}, SizeCase{64, 46 * 7 + 1, 8},
                                           SizeCase{100, 82 * 3, 3}, SizeCase{100, 82 * 3 + 1, 4},
                                           SizeCase{65536, 65518, 1}, SizeCase{65536, 65519, 2},
                                           SizeCase{4096, 300000, 74}));

// --- A chain of three blocks --------------------------------------------------------------

TEST(StorageBlobValue, ThousandBytesTakeThreeBlocksAtTheirOffsets) {
    // Fixes the layout on disk byte by byte, so a change of a field's place or width fails here
    // even if writing and reading still agree with each other.
    BlobFileScratch Scratch(512);
    Scratch.Create();
    const std::vector<uint8_t> Value = PatternBytes(1000);
    TOMBRIXBlobBuffer Buffer;
    Scratch.Write(Buffer, Value, 0x01020304);
    Scratch.Close();

    const std::vector<uint8_t> Bytes = Scratch.Bytes();
    // Must stop the test on failure, because the lines below index into Bytes by fixed offsets.
    ASSERT_EQ(Bytes.size(), 512u + 3 * 512u);
    EXPECT_EQ(Bytes[blobformat::kVersionNum], 6);
    EXPECT_EQ(LoadLE32(&Bytes[blobformat::kNextFreeBlock]), 0u);
    EXPECT_EQ(LoadLE32(&Bytes[blobformat::kNextEndingBlock]), 4u);
    EXPECT_EQ(0, std::memcmp(&Bytes[blobformat::kFileSignature], Engine().SignatureDigest.data(), 16));

    struct BlockExpect {
        uint32_t Prev, Next, Length, Signature, Total;
    };
    // 1000 bytes split into 494 + 494 + 12. Signature and total length stand in the first block
    // only, and the later blocks hold 0 there. A link of 0 marks either end of the chain.
    const BlockExpect Expect[3] = {{0, 2, 494, 0x01020304, 1000}, {1, 3, 494, 0, 0}, {2, 0, 12, 0, 0}};
    size_t Taken = 0;
    for (uint32_t N = 1; N <= 3; ++N) {
        // Block N starts at 512 + (N - 1) * 512: block 1 right behind the file header at 512,
        // block 3 at 1536.
        const uint8_t* Block = &Bytes[512 + (N - 1) * 512];
        const BlockExpect& E = Expect[N - 1];
        EXPECT_EQ(LoadLE32(Block + 0), E.Prev) << "block " << N;
        EXPECT_EQ(LoadLE32(Block + 4), E.Next) << "block " << N;
        EXPECT_EQ(LoadLE16(Block + 8), E.Length) << "block " << N;
        EXPECT_EQ(LoadLE32(Block + 10), E.Signature) << "block " << N;
        EXPECT_EQ(LoadLE32(Block + 14), E.Total) << "block " << N;
        // The data follows the 18 header bytes. Taken is the value's offset where this block
        // begins: 0, 494 and 988 for the three blocks.
        EXPECT_EQ(0, std::memcmp(Block + 18, Value.data() + Taken, E.Length)) << "block " << N;
        Taken += E.Length;
        // In block 3 this covers bytes 30 to 511, since only 12 data bytes are used there.
        for (uint32_t I = 18 + E.Length; I < 512; ++I) ASSERT_EQ(Block[I], 0) << "unused data of block " << N;
    }
}

TEST(StorageBlobValue, ShorterValueKeepsTheChainAndReadsExactly) {
    BlobFileScratch Scratch(512);
    TOMBRIXBlobFile& File = Scratch.Create();
    TOMBRIXBlobBuffer Buffer;
    Scratch.Write(Buffer, PatternBytes(1000, 1), 5);
    const std::vector<uint8_t> Shorter = PatternBytes(300, 2);
    // 300 bytes fit into block 1, yet blocks 2 and 3 stay linked behind it. A reader must
    // therefore stop at the total length and not at the end of the chain.
    Scratch.Write(Buffer, Shorter, 6);
    EXPECT_EQ(Buffer.BlockNumber, 1u);
    EXPECT_EQ(File.GetIOBlocksUsed(), 3u) << "the chain is never shortened";
    Scratch.Close();

    const std::vector<uint8_t> First = Scratch.RawBlock(1);
    EXPECT_EQ(LoadLE32(&First[blobformat::kTotalLength]), 300u);
    EXPECT_EQ(LoadLE32(&First[blobformat::kSignature]), 6u);
    EXPECT_EQ(LoadLE32(&First[blobformat::kNextNumber]), 2u) << "the rest of the chain stays linked";

    Scratch.Open();
    EXPECT_EQ(Scratch.Read(1, 6), Shorter);
    // A longer value later reuses the blocks left in place.
    const std::vector<uint8_t> Longer = PatternBytes(1400, 3);
    // Buffer still carries block number 1 from before the file was closed, so the write goes along
    // the old chain. 1400 bytes are 494 + 494 + 412 and fit its three blocks exactly.
    Scratch.Write(Buffer, Longer, 7);
    EXPECT_EQ(Scratch.File->GetIOBlocksUsed(), 3u);
    EXPECT_EQ(Scratch.Read(1, 7), Longer);
}

TEST(StorageBlobValue, EmptyValueOnAChainLeavesTotalLengthZero) {
    BlobFileScratch Scratch(512);
    TOMBRIXBlobFile& File = Scratch.Create();
    TOMBRIXBlobBuffer Buffer;
    Scratch.Write(Buffer, PatternBytes(700), 10);
    // Emptying a value that has a chain still writes its first block: the total length becomes 0
    // and the signature 11, so a reader holding signature 10 can tell that the value changed.
    Scratch.Write(Buffer, {}, 11);
    EXPECT_EQ(Buffer.BlockNumber, 1u) << "the chain stays with the record";
    EXPECT_EQ(File.GetIOBlocksUsed(), 2u);
    Scratch.Close();
    const std::vector<uint8_t> First = Scratch.RawBlock(1);
    EXPECT_EQ(LoadLE32(&First[blobformat::kTotalLength]), 0u);
    EXPECT_EQ(LoadLE32(&First[blobformat::kSignature]), 11u);
    Scratch.Open();
    EXPECT_TRUE(Scratch.Read(1, 11).empty());
    EXPECT_TRUE(Scratch.Read(0, 0).empty()) << "no chain at all";
}

TEST(StorageBlobValue, ChainOfAFreedSlotIsReusedWithoutGrowth) {
    BlobFileScratch Scratch(128);
    TOMBRIXBlobFile& File = Scratch.Create();
    // The deleted record's value is truncated to empty; its chain stays with the slot.
    TOMBRIXBlobBuffer Deleted;
    // Blocks of 128 hold 110 data bytes, so 500 bytes take five blocks. The 480 bytes written
    // later also need five, which is why nothing has to be appended.
    Scratch.Write(Deleted, PatternBytes(500, 4), 1);
    Scratch.Write(Deleted, {}, 2);
    const uint32_t Used = File.GetIOBlocksUsed();
    const int64_t SizeBefore = static_cast<int64_t>(Scratch.Bytes().size());

    // The next record in that slot takes over its block number.
    TOMBRIXBlobBuffer Next;
    // Setting the block number before the write is all it takes to inherit the chain. With 0 here
    // the value would get a chain of its own.
    Next.BlockNumber = Deleted.BlockNumber;
    const std::vector<uint8_t> Value = PatternBytes(480, 5);
    Scratch.Write(Next, Value, 3);
    EXPECT_EQ(Next.BlockNumber, Deleted.BlockNumber);
    EXPECT_EQ(File.GetIOBlocksUsed(), Used);
    EXPECT_EQ(static_cast<int64_t>(Scratch.Bytes().size()), SizeBefore) << "the blob file does not grow";
    EXPECT_EQ(Scratch.Read(Next.BlockNumber, 3), Value);
}

TEST(StorageBlobValue, FreeBlocksAreTakenBeforeTheFileGrows) {
    BlobFileScratch Scratch(64);
    Scratch.Create();
    // Six blocks; then blocks 5, 2 and 4 are made a free chain 5 -> 2 -> 4.
    TOMBRIXBlobBuffer Filler;
    Scratch.Write(Filler, PatternBytes(46 * 6, 6), 1);
    Scratch.Close();
    // Only the next links are patched. The freed blocks keep their old back links, lengths and, in
    // places, data, so the checks below also show that taking a free block rewrites these fields.
    Scratch.PatchBlockHeader(5, blobformat::kNextNumber, 2);
    Scratch.PatchBlockHeader(2, blobformat::kNextNumber, 4);
    Scratch.PatchBlockHeader(4, blobformat::kNextNumber, 0);
    // The free chain starts from the file header. Its order 5, 2, 4 differs from the order on
    // disk, so a writer that simply took the lowest free block would be noticed.
    Scratch.PatchHeader(blobformat::kNextFreeBlock, 5);
    TOMBRIXBlobFile& File = Scratch.Open();
    ASSERT_EQ(File.GetNextFreeBlockNumber(), 5u);

    TOMBRIXBlobBuffer Value;
    // 46 * 3 + 10 is 148 bytes: three full blocks and 10 bytes in a fourth. The free chain
    // supplies three, so the fourth must come from the end of the file.
    const std::vector<uint8_t> Bytes = PatternBytes(46 * 3 + 10, 7);  // four blocks
    Scratch.Write(Value, Bytes, 9);
    EXPECT_EQ(Value.BlockNumber, 5u) << "the head of the free chain first";
    EXPECT_EQ(File.GetIOBlocksUsed(), 7u) << "three free blocks and one appended";
    // Taking the last free block must leave 0 as the head, or the next value would be given a
    // block that is already in use.
    EXPECT_EQ(File.Header().NextFreeBlock(), 0u);
    Scratch.Close();
    // The chain runs 5 -> 2 -> 4 -> 7, back-linked, with the header fields on block 5 only.
    const uint32_t Order[] = {5, 2, 4, 7};
    for (int I = 0; I < 4; ++I) {
        // For I = 1 the block is 2, with back link 5 and next link 4. The links follow the order
        // of taking, not the block numbers.
        const std::vector<uint8_t> Raw = Scratch.RawBlock(Order[I]);
        EXPECT_EQ(LoadLE32(&Raw[blobformat::kPrevNumber]), I == 0 ? 0u : Order[I - 1]);
        EXPECT_EQ(LoadLE32(&Raw[blobformat::kNextNumber]), I == 3 ? 0u : Order[I + 1]);
        EXPECT_EQ(LoadLE32(&Raw[blobformat::kSignature]), I == 0 ? 9u : 0u);
        EXPECT_EQ(LoadLE32(&Raw[blobformat::kTotalLength]), I == 0 ? Bytes.size() : 0u);
    }
    Scratch.Open();
    EXPECT_EQ(Scratch.Read(5, 9), Bytes);
}

TEST(StorageBlobValue, CompressedMemoStoresTheZlibStream) {
    BlobFileScratch Scratch(512);
    Scratch.Create();
    const std::vector<uint8_t> Text = TextBytes(20000);
    TOMBRIXBlobBuffer Buffer;
    // The setting belongs to the open value and is not found in the chain, so each later read has
    // to pass it again. Here it is also the level given to Compress below.
    Buffer.Compression = 6;
    Scratch.Write(Buffer, Text, 3);
    EXPECT_EQ(Buffer.Buffer, Text) << "the open value stays uncompressed";

    std::vector<uint8_t> Stream;
    // Compressing the same text at the same level gives the stream to expect on disk, so the
    // stored bytes can be compared directly.
    Engine().Compress(Text.data(), static_cast<uint32_t>(Text.size()), 6, Stream);
    Scratch.Close();
    const std::vector<uint8_t> First = Scratch.RawBlock(1);
    ASSERT_EQ(LoadLE32(&First[blobformat::kTotalLength]), Stream.size()) << "the stored (compressed) length";
    // Also guards the memcmp below, which looks at block 1 alone and would run past it if the
    // stream were longer.
    ASSERT_LT(Stream.size(), 494u) << "this text fits one block once compressed";
    EXPECT_EQ(0, std::memcmp(&First[18], Stream.data(), Stream.size()));

    Scratch.Open();
    EXPECT_EQ(Scratch.Read(1, 3, 6), Text);
    // Without its compression setting the bytes come back as stored.
    EXPECT_EQ(Scratch.Read(1, 3, 0), Stream);
}

TEST(StorageBlobValue, CompressedValueAcrossManyBlocksRoundTrips) {
    BlobFileScratch Scratch(64);
    Scratch.Create();
    const std::vector<uint8_t> Value = PatternBytes(5000, 8);  // does not compress
    TOMBRIXBlobBuffer Buffer;
    Buffer.Compression = 9;
    Scratch.Write(Buffer, Value, 4);
    // More than 100 blocks of 46 bytes means over 4600 stored bytes, so the compressed stream
    // really crosses many block boundaries. Had the value shrunk well, the test would prove
    // little.
    EXPECT_GT(Scratch.File->GetIOBlocksUsed(), 100u);
    Scratch.Reopen();
    EXPECT_EQ(Scratch.Read(Buffer.BlockNumber, 4, 9), Value);
}

TEST(StorageBlobValue, EncryptedBlocksAndHeaderAreNotPlainOnDisk) {
    BlobFileScratch Scratch(512);
    // The password has to be set before the file is created, because the file header is enciphered
    // too.
    Scratch.Owner.Encrypt("secret password");
    Scratch.Create();
    const std::vector<uint8_t> Text = TextBytes(1500);
    TOMBRIXBlobBuffer Buffer;
    Scratch.Write(Buffer, Text, 0x55);
    Scratch.Close();

    const std::vector<uint8_t> Bytes = Scratch.Bytes();
    // 1500 bytes are 3 * 494 + 18, so the last 18 bytes need a fourth block. Encryption adds
    // nothing to the size.
    ASSERT_EQ(Bytes.size(), 512u + 4 * 512u);
    EXPECT_NE(0, std::memcmp(&Bytes[blobformat::kFileSignature], Engine().SignatureDigest.data(), 16))
        << "the header is enciphered";
    const std::string Disk(Bytes.begin(), Bytes.end());
    // The search means something only while the phrase occurs in what TextBytes returns. Keep the
    // two in step.
    EXPECT_EQ(Disk.find("blob chains keep"), std::string::npos) << "no plain text on disk";

    // Deciphered with the table's key, the header is the plain header.
    std::vector<uint8_t> Header(Bytes.begin(), Bytes.begin() + 512);
    // Decrypt works in place, hence the copy of the first 512 bytes.
    Scratch.Owner.Password->Decrypt(Header.data(), 512);
    EXPECT_EQ(Header[blobformat::kVersionNum], 6);
    EXPECT_EQ(LoadLE32(&Header[blobformat::kNextEndingBlock]), 5u);

    // Each block is enciphered by itself: deciphered alone, block 1 is the plain block.
    std::vector<uint8_t> Block1 = Scratch.RawBlock(1);
    // The whole block is deciphered, its 18 header bytes included, so links, length and signature
    // are not readable on disk either.
    Scratch.Owner.Password->Decrypt(Block1.data(), 512);
    EXPECT_EQ(LoadLE32(&Block1[blobformat::kTotalLength]), 1500u);
    EXPECT_EQ(LoadLE32(&Block1[blobformat::kSignature]), 0x55u);
    EXPECT_EQ(0, std::memcmp(&Block1[18], Text.data(), 494));

    Scratch.Open();
    EXPECT_EQ(Scratch.Read(1, 0x55), Text);
}

TEST(StorageBlobValue, EncryptedAndCompressedValueRoundTrips) {
    BlobFileScratch Scratch(100);  // a block size that is no multiple of the cipher block
    Scratch.Owner.Encrypt("pw");
    Scratch.Create();
    const std::vector<uint8_t> Text = TextBytes(9000);
    TOMBRIXBlobBuffer Buffer;
    Buffer.Compression = 1;
    Scratch.Write(Buffer, Text, 8);
    Scratch.Reopen();
    EXPECT_EQ(Scratch.Read(1, 8, 1), Text);

    // With another key the header does not even pass the open checks.
    Scratch.Close();
    Scratch.Owner.Encrypt("wrong");
    // Any error will do: which check fails first depends on what the wrong key makes of the
    // header.
    EXPECT_NE(BlobErrorCodeOf([&] { Scratch.Open(); }), 0);
}

// --- Signatures ----------------------------------------------------------------------------

TEST(StorageBlobValue, StaleSignatureIsRefreshedOnce) {
    BlobFileScratch Scratch(512);
    Scratch.Create();
    TOMBRIXBlobBuffer Old, New;
    Scratch.Write(Old, PatternBytes(100, 1), 20);
    Scratch.Write(New, PatternBytes(600, 2), 21);  // another chain at block 2

    // The record said block 1 with signature 19: the chain was rewritten since.
    int Calls = 0;
    // Stands for reading the record again. Both arguments are references, and the reader goes on
    // with what is stored in them, here a different chain as well as a new signature.
    auto Refresh = [&](uint32_t& BlockNumber, uint32_t& Signature) {
        ++Calls;
        BlockNumber = New.BlockNumber;
        Signature = 21;
    };
    // Block 1 carries signature 20, not 19, so the first attempt fails. The value of block 2 must
    // come back whole, with nothing left over from block 1.
    EXPECT_EQ(Scratch.Read(1, 19, 0, Refresh), PatternBytes(600, 2));
    EXPECT_EQ(Calls, 1);

    // A record that still disagrees after the fresh look: 8963.
    Calls = 0;
    // Leaves the block number alone and returns a signature that block 1 does not carry either.
    // The mismatch then counts as damage, as asking again and again might never end.
    auto Stubborn = [&](uint32_t&, uint32_t& Signature) {
        ++Calls;
        Signature = 999;
    };
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.Read(1, 19, 0, Stubborn); }), OMBRIX_MEMOCORRUPT);
    EXPECT_EQ(Calls, 1) << "only one fresh look";
    EXPECT_EQ(Engine().LastErrorTableName, "BlobTable");

    // Without a way to re-read the record the mismatch is final.
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.Read(1, 19); }), OMBRIX_MEMOCORRUPT);
    // The re-read itself may find the record gone.
    auto Deleted = [&](uint32_t&, uint32_t&) { Engine().RaiseError(OMBRIX_KEYORRECDELETED, {.TableName = "BlobTable"}); };
    // The error raised inside the callback must reach the caller unchanged and not be turned into
    // 8963.
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.Read(1, 19, 0, Deleted); }), OMBRIX_KEYORRECDELETED);
}

// WriteBlobs is given all the buffers of one record and picks those that are dirty and open for
// writing. Each one picked gets the next signature and its own chain.
TEST(StorageBlobValue, RecordWriteGivesFreshSignaturesToDirtyValuesOnly) {
    BlobFileScratch Scratch(256);
    Scratch.Create();
    TOMBRIXBlobBuffer A, B, Clean, ReadOnly;
    for (TOMBRIXBlobBuffer* Buffer : {&A, &B, &Clean, &ReadOnly}) Buffer->RecordNumber = 4;
    A.OpenMode = B.OpenMode = Clean.OpenMode = OMBRIX_BLOB_OPEN_READWRITE;
    A.PutBlob(0, "first", 5);
    B.PutBlob(0, "second", 6);
    // Set by hand to separate the two conditions: this buffer is dirty but was never given the
    // read-write mode, so it must be passed over.
    ReadOnly.IsDirty = true;
    // The argument is the signature before the first one handed out: A gets 2147483647 and B then
    // wraps to 1. The wrap skips 0.
    CountingSignatures Signatures(2147483646);
    // Clean stands between A and B to show that a skipped buffer uses up no signature. A null
    // entry is allowed and is passed over.
    TOMBRIXBlobBuffer* Buffers[] = {&A, &Clean, &B, &ReadOnly, nullptr};
    EXPECT_TRUE(Scratch.File->WriteBlobs(nullptr, Buffers, Signatures));
    EXPECT_EQ(A.Signature, 2147483647u);
    EXPECT_EQ(B.Signature, 1u) << "after 2147483647 comes 1";
    EXPECT_EQ(Clean.Signature, 0u);
    EXPECT_EQ(ReadOnly.Signature, 0u);
    EXPECT_FALSE(A.IsDirty);
    EXPECT_NE(A.BlockNumber, 0u);
    EXPECT_NE(B.BlockNumber, A.BlockNumber);
    EXPECT_EQ(Clean.BlockNumber, 0u);
    const std::vector<uint8_t> Second = Scratch.Read(B.BlockNumber, 1);
    EXPECT_EQ(std::string(Second.begin(), Second.end()), "second");

    TOMBRIXBlobBuffer* Nothing[] = {&A, &Clean};
    // A was written above and is no longer dirty, so nothing is left to do. The result tells the
    // caller whether any value was written.
    EXPECT_FALSE(Scratch.File->WriteBlobs(nullptr, Nothing, Signatures));
}

TEST(StorageBlobValue, DirtyValuesOfTwoRecordsRaise8963BeforeWriting) {
    BlobFileScratch Scratch(256);
    Scratch.Create();
    TOMBRIXBlobBuffer A, B;
    A.OpenMode = B.OpenMode = OMBRIX_BLOB_OPEN_READWRITE;
    A.RecordNumber = 1;
    B.RecordNumber = 2;
    A.PutBlob(0, "a", 1);
    B.PutBlob(0, "b", 1);
    CountingSignatures Signatures;
    TOMBRIXBlobBuffer* Buffers[] = {&A, &B};
    // The buffers of one call must belong to one record. Both are checked before the first write,
    // so A is not stored on its own and stays dirty for a later attempt.
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.File->WriteBlobs(nullptr, Buffers, Signatures); }), OMBRIX_MEMOCORRUPT);
    EXPECT_EQ(Scratch.File->GetIOBlocksUsed(), 0u) << "nothing was written";
    EXPECT_TRUE(A.IsDirty);
}

// --- Damaged chains ----------------------------------------------------------------------

enum class Damage { Cycle, SelfLoop, PastEnd, ChainEndsEarly, ShortBlock, TotalBeyondFile, FirstPastEnd };

struct DamageCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits only.
    const char* Name;
    Damage Kind;
    // Error code expected from a plain read and from a compressed one alike.
    uint16_t Code;
};

class StorageBlobDamagedChain : public ::testing::TestWithParam<DamageCase> {};

TEST_P(StorageBlobDamagedChain, ReadRaisesAndNeverHangs) {
    BlobFileScratch Scratch(64);  // 46 data bytes per block
    Scratch.Create();
    TOMBRIXBlobBuffer Buffer;
    Scratch.Write(Buffer, PatternBytes(46 * 4, 1), 30);  // blocks 1 -> 2 -> 3 -> 4
    // The file is closed while it is patched and opened again afterwards, so the read meets the
    // damage on disk and not intact blocks still held in memory.
    Scratch.Close();
    uint32_t First = 1;
    switch (GetParam().Kind) {
        case Damage::Cycle:
            // The chain becomes 1 -> 2 -> 3 -> 2. Every link names an existing block, so a range
            // check alone would not notice it.
            Scratch.PatchBlockHeader(3, blobformat::kNextNumber, 2);
            break;
        case Damage::SelfLoop:
            Scratch.PatchBlockHeader(2, blobformat::kNextNumber, 2);
            break;
        case Damage::PastEnd:
            // Only blocks 1 to 4 exist. 5 is the nearest number outside, which tests the limit
            // itself.
            Scratch.PatchBlockHeader(2, blobformat::kNextNumber, 5);
            break;
        case Damage::ChainEndsEarly:
            // Three blocks supply 138 of the 184 bytes. The links are sound but the data runs out,
            // which gives the end-of-blob code and not the corruption code.
            Scratch.PatchBlockHeader(3, blobformat::kNextNumber, 0);
            break;
        case Damage::ShortBlock:
            // The length field has two bytes, hence the extra argument: a wider patch would spill
            // into the signature behind it. With 20 in place of 46 the blocks hold 158 bytes,
            // fewer than the total of 184.
            Scratch.PatchBlockHeader(2, blobformat::kLength, 20, 2);
            break;
        case Damage::TotalBeyondFile:
            // Nearly 4 GB claimed by a file whose four blocks hold 184 bytes. This is expected to
            // count as corruption, not as a chain that ends early.
            Scratch.PatchBlockHeader(1, blobformat::kTotalLength, 0xFFFFFFF0);
            break;
        case Damage::FirstPastEnd:
            // The file itself is intact here. The damage is in the record's reference, which names
            // a block that does not exist.
            First = 9;
            break;
    }
    Scratch.Open();
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.Read(First, 30); }), GetParam().Code);
    // The chain's own error must come through, not one from unpacking incomplete data.
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.Read(First, 30, 6); }), GetParam().Code) << "compressed too";
}

INSTANTIATE_TEST_SUITE_P(StorageBlob, StorageBlobDamagedChain,
                         ::testing::Values(DamageCase{"Cycle", Damage::Cycle, OMBRIX_MEMOCORRUPT},
                                           DamageCase{"SelfLoop", Damage::SelfLoop, OMBRIX_MEMOCORRUPT},
                                           DamageCase{"PastEnd", Damage::PastEnd, OMBRIX_MEMOCORRUPT},
                                           DamageCase{"FirstPastEnd", Damage::FirstPastEnd, OMBRIX_MEMOCORRUPT},
                                           DamageCase{"TotalBeyondFile", Damage::TotalBeyondFile, OMBRIX_MEMOCORRUPT},
                                           DamageCase{"ChainEndsEarly", Damage::ChainEndsEarly, OMBRIX_ENDOFBLOB},
                                           DamageCase{"ShortBlock", Damage::ShortBlock, OMBRIX_ENDOFBLOB}),
                         [](const ::testing::TestParamInfo<DamageCase>& Info) { return Info.param.Name; });

TEST(StorageBlobValue, WritingAlongADamagedChainRaises8963) {
    BlobFileScratch Scratch(64);
    Scratch.Create();
    TOMBRIXBlobBuffer Buffer;
    Scratch.Write(Buffer, PatternBytes(46 * 3, 1), 1);  // 1 -> 2 -> 3
    Scratch.Close();
    Scratch.PatchBlockHeader(2, blobformat::kNextNumber, 1);  // back to the first block
    Scratch.Open();
    // As long as the first value, so the write needs a third block and has to follow the damaged
    // link of block 2. A value of up to 92 bytes would not get that far.
    Buffer.Buffer = PatternBytes(46 * 3, 2);
    Buffer.IsDirty = true;
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.File->WriteBlob(nullptr, Buffer); }), OMBRIX_MEMOCORRUPT);

    Scratch.Close();
    // Block 40 lies beyond the three in use. Following it blindly would write outside the blocks
    // the header accounts for.
    Scratch.PatchBlockHeader(2, blobformat::kNextNumber, 40);
    Scratch.Open();
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.File->WriteBlob(nullptr, Buffer); }), OMBRIX_MEMOCORRUPT);

    // A reference past the end of the file cannot be written into either.
    TOMBRIXBlobBuffer Stray;
    // No earlier write gave out this number. A writer has to check the first block as strictly as
    // the later links.
    Stray.BlockNumber = 17;
    Stray.Buffer = {1, 2, 3};
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.File->WriteBlob(nullptr, Stray); }), OMBRIX_MEMOCORRUPT);
}

TEST(StorageBlobValue, DamagedFreeChainRaises8963) {
    BlobFileScratch Scratch(64);
    Scratch.Create();
    TOMBRIXBlobBuffer Filler;
    Scratch.Write(Filler, PatternBytes(46 * 2, 1), 1);
    Scratch.Close();
    // Block 2 is the free head and points at itself.
    Scratch.PatchHeader(blobformat::kNextFreeBlock, 2);
    // Taking block 2 would make its next link the new head, so the same block would be handed out
    // again and again.
    Scratch.PatchBlockHeader(2, blobformat::kNextNumber, 2);
    Scratch.Open();
    TOMBRIXBlobBuffer Value;
    // One byte needs just one block, so the bad link must be noticed when the head is taken, not
    // only when a second block is asked for.
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.Write(Value, {1}, 3); }), OMBRIX_MEMOCORRUPT);

    // A free head beyond the blocks used.
    Scratch.Close();
    Scratch.PatchHeader(blobformat::kNextFreeBlock, 50);
    Scratch.Open();
    TOMBRIXBlobBuffer Other;
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.Write(Other, {1}, 3); }), OMBRIX_MEMOCORRUPT);
}

TEST(StorageBlobValue, GrowthPastTheFileSizeLimitRaises9479) {
    BlobFileScratch Scratch(512);
    TOMBRIXBlobFile& File = Scratch.Create();
    // Room for the header and two blocks, 1536 bytes in all. The object must live until the last
    // write below, since the limit is meant to hold for both.
    testing::ScopedMaximumFileSize Limit(512 + 2 * 512);
    TOMBRIXBlobBuffer Buffer;
    Scratch.Write(Buffer, PatternBytes(494 * 2), 1);  // exactly at the limit
    EXPECT_EQ(File.GetIOBlocksUsed(), 2u);
    TOMBRIXBlobBuffer More;
    // A third block would bring the file to 2048 bytes. The error has to come before the counters
    // change, as the next line checks.
    EXPECT_EQ(BlobErrorCodeOf([&] { Scratch.Write(More, {1}, 2); }), OMBRIX_TABLEFULL);
    EXPECT_EQ(File.GetIOBlocksUsed(), 2u) << "nothing was added";
}

// --- Read-ahead ----------------------------------------------------------------------------

TEST(StorageBlobValue, ReadAheadFetchesTheRestOfTheChainInFewReads) {
    BlobFileScratch Scratch(128);  // 110 data bytes per block
    Scratch.Create();
    TOMBRIXBlobBuffer Buffer;
    const std::vector<uint8_t> Value = PatternBytes(110 * 10, 2);  // blocks 1 ... 10
    Scratch.Write(Buffer, Value, 3);

    // One block at a time by default: one disk read per block.
    TOMBRIXBlobFile& Plain = Scratch.Reopen();
    EXPECT_EQ(Scratch.Read(1, 3), Value);
    // Opening the file adds nothing to this count, so it equals the number of blocks read.
    EXPECT_EQ(Plain.Reads(), 10u);

    // With room for read-ahead, the blocks the value still needs come in one read.
    TOMBRIXBlobFile& Ahead = Scratch.Reopen();
    // The first block is still read alone, because only it tells the total length. From 1100 bytes
    // less the 110 already read, 990 remain, which are nine blocks.
    Ahead.SetReadAheadBuffers(16);
    EXPECT_EQ(Scratch.Read(1, 3), Value);
    EXPECT_EQ(Ahead.Reads(), 2u) << "the first block, then the nine the value still needs";
    // The count depends on the value being read, so it must fall back to 0 afterwards, or
    // unrelated reads would fetch blocks too.
    EXPECT_EQ(Ahead.GetReadAheadCount(nullptr, 0, rdForward), 0u) << "only while a value is read";

    // Never more than the value needs: a second value behind it stays unread.
    TOMBRIXBlobBuffer Second;
    Scratch.Write(Second, PatternBytes(110 * 3, 4), 5);  // blocks 11 ... 13
    TOMBRIXBlobFile& Again = Scratch.Reopen();
    Again.SetReadAheadBuffers(16);
    EXPECT_EQ(Scratch.Read(1, 3), Value);
    // 16 buffers would have room for all 13 blocks. Holding just 10 shows that the value's length,
    // not the free room, sets the limit.
    EXPECT_EQ(Again.BufferCount(), 10u);
}

// --- Change detection while reading ------------------------------------------------------

class ChangingOwner : public testing::TestTableOwner {
public:
    using TestTableOwner::TestTableOwner;
    // Returning false tells the reader that what it has gathered may be out of date and that it
    // must start again. Each such answer uses up one of ChangesLeft, after which the table counts
    // as settled.
    bool PrepareBlockRead(TOMBRIXCursor* Cursor) override {
        TestTableOwner::PrepareBlockRead(Cursor);
        if (ChangesLeft == 0) return true;
        --ChangesLeft;
        if (File != nullptr) File->FreeBuffers();  // what the table does when it sees a change
        return false;
    }
    // How many more calls report a change. At 0, as while the test writes its file, every call
    // lets the read go on.
    int ChangesLeft = 0;
    // Not owned. It is set only after the file has been opened, and stays null before that.
    TOMBRIXBufferedFile* File = nullptr;
};

TEST(StorageBlobValue, ReadStartsOverWhenTheTableChanged) {
    const std::string Name = testing::UniqueBlobFileName("changing");
    // Declared before the File objects, which are given its address, so it is destroyed after
    // them.
    ChangingOwner Owner("Changing");
    const std::vector<uint8_t> Value = PatternBytes(3000, 9);
    {
        TOMBRIXBlobFile File(&Owner, Name, true, 256);
        File.CreateFile();
        TOMBRIXBlobBuffer Buffer;
        Buffer.Buffer = Value;
        Buffer.Signature = 12;
        File.WriteBlob(nullptr, Buffer);
        // Done by hand because this test uses its own owner. Blocks and header must both be on
        // disk before the second File opens the same name, or it would not find the value.
        File.FlushBuffers();
        File.WriteHeader(true);
        File.CloseFile();
    }
    TOMBRIXBlobFile File(&Owner, Name, true, 256);
    File.OpenFile();
    Owner.Strict = false;
    Owner.File = &File;
    // The reader is turned back three times and gets through on the next try. Data gathered in a
    // broken-off attempt must be dropped, or the value would come back too long.
    Owner.ChangesLeft = 3;
    TOMBRIXBlobBuffer Buffer;
    Buffer.BlockNumber = 1;
    Buffer.Signature = 12;
    File.ReadBlob(nullptr, Buffer);
    EXPECT_EQ(Buffer.Buffer, Value);
    EXPECT_EQ(Owner.ChangesLeft, 0);

    // A table that never settles gives up instead of spinning.
    File.FreeBuffers();
    Owner.ChangesLeft = 1000000;
    EXPECT_EQ(BlobErrorCodeOf([&] { File.ReadBlob(nullptr, Buffer); }), OMBRIX_KEYORRECDELETED);
    // Changes left over show that the reader stopped at a limit of its own and not because the
    // table settled.
    EXPECT_GT(Owner.ChangesLeft, 0);
    File.CloseFile();
    // Reached even if a check above failed, since EXPECT macros let the test go on.
    testing::DeleteTestFile(Name, true);
}

}  // namespace
}  // namespace ombrix
