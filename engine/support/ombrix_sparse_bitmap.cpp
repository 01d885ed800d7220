/*
 * A set of 32-bit values held as a tree of 256-way nodes, where ranges without a set bit need no
 * node. A descent treats the value as an offset counted from 1, picks a child at each level and
 * carries the remainder down to a leaf bit. A set bit in an inner node says that the child holds
 * at least one value; setting, clearing and the bulk operations all keep that true. Leaves can
 * also hold an object per bit. The public methods check ranges and pass the work to recursive
 * helpers that handle one node at a time.
 */
#include "engine/support/ombrix_sparse_bitmap.h"

#include <algorithm>
#include <bit>

namespace ombrix {

namespace {

// Levels run from 0 to 3 and each splits its range into 256 parts: a root at level 0 covers 2^32
// values, a root at level 3 is a single leaf of 256 bits.
constexpr uint8_t LEAF_LEVEL = 3;
constexpr uint32_t NODE_BITS = 256;
constexpr uint32_t NODE_WORDS = NODE_BITS / 32;
constexpr uint32_t ARRAY_STEP = 32;

// Values spanned by one child of a node of the level (1 for a leaf's bits).
constexpr uint64_t ChildSpan(uint8_t Level) {
    // Level 2 gives 256 and level 0 gives 2^24. The arithmetic is 64-bit because the coverage of a
    // level 0 node, 2^32, does not fit in 32 bits.
    return uint64_t{1} << (8 * (LEAF_LEVEL - Level));
}

// Values covered by a node of the level.
constexpr uint64_t Coverage(uint8_t Level) {
    return uint64_t{1} << (8 * (LEAF_LEVEL + 1 - Level));
}

// The child holding Offset (0 addresses child 1).
constexpr uint32_t ChildIndex(uint64_t Offset, uint64_t Span) {
    // Rounds up, as offsets start at 1: with a span of 256, offset 256 is in child 1 and offset
    // 257 in child 2. Callers subtract Span * (Index - 1) to get the offset within the child, here
    // 256 and 1.
    return Offset == 0 ? 1 : static_cast<uint32_t>((Offset + Span - 1) / Span);
}

// The bits of word Word (0 ... 7) of a node that lie within offsets 1 ... Limit.
constexpr uint32_t WordMask(uint32_t Word, uint64_t Limit) {
    uint64_t First = uint64_t{Word} * 32;  // offsets first + 1 ... first + 32
    if (Limit <= First) return 0;
    // Full words are answered apart, since shifting a 32-bit value by 32 is undefined. With Limit
    // 40, word 0 is full, word 1 keeps its low 8 bits and word 2 gets none.
    if (Limit >= First + 32) return ~0u;
    return (1u << (Limit - First)) - 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXSparseBitmapNode

TOMBRIXSparseBitmapNode::TOMBRIXSparseBitmapNode(uint8_t Level, TOMBRIXSparseBitmapNode* UpperNode, bool Minimal,
                                                 bool OwnsObjects)
    : FLevel(Level), FBitmap(NODE_BITS), FUpperNode(UpperNode), FMinimal(Minimal), FOwnsObjects(OwnsObjects) {}

// Owned objects go with the leaf that holds them. Children are freed by their unique_ptr slots, so
// destroying a node takes its whole subtree along.
TOMBRIXSparseBitmapNode::~TOMBRIXSparseBitmapNode() {
    if (FOwnsObjects && FNumObjects > 0)
        for (TOMBRIXBaseObject* Object : FObjects) delete Object;
}

// Answers the child at Index, counted from 1, creating it when missing. A new child is empty and
// its bit in FBitmap is left alone; setting that bit is up to the caller.
TOMBRIXSparseBitmapNode* TOMBRIXSparseBitmapNode::GetNode(uint32_t Index) {
    // The array grows in steps of 32 slots: Index 33 gives (33 + 31) / 32 * 32 = 64.
    if (Index > FNodes.size()) FNodes.resize((Index + ARRAY_STEP - 1) / ARRAY_STEP * ARRAY_STEP);
    std::unique_ptr<TOMBRIXSparseBitmapNode>& Slot = FNodes[Index - 1];
    if (!Slot) {
        Slot = std::make_unique<TOMBRIXSparseBitmapNode>(static_cast<uint8_t>(FLevel + 1), this, FMinimal,
                                                         FOwnsObjects);
        ++FNumNodes;
    }
    return Slot.get();
}

// In a minimal tree the child is destroyed, along with the objects it owns. Otherwise it stays
// allocated for reuse, so a clear bit does not mean that the slot is null.
void TOMBRIXSparseBitmapNode::ReleaseNode(uint32_t Index) {
    if (!FMinimal) return;
    std::unique_ptr<TOMBRIXSparseBitmapNode>& Slot = FNodes[Index - 1];
    if (Slot) {
        Slot.reset();
        --FNumNodes;
    }
}

// Keeps FNumObjects equal to the number of non-null slots, which other methods test to skip work
// on objects. The old object is freed if FreeOld is set and the node owns its objects; otherwise
// it is just let go.
void TOMBRIXSparseBitmapNode::SetStoredObject(uint32_t Bit, TOMBRIXBaseObject* Value, bool FreeOld) {
    if (Bit > FObjects.size()) {
        if (!Value) return;
        FObjects.resize((Bit + ARRAY_STEP - 1) / ARRAY_STEP * ARRAY_STEP, nullptr);
    }
    TOMBRIXBaseObject*& Slot = FObjects[Bit - 1];
    if (Slot == Value) return;
    if (Slot) {
        if (FreeOld && FOwnsObjects) delete Slot;
        --FNumObjects;
    }
    Slot = Value;
    if (Value) ++FNumObjects;
}

void TOMBRIXSparseBitmapNode::DropStoredObject(uint32_t Bit, bool FreeIt) {
    if (Bit > FObjects.size()) return;
    TOMBRIXBaseObject*& Slot = FObjects[Bit - 1];
    if (!Slot) return;
    TOMBRIXBaseObject* Object = Slot;
    // The slot is emptied and counted out before the delete, so the object's destructor cannot
    // find it here.
    Slot = nullptr;
    --FNumObjects;
    if (FreeIt && FOwnsObjects) delete Object;
}

// Walks the mask from its lowest bit, removing that bit each round. WordIndex 1 with mask 10 (bits
// 1 and 3) drops the objects of node bits 34 and 36. It ends early once the node holds no more
// objects.
void TOMBRIXSparseBitmapNode::DropClearedObjects(uint32_t WordIndex, uint32_t ClearedMask) {
    while (ClearedMask != 0 && FNumObjects > 0) {
        uint32_t Bit = static_cast<uint32_t>(std::countr_zero(ClearedMask));
        ClearedMask &= ClearedMask - 1;
        DropStoredObject(WordIndex * 32 + Bit + 1, true);
    }
}

void TOMBRIXSparseBitmapNode::Clear() {
    if (FLevel == LEAF_LEVEL) {
        if (FNumObjects > 0) {
            for (uint32_t Bit = 1; Bit <= FObjects.size() && FNumObjects > 0; ++Bit) DropStoredObject(Bit, true);
        }
    } else {
        // Children whose bit is clear are empty already.
        uint32_t Index = 0;
        while (FBitmap.NextBitSet(Index)) {
            // The bits stay set while the loop walks them and are cleared together at the end. A
            // released child frees its owned objects in its destructor.
            if (FMinimal) {
                ReleaseNode(Index);
            } else {
                FNodes[Index - 1]->Clear();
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
        uint32_t Bit = static_cast<uint32_t>(Offset);
        if (!N->Bitmap().NextBitSet(Bit)) return false;
        Result = Bit;
        Leaf = N;
        return true;
    }
    uint64_t Span = ChildSpan(N->Level());
    uint32_t Index = ChildIndex(Offset, Span);
    uint64_t Found = 0;
    // The child holding Offset is searched first, from the offset's place in it, and later
    // children from 0. If Offset is that child's last value, such as 256 with a span of 256, the
    // child fails at once and the next one is tried.
    if (N->Bitmap().BitSet(Index) && NodeNextSet(N->Node(Index), Offset - Span * (Index - 1), Found, Leaf)) {
        Result = Span * (Index - 1) + Found;
        return true;
    }
    while (N->Bitmap().NextBitSet(Index)) {
        if (NodeNextSet(N->Node(Index), 0, Found, Leaf)) {
            Result = Span * (Index - 1) + Found;
            return true;
        }
    }
    return false;
}

// The highest set offset below Offset (an Offset past the node starts at its top).
bool NodePriorSet(const Node* N, uint64_t Offset, uint64_t& Result, const Node*& Leaf) {
    if (Offset <= 1) return false;
    uint64_t Covered = Coverage(N->Level());
    // The search is strictly below Offset, so Covered + 1 still lets the node's last value be
    // found.
    if (Offset > Covered) Offset = Covered + 1;
    if (N->Level() == LEAF_LEVEL) {
        uint32_t Bit = static_cast<uint32_t>(Offset);
        if (!N->Bitmap().PriorBitSet(Bit)) return false;
        Result = Bit;
        Leaf = N;
        return true;
    }
    uint64_t Span = ChildSpan(N->Level());
    uint32_t Index = ChildIndex(Offset, Span);  // 257 when Offset is past the node
    uint64_t Found = 0;
    if (Index <= NODE_BITS && N->Bitmap().BitSet(Index) &&
        NodePriorSet(N->Node(Index), Offset - Span * (Index - 1), Found, Leaf)) {
        Result = Span * (Index - 1) + Found;
        return true;
    }
    while (N->Bitmap().PriorBitSet(Index)) {
        // Earlier children lie wholly below Offset and are searched from one past their top.
        if (NodePriorSet(N->Node(Index), Span + 1, Found, Leaf)) {
            Result = Span * (Index - 1) + Found;
            return true;
        }
    }
    return false;
}

// The lowest clear offset above Offset; a missing or empty child is all clear.
bool NodeNextClear(const Node* N, uint64_t Offset, uint64_t& Result) {
    if (Offset >= Coverage(N->Level())) return false;
    if (N->Level() == LEAF_LEVEL) {
        uint32_t Bit = static_cast<uint32_t>(Offset);
        if (!N->Bitmap().NextBitClear(Bit)) return false;
        Result = Bit;
        return true;
    }
    uint64_t Span = ChildSpan(N->Level());
    uint32_t First = ChildIndex(Offset, Span);
    for (uint32_t Index = First; Index <= NODE_BITS; ++Index) {
        uint64_t Start = Index == First ? Offset - Span * (Index - 1) : 0;
        uint64_t Found = 0;
        if (!N->Bitmap().BitSet(Index)) {
            // A clear bit means the whole child is clear, so the answer is the value after Start.
            // With Offset 256 and a span of 256, Start equals Span in child 1, nothing is left
            // there, and child 2 gives 257.
            if (Start < Span) {
                Result = Span * (Index - 1) + Start + 1;
                return true;
            }
        } else if (NodeNextClear(N->Node(Index), Start, Found)) {
            Result = Span * (Index - 1) + Found;
            return true;
        }
    }
    return false;
}

// The highest clear offset below Offset.
bool NodePriorClear(const Node* N, uint64_t Offset, uint64_t& Result) {
    if (Offset <= 1) return false;
    uint64_t Covered = Coverage(N->Level());
    if (Offset > Covered) Offset = Covered + 1;
    if (N->Level() == LEAF_LEVEL) {
        uint32_t Bit = static_cast<uint32_t>(Offset);
        if (!N->Bitmap().PriorBitClear(Bit)) return false;
        Result = Bit;
        return true;
    }
    uint64_t Span = ChildSpan(N->Level());
    uint32_t First = ChildIndex(Offset, Span);
    // For an Offset past the node, First is 257, where no child exists. The loop then begins at
    // 256, and as that differs from First, the child is searched from its top.
    for (uint32_t Index = std::min(First, NODE_BITS); Index >= 1; --Index) {
        uint64_t Top = Index == First ? Offset - Span * (Index - 1) : Span + 1;  // search below top
        uint64_t Found = 0;
        if (!N->Bitmap().BitSet(Index)) {
            // With Offset 257 and a span of 256, child 2 has Top 1 and nothing below it; child 1
            // has Top 257 and gives 256.
            if (Top > 1) {
                Result = Span * (Index - 1) + Top - 1;
                return true;
            }
        } else if (NodePriorClear(N->Node(Index), Top, Found)) {
            Result = Span * (Index - 1) + Found;
            return true;
        }
    }
    return false;
}

// Adds up leaf bits alone; the bits of inner nodes just show where to go down.
uint64_t NodeTotal(const Node* N) {
    if (N->Level() == LEAF_LEVEL) return N->Bitmap().TotalBitsSet();
    uint64_t Total = 0;
    uint32_t Index = 0;
    while (N->Bitmap().NextBitSet(Index)) Total += NodeTotal(N->Node(Index));
    return Total;
}

// Goes by slots, not bits, so empty children kept by a tree that is not minimal are counted as
// well.
uint32_t NodeCountOf(const Node* N) {
    uint32_t Count = 1;
    for (uint32_t Index = 1; Index <= NODE_BITS; ++Index)
        if (const Node* Child = N->Node(Index)) Count += NodeCountOf(Child);
    return Count;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Combinations within one node. Limit is the number of the node's values (from its first)
// that the operation may touch, 1 ... its coverage.

// The bulk operations, with access to the nodes' fields.
class TOMBRIXSparseBitmapOps {
public:
    // Clears offsets 1 ... Limit and drops their objects. At level 2, Limit 300 gives Last 2:
    // child 1 is cleared over all its 256 values, child 2 up to 300 - 256 = 44.
    static void ClearRange(Node* N, uint64_t Limit) {
        if (Limit >= Coverage(N->FLevel)) {
            N->Clear();
            return;
        }
        if (N->FLevel == LEAF_LEVEL) {
            uint32_t* Words = N->FBitmap.MutableWords();
            for (uint32_t W = 0; W < NODE_WORDS; ++W) {
                uint32_t Cleared = Words[W] & WordMask(W, Limit);
                if (Cleared == 0) continue;
                Words[W] &= ~Cleared;
                if (N->FNumObjects > 0) N->DropClearedObjects(W, Cleared);
            }
            return;
        }
        uint64_t Span = ChildSpan(N->FLevel);
        uint32_t Last = ChildIndex(Limit, Span);
        uint32_t Index = 0;
        // Clearing bit Index inside the loop does not disturb the walk, which next looks above
        // Index.
        while (N->FBitmap.NextBitSet(Index) && Index <= Last) {
            Node* Child = N->FNodes[Index - 1].get();
            ClearRange(Child, Index == Last ? Limit - Span * (Index - 1) : Span);
            if (Child->FBitmap.Empty()) {
                N->FBitmap.ClearBit(Index);
                N->ReleaseNode(Index);
            }
        }
    }

    // Sets offsets 1 ... Limit and builds the nodes this takes: a limit of 65536 at level 2 needs
    // 256 leaves. Objects already stored stay.
    static void Fill(Node* N, uint64_t Limit) {
        if (N->FLevel == LEAF_LEVEL) {
            uint32_t* Words = N->FBitmap.MutableWords();
            for (uint32_t W = 0; W < NODE_WORDS; ++W) Words[W] |= WordMask(W, Limit);
            return;
        }
        uint64_t Span = ChildSpan(N->FLevel);
        uint32_t Last = ChildIndex(Limit, Span);
        for (uint32_t Index = 1; Index <= Last; ++Index) {
            Fill(N->GetNode(Index), Index == Last ? Limit - Span * (Index - 1) : Span);
            N->FBitmap.SetBit(Index);
        }
    }

    // Within Limit, keeps the bits that both nodes have; bits above Limit and the objects of
    // surviving bits stay as they are. N and S must be of the same level.
    static void And(Node* N, const Node* S, uint64_t Limit) {
        if (N->FLevel == LEAF_LEVEL) {
            uint32_t* Words = N->FBitmap.MutableWords();
            const uint32_t* Source = S->FBitmap.Words();
            for (uint32_t W = 0; W < NODE_WORDS; ++W) {
                // Picks the bits set here but not in the source, so that exactly their objects are
                // dropped.
                uint32_t Cleared = Words[W] & ~Source[W] & WordMask(W, Limit);
                if (Cleared == 0) continue;
                Words[W] &= ~Cleared;
                if (N->FNumObjects > 0) N->DropClearedObjects(W, Cleared);
            }
            return;
        }
        uint64_t Span = ChildSpan(N->FLevel);
        uint32_t Last = ChildIndex(Limit, Span);
        uint32_t Index = 0;
        while (N->FBitmap.NextBitSet(Index) && Index <= Last) {
            Node* Child = N->FNodes[Index - 1].get();
            uint64_t ChildLimit = Index == Last ? Limit - Span * (Index - 1) : Span;
            // A clear source bit stands for a child without values, even if the source still keeps
            // a node there.
            if (S->FBitmap.BitSet(Index)) {
                And(Child, S->FNodes[Index - 1].get(), ChildLimit);
            } else {
                ClearRange(Child, ChildLimit);
            }
            if (Child->FBitmap.Empty()) {
                N->FBitmap.ClearBit(Index);
                N->ReleaseNode(Index);
            }
        }
    }

    // Takes over the source's bits up to Limit, but none of its objects.
    static void Or(Node* N, const Node* S, uint64_t Limit) {
        if (N->FLevel == LEAF_LEVEL) {
            uint32_t* Words = N->FBitmap.MutableWords();
            const uint32_t* Source = S->FBitmap.Words();
            for (uint32_t W = 0; W < NODE_WORDS; ++W) Words[W] |= Source[W] & WordMask(W, Limit);
            return;
        }
        uint64_t Span = ChildSpan(N->FLevel);
        uint32_t Last = ChildIndex(Limit, Span);
        uint32_t Index = 0;
        while (S->FBitmap.NextBitSet(Index) && Index <= Last) {
            Node* Child = N->GetNode(Index);
            Or(Child, S->FNodes[Index - 1].get(), Index == Last ? Limit - Span * (Index - 1) : Span);
            // A new child stays empty when the source's bits in it lie above the limit: with Limit
            // 300 and 500 as the source's one value, child 2 is cut at 44 and its bit 244 is
            // masked out. The child is then released and its bit stays clear.
            if (!Child->FBitmap.Empty()) {
                N->FBitmap.SetBit(Index);
            } else if (!N->FBitmap.BitSet(Index)) {
                N->ReleaseNode(Index);
            }
        }
    }

    // Inverts offsets 1 ... Limit. Bits that turn clear lose their objects, and a child that was
    // full may end up empty and then leaves the node.
    static void Not(Node* N, uint64_t Limit) {
        if (N->FLevel == LEAF_LEVEL) {
            uint32_t* Words = N->FBitmap.MutableWords();
            for (uint32_t W = 0; W < NODE_WORDS; ++W) {
                uint32_t Mask = WordMask(W, Limit);
                // Once a word lies above the limit, so do the ones after it.
                if (Mask == 0) break;
                uint32_t Cleared = Words[W] & Mask;
                Words[W] ^= Mask;
                if (Cleared != 0 && N->FNumObjects > 0) N->DropClearedObjects(W, Cleared);
            }
            return;
        }
        uint64_t Span = ChildSpan(N->FLevel);
        uint32_t Last = ChildIndex(Limit, Span);
        for (uint32_t Index = 1; Index <= Last; ++Index) {
            uint64_t ChildLimit = Index == Last ? Limit - Span * (Index - 1) : Span;
            if (N->FBitmap.BitSet(Index)) {
                Node* Child = N->FNodes[Index - 1].get();
                Not(Child, ChildLimit);
                if (Child->FBitmap.Empty()) {
                    N->FBitmap.ClearBit(Index);
                    N->ReleaseNode(Index);
                }
            } else {
                // An absent or cleared child is all clear: inverted, its range is all set.
                Fill(N->GetNode(Index), ChildLimit);
                N->FBitmap.SetBit(Index);
            }
        }
    }

    // Makes the subtree of N equal to that of S, which must be of the same level. Objects are
    // shared by pointer, not cloned.
    static void Assign(Node* N, const Node* S) {
        if (N->FLevel == LEAF_LEVEL) {
            // This pass over 256 bits is skipped when neither leaf holds an object. A bit the
            // source lacks stores null, which drops the object N had there.
            if (N->FNumObjects > 0 || S->FNumObjects > 0) {
                for (uint32_t Bit = 1; Bit <= NODE_BITS; ++Bit) {
                    TOMBRIXBaseObject* Object = S->FBitmap.BitSet(Bit) ? S->StoredObject(Bit) : nullptr;
                    N->SetStoredObject(Bit, Object, true);
                }
            }
            N->FBitmap.Assign(S->FBitmap);
            return;
        }
        for (uint32_t Index = 1; Index <= NODE_BITS; ++Index) {
            if (S->FBitmap.BitSet(Index)) {
                Assign(N->GetNode(Index), S->FNodes[Index - 1].get());
            } else if (N->FBitmap.BitSet(Index)) {
                N->FNodes[Index - 1]->Clear();
                N->ReleaseNode(Index);
            }
        }
        // Copied last, because the loop needs the old bits of N to find the children it has to
        // empty.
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
    TOMBRIXBaseObject* Object = nullptr;
    return BitSet(Value, Object);
}

// Walks down from the root and stops at the first clear bit. With a root at level 2, value 1000
// takes child (1000 + 255) / 256 = 4, which leaves 1000 - 768 = 232 as the bit in the leaf.
// StoredObject is null when the bit is clear.
bool TOMBRIXSparseBitmap::BitSet(uint32_t Value, TOMBRIXBaseObject*& StoredObject) const {
    StoredObject = nullptr;
    const Node* Current = FRootNode.get();
    uint64_t Offset = Value;
    // The limit here is the root's coverage, not FBitCount.
    if (Offset == 0 || Offset > Coverage(Current->FLevel)) return false;
    while (Current->FLevel < LEAF_LEVEL) {
        uint64_t Span = ChildSpan(Current->FLevel);
        uint32_t Index = ChildIndex(Offset, Span);
        if (!Current->FBitmap.BitSet(Index)) return false;
        Offset -= Span * (Index - 1);
        Current = Current->FNodes[Index - 1].get();
    }
    uint32_t Bit = static_cast<uint32_t>(Offset);
    if (!Current->FBitmap.BitSet(Bit)) return false;
    StoredObject = Current->StoredObject(Bit);
    return true;
}

void TOMBRIXSparseBitmap::SetBit(uint32_t Value) {
    SetLeafBit(Value);
}

void TOMBRIXSparseBitmap::SetBit(uint32_t Value, TOMBRIXBaseObject* StoredObject, bool FreeStoredObject) {
    // Subtracting 1 first puts multiples of 256 at bit 256 rather than 0; value 1000 gives 999 %
    // 256 + 1 = 232. For a value out of range there is no leaf, and the object is not stored.
    if (TOMBRIXSparseBitmapNode* Leaf = SetLeafBit(Value))
        Leaf->SetStoredObject((Value - 1) % NODE_BITS + 1, StoredObject, FreeStoredObject);
}

// Sets the bit and marks each node on the way, creating missing ones. Answers the leaf, or null
// for 0 and for values past the root's coverage, when nothing changes.
TOMBRIXSparseBitmapNode* TOMBRIXSparseBitmap::SetLeafBit(uint32_t Value) {
    Node* Current = FRootNode.get();
    uint64_t Offset = Value;
    if (Offset == 0 || Offset > Coverage(Current->FLevel)) return nullptr;
    while (Current->FLevel < LEAF_LEVEL) {
        uint64_t Span = ChildSpan(Current->FLevel);
        uint32_t Index = ChildIndex(Offset, Span);
        Offset -= Span * (Index - 1);
        Current->FBitmap.SetBit(Index);
        Current = Current->GetNode(Index);
    }
    Current->FBitmap.SetBit(static_cast<uint32_t>(Offset));
    return Current;
}

void TOMBRIXSparseBitmap::ClearBit(uint32_t Value, bool FreeStoredObject) {
    Node* Current = FRootNode.get();
    uint64_t Offset = Value;
    if (Offset == 0 || Offset > Coverage(Current->FLevel)) return;
    uint32_t Path[LEAF_LEVEL + 1] = {};  // the child taken at each level
    while (Current->FLevel < LEAF_LEVEL) {
        uint64_t Span = ChildSpan(Current->FLevel);
        uint32_t Index = ChildIndex(Offset, Span);
        if (!Current->FBitmap.BitSet(Index)) return;
        Path[Current->FLevel] = Index;
        Offset -= Span * (Index - 1);
        Current = Current->FNodes[Index - 1].get();
    }
    uint32_t Bit = static_cast<uint32_t>(Offset);
    if (!Current->FBitmap.BitSet(Bit)) return;
    Current->FBitmap.ClearBit(Bit);
    if (Current->FNumObjects > 0) Current->DropStoredObject(Bit, FreeStoredObject);
    // Empty nodes leave their parents, upwards until a node still holds a bit.
    while (Current != FRootNode.get() && Current->FBitmap.Empty()) {
        // The parent is read before ReleaseNode, which destroys Current in a minimal tree.
        Node* Parent = Current->FUpperNode;
        uint32_t Index = Path[Parent->FLevel];
        Parent->FBitmap.ClearBit(Index);
        Parent->ReleaseNode(Index);
        Current = Parent;
    }
}

uint32_t TOMBRIXSparseBitmap::TotalBitsSet() const {
    return static_cast<uint32_t>(NodeTotal(FRootNode.get()));
}

bool TOMBRIXSparseBitmap::NextBitSet(uint32_t& Value) const {
    TOMBRIXBaseObject* Object = nullptr;
    return NextBitSet(Value, Object);
}

// Value is both start and result: begin with 0 and pass each answer back in. When nothing is found
// it keeps its old value.
bool TOMBRIXSparseBitmap::NextBitSet(uint32_t& Value, TOMBRIXBaseObject*& StoredObject) const {
    if (Value >= FBitCount) return false;
    uint64_t Found = 0;
    const Node* Leaf = nullptr;
    if (!NodeNextSet(FRootNode.get(), Value, Found, Leaf)) return false;
    Value = static_cast<uint32_t>(Found);
    StoredObject = Leaf->StoredObject(static_cast<uint32_t>((Found - 1) % NODE_BITS + 1));
    return true;
}

bool TOMBRIXSparseBitmap::NextBitClear(uint32_t& Value) const {
    if (Value >= FBitCount) return false;
    uint64_t Found = 0;
    // The tree may cover more values than FBitCount, so a clear one above the count is refused.
    if (!NodeNextClear(FRootNode.get(), Value, Found) || Found > FBitCount) return false;
    Value = static_cast<uint32_t>(Found);
    return true;
}

// ResultValue is a running total that is not reset here: entering with 3 and MaxBits 5 allows two
// more steps. Value ends on the last value found, so a later call can go on from there.
bool TOMBRIXSparseBitmap::NextBitsSet(uint32_t& Value, uint32_t& ResultValue, uint32_t MaxBits) const {
    bool Found = false;
    while (ResultValue < MaxBits && NextBitSet(Value)) {
        ++ResultValue;
        Found = true;
    }
    return Found;
}

bool TOMBRIXSparseBitmap::PriorBitSet(uint32_t& Value) const {
    TOMBRIXBaseObject* Object = nullptr;
    return PriorBitSet(Value, Object);
}

bool TOMBRIXSparseBitmap::PriorBitSet(uint32_t& Value, TOMBRIXBaseObject*& StoredObject) const {
    if (Value <= 1) return false;
    uint64_t Found = 0;
    const Node* Leaf = nullptr;
    if (!NodePriorSet(FRootNode.get(), Value, Found, Leaf)) return false;
    Value = static_cast<uint32_t>(Found);
    StoredObject = Leaf->StoredObject(static_cast<uint32_t>((Found - 1) % NODE_BITS + 1));
    return true;
}

bool TOMBRIXSparseBitmap::PriorBitClear(uint32_t& Value) const {
    if (Value <= 1 || FBitCount == 0) return false;
    // One past the count, so that FBitCount itself can be the answer: with a count of 100 and
    // Value 500 the search begins below 101.
    uint64_t Start = std::min<uint64_t>(Value, uint64_t{FBitCount} + 1);
    uint64_t Found = 0;
    if (!NodePriorClear(FRootNode.get(), Start, Found)) return false;
    Value = static_cast<uint32_t>(Found);
    return true;
}

bool TOMBRIXSparseBitmap::PriorBitsSet(uint32_t& Value, uint32_t& ResultValue, uint32_t MaxBits) const {
    bool Found = false;
    while (ResultValue < MaxBits && PriorBitSet(Value)) {
        ++ResultValue;
        Found = true;
    }
    return Found;
}

void TOMBRIXSparseBitmap::AndBits(const TOMBRIXSparseBitmap& Source) {
    if (&Source == this || FBitCount == 0) return;
    if (Source.FRootNode->FLevel == FRootNode->FLevel) {
        uint64_t Limit = std::min<uint64_t>(FBitCount, Coverage(FRootNode->FLevel));
        TOMBRIXSparseBitmapOps::And(FRootNode.get(), Source.FRootNode.get(), Limit);
        return;
    }
    // Trees of different shapes: value by value.
    uint32_t Value = 0;
    // Each step searches from the root again, so nodes released by ClearBit do not upset the walk.
    // A value past the source's coverage reads as clear there and is cleared here.
    while (NextBitSet(Value) && Value <= FBitCount)
        if (!Source.BitSet(Value)) ClearBit(Value, true);
}

void TOMBRIXSparseBitmap::OrBits(const TOMBRIXSparseBitmap& Source) {
    if (&Source == this || FBitCount == 0) return;
    if (Source.FRootNode->FLevel == FRootNode->FLevel) {
        uint64_t Limit = std::min<uint64_t>(FBitCount, Coverage(FRootNode->FLevel));
        TOMBRIXSparseBitmapOps::Or(FRootNode.get(), Source.FRootNode.get(), Limit);
        return;
    }
    uint64_t Found = 0;
    const Node* Leaf = nullptr;
    uint64_t Value = 0;
    // Searches the source's tree directly, so that this bitmap's FBitCount is the bound and not
    // the source's. SetBit ignores values past this root's coverage.
    while (NodeNextSet(Source.FRootNode.get(), Value, Found, Leaf) && Found <= FBitCount) {
        SetBit(static_cast<uint32_t>(Found));
        Value = Found;
    }
}

void TOMBRIXSparseBitmap::NotBits() {
    if (FBitCount == 0) return;
    // A root at level 3 with FBitCount 300 is inverted up to 256; with FBitCount 100 the bits
    // above 100 stay as they are.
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
    // The copy pairs nodes level by level, so both roots must have the same level. A new root
    // keeps this bitmap's own Minimal and ownership settings, and the old tree goes with the
    // objects it owns.
    if (FRootNode->FLevel != Source.FRootNode->FLevel) {
        bool Minimal = FRootNode->FMinimal;
        bool OwnsObjects = FRootNode->FOwnsObjects;
        FRootNode = std::make_unique<TOMBRIXSparseBitmapNode>(Source.FRootNode->FLevel, nullptr, Minimal, OwnsObjects);
    }
    TOMBRIXSparseBitmapOps::Assign(FRootNode.get(), Source.FRootNode.get());
}

}  // namespace ombrix
