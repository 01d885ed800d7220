// The kept fuzz corpora, for the tests that replay them without libFuzzer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ombrix::testing {

// tests/fuzz/corpus/<Name>.
inline std::filesystem::path CorpusDirectory(const std::string& Name) {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / "corpus" / Name;
}

// The inputs of tests/fuzz/corpus/<Name>, in name order; none when the directory is missing.
inline std::vector<std::filesystem::path> CorpusInputs(const std::string& Name) {
    std::vector<std::filesystem::path> Inputs;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(CorpusDirectory(Name), Error)) {
        if (Entry.is_regular_file()) Inputs.push_back(Entry.path());
    }
    std::sort(Inputs.begin(), Inputs.end());
    return Inputs;
}

inline std::vector<uint8_t> ReadCorpusInput(const std::filesystem::path& Path) {
    std::ifstream Stream(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}

}  // namespace ombrix::testing
