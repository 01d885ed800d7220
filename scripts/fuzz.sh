#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan on) and runs one for a while:
#   scripts/fuzz.sh storage_data_header_fuzz 300
set -euo pipefail
target=${1:?name of a tests/fuzz/*_fuzz.cpp target}
seconds=${2:-120}
root=$(cd "$(dirname "$0")/.." && pwd)
corpus_name=${target%_fuzz}; corpus_name=${corpus_name#storage_}
cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DOMBRIX_FUZZ=ON -DOMBRIX_SANITIZE=ON -DOMBRIX_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-fuzz" -j"$(nproc)" --target "$target"
mkdir -p "$root/build-fuzz/new-corpus"
dict=()
if [ -f "$root/tests/fuzz/$corpus_name.dict" ]; then dict=(-dict="$root/tests/fuzz/$corpus_name.dict"); fi
"$root/build-fuzz/tests/$target" -max_total_time="$seconds" "${dict[@]}" "$root/build-fuzz/new-corpus" \
  "$root/tests/fuzz/corpus/$corpus_name"
