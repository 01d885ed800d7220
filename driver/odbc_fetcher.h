// The fetching state of a statement and the algorithms of SQLFetch, SQLFetchScroll,
// SQLExtendedFetch, SQLGetData and SQLSetPos over its result cursor.
//
// The statement describes its descriptors afresh for every call (TODBCFetchDescription:
// the ARD's header and bound columns, the IRD's targets, the bookmark settings); the fetcher
// keeps what lives from one call to the next: the rowset's record images and bookmarks, the
// rows read, the current row and the rows SQLSetPos addresses, the piecewise positions of
// the current row's columns, and the cache of bookmark numbers. State checks (which calls a
// statement state allows) are the statement's.
//
// Thread safety: used by one statement, on one thread at a time.
#pragma once

#include <functional>
#include <vector>

#include "driver/odbc_rowset.h"

namespace ombrix {

class TODBCDiag;
class TOMBRIXCursor;

struct TODBCFetchDescription {
    // The ARD header: rows per rowset (the array size, or the SQLExtendedFetch rowset size),
    // bind type (0 column-wise, else the row size) and the value at the bind offset pointer.
    SQLULEN RowsetSize = 1;
    SQLULEN BindType = 0;
    SQLLEN BindOffset = 0;
    // Where the rows read and the row statuses go (either may be nil).
    SQLULEN* RowsFetched = nullptr;
    SQLUSMALLINT* RowStatus = nullptr;
    // The ARD's records 0 (bookmark) to ColumnCount, one per IRD column; an entry with a nil
    // data pointer is unbound.
    const TODBCBoundColumn* Columns = nullptr;
    uint16_t ColumnCount = 0;  // the IRD count
    // The result cursor's field number of each column (entry n - 1 for column n); nil when
    // column n is the cursor's field n.
    const uint16_t* ColumnFields = nullptr;
    bool RetrieveData = true;
    bool UseBookmarks = false;
    bool FixedBookmarks = true;  // fixed 4-byte bookmark numbers, else variable bookmarks
    // SQL_ATTR_ROW_OPERATION_PTR: entries of 1 (SQL_ROW_IGNORE) leave rows out of SQLSetPos.
    const SQLUSMALLINT* RowOperations = nullptr;
    // Single rows of a forward-only cursor are read ReadAhead at a time (the connection's
    // RemoteReadAhead) and handed out one by one.
    bool ForwardOnly = false;
    uint32_t ReadAhead = 1;
};

class TODBCFetcher {
public:
    // SQLFetch / SQLFetchScroll (Extended false) and SQLExtendedFetch (Extended true: a
    // bookmark orientation takes FetchOffset as the bookmark or its number). FetchBookmark is
    // the SQL_ATTR_FETCH_BOOKMARK_PTR value.
    SQLRETURN Fetch(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TODBCFetchDescription& Description,
                    SQLSMALLINT Orientation, SQLLEN FetchOffset, const void* FetchBookmark, bool Extended);
    // SQLGetData of the current row (TargetType already resolved from SQL_ARD_TYPE).
    SQLRETURN GetData(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TODBCFetchDescription& Description,
                      uint16_t ColumnNumber, const TODBCValueTarget& Target);
    // SQLSetPos: SQL_POSITION, SQL_REFRESH, SQL_UPDATE, SQL_DELETE and SQL_ADD. BeforeChange
    // runs before an update, delete or add (the read-only check and the transaction start);
    // Added and Updated rows come back with their new images.
    SQLRETURN SetPos(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TODBCFetchDescription& Description,
                     SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation, const std::function<void()>& BeforeChange);

    // Positioned updates and adds with columns given at execution time (SetPos answered
    // SQL_NEED_DATA): the data pointer of the column that wants data, the pieces SQLPutData
    // gives it (SQL_NULL_DATA for NULL), and the resumption once it has them (answers
    // SQL_NEED_DATA again for the next such column, or the outcome of the operation).
    bool NeedsData() const { return FPending.Active; }
    SQLPOINTER NeedDataValue() const { return FPending.DataValue; }
    SQLSMALLINT NeedDataCType() const { return FPending.CType; }
    // Whether SQLParamData has named the column yet (the first call after SQL_NEED_DATA does).
    bool DataAsked() const { return FPending.Asked; }
    void SetDataAsked() { FPending.Asked = true; }
    void PutColumnData(const void* Data, SQLLEN Length);
    SQLRETURN ResumeChanges(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TODBCFetchDescription& Description);

    // The cursor closes: positions released (their BLOB values closed), buffers and the
    // bookmark cache freed.
    void Close(TOMBRIXCursor* Cursor) noexcept;
    // Releases the current row's piecewise positions.
    void ReleasePositions(TOMBRIXCursor& Cursor) noexcept;

    // The 32-bit bookmark number of the current row (0 when there is none).
    uint32_t CurrentBookmarkNumber(TOMBRIXCursor& Cursor);
    bool HasRowset() const { return FRowsFetched > 0; }
    uint32_t RowsFetched() const { return FRowsFetched; }
    uint32_t CurrentRow() const { return FCurRow; }
    uint32_t RowSetCount() const { return FRowSetCount; }

private:
    // Transfers row Row's bound columns; answers its row status.
    SQLUSMALLINT TransferRow(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TODBCFetchDescription& Description,
                             uint32_t Row);
    SQLRETURN GetBookmarkValue(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TODBCFetchDescription& Description,
                               uint32_t Row, const TODBCValueTarget& Target);
    uint32_t BookmarkNumber(TOMBRIXCursor& Cursor, uint32_t Row);
    // Keeps the column-to-field map of a TODBCFetchDescription for the calls to come.
    void TakeColumnFields(const TODBCFetchDescription& Description);
    const TOMBRIXFieldDefinition* ColumnField(TOMBRIXCursor& Cursor, uint16_t Column) const;
    // The parameter buffer of a positioned update or add of row Row (ARD values over the
    // row's current image for an update): done, a value that does not convert, or a column
    // that wants its data at execution time (FPending names it).
    enum TBuildOutcome : uint8_t { boDone, boError, boNeedData };
    TBuildOutcome BuildParamBuffer(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TODBCFetchDescription& Description,
                                   uint32_t Row, uint32_t BindRow, bool Update);
    // The update or add loop from row FPending.Row on.
    SQLRETURN RunChanges(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TODBCFetchDescription& Description);

    TODBCRowsetBuffers FBuffers;
    // Rows read ahead for single-row forward fetching, and the next one to hand out.
    TODBCRowsetBuffers FAhead;
    uint32_t FAheadCount = 0;
    uint32_t FAheadNext = 0;
    bool FReadAhead = false;
    uint32_t FRowSetCount = 1;
    uint32_t FRowsFetched = 0;
    uint32_t FCurRow = 1;
    uint32_t FStartRow = 1;
    uint32_t FEndRow = 1;
    TODBCBookmarkCache FCachedBookmarks;
    // The piecewise positions of the current row's columns (index = column number).
    std::vector<TODBCColumnPosition> FPositions;
    uint32_t FPositionsRow = 0;  // the row they belong to (0: none)
    // The cursor's field number of each column (index = column number; empty: the same).
    std::vector<uint16_t> FColumnFields;
    // Positioned updates and adds: the parameter buffer and the BLOB values it points at.
    std::vector<uint8_t> FParamBuffer;
    std::vector<std::vector<uint8_t>> FParamBlobs;
    // A positioned update or add in progress: its rows, where it is, and the data given at
    // execution time for the current row's columns.
    struct TColumnData {
        bool HasData = false;
        bool IsNull = false;
        std::vector<uint8_t> Bytes;
    };
    struct TPending {
        bool Active = false;
        bool Asked = false;
        bool Update = false;
        uint32_t Row = 0;
        uint32_t Final = 0;
        uint16_t Column = 0;
        SQLPOINTER DataValue = nullptr;
        SQLSMALLINT CType = SQL_C_DEFAULT;
        SQLRETURN Result = SQL_SUCCESS;
        SQLULEN Processed = 0;
    } FPending;
    std::vector<TColumnData> FColumnData;
};

}  // namespace ombrix
