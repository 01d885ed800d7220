// Replays the kept corpora of the table-file fuzzers through the rounds the fuzzers run, so
// that every build runs the inputs the fuzzers found without needing libFuzzer: every input
// must come through without a crash, an unexpected error or a memory file left behind. The
// seeds that hold sound files must be sound and go the whole way, so that the corpora keep
// exercising the files' reads and changes and not only their error paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/storage/ombrix_blob_file.h"
#include "engine/storage/ombrix_data_file.h"
#include "engine/storage/ombrix_index_file.h"
#include "engine/support/ombrix_bytes.h"
#include "fuzz/storage_blob_fuzz.h"
#include "fuzz/storage_data_header_fuzz.h"
#include "fuzz/storage_index_fuzz.h"
#include "unit/support/file_bytes.h"
#include "unit/support/fuzz_corpus.h"
#include "unit/support/test_table_owner.h"

namespace ombrix {
namespace {

// One fuzzer: its corpus under tests/fuzz/corpus, its round, and how many inputs its corpus
// holds at least (the seeds kept with it).
struct CorpusCase {
    const char* Corpus;
    void (*Round)(const uint8_t* Data, size_t Size);
    size_t MinimumInputs;
};

std::ostream& operator<<(std::ostream& Out, const CorpusCase& Case) { return Out << Case.Corpus; }

class StorageFuzzCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(StorageFuzzCorpus, EveryInputComesThrough) {
    const CorpusCase& Case = GetParam();
    const std::vector<std::filesystem::path> Inputs = testing::CorpusInputs(Case.Corpus);
    ASSERT_GE(Inputs.size(), Case.MinimumInputs) << "the kept seeds at least";
    const int32_t MemoryFilesBefore = Engine().MemoryFileList.Count();
    for (const std::filesystem::path& Path : Inputs) {
        SCOPED_TRACE(Path.filename().string());
        const std::vector<uint8_t> Input = testing::ReadCorpusInput(Path);
        EXPECT_NO_THROW(Case.Round(Input.data(), Input.size()));
        EXPECT_EQ(Engine().MemoryFileList.Count(), MemoryFilesBefore) << "every round removes its memory files";
    }
}

INSTANTIATE_TEST_SUITE_P(StorageFuzzCorpora, StorageFuzzCorpus,
                         ::testing::Values(CorpusCase{"data_header", fuzz::DataHeaderFuzzOne, 10},
                                           CorpusCase{"blob_header", fuzz::BlobFuzzOne, 10},
                                           CorpusCase{"index_page", fuzz::IndexFuzzOne, 19}),
                         [](const ::testing::TestParamInfo<CorpusCase>& Info) {
                             return std::string(Info.param.Corpus);
                         });

// Writes Image as a memory file of that name.
void StoreMemoryFile(const std::string& Name, const std::vector<uint8_t>& Image) {
    TOMBRIXEngineFile Raw(Name, true);
    Raw.CreateFile();
    if (!Image.empty()) Raw.WriteAt(0, Image.data(), static_cast<uint32_t>(Image.size()));
    Raw.CloseFile();
}

// The file limits as an active engine has them (they are set by Initialize only), for the
// length of a test.
struct ScopedEngineLimits {
    ScopedEngineLimits() : FRecords(Engine().MaximumNumRecords), FSize(Engine().MaximumFileSize) {
        Engine().MaximumNumRecords = 1000000000;
        Engine().MaximumFileSize = 128000000000LL;
    }
    ~ScopedEngineLimits() {
        Engine().MaximumNumRecords = FRecords;
        Engine().MaximumFileSize = FSize;
    }
    uint32_t FRecords;
    int64_t FSize;
};

// A sound table passes every stage of the data header round: open, check, repair, reread.
TEST(StorageFuzzSeeds, ASoundDataTableGoesTheWholeWay) {
    ScopedEngineLimits Limits;
    testing::TestTableOwner Owner;
    std::vector<uint8_t> Image;
    {
        TOMBRIXDataFile File(&Owner, "fuzz_seed_image.dat", true);
        File.CreateFile();
        File.SetupFieldDefinitions({TOMBRIXFieldDefinition(1, "ID", dtInteger),
                                    TOMBRIXFieldDefinition(2, "Name", dtString, stPlain, 12)});
        File.WriteHeader(true);
        File.WriteFieldDefinitions();
        File.InitializeBuffers();
        TOMBRIXRecord* Record = nullptr;
        ASSERT_TRUE(File.AllocateRecordSlot(nullptr, Record));
        Record->SetStatus(rsActive);
        PutStringValue(*File.GetFieldDefinitionByPos(2), Record->Data(), "seed");
        File.PutBuffer(Record);
        File.FlushBuffers();
        File.WriteHeader(false);
        File.CloseFile();
        Image = testing::ReadFileBytes("fuzz_seed_image.dat", true);
        testing::DeleteTestFile("fuzz_seed_image.dat", true);
    }
    ASSERT_EQ(Image.size(), 512u + 2u * 768u + 48u);
    EXPECT_NO_THROW(fuzz::DataHeaderFuzzOne(Image.data(), Image.size()));
}

// The blob seeds that hold a sound value: the round must actually read it, so that the
// corpus keeps exercising the whole chain walk.
TEST(StorageFuzzSeeds, SoundBlobSeedsReadTheirValue) {
    const std::filesystem::path Directory = testing::CorpusDirectory("blob_header");
    for (const char* Name : {"plain_512_chain", "compressed_512", "big_block_4096"}) {
        SCOPED_TRACE(Name);
        const std::vector<uint8_t> Input = testing::ReadCorpusInput(Directory / Name);
        ASSERT_GT(Input.size(), fuzz::kBlobFuzzPrefix + 512u);
        static const uint32_t kBlockSizes[4] = {64, 100, 512, 4096};
        const uint32_t BlockSize = kBlockSizes[Input[0] % 4];
        const std::string FileName = std::string("blobseed_") + Name + ".blb";
        StoreMemoryFile(FileName, std::vector<uint8_t>(Input.begin() + fuzz::kBlobFuzzPrefix, Input.end()));
        {
            testing::TestTableOwner Owner("Seed");
            TOMBRIXBlobFile File(&Owner, FileName, true, BlockSize);
            File.OpenFile();
            TOMBRIXBlobBuffer Buffer;
            Buffer.BlockNumber = LoadLE32(Input.data() + 3);
            Buffer.Signature = LoadLE32(Input.data() + 7);
            Buffer.Compression = static_cast<uint8_t>(Input[1] % 10);
            EXPECT_NO_THROW(File.ReadBlob(nullptr, Buffer));
            EXPECT_GE(Buffer.Size(), 1000u);
            const std::string Text(Buffer.Buffer.begin(), Buffer.Buffer.begin() + 20);
            EXPECT_EQ(Text, "blob chains keep the");
            File.CloseFile();
        }
        testing::DeleteTestFile(FileName, true);
    }
}

// The index seeds named sound_*: sound headers and every page where it belongs.
TEST(StorageFuzzSeeds, SoundIndexSeedsAreSoundFiles) {
    size_t Sound = 0;
    for (const std::filesystem::path& Path : testing::CorpusInputs("index_page")) {
        const std::string Name = Path.filename().string();
        if (Name.rfind("sound_", 0) != 0) continue;
        SCOPED_TRACE(Name);
        const std::vector<uint8_t> Input = testing::ReadCorpusInput(Path);
        const std::vector<uint8_t> Image = fuzz::IndexFuzzImage(Input.data(), Input.size());
        ASSERT_FALSE(Image.empty());
        const uint32_t PageSize = Input[0] % 2 == 0 ? 1024 : 2048;
        const std::string FileName = "indexseed_" + Name + ".idx";
        StoreMemoryFile(FileName, Image);
        {
            testing::TestTableOwner Owner("Seed");
            TOMBRIXIndexFile File(&Owner, FileName, true, PageSize);
            File.SetTableStructure(fuzz::IndexFuzzFields(), 0);
            File.OpenFile();
            EXPECT_NO_THROW(File.CheckHeader());
            TOMBRIXIndexCheckReport Report;
            EXPECT_TRUE(File.CheckIndexPages(nullptr, Report)) << Report.Problem;
            File.CloseFile();
        }
        testing::DeleteTestFile(FileName, true);
        ++Sound;
    }
    EXPECT_GE(Sound, 9u);
}

}  // namespace
}  // namespace ombrix
