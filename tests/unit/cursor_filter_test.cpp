// Cursor filters: the same records in the same order whether indexes answer the conditions
// or the records are evaluated, index answers that read no data record, the filter key
// list, limits and errors, and records that enter and leave the filtered view as they are
// written through this cursor and through another one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/expr/ombrix_expr_evaluator.h"
#include "engine/expr/ombrix_expr_parser.h"
#include "engine/expr/ombrix_expr_verifier.h"
#include "engine/session/ombrix_session_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"

namespace ombrix {
namespace {

// The tests fill Items tables with rows computed from their ID, put filters on a cursor and
// compare what its forward scan, backward scan and record count show. The expected records come
// mostly from a second route to the same answer: plain evaluation of the parsed text, an
// equivalent filter, or arithmetic on the generated values. A filter is added, then activated, and
// dropped before the next case, because active filters narrow the view together. The engine's
// filter index threshold is shared by the process, so the fixture saves it before each test and
// puts it back afterwards.
constexpr int32_t kRows = 300;


// The row depends on ID alone, so a test can recompute a stored row later to restore or re-insert
// it. ID 12 gives Code 60 % 13 - 3 = 5, a blank Title (12 % 4 is 0) and Amount 18. Codes run from
// -3 to 9 and repeat every 13 IDs, names every 10, so the two columns combine in many ways. Tag
// differs for each ID.
testing::ItemsRow GeneratedRow(int32_t ID) {
    static const char* const kNames[] = {"alpha", "beta", "Gamma", "delta", "", "ALPHA", "al", "bravo", "charlie", ""};
    testing::ItemsRow Row;
    Row.ID = ID;
    // 7 and 10 share no factor, so ten IDs in a row use each entry once: two blank names in ten,
    // and alpha in two spellings to tell case-sensitive conditions from caseless ones.
    Row.Name = kNames[(ID * 7) % 10];
    Row.Code = static_cast<int16_t>((ID * 5) % 13 - 3);
    Row.Amount = (ID % 17) * 1.5;
    // The divisibility by 4 is tested first, so ID 12 is blank although it is also a multiple of
    // 3. ID 3 gives "title 3" and ID 1 gives "xylo 1"; the number repeats every 11 IDs, so titles
    // have duplicates.
    Row.Title = ID % 4 == 0 ? "" : (ID % 3 == 0 ? "title " : "xylo ") + std::to_string(ID % 11);
    Row.Tag = "t" + std::to_string(ID);
    return Row;
}

class CursorFilter : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        // Taken before the test body runs, since several tests set the threshold for their own
        // needs.
        SavedThreshold = Engine().FilterIndexThreshhold;
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
    }
    void TearDown() override {
        // The cursors are freed here, while Session and Database still exist; the members are
        // destroyed only after TearDown. A test that opens a cursor without Fill has to add it to
        // Cursors itself.
        for (TOMBRIXCursor* Each : Cursors) Each->Free();
        Engine().FilterIndexThreshhold = SavedThreshold;
    }
    // Makes a table with rows 1 to Rows and returns a cursor that TearDown frees, so callers must
    // not free it. With Indexes false the same rows go in without the secondary indexes, and the
    // orders by name, code and title must not be selected.
    TOMBRIXCursor* Fill(const std::string& Name, bool Indexes, int32_t Rows) {
        testing::CreateItemsTable(*Database, Name, false, 1024, 0, Indexes);
        TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, Name);
        Cursors.push_back(Cursor);
        for (int32_t ID = 1; ID <= Rows; ++ID) testing::AppendItemsRow(*Cursor, GeneratedRow(ID));
        return Cursor;
    }
    // Reads through the cursor as it stands: its active order, range and filters decide what comes
    // back and in which sequence. The cursor's position is lost. A result other than OMBRIX_NONE
    // ends the scan.
    std::vector<int32_t> ScanIDs(TOMBRIXCursor& Cursor) {
        std::vector<int32_t> IDs;
        std::vector<uint8_t> Record(Cursor.RecordSize());
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(Record.data()) == OMBRIX_NONE) {
            int32_t ID = 0;
            Cursor.GetField(testing::ifID, Record.data(), &ID);
            IDs.push_back(ID);
        }
        return IDs;
    }
    std::vector<int32_t> ScanBackIDs(TOMBRIXCursor& Cursor) {
        std::vector<int32_t> IDs;
        std::vector<uint8_t> Record(Cursor.RecordSize());
        Cursor.SetToEnd();
        while (Cursor.GetPriorRecord(Record.data()) == OMBRIX_NONE) {
            int32_t ID = 0;
            Cursor.GetField(testing::ifID, Record.data(), &ID);
            IDs.push_back(ID);
        }
        // Turned round so that the result can be compared directly with a forward scan; a
        // difference then means that the two directions disagree.
        std::reverse(IDs.begin(), IDs.end());
        return IDs;
    }
    // The IDs whose records pass Text, by plain evaluation of every record (no cursor filter).
    std::set<int32_t> Evaluated(TOMBRIXCursor& Cursor, const std::string& Text) {
        // The reference that filters are compared with. It still reads through the given cursor,
        // so an active filter or range there would narrow the result, and it leaves the cursor in
        // primary order: callers that need another order must select it afterwards.
        std::vector<TOMBRIXFieldDefinition> Fields;
        // Field positions count from 1. The list is complete before its data() goes to the
        // verifier callback and the evaluator, because a later push_back could move the elements.
        for (int32_t I = 1; I <= Cursor.FieldCount(); ++I) Fields.push_back(*Cursor.GetFieldDefinitionByPos(I));
        TOMBRIXExprParser Parser;
        Parser.FErrorCode = OMBRIX_INVALIDFILTER;
        Parser.SetExpression(Text, 1, 1);
        Parser.NextToken();
        std::unique_ptr<TOMBRIXExprToken> Tree = Parser.ParseExpression1(pmAllowExtPredicates);
        TOMBRIXExprVerifier Verifier;
        Verifier.FErrorCode = OMBRIX_INVALIDFILTER;
        // Field names in the tree are matched to the table's fields through this callback while
        // VerifyExpression runs, so verification has to come before the evaluation below.
        Verifier.FOnVerifyField = [&](TOMBRIXExprToken& Token) {
            return ResolveExprField(Fields.data(), static_cast<uint32_t>(Fields.size()), Token);
        };
        Verifier.VerifyExpression(Tree, true, true, false);
        TOMBRIXExprEvaluator Evaluator(0);
        Evaluator.SetRecordFields(Fields.data(), static_cast<uint32_t>(Fields.size()));
        std::set<int32_t> IDs;
        std::vector<uint8_t> Record(Cursor.RecordSize());
        Cursor.SetIndexPos(testing::ixPrimary);
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(Record.data()) == OMBRIX_NONE) {
            if (!Evaluator.EvaluateCondition(*Tree, Record.data())) continue;
            int32_t ID = 0;
            Cursor.GetField(testing::ifID, Record.data(), &ID);
            IDs.insert(ID);
        }
        return IDs;
    }

    // Declared before Session and so destroyed after it: the directory object outlives the session
    // that has files open in it.
    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"Filters"};
    TOMBRIXDatabaseManager* Database = nullptr;
    std::vector<TOMBRIXCursor*> Cursors;
    uint8_t SavedThreshold = 0;
};

// No expected results are listed, since the tests get them by evaluating the text; a new condition
// needs just a new string. The list mixes conditions on indexed columns with ones such as Code + 1
// = 6 that need evaluation, and includes the awkward cases: NULL as operand or bound, the constant
// on the left (10 < Code), and fractions against the integer Code, where rounding 2.5 to 2 or 3
// would let wrong rows in.
const char* const kFilters[] = {
    "Code = 5", "Code <> 5", "Code > 3", "Code >= 3", "Code < 0", "Code <= -1", "Code BETWEEN 2 AND 6",
    "Code NOT BETWEEN 2 AND 6", "Code IN (1, 3, 9)", "Code NOT IN (1, 3)", "ID > 250", "ID < 10 OR ID > 290",
    "NOT (Code = 4)", "Code = 5 AND Name = 'beta'", "UPPER(Name) = UPPER('beta')", "UPPER(Name) >= 'D'",
    "UPPER(Name) < 'BRAVO'", "Name LIKE 'al%'", "Name NOT LIKE 'al%'", "Name LIKE '%a'",
    "Name IS NULL", "Name IS NOT NULL", "Name > 'c'", "Name < 'c'", "Title LIKE 'x%' OR Code = 2",
    "(Code > 2 AND Code < 8) OR (ID BETWEEN 5 AND 9)", "Amount > 10.5", "Code > NULL", "Code >= NULL",
    "Code < NULL", "Name > NULL", "Name < NULL", "10 < Code", "Code + 1 = 6", "Tag = 't17'", "Tag >= 't5'",
    "ID IN (3, 5, 7) AND NOT (Name LIKE 'b%')", "Code = 2.5", "Code >= 2.5", "Code BETWEEN NULL AND 4",
    "Code NOT BETWEEN 3 AND NULL", "Title BETWEEN 'title' AND 'xylo 3'", "Title IN ('xylo 1', 'title 9', NULL)",
    "ID > 100 AND Code = 3 AND Title LIKE 'xy%'", "NOT (ID < 200 AND Code >= 0)", "Code <> NULL",
    "Title NOT IN ('xylo 1', 'title 9')", "Title LIKE 'xylo 1%'", "ID = 1 OR ID = 2 OR Code = -3"};

// Every filter of the table over a table with indexes, in every index order and in physical
// order, with and without costs, and over the same rows without secondary indexes: the
// records that plain evaluation passes, in the order of the active index, forward and
// backward, with the count.
TEST_F(CursorFilter, IndexedAndEvaluatedFiltersAgree) {
    TOMBRIXCursor* Indexed = Fill("Indexed", true, kRows);
    TOMBRIXCursor* Plain = Fill("Plain", false, kRows);
    // Every record in each order, unfiltered.
    std::map<std::pair<TOMBRIXCursor*, uint8_t>, std::vector<int32_t>> All;
    // The orders by name, code and title exist just in the indexed table, so Plain is walked in
    // primary and physical order only.
    auto OrdersOf = [&](TOMBRIXCursor* Cursor) {
        std::vector<uint8_t> Orders{testing::ixPrimary, OMBRIX_PHYSICAL_ORDER_POS};
        if (Cursor == Indexed) Orders.insert(Orders.end(), {testing::ixName, testing::ixCode, testing::ixTitleAmount});
        return Orders;
    };
    for (TOMBRIXCursor* Cursor : {Indexed, Plain}) {
        for (uint8_t Order : OrdersOf(Cursor)) {
            Cursor->SetIndexPos(Order);
            // Recorded before any filter exists. The lists are kept per cursor as well as per
            // order, because they serve as the order reference for that table.
            All[{Cursor, Order}] = ScanIDs(*Cursor);
        }
    }
    for (const char* Text : kFilters) {
        SCOPED_TRACE(Text);
        // One evaluation serves both tables, as they hold the same rows.
        const std::set<int32_t> Expected = Evaluated(*Plain, Text);
        // Picks the expected IDs out of the unfiltered list of that order, so the comparison
        // checks sequence as well as membership.
        auto Wanted = [&](TOMBRIXCursor* Cursor, uint8_t Order) {
            std::vector<int32_t> Result;
            for (int32_t ID : All[{Cursor, Order}])
                if (Expected.count(ID)) Result.push_back(ID);
            return Result;
        };
        for (TOMBRIXCursor* Cursor : {Indexed, Plain}) {
            const std::vector<uint8_t> Orders = OrdersOf(Cursor);
            for (uint8_t Order : Orders) {
                // The indexed table has five orders and the plain one two, so with this flag each
                // condition is tried in 10 + 4 = 14 settings.
                for (bool Costs : {false, true}) {
                    SCOPED_TRACE("order " + std::to_string(Order) + (Costs ? " with costs" : "") +
                                 (Cursor == Indexed ? " indexed" : " plain"));
                    Cursor->SetIndexPos(Order);
                    const uint32_t Handle = Cursor->AddFilter(Text, nullptr, false, nullptr, false, Costs);
                    Cursor->ActivateFilter(Handle);
                    EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(Wanted(Cursor, Order).size()));
                    EXPECT_EQ(ScanIDs(*Cursor), Wanted(Cursor, Order));
                    EXPECT_EQ(ScanBackIDs(*Cursor), Wanted(Cursor, Order));
                    // Another order while the filter stays active.
                    const uint8_t Next = Orders[(std::find(Orders.begin(), Orders.end(), Order) - Orders.begin() + 1) % Orders.size()];
                    // Next is the following entry of Orders, wrapping from the last to the first.
                    // The filter is not activated again, so its answer has to hold when the index
                    // changes under it.
                    Cursor->SetIndexPos(Next);
                    EXPECT_EQ(ScanIDs(*Cursor), Wanted(Cursor, Next));
                    Cursor->DropFilter(Handle);
                    // With the filter dropped the whole table must be back in the order now
                    // active; a leftover of the filter would show here and not in the next case.
                    EXPECT_EQ(ScanIDs(*Cursor), (All[{Cursor, Next}]));
                }
            }
        }
    }
}

// Nests of AND, OR and NOT over conditions of every kind, made from a fixed seed: the
// records of plain evaluation, in the active order, with and without costs.
TEST_F(CursorFilter, GeneratedNestsAgree) {
    TOMBRIXCursor* Indexed = Fill("Nests", true, kRows);
    // Atoms that an index can answer stand beside ones that need the record (Amount + Code > 15)
    // and ones without a field (1 = 0, 2 > 1), so the nests join differently answered parts.
    static const char* const kAtoms[] = {
        "Code = 4", "Code <> 2", "Code > 5", "Code <= 0", "Code BETWEEN -1 AND 3", "Code NOT BETWEEN 0 AND 7",
        "Code IN (0, 6, 8)", "Code NOT IN (5, 9)", "ID < 40", "ID >= 270", "ID BETWEEN 100 AND 140",
        "ID IN (7, 77, 177, 277)", "Name IS NULL", "Name IS NOT NULL", "Name LIKE 'al%'", "Name NOT LIKE 'b%'",
        "UPPER(Name) = 'ALPHA'", "UPPER(Name) > 'C'", "Title LIKE 'xylo%'", "Title IS NULL", "Title > 'title 5'",
        "Title BETWEEN 'title 2' AND 'xylo 4'", "Tag < 't2'", "Amount > 12", "Amount + Code > 15", "Code > NULL",
        "Code >= NULL", "Title <> NULL", "1 = 0", "2 > 1"};
    // The fixed seed makes the drawn numbers repeat from run to run, and the trace prints the
    // failing text. An extra draw, or another number of atoms, changes the nests that follow.
    std::mt19937 Random(20270104);
    // Pick runs from 0 to 9: 0 to 2 gives an atom, 3 a NOT, 4 to 6 an AND, 7 to 9 an OR. Depth
    // falls by one per level and 0 forces an atom, so the recursion ends; Make(3) yields at most 2
    // * 2 * 2 = 8 atoms.
    std::function<std::string(int)> Make = [&](int Depth) -> std::string {
        const uint32_t Pick = Random() % 10;
        if (Depth == 0 || Pick < 3) return kAtoms[Random() % std::size(kAtoms)];
        if (Pick < 4) return "NOT (" + Make(Depth - 1) + ")";
        const char* Join = Pick < 7 ? " AND " : " OR ";
        return "(" + Make(Depth - 1) + Join + Make(Depth - 1) + ")";
    };
    std::map<uint8_t, std::vector<int32_t>> All;
    const uint8_t Orders[] = {testing::ixPrimary, testing::ixCode, OMBRIX_PHYSICAL_ORDER_POS};
    for (uint8_t Order : Orders) {
        Indexed->SetIndexPos(Order);
        All[Order] = ScanIDs(*Indexed);
    }
    // The order repeats every 3 rounds and the flags every 4, so 120 rounds bring each pairing of
    // the two ten times.
    for (int I = 0; I < 120; ++I) {
        const std::string Text = Make(3);
        SCOPED_TRACE(Text);
        const std::set<int32_t> Expected = Evaluated(*Indexed, Text);
        const uint8_t Order = Orders[I % 3];
        // Has to follow Evaluated, which works on this same cursor and leaves it in primary order.
        Indexed->SetIndexPos(Order);
        std::vector<int32_t> Wanted;
        for (int32_t ID : All[Order])
            if (Expected.count(ID)) Wanted.push_back(ID);
        const uint32_t Handle = Indexed->AddFilter(Text, nullptr, false, nullptr, I % 4 == 0, I % 2 == 0);
        Indexed->ActivateFilter(Handle);
        EXPECT_EQ(Indexed->GetRecordCount(), static_cast<int32_t>(Wanted.size()));
        EXPECT_EQ(ScanIDs(*Indexed), Wanted);
        Indexed->DropFilter(Handle);
    }
}

// An indexed condition is answered from the index without reading data records; the same
// condition written so that no index answers it reads every record.
TEST_F(CursorFilter, IndexAnswersReadNoRecords) {
    Engine().FilterIndexThreshhold = 0;  // no filter key list (it reads the filtered records)
    TOMBRIXCursor* Cursor = Fill("Reads", true, 1000);
    // Level is how far the indexes are expected to answer the condition, and Reads whether
    // activating it may touch data records.
    struct Case {
        const char* Text;
        TOMBRIXOptimizeLevel Level;
        bool Reads;
    };
    // The pair on Name shows what the name index is good for: UPPER(Name) = 'BETA' is answered
    // fully, while the case-sensitive Name = 'beta' is not answered at all. The OR takes its two
    // sides from two different indexes, and the last case mixes an indexed and an evaluated
    // conjunct.
    const Case Cases[] = {{"Code = 5", olFull, false},          {"Code BETWEEN 1 AND 3", olFull, false},
                          {"Code IN (2, 4)", olFull, false},    {"ID > 900 OR Code < -2", olFull, false},
                          {"UPPER(Name) = 'BETA'", olFull, false}, {"Code + 0 = 5", olNone, true},
                          {"Name = 'beta'", olNone, true},      {"Code = 5 AND Amount > 3", olPartial, true}};
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Text);
        const uint32_t Handle = Cursor->AddFilter(Each.Text, nullptr, false, nullptr, false, true);
        EXPECT_EQ(Cursor->FindFilter(Handle).OptimizeLevel, Each.Level);
        // The counter keeps running over the cursor's life, so the difference is taken around
        // ActivateFilter alone; scanning in between would blur it.
        const uint64_t Before = Cursor->FilterRecordReads();
        Cursor->ActivateFilter(Handle);
        const uint64_t Reads = Cursor->FilterRecordReads() - Before;
        if (Each.Reads) {
            EXPECT_GT(Reads, 0u);
        } else {
            EXPECT_EQ(Reads, 0u);
        }
        if (std::string(Each.Text) == "Code + 0 = 5") {
            // An exact figure: each of the 1000 rows is read once.
            EXPECT_EQ(Reads, 1000u);
        }
        // AND mode: the evaluated conjunct reads only what the indexed one left.
        if (std::string(Each.Text) == "Code = 5 AND Amount > 3") {
            // Code is 5 for IDs 12, 25, 38 and so on up to 1000, which is 77 rows. A figure below
            // 100 therefore leaves room for these but not for a pass over the table.
            EXPECT_LT(Reads, 100u);
        }
        Cursor->DropFilter(Handle);
    }
}

// With the threshold at 1 and 1000 rows, 5 passing records get a key list and 20 do not; at 0 even
// the 5 get none. The view must be the same either way.
TEST_F(CursorFilter, FilterKeyListFollowsTheThreshold) {
    Engine().FilterIndexThreshhold = 1;
    TOMBRIXCursor* Cursor = Fill("Keys", true, 1000);
    // Name order makes the list prove its sorting: IDs 1 to 5 are named bravo, blank, beta,
    // charlie and ALPHA, so keys left in ID order would come out wrong.
    Cursor->SetIndexPos(testing::ixName);
    const uint32_t Five = Cursor->AddFilter("ID <= 5", nullptr, false, nullptr, false, true);
    Cursor->ActivateFilter(Five);
    EXPECT_EQ(Cursor->FilterKeyCount(), 5u);
    const std::vector<int32_t> Listed = ScanIDs(*Cursor);
    EXPECT_EQ(Listed.size(), 5u);
    EXPECT_EQ(ScanBackIDs(*Cursor), Listed);
    Cursor->DropFilter(Five);
    const uint32_t Twenty = Cursor->AddFilter("ID <= 20", nullptr, false, nullptr, false, true);
    Cursor->ActivateFilter(Twenty);
    EXPECT_EQ(Cursor->FilterKeyCount(), 0u);
    // Without a list the count still has to be right, so it cannot depend on FilterKeyCount.
    EXPECT_EQ(Cursor->GetRecordCount(), 20);
    // Same order with and without the list.
    Cursor->DropFilter(Twenty);
    // Changed while no filter exists, so the filter added next is the one that shows its effect.
    Engine().FilterIndexThreshhold = 0;
    const uint32_t Again = Cursor->AddFilter("ID <= 5", nullptr, false, nullptr, false, true);
    Cursor->ActivateFilter(Again);
    EXPECT_EQ(Cursor->FilterKeyCount(), 0u);
    EXPECT_EQ(ScanIDs(*Cursor), Listed);
}

TEST_F(CursorFilter, LimitsAndErrors) {
    TOMBRIXCursor* Cursor = Fill("Limits", true, 30);
    std::vector<uint32_t> Handles;
    // The 64 filters take up the limit; they repeat ten conditions, from ID > 0 to ID > 9, so
    // equal texts count separately.
    for (int I = 0; I < 64; ++I) Handles.push_back(Cursor->AddFilter("ID > " + std::to_string(I % 10), nullptr, false, nullptr, false, false));
    const testing::RaisedError TooMany =
        testing::Raised([&] { Cursor->AddFilter("ID > 1", nullptr, false, nullptr, false, false); });
    EXPECT_EQ(TooMany.Code, OMBRIX_INTERNALLIMIT);
    EXPECT_EQ(TooMany.Message, "OMBRIX Engine Error # 9482 Too many filters defined for the table 'Limits'");
    // The refused filter must leave no trace: the count stays at 64.
    EXPECT_EQ(Cursor->FilterCount(), 64u);
    Cursor->ActivateFilter(0);
    // Handle 0 addresses all filters at once. Together they pass what the strictest one passes,
    // IDs 10 to 30, which is 21 records.
    EXPECT_EQ(Cursor->GetRecordCount(), 21);  // ID > 9
    Cursor->DropFilter(0);
    EXPECT_FALSE(Cursor->FiltersInEffect());
    EXPECT_EQ(Cursor->GetRecordCount(), 30);
    // A handle kept from before DropFilter(0) must be refused, not quietly ignored.
    EXPECT_EQ(testing::Raised([&] { Cursor->ActivateFilter(Handles[0]); }).Code, OMBRIX_NOSUCHFILTER);
    EXPECT_EQ(testing::Raised([&] { Cursor->AddFilter("ID +", nullptr, false, nullptr, false, false); }).Code, OMBRIX_INVALIDFILTER);
    const testing::RaisedError NotBoolean =
        testing::Raised([&] { Cursor->AddFilter("ID + 1", nullptr, false, nullptr, false, false); });
    EXPECT_EQ(NotBoolean.Code, OMBRIX_INVALIDFILTER);
    EXPECT_EQ(NotBoolean.Message, "OMBRIX Engine Error # 10051 Filter error for the table 'Limits' - filter expression "
                                  "must be a boolean expression at line 1, column 1");
    EXPECT_EQ(testing::Raised([&] { Cursor->FindFilter(77); }).Message,
              "OMBRIX Engine Error # 10050 Invalid filter handle specified for the table 'Limits'");
    // Neither a text nor a callback is given, so there is nothing to filter by.
    EXPECT_EQ(testing::Raised([&] { Cursor->AddFilter({}, nullptr, false, nullptr, false, false); }).Code, OMBRIX_INVALIDFILTER);
    // The failed AddFilter calls above must not leave half-made filters behind.
    EXPECT_EQ(Cursor->FilterCount(), 0u);
}

// Partial matches with "*", and the counts of activation, deactivation and re-activation.
TEST_F(CursorFilter, PartialMatchesAndReactivation) {
    TOMBRIXCursor* Cursor = Fill("Partial", true, 40);
    struct Case {
        const char* Text;
        bool NoPartialMatch;
        const char* SameAs;
    };
    // Each Text must give the same records as its SameAs. The "*" at the end means a prefix match
    // unless NoPartialMatch is set; then 'xy*' is compared literally and finds nothing. The last
    // case shows that the flag leaves LIKE alone: both sides mean titles that start with "xylo 1",
    // "xylo 10" included.
    const Case Cases[] = {{"Title = 'xy*'", false, "Title LIKE 'xy%'"},
                          {"Title = 'xy*'", true, "Title = 'nothing at all'"},
                          {"Title = '***'", false, "ID > 0"},
                          {"Title <> '*'", false, "ID < 0"},
                          {"Title <> 'xy*'", false, "Title NOT LIKE 'xy%'"},
                          // A pattern of "%" alone matches every record, blank ones included.
                          {"Title LIKE '%'", false, "ID > 0"},
                          {"Title NOT LIKE '%'", false, "ID < 0"},
                          {"Title LIKE 'xylo 1%'", true, "Title = 'xylo 1*'"}};
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Text);
        const uint32_t Handle = Cursor->AddFilter(Each.Text, nullptr, false, nullptr, false, true, false, Each.NoPartialMatch);
        // Added without the flag, so that a "*" in SameAs keeps its partial meaning, as the last
        // case needs.
        const uint32_t Same = Cursor->AddFilter(Each.SameAs, nullptr, false, nullptr, false, true);
        Cursor->ActivateFilter(Same);
        const std::vector<int32_t> Wanted = ScanIDs(*Cursor);
        // Left active, it would be combined with the tested filter and hide any extra records that
        // filter lets through.
        Cursor->DeactivateFilter(Same);
        // The second round checks that a filter works again after being deactivated, with the same
        // records and count.
        for (int Round = 0; Round < 2; ++Round) {
            Cursor->ActivateFilter(Handle);
            EXPECT_EQ(ScanIDs(*Cursor), Wanted);
            EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(Wanted.size()));
            Cursor->DeactivateFilter(Handle);
            EXPECT_EQ(Cursor->GetRecordCount(), 40);
        }
        // 0 drops both filters of the case.
        Cursor->DropFilter(0);
    }
    // Case-insensitive equality through the flag.
    const uint32_t Caseless = Cursor->AddFilter("Name = 'ALPHA'", nullptr, false, nullptr, false, true, true, false);
    Cursor->ActivateFilter(Caseless);
    const std::set<int32_t> Either = Evaluated(*Cursor, "Name = 'alpha' OR Name = 'ALPHA'");
    Cursor->ActivateFilter(Caseless);
    const std::vector<int32_t> Got = ScanIDs(*Cursor);
    EXPECT_EQ(std::set<int32_t>(Got.begin(), Got.end()), Either);
}

// Records written through the filtered cursor, and through another cursor of the process,
// enter and leave the view.
TEST_F(CursorFilter, WrittenRecordsEnterAndLeaveTheView) {
    TOMBRIXCursor* Cursor = Fill("Upkeep", true, 50);
    // A second cursor on the same table. It stays unfiltered, so it can evaluate the reference and
    // find rows that the filtered cursor hides, without disturbing that cursor's order.
    TOMBRIXCursor* Other = testing::OpenCursor(*Database, "Upkeep");
    Cursors.push_back(Other);
    for (uint8_t Order : {uint8_t(testing::ixPrimary), uint8_t(testing::ixCode), OMBRIX_PHYSICAL_ORDER_POS}) {
        SCOPED_TRACE(static_cast<int>(Order));
        Cursor->SetIndexPos(Order);
        const uint32_t Handle = Cursor->AddFilter("Code = 7", nullptr, false, nullptr, false, true);
        Cursor->ActivateFilter(Handle);
        const std::set<int32_t> Before = Evaluated(*Other, "Code = 7");
        EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(Before.size()));
        // An insert through this cursor that passes, and one that does not.
        const int32_t NewID = 1000 + Order;
        // GeneratedRow may give this ID some other code, so Code is set to 7 explicitly.
        testing::ItemsRow Row = GeneratedRow(NewID);
        Row.Code = 7;
        testing::AppendItemsRow(*Cursor, Row);
        Row.ID = NewID + 1;
        // Row still carries the tag of the first insert; the "u" gives the second row one of its
        // own.
        Row.Tag = "u" + std::to_string(Row.ID);
        Row.Code = 8;
        testing::AppendItemsRow(*Cursor, Row);
        // Code is 7 for IDs 2, 15, 28 and 41 of the 50 rows, so the count goes from 4 to 5: the
        // row with code 8 is stored but not shown.
        EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(Before.size()) + 1);
        // A change through this cursor that leaves the view.
        std::vector<uint8_t> Record(Cursor->RecordSize());
        // Takes whichever record the current order puts first; its ID is kept in Left for the
        // steps below.
        Cursor->SetToBegin();
        ASSERT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_NONE);
        int32_t Left = 0;
        Cursor->GetField(testing::ifID, Record.data(), &Left);
        Cursor->GetCurrentRecord(Record.data(), true);
        const int16_t Eight = 8;
        Cursor->PutField(testing::ifCode, Record.data(), &Eight);
        Cursor->ModifyRecord(Record.data());
        std::vector<int32_t> Seen = ScanIDs(*Cursor);
        EXPECT_EQ(std::count(Seen.begin(), Seen.end(), Left), 0);
        EXPECT_EQ(std::count(Seen.begin(), Seen.end(), NewID), 1);
        // One record came in and one went out, so the count is back at 4.
        EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(Before.size()));
        // Another cursor changes a record into the view and deletes one from it.
        std::vector<uint8_t> OtherRecord(Other->RecordSize());
        Other->SetIndexPos(testing::ixPrimary);
        Other->InitRecord(OtherRecord.data());
        Other->PutField(testing::ifID, OtherRecord.data(), &Left);
        // The buffer is both the search key and the place for the found record, so ID is the field
        // that matters going in.
        ASSERT_TRUE(Other->Find(false, OtherRecord.data(), 0, false, 0, OtherRecord.data()));
        Other->GetCurrentRecord(OtherRecord.data(), true);
        const int16_t Seven = 7;
        Other->PutField(testing::ifCode, OtherRecord.data(), &Seven);
        Other->ModifyRecord(OtherRecord.data());
        Other->PutField(testing::ifID, OtherRecord.data(), &NewID);
        ASSERT_TRUE(Other->Find(false, OtherRecord.data(), 0, false, 0, OtherRecord.data()));
        Other->DeleteRecord(OtherRecord.data());
        // The filter is not activated again: the filtered cursor has to pick up the other cursor's
        // writes by itself.
        Seen = ScanIDs(*Cursor);
        EXPECT_EQ(std::count(Seen.begin(), Seen.end(), Left), 1);
        EXPECT_EQ(std::count(Seen.begin(), Seen.end(), NewID), 0);
        EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(Evaluated(*Other, "Code = 7").size()));
        EXPECT_EQ(std::set<int32_t>(Seen.begin(), Seen.end()), Evaluated(*Other, "Code = 7"));
        // Dropped before the clean-up, so the writes below do not pass through this round's
        // filter.
        Cursor->DropFilter(Handle);
        // Back as it was for the next order.
        Other->PutField(testing::ifID, OtherRecord.data(), &Left);
        ASSERT_TRUE(Other->Find(false, OtherRecord.data(), 0, false, 0, OtherRecord.data()));
        Other->GetCurrentRecord(OtherRecord.data(), true);
        const int16_t Original = GeneratedRow(Left).Code;
        Other->PutField(testing::ifCode, OtherRecord.data(), &Original);
        Other->ModifyRecord(OtherRecord.data());
        Row.ID = NewID + 1;
        Other->PutField(testing::ifID, OtherRecord.data(), &Row.ID);
        ASSERT_TRUE(Other->Find(false, OtherRecord.data(), 0, false, 0, OtherRecord.data()));
        // The row with code 8 is the last one left over; with it gone the table holds the 50
        // generated rows again, which the next order relies on.
        Other->DeleteRecord(OtherRecord.data());
    }
}

// A callback filter, with a range, and a locate without an index for its field.
TEST_F(CursorFilter, CallbackRangeAndLocate) {
    TOMBRIXCursor* Cursor = Fill("Callback", true, 60);
    const uint32_t Handle = Cursor->AddFilter({}, nullptr, false,
                                              [](TOMBRIXCursor& On, uint32_t, const uint8_t* Record, uint32_t) {
                                                  int32_t ID = 0;
                                                  On.GetField(testing::ifID, Record, &ID);
                                                  return ID % 2 == 0;
                                              },
                                              false, false);
    Cursor->ActivateFilter(Handle);
    // The callback passes even IDs, 30 of the 60.
    EXPECT_EQ(Cursor->GetRecordCount(), 30);
    std::vector<uint8_t> Low(Cursor->RecordSize()), High(Cursor->RecordSize());
    const int32_t From = 11, To = 20;
    Cursor->PutField(testing::ifID, Low.data(), &From);
    Cursor->PutField(testing::ifID, High.data(), &To);
    // The 1 after each buffer limits the bound to one key field, so just the IDs set above count.
    Cursor->SetRange(false, Low.data(), 1, High.data(), 1);
    // Range and callback must both pass: 12, 14, 16, 18 and 20 of the IDs 11 to 20.
    EXPECT_EQ(Cursor->GetRecordCount(), 5);
    EXPECT_EQ(ScanIDs(*Cursor), (std::vector<int32_t>{12, 14, 16, 18, 20}));
    // Written records: one outside the range, one in it; one deleted from it.
    testing::AppendItemsRow(*Cursor, GeneratedRow(62));
    // 62 is even and passes the callback, but lies above the range, so the count must not move.
    EXPECT_EQ(Cursor->GetRecordCount(), 5);
    std::vector<uint8_t> Record(Cursor->RecordSize());
    Cursor->SetToBegin();
    ASSERT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_NONE);
    // The first record of the view is ID 12, which is put back further down.
    Cursor->DeleteRecord(Record.data());
    EXPECT_EQ(ScanIDs(*Cursor), (std::vector<int32_t>{14, 16, 18, 20}));
    EXPECT_EQ(Cursor->GetRecordCount(), 4);
    testing::AppendItemsRow(*Cursor, GeneratedRow(12));
    EXPECT_EQ(ScanIDs(*Cursor), (std::vector<int32_t>{12, 14, 16, 18, 20}));
    EXPECT_EQ(Cursor->GetRecordCount(), 5);
    Cursor->ResetRange();
    // The 30 even IDs of the start and 62, which shows now that the range is gone.
    EXPECT_EQ(Cursor->GetRecordCount(), 31);
    Cursor->DropFilter(Handle);
    // Amount has no index: the locate goes through a temporary filter.
    std::vector<uint8_t> Search(Cursor->RecordSize()), Found(Cursor->RecordSize());
    Cursor->InitRecord(Search.data());
    // 23 % 17 is 6, so the amount is 9. IDs 6, 40 and 57 share it, which is why the checks here
    // compare the amount and not the ID.
    const double Amount = GeneratedRow(23).Amount;
    Cursor->PutField(testing::ifAmount, Search.data(), &Amount);
    const uint16_t Fields[] = {testing::ifAmount};
    ASSERT_TRUE(Cursor->Locate(1, Fields, Search.data(), false, 0, Found.data()));
    double Got = 0;
    Cursor->GetField(testing::ifAmount, Found.data(), &Got);
    EXPECT_EQ(Got, Amount);
    // The temporary filter must be gone after the locate, and the count of 61 shows that it hides
    // nothing any more.
    EXPECT_EQ(Cursor->FilterCount(), 0u);
    EXPECT_EQ(Cursor->GetRecordCount(), 61);
    // Through another index (Tag) and through a temporary filter (Amount), a record that an
    // active filter hides is not found; one it shows is.
    const uint32_t Hiding = Cursor->AddFilter("ID <> 23 AND ID <> 6", nullptr, false, nullptr, false, true);
    Cursor->ActivateFilter(Hiding);
    std::vector<uint8_t> ByTag(Cursor->RecordSize());
    Cursor->InitRecord(ByTag.data());
    Cursor->PutField(testing::ifTag, ByTag.data(), "t23");
    const uint16_t TagField[] = {testing::ifTag};
    // t23 exists in the table, so the locate fails because of the active filter; t24 below is the
    // visible counterpart.
    EXPECT_FALSE(Cursor->Locate(1, TagField, ByTag.data(), true, 0, Found.data()));
    Cursor->PutField(testing::ifTag, ByTag.data(), "t24");
    ASSERT_TRUE(Cursor->Locate(1, TagField, ByTag.data(), true, 0, Found.data()));
    int32_t ID = 0;
    Cursor->GetField(testing::ifID, Found.data(), &ID);
    EXPECT_EQ(ID, 24);
    ASSERT_TRUE(Cursor->Locate(1, Fields, Search.data(), false, 0, Found.data()));
    Cursor->GetField(testing::ifID, Found.data(), &ID);
    EXPECT_EQ(ID, 40);  // 6 and 23 have the same amount, and are hidden
    Cursor->GetField(testing::ifAmount, Found.data(), &Got);
    EXPECT_EQ(Got, Amount);
    // Just the hiding filter remains: the locate removed its temporary one and left the caller's
    // in place.
    EXPECT_EQ(Cursor->FilterCount(), 1u);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// TEXTSEARCH on a column of the full-text index is answered from the index's words, with the
// records that evaluating the same search passes.
TEST_F(CursorFilter, TextSearchIsAnsweredByTheFullTextIndex) {
    // Fill is not used, because the rows need their own Title and Notes before they are appended.
    testing::CreateItemsTable(*Database, "Words", true, 1024, 0, true);
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Words");
    Cursors.push_back(Cursor);
    // alpha, alphabet and Alpine share a start but not the whole word, so whole-word and prefix
    // searches give different results, and the capital letter tests the handling of case.
    static const char* const kWords[] = {"alpha", "beta", "gamma", "alphabet", "delta", "Alpine"};
    for (int32_t ID = 1; ID <= 60; ++ID) {
        testing::ItemsRow Row = GeneratedRow(ID);
        // The second word changes every six IDs, so the words meet in many pairs: ID 1 is "beta
        // alpha", ID 8 "gamma beta".
        Row.Title = std::string(kWords[ID % 6]) + " " + kWords[(ID / 6) % 6];
        // Every fifth note is blank, which gives the search for '*' 12 records to leave out.
        Row.Notes = ID % 5 == 0 ? "" : std::string("the ") + kWords[(ID * 7) % 6] + " and more " + kWords[ID % 4];
        testing::AppendItemsRow(*Cursor, Row);
    }
    // Keeps activation from building a key list, which would read records and spoil the check for
    // zero reads.
    Engine().FilterIndexThreshhold = 0;
    const char* const Searches[] = {"'alpha' IN Title", "'ALP*' IN Title", "'beta gamma' IN Title",
                                    "'alpha' IN Notes", "'more gam*' IN Notes", "'*' IN Notes", "'zeta' IN Title"};
    for (const char* Search : Searches) {
        SCOPED_TRACE(Search);
        const std::string Indexed = std::string("TEXTSEARCH(") + Search + ")";
        // The OR with an evaluated condition is evaluated as a whole.
        const uint32_t Reference = Cursor->AddFilter(Indexed + " OR ID + 0 < 0", nullptr, false, nullptr, false, true);
        // The reference is of use only if no index answers it; otherwise the index would be
        // compared with itself. ID + 0 < 0 holds for none of the IDs 1 to 60, so the OR adds no
        // record.
        EXPECT_EQ(Cursor->FindFilter(Reference).OptimizeLevel, olNone);
        Cursor->ActivateFilter(Reference);
        const std::vector<int32_t> Wanted = ScanIDs(*Cursor);
        Cursor->DropFilter(Reference);
        // Every search but the last finds some records and leaves others.
        if (std::string(Search) == "'zeta' IN Title") {
            EXPECT_TRUE(Wanted.empty());
        } else {
            EXPECT_GT(Wanted.size(), 0u);
            EXPECT_LT(Wanted.size(), 60u);
        }
        const uint32_t Handle = Cursor->AddFilter(Indexed, nullptr, false, nullptr, false, true);
        EXPECT_EQ(Cursor->FindFilter(Handle).OptimizeLevel, olFull);
        const uint64_t Before = Cursor->FilterRecordReads();
        Cursor->ActivateFilter(Handle);
        // Measured before the scan, so the zero concerns the answering of the search itself.
        EXPECT_EQ(Cursor->FilterRecordReads() - Before, 0u);
        EXPECT_EQ(ScanIDs(*Cursor), Wanted);
        EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(Wanted.size()));
        Cursor->DropFilter(Handle);
    }
    // A search of stop words alone is left to the evaluator.
    const uint32_t Stop = Cursor->AddFilter("TEXTSEARCH('the' IN Notes)", nullptr, false, nullptr, false, true);
    // Checked by its level alone; the filter is never activated.
    EXPECT_EQ(Cursor->FindFilter(Stop).OptimizeLevel, olNone);
}

}  // namespace
}  // namespace ombrix
