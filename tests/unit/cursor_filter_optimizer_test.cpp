// The filter optimiser: levels of conditions, the index chosen, counts and costs, the order
// of conjuncts, bitmaps of earlier filters, and node bitmaps that survive a reset which
// changed only some constants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/table/ombrix_table_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"

namespace ombrix {
namespace {

constexpr int32_t kRows = 300;

testing::ItemsRow Row(int32_t ID) {
    testing::ItemsRow Result;
    Result.ID = ID;
    Result.Name = ID % 5 == 0 ? "" : "name" + std::to_string(ID % 7);
    Result.Code = static_cast<int16_t>(ID % 13);
    Result.Amount = ID % 10;
    Result.Title = "title" + std::to_string(ID % 3);
    Result.Tag = "t" + std::to_string(ID);
    return Result;
}

class CursorFilterOptimizer : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        // No filter key list: it reads the filtered records, which the counts here leave out.
        SavedThreshold = Engine().FilterIndexThreshhold;
        Engine().FilterIndexThreshhold = 0;
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        testing::CreateItemsTable(*Database, "Items", false);
        Cursor = testing::OpenCursor(*Database, "Items");
        for (int32_t ID = 1; ID <= kRows; ++ID) testing::AppendItemsRow(*Cursor, Row(ID));
    }
    void TearDown() override {
        if (Cursor != nullptr) Cursor->Free();
        Engine().FilterIndexThreshhold = SavedThreshold;
    }
    TOMBRIXExprToken& Root(uint32_t Handle) { return *Cursor->FindFilter(Handle).FilterTokens; }
    int32_t Count(const std::string& Text) {
        const uint32_t Handle = Cursor->AddFilter(Text, nullptr, false, nullptr, false, false);
        Cursor->ActivateFilter(Handle);
        const int32_t Result = Cursor->GetRecordCount();
        Cursor->DropFilter(Handle);
        return Result;
    }

    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"Optimizer"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXCursor* Cursor = nullptr;
    uint8_t SavedThreshold = 0;
};

TEST_F(CursorFilterOptimizer, LevelsOfConditions) {
    struct Case {
        const char* Text;
        TOMBRIXOptimizeLevel Level;
    };
    const Case Cases[] = {
        {"Code = 3", olFull},
        {"Amount > 3", olNone},  // Amount is no index's first key field
        {"NOT (Code = 3)", olPartial},
        {"Code = 3 OR ID < 10", olFull},
        {"Code = 3 OR Amount = 2", olNone},
        {"Code = 3 AND Amount = 2", olPartial},
        {"Title <> 'ti*'", olPartial},
        {"Title LIKE 'tit%'", olFull},
        {"Title LIKE 't_t%'", olNone},
        {"Title LIKE '%le1'", olNone},
        {"Code IN (1, 2)", olFull},
        {"Code BETWEEN 1 AND 4", olFull},
        {"UPPER(Name) = UPPER('name1')", olFull},  // the case-insensitive index on Name
        {"Name = 'name1'", olNone},                // ... which a case-sensitive test cannot use
        {"5 < Code", olFull},                      // mirrored into Code > 5
        {"ID > 0 AND 5 < Code", olPartial},        // not mirrored inside an AND
        {"Code = ID", olNone},
        {"1 = 1", olFull},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Text);
        const uint32_t Handle = Cursor->AddFilter(Each.Text, nullptr, false, nullptr, false, false);
        EXPECT_EQ(Cursor->FindFilter(Handle).OptimizeLevel, Each.Level);
        Cursor->DropFilter(Handle);
    }
    // Which index answers: the one whose first key field is the column.
    const uint32_t Handle = Cursor->AddFilter("Code = 3", nullptr, false, nullptr, false, false);
    EXPECT_EQ(Root(Handle).FOptimizeNumber, static_cast<uint32_t>(testing::ixCode));
    Cursor->DropFilter(Handle);
}

// Of two indexes that start with the column, the smaller key wins, and of equal sizes the
// earlier one.
TEST_F(CursorFilterOptimizer, TheSmallestIndexIsChosen) {
    std::vector<TOMBRIXFieldDefinition> Fields;
    Fields.emplace_back(1, "ID", dtInteger);
    Fields.emplace_back(2, "A", dtInteger);
    Fields.emplace_back(3, "B", dtString, stPlain, 30);
    std::vector<TOMBRIXIndexDefinition> Indexes(5);
    Indexes[0].AddKeyField(1);
    Indexes[0].SetKeyUnique(true);
    const char* const Names[] = {"ByAB", "ByA", "ByA2", "ByB"};
    for (int I = 1; I <= 4; ++I) Indexes[I].SetIndexName(Names[I - 1]);
    Indexes[1].AddKeyField(2);
    Indexes[1].AddKeyField(3);
    Indexes[2].AddKeyField(2);
    Indexes[3].AddKeyField(2);
    Indexes[4].AddKeyField(3);
    TOMBRIXTableManager* Table =
        Database->CreateTable("Choice", 0, 1, 0, false, "", "", 1024, 128, 0, Fields, 4, Indexes, false, false, false);
    Database->CloseTable(Table, false, false, false, false);
    TOMBRIXCursor* Choice = testing::OpenCursor(*Database, "Choice");
    const uint32_t Handle = Choice->AddFilter("A = 1", nullptr, false, nullptr, false, false);
    EXPECT_EQ(Choice->FindFilter(Handle).FilterTokens->FOptimizeNumber, 2u);
    EXPECT_TRUE(Choice->ChangeToIndexForFields(2, false, false));
    EXPECT_EQ(Choice->IndexPos(), 2);
    EXPECT_TRUE(Choice->ChangeToIndexForFields(3, false, false));
    EXPECT_EQ(Choice->IndexPos(), 4);
    EXPECT_FALSE(Choice->ChangeToIndexForFields(3, true, false));
    EXPECT_EQ(Choice->IndexPos(), 4);
    Choice->Free();
}

// Estimated counts are the index's own counts, and an index leaf costs its key bytes with
// the overhead of its compression.
TEST_F(CursorFilterOptimizer, CountsAndCostsComeFromTheIndex) {
    struct Case {
        const char* Text;
        uint8_t Index;
    };
    const Case Cases[] = {{"Code = 3", testing::ixCode}, {"Code >= 10", testing::ixCode}, {"Code < 2", testing::ixCode},
                          {"Code <> 4", testing::ixCode}, {"ID BETWEEN 20 AND 59", testing::ixPrimary},
                          {"Code IN (1, 5, 7)", testing::ixCode}, {"Title = 'title1*'", testing::ixTitleAmount}};
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Text);
        const uint32_t Handle = Cursor->AddFilter(Each.Text, nullptr, false, nullptr, false, true);
        const TOMBRIXExprToken& Node = Root(Handle);
        Cursor->ActivateFilter(Handle);
        // BETWEEN estimates the smaller of its two one-sided counts.
        if (Node.FTokenOperator == eoBETWEEN) {
            EXPECT_GE(Node.FOptimizeCount, Cursor->GetRecordCount());
        } else {
            EXPECT_EQ(Node.FOptimizeCount, Cursor->GetRecordCount());
        }
        const TOMBRIXIndexDefinition& Index = Cursor->GetIndexDefinition(Each.Index);
        const int64_t Bytes = static_cast<int64_t>(Index.KeySize()) * Node.FOptimizeCount;
        const double Overhead = Index.KeyCompressionType() == 0 ? 0.4 : 0.3;
        EXPECT_EQ(Node.FOptimizeCost, Bytes + static_cast<int64_t>(Bytes * Overhead));
        Cursor->DropFilter(Handle);
    }
}

// With costs, an AND side whose index scan costs more than reading the records the other
// side leaves is evaluated instead, over those records only; the best conjunct comes first.
TEST_F(CursorFilterOptimizer, CostsDecideAndReorder) {
    const uint32_t Handle = Cursor->AddFilter("Code >= 0 AND ID = 17", nullptr, false, nullptr, false, true);
    const TOMBRIXFilter& Filter = Cursor->FindFilter(Handle);
    EXPECT_TRUE(Filter.Rewritten);
    const TOMBRIXExprToken& First = *Root(Handle).FLeftExpToken;
    const TOMBRIXExprToken& Second = *Root(Handle).FRightExpToken;
    EXPECT_EQ(First.FLeftExpToken->FFieldName, "ID");
    EXPECT_EQ(First.FOptimizeLevel, olFull);
    EXPECT_EQ(Second.FOptimizeLevel, olNone);  // 300 keys cost more than one record
    EXPECT_EQ(Filter.OptimizeLevel, olPartial);
    const uint64_t Before = Cursor->FilterRecordReads();
    Cursor->ActivateFilter(Handle);
    EXPECT_EQ(Cursor->FilterRecordReads() - Before, 1u);
    EXPECT_EQ(Cursor->GetRecordCount(), 1);
    Cursor->DropFilter(Handle);
    // Without costs both sides are answered by their indexes.
    const uint32_t Plain = Cursor->AddFilter("Code >= 0 AND ID = 17", nullptr, false, nullptr, false, false);
    EXPECT_EQ(Cursor->FindFilter(Plain).OptimizeLevel, olFull);
    const uint64_t Again = Cursor->FilterRecordReads();
    Cursor->ActivateFilter(Plain);
    EXPECT_EQ(Cursor->FilterRecordReads() - Again, 0u);
    EXPECT_EQ(Cursor->GetRecordCount(), 1);
}

// A filter that uses the bitmaps of the filters before it evaluates only their records.
TEST_F(CursorFilterOptimizer, LaterFiltersStartFromEarlierBitmaps) {
    const uint32_t Later = Cursor->AddFilter("Amount + 0 > 4", nullptr, false, nullptr, true, true);
    const uint32_t Earlier = Cursor->AddFilter("Code = 3", nullptr, false, nullptr, false, true);
    EXPECT_EQ(Count("Code = 3"), 23);
    const uint64_t Before = Cursor->FilterRecordReads();
    Cursor->ActivateFilter(0);
    EXPECT_EQ(Cursor->FilterRecordReads() - Before, 23u);
    EXPECT_EQ(Cursor->GetRecordCount(), Count("Code = 3 AND Amount > 4"));
    (void)Later;
    (void)Earlier;
}

// A reset gives parameter constants new values; only the parts whose constants changed are
// built again (each index-answered leaf is one key-range scan), and a forced reset builds
// everything.
TEST_F(CursorFilterOptimizer, ResetRebuildsOnlyWhatChanged) {
    TOMBRIXExprToken Parameter;
    Parameter.FTokenType = etCONST;
    Parameter.FDataType = dtSmallInt;
    Parameter.SetDataSize(2);
    auto Set = [&](int16_t Value) {
        StoreLE16(Parameter.Value(), static_cast<uint16_t>(Value));
        Parameter.FIsNull = false;
    };
    Set(3);
    const uint32_t Handle = Cursor->AddFilter("ID > 250 OR Code = 3", nullptr, false, nullptr, false, true);
    // The constant of "Code = 3" takes its value from the parameter.
    TOMBRIXExprToken& Or = Root(Handle);
    ASSERT_EQ(Or.FRightExpToken->FLeftExpToken->FFieldName, "Code");
    Or.FRightExpToken->FRightExpToken->FParamExpToken = &Parameter;
    const TOMBRIXEvaluateFieldEvent Handler = [](const uint8_t*, TOMBRIXExprToken&) {};
    std::vector<uint8_t> Outer(Cursor->RecordSize());
    uint64_t Before = Cursor->FilterKeyScans();
    Cursor->ResetFilter(Handle, Outer.data(), Handler, 0, false);
    EXPECT_EQ(Cursor->FilterKeyScans() - Before, 2u);
    EXPECT_EQ(Cursor->GetRecordCount(), Count("ID > 250 OR Code = 3"));
    Set(5);
    Before = Cursor->FilterKeyScans();
    Cursor->ResetFilter(Handle, Outer.data(), Handler, 0, false);
    EXPECT_EQ(Cursor->FilterKeyScans() - Before, 1u);  // "ID > 250" is kept
    EXPECT_EQ(Cursor->GetRecordCount(), Count("ID > 250 OR Code = 5"));
    // The same value again: nothing to do.
    Before = Cursor->FilterKeyScans();
    Cursor->ResetFilter(Handle, Outer.data(), Handler, 0, false);
    EXPECT_EQ(Cursor->FilterKeyScans() - Before, 0u);
    Before = Cursor->FilterKeyScans();
    Cursor->ResetFilter(Handle, Outer.data(), Handler, 0, true);
    EXPECT_EQ(Cursor->FilterKeyScans() - Before, 2u);
    EXPECT_EQ(Cursor->GetRecordCount(), Count("ID > 250 OR Code = 5"));
    // Deactivated and activated again: the bitmaps are kept.
    Cursor->DeactivateFilter(Handle);
    EXPECT_EQ(Cursor->GetRecordCount(), kRows);
    Before = Cursor->FilterKeyScans() + Cursor->FilterRecordReads();
    Cursor->ActivateFilter(Handle);
    EXPECT_EQ(Cursor->FilterKeyScans() + Cursor->FilterRecordReads() - Before, 0u);
    EXPECT_EQ(Cursor->GetRecordCount(), Count("ID > 250 OR Code = 5"));
    Cursor->DropFilter(Handle);
}

// Records written while a filter is inactive, or while its parts' bitmaps are kept, are
// not lost when it is activated again or reset.
TEST_F(CursorFilterOptimizer, KeptBitmapsTakeInWrittenRecords) {
    TOMBRIXExprToken Parameter;
    Parameter.FTokenType = etCONST;
    Parameter.FDataType = dtSmallInt;
    Parameter.SetDataSize(2);
    StoreLE16(Parameter.Value(), 3);
    Parameter.FIsNull = false;
    const uint32_t Joined = Cursor->AddFilter("ID > 290 OR Code = 3", nullptr, false, nullptr, false, true);
    Root(Joined).FRightExpToken->FRightExpToken->FParamExpToken = &Parameter;
    const uint32_t Resting = Cursor->AddFilter("ID > 295", nullptr, false, nullptr, false, true);
    Cursor->ActivateFilter(Resting);
    Cursor->DeactivateFilter(Resting);
    const TOMBRIXEvaluateFieldEvent Handler = [](const uint8_t*, TOMBRIXExprToken&) {};
    std::vector<uint8_t> Outer(Cursor->RecordSize());
    Cursor->ResetFilter(Joined, Outer.data(), Handler, 0, false);
    const int32_t Before = Cursor->GetRecordCount();
    testing::ItemsRow Added = Row(400);
    Added.Code = 7;
    const uint64_t Scans = Cursor->FilterKeyScans();
    testing::AppendItemsRow(*Cursor, Added);
    EXPECT_EQ(Cursor->GetRecordCount(), Before + 1);
    EXPECT_EQ(Cursor->FilterKeyScans(), Scans);  // the record is taken in, nothing built again
    // A reset that changes only the Code constant: "ID > 290" must know record 400.
    StoreLE16(Parameter.Value(), 5);
    Cursor->ResetFilter(Joined, Outer.data(), Handler, 0, false);
    EXPECT_EQ(Cursor->GetRecordCount(), Count("ID > 290 OR Code = 5"));
    Cursor->DeactivateFilter(Joined);
    // The filter that rested meanwhile.
    Cursor->ActivateFilter(Resting);
    EXPECT_EQ(Cursor->GetRecordCount(), 6);
}

// The NULL rules of the key ranges, against the evaluator's.
TEST_F(CursorFilterOptimizer, NullConstantsSelectAsTheEvaluatorDoes) {
    std::vector<uint8_t> Record(Cursor->RecordSize());
    Cursor->InitRecord(Record.data());
    const int32_t ID = 1000;
    Cursor->PutField(testing::ifID, Record.data(), &ID);
    Cursor->PutField(testing::ifTag, Record.data(), "blank");
    Cursor->AppendRecord(Record.data());  // Code, Name and Title blank
    EXPECT_EQ(Count("Code >= NULL"), 1);
    EXPECT_EQ(Count("Code > NULL"), 0);
    EXPECT_EQ(Count("Code <> 5"), kRows + 1 - Count("Code = 5"));
    EXPECT_EQ(Count("Title > NULL"), kRows);
    EXPECT_EQ(Count("Title IS NULL"), 1);
}

}  // namespace
}  // namespace ombrix
