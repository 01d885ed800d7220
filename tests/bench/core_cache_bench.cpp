// The block cache of buffered files: reading and writing blocks, with a cold cache (every
// block a miss: read-ahead for sequential access) and a warm one (every block a hit),
// sequential and random, for operating-system and memory files.
//
// Arguments: the file kind (0 physical, 1 memory). Items are blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "engine/core/ombrix_buffered_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/platform/platform_thread.h"
#include "tests/unit/support/core_files_test_file.h"
#include "tests/unit/support/test_table_owner.h"

namespace {

using ombrix::TOMBRIXBuffer;
using ombrix::testing::TestBlockFile;
using ombrix::testing::TestFileLayout;
using ombrix::testing::TestTableOwner;

// Times how fast blocks are fetched from, changed in and written back through the buffer cache of
// a block file. BenchFile creates and fills the file with one object, then reopens it with a
// second one that is measured. ReadAll and WriteBlocks walk the block numbers that Order returns,
// and pair each GetBuffer with a PutBuffer before the next fetch. The BM_ functions choose cache
// state and order, while the registrations choose the file kind through State.range(0).
constexpr uint32_t kBlocks = 4096;
constexpr uint32_t kBlockSize = 512;  // 2 MB of blocks

// A file of kBlocks blocks, opened shared with a cache of MaxBuffers buffers.
class BenchFile {
public:
    BenchFile(bool InMemory, uint32_t MaxBuffers, uint32_t ReadAhead) {
        // The process ID keeps two benchmark processes running at once from sharing, and deleting,
        // each other's directory.
        FDirectory = std::filesystem::temp_directory_path() /
                     ("ombrix_cache_bench_" + std::to_string(ombrix::platform::PlatformCurrentProcessID()));
        std::filesystem::create_directories(FDirectory);
        FName = (FDirectory / "bench.tst").string();
        TestFileLayout Layout;
        Layout.BlockSize = kBlockSize;
        Layout.MaxBuffers = MaxBuffers;
        Layout.ReadAheadLimit = ReadAhead;
        Layout.BufferExpand = 64;
        {
            // Creator is destroyed at the closing brace, before File is built on the same owner
            // and name, so the blocks are read by a different object from the one that wrote them.
            TestBlockFile Creator(&FOwner, FName, InMemory, Layout);
            Creator.CreateFile();
            // The fill value is the low byte of N: 300 gives 300 & 0xFF = 44.
            ombrix::testing::AppendBlocks(Creator, kBlocks, [](uint32_t N) { return static_cast<int>(N & 0xFF); });
        }
        FOwner.ReadAhead = ReadAhead;
        File = std::make_unique<TestBlockFile>(&FOwner, FName, InMemory, Layout);
        File->OpenFile();
        FInMemory = InMemory;
    }
    ~BenchFile() {
        File->CloseFile();
        // File must go before the file is deleted by name, and before FOwner: it holds FOwner's
        // address but is declared first, so by default it would be destroyed last.
        File.reset();
        ombrix::Engine().DeleteFile(FName, FInMemory);
        // The error_code overload reports a failed removal without throwing, since an exception
        // leaving a destructor would end the process.
        std::error_code Ignored;
        std::filesystem::remove_all(FDirectory, Ignored);
    }

    std::unique_ptr<TestBlockFile> File;

private:
    TestTableOwner FOwner;
    std::filesystem::path FDirectory;
    std::string FName;
    bool FInMemory = false;
};

// Returns block numbers 1 to 4096, each exactly once, because blocks count from 1 and not 0. The
// fixed seed 42 repeats the same shuffle on every run, so random results stay comparable.
std::vector<uint32_t> Order(bool Random) {
    std::vector<uint32_t> Blocks(kBlocks);
    for (uint32_t I = 0; I < kBlocks; ++I) Blocks[I] = I + 1;
    if (Random) std::shuffle(Blocks.begin(), Blocks.end(), std::mt19937(42));
    return Blocks;
}

void ReadAll(benchmark::State& State, bool Warm, bool Random) {
    const bool InMemory = State.range(0) != 0;
    // Warm: every block fits; cold: the default-sized cache of a data file of this record size.
    BenchFile Bench(InMemory, Warm ? kBlocks : 64, 16);
    TestBlockFile& File = *Bench.File;
    const std::vector<uint32_t> Blocks = Order(Random);
    const auto Direction = Random ? ombrix::rdNone : ombrix::rdForward;
    TOMBRIXBuffer* Buffer = nullptr;
    uint64_t Sum = 0;
    if (Warm) {
        // This pass runs before the timed loop, so loading the blocks costs no measured time.
        for (uint32_t N : Blocks) {
            File.GetBuffer(nullptr, 0, N, true, Direction, Buffer);
            File.PutBuffer(Buffer);
        }
    }
    for (auto _ : State) {
        if (!Warm) {
            // Emptying the cache is kept out of the timing, and is repeated because the previous
            // pass left blocks behind.
            State.PauseTiming();
            File.FreeBuffers();
            State.ResumeTiming();
        }
        for (uint32_t N : Blocks) {
            File.GetBuffer(nullptr, 0, N, !Random, Direction, Buffer);
            // Touching one byte and later handing Sum to DoNotOptimize keeps the compiler from
            // dropping the reads.
            Sum += Buffer->Data()[0];
            File.PutBuffer(Buffer);
        }
    }
    benchmark::DoNotOptimize(Sum);
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * kBlocks);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * kBlocks * kBlockSize);
    // Nothing here resets the file's counters after the warm-up, so a warm run's ratio still
    // includes the warm-up reads, and shrinks as iterations grow.
    State.counters["disk_reads_per_block"] =
        static_cast<double>(File.Reads()) / static_cast<double>(File.CacheHits() + File.CacheMisses());
}

void BM_CacheReadWarmSequential(benchmark::State& State) { ReadAll(State, true, false); }
void BM_CacheReadWarmRandom(benchmark::State& State) { ReadAll(State, true, true); }
void BM_CacheReadColdSequential(benchmark::State& State) { ReadAll(State, false, false); }
void BM_CacheReadColdRandom(benchmark::State& State) { ReadAll(State, false, true); }

// Changes 256 blocks (a run of consecutive ones or scattered ones) and writes them back.
void WriteBlocks(benchmark::State& State, bool Random) {
    const bool InMemory = State.range(0) != 0;
    BenchFile Bench(InMemory, kBlocks, 16);
    TestBlockFile& File = *Bench.File;
    std::vector<uint32_t> Blocks = Order(Random);
    // Sequential order keeps blocks 1 to 256; random order keeps the first 256 of the shuffle, all
    // distinct and spread over the file.
    Blocks.resize(256);
    TOMBRIXBuffer* Buffer = nullptr;
    for (uint32_t N : Order(false)) {  // warm: the cost measured is the write-back
        File.GetBuffer(nullptr, 0, N, true, ombrix::rdForward, Buffer);
        File.PutBuffer(Buffer);
    }
    uint8_t Fill = 0;
    for (auto _ : State) {
        // Each iteration writes a value different from the last one; after 255 the byte wraps to
        // 0.
        ++Fill;
        for (uint32_t N : Blocks) {
            File.GetBuffer(nullptr, 0, N, false, ombrix::rdNone, Buffer);
            std::memset(Buffer->Data(), Fill, kBlockSize);
            // The buffer is marked changed while it is still held, before PutBuffer gives it back.
            Buffer->SetDirty();
            File.PutBuffer(Buffer);
        }
        // The flush is inside the timed loop, so an iteration covers changing 256 blocks and
        // writing them out.
        File.FlushBuffers();
    }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * 256);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * 256 * kBlockSize);
    // There is one flush per iteration; a result of 256 would equal one write per changed block.
    State.counters["writes_per_flush"] = static_cast<double>(File.Writes()) / static_cast<double>(State.iterations());
}

void BM_CacheWriteSequential(benchmark::State& State) { WriteBlocks(State, false); }
void BM_CacheWriteRandom(benchmark::State& State) { WriteBlocks(State, true); }

BENCHMARK(BM_CacheReadWarmSequential)->Arg(0)->Arg(1);
BENCHMARK(BM_CacheReadWarmRandom)->Arg(0)->Arg(1);
BENCHMARK(BM_CacheReadColdSequential)->Arg(0)->Arg(1);
BENCHMARK(BM_CacheReadColdRandom)->Arg(0)->Arg(1);
BENCHMARK(BM_CacheWriteSequential)->Arg(0)->Arg(1);
BENCHMARK(BM_CacheWriteRandom)->Arg(0)->Arg(1);

}  // namespace
