// The data file on disk: byte-exact header, definitions and record slots, the free-slot
// chain, counters, the open checks, header check and repair, encryption and change
// detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/support/ombrix_crypto.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_password.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/storage/ombrix_data_file.h"
#include "engine/storage/ombrix_field_types.h"
#include "unit/support/test_table_owner.h"

namespace ombrix {
namespace {

using testing::TestTableOwner;

// Definitions sit back to back behind the 512-byte header, so field N starts at 512 + (N - 1) *
// 768 and the first record slot at 512 + FieldCount * 768. The raw offsets worked out by hand in
// the tests rest on this.
constexpr uint32_t kDefSize = 768;  // bytes of a field definition in the file

// Runs Action and answers the engine error code it raised (0 when none).
uint16_t ErrorOf(const std::function<void()>& Action) {
    // Catches the engine's own exception type only. Any other exception leaves this helper and
    // fails the calling test, so a result of 0 really means that Action ran to its end.
    try {
        Action();
    } catch (const EOMBRIXEngineError& E) {
        return E.ErrorCode();
    }
    return 0;
}

// Reads the file through its own stream, past the engine and its cache, so a test sees what has
// reached the disk. A file that cannot be opened gives an empty vector, which the size assertions
// then report.
std::vector<uint8_t> ReadRaw(const std::string& Path) {
    std::ifstream Stream(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}

// Replaces the whole file: trunc drops the old content, so a shorter vector leaves a shorter file.
// The stream closes on return, which puts the bytes on disk before the next opener reads them.
void WriteRaw(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Stream(Path, std::ios::binary | std::ios::trunc);
    Stream.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// Finds Text as a plain byte sequence at any position. An empty Text would count as found in any
// non-empty buffer, so callers pass real text.
bool Contains(const std::vector<uint8_t>& Bytes, const std::string& Text) {
    return std::search(Bytes.begin(), Bytes.end(), Text.begin(), Text.end()) != Bytes.end();
}

// Gives each test its own temporary directory and known engine limits, and the helpers to build,
// fill, empty and close a table file. The engine manager is shared by the whole process, so what a
// test changes there has to be put back in TearDown or it would leak into the tests that run next.
class StorageDataFile : public ::testing::Test {
protected:
    void SetUp() override {
        TOMBRIXEngineManager& Manager = Engine();
        FSavedMaxRecords = Manager.MaximumNumRecords;
        FSavedMaxSize = Manager.MaximumFileSize;
        FSavedSignature = Manager.Signature;
        // Limits high enough that ordinary tests never meet a full table.
        // GrowthStopsAtTheEngineLimits lowers them again for its own run, after its table has been
        // created.
        Manager.MaximumNumRecords = 1000000000;
        Manager.MaximumFileSize = 128000000000LL;
        static std::atomic<uint32_t> Counter{0};
        std::random_device Random;
        // The random part separates test processes that run side by side, and the counter
        // separates tests within one process, so two tests do not meet in the same directory.
        FDir = std::filesystem::temp_directory_path() /
               ("ombrix_storage_data_" + std::to_string(Random()) + "_" + std::to_string(Counter++));
        std::filesystem::create_directories(FDir);
    }

    void TearDown() override {
        TOMBRIXEngineManager& Manager = Engine();
        Manager.MaximumNumRecords = FSavedMaxRecords;
        Manager.MaximumFileSize = FSavedMaxSize;
        // Restored through the setter, as the tests change it. SignatureChecks configures another
        // signature, and a table stamped under that one would be refused elsewhere.
        Manager.SetSignature(FSavedSignature);
        std::error_code Ignored;
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not turn a passed test into a failed one.
        std::filesystem::remove_all(FDir, Ignored);
    }

    std::string PathOf(const std::string& Name) const { return (FDir / (Name + ".dat")).string(); }

    // Creates a table file with the fields, writes its header and definitions and leaves it
    // open with its cache ready.
    std::unique_ptr<TOMBRIXDataFile> CreateTable(TestTableOwner& Owner, const std::string& Name,
                                                 const std::vector<TOMBRIXFieldDefinition>& Fields,
                                                 bool Encrypted = false) {
        // The third argument is false wherever these tests build a data file. The owner is passed
        // as a plain pointer, so the owner has to outlive the returned file; the tests declare the
        // owner first for that reason.
        auto File = std::make_unique<TOMBRIXDataFile>(&Owner, PathOf(Name), false);
        File->CreateFile();
        TMD5Digest Digest{};
        // An unencrypted table keeps the zero digest, and HeaderAndDefinitionBytesOnDisk expects
        // bytes 173 to 188 of the header to be zero. An encrypted one stores the check value that
        // a later open compares with the password.
        if (Encrypted) Digest = Owner.Password->StoredDigest();
        // In order: locale 0, user version 3.4, the encryption flag and digest, the description,
        // index page size 4096, BLOB block size 512 and last auto-increment value 0. The layout
        // test looks for these same values in the raw header.
        File->UpdateHeader(0, 3, 4, Encrypted, Digest, "Customers", 4096, 512, 0);
        // Has to come before the header is written: it works out the field offsets, the record
        // length and the BLOB field count, and the last two are stored in the header.
        File->SetupFieldDefinitions(Fields);
        // Forced, so the header is written whatever its dirty mark says. This is the first write
        // of the file; a later WriteHeader(false) makes the second, which the layout test reads
        // back as a count of 2.
        File->WriteHeader(true);
        File->WriteFieldDefinitions();
        // Comes last because the cache works in blocks of the record length, which is known only
        // once the definitions are set up. With one Integer field the block and buffer size are
        // 32.
        File->InitializeBuffers();
        return File;
    }

    // Opens an existing file with a second data file object. A refusal arrives as an engine
    // exception from OpenFile, so callers wrap this in ErrorOf; the unique_ptr then releases the
    // half-opened object.
    std::unique_ptr<TOMBRIXDataFile> OpenTable(TestTableOwner& Owner, const std::string& Name) {
        auto File = std::make_unique<TOMBRIXDataFile>(&Owner, PathOf(Name), false);
        File->OpenFile();
        return File;
    }

    // Appends a record holding Value in every Integer field and a fresh record ID.
    uint32_t AppendRecord(TOMBRIXDataFile& File, int32_t Value) {
        // On success the slot comes back as a held buffer that has to be returned with PutBuffer.
        // It is a reused slot when the free chain has one, otherwise a new slot at the end.
        TOMBRIXRecord* Record = nullptr;
        EXPECT_TRUE(File.AllocateRecordSlot(nullptr, Record));
        // Taken while the buffer is still held, since PutBuffer below gives the record back to the
        // cache.
        uint32_t Number = Record->Number();
        // A reused slot may still hold the field values of the deleted record. Clearing from byte
        // 25 on also zeroes the padding, which counts towards the hash. The slot header is left
        // alone, as it already holds the slot number.
        std::memset(Record->Data() + OMBRIX_RECORD_HEADER_SIZE, 0, Record->Size() - OMBRIX_RECORD_HEADER_SIZE);
        Record->SetStatus(rsActive);
        Record->SetID(File.NextRecordID());
        for (const TOMBRIXFieldDefinition& Definition : File.FieldDefinitions())
            if (Definition.DataType() == dtInteger) PutInt32Value(Definition, Record->Data(), Value);
        // The hash covers the field area, so it has to be taken after the last field value is in
        // place. Setting it touches the slot header only and does not change what was hashed.
        Record->SetHash(File.CalcRecordHash(Record->Data()));
        File.PutBuffer(Record);
        // The caller keeps the count of live records; allocating a slot does not do it.
        // GetRecordCount would otherwise stay behind the number of slots in use.
        File.IncRecordCount();
        return Number;
    }

    // Mirrors AppendRecord: fetch the slot, put it at the head of the free chain, hand the buffer
    // back, lower the count. The assertion leaves only this helper when the record cannot be read,
    // and the test goes on with the failure recorded.
    void DeleteRecord(TOMBRIXDataFile& File, uint32_t Number) {
        TOMBRIXRecord* Record = nullptr;
        ASSERT_TRUE(File.GetRecord(nullptr, Number, false, rdNone, Record));
        File.FreeRecordSlot(*Record);
        File.PutBuffer(Record);
        File.DecRecordCount();
    }

    // Writes the cached record slots first and then the header that counts them, then the
    // definitions, and closes last. WriteHeader(false) writes only when the header is dirty, so a
    // clean table is closed with its old stamp.
    void FlushAndClose(TOMBRIXDataFile& File) {
        File.FlushBuffers();
        File.WriteHeader(false);
        File.WriteFieldDefinitions();
        File.CloseFile();
    }

    std::filesystem::path FDir;
    uint32_t FSavedMaxRecords = 0;
    int64_t FSavedMaxSize = 0;
    std::string FSavedSignature;
};

// The smallest useful table. Its slot is the 25-byte slot header plus 1 flag byte and 4 value
// bytes, 30 in total, rounded up to a multiple of 8: 32. Many sizes below are multiples of this
// 32.
std::vector<TOMBRIXFieldDefinition> OneInteger() { return {TOMBRIXFieldDefinition(1, "ID", dtInteger)}; }

// --- Layout ----------------------------------------------------------------------------------

TEST_F(StorageDataFile, OneIntegerFieldGivesRecordLength32) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "one", OneInteger());
    // 25 + 1 + 4 = 30 rounds up to 32. The field offset 25 points at the flag byte, and the value
    // begins one byte later. The data size of 4 leaves the flag out.
    EXPECT_EQ(File->RecordLength(), 32);
    EXPECT_EQ(File->GetFieldDefinitionByPos(1)->Offset(), 25);
    EXPECT_EQ(File->GetFieldDefinitionByPos(1)->DataSize(), 4);
    EXPECT_EQ(File->GetHeaderSize(), 512u + 768u);
    EXPECT_EQ(File->GetIOBlockSize(), 32u);
    EXPECT_EQ(File->GetBufferSize(), 32u);
}

TEST_F(StorageDataFile, HeaderAndDefinitionBytesOnDisk) {
    TestTableOwner Owner;
    std::vector<TOMBRIXFieldDefinition> Fields = {TOMBRIXFieldDefinition(1, "ID", dtInteger),
                                                  TOMBRIXFieldDefinition(2, "Name", dtString, stPlain, 20),
                                                  TOMBRIXFieldDefinition(3, "Notes", dtBlob, stMemo)};
    // Gives the second definition a distinct value in many attributes at once, so that a wrong
    // offset in the stored form shows up as a mismatch below. Required, the character case, the
    // default and the hidden mark each land at their own place in the 768 bytes.
    Fields[1].SetDescription("Customer name");
    Fields[1].SetRequired(true);
    Fields[1].SetCharCase(ccUpperCase);
    Fields[1].SetDefault("nobody");
    Fields[1].SetHidden(true);
    Fields[2].SetCompression(9);
    auto File = CreateTable(Owner, "layout", Fields);
    // Distinct, non-zero counters, so two swapped header fields cannot pass unnoticed. They also
    // make the header dirty, and so the unforced write below goes through and leaves the dirty
    // byte 197 set.
    File->SetLastAutoIncID(77);
    File->SetLastBlobSignature(5);
    File->SetLastRecordID(1000);
    File->SetRecordCount(0);
    ASSERT_TRUE(File->WriteHeader(false));
    File->CloseFile();

    std::vector<uint8_t> Raw = ReadRaw(PathOf("layout"));
    ASSERT_EQ(Raw.size(), 512u + 3u * kDefSize);
    const uint8_t* H = Raw.data();
    EXPECT_EQ(LoadLE32(H + 0), 2u);  // written twice
    EXPECT_EQ(LoadLE32(H + 4), 0u);
    EXPECT_EQ(H[8], 6);
    // The header stores the MD5 digest of the signature text, 16 bytes at offset 9, not the text
    // itself.
    TMD5Digest Signature = MD5Digest(std::string_view(OMBRIX_DEFAULT_ENGINE_SIGNATURE));
    EXPECT_EQ(std::memcmp(H + 9, Signature.data(), 16), 0);
    // An empty table: no free slot (0), and the next slot to add at the end is number 1. Slot
    // numbers start at 1, which lets 0 stand for the end of the free chain.
    EXPECT_EQ(LoadLE32(H + 25), 0u);
    EXPECT_EQ(LoadLE32(H + 29), 1u);
    EXPECT_EQ(LoadLEInt32(H + 33), 1000);
    EXPECT_EQ(LoadLEInt32(H + 37), 77);
    EXPECT_EQ(LoadLE32(H + 41), 0u);
    // 25 + (4+1) + (21+1) + (8+1) = 61, rounded to 64.
    EXPECT_EQ(LoadLE16(H + 45), 64);
    EXPECT_EQ(LoadLE16(H + 47), 3);
    EXPECT_EQ(LoadLE16(H + 49), 1);
    EXPECT_EQ(LoadLE32(H + 51), 512u);
    EXPECT_EQ(LoadLEInt32(H + 55), 5);
    EXPECT_EQ(LoadLE32(H + 59), 4096u);
    // Text is stored as a length byte followed by the characters. The description area runs from
    // 72 to 171, 100 characters, and the unused part from 81 on has to be zero.
    EXPECT_EQ(H[71], 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(H + 72), 9), "Customers");
    for (int I = 81; I < 172; ++I) EXPECT_EQ(H[I], 0) << I;
    EXPECT_EQ(H[172], 0);
    for (int I = 173; I < 189; ++I) EXPECT_EQ(H[I], 0) << I;
    EXPECT_EQ(LoadLE32(H + 189), 0u);
    EXPECT_EQ(LoadLE16(H + 193), 3);
    EXPECT_EQ(LoadLE16(H + 195), 4);
    EXPECT_EQ(H[197], 1);  // written because it changed
    for (int I = 198; I < 512; ++I) EXPECT_EQ(H[I], 0) << I;

    // Definition 2 at 512 + 768.
    const uint8_t* D = Raw.data() + 512 + kDefSize;
    EXPECT_EQ(LoadLE16(D + 0), 2);
    EXPECT_EQ(D[2], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(D + 3), 4), "Name");
    EXPECT_EQ(D[63], 13);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(D + 64), 13), "Customer name");
    EXPECT_EQ(D[164], dtString);
    EXPECT_EQ(D[165], stPlain);
    EXPECT_EQ(LoadLE16(D + 166), 20);
    EXPECT_EQ(D[168], 0);
    // The stored data size is one more than the length of 20, for the zero byte behind the text.
    // The flag byte in the slot is not part of it: field 2 takes 22 bytes, from offset 30 up to
    // 52, where field 3 starts.
    EXPECT_EQ(LoadLE16(D + 169), 21);
    EXPECT_EQ(D[171], 0);
    EXPECT_EQ(LoadLE16(D + 172), 30);
    EXPECT_EQ(D[174], 1);
    EXPECT_EQ(D[175], 2);
    EXPECT_EQ(D[176], 0);
    EXPECT_EQ(D[277], 0);
    EXPECT_EQ(D[378], 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(D + 379), 6), "nobody");
    EXPECT_EQ(D[479], 0);
    // Beyond the compression byte at 479 the rest of the definition is zero except byte 485, the
    // hidden mark. Checking the whole remainder catches a value written to the wrong place.
    for (uint32_t I = 480; I < kDefSize; ++I) EXPECT_EQ(D[I], I == 485 ? 1 : 0) << I;
    const uint8_t* D3 = Raw.data() + 512 + 2 * kDefSize;
    EXPECT_EQ(LoadLE16(D3 + 172), 52);
    EXPECT_EQ(D3[165], stMemo);
    EXPECT_EQ(D3[479], 9);

    // Read back: the same definitions and header values.
    auto Again = OpenTable(Owner, "layout");
    ASSERT_EQ(Again->FieldCount(), 3);
    for (uint16_t Pos = 1; Pos <= 3; ++Pos) {
        uint8_t Actual[kDefSize];
        // Each reloaded definition is saved again and compared with all 768 bytes of the file, so
        // an attribute lost while loading shows up even where no getter is called below.
        Again->GetFieldDefinitionByPos(Pos)->SaveToDisk(Actual);
        EXPECT_EQ(std::memcmp(Actual, Raw.data() + 512 + (Pos - 1) * kDefSize, kDefSize), 0) << "field " << Pos;
    }
    EXPECT_TRUE(Again->GetFieldDefinitionByPos(2)->Hidden());
    EXPECT_EQ(Again->GetFieldDefinitionByPos(2)->Default(), "nobody");
    EXPECT_EQ(Again->Description(), "Customers");
    EXPECT_EQ(Again->UserMajorVersion(), 3);
    EXPECT_EQ(Again->UserMinorVersion(), 4);
    EXPECT_EQ(Again->IndexPageSize(), 4096u);
    EXPECT_EQ(Again->BlobBlockSize(), 512u);
    EXPECT_EQ(Again->BlobFieldCount(), 1);
    EXPECT_EQ(Again->LastAutoIncID(), 77);
    EXPECT_EQ(Again->LastRecordID(), 1000);
    EXPECT_EQ(Again->VersionNum(), 6);
    EXPECT_FALSE(Again->Encrypted());
    EXPECT_FALSE(Again->HeaderDirty());  // the stored dirty mark is ignored when read
    EXPECT_EQ(Again->RecordBufferSize(), 64u);
    EXPECT_NO_THROW(Again->CheckHeader());
}

TEST_F(StorageDataFile, RecordSlotWithEveryFieldType) {
    TestTableOwner Owner;
    std::vector<TOMBRIXFieldDefinition> Fields = {
        TOMBRIXFieldDefinition(1, "Str", dtString, stPlain, 10),
        TOMBRIXFieldDefinition(2, "Fixed", dtString, stFixedChar, 5),
        TOMBRIXFieldDefinition(3, "Wide", dtString, stWideChar, 4),
        TOMBRIXFieldDefinition(4, "Guid", dtString, stGUID, 38),
        TOMBRIXFieldDefinition(5, "Day", dtDate),
        TOMBRIXFieldDefinition(6, "Memo", dtBlob, stMemo),
        TOMBRIXFieldDefinition(7, "Flag", dtBoolean),
        TOMBRIXFieldDefinition(8, "Small", dtSmallInt),
        TOMBRIXFieldDefinition(9, "Int", dtInteger),
        TOMBRIXFieldDefinition(10, "Auto", dtInteger, stAutoInc),
        TOMBRIXFieldDefinition(11, "Real", dtFloat),
        TOMBRIXFieldDefinition(12, "Money", dtFloat, stMoney),
        TOMBRIXFieldDefinition(13, "Amount", dtBCD, stPlain, 0, 2),
        TOMBRIXFieldDefinition(14, "Raw", dtBytes, stPlain, 3),
        TOMBRIXFieldDefinition(15, "Clock", dtTime),
        TOMBRIXFieldDefinition(16, "Stamp", dtTimestamp),
        TOMBRIXFieldDefinition(17, "Count", dtWord),
        TOMBRIXFieldDefinition(18, "Var", dtVarBytes, stPlain, 5),
        TOMBRIXFieldDefinition(19, "Big", dtLargeInt),
    };
    // Each step is 1 flag byte plus the data size. String(10) takes 1 + 11 = 12, so 25 goes to 37;
    // the wide string of 4 takes 1 + 9 = 10, so 44 goes to 54; BCD takes 1 + 34 = 35, so 142 goes
    // to 177. The last field ends at 204 + 9 = 213, rounded to 216.
    const uint16_t kOffsets[19] = {25, 37, 44, 54, 94, 99, 108, 111, 114, 119, 124, 133, 142, 177, 181, 186, 195, 198, 204};
    auto File = CreateTable(Owner, "types", Fields);
    ASSERT_EQ(File->RecordLength(), 216);
    ASSERT_EQ(File->BlobFieldCount(), 1);
    for (uint16_t Pos = 1; Pos <= 19; ++Pos) EXPECT_EQ(File->GetFieldDefinitionByPos(Pos)->Offset(), kOffsets[Pos - 1]);

    auto Def = [&](uint16_t Pos) -> const TOMBRIXFieldDefinition& { return *File->GetFieldDefinitionByPos(Pos); };
    TOMBRIXRecord* Record = nullptr;
    ASSERT_TRUE(File->AllocateRecordSlot(nullptr, Record));
    ASSERT_EQ(Record->Number(), 1u);
    uint8_t* R = Record->Data();
    Record->SetStatus(rsActive);
    Record->SetID(File->NextRecordID());
    // Trailing spaces tell the string kinds apart: the plain string drops them and stores "hello",
    // while the fixed one in the next field keeps "ab   " at its full five characters.
    PutStringValue(Def(1), R, "hello   ");
    PutStringValue(Def(2), R, "ab   ");
    // Two 16-bit characters with the low byte first. The length 4 is passed explicitly because the
    // text contains zero bytes, which would end a plain C string after the first letter.
    PutStringValue(Def(3), R, std::string("h\0i\0", 4));
    // The first three groups of a GUID are stored low byte first, the rest in reading order. So 33
    // 22 11 00 reads as 00112233 in the text checked further down.
    const uint8_t GUID[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    PutStringValue(Def(4), R, GUIDToText(GUID));
    PutInt32Value(Def(5), R, EncodeDayNumber(2024, 2, 29));
    const uint8_t BlobRef[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    PutRawValue(Def(6), R, BlobRef);
    // Any non-zero number counts as true and is stored as 1 in two bytes, so 42 is on disk as 1,
    // 0.
    PutBooleanValue(Def(7), R, 42);
    PutSmallIntValue(Def(8), R, -2);
    PutInt32Value(Def(9), R, -100000);
    PutInt32Value(Def(10), R, 7);
    PutDoubleValue(Def(11), R, 1.5);
    PutDoubleValue(Def(12), R, -0.25);
    // The field has 2 decimals, so the text is rounded on the way in: -123.456 becomes -123.46,
    // which is also what comes back when the value is read.
    ASSERT_TRUE(PutValueText(Def(13), R, "-123.456"));
    PutBytesValue(Def(14), R, "\xAA\xBB", 2);
    PutInt32Value(Def(15), R, EncodeTimeMs(1, 2, 3, 4));
    PutDoubleValue(Def(16), R, EncodeTimestamp(1, 1000));
    PutWordValue(Def(17), R, 65535);
    PutBytesValue(Def(18), R, "\x01\x02\x03", 3);
    PutLargeIntValue(Def(19), R, -2);
    // Taken over the finished field values and kept for the comparison with the bytes on disk. A
    // value put after this point would make the stored hash wrong.
    TMD5Digest Hash = File->CalcRecordHash(R);
    Record->SetHash(Hash);
    File->PutBuffer(Record);
    File->IncRecordCount();
    FlushAndClose(*File);

    std::vector<uint8_t> Raw = ReadRaw(PathOf("types"));
    const uint32_t SlotStart = 512 + 19 * kDefSize;
    ASSERT_EQ(Raw.size(), SlotStart + 216u);
    const uint8_t* S = Raw.data() + SlotStart;
    // Cuts Count bytes out of the slot at a field offset, so each expectation lists the flag byte
    // 1 first, then the value low byte first, then zero filling.
    auto Bytes = [&](uint32_t Offset, uint32_t Count) { return std::vector<uint8_t>(S + Offset, S + Offset + Count); };
    using V = std::vector<uint8_t>;
    EXPECT_EQ(S[0], 0);
    EXPECT_EQ(LoadLE32(S + 1), 1u);
    EXPECT_EQ(LoadLEInt32(S + 5), 1);
    EXPECT_EQ(std::memcmp(S + 9, Hash.data(), 16), 0);
    // A table with BLOB fields hashes a copy in which the BLOB fields are zero.
    std::vector<uint8_t> Masked(S, S + 216);
    // Field 6 begins at 99 and takes 9 bytes: the flag and the 8-byte BLOB reference. The flag is
    // masked together with the reference, so setting or clearing a BLOB leaves the hash alone.
    std::memset(Masked.data() + 99, 0, 9);
    EXPECT_EQ(Hash, MD5Digest(Masked.data() + 25, 216 - 25));
    // Proves that the mask matters: the same 191 bytes with the BLOB reference left in give a
    // different digest.
    EXPECT_NE(Hash, MD5Digest(S + 25, 216 - 25));
    // Str: "hello" zero-filled to 11 bytes.
    EXPECT_EQ(Bytes(25, 12), (V{1, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(37, 7), (V{1, 'a', 'b', ' ', ' ', ' ', 0}));
    EXPECT_EQ(Bytes(44, 10), (V{1, 'h', 0, 'i', 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(S[54], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(S + 55), 39), std::string("{00112233-4455-6677-8899-AABBCCDDEEFF}") + '\0');
    // Days count from 0001-01-01 as day 1, so 2024-02-29 is day 738945, or 0x000B4681, stored low
    // byte first.
    EXPECT_EQ(Bytes(94, 5), (V{1, 0x81, 0x46, 0x0B, 0x00}));
    EXPECT_EQ(Bytes(99, 9), (V{1, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Bytes(108, 3), (V{1, 1, 0}));
    EXPECT_EQ(Bytes(111, 3), (V{1, 0xFE, 0xFF}));
    // -100000 is 0xFFFE7960 in two's complement, so the bytes are 60 79 FE FF.
    EXPECT_EQ(Bytes(114, 5), (V{1, 0x60, 0x79, 0xFE, 0xFF}));
    EXPECT_EQ(Bytes(119, 5), (V{1, 7, 0, 0, 0}));
    EXPECT_EQ(Bytes(124, 9), (V{1, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
    EXPECT_EQ(Bytes(133, 9), (V{1, 0, 0, 0, 0, 0, 0, 0xD0, 0xBF}));
    // -123.46: precision 5, sign and 2 places, digits 1 2 3 4 6.
    EXPECT_EQ(Bytes(142, 6), (V{1, 5, 0x82, 0x12, 0x34, 0x60}));
    // The BCD area keeps its full 34 bytes whatever the number. Two header bytes and three digit
    // bytes are used here, from 143 to 147, and the rest up to the next field at 177 is zero.
    for (uint32_t I = 148; I < 177; ++I) EXPECT_EQ(S[I], 0) << I;
    EXPECT_EQ(Bytes(177, 4), (V{1, 0xAA, 0xBB, 0}));
    // 01:02:03.004 is 3723004 milliseconds since midnight, or 0x0038CEFC.
    EXPECT_EQ(Bytes(181, 5), (V{1, 0xFC, 0xCE, 0x38, 0x00}));
    // Day 1 at 00:00:01: 86401000 ms = 0x4194997D00000000 as a double.
    double Stamp = 86401000.0;
    uint8_t StampBytes[8];
    StoreLEDouble(StampBytes, Stamp);
    EXPECT_EQ(Bytes(186, 9), (V{1, StampBytes[0], StampBytes[1], StampBytes[2], StampBytes[3], StampBytes[4],
                                StampBytes[5], StampBytes[6], StampBytes[7]}));
    EXPECT_EQ(Bytes(195, 3), (V{1, 0xFF, 0xFF}));
    // The value is filled up with zeros to its declared length of 5, and no byte count is stored
    // beside it.
    EXPECT_EQ(Bytes(198, 6), (V{1, 1, 2, 3, 0, 0}));
    EXPECT_EQ(Bytes(204, 9), (V{1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(213, 3), (V{0, 0, 0}));

    // Read back through a new opener.
    auto Again = OpenTable(Owner, "types");
    TOMBRIXRecord* Read = nullptr;
    // Comes from a separate data file object with its own cache, so the values below were read
    // from the disk and not from the buffer filled above.
    ASSERT_TRUE(Again->GetRecord(nullptr, 1, false, rdNone, Read));
    const uint8_t* Q = Read->Data();
    auto Back = [&](uint16_t Pos) -> const TOMBRIXFieldDefinition& { return *Again->GetFieldDefinitionByPos(Pos); };
    EXPECT_EQ(Read->GetID(), 1);
    EXPECT_EQ(Read->GetHash(), Again->CalcRecordHash(Q));
    EXPECT_EQ(GetStringValue(Back(1), Q), "hello");
    EXPECT_EQ(GetStringValue(Back(2), Q), "ab   ");
    EXPECT_EQ(GetStringValue(Back(3), Q), std::string("h\0i\0", 4));
    uint8_t GUIDBack[16];
    ASSERT_TRUE(TextToGUID(GetStringValue(Back(4), Q), GUIDBack));
    EXPECT_EQ(std::memcmp(GUIDBack, GUID, 16), 0);
    EXPECT_EQ(FormatDate(GetInt32Value(Back(5), Q)), "2024-02-29");
    EXPECT_TRUE(GetBooleanValue(Back(7), Q));
    EXPECT_EQ(GetSmallIntValue(Back(8), Q), -2);
    EXPECT_EQ(GetInt32Value(Back(9), Q), -100000);
    EXPECT_EQ(GetDoubleValue(Back(12), Q), -0.25);
    EXPECT_EQ(BCDToText(FieldValuePtr(Back(13), Q)), "-123.46");
    EXPECT_EQ(FormatTime(GetInt32Value(Back(15), Q)), "01:02:03.004");
    EXPECT_EQ(FormatTimestamp(GetDoubleValue(Back(16), Q)), "0001-01-01 00:00:01");
    EXPECT_EQ(GetWordValue(Back(17), Q), 65535);
    EXPECT_EQ(GetLargeIntValue(Back(19), Q), -2);
    Again->PutBuffer(Read);
}

TEST_F(StorageDataFile, BlobTablesHashOnlyTheNonBlobFields) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "hash",
                            {TOMBRIXFieldDefinition(1, "ID", dtInteger), TOMBRIXFieldDefinition(2, "Pic", dtBlob, stGraphic)});
    // The hash works on a raw slot image, so no record has to be allocated. The length is 40: 25 +
    // 5 + 9 = 39, rounded up.
    std::vector<uint8_t> Record(File->RecordLength(), 0);
    PutInt32Value(*File->GetFieldDefinitionByPos(1), Record.data(), 5);
    TMD5Digest Base = File->CalcRecordHash(Record.data());
    PutRawValue(*File->GetFieldDefinitionByPos(2), Record.data(), "ABCDEFGH");
    // The new BLOB reference changes the slot but not the hash, while the Integer change that
    // follows does alter it.
    EXPECT_EQ(File->CalcRecordHash(Record.data()), Base);
    PutInt32Value(*File->GetFieldDefinitionByPos(1), Record.data(), 6);
    EXPECT_NE(File->CalcRecordHash(Record.data()), Base);
    // Without BLOB fields the hash is the plain digest of the field area.
    auto Plain = CreateTable(Owner, "plainhash", OneInteger());
    std::vector<uint8_t> Slot(32, 0);
    // The Integer field ends at byte 29, so bytes 30 and 31 are padding. They are part of the
    // hashed range, 32 - 25 = 7 bytes from offset 25, so whoever fills a slot has to keep the
    // padding in a defined state.
    Slot[31] = 9;  // padding belongs to the field area
    EXPECT_EQ(Plain->CalcRecordHash(Slot.data()), MD5Digest(Slot.data() + 25, 7));
}

// --- Free-slot chain -----------------------------------------------------------------------------

TEST_F(StorageDataFile, DeletedSlotsAreReusedLastInFirstOut) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "chain", OneInteger());
    for (int32_t I = 1; I <= 10; ++I) EXPECT_EQ(AppendRecord(*File, I), static_cast<uint32_t>(I));
    // With no free slot in the chain, the next record goes to the end: ten slots are in use, so
    // slot 11.
    EXPECT_EQ(File->GetNextFreeRecordNumber(), 11u);
    // Each deletion puts its slot at the head of the chain. After 3 and then 7 the header points
    // to 7, slot 7 points to 3, and slot 3 holds 0 as the end of the chain.
    DeleteRecord(*File, 3);
    DeleteRecord(*File, 7);
    EXPECT_EQ(File->Header().NextFreeRecord(), 7u);
    EXPECT_EQ(File->GetRecordCount(), 8u);
    File->FlushBuffers();
    File->WriteHeader(false);

    std::vector<uint8_t> Raw = ReadRaw(PathOf("chain"));
    const uint32_t SlotStart = 512 + kDefSize;
    // Deleting does not shorten the file: ten slots of 32 bytes remain, although only eight
    // records are live.
    ASSERT_EQ(Raw.size(), SlotStart + 10u * 32u);
    auto Slot = [&](uint32_t N) { return Raw.data() + SlotStart + (N - 1) * 32; };
    EXPECT_EQ(LoadLE32(Raw.data() + 25), 7u);
    EXPECT_EQ(LoadLE32(Raw.data() + 29), 11u);
    EXPECT_EQ(Slot(7)[0], rsFree);
    // Bytes 1 to 4 of a slot have two uses. A free slot keeps the number of the next free slot
    // there, an active one its own number, as slot 4 shows below.
    EXPECT_EQ(LoadLE32(Slot(7) + 1), 3u);
    EXPECT_EQ(Slot(3)[0], rsFree);
    EXPECT_EQ(LoadLE32(Slot(3) + 1), 0u);
    EXPECT_EQ(Slot(4)[0], rsActive);
    EXPECT_EQ(LoadLE32(Slot(4) + 1), 4u);
    EXPECT_EQ(LoadLEInt32(Slot(4) + 5), 4);

    // Reuse takes the head of the chain first, so 7 comes before 3, and the header moves on to the
    // next link. Once the chain is empty the file grows again, with slot 11.
    EXPECT_EQ(AppendRecord(*File, 100), 7u);
    EXPECT_EQ(File->Header().NextFreeRecord(), 3u);
    EXPECT_EQ(AppendRecord(*File, 101), 3u);
    EXPECT_EQ(File->Header().NextFreeRecord(), 0u);
    EXPECT_EQ(AppendRecord(*File, 102), 11u);
    EXPECT_EQ(File->NextEndingRecord(), 12u);
    EXPECT_EQ(File->GetRecordCount(), 11u);
    // Record IDs are never reused: the reused slots carry new ones.
    TOMBRIXRecord* Record = nullptr;
    ASSERT_TRUE(File->GetRecord(nullptr, 7, false, rdNone, Record));
    // The first ten records took the IDs 1 to 10, so the record now in slot 7 has ID 11. The slot
    // number and the record ID are separate things after the first reuse.
    EXPECT_EQ(Record->GetID(), 11);
    EXPECT_EQ(Record->GetOriginalNumber(), 7u);
    EXPECT_EQ(Record->GetNextFreeNumber(), 0u);  // active: no successor
    File->PutBuffer(Record);
    FlushAndClose(*File);
    auto Again = OpenTable(Owner, "chain");
    EXPECT_NO_THROW(Again->CheckHeader());
    EXPECT_EQ(Again->GetIOBlocksUsed(), 11u);
}

TEST_F(StorageDataFile, RecordSettersMarkDirtyExceptOriginalNumber) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "dirty", OneInteger());
    // A record that stands on its own, outside the cache, which leaves the dirty mark entirely to
    // the setters under test.
    TOMBRIXRecord Record(*File, File->RecordLength());
    Record.SetOriginalNumber(9);
    EXPECT_FALSE(Record.IsDirty());
    EXPECT_EQ(Record.GetOriginalNumber(), 9u);
    // The number 9 sits in the bytes that the next-free number uses as well. The getter looks at
    // the status first and answers 0 unless the slot is free, so a slot number is not mistaken for
    // a chain link.
    EXPECT_EQ(Record.GetNextFreeNumber(), 0u);  // not a free slot
    const std::function<void(TOMBRIXRecord&)> Setters[] = {
        [](TOMBRIXRecord& R) { R.SetStatus(rsFree); }, [](TOMBRIXRecord& R) { R.SetNextFreeNumber(4); },
        [](TOMBRIXRecord& R) { R.SetID(5); }, [](TOMBRIXRecord& R) { R.SetHash(TMD5Digest{}); }};
    for (const auto& Setter : Setters) {
        // Back to a clean record before each setter. Without this, the dirty mark of the first
        // setter would let the others pass untested.
        Record.Initialize();
        Setter(Record);
        EXPECT_TRUE(Record.IsDirty());
    }
    // The status has to be free before the link can be read back; with the active status the same
    // four bytes would give 0.
    Record.SetStatus(rsFree);
    Record.SetNextFreeNumber(4);
    EXPECT_EQ(Record.GetNextFreeNumber(), 4u);
    EXPECT_EQ(LoadLE32(Record.Data() + 1), 4u);
}

// --- Counters ------------------------------------------------------------------------------------

TEST_F(StorageDataFile, RecordIDWrapsAfterTheLargestValue) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "wrap", OneInteger());
    // One below the largest 32-bit signed value. The next ID is that largest value, and the one
    // after goes to 1, skipping 0 and the negative range. The BLOB signature follows the same
    // rule.
    File->SetLastRecordID(2147483646);
    EXPECT_EQ(File->NextRecordID(), 2147483647);
    EXPECT_EQ(File->NextRecordID(), 1);
    EXPECT_EQ(File->LastRecordID(), 1);
    EXPECT_TRUE(File->HeaderDirty());
    File->SetLastBlobSignature(2147483647);
    EXPECT_EQ(File->NextBlobSignature(), 1);
    EXPECT_EQ(File->NextBlobSignature(), 2);
    FlushAndClose(*File);
    std::vector<uint8_t> Raw = ReadRaw(PathOf("wrap"));
    EXPECT_EQ(LoadLEInt32(Raw.data() + 33), 1);
    EXPECT_EQ(LoadLEInt32(Raw.data() + 55), 2);
    auto Again = OpenTable(Owner, "wrap");
    // The wrapped counter is the one saved in the header, so the new opener goes on from 1 to 2
    // and does not start from the old high value.
    EXPECT_EQ(Again->NextRecordID(), 2);
}

TEST_F(StorageDataFile, LastUpdatedIsTheLocalTimeOfTheLastWrite) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "stamp", OneInteger());
    // The write is enclosed by two clock readings, so the test needs no fixed time. One
    // millisecond of tolerance on both sides absorbs rounding in the stored value.
    double Before = LocalNowDateTime();
    ASSERT_TRUE(File->WriteHeader(true));
    double After = LocalNowDateTime();
    // Kept before closing and compared after the reopen, which shows that the stamp is stored in
    // the file and not just held in memory.
    uint32_t Stamp = File->GetLastUpdateStamp();
    File->CloseFile();
    std::vector<uint8_t> Raw = ReadRaw(PathOf("stamp"));
    // The header was clean when the write was forced, so byte 197 is 0. In
    // HeaderAndDefinitionBytesOnDisk the write was caused by changes and the same byte is 1.
    EXPECT_EQ(Raw[197], 0);  // forced while clean
    auto Again = OpenTable(Owner, "stamp");
    const double OneMs = 1.0 / 86400000.0;
    EXPECT_GE(Again->LastUpdated(), Before - OneMs);
    EXPECT_LE(Again->LastUpdated(), After + OneMs);
    // The stored number and the one handed out differ by a fixed 693594 days: loading adds it,
    // saving takes it off again. The fraction that holds the time of day is the same in both.
    EXPECT_DOUBLE_EQ(LoadLEDouble(Raw.data() + 63), Again->LastUpdated() - 693594.0);
    EXPECT_EQ(Again->GetLastUpdateStamp(), Stamp);
    EXPECT_FALSE(Again->WriteHeader(false));  // clean: nothing written
}

TEST_F(StorageDataFile, UpdateHeaderReplacesItsFields) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "update", OneInteger());
    TMD5Digest Digest;
    for (uint8_t I = 0; I < 16; ++I) Digest[I] = static_cast<uint8_t>(I + 1);
    // Every value differs from what CreateTable set. The description has 120 characters and is cut
    // to the 100 that fit its area in the header.
    File->UpdateHeader(1033, 7, 8, true, Digest, std::string(120, 'd'), 8192, 2048, 99);
    EXPECT_TRUE(File->HeaderDirty());
    EXPECT_EQ(File->LocaleID(), 1033u);
    EXPECT_EQ(File->Description(), std::string(100, 'd'));
    EXPECT_TRUE(File->Encrypted());
    EXPECT_EQ(File->Digest(), Digest);
    EXPECT_EQ(File->IndexPageSize(), 8192u);
    EXPECT_EQ(File->BlobBlockSize(), 2048u);
    EXPECT_EQ(File->LastAutoIncID(), 99);
    EXPECT_EQ(File->UserMajorVersion(), 7);
    EXPECT_EQ(File->UserMinorVersion(), 8);
}

TEST_F(StorageDataFile, ClearHeaderEmptiesTheTable) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "clear", OneInteger());
    for (int32_t I = 1; I <= 5; ++I) AppendRecord(*File, I);
    // Leaves a free chain and an auto-increment value behind, so the test can show that clearing
    // the header resets these too and not just the record count.
    DeleteRecord(*File, 2);
    File->SetLastAutoIncID(12);
    File->FlushBuffers();
    File->WriteHeader(false);
    ASSERT_EQ(ReadRaw(PathOf("clear")).size(), 512u + kDefSize + 5u * 32u);
    // Read after the write above, so the following write should raise it by exactly one.
    const uint32_t StampBefore = File->GetLastUpdateStamp();
    File->ClearHeader();
    // The cached buffers belong to slots that no longer exist after the clearing, so they are
    // given up before the table is filled again.
    File->FreeBuffers();
    EXPECT_EQ(File->GetRecordCount(), 0u);
    EXPECT_EQ(File->LastRecordID(), 0);
    EXPECT_EQ(File->LastAutoIncID(), 0);
    EXPECT_EQ(File->Header().NextFreeRecord(), 0u);
    EXPECT_EQ(File->NextEndingRecord(), 1u);
    EXPECT_TRUE(File->HeaderDirty());
    File->WriteHeader(false);
    // Emptying is a change like any other for the other openers.
    EXPECT_EQ(File->GetLastUpdateStamp(), StampBefore + 1);
    // The five slots are gone from the file: it is back to the header and one definition, 1280
    // bytes, where it had 1440 before.
    EXPECT_EQ(ReadRaw(PathOf("clear")).size(), 512u + kDefSize);
    EXPECT_EQ(AppendRecord(*File, 1), 1u);
    EXPECT_EQ(File->LastRecordID(), 1);
}

TEST_F(StorageDataFile, ChangesOfAnotherOpenerAreDetected) {
    TestTableOwner Owner;
    auto Creator = CreateTable(Owner, "shared", OneInteger());
    Creator->CloseFile();
    auto Writer = OpenTable(Owner, "shared");
    auto Reader = OpenTable(Owner, "shared");
    // Both files have just been opened on the same header, so there is nothing to report yet.
    EXPECT_FALSE(Reader->CheckForChanges());
    Writer->SetRecordCount(5);
    ASSERT_TRUE(Writer->WriteHeader(false));
    // Finding a change also loads the new header: the reader then shows the count of 5, is not
    // dirty itself, and a second call finds nothing new.
    EXPECT_TRUE(Reader->CheckForChanges());
    EXPECT_EQ(Reader->GetRecordCount(), 5u);
    EXPECT_FALSE(Reader->HeaderDirty());
    EXPECT_FALSE(Reader->CheckForChanges());
    Owner.Written = false;
    // Announces a change without touching a header value. It tells the owner through its Written
    // flag and makes the header dirty, so the unforced write goes through and the reader notices
    // it.
    Writer->UpdateHeaderStamp();
    EXPECT_TRUE(Owner.Written);
    EXPECT_TRUE(Writer->WriteHeader(false));
    EXPECT_TRUE(Reader->CheckForChanges());
}

// --- Definitions ---------------------------------------------------------------------------------

TEST_F(StorageDataFile, DefinitionLookups) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "lookup",
                            {TOMBRIXFieldDefinition(1, "CustNo", dtInteger),
                             TOMBRIXFieldDefinition(2, "Name", dtString, stPlain, 30)});
    EXPECT_EQ(File->GetFieldDefinitionByPos(2)->FieldName(), "Name");
    // Positions start at 1. Zero and anything behind the last field give nullptr, while -1 and -2
    // are the built-in record ID and record hash, which live in the slot header and not among the
    // stored definitions.
    EXPECT_EQ(File->GetFieldDefinitionByPos(0), nullptr);
    EXPECT_EQ(File->GetFieldDefinitionByPos(3), nullptr);
    EXPECT_EQ(File->GetFieldDefinitionByPos(-1)->FieldName(), "RecordID");
    EXPECT_EQ(File->GetFieldDefinitionByPos(-2)->FieldName(), "RecordHash");
    // The field numbers are unsigned 16-bit, so -1 and -2 appear as 65535 and 65534. Their offsets
    // 5 and 9 are the places of ID and hash within the slot header.
    EXPECT_EQ(File->GetFieldDefinitionByNumber(65535)->Offset(), 5);
    EXPECT_EQ(File->GetFieldDefinitionByNumber(65534)->Offset(), 9);
    EXPECT_EQ(File->GetFieldDefinitionByNumber(1)->FieldName(), "CustNo");
    EXPECT_EQ(File->GetFieldDefinitionByNumber(3), nullptr);
    // Names are compared without regard to case, for user fields as well as built-in ones.
    pOMBRIXFieldDefinition Found = File->GetFieldDefinitionByName("name");
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->FieldPos(), 2);
    EXPECT_EQ(File->GetFieldDefinitionByName("RECORDHASH")->FieldNum(), 65534);
    EXPECT_EQ(File->GetFieldDefinitionByName("nope"), nullptr);
    EXPECT_EQ(File->GetFieldNumber("custno"), 1);
    // The signed form of the number is returned here, -1 and -2 for the built-in fields, and 0
    // means that the name is unknown.
    EXPECT_EQ(File->GetFieldNumber("recordid"), -1);
    EXPECT_EQ(File->GetFieldNumber("RecordHash"), -2);
    EXPECT_EQ(File->GetFieldNumber("Other"), 0);

    // Differs from the present field in type, length, decimals and offset as well. The update
    // takes over the descriptive attributes and ignores those four, because the records already on
    // disk are laid out by them.
    TOMBRIXFieldDefinition Change(1, "Customer", dtString, stFixedChar, 99, 3);
    Change.SetDescription("number");
    Change.SetRequired(true);
    Change.SetMinimum("1");
    Change.SetMaximum("9");
    Change.SetDefault("5");
    Change.SetOffset(400);
    EXPECT_FALSE(File->DefinitionsDirty());
    File->UpdateFieldDefinitionByPos(1, Change);
    EXPECT_TRUE(File->DefinitionsDirty());
    const TOMBRIXFieldDefinition& Now = *File->GetFieldDefinitionByPos(1);
    EXPECT_EQ(Now.FieldName(), "Customer");
    EXPECT_EQ(Now.SubType(), stFixedChar);
    EXPECT_EQ(Now.Description(), "number");
    EXPECT_TRUE(Now.Required());
    EXPECT_EQ(Now.Minimum(), "1");
    EXPECT_EQ(Now.Maximum(), "9");
    EXPECT_EQ(Now.Default(), "5");
    // The storage of the field stays as it was.
    EXPECT_EQ(Now.DataType(), dtInteger);
    EXPECT_EQ(Now.Length(), 0);
    EXPECT_EQ(Now.Offset(), 25);
    EXPECT_EQ(Now.Decimals(), 0);
}

TEST_F(StorageDataFile, StructureLimits) {
    TestTableOwner Owner;
    auto File = std::make_unique<TOMBRIXDataFile>(&Owner, PathOf("limits"), false);
    File->CreateFile();
    std::vector<TOMBRIXFieldDefinition> Blobs;
    // One more than the largest allowed number of BLOB fields. After pop_back the same list has
    // 256 and is accepted, so the limit is tested from both sides.
    for (uint16_t I = 1; I <= 257; ++I) Blobs.emplace_back(I, "B" + std::to_string(I), dtBlob);
    EXPECT_EQ(ErrorOf([&] { File->SetupFieldDefinitions(Blobs); }), OMBRIX_BLOBLIMIT);
    Blobs.pop_back();
    EXPECT_EQ(ErrorOf([&] { File->SetupFieldDefinitions(Blobs); }), 0);
    EXPECT_EQ(File->BlobFieldCount(), 256);

    std::vector<TOMBRIXFieldDefinition> Wide;
    // Each String(512) takes 1 + 513 = 514 bytes, so 128 of them need 25 + 65792 = 65817 bytes.
    // That is more than the 16-bit record length in the header can express.
    for (uint16_t I = 1; I <= 128; ++I) Wide.emplace_back(I, "S" + std::to_string(I), dtString, stPlain, 512);
    EXPECT_EQ(ErrorOf([&] { File->SetupFieldDefinitions(Wide); }), OMBRIX_RECTOOBIG);
    Wide.pop_back();  // 25 + 127 * 514 = 65303, rounded to 65304
    EXPECT_EQ(ErrorOf([&] { File->SetupFieldDefinitions(Wide); }), 0);
    EXPECT_EQ(File->RecordLength(), 65304);

    // Computed fields take no room in the slot; they live behind it in the record buffer.
    std::vector<TOMBRIXFieldDefinition> Mixed = {TOMBRIXFieldDefinition(1, "A", dtInteger),
                                                 TOMBRIXFieldDefinition(2, "Calc", dtLargeInt),
                                                 TOMBRIXFieldDefinition(3, "B", dtSmallInt)};
    Mixed[1].SetExpressionField(true);
    File->SetupFieldDefinitions(Mixed);
    EXPECT_EQ(File->RecordLength(), 40);  // 25 + 5 + 3 = 33
    EXPECT_EQ(File->GetFieldDefinitionByPos(3)->Offset(), 30);
    // The stored fields end at 33, rounded to 40, and there the computed field begins. Its 9 bytes
    // reach 49, so the record buffer is rounded up to 56 while the slot on disk stays at 40.
    EXPECT_EQ(File->GetFieldDefinitionByPos(2)->Offset(), 40);
    EXPECT_EQ(File->RecordBufferSize(), 56u);  // 40 + 9 = 49
}

// A computed field takes no bytes in the record slot: creation places it behind the slot
// in the record buffer, and the open-time checks must read that layout back as sound, for
// a computed field at the start, in the middle and at the end. The stored fields (Integer
// and Bytes(9)) end at 40, a multiple of 8, so the computed field behind them starts
// exactly where the slot ends.
class StorageDataComputedField : public StorageDataFile, public ::testing::WithParamInterface<size_t> {};

TEST_P(StorageDataComputedField, TableWithAComputedFieldOpensAgain) {
    const size_t Position = GetParam();
    std::vector<TOMBRIXFieldDefinition> Fields = {TOMBRIXFieldDefinition(1, "ID", dtInteger),
                                                  TOMBRIXFieldDefinition(2, "Code", dtBytes, stPlain, 9)};
    TOMBRIXFieldDefinition Calc(0, "Calc", dtLargeInt);
    Calc.SetExpressionField(true);
    // Position says how many stored fields stand before the computed one. The numbers are then
    // handed out again from 1, because a field number that does not match its position is an error
    // to the header check.
    Fields.insert(Fields.begin() + static_cast<std::ptrdiff_t>(Position), Calc);
    for (size_t I = 0; I < Fields.size(); ++I) Fields[I].SetFieldNum(static_cast<uint16_t>(I + 1));

    TestTableOwner Owner;
    std::vector<uint16_t> Created;
    {
        auto File = CreateTable(Owner, "computed", Fields);
        EXPECT_EQ(File->RecordLength(), 40);
        EXPECT_EQ(File->RecordBufferSize(), 56u);  // 40 + 9 for the computed LargeInt
        EXPECT_NO_THROW(File->CheckHeader());
        // Kept to compare the offsets in memory at creation with those in the file and those after
        // the reopen; the three have to agree.
        for (const TOMBRIXFieldDefinition& Definition : File->FieldDefinitions()) Created.push_back(Definition.Offset());
        AppendRecord(*File, 7);
        FlushAndClose(*File);
    }
    // On disk: the slot length of the stored fields, their offsets from 25, the computed
    // field's offset behind the slot.
    const std::vector<uint8_t> Raw = ReadRaw(PathOf("computed"));
    ASSERT_EQ(Raw.size(), 512u + 3u * kDefSize + 40u);
    EXPECT_EQ(LoadLE16(&Raw[45]), 40);
    std::vector<uint16_t> OnDisk;
    for (size_t I = 0; I < 3; ++I) OnDisk.push_back(LoadLE16(&Raw[512 + I * kDefSize + 172]));
    std::vector<uint16_t> Expected = {25, 30};
    // ID takes 25 to 29 and Code takes 30 to 39 wherever the computed field stands. That one gets
    // offset 40, so Position 1 gives 25, 40, 30.
    Expected.insert(Expected.begin() + static_cast<std::ptrdiff_t>(Position), 40);
    EXPECT_EQ(OnDisk, Expected);
    EXPECT_EQ(Created, Expected);

    auto Again = OpenTable(Owner, "computed");
    EXPECT_NO_THROW(Again->CheckHeader());
    // With true as the second argument the function only verifies. It returns true and logs
    // nothing when the header is sound.
    EXPECT_TRUE(Again->RepairHeader(nullptr, true));
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty log.
    EXPECT_TRUE(Owner.Log.empty()) << Owner.Log.front();
    EXPECT_EQ(Again->RecordLength(), 40);
    EXPECT_EQ(Again->RecordBufferSize(), 56u);
    for (size_t I = 0; I < 3; ++I) {
        const TOMBRIXFieldDefinition* Definition = Again->GetFieldDefinitionByPos(static_cast<int32_t>(I + 1));
        EXPECT_EQ(Definition->Offset(), Expected[I]) << "field " << I + 1;
        EXPECT_EQ(Definition->ExpressionField(), I == Position) << "field " << I + 1;
    }
    TOMBRIXRecord* Record = nullptr;
    ASSERT_TRUE(Again->GetRecord(nullptr, 1, false, rdNone, Record));
    // ID is at offset 25: the flag byte comes first and the value follows at 26.
    EXPECT_EQ(LoadLEInt32(Record->Data() + 26), 7);
    Again->PutBuffer(Record);
    // A repair finds nothing to mend and leaves the layout as it is.
    EXPECT_TRUE(Again->RepairHeader(nullptr, false));
    for (size_t I = 0; I < 3; ++I) EXPECT_EQ(Again->GetFieldDefinitionByPos(static_cast<int32_t>(I + 1))->Offset(), Expected[I]);
    EXPECT_EQ(Again->RecordLength(), 40);
}

std::string ComputedPositionName(const ::testing::TestParamInfo<size_t>& Info) {
    // Indexed by the parameter itself, so the list needs one entry for each value passed to Values
    // below, in the same order.
    static const char* const Names[] = {"AtTheStart", "InTheMiddle", "AtTheEnd"};
    return Names[Info.param];
}

INSTANTIATE_TEST_SUITE_P(StorageDataComputedFields, StorageDataComputedField, ::testing::Values(0u, 1u, 2u),
                         ComputedPositionName);

TEST_F(StorageDataFile, GrowthStopsAtTheEngineLimits) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "full", OneInteger());
    Engine().MaximumNumRecords = 2;
    AppendRecord(*File, 1);
    AppendRecord(*File, 2);
    TOMBRIXRecord* Record = nullptr;
    // Both slots are in use and the chain is empty, so a third record would need growth beyond the
    // limit. The refusal comes before the end number moves, which stays at 3.
    EXPECT_EQ(ErrorOf([&] { File->AllocateRecordSlot(nullptr, Record); }), OMBRIX_TABLEFULL);
    EXPECT_EQ(File->NextEndingRecord(), 3u);
    // A freed slot is still usable: no growth is needed.
    DeleteRecord(*File, 1);
    EXPECT_EQ(AppendRecord(*File, 3), 1u);

    Engine().MaximumNumRecords = 1000;
    // 1376 bytes: header, one definition and exactly three slots. The record limit is raised first
    // so that the file size is what stops growth. Slot 3 still fits, a fourth would not.
    Engine().MaximumFileSize = 512 + kDefSize + 3 * 32;
    EXPECT_EQ(AppendRecord(*File, 4), 3u);
    EXPECT_EQ(ErrorOf([&] { File->AllocateRecordSlot(nullptr, Record); }), OMBRIX_TABLEFULL);
}

TEST_F(StorageDataFile, CacheValues) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "cache", OneInteger());
    // 32768 div 32 = 1024 buffers (below the count setting of 8192).
    EXPECT_EQ(File->GetMaxBufferCount(), 1024u);
    EXPECT_EQ(File->GetReadAheadLimit(), 256u);
    EXPECT_EQ(File->BufferCapacity(), 1024u);
    EXPECT_EQ(File->ReadAheadBuffers(), 256u);
    EXPECT_EQ(File->GetMRUBuffers(), 4u);
    EXPECT_EQ(File->GetBufferExpand(), 64u);
    EXPECT_EQ(File->GetIOBlocksUsed(), 0u);
    AppendRecord(*File, 1);
    EXPECT_EQ(File->GetIOBlocksUsed(), 1u);
    // 1312 bytes, reported after the append without a call to FlushBuffers in this test.
    EXPECT_EQ(File->GetFileSize(), 512 + 768 + 32);
    EXPECT_EQ(ErrorOf([&] { File->RaiseBuffersCorrupt(); }), OMBRIX_FILECORRUPT);
}

// --- Opening ---------------------------------------------------------------------------------------

struct TVersionCase {
    uint8_t Version;
    uint16_t Error;
};

// Current files carry version 6. A lower number is reported as an old version that can be named as
// such, a higher one as a file this engine does not recognise.
class StorageDataFileVersion : public StorageDataFile, public ::testing::WithParamInterface<TVersionCase> {};

TEST_P(StorageDataFileVersion, VersionByteDecides) {
    TestTableOwner Owner;
    CreateTable(Owner, "version", OneInteger())->CloseFile();
    std::vector<uint8_t> Raw = ReadRaw(PathOf("version"));
    // Byte 8 of the header is the version; the rest of the file stays valid, so the result depends
    // on this byte alone.
    Raw[8] = GetParam().Version;
    WriteRaw(PathOf("version"), Raw);
    TOMBRIXDataFile File(&Owner, PathOf("version"), false);
    EXPECT_EQ(ErrorOf([&] { File.OpenFile(); }), GetParam().Error);
    EXPECT_FALSE(File.IsOpen());
    // The failed open let go of the file: an exclusive opener gets it.
    TOMBRIXDataFile Exclusive(&Owner, PathOf("version"), false);
    Exclusive.SetExclusive(true);
    Raw[8] = 6;
    // Version 6 is put back first, so the exclusive open can fail only if the refused opener still
    // held the file.
    WriteRaw(PathOf("version"), Raw);
    EXPECT_EQ(ErrorOf([&] { Exclusive.OpenFile(); }), 0);
}

INSTANTIATE_TEST_SUITE_P(StorageDataVersions, StorageDataFileVersion,
                         ::testing::Values(TVersionCase{0, OMBRIX_OLDVERSION}, TVersionCase{5, OMBRIX_OLDVERSION},
                                           TVersionCase{7, OMBRIX_BADSIGNATURE}, TVersionCase{9, OMBRIX_BADSIGNATURE},
                                           TVersionCase{255, OMBRIX_BADSIGNATURE}));

TEST_F(StorageDataFile, SignatureChecks) {
    TestTableOwner Owner;
    // Stamped with the built-in signature: accepted whatever signature is configured.
    CreateTable(Owner, "builtin", OneInteger())->CloseFile();
    Engine().SetSignature("OtherSig01");
    // The opened table is dropped at the end of the expression, which closes it before the next
    // step.
    EXPECT_EQ(ErrorOf([&] { OpenTable(Owner, "builtin"); }), 0);
    // Stamped with the configured one: accepted while it is configured.
    CreateTable(Owner, "other", OneInteger())->CloseFile();
    std::vector<uint8_t> Raw = ReadRaw(PathOf("other"));
    TMD5Digest Other = MD5Digest(std::string_view("OtherSig01"));
    // New tables are stamped with the signature configured at creation, as its MD5 digest at
    // offset 9.
    EXPECT_EQ(std::memcmp(Raw.data() + 9, Other.data(), 16), 0);
    EXPECT_EQ(ErrorOf([&] { OpenTable(Owner, "other"); }), 0);
    Engine().SetSignature(OMBRIX_DEFAULT_ENGINE_SIGNATURE);
    // Going back to the default makes the same untouched file foreign: its stamp matches neither
    // the built-in signature nor the configured one.
    EXPECT_EQ(ErrorOf([&] { OpenTable(Owner, "other"); }), OMBRIX_BADSIGNATURE);
    // Anything else is refused.
    Raw[9] ^= 0x01;
    WriteRaw(PathOf("other"), Raw);
    EXPECT_EQ(ErrorOf([&] { OpenTable(Owner, "other"); }), OMBRIX_BADSIGNATURE);
}

struct TBadFileCase {
    const char* Name;
    // Changes the raw bytes of a complete, valid file, so every case is wrong in one respect and
    // the expected error can be tied to it.
    std::function<void(std::vector<uint8_t>&)> Damage;
    uint16_t Error;
};

class StorageDataFileBadFiles : public StorageDataFile, public ::testing::WithParamInterface<TBadFileCase> {};

TEST_P(StorageDataFileBadFiles, OpenRefusesWithoutCrashing) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "bad",
                            {TOMBRIXFieldDefinition(1, "ID", dtInteger), TOMBRIXFieldDefinition(2, "N", dtString, stPlain, 8),
                             TOMBRIXFieldDefinition(3, "M", dtBlob)});
    // One record makes the file complete, with header, three definitions and a slot, before it is
    // damaged.
    AppendRecord(*File, 1);
    FlushAndClose(*File);
    std::vector<uint8_t> Raw = ReadRaw(PathOf("bad"));
    GetParam().Damage(Raw);
    WriteRaw(PathOf("bad"), Raw);
    TOMBRIXDataFile Bad(&Owner, PathOf("bad"), false);
    EXPECT_EQ(ErrorOf([&] { Bad.OpenFile(); }), GetParam().Error);
    // A refused open has to leave the object closed, whichever step failed.
    EXPECT_FALSE(Bad.IsOpen());
}

// The cases follow the stages of opening. An empty file and one of 100 bytes lack a full header;
// 1290 bytes hold one definition and 10 bytes of the next. A count of 900 fields would need 691200
// bytes of definitions, so reading fails, while 1025 is refused as a corrupt header.
INSTANTIATE_TEST_SUITE_P(
    StorageDataBadFiles, StorageDataFileBadFiles,
    ::testing::Values(
        TBadFileCase{"Empty", [](std::vector<uint8_t>& R) { R.clear(); }, OMBRIX_READERR},
        TBadFileCase{"TruncatedHeader", [](std::vector<uint8_t>& R) { R.resize(100); }, OMBRIX_READERR},
        TBadFileCase{"TruncatedDefinitions", [](std::vector<uint8_t>& R) { R.resize(512 + 768 + 10); }, OMBRIX_READERR},
        TBadFileCase{"MoreFieldsThanStored", [](std::vector<uint8_t>& R) { StoreLE16(R.data() + 47, 900); },
                     OMBRIX_READERR},
        TBadFileCase{"TooManyFields", [](std::vector<uint8_t>& R) { StoreLE16(R.data() + 47, 1025); },
                     OMBRIX_HEADERCORRUPT},
        TBadFileCase{"ForeignSignature", [](std::vector<uint8_t>& R) { std::memset(R.data() + 9, 0xAB, 16); },
                     OMBRIX_BADSIGNATURE},
        TBadFileCase{"EncryptedWithoutPassword", [](std::vector<uint8_t>& R) { R[172] = 1; },
                     OMBRIX_NOTSUFFTABLERIGHTS}),
    [](const ::testing::TestParamInfo<TBadFileCase>& Info) { return std::string(Info.param.Name); });

TEST_F(StorageDataFile, MissingFileIsReported) {
    TestTableOwner Owner;
    TOMBRIXDataFile File(&Owner, PathOf("missing"), false);
    EXPECT_EQ(ErrorOf([&] { File.OpenFile(); }), OMBRIX_OSENOENT);
}

// --- Header check and repair ---------------------------------------------------------------------

// A sound table: ID Integer (25), Name String(20) (30), Price BCD,2 (52), Memo BLOB (87);
// record length 96; three records.
struct TRepairCase {
    const char* Name;
    // Given the open file for damage to the header or definitions in memory, and the path for
    // damage to the file itself.
    std::function<void(TOMBRIXDataFile&, const std::string& Path)> Damage;  // runs on the open file
    std::vector<std::string> Messages;  // the verification log; the first only when not Exact
    // False where one damaged value upsets others, such as a wrong type or length, which also
    // changes the expected offsets and record length. The number of further messages is then left
    // open.
    bool Exact;
    bool Fixable;  // every message takes ", error fixed"
    // False where the test does not ask for a header that passes the check after one repair. The
    // second check and the reopen are skipped for those cases.
    bool SoundAfterRepair;
    std::function<void(TOMBRIXDataFile&)> AfterRepair;
    // The damage is slots behind the counted ones, left by a writer that died: opening the
    // table (the header check) tolerates them, verification reports them.
    bool OpensAnyway = false;
};

// Runs one damaged table through the three ways of looking at a header: the quick check at
// opening, which raises; the verification, which only logs; and the repair, which logs and mends.
class StorageDataFileRepair : public StorageDataFile, public ::testing::WithParamInterface<TRepairCase> {
protected:
    std::unique_ptr<TOMBRIXDataFile> SoundTable(TestTableOwner& Owner) {
        auto File = CreateTable(Owner, "repair",
                                {TOMBRIXFieldDefinition(1, "ID", dtInteger),
                                 TOMBRIXFieldDefinition(2, "Name", dtString, stPlain, 20),
                                 TOMBRIXFieldDefinition(3, "Price", dtBCD, stPlain, 0, 2),
                                 TOMBRIXFieldDefinition(4, "Memo", dtBlob, stMemo)});
        // ID 25 to 29, Name 30 to 51, Price 52 to 86 and Memo 87 to 95 add up to 96, already a
        // multiple of 8. The repair cases expect exactly these offsets back.
        EXPECT_EQ(File->RecordLength(), 96);
        for (int32_t I = 1; I <= 3; ++I) AppendRecord(*File, I);
        FlushAndClose(*File);
        // Reopened so that the damage starts from what a real open loads, with clean header and
        // definitions. The test relies on the clean definitions when it checks that verification
        // leaves them alone.
        return OpenTable(Owner, "repair");
    }
};

TEST_P(StorageDataFileRepair, CheckVerifyAndRepair) {
    const TRepairCase& Case = GetParam();
    TestTableOwner Owner;
    auto File = SoundTable(Owner);
    // Proves that the undamaged table passes, so what is reported later comes from the damage.
    ASSERT_NO_THROW(File->CheckHeader());
    ASSERT_TRUE(File->RepairHeader(nullptr, true));
    ASSERT_TRUE(Owner.Log.empty());
    Case.Damage(*File, PathOf("repair"));

    EXPECT_EQ(ErrorOf([&] { File->CheckHeader(); }), Case.OpensAnyway ? OMBRIX_NONE : OMBRIX_HEADERCORRUPT);

    Owner.Log.clear();
    // Taken after the damage, since the RecordLength case changes it. Verification has to leave
    // even a wrong value as it is.
    uint32_t RecordLength = File->RecordLength();
    EXPECT_FALSE(File->RepairHeader(nullptr, true));
    ASSERT_FALSE(Owner.Log.empty());
    if (Case.Exact) {
        EXPECT_EQ(Owner.Log, Case.Messages);
    } else {
        EXPECT_EQ(Owner.Log.front(), Case.Messages.front());
    }
    EXPECT_EQ(File->RecordLength(), RecordLength);  // verification changes nothing
    EXPECT_FALSE(File->DefinitionsDirty());

    std::vector<std::string> Verified = Owner.Log;
    Owner.Log.clear();
    // The result is false although the errors are being mended: it says that something was found.
    // A true result needs a run with an empty outcome, as on the sound table above.
    EXPECT_FALSE(File->RepairHeader(nullptr, false));
    ASSERT_EQ(Owner.Log.size(), Verified.size());
    for (size_t I = 0; I < Verified.size(); ++I) {
        if (Case.Exact || I == 0) {
            // Verification and repair have to find the same things in the same order; the repair
            // just adds its outcome to the message.
            EXPECT_EQ(Owner.Log[I], Verified[I] + (Case.Fixable ? ", error fixed" : ", error cannot be fixed"));
        }
    }
    EXPECT_TRUE(File->DefinitionsDirty());
    EXPECT_TRUE(File->HeaderDirty());
    // A repair drops the free-slot chain in every case, whatever was damaged, so no link is
    // followed that may be wrong. New records then go to the end of the file.
    EXPECT_EQ(File->Header().NextFreeRecord(), 0u);
    EXPECT_EQ(File->VersionNum(), 6);
    if (Case.AfterRepair) Case.AfterRepair(*File);
    if (Case.SoundAfterRepair) {
        EXPECT_NO_THROW(File->CheckHeader());
        // The repaired header and definitions survive a round trip.
        FlushAndClose(*File);
        auto Again = OpenTable(Owner, "repair");
        EXPECT_NO_THROW(Again->CheckHeader());
    }
}

// Hands out a reference for changing a definition in place. Such a change does not mark the
// definitions dirty. The position has to exist, because the lookup result is used without a check
// for nullptr.
TOMBRIXFieldDefinition& Field(TOMBRIXDataFile& File, int32_t Pos) { return *File.GetFieldDefinitionByPos(Pos); }

// Most cases damage one attribute of one field and name the value expected after repair: a length
// on an Integer goes back to 0, the offset of Price to 52, the next ending record to 4 for three
// slots. The last two cases damage the file itself and still open.
INSTANTIATE_TEST_SUITE_P(
    StorageDataRepairs, StorageDataFileRepair,
    ::testing::Values(
        TRepairCase{"BlankName", [](TOMBRIXDataFile& F, const std::string&) { Field(F, 2).SetFieldName(""); },
                    {"Invalid field name (blank) for field # 2 in table header"}, true, true, true,
                    [](TOMBRIXDataFile& F) { EXPECT_EQ(Field(F, 2).FieldName(), "Repaired_Fld2"); }},
        TRepairCase{"FirstCharacter", [](TOMBRIXDataFile& F, const std::string&) { Field(F, 2).SetFieldName("9Name"); },
                    {"Invalid field name (first character) for field 9Name in table header"}, true, true, true,
                    [](TOMBRIXDataFile& F) { EXPECT_EQ(Field(F, 2).FieldName(), "_9Name"); }},
        TRepairCase{"TooLong",
                    [](TOMBRIXDataFile& F, const std::string&) {
                        // Written as raw bytes to get a length that the name area cannot hold: it
                        // starts at 2 with the length byte and has room for 60 characters before
                        // the next attribute. The repair keeps the first 60.
                        uint8_t* B = Field(F, 2).Bytes() + 2;  // the name: length byte, characters
                        B[0] = 70;
                        std::memset(B + 1, 'L', 70);
                    },
                    {"Invalid field name (too long) for field " + std::string(70, 'L') + " in table header"}, true,
                    true, true, [](TOMBRIXDataFile& F) { EXPECT_EQ(Field(F, 2).FieldName(), std::string(60, 'L')); }},
        TRepairCase{"Duplicate", [](TOMBRIXDataFile& F, const std::string&) { Field(F, 2).SetFieldName("id"); },
                    {"Invalid field name (duplicate) for field id in table header"}, true, true, false,
                    [](TOMBRIXDataFile& F) { EXPECT_EQ(Field(F, 2).FieldName(), "2id"); }},
        TRepairCase{"UnknownType", [](TOMBRIXDataFile& F, const std::string&) { Field(F, 1).SetDataType(0); },
                    {"Invalid field data type (Unknown) for field ID in table header"}, false, false, false, nullptr},
        TRepairCase{"ZeroLength", [](TOMBRIXDataFile& F, const std::string&) { Field(F, 2).SetLength(0); },
                    {"Invalid field length for field Name in table header (0)"}, false, false, false, nullptr},
        TRepairCase{"StringTooLong", [](TOMBRIXDataFile& F, const std::string&) { Field(F, 2).SetLength(600); },
                    {"Invalid field length for field Name in table header (600)"}, false, true, false,
                    [](TOMBRIXDataFile& F) { EXPECT_EQ(Field(F, 2).Length(), 512); }},
        TRepairCase{"LengthOnInteger", [](TOMBRIXDataFile& F, const std::string&) { Field(F, 1).SetLength(4); },
                    {"Invalid field length for field ID in table header (4)"}, true, true, true,
                    [](TOMBRIXDataFile& F) { EXPECT_EQ(Field(F, 1).Length(), 0); }},
        TRepairCase{"BadValueTexts",
                    [](TOMBRIXDataFile& F, const std::string&) {
                        // Default and minimum have to be readable in the type of the field:
                        // neither "abc" nor "1.5" is an Integer. A BLOB accepts no maximum such as
                        // "x". The three bad texts are emptied, while the good one on Price stays.
                        Field(F, 1).SetDefault("abc");
                        Field(F, 1).SetMinimum("1.5");
                        Field(F, 4).SetMaximum("x");
                        Field(F, 3).SetDefault("12.5");  // valid for BCD
                    },
                    {"Invalid default value for field ID in table header",
                     "Invalid minimum value for field ID in table header",
                     "Invalid maximum value for field Memo in table header"},
                    true, true, true,
                    [](TOMBRIXDataFile& F) {
                        EXPECT_EQ(Field(F, 1).Default(), "");
                        EXPECT_EQ(Field(F, 1).Minimum(), "");
                        EXPECT_EQ(Field(F, 4).Maximum(), "");
                        EXPECT_EQ(Field(F, 3).Default(), "12.5");
                    }},
        TRepairCase{"Decimals", [](TOMBRIXDataFile& F, const std::string&) { Field(F, 1).SetDecimals(2); },
                    {"Invalid field decimals for field ID in table header"}, true, true, true,
                    [](TOMBRIXDataFile& F) { EXPECT_EQ(Field(F, 1).Decimals(), 0); }},
        TRepairCase{"Offset", [](TOMBRIXDataFile& F, const std::string&) { Field(F, 3).SetOffset(60); },
                    {"Invalid field offset for field Price in table header"}, true, true, true,
                    [](TOMBRIXDataFile& F) { EXPECT_EQ(Field(F, 3).Offset(), 52); }},
        TRepairCase{"FieldNumber", [](TOMBRIXDataFile& F, const std::string&) { Field(F, 3).SetFieldNum(7); },
                    {"Invalid field number for field Price in table header"}, true, true, true,
                    [](TOMBRIXDataFile& F) { EXPECT_EQ(Field(F, 3).FieldNum(), 3); }},
        TRepairCase{"RecordLength", [](TOMBRIXDataFile& F, const std::string&) { F.Header().SetRecordLength(104); },
                    {"Invalid physical record length in table header"}, true, true, true,
                    [](TOMBRIXDataFile& F) { EXPECT_EQ(F.RecordLength(), 96); }},
        TRepairCase{"BlobCount", [](TOMBRIXDataFile& F, const std::string&) { F.Header().SetBlobFieldCount(2); },
                    {"Invalid BLOB field count in table header"}, true, true, true,
                    [](TOMBRIXDataFile& F) { EXPECT_EQ(F.BlobFieldCount(), 1); }},
        TRepairCase{"SlotCount", [](TOMBRIXDataFile& F, const std::string&) { F.Header().SetNextEndingRecord(9); },
                    {"Physical record count not correct"}, true, true, true,
                    [](TOMBRIXDataFile& F) { EXPECT_EQ(F.NextEndingRecord(), 4u); }},
        TRepairCase{"FreeChainHead", [](TOMBRIXDataFile& F, const std::string&) { F.Header().SetNextFreeRecord(50); },
                    {"Invalid next free record pointer"}, true, true, true, nullptr},
        TRepairCase{"FileTail",
                    [](TOMBRIXDataFile&, const std::string& Path) {
                        // Appends through a second stream while the table is open. Ten bytes do
                        // not make a whole slot, so the slot count remains right and only the
                        // alignment is reported; the repair cuts the file back to 3872 bytes.
                        std::ofstream Stream(Path, std::ios::binary | std::ios::app);
                        Stream.write("0123456789", 10);
                    },
                    {"Physical records not aligned on even record size boundaries"}, true, true, true,
                    [](TOMBRIXDataFile& F) { EXPECT_EQ(F.GetSize(), 512 + 4 * 768 + 3 * 96); }, true},
        TRepairCase{"TrailingSlots",
                    [](TOMBRIXDataFile&, const std::string& Path) {
                        std::ofstream Stream(Path, std::ios::binary | std::ios::app);
                        // 232 bytes make two whole slots and a rest of 40. The rest gives the
                        // alignment message, the two slots the count message, as the file then
                        // holds five slots where the header counts three.
                        const std::string Slots(2 * 96 + 40, '\0');
                        Stream.write(Slots.data(), static_cast<std::streamsize>(Slots.size()));
                    },
                    {"Physical records not aligned on even record size boundaries",
                     "Physical record count not correct"},
                    true, true, true, nullptr, true}),
    [](const ::testing::TestParamInfo<TRepairCase>& Info) { return std::string(Info.param.Name); });

TEST_F(StorageDataFile, UnknownLocaleIsItsOwnError) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "locale", OneInteger());
    File->Header().SetLocaleID(0x7FFFFFF0);
    // An unknown locale gets its own code and not the general header error, so a caller can tell a
    // missing language from a damaged table. With locale 0 back in place the same header passes.
    EXPECT_EQ(ErrorOf([&] { File->CheckHeader(); }), OMBRIX_CANNOTLOADLDDRV);
    File->Header().SetLocaleID(0);
    EXPECT_EQ(ErrorOf([&] { File->CheckHeader(); }), 0);
}

// --- Encryption ----------------------------------------------------------------------------------

TEST_F(StorageDataFile, EncryptedTableRoundTrip) {
    TestTableOwner Owner;
    // The password has to be set before CreateTable, which takes the digest for the header from
    // it.
    Owner.Encrypt("secret");
    std::vector<TOMBRIXFieldDefinition> Fields = {TOMBRIXFieldDefinition(1, "ID", dtInteger),
                                                  TOMBRIXFieldDefinition(2, "Secret", dtString, stPlain, 30)};
    auto File = CreateTable(Owner, "crypt", Fields, true);
    TOMBRIXRecord* Record = nullptr;
    ASSERT_TRUE(File->AllocateRecordSlot(nullptr, Record));
    Record->SetStatus(rsActive);
    Record->SetID(File->NextRecordID());
    PutInt32Value(*File->GetFieldDefinitionByPos(1), Record->Data(), 42);
    PutStringValue(*File->GetFieldDefinitionByPos(2), Record->Data(), "PlainTextValue");
    // A copy of the whole slot in the clear, taken while the buffer is held. The decrypted bytes
    // from the file have to equal it exactly.
    std::vector<uint8_t> Plain(Record->Data(), Record->Data() + Record->Size());
    File->PutBuffer(Record);
    File->IncRecordCount();
    FlushAndClose(*File);

    std::vector<uint8_t> Raw = ReadRaw(PathOf("crypt"));
    const uint32_t SlotStart = 512 + 2 * kDefSize;
    // 25 + 5 + 32 = 62, rounded to 64: enciphering does not make the slot longer.
    ASSERT_EQ(Raw.size(), SlotStart + 64u);
    // The header is in the clear and carries the password check value.
    EXPECT_EQ(Raw[172], 1);
    TMD5Digest Stored = Owner.Password->StoredDigest();
    EXPECT_EQ(std::memcmp(Raw.data() + 173, Stored.data(), 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Raw.data() + 72), 9), "Customers");
    // Definitions and records are not.
    EXPECT_FALSE(Contains(Raw, "Secret"));
    EXPECT_FALSE(Contains(Raw, "PlainText"));
    // The definitions are one enciphered buffer, the slot another.
    std::vector<uint8_t> Definitions(Raw.begin() + 512, Raw.begin() + SlotStart);
    // Decrypted over the whole length at once. The second definition cannot be decrypted alone,
    // because the definitions were enciphered as one buffer.
    Owner.Password->Decrypt(Definitions.data(), static_cast<uint32_t>(Definitions.size()));
    uint8_t Expected[kDefSize];
    // The local list never received the offsets that were worked out for the file's own copy, so
    // the one of field 2 is filled in before the comparison.
    Fields[1].SetOffset(30);
    Fields[1].SaveToDisk(Expected);
    EXPECT_EQ(std::memcmp(Definitions.data() + kDefSize, Expected, kDefSize), 0);
    std::vector<uint8_t> Slot(Raw.begin() + SlotStart, Raw.end());
    // Begins afresh at the start of the slot, which shows that a slot can be read without what
    // stands before it in the file.
    Owner.Password->Decrypt(Slot.data(), static_cast<uint32_t>(Slot.size()));
    EXPECT_EQ(Slot, Plain);

    // The right password reads it all back.
    auto Again = OpenTable(Owner, "crypt");
    EXPECT_TRUE(Again->Encrypted());
    EXPECT_EQ(Again->GetFieldDefinitionByPos(2)->FieldName(), "Secret");
    TOMBRIXRecord* Read = nullptr;
    ASSERT_TRUE(Again->GetRecord(nullptr, 1, false, rdNone, Read));
    EXPECT_EQ(GetStringValue(*Again->GetFieldDefinitionByPos(2), Read->Data()), "PlainTextValue");
    EXPECT_EQ(GetInt32Value(*Again->GetFieldDefinitionByPos(1), Read->Data()), 42);
    Again->PutBuffer(Read);
    EXPECT_NO_THROW(Again->CheckHeader());
    Again->CloseFile();

    // No password or a wrong one: 10498.
    TestTableOwner NoPassword;
    EXPECT_EQ(ErrorOf([&] { OpenTable(NoPassword, "crypt"); }), OMBRIX_NOTSUFFTABLERIGHTS);
    TestTableOwner Wrong;
    // Differs from the right password in the case of one letter, so the comparison is exact.
    Wrong.Encrypt("Secret");
    EXPECT_EQ(ErrorOf([&] { OpenTable(Wrong, "crypt"); }), OMBRIX_NOTSUFFTABLERIGHTS);

    // The table manager's hook decides instead, with the stored value in hand.
    TestTableOwner Late;
    // This owner starts without a password, so without the hook the open would fail like the one
    // of NoPassword above.
    TOMBRIXDataFile Hooked(&Late, PathOf("crypt"), false);
    int Calls = 0;
    Hooked.OnVerifyDigest = [&](const TMD5Digest& Value) {
        ++Calls;
        EXPECT_EQ(Value, Stored);
        // The hook sets the password while the open is still running. That is early enough,
        // because the definitions are deciphered after it; the field name read below proves it.
        Late.Encrypt("secret");
    };
    ASSERT_EQ(ErrorOf([&] { Hooked.OpenFile(); }), 0);
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Hooked.GetFieldDefinitionByPos(2)->FieldName(), "Secret");
}

TEST_F(StorageDataFile, EncryptedDefinitionsNeedTheCipher) {
    TestTableOwner Owner;
    auto File = CreateTable(Owner, "nocipher", OneInteger());
    // Marks the header as encrypted although the owner has no password. Writing the definitions
    // then has to fail, as they would otherwise go to disk in the clear under an encrypted header.
    File->UpdateHeader(0, 0, 0, true, TMD5Digest{}, "", 4096, 512, 0);
    EXPECT_EQ(ErrorOf([&] { File->WriteFieldDefinitions(true); }), OMBRIX_NOTSUFFTABLERIGHTS);
}

}  // namespace
}  // namespace ombrix
