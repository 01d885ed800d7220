// Locale rules of expressions: the ANSI Standard locale orders by character codes and
// keeps UTF-8 whole; a named locale collates by ICU with non-spacing marks ignored; engine
// comparison nodes can ignore case and compare leading characters only.
#include <gtest/gtest.h>

#include <string>

#include "unit/support/expr_record.h"

namespace ombrix {
namespace {

using testing::DescribeValue;
using testing::ExprTestRecord;
using testing::PreparedExpression;

constexpr uint32_t kAnsi = 0;
constexpr uint32_t kEnglishUS = 0x0409;
constexpr uint32_t kGermanPhoneBook = 0x10407;

const ExprTestRecord& Data() {
    static const ExprTestRecord Record;
    return Record;
}

struct LocaleCase {
    uint32_t LocaleID;
    const char* Text;  // Windows-1252 text for the named locales
    const char* Expected;
};

void PrintTo(const LocaleCase& Case, std::ostream* Out) { *Out << Case.LocaleID << ": " << Case.Text; }

class ExprLocaleValues : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(ExprLocaleValues, Evaluate) {
    const LocaleCase& Case = GetParam();
    PreparedExpression Expression(Data(), Case.Text, Case.LocaleID, testing::kFilterOptions, false);
    EXPECT_EQ(DescribeValue(Expression.Evaluate()), Case.Expected);
    EXPECT_EQ(DescribeValue(Expression.Evaluate()), Case.Expected) << "again";
}

const LocaleCase kLocaleCases[] = {
    // Code order in the ANSI Standard locale, the language's order in a named one.
    {kAnsi, "'a' < 'B'", "b:False"},
    {kEnglishUS, "'a' < 'B'", "b:True"},
    {kEnglishUS, "'B' < 'c' AND 'a' < 'b'", "b:True"},
    {kAnsi, "'Z' < 'a'", "b:True"},
    {kEnglishUS, "'Z' < 'a'", "b:False"},
    {kEnglishUS, "name > 'alice'", "b:True"},
    {kEnglishUS, "name < 'Alicia'", "b:True"},
    // Non-spacing marks are ignored by a named locale, never by the ANSI Standard one.
    {kAnsi, "'r\xE9sum\xE9' = 'resume'", "b:False"},
    {kEnglishUS, "'r\xE9sum\xE9' = 'resume'", "b:True"},
    {kEnglishUS, "'R\xE9sum\xE9' = 'resume'", "b:False"},
    {kEnglishUS, "name = 'Al\xEF" "ce'", "b:True"},
    // The German phone book sorts an umlaut as its vowel followed by e.
    {kGermanPhoneBook, "'M\xFCller' < 'Muf'", "b:True"},
    {kEnglishUS, "'M\xFCller' < 'Muf'", "b:False"},
    // LIKE compares one character at a time under the locale, case-sensitively.
    {kEnglishUS, "'r\xE9sum\xE9' LIKE 'resume'", "b:True"},
    {kEnglishUS, "'r\xE9sum\xE9' LIKE 'r_sum_'", "b:True"},
    {kEnglishUS, "'r\xE9sum\xE9' LIKE '%SUM%'", "b:False"},
    {kAnsi, "'r\xE9sum\xE9' LIKE 'resume'", "b:False"},
    {kEnglishUS, "name LIKE 'al%'", "b:False"},
    {kEnglishUS, "name LIKE '\xC0l%'", "b:True"},
    // Casing follows the locale; the ANSI Standard locale cases ASCII letters only.
    {kEnglishUS, "UPPER('\xE9t\xE9')", "s:'\xC9T\xC9'"},
    {kAnsi, "UPPER('\xE9t\xE9')", "s:'\xE9T\xE9'"},
    {kEnglishUS, "LOWER('\xC0 LA')", "s:'\xE0 la'"},
    // In a named locale one byte is one character.
    {kEnglishUS, "LENGTH('\xC3\xBC')", "i:2"},
    {kAnsi, "LENGTH('\xC3\xBC')", "i:1"},
    // The constant side of a comparison is prepared once; other records still compare right.
    {kEnglishUS, "name BETWEEN 'alice' AND 'Alicf'", "b:True"},
    {kEnglishUS, "'alice' < name", "b:True"},
};
INSTANTIATE_TEST_SUITE_P(Texts, ExprLocaleValues, ::testing::ValuesIn(kLocaleCases));

// An engine comparison node (as a locate builds): case and partial length apply.
std::string CompareNode(uint32_t LocaleID, const std::string& Text, bool CaseInsensitive, uint32_t PartialLength) {
    PreparedExpression Expression(Data(), Text, LocaleID, testing::kFilterOptions, false);
    Expression.Tree->FTokenType = etCOMPARE;
    Expression.Tree->FCaseInsensitive = CaseInsensitive;
    Expression.Tree->FPartialLength = PartialLength;
    return DescribeValue(Expression.Evaluate());
}

TEST(ExprLocale, CompareNodesIgnoreCaseAndCompareLeadingCharacters) {
    for (const uint32_t Locale : {kAnsi, kEnglishUS}) {
        SCOPED_TRACE(Locale);
        EXPECT_EQ(CompareNode(Locale, "name = 'ALICE'", false, 0), "b:False");
        EXPECT_EQ(CompareNode(Locale, "name = 'ALICE'", true, 0), "b:True");
        EXPECT_EQ(CompareNode(Locale, "name <> 'ALICE'", true, 0), "b:False");
        EXPECT_EQ(CompareNode(Locale, "name = 'Alien'", false, 3), "b:True");
        EXPECT_EQ(CompareNode(Locale, "name = 'Alien'", false, 4), "b:False");
        EXPECT_EQ(CompareNode(Locale, "name >= 'ALIEN'", true, 3), "b:True");
        EXPECT_EQ(CompareNode(Locale, "name < 'ALIEN'", true, 4), "b:True");
        // A parse-made comparison ignores the two settings.
        PreparedExpression Plain(Data(), "name = 'ALICE'", Locale, testing::kFilterOptions, false);
        Plain.Tree->FCaseInsensitive = true;
        EXPECT_EQ(DescribeValue(Plain.Evaluate()), "b:False");
    }
    // Partial lengths count UTF-8 characters in the ANSI Standard locale.
    EXPECT_EQ(CompareNode(kAnsi, "utf = 'Gr\xC3\xBCxyz'", false, 3), "b:True");
    EXPECT_EQ(CompareNode(kAnsi, "utf = 'Gr\xC3\xA4xyz'", false, 3), "b:False");
}

TEST(ExprLocale, EvaluatorStringComparison) {
    TOMBRIXExprEvaluator Ansi(kAnsi);
    EXPECT_EQ(Ansi.CompareStrings("abc", "abd"), -1);
    EXPECT_EQ(Ansi.CompareStrings("ab", "abc"), -1);
    EXPECT_EQ(Ansi.CompareStrings("b", "B"), 1);
    EXPECT_EQ(Ansi.CompareStrings("b", "B", 0, true), 0);
    EXPECT_EQ(Ansi.CompareStrings("\xC3\xA9", "\xC3\x89", 0, true), 1);  // only ASCII letters fold
    EXPECT_EQ(Ansi.CompareStrings("abcX", "abcY", 3), 0);
    EXPECT_TRUE(Ansi.SameCharacter('a', 'a'));
    EXPECT_FALSE(Ansi.SameCharacter('a', 'A'));
    EXPECT_FALSE(Ansi.SameCharacter('e', 0xE9));

    TOMBRIXExprEvaluator English(kEnglishUS);
    EXPECT_EQ(English.CompareStrings("b", "B"), -1);
    EXPECT_EQ(English.CompareStrings("b", "B", 0, true), 0);
    EXPECT_EQ(English.CompareStrings("\xE9", "E", 0, true), 0);
    EXPECT_TRUE(English.SameCharacter('e', 0xE9));
    EXPECT_FALSE(English.SameCharacter('e', 'E'));
    EXPECT_FALSE(English.SameCharacter('e', 'f'));
    // Changing the locale drops what the old one prepared.
    English.SetLocaleID(kAnsi);
    EXPECT_FALSE(English.SameCharacter('e', 0xE9));
}

// One tree evaluated under two locales keeps no value of the other.
TEST(ExprLocale, ConstantsAreRecomputedForAnotherLocale) {
    PreparedExpression Expression(Data(), "UPPER('\xE9') = '\xC9'", kEnglishUS, testing::kFilterOptions, false);
    EXPECT_EQ(DescribeValue(Expression.Evaluate()), "b:True");
    Expression.Evaluator.SetLocaleID(kAnsi);
    EXPECT_EQ(DescribeValue(Expression.Evaluate()), "b:False");
    Expression.Evaluator.SetLocaleID(kEnglishUS);
    EXPECT_EQ(DescribeValue(Expression.Evaluate()), "b:True");
}

}  // namespace
}  // namespace ombrix
