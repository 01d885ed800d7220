// The expression lexer and recursive-descent parser, and the import tokenizer.
//
// TOMBRIXExprParser turns text into a tree of TOMBRIXExprToken. Cursor filters use it on
// their own; the SQL parser drives the same object: it reads its statement keywords with
// the token operations and calls ParseExpression1 wherever its grammar has an expression.
//
// Tokens (NextToken answers the kind):
//   0 end of text, 1 identifier, 2 [bracketed name], 3 'string', 4 "double-quoted name",
//   5 #character code, 6 integer, 7 real; any other character is a token of its own whose
//   kind is its code ("(" 40, "<" 60, "?" 63, ...). Multi-character operators are put
//   together by the parser from one-character tokens, so "< =" is also "<=".
// Blanks are the characters 1 to 32; "--" starts a comment to the end of the line, "/*"
// one to "*/". A line feed, a carriage return or the pair of both counts one line.
//
// Grammar, lowest precedence first (keywords and function names in any letter case):
//   1  a OR b ...      2  a AND b ...      3  NOT a
//   4  a op b (=, <>, ><, <, >, <=, >=), a [NOT] BETWEEN b AND c, a [NOT] LIKE b
//      [ESCAPE c], a [NOT] IN (list | SELECT ...), a IS [NOT] NULL: one per level
//   5  a + b, a - b, a || b      6  a * b, a / b, a MOD b      7  + a, - a
//   8  primaries: constants, columns, parameters, functions, ( expression ), and with
//      sub-selects allowed EXISTS (SELECT ...) (NOT EXISTS is one node, eoNOTSUBEXISTS)
//
// Every parse error is raised through the engine's RaiseError with FErrorCode, the
// database and table names, a message ending in " in " + FErrorContext, and the line and
// column of the token concerned (numbered from the offsets given to SetExpression).
//
// Thread safety: a parser belongs to its owner and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/ombrix_expr_token.h"
#include "engine/support/ombrix_base.h"

namespace ombrix {

class TOMBRIXExprParser;

// What a parser asks of the object that owns it. The SQL statement manager implements
// it; a cursor's parser has no such owner, and then parameters and sub-selects go nowhere.
class TOMBRIXExprParserOwner {
public:
    virtual ~TOMBRIXExprParserOwner() = default;
    // A "?" parameter node was parsed (the node belongs to the tree).
    virtual void AddParameter(TOMBRIXExprToken* ParameterToken) = 0;
    // Parses the sub-select that starts at the parser's current token (SELECT) and ends
    // before the closing parenthesis, leaving the parser on that token; answers the query
    // object, which the owner keeps.
    virtual TOMBRIXBaseObject* ParseSubSelect(TOMBRIXExprParser& Parser) = 0;
};

// Token kinds.
inline constexpr int OMBRIX_TOKEN_END = 0;
inline constexpr int OMBRIX_TOKEN_SYMBOL = 1;
inline constexpr int OMBRIX_TOKEN_BRACKETED = 2;
inline constexpr int OMBRIX_TOKEN_STRING = 3;
inline constexpr int OMBRIX_TOKEN_QUOTED = 4;
inline constexpr int OMBRIX_TOKEN_CHARCODE = 5;
inline constexpr int OMBRIX_TOKEN_INTEGER = 6;
inline constexpr int OMBRIX_TOKEN_REAL = 7;

class TOMBRIXExprParser : public TOMBRIXBaseObject {
public:
    explicit TOMBRIXExprParser(TOMBRIXBaseObject* Owner = nullptr);
    ~TOMBRIXExprParser() override;

    TOMBRIXBaseObject* FOwner;
    uint16_t FErrorCode = 0;
    std::string FErrorDBName;
    std::string FErrorTableName;
    std::string FErrorContext;
    TOMBRIXBaseObject* FObjectContext = nullptr;

    // Takes a copy of the text and reads nothing yet (call NextToken). Lines are numbered
    // from LineOffset and columns, on every line, from ColumnOffset.
    void SetExpression(std::string_view ExpressionBuffer, uint32_t LineOffset = 1, uint32_t ColumnOffset = 1);

    // --- Tokens ---
    int NextToken();
    int Token() const { return FToken; }
    bool CheckToken(int Value) const { return FToken == Value; }
    // The current token is an identifier equal to Value ignoring case.
    bool CheckTokenSymbol(std::string_view Value) const;
    // The current token is a quoted string equal to Value ignoring case.
    bool CheckTokenString(std::string_view Value) const;
    // Identifier, bracketed name or double-quoted name.
    bool TokenIsSymbol() const;
    bool TokenIsString() const { return FToken == OMBRIX_TOKEN_STRING; }
    bool SkipToken(int Value);
    void ErrorIfNotToken(int Value);
    void ErrorIfNotSkipToken(int Value);
    void ErrorIfNotSymbol(std::string_view Value);
    // The token's text; quoted kinds without their quotes and with doubled quotes made
    // single, bracketed and double-quoted names trimmed.
    std::string TokenAsString() const;
    // The raw text of the current token.
    std::string TokenLiteralString() const;
    // The raw text from the saved mark to the end of the last token read before the
    // current one.
    std::string SaveTokenLiteralString() const;
    void MarkStatement() { FStatementPtr = FStringPtr; }
    void MarkExpression() { FExpressionPtr = FStringPtr; }
    // Marks the current token as the start of the next node.
    void MarkSaveToken();
    std::string StatementAsString() const;
    std::string ExpressionAsString() const;
    uint32_t GetCurLine() const { return FCurTokenLine; }
    uint32_t GetCurColumn() const;
    uint32_t GetCurSaveTokenLine() const { return FCurSaveTokenLine; }
    uint32_t GetCurSaveTokenColumn() const;
    // A new node whose literal runs from the saved mark to the last token read, positioned
    // at the mark, with FSourceObject = FObjectContext.
    std::unique_ptr<TOMBRIXExprToken> GetNewExpToken();

    // --- Expressions ---
    // Parses one expression from the current token on; the caller checks what follows.
    std::unique_ptr<TOMBRIXExprToken> ParseExpression1(TOMBRIXParseModifiers ParseOptions);
    // Reads an SQL data type into FieldToken (type, subtype, and arguments 1 and 2 for the
    // length or precision and scale). With IgnoreMissing, answers false without an error
    // when the current token names no type.
    bool ParseDataTypeExpression(TOMBRIXExprToken& FieldToken, TOMBRIXParseModifiers ParseOptions,
                                 bool IgnoreMissing);

    // --- Errors (all raise) ---
    [[noreturn]] void ExpectedTokenError(std::string_view ExpectedToken);
    [[noreturn]] void ExpectedExpressionError(std::string_view ExpectedExpression, bool Saved = false);
    [[noreturn]] void InvalidExpressionError(bool Saved = false);

    // Positions, as offsets into FExpression.
    uint32_t FSize = 0;
    std::string FExpression;
    size_t FPtr = 0;            // next character to read
    size_t FSaveTokenPtr = 0;   // the saved mark
    int FToken = OMBRIX_TOKEN_END;
    size_t FStringPtr = 0;      // start of the current token
    size_t FStatementPtr = 0;
    size_t FExpressionPtr = 0;
    size_t FLastPtr = 0;        // end of the token read before the current one
    uint32_t FCurLine = 1;      // line of FPtr
    size_t FLinePtr = 0;        // start of FPtr's line
    uint32_t FCurSaveTokenLine = 1;
    size_t FSaveLinePtr = 0;
    uint32_t FColumnOffset = 1;

private:
    // A position in the text with its line, for node marks and messages.
    struct TMark {
        size_t Ptr = 0;
        uint32_t Line = 1;
        size_t LinePtr = 0;
    };

    TMark CurrentMark() const { return {FStringPtr, FCurTokenLine, FCurTokenLinePtr}; }
    uint32_t ColumnOf(const TMark& Mark) const;
    std::unique_ptr<TOMBRIXExprToken> NewToken(const TMark& Start, TOMBRIXExprTokenType Kind,
                                               TOMBRIXExprOperator Operator);
    void SetLiteral(TOMBRIXExprToken& Token, const TMark& Start) const;
    [[noreturn]] void RaiseAt(const TMark& Where, const std::string& Message);
    [[noreturn]] void InvalidAt(const TMark& Where, std::string_view Text);

    void SkipBlanks();
    void NewLine(size_t At);

    // Levels of the grammar.
    std::unique_ptr<TOMBRIXExprToken> ParseOr(TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> ParseAnd(TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> ParseNot(TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> ParseComparison(TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> ParseSum(TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> ParseProduct(TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> ParseSign(TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> ParsePrimary(TOMBRIXParseModifiers Options);

    std::unique_ptr<TOMBRIXExprToken> ParseExtendedPredicate(std::unique_ptr<TOMBRIXExprToken> Tested,
                                                             const TMark& Start, TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> ParseColumn(const TMark& Start, std::string Name,
                                                  TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> ParseNumber(const TMark& Start);
    std::unique_ptr<TOMBRIXExprToken> ParseFunction(const TMark& Start, TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> ParseCase(const TMark& Start, TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> ParseCustomFunction(const TMark& Start, TOMBRIXParseModifiers Options);

    // Helpers of the function syntax.
    void ExpectOpen();
    void ExpectClose();
    bool SkipSymbol(std::string_view Keyword);
    // The keyword, or a comma in its place; else ExpectedExpressionError(Expected).
    void ExpectSeparator(std::string_view Keyword, std::string_view Expected);
    std::unique_ptr<TOMBRIXExprToken> Operand(TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> FullOperand(TOMBRIXParseModifiers Options);
    std::unique_ptr<TOMBRIXExprToken> PrimaryOperand(TOMBRIXParseModifiers Options);
    void RejectAllFields(const TOMBRIXExprToken& Operand);
    std::unique_ptr<TOMBRIXExprToken> Binary(const TMark& Start, TOMBRIXExprTokenType Kind,
                                             TOMBRIXExprOperator Operator, std::unique_ptr<TOMBRIXExprToken> Left,
                                             std::unique_ptr<TOMBRIXExprToken> Right);
    std::unique_ptr<TOMBRIXExprToken> NullConstant(const TMark& Start);
    void CheckDepth(const TOMBRIXExprToken& Token);

    uint32_t FLineOffset = 1;
    uint32_t FCurTokenLine = 1;     // line of the current token
    size_t FCurTokenLinePtr = 0;    // start of that line
    uint32_t FNesting = 0;          // parser recursion through parentheses and functions
};

// The small tokenizer of delimited text import.
//
// Tokens: 0 end of text; 1 a bare value (up to the delimiter, a line end or the end of the
// text, trailing blanks included); 3 a value in single quotes; 4 a value in double quotes
// (the quote doubled inside); otherwise the character itself: the delimiter, 13 or 10.
// Blanks (32 only) before a token are skipped. Errors name the line and the token's column.
class TOMBRIXImportParser : public TOMBRIXBaseObject {
public:
    explicit TOMBRIXImportParser(TOMBRIXBaseObject* Owner = nullptr) : FOwner(Owner) {}

    TOMBRIXBaseObject* FOwner;
    char FFieldDelimiter = ',';
    uint16_t FErrorCode = 0;
    std::string FErrorDBName;
    std::string FErrorTableName;
    std::string FErrorContext;
    std::string FExpression;
    size_t FPtr = 0;
    size_t FTokenPtr = 0;
    int FToken = 0;
    size_t FStringPtr = 0;  // end of the current token
    uint32_t FCurLine = 1;
    size_t FLinePtr = 0;
    // Quoted values may hold carriage returns and line feeds.
    bool FQuotedLineBreaks = false;
    // The end of the text inside quotes answers kIncompleteToken instead of an error (a
    // reader that can bring more text asks for this).
    bool FIncompleteAtEnd = false;
    static constexpr int kIncompleteToken = -1;

    char FieldDelimiter() const { return FFieldDelimiter; }
    void SetFieldDelimiter(char Value) { FFieldDelimiter = Value; }
    uint32_t CurLine() const { return FCurLine; }
    uint32_t CurColumn() const { return static_cast<uint32_t>(FTokenPtr - FLinePtr) + 1; }
    size_t TokenPtr() const { return FTokenPtr; }

    // Line 1 at the start of the buffer.
    void SetExpression(std::string_view ExpressionBuffer);
    int NextToken();
    std::string TokenAsString() const;
    std::string TokenLiteralString() const;
    bool CheckToken(int Value) const { return FToken == Value; }
    bool CheckTokenSymbol(std::string_view Value) const;
    bool CheckTokenString(std::string_view Value) const;
    // Counts a line that starts at the current position.
    void IncLine();
    void SkipBlanks();

    [[noreturn]] void ExpectedTokenError(std::string_view ExpectedToken);
    [[noreturn]] void ExpectedExpressionError(std::string_view ExpectedExpression);
    [[noreturn]] void InvalidExpressionError();
    [[noreturn]] void InvalidError(std::string_view InvalidMessage);

private:
    [[noreturn]] void Raise(const std::string& Message);
    char CharAt(size_t Pos) const { return Pos < FExpression.size() ? FExpression[Pos] : '\0'; }
};

}  // namespace ombrix
