// libFuzzer target: arbitrary bytes as an index file (header, definitions of slots 0, 1 and
// 31, pages) in memory, opened, checked, walked, changed and reopened (storage_index_fuzz.h).
//
// Built by hand with clang, the engine sources compiled in:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -Itests \
//       tests/fuzz/storage_index_page_fuzz.cpp engine/*/*.cpp \
//       $(pkg-config --cflags --libs nettle icu-uc icu-i18n zlib) -lpthread -o index_page_fuzz
//   ./index_page_fuzz -max_len=70000 -timeout=10 tests/fuzz/corpus/index_page
#include <cstddef>
#include <cstdint>

#include "fuzz/storage_index_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    ombrix::fuzz::IndexFuzzOne(Data, Size);
    return 0;
}
