/*
 * Builds, copies, compares and serialises expression trees whose nodes own their operands through
 * unique_ptr slots. The setters for left, right and argument children also write the child's
 * parent link, so new children should go in through them. Copy duplicates a subtree recursively
 * but drops its evaluation caches, while Compare walks two trees in step. Packing totals the sizes
 * first, so that a node can store the offsets of its parts, then writes the items in pre-order.
 * Unpacking reads the same sequence through one shared position, checking bounds, ranges and depth
 * as it goes.
 */
#include "engine/expr/ombrix_expr_token.h"

#include <algorithm>
#include <cstring>

#include "engine/expr/ombrix_expr_values.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

// The trailing () zeroes the buffer. Its size must match the initial FValueBufferSize, which
// EnsureValueCapacity trusts when it copies the old bytes.
TOMBRIXExprToken::TOMBRIXExprToken() : FValue(new uint8_t[OMBRIX_EXPR_VALUE_BUFFER_SIZE]()) {}

TOMBRIXExprToken::~TOMBRIXExprToken() = default;

// The buffer only grows, and the added tail is zero: going from 1024 to 1500 bytes copies 1024 and
// leaves 476 zeros. Growing replaces the allocation, so a pointer taken earlier from Value() is
// dangling afterwards.
void TOMBRIXExprToken::EnsureValueCapacity(uint32_t Size) {
    if (Size <= FValueBufferSize) return;
    std::unique_ptr<uint8_t[]> Grown(new uint8_t[Size]());
    std::memcpy(Grown.get(), FValue.get(), FValueBufferSize);
    FValue = std::move(Grown);
    FValueBufferSize = Size;
}

// A smaller size lowers FDataSize alone. The bytes beyond it stay in the buffer and show again if
// the size is raised later.
void TOMBRIXExprToken::SetDataSize(uint32_t Value) {
    EnsureValueCapacity(Value);
    FDataSize = Value;
}

void TOMBRIXExprToken::SetNull() {
    FIsNull = true;
    // FDataSize is a public field and can be set without growing the buffer, so the smaller of the
    // two sizes keeps memset inside the allocation.
    std::memset(FValue.get(), 0, std::min(FDataSize, FValueBufferSize));
}

void TOMBRIXExprToken::CopyValue(const TOMBRIXExprToken& Source) {
    FDataType = Source.FDataType;
    FSubType = Source.FSubType;
    FDataDecimals = Source.FDataDecimals;
    // Must come before the memcpy, since it grows this node's buffer to hold the source's bytes.
    SetDataSize(Source.FDataSize);
    if (Source.FDataSize > 0) std::memcpy(FValue.get(), Source.FValue.get(), Source.FDataSize);
    FIsNull = Source.FIsNull;
    FInvalidValue = Source.FInvalidValue;
}

// Copies the subtree by cloning each child, while non-owning links such as FParamExpToken and
// FDataSource keep pointing at the same objects. Source must not lie inside this node's own
// subtree, because replacing the children frees them while Source is still being read.
void TOMBRIXExprToken::Copy(const TOMBRIXExprToken& Source) {
    // Without this test a self-copy would lose its arguments: the list is cleared below before the
    // source's list is read.
    if (&Source == this) return;
    FTokenLiteral = Source.FTokenLiteral;
    FTokenType = Source.FTokenType;
    FTokenOperator = Source.FTokenOperator;
    FOptimizeLevel = Source.FOptimizeLevel;
    FOptimizeNumber = Source.FOptimizeNumber;
    FOptimizeCount = Source.FOptimizeCount;
    FOptimizeCost = Source.FOptimizeCost;
    FLevel = Source.FLevel;
    FFieldName = Source.FFieldName;
    FFieldNumber = Source.FFieldNumber;
    FSourceAlias = Source.FSourceAlias;
    FDataSource = Source.FDataSource;
    FSourceObject = Source.FSourceObject;
    FIsParameter = Source.FIsParameter;
    CopyValue(Source);
    FPartialLength = Source.FPartialLength;
    FCaseInsensitive = Source.FCaseInsensitive;
    FDescending = Source.FDescending;
    FLine = Source.FLine;
    FColumn = Source.FColumn;
    FParamExpToken = Source.FParamExpToken;
    FFunctionDefinition = Source.FFunctionDefinition;
    FTreeDepth = Source.FTreeDepth;
    FEvalKind = Source.FEvalKind;
    FConstantTree = Source.FConstantTree;
    // Caches belong to the original node. Resetting the folded locale marks the copied constant
    // tree as not yet computed, and the prepared state and bitmap are left to be built again.
    FFoldedLocale = 0;
    FEvalCache.reset();
    FBitmap.reset();
    SetLeftExpToken(Source.FLeftExpToken ? Source.FLeftExpToken->Clone() : nullptr);
    SetRightExpToken(Source.FRightExpToken ? Source.FRightExpToken->Clone() : nullptr);
    FArgumentExpTokens.clear();
    for (uint32_t I = 0; I < Source.ArgumentCount(); ++I) {
        const TOMBRIXExprToken* Argument = Source.GetArgumentExpToken(I);
        SetArgumentExpToken(I, Argument != nullptr ? Argument->Clone() : nullptr);
    }
}

std::unique_ptr<TOMBRIXExprToken> TOMBRIXExprToken::Clone() const {
    auto Result = std::make_unique<TOMBRIXExprToken>();
    Result->Copy(*this);
    return Result;
}

namespace {

// Two absent children match; an absent one never matches a present one.
bool SameChild(const TOMBRIXExprToken* A, const TOMBRIXExprToken* B) {
    if (A == nullptr || B == nullptr) return A == B;
    return A->Compare(*B);
}

}  // namespace

// The match is structural and keeps operand order, so a + b and b + a differ. Literal text, source
// position and sort direction are not looked at.
bool TOMBRIXExprToken::Compare(const TOMBRIXExprToken& Other) const {
    if (FTokenType != Other.FTokenType || FTokenOperator != Other.FTokenOperator) return false;
    if (FTokenType == etFIELD) {
        if (!SameName(FFieldName, Other.FFieldName) || !SameName(FSourceAlias, Other.FSourceAlias)) return false;
        if (FSourceObject != Other.FSourceObject) return false;
    }
    if (FTokenType == etCONST) {
        if (FIsParameter != Other.FIsParameter) return false;
        // As a result, a clone of a tree that holds a parameter does not compare equal to its
        // original.
        if (FIsParameter) return this == &Other;  // each "?" is its own value
        // Types are compared before bytes, so an integer 1 and a float 1 are different constants.
        // Two NULL constants of one type match without a look at their value bytes.
        if (FIsNull != Other.FIsNull || FDataType != Other.FDataType || FSubType != Other.FSubType) return false;
        if (!FIsNull && (FDataSize != Other.FDataSize || std::memcmp(Value(), Other.Value(), FDataSize) != 0))
            return false;
    }
    // The result type of a cast or function is held in the node itself, so comparing the operands
    // alone would treat casts of one column to two types as equal.
    if (FTokenOperator == eoCAST || FTokenType == etFUNC) {
        if (FDataType != Other.FDataType || FSubType != Other.FSubType) return false;
    }
    if (FCaseInsensitive != Other.FCaseInsensitive || FPartialLength != Other.FPartialLength) return false;
    if (FFunctionDefinition != Other.FFunctionDefinition) return false;
    if (!SameChild(FLeftExpToken.get(), Other.FLeftExpToken.get())) return false;
    if (!SameChild(FRightExpToken.get(), Other.FRightExpToken.get())) return false;
    if (ArgumentCount() != Other.ArgumentCount()) return false;
    for (uint32_t I = 0; I < ArgumentCount(); ++I) {
        if (!SameChild(GetArgumentExpToken(I), Other.GetArgumentExpToken(I))) return false;
    }
    return true;
}

int TOMBRIXExprToken::CompareValue(const uint8_t* Buffer, uint32_t BufferDataSize) const {
    // A NULL node has no value to load, so it sorts first whatever Buffer holds.
    if (FIsNull) return -1;
    return CompareStoredValues(FDataType, Value(), FDataSize, Buffer, BufferDataSize);
}

// Setting index 2 on an empty list makes three entries, with 0 and 1 empty. Whatever was at Index
// before is freed by the assignment.
void TOMBRIXExprToken::SetArgumentExpToken(uint32_t Index, std::unique_ptr<TOMBRIXExprToken> Token) {
    if (Index >= FArgumentExpTokens.size()) FArgumentExpTokens.resize(Index + 1);
    if (Token) Token->FUpperExpToken = this;
    FArgumentExpTokens[Index] = std::move(Token);
}

void TOMBRIXExprToken::AddArgumentExpToken(std::unique_ptr<TOMBRIXExprToken> Token) {
    SetArgumentExpToken(ArgumentCount(), std::move(Token));
}

void TOMBRIXExprToken::SetLeftExpToken(std::unique_ptr<TOMBRIXExprToken> Token) {
    if (Token) Token->FUpperExpToken = this;
    FLeftExpToken = std::move(Token);
}

void TOMBRIXExprToken::SetRightExpToken(std::unique_ptr<TOMBRIXExprToken> Token) {
    if (Token) Token->FUpperExpToken = this;
    FRightExpToken = std::move(Token);
}

// Finds the child by address, not by content, so a caller can replace or take it in place.
// Assigning through the slot does not set the new child's FUpperExpToken, and a slot in the
// argument list is valid only until that list is resized.
std::unique_ptr<TOMBRIXExprToken>* TOMBRIXExprToken::ChildSlot(const TOMBRIXExprToken* Child) {
    // Without this a null Child would match the first empty slot.
    if (Child == nullptr) return nullptr;
    if (FLeftExpToken.get() == Child) return &FLeftExpToken;
    if (FRightExpToken.get() == Child) return &FRightExpToken;
    for (auto& Argument : FArgumentExpTokens) {
        if (Argument.get() == Child) return &Argument;
    }
    return nullptr;
}

TOMBRIXSparseBitmap& TOMBRIXExprToken::CheckBitmap() {
    if (!FBitmap) FBitmap = std::make_unique<TOMBRIXSparseBitmap>();
    return *FBitmap;
}

// ---------------------------------------------------------------------------------------
// Packed form

namespace {

// Item sizes of one node apart from the two texts and the value.
constexpr uint32_t kFixedItemBytes = 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4;
// Sixteen fixed items of 35 bytes together, plus two texts and the value, each behind a 4-byte
// length: 19 * 4 + 35 = 111 bytes for an empty node. A new item needs both constants, CopyToBuffer
// and Unpack changed together, or the stored offsets stop matching the bytes.
constexpr uint32_t kItemCount = 19;
// A node without texts and value: also the packed size of an absent argument.
constexpr uint32_t kEmptyNodePackSize = kItemCount * 4 + kFixedItemBytes;

// Writes length-prefixed items at a position held by reference, so the caller's counter moves
// along and the children carry on where their parent stopped.
class TPackWriter {
public:
    TPackWriter(std::vector<uint8_t>& Buffer, uint32_t& Pos) : FBuffer(Buffer), FPos(Pos) {}

    void Item(const void* Data, uint32_t Size) {
        // Room is made before any address is taken, because a resize can move the vector's
        // storage.
        Reserve(4 + Size);
        StoreLE32(FBuffer.data() + FPos, Size);
        if (Size > 0) std::memcpy(FBuffer.data() + FPos + 4, Data, Size);
        FPos += 4 + Size;
    }
    void Byte(uint8_t Value) { Item(&Value, 1); }
    void Word(uint16_t Value) {
        uint8_t Bytes[2];
        StoreLE16(Bytes, Value);
        Item(Bytes, 2);
    }
    void Long(uint32_t Value) {
        uint8_t Bytes[4];
        StoreLE32(Bytes, Value);
        Item(Bytes, 4);
    }
    void Text(const std::string& Value) { Item(Value.data(), static_cast<uint32_t>(Value.size())); }

private:
    void Reserve(uint32_t Size) {
        // The sum is widened to size_t so that it cannot wrap at 32 bits. The buffer never shrinks
        // here.
        if (FBuffer.size() < static_cast<size_t>(FPos) + Size) FBuffer.resize(static_cast<size_t>(FPos) + Size);
    }
    std::vector<uint8_t>& FBuffer;
    uint32_t& FPos;
};

// Reads items in the order TPackWriter wrote them. Item hands out a pointer into the source
// buffer, not a copy, so it is valid only as long as that buffer.
class TPackReader {
public:
    TPackReader(const uint8_t* Source, uint32_t Size, uint32_t& Pos) : FSource(Source), FSize(Size), FPos(Pos) {}

    // The next item's bytes; false when it runs past the end.
    bool Item(const uint8_t*& Data, uint32_t& Size) {
        // The position is checked first because FSize - FPos is unsigned and would wrap to a huge
        // number.
        if (FPos > FSize || FSize - FPos < 4) return false;
        Size = LoadLE32(FSource + FPos);
        // Compares against the bytes left instead of adding Size to FPos, a sum that a length such
        // as 0xFFFFFFFF would wrap.
        if (FSize - FPos - 4 < Size) return false;
        Data = FSource + FPos + 4;
        FPos += 4 + Size;
        return true;
    }
    // A fixed item with another length is a failure, even though the position has already moved
    // past it.
    bool Fixed(uint32_t Expected, const uint8_t*& Data) {
        uint32_t Size = 0;
        return Item(Data, Size) && Size == Expected;
    }
    bool Byte(uint8_t& Value) {
        const uint8_t* Data = nullptr;
        if (!Fixed(1, Data)) return false;
        Value = Data[0];
        return true;
    }
    bool Word(uint16_t& Value) {
        const uint8_t* Data = nullptr;
        if (!Fixed(2, Data)) return false;
        Value = LoadLE16(Data);
        return true;
    }
    bool Long(uint32_t& Value) {
        const uint8_t* Data = nullptr;
        if (!Fixed(4, Data)) return false;
        Value = LoadLE32(Data);
        return true;
    }
    bool Text(std::string& Value) {
        const uint8_t* Data = nullptr;
        uint32_t Size = 0;
        if (!Item(Data, Size)) return false;
        Value.assign(reinterpret_cast<const char*>(Data), Size);
        return true;
    }
    uint32_t Remaining() const { return FPos > FSize ? 0 : FSize - FPos; }

private:
    const uint8_t* FSource;
    uint32_t FSize;
    uint32_t& FPos;
};

}  // namespace

// For example, a one-character literal, no field name and a 4-byte value give 111 + 1 + 4 = 116
// bytes.
uint32_t TOMBRIXExprToken::NodePackSize() const {
    return kEmptyNodePackSize + static_cast<uint32_t>(FTokenLiteral.size()) +
           static_cast<uint32_t>(FFieldName.size()) + FDataSize;
}

// Has to equal exactly what CopyToBuffer writes for the subtree, since the offsets are derived
// from it. An empty argument entry still counts as a whole empty node.
uint32_t TOMBRIXExprToken::GetTotalPackSize() const {
    uint32_t Total = NodePackSize();
    if (FLeftExpToken) Total += FLeftExpToken->GetTotalPackSize();
    if (FRightExpToken) Total += FRightExpToken->GetTotalPackSize();
    for (const auto& Argument : FArgumentExpTokens)
        Total += Argument ? Argument->GetTotalPackSize() : kEmptyNodePackSize;
    return Total;
}

// Only part of the node is packed. Items such as FSourceAlias, FIsParameter and
// FFunctionDefinition are left out, so an unpacked node has their defaults.
void TOMBRIXExprToken::CopyToBuffer(std::vector<uint8_t>& DestBuffer, uint32_t& DestBufferPos) {
    FPackPos = DestBufferPos;
    // Offsets are worked out before writing. With a start at 0, a node of 112 bytes, a left
    // subtree of 115 and a right one of 120, they are 112, 227 and, for arguments, 347. The node's
    // own bytes come first, which leaves 0 free to mean absent.
    uint32_t Next = DestBufferPos + NodePackSize();
    FLeftPackOffset = 0;
    FRightPackOffset = 0;
    FArgumentsPackOffset = 0;
    if (FLeftExpToken) {
        FLeftPackOffset = Next;
        Next += FLeftExpToken->GetTotalPackSize();
    }
    if (FRightExpToken) {
        FRightPackOffset = Next;
        Next += FRightExpToken->GetTotalPackSize();
    }
    if (!FArgumentExpTokens.empty()) FArgumentsPackOffset = Next;
    // Covers the node and its two operands in one resize; the arguments are not in Next, and the
    // writer grows the buffer for them.
    if (DestBuffer.size() < Next) DestBuffer.resize(Next);

    TPackWriter Writer(DestBuffer, DestBufferPos);
    // Items carry no tags, so their order here and in Unpack must stay the same.
    Writer.Text(FTokenLiteral);
    Writer.Byte(FTokenType);
    Writer.Byte(FTokenOperator);
    Writer.Byte(FOptimizeLevel);
    Writer.Text(FFieldName);
    Writer.Word(FFieldNumber);
    Writer.Long(FDataSize);
    Writer.Item(Value(), FDataSize);
    Writer.Byte(FIsNull ? 1 : 0);
    Writer.Long(FPartialLength);
    Writer.Byte(FCaseInsensitive ? 1 : 0);
    Writer.Byte(FDescending ? 1 : 0);
    Writer.Byte(FDataType);
    Writer.Byte(FSubType);
    Writer.Byte(FDataDecimals);
    Writer.Long(FLeftPackOffset);
    Writer.Long(FRightPackOffset);
    Writer.Long(ArgumentCount());
    Writer.Long(FArgumentsPackOffset);
    if (FLeftExpToken) FLeftExpToken->CopyToBuffer(DestBuffer, DestBufferPos);
    if (FRightExpToken) FRightExpToken->CopyToBuffer(DestBuffer, DestBufferPos);
    for (auto& Argument : FArgumentExpTokens) {
        if (Argument) {
            Argument->CopyToBuffer(DestBuffer, DestBufferPos);
        } else {
            // A default node packs to exactly kEmptyNodePackSize bytes and holds the argument's
            // place, so later arguments keep their index.
            TOMBRIXExprToken Absent;
            Absent.CopyToBuffer(DestBuffer, DestBufferPos);
        }
    }
}

bool TOMBRIXExprToken::CopyFromBuffer(const uint8_t* SourceBuffer, uint32_t SourceBufferSize,
                                      uint32_t& SourceBufferPos) {
    return Unpack(SourceBuffer, SourceBufferSize, SourceBufferPos, 1);
}

bool TOMBRIXExprToken::Unpack(const uint8_t* Source, uint32_t Size, uint32_t& Pos, uint32_t Depth) {
    // The root has depth 1 and each level adds one, so the recursion ends at the limit whatever
    // the bytes say.
    if (Depth > OMBRIX_EXPR_MAX_DEPTH) return false;
    FUnpackPos = Pos;
    TPackReader Reader(Source, Size, Pos);
    uint8_t Kind = 0;
    uint8_t Operator = 0;
    uint8_t Level = 0;
    uint8_t Flag = 0;
    uint32_t ArgumentTotal = 0;
    if (!Reader.Text(FTokenLiteral) || !Reader.Byte(Kind) || !Reader.Byte(Operator) || !Reader.Byte(Level)) return false;
    // The numbers are checked before the casts, so an enum field never receives a kind, operator
    // or level outside its list.
    if (Kind > etFUNC || Operator >= OMBRIX_EXPR_OPERATOR_COUNT || Level > olFull) return false;
    FTokenType = static_cast<TOMBRIXExprTokenType>(Kind);
    FTokenOperator = static_cast<TOMBRIXExprOperator>(Operator);
    FOptimizeLevel = static_cast<TOMBRIXOptimizeLevel>(Level);
    uint32_t DataSize = 0;
    if (!Reader.Text(FFieldName) || !Reader.Word(FFieldNumber) || !Reader.Long(DataSize)) return false;
    const uint8_t* ValueBytes = nullptr;
    uint32_t ValueSize = 0;
    // The size is stored twice, as FDataSize and as the value item's length, and both must agree.
    // Since Item has found that many bytes in the source, the allocation below cannot exceed the
    // source size.
    if (!Reader.Item(ValueBytes, ValueSize) || ValueSize != DataSize) return false;
    SetDataSize(DataSize);
    if (DataSize > 0) std::memcpy(Value(), ValueBytes, DataSize);
    if (!Reader.Byte(Flag)) return false;
    FIsNull = Flag != 0;
    if (!Reader.Long(FPartialLength) || !Reader.Byte(Flag)) return false;
    FCaseInsensitive = Flag != 0;
    if (!Reader.Byte(Flag)) return false;
    FDescending = Flag != 0;
    if (!Reader.Byte(FDataType) || !Reader.Byte(FSubType) || !Reader.Byte(FDataDecimals)) return false;
    if (!Reader.Long(FLeftPackOffset) || !Reader.Long(FRightPackOffset) || !Reader.Long(ArgumentTotal) ||
        !Reader.Long(FArgumentsPackOffset))
        return false;
    // Every argument takes at least one node's fixed items: a count beyond what the rest
    // of the buffer could hold is a damaged tree, not a reason to allocate.
    if (ArgumentTotal > 0 && (FArgumentsPackOffset == 0 || ArgumentTotal > Reader.Remaining() / kEmptyNodePackSize))
        return false;
    // An offset serves only as a presence flag here: the child is read from the current Pos, which
    // the items just read have advanced.
    if (FLeftPackOffset != 0) {
        auto Left = std::make_unique<TOMBRIXExprToken>();
        const bool Sound = Left->Unpack(Source, Size, Pos, Depth + 1);
        SetLeftExpToken(std::move(Left));
        if (!Sound) return false;
    }
    if (FRightPackOffset != 0) {
        auto Right = std::make_unique<TOMBRIXExprToken>();
        const bool Sound = Right->Unpack(Source, Size, Pos, Depth + 1);
        SetRightExpToken(std::move(Right));
        if (!Sound) return false;
    }
    // The count was bounded above: with 1000 bytes remaining, at most 1000 / 111 = 9 arguments get
    // this far.
    FArgumentExpTokens.reserve(ArgumentTotal);
    for (uint32_t I = 0; I < ArgumentTotal; ++I) {
        auto Argument = std::make_unique<TOMBRIXExprToken>();
        const bool Sound = Argument->Unpack(Source, Size, Pos, Depth + 1);
        // Recognises the placeholder that CopyToBuffer writes for an empty entry. Storing null at
        // the same index keeps the following arguments in position.
        const bool Absent = Sound && Argument->FTokenType == etNULL && !Argument->FLeftExpToken &&
                            !Argument->FRightExpToken && Argument->FArgumentExpTokens.empty() &&
                            Argument->FTokenLiteral.empty() && Argument->FFieldName.empty() &&
                            Argument->FDataSize == 0;
        SetArgumentExpToken(I, Absent ? nullptr : std::move(Argument));
        if (!Sound) return false;
    }
    return true;
}

}  // namespace ombrix
