// The SQL parser: TOMBRIXQueryManager::ParseQuery and the grammar of every statement.
//
// The parser reads the statement parser's tokens (TOMBRIXExprParser) one at a time; where it
// must decide between two readings of a word (a column named Description, or the table
// option DESCRIPTION 'text') it looks at the words that follow without reading them (see
// PeekToken).
#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/sql/ombrix_query_manager.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

namespace {

constexpr TOMBRIXParseModifiers kSelectItemOptions =
    pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates | pmAllowTableQualifier;
constexpr TOMBRIXParseModifiers kWhereOptions =
    pmAllowExtPredicates | pmAllowParameters | pmAllowSubSelects | pmAllowTableQualifier;
constexpr TOMBRIXParseModifiers kJoinOptions = pmAllowExtPredicates | pmAllowParameters | pmAllowTableQualifier;
constexpr TOMBRIXParseModifiers kSetValueOptions = kJoinOptions;
constexpr TOMBRIXParseModifiers kHavingOptions = pmAllowAggregates | pmAllowExtPredicates | pmAllowTableQualifier;
constexpr TOMBRIXParseModifiers kInsertValueOptions = pmAllowExtPredicates | pmAllowParameters;
constexpr TOMBRIXParseModifiers kOrderOptions = pmAllowTableQualifier;

// --- Looking ahead ----------------------------------------------------------------------
//
// The expression parser reads one token at a time. To look past the current token, the
// text after it is scanned with the lexer's own rules for blanks, comments, identifiers and
// numbers; nothing is read and no error is raised (a comment that is not closed ends the
// look as the end of the text would, and the lexer reports it when it gets there).

inline bool IsLetter(uint8_t C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
inline bool IsDigitChar(uint8_t C) { return C >= '0' && C <= '9'; }
inline bool IsIdentStart(uint8_t C) { return IsLetter(C) || C == '_' || (C >= 128 && C <= 254); }
inline bool IsIdentChar(uint8_t C) { return IsIdentStart(C) || IsDigitChar(C) || C == 33 || C == 36 || C == 64; }

struct TPeek {
    int Kind = OMBRIX_TOKEN_END;  // the lexer's kinds; identifiers, integers, strings and characters
    std::string_view Text;

    bool IsSymbol(std::string_view Word) const { return Kind == OMBRIX_TOKEN_SYMBOL && SameTextIgnoringCase(Text, Word); }
};

// The Ahead-th token after the current one (1 the next), as far as the lexer's simple
// rules tell it.
TPeek PeekToken(const TOMBRIXExprParser& Parser, uint32_t Ahead) {
    const std::string& Text = Parser.FExpression;
    const size_t Size = Text.size();
    size_t Pos = Parser.FPtr;
    TPeek Result;
    for (uint32_t Step = 0; Step < Ahead; ++Step) {
        for (;;) {
            if (Pos >= Size) return TPeek{};
            const uint8_t C = static_cast<uint8_t>(Text[Pos]);
            if (C >= 1 && C <= 32) {
                ++Pos;
            } else if (C == '-' && Pos + 1 < Size && Text[Pos + 1] == '-') {
                while (Pos < Size && Text[Pos] != 10 && Text[Pos] != 13) ++Pos;
            } else if (C == '/' && Pos + 1 < Size && Text[Pos + 1] == '*') {
                const size_t End = Text.find("*/", Pos + 2);
                if (End == std::string::npos) return TPeek{};
                Pos = End + 2;
            } else {
                break;
            }
        }
        const size_t Start = Pos;
        const uint8_t C = static_cast<uint8_t>(Text[Pos]);
        if (IsIdentStart(C)) {
            while (Pos < Size && IsIdentChar(static_cast<uint8_t>(Text[Pos]))) ++Pos;
            Result.Kind = OMBRIX_TOKEN_SYMBOL;
        } else if (IsDigitChar(C)) {
            while (Pos < Size && IsDigitChar(static_cast<uint8_t>(Text[Pos]))) ++Pos;
            Result.Kind = OMBRIX_TOKEN_INTEGER;
        } else if (C == '\'' || C == '"' || C == '[') {
            // A quoted token: only its kind matters to the callers.
            const char Closing = C == '[' ? ']' : static_cast<char>(C);
            ++Pos;
            while (Pos < Size && Text[Pos] != Closing && Text[Pos] != 10 && Text[Pos] != 13) ++Pos;
            if (Pos < Size && Text[Pos] == Closing) ++Pos;
            Result.Kind = C == '\'' ? OMBRIX_TOKEN_STRING : (C == '"' ? OMBRIX_TOKEN_QUOTED : OMBRIX_TOKEN_BRACKETED);
        } else {
            ++Pos;
            Result.Kind = C;
        }
        Result.Text = std::string_view(Text).substr(Start, Pos - Start);
    }
    return Result;
}

// The names of the SQL data types (those the expression parser's data type rule reads).
bool IsDataTypeName(const TPeek& Token) {
    static constexpr const char* kNames[] = {
        "SMALLINT", "WORD",      "INTEGER", "INT",      "LARGEINT",  "AUTOINC",       "DECIMAL",     "NUMERIC",
        "FLOAT",    "MONEY",     "CHARACTER", "CHAR",   "VARCHAR",   "WIDECHAR",      "GUID",        "BYTES",
        "BINARY",   "VARBYTES",  "VARBINARY", "DATE",   "TIME",      "TIMESTAMP",     "BOOLEAN",     "BOOL",
        "BIT",      "BLOB",      "LONGVARBINARY", "LONGVARCHAR", "MEMO", "GRAPHIC",
    };
    for (const char* Name : kNames) {
        if (Token.IsSymbol(Name)) return true;
    }
    return false;
}

// The current token (Ahead 0) or one after it.
TPeek TokenAt(const TOMBRIXExprParser& Parser, uint32_t Ahead) {
    if (Ahead > 0) return PeekToken(Parser, Ahead);
    TPeek Current;
    Current.Kind = Parser.Token();
    Current.Text = std::string_view(Parser.FExpression).substr(Parser.FStringPtr, Parser.FPtr - Parser.FStringPtr);
    return Current;
}

// --- Token helpers ----------------------------------------------------------------------

bool SkipSymbol(TOMBRIXExprParser& Parser, std::string_view Keyword) {
    if (!Parser.CheckTokenSymbol(Keyword)) return false;
    Parser.NextToken();
    return true;
}

void ExpectSymbol(TOMBRIXExprParser& Parser, std::string_view Keyword) {
    Parser.ErrorIfNotSymbol(Keyword);
    Parser.NextToken();
}

// A name (identifier, bracketed or double-quoted, not empty); else Expected.
std::string TakeName(TOMBRIXExprParser& Parser, std::string_view Expected) {
    if (!Parser.TokenIsSymbol()) Parser.ExpectedExpressionError(Expected);
    std::string Name = Parser.TokenAsString();
    if (Name.empty()) Parser.ExpectedExpressionError(Expected);
    Parser.NextToken();
    return Name;
}

// Words that end a table reference instead of naming its correlation: EXCLUSIVE and ON,
// the clause keywords, the trailing options, the join and merge keywords, and the words
// that follow the table of INSERT INTO and UPDATE.
bool EndsTableReference(const TOMBRIXExprParser& Parser) {
    static constexpr const char* kWords[] = {
        "AS",    "EXCLUSIVE", "ON",     "WHERE",          "GROUP",             "HAVING",       "ORDER",
        "TOP",   "LOCALE",    "ENCRYPTED", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "NOWHEREJOINS", "UNION",
        "INTERSECT", "EXCEPT", "JOIN",   "INNER",          "LEFT",              "RIGHT",        "FULL",
        "SET",   "VALUES",    "SELECT", "COMMIT",         "FROM",              "INTO",
    };
    if (Parser.Token() != OMBRIX_TOKEN_SYMBOL) return false;
    for (const char* Word : kWords) {
        if (Parser.CheckTokenSymbol(Word)) return true;
    }
    return false;
}

TOMBRIXResultCalculation CalculationOf(TOMBRIXExprOperator Operator) {
    switch (Operator) {
        case eoSUM: return rcSum;
        case eoRUNSUM: return rcRunSum;
        case eoAVG: return rcAvg;
        case eoSTDDEV: return rcStdDev;
        case eoMIN: return rcMin;
        case eoMAX: return rcMax;
        case eoCOUNT: return rcCount;
        case eoLIST: return rcList;
        default: return rcNone;
    }
}

// A node that carries a sub-select (the field node of IN (SELECT ...) and EXISTS).
bool IsSubSelectHolder(const TOMBRIXExprToken& Token, const TOMBRIXQueryManager& Query) {
    if (Token.FTokenType != etFIELD || Token.FSourceObject == nullptr || Token.FSourceObject == &Query) return false;
    const auto* Sub = dynamic_cast<const TOMBRIXQueryManager*>(Token.FSourceObject);
    return Sub != nullptr && Sub->FParentQuery == &Query;
}

// A plain column node of this query.
bool IsPlainColumn(const TOMBRIXExprToken& Token, const TOMBRIXQueryManager& Query) {
    return Token.FTokenType == etFIELD && !IsSubSelectHolder(Token, Query);
}

// An integer constant as written (a select-list position).
bool IsPosition(const TOMBRIXExprToken& Token, int32_t& Position) {
    if (Token.FTokenType != etCONST || Token.FIsParameter || Token.FIsNull || Token.FDataType != dtInteger)
        return false;
    Position = LoadLEInt32(Token.Value());
    return true;
}

// A GROUP BY or ORDER BY item: a plain column is kept by its name and alias, a number as a
// position.
template <typename Item>
void NameOrderItem(Item& Target, const TOMBRIXQueryManager& Query) {
    const TOMBRIXExprToken& Tree = *Target.FExpressionTokens;
    if (IsPlainColumn(Tree, Query)) {
        Target.FFieldName = Tree.FFieldName;
        Target.FAliasName = Tree.FSourceAlias;
    } else {
        IsPosition(Tree, Target.FFieldNum);
    }
}

// What aggregates a tree holds (its own nodes; sub-selects are other queries).
struct TAggregateUse {
    bool Any = false;
    bool Avg = false;
    bool StdDev = false;
    bool RunSum = false;
};

void FindAggregates(const TOMBRIXExprToken* Token, TAggregateUse& Use) {
    if (Token == nullptr) return;
    if (Token->FTokenType == etFUNC && IsAggregateOperator(Token->FTokenOperator)) {
        Use.Any = true;
        if (Token->FTokenOperator == eoAVG) Use.Avg = true;
        if (Token->FTokenOperator == eoSTDDEV) Use.StdDev = true;
        if (Token->FTokenOperator == eoRUNSUM) Use.RunSum = true;
    }
    FindAggregates(Token->FLeftExpToken.get(), Use);
    FindAggregates(Token->FRightExpToken.get(), Use);
    for (const auto& Argument : Token->FArgumentExpTokens) FindAggregates(Argument.get(), Use);
}

// The text of a string constant node.
std::string ConstantText(const TOMBRIXExprToken& Token) {
    if (Token.FTokenType != etCONST || Token.FIsNull || Token.FDataType != dtString) return {};
    const char* Text = reinterpret_cast<const char*>(Token.Value());
    return std::string(Text, strnlen(Text, Token.FDataSize));
}

// Saves what a nested query changes in the statement's parser and verifier and puts it
// back after it.
class TNestedParse {
public:
    TNestedParse(TOMBRIXExprParser& Parser, TOMBRIXExprVerifier& Verifier)
        : FParser(Parser),
          FVerifier(Verifier),
          FContext(Parser.FErrorContext),
          FVerifierContext(Verifier.FErrorContext),
          FObject(Parser.FObjectContext) {}
    ~TNestedParse() {
        FParser.FErrorContext = std::move(FContext);
        FVerifier.FErrorContext = std::move(FVerifierContext);
        FParser.FObjectContext = FObject;
    }
    TNestedParse(const TNestedParse&) = delete;
    TNestedParse& operator=(const TNestedParse&) = delete;

private:
    TOMBRIXExprParser& FParser;
    TOMBRIXExprVerifier& FVerifier;
    std::string FContext;
    std::string FVerifierContext;
    TOMBRIXBaseObject* FObject;
};

}  // namespace

// =======================================================================================
// Statement start

TOMBRIXExprParser& TOMBRIXQueryManager::Parser() const { return *FStatementManager->FExpressionParser; }

TOMBRIXExprVerifier& TOMBRIXQueryManager::Verifier() const { return *FStatementManager->FExpressionVerifier; }

void TOMBRIXQueryManager::SetErrorContext(const std::string& Context) {
    FErrorContext = Context;
    Parser().FErrorContext = Context;
    Verifier().FErrorContext = Context;
}

void TOMBRIXQueryManager::RaiseAt(uint32_t Line, uint32_t Column, const std::string& Message) const {
    Engine().RaiseError(OMBRIX_SQLPARSE, {.DatabaseName = Parser().FErrorDBName,
                                          .TableName = Parser().FErrorTableName,
                                          .Message = Message,
                                          .Line = Line,
                                          .Column = Column});
}

void TOMBRIXQueryManager::ExpectedAt(uint32_t Line, uint32_t Column, const std::string& Expected,
                                     const std::string& Found) const {
    RaiseAt(Line, Column, "Expected " + Expected + " but instead found " + Found + " in " + Parser().FErrorContext);
}

void TOMBRIXQueryManager::ParseQuery(TOMBRIXQueryManager* CallingQuery) {
    if (FIsOpen) return;
    FParentQuery = CallingQuery;
    TOMBRIXExprParser& P = Parser();
    if (NestingLevel() > OMBRIX_SQL_MAX_QUERY_NESTING)
        RaiseAt(P.GetCurLine(), P.GetCurColumn(), "Query nested too deeply in " + P.FErrorContext);
    P.FObjectContext = this;
    const bool Outermost = CallingQuery == nullptr;
    const size_t TextStart = P.FStringPtr;
    // A leading "(" only before SELECT; the matching ")" follows the whole SELECT.
    if (P.CheckToken('(')) {
        P.NextToken();
        FUsingParentheses = true;
        P.ErrorIfNotSymbol("SELECT");
    }
    // Sub-queries and merge queries are SELECTs.
    if (!Outermost) P.ErrorIfNotSymbol("SELECT");
    P.MarkStatement();
    P.MarkExpression();
    std::string LeadingKeywords;
    ParseStatementType(LeadingKeywords);
    SetErrorContext(LeadingKeywords + " SQL statement");
    P.NextToken();

    switch (FQueryType) {
        case qtSelect:
            ParseSelect(Outermost);
            break;
        case qtInsert:
            ParseInsert();
            break;
        case qtUpdate:
            ParseUpdate();
            break;
        case qtDelete:
            ParseDelete();
            break;
        case qtCreateTable:
            ParseCreateTable();
            break;
        case qtAlterTable:
            ParseAlterTable();
            break;
        case qtCreateIndex:
            ParseCreateIndex();
            break;
        case qtDropIndex:
            ParseDropIndex();
            break;
        case qtExportTable:
        case qtImportTable:
            ParseExportImport();
            break;
        case qtStartTransaction:
        case qtRollback:
        case qtCommit:
            ParseTransaction();
            break;
        default:
            ParseTableStatement();
            break;
    }
    const size_t TextEnd = std::max(P.FLastPtr, TextStart);
    FStatementText = Trimmed(std::string_view(P.FExpression).substr(TextStart, TextEnd - TextStart));
    if (Outermost) CheckEndOfStatement();
}

// Reads the leading keywords and answers them as the error context names the statement:
// the keywords in upper case, one blank between them (whatever blanks or comments stand
// between them in the text). The last keyword stays the current token, so that the token
// after it is read under the statement's own context.
void TOMBRIXQueryManager::ParseStatementType(std::string& LeadingKeywords) {
    TOMBRIXExprParser& P = Parser();
    bool Pending = false;  // a keyword was taken and not read past yet
    auto Take = [&](const char* Keyword) {
        if (Pending) P.NextToken();
        if (!LeadingKeywords.empty()) LeadingKeywords += ' ';
        LeadingKeywords += Keyword;
        Pending = true;
    };
    auto Next = [&] {
        if (Pending) P.NextToken();
        Pending = false;
    };
    auto TakeRequired = [&](const char* Keyword) {
        Next();
        P.ErrorIfNotSymbol(Keyword);
        Take(Keyword);
    };
    struct TSimple {
        const char* Keyword;
        uint8_t Type;
        const char* Second;  // required next word
    };
    static constexpr TSimple kSimple[] = {
        {"SELECT", qtSelect, nullptr},          {"INSERT", qtInsert, nullptr},
        {"UPDATE", qtUpdate, nullptr},          {"DELETE", qtDelete, nullptr},
        {"ALTER", qtAlterTable, "TABLE"},       {"EMPTY", qtEmptyTable, "TABLE"},
        {"OPTIMIZE", qtOptimizeTable, "TABLE"}, {"EXPORT", qtExportTable, "TABLE"},
        {"IMPORT", qtImportTable, "TABLE"},     {"VERIFY", qtVerifyTable, "TABLE"},
        {"REPAIR", qtRepairTable, "TABLE"},     {"UPGRADE", qtUpgradeTable, "TABLE"},
        {"RENAME", qtRenameTable, "TABLE"},     {"START", qtStartTransaction, "TRANSACTION"},
        {"ROLLBACK", qtRollback, nullptr},      {"COMMIT", qtCommit, nullptr},
    };
    for (const TSimple& Entry : kSimple) {
        if (!P.CheckTokenSymbol(Entry.Keyword)) continue;
        FQueryType = Entry.Type;
        Take(Entry.Keyword);
        if (Entry.Second != nullptr) TakeRequired(Entry.Second);
        return;
    }
    if (P.CheckTokenSymbol("CREATE")) {
        Take("CREATE");
        Next();
        if (P.CheckTokenSymbol("TABLE")) {
            FQueryType = qtCreateTable;
            Take("TABLE");
            return;
        }
        if (!P.CheckTokenSymbol("INDEX") && !P.CheckTokenSymbol("UNIQUE") && !P.CheckTokenSymbol("NOCASE"))
            P.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE");
        FQueryType = qtCreateIndex;
        // UNIQUE and NOCASE, each at most once and in either order, then INDEX.
        for (;;) {
            if (!FUniqueIndex && P.CheckTokenSymbol("UNIQUE")) {
                FUniqueIndex = true;
                Take("UNIQUE");
            } else if (!FNoCaseIndex && P.CheckTokenSymbol("NOCASE")) {
                FNoCaseIndex = true;
                Take("NOCASE");
            } else {
                break;
            }
            Next();
        }
        TakeRequired("INDEX");
        return;
    }
    if (P.CheckTokenSymbol("DROP")) {
        Take("DROP");
        Next();
        if (P.CheckTokenSymbol("TABLE")) {
            FQueryType = qtDropTable;
            Take("TABLE");
        } else if (P.CheckTokenSymbol("INDEX")) {
            FQueryType = qtDropIndex;
            Take("INDEX");
        } else {
            P.ExpectedExpressionError("TABLE or INDEX");
        }
        return;
    }
    P.ExpectedExpressionError(
        "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, "
        "REPAIR, UPGRADE, START, ROLLBACK, or COMMIT");
}

// The end of the statement: ";" (after which nothing is looked at) or the end of the text.
void TOMBRIXQueryManager::CheckEndOfStatement() {
    TOMBRIXExprParser& P = Parser();
    if (P.CheckToken(';') || P.CheckToken(OMBRIX_TOKEN_END)) return;
    P.ExpectedExpressionError("end of statement");
}

TOMBRIXQueryManager* TOMBRIXQueryManager::ParseSubQuery(TOMBRIXSubSelectType SubSelectType) {
    auto Owned = std::make_unique<TOMBRIXQueryManager>(FStatementManager, this, SubSelectType);
    TOMBRIXQueryManager* Sub = Owned.get();
    AddSubQuery(std::move(Owned));
    TNestedParse Saved(Parser(), Verifier());
    Sub->ParseQuery(this);
    return Sub;
}

// =======================================================================================
// Pieces

std::unique_ptr<TOMBRIXExprToken> TOMBRIXQueryManager::ParseExpression(TOMBRIXParseModifiers Options,
                                                                       std::string& Literal) {
    TOMBRIXExprParser& P = Parser();
    const size_t Start = P.FStringPtr;
    auto Tree = P.ParseExpression1(Options);
    const size_t End = std::max(P.FLastPtr, Start);
    Literal = Trimmed(std::string_view(P.FExpression).substr(Start, End - Start));
    return Tree;
}

// A column name, optionally qualified ("alias.column"), or "*" where allowed: the column's
// field node, positioned at its first token.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXQueryManager::ParseColumnName(bool AllowQualifier, bool AllowAllFields) {
    TOMBRIXExprParser& P = Parser();
    P.MarkSaveToken();
    std::string Qualifier;
    std::string Name;
    if (AllowAllFields && P.CheckToken('*')) {
        Name = "*";
        P.NextToken();
    } else {
        Name = TakeName(P, "column name");
        if (P.CheckToken('.')) {
            if (!AllowQualifier) P.InvalidExpressionError();
            P.NextToken();
            Qualifier = std::move(Name);
            if (AllowAllFields && P.CheckToken('*')) {
                Name = "*";
                P.NextToken();
            } else {
                Name = TakeName(P, "identifier");
            }
        }
    }
    auto Node = P.GetNewExpToken();
    Node->FTokenType = etFIELD;
    Node->FTokenOperator = eoFIELD;
    Node->FFieldName = std::move(Name);
    Node->FSourceAlias = std::move(Qualifier);
    return Node;
}

// name [\ name]
std::string TOMBRIXQueryManager::ParseTableName() {
    TOMBRIXExprParser& P = Parser();
    std::string Name = TakeName(P, "table name");
    if (P.CheckToken('\\')) {
        P.NextToken();
        Name += '\\';
        Name += TakeName(P, "table name");
    }
    return Name;
}

TOMBRIXSourceTable& TOMBRIXQueryManager::AddSourceTable(std::string TableName, uint32_t Line, uint32_t Column) {
    auto Table = std::make_unique<TOMBRIXSourceTable>();
    Table->FQueryManager = this;
    Table->FTableName = std::move(TableName);
    Table->FOutputOrder = static_cast<int32_t>(FSourceTables.size()) + 1;
    Table->FLine = Line;
    Table->FColumn = Column;
    FSourceTables.push_back(std::move(Table));
    return *FSourceTables.back();
}

void TOMBRIXQueryManager::CheckCorrelationName(const TOMBRIXSourceTable& Table, uint32_t Line, uint32_t Column) {
    const std::string& Name = Table.CorrelationName();
    for (const auto& Other : FSourceTables) {
        if (Other.get() != &Table && SameTextIgnoringCase(Trimmed(Other->CorrelationName()), Trimmed(Name)))
            RaiseAt(Line, Column, "Duplicate table or table correlation name " + Name + " in " + FErrorContext);
    }
}

// table [[AS] alias] [EXCLUSIVE]
TOMBRIXSourceTable& TOMBRIXQueryManager::ParseTableReference(bool AllowAlias) {
    TOMBRIXExprParser& P = Parser();
    const uint32_t Line = P.GetCurLine();
    const uint32_t Column = P.GetCurColumn();
    std::string Name = ParseTableName();
    TOMBRIXSourceTable& Table = AddSourceTable(std::move(Name), Line, Column);
    uint32_t NameLine = Line;
    uint32_t NameColumn = Column;
    if (AllowAlias) {
        if (P.CheckTokenSymbol("AS")) {
            P.NextToken();
            NameLine = P.GetCurLine();
            NameColumn = P.GetCurColumn();
            Table.FAliasName = TakeName(P, "table correlation name");
        } else if (P.TokenIsSymbol() && !EndsTableReference(P) && !P.TokenAsString().empty()) {
            NameLine = P.GetCurLine();
            NameColumn = P.GetCurColumn();
            Table.FAliasName = TakeName(P, "table correlation name");
        }
    }
    if (SkipSymbol(P, "EXCLUSIVE")) Table.FExclusive = true;
    CheckCorrelationName(Table, NameLine, NameColumn);
    return Table;
}

// One item of FROM: tableref {join}, with "(" before table references closed by ")" after
// their joins. UpdatedTable: the first table of UPDATE ... FROM, which names the updated
// table again (same name, same correlation name when one is given).
void TOMBRIXQueryManager::ParseFromItem(TOMBRIXSourceTable* UpdatedTable) {
    TOMBRIXExprParser& P = Parser();
    uint32_t Open = 0;
    auto OpenParentheses = [&] {
        while (P.CheckToken('(')) {
            ++Open;
            P.NextToken();
        }
    };
    auto CloseParentheses = [&] {
        while (Open > 0 && P.CheckToken(')')) {
            --Open;
            P.NextToken();
        }
    };
    OpenParentheses();
    if (UpdatedTable != nullptr) {
        uint32_t Line = P.GetCurLine();
        uint32_t Column = P.GetCurColumn();
        const size_t Start = P.FStringPtr;
        const std::string Name = ParseTableName();
        if (!SameTextIgnoringCase(Trimmed(Name), Trimmed(UpdatedTable->FTableName)))
            ExpectedAt(Line, Column, "UPDATE table name", P.FExpression.substr(Start, P.FLastPtr - Start));
        const bool As = SkipSymbol(P, "AS");
        Line = P.GetCurLine();
        Column = P.GetCurColumn();
        std::string Alias;
        if (As || (P.TokenIsSymbol() && !EndsTableReference(P) && !P.TokenAsString().empty())) {
            const std::string Written = P.TokenLiteralString();
            Alias = TakeName(P, "table correlation name");
            if (!SameTextIgnoringCase(Trimmed(Alias), Trimmed(UpdatedTable->FAliasName)))
                ExpectedAt(Line, Column, "UPDATE table correlation name", Written);
        }
        if (SkipSymbol(P, "EXCLUSIVE")) UpdatedTable->FExclusive = true;
    } else {
        ParseTableReference(true);
    }
    CloseParentheses();
    for (;;) {
        TOMBRIXJoinType Type = jtNone;
        if (P.CheckTokenSymbol("FULL")) P.InvalidExpressionError();
        if (SkipSymbol(P, "INNER")) {
            ExpectSymbol(P, "JOIN");
            Type = jtInner;
        } else if (SkipSymbol(P, "JOIN")) {
            Type = jtInner;
        } else if (SkipSymbol(P, "LEFT")) {
            SkipSymbol(P, "OUTER");
            ExpectSymbol(P, "JOIN");
            Type = jtLeftOuter;
        } else if (SkipSymbol(P, "RIGHT")) {
            SkipSymbol(P, "OUTER");
            ExpectSymbol(P, "JOIN");
            Type = jtRightOuter;
        } else {
            break;
        }
        FJoinedResult = true;
        OpenParentheses();
        TOMBRIXSourceTable& Target = ParseTableReference(true);
        CloseParentheses();
        ExpectSymbol(P, "ON");
        auto Join = std::make_unique<TOMBRIXJoinExpression>();
        Join->FJoinType = Type;
        Join->FTargetTable = &Target;
        std::string Literal;
        Join->FJoinTokens = ParseExpression(kJoinOptions, Literal);
        FJoinExpressions.push_back(std::move(Join));
        CloseParentheses();
    }
    if (Open > 0) P.ExpectedTokenError(")");
}

void TOMBRIXQueryManager::ParseFromList() {
    ParseFromItem(nullptr);
    while (Parser().SkipToken(',')) {
        FJoinedResult = true;
        ParseFromItem(nullptr);
    }
}

void TOMBRIXQueryManager::ParseWhere() {
    if (!SkipSymbol(Parser(), "WHERE")) return;
    std::string Literal;
    FWhereExpressionTokens = ParseExpression(kWhereOptions, Literal);
    FHasWhereExpression = true;
}

// COMMIT [INTERVAL n] [FLUSH], at least one of the two.
void TOMBRIXQueryManager::ParseCommitClause() {
    TOMBRIXExprParser& P = Parser();
    if (!SkipSymbol(P, "COMMIT")) return;
    bool Given = false;
    if (SkipSymbol(P, "INTERVAL")) {
        FCommitInterval = ParseInteger();
        FCommitIntervalSet = true;
        Given = true;
    }
    if (SkipSymbol(P, "FLUSH")) {
        FCommitFlush = true;
        Given = true;
    }
    if (!Given) P.ExpectedExpressionError("INTERVAL and/or FLUSH");
}

// [NOJOINOPTIMIZE] [JOINOPTIMIZECOSTS] [NOWHEREJOINS]
void TOMBRIXQueryManager::ParseJoinOptions() {
    TOMBRIXExprParser& P = Parser();
    if (SkipSymbol(P, "NOJOINOPTIMIZE")) FNoJoinOptimizations = true;
    if (SkipSymbol(P, "JOINOPTIMIZECOSTS")) FJoinOptimizeCosts = true;
    if (SkipSymbol(P, "NOWHEREJOINS")) FNoWhereJoins = true;
}

// IF EXISTS. IF is the clause when a word follows it ("IF" before "(" or the end is a name).
void TOMBRIXQueryManager::ParseIfExists() {
    TOMBRIXExprParser& P = Parser();
    if (!P.CheckTokenSymbol("IF") || PeekToken(P, 1).Kind != OMBRIX_TOKEN_SYMBOL) return;
    P.NextToken();
    ExpectSymbol(P, "EXISTS");
    FOnlyIfExists = true;
}

void TOMBRIXQueryManager::ParseIfNotExists() {
    TOMBRIXExprParser& P = Parser();
    if (!P.CheckTokenSymbol("IF") || PeekToken(P, 1).Kind != OMBRIX_TOKEN_SYMBOL) return;
    P.NextToken();
    ExpectSymbol(P, "NOT");
    ExpectSymbol(P, "EXISTS");
    FOnlyIfNotExists = true;
}

// An integer literal within 32 bits; else "Integer" is expected.
int32_t TOMBRIXQueryManager::ParseInteger() {
    TOMBRIXExprParser& P = Parser();
    if (!P.CheckToken(OMBRIX_TOKEN_INTEGER)) P.ExpectedExpressionError("Integer");
    const std::string Text = P.TokenLiteralString();
    int32_t Value = 0;
    auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Error != std::errc() || End != Text.data() + Text.size()) P.ExpectedExpressionError("Integer");
    P.NextToken();
    return Value;
}

// A string literal's text; else Expected.
std::string TOMBRIXQueryManager::ParseString(const char* Expected) {
    TOMBRIXExprParser& P = Parser();
    if (!P.TokenIsString()) P.ExpectedExpressionError(Expected);
    std::string Text = P.TokenAsString();
    P.NextToken();
    return Text;
}

// LOCALE CODE n | LOCALE 'name', naming a locale the engine knows.
void TOMBRIXQueryManager::ParseLocale() {
    TOMBRIXExprParser& P = Parser();
    ExpectSymbol(P, "LOCALE");
    if (SkipSymbol(P, "CODE")) {
        if (!P.CheckToken(OMBRIX_TOKEN_INTEGER)) P.ExpectedExpressionError("locale code");
        const std::string Text = P.TokenLiteralString();
        uint32_t Code = 0;
        auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Code);
        if (Error != std::errc() || End != Text.data() + Text.size() || !Engine().IsValidLocale(Code))
            P.ExpectedExpressionError("locale code");
        P.NextToken();
        FLocaleID = Code;
    } else {
        if (!P.TokenIsString() || !Engine().IsValidLocaleConstant(P.TokenAsString()))
            P.ExpectedExpressionError("locale constant");
        FLocaleID = Engine().ConvertLocaleConstantToID(P.TokenAsString());
        P.NextToken();
    }
    FLocaleIDSet = true;
}

// ENCRYPTED WITH 'password'; the empty password means not encrypted.
void TOMBRIXQueryManager::ParseEncryption() {
    TOMBRIXExprParser& P = Parser();
    ExpectSymbol(P, "ENCRYPTED");
    ExpectSymbol(P, "WITH");
    FEncryptionPassword = ParseString("String");
    FEncrypted = !FEncryptionPassword.empty();
    FEncryptedSet = true;
}

// =======================================================================================
// SELECT

void TOMBRIXQueryManager::ParseSelect(bool Outermost) {
    TOMBRIXExprParser& P = Parser();
    if (P.CheckToken('@')) {
        // SELECT @@IDENTITY: nothing else belongs to the query.
        P.NextToken();
        P.ErrorIfNotSkipToken('@');
        ExpectSymbol(P, "IDENTITY");
        FIdentityOnly = true;
        if (FUsingParentheses) P.ErrorIfNotSkipToken(')');
        return;
    }
    SkipSymbol(P, "ALL");
    if (SkipSymbol(P, "DISTINCT")) FDistinctResult = true;
    ParseSelectItems();
    if (P.CheckTokenSymbol("INTO")) {
        // Only the statement's own query may make a new table.
        if (!Outermost) P.InvalidExpressionError();
        P.NextToken();
        FNewResultTableName = ParseTableName();
    }
    ExpectSymbol(P, "FROM");
    ParseFromList();
    ParseWhere();
    if (SkipSymbol(P, "GROUP")) {
        ExpectSymbol(P, "BY");
        do {
            auto Group = std::make_unique<TOMBRIXGroupByField>();
            Group->FExpressionTokens = ParseExpression(kOrderOptions, Group->FExpressionLiteral);
            NameOrderItem(*Group, *this);
            FGroupByFields.push_back(std::move(Group));
        } while (P.SkipToken(','));
        FGroupedResult = true;
    }
    if (SkipSymbol(P, "HAVING")) {
        std::string Literal;
        FHavingExpressionTokens = ParseExpression(kHavingOptions, Literal);
        FHasHavingExpression = true;
    }
    if (FMergeType != mtNone) {
        // A merge query: its own options, no ORDER BY and no further merges.
        ParseSelectOptions();
        if (FUsingParentheses) P.ErrorIfNotSkipToken(')');
        return;
    }
    if (P.CheckTokenSymbol("ORDER")) {
        ParseOrderBy();
        ParseSelectOptions();
        if (FUsingParentheses) P.ErrorIfNotSkipToken(')');
        // An ordered query cannot be merged with another.
        if (P.CheckTokenSymbol("UNION") || P.CheckTokenSymbol("INTERSECT") || P.CheckTokenSymbol("EXCEPT"))
            P.InvalidExpressionError();
    } else {
        ParseSelectOptions();
        bool Closed = false;
        if (FUsingParentheses && P.CheckToken(')')) {
            P.NextToken();
            Closed = true;
        }
        ParseMerges();
        // An ORDER BY after the last merge query, and the options after it, belong to this
        // query and so order and limit the merged whole (an option given both before the
        // merges and after that ORDER BY takes the later value).
        if (!FMergeQueries.empty() && P.CheckTokenSymbol("ORDER")) {
            ParseOrderBy();
            ParseSelectOptions();
            if (P.CheckTokenSymbol("UNION") || P.CheckTokenSymbol("INTERSECT") || P.CheckTokenSymbol("EXCEPT"))
                P.InvalidExpressionError();
        }
        if (FUsingParentheses && !Closed) P.ErrorIfNotSkipToken(')');
    }
    if (FSubSelectType == stSubSelect && FOrderByFields.empty()) {
        // A sub-select is ordered on its first column.
        auto Order = std::make_unique<TOMBRIXOrderByField>();
        Order->FFieldNum = 1;
        FOrderByFields.push_back(std::move(Order));
        FOrderedResult = true;
        FAutoOrderedResult = true;
    }
}

void TOMBRIXQueryManager::ParseSelectItems() {
    TOMBRIXExprParser& P = Parser();
    do {
        auto Field = std::make_unique<TOMBRIXResultField>();
        Field->FExpressionTokens = ParseExpression(kSelectItemOptions, Field->FExpressionLiteral);
        const TOMBRIXExprToken& Tree = *Field->FExpressionTokens;
        TAggregateUse Aggregates;
        FindAggregates(&Tree, Aggregates);
        if (IsPlainColumn(Tree, *this)) {
            Field->FFieldName = Tree.FFieldName;
            Field->FAliasName = Tree.FSourceAlias;
        } else if (Tree.FTokenType == etFUNC && IsAggregateOperator(Tree.FTokenOperator)) {
            Field->FCalculationType = CalculationOf(Tree.FTokenOperator);
            const TOMBRIXExprToken* Argument = Tree.GetArgumentExpToken(0);
            if (Argument != nullptr && Argument->IsAllFields() && Argument->FSourceAlias.empty()) {
                Field->FCountAll = true;  // COUNT(*)
            } else if (Argument != nullptr && IsPlainColumn(*Argument, *this)) {
                Field->FFieldName = Argument->FFieldName;
                Field->FAliasName = Argument->FSourceAlias;
            } else {
                Field->FIsExpression = true;
            }
            if (Tree.FTokenOperator == eoLIST) {
                if (const TOMBRIXExprToken* Separator = Tree.GetArgumentExpToken(1))
                    Field->FListSeparator = ConstantText(*Separator);
            }
        } else {
            Field->FIsExpression = true;
            Field->FIsAggregateExpression = Aggregates.Any;
            if (!Aggregates.Any) FHasExpressions = true;
        }
        if (Aggregates.Any) FHasAggregateCalcs = true;
        if (Aggregates.Avg) FHasAvgs = true;
        if (Aggregates.StdDev) FHasStdDevs = true;
        if (Aggregates.RunSum) FHasRunSums = true;
        // The result name: after AS, or a bare name that is not INTO or FROM.
        if (SkipSymbol(P, "AS")) {
            Field->FResultName = TakeName(P, "column correlation name");
            Field->FAutoResultName = false;
        } else if (P.TokenIsSymbol() && !P.CheckTokenSymbol("INTO") && !P.CheckTokenSymbol("FROM") &&
                   !P.TokenAsString().empty()) {
            Field->FResultName = TakeName(P, "column correlation name");
            Field->FAutoResultName = false;
        }
        FResultFields.push_back(std::move(Field));
    } while (P.SkipToken(','));
    if (FResultFields.size() == 1) {
        const TOMBRIXResultField& Only = *FResultFields.front();
        FSelectAllColumns = !Only.FIsExpression && Only.FCalculationType == rcNone && Only.FFieldName == "*" &&
                            Only.FAliasName.empty();
    }
}

// ORDER BY o [ASC|ASCENDING|DESC|DESCENDING] {, ...} [NOCASE]
void TOMBRIXQueryManager::ParseOrderBy() {
    TOMBRIXExprParser& P = Parser();
    ExpectSymbol(P, "ORDER");
    ExpectSymbol(P, "BY");
    do {
        auto Order = std::make_unique<TOMBRIXOrderByField>();
        Order->FExpressionTokens = ParseExpression(kOrderOptions, Order->FExpressionLiteral);
        NameOrderItem(*Order, *this);
        if (SkipSymbol(P, "ASC") || SkipSymbol(P, "ASCENDING")) {
            Order->FDescending = false;
        } else if (SkipSymbol(P, "DESC") || SkipSymbol(P, "DESCENDING")) {
            Order->FDescending = true;
        }
        FOrderByFields.push_back(std::move(Order));
    } while (P.SkipToken(','));
    if (SkipSymbol(P, "NOCASE")) FOrderByCaseInsensitive = true;
    FOrderedResult = true;
}

// [TOP n] [LOCALE ...] [ENCRYPTED WITH '...'] [NOJOINOPTIMIZE] [JOINOPTIMIZECOSTS] [NOWHEREJOINS]
void TOMBRIXQueryManager::ParseSelectOptions() {
    TOMBRIXExprParser& P = Parser();
    if (SkipSymbol(P, "TOP")) FTopRows = ParseInteger();
    if (P.CheckTokenSymbol("LOCALE")) ParseLocale();
    if (P.CheckTokenSymbol("ENCRYPTED")) ParseEncryption();
    ParseJoinOptions();
}

// {UNION|INTERSECT|EXCEPT [ALL|DISTINCT] select}
void TOMBRIXQueryManager::ParseMerges() {
    TOMBRIXExprParser& P = Parser();
    for (;;) {
        TOMBRIXMergeType Distinct;
        TOMBRIXMergeType All;
        if (P.CheckTokenSymbol("UNION")) {
            Distinct = mtUnion;
            All = mtUnionAll;
        } else if (P.CheckTokenSymbol("INTERSECT")) {
            Distinct = mtIntersect;
            All = mtIntersectAll;
        } else if (P.CheckTokenSymbol("EXCEPT")) {
            Distinct = mtExcept;
            All = mtExceptAll;
        } else {
            return;
        }
        P.NextToken();
        TOMBRIXMergeType Type = Distinct;
        if (SkipSymbol(P, "ALL")) Type = All;
        else SkipSymbol(P, "DISTINCT");
        auto Owned = std::make_unique<TOMBRIXQueryManager>(FStatementManager, this, stNone, Type);
        TOMBRIXQueryManager* Merge = Owned.get();
        AddMergeQuery(std::move(Owned));
        TNestedParse Saved(P, Verifier());
        Merge->ParseQuery(this);
    }
}

// =======================================================================================
// INSERT, UPDATE, DELETE

void TOMBRIXQueryManager::ParseInsert() {
    TOMBRIXExprParser& P = Parser();
    ExpectSymbol(P, "INTO");
    ParseTableReference(true);
    // A column list, unless the "(" opens a parenthesised SELECT.
    if (P.CheckToken('(') && !PeekToken(P, 1).IsSymbol("SELECT")) {
        P.NextToken();
        do {
            auto Column = std::make_unique<TOMBRIXUpdateField>();
            Column->FExpressionTokens = ParseColumnName(true, true);
            Column->FFieldName = Column->FExpressionTokens->FFieldName;
            Column->FAliasName = Column->FExpressionTokens->FSourceAlias;
            Column->FExpressionLiteral = Column->FExpressionTokens->FTokenLiteral;
            FUpdateFields.push_back(std::move(Column));
        } while (P.SkipToken(','));
        P.ErrorIfNotSkipToken(')');
    }
    if (SkipSymbol(P, "VALUES")) {
        P.ErrorIfNotSkipToken('(');
        do {
            auto Value = std::make_unique<TOMBRIXUpdateValue>();
            Value->FExpressionTokens = ParseExpression(kInsertValueOptions, Value->FExpressionLiteral);
            FUpdateValues.push_back(std::move(Value));
        } while (P.SkipToken(','));
        P.ErrorIfNotSkipToken(')');
    } else if (P.CheckTokenSymbol("SELECT") || P.CheckToken('(')) {
        ParseSubQuery(stInsertSelect);
    } else {
        P.ExpectedExpressionError("VALUES or SELECT");
    }
    ParseCommitClause();
}

void TOMBRIXQueryManager::ParseUpdate() {
    TOMBRIXExprParser& P = Parser();
    TOMBRIXSourceTable& Target = ParseTableReference(true);
    ExpectSymbol(P, "SET");
    do {
        auto Column = std::make_unique<TOMBRIXUpdateField>();
        Column->FExpressionTokens = ParseColumnName(true, false);
        Column->FFieldName = Column->FExpressionTokens->FFieldName;
        Column->FAliasName = Column->FExpressionTokens->FSourceAlias;
        Column->FExpressionLiteral = Column->FExpressionTokens->FTokenLiteral;
        P.ErrorIfNotSkipToken('=');
        auto Value = std::make_unique<TOMBRIXUpdateValue>();
        Value->FExpressionTokens = ParseExpression(kSetValueOptions, Value->FExpressionLiteral);
        FUpdateFields.push_back(std::move(Column));
        FUpdateValues.push_back(std::move(Value));
    } while (P.SkipToken(','));
    if (SkipSymbol(P, "FROM")) {
        ParseFromItem(&Target);
        while (P.SkipToken(',')) {
            FJoinedResult = true;
            ParseFromItem(nullptr);
        }
    }
    ParseWhere();
    ParseCommitClause();
    ParseJoinOptions();
}

void TOMBRIXQueryManager::ParseDelete() {
    ExpectSymbol(Parser(), "FROM");
    ParseFromList();
    ParseWhere();
    ParseCommitClause();
    ParseJoinOptions();
}

// =======================================================================================
// Data definition

// A data type as the expression parser reads it, into the column's field node (Field's
// name, positioned at the name). With IgnoreMissing, none when no type name stands here.
std::unique_ptr<TOMBRIXExprToken> TOMBRIXQueryManager::ParseDataType(TOMBRIXCreateField& Field, bool IgnoreMissing) {
    TOMBRIXExprParser& P = Parser();
    auto Node = std::make_unique<TOMBRIXExprToken>();
    if (!P.ParseDataTypeExpression(*Node, 0, IgnoreMissing)) return nullptr;
    auto Positioned = P.GetNewExpToken();  // from the saved mark (the column name) on
    Positioned->FTokenType = etFIELD;
    Positioned->FTokenOperator = eoFIELD;
    Positioned->FDataType = Node->FDataType;
    Positioned->FSubType = Node->FSubType;
    Positioned->FDataDecimals = Node->FDataDecimals;
    Positioned->SetDataSize(Node->FDataSize);
    for (uint32_t I = 0; I < Node->ArgumentCount(); ++I) {
        if (Node->FArgumentExpTokens[I])
            Positioned->SetArgumentExpToken(I, std::move(Node->FArgumentExpTokens[I]));
    }
    // The length, precision and scale are checked by the verifier's rule for column types,
    // which also sizes the node.
    Verifier().VerifyDataTypeToken(*Positioned);
    Field.FDataType = Positioned->FDataType;
    Field.FSubType = Positioned->FSubType;
    Field.FLength = 0;
    if (const TOMBRIXExprToken* Length = Positioned->GetArgumentExpToken(1)) IsPosition(*Length, Field.FLength);
    Field.FDecimals = Positioned->FDataDecimals;
    return Positioned;
}

// name type attributes (CREATE TABLE, ALTER TABLE ADD).
void TOMBRIXQueryManager::ParseColumnDefinition(TOMBRIXCreateField& Field, bool Redefine) {
    TOMBRIXExprParser& P = Parser();
    P.MarkSaveToken();
    Field.FFieldName = TakeName(P, "column name");
    if (!Redefine) {
        Field.FExpressionTokens = ParseDataType(Field, false);
        Field.FExpressionTokens->FFieldName = Field.FFieldName;
        Field.FExpressionLiteral = Field.FExpressionTokens->FTokenLiteral;
    } else {
        // REDEFINE name [type] [newname type]
        Field.FExpressionTokens = ParseDataType(Field, true);
        if (Field.FExpressionTokens) {
            Field.FExpressionTokens->FFieldName = Field.FFieldName;
            Field.FExpressionLiteral = Field.FExpressionTokens->FTokenLiteral;
        }
        static constexpr const char* kAttributes[] = {"AT",      "DESCRIPTION", "NOT", "NULLABLE", "PRIMARY",
                                                      "UNIQUE",  "DEFAULT",     "MIN", "MINIMUM",  "MAX",
                                                      "MAXIMUM", "CHARCASE",    "COMPRESS"};
        bool NewName = P.TokenIsSymbol();
        for (const char* Attribute : kAttributes) {
            if (P.CheckTokenSymbol(Attribute)) NewName = false;
        }
        if (NewName) {
            P.MarkSaveToken();
            Field.FNewFieldName = TakeName(P, "column name");
            TOMBRIXCreateField Renamed;
            Field.FNewExpressionTokens = ParseDataType(Renamed, false);
            Field.FNewExpressionTokens->FFieldName = Field.FNewFieldName;
            Field.FNewExpressionLiteral = Field.FNewExpressionTokens->FTokenLiteral;
            Field.FDataType = Renamed.FDataType;
            Field.FSubType = Renamed.FSubType;
            Field.FLength = Renamed.FLength;
            Field.FDecimals = Renamed.FDecimals;
        }
    }
    // AT n stands after the type (as REDEFINE writes it) or after the attributes (as ADD
    // writes it); either place is taken for both. Positions count from 1.
    auto ParseAt = [&] {
        const uint32_t Line = P.GetCurLine();
        const uint32_t Column = P.GetCurColumn();
        Field.FAtPos = ParseInteger();
        if (Field.FAtPos < 1)
            RaiseAt(Line, Column, "AT column position must be greater than or equal to 1 in " + P.FErrorContext);
    };
    if (SkipSymbol(P, "AT")) ParseAt();
    ParseColumnAttributes(Field, Redefine);
    if (Field.FAtPos == 0 && SkipSymbol(P, "AT")) ParseAt();
}

// In this order, each optional: DESCRIPTION 'text'; NOT NULL | NULLABLE; PRIMARY KEY |
// UNIQUE; DEFAULT v; MIN|MINIMUM v; MAX|MAXIMUM v; CHARCASE UPPER|LOWER|NOCHANGE; COMPRESS n.
void TOMBRIXQueryManager::ParseColumnAttributes(TOMBRIXCreateField& Field, bool Redefine) {
    TOMBRIXExprParser& P = Parser();
    if (SkipSymbol(P, "DESCRIPTION")) {
        Field.FDescription = ParseString("String");
        Field.FDescriptionSet = true;
    }
    if (SkipSymbol(P, "NOT")) {
        ExpectSymbol(P, "NULL");
        Field.FRequired = true;
        Field.FRequiredSet = true;
    } else if (SkipSymbol(P, "NULLABLE")) {
        Field.FRequired = false;
        Field.FRequiredSet = true;
    }
    const bool Primary = P.CheckTokenSymbol("PRIMARY");
    if (Primary || P.CheckTokenSymbol("UNIQUE")) {
        auto Index = std::make_unique<TOMBRIXCreateIndex>();
        Index->FLine = P.GetCurLine();
        Index->FColumn = P.GetCurColumn();
        if (Primary) {
            if (FQueryType == qtCreateTable) CheckSinglePrimaryKey();
            P.NextToken();
            ExpectSymbol(P, "KEY");
        } else {
            P.NextToken();
            Index->FIndexName = Field.FFieldName;
            Index->FUnique = true;
        }
        auto Column = std::make_unique<TOMBRIXCreateIndexField>();
        Column->FFieldName = Field.FFieldName;
        Column->FExpressionLiteral = Field.FFieldName;
        Index->FFieldsList.push_back(std::move(Column));
        if (FQueryType == qtAlterTable) {
            Index->FAddIndex = !Redefine;
            Index->FRedefineIndex = Redefine;
        }
        AddIndex(std::move(Index));
    }
    if (SkipSymbol(P, "DEFAULT")) {
        Field.FDefaultValue = ParseColumnValue("default expression");
        Field.FDefaultValueSet = true;
    }
    if (SkipSymbol(P, "MIN") || SkipSymbol(P, "MINIMUM")) {
        Field.FMinimumValue = ParseColumnValue("minimum expression");
        Field.FMinimumValueSet = true;
    }
    if (SkipSymbol(P, "MAX") || SkipSymbol(P, "MAXIMUM")) {
        Field.FMaximumValue = ParseColumnValue("maximum expression");
        Field.FMaximumValueSet = true;
    }
    if (SkipSymbol(P, "CHARCASE")) {
        if (SkipSymbol(P, "UPPER")) Field.FCharCase = ccUpperCase;
        else if (SkipSymbol(P, "LOWER")) Field.FCharCase = ccLowerCase;
        else if (SkipSymbol(P, "NOCHANGE")) Field.FCharCase = ccNoChange;
        else P.ExpectedExpressionError("UPPER, LOWER, or NOCHANGE");
        Field.FCharCaseSet = true;
    }
    if (SkipSymbol(P, "COMPRESS")) {
        Field.FCompression = ParseInteger();
        Field.FCompressionSet = true;
    }
}

// A default, minimum or maximum: CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP,
// CURRENT_GUID, TRUE, FALSE, a string, or a number with an optional sign. Answers the text a
// field definition stores (a "+" sign is dropped, a "-" kept).
std::string TOMBRIXQueryManager::ParseColumnValue(const char* Expected) {
    TOMBRIXExprParser& P = Parser();
    std::string Sign;
    if (P.CheckToken('-') || P.CheckToken('+')) {
        if (P.CheckToken('-')) Sign = "-";
        P.NextToken();
        if (!P.CheckToken(OMBRIX_TOKEN_INTEGER) && !P.CheckToken(OMBRIX_TOKEN_REAL)) P.ExpectedExpressionError(Expected);
    }
    std::string Text;
    if (P.CheckToken(OMBRIX_TOKEN_INTEGER) || P.CheckToken(OMBRIX_TOKEN_REAL)) {
        Text = Sign + P.TokenLiteralString();
    } else if (P.TokenIsString()) {
        Text = P.TokenAsString();
    } else {
        static constexpr const char* kKeywords[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
                                                    "CURRENT_GUID", "TRUE",         "FALSE"};
        for (const char* Keyword : kKeywords) {
            if (P.CheckTokenSymbol(Keyword)) Text = Keyword;
        }
        if (Text.empty()) P.ExpectedExpressionError(Expected);
    }
    P.NextToken();
    return Text;
}

// ( column [ASC|ASCENDING|DESC|DESCENDING] {, ...} )
void TOMBRIXQueryManager::ParseIndexColumns(TOMBRIXCreateIndex& Index) {
    TOMBRIXExprParser& P = Parser();
    P.ErrorIfNotSkipToken('(');
    do {
        auto Column = std::make_unique<TOMBRIXCreateIndexField>();
        Column->FExpressionTokens = ParseColumnName(false, false);
        Column->FFieldName = Column->FExpressionTokens->FFieldName;
        Column->FExpressionLiteral = Column->FExpressionTokens->FTokenLiteral;
        if (SkipSymbol(P, "ASC") || SkipSymbol(P, "ASCENDING")) {
            Column->FDescending = false;
        } else if (SkipSymbol(P, "DESC") || SkipSymbol(P, "DESCENDING")) {
            Column->FDescending = true;
        }
        Index.FFieldsList.push_back(std::move(Column));
    } while (P.SkipToken(','));
    P.ErrorIfNotSkipToken(')');
}

// [COMPRESS FULL|DUPBYTE|TRAILBYTE|NONE] [NOKEYSTATS]
void TOMBRIXQueryManager::ParseIndexOptions(TOMBRIXCreateIndex& Index) {
    TOMBRIXExprParser& P = Parser();
    if (SkipSymbol(P, "COMPRESS")) {
        if (SkipSymbol(P, "FULL")) Index.FCompressionLevel = icFull;
        else if (SkipSymbol(P, "DUPBYTE")) Index.FCompressionLevel = icDuplicateByte;
        else if (SkipSymbol(P, "TRAILBYTE")) Index.FCompressionLevel = icTrailingByte;
        else if (SkipSymbol(P, "NONE")) Index.FCompressionLevel = icNone;
        else P.ExpectedExpressionError("FULL, DUPBYTE, TRAILBYTE, or NONE");
    }
    if (SkipSymbol(P, "NOKEYSTATS")) Index.FNoKeyStats = true;
}

// [CONSTRAINT name] [UNIQUE] [NOCASE] PRIMARY KEY (columns) [COMPRESS level] [NOKEYSTATS]
// (UNIQUE and NOCASE in either order). The constraint name is read and not kept.
void TOMBRIXQueryManager::ParseConstraint(TOMBRIXCreateIndex& Index) {
    TOMBRIXExprParser& P = Parser();
    Index.FLine = P.GetCurLine();
    Index.FColumn = P.GetCurColumn();
    if (SkipSymbol(P, "CONSTRAINT")) TakeName(P, "constraint name");
    for (;;) {
        if (!Index.FUnique && SkipSymbol(P, "UNIQUE")) Index.FUnique = true;
        else if (!Index.FCaseInsensitive && SkipSymbol(P, "NOCASE")) Index.FCaseInsensitive = true;
        else break;
    }
    P.ErrorIfNotSymbol("PRIMARY");
    if (FQueryType == qtCreateTable) CheckSinglePrimaryKey();
    P.NextToken();
    ExpectSymbol(P, "KEY");
    ParseIndexColumns(Index);
    ParseIndexOptions(Index);
}

// CREATE TABLE declares at most one primary key; a second PRIMARY is refused where it stands.
void TOMBRIXQueryManager::CheckSinglePrimaryKey() {
    for (const auto& Index : FCreateIndexes) {
        if (Index->IsPrimary()) Parser().InvalidExpressionError();
    }
}

// CREATE TABLE keeps its primary index first.
void TOMBRIXQueryManager::AddIndex(std::unique_ptr<TOMBRIXCreateIndex> Index) {
    if (FQueryType == qtCreateTable && Index->IsPrimary()) {
        FCreateIndexes.insert(FCreateIndexes.begin(), std::move(Index));
    } else {
        FCreateIndexes.push_back(std::move(Index));
    }
}

// A constraint starts here (Ahead tokens after the current one): CONSTRAINT, PRIMARY,
// UNIQUE or NOCASE, unless a data type follows the word (then it names a column).
bool TOMBRIXQueryManager::AtConstraint(uint32_t Ahead) const {
    const TOMBRIXExprParser& P = Parser();
    const TPeek First = TokenAt(P, Ahead);
    if (!First.IsSymbol("CONSTRAINT") && !First.IsSymbol("PRIMARY") && !First.IsSymbol("UNIQUE") &&
        !First.IsSymbol("NOCASE"))
        return false;
    return !IsDataTypeName(TokenAt(P, Ahead + 1));
}

// A table option starts here (Ahead tokens after the current one): one of the options'
// first words, unless a data type follows it (then it names a column). LAST AUTOINC is an
// option only with its number, as a column named Last may have the type AUTOINC.
bool TOMBRIXQueryManager::AtTableOption(uint32_t Ahead) const {
    static constexpr const char* kFirstWords[] = {"TEXT",   "DESCRIPTION", "INDEX", "BLOB",
                                                  "LOCALE", "ENCRYPTED",   "USER",  "LAST"};
    const TOMBRIXExprParser& P = Parser();
    const TPeek First = TokenAt(P, Ahead);
    bool Option = false;
    for (const char* Word : kFirstWords) {
        if (First.IsSymbol(Word)) Option = true;
    }
    if (!Option) return false;
    const TPeek Second = TokenAt(P, Ahead + 1);
    if (First.IsSymbol("LAST") && Second.IsSymbol("AUTOINC")) return TokenAt(P, Ahead + 2).Kind == OMBRIX_TOKEN_INTEGER;
    return !IsDataTypeName(Second);
}

// Each optional, in this order: TEXT INDEX (...) [STOP WORDS 's'] [SPACE CHARS 's']
// [INCLUDE CHARS 's']; DESCRIPTION 's'; INDEX PAGE SIZE n; BLOB BLOCK SIZE n; LOCALE ...;
// ENCRYPTED WITH 's'; USER MAJOR VERSION n and USER MINOR VERSION n (either order);
// LAST AUTOINC n.
void TOMBRIXQueryManager::ParseTableOptions() {
    TOMBRIXExprParser& P = Parser();
    if (P.CheckTokenSymbol("TEXT")) ParseTextIndex();
    if (SkipSymbol(P, "DESCRIPTION")) {
        FDescription = ParseString("String");
        FDescriptionSet = true;
    }
    if (SkipSymbol(P, "INDEX")) {
        ExpectSymbol(P, "PAGE");
        ExpectSymbol(P, "SIZE");
        FIndexPageSize = ParseInteger();
        FIndexPageSizeSet = true;
    }
    if (SkipSymbol(P, "BLOB")) {
        ExpectSymbol(P, "BLOCK");
        ExpectSymbol(P, "SIZE");
        FBlobBlockSize = ParseInteger();
        FBlobBlockSizeSet = true;
    }
    if (P.CheckTokenSymbol("LOCALE")) ParseLocale();
    if (P.CheckTokenSymbol("ENCRYPTED")) ParseEncryption();
    for (int Versions = 0; Versions < 2 && SkipSymbol(P, "USER"); ++Versions) {
        if (SkipSymbol(P, "MAJOR")) {
            ExpectSymbol(P, "VERSION");
            FUserMajorVersion = ParseInteger();
            FUserMajorVersionSet = true;
        } else if (SkipSymbol(P, "MINOR")) {
            ExpectSymbol(P, "VERSION");
            FUserMinorVersion = ParseInteger();
            FUserMinorVersionSet = true;
        } else {
            P.ExpectedExpressionError("MAJOR or MINOR");
        }
    }
    if (SkipSymbol(P, "LAST")) {
        ExpectSymbol(P, "AUTOINC");
        FLastAutoInc = ParseInteger();
    }
}

// TEXT INDEX ( column {, column} ) [STOP WORDS 'words'] [SPACE CHARS 'c'] [INCLUDE CHARS 'c']
void TOMBRIXQueryManager::ParseTextIndex() {
    TOMBRIXExprParser& P = Parser();
    auto Index = std::make_unique<TOMBRIXCreateIndex>();
    Index->FLine = P.GetCurLine();
    Index->FColumn = P.GetCurColumn();
    ExpectSymbol(P, "TEXT");
    ExpectSymbol(P, "INDEX");
    Index->FTextIndex = true;
    Index->FIndexName = "Sys Text";
    Index->FCompressionLevel = icFull;
    P.ErrorIfNotSkipToken('(');
    do {
        auto Column = std::make_unique<TOMBRIXCreateIndexField>();
        Column->FExpressionTokens = ParseColumnName(false, false);
        Column->FFieldName = Column->FExpressionTokens->FFieldName;
        Column->FExpressionLiteral = Column->FExpressionTokens->FTokenLiteral;
        Index->FFieldsList.push_back(std::move(Column));
    } while (P.SkipToken(','));
    P.ErrorIfNotSkipToken(')');
    auto Characters = [&](TOMBRIXCharacterSet& Set) {
        Set.reset();
        for (const char C : ParseString("String")) Set.set(static_cast<uint8_t>(C));
    };
    if (SkipSymbol(P, "STOP")) {
        ExpectSymbol(P, "WORDS");
        FStopWords = ParseString("String");
        FStopWordsSet = true;
    }
    if (SkipSymbol(P, "SPACE")) {
        ExpectSymbol(P, "CHARS");
        Characters(FSpaceChars);
        FSpaceCharsSet = true;
    }
    if (SkipSymbol(P, "INCLUDE")) {
        ExpectSymbol(P, "CHARS");
        Characters(FIncludeChars);
        FIncludeCharsSet = true;
    }
    FCreateTextIndex = std::move(Index);
}

// CREATE TABLE [IF NOT EXISTS] table ( columndef {, columndef} [, constraint] [options] )
//
// The column list ends at ")", or after a comma at a constraint or a table option (each
// recognised by its first two words, so that a column may be named like the keyword).
void TOMBRIXQueryManager::ParseCreateTable() {
    TOMBRIXExprParser& P = Parser();
    ParseIfNotExists();
    ParseTargetTable();
    P.ErrorIfNotSkipToken('(');
    int32_t Number = 0;
    for (;;) {
        auto Field = std::make_unique<TOMBRIXCreateField>();
        Field->FFieldNum = ++Number;
        ParseColumnDefinition(*Field, false);
        FCreateFields.push_back(std::move(Field));
        if (!P.CheckToken(',') || AtConstraint(1) || AtTableOption(1)) break;
        P.NextToken();
    }
    if (P.CheckToken(',') && AtConstraint(1)) {
        P.NextToken();
        auto Index = std::make_unique<TOMBRIXCreateIndex>();
        ParseConstraint(*Index);
        AddIndex(std::move(Index));
    }
    if (P.CheckToken(',') && AtTableOption(1)) P.NextToken();
    ParseTableOptions();
    P.ErrorIfNotSkipToken(')');
}

// ALTER TABLE [IF EXISTS] table change {, change} [options] [NOBACKUP]
//   change: ADD [COLUMN] [IF NOT EXISTS] columndef [AT n]
//         | REDEFINE [COLUMN] [IF EXISTS] name [type] [newname type] [AT n] [attributes]
//         | DROP [COLUMN] [IF EXISTS] name
//         | ADD | REDEFINE constraint
//         | DROP [CONSTRAINT name] PRIMARY KEY
// When only table options or NOBACKUP follow the table, the change list may be empty.
void TOMBRIXQueryManager::ParseAlterTable() {
    TOMBRIXExprParser& P = Parser();
    ParseIfExists();
    ParseTargetTable();
    bool First = true;
    for (;;) {
        const bool Add = P.CheckTokenSymbol("ADD");
        const bool Redefine = P.CheckTokenSymbol("REDEFINE");
        const bool Drop = P.CheckTokenSymbol("DROP");
        if (!Add && !Redefine && !Drop) {
            if (First && (AtTableOption(0) || P.CheckTokenSymbol("NOBACKUP"))) break;
            P.ExpectedExpressionError("ADD, DROP, or REDEFINE");
        }
        First = false;
        P.NextToken();
        if (Drop && (P.CheckTokenSymbol("CONSTRAINT") ||
                     (P.CheckTokenSymbol("PRIMARY") && PeekToken(P, 1).IsSymbol("KEY")))) {
            auto Index = std::make_unique<TOMBRIXCreateIndex>();
            Index->FLine = P.GetCurLine();
            Index->FColumn = P.GetCurColumn();
            if (SkipSymbol(P, "CONSTRAINT")) TakeName(P, "constraint name");
            ExpectSymbol(P, "PRIMARY");
            ExpectSymbol(P, "KEY");
            Index->FDropIndex = true;
            FCreateIndexes.push_back(std::move(Index));
        } else if (!Drop && AtConstraint(0)) {
            auto Index = std::make_unique<TOMBRIXCreateIndex>();
            ParseConstraint(*Index);
            Index->FAddIndex = Add;
            Index->FRedefineIndex = Redefine;
            FCreateIndexes.push_back(std::move(Index));
        } else {
            auto Field = std::make_unique<TOMBRIXCreateField>();
            SkipSymbol(P, "COLUMN");
            if (P.CheckTokenSymbol("IF") && PeekToken(P, 1).Kind == OMBRIX_TOKEN_SYMBOL) {
                P.NextToken();
                if (Add) {
                    ExpectSymbol(P, "NOT");
                    Field->FOnlyIfNotExists = true;
                } else {
                    Field->FOnlyIfExists = true;
                }
                ExpectSymbol(P, "EXISTS");
            }
            if (Drop) {
                Field->FFieldName = TakeName(P, "column name");
                Field->FDropField = true;
            } else {
                ParseColumnDefinition(*Field, Redefine);
                Field->FAddField = Add;
                Field->FRedefineField = Redefine;
            }
            FCreateFields.push_back(std::move(Field));
        }
        if (!P.CheckToken(',')) break;
        if (AtTableOption(1) || PeekToken(P, 1).IsSymbol("NOBACKUP")) {
            P.NextToken();
            break;
        }
        P.NextToken();
    }
    ParseTableOptions();
    if (SkipSymbol(P, "NOBACKUP")) FNoBackups = true;
}

// CREATE [UNIQUE] [NOCASE] INDEX [IF NOT EXISTS] name ON table ( columns ) [COMPRESS level]
// [NOKEYSTATS]
void TOMBRIXQueryManager::ParseCreateIndex() {
    TOMBRIXExprParser& P = Parser();
    ParseIfNotExists();
    auto Index = std::make_unique<TOMBRIXCreateIndex>();
    Index->FLine = P.GetCurLine();
    Index->FColumn = P.GetCurColumn();
    // "CREATE INDEX ON t (...)" lacks the name (an index named ON is followed by ON).
    if (P.CheckTokenSymbol("ON") && !PeekToken(P, 1).IsSymbol("ON")) P.ExpectedExpressionError("index name");
    Index->FIndexName = TakeName(P, "index name");
    Index->FUnique = FUniqueIndex;
    Index->FCaseInsensitive = FNoCaseIndex;
    Index->FAddIndex = true;
    ExpectSymbol(P, "ON");
    ParseTargetTable();
    ParseIndexColumns(*Index);
    ParseIndexOptions(*Index);
    FCreateIndexes.push_back(std::move(Index));
}

// The table a statement names, placed where its name starts.
TOMBRIXSourceTable& TOMBRIXQueryManager::ParseTargetTable() {
    TOMBRIXExprParser& P = Parser();
    const uint32_t Line = P.GetCurLine();
    const uint32_t Column = P.GetCurColumn();
    return AddSourceTable(ParseTableName(), Line, Column);
}

// DROP INDEX [IF EXISTS] table.indexname
void TOMBRIXQueryManager::ParseDropIndex() {
    TOMBRIXExprParser& P = Parser();
    ParseIfExists();
    ParseTargetTable();
    P.ErrorIfNotSkipToken('.');
    auto Index = std::make_unique<TOMBRIXCreateIndex>();
    Index->FLine = P.GetCurLine();
    Index->FColumn = P.GetCurColumn();
    Index->FIndexName = TakeName(P, "index name");
    Index->FDropIndex = true;
    FCreateIndexes.push_back(std::move(Index));
}

// DROP, EMPTY, OPTIMIZE, VERIFY, REPAIR, UPGRADE and RENAME TABLE:
//   ... TABLE [IF EXISTS] table, then OPTIMIZE [ON index] [NOBACKUP], REPAIR
//   [FORCEINDEXREBUILD], RENAME TO newtable.
void TOMBRIXQueryManager::ParseTableStatement() {
    TOMBRIXExprParser& P = Parser();
    ParseIfExists();
    ParseTargetTable();
    switch (FQueryType) {
        case qtOptimizeTable:
            if (SkipSymbol(P, "ON")) FResultIndexName = TakeName(P, "index name");
            if (SkipSymbol(P, "NOBACKUP")) FNoBackups = true;
            break;
        case qtRepairTable:
            if (SkipSymbol(P, "FORCEINDEXREBUILD")) FForceIndexRebuild = true;
            break;
        case qtRenameTable:
            ExpectSymbol(P, "TO");
            FNewResultTableName = ParseTableName();
            break;
        default:
            break;
    }
}

// EXPORT TABLE [IF EXISTS] table [EXCLUSIVE] TO file options
// IMPORT TABLE [IF EXISTS] table [EXCLUSIVE] FROM file options
//   options: [DELIMITER 'c'] [WITH HEADERS] [COLUMNS (c {, c})] [DATE 'f'] [TIME 'f'] [DECIMAL 'c']
void TOMBRIXQueryManager::ParseExportImport() {
    TOMBRIXExprParser& P = Parser();
    ParseIfExists();
    TOMBRIXSourceTable& Table = ParseTargetTable();
    if (SkipSymbol(P, "EXCLUSIVE")) {
        Table.FExclusive = true;
        FResultExclusive = true;
    }
    ExpectSymbol(P, FQueryType == qtExportTable ? "TO" : "FROM");
    FResultFile = TakeName(P, "file name");
    if (SkipSymbol(P, "DELIMITER")) FDelimiter = ParseString("String");
    if (SkipSymbol(P, "WITH")) {
        ExpectSymbol(P, "HEADERS");
        FHeaders = true;
    }
    if (SkipSymbol(P, "COLUMNS")) {
        P.ErrorIfNotSkipToken('(');
        do {
            FFields.push_back(TakeName(P, "column name"));
        } while (P.SkipToken(','));
        P.ErrorIfNotSkipToken(')');
    }
    if (SkipSymbol(P, "DATE")) FDateFormat = ParseString("date format string");
    if (SkipSymbol(P, "TIME")) FTimeFormat = ParseString("time format string");
    if (SkipSymbol(P, "DECIMAL")) FDecSeparator = ParseString("String");
}

// START TRANSACTION [WITH table {, table}] | ROLLBACK [WORK] | COMMIT [WORK] [FLUSH]
void TOMBRIXQueryManager::ParseTransaction() {
    TOMBRIXExprParser& P = Parser();
    switch (FQueryType) {
        case qtStartTransaction:
            if (SkipSymbol(P, "WITH")) {
                do {
                    FTransactionTables.push_back(ParseTableName());
                } while (P.SkipToken(','));
            }
            break;
        case qtRollback:
            SkipSymbol(P, "WORK");
            break;
        default:
            SkipSymbol(P, "WORK");
            if (SkipSymbol(P, "FLUSH")) FCommitFlush = true;
            break;
    }
}

}  // namespace ombrix
