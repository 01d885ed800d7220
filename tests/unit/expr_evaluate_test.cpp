// Expression evaluation over one record: the value, type and NULL-ness of every operator
// and function over every type pair, with NULL in every position.
#include <gtest/gtest.h>

#include <string>

#include "unit/support/expr_record.h"

namespace ombrix {
namespace {

using testing::DescribeValue;
using testing::ExprTestRecord;
using testing::PreparedExpression;

// An expression and the description its result must have. The same pair serves both test classes,
// which differ in how the expression is verified before it is evaluated.
struct ValueCase {
    const char* Text;
    // The prefix names the result type and is part of the check: "i:null" and "f:null" are
    // different answers, so a NULL must still carry the right type.
    const char* Expected;  // DescribeValue of the result
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ValueCase. Without it a failing case would be shown as the raw bytes of two pointers.
void PrintTo(const ValueCase& Case, std::ostream* Out) { *Out << Case.Text; }

// ExprConditions derives from this class to use the same record with the other way of verifying.
class ExprValues : public ::testing::TestWithParam<ValueCase> {
protected:
    static const ExprTestRecord& Data() {
        // Built on first use and then shared by the cases of both classes, so no case may depend
        // on changes to it.
        static const ExprTestRecord Record;
        return Record;
    }
};

// Values are verified as SQL verifies a computed column: without the Boolean rewrite.
TEST_P(ExprValues, Evaluate) {
    const ValueCase& Case = GetParam();
    // The constructor is inside the try block, so an engine error while preparing the expression
    // also ends as a failure that names the expression.
    try {
        // Aggregates are admitted because the conversion table also evaluates calls such as
        // SUM(qty) on a single record.
        PreparedExpression Expression(Data(), Case.Text, 0, testing::kFilterOptions | pmAllowAggregates, false);
        EXPECT_EQ(DescribeValue(Expression.Evaluate()), Case.Expected) << Case.Text;
        // A second evaluation (constant parts kept, patterns compiled) gives the same.
        EXPECT_EQ(DescribeValue(Expression.Evaluate()), Case.Expected) << Case.Text << " (again)";
    } catch (const EOMBRIXEngineError& E) {
        FAIL() << Case.Text << ": " << E.what();
    }
}

// Comparisons give True or False here, not NULL. That makes <> the exact opposite of =: "nint = 1"
// is False and "nint <> 1" True. "nint <= nint" holds through its equality part, while "nint < 1"
// is False. Strings differ from numbers in this: "empty < 'a'" is True because the NULL string is
// ordered as ''. Letter case counts, and 'a' sorts after 'B' as their byte values do. "nint =
// FALSE" is False, so NULL is not the same as FALSE even when comparing by truth.
const ValueCase kComparisons[] = {
    {"qty = 42", "b:True"},
    {"qty <> 42", "b:False"},
    {"qty >< 41", "b:True"},
    {"qty > 41", "b:True"},
    {"qty < 41", "b:False"},
    {"qty >= 42", "b:True"},
    {"qty <= 41", "b:False"},
    // NULL rules: equality treats two NULLs as equal, ordering is false against one NULL.
    {"nint = NULL", "b:True"},
    {"NULL = NULL", "b:True"},
    {"NULL <> 1", "b:True"},
    {"nint <> 1", "b:True"},
    {"nint = 1", "b:False"},
    {"1 = nint", "b:False"},
    {"nint < 1", "b:False"},
    {"nint > 1", "b:False"},
    {"nint <= nint", "b:True"},
    {"nint >= 1", "b:False"},
    {"nint IS NULL", "b:True"},
    {"qty IS NOT NULL", "b:True"},
    // Strings: a NULL string is the empty string when ordered; '' is NULL.
    {"empty = NULL", "b:True"},
    {"empty = ''", "b:True"},
    {"empty > 'a'", "b:False"},
    {"empty < 'a'", "b:True"},
    {"name = 'Alice'", "b:True"},
    {"name = 'alice'", "b:False"},
    {"name < 'Alicia'", "b:True"},
    {"name > 'Al'", "b:True"},
    {"'a' > 'B'", "b:True"},
    {"code = 'AB '", "b:True"},
    {"note = 'memo text'", "b:True"},
    {"note > name", "b:True"},
    // Numbers of different types.
    {"qty = 42.0", "b:True"},
    {"price > qty", "b:False"},
    {"small < cnt", "b:True"},
    {"big > qty", "b:True"},
    {"amount > 123", "b:True"},
    {"amount = 123.45", "b:True"},
    {"amount = CAST('123.450' AS DECIMAL(10, 3))", "b:True"},
    {"money > price", "b:True"},
    // Booleans compare by truth, also with integers.
    {"flag = TRUE", "b:True"},
    {"flag = 1", "b:True"},
    {"qty = TRUE", "b:True"},
    {"nint = FALSE", "b:False"},
    // Dates and times; a date meets a timestamp at midnight; texts become literals.
    {"born = '1990-05-17'", "b:True"},
    {"born < stamp", "b:True"},
    {"stamp > '2024-02-29'", "b:True"},
    {"stamp = '2024-02-29 08:15'", "b:True"},
    {"CAST(stamp AS DATE) = '2024-02-29'", "b:True"},
    {"CAST('2024-02-29' AS DATE) = CAST('2024-02-29 00:00' AS TIMESTAMP)", "b:True"},
    {"at > '12:00'", "b:True"},
    {"at = '13:45:30.25'", "b:True"},
    {"ancient < born", "b:True"},
    {"nstamp < stamp", "b:False"},
    {"bytes = bytes", "b:True"},
    {"bytes > bytes", "b:False"},
};
// Each case is numbered by its place in the table, so a row put in the middle renumbers the test
// names of those behind it.
INSTANTIATE_TEST_SUITE_P(Comparisons, ExprValues, ::testing::ValuesIn(kComparisons));

// Conditions are verified as a filter is: bare Boolean and integer operands of NOT, AND
// and OR, and the root, become comparisons with TRUE.
class ExprConditions : public ExprValues {};

TEST_P(ExprConditions, Evaluate) {
    const ValueCase& Case = GetParam();
    try {
        // The trailing arguments are left at their defaults, which is what gives the condition
        // form; ExprValues passes them explicitly.
        PreparedExpression Expression(Data(), Case.Text);
        EXPECT_EQ(DescribeValue(Expression.Evaluate()), Case.Expected) << Case.Text;
        // The second run uses the same prepared tree, so a value left behind by the first run
        // would show here.
        EXPECT_EQ(DescribeValue(Expression.Evaluate()), Case.Expected) << Case.Text << " (again)";
    } catch (const EOMBRIXEngineError& E) {
        FAIL() << Case.Text << ": " << E.what();
    }
}

// NULL counts as false in these operators and does not spread: "NULL AND TRUE" is False and "NOT
// NULL" is True. A bare integer counts as true when it is not zero, so 42 and -7 hold while the
// NULL column does not. In the last case flag is true, the IF gives FALSE, and the result comes
// from qty alone.
const ValueCase kLogic[] = {
    {"qty = 42 AND name = 'Alice'", "b:True"},
    {"qty = 1 AND qty / 0 = 1", "b:False"},
    {"qty = 42 OR nint = 1", "b:True"},
    {"qty = 1 OR nint = 1", "b:False"},
    {"NULL AND TRUE", "b:False"},
    {"NULL OR TRUE", "b:True"},
    {"NOT NULL", "b:True"},
    {"NOT (qty > 50)", "b:True"},
    {"NOT flag", "b:False"},
    // Bare Boolean and integer operands become comparisons with TRUE.
    {"flag", "b:True"},
    {"qty", "b:True"},
    {"nint", "b:False"},
    {"small AND flag", "b:True"},
    {"NOT nint", "b:True"},
    {"IF(flag THEN FALSE ELSE TRUE) OR qty", "b:True"},
};
// These rows need ExprConditions: a bare "qty" run through ExprValues would not be turned into a
// comparison with TRUE.
INSTANTIATE_TEST_SUITE_P(Logic, ExprConditions, ::testing::ValuesIn(kLogic));

// Division of integers gives a float, so 7 / 2 is 3.5. MOD takes the sign of the dividend: -7 MOD
// 3 is -1. Division by zero and results outside the type give NULL of the result type: 2147483647
// + 1 does not fit an integer, and big * big, 8.1e19, does not fit a large integer. A decimal
// keeps two places and rounds: 123.45 x 2.5 = 308.625 becomes 308.63. Decimal with float gives a
// float. Arithmetic on smallints gives an integer, but negation keeps the smallint type.
const ValueCase kArithmetic[] = {
    {"qty + 1", "i:43"},
    {"qty - 50", "i:-8"},
    {"qty * 2", "i:84"},
    {"qty / 4", "f:10.5"},
    {"7 / 2", "f:3.5"},
    {"qty MOD 5", "i:2"},
    {"-7 MOD 3", "i:-1"},
    {"7 MOD 0", "i:null"},
    {"7 / 0", "f:null"},
    {"qty / 0", "f:null"},
    {"-qty", "i:-42"},
    {"+qty", "i:42"},
    {"-2 * 3", "i:-6"},
    {"1 + 2 * 3 - 4", "i:3"},
    {"small + cnt", "i:64993"},
    {"small * small", "i:49"},
    {"big + qty", "l:9000000042"},
    {"big MOD 7", "l:5"},
    {"big / 2", "f:4500000000"},
    {"2147483647 + 1", "i:null"},
    {"big * big", "l:null"},
    {"-small", "si:7"},
    {"price * 2", "f:19"},
    {"price + qty", "f:51.5"},
    {"price - 0.5", "f:9"},
    {"money + 1", "m:20.99"},
    {"money * 2", "m:39.98"},
    {"amount + 1", "bcd:124.45"},
    {"amount * 2", "bcd:246.90"},
    {"amount / 3", "bcd:41.15"},
    {"amount - amount", "bcd:0.00"},
    {"-amount", "bcd:-123.45"},
    {"amount + 0.5", "f:123.95"},
    {"amount / 0", "bcd:null"},
    {"amount * CAST(2.5 AS DECIMAL(10, 1))", "bcd:308.63"},
    {"nint + 1", "i:null"},
    {"NULL + 1", "i:null"},
    {"qty * NULL", "i:null"},
    {"-nint", "i:null"},
    // Text "+": a NULL operand counts as the empty text.
    {"name + '!'", "s:'Alice!'"},
    {"name || ' ' || name", "s:'Alice Alice'"},
    {"empty + 'x'", "s:'x'"},
    {"empty + empty", "s:null"},
    {"note + '!'", "memo:'memo text!'"},
    {"note + name", "memo:'memo textAlice'"},
    // Dates, times and timestamps.
    {"born + 1", "d:1990-05-18"},
    {"born - 1", "d:1990-05-16"},
    {"1 + born", "d:1990-05-18"},
    {"born - born", "i:0"},
    {"CAST('2024-03-01' AS DATE) - CAST('2024-02-28' AS DATE)", "i:2"},
    {"stamp - born", "f:1066292100000"},
    {"stamp - at", "f:63844828169750"},
    {"stamp - stamp", "f:0"},
    {"at + 1000", "t:13:45:31.250"},
    {"at - at", "i:0"},
    {"at + 86400000", "t:13:45:30.250"},
    {"at - 49530251", "t:23:59:59.999"},
    {"stamp + 60000", "ts:2024-02-29 08:16"},
    {"stamp - 60000", "ts:2024-02-29 08:14"},
    {"nstamp + 1", "ts:null"},
    {"CAST('9999-12-31' AS DATE) + 1", "d:10000-01-01"},
    {"ancient - 1", "d:-0044-03-14"},
    {"CAST('0001-01-01' AS DATE) - 1", "d:0000-12-31"},
};
// The date rows above count in days, the time and timestamp rows in milliseconds. A time wraps at
// midnight: 13:45:30.250 is 49530250 ms, so adding 86400000 changes nothing and subtracting
// 49530251 gives -1, which is 23:59:59.999. Stamp minus born is 12341 days and 8 hours 15 minutes,
// 1066262400000 + 29700000 = 1066292100000. Dates may leave the years 1 to 9999: the day before
// 0001-01-01 is in year 0, and 9999-12-31 plus one day is in year 10000.
INSTANTIATE_TEST_SUITE_P(Arithmetic, ExprValues, ::testing::ValuesIn(kArithmetic));

// A NULL text matches no pattern, not even '%', and since '' is NULL the same holds for it; NOT
// LIKE then gives True. In 'abcabd' LIKE '%abd' the first "ab" is followed by "c", so the matcher
// has to go back and try a later start. An escaped % stands for itself, which is why 'axb' fails
// against 'a!%b'. BETWEEN with a NULL value is False and its NOT form True. IN compares by the
// equality rule for NULL, so a NULL column is found in (1, NULL) but not in (1, 2).
const ValueCase kPredicates[] = {
    {"name LIKE 'A%'", "b:True"},
    {"name LIKE 'a%'", "b:False"},
    {"name LIKE '_lice'", "b:True"},
    {"name LIKE '%ic%'", "b:True"},
    {"name LIKE 'Alice%'", "b:True"},
    {"name LIKE 'Alic'", "b:False"},
    {"'ab' LIKE 'a%'", "b:True"},
    {"'abc' LIKE 'a_c'", "b:True"},
    {"'abc' LIKE 'a'", "b:False"},
    {"'a%b' LIKE 'a!%b' ESCAPE '!'", "b:True"},
    {"'axb' LIKE 'a!%b' ESCAPE '!'", "b:False"},
    {"'a_b' LIKE 'a\\_b' ESCAPE '\\'", "b:True"},
    {"'abcabd' LIKE '%abd'", "b:True"},
    {"'abcab' LIKE '%ab%ab'", "b:True"},
    {"'a' LIKE 'a%%'", "b:True"},
    {"'' LIKE '%'", "b:False"},
    {"NULL LIKE '%'", "b:False"},
    {"empty LIKE '%'", "b:False"},
    {"empty NOT LIKE '%'", "b:True"},
    {"name LIKE NULL", "b:False"},
    {"name NOT LIKE 'B%'", "b:True"},
    {"note LIKE 'memo%'", "b:True"},
    {"name LIKE empty + 'Ali%'", "b:True"},
    {"qty BETWEEN 40 AND 50", "b:True"},
    {"qty NOT BETWEEN 40 AND 50", "b:False"},
    {"qty BETWEEN 43 AND 50", "b:False"},
    {"nint BETWEEN 1 AND 2", "b:False"},
    {"nint NOT BETWEEN 1 AND 2", "b:True"},
    {"name BETWEEN 'A' AND 'B'", "b:True"},
    {"born BETWEEN '1990-01-01' AND '1990-12-31'", "b:True"},
    {"price BETWEEN qty / 10 AND qty", "b:True"},
    {"qty IN (1, 42)", "b:True"},
    {"qty IN (1.5, 42.0)", "b:True"},
    {"qty NOT IN (1, 2)", "b:True"},
    {"nint IN (1, NULL)", "b:True"},
    {"nint NOT IN (1, NULL)", "b:False"},
    {"nint IN (1, 2)", "b:False"},
    {"name IN ('Bob', 'Alice')", "b:True"},
    {"born IN ('1990-05-17')", "b:True"},
};
// The patterns need not be constant: in "name LIKE empty + 'Ali%'" a column takes part, so the
// pattern is known only once the record is read. The empty column adds nothing and leaves 'Ali%'.
INSTANTIATE_TEST_SUITE_P(Predicates, ExprValues, ::testing::ValuesIn(kPredicates));

// Positions count from 1, and a start of 0 is taken as 1 with the full count kept, so 'abcdef'
// FROM 0 FOR 2 gives 'ab'. An empty result is NULL, but LENGTH, POS and OCCURS of an empty text
// give 0. REPLACE does not search its own output: 'xixix' with 'iii' for 'i' ends as 'xiiixiiix'.
// TRIM treats its first argument as a set of characters, so 'xy' strips the x's from both ends
// although "xy" itself does not occur. The result keeps the source's type, memo or fixed char.
const ValueCase kStringFunctions[] = {
    {"UPPER(name)", "s:'ALICE'"},
    {"LOWER(name)", "s:'alice'"},
    {"UCASE(name) + LCASE(name)", "s:'ALICEalice'"},
    {"UPPER(empty)", "s:null"},
    {"UPPER(note)", "memo:'MEMO TEXT'"},
    {"UPPER(code)", "fc:'AB '"},
    {"SUBSTRING(name FROM 2 FOR 3)", "s:'lic'"},
    {"SUBSTRING('abcdef' FROM 0 FOR 2)", "s:'ab'"},
    {"SUBSTRING(name, 3)", "s:'ice'"},
    {"SUBSTRING(name FROM 10)", "s:null"},
    {"SUBSTRING(name FROM 2 FOR -1)", "s:null"},
    {"SUBSTRING(empty FROM 1)", "s:null"},
    {"SUBSTRING(name FROM nint)", "s:null"},
    {"SUBSTRING(note FROM 6)", "memo:'text'"},
    {"REPLACE('l' WITH 'LL' IN name)", "s:'ALLice'"},
    {"REPLACE('x' WITH 'y' IN name)", "s:'Alice'"},
    {"REPLACE('Alice' WITH '' IN name)", "s:null"},
    {"REPLACE('i' WITH 'iii' IN 'xixix')", "s:'xiiixiiix'"},
    {"REPLACE(NULL WITH 'y' IN name)", "s:'Alice'"},
    {"REPLACE('l' WITH 'L' IN empty)", "s:null"},
    {"POS('ice' IN name)", "i:3"},
    {"POS('z' IN name)", "i:0"},
    {"POS('a' IN empty)", "i:0"},
    {"POSITION('l', name)", "i:2"},
    {"OCCURS('l' IN 'hello world')", "i:3"},
    {"OCCURS('a' IN empty)", "i:0"},
    {"TRIM(LEADING 'x' FROM 'xxabxx')", "s:'abxx'"},
    {"TRIM(TRAILING 'x' FROM 'xxabxx')", "s:'xxab'"},
    {"TRIM(BOTH 'x' FROM 'xxabxx')", "s:'ab'"},
    {"TRIM(BOTH 'xy' FROM 'xxabxx')", "s:'ab'"},
    {"ALLTRIM('  ab  ')", "s:'ab'"},
    {"LTRIM('  ab')", "s:'ab'"},
    {"RTRIM('ab  ')", "s:'ab'"},
    {"RTRIM(code)", "fc:'AB'"},
    {"TRIM(BOTH 'x' FROM 'xxx')", "s:null"},
    {"TRIM(BOTH 'x' FROM empty)", "s:null"},
    {"LENGTH(name)", "i:5"},
    {"LENGTH(empty)", "i:0"},
    {"LENGTH(code)", "i:3"},
    {"LENGTH(note)", "i:9"},
    {"LEFT(name FOR 2)", "s:'Al'"},
    {"RIGHT(name, 3)", "s:'ice'"},
    {"LEFT('abc', 0)", "s:null"},
    {"LEFT(name, -1)", "s:null"},
    {"RIGHT(name, 10)", "s:'Alice'"},
    {"LEFT(name, nint)", "s:null"},
    {"REPEAT('ab' FOR 3)", "s:'ababab'"},
    {"REPEAT(name FOR 2)", "s:'AliceAlice'"},
    {"REPEAT(name, 0)", "s:null"},
    {"REPEAT(name, nint)", "s:null"},
    {"CONCAT(name WITH '!')", "s:'Alice!'"},
    {"CONCAT(empty, 'x')", "s:'x'"},
    {"CONCAT(note, name)", "memo:'memo textAlice'"},
};
// A NULL or negative count gives NULL here, while one beyond the end is cut to the text:
// RIGHT(name, 10) returns all five characters.
INSTANTIATE_TEST_SUITE_P(Strings, ExprValues, ::testing::ValuesIn(kStringFunctions));

const ValueCase kConversions[] = {
    {"CAST(qty AS VARCHAR(10))", "s:'42'"},
    {"CAST('x12' AS INTEGER)", "i:null"},
    {"CAST(' 12 ' AS INTEGER)", "i:12"},
    {"CAST(price AS INTEGER)", "i:9"},
    {"CAST(-9.5 AS INTEGER)", "i:-9"},
    {"CAST(1e20 AS INTEGER)", "i:null"},
    {"CAST(price AS VARCHAR(10))", "s:'9.5'"},
    {"CAST(born AS VARCHAR(20))", "s:'1990-05-17'"},
    {"CAST(ancient AS VARCHAR(20))", "s:'-0044-03-15'"},
    {"CAST(at AS VARCHAR(20))", "s:'13:45:30.250'"},
    {"CAST(stamp AS VARCHAR(30))", "s:'2024-02-29 08:15'"},
    {"CAST(flag AS VARCHAR(5))", "s:'True'"},
    {"CAST(amount AS VARCHAR(20))", "s:'123.45'"},
    {"CAST(big AS VARCHAR(5))", "s:null"},
    {"CAST(big AS VARCHAR(10))", "s:'9000000000'"},
    {"CAST('true' AS BOOLEAN)", "b:True"},
    {"CAST('FALSE' AS BOOLEAN)", "b:False"},
    {"CAST('maybe' AS BOOLEAN)", "b:null"},
    {"CAST(qty AS BOOLEAN)", "b:True"},
    {"CAST(flag AS INTEGER)", "i:1"},
    {"CAST(amount AS INTEGER)", "i:123"},
    {"CAST(qty AS DECIMAL(10, 2))", "bcd:42.00"},
    {"CAST(price AS DECIMAL(10, 4))", "bcd:9.5000"},
    {"CAST('1.23456' AS DECIMAL(10, 3))", "bcd:1.235"},
    {"CAST(amount AS DECIMAL(10, 1))", "bcd:123.5"},
    {"CAST('abc' AS DECIMAL(10, 1))", "bcd:null"},
    {"CAST(amount AS FLOAT)", "f:123.45"},
    {"CAST(stamp AS DATE)", "d:2024-02-29"},
    {"CAST(stamp AS TIME)", "t:08:15"},
    {"CAST(born AS TIMESTAMP)", "ts:1990-05-17 00:00"},
    {"CAST(at AS TIMESTAMP)", "ts:0000-12-31 13:45:30.250"},
    {"CAST('2024-02-30' AS DATE)", "d:null"},
    {"CAST('2024-02-29' AS DATE)", "d:2024-02-29"},
    {"CAST('12:30' AS TIME)", "t:12:30"},
    {"CAST('25:00' AS TIME)", "t:null"},
    {"CAST('2024-02-29 10:00:01' AS TIMESTAMP)", "ts:2024-02-29 10:00:01"},
    {"CAST(NULL AS INTEGER)", "i:null"},
    {"CAST(nint AS VARCHAR(3))", "s:null"},
    {"CAST(big AS SMALLINT)", "si:null"},
    {"CAST(qty AS SMALLINT)", "si:42"},
    {"CAST(qty AS WORD)", "w:42"},
    {"CAST(small AS WORD)", "w:null"},
    {"CAST(qty AS FLOAT)", "f:42"},
    {"CAST(qty AS MONEY)", "m:42"},
    {"CAST(qty AS LARGEINT)", "l:42"},
    {"CAST(name AS CHAR(3))", "fc:'Ali'"},
    {"CAST(name AS BYTES(3))", "by:416C69"},
    {"CAST(name AS VARBYTES(6))", "vb:416C69636500"},
    {"CAST(bytes AS VARCHAR(2))", "s:'\x01\x02'"},
    {"CAST(note AS VARCHAR(4))", "s:'memo'"},
    {"CAST(name AS MEMO)", "memo:'Alice'"},
    {"CAST(qty AS MEMO)", "memo:'42'"},
    {"CAST(name AS GUID)", "g:'Alice'"},
    // Aggregates give their argument's value; the SQL layer accumulates.
    {"SUM(small)", "i:-7"},
    {"SUM(qty)", "l:42"},
    {"AVG(price)", "f:9.5"},
    {"MIN(name)", "s:'Alice'"},
    {"MAX(born)", "d:1990-05-17"},
    {"COUNT(nint)", "i:null"},
    {"COUNT(qty)", "i:1"},
    {"STDDEV(qty)", "f:42"},
    {"RUNSUM(amount)", "bcd:123.45"},
    {"LIST(name, ';')", "memo:'Alice'"},
};
// In the aggregate rows only the result type changes: SUM widens qty to a large integer but small
// to an integer, and STDDEV(qty) is simply 42 as a float. COUNT gives 1 for a value and NULL for
// NULL.
INSTANTIATE_TEST_SUITE_P(Conversions, ExprValues, ::testing::ValuesIn(kConversions));

// Weeks follow ISO 8601: Sunday 2021-01-03 still belongs to week 53 of 2020, and Monday 2021-01-04
// opens week 1. DAYOFWEEK counts from Sunday as 1, so Thursday 2024-02-29 is 5. The same day is
// number 60 of its year, 31 + 29. A part that the type does not have is 0, such as the hour of a
// date or the year of a time; only a NULL argument gives NULL.
const ValueCase kDateFunctions[] = {
    {"EXTRACT(YEAR FROM born)", "i:1990"},
    {"EXTRACT(MONTH FROM born)", "i:5"},
    {"EXTRACT(DAY FROM born)", "i:17"},
    {"EXTRACT(WEEK FROM '2024-02-29')", "i:9"},
    {"EXTRACT(WEEK FROM '2021-01-03')", "i:53"},
    {"EXTRACT(WEEK FROM '2021-01-04')", "i:1"},
    {"EXTRACT(DAYOFWEEK FROM '2024-02-29')", "i:5"},
    {"EXTRACT(DAYOFWEEK FROM '2024-03-03')", "i:1"},
    {"EXTRACT(DAYOFYEAR FROM '2024-02-29')", "i:60"},
    {"EXTRACT(DAYOFYEAR FROM '2023-12-31')", "i:365"},
    {"EXTRACT(HOUR FROM at)", "i:13"},
    {"EXTRACT(MINUTE FROM at)", "i:45"},
    {"EXTRACT(SECOND FROM at)", "i:30"},
    {"EXTRACT(MSECOND FROM at)", "i:250"},
    {"EXTRACT(HOUR FROM stamp)", "i:8"},
    {"EXTRACT(DAY FROM stamp)", "i:29"},
    {"EXTRACT(HOUR FROM born)", "i:0"},
    {"EXTRACT(YEAR FROM at)", "i:0"},
    {"EXTRACT(YEAR FROM '12:30')", "i:0"},
    {"EXTRACT(YEAR FROM nstamp)", "i:null"},
    {"EXTRACT(YEAR FROM ancient)", "i:-44"},
    {"EXTRACT(YEAR FROM CAST('9999-12-31' AS DATE) + 1)", "i:10000"},
    {"EXTRACT(DAYOFWEEK FROM CAST('0001-01-01' AS DATE))", "i:2"},
    {"EXTRACT(DAYOFWEEK FROM CAST('0001-01-01' AS DATE) - 1)", "i:1"},
    {"YEARSFROMMSECS(31536000000)", "i:1"},
    {"DAYSFROMMSECS(86400000)", "i:1"},
    {"HOURSFROMMSECS(7200000)", "i:2"},
    {"MINSFROMMSECS(125000)", "i:2"},
    {"SECSFROMMSECS(125000)", "i:5"},
    {"MSECSFROMMSECS(125001)", "i:1"},
    {"DAYSFROMMSECS(stamp - born)", "i:296"},
    {"YEARSFROMMSECS(nint)", "i:null"},
};
// The FROMMSECS functions split a duration into parts, each without the larger units. 125000 ms
// are 2 minutes and 5 seconds, so SECSFROMMSECS gives 5 and not 125. A year has 365 days here:
// stamp minus born is 12341 whole days, and 12341 - 33 x 365 = 296.
INSTANTIATE_TEST_SUITE_P(Dates, ExprValues, ::testing::ValuesIn(kDateFunctions));

// The result type is common to all branches, whichever one is taken: the integer 1 comes back as a
// float because the other branch is 2.5, and a date as a timestamp at midnight. A NULL condition
// takes the ELSE branch, and a CASE without ELSE gives NULL of the branch type. CASE and NULLIF
// compare with the equality used for =, so WHEN NULL does match a NULL column. COALESCE passes
// over the empty string because it is NULL.
const ValueCase kConditionals[] = {
    {"IF(qty > 40 THEN 'big' ELSE 'small')", "s:'big'"},
    {"IF(nint THEN 1 ELSE 2)", "i:2"},
    {"IF(qty > 40 THEN 1 ELSE 2.5)", "f:1"},
    {"IF(flag, born, stamp)", "ts:1990-05-17 00:00"},
    {"IFNULL(nint THEN 0 ELSE nint)", "i:0"},
    {"IFNULL(qty THEN 0 ELSE qty)", "i:42"},
    {"COALESCE(nint, qty)", "i:42"},
    {"COALESCE(nint, NULL)", "i:null"},
    {"COALESCE(empty, name, 'x')", "s:'Alice'"},
    {"NULLIF(qty, 42)", "i:null"},
    {"NULLIF(qty, 1)", "i:42"},
    {"NULLIF(nint, NULL)", "i:null"},
    {"CASE qty WHEN 1 THEN 'one' WHEN 42 THEN 'answer' ELSE 'other' END", "s:'answer'"},
    {"CASE WHEN qty < 0 THEN 'negative' END", "s:null"},
    {"CASE WHEN nint = 1 THEN 1 ELSE 2 END", "i:2"},
    {"CASE nint WHEN NULL THEN 'null' ELSE 'value' END", "s:'null'"},
};
INSTANTIATE_TEST_SUITE_P(Conditionals, ExprValues, ::testing::ValuesIn(kConditionals));

// ROUND takes halves away from zero, so 9.5 gives 10 and -9.5 gives -10, while TRUNCATE just drops
// the digits. A negative number of places rounds left of the point: 1234.5 to -2 places is 1200. A
// decimal keeps its two places, so 123.45 rounded to one place prints as 123.50. Arguments outside
// a function's domain, as in SQRT(-1), LOG(0) or ACOS(2), and results too large for a float, as in
// EXP(1000), give NULL rather than an infinity or an error.
const ValueCase kNumberFunctions[] = {
    {"ABS(small)", "si:7"},
    {"ABS(-2.5)", "f:2.5"},
    {"ABS(-amount)", "bcd:123.45"},
    {"ABS(nint)", "i:null"},
    {"ROUND(price)", "f:10"},
    {"ROUND(-9.5)", "f:-10"},
    {"ROUND(2.375 TO 2)", "f:2.38"},
    {"ROUND(1234.5 TO (-2))", "f:1200"},
    {"TRUNCATE(price)", "f:9"},
    {"TRUNC(-9.5)", "f:-9"},
    {"ROUND(amount TO 1)", "bcd:123.50"},
    {"TRUNCATE(amount TO 1)", "bcd:123.40"},
    {"ROUND(-amount TO 1)", "bcd:-123.50"},
    {"ROUND(amount)", "bcd:123.00"},
    {"ROUND(qty)", "i:42"},
    {"ROUND(price TO nint)", "f:null"},
    {"MOD(7, 3)", "i:1"},
    {"MOD(-7, 3)", "i:-1"},
    {"MOD(7, 0)", "i:null"},
    {"MOD(big, 7)", "l:5"},
    {"ACOS(1)", "f:0"},
    {"ACOS(2)", "f:null"},
    {"ASIN(0)", "f:0"},
    {"ASIN(-2)", "f:null"},
    {"ATAN(0)", "f:0"},
    {"ATAN2(0, 1)", "f:0"},
    {"COS(0)", "f:1"},
    {"COT(0)", "f:null"},
    {"DEGREES(PI)", "f:180"},
    {"EXP(0)", "f:1"},
    {"EXP(1000)", "f:null"},
    {"LOG(1)", "f:0"},
    {"LOG(0)", "f:null"},
    {"LOG10(100)", "f:2"},
    {"LOG10(-1)", "f:null"},
    {"RADIANS(180)", "f:3.141592653589793"},
    {"SIN(0)", "f:0"},
    {"SQRT(16)", "f:4"},
    {"SQRT(-1)", "f:null"},
    {"TAN(0)", "f:0"},
    {"POWER(2 TO 10)", "f:1024"},
    {"POWER(nint, 2)", "f:null"},
    {"PI", "f:3.141592653589793"},
    {"CEILING(price)", "l:10"},
    {"CEIL(-9.5)", "l:-9"},
    {"FLOOR(price)", "l:9"},
    {"FLOOR(amount)", "l:123"},
    {"CEILING(1e300)", "l:null"},
    {"SIGN(small)", "i:-1"},
    {"SIGN(0)", "i:0"},
    {"SIGN(price)", "i:1"},
    {"SIGN(nint)", "i:null"},
    {"LASTAUTOINC('Orders')", "i:0"},
    {"IDENT_CURRENT('Orders')", "i:0"},
    {"TEXTSEARCH('memo' IN note)", "b:False"},
    {"TEXTOCCURS('memo' IN note)", "i:0"},
};
// CEILING and FLOOR return a large integer even for a float or decimal, so a value beyond that
// range, 1e300, gives NULL. CEILING goes up, not away from zero: -9.5 becomes -9.
INSTANTIATE_TEST_SUITE_P(Numbers, ExprValues, ::testing::ValuesIn(kNumberFunctions));

// UTF-8 text in the ANSI Standard locale: characters are never split, casing touches the
// ASCII letters only.
const ValueCase kUtf8[] = {
    {"LENGTH(utf)", "i:9"},
    {"UPPER(utf)", "s:'GR\xC3\xBC\xC3\x9F" "E, \xE6\x97\xA5\xE6\x9C\xAC'"},
    {"LOWER('\xC3\x84" "B')", "s:'\xC3\x84" "b'"},
    {"SUBSTRING(utf FROM 3 FOR 2)", "s:'\xC3\xBC\xC3\x9F'"},
    {"LEFT(utf, 3)", "s:'Gr\xC3\xBC'"},
    {"RIGHT(utf, 2)", "s:'\xE6\x97\xA5\xE6\x9C\xAC'"},
    {"POS('\xE6\x97\xA5' IN utf)", "i:8"},
    {"OCCURS('\xC3\xBC' IN utf + utf)", "i:2"},
    {"utf LIKE 'Gr_\xC3\x9F" "e%'", "b:True"},
    {"utf LIKE '%\xE6\x97\xA5_'", "b:True"},
    {"utf LIKE '%\xE6\x97\xA5__'", "b:False"},
    {"TRIM(BOTH '\xE6\x97\xA5' FROM '\xE6\x97\xA5\xE6\x97\xA5x\xE6\x97\xA5')", "s:'x'"},
    {"REPLACE('\xC3\x9F' WITH 'ss' IN utf)", "s:'Gr\xC3\xBCsse, \xE6\x97\xA5\xE6\x9C\xAC'"},
    {"CAST(utf AS VARCHAR(3))", "s:'Gr'"},
    {"CAST(utf AS VARCHAR(4))", "s:'Gr\xC3\xBC'"},
    {"LEFT(utf + utf, 11)", "s:'Gr\xC3\xBC\xC3\x9F" "e, \xE6\x97\xA5\xE6\x9C\xAC" "Gr'"},
    {"REPEAT('\xE6\x97\xA5' FOR 2)", "s:'\xE6\x97\xA5\xE6\x97\xA5'"},
    {"utf = 'Gr\xC3\xBC\xC3\x9F" "e, \xE6\x97\xA5\xE6\x9C\xAC'", "b:True"},
    {"utf > 'Gr\xC3\xBC'", "b:True"},
};
// The utf column has 9 characters in 15 bytes. Character functions count characters, so LEFT(utf +
// utf, 11) takes the first nine and two more, and "_" matches one three-byte character. CAST to
// VARCHAR counts bytes: three bytes would end inside the third character, so only 'Gr' remains,
// while four hold it whole. Literals are split after an escape wherever the next letter is a hex
// digit and would be read as part of it.
INSTANTIATE_TEST_SUITE_P(Utf8, ExprValues, ::testing::ValuesIn(kUtf8));

}  // namespace
}  // namespace ombrix
