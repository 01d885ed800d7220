// The fetching machinery under the statement's fetch functions: the rowset's record and
// bookmark buffers read from the result cursor in one block call, the addresses of bound
// columns per row (row-wise and column-wise binding, bind offsets), the getter of one column
// value with piecewise reading of long values, and the cache of variable-size bookmarks
// handed out as numbers.
//
// Nothing here allocates per row or per value: the rowset buffers are kept and reused while
// the rowset size and record size allow, and values are converted straight from the record
// images (BLOB values from the cursor) into the application's buffers.
//
// Thread safety: used by one statement, on one thread at a time.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrix {

class TODBCDiag;
class TOMBRIXCursor;
class TOMBRIXFieldDefinition;

// The rowset's record images and bookmarks, row 1 first.
class TODBCRowsetBuffers {
public:
    // Room for Rows rows (contents undefined); memory is kept when it is large enough.
    void Reallocate(uint32_t Rows, uint32_t RecordSize, uint32_t BookmarkSize);
    void Free();

    uint32_t Rows() const { return FRows; }
    uint32_t RecordSize() const { return FRecordSize; }
    uint32_t BookmarkSize() const { return FBookmarkSize; }
    uint8_t* Records() { return FRecords.data(); }
    uint8_t* Bookmarks() { return FBookmarks.empty() ? nullptr : FBookmarks.data(); }
    // Row is 1-based and at most Rows().
    uint8_t* Record(uint32_t Row) { return FRecords.data() + static_cast<size_t>(Row - 1) * FRecordSize; }
    uint8_t* Bookmark(uint32_t Row) { return FBookmarks.data() + static_cast<size_t>(Row - 1) * FBookmarkSize; }

private:
    std::vector<uint8_t> FRecords;
    std::vector<uint8_t> FBookmarks;
    uint32_t FRows = 0;
    uint32_t FRecordSize = 0;
    uint32_t FBookmarkSize = 0;
};

// Reads a rowset of Buffers.Rows() rows from the cursor with one block call: SQL_FETCH_NEXT,
// FIRST, LAST, PRIOR, ABSOLUTE (Offset is the row number), RELATIVE and BOOKMARK (Offset
// rows from the row of Bookmark). Answers the rows read; engine errors are raised.
int32_t ReadRowset(TOMBRIXCursor& Cursor, SQLSMALLINT Orientation, SQLLEN Offset, const uint8_t* Bookmark,
                   TODBCRowsetBuffers& Buffers);

// The piecewise position of one column of the current row: for BLOB columns whether the
// value is open, its size and the read position; for strings the length and read position.
// All zero when no partial read is in progress.
struct TODBCColumnPosition {
    bool Started = false;   // a piece of the value has been handed out
    bool BlobOpen = false;  // the BLOB value is open in the row's record image
    uint32_t Size = 0;
    uint32_t Pos = 0;
    uint16_t PendingLow = 0;  // wide pieces: the low surrogate the last piece had no room for
};

// Closes the column's BLOB value when it is open and clears the position.
void ReleaseColumnPosition(TOMBRIXCursor& Cursor, const TOMBRIXFieldDefinition& Field, uint8_t* Record,
                           TODBCColumnPosition& Position) noexcept;

// An application buffer for one value.
struct TODBCValueTarget {
    SQLSMALLINT CType = SQL_C_DEFAULT;
    SQLSMALLINT Scale = 0;
    SQLPOINTER Data = nullptr;
    SQLLEN BufferLength = 0;
    SQLLEN* Indicator = nullptr;
    SQLLEN* OctetLength = nullptr;
};

// One bound column as the ARD record gives it.
struct TODBCBoundColumn {
    SQLSMALLINT CType = SQL_C_DEFAULT;
    SQLSMALLINT Scale = 0;
    SQLPOINTER Data = nullptr;
    SQLLEN OctetLength = 0;
    SQLLEN* Indicator = nullptr;
    SQLLEN* OctetLengthPtr = nullptr;
};

// The buffer of a bound column for row RowIndex (0-based) of the rowset: with row-wise
// binding (BindType > 0) every pointer advances by RowIndex * BindType; column-wise the
// data pointer by RowIndex * the octet length and the length pointers by RowIndex *
// sizeof(SQLLEN); all by BindOffset.
TODBCValueTarget BoundTarget(const TODBCBoundColumn& Column, uint32_t RowIndex, SQLULEN BindType, SQLLEN BindOffset);

// Gets one column value of a row into the target and answers SQL_SUCCESS,
// SQL_SUCCESS_WITH_INFO, SQL_NO_DATA or SQL_ERROR, recording warnings and errors in Diag
// with RowNumber and ColumnNumber. Record is the row's image in the rowset (BLOB values are
// opened in it). Long values (BLOB and Memo columns, strings longer than a character or
// binary buffer) are handed out in pieces across calls, Position keeping the place.
SQLRETURN GetColumnValue(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TOMBRIXFieldDefinition& Field, uint8_t* Record,
                         TODBCColumnPosition& Position, const TODBCValueTarget& Target, SQLINTEGER RowNumber,
                         SQLINTEGER ColumnNumber);

// Bookmarks of more than 4 bytes handed out as 32-bit numbers: the number of a bookmark is
// its place in the list, from 1 (0 is never a bookmark number).
class TODBCBookmarkCache {
public:
    // The number of the bookmark, appending it when it is not in the list yet.
    uint32_t NumberOf(const uint8_t* Bookmark, uint32_t Size);
    // The bookmark with that number, or nil.
    const uint8_t* Find(uint32_t Number) const;
    void Clear();
    size_t Count() const { return FSize == 0 ? 0 : FBytes.size() / FSize; }

private:
    std::vector<uint8_t> FBytes;  // the bookmarks one after the other
    uint32_t FSize = 0;
};

}  // namespace ombrix
