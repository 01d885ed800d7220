// The sorted list of cached buffers: erasing and inserting at either end, in the middle and
// in the patterns of scans both ways, always against a plain vector doing the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/core/ombrix_buffered_file.h"

namespace ombrix {
namespace {

// The list never looks at a buffer: distinct addresses in one array stand for buffers.
class SortedBuffers : public ::testing::Test {
protected:
    TOMBRIXBuffer* Item(size_t Index) { return reinterpret_cast<TOMBRIXBuffer*>(&Storage[Index]); }
    void Insert(size_t Index, size_t Item_) {
        List.insert(Index, Item(Item_));
        Model.insert(Model.begin() + static_cast<std::ptrdiff_t>(Index), Item(Item_));
    }
    void Erase(size_t Index) {
        List.erase(Index);
        Model.erase(Model.begin() + static_cast<std::ptrdiff_t>(Index));
    }
    void ExpectSame() {
        ASSERT_EQ(List.size(), Model.size());
        ASSERT_EQ(List.empty(), Model.empty());
        for (size_t I = 0; I < Model.size(); ++I) ASSERT_EQ(List[I], Model[I]) << "at " << I;
        ASSERT_TRUE(std::equal(List.begin(), List.end(), Model.begin(), Model.end()));
    }

    std::vector<uint64_t> Storage = std::vector<uint64_t>(100000);
    TOMBRIXSortedBuffers List;
    std::vector<TOMBRIXBuffer*> Model;
};

TEST_F(SortedBuffers, StartsEmptyAndGrowsWithoutReserve) {
    ExpectSame();
    for (size_t I = 0; I < 100; ++I) Insert(I % 3 == 0 ? 0 : List.size(), I);
    ExpectSame();
}

// A forward scan drops the lowest and adds the highest, a backward scan the other way round;
// the cache stays full all the while.
TEST_F(SortedBuffers, ScansBothWaysThroughAFullCache) {
    constexpr size_t Capacity = 409;
    List.reserve(Capacity);
    for (size_t I = 0; I < Capacity; ++I) Insert(I, I);
    for (size_t Step = 0; Step < 5000; ++Step) {
        Erase(0);
        Insert(List.size(), Capacity + Step);
    }
    ExpectSame();
    for (size_t Step = 0; Step < 5000; ++Step) {
        Erase(List.size() - 1);
        Insert(0, 20000 + Step);
    }
    ExpectSame();
}

TEST_F(SortedBuffers, RandomPlacesKeepTheOrder) {
    std::mt19937 Random(7);
    List.reserve(64);
    size_t Next = 0;
    for (int Round = 0; Round < 20000; ++Round) {
        const bool Grow = Model.size() < 8 || (Model.size() < 300 && Random() % 2 == 0);
        if (Grow) {
            Insert(Random() % (Model.size() + 1), Next++);
        } else {
            Erase(Random() % Model.size());
        }
        if (Round % 997 == 0) {
            ExpectSame();
            // A larger reserve keeps what is there.
            List.reserve(Model.size() + Random() % 500);
            ExpectSame();
        }
    }
    ExpectSame();
    List.resize(Model.size() / 2);
    Model.resize(Model.size() / 2);
    ExpectSame();
    List.clear();
    Model.clear();
    ExpectSame();
    Insert(0, 1);
    ExpectSame();
}

}  // namespace
}  // namespace ombrix
