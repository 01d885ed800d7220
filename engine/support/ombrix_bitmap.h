// A dense bitmap: one bit per value 1 ... BitCount, held in 32-bit words.
//
// Bit v is bit (v - 1) mod 32 of word (v - 1) div 32. Bits above BitCount are always 0,
// whatever operation ran. Searches skip whole words that cannot hold an answer. Bit numbers
// are not checked: callers keep them within 1 ... BitCount. Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/support/ombrix_base.h"

namespace ombrix {

class TOMBRIXBitmap : public TOMBRIXBaseObject {
public:
    TOMBRIXBitmap() = default;
    explicit TOMBRIXBitmap(uint32_t ABitCount) { SetBitCount(ABitCount); }

    uint32_t BitCount() const { return FBitCount; }
    // Resizes; new bits are clear, bits beyond the new count are dropped.
    void SetBitCount(uint32_t Value);

    bool BitSet(uint32_t Value) const { return (FBitmap[(Value - 1) >> 5] >> ((Value - 1) & 31)) & 1u; }
    void SetBit(uint32_t Value) { FBitmap[(Value - 1) >> 5] |= 1u << ((Value - 1) & 31); }
    void ClearBit(uint32_t Value) { FBitmap[(Value - 1) >> 5] &= ~(1u << ((Value - 1) & 31)); }

    uint32_t TotalBitsSet() const;
    // True when no bit is set.
    bool Empty() const;

    // The lowest set (clear) bit above Value, Value 0 starting at bit 1; false when there is
    // none up to BitCount, Value then unchanged.
    bool NextBitSet(uint32_t& Value) const;
    bool NextBitClear(uint32_t& Value) const;
    // Walks the set bits above Value: each one found becomes Value and adds 1 to ResultValue
    // (the caller starts it, normally at 0); stops when ResultValue reaches MaxBits. Answers
    // whether any bit was found.
    bool NextBitsSet(uint32_t& Value, uint32_t& ResultValue, uint32_t MaxBits) const;

    // The highest set (clear) bit below Value; false for Value <= 1 or when there is none.
    bool PriorBitSet(uint32_t& Value) const;
    bool PriorBitClear(uint32_t& Value) const;
    bool PriorBitsSet(uint32_t& Value, uint32_t& ResultValue, uint32_t MaxBits) const;

    // Word-by-word combination with a bitmap of the same size.
    void AndBits(const TOMBRIXBitmap& Source);
    void OrBits(const TOMBRIXBitmap& Source);
    void XorBits(const TOMBRIXBitmap& Source);
    void NotBits();
    void ClearBits();
    // Sets bits 1 ... BitCount.
    void SetBits();
    // Copies size and bits.
    void Assign(const TOMBRIXBitmap& Source);

    // The words themselves (BitCount rounded up to 32 bits), for callers that combine
    // bitmaps of their own layout (the sparse bitmap's nodes).
    // The writable form leaves it to the caller to keep the bits above BitCount clear.
    const uint32_t* Words() const { return FBitmap.data(); }
    uint32_t* MutableWords() { return FBitmap.data(); }
    uint32_t WordCount() const { return FWordCount; }

private:
    // Mask of the valid bits of the last word (all ones when BitCount is a multiple of 32).
    uint32_t EdgeMask() const { return FEdgeBitCount == 0 ? ~0u : (1u << FEdgeBitCount) - 1; }

    std::vector<uint32_t> FBitmap;  // FCapacity words; words from FWordCount on are 0
    uint32_t FWordCount = 0;
    uint32_t FCapacity = 0;         // words allocated, a multiple of 8
    uint32_t FBitCount = 0;
    uint32_t FAllocatedBitCount = 0;  // FWordCount * 32
    uint32_t FEdgeBitCount = 0;       // FBitCount mod 32
};

}  // namespace ombrix
