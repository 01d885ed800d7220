// Locales through ICU.
//
// Which locales exist: every ICU locale whose Windows locale ID (uloc_getLCID) names a
// specific locale (a sublanguage, not a language-neutral ID) and whose ID maps back to a
// locale with a region. Several ICU locales can share one ID (en_AS and en_US both give
// 0x0409); the entry takes the locale that ICU maps the ID back to, so each ID appears once
// and always stands for the same ICU locale.
//
// Names are ICU's English display names ("German (Germany)") in UTF-8. The abbreviated
// name follows the rule of the Windows abbreviation: the ISO 639-1 language code in capitals
// followed by one letter for the sublanguage, here the first letter of the region code
// ("ENU" for en_US, "ENG" for en_GB, "DEA" for de_AT). A region given as a number (en_029)
// takes the last letter of the ISO 639-2 language code instead ("ENG"). A language without a
// two-letter code uses its three-letter code ("CHR"). A locale without a language code has
// no abbreviated name and is left out. The German phone-book variant is its own entry, ID
// 0x10407 (German (Germany) with sort order 1), collated with de_DE@collation=phonebook.
//
// Collation: a named locale compares Windows-1252 text, widened to UTF-16, with the
// locale's collator. Ignoring case and accents is done with the collator strength:
// secondary ignores case, primary with the case level ignores accents only, primary
// ignores both. Collators are opened once per locale and option set and kept for the life
// of the process; a compare only reads them, which ICU allows from many threads at once.
//
// Casing under a named locale maps each Windows-1252 character through the Unicode simple
// case mapping and keeps it when the result has no Windows-1252 form (the mapping of one
// character to several, like the sharp s, is not applied), so the length never changes.
#include "engine/platform/platform_locale.h"

#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ombrix::platform {

namespace {

// ---------------------------------------------------------------------------------------
// Windows-1252

// The characters 0x80 to 0x9F; the five unassigned ones map to the C1 controls, as the
// Windows conversion does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

inline UChar Cp1252ToUnicode(uint8_t Byte) {
    if (Byte >= 0x80 && Byte <= 0x9F) return static_cast<UChar>(kCp1252High[Byte - 0x80]);
    return static_cast<UChar>(Byte);
}

// Answers -1 when the code point has no Windows-1252 form.
int UnicodeToCp1252(UChar32 Code) {
    if (Code < 0x80 || (Code >= 0xA0 && Code <= 0xFF)) return static_cast<int>(Code);
    for (size_t I = 0; I < kCp1252High.size(); ++I) {
        if (kCp1252High[I] == Code) return static_cast<int>(0x80 + I);
    }
    return -1;
}

struct TCaseTables {
    uint8_t Upper[256];
    uint8_t Lower[256];
};

const TCaseTables& Cp1252CaseTables() {
    static const TCaseTables Tables = [] {
        TCaseTables T;
        for (int I = 0; I < 256; ++I) {
            const UChar32 Code = Cp1252ToUnicode(static_cast<uint8_t>(I));
            const int Up = UnicodeToCp1252(u_toupper(Code));
            const int Low = UnicodeToCp1252(u_tolower(Code));
            T.Upper[I] = static_cast<uint8_t>(Up < 0 ? I : Up);
            T.Lower[I] = static_cast<uint8_t>(Low < 0 ? I : Low);
        }
        return T;
    }();
    return Tables;
}

inline uint8_t AsciiUpper(uint8_t C) { return (C >= 'a' && C <= 'z') ? static_cast<uint8_t>(C - 32) : C; }
inline uint8_t AsciiLower(uint8_t C) { return (C >= 'A' && C <= 'Z') ? static_cast<uint8_t>(C + 32) : C; }

std::string ToUTF8(const UChar* Text, int32_t Length) {
    if (Text == nullptr || Length <= 0) return std::string();
    std::string Result(static_cast<size_t>(Length) * 3, '\0');
    int32_t Written = 0;
    UErrorCode Status = U_ZERO_ERROR;
    u_strToUTF8(Result.data(), static_cast<int32_t>(Result.size()), &Written, Text, Length, &Status);
    if (U_FAILURE(Status)) return std::string();
    Result.resize(static_cast<size_t>(Written));
    return Result;
}

std::string Upper(std::string Text) {
    for (char& C : Text) C = static_cast<char>(AsciiUpper(static_cast<uint8_t>(C)));
    return Text;
}

// ---------------------------------------------------------------------------------------
// The locale registry

constexpr uint32_t kGermanGermany = 0x0407;
constexpr uint32_t kGermanPhoneBook = 0x10407;

struct TLocaleRegistry {
    std::vector<PlatformLocaleInfo> Locales;         // sorted by name
    std::unordered_map<uint32_t, std::string> IcuNames;  // by locale ID
};

std::string AbbreviatedName(const char* IcuName) {
    char Language[ULOC_LANG_CAPACITY] = {};
    char Region[ULOC_COUNTRY_CAPACITY] = {};
    UErrorCode Status = U_ZERO_ERROR;
    uloc_getLanguage(IcuName, Language, sizeof(Language), &Status);
    if (U_FAILURE(Status)) return std::string();
    Status = U_ZERO_ERROR;
    uloc_getCountry(IcuName, Region, sizeof(Region), &Status);
    if (U_FAILURE(Status)) Region[0] = '\0';
    const size_t LanguageLength = std::strlen(Language);
    if (LanguageLength == 3) return Upper(Language);
    if (LanguageLength != 2) return std::string();
    std::string Result = Upper(Language);
    if ((Region[0] >= 'A' && Region[0] <= 'Z') || (Region[0] >= 'a' && Region[0] <= 'z')) {
        Result += static_cast<char>(AsciiUpper(static_cast<uint8_t>(Region[0])));
    } else {
        const char* Iso3 = uloc_getISO3Language(IcuName);
        const size_t Iso3Length = Iso3 != nullptr ? std::strlen(Iso3) : 0;
        if (Iso3Length == 0) return std::string();
        Result += static_cast<char>(AsciiUpper(static_cast<uint8_t>(Iso3[Iso3Length - 1])));
    }
    return Result;
}

std::string DisplayName(const char* IcuName) {
    UChar Buffer[256];
    UErrorCode Status = U_ZERO_ERROR;
    const int32_t Length = uloc_getDisplayName(IcuName, "en", Buffer, 256, &Status);
    if (U_FAILURE(Status)) return std::string();
    return ToUTF8(Buffer, std::min<int32_t>(Length, 256));
}

TLocaleRegistry BuildRegistry() {
    TLocaleRegistry Registry;
    std::unordered_set<uint32_t> Seen;
    const int32_t Count = uloc_countAvailable();
    for (int32_t I = 0; I < Count; ++I) {
        const uint32_t ID = uloc_getLCID(uloc_getAvailable(I));
        if (ID == 0 || ((ID >> 10) & 0x3F) == 0) continue;  // unknown, or a language-neutral ID
        if (!Seen.insert(ID).second) continue;
        char Canonical[ULOC_FULLNAME_CAPACITY] = {};
        UErrorCode Status = U_ZERO_ERROR;
        uloc_getLocaleForLCID(ID, Canonical, sizeof(Canonical), &Status);
        if (U_FAILURE(Status) || Canonical[0] == '\0') continue;
        char Region[ULOC_COUNTRY_CAPACITY] = {};
        Status = U_ZERO_ERROR;
        uloc_getCountry(Canonical, Region, sizeof(Region), &Status);
        if (U_FAILURE(Status) || Region[0] == '\0') continue;  // a neutral ID in disguise
        PlatformLocaleInfo Info;
        Info.ID = ID;
        Info.Name = DisplayName(Canonical);
        Info.ShortName = AbbreviatedName(Canonical);
        Info.IcuName = Canonical;
        if (Info.Name.empty() || Info.ShortName.empty()) continue;
        if (ID == kGermanGermany) {
            PlatformLocaleInfo PhoneBook;
            PhoneBook.ID = kGermanPhoneBook;
            PhoneBook.Name = "German (German Phone Book)";
            PhoneBook.ShortName = "DEP";
            PhoneBook.IcuName = std::string(Canonical) + "@collation=phonebook";
            Registry.Locales.push_back(std::move(PhoneBook));
        }
        Registry.Locales.push_back(std::move(Info));
    }
    std::sort(Registry.Locales.begin(), Registry.Locales.end(),
              [](const PlatformLocaleInfo& A, const PlatformLocaleInfo& B) { return A.Name < B.Name; });
    for (const PlatformLocaleInfo& Info : Registry.Locales) Registry.IcuNames.emplace(Info.ID, Info.IcuName);
    return Registry;
}

const TLocaleRegistry& Registry() {
    static const TLocaleRegistry Instance = BuildRegistry();
    return Instance;
}

// The ICU locale of an ID; IDs outside the registry are asked of ICU directly, and the
// root locale stands in for IDs ICU does not know either.
std::string IcuNameOf(uint32_t LocaleID) {
    const auto& Names = Registry().IcuNames;
    auto It = Names.find(LocaleID);
    if (It != Names.end()) return It->second;
    char Name[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode Status = U_ZERO_ERROR;
    uloc_getLocaleForLCID(LocaleID, Name, sizeof(Name), &Status);
    if (U_FAILURE(Status)) return std::string();
    return Name;
}

// ---------------------------------------------------------------------------------------
// Collators

struct TCollatorCloser {
    void operator()(UCollator* Collator) const { ucol_close(Collator); }
};

class TCollatorCache {
public:
    // Never fails: a locale ICU cannot open falls back to the root collation.
    const UCollator* Get(uint32_t LocaleID, unsigned Options) {
        const uint64_t Key = (static_cast<uint64_t>(LocaleID) << 2) | Options;
        std::lock_guard<std::mutex> Lock(FMutex);
        auto It = FCollators.find(Key);
        if (It != FCollators.end()) return It->second.get();
        UCollator* Collator = Open(LocaleID, Options);
        FCollators.emplace(Key, std::unique_ptr<UCollator, TCollatorCloser>(Collator));
        return Collator;
    }

private:
    static UCollator* Open(uint32_t LocaleID, unsigned Options) {
        const std::string Name = IcuNameOf(LocaleID);
        UErrorCode Status = U_ZERO_ERROR;
        UCollator* Collator = ucol_open(Name.c_str(), &Status);
        if (U_FAILURE(Status) || Collator == nullptr) {
            Status = U_ZERO_ERROR;
            Collator = ucol_open("", &Status);
        }
        const bool IgnoreCase = (Options & 1) != 0;
        const bool IgnoreAccents = (Options & 2) != 0;
        Status = U_ZERO_ERROR;
        if (IgnoreCase && IgnoreAccents) {
            ucol_setStrength(Collator, UCOL_PRIMARY);
        } else if (IgnoreCase) {
            ucol_setStrength(Collator, UCOL_SECONDARY);
        } else if (IgnoreAccents) {
            ucol_setStrength(Collator, UCOL_PRIMARY);
            ucol_setAttribute(Collator, UCOL_CASE_LEVEL, UCOL_ON, &Status);
        } else {
            ucol_setStrength(Collator, UCOL_TERTIARY);
        }
        return Collator;
    }

    std::mutex FMutex;
    std::unordered_map<uint64_t, std::unique_ptr<UCollator, TCollatorCloser>> FCollators;
};

TCollatorCache& Collators() {
    // Never destroyed: other static objects may still compare strings while the process ends.
    static TCollatorCache* Cache = new TCollatorCache;
    return *Cache;
}

// The collator of the last compare of this thread, so that the common case takes no lock.
struct TLastCollator {
    uint32_t LocaleID = 0;
    unsigned Options = 0;
    const UCollator* Collator = nullptr;
};
thread_local TLastCollator tLastCollator;

const UCollator* CollatorFor(uint32_t LocaleID, unsigned Options) {
    TLastCollator& Last = tLastCollator;
    if (Last.Collator != nullptr && Last.LocaleID == LocaleID && Last.Options == Options) return Last.Collator;
    const UCollator* Collator = Collators().Get(LocaleID, Options);
    Last = {LocaleID, Options, Collator};
    return Collator;
}

// Widens Windows-1252 text into a stack buffer, or a heap one for long texts.
class TWideText {
public:
    TWideText(const char* Text, size_t Length) : FLength(static_cast<int32_t>(Length)) {
        UChar* Target = FStack;
        if (Length > kStackChars) {
            FHeap.reset(new UChar[Length]);
            Target = FHeap.get();
        }
        for (size_t I = 0; I < Length; ++I) Target[I] = Cp1252ToUnicode(static_cast<uint8_t>(Text[I]));
        FData = Target;
    }
    const UChar* Data() const { return FData; }
    int32_t Length() const { return FLength; }

private:
    static constexpr size_t kStackChars = 256;
    UChar FStack[kStackChars];
    std::unique_ptr<UChar[]> FHeap;
    const UChar* FData = nullptr;
    int32_t FLength;
};

int CompareBytes(const char* A, size_t ALen, const char* B, size_t BLen, bool IgnoreCase) {
    const size_t Common = std::min(ALen, BLen);
    if (!IgnoreCase) {
        const int Result = Common == 0 ? 0 : std::memcmp(A, B, Common);
        if (Result != 0) return Result < 0 ? -1 : 1;
    } else {
        for (size_t I = 0; I < Common; ++I) {
            const uint8_t CA = AsciiUpper(static_cast<uint8_t>(A[I]));
            const uint8_t CB = AsciiUpper(static_cast<uint8_t>(B[I]));
            if (CA != CB) return CA < CB ? -1 : 1;
        }
    }
    if (ALen == BLen) return 0;
    return ALen < BLen ? -1 : 1;
}

// ---------------------------------------------------------------------------------------
// Locale data

std::string PatternText(UDateFormat* Format) {
    UChar Buffer[256];
    UErrorCode Status = U_ZERO_ERROR;
    const int32_t Length = udat_toPattern(Format, false, Buffer, 256, &Status);
    if (U_FAILURE(Status)) return std::string();
    return ToUTF8(Buffer, std::min<int32_t>(Length, 256));
}

std::string Symbol(UDateFormat* Format, UDateFormatSymbolType Type, int32_t Index) {
    UChar Buffer[128];
    UErrorCode Status = U_ZERO_ERROR;
    const int32_t Length = udat_getSymbols(Format, Type, Index, Buffer, 128, &Status);
    if (U_FAILURE(Status)) return std::string();
    return ToUTF8(Buffer, std::min<int32_t>(Length, 128));
}

bool IsPatternLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

// Rewrites an ICU date pattern in the letters of the engine's date formats: d, dd for the
// day, ddd and dddd for the weekday, M to MMMM for the month, yyyy for the year, gg for the
// era. Quoted text is kept with its quotes; fields the engine has no letter for are dropped.
std::string ConvertDatePattern(const std::string& Pattern) {
    std::string Result;
    size_t I = 0;
    while (I < Pattern.size()) {
        const char C = Pattern[I];
        if (C == '\'') {
            size_t End = I + 1;
            while (End < Pattern.size() && Pattern[End] != '\'') ++End;
            Result.append(Pattern, I, std::min(End + 1, Pattern.size()) - I);
            I = End + 1;
            continue;
        }
        if (!IsPatternLetter(C)) {
            Result += C;
            ++I;
            continue;
        }
        size_t Run = 1;
        while (I + Run < Pattern.size() && Pattern[I + Run] == C) ++Run;
        switch (C) {
            case 'y': case 'Y': case 'u': Result += "yyyy"; break;
            case 'M': case 'L': Result += std::string(std::min<size_t>(Run, 4), 'M'); break;
            case 'd': Result += Run >= 2 ? "dd" : "d"; break;
            case 'E': case 'c': case 'e': Result += Run >= 4 ? "dddd" : "ddd"; break;
            case 'G': Result += "gg"; break;
            default: break;
        }
        I += Run;
    }
    // Trim what dropped fields may have left at either end.
    const size_t First = Result.find_first_not_of(' ');
    if (First == std::string::npos) return std::string();
    const size_t Last = Result.find_last_not_of(' ');
    return Result.substr(First, Last - First + 1);
}

// The first character outside quotes that is neither a pattern letter nor a space.
std::string FirstSeparator(const std::string& Pattern, size_t From = 0) {
    bool Quoted = false;
    for (size_t I = From; I < Pattern.size(); ++I) {
        const char C = Pattern[I];
        if (C == '\'') {
            Quoted = !Quoted;
            continue;
        }
        if (Quoted || IsPatternLetter(C) || C == ' ') continue;
        // Keep a whole UTF-8 sequence.
        size_t Length = 1;
        while (I + Length < Pattern.size() && (static_cast<uint8_t>(Pattern[I + Length]) & 0xC0) == 0x80) ++Length;
        return Pattern.substr(I, Length);
    }
    return std::string();
}

void ReadTimeData(const std::string& Pattern, PlatformLocaleData& Data) {
    bool Quoted = false;
    for (size_t I = 0; I < Pattern.size(); ++I) {
        const char C = Pattern[I];
        if (C == '\'') {
            Quoted = !Quoted;
            continue;
        }
        if (Quoted || (C != 'h' && C != 'H' && C != 'k' && C != 'K')) continue;
        size_t Run = 1;
        while (I + Run < Pattern.size() && Pattern[I + Run] == C) ++Run;
        Data.HourLeadingZero = Run >= 2 ? 1 : 0;
        Data.TwelveHour = (C == 'h' || C == 'K') ? 1 : 0;
        const size_t After = I + Run;
        if (After < Pattern.size() && !IsPatternLetter(Pattern[After]) && Pattern[After] != '\'') {
            Data.TimeSeparator = FirstSeparator(Pattern, After);
        }
        return;
    }
}

// Reduces a currency pattern to its shape: '$' the symbol, 'N' the number, '-' the minus
// sign, ' ' a space, and parentheses.
std::string CurrencyShape(std::u16string_view Pattern) {
    std::string Shape;
    bool InNumber = false;
    bool Quoted = false;
    for (char16_t C : Pattern) {
        if (C == u'\'') {
            Quoted = !Quoted;
            continue;
        }
        if (Quoted) continue;
        const bool NumberChar = (C >= u'0' && C <= u'9') || C == u'#' || C == u',' || C == u'.' || C == u'@';
        if (NumberChar) {
            if (!InNumber) Shape += 'N';
            InNumber = true;
            continue;
        }
        InNumber = false;
        if (C == u'\u00A4') {
            if (Shape.empty() || Shape.back() != '$') Shape += '$';
        } else if (C == u'-' || C == u'\u2212') {
            Shape += '-';
        } else if (C == u'(' || C == u')') {
            Shape += static_cast<char>(C);
        } else if (C == u' ' || C == u'\u00A0' || C == u'\u202F' || C == u'\u2009') {
            if (Shape.empty() || Shape.back() != ' ') Shape += ' ';
        }
    }
    return Shape;
}

void ReadCurrencyFormats(std::u16string_view Pattern, PlatformLocaleData& Data) {
    static constexpr std::array<std::string_view, 4> kPositive = {"$N", "N$", "$ N", "N $"};
    static constexpr std::array<std::string_view, 16> kNegative = {
        "($N)", "-$N", "$-N", "$N-", "(N$)", "-N$", "N-$", "N$-",
        "-N $", "-$ N", "N $-", "$ N-", "$ -N", "N- $", "($ N)", "(N $)"};
    const size_t Split = Pattern.find(u';');
    const std::string Positive = CurrencyShape(Pattern.substr(0, Split));
    const std::string Negative =
        Split == std::u16string_view::npos ? "-" + Positive : CurrencyShape(Pattern.substr(Split + 1));
    for (size_t I = 0; I < kPositive.size(); ++I) {
        if (Positive == kPositive[I]) Data.CurrencyFormat = static_cast<int>(I);
    }
    for (size_t I = 0; I < kNegative.size(); ++I) {
        if (Negative == kNegative[I]) Data.NegCurrFormat = static_cast<int>(I);
    }
}

std::string NumberSymbol(UNumberFormat* Format, UNumberFormatSymbol Which) {
    UChar Buffer[32];
    UErrorCode Status = U_ZERO_ERROR;
    const int32_t Length = unum_getSymbol(Format, Which, Buffer, 32, &Status);
    if (U_FAILURE(Status)) return std::string();
    return ToUTF8(Buffer, std::min<int32_t>(Length, 32));
}

struct TDateFormatCloser {
    void operator()(UDateFormat* Format) const { udat_close(Format); }
};
struct TNumberFormatCloser {
    void operator()(UNumberFormat* Format) const { unum_close(Format); }
};
using TDateFormatPtr = std::unique_ptr<UDateFormat, TDateFormatCloser>;
using TNumberFormatPtr = std::unique_ptr<UNumberFormat, TNumberFormatCloser>;

TDateFormatPtr OpenDateFormat(const char* Locale, UDateFormatStyle TimeStyle, UDateFormatStyle DateStyle) {
    static const UChar kZone[] = {u'G', u'M', u'T', 0};
    UErrorCode Status = U_ZERO_ERROR;
    UDateFormat* Format = udat_open(TimeStyle, DateStyle, Locale, kZone, 3, nullptr, 0, &Status);
    if (U_FAILURE(Status)) {
        if (Format != nullptr) udat_close(Format);
        return nullptr;
    }
    return TDateFormatPtr(Format);
}

}  // namespace

std::vector<PlatformLocaleInfo> PlatformEnumLocales() { return Registry().Locales; }

int PlatformCompareStrings(uint32_t LocaleID, const char* A, size_t ALen, const char* B, size_t BLen,
                           bool IgnoreCase, bool IgnoreAccents) {
    if (LocaleID == 0) return CompareBytes(A, ALen, B, BLen, IgnoreCase);
    const unsigned Options = (IgnoreCase ? 1u : 0u) | (IgnoreAccents ? 2u : 0u);
    const UCollator* Collator = CollatorFor(LocaleID, Options);
    if (Collator == nullptr) return CompareBytes(A, ALen, B, BLen, IgnoreCase);
    const TWideText WideA(A, ALen);
    const TWideText WideB(B, BLen);
    switch (ucol_strcoll(Collator, WideA.Data(), WideA.Length(), WideB.Data(), WideB.Length())) {
        case UCOL_LESS: return -1;
        case UCOL_GREATER: return 1;
        default: return 0;
    }
}

void PlatformCollationKey::Assign(uint32_t LocaleID, const char* Text, size_t Length, bool IgnoreCase,
                                  bool IgnoreAccents) {
    FLocaleID = LocaleID;
    FIgnoreCase = IgnoreCase;
    FText.assign(Text, Length);
    FWide.clear();
    FCollator = nullptr;
    if (LocaleID == 0) return;
    FCollator = CollatorFor(LocaleID, (IgnoreCase ? 1u : 0u) | (IgnoreAccents ? 2u : 0u));
    FWide.resize(Length);
    for (size_t I = 0; I < Length; ++I) FWide[I] = static_cast<char16_t>(Cp1252ToUnicode(static_cast<uint8_t>(Text[I])));
}

int PlatformCollationKey::CompareWith(const char* Other, size_t OtherLength) const {
    if (FCollator == nullptr) return CompareBytes(Other, OtherLength, FText.data(), FText.size(), FIgnoreCase);
    constexpr size_t kStackChars = 1024;
    UChar Stack[kStackChars];
    std::unique_ptr<UChar[]> Heap;
    UChar* Wide = Stack;
    if (OtherLength > kStackChars) {
        Heap.reset(new UChar[OtherLength]);
        Wide = Heap.get();
    }
    for (size_t I = 0; I < OtherLength; ++I) Wide[I] = Cp1252ToUnicode(static_cast<uint8_t>(Other[I]));
    switch (ucol_strcoll(static_cast<const UCollator*>(FCollator), Wide, static_cast<int32_t>(OtherLength),
                         reinterpret_cast<const UChar*>(FWide.data()), static_cast<int32_t>(FWide.size()))) {
        case UCOL_LESS: return -1;
        case UCOL_GREATER: return 1;
        default: return 0;
    }
}

void PlatformUpperCase(uint32_t LocaleID, std::string& Text) {
    if (LocaleID == 0) {
        for (char& C : Text) C = static_cast<char>(AsciiUpper(static_cast<uint8_t>(C)));
        return;
    }
    const TCaseTables& Tables = Cp1252CaseTables();
    for (char& C : Text) C = static_cast<char>(Tables.Upper[static_cast<uint8_t>(C)]);
}

void PlatformLowerCase(uint32_t LocaleID, std::string& Text) {
    if (LocaleID == 0) {
        for (char& C : Text) C = static_cast<char>(AsciiLower(static_cast<uint8_t>(C)));
        return;
    }
    const TCaseTables& Tables = Cp1252CaseTables();
    for (char& C : Text) C = static_cast<char>(Tables.Lower[static_cast<uint8_t>(C)]);
}

bool PlatformGetLocaleData(uint32_t LocaleID, PlatformLocaleData& Data) {
    if (LocaleID == 0) return false;
    const auto& Names = Registry().IcuNames;
    auto It = Names.find(LocaleID);
    if (It == Names.end()) return false;
    // Formatting conventions do not depend on the collation variant.
    std::string Locale = It->second;
    const size_t At = Locale.find('@');
    if (At != std::string::npos) Locale.resize(At);

    PlatformLocaleData Result;
    UErrorCode Status = U_ZERO_ERROR;
    TNumberFormatPtr Decimal(unum_open(UNUM_DECIMAL, nullptr, 0, Locale.c_str(), nullptr, &Status));
    if (U_SUCCESS(Status) && Decimal) {
        Result.ThousandSeparator = NumberSymbol(Decimal.get(), UNUM_GROUPING_SEPARATOR_SYMBOL);
        Result.DecimalSeparator = NumberSymbol(Decimal.get(), UNUM_DECIMAL_SEPARATOR_SYMBOL);
    }
    Status = U_ZERO_ERROR;
    TNumberFormatPtr Currency(unum_open(UNUM_CURRENCY, nullptr, 0, Locale.c_str(), nullptr, &Status));
    if (U_SUCCESS(Status) && Currency) {
        Result.CurrencyString = NumberSymbol(Currency.get(), UNUM_CURRENCY_SYMBOL);
        Result.CurrencyDecimals = unum_getAttribute(Currency.get(), UNUM_MAX_FRACTION_DIGITS);
        UChar Pattern[128];
        Status = U_ZERO_ERROR;
        const int32_t Length = unum_toPattern(Currency.get(), false, Pattern, 128, &Status);
        if (U_SUCCESS(Status)) {
            ReadCurrencyFormats(std::u16string_view(reinterpret_cast<const char16_t*>(Pattern),
                                                    static_cast<size_t>(std::min<int32_t>(Length, 128))),
                                Result);
        }
    }

    if (TDateFormatPtr ShortDate = OpenDateFormat(Locale.c_str(), UDAT_NONE, UDAT_SHORT)) {
        Result.ShortDateFormat = ConvertDatePattern(PatternText(ShortDate.get()));
        Result.DateSeparator = FirstSeparator(Result.ShortDateFormat);
        for (int32_t I = 0; I < 12; ++I) {
            Result.ShortMonthNames[I] = Symbol(ShortDate.get(), UDAT_STANDALONE_SHORT_MONTHS, I);
            Result.LongMonthNames[I] = Symbol(ShortDate.get(), UDAT_STANDALONE_MONTHS, I);
        }
        for (int32_t I = 0; I < 7; ++I) {  // ICU counts the weekdays from 1, Sunday first
            Result.ShortDayNames[I] = Symbol(ShortDate.get(), UDAT_STANDALONE_SHORT_WEEKDAYS, I + 1);
            Result.LongDayNames[I] = Symbol(ShortDate.get(), UDAT_STANDALONE_WEEKDAYS, I + 1);
        }
        Result.TimeAMString = Symbol(ShortDate.get(), UDAT_AM_PMS, 0);
        Result.TimePMString = Symbol(ShortDate.get(), UDAT_AM_PMS, 1);
    }
    if (TDateFormatPtr LongDate = OpenDateFormat(Locale.c_str(), UDAT_NONE, UDAT_FULL)) {
        Result.LongDateFormat = ConvertDatePattern(PatternText(LongDate.get()));
    }
    if (TDateFormatPtr ShortTime = OpenDateFormat(Locale.c_str(), UDAT_SHORT, UDAT_NONE)) {
        ReadTimeData(PatternText(ShortTime.get()), Result);
    }
    Data = std::move(Result);
    return true;
}

}  // namespace ombrix::platform
