// Plain-text helpers for names, keys and settings: case-blind comparison of ASCII letters
// and trimming. Table, index, field, database and setting names compare this way; text that
// follows a table's locale goes through the platform's locale functions instead.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

inline char AsciiUpper(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

inline std::string UpperCaseAscii(std::string Text) {
    for (char& C : Text) C = AsciiUpper(C);
    return Text;
}

inline bool SameTextIgnoringCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I) {
        if (AsciiUpper(A[I]) != AsciiUpper(B[I])) return false;
    }
    return true;
}

inline bool StartsWithIgnoringCase(std::string_view Text, std::string_view Prefix) {
    return Text.size() >= Prefix.size() && SameTextIgnoringCase(Text.substr(0, Prefix.size()), Prefix);
}

inline bool EndsWithIgnoringCase(std::string_view Text, std::string_view Suffix) {
    return !Suffix.empty() && Text.size() >= Suffix.size() &&
           SameTextIgnoringCase(Text.substr(Text.size() - Suffix.size()), Suffix);
}

// Without leading and trailing blanks (spaces and control characters).
inline std::string_view TrimmedView(std::string_view Text) {
    while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ') Text.remove_prefix(1);
    while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.remove_suffix(1);
    return Text;
}

inline std::string Trimmed(std::string_view Text) { return std::string(TrimmedView(Text)); }

}  // namespace ombrix
