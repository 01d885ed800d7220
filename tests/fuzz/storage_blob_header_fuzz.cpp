// libFuzzer target: arbitrary bytes as a blob file (header and blocks) in memory, with a
// value read, written and read back through a record's reference (storage_blob_fuzz.h).
//
// Run it with scripts/fuzz.sh storage_blob_header_fuzz <seconds> (clang, OMBRIX_FUZZ=ON); its
// corpus is tests/fuzz/corpus/blob_header.
#include <cstddef>
#include <cstdint>

#include "fuzz/storage_blob_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    ombrix::fuzz::BlobFuzzOne(Data, Size);
    return 0;
}
