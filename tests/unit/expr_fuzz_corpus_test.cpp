// Replays the kept corpora of the expression fuzzers through the same rounds the fuzzers
// run, so that every build goes over the inputs they found without needing libFuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/expr_fuzz.h"
#include "unit/support/fuzz_corpus.h"

namespace ombrix {
namespace {

TEST(ExprFuzzCorpus, EveryTextComesThrough) {
    const std::vector<std::filesystem::path> Inputs = testing::CorpusInputs("expr_parse");
    ASSERT_GE(Inputs.size(), 600u) << "the seeds taken from the expression tests at least";
    for (const std::filesystem::path& Input : Inputs) {
        const std::vector<uint8_t> Bytes = testing::ReadCorpusInput(Input);
        SCOPED_TRACE(Input.filename().string());
        EXPECT_NO_THROW(testing::FuzzExpressionText(Bytes.data(), Bytes.size()));
    }
}

TEST(ExprFuzzCorpus, EveryPackedTreeComesThrough) {
    const std::vector<std::filesystem::path> Inputs = testing::CorpusInputs("expr_packed");
    size_t Sound = 0;
    for (const std::filesystem::path& Input : Inputs) {
        const std::vector<uint8_t> Bytes = testing::ReadCorpusInput(Input);
        SCOPED_TRACE(Input.filename().string());
        EXPECT_NO_THROW(testing::FuzzPackedExpression(Bytes.data(), Bytes.size()));
        if (Input.filename().string().rfind("sound_", 0) != 0) continue;
        // The sound seeds are whole trees, so the corpus keeps reaching the evaluator.
        TOMBRIXExprToken Tree;
        uint32_t Pos = 0;
        EXPECT_TRUE(Tree.CopyFromBuffer(Bytes.data(), static_cast<uint32_t>(Bytes.size()), Pos));
        EXPECT_EQ(Pos, Bytes.size());
        ++Sound;
    }
    EXPECT_GE(Sound, 24u);
}

}  // namespace
}  // namespace ombrix
