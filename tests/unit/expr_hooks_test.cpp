// What evaluation asks of others: the clock and random numbers, the layers above (text
// search parameters, auto-increment values, sub-selects, field values) and the engine's
// custom function hook.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "engine/core/ombrix_engine_manager.h"
#include "unit/support/expr_record.h"

namespace ombrix {
namespace {

using testing::CatchEngineError;
using testing::DescribeValue;
using testing::ExprTestRecord;
using testing::PreparedExpression;

// Built on the first call and then shared by the tests that only read it. It is const, so a test
// that needs other contents holds its own record, as ExprTextSearch does.
const ExprTestRecord& Data() {
    static const ExprTestRecord Record;
    return Record;
}

// Prepares and evaluates the text in one go and returns the result as text with a type prefix,
// such as f:0, so nothing of the expression has to outlive the call.
std::string Value(const std::string& Text) {
    PreparedExpression Expression(Data(), Text, 0, testing::kFilterOptions, false);
    return DescribeValue(Expression.Evaluate());
}

TEST(ExprHooks, ClockFunctionsReadTheLocalClock) {
    // The day is read before and after the evaluation, so a run across midnight still passes: if
    // Before is day N and the expression sees N + 1, After is at least N + 1.
    const int32_t Before = LocalTodayDayNumber();
    PreparedExpression Today(Data(), "CURRENT_DATE", 0, testing::kFilterOptions, false);
    const TOMBRIXExprToken& Date = Today.Evaluate();
    const int32_t After = LocalTodayDayNumber();
    ASSERT_FALSE(Date.FIsNull);
    EXPECT_EQ(Date.FDataType, dtDate);
    EXPECT_GE(LoadLEInt32(Date.Value()), Before);
    EXPECT_LE(LoadLEInt32(Date.Value()), After);

    PreparedExpression Now(Data(), "CURRENT_TIME", 0, testing::kFilterOptions, false);
    // The time counts milliseconds within the day, so OMBRIX_MSECS_PER_DAY itself is already out
    // of range.
    const int32_t Ms = LoadLEInt32(Now.Evaluate().Value());
    EXPECT_GE(Ms, 0);
    EXPECT_LT(Ms, OMBRIX_MSECS_PER_DAY);

    // The same bracketing as for the date. Both bounds are inclusive, because two readings of the
    // clock may give the same value.
    const double StampBefore = LocalNowTimestamp();
    PreparedExpression Stamp(Data(), "CURRENT_TIMESTAMP", 0, testing::kFilterOptions, false);
    const double Value = LoadLEDouble(Stamp.Evaluate().Value());
    EXPECT_GE(Value, StampBefore);
    EXPECT_LE(Value, LocalNowTimestamp());

    // A GUID is new at every evaluation: the function is never kept as a constant.
    PreparedExpression Guid(Data(), "CURRENT_GUID", 0, testing::kFilterOptions, false);
    // The first result is turned into text before the second evaluation, so the comparison holds
    // even if the expression reuses its result token.
    const std::string First = DescribeValue(Guid.Evaluate());
    const std::string Second = DescribeValue(Guid.Evaluate());
    // regex_match has to cover the whole description, so the g: prefix, quotes, braces and
    // upper-case hex digits are all required.
    EXPECT_TRUE(std::regex_match(First, std::regex("g:'\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}'")))
        << First;
    EXPECT_NE(First, Second);
}

// Plain RAND gives a fraction from 0 up to but not including 1, while RANGE 10 gives a whole
// number from 0 to 9.
TEST(ExprHooks, RandomNumbersStayInTheirRange) {
    PreparedExpression Float(Data(), "RAND", 0, testing::kFilterOptions, false);
    PreparedExpression Range(Data(), "RAND(RANGE 10)", 0, testing::kFilterOptions, false);
    PreparedExpression NullRange(Data(), "RAND(nint)", 0, testing::kFilterOptions, false);
    // One flag for each number RANGE 10 can give. With even chances, a given number stays unseen
    // in 500 draws with probability 0.9^500, about 1e-23, so the check after the loop does not
    // fail by bad luck.
    bool Seen[10] = {};
    for (int I = 0; I < 500; ++I) {
        const double F = LoadLEDouble(Float.Evaluate().Value());
        EXPECT_GE(F, 0.0);
        EXPECT_LT(F, 1.0);
        const double R = LoadLEDouble(Range.Evaluate().Value());
        // These two are ASSERTs because R becomes an index into Seen below; a value outside 0 to 9
        // has to end the test before that write.
        ASSERT_GE(R, 0.0);
        ASSERT_LE(R, 9.0);
        // The cast to int drops a fraction, so 3.7 would come back as 3 and fail.
        EXPECT_EQ(R, static_cast<double>(static_cast<int>(R)));
        Seen[static_cast<int>(R)] = true;
        // A null argument has to act like no argument: the result stays below 1 instead of
        // becoming a larger whole number.
        const double N = LoadLEDouble(NullRange.Evaluate().Value());
        EXPECT_LT(N, 1.0);
    }
    for (bool Hit : Seen) EXPECT_TRUE(Hit);
    EXPECT_EQ(Value("RAND(0)"), "f:0");
}

TEST(ExprHooks, LastAutoIncrementComesFromTheTableLayer) {
    PreparedExpression Expression(Data(), "LASTAUTOINC('Orders') + IDENT_CURRENT('Other')", 0,
                                  testing::kFilterOptions, false);
    // The callback is set on the evaluator after preparation but before Evaluate, the step that
    // needs the value.
    Expression.Evaluator.OnLastAutoInc = [](const std::string& TableName, int32_t& Value) {
        // Returning false says the table has no value. The expected sum shows that such a table
        // counts as 0: 77 + 0 = 77.
        if (TableName != "Orders") return false;
        Value = 77;
        return true;
    };
    EXPECT_EQ(DescribeValue(Expression.Evaluate()), "i:77");
}

// Holds a record of its own, so that Memo can be changed without touching the one shared through
// Data(). The text has fox twice and dog once, which lets the tests tell a count from mere
// presence.
class ExprTextSearch : public ::testing::Test {
protected:
    ExprTextSearch() { Record.Memo = "The quick brown fox jumps over the lazy dog; the fox again."; }

    std::string Search(const std::string& Text) {
        PreparedExpression Expression(Record, Text, 0, testing::kFilterOptions, false);
        // Only note gets search parameters. For another column the callback returns false, and the
        // search then finds nothing even for a word the column might hold.
        Expression.Evaluator.OnTextSearchParams = [](const TOMBRIXExprToken& Column, TOMBRIXTextSearchParams& Params) {
            if (Column.FFieldName != "note") return false;
            Params.TableName = "Orders";
            Params.FieldName = "note";
            // The stop words and the two character sets come from the engine's defaults, so the
            // results below depend on those defaults.
            GetDefaultTextIndexParams(Params.StopWords, Params.SpaceChars, Params.IncludeChars);
            return true;
        };
        return DescribeValue(Expression.Evaluate());
    }

    ExprTestRecord Record;
};

TEST_F(ExprTextSearch, EveryWordMustOccur) {
    EXPECT_EQ(Search("TEXTSEARCH('quick fox' IN note)"), "b:True");
    EXPECT_EQ(Search("TEXTSEARCH('QUICK Fox' IN note)"), "b:True");
    EXPECT_EQ(Search("TEXTSEARCH('quick cat' IN note)"), "b:False");
    EXPECT_EQ(Search("TEXTSEARCH('qu* br*' IN note)"), "b:True");
    EXPECT_EQ(Search("TEXTSEARCH('cat*' IN note)"), "b:False");
    EXPECT_EQ(Search("TEXTSEARCH('the fox' IN note)"), "b:True");  // THE is a stop word
    EXPECT_EQ(Search("TEXTSEARCH('fox' IN name)"), "b:False");     // no table behind the column
    EXPECT_EQ(Search("TEXTOCCURS('fox' IN note)"), "i:2");
    // The occurrences of the words are added up: fox twice and dog once make 3.
    EXPECT_EQ(Search("TEXTOCCURS('fox dog' IN note)"), "i:3");
    // Each pattern counts the words it begins: jumps for j* and over for o*, together 2.
    EXPECT_EQ(Search("TEXTOCCURS('j* o*' IN note)"), "i:2");
    EXPECT_EQ(Search("TEXTOCCURS('cat' IN note)"), "i:0");
}

// The filter's output takes the place of the column's text before words are looked up. So cat is
// found though the memo lacks it, and fox is missed though the memo has it twice.
TEST_F(ExprTextSearch, TheEnginesTextFilterComesFirst) {
    TOMBRIXEngineManager& Manager = Engine();
    Manager.OnTextIndexFilter = [](const std::string&, const std::string& FieldName, std::string_view,
                                   std::string& OutText) {
        OutText = FieldName == "note" ? "replaced cat" : "";
        return true;
    };
    // Both searches run while the filter is set, and it is removed before the results are checked,
    // because the engine manager is shared with other tests.
    const std::string Cat = Search("TEXTSEARCH('cat' IN note)");
    const std::string Fox = Search("TEXTSEARCH('fox' IN note)");
    Manager.OnTextIndexFilter = nullptr;
    EXPECT_EQ(Cat, "b:True");
    EXPECT_EQ(Fox, "b:False");
}

// An owner that stands in for the SQL statement manager.
class SubSelectOwner : public TOMBRIXBaseObject, public TOMBRIXExprParserOwner {
public:
    void AddParameter(TOMBRIXExprToken*) override {}
    // Skips the sub-select's tokens and leaves the closing parenthesis for the caller. It stops at
    // the first one, so the texts used here have no inner parentheses. Each sub-select gets the
    // address of the same member, so the owner has to outlive the tree.
    TOMBRIXBaseObject* ParseSubSelect(TOMBRIXExprParser& Parser) override {
        while (!Parser.CheckToken(')')) Parser.NextToken();
        return &Query;
    }
    TOMBRIXBaseObject Query;
};

TEST(ExprHooks, SubSelectsAskTheSqlLayer) {
    SubSelectOwner Owner;
    TOMBRIXExprParser Parser(&Owner);
    auto Tree = testing::ParseWhole(Parser,
                                    "qty IN (SELECT x FROM t) AND NOT EXISTS (SELECT y FROM u) AND "
                                    "name NOT IN (SELECT z FROM v)",
                                    testing::kSqlOptions | pmAllowSubSelects);
    TOMBRIXExprVerifier Verifier;
    // Names are resolved against the same field array that the evaluator receives below, so both
    // sides agree on where each column lies in the record.
    Verifier.FOnVerifyField = [](TOMBRIXExprToken& Token) {
        return ResolveExprField(Data().Fields.data(), static_cast<uint32_t>(Data().Fields.size()), Token);
    };
    Verifier.VerifyExpression(Tree, true, true, true);
    TOMBRIXExprEvaluator Evaluator;
    Evaluator.SetRecordFields(Data().Fields.data(), static_cast<uint32_t>(Data().Fields.size()));
    std::vector<std::string> Asked;
    // The callback answers the positive question and the evaluator applies the NOT. Here qty gets
    // true, EXISTS gets false and name gets false, which makes all three AND terms true.
    Evaluator.OnSubSelect = [&](TOMBRIXExprToken& Predicate, const uint8_t*) {
        // EXISTS tests no value, so it is handled before argument 0 is read as one.
        if (Predicate.FTokenOperator == eoNOTSUBEXISTS) {
            Asked.push_back("exists");
            return false;
        }
        // The tested value is evaluated before the question.
        const TOMBRIXExprToken& Tested = *Predicate.GetArgumentExpToken(0);
        Asked.push_back(DescribeValue(Tested));
        EXPECT_EQ(Predicate.GetArgumentExpToken(1)->FSourceObject, &Owner.Query);
        return Tested.FDataType == dtInteger;
    };
    EXPECT_TRUE(Evaluator.EvaluateCondition(*Tree, Data().Record.data()));
    EXPECT_EQ(Asked, (std::vector<std::string>{"i:42", "exists", "s:'Alice'"}));
    // Without the SQL layer a sub-select has no records.
    Evaluator.OnSubSelect = nullptr;
    // With no records, 42 is not found by the first IN, and that alone makes the AND false.
    EXPECT_FALSE(Evaluator.EvaluateCondition(*Tree, Data().Record.data()));
}

// The tree was already verified by its own PreparedExpression; the error comes from Bare, which
// has neither record fields nor a field callback.
TEST(ExprHooks, ColumnsNeedAWayToTheirValues) {
    PreparedExpression Expression(Data(), "qty = 42");
    TOMBRIXExprEvaluator Bare;
    const testing::CaughtError Error = CatchEngineError([&] { Bare.Evaluate(*Expression.Tree, Data().Record.data()); });
    ASSERT_TRUE(Error.Raised);
    EXPECT_EQ(Error.Code, OMBRIX_SQLPARSE);
    EXPECT_EQ(Error.Message, "Internal error: Column \"qty\" specified illegally");
    EXPECT_EQ(Error.Line, 1u);
    EXPECT_EQ(Error.Column, 1u);
    // Message holds the bare reason, while Text wraps it with the kind of error and the position.
    EXPECT_NE(Error.Text.find("SQL parsing error - Internal error: Column \"qty\" specified illegally at line 1, "
                              "column 1"),
              std::string::npos);
    // A callback alone serves every column, the record's layout aside.
    Bare.OnEvaluateField = [](const uint8_t*, TOMBRIXExprToken& Token) {
        // The size is set before the write so that Value() has room for the four bytes, and the
        // null flag is cleared so that the stored 42 counts.
        Token.SetDataSize(4);
        StoreLEInt32(Token.Value(), 42);
        Token.FIsNull = false;
    };
    // The record may be null here because the callback never looks at it.
    EXPECT_TRUE(Bare.EvaluateCondition(*Expression.Tree, nullptr));
}

TEST(ExprHooks, FailedValuesAreMarkedInvalid) {
    // qty is 42, so the sum passes the largest 32-bit integer. The result is NULL and also
    // flagged, which sets it apart from an ordinary NULL.
    PreparedExpression Overflow(Data(), "2147483647 + qty", 0, testing::kFilterOptions, false);
    const TOMBRIXExprToken& Result = Overflow.Evaluate();
    EXPECT_TRUE(Result.FIsNull);
    EXPECT_TRUE(Result.FInvalidValue);
    PreparedExpression Cast(Data(), "CAST(name AS INTEGER)", 0, testing::kFilterOptions, false);
    EXPECT_TRUE(Cast.Evaluate().FInvalidValue);
    // Dividing by zero is no failed value, just NULL.
    PreparedExpression Zero(Data(), "qty / 0", 0, testing::kFilterOptions, false);
    EXPECT_TRUE(Zero.Evaluate().FIsNull);
    EXPECT_FALSE(Zero.Evaluate().FInvalidValue);
}

// A custom function registered with the engine for the length of a test.
class ExprCustomFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        TOMBRIXEngineManager& Manager = Engine();
        // The old count is both the index of the free slot used here and the value TearDown
        // restores.
        FCount = Manager.FunctionCount;
        auto Definition = std::make_unique<TOMBRIXFunctionDefinition>();
        // Zeroed first because only some members are set below; the second parameter's type stays
        // 0, which is what lets it accept anything.
        std::memset(Definition.get(), 0, sizeof(TOMBRIXFunctionDefinition));
        Definition->SetName("AddTen");
        Definition->ResultType = dtInteger;
        Definition->ParamCount = 2;
        Definition->ParamDefinitions[0] = dtInteger;  // a number, then anything
        Manager.FunctionDefinitions[FCount] = std::move(Definition);
        Manager.FunctionCount = static_cast<uint16_t>(FCount + 1);
        // The hook captures this, so it must not stay registered after the fixture is gone;
        // TearDown clears it.
        Manager.OnCustomFunction = [this](const std::string& Name, uint16_t Count, const void* Definitions,
                                          const void* Record, uint8_t ResultType, uint8_t, uint32_t ResultSize,
                                          std::vector<uint8_t>& Result) {
            Calls.push_back(Name);
            // A failed ASSERT leaves only this lambda, not the test. Result then stays empty, as
            // for a NULL.
            ASSERT_EQ(Count, 2u);
            ASSERT_EQ(ResultType, dtInteger);
            ASSERT_EQ(ResultSize, 4u);
            TOMBRIXFieldDefinition First;
            TOMBRIXFieldDefinition Second;
            // The definitions arrive as one packed run, Size bytes each, so the second starts at
            // offset Size. They are copied into local objects before use.
            std::memcpy(First.Bytes(), Definitions, TOMBRIXFieldDefinition::Size);
            std::memcpy(Second.Bytes(), static_cast<const uint8_t*>(Definitions) + TOMBRIXFieldDefinition::Size,
                        TOMBRIXFieldDefinition::Size);
            Names.push_back(First.FieldName() + "," + Second.FieldName());
            const auto* Bytes = static_cast<const uint8_t*>(Record);
            if (FieldIsBlank(First, Bytes)) return;  // no result: NULL
            Result.resize(4);
            StoreLEInt32(Result.data(), GetInt32Value(First, Bytes) + 10);
        };
    }
    void TearDown() override {
        TOMBRIXEngineManager& Manager = Engine();
        Manager.OnCustomFunction = nullptr;
        Manager.FunctionDefinitions[FCount].reset();
        Manager.FunctionCount = FCount;
    }

    std::vector<std::string> Calls;
    std::vector<std::string> Names;
    uint16_t FCount = 0;
};

TEST_F(ExprCustomFunctions, TheHookGetsAParameterRecord) {
    PreparedExpression Expression(Data(), "ADDTEN(qty, name) = 52");
    // The table name becomes part of the parameter names: table, column and position counted from
    // 1, as in Orders_qty_1. An argument that is no column is named Param_ and its position.
    Expression.Evaluator.FTableName = "Orders";
    EXPECT_EQ(DescribeValue(Expression.Evaluate()), "b:True");
    // The text says ADDTEN but the hook receives the registered spelling, so the lookup ignores
    // case.
    EXPECT_EQ(Calls, std::vector<std::string>{"AddTen"});
    EXPECT_EQ(Names, std::vector<std::string>{"Orders_qty_1,Orders_name_2"});

    PreparedExpression Constant(Data(), "AddTen(1 + 1, 'x')", 0, testing::kFilterOptions, false);
    EXPECT_EQ(DescribeValue(Constant.Evaluate()), "i:12");
    EXPECT_EQ(Names.back(), "Param_1,Param_2");
    // Custom functions are asked at every evaluation, even with constant arguments.
    Constant.Evaluate();
    // One call came from the first expression and two from Constant, whose result 2 + 10 = 12 was
    // not kept.
    EXPECT_EQ(Calls.size(), 3u);

    PreparedExpression Null(Data(), "AddTen(nint, note)", 0, testing::kFilterOptions, false);
    EXPECT_EQ(DescribeValue(Null.Evaluate()), "i:null");

    // Constructing the expression is enough to raise the error: the argument types are checked
    // before any evaluation.
    const testing::CaughtError Error = CatchEngineError([] { PreparedExpression Wrong(Data(), "AddTen(name, 1) = 1"); });
    EXPECT_EQ(Error.Message,
              "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression "
              "but instead found name in filter expression");
}

}  // namespace
}  // namespace ombrix
