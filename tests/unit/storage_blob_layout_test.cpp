// Byte layout of the blob file: its header, the block header, the 8-byte reference a record
// holds, signatures, and the in-memory value of an open BLOB.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/storage/ombrix_blob_file.h"
#include "engine/support/ombrix_bytes.h"
#include "unit/support/blob_file_support.h"

namespace ombrix {
namespace {

using testing::BlobErrorCodeOf;
using testing::TestTableOwner;

// Pins the stored form of the blob file by comparing raw bytes with images spelled out by hand, so
// a moved field or a changed byte order shows up even when setters and getters still agree with
// each other. The sample header is checked in both directions, from fields to bytes and from bytes
// to fields. The later tests need no stored file: open values are plain memory buffers, and the
// block tests use a block whose file object is never opened. Lengths and offsets are tried at
// their limits, where a wrong bound would reach outside a buffer.
TOMBRIXBlobHeader SampleHeader() {
    TOMBRIXBlobHeader Header;
    Header.SetUpdateStamp(0x11223344);
    Header.SetVersionNum(6);
    TMD5Digest Signature;
    // Sixteen different bytes, 0xA0 to 0xAF, so a shifted or reversed signature cannot compare
    // equal.
    for (size_t I = 0; I < Signature.size(); ++I) Signature[I] = static_cast<uint8_t>(0xA0 + I);
    Header.SetFileSignature(Signature);
    Header.SetNextFreeBlock(0x01020304);
    Header.SetNextEndingBlock(0x0A0B0C0D);
    Header.SetIsDirty(true);
    return Header;
}

// The expected image of SampleHeader. Integers are stored low byte first, so 0x11223344 begins
// with 0x44. The used part ends with the dirty mark at offset 33, which makes 34 bytes.
const std::vector<uint8_t> kSampleImage = {
    0x44, 0x33, 0x22, 0x11,  // 0 UpdateStamp
    0x00, 0x00, 0x00, 0x00,  // 4 EmptySpace1
    0x06,                    // 8 VersionNum
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,  // 9
    0x04, 0x03, 0x02, 0x01,  // 25 NextFreeBlock
    0x0D, 0x0C, 0x0B, 0x0A,  // 29 NextEndingBlock
    0x01,                    // 33 IsDirty
};

TEST(StorageBlobLayout, HeaderFieldsLieAtTheirOffsets) {
    const TOMBRIXBlobHeader Header = SampleHeader();
    const uint8_t* Image = Header.Bytes();
    ASSERT_EQ(kSampleImage.size(), 34u);
    EXPECT_EQ(std::vector<uint8_t>(Image, Image + 34), kSampleImage);
    for (size_t I = 34; I < 512; ++I) ASSERT_EQ(Image[I], 0) << "reserved byte " << I;
}

TEST(StorageBlobLayout, HeaderFieldsAreReadFromTheirOffsets) {
    std::array<uint8_t, 512> Image{};
    std::memcpy(Image.data(), kSampleImage.data(), kSampleImage.size());
    // Whatever lies in the reserved areas is no field's value.
    Image[5] = 0x77;
    Image[400] = 0x55;
    TOMBRIXBlobHeader Read;
    // Overwrites the whole header through its raw bytes, as no setter takes part; the getters must
    // find each value by offset alone.
    std::memcpy(Read.Bytes(), Image.data(), Image.size());
    const TOMBRIXBlobHeader Written = SampleHeader();
    EXPECT_EQ(Read.UpdateStamp(), 0x11223344u);
    EXPECT_EQ(Read.VersionNum(), 6);
    EXPECT_EQ(Read.FileSignature(), Written.FileSignature());
    EXPECT_EQ(Read.NextFreeBlock(), 0x01020304u);
    EXPECT_EQ(Read.NextEndingBlock(), 0x0A0B0C0Du);
    EXPECT_TRUE(Read.IsDirty());
}

TEST(StorageBlobLayout, ReferenceIsBlockNumberThenSignature) {
    // One spare byte on each side of the reference, filled with 0xCC, reveals a write that runs
    // over either end. Starting at offset 1 also tries an unaligned address.
    uint8_t Field[OMBRIX_BLOB_REFERENCE_SIZE + 2];
    std::memset(Field, 0xCC, sizeof(Field));
    TOMBRIXBlobReference{0x00000102, 0x7FFFFFFF}.Store(Field + 1);
    const uint8_t Expected[] = {0xCC, 0x02, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0xCC};
    EXPECT_EQ(0, std::memcmp(Field, Expected, sizeof(Field))) << "exactly 8 bytes, little-endian";

    // An open value stands as its negated handle.
    TOMBRIXBlobReference{-3, 9}.Store(Field + 1);
    const TOMBRIXBlobReference Back = TOMBRIXBlobReference::Load(Field + 1);
    EXPECT_EQ(Back.BlockNumber, -3);
    EXPECT_EQ(Back.Signature, 9u);
    // The handle 3 is stored as -3, which is 0xFFFFFFFD in 32-bit two's complement. The negative
    // sign tells an open value from a stored block number.
    EXPECT_EQ(LoadLE32(Field + 1), 0xFFFFFFFDu);
}

struct SignatureCase {
    uint32_t Last;
    uint32_t Next;
};

class StorageBlobSignature : public ::testing::TestWithParam<SignatureCase> {};

// Signatures run from 1 to 2147483647, the largest positive 32-bit signed number, and then start
// again at 1. In none of the cases is 0 handed out.
TEST_P(StorageBlobSignature, NextFollowsLastAndWrapsToOne) {
    EXPECT_EQ(NextBlobSignatureAfter(GetParam().Last), GetParam().Next);
}

INSTANTIATE_TEST_SUITE_P(StorageBlob, StorageBlobSignature,
                         ::testing::Values(SignatureCase{0, 1}, SignatureCase{1, 2}, SignatureCase{41, 42},
                                           SignatureCase{2147483646, 2147483647}, SignatureCase{2147483647, 1},
                                           // A damaged counter above the range starts over too.
                                           SignatureCase{0xFFFFFFFF, 1}));

TEST(StorageBlobLayout, CopyBlobBlocksCopiesOnlyTheReferences) {
    // Two BLOB fields: indicators at offsets 25 and 40, a string between them.
    std::vector<uint8_t> Source(64), Dest(64, 0xAB);
    for (size_t I = 0; I < Source.size(); ++I) Source[I] = static_cast<uint8_t>(I);
    // An offset names the indicator byte in front of a reference, and the 8 reference bytes follow
    // it. Offset 25 therefore copies bytes 26 to 33, and offset 40 copies 41 to 48.
    const uint32_t Offsets[] = {25, 40};
    CopyBlobBlocks(Source.data(), Dest.data(), Offsets);
    for (size_t I = 0; I < Dest.size(); ++I) {
        const bool InReference = (I >= 26 && I < 34) || (I >= 41 && I < 49);
        // The source holds 0 to 63, so 0xAB cannot come from it and marks a byte that was left
        // alone. The indicator bytes themselves must stay untouched too.
        EXPECT_EQ(Dest[I], InReference ? Source[I] : 0xAB) << "byte " << I;
    }
}

TEST(StorageBlobLayout, OpenValueReadsWritesAndTruncates) {
    TOMBRIXBlobBuffer Value;
    Value.OpenMode = OMBRIX_BLOB_OPEN_READWRITE;
    const uint8_t Hello[] = {'h', 'e', 'l', 'l', 'o'};
    // Writing 5 bytes at offset 3 of an empty value makes it 8 bytes long, with zeros in the first
    // three.
    EXPECT_TRUE(Value.PutBlob(3, Hello, 5));
    EXPECT_TRUE(Value.IsDirty);
    ASSERT_EQ(Value.Size(), 8u) << "the value grows to offset + bytes, the gap zero";
    EXPECT_EQ(Value.Buffer, (std::vector<uint8_t>{0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));

    uint8_t Out[16] = {};
    // Four bytes remain after offset 4, so a request for 16 returns 4. At or past the end the
    // result is 0 rather than an error.
    EXPECT_EQ(Value.GetBlob(4, Out, 16), 4u) << "min(asked, size - offset)";
    EXPECT_EQ(0, std::memcmp(Out, "ello", 4));
    EXPECT_EQ(Value.GetBlob(8, Out, 16), 0u) << "at the end";
    EXPECT_EQ(Value.GetBlob(100, Out, 16), 0u) << "past the end";

    // Writing inside keeps the size.
    EXPECT_TRUE(Value.PutBlob(0, Hello, 2));
    EXPECT_EQ(Value.Size(), 8u);
    EXPECT_TRUE(Value.TruncateBlob(2));
    EXPECT_EQ(Value.Buffer, (std::vector<uint8_t>{'h', 'e'}));

    // Keeps a copy of the current contents as the old value, with a size of its own.
    Value.SaveBuffer();
    EXPECT_EQ(Value.OldBuffer, Value.Buffer);
    EXPECT_EQ(Value.OldSize(), 2u);
}

// OpenMode is left at its default, which does not permit writing. Refused calls return false and
// leave both the contents and the dirty mark as they were.
TEST(StorageBlobLayout, ReadOnlyValueIgnoresWrites) {
    TOMBRIXBlobBuffer Value;
    Value.Buffer = {1, 2, 3};
    const uint8_t Bytes[] = {9, 9};
    EXPECT_FALSE(Value.PutBlob(0, Bytes, 2));
    EXPECT_FALSE(Value.TruncateBlob(0));
    EXPECT_FALSE(Value.IsDirty);
    EXPECT_EQ(Value.Buffer, (std::vector<uint8_t>{1, 2, 3}));
}

// --- Block header over a cached block ---------------------------------------------------

class StorageBlobBlock : public ::testing::Test {
protected:
    // The file is constructed but not opened, which is enough for a block to take its size of 64
    // from it.
    StorageBlobBlock() : File(&Owner, "layout_only.blb", true, 64), Block(File) {}

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse, so the owner outlives the file that points to it, and the file outlives the block.
    TestTableOwner Owner{"LayoutTable"};
    TOMBRIXBlobFile File;
    TOMBRIXBlock Block;
};

TEST_F(StorageBlobBlock, HeaderFieldsLieAtTheirOffsets) {
    ASSERT_EQ(Block.Size(), 64u);
    EXPECT_EQ(Block.DataSize(), 46u);
    Block.SetPrevNumber(0x01020304);
    Block.SetNextNumber(0x05060708);
    Block.SetLength(0x090A);
    Block.SetSignature(0x0B0C0D0E);
    Block.SetTotalLength(0x0F101112);
    // Previous number at 0, next number at 4, the two-byte length at 8, signature at 10 and total
    // length at 14. Together they take 18 bytes, which leaves 64 - 18 = 46 for data.
    const uint8_t Expected[18] = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0A,
                                  0x09, 0x0E, 0x0D, 0x0C, 0x0B, 0x12, 0x11, 0x10, 0x0F};
    EXPECT_EQ(0, std::memcmp(Block.Data(), Expected, sizeof(Expected)));
    EXPECT_EQ(Block.BlockData(), Block.Data() + 18);
    EXPECT_EQ(Block.PrevNumber(), 0x01020304u);
    EXPECT_EQ(Block.NextNumber(), 0x05060708u);
    EXPECT_EQ(Block.Length(), 0x090A);
    EXPECT_EQ(Block.Signature(), 0x0B0C0D0Eu);
    EXPECT_EQ(Block.TotalLength(), 0x0F101112u);
}

TEST_F(StorageBlobBlock, SettersMarkDirtyOnlyOnChange) {
    // Initialize leaves a clean block with zeros in its fields, so storing 0 again is no change.
    Block.Initialize();
    ASSERT_FALSE(Block.IsDirty());
    Block.SetNextNumber(0);
    Block.SetSignature(0);
    Block.SetLength(0);
    EXPECT_FALSE(Block.IsDirty()) << "the same values change nothing";
    Block.SetTotalLength(5);
    EXPECT_TRUE(Block.IsDirty());
}

TEST_F(StorageBlobBlock, PutGetAndTruncateData) {
    Block.Initialize();
    const std::vector<uint8_t> Bytes = testing::PatternBytes(46);
    EXPECT_EQ(Block.PutBlockData(0, 46, Bytes.data()), 46u);
    EXPECT_EQ(Block.Length(), 46);
    EXPECT_TRUE(Block.IsDirty());

    std::vector<uint8_t> Out(46);
    EXPECT_EQ(Block.GetBlockData(0, 46, Out.data()), 46u);
    EXPECT_EQ(Out, Bytes);

    Block.TruncateBlockData(10);
    EXPECT_EQ(Block.Length(), 10);
    // Filled with 0xFF so that the ten bytes compared below cannot be left over from the earlier
    // read.
    std::fill(Out.begin(), Out.end(), 0xFF);
    EXPECT_EQ(Block.GetBlockData(0, 46, Out.data()), 10u) << "min(asked, Length)";
    EXPECT_EQ(0, std::memcmp(Out.data(), Bytes.data(), 10));
    for (uint32_t I = 10; I < 46; ++I) ASSERT_EQ(Block.BlockData()[I], 0) << "truncation zero-fills the rest";

    // A put at an offset sets Length to its end.
    EXPECT_EQ(Block.PutBlockData(40, 6, Bytes.data()), 6u);
    EXPECT_EQ(Block.Length(), 46);
}

// The data area has 46 bytes. A count of 47 is too long by itself, and 7 bytes at offset 40 would
// end at 47. Truncation accepts at most 45, because a length equal to the whole area would cut
// nothing off.
TEST_F(StorageBlobBlock, LengthsBeyondTheDataAreaRaise10029) {
    Block.Initialize();
    std::vector<uint8_t> Bytes(100);
    EXPECT_EQ(BlobErrorCodeOf([&] { Block.GetBlockData(0, 47, Bytes.data()); }), OMBRIX_INVALIDBLOBLEN);
    EXPECT_EQ(BlobErrorCodeOf([&] { Block.PutBlockData(0, 47, Bytes.data()); }), OMBRIX_INVALIDBLOBLEN);
    EXPECT_EQ(BlobErrorCodeOf([&] { Block.PutBlockData(40, 7, Bytes.data()); }), OMBRIX_INVALIDBLOBLEN);
    EXPECT_EQ(BlobErrorCodeOf([&] { Block.TruncateBlockData(46); }), OMBRIX_INVALIDBLOBLEN);
    EXPECT_EQ(BlobErrorCodeOf([&] { Block.TruncateBlockData(45); }), 0);
    EXPECT_EQ(Engine().LastErrorTableName, "LayoutTable") << "errors name the table";
}

// The length comes from the stored block and may hold anything, so reads are also limited by the
// data area. With 0xFFFF a full read gives 46 bytes, and a read at offset 40 gives 46 - 40 = 6.
// Unlike a put, a read whose offset plus count passes the end is shortened, not refused.
TEST_F(StorageBlobBlock, DamagedLengthNeverLeadsOutOfTheBlock) {
    Block.Initialize();
    Block.SetLength(0xFFFF);
    std::vector<uint8_t> Out(46);
    EXPECT_EQ(Block.GetBlockData(0, 46, Out.data()), 46u);
    EXPECT_EQ(Block.GetBlockData(40, 46, Out.data()), 6u);
}

}  // namespace
}  // namespace ombrix
