// A small record of every kind of column, and the parse-verify-evaluate path of a filter
// over it, for the expression tests and benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ombrix_errors.h"
#include "engine/expr/ombrix_expr_evaluator.h"
#include "engine/expr/ombrix_expr_parser.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/expr/ombrix_expr_verifier.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/support/ombrix_bytes.h"
#include "unit/support/expr_support.h"

namespace ombrix::testing {

// The fields of the test record and their values:
//   qty 42, name 'Alice', price 9.5, amount 123.45 (BCD, 2 places), born 1990-05-17,
//   at 13:45:30.250, stamp 2024-02-29 08:15, flag TRUE, small -7, cnt 65000,
//   big 9000000000, empty NULL (string), nint NULL (integer), note 'memo text' (memo),
//   code 'AB ' (fixed characters), bytes 01 02 03 04, nstamp NULL (timestamp),
//   money 19.99 (currency), utf 'Grüße, 日本' (UTF-8), ancient -0044-03-15.
class ExprTestRecord {
public:
    ExprTestRecord() {
        Add("qty", dtInteger);
        Add("name", dtString, stPlain, 20);
        Add("price", dtFloat);
        Add("amount", dtBCD, stPlain, 0, 2);
        Add("born", dtDate);
        Add("at", dtTime);
        Add("stamp", dtTimestamp);
        Add("flag", dtBoolean);
        Add("small", dtSmallInt);
        Add("cnt", dtWord);
        Add("big", dtLargeInt);
        Add("empty", dtString, stPlain, 10);
        Add("nint", dtInteger);
        Add("note", dtBlob, stMemo);
        Add("code", dtString, stFixedChar, 5);
        Add("bytes", dtBytes, stPlain, 4);
        Add("nstamp", dtTimestamp);
        Add("money", dtFloat, stMoney);
        Add("utf", dtString, stPlain, 40);
        Add("ancient", dtDate);
        Record.assign(RoundRecordLength(FOffset), 0);
        uint8_t* R = Record.data();
        PutInt32Value(Field("qty"), R, 42);
        PutStringValue(Field("name"), R, "Alice");
        PutDoubleValue(Field("price"), R, 9.5);
        PutValueText(Field("amount"), R, "123.45");
        PutValueText(Field("born"), R, "1990-05-17");
        PutValueText(Field("at"), R, "13:45:30.250");
        PutValueText(Field("stamp"), R, "2024-02-29 08:15");
        PutBooleanValue(Field("flag"), R, 1);
        PutSmallIntValue(Field("small"), R, -7);
        PutWordValue(Field("cnt"), R, 65000);
        PutLargeIntValue(Field("big"), R, 9000000000LL);
        PutFieldBlank(Field("empty"), R);
        PutFieldBlank(Field("nint"), R);
        R[Field("note").Offset()] = 1;  // the BLOB has a value; OnEvaluateField supplies it
        PutStringValue(Field("code"), R, "AB ");
        const uint8_t Bytes[4] = {1, 2, 3, 4};
        PutBytesValue(Field("bytes"), R, Bytes, 4);
        PutFieldBlank(Field("nstamp"), R);
        PutDoubleValue(Field("money"), R, 19.99);
        PutStringValue(Field("utf"), R, "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x97\xA5\xE6\x9C\xAC");
        PutValueText(Field("ancient"), R, "-0044-03-15");
    }

    const TOMBRIXFieldDefinition& Field(const std::string& Name) const {
        for (const TOMBRIXFieldDefinition& Definition : Fields) {
            if (Definition.FieldName() == Name) return Definition;
        }
        return Fields.front();
    }

    // The memo's value, as a cursor's field callback hands it over.
    void ReadBlob(const uint8_t* RecordData, TOMBRIXExprToken& Token) const {
        if (Token.FFieldNumber < 1 || Token.FFieldNumber > Fields.size()) {
            Token.SetNull();  // no such column (a tree that did not come from the verifier)
            return;
        }
        const TOMBRIXFieldDefinition& Definition = Fields[Token.FFieldNumber - 1];
        if (FieldIsBlank(Definition, RecordData)) {
            Token.SetDataSize(0);
            Token.FIsNull = true;
            return;
        }
        Token.SetDataSize(static_cast<uint32_t>(Memo.size()) + 1);
        std::memcpy(Token.Value(), Memo.c_str(), Memo.size() + 1);
        Token.FIsNull = false;
    }

    std::vector<TOMBRIXFieldDefinition> Fields;
    std::vector<uint8_t> Record;
    std::string Memo = "memo text";

private:
    void Add(const char* Name, uint8_t Type, uint8_t SubType = stPlain, uint16_t Length = 0, uint8_t Decimals = 0) {
        TOMBRIXFieldDefinition Definition(static_cast<uint16_t>(Fields.size() + 1), Name, Type, SubType, Length,
                                          Decimals);
        Definition.SetOffset(static_cast<uint16_t>(FOffset));
        FOffset += Definition.DataSize() + 1u;
        Fields.push_back(Definition);
    }
    uint32_t FOffset = OMBRIX_RECORD_HEADER_SIZE;
};

// A prepared expression over the test record: parsed and verified as a cursor filter does
// (Boolean rewrite on, unknown types allowed), with an evaluator that reads the record.
class PreparedExpression {
public:
    PreparedExpression(const ExprTestRecord& Data, const std::string& Text, uint32_t LocaleID = 0,
                       TOMBRIXParseModifiers Options = kFilterOptions, bool TransformBooleans = true)
        : FData(Data), Evaluator(LocaleID) {
        TOMBRIXExprParser Parser;
        SetUpFilterParser(Parser);
        Tree = ParseWhole(Parser, Text, Options);
        TOMBRIXExprVerifier Verifier;
        Verifier.FErrorCode = OMBRIX_INVALIDFILTER;
        Verifier.FErrorTableName = "Orders";
        Verifier.FErrorContext = "filter expression";
        Verifier.FOnVerifyField = [this](TOMBRIXExprToken& Token) {
            return ResolveExprField(FData.Fields.data(), static_cast<uint32_t>(FData.Fields.size()), Token);
        };
        Verifier.VerifyExpression(Tree, TransformBooleans, true, false);
        Evaluator.SetRecordFields(FData.Fields.data(), static_cast<uint32_t>(FData.Fields.size()));
        Evaluator.OnEvaluateField = [this](const uint8_t* RecordData, TOMBRIXExprToken& Token) {
            FData.ReadBlob(RecordData, Token);
        };
    }

    TOMBRIXExprToken& Evaluate(const uint8_t* RecordData) {
        Evaluator.Evaluate(*Tree, RecordData);
        return *Tree;
    }
    TOMBRIXExprToken& Evaluate() { return Evaluate(FData.Record.data()); }

    std::unique_ptr<TOMBRIXExprToken> Tree;

private:
    const ExprTestRecord& FData;

public:
    TOMBRIXExprEvaluator Evaluator;
};

// The type and value of a node: "i:42", "s:'Alice'", "f:null", ...
inline std::string DescribeValue(const TOMBRIXExprToken& Token) {
    std::string Tag;
    switch (Token.FDataType) {
        case dtInteger: Tag = "i"; break;
        case dtSmallInt: Tag = "si"; break;
        case dtWord: Tag = "w"; break;
        case dtLargeInt: Tag = "l"; break;
        case dtFloat: Tag = Token.FSubType == stMoney ? "m" : "f"; break;
        case dtBCD: Tag = "bcd"; break;
        case dtString:
            Tag = Token.FSubType == stFixedChar ? "fc" : (Token.FSubType == stGUID ? "g" : "s");
            break;
        case dtBlob: Tag = Token.FSubType == stMemo ? "memo" : "blob"; break;
        case dtBoolean: Tag = "b"; break;
        case dtDate: Tag = "d"; break;
        case dtTime: Tag = "t"; break;
        case dtTimestamp: Tag = "ts"; break;
        case dtBytes: Tag = "by"; break;
        case dtVarBytes: Tag = "vb"; break;
        default: Tag = "?"; break;
    }
    if (Token.FIsNull) return Tag + ":null";
    std::string Text;
    if (IsExprBytesType(Token.FDataType)) {
        static const char kHex[] = "0123456789ABCDEF";
        for (uint32_t I = 0; I < Token.FDataSize; ++I) {
            Text += kHex[Token.Value()[I] >> 4];
            Text += kHex[Token.Value()[I] & 15];
        }
        return Tag + ":" + Text;
    }
    FormatExprValue(Token.FDataType, Token.FSubType, Token.Value(), Token.FDataSize, Text);
    const bool Quoted = Token.FDataType == dtString || Token.FDataType == dtBlob || IsExprBytesType(Token.FDataType);
    return Tag + ":" + (Quoted ? "'" + Text + "'" : Text);
}

}  // namespace ombrix::testing
