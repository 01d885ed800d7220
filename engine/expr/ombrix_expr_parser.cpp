/*
 * Turns SQL expression text into a tree of TOMBRIXExprToken nodes by recursive descent, and splits
 * delimited import text into tokens with a second, simpler lexer. In the expression parser
 * SetExpression resets the positions, NextToken loads the first token, and ParseExpression1
 * descends one method per precedence level: OR, AND, NOT, comparison, sum, product, sign, primary.
 * A parse method starts with its first token current and returns with the first token it did not
 * use current, so the methods chain without handing positions around. Marks taken on entry give
 * nodes their line, column and source text. Built-in functions and data types are driven by
 * tables, and a flag set passed downwards decides which constructs are legal at each place. Errors
 * go through the engine, and the code after an error call relies on that call not returning.
 */
#include "engine/expr/ombrix_expr_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

namespace {

// Parentheses, function calls and sub-expressions nested deeper than this are refused:
// every level costs the parser a handful of stack frames.
constexpr uint32_t kMaxNesting = 200;

inline bool IsLetter(uint8_t C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
inline bool IsDigitChar(uint8_t C) { return C >= '0' && C <= '9'; }
// Bytes 128 to 254 count as letters, so names written in a multi-byte or extended single-byte
// encoding stay one token. Byte 255 is left out.
inline bool IsIdentStart(uint8_t C) { return IsLetter(C) || C == '_' || (C >= 128 && C <= 254); }
// The codes 33, 36 and 64 are '!', '$' and '@'. They may continue a name but not begin one: A$1 is
// one symbol, while $A is the token '$' followed by the symbol A.
inline bool IsIdentChar(uint8_t C) { return IsIdentStart(C) || IsDigitChar(C) || C == 33 || C == 36 || C == 64; }
inline bool IsLineEnd(uint8_t C) { return C == 10 || C == 13; }

// How a built-in function is written.
enum TFunctionForm : uint8_t {
    ffOne,          // f(x)
    ffAggregate,    // f(x), COUNT(*)
    ffList,         // LIST(x [, separator])
    ffKeyword,      // f(x KEYWORD y)
    ffKeywordPrimary,  // f(x KEYWORD y) with y a primary
    ffComma,        // f(x, y), comma only
    ffSubstring,    // SUBSTRING(x FROM s [FOR n])
    ffReplace,      // REPLACE(x WITH y IN z)
    ffCast,         // CAST(x AS type)
    ffTrim,         // TRIM(LEADING|TRAILING|BOTH c FROM x)
    ffTrimShort,    // ALLTRIM(x), LTRIM(x), RTRIM(x)
    ffExtract,      // EXTRACT(part FROM x)
    ffRound,        // f(x [TO n]), n a primary
    ffNoArguments,  // f or f()
    ffRand,         // RAND, RAND(), RAND(n), RAND(RANGE n)
    ffIf,           // IF(c THEN a ELSE b), IFNULL(x THEN a ELSE b)
    ffNullIf,       // NULLIF(a, b)
    ffCoalesce,     // COALESCE(a, ...)
    ffCase,         // CASE ... END
    ffTable,        // f(table), table a primary
};

// One row of the function table: the spelling, the node operator, the shape of the argument list
// and the result type. ParseFunction switches on Form, so a new function with a known shape needs
// a row only, while a new shape needs a case there too.
struct TFunctionSyntax {
    const char* Name;
    TOMBRIXExprOperator Operator;
    TFunctionForm Form;
    const char* Keyword;     // separator keyword of ffKeyword forms
    uint8_t DataType;        // the type the parser gives the node (0: left to the verifier)
    uint8_t SubType;
    uint16_t DataSize;
};

// ParsePrimary looks an unquoted name up here before it tries anything else, so these names are
// reserved: a column called LEFT has to be written [LEFT] or "LEFT", or be qualified as T.LEFT.
// Synonyms such as LCASE and LOWER share an operator and give the same node. The operators in the
// TRIM and EXTRACT rows are starting values that ParseFunction replaces once it has read the TRIM
// direction or the EXTRACT part.
constexpr TFunctionSyntax kFunctions[] = {
    {"SUM", eoSUM, ffAggregate, nullptr, 0, 0, 0},
    {"RUNSUM", eoRUNSUM, ffAggregate, nullptr, 0, 0, 0},
    {"AVG", eoAVG, ffAggregate, nullptr, 0, 0, 0},
    {"STDDEV", eoSTDDEV, ffAggregate, nullptr, 0, 0, 0},
    {"MIN", eoMIN, ffAggregate, nullptr, 0, 0, 0},
    {"MAX", eoMAX, ffAggregate, nullptr, 0, 0, 0},
    {"COUNT", eoCOUNT, ffAggregate, nullptr, 0, 0, 0},
    {"LIST", eoLIST, ffList, nullptr, 0, 0, 0},
    {"LOWER", eoLOWER, ffOne, nullptr, dtString, stPlain, 0},
    {"LCASE", eoLOWER, ffOne, nullptr, dtString, stPlain, 0},
    {"UPPER", eoUPPER, ffOne, nullptr, dtString, stPlain, 0},
    {"UCASE", eoUPPER, ffOne, nullptr, dtString, stPlain, 0},
    {"LEFT", eoLEFT, ffKeyword, "FOR", dtString, stPlain, 0},
    {"RIGHT", eoRIGHT, ffKeyword, "FOR", dtString, stPlain, 0},
    {"REPEAT", eoREPEAT, ffKeyword, "FOR", dtString, stPlain, 0},
    {"CONCAT", eoCONCAT, ffKeyword, "WITH", dtString, stPlain, 0},
    {"LENGTH", eoLENGTH, ffOne, nullptr, dtInteger, stPlain, 4},
    {"SUBSTRING", eoSUBSTRING, ffSubstring, nullptr, dtString, stPlain, 0},
    {"REPLACE", eoREPLACE, ffReplace, nullptr, dtString, stPlain, 0},
    {"POS", eoPOS, ffKeyword, "IN", dtInteger, stPlain, 4},
    {"POSITION", eoPOS, ffKeyword, "IN", dtInteger, stPlain, 4},
    {"OCCURS", eoOCCURS, ffKeyword, "IN", dtInteger, stPlain, 4},
    {"CAST", eoCAST, ffCast, nullptr, 0, 0, 0},
    {"TRIM", eoTRIMBOTH, ffTrim, nullptr, dtString, stPlain, 0},
    {"ALLTRIM", eoTRIMBOTH, ffTrimShort, nullptr, dtString, stPlain, 0},
    {"LTRIM", eoTRIMLEADING, ffTrimShort, nullptr, dtString, stPlain, 0},
    {"RTRIM", eoTRIMTRAILING, ffTrimShort, nullptr, dtString, stPlain, 0},
    {"EXTRACT", eoEXTRACTYEAR, ffExtract, nullptr, dtInteger, stPlain, 4},
    {"YEARSFROMMSECS", eoMSECSYEARS, ffOne, nullptr, dtInteger, stPlain, 4},
    {"DAYSFROMMSECS", eoMSECSDAYS, ffOne, nullptr, dtInteger, stPlain, 4},
    {"HOURSFROMMSECS", eoMSECSHOURS, ffOne, nullptr, dtInteger, stPlain, 4},
    {"MINSFROMMSECS", eoMSECSMINS, ffOne, nullptr, dtInteger, stPlain, 4},
    {"SECSFROMMSECS", eoMSECSSECS, ffOne, nullptr, dtInteger, stPlain, 4},
    {"MSECSFROMMSECS", eoMSECSMSECS, ffOne, nullptr, dtInteger, stPlain, 4},
    {"ABS", eoABS, ffOne, nullptr, 0, 0, 0},
    {"ROUND", eoROUND, ffRound, nullptr, 0, 0, 0},
    {"TRUNCATE", eoTRUNCATE, ffRound, nullptr, 0, 0, 0},
    {"TRUNC", eoTRUNCATE, ffRound, nullptr, 0, 0, 0},
    {"MOD", eoMOD, ffComma, nullptr, 0, 0, 0},
    {"ACOS", eoACOS, ffOne, nullptr, dtFloat, stPlain, 8},
    {"ASIN", eoASIN, ffOne, nullptr, dtFloat, stPlain, 8},
    {"ATAN", eoATAN, ffOne, nullptr, dtFloat, stPlain, 8},
    {"COS", eoCOS, ffOne, nullptr, dtFloat, stPlain, 8},
    {"COT", eoCOT, ffOne, nullptr, dtFloat, stPlain, 8},
    {"DEGREES", eoDEGREES, ffOne, nullptr, dtFloat, stPlain, 8},
    {"EXP", eoEXP, ffOne, nullptr, dtFloat, stPlain, 8},
    {"LOG", eoLOG, ffOne, nullptr, dtFloat, stPlain, 8},
    {"LOG10", eoLOG10, ffOne, nullptr, dtFloat, stPlain, 8},
    {"RADIANS", eoRADIANS, ffOne, nullptr, dtFloat, stPlain, 8},
    {"SIN", eoSIN, ffOne, nullptr, dtFloat, stPlain, 8},
    {"SQRT", eoSQRT, ffOne, nullptr, dtFloat, stPlain, 8},
    {"TAN", eoTAN, ffOne, nullptr, dtFloat, stPlain, 8},
    {"ATAN2", eoATAN2, ffComma, nullptr, dtFloat, stPlain, 8},
    {"CEILING", eoCEILING, ffOne, nullptr, dtLargeInt, stPlain, 8},
    {"CEIL", eoCEILING, ffOne, nullptr, dtLargeInt, stPlain, 8},
    {"FLOOR", eoFLOOR, ffOne, nullptr, dtLargeInt, stPlain, 8},
    {"PI", eoPI, ffNoArguments, nullptr, dtFloat, stPlain, 8},
    {"POWER", eoPOWER, ffKeyword, "TO", dtFloat, stPlain, 8},
    {"RAND", eoRAND, ffRand, nullptr, dtFloat, stPlain, 8},
    {"SIGN", eoSIGN, ffOne, nullptr, dtInteger, stPlain, 4},
    {"IF", eoIF, ffIf, nullptr, 0, 0, 0},
    {"IFNULL", eoIFNULL, ffIf, nullptr, 0, 0, 0},
    {"NULLIF", eoNULLIF, ffNullIf, nullptr, 0, 0, 0},
    {"COALESCE", eoCOALESCE, ffCoalesce, nullptr, 0, 0, 0},
    {"CASE", eoCASE, ffCase, nullptr, 0, 0, 0},
    {"TEXTSEARCH", eoTEXTSEARCH, ffKeywordPrimary, "IN", dtBoolean, stPlain, 2},
    {"TEXTOCCURS", eoTEXTOCCURS, ffKeywordPrimary, "IN", dtWord, stPlain, 2},
    {"LASTAUTOINC", eoLASTAUTOINC, ffTable, nullptr, dtInteger, stPlain, 4},
    {"IDENT_CURRENT", eoIDENTCURRENT, ffTable, nullptr, dtInteger, stPlain, 4},
    {"CURRENT_DATE", eoCURDATE, ffNoArguments, nullptr, dtDate, stPlain, 4},
    {"CURRENT_TIME", eoCURTIME, ffNoArguments, nullptr, dtTime, stPlain, 4},
    {"CURRENT_TIMESTAMP", eoCURTIMESTAMP, ffNoArguments, nullptr, dtTimestamp, stPlain, 8},
    {"CURRENT_GUID", eoCURGUID, ffNoArguments, nullptr, dtString, stGUID, OMBRIX_GUID_LENGTH + 1},
};

// Linear search, ignoring case. Returns nullptr for an unknown name, and otherwise a pointer into
// the static table that stays valid for the whole run.
const TFunctionSyntax* FindFunction(std::string_view Name) {
    for (const TFunctionSyntax& Entry : kFunctions) {
        if (SameTextIgnoringCase(Name, Entry.Name)) return &Entry;
    }
    return nullptr;
}

struct TExtractPart {
    const char* Name;
    TOMBRIXExprOperator Operator;
};

// Names are compared with the whole token, so DAY does not shadow DAYOFWEEK although it comes
// first. The error text in the ffExtract case of ParseFunction repeats this list and has to change
// with it.
constexpr TExtractPart kExtractParts[] = {
    {"YEAR", eoEXTRACTYEAR},       {"MONTH", eoEXTRACTMONTH},       {"WEEK", eoEXTRACTWEEK},
    {"DAY", eoEXTRACTDAY},         {"DAYOFWEEK", eoEXTRACTDAYOFWEEK}, {"DAYOFYEAR", eoEXTRACTDAYOFYEAR},
    {"HOUR", eoEXTRACTHOUR},       {"MINUTE", eoEXTRACTMINUTE},     {"SECOND", eoEXTRACTSECOND},
    {"MSECOND", eoEXTRACTMSECOND},
};

struct TDataTypeName {
    const char* Name;
    uint8_t DataType;
    uint8_t SubType;
    // What may follow the type name in parentheses. None reads no parentheses at all, Optional2
    // allows zero, one or two values, and Required1 demands exactly one.
    enum : uint8_t { None, Optional2, Required1 } Arguments;
};

// Synonyms map to the same type and subtype pair, for example INT and INTEGER. The subtype
// separates types that share a storage type: AUTOINC is a dtInteger with stAutoInc, and MEMO is a
// dtBlob with stMemo.
constexpr TDataTypeName kDataTypes[] = {
    {"SMALLINT", dtSmallInt, stPlain, TDataTypeName::None},
    {"WORD", dtWord, stPlain, TDataTypeName::None},
    {"INTEGER", dtInteger, stPlain, TDataTypeName::None},
    {"INT", dtInteger, stPlain, TDataTypeName::None},
    {"LARGEINT", dtLargeInt, stPlain, TDataTypeName::None},
    {"AUTOINC", dtInteger, stAutoInc, TDataTypeName::None},
    {"DECIMAL", dtBCD, stPlain, TDataTypeName::Optional2},
    {"NUMERIC", dtBCD, stPlain, TDataTypeName::Optional2},
    {"FLOAT", dtFloat, stPlain, TDataTypeName::Optional2},
    {"MONEY", dtFloat, stMoney, TDataTypeName::None},
    {"CHARACTER", dtString, stFixedChar, TDataTypeName::Required1},
    {"CHAR", dtString, stFixedChar, TDataTypeName::Required1},
    {"VARCHAR", dtString, stPlain, TDataTypeName::Required1},
    {"WIDECHAR", dtString, stWideChar, TDataTypeName::Required1},
    {"GUID", dtString, stGUID, TDataTypeName::None},
    {"BYTES", dtBytes, stPlain, TDataTypeName::Required1},
    {"BINARY", dtBytes, stPlain, TDataTypeName::Required1},
    {"VARBYTES", dtVarBytes, stPlain, TDataTypeName::Required1},
    {"VARBINARY", dtVarBytes, stPlain, TDataTypeName::Required1},
    {"DATE", dtDate, stPlain, TDataTypeName::None},
    {"TIME", dtTime, stPlain, TDataTypeName::None},
    {"TIMESTAMP", dtTimestamp, stPlain, TDataTypeName::None},
    {"BOOLEAN", dtBoolean, stPlain, TDataTypeName::None},
    {"BOOL", dtBoolean, stPlain, TDataTypeName::None},
    {"BIT", dtBoolean, stPlain, TDataTypeName::None},
    {"BLOB", dtBlob, stPlain, TDataTypeName::None},
    {"LONGVARBINARY", dtBlob, stPlain, TDataTypeName::None},
    {"LONGVARCHAR", dtBlob, stMemo, TDataTypeName::None},
    {"MEMO", dtBlob, stMemo, TDataTypeName::None},
    {"GRAPHIC", dtBlob, stGraphic, TDataTypeName::None},
};

// Counts the parser's recursion through one primary.
class TNestingGuard {
public:
    // Holds a reference to the parser's own counter, so the parser has to outlive the guard. The
    // destructor takes the level back however the scope is left, including by an exception, which
    // keeps the count right for a later parse.
    explicit TNestingGuard(uint32_t& Nesting) : FNesting(Nesting) { ++FNesting; }
    ~TNestingGuard() { --FNesting; }
    // A copied guard would count one level down twice, so copying is ruled out.
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;

private:
    uint32_t& FNesting;
};

// Clears the permission for "*" before a nested or right-hand operand is parsed. That leaves "*"
// acceptable only as the first thing in an expression, where the operator loops can still reject
// it if an operator follows.
constexpr TOMBRIXParseModifiers WithoutAllFields(TOMBRIXParseModifiers Options) {
    return static_cast<TOMBRIXParseModifiers>(Options & ~pmAllowAllFields);
}

}  // namespace

// =======================================================================================
// TOMBRIXExprParser

TOMBRIXExprParser::TOMBRIXExprParser(TOMBRIXBaseObject* Owner) : FOwner(Owner), FErrorCode(OMBRIX_SQLPARSE) {}

TOMBRIXExprParser::~TOMBRIXExprParser() = default;

// Starts a new text. The offsets are the line and column at which this text begins inside a larger
// one, so that errors point into the larger text. No token is read here: the caller has to call
// NextToken before any parse method. The error names and the object context are left as they were.
void TOMBRIXExprParser::SetExpression(std::string_view ExpressionBuffer, uint32_t LineOffset, uint32_t ColumnOffset) {
    // The text ends at its first zero byte, as a zero-terminated text does.
    const size_t Zero = ExpressionBuffer.find('\0');
    // When there is no zero byte, find returns npos and substr takes the whole buffer. The text is
    // copied, so the caller's buffer need not outlive this call.
    FExpression.assign(ExpressionBuffer.substr(0, Zero));
    FSize = static_cast<uint32_t>(FExpression.size());
    FLineOffset = LineOffset;
    FColumnOffset = ColumnOffset;
    FPtr = 0;
    FSaveTokenPtr = 0;
    FStringPtr = 0;
    FStatementPtr = 0;
    FExpressionPtr = 0;
    FLastPtr = 0;
    FCurLine = LineOffset;
    FLinePtr = 0;
    FCurSaveTokenLine = LineOffset;
    FSaveLinePtr = 0;
    FCurTokenLine = LineOffset;
    FCurTokenLinePtr = 0;
    // Until the first NextToken the parser looks as if it stood at the end of the text, so a parse
    // method called too early reports a missing expression.
    FToken = OMBRIX_TOKEN_END;
    FNesting = 0;
}

// --- Lexer ------------------------------------------------------------------------------

void TOMBRIXExprParser::NewLine(size_t At) {
    // At is the index of the first character of the new line. Columns are measured from it, so it
    // has to be passed after the whole line break has been consumed.
    ++FCurLine;
    FLinePtr = At;
}

void TOMBRIXExprParser::SkipBlanks() {
    const size_t Size = FExpression.size();
    while (FPtr < Size) {
        const uint8_t C = static_cast<uint8_t>(FExpression[FPtr]);
        if (C == 13) {
            ++FPtr;
            // CR LF is one line break. Without this step the LF would be counted as a second line
            // and later error positions would be too high.
            if (FPtr < Size && FExpression[FPtr] == 10) ++FPtr;
            NewLine(FPtr);
        } else if (C == 10) {
            ++FPtr;
            NewLine(FPtr);
        } else if (C >= 1 && C <= 32) {
            ++FPtr;
        } else if (C == '-' && FPtr + 1 < Size && FExpression[FPtr + 1] == '-') {
            while (FPtr < Size && !IsLineEnd(static_cast<uint8_t>(FExpression[FPtr]))) ++FPtr;
        } else if (C == '/' && FPtr + 1 < Size && FExpression[FPtr + 1] == '*') {
            // Remembered so that an unclosed comment is reported where it opens. By the time the
            // fault is noticed the position is at the end of the text.
            const TMark Start{FPtr, FCurLine, FLinePtr};
            FPtr += 2;
            bool Closed = false;
            while (FPtr < Size) {
                if (FExpression[FPtr] == '*' && FPtr + 1 < Size && FExpression[FPtr + 1] == '/') {
                    FPtr += 2;
                    Closed = true;
                    break;
                }
                const uint8_t InComment = static_cast<uint8_t>(FExpression[FPtr]);
                ++FPtr;
                if (InComment == 13) {
                    if (FPtr < Size && FExpression[FPtr] == 10) ++FPtr;
                    NewLine(FPtr);
                } else if (InComment == 10) {
                    NewLine(FPtr);
                }
            }
            if (!Closed) RaiseAt(Start, "Missing / in " + FErrorContext);
        } else {
            break;
        }
    }
}

// Reads one token and returns its kind. Afterwards FLastPtr is the end of the previous token,
// FStringPtr the start of the current one and FPtr the position just past it. For "A + 1" the
// first call gives 0, 0 and 1; the second gives 1, 2 and 3, with '+' as the token.
int TOMBRIXExprParser::NextToken() {
    // Taken before blanks are skipped, so that source text cut at FLastPtr ends right after the
    // last used token, without the blanks or comments behind it.
    FLastPtr = FPtr;
    SkipBlanks();
    FStringPtr = FPtr;
    // The line data is copied after the blanks are skipped and before the token is scanned, so it
    // belongs to the token's first character.
    FCurTokenLine = FCurLine;
    FCurTokenLinePtr = FLinePtr;
    const size_t Size = FExpression.size();
    // Calling again at the end is harmless: the position stays put and the same end token comes
    // back.
    if (FPtr >= Size) {
        FToken = OMBRIX_TOKEN_END;
        return FToken;
    }
    const uint8_t C = static_cast<uint8_t>(FExpression[FPtr]);
    // Reading past the end yields 0, which is no identifier character, digit or quote, so the
    // lookaheads below need no bounds checks. SetExpression cut the text at its first zero byte,
    // so 0 cannot be a real character here.
    auto At = [&](size_t Pos) -> uint8_t { return Pos < Size ? static_cast<uint8_t>(FExpression[Pos]) : 0; };
    // An unclosed bracket or quote: the text or the line ended inside it.
    auto Unclosed = [&](char Closing) {
        RaiseAt(CurrentMark(), std::string("Missing ") + Closing + " in " + FErrorContext);
    };
    if (IsIdentStart(C)) {
        ++FPtr;
        while (IsIdentChar(At(FPtr))) ++FPtr;
        FToken = OMBRIX_TOKEN_SYMBOL;
    } else if (C == '[') {
        // A bracketed name runs to the first ']' on the same line. There is no escape for a ']'
        // inside it.
        ++FPtr;
        while (FPtr < Size && At(FPtr) != ']' && !IsLineEnd(At(FPtr))) ++FPtr;
        if (At(FPtr) != ']') Unclosed(']');
        ++FPtr;
        FToken = OMBRIX_TOKEN_BRACKETED;
    } else if (C == '\'' || C == '"') {
        ++FPtr;
        for (;;) {
            // A string or quoted name has to close on its own line. A line break inside it is
            // reported as a missing quote.
            if (FPtr >= Size || IsLineEnd(At(FPtr))) Unclosed(static_cast<char>(C));
            if (At(FPtr) == C) {
                // Two quotes in a row stand for one inside the text and do not end it. 'it''s' is
                // scanned as a single token of seven characters; TokenAsString later reduces the
                // pair.
                if (At(FPtr + 1) == C) {
                    FPtr += 2;
                    continue;
                }
                ++FPtr;
                break;
            }
            ++FPtr;
        }
        FToken = C == '\'' ? OMBRIX_TOKEN_STRING : OMBRIX_TOKEN_QUOTED;
    } else if (C == '#' && IsDigitChar(At(FPtr + 1))) {
        // A '#' without a digit behind it does not get here. It falls to the last branch as the
        // plain token '#', which ParsePrimary rejects with its own message.
        ++FPtr;
        while (IsDigitChar(At(FPtr))) ++FPtr;
        FToken = OMBRIX_TOKEN_CHARCODE;
    } else if (IsDigitChar(C) || (C == '.' && IsDigitChar(At(FPtr + 1)))) {
        // A leading point makes the number real from the start, so .5 is a real although no
        // further point follows. A point without a digit behind it never enters this branch and
        // becomes the token '.', which ParseColumn uses for qualified names.
        bool Real = C == '.';
        ++FPtr;
        // The scan is deliberately loose: it accepts any run of digits, points and exponent
        // letters as one token, and ParseNumber decides whether the run converts. Something like
        // 1.2.3 is thus judged as a whole and not split into several tokens.
        for (;;) {
            const uint8_t N = At(FPtr);
            // A sign belongs to the number only directly after the exponent letter. 1.5e-3 is one
            // token, while 1-2 gives the integer 1, the token '-' and the integer 2.
            const uint8_t Previous = At(FPtr - 1);
            if (IsDigitChar(N)) {
                ++FPtr;
            } else if (N == '.' || N == 'e' || N == 'E') {
                Real = true;
                ++FPtr;
            } else if ((N == '+' || N == '-') && (Previous == 'e' || Previous == 'E')) {
                ++FPtr;
            } else {
                break;
            }
        }
        FToken = Real ? OMBRIX_TOKEN_REAL : OMBRIX_TOKEN_INTEGER;
    } else {
        ++FPtr;
        // Any other character is its own token, with the byte value as its kind. Operators of two
        // characters therefore arrive as two tokens, and the grammar methods join them.
        FToken = C;
    }
    return FToken;
}

// Only an unquoted symbol can match, so [AND] or "AND" is a name and never a keyword. The
// comparison works on a view of the source and copies nothing.
bool TOMBRIXExprParser::CheckTokenSymbol(std::string_view Value) const {
    return FToken == OMBRIX_TOKEN_SYMBOL &&
           SameTextIgnoringCase(std::string_view(FExpression).substr(FStringPtr, FPtr - FStringPtr), Value);
}

// Compares the content of a single-quoted string, with its quotes removed and doubled quotes
// reduced.
bool TOMBRIXExprParser::CheckTokenString(std::string_view Value) const {
    return FToken == OMBRIX_TOKEN_STRING && SameTextIgnoringCase(TokenAsString(), Value);
}

// True for the three ways to write a name: plain, in brackets, or in double quotes.
bool TOMBRIXExprParser::TokenIsSymbol() const {
    return FToken == OMBRIX_TOKEN_SYMBOL || FToken == OMBRIX_TOKEN_BRACKETED || FToken == OMBRIX_TOKEN_QUOTED;
}

// Consumes the token only if it matches. On a mismatch nothing moves, so callers can test one
// alternative after another.
bool TOMBRIXExprParser::SkipToken(int Value) {
    if (!CheckToken(Value)) return false;
    NextToken();
    return true;
}

// Value is turned into a character for the message, so this suits single-character tokens such as
// '(' and not the OMBRIX_TOKEN kinds.
void TOMBRIXExprParser::ErrorIfNotToken(int Value) {
    if (!CheckToken(Value)) ExpectedTokenError(std::string(1, static_cast<char>(Value)));
}

void TOMBRIXExprParser::ErrorIfNotSkipToken(int Value) {
    ErrorIfNotToken(Value);
    NextToken();
}

void TOMBRIXExprParser::ErrorIfNotSymbol(std::string_view Value) {
    if (!CheckTokenSymbol(Value)) ExpectedExpressionError(Value);
}

// The token as written in the source, with its quotes or brackets.
std::string TOMBRIXExprParser::TokenLiteralString() const { return FExpression.substr(FStringPtr, FPtr - FStringPtr); }

// The token's value without its delimiters. For 'it''s' the result is it's. Names in double quotes
// or brackets are also trimmed, so [ Name ] equals [Name], whereas blanks in a string constant are
// data and stay.
std::string TOMBRIXExprParser::TokenAsString() const {
    std::string_view Raw = std::string_view(FExpression).substr(FStringPtr, FPtr - FStringPtr);
    switch (FToken) {
        case OMBRIX_TOKEN_STRING:
        case OMBRIX_TOKEN_QUOTED: {
            const char Quote = Raw.front();
            // The lexer produces these kinds only when both delimiters were found, so Raw has at
            // least two characters and the length cannot wrap below zero.
            Raw = Raw.substr(1, Raw.size() - 2);
            std::string Text;
            Text.reserve(Raw.size());
            for (size_t I = 0; I < Raw.size(); ++I) {
                Text += Raw[I];
                // The first quote of a pair has just been copied, and this step jumps over the
                // second.
                if (Raw[I] == Quote && I + 1 < Raw.size() && Raw[I + 1] == Quote) ++I;
            }
            return FToken == OMBRIX_TOKEN_QUOTED ? Trimmed(Text) : Text;
        }
        case OMBRIX_TOKEN_BRACKETED:
            return Trimmed(Raw.substr(1, Raw.size() - 2));
        default:
            return std::string(Raw);
    }
}

// The source from the saved token to the end of the last used one. While the saved token is still
// current FLastPtr has not passed it, so the end of the token itself is taken instead. For "A + 1"
// marked at A the result is "A" with A or '+' current, and "A +" once 1 is current.
std::string TOMBRIXExprParser::SaveTokenLiteralString() const {
    if (FLastPtr <= FSaveTokenPtr) return FExpression.substr(FSaveTokenPtr, FPtr - FSaveTokenPtr);
    return FExpression.substr(FSaveTokenPtr, FLastPtr - FSaveTokenPtr);
}

// Remembers where the current token starts, with its line data, so that a later error or node can
// refer back to it after more tokens have been read.
void TOMBRIXExprParser::MarkSaveToken() {
    FSaveTokenPtr = FStringPtr;
    FCurSaveTokenLine = FCurTokenLine;
    FSaveLinePtr = FCurTokenLinePtr;
}

std::string TOMBRIXExprParser::StatementAsString() const {
    // Until a token of the statement has been consumed FLastPtr may lie before its start. Taking
    // the larger value then gives an empty string and not a wrapped length.
    const size_t End = std::max(FLastPtr, FStatementPtr);
    return FExpression.substr(FStatementPtr, End - FStatementPtr);
}

std::string TOMBRIXExprParser::ExpressionAsString() const {
    // Same protection as in StatementAsString: nothing consumed yet means an empty result.
    const size_t End = std::max(FLastPtr, FExpressionPtr);
    return FExpression.substr(FExpressionPtr, End - FExpressionPtr);
}

uint32_t TOMBRIXExprParser::ColumnOf(const TMark& Mark) const {
    // Counted in bytes from the start of the line, so a character stored in several bytes advances
    // the column by more than one.
    return static_cast<uint32_t>(Mark.Ptr - Mark.LinePtr) + FColumnOffset;
}

uint32_t TOMBRIXExprParser::GetCurColumn() const { return ColumnOf(CurrentMark()); }

uint32_t TOMBRIXExprParser::GetCurSaveTokenColumn() const {
    return ColumnOf({FSaveTokenPtr, FCurSaveTokenLine, FSaveLinePtr});
}

// Gives callers an untyped node placed at the token remembered by MarkSaveToken, with the source
// text consumed since then as its literal.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::GetNewExpToken() {
    auto Token = NewToken({FSaveTokenPtr, FCurSaveTokenLine, FSaveLinePtr}, etNULL, eoNOTDEFINED);
    return Token;
}

// Sets the node's literal to the source between Start and the end of the last consumed token. It
// therefore has to run after the construct has been consumed. If nothing was consumed since Start,
// the literal is empty.
void TOMBRIXExprParser::SetLiteral(TOMBRIXExprToken& Token, const TMark& Start) const {
    const size_t End = std::max(FLastPtr, Start.Ptr);
    std::string_view Text = std::string_view(FExpression).substr(Start.Ptr, End - Start.Ptr);
    Token.FTokenLiteral.assign(TrimmedView(Text));
}

// Creates a node that is positioned at Start and covers what has been consumed since. The parse
// methods call it late for this reason: made before the closing parenthesis was read, the node's
// literal would lack the rest of the call.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::NewToken(const TMark& Start, TOMBRIXExprTokenType Kind,
                                                              TOMBRIXExprOperator Operator) {
    auto Token = std::make_unique<TOMBRIXExprToken>();
    Token->FTokenType = Kind;
    Token->FTokenOperator = Operator;
    Token->FLine = Start.Line;
    Token->FColumn = ColumnOf(Start);
    // The default source is the current object context. Nodes that stand for a sub-select replace
    // it with the query.
    Token->FSourceObject = FObjectContext;
    SetLiteral(*Token, Start);
    return Token;
}

// --- Errors -----------------------------------------------------------------------------

void TOMBRIXExprParser::RaiseAt(const TMark& Where, const std::string& Message) {
    // The parse methods have no return path after an error: several would run on with a missing
    // node or an unset operator if this call came back.
    Engine().RaiseError(FErrorCode, {.DatabaseName = FErrorDBName,
                                     .TableName = FErrorTableName,
                                     .Message = Message,
                                     .Line = Where.Line,
                                     .Column = ColumnOf(Where)});
}

void TOMBRIXExprParser::InvalidAt(const TMark& Where, std::string_view Text) {
    // The two pieces " found " and " in " are joined as they are.
    RaiseAt(Where, "Invalid expression " + std::string(Text) + " found " + " in " + FErrorContext);
}

// Says "Missing x" when the text or line has run out and there is nothing to show, and otherwise
// "Expected x but instead found y". There is no return between the two calls, so the second is
// correct only because the first one does not come back.
void TOMBRIXExprParser::ExpectedTokenError(std::string_view ExpectedToken) {
    const uint8_t Current = FStringPtr < FExpression.size() ? static_cast<uint8_t>(FExpression[FStringPtr]) : 0;
    if (FToken == OMBRIX_TOKEN_END || Current == 0 || IsLineEnd(Current))
        RaiseAt(CurrentMark(), "Missing " + std::string(ExpectedToken) + " in " + FErrorContext);
    RaiseAt(CurrentMark(), "Expected " + std::string(ExpectedToken) + " but instead found " + TokenLiteralString() +
                               " in " + FErrorContext);
}

void TOMBRIXExprParser::ExpectedExpressionError(std::string_view ExpectedExpression, bool Saved) {
    // With Saved set, position and quoted text come from the token remembered by MarkSaveToken,
    // which suits faults that are noticed a few tokens late.
    const TMark Where = Saved ? TMark{FSaveTokenPtr, FCurSaveTokenLine, FSaveLinePtr} : CurrentMark();
    if (FToken == OMBRIX_TOKEN_END)
        RaiseAt(Where, "Missing " + std::string(ExpectedExpression) + " in " + FErrorContext);
    const std::string Found = Saved ? SaveTokenLiteralString() : TokenLiteralString();
    RaiseAt(Where, "Expected " + std::string(ExpectedExpression) + " but instead found " + Found + " in " +
                       FErrorContext);
}

void TOMBRIXExprParser::InvalidExpressionError(bool Saved) {
    if (Saved) InvalidAt({FSaveTokenPtr, FCurSaveTokenLine, FSaveLinePtr}, SaveTokenLiteralString());
    InvalidAt(CurrentMark(), TokenLiteralString());
}

// --- Grammar ----------------------------------------------------------------------------

void TOMBRIXExprParser::CheckDepth(const TOMBRIXExprToken& Token) {
    // Expects the children to have their depths already, so nodes have to be finished from the
    // bottom up. Only direct children are visited, which keeps the cost per node small however
    // large the tree is.
    uint32_t Deepest = 0;
    if (Token.FLeftExpToken) Deepest = std::max(Deepest, Token.FLeftExpToken->FTreeDepth);
    if (Token.FRightExpToken) Deepest = std::max(Deepest, Token.FRightExpToken->FTreeDepth);
    for (const auto& Argument : Token.FArgumentExpTokens) {
        if (Argument) Deepest = std::max(Deepest, Argument->FTreeDepth);
    }
    // The depth is stored on the node itself, through the const reference, so that the parent can
    // read it in its own check.
    const_cast<TOMBRIXExprToken&>(Token).FTreeDepth = Deepest + 1;
    // This limit is separate from kMaxNesting. A chain like a + a + a is built in a loop without
    // deeper recursion, so the nesting count does not grow, yet each operator adds a level to the
    // left side of the tree. Bounding the depth here bounds the recursion of code that walks the
    // tree.
    if (Deepest + 1 > OMBRIX_EXPR_MAX_DEPTH)
        RaiseAt(CurrentMark(), "Expression nested too deeply in " + FErrorContext);
}

void TOMBRIXExprParser::RejectAllFields(const TOMBRIXExprToken& Operand) {
    // "*" is a whole expression of its own and not a value. Callers run this on an operand as soon
    // as an operator, separator or closing token shows that it is part of something larger.
    if (!Operand.IsAllFields()) return;
    // Reported at the "*" itself (the saved token of that operand).
    Engine().RaiseError(FErrorCode, {.DatabaseName = FErrorDBName,
                                     .TableName = FErrorTableName,
                                     .Message = "Invalid expression " + Operand.FTokenLiteral + " found " + " in " +
                                                FErrorContext,
                                     .Line = Operand.FLine,
                                     .Column = Operand.FColumn});
}

// Takes ownership of both operands. Start is the mark of the left operand, so the node's literal
// spans both sides. Comparisons, AND and OR get their boolean type here, while arithmetic nodes
// stay untyped because their type depends on the operands.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::Binary(const TMark& Start, TOMBRIXExprTokenType Kind,
                                                            TOMBRIXExprOperator Operator,
                                                            std::unique_ptr<TOMBRIXExprToken> Left,
                                                            std::unique_ptr<TOMBRIXExprToken> Right) {
    auto Node = NewToken(Start, Kind, Operator);
    Node->SetLeftExpToken(std::move(Left));
    Node->SetRightExpToken(std::move(Right));
    switch (Operator) {
        case eoEQ:
        case eoNE:
        case eoLT:
        case eoGT:
        case eoLE:
        case eoGE:
        case eoAND:
        case eoOR:
            Node->FDataType = dtBoolean;
            Node->SetDataSize(2);
            break;
        default:
            break;
    }
    CheckDepth(*Node);
    return Node;
}

// Makes a constant that is NULL and carries no data type. Call it after the token has been
// consumed, or the literal stays empty.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::NullConstant(const TMark& Start) {
    auto Node = NewToken(Start, etCONST, eoCONST);
    Node->FIsNull = true;
    return Node;
}

// Entry point for a full expression. It stops at the first token that cannot continue the
// expression and does not complain about it: for "A B" it returns A with B current. A caller that
// wants the whole text used has to check for the end token.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseExpression1(TOMBRIXParseModifiers ParseOptions) {
    return ParseOr(ParseOptions);
}

std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseOr(TOMBRIXParseModifiers Options) {
    // Taken before the first operand, so that each node built in the loop covers the text from the
    // start of the chain.
    const TMark Start = CurrentMark();
    auto Left = ParseAnd(Options);
    // The loop makes the operator left-associative: A OR B OR C becomes (A OR B) OR C, with the
    // tree so far moved in as the left side each time.
    while (CheckTokenSymbol("OR")) {
        RejectAllFields(*Left);
        NextToken();
        auto Right = ParseAnd(WithoutAllFields(Options));
        Left = Binary(Start, etBINARY, eoOR, std::move(Left), std::move(Right));
    }
    return Left;
}

// AND binds tighter than OR because ParseOr takes its operands from here: A OR B AND C becomes A
// OR (B AND C).
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseAnd(TOMBRIXParseModifiers Options) {
    const TMark Start = CurrentMark();
    auto Left = ParseNot(Options);
    while (CheckTokenSymbol("AND")) {
        RejectAllFields(*Left);
        NextToken();
        auto Right = ParseNot(WithoutAllFields(Options));
        Left = Binary(Start, etBINARY, eoAND, std::move(Left), std::move(Right));
    }
    return Left;
}

// NOT covers a whole comparison, so NOT A = B means NOT (A = B), and it ends before an AND: NOT A
// AND B is (NOT A) AND B.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseNot(TOMBRIXParseModifiers Options) {
    if (!CheckTokenSymbol("NOT")) return ParseComparison(Options);
    const TMark Start = CurrentMark();
    NextToken();
    auto Operand = ParseComparison(WithoutAllFields(Options));
    if (Operand->FTokenOperator == eoSUBEXISTS && Operand->FTokenType == etFUNC) {
        // NOT EXISTS (SELECT ...) is one node of its own.
        Operand->FTokenOperator = eoNOTSUBEXISTS;
        // The node was positioned at EXISTS. Literal, line and column are moved back so that they
        // include the NOT.
        SetLiteral(*Operand, Start);
        Operand->FLine = Start.Line;
        Operand->FColumn = ColumnOf(Start);
        return Operand;
    }
    auto Node = NewToken(Start, etUNARY, eoNOT);
    Node->SetLeftExpToken(std::move(Operand));
    Node->FDataType = dtBoolean;
    Node->SetDataSize(2);
    CheckDepth(*Node);
    return Node;
}

// Accepts at most one comparison. In A = B = C the second '=' is left as the current token for the
// caller. Both sides are sums, so A = B + 1 AND C is read as (A = (B + 1)) AND C.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseComparison(TOMBRIXParseModifiers Options) {
    const TMark Start = CurrentMark();
    auto Left = ParseSum(Options);
    TOMBRIXExprOperator Operator = eoNOTDEFINED;
    if (FToken == '=') {
        Operator = eoEQ;
        NextToken();
    } else if (FToken == '<') {
        NextToken();
        // The lexer delivers "<>" as two tokens, so blanks between the two characters are
        // accepted. The same holds for "<=", ">=" and "><", the last being a second spelling of
        // not equal.
        if (SkipToken('>')) Operator = eoNE;
        else if (SkipToken('=')) Operator = eoLE;
        else Operator = eoLT;
    } else if (FToken == '>') {
        NextToken();
        if (SkipToken('<')) Operator = eoNE;
        else if (SkipToken('=')) Operator = eoGE;
        else Operator = eoGT;
    } else if (CheckTokenSymbol("NOT") || CheckTokenSymbol("BETWEEN") || CheckTokenSymbol("LIKE") ||
               CheckTokenSymbol("IN") || CheckTokenSymbol("IS")) {
        // These predicates are legal only where the caller allows them. The check comes before any
        // token is consumed, so the error points at the keyword.
        if ((Options & pmAllowExtPredicates) == 0) InvalidExpressionError();
        RejectAllFields(*Left);
        // Start goes along because the predicate's node has to begin at the tested operand, which
        // has already been consumed here.
        return ParseExtendedPredicate(std::move(Left), Start, Options);
    } else {
        return Left;
    }
    RejectAllFields(*Left);
    auto Right = ParseSum(WithoutAllFields(Options));
    return Binary(Start, etBINARY, Operator, std::move(Left), std::move(Right));
}

// Entered with the predicate keyword, or the NOT before it, as the current token. IS [NOT] NULL
// becomes an ordinary binary node. The other predicates become one etEXTBINARY node whose first
// argument is the tested operand: A BETWEEN 1 AND 5 has the arguments A, 1 and 5.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseExtendedPredicate(std::unique_ptr<TOMBRIXExprToken> Tested,
                                                                            const TMark& Start,
                                                                            TOMBRIXParseModifiers Options) {
    Options = WithoutAllFields(Options);
    if (CheckTokenSymbol("IS")) {
        NextToken();
        const bool Negated = CheckTokenSymbol("NOT");
        if (Negated) NextToken();
        if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL");
        const TMark NullMark = CurrentMark();
        NextToken();
        auto Null = NullConstant(NullMark);
        // IS NULL is stored as equality with a NULL constant and IS NOT NULL as inequality. Code
        // that evaluates eoEQ and eoNE has to treat a NULL operand accordingly.
        return Binary(Start, etBINARY, Negated ? eoNE : eoEQ, std::move(Tested), std::move(Null));
    }
    bool Negated = false;
    if (CheckTokenSymbol("NOT")) {
        Negated = true;
        NextToken();
        // After NOT only these three words may follow, so the error can name them before the
        // branches below are tried.
        if (!CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("LIKE") && !CheckTokenSymbol("IN"))
            ExpectedExpressionError("BETWEEN, LIKE, or IN");
    }
    std::unique_ptr<TOMBRIXExprToken> Node;
    std::vector<std::unique_ptr<TOMBRIXExprToken>> Arguments;
    Arguments.push_back(std::move(Tested));
    TOMBRIXExprOperator Operator = eoNOTDEFINED;
    if (CheckTokenSymbol("BETWEEN")) {
        NextToken();
        Operator = Negated ? eoNOTBETWEEN : eoBETWEEN;
        // Bounds are parsed as sums because a sum stops in front of AND. Parsed as a full
        // condition, "1 AND 5" would be swallowed as a logical AND and the upper bound would be
        // lost.
        Arguments.push_back(ParseSum(Options));
        if (!CheckTokenSymbol("AND")) ExpectedExpressionError("AND");
        NextToken();
        Arguments.push_back(ParseSum(Options));
    } else if (CheckTokenSymbol("LIKE")) {
        NextToken();
        Operator = Negated ? eoNOTLIKE : eoLIKE;
        Arguments.push_back(ParseSum(Options));
        if (CheckTokenSymbol("ESCAPE")) {
            NextToken();
            // The escape is a third argument, so the number of arguments tells whether an ESCAPE
            // was given.
            Arguments.push_back(ParsePrimary(Options));
        }
    } else {  // IN
        NextToken();
        ExpectOpen();
        if (CheckTokenSymbol("SELECT")) {
            if ((Options & pmAllowSubSelects) == 0) InvalidExpressionError();
            // The cast gives a null pointer if there is no owner or if the owner does not offer
            // the parsing interface. In both cases nobody can parse the sub-select, so SELECT is
            // rejected.
            auto* Owner = dynamic_cast<TOMBRIXExprParserOwner*>(FOwner);
            if (Owner == nullptr) InvalidExpressionError();
            Operator = Negated ? eoNOTSUBIN : eoSUBIN;
            const TMark SelectMark = CurrentMark();
            // The owner reads from this same parser. It starts with SELECT as the current token
            // and has to leave the closing parenthesis current, because ExpectClose below checks
            // for it.
            TOMBRIXBaseObject* Query = Owner->ParseSubSelect(*this);
            // The query travels in the argument list as a field node whose source object is the
            // query. Created after the query was parsed, its literal holds the full text of the
            // sub-select.
            auto Holder = NewToken(SelectMark, etFIELD, eoFIELD);
            Holder->FSourceObject = Query;
            Arguments.push_back(std::move(Holder));
        } else {
            Operator = Negated ? eoNOTIN : eoIN;
            // At least one value is required: for IN () the operand parser meets ')' and reports a
            // missing value.
            Arguments.push_back(ParseSum(Options));
            while (SkipToken(',')) Arguments.push_back(ParseSum(Options));
        }
        ExpectClose();
    }
    // Built after the last token of the predicate, so the literal includes the closing parenthesis
    // of IN.
    Node = NewToken(Start, etEXTBINARY, Operator);
    for (auto& Argument : Arguments) {
        RejectAllFields(*Argument);
        Node->AddArgumentExpToken(std::move(Argument));
    }
    Node->FDataType = dtBoolean;
    Node->SetDataSize(2);
    CheckDepth(*Node);
    return Node;
}

// Left-associative like the other loops: 10 - 3 - 2 becomes (10 - 3) - 2. "||" gives the same
// eoADD node as '+', so whether it adds or concatenates has to follow from the operand types.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseSum(TOMBRIXParseModifiers Options) {
    const TMark Start = CurrentMark();
    auto Left = ParseProduct(Options);
    for (;;) {
        TOMBRIXExprOperator Operator = eoNOTDEFINED;
        if (FToken == '+') {
            Operator = eoADD;
            NextToken();
        } else if (FToken == '-') {
            Operator = eoSUB;
            NextToken();
        } else if (FToken == '|') {
            NextToken();
            // A single '|' has no meaning of its own, so the second one is demanded at once.
            if (FToken != '|') ExpectedTokenError("|");
            NextToken();
            Operator = eoADD;
        } else {
            return Left;
        }
        RejectAllFields(*Left);
        auto Right = ParseProduct(WithoutAllFields(Options));
        RejectAllFields(*Right);
        Left = Binary(Start, etBINARY, Operator, std::move(Left), std::move(Right));
    }
}

std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseProduct(TOMBRIXParseModifiers Options) {
    const TMark Start = CurrentMark();
    auto Left = ParseSign(Options);
    for (;;) {
        TOMBRIXExprOperator Operator = eoNOTDEFINED;
        // After an operand '*' is multiplication; at the start of an operand ParsePrimary reads it
        // as all fields. MOD likewise works as an infix word here and as the function MOD(a, b) in
        // operand position.
        if (FToken == '*') Operator = eoMUL;
        else if (FToken == '/') Operator = eoDIV;
        else if (CheckTokenSymbol("MOD")) Operator = eoMOD;
        else return Left;
        RejectAllFields(*Left);
        NextToken();
        auto Right = ParseSign(WithoutAllFields(Options));
        RejectAllFields(*Right);
        Left = Binary(Start, etBINARY, Operator, std::move(Left), std::move(Right));
    }
}

// Accepts one sign directly before a primary, so it binds tighter than the product: -2 * 3 is (-2)
// * 3. Writing the sign twice without a blank starts a "--" comment.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseSign(TOMBRIXParseModifiers Options) {
    if (FToken != '+' && FToken != '-') return ParsePrimary(Options);
    const TMark Start = CurrentMark();
    const char Sign = static_cast<char>(FToken);
    NextToken();
    auto Operand = ParsePrimary(WithoutAllFields(Options));
    RejectAllFields(*Operand);
    auto Node = NewToken(Start, etUNARY, Sign == '-' ? eoMINUS : eoPLUS);
    // The literal is put together from sign and operand, so "- 5" reads as "-5" whatever blanks
    // stood between them.
    Node->FTokenLiteral = std::string(1, Sign) + Operand->FTokenLiteral;
    // The sign keeps the operand's type. The digits were typed without it, so -2147483648 is a
    // large integer: 2147483648 alone is already above INT32_MAX. These copies have to come before
    // the operand is moved into the node below.
    Node->FDataType = Operand->FDataType;
    Node->FSubType = Operand->FSubType;
    Node->FDataDecimals = Operand->FDataDecimals;
    Node->SetDataSize(Operand->FDataSize);
    Node->SetLeftExpToken(std::move(Operand));
    CheckDepth(*Node);
    return Node;
}

// Parses one operand: a constant, name, function call, parameter, "*" or parenthesised expression.
// Each recursive path through the grammar comes back here, so counting in this one method is
// enough to limit the nesting. The 201st level is refused, which means that 199 parentheses around
// a name still parse.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParsePrimary(TOMBRIXParseModifiers Options) {
    TNestingGuard Guard(FNesting);
    if (FNesting > kMaxNesting) RaiseAt(CurrentMark(), "Expression nested too deeply in " + FErrorContext);
    const TMark Start = CurrentMark();
    switch (FToken) {
        case OMBRIX_TOKEN_SYMBOL: {
            const std::string Name = TokenLiteralString();
            // The order of the tests settles what a plain name means: built-in function, TRUE or
            // FALSE, NULL, EXISTS, registered function, and last a column. A column that shares
            // one of the earlier names has to be quoted or qualified.
            if (const TFunctionSyntax* Syntax = FindFunction(Name)) {
                (void)Syntax;
                // The name is still the current token, as ParseFunction looks it up again from
                // there.
                return ParseFunction(Start, Options);
            }
            if (SameTextIgnoringCase(Name, "TRUE") || SameTextIgnoringCase(Name, "FALSE")) {
                NextToken();
                auto Node = NewToken(Start, etCONST, eoCONST);
                Node->FDataType = dtBoolean;
                Node->SetDataSize(2);
                // A boolean takes two bytes, with 1 for TRUE and 0 for FALSE.
                StoreLE16(Node->Value(), SameTextIgnoringCase(Name, "TRUE") ? 1 : 0);
                Node->FIsNull = false;
                return Node;
            }
            if (SameTextIgnoringCase(Name, "NULL")) {
                NextToken();
                return NullConstant(Start);
            }
            // Where sub-selects are not allowed EXISTS is no keyword and goes on to be tried as a
            // function or column name.
            if ((Options & pmAllowSubSelects) != 0 && SameTextIgnoringCase(Name, "EXISTS")) {
                // EXISTS (SELECT ...): the sub-select is parsed by the owner, as for IN.
                auto* Owner = dynamic_cast<TOMBRIXExprParserOwner*>(FOwner);
                if (Owner == nullptr) InvalidExpressionError();
                NextToken();
                ExpectOpen();
                if (!CheckTokenSymbol("SELECT")) ExpectedExpressionError("SELECT");
                const TMark SelectMark = CurrentMark();
                TOMBRIXBaseObject* Query = Owner->ParseSubSelect(*this);
                auto Holder = NewToken(SelectMark, etFIELD, eoFIELD);
                Holder->FSourceObject = Query;
                // As with IN, the owner has to stop at the closing parenthesis. The EXISTS node is
                // made only after it, so that its literal covers the whole construct.
                ExpectClose();
                auto Node = NewToken(Start, etFUNC, eoSUBEXISTS);
                Node->AddArgumentExpToken(std::move(Holder));
                Node->FDataType = dtBoolean;
                Node->SetDataSize(2);
                CheckDepth(*Node);
                return Node;
            }
            if (Engine().GetFunctionDefinitionByName(Name) != nullptr) return ParseCustomFunction(Start, Options);
            // The name is consumed first, so ParseColumn finds a possible '.' as the current
            // token.
            NextToken();
            return ParseColumn(Start, Name, Options);
        }
        case OMBRIX_TOKEN_BRACKETED:
        case OMBRIX_TOKEN_QUOTED: {
            // The value has to be read before NextToken, because TokenAsString works on the
            // current token.
            std::string Name = TokenAsString();
            NextToken();
            return ParseColumn(Start, std::move(Name), Options);
        }
        case OMBRIX_TOKEN_STRING: {
            const std::string Text = TokenAsString();
            NextToken();
            if (Text.empty()) return NullConstant(Start);  // '' is NULL
            auto Node = NewToken(Start, etCONST, eoCONST);
            Node->FDataType = dtString;
            // The size includes the closing zero byte: 'abc' takes four bytes.
            Node->SetDataSize(static_cast<uint32_t>(Text.size()) + 1);
            std::memcpy(Node->Value(), Text.data(), Text.size());
            Node->Value()[Text.size()] = 0;
            Node->FIsNull = false;
            return Node;
        }
        case OMBRIX_TOKEN_CHARCODE: {
            // #65 is the one-character string "A". The '#' is cut off and the remaining digits
            // have to be a number from 0 to 255; #256 is refused, as is a number too long for 32
            // bits.
            const std::string Digits = TokenLiteralString().substr(1);
            uint32_t Code = 256;
            auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Code);
            if (Error != std::errc() || End != Digits.data() + Digits.size() || Code > 255)
                ExpectedExpressionError("character constant");
            NextToken();
            auto Node = NewToken(Start, etCONST, eoCONST);
            Node->FDataType = dtString;
            Node->SetDataSize(2);
            Node->Value()[0] = static_cast<uint8_t>(Code);
            Node->Value()[1] = 0;
            Node->FIsNull = false;
            return Node;
        }
        case '#':
            // Does not return, so control never reaches the number case below.
            ExpectedExpressionError("character constant");
        case OMBRIX_TOKEN_INTEGER:
        case OMBRIX_TOKEN_REAL:
            return ParseNumber(Start);
        case '(': {
            NextToken();
            // Parentheses leave no node behind: the inner expression itself is returned, and the
            // grouping survives as the shape of the tree. The node's literal therefore lacks the
            // outer parentheses.
            auto Inner = ParseOr(WithoutAllFields(Options));
            ExpectClose();
            return Inner;
        }
        case '*': {
            if ((Options & pmAllowAllFields) == 0) InvalidExpressionError();
            NextToken();
            auto Node = NewToken(Start, etFIELD, eoFIELD);
            Node->FFieldName = "*";
            return Node;
        }
        case '?': {
            if ((Options & pmAllowParameters) == 0) InvalidExpressionError();
            NextToken();
            auto Node = NewToken(Start, etCONST, eoCONST);
            Node->FIsParameter = true;
            // A parameter counts as NULL until a value is assigned.
            Node->FIsNull = true;
            // The owner is handed a plain pointer while the tree keeps ownership, so the pointer
            // is good only as long as the node exists. Without a suitable owner the node is still
            // made but not registered anywhere.
            if (auto* Owner = dynamic_cast<TOMBRIXExprParserOwner*>(FOwner)) Owner->AddParameter(Node.get());
            return Node;
        }
        default:
            // The end of the text lands here too, and is then reported as a missing expression.
            ExpectedExpressionError("expression");
    }
}

// Called with the first name already consumed. "T.F" gives the alias T and the field F. Only one
// qualifier is read, so a second '.' stays as the current token for the caller.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseColumn(const TMark& Start, std::string Name,
                                                                 TOMBRIXParseModifiers Options) {
    auto Node = NewToken(Start, etFIELD, eoFIELD);
    if (FToken == '.') {
        if ((Options & pmAllowTableQualifier) == 0) InvalidExpressionError();
        NextToken();
        std::string Second;
        if (FToken == '*') {
            if ((Options & pmAllowAllFields) == 0) InvalidExpressionError();
            Second = "*";
        } else if (TokenIsSymbol()) {
            Second = TokenAsString();
        } else {
            ExpectedExpressionError("identifier");
        }
        NextToken();
        // The node was made when only the first name had been consumed. The literal is set again
        // to take in the point and the second name.
        SetLiteral(*Node, Start);
        Node->FSourceAlias = std::move(Name);
        Node->FFieldName = std::move(Second);
        return Node;
    }
    Node->FFieldName = std::move(Name);
    return Node;
}

// Picks the narrowest of three types: 2147483647 is an integer, 2147483648 a large integer, and
// 9223372036854775808, which overflows 64 bits, becomes a float. A number with a point or an
// exponent is a float at once, even if its value is whole.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseNumber(const TMark& Start) {
    const std::string Text = TokenLiteralString();
    const bool Real = FToken == OMBRIX_TOKEN_REAL;
    int64_t Integer = 0;
    double Float = 0;
    uint8_t Type = dtFloat;
    if (!Real) {
        auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Integer);
        if (Error == std::errc() && End == Text.data() + Text.size()) {
            Type = (Integer >= INT32_MIN && Integer <= INT32_MAX) ? dtInteger : dtLargeInt;
        } else if (!ParseFloatLiteral(Text, Float) || !std::isfinite(Float)) {
            ExpectedExpressionError("numeric expression");
        }
    } else if (!ParseFloatLiteral(Text, Float) || !std::isfinite(Float)) {
        ExpectedExpressionError("numeric expression");
    }
    // Kind and text were read above, because this call replaces the current token.
    NextToken();
    auto Node = NewToken(Start, etCONST, eoCONST);
    Node->FDataType = Type;
    Node->FIsNull = false;
    switch (Type) {
        case dtInteger:
            Node->SetDataSize(4);
            StoreLEInt32(Node->Value(), static_cast<int32_t>(Integer));
            break;
        case dtLargeInt:
            Node->SetDataSize(8);
            StoreLEInt64(Node->Value(), Integer);
            break;
        default:
            Node->SetDataSize(8);
            StoreLEDouble(Node->Value(), Float);
            break;
    }
    return Node;
}

// --- Functions --------------------------------------------------------------------------

void TOMBRIXExprParser::ExpectOpen() {
    if (FToken != '(') ExpectedTokenError("(");
    NextToken();
}

void TOMBRIXExprParser::ExpectClose() {
    if (FToken != ')') ExpectedTokenError(")");
    NextToken();
}

// The keyword counterpart of SkipToken: it moves on only if the keyword is there, which makes it
// fit for optional parts.
bool TOMBRIXExprParser::SkipSymbol(std::string_view Keyword) {
    if (!CheckTokenSymbol(Keyword)) return false;
    NextToken();
    return true;
}

// Lets each keyword form be written with a comma as well: LEFT(x FOR 3) and LEFT(x, 3) give the
// same node. Expected is only the wording for the error.
void TOMBRIXExprParser::ExpectSeparator(std::string_view Keyword, std::string_view Expected) {
    if (SkipSymbol(Keyword) || SkipToken(',')) return;
    ExpectedExpressionError(Expected);
}

// An argument at the level of a sum. It stops in front of words such as FOR, IN, FROM and TO,
// which the function forms need as separators. With a full condition in its place, the IN of
// POS('a' IN x) could be taken for a predicate.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::Operand(TOMBRIXParseModifiers Options) {
    auto Token = ParseSum(WithoutAllFields(Options));
    RejectAllFields(*Token);
    return Token;
}

// An argument that may be a full condition with comparisons, AND and OR. It is used where the
// following separator, such as THEN, AS or a comma, cannot be confused with an operator.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::FullOperand(TOMBRIXParseModifiers Options) {
    auto Token = ParseOr(WithoutAllFields(Options));
    RejectAllFields(*Token);
    return Token;
}

// An argument that is a single primary. Anything longer, even a sign, has to be put in
// parentheses.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::PrimaryOperand(TOMBRIXParseModifiers Options) {
    auto Token = ParsePrimary(WithoutAllFields(Options));
    RejectAllFields(*Token);
    return Token;
}

// Needs a name that FindFunction knows as the current token, since the result is used without a
// test. It collects the arguments in a vector according to the form, and builds the final node
// once the closing parenthesis has been read. Arguments are stored in written order.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseFunction(const TMark& Start, TOMBRIXParseModifiers Options) {
    const TFunctionSyntax& Syntax = *FindFunction(TokenLiteralString());
    // Checked while the function name is still current, so the error points at the name and not
    // into the argument list.
    if (IsAggregateOperator(Syntax.Operator) && (Options & pmAllowAggregates) == 0) InvalidExpressionError();
    if (Syntax.Form == ffCase) return ParseCase(Start, Options);
    NextToken();
    std::vector<std::unique_ptr<TOMBRIXExprToken>> Arguments;
    TOMBRIXExprOperator Operator = Syntax.Operator;
    auto Node = std::make_unique<TOMBRIXExprToken>();  // typed below, positioned at the end
    switch (Syntax.Form) {
        case ffOne:
            ExpectOpen();
            Arguments.push_back(Operand(Options));
            ExpectClose();
            break;
        case ffAggregate: {
            ExpectOpen();
            // COUNT(*) is handled here because Operand refuses "*". For the other aggregates "*"
            // runs into that refusal.
            if (Syntax.Operator == eoCOUNT && FToken == '*') {
                const TMark StarMark = CurrentMark();
                NextToken();
                auto Star = NewToken(StarMark, etFIELD, eoFIELD);
                Star->FFieldName = "*";
                Arguments.push_back(std::move(Star));
            } else {
                // Aggregates do not nest.
                Arguments.push_back(Operand(static_cast<TOMBRIXParseModifiers>(Options & ~pmAllowAggregates)));
            }
            ExpectClose();
            break;
        }
        case ffList:
            ExpectOpen();
            Arguments.push_back(Operand(static_cast<TOMBRIXParseModifiers>(Options & ~pmAllowAggregates)));
            if (SkipToken(',')) Arguments.push_back(Operand(Options));
            ExpectClose();
            break;
        case ffKeyword:
        case ffKeywordPrimary:
            ExpectOpen();
            Arguments.push_back(Operand(Options));
            ExpectSeparator(Syntax.Keyword, std::string(Syntax.Keyword) + " or ,");
            // Both keyword forms share the code up to the second argument. POWER(2 TO 8) ends with
            // the arguments 2 and 8.
            Arguments.push_back(Syntax.Form == ffKeyword ? Operand(Options) : PrimaryOperand(Options));
            ExpectClose();
            break;
        case ffComma:
            ExpectOpen();
            Arguments.push_back(Operand(Options));
            if (!SkipToken(',')) ExpectedExpressionError(",");
            Arguments.push_back(Operand(Options));
            ExpectClose();
            break;
        case ffSubstring:
            ExpectOpen();
            Arguments.push_back(Operand(Options));
            ExpectSeparator("FROM", "FROM or ,");
            Arguments.push_back(Operand(Options));
            // The length is optional: SUBSTRING(x FROM 2) has two arguments and SUBSTRING(x FROM 2
            // FOR 3) has three.
            if (SkipSymbol("FOR") || SkipToken(',')) Arguments.push_back(Operand(Options));
            ExpectClose();
            break;
        case ffReplace:
            ExpectOpen();
            Arguments.push_back(Operand(Options));
            ExpectSeparator("WITH", "WITH or ,");
            Arguments.push_back(Operand(Options));
            ExpectSeparator("IN", "IN or ,");
            Arguments.push_back(Operand(Options));
            ExpectClose();
            break;
        case ffCast: {
            ExpectOpen();
            Arguments.push_back(FullOperand(Options));
            ExpectSeparator("AS", "AS or ,");
            // ParseDataTypeExpression stores a type's length and scale as arguments 1 and 2 of the
            // node it is given, so the value has to sit in slot 0 first. CAST(x AS DECIMAL(10,2))
            // comes back with x, 10 and 2, which are then moved out to the common vector. Moving
            // the vector in one piece bypasses the setters, hence the upper links set by hand.
            Node->FArgumentExpTokens = std::move(Arguments);
            for (auto& Argument : Node->FArgumentExpTokens) Argument->FUpperExpToken = Node.get();
            ParseDataTypeExpression(*Node, Options, false);
            Arguments = std::move(Node->FArgumentExpTokens);
            // A vector that was moved from is valid but its content is unspecified; clearing it
            // makes it certainly empty.
            Node->FArgumentExpTokens.clear();
            ExpectClose();
            break;
        }
        case ffTrim: {
            ExpectOpen();
            // The direction is mandatory in this form and picks the operator, so TRIM(x) is an
            // error while ALLTRIM(x) is the short form. The character to remove comes first in the
            // arguments and the text second.
            if (SkipSymbol("LEADING")) Operator = eoTRIMLEADING;
            else if (SkipSymbol("TRAILING")) Operator = eoTRIMTRAILING;
            else if (SkipSymbol("BOTH")) Operator = eoTRIMBOTH;
            else ExpectedExpressionError("LEADING, TRAILING, or BOTH");
            Arguments.push_back(PrimaryOperand(Options));
            ExpectSeparator("FROM", "FROM or ,");
            Arguments.push_back(Operand(Options));
            ExpectClose();
            break;
        }
        case ffTrimShort: {
            ExpectOpen();
            // The short forms supply a blank as the first argument, so ALLTRIM(x) has the same
            // shape as TRIM(BOTH ' ' FROM x). The blank does not occur in the source, so its
            // literal is written by hand.
            auto Blank = NewToken(CurrentMark(), etCONST, eoCONST);
            Blank->FTokenLiteral = "' '";
            Blank->FDataType = dtString;
            Blank->SetDataSize(2);
            Blank->Value()[0] = ' ';
            Blank->Value()[1] = 0;
            Blank->FIsNull = false;
            Arguments.push_back(std::move(Blank));
            Arguments.push_back(Operand(Options));
            ExpectClose();
            break;
        }
        case ffExtract: {
            ExpectOpen();
            bool Found = false;
            // The part is not an argument: it selects the operator, and the node keeps only the
            // value after FROM.
            for (const TExtractPart& Part : kExtractParts) {
                if (CheckTokenSymbol(Part.Name)) {
                    Operator = Part.Operator;
                    Found = true;
                    break;
                }
            }
            if (!Found)
                ExpectedExpressionError("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND");
            NextToken();
            ExpectSeparator("FROM", "FROM or ,");
            Arguments.push_back(Operand(Options));
            ExpectClose();
            break;
        }
        case ffRound:
            ExpectOpen();
            Arguments.push_back(Operand(Options));
            if (SkipSymbol("TO") || SkipToken(',')) Arguments.push_back(PrimaryOperand(Options));
            ExpectClose();
            break;
        case ffNoArguments:
            // The parentheses may be left out, but once opened they have to be closed at once.
            if (SkipToken('(')) ExpectClose();
            break;
        case ffRand:
            if (SkipToken('(')) {
                if (FToken != ')') {
                    // RANGE is optional and the result is ignored on purpose: RAND(RANGE 10) and
                    // RAND(10) are the same.
                    SkipSymbol("RANGE");
                    Arguments.push_back(Operand(Options));
                }
                ExpectClose();
            }
            break;
        case ffIf: {
            ExpectOpen();
            // The condition of IF may use IS NULL, LIKE and the like even where the surrounding
            // expression may not. IFNULL tests a value, so its first argument keeps the caller's
            // options, as do the two results in both functions.
            const TOMBRIXParseModifiers ConditionOptions =
                Syntax.Operator == eoIF ? static_cast<TOMBRIXParseModifiers>(Options | pmAllowExtPredicates) : Options;
            Arguments.push_back(FullOperand(ConditionOptions));
            ExpectSeparator("THEN", "THEN or ,");
            Arguments.push_back(FullOperand(Options));
            ExpectSeparator("ELSE", "ELSE or ,");
            Arguments.push_back(FullOperand(Options));
            ExpectClose();
            break;
        }
        case ffNullIf:
            ExpectOpen();
            Arguments.push_back(FullOperand(Options));
            if (!SkipToken(',')) ExpectedExpressionError(",");
            Arguments.push_back(FullOperand(Options));
            ExpectClose();
            break;
        case ffCoalesce:
            ExpectOpen();
            Arguments.push_back(FullOperand(Options));
            while (SkipToken(',')) Arguments.push_back(FullOperand(Options));
            ExpectClose();
            break;
        case ffTable:
            ExpectOpen();
            Arguments.push_back(PrimaryOperand(Options));
            ExpectClose();
            break;
        case ffCase:
            // CASE was handed to ParseCase above; the label is there so that the switch covers
            // every form.
            break;
    }
    // Made after the whole call has been consumed, so the literal runs from the name to its last
    // token.
    auto Positioned = NewToken(Start, etFUNC, Operator);
    if (Syntax.Form == ffCast) {
        // CAST takes its type from the type name that was read, the other functions from their
        // table row. A type of 0 there leaves the decision to the verifier.
        Positioned->FDataType = Node->FDataType;
        Positioned->FSubType = Node->FSubType;
        Positioned->FDataDecimals = Node->FDataDecimals;
        Positioned->SetDataSize(Node->FDataSize);
    } else {
        Positioned->FDataType = Syntax.DataType;
        Positioned->FSubType = Syntax.SubType;
        Positioned->SetDataSize(Syntax.DataSize);
    }
    for (uint32_t I = 0; I < Arguments.size(); ++I) Positioned->SetArgumentExpToken(I, std::move(Arguments[I]));
    CheckDepth(*Positioned);
    return Positioned;
}

// The result is a CASE node with two children: the list of conditions and the list of results.
// Results holds one entry more than conditions, the ELSE value. CASE WHEN a THEN 1 WHEN b THEN 2
// ELSE 3 END gives the conditions a, b and the results 1, 2, 3.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseCase(const TMark& Start, TOMBRIXParseModifiers Options) {
    NextToken();
    // The WHEN conditions are conditions like IF's, so predicates are allowed in them.
    const TOMBRIXParseModifiers ConditionOptions = static_cast<TOMBRIXParseModifiers>(Options | pmAllowExtPredicates);
    std::unique_ptr<TOMBRIXExprToken> Selector;
    // Anything other than WHEN after CASE is the selector of the short form, CASE x WHEN 1 THEN
    // ... END. The check that follows makes sure that there is at least one WHEN.
    if (!CheckTokenSymbol("WHEN")) Selector = FullOperand(Options);
    if (!CheckTokenSymbol("WHEN")) ExpectedExpressionError("WHEN");
    auto Options0 = NewToken(CurrentMark(), etFUNC, eoCASEOPTION);
    auto Results = NewToken(CurrentMark(), etFUNC, eoCASERESULT);
    while (SkipSymbol("WHEN")) {
        const TMark ConditionMark = CurrentMark();
        auto Condition = FullOperand(Selector ? Options : ConditionOptions);
        if (Selector) {
            auto Compared = NewToken(ConditionMark, etBINARY, eoEQ);
            // The short form is rewritten into the long one: each WHEN value becomes the
            // comparison x = value. A node has one parent, so each comparison gets its own copy of
            // the selector.
            Compared->SetLeftExpToken(Selector->Clone());
            Compared->SetRightExpToken(std::move(Condition));
            Compared->FDataType = dtBoolean;
            Compared->SetDataSize(2);
            CheckDepth(*Compared);
            Condition = std::move(Compared);
        }
        Options0->AddArgumentExpToken(std::move(Condition));
        if (!SkipSymbol("THEN")) ExpectedExpressionError("THEN");
        Results->AddArgumentExpToken(FullOperand(Options));
    }
    if (SkipSymbol("ELSE")) {
        Results->AddArgumentExpToken(FullOperand(Options));
    } else {
        // Without an ELSE a NULL constant is added, which keeps the last result the default in
        // every case.
        Results->AddArgumentExpToken(NullConstant(CurrentMark()));
    }
    if (!SkipSymbol("END")) ExpectedExpressionError("END");
    // The two lists have to be measured before the CASE node, whose depth is computed from theirs.
    CheckDepth(*Options0);
    CheckDepth(*Results);
    auto Node = NewToken(Start, etFUNC, eoCASE);
    Node->AddArgumentExpToken(std::move(Options0));
    Node->AddArgumentExpToken(std::move(Results));
    CheckDepth(*Node);
    return Node;
}

std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprParser::ParseCustomFunction(const TMark& Start,
                                                                         TOMBRIXParseModifiers Options) {
    // ParsePrimary has already found this name, so the lookup is not tested again. The name has to
    // be read before NextToken moves on.
    const TOMBRIXFunctionDefinition* Definition = Engine().GetFunctionDefinitionByName(TokenLiteralString());
    NextToken();
    ExpectOpen();
    std::vector<std::unique_ptr<TOMBRIXExprToken>> Arguments;
    // Exactly ParamCount arguments are read; there are no optional ones. A function without
    // parameters still needs its parentheses.
    for (uint32_t I = 0; I < Definition->ParamCount; ++I) {
        if (I > 0 && !SkipToken(',')) ExpectedExpressionError(",");
        Arguments.push_back(FullOperand(Options));
    }
    ExpectClose();
    auto Node = NewToken(Start, etFUNC, eoCUSTOMFUNC);
    Node->FFunctionDefinition = Definition;
    Node->FFieldName = Definition->Name();
    Node->FDataType = Definition->ResultType;
    Node->FSubType = Definition->ResultSubType;
    // The size follows from the declared result type alone, without looking at the arguments.
    Node->SetDataSize(ExprFixedDataSize(Definition->ResultType, Definition->ResultSubType));
    for (auto& Argument : Arguments) Node->AddArgumentExpToken(std::move(Argument));
    CheckDepth(*Node);
    return Node;
}

// Reads a type name with its optional length and scale into FieldToken. If there is no type name
// and IgnoreMissing is set, it returns false with neither the token nor FieldToken changed, so the
// caller can go on with the same token.
bool TOMBRIXExprParser::ParseDataTypeExpression(TOMBRIXExprToken& FieldToken, TOMBRIXParseModifiers ParseOptions,
                                                bool IgnoreMissing) {
    const TDataTypeName* Found = nullptr;
    if (FToken == OMBRIX_TOKEN_SYMBOL) {
        for (const TDataTypeName& Entry : kDataTypes) {
            if (CheckTokenSymbol(Entry.Name)) {
                Found = &Entry;
                break;
            }
        }
    }
    if (Found == nullptr) {
        if (IgnoreMissing) return false;
        ExpectedExpressionError("SQL data type");
    }
    NextToken();
    FieldToken.FDataType = Found->DataType;
    FieldToken.FSubType = Found->SubType;
    FieldToken.FDataDecimals = 0;
    // INTEGER IDENTITY is another way to write AUTOINC. The word is looked for only after a plain
    // integer type; after any other type it stays the current token.
    if (Found->DataType == dtInteger && Found->SubType == stPlain && SkipSymbol("IDENTITY"))
        FieldToken.FSubType = stAutoInc;
    const TOMBRIXParseModifiers Options = WithoutAllFields(ParseOptions);
    if (Found->Arguments == TDataTypeName::Required1) {
        ExpectOpen();
        // Slot 0 is kept free for the value of a CAST. The length is stored as an expression and
        // not evaluated here.
        FieldToken.SetArgumentExpToken(1, PrimaryOperand(Options));
        ExpectClose();
    } else if (Found->Arguments == TDataTypeName::Optional2 && SkipToken('(')) {
        FieldToken.SetArgumentExpToken(1, PrimaryOperand(Options));
        // DECIMAL(10,2) puts 10 in slot 1 and 2 in slot 2, DECIMAL(10) fills slot 1 only, and
        // plain DECIMAL fills neither.
        if (SkipToken(',')) FieldToken.SetArgumentExpToken(2, PrimaryOperand(Options));
        ExpectClose();
    }
    // Derived from type and subtype only, so a length such as the 20 in VARCHAR(20) has no part in
    // it yet.
    FieldToken.SetDataSize(ExprFixedDataSize(FieldToken.FDataType, FieldToken.FSubType));
    return true;
}

// =======================================================================================
// TOMBRIXImportParser

void TOMBRIXImportParser::SetExpression(std::string_view ExpressionBuffer) {
    // As in the expression parser, the text ends at its first zero byte, and no token is read
    // until NextToken is called. Lines count from 1 here, as there is no offset.
    const size_t Zero = ExpressionBuffer.find('\0');
    FExpression.assign(ExpressionBuffer.substr(0, Zero));
    FPtr = 0;
    FTokenPtr = 0;
    FStringPtr = 0;
    FToken = 0;
    FCurLine = 1;
    FLinePtr = 0;
}

void TOMBRIXImportParser::SkipBlanks() {
    while (CharAt(FPtr) == ' ') ++FPtr;
}

// NextToken returns a line break as a token without counting it. The caller calls this right after
// it has accepted the break, while FPtr stands on the first character of the new line.
void TOMBRIXImportParser::IncLine() {
    ++FCurLine;
    FLinePtr = FPtr;
}

// Kinds: 0 is the end, 1 an unquoted value, 3 a value in single quotes, 4 one in double quotes; a
// delimiter or line break is returned as its own byte value. With a comma as delimiter, 12,"a,b"
// gives 1, ',' and 4. Here FTokenPtr is the start of the token and FStringPtr its end, unlike in
// the expression parser, where FStringPtr is the start.
int TOMBRIXImportParser::NextToken() {
    SkipBlanks();
    FTokenPtr = FPtr;
    const char C = CharAt(FPtr);
    if (FPtr >= FExpression.size()) {
        FToken = 0;
    } else if (C == '\'' || C == '"') {
        ++FPtr;
        for (;;) {
            const char N = CharAt(FPtr);
            if (FPtr >= FExpression.size()) {
                // The text ended inside the quotes: the rest may be in the next buffer.
                if (FIncompleteAtEnd) {
                    // FTokenPtr still marks the opening quote, so the text of the unfinished value
                    // can be fetched from there and read again with more text behind it.
                    FStringPtr = FPtr;
                    return FToken = kIncompleteToken;
                }
                Raise("Missing " + std::string(1, C) + " in " + FErrorContext);
            }
            // A quoted value may hold line breaks (a string written with them reads back
            // whole); the lines still count for the positions of later errors.
            if (N == 10 || N == 13) {
                if (!FQuotedLineBreaks) Raise("Missing " + std::string(1, C) + " in " + FErrorContext);
                // Only the LF is counted, so CR LF inside a value is one line. FPtr has not moved
                // past the LF yet, hence the + 1 for the start of the new line.
                if (N == 10) {
                    ++FCurLine;
                    FLinePtr = FPtr + 1;
                }
            }
            ++FPtr;
            if (N == C) {
                // A doubled quote belongs to the value, so the scan goes on behind the pair. A
                // single one ends the token.
                if (CharAt(FPtr) == C) {
                    ++FPtr;
                    continue;
                }
                break;
            }
        }
        FToken = C == '\'' ? 3 : 4;
    } else if (C == FFieldDelimiter || C == 10 || C == 13) {
        ++FPtr;
        // The cast keeps a delimiter above 127 from becoming a negative kind where char is signed.
        FToken = static_cast<uint8_t>(C);
    } else {
        // An unquoted value runs up to the next delimiter or line break. Quotes in its middle and
        // blanks at its end are part of it; only blanks before it were skipped.
        while (FPtr < FExpression.size()) {
            const char N = FExpression[FPtr];
            if (N == FFieldDelimiter || N == 10 || N == 13) break;
            ++FPtr;
        }
        FToken = 1;
    }
    FStringPtr = FPtr;
    return FToken;
}

// The token as written, with its quotes.
std::string TOMBRIXImportParser::TokenLiteralString() const {
    return FExpression.substr(FTokenPtr, FStringPtr - FTokenPtr);
}

// The value of the token. A quoted one loses its outer quotes, and pairs of its own quote
// character are reduced to one, while the other quote character is left alone.
std::string TOMBRIXImportParser::TokenAsString() const {
    std::string_view Raw = std::string_view(FExpression).substr(FTokenPtr, FStringPtr - FTokenPtr);
    std::string Text;
    if (FToken == 3 || FToken == 4) {
        const char Quote = Raw.front();
        Raw = Raw.substr(1, Raw.size() - 2);
        for (size_t I = 0; I < Raw.size(); ++I) {
            Text += Raw[I];
            if (Raw[I] == Quote && I + 1 < Raw.size() && Raw[I + 1] == Quote) ++I;
        }
        return Text;
    }
    if (FToken != 1) return std::string(Raw);
    for (size_t I = 0; I < Raw.size(); ++I) {
        Text += Raw[I];
        // An unquoted value has no quote character of its own, so pairs of either kind are
        // reduced: O''Neil reads as O'Neil.
        if ((Raw[I] == '\'' || Raw[I] == '"') && I + 1 < Raw.size() && Raw[I + 1] == Raw[I]) ++I;
    }
    return Text;
}

// Only an unquoted value matches, so a quoted word is never mistaken for a keyword.
bool TOMBRIXImportParser::CheckTokenSymbol(std::string_view Value) const {
    return FToken == 1 && SameTextIgnoringCase(TokenAsString(), Value);
}

// Accepts both kinds of quotes, where the expression parser accepts single quotes only.
bool TOMBRIXImportParser::CheckTokenString(std::string_view Value) const {
    return (FToken == 3 || FToken == 4) && SameTextIgnoringCase(TokenAsString(), Value);
}

void TOMBRIXImportParser::Raise(const std::string& Message) {
    Engine().RaiseError(FErrorCode, {.DatabaseName = FErrorDBName,
                                     .TableName = FErrorTableName,
                                     .Message = Message,
                                     .Line = FCurLine,
                                     .Column = CurColumn()});
}

void TOMBRIXImportParser::ExpectedTokenError(std::string_view ExpectedToken) {
    const char Current = CharAt(FTokenPtr);
    // An unfinished value, a line break or the end of the text leaves nothing useful to quote, so
    // the message says "Missing". As in the expression parser, the second call below is reached
    // only if the first was not made.
    if (FToken == 0 || FToken == kIncompleteToken || FTokenPtr >= FExpression.size() || Current == 10 || Current == 13)
        Raise("Missing " + std::string(ExpectedToken) + " in " + FErrorContext);
    Raise("Expected " + std::string(ExpectedToken) + " but instead found " + TokenLiteralString() + " in " +
          FErrorContext);
}

void TOMBRIXImportParser::ExpectedExpressionError(std::string_view ExpectedExpression) {
    if (FToken == 0) Raise("Missing " + std::string(ExpectedExpression) + " in " + FErrorContext);
    Raise("Expected " + std::string(ExpectedExpression) + " but instead found " + TokenLiteralString() + " in " +
          FErrorContext);
}

void TOMBRIXImportParser::InvalidExpressionError() {
    Raise("Invalid expression " + TokenLiteralString() + " found in " + FErrorContext);
}

void TOMBRIXImportParser::InvalidError(std::string_view InvalidMessage) {
    Raise(std::string(InvalidMessage) + " in " + FErrorContext);
}

}  // namespace ombrix
