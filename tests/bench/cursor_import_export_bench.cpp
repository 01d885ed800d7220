// Delimited text and table rewrites on a table of 20,000 records (an integer key, two strings,
// a float, a date): records per second exported, imported into an empty table, and copied by
// an optimization (the whole rewrite with its renames counted).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_import_export.h"
#include "engine/cursor/ombrix_table_maintenance.h"
#include "engine/platform/platform_thread.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

// Source is filled with this many rows, and every benchmark multiplies its iterations by it to
// report rows per second, so the fill and the rates change together.
constexpr int32_t kRecords = 20000;

// Holds one session and one database with two tables of the same layout: Source, filled in the
// constructor, and Target, which the import fills. The three benchmarks share it through Bench(),
// so each must free its cursors before another one opens the same table.
class TextBench {
public:
    TextBench() {
        testing::EnsureEngineReady();
        // The process ID in the directory name keeps two runs at the same time from sharing files.
        FPath = std::filesystem::temp_directory_path() /
                ("ombrix_text_bench_" + std::to_string(platform::PlatformCurrentProcessID()));
        std::filesystem::create_directories(FPath);
        Database = Session.OpenDatabase("", FPath.string(), false);
        Make("Source");
        Make("Target");
        TOMBRIXCursor* Cursor = Open("Source");
        std::vector<uint8_t> Record(Cursor->RecordSize());
        uint8_t Day[4];
        for (int32_t I = 1; I <= kRecords; ++I) {
            Cursor->InitRecord(Record.data());
            Cursor->PutField(1, Record.data(), &I);
            // Holds both the separator and quote marks, so the export and import must deal with
            // them inside a value. Row 7 gives name "7", quoted; the longest, for row 20000, has
            // 20 characters and fits the field's 40.
            const std::string Name = "name \"" + std::to_string(I) + "\", quoted";
            Cursor->PutField(2, Record.data(), Name.c_str());
            Cursor->PutField(3, Record.data(), "a plain text value");
            const double Amount = I * 1.25;
            Cursor->PutField(4, Record.data(), &Amount);
            // The day stays within 1 to 28, so it exists in every month, February included. Row
            // 20000 gives 2020-09-09: 20000 % 30 is 20, % 12 is 8 and % 28 is 8. The day number is
            // stored low byte first, whatever the byte order of the machine.
            StoreLE32(Day, static_cast<uint32_t>(EncodeDayNumber(2000 + I % 30, 1 + I % 12, 1 + I % 28)));
            Cursor->PutField(5, Record.data(), Day);
            Cursor->AppendRecord(Record.data());
        }
        Cursor->Free();
    }
    // The database is closed before its files go. The error code overload keeps a failed removal
    // from throwing out of the destructor.
    ~TextBench() {
        Session.CloseDatabase(Database);
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    // The field numbers are the ones the constructor passes to PutField, and the unique key on ID
    // means a table can take the same rows just once.
    void Make(const std::string& Name) {
        std::vector<TOMBRIXFieldDefinition> Fields;
        Fields.emplace_back(1, "ID", dtInteger);
        Fields.emplace_back(2, "Name", dtString, stPlain, 40);
        Fields.emplace_back(3, "Text", dtString, stPlain, 40);
        Fields.emplace_back(4, "Amount", dtFloat);
        Fields.emplace_back(5, "Day", dtDate);
        std::vector<TOMBRIXIndexDefinition> Indexes(1);
        Indexes[0].AddKeyField(1);
        Indexes[0].SetKeyUnique(true);
        Database->CloseTable(Database->CreateTable(Name, 0, 1, 0, false, "", "", 4096, 512, 0, Fields, 0, Indexes, false,
                                                   false, false),
                             false, false, false, false);
    }
    // The cursor is opened for exclusive use; the caller ends it with Free().
    TOMBRIXCursor* Open(const std::string& Name) {
        TOMBRIXCursor* Cursor = TOMBRIXCursor::Create(*Database);
        Cursor->SetTableName(Name);
        Cursor->SetExclusive(true);
        Cursor->OpenCursor();
        return Cursor;
    }
    // Copies the definitions in field order, counting from 1 up to and including FieldCount().
    static std::vector<TOMBRIXFieldDefinition> Columns(TOMBRIXCursor& Cursor) {
        std::vector<TOMBRIXFieldDefinition> Result;
        for (uint16_t F = 1; F <= Cursor.FieldCount(); ++F) Result.push_back(*Cursor.GetFieldDefinition(F));
        return Result;
    }
    std::string File(const std::string& Name) const { return (FPath / Name).string(); }

    TOMBRIXSessionManager Session{"TextBench"};
    TOMBRIXDatabaseManager* Database = nullptr;

private:
    std::filesystem::path FPath;
};

TextBench& Bench() {
    // Built on the first call and destroyed at program exit, which removes the directory.
    static TextBench Instance;
    return Instance;
}

void BM_ExportRecords(benchmark::State& State) {
    TOMBRIXCursor* Cursor = Bench().Open("Source");
    const std::vector<TOMBRIXFieldDefinition> Columns = TextBench::Columns(*Cursor);
    for (auto _ : State)
        benchmark::DoNotOptimize(OMBRIXExportTable(*Cursor, Bench().File("out.txt"), ',', Columns, "yyyy-mm-dd",
                                                   "hh:mm:ss", '.', true));
    Cursor->Free();
    State.SetItemsProcessed(State.iterations() * kRecords);
}
BENCHMARK(BM_ExportRecords)->Unit(benchmark::kMillisecond);

// The text is written before the loop, with the same separator, formats, decimal sign and last
// flag that the import passes; change them in both calls together.
void BM_ImportRecords(benchmark::State& State) {
    {
        TOMBRIXCursor* Cursor = Bench().Open("Source");
        OMBRIXExportTable(*Cursor, Bench().File("in.txt"), ',', TextBench::Columns(*Cursor), "yyyy-mm-dd", "hh:mm:ss",
                          '.', false);
        Cursor->Free();
    }
    for (auto _ : State) {
        State.PauseTiming();
        // Without this the second iteration would bring in IDs 1 to 20000 again and meet the
        // unique key. It comes before the exclusive open, and the cursor of the previous iteration
        // is already freed.
        OMBRIXEmptyTable(*Bench().Database, "Target");
        TOMBRIXCursor* Cursor = Bench().Open("Target");
        std::vector<TOMBRIXFieldDefinition> Columns = TextBench::Columns(*Cursor);
        State.ResumeTiming();
        benchmark::DoNotOptimize(OMBRIXImportTable(*Cursor, Bench().File("in.txt"), ',', Columns, "yyyy-mm-dd",
                                                   "hh:mm:ss", '.', false));
        State.PauseTiming();
        Cursor->Free();
        State.ResumeTiming();
    }
    State.SetItemsProcessed(State.iterations() * kRecords);
}
BENCHMARK(BM_ImportRecords)->Unit(benchmark::kMillisecond);

// Works by table name with no cursor held here. The rewrite keeps the rows, so every iteration has
// the same 20,000 to copy.
void BM_OptimizeRecords(benchmark::State& State) {
    for (auto _ : State) benchmark::DoNotOptimize(OMBRIXOptimizeTable(*Bench().Database, "Source", "", true));
    State.SetItemsProcessed(State.iterations() * kRecords);
}
BENCHMARK(BM_OptimizeRecords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ombrix
