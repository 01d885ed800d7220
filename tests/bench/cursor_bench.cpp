// Cursor benchmarks on a table on disk with three indexes (a unique integer primary key, a
// string index and a small-integer index) and no BLOB fields:
//   inserts per second outside a transaction (each insert written at once, under the table
//   write lock) and inside one (committed every 1000 inserts, the commit counted),
//   seeks per second by primary key in a table of 100,000 records,
//   records per second of a full forward scan of that table in primary key order,
// the reads once with the engine's default caches (32 KB of records, 64 KB of index pages:
// most reads go to the file) and once with caches that hold the whole table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/platform/platform_thread.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

constexpr int32_t kTableRecords = 100000;

enum BenchField : uint16_t { bfID = 1, bfName = 2, bfCode = 3, bfAmount = 4 };

// A directory with one session, one database and the tables of the benchmarks.
class BenchDatabase {
public:
    BenchDatabase() {
        testing::EnsureEngineReady();
        FPath = std::filesystem::temp_directory_path() /
                ("ombrix_cursor_bench_" + std::to_string(platform::PlatformCurrentProcessID()));
        std::filesystem::create_directories(FPath);
        Database = Session.OpenDatabase("", FPath.string(), false);
    }
    ~BenchDatabase() {
        Session.CloseDatabase(Database);
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }

    // A new, empty table with the three indexes and a cursor on it.
    TOMBRIXCursor* NewTable(const std::string& Name) {
        std::vector<TOMBRIXFieldDefinition> Fields;
        Fields.emplace_back(bfID, "ID", dtInteger);
        Fields.emplace_back(bfName, "Name", dtString, stPlain, 20);
        Fields.emplace_back(bfCode, "Code", dtSmallInt);
        Fields.emplace_back(bfAmount, "Amount", dtFloat);
        std::vector<TOMBRIXIndexDefinition> Indexes(3);
        Indexes[0].AddKeyField(bfID);
        Indexes[0].SetKeyUnique(true);
        Indexes[1].SetIndexName("ByName");
        Indexes[1].AddKeyField(bfName);
        Indexes[2].SetIndexName("ByCode");
        Indexes[2].AddKeyField(bfCode);
        if (Database->TableExists(Name, false, false)) Database->DeleteTable(Name);
        TOMBRIXTableManager* Table =
            Database->CreateTable(Name, 0, 1, 0, false, "", "", 4096, 512, 0, Fields, 2, Indexes, false, false, false);
        Database->CloseTable(Table, false, false, false, false);
        TOMBRIXCursor* Cursor = TOMBRIXCursor::Create(*Database);
        Cursor->SetTableName(Name);
        Cursor->OpenCursor();
        return Cursor;
    }

    TOMBRIXSessionManager Session{"Bench"};
    TOMBRIXDatabaseManager* Database = nullptr;

private:
    std::filesystem::path FPath;
};

BenchDatabase& Bench() {
    static BenchDatabase Instance;
    return Instance;
}

void Insert(TOMBRIXCursor& Cursor, std::vector<uint8_t>& Record, int32_t ID, std::mt19937& Random) {
    Cursor.InitRecord(Record.data());
    Cursor.PutField(bfID, Record.data(), &ID);
    const std::string Name = "name" + std::to_string(Random() % 100000);
    Cursor.PutField(bfName, Record.data(), Name.c_str());
    const int16_t Code = static_cast<int16_t>(Random() % 1000);
    Cursor.PutField(bfCode, Record.data(), &Code);
    const double Amount = ID * 0.5;
    Cursor.PutField(bfAmount, Record.data(), &Amount);
    Cursor.AppendRecord(Record.data());
}

// The engine's cache sizes for the time of one benchmark: the defaults, or caches that hold
// every table of the benchmarks.
class CacheSettings {
public:
    explicit CacheSettings(bool Large) {
        TOMBRIXEngineManager& Manager = Engine();
        FSaved[0] = Manager.MaxDataBufferSize;
        FSaved[1] = Manager.MaxDataBufferCount;
        FSaved[2] = Manager.MaxIndexBufferSize;
        FSaved[3] = Manager.MaxIndexBufferCount;
        if (Large) {
            Manager.MaxDataBufferSize = Manager.MaxIndexBufferSize = 256u << 20;
            Manager.MaxDataBufferCount = Manager.MaxIndexBufferCount = 1u << 20;
        }
    }
    ~CacheSettings() {
        TOMBRIXEngineManager& Manager = Engine();
        Manager.MaxDataBufferSize = FSaved[0];
        Manager.MaxDataBufferCount = FSaved[1];
        Manager.MaxIndexBufferSize = FSaved[2];
        Manager.MaxIndexBufferCount = FSaved[3];
    }

private:
    uint32_t FSaved[4] = {};
};

// The 100,000-record tables of the seek and scan benchmarks (made once), one used with the
// default caches, one with the large ones (see CacheSettings).
TOMBRIXCursor& ReadTable(bool LargeCaches) {
    static TOMBRIXCursor* Tables[2] = {};
    TOMBRIXCursor*& Cursor = Tables[LargeCaches ? 1 : 0];
    if (Cursor != nullptr) return *Cursor;
    Cursor = Bench().NewTable(LargeCaches ? "ReadBenchLarge" : "ReadBench");
    std::vector<uint8_t> Record(Cursor->RecordSize());
    std::mt19937 Random(7);
    Bench().Database->StartTransaction(false, {});
    for (int32_t ID = 1; ID <= kTableRecords; ++ID) {
        Insert(*Cursor, Record, ID, Random);
        if (ID % 5000 == 0) Bench().Database->CommitTransaction(true, false);
    }
    Bench().Database->CommitTransaction(true, true);
    return *Cursor;
}

void BM_CursorInsert(benchmark::State& State) {
    TOMBRIXCursor* Cursor = Bench().NewTable("InsertBench");
    std::vector<uint8_t> Record(Cursor->RecordSize());
    std::mt19937 Random(1);
    int32_t ID = 0;
    for (auto _ : State) Insert(*Cursor, Record, ++ID, Random);
    State.SetItemsProcessed(State.iterations());
    State.counters["records"] = static_cast<double>(Cursor->GetTotalRecordCount());
    Cursor->Free();
}
BENCHMARK(BM_CursorInsert)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_CursorInsertInTransaction(benchmark::State& State) {
    TOMBRIXCursor* Cursor = Bench().NewTable("TransactionBench");
    std::vector<uint8_t> Record(Cursor->RecordSize());
    std::mt19937 Random(2);
    int32_t ID = 0;
    TOMBRIXDatabaseManager& Database = *Bench().Database;
    Database.StartTransaction(false, {});
    for (auto _ : State) {
        Insert(*Cursor, Record, ++ID, Random);
        if (ID % 1000 == 0) {
            Database.CommitTransaction(true, true);
            Database.StartTransaction(false, {});
        }
    }
    Database.CommitTransaction(true, true);
    State.SetItemsProcessed(State.iterations());
    Cursor->Free();
}
BENCHMARK(BM_CursorInsertInTransaction)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_CursorSeekPrimaryKey(benchmark::State& State) {
    CacheSettings Caches(State.range(0) != 0);
    TOMBRIXCursor& Cursor = ReadTable(State.range(0) != 0);
    Cursor.SetIndexPos(0);
    std::vector<uint8_t> Search(Cursor.RecordSize());
    Cursor.InitRecord(Search.data());
    std::mt19937 Random(3);
    int64_t Found = 0;
    for (auto _ : State) {
        const int32_t ID = static_cast<int32_t>(1 + Random() % kTableRecords);
        Cursor.PutField(bfID, Search.data(), &ID);
        Found += Cursor.Find(false, Search.data(), 0, false, 0, nullptr) ? 1 : 0;
    }
    if (Found != State.iterations()) State.SkipWithError("a key was not found");
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_CursorSeekPrimaryKey)->Unit(benchmark::kMicrosecond)->ArgName("large_caches")->Arg(0)->Arg(1);

void BM_CursorScanForward(benchmark::State& State) {
    CacheSettings Caches(State.range(0) != 0);
    TOMBRIXCursor& Cursor = ReadTable(State.range(0) != 0);
    Cursor.SetIndexPos(0);
    std::vector<uint8_t> Record(Cursor.RecordSize());
    int64_t Records = 0;
    for (auto _ : State) {
        Cursor.SetToBegin();
        int64_t Count = 0;
        while (Cursor.GetNextRecord(Record.data()) == OMBRIX_NONE) ++Count;
        if (Count != kTableRecords) State.SkipWithError("the scan missed records");
        Records += Count;
    }
    State.SetItemsProcessed(Records);
}
BENCHMARK(BM_CursorScanForward)->Unit(benchmark::kMillisecond)->ArgName("large_caches")->Arg(0)->Arg(1);

}  // namespace
}  // namespace ombrix
