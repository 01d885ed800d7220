// Which operand types each operator accepts, pair by pair, over one column of every kind;
// every accepted pair is evaluated, and gives a value (the record's columns are not NULL).
#include <gtest/gtest.h>

#include <string>

#include "unit/support/expr_record.h"

namespace ombrix {
namespace {

using testing::CatchEngineError;
using testing::DescribeValue;
using testing::ExprTestRecord;
using testing::PreparedExpression;

const ExprTestRecord& Data() {
    static const ExprTestRecord Record;
    return Record;
}

// The columns, one per kind: integer, small integer, word, large integer, float, currency,
// BCD, boolean, string, fixed characters, memo, date, time, timestamp, bytes.
const char* const kColumns[] = {"qty",  "small", "cnt",  "big",  "price", "money", "amount", "flag",
                                "name", "code",  "note", "born", "at",    "stamp", "bytes"};
constexpr size_t kColumnCount = sizeof(kColumns) / sizeof(kColumns[0]);

struct OperatorMatrix {
    const char* Operator;
    // One row per left column, one character per right column: '+' accepted, '.' refused.
    const char* Rows[kColumnCount];
};

void PrintTo(const OperatorMatrix& Matrix, std::ostream* Out) { *Out << Matrix.Operator; }

const OperatorMatrix kMatrices[] = {
    {"=",
     {"++++++++.......", "++++++++.......", "++++++++.......", "++++++++.......", "+++++++........",
      "+++++++........", "+++++++........", "++++...+.......", "........++.....", "........++.....",
      "........+++....", "...........+.+.", "............+..", "...........+.+.", "..............+"}},
    {"<>",
     {"++++++++.......", "++++++++.......", "++++++++.......", "++++++++.......", "+++++++........",
      "+++++++........", "+++++++........", "++++...+.......", "........++.....", "........++.....",
      "........+++....", "...........+.+.", "............+..", "...........+.+.", "..............+"}},
    {"<",
     {"+++++++........", "+++++++........", "+++++++........", "+++++++........", "+++++++........",
      "+++++++........", "+++++++........", "...............", "........++.....", "........++.....",
      "........+++....", "...........+.+.", "............+..", "...........+.+.", "+++++++++++++++"}},
    {">=",
     {"+++++++........", "+++++++........", "+++++++........", "+++++++........", "+++++++........",
      "+++++++........", "+++++++........", "...............", "........++.....", "........++.....",
      "........+++....", "...........+.+.", "............+..", "...........+.+.", "+++++++++++++++"}},
    {"+",
     {"+++++++....+++.", "+++++++....+++.", "+++++++....+++.", "+++++++....+++.", "+++++++........",
      "+++++++........", "+++++++........", "...............", "........++.....", "........++.....",
      "........+++....", "++++...........", "++++...........", "++++...........", "..............."}},
    {"-",
     {"+++++++........", "+++++++........", "+++++++........", "+++++++........", "+++++++........",
      "+++++++........", "+++++++........", "...............", "...............", "...............",
      "...............", "++++.......+...", "++++........+..", "++++.......+++.", "..............."}},
    {"*",
     {"+++++++........", "+++++++........", "+++++++........", "+++++++........", "+++++++........",
      "+++++++........", "+++++++........", "...............", "...............", "...............",
      "...............", "...............", "...............", "...............", "..............."}},
    {"/",
     {"+++++++........", "+++++++........", "+++++++........", "+++++++........", "+++++++........",
      "+++++++........", "+++++++........", "...............", "...............", "...............",
      "...............", "...............", "...............", "...............", "..............."}},
    {"MOD",
     {"++++...........", "++++...........", "++++...........", "++++...........", "...............",
      "...............", "...............", "...............", "...............", "...............",
      "...............", "...............", "...............", "...............", "..............."}},
};

class ExprTypePairs : public ::testing::TestWithParam<OperatorMatrix> {};

TEST_P(ExprTypePairs, AcceptedPairsEvaluate) {
    const OperatorMatrix& Matrix = GetParam();
    for (size_t L = 0; L < kColumnCount; ++L) {
        for (size_t R = 0; R < kColumnCount; ++R) {
            const std::string Text = std::string(kColumns[L]) + " " + Matrix.Operator + " " + kColumns[R];
            const bool Accepted = Matrix.Rows[L][R] == '+';
            std::string Result;
            const testing::CaughtError Error = CatchEngineError([&] {
                PreparedExpression Expression(Data(), Text, 0, testing::kFilterOptions, false);
                Result = DescribeValue(Expression.Evaluate());
            });
            EXPECT_EQ(!Error.Raised, Accepted) << Text << ": " << Error.Message;
            if (Error.Raised) {
                // A refused pair names the right operand (or the left one, when it is the
                // left one's type that no pair allows), at its position.
                EXPECT_NE(Error.Message.find("Expected NULL"), std::string::npos) << Text;
                EXPECT_NE(Error.Message.find(Error.Column == 1 ? kColumns[L] : kColumns[R]), std::string::npos)
                    << Text << ": " << Error.Message;
                continue;
            }
            // Every column has a value; only division by zero, overflow and cases that
            // make no number may give NULL.
            // Here: big * big overflows, so does cnt * cnt (65000 squared, a word times a word
            // being an integer), and a date moved by big (9000000000 days) leaves the day range.
            const std::string Left = kColumns[L];
            const std::string Right = kColumns[R];
            const bool Squared = Left == Right && (Left == "big" || Left == "cnt");
            const bool MayBeNull = (Squared && Matrix.Operator == std::string("*")) ||
                                   (Left == "born" && Right == "big") || (Left == "big" && Right == "born");
            if (!MayBeNull) {
                EXPECT_EQ(Result.find(":null"), std::string::npos) << Text << " = " << Result;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operators, ExprTypePairs, ::testing::ValuesIn(kMatrices));

}  // namespace
}  // namespace ombrix
