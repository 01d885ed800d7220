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
    int32_t low = std::max(Low, 0);
    int32_t high = Count() - 1;
    bool found = false;
    while (low <= high) {
        int32_t middle = low + (high - low) / 2;
        int order = Compare(FItems[static_cast<size_t>(middle)].Text);
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (order == 0) found = true;
        }
    }
    Index = low;
    return found;
}

bool TOMBRIXLocaleStringList::Find(std::string_view S, int32_t& Index) const {
    return Search(0, Index, [&](const std::string& Entry) { return CompareStrings(Entry, S); });
}

bool TOMBRIXLocaleStringList::FindUsingPartials(std::string_view S, int32_t& Index) const {
    return Search(0, Index, [&](const std::string& Entry) {
        if (!Entry.empty() && Entry.back() == '*') {
            size_t length = Entry.size() - 1;
            return CompareStrings(std::string_view(Entry).substr(0, length), S.substr(0, length));
        }
        return CompareStrings(Entry, S);
    });
}

bool TOMBRIXLocaleStringList::FindPartial(std::string_view S, int32_t& Index, int32_t PartialLength) const {
    size_t length = static_cast<size_t>(std::max(PartialLength, 0));
    std::string_view prefix = S.substr(0, length);
    return Search(Index, Index, [&](const std::string& Entry) {
        return CompareStrings(std::string_view(Entry).substr(0, length), prefix);
    });
}

int32_t TOMBRIXLocaleStringList::Add(std::string_view S, int32_t Number) {
    int32_t index = 0;
    if (Find(S, index) && !FAcceptDuplicates) return index;
    FItems.insert(FItems.begin() + index, TItem{std::string(S), Number});
    return index;
}

int32_t TOMBRIXLocaleStringList::IndexOf(std::string_view S) const {
    int32_t index = 0;
    return Find(S, index) ? index : -1;
}

void TOMBRIXLocaleStringList::Delete(int32_t Index) {
    FItems.erase(FItems.begin() + Index);
}

}  // namespace ombrix
