// The search patterns of the catalog functions.
#include <gtest/gtest.h>

#include <string>

#include "driver/odbc_catalog.h"

using namespace ombrix;

namespace {

struct PatternCase {
    const char* Pattern;
    const char* Name;
    bool Matches;
};

class CatalogPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(CatalogPattern, Matches) {
    const PatternCase& Case = GetParam();
    EXPECT_EQ(CatalogPatternMatches(Case.Pattern, Case.Name), Case.Matches) << Case.Pattern << " ~ " << Case.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogPattern,
    ::testing::Values(PatternCase{"%", "", true}, PatternCase{"%", "anything", true},
                      PatternCase{"", "", true}, PatternCase{"", "a", false},
                      PatternCase{"abc", "ABC", true},            // case is ignored
                      PatternCase{"abc", "abcd", false},          // a name left over does not match
                      PatternCase{"abcd", "abc", false},
                      PatternCase{"a_c", "abc", true}, PatternCase{"a_c", "ac", false},
                      PatternCase{"a\\_c", "a_c", true}, PatternCase{"a\\_c", "abc", false},
                      PatternCase{"a\\%", "a%", true}, PatternCase{"a\\%", "ab", false},
                      PatternCase{"a\\\\b", "a\\b", true},      // an escaped backslash
                      PatternCase{"a\\", "a\\", true},          // a lone escape at the end is itself
                      PatternCase{"a%", "a", true},               // one trailing "%" matches nothing
                      PatternCase{"a%%", "a", false},             // two do not
                      PatternCase{"a%%", "ab", true},
                      PatternCase{"%b%", "abc", true}, PatternCase{"%b", "abc", false},
                      PatternCase{"a%c", "abbbc", true}, PatternCase{"a%c", "abbbd", false},
                      PatternCase{"_", "", false}, PatternCase{"%_", "", false}));

TEST(CatalogPatternCost, ManyPercentSignsAgainstALongNameEndQuickly) {
    // Without remembering failed positions this is exponential in the number of "%".
    const std::string Pattern = std::string(40, '%') + "x";
    const std::string Name(60, 'a');
    EXPECT_FALSE(CatalogPatternMatches(Pattern, Name));
    EXPECT_TRUE(CatalogPatternMatches(Pattern, Name + "x"));
}

TEST(CatalogPatternText, BackslashesAreDoubled) {
    EXPECT_EQ(DoubledBackslashes("C:\\data\\x"), "C:\\\\data\\\\x");
    EXPECT_EQ(DoubledBackslashes("/tmp/x"), "/tmp/x");
    EXPECT_TRUE(CatalogPatternMatches(DoubledBackslashes("C:\\data_1"), "C:\\data_1"));
    // Only the backslashes become literal: "_" still stands for any character.
    EXPECT_TRUE(CatalogPatternMatches(DoubledBackslashes("C:\\data_1"), "C:\\dataX1"));
    EXPECT_FALSE(CatalogPatternMatches("C:\\data_1", "C:\\data_1"));  // undoubled, "\d" is a literal "d"
}

}  // namespace
