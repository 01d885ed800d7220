// libFuzzer target: arbitrary text through the expression parser, verifier and evaluator.
//
// Build and run (clang, the engine with the same sanitizers): scripts/fuzz.sh expr_parse_fuzz 600
// Corpus: tests/fuzz/corpus/expr_parse (replayed by tests/unit/expr_fuzz_corpus_test.cpp).
#include <cstddef>
#include <cstdint>

#include "fuzz/expr_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    return ombrix::testing::FuzzExpressionText(Data, Size);
}
