// The compression hooks of the engine and their default zlib routines.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"

namespace ombrix {
namespace {

// Runs buffers through the engine manager's Compress and Decompress and compares the result with
// the input, then feeds in damaged, truncated and empty streams and a bad level to see the engine
// error code that comes back. TextData repeats a 44-byte phrase, so its output shrinks well, while
// RandomData gives bytes that deflate cannot shrink. ErrorCodeOf turns a thrown engine error into
// a number the tests can compare. The last test replaces the zlib routines with hooks and checks
// that failures inside them surface under the code of the operation that called them.
std::vector<uint8_t> TextData(size_t Size) {
    const std::string Words = "the quick brown fox jumps over the lazy dog ";
    std::vector<uint8_t> Data(Size);
    for (size_t I = 0; I < Size; ++I) Data[I] = static_cast<uint8_t>(Words[I % Words.size()]);
    return Data;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Each draw has 32
// bits, of which the cast keeps the low eight.
std::vector<uint8_t> RandomData(size_t Size) {
    std::mt19937 Generator(12345);
    std::vector<uint8_t> Data(Size);
    for (uint8_t& Byte : Data) Byte = static_cast<uint8_t>(Generator());
    return Data;
}

// Returns 0 when the action ends normally, so a missing failure shows up as a mismatch. Other
// exception types are not caught here and fail the test by themselves.
uint16_t ErrorCodeOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EOMBRIXEngineError& E) {
        return E.ErrorCode();
    }
    return 0;
}

struct RoundTripCase {
    size_t Size;
    uint8_t Level;
    bool Random;
};

class CoreCompressRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CoreCompressRoundTrip, DecompressGivesTheInputBack) {
    TOMBRIXEngineManager Manager;
    const RoundTripCase& Case = GetParam();
    const std::vector<uint8_t> Input = Case.Random ? RandomData(Case.Size) : TextData(Case.Size);
    std::vector<uint8_t> Compressed;
    Manager.Compress(Input.data(), static_cast<uint32_t>(Input.size()), Case.Level, Compressed);
    // Stops the test before Compressed[0] is read, should the output be too short for the two-byte
    // zlib header.
    ASSERT_GE(Compressed.size(), 2u);
    EXPECT_EQ(Compressed[0] & 0x0F, 8) << "a zlib stream starts with the deflate method";
    // Level 0 only stores and random bytes do not shrink, so neither can meet a size limit. At
    // 65536 bytes of text the output must stay below 16384.
    if (!Case.Random && Case.Level > 0 && Case.Size >= 1024) {
        EXPECT_LT(Compressed.size(), Input.size() / 4);
    }
    std::vector<uint8_t> Output;
    Manager.Decompress(Compressed.data(), static_cast<uint32_t>(Compressed.size()), Output);
    EXPECT_EQ(Output, Input);
}

INSTANTIATE_TEST_SUITE_P(Core, CoreCompressRoundTrip,
                         ::testing::Values(RoundTripCase{0, 6, false}, RoundTripCase{1, 6, false},
                                           RoundTripCase{1000, 0, false}, RoundTripCase{1000, 9, false},
                                           RoundTripCase{65536, 1, false}, RoundTripCase{65537, 6, true},
                                           RoundTripCase{300000, 0, true}, RoundTripCase{1000000, 6, false}));

TEST(CoreCompress, CorruptInputRaises15002) {
    TOMBRIXEngineManager Manager;
    const std::vector<uint8_t> Input = TextData(5000);
    std::vector<uint8_t> Compressed;
    Manager.Compress(Input.data(), static_cast<uint32_t>(Input.size()), 6, Compressed);

    std::vector<uint8_t> Corrupt = Compressed;
    // The damage sits past the header, so the stream still starts like valid zlib and the fault
    // has to be noticed in the deflate data or by the checksum.
    Corrupt[Corrupt.size() / 2] ^= 0xFF;
    Corrupt[Corrupt.size() / 2 + 1] ^= 0x5A;
    std::vector<uint8_t> Output;
    EXPECT_EQ(ErrorCodeOf([&] { Manager.Decompress(Corrupt.data(), static_cast<uint32_t>(Corrupt.size()), Output); }),
              OMBRIX_UNCOMPRESS);

    // 'n' is 0x6E, whose low four bits are 14 and not 8, so the header itself is already wrong.
    const std::vector<uint8_t> Garbage = {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'};
    EXPECT_EQ(ErrorCodeOf([&] { Manager.Decompress(Garbage.data(), static_cast<uint32_t>(Garbage.size()), Output); }),
              OMBRIX_UNCOMPRESS);

    // A stream cut short is no stream either.
    EXPECT_EQ(
        ErrorCodeOf([&] { Manager.Decompress(Compressed.data(), static_cast<uint32_t>(Compressed.size() - 5), Output); }),
        OMBRIX_UNCOMPRESS);
    // Zero bytes are not a valid stream, although compressing zero bytes is allowed and gives a
    // stream of its own.
    EXPECT_EQ(ErrorCodeOf([&] { Manager.Decompress(Compressed.data(), 0, Output); }), OMBRIX_UNCOMPRESS);
}

TEST(CoreCompress, InvalidLevelRaises15001) {
    TOMBRIXEngineManager Manager;
    const std::vector<uint8_t> Input = TextData(100);
    std::vector<uint8_t> Output;
    // Levels run from 0 to 9, so 10 is the first one refused.
    EXPECT_EQ(ErrorCodeOf([&] { Manager.Compress(Input.data(), 100, 10, Output); }), OMBRIX_COMPRESS);
}

TEST(CoreCompress, HooksReplaceZlibAndTheirFailuresAreMapped) {
    TOMBRIXEngineManager Manager;
    Manager.OnCompress = [](const void* In, uint32_t Bytes, uint8_t Level, std::vector<uint8_t>& Out) {
        Out.assign(static_cast<const uint8_t*>(In), static_cast<const uint8_t*>(In) + Bytes);
        Out.push_back(Level);
    };
    // Drops the level byte that the other hook appended. The check for zero comes first because
    // Bytes - 1 would otherwise put the end of the range before its start.
    Manager.OnDecompress = [](const void* In, uint32_t Bytes, std::vector<uint8_t>& Out) {
        if (Bytes == 0) throw std::runtime_error("empty");
        Out.assign(static_cast<const uint8_t*>(In), static_cast<const uint8_t*>(In) + Bytes - 1);
    };
    const std::vector<uint8_t> Input = {1, 2, 3};
    std::vector<uint8_t> Compressed;
    Manager.Compress(Input.data(), 3, 4, Compressed);
    EXPECT_EQ(Compressed, (std::vector<uint8_t>{1, 2, 3, 4}));
    std::vector<uint8_t> Output;
    Manager.Decompress(Compressed.data(), 4, Output);
    EXPECT_EQ(Output, Input);
    EXPECT_EQ(ErrorCodeOf([&] { Manager.Decompress(Compressed.data(), 0, Output); }), OMBRIX_UNCOMPRESS);

    // Even an engine error of another code inside a hook comes out as the compression error.
    Manager.OnCompress = [&Manager](const void*, uint32_t, uint8_t, std::vector<uint8_t>&) {
        // The hook lives inside Manager and calls back into it, hence the capture by reference.
        Manager.RaiseError(OMBRIX_TABLEFULL, {.TableName = "T"});
    };
    EXPECT_EQ(ErrorCodeOf([&] { Manager.Compress(Input.data(), 3, 6, Compressed); }), OMBRIX_COMPRESS);
}

}  // namespace
}  // namespace ombrix
