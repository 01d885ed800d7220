// A sorted list of strings that compares by a locale, ignoring case.
//
// With locale 0 two strings compare as the bytes of their upper-cased texts; with any other
// locale by the platform's collation of that locale, ignoring case and accents: the same
// comparison expressions use. Each entry carries a number of its own (the full-text code
// keeps a word's count or first position there).
//
// An equal string is not added again unless AcceptDuplicates is set. Changing the locale
// sorts the list again. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/ombrix_base.h"

namespace ombrix {

class TOMBRIXLocaleStringList : public TOMBRIXBaseObject {
public:
    explicit TOMBRIXLocaleStringList(uint32_t LocaleID = 0) : FLocaleID(LocaleID) {}

    void Sort();
    uint32_t GetLocaleID() const { return FLocaleID; }
    void SetLocaleID(uint32_t Value);
    bool AcceptDuplicates() const { return FAcceptDuplicates; }
    void SetAcceptDuplicates(bool Value) { FAcceptDuplicates = Value; }

    // Binary search: true when an equal string exists, with Index its position (the first
    // equal one); otherwise Index is where S would be inserted.
    bool Find(std::string_view S, int32_t& Index) const;
    // Like Find, but an entry ending in "*" equals every string that begins with the
    // entry's text before the "*".
    bool FindUsingPartials(std::string_view S, int32_t& Index) const;
    // Compares only the first PartialLength characters, searching from the given Index.
    bool FindPartial(std::string_view S, int32_t& Index, int32_t PartialLength) const;

    // Inserts S in order and answers its index; an equal string already there is kept
    // (and its index answered) unless duplicates are accepted.
    int32_t Add(std::string_view S, int32_t Number = 0);
    // The index of an equal string, or -1.
    int32_t IndexOf(std::string_view S) const;
    void Delete(int32_t Index);
    void Clear() { FItems.clear(); }

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    const std::string& Strings(int32_t Index) const { return FItems[static_cast<size_t>(Index)].Text; }
    int32_t Numbers(int32_t Index) const { return FItems[static_cast<size_t>(Index)].Number; }
    void SetNumber(int32_t Index, int32_t Value) { FItems[static_cast<size_t>(Index)].Number = Value; }

    // The list's comparison of two strings: <0, 0 or >0.
    int CompareStrings(std::string_view A, std::string_view B) const;

private:
    struct TItem {
        std::string Text;
        int32_t Number = 0;
    };

    template <typename CompareFunc>
    bool Search(int32_t Low, int32_t& Index, CompareFunc Compare) const;

    std::vector<TItem> FItems;
    uint32_t FLocaleID;
    bool FAcceptDuplicates = false;
};

}  // namespace ombrix
