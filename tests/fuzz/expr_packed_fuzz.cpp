// libFuzzer target: arbitrary bytes unpacked as an expression tree (the packed form a
// server reads from its clients), then evaluated as they stand, verified and evaluated.
//
// Build and run (clang, the engine with the same sanitizers): scripts/fuzz.sh expr_packed_fuzz 600
// Corpus: tests/fuzz/corpus/expr_packed (replayed by tests/unit/expr_fuzz_corpus_test.cpp).
#include <cstddef>
#include <cstdint>

#include "fuzz/expr_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    return ombrix::testing::FuzzPackedExpression(Data, Size);
}
