// The node of every expression tree: parsed filters, SQL conditions and computed columns,
// constants and SQL parameters.
//
// A tree is a TOMBRIXExprToken with its operands: the left operand of a unary node, the
// left and right operands of a binary or comparison node, and the arguments of functions
// and extended predicates (LIKE, BETWEEN, IN: the tested value is argument 0). A node owns
// its children; freeing the root frees the tree. Each node carries its value in the field
// value layout of the storage formats (ombrix_field_types.h) in FValue, with FIsNull, the
// data type, subtype, size and decimals that the verifier fixed.
//
// The parser, the verifier, the evaluator, the filter optimiser and the SQL layer all fill
// nodes, so the fields are public, named as the rest of the engine names them.
//
// Packed form (client and server exchange trees in it). Every item is a 32-bit
// little-endian length followed by that many bytes. The items of one node, in order:
//
//   FTokenLiteral      its length         FIsNull            1
//   FTokenType         1                  FPartialLength     4
//   FTokenOperator     1                  FCaseInsensitive   1
//   FOptimizeLevel     1                  FDescending        1
//   FFieldName         its length         FDataType          1
//   FFieldNumber       2                  FSubType           1
//   FDataSize          4                  FDataDecimals      1
//   FValue             FDataSize          FLeftPackOffset    4
//                                         FRightPackOffset   4
//                                         argument count     4
//                                         FArgumentsPackOffset 4
//
// A tree is packed in pre-order: the node's items, then its left subtree, its right
// subtree and its arguments in order. The three offsets are the buffer positions where
// those parts start, 0 when the part is absent. An absent argument (a data type node has
// no argument 0) is packed as a childless node of kind etNULL, which no parsed tree
// contains, and becomes an empty argument again when unpacked.
//
// Thread safety: a tree belongs to one user at a time (evaluation writes into its nodes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/ombrix_base.h"
#include "engine/support/ombrix_sparse_bitmap.h"

namespace ombrix {

struct TOMBRIXFunctionDefinition;

// Node kinds. The parser makes every comparison an etBINARY node; etCOMPARE is the kind of
// comparisons the engine builds itself (partial length and case rules apply to them).
enum TOMBRIXExprTokenType : uint8_t {
    etNULL = 0,
    etUNARY = 1,
    etBINARY = 2,
    etCOMPARE = 3,
    etEXTBINARY = 4,
    etFIELD = 5,
    etCONST = 6,
    etTUPLE = 7,
    etFUNC = 8,
};

// Operators and functions. The numbers travel in the packed form and the remote protocol.
enum TOMBRIXExprOperator : uint8_t {
    eoNOTDEFINED = 0,
    eoISBLANK,
    eoNOTBLANK,
    eoEQ,
    eoNE,
    eoGT,
    eoLT,
    eoGE,
    eoLE,
    eoNOT,
    eoAND,  // 10
    eoOR,
    eoTUPLE,
    eoFIELD,
    eoCONST,
    eoMINUS,
    eoPLUS,
    eoADD,
    eoSUB,
    eoMUL,
    eoDIV,  // 20
    eoSUM,
    eoRUNSUM,
    eoCOUNT,
    eoMIN,
    eoMAX,
    eoAVG,
    eoSTDDEV,
    eoLIKE,
    eoIN,
    eoSUBIN,  // 30
    eoUPPER,
    eoLOWER,
    eoBETWEEN,
    eoNOTBETWEEN,
    eoNOTLIKE,
    eoNOTIN,
    eoNOTSUBIN,
    eoSUBSTRING,
    eoREPLACE,
    eoPOS,  // 40
    eoOCCURS,
    eoTRIMLEADING,
    eoTRIMTRAILING,
    eoTRIMBOTH,
    eoLENGTH,
    eoLEFT,
    eoRIGHT,
    eoREPEAT,
    eoCONCAT,
    eoCAST,  // 50
    eoEXTRACTYEAR,
    eoEXTRACTMONTH,
    eoEXTRACTWEEK,
    eoEXTRACTDAY,
    eoEXTRACTDAYOFWEEK,
    eoEXTRACTDAYOFYEAR,
    eoEXTRACTHOUR,
    eoEXTRACTMINUTE,
    eoEXTRACTSECOND,
    eoEXTRACTMSECOND,  // 60
    eoMSECSYEARS,
    eoMSECSDAYS,
    eoMSECSHOURS,
    eoMSECSMINS,
    eoMSECSSECS,
    eoMSECSMSECS,
    eoIF,
    eoCOALESCE,
    eoIFNULL,
    eoABS,  // 70
    eoROUND,
    eoMOD,
    eoACOS,
    eoASIN,
    eoATAN,
    eoATAN2,
    eoCEILING,
    eoCOS,
    eoCOT,
    eoDEGREES,  // 80
    eoEXP,
    eoFLOOR,
    eoLOG,
    eoLOG10,
    eoPI,
    eoPOWER,
    eoRADIANS,
    eoRAND,
    eoSIGN,
    eoSIN,  // 90
    eoSQRT,
    eoTAN,
    eoTRUNCATE,
    eoTEXTSEARCH,
    eoTEXTOCCURS,
    eoLASTAUTOINC,
    eoIDENTCURRENT,
    eoCUSTOMFUNC,
    eoCURDATE,
    eoCURTIME,  // 100
    eoCURTIMESTAMP,
    eoCURGUID,
    eoSUBEXISTS,
    eoNOTSUBEXISTS,
    eoNULLIF,
    eoCASE,
    eoCASEOPTION,
    eoCASERESULT,
    eoLIST,  // 109
};

// The aggregate functions (SUM, RUNSUM, AVG, STDDEV, MIN, MAX, COUNT, LIST).
constexpr bool IsAggregateOperator(TOMBRIXExprOperator Operator) {
    switch (Operator) {
        case eoSUM:
        case eoRUNSUM:
        case eoAVG:
        case eoSTDDEV:
        case eoMIN:
        case eoMAX:
        case eoCOUNT:
        case eoLIST:
            return true;
        default:
            return false;
    }
}
inline constexpr uint8_t OMBRIX_EXPR_OPERATOR_COUNT = eoLIST + 1;

// Parse modifiers (ParseOptions): a set of bits.
using TOMBRIXParseModifiers = uint8_t;
inline constexpr TOMBRIXParseModifiers pmAllowAggregates = 1u << 0;
inline constexpr TOMBRIXParseModifiers pmAllowAllFields = 1u << 1;      // "*"
inline constexpr TOMBRIXParseModifiers pmAllowExtPredicates = 1u << 2;  // NOT-predicates, LIKE, BETWEEN, IN, IS
inline constexpr TOMBRIXParseModifiers pmAllowParameters = 1u << 3;     // "?"
inline constexpr TOMBRIXParseModifiers pmAllowSubSelects = 1u << 4;
inline constexpr TOMBRIXParseModifiers pmAllowTableQualifier = 1u << 5;  // alias.column

enum TOMBRIXOptimizeLevel : uint8_t { olNone = 0, olPartial = 1, olFull = 2 };

// SQL aggregates.
enum TOMBRIXResultCalculation : uint8_t {
    rcNone = 0,
    rcSum,
    rcRunSum,
    rcMin,
    rcMax,
    rcAvg,
    rcStdDev,
    rcStdDevSum,
    rcCount,
    rcList,
};

// A new node's value capacity; larger values grow the buffer to their exact size.
inline constexpr uint32_t OMBRIX_EXPR_VALUE_BUFFER_SIZE = 1024;
// Trees deeper than this are refused by the parser and the unpacker, so that the
// recursive passes over a tree (verification, evaluation, copying, freeing) stay within a
// small stack whatever the input.
inline constexpr uint32_t OMBRIX_EXPR_MAX_DEPTH = 1024;

class TOMBRIXExprToken : public TOMBRIXBaseObject {
public:
    TOMBRIXExprToken();
    ~TOMBRIXExprToken() override;

    // --- Data (in the order the engine has always declared them) ---
    uint32_t FValueBufferSize = OMBRIX_EXPR_VALUE_BUFFER_SIZE;
    std::string FTokenLiteral;
    TOMBRIXExprTokenType FTokenType = etNULL;
    TOMBRIXExprOperator FTokenOperator = eoNOTDEFINED;
    TOMBRIXOptimizeLevel FOptimizeLevel = olNone;
    uint32_t FOptimizeNumber = 0xFFFFFFFFu;
    int32_t FOptimizeCount = 0;
    int64_t FOptimizeCost = 0;
    int32_t FLevel = 0;
    std::string FFieldName;
    uint16_t FFieldNumber = 0;
    std::string FSourceAlias;
    TOMBRIXBaseObject* FDataSource = nullptr;    // SQL source table (not owned)
    TOMBRIXBaseObject* FSourceObject = nullptr;  // SQL query; a sub-select node's query (not owned)
    bool FIsParameter = false;
    std::unique_ptr<uint8_t[]> FValue;           // FValueBufferSize bytes
    bool FIsNull = true;
    bool FInvalidValue = false;
    uint32_t FPartialLength = 0;
    bool FCaseInsensitive = false;
    bool FDescending = false;
    uint8_t FDataType = 0;
    uint8_t FSubType = 0;
    uint32_t FDataSize = 0;
    uint8_t FDataDecimals = 0;
    uint32_t FLine = 0;
    uint32_t FColumn = 0;
    TOMBRIXExprToken* FUpperExpToken = nullptr;
    std::unique_ptr<TOMBRIXExprToken> FLeftExpToken;
    std::unique_ptr<TOMBRIXExprToken> FRightExpToken;
    TOMBRIXExprToken* FParamExpToken = nullptr;  // SQL parameter link (not owned)
    std::vector<std::unique_ptr<TOMBRIXExprToken>> FArgumentExpTokens;  // an entry may be empty
    uint32_t FLeftPackOffset = 0;
    uint32_t FRightPackOffset = 0;
    uint32_t FExtraPackOffset = 0;
    uint32_t FArgumentsPackOffset = 0;
    uint32_t FPackPos = 0;
    uint32_t FUnpackPos = 0;
    const TOMBRIXFunctionDefinition* FFunctionDefinition = nullptr;
    std::unique_ptr<TOMBRIXSparseBitmap> FBitmap;

    // --- What the parser, the verifier and the evaluator decide once per tree ---
    // Height of the subtree as the parser built it (1 for a leaf).
    uint32_t FTreeDepth = 1;
    // How the node combines its operands (set by the verifier; see ombrix_expr_values.h).
    uint8_t FEvalKind = 0;
    // The subtree holds no column, parameter or changing function: its value is computed
    // once and kept (FFoldedLocale: the evaluation locale + 1 it was computed under, 0 none).
    bool FConstantTree = false;
    uint32_t FFoldedLocale = 0;
    // Prepared state of the evaluator (compiled patterns, collated constants, word lists).
    std::unique_ptr<TOMBRIXBaseObject> FEvalCache;

    // --- Operations ---
    // Sets FDataSize, growing FValue when needed (the existing bytes are kept).
    void SetDataSize(uint32_t Value);
    // Makes sure FValue holds at least Size bytes (FDataSize unchanged).
    void EnsureValueCapacity(uint32_t Size);
    uint8_t* Value() { return FValue.get(); }
    const uint8_t* Value() const { return FValue.get(); }
    // NULL with the value bytes zeroed.
    void SetNull();
    // Makes this node a copy of Source and its subtree (children copied, parent kept).
    void Copy(const TOMBRIXExprToken& ExpTokenToCopy);
    // A new node that is a copy of this subtree.
    std::unique_ptr<TOMBRIXExprToken> Clone() const;
    // Copies the value fields: type, subtype, size, decimals, value bytes, NULL state.
    void CopyValue(const TOMBRIXExprToken& Source);
    // Whether the two subtrees are the same expression (kinds, operators, names, constant
    // values, types and children).
    bool Compare(const TOMBRIXExprToken& ExpTokenToCompare) const;
    // Orders the node's value against a value in field layout of the node's type: -1, 0, 1
    // (strings by bytes, numbers by value; a NULL node sorts first).
    int CompareValue(const uint8_t* Buffer, uint32_t BufferDataSize) const;

    uint32_t ArgumentCount() const { return static_cast<uint32_t>(FArgumentExpTokens.size()); }
    TOMBRIXExprToken* GetArgumentExpToken(uint32_t Index) const {
        return Index < FArgumentExpTokens.size() ? FArgumentExpTokens[Index].get() : nullptr;
    }
    // Places Value at Index (growing the list with empty entries); the node takes it.
    void SetArgumentExpToken(uint32_t Index, std::unique_ptr<TOMBRIXExprToken> Value);
    void AddArgumentExpToken(std::unique_ptr<TOMBRIXExprToken> Value);
    void SetLeftExpToken(std::unique_ptr<TOMBRIXExprToken> Value);
    void SetRightExpToken(std::unique_ptr<TOMBRIXExprToken> Value);
    // The owning slot of a direct child (left, right or an argument), or none.
    std::unique_ptr<TOMBRIXExprToken>* ChildSlot(const TOMBRIXExprToken* Child);

    bool IsNullConstant() const { return FTokenType == etCONST && !FIsParameter && FDataType == 0; }
    bool IsAllFields() const { return FTokenType == etFIELD && FFieldName == "*"; }

    // The result bitmap of an optimised condition, created on first use.
    TOMBRIXSparseBitmap& CheckBitmap();

    // --- Packed form ---
    uint32_t GetTotalPackSize() const;
    // Appends the packed tree at DestBufferPos (growing DestBuffer as needed) and advances
    // DestBufferPos past it.
    void CopyToBuffer(std::vector<uint8_t>& DestBuffer, uint32_t& DestBufferPos);
    // Reads a packed tree into this node (which must be empty) from SourceBufferPos and
    // advances the position. Answers false, leaving a partial tree that may only be freed,
    // when the bytes are not a well-formed tree within SourceBufferSize.
    bool CopyFromBuffer(const uint8_t* SourceBuffer, uint32_t SourceBufferSize, uint32_t& SourceBufferPos);

private:
    uint32_t NodePackSize() const;
    bool Unpack(const uint8_t* Source, uint32_t Size, uint32_t& Pos, uint32_t Depth);
};

}  // namespace ombrix
