// Replays the data header fuzz corpus through the fuzz entry, so that every build runs the
// inputs the fuzzer found interesting without needing libFuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/storage_data_header_fuzz.h"
#include "unit/support/fuzz_corpus.h"

namespace ombrix {
namespace {

TEST(StorageDataFuzzCorpus, EveryInputIsHandled) {
    const std::vector<std::filesystem::path> Inputs = testing::CorpusInputs("data_header");
    ASSERT_FALSE(Inputs.empty());
    for (const std::filesystem::path& Input : Inputs) {
        const std::vector<uint8_t> Bytes = testing::ReadCorpusInput(Input);
        SCOPED_TRACE(Input.filename().string());
        EXPECT_NO_THROW(testing::FuzzDataFileHeader(Bytes.data(), Bytes.size()));
        // Nothing of the run stays behind in the memory file list.
        EXPECT_FALSE(Engine().FileExists("fuzz_data_header.dat", true, false));
    }
}

// The file limits as an active engine has them (they are set by Initialize only), for
// the length of a test run on its own.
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

// A sound table passes every stage: the entry must open, check, repair and reread it.
TEST(StorageDataFuzzCorpus, SoundTableSurvivesTheWholePath) {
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
        Image.resize(static_cast<size_t>(File.GetSize()));
        File.ReadAt(0, Image.data(), static_cast<uint32_t>(Image.size()));
        File.CloseFile();
        File.DeleteFile();
    }
    ASSERT_EQ(Image.size(), 512u + 2u * 768u + 48u);
    EXPECT_NO_THROW(testing::FuzzDataFileHeader(Image.data(), Image.size()));
}

}  // namespace
}  // namespace ombrix
