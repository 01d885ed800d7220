// libFuzzer target: arbitrary text through the SQL statement parser.
//
// Build and run with scripts/fuzz.sh sql_parse_fuzz 600 (clang, ASan and UBSan on); the
// corpus is tests/fuzz/corpus/sql_parse and the keyword dictionary tests/fuzz/sql_parse.dict.
#include <cstddef>
#include <cstdint>

#include "fuzz/sql_parse_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    return ombrix::testing::FuzzSqlParse(Data, Size);
}
