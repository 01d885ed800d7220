/*
 * Reads blocks of rows from an engine cursor into reusable buffers and moves single column values
 * from there into the application's memory. ReadRowset fills the buffers, BoundTarget works out
 * where a row's value belongs, and GetColumnValue converts it there. Long strings and BLOBs leave
 * GetColumnValue in pieces. The shared TODBCColumnPosition carries the read place from call to
 * call, so the caller has to pass the same position and record until the value is finished or
 * ReleaseColumnPosition resets it. The bookmark cache stands apart and turns bookmark bytes into
 * list numbers and back.
 */
#include "driver/odbc_rowset.h"

#include <algorithm>
#include <cstring>

#include "driver/odbc_convert.h"
#include "driver/odbc_diag.h"
#include "engine/core/ombrix_errors.h"
#include "engine/cursor/ombrix_cursor.h"

namespace ombrix {

// ---------------------------------------------------------------------------------------
// Rowset buffers

void TODBCRowsetBuffers::Reallocate(uint32_t Rows, uint32_t RecordSize, uint32_t BookmarkSize) {
    // The products are computed as size_t, because Rows times RecordSize can pass 32 bits: 100000
    // rows of 60000 bytes need 6000000000 bytes.
    const size_t RecordBytes = static_cast<size_t>(Rows) * RecordSize;
    const size_t BookmarkBytes = static_cast<size_t>(Rows) * BookmarkSize;
    // The vectors only grow here, so their size can exceed what the current rowset needs. Row
    // addresses therefore come from FRows and the two strides, not from the vector sizes. Growing
    // may move the memory, which makes earlier Record and Bookmark pointers invalid.
    if (FRecords.size() < RecordBytes) FRecords.resize(RecordBytes);
    if (FBookmarks.size() < BookmarkBytes) FBookmarks.resize(BookmarkBytes);
    FRows = Rows;
    FRecordSize = RecordSize;
    FBookmarkSize = BookmarkSize;
}

// With FRows at 0, a ReadRowset before the next Reallocate asks the cursor for no rows.
void TODBCRowsetBuffers::Free() {
    FRecords = {};
    FBookmarks = {};
    FRows = 0;
}

// Rows goes into the block call as the number wanted and holds the number read afterwards. Buffers
// must have been sized by Reallocate for this cursor's record and bookmark sizes, since the cursor
// writes straight into them.
int32_t ReadRowset(TOMBRIXCursor& Cursor, SQLSMALLINT Orientation, SQLLEN Offset, const uint8_t* Bookmark,
                   TODBCRowsetBuffers& Buffers) {
    int32_t Rows = static_cast<int32_t>(Buffers.Rows());
    uint8_t* Records = Buffers.Records();
    uint8_t* Bookmarks = Buffers.Bookmarks();
    // Offsets beyond the 32-bit range of the cursor are held at its ends.
    const auto Clamp = [](SQLLEN Value) {
        // An Offset of 3000000000 becomes 2147483645 instead of wrapping to a negative row number
        // in the cast.
        return static_cast<int32_t>(std::clamp<SQLLEN>(Value, INT32_MIN + 2, INT32_MAX - 2));
    };
    switch (Orientation) {
    case SQL_FETCH_NEXT: Cursor.ReadNextRecordBlock(Rows, Records, Bookmarks); break;
    case SQL_FETCH_FIRST: Cursor.ReadFirstRecordBlock(Rows, Records, Bookmarks); break;
    case SQL_FETCH_LAST: Cursor.ReadLastRecordBlock(Rows, Records, Bookmarks); break;
    case SQL_FETCH_PRIOR: Cursor.ReadPriorRecordBlock(Rows, Records, Bookmarks); break;
    case SQL_FETCH_ABSOLUTE: Cursor.ReadAbsoluteRecordBlock(Clamp(Offset), Rows, Records, Bookmarks); break;
    // A relative fetch takes the same path as a bookmark fetch, so the caller must supply in
    // Bookmark the row that Offset counts from.
    case SQL_FETCH_RELATIVE:
    case SQL_FETCH_BOOKMARK:
        // The block starts Offset rows from the bookmarked row (0: at it).
        Cursor.ReadBookmarkRecordBlock(Clamp(Offset), Bookmark, false, Rows, Records, Bookmarks);
        break;
    // An orientation not listed above touches neither the cursor nor the buffers and counts as no
    // rows read.
    default: Rows = 0; break;
    }
    return Rows < 0 ? 0 : Rows;
}

// ---------------------------------------------------------------------------------------
// Addresses of bound columns

TODBCValueTarget BoundTarget(const TODBCBoundColumn& Column, uint32_t RowIndex, SQLULEN BindType, SQLLEN BindOffset) {
    // For a 20-byte character column bound column-wise, row index 2 puts the data 40 bytes on and
    // the lengths 2 * sizeof(SQLLEN) bytes on. Bound row-wise with a BindType of 64, both move 128
    // bytes. BindOffset is added once, whatever the row.
    TODBCValueTarget Target;
    Target.CType = Column.CType;
    Target.Scale = Column.Scale;
    Target.BufferLength = Column.OctetLength;
    const SQLLEN DataStep = BindType > 0 ? static_cast<SQLLEN>(BindType) : Column.OctetLength;
    const SQLLEN LengthStep = BindType > 0 ? static_cast<SQLLEN>(BindType) : static_cast<SQLLEN>(sizeof(SQLLEN));
    auto Advance = [&](void* Pointer, SQLLEN Step) -> void* {
        // An unbound pointer has to stay null, because GetColumnValue and StoreValueLength test
        // for null. Adding a step or an offset would make it look bound.
        if (Pointer == nullptr) return nullptr;
        return static_cast<char*>(Pointer) + static_cast<SQLLEN>(RowIndex) * Step + BindOffset;
    };
    Target.Data = Advance(Column.Data, DataStep);
    Target.Indicator = static_cast<SQLLEN*>(Advance(Column.Indicator, LengthStep));
    Target.OctetLength = static_cast<SQLLEN*>(Advance(Column.OctetLengthPtr, LengthStep));
    return Target;
}

// ---------------------------------------------------------------------------------------
// One column value

namespace {

inline bool IsCharTarget(SQLSMALLINT CType) { return CType == SQL_C_CHAR || CType == SQL_C_WCHAR; }

// Errors and warnings take their SQLSTATE and text from the same conversion result. They differ
// only in whether the diagnostics count them as an error or as success with information.
void RecordOutcome(TODBCDiag& Diag, TConvertResult Result, SQLINTEGER RowNumber, SQLINTEGER ColumnNumber) {
    if (Result == crOk) return;
    if (IsConvertError(Result))
        Diag.SetError(ConvertResultState(Result), ConvertResultText(Result), RowNumber, ColumnNumber);
    else
        Diag.SetSuccessInfo(ConvertResultState(Result), ConvertResultText(Result), RowNumber, ColumnNumber);
}

// Stores the length to report (an indicator that is a pointer of its own says "not NULL").
void StoreValueLength(const TODBCValueTarget& Target, SQLLEN Length) {
    // When both pointers are the same variable, as a single length/indicator argument gives, the
    // length is stored and must not be overwritten by 0.
    if (Target.OctetLength != nullptr) *Target.OctetLength = Length;
    if (Target.Indicator != nullptr && Target.Indicator != Target.OctetLength) *Target.Indicator = 0;
}

// A piece of text or bytes (already the next piece of the value) into a character or
// binary target; the reported length is set by the caller.
TConvertResult PieceToTarget(const TOMBRIXFieldDefinition& Field, const uint8_t* Piece, uint32_t Count,
                             const TODBCValueTarget& Target, SQLSMALLINT CType) {
    TODBCValue Value;
    Value.DataType = Field.DataType();
    Value.SubType = Field.SubType();
    // Strings and memo pieces convert as memo text, BLOB pieces as bytes.
    if (Value.DataType == dtString) {
        Value.DataType = dtBlob;
        Value.SubType = stMemo;
    }
    Value.Data = Piece;
    Value.Size = Count;
    SQLLEN Ignored = 0;
    const TConvertResult Result = ConvertToC(Value, CType, Target.Scale, Target.Data, Target.BufferLength, Ignored);
    // Truncation is dropped here because StringPiece reports 01004 itself, judged by what remains
    // of the whole value and not by the size of one piece.
    return Result == crTruncated ? crOk : Result;
}

// The piecewise read of a value held in memory (a string longer than the buffer).
SQLRETURN StringPiece(TODBCDiag& Diag, const TOMBRIXFieldDefinition& Field, const TODBCValue& Value,
                      TODBCColumnPosition& Position, const TODBCValueTarget& Target, SQLSMALLINT CType,
                      SQLINTEGER RowNumber, SQLINTEGER ColumnNumber) {
    // Size and start are taken once, at the first piece. Later calls go on from Position, so the
    // record must still hold the same value.
    if (!Position.Started) {
        Position.Size = Value.Size;
        Position.Pos = 0;
    }
    const uint32_t Remaining = Position.Size > Position.Pos ? Position.Size - Position.Pos : 0;
    // The end is reported only after at least one piece went out, so an empty string gives one
    // successful call first. A pending low surrogate still counts as unread data.
    if (Position.Started && Remaining == 0 && Position.PendingLow == 0) return SQL_NO_DATA;
    const uint8_t* Rest = Value.Data + Position.Pos;
    // The length reported is that of everything still unread, before this piece is taken. A
    // 25-byte string read through an 11-byte SQL_C_CHAR buffer gives pieces of 10, 10 and 5 bytes
    // with lengths 25, 15 and 5, and a fourth call answers SQL_NO_DATA.
    SQLLEN ReportLength = Remaining;
    if (CType == SQL_C_WCHAR)
        ReportLength = static_cast<SQLLEN>(
            2 * (Utf16Length(std::string_view(reinterpret_cast<const char*>(Rest), Remaining)) +
                 (Position.PendingLow != 0 ? 1 : 0)));
    // A buffer without room is a question for the length alone. Neither Pos nor Started changes,
    // so the next call still gets the value from the same place.
    if (Target.BufferLength < 1) {
        StoreValueLength(Target, ReportLength);
        if (ReportLength == 0) return SQL_SUCCESS;
        Diag.SetSuccessInfo("01004", "String data, right truncated", RowNumber, ColumnNumber);
        return SQL_SUCCESS_WITH_INFO;
    }
    if (CType == SQL_C_WCHAR) {
        // Units as they come, a surrogate pair split over two pieces when it must be: every
        // piece but the last fills the buffer.
        const size_t Room = Target.BufferLength >= 2 ? static_cast<size_t>(Target.BufferLength) / 2 - 1 : 0;
        size_t Units = 0;
        // Used counts UTF-8 bytes consumed and Units the UTF-16 units written; the two differ for
        // text outside ASCII. PendingLow is passed in and out, so half a surrogate pair left over
        // from one piece opens the next. A 10-byte buffer takes 4 units and the terminating zero.
        const size_t Used = Utf8ToUtf16Piece(Rest, Remaining, true, Target.Data, Room, Units, Position.PendingLow);
        if (Target.BufferLength >= 2) std::memset(static_cast<uint8_t*>(Target.Data) + Units * 2, 0, 2);
        Position.Started = true;
        Position.Pos += static_cast<uint32_t>(Used);
        StoreValueLength(Target, ReportLength);
        if (Position.Pos >= Position.Size && Position.PendingLow == 0) return SQL_SUCCESS;
        Diag.SetSuccessInfo("01004", "String data, right truncated", RowNumber, ColumnNumber);
        return SQL_SUCCESS_WITH_INFO;
    }
    uint32_t Take = 0;
    if (CType == SQL_C_CHAR)
        Take = std::min<uint32_t>(Remaining, static_cast<uint32_t>(Target.BufferLength - 1));
    else
        Take = std::min<uint32_t>(Remaining, static_cast<uint32_t>(Target.BufferLength));
    const TConvertResult Result = PieceToTarget(Field, Rest, Take, Target, CType);
    // A failed conversion leaves Position untouched, so the failed piece is not counted as
    // delivered.
    if (IsConvertError(Result)) {
        RecordOutcome(Diag, Result, RowNumber, ColumnNumber);
        return SQL_ERROR;
    }
    Position.Started = true;
    Position.Pos += Take;
    StoreValueLength(Target, ReportLength);
    if (Position.Pos >= Position.Size) return SQL_SUCCESS;
    Diag.SetSuccessInfo("01004", "String data, right truncated", RowNumber, ColumnNumber);
    return SQL_SUCCESS_WITH_INFO;
}

// The piecewise read of a BLOB value through the cursor.
SQLRETURN BlobPiece(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TOMBRIXFieldDefinition& Field, uint8_t* Record,
                    TODBCColumnPosition& Position, const TODBCValueTarget& Target, SQLSMALLINT CType,
                    SQLINTEGER RowNumber, SQLINTEGER ColumnNumber) {
    const bool Memo = Field.SubType() == stMemo;
    // A plain BLOB goes to character or binary targets only. Memo text can also be widened to
    // UTF-16. Any other C type is refused before the BLOB is opened.
    if (!(CType == SQL_C_CHAR || CType == SQL_C_BINARY || (Memo && CType == SQL_C_WCHAR))) {
        RecordOutcome(Diag, crRestricted, RowNumber, ColumnNumber);
        return SQL_ERROR;
    }
    // The value is opened once and stays open over the following calls. The caller ends that with
    // ReleaseColumnPosition.
    if (!Position.BlobOpen) {
        uint32_t Size = 0;
        try {
            Cursor.OpenBlob(Field.FieldNum(), Record, OMBRIX_BLOB_MODE_READ, true, false, Size);
        } catch (const EOMBRIXEngineError& Error) {
            // A row changed or deleted by another user meanwhile reads as NULL.
            if (Error.ErrorCode() != OMBRIX_KEYORRECDELETED) throw;
            if (Target.Indicator == nullptr) {
                Diag.SetError("22002", "Indicator variable required but not supplied", RowNumber, ColumnNumber);
                return SQL_ERROR;
            }
            *Target.Indicator = SQL_NULL_DATA;
            return SQL_SUCCESS;
        }
        Position.BlobOpen = true;
        Position.Size = Size;
        Position.Pos = 0;
    }
    const uint32_t Remaining = Position.Size > Position.Pos ? Position.Size - Position.Pos : 0;
    if (Position.Started && Remaining == 0 && Position.PendingLow == 0) return SQL_NO_DATA;
    // A wide target cannot know the length of the rest without reading it: SQL_NO_TOTAL
    // until the last piece.
    const bool More = Remaining > 0 || Position.PendingLow != 0;
    const SQLLEN ReportLength = CType == SQL_C_WCHAR && More ? SQL_NO_TOTAL : static_cast<SQLLEN>(Remaining);
    // Asking for the length leaves the BLOB open and the position unchanged, so the reading call
    // that follows need not open it again.
    if (Target.BufferLength < 1) {
        StoreValueLength(Target, ReportLength);
        if (!More) return SQL_SUCCESS;
        Diag.SetSuccessInfo("01004", "String data, right truncated", RowNumber, ColumnNumber);
        return SQL_SUCCESS_WITH_INFO;
    }
    uint32_t Read = 0;
    SQLLEN Length = ReportLength;
    if (CType == SQL_C_WCHAR) {
        // Through a buffer on the stack, chunk by chunk until the application's buffer is
        // full (every piece but the last fills it, a surrogate pair split when it must be).
        uint8_t Chunk[4096];
        const size_t Room = Target.BufferLength >= 2 ? static_cast<size_t>(Target.BufferLength) / 2 - 1 : 0;
        auto* Out = static_cast<uint8_t*>(Target.Data);
        size_t Filled = 0;
        // Pos moves on by the bytes converted, not by the bytes read. If a chunk ends inside a
        // UTF-8 character, or the output fills first, the unused bytes are read again in the next
        // round or the next call.
        while (Filled < Room) {
            const uint32_t Left = Position.Size - Position.Pos;
            if (Left == 0 && Position.PendingLow == 0) break;
            const uint32_t Want = std::min<uint32_t>(Left, sizeof(Chunk));
            uint32_t Got = 0;
            // With no bytes left but a low surrogate pending, the read is skipped and the
            // conversion below writes only that surrogate.
            if (Want > 0) Cursor.GetBlob(Field.FieldNum(), Record, Position.Pos, Chunk, Want, Got);
            size_t Units = 0;
            const size_t Used = Utf8ToUtf16Piece(Chunk, Got, Position.Pos + Got >= Position.Size, Out + Filled * 2,
                                                 Room - Filled, Units, Position.PendingLow);
            Filled += Units;
            Position.Pos += static_cast<uint32_t>(Used);
            // A round that neither consumes nor writes anything would repeat forever, so the loop
            // has to stop here.
            if (Used == 0 && Units == 0) {
                // A value shorter than its size said: it ends here.
                if (Got == 0) Position.Pos = Position.Size;
                break;
            }
        }
        if (Target.BufferLength >= 2) std::memset(Out + Filled * 2, 0, 2);
        if (Filled == 0 && More) {
            StoreValueLength(Target, ReportLength);
            Diag.SetSuccessInfo("01004", "String data, right truncated", RowNumber, ColumnNumber);
            return SQL_SUCCESS_WITH_INFO;
        }
        Position.Started = true;
        const bool Done = Position.Pos >= Position.Size && Position.PendingLow == 0;
        // The last wide piece reports the bytes written to the buffer, without the terminator: 7
        // units give 14. Earlier pieces can only say SQL_NO_TOTAL.
        StoreValueLength(Target, Done ? static_cast<SQLLEN>(Filled * 2) : SQL_NO_TOTAL);
        if (Done) return SQL_SUCCESS;
        Diag.SetSuccessInfo("01004", "String data, right truncated", RowNumber, ColumnNumber);
        return SQL_SUCCESS_WITH_INFO;
    } else {
        // Straight into the application's buffer; a character buffer keeps one byte for the
        // terminating zero.
        const uint32_t Room =
            static_cast<uint32_t>(std::min<SQLLEN>(CType == SQL_C_CHAR ? Target.BufferLength - 1 : Target.BufferLength,
                                                   INT32_MAX));
        const uint32_t Want = std::min(Remaining, Room);
        if (Want > 0) Cursor.GetBlob(Field.FieldNum(), Record, Position.Pos, Target.Data, Want, Read);
        // Room left out one byte for a character target, so the index Read is still inside the
        // buffer.
        if (CType == SQL_C_CHAR) static_cast<char*>(Target.Data)[Read] = 0;
    }
    if (Read == 0 && Remaining > 0) {
        // Not even one character fits: the value stays where it was.
        if (CType == SQL_C_WCHAR && Target.BufferLength >= 2) std::memset(Target.Data, 0, 2);
        StoreValueLength(Target, ReportLength);
        Diag.SetSuccessInfo("01004", "String data, right truncated", RowNumber, ColumnNumber);
        return SQL_SUCCESS_WITH_INFO;
    }
    Position.Started = true;
    Position.Pos += Read;
    StoreValueLength(Target, Length);
    if (Position.Pos >= Position.Size) return SQL_SUCCESS;
    Diag.SetSuccessInfo("01004", "String data, right truncated", RowNumber, ColumnNumber);
    return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

// Record must be the image in which the BLOB was opened, so this has to run before the rowset
// buffers are filled again. The position is cleared even when closing fails, which lets the next
// read of the column start afresh.
void ReleaseColumnPosition(TOMBRIXCursor& Cursor, const TOMBRIXFieldDefinition& Field, uint8_t* Record,
                           TODBCColumnPosition& Position) noexcept {
    if (Position.BlobOpen) {
        try {
            Cursor.FreeBlob(Field.FieldNum(), Record);
        } catch (...) {
            // The value was only read; a failure to close it loses nothing.
        }
    }
    Position = TODBCColumnPosition{};
}

SQLRETURN GetColumnValue(TODBCDiag& Diag, TOMBRIXCursor& Cursor, const TOMBRIXFieldDefinition& Field, uint8_t* Record,
                         TODBCColumnPosition& Position, const TODBCValueTarget& Target, SQLINTEGER RowNumber,
                         SQLINTEGER ColumnNumber) {
    // Without a data buffer nothing is reported, not even a length or NULL.
    if (Target.Data == nullptr) return SQL_SUCCESS;
    // Both variables start at 0, so a conversion that fails further down leaves no length from an
    // earlier row behind.
    if (Target.Indicator != nullptr) *Target.Indicator = 0;
    if (Target.OctetLength != nullptr) *Target.OctetLength = 0;
    if (FieldIsBlank(Field, Record)) {
        if (Target.Indicator == nullptr) {
            Diag.SetError("22002", "Indicator variable required but not supplied", RowNumber, ColumnNumber);
            return SQL_ERROR;
        }
        *Target.Indicator = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    // SQL_C_DEFAULT is settled here once, because the choice between whole and piecewise delivery
    // depends on the real C type.
    SQLSMALLINT CType = Target.CType;
    if (CType == SQL_C_DEFAULT) CType = DefaultCType(Field.DataType(), Field.SubType());
    if (Field.DataType() == dtBlob)
        return BlobPiece(Diag, Cursor, Field, Record, Position, Target, CType, RowNumber, ColumnNumber);

    const TODBCValue Value = FieldValue(Field, Record);
    // Strings (not GUIDs) longer than a character or binary buffer go out in pieces.
    if (Value.DataType == dtString && Value.SubType != stGUID &&
        (IsCharTarget(CType) || CType == SQL_C_BINARY)) {
        // A string of 10 ASCII characters fits into 11 bytes as SQL_C_CHAR, 10 as SQL_C_BINARY and
        // 22 as SQL_C_WCHAR.
        bool Fits = false;
        if (CType == SQL_C_CHAR)
            Fits = Target.BufferLength >= static_cast<SQLLEN>(Value.Size) + 1;
        else if (CType == SQL_C_BINARY)
            Fits = Target.BufferLength >= static_cast<SQLLEN>(Value.Size);
        else
            Fits = Target.BufferLength >=
                   2 * (static_cast<SQLLEN>(Utf16Length(std::string_view(
                            reinterpret_cast<const char*>(Value.Data), Value.Size))) + 1);
        // Once a piece has gone out, the rest follows the piecewise path even if the new buffer
        // could hold the whole value. Otherwise the application would get the beginning twice.
        if (!Fits || Position.Started)
            return StringPiece(Diag, Field, Value, Position, Target, CType, RowNumber, ColumnNumber);
    }
    // Values delivered whole do not touch Position, so asking for the column again converts it
    // again.
    SQLLEN Length = 0;
    const TConvertResult Result = ConvertToC(Value, CType, Target.Scale, Target.Data, Target.BufferLength, Length);
    RecordOutcome(Diag, Result, RowNumber, ColumnNumber);
    if (IsConvertError(Result)) return SQL_ERROR;
    StoreValueLength(Target, Length);
    return Result == crOk ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

// ---------------------------------------------------------------------------------------
// Bookmark cache

uint32_t TODBCBookmarkCache::NumberOf(const uint8_t* Bookmark, uint32_t Size) {
    // Entries are found by multiplying with one common size, so a bookmark of another size empties
    // the list. Numbers handed out before that no longer stand for their old bookmarks.
    if (FSize != Size) {
        FBytes.clear();
        FSize = Size;
    }
    const size_t Held = Count();
    // The search is linear and compares bytes, which gives a repeated bookmark the number it
    // already has.
    for (size_t I = 0; I < Held; ++I)
        if (std::memcmp(FBytes.data() + I * Size, Bookmark, Size) == 0) return static_cast<uint32_t>(I + 1);
    // Room for 256 bookmarks at first, then 128 more at a time.
    if (FBytes.capacity() < FBytes.size() + Size)
        FBytes.reserve(std::max<size_t>(static_cast<size_t>(Size) * 256, FBytes.capacity() + static_cast<size_t>(Size) * 128));
    // Appending may move the bytes, so a pointer obtained from Find should not be kept across this
    // call.
    FBytes.insert(FBytes.end(), Bookmark, Bookmark + Size);
    return static_cast<uint32_t>(Held + 1);
}

// Number 3 with 12-byte bookmarks is found at byte 24. Zero and numbers past the end answer null.
const uint8_t* TODBCBookmarkCache::Find(uint32_t Number) const {
    if (Number == 0 || Number > Count()) return nullptr;
    return FBytes.data() + static_cast<size_t>(Number - 1) * FSize;
}

// After this, numbers given out earlier find nothing until new bookmarks take their places.
void TODBCBookmarkCache::Clear() {
    FBytes = {};
    FSize = 0;
}

}  // namespace ombrix
