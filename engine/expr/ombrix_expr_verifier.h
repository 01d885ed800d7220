// Type checking of expression trees.
//
// TOMBRIXExprVerifier walks a parsed tree depth first, children before their parent:
// it resolves column names through FOnVerifyField, fixes every node's data type, subtype,
// size and decimals, converts date and time literals met by a date or time operand,
// gives "?" parameters the type of what they meet, rewrites bare Boolean and integer
// operands of NOT, AND and OR (and the root) into comparisons with TRUE, and decides once
// how the evaluator combines each node's operands (FEvalKind) and which subtrees are
// constant (FConstantTree).
//
// Errors are raised through the engine's RaiseError with FErrorCode, the database and
// table names and the line and column of the offending node; the messages end in " in " +
// FErrorContext.
//
// Type sets. A check names the accepted (type, subtype) pairs as a set of kinds; each kind
// has the name messages use, and the kinds are in the order messages list them:
//   FixedChar GUID String Bytes VarBytes Boolean SmallInt Word AutoInc Integer LargeInt
//   Currency Float BCD Date Time Timestamp Memo Graphic BLOB
// followed by two kinds without a name (wide strings and the record hash bytes; the record
// hash counts with the bytes types, so RecordHash can be compared like any bytes). A NULL
// constant passes every check; other nodes without a type pass only when unknown types are
// allowed.
//
// Thread safety: a verifier belongs to its owner and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/ombrix_expr_token.h"
#include "engine/support/ombrix_base.h"

namespace ombrix {

// Fills a field node from its column (FFieldNumber, FDataType, FSubType, FDataSize,
// FDataDecimals and its source); answers false when the name is unknown.
using TOMBRIXVerifyFieldEvent = std::function<bool(TOMBRIXExprToken& FieldToken)>;

// Kinds of values, in the order messages list them.
enum TOMBRIXExprTypeKind : uint8_t {
    tkFixedChar = 0,
    tkGUID,
    tkString,
    tkBytes,
    tkVarBytes,
    tkBoolean,
    tkSmallInt,
    tkWord,
    tkAutoInc,
    tkInteger,
    tkLargeInt,
    tkCurrency,
    tkFloat,
    tkBCD,
    tkDate,
    tkTime,
    tkTimestamp,
    tkMemo,
    tkGraphic,
    tkBlob,
    tkWideChar,    // no name in messages
    tkRecordHash,  // no name in messages
    tkNone = 255,  // no type (0) or an unknown code
};

using TOMBRIXExprTypeSet = uint32_t;

constexpr TOMBRIXExprTypeSet ExprTypeBit(TOMBRIXExprTypeKind Kind) { return TOMBRIXExprTypeSet{1} << Kind; }

// The sets of the checks.
inline constexpr TOMBRIXExprTypeSet tsString =
    ExprTypeBit(tkFixedChar) | ExprTypeBit(tkGUID) | ExprTypeBit(tkString);
inline constexpr TOMBRIXExprTypeSet tsBytes = ExprTypeBit(tkBytes) | ExprTypeBit(tkVarBytes) | ExprTypeBit(tkRecordHash);
inline constexpr TOMBRIXExprTypeSet tsInteger = ExprTypeBit(tkSmallInt) | ExprTypeBit(tkWord) | ExprTypeBit(tkAutoInc) |
                                                ExprTypeBit(tkInteger) | ExprTypeBit(tkLargeInt);
inline constexpr TOMBRIXExprTypeSet tsFloat = ExprTypeBit(tkCurrency) | ExprTypeBit(tkFloat);
inline constexpr TOMBRIXExprTypeSet tsNumeric = tsInteger | tsFloat | ExprTypeBit(tkBCD);
inline constexpr TOMBRIXExprTypeSet tsBoolean = ExprTypeBit(tkBoolean);
inline constexpr TOMBRIXExprTypeSet tsNumericOrBoolean = tsNumeric | tsBoolean;
inline constexpr TOMBRIXExprTypeSet tsBooleanLike = tsBoolean | tsInteger;
inline constexpr TOMBRIXExprTypeSet tsDate = ExprTypeBit(tkDate);
inline constexpr TOMBRIXExprTypeSet tsTime = ExprTypeBit(tkTime);
inline constexpr TOMBRIXExprTypeSet tsTimestamp = ExprTypeBit(tkTimestamp);
inline constexpr TOMBRIXExprTypeSet tsDateLike = tsDate | tsTimestamp;
inline constexpr TOMBRIXExprTypeSet tsDateTime = tsDate | tsTime | tsTimestamp;
inline constexpr TOMBRIXExprTypeSet tsMemo = ExprTypeBit(tkMemo);
inline constexpr TOMBRIXExprTypeSet tsBlob = ExprTypeBit(tkMemo) | ExprTypeBit(tkGraphic) | ExprTypeBit(tkBlob);
inline constexpr TOMBRIXExprTypeSet tsStringLike = tsString | tsMemo;
inline constexpr TOMBRIXExprTypeSet tsAll = tsString | tsDateTime | tsBlob | tsBoolean | tsNumeric | tsBytes;
inline constexpr TOMBRIXExprTypeSet tsAnything = tsAll | ExprTypeBit(tkWideChar);
inline constexpr TOMBRIXExprTypeSet tsOrdered = tsAll & ~tsBoolean;
inline constexpr TOMBRIXExprTypeSet tsAddable = tsString | tsDateTime | tsBlob | tsNumeric;
inline constexpr TOMBRIXExprTypeSet tsSubtractable = tsDateTime | tsNumeric;
inline constexpr TOMBRIXExprTypeSet tsMinMax = tsString | tsDateTime | tsNumeric;
inline constexpr TOMBRIXExprTypeSet tsAverage = tsDateTime | tsNumeric;

// The kind of a (type, subtype) pair.
TOMBRIXExprTypeKind ExprTypeKindOf(uint8_t DataType, uint8_t SubType);
inline bool ExprTypeIn(const TOMBRIXExprToken& Token, TOMBRIXExprTypeSet Set) {
    const TOMBRIXExprTypeKind Kind = ExprTypeKindOf(Token.FDataType, Token.FSubType);
    return Kind != tkNone && (Set & ExprTypeBit(Kind)) != 0;
}
// "text" against another operand: the plain strings when that operand is a string, the
// strings and memos otherwise.
TOMBRIXExprTypeSet ExprTextSetFor(const TOMBRIXExprToken& Other);

// Node kinds named by ExpectedTokenTypesError.
using TOMBRIXExprTokenKinds = uint8_t;
inline constexpr TOMBRIXExprTokenKinds tnUnaryOperator = 1u << 0;
inline constexpr TOMBRIXExprTokenKinds tnBinaryOperator = 1u << 1;
inline constexpr TOMBRIXExprTokenKinds tnCompareOperator = 1u << 2;
inline constexpr TOMBRIXExprTokenKinds tnExtBinaryOperator = 1u << 3;
inline constexpr TOMBRIXExprTokenKinds tnColumnName = 1u << 4;
inline constexpr TOMBRIXExprTokenKinds tnConstantValue = 1u << 5;
inline constexpr TOMBRIXExprTokenKinds tnFunctionName = 1u << 6;

// The largest length a string or bytes type may declare.
inline constexpr uint32_t OMBRIX_EXPR_MAX_LENGTH = 512;

class TOMBRIXExprVerifier : public TOMBRIXBaseObject {
public:
    explicit TOMBRIXExprVerifier(TOMBRIXBaseObject* Owner = nullptr);

    TOMBRIXBaseObject* FOwner;
    uint16_t FErrorCode;
    std::string FErrorDBName;
    std::string FErrorTableName;
    std::string FErrorContext;
    TOMBRIXVerifyFieldEvent FOnVerifyField;

    // Verifies the whole tree in place; the root itself may be replaced (Boolean rewrite).
    void VerifyExpression(std::unique_ptr<TOMBRIXExprToken>& Expression, bool TransformBooleans,
                          bool AllowUnknownTypes, bool SetupParameters);
    // When LeftToken is a date, time or timestamp and RightToken a string constant, the
    // constant must be a literal of that type and becomes one (ExpectedTypesError if not).
    void VerifyDateTimeLiteral(TOMBRIXExprToken& LeftToken, TOMBRIXExprToken& RightToken);
    // Completes a CAST target or a column definition: size and decimals from the type and
    // arguments 1 (length or precision) and 2 (scale), which it checks.
    void VerifyDataTypeToken(TOMBRIXExprToken& ExpToken);

    // --- Checks (raise ExpectedTypesError when the node's type is not in the set) ---
    void CheckTypes(const TOMBRIXExprToken& ExpToken, TOMBRIXExprTypeSet ValidTypes, bool AllowUnknownTypes);
    void CheckUnaryTypes(TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes);
    void CheckBinaryTypes(TOMBRIXExprOperator Operator, TOMBRIXExprToken& LeftExpToken, TOMBRIXExprToken& RightExpToken,
                          bool AllowUnknownTypes, bool SetupParameters);
    // Actual must suit Expected by the argument rules (conditional arguments, custom
    // function parameters, list elements).
    void CheckArgumentTypes(const TOMBRIXExprToken& Expected, const TOMBRIXExprToken& Actual, bool AllowUnknownTypes);
    void CheckStringTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes);
    void CheckBlobTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes);
    void CheckStringNumericDateTimeTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes);
    void CheckBooleanTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes);
    void CheckNumericTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes);
    void CheckNumericDateTimeTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes);
    void CheckIntegerTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes);
    void CheckDateTimeTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes);
    void CheckCastTypes(const TOMBRIXExprToken& SourceToken, const TOMBRIXExprToken& DestToken, bool AllowUnknownTypes);
    void CheckFieldTokenType(const TOMBRIXExprToken& ExpToken);
    void CheckConstantTokenType(const TOMBRIXExprToken& ExpToken);
    void CheckFieldConstantTokenType(const TOMBRIXExprToken& ExpToken);

    // --- Errors ---
    [[noreturn]] void ExpectedTypesError(const TOMBRIXExprToken& ExpToken, TOMBRIXExprTypeSet ValidTypes);
    [[noreturn]] void ExpectedTokenTypesError(const TOMBRIXExprToken& ExpToken, TOMBRIXExprTokenKinds Kinds);
    [[noreturn]] void ExpectedExpressionError(const TOMBRIXExprToken& ExpToken, std::string_view ExpectedExpression);
    [[noreturn]] void GeneralError(const TOMBRIXExprToken& ExpToken, std::string_view Message);

private:
    void Verify(std::unique_ptr<TOMBRIXExprToken>& Slot);
    void VerifyUnary(TOMBRIXExprToken& Node);
    void VerifyBinary(TOMBRIXExprToken& Node);
    void VerifyExtended(TOMBRIXExprToken& Node);
    void VerifyField(TOMBRIXExprToken& Node);
    void VerifyFunction(TOMBRIXExprToken& Node);
    void VerifyConditional(TOMBRIXExprToken& Node, TOMBRIXExprToken& Holder, uint32_t Start, std::string_view Name);
    void VerifyCustomFunction(TOMBRIXExprToken& Node);
    // Makes an unresolved "?" argument the given type.
    void SetupParameter(TOMBRIXExprToken& Argument, uint8_t DataType, uint8_t SubType, uint32_t DataSize);
    void ParameterRule(TOMBRIXExprToken& Node, TOMBRIXExprToken& Left, TOMBRIXExprToken& Right);
    // Node = (Node = TRUE) where the rewrite applies.
    void RewriteBoolean(std::unique_ptr<TOMBRIXExprToken>& Slot);
    void MarkConstant(TOMBRIXExprToken& Node);
    [[noreturn]] void RaiseAt(const TOMBRIXExprToken& ExpToken, const std::string& Message);

    bool FTransformBooleans = false;
    bool FAllowUnknownTypes = false;
    bool FSetupParameters = false;
};

}  // namespace ombrix
