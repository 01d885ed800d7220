// Value conversion and bound-column fetching, the driver's hottest path: engine values of
// each kind converted into C buffers, and rowsets of 100 rows read from a cursor over an
// Items table of 100 000 rows into column-wise bound arrays. Items are values converted or
// rows fetched per second.
//
// Each benchmark also counts the heap allocations made while it runs (counter
// "allocations"): converting must make none, and fetching none per row once the rowset
// buffers exist; a benchmark that sees more fails.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/odbc_convert.h"
#include "driver/odbc_diag.h"
#include "driver/odbc_fetcher.h"
#include "engine/storage/ombrix_field_types.h"
#include "tests/support/counted_new.h"
#include "tests/unit/support/cursor_support.h"

namespace {

using namespace ombrix;

template <class T>
TODBCValue Stored(uint8_t Type, const T& Value, uint8_t Sub = 0) {
    TODBCValue V;
    V.DataType = Type;
    V.SubType = Sub;
    V.Data = reinterpret_cast<const uint8_t*>(&Value);
    V.Size = sizeof(T);
    return V;
}

void Convert(benchmark::State& State, const TODBCValue& Value, SQLSMALLINT CType, SQLLEN BufferLength) {
    alignas(16) char Buffer[64];
    SQLLEN Length = 0;
    uint64_t Allocations = 0;
    for (auto _ : State) {
        const uint64_t Before = tests::AllocationCount();
        for (int I = 0; I < 1000; ++I) {
            benchmark::DoNotOptimize(ConvertToC(Value, CType, 2, Buffer, BufferLength, Length));
            benchmark::ClobberMemory();
        }
        Allocations += tests::AllocationCount() - Before;
    }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * 1000);
    State.counters["allocations"] = static_cast<double>(Allocations);
    if (Allocations != 0) State.SkipWithError("conversion allocated memory");
}

const int32_t kInteger = 123456789;
const double kDouble = 12345.678;
const char kText[] = "Some text of a column";

void BM_ConvertIntegerToLong(benchmark::State& State) { Convert(State, Stored(dtInteger, kInteger), SQL_C_SLONG, 0); }
void BM_ConvertIntegerToChar(benchmark::State& State) { Convert(State, Stored(dtInteger, kInteger), SQL_C_CHAR, 32); }
void BM_ConvertFloatToDouble(benchmark::State& State) { Convert(State, Stored(dtFloat, kDouble), SQL_C_DOUBLE, 0); }
void BM_ConvertFloatToChar(benchmark::State& State) { Convert(State, Stored(dtFloat, kDouble), SQL_C_CHAR, 32); }
void BM_ConvertStringToChar(benchmark::State& State) {
    TODBCValue V;
    V.DataType = dtString;
    V.Data = reinterpret_cast<const uint8_t*>(kText);
    V.Size = sizeof(kText) - 1;
    Convert(State, V, SQL_C_CHAR, 64);
}
void BM_ConvertStringToWide(benchmark::State& State) {
    TODBCValue V;
    V.DataType = dtString;
    V.Data = reinterpret_cast<const uint8_t*>(kText);
    V.Size = sizeof(kText) - 1;
    Convert(State, V, SQL_C_WCHAR, 64);
}
void BM_ConvertTimestampToStruct(benchmark::State& State) {
    static const double Stamp = EncodeTimestamp(EncodeDayNumber(2024, 1, 31), EncodeTimeMs(10, 15, 7, 250));
    Convert(State, Stored(dtTimestamp, Stamp), SQL_C_TYPE_TIMESTAMP, 0);
}
void BM_ConvertBCDToNumeric(benchmark::State& State) {
    static uint8_t BCD[OMBRIX_BCD_SIZE];
    TextToBCD("12345.67", 2, BCD);
    TODBCValue V;
    V.DataType = dtBCD;
    V.Data = BCD;
    V.Size = OMBRIX_BCD_SIZE;
    Convert(State, V, SQL_C_NUMERIC, 0);
}
BENCHMARK(BM_ConvertIntegerToLong);
BENCHMARK(BM_ConvertIntegerToChar);
BENCHMARK(BM_ConvertFloatToDouble);
BENCHMARK(BM_ConvertFloatToChar);
BENCHMARK(BM_ConvertStringToChar);
BENCHMARK(BM_ConvertStringToWide);
BENCHMARK(BM_ConvertTimestampToStruct);
BENCHMARK(BM_ConvertBCDToNumeric);

class DiagArea : public TODBCDiagBase {
public:
    DiagArea() : TODBCDiagBase(nullptr) {}
    SQLSMALLINT HandleType() const override { return SQL_HANDLE_STMT; }
};

// Rowsets of 100 rows with ID, Name, Code and Amount bound column-wise (argument 0), or
// single rows of a forward-only result as most applications fetch them, read ahead 50 at a
// time (argument 1) or one by one (argument 2).
void BM_FetchBoundRowsets(benchmark::State& State) {
    constexpr uint32_t kRows = 100000;
    const uint32_t kRowset = State.range(0) == 0 ? 100 : 1;
    testing::EnsureEngineReady();
    TOMBRIXSessionManager Session("FetchBench");
    TOMBRIXDatabaseManager* Database = Session.OpenDatabase("Memory", "fetchbench", false);
    // Google Benchmark may run the function more than once: a table of its own each time.
    static int Serial = 0;
    const std::string Table = "FetchItems" + std::to_string(++Serial);
    testing::CreateItemsTable(*Database, Table, false, 4096, 0, false);
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, Table);
    for (uint32_t I = 1; I <= kRows; ++I) {
        testing::ItemsRow Row;
        Row.ID = static_cast<int32_t>(I);
        Row.Name = "name" + std::to_string(I);
        Row.Code = static_cast<int16_t>(I % 1000);
        Row.Amount = I * 0.25;
        testing::AppendItemsRow(*Cursor, Row);
    }
    std::vector<int32_t> IDs(kRowset);
    std::vector<char> Names(kRowset * 24);
    std::vector<int16_t> Codes(kRowset);
    std::vector<double> Amounts(kRowset);
    std::vector<SQLLEN> Ind(kRowset * 4);
    std::vector<TODBCBoundColumn> Columns(Cursor->FieldCount() + 1u);
    Columns[testing::ifID] = {SQL_C_SLONG, 0, IDs.data(), 0, Ind.data(), Ind.data()};
    Columns[testing::ifName] = {SQL_C_CHAR, 0, Names.data(), 24, Ind.data() + kRowset, Ind.data() + kRowset};
    Columns[testing::ifCode] = {SQL_C_SSHORT, 0, Codes.data(), 0, Ind.data() + 2 * kRowset, Ind.data() + 2 * kRowset};
    Columns[testing::ifAmount] = {SQL_C_DOUBLE, 0, Amounts.data(), 0, Ind.data() + 3 * kRowset,
                                  Ind.data() + 3 * kRowset};
    TODBCFetchDescription Description;
    Description.RowsetSize = kRowset;
    Description.ForwardOnly = State.range(0) != 0;
    Description.ReadAhead = State.range(0) == 1 ? 50 : 1;
    Description.Columns = Columns.data();
    Description.ColumnCount = Cursor->FieldCount();
    TODBCFetcher Fetcher;
    DiagArea Area;
    // The first fetches make the rowset and read-ahead buffers.
    Fetcher.Fetch(Area.Diag(), *Cursor, Description, SQL_FETCH_FIRST, 0, nullptr, false);
    Fetcher.Fetch(Area.Diag(), *Cursor, Description, SQL_FETCH_NEXT, 0, nullptr, false);
    uint64_t Allocations = 0;
    uint64_t Rows = 0;
    for (auto _ : State) {
        const uint64_t Before = tests::AllocationCount();
        SQLSMALLINT Orientation = SQL_FETCH_FIRST;
        while (Fetcher.Fetch(Area.Diag(), *Cursor, Description, Orientation, 0, nullptr, false) != SQL_NO_DATA) {
            Rows += Fetcher.RowsFetched();
            Orientation = SQL_FETCH_NEXT;
        }
        Allocations += tests::AllocationCount() - Before;
    }
    State.SetItemsProcessed(static_cast<int64_t>(Rows));
    State.counters["allocations"] = static_cast<double>(Allocations);
    Fetcher.Close(Cursor);
    Cursor->Free();
    // The cursor's own caches may allocate now and then (a page read into the cache); a
    // fetch path that allocated per row would show one allocation or more per row.
    if (Allocations * 1000 > Rows) State.SkipWithError("fetching allocated memory per row");
}
BENCHMARK(BM_FetchBoundRowsets)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
