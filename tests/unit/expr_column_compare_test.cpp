// Conditions comparing an integer column with an integer value are answered straight from
// the record bytes; the answers are those of the full evaluation, NULL columns included.
#include <gtest/gtest.h>

#include <string>

#include "unit/support/expr_record.h"

namespace ombrix {
namespace {

using testing::ExprTestRecord;
using testing::PreparedExpression;

const ExprTestRecord& Data() {
    static const ExprTestRecord Record;
    return Record;
}

struct TCase {
    const char* Text;
    bool Expected;
};

// qty 42 (integer), small -7, cnt 65000 (word), big 9000000000, nint NULL.
const TCase kCases[] = {
    {"qty = 42", true},          {"qty = 41", false},         {"qty <> 42", false},
    {"qty <> 43", true},         {"qty < 43", true},          {"qty < 42", false},
    {"qty <= 42", true},         {"qty > 42", false},         {"qty >= 42", true},
    {"qty > -1", true},          {"small = -7", true},        {"small < -6", true},
    {"small >= 0", false},       {"cnt = 65000", true},       {"cnt > 64999", true},
    {"cnt < 65000", false},      {"big = 9000000000", true},  {"big > 8999999999", true},
    {"big < 42", false},         {"qty < 9000000000", true},  {"nint = 1", false},
    {"nint <> 1", true},         {"nint < 1", false},         {"nint > 1", false},
    {"nint <= 1", false},        {"nint >= 1", false},        {"nint = NULL", true},
    {"42 = qty", true},          {"qty = 42.5", false},       {"qty < 42.5", true},
    {"price > 9", true},         {"small = 65529", false},
};

class ExprColumnCompare : public ::testing::TestWithParam<TCase> {};

TEST_P(ExprColumnCompare, AnswersAsTheFullEvaluation) {
    const TCase& Case = GetParam();
    PreparedExpression Expression(Data(), Case.Text);
    // The full evaluation of the tree first, as the reference.
    const TOMBRIXExprToken& Full = Expression.Evaluate();
    const bool Reference = !Full.FIsNull && LoadLE16(Full.Value()) != 0;
    EXPECT_EQ(Reference, Case.Expected) << Case.Text;
    for (int Round = 0; Round < 2; ++Round) {
        EXPECT_EQ(Expression.Evaluator.EvaluateCondition(*Expression.Tree, Data().Record.data()), Case.Expected)
            << Case.Text;
        // The root holds the answer as a full evaluation leaves it.
        EXPECT_FALSE(Expression.Tree->FIsNull) << Case.Text;
        EXPECT_EQ(LoadLE16(Expression.Tree->Value()) != 0, Case.Expected) << Case.Text;
    }
}

INSTANTIATE_TEST_SUITE_P(Conditions, ExprColumnCompare, ::testing::ValuesIn(kCases));

// Without a record the column has no value to read: the direct answer is not taken and the
// field callback is asked, as before.
TEST(ExprColumnCompareHooks, WithoutARecordTheCallbackIsAsked) {
    PreparedExpression Expression(Data(), "qty = 7");
    int Asked = 0;
    Expression.Evaluator.OnEvaluateField = [&](const uint8_t*, TOMBRIXExprToken& Token) {
        ++Asked;
        Token.SetDataSize(4);
        StoreLEInt32(Token.Value(), 7);
        Token.FIsNull = false;
    };
    EXPECT_TRUE(Expression.Evaluator.EvaluateCondition(*Expression.Tree, nullptr));
    EXPECT_EQ(Asked, 1);
}

}  // namespace
}  // namespace ombrix
