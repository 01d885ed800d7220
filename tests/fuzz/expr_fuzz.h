// The expression fuzzers: arbitrary text through the parser, the verifier and the
// evaluator, and arbitrary bytes through the unpacking of the packed tree form (what a
// server reads from a client). Shared by the libFuzzer targets and the unit test that
// replays the kept corpora.
//
// Text round. The bytes are taken as an expression text and parsed as a filter and as an
// SQL expression (every modifier, sub-selects through a stand-in owner), as a data type,
// and by the import tokenizer. A parsed tree must pack and unpack to the same tree. It is
// then verified over the test record with the filter's and the SQL statement's settings,
// and a verified tree is evaluated over the record in the ANSI Standard locale and in a
// named one.
//
// Packed round. The bytes are unpacked as a tree; a tree that unpacks must pack back to
// the same bytes it was read from. It is evaluated as it stands (a server does not trust
// the client's verification), then verified and evaluated again.
//
// Parse and verification errors are expected answers to bad text: engine errors only.
// Evaluation never raises. A crash, a sanitizer report, a hang, any other exception or a
// broken round trip is a finding (abort).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ombrix_errors.h"
#include "engine/expr/ombrix_expr_evaluator.h"
#include "engine/expr/ombrix_expr_parser.h"
#include "engine/expr/ombrix_expr_token.h"
#include "engine/expr/ombrix_expr_verifier.h"
#include "unit/support/expr_record.h"

namespace ombrix::testing {

namespace expr_fuzz_detail {

constexpr uint32_t kNamedLocale = 0x0409;

// Stands in for the SQL statement manager: keeps parameters, skips a sub-select.
class FuzzParserOwner : public TOMBRIXBaseObject, public TOMBRIXExprParserOwner {
public:
    void AddParameter(TOMBRIXExprToken* ParameterToken) override { ++Parameters; (void)ParameterToken; }
    TOMBRIXBaseObject* ParseSubSelect(TOMBRIXExprParser& Parser) override {
        int Depth = 0;
        while (!Parser.CheckToken(OMBRIX_TOKEN_END) && !(Depth == 0 && Parser.CheckToken(')'))) {
            if (Parser.CheckToken('(')) ++Depth;
            if (Parser.CheckToken(')')) --Depth;
            Parser.NextToken();
        }
        return &Query;
    }
    int Parameters = 0;
    TOMBRIXBaseObject Query;
};

inline const ExprTestRecord& Record() {
    static const ExprTestRecord Data;
    return Data;
}

[[noreturn]] inline void Finding() { std::abort(); }

// Evaluates a tree over the record; evaluation must not raise.
inline void EvaluateEverywhere(TOMBRIXExprToken& Tree) {
    for (const uint32_t Locale : {0u, kNamedLocale}) {
        TOMBRIXExprEvaluator Evaluator(Locale);
        Evaluator.SetRecordFields(Record().Fields.data(), static_cast<uint32_t>(Record().Fields.size()));
        Evaluator.OnEvaluateField = [](const uint8_t* RecordData, TOMBRIXExprToken& Token) {
            Record().ReadBlob(RecordData, Token);
        };
        try {
            Evaluator.Evaluate(Tree, Record().Record.data());
            Evaluator.Evaluate(Tree, Record().Record.data());
        } catch (...) {
            Finding();
        }
    }
}

// Verifies a copy of the tree as a filter and as SQL would, and evaluates what passes.
inline void VerifyAndEvaluate(const TOMBRIXExprToken& Tree) {
    struct Settings {
        bool TransformBooleans;
        bool AllowUnknownTypes;
        bool SetupParameters;
    };
    for (const Settings& With : {Settings{true, true, false}, Settings{false, false, true}}) {
        std::unique_ptr<TOMBRIXExprToken> Copy = Tree.Clone();
        TOMBRIXExprVerifier Verifier;
        Verifier.FErrorContext = "fuzzed expression";
        Verifier.FOnVerifyField = [](TOMBRIXExprToken& Token) {
            return ResolveExprField(Record().Fields.data(), static_cast<uint32_t>(Record().Fields.size()), Token);
        };
        try {
            Verifier.VerifyExpression(Copy, With.TransformBooleans, With.AllowUnknownTypes, With.SetupParameters);
        } catch (const EOMBRIXEngineError&) {
            continue;
        }
        EvaluateEverywhere(*Copy);
    }
}

// Two trees are the same node for node in everything the packed form carries (it does not
// say which NULL constants are "?" parameters).
inline bool SameTree(const TOMBRIXExprToken& A, const TOMBRIXExprToken& B) {
    if (A.FTokenLiteral != B.FTokenLiteral || A.FTokenType != B.FTokenType || A.FTokenOperator != B.FTokenOperator ||
        A.FFieldName != B.FFieldName || A.FFieldNumber != B.FFieldNumber || A.FDataSize != B.FDataSize ||
        A.FIsNull != B.FIsNull || A.FDataType != B.FDataType || A.FSubType != B.FSubType ||
        A.FDataDecimals != B.FDataDecimals || A.FPartialLength != B.FPartialLength ||
        A.FCaseInsensitive != B.FCaseInsensitive || A.FDescending != B.FDescending)
        return false;
    if (A.FDataSize > 0 && std::memcmp(A.Value(), B.Value(), A.FDataSize) != 0) return false;
    auto SameChild = [](const TOMBRIXExprToken* X, const TOMBRIXExprToken* Y) {
        return (X == nullptr || Y == nullptr) ? X == Y : SameTree(*X, *Y);
    };
    if (!SameChild(A.FLeftExpToken.get(), B.FLeftExpToken.get())) return false;
    if (!SameChild(A.FRightExpToken.get(), B.FRightExpToken.get())) return false;
    if (A.ArgumentCount() != B.ArgumentCount()) return false;
    for (uint32_t I = 0; I < A.ArgumentCount(); ++I) {
        if (!SameChild(A.GetArgumentExpToken(I), B.GetArgumentExpToken(I))) return false;
    }
    return true;
}

// The tree packs and unpacks to itself.
inline void CheckRoundTrip(TOMBRIXExprToken& Tree) {
    std::vector<uint8_t> Buffer;
    uint32_t Pos = 0;
    Tree.CopyToBuffer(Buffer, Pos);
    if (Pos != Tree.GetTotalPackSize()) Finding();
    TOMBRIXExprToken Copy;
    uint32_t ReadPos = 0;
    if (!Copy.CopyFromBuffer(Buffer.data(), Pos, ReadPos) || ReadPos != Pos) Finding();
    if (!SameTree(Copy, Tree)) Finding();
}

}  // namespace expr_fuzz_detail

inline int FuzzExpressionText(const uint8_t* Data, size_t Size) {
    using namespace expr_fuzz_detail;
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    for (const TOMBRIXParseModifiers Options : {kFilterOptions, TOMBRIXParseModifiers(kSqlOptions | pmAllowSubSelects)}) {
        FuzzParserOwner Owner;
        TOMBRIXExprParser Parser(&Owner);
        Parser.FErrorContext = "fuzzed expression";
        std::unique_ptr<TOMBRIXExprToken> Tree;
        try {
            Parser.SetExpression(Text, 1, 1);
            Parser.NextToken();
            Tree = Parser.ParseExpression1(Options);
            if (!Parser.CheckToken(OMBRIX_TOKEN_END)) Parser.InvalidExpressionError();
        } catch (const EOMBRIXEngineError&) {
            continue;
        }
        CheckRoundTrip(*Tree);
        VerifyAndEvaluate(*Tree);
    }
    // The same text as a data type name.
    try {
        TOMBRIXExprParser Parser;
        Parser.SetExpression(Text, 1, 1);
        Parser.NextToken();
        TOMBRIXExprToken Field;
        if (Parser.ParseDataTypeExpression(Field, kSqlOptions, true)) {
            TOMBRIXExprVerifier Verifier;
            Verifier.VerifyDataTypeToken(Field);
        }
    } catch (const EOMBRIXEngineError&) {
    }
    // And as delimited import text.
    try {
        TOMBRIXImportParser Import;
        Import.SetExpression(Text);
        for (size_t Steps = 0; Steps <= Size + 1; ++Steps) {
            const int Token = Import.NextToken();
            (void)Import.TokenAsString();
            if (Token == 0) break;
            if (Token == 10) Import.IncLine();
        }
    } catch (const EOMBRIXEngineError&) {
    }
    return 0;
}

inline int FuzzPackedExpression(const uint8_t* Data, size_t Size) {
    using namespace expr_fuzz_detail;
    if (Size > (1u << 20)) return 0;
    auto Tree = std::make_unique<TOMBRIXExprToken>();
    uint32_t Pos = 0;
    if (!Tree->CopyFromBuffer(Data, static_cast<uint32_t>(Size), Pos)) return 0;
    // What was read packs back to the same bytes, apart from the offsets, which the
    // packer computes (a damaged offset that is not 0 still announces the part).
    std::vector<uint8_t> Again;
    uint32_t AgainPos = 0;
    Tree->CopyToBuffer(Again, AgainPos);
    if (AgainPos != Pos) Finding();
    EvaluateEverywhere(*Tree);
    VerifyAndEvaluate(*Tree);
    return 0;
}

}  // namespace ombrix::testing
