// Fetching rowsets into bound columns, SQLGetData of the current row, and positioned
// operations, over a cursor on an Items table (rows 1 to 5; row 2's name is NULL).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/odbc_diag.h"
#include "driver/odbc_fetcher.h"
#include "unit/support/driver_items_fixture.h"

namespace ombrix {
namespace {

using testing::ItemsRow;

class DriverFetcher : public testing::DriverItemsFixture {
protected:
    void SetUp() override {
        DriverItemsFixture::SetUp();
        Columns.resize(Cursor->FieldCount() + 1u);
        Description.Columns = Columns.data();
        Description.ColumnCount = Cursor->FieldCount();
    }
    void TearDown() override {
        Fetcher.Close(Cursor);
        DriverItemsFixture::TearDown();
    }
    SQLRETURN Fetch(SQLSMALLINT Orientation = SQL_FETCH_NEXT, SQLLEN Offset = 0, const void* Bookmark = nullptr,
                    bool Extended = false) {
        Area.Diag().ClearAll();
        return Fetcher.Fetch(Area.Diag(), *Cursor, Description, Orientation, Offset, Bookmark, Extended);
    }
    void Bind(uint16_t Column, SQLSMALLINT CType, void* Data, SQLLEN OctetLength, SQLLEN* Indicator) {
        Columns[Column] = TODBCBoundColumn{CType, 0, Data, OctetLength, Indicator, Indicator};
    }
    std::vector<int32_t> ScanIDs() {
        std::vector<int32_t> IDs;
        for (const ItemsRow& Row : testing::ScanItems(*Cursor)) IDs.push_back(Row.ID);
        return IDs;
    }

    std::vector<TODBCBoundColumn> Columns;
    TODBCFetchDescription Description;
    TODBCFetcher Fetcher;
};

TEST_F(DriverFetcher, ColumnWiseRowsetWithStatusesAndTheEnd) {
    int32_t IDs[3] = {};
    SQLLEN IDInd[3] = {};
    char Names[3][8] = {};
    SQLLEN NameInd[3] = {};
    Bind(testing::ifID, SQL_C_SLONG, IDs, 0, IDInd);
    Bind(testing::ifName, SQL_C_CHAR, Names, 8, NameInd);
    SQLULEN Fetched = 99;
    SQLUSMALLINT Status[3] = {9, 9, 9};
    Description.RowsetSize = 3;
    Description.RowsFetched = &Fetched;
    Description.RowStatus = Status;
    ASSERT_EQ(Fetch(), SQL_SUCCESS);
    EXPECT_EQ(Fetched, 3u);
    EXPECT_EQ(IDs[0], 1);
    EXPECT_EQ(IDs[2], 3);
    EXPECT_STREQ(Names[0], "name1");
    EXPECT_EQ(NameInd[1], SQL_NULL_DATA);
    EXPECT_STREQ(Names[2], "name3");
    EXPECT_EQ(NameInd[2], 5);
    // A 3-row rowset over the last 2 rows: statuses 0, 0, 3.
    ASSERT_EQ(Fetch(), SQL_SUCCESS);
    EXPECT_EQ(Fetched, 2u);
    EXPECT_EQ(IDs[1], 5);
    EXPECT_EQ(Status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(Status[1], SQL_ROW_SUCCESS);
    EXPECT_EQ(Status[2], SQL_ROW_NOROW);
    // Past the end: SQL_NO_DATA, the status array untouched.
    Status[0] = 7;
    EXPECT_EQ(Fetch(), SQL_NO_DATA);
    EXPECT_EQ(Fetched, 0u);
    EXPECT_EQ(Status[0], 7);
}

TEST_F(DriverFetcher, RowWiseBindingWithBindOffset) {
    struct TRow {
        int32_t ID;
        SQLLEN IDInd;
        double Amount;
        SQLLEN AmountInd;
    };
    TRow Block[4] = {};
    // The addresses are given for the block's first row; the bind offset moves them one on.
    TRow* Rows = Block + 1;
    Bind(testing::ifID, SQL_C_SLONG, &Block[0].ID, 0, &Block[0].IDInd);
    Bind(testing::ifAmount, SQL_C_DOUBLE, &Block[0].Amount, 0, &Block[0].AmountInd);
    Description.RowsetSize = 3;
    Description.BindType = sizeof(TRow);
    Description.BindOffset = sizeof(TRow);
    ASSERT_EQ(Fetch(SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS);
    EXPECT_EQ(Rows[0].ID, 2);
    EXPECT_EQ(Rows[2].ID, 4);
    EXPECT_DOUBLE_EQ(Rows[1].Amount, 3.5);
    EXPECT_EQ(Rows[1].AmountInd, 8);
    EXPECT_EQ(Block[0].ID, 0);
}

TEST_F(DriverFetcher, AFailingRowIsMarkedAndTheOthersTransferred) {
    char Names[3][8] = {};
    Bind(testing::ifName, SQL_C_CHAR, Names, 8, nullptr);  // no indicator for row 2's NULL
    SQLUSMALLINT Status[3] = {};
    Description.RowsetSize = 3;
    Description.RowStatus = Status;
    EXPECT_EQ(Fetch(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(Status[1], SQL_ROW_ERROR);
    EXPECT_EQ(Status[2], SQL_ROW_SUCCESS);
    EXPECT_STREQ(Names[2], "name3");
    EXPECT_EQ(FirstState(), "22002");
    EXPECT_EQ(Area.Diag().Records().front()->FRowNumber, 2);
    // A single-row fetch whose row fails is an error.
    Description.RowsetSize = 1;
    EXPECT_EQ(Fetch(SQL_FETCH_ABSOLUTE, 2), SQL_ERROR);
    // A truncated value makes its row a success with information.
    char Short[3];
    SQLLEN Ind = 0;
    Bind(testing::ifName, SQL_C_CHAR, Short, 3, &Ind);
    EXPECT_EQ(Fetch(SQL_FETCH_FIRST), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Status[0], SQL_ROW_SUCCESS_WITH_INFO);
    EXPECT_STREQ(Short, "na");
    EXPECT_EQ(Ind, 5);
}

TEST_F(DriverFetcher, ScrollingAndBookmarks) {
    int32_t ID = 0;
    SQLLEN Ind = 0;
    Bind(testing::ifID, SQL_C_SLONG, &ID, 0, &Ind);
    // Relative before any rowset: "HY111".
    EXPECT_EQ(Fetch(SQL_FETCH_RELATIVE, 1), SQL_ERROR);
    EXPECT_EQ(FirstState(), "HY111");
    EXPECT_EQ(Fetch(SQL_FETCH_LAST), SQL_SUCCESS);
    EXPECT_EQ(ID, 5);
    EXPECT_EQ(Fetch(SQL_FETCH_PRIOR), SQL_SUCCESS);
    EXPECT_EQ(ID, 4);
    EXPECT_EQ(Fetch(SQL_FETCH_RELATIVE, -2), SQL_SUCCESS);
    EXPECT_EQ(ID, 2);
    EXPECT_EQ(Fetch(SQL_FETCH_FIRST), SQL_SUCCESS);
    EXPECT_EQ(ID, 1);
    EXPECT_EQ(Fetch(99), SQL_ERROR);
    EXPECT_EQ(FirstState(), "HYC00");
    // Fixed bookmarks: the bookmark column, then a fetch by it.
    Description.UseBookmarks = true;
    uint64_t Bookmark = 0;
    SQLLEN BookmarkInd = 0;
    Bind(0, SQL_C_UBIGINT, &Bookmark, 0, &BookmarkInd);
    ASSERT_EQ(Fetch(SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
    EXPECT_EQ(ID, 3);
    EXPECT_EQ(BookmarkInd, 8);
    EXPECT_EQ(Bookmark, Fetcher.CurrentBookmarkNumber(*Cursor));
    const uint64_t Third = Bookmark;
    ASSERT_EQ(Fetch(SQL_FETCH_FIRST), SQL_SUCCESS);
    ASSERT_EQ(Fetch(SQL_FETCH_BOOKMARK, 1, &Third), SQL_SUCCESS);
    EXPECT_EQ(ID, 4);
    ASSERT_EQ(Fetch(SQL_FETCH_BOOKMARK, static_cast<SQLLEN>(Third), nullptr, true), SQL_SUCCESS);
    EXPECT_EQ(ID, 3);
    EXPECT_EQ(Fetch(SQL_FETCH_BOOKMARK, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(FirstState(), "HY111");
    // A bookmark column of another type: "07006".
    Bind(0, SQL_C_SLONG, &Bookmark, 0, &BookmarkInd);
    EXPECT_EQ(Fetch(SQL_FETCH_FIRST), SQL_ERROR);
    EXPECT_EQ(FirstState(), "07006");
}

TEST_F(DriverFetcher, SingleForwardRowsAreReadAheadAndALargerRowsetFollowsTheCurrentRow) {
    int32_t IDs[2] = {};
    SQLLEN Ind[2] = {};
    Bind(testing::ifID, SQL_C_SLONG, IDs, 0, Ind);
    Description.ForwardOnly = true;
    Description.ReadAhead = 3;
    ASSERT_EQ(Fetch(), SQL_SUCCESS);
    EXPECT_EQ(IDs[0], 1);
    // The cursor has gone on by the rows read ahead.
    int32_t CursorID = 0;
    Cursor->GetField(testing::ifID, Cursor->CurrentRecordBuffer(), &CursorID);
    EXPECT_EQ(CursorID, 3);
    ASSERT_EQ(Fetch(), SQL_SUCCESS);
    EXPECT_EQ(IDs[0], 2);
    // A rowset of two ends the read-ahead and goes on after row 2.
    Description.RowsetSize = 2;
    ASSERT_EQ(Fetch(), SQL_SUCCESS);
    EXPECT_EQ(IDs[0], 3);
    EXPECT_EQ(IDs[1], 4);
    Description.RowsetSize = 1;
    ASSERT_EQ(Fetch(), SQL_SUCCESS);
    EXPECT_EQ(IDs[0], 5);
    EXPECT_EQ(Fetch(), SQL_NO_DATA);
    EXPECT_EQ(Fetch(), SQL_NO_DATA);
}

TEST_F(DriverFetcher, VariableBookmarksAreTheirBytes) {
    int32_t ID = 0;
    SQLLEN Ind = 0;
    Bind(testing::ifID, SQL_C_SLONG, &ID, 0, &Ind);
    Description.UseBookmarks = true;
    Description.FixedBookmarks = false;
    std::vector<uint8_t> Bookmark(64);
    SQLLEN BookmarkLength = 0;
    Bind(0, SQL_C_BINARY, Bookmark.data(), static_cast<SQLLEN>(Bookmark.size()), &BookmarkLength);
    ASSERT_EQ(Fetch(SQL_FETCH_ABSOLUTE, 4), SQL_SUCCESS);
    EXPECT_EQ(BookmarkLength, Cursor->GetBookmarkSize());
    const std::vector<uint8_t> Fourth(Bookmark.begin(), Bookmark.begin() + BookmarkLength);
    ASSERT_EQ(Fetch(SQL_FETCH_FIRST), SQL_SUCCESS);
    EXPECT_EQ(ID, 1);
    ASSERT_EQ(Fetch(SQL_FETCH_BOOKMARK, -1, Fourth.data()), SQL_SUCCESS);
    EXPECT_EQ(ID, 3);
    // As a number it is no variable bookmark.
    uint64_t Number = 0;
    Bind(0, SQL_C_UBIGINT, &Number, 0, &BookmarkLength);
    EXPECT_EQ(Fetch(SQL_FETCH_FIRST), SQL_ERROR);
    EXPECT_EQ(FirstState(), "07006");
}

TEST_F(DriverFetcher, GetDataInAnyOrderAndInPieces) {
    ASSERT_EQ(Fetch(), SQL_SUCCESS);
    auto GetData = [&](uint16_t Column, const TODBCValueTarget& Target) {
        Area.Diag().ClearAll();
        return Fetcher.GetData(Area.Diag(), *Cursor, Description, Column, Target);
    };
    char Text[4];
    SQLLEN Ind = 0;
    TODBCValueTarget Notes{SQL_C_CHAR, 0, Text, sizeof(Text), &Ind, &Ind};
    EXPECT_EQ(GetData(testing::ifNotes, Notes), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(Text, "not");
    EXPECT_EQ(Ind, 5);
    // Another column meanwhile keeps the memo's place.
    int32_t ID = 0;
    TODBCValueTarget IDTarget{SQL_C_SLONG, 0, &ID, 0, &Ind, &Ind};
    EXPECT_EQ(GetData(testing::ifID, IDTarget), SQL_SUCCESS);
    EXPECT_EQ(ID, 1);
    EXPECT_EQ(GetData(testing::ifNotes, Notes), SQL_SUCCESS);
    EXPECT_STREQ(Text, "e1");
    EXPECT_EQ(Ind, 2);
    EXPECT_EQ(GetData(testing::ifNotes, Notes), SQL_NO_DATA);
    EXPECT_EQ(GetData(99, Notes), SQL_ERROR);
    EXPECT_EQ(FirstState(), "07009");
    // Without bookmarks column 0 is no column.
    EXPECT_EQ(GetData(0, IDTarget), SQL_ERROR);
    EXPECT_EQ(FirstState(), "07009");
    // The next fetch closes the memo.
    ASSERT_EQ(Fetch(), SQL_SUCCESS);
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
}

TEST_F(DriverFetcher, SetPosPositionRefreshUpdateDeleteAdd) {
    int32_t IDs[2] = {};
    SQLLEN IDInd[2] = {};
    char Names[2][12] = {};
    SQLLEN NameInd[2] = {};
    Bind(testing::ifID, SQL_C_SLONG, IDs, 0, IDInd);
    Bind(testing::ifName, SQL_C_CHAR, Names, 12, NameInd);
    SQLUSMALLINT Status[2] = {};
    Description.RowsetSize = 2;
    Description.RowStatus = Status;
    ASSERT_EQ(Fetch(), SQL_SUCCESS);
    auto SetPos = [&](SQLSETPOSIROW Row, SQLUSMALLINT Operation) {
        Area.Diag().ClearAll();
        return Fetcher.SetPos(Area.Diag(), *Cursor, Description, Row, Operation, nullptr);
    };
    EXPECT_EQ(SetPos(3, SQL_POSITION), SQL_ERROR);
    EXPECT_EQ(FirstState(), "HY107");
    EXPECT_EQ(SetPos(2, SQL_POSITION), SQL_SUCCESS);
    EXPECT_EQ(Fetcher.CurrentRow(), 2u);
    // Update row 1's name through its bound buffer; the other fields (and the memo) stay.
    std::strcpy(Names[0], "renamed");
    NameInd[0] = SQL_NTS;
    EXPECT_EQ(SetPos(1, SQL_UPDATE), SQL_SUCCESS);
    EXPECT_EQ(Status[0], SQL_ROW_UPDATED);
    std::vector<ItemsRow> Rows = testing::ScanItems(*Cursor);
    ASSERT_EQ(Rows.size(), 5u);
    EXPECT_EQ(Rows[0].Name, "renamed");
    EXPECT_EQ(Rows[0].Notes, "note1");
    EXPECT_EQ(Rows[0].Code, 10);
    // Refresh reads the rows again into the bound buffers.
    std::strcpy(Names[0], "scribbled");
    EXPECT_EQ(SetPos(0, SQL_REFRESH), SQL_SUCCESS);
    EXPECT_STREQ(Names[0], "renamed");
    EXPECT_EQ(NameInd[1], SQL_NULL_DATA);
    // Delete row 2; refreshing it then finds it gone.
    EXPECT_EQ(SetPos(2, SQL_DELETE), SQL_SUCCESS);
    EXPECT_EQ(ScanIDs(), (std::vector<int32_t>{1, 3, 4, 5}));
    EXPECT_EQ(SetPos(2, SQL_REFRESH), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Status[1], SQL_ROW_DELETED);
    // Add one row from the first element of the bound arrays.
    IDs[0] = 9;
    std::strcpy(Names[0], "added");
    NameInd[0] = SQL_NTS;
    IDInd[0] = 4;
    EXPECT_EQ(SetPos(1, SQL_ADD), SQL_SUCCESS);
    EXPECT_EQ(ScanIDs(), (std::vector<int32_t>{1, 3, 4, 5, 9}));
    // A key violation marks the row and reports the engine error.
    EXPECT_EQ(SetPos(1, SQL_ADD), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Status[0], SQL_ROW_ERROR);
    ASSERT_FALSE(Area.Diag().Records().empty());
    EXPECT_EQ(Area.Diag().Records().front()->FNativeErrorCode, 9729);
}

TEST_F(DriverFetcher, ColumnsMapToTheCursorFieldsTheyShow) {
    // Two columns: the cursor's Code field as column 1 and its ID as column 2.
    const uint16_t Fields[2] = {testing::ifCode, testing::ifID};
    Description.ColumnFields = Fields;
    Description.ColumnCount = 2;
    int16_t Code = 0;
    int32_t ID = 0;
    SQLLEN Ind[2] = {};
    Bind(1, SQL_C_SSHORT, &Code, 0, &Ind[0]);
    Bind(2, SQL_C_SLONG, &ID, 0, &Ind[1]);
    ASSERT_EQ(Fetch(SQL_FETCH_ABSOLUTE, 4), SQL_SUCCESS);
    EXPECT_EQ(Code, 40);
    EXPECT_EQ(ID, 4);
    char Text[8];
    SQLLEN Length = 0;
    TODBCValueTarget Target{SQL_C_CHAR, 0, Text, sizeof(Text), &Length, &Length};
    EXPECT_EQ(Fetcher.GetData(Area.Diag(), *Cursor, Description, 1, Target), SQL_SUCCESS);
    EXPECT_STREQ(Text, "40");
    EXPECT_EQ(Fetcher.GetData(Area.Diag(), *Cursor, Description, 3, Target), SQL_ERROR);
    // A positioned update writes column 1 into the Code field and keeps the rest.
    Code = 41;
    EXPECT_EQ(Fetcher.SetPos(Area.Diag(), *Cursor, Description, 1, SQL_UPDATE, nullptr), SQL_SUCCESS);
    const std::vector<ItemsRow> Rows = testing::ScanItems(*Cursor);
    EXPECT_EQ(Rows[3].Code, 41);
    EXPECT_EQ(Rows[3].ID, 4);
    EXPECT_EQ(Rows[3].Name, "name4");
}

}  // namespace
}  // namespace ombrix
