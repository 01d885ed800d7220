#include "engine/support/ombrix_sparse_bitmap.h"

#include <algorithm>
#include <bit>

namespace ombrix {

namespace {

constexpr uint8_t LEAF_LEVEL = 3;
constexpr uint32_t NODE_BITS = 256;
constexpr uint32_t NODE_WORDS = NODE_BITS / 32;
constexpr uint32_t ARRAY_STEP = 32;

// Values spanned by one child of a node of the level (1 for a leaf's bits).
constexpr uint64_t ChildSpan(uint8_t Level) {
    return uint64_t{1} << (8 * (LEAF_LEVEL - Level));
}

// Values covered by a node of the level.
constexpr uint64_t Coverage(uint8_t Level) {
    return uint64_t{1} << (8 * (LEAF_LEVEL + 1 - Level));
}

// The child holding Offset (0 addresses child 1).
constexpr uint32_t ChildIndex(uint64_t Offset, uint64_t Span) {
    return Offset == 0 ? 1 : static_cast<uint32_t>((Offset + Span - 1) / Span);
}

// The bits of word Word (0 ... 7) of a node that lie within offsets 1 ... Limit.
constexpr uint32_t WordMask(uint32_t Word, uint64_t Limit) {
    uint64_t first = uint64_t{Word} * 32;  // offsets first + 1 ... first + 32
    if (Limit <= first) return 0;
    if (Limit >= first + 32) return ~0u;
    return (1u << (Limit - first)) - 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXSparseBitmapNode

TOMBRIXSparseBitmapNode::TOMBRIXSparseBitmapNode(uint8_t Level, TOMBRIXSparseBitmapNode* UpperNode, bool Minimal,
                                                 bool OwnsObjects)
    : FLevel(Level), FBitmap(NODE_BITS), FUpperNode(UpperNode), FMinimal(Minimal), FOwnsObjects(OwnsObjects) {}

TOMBRIXSparseBitmapNode::~TOMBRIXSparseBitmapNode() {
    if (FOwnsObjects && FNumObjects > 0)
        for (TOMBRIXBaseObject* object : FObjects) delete object;
}

TOMBRIXSparseBitmapNode* TOMBRIXSparseBitmapNode::GetNode(uint32_t Index) {
    if (Index > FNodes.size()) FNodes.resize((Index + ARRAY_STEP - 1) / ARRAY_STEP * ARRAY_STEP);
    std::unique_ptr<TOMBRIXSparseBitmapNode>& slot = FNodes[Index - 1];
    if (!slot) {
        slot = std::make_unique<TOMBRIXSparseBitmapNode>(static_cast<uint8_t>(FLevel + 1), this, FMinimal,
                                                         FOwnsObjects);
        ++FNumNodes;
    }
    return slot.get();
}

void TOMBRIXSparseBitmapNode::ReleaseNode(uint32_t Index) {
    if (!FMinimal) return;
    std::unique_ptr<TOMBRIXSparseBitmapNode>& slot = FNodes[Index - 1];
    if (slot) {
        slot.reset();
        --FNumNodes;
    }
}

void TOMBRIXSparseBitmapNode::SetStoredObject(uint32_t Bit, TOMBRIXBaseObject* Value, bool FreeOld) {
    if (Bit > FObjects.size()) {
        if (!Value) return;
        FObjects.resize((Bit + ARRAY_STEP - 1) / ARRAY_STEP * ARRAY_STEP, nullptr);
    }
    TOMBRIXBaseObject*& slot = FObjects[Bit - 1];
    if (slot == Value) return;
    if (slot) {
        if (FreeOld && FOwnsObjects) delete slot;
        --FNumObjects;
    }
    slot = Value;
    if (Value) ++FNumObjects;
}

void TOMBRIXSparseBitmapNode::DropStoredObject(uint32_t Bit, bool FreeIt) {
    if (Bit > FObjects.size()) return;
    TOMBRIXBaseObject*& slot = FObjects[Bit - 1];
    if (!slot) return;
    TOMBRIXBaseObject* object = slot;
    slot = nullptr;
    --FNumObjects;
    if (FreeIt && FOwnsObjects) delete object;
}

void TOMBRIXSparseBitmapNode::DropClearedObjects(uint32_t WordIndex, uint32_t ClearedMask) {
    while (ClearedMask != 0 && FNumObjects > 0) {
        uint32_t bit = static_cast<uint32_t>(std::countr_zero(ClearedMask));
        ClearedMask &= ClearedMask - 1;
        DropStoredObject(WordIndex * 32 + bit + 1, true);
    }
}

void TOMBRIXSparseBitmapNode::Clear() {
    if (FLevel == LEAF_LEVEL) {
        if (FNumObjects > 0) {
            for (uint32_t bit = 1; bit <= FObjects.size() && FNumObjects > 0; ++bit) DropStoredObject(bit, true);
        }
    } else {
        // Children whose bit is clear are empty already.
        uint32_t index = 0;
        while (FBitmap.NextBitSet(index)) {
            if (FMinimal) {
                ReleaseNode(index);
            } else {
                FNodes[index - 1]->Clear();
            }
        }
    }
    FBitmap.ClearBits();
}

// ---------------------------------------------------------------------------------------
// Searches within one node. Offsets are relative to the node (1 ... its coverage).

namespace {

using Node = TOMBRIXSparseBitmapNode;

// The lowest set offset above Offset; the leaf that holds it in Leaf.
bool NodeNextSet(const Node* N, uint64_t Offset, uint64_t& Result, const Node*& Leaf) {
    if (Offset >= Coverage(N->Level())) return false;
    if (N->Level() == LEAF_LEVEL) {
        uint32_t bit = static_cast<uint32_t>(Offset);
        if (!N->Bitmap().NextBitSet(bit)) return false;
        Result = bit;
        Leaf = N;
        return true;
    }
    uint64_t span = ChildSpan(N->Level());
    uint32_t index = ChildIndex(Offset, span);
    uint64_t found = 0;
    if (N->Bitmap().BitSet(index) && NodeNextSet(N->Node(index), Offset - span * (index - 1), found, Leaf)) {
        Result = span * (index - 1) + found;
        return true;
    }
    while (N->Bitmap().NextBitSet(index)) {
        if (NodeNextSet(N->Node(index), 0, found, Leaf)) {
            Result = span * (index - 1) + found;
            return true;
        }
    }
    return false;
}

// The highest set offset below Offset (an Offset past the node starts at its top).
bool NodePriorSet(const Node* N, uint64_t Offset, uint64_t& Result, const Node*& Leaf) {
    if (Offset <= 1) return false;
    uint64_t coverage = Coverage(N->Level());
    if (Offset > coverage) Offset = coverage + 1;
    if (N->Level() == LEAF_LEVEL) {
        uint32_t bit = static_cast<uint32_t>(Offset);
        if (!N->Bitmap().PriorBitSet(bit)) return false;
        Result = bit;
        Leaf = N;
        return true;
    }
    uint64_t span = ChildSpan(N->Level());
    uint32_t index = ChildIndex(Offset, span);  // 257 when Offset is past the node
    uint64_t found = 0;
    if (index <= NODE_BITS && N->Bitmap().BitSet(index) &&
        NodePriorSet(N->Node(index), Offset - span * (index - 1), found, Leaf)) {
        Result = span * (index - 1) + found;
        return true;
    }
    while (N->Bitmap().PriorBitSet(index)) {
        if (NodePriorSet(N->Node(index), span + 1, found, Leaf)) {
            Result = span * (index - 1) + found;
            return true;
        }
    }
    return false;
}

// The lowest clear offset above Offset; a missing or empty child is all clear.
bool NodeNextClear(const Node* N, uint64_t Offset, uint64_t& Result) {
    if (Offset >= Coverage(N->Level())) return false;
    if (N->Level() == LEAF_LEVEL) {
        uint32_t bit = static_cast<uint32_t>(Offset);
        if (!N->Bitmap().NextBitClear(bit)) return false;
        Result = bit;
        return true;
    }
    uint64_t span = ChildSpan(N->Level());
    uint32_t first = ChildIndex(Offset, span);
    for (uint32_t index = first; index <= NODE_BITS; ++index) {
        uint64_t start = index == first ? Offset - span * (index - 1) : 0;
        uint64_t found = 0;
        if (!N->Bitmap().BitSet(index)) {
            if (start < span) {
                Result = span * (index - 1) + start + 1;
                return true;
            }
        } else if (NodeNextClear(N->Node(index), start, found)) {
            Result = span * (index - 1) + found;
            return true;
        }
    }
    return false;
}

// The highest clear offset below Offset.
bool NodePriorClear(const Node* N, uint64_t Offset, uint64_t& Result) {
    if (Offset <= 1) return false;
    uint64_t coverage = Coverage(N->Level());
    if (Offset > coverage) Offset = coverage + 1;
    if (N->Level() == LEAF_LEVEL) {
        uint32_t bit = static_cast<uint32_t>(Offset);
        if (!N->Bitmap().PriorBitClear(bit)) return false;
        Result = bit;
        return true;
    }
    uint64_t span = ChildSpan(N->Level());
    uint32_t first = ChildIndex(Offset, span);
    for (uint32_t index = std::min(first, NODE_BITS); index >= 1; --index) {
        uint64_t top = index == first ? Offset - span * (index - 1) : span + 1;  // search below top
        uint64_t found = 0;
        if (!N->Bitmap().BitSet(index)) {
            if (top > 1) {
                Result = span * (index - 1) + top - 1;
                return true;
            }
        } else if (NodePriorClear(N->Node(index), top, found)) {
            Result = span * (index - 1) + found;
            return true;
        }
    }
    return false;
}

uint64_t NodeTotal(const Node* N) {
    if (N->Level() == LEAF_LEVEL) return N->Bitmap().TotalBitsSet();
    uint64_t total = 0;
    uint32_t index = 0;
    while (N->Bitmap().NextBitSet(index)) total += NodeTotal(N->Node(index));
    return total;
}

uint32_t NodeCountOf(const Node* N) {
    uint32_t count = 1;
    for (uint32_t index = 1; index <= NODE_BITS; ++index)
        if (const Node* child = N->Node(index)) count += NodeCountOf(child);
    return count;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Combinations within one node. Limit is the number of the node's values (from its first)
// that the operation may touch, 1 ... its coverage.

// The bulk operations, with access to the nodes' fields.
class TOMBRIXSparseBitmapOps {
public:
    static void ClearRange(Node* N, uint64_t Limit) {
        if (Limit >= Coverage(N->FLevel)) {
            N->Clear();
            return;
        }
        if (N->FLevel == LEAF_LEVEL) {
            uint32_t* words = N->FBitmap.MutableWords();
            for (uint32_t w = 0; w < NODE_WORDS; ++w) {
                uint32_t cleared = words[w] & WordMask(w, Limit);
                if (cleared == 0) continue;
                words[w] &= ~cleared;
                if (N->FNumObjects > 0) N->DropClearedObjects(w, cleared);
            }
            return;
        }
        uint64_t span = ChildSpan(N->FLevel);
        uint32_t last = ChildIndex(Limit, span);
        uint32_t index = 0;
        while (N->FBitmap.NextBitSet(index) && index <= last) {
            Node* child = N->FNodes[index - 1].get();
            ClearRange(child, index == last ? Limit - span * (index - 1) : span);
            if (child->FBitmap.Empty()) {
                N->FBitmap.ClearBit(index);
                N->ReleaseNode(index);
            }
        }
    }

    static void Fill(Node* N, uint64_t Limit) {
        if (N->FLevel == LEAF_LEVEL) {
            uint32_t* words = N->FBitmap.MutableWords();
            for (uint32_t w = 0; w < NODE_WORDS; ++w) words[w] |= WordMask(w, Limit);
            return;
        }
        uint64_t span = ChildSpan(N->FLevel);
        uint32_t last = ChildIndex(Limit, span);
        for (uint32_t index = 1; index <= last; ++index) {
            Fill(N->GetNode(index), index == last ? Limit - span * (index - 1) : span);
            N->FBitmap.SetBit(index);
        }
    }

    static void And(Node* N, const Node* S, uint64_t Limit) {
        if (N->FLevel == LEAF_LEVEL) {
            uint32_t* words = N->FBitmap.MutableWords();
            const uint32_t* source = S->FBitmap.Words();
            for (uint32_t w = 0; w < NODE_WORDS; ++w) {
                uint32_t cleared = words[w] & ~source[w] & WordMask(w, Limit);
                if (cleared == 0) continue;
                words[w] &= ~cleared;
                if (N->FNumObjects > 0) N->DropClearedObjects(w, cleared);
            }
            return;
        }
        uint64_t span = ChildSpan(N->FLevel);
        uint32_t last = ChildIndex(Limit, span);
        uint32_t index = 0;
        while (N->FBitmap.NextBitSet(index) && index <= last) {
            Node* child = N->FNodes[index - 1].get();
            uint64_t childLimit = index == last ? Limit - span * (index - 1) : span;
            if (S->FBitmap.BitSet(index)) {
                And(child, S->FNodes[index - 1].get(), childLimit);
            } else {
                ClearRange(child, childLimit);
            }
            if (child->FBitmap.Empty()) {
                N->FBitmap.ClearBit(index);
                N->ReleaseNode(index);
            }
        }
    }

    static void Or(Node* N, const Node* S, uint64_t Limit) {
        if (N->FLevel == LEAF_LEVEL) {
            uint32_t* words = N->FBitmap.MutableWords();
            const uint32_t* source = S->FBitmap.Words();
            for (uint32_t w = 0; w < NODE_WORDS; ++w) words[w] |= source[w] & WordMask(w, Limit);
            return;
        }
        uint64_t span = ChildSpan(N->FLevel);
        uint32_t last = ChildIndex(Limit, span);
        uint32_t index = 0;
        while (S->FBitmap.NextBitSet(index) && index <= last) {
            Node* child = N->GetNode(index);
            Or(child, S->FNodes[index - 1].get(), index == last ? Limit - span * (index - 1) : span);
            if (!child->FBitmap.Empty()) {
                N->FBitmap.SetBit(index);
            } else if (!N->FBitmap.BitSet(index)) {
                N->ReleaseNode(index);
            }
        }
    }

    static void Not(Node* N, uint64_t Limit) {
        if (N->FLevel == LEAF_LEVEL) {
            uint32_t* words = N->FBitmap.MutableWords();
            for (uint32_t w = 0; w < NODE_WORDS; ++w) {
                uint32_t mask = WordMask(w, Limit);
                if (mask == 0) break;
                uint32_t cleared = words[w] & mask;
                words[w] ^= mask;
                if (cleared != 0 && N->FNumObjects > 0) N->DropClearedObjects(w, cleared);
            }
            return;
        }
        uint64_t span = ChildSpan(N->FLevel);
        uint32_t last = ChildIndex(Limit, span);
        for (uint32_t index = 1; index <= last; ++index) {
            uint64_t childLimit = index == last ? Limit - span * (index - 1) : span;
            if (N->FBitmap.BitSet(index)) {
                Node* child = N->FNodes[index - 1].get();
                Not(child, childLimit);
                if (child->FBitmap.Empty()) {
                    N->FBitmap.ClearBit(index);
                    N->ReleaseNode(index);
                }
            } else {
                // An absent or cleared child is all clear: inverted, its range is all set.
                Fill(N->GetNode(index), childLimit);
                N->FBitmap.SetBit(index);
            }
        }
    }

    static void Assign(Node* N, const Node* S) {
        if (N->FLevel == LEAF_LEVEL) {
            if (N->FNumObjects > 0 || S->FNumObjects > 0) {
                for (uint32_t bit = 1; bit <= NODE_BITS; ++bit) {
                    TOMBRIXBaseObject* object = S->FBitmap.BitSet(bit) ? S->StoredObject(bit) : nullptr;
                    N->SetStoredObject(bit, object, true);
                }
            }
            N->FBitmap.Assign(S->FBitmap);
            return;
        }
        for (uint32_t index = 1; index <= NODE_BITS; ++index) {
            if (S->FBitmap.BitSet(index)) {
                Assign(N->GetNode(index), S->FNodes[index - 1].get());
            } else if (N->FBitmap.BitSet(index)) {
                N->FNodes[index - 1]->Clear();
                N->ReleaseNode(index);
            }
        }
        N->FBitmap.Assign(S->FBitmap);
    }
};

// ---------------------------------------------------------------------------------------
// TOMBRIXSparseBitmap

TOMBRIXSparseBitmap::TOMBRIXSparseBitmap(bool Minimal, bool OwnsObjects, uint8_t InitialLevel)
    : FRootNode(std::make_unique<TOMBRIXSparseBitmapNode>(std::min<uint8_t>(InitialLevel, LEAF_LEVEL), nullptr,
                                                          Minimal, OwnsObjects)) {}

TOMBRIXSparseBitmap::~TOMBRIXSparseBitmap() = default;

uint32_t TOMBRIXSparseBitmap::NodeCount() const {
    return NodeCountOf(FRootNode.get());
}

bool TOMBRIXSparseBitmap::BitSet(uint32_t Value) const {
    TOMBRIXBaseObject* object = nullptr;
    return BitSet(Value, object);
}

bool TOMBRIXSparseBitmap::BitSet(uint32_t Value, TOMBRIXBaseObject*& StoredObject) const {
    StoredObject = nullptr;
    const Node* node = FRootNode.get();
    uint64_t offset = Value;
    if (offset == 0 || offset > Coverage(node->FLevel)) return false;
    while (node->FLevel < LEAF_LEVEL) {
        uint64_t span = ChildSpan(node->FLevel);
        uint32_t index = ChildIndex(offset, span);
        if (!node->FBitmap.BitSet(index)) return false;
        offset -= span * (index - 1);
        node = node->FNodes[index - 1].get();
    }
    uint32_t bit = static_cast<uint32_t>(offset);
    if (!node->FBitmap.BitSet(bit)) return false;
    StoredObject = node->StoredObject(bit);
    return true;
}

void TOMBRIXSparseBitmap::SetBit(uint32_t Value) {
    SetLeafBit(Value);
}

void TOMBRIXSparseBitmap::SetBit(uint32_t Value, TOMBRIXBaseObject* StoredObject, bool FreeStoredObject) {
    if (TOMBRIXSparseBitmapNode* leaf = SetLeafBit(Value))
        leaf->SetStoredObject((Value - 1) % NODE_BITS + 1, StoredObject, FreeStoredObject);
}

TOMBRIXSparseBitmapNode* TOMBRIXSparseBitmap::SetLeafBit(uint32_t Value) {
    Node* node = FRootNode.get();
    uint64_t offset = Value;
    if (offset == 0 || offset > Coverage(node->FLevel)) return nullptr;
    while (node->FLevel < LEAF_LEVEL) {
        uint64_t span = ChildSpan(node->FLevel);
        uint32_t index = ChildIndex(offset, span);
        offset -= span * (index - 1);
        node->FBitmap.SetBit(index);
        node = node->GetNode(index);
    }
    node->FBitmap.SetBit(static_cast<uint32_t>(offset));
    return node;
}

void TOMBRIXSparseBitmap::ClearBit(uint32_t Value, bool FreeStoredObject) {
    Node* node = FRootNode.get();
    uint64_t offset = Value;
    if (offset == 0 || offset > Coverage(node->FLevel)) return;
    uint32_t path[LEAF_LEVEL + 1] = {};  // the child taken at each level
    while (node->FLevel < LEAF_LEVEL) {
        uint64_t span = ChildSpan(node->FLevel);
        uint32_t index = ChildIndex(offset, span);
        if (!node->FBitmap.BitSet(index)) return;
        path[node->FLevel] = index;
        offset -= span * (index - 1);
        node = node->FNodes[index - 1].get();
    }
    uint32_t bit = static_cast<uint32_t>(offset);
    if (!node->FBitmap.BitSet(bit)) return;
    node->FBitmap.ClearBit(bit);
    if (node->FNumObjects > 0) node->DropStoredObject(bit, FreeStoredObject);
    // Empty nodes leave their parents, upwards until a node still holds a bit.
    while (node != FRootNode.get() && node->FBitmap.Empty()) {
        Node* parent = node->FUpperNode;
        uint32_t index = path[parent->FLevel];
        parent->FBitmap.ClearBit(index);
        parent->ReleaseNode(index);
        node = parent;
    }
}

uint32_t TOMBRIXSparseBitmap::TotalBitsSet() const {
    return static_cast<uint32_t>(NodeTotal(FRootNode.get()));
}

bool TOMBRIXSparseBitmap::NextBitSet(uint32_t& Value) const {
    TOMBRIXBaseObject* object = nullptr;
    return NextBitSet(Value, object);
}

bool TOMBRIXSparseBitmap::NextBitSet(uint32_t& Value, TOMBRIXBaseObject*& StoredObject) const {
    if (Value >= FBitCount) return false;
    uint64_t found = 0;
    const Node* leaf = nullptr;
    if (!NodeNextSet(FRootNode.get(), Value, found, leaf)) return false;
    Value = static_cast<uint32_t>(found);
    StoredObject = leaf->StoredObject(static_cast<uint32_t>((found - 1) % NODE_BITS + 1));
    return true;
}

bool TOMBRIXSparseBitmap::NextBitClear(uint32_t& Value) const {
    if (Value >= FBitCount) return false;
    uint64_t found = 0;
    if (!NodeNextClear(FRootNode.get(), Value, found) || found > FBitCount) return false;
    Value = static_cast<uint32_t>(found);
    return true;
}

bool TOMBRIXSparseBitmap::NextBitsSet(uint32_t& Value, uint32_t& ResultValue, uint32_t MaxBits) const {
    bool found = false;
    while (ResultValue < MaxBits && NextBitSet(Value)) {
        ++ResultValue;
        found = true;
    }
    return found;
}

bool TOMBRIXSparseBitmap::PriorBitSet(uint32_t& Value) const {
    TOMBRIXBaseObject* object = nullptr;
    return PriorBitSet(Value, object);
}

bool TOMBRIXSparseBitmap::PriorBitSet(uint32_t& Value, TOMBRIXBaseObject*& StoredObject) const {
    if (Value <= 1) return false;
    uint64_t found = 0;
    const Node* leaf = nullptr;
    if (!NodePriorSet(FRootNode.get(), Value, found, leaf)) return false;
    Value = static_cast<uint32_t>(found);
    StoredObject = leaf->StoredObject(static_cast<uint32_t>((found - 1) % NODE_BITS + 1));
    return true;
}

bool TOMBRIXSparseBitmap::PriorBitClear(uint32_t& Value) const {
    if (Value <= 1 || FBitCount == 0) return false;
    uint64_t start = std::min<uint64_t>(Value, uint64_t{FBitCount} + 1);
    uint64_t found = 0;
    if (!NodePriorClear(FRootNode.get(), start, found)) return false;
    Value = static_cast<uint32_t>(found);
    return true;
}

bool TOMBRIXSparseBitmap::PriorBitsSet(uint32_t& Value, uint32_t& ResultValue, uint32_t MaxBits) const {
    bool found = false;
    while (ResultValue < MaxBits && PriorBitSet(Value)) {
        ++ResultValue;
        found = true;
    }
    return found;
}

void TOMBRIXSparseBitmap::AndBits(const TOMBRIXSparseBitmap& Source) {
    if (&Source == this || FBitCount == 0) return;
    if (Source.FRootNode->FLevel == FRootNode->FLevel) {
        uint64_t limit = std::min<uint64_t>(FBitCount, Coverage(FRootNode->FLevel));
        TOMBRIXSparseBitmapOps::And(FRootNode.get(), Source.FRootNode.get(), limit);
        return;
    }
    // Trees of different shapes: value by value.
    uint32_t value = 0;
    while (NextBitSet(value) && value <= FBitCount)
        if (!Source.BitSet(value)) ClearBit(value, true);
}

void TOMBRIXSparseBitmap::OrBits(const TOMBRIXSparseBitmap& Source) {
    if (&Source == this || FBitCount == 0) return;
    if (Source.FRootNode->FLevel == FRootNode->FLevel) {
        uint64_t limit = std::min<uint64_t>(FBitCount, Coverage(FRootNode->FLevel));
        TOMBRIXSparseBitmapOps::Or(FRootNode.get(), Source.FRootNode.get(), limit);
        return;
    }
    uint64_t found = 0;
    const Node* leaf = nullptr;
    uint64_t value = 0;
    while (NodeNextSet(Source.FRootNode.get(), value, found, leaf) && found <= FBitCount) {
        SetBit(static_cast<uint32_t>(found));
        value = found;
    }
}

void TOMBRIXSparseBitmap::NotBits() {
    if (FBitCount == 0) return;
    TOMBRIXSparseBitmapOps::Not(FRootNode.get(), std::min<uint64_t>(FBitCount, Coverage(FRootNode->FLevel)));
}

void TOMBRIXSparseBitmap::SetBits() {
    if (FBitCount == 0) return;
    TOMBRIXSparseBitmapOps::Fill(FRootNode.get(), std::min<uint64_t>(FBitCount, Coverage(FRootNode->FLevel)));
}

void TOMBRIXSparseBitmap::ClearBits() {
    FRootNode->Clear();
}

void TOMBRIXSparseBitmap::Assign(const TOMBRIXSparseBitmap& Source) {
    if (&Source == this) return;
    FBitCount = Source.FBitCount;
    if (FRootNode->FLevel != Source.FRootNode->FLevel) {
        bool minimal = FRootNode->FMinimal;
        bool ownsObjects = FRootNode->FOwnsObjects;
        FRootNode = std::make_unique<TOMBRIXSparseBitmapNode>(Source.FRootNode->FLevel, nullptr, minimal, ownsObjects);
    }
    TOMBRIXSparseBitmapOps::Assign(FRootNode.get(), Source.FRootNode.get());
}

}  // namespace ombrix
