// Dense and sparse bitmaps: fixed cases and randomized comparisons with std::set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <set>
#include <vector>

#include "engine/support/ombrix_bitmap.h"
#include "engine/support/ombrix_sparse_bitmap.h"

namespace ombrix {
namespace {

// ---------------------------------------------------------------------------------------
// A model of a bitmap over 1 ... BitCount, answering the searches from a std::set.

struct BitModel {
    uint32_t BitCount = 0;
    // Must hold values from 1 to BitCount only: Next and Prior return what they find here without
    // checking it against BitCount, and the size is compared with TotalBitsSet.
    std::set<uint32_t> Bits;

    // Value is both the start, which is excluded, and the result, and it changes only on success.
    // With bits 5 and 10, a start of 5 gives 10, while a start of 10 returns false and leaves 10.
    bool Next(uint32_t& Value) const {
        if (Value >= BitCount) return false;
        auto it = Bits.upper_bound(Value);
        if (it == Bits.end()) return false;
        Value = *it;
        return true;
    }
    // lower_bound stops at the first bit not below Value, so the element before it is strictly
    // lower. With bits 1 and 32, a start of 32 lands on 32 and steps back to 1. A start above
    // BitCount is allowed.
    bool Prior(uint32_t& Value) const {
        if (Value <= 1) return false;
        auto it = Bits.lower_bound(Value);
        if (it == Bits.begin()) return false;
        Value = *--it;
        return true;
    }
    bool NextClear(uint32_t& Value) const {
        if (Value >= BitCount) return false;
        for (uint32_t v = Value + 1; v <= BitCount; ++v) {
            if (!Bits.count(v)) {
                Value = v;
                return true;
            }
        }
        return false;
    }
    bool PriorClear(uint32_t& Value) const {
        if (Value <= 1 || BitCount == 0) return false;
        // Capping the start at BitCount keeps a probe beyond the end from reporting a value that
        // is not in the bitmap. The start is at least 1 after the check above, and the unsigned
        // counter stops at 0 without wrapping.
        for (uint32_t v = std::min(Value - 1, BitCount); v >= 1; --v) {
            if (!Bits.count(v)) {
                Value = v;
                return true;
            }
        }
        return false;
    }
    // The combinations touch the values 1 ... Limit only (the whole bitmap by default).
    void Not(uint32_t Limit = 0) {
        if (Limit == 0) Limit = BitCount;
        // erase returns 0 when the value was absent, and only then is it inserted, so one pass
        // flips each value once.
        for (uint32_t v = 1; v <= Limit; ++v)
            if (!Bits.erase(v)) Bits.insert(v);
    }
    void And(const BitModel& Other, uint32_t Limit = 0) {
        if (Limit == 0) Limit = BitCount;
        // The set is sorted, so the loop can end at the first value above Limit. Bits up there
        // survive even when Other lacks them. erase hands back the next iterator because the
        // erased one is no longer valid.
        for (auto it = Bits.begin(); it != Bits.end() && *it <= Limit;) {
            if (Other.Bits.count(*it)) {
                ++it;
            } else {
                it = Bits.erase(it);
            }
        }
    }
    void Or(const BitModel& Other, uint32_t Limit = 0) {
        if (Limit == 0) Limit = BitCount;
        for (uint32_t v : Other.Bits)
            if (v <= Limit) Bits.insert(v);
    }
    // Limit has no default here and 0 is not special: it fills nothing, unlike in the combinations
    // above.
    void Fill(uint32_t Limit) {
        for (uint32_t v = 1; v <= Limit; ++v) Bits.insert(v);
    }
    // The runs of clear bits within 1 ... BitCount, as first and last value.
    std::vector<std::pair<uint32_t, uint32_t>> ClearRuns() const {
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        // With BitCount 10 and bits 3, 4 and 8: 3 closes the run 1-2, 4 follows directly and adds
        // none, 8 closes 5-7, and the remainder 9-10 is added after the loop. The runs come out
        // sorted and never touch, which the binary searches in RunsNextClear and RunsPriorClear
        // depend on.
        uint32_t next = 1;  // the first value not yet accounted for
        for (uint32_t v : Bits) {
            if (v > BitCount) break;
            if (v > next) runs.emplace_back(next, v - 1);
            next = v + 1;
        }
        if (next <= BitCount) runs.emplace_back(next, BitCount);
        return runs;
    }
};

// Compares every search of a bitmap with the model at the given probe values.
template <typename Bitmap>
void ExpectSameSearches(const Bitmap& Actual, const BitModel& Model, const std::vector<uint32_t>& Probes) {
    // An ASSERT in a helper leaves only the helper, so callers must check HasFatalFailure
    // afterwards to stop.
    ASSERT_EQ(Actual.TotalBitsSet(), Model.Bits.size());
    for (uint32_t probe : Probes) {
        SCOPED_TRACE("probe " + std::to_string(probe));
        // Both copies start at the probe, so comparing them after a failed search also proves that
        // the bitmap left the argument untouched, as the model does.
        uint32_t expected = probe, actual = probe;
        ASSERT_EQ(Actual.NextBitSet(actual), Model.Next(expected));
        ASSERT_EQ(actual, expected);
        expected = actual = probe;
        ASSERT_EQ(Actual.PriorBitSet(actual), Model.Prior(expected));
        ASSERT_EQ(actual, expected);
        expected = actual = probe;
        ASSERT_EQ(Actual.NextBitClear(actual), Model.NextClear(expected));
        ASSERT_EQ(actual, expected);
        expected = actual = probe;
        ASSERT_EQ(Actual.PriorBitClear(actual), Model.PriorClear(expected));
        ASSERT_EQ(actual, expected);
        // The searches accept starts of 0 and BitCount + 1, but single bits are compared only
        // inside the valid range.
        if (probe >= 1 && probe <= Model.BitCount) {
            ASSERT_EQ(Actual.BitSet(probe), Model.Bits.count(probe) == 1);
        }
    }
}

// Probe values: the edges, around every set bit, and some random ones.
std::vector<uint32_t> ProbesFor(const BitModel& Model, std::mt19937& Random, size_t RandomCount) {
    // BitCount must be at least 1 here, or BitCount - 1 would wrap around. Duplicates, as with a
    // BitCount of 1 or 2, merely repeat a probe.
    std::vector<uint32_t> probes = {0, 1, 2, Model.BitCount - 1, Model.BitCount, Model.BitCount + 1};
    // Up to 127 set bits the step is 1 and all are probed. Beyond that a sample keeps the cost
    // down: 1000 bits give a step of 15 and 67 probed bits.
    size_t step = std::max<size_t>(Model.Bits.size() / 64, 1);
    size_t i = 0;
    for (uint32_t v : Model.Bits) {
        if (i++ % step != 0) continue;
        probes.push_back(v - 1);
        probes.push_back(v);
        probes.push_back(v + 1);
    }
    std::uniform_int_distribution<uint32_t> any(0, Model.BitCount + 1);
    // These draws come from the same generator that picks the operations, so changing RandomCount
    // changes the whole later course of a seeded test.
    for (size_t n = 0; n < RandomCount; ++n) probes.push_back(any(Random));
    return probes;
}

// ---------------------------------------------------------------------------------------
// Dense bitmap

TEST(ExprBitmap, FortyBitsSetAndInvertKeepTheLastWordClean) {
    // 40 bits need two 32-bit words, and the second uses just its low 8 bits, hence 0xFF after
    // filling.
    TOMBRIXBitmap bitmap(40);
    ASSERT_EQ(bitmap.WordCount(), 2u);
    bitmap.SetBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 40u);
    EXPECT_EQ(bitmap.Words()[0], 0xFFFFFFFFu);
    EXPECT_EQ(bitmap.Words()[1], 0xFFu);  // bits 41 ... 64 stay 0
    uint32_t value = 40;
    EXPECT_FALSE(bitmap.NextBitSet(value));
    EXPECT_EQ(value, 40u);
    value = 39;
    EXPECT_TRUE(bitmap.NextBitSet(value));
    EXPECT_EQ(value, 40u);
    value = 0;
    EXPECT_FALSE(bitmap.NextBitClear(value));  // the clear bits above 40 are no answer

    // Inverting the full second word would yield 0xFFFFFF00 and a count of 24, so the zero count
    // shows that the unused bits are masked off.
    bitmap.NotBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 0u);
    EXPECT_EQ(bitmap.Words()[1], 0u);
    bitmap.NotBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 40u);
    EXPECT_EQ(bitmap.Words()[1], 0xFFu);

    // Value 40 is the eighth bit of the second word, mask 0x80, so the exclusive or turns 0xFF
    // into 0x7F.
    TOMBRIXBitmap other(40);
    other.SetBit(40);
    bitmap.XorBits(other);
    EXPECT_EQ(bitmap.TotalBitsSet(), 39u);
    EXPECT_EQ(bitmap.Words()[1], 0x7Fu);
}

TEST(ExprBitmap, SearchesAcrossWordsAndAtTheEdges) {
    TOMBRIXBitmap bitmap(300);
    // 1 and 32 are the ends of the first word and 33 opens the second, so the walk has to cross a
    // border between adjacent set bits and then skip empty words to reach 290.
    bitmap.SetBit(1);
    bitmap.SetBit(32);
    bitmap.SetBit(33);
    bitmap.SetBit(290);
    uint32_t value = 0;
    std::vector<uint32_t> found;
    while (bitmap.NextBitSet(value)) found.push_back(value);
    EXPECT_EQ(found, (std::vector<uint32_t>{1, 32, 33, 290}));
    // A start one above the bit count is valid for a downward search and must not hide the highest
    // bit.
    value = 301;
    found.clear();
    while (bitmap.PriorBitSet(value)) found.push_back(value);
    EXPECT_EQ(found, (std::vector<uint32_t>{290, 33, 32, 1}));
    value = 1;
    EXPECT_FALSE(bitmap.PriorBitSet(value));
    value = 0;
    EXPECT_FALSE(bitmap.PriorBitSet(value));
    // The clear searches have to pass the set pair 32 and 33, which lies on both sides of the word
    // border: upwards from 31 the answer is 34, downwards from 34 it is 31.
    value = 31;
    EXPECT_TRUE(bitmap.NextBitClear(value));
    EXPECT_EQ(value, 34u);
    value = 34;
    EXPECT_TRUE(bitmap.PriorBitClear(value));
    EXPECT_EQ(value, 31u);
}

TEST(ExprBitmap, NextAndPriorBitsSetStopAtMaxBits) {
    TOMBRIXBitmap bitmap(100);
    for (uint32_t v : {5u, 10u, 50u, 70u, 99u}) bitmap.SetBit(v);
    // The count is added to and not reset by the calls: it reaches 3 with 5, 10 and 50, then 5
    // with 70 and 99. The value keeps the last bit found, so the next call continues from there.
    uint32_t value = 0, count = 0;
    EXPECT_TRUE(bitmap.NextBitsSet(value, count, 3));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(value, 50u);
    EXPECT_TRUE(bitmap.NextBitsSet(value, count, 10));  // only two more exist
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(value, 99u);
    EXPECT_FALSE(bitmap.NextBitsSet(value, count, 10));
    // The test resets the count itself before changing direction. Going down from 100 the first
    // two bits are 99 and 70.
    count = 0;
    value = 100;
    EXPECT_TRUE(bitmap.PriorBitsSet(value, count, 2));
    EXPECT_EQ(value, 70u);
    EXPECT_EQ(count, 2u);
}

TEST(ExprBitmap, ResizingClearsWhatIsDroppedAndAdded) {
    TOMBRIXBitmap bitmap(64);
    bitmap.SetBits();
    // Bits 37 to 64 share the second word with the kept bits 33 to 36, so dropping whole words is
    // not enough. Anything left there would reappear when the bitmap grows to 1000.
    bitmap.SetBitCount(36);
    EXPECT_EQ(bitmap.TotalBitsSet(), 36u);
    bitmap.SetBitCount(1000);
    EXPECT_EQ(bitmap.TotalBitsSet(), 36u);
    uint32_t value = 36;
    EXPECT_FALSE(bitmap.NextBitSet(value));
    TOMBRIXBitmap copy;
    copy.Assign(bitmap);
    EXPECT_EQ(copy.BitCount(), 1000u);
    EXPECT_EQ(copy.TotalBitsSet(), 36u);
    EXPECT_TRUE(copy.BitSet(36));
    EXPECT_FALSE(copy.BitSet(37));
}

TEST(ExprBitmap, RandomizedAgainstModel) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 40; ++round) {
        // Sizes from 1 to 700 range from a part of one word to 22 words, mostly with an
        // incompletely used last word.
        uint32_t bitCount = std::uniform_int_distribution<uint32_t>(1, 700)(random);
        TOMBRIXBitmap bitmap(bitCount), other(bitCount);
        BitModel model{bitCount, {}}, otherModel{bitCount, {}};
        std::uniform_int_distribution<uint32_t> value(1, bitCount);
        for (int step = 0; step < 60; ++step) {
            int op = std::uniform_int_distribution<int>(0, 9)(random);
            uint32_t v = value(random);
            switch (op) {
                case 0: case 1: case 2: bitmap.SetBit(v); model.Bits.insert(v); break;
                case 3: bitmap.ClearBit(v); model.Bits.erase(v); break;
                case 4: other.SetBit(v); otherModel.Bits.insert(v); break;
                case 5: bitmap.NotBits(); model.Not(); break;
                case 6: bitmap.AndBits(other); model.And(otherModel); break;
                case 7: bitmap.OrBits(other); model.Or(otherModel); break;
                case 8: {
                    bitmap.XorBits(other);
                    // A value in both sets is erased and one found only in the other set is
                    // inserted, which is the exclusive or.
                    for (uint32_t o : otherModel.Bits)
                        if (!model.Bits.erase(o)) model.Bits.insert(o);
                    break;
                }
                default:
                    // This operation clears both sides only at steps 0, 20 and 40. At other steps
                    // the contents stay and are searched again with new random probes.
                    if (step % 20 == 0) {
                        bitmap.ClearBits();
                        model.Bits.clear();
                    }
                    break;
            }
            ExpectSameSearches(bitmap, model, ProbesFor(model, random, 8));
            // Without this check the loops would go on after a mismatch and bury the first failure
            // under later ones.
            if (HasFatalFailure()) return;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Sparse bitmap

TEST(ExprSparseBitmap, ThreeBitsFarApart) {
    TOMBRIXSparseBitmap bitmap(true, false, 0);
    bitmap.SetBitCount(100000);
    for (uint32_t v : {1u, 300u, 70000u}) bitmap.SetBit(v);
    EXPECT_EQ(bitmap.TotalBitsSet(), 3u);
    uint32_t value = 1;
    ASSERT_TRUE(bitmap.NextBitSet(value));
    EXPECT_EQ(value, 300u);
    ASSERT_TRUE(bitmap.NextBitSet(value));
    EXPECT_EQ(value, 70000u);
    EXPECT_FALSE(bitmap.NextBitSet(value));
    EXPECT_EQ(value, 70000u);
    value = 70000;
    ASSERT_TRUE(bitmap.PriorBitSet(value));
    EXPECT_EQ(value, 300u);

    // Root -> level 1 child 1 -> level 2 child 1 -> leaves 1 and 2 (values 1 ... 512); the
    // value 70,000 has its own level-2 node and leaf.
    const TOMBRIXSparseBitmapNode* level2 = bitmap.RootNode()->Node(1)->Node(1);
    ASSERT_NE(level2, nullptr);
    ASSERT_NE(level2->Node(2), nullptr);
    // The seven nodes are the root, one level-1 node, two level-2 nodes and three leaves.
    EXPECT_EQ(bitmap.NodeCount(), 7u);
    // 300 is the sole bit of leaf 2, which covers 257 to 512. Clearing it must remove the leaf and
    // also its bit in the parent.
    bitmap.ClearBit(300);
    EXPECT_EQ(level2->Node(2), nullptr);
    EXPECT_FALSE(level2->Bitmap().BitSet(2));
    EXPECT_EQ(bitmap.NodeCount(), 6u);
    EXPECT_EQ(bitmap.TotalBitsSet(), 2u);
    // The removal has to travel upwards: once a leaf goes, parents left without bits go too. The
    // root alone remains, even when it is empty.
    bitmap.ClearBit(70000);
    bitmap.ClearBit(1);
    EXPECT_EQ(bitmap.NodeCount(), 1u);
    EXPECT_TRUE(bitmap.RootNode()->Bitmap().Empty());
}

TEST(ExprSparseBitmap, WithoutMinimalClearedNodesStayForReuse) {
    TOMBRIXSparseBitmap bitmap(false, false, 0);
    bitmap.SetBitCount(100000);
    bitmap.SetBit(300);
    uint32_t nodes = bitmap.NodeCount();
    // The emptied nodes stay allocated, but their bits in the ancestors must be cleared up to the
    // root, so the later search finds nothing.
    bitmap.ClearBit(300);
    EXPECT_EQ(bitmap.NodeCount(), nodes);
    EXPECT_EQ(bitmap.TotalBitsSet(), 0u);
    EXPECT_TRUE(bitmap.RootNode()->Bitmap().Empty());
    uint32_t value = 0;
    EXPECT_FALSE(bitmap.NextBitSet(value));
    // 301 belongs to the same leaf as 300, so the kept nodes suffice and the count does not grow.
    // The old bit 300 must not come back with them.
    bitmap.SetBit(301);
    EXPECT_EQ(bitmap.NodeCount(), nodes);
    EXPECT_TRUE(bitmap.BitSet(301));
    EXPECT_FALSE(bitmap.BitSet(300));
}

TEST(ExprSparseBitmap, AndWithoutCommonBitsEmptiesTheTree) {
    TOMBRIXSparseBitmap left(true, false, 0), right(true, false, 0);
    left.SetBitCount(5000000);
    right.SetBitCount(5000000);
    // 7 and 8 share a leaf, as do 300 and 301, so those leaves become empty only after their bits
    // are combined. 4000000 is 15625 times 256 and ends its leaf while 4000001 starts the next, so
    // these two meet only in the parent node.
    for (uint32_t v : {7u, 300u, 4000000u}) left.SetBit(v);
    for (uint32_t v : {8u, 301u, 4000001u, 2u}) right.SetBit(v);
    left.AndBits(right);
    EXPECT_EQ(left.TotalBitsSet(), 0u);
    EXPECT_EQ(left.NodeCount(), 1u);
    uint32_t value = 0;
    EXPECT_FALSE(left.NextBitSet(value));
}

TEST(ExprSparseBitmap, SetBitsFillsExactlyTheBitCount) {
    TOMBRIXSparseBitmap bitmap(true, false, 0);
    // 1000 values fill three leaves of 256 and 232 places of a fourth, so filling must stop inside
    // a leaf.
    bitmap.SetBitCount(1000);
    bitmap.SetBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 1000u);
    EXPECT_TRUE(bitmap.BitSet(1));
    EXPECT_TRUE(bitmap.BitSet(1000));
    EXPECT_FALSE(bitmap.BitSet(1001));
    uint32_t value = 0;
    EXPECT_FALSE(bitmap.NextBitClear(value));
    bitmap.NotBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 0u);
    EXPECT_EQ(bitmap.NodeCount(), 1u);
}

// Values on the borders of leaves and of the upper levels' spans.
class ExprSparseBitmapBorders : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ExprSparseBitmapBorders, SetFindAndClearOneValue) {
    // The parameter must be at least 2 and below the bit count, because the checks expect both
    // neighbours to exist as clear values.
    const uint32_t v = GetParam();
    TOMBRIXSparseBitmap bitmap(true, false, 0);
    bitmap.SetBitCount(0xFFFFFFFFu);
    bitmap.SetBit(v);
    EXPECT_TRUE(bitmap.BitSet(v));
    EXPECT_FALSE(bitmap.BitSet(v - 1));
    EXPECT_FALSE(bitmap.BitSet(v + 1));
    uint32_t value = 0;
    ASSERT_TRUE(bitmap.NextBitSet(value));
    EXPECT_EQ(value, v);
    value = v - 1;
    ASSERT_TRUE(bitmap.NextBitSet(value));
    EXPECT_EQ(value, v);
    EXPECT_FALSE(bitmap.NextBitSet(value));
    value = 0xFFFFFFFEu;
    ASSERT_TRUE(bitmap.PriorBitSet(value));
    EXPECT_EQ(value, v);
    value = v + 1;
    ASSERT_TRUE(bitmap.PriorBitSet(value));
    EXPECT_EQ(value, v);
    // The start is excluded, so the search meets v first, finds it set and moves on. For 256 the
    // answer 257 lies in a leaf that was never created, so an absent node has to count as entirely
    // clear.
    value = v - 1;
    ASSERT_TRUE(bitmap.NextBitClear(value));
    EXPECT_EQ(value, v + 1);
    value = v + 1;
    ASSERT_TRUE(bitmap.PriorBitClear(value));
    EXPECT_EQ(value, v - 1);
    EXPECT_EQ(bitmap.TotalBitsSet(), 1u);
    bitmap.ClearBit(v);
    EXPECT_EQ(bitmap.NodeCount(), 1u);
}

// 256, 65536 and 16777216 are the last values of a leaf, a level-2 node and a level-1 node, and
// the value after each opens the next span. The final pair lies on either side of the signed
// 32-bit limit.
INSTANTIATE_TEST_SUITE_P(ExprSpans, ExprSparseBitmapBorders,
                         ::testing::Values(2u, 256u, 257u, 65536u, 65537u, 16777216u, 16777217u, 2147483647u,
                                           2147483648u));

TEST(ExprSparseBitmap, LeafRootCoversOneBlock) {
    // A root at level 3 is itself a leaf, so it holds the 256 values directly and the node count
    // stays 1.
    TOMBRIXSparseBitmap bitmap(true, false, 3);
    bitmap.SetBitCount(256);
    bitmap.SetBit(1);
    bitmap.SetBit(256);
    EXPECT_EQ(bitmap.NodeCount(), 1u);
    uint32_t value = 1;
    ASSERT_TRUE(bitmap.NextBitSet(value));
    EXPECT_EQ(value, 256u);
    bitmap.NotBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 254u);
    EXPECT_FALSE(bitmap.BitSet(1));
    EXPECT_TRUE(bitmap.BitSet(2));

    // Assign between trees of different levels takes the source's shape.
    TOMBRIXSparseBitmap copy(true, false, 0);
    // This value lies outside the source's 256 and must vanish, together with the deeper tree
    // built for it.
    copy.SetBit(100000);
    copy.Assign(bitmap);
    EXPECT_EQ(copy.RootNode()->Level(), 3);
    EXPECT_EQ(copy.BitCount(), 256u);
    EXPECT_EQ(copy.TotalBitsSet(), 254u);
}

// Counts its own destruction.
class Counted : public TOMBRIXBaseObject {
public:
    // Keeps a reference to the caller's counter, which must therefore outlive the object.
    explicit Counted(int& Destroyed) : FDestroyed(Destroyed) {}
    ~Counted() override { ++FDestroyed; }

private:
    int& FDestroyed;
};

TEST(ExprSparseBitmap, StoredObjectsFollowTheirBits) {
    // Declared outside the inner scope because the bitmap's destruction at the end of that scope
    // still counts into it.
    int destroyed = 0;
    {
        TOMBRIXSparseBitmap bitmap(true, true, 0);
        bitmap.SetBitCount(1000000);
        auto* a = new Counted(destroyed);
        auto* b = new Counted(destroyed);
        auto* c = new Counted(destroyed);
        bitmap.SetBit(10, a, true);
        bitmap.SetBit(500000, b, true);
        bitmap.SetBit(20);  // a bit without an object

        TOMBRIXBaseObject* object = nullptr;
        ASSERT_TRUE(bitmap.BitSet(10, object));
        EXPECT_EQ(object, a);
        ASSERT_TRUE(bitmap.BitSet(20, object));
        EXPECT_EQ(object, nullptr);
        EXPECT_FALSE(bitmap.BitSet(11, object));
        // Starting from 20 and then walking back down checks that the object returned belongs to
        // the bit found and not to the start.
        uint32_t value = 20;
        ASSERT_TRUE(bitmap.NextBitSet(value, object));
        EXPECT_EQ(value, 500000u);
        EXPECT_EQ(object, b);
        ASSERT_TRUE(bitmap.PriorBitSet(value, object));
        EXPECT_EQ(value, 20u);
        ASSERT_TRUE(bitmap.PriorBitSet(value, object));
        EXPECT_EQ(object, a);

        bitmap.SetBit(10, c, true);  // replaces a, which the tree owns
        EXPECT_EQ(destroyed, 1);
        bitmap.SetBit(10);  // the plain form keeps the stored object
        ASSERT_TRUE(bitmap.BitSet(10, object));
        EXPECT_EQ(object, c);

        bitmap.ClearBit(10, false);  // dropped, not freed
        EXPECT_EQ(destroyed, 1);
        // The tree gave c up without freeing it, so the test has to delete it.
        delete c;
        EXPECT_EQ(destroyed, 2);
        // Setting the bit anew must give a null object. A remembered pointer would now refer to
        // the deleted c.
        bitmap.SetBit(10);
        ASSERT_TRUE(bitmap.BitSet(10, object));
        EXPECT_EQ(object, nullptr);

        TOMBRIXSparseBitmap mask(true, false, 0);
        // The mask keeps only 10, so 20 and 500000 disappear. Only the latter carries an object,
        // which raises the count by one.
        mask.SetBit(10);
        bitmap.AndBits(mask);  // drops b with its bit
        EXPECT_EQ(destroyed, 3);
        EXPECT_EQ(bitmap.TotalBitsSet(), 1u);

        bitmap.SetBit(77, new Counted(destroyed), true);
        bitmap.SetBit(78, new Counted(destroyed), true);
        bitmap.ClearBit(77, true);
        EXPECT_EQ(destroyed, 4);
    }
    // The five are a when replaced, c by the test, b through the mask, the object at 77 and the
    // one at 78.
    EXPECT_EQ(destroyed, 5);  // the tree's destruction frees the object left at 78
}

TEST(ExprSparseBitmap, AssignCopiesBitsAndObjectReferences) {
    int destroyed = 0;
    // Lives on the stack and is declared before the bitmaps, so it outlives them. Both are created
    // with the second flag false, and neither may delete it.
    Counted object(destroyed);
    TOMBRIXSparseBitmap source(false, false, 0), target(true, false, 0);
    source.SetBitCount(80000);
    source.SetBit(3, &object, false);
    source.SetBit(79999);
    target.SetBit(500);
    target.SetBit(70000);
    // The source keeps empty nodes and the target does not, so the target must take the contents
    // while holding to its own rule.
    target.Assign(source);
    EXPECT_EQ(target.BitCount(), 80000u);
    EXPECT_EQ(target.TotalBitsSet(), 2u);
    EXPECT_FALSE(target.BitSet(500));
    TOMBRIXBaseObject* stored = nullptr;
    ASSERT_TRUE(target.BitSet(3, stored));
    EXPECT_EQ(stored, &object);
    // Minimal: the nodes of 500 and 70,000 went away.
    TOMBRIXSparseBitmap fresh(true, false, 0);
    // A new tree with the same two bits gives the expected size: the root, one level-1 node, two
    // level-2 nodes and two leaves, six in all.
    fresh.SetBit(3);
    fresh.SetBit(79999);
    EXPECT_EQ(target.NodeCount(), fresh.NodeCount());
}

// Checks the tree's invariant: a node's bit is set exactly when the child exists and holds
// a set bit; with Minimal no empty child exists at all.
bool CheckNode(const TOMBRIXSparseBitmapNode* Node, bool Minimal) {
    // The bits of a leaf stand for values and not for children, so the recursion ends here.
    if (Node->Level() == 3) return true;
    for (uint32_t i = 1; i <= 256; ++i) {
        const TOMBRIXSparseBitmapNode* child = Node->Node(i);
        bool bit = Node->Bitmap().BitSet(i);
        // A set bit must lead to a child with something in it, or a descent that follows the bit
        // would end in an empty node.
        if (bit && (!child || child->Bitmap().Empty())) return false;
        // The opposite case: a filled child without its bit would be missed by anything that
        // follows the bits. An empty child is tolerated only without Minimal.
        if (!bit && child && (Minimal || !child->Bitmap().Empty())) return false;
        if (child && child->UpperNode() != Node) return false;
        if (child && !CheckNode(child, Minimal)) return false;
    }
    return true;
}

// The clear searches answered from the runs of clear bits, which stay cheap for a bitmap
// that is almost full.
bool RunsNextClear(const std::vector<std::pair<uint32_t, uint32_t>>& Runs, uint32_t BitCount, uint32_t& Value) {
    if (Value >= BitCount) return false;
    // Finds the first run that ends above Value. With the runs 1-2, 5-7 and 9-10, a start of 5
    // stays in 5-7 and gives 6, while a start of 7 moves on to 9-10 and gives 9.
    auto run = std::upper_bound(Runs.begin(), Runs.end(), Value,
                                [](uint32_t v, const std::pair<uint32_t, uint32_t>& r) { return v < r.second; });
    if (run == Runs.end()) return false;
    Value = std::max(run->first, Value + 1);
    return true;
}

bool RunsPriorClear(const std::vector<std::pair<uint32_t, uint32_t>>& Runs, uint32_t BitCount, uint32_t& Value) {
    if (Value <= 1 || BitCount == 0) return false;
    uint32_t highest = std::min(Value - 1, BitCount);
    // Finds the first run that starts above highest, so the run before it is the last candidate.
    // With the runs 1-2, 5-7 and 9-10, a start of 9 gives highest 8 and the answer 7, and a start
    // of 7 gives highest 6, which lies inside the run.
    auto run = std::upper_bound(Runs.begin(), Runs.end(), highest,
                                [](uint32_t v, const std::pair<uint32_t, uint32_t>& r) { return v < r.first; });
    if (run == Runs.begin()) return false;
    --run;
    Value = std::min(run->second, highest);
    return true;
}

void ExpectSameSparseSearches(const TOMBRIXSparseBitmap& Actual, const BitModel& Model, std::mt19937& Random) {
    ASSERT_EQ(Actual.TotalBitsSet(), Model.Bits.size());
    auto runs = Model.ClearRuns();
    std::vector<uint32_t> probes = ProbesFor(Model, Random, 16);
    // Samples the run borders in the same way as ProbesFor samples set bits. The outer neighbours
    // may be 0 or BitCount + 1, both of which are valid starts.
    size_t step = std::max<size_t>(runs.size() / 64, 1);
    for (size_t i = 0; i < runs.size(); i += step)
        probes.insert(probes.end(), {runs[i].first - 1, runs[i].first, runs[i].second, runs[i].second + 1});
    for (uint32_t probe : probes) {
        SCOPED_TRACE("probe " + std::to_string(probe));
        uint32_t expected = probe, actual = probe;
        ASSERT_EQ(Actual.NextBitSet(actual), Model.Next(expected));
        ASSERT_EQ(actual, expected);
        expected = actual = probe;
        ASSERT_EQ(Actual.PriorBitSet(actual), Model.Prior(expected));
        ASSERT_EQ(actual, expected);
        expected = actual = probe;
        ASSERT_EQ(Actual.NextBitClear(actual), RunsNextClear(runs, Model.BitCount, expected));
        ASSERT_EQ(actual, expected);
        expected = actual = probe;
        ASSERT_EQ(Actual.PriorBitClear(actual), RunsPriorClear(runs, Model.BitCount, expected));
        ASSERT_EQ(actual, expected);
        if (probe >= 1 && probe <= Model.BitCount) {
            ASSERT_EQ(Actual.BitSet(probe), Model.Bits.count(probe) == 1);
        }
    }
}

class ExprSparseBitmapModel : public ::testing::TestWithParam<bool> {};

TEST_P(ExprSparseBitmapModel, RandomizedAgainstModel) {
    const bool minimal = GetParam();
    // The two variants use different seeds and so go through different sequences of operations.
    std::mt19937 random(minimal ? 7001 : 7002);
    // Values cluster in a few regions so that leaves fill up, empty and meet across the
    // spans of every level.
    const uint32_t bitCount = 140000;
    const uint32_t centres[] = {1, 256, 700, 65536, 131072, 139990};
    auto pick = [&] {
        uint32_t centre = centres[std::uniform_int_distribution<size_t>(0, std::size(centres) - 1)(random)];
        // Signed 64-bit arithmetic is needed because a centre of 1 with an offset of -300 gives
        // -299. Clamping turns the 301 offsets from -300 to 0 into value 1, so the lowest bit is
        // hit often, and the centre 139990 does the same for the top value.
        int64_t v = int64_t{centre} + std::uniform_int_distribution<int>(-300, 300)(random);
        return static_cast<uint32_t>(std::clamp<int64_t>(v, 1, bitCount));
    };
    // The combinations work on 1 ... BitCount: they run over the whole bitmap or, with a
    // bit count lowered for the occasion, over a part of it.
    auto pickLimit = [&] {
        return std::uniform_int_distribution<int>(0, 1)(random) == 0
                   ? bitCount
                   : std::uniform_int_distribution<uint32_t>(1, bitCount)(random);
    };
    TOMBRIXSparseBitmap bitmap(minimal, false, 0), other(minimal, false, 0);
    bitmap.SetBitCount(bitCount);
    other.SetBitCount(bitCount);
    BitModel model{bitCount, {}}, otherModel{bitCount, {}};
    for (int step = 0; step < 400; ++step) {
        // The limits below are cumulative percentages: 36 set bits, 26 clear them, 12 change the
        // other bitmap, and the rest are combinations, fills, clears and assignments.
        int op = std::uniform_int_distribution<int>(0, 99)(random);
        uint32_t limit = bitCount;
        if (op < 36) {
            for (int n = 0; n < 20; ++n) {
                uint32_t v = pick();
                bitmap.SetBit(v);
                model.Bits.insert(v);
            }
        } else if (op < 62) {
            for (int n = 0; n < 20; ++n) {
                uint32_t v = pick();
                bitmap.ClearBit(v);
                model.Bits.erase(v);
            }
        } else if (op < 74) {
            for (int n = 0; n < 30; ++n) {
                uint32_t v = pick();
                // Of the 30 picks, 10 clear a bit and 20 set one, so the other bitmap gains bits
                // but also loses some.
                if (n % 3 == 0) {
                    other.ClearBit(v);
                    otherModel.Bits.erase(v);
                } else {
                    other.SetBit(v);
                    otherModel.Bits.insert(v);
                }
            }
        } else if (op < 81) {
            limit = pickLimit();
            // Lowering the bit count of the sparse bitmap must leave the bits above it stored. The
            // model likewise changes nothing beyond limit, and the comparison after the count is
            // restored would reveal a loss.
            bitmap.SetBitCount(limit);
            bitmap.AndBits(other);
            model.And(otherModel, limit);
        } else if (op < 87) {
            limit = pickLimit();
            bitmap.SetBitCount(limit);
            bitmap.OrBits(other);
            model.Or(otherModel, limit);
        } else if (op < 92) {
            limit = pickLimit();
            bitmap.SetBitCount(limit);
            bitmap.NotBits();
            model.Not(limit);
        } else if (op < 94) {
            limit = pickLimit();
            bitmap.SetBitCount(limit);
            bitmap.SetBits();
            model.Fill(limit);
        } else if (op < 96) {
            bitmap.ClearBits();
            model.Bits.clear();
        } else if (op < 98) {
            // The detour goes through a tree with the opposite Minimal setting. Coming back, the
            // bitmap must satisfy its own rule again, which CheckNode verifies below.
            TOMBRIXSparseBitmap copy(!minimal, false, 0);
            copy.Assign(bitmap);
            bitmap.ClearBits();
            bitmap.Assign(copy);
        } else {
            // From here on the other bitmap is a snapshot that drifts apart from the first as
            // later steps change either of them.
            other.Assign(bitmap);
            otherModel = model;
        }
        // The full count must be back before the checks, because the model always answers for the
        // whole range and the bits above a lowered limit are to be compared as well.
        bitmap.SetBitCount(bitCount);
        ASSERT_TRUE(CheckNode(bitmap.RootNode(), minimal)) << "step " << step;
        ExpectSameSparseSearches(bitmap, model, random);
        if (HasFatalFailure()) {
            // Names the step, operation and limit, since the failure inside the helper shows only
            // the probe.
            ADD_FAILURE() << "step " << step << " op " << op << " limit " << limit;
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ExprMinimalOrNot, ExprSparseBitmapModel, ::testing::Bool());

TEST(ExprSparseBitmap, WalkingAllBitsWithNextBitsSet) {
    TOMBRIXSparseBitmap bitmap(true, false, 0);
    bitmap.SetBitCount(20000000);
    // The values sit around the ends of a leaf, a level-2 and a level-1 span, so the walk has to
    // climb to every level, including the root, to go on.
    std::vector<uint32_t> values = {3, 255, 256, 257, 65535, 65536, 65537, 16777215, 16777216, 16777217, 19999999};
    for (uint32_t v : values) bitmap.SetBit(v);
    uint32_t value = 0, count = 0;
    // The first five are 3, 255, 256, 257 and 65535, so the call stops just before a border.
    EXPECT_TRUE(bitmap.NextBitsSet(value, count, 5));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(value, 65535u);
    count = 0;
    value = 20000000;
    // Asking for more bits than exist is no failure: all eleven are collected and the value ends
    // on the lowest.
    EXPECT_TRUE(bitmap.PriorBitsSet(value, count, 100));
    EXPECT_EQ(count, values.size());
    EXPECT_EQ(value, 3u);
}

}  // namespace
}  // namespace ombrix
