// Index file benchmarks: one million random keys inserted into a B+-tree, then random
// lookups of present keys. Reported per run: keys per second, the tree's depth, page
// fetches per lookup (cache hits and misses: one per level) and page reads per lookup
// (cache misses that went to the file), with the engine's default index cache and with a
// cache that holds the whole tree.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_index_keys.h"
#include "unit/support/test_table_owner.h"

namespace ombrix {
namespace {

constexpr uint32_t kKeys = 1000000;

// An index file in memory whose primary index holds kKeys random record IDs.
struct BenchIndex {
    BenchIndex(uint32_t PageSize, bool BigCache) : Name("bench_index_" + std::to_string(PageSize) + (BigCache ? "_big" : "") + ".idx") {
        SavedSize = Engine().MaxIndexBufferSize;
        SavedCount = Engine().MaxIndexBufferCount;
        if (BigCache) {
            Engine().MaxIndexBufferSize = 512u << 20;
            Engine().MaxIndexBufferCount = 1u << 20;
        }
        File = std::make_unique<TOMBRIXIndexFile>(&Owner, Name, true, PageSize);
        File->CreateFile();
        File->SetIndexDefinition(0, TOMBRIXIndexDefinition::AutoPrimary());
        std::mt19937 Random(42);
        Keys.resize(kKeys);
        for (uint32_t I = 0; I < kKeys; ++I) Keys[I] = static_cast<int32_t>(Random());
    }
    ~BenchIndex() {
        File.reset();
        try {
            TOMBRIXEngineFile(Name, true).DeleteFile();
        } catch (const EOMBRIXEngineError&) {
        }
        Engine().MaxIndexBufferSize = SavedSize;
        Engine().MaxIndexBufferCount = SavedCount;
    }
    static void Key(int32_t Value, uint8_t* Out) {
        Out[0] = 1;
        EncodeKeyInt32(Value, Out + 1);
    }
    // Inserts every key once (duplicates among the random values are skipped).
    uint32_t Fill() {
        uint32_t Inserted = 0;
        uint8_t Buffer[5];
        for (uint32_t I = 0; I < kKeys; ++I) {
            Key(Keys[I], Buffer);
            try {
                File->InsertKey(nullptr, 0, Buffer, I + 1);
                ++Inserted;
            } catch (const EOMBRIXEngineError&) {
                Keys[I] = Keys[0];  // a duplicate value: look up another key instead
            }
        }
        File->FlushBuffers();
        return Inserted;
    }

    testing::TestTableOwner Owner{"Bench"};
    std::string Name;
    std::unique_ptr<TOMBRIXIndexFile> File;
    std::vector<int32_t> Keys;
    uint32_t SavedSize = 0;
    uint32_t SavedCount = 0;
};

void BM_IndexInsertMillion(benchmark::State& State) {
    const uint32_t PageSize = static_cast<uint32_t>(State.range(0));
    const bool BigCache = State.range(1) != 0;
    uint32_t Inserted = 0;
    uint32_t Depth = 0;
    uint64_t Reads = 0;
    for (auto _ : State) {
        State.PauseTiming();
        BenchIndex Index(PageSize, BigCache);
        State.ResumeTiming();
        Inserted = Index.Fill();
        State.PauseTiming();
        Index.File->GetDepth(nullptr, 0, Depth);
        Reads = Index.File->Reads();
        State.ResumeTiming();
    }
    State.counters["keys_per_s"] = benchmark::Counter(static_cast<double>(Inserted) * State.iterations(),
                                                      benchmark::Counter::kIsRate);
    State.counters["depth"] = Depth;
    State.counters["reads_per_key"] = static_cast<double>(Reads) / Inserted;
}
BENCHMARK(BM_IndexInsertMillion)
    ->Args({1024, 0})
    ->Args({4096, 0})
    ->Args({16384, 0})
    ->Args({4096, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_IndexLookup(benchmark::State& State) {
    const uint32_t PageSize = static_cast<uint32_t>(State.range(0));
    const bool BigCache = State.range(1) != 0;
    static std::unique_ptr<BenchIndex> Index;
    static int64_t Built = -1;
    const int64_t Wanted = State.range(0) * 2 + State.range(1);
    if (Built != Wanted) {
        Index.reset();
        Index = std::make_unique<BenchIndex>(PageSize, BigCache);
        Index->Fill();
        Built = Wanted;
    }
    TOMBRIXIndexFile& File = *Index->File;
    uint32_t Depth = 0;
    File.GetDepth(nullptr, 0, Depth);
    std::mt19937 Random(7);
    uint8_t Buffer[5];
    const uint64_t Hits = File.CacheHits();
    const uint64_t Misses = File.CacheMisses();
    const uint64_t Reads = File.Reads();
    uint64_t Found = 0;
    for (auto _ : State) {
        BenchIndex::Key(Index->Keys[Random() % kKeys], Buffer);
        uint32_t RecordNumber = 0;
        Found += File.FindKey(nullptr, 0, Buffer, &RecordNumber) == irOK;
        benchmark::DoNotOptimize(RecordNumber);
    }
    if (Found != static_cast<uint64_t>(State.iterations())) State.SkipWithError("a present key was not found");
    const double Lookups = static_cast<double>(State.iterations());
    State.counters["lookups_per_s"] = benchmark::Counter(Lookups, benchmark::Counter::kIsRate);
    State.counters["depth"] = Depth;
    State.counters["fetches_per_lookup"] = static_cast<double>(File.CacheHits() - Hits + File.CacheMisses() - Misses) / Lookups;
    State.counters["reads_per_lookup"] = static_cast<double>(File.Reads() - Reads) / Lookups;
    State.counters["cached_pages"] = File.BufferCount();
}
BENCHMARK(BM_IndexLookup)->Args({1024, 0})->Args({4096, 0})->Args({16384, 0})->Args({4096, 1});

}  // namespace
}  // namespace ombrix
