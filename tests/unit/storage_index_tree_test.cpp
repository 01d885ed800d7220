// The B+-tree of the index file against a model: long random runs of insertions and
// deletions (fixed seeds), checked after every batch against a std::map ordered as the
// index orders, together with the tree's invariants and the accounting of every page of
// the file; then the edge cases of splits, merges, root changes and the free chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/ombrix_index_file.h"
#include "unit/support/index_file_support.h"

namespace ombrix {
namespace {

using testing::ExpectTreeMatches;
using testing::IndexFileScratch;
using testing::IndexModel;
using testing::LayoutLess;
using testing::MakeIndexDefinition;
using testing::TestRecord;

// One run of the model test.
struct ModelCase {
    // Becomes the suffix of the test's name in the instantiation below, so it must be unique among
    // the cases and use only letters, digits and underscores, as GoogleTest demands.
    const char* Name;
    uint32_t PageSize;
    std::vector<uint16_t> Fields;
    std::vector<bool> Descending;
    bool Unique;
    uint8_t Compression;
    bool CaseInsensitive;
    bool NoStatistics;
    uint32_t LocaleID;
    uint32_t Operations;
    uint32_t Batch;
    uint32_t Seed;
    uint32_t GrowPercent;  // insertions among the operations while the index grows
    uint32_t MinDepth;     // the depth the run must reach
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& Out, const ModelCase& Case) { return Out << Case.Name; }

// Values that share prefixes and trailing zeros, so that both compressions find work.
std::string RandomText(std::mt19937& Random, uint32_t MaxLength) {
    static const char* const Stems[] = {"alpha", "alphabet", "alpine", "beta", "betamax", "gamma", "", "zz"};
    std::string Text = Stems[Random() % 8];
    const uint32_t Tail = Random() % 4;
    for (uint32_t I = 0; I < Tail; ++I) Text += static_cast<char>('a' + Random() % 6);
    if (Random() % 3 == 0) Text = (Random() % 2 ? "Alpha" : "ALPHA") + Text;  // case variants
    if (MaxLength > 100 && Random() % 2 == 0) Text = std::string(150 + Random() % 100, 'q') + Text;
    // The longest text is 5 + 8 + 3 = 16 characters, or 265 with the long run of q, so the limits
    // of 20, 30 and 300 used below cut nothing. The check matters once a stem or a limit changes.
    if (Text.size() > MaxLength) Text.resize(MaxLength);
    return Text;
}

// Sets each field that the model cases index, because the caller reuses one record and a field
// left out would keep its previous value. Adding or removing a draw changes the rest of the run
// for a given seed.
void FillRecord(std::mt19937& Random, TestRecord& Record, int32_t RecordID) {
    Record.SetID(RecordID);
    // Small ranges, so that unique indexes meet duplicates and non-unique ones long runs of
    // equal values.
    if (Random() % 20 == 0) {
        Record.Blank(testing::fnID);
    } else {
        Record.Int(testing::fnID, static_cast<int32_t>(Random() % 60000) - 30000);
    }
    Record.Text(testing::fnName, RandomText(Random, 20));
    // The literals are split after the hex escapes because the next letter, c or C, is itself a
    // hex digit and would be taken into the escape.
    static const char* const Accents[] = {"", "\xE9" "cole ", "Ecole ", "\xC9" "COLE ", "e ", "f "};
    Record.Text(testing::fnTitle, Accents[Random() % 6] + RandomText(Random, 30));
    Record.Float(testing::fnAmount, (static_cast<double>(Random() % 2001) - 1000.0) / 8.0);
    Record.Text(testing::fnBig, RandomText(Random, 300));
    Record.Small(testing::fnCode, static_cast<int16_t>(static_cast<int32_t>(Random() % 600) - 300));
}

class StorageIndexModel : public ::testing::TestWithParam<ModelCase> {};

// Each operation goes to the file and to the model, and the file's answer is judged by what the
// model held just before. Page counts and the free chain are checked at insertions, the whole tree
// at batch ends.
TEST_P(StorageIndexModel, RandomInsertsAndDeletesKeepTheTreeSound) {
    const ModelCase& Case = GetParam();
    IndexFileScratch Scratch(Case.PageSize, Case.LocaleID);
    const TOMBRIXIndexDefinition Definition = MakeIndexDefinition("Model", Case.Fields, Case.Unique, Case.Compression,
                                                                  Case.Descending, Case.CaseInsensitive,
                                                                  Case.NoStatistics);
    TOMBRIXIndexFile& File = Scratch.Create({Definition});
    // Position 0 belongs to the automatic primary index, so the index defined here follows at 1.
    constexpr uint32_t Pos = 1;
    ASSERT_EQ(File.GetKeyLayoutError(Pos), klOK);
    const TOMBRIXKeyLayout Layout = File.GetKeyLayout(Pos);  // a copy: it outlives the reopen below
    // The comparator keeps a pointer to Layout, which must therefore be declared before the map
    // and live as long as it. The layout's order also decides below whether an insertion counts as
    // a duplicate.
    IndexModel Model(LayoutLess{&Layout});
    std::mt19937 Random(Case.Seed);
    std::vector<uint8_t> Key(Layout.KeySize());
    TestRecord Record;
    int32_t NextID = 1;
    uint32_t NextRecordNumber = 1;
    uint32_t Violations = 0;
    uint32_t Appends = 0;
    uint32_t ReusedBefore = 0;
    uint32_t MaxDepth = 0;
    uint32_t MaxKeys = 0;

    // Grow, shrink to nothing, grow again: the free chain must feed the second growth.
    for (uint32_t Op = 0; Op < Case.Operations; ++Op) {
        // With 36000 operations, 0 to 11999 give phase 0, 12000 to 23999 phase 1 and the rest
        // phase 2. Phase 1 removes about 80 keys net per 100 operations, and a growing phase at 90
        // percent adds no more than that.
        const uint32_t Phase = Op * 3 / Case.Operations;
        const uint32_t InsertPercent = Phase == 1 ? 10 : Case.GrowPercent;
        // An empty model forces an insertion: the deletion branch takes a remainder by the model's
        // size, which must not be zero.
        const bool Insert = Model.empty() || Random() % 100 < InsertPercent;
        if (Insert) {
            FillRecord(Random, Record, NextID++);
            Layout.GetKeyValues(Record.Data(), Key.data());
            const uint32_t RecordNumber = NextRecordNumber++;
            const bool Present = Model.count(Key) != 0;
            // Taken before the insertion: afterwards a larger page count shows an append, and an
            // equal count with another head of the free chain shows a reused page.
            const uint32_t FreeBefore = File.Header().NextFreePage();
            const uint32_t PagesBefore = File.GetIOBlocksUsed();
            if (Present) {
                // A refusal has to leave the file as it was. The page count may not move, and the
                // model is left alone, so the next full comparison would show any trace of the
                // key.
                const testing::RaisedErrorOf Error = testing::CatchEngineError([&] {
                    File.InsertKey(nullptr, Pos, Key.data(), RecordNumber);
                });
                ASSERT_EQ(Error.Code, OMBRIX_KEYVIOL) << "an equal key is refused";
                EXPECT_EQ(Error.IndexName, "Model");
                EXPECT_EQ(File.GetIOBlocksUsed(), PagesBefore);
                ++Violations;
            } else {
                ASSERT_TRUE(File.InsertKey(nullptr, Pos, Key.data(), RecordNumber));
                Model.emplace(Key, RecordNumber);
                if (File.GetIOBlocksUsed() > PagesBefore) {
                    // Pages are appended only once the free chain is used up.
                    ASSERT_EQ(File.Header().NextFreePage(), 0u) << "op " << Op;
                    ++Appends;
                } else if (FreeBefore != File.Header().NextFreePage()) {
                    ++ReusedBefore;
                }
            }
        } else {
            auto It = Model.begin();
            std::advance(It, Random() % Model.size());
            // The key bytes belong to the map's node, so the file has to delete first; erasing
            // from the model earlier would leave the iterator dangling.
            ASSERT_TRUE(File.DeleteKey(nullptr, Pos, It->first.data()));
            Model.erase(It);
        }
        if ((Op + 1) % Case.Batch == 0 || Op + 1 == Case.Operations) {
            uint32_t Depth = 0;
            File.GetDepth(nullptr, Pos, Depth);
            MaxDepth = std::max(MaxDepth, Depth);
            MaxKeys = std::max<uint32_t>(MaxKeys, static_cast<uint32_t>(Model.size()));
            ExpectTreeMatches(File, Pos, Model, std::string(Case.Name) + " after op " + std::to_string(Op));
            // A fatal assertion inside the helper ends only the helper, so the test has to ask and
            // stop by itself.
            if (::testing::Test::HasFatalFailure()) return;
            File.FlushBuffers();  // written pages are read back from the file from now on
        }
    }
    EXPECT_GT(ReusedBefore, 0u) << "freed pages were taken again";
    // Depth is sampled at batch ends, so a peak between two of them does not count. Changing
    // Operations, Batch, Seed or GrowPercent may call for another MinDepth.
    EXPECT_GE(MaxDepth, Case.MinDepth) << "the run reached " << MaxKeys << " keys";
    EXPECT_GT(Appends, 0u);
    if (Case.Unique) {
        EXPECT_GT(Violations, 0u) << "the run met duplicates";
    }

    // Searches: every present key is found with its record number, absent keys land on the
    // next greater entry.
    for (uint32_t I = 0; I < 300 && !Model.empty(); ++I) {
        FillRecord(Random, Record, NextID++);
        Layout.GetKeyValues(Record.Data(), Key.data());
        TOMBRIXIndexLocation Location;
        const TOMBRIXIndexResult Result = File.SeekKey(nullptr, Pos, Key.data(), Location);
        auto Lower = Model.lower_bound(Key);
        // The lower bound is already an entry not less than the key, so a zero from Compare means
        // that the key itself is present.
        if (Lower != Model.end() && !Layout.Compare(Lower->first.data(), Key.data())) {
            ASSERT_EQ(Result, irOK);
            EXPECT_EQ(Location.RecordNumber, Lower->second);
        } else if (Lower == Model.end()) {
            ASSERT_EQ(Result, irNotFound);
            // With no greater entry to land on, the location rests on the last one, and AtEOF
            // tells this apart from a miss between two entries.
            EXPECT_TRUE(Location.AtEOF);
            EXPECT_EQ(Location.Key, Model.rbegin()->first);
        } else {
            ASSERT_EQ(Result, irNotFound);
            EXPECT_FALSE(Location.AtEOF);
            EXPECT_EQ(Location.Key, Lower->first);
            if (!Case.NoStatistics) {
                // Sequence numbers start at 1, while the distance from the first entry starts at
                // 0. No number is expected of an index without statistics.
                EXPECT_EQ(Location.SequenceNumber, static_cast<uint32_t>(std::distance(Model.begin(), Lower)) + 1);
            }
        }
        auto Existing = Model.begin();
        std::advance(Existing, Random() % Model.size());
        ASSERT_EQ(File.SeekKey(nullptr, Pos, Existing->first.data(), Location), irOK);
        EXPECT_EQ(Location.RecordNumber, Existing->second);
        if (!Case.NoStatistics) {
            const uint32_t Sequence = static_cast<uint32_t>(std::distance(Model.begin(), Existing)) + 1;
            EXPECT_EQ(Location.SequenceNumber, Sequence);
            TOMBRIXIndexLocation ByNumber;
            ASSERT_EQ(File.MoveToSequenceNumber(nullptr, Pos, Sequence, ByNumber), irOK);
            EXPECT_EQ(ByNumber.Key, Existing->first);
        }
    }
    uint32_t Count = 0;
    ASSERT_EQ(File.GetKeyCount(nullptr, Pos, Count), Model.empty() ? irEmpty : irOK);
    EXPECT_EQ(Count, Model.size());

    // What was written reads back the same from the file.
    TOMBRIXIndexFile& Reopened = Scratch.Reopen();
    ExpectTreeMatches(Reopened, Pos, Model, std::string(Case.Name) + " reopened");
}

// Page size and key length govern the depth: long texts on 1K pages must reach 5 or 7 levels, but
// on 16K pages only 2. A unique case must also meet a duplicate, so its values need a range small
// enough for its number of operations.
INSTANTIATE_TEST_SUITE_P(
    StorageIndexModelRuns, StorageIndexModel,
    ::testing::Values(
        // name, page size, key fields, descending, unique, compression, case-insensitive,
        // no statistics, locale, operations, batch, seed, growth, depth reached
        ModelCase{"IntUniqueNone1K", 1024, {testing::fnID}, {}, true, kcNone, false, false, 0, 36000, 2000, 11, 90, 3},
        ModelCase{"IntDuplicatesLeading1K", 1024, {testing::fnID}, {}, false, kcLeading, false, false, 0, 24000, 1500, 12,
                  85, 3},
        ModelCase{"NameDuplicatesTrailing1K", 1024, {testing::fnName}, {}, false, kcTrailing, false, false, 0, 9000, 450,
                  13, 75, 3},
        ModelCase{"NameIntUniqueBoth1K", 1024, {testing::fnName, testing::fnID}, {}, true, kcBoth, false, false, 0, 9000,
                  450, 14, 75, 3},
        ModelCase{"BigDuplicatesBoth1K", 1024, {testing::fnBig}, {}, false, kcBoth, false, false, 0, 4000, 250, 15, 75, 5},
        ModelCase{"BigUniqueNone1K", 1024, {testing::fnBig, testing::fnID}, {}, true, kcNone, false, false, 0, 3000, 200,
                  16, 70, 7},
        ModelCase{"BigDuplicatesLeading16K", 16384, {testing::fnBig}, {}, false, kcLeading, false, false, 0, 9000, 750,
                  17, 80, 2},
        ModelCase{"IntUniqueNone16K", 16384, {testing::fnID, testing::fnCode}, {}, true, kcNone, false, false, 0, 12000,
                  1000, 18, 80, 2},
        ModelCase{"DescendingIntFloat1K", 1024, {testing::fnID, testing::fnAmount}, {true, false}, true, kcTrailing,
                  false, false, 0, 12000, 600, 19, 85, 3},
        ModelCase{"DescendingIndexCode1K", 1024, {testing::fnCode, testing::fnName}, {true, true}, false, kcBoth, true,
                  false, 0, 9000, 450, 20, 75, 3},
        ModelCase{"CaseInsensitiveLocale1K", 1024, {testing::fnName}, {}, false, kcNone, true, false, 0x0409, 7500, 750,
                  21, 88, 3},
        ModelCase{"CollatedLeading2K", 2048, {testing::fnTitle}, {}, false, kcLeading, false, false, 0x0409, 4000, 400,
                  23, 85, 2},
        ModelCase{"NoStatisticsBoth1K", 1024, {testing::fnName, testing::fnCode}, {}, false, kcBoth, false, true, 0, 9000,
                  450, 22, 75, 3}),
    [](const ::testing::TestParamInfo<ModelCase>& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------
// Edge cases

// Keys of the automatic primary index (record IDs).
std::vector<uint8_t> RecordIDKey(int32_t RecordID) {
    // One byte 1 and the four encoded bytes of the ID make up the 5-byte key. The encoding puts
    // the low byte last, which the split test relies on when it reads 58 from byte 4.
    std::vector<uint8_t> Key(5);
    Key[0] = 1;
    EncodeKeyInt32(RecordID, Key.data() + 1);
    return Key;
}

// An entry takes 9 bytes, 5 of key and 4 of record number, so 112 entries use 1008 of the 1011
// bytes and the 113th would need 1017. The test fills the leaf to that limit, adds one key and
// inspects the resulting pages.
TEST(StorageIndexTree, FullRootLeafSplitsIntoTwoHalvesUnderANewRoot) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    // Automatic primary index: KeySize 5, a leaf holds 1011 div 9 = 112 entries.
    for (int32_t ID = 1; ID <= 112; ++ID) ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID).data(), ID));
    uint32_t Depth = 0;
    ASSERT_EQ(File.GetDepth(nullptr, 0, Depth), irOK);
    EXPECT_EQ(Depth, 1u) << "112 keys fit the root leaf";
    ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(113).data(), 113));
    ASSERT_EQ(File.GetDepth(nullptr, 0, Depth), irOK);
    EXPECT_EQ(Depth, 2u);

    TOMBRIXPage* Root = nullptr;
    ASSERT_TRUE(File.GetPage(nullptr, 0, File.GetRootPageNumber(0), Root));
    EXPECT_EQ(Root->GetPageType(), ptRoot);
    ASSERT_EQ(Root->GetNumberOfKeys(), 2);
    // 113 entries: n - n div 2 = 57 stay on the old page, 56 move.
    EXPECT_EQ(Root->GetLowerKeyCount(1), 57u);
    EXPECT_EQ(Root->GetLowerKeyCount(2), 56u);
    // The root moves instead: a new page becomes the root above page 1, so the root's number has
    // to be asked for again after a split.
    EXPECT_EQ(Root->GetRecordNumber(1), 1u) << "the old root leaf keeps its page";
    EXPECT_EQ(Root->GetKey(2)[4], 58) << "the right half starts with the 58th key";
    // The child numbers are copied out first, so that nothing is read through Root after the page
    // has been handed back.
    const uint32_t Left = Root->GetRecordNumber(1);
    const uint32_t Right = Root->GetRecordNumber(2);
    File.PutPage(Root);
    TOMBRIXPage* Page = nullptr;
    ASSERT_TRUE(File.GetPage(nullptr, 0, Left, Page));
    EXPECT_EQ(Page->GetPageType(), ptLeaf);
    EXPECT_EQ(Page->GetRightNumber(), Right);
    EXPECT_EQ(Page->GetLeftNumber(), 0u);
    File.PutPage(Page);
    ASSERT_TRUE(File.GetPage(nullptr, 0, Right, Page));
    EXPECT_EQ(Page->GetPageType(), ptLeaf);
    EXPECT_EQ(Page->GetLeftNumber(), Left);
    EXPECT_EQ(Page->GetRightNumber(), 0u);
    File.PutPage(Page);
}

// A root page number of 0 stands for an empty index. The one page goes from root to head of the
// free chain and back to root, so the file still has a single page at the end.
TEST(StorageIndexTree, DeletingTheOnlyKeyEmptiesTheIndexAndTheNextInsertReusesThePage) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(7).data(), 7));
    const uint32_t Root = File.GetRootPageNumber(0);
    ASSERT_NE(Root, 0u);
    ASSERT_TRUE(File.DeleteKey(nullptr, 0, RecordIDKey(7).data()));
    EXPECT_EQ(File.GetRootPageNumber(0), 0u);
    EXPECT_EQ(File.Header().NextFreePage(), Root) << "the page heads the free chain";
    TOMBRIXIndexLocation Location;
    EXPECT_EQ(File.FirstEntry(nullptr, 0, Location), irEmpty);
    ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(8).data(), 8));
    EXPECT_EQ(File.GetRootPageNumber(0), Root) << "the freed page is taken again";
    EXPECT_EQ(File.Header().NextFreePage(), 0u);
    EXPECT_EQ(File.GetIOBlocksUsed(), 1u);
}

// A missing key is no ordinary result for a deletion but raises an error. Both forms are tried: no
// root at all, and a leaf that lacks the key.
TEST(StorageIndexTree, DeletingAKeyThatIsNotThereIsCorruption) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    EXPECT_EQ(testing::CatchEngineError([&] { File.DeleteKey(nullptr, 0, RecordIDKey(1).data()); }).Code,
              OMBRIX_INDEXCORRUPT)
        << "an empty index";
    ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(1).data(), 1));
    EXPECT_EQ(testing::CatchEngineError([&] { File.DeleteKey(nullptr, 0, RecordIDKey(2).data()); }).Code,
              OMBRIX_INDEXCORRUPT);
    TOMBRIXIndexCheckReport Report;
    EXPECT_TRUE(File.CheckIndexTree(nullptr, 0, Report)) << Report.Problem;
    EXPECT_EQ(Report.KeyCount, 1u);
}

TEST(StorageIndexTree, DescendingInOrderEmptiesLeavesAndCollapsesTheRoot) {
    // Leaves empty one by one from the left: each is unlinked and freed, its parent entry
    // removed, upper pages merge, and at the end the root collapses level by level.
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    IndexModel Model(LayoutLess{&File.GetKeyLayout(0)});
    for (int32_t ID = 1; ID <= 20000; ++ID) {
        ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID).data(), static_cast<uint32_t>(ID)));
        Model.emplace(RecordIDKey(ID), static_cast<uint32_t>(ID));
    }
    uint32_t Depth = 0;
    ASSERT_EQ(File.GetDepth(nullptr, 0, Depth), irOK);
    // 20000 keys need at least 179 leaves of 112 entries, and depth 3 means that a single upper
    // page cannot list them all.
    EXPECT_EQ(Depth, 3u);
    const uint32_t Pages = File.GetIOBlocksUsed();
    for (int32_t ID = 1; ID <= 20000; ++ID) {
        ASSERT_TRUE(File.DeleteKey(nullptr, 0, RecordIDKey(ID).data()));
        Model.erase(RecordIDKey(ID));
        // A full comparison every 2500 deletions keeps the run short. Over the last 200 it comes
        // every 20, because there the tree loses its remaining levels.
        if (ID % 2500 == 0 || (ID > 19800 && ID % 20 == 0)) {
            ExpectTreeMatches(File, 0, Model, "after deleting " + std::to_string(ID));
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_EQ(File.GetRootPageNumber(0), 0u);
    EXPECT_EQ(File.GetIOBlocksUsed(), Pages) << "pages are never given back to the file system";
    TOMBRIXIndexCheckReport Report;
    ASSERT_TRUE(File.CheckIndexPages(nullptr, Report)) << Report.Problem;
    // Refilling the index takes every page from the free chain before appending one.
    for (int32_t ID = 1; ID <= 20000; ++ID) ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID).data(), 1));
    EXPECT_LE(File.GetIOBlocksUsed(), Pages + 1);
}

TEST(StorageIndexTree, InsertingIntoTheFrontUpdatesTheFirstKeysUpTheTree) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    // Each key is smaller than all before it, so it becomes the first key of the leftmost leaf,
    // and the copies of that key in the upper pages must follow, up to the root.
    for (int32_t ID = 10000; ID > 0; --ID) ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID).data(), 1));
    TOMBRIXIndexCheckReport Report;
    ASSERT_TRUE(File.CheckIndexTree(nullptr, 0, Report)) << Report.Problem;
    TOMBRIXPage* Root = nullptr;
    ASSERT_TRUE(File.GetPage(nullptr, 0, File.GetRootPageNumber(0), Root));
    EXPECT_EQ(std::vector<uint8_t>(Root->GetKey(1), Root->GetKey(1) + 5), RecordIDKey(1));
    File.PutPage(Root);
}

TEST(StorageIndexTree, SequenceNumbersAndCountsComeFromTheUpperPages) {
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File = Scratch.Create();
    // Only even IDs go in, so entry n has key 2n and record number n, and each odd ID is a gap to
    // search for. Entry 1234 thus has key 2468.
    for (int32_t ID = 1; ID <= 5000; ++ID) ASSERT_TRUE(File.InsertKey(nullptr, 0, RecordIDKey(ID * 2).data(), ID));
    uint32_t Count = 0;
    ASSERT_EQ(File.GetKeyCount(nullptr, 0, Count), irOK);
    EXPECT_EQ(Count, 5000u);
    TOMBRIXIndexLocation Location;
    ASSERT_EQ(File.MoveToSequenceNumber(nullptr, 0, 1234, Location), irOK);
    EXPECT_EQ(Location.RecordNumber, 1234u);
    EXPECT_EQ(Location.Key, RecordIDKey(2468));
    // Unlike a search that misses, a move past the end still answers irOK; AtEOF alone tells that
    // 9999 lay beyond the 5000 entries.
    ASSERT_EQ(File.MoveToSequenceNumber(nullptr, 0, 9999, Location), irOK);
    EXPECT_TRUE(Location.AtEOF) << "beyond the end: the last entry";
    EXPECT_EQ(Location.RecordNumber, 5000u);
    // A key between two entries: the next greater, with its sequence number.
    ASSERT_EQ(File.SeekKey(nullptr, 0, RecordIDKey(3001).data(), Location), irNotFound);
    EXPECT_EQ(Location.Key, RecordIDKey(3002));
    // Key 3000 is entry 1500, so 3002, the next greater key, is entry 1501.
    EXPECT_EQ(Location.SequenceNumber, 1501u);
    ASSERT_EQ(File.SeekKey(nullptr, 0, RecordIDKey(0).data(), Location), irNotFound);
    EXPECT_EQ(Location.SequenceNumber, 1u);
}

// The leaf starts at 1009 bytes, so the first deletion already needs 1009 + 8 = 1017 and cannot
// stay within 1011. A deletion, like an insertion, must therefore be able to split a page and put
// a new root above it.
TEST(StorageIndexTree, ADeletionThatGrowsACompressedLeafSplitsIt) {
    // Keys on the record hash (17 bytes, both compressions). Per group g three keys: a with
    // no shared bytes (22 bytes stored), b = 1, 2g + 1 and zeros (7 bytes: p 1, s 15) and
    // c = b with a last byte 5 (7 bytes: p 16). Deleting b leaves c behind a: c then stores
    // 22 bytes, and the leaf grows by 8.
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexFile& File =
        Scratch.Create({MakeIndexDefinition("ByHash", {OMBRIX_RECORDHASH_FIELD_NUM}, true, kcBoth)});
    ASSERT_EQ(File.GetKeyLayout(1).KeySize(), 17);
    IndexModel Model(LayoutLess{&File.GetKeyLayout(1)});
    auto Key = [](uint8_t Second, uint8_t Third, uint8_t Last) {
        std::vector<uint8_t> K(17, 0);
        K[0] = 1;
        K[1] = Second;
        K[2] = Third;
        // A nonzero Third fills bytes 3 to 15 with differing values, so the key offers no run of
        // zeros to compress. With Third 0 those bytes stay zero.
        for (uint32_t I = 3; I < 16 && Third != 0; ++I) K[I] = static_cast<uint8_t>(I * 37 + Second);
        K[16] = Last;
        return K;
    };
    uint32_t Number = 1;
    // 28 groups fill one root leaf to 1009 of its 1011 bytes.
    constexpr uint32_t Groups = 28;
    for (uint32_t Group = 0; Group < Groups; ++Group) {
        // The keys come in ascending order within a group and from group to group. A group takes
        // 22 + 7 + 7 = 36 bytes and 28 groups 1008; the very first key adds one, having no key
        // before it to share its first byte with.
        for (const std::vector<uint8_t>& K : {Key(static_cast<uint8_t>(2 * Group), 0xFF, 9),
                                             Key(static_cast<uint8_t>(2 * Group + 1), 0, 0),
                                             Key(static_cast<uint8_t>(2 * Group + 1), 0, 5)}) {
            ASSERT_TRUE(File.InsertKey(nullptr, 1, K.data(), Number));
            Model.emplace(K, Number++);
        }
    }
    ExpectTreeMatches(File, 1, Model, "filled");
    uint32_t Depth = 0;
    ASSERT_EQ(File.GetDepth(nullptr, 1, Depth), irOK);
    // The deletions must start from a single full leaf; with two levels already here, the final
    // depth of 2 would prove nothing.
    ASSERT_EQ(Depth, 1u);
    for (uint32_t Group = 0; Group < Groups; ++Group) {
        const std::vector<uint8_t> B = Key(static_cast<uint8_t>(2 * Group + 1), 0, 0);
        ASSERT_TRUE(File.DeleteKey(nullptr, 1, B.data()));
        Model.erase(B);
        File.FlushBuffers();  // every page written back must fit its page
    }
    ExpectTreeMatches(File, 1, Model, "after the deletions");
    ASSERT_EQ(File.GetDepth(nullptr, 1, Depth), irOK);
    EXPECT_EQ(Depth, 2u) << "the root leaf was split by deletions";
}

// The key of a non-unique index also carries the record ID, after the field values, so 500 equal
// names are still 500 different keys and each insertion succeeds.
TEST(StorageIndexTree, ANonUniqueIndexKeepsEqualValuesInRecordIDOrder) {
    IndexFileScratch Scratch(1024);
    const TOMBRIXIndexDefinition Definition = MakeIndexDefinition("ByName", {testing::fnName}, false, kcBoth);
    TOMBRIXIndexFile& File = Scratch.Create({Definition});
    const TOMBRIXKeyLayout& Layout = File.GetKeyLayout(1);
    ASSERT_EQ(Layout.KeySize(), 26);
    TestRecord Record;
    std::vector<uint8_t> Key(26);
    // The same name for 500 records inserted in a scrambled ID order.
    std::vector<int32_t> IDs(500);
    for (int32_t I = 0; I < 500; ++I) IDs[static_cast<size_t>(I)] = I + 1;
    std::shuffle(IDs.begin(), IDs.end(), std::mt19937(5));
    for (int32_t ID : IDs) {
        Record.SetID(ID).Text(testing::fnName, "same");
        Layout.GetKeyValues(Record.Data(), Key.data());
        ASSERT_TRUE(File.InsertKey(nullptr, 1, Key.data(), static_cast<uint32_t>(ID)));
    }
    TOMBRIXIndexLocation Location;
    ASSERT_EQ(File.FirstEntry(nullptr, 1, Location), irOK);
    for (uint32_t Expected = 1; Expected <= 500; ++Expected) {
        ASSERT_EQ(Location.RecordNumber, Expected);
        if (Expected < 500) {
            ASSERT_EQ(File.NextEntry(nullptr, 1, Location), irOK);
        }
    }
    // The first of the duplicates is found with the suffix filled low.
    Record.SetID(0).Text(testing::fnName, "same");
    Layout.GetKeyValues(Record.Data(), Key.data());
    // Replaces what follows the name with the lowest values, so the key sorts before each stored
    // "same" key whatever its record ID. It equals none of them, so the search answers irNotFound
    // and still lands on the first duplicate, record 1.
    Layout.FillKeyLow(Key.data(), Layout.CompareLengthFor(1, 0), Engine().GetLocaleCharMap(0));
    ASSERT_EQ(File.SeekKey(nullptr, 1, Key.data(), Location), irNotFound);
    EXPECT_EQ(Location.RecordNumber, 1u);
}


// ---------------------------------------------------------------------------------------
// Mixed sort directions

// An index on ID and Name. The engine declares a descending field with its own flag and
// sets the index's descending flag as well (some field descends); an index made through
// the API may carry the index flag alone, and then every field descends.
struct DirectionCase {
    const char* Name;
    uint8_t Compression;
    bool NameFlagOnly;  // field flags: ID ascending, Name descending; else no field flag
};

std::ostream& operator<<(std::ostream& Out, const DirectionCase& Case) { return Out << Case.Name; }

// One entry as the leaves hold it, read from the key bytes: ID (Integer) at 0..4, Name
// (String(20)) at 5..26, the record ID suffix at 27..30.
struct DirectionEntry {
    bool HasID = false;
    int32_t ID = 0;
    bool HasName = false;
    std::string Name;
    int32_t RecordID = 0;
    bool operator==(const DirectionEntry&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const DirectionEntry& Entry) {
    Out << "(" << (Entry.HasID ? std::to_string(Entry.ID) : "blank") << ", "
        << (Entry.HasName ? "'" + Entry.Name + "'" : "blank") << ", #" << Entry.RecordID << ")";
    return Out;
}

int32_t BigEndianFlipped(const uint8_t* Bytes) {
    const uint32_t Raw = (uint32_t{Bytes[0]} << 24) | (uint32_t{Bytes[1]} << 16) | (uint32_t{Bytes[2]} << 8) | Bytes[3];
    return static_cast<int32_t>(Raw ^ 0x80000000u);
}

DirectionEntry EntryOfKey(const std::vector<uint8_t>& Key) {
    DirectionEntry Entry;
    Entry.HasID = Key[0] != 0;
    Entry.ID = Entry.HasID ? BigEndianFlipped(&Key[1]) : 0;
    Entry.HasName = Key[5] != 0;
    Entry.Name = reinterpret_cast<const char*>(&Key[6]);
    Entry.RecordID = BigEndianFlipped(&Key[27]);
    return Entry;
}

class StorageIndexDirections : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(StorageIndexDirections, LeavesHoldEachFieldInItsOwnDirection) {
    const DirectionCase& Case = GetParam();
    IndexFileScratch Scratch(1024);
    TOMBRIXIndexDefinition Definition =
        MakeIndexDefinition("Mixed", {testing::fnID, testing::fnName}, false, Case.Compression,
                            Case.NameFlagOnly ? std::vector<bool>{false, true} : std::vector<bool>{});
    Definition.SetKeyDescending(true);
    TOMBRIXIndexFile& File = Scratch.Create({Definition});
    ASSERT_EQ(File.GetKeyLayout(1).KeySize(), 31);

    // 30 IDs and 12 names (one of each blank), every pair once, inserted in a shuffled order.
    static const char* const Names[] = {"", "alpha", "alphabet", "alpine", "beta", "betamax", "b",
                                        "gamma", "zz", "Alpha", "alp", "delta"};
    std::vector<DirectionEntry> Entries;
    for (int32_t I = 0; I < 30; ++I) {
        for (const char* Name : Names) {
            DirectionEntry Entry;
            Entry.HasID = I != 7;
            Entry.ID = Entry.HasID ? (I - 15) * 1000003 : 0;
            Entry.HasName = Name[0] != 0;
            Entry.Name = Name;
            Entry.RecordID = static_cast<int32_t>(Entries.size()) + 1;
            Entries.push_back(Entry);
        }
    }
    std::vector<DirectionEntry> Shuffled = Entries;
    std::shuffle(Shuffled.begin(), Shuffled.end(), std::mt19937(42));
    TestRecord Record;
    std::vector<uint8_t> Key(31);
    for (const DirectionEntry& Entry : Shuffled) {
        Record.SetID(Entry.RecordID);
        if (Entry.HasID) {
            Record.Int(testing::fnID, Entry.ID);
        } else {
            Record.Blank(testing::fnID);
        }
        Record.Text(testing::fnName, Entry.Name);
        File.GetKeyLayout(1).GetKeyValues(Record.Data(), Key.data());
        ASSERT_TRUE(File.InsertKey(nullptr, 1, Key.data(), static_cast<uint32_t>(Entry.RecordID)));
    }

    // The order each field asks for, worked out from the values: a blank value is below
    // every other, a descending field turns that round too, the record ID always ascends.
    const bool IDDescends = !Case.NameFlagOnly;
    auto Order = [](bool HasA, const auto& A, bool HasB, const auto& B, bool Descends) {
        int Result = HasA != HasB ? (HasA ? 1 : -1) : (!HasA || A == B) ? 0 : (A < B ? -1 : 1);
        return Descends ? -Result : Result;
    };
    std::sort(Entries.begin(), Entries.end(), [&](const DirectionEntry& X, const DirectionEntry& Y) {
        if (int R = Order(X.HasID, X.ID, Y.HasID, Y.ID, IDDescends)) return R < 0;
        if (int R = Order(X.HasName, X.Name, Y.HasName, Y.Name, true)) return R < 0;
        return X.RecordID < Y.RecordID;
    });

    // The leaves as they lie in the file, along the leaf chain.
    TOMBRIXIndexFile& Reopened = Scratch.Reopen();
    TOMBRIXIndexCheckReport Report;
    ASSERT_TRUE(Reopened.CheckIndexTree(nullptr, 1, Report)) << Report.Problem;
    EXPECT_GE(Report.Depth, 2u);
    std::vector<DirectionEntry> InFile;
    TOMBRIXIndexLocation Location;
    for (TOMBRIXIndexResult Result = Reopened.FirstEntry(nullptr, 1, Location); Result == irOK;
         Result = Reopened.NextEntry(nullptr, 1, Location)) {
        InFile.push_back(EntryOfKey(Location.Key));
        EXPECT_EQ(Location.RecordNumber, static_cast<uint32_t>(InFile.back().RecordID));
    }
    ASSERT_EQ(InFile.size(), Entries.size());
    for (size_t I = 0; I < Entries.size(); ++I) ASSERT_EQ(InFile[I], Entries[I]) << "entry " << I + 1;

    // A range on one ID: the low and high fills bound exactly that ID's entries.
    const TOMBRIXKeyLayout& Layout = Reopened.GetKeyLayout(1);
    const uint8_t* CharMap = Engine().GetLocaleCharMap(0);
    Record.Int(testing::fnID, 2 * 1000003).Text(testing::fnName, "");
    std::vector<uint8_t> Low(31), High(31);
    Layout.GetKeyValues(Record.Data(), Low.data());
    High = Low;
    Layout.FillKeyLow(Low.data(), Layout.CompareLengthFor(1, 0), CharMap);
    Layout.FillKeyHigh(High.data(), Layout.CompareLengthFor(1, 0), CharMap);
    std::vector<DirectionEntry> InRange;
    TOMBRIXIndexResult Result = Reopened.SeekKey(nullptr, 1, Low.data(), Location);
    while ((Result == irOK || Result == irNotFound) && !Location.AtEOF &&
           Layout.Compare(Location.Key.data(), High.data()) <= 0) {
        InRange.push_back(EntryOfKey(Location.Key));
        Result = Reopened.NextEntry(nullptr, 1, Location);
    }
    std::vector<DirectionEntry> Expected;
    for (const DirectionEntry& Entry : Entries)
        if (Entry.HasID && Entry.ID == 2 * 1000003) Expected.push_back(Entry);
    ASSERT_EQ(Expected.size(), 12u);
    EXPECT_EQ(InRange, Expected);
}

INSTANTIATE_TEST_SUITE_P(
    StorageIndexDirectionRuns, StorageIndexDirections,
    ::testing::Values(DirectionCase{"FieldFlagsNoCompression", kcNone, true},
                      DirectionCase{"FieldFlagsLeading", kcLeading, true},
                      DirectionCase{"FieldFlagsTrailing", kcTrailing, true},
                      DirectionCase{"FieldFlagsBoth", kcBoth, true},
                      DirectionCase{"IndexFlagOnlyNoCompression", kcNone, false},
                      DirectionCase{"IndexFlagOnlyLeading", kcLeading, false},
                      DirectionCase{"IndexFlagOnlyTrailing", kcTrailing, false},
                      DirectionCase{"IndexFlagOnlyBoth", kcBoth, false}),
    [](const ::testing::TestParamInfo<DirectionCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace ombrix
