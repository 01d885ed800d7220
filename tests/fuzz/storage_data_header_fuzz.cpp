// libFuzzer target: arbitrary bytes through the data file's open, check and repair path.
//
// Build (clang, the engine compiled with the same sanitizers):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I<source> -I<source>/tests \
//     tests/fuzz/storage_data_header_fuzz.cpp <engine library> <its libraries> -o storage_data_header_fuzz
// Run:
//   ./storage_data_header_fuzz tests/fuzz/corpus/data_header -max_len=8192
#include <cstddef>
#include <cstdint>

#include "fuzz/storage_data_header_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    ombrix::fuzz::DataHeaderFuzzOne(Data, Size);
    return 0;
}
