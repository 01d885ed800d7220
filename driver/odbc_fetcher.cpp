/*
 * Moves rows between an engine cursor and the application's bound buffers. A fetch reads record
 * images and bookmarks into FBuffers and converts each row into its targets; GetData and SetPos
 * then work on the same images. Updates and adds go the other way: each row's bound values become
 * a parameter buffer for the cursor. If a value is to come at execution time, the loop stops with
 * its place in FPending, PutColumnData gathers the value and ResumeChanges goes on. Open column
 * positions depend on the buffers and the column map, so they are released before either is
 * replaced.
 */
#include "driver/odbc_fetcher.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "driver/odbc_convert.h"
#include "driver/odbc_diag.h"
#include "engine/core/ombrix_errors.h"
#include "engine/cursor/ombrix_cursor.h"

namespace ombrix {

namespace {

constexpr const char* kInvalidBookmark = "Invalid bookmark value";

// Guard answers with the return code held in the diagnostic area, so the result has to be stored
// there as well. Called last, it replaces whatever the records of single rows have set.
SQLRETURN Finish(TODBCDiag& Diag, SQLRETURN Result) {
    Diag.SetReturnCode(Result);
    return Result;
}

// Records the error and returns SQL_ERROR without settling the return code of the whole call;
// callers that end the call wrap it in Finish, while row transfers turn it into a row status.
SQLRETURN Fail(TODBCDiag& Diag, const char* State, const char* Text, SQLINTEGER Row = SQL_ROW_NUMBER_UNKNOWN,
               SQLINTEGER Column = SQL_COLUMN_NUMBER_UNKNOWN) {
    Diag.SetError(State, Text, Row, Column);
    return SQL_ERROR;
}

// Records the engine error with that code (a row status of a row-set operation).
void RecordEngineError(TODBCDiag& Diag, uint32_t Code) {
    // The exception is only made, not thrown, so that a status code goes through the same mapping
    // as an engine error that was caught.
    Diag.ProcessError(std::make_exception_ptr(EOMBRIXEngineError(static_cast<uint16_t>(Code))));
}

// The row status of a record block entry that was not read or written: its engine error is
// recorded; a record gone is a deleted row, any other failure an error.
SQLUSMALLINT FailedRowStatus(TODBCDiag& Diag, const uint8_t* Record) {
    // In an entry that failed, the record number field carries the engine's error code.
    RecordEngineError(Diag, TOMBRIXCursor::GetRecordNo(Record));
    return TOMBRIXCursor::GetRecordStatus(Record) == rbGone ? SQL_ROW_DELETED : SQL_ROW_ERROR;
}

// The bound column with its element size settled: a fixed-size C type bound without an
// octet length steps through column-wise arrays by the width of that C type.
TODBCBoundColumn Settled(const TODBCBoundColumn& Column, const TOMBRIXFieldDefinition* Field) {
    TODBCBoundColumn Result = Column;
    // With a size of 0, all rows of a column-wise array would land on the same address. A column
    // bound as SQL_C_SLONG with length 0 gets 4, so its third row lies 8 bytes in. A type of
    // variable size keeps the 0.
    if (Result.OctetLength == 0) {
        SQLSMALLINT CType = Result.CType;
        // The default type can be resolved only with the field at hand, as it follows from the
        // field's data type and subtype.
        if (CType == SQL_C_DEFAULT && Field != nullptr) CType = DefaultCType(Field->DataType(), Field->SubType());
        if (!IsVariableCType(CType)) Result.OctetLength = CTypeSize(CType);
    }
    return Result;
}

}  // namespace

// ---------------------------------------------------------------------------------------

void TODBCFetcher::TakeColumnFields(const TODBCFetchDescription& Description) {
    // An empty map tells ColumnField that result column n is simply the field at position n.
    if (Description.ColumnFields == nullptr) {
        FColumnFields.clear();
        return;
    }
    // Entry 0 is a filler, so that the column number is the index: the fields {3, 1} are stored as
    // {0, 3, 1}, and column 1 finds field 3.
    FColumnFields.resize(static_cast<size_t>(Description.ColumnCount) + 1);
    FColumnFields[0] = 0;
    for (uint16_t Column = 1; Column <= Description.ColumnCount; ++Column)
        FColumnFields[Column] = Description.ColumnFields[Column - 1];
}

// Without a map the column is a position in the cursor; with one it is translated to a field
// number. A column beyond the map gives null, which callers must check.
const TOMBRIXFieldDefinition* TODBCFetcher::ColumnField(TOMBRIXCursor& Cursor, uint16_t Column) const {
    if (FColumnFields.empty()) return Cursor.GetFieldDefinitionByPos(Column);
    if (Column >= FColumnFields.size()) return nullptr;
    return Cursor.GetFieldDefinition(FColumnFields[Column]);
}

// Ends partial reads of the row they belong to, including BLOBs left open on its record. It needs
// that record and the column map as they were when the reads began, so it must run before the
// buffers or FColumnFields change.
void TODBCFetcher::ReleasePositions(TOMBRIXCursor& Cursor) noexcept {
    if (FPositionsRow != 0 && FPositionsRow <= FBuffers.Rows()) {
        uint8_t* Record = FBuffers.Record(FPositionsRow);
        // Starts at 1, because the bookmark column has no field and opens nothing on the cursor.
        for (size_t Column = 1; Column < FPositions.size(); ++Column) {
            if (FPositions[Column].Started || FPositions[Column].BlobOpen) {
                const TOMBRIXFieldDefinition* Field = ColumnField(Cursor, static_cast<uint16_t>(Column));
                if (Field != nullptr) ReleaseColumnPosition(Cursor, *Field, Record, FPositions[Column]);
            }
            FPositions[Column] = TODBCColumnPosition{};
        }
    }
    // This also clears the entries when the row is no longer within the buffers and the loop above
    // did not run.
    for (TODBCColumnPosition& Position : FPositions) Position = TODBCColumnPosition{};
    FPositionsRow = 0;
}

// Returns the fetcher to its state before the first fetch. The positions go first, while the
// record they refer to is still in memory; without a cursor they are merely forgotten.
void TODBCFetcher::Close(TOMBRIXCursor* Cursor) noexcept {
    if (Cursor != nullptr) ReleasePositions(*Cursor);
    FPositions.clear();
    FPositionsRow = 0;
    FBuffers.Free();
    FCachedBookmarks.Clear();
    FParamBuffer = {};
    FParamBlobs = {};
    FPending = TPending{};
    FColumnData = {};
    FAhead.Free();
    FAheadCount = FAheadNext = 0;
    FReadAhead = false;
    FRowsFetched = 0;
    FCurRow = FStartRow = FEndRow = 1;
}

// Gives a bookmark as a 32-bit number. A bookmark of 4 bytes is that number in little-endian
// order; for one of another size the cache supplies a number, which Fetch later looks up again.
// Close clears the cache, so such numbers do not outlast it.
uint32_t TODBCFetcher::BookmarkNumber(TOMBRIXCursor& Cursor, uint32_t Row) {
    static_cast<void>(Cursor);
    const uint32_t Size = FBuffers.BookmarkSize();
    const uint8_t* Bookmark = FBuffers.Bookmark(Row);
    if (Size == 4) return LoadLE32(Bookmark);
    return FCachedBookmarks.NumberOf(Bookmark, Size);
}

uint32_t TODBCFetcher::CurrentBookmarkNumber(TOMBRIXCursor& Cursor) {
    // 0 means that there is no current row; the current row can also lie past the rows read,
    // because SetPos compares it only with the rowset size.
    if (FRowsFetched == 0 || FCurRow == 0 || FCurRow > FRowsFetched) return 0;
    return BookmarkNumber(Cursor, FCurRow);
}

// Writes the bookmark of a row as a number when fixed bookmarks are asked for, otherwise as its
// raw bytes. Errors are recorded with column 0.
SQLRETURN TODBCFetcher::GetBookmarkValue(TODBCDiag& Diag, TOMBRIXCursor& Cursor,
                                         const TODBCFetchDescription& Description, uint32_t Row,
                                         const TODBCValueTarget& Target) {
    if (Target.Data == nullptr) return SQL_SUCCESS;
    // Cleared before the checks, so that a refused request does not leave an old length behind.
    if (Target.Indicator != nullptr) *Target.Indicator = 0;
    if (Target.OctetLength != nullptr) *Target.OctetLength = 0;
    if (!Description.UseBookmarks) return Fail(Diag, "07009", "Invalid descriptor index", static_cast<SQLINTEGER>(Row), 0);
    SQLLEN Length = 0;
    if (Description.FixedBookmarks) {
        // The bookmark number, in the width of the C type (SQL_C_BOOKMARK is the unsigned
        // 64-bit type; a 32-bit unsigned buffer is taken as well).
        const uint32_t Number = BookmarkNumber(Cursor, Row);
        if (Target.CType == SQL_C_UBIGINT) {
            const uint64_t Value = Number;
            std::memcpy(Target.Data, &Value, 8);
            Length = 8;
        } else if (Target.CType == SQL_C_ULONG) {
            std::memcpy(Target.Data, &Number, 4);
            Length = 4;
        } else {
            return Fail(Diag, "07006", "Restricted data type attribute violation", static_cast<SQLINTEGER>(Row), 0);
        }
    } else {
        if (Target.CType != SQL_C_BINARY)
            return Fail(Diag, "07006", "Restricted data type attribute violation", static_cast<SQLINTEGER>(Row), 0);
        const uint32_t Size = FBuffers.BookmarkSize();
        // A buffer length of 0 or less copies nothing, yet the full size is still reported. With a
        // bookmark of 16 bytes and a buffer of 10, 10 bytes are copied, the length says 16 and the
        // warning 01004 is recorded.
        const size_t Kept = Target.BufferLength > 0 ? std::min<size_t>(Size, static_cast<size_t>(Target.BufferLength)) : 0;
        if (Kept > 0) std::memcpy(Target.Data, FBuffers.Bookmark(Row), Kept);
        Length = Size;
        if (Kept < Size) Diag.SetSuccessInfo("01004", "String data, right truncated", static_cast<SQLINTEGER>(Row), 0);
    }
    if (Target.OctetLength != nullptr) *Target.OctetLength = Length;
    // With one shared variable the length just written must stand; a separate indicator gets 0 for
    // not null.
    if (Target.Indicator != nullptr && Target.Indicator != Target.OctetLength) *Target.Indicator = 0;
    // The truncation test again, now for the return value: only raw bookmarks can be cut.
    return Length > 0 && !Description.FixedBookmarks && static_cast<SQLLEN>(FBuffers.BookmarkSize()) > Target.BufferLength
               ? SQL_SUCCESS_WITH_INFO
               : SQL_SUCCESS;
}

// Converts one buffered row into the bound targets and returns a row status, not a return code.
// The reason for a failure is left in the diagnostic area.
SQLUSMALLINT TODBCFetcher::TransferRow(TODBCDiag& Diag, TOMBRIXCursor& Cursor,
                                       const TODBCFetchDescription& Description, uint32_t Row) {
    // If the area has grown by the end although nothing failed, the row has warnings.
    const size_t RecordsBefore = Diag.Records().size();
    bool Failed = false;
    // Buffer rows count from 1, the application's arrays from 0.
    const uint32_t RowIndex = Row - 1;
    if (Description.UseBookmarks && Description.Columns != nullptr && Description.Columns[0].Data != nullptr) {
        const TODBCValueTarget Target =
            BoundTarget(Description.Columns[0], RowIndex, Description.BindType, Description.BindOffset);
        Failed = GetBookmarkValue(Diag, Cursor, Description, Row, Target) == SQL_ERROR;
    }
    // A row whose bookmark failed is not transferred further. With data retrieval switched off,
    // the bookmark is all that is written.
    if (!Failed && Description.RetrieveData && Description.Columns != nullptr) {
        uint8_t* Record = FBuffers.Record(Row);
        if (FPositions.size() < static_cast<size_t>(Description.ColumnCount) + 1)
            FPositions.resize(static_cast<size_t>(Description.ColumnCount) + 1);
        // Set before the first value is read, so that ReleasePositions can find the record even if
        // a conversion ends in an exception.
        FPositionsRow = Row;
        // The first column that fails ends the row; the columns before it have already been
        // written to the application's buffers.
        for (uint16_t Column = 1; Column <= Description.ColumnCount && !Failed; ++Column) {
            const TODBCBoundColumn& Bound = Description.Columns[Column];
            if (Bound.Data == nullptr) continue;
            const TOMBRIXFieldDefinition* Field = ColumnField(Cursor, Column);
            if (Field == nullptr) continue;
            const TODBCValueTarget Target =
                BoundTarget(Settled(Bound, Field), RowIndex, Description.BindType, Description.BindOffset);
            try {
                Failed = GetColumnValue(Diag, Cursor, *Field, Record, FPositions[Column], Target,
                                        static_cast<SQLINTEGER>(Row), Column) == SQL_ERROR;
            } catch (...) {
                // An engine error while reading one value fails that row only.
                Diag.ProcessError(std::current_exception());
                Failed = true;
            }
        }
        // Bound values are read in one go. Releasing them here closes their BLOBs and lets a later
        // GetData start each column from its beginning.
        ReleasePositions(Cursor);
    }
    if (Failed) return SQL_ROW_ERROR;
    return Diag.Records().size() > RecordsBefore ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
}

// Settles the starting bookmark first, then replaces the rowset, reads it from the cursor or the
// rows read ahead, and transfers it row by row. Requests refused in the first part leave the
// former rowset usable.
SQLRETURN TODBCFetcher::Fetch(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TODBCFetchDescription& Description,
                              SQLSMALLINT Orientation, SQLLEN FetchOffset, const void* FetchBookmark, bool Extended) {
    switch (Orientation) {
    case SQL_FETCH_NEXT:
    case SQL_FETCH_FIRST:
    case SQL_FETCH_LAST:
    case SQL_FETCH_PRIOR:
    case SQL_FETCH_ABSOLUTE:
    case SQL_FETCH_RELATIVE:
    case SQL_FETCH_BOOKMARK: break;
    default: return Finish(Diag, Fail(Diag, "HYC00", "Optional feature not implemented"));
    }
    // The rowset is held in memory; a size beyond 2^20 rows is taken as that many.
    const uint32_t Rows =
        static_cast<uint32_t>(std::clamp<SQLULEN>(Description.RowsetSize, 1, static_cast<SQLULEN>(1) << 20));
    const uint32_t BookmarkSize = Cursor.GetBookmarkSize();

    // The bookmark a relative or bookmark fetch starts from, copied before the rowset goes.
    std::vector<uint8_t> Start;
    SQLLEN Offset = FetchOffset;
    if (Orientation == SQL_FETCH_RELATIVE) {
        if (FRowsFetched == 0) return Finish(Diag, Fail(Diag, "HY111", kInvalidBookmark));
        // A relative fetch counts from the first row of the rowset, not from the current row that
        // SetPos may have moved.
        Start.assign(FBuffers.Bookmark(1), FBuffers.Bookmark(1) + BookmarkSize);
    } else if (Orientation == SQL_FETCH_BOOKMARK) {
        const uint8_t* Bookmark = nullptr;
        uint8_t Fixed[4];
        uint32_t Number = 0;
        // SQLExtendedFetch passes bookmarks as numbers whatever the statement's bookmark setting.
        bool ByNumber = Description.FixedBookmarks || Extended;
        if (Extended) {
            // The number arrives in the offset argument, which therefore no longer means a
            // distance.
            Number = static_cast<uint32_t>(FetchOffset);
            Offset = 0;
        } else if (FetchBookmark != nullptr && ByNumber) {
            std::memcpy(&Number, FetchBookmark, 4);
        }
        if (ByNumber) {
            if (BookmarkSize == 4) {
                // Same byte order as BookmarkNumber reads, so that a number handed out leads back
                // to its row.
                StoreLE32(Fixed, Number);
                Bookmark = Fixed;
                // Without this a missing bookmark pointer would pass as bookmark number 0.
                if (!Extended && FetchBookmark == nullptr) Bookmark = nullptr;
            } else {
                // Longer bookmarks cannot be rebuilt from a number; they have to be in the cache
                // that BookmarkNumber fills.
                Bookmark = FCachedBookmarks.Find(Number);
            }
        } else {
            Bookmark = static_cast<const uint8_t*>(FetchBookmark);
        }
        if (Bookmark == nullptr) return Finish(Diag, Fail(Diag, "HY111", kInvalidBookmark));
        Start.assign(Bookmark, Bookmark + BookmarkSize);
    }

    // Zeroed before the engine is called, so that an exception does not leave the count of an
    // earlier fetch.
    if (Description.RowsFetched != nullptr) *Description.RowsFetched = 0;
    // The open positions still need the old record and the old column map, both of which are
    // replaced below.
    ReleasePositions(Cursor);
    TakeColumnFields(Description);
    // Reading ahead serves only the plain row-by-row walk of a forward-only cursor. Any other
    // request has to find the cursor at the row the application knows.
    const bool SingleForward =
        Orientation == SQL_FETCH_NEXT && Rows == 1 && Description.ForwardOnly && Description.ReadAhead > 1;
    // The cursor stands after the last row read ahead. With 10 rows read and the third one
    // current, a block fetch would otherwise begin at row 11 instead of row 4.
    if (FReadAhead && !SingleForward) {
        // The rows read ahead are dropped: the cursor goes back to the current row, so that
        // the next block follows it.
        if (FRowsFetched > 0) Cursor.SetToBookmark(FBuffers.Bookmark(1));
        FReadAhead = false;
        FAheadCount = FAheadNext = 0;
    }
    FRowSetCount = Rows;
    // There is no valid rowset from here until the read has succeeded.
    FRowsFetched = 0;
    FBuffers.Reallocate(Rows, Cursor.RecordSize(), BookmarkSize);
    int32_t Read = 0;
    if (SingleForward) {
        if (FAheadNext >= FAheadCount) {
            FAhead.Reallocate(Description.ReadAhead, Cursor.RecordSize(), BookmarkSize);
            // The block counts as empty before it is refilled, so an engine error in the read
            // leaves no stale rows to hand out.
            FAheadNext = 0;
            FAheadCount = 0;
            FReadAhead = true;
            FAheadCount = static_cast<uint32_t>(ReadRowset(Cursor, SQL_FETCH_NEXT, 0, nullptr, FAhead));
        }
        // If the block is still empty after a refill, the result has ended and Read stays 0.
        // FAheadNext counts the rows handed out, so after the increment it is the row to copy.
        if (FAheadNext < FAheadCount) {
            ++FAheadNext;
            // The row is copied into the ordinary buffers, where GetData and SetPos find it as a
            // rowset of one row.
            std::memcpy(FBuffers.Record(1), FAhead.Record(FAheadNext), Cursor.RecordSize());
            if (BookmarkSize > 0) std::memcpy(FBuffers.Bookmark(1), FAhead.Bookmark(FAheadNext), BookmarkSize);
            Read = 1;
        }
    } else {
        Read = ReadRowset(Cursor, Orientation, Offset, Start.empty() ? nullptr : Start.data(), FBuffers);
    }
    FRowsFetched = static_cast<uint32_t>(Read);
    if (Description.RowsFetched != nullptr) *Description.RowsFetched = FRowsFetched;
    FCurRow = 1;
    FStartRow = 1;
    // Kept at 1 or more even for an empty rowset; users of the range limit it by FRowsFetched.
    FEndRow = std::max<uint32_t>(FRowsFetched, 1);
    if (Read == 0) return Finish(Diag, SQL_NO_DATA);

    SQLRETURN Result = SQL_SUCCESS;
    uint32_t Errors = 0;
    // Runs over the whole rowset size, not only the rows read. With a size of 10 and 4 rows read,
    // the status entries 5 to 10 become SQL_ROW_NOROW.
    for (uint32_t Row = 1; Row <= Rows; ++Row) {
        SQLUSMALLINT Status = SQL_ROW_NOROW;
        if (Row <= FRowsFetched) Status = TransferRow(Diag, Cursor, Description, Row);
        if (Status == SQL_ROW_ERROR) ++Errors;
        // Within a larger rowset a failed row lowers the result only to success with information;
        // the row status tells which row it was.
        if (Status == SQL_ROW_ERROR || Status == SQL_ROW_SUCCESS_WITH_INFO) Result = SQL_SUCCESS_WITH_INFO;
        if (Description.RowStatus != nullptr) Description.RowStatus[Row - 1] = Status;
    }
    // A single-row fetch whose row failed is an error, not a success with information.
    if (Rows == 1 && Errors == 1) Result = SQL_ERROR;
    return Finish(Diag, Result);
}

// Reads one column of the current row. Its position is kept in FPositions, so that repeated calls
// can go on with a long value, until the positions are released.
SQLRETURN TODBCFetcher::GetData(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TODBCFetchDescription& Description,
                                uint16_t ColumnNumber, const TODBCValueTarget& Target) {
    const SQLINTEGER Row = static_cast<SQLINTEGER>(FCurRow);
    // Both tests are needed: SetPos can make a row current that lies within the rowset size but
    // past the last row read.
    if (FRowsFetched == 0 || FCurRow > FRowsFetched) return Finish(Diag, Fail(Diag, "24000", "Invalid cursor state"));
    if (ColumnNumber == 0) return Finish(Diag, GetBookmarkValue(Diag, Cursor, Description, FCurRow, Target));
    // While a column is partly read, the map must stay as it is, or ReleasePositions could look up
    // another field than the one that was opened.
    if (FPositionsRow == 0) TakeColumnFields(Description);
    if (ColumnNumber > Description.ColumnCount)
        return Finish(Diag, Fail(Diag, "07009", "Invalid descriptor index", Row, ColumnNumber));
    const TOMBRIXFieldDefinition* Field = ColumnField(Cursor, ColumnNumber);
    if (Field == nullptr) return Finish(Diag, Fail(Diag, "07009", "Invalid descriptor index", Row, ColumnNumber));
    if (FPositions.size() < static_cast<size_t>(Description.ColumnCount) + 1)
        FPositions.resize(static_cast<size_t>(Description.ColumnCount) + 1);
    // Ties the positions to this record, which ReleasePositions needs for closing them.
    FPositionsRow = FCurRow;
    return Finish(Diag, GetColumnValue(Diag, Cursor, *Field, FBuffers.Record(FCurRow), FPositions[ColumnNumber], Target,
                                       Row, ColumnNumber));
}

// Builds the engine's parameter buffer for one row, in field order, from the bound buffers and the
// data gathered at execution time. Row is the buffered record whose values are kept, BindRow the
// row in the application's arrays. If a value is missing it returns boNeedData, and the row is
// built again from the start once the value has come.
TODBCFetcher::TBuildOutcome TODBCFetcher::BuildParamBuffer(TODBCDiag& Diag, TOMBRIXCursor& Cursor,
                                                           const TODBCFetchDescription& Description, uint32_t Row,
                                                           uint32_t BindRow, bool Update) {
    // The layout: per field a flag byte and DataSize bytes, BLOB fields OMBRIX_BLOB_PARAM_SIZE.
    size_t Size = 0;
    const uint16_t Count = Cursor.FieldCount();
    for (uint16_t Pos = 1; Pos <= Count; ++Pos) {
        const TOMBRIXFieldDefinition* Field = Cursor.GetFieldDefinitionByPos(Pos);
        // A field with a data size of 20 takes 21 bytes, as its flag byte comes first.
        Size += Field->IsBlob() ? OMBRIX_BLOB_PARAM_SIZE : 1u + Field->DataSize();
    }
    // Zero bytes mean no value, so a field that is passed over below needs no writing.
    FParamBuffer.assign(Size, 0);
    // The parameter buffer holds addresses into these vectors. They must stay alive and unchanged
    // until the cursor has taken the row.
    FParamBlobs.assign(Count + 1u, {});
    // The column each field is bound as (0: none), from the column-to-field map.
    std::vector<uint16_t> ColumnOf(Count + 1u, 0);
    // Turns the column-to-field map round. When a field appears in several columns, the last of
    // them supplies its value.
    for (uint16_t Column = 1; Column <= Description.ColumnCount; ++Column) {
        const TOMBRIXFieldDefinition* Field = ColumnField(Cursor, Column);
        for (uint16_t Pos = 1; Field != nullptr && Pos <= Count; ++Pos)
            if (Cursor.GetFieldDefinitionByPos(Pos) == Field) ColumnOf[Pos] = Column;
    }
    uint8_t* Record = FBuffers.Record(Row);
    uint8_t* Param = FParamBuffer.data();
    bool Ok = true;
    for (uint16_t Pos = 1; Pos <= Count; ++Pos) {
        const TOMBRIXFieldDefinition& Field = *Cursor.GetFieldDefinitionByPos(Pos);
        const uint16_t Column = ColumnOf[Pos];
        const bool Bound = Column != 0 && Description.Columns != nullptr && Description.Columns[Column].Data != nullptr;
        TODBCValueTarget Source;
        if (Bound)
            Source = BoundTarget(Settled(Description.Columns[Column], &Field), BindRow - 1, Description.BindType,
                                 Description.BindOffset);
        SQLLEN Indicator = Source.Indicator != nullptr ? *Source.Indicator : 0;
        // ODBC encodes an announced length as -100 minus the length, so 500 bytes arrive as -600.
        // Hence the range below the offset besides the plain marker.
        if (Bound && (Indicator == SQL_DATA_AT_EXEC || Indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET)) {
            // A column given at execution time: its gathered pieces stand in for the buffer.
            if (FColumnData.size() <= Column) FColumnData.resize(static_cast<size_t>(Column) + 1);
            TColumnData& Given = FColumnData[Column];
            // Stops at the first column still missing. Its number and type are noted for
            // PutColumnData, which files the pieces under them.
            if (!Given.HasData) {
                FPending.Column = Column;
                FPending.DataValue = Source.Data;
                FPending.CType = Source.CType;
                return boNeedData;
            }
            if (Given.IsNull) {
                Indicator = SQL_NULL_DATA;
            } else {
                // A fixed-size value given in fewer bytes than its type reads as zero-filled.
                const SQLLEN Width = CTypeSize(Source.CType);
                if (Width > 0 && Given.Bytes.size() < static_cast<size_t>(Width))
                    Given.Bytes.resize(static_cast<size_t>(Width), 0);
                Indicator = static_cast<SQLLEN>(Given.Bytes.size());
                Source.Data = Given.Bytes.data();
                // The application's variables still hold the marker for data at execution, so the
                // length comes from the gathered bytes alone.
                Source.Indicator = nullptr;
                Source.OctetLength = nullptr;
                Source.BufferLength = Indicator;
            }
        }
        // Unbound and ignored columns keep the row's value (an add starts from blanks).
        const bool Keep = !Bound || Indicator == SQL_COLUMN_IGNORE;
        std::vector<uint8_t>& Blob = FParamBlobs[Pos];
        if (Field.IsBlob()) {
            bool HasValue = false;
            if (Keep) {
                // Only an update has an old value to keep; in an add, an unbound BLOB stays
                // without one.
                if (Update && !FieldIsBlank(Field, Record)) {
                    // The BLOB value is read whole so that the update writes it back unchanged.
                    uint32_t BlobSize = 0;
                    Cursor.OpenBlob(Field.FieldNum(), Record, OMBRIX_BLOB_MODE_READ, true, false, BlobSize);
                    Blob.resize(BlobSize);
                    uint32_t Got = 0;
                    if (BlobSize > 0) Cursor.GetBlob(Field.FieldNum(), Record, 0, Blob.data(), BlobSize, Got);
                    Cursor.FreeBlob(Field.FieldNum(), Record);
                    // Cut to the bytes actually delivered, as the size passed on below is taken
                    // from the vector.
                    Blob.resize(Got);
                    HasValue = true;
                }
            } else if (Indicator != SQL_NULL_DATA) {
                SQLLEN Length = Indicator;
                // Length and indicator can be separate variables in the descriptor. The indicator
                // then only tells null or not, and a length of 0 or more takes precedence.
                if (Source.OctetLength != nullptr && *Source.OctetLength >= 0) Length = *Source.OctetLength;
                TODBCEngineTarget Target;
                Target.DataType = Field.DataType();
                Target.SubType = Field.SubType();
                // The converted BLOB goes into the vector, so no fixed target size is given,
                // unlike for the other fields.
                Target.LongData = &Blob;
                bool Blank = false;
                const TConvertResult Result = ConvertFromC(Source.CType, Source.Data, Length, Target, Blank);
                if (IsConvertError(Result)) {
                    Diag.SetError(ConvertResultState(Result), ConvertResultText(Result), static_cast<SQLINTEGER>(Row),
                                  Column);
                    // The remaining fields are still converted, so that the call reports all the
                    // faulty columns of the row.
                    Ok = false;
                }
                HasValue = true;
            }
            Param[0] = HasValue ? 1 : 0;
            StoreLE32(Param + 1, static_cast<uint32_t>(Blob.size()));
            // The address is taken only now that the vector has its final size. The entry holds
            // the flag in byte 0, the size in bytes 1 to 4 and the address from byte 5 on.
            StoreLE64(Param + 5, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Blob.data())));
            Param += OMBRIX_BLOB_PARAM_SIZE;
            continue;
        }
        if (Keep) {
            // The stored bytes are copied without conversion, so an update leaves an unbound
            // column exactly as it was. A blank field keeps its zero flag.
            if (Update && !FieldIsBlank(Field, Record)) {
                Param[0] = 1;
                std::memcpy(Param + 1, FieldValuePtr(Field, Record), Field.DataSize());
            }
        } else if (Indicator != SQL_NULL_DATA) {
            SQLLEN Length = Indicator;
            if (Source.OctetLength != nullptr && *Source.OctetLength >= 0) Length = *Source.OctetLength;
            // With neither variable bound nothing states a length: text is taken as
            // zero-terminated, any other type as filling its buffer.
            if (Source.Indicator == nullptr && Source.OctetLength == nullptr && Indicator == 0)
                Length = Source.CType == SQL_C_CHAR ? SQL_NTS : Source.BufferLength;
            TODBCEngineTarget Target;
            Target.DataType = Field.DataType();
            Target.SubType = Field.SubType();
            Target.DataSize = Field.DataSize();
            Target.Decimals = Field.Decimals();
            Target.Value = Param + 1;
            bool Blank = false;
            const TConvertResult Result = ConvertFromC(Source.CType, Source.Data, Length, Target, Blank);
            if (IsConvertError(Result)) {
                Diag.SetError(ConvertResultState(Result), ConvertResultText(Result), static_cast<SQLINTEGER>(Row),
                              Column);
                Ok = false;
            } else {
                // A conversion with a warning still supplies the value, and the row goes on.
                if (Result != crOk)
                    Diag.SetSuccessInfo(ConvertResultState(Result), ConvertResultText(Result),
                                        static_cast<SQLINTEGER>(Row), Column);
                // A value that converts to blank is passed like a null, with the flag at 0.
                Param[0] = Blank ? 0 : 1;
            }
        }
        // The step is the same for a null, because the engine finds each field by its fixed place
        // in the layout.
        Param += 1u + Field.DataSize();
    }
    return Ok ? boDone : boError;
}

// Checks the request and fixes the rows it addresses. Positioning, refreshing and deleting are
// completed here; updates and adds are set up in FPending and handed to RunChanges, which may stop
// for data.
SQLRETURN TODBCFetcher::SetPos(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TODBCFetchDescription& Description,
                               SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                               const std::function<void()>& BeforeChange) {
    if (Operation > SQL_ADD) return Finish(Diag, Fail(Diag, "HY092", "Invalid attribute/option identifier"));
    // For an add RowNumber is a number of rows, not a row of the rowset, so this limit does not
    // apply to it.
    if (Operation != SQL_ADD && RowNumber > FRowSetCount)
        return Finish(Diag, Fail(Diag, "HY107", "Row value out of range"));
    ReleasePositions(Cursor);
    TakeColumnFields(Description);
    if (Operation != SQL_ADD) {
        // Row 0 addresses the whole rowset and makes its first row current. An add leaves the
        // current row where it was.
        if (RowNumber > 0) {
            FCurRow = FStartRow = FEndRow = static_cast<uint32_t>(RowNumber);
        } else {
            FCurRow = FStartRow = 1;
            FEndRow = std::max<uint32_t>(FRowsFetched, 1);
        }
    }
    // Even plain positioning has released the column positions above, so GetData starts the values
    // of the row anew.
    if (Operation == SQL_POSITION) return Finish(Diag, SQL_SUCCESS);
    // Addressed rows beyond those read are not there to work on.
    const uint32_t Last = std::min(FEndRow, FRowsFetched);
    // Rows reported as deleted, or marked to be ignored by the application, are left alone.
    // RunChanges makes the same test for updates.
    auto Skipped = [&](uint32_t Row) {
        if (Description.RowStatus != nullptr && Description.RowStatus[Row - 1] == SQL_ROW_DELETED) return true;
        return Description.RowOperations != nullptr && Description.RowOperations[Row - 1] == SQL_ROW_IGNORE;
    };
    auto SetStatus = [&](uint32_t Row, SQLUSMALLINT Status) {
        if (Description.RowStatus != nullptr && Row <= FRowSetCount) Description.RowStatus[Row - 1] = Status;
    };
    SQLRETURN Result = SQL_SUCCESS;
    auto RowProblem = [&](uint32_t Row, SQLUSMALLINT Status) {
        SetStatus(Row, Status);
        Result = SQL_SUCCESS_WITH_INFO;
    };

    if (Operation == SQL_REFRESH) {
        for (uint32_t Row = FStartRow; Row <= Last; ++Row) {
            if (Skipped(Row)) continue;
            // One row per call, so that each gets a status of its own and a failure does not stop
            // the rest.
            Cursor.RefreshRecordBlock(1, FBuffers.Record(Row), FBuffers.Bookmark(Row));
            uint8_t* Record = FBuffers.Record(Row);
            switch (TOMBRIXCursor::GetRecordStatus(Record)) {
            case rbRead: {
                // The fresh image is also written to the bound buffers, replacing what the
                // application has there.
                const SQLUSMALLINT Status = TransferRow(Diag, Cursor, Description, Row);
                SetStatus(Row, Status);
                if (Status != SQL_ROW_SUCCESS) Result = SQL_SUCCESS_WITH_INFO;
                break;
            }
            default:
                RowProblem(Row, FailedRowStatus(Diag, Record));
                break;
            }
        }
        return Finish(Diag, Result);
    }

    // Runs once, after the argument checks and before the first change. If it throws, no row has
    // been touched.
    if (BeforeChange) BeforeChange();
    SQLULEN Processed = 0;
    if (Operation == SQL_DELETE) {
        for (uint32_t Row = FStartRow; Row <= Last; ++Row) {
            if (Skipped(Row)) continue;
            int32_t Deleted = 0;
            uint8_t* Record = FBuffers.Record(Row);
            Cursor.DeleteRecordBlock(1, Deleted, Record, FBuffers.Bookmark(Row));
            Processed += static_cast<SQLULEN>(Deleted);
            // A deleted record's image is marked gone; one that was gone already is not counted.
            if (Deleted > 0) {
                SetStatus(Row, SQL_ROW_SUCCESS);
                continue;
            }
            switch (TOMBRIXCursor::GetRecordStatus(Record)) {
            default:
                RowProblem(Row, FailedRowStatus(Diag, Record));
                break;
            }
        }
        // After a change this variable reports the rows changed, not the rows fetched.
        if (Description.RowsFetched != nullptr) *Description.RowsFetched = Processed;
        return Finish(Diag, Result);
    }

    // SQL_UPDATE and SQL_ADD: each row's bound values make a parameter buffer. An add takes
    // RowNumber rows from the bound arrays (all of the rowset size for 0) into the rowset's
    // buffers, which then hold the new rows.
    const bool Update = Operation == SQL_UPDATE;
    uint32_t First = FStartRow;
    uint32_t Final = Last;
    if (!Update) {
        const uint32_t Count = RowNumber > 0 ? static_cast<uint32_t>(RowNumber) : FRowSetCount;
        // Buffers that are large enough are reused from row 1 on, so the added rows take the place
        // of fetched ones.
        if (FBuffers.Rows() < Count) {
            FBuffers.Reallocate(Count, Cursor.RecordSize(), Cursor.GetBookmarkSize());
            // Raised along with the buffers, since the status of a row beyond this count is not
            // stored.
            FRowSetCount = Count;
        }
        First = 1;
        Final = Count;
    }
    // Whatever an earlier, unfinished change left behind is dropped, including its gathered data
    // below.
    FPending = TPending{};
    FPending.Update = Update;
    FPending.Row = First;
    FPending.Final = Final;
    FColumnData.clear();
    return RunChanges(Diag, Cursor, Description);
}

// Stores a piece of the value that the change is waiting for. Outside such a wait the call has no
// effect.
void TODBCFetcher::PutColumnData(const void* Data, SQLLEN Length) {
    if (!FPending.Active) return;
    if (FColumnData.size() <= FPending.Column) FColumnData.resize(static_cast<size_t>(FPending.Column) + 1);
    TColumnData& Given = FColumnData[FPending.Column];
    if (Length == SQL_NULL_DATA) {
        // A null discards the pieces given before it.
        Given.IsNull = true;
        Given.Bytes.clear();
        return;
    }
    Given.IsNull = false;
    // Long values gather their pieces; the value of any other type is its last piece.
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    // The text pieces "ab" and "cd" make "abcd", whereas of two integers sent for the same column
    // the second one counts.
    if (!IsVariableCType(FPending.CType) && FPending.CType != SQL_C_DEFAULT) Given.Bytes.clear();
    if (Length > 0 && Bytes != nullptr) Given.Bytes.insert(Given.Bytes.end(), Bytes, Bytes + Length);
}

// Closes the column that was asked for and takes up the interrupted change. With nothing pending
// it simply succeeds.
SQLRETURN TODBCFetcher::ResumeChanges(TODBCDiag& Diag, TOMBRIXCursor& Cursor,
                                      const TODBCFetchDescription& Description) {
    if (!FPending.Active) return Finish(Diag, SQL_SUCCESS);
    // The column asked for has had its data (none sent counts as an empty value).
    if (FColumnData.size() <= FPending.Column) FColumnData.resize(static_cast<size_t>(FPending.Column) + 1);
    // Set here and not in PutColumnData, because only this call shows that no further piece will
    // follow.
    FColumnData[FPending.Column].HasData = true;
    return RunChanges(Diag, Cursor, Description);
}

// Works through the rows of an update or add and can be left and entered again, since all its
// progress is in FPending: the row, the rows done so far and the result.
SQLRETURN TODBCFetcher::RunChanges(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TODBCFetchDescription& Description) {
    const bool Update = FPending.Update;
    auto SetStatus = [&](uint32_t Row, SQLUSMALLINT Status) {
        if (Description.RowStatus != nullptr && Row <= FRowSetCount) Description.RowStatus[Row - 1] = Status;
    };
    auto RowProblem = [&](uint32_t Row, SQLUSMALLINT Status) {
        SetStatus(Row, Status);
        FPending.Result = SQL_SUCCESS_WITH_INFO;
    };
    // No starting value is set: after an interruption the loop goes on with the row that was
    // waiting for data.
    for (; FPending.Row <= FPending.Final; ++FPending.Row) {
        const uint32_t Row = FPending.Row;
        if (Update) {
            const bool Deleted = Description.RowStatus != nullptr && Description.RowStatus[Row - 1] == SQL_ROW_DELETED;
            const bool Ignored =
                Description.RowOperations != nullptr && Description.RowOperations[Row - 1] == SQL_ROW_IGNORE;
            // Applies to updates only; an add takes each row of its range.
            if (Deleted || Ignored) continue;
        }
        const TBuildOutcome Built = BuildParamBuffer(Diag, Cursor, Description, Row, Row, Update);
        if (Built == boNeedData) {
            FPending.Active = true;
            // The next PositionedParamData call then names this new column before it accepts the
            // previous one as complete.
            FPending.Asked = false;
            return Finish(Diag, SQL_NEED_DATA);
        }
        // Data given at execution time belongs to one row. If it stayed, the next row would reuse
        // it instead of asking.
        FColumnData.clear();
        if (Built == boError) {
            // A row that cannot be converted is not sent to the cursor, and the rows after it
            // still have their turn.
            RowProblem(Row, SQL_ROW_ERROR);
            continue;
        }
        int32_t Done = 0;
        uint8_t* Record = FBuffers.Record(Row);
        if (Update)
            Cursor.UpdateRecordBlock(Done, FParamBuffer.data(), Record, FBuffers.Bookmark(Row));
        else
            Cursor.AddRecordBlock(Done, FParamBuffer.data(), Record, FBuffers.Bookmark(Row));
        FPending.Processed += static_cast<SQLULEN>(Done);
        switch (TOMBRIXCursor::GetRecordStatus(Record)) {
        case rbRead: SetStatus(Row, SQL_ROW_UPDATED); break;
        default:
            RowProblem(Row, FailedRowStatus(Diag, Record));
            break;
        }
    }
    // Freed only after the last row, when no parameter buffer with their addresses is in use any
    // more.
    FParamBlobs = {};
    FColumnData.clear();
    // Added rows count as part of the rowset: after 4 fetched rows, adding 6 makes it 6, while
    // adding 2 leaves it at 4.
    if (!Update) FRowsFetched = std::max(FRowsFetched, FPending.Final);
    if (Description.RowsFetched != nullptr) *Description.RowsFetched = FPending.Processed;
    // Copied out first, because the reset of FPending would wipe it.
    const SQLRETURN Result = FPending.Result;
    FPending = TPending{};
    return Finish(Diag, Result);
}

}  // namespace ombrix
