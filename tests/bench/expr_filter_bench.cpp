// Filter expressions evaluated over one million record buffers: a comparison with LIKE, an
// arithmetic condition, date comparisons, a BCD sum, and a string comparison under a named
// locale. Items are records (items_per_second is records per second).
//
// Each benchmark also counts the heap allocations made while the records are evaluated
// (counter "allocations"): evaluation of fixed-size values must make none, and a
// benchmark that sees one fails.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/expr/ombrix_expr_evaluator.h"
#include "engine/expr/ombrix_expr_parser.h"
#include "engine/expr/ombrix_expr_verifier.h"
#include "engine/storage/ombrix_field_types.h"
#include "tests/support/counted_new.h"
#include "tests/unit/support/expr_support.h"

namespace {

using namespace ombrix;

// Both the size of the table and the work of one iteration, so the reported item count is the
// iterations times this number.
constexpr uint32_t kRecords = 1000000;

// One million records of an order table: qty, name, price, born, amount, stamp.
class BenchTable {
public:
    // Every value is computed from the record number, so each run filters the same data and each
    // filter's match count can be worked out by hand. The fields must all be added before the
    // record length is known, and the length before the buffer is allocated.
    BenchTable() {
        Add("qty", dtInteger);
        Add("name", dtString, stPlain, 30);
        Add("price", dtFloat);
        Add("born", dtDate);
        Add("amount", dtBCD, stPlain, 0, 2);
        Add("stamp", dtTimestamp);
        RecordLength = RoundRecordLength(FOffset);
        // The zero fill matters beyond tidiness: a field that the loop leaves unwritten stays
        // NULL. The cast makes the size a size_t product instead of a 32-bit one.
        Records.assign(static_cast<size_t>(RecordLength) * kRecords, 0);
        static const char* const kNames[] = {"Alice", "Bob", "Carol", "Anna", "Dave", "Erin", "Arthur", "Frank",
                                             "Grace", "Heidi", "Ivan", "Judy", "Mallory", "Andrea", "Oscar"};
        const int32_t Base = EncodeDayNumber(1980, 1, 1);
        for (uint32_t I = 0; I < kRecords; ++I) {
            uint8_t* Record = Records.data() + static_cast<size_t>(I) * RecordLength;
            PutInt32Value(Fields[0], Record, static_cast<int32_t>(I % 100));
            // Fifteen names and 977 suffixes repeat at different periods: record 16 is "Bob 16",
            // record 978 is "Carol 1". Four of the fifteen names start with A, which decides how
            // often LIKE 'A%' matches.
            PutStringValue(Fields[1], Record, std::string(kNames[I % 15]) + " " + std::to_string(I % 977));
            // Record 0 and each fiftieth after it get no price, 20 000 in all. The others run from
            // 0.1 to 99.9.
            if (I % 50 != 0) PutDoubleValue(Fields[2], Record, (I % 1000) / 10.0);  // some prices NULL
            // The days run from 1980-01-01 to 2021-01-24 and then repeat, so the date filters'
            // bounds fall inside the range.
            PutInt32Value(Fields[3], Record, Base + static_cast<int32_t>(I % 15000));
            uint8_t BCD[OMBRIX_BCD_SIZE];
            // The integer counts hundredths: record 1500 gives 150000, stored as 1500.00. Amounts
            // are whole numbers from 0 to 99999.
            ScaledIntegerToBCD(static_cast<int64_t>(I % 100000) * 100, 2, BCD);
            PutRawValue(Fields[4], Record, BCD);
            // The day equals that of born, and the time is one second per record in milliseconds:
            // record 3661 falls at 01:01:01.
            PutDoubleValue(Fields[5], Record, EncodeTimestamp(Base + static_cast<int32_t>(I % 15000), (I % 86400) * 1000));
        }
    }

    const uint8_t* Record(uint32_t I) const { return Records.data() + static_cast<size_t>(I) * RecordLength; }

    std::vector<TOMBRIXFieldDefinition> Fields;
    std::vector<uint8_t> Records;
    uint32_t RecordLength = 0;

private:
    // Appends a field, numbered from 1, at the current end of the record. Each field takes its
    // data size plus one byte, so the next one starts after both. The offset is narrowed to 16
    // bits, so a field must start below 65 536.
    void Add(const char* Name, uint8_t Type, uint8_t SubType = stPlain, uint16_t Length = 0, uint8_t Decimals = 0) {
        TOMBRIXFieldDefinition Definition(static_cast<uint16_t>(Fields.size() + 1), Name, Type, SubType, Length,
                                          Decimals);
        Definition.SetOffset(static_cast<uint16_t>(FOffset));
        FOffset += Definition.DataSize() + 1u;
        Fields.push_back(Definition);
    }
    // The next free byte of the record while fields are added. It starts behind the record header,
    // which no field may overlap.
    uint32_t FOffset = OMBRIX_RECORD_HEADER_SIZE;
};

// Built on the first call and then shared unchanged by all the filters. RunFilter calls it before
// its timing loop, so filling the table is not measured.
const BenchTable& Table() {
    static const BenchTable Data;
    return Data;
}

// Parses and verifies Text as a cursor filter over the table, then evaluates it over every
// record in each iteration.
void RunFilter(benchmark::State& State, const char* Text, uint32_t LocaleID) {
    const BenchTable& Data = Table();
    TOMBRIXExprParser Parser;
    Parser.FErrorCode = OMBRIX_INVALIDFILTER;
    Parser.FErrorContext = "filter expression";
    std::unique_ptr<TOMBRIXExprToken> Tree = testing::ParseWhole(Parser, Text, testing::kFilterOptions);
    TOMBRIXExprVerifier Verifier;
    Verifier.FErrorContext = "filter expression";
    // Resolves the column names in the filter against this table's fields. It captures Data by
    // reference, which is fine because the table outlives the verifier.
    Verifier.FOnVerifyField = [&](TOMBRIXExprToken& Token) {
        return ResolveExprField(Data.Fields.data(), static_cast<uint32_t>(Data.Fields.size()), Token);
    };
    Verifier.VerifyExpression(Tree, true, true, false);
    TOMBRIXExprEvaluator Evaluator(LocaleID);
    Evaluator.SetRecordFields(Data.Fields.data(), static_cast<uint32_t>(Data.Fields.size()));
    // One pass prepares what is prepared once (constants, patterns, collation).
    for (uint32_t I = 0; I < kRecords; ++I) Evaluator.EvaluateCondition(*Tree, Data.Record(I));

    uint64_t Matches = 0;
    uint64_t Allocations = 0;
    for (auto _ : State) {
        // The counter is read just around the record loop, so allocations made by parsing, the
        // warm-up pass or the benchmark library between iterations are left out.
        const uint64_t Before = tests::AllocationCount();
        for (uint32_t I = 0; I < kRecords; ++I) {
            if (Evaluator.EvaluateCondition(*Tree, Data.Record(I))) ++Matches;
        }
        Allocations += tests::AllocationCount() - Before;
    }
    benchmark::DoNotOptimize(Matches);
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * kRecords);
    // Matches adds up over all iterations, and each pass finds the same records, so the quotient
    // is the match count of one pass. The maximum avoids a division by zero when no iteration ran.
    State.counters["matches"] = static_cast<double>(Matches / std::max<uint64_t>(State.iterations(), 1));
    State.counters["allocations"] = static_cast<double>(Allocations);
    if (Allocations != 0) State.SkipWithError("evaluation allocated memory per record");
}

void BM_QtyAndNameLike(benchmark::State& State) { RunFilter(State, "qty > 10 AND name LIKE 'A%'", 0); }
// Record 199 has qty 99 and price 19.9: (1970.1 + 5) / 2 is 987.55, less 99 MOD 7 = 1 leaves
// 986.55, a match.
void BM_Arithmetic(benchmark::State& State) { RunFilter(State, "(price * qty + 5) / 2 - qty MOD 7 > 100", 0); }
// The cast date plus 30 days is 2000-01-31, so the last matching day is 2000-01-30.
void BM_DateComparison(benchmark::State& State) {
    RunFilter(State, "born >= '1990-01-01' AND born < CAST('2000-01-01' AS DATE) + 30", 0);
}
void BM_TimestampExtract(benchmark::State& State) {
    RunFilter(State, "EXTRACT(YEAR FROM stamp) = 1995 OR stamp > '2015-06-01 12:00'", 0);
}
// The sum is three times the amount, so with whole amounts 501 is the first match: 500 gives
// 1500.00, which is still below the limit.
void BM_DecimalSum(benchmark::State& State) { RunFilter(State, "amount + amount * 2 > 1500.25", 0); }
// NULL prices occur where qty is 0 or 50, none of which is in the list. The two halves never
// overlap and together match 7 records in 100, or 70 000.
void BM_NullsAndIn(benchmark::State& State) { RunFilter(State, "price IS NULL OR qty IN (1, 3, 5, 7, 11)", 0); }
// The literal is lower case while the names start with a capital. By plain character codes no name
// would be greater, so any match comes from the locale's ordering.
void BM_NamedLocaleCompare(benchmark::State& State) { RunFilter(State, "name > 'carol'", 0x0409); }
void BM_NamedLocaleLike(benchmark::State& State) { RunFilter(State, "name LIKE '%a %'", 0x0409); }

BENCHMARK(BM_QtyAndNameLike)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Arithmetic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateComparison)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimestampExtract)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecimalSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NullsAndIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamedLocaleCompare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamedLocaleLike)->Unit(benchmark::kMillisecond);

}  // namespace
