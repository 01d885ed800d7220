// Rowsets read from a cursor in blocks, bound column addresses, and column values read
// whole and in pieces, on an Items table in the in-memory database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/odbc_diag.h"
#include "driver/odbc_rowset.h"
#include "unit/support/driver_items_fixture.h"

namespace ombrix {
namespace {

using testing::ItemsRow;

// Exercises ReadRowset, BoundTarget and GetColumnValue over five Items rows. ReadRowset fills
// Buffers from the fixture's Cursor, and GetColumnValue then converts one field of a record held
// there into the caller's target. A TODBCColumnPosition carries the progress through a long value
// from call to call, so it has to be released with ReleaseColumnPosition before the same value can
// be read from its start again.
class DriverRowset : public testing::DriverItemsFixture {
protected:
    // Row 1's 10000 characters outgrow the piece buffers used below (3999 characters, 3000 wide
    // units), which forces several calls. Row 3's empty text reads back as NULL, and the five
    // characters of the other rows fit an 8-byte buffer.
    std::string NotesOf(int32_t ID) override { return ID == 1 ? std::string(10000, 'x') : (ID == 3 ? "" : "short"); }
    const TOMBRIXFieldDefinition& Field(uint16_t Num) { return *Cursor->GetFieldDefinition(Num); }
    // Reads a rowset of Rows rows, first block.
    int32_t ReadFirst(uint32_t Rows) {
        // The buffers get their row count and record size here, so this has to come before the
        // read.
        Buffers.Reallocate(Rows, Cursor->RecordSize(), Cursor->GetBookmarkSize());
        return ReadRowset(*Cursor, SQL_FETCH_FIRST, 0, nullptr, Buffers);
    }

    TODBCRowsetBuffers Buffers;
};

TEST_F(DriverRowset, BlocksReadInEveryDirection) {
    Buffers.Reallocate(2, Cursor->RecordSize(), Cursor->GetBookmarkSize());
    // Looks into the buffer at call time, so it gives the first ID of the latest rowset. Record
    // numbers count from 1.
    auto FirstID = [&] {
        return LoadLEInt32(FieldValuePtr(Field(testing::ifID), Buffers.Record(1)));
    };
    EXPECT_EQ(ReadRowset(*Cursor, SQL_FETCH_NEXT, 0, nullptr, Buffers), 2);
    EXPECT_EQ(FirstID(), 1);
    EXPECT_EQ(ReadRowset(*Cursor, SQL_FETCH_NEXT, 0, nullptr, Buffers), 2);
    EXPECT_EQ(FirstID(), 3);
    // Five rows in blocks of two give 2, 2 and then 1 row.
    EXPECT_EQ(ReadRowset(*Cursor, SQL_FETCH_NEXT, 0, nullptr, Buffers), 1);
    EXPECT_EQ(FirstID(), 5);
    // Past the end the count is 0, and no ID is checked because the rowset holds no row.
    EXPECT_EQ(ReadRowset(*Cursor, SQL_FETCH_NEXT, 0, nullptr, Buffers), 0);
    EXPECT_EQ(ReadRowset(*Cursor, SQL_FETCH_FIRST, 0, nullptr, Buffers), 2);
    EXPECT_EQ(FirstID(), 1);
    // The last block is a full one, rows 4 and 5, not the single row that reading forward left
    // over.
    EXPECT_EQ(ReadRowset(*Cursor, SQL_FETCH_LAST, 0, nullptr, Buffers), 2);
    EXPECT_EQ(FirstID(), 4);
    EXPECT_EQ(ReadRowset(*Cursor, SQL_FETCH_ABSOLUTE, 3, nullptr, Buffers), 2);
    EXPECT_EQ(FirstID(), 3);
    // Relative to the first row of the rowset in hand (row 3): two rows on.
    std::vector<uint8_t> Bookmark(Buffers.Bookmark(1), Buffers.Bookmark(1) + Buffers.BookmarkSize());
    // The bookmark was copied out first because this read refills Buffers. Row 3 plus 2 is row 5,
    // with no row after it, hence a count of 1.
    EXPECT_EQ(ReadRowset(*Cursor, SQL_FETCH_RELATIVE, 2, Bookmark.data(), Buffers), 1);
    EXPECT_EQ(FirstID(), 5);
    // Offset 0 lands on the bookmarked row itself, although the rowset in hand now starts at row
    // 5.
    EXPECT_EQ(ReadRowset(*Cursor, SQL_FETCH_BOOKMARK, 0, Bookmark.data(), Buffers), 2);
    EXPECT_EQ(FirstID(), 3);
}

// Address arithmetic only: the arrays serve as base addresses and no row is read. BoundTarget
// takes a zero-based row, the row size (0 for column-wise binding) and the bind offset.
TEST_F(DriverRowset, ColumnWiseAndRowWiseAddresses) {
    SQLLEN Indicators[5];
    int32_t Values[5];
    TODBCBoundColumn Column;
    Column.CType = SQL_C_SLONG;
    Column.Data = Values;
    // In column-wise binding this is the distance between two values of the column.
    Column.OctetLength = 4;
    Column.Indicator = Indicators;
    Column.OctetLengthPtr = Indicators;
    // Column-wise: the indicator of row 3 lies 2 x 8 bytes after the first.
    TODBCValueTarget Third = BoundTarget(Column, 2, 0, 0);
    // Both sides are cast to char pointers so that the difference is in bytes; the 8 is the size
    // of a 64-bit SQLLEN.
    EXPECT_EQ(reinterpret_cast<char*>(Third.Indicator) - reinterpret_cast<char*>(Indicators), 2 * 8);
    EXPECT_EQ(reinterpret_cast<char*>(Third.Data) - reinterpret_cast<char*>(Values), 2 * 4);
    // Row-wise with a bind offset: every pointer moves by the row size.
    TODBCValueTarget RowWise = BoundTarget(Column, 2, 24, 100);
    // 2 x 24 + 100 = 148 bytes: the row size replaces the 4-byte and 8-byte element steps, so data
    // and length pointers move alike.
    EXPECT_EQ(reinterpret_cast<char*>(RowWise.Data) - reinterpret_cast<char*>(Values), 2 * 24 + 100);
    EXPECT_EQ(reinterpret_cast<char*>(RowWise.OctetLength) - reinterpret_cast<char*>(Indicators), 2 * 24 + 100);
    // A column without a buffer stays unbound.
    Column.Data = nullptr;
    // Row 1 would otherwise move the null pointer 4 bytes on and make the column look bound.
    EXPECT_EQ(BoundTarget(Column, 1, 0, 0).Data, nullptr);
}

TEST_F(DriverRowset, ConvertsValuesAndNulls) {
    ASSERT_EQ(ReadFirst(3), 3);
    TODBCColumnPosition Position;
    char Text[32];
    SQLLEN Length = 0;
    // Both length pointers lead to the same variable, so Length receives either the byte count or
    // SQL_NULL_DATA.
    TODBCValueTarget Target{SQL_C_CHAR, 0, Text, sizeof(Text), &Length, &Length};
    // The last two arguments are the row and column numbers that a diagnostic record will carry.
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Field(testing::ifAmount), Buffers.Record(1), Position, Target, 1, 4),
              SQL_SUCCESS);
    EXPECT_STREQ(Text, "1.5");
    EXPECT_EQ(Length, 3);
    // The NULL name of row 2: -1, and without an indicator "22002".
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Field(testing::ifName), Buffers.Record(2), Position, Target, 2, 2),
              SQL_SUCCESS);
    EXPECT_EQ(Length, SQL_NULL_DATA);
    TODBCValueTarget NoIndicator{SQL_C_CHAR, 0, Text, sizeof(Text), nullptr, nullptr};
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Field(testing::ifName), Buffers.Record(2), Position, NoIndicator, 2, 2),
              SQL_ERROR);
    EXPECT_EQ(FirstState(), "22002");
    EXPECT_EQ(Area.Diag().Records().front()->FRowNumber, 2);
    EXPECT_EQ(Area.Diag().Records().front()->FColumnNumber, 2);
    // Float 2.5 as a long: 2 with "01S07", recorded with the row and column.
    Area.Diag().ClearAll();
    int32_t Long = 0;
    // The buffer length of 0 does not matter for a fixed-size C type; the call still writes the
    // long and reports 4 bytes.
    TODBCValueTarget LongTarget{SQL_C_SLONG, 0, &Long, 0, &Length, &Length};
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Field(testing::ifAmount), Buffers.Record(2), Position, LongTarget, 2, 4),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Long, 2);
    EXPECT_EQ(Length, 4);
    // The diagnostics were cleared before this step, otherwise the first state would still be
    // "22002".
    EXPECT_EQ(FirstState(), "01S07");
    // A null target buffer: nothing happens.
    TODBCValueTarget Unbound{SQL_C_CHAR, 0, nullptr, 0, &Length, &Length};
    // A marker value: the name of row 2 is NULL, so a call that went on would overwrite 77 with
    // SQL_NULL_DATA.
    Length = 77;
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Field(testing::ifName), Buffers.Record(2), Position, Unbound, 2, 2),
              SQL_SUCCESS);
    EXPECT_EQ(Length, 77);
}

TEST_F(DriverRowset, LongMemoInPieces) {
    ASSERT_EQ(ReadFirst(1), 1);
    TODBCColumnPosition Position;
    std::vector<char> Buffer(4000);
    SQLLEN Length = 0;
    // 4000 bytes hold 3999 characters and the terminating zero.
    TODBCValueTarget Target{SQL_C_CHAR, 0, Buffer.data(), 4000, &Length, &Length};
    const TOMBRIXFieldDefinition& Notes = Field(testing::ifNotes);
    uint8_t* Record = Buffers.Record(1);
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Notes, Record, Position, Target, 1, 7), SQL_SUCCESS_WITH_INFO);
    // Length gives what was left when the call began, not what was delivered: 10000, then 10000 -
    // 3999 = 6001, then 6001 - 3999 = 2002.
    EXPECT_EQ(Length, 10000);
    EXPECT_EQ(std::strlen(Buffer.data()), 3999u);
    EXPECT_EQ(FirstState(), "01004");
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Notes, Record, Position, Target, 1, 7), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Length, 6001);
    EXPECT_EQ(std::strlen(Buffer.data()), 3999u);
    // The last 2002 characters fit, so this piece reports plain success; the end shows as
    // SQL_NO_DATA one call later.
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Notes, Record, Position, Target, 1, 7), SQL_SUCCESS);
    EXPECT_EQ(Length, 2002);
    EXPECT_EQ(std::string(Buffer.data()), std::string(2002, 'x'));
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Notes, Record, Position, Target, 1, 7), SQL_NO_DATA);
    // Reaching the end does not close the blob; it stays open on the cursor until the position is
    // released.
    EXPECT_EQ(Cursor->OpenBlobCount(), 1u);
    ReleaseColumnPosition(*Cursor, Notes, Record, Position);
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    // A zero-length buffer asks for the length only.
    TODBCValueTarget LengthOnly{SQL_C_BINARY, 0, Buffer.data(), 0, &Length, &Length};
    // The release above also reset the position; without it the memo would still count as read to
    // its end.
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Notes, Record, Position, LengthOnly, 1, 7), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Length, 10000);
    ReleaseColumnPosition(*Cursor, Notes, Record, Position);
}

TEST_F(DriverRowset, MemoAsWideTextAndEmptyMemo) {
    ASSERT_EQ(ReadFirst(3), 3);
    const TOMBRIXFieldDefinition& Notes = Field(testing::ifNotes);
    TODBCColumnPosition Position;
    // 3000 units and the zero, so 10000 characters take three full pieces and one of 1000: four
    // calls.
    SQLWCHAR Wide[3001];
    SQLLEN Length = 0;
    TODBCValueTarget Target{SQL_C_WCHAR, 0, Wide, sizeof(Wide), &Length, &Length};
    size_t Units = 0;
    SQLRETURN Result = SQL_SUCCESS_WITH_INFO;
    int Calls = 0;
    while ((Result = GetColumnValue(Area.Diag(), *Cursor, Notes, Buffers.Record(1), Position, Target, 1, 7)) !=
           SQL_NO_DATA) {
        // An error is not SQL_NO_DATA, so without this stop the loop could run forever.
        ASSERT_NE(Result, SQL_ERROR);
        ++Calls;
        for (size_t I = 0; Wide[I] != 0; ++I, ++Units) ASSERT_EQ(Wide[I], u'x');
        if (Result == SQL_SUCCESS_WITH_INFO) {
            // For wide text the remaining length is not given, unlike the exact byte counts of the
            // narrow read.
            EXPECT_EQ(Length, SQL_NO_TOTAL);
        }
    }
    EXPECT_EQ(Units, 10000u);
    EXPECT_EQ(Calls, 4);
    ReleaseColumnPosition(*Cursor, Notes, Buffers.Record(1), Position);
    // Row 3's empty memo is blank: NULL.
    char Text[8];
    TODBCValueTarget Short{SQL_C_CHAR, 0, Text, sizeof(Text), &Length, &Length};
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Notes, Buffers.Record(3), Position, Short, 3, 7), SQL_SUCCESS);
    EXPECT_EQ(Length, SQL_NULL_DATA);
    // Row 2's short memo fits; a memo is no number.
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Notes, Buffers.Record(2), Position, Short, 2, 7), SQL_SUCCESS);
    EXPECT_STREQ(Text, "short");
    EXPECT_EQ(Length, 5);
    // The text read went through the whole memo, so the position is released before the same value
    // is asked for as another type.
    ReleaseColumnPosition(*Cursor, Notes, Buffers.Record(2), Position);
    int32_t Long = 0;
    TODBCValueTarget LongTarget{SQL_C_SLONG, 0, &Long, 0, &Length, &Length};
    Area.Diag().ClearAll();
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Notes, Buffers.Record(2), Position, LongTarget, 2, 7), SQL_ERROR);
    EXPECT_EQ(FirstState(), "07006");
}

TEST_F(DriverRowset, StringLongerThanTheBufferInPieces) {
    ASSERT_EQ(ReadFirst(1), 1);
    const TOMBRIXFieldDefinition& Name = Field(testing::ifName);  // "name1"
    TODBCColumnPosition Position;
    // Two characters and the zero: "name1" arrives as "na", "me" and "1".
    char Text[3];
    SQLLEN Length = 0;
    TODBCValueTarget Target{SQL_C_CHAR, 0, Text, sizeof(Text), &Length, &Length};
    std::string Whole;
    std::vector<SQLLEN> Lengths;
    SQLRETURN Result;
    while ((Result = GetColumnValue(Area.Diag(), *Cursor, Name, Buffers.Record(1), Position, Target, 1, 2)) !=
           SQL_NO_DATA) {
        ASSERT_NE(Result, SQL_ERROR);
        Whole += Text;
        Lengths.push_back(Length);
    }
    EXPECT_EQ(Whole, "name1");
    // Each length is the remainder at the start of its call, so the lengths do not add up to the
    // size of the value.
    EXPECT_EQ(Lengths, (std::vector<SQLLEN>{5, 3, 1}));
    // Once the row's positions are released the value is read from its start again.
    ReleaseColumnPosition(*Cursor, Name, Buffers.Record(1), Position);
    EXPECT_EQ(GetColumnValue(Area.Diag(), *Cursor, Name, Buffers.Record(1), Position, Target, 1, 2),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(Text, "na");
}

TEST_F(DriverRowset, WideStringPiecesFillTheBuffer) {
    // A row whose Title holds a character outside the basic plane.
    Cursor->Free();
    // A fresh cursor takes over the fixture's member, so Field and the reads below use the one
    // that appends the row.
    Cursor = testing::OpenCursor(*Database, Table);
    ItemsRow Row;
    Row.ID = 9;
    // The literal is split because "c" and "d" are hex digits and would otherwise be taken into
    // the \x80 escape.
    Row.Title = "ab\xF0\x9F\x98\x80" "cd";
    testing::AppendItemsRow(*Cursor, Row);
    Buffers.Reallocate(1, Cursor->RecordSize(), Cursor->GetBookmarkSize());
    // With a rowset of one row, the last block is just the appended row.
    ASSERT_EQ(ReadRowset(*Cursor, SQL_FETCH_LAST, 0, nullptr, Buffers), 1);
    const TOMBRIXFieldDefinition& Title = Field(testing::ifTitle);
    TODBCColumnPosition Position;
    char16_t Wide[4];  // three units and the zero
    SQLLEN Length = 0;
    TODBCValueTarget Target{SQL_C_WCHAR, 0, Wide, sizeof(Wide), &Length, &Length};
    std::u16string Whole;
    std::vector<SQLLEN> Lengths;
    SQLRETURN Result;
    while ((Result = GetColumnValue(Area.Diag(), *Cursor, Title, Buffers.Record(1), Position, Target, 1, 5)) !=
           SQL_NO_DATA) {
        ASSERT_NE(Result, SQL_ERROR);
        Whole += Wide;
        Lengths.push_back(Length);
        if (Result == SQL_SUCCESS_WITH_INFO) {
            // The first piece is full even though its third unit is only the first half of the
            // surrogate pair; the second half opens the next piece.
            EXPECT_EQ(std::char_traits<char16_t>::length(Wide), 3u);
        }
    }
    EXPECT_EQ(Whole, u"ab\U0001F600cd");
    // Two letters, a surrogate pair and two letters are 6 units or 12 bytes; after three units 6
    // bytes are left, which fit together with the zero.
    EXPECT_EQ(Lengths, (std::vector<SQLLEN>{12, 6}));
}

TEST(DriverBookmarkCache, NumbersFromOneAndEqualBookmarksShareTheirNumber) {
    TODBCBookmarkCache Cache;
    const uint8_t A[6] = {1, 2, 3, 4, 5, 6};
    // Differs from A in the last byte only, so a comparison that stopped short would give both the
    // same number.
    const uint8_t B[6] = {1, 2, 3, 4, 5, 7};
    EXPECT_EQ(Cache.NumberOf(A, 6), 1u);
    EXPECT_EQ(Cache.NumberOf(B, 6), 2u);
    EXPECT_EQ(Cache.NumberOf(A, 6), 1u);
    EXPECT_EQ(std::memcmp(Cache.Find(2), B, 6), 0);
    // Numbers start at 1, so 0 and anything above the count find nothing.
    EXPECT_EQ(Cache.Find(0), nullptr);
    EXPECT_EQ(Cache.Find(3), nullptr);
    // 200 further distinct bookmarks, told apart by their last byte, make 202 with A and B.
    for (uint8_t I = 0; I < 200; ++I) {
        uint8_t C[6] = {9, 9, 9, 9, 9, I};
        Cache.NumberOf(C, 6);
    }
    EXPECT_EQ(Cache.Count(), 202u);
}

}  // namespace
}  // namespace ombrix
