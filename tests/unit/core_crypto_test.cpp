// MD5 digests and the default Blowfish-CBC cipher, directly and through the engine hooks.
#include <gtest/gtest.h>

#include <cctype>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/support/ombrix_crypto.h"
#include "engine/core/ombrix_engine_manager.h"

namespace ombrix {
namespace {

// Checks MD5 against known digests and the manager's Blowfish-CBC calls against known cipher
// blocks, then replaces the cipher routines with hooks to see which one runs and how often.
// CryptoInit turns a key into a context buffer owned by the caller, and Encrypt and Decrypt need
// that context, so it has to come first. Both work in place on the buffer they are given. FromHex
// and ToHex carry the test vectors between text and bytes; FromHex reads two digits per byte and
// drops an unpaired last digit.
std::vector<uint8_t> FromHex(const std::string& Hex) {
    std::vector<uint8_t> Bytes;
    for (size_t I = 0; I + 1 < Hex.size(); I += 2) Bytes.push_back(static_cast<uint8_t>(std::stoul(Hex.substr(I, 2), nullptr, 16)));
    return Bytes;
}

// Writes the high half of each byte first, so 0x4E becomes "4E". The digits are upper case, which
// is why expected cipher texts compared with this result must be upper case too.
std::string ToHex(const uint8_t* Bytes, size_t Size) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string Text;
    for (size_t I = 0; I < Size; ++I) {
        Text += kHex[Bytes[I] >> 4];
        Text += kHex[Bytes[I] & 15];
    }
    return Text;
}

// Digest may be written in either case, since the test raises it to upper case before comparing.
struct MD5Case {
    const char* Text;
    const char* Digest;
};

class CoreMD5 : public ::testing::TestWithParam<MD5Case> {};

TEST_P(CoreMD5, KnownAnswers) {
    std::string Expected = GetParam().Digest;
    // The cast to unsigned char matters because toupper is undefined for negative char values.
    for (char& C : Expected) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    EXPECT_EQ(MD5DigestToHex(MD5Digest(std::string_view(GetParam().Text))), Expected);
}

// The test suite of RFC 1321.
INSTANTIATE_TEST_SUITE_P(
    Core, CoreMD5,
    ::testing::Values(MD5Case{"", "d41d8cd98f00b204e9800998ecf8427e"}, MD5Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
                      MD5Case{"abc", "900150983CD24FB0D6963F7D28E17F72"},
                      MD5Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                      MD5Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                      MD5Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                              "d174ab98d277d9f5a5611c2c9f419d9f"},
                      MD5Case{"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
                              "0",
                              "57edf4a22be3c955ac49da2e2107b67a"}));

TEST(CoreMD5Context, PiecesGiveTheDigestOfTheWhole) {
    const std::string Text = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    TMD5Context Context;
    Context.Update(Text.data(), 7);
    Context.Update(Text.data() + 7, 0);
    // MD5 works on 64-byte blocks. After 7 and 0 bytes, these 60 bring the total to 67, so this
    // piece completes one block and leaves 3 bytes waiting; the last 13 bring it to 80. An empty
    // piece must not disturb the count.
    Context.Update(Text.data() + 7, 60);
    Context.Update(Text.data() + 67, Text.size() - 67);
    EXPECT_EQ(Context.Final(), MD5Digest(std::string_view(Text)));
    // Final starts the context over.
    Context.Update("abc", 3);
    EXPECT_EQ(MD5DigestToHex(Context.Final()), "900150983CD24FB0D6963F7D28E17F72");
}

// All three fields are hex text. Plain and Cipher hold 16 digits, one 8-byte block, and are
// compared directly with ToHex output.
struct BlowfishCase {
    const char* Key;
    const char* Plain;
    const char* Cipher;
};

class CoreBlowfish : public ::testing::TestWithParam<BlowfishCase> {};

// The first block of a buffer is enciphered with the zero initial vector, so it must equal
// the plain block cipher: the standard Blowfish test vectors.
TEST_P(CoreBlowfish, FirstBlockMatchesStandardVectors) {
    TOMBRIXEngineManager Manager;
    const std::vector<uint8_t> Key = FromHex(GetParam().Key);
    std::unique_ptr<uint8_t[]> Data;
    uint32_t DataBytes = 0;
    Manager.CryptoInit(Key.data(), static_cast<uint32_t>(Key.size()), Data, DataBytes);
    std::vector<uint8_t> Block = FromHex(GetParam().Plain);
    Manager.Encrypt(Data.get(), Block.data(), 8);
    EXPECT_EQ(ToHex(Block.data(), 8), GetParam().Cipher);
    // Decrypts the block that was just enciphered in the same buffer. Getting the plain text back
    // also needs the chain to start over, because Encrypt has already run with this context.
    Manager.Decrypt(Data.get(), Block.data(), 8);
    EXPECT_EQ(ToHex(Block.data(), 8), GetParam().Plain);
}

INSTANTIATE_TEST_SUITE_P(Core, CoreBlowfish,
                         ::testing::Values(BlowfishCase{"0000000000000000", "0000000000000000", "4EF997456198DD78"},
                                           BlowfishCase{"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
                                           BlowfishCase{"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
                                           BlowfishCase{"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
                                           BlowfishCase{"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
                                           BlowfishCase{"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"}));

// Gives each test its own manager and a context made from an 8-byte key, so no chaining state
// passes from one test to another.
class CoreCipher : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<uint8_t> Key(8, 0);
        Manager.CryptoInit(Key.data(), 8, Data, DataBytes);
    }
    TOMBRIXEngineManager Manager;
    std::unique_ptr<uint8_t[]> Data;
    uint32_t DataBytes = 0;
};

TEST_F(CoreCipher, DefaultContextHasTheClassicSize) { EXPECT_EQ(DataBytes, 4184u); }

TEST_F(CoreCipher, BlocksAreChained) {
    // Zero key: E(0) = 4EF997456198DD78. With the second plain block equal to the first
    // cipher block, CBC feeds E(0) again into the cipher.
    std::vector<uint8_t> Buffer = FromHex("00000000000000004EF997456198DD78");
    // The second plain block XORed with the first cipher block, 4EF997456198DD78 with itself, is
    // zero, so the cipher gets the same input twice and both output blocks are equal.
    Manager.Encrypt(Data.get(), Buffer.data(), 16);
    EXPECT_EQ(ToHex(Buffer.data(), 16), "4EF997456198DD784EF997456198DD78");
    // Undoing a block needs the cipher block before it, which decrypting in place overwrites, so
    // the routine has to keep a copy of it.
    Manager.Decrypt(Data.get(), Buffer.data(), 16);
    EXPECT_EQ(ToHex(Buffer.data(), 16), "00000000000000004EF997456198DD78");
}

TEST_F(CoreCipher, ChainRestartsForEveryBuffer) {
    std::vector<uint8_t> First(8, 0);
    std::vector<uint8_t> Second(8, 0);
    Manager.Encrypt(Data.get(), First.data(), 8);
    // If the chain carried over from the first call, this block would be mixed with the first
    // cipher block and come out different.
    Manager.Encrypt(Data.get(), Second.data(), 8);
    EXPECT_EQ(ToHex(Second.data(), 8), "4EF997456198DD78");
    EXPECT_EQ(First, Second);
    // Two equal plain blocks inside one buffer differ once enciphered.
    std::vector<uint8_t> Both(16, 0);
    Manager.Encrypt(Data.get(), Both.data(), 16);
    // The second block is the encryption of the first cipher block. A block cipher maps different
    // inputs to different outputs, so the two halves cannot match here.
    EXPECT_NE(std::memcmp(Both.data(), Both.data() + 8, 8), 0);
}

TEST_F(CoreCipher, TrailingPartialBlockIsLeftAsItIs) {
    std::vector<uint8_t> Buffer(20);
    // Gives 20 distinct values from 1 to 134, so a moved or swapped byte would be noticed. Twenty
    // bytes are two full blocks and 4 left over.
    for (size_t I = 0; I < Buffer.size(); ++I) Buffer[I] = static_cast<uint8_t>(I * 7 + 1);
    const std::vector<uint8_t> Original = Buffer;
    Manager.Encrypt(Data.get(), Buffer.data(), 20);
    EXPECT_NE(std::memcmp(Buffer.data(), Original.data(), 16), 0);
    EXPECT_EQ(std::memcmp(Buffer.data() + 16, Original.data() + 16, 4), 0);
    Manager.Decrypt(Data.get(), Buffer.data(), 20);
    EXPECT_EQ(Buffer, Original);
    // Less than one block: nothing changes.
    std::vector<uint8_t> Short = {1, 2, 3, 4, 5, 6, 7};
    Manager.Encrypt(Data.get(), Short.data(), 7);
    EXPECT_EQ(Short, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(CoreCipher, LargeBufferRoundTrips) {
    std::vector<uint8_t> Buffer(4096);
    for (size_t I = 0; I < Buffer.size(); ++I) Buffer[I] = static_cast<uint8_t>(I);
    const std::vector<uint8_t> Original = Buffer;
    // A digest serves as a handy 16-byte key, twice the length of the fixture's key. It gets its
    // own context, KeyData, and leaves the fixture's Data alone.
    const TMD5Digest Key = MD5Digest(std::string_view("secret"));
    std::unique_ptr<uint8_t[]> KeyData;
    uint32_t KeyBytes = 0;
    Manager.CryptoInit(Key.data(), 16, KeyData, KeyBytes);
    Manager.Encrypt(KeyData.get(), Buffer.data(), 4096);
    EXPECT_NE(Buffer, Original);
    Manager.Decrypt(KeyData.get(), Buffer.data(), 4096);
    EXPECT_EQ(Buffer, Original);
}

TEST(CoreCipherHooks, HooksReplaceTheDefaultRoutines) {
    TOMBRIXEngineManager Manager;
    int Inits = 0;
    int Blocks = 0;
    int Resets = 0;
    // Stores the key length as a one-byte context, so the value can be followed into the output:
    // "abc" gives 3, and a zero byte XORed with it becomes 3.
    Manager.OnCryptoInit = [&](const void*, uint32_t KeyLen, std::unique_ptr<uint8_t[]>& Data, uint32_t& DataBytes) {
        ++Inits;
        DataBytes = 1;
        Data.reset(new uint8_t[1]{static_cast<uint8_t>(KeyLen)});
    };
    Manager.OnEncryptBlock = [&](void* Data, void* Block) {
        ++Blocks;
        auto* Bytes = static_cast<uint8_t*>(Block);
        for (int I = 0; I < 8; ++I) Bytes[I] ^= *static_cast<uint8_t*>(Data);
    };
    Manager.OnCryptoReset = [&](void*) { ++Resets; };
    std::unique_ptr<uint8_t[]> Data;
    uint32_t DataBytes = 0;
    Manager.CryptoInit("abc", 3, Data, DataBytes);
    EXPECT_EQ(Inits, 1);
    EXPECT_EQ(DataBytes, 1u);
    std::vector<uint8_t> Buffer(19, 0);
    Manager.Encrypt(Data.get(), Buffer.data(), 19);
    // 19 bytes hold two full blocks of 8, and the hook never sees the other 3 bytes, so Buffer[16]
    // stays 0. The reset runs once for the whole buffer, not once per block, and CryptoInit does
    // not trigger it.
    EXPECT_EQ(Blocks, 2);
    EXPECT_EQ(Resets, 1);
    EXPECT_EQ(Buffer[0], 3);
    EXPECT_EQ(Buffer[15], 3);
    EXPECT_EQ(Buffer[16], 0);
}

// A context left in the middle of a chain would spoil the next buffer, so the reset must also run
// when an exception leaves Decrypt.
TEST(CoreCipherHooks, ResetRunsEvenWhenABlockFails) {
    TOMBRIXEngineManager Manager;
    int Resets = 0;
    Manager.OnDecryptBlock = [](void*, void*) { throw std::runtime_error("cipher failure"); };
    Manager.OnCryptoReset = [&](void*) { ++Resets; };
    uint8_t Context[1] = {0};
    uint8_t Buffer[16] = {};
    // The hook's own exception type comes through unchanged, unlike the compression hooks, whose
    // failures turn into engine error codes. The first block already throws, so the second is not
    // reached.
    EXPECT_THROW(Manager.Decrypt(Context, Buffer, 16), std::runtime_error);
    EXPECT_EQ(Resets, 1);
}

}  // namespace
}  // namespace ombrix
