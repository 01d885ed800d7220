// Cursors against an in-memory model: random sequences (fixed seeds) of inserts, updates,
// deletes, seeks, moves, bookmarks and ranges on the Items table (a unique primary index, a
// case-insensitive index, a descending index, a compound index with a descending field, a
// unique case-insensitive index and a full-text index over a string and a memo field). After
// every step each index is walked through the cursor and compared with the model's order,
// every tree is checked for its invariants, and the full-text index is compared with the
// model's words. After the run the files are read back with the format readers alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/storage/ombrix_blob_file.h"
#include "engine/storage/ombrix_data_file.h"
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_text_index.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_files_support.h"
#include "unit/support/cursor_support.h"
#include "unit/support/index_file_support.h"
#include "unit/support/test_table_owner.h"

namespace ombrix {
namespace {

using testing::ItemsRow;

// A row of the model with what the engine gives it.
struct ModelRow {
    // The Row.ID in here repeats the key of the Model map, so a step that changes an ID has to
    // move the entry and not just edit it.
    ItemsRow Row;
    // Seek and Ranges leave this at 0 in their probe rows, because CompareLeading does not look at
    // it.
    int32_t RecordID = 0;
};

// Index order, the duplicate check and the full-text words all fold case through this one helper,
// so the model has a single idea of which texts are equal.
std::string Upper(const std::string& Text) { return UpperCaseAscii(Text); }

// The order of each index over model rows (locale 0: byte order, after upper-casing for the
// case-insensitive indexes; blank before any value in an ascending segment, after every value
// in a descending one; equal keys of a non-unique index by record ID).
bool Before(uint8_t Index, const ModelRow& A, const ModelRow& B) {
    // The returned order counts when Decided is true. "" against "alpha" decides true with result
    // true; "beta" against "beta" leaves Decided false, and the caller goes on to its next
    // tie-breaker.
    auto BlankFirst = [](const std::string& X, const std::string& Y, bool& Decided) {
        if (X.empty() != Y.empty()) {
            Decided = true;
            return X.empty();
        }
        if (X != Y) {
            Decided = true;
            return X < Y;
        }
        Decided = false;
        return false;
    };
    bool Decided = false;
    switch (Index) {
        case testing::ixPrimary:
            // No tie-breaker is needed: the model is a map keyed by ID, so two rows cannot share
            // one.
            return A.Row.ID < B.Row.ID;
        case testing::ixName: {
            // Upper-casing makes "alpha", "Alpha" and "ALPHA" one key, so such rows stand in
            // record ID order whatever their spelling.
            const bool R = BlankFirst(Upper(A.Row.Name), Upper(B.Row.Name), Decided);
            if (Decided) return R;
            return A.RecordID < B.RecordID;
        }
        case testing::ixCode:
            // Descending: a row with Code 3 comes before one with Code -3.
            if (A.Row.Code != B.Row.Code) return A.Row.Code > B.Row.Code;
            return A.RecordID < B.RecordID;
        case testing::ixTitleAmount: {
            // The title is compared as written, so "Red" stands before "a" by byte value. Rows
            // with the same title go by falling Amount, 100.0 before -2.5, and then by record ID.
            const bool R = BlankFirst(A.Row.Title, B.Row.Title, Decided);
            if (Decided) return R;
            if (A.Row.Amount != B.Row.Amount) return A.Row.Amount > B.Row.Amount;
            return A.RecordID < B.RecordID;
        }
        case testing::ixTag: {
            const bool R = BlankFirst(Upper(A.Row.Tag), Upper(B.Row.Tag), Decided);
            // Equal tags must give false in both directions, as std::sort requires of a
            // comparison. Stored rows do not get that far, since ExpectedError counts equal tags,
            // two blank ones included, as a violation.
            return Decided && R;
        }
    }
    return false;
}

// Whether B's fields reach A's over the first FieldCount key fields (A <= B there).
int CompareLeading(uint8_t Index, const ModelRow& A, const ModelRow& B, int FieldCount) {
    auto Strings = [](const std::string& X, const std::string& Y) {
        if (X.empty() != Y.empty()) return X.empty() ? -1 : 1;
        return X < Y ? -1 : X > Y ? 1 : 0;
    };
    switch (Index) {
        case testing::ixPrimary:
            return A.Row.ID < B.Row.ID ? -1 : A.Row.ID > B.Row.ID ? 1 : 0;
        case testing::ixName:
            return Strings(Upper(A.Row.Name), Upper(B.Row.Name));
        case testing::ixCode:
            return A.Row.Code > B.Row.Code ? -1 : A.Row.Code < B.Row.Code ? 1 : 0;
        case testing::ixTitleAmount: {
            const int First = Strings(A.Row.Title, B.Row.Title);
            // FieldCount matters for the compound index alone. With 1, rows of the same title are
            // equal whatever their amounts; with 2, the amount decides between them.
            if (First != 0 || FieldCount < 2) return First;
            return A.Row.Amount > B.Row.Amount ? -1 : A.Row.Amount < B.Row.Amount ? 1 : 0;
        }
        case testing::ixTag:
            return Strings(Upper(A.Row.Tag), Upper(B.Row.Tag));
    }
    return 0;
}

// The list mixes stop words ("the", "a") with ordinary ones and holds "red" in two spellings, so
// random texts exercise the stop list, the case folding and the rule that a repeated word is kept
// once.
const char* const kWords[] = {"red", "green", "blue", "the", "fox", "a", "quick", "Red", "jumps", "over", "lazy", "dog"};
// Three spellings of one name give the case-insensitive index long runs of equal keys, and the
// empty name gives it blank ones.
const char* const kNames[] = {"alpha", "Alpha", "ALPHA", "beta", "Beta", "gamma", "", "delta x", "omega"};
// These values have exact binary forms, so comparing stored and model amounts with == needs no
// tolerance.
const double kAmounts[] = {-2.5, 0.0, 1.0, 1.5, 100.0};
// The full-text index is not in this list because it has no row order to walk; CheckAll compares
// its entries separately.
const int kIndexes[] = {testing::ixPrimary, testing::ixName, testing::ixCode, testing::ixTitleAmount, testing::ixTag};

// The words the full-text index keeps for a text: split at blanks, upper-cased, stop words
// left out, each once.
std::set<std::string> TextWords(const std::string& Text) {
    static const std::set<std::string> Stop = {"A",  "AN",  "AND",  "BE",   "FOR",   "HOW", "IN",   "IS",
                                               "IT", "OF",  "ON",   "OR",   "THAT",  "THE", "THIS", "TO",
                                               "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
    std::set<std::string> Words;
    std::istringstream Stream(Text);
    std::string Word;
    while (Stream >> Word) {
        // Folding comes before the lookup because the stop list is in upper case. "the Red fox
        // red" ends as FOX and RED.
        Word = Upper(Word);
        if (!Stop.count(Word)) Words.insert(Word);
    }
    return Words;
}

// The engine and the Model map go through the same random steps. A step first works out from the
// model what must happen, then runs the cursor, and changes the model only when the engine
// accepted the change. The steps share one cursor, whose active index and position carry over from
// step to step, so a step selects the index it needs before it relies on an order.
class CursorModel : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Session.SetLockRetries(0);
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        testing::CreateItemsTable(*Database, "Items");
        Cursor = testing::OpenCursor(*Database, "Items");
        // The buffer is sized after the cursor is open, because the record size comes from the
        // cursor.
        Record.assign(Cursor->RecordSize(), 0);
        Random.seed(GetParam());
    }
    void TearDown() override {
        // The test sets Cursor to null once it has freed it, and this check keeps it from being
        // freed twice. After an early return the cursor is still open and is freed here.
        if (Cursor != nullptr) Cursor->Free();
    }

    // Gives 0 to Count - 1. Count must be at least 1, as 0 - 1 wraps round to the largest
    // uint32_t; callers that pick a row therefore return first when there are none. An added or
    // removed call shifts the later draws, so the same seed then runs other steps.
    uint32_t Pick(uint32_t Count) { return std::uniform_int_distribution<uint32_t>(0, Count - 1)(Random); }
    std::string Words(uint32_t Most) {
        std::string Text;
        // Most + 1 makes Most itself possible and also 0, which gives an empty text.
        const uint32_t Count = Pick(Most + 1);
        for (uint32_t I = 0; I < Count; ++I) Text += (I > 0 ? " " : "") + std::string(kWords[Pick(std::size(kWords))]);
        return Text;
    }
    // The value ranges are narrow on purpose of the comparison: equal keys, clashing IDs and
    // clashing tags must turn up often enough for the tie and error paths to run.
    ItemsRow RandomRow() {
        ItemsRow Row;
        // IDs run from 1 to 400. Zero stays out, since ExpectedError takes a Replacing of 0 to
        // mean that no row is being replaced.
        Row.ID = static_cast<int32_t>(1 + Pick(400));
        Row.Name = kNames[Pick(std::size(kNames))];
        // The cast to int comes before the subtraction: Pick returns an unsigned value, and 0 - 3
        // would wrap. The result lies between -3 and 3.
        Row.Code = static_cast<int16_t>(static_cast<int>(Pick(7)) - 3);
        Row.Amount = kAmounts[Pick(std::size(kAmounts))];
        Row.Title = Words(3);
        // About one row in five has an empty tag. The others take either case of the letter, so
        // that "t17" and "T17" meet in the unique case-insensitive index.
        Row.Tag = Pick(5) == 0 ? std::string() : (Pick(2) == 0 ? "t" : "T") + std::to_string(Pick(600));
        // Now and then a long note: a chain of several blocks.
        Row.Notes = Pick(3) == 0 ? std::string() : Words(Pick(4) == 0 ? 60 : 6);
        return Row;
    }

    // The error a post of Row (replacing the row with ID Replacing, 0 for an insert) must
    // raise: a duplicate primary key or tag.
    uint16_t ExpectedError(const ItemsRow& Row, int32_t Replacing) {
        for (const auto& [ID, Each] : Model) {
            // The row being updated is passed over; otherwise an update that keeps its ID or tag
            // would clash with itself.
            if (ID == Replacing) continue;
            if (ID == Row.ID) return OMBRIX_KEYVIOL;
            // Blank tags equal each other here, so the model lets one row have an empty tag and
            // expects a second one to be refused.
            if (Upper(Each.Row.Tag) == Upper(Row.Tag)) return OMBRIX_KEYVIOL;
        }
        return 0;
    }

    std::vector<ModelRow> Ordered(uint8_t Index) const {
        std::vector<ModelRow> Rows;
        for (const auto& Entry : Model) Rows.push_back(Entry.second);
        // std::sort does not keep equal elements in their old order. The record ID tie-breakers in
        // Before are what make the result definite for the non-unique indexes.
        std::sort(Rows.begin(), Rows.end(), [&](const ModelRow& A, const ModelRow& B) { return Before(Index, A, B); });
        return Rows;
    }

    int32_t CurrentID() {
        int32_t ID = 0;
        Cursor->GetField(testing::ifID, Cursor->CurrentRecordBuffer(), &ID);
        return ID;
    }

    // Positions the cursor on the row with ID (by the primary index) and reads it into Record.
    void GoTo(int32_t ID) {
        // The primary index stays active after this call. Delete depends on that when it expects
        // the row with the next higher ID.
        Cursor->SetIndexPos(testing::ixPrimary);
        std::vector<uint8_t> Search(Cursor->RecordSize());
        Cursor->InitRecord(Search.data());
        Cursor->PutField(testing::ifID, Search.data(), &ID);
        // A failed ASSERT leaves only this helper, and the calling step runs on; the test body
        // looks for a fatal failure after the step.
        ASSERT_TRUE(Cursor->Find(false, Search.data(), 0, false, 0, Record.data())) << "ID " << ID;
    }

    // --- Steps --------------------------------------------------------------------------
    void Insert() {
        ItemsRow Row = RandomRow();
        const uint16_t Expected = ExpectedError(Row, 0);
        // About one insert in eight brings its own counter value, from 500 to 549, and so mixes
        // explicit values with assigned ones.
        const bool ExplicitCounter = Pick(8) == 0;
        if (ExplicitCounter) Row.Counter = static_cast<int32_t>(500 + Pick(50));
        const uint16_t Got = testing::Raised([&] { testing::AppendItemsRow(*Cursor, Row); }).Code;
        ASSERT_EQ(Got, Expected) << "insert of ID " << Row.ID << " tag " << Row.Tag;
        if (Got != 0) return;
        // The record ID is counted up after the error check, so a refused insert must not use one
        // up. CheckAll compares the total with the table's own.
        ModelRow Entry{Row, ++LastRecordID};
        if (!ExplicitCounter) {
            // An assigned value is one more than the last, and 1 after 2147483647, the largest
            // int32_t. If the last was 520, the row gets 521.
            Entry.Row.Counter = LastAutoInc == 2147483647 ? 1 : LastAutoInc + 1;
            LastAutoInc = Entry.Row.Counter;
        } else {
            // An explicit value can raise the last value but not lower it: after 530, an explicit
            // 510 leaves 530 in place.
            LastAutoInc = std::max(LastAutoInc, Row.Counter);
        }
        Model[Row.ID] = Entry;
        // The cursor follows the new record.
        ASSERT_EQ(CurrentID(), Row.ID);
    }

    void Update() {
        if (Model.empty()) return;
        auto It = std::next(Model.begin(), static_cast<std::ptrdiff_t>(Pick(static_cast<uint32_t>(Model.size()))));
        const int32_t OldID = It->first;
        GoTo(OldID);
        // With true the read also starts an edit, which has to end in ModifyRecord or
        // CancelRecord.
        ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
        ItemsRow Row = It->second.Row;
        const ItemsRow Fresh = RandomRow();
        // Change a few fields; sometimes the key of only a non-unique index.
        switch (Pick(6)) {
            case 0: Row.Name = Fresh.Name; break;
            case 1: Row.Code = Fresh.Code; Row.Amount = Fresh.Amount; break;
            case 2: Row.Title = Fresh.Title; Row.Notes = Fresh.Notes; break;
            case 3: Row.Tag = Fresh.Tag; break;
            case 4: Row.ID = Fresh.ID; break;
            // The whole row is replaced except its counter. RandomRow sets none, and the update is
            // expected to keep the value given at the insert.
            default: Row = Fresh; Row.Counter = It->second.Row.Counter; break;
        }
        const uint16_t Expected = ExpectedError(Row, OldID);
        testing::PutItemsRow(*Cursor, Record.data(), Row);
        const uint16_t Got = testing::Raised([&] { Cursor->ModifyRecord(Record.data()); }).Code;
        // A refused post leaves the edit and its open BLOB values behind. They are dropped before
        // the ASSERT below, which might leave the method, and also when the refusal was expected,
        // so that the next step starts without them.
        if (Got != 0) {
            Cursor->CancelRecord();
            Cursor->FreeAllBlobs();
        }
        ASSERT_EQ(Got, Expected) << "update of ID " << OldID;
        if (Got != 0) return;
        // The copy is made before the erase, because It is no longer valid afterwards. The row
        // keeps its record ID even when its ID changes.
        ModelRow Entry{Row, It->second.RecordID};
        Model.erase(It);
        Model[Row.ID] = Entry;
        ASSERT_EQ(CurrentID(), Row.ID);
    }

    void Delete() {
        if (Model.empty()) return;
        auto It = std::next(Model.begin(), static_cast<std::ptrdiff_t>(Pick(static_cast<uint32_t>(Model.size()))));
        GoTo(It->first);
        ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_NONE);
        Cursor->DeleteRecord(Record.data());
        // The cursor moves to the record after the deleted one.
        auto Next = std::next(It);
        Model.erase(It);
        // When the deleted row was the last one there is no following row, and the model makes no
        // statement about the position.
        if (Next != Model.end()) {
            ASSERT_EQ(CurrentID(), Next->first);
        }
    }

    void Seek() {
        const uint8_t Index = static_cast<uint8_t>(kIndexes[Pick(std::size(kIndexes))]);
        Cursor->SetIndexPos(Index);
        const ItemsRow Wanted = RandomRow();
        // On the compound index a search uses the title alone or the title with the amount; on the
        // other indexes it uses one field.
        int FieldCount = Index == testing::ixTitleAmount ? static_cast<int>(1 + Pick(2)) : 1;
        std::vector<uint8_t> Search(Cursor->RecordSize());
        Cursor->InitRecord(Search.data());
        testing::PutKeyFields(*Cursor, Search.data(), Wanted);
        const bool Soft = Pick(2) == 0;
        // This local hides the comparison function of the same name inside Seek. It keeps the row
        // the cursor stood on, for the case where a failed search must not move it.
        const int32_t Before = CurrentID();
        // BOF and EOF together mean that the cursor has no row, so there is no old position to
        // compare with later.
        const bool WasEmpty = Cursor->IsBOF() && Cursor->IsEOF();
        const bool Found = Cursor->Find(false, Search.data(), FieldCount, Soft, 0, nullptr);
        // The model: the first row not below the wanted values over those fields.
        const std::vector<ModelRow> Rows = Ordered(Index);
        const ModelRow Probe{Wanted, 0};
        // The rows are in index order, so this is the lower bound. With codes 3, 1, 1, -2, a
        // search for 1 stops at the first 1, and a search for 0 stops at -2 and counts as not
        // found.
        auto At = std::find_if(Rows.begin(), Rows.end(),
                               [&](const ModelRow& Row) { return CompareLeading(Index, Row, Probe, FieldCount) >= 0; });
        const bool ModelFound = At != Rows.end() && CompareLeading(Index, *At, Probe, FieldCount) == 0;
        ASSERT_EQ(Found, ModelFound) << "seek on index " << int(Index);
        if (Rows.empty()) {
            EXPECT_TRUE(Cursor->IsBOF() && Cursor->IsEOF());
            return;
        }
        // True for the three non-unique indexes. On these even a failed exact search is expected
        // to move the cursor to the nearest place, as a soft one does; the two unique indexes keep
        // their position.
        const bool Partial = Index != testing::ixPrimary && !(Index == testing::ixTag);
        if (Found || Soft || Partial) {
            // If no row reaches the wanted values, the cursor is expected on the last row.
            const int32_t Expected = At != Rows.end() ? At->Row.ID : Rows.back().Row.ID;
            ASSERT_EQ(CurrentID(), Expected) << "seek on index " << int(Index);
        } else if (!WasEmpty) {
            ASSERT_EQ(CurrentID(), Before) << "a failed exact search moved the cursor";
        }
    }

    void Moves() {
        const uint8_t Index = static_cast<uint8_t>(kIndexes[Pick(std::size(kIndexes))]);
        Cursor->SetIndexPos(Index);
        const std::vector<ModelRow> Rows = Ordered(Index);
        ASSERT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(Rows.size()));
        if (Rows.empty()) return;
        // Record numbers count from 1, hence the Place - 1 when indexing the model's rows.
        int32_t Place = static_cast<int32_t>(1 + Pick(static_cast<uint32_t>(Rows.size())));
        ASSERT_TRUE(Cursor->SetToRecordNumber(Place));
        ASSERT_EQ(CurrentID(), Rows[static_cast<size_t>(Place - 1)].Row.ID);
        ASSERT_EQ(Cursor->GetRecordNumber(), Place);
        for (uint32_t Step = Pick(6); Step > 0; --Step) {
            const bool Forward = Pick(2) == 0;
            const uint16_t Result = Forward ? Cursor->GetNextRecord(Record.data()) : Cursor->GetPriorRecord(Record.data());
            Place += Forward ? 1 : -1;
            // Past either end the move must return EOF or BOF, and the walk stops there. With
            // three rows and Place 3, a step forward makes 4 and so expects OMBRIX_EOF.
            if (Place < 1 || Place > static_cast<int32_t>(Rows.size())) {
                ASSERT_EQ(Result, Forward ? OMBRIX_EOF : OMBRIX_BOF);
                Place = Forward ? static_cast<int32_t>(Rows.size()) + 1 : 0;
                break;
            }
            ASSERT_EQ(Result, OMBRIX_NONE);
            ASSERT_EQ(testing::GetItemsRow(*Cursor, Record.data()).ID, Rows[static_cast<size_t>(Place - 1)].Row.ID);
            // The number is compared after each successful move, so a cursor that reads the right
            // row but miscounts its place is caught too.
            ASSERT_EQ(Cursor->GetRecordNumber(), Place);
        }
    }

    void Bookmarks() {
        const uint8_t Index = static_cast<uint8_t>(kIndexes[Pick(std::size(kIndexes))]);
        Cursor->SetIndexPos(Index);
        if (Model.empty()) return;
        const int32_t Place = static_cast<int32_t>(1 + Pick(static_cast<uint32_t>(Model.size())));
        ASSERT_TRUE(Cursor->SetToRecordNumber(Place));
        const int32_t ID = CurrentID();
        // The size is asked for after the index is chosen, because a bookmark's form depends on
        // the active order.
        std::vector<uint8_t> Mark(Cursor->GetBookmarkSize());
        Cursor->GetBookmark(Mark.data());
        // The cursor is sent to one end first, so that the return to the bookmark normally has to
        // move it.
        Pick(2) == 0 ? Cursor->SetToBegin() : Cursor->SetToEnd();
        ASSERT_TRUE(Cursor->SetToBookmark(Mark.data()));
        ASSERT_EQ(CurrentID(), ID);
        std::vector<uint8_t> Again(Cursor->GetBookmarkSize());
        Cursor->GetBookmark(Again.data());
        // A second bookmark taken at the same row must compare as equal to the first.
        ASSERT_EQ(Cursor->CompareBookmarks(Mark.data(), Again.data()), 0);
    }

    void Ranges() {
        const uint8_t Index = static_cast<uint8_t>(kIndexes[Pick(std::size(kIndexes))]);
        Cursor->SetIndexPos(Index);
        // The two rows are drawn independently, so the low end may sort after the high one. The
        // range is then expected to be empty. On the code index, 2 to -1 takes in 2, 1, 0 and -1,
        // while -1 to 2 takes in nothing.
        ItemsRow Low = RandomRow(), High = RandomRow();
        std::vector<uint8_t> Begin(Cursor->RecordSize()), End(Cursor->RecordSize());
        Cursor->InitRecord(Begin.data());
        Cursor->InitRecord(End.data());
        testing::PutKeyFields(*Cursor, Begin.data(), Low);
        testing::PutKeyFields(*Cursor, End.data(), High);
        Cursor->SetRange(false, Begin.data(), 1, End.data(), 1);
        const ModelRow LowRow{Low, 0}, HighRow{High, 0};
        std::vector<int32_t> Expected;
        for (const ModelRow& Row : Ordered(Index))
            if (CompareLeading(Index, Row, LowRow, 1) >= 0 && CompareLeading(Index, Row, HighRow, 1) <= 0)
                Expected.push_back(Row.Row.ID);
        // The count is checked apart from the scan below, as the cursor reports it without the
        // rows being read by the test.
        ASSERT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(Expected.size())) << "range on index " << int(Index);
        std::vector<int32_t> Seen;
        for (const ItemsRow& Row : testing::ScanItems(*Cursor)) Seen.push_back(Row.ID);
        ASSERT_EQ(Seen, Expected) << "range on index " << int(Index);
        if (!Expected.empty()) {
            // Inside a range record numbers start at 1 with the first row of the range, not of the
            // whole index.
            const int32_t Place = static_cast<int32_t>(1 + Pick(static_cast<uint32_t>(Expected.size())));
            ASSERT_TRUE(Cursor->SetToRecordNumber(Place));
            ASSERT_EQ(CurrentID(), Expected[static_cast<size_t>(Place - 1)]);
        }
        // The cursor is shared by the steps, so the range has to go before CheckAll counts the
        // rows of the full table.
        Cursor->ResetRange();
    }

    // --- The check after every step -----------------------------------------------------
    void CheckAll(const std::string& Where) {
        // Every index in its order; the primary one with every value.
        for (int Index : kIndexes) {
            Cursor->SetIndexPos(static_cast<uint8_t>(Index));
            const std::vector<ModelRow> Rows = Ordered(static_cast<uint8_t>(Index));
            ASSERT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(Rows.size())) << Where;
            std::vector<uint8_t> Buffer(Cursor->RecordSize());
            Cursor->SetToBegin();
            size_t At = 0;
            while (Cursor->GetNextRecord(Buffer.data()) == OMBRIX_NONE) {
                // This stops an index with too many entries before Rows[At] would read past the
                // end; the comparison after the loop finds one with too few.
                ASSERT_LT(At, Rows.size()) << Where << " index " << Index;
                if (Index == testing::ixPrimary) {
                    // Full rows are compared on the primary index alone. The other indexes lead to
                    // the same records, so the ID is enough to prove their order.
                    ASSERT_EQ(testing::GetItemsRow(*Cursor, Buffer.data()), Rows[At].Row) << Where;
                    ASSERT_EQ(TOMBRIXCursor::GetRecordID(Buffer.data()), Rows[At].RecordID) << Where;
                } else {
                    int32_t ID = 0;
                    Cursor->GetField(testing::ifID, Buffer.data(), &ID);
                    ASSERT_EQ(ID, Rows[At].Row.ID) << Where << " index " << Index << " entry " << At;
                }
                ++At;
            }
            ASSERT_EQ(At, Rows.size()) << Where << " index " << Index;
        }
        TOMBRIXTableManager& Table = *Cursor->TableManager();
        TOMBRIXIndexFile& File = Table.IndexFile();
        for (int Index : kIndexes) {
            TOMBRIXIndexCheckReport Report;
            ASSERT_TRUE(File.CheckIndexTree(Cursor, static_cast<uint32_t>(Index), Report))
                << Where << " index " << Index << ": " << Report.Problem;
            // Each of these indexes holds one key per row, blank keys included.
            ASSERT_EQ(Report.KeyCount, Model.size()) << Where;
        }
        TOMBRIXIndexCheckReport Pages;
        // The tree checks above take one index at a time, while this call looks at the pages of
        // the index file as a whole.
        ASSERT_TRUE(File.CheckIndexPages(Cursor, Pages)) << Where << ": " << Pages.Problem;
        ASSERT_EQ(Table.RecordCount(), Model.size()) << Where;
        // The record ID and counter values are compared with the highest ones given out, not with
        // the number of rows, as deletes do not lower them.
        ASSERT_EQ(Table.LastRecordID(), LastRecordID) << Where;
        ASSERT_EQ(Table.LastAutoIncID(), LastAutoInc) << Where;
        // The full-text index holds exactly the model's words.
        std::multiset<std::vector<uint8_t>> Expected;
        const std::array<uint8_t, 256> UpperMap = UpperCaseMap(0);
        for (const auto& [ID, Entry] : Model) {
            // The field number is part of the key, so a word found in both fields counts twice.
            // Title "red fox" with note "Red" gives three entries.
            for (const auto& [FieldNum, Text] :
                 {std::pair<uint16_t, std::string>{testing::ifTitle, Entry.Row.Title}, {testing::ifNotes, Entry.Row.Notes}}) {
                for (const std::string& Word : TextWords(Text)) {
                    std::vector<uint8_t> Key(OMBRIX_TEXT_KEY_SIZE);
                    // The keys come from the engine's own builder. The comparison therefore shows
                    // which entries are stored, not that the key layout is right.
                    BuildTextIndexKey(FieldNum, Word, Entry.RecordID, UpperMap.data(), Key.data());
                    Expected.insert(Key);
                }
            }
        }
        // A multiset keeps repeated entries, so a key stored twice is not hidden.
        std::multiset<std::vector<uint8_t>> Stored;
        TOMBRIXIndexLocation Location;
        for (TOMBRIXIndexResult Result = File.FirstEntry(Cursor, OMBRIX_TEXT_INDEX_POS, Location); Result == irOK;
             Result = File.NextEntry(Cursor, OMBRIX_TEXT_INDEX_POS, Location))
            Stored.insert(Location.Key);
        // The sizes are compared first, because a failure here prints two numbers, whereas the
        // comparison of the sets can only say that they differ.
        ASSERT_EQ(Stored.size(), Expected.size()) << Where;
        ASSERT_TRUE(Stored == Expected) << Where << ": the full-text index differs from the model";
    }

    // Declared first and so destroyed last: the session above the files goes away before their
    // directory.
    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"Model"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXCursor* Cursor = nullptr;
    // Shared between steps: GoTo leaves the found record here, and Update and Delete go on working
    // with it.
    std::vector<uint8_t> Record;
    std::mt19937 Random;
    // Keyed by ID, so iterating it gives the order of the primary index, which Delete uses to name
    // the next row.
    std::map<int32_t, ModelRow> Model;
    int32_t LastRecordID = 0;
    int32_t LastAutoInc = 0;
};

TEST_P(CursorModel, RandomStepsAgreeWithTheModelAndTheFilesReadBack) {
    constexpr int kSteps = 700;
    for (int Step = 0; Step < kSteps; ++Step) {
        // Inserts weigh more in the first half, so that the trees grow several levels deep.
        uint32_t Kind = Pick(20);
        // In the first half a third of the steps become inserts outright, and 8 in 20 of the
        // remaining ones are inserts too, about 60 percent together. In the second half the share
        // falls to 40 percent.
        if (Step < kSteps / 2 && Pick(3) == 0) Kind = 0;
        const std::string Where = "seed " + std::to_string(GetParam()) + " step " + std::to_string(Step);
        SCOPED_TRACE(Where);
        if (Kind < 8)
            Insert();
        else if (Kind < 11)
            Update();
        else if (Kind < 13)
            Delete();
        else if (Kind < 15)
            Seek();
        else if (Kind < 17)
            Moves();
        else if (Kind < 18)
            Bookmarks();
        else
            Ranges();
        // A failed ASSERT in a step returns from that step alone. Without this check the run would
        // go on with a model that no longer matches the table.
        if (HasFatalFailure()) return;
        CheckAll(Where + " (kind " + std::to_string(Kind) + ")");
        if (HasFatalFailure()) return;
    }
    // A run that ended with a small table would have tested little, so the size itself is checked.
    EXPECT_GT(Model.size(), 100u);

    // The files as the format readers see them, without the engine's table layer.
    Cursor->Free();
    // Tells TearDown that there is nothing left to free.
    Cursor = nullptr;
    // The database is closed before the files are read back, so that the readers get the finished
    // files and not the state of an open table.
    Session.CloseDatabase(Database);
    Database = nullptr;
    testing::VerifyItemsFiles(Dir.Path().string() + "/Items", [&](const ItemsRow& Row, int32_t RecordID) {
        // The callback answers for one record. The totals passed after it cover rows that the
        // files lack, which the callback would not be asked about.
        auto It = Model.find(Row.ID);
        if (It == Model.end()) return false;
        return It->second.Row == Row && It->second.RecordID == RecordID;
    }, Model.size(), LastRecordID);
}

// Each seed is a test of its own with its own directory and table, so a failure names the seed
// that repeats it.
INSTANTIATE_TEST_SUITE_P(Seeds, CursorModel, ::testing::Values(1u, 7u, 42u, 2024u, 31337u));

}  // namespace
}  // namespace ombrix
