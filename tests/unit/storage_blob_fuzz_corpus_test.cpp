// Replays the kept corpus of the blob file fuzzer through the same round the fuzzer runs:
// every input must come through without a crash, and a value written must read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "unit/support/fuzz_corpus.h"
#include "fuzz/storage_blob_fuzz.h"

namespace ombrix {
namespace {

std::filesystem::path CorpusDirectory() { return testing::CorpusDirectory("blob_header"); }

std::vector<uint8_t> ReadInput(const std::filesystem::path& Path) { return testing::ReadCorpusInput(Path); }

TEST(StorageBlobFuzzCorpus, EveryInputComesThrough) {
    const std::vector<std::filesystem::path> Inputs = testing::CorpusInputs("blob_header");
    ASSERT_GE(Inputs.size(), 10u) << "the hand-made seeds at least";
    const int32_t MemoryFilesBefore = Engine().MemoryFileList.Count();
    for (const std::filesystem::path& Path : Inputs) {
        const std::vector<uint8_t> Input = ReadInput(Path);
        SCOPED_TRACE(Path.filename().string());
        EXPECT_NO_THROW(fuzz::BlobFuzzOne(Input.data(), Input.size()));
    }
    EXPECT_EQ(Engine().MemoryFileList.Count(), MemoryFilesBefore) << "every round removes its memory file";
}

// The seeds that hold a sound value: the round must actually read it, so the corpus keeps
// exercising the whole chain walk and not only the error paths.
TEST(StorageBlobFuzzCorpus, SoundSeedsReadTheirValue) {
    for (const char* Name : {"plain_512_chain", "compressed_512", "big_block_4096"}) {
        const std::vector<uint8_t> Input = ReadInput(CorpusDirectory() / Name);
        ASSERT_GT(Input.size(), fuzz::kBlobFuzzPrefix + OMBRIX_BLOB_HEADER_SIZE) << Name;
        static const uint32_t kBlockSizes[4] = {64, 100, 512, 4096};
        const uint32_t BlockSize = kBlockSizes[Input[0] % 4];
        const std::string FileName = std::string("blobseed_") + Name + ".blb";
        {
            TOMBRIXEngineFile Raw(FileName, true);
            Raw.CreateFile();
            Raw.WriteAt(0, Input.data() + fuzz::kBlobFuzzPrefix, static_cast<uint32_t>(Input.size() - fuzz::kBlobFuzzPrefix));
            Raw.CloseFile();
        }
        testing::TestTableOwner Owner("Seed");
        TOMBRIXBlobFile File(&Owner, FileName, true, BlockSize);
        File.OpenFile();
        TOMBRIXBlobBuffer Buffer;
        Buffer.BlockNumber = LoadLE32(Input.data() + 3);
        Buffer.Signature = LoadLE32(Input.data() + 7);
        Buffer.Compression = static_cast<uint8_t>(Input[1] % 10);
        EXPECT_NO_THROW(File.ReadBlob(nullptr, Buffer)) << Name;
        EXPECT_GE(Buffer.Size(), 1000u) << Name;
        const std::string Text(Buffer.Buffer.begin(), Buffer.Buffer.begin() + 20);
        EXPECT_EQ(Text, "blob chains keep the") << Name;
        File.CloseFile();
        TOMBRIXEngineFile(FileName, true).DeleteFile();
    }
}

}  // namespace
}  // namespace ombrix
