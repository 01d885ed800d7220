#include "engine/support/ombrix_bitmap.h"

#include <algorithm>
#include <bit>

namespace ombrix {

void TOMBRIXBitmap::SetBitCount(uint32_t Value) {
    uint32_t words = static_cast<uint32_t>((static_cast<uint64_t>(Value) + 31) / 32);
    uint32_t capacity = (words + 7) & ~7u;
    if (capacity > FCapacity) {
        FBitmap.resize(capacity, 0);
        FCapacity = capacity;
    }
    // Words dropped by a shrink are zeroed so that a later growth starts clear.
    std::fill(FBitmap.begin() + std::min(words, FWordCount), FBitmap.begin() + FWordCount, 0u);
    FWordCount = words;
    FBitCount = Value;
    FAllocatedBitCount = words * 32;
    FEdgeBitCount = Value % 32;
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

uint32_t TOMBRIXBitmap::TotalBitsSet() const {
    uint32_t total = 0;
    for (uint32_t i = 0; i < FWordCount; ++i) {
        uint32_t word = FBitmap[i];
        if (word == 0) continue;
        total += word == ~0u ? 32 : static_cast<uint32_t>(std::popcount(word));
    }
    return total;
}

bool TOMBRIXBitmap::Empty() const {
    for (uint32_t i = 0; i < FWordCount; ++i)
        if (FBitmap[i] != 0) return false;
    return true;
}

bool TOMBRIXBitmap::NextBitSet(uint32_t& Value) const {
    if (Value >= FBitCount) return false;
    // Value is also the zero-based index of bit Value + 1.
    uint32_t index = Value >> 5;
    uint32_t word = FBitmap[index] & (~0u << (Value & 31));
    while (word == 0) {
        if (++index >= FWordCount) return false;
        word = FBitmap[index];
    }
    Value = index * 32 + static_cast<uint32_t>(std::countr_zero(word)) + 1;
    return true;
}

bool TOMBRIXBitmap::NextBitClear(uint32_t& Value) const {
    if (Value >= FBitCount) return false;
    uint32_t index = Value >> 5;
    uint32_t word = ~FBitmap[index] & (~0u << (Value & 31));
    while (word == 0) {
        if (++index >= FWordCount) return false;
        word = ~FBitmap[index];
    }
    uint32_t found = index * 32 + static_cast<uint32_t>(std::countr_zero(word)) + 1;
    // The bits above BitCount are 0 and so look clear: they are no answer.
    if (found > FBitCount) return false;
    Value = found;
    return true;
}

bool TOMBRIXBitmap::PriorBitSet(uint32_t& Value) const {
    if (Value <= 1 || FBitCount == 0) return false;
    // Zero-based index of the first candidate, bit Value - 1 (at most bit BitCount).
    uint32_t start = std::min(Value - 1, FBitCount) - 1;
    uint32_t index = start >> 5;
    uint32_t shift = start & 31;
    uint32_t word = FBitmap[index] & (shift == 31 ? ~0u : (2u << shift) - 1);
    while (word == 0) {
        if (index == 0) return false;
        word = FBitmap[--index];
    }
    Value = index * 32 + 31 - static_cast<uint32_t>(std::countl_zero(word)) + 1;
    return true;
}

bool TOMBRIXBitmap::PriorBitClear(uint32_t& Value) const {
    if (Value <= 1 || FBitCount == 0) return false;
    uint32_t start = std::min(Value - 1, FBitCount) - 1;
    uint32_t index = start >> 5;
    uint32_t shift = start & 31;
    uint32_t word = ~FBitmap[index] & (shift == 31 ? ~0u : (2u << shift) - 1);
    while (word == 0) {
        if (index == 0) return false;
        word = ~FBitmap[--index];
    }
    Value = index * 32 + 31 - static_cast<uint32_t>(std::countl_zero(word)) + 1;
    return true;
}

bool TOMBRIXBitmap::NextBitsSet(uint32_t& Value, uint32_t& ResultValue, uint32_t MaxBits) const {
    bool found = false;
    while (ResultValue < MaxBits && NextBitSet(Value)) {
        ++ResultValue;
        found = true;
    }
    return found;
}

bool TOMBRIXBitmap::PriorBitsSet(uint32_t& Value, uint32_t& ResultValue, uint32_t MaxBits) const {
    bool found = false;
    while (ResultValue < MaxBits && PriorBitSet(Value)) {
        ++ResultValue;
        found = true;
    }
    return found;
}

void TOMBRIXBitmap::AndBits(const TOMBRIXBitmap& Source) {
    uint32_t common = std::min(FWordCount, Source.FWordCount);
    for (uint32_t i = 0; i < common; ++i) FBitmap[i] &= Source.FBitmap[i];
    for (uint32_t i = common; i < FWordCount; ++i) FBitmap[i] = 0;
}

void TOMBRIXBitmap::OrBits(const TOMBRIXBitmap& Source) {
    uint32_t common = std::min(FWordCount, Source.FWordCount);
    for (uint32_t i = 0; i < common; ++i) FBitmap[i] |= Source.FBitmap[i];
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TOMBRIXBitmap::XorBits(const TOMBRIXBitmap& Source) {
    uint32_t common = std::min(FWordCount, Source.FWordCount);
    for (uint32_t i = 0; i < common; ++i) FBitmap[i] ^= Source.FBitmap[i];
    if (FWordCount > 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TOMBRIXBitmap::NotBits() {
    for (uint32_t i = 0; i < FWordCount; ++i) FBitmap[i] = ~FBitmap[i];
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
    SetBitCount(Source.FBitCount);
    std::copy(Source.FBitmap.begin(), Source.FBitmap.begin() + FWordCount, FBitmap.begin());
}

}  // namespace ombrix
