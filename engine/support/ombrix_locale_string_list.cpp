/*
 * Keeps strings, each with a number, in a sorted vector and finds them by binary search. Sorting
 * and searching both take their order from CompareStrings, which is why a change of locale has to
 * sort again. The lookups differ in the comparison they hand to Search, and Add inserts at the
 * position Find reports, so the order holds without another sort.
 */
#include "engine/support/ombrix_locale_string_list.h"

#include <algorithm>

#include "engine/platform/platform_locale.h"

namespace ombrix {

int TOMBRIXLocaleStringList::CompareStrings(std::string_view A, std::string_view B) const {
    return platform::PlatformCompareStrings(FLocaleID, A.data(), A.size(), B.data(), B.size(), true, true);
}

void TOMBRIXLocaleStringList::Sort() {
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const TItem& A, const TItem& B) { return CompareStrings(A.Text, B.Text) < 0; });
}

void TOMBRIXLocaleStringList::SetLocaleID(uint32_t Value) {
    if (Value == FLocaleID) return;
    FLocaleID = Value;
    Sort();
}

// Binary search over Low ... Count - 1; Compare(entry) answers the entry's order against the
// string sought. Index receives the first equal entry, or the insertion point.
template <typename CompareFunc>
bool TOMBRIXLocaleStringList::Search(int32_t Low, int32_t& Index, CompareFunc Compare) const {
    int32_t Lowest = std::max(Low, 0);
    int32_t High = Count() - 1;
    bool Found = false;
    // An equal entry does not end the loop; the search goes on to its left. Seeking b in a, b, b,
    // c: entry 1 is equal, High becomes 0, entry 0 is lower, and Lowest ends at 1.
    while (Lowest <= High) {
        int32_t Middle = Lowest + (High - Lowest) / 2;
        int Order = Compare(FItems[static_cast<size_t>(Middle)].Text);
        if (Order < 0) {
            Lowest = Middle + 1;
        } else {
            High = Middle - 1;
            if (Order == 0) Found = true;
        }
    }
    Index = Lowest;
    return Found;
}

bool TOMBRIXLocaleStringList::Find(std::string_view S, int32_t& Index) const {
    return Search(0, Index, [&](const std::string& Entry) { return CompareStrings(Entry, S); });
}

bool TOMBRIXLocaleStringList::FindUsingPartials(std::string_view S, int32_t& Index) const {
    return Search(0, Index, [&](const std::string& Entry) {
        if (!Entry.empty() && Entry.back() == '*') {
            size_t Length = Entry.size() - 1;
            // For the entry "comp*" and S "computer", "comp" is compared with the first 4 bytes of
            // S.
            return CompareStrings(std::string_view(Entry).substr(0, Length), S.substr(0, Length));
        }
        return CompareStrings(Entry, S);
    });
}

bool TOMBRIXLocaleStringList::FindPartial(std::string_view S, int32_t& Index, int32_t PartialLength) const {
    size_t Length = static_cast<size_t>(std::max(PartialLength, 0));
    std::string_view Prefix = S.substr(0, Length);
    // Index is both start and result. Search takes the start by value, so writing the result does
    // not disturb it.
    return Search(Index, Index, [&](const std::string& Entry) {
        return CompareStrings(std::string_view(Entry).substr(0, Length), Prefix);
    });
}

int32_t TOMBRIXLocaleStringList::Add(std::string_view S, int32_t Number) {
    int32_t Index = 0;
    // An entry that is kept also keeps its number, and the new Number is dropped. An accepted
    // duplicate goes in front of its equals.
    if (Find(S, Index) && !FAcceptDuplicates) return Index;
    FItems.insert(FItems.begin() + Index, TItem{std::string(S), Number});
    return Index;
}

int32_t TOMBRIXLocaleStringList::IndexOf(std::string_view S) const {
    int32_t Index = 0;
    return Find(S, Index) ? Index : -1;
}

void TOMBRIXLocaleStringList::Delete(int32_t Index) {
    FItems.erase(FItems.begin() + Index);
}

}  // namespace ombrix
