// The expression verifier: the type each node gets, the rewrites it makes, parameter
// inference, data type sizes, and every failure with its message and position.
#include <gtest/gtest.h>

#include <string>

#include "engine/expr/ombrix_expr_verifier.h"
#include "unit/support/expr_record.h"

namespace ombrix {
namespace {

using testing::CatchEngineError;
using testing::ExprTestRecord;
using testing::PreparedExpression;
using testing::PrintTree;

// Parses short expression texts, verifies them against one shared test record, and checks either
// the finished tree or the error raised. Filter texts go through PreparedExpression, which parses
// and verifies while it is being constructed. SQL texts go through a parser and a verifier set up
// by hand, with FOnVerifyField looking columns up in the record's fields. The record is built on
// first use and lives until the program ends, so the field pointer handed to the resolver stays
// valid. The verifier works on the tree it is given, so types, sizes and parent links are read
// after it has returned.
const ExprTestRecord& Data() {
    static const ExprTestRecord Record;
    return Record;
}

// One refused filter text. Line and Column count from 1 and point at the node the message names,
// not at the start of the expression: in "NOT name" the column is 5, where name begins, and a node
// after a line break counts its column from the start of its own line.
struct VerifyErrorCase {
    const char* Text;
    const char* Message;
    uint32_t Line;
    uint32_t Column;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the struct's
// namespace. With it a failing case is shown by its expression text instead of a dump of the
// struct's bytes.
void PrintTo(const VerifyErrorCase& Case, std::ostream* Out) { *Out << Case.Text; }

class ExprVerifyErrors : public ::testing::TestWithParam<VerifyErrorCase> {};

TEST_P(ExprVerifyErrors, RaisesTheMessageAtTheNode) {
    const VerifyErrorCase& Case = GetParam();
    // The object is built and dropped at once: the error has to come from parsing or verifying,
    // since nothing is evaluated here.
    const testing::CaughtError Error = CatchEngineError([&] { PreparedExpression Expression(Data(), Case.Text); });
    // Stops here if nothing was raised, because the code, message and position checked below mean
    // something only for a caught error.
    ASSERT_TRUE(Error.Raised) << Case.Text;
    EXPECT_EQ(Error.Code, OMBRIX_INVALIDFILTER);
    EXPECT_EQ(Error.Message, Case.Message);
    EXPECT_EQ(Error.Line, Case.Line);
    EXPECT_EQ(Error.Column, Case.Column);
    // Error.Text wraps the bare message in the filter context and the table name. A substring
    // search is enough, so text around that part may change without breaking the cases.
    EXPECT_NE(Error.Text.find("Filter error for the table 'Orders' - " + std::string(Case.Message)), std::string::npos);
}

// Type lists as messages spell them, in the middle of a list and at its end.
#define NUMBERS "SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD"
// The _END forms differ from the plain ones only by the "or" before the last name. Use the plain
// form when more types follow and the _END form when the list closes with it. They have to remain
// string literal macros, because the table joins them to their neighbours by literal
// concatenation.
#define NUMBERS_END "SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD"
#define INTEGERS "SmallInt, Word, AutoInc, Integer, LargeInt"
#define INTEGERS_END "SmallInt, Word, AutoInc, Integer, or LargeInt"
#define STRINGS "FixedChar, GUID, String"
#define STRINGS_END "FixedChar, GUID, or String"

// An operand error blames the right operand when the left one's type is usable, so "name = 1"
// points at 1 in column 8. It blames the left one when the operator takes no such type at all, so
// "name * 2" points at column 1. The CAST limit of 512 is not a plain character count:
// WIDECHAR(300) is refused although 300 is below it, as a wide character takes two bytes and 300
// of them need 600.
const VerifyErrorCase kVerifyErrors[] = {
    // Columns.
    {"unknown = 1", "Expected column name but instead found unknown in filter expression", 1, 1},
    {"qty = 1 AND\n  [no such] = 2", "Expected column name but instead found [no such] in filter expression", 2, 3},
    // Literals met by dates and times must be literals of their type.
    {"born = '2024-02-30'", "Expected NULL, or Date expression but instead found '2024-02-30' in filter expression", 1,
     8},
    {"at > '25:00'", "Expected NULL, or Time expression but instead found '25:00' in filter expression", 1, 6},
    {"stamp BETWEEN 'x' AND 'y'", "Expected NULL, or Timestamp expression but instead found 'x' in filter expression",
     1, 15},
    // Operand types.
    {"name = 1", "Expected NULL, " STRINGS_END " expression but instead found 1 in filter expression", 1, 8},
    {"qty = 'a'", "Expected NULL, Boolean, " NUMBERS_END " expression but instead found 'a' in filter expression", 1, 7},
    {"name + note", "Expected NULL, " STRINGS_END " expression but instead found note in filter expression", 1, 8},
    {"qty + 'a'",
     "Expected NULL, " NUMBERS ", Date, Time, or Timestamp expression but instead found 'a' in filter expression", 1,
     7},
    {"born + born", "Expected NULL, " INTEGERS_END " expression but instead found born in filter expression", 1, 8},
    {"born - at", "Expected NULL, " INTEGERS ", or Date expression but instead found at in filter expression", 1, 8},
    {"qty MOD price", "Expected NULL, " INTEGERS_END " expression but instead found price in filter expression", 1, 9},
    {"price MOD 2", "Expected NULL, " INTEGERS_END " expression but instead found price in filter expression", 1, 1},
    {"name * 2", "Expected NULL, " NUMBERS_END " expression but instead found name in filter expression", 1, 1},
    {"flag < flag",
     "Expected NULL, " STRINGS ", Bytes, VarBytes, " NUMBERS
     ", Date, Time, Timestamp, Memo, Graphic, or BLOB expression but instead found flag in filter expression",
     1, 1},
    {"born < at", "Expected NULL, Date, or Timestamp expression but instead found at in filter expression", 1, 8},
    {"name AND flag", "Expected NULL, or Boolean expression but instead found name in filter expression", 1, 1},
    {"NOT name", "Expected NULL, or Boolean expression but instead found name in filter expression", 1, 5},
    {"-name", "Expected NULL, " NUMBERS_END " expression but instead found name in filter expression", 1, 2},
    {"qty LIKE 'a'", "Expected NULL, " STRINGS ", or Memo expression but instead found qty in filter expression", 1, 1},
    {"name LIKE 1", "Expected NULL, " STRINGS_END " expression but instead found 1 in filter expression", 1, 11},
    {"qty IN (1, 'x')", "Expected NULL, Boolean, " NUMBERS_END " expression but instead found 'x' in filter expression", 1,
     12},
    // Functions.
    {"UPPER(qty) = 'A'", "Expected NULL, " STRINGS ", or Memo expression but instead found qty in filter expression", 1,
     7},
    {"SUBSTRING(name FROM 'a') = 'b'",
     "Expected NULL, " INTEGERS_END " expression but instead found 'a' in filter expression", 1, 21},
    {"EXTRACT(YEAR FROM 'abc') = 1",
     "Expected NULL, Date, Time, or Timestamp expression but instead found 'abc' in filter expression", 1, 19},
    {"EXTRACT(YEAR FROM qty) = 1",
     "Expected NULL, Date, Time, or Timestamp expression but instead found qty in filter expression", 1, 19},
    {"ABS(name) = 1", "Expected NULL, " NUMBERS_END " expression but instead found name in filter expression", 1, 5},
    {"IF(name THEN 1 ELSE 2) = 1",
     "Expected NULL, Boolean, " INTEGERS_END " expression but instead found name in filter expression", 1, 4},
    {"IF(flag THEN 1 ELSE 'a') = 1",
     "Expected NULL, Boolean, " NUMBERS_END " expression but instead found 'a' in filter expression", 1, 21},
    {"COALESCE(NULL, NULL) = 1",
     "At least one of the COALESCE expression arguments must be a non-NULL value in filter expression", 1, 1},
    {"IF(flag THEN NULL ELSE NULL) = 1",
     "At least one of the IF expression arguments must be a non-NULL value in filter expression", 1, 1},
    {"IFNULL(qty THEN NULL ELSE NULL) = 1",
     "At least one of the IFNULL expression arguments must be a non-NULL value in filter expression", 1, 1},
    {"NULLIF(NULL, NULL) = 1",
     "At least one of the NULLIF expression arguments must be a non-NULL value in filter expression", 1, 1},
    {"CASE WHEN flag THEN NULL END = 1",
     "At least one of the CASE..THEN expression arguments must be a non-NULL value in filter expression", 1, 1},
    {"CASE WHEN name THEN 1 END = 1",
     "Expected NULL, Boolean, " INTEGERS_END " expression but instead found name in filter expression", 1, 11},
    {"LASTAUTOINC(name) = 1", "Expected constant value but instead found name in filter expression", 1, 13},
    {"TEXTSEARCH('a' IN 'b')", "Expected column name but instead found 'b' in filter expression", 1, 19},
    {"TEXTSEARCH('a' IN qty)",
     "Expected NULL, " STRINGS ", or Memo expression but instead found qty in filter expression", 1, 19},
    {"MOD(price, 2) = 1", "Expected NULL, " INTEGERS_END " expression but instead found price in filter expression", 1, 5},
    {"SQRT('x') = 1", "Expected NULL, " NUMBERS_END " expression but instead found 'x' in filter expression", 1, 6},
    // CAST: the source must suit the target, and the target's arguments their limits.
    {"CAST(born AS INTEGER) = 1",
     "Expected NULL, " STRINGS ", Bytes, VarBytes, Boolean, " NUMBERS_END
     " expression but instead found born in filter expression",
     1, 6},
    {"CAST(qty AS DATE) = born",
     "Expected NULL, " STRINGS ", Bytes, VarBytes, Date, or Timestamp expression but instead found qty in filter "
     "expression",
     1, 6},
    {"CAST(born AS TIME) = at",
     "Expected NULL, " STRINGS ", Bytes, VarBytes, Time, or Timestamp expression but instead found born in filter "
     "expression",
     1, 6},
    {"CAST(name AS VARCHAR(600)) = 'a'",
     "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1, 22},
    {"CAST(name AS VARCHAR(0)) = 'a'",
     "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1, 22},
    {"CAST(name AS WIDECHAR(300)) = 'a'",
     "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1, 23},
    {"CAST(name AS BYTES(513)) = bytes",
     "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1, 20},
    {"CAST(price AS DECIMAL(10, 5)) = 1",
     "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in filter expression",
     1, 27},
    {"CAST(price AS DECIMAL(10, 'a')) = 1",
     "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in filter expression",
     1, 27},
};
// Makes a separate test of each row, so one wrong message does not hide the others. Without an
// instantiation the TEST_P body above would have no cases to run.
INSTANTIATE_TEST_SUITE_P(Texts, ExprVerifyErrors, ::testing::ValuesIn(kVerifyErrors));

// The verifier as an SQL statement uses it: parameters take the type of what they meet.
struct ParameterCase {
    const char* Text;
    // Each entry ends with a space, the last one included, so a single parameter is written "6/4 "
    // and a pair "2/4 2/4 ".
    const char* Types;  // the parameters' types in order, as "type/size"
};

class ExprVerifyParameters : public ::testing::TestWithParam<ParameterCase> {};

void PrintTo(const ParameterCase& Case, std::ostream* Out) { *Out << Case.Text; }

// Walks the tree depth first: the node itself, then its left side, its right side and its
// arguments. The types are written as the numeric values of the data type constants, which is why
// the case table holds numbers. Nodes that are not parameters add nothing, so a tree without
// parameters gives an empty string.
std::string ParameterTypes(const TOMBRIXExprToken& Token) {
    std::string Types;
    if (Token.FIsParameter) Types += std::to_string(Token.FDataType) + "/" + std::to_string(Token.FDataSize) + " ";
    if (Token.FLeftExpToken) Types += ParameterTypes(*Token.FLeftExpToken);
    if (Token.FRightExpToken) Types += ParameterTypes(*Token.FRightExpToken);
    for (uint32_t I = 0; I < Token.ArgumentCount(); ++I) {
        // An argument slot can be empty, and the recursion takes a reference, so the pointer is
        // tested before it is dereferenced.
        if (Token.GetArgumentExpToken(I) != nullptr) Types += ParameterTypes(*Token.GetArgumentExpToken(I));
    }
    return Types;
}

// Parses and verifies a text with parameter inference on and hands the verified tree to the
// caller. Parser and verifier get the same error code and context, so a failure reads the same
// whichever of the two raises it. Errors are not caught here; each caller decides whether one is
// expected.
std::unique_ptr<TOMBRIXExprToken> VerifyForSql(const std::string& Text) {
    TOMBRIXExprParser Parser;
    Parser.FErrorCode = OMBRIX_SQLPARSE;
    Parser.FErrorContext = "SQL statement";
    auto Tree = testing::ParseWhole(Parser, Text, testing::kSqlOptions);
    TOMBRIXExprVerifier Verifier;
    Verifier.FErrorCode = OMBRIX_SQLPARSE;
    Verifier.FErrorContext = "SQL statement";
    // The lambda needs no capture because Data() is a free function. It fills in the column node
    // it is given from the record's field list, and its result tells the verifier whether the
    // column was found.
    Verifier.FOnVerifyField = [](TOMBRIXExprToken& Token) {
        return ResolveExprField(Data().Fields.data(), static_cast<uint32_t>(Data().Fields.size()), Token);
    };
    // The last argument switches parameter inference on. The test of untyped parameters below
    // passes false in that place and gets an error for the parameter instead of a type.
    Verifier.VerifyExpression(Tree, false, false, true);
    return Tree;
}

TEST_P(ExprVerifyParameters, TakeTheTypeTheyMeet) {
    const ParameterCase& Case = GetParam();
    // Declared outside the try block because the tree is inspected after it.
    std::unique_ptr<TOMBRIXExprToken> Tree;
    try {
        Tree = VerifyForSql(Case.Text);
    } catch (const EOMBRIXEngineError& E) {
        // FAIL returns from the test, so the null tree left behind by an error is never
        // dereferenced below.
        FAIL() << Case.Text << ": " << E.what();
    }
    // Comparing the whole string checks the number and order of the parameters as well as their
    // types.
    EXPECT_EQ(ParameterTypes(*Tree), Case.Types) << Case.Text;
}

// A parameter usually copies the type and size of its partner: "? < name" gives 1/21, the size of
// the name column. Under a function it follows what the function accepts instead. In "UPPER(?) =
// name" the size is 513, the longest string of 512 plus one byte, and not the 21 of name on the
// other side. In the IF case the type comes from the other branch, qty, and not from the
// condition.
const ParameterCase kParameterCases[] = {
    {"qty = ?", "6/4 "},
    {"? < name", "1/21 "},
    {"born BETWEEN ? AND ?", "2/4 2/4 "},
    {"amount IN (?, 1)", "8/34 "},
    {"UPPER(?) = name", "1/513 "},
    {"SUBSTRING(name FROM ? FOR ?) = 'a'", "6/4 6/4 "},
    {"ABS(?) > 1", "7/8 "},
    {"EXTRACT(YEAR FROM ?) = 1", "11/8 "},
    {"YEARSFROMMSECS(?) = 1", "18/8 "},
    {"IF(flag THEN ? ELSE qty) = 1", "6/4 "},
    {"name LIKE ?", "1/21 "},
};
INSTANTIATE_TEST_SUITE_P(Texts, ExprVerifyParameters, ::testing::ValuesIn(kParameterCases));

// Inference needs one typed side to copy from, and two parameters facing each other offer none.
TEST(ExprVerifier, ParametersOnBothSidesCannotBeTyped) {
    const testing::CaughtError Error = CatchEngineError([] { VerifyForSql("? = ?"); });
    ASSERT_TRUE(Error.Raised);
    EXPECT_EQ(Error.Code, OMBRIX_SQLPARSE);
    // The closing words "SQL statement" are the FErrorContext set in VerifyForSql; the filter
    // cases above end with "filter expression" in the same place.
    EXPECT_EQ(Error.Message, "Cannot infer parameter type in SQL statement");
    // Without inference, an untyped parameter fails the checks that unknown types do not pass.
    TOMBRIXExprParser Parser;
    auto Tree = testing::ParseWhole(Parser, "qty + ? > 1", testing::kSqlOptions);
    TOMBRIXExprVerifier Verifier;
    Verifier.FOnVerifyField = [](TOMBRIXExprToken& Token) {
        return ResolveExprField(Data().Fields.data(), static_cast<uint32_t>(Data().Fields.size()), Token);
    };
    // Inference is off, so the parameter reaches the operand check of "+" with no type and is
    // refused there like any other unsuitable operand.
    const testing::CaughtError Untyped = CatchEngineError([&] { Verifier.VerifyExpression(Tree, false, false, false); });
    ASSERT_TRUE(Untyped.Raised);
    // Looks only for the part that names the parameter, so the list of accepted types in front of
    // it is not pinned down here.
    EXPECT_NE(Untyped.Message.find("but instead found ?"), std::string::npos) << Untyped.Message;
}

// Checks the type the verifier leaves on the root of each tree. Nothing is evaluated, so the sizes
// are what can be known from the column definitions and constants alone.
TEST(ExprVerifier, ResultTypesSizesAndDecimals) {
    struct TypeCase {
        const char* Text;
        uint8_t Type;
        uint8_t SubType;
        // In bytes. Memo results have 0, as their length is not fixed by the type.
        uint32_t Size;
        // Digits after the decimal point; the rows expect a value other than 0 only for BCD
        // results.
        uint8_t Decimals;
    };
    // String sizes are the longest possible text plus one byte. The name column has size 21, so 20
    // characters: adding 'xyz' gives 20 + 3 + 1 = 24, and REPEAT(name FOR 3) gives 20 * 3 + 1 =
    // 61. REPLACE of 'a' by 'bcd' also gives 61, for a name in which each character is replaced by
    // three. A repeat count taken from a column is unknown here, so the size stays 21. WIDECHAR(5)
    // needs 5 * 2 + 1 = 11, while BYTES(7) has no extra byte. IF takes the longer branch: 4 + 1 =
    // 5.
    const TypeCase Cases[] = {
        {"name + 'xyz'", dtString, stPlain, 24, 0},
        {"note + name", dtBlob, stMemo, 0, 0},
        {"CAST(name AS VARCHAR(5))", dtString, stPlain, 6, 0},
        {"CAST(name AS WIDECHAR(5))", dtString, stWideChar, 11, 0},
        {"CAST(name AS CHAR(5))", dtString, stFixedChar, 6, 0},
        {"CAST(name AS GUID)", dtString, stGUID, 39, 0},
        {"CAST(name AS BYTES(7))", dtBytes, stPlain, 7, 0},
        {"CAST(qty AS DECIMAL(10, 3))", dtBCD, stPlain, 34, 3},
        {"CAST(qty AS MONEY)", dtFloat, stMoney, 8, 0},
        {"CAST(qty AS INT IDENTITY)", dtInteger, stAutoInc, 4, 0},
        {"amount * CAST(qty AS DECIMAL(5, 3))", dtBCD, stPlain, 34, 3},
        {"money + qty", dtFloat, stMoney, 8, 0},
        {"small + cnt", dtInteger, stPlain, 4, 0},
        {"small + big", dtLargeInt, stPlain, 8, 0},
        {"small / cnt", dtFloat, stPlain, 8, 0},
        {"qty MOD big", dtLargeInt, stPlain, 8, 0},
        {"born - born", dtInteger, stPlain, 4, 0},
        {"stamp - born", dtFloat, stPlain, 8, 0},
        {"qty + at", dtTime, stPlain, 4, 0},
        {"REPEAT(name FOR 3)", dtString, stPlain, 61, 0},
        {"REPEAT(name FOR qty)", dtString, stPlain, 21, 0},
        {"REPLACE('a' WITH 'bcd' IN name)", dtString, stPlain, 61, 0},
        {"UPPER(note)", dtBlob, stMemo, 0, 0},
        {"LEFT(code, 2)", dtString, stFixedChar, 6, 0},
        {"COALESCE(qty, price, small)", dtFloat, stPlain, 8, 0},
        {"COALESCE(NULL, name, code)", dtString, stPlain, 21, 0},
        {"IF(flag THEN 'ab' ELSE 'abcd')", dtString, stPlain, 5, 0},
        {"SUM(small)", dtInteger, stPlain, 4, 0},
        {"SUM(qty)", dtLargeInt, stPlain, 8, 0},
        {"AVG(amount)", dtBCD, stPlain, 34, 2},
        {"MIN(RecordID)", dtInteger, stPlain, 4, 0},
        {"COUNT(*)", dtInteger, stPlain, 4, 0},
        {"LIST(name)", dtBlob, stMemo, 0, 0},
        {"TEXTOCCURS('a' IN note)", dtInteger, stPlain, 4, 0},
        {"CURRENT_GUID", dtString, stGUID, 39, 0},
        {"CEILING(price)", dtLargeInt, stPlain, 8, 0},
        {"RecordHash", dtBytes, stRecordHash, 16, 0},
    };
    // Parser and verifier are made anew for each row, so no state carries over from one expression
    // to the next.
    for (const TypeCase& Case : Cases) {
        TOMBRIXExprParser Parser;
        auto Tree = testing::ParseWhole(Parser, Case.Text, testing::kSqlOptions);
        TOMBRIXExprVerifier Verifier;
        Verifier.FOnVerifyField = [](TOMBRIXExprToken& Token) {
            return ResolveExprField(Data().Fields.data(), static_cast<uint32_t>(Data().Fields.size()), Token);
        };
        try {
            Verifier.VerifyExpression(Tree, false, true, false);
        } catch (const EOMBRIXEngineError& E) {
            // Records the failure and moves on, unlike FAIL, which would end the test and leave
            // the remaining rows unchecked. The tree of a failed row is skipped because its types
            // may not have been set.
            ADD_FAILURE() << Case.Text << ": " << E.what();
            continue;
        }
        EXPECT_EQ(Tree->FDataType, Case.Type) << Case.Text;
        EXPECT_EQ(Tree->FSubType, Case.SubType) << Case.Text;
        EXPECT_EQ(Tree->FDataSize, Case.Size) << Case.Text;
        EXPECT_EQ(Tree->FDataDecimals, Case.Decimals) << Case.Text;
    }
}

// Operands of AND, OR and NOT, and the root itself, are wrapped in "= True" when they are a column
// or a function such as IF. This holds for an integer column too: qty under NOT becomes (= [qty]
// b:True), which is how it passes the Boolean check.
TEST(ExprVerifier, BooleanOperandsBecomeComparisonsWithTrue) {
    PreparedExpression Filter(Data(), "flag AND NOT qty OR IF(flag THEN TRUE ELSE FALSE)");
    EXPECT_EQ(PrintTree(Filter.Tree.get()),
              "(OR (AND (= [flag] b:True) (NOT (= [qty] b:True))) (= (IF [flag] b:True b:False) b:True))");
    // Without the rewrite the tree stays as parsed (an integer under NOT is then an error).
    PreparedExpression Plain(Data(), "flag AND IF(flag THEN TRUE ELSE FALSE)", 0, testing::kFilterOptions, false);
    EXPECT_EQ(PrintTree(Plain.Tree.get()), "(AND [flag] (IF [flag] b:True b:False))");
    // FUpperExpToken links a node to its parent and has to match the tree's actual shape.
    EXPECT_EQ(Plain.Tree->FLeftExpToken->FUpperExpToken, Plain.Tree.get());
    // Comparisons and other Boolean nodes are left alone; a lone column is rewritten.
    PreparedExpression Root(Data(), "small");
    EXPECT_EQ(PrintTree(Root.Tree.get()), "(= [small] b:True)");
    // The rewrite puts a new "=" node above the old root. The tree pointer must then hold the new
    // node, and the column's parent link must lead to it.
    EXPECT_EQ(Root.Tree->FLeftExpToken->FUpperExpToken, Root.Tree.get());
    // The column is an integer, but the root is now the comparison, so the whole filter has a
    // Boolean result.
    EXPECT_EQ(Root.Tree->FDataType, dtBoolean);
}

// A subtree is constant when nothing in it depends on the record or changes between calls. One
// column is enough to clear the mark on each node above it, while constant parts beside that
// column keep theirs.
TEST(ExprVerifier, ConstantSubtreesAreMarked) {
    PreparedExpression Expression(Data(), "qty + (1 + 2) * 3 > LENGTH(UPPER('a')) AND RAND < 2");
    // These references point into the tree owned by Expression, which has to outlive them.
    const TOMBRIXExprToken& And = *Expression.Tree;
    const TOMBRIXExprToken& Compare = *And.FLeftExpToken;
    EXPECT_FALSE(Compare.FConstantTree);
    EXPECT_FALSE(Compare.FLeftExpToken->FConstantTree);                   // qty + ...
    EXPECT_TRUE(Compare.FLeftExpToken->FRightExpToken->FConstantTree);    // (1 + 2) * 3
    EXPECT_TRUE(Compare.FRightExpToken->FConstantTree);                   // LENGTH(UPPER('a'))
    // RAND reads no column, yet it must not be marked: treating it as a constant would freeze one
    // random number for all records.
    EXPECT_FALSE(And.FRightExpToken->FLeftExpToken->FConstantTree);       // RAND changes
}

TEST(ExprVerifier, DateTimeLiteralsBecomeValues) {
    PreparedExpression Expression(Data(), "born = '1990-05-17' AND stamp > '2024-02-29 08:00:00.5' AND at < '14:00'");
    // AND groups to the left, so the root's left child is the AND of the first two comparisons.
    // Its left side is the born comparison, whose right child is the literal.
    const TOMBRIXExprToken& Date = *Expression.Tree->FLeftExpToken->FLeftExpToken->FRightExpToken;
    EXPECT_EQ(Date.FDataType, dtDate);
    EXPECT_EQ(Date.FDataSize, 4u);
    // The node now holds a day number as a four-byte little-endian integer instead of text, the
    // form LoadLEInt32 reads.
    EXPECT_EQ(LoadLEInt32(Date.Value()), EncodeDayNumber(1990, 5, 17));
    // Only the value is converted; the token keeps its source text with the quotes.
    EXPECT_EQ(Date.FTokenLiteral, "'1990-05-17'");
    const TOMBRIXExprToken& Stamp = *Expression.Tree->FLeftExpToken->FRightExpToken->FRightExpToken;
    EXPECT_EQ(Stamp.FDataType, dtTimestamp);
    // The time part is in milliseconds: 8 hours are 28,800,000 and the half second adds 500. The
    // doubles are compared exactly, so the literal must give the very value that EncodeTimestamp
    // does.
    EXPECT_EQ(LoadLEDouble(Stamp.Value()), EncodeTimestamp(EncodeDayNumber(2024, 2, 29), 28800500));
}

TEST(ExprVerifier, FieldNodesAreResolvedAndCallbacksRequired) {
    PreparedExpression Expression(Data(), "RecordID > 0 AND [ name ] = 'x'");
    const TOMBRIXExprToken& RecordID = *Expression.Tree->FLeftExpToken->FLeftExpToken;
    // RecordID resolves to a reserved field number given by a constant.
    EXPECT_EQ(RecordID.FFieldNumber, OMBRIX_RECORDID_FIELD_NUM);
    EXPECT_EQ(RecordID.FDataType, dtInteger);
    const TOMBRIXExprToken& Name = *Expression.Tree->FRightExpToken->FLeftExpToken;
    // Spaces just inside the brackets do not belong to the name, so [ name ] finds the same column
    // as name.
    EXPECT_EQ(Name.FFieldNumber, 2u);
    EXPECT_EQ(Name.FDataSize, 21u);

    // A verifier without a resolver knows no column.
    TOMBRIXExprParser Parser;
    auto Tree = testing::ParseWhole(Parser, "qty = 1", testing::kFilterOptions);
    // FOnVerifyField is left unset on purpose. Although qty exists in the test record, the
    // verifier has no other way to find it and must raise the ordinary unknown column error.
    TOMBRIXExprVerifier Verifier;
    Verifier.FErrorContext = "filter expression";
    const testing::CaughtError Error = CatchEngineError([&] { Verifier.VerifyExpression(Tree, true, true, false); });
    EXPECT_EQ(Error.Message, "Expected column name but instead found qty in filter expression");
}

}  // namespace
}  // namespace ombrix
