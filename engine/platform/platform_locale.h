// Locales of the operating system, reached through ICU.
//
// The engine names locales by their Windows locale IDs so that an ID stored in a table
// file means the same locale everywhere. ID 0 is the engine's own "ANSI Standard"
// locale: code order, and case mapping of the ASCII letters only (UTF-8 text must pass
// through it unchanged). A named locale works on Windows-1252 text, the 8-bit character
// set of the table formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::platform {

struct PlatformLocaleInfo {
    uint32_t ID = 0;          // Windows locale ID
    std::string Name;         // language name, e.g. "English (United States)"
    std::string ShortName;    // abbreviated language name, e.g. "ENU"
    std::string IcuName;      // the ICU locale name behind it (collation variant included)
};

// Every installed locale with a Windows locale ID, sorted by name. Includes the
// German phone-book variant as its own entry.
std::vector<PlatformLocaleInfo> PlatformEnumLocales();

// Compares two 8-bit strings under a locale. LocaleID 0: byte order (after upper-casing
// the ASCII letters when IgnoreCase). Other IDs: the locale's collation of the texts read
// as Windows-1252, with case and accents ignored when asked. Answers <0, 0 or >0.
int PlatformCompareStrings(uint32_t LocaleID, const char* A, size_t ALen, const char* B, size_t BLen,
                           bool IgnoreCase, bool IgnoreAccents);

// One side of many comparisons under one locale, prepared once: the text widened and the
// locale's collator found. CompareWith(Other) answers what PlatformCompareStrings(LocaleID,
// Other, Text) answers, without preparing Text again; a text of up to 1024 characters on
// the other side is compared without allocating.
class PlatformCollationKey {
public:
    PlatformCollationKey() = default;
    void Assign(uint32_t LocaleID, const char* Text, size_t Length, bool IgnoreCase, bool IgnoreAccents);
    int CompareWith(const char* Other, size_t OtherLength) const;
    uint32_t LocaleID() const { return FLocaleID; }

private:
    uint32_t FLocaleID = 0;
    bool FIgnoreCase = false;
    const void* FCollator = nullptr;  // the cached collator, never freed while the process runs
    std::string FText;                // locale 0: the bytes
    std::u16string FWide;             // other locales: the widened text
};

// Upper- and lower-case a string in place under a locale (ID 0: ASCII letters only).
void PlatformUpperCase(uint32_t LocaleID, std::string& Text);
void PlatformLowerCase(uint32_t LocaleID, std::string& Text);

// The formatting conventions of a locale as the operating system knows them, without user
// overrides. Texts are UTF-8. An item the system cannot supply is left empty (texts) or -1
// (numbers); the engine puts its own fallbacks in their place.
struct PlatformLocaleData {
    std::string CurrencyString;
    int CurrencyFormat = -1;    // position of the symbol: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    int NegCurrFormat = -1;     // the 16 negative currency layouts, 0 "($1)" ... 15 "(1 $)"
    std::string ThousandSeparator;
    std::string DecimalSeparator;
    int CurrencyDecimals = -1;
    std::string DateSeparator;
    std::string ShortDateFormat;  // in the d/M/y pattern letters of the engine's date formats
    std::string LongDateFormat;
    std::string TimeSeparator;
    std::string TimeAMString;
    std::string TimePMString;
    int HourLeadingZero = -1;   // 1 when hours show a leading zero
    int TwelveHour = -1;        // 1 for a 12-hour clock, 0 for a 24-hour one
    std::string ShortMonthNames[12];
    std::string LongMonthNames[12];
    std::string ShortDayNames[7];  // Sunday first
    std::string LongDayNames[7];
};

// Fills Data for a locale ID of PlatformEnumLocales. Answers false (Data untouched) for
// ID 0 and for IDs the system does not know.
bool PlatformGetLocaleData(uint32_t LocaleID, PlatformLocaleData& Data);

}  // namespace ombrix::platform
