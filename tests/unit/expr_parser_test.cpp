// The expression lexer and parser: the tree each text gives, the errors with their
// positions, the token operations the SQL parser drives, the packed form and the import
// tokenizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/expr/ombrix_expr_parser.h"
#include "engine/expr/ombrix_expr_token.h"
#include "unit/support/expr_support.h"

namespace ombrix {
namespace {

using testing::CatchEngineError;
using testing::kFilterOptions;
using testing::kSqlOptions;
using testing::ParseWhole;
using testing::PrintTree;

// One row of the tree table: Text is parsed under Options and the printed result must equal Tree.
// Trees are written in prefix form, with the operator first and then its operands. Constants carry
// a type tag, so i:1 is an integer, l: a 64-bit integer, f: a float, s: a string and b: a boolean.
// Columns stand in square brackets, and null and ? are printed as themselves.
struct ParseCase {
    const char* Text;
    TOMBRIXParseModifiers Options;
    const char* Tree;
};

class ExprParseTrees : public ::testing::TestWithParam<ParseCase> {};

// Each row gets a parser of its own, so nothing left over from one text can change the result of
// the next.
TEST_P(ExprParseTrees, GivesTheTree) {
    const ParseCase& Case = GetParam();
    TOMBRIXExprParser Parser;
    testing::SetUpFilterParser(Parser);
    std::unique_ptr<TOMBRIXExprToken> Tree;
    // An engine error here means that the parser refused a text it should accept. Catching it lets
    // the failure name the text, and FAIL leaves the test body at once, so an empty Tree never
    // reaches PrintTree.
    try {
        Tree = ParseWhole(Parser, Case.Text, Case.Options);
    } catch (const EOMBRIXEngineError& E) {
        FAIL() << Case.Text << ": " << E.what();
    }
    EXPECT_EQ(PrintTree(Tree.get()), Case.Tree) << Case.Text;
}

// Short names keep each table row on one line. F rows use the filter rules and S rows the SQL
// rules, which also admit qualified names, *, ? and aggregates. A few rows pass 0 instead to show
// what holds when no option is set.
constexpr TOMBRIXParseModifiers F = kFilterOptions;
constexpr TOMBRIXParseModifiers S = kSqlOptions;

// The expected text shows grouping that the input only implies. In 1 + 2 * 3 - 4 / 5 the product
// and the quotient are built first, the sum becomes the left side and the subtraction ends up as
// the root. Several spellings share one operator: IS NULL becomes = with null, UCASE becomes
// UPPER, and NOT before LIKE, IN or BETWEEN is folded into the operator instead of adding a NOT
// node. Whole numbers widen by size: 2147483647 stays i:, 2147483648 becomes l:, and a value
// beyond 64 signed bits becomes f:.
const ParseCase kParseCases[] = {
    // Comparisons, formed from one-character tokens.
    {"a = 1", F, "(= [a] i:1)"},
    {"a <> 1", F, "(<> [a] i:1)"},
    {"a >< 1", F, "(<> [a] i:1)"},
    {"a < = 1", F, "(<= [a] i:1)"},
    {"a>=1", F, "(>= [a] i:1)"},
    {"a < 1", F, "(< [a] i:1)"},
    {"a > 1", F, "(> [a] i:1)"},
    // Precedence: AND binds tighter than OR, NOT takes the whole comparison.
    {"NOT a = 1 AND b = 2 OR c = 3", F, "(OR (AND (NOT (= [a] i:1)) (= [b] i:2)) (= [c] i:3))"},
    {"a = 1 or b = 2 and c = 3", F, "(OR (= [a] i:1) (AND (= [b] i:2) (= [c] i:3)))"},
    {"(a = 1 OR b = 2) AND c", F, "(AND (OR (= [a] i:1) (= [b] i:2)) [c])"},
    // Arithmetic: a sign takes the first factor only; left to right within a level.
    {"-2 * 3", F, "(* (- i:2) i:3)"},
    {"1 + 2 * 3 - 4 / 5", F, "(- (+ i:1 (* i:2 i:3)) (/ i:4 i:5))"},
    {"7 MOD 2", F, "(MOD i:7 i:2)"},
    {"a || 'x'", F, "(+ [a] s:'x')"},
    {"+a", F, "(+ [a])"},
    // Extended predicates.
    {"a BETWEEN 1 AND 5", F, "(BETWEEN [a] i:1 i:5)"},
    {"a NOT BETWEEN 1 AND 5 AND b", F, "(AND (NOTBETWEEN [a] i:1 i:5) [b])"},
    {"a LIKE 'x%'", F, "(LIKE [a] s:'x%')"},
    {"a NOT LIKE 'x!%' ESCAPE '!'", F, "(NOTLIKE [a] s:'x!%' s:'!')"},
    {"a IN (1, 2, NULL)", F, "(IN [a] i:1 i:2 null)"},
    {"a NOT IN (1)", F, "(NOTIN [a] i:1)"},
    {"a IS NULL", F, "(= [a] null)"},
    {"a IS NOT NULL", F, "(<> [a] null)"},
    // Constants.
    {"2147483647", F, "i:2147483647"},
    {"2147483648", F, "l:2147483648"},
    {"12345678901234567890", F, "f:1.2345678901234567e+19"},
    {"1.5e3", F, "f:1500"},
    {".5", F, "f:0.5"},
    {"2.", F, "f:2"},
    {"'it''s'", F, "s:'it's'"},
    {"''", F, "null"},
    {"#65", F, "s:'A'"},
    {"TRUE", F, "b:True"},
    {"false", F, "b:False"},
    {"NULL", F, "null"},
    // Names: bracketed and double-quoted names are columns, trimmed.
    {"[ my col ] = \"my col\"", F, "(= [my col] [my col])"},
    {"Name$1@x! = _b", F, "(= [Name$1@x!] [_b])"},
    {"t.a = u.\"b c\"", S, "(= [t.a] [u.b c])"},
    {"*", S, "[*]"},
    {"t.*", S, "[t.*]"},
    {"a = ?", S, "(= [a] ?)"},
    // Comments and line ends.
    {"a /* one\r\n two */ = -- rest\n 1", F, "(= [a] i:1)"},
    // Functions.
    {"UPPER(a) = UCASE(b)", F, "(= (UPPER [a]) (UPPER [b]))"},
    {"LOWER(a) || LCASE(a)", F, "(+ (LOWER [a]) (LOWER [a]))"},
    {"LEFT(a FOR 2) || RIGHT(a, 2) || REPEAT(a FOR 3)", F, "(+ (+ (LEFT [a] i:2) (RIGHT [a] i:2)) (REPEAT [a] i:3))"},
    {"CONCAT(a WITH 'x')", F, "(CONCAT [a] s:'x')"},
    {"LENGTH(a)", F, "(LENGTH [a])"},
    {"SUBSTRING(a FROM 2 FOR 3)", F, "(SUBSTRING [a] i:2 i:3)"},
    {"SUBSTRING(a, 2)", F, "(SUBSTRING [a] i:2)"},
    {"REPLACE('a' WITH 'b' IN c)", F, "(REPLACE s:'a' s:'b' [c])"},
    {"POS('a' IN b) + POSITION('a', b) + OCCURS('a' IN b)", F,
     "(+ (+ (POS s:'a' [b]) (POS s:'a' [b])) (OCCURS s:'a' [b]))"},
    {"CAST(a + 1 AS VARCHAR(20))", F, "(CAST (+ [a] i:1) i:20)"},
    {"CAST(a, DECIMAL(10, 2))", F, "(CAST [a] i:10 i:2)"},
    {"CAST(a AS INTEGER)", F, "(CAST [a])"},
    {"TRIM(LEADING 'x' FROM a)", F, "(TRIMLEADING s:'x' [a])"},
    {"TRIM(TRAILING 'x', a)", F, "(TRIMTRAILING s:'x' [a])"},
    {"TRIM(BOTH 'x' FROM a)", F, "(TRIMBOTH s:'x' [a])"},
    {"ALLTRIM(a) || LTRIM(a) || RTRIM(a)", F,
     "(+ (+ (TRIMBOTH s:' ' [a]) (TRIMLEADING s:' ' [a])) (TRIMTRAILING s:' ' [a]))"},
    {"EXTRACT(YEAR FROM d)", F, "(EXTRACTYEAR [d])"},
    {"EXTRACT(dayofweek, d)", F, "(EXTRACTDAYOFWEEK [d])"},
    {"EXTRACT(MSECOND FROM d)", F, "(EXTRACTMSECOND [d])"},
    {"YEARSFROMMSECS(m) + MSECSFROMMSECS(m)", F, "(+ (YEARSFROMMSECS [m]) (MSECSFROMMSECS [m]))"},
    {"ABS(x) + ROUND(x TO 2) + TRUNC(x) + TRUNCATE(x, 1)", F,
     "(+ (+ (+ (ABS [x]) (ROUND [x] i:2)) (TRUNCATE [x])) (TRUNCATE [x] i:1))"},
    {"MOD(7, 2) + ATAN2(y, x) + POWER(2 TO 3)", F, "(+ (+ (MOD i:7 i:2) (ATAN2 [y] [x])) (POWER i:2 i:3))"},
    {"CEIL(x) + CEILING(x) + FLOOR(x) + SIGN(x)", F, "(+ (+ (+ (CEILING [x]) (CEILING [x])) (FLOOR [x])) (SIGN [x]))"},
    {"PI + PI() + RAND + RAND() + RAND(10) + RAND(RANGE 10)", F,
     "(+ (+ (+ (+ (+ (PI) (PI)) (RAND)) (RAND)) (RAND i:10)) (RAND i:10))"},
    {"IF(a > 1 THEN 'x' ELSE 'y')", F, "(IF (> [a] i:1) s:'x' s:'y')"},
    {"IF(a LIKE 'x%', 1, 2)", 0, "(IF (LIKE [a] s:'x%') i:1 i:2)"},
    {"IFNULL(a THEN 0 ELSE a)", F, "(IFNULL [a] i:0 [a])"},
    {"NULLIF(a, 1)", F, "(NULLIF [a] i:1)"},
    {"COALESCE(a, b, 1)", F, "(COALESCE [a] [b] i:1)"},
    {"CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' ELSE 'z' END", F,
     "(CASE (CASEOPTION (= [a] i:1) (= [a] i:2)) (CASERESULT s:'x' s:'y' s:'z'))"},
    {"CASE WHEN a > 1 THEN 1 END", F, "(CASE (CASEOPTION (> [a] i:1)) (CASERESULT i:1 null))"},
    {"CURRENT_DATE + 1", F, "(+ (CURDATE) i:1)"},
    {"CURRENT_TIME() < CURRENT_TIMESTAMP", F, "(< (CURTIME) (CURTIMESTAMP))"},
    {"CURRENT_GUID", F, "(CURGUID)"},
    {"TEXTSEARCH('big cat' IN memo)", F, "(TEXTSEARCH s:'big cat' [memo])"},
    {"TEXTOCCURS('cat', memo)", F, "(TEXTOCCURS s:'cat' [memo])"},
    {"LASTAUTOINC('t') + IDENT_CURRENT('t')", F, "(+ (LASTAUTOINC s:'t') (IDENTCURRENT s:'t'))"},
    {"ACOS(x)+ASIN(x)+ATAN(x)+COS(x)+COT(x)+DEGREES(x)+EXP(x)+LOG(x)+LOG10(x)+RADIANS(x)+SIN(x)+SQRT(x)+TAN(x)", F,
     "(+ (+ (+ (+ (+ (+ (+ (+ (+ (+ (+ (+ (ACOS [x]) (ASIN [x])) (ATAN [x])) (COS [x])) (COT [x])) (DEGREES [x])) "
     "(EXP [x])) (LOG [x])) (LOG10 [x])) (RADIANS [x])) (SIN [x])) (SQRT [x])) (TAN [x]))"},
    // Aggregates where they are allowed.
    {"COUNT(*) + SUM(a) + AVG(a) + MIN(a) + MAX(a) + RUNSUM(a) + STDDEV(a)", S,
     "(+ (+ (+ (+ (+ (+ (COUNT [*]) (SUM [a])) (AVG [a])) (MIN [a])) (MAX [a])) (RUNSUM [a])) (STDDEV [a]))"},
    {"LIST(a, ';')", S, "(LIST [a] s:';')"},
};

// ValuesIn makes one test instance per row, so a failing text does not stop the rest. The rows
// hold pointers to string literals, which live for the whole run, so copying a row is enough.
INSTANTIATE_TEST_SUITE_P(Texts, ExprParseTrees, ::testing::ValuesIn(kParseCases));

// One row of the error table. Message is the bare message without its position, and Line and
// Column both count from 1.
struct ErrorCase {
    const char* Text;
    TOMBRIXParseModifiers Options;
    const char* Message;
    uint32_t Line;
    uint32_t Column;
};

class ExprParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ExprParseErrors, RaisesTheMessageAtItsPosition) {
    const ErrorCase& Case = GetParam();
    TOMBRIXExprParser Parser;
    testing::SetUpFilterParser(Parser);
    // The lambda lets CatchEngineError run the parse and hand back what was raised as plain
    // fields, so that the code, message and position can be checked one by one.
    const testing::CaughtError Error = CatchEngineError([&] { ParseWhole(Parser, Case.Text, Case.Options); });
    // This has to come first and has to stop the test: if nothing was raised, the other fields
    // describe no error and the checks below would only add noise.
    ASSERT_TRUE(Error.Raised) << Case.Text;
    EXPECT_EQ(Error.Code, OMBRIX_INVALIDFILTER);
    EXPECT_EQ(Error.Message, Case.Message) << Case.Text;
    EXPECT_EQ(Error.Line, Case.Line) << Case.Text;
    EXPECT_EQ(Error.Column, Case.Column) << Case.Text;
    EXPECT_NE(Error.Text.find("Filter error for the table 'Orders' - " + std::string(Case.Message) + " at line " +
                              std::to_string(Case.Line) + ", column " + std::to_string(Case.Column)),
              std::string::npos)
        << Error.Text;
}

const ErrorCase kErrorCases[] = {
    // Lexer: unclosed quotes, brackets and comments.
    {"a = 'abc", F, "Missing ' in filter expression", 1, 5},
    {"a = 'abc\n'", F, "Missing ' in filter expression", 1, 5},
    {"a = 1 OR\n  b = 'x", F, "Missing ' in filter expression", 2, 7},
    {"a = [abc", F, "Missing ] in filter expression", 1, 5},
    {"a = \"abc", F, "Missing \" in filter expression", 1, 5},
    {"a /* never closed", F, "Missing / in filter expression", 1, 3},
    // Missing and unexpected tokens.
    {"(a = 1", F, "Missing ) in filter expression", 1, 7},
    {"a = ", F, "Missing expression in filter expression", 1, 5},
    {"a = )", F, "Expected expression but instead found ) in filter expression", 1, 5},
    {"a = 1 = 2", F, "Invalid expression = found  in filter expression", 1, 7},
    {"a = 1 b", F, "Invalid expression b found  in filter expression", 1, 7},
    {"a | b", F, "Expected | but instead found b in filter expression", 1, 5},
    {"#256 = a", F, "Expected character constant but instead found #256 in filter expression", 1, 1},
    {"a = # 1", F, "Expected character constant but instead found # in filter expression", 1, 5},
    {"1e999 = a", F, "Expected numeric expression but instead found 1e999 in filter expression", 1, 1},
    {"1.2.3 = a", F, "Expected numeric expression but instead found 1.2.3 in filter expression", 1, 1},
    // What a filter may not contain.
    {"a = ?", F, "Invalid expression ? found  in filter expression", 1, 5},
    {"SUM(a) > 1", F, "Invalid expression SUM found  in filter expression", 1, 1},
    {"t.a = 1", F, "Invalid expression . found  in filter expression", 1, 2},
    {"* = 1", F, "Invalid expression * found  in filter expression", 1, 1},
    {"a LIKE 'x'", 0, "Invalid expression LIKE found  in filter expression", 1, 3},
    {"a NOT IN (1)", 0, "Invalid expression NOT found  in filter expression", 1, 3},
    {"a IN (SELECT b FROM t)", F, "Invalid expression SELECT found  in filter expression", 1, 7},
    {"* = 1", S, "Invalid expression * found  in filter expression", 1, 1},
    {"1 + *", S, "Invalid expression * found  in filter expression", 1, 5},
    {"t.* + 1", S, "Invalid expression t.* found  in filter expression", 1, 1},
    {"COUNT(SUM(a))", S, "Invalid expression SUM found  in filter expression", 1, 7},
    {"t. = 1", S, "Expected identifier but instead found = in filter expression", 1, 4},
    // Predicates.
    {"a IS 1", F, "Expected NULL but instead found 1 in filter expression", 1, 6},
    {"a NOT 1", F, "Expected BETWEEN, LIKE, or IN but instead found 1 in filter expression", 1, 7},
    {"a BETWEEN 1 5", F, "Expected AND but instead found 5 in filter expression", 1, 13},
    {"a IN 1", F, "Expected ( but instead found 1 in filter expression", 1, 6},
    {"a IN (1, 2", F, "Missing ) in filter expression", 1, 11},
    // Function syntax.
    {"UPPER a", F, "Expected ( but instead found a in filter expression", 1, 7},
    {"UPPER(a", F, "Missing ) in filter expression", 1, 8},
    {"LEFT(a 2)", F, "Expected FOR or , but instead found 2 in filter expression", 1, 8},
    {"CONCAT(a 2)", F, "Expected WITH or , but instead found 2 in filter expression", 1, 10},
    {"SUBSTRING(a 2)", F, "Expected FROM or , but instead found 2 in filter expression", 1, 13},
    {"POS(a b)", F, "Expected IN or , but instead found b in filter expression", 1, 7},
    {"REPLACE(a WITH b c)", F, "Expected IN or , but instead found c in filter expression", 1, 18},
    {"CAST(a INTEGER)", F, "Expected AS or , but instead found INTEGER in filter expression", 1, 8},
    {"CAST(a AS STRING)", F, "Expected SQL data type but instead found STRING in filter expression", 1, 11},
    {"CAST(a AS VARCHAR)", F, "Expected ( but instead found ) in filter expression", 1, 18},
    {"POWER(2 3)", F, "Expected TO or , but instead found 3 in filter expression", 1, 9},
    {"IF(a b)", F, "Expected THEN or , but instead found b in filter expression", 1, 6},
    {"IF(a THEN b c)", F, "Expected ELSE or , but instead found c in filter expression", 1, 13},
    {"MOD(a 2)", F, "Expected , but instead found 2 in filter expression", 1, 7},
    {"NULLIF(a)", F, "Expected , but instead found ) in filter expression", 1, 9},
    {"CASE 1 THEN 2 END", F, "Expected WHEN but instead found THEN in filter expression", 1, 8},
    {"CASE WHEN a 1 END", F, "Expected THEN but instead found 1 in filter expression", 1, 13},
    {"CASE WHEN a THEN 1", F, "Missing END in filter expression", 1, 19},
    {"TRIM(a FROM b)", F, "Expected LEADING, TRAILING, or BOTH but instead found a in filter expression", 1, 6},
    {"EXTRACT(CENTURY FROM d)", F,
     "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but instead found "
     "CENTURY in filter expression",
     1, 9},
    {"EXTRACT(YEAR d)", F, "Expected FROM or , but instead found d in filter expression", 1, 14},
    {"UPPER(a = b)", F, "Expected ) but instead found = in filter expression", 1, 9},
};

INSTANTIATE_TEST_SUITE_P(Texts, ExprParseErrors, ::testing::ValuesIn(kErrorCases));

TEST(ExprParser, NodesKnowTheirTextAndPosition) {
    TOMBRIXExprParser Parser;
    testing::SetUpFilterParser(Parser);
    // The uneven blanks and the line break are deliberate: they show whether a node keeps the
    // source text or rebuilds it, and they make the positions below differ from those of a tidily
    // spaced text.
    Parser.SetExpression("qty  >  10\n  AND name LIKE 'A%'", 1, 1);
    // SetExpression only loads the text. The parse begins at the current token, so the first token
    // has to be read before ParseExpression1 is called.
    Parser.NextToken();
    auto Tree = Parser.ParseExpression1(kFilterOptions);
    ASSERT_EQ(Tree->FTokenOperator, eoAND);
    // The root's literal covers the whole source span, including the double blanks and the line
    // break.
    EXPECT_EQ(Tree->FTokenLiteral, "qty  >  10\n  AND name LIKE 'A%'");
    const TOMBRIXExprToken* Compare = Tree->FLeftExpToken.get();
    EXPECT_EQ(Compare->FTokenLiteral, "qty  >  10");
    EXPECT_EQ(Compare->FRightExpToken->FTokenLiteral, "10");
    // Columns 1 to 3 hold qty, 4 and 5 are blank, 6 holds the > sign, and 7 and 8 are blank, which
    // puts 10 at column 9.
    EXPECT_EQ(Compare->FRightExpToken->FColumn, 9u);
    const TOMBRIXExprToken* Like = Tree->FRightExpToken.get();
    EXPECT_EQ(Like->FTokenLiteral, "name LIKE 'A%'");
    EXPECT_EQ(Like->FLine, 2u);
    EXPECT_EQ(Like->FColumn, 7u);
    // Argument 0 is the tested value and argument 1 the pattern. The pattern's literal keeps its
    // quotes, unlike its value.
    EXPECT_EQ(Like->GetArgumentExpToken(1)->FTokenLiteral, "'A%'");
    // A child links back to its parent. Code that moves a node to another parent has to keep this
    // link in step with the owning pointer.
    EXPECT_EQ(Like->FUpperExpToken, Tree.get());
    EXPECT_EQ(Like->FDataType, dtBoolean);

    // A signed operand is the exception to the source-span rule: the literal joins the sign and
    // the operand, so the blanks between them are dropped.
    auto Sign = ParseWhole(Parser, "-  x", kFilterOptions);
    EXPECT_EQ(Sign->FTokenLiteral, "-x");
}

TEST(ExprParser, OffsetsNumberLinesAndColumns) {
    TOMBRIXExprParser Parser;
    testing::SetUpFilterParser(Parser);
    Parser.SetExpression("a =\n (b", 5, 10);
    Parser.NextToken();
    const testing::CaughtError Error = CatchEngineError([&] { Parser.ParseExpression1(kFilterOptions); });
    ASSERT_TRUE(Error.Raised);
    EXPECT_EQ(Error.Message, "Missing ) in filter expression");
    EXPECT_EQ(Error.Line, 6u);
    EXPECT_EQ(Error.Column, 13u);
}

TEST(ExprParser, SqlErrorsUseTheStatementCode) {
    TOMBRIXExprParser Parser;
    // The filter set-up is left out here. The error code and context set on the parser choose the
    // wording, so the same syntax error reads as an SQL parsing error and names the statement in
    // place of a filter.
    Parser.FErrorCode = OMBRIX_SQLPARSE;
    Parser.FErrorContext = "SELECT SQL statement";
    const testing::CaughtError Error = CatchEngineError([&] { ParseWhole(Parser, "UPPER(a", kSqlOptions); });
    ASSERT_TRUE(Error.Raised);
    EXPECT_EQ(Error.Code, OMBRIX_SQLPARSE);
    EXPECT_NE(Error.Text.find("SQL parsing error - Missing ) in SELECT SQL statement at line 1, column 8"),
              std::string::npos)
        << Error.Text;
}

TEST(ExprParser, DeepNestingIsRefusedNotOverflowed) {
    TOMBRIXExprParser Parser;
    testing::SetUpFilterParser(Parser);
    // Each parenthesis takes the parser further down its recursion. Without a depth limit, 5000 of
    // them could exhaust the stack and end the process instead of raising an error that can be
    // caught.
    const std::string Nested = std::string(5000, '(') + "1" + std::string(5000, ')');
    testing::CaughtError Error = CatchEngineError([&] { ParseWhole(Parser, Nested, kFilterOptions); });
    ASSERT_TRUE(Error.Raised);
    EXPECT_EQ(Error.Message, "Expression nested too deeply in filter expression");

    std::string Chain = "a";
    // This text has no nesting of its own, but operators of one level group to the left, so 3000
    // additions build a tree about 3000 levels deep. The limit has to count this depth as well,
    // since code that walks or frees the tree recursively would go just as deep.
    for (int I = 0; I < 3000; ++I) Chain += " + a";
    Error = CatchEngineError([&] { ParseWhole(Parser, Chain, kFilterOptions); });
    ASSERT_TRUE(Error.Raised);
    EXPECT_EQ(Error.Message, "Expression nested too deeply in filter expression");

    // A long but allowed chain parses.
    std::string Ors = "a = 0";
    // Together with the first term this gives 500 comparisons joined by 499 ORs. It guards against
    // a limit set so low that long generated filters would be refused.
    for (int I = 1; I < 500; ++I) Ors += " OR a = " + std::to_string(I);
    EXPECT_NO_THROW(ParseWhole(Parser, Ors, kFilterOptions));
}

TEST(ExprParser, TokenOperationsForTheSqlParser) {
    TOMBRIXExprParser Parser;
    // The text mixes the token kinds that a statement parser meets: keywords, a bracketed name
    // with inner blanks, a string with a doubled quote and a double-quoted name. The later column
    // checks depend on its exact spacing.
    Parser.SetExpression("SELECT [ x ] , 'it''s', \"q\" FROM t WHERE a = 1", 1, 1);
    // The lexer gives keywords no kind of their own. SELECT arrives as a plain symbol and the
    // caller compares its text.
    EXPECT_EQ(Parser.NextToken(), OMBRIX_TOKEN_SYMBOL);
    // The mark is taken at the current token, so it has to be set while SELECT is current.
    // StatementAsString returns the text from here on, near the end of the test.
    Parser.MarkStatement();
    // Symbol comparison ignores case: "select" matches SELECT.
    EXPECT_TRUE(Parser.CheckTokenSymbol("select"));
    EXPECT_TRUE(Parser.TokenIsSymbol());
    Parser.ErrorIfNotSymbol("SELECT");
    Parser.NextToken();
    EXPECT_EQ(Parser.Token(), OMBRIX_TOKEN_BRACKETED);
    // TokenAsString gives the cleaned name, without brackets or outer blanks, while
    // TokenLiteralString gives the source text as written. Lookups need the first and echoing the
    // statement needs the second.
    EXPECT_EQ(Parser.TokenAsString(), "x");
    EXPECT_EQ(Parser.TokenLiteralString(), "[ x ]");
    EXPECT_EQ(Parser.GetCurColumn(), 8u);
    Parser.NextToken();
    // SkipToken tests the current token and, on a match, also moves to the next one. The string is
    // therefore current afterwards without another NextToken call.
    EXPECT_TRUE(Parser.SkipToken(','));
    EXPECT_TRUE(Parser.TokenIsString());
    // CheckTokenString ignores case as well, while TokenAsString on the next line keeps the
    // original case and has the doubled quote reduced to one.
    EXPECT_TRUE(Parser.CheckTokenString("IT'S"));
    EXPECT_EQ(Parser.TokenAsString(), "it's");
    Parser.NextToken();
    // This moves on like SkipToken but raises an error when the token does not match, so it suits
    // places where the comma is required.
    Parser.ErrorIfNotSkipToken(',');
    EXPECT_EQ(Parser.Token(), OMBRIX_TOKEN_QUOTED);
    // A double-quoted token has its own kind but still counts as a symbol, because it can name a
    // column or table.
    EXPECT_TRUE(Parser.TokenIsSymbol());
    Parser.NextToken();
    // The save mark is separate from the statement mark, so a piece of the statement can be
    // captured without losing the statement's start.
    Parser.MarkSaveToken();
    EXPECT_TRUE(Parser.CheckTokenSymbol("FROM"));
    // Two steps go from FROM to t and then to WHERE. The saved text stops before the current
    // token, so it reads "FROM t" without WHERE or the blank before it.
    Parser.NextToken();
    Parser.NextToken();
    EXPECT_EQ(Parser.SaveTokenLiteralString(), "FROM t");
    EXPECT_EQ(Parser.GetCurSaveTokenColumn(), 29u);
    // A new node takes its literal and position from the save mark, not from the current token, so
    // the mark has to be set before the construct is read.
    auto Node = Parser.GetNewExpToken();
    EXPECT_EQ(Node->FTokenLiteral, "FROM t");
    EXPECT_EQ(Node->FColumn, 29u);
    // WHERE has to be passed before the expression is marked, or the keyword would become part of
    // the expression text and the parse would start on it.
    Parser.NextToken();
    Parser.MarkExpression();
    auto Condition = Parser.ParseExpression1(kSqlOptions);
    EXPECT_EQ(PrintTree(Condition.get()), "(= [a] i:1)");
    EXPECT_EQ(Parser.ExpressionAsString(), "a = 1");
    EXPECT_EQ(Parser.StatementAsString(), "SELECT [ x ] , 'it''s', \"q\" FROM t WHERE a = 1");
    // The parse stops at the first token that it cannot use, which here is the end of the text. A
    // caller that expects nothing more has to check this itself.
    EXPECT_TRUE(Parser.CheckToken(OMBRIX_TOKEN_END));

    // At the end of the text there is no token to name, so the message says Missing instead of
    // Expected. No context was set on this parser, so the message stops after "in ".
    const testing::CaughtError Error = CatchEngineError([&] { Parser.ErrorIfNotToken(')'); });
    EXPECT_EQ(Error.Message, "Missing ) in ");
}

TEST(ExprParser, DataTypeNames) {
    struct TypeCase {
        const char* Text;
        uint8_t DataType;
        uint8_t SubType;
        const char* Arguments;
    };
    // The names are matched without regard to case, as word shows, and several map to the same
    // pair of type and subtype. INT IDENTITY is two tokens and gives the same pair as AUTOINC. A
    // length or precision is optional where a row shows none, as with NUMERIC.
    const TypeCase Cases[] = {
        {"SMALLINT", dtSmallInt, stPlain, ""},       {"word", dtWord, stPlain, ""},
        {"INTEGER", dtInteger, stPlain, ""},        {"INT IDENTITY", dtInteger, stAutoInc, ""},
        {"LARGEINT", dtLargeInt, stPlain, ""},      {"AUTOINC", dtInteger, stAutoInc, ""},
        {"DECIMAL(10,2)", dtBCD, stPlain, "i:10 i:2"}, {"NUMERIC", dtBCD, stPlain, ""},
        {"FLOAT(8)", dtFloat, stPlain, "i:8"},      {"MONEY", dtFloat, stMoney, ""},
        {"CHAR(5)", dtString, stFixedChar, "i:5"},  {"CHARACTER(5)", dtString, stFixedChar, "i:5"},
        {"VARCHAR(20)", dtString, stPlain, "i:20"}, {"WIDECHAR(4)", dtString, stWideChar, "i:4"},
        {"GUID", dtString, stGUID, ""},             {"BYTES(3)", dtBytes, stPlain, "i:3"},
        {"BINARY(3)", dtBytes, stPlain, "i:3"},     {"VARBYTES(3)", dtVarBytes, stPlain, "i:3"},
        {"VARBINARY(3)", dtVarBytes, stPlain, "i:3"}, {"DATE", dtDate, stPlain, ""},
        {"TIME", dtTime, stPlain, ""},              {"TIMESTAMP", dtTimestamp, stPlain, ""},
        {"BOOLEAN", dtBoolean, stPlain, ""},        {"BOOL", dtBoolean, stPlain, ""},
        {"BIT", dtBoolean, stPlain, ""},            {"BLOB", dtBlob, stPlain, ""},
        {"LONGVARBINARY", dtBlob, stPlain, ""},     {"LONGVARCHAR", dtBlob, stMemo, ""},
        {"MEMO", dtBlob, stMemo, ""},               {"GRAPHIC", dtBlob, stGraphic, ""},
    };
    TOMBRIXExprParser Parser;
    for (const TypeCase& Case : Cases) {
        Parser.SetExpression(Case.Text, 1, 1);
        Parser.NextToken();
        // A fresh node for each row keeps the type and arguments of the previous row from showing
        // up in this one. The parser itself is reused, since SetExpression starts it on a new
        // text.
        TOMBRIXExprToken Field;
        ASSERT_TRUE(Parser.ParseDataTypeExpression(Field, 0, false)) << Case.Text;
        // A whole type name has to be used up, including its parentheses or IDENTITY. Checking
        // only the type would miss a leftover token.
        EXPECT_TRUE(Parser.CheckToken(OMBRIX_TOKEN_END)) << Case.Text;
        EXPECT_EQ(Field.FDataType, Case.DataType) << Case.Text;
        EXPECT_EQ(Field.FSubType, Case.SubType) << Case.Text;
        std::string Arguments;
        // Counting starts at 1 because slot 0 belongs to the value being cast, which a bare type
        // name does not have. DECIMAL(10,2) thus fills slots 1 and 2 and gives "i:10 i:2".
        for (uint32_t I = 1; I < Field.ArgumentCount(); ++I)
            Arguments += (I > 1 ? " " : "") + PrintTree(Field.GetArgumentExpToken(I));
        EXPECT_EQ(Arguments, Case.Arguments) << Case.Text;
    }
    Parser.SetExpression("NOT_A_TYPE", 1, 1);
    Parser.NextToken();
    TOMBRIXExprToken Field;
    // An unknown name returns false instead of raising an error, and the token stays current, so
    // the caller can try another reading or report the name itself.
    EXPECT_FALSE(Parser.ParseDataTypeExpression(Field, 0, true));
    EXPECT_TRUE(Parser.CheckTokenSymbol("NOT_A_TYPE"));
}

// An owner as the SQL statement manager is: it collects parameters and parses sub-selects.
class TestParserOwner : public TOMBRIXBaseObject, public TOMBRIXExprParserOwner {
public:
    // The pointer refers to a node inside the parsed tree, which keeps ownership. The list is
    // valid only as long as that tree is.
    void AddParameter(TOMBRIXExprToken* ParameterToken) override { Parameters.push_back(ParameterToken); }
    // The loop leaves the closing parenthesis current for the calling parser to consume. It stops
    // at the first one, so a sub-select in these tests must not contain parentheses. The check for
    // the end token gives the loop a way out when the parenthesis is absent.
    TOMBRIXBaseObject* ParseSubSelect(TOMBRIXExprParser& Parser) override {
        // Stands in for the SQL parser: skips to the closing parenthesis.
        while (!Parser.CheckToken(')') && !Parser.CheckToken(OMBRIX_TOKEN_END)) Parser.NextToken();
        return &Query;
    }
    std::vector<TOMBRIXExprToken*> Parameters;
    // ParseSubSelect returns the address of this member, so the owner has to outlive any tree that
    // refers to it.
    TOMBRIXBaseObject Query;
};

TEST(ExprParser, ParametersAndSubSelectsGoToTheOwner) {
    // The owner is declared before the parser and the tree and is therefore destroyed after both,
    // which keeps the pointers they hold valid.
    TestParserOwner Owner;
    TOMBRIXExprParser Parser(&Owner);
    auto Tree = ParseWhole(Parser, "a = ? AND b IN (SELECT c FROM t) AND NOT EXISTS (SELECT 1 FROM u) OR c = ?",
                           kSqlOptions | pmAllowSubSelects);
    // A sub-select prints as [] because its node has no column name. NOT EXISTS is folded into a
    // single NOTSUBEXISTS operator, as with the other negated predicates.
    EXPECT_EQ(PrintTree(Tree.get()), "(OR (AND (AND (= [a] ?) (SUBIN [b] [])) (NOTSUBEXISTS [])) (= [c] ?))");
    ASSERT_EQ(Owner.Parameters.size(), 2u);
    EXPECT_TRUE(Owner.Parameters[0]->FIsParameter);
    // The path goes from the OR to the outer AND, the inner AND, the first comparison and then its
    // right side. Comparing addresses proves that the owner received the node in the tree and not
    // a copy, so whatever it later stores there reaches the expression.
    EXPECT_EQ(Owner.Parameters[0], Tree->FLeftExpToken->FLeftExpToken->FLeftExpToken->FRightExpToken.get());
    const TOMBRIXExprToken* SubIn = Tree->FLeftExpToken->FLeftExpToken->FRightExpToken.get();
    // The tested column is argument 0 and the sub-select is argument 1. That node carries the
    // object returned by the owner, which is how the parsed query is reached from the expression.
    EXPECT_EQ(SubIn->GetArgumentExpToken(1)->FSourceObject, &Owner.Query);
}

TEST(ExprParser, CustomFunctionsTakeTheirDefinedArguments) {
    // The engine manager is shared by the whole process, so a definition added here would be
    // visible to later tests unless it is taken out again.
    TOMBRIXEngineManager& Manager = Engine();
    const uint16_t SavedCount = Manager.FunctionCount;
    auto Definition = std::make_unique<TOMBRIXFunctionDefinition>();
    // Clearing the whole definition first means that the fields not set below hold zero rather
    // than whatever the memory contained.
    std::memset(Definition.get(), 0, sizeof(TOMBRIXFunctionDefinition));
    Definition->SetName("Twice");
    Definition->ResultType = dtInteger;
    Definition->ParamCount = 2;
    // Valid definitions lie below FunctionCount, so the slot at SavedCount is the first free one.
    // The slot is filled before the count is raised, so the count never covers an empty slot.
    std::swap(Manager.FunctionDefinitions[SavedCount], Definition);
    Manager.FunctionCount = static_cast<uint16_t>(SavedCount + 1);
    // The destructor undoes the registration however the test ends, including a failed ASSERT or
    // an exception. It calls Engine() again because a local struct cannot use the local variables
    // of the function around it. Being declared before the parser and the tree, it runs after both
    // are gone, so the tree's pointer to the definition stays valid throughout.
    struct Restore {
        ~Restore() {
            Engine().FunctionCount = Count;
            Engine().FunctionDefinitions[Count].reset();
        }
        uint16_t Count;
    } Restored{SavedCount};

    TOMBRIXExprParser Parser;
    testing::SetUpFilterParser(Parser);
    // The function was registered as Twice and is found as twice, so the lookup ignores case. An
    // argument may be a whole comparison here, such as b = 2, whereas UPPER(a = b) is refused in
    // the error table.
    auto Tree = ParseWhole(Parser, "twice(a + 1, b = 2) > 0", kFilterOptions);
    EXPECT_EQ(PrintTree(Tree.get()), "(> (CUSTOMFUNC (+ [a] i:1) (= [b] i:2)) i:0)");
    // The node takes its type from the definition's ResultType, since the parser has no other way
    // to know what a custom function returns.
    EXPECT_EQ(Tree->FLeftExpToken->FDataType, dtInteger);
    EXPECT_EQ(Tree->FLeftExpToken->FFunctionDefinition, Manager.FunctionDefinitions[SavedCount].get());
    // Two parameters are defined, so a comma must follow the first argument. The parser finds the
    // closing parenthesis at column 8 instead and reports it there.
    const testing::CaughtError Error = CatchEngineError([&] { ParseWhole(Parser, "TWICE(1)", kFilterOptions); });
    EXPECT_EQ(Error.Message, "Expected , but instead found ) in filter expression");
    EXPECT_EQ(Error.Column, 8u);
}

// --- Packed form ------------------------------------------------------------------------

TEST(ExprTokenPacking, TreesSurviveTheRoundTrip) {
    // Between them the texts cover binary and unary nodes, argument lists, constants of several
    // types and a null.
    const char* Texts[] = {
        "a = 1 AND NOT b LIKE 'x%' ESCAPE '!' OR c IN (1.5, 'y', NULL)",
        "CASE a WHEN 1 THEN UPPER(b) ELSE CAST(c AS VARCHAR(3)) END > ''",
        "SUBSTRING(a FROM 2 FOR 3) || TRIM(BOTH 'x' FROM b) = #65",
    };
    for (const char* Text : Texts) {
        TOMBRIXExprParser Parser;
        auto Tree = ParseWhole(Parser, Text, kFilterOptions);
        std::vector<uint8_t> Buffer(3, 0xEE);  // the tree goes after what the buffer holds
        uint32_t Pos = 3;
        Tree->CopyToBuffer(Buffer, Pos);
        // Pos is advanced past what was written, so it must grow by exactly the size that the tree
        // reports for itself. The buffer has to end there too, with no spare bytes behind the
        // tree.
        EXPECT_EQ(Pos, 3 + Tree->GetTotalPackSize()) << Text;
        EXPECT_EQ(Buffer.size(), Pos) << Text;
        // The first item is the literal, its length first.
        EXPECT_EQ(LoadLE32(Buffer.data() + 3), Tree->FTokenLiteral.size());
        // A node's own items come first and its subtrees follow, left before right. Taking both
        // subtrees from the total leaves the root's own size. The offset counts from the start of
        // the buffer, not of the tree, hence the added 3: a root of 60 bytes of its own would put
        // its left side at 63.
        EXPECT_EQ(Tree->FLeftPackOffset, 3 + (Tree->GetTotalPackSize() - Tree->FLeftExpToken->GetTotalPackSize() -
                                              Tree->FRightExpToken->GetTotalPackSize()));

        TOMBRIXExprToken Copy;
        uint32_t ReadPos = 3;
        // Reading has to start at the same offset as writing, because the stored offsets include
        // the 3 leading bytes.
        ASSERT_TRUE(Copy.CopyFromBuffer(Buffer.data(), static_cast<uint32_t>(Buffer.size()), ReadPos)) << Text;
        EXPECT_EQ(ReadPos, Pos);
        EXPECT_TRUE(Copy.Compare(*Tree)) << Text;
        EXPECT_EQ(PrintTree(&Copy), PrintTree(Tree.get()));
        EXPECT_EQ(Copy.FTokenLiteral, Tree->FTokenLiteral);

        // Every cut of the buffer is refused, never read past.
        for (uint32_t Cut = 3; Cut < Pos; Cut += 7) {
            TOMBRIXExprToken Partial;
            uint32_t CutPos = 3;
            EXPECT_FALSE(Partial.CopyFromBuffer(Buffer.data(), Cut, CutPos)) << Text << " cut at " << Cut;
        }
    }
}

TEST(ExprTokenPacking, AbsentArgumentsKeepTheirPlace) {
    TOMBRIXExprToken Field;
    Field.FTokenType = etFUNC;
    Field.FTokenOperator = eoCAST;
    auto Length = std::make_unique<TOMBRIXExprToken>();
    Length->FTokenType = etCONST;
    Length->FDataType = dtInteger;
    // The size has to be set before Value() is written, so that there is room for the four bytes
    // of the integer.
    Length->SetDataSize(4);
    StoreLEInt32(Length->Value(), 12);
    Length->FIsNull = false;
    // Filling slot 1 first leaves slot 0 empty. This is the shape of a parsed data type, where the
    // length is known but there is no value to cast.
    Field.SetArgumentExpToken(1, std::move(Length));
    std::vector<uint8_t> Buffer;
    uint32_t Pos = 0;
    Field.CopyToBuffer(Buffer, Pos);
    TOMBRIXExprToken Copy;
    uint32_t ReadPos = 0;
    ASSERT_TRUE(Copy.CopyFromBuffer(Buffer.data(), Pos, ReadPos));
    ASSERT_EQ(Copy.ArgumentCount(), 2u);
    // The gap has to survive packing. If absent arguments were dropped, the length would slide
    // into slot 0 and be taken for the value being cast.
    EXPECT_EQ(Copy.GetArgumentExpToken(0), nullptr);
    EXPECT_EQ(PrintTree(Copy.GetArgumentExpToken(1)), "i:12");
}

TEST(ExprTokenPacking, DamagedCountsAndDepthsAreRefused) {
    TOMBRIXExprParser Parser;
    auto Tree = ParseWhole(Parser, "a IN (1, 2)", kFilterOptions);
    std::vector<uint8_t> Buffer;
    uint32_t Pos = 0;
    Tree->CopyToBuffer(Buffer, Pos);
    // The argument count item of the root: a huge count must not be believed.
    const uint32_t CountItem = Tree->GetTotalPackSize() - Tree->GetArgumentExpToken(0)->GetTotalPackSize() -
                               Tree->GetArgumentExpToken(1)->GetTotalPackSize() -
                               Tree->GetArgumentExpToken(2)->GetTotalPackSize() - 16;
    // These two checks confirm that the computed place really holds the count item: a length of 4
    // followed by the value 3, for a and the two list entries. If the packed layout changes, the
    // test stops here instead of damaging some other item.
    ASSERT_EQ(LoadLE32(Buffer.data() + CountItem), 4u);
    ASSERT_EQ(LoadLE32(Buffer.data() + CountItem + 4), 3u);
    // Only the value is changed and its length stays valid, so the reader has to weigh the count
    // itself against the bytes that remain, not just check the item's form.
    StoreLE32(Buffer.data() + CountItem + 4, 0x7FFFFFFF);
    TOMBRIXExprToken Copy;
    uint32_t ReadPos = 0;
    EXPECT_FALSE(Copy.CopyFromBuffer(Buffer.data(), Pos, ReadPos));

    // A chain of unary nodes deeper than any parsed tree.
    std::vector<uint8_t> Deep;
    uint32_t DeepPos = 0;
    {
        TOMBRIXExprToken Root;
        TOMBRIXExprToken* Last = &Root;
        // The loop includes the limit itself, so it builds one NOT node more than
        // OMBRIX_EXPR_MAX_DEPTH, with an empty node below the last. The chain is linked by hand
        // because the parser would refuse such a text.
        for (uint32_t I = 0; I <= OMBRIX_EXPR_MAX_DEPTH; ++I) {
            Last->FTokenType = etUNARY;
            Last->FTokenOperator = eoNOT;
            Last->SetLeftExpToken(std::make_unique<TOMBRIXExprToken>());
            Last = Last->FLeftExpToken.get();
        }
        Root.CopyToBuffer(Deep, DeepPos);
        // Take the chain apart from the bottom so that freeing it needs no deep recursion.
        std::vector<std::unique_ptr<TOMBRIXExprToken>> Nodes;
        std::unique_ptr<TOMBRIXExprToken> Next = std::move(Root.FLeftExpToken);
        while (Next) {
            // The child is detached before its node is stored, so each node in the list owns
            // nothing below it and is freed on its own. Left linked, each owning pointer would
            // destroy the next from inside its own destructor, one stack level per node.
            std::unique_ptr<TOMBRIXExprToken> Below = std::move(Next->FLeftExpToken);
            Nodes.push_back(std::move(Next));
            Next = std::move(Below);
        }
    }
    // Only the packed bytes are left at this point, so the refusal has to come from the depth met
    // while reading.
    TOMBRIXExprToken DeepCopy;
    uint32_t DeepRead = 0;
    EXPECT_FALSE(DeepCopy.CopyFromBuffer(Deep.data(), DeepPos, DeepRead));
}

// --- Import tokenizer -------------------------------------------------------------------

TEST(ExprImportParser, TokensOfADelimitedLine) {
    TOMBRIXImportParser Parser;
    Parser.SetFieldDelimiter(';');
    // The line covers the field forms in turn. Leading blanks are skipped but the blank after abc
    // is kept, and doubled quotes become one, even in the unquoted it''s. The empty field gives no
    // token of its own and shows only as two delimiters in a row.
    Parser.SetExpression("  abc ;'x''y';\"q\"\"r\";;it''s\r\nnext");
    struct Expected {
        int Kind;
        const char* Text;
    };
    // Kind 1 is unquoted text, 3 is text in single quotes, 4 is text in double quotes and 0 is the
    // end. Delimiters and line-end characters use their own character code, so a carriage return
    // is 13 and a line feed is 10.
    const Expected Tokens[] = {{1, "abc "}, {';', ";"},    {3, "x'y"}, {';', ";"},  {4, "q\"r"}, {';', ";"},
                               {';', ";"},  {1, "it's"},   {13, "\r"}, {10, "\n"},  {1, "next"}, {0, ""}};
    for (const Expected& Token : Tokens) {
        EXPECT_EQ(Parser.NextToken(), Token.Kind);
        EXPECT_EQ(Parser.TokenAsString(), Token.Text);
        // The tokenizer returns line ends as tokens and leaves the line count to its caller.
        // Counting on the line feed alone makes a CR LF pair count once, so CurLine ends at 2.
        if (Token.Kind == 10) Parser.IncLine();
    }
    EXPECT_EQ(Parser.CurLine(), 2u);
}

TEST(ExprImportParser, ErrorsNameLineAndColumn) {
    TOMBRIXImportParser Parser;
    Parser.FErrorCode = OMBRIX_IMPORTERROR;
    Parser.FErrorTableName = "Orders";
    Parser.FErrorContext = "import data";
    Parser.SetExpression("a,'open\r\nb");
    // The first two calls read a and the comma. The third meets the quote that is never closed and
    // reports column 3, where it opens.
    Parser.NextToken();
    Parser.NextToken();
    testing::CaughtError Error = CatchEngineError([&] { Parser.NextToken(); });
    EXPECT_EQ(Error.Code, OMBRIX_IMPORTERROR);
    EXPECT_EQ(Error.Message, "Missing ' in import data");
    EXPECT_EQ(Error.Column, 3u);

    // Loading new text keeps the error settings, so the messages below still end in "import data".
    Parser.SetExpression("a\rb");
    Parser.NextToken();
    Parser.NextToken();
    // The third call makes b the current token, after a and the carriage return. The next two
    // error calls name the current token, so they depend on this position.
    Parser.NextToken();
    Error = CatchEngineError([&] { Parser.ExpectedTokenError("\n"); });
    EXPECT_EQ(Error.Message, "Expected \n but instead found b in import data");
    Error = CatchEngineError([&] { Parser.InvalidExpressionError(); });
    EXPECT_EQ(Error.Message, "Invalid expression b found in import data");
    // InvalidError puts only the given text and the context together and does not mention the
    // current token.
    Error = CatchEngineError([&] { Parser.InvalidError("Invalid number of fields"); });
    EXPECT_EQ(Error.Message, "Invalid number of fields in import data");
    // This moves past b to the end of the data, where there is no token left to quote. The message
    // therefore becomes Missing value rather than Expected value but instead found.
    Parser.NextToken();
    Error = CatchEngineError([&] { Parser.ExpectedExpressionError("value"); });
    EXPECT_EQ(Error.Message, "Missing value in import data");
}

}  // namespace
}  // namespace ombrix
