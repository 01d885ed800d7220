/*
 * Checks and types an expression tree before it is evaluated. VerifyExpression keeps its switches
 * in the object and Verify then walks the tree from the leaves up, so that each rule finds its
 * operands already typed. A rule converts date strings, gives open parameters a type, checks the
 * operands against sets of type kinds, and sets the node's own type, size and, where two values
 * are combined, the way of combining them. The checks end in RaiseAt, which adds the error context
 * held by the object. Boolean rewriting may put a new token in a child's place, so a rule must
 * take its references to children after that step.
 */
#include "engine/expr/ombrix_expr_verifier.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/support/ombrix_bytes.h"

namespace ombrix {

namespace {

constexpr const char* kKindNames[] = {"FixedChar", "GUID",     "String",   "Bytes",    "VarBytes", "Boolean", "SmallInt",
                                      "Word",      "AutoInc",  "Integer",  "LargeInt", "Currency", "Float",   "BCD",
                                      "Date",      "Time",     "Timestamp", "Memo",    "Graphic",  "BLOB"};
// Bounds the loop in ExpectedTypesError. The table has 20 names for bits 0 to 19; a kind at a
// higher bit can still be in a set and be accepted, but a message will not name it.
constexpr uint32_t kNamedKinds = sizeof(kKindNames) / sizeof(kKindNames[0]);

// Indexed by the bit position of the token kind flags, like the table of type names.
// ExpectedTokenTypesError runs over the seven entries with a literal 7, so a new entry needs that
// bound raised too.
constexpr const char* kTokenKindNames[] = {"unary operator", "binary operator", "compare operator",
                                           "extended binary operator", "column name", "constant value",
                                           "function name"};

// Joins names with ", " and makes the last blank " or " when there is more than one.
std::string JoinNames(const std::vector<std::string>& Names) {
    std::string Text;
    for (size_t I = 0; I < Names.size(); ++I) {
        if (I > 0) Text += ", ";
        Text += Names[I];
    }
    if (Names.size() > 1) {
        const size_t Blank = Text.rfind(' ');
        Text.replace(Blank, 1, " or ");
    }
    return Text;
}

// Type 0 means that nothing has typed the parameter yet. Once SetupParameter or ParameterRule has
// given it a type this is false, so the first context that types a parameter decides and later
// ones only check it.
bool IsUnresolvedParameter(const TOMBRIXExprToken& Token) { return Token.FIsParameter && Token.FDataType == 0; }

// True only for a literal whose text is known now. A parameter also has the token type of a
// constant, but its value comes later, and a NULL has no text to convert.
bool IsStringConstant(const TOMBRIXExprToken& Token) {
    return Token.FTokenType == etCONST && !Token.FIsParameter && !Token.FIsNull && Token.FDataType == dtString;
}

// Accepts a null pointer, so that optional arguments can be passed directly. Value is written only
// when the result is true, and any integer type is widened to 64 bits before the caller tests its
// range.
bool IsIntegerConstant(const TOMBRIXExprToken* Token, int64_t& Value) {
    if (Token == nullptr || Token->FTokenType != etCONST || Token->FIsParameter || Token->FIsNull) return false;
    if (!IsExprIntegerType(Token->FDataType)) return false;
    Value = LoadExprInteger(Token->FDataType, Token->Value());
    return true;
}

bool IsComparison(TOMBRIXExprOperator Operator) {
    return Operator == eoEQ || Operator == eoNE || Operator == eoLT || Operator == eoGT || Operator == eoLE ||
           Operator == eoGE;
}

// A fixed size of 0 means that the size depends on a length, so StringSize is used for plain
// strings, bytes and BLOBs alike. A float gives 8 whatever StringSize is.
uint32_t SizeOfType(uint8_t DataType, uint8_t SubType, uint32_t StringSize) {
    const uint32_t Fixed = ExprFixedDataSize(DataType, SubType);
    return Fixed != 0 ? Fixed : StringSize;
}

// Sets all parts of a type together, so that no subtype or number of places is left from an
// earlier type: a caller that gives no Decimals resets them to 0. A value has to be written after
// this call, once the size is set, as the callers that store one do.
void SetType(TOMBRIXExprToken& Token, uint8_t DataType, uint8_t SubType, uint32_t DataSize, uint8_t Decimals = 0) {
    Token.FDataType = DataType;
    Token.FSubType = SubType;
    Token.FDataDecimals = Decimals;
    Token.SetDataSize(DataSize);
}

// Copies the type, subtype, size and places, but neither the value nor the NULL flag.
void SetTypeOf(TOMBRIXExprToken& Token, const TOMBRIXExprToken& Source) {
    SetType(Token, Source.FDataType, Source.FSubType, Source.FDataSize, Source.FDataDecimals);
}

// Integer kinds of the result tables: small integer, integer (and auto-increment), word.
bool IsShortInteger(uint8_t DataType) { return DataType == dtSmallInt || DataType == dtInteger || DataType == dtWord; }

// A function whose value may differ between two evaluations over the same record.
bool ChangesBetweenEvaluations(TOMBRIXExprOperator Operator) {
    // MarkConstant asks this before it looks at the arguments. CURDATE has no arguments and would
    // otherwise count as constant, as PI does. A new function whose value depends on anything
    // besides its arguments has to be listed here.
    switch (Operator) {
        case eoRAND:
        case eoCURDATE:
        case eoCURTIME:
        case eoCURTIMESTAMP:
        case eoCURGUID:
        case eoLASTAUTOINC:
        case eoIDENTCURRENT:
        case eoCUSTOMFUNC:
        case eoTEXTSEARCH:
        case eoTEXTOCCURS:
        case eoSUBIN:
        case eoNOTSUBIN:
        case eoSUBEXISTS:
        case eoNOTSUBEXISTS:
        case eoSUM:
        case eoRUNSUM:
        case eoCOUNT:
        case eoMIN:
        case eoMAX:
        case eoAVG:
        case eoSTDDEV:
        case eoLIST:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Folds type and subtype into the one kind that the type sets and messages work with. A subtype
// without a kind of its own falls back to the general one: an integer marked as auto-increment
// gives tkAutoInc, any other integer tkInteger. Type 0 and unknown types give tkNone.
TOMBRIXExprTypeKind ExprTypeKindOf(uint8_t DataType, uint8_t SubType) {
    switch (DataType) {
        case dtString:
            if (SubType == stFixedChar) return tkFixedChar;
            if (SubType == stGUID) return tkGUID;
            if (SubType == stWideChar) return tkWideChar;
            return tkString;
        case dtBytes:
            return SubType == stRecordHash ? tkRecordHash : tkBytes;
        case dtVarBytes:
            return tkVarBytes;
        case dtBoolean:
            return tkBoolean;
        case dtSmallInt:
            return tkSmallInt;
        case dtWord:
            return tkWord;
        case dtInteger:
            return SubType == stAutoInc ? tkAutoInc : tkInteger;
        case dtLargeInt:
            return tkLargeInt;
        case dtFloat:
            return SubType == stMoney ? tkCurrency : tkFloat;
        case dtBCD:
            return tkBCD;
        case dtDate:
            return tkDate;
        case dtTime:
            return tkTime;
        case dtTimestamp:
            return tkTimestamp;
        case dtBlob:
            if (SubType == stMemo) return tkMemo;
            if (SubType == stGraphic) return tkGraphic;
            return tkBlob;
        default:
            return tkNone;
    }
}

// Which texts may stand beside Other. A string admits only tsString, anything else the wider
// tsStringLike, so the outcome depends on which operand does the measuring: with a string on the
// left the right side is held to tsString, with a memo on the left to tsStringLike.
TOMBRIXExprTypeSet ExprTextSetFor(const TOMBRIXExprToken& Other) {
    return Other.FDataType == dtString ? tsString : tsStringLike;
}

// =======================================================================================

TOMBRIXExprVerifier::TOMBRIXExprVerifier(TOMBRIXBaseObject* Owner) : FOwner(Owner), FErrorCode(OMBRIX_SQLPARSE) {}

// --- Errors -----------------------------------------------------------------------------

void TOMBRIXExprVerifier::RaiseAt(const TOMBRIXExprToken& ExpToken, const std::string& Message) {
    // The one way out for all errors here. The callers go on as if it never returned: VerifyUnary,
    // for example, uses the operand right after reporting that it is absent. RaiseError therefore
    // has to leave by an exception. The position comes from the token, so pass the token the user
    // should look at.
    Engine().RaiseError(FErrorCode, {.DatabaseName = FErrorDBName,
                                     .TableName = FErrorTableName,
                                     .Message = Message,
                                     .Line = ExpToken.FLine,
                                     .Column = ExpToken.FColumn});
}

void TOMBRIXExprVerifier::ExpectedTypesError(const TOMBRIXExprToken& ExpToken, TOMBRIXExprTypeSet ValidTypes) {
    // NULL heads the list because CheckTypes accepts a NULL constant for any set. An empty set, as
    // used for a graphic beside "=", thus gives a message that names NULL alone.
    std::vector<std::string> Names{"NULL"};
    for (uint32_t Kind = 0; Kind < kNamedKinds; ++Kind) {
        if ((ValidTypes & (TOMBRIXExprTypeSet{1} << Kind)) != 0) Names.emplace_back(kKindNames[Kind]);
    }
    RaiseAt(ExpToken, "Expected " + JoinNames(Names) + " expression but instead found " + ExpToken.FTokenLiteral +
                          " in " + FErrorContext);
}

void TOMBRIXExprVerifier::ExpectedTokenTypesError(const TOMBRIXExprToken& ExpToken, TOMBRIXExprTokenKinds Kinds) {
    std::vector<std::string> Names;
    for (uint32_t Kind = 0; Kind < 7; ++Kind) {
        if ((Kinds & (1u << Kind)) != 0) Names.emplace_back(kTokenKindNames[Kind]);
    }
    RaiseAt(ExpToken,
            "Expected " + JoinNames(Names) + " but instead found " + ExpToken.FTokenLiteral + " in " + FErrorContext);
}

void TOMBRIXExprVerifier::ExpectedExpressionError(const TOMBRIXExprToken& ExpToken,
                                                  std::string_view ExpectedExpression) {
    RaiseAt(ExpToken, "Expected " + std::string(ExpectedExpression) + " but instead found " + ExpToken.FTokenLiteral +
                          " in " + FErrorContext);
}

void TOMBRIXExprVerifier::GeneralError(const TOMBRIXExprToken& ExpToken, std::string_view Message) {
    // For messages that do not follow the "Expected ... but instead found" pattern. The token's
    // text is not included; the token supplies only the line and column.
    RaiseAt(ExpToken, std::string(Message) + " in " + FErrorContext);
}

// --- Checks -----------------------------------------------------------------------------

void TOMBRIXExprVerifier::CheckTypes(const TOMBRIXExprToken& ExpToken, TOMBRIXExprTypeSet ValidTypes,
                                     bool AllowUnknownTypes) {
    // An untyped token is settled before the set is looked at. A NULL constant passes any check;
    // an open parameter or another untyped node passes only if the caller allows unknown types.
    // Rules that can type a parameter must therefore do so before they call this.
    if (ExpToken.FDataType == 0) {
        if (ExpToken.IsNullConstant() || AllowUnknownTypes) return;
        ExpectedTypesError(ExpToken, ValidTypes);
    }
    if (!ExprTypeIn(ExpToken, ValidTypes)) ExpectedTypesError(ExpToken, ValidTypes);
}

// This and the wrappers below only choose a set for CheckTypes, so NULL constants and unknown
// types are treated the same way in all of them.
void TOMBRIXExprVerifier::CheckStringTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, tsStringLike, AllowUnknownTypes);
}
void TOMBRIXExprVerifier::CheckBlobTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, tsBlob, AllowUnknownTypes);
}
void TOMBRIXExprVerifier::CheckStringNumericDateTimeTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, tsString | tsNumeric | tsDateTime, AllowUnknownTypes);
}
void TOMBRIXExprVerifier::CheckBooleanTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, tsBoolean, AllowUnknownTypes);
}
void TOMBRIXExprVerifier::CheckNumericTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, tsNumeric, AllowUnknownTypes);
}
void TOMBRIXExprVerifier::CheckNumericDateTimeTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, tsNumeric | tsDateTime, AllowUnknownTypes);
}
void TOMBRIXExprVerifier::CheckIntegerTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, tsInteger, AllowUnknownTypes);
}
void TOMBRIXExprVerifier::CheckDateTimeTypes(const TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, tsDateTime, AllowUnknownTypes);
}

// Looks at what the token is, not at its type: an expression of the right type that is not a
// column itself is refused.
void TOMBRIXExprVerifier::CheckFieldTokenType(const TOMBRIXExprToken& ExpToken) {
    if (ExpToken.FTokenType != etFIELD) ExpectedTokenTypesError(ExpToken, tnColumnName);
}
// A parameter carries the token type etCONST as well, so it has to be excluded by its flag; its
// value is not known while the expression is verified.
void TOMBRIXExprVerifier::CheckConstantTokenType(const TOMBRIXExprToken& ExpToken) {
    if (ExpToken.FTokenType != etCONST || ExpToken.FIsParameter) ExpectedTokenTypesError(ExpToken, tnConstantValue);
}
void TOMBRIXExprVerifier::CheckFieldConstantTokenType(const TOMBRIXExprToken& ExpToken) {
    if (ExpToken.FTokenType != etFIELD && (ExpToken.FTokenType != etCONST || ExpToken.FIsParameter))
        ExpectedTokenTypesError(ExpToken, tnColumnName | tnConstantValue);
}

void TOMBRIXExprVerifier::CheckUnaryTypes(TOMBRIXExprToken& ExpToken, bool AllowUnknownTypes) {
    // The operand is used without a test; VerifyUnary makes sure that it exists before it calls
    // this. NOT needs a boolean, and every other unary operator a number.
    TOMBRIXExprToken& Operand = *ExpToken.FLeftExpToken;
    if (ExpToken.FTokenOperator == eoNOT) {
        CheckBooleanTypes(Operand, AllowUnknownTypes);
    } else {
        CheckTypes(Operand, tsNumeric, AllowUnknownTypes);
    }
}

namespace {

// The set the right operand of "=" or "<>" must be in, by the left operand's type.
TOMBRIXExprTypeSet EqualityRightSet(const TOMBRIXExprToken& Left) {
    // The sets are not symmetric and are meant for the left operand only. Integers also take
    // booleans, while floats and BCD take numbers alone; dates and timestamps share a set, while a
    // time is kept to times. CheckArgumentTypes uses the same table for what a value may be passed
    // as.
    switch (Left.FDataType) {
        case dtDate:
        case dtTimestamp:
            return tsDateLike;
        case dtString:
            return ExprTextSetFor(Left);
        case dtBlob:
            // An empty set refuses every typed operand, so a BLOB that is not a memo can be
            // compared only with the NULL constant.
            return Left.FSubType == stMemo ? ExprTextSetFor(Left) : 0;
        case dtBoolean:
            return tsBooleanLike;
        case dtSmallInt:
        case dtInteger:
        case dtWord:
        case dtLargeInt:
            return tsNumericOrBoolean;
        case dtFloat:
        case dtBCD:
            return tsNumeric;
        case dtBytes:
        case dtVarBytes:
            return tsBytes;
        case dtTime:
            return tsTime;
        default:
            return tsAll;
    }
}

}  // namespace

void TOMBRIXExprVerifier::CheckArgumentTypes(const TOMBRIXExprToken& Expected, const TOMBRIXExprToken& Actual,
                                             bool AllowUnknownTypes) {
    // An expected type of 0 stands for "any value", so even an untyped argument passes here,
    // whatever the caller's AllowUnknownTypes says.
    if (Expected.FDataType == 0) {
        CheckTypes(Actual, tsAnything, true);
        return;
    }
    TOMBRIXExprTypeSet Set = tsAll;
    switch (Expected.FDataType) {
        case dtString:
            Set = ExprTextSetFor(Expected);
            break;
        case dtBlob:
            // BLOBs need their own sets because EqualityRightSet gives none for a BLOB that is not
            // a memo. Such a value cannot be compared, but it can be passed to a parameter or
            // returned by a CASE. A memo also takes strings.
            Set = Expected.FSubType == stMemo ? (tsBlob | tsString) : tsBlob;
            break;
        default:
            Set = EqualityRightSet(Expected);
            break;
    }
    CheckTypes(Actual, Set, AllowUnknownTypes);
}

void TOMBRIXExprVerifier::CheckBinaryTypes(TOMBRIXExprOperator Operator, TOMBRIXExprToken& Left,
                                           TOMBRIXExprToken& Right, bool AllowUnknownTypes, bool SetupParameters) {
    (void)SetupParameters;
    // The check has two steps. The left operand is held to what the operator can take at all, then
    // the right one to what suits both the operator and the left type. For the second step the
    // order of the operands matters.
    TOMBRIXExprTypeSet LeftSet = tsAll;
    switch (Operator) {
        case eoEQ:
        case eoNE:
            LeftSet = tsAll;
            break;
        case eoLT:
        case eoGT:
        case eoLE:
        case eoGE:
            LeftSet = tsOrdered;
            break;
        case eoAND:
        case eoOR:
            LeftSet = tsBoolean;
            break;
        case eoADD:
            LeftSet = tsAddable;
            break;
        case eoSUB:
            LeftSet = tsSubtractable;
            break;
        case eoMUL:
        case eoDIV:
            LeftSet = tsNumeric;
            break;
        case eoMOD:
            LeftSet = tsInteger;
            break;
        default:
            break;
    }
    CheckTypes(Left, LeftSet, AllowUnknownTypes);
    if (Left.FDataType == 0) {
        // Nothing to measure the right operand by: it must merely suit the operator.
        CheckTypes(Right, LeftSet, AllowUnknownTypes);
        return;
    }
    const uint8_t Type = Left.FDataType;
    const bool OtherBlob = Type == dtBlob && Left.FSubType != stMemo;
    // This start value stands for AND, OR, multiplication, division and modulo, where both sides
    // come from the same set. The other operators narrow or widen it by the left type.
    TOMBRIXExprTypeSet RightSet = LeftSet;
    switch (Operator) {
        case eoEQ:
        case eoNE:
            RightSet = EqualityRightSet(Left);
            break;
        case eoLT:
        case eoGT:
        case eoLE:
        case eoGE:
            // Ordering is stricter than equality: an integer on the left takes numbers only, so
            // Count = TRUE passes while Count < TRUE does not. For bytes the method returns at
            // once and leaves the right operand unchecked.
            if (Type == dtDate || Type == dtTimestamp) RightSet = tsDateLike;
            else if (IsExprTextType(Type, Left.FSubType)) RightSet = ExprTextSetFor(Left);
            else if (OtherBlob) RightSet = 0;
            else if (IsExprNumericType(Type)) RightSet = tsNumeric;
            else if (Type == dtTime) RightSet = tsTime;
            else if (IsExprBytesType(Type)) return;  // not checked
            break;
        case eoADD:
            // A date, time or timestamp can be moved only by an integer. An integer on the left
            // takes the wider tsSubtractable set so that 5 + DateColumn passes as DateColumn + 5
            // does; VerifyBinary then finds its result type with the operands swapped.
            if (IsExprDateTimeType(Type)) RightSet = tsInteger;
            else if (IsExprTextType(Type, Left.FSubType)) RightSet = ExprTextSetFor(Left);
            else if (OtherBlob) RightSet = 0;
            else if (IsExprIntegerType(Type)) RightSet = tsSubtractable;
            else RightSet = tsNumeric;
            break;
        case eoSUB:
            // A timestamp may have a date, a time or another timestamp taken from it, whereas
            // dates and times pair only with their own type or an integer. With a number on the
            // left only a number may follow, so 5 - DateColumn is refused here.
            if (Type == dtDate) RightSet = tsDate | tsInteger;
            else if (Type == dtTime) RightSet = tsTime | tsInteger;
            else if (Type == dtTimestamp) RightSet = tsDateTime | tsInteger;
            else RightSet = tsNumeric;
            break;
        default:
            break;
    }
    CheckTypes(Right, RightSet, AllowUnknownTypes);
}

void TOMBRIXExprVerifier::CheckCastTypes(const TOMBRIXExprToken& Source, const TOMBRIXExprToken& Dest,
                                         bool AllowUnknownTypes) {
    // Dest is the CAST node itself, which already carries the target type. A NULL or a parameter
    // has no source type worth testing, so both pass for any target.
    if (Source.IsNullConstant() || Source.FIsParameter) return;
    TOMBRIXExprTypeSet Set = tsAnything;
    switch (Dest.FDataType) {
        case dtDate:
            // The sets follow what the source can supply: a timestamp gives both a date and a
            // time, but a date cannot become a time nor a time a date. Only a timestamp target
            // accepts both of them.
            Set = tsString | tsDate | tsBytes | tsTimestamp;
            break;
        case dtBoolean:
        case dtSmallInt:
        case dtInteger:
        case dtWord:
        case dtLargeInt:
        case dtFloat:
        case dtBCD:
            Set = tsString | tsBoolean | tsNumeric | tsBytes;
            break;
        case dtTime:
            Set = tsString | tsBytes | tsTime | tsTimestamp;
            break;
        case dtTimestamp:
            Set = tsString | tsDate | tsBytes | tsTime | tsTimestamp;
            break;
        default:
            Set = tsAnything;
            break;
    }
    CheckTypes(Source, Set, AllowUnknownTypes);
}

// --- Literals, parameters, data types ---------------------------------------------------

void TOMBRIXExprVerifier::VerifyDateTimeLiteral(TOMBRIXExprToken& LeftToken, TOMBRIXExprToken& RightToken) {
    // Turns a string constant beside a date, time or timestamp into a constant of that type, in
    // place. Callers run it for both directions before the type check, since the check would
    // refuse a string beside a date. Other pairs are left as they are; a text that does not parse
    // is reported with the expected type.
    if (!IsExprDateTimeType(LeftToken.FDataType) || !IsStringConstant(RightToken)) return;
    const std::string_view Text =
        ExprTextValue(dtString, RightToken.FSubType, RightToken.Value(), RightToken.FDataSize);
    // Text is a view into the token's own value, so the conversion goes to a local buffer. SetType
    // and the copy follow only when parsing has succeeded and the text is no longer needed. Eight
    // bytes hold the largest case, a timestamp.
    uint8_t Converted[8];
    const uint32_t Size = LeftToken.FDataType == dtTimestamp ? 8 : 4;
    if (!ParseExprValue(Text, LeftToken.FDataType, stPlain, 0, Converted, Size))
        ExpectedTypesError(RightToken, ExprTypeBit(ExprTypeKindOf(LeftToken.FDataType, stPlain)));
    SetType(RightToken, LeftToken.FDataType, stPlain, Size);
    std::memcpy(RightToken.Value(), Converted, Size);
    // Anything cached for the token was made for the string it held before and must not be used
    // with the new value.
    RightToken.FEvalCache.reset();
}

void TOMBRIXExprVerifier::SetupParameter(TOMBRIXExprToken& Argument, uint8_t DataType, uint8_t SubType,
                                         uint32_t DataSize) {
    // Gives an open parameter the type its place in a function calls for; one that already has a
    // type keeps it. Call it before CheckTypes, which refuses an untyped parameter unless unknown
    // types are allowed. The parameter is left NULL until a value is bound.
    if (!FSetupParameters || !IsUnresolvedParameter(Argument)) return;
    SetType(Argument, DataType, SubType, DataSize);
    Argument.SetNull();
}

void TOMBRIXExprVerifier::ParameterRule(TOMBRIXExprToken& Node, TOMBRIXExprToken& Left, TOMBRIXExprToken& Right) {
    // In a pair of operands an open parameter takes the whole type of the other side, size and
    // places included: beside a string column of size 21 it becomes a string of size 21. Two open
    // parameters give nothing to go by and raise an error. Beside an untyped NULL the parameter
    // stays open.
    if (!FSetupParameters) return;
    const bool LeftOpen = IsUnresolvedParameter(Left);
    const bool RightOpen = IsUnresolvedParameter(Right);
    if (LeftOpen && RightOpen) GeneralError(Node, "Cannot infer parameter type");
    TOMBRIXExprToken* Open = LeftOpen ? &Left : (RightOpen ? &Right : nullptr);
    const TOMBRIXExprToken* Typed = LeftOpen ? &Right : &Left;
    if (Open == nullptr || Typed->FDataType == 0) return;
    SetTypeOf(*Open, *Typed);
    Open->SetNull();
}

void TOMBRIXExprVerifier::VerifyDataTypeToken(TOMBRIXExprToken& ExpToken) {
    // Works on a CAST node whose type and subtype are set already and fills in the size and the
    // places. Argument 0 is the source, 1 the length and 2 the scale; the last two may be absent.
    const TOMBRIXExprToken* Source = ExpToken.GetArgumentExpToken(0);
    const TOMBRIXExprToken* Length = ExpToken.GetArgumentExpToken(1);
    const TOMBRIXExprToken* Scale = ExpToken.GetArgumentExpToken(2);
    const std::string LengthMessage =
        "Length argument must be greater than 0 and less than or equal to " + std::to_string(OMBRIX_EXPR_MAX_LENGTH);
    int64_t Value = 0;
    ExpToken.FDataDecimals = 0;
    switch (ExpToken.FDataType) {
        case dtString:
            if (ExpToken.FSubType == stGUID) {
                // A GUID has one fixed text length, so a length argument is not looked at.
                ExpToken.SetDataSize(OMBRIX_GUID_LENGTH + 1);
            } else if (Length != nullptr) {
                if (!IsIntegerConstant(Length, Value)) GeneralError(*Length, LengthMessage);
                // A wide character takes two bytes, so the limit applies to the doubled value: a
                // length of 20 gives 40 bytes and, with one byte for the terminator, a size of 41.
                const int64_t Bytes = ExpToken.FSubType == stWideChar ? Value * 2 : Value;
                if (Bytes < 1 || Bytes > OMBRIX_EXPR_MAX_LENGTH) GeneralError(*Length, LengthMessage);
                ExpToken.SetDataSize(static_cast<uint32_t>(Bytes) + 1);
            } else if (Source != nullptr && Source->FDataSize > 0) {
                // Without a length argument a string source keeps its size. Other sources keep
                // theirs but get at least 10: a 4-byte integer gives 10, a BCD of 34 bytes stays
                // at 34. A source without a size also leads to 10, in the branch below.
                ExpToken.SetDataSize(Source->FDataType == dtString ? Source->FDataSize
                                                                   : std::max<uint32_t>(Source->FDataSize, 10));
            } else {
                ExpToken.SetDataSize(10);
            }
            break;
        case dtBytes:
        case dtVarBytes:
            if (Length != nullptr) {
                if (!IsIntegerConstant(Length, Value) || Value < 1 || Value > OMBRIX_EXPR_MAX_LENGTH)
                    GeneralError(*Length, LengthMessage);
                // Raw bytes have no terminator, so a length of 20 gives a size of 20, where a
                // string of that length has 21.
                ExpToken.SetDataSize(static_cast<uint32_t>(Value));
            } else {
                // The limit matters for a string source of maximum length: its size counts the
                // terminator and is one more than a bytes value may have.
                ExpToken.SetDataSize(Source != nullptr && Source->FDataSize > 0
                                         ? std::min<uint32_t>(Source->FDataSize, OMBRIX_EXPR_MAX_LENGTH)
                                         : 10);
            }
            break;
        case dtBCD:
            ExpToken.SetDataSize(OMBRIX_BCD_SIZE);
            if (Scale != nullptr) {
                // Four places is the most that BCD arithmetic in ten-thousandths can carry.
                // Without a scale the places stay at the 0 set at the top of the method.
                if (!IsIntegerConstant(Scale, Value) || Value < 0 || Value > 4)
                    GeneralError(*Scale, "Scale argument must be an integer less than or equal to 4 but greater than "
                                         "or equal to 0");
                ExpToken.FDataDecimals = static_cast<uint8_t>(Value);
            }
            break;
        case dtBlob:
            // The length of a BLOB differs from value to value, so 0 is used as its size here and
            // in the function results below.
            ExpToken.SetDataSize(0);
            break;
        default:
            ExpToken.SetDataSize(ExprFixedDataSize(ExpToken.FDataType, ExpToken.FSubType));
            break;
    }
}

// --- The walk ---------------------------------------------------------------------------

void TOMBRIXExprVerifier::VerifyExpression(std::unique_ptr<TOMBRIXExprToken>& Expression, bool TransformBooleans,
                                           bool AllowUnknownTypes, bool SetupParameters) {
    // The switches go into members because the recursive rules read them from there, so one
    // verifier can work on only one expression at a time. The error context and, if the expression
    // has columns, FOnVerifyField must be set before this call.
    FTransformBooleans = TransformBooleans;
    FAllowUnknownTypes = AllowUnknownTypes;
    FSetupParameters = SetupParameters;
    if (!Expression) return;
    // VerifyField looks at the parent of a column, so the root must show that it has none and not
    // keep a link from earlier use.
    Expression->FUpperExpToken = nullptr;
    Verify(Expression);
    // Operands of AND, OR and NOT are rewritten by the rule of their parent. The root has no
    // parent, so a condition made of a single column is turned into a comparison here.
    if (FTransformBooleans) RewriteBoolean(Expression);
}

// Replaces a bare value used as a condition by "value = TRUE", so that Active AND Price > 5
// becomes (Active = TRUE) AND Price > 5. Only columns, constants and the functions listed below
// qualify, and only with a boolean or integer type. An integer compares by zero against non-zero,
// so 5 = TRUE holds. Comparisons and logical operators stay as they are.
void TOMBRIXExprVerifier::RewriteBoolean(std::unique_ptr<TOMBRIXExprToken>& Slot) {
    TOMBRIXExprToken& Node = *Slot;
    bool Takes = false;
    switch (Node.FTokenType) {
        case etFIELD:
            Takes = !Node.IsAllFields();
            break;
        case etCONST:
            Takes = true;
            break;
        case etFUNC:
            switch (Node.FTokenOperator) {
                case eoCAST:
                case eoTEXTSEARCH:
                case eoCUSTOMFUNC:
                case eoIF:
                case eoIFNULL:
                case eoCOALESCE:
                case eoNULLIF:
                case eoCASE:
                    Takes = true;
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    if (!Takes || !(Node.FDataType == dtBoolean || IsExprIntegerType(Node.FDataType))) return;
    // Read the parent now: the node is about to become a child of the comparison, and the
    // comparison has to take its place under the old parent.
    TOMBRIXExprToken* Parent = Node.FUpperExpToken;
    auto Compare = std::make_unique<TOMBRIXExprToken>();
    Compare->FTokenType = etBINARY;
    Compare->FTokenOperator = eoEQ;
    // The new tokens borrow the text and position of the wrapped value, so that an error about
    // them points to something the user wrote.
    Compare->FTokenLiteral = Node.FTokenLiteral;
    Compare->FLine = Node.FLine;
    Compare->FColumn = Node.FColumn;
    Compare->FSourceObject = Node.FSourceObject;
    auto True = std::make_unique<TOMBRIXExprToken>();
    True->FTokenType = etCONST;
    True->FTokenOperator = eoCONST;
    True->FTokenLiteral = "TRUE";
    True->FLine = Node.FLine;
    True->FColumn = Node.FColumn;
    SetType(*True, dtBoolean, stPlain, 2);
    StoreLE16(True->Value(), 1);
    True->FIsNull = false;
    True->FConstantTree = true;
    // This moves the node out of Slot, which stays empty until the comparison is put there at the
    // end. Node still refers to the same token, now owned by Compare.
    Compare->SetLeftExpToken(std::move(Slot));
    Compare->SetRightExpToken(std::move(True));
    Compare->FUpperExpToken = Parent;
    SetType(*Compare, dtBoolean, stPlain, 2);
    Compare->FEvalKind = ExprCompareKind(Compare->FLeftExpToken->FDataType, Compare->FLeftExpToken->FSubType, dtBoolean,
                                         stPlain);
    Compare->FTreeDepth = Compare->FLeftExpToken->FTreeDepth + 1;
    // Verify does not visit the new node, so it is marked here. Both of its operands have their
    // marks by now, which MarkConstant needs.
    MarkConstant(*Compare);
    Slot = std::move(Compare);
}

void TOMBRIXExprVerifier::MarkConstant(TOMBRIXExprToken& Node) {
    // A literal is constant; a parameter is not, because its value can change from one run to the
    // next. Other nodes combine the marks of their children, so the children must be marked first.
    if (Node.FTokenType == etCONST) {
        Node.FConstantTree = !Node.FIsParameter;
        return;
    }
    if (Node.FTokenType == etFIELD || ChangesBetweenEvaluations(Node.FTokenOperator)) {
        Node.FConstantTree = false;
        return;
    }
    // Starts as true, so a function without operands that is not in the list above, such as PI,
    // counts as constant. One column anywhere below is enough to make the whole branch variable.
    bool Constant = true;
    if (Node.FLeftExpToken) Constant = Constant && Node.FLeftExpToken->FConstantTree;
    if (Node.FRightExpToken) Constant = Constant && Node.FRightExpToken->FConstantTree;
    for (const auto& Argument : Node.FArgumentExpTokens) {
        if (Argument) Constant = Constant && Argument->FConstantTree;
    }
    Node.FConstantTree = Constant;
    Node.FFoldedLocale = 0;
}

void TOMBRIXExprVerifier::Verify(std::unique_ptr<TOMBRIXExprToken>& Slot) {
    TOMBRIXExprToken& Node = *Slot;
    // Children come before the node, because every rule reads their types. The link to the parent
    // is set before going down, since VerifyField needs it to recognise the column of a
    // sub-select.
    if (Node.FLeftExpToken) {
        Node.FLeftExpToken->FUpperExpToken = &Node;
        Verify(Node.FLeftExpToken);
    }
    if (Node.FRightExpToken) {
        Node.FRightExpToken->FUpperExpToken = &Node;
        Verify(Node.FRightExpToken);
    }
    for (auto& Argument : Node.FArgumentExpTokens) {
        // Argument lists may have gaps for optional arguments that were not given, so an empty
        // entry is skipped and not reported here.
        if (!Argument) continue;
        Argument->FUpperExpToken = &Node;
        Verify(Argument);
    }
    switch (Node.FTokenType) {
        case etUNARY:
            VerifyUnary(Node);
            break;
        case etBINARY:
        case etCOMPARE:
            VerifyBinary(Node);
            break;
        case etEXTBINARY:
            VerifyExtended(Node);
            break;
        case etFIELD:
            VerifyField(Node);
            break;
        case etFUNC:
            VerifyFunction(Node);
            break;
        default:
            break;
    }
    // Comes last because the rule may have replaced a child by a comparison or added an argument,
    // and the mark must reflect the children as they are now.
    MarkConstant(Node);
}

void TOMBRIXExprVerifier::VerifyUnary(TOMBRIXExprToken& Node) {
    if (!Node.FLeftExpToken) ExpectedTokenTypesError(Node, tnUnaryOperator);
    if (Node.FTokenOperator == eoNOT) {
        // The rewrite comes before the check: NOT Count with an integer column would fail as a
        // non-boolean, but as NOT (Count = TRUE) it passes.
        if (FTransformBooleans) RewriteBoolean(Node.FLeftExpToken);
        CheckUnaryTypes(Node, FAllowUnknownTypes);
        SetType(Node, dtBoolean, stPlain, 2);
        return;
    }
    CheckUnaryTypes(Node, FAllowUnknownTypes);
    // A sign changes neither type, size nor places, so the node takes over the operand's.
    SetTypeOf(Node, *Node.FLeftExpToken);
}

void TOMBRIXExprVerifier::VerifyBinary(TOMBRIXExprToken& Node) {
    if (!Node.FLeftExpToken || !Node.FRightExpToken) ExpectedTokenTypesError(Node, tnBinaryOperator);
    const TOMBRIXExprOperator Operator = Node.FTokenOperator;
    // The logical operators leave early because their operands may be replaced. The references to
    // Left and Right below are taken only after this branch, where the tokens stay in place.
    if (Operator == eoAND || Operator == eoOR) {
        if (FTransformBooleans) {
            RewriteBoolean(Node.FLeftExpToken);
            RewriteBoolean(Node.FRightExpToken);
        }
        CheckBooleanTypes(*Node.FLeftExpToken, FAllowUnknownTypes);
        CheckBooleanTypes(*Node.FRightExpToken, FAllowUnknownTypes);
        SetType(Node, dtBoolean, stPlain, 2);
        return;
    }
    TOMBRIXExprToken& Left = *Node.FLeftExpToken;
    TOMBRIXExprToken& Right = *Node.FRightExpToken;
    // The order counts. Date strings are converted first, so that a parameter or check sees the
    // final type; then an open parameter takes the type of its neighbour; only then are both
    // operands checked.
    VerifyDateTimeLiteral(Left, Right);
    VerifyDateTimeLiteral(Right, Left);
    ParameterRule(Node, Left, Right);
    CheckBinaryTypes(Operator, Left, Right, FAllowUnknownTypes, FSetupParameters);

    if (IsComparison(Operator)) {
        SetType(Node, dtBoolean, stPlain, 2);
        // Must follow the conversions above: a date column against a string constant is by now a
        // date against a date.
        Node.FEvalKind = ExprCompareKind(Left.FDataType, Left.FSubType, Right.FDataType, Right.FSubType);
        return;
    }

    // The result type: the rules are tried in the given order, then with the operands
    // swapped.
    const TOMBRIXExprToken* Known = Left.FDataType != 0 ? &Left : (Right.FDataType != 0 ? &Right : nullptr);
    if (Left.FDataType == 0 || Right.FDataType == 0) {
        // An unknown operand (NULL): the result is NULL and takes the other's type.
        if (Known != nullptr) SetTypeOf(Node, *Known);
        else SetType(Node, 0, 0, 0);
        // With an operand of unknown type the way of combining cannot be fixed yet and is chosen
        // from the actual types at evaluation.
        Node.FEvalKind = ekDynamic;
        return;
    }
    // Tries to type the node for the operands in the order A, B and changes the node only when a
    // rule fits. It is called again with the operands swapped, so a rule for two different types
    // is written for one order only. A rule that holds for just one order has to test which
    // operand A is.
    auto Result = [&](const TOMBRIXExprToken& A, const TOMBRIXExprToken& B) -> bool {
        const uint8_t TA = A.FDataType;
        const uint8_t TB = B.FDataType;
        switch (Operator) {
            case eoADD:
                if (TA == dtString && TB == dtString) {
                    // Both sizes count a terminator and the result needs only one: strings of 10
                    // and 20 characters have sizes 11 and 21 and give 31.
                    SetType(Node, dtString, stPlain, A.FDataSize + B.FDataSize - 1);
                    return true;
                }
                if (IsExprTextType(TA, A.FSubType) && TB == dtBlob && B.FSubType == stMemo) {
                    SetType(Node, dtBlob, stMemo, 0);
                    return true;
                }
                if (IsExprDateTimeType(TA) && IsExprIntegerType(TB)) {
                    SetType(Node, TA, stPlain, TA == dtTimestamp ? 8 : 4);
                    return true;
                }
                break;
            case eoSUB:
                // Two dates differ by a number of days and two times by milliseconds, which fit an
                // integer. A difference that starts from a timestamp is a float, like the
                // timestamp itself.
                if (TA == dtDate && TB == dtDate) {
                    SetType(Node, dtInteger, stPlain, 4);
                    return true;
                }
                if (TA == dtTime && TB == dtTime) {
                    SetType(Node, dtInteger, stPlain, 4);
                    return true;
                }
                if (TA == dtTimestamp && IsExprDateTimeType(TB)) {
                    SetType(Node, dtFloat, stPlain, 8);
                    return true;
                }
                // Subtraction cannot be turned round. Without the test for Left the swapped
                // attempt would take an integer minus a date for a date minus an integer.
                if (IsExprDateTimeType(TA) && IsExprIntegerType(TB) && &A == &Left) {
                    SetType(Node, TA, stPlain, TA == dtTimestamp ? 8 : 4);
                    return true;
                }
                break;
            case eoMOD:
                // Two short integers give an integer, and a large integer on either side gives a
                // large one, by way of the swapped attempt if it is on the left. The return of
                // false at the end keeps modulo away from the float and BCD rules below.
                if (IsShortInteger(TA) && IsShortInteger(TB)) {
                    SetType(Node, dtInteger, stPlain, 4);
                    return true;
                }
                if (IsExprIntegerType(TA) && TB == dtLargeInt) {
                    SetType(Node, dtLargeInt, stPlain, 8);
                    return true;
                }
                return false;
            default:
                break;
        }
        // + - * / over numbers.
        if (Operator != eoDIV && IsShortInteger(TA) && IsShortInteger(TB)) {
            SetType(Node, dtInteger, stPlain, 4);
            return true;
        }
        if (Operator != eoDIV && IsExprIntegerType(TA) && TB == dtLargeInt) {
            SetType(Node, dtLargeInt, stPlain, 8);
            return true;
        }
        // A float beside any other number makes the result a float, BCD included; it is money if
        // either side is.
        if (IsExprNumericType(TA) && TB == dtFloat) {
            const bool Money = (A.FDataType == dtFloat && A.FSubType == stMoney) || B.FSubType == stMoney;
            SetType(Node, dtFloat, Money ? stMoney : stPlain, 8);
            return true;
        }
        if (TA == dtBCD && (IsExprIntegerType(TB) || TB == dtBCD)) {
            // The result keeps the larger number of places, so 2 and 4 places give 4. An integer
            // counts with its own places, normally 0.
            SetType(Node, dtBCD, stPlain, OMBRIX_BCD_SIZE, std::max(A.FDataDecimals, B.FDataDecimals));
            return true;
        }
        // Dividing integers gives a float, so 7 / 2 is 3.5 and not 3.
        if (Operator == eoDIV && IsExprIntegerType(TA) && IsExprIntegerType(TB)) {
            SetType(Node, dtFloat, stPlain, 8);
            return true;
        }
        return false;
    };
    if (!Result(Left, Right) && !Result(Right, Left)) {
        // The operand checks let through a pair no rule types (such as text + memo the
        // other way round): report the right operand.
        ExpectedTypesError(Right, ExprTypeBit(ExprTypeKindOf(Left.FDataType, Left.FSubType)));
    }
    Node.FEvalKind = ExprArithmeticKind(Left.FDataType, Right.FDataType, Node.FDataType, Node.FSubType);
}

void TOMBRIXExprVerifier::VerifyExtended(TOMBRIXExprToken& Node) {
    // Argument 0 is the tested value and the rest are what it is tested against. Only the tested
    // value must be present; the loops below skip gaps in the others.
    if (Node.ArgumentCount() < 2 || Node.GetArgumentExpToken(0) == nullptr)
        ExpectedTokenTypesError(Node, tnExtBinaryOperator);
    TOMBRIXExprToken& Tested = *Node.GetArgumentExpToken(0);
    switch (Node.FTokenOperator) {
        case eoLIKE:
        case eoNOTLIKE: {
            CheckTypes(Tested, tsStringLike, FAllowUnknownTypes);
            for (uint32_t I = 1; I < Node.ArgumentCount(); ++I) {
                TOMBRIXExprToken* Argument = Node.GetArgumentExpToken(I);
                if (Argument == nullptr) continue;
                ParameterRule(Node, Tested, *Argument);
                CheckTypes(*Argument, Tested.FDataType != 0 ? ExprTextSetFor(Tested) : tsStringLike,
                           FAllowUnknownTypes);
            }
            break;
        }
        case eoSUBIN:
        case eoNOTSUBIN: {
            TOMBRIXExprToken* Column = Node.GetArgumentExpToken(1);
            // The token stands for the column of a sub-select, which VerifyField leaves untyped.
            // While its type is 0 there is nothing to compare with, so the check is made only once
            // the column has been typed.
            if (Column != nullptr && Column->FDataType != 0) {
                ParameterRule(Node, Tested, *Column);
                CheckBinaryTypes(eoEQ, Tested, *Column, FAllowUnknownTypes, FSetupParameters);
            }
            break;
        }
        default:
            for (uint32_t I = 1; I < Node.ArgumentCount(); ++I) {
                TOMBRIXExprToken* Argument = Node.GetArgumentExpToken(I);
                if (Argument == nullptr) continue;
                // Each pair follows the same order as in VerifyBinary. Tested can change on the
                // way: a string constant becomes a date at the first date argument, and an open
                // parameter takes the type of the first typed one. Later arguments are then
                // measured by the new type.
                VerifyDateTimeLiteral(Tested, *Argument);
                VerifyDateTimeLiteral(*Argument, Tested);
                ParameterRule(Node, Tested, *Argument);
                CheckBinaryTypes(eoEQ, Tested, *Argument, FAllowUnknownTypes, FSetupParameters);
            }
            break;
    }
    SetType(Node, dtBoolean, stPlain, 2);
}

void TOMBRIXExprVerifier::VerifyField(TOMBRIXExprToken& Node) {
    if (Node.IsAllFields()) return;
    // The node that carries a sub-select has no column of its own: the SQL layer types it.
    if (const TOMBRIXExprToken* Parent = Node.FUpperExpToken) {
        switch (Parent->FTokenOperator) {
            case eoSUBIN:
            case eoNOTSUBIN:
                // Only argument 1 stands for the sub-select. The tested value in argument 0 may be
                // a column as well and must go on to be looked up.
                if (Parent->GetArgumentExpToken(1) == &Node) return;
                break;
            case eoSUBEXISTS:
            case eoNOTSUBEXISTS:
                return;
            default:
                break;
        }
    }
    // Finding the column and typing the token is the callback's task. Without a callback no column
    // can be found, which is reported in the same way as an unknown one.
    if (!FOnVerifyField || !FOnVerifyField(Node)) ExpectedTokenTypesError(Node, tnColumnName);
    // No record has been read yet, so the column starts out as NULL.
    Node.FIsNull = true;
}

void TOMBRIXExprVerifier::VerifyConditional(TOMBRIXExprToken& Node, TOMBRIXExprToken& Holder, uint32_t Start,
                                            std::string_view Name) {
    // Finds the common type of the values a conditional function can return. They are the
    // arguments of Holder from Start on: for CASE, Holder is the separate node with the results,
    // otherwise it is Node itself. At least one value must be other than NULL, or there would be
    // no type to give the result.
    const uint32_t Count = Holder.ArgumentCount();
    bool AnyValue = false;
    for (uint32_t I = Start; I < Count; ++I) {
        const TOMBRIXExprToken* Argument = Holder.GetArgumentExpToken(I);
        if (Argument != nullptr && !Argument->IsNullConstant()) AnyValue = true;
    }
    if (!AnyValue)
        GeneralError(Node, "At least one of the " + std::string(Name) + " expression " +
                               "arguments must be a non-NULL value");
    const TOMBRIXExprToken* Previous = nullptr;
    const TOMBRIXExprToken* Chosen = nullptr;
    for (uint32_t I = Start; I < Count; ++I) {
        const TOMBRIXExprToken* Argument = Holder.GetArgumentExpToken(I);
        if (Argument == nullptr) continue;
        // Each typed value is checked against the typed one before it, not against the first.
        // Untyped values are passed over, and open parameters among them get their type at the
        // end.
        if (Previous != nullptr && Argument->FDataType != 0) CheckArgumentTypes(*Previous, *Argument, true);
        if (Argument->FDataType != 0) Previous = Argument;
        if (Chosen == nullptr) {
            Chosen = Argument;
        } else if (Argument->FDataType != 0 &&
                   (Argument->FDataSize > Chosen->FDataSize || Argument->FDataDecimals > Chosen->FDataDecimals)) {
            Chosen = Argument;
        }
    }
    // Covers COALESCE(NULL, Memo): a memo has size 0 and no places, so it never replaces the
    // untyped first argument in the loop above. The last typed value is taken instead.
    if (Chosen != nullptr && Chosen->FDataType == 0 && Previous != nullptr) Chosen = Previous;
    if (Chosen != nullptr) {
        SetTypeOf(Node, *Chosen);
        // The result is a computed value and no longer the numbering column it came from.
        if (Node.FDataType == dtInteger && Node.FSubType == stAutoInc) Node.FSubType = stPlain;
    }
    // Done last, because the type for the open parameters is known only after all values have been
    // looked at.
    for (uint32_t I = Start; I < Count; ++I) {
        if (TOMBRIXExprToken* Argument = Holder.GetArgumentExpToken(I))
            SetupParameter(*Argument, Node.FDataType, Node.FSubType, Node.FDataSize);
    }
}

void TOMBRIXExprVerifier::VerifyCustomFunction(TOMBRIXExprToken& Node) {
    // The definition found by name is kept in the node, so a later pass does not look it up again.
    const TOMBRIXFunctionDefinition* Definition = Node.FFunctionDefinition;
    if (Definition == nullptr) {
        Definition = Engine().GetFunctionDefinitionByName(Node.FFieldName);
        if (Definition == nullptr) ExpectedTokenTypesError(Node, tnFunctionName);
        Node.FFunctionDefinition = Definition;
    }
    // The parameters' types are kept as pairs of bytes, type and subtype, one pair per
    // parameter; a type of 0 takes any value.
    for (uint32_t I = 0; I < Node.ArgumentCount() && I < 64; ++I) {
        TOMBRIXExprToken* Argument = Node.GetArgumentExpToken(I);
        if (Argument == nullptr) continue;
        const uint8_t Type = Definition->ParamDefinitions[I * 2];
        const uint8_t SubType = Definition->ParamDefinitions[I * 2 + 1];
        if (Type == 0) continue;
        // A temporary token serves as the pattern for CheckArgumentTypes. Types with a variable
        // length get the largest size, so an open parameter set from it has room for any text.
        TOMBRIXExprToken Expected;
        SetType(Expected, Type, SubType, SizeOfType(Type, SubType, OMBRIX_EXPR_MAX_LENGTH + 1));
        SetupParameter(*Argument, Type, SubType, Expected.FDataSize);
        CheckArgumentTypes(Expected, *Argument, FAllowUnknownTypes);
    }
    SetType(Node, Definition->ResultType, Definition->ResultSubType,
            SizeOfType(Definition->ResultType, Definition->ResultSubType, OMBRIX_EXPR_MAX_LENGTH + 1));
}

void TOMBRIXExprVerifier::VerifyFunction(TOMBRIXExprToken& Node) {
    // The cases keep to one order: open parameters get a type, the arguments are checked, and the
    // result is typed last, because it often copies the type of an argument that was still open
    // before.
    const bool Unknown = FAllowUnknownTypes;
    // For required arguments: an absent one raises an error, so the cases can use the reference
    // directly. Optional, below, hands back the null pointer for the case to test.
    auto Argument = [&](uint32_t Index) -> TOMBRIXExprToken& {
        TOMBRIXExprToken* Token = Node.GetArgumentExpToken(Index);
        if (Token == nullptr) ExpectedTokenTypesError(Node, tnFunctionName);
        return *Token;
    };
    auto Optional = [&](uint32_t Index) -> TOMBRIXExprToken* { return Node.GetArgumentExpToken(Index); };
    // A text result takes the argument's type; a BLOB argument gives a memo.
    auto TextResultOf = [&](const TOMBRIXExprToken& Source) {
        // A text made from a GUID is in general no GUID any more, so that subtype becomes plain.
        // An untyped source gives a string of the largest size.
        if (Source.FDataType == dtBlob) SetType(Node, dtBlob, stMemo, 0);
        else if (Source.FDataType == 0) SetType(Node, dtString, stPlain, OMBRIX_EXPR_MAX_LENGTH + 1);
        else SetType(Node, dtString, Source.FSubType == stGUID ? uint8_t{stPlain} : Source.FSubType, Source.FDataSize);
    };
    auto SumResultOf = [&](const TOMBRIXExprToken& Source) {
        // A sum over many records outgrows the type of its column, so short types are widened one
        // step: small integers and words to integer, integer to large integer. Large integers,
        // floats and BCD keep their own type.
        switch (Source.FDataType) {
            case 0:
                SetType(Node, dtFloat, stPlain, 8);
                break;
            case dtSmallInt:
            case dtWord:
                SetType(Node, dtInteger, stPlain, 4);
                break;
            case dtInteger:
                SetType(Node, dtLargeInt, stPlain, 8);
                break;
            default:
                SetTypeOf(Node, Source);
                break;
        }
    };
    const uint32_t MaxString = OMBRIX_EXPR_MAX_LENGTH + 1;
    switch (Node.FTokenOperator) {
        case eoSUM:
        case eoRUNSUM:
            if (!Argument(0).IsAllFields()) CheckNumericTypes(Argument(0), Unknown);
            SumResultOf(Argument(0));
            break;
        case eoAVG:
            CheckTypes(Argument(0), tsAverage, Unknown);
            // Shares the table of SUM, so the average of an integer column is typed as a large
            // integer.
            SumResultOf(Argument(0));
            break;
        case eoCOUNT:
            SetType(Node, dtInteger, stPlain, 4);
            break;
        case eoMIN:
        case eoMAX:
            CheckTypes(Argument(0), tsMinMax, Unknown);
            if (Argument(0).FDataType == 0) SetType(Node, dtFloat, stPlain, 8);
            else SetTypeOf(Node, Argument(0));
            if (Node.FDataType == dtInteger) Node.FSubType = stPlain;
            break;
        case eoSTDDEV:
            CheckNumericTypes(Argument(0), Unknown);
            SetType(Node, dtFloat, stPlain, 8);
            break;
        case eoLIST:
            CheckTypes(Argument(0), tsStringLike, Unknown);
            if (TOMBRIXExprToken* Separator = Optional(1)) CheckTypes(*Separator, tsStringLike, Unknown);
            SetType(Node, dtBlob, stMemo, 0);
            break;
        case eoUPPER:
        case eoLOWER:
            SetupParameter(Argument(0), dtString, stPlain, MaxString);
            CheckTypes(Argument(0), tsStringLike, Unknown);
            TextResultOf(Argument(0));
            break;
        case eoSUBSTRING:
            SetupParameter(Argument(0), dtString, stPlain, MaxString);
            CheckTypes(Argument(0), tsStringLike, Unknown);
            for (uint32_t I = 1; I < 3; ++I) {
                if (TOMBRIXExprToken* Number = Optional(I)) {
                    SetupParameter(*Number, dtInteger, stPlain, 4);
                    CheckIntegerTypes(*Number, Unknown);
                }
            }
            TextResultOf(Argument(0));
            break;
        case eoREPLACE: {
            // The arguments are the search text, the replacement and then the text worked on, so
            // the result takes its type from argument 2.
            for (uint32_t I = 0; I < 3; ++I) {
                SetupParameter(Argument(I), dtString, stPlain, MaxString);
                CheckTypes(Argument(I), tsStringLike, Unknown);
            }
            TextResultOf(Argument(2));
            // With constant search and replacement texts the longest result is known; any
            // other replacement keeps the size of the text it works on.
            const TOMBRIXExprToken& Search = Argument(0);
            const TOMBRIXExprToken& With = Argument(1);
            if (Node.FDataType == dtString && Search.FTokenType == etCONST && !Search.FIsParameter &&
                With.FTokenType == etCONST && !With.FIsParameter) {
                // A NULL constant counts as length 0. A search length of 0 skips the calculation
                // below, which divides by it.
                const size_t SearchLength = Search.FIsNull ? 0 : ExprTextValue(dtString, 0, Search.Value(), Search.FDataSize).size();
                const size_t WithLength = With.FIsNull ? 0 : ExprTextValue(dtString, 0, With.Value(), With.FDataSize).size();
                const size_t TextLength = Node.FDataSize > 0 ? Node.FDataSize - 1 : 0;
                if (SearchLength > 0 && WithLength > SearchLength) {
                    // The worst case is a text made only of matches. For 10 characters, a search
                    // text of 3 and a replacement of 5, three matches give 15 characters and one
                    // is left over: 16, so the size is 17. A replacement that is no longer than
                    // the search text cannot make the text grow.
                    const size_t Longest = TextLength / SearchLength * WithLength + TextLength % SearchLength;
                    Node.SetDataSize(static_cast<uint32_t>(Longest) + 1);
                }
            }
            break;
        }
        case eoPOS:
        case eoOCCURS:
            for (uint32_t I = 0; I < 2; ++I) {
                SetupParameter(Argument(I), dtString, stPlain, MaxString);
                CheckTypes(Argument(I), tsStringLike, Unknown);
            }
            SetType(Node, dtInteger, stPlain, 4);
            break;
        case eoTRIMLEADING:
        case eoTRIMTRAILING:
        case eoTRIMBOTH:
            for (uint32_t I = 0; I < 2; ++I) {
                SetupParameter(Argument(I), dtString, stPlain, MaxString);
                CheckTypes(Argument(I), tsStringLike, Unknown);
            }
            TextResultOf(Argument(1));
            break;
        case eoLENGTH:
            SetupParameter(Argument(0), dtString, stPlain, MaxString);
            CheckTypes(Argument(0), tsStringLike, Unknown);
            SetType(Node, dtInteger, stPlain, 4);
            break;
        case eoLEFT:
        case eoRIGHT:
        case eoREPEAT: {
            SetupParameter(Argument(0), dtString, stPlain, MaxString);
            SetupParameter(Argument(1), dtInteger, stPlain, 4);
            CheckTypes(Argument(0), tsStringLike, Unknown);
            CheckIntegerTypes(Argument(1), Unknown);
            TextResultOf(Argument(0));
            int64_t Times = 0;
            if (Node.FTokenOperator == eoREPEAT && Node.FDataType == dtString &&
                IsIntegerConstant(&Argument(1), Times)) {
                const int64_t Length = Node.FDataSize > 0 ? Node.FDataSize - 1 : 0;
                // A count of 3 on a string of 5 characters gives 15 and a size of 16; a negative
                // count gives an empty text of size 1. Limiting the count first keeps the product
                // within 64 bits, and the cap on the next line keeps the size within 32.
                const int64_t Total = Length * std::clamp<int64_t>(Times, 0, 1 << 20);
                Node.SetDataSize(static_cast<uint32_t>(std::min<int64_t>(Total, 1 << 24)) + 1);
            }
            break;
        }
        case eoCONCAT: {
            CheckTypes(Argument(0), tsStringLike, Unknown);
            CheckTypes(Argument(1), Argument(0).FDataType != 0 ? ExprTextSetFor(Argument(0)) : tsStringLike, Unknown);
            const TOMBRIXExprToken& A = Argument(0);
            const TOMBRIXExprToken& B = Argument(1);
            if (A.FDataType == dtBlob || B.FDataType == dtBlob) SetType(Node, dtBlob, stMemo, 0);
            else if (A.FDataType == 0 || B.FDataType == 0) TextResultOf(A.FDataType != 0 ? A : B);
            else SetType(Node, dtString, stPlain, A.FDataSize + B.FDataSize - 1);
            // Set here because a function node does not pass through VerifyBinary, which does this
            // for the "+" operator.
            Node.FEvalKind = ekConcat;
            break;
        }
        case eoCAST:
            // The check reads only the target type, which the node has from the start; the size is
            // worked out after it.
            CheckCastTypes(Argument(0), Node, Unknown);
            VerifyDataTypeToken(Node);
            break;
        case eoEXTRACTYEAR:
        case eoEXTRACTMONTH:
        case eoEXTRACTWEEK:
        case eoEXTRACTDAY:
        case eoEXTRACTDAYOFWEEK:
        case eoEXTRACTDAYOFYEAR:
        case eoEXTRACTHOUR:
        case eoEXTRACTMINUTE:
        case eoEXTRACTSECOND:
        case eoEXTRACTMSECOND: {
            TOMBRIXExprToken& Source = Argument(0);
            if (IsStringConstant(Source)) {
                const std::string_view Text = ExprTextValue(dtString, 0, Source.Value(), Source.FDataSize);
                uint8_t Converted[8];
                uint8_t Type = 0;
                // A bare string does not say which of the three types it is, so they are tried in
                // turn and the first that parses decides. The constant then becomes a value of
                // that type, which the check below accepts.
                if (ParseExprValue(Text, dtDate, 0, 0, Converted, 4)) Type = dtDate;
                else if (ParseExprValue(Text, dtTime, 0, 0, Converted, 4)) Type = dtTime;
                else if (ParseExprValue(Text, dtTimestamp, 0, 0, Converted, 8)) Type = dtTimestamp;
                else ExpectedTypesError(Source, tsDateTime);
                SetType(Source, Type, stPlain, Type == dtTimestamp ? 8 : 4);
                std::memcpy(Source.Value(), Converted, Source.FDataSize);
            }
            // A timestamp has both a date and a time part, so it suits an open parameter whichever
            // part is extracted.
            SetupParameter(Source, dtTimestamp, stPlain, 8);
            CheckDateTimeTypes(Source, Unknown);
            SetType(Node, dtInteger, stPlain, 4);
            break;
        }
        case eoMSECSYEARS:
        case eoMSECSDAYS:
        case eoMSECSHOURS:
        case eoMSECSMINS:
        case eoMSECSSECS:
        case eoMSECSMSECS:
            SetupParameter(Argument(0), dtLargeInt, stPlain, 8);
            CheckNumericTypes(Argument(0), Unknown);
            SetType(Node, dtInteger, stPlain, 4);
            break;
        case eoIF:
            CheckTypes(Argument(0), tsBooleanLike, Unknown);
            VerifyConditional(Node, Node, 1, "IF");
            break;
        case eoIFNULL:
            // Called only for its check that the tested argument is there. The values that decide
            // the result type begin at argument 1.
            Argument(0);
            VerifyConditional(Node, Node, 1, "IFNULL");
            break;
        case eoCOALESCE:
            VerifyConditional(Node, Node, 0, "COALESCE");
            break;
        case eoNULLIF: {
            VerifyConditional(Node, Node, 0, "NULLIF");
            // The work node that holds the comparison of the two arguments.
            auto Work = std::make_unique<TOMBRIXExprToken>();
            // Added after VerifyConditional, which would otherwise count this boolean node among
            // the values. By then open parameters have their types too, so the kind of comparison
            // below is chosen from the final ones.
            Work->FTokenType = etBINARY;
            Work->FTokenOperator = eoEQ;
            Work->FTokenLiteral = Node.FTokenLiteral;
            Work->FLine = Node.FLine;
            Work->FColumn = Node.FColumn;
            SetType(*Work, dtBoolean, stPlain, 2);
            Work->FEvalKind = ExprCompareKind(Argument(0).FDataType, Argument(0).FSubType, Argument(1).FDataType,
                                              Argument(1).FSubType);
            Node.SetArgumentExpToken(2, std::move(Work));
            break;
        }
        case eoCASE: {
            // CASE keeps its conditions and its results in two holder nodes. Their children have
            // been verified on the way up; the holders have no type, which is why their own case
            // below does nothing.
            TOMBRIXExprToken& Options = Argument(0);
            TOMBRIXExprToken& Results = Argument(1);
            for (uint32_t I = 0; I < Options.ArgumentCount(); ++I) {
                if (TOMBRIXExprToken* Option = Options.GetArgumentExpToken(I)) CheckTypes(*Option, tsBooleanLike, Unknown);
            }
            VerifyConditional(Node, Results, 0, "CASE..THEN");
            break;
        }
        case eoCASEOPTION:
        case eoCASERESULT:
            break;
        case eoABS:
            SetupParameter(Argument(0), dtFloat, stPlain, 8);
            CheckNumericTypes(Argument(0), Unknown);
            SetTypeOf(Node, Argument(0));
            break;
        case eoROUND:
        case eoTRUNCATE:
            SetupParameter(Argument(0), dtFloat, stPlain, 8);
            CheckNumericTypes(Argument(0), Unknown);
            if (TOMBRIXExprToken* Places = Optional(1)) {
                SetupParameter(*Places, dtInteger, stPlain, 4);
                CheckIntegerTypes(*Places, Unknown);
            }
            SetTypeOf(Node, Argument(0));
            break;
        case eoMOD: {
            CheckIntegerTypes(Argument(0), Unknown);
            CheckIntegerTypes(Argument(1), Unknown);
            const uint8_t A = Argument(0).FDataType;
            const uint8_t B = Argument(1).FDataType;
            // The function form of modulo follows the operator's widths, but an untyped argument
            // still gives an integer result here, where the operator would take the type of the
            // other side.
            if (A == dtLargeInt || B == dtLargeInt) SetType(Node, dtLargeInt, stPlain, 8);
            else SetType(Node, dtInteger, stPlain, 4);
            Node.FEvalKind = ekInteger;
            break;
        }
        case eoACOS:
        case eoASIN:
        case eoATAN:
        case eoCOS:
        case eoCOT:
        case eoDEGREES:
        case eoEXP:
        case eoLOG:
        case eoLOG10:
        case eoRADIANS:
        case eoSIN:
        case eoSQRT:
        case eoTAN:
            SetupParameter(Argument(0), dtFloat, stPlain, 8);
            CheckNumericTypes(Argument(0), Unknown);
            SetType(Node, dtFloat, stPlain, 8);
            break;
        case eoATAN2:
        case eoPOWER:
            for (uint32_t I = 0; I < 2; ++I) {
                SetupParameter(Argument(I), dtFloat, stPlain, 8);
                CheckNumericTypes(Argument(I), Unknown);
            }
            SetType(Node, dtFloat, stPlain, 8);
            break;
        case eoCEILING:
        case eoFLOOR:
            SetupParameter(Argument(0), dtFloat, stPlain, 8);
            CheckNumericTypes(Argument(0), Unknown);
            // The result is a large integer whatever numeric type goes in, so a caller must not
            // expect the argument's type back.
            SetType(Node, dtLargeInt, stPlain, 8);
            break;
        case eoPI:
            SetType(Node, dtFloat, stPlain, 8);
            break;
        case eoRAND:
            if (TOMBRIXExprToken* Range = Optional(0)) {
                SetupParameter(*Range, dtInteger, stPlain, 4);
                CheckIntegerTypes(*Range, Unknown);
            }
            SetType(Node, dtFloat, stPlain, 8);
            break;
        case eoSIGN:
            SetupParameter(Argument(0), dtFloat, stPlain, 8);
            CheckNumericTypes(Argument(0), Unknown);
            SetType(Node, dtInteger, stPlain, 4);
            break;
        case eoTEXTSEARCH:
        case eoTEXTOCCURS:
            SetupParameter(Argument(0), dtString, stPlain, MaxString);
            CheckTypes(Argument(0), tsStringLike, Unknown);
            // The search works on a column, so the second argument must be the column itself and
            // not an expression over it.
            CheckFieldTokenType(Argument(1));
            CheckTypes(Argument(1), tsStringLike, Unknown);
            if (Node.FTokenOperator == eoTEXTSEARCH) SetType(Node, dtBoolean, stPlain, 2);
            else SetType(Node, dtInteger, stPlain, 4);
            break;
        case eoLASTAUTOINC:
        case eoIDENTCURRENT:
            CheckConstantTokenType(Argument(0));
            // The argument must be typed at this point, so unknown types are refused here even
            // where the caller allows them elsewhere.
            CheckTypes(Argument(0), tsString, false);
            SetType(Node, dtInteger, stPlain, 4);
            break;
        case eoCURDATE:
            SetType(Node, dtDate, stPlain, 4);
            break;
        case eoCURTIME:
            SetType(Node, dtTime, stPlain, 4);
            break;
        case eoCURTIMESTAMP:
            SetType(Node, dtTimestamp, stPlain, 8);
            break;
        case eoCURGUID:
            SetType(Node, dtString, stGUID, OMBRIX_GUID_LENGTH + 1);
            break;
        case eoSUBEXISTS:
        case eoNOTSUBEXISTS:
            SetType(Node, dtBoolean, stPlain, 2);
            break;
        case eoCUSTOMFUNC:
            VerifyCustomFunction(Node);
            break;
        default:
            // A function operator without a case above ends here, so a new function is rejected
            // wherever it is used until it gets its own case.
            ExpectedTokenTypesError(Node, tnFunctionName);
    }
}

}  // namespace ombrix
