/*
 * Resizes, searches and combines a set of numbers kept as one bit each in 32-bit words. The work
 * is done a word at a time over the first FWordCount words. Counting and the searches for set bits
 * rely on the bits above BitCount being 0, so the operations here that could set such bits mask
 * the last word with EdgeMask afterwards. A search takes a 1-based bit number and returns its
 * answer in the same variable, so a caller walks the bitmap by passing Value straight back in.
 */
#include "engine/support/ombrix_bitmap.h"

#include <algorithm>
#include <bit>

namespace ombrix {

// Storage grows in steps of 8 words and is kept on a shrink. For Value 40, Words is 2, Capacity is
// 8 and FEdgeBitCount is 8. The rounding is done in 64 bits because Value + 31 could wrap in 32.
void TOMBRIXBitmap::SetBitCount(uint32_t Value) {
    uint32_t Words = static_cast<uint32_t>((static_cast<uint64_t>(Value) + 31) / 32);
    uint32_t Capacity = (Words + 7) & ~7u;
    if (Capacity > FCapacity) {
        FBitmap.resize(Capacity, 0);
        FCapacity = Capacity;
    }
    // Words dropped by a shrink are zeroed so that a later growth starts clear.
    std::fill(FBitmap.begin() + std::min(Words, FWordCount), FBitmap.begin() + FWordCount, 0u);
    FWordCount = Words;
    FBitCount = Value;
    FAllocatedBitCount = Words * 32;
    FEdgeBitCount = Value % 32;
    // A shrink that ends inside a word leaves old bits above the new count in it; unmasked, they
    // would come back as set bits on a later growth.
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

uint32_t TOMBRIXBitmap::TotalBitsSet() const {
    uint32_t Total = 0;
    for (uint32_t I = 0; I < FWordCount; ++I) {
        uint32_t Word = FBitmap[I];
        if (Word == 0) continue;
        Total += Word == ~0u ? 32 : static_cast<uint32_t>(std::popcount(Word));
    }
    return Total;
}

bool TOMBRIXBitmap::Empty() const {
    for (uint32_t I = 0; I < FWordCount; ++I)
        if (FBitmap[I] != 0) return false;
    return true;
}

bool TOMBRIXBitmap::NextBitSet(uint32_t& Value) const {
    if (Value >= FBitCount) return false;
    // Value is also the zero-based index of bit Value + 1.
    uint32_t Index = Value >> 5;
    // Drops the bits up to and including bit Value. With Value 33, Index is 1 and the mask removes
    // bit 0 of that word, so bit 34 is the first candidate.
    uint32_t Word = FBitmap[Index] & (~0u << (Value & 31));
    while (Word == 0) {
        if (++Index >= FWordCount) return false;
        Word = FBitmap[Index];
    }
    Value = Index * 32 + static_cast<uint32_t>(std::countr_zero(Word)) + 1;
    return true;
}

bool TOMBRIXBitmap::NextBitClear(uint32_t& Value) const {
    if (Value >= FBitCount) return false;
    uint32_t Index = Value >> 5;
    uint32_t Word = ~FBitmap[Index] & (~0u << (Value & 31));
    while (Word == 0) {
        if (++Index >= FWordCount) return false;
        Word = ~FBitmap[Index];
    }
    uint32_t Found = Index * 32 + static_cast<uint32_t>(std::countr_zero(Word)) + 1;
    // The bits above BitCount are 0 and so look clear: they are no answer.
    if (Found > FBitCount) return false;
    Value = Found;
    return true;
}

bool TOMBRIXBitmap::PriorBitSet(uint32_t& Value) const {
    if (Value <= 1 || FBitCount == 0) return false;
    // Zero-based index of the first candidate, bit Value - 1 (at most bit BitCount).
    uint32_t Start = std::min(Value - 1, FBitCount) - 1;
    // With BitCount 40 and Value 100, Start is 39, which gives word 1 and shift 7; the mask then
    // keeps the low 8 bits, that is bits 33 to 40.
    uint32_t Index = Start >> 5;
    uint32_t Shift = Start & 31;
    uint32_t Word = FBitmap[Index] & (Shift == 31 ? ~0u : (2u << Shift) - 1);
    while (Word == 0) {
        if (Index == 0) return false;
        Word = FBitmap[--Index];
    }
    // The leading zeros locate the highest set bit. If bit 7 of word 1 is the highest, there are
    // 24 of them and the result is 32 + 31 - 24 + 1 = 40.
    Value = Index * 32 + 31 - static_cast<uint32_t>(std::countl_zero(Word)) + 1;
    return true;
}

bool TOMBRIXBitmap::PriorBitClear(uint32_t& Value) const {
    if (Value <= 1 || FBitCount == 0) return false;
    uint32_t Start = std::min(Value - 1, FBitCount) - 1;
    uint32_t Index = Start >> 5;
    uint32_t Shift = Start & 31;
    // No check of the answer against BitCount is needed as in NextBitClear: Start never lies above
    // bit BitCount, and the mask removes the inverted bits beyond it.
    uint32_t Word = ~FBitmap[Index] & (Shift == 31 ? ~0u : (2u << Shift) - 1);
    while (Word == 0) {
        if (Index == 0) return false;
        Word = ~FBitmap[--Index];
    }
    Value = Index * 32 + 31 - static_cast<uint32_t>(std::countl_zero(Word)) + 1;
    return true;
}

// Value is left on the last bit found, so a later call with a higher MaxBits carries on from
// there. A ResultValue already at MaxBits gives false without a search.
bool TOMBRIXBitmap::NextBitsSet(uint32_t& Value, uint32_t& ResultValue, uint32_t MaxBits) const {
    bool Found = false;
    while (ResultValue < MaxBits && NextBitSet(Value)) {
        ++ResultValue;
        Found = true;
    }
    return Found;
}

bool TOMBRIXBitmap::PriorBitsSet(uint32_t& Value, uint32_t& ResultValue, uint32_t MaxBits) const {
    bool Found = false;
    while (ResultValue < MaxBits && PriorBitSet(Value)) {
        ++ResultValue;
        Found = true;
    }
    return Found;
}

void TOMBRIXBitmap::AndBits(const TOMBRIXBitmap& Source) {
    uint32_t Common = std::min(FWordCount, Source.FWordCount);
    for (uint32_t I = 0; I < Common; ++I) FBitmap[I] &= Source.FBitmap[I];
    // Words that a shorter Source lacks count as clear. No edge mask is needed, since AND cannot
    // set a bit.
    for (uint32_t I = Common; I < FWordCount; ++I) FBitmap[I] = 0;
}

void TOMBRIXBitmap::OrBits(const TOMBRIXBitmap& Source) {
    uint32_t Common = std::min(FWordCount, Source.FWordCount);
    for (uint32_t I = 0; I < Common; ++I) FBitmap[I] |= Source.FBitmap[I];
    // A Source with a larger BitCount may have bits set above this bitmap's count in the last
    // shared word.
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TOMBRIXBitmap::XorBits(const TOMBRIXBitmap& Source) {
    uint32_t Common = std::min(FWordCount, Source.FWordCount);
    for (uint32_t I = 0; I < Common; ++I) FBitmap[I] ^= Source.FBitmap[I];
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TOMBRIXBitmap::NotBits() {
    for (uint32_t I = 0; I < FWordCount; ++I) FBitmap[I] = ~FBitmap[I];
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TOMBRIXBitmap::ClearBits() {
    std::fill(FBitmap.begin(), FBitmap.begin() + FWordCount, 0u);
}

void TOMBRIXBitmap::SetBits() {
    std::fill(FBitmap.begin(), FBitmap.begin() + FWordCount, ~0u);
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TOMBRIXBitmap::Assign(const TOMBRIXBitmap& Source) {
    if (&Source == this) return;
    // Sizing first gives this bitmap the word count of Source and room for it, which the copy
    // below depends on.
    SetBitCount(Source.FBitCount);
    std::copy(Source.FBitmap.begin(), Source.FBitmap.begin() + FWordCount, FBitmap.begin());
}

}  // namespace ombrix
