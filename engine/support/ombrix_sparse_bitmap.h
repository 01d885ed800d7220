// A sparse bitmap over the 31-bit range of record numbers, with an optional object per set
// bit.
//
// The tree has up to four levels of nodes with 256 bits each. A leaf (level 3) holds the
// bits of 256 consecutive values; a node of level 0, 1 or 2 has one child per set bit, and a
// child spans 16,777,216, 65,536 or 256 values. A value v of a node lies in child
// i = ceil(v / span), at offset v - span * (i - 1) within it (v = 0 addresses child 1, offset
// 0, the starting point of a forward search). A level-0 root covers 2^32 values; a root
// created at a deeper level covers less (a level-3 root is one leaf of 256 bits).
//
// Invariant: a node's bit i is set exactly when child i exists and holds a set bit. Memory
// follows the populated 256-value blocks. A Minimal tree frees children as they empty; an
// other keeps them, cleared, for reuse until the tree is destroyed.
//
// A tree that owns its objects frees them when they leave it: replaced by SetBit with
// FreeStoredObject, cleared by ClearBit with FreeStoredObject, or dropped by AndBits,
// NotBits, ClearBits, Assign or the destructor. Assign copies object references, so an
// owning tree should not be the target of Assign from a tree that holds objects.
//
// Values are not checked against BitCount when bits are set; users set BitCount before each
// use. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/support/ombrix_base.h"
#include "engine/support/ombrix_bitmap.h"

namespace ombrix {

class TOMBRIXSparseBitmapNode;
class TOMBRIXSparseBitmapOps;
using TOMBRIXSparseBitmapNodes = std::vector<std::unique_ptr<TOMBRIXSparseBitmapNode>>;

class TOMBRIXSparseBitmapNode : public TOMBRIXBaseObject {
public:
    TOMBRIXSparseBitmapNode(uint8_t Level, TOMBRIXSparseBitmapNode* UpperNode, bool Minimal, bool OwnsObjects);
    ~TOMBRIXSparseBitmapNode() override;

    uint8_t Level() const { return FLevel; }
    TOMBRIXSparseBitmapNode* UpperNode() const { return FUpperNode; }
    const TOMBRIXBitmap& Bitmap() const { return FBitmap; }
    // Child Index (1 ... 256), or none when it does not exist.
    TOMBRIXSparseBitmapNode* Node(uint32_t Index) const {
        return Index >= 1 && Index <= FNodes.size() ? FNodes[Index - 1].get() : nullptr;
    }
    uint32_t NumNodes() const { return FNumNodes; }
    // The object stored at leaf bit Bit (1 ... 256), or none.
    TOMBRIXBaseObject* StoredObject(uint32_t Bit) const {
        return Bit >= 1 && Bit <= FObjects.size() ? FObjects[Bit - 1] : nullptr;
    }
    uint32_t NumObjects() const { return FNumObjects; }

private:
    friend class TOMBRIXSparseBitmap;
    friend class TOMBRIXSparseBitmapOps;

    // Child Index, created (cleared) when missing.
    TOMBRIXSparseBitmapNode* GetNode(uint32_t Index);
    // A child that has become empty leaves the tree when Minimal, else it stays for reuse.
    void ReleaseNode(uint32_t Index);
    void SetStoredObject(uint32_t Bit, TOMBRIXBaseObject* Value, bool FreeOld);
    void DropStoredObject(uint32_t Bit, bool FreeIt);
    // Drops the objects of the bits in ClearedMask of word WordIndex (freed when owned).
    void DropClearedObjects(uint32_t WordIndex, uint32_t ClearedMask);
    // Empties the node: bits, children (freed when Minimal) and stored objects.
    void Clear();

    uint8_t FLevel;
    TOMBRIXBitmap FBitmap;                // 256 bits
    TOMBRIXSparseBitmapNode* FUpperNode;  // none for the root
    bool FMinimal;
    bool FOwnsObjects;
    TOMBRIXSparseBitmapNodes FNodes;      // slot i - 1 holds child i; length a multiple of 32
    uint32_t FNumNodes = 0;               // children that exist
    std::vector<TOMBRIXBaseObject*> FObjects;  // leaf only: slot b - 1 holds bit b's object
    uint32_t FNumObjects = 0;             // stored objects (not none)
};

class TOMBRIXSparseBitmap : public TOMBRIXBaseObject {
public:
    explicit TOMBRIXSparseBitmap(bool Minimal = false, bool OwnsObjects = false, uint8_t InitialLevel = 0);
    ~TOMBRIXSparseBitmap() override;

    uint32_t BitCount() const { return FBitCount; }
    void SetBitCount(uint32_t Value) { FBitCount = Value; }
    bool Minimal() const { return FRootNode->FMinimal; }
    bool OwnsObjects() const { return FRootNode->FOwnsObjects; }
    const TOMBRIXSparseBitmapNode* RootNode() const { return FRootNode.get(); }
    // Nodes in the tree, the root included (a measure of its memory).
    uint32_t NodeCount() const;

    bool BitSet(uint32_t Value) const;
    bool BitSet(uint32_t Value, TOMBRIXBaseObject*& StoredObject) const;
    void SetBit(uint32_t Value);
    // Sets the bit and keeps StoredObject there; an object already stored at that bit is
    // freed when FreeStoredObject and the tree owns its objects.
    void SetBit(uint32_t Value, TOMBRIXBaseObject* StoredObject, bool FreeStoredObject);
    void ClearBit(uint32_t Value, bool FreeStoredObject = true);
    uint32_t TotalBitsSet() const;

    // The lowest set bit above Value (0 starts at the first value); false when Value >=
    // BitCount or there is none. Value is unchanged when the answer is false.
    bool NextBitSet(uint32_t& Value) const;
    bool NextBitSet(uint32_t& Value, TOMBRIXBaseObject*& StoredObject) const;
    // The lowest clear bit above Value up to BitCount.
    bool NextBitClear(uint32_t& Value) const;
    bool NextBitsSet(uint32_t& Value, uint32_t& ResultValue, uint32_t MaxBits) const;
    // The highest set bit below Value; false for Value <= 1 or when there is none.
    bool PriorBitSet(uint32_t& Value) const;
    bool PriorBitSet(uint32_t& Value, TOMBRIXBaseObject*& StoredObject) const;
    // The highest clear bit below Value and not above BitCount.
    bool PriorBitClear(uint32_t& Value) const;
    bool PriorBitsSet(uint32_t& Value, uint32_t& ResultValue, uint32_t MaxBits) const;

    // These work on the values 1 ... BitCount and leave the others alone.
    void AndBits(const TOMBRIXSparseBitmap& Source);
    void OrBits(const TOMBRIXSparseBitmap& Source);
    void NotBits();
    void SetBits();
    // Empties the whole tree.
    void ClearBits();
    // Makes this tree an exact copy of Source: bit count, level, bits and stored object
    // references (its own Minimal and OwnsObjects stay).
    void Assign(const TOMBRIXSparseBitmap& Source);

private:
    // Sets the bit of Value with the path to it; answers its leaf (none for a value outside
    // the tree).
    TOMBRIXSparseBitmapNode* SetLeafBit(uint32_t Value);

    uint32_t FBitCount = 0;
    std::unique_ptr<TOMBRIXSparseBitmapNode> FRootNode;
};

}  // namespace ombrix
