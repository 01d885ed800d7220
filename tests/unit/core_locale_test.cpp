// Locales: the engine's locale list, character maps, locale settings, and the platform's
// collation and casing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/platform/platform_locale.h"

namespace ombrix {
namespace {

using platform::PlatformCompareStrings;

constexpr uint32_t kEnglishUS = 0x0409;
constexpr uint32_t kGerman = 0x0407;
// In Windows locale IDs the low 16 bits hold the language and the bits above them the sort order,
// so 0x10407 is kGerman (0x0407) with sort order 1.
constexpr uint32_t kGermanPhoneBook = 0x10407;

// Shares one manager between the tests of this fixture: it is built before the first test and
// deleted after the last. State therefore carries over from test to test, for example a character
// map that has been built stays built. A test that changes settings should create its own manager,
// as KeptSettingsReplaceTheDefaults does.
class CoreLocales : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Manager = new TOMBRIXEngineManager;
        Manager->Initialize("ombrix.lck");
    }
    static void TearDownTestSuite() {
        delete Manager;
        Manager = nullptr;
    }
    // The cast is unchecked, so it holds only while LocaleList contains nothing but TOMBRIXLocale
    // objects. Callers keep Index below Count().
    static TOMBRIXLocale* Entry(int32_t Index) { return static_cast<TOMBRIXLocale*>(Manager->LocaleList.GetObject(Index)); }
    static TOMBRIXEngineManager* Manager;
};

TOMBRIXEngineManager* CoreLocales::Manager = nullptr;

// Lengths are passed explicitly, so the comparison does not rest on a terminating zero. With both
// flags left at false, case and accents count as differences.
int Compare(uint32_t ID, const std::string& A, const std::string& B, bool IgnoreCase = false,
            bool IgnoreAccents = false) {
    return PlatformCompareStrings(ID, A.data(), A.size(), B.data(), B.size(), IgnoreCase, IgnoreAccents);
}

TEST_F(CoreLocales, FirstEntryIsAnsiStandard) {
    // ASSERT rather than EXPECT, because the lines below dereference Entry(0). The bound is a
    // floor, so the test does not depend on the exact number of locales.
    ASSERT_GT(Manager->LocaleList.Count(), 100);
    EXPECT_EQ(Entry(0)->LocaleID(), 0u);
    EXPECT_EQ(Entry(0)->Name(), "ANSI Standard");
    EXPECT_EQ(Entry(0)->ShortName(), "ANSI");
    EXPECT_EQ(Entry(0)->Owner(), Manager);
}

TEST_F(CoreLocales, EntriesAreSortedUniqueAndValid) {
    std::set<uint32_t> IDs;
    // Starts at 1 because entry 0 has ID 0, which the loop rejects for the named locales.
    for (int32_t I = 1; I < Manager->LocaleList.Count(); ++I) {
        TOMBRIXLocale* Locale = Entry(I);
        EXPECT_NE(Locale->LocaleID(), 0u);
        // insert() returns false in second when the ID is already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(IDs.insert(Locale->LocaleID()).second) << "duplicate ID " << Locale->LocaleID();
        EXPECT_FALSE(Locale->ShortName().empty()) << Locale->Name();
        EXPECT_TRUE(Manager->IsValidLocale(Locale->LocaleID()));
        EXPECT_EQ(Manager->ConvertIDToLocaleConstant(Locale->LocaleID()), Locale->Name());
        // The first pair compared is entries 1 and 2, so "ANSI Standard" keeps its place at the
        // front without taking part in the name order. The order is the byte order of std::string,
        // and equal names would pass.
        if (I > 1) {
            EXPECT_LE(Entry(I - 1)->Name(), Locale->Name());
        }
    }
    EXPECT_TRUE(Manager->IsValidLocale(0));
    EXPECT_FALSE(Manager->IsValidLocale(0x12345));
}

TEST_F(CoreLocales, KnownLocalesAndThePhoneBookVariant) {
    EXPECT_EQ(Manager->ConvertLocaleConstantToID("English (United States)"), kEnglishUS);
    // The spelling differs in case from the listed name on purpose: the lookup by name ignores
    // case.
    EXPECT_EQ(Manager->ConvertLocaleConstantToID("german (germany)"), kGerman);
    EXPECT_EQ(Manager->ConvertLocaleConstantToID("GERMAN (GERMAN PHONE BOOK)"), kGermanPhoneBook);
    EXPECT_EQ(Manager->ConvertIDToLocaleConstant(kGermanPhoneBook), "German (German Phone Book)");
    ASSERT_NE(Manager->FindLocale(kGermanPhoneBook), nullptr);
    EXPECT_EQ(Manager->FindLocale(kGermanPhoneBook)->ShortName(), "DEP");
    EXPECT_EQ(Manager->FindLocale(kEnglishUS)->ShortName(), "ENU");
    EXPECT_EQ(Manager->FindLocale(0x0809)->ShortName(), "ENG");
    EXPECT_TRUE(Manager->IsValidLocaleConstant("ansi standard"));
    EXPECT_FALSE(Manager->IsValidLocaleConstant("Klingon (Qo'noS)"));
    // An unknown name yields 0, which is also the ID of ANSI Standard. The result alone cannot
    // tell the two apart; IsValidLocaleConstant can, as the lines above show.
    EXPECT_EQ(Manager->ConvertLocaleConstantToID("Klingon (Qo'noS)"), 0u);
    EXPECT_EQ(Manager->ConvertIDToLocaleConstant(0x12345), "");
}

TEST_F(CoreLocales, LocaleNamesListEveryEntry) {
    std::vector<TOMBRIXLocaleName> Names;
    Manager->GetLocaleNames(Names);
    // Has to hold before Names[0] is read, since an empty vector has no first element.
    ASSERT_EQ(static_cast<int32_t>(Names.size()), Manager->LocaleList.Count());
    EXPECT_EQ(Names[0].Name, "ANSI Standard");
    EXPECT_EQ(Names[0].LocaleID, 0u);
    const auto It = std::find_if(Names.begin(), Names.end(),
                                 [](const TOMBRIXLocaleName& N) { return N.LocaleID == kGermanPhoneBook; });
    ASSERT_NE(It, Names.end());
    EXPECT_EQ(It->Name, "German (German Phone Book)");
}

TEST_F(CoreLocales, AnsiCharMapIsIdentity) {
    const uint8_t* Map = Manager->GetLocaleCharMap(0);
    for (int I = 0; I < 256; ++I) ASSERT_EQ(Map[I], I);
    // An unknown ID gets the map of entry 0.
    EXPECT_EQ(Manager->GetLocaleCharMap(0x12345), Map);
    EXPECT_TRUE(Entry(0)->CharMapBuilt());
}

TEST_F(CoreLocales, NamedCharMapSortsByCollation) {
    TOMBRIXLocale* German = Manager->FindLocale(kGerman);
    ASSERT_NE(German, nullptr);
    // Map[I] is the byte that stands at rank I, not the rank of byte I. The loop below inverts it
    // into Position: if Map[70] were 'a', Position['a'] would become 70. The order checks then
    // compare ranks.
    const uint8_t* Map = Manager->GetLocaleCharMap(kGerman);
    EXPECT_TRUE(German->CharMapBuilt());
    std::array<int, 256> Position{};
    std::set<uint8_t> Seen;
    for (int I = 0; I < 256; ++I) {
        // The 32 control characters keep their own slots at the front, ahead of the collated
        // characters.
        if (I < 32) {
            EXPECT_EQ(Map[I], I);
        }
        Position[Map[I]] = I;
        Seen.insert(Map[I]);
    }
    // 256 slots with 256 distinct byte values means each value occurs exactly once, so the loop
    // has also filled each element of Position.
    EXPECT_EQ(Seen.size(), 256u) << "the map is a permutation";
    // Letters interleave by case and accents sort next to their base letter.
    EXPECT_LT(Position['a'], Position['A']);
    EXPECT_LT(Position['A'], Position[0xE4]);  // a-umlaut after A ...
    EXPECT_LT(Position[0xE4], Position['b']);  // ... and before b
    EXPECT_LT(Position['b'], Position['B']);
    EXPECT_LT(Position['9'], Position['a']);
    EXPECT_LT(Position['y'], Position['z']);
    EXPECT_GT(Position['Z'], Position['y']);
    // Thread-safe first use: the same map from several threads.
    TOMBRIXLocale* French = Manager->FindLocale(0x040C);
    ASSERT_NE(French, nullptr);
    // Each thread writes only its own element, so no lock is needed, and the elements are read
    // after the joins. T is captured by value because the loop variable changes while threads are
    // running. No other test of this fixture asks for the French map, so these calls can be the
    // ones that build it.
    std::vector<const uint8_t*> Maps(4, nullptr);
    std::vector<std::thread> Threads;
    for (size_t T = 0; T < Maps.size(); ++T) Threads.emplace_back([&, T] { Maps[T] = French->CharMap(); });
    for (std::thread& Thread : Threads) Thread.join();
    for (const uint8_t* M : Maps) EXPECT_EQ(M, Maps[0]);
    // Searching the map for a byte gives its rank directly, here e before e-acute. The accented
    // byte is written as the integer 0xE9 because a char holding it may be negative and would then
    // never equal a uint8_t.
    EXPECT_LT(std::find(Maps[0], Maps[0] + 256, 'e') - Maps[0], std::find(Maps[0], Maps[0] + 256, 0xE9) - Maps[0]);
}

TEST_F(CoreLocales, DefaultSettingsOfTheAnsiLocaleAreTheFallbacks) {
    TOMBRIXLocaleSettings S;
    Manager->GetDefaultLocaleSettings(0, S);
    EXPECT_EQ(S.CurrencyString, "$");
    EXPECT_EQ(S.CurrencyFormat, 0);
    EXPECT_EQ(S.NegCurrFormat, 0);
    EXPECT_EQ(S.ThousandSeparator, ",");
    EXPECT_EQ(S.DecimalSeparator, ".");
    EXPECT_EQ(S.CurrencyDecimals, 2);
    EXPECT_EQ(S.DateSeparator, "/");
    EXPECT_EQ(S.ShortDateFormat, "M/d/yyyy");
    EXPECT_EQ(S.LongDateFormat, "dddd, MMMM dd, yyyy");
    EXPECT_EQ(S.TimeSeparator, ":");
    EXPECT_EQ(S.TimeAMString, "AM");
    EXPECT_EQ(S.TimePMString, "PM");
    EXPECT_EQ(S.ShortTimeFormat, "h:mm AMPM");
    EXPECT_EQ(S.LongTimeFormat, "h:mm:ss AMPM");
    // Month arrays start with January at index 0 and day arrays with Sunday at index 0.
    EXPECT_EQ(S.ShortMonthNames[0], "Jan");
    EXPECT_EQ(S.LongMonthNames[11], "December");
    EXPECT_EQ(S.ShortDayNames[0], "Sun");
    EXPECT_EQ(S.LongDayNames[6], "Saturday");
}

TEST_F(CoreLocales, DefaultSettingsComeFromTheLocale) {
    TOMBRIXLocaleSettings US;
    Manager->GetDefaultLocaleSettings(kEnglishUS, US);
    EXPECT_EQ(US.CurrencyString, "$");
    EXPECT_EQ(US.DecimalSeparator, ".");
    EXPECT_EQ(US.ShortDateFormat, "M/d/yyyy");
    EXPECT_EQ(US.ShortTimeFormat, "h:mm AMPM");  // 12-hour clock, no leading zero
    EXPECT_EQ(US.LongMonthNames[0], "January");

    TOMBRIXLocaleSettings DE;
    Manager->GetDefaultLocaleSettings(kGerman, DE);
    EXPECT_EQ(DE.DecimalSeparator, ",");
    EXPECT_EQ(DE.ThousandSeparator, ".");
    EXPECT_EQ(DE.CurrencyString, "\xE2\x82\xAC");  // the euro sign in UTF-8
    EXPECT_EQ(DE.CurrencyFormat, 3);              // "1 €"
    EXPECT_EQ(DE.DateSeparator, ".");
    EXPECT_EQ(DE.ShortDateFormat, "dd.MM.yyyy");
    EXPECT_EQ(DE.ShortTimeFormat, "hh:mm");  // 24-hour clock with leading zero
    EXPECT_EQ(DE.LongTimeFormat, "hh:mm:ss");
    // Index 0 is Sunday here as well: the array order stays fixed and does not follow the first
    // day of the week in the locale.
    EXPECT_EQ(DE.LongDayNames[0], "Sonntag");
    // Settings texts are UTF-8, where a-umlaut takes two bytes, unlike the single-byte
    // Windows-1252 text that the comparison tests use for named locales.
    EXPECT_EQ(DE.LongMonthNames[2], "M\xC3\xA4rz");
}

TEST_F(CoreLocales, KeptSettingsReplaceTheDefaults) {
    // A separate manager, so the changed date format cannot reach the tests that use the shared
    // one.
    TOMBRIXEngineManager Local;
    TOMBRIXLocaleSettings S;
    Local.GetLocaleSettings(0, S);
    EXPECT_EQ(S.DateSeparator, "/");
    S.DateSeparator = "-";
    S.ShortDateFormat = "yyyy-MM-dd";
    Local.SetLocaleSettings(0, S);
    // Read back into a fresh object, so the values must come from the manager and not from S.
    TOMBRIXLocaleSettings Read;
    Local.GetLocaleSettings(0, Read);
    EXPECT_EQ(Read.DateSeparator, "-");
    EXPECT_EQ(Read.ShortDateFormat, "yyyy-MM-dd");
    // Settings are kept per locale ID: the change made for ID 0 leaves US English with its default
    // separator.
    TOMBRIXLocaleSettings Other;
    Local.GetLocaleSettings(kEnglishUS, Other);
    EXPECT_EQ(Other.DateSeparator, "/");
}

struct CompareCase {
    uint32_t LocaleID;
    const char* A;
    const char* B;
    bool IgnoreCase;
    bool IgnoreAccents;
    int Expected;  // -1, 0 or 1
};

class CoreLocaleCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CoreLocaleCompare, ComparesUnderTheLocale) {
    const CompareCase& C = GetParam();
    // The literals become std::string here, so a zero byte inside a case would cut its text short.
    EXPECT_EQ(Compare(C.LocaleID, C.A, C.B, C.IgnoreCase, C.IgnoreAccents), C.Expected)
        << std::hex << C.LocaleID << " '" << C.A << "' '" << C.B << "'";
    // Swapping the operands must flip the sign, so a case expecting 1 must give -1 here, and equal
    // texts stay at 0.
    EXPECT_EQ(Compare(C.LocaleID, C.B, C.A, C.IgnoreCase, C.IgnoreAccents), -C.Expected) << "reversed";
}

// The same pair can change sign with the locale: "abc" against "ABC" is 1 under ID 0, as byte 0x61
// is above 0x41, but -1 in US English, where lower case sorts first. "\xFF" above "a" needs
// unsigned bytes, 255 against 97. In the UTF-8 case x and X fold together, yet 0xA9 against 0x89
// still decides for 1. For "M\xFCller" against "Mueller", plain German ignoring accents compares l
// with e and gives 1, while the phone book expands the umlaut and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Core, CoreLocaleCompare,
    ::testing::Values(
        // ANSI Standard: byte order, ASCII-only case folding.
        CompareCase{0, "abc", "abc", false, false, 0}, CompareCase{0, "abc", "ABC", false, false, 1},
        CompareCase{0, "abc", "ABC", true, false, 0}, CompareCase{0, "a", "B", false, false, 1},
        CompareCase{0, "ab", "abc", false, false, -1}, CompareCase{0, "", "", false, false, 0},
        CompareCase{0, "x\xC3\xA9", "X\xC3\x89", true, false, 1},  // UTF-8 e-acute is no letter here
        CompareCase{0, "\xFF", "a", true, false, 1},
        // A named locale: collation of Windows-1252 text.
        CompareCase{kEnglishUS, "a", "B", false, false, -1}, CompareCase{kEnglishUS, "abc", "ABC", false, false, -1},
        CompareCase{kEnglishUS, "abc", "ABC", true, false, 0},
        CompareCase{kEnglishUS, "resume", "r\xE9sum\xE9", false, false, -1},
        CompareCase{kEnglishUS, "resume", "r\xE9sum\xE9", true, false, -1},
        CompareCase{kEnglishUS, "resume", "r\xE9sum\xE9", false, true, 0},
        CompareCase{kEnglishUS, "Resume", "r\xE9sum\xE9", false, true, 1},
        CompareCase{kEnglishUS, "Resume", "r\xE9sum\xE9", true, true, 0},
        CompareCase{kEnglishUS, "\x8A", "s", true, true, 0},  // S-caron (0x8A) folds to s
        CompareCase{kEnglishUS, "ab", "abc", false, false, -1},
        // German phone book: u-umlaut sorts as "ue".
        CompareCase{kGermanPhoneBook, "M\xFCller", "Mueller", true, true, 0},
        CompareCase{kGerman, "M\xFCller", "Mueller", true, true, 1},
        CompareCase{kGerman, "M\xFCller", "Muller", true, true, 0}));

TEST(CoreLocaleCompareLong, LongTextsLeaveTheStackBuffer) {
    std::string A(1000, 'x');
    std::string B = A;
    // The texts differ only in the last of 1000 characters, so a comparison that lost the tail
    // would return 0 and fail.
    B.back() = 'y';
    EXPECT_LT(Compare(kEnglishUS, A, B), 0);
    EXPECT_EQ(Compare(kEnglishUS, A, A), 0);
    A.back() = 'Y';
    EXPECT_EQ(Compare(kEnglishUS, A, B, true), 0);
}

TEST(CoreLocaleCompareLong, ManyThreadsShareTheCollators) {
    // One counter per thread avoids a shared write. The counters are checked on the main thread
    // after the joins.
    std::vector<int> Wrong(4, 0);
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T) {
        Threads.emplace_back([&Wrong, T] {
            const uint32_t IDs[] = {kEnglishUS, kGerman, kGermanPhoneBook, 0x040C};
            for (int I = 0; I < 500; ++I) {
                // The offset T staggers the threads: at I = 0 they use four different locales, and
                // over 500 rounds each thread uses each locale 125 times.
                const uint32_t ID = IDs[(I + T) % 4];
                if (Compare(ID, "abc", "ABD", true) >= 0) ++Wrong[static_cast<size_t>(T)];
                if (Compare(ID, "Abc", "abc", true) != 0) ++Wrong[static_cast<size_t>(T)];
            }
        });
    }
    for (std::thread& Thread : Threads) Thread.join();
    for (int Count : Wrong) EXPECT_EQ(Count, 0);
}

TEST(CoreLocaleCase, AnsiCasingTouchesAsciiLettersOnly) {
    // The literals are split because a hex escape takes in as many hex digits as follow, and the
    // letter e is one: "\x9Fe" would be read as a single escape.
    std::string Text = "stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9 1a";  // UTF-8 "straße été 1a"
    platform::PlatformUpperCase(0, Text);
    EXPECT_EQ(Text, "STRA\xC3\x9F" "E \xC3\xA9T\xC3\xA9 1A");
    // The round trip restores the text only because its ASCII letters were all lower case at the
    // start.
    platform::PlatformLowerCase(0, Text);
    EXPECT_EQ(Text, "stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9 1a");
}

TEST(CoreLocaleCase, NamedCasingWorksOnWindows1252) {
    std::string Text = "\xE9t\xE9 \x9A \xFF \xDF \xB5";  // été, s-caron, y-diaeresis, sharp s, micro
    platform::PlatformUpperCase(kEnglishUS, Text);
    // Casing maps one byte to one byte, for example 0x9A to 0x8A and 0xFF to 0x9F. A character
    // whose capital does not fit in a single 1252 byte stays as it is, which also lets the
    // lower-casing below restore the text.
    EXPECT_EQ(Text, "\xC9T\xC9 \x8A \x9F \xDF \xB5");  // sharp s and micro have no 1252 capital
    platform::PlatformLowerCase(kEnglishUS, Text);
    EXPECT_EQ(Text, "\xE9t\xE9 \x9A \xFF \xDF \xB5");
}

TEST(CoreLocalePlatform, EnumerationIncludesThePhoneBookOnce) {
    const std::vector<platform::PlatformLocaleInfo> Locales = platform::PlatformEnumLocales();
    const auto Count = std::count_if(Locales.begin(), Locales.end(),
                                     [](const platform::PlatformLocaleInfo& L) { return L.ID == kGermanPhoneBook; });
    EXPECT_EQ(Count, 1);
    const auto It = std::find_if(Locales.begin(), Locales.end(),
                                 [](const platform::PlatformLocaleInfo& L) { return L.ID == kGermanPhoneBook; });
    ASSERT_NE(It, Locales.end());
    // ICU selects the phone book order through the collation keyword, while language and country
    // stay those of ordinary German.
    EXPECT_EQ(It->IcuName, "de_DE@collation=phonebook");
    platform::PlatformLocaleData Data;
    // ANSI Standard is the engine's own entry, so the platform has no data for ID 0 and reports
    // false, just as for an unknown ID.
    EXPECT_FALSE(platform::PlatformGetLocaleData(0, Data));
    EXPECT_FALSE(platform::PlatformGetLocaleData(0x12345, Data));
    EXPECT_TRUE(platform::PlatformGetLocaleData(kEnglishUS, Data));
    // The clock flag is compared as a number. It agrees with the "h:mm AMPM" format that the
    // manager's default settings give for the same locale.
    EXPECT_EQ(Data.TwelveHour, 1);
    EXPECT_EQ(Data.NegCurrFormat, 1);  // "-$1"
}

}  // namespace
}  // namespace ombrix
