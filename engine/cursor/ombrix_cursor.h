// The cursor: the engine's one way of reading and changing a table.
//
// A cursor belongs to one database (which owns it: the cursor registers itself at creation
// and the database frees the cursors still registered when it goes), shares the table's
// TOMBRIXTableManager with every other cursor of the database on that table, and keeps its
// own position, active index and range. Cursors of other sessions and processes see each
// other's changes through the table's update stamps (change detection, below).
//
// Position model. The active index is a slot of the index file (0 the primary index,
// 1 ... IndexCount the secondary ones) or physical order (255: record slots in number
// order). On an index the position is one entry: its leaf page and place in the page, its
// sequence number (1-based place in the whole index, counted from the key counts of the
// upper pages) and a copy of its key and record number (FCurrentEntry). The leaf page itself
// is not copied: every move asks the table manager's cache for it again by number, which
// costs one cache hit. In physical order the position is the slot number (FCurRecordNumber).
// FCurrentRecord is the record at the position.
//
// Flags (FBOF, FEOF):
//   false false   on a record
//   true  false   on the first visible record, before it in the reading sense
//   false true    on the last visible record, after it in the reading sense
//   true  true    no visible record (empty table, range or filter)
//
// Record buffers are RecordSize bytes: the 25-byte record header (status, record number,
// record ID, record hash), the stored fields at their offsets, and the computed fields
// behind the stored slot. Keys, bookmarks and the range buffers are index keys as the
// index file's key layouts build and compare them.
//
// Change detection and the read protocol. Every read operation begins with
// BeginReadOperation and ends with EndReadOperation. Under the session's strict change
// detection the table read lock is held from begin to end, and the table's stamps are
// compared with the cursor's at the begin; otherwise no lock is taken at the begin (a cache
// miss takes the read lock until the end of the operation, and finds out there whether
// another process changed the table). When the stamps differ the cursor refreshes: range
// bounds again, and the position found again by the current key. A cache that is dropped
// under an operation (the table manager answers that a page or record could not be used)
// makes the step that met it start over from the root, after the same refresh; every step
// works on a copy of the position and commits it only when it has succeeded.
//
// Filters (ombrix_filter.h). While a filter is active, or in physical order, filters are in
// effect: the visible records are the set bits of FFilterBitmap (the active filters' bitmaps
// ANDed with the range's), the record count is its size, moves by index skip entries whose
// record is not in it (or, for a small set, walk the sorted filter key list), and every
// record read is checked against the active filters again, so that one changed by another
// process since the bitmaps were built joins or leaves the set there. Record numbers stay
// places in the active index. Writes through the cursor take the record into the bitmaps;
// change detection builds them again.
//
// Writing (AppendRecord, ModifyRecord, DeleteRecord) runs under the table write lock outside
// a transaction. All checks (validity, unique keys, the record hash) come before the first
// change. Outside a transaction, on a table that is not opened exclusively, nothing of a
// post reaches the files before its closing flush; a failure after the first change drops
// the table's caches and reads the headers again, which leaves the table exactly as it was
// before the post (inside a transaction the rollback is the remedy, and an exclusive table's
// caches may hold earlier changes not yet written, so they are kept).
//
// Thread safety: a cursor is used by one thread at a time, its session's.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/cursor/ombrix_filter.h"
#include "engine/expr/ombrix_expr_evaluator.h"
#include "engine/expr/ombrix_expr_parser.h"
#include "engine/expr/ombrix_expr_verifier.h"
#include "engine/storage/ombrix_blob_file.h"
#include "engine/storage/ombrix_data_file.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_index_keys.h"
#include "engine/storage/ombrix_text_index.h"
#include "engine/support/ombrix_handles.h"

namespace ombrix {

class TOMBRIXCursor;
class TOMBRIXDatabaseManager;
class TOMBRIXTableManager;

// Record block status (byte 0 of each record slot of a block).
enum TOMBRIXRecordBlockStatus : uint8_t {
    rbRead = 0,   // the record was read (or the row-set operation done)
    rbGone = 1,   // the record is gone: the number field holds 8708
    rbError = 2,  // reading it raised an error: the number field holds the engine error code
};

// Directions of RefreshCurrentRecord and VerifyCurrentRecord.
enum TOMBRIXRefreshDirection : uint8_t { rfReposition = 0, rfForward = 1, rfBackward = 2 };

// Trigger kinds passed to the engine's trigger hook, and error kinds passed to its error
// hook.
enum TOMBRIXTriggerKind : uint8_t {
    tkBeforeInsert = 0,
    tkAfterInsert = 1,
    tkBeforeUpdate = 2,
    tkAfterUpdate = 3,
    tkBeforeDelete = 4,
    tkAfterDelete = 5,
};
enum TOMBRIXErrorKind : uint8_t { ekInsert = 0, ekUpdate = 1, ekDelete = 3 };
enum TOMBRIXRecordLockKind : uint8_t { rlLock = 0, rlUnlock = 1 };

// BLOB open modes (the read-write one allows PutBlob and TruncateBlob).
inline constexpr uint8_t OMBRIX_BLOB_MODE_READ = OMBRIX_BLOB_OPEN_READ;
inline constexpr uint8_t OMBRIX_BLOB_MODE_READWRITE = OMBRIX_BLOB_OPEN_READWRITE;
// The most records one read fetches ahead when the records are walked in slot order.
inline constexpr int32_t OMBRIX_CURSOR_MAX_READ_AHEAD = 64;
// How many BLOB values one cursor may hold open.
inline constexpr uint32_t OMBRIX_MAX_OPEN_BLOBS = 256;
// Bytes one BLOB field takes in the parameter buffer of AddRecordBlock/UpdateRecordBlock:
// one byte, the 32-bit length at offset 1, the 64-bit address of the bytes at offset 5.
inline constexpr uint32_t OMBRIX_BLOB_PARAM_SIZE = 13;

// Computes the computed (expression) fields of a record. The expression layer supplies it;
// a cursor without one leaves computed fields blank.
class TOMBRIXFieldCalculator {
public:
    virtual ~TOMBRIXFieldCalculator() = default;
    // Evaluates Field's expression against RecordBuffer and writes the result into the
    // field of RecordBuffer (blank for NULL), e.g. through Cursor.PutField with
    // WriteToExpressions set.
    virtual void CalculateField(TOMBRIXCursor& Cursor, const TOMBRIXFieldDefinition& Field, uint8_t* RecordBuffer) = 0;
};

// A BLOB value open in a cursor (handle in the cursor's FBlobBuffers).
class TOMBRIXCursorBlobBuffer : public TOMBRIXBlobBuffer {
public:
    // Opened by the engine for its own purposes: never written at post time.
    bool SystemBlob = false;
};

class TOMBRIXCursor : public TOMBRIXHandleObject {
public:
    // Creates a closed cursor owned by Owner (registered with it); the database frees it
    // unless the owner of the pointer calls Free first.
    static TOMBRIXCursor* Create(TOMBRIXDatabaseManager& Owner, bool NoRemoteCall = false);
    // Closes the cursor, unregisters it and frees it.
    void Free();
    // Closes and unregisters.
    ~TOMBRIXCursor() override;

    // --- Identity and open state ---------------------------------------------------------
    TOMBRIXDatabaseManager& DatabaseManager() const { return FDatabaseManager; }
    TOMBRIXTableManager* TableManager() const { return FTableManager; }
    const std::string& TableName() const { return FTableName; }
    // Only while closed (10031): drops the directory, the data extension, cuts to 60.
    void SetTableName(const std::string& Value);
    void SetErrorTableName(const std::string& Value);
    std::string GetProperTableName() const;
    bool IsOpen() const { return FIsOpen; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool ResultSet() const { return FResultSet; }
    void SetResultSet(bool Value) { FResultSet = Value; }
    bool SourceTable() const { return FSourceTable; }
    void SetSourceTable(bool Value) { FSourceTable = Value; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool SystemOpen() const { return FSystemOpen; }
    void SetSystemOpen(bool Value) { FSystemOpen = Value; }
    bool CachedUpdates() const { return FCachedUpdates; }
    void SetCachedUpdates(bool Value) { FCachedUpdates = Value; }
    bool Repairing() const { return FRepairing; }
    void SetRepairing(bool Value) { FRepairing = Value; }
    bool AlteringStructure() const { return FAlteringStructure; }
    void SetAlteringStructure(bool Value) { FAlteringStructure = Value; }
    bool SuppressRecordIDs() const { return FSuppressRecordIDs; }
    void SetSuppressRecordIDs(bool Value) { FSuppressRecordIDs = Value; }
    bool SuppressTriggers() const { return FSuppressTriggers; }
    void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
    bool SuppressFieldTrimming() const { return FSuppressFieldTrimming; }
    void SetSuppressFieldTrimming(bool Value) { FSuppressFieldTrimming = Value; }
    bool NoCursorChangeDetection() const { return FNoCursorChangeDetection; }
    void SetNoCursorChangeDetection(bool Value) { FNoCursorChangeDetection = Value; }
    TOMBRIXFieldCalculator* FieldCalculator() const { return FFieldCalculator; }
    void SetFieldCalculator(TOMBRIXFieldCalculator* Value) { FFieldCalculator = Value; }

    // Maintenance hooks.
    TOMBRIXSteppedProgressEvent OnSteppedProgress;
    TOMBRIXLogEvent OnLog;

    // --- Opening and closing -------------------------------------------------------------
    void OpenCursor(bool NoRemoteCall = false, bool InitializeOnly = false);
    void CloseCursor(bool FreeIfTemporary = false);

    // --- Fields --------------------------------------------------------------------------
    // Field numbers are the table's (1 ... FieldCount; 65535 the record ID and 65534 the
    // record hash pseudo-fields): the cursor's fields are the table's in their order, so
    // the cursor and the physical numbering agree.
    uint16_t FieldCount() const { return FFieldCount; }
    uint32_t RecordSize() const { return FRecordSize; }
    const TOMBRIXFieldDefinition* GetFieldDefinition(uint16_t FieldNum) const;
    const TOMBRIXFieldDefinition* GetFieldDefinitionByName(std::string_view NameOfField) const;
    const TOMBRIXFieldDefinition* GetFieldDefinitionByPos(int32_t FieldIndex) const;
    bool FieldExists(std::string_view NameOfField) const { return GetFieldDefinitionByName(NameOfField) != nullptr; }
    const TOMBRIXFieldDefinition* GetPhysicalFieldDefinition(uint16_t FieldNum) const { return GetFieldDefinition(FieldNum); }
    // Whether the field is blank; FieldBuffer (when given) receives DataSize bytes of value
    // (4 for a BLOB field: its first block or negated handle).
    bool GetField(uint16_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer) const;
    bool GetPhysicalField(uint16_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer) const {
        return GetField(FieldNum, RecordBuffer, FieldBuffer);
    }
    // Writes a value (nil: blank) by the writing rules of the field types: strings cut,
    // trimmed (not FixedChar, not with trimming suppressed) and cased, empty text blank;
    // booleans 0 or 1; a BLOB field takes its 4-byte reference, and when that is an open
    // handle its indicator becomes the opposite of BlobEmpty. Computed fields only with
    // WriteToExpressions; the pseudo-fields never.
    void PutField(uint16_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer, bool WriteToExpressions = false,
                  bool BlobEmpty = false);
    void PutPhysicalField(uint16_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer,
                          bool WriteToExpressions = false, bool BlobEmpty = false) {
        PutField(FieldNum, RecordBuffer, FieldBuffer, WriteToExpressions, BlobEmpty);
    }
    // A record's computed fields, through the field calculator.
    void CalculateExpressionFields(uint8_t* RecordBuffer);

    static uint8_t GetRecordStatus(const uint8_t* RecordBuffer) { return RecordBuffer[OMBRIX_RECORD_STATUS_OFFSET]; }
    static void PutRecordStatus(uint8_t* RecordBuffer, uint8_t Value) { RecordBuffer[OMBRIX_RECORD_STATUS_OFFSET] = Value; }
    static uint32_t GetRecordNo(const uint8_t* RecordBuffer);
    static void PutRecordNo(uint8_t* RecordBuffer, uint32_t Value);
    static int32_t GetRecordID(const uint8_t* RecordBuffer);
    static void PutRecordID(uint8_t* RecordBuffer, int32_t Value);
    static TMD5Digest GetRecordHash(const uint8_t* RecordBuffer);
    static void PutRecordHash(uint8_t* RecordBuffer, const TMD5Digest& Value);

    // --- Indexes -------------------------------------------------------------------------
    uint8_t IndexPos() const { return FIndexPos; }
    const std::string& IndexName() const { return FIndexName; }
    bool IsPhysicalNavigation() const { return FIndexPos == OMBRIX_PHYSICAL_ORDER_POS; }
    uint8_t IndexCount() const;
    bool AutoPrimaryIndex() const;
    const TOMBRIXIndexDefinition& GetIndexDefinition(uint32_t IndexPos) const;
    uint16_t KeySize() const { return FKeySize; }
    uint8_t KeyFieldCount() const { return FKeyFieldCount; }
    bool KeyDescending() const { return FKeyDescending; }
    bool KeyCaseInsensitive() const { return FKeyCaseInsensitive; }
    bool KeyUnique() const { return FKeyUnique; }
    // Selects an index by name (ignoring case; "" the primary index; 10022 for an unknown
    // name). The range is dropped; the current record stays current.
    void SetIndexName(const std::string& Name);
    // The same by position; 255 is physical order.
    void SetIndexPos(uint8_t Pos);

    // --- Keys ----------------------------------------------------------------------------
    // The key of a record in the active index (KeySize bytes).
    void GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const;
    // -1, 0, 1 over Length bytes, by the active index's comparison.
    int CompareKeys(const uint8_t* A, const uint8_t* B, uint32_t Length) const;
    void FillKeyLow(uint8_t* Key, uint32_t CompareLength) const;
    void FillKeyHigh(uint8_t* Key, uint32_t CompareLength) const;
    // Whether the current entry's key equals KeyBuffer over CompareLength bytes.
    bool CompareCurrentRecordToKey(const uint8_t* KeyBuffer, uint32_t CompareLength) const;
    // Among the primary and secondary indexes in order, the first whose leading key fields
    // are the given ones in order (and, when any is a string field, of the asked case
    // sensitivity).
    bool IndexAvailableForFields(uint16_t NumberOfFields, const uint16_t* Fields, bool IsCaseInsensitive,
                                 bool MatchDescending, uint8_t& AvailableIndexPos) const;
    bool CompareIndexDefinitions(const TOMBRIXIndexDefinition& First, const TOMBRIXIndexDefinition& Second,
                                 bool PartialFieldsMatch, bool DescendingFieldsMatch) const;

    // --- Moving --------------------------------------------------------------------------
    void SetToBegin();
    void SetToEnd();
    // Value: 1-based place among the visible records; true when the cursor landed on it.
    bool SetToRecordNumber(int32_t Value);
    // 0, 8705 (at the beginning), 8706 (at the end) or 8709 (no record). With LockIt and a
    // current record the edit begins (record lock and changed-record check, 8708).
    uint16_t GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt = false);
    // RecordBuffer may be nil (move only). 0, or 8706 / 8705 at the end / beginning.
    uint16_t GetNextRecord(uint8_t* RecordBuffer);
    uint16_t GetPriorRecord(uint8_t* RecordBuffer);
    // Makes physical record RecordNumber current (nothing current outside the table).
    void SetCurrentRecord(uint32_t RecordNumber);

    // --- Record blocks -------------------------------------------------------------------
    // Each fills NumRecords slots of RecordSize bytes and bookmarks of BookmarkSize bytes from
    // the start of the arrays; NumRecords comes back as the number filled. 0, or 8706 / 8705
    // when the end / beginning came first (BookmarksBuffer may be nil).
    uint16_t ReadFirstRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
    uint16_t ReadNextRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
    uint16_t ReadPriorRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
    uint16_t ReadLastRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
    uint16_t ReadAbsoluteRecordBlock(int32_t ReadOffset, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                     uint8_t* BookmarksBuffer);
    uint16_t ReadBookmarkRecordBlock(int32_t ReadOffset, const uint8_t* BookmarkBuffer, bool ResetPosition,
                                     int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
    // Reads each bookmarked record again; per slot the record block status.
    void RefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);

    // --- Bookmarks -----------------------------------------------------------------------
    // 4 in physical order (the record number), else KeySize (the full key of the entry).
    uint16_t GetBookmarkSize() const { return IsPhysicalNavigation() ? 4 : FKeySize; }
    void GetBookmark(uint8_t* BookmarkBuffer) const;
    void ClearBookmark(uint8_t* BookmarkBuffer) const;
    // True when positioned on that very entry (always with NearSet).
    bool SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet = false, bool SuppressChangeDetection = false);
    int CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) const;
    void VerifyBookmarkPosition(const uint8_t* BookmarkBuffer, bool WasBOF, bool WasEOF);

    // --- Seeks ---------------------------------------------------------------------------
    // Buffer is a key (KeyProvided) or a record; see the implementation for partial
    // searches. NewRecordBuffer (may be nil) receives the current record.
    bool Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
              uint16_t PartialLength, uint8_t* NewRecordBuffer);
    bool ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer);
    bool CompareFind(const uint8_t* Buffer, int32_t SearchFieldCount);
    bool Locate(uint16_t NumberOfFields, const uint16_t* Fields, const uint8_t* RecordBuffer, bool IsCaseInsensitive,
                uint16_t LastPartialLength, uint8_t* NewRecordBuffer);

    // --- Ranges --------------------------------------------------------------------------
    void SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount, const uint8_t* EndBuffer,
                  int32_t EndFieldCount);
    void ResetRange();
    bool RangeInEffect() const { return FRangeInEffect; }
    bool FiltersInEffect() const { return FFiltersInEffect; }

    // --- Refresh -------------------------------------------------------------------------
    void Refresh();
    void ForceRefresh();
    void RefreshCurrentRecord(TOMBRIXRefreshDirection Direction);
    void VerifyCurrentRecord(TOMBRIXRefreshDirection Direction);
    void RepositionCurrentRecord();
    void RefreshRangeAndFilters();
    bool PerformChangeDetection() const;
    void SynchLastUpdateStamps();
    // How many steps have started over because another process changed the table under them
    // (a statistic).
    uint32_t RestartCount() const { return FRestartCount; }

    // --- Numbers -------------------------------------------------------------------------
    int32_t GetRecordNumber();
    uint32_t GetPhysicalRecordNumber() const;
    int32_t GetRecordCount() const;
    uint32_t GetTotalRecordCount() const;
    bool IsEOF() const { return FEOF; }
    bool IsBOF() const { return FBOF; }
    const uint8_t* CurrentRecordBuffer() const { return FCurrentRecord.data(); }

    // --- Filters (ombrix_filter.cpp, ombrix_filter_optimizer.cpp, ombrix_filter_bitmaps.cpp)
    // Adds an inactive filter and answers its handle: an expression text (parsed, checked,
    // normalised), a prepared tree (NextToken, used as given; owned when FreeTokens) or,
    // with neither, a callback. 9482 for a 65th filter, 10051 for a bad expression.
    uint32_t AddFilter(std::string_view FilterExpr, TOMBRIXExprToken* NextToken, bool FreeTokens,
                       TOMBRIXFilterEvent FilterHandler, bool UseExisting, bool CalculateCosts,
                       bool CaseInsensitive = false, bool NoPartialMatch = false);
    // 10050 for an unknown handle.
    TOMBRIXFilter& FindFilter(uint32_t FilterHandle) const;
    // Handle 0: every filter.
    void DropFilter(uint32_t FilterHandle, bool NoRemoteCall = false);
    void ActivateFilter(uint32_t FilterHandle);
    void DeactivateFilter(uint32_t FilterHandle);
    // Gives the filter's parameter constants their values from RecordBuffer (a join's outer
    // row) and rebuilds what changed; the filter becomes active.
    void ResetFilter(uint32_t FilterHandle, const uint8_t* RecordBuffer,
                     const TOMBRIXEvaluateFieldEvent& FieldEvaluationHandler, uint32_t LocaleID, bool ForceReset);
    // The level of all filters together.
    TOMBRIXOptimizeLevel GetFilterOptimizeLevel() const;
    // The level of a node (stored in it, with its count and cost when CalculateCosts).
    TOMBRIXOptimizeLevel GetExpressionOptimizeLevel(TOMBRIXExprToken& Token, bool CalculateCosts);
    bool RewriteExpression(TOMBRIXExprToken& Token, bool UseCosts);
    static TOMBRIXOptimizeLevel EvaluateAndOptimizeLevels(TOMBRIXOptimizeLevel LeftLevel, TOMBRIXOptimizeLevel RightLevel);
    static TOMBRIXOptimizeLevel EvaluateOrOptimizeLevels(TOMBRIXOptimizeLevel LeftLevel, TOMBRIXOptimizeLevel RightLevel);
    // The best conjunct of an AND chain.
    TOMBRIXExprToken* GetSmallestCost(TOMBRIXExprToken& Token, bool UseCosts);
    static TOMBRIXExprToken* CompareCosts(TOMBRIXExprToken* LeftToken, TOMBRIXExprToken* RightToken, bool UseCosts);
    // Selects the smallest index whose first key field is FieldNum (see the implementation);
    // false when there is none.
    bool ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex);
    // The estimated number of records of one condition, from the key counts of the index
    // that would answer it (0 without one).
    int32_t GetOptimizationCount(TOMBRIXExprOperator Operator, const TOMBRIXExprToken& FieldToken,
                                 const TOMBRIXExprToken& ConstantToken, uint32_t PartialLength);
    // A new tree: constants folded, comparisons written for the optimiser (partial-match
    // "*" and LIKE prefixes, case rules).
    std::unique_ptr<TOMBRIXExprToken> NormalizeFilterTokens(const TOMBRIXExprToken& Token,
                                                            const TOMBRIXEvaluateFieldEvent& FieldEvaluationHandler,
                                                            uint32_t LocaleID, bool CaseInsensitive,
                                                            bool NoPartialMatch);
    // Upkeep after this cursor wrote a record.
    void RefreshRangeAndFilterUpdate(uint32_t RecordUpdated, const uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer);
    void RefreshRangeAndFilterDelete(uint32_t RecordDeleted, const uint8_t* RecordBuffer);
    // Seconds spent building bitmaps in the last activation.
    double FilterExecutionTime() const { return FFilterExecutionTime; }
    uint32_t FilterCount() const { return static_cast<uint32_t>(FFilters.size()); }
    // Entries of the sorted filter key list (0 while it is not in use).
    uint32_t FilterKeyCount() const { return FFilterKeyCount; }
    // Records the filter machinery read to evaluate or check them (a statistic).
    uint64_t FilterRecordReads() const { return FFilterRecordReads; }
    // Key ranges the filter machinery scanned (a statistic).
    uint64_t FilterKeyScans() const { return FFilterKeyScans; }
    // The evaluator of the cursor's filters (its field callback reads the cursor's BLOBs).
    TOMBRIXExprEvaluator& FilterEvaluator();

    // --- Record modification -------------------------------------------------------------
    // Zeroes RecordSize bytes and applies the default values.
    void InitRecord(uint8_t* RecordBuffer);
    void ClearRecord(uint8_t* RecordBuffer) const;
    // Required (9732), minimum (9730) and maximum (9731), the first failing field first.
    void CheckRecordValidity(const uint8_t* RecordBuffer);
    // Increment false: blank auto-increment fields get the next value; true: the table's
    // counter takes the stored values.
    void SetAutoIncFields(uint8_t* RecordBuffer, bool Increment);
    void SetRecordID(uint8_t* RecordBuffer, bool Increment);
    TMD5Digest CalcRecordHash(const uint8_t* RecordBuffer);
    // Inserts; the buffer's number field receives the new record number.
    void AppendRecord(uint8_t* RecordBuffer, bool RefreshFilter = true, bool SetRecordHash = true,
                      bool SkipKeyChecks = false, bool SkipAutoInc = false, bool CopyRecordNo = false);
    // Updates the current record with the buffer's values.
    void ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt = true, bool RefreshFilter = true,
                      bool SkipKeyChecks = false);
    // Deletes the current record; the buffer carries the hash the caller read.
    void DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter = true);
    // Ends an edit (the record lock of the pessimistic protocol is released).
    void CancelRecord();

    // --- Locks ---------------------------------------------------------------------------
    // 0: the current record.
    void LockRecord(uint32_t RecordToLock = 0);
    void UnlockRecord(uint32_t RecordToUnlock = 0, bool NoRemoteCall = false);
    void LockTable();
    void UnlockTable();
    bool TableIsLocked() const;
    bool RecordIsLocked() const;
    bool LockSemaphore(int64_t SemaphoreNum);
    bool UnlockSemaphore(int64_t SemaphoreNum);
    void WriteLockTable();
    void WriteUnlockTable();

    // --- Flushing ------------------------------------------------------------------------
    void FlushBuffers(bool ForceFlush = false, bool AdjustBuffers = false, bool ForceDataHeader = false,
                      bool ForceIndexHeader = false, bool ForceBlobHeader = false);

    // --- BLOB values ---------------------------------------------------------------------
    // Opens the value of a BLOB field of RecordBuffer (Mode 0 read, 2 read-write); the field
    // then holds the negated handle. NewSize: the value's size.
    void OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields, bool SystemBlob,
                  uint32_t& NewSize, bool NoRemoteCall = false);
    void GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, uint32_t Offset, void* Buffer, uint32_t ReadBytes,
                 uint32_t& ActualBytes, bool UsePhysicalFields = true);
    void PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint32_t Offset, const void* Buffer, uint32_t WriteBytes,
                 bool UsePhysicalFields = true);
    void TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint32_t NewBytes, bool UsePhysicalFields = true);
    uint32_t GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields = true);
    bool ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields = true) const;
    void FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields = true, bool SystemBlob = false);
    // Frees every buffer of the cursor.
    void FreeAllBlobs();
    // Frees every open value of the buffer that is not dirty or was opened by the engine.
    void CancelAllBlobs(uint8_t* RecordBuffer);
    uint32_t OpenBlobCount() const { return FBlobBuffers.CountInUse(); }

    // --- Row-set operations --------------------------------------------------------------
    // ParamRecordBuffer: per field in order, a non-BLOB field 1 indicator byte (0: set
    // blank) and DataSize bytes; a BLOB field OMBRIX_BLOB_PARAM_SIZE bytes. RecordBuffer
    // receives the record with the record block status; BookmarkBuffer its bookmark.
    void AddRecordBlock(int32_t& RecordsAdded, const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer,
                        uint8_t* BookmarkBuffer);
    void UpdateRecordBlock(int32_t& RecordsUpdated, const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer,
                           uint8_t* BookmarkBuffer);
    void DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                           uint8_t* BookmarksBuffer);

    // --- Guards --------------------------------------------------------------------------
    void CheckNotReadOnly() const;
    void CheckExclusive() const;
    void CheckNotOpen() const;
    void CheckTransaction();

    // Raises Code with the database and table names (and the given field or index name).
    [[noreturn]] void RaiseCursorError(uint16_t Code, const std::string& FieldName = {},
                                       const std::string& IndexName = {}) const;
    // Raises Code unless it is 0.
    void CheckError(uint16_t ErrorCode, const std::string& ErrorMsg = {}) const;

private:
    friend class TOMBRIXCursorReadOperation;
    friend class TOMBRIXCursorReadOperations;
    friend class TOMBRIXCursorWriteLock;
    // Thrown inside the cursor when the table manager answered that a page or record could
    // not be used because another process changed the table; the step that met it starts
    // over after a refresh.
    struct TCursorChanged {};

    explicit TOMBRIXCursor(TOMBRIXDatabaseManager& Owner);

    // Opening.
    void LoadFieldDefinitions();
    void FreeFieldDefinitions();
    void RebuildPrimaryIndex();
    void SelectIndex(uint8_t Pos);
    void ClearRange();
    void ChangeIndex(uint8_t Pos);

    // The read protocol.
    void BeginReadOperation();
    void EndReadOperation();
    // Runs Step (a callable without result) until it meets no change; each time it does,
    // the cursor refreshes first.
    template <typename Step>
    void Retrying(Step&& Body);
    void NoteChange();

    // Index steps on a location (throw TCursorChanged on a dropped cache).
    const TOMBRIXKeyLayout& Layout() const { return *FKeyLayout; }
    TOMBRIXIndexResult CheckedResult(TOMBRIXIndexResult Result) const;
    bool KeyInRange(const uint8_t* Key) const;
    bool FirstVisible(TOMBRIXIndexLocation& Location);
    bool LastVisible(TOMBRIXIndexLocation& Location);
    // Positions Location on the first entry not below Key; false when there is none.
    bool SeekNotBelow(const uint8_t* Key, TOMBRIXIndexLocation& Location, bool& Exact);
    void Commit(TOMBRIXIndexLocation& Location);
    void SetEmpty();
    bool HasPosition() const;
    // The 1-based place of the current entry counted along the leaves (indexes that keep no
    // key statistics).
    int32_t CountedSequenceNumber(const TOMBRIXIndexLocation& Location);
    void RepositionOnce(bool HaveKey, bool WasBOF, bool WasEOF, uint32_t RecordNumber, bool StandingIn);
    // Before the first (AtBegin) or after the last record, in the active order.
    void MoveToEdge(bool AtBegin);

    // Physical order.
    bool SlotVisible(uint32_t RecordNumber);
    // The first visible slot from From on in the direction (From itself included), 0 none.
    uint32_t NextVisibleSlot(uint32_t From, bool Forward);
    void CommitSlot(uint32_t RecordNumber);

    // Moves (see the algorithms in the implementation).
    void MoveToFirstEntry();
    void MoveToLastEntry();
    void MoveBy(int32_t Count);
    bool SeekKey(const uint8_t* Key, bool Nearest, bool KeepEdges);
    void MoveToSequenceNumber(int32_t Value);
    void CalculateRangeBounds();
    bool RecordQualifies(const uint8_t* RecordBuffer);
    // Reads one physical record into Target (RecordSize bytes); false when it is outside
    // the table.
    bool ReadRecord(uint32_t RecordNumber, uint8_t* Target, TOMBRIXReadDirection Direction);
    // Tells the table manager how far to read ahead for a read of RecordNumber.
    void PlanReadAhead(uint32_t RecordNumber, TOMBRIXReadDirection Direction);
    void CopyCurrentRecord(uint8_t* RecordBuffer) const;
    void BuildSearchKey(bool KeyProvided, const uint8_t* Buffer, int32_t FieldCount, uint16_t PartialLength,
                        bool High, uint8_t* Key, uint32_t& CompareLength) const;
    bool InternalSetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet);
    bool InternalFind(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
                      uint16_t PartialLength, uint8_t* NewRecordBuffer, uint32_t& CompareLength);
    bool FindUsingIndex(uint8_t IndexPosToUse, uint16_t NumberOfFields, const uint8_t* RecordBuffer,
                        uint16_t LastPartialLength, uint8_t* NewRecordBuffer);
    void ReadForward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer, uint16_t& Result);
    void ReadBackward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer, bool Compact,
                      uint16_t& Result);
    void StepForRead(bool Forward);

    // Writing (ombrix_cursor_modify.cpp).
    bool InTransaction() const;
    // The table write lock outside a transaction (answers whether it was taken), a look for
    // changes inside one.
    bool BeginWrite();
    void InternalAppend(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash, bool SkipKeyChecks,
                        bool SkipAutoInc, bool CopyRecordNo);
    void InternalModify(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks);
    void InternalDelete(uint8_t* RecordBuffer, bool RefreshFilter);
    TOMBRIXTextIndexer* TextIndexer();
    void CheckBlobsForPost(uint8_t* Record);
    bool UsesPessimisticLocks() const;
    void StartEdit(const uint8_t* RecordBuffer);
    void CheckUniqueKeys(const uint8_t* NewRecord, const uint8_t* OldRecord);
    void InsertKeys(const uint8_t* Record, uint32_t RecordNumber);
    void DeleteKeys(const uint8_t* Record);
    void UpdateKeys(const uint8_t* OldRecord, const uint8_t* NewRecord, uint32_t RecordNumber, bool& AnyChanged);
    bool WriteRecordBlobs(uint8_t* Record, const uint8_t* Owner, uint32_t RecordNumber, bool Update);
    void UndoFailedPost();
    void CallTrigger(uint8_t Kind, int32_t RecordNumber, uint8_t* RecordBuffer);
    TOMBRIXErrorResponse AskErrorHook(uint8_t Kind, int32_t RecordNumber, uint8_t* RecordBuffer,
                                      const std::exception& E);
    void ApplyDefault(const TOMBRIXFieldDefinition& Field, uint8_t* RecordBuffer);
    void ApplyValueText(const TOMBRIXFieldDefinition& Field, uint8_t* RecordBuffer, const std::string& Text);
    void ApplyParamBuffer(const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer);
    void RefreshAfterWrite(bool RefreshFilter, bool Failed = false);
    bool MemoText(const TOMBRIXFieldDefinition& Field, const uint8_t* Record, std::string& Text);
    int CompareFieldToLimit(const TOMBRIXFieldDefinition& Field, const uint8_t* Record, const std::string& Limit);

    // BLOB buffers (ombrix_cursor_blobs.cpp).
    TOMBRIXCursorBlobBuffer* FindBlobBuffer(const TOMBRIXFieldDefinition& Field, const uint8_t* RecordBuffer) const;
    TOMBRIXCursorBlobBuffer* CheckedBlobBuffer(uint16_t FieldNum, const uint8_t* RecordBuffer) const;
    void ReleaseBlobBuffer(TOMBRIXCursorBlobBuffer* Buffer);
    void RefreshBlobReference(TOMBRIXCursorBlobBuffer& Buffer, uint8_t* RecordBuffer, uint32_t& BlockNumber,
                              uint32_t& Signature);

    // Filters (ombrix_filter*.cpp).
    friend class TOMBRIXFilter;
    struct TKeyRange;
    void UpdateFiltersInEffect();
    bool AnyFilterActive() const;
    void DropAllFilters();
    void AfterFilterChange(bool Rebuild, TOMBRIXFilter* Filter);
    void ResetFilterBitmaps();
    void SetBitCounts();
    void BuildFilterBitmap(TOMBRIXFilter& Filter);
    void BuildFilterBitmaps();
    void BuildRangeBitmap();
    void CountFilteredRecords();
    void CountFilteredRecord(uint32_t RecordNumber, bool Passes);
    void BuildFilterKeys();
    void RemoveFilterKey(const uint8_t* Key);
    void InsertFilterKey(const uint8_t* Key);
    bool EntryVisible(const TOMBRIXIndexLocation& Location) const;
    bool FilterKeysActive() const { return FFilterKeyCount > 0 && FFilterKeyIndexPos == FIndexPos; }
    const uint8_t* FilterKey(uint32_t Pos) const { return FFilterKeys.data() + static_cast<size_t>(Pos) * FFilterKeyStride; }
    // The first list place whose key is not below Key; Exact when equal.
    uint32_t FilterKeyLowerBound(const uint8_t* Key, bool& Exact) const;
    // Positions Location on the index entry of list place Pos; false when it is gone.
    bool SeekFilterKey(uint32_t Pos, TOMBRIXIndexLocation& Location);
    // Steps Location to the next visible entry in the direction (Location itself when it is
    // visible); false when there is none (Location then undefined).
    bool StepToVisible(TOMBRIXIndexLocation& Location, bool Forward);
    bool SlotPasses(uint32_t RecordNumber) const;
    // Optimiser and bitmaps.
    int32_t FindIndexForField(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex) const;
    const TOMBRIXExprToken* IndexableColumn(const TOMBRIXExprToken* Operand, bool NodeCaseInsensitive) const;
    bool ConstantUsable(const TOMBRIXExprToken& Column, const TOMBRIXExprToken& Constant) const;
    bool BuildConditionRanges(uint32_t IndexPos, TOMBRIXExprOperator Operator, const TOMBRIXExprToken& Column,
                              const TOMBRIXExprToken& Constant, uint32_t PartialLength, TKeyRange Ranges[2],
                              uint32_t& RangeCount, bool& Complement);
    bool BuildBetweenRanges(uint32_t IndexPos, bool Negated, const TOMBRIXExprToken& Column, const TOMBRIXExprToken& Low,
                            const TOMBRIXExprToken& High, TKeyRange Ranges[2], uint32_t& RangeCount);
    void KeySegmentOf(uint32_t IndexPos, const TOMBRIXExprToken& Column, const TOMBRIXExprToken& Constant,
                      uint8_t* Key, uint32_t& CompareLength, uint32_t PartialLength) const;
    int32_t CountKeyRange(const TKeyRange& Range);
    void ScanKeyRange(const TKeyRange& Range, TOMBRIXSparseBitmap& Bitmap);
    void ConditionBitmap(uint32_t IndexPos, TOMBRIXExprOperator Operator, const TOMBRIXExprToken& Column,
                         const TOMBRIXExprToken& Constant, uint32_t PartialLength, TOMBRIXSparseBitmap& Bitmap);
    bool BuildNodeBitmap(TOMBRIXExprToken& Node, const TOMBRIXSparseBitmap* Incoming, TOMBRIXSparseBitmap& FilterBits);
    void EvaluateRecords(TOMBRIXSparseBitmap& Bitmap, TOMBRIXExprToken* Token, TOMBRIXFilter* Callback, bool AndMode);
    void RemoveDeletedRecords(TOMBRIXSparseBitmap& Bitmap);
    void OptimizeLeaf(TOMBRIXExprToken& Token, bool CalculateCosts);
    int64_t LeafCost(uint32_t IndexPos, int64_t Count) const;
    bool TextSearchWords(const TOMBRIXExprToken& Token, std::vector<std::string>& Words);
    void TextSearchBitmap(const TOMBRIXExprToken& Token, TOMBRIXSparseBitmap& Bitmap);
    TOMBRIXExprToken* BestConjunct(TOMBRIXExprToken& Token, bool UseCosts);
    bool LocateByFilter(uint16_t NumberOfFields, const uint16_t* Fields, const uint8_t* RecordBuffer,
                        bool IsCaseInsensitive, uint16_t LastPartialLength, uint8_t* NewRecordBuffer);
    // Reads a physical record for the filters (counted); false for a slot outside the table.
    bool ReadFilterRecord(uint32_t RecordNumber, uint8_t* Target);
    // The refresh of a change: with RebuildFilters every active filter's bitmap again.
    // BoundsKnown: the range bounds were just worked out in this read operation; they are
    // worked out again only when the caches were dropped meanwhile.
    void RefreshPosition(bool RebuildFilters, bool BoundsKnown = false);

    [[noreturn]] void RaiseIndexCorrupt() const { RaiseCursorError(OMBRIX_INDEXCORRUPT); }

    // --- Identity and open state ---------------------------------------------------------
    TOMBRIXDatabaseManager& FDatabaseManager;
    TOMBRIXTableManager* FTableManager = nullptr;
    uint32_t FRemoteID = 0;
    std::string FTableName;
    std::string FErrorTableName;
    uint32_t FLastDataUpdateStamp = 0;
    uint32_t FLastIndexUpdateStamp = 0;
    uint32_t FLastBlobUpdateStamp = 0;
    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FResultSet = false;
    bool FSourceTable = false;
    bool FTemporary = false;
    bool FSystemOpen = false;
    bool FCachedUpdates = false;
    bool FRepairing = false;
    bool FAlteringStructure = false;
    bool FSuppressRecordIDs = false;
    bool FSuppressTriggers = false;
    bool FSuppressFieldTrimming = false;
    bool FNoCursorChangeDetection = false;
    TOMBRIXFieldCalculator* FFieldCalculator = nullptr;

    // --- Records (RecordSize bytes each while open) --------------------------------------
    std::vector<uint8_t> FCurrentRecord;
    std::vector<uint8_t> FLastRecord;
    std::vector<uint8_t> FScratchRecord;
    std::vector<uint8_t> FHashRecord;

    // --- Position ------------------------------------------------------------------------
    int32_t FSequenceNumber = 0;
    TOMBRIXIndexLocation FCurrentEntry;  // the entry under the cursor (index order)
    TOMBRIXIndexLocation FWorkEntry;     // the entry a step works on until it commits
    int32_t FCurRecordNumber = 0;
    bool FEOF = false;
    bool FBOF = false;
    bool FRefreshing = false;
    int32_t FReadOperations = 0;  // nesting depth of the read protocol
    uint32_t FRestartCount = 0;
    // The next repositioning finds the current record by its own key in the active index
    // (after an index change or the cursor's own post) instead of by the current entry's.
    bool FRepositionFromRecord = false;
    // The record under the cursor took the place of one that went away while the cursor was
    // on it (a repositioning found the old entry or slot gone): it has not been handed out
    // yet, so the next step forward stays on it instead of stepping over it. Any other
    // positioning, and reading the current record, clears it.
    bool FStandsInForGone = false;

    // --- Active index --------------------------------------------------------------------
    std::string FIndexName;
    uint8_t FIndexPos = OMBRIX_NO_INDEX_POS;
    uint16_t FKeySize = 0;
    uint8_t FKeyFieldCount = 0;
    bool FKeyDescending = false;
    bool FKeyUnique = false;
    bool FKeyCaseInsensitive = false;
    uint8_t FKeyCompressionType = 0;
    bool FNoKeyStatistics = false;
    const TOMBRIXKeyLayout* FKeyLayout = nullptr;

    // --- Range ---------------------------------------------------------------------------
    int32_t FBeginSequenceNumber = 0;
    int32_t FEndSequenceNumber = 0;
    std::vector<uint8_t> FBeginBuffer;
    std::vector<uint8_t> FEndBuffer;
    bool FRangeInEffect = false;

    // --- Filters ---------------------------------------------------------------------------
    bool FFiltersInEffect = false;
    int32_t FFilterRecordCount = 0;
    std::unique_ptr<TOMBRIXExprParser> FFilterExpressionParser;
    std::unique_ptr<TOMBRIXExprVerifier> FFilterExpressionVerifier;
    std::unique_ptr<TOMBRIXExprEvaluator> FFilterEvaluator;
    TOMBRIXHandleObjects FFilterHandles{OMBRIX_MAX_FILTERS, false};
    // In evaluation order: those that do not use existing bitmaps first. Destroyed before
    // the handle table (each filter leaves it on the way).
    std::vector<std::unique_ptr<TOMBRIXFilter>> FFilters;
    TOMBRIXSparseBitmap FFilterBitmap;
    TOMBRIXSparseBitmap FRangeBitmap;
    // The sorted filter key list: FFilterKeyCount keys of FFilterKeyStride bytes (the active
    // index's full key, then the 4-byte record number), valid for index FFilterKeyIndexPos.
    std::vector<uint8_t> FFilterKeys;
    uint32_t FFilterKeyCount = 0;
    uint32_t FFilterKeyStride = 0;
    uint8_t FFilterKeyIndexPos = OMBRIX_NO_INDEX_POS;
    uint32_t FFilterKeyPos = 0;
    double FFilterExecutionTime = 0;
    bool FRangeFilterUpdating = false;
    uint64_t FFilterRecordReads = 0;
    uint64_t FFilterKeyScans = 0;
    std::vector<uint8_t> FFilterRecord;   // work record of the scans
    std::vector<uint8_t> FFilterKey;      // work key of the upkeep
    TOMBRIXIndexLocation FScanEntry;      // the entry a key-range scan walks

    // --- Other ---------------------------------------------------------------------------
    TOMBRIXHandleObjects FBlobBuffers{OMBRIX_MAX_OPEN_BLOBS, false};
    std::vector<TOMBRIXFieldDefinition> FFieldDefinitions;
    TOMBRIXFieldDefinition FRecordIDDefinition;
    TOMBRIXFieldDefinition FRecordHashDefinition;
    uint32_t FLocaleID = 0;
    const uint8_t* FCharMap = nullptr;
    uint16_t FFieldCount = 0;
    uint32_t FRecordSize = 0;
    bool FHasValidityChecks = false;
    bool FHasDefaultValues = false;
    bool FHasExpressionFields = false;
    bool FHasAutoIncFields = false;
    bool FCalculatingFields = false;
    std::unique_ptr<TOMBRIXTextIndexer> FTextIndexer;
    int32_t FRecordsToRead = 1;
    // Records read ahead with the next read: doubled while the reads follow each other
    // slot by slot in one direction (up to OMBRIX_CURSOR_MAX_READ_AHEAD), 1 otherwise.
    int32_t FReadAheadRecords = 1;
    uint32_t FLastReadRecord = 0;
    bool FEditLocked = false;       // the pessimistic edit lock is held on FEditRecordNumber
    uint32_t FEditRecordNumber = 0;
    bool FEditing = false;          // an edit began (FLastRecord holds its before-image)
    bool FAutoIncAssigned = false;  // the insert under way was given its auto-increment value
    bool FRecordIDAssigned = false; // ... and its record ID
    bool FTextParamsRead = false;
    // The memo texts of the record a post is changing, read before it rewrites their chains.
    const uint8_t* FOldTextRecord = nullptr;
    std::vector<std::string> FOldMemoTexts;
    // Work areas of the writers and seeks (sized at open, reused).
    std::vector<uint8_t> FKeyBuffer;
    std::vector<uint8_t> FOldKeyBuffer;
    std::vector<uint8_t> FSearchKey;
    std::vector<uint8_t> FRepositionKey;
    std::vector<uint8_t> FQualifyKey;
    TOMBRIXIndexLocation FCheckEntry;
};

// The read operations of several cursors held open as one, for work that reads them all
// (a query reading its source tables): every read through them in between is part of one
// operation each, with one look at the table and at most one read lock each, held until
// the end. Begun in the order added, ended in the reverse order; an unlock failure at a
// normal end is raised once all have ended, and dropped while another exception is on its way.
class TOMBRIXCursorReadOperations {
public:
    explicit TOMBRIXCursorReadOperations(size_t Expected = 0) { FCursors.reserve(Expected); }
    ~TOMBRIXCursorReadOperations() noexcept(false);
    TOMBRIXCursorReadOperations(const TOMBRIXCursorReadOperations&) = delete;
    TOMBRIXCursorReadOperations& operator=(const TOMBRIXCursorReadOperations&) = delete;

    void Add(TOMBRIXCursor& Cursor);

private:
    std::vector<TOMBRIXCursor*> FCursors;
    int FExceptions = std::uncaught_exceptions();
};

}  // namespace ombrix
