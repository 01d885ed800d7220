// Replays the SQL parse fuzz corpus through the fuzz entry, so that every build runs the
// statements the fuzzer found interesting without needing libFuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/sql_parse_fuzz.h"
#include "unit/support/fuzz_corpus.h"

namespace ombrix {
namespace {

TEST(SqlParseFuzzCorpus, EveryInputIsHandled) {
    const std::vector<std::filesystem::path> Inputs = testing::CorpusInputs("sql_parse");
    ASSERT_GE(Inputs.size(), 200u);
    for (const std::filesystem::path& Input : Inputs) {
        const std::vector<uint8_t> Bytes = testing::ReadCorpusInput(Input);
        SCOPED_TRACE(Input.filename().string());
        EXPECT_NO_THROW(testing::FuzzSqlParse(Bytes.data(), Bytes.size()));
    }
    // The statements stay with the database no longer than the run.
    EXPECT_EQ(testing::SqlFuzzDatabase().Database().StatementManagerCount(), 0);
}

// Texts that reach the parser's limits: deep nesting, long lists, zero bytes, bytes above
// 127, and the end of the text inside every kind of token.
TEST(SqlParseFuzzCorpus, HardTextsAreAnswered) {
    const std::vector<std::string> Texts = {
        std::string(5000, '('),
        "SELECT a FROM t WHERE " + std::string(3000, '(') + "a" + std::string(3000, ')'),
        "SELECT " + std::string(20000, '-') + " FROM t",
        std::string("SELECT a\0 FROM t", 16),
        "SELECT \xC4\xD6\xFF FROM \x80\x81",
        "SELECT a FROM t WHERE a IN (" + std::string(200, 'S') + ")",
        "CREATE TABLE t (a VARCHAR(", "SELECT [", "SELECT \"", "SELECT '", "SELECT #", "SELECT 1e", "SELECT /*",
        "INSERT INTO t VALUES (" + std::string(1000, '?') + ")",
        [] {
            std::string Text = "SELECT a FROM t";
            for (int I = 0; I < 2000; ++I) Text += " UNION ALL SELECT a FROM t";
            return Text;
        }(),
        [] {
            std::string Text = "CREATE TABLE t (c0 INTEGER";
            for (int I = 1; I < 3000; ++I) Text += ", c" + std::to_string(I) + " VARCHAR(10) DEFAULT 'x'";
            return Text + ")";
        }(),
    };
    for (const std::string& Text : Texts) {
        SCOPED_TRACE(Text.substr(0, 60));
        EXPECT_NO_THROW(
            testing::FuzzSqlParse(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
    }
}

}  // namespace
}  // namespace ombrix
