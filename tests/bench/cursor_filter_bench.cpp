// Cursor filter benchmarks on a table on disk of one million records (a unique integer
// primary key, a small-integer column Code with an index, values 0 ... 999, and a float
// column without one), with caches that hold the whole table:
//   a filtered count answered by the Code index (a filter added, activated, counted and
//   dropped per iteration; no data record is read), against the same count by evaluating
//   every record;
//   navigation over a filtered set of 0.5 % of the records (5,000), forward in primary key
//   order through the sorted filter key list and without it, and in physical order.
// Counters: "count" the filtered record count, "record_reads" the records the filter read
// per iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/cursor/ombrix_cursor.h"
#include "engine/platform/platform_thread.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

constexpr int32_t kRecords = 1000000;

enum FilterBenchField : uint16_t { fbID = 1, fbCode = 2, fbAmount = 3 };

class FilterBench {
public:
    FilterBench() {
        testing::EnsureEngineReady();
        TOMBRIXEngineManager& Manager = Engine();
        Manager.MaxDataBufferSize = Manager.MaxIndexBufferSize = 512u << 20;
        Manager.MaxDataBufferCount = Manager.MaxIndexBufferCount = 1u << 21;
        FPath = std::filesystem::temp_directory_path() /
                ("ombrix_filter_bench_" + std::to_string(platform::PlatformCurrentProcessID()));
        std::filesystem::create_directories(FPath);
        Database = Session.OpenDatabase("", FPath.string(), false);
        std::vector<TOMBRIXFieldDefinition> Fields;
        Fields.emplace_back(fbID, "ID", dtInteger);
        Fields.emplace_back(fbCode, "Code", dtSmallInt);
        Fields.emplace_back(fbAmount, "Amount", dtFloat);
        std::vector<TOMBRIXIndexDefinition> Indexes(2);
        Indexes[0].AddKeyField(fbID);
        Indexes[0].SetKeyUnique(true);
        Indexes[1].SetIndexName("ByCode");
        Indexes[1].AddKeyField(fbCode);
        TOMBRIXTableManager* Table =
            Database->CreateTable("Filtered", 0, 1, 0, false, "", "", 4096, 512, 0, Fields, 1, Indexes, false, false, false);
        Database->CloseTable(Table, false, false, false, false);
        Cursor = TOMBRIXCursor::Create(*Database);
        Cursor->SetTableName("Filtered");
        Cursor->OpenCursor();
        std::vector<uint8_t> Record(Cursor->RecordSize());
        Database->StartTransaction(false, {});
        for (int32_t ID = 1; ID <= kRecords; ++ID) {
            Cursor->InitRecord(Record.data());
            Cursor->PutField(fbID, Record.data(), &ID);
            const int16_t Code = static_cast<int16_t>(ID % 1000);
            Cursor->PutField(fbCode, Record.data(), &Code);
            const double Amount = ID * 0.25;
            Cursor->PutField(fbAmount, Record.data(), &Amount);
            Cursor->AppendRecord(Record.data(), false);
            if (ID % 10000 == 0) Database->CommitTransaction(true, false);
        }
        Database->CommitTransaction(true, true);
    }
    ~FilterBench() {
        Cursor->Free();
        Session.CloseDatabase(Database);
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }

    TOMBRIXSessionManager Session{"FilterBench"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXCursor* Cursor = nullptr;

private:
    std::filesystem::path FPath;
};

FilterBench& Bench() {
    static FilterBench Instance;
    return Instance;
}

void FilteredCount(benchmark::State& State, const char* Text) {
    TOMBRIXCursor& Cursor = *Bench().Cursor;
    Cursor.SetIndexPos(0);
    int64_t Count = 0;
    uint64_t Reads = 0;
    for (auto _ : State) {
        const uint64_t Before = Cursor.FilterRecordReads();
        const uint32_t Handle = Cursor.AddFilter(Text, nullptr, false, nullptr, false, true);
        Cursor.ActivateFilter(Handle);
        Count = Cursor.GetRecordCount();
        Cursor.DropFilter(Handle);
        Reads += Cursor.FilterRecordReads() - Before;
    }
    if (Count != 100000) State.SkipWithError("wrong filtered count");
    State.counters["count"] = static_cast<double>(Count);
    State.counters["record_reads"] = static_cast<double>(Reads / std::max<uint64_t>(State.iterations(), 1));
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * kRecords);
}

void BM_FilteredCountByIndex(benchmark::State& State) { FilteredCount(State, "Code BETWEEN 100 AND 199"); }
void BM_FilteredCountByEvaluation(benchmark::State& State) { FilteredCount(State, "Code + 0 BETWEEN 100 AND 199"); }
BENCHMARK(BM_FilteredCountByIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilteredCountByEvaluation)->Unit(benchmark::kMillisecond);

// Walks the 5,000 records of "Code < 5" forward; Arg: 0 primary key order with the filter
// key list, 1 primary key order without it, 2 physical order.
void BM_FilteredNavigation(benchmark::State& State) {
    TOMBRIXCursor& Cursor = *Bench().Cursor;
    TOMBRIXEngineManager& Manager = Engine();
    const uint8_t Saved = Manager.FilterIndexThreshhold;
    Manager.FilterIndexThreshhold = State.range(0) == 0 ? 1 : 0;
    Cursor.SetIndexPos(State.range(0) == 2 ? OMBRIX_PHYSICAL_ORDER_POS : 0);
    const uint32_t Handle = Cursor.AddFilter("Code < 5", nullptr, false, nullptr, false, true);
    Cursor.ActivateFilter(Handle);
    std::vector<uint8_t> Record(Cursor.RecordSize());
    int64_t Visited = 0;
    for (auto _ : State) {
        Cursor.SetToBegin();
        int64_t Count = 0;
        while (Cursor.GetNextRecord(Record.data()) == OMBRIX_NONE) ++Count;
        if (Count != 5000) State.SkipWithError("the walk missed records");
        Visited += Count;
    }
    State.counters["key_list"] = static_cast<double>(Cursor.FilterKeyCount());
    Cursor.DropFilter(Handle);
    Manager.FilterIndexThreshhold = Saved;
    State.SetItemsProcessed(Visited);
}
BENCHMARK(BM_FilteredNavigation)->Unit(benchmark::kMillisecond)->ArgName("order")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace ombrix
