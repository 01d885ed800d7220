// Evaluation of verified expression trees against record buffers.
//
// Evaluate computes a node's value into its FValue and FIsNull, evaluating the children it
// needs first; the root's value is the expression's value, and a filter record passes when
// the root's 16-bit value is not 0. Evaluation never fails on data: NULL operands, division
// by zero, overflow, domain errors of the mathematical functions and values that cannot be
// converted give NULL (FInvalidValue marks the last three).
//
// Column values come straight from the record buffer when the evaluator knows the
// record's field definitions (SetRecordFields), otherwise, and for BLOB and computed
// fields, from OnEvaluateField. What the verifier decided is used as it stands: each
// node's type, how it combines its operands (FEvalKind), and which subtrees are constant
// (computed once per locale and kept). LIKE patterns are compiled once while the pattern
// does not change, and the constant side of a locale comparison is prepared once. A node's
// value buffer is sized by the verifier, so nothing is allocated per record except for
// values that have no fixed size (BLOB and memo values, text search, custom functions).
//
// Strings compare as the engine's string comparison: in the ANSI Standard locale (0) by
// bytes (the shorter of two texts that agree is smaller), in any other locale by the
// locale's collation ignoring non-spacing marks; case-insensitive comparison is asked by
// etCOMPARE nodes only. Upper and lower casing follow the locale (ASCII letters only in
// locale 0). A character is one byte in a named locale and a UTF-8 sequence in locale 0
// (ombrix_expr_values.h).
//
// Thread safety: an evaluator and the trees it evaluates belong to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ombrix_expr_token.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_text_index.h"
#include "engine/support/ombrix_base.h"
#include "engine/support/ombrix_locale_string_list.h"

namespace ombrix {

// Puts the value and NULL state of a field node's column in the record into the node (a
// BLOB's whole value, a memo with a terminator; the node's FDataSize is the value's size).
using TOMBRIXEvaluateFieldEvent = std::function<void(const uint8_t* RecordData, TOMBRIXExprToken& FieldToken)>;

// The full-text parameters of the table behind a column, for TEXTSEARCH and TEXTOCCURS.
struct TOMBRIXTextSearchParams {
    std::string TableName;
    std::string FieldName;
    uint32_t LocaleID = 0;
    TOMBRIXLocaleStringList StopWords;
    TOMBRIXCharSet SpaceChars{};
    TOMBRIXCharSet IncludeChars{};
};
// Fills Params for the column of a field node; false when no table stands behind it.
using TOMBRIXTextSearchParamsEvent =
    std::function<bool(const TOMBRIXExprToken& ColumnToken, TOMBRIXTextSearchParams& Params)>;
// The last auto-increment value of the named table; false when no table is bound.
using TOMBRIXLastAutoIncEvent = std::function<bool(const std::string& TableName, int32_t& Value)>;
// Whether the sub-select of an IN (SELECT ...) or EXISTS node, filtered by the node's
// argument 0 for IN, has at least one record.
using TOMBRIXSubSelectEvent = std::function<bool(TOMBRIXExprToken& Predicate, const uint8_t* RecordData)>;

// Resolves a field node against a record's field definitions (Fields[i] is field i + 1)
// and the pseudo-fields RecordID and RecordHash: fills FFieldNumber, the type, subtype,
// size and decimals. Answers false for an unknown name. A verifier's FOnVerifyField can
// be made of it.
bool ResolveExprField(const TOMBRIXFieldDefinition* Fields, uint32_t FieldCount, TOMBRIXExprToken& FieldToken);

class TOMBRIXExprEvaluator : public TOMBRIXBaseObject {
public:
    explicit TOMBRIXExprEvaluator(uint32_t LocaleID = 0);
    ~TOMBRIXExprEvaluator() override;

    uint32_t LocaleID() const { return FLocaleID; }
    void SetLocaleID(uint32_t Value);
    // The record layout for reading columns straight from record buffers (kept, not
    // copied: the definitions must outlive the evaluator's use of them).
    void SetRecordFields(const TOMBRIXFieldDefinition* Fields, uint32_t FieldCount);
    // The table whose record is evaluated (names custom function parameters).
    std::string FTableName;

    TOMBRIXEvaluateFieldEvent OnEvaluateField;
    TOMBRIXTextSearchParamsEvent OnTextSearchParams;
    TOMBRIXLastAutoIncEvent OnLastAutoInc;
    TOMBRIXSubSelectEvent OnSubSelect;

    // Evaluates Token against the record; its FValue and FIsNull hold the value.
    void Evaluate(TOMBRIXExprToken& Token, const uint8_t* RecordData);
    // Evaluates a condition: true when the root's 16-bit value is not 0.
    bool EvaluateCondition(TOMBRIXExprToken& Root, const uint8_t* RecordData);

    // The engine's string comparison under the evaluator's locale: -1, 0 or 1.
    // PartialLength: compare only that many leading characters (0: whole texts).
    int CompareStrings(std::string_view A, std::string_view B, uint32_t PartialLength = 0,
                       bool CaseInsensitive = false) const;
    // Whether two characters are equal under the locale, as LIKE compares them
    // (case-sensitive; non-spacing marks ignored in a named locale).
    bool SameCharacter(uint8_t A, uint8_t B) const;

private:
    void ReadField(TOMBRIXExprToken& Token, const uint8_t* RecordData);
    void EvaluateUnary(TOMBRIXExprToken& Token, const uint8_t* RecordData);
    void EvaluateBinary(TOMBRIXExprToken& Token, const uint8_t* RecordData);
    void EvaluateArithmetic(TOMBRIXExprToken& Token, TOMBRIXExprToken& Left, TOMBRIXExprToken& Right);
    void EvaluateExtended(TOMBRIXExprToken& Token, const uint8_t* RecordData);
    void EvaluateFunction(TOMBRIXExprToken& Token, const uint8_t* RecordData);
    bool EvaluateLike(TOMBRIXExprToken& Token, const uint8_t* RecordData);

    // The comparison rules of "=" (both NULL equal, one NULL unequal).
    bool ValuesEqual(const TOMBRIXExprToken& Left, const TOMBRIXExprToken& Right, uint8_t Kind) const;
    // Root compares a plain integer column of the record with a non-NULL integer constant:
    // Result is the comparison's answer and true is returned; false when Root is not such.
    bool CompareColumnDirectly(TOMBRIXExprToken& Root, const uint8_t* RecordData, bool& Result) const;
    // The rules of "<", ">", "<=", ">=": Operator is eoLT .. eoLE.
    bool ValuesOrdered(TOMBRIXExprOperator Operator, const TOMBRIXExprToken& Left, const TOMBRIXExprToken& Right,
                       uint8_t Kind, const TOMBRIXExprToken* CompareNode) const;
    // Orders two non-NULL values.
    int CompareValues(const TOMBRIXExprToken& Left, const TOMBRIXExprToken& Right, uint8_t Kind,
                      const TOMBRIXExprToken* CompareNode) const;
    int CompareTexts(const TOMBRIXExprToken& Left, const TOMBRIXExprToken& Right,
                     const TOMBRIXExprToken* CompareNode) const;
    const uint8_t* CharClasses() const;

    // Where each field's value lies in a record buffer, taken once from its definition.
    struct TFieldSlot {
        uint32_t Indicator = 0;  // offset of the indicator byte
        uint32_t Value = 0;      // offset of the value
        uint32_t Size = 0;       // value bytes
        bool Direct = false;     // read from the buffer (not a BLOB or computed field)
        bool Pseudo = false;     // no indicator: never blank
    };
    static TFieldSlot SlotOf(const TOMBRIXFieldDefinition& Definition);

    uint32_t FLocaleID;
    const TOMBRIXFieldDefinition* FFields = nullptr;
    uint32_t FFieldCount = 0;
    std::vector<TFieldSlot> FSlots;  // one per field, then RecordID and RecordHash
    // Characters equal under the locale share a class (named locales; built on first use).
    mutable std::unique_ptr<std::array<uint8_t, 256>> FCharClasses;
    std::string FScratch;  // text conversions of values without a fixed size
};

// --- Writing results (shared by the evaluator's parts) --------------------------------

// Text into a string or BLOB node: a string is cut to its size on a character boundary of
// the locale; an empty text is NULL.
void SetExprText(TOMBRIXExprToken& Token, std::string_view Text, uint32_t LocaleID);
// An integer into a node of any numeric or boolean type; NULL (and FInvalidValue) when it
// does not fit.
void SetExprInteger(TOMBRIXExprToken& Token, int64_t Value);
// A double into a node of any numeric type or timestamp; NULL when not finite or out of
// range.
void SetExprFloat(TOMBRIXExprToken& Token, double Value);
// Ten-thousandths into a node of any numeric type (BCD rounded to its places).
void SetExprScaled(TOMBRIXExprToken& Token, int64_t Scaled);
void SetExprBoolean(TOMBRIXExprToken& Token, bool Value);
// Converts Source's value into Dest's type, size and decimals (CAST, conditional results,
// aggregates): NULL stays NULL, a value that cannot be converted gives NULL.
void ConvertExprValue(const TOMBRIXExprToken& Source, TOMBRIXExprToken& Dest, uint32_t LocaleID);

}  // namespace ombrix
