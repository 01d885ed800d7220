// The index file as it lies on disk: header, definition slots and pages byte by byte at
// their offsets, the three compressions, encryption, the checks at open, the header check
// and repair, index definitions, damaged pages, and the cache values of this file kind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/storage/ombrix_index_file.h"
#include "unit/support/index_file_support.h"

namespace ombrix {
namespace {

using testing::CatchEngineError;
using testing::IndexFileScratch;
using testing::MakeIndexDefinition;
using testing::TestRecord;

// Where the file format puts things: the 512-byte header, then 32 definition slots of 768
// bytes, then the pages from byte 25088.
constexpr uint32_t kArea = 25088;

// Slot 0 lies at byte 512, slot 1 at 1280 and slot 31 at 24320. A slot 32 would start at 25088,
// which is kArea, so the definitions end exactly where page 1 begins. The slot number is not
// checked here; callers stay within 0 to 31.
uint32_t SlotOffset(uint32_t Slot) { return 512 + Slot * 768; }

// Builds a whole key for the automatic primary index: one leading byte of 1, then the four encoded
// bytes of the record ID. That makes the 5 bytes that index states as its key size, so the
// vector's data can be passed straight to InsertKey and DeleteKey for slot 0.
std::vector<uint8_t> RecordIDKey(int32_t RecordID) {
    std::vector<uint8_t> Key(5);
    Key[0] = 1;
    EncodeKeyInt32(RecordID, Key.data() + 1);
    return Key;
}

// Offset + Size must not exceed Bytes.size(), since the iterators are not checked. Tests therefore
// assert the file size first where a wrong size is a likely failure. The casts turn the unsigned
// offsets into the signed type that iterator arithmetic takes.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& Bytes, size_t Offset, size_t Size) {
    return std::vector<uint8_t>(Bytes.begin() + static_cast<std::ptrdiff_t>(Offset),
                                Bytes.begin() + static_cast<std::ptrdiff_t>(Offset + Size));
}

// Gives a 32-bit number as the file stores it, low byte first: 1000 becomes E8 03 00 00. It serves
// both as a patch for page pointers in the header and as the record number that ends an expected
// leaf entry.
std::vector<uint8_t> LE32(uint32_t Value) {
    std::vector<uint8_t> Bytes(4);
    StoreLE32(Bytes.data(), Value);
    return Bytes;
}

// The expected header and slots start as all zeros and receive just the bytes that should differ.
// Comparing whole blocks this way also catches a stray byte written somewhere no test would think
// to look.
TEST(StorageIndexFile, CreatedFileHoldsItsHeaderAndDefinitionsAtTheirOffsets) {
    IndexFileScratch Scratch(1024);
    // The index is not unique, so its key carries a 4-byte record-ID suffix. It is also descending
    // and case-insensitive, which puts a nonzero value in as many slot bytes as one secondary
    // definition can show here.
    const TOMBRIXIndexDefinition ByName =
        MakeIndexDefinition("ByName", {testing::fnName}, false, kcBoth, {true}, true);
    const TOMBRIXIndexDefinition Text = TOMBRIXIndexDefinition::TextIndex({testing::fnName, testing::fnNotes});
    Scratch.Create({ByName}, nullptr, &Text);
    Scratch.Close();
    const std::vector<uint8_t> Bytes = Scratch.Bytes();
    ASSERT_EQ(Bytes.size(), kArea) << "no page yet";

    // Byte 8 is the version and bytes 9 to 24 are the signature digest, the two things checked at
    // open. NextEndingPage is the number the next new page will get; pages count from 1, so 1
    // means that there are none. IndexCount is 1 although three definitions are stored, because
    // the primary index in slot 0 and the text index in slot 31 are not counted.
    std::vector<uint8_t> Header(512, 0);
    StoreLE32(&Header[0], 1);  // written once
    Header[8] = 6;
    std::memcpy(&Header[9], Engine().SignatureDigest.data(), 16);
    StoreLE32(&Header[29], 1);  // NextEndingPage
    Header[33] = 1;             // IndexCount
    Header[290] = 1;            // written because it was dirty
    EXPECT_EQ(Slice(Bytes, 0, 512), Header);

    // The key size of 5 stands at byte 61, the unique flag at 128 and the number of key fields at
    // 130. Key field numbers follow from byte 259, two bytes each. The single entry here is 0xFFFF
    // instead of a field of the table, which goes with keys made from the record ID.
    std::vector<uint8_t> Primary(768, 0);
    StoreLE16(&Primary[61], 5);
    Primary[128] = 1;
    Primary[130] = 1;
    StoreLE16(&Primary[259], 0xFFFF);
    EXPECT_EQ(Slice(Bytes, SlotOffset(0), 768), Primary) << "the automatic primary index";

    // The name is stored as a length byte followed by its characters. Byte 128 stays 0 because the
    // index is not unique, and that is why the key size includes 4 bytes of suffix: a unique index
    // on the same field would have 22. Byte 129 holds the compression, 3 for kcBoth.
    std::vector<uint8_t> Secondary(768, 0);
    Secondary[0] = 6;
    std::memcpy(&Secondary[1], "ByName", 6);
    StoreLE16(&Secondary[61], 26);  // 21 + 1 + 4
    Secondary[127] = 1;             // case-insensitive
    Secondary[129] = 3;
    Secondary[130] = 1;
    Secondary[131] = 1;  // descending field 1
    StoreLE16(&Secondary[259], testing::fnName);
    EXPECT_EQ(Slice(Bytes, SlotOffset(1), 768), Secondary);

    // The text index has its fixed place in slot 31, however few secondary indexes there are. Its
    // two field numbers stand at 259 and 261, in the order in which they were given.
    std::vector<uint8_t> FullText(768, 0);
    FullText[0] = 8;
    std::memcpy(&FullText[1], "Sys Text", 8);
    StoreLE16(&FullText[61], 68);
    FullText[129] = 3;
    FullText[130] = 2;
    StoreLE16(&FullText[259], testing::fnName);
    StoreLE16(&FullText[261], testing::fnNotes);
    FullText[515] = 1;  // no key statistics
    EXPECT_EQ(Slice(Bytes, SlotOffset(31), 768), FullText);
    // Slots 2 to 30 are unused with one secondary index and must be written as zeros, so nothing
    // left in memory reaches the file.
    for (uint32_t Slot = 2; Slot < 31; ++Slot)
        EXPECT_EQ(Slice(Bytes, SlotOffset(Slot), 768), std::vector<uint8_t>(768, 0)) << "slot " << Slot;
}

// The keys go in as 3, 1, 2 but must lie in the page as 1, 2, 3, so the test covers the sorted
// insertion as well as the layout. The record numbers are 100 above the IDs, which keeps key bytes
// and record numbers from being mistaken for each other.
TEST(StorageIndexFile, ALeafPageLiesBehindTheDefinitions) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    for (int32_t ID : {3, 1, 2}) ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID).data(), 100 + ID));
    Scratch.Close();
    const std::vector<uint8_t> Bytes = Scratch.Bytes();
    ASSERT_EQ(Bytes.size(), kArea + 1024);
    EXPECT_EQ(LoadLE32(&Bytes[29]), 2u) << "NextEndingPage";
    // The root pointers are an array of 4-byte numbers starting at byte 34, one for each of the 32
    // slots. It ends at byte 162, where the array of data root pointers starts.
    EXPECT_EQ(LoadLE32(&Bytes[34]), 1u) << "root page of slot 0";
    // A page starts with 13 bytes of header: the type at 0, the key count at 1, the neighbouring
    // pages at 3 and 7, and the compressed size at 11. Uncompressed leaf entries follow without
    // gaps, each a 5-byte key and a 4-byte record number, so ID 2 starts at 13 + 9 = 22.
    std::vector<uint8_t> Page(1024, 0);
    Page[0] = ptRootLeaf;
    StoreLE16(&Page[1], 3);
    for (int32_t ID = 1; ID <= 3; ++ID) {
        const size_t At = 13 + static_cast<size_t>(ID - 1) * 9;
        const std::vector<uint8_t> Key = RecordIDKey(ID);
        std::memcpy(&Page[At], Key.data(), 5);
        StoreLE32(&Page[At + 5], static_cast<uint32_t>(100 + ID));
    }
    EXPECT_EQ(Scratch.RawPage(1), Page);
}

TEST(StorageIndexFile, UpperPagesHoldKeyChildAndCount) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    // A page of 1024 bytes has 1011 left for entries, which is room for 112 entries of 9 bytes.
    // The 113th key is thus the first that forces a split, and it gives the smallest tree with an
    // upper page.
    for (int32_t ID = 1; ID <= 113; ++ID) ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID).data(), ID));
    Scratch.Close();
    const std::vector<uint8_t> Bytes = Scratch.Bytes();
    const uint32_t Root = LoadLE32(&Bytes[34]);
    ASSERT_EQ(Root, 3u) << "page 1 the old root leaf, page 2 its new sibling, page 3 the root";
    // An upper entry takes 13 bytes: the first key of the child page, the child's page number, and
    // the number of keys below it. The first entry starts at 13 and the second at 26. The split
    // leaves keys 1 to 57 on the left and 58 to 113 on the right, and the counts 57 and 56 add up
    // to all 113.
    std::vector<uint8_t> Page(1024, 0);
    Page[0] = ptRoot;
    StoreLE16(&Page[1], 2);
    const std::vector<uint8_t> First = RecordIDKey(1);
    const std::vector<uint8_t> Second = RecordIDKey(58);
    std::memcpy(&Page[13], First.data(), 5);
    StoreLE32(&Page[18], 1);
    StoreLE32(&Page[22], 57);
    std::memcpy(&Page[26], Second.data(), 5);
    StoreLE32(&Page[31], 2);
    StoreLE32(&Page[35], 56);
    EXPECT_EQ(Scratch.RawPage(3), Page);
    // The leaves are linked both ways, with the previous page at byte 3 and the next at byte 7,
    // and 0 ends the chain on either side. The old root leaf must also have changed its type to
    // ptLeaf, because page 3 is the root now.
    const std::vector<uint8_t> Left = Scratch.RawPage(1);
    EXPECT_EQ(Left[0], ptLeaf);
    EXPECT_EQ(LoadLE16(&Left[1]), 57);
    EXPECT_EQ(LoadLE32(&Left[3]), 0u);
    EXPECT_EQ(LoadLE32(&Left[7]), 2u);
    const std::vector<uint8_t> Right = Scratch.RawPage(2);
    EXPECT_EQ(LoadLE32(&Right[3]), 1u);
    EXPECT_EQ(LoadLE32(&Right[7]), 0u);
}

// Two or three keys of an index on Name and the leaf entries that compression makes of them.
struct CompressionCase {
    const char* Name;
    // Decides the key size: 22 bytes for a unique index on Name, 26 with the record-ID suffix
    // otherwise. The suffix changes which zeros count as trailing, so most compressions are tried
    // with both.
    bool Unique;
    uint8_t Compression;
    std::vector<std::string> Names;  // record IDs 1, 2, ...
    // The exact bytes of each leaf entry, in key order: the compression counts, the key bytes that
    // remain, and the 4-byte record number.
    std::vector<std::vector<uint8_t>> Entries;
};

// Lets gtest print the case by its name in failure output instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& Out, const CompressionCase& Case) { return Out << Case.Name; }

// Takes int values so that counts, character literals and hex bytes can be mixed in one list. Each
// value is cut to its low byte, so the values given must lie within 0 to 255.
std::vector<uint8_t> Bytes(std::initializer_list<int> Values) {
    std::vector<uint8_t> Result;
    for (int V : Values) Result.push_back(static_cast<uint8_t>(V));
    return Result;
}

// A is taken by value, so shared pieces such as kABX stay unchanged and calls can be nested to
// join several parts.
std::vector<uint8_t> Cat(std::vector<uint8_t> A, const std::vector<uint8_t>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

class StorageIndexCompression : public ::testing::TestWithParam<CompressionCase> {};

// Checks both directions: keys inserted through one file object must give the exact compressed
// bytes, and a second object must rebuild the full keys from them. A coder and decoder that share
// the same mistake would pass the second check but not the first.
TEST_P(StorageIndexCompression, LeafEntriesAreStoredCompressed) {
    const CompressionCase& Case = GetParam();
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File =
        Scratch.Create({MakeIndexDefinition("ByName", {testing::fnName}, Case.Unique, Case.Compression)});
    const TOMBRIXKeyLayout& Layout = File.GetKeyLayout(1);
    TestRecord Record;
    std::vector<uint8_t> Key(Layout.KeySize());
    for (size_t I = 0; I < Case.Names.size(); ++I) {
        // The record ID must be set along with the name, because a non-unique key ends with it.
        // Two records named abx thus still have different keys, and the second insertion is not a
        // duplicate.
        Record.SetID(static_cast<int32_t>(I + 1)).Text(testing::fnName, Case.Names[I]);
        Layout.GetKeyValues(Record.Data(), Key.data());
        ASSERT_TRUE(File.InsertKey(nullptr, 1, Key.data(), static_cast<uint32_t>(I + 1)));
    }
    Scratch.Close();
    const std::vector<uint8_t> Page = Scratch.RawPage(1);
    std::vector<uint8_t> Expected;
    // Compressed entries differ in length and are stored back to back, so there is no fixed step
    // between them. The sum of their lengths must equal the CompressedSize kept at byte 11 of the
    // page.
    for (const std::vector<uint8_t>& Entry : Case.Entries) Expected.insert(Expected.end(), Entry.begin(), Entry.end());
    EXPECT_EQ(Page[0], ptRootLeaf);
    EXPECT_EQ(LoadLE16(&Page[1]), Case.Names.size());
    EXPECT_EQ(LoadLE16(&Page[11]), Expected.size()) << "CompressedSize";
    EXPECT_EQ(Slice(Page, 13, Expected.size()), Expected);
    // 1011 is the page size of 1024 less the 13-byte page header. The part behind the last entry
    // must be zero, so longer data written there earlier would show up.
    EXPECT_EQ(Slice(Page, 13 + Expected.size(), 1011 - Expected.size()), std::vector<uint8_t>(1011 - Expected.size(), 0));

    // And they expand back to the same keys.
    TOMBRIXIndexFile& Reopened = Scratch.Open();
    TOMBRIXIndexLocation Location;
    ASSERT_EQ(Reopened.FirstEntry(nullptr, 1, Location), irOK);
    // The first file object, and the layout it held, went with Close.
    const TOMBRIXKeyLayout& ReopenedLayout = Reopened.GetKeyLayout(1);
    // The names of every case are listed in ascending key order, so walking the leaf from its
    // first entry meets the records in the order they were inserted. A case with names out of
    // order would fail here although its compression is right.
    for (size_t I = 0; I < Case.Names.size(); ++I) {
        Record.SetID(static_cast<int32_t>(I + 1)).Text(testing::fnName, Case.Names[I]);
        ReopenedLayout.GetKeyValues(Record.Data(), Key.data());
        EXPECT_EQ(Location.Key, Key) << I;
        EXPECT_EQ(Location.RecordNumber, I + 1);
        Reopened.NextEntry(nullptr, 1, Location);
    }
}

// The part of the key for abx that is not zero: the leading byte 1, which marks a value that is
// not blank, and the three characters. With the 18 zeros below it makes the 22 bytes of a unique
// key.
const std::vector<uint8_t> kABX = Bytes({1, 'a', 'b', 'x'});
const std::vector<uint8_t> kZeros18(18, 0);

// An entry starts with one count byte, or with two under kcBoth, the leading count first. For the
// second key of BothUnique, 3 bytes are taken from the key before, 18 zeros are left out and only
// y is stored: 3 + 18 + 1 = 22. In BothEqualValues it is 25 + 0 + 1 = 26. In LeadingBlankValue
// nothing is shared, since a blank key starts with 0 and the key for a with 1.
INSTANTIATE_TEST_SUITE_P(
    StorageIndexCompressionEntries, StorageIndexCompression,
    ::testing::Values(
        // Leading bytes: the second key shares 1, 'a', 'b' with the first: p = 3.
        CompressionCase{"LeadingUnique", true, kcLeading, {"abx", "aby"},
                        {Cat(Cat(Cat(Bytes({0}), kABX), kZeros18), LE32(1)),
                         Cat(Cat(Bytes({3, 'y'}), kZeros18), LE32(2))}},
        // Trailing zeros: 18 of the 22 bytes.
        CompressionCase{"TrailingUnique", true, kcTrailing, {"abx", "aby"},
                        {Cat(Cat(Bytes({18}), kABX), LE32(1)), Cat(Bytes({18, 1, 'a', 'b', 'y'}), LE32(2))}},
        CompressionCase{"BothUnique", true, kcBoth, {"abx", "aby"},
                        {Cat(Cat(Bytes({0, 18}), kABX), LE32(1)), Cat(Bytes({3, 18, 'y'}), LE32(2))}},
        // Non-unique: the zeros just before the record-ID suffix are dropped, the suffix kept.
        CompressionCase{"TrailingDuplicates", false, kcTrailing, {"abx", "aby"},
                        {Cat(Cat(Bytes({18}), kABX), Cat(Bytes({0x80, 0, 0, 1}), LE32(1))),
                         Cat(Bytes({18, 1, 'a', 'b', 'y', 0x80, 0, 0, 2}), LE32(2))}},
        CompressionCase{"BothDuplicates", false, kcBoth, {"abx", "aby"},
                        {Cat(Cat(Bytes({0, 18}), kABX), Cat(Bytes({0x80, 0, 0, 1}), LE32(1))),
                         Cat(Bytes({3, 18, 'y', 0x80, 0, 0, 2}), LE32(2))}},
        // Equal names: p reaches into the suffix (25 of 26 bytes), so the rest is taken as
        // for a unique key.
        CompressionCase{"BothEqualValues", false, kcBoth, {"abx", "abx"},
                        {Cat(Cat(Bytes({0, 18}), kABX), Cat(Bytes({0x80, 0, 0, 1}), LE32(1))),
                         Cat(Bytes({25, 0, 2}), LE32(2))}},
        CompressionCase{"LeadingBlankValue", true, kcLeading, {"", "a"},
                        {Cat(Cat(Bytes({0}), std::vector<uint8_t>(22, 0)), LE32(1)),
                         Cat(Cat(Bytes({0, 1, 'a'}), std::vector<uint8_t>(20, 0)), LE32(2))}}),
    [](const ::testing::TestParamInfo<CompressionCase>& Info) { return std::string(Info.param.Name); });

TEST(StorageIndexFile, FreedPagesFormALastInFirstOutChain) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    for (int32_t ID = 1; ID <= 113; ++ID) ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID).data(), ID));
    // Emptying the right leaf frees page 2; the root then has one entry and gives way to
    // page 1, and page 3 follows on the chain.
    for (int32_t ID = 58; ID <= 113; ++ID) ASSERT_TRUE(File.DeleteKey(nullptr, 0, RecordIDKey(ID).data()));
    // Deleting the last key of page 2 undoes the split: the tree shrinks from two levels to one,
    // and page 1 is the root again, as before the 113th insertion.
    EXPECT_EQ(File.GetRootPageNumber(0), 1u);
    EXPECT_EQ(File.Header().NextFreePage(), 3u);
    Scratch.Close();
    // A freed page keeps the link to the next free one at byte 7, the place that holds the next
    // leaf while the page is in use. The header points at page 3, page 3 at page 2, and page 2 at
    // 0, so the page freed last comes first.
    const std::vector<uint8_t> Freed = Scratch.RawPage(3);
    EXPECT_EQ(LoadLE16(&Freed[1]), 0) << "no keys";
    EXPECT_EQ(LoadLE32(&Freed[7]), 2u) << "the next free page";
    EXPECT_EQ(LoadLE32(&Scratch.RawPage(2)[7]), 0u) << "the end of the chain";
    // Page 1 was a plain leaf while page 3 stood above it. It must be stored as a root leaf again,
    // because a root of type ptLeaf is refused as damage.
    EXPECT_EQ(Scratch.RawPage(1)[0], ptRootLeaf);
    EXPECT_EQ(LoadLE32(&Scratch.Bytes()[25]), 3u) << "NextFreePage";
}

TEST(StorageIndexFile, EncryptedFilesAreEncipheredPerBufferAndOpenOnlyWithThePassword) {
    IndexFileScratch Scratch(1024);
    // The password has to be set before Create, since the header and the definitions are
    // enciphered as they are written.
    Scratch.Owner.Encrypt("secret");
    TOMBRIXIndexFile& File = Scratch.Create({MakeIndexDefinition("ByName", {testing::fnName}, false, kcBoth)});
    for (int32_t ID = 1; ID <= 50; ++ID) ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID).data(), ID));
    Scratch.Close();
    const std::vector<uint8_t> Bytes = Scratch.Bytes();
    std::vector<uint8_t> Header = Slice(Bytes, 0, 512);
    // The header, the block of all 32 definitions and each page are enciphered separately. Each
    // must therefore be deciphered from its own start and with its full length; deciphering a
    // single slot taken from the middle is not what this layout promises.
    Scratch.Owner.Password->Decrypt(Header.data(), 512);
    EXPECT_EQ(Header[8], 6);
    // Version and signature are tested together because one enciphered byte could happen to be 6,
    // while all 17 bytes matching by chance is out of the question.
    EXPECT_FALSE(Bytes[8] == 6 && std::memcmp(&Bytes[9], Engine().SignatureDigest.data(), 16) == 0)
        << "the header is not in the clear";
    std::vector<uint8_t> Definitions = Slice(Bytes, 512, 32 * 768);
    Scratch.Owner.Password->Decrypt(Definitions.data(), 32 * 768);
    // The offset counts from the start of the definitions and not from the start of the file, so
    // slot 1 begins at 768.
    EXPECT_EQ(Definitions[768], 6) << "slot 1's name length, deciphered";
    std::vector<uint8_t> Page = Scratch.RawPage(1);
    Scratch.Owner.Password->Decrypt(Page.data(), 1024);
    EXPECT_EQ(Page[0], ptRootLeaf);
    EXPECT_EQ(LoadLE16(&Page[1]), 50);

    TOMBRIXIndexFile& Reopened = Scratch.Open();
    uint32_t Count = 0;
    ASSERT_EQ(Reopened.GetKeyCount(nullptr, 0, Count), irOK);
    EXPECT_EQ(Count, 50u);
    EXPECT_EQ(Reopened.GetIndexDefinition(1).IndexName(), "ByName");
    Scratch.Close();
    // Without the password the enciphered bytes are read as they are. Which error follows depends
    // on what byte 8 happens to hold: below 6 it looks like an old version, otherwise the
    // signature check fails. Both codes are therefore accepted.
    Scratch.Owner.Password.reset();
    const uint16_t Code = CatchEngineError([&] { Scratch.Open(); }).Code;
    EXPECT_TRUE(Code == OMBRIX_OLDVERSION || Code == OMBRIX_BADSIGNATURE) << Code;
}

// One change to the bytes of a closed, otherwise sound file and the error that opening it must
// raise. Offset counts from the start of the file, and a Code of 0 means that the file must still
// open.
struct OpenCase {
    const char* Name;
    uint32_t Offset;
    std::vector<uint8_t> Patch;
    uint16_t Code;
};

std::ostream& operator<<(std::ostream& Out, const OpenCase& Case) { return Out << Case.Name; }

class StorageIndexOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(StorageIndexOpen, TheHeaderIsCheckedInOrder) {
    const OpenCase& Case = GetParam();
    IndexFileScratch Scratch(1024);
    Scratch.Create();
    Scratch.Close();
    // The file is closed before it is patched, so the next open has to read the changed bytes from
    // it instead of using a header still held in memory.
    Scratch.PatchBytes(Case.Offset, Case.Patch);
    const testing::RaisedErrorOf Error = CatchEngineError([&] { Scratch.Open(); });
    EXPECT_EQ(Error.Code, Case.Code);
    if (Case.Code != 0) {
        EXPECT_EQ(Error.TableName, "IndexTable");
        EXPECT_FALSE(Scratch.File->IsOpen()) << "a failed open closes the file again";
    }
}

// Sound writes 0 over an index count that is already 0 and so proves that patching alone does no
// harm. Versions below 6 count as old, while those above it are reported as a bad signature. At
// most 30 secondary indexes fit in slots 1 to 30, which makes 31 the smallest count that is
// corrupt.
INSTANTIATE_TEST_SUITE_P(StorageIndexOpenCases, StorageIndexOpen,
                         ::testing::Values(OpenCase{"Sound", 33, {0}, 0},
                                           OpenCase{"VersionZero", 8, {0}, OMBRIX_OLDVERSION},
                                           OpenCase{"VersionFive", 8, {5}, OMBRIX_OLDVERSION},
                                           OpenCase{"VersionSeven", 8, {7}, OMBRIX_BADSIGNATURE},
                                           OpenCase{"VersionNine", 8, {9}, OMBRIX_BADSIGNATURE},
                                           OpenCase{"ForeignSignature", 9, std::vector<uint8_t>(16, 0), OMBRIX_BADSIGNATURE},
                                           OpenCase{"ThirtyOneIndexes", 33, {31}, OMBRIX_HEADERCORRUPT}),
                         [](const ::testing::TestParamInfo<OpenCase>& Info) { return std::string(Info.param.Name); });

TEST(StorageIndexFile, OnlyTheUsedSlotsAreKeptAtOpen) {
    IndexFileScratch Scratch(1024);
    Scratch.Create({MakeIndexDefinition("ByName", {testing::fnName}, false, kcNone)});
    Scratch.Close();
    // The stray slot holds a well-formed name, so it would be taken for a real index if the open
    // judged slots by their content. With an IndexCount of 1, only slot 1 counts among the
    // secondary slots; slots 0 and 31 are kept whatever the count is.
    std::vector<uint8_t> Stray(768, 0);
    Stray[0] = 5;
    std::memcpy(&Stray[1], "Stray", 5);
    Scratch.PatchBytes(SlotOffset(5), Stray);
    TOMBRIXIndexFile& File = Scratch.Open();
    EXPECT_TRUE(File.GetIndexDefinition(5).IsEmpty()) << "slot 5 lies beyond IndexCount";
    EXPECT_EQ(File.GetIndexDefinition(1).IndexName(), "ByName");
    EXPECT_EQ(File.GetIndexDefinition(31).IndexName(), "Sys Text");
}

// ---------------------------------------------------------------------------------------
// Header check and repair

struct DamageCase {
    const char* Name;
    // Runs on the closed file. The damage must be such that OpenFile still accepts the file, since
    // the checks under test come after the open.
    std::function<void(IndexFileScratch&)> Damage;
    std::string Message;  // what verification reports
    std::string Fixed;    // what repair adds
};

std::ostream& operator<<(std::ostream& Out, const DamageCase& Case) { return Out << Case.Name; }

// Offset counts from the start of the slot, so the numbers match those in the layout test: 61 for
// the key size, 130 for the field count, 259 for the first key field.
void PatchSlot(IndexFileScratch& Scratch, uint32_t Slot, uint32_t Offset, std::vector<uint8_t> Bytes) {
    Scratch.PatchBytes(SlotOffset(Slot) + Offset, Bytes);
}

std::vector<uint8_t> LE16(uint16_t Value) { return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)}; }

class StorageIndexHeaderCheck : public ::testing::TestWithParam<DamageCase> {
protected:
    // Two secondary indexes, a full-text index and a few pages.
    void Build(IndexFileScratch& Scratch) {
        // The order fixes the slots that the damage cases aim at: ByName is in slot 1 and ByCode
        // in slot 2. ByCode has two key fields, so one of them can be made invalid while the other
        // stays good. ByName has a key size of 26, and the KeySize case relies on that.
        TOMBRIXIndexFile& File =
            Scratch.Create({MakeIndexDefinition("ByName", {testing::fnName}, false, kcBoth),
                            MakeIndexDefinition("ByCode", {testing::fnCode, testing::fnID}, true, kcNone)},
                           nullptr, &kText);
        // 200 keys are more than the 112 that fit in one leaf, so the file has a tree of several
        // pages while page numbers such as 99 and 1000 still lie beyond its end.
        for (int32_t ID = 1; ID <= 200; ++ID) ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID).data(), ID));
        Scratch.Close();
    }
    const TOMBRIXIndexDefinition kText = TOMBRIXIndexDefinition::TextIndex({testing::fnTitle, testing::fnNotes});
};

// Takes a file through sound, damaged, verified, repaired and verified again. The order matters:
// verification comes before repair to show that it reports the damage but leaves it in place.
TEST_P(StorageIndexHeaderCheck, DamageIsFoundReportedAndRepaired) {
    const DamageCase& Case = GetParam();
    IndexFileScratch Scratch(1024);
    Build(Scratch);
    {
        TOMBRIXIndexFile& Sound = Scratch.Open();
        EXPECT_EQ(CatchEngineError([&] { Sound.CheckHeader(); }).Code, 0) << "the sound file passes";
        Scratch.Close();
    }
    Case.Damage(Scratch);
    TOMBRIXIndexFile& File = Scratch.Open();
    EXPECT_EQ(CatchEngineError([&] { File.CheckHeader(); }).Code, OMBRIX_HEADERCORRUPT);

    Scratch.Owner.Log.clear();
    // With true as its second argument RepairHeader verifies only. The result says whether the
    // header was found sound, so it is false here, and false again for the repairing call below,
    // which does fix what it found. A caller must verify once more to learn that the file is now
    // good.
    EXPECT_FALSE(File.RepairHeader(nullptr, true));
    ASSERT_FALSE(Scratch.Owner.Log.empty());
    // The first log line is compared, so a case may cause further messages after it, but the
    // damage itself has to be reported first. The log is cleared before each call to keep earlier
    // lines out of this comparison.
    EXPECT_EQ(Scratch.Owner.Log[0], Case.Message);
    EXPECT_EQ(CatchEngineError([&] { File.CheckHeader(); }).Code, OMBRIX_HEADERCORRUPT) << "verifying changes nothing";

    Scratch.Owner.Log.clear();
    EXPECT_FALSE(File.RepairHeader(nullptr, false));
    ASSERT_FALSE(Scratch.Owner.Log.empty());
    EXPECT_EQ(Scratch.Owner.Log[0], Case.Message + Case.Fixed);
    EXPECT_EQ(CatchEngineError([&] { File.CheckHeader(); }).Code, 0) << "repaired";
    Scratch.Owner.Log.clear();
    EXPECT_TRUE(File.RepairHeader(nullptr, true));
    EXPECT_TRUE(Scratch.Owner.Log.empty());
    // The repair reaches the disk.
    TOMBRIXIndexFile& Reopened = Scratch.Reopen();
    EXPECT_EQ(CatchEngineError([&] { Reopened.CheckHeader(); }).Code, 0);
}

// Simple pointers and the primary definition are put right in place, a bad key field is taken out
// of its index, and a definition that can't be trusted costs the whole index. Offsets show the
// target: 34 + 4 * 2 = 42 is the root of slot 2, ByCode, and 162 + 4 = 166 the data root of slot
// 1, ByName. Field number 263 is a third entry in an index that counts one field.
INSTANTIATE_TEST_SUITE_P(
    StorageIndexHeaderCheckCases, StorageIndexHeaderCheck,
    ::testing::Values(
        DamageCase{"PageCountZero", [](IndexFileScratch& S) { S.PatchBytes(29, LE32(0)); }, "Invalid index page count",
                   ", error fixed"},
        DamageCase{"PageCountBeyondTheFile", [](IndexFileScratch& S) { S.PatchBytes(29, LE32(1000)); },
                   "Invalid index page count", ", error fixed"},
        DamageCase{"FreePointer", [](IndexFileScratch& S) { S.PatchBytes(25, LE32(99)); },
                   "Invalid free index page pointer", ", error fixed"},
        DamageCase{"PrimaryWithAName", [](IndexFileScratch& S) { PatchSlot(S, 0, 0, {1, 'P'}); },
                   "Invalid primary index definition", ", error fixed"},
        DamageCase{"PrimaryNotUnique", [](IndexFileScratch& S) { PatchSlot(S, 0, 128, {0}); },
                   "Invalid primary index definition", ", error fixed"},
        DamageCase{"NameStartsWithADigit", [](IndexFileScratch& S) { PatchSlot(S, 2, 1, {'9'}); },
                   "Invalid index definition for index 9yCode", ", error fixed and index removed"},
        DamageCase{"RepeatedName", [](IndexFileScratch& S) { PatchSlot(S, 2, 0, {6, 'b', 'y', 'n', 'a', 'm', 'e'}); },
                   "Invalid index definition for index byname", ", error fixed and index removed"},
        DamageCase{"NoKeyFields", [](IndexFileScratch& S) { PatchSlot(S, 1, 130, {0}); },
                   "Invalid key field count of 0 for index ByName", ", error fixed and index removed"},
        DamageCase{"UnknownField", [](IndexFileScratch& S) { PatchSlot(S, 2, 261, LE16(40)); },
                   "Invalid field number 40 in index ByCode", ", error fixed and field 40 removed from index"},
        DamageCase{"BlobKeyField", [](IndexFileScratch& S) { PatchSlot(S, 1, 259, LE16(testing::fnNotes)); },
                   "Invalid field number 5 in index ByName", ", error fixed and field 5 removed from index"},
        DamageCase{"FieldBeyondTheCount", [](IndexFileScratch& S) { PatchSlot(S, 1, 263, LE16(2)); },
                   "Invalid field number 2 in index ByName", ", error fixed and field 2 removed from index"},
        DamageCase{"KeySize", [](IndexFileScratch& S) { PatchSlot(S, 1, 61, LE16(27)); },
                   "Invalid key size of 27 for index ByName", ", error fixed and index removed"},
        DamageCase{"RootPointer", [](IndexFileScratch& S) { S.PatchBytes(34 + 4 * 2, LE32(1000)); },
                   "Invalid root page pointer for index ByCode", ", error fixed"},
        DamageCase{"DataRootPointer", [](IndexFileScratch& S) { S.PatchBytes(162 + 4, LE32(1000)); },
                   "Invalid data root page pointer for index ByName", ", error fixed"},
        DamageCase{"TextIndexOverAnInteger", [](IndexFileScratch& S) { PatchSlot(S, 31, 259, LE16(testing::fnID)); },
                   "Invalid field type ID in index Sys Text", ", error fixed and index removed"},
        DamageCase{"TextIndexShape", [](IndexFileScratch& S) { PatchSlot(S, 31, 61, LE16(60)); },
                   "Invalid index definition for index Sys Text", ", error fixed and index removed"}),
    [](const ::testing::TestParamInfo<DamageCase>& Info) { return std::string(Info.param.Name); });

TEST(StorageIndexFile, RepairRemovesAnIndexAndMovesTheLaterOnesDown) {
    IndexFileScratch Scratch(1024);
    Scratch.Create({MakeIndexDefinition("A1", {testing::fnName}, false, kcBoth),
                    MakeIndexDefinition("A2", {testing::fnCode}, false, kcNone),
                    MakeIndexDefinition("A3", {testing::fnID}, true, kcNone)});
    Scratch.Close();
    // A field count of 0 makes A2 in slot 2 unusable. It is the middle one of three, so its
    // removal has to close a gap: the count falls from 3 to 2 and A3 moves from slot 3 to slot 2.
    PatchSlot(Scratch, 2, 130, {0});
    TOMBRIXIndexFile& File = Scratch.Open();
    EXPECT_FALSE(File.RepairHeader(nullptr, false));
    EXPECT_EQ(File.GetIndexCount(), 2);
    EXPECT_EQ(File.GetIndexDefinition(2).IndexName(), "A3");
}

// ---------------------------------------------------------------------------------------
// Definitions

TEST(StorageIndexFile, AddingIndexesChecksLimitsNamesAndFields) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    EXPECT_TRUE(File.GetAutoPrimaryIndex());
    // Deliberately asks for an index that is not unique, to show that AddPrimaryIndex overrides
    // this. The integer key then takes 1 + 4 = 5 bytes; with a record-ID suffix it would be 9.
    const TOMBRIXIndexDefinition Primary = MakeIndexDefinition("", {testing::fnID}, false, kcNone);
    File.AddPrimaryIndex(Primary);
    EXPECT_FALSE(File.GetAutoPrimaryIndex());
    EXPECT_TRUE(File.GetIndexDefinition(0).KeyUnique()) << "a primary index is always unique";
    EXPECT_EQ(File.GetIndexDefinition(0).KeySize(), 5) << "so it has no record-ID suffix";
    // Only the automatic primary index may be replaced. Once a primary index has been defined,
    // even an identical definition is refused.
    const testing::RaisedErrorOf Again = CatchEngineError([&] { File.AddPrimaryIndex(Primary); });
    EXPECT_EQ(Again.Code, OMBRIX_PRIMARYKEYREDEFINE);
    EXPECT_EQ(Again.IndexName, "Primary");

    struct Case {
        const char* Name;
        TOMBRIXIndexDefinition Definition;
        uint16_t Code;
    };
    // A name of blanks counts as no name, and " byname " below collides with ByName, so names are
    // compared without outer blanks and without regard to case. The name starting with byte C4
    // shows that a first character outside ASCII is accepted, while a digit is not.
    TOMBRIXIndexDefinition NoName = MakeIndexDefinition("   ", {testing::fnName}, false, kcNone);
    TOMBRIXIndexDefinition Digit = MakeIndexDefinition("1st", {testing::fnName}, false, kcNone);
    TOMBRIXIndexDefinition Memo = MakeIndexDefinition("ByNotes", {testing::fnNotes}, false, kcNone);
    TOMBRIXIndexDefinition Fine = MakeIndexDefinition("ByName", {testing::fnName}, false, kcNone);
    TOMBRIXIndexDefinition Same = MakeIndexDefinition(" byname ", {testing::fnCode}, false, kcNone);
    TOMBRIXIndexDefinition High = MakeIndexDefinition("\xC4rger", {testing::fnCode}, false, kcNone);
    TOMBRIXIndexDefinition Huge = MakeIndexDefinition("Huge", {testing::fnBig, testing::fnTitle}, false, kcNone);
    TOMBRIXIndexDefinition NoFields;
    NoFields.SetIndexName("Empty");
    // All cases go to the same file, so their order matters: "same name" fails only because "fine"
    // was added just before it.
    const Case Cases[] = {{"no name", NoName, OMBRIX_INDEXNAMEREQUIRED},
                          {"digit", Digit, OMBRIX_INVALIDINDEXNAME},
                          {"memo", Memo, OMBRIX_SEARCHCOLREQD},
                          {"fine", Fine, 0},
                          {"same name", Same, OMBRIX_INDEXEXISTS},
                          {"high character", High, 0},
                          {"key over a third of the page", Huge, OMBRIX_INDEXLIMIT},
                          {"no key field", NoFields, OMBRIX_INDEXLIMIT}};
    for (const Case& C : Cases) {
        const testing::RaisedErrorOf Error = CatchEngineError([&] { File.AddSecondaryIndex(C.Definition); });
        EXPECT_EQ(Error.Code, C.Code) << C.Name;
        if (C.Code == OMBRIX_SEARCHCOLREQD) {
            EXPECT_EQ(Error.FieldName, "Notes");
            EXPECT_EQ(Error.IndexName, "ByNotes");
        }
    }
    // Of the eight cases only "fine" and "high character" were added. The refused ones must not
    // have raised the count or taken a slot.
    EXPECT_EQ(File.GetIndexCount(), 2);
    EXPECT_EQ(File.FindIndex("BYNAME"), 1);
    // The primary index has no name, so an empty name finds position 0.
    EXPECT_EQ(File.FindIndex(""), 0);
    // Two secondary indexes exist already, so 28 more fill slots 1 to 30. The next one has to be
    // refused, because slot 31 belongs to the text index.
    for (int I = 3; I <= 30; ++I)
        File.AddSecondaryIndex(MakeIndexDefinition("I" + std::to_string(I), {testing::fnID}, false, kcNone));
    EXPECT_EQ(CatchEngineError([&] {
                  File.AddSecondaryIndex(MakeIndexDefinition("I31", {testing::fnID}, false, kcNone));
              }).Code,
              OMBRIX_INDEXLIMIT);
}

TEST(StorageIndexFile, DeletingASecondaryIndexMovesTheLaterOnesDown) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    for (int I = 1; I <= 30; ++I) {
        File.AddSecondaryIndex(MakeIndexDefinition("I" + std::to_string(I), {testing::fnID}, false, kcNone));
        // Every slot gets root numbers of its own, so a pointer that fails to move along with its
        // definition shows up at once. After slot 3 is deleted it holds I4 with root 104, which is
        // 101 + 3, and data root 204.
        File.SetRootPageNumber(static_cast<uint32_t>(I), static_cast<uint32_t>(100 + I));
        File.SetDataRootPageNumber(static_cast<uint32_t>(I), static_cast<uint32_t>(200 + I));
    }
    File.DeleteIndex(3, true);
    EXPECT_EQ(File.GetIndexCount(), 29);
    for (uint32_t Slot = 3; Slot <= 29; ++Slot) {
        EXPECT_EQ(File.GetIndexDefinition(Slot).IndexName(), "I" + std::to_string(Slot + 1));
        EXPECT_EQ(File.GetRootPageNumber(Slot), 101 + Slot);
        EXPECT_EQ(File.GetDataRootPageNumber(Slot), 201 + Slot);
    }
    // The last used slot is left over after the move and must be cleared, both definition and
    // root, or it would repeat what slot 29 now holds.
    EXPECT_TRUE(File.GetIndexDefinition(30).IsEmpty());
    EXPECT_EQ(File.GetRootPageNumber(30), 0u);
    EXPECT_EQ(File.GetIndexDefinition(2).IndexName(), "I2");

    // The primary index falls back to the automatic one; other deletions drop the root only.
    File.AddPrimaryIndex(MakeIndexDefinition("", {testing::fnCode}, true, kcNone));
    File.SetRootPageNumber(0, 7);
    File.DeleteIndex(0, true);
    EXPECT_TRUE(File.GetAutoPrimaryIndex());
    EXPECT_EQ(File.GetRootPageNumber(0), 0u);
    // With false the definition stays and only the tree is given up. Slot 5 holds I6 since the
    // earlier deletion, and must still hold it afterwards because nothing moves.
    File.DeleteIndex(5, false);
    EXPECT_EQ(File.GetRootPageNumber(5), 0u);
    EXPECT_EQ(File.GetIndexDefinition(5).IndexName(), "I6");
}

TEST(StorageIndexFile, SettingADefinitionClearsItsWorkFlagAndRoot) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create({MakeIndexDefinition("A", {testing::fnName}, false, kcNone)});
    File.SetRootPageNumber(1, 9);
    TOMBRIXIndexDefinition Definition = MakeIndexDefinition("B", {testing::fnCode}, true, kcLeading);
    // The new definition carries a set work flag and a nonzero byte at 700. Both must be gone once
    // it is stored, so that they don't get into the file's definitions. The old root has to go
    // too, since its tree was built from keys of another field.
    Definition.SetIndexChanged(true);
    Definition.Bytes()[700] = 0x77;
    File.SetIndexDefinition(1, Definition);
    EXPECT_EQ(File.GetRootPageNumber(1), 0u);
    EXPECT_FALSE(File.GetIndexDefinition(1).IndexChanged());
    EXPECT_EQ(File.GetIndexDefinition(1).Bytes()[700], 0);
    EXPECT_EQ(File.GetIndexDefinition(1).KeyCompressionType(), kcLeading);
    // Unlike SetIndexDefinition, this takes over the name and the key fields but keeps the flags:
    // C asks for an index that is not unique, yet the slot remains unique as B had made it.
    File.UpdateIndexDefinition(1, MakeIndexDefinition("C", {testing::fnID}, false, kcNone));
    EXPECT_EQ(File.GetIndexDefinition(1).IndexName(), "C");
    EXPECT_EQ(File.GetIndexDefinition(1).KeyField(0), testing::fnID);
    EXPECT_TRUE(File.GetIndexDefinition(1).KeyUnique()) << "the flags stay";
    EXPECT_TRUE(File.IndexesAreDirty());
}

// ---------------------------------------------------------------------------------------
// Damaged pages

struct PageDamage {
    const char* Name;
    uint32_t Offset;  // within page 1
    std::vector<uint8_t> Patch;
};

std::ostream& operator<<(std::ostream& Out, const PageDamage& Case) { return Out << Case.Name; }

class StorageIndexDamagedPage : public ::testing::TestWithParam<PageDamage> {};

// Each case breaks one byte or two of page 1. Reading, seeking and inserting must all notice it
// and raise the error before they use the bad value, while CheckIndexTree must return false and
// describe the problem instead.
TEST_P(StorageIndexDamagedPage, TreeOperationsRaise8965) {
    const PageDamage& Case = GetParam();
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create({MakeIndexDefinition("ByName", {testing::fnName}, false, kcBoth)});
    const TOMBRIXKeyLayout Layout = File.GetKeyLayout(1);
    TestRecord Record;
    std::vector<uint8_t> Key(Layout.KeySize());
    for (int32_t ID = 1; ID <= 10; ++ID) {
        // ID % 4 gives just four different names for ten records, so the page holds equal values
        // that differ only in their suffix. Ten short entries stay within one root leaf, which
        // makes page 1 the root that the patches hit.
        Record.SetID(ID).Text(testing::fnName, "name" + std::to_string(ID % 4));
        Layout.GetKeyValues(Record.Data(), Key.data());
        ASSERT_TRUE(File.InsertKey(nullptr, 1, Key.data(), ID));
    }
    Scratch.Close();
    Scratch.PatchBytes(kArea + Case.Offset, Case.Patch);
    TOMBRIXIndexFile& Damaged = Scratch.Open();
    TOMBRIXIndexLocation Location;
    EXPECT_EQ(CatchEngineError([&] { Damaged.FirstEntry(nullptr, 1, Location); }).Code, OMBRIX_INDEXCORRUPT);
    // Key still holds the last key inserted, the one for ID 10, so the seek is for an entry that
    // the sound page did contain.
    EXPECT_EQ(CatchEngineError([&] { Damaged.SeekKey(nullptr, 1, Key.data(), Location); }).Code, OMBRIX_INDEXCORRUPT);
    EXPECT_EQ(CatchEngineError([&] { Damaged.InsertKey(nullptr, 1, Key.data(), 99); }).Code, OMBRIX_INDEXCORRUPT);
    TOMBRIXIndexCheckReport Report;
    EXPECT_FALSE(Damaged.CheckIndexTree(nullptr, 1, Report));
    EXPECT_FALSE(Report.Problem.empty());
}

// Byte 0 is the page type, 1 and 2 the key count, and 13 and 14 the leading and trailing counts of
// the first entry. A lone leaf that is the root must be ptRootLeaf, so ptLeaf is wrong there. The
// first entry has no key before it to share bytes with, so any leading count but 0 is damage, even
// a small one like 3. A count of 0x7FFF keys could never fit in the page.
INSTANTIATE_TEST_SUITE_P(
    StorageIndexDamagedPageCases, StorageIndexDamagedPage,
    ::testing::Values(PageDamage{"RootOfTypeLeaf", 0, {ptLeaf}}, PageDamage{"DataPageAsRoot", 0, {ptData}},
                      PageDamage{"UnknownType", 0, {9}}, PageDamage{"NoKeys", 1, {0, 0}},
                      PageDamage{"TooManyKeys", 1, {0xFF, 0x7F}},
                      PageDamage{"LeadingBeyondTheKey", 13, {27}},  // p of the first entry above KeySize 26
                      PageDamage{"FirstEntryWithLeadingBytes", 13, {3}},
                      PageDamage{"TrailingBeyondTheKey", 14, {60}}),
    [](const ::testing::TestParamInfo<PageDamage>& Info) { return std::string(Info.param.Name); });

TEST(StorageIndexFile, AChildPointerOutsideTheFileOrBackToTheRootIsCorruption) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    // 300 keys need more than one leaf, so the root is an upper page and has child pointers to
    // damage.
    for (int32_t ID = 1; ID <= 300; ++ID) ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID).data(), ID));
    const uint32_t Root = File.GetRootPageNumber(0);
    Scratch.Close();
    // The first child pointer follows the 13-byte page header and the 5-byte key. Were the root
    // page 3, this would be 25088 + 2048 + 18 = 27154. Pages count from 1, hence Root - 1.
    const uint32_t ChildOffset = kArea + (Root - 1) * 1024 + 13 + 5;
    // 0 is no page, 99 lies beyond the end of this small file, and the root's own number would
    // send a descent round in a circle forever. Each round overwrites the same four bytes, so the
    // damage of the round before is gone.
    for (uint32_t Bad : {0u, 99u, Root}) {
        Scratch.PatchBytes(ChildOffset, LE32(Bad));
        TOMBRIXIndexFile& Damaged = Scratch.Open();
        TOMBRIXIndexLocation Location;
        EXPECT_EQ(CatchEngineError([&] { Damaged.FirstEntry(nullptr, 0, Location); }).Code, OMBRIX_INDEXCORRUPT) << Bad;
        EXPECT_EQ(CatchEngineError([&] { Damaged.DeleteKey(nullptr, 0, RecordIDKey(1).data()); }).Code,
                  OMBRIX_INDEXCORRUPT)
            << Bad;
        TOMBRIXIndexCheckReport Report;
        EXPECT_FALSE(Damaged.CheckIndexTree(nullptr, 0, Report)) << Bad;
        Scratch.Close();
    }
}

// ---------------------------------------------------------------------------------------
// The buffered file kind

// Positions 0 to 31 are slots; the cursor positions 128 (no index) and 255 (physical order)
// and anything else above 31 have no definition, layout or root page to give.
TEST(StorageIndexFile, APositionThatIsNoSlotIsRefused) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create({MakeIndexDefinition("ByName", {testing::fnName}, false, kcNone)});
    // Adding 0u gives the two constants the same unsigned type as 32u, which the braced list needs
    // in order to have one element type.
    for (uint32_t Position : {32u, OMBRIX_NO_INDEX_POS + 0u, OMBRIX_PHYSICAL_ORDER_POS + 0u}) {
        SCOPED_TRACE(Position);
        EXPECT_EQ(CatchEngineError([&] { File.GetIndexDefinition(Position); }).Code, OMBRIX_INDEXCORRUPT);
        EXPECT_EQ(CatchEngineError([&] { File.GetKeyLayout(Position); }).Code, OMBRIX_INDEXCORRUPT);
        EXPECT_EQ(CatchEngineError([&] { File.GetKeyLayoutError(Position); }).Code, OMBRIX_INDEXCORRUPT);
        EXPECT_EQ(CatchEngineError([&] { File.SetRootPageNumber(Position, 1); }).Code, OMBRIX_INDEXCORRUPT);
        // Asking for the root of such a position raises nothing and gives 0, the answer for an
        // index without pages. This differs from setting it, which is refused.
        EXPECT_EQ(File.GetRootPageNumber(Position), 0u);
    }
    // Slot 0 and slot 31 are untouched by the refused calls (a masked position would have
    // landed on them).
    EXPECT_EQ(File.GetRootPageNumber(OMBRIX_PRIMARY_INDEX_POS), 0u);
    // Cut to five bits, 32 and 128 would become 0 and 255 would become 31. A root of 1 in either
    // slot would thus show that SetRootPageNumber had written before refusing.
    EXPECT_EQ(File.GetRootPageNumber(OMBRIX_TEXT_INDEX_POS), 0u);
    EXPECT_EQ(File.GetIndexDefinition(1).IndexName(), "ByName");
}

TEST(StorageIndexFile, CacheValuesOfTheIndexFile) {
    IndexFileScratch Scratch(4096);
    TOMBRIXIndexFile& File = Scratch.Create();
    EXPECT_EQ(File.GetIOBlockSize(), 4096u);
    // The buffer is the page without its 13-byte header: 4096 - 13 = 4083.
    EXPECT_EQ(File.GetBufferSize(), 4083u);
    EXPECT_EQ(File.GetHeaderSize(), 25088u);
    EXPECT_EQ(File.GetMRUBuffers(), 2u);
    EXPECT_EQ(File.GetBufferExpand(), 4u);
    EXPECT_EQ(File.GetReadAheadLimit(), 1u);
    EXPECT_EQ(File.GetMaxBufferCount(),
              std::max(1u, std::min(Engine().MaxIndexBufferSize / 4083u, Engine().MaxIndexBufferCount)));
    // The header and the definitions don't count as blocks, so a new file uses none.
    EXPECT_EQ(File.GetIOBlocksUsed(), 0u);
    for (int32_t ID = 1; ID <= 2000; ++ID) ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID).data(), ID));
    // Pages are numbered from 1 without gaps, so the next page number is one more than the pages
    // in use. The file size follows from it as the fixed 25088 bytes plus whole pages.
    EXPECT_EQ(File.GetIOBlocksUsed() + 1, File.Header().NextEndingPage());
    EXPECT_EQ(File.GetFileSize(), 25088 + static_cast<int64_t>(File.GetIOBlocksUsed()) * 4096);
    // A page size of 512 is refused as soon as the file is created, before there is any index that
    // could fail to fit.
    EXPECT_EQ(CatchEngineError([&] { IndexFileScratch Bad(512); Bad.Create(); }).Code, OMBRIX_INDEXLIMIT);
}

TEST(StorageIndexFile, ClearHeaderEmptiesEveryIndex) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create({MakeIndexDefinition("ByName", {testing::fnName}, false, kcNone)});
    for (int32_t ID = 1; ID <= 500; ++ID) ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID).data(), ID));
    // The pages and the header are written first, so that ClearHeader meets a file that really has
    // pages on disk and not just buffers. After Close the file must be back to the header and the
    // definitions alone.
    File.FlushBuffers();
    File.WriteHeader(false);
    File.ClearHeader();
    EXPECT_EQ(File.GetRootPageNumber(0), 0u);
    EXPECT_EQ(File.GetIOBlocksUsed(), 0u);
    EXPECT_EQ(File.GetLastUpdateStamp(), 0u);
    EXPECT_EQ(File.GetIndexDefinition(1).IndexName(), "ByName") << "the definitions stay";
    Scratch.Close();
    EXPECT_EQ(Scratch.Bytes().size(), kArea);
}

TEST(StorageIndexFile, ChangesByAnotherOpenerAreSeenThroughTheStamp) {
    IndexFileScratch Scratch(1024);
    Scratch.Create();
    Scratch.Close();
    TOMBRIXIndexFile& File = Scratch.Open();
    EXPECT_FALSE(File.CheckForChanges());
    // A second file object on the same file stands in for another user. It has a header and
    // buffers of its own, so File can learn of the insertion only through what Other writes.
    TOMBRIXIndexFile Other(&Scratch.Owner, Scratch.Name, true, 1024);
    Other.SetTableStructure(testing::IndexTestFields(), 0);
    Other.OpenFile();
    ASSERT_TRUE(Other.InsertKey(nullptr, 0, RecordIDKey(1).data(), 1));
    // The page is written before the header that names it as the root, so a reader who sees the
    // new header also finds the page. Writing the header changes the stamp, which is what
    // CheckForChanges compares.
    Other.FlushBuffers();
    Other.WriteHeader(false);
    EXPECT_TRUE(File.CheckForChanges());
    EXPECT_EQ(File.GetRootPageNumber(0), 1u) << "the header was read again";
    Other.CloseFile();
}

// As for every table file: while the stamp on disk is the one held, the header held stays as
// it is, changes not yet written included.
TEST(StorageIndexFile, AnUnchangedStampKeepsTheHeaderHeld) {
    IndexFileScratch Scratch(1024);
    Scratch.Create();
    Scratch.Close();
    TOMBRIXIndexFile& File = Scratch.Open();
    // Changes the header in memory only. Nothing has been written since the open, so the stamp on
    // disk still matches, and reading the header again at this point would lose the new root
    // number.
    File.SetRootPageNumber(3, 7);
    ASSERT_TRUE(File.HeaderDirty());
    EXPECT_FALSE(File.CheckForChanges());
    EXPECT_EQ(File.GetRootPageNumber(3), 7u);
    EXPECT_TRUE(File.HeaderDirty()) << "still to be written";
}

}  // namespace
}  // namespace ombrix
