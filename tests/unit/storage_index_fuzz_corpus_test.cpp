// Replays the kept corpus of the index file fuzzer through the same round the fuzzer runs:
// every input must come through without a crash or an unexpected error, and the sound seeds
// must be sound files, so that the corpus keeps exercising the changes and not only the
// error paths.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "unit/support/fuzz_corpus.h"
#include "fuzz/storage_index_fuzz.h"

namespace ombrix {
namespace {

std::filesystem::path CorpusDirectory() { return testing::CorpusDirectory("index_page"); }

std::vector<uint8_t> ReadInput(const std::filesystem::path& Path) { return testing::ReadCorpusInput(Path); }

TEST(StorageIndexFuzzCorpus, EveryInputComesThrough) {
    const std::vector<std::filesystem::path> Inputs = testing::CorpusInputs("index_page");
    ASSERT_GE(Inputs.size(), 19u) << "the generated seeds at least";
    // The count is taken before the first round and compared after the last, so a file left behind
    // by any input shows up, while memory files that were already there do not count.
    const int32_t MemoryFilesBefore = Engine().MemoryFileList.Count();
    for (const std::filesystem::path& Path : Inputs) {
        const std::vector<uint8_t> Input = ReadInput(Path);
        SCOPED_TRACE(Path.filename().string());
        EXPECT_NO_THROW(fuzz::IndexFuzzOne(Input.data(), Input.size()));
    }
    EXPECT_EQ(Engine().MemoryFileList.Count(), MemoryFilesBefore) << "every round removes its memory file";
}

TEST(StorageIndexFuzzCorpus, SoundSeedsAreSoundFiles) {
    size_t Sound = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(CorpusDirectory())) {
        const std::string Name = Entry.path().filename().string();
        // The comparison at position 0 is a prefix test. Seeds without the prefix are skipped
        // because they may be damaged on purpose.
        if (Name.rfind("sound_", 0) != 0) continue;
        const std::vector<uint8_t> Input = ReadInput(Entry.path());
        ASSERT_GE(Input.size(), fuzz::kIndexFuzzPages) << Name;
        // The first input byte picks the page size by its parity: 0 gives 1024, 1 gives 2048.
        const uint32_t PageSize = Input[0] % 2 == 0 ? 1024 : 2048;
        // The input is a packed form of the file, so the image is unpacked here. Definition slots
        // the input does not carry stay zero.
        std::vector<uint8_t> Image(OMBRIX_INDEX_AREA_SIZE, 0);
        std::memcpy(Image.data(), Input.data() + fuzz::kIndexFuzzPrefix, OMBRIX_INDEX_HEADER_SIZE);
        const uint32_t Slots[3] = {0, 1, OMBRIX_TEXT_INDEX_POS};
        for (uint32_t I = 0; I < 3; ++I)
            std::memcpy(Image.data() + OMBRIX_INDEX_HEADER_SIZE + Slots[I] * OMBRIX_INDEX_DEFINITION_SIZE,
                        Input.data() + fuzz::kIndexFuzzDefinitions + I * OMBRIX_INDEX_DEFINITION_SIZE,
                        OMBRIX_INDEX_DEFINITION_SIZE);
        // This cannot wrap below zero, because the size was asserted above. An input that ends
        // exactly at the page offset gives 0 and an image without pages.
        const size_t PageBytes = Input.size() - fuzz::kIndexFuzzPages;
        Image.resize(OMBRIX_INDEX_AREA_SIZE + PageBytes);
        if (PageBytes > 0)
            std::memcpy(Image.data() + OMBRIX_INDEX_AREA_SIZE, Input.data() + fuzz::kIndexFuzzPages, PageBytes);
        const std::string FileName = "indexseed_" + Name + ".idx";
        {
            // The raw file is written and closed in its own scope before the index file opens the
            // same name.
            TOMBRIXEngineFile Raw(FileName, true);
            Raw.CreateFile();
            Raw.WriteAt(0, Image.data(), static_cast<uint32_t>(Image.size()));
            Raw.CloseFile();
        }
        // The owner is declared outside the block because the index file is given its address, so
        // it must be destroyed after that file.
        testing::TestTableOwner Owner("Seed");
        {
            TOMBRIXIndexFile File(&Owner, FileName, true, PageSize);
            File.SetTableStructure(fuzz::IndexFuzzFields(), 0);
            File.OpenFile();
            EXPECT_NO_THROW(File.CheckHeader()) << Name;
            TOMBRIXIndexCheckReport Report;
            EXPECT_TRUE(File.CheckIndexPages(nullptr, Report)) << Name << ": " << Report.Problem;
            File.CloseFile();
        }
        TOMBRIXEngineFile(FileName, true).DeleteFile();
        ++Sound;
    }
    // Without this floor an empty directory, or renamed seeds, would let the loop pass without
    // checking a file.
    EXPECT_GE(Sound, 9u);
}

}  // namespace
}  // namespace ombrix
