// Helpers of the expression tests: parsing a text as a cursor filter or an SQL expression
// does, printing a tree compactly, and catching the engine error a text raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/ombrix_errors.h"
#include "engine/expr/ombrix_expr_parser.h"
#include "engine/expr/ombrix_expr_token.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/support/ombrix_bytes.h"

namespace ombrix::testing {

inline constexpr TOMBRIXParseModifiers kFilterOptions = pmAllowExtPredicates;
inline constexpr TOMBRIXParseModifiers kSqlOptions =
    pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates | pmAllowParameters | pmAllowTableQualifier;

// Parses Text as a whole expression: like a filter, the text must end after it (what
// follows is reported as an invalid expression at its position).
inline std::unique_ptr<TOMBRIXExprToken> ParseWhole(TOMBRIXExprParser& Parser, const std::string& Text,
                                                    TOMBRIXParseModifiers Options) {
    Parser.SetExpression(Text, 1, 1);
    Parser.NextToken();
    auto Tree = Parser.ParseExpression1(Options);
    if (!Parser.CheckToken(OMBRIX_TOKEN_END)) Parser.InvalidExpressionError();
    return Tree;
}

// A parser set up as a cursor's filter parser on the table Orders.
inline void SetUpFilterParser(TOMBRIXExprParser& Parser) {
    Parser.FErrorCode = OMBRIX_INVALIDFILTER;
    Parser.FErrorTableName = "Orders";
    Parser.FErrorContext = "filter expression";
}

inline const char* OperatorName(TOMBRIXExprOperator Operator) {
    static const char* const kNames[] = {
        "NOTDEFINED", "ISBLANK", "NOTBLANK", "=", "<>", ">", "<", ">=", "<=", "NOT", "AND", "OR", "TUPLE", "FIELD",
        "CONST", "-", "+", "+", "-", "*", "/", "SUM", "RUNSUM", "COUNT", "MIN", "MAX", "AVG", "STDDEV", "LIKE", "IN",
        "SUBIN", "UPPER", "LOWER", "BETWEEN", "NOTBETWEEN", "NOTLIKE", "NOTIN", "NOTSUBIN", "SUBSTRING", "REPLACE",
        "POS", "OCCURS", "TRIMLEADING", "TRIMTRAILING", "TRIMBOTH", "LENGTH", "LEFT", "RIGHT", "REPEAT", "CONCAT",
        "CAST", "EXTRACTYEAR", "EXTRACTMONTH", "EXTRACTWEEK", "EXTRACTDAY", "EXTRACTDAYOFWEEK", "EXTRACTDAYOFYEAR",
        "EXTRACTHOUR", "EXTRACTMINUTE", "EXTRACTSECOND", "EXTRACTMSECOND", "YEARSFROMMSECS", "DAYSFROMMSECS",
        "HOURSFROMMSECS", "MINSFROMMSECS", "SECSFROMMSECS", "MSECSFROMMSECS", "IF", "COALESCE", "IFNULL", "ABS",
        "ROUND", "MOD", "ACOS", "ASIN", "ATAN", "ATAN2", "CEILING", "COS", "COT", "DEGREES", "EXP", "FLOOR", "LOG",
        "LOG10", "PI", "POWER", "RADIANS", "RAND", "SIGN", "SIN", "SQRT", "TAN", "TRUNCATE", "TEXTSEARCH",
        "TEXTOCCURS", "LASTAUTOINC", "IDENTCURRENT", "CUSTOMFUNC", "CURDATE", "CURTIME", "CURTIMESTAMP", "CURGUID",
        "SUBEXISTS", "NOTSUBEXISTS", "NULLIF", "CASE", "CASEOPTION", "CASERESULT", "LIST"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == OMBRIX_EXPR_OPERATOR_COUNT, "one name per operator");
    return kNames[Operator];
}

// A compact, unambiguous print of a tree: operators as (op operands...), columns in
// brackets, constants with a type letter (i integer, l large integer, f float, s string,
// b boolean, d date, t time, ts timestamp), NULL as null and parameters as ?.
inline std::string PrintTree(const TOMBRIXExprToken* Token) {
    if (Token == nullptr) return "_";
    switch (Token->FTokenType) {
        case etFIELD:
            if (!Token->FSourceAlias.empty()) return "[" + Token->FSourceAlias + "." + Token->FFieldName + "]";
            return "[" + Token->FFieldName + "]";
        case etCONST: {
            if (Token->FIsParameter) return "?";
            if (Token->FIsNull) return "null";
            std::string Text;
            FormatExprValue(Token->FDataType, Token->FSubType, Token->Value(), Token->FDataSize, Text);
            switch (Token->FDataType) {
                case dtInteger: return "i:" + Text;
                case dtLargeInt: return "l:" + Text;
                case dtFloat: return "f:" + Text;
                case dtString: return "s:'" + Text + "'";
                case dtBoolean: return "b:" + Text;
                case dtDate: return "d:" + Text;
                case dtTime: return "t:" + Text;
                case dtTimestamp: return "ts:" + Text;
                default: return "?" + std::to_string(Token->FDataType) + ":" + Text;
            }
        }
        default: {
            std::string Text = "(";
            Text += OperatorName(Token->FTokenOperator);
            if (Token->FLeftExpToken) Text += " " + PrintTree(Token->FLeftExpToken.get());
            if (Token->FRightExpToken) Text += " " + PrintTree(Token->FRightExpToken.get());
            for (uint32_t I = 0; I < Token->ArgumentCount(); ++I) Text += " " + PrintTree(Token->GetArgumentExpToken(I));
            return Text + ")";
        }
    }
}

// What an engine error carried, for tables of expected failures.
struct CaughtError {
    bool Raised = false;
    uint16_t Code = 0;
    std::string Message;  // the context message (without the code's frame)
    std::string Text;     // the whole text of the error
    uint32_t Line = 0;
    uint32_t Column = 0;
};

template <typename Action>
CaughtError CatchEngineError(Action&& Run) {
    CaughtError Result;
    try {
        Run();
    } catch (const EOMBRIXEngineError& E) {
        Result.Raised = true;
        Result.Code = E.ErrorCode();
        Result.Message = E.ErrorMessage();
        Result.Text = E.what();
        Result.Line = E.ErrorLine();
        Result.Column = E.ErrorColumn();
    }
    return Result;
}

}  // namespace ombrix::testing
