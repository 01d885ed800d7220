// The cursor: new record values, checks, automatic values, inserting, updating and deleting
// records with the upkeep of every index, locks, flushing and the row-set operations.
//
// A post has two halves. The check half (validity, record hash, unique keys, BLOB handles)
// changes nothing. The writing half changes the table manager's caches only: outside a
// transaction on a shared table nothing reaches the files until the closing flush, so a
// failure there is answered by dropping the caches and reading the headers again
// (UndoFailedPost), which leaves the table as it was before the post.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_cursor_internal.h"
#include "engine/platform/platform_locale.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {

namespace {

// Both counters, the automatic field value and the record ID, stop here. SetAutoIncFields and
// SetRecordID test against it before adding 1, so the signed addition cannot overflow.
constexpr int32_t kMaxCounter = 2147483647;

// Runs a cleanup step and drops whatever it throws. In a catch block this keeps the exception
// being handled as the one that "throw;" passes on, instead of a second failure met while cleaning
// up.
template <typename Step>
void Quietly(Step&& Run) {
    try {
        Run();
    } catch (...) {
    }
}

bool IsAutoIncField(const TOMBRIXFieldDefinition& Field) {
    return Field.DataType() == dtInteger && Field.SubType() == stAutoInc;
}

// Puts the text in place of the first "%s" by plain replacement, not by a printf call, so percent
// signs inside the value stay as they are. With the text "abc", "'%s' is not a valid date" becomes
// "'abc' is not a valid date". The 2 is the length of the placeholder.
[[noreturn]] void RaiseValueText(const char* Format, const std::string& Text) {
    std::string Message = Format;
    const size_t At = Message.find("%s");
    if (At != std::string::npos) Message.replace(At, 2, Text);
    throw EOMBRIXError(Message);
}

}  // namespace

// --- New record values ---------------------------------------------------------------------

void TOMBRIXCursor::InitRecord(uint8_t* RecordBuffer) {
    if (RecordBuffer == nullptr) return;
    // Zeroing also gives every BLOB field block number 0, which means no stored value. The buffer
    // must hold at least FRecordSize bytes.
    std::memset(RecordBuffer, 0, FRecordSize);
    if (FHasDefaultValues) {
        for (const TOMBRIXFieldDefinition& Field : FFieldDefinitions) {
            // A BLOB field holds a block number or a negated handle rather than a value, so no
            // default text can be stored in it here.
            if (Field.IsBlob() || Field.Default().empty()) continue;
            ApplyDefault(Field, RecordBuffer);
        }
    }
    // Runs after the defaults are stored, so that an expression is calculated from the record as
    // it will be handed to the caller.
    CalculateExpressionFields(RecordBuffer);
}

// Stores a default, minimum or maximum text in a field by its type (the CURRENT_... keywords
// read the clock).
void TOMBRIXCursor::ApplyValueText(const TOMBRIXFieldDefinition& Field, uint8_t* RecordBuffer, const std::string& Text) {
    // The trimmed view serves the keyword comparisons and the date, time and boolean parsers.
    // Strings and numbers are stored from the untrimmed Text.
    const std::string_view Value = TrimmedView(Text);
    switch (Field.DataType()) {
        case dtString: {
            if (SameTextIgnoringCase(Value, "CURRENT_GUID")) {
                PutStringValue(Field, RecordBuffer, NewGUIDText(), FLocaleID, FSuppressFieldTrimming);
            } else {
                PutStringValue(Field, RecordBuffer, Text, FLocaleID, FSuppressFieldTrimming);
            }
            return;
        }
        case dtDate: {
            int32_t Day = 0;
            if (SameTextIgnoringCase(Value, "CURRENT_DATE")) {
                Day = LocalTodayDayNumber();
            } else if (!ParseDateLiteral(Value, Day)) {
                RaiseValueText("'%s' is not a valid date", Text);
            }
            PutInt32Value(Field, RecordBuffer, Day);
            return;
        }
        case dtTime: {
            int32_t Ms = 0;
            if (SameTextIgnoringCase(Value, "CURRENT_TIME")) {
                Ms = LocalTimeOfDayMs();
            } else if (!ParseTimeLiteral(Value, Ms)) {
                RaiseValueText("'%s' is not a valid time", Text);
            }
            PutInt32Value(Field, RecordBuffer, Ms);
            return;
        }
        // A timestamp accepts all three clock keywords. CURRENT_DATE gives today with 0
        // milliseconds, and CURRENT_TIME gives the present time on day number 0, so the half that
        // the keyword does not name is zero.
        case dtTimestamp: {
            double Stamp = 0;
            if (SameTextIgnoringCase(Value, "CURRENT_TIMESTAMP")) {
                Stamp = LocalNowTimestamp();
            } else if (SameTextIgnoringCase(Value, "CURRENT_DATE")) {
                Stamp = EncodeTimestamp(LocalTodayDayNumber(), 0);
            } else if (SameTextIgnoringCase(Value, "CURRENT_TIME")) {
                Stamp = EncodeTimestamp(0, LocalTimeOfDayMs());
            } else if (!ParseTimestampLiteral(Value, Stamp)) {
                RaiseValueText("'%s' is not a valid date and time", Text);
            }
            PutDoubleValue(Field, RecordBuffer, Stamp);
            return;
        }
        case dtBoolean: {
            bool Flag = false;
            if (!ParseBooleanLiteral(Value, Flag)) RaiseValueText("'%s' is not a valid boolean", Text);
            PutBooleanValue(Field, RecordBuffer, Flag ? 1 : 0);
            return;
        }
        default:
            // Numbers (integers, floats with "." as separator, BCD at the field's places) and
            // byte values.
            if (!PutValueText(Field, RecordBuffer, Text, FLocaleID)) RaiseValueText("'%s' is not a valid number", Text);
            return;
    }
}

// The keywords are evaluated on each call. A CURRENT_TIMESTAMP default therefore holds the moment
// InitRecord ran, not the moment the record is posted.
void TOMBRIXCursor::ApplyDefault(const TOMBRIXFieldDefinition& Field, uint8_t* RecordBuffer) {
    ApplyValueText(Field, RecordBuffer, Field.Default());
}

// --- Checks --------------------------------------------------------------------------------

int TOMBRIXCursor::CompareFieldToLimit(const TOMBRIXFieldDefinition& Field, const uint8_t* Record,
                                       const std::string& Limit) {
    // The limit goes through the same conversion as a default, into a work record.
    uint8_t* Work = FHashRecord.data();
    // FHashRecord is a shared work buffer, also used by InternalAppend and RefreshBlobReference,
    // so the field is blanked before the limit goes in. Record must not point into that same
    // buffer, or the value would be overwritten by the limit before the two are compared.
    PutFieldBlank(Field, Work);
    ApplyValueText(Field, Work, Limit);
    // Compares instead of subtracting, because a difference of two large integers of opposite sign
    // would not fit the type. Sign(3, 10) is -1, Sign(10, 10) is 0 and Sign(11, 10) is 1.
    auto Sign = [](auto A, auto B) { return A < B ? -1 : A > B ? 1 : 0; };
    switch (Field.DataType()) {
        case dtString: {
            // A blank string counts as empty text here. CheckRecordValidity lets blank strings
            // through to this comparison, so a minimum can still reject one.
            const std::string A = FieldIsBlank(Field, Record) ? std::string() : GetStringValue(Field, Record);
            const std::string B = FieldIsBlank(Field, Work) ? std::string() : GetStringValue(Field, Work);
            const int Order = platform::PlatformCompareStrings(FLocaleID, A.data(), A.size(), B.data(), B.size(), false,
                                                               false);
            return Order < 0 ? -1 : Order > 0 ? 1 : 0;
        }
        case dtDate:
        case dtInteger:
        case dtTime:
            return Sign(GetInt32Value(Field, Record), GetInt32Value(Field, Work));
        case dtSmallInt:
            return Sign(GetSmallIntValue(Field, Record), GetSmallIntValue(Field, Work));
        case dtWord:
            return Sign(GetWordValue(Field, Record), GetWordValue(Field, Work));
        case dtLargeInt:
            return Sign(GetLargeIntValue(Field, Record), GetLargeIntValue(Field, Work));
        case dtFloat:
        case dtTimestamp:
            return Sign(GetDoubleValue(Field, Record), GetDoubleValue(Field, Work));
        case dtBCD:
            // Both sides are BCD values of the same field, the limit having been converted at the
            // field's places, so their key integers can be compared directly.
            return Sign(BCDToKeyInteger(FieldValuePtr(Field, Record)), BCDToKeyInteger(FieldValuePtr(Field, Work)));
        case dtBoolean:
            return Sign(GetBooleanValue(Field, Record) ? 1 : 0, GetBooleanValue(Field, Work) ? 1 : 0);
        default: {
            // The remaining types are compared as unsigned bytes over the field's full data size.
            // The result is reduced to -1, 0 or 1 like the others, since memcmp only promises a
            // sign.
            const int Order = std::memcmp(FieldValuePtr(Field, Record), FieldValuePtr(Field, Work), Field.DataSize());
            return Order < 0 ? -1 : Order > 0 ? 1 : 0;
        }
    }
}

// Goes through the fields in definition order and raises at the first one that fails. Both limits
// are inclusive: an integer field with minimum "1" and maximum "10" accepts 10 and raises
// OMBRIX_MAXVALERR for 11. Expression fields are passed over, because their values are calculated
// and not entered.
void TOMBRIXCursor::CheckRecordValidity(const uint8_t* RecordBuffer) {
    for (const TOMBRIXFieldDefinition& Field : FFieldDefinitions) {
        if (Field.ExpressionField()) continue;
        const std::string Minimum = Field.Minimum();
        const std::string Maximum = Field.Maximum();
        if (!Field.Required() && Minimum.empty() && Maximum.empty()) continue;
        const bool Blank = FieldIsBlank(Field, RecordBuffer);
        if (Field.Required() && Blank) RaiseCursorError(OMBRIX_REQDERR, Field.FieldName());
        // A blank value of another type than string has nothing to compare.
        if (Blank && Field.DataType() != dtString) continue;
        if (!Minimum.empty() && CompareFieldToLimit(Field, RecordBuffer, Minimum) < 0)
            RaiseCursorError(OMBRIX_MINVALERR, Field.FieldName());
        if (!Maximum.empty() && CompareFieldToLimit(Field, RecordBuffer, Maximum) > 0)
            RaiseCursorError(OMBRIX_MAXVALERR, Field.FieldName());
    }
}

// --- Automatic values ----------------------------------------------------------------------

// After 2147483647 the counters start over at 1. A value the engine gave out becomes the
// counter as it is; a value the caller gave raises the counter when larger. (Keeping the
// larger of the counter and a value given out after the wrap would give out 1 again and
// again.)
void TOMBRIXCursor::SetAutoIncFields(uint8_t* RecordBuffer, bool Increment) {
    // A post calls this twice. With Increment false it fills the blank fields of the work record
    // and leaves the table's counter alone, so a post refused by the checks uses up no value. With
    // Increment true, in the writing half, it moves the counter.
    if (!FHasAutoIncFields) return;
    if (!Increment) {
        FAutoIncAssigned = false;
        const int32_t Last = FTableManager->LastAutoIncID();
        // A counter of 41 gives 42, while 2147483647 or a negative counter gives 1. The limit is
        // tested first, so Last + 1 is only calculated when it fits.
        const int32_t Next = Last >= kMaxCounter || Last < 0 ? 1 : Last + 1;
        for (const TOMBRIXFieldDefinition& Field : FFieldDefinitions) {
            // A value the caller has filled in is kept. If several automatic fields are blank,
            // they all receive the same number.
            if (!IsAutoIncField(Field) || !FieldIsBlank(Field, RecordBuffer)) continue;
            PutInt32Value(Field, RecordBuffer, Next);
            // Carried over to the second call, which then takes the value as the new counter
            // without comparing it with the old one.
            FAutoIncAssigned = true;
        }
        return;
    }
    int32_t Last = FTableManager->LastAutoIncID();
    for (const TOMBRIXFieldDefinition& Field : FFieldDefinitions) {
        if (!IsAutoIncField(Field) || FieldIsBlank(Field, RecordBuffer)) continue;
        const int32_t Value = GetInt32Value(Field, RecordBuffer);
        // With the counter at 41, a caller's 100 raises it to 100 and a caller's 7 leaves it at
        // 41. After a wrap, with the counter at 2147483647 and 1 given out, the assigned flag
        // makes the counter 1, where the larger of the two would have left it at the top.
        if (FAutoIncAssigned || Value == kMaxCounter)
            Last = Value;
        else
            Last = std::max(Last, Value);
    }
    if (Last != FTableManager->LastAutoIncID()) FTableManager->SetLastAutoIncID(Last);
    FTableManager->SessionManager().SetSessionLastAutoInc(static_cast<uint32_t>(Last));
}

// Works in the same two steps as SetAutoIncFields: the first call puts the next ID into the
// record, the second moves the table's counter. Callers reset FRecordIDAssigned beforehand, so
// that a flag left by a post that failed between the steps does not count for this one.
void TOMBRIXCursor::SetRecordID(uint8_t* RecordBuffer, bool Increment) {
    if (!Increment) {
        const int32_t Last = FTableManager->LastRecordID();
        PutRecordID(RecordBuffer, Last >= kMaxCounter || Last < 0 ? 1 : Last + 1);
        FRecordIDAssigned = true;
        return;
    }
    const int32_t Value = GetRecordID(RecordBuffer);
    const int32_t Last = FTableManager->LastRecordID();
    // An ID assigned by the first step becomes the counter even when it is smaller, as 1 is after
    // the wrap. An ID that was already in the record, as in an update, can only raise the counter.
    const int32_t Next = FRecordIDAssigned ? Value : std::max(Last, Value);
    if (Next != Last) FTableManager->DataFile().SetLastRecordID(Next);
    FRecordIDAssigned = false;
}

// The hash is stored in the record at a post. StartEdit, InternalModify and InternalDelete later
// compare it with the hash of the record the caller read, to notice that the record was changed in
// between.
TMD5Digest TOMBRIXCursor::CalcRecordHash(const uint8_t* RecordBuffer) {
    return FTableManager->DataFile().CalcRecordHash(RecordBuffer, FResultSet);
}

// --- Keys of all indexes -------------------------------------------------------------------

void TOMBRIXCursor::CheckUniqueKeys(const uint8_t* NewRecord, const uint8_t* OldRecord) {
    // Looks up the new record's key in each unique index before anything is written. The key
    // buffers are members that the other key methods overwrite too, so their contents last only
    // until the next key is built.
    TOMBRIXIndexFile& File = FTableManager->IndexFile();
    const uint8_t Count = FTableManager->IndexCount();
    // The upper bound is included: with an IndexCount of 2, positions 0, 1 and 2 are visited.
    // InsertKeys, DeleteKeys and UpdateKeys use the same range, and the four must agree or an
    // index would be left without upkeep.
    for (uint8_t Pos = 0; Pos <= Count; ++Pos) {
        const TOMBRIXIndexDefinition& Definition = File.GetIndexDefinition(Pos);
        if (!Definition.KeyUnique()) continue;
        const TOMBRIXKeyLayout& KeyLayout = File.GetKeyLayout(Pos);
        KeyLayout.GetKeyValues(NewRecord, FKeyBuffer.data());
        // An insert passes null, having no earlier key. For an update, an unchanged key has to be
        // skipped, because the search would find the record's own entry and report it as a
        // duplicate.
        if (OldRecord != nullptr) {
            KeyLayout.GetKeyValues(OldRecord, FOldKeyBuffer.data());
            // The record keeps its own key: nothing to check.
            if (KeyLayout.Compare(FKeyBuffer.data(), FOldKeyBuffer.data()) == 0) continue;
        }
        const TOMBRIXIndexResult Result = File.SeekKey(this, Pos, FKeyBuffer.data(), FCheckEntry);
        // The posts call this with the table locked against other writers, so a report that the
        // index changed during the search is taken for damage and not as a reason to start again.
        if (Result == irChanged) RaiseIndexCorrupt();
        // irOK means that the key was found, so here success of the search is the violation.
        if (Result == irOK) RaiseCursorError(OMBRIX_KEYVIOL, {}, IndexDisplayName(Pos, Definition));
    }
}

// Builds the record's key for every index and adds an entry pointing to RecordNumber.
// InternalAppend calls it after the automatic values and the record ID are in the record, since
// the keys must match what the slot stores.
void TOMBRIXCursor::InsertKeys(const uint8_t* Record, uint32_t RecordNumber) {
    TOMBRIXIndexFile& File = FTableManager->IndexFile();
    const uint8_t Count = FTableManager->IndexCount();
    for (uint8_t Pos = 0; Pos <= Count; ++Pos) {
        File.GetKeyLayout(Pos).GetKeyValues(Record, FKeyBuffer.data());
        if (!File.InsertKey(this, Pos, FKeyBuffer.data(), RecordNumber)) RaiseIndexCorrupt();
    }
}

// The entries are found by keys built from Record, so it must hold the values as stored in the
// table. A buffer with the caller's edits would produce keys that the indexes do not contain.
void TOMBRIXCursor::DeleteKeys(const uint8_t* Record) {
    TOMBRIXIndexFile& File = FTableManager->IndexFile();
    const uint8_t Count = FTableManager->IndexCount();
    for (uint8_t Pos = 0; Pos <= Count; ++Pos) {
        File.GetKeyLayout(Pos).GetKeyValues(Record, FKeyBuffer.data());
        if (!File.DeleteKey(this, Pos, FKeyBuffer.data())) RaiseIndexCorrupt();
    }
}

// Only the indexes whose key bytes changed are touched.
void TOMBRIXCursor::UpdateKeys(const uint8_t* OldRecord, const uint8_t* NewRecord, uint32_t RecordNumber,
                               bool& AnyChanged) {
    TOMBRIXIndexFile& File = FTableManager->IndexFile();
    const uint8_t Count = FTableManager->IndexCount();
    AnyChanged = false;
    for (uint8_t Pos = 0; Pos <= Count; ++Pos) {
        const TOMBRIXKeyLayout& KeyLayout = File.GetKeyLayout(Pos);
        KeyLayout.GetKeyValues(OldRecord, FOldKeyBuffer.data());
        KeyLayout.GetKeyValues(NewRecord, FKeyBuffer.data());
        // This compares bytes, where CheckUniqueKeys uses the layout's Compare. A new key that
        // Compare calls equal but that differs in its bytes passes the unique check and is still
        // replaced here, so the index holds the record's present bytes.
        if (std::memcmp(FOldKeyBuffer.data(), FKeyBuffer.data(), KeyLayout.KeySize()) == 0) continue;
        if (!File.ReplaceKey(this, Pos, FOldKeyBuffer.data(), FKeyBuffer.data(), RecordNumber)) RaiseIndexCorrupt();
        // InternalModify hands this on to FlushBuffers, which forces the index header only when a
        // key, or possibly the text index, was touched.
        AnyChanged = true;
    }
}

// Returns null for a cursor without a text indexer, so callers test the result. The parameters are
// read on first use and kept until UndoFailedPost clears the flag.
TOMBRIXTextIndexer* TOMBRIXCursor::TextIndexer() {
    if (!FTextIndexer) return nullptr;
    if (!FTextParamsRead) {
        FTextIndexer->ReadParams(this);
        FTextParamsRead = true;
    }
    return FTextIndexer.get();
}

// --- Writing -------------------------------------------------------------------------------

bool TOMBRIXCursor::InTransaction() const { return FTableManager->InTransaction(); }

// Decides when a record lock is taken: under this protocol StartEdit locks the record at the start
// of the edit, otherwise InternalModify takes a lock only for the time of the post.
bool TOMBRIXCursor::UsesPessimisticLocks() const {
    return FTableManager->SessionManager().LockProtocol() == lpPessimistic;
}

// Returns whether the caller now has a table lock to give back, which is what
// TOMBRIXCursorWriteLock keeps in FLocked. A wrong true would make the guard unlock something this
// post did not lock.
bool TOMBRIXCursor::BeginWrite() {
    if (InTransaction()) {
        // The transaction holds the table's locks.
        if (!FNoCursorChangeDetection && PerformChangeDetection()) ForceRefresh();
        return false;
    }
    WriteLockTable();
    // Must stay the opposite of the early return in WriteLockTable, which takes no lock for an
    // exclusive cursor or one marked read-only.
    return !FExclusive && !FMarkedReadOnly;
}


void TOMBRIXCursor::UndoFailedPost() {
    // Outside a transaction a shared table's post lives only in the caches until its flush:
    // dropping them (and reading the headers again) takes back everything it did. Inside a
    // transaction the rollback is the remedy; an exclusive table's caches may hold earlier
    // changes that are not written yet.
    if (InTransaction() || FExclusive) return;
    // Called while a post's exception is being handled, so a failure to drop the buffers must not
    // replace that exception.
    Quietly([&] { FTableManager->FreeBuffers(false, true, false); });
    // The full-text parameters were read from the state that was just dropped, so TextIndexer has
    // to read them again.
    FTextParamsRead = false;
}

// The "before" triggers of inserts and updates receive the caller's buffer and run before it is
// copied to the work record, so a value they change there is posted. FLastRecord goes along as the
// old record and is all zeros for an insert.
void TOMBRIXCursor::CallTrigger(uint8_t Kind, int32_t RecordNumber, uint8_t* RecordBuffer) {
    if (FSuppressTriggers) return;
    Engine().Trigger(Kind, &FTableManager->SessionManager(), &FDatabaseManager, this, RecordNumber, RecordBuffer,
                     FLastRecord.data());
}

TOMBRIXErrorResponse TOMBRIXCursor::AskErrorHook(uint8_t Kind, int32_t RecordNumber, uint8_t* RecordBuffer,
                                                 const std::exception& E) {
    // erFail is the answer when no hook may be asked, and it makes the posting loops pass the
    // exception on. erRetry makes them run the whole post again, and erAbort makes them return
    // without an error although the post failed.
    TOMBRIXErrorResponse Response = erFail;
    if (FSuppressTriggers || FTableManager == nullptr) return Response;
    Engine().Error(&FTableManager->SessionManager(), &FDatabaseManager, this, Kind, RecordNumber, RecordBuffer, E,
                   Response);
    return Response;
}

void TOMBRIXCursor::RefreshAfterWrite(bool RefreshFilter, bool Failed) {
    // The cursor follows the record it wrote (or, after a delete, the entry that took its
    // place). With RefreshFilter the range and filter bitmaps take in the one record written;
    // after a failure (the table as it was, or half-written in a transaction) they are built
    // again.
    FRepositionFromRecord = true;
    // Only a successful post with filters in effect goes on to the single-record update below. A
    // failed one rebuilds everything through ForceRefresh if filters are in effect, and in the
    // remaining cases the bitmaps are dropped and only the position is restored.
    if (Failed || !RefreshFilter || !FFiltersInEffect) {
        if (Failed && FFiltersInEffect) return ForceRefresh();
        // Filters that are not active keep no bitmaps of records that changed.
        ResetFilterBitmaps();
        return RepositionCurrentRecord();
    }
    // InternalDelete leaves the freed slot's image in FCurrentRecord, so a free status marks the
    // post as a delete. The record that has to leave the bitmaps is then the one saved in
    // FLastRecord.
    if (GetRecordStatus(FCurrentRecord.data()) == rsFree) {
        RefreshRangeAndFilterDelete(GetRecordNo(FLastRecord.data()), FLastRecord.data());
    } else {
        uint32_t Number = GetRecordNo(FCurrentRecord.data());
        // A record image without a number of its own falls back on the number the cursor holds for
        // its current record.
        if (Number == 0) Number = static_cast<uint32_t>(FCurRecordNumber);
        RefreshRangeAndFilterUpdate(Number, FCurrentRecord.data(), FLastRecord.data());
    }
    RepositionCurrentRecord();
}

// Belongs to the check half of a post: it raises before any chain or index is changed. A table
// without BLOB fields and with no open values needs no pass.
void TOMBRIXCursor::CheckBlobsForPost(uint8_t* Record) {
    if (FTableManager->BlobFieldCount() == 0 && FBlobBuffers.CountInUse() == 0) return;
    // Every dirty value must belong to one record.
    uint32_t Handle = 0;
    TOMBRIXHandleObject* Object = nullptr;
    const TOMBRIXCursorBlobBuffer* First = nullptr;
    while (FBlobBuffers.NextObject(Handle, Object)) {
        const auto* Buffer = static_cast<const TOMBRIXCursorBlobBuffer*>(Object);
        // Values opened by the system, opened read-only or left unchanged are not written for the
        // caller, so they may belong to other records.
        if (!Buffer->IsDirty || Buffer->SystemBlob || Buffer->OpenMode != OMBRIX_BLOB_MODE_READWRITE) continue;
        // WriteRecordBlobs can pick up a dirty value by its field alone, without comparing record
        // numbers, so a mixture has to be stopped here. Two dirty values of record 5 pass, while
        // one of record 5 and one of record 8 raise OMBRIX_MEMOCORRUPT.
        if (First == nullptr)
            First = Buffer;
        else if (First->RecordNumber != Buffer->RecordNumber)
            RaiseCursorError(OMBRIX_MEMOCORRUPT);
    }
    // Every open handle the record names must be open.
    for (const TOMBRIXFieldDefinition& Field : FFieldDefinitions) {
        if (!Field.IsBlob()) continue;
        const int32_t Value = LoadLEInt32(FieldValuePtr(Field, Record));
        // Turns the negated handle back into the handle: -3 becomes 3. The subtraction is done
        // unsigned because negating the smallest int32_t would overflow.
        if (Value < 0 && FBlobBuffers.FindObject(0u - static_cast<uint32_t>(Value)) == nullptr)
            RaiseCursorError(OMBRIX_INVALIDBLOBOFFSET);
    }
}

// Writes the BLOB values of a record about to be stored into the chains its slot owns
// (Owner: the slot's record as it is, with its chains). Each field takes the open value the
// record names (or a dirty value of the field); a value still stored in another record's
// chain is copied; a field emptied by the caller empties its chain. A record never writes
// into a chain that is not its own. On return every BLOB field of Record holds its stored
// reference.
bool TOMBRIXCursor::WriteRecordBlobs(uint8_t* Record, const uint8_t* Owner, uint32_t RecordNumber, bool Update) {
    // Works in three steps: plan a buffer for each BLOB field that needs writing, write them all
    // with one WriteBlobs call, then store the resulting references in Record. The result says
    // whether the blob file was written, and the posts pass it to FlushBuffers.
    if (FTableManager->BlobFieldCount() == 0) return false;
    // Buffer is a borrowed pointer. It belongs either to the cursor's handle table or to Copies
    // below.
    struct TPlan {
        const TOMBRIXFieldDefinition* Field;
        TOMBRIXBlobBuffer* Buffer;
    };
    // What an open value looked like before it was pointed at this record's chain, kept so that a
    // failed WriteBlobs can be taken back and the caller's open value still refers to its own
    // record.
    struct TSaved {
        TOMBRIXBlobBuffer* Buffer;
        uint32_t BlockNumber;
        uint32_t Signature;
        uint32_t RecordNumber;
        bool IsDirty;
    };
    std::vector<TPlan> Plan;
    std::vector<TSaved> Saved;
    // Owns the temporary buffers of this call. It must outlive both WriteBlobs and the last loop,
    // which read them through raw pointers.
    std::vector<std::unique_ptr<TOMBRIXCursorBlobBuffer>> Copies;
    TOMBRIXBlobFile& Blobs = FTableManager->BlobFile();
    for (const TOMBRIXFieldDefinition& Field : FFieldDefinitions) {
        if (!Field.IsBlob()) continue;
        uint8_t* Value = FieldValuePtr(Field, Record);
        const TOMBRIXBlobReference Own = TOMBRIXBlobReference::Load(FieldValuePtr(Field, Owner));
        const uint32_t OwnBlock = Own.BlockNumber > 0 ? static_cast<uint32_t>(Own.BlockNumber) : 0u;
        const TOMBRIXBlobReference Given = TOMBRIXBlobReference::Load(Value);
        TOMBRIXCursorBlobBuffer* Buffer = nullptr;
        if (Given.BlockNumber < 0) {
            Buffer = static_cast<TOMBRIXCursorBlobBuffer*>(
                FBlobBuffers.FindObject(0u - static_cast<uint32_t>(Given.BlockNumber)));
            if (Buffer == nullptr) RaiseCursorError(OMBRIX_INVALIDBLOBOFFSET);
        } else {
            // The caller's record may name the stored block although the field's value was opened
            // and changed through another buffer. The first dirty value of the field that is not a
            // system one is taken then.
            uint32_t Handle = 0;
            TOMBRIXHandleObject* Object = nullptr;
            while (FBlobBuffers.NextObject(Handle, Object)) {
                auto* Candidate = static_cast<TOMBRIXCursorBlobBuffer*>(Object);
                if (Candidate->FieldDefinition == &Field && Candidate->IsDirty && !Candidate->SystemBlob) {
                    Buffer = Candidate;
                    break;
                }
            }
        }
        if (Buffer != nullptr) {
            Saved.push_back({Buffer, Buffer->BlockNumber, Buffer->Signature, Buffer->RecordNumber, Buffer->IsDirty});
            if (Buffer->BlockNumber != OwnBlock) {
                // Opened on another record: its value is copied into this record's chain.
                Buffer->BlockNumber = OwnBlock;
                // A clean value would not count as something to write. If it was read from block
                // 40 and this slot owns block 12, marking it dirty is what gets its bytes into
                // chain 12.
                Buffer->IsDirty = true;
            }
            Plan.push_back({&Field, Buffer});
            continue;
        }
        // With an own block of 12, a given 40 is foreign, while a given 12 or 0 is not.
        const bool Foreign = Given.BlockNumber > 0 && static_cast<uint32_t>(Given.BlockNumber) != OwnBlock;
        // The indicator tells that the caller cleared the field: 0 in the new record against 1 in
        // the stored one. This is looked at only for updates, because a slot reused by an insert
        // comes with chains already emptied by the delete.
        const bool Emptied = Update && !Foreign && Record[Field.Offset()] == 0 && Owner[Field.Offset()] != 0;
        if (Foreign || Emptied) {
            auto Copy = std::make_unique<TOMBRIXCursorBlobBuffer>();
            Copy->Cursor = this;
            Copy->FieldDefinition = &Field;
            Copy->Compression = Field.Compression();
            Copy->OpenMode = OMBRIX_BLOB_MODE_READWRITE;
            // A foreign field that is marked empty is not read. Its buffer stays without bytes,
            // and writing it empties the slot's own chain.
            if (Foreign && Record[Field.Offset()] != 0) {
                Copy->BlockNumber = static_cast<uint32_t>(Given.BlockNumber);
                Copy->Signature = Given.Signature;
                Blobs.ReadBlob(this, *Copy);
            }
            // Has to follow ReadBlob, which finds the value by this same block number. From here
            // on the copy points at the slot's own chain, so the other record's chain is read but
            // not written.
            Copy->BlockNumber = OwnBlock;
            Copy->IsDirty = true;
            Plan.push_back({&Field, Copy.get()});
            // Moving the unique_ptr leaves the buffer at its address, so the pointer already in
            // Plan stays valid.
            Copies.push_back(std::move(Copy));
            continue;
        }
        // Nothing to write, but the slot's own reference is put back in any case. If the caller's
        // record says 0 while the slot owns chain 12, the 12 is stored again, since otherwise the
        // slot would lose its chain.
        Own.Store(Value);
    }
    if (Plan.empty()) return false;
    std::vector<TOMBRIXBlobBuffer*> Writing;
    for (const TPlan& Step : Plan) {
        Step.Buffer->RecordNumber = RecordNumber;
        if (Step.Buffer->IsDirty) Step.Buffer->OpenMode = OMBRIX_BLOB_MODE_READWRITE;
        Writing.push_back(Step.Buffer);
    }
    bool Wrote = false;
    try {
        Wrote = Blobs.WriteBlobs(this, Writing, *FTableManager);
    } catch (...) {
        // Gives the caller's open values their earlier block, signature, record number and dirty
        // mark, so that a repeated post starts from them again.
        for (const TSaved& Each : Saved) {
            Each.Buffer->BlockNumber = Each.BlockNumber;
            Each.Buffer->Signature = Each.Signature;
            Each.Buffer->RecordNumber = Each.RecordNumber;
            Each.Buffer->IsDirty = Each.IsDirty;
        }
        throw;
    }
    // The references are taken from the buffers only now, after WriteBlobs, so that Record gets
    // the block number and signature that belong to the written value. This also replaces any
    // negated handle.
    for (const TPlan& Step : Plan) {
        uint8_t* Value = FieldValuePtr(*Step.Field, Record);
        TOMBRIXBlobReference{static_cast<int32_t>(Step.Buffer->BlockNumber), Step.Buffer->Signature}.Store(Value);
        Record[Step.Field->Offset()] = Step.Buffer->Size() > 0 ? 1 : 0;
    }
    return Wrote;
}

// The text of a memo field for the full-text index: an open value's bytes, else the stored
// value (or the text captured before the post rewrote it).
bool TOMBRIXCursor::MemoText(const TOMBRIXFieldDefinition& Field, const uint8_t* Record, std::string& Text) {
    // Returns false, with Text empty, whenever there is nothing to index: a blank field, a handle
    // that is not open, block 0 or a value without bytes.
    Text.clear();
    if (FieldIsBlank(Field, Record)) return false;
    // This compares addresses, not contents. During an update FOldTextRecord points at
    // FCurrentRecord, whose chains have already been rewritten, so its old text can only come from
    // the captured copies.
    if (Record == FOldTextRecord) {
        // Field numbers start at 1 and the vector at 0, so field 1 finds its text at position 0. A
        // field number of 0 would wrap around to a huge position, which the test below keeps out.
        const size_t Pos = static_cast<size_t>(Field.FieldNum()) - 1u;
        if (Field.FieldNum() >= 1 && Pos < FOldMemoTexts.size()) {
            Text = FOldMemoTexts[Pos];
            return !Text.empty();
        }
    }
    const TOMBRIXBlobReference Reference = TOMBRIXBlobReference::Load(FieldValuePtr(Field, Record));
    if (Reference.BlockNumber < 0) {
        const auto* Buffer = static_cast<const TOMBRIXBlobBuffer*>(
            FBlobBuffers.FindObject(0u - static_cast<uint32_t>(Reference.BlockNumber)));
        if (Buffer == nullptr) return false;
        Text.assign(Buffer->Buffer.begin(), Buffer->Buffer.end());
        return !Text.empty();
    }
    if (Reference.BlockNumber == 0) return false;
    // The stored value is read into a local buffer that gets no handle, so the cursor's open
    // values and the record stay untouched.
    TOMBRIXBlobBuffer Stored;
    Stored.BlockNumber = static_cast<uint32_t>(Reference.BlockNumber);
    Stored.Signature = Reference.Signature;
    Stored.Compression = Field.Compression();
    FTableManager->BlobFile().ReadBlob(this, Stored);
    Text.assign(Stored.Buffer.begin(), Stored.Buffer.end());
    return !Text.empty();
}

// --- Inserting -----------------------------------------------------------------------------

void TOMBRIXCursor::AppendRecord(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash, bool SkipKeyChecks,
                                 bool SkipAutoInc, bool CopyRecordNo) {
    // Stands before the loop, so a refusal goes straight to the caller without the error hook
    // being asked.
    CheckNotReadOnly();
    for (;;) {
        try {
            InternalAppend(RecordBuffer, RefreshFilter, SetRecordHash, SkipKeyChecks, SkipAutoInc, CopyRecordNo);
            return;
        } catch (const std::exception& E) {
            const TOMBRIXErrorResponse Response = AskErrorHook(ekInsert, -1, RecordBuffer, E);
            // The caller gets a normal return here although no record was added by this attempt,
            // so the return alone does not prove that the insert took place.
            if (Response == erAbort) return;
            if (Response != erRetry) throw;
        }
    }
}

void TOMBRIXCursor::InternalAppend(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash, bool SkipKeyChecks,
                                   bool SkipAutoInc, bool CopyRecordNo) {
    // An insert has no old record. Zeros keep the values of an earlier post from reaching the
    // triggers as if they were this record's.
    std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
    CallTrigger(tkBeforeInsert, -1, RecordBuffer);
    TOMBRIXCursorWriteLock WriteLock(*this);
    TOMBRIXCursorRecordLock RecordLock(*this);
    bool Changing = false;
    try {
        TOMBRIXTableManager& Table = *FTableManager;
        // The number is asked for while the write lock is held and the record is locked under it
        // before the slot exists. AllocateRecordSlot must then deliver that very slot, which is
        // tested below.
        const uint32_t RecordNumber = Table.NextFreeRecordNumber();
        Table.LockingAppendedRecord(RecordNumber);
        RecordLock.Lock(RecordNumber);

        // The check half: nothing is changed yet.
        uint8_t* Scratch = FScratchRecord.data();
        // The post works on a copy, so a failed check leaves the caller's buffer without
        // half-assigned numbers or IDs, and the post can be repeated with it.
        std::memcpy(Scratch, RecordBuffer, FRecordSize);
        PutRecordStatus(Scratch, rsActive);
        PutRecordNo(Scratch, RecordNumber);
        // The order matters: automatic values come before the validity check, so a required
        // automatic field is no longer blank, and before the hash and the unique keys, which are
        // calculated from the finished record.
        if (!SkipAutoInc) SetAutoIncFields(Scratch, false);
        if (FHasValidityChecks) CheckRecordValidity(Scratch);
        FRecordIDAssigned = false;
        if (!FSuppressRecordIDs) SetRecordID(Scratch, false);
        if (SetRecordHash) PutRecordHash(Scratch, CalcRecordHash(Scratch));
        if (!SkipKeyChecks) CheckUniqueKeys(Scratch, nullptr);
        CheckBlobsForPost(Scratch);

        // The writing half.
        Changing = true;
        TOMBRIXRecord* Slot = nullptr;
        if (!Table.DataFile().AllocateRecordSlot(this, Slot)) RaiseIndexCorrupt();
        const uint32_t SlotRecordLength = Slot->Size();
        // The slot is on loan from the table manager and must go back through PutRecord on the
        // error road as well, hence the inner handler.
        try {
            if (Slot->Number() != RecordNumber) RaiseCursorError(OMBRIX_FILECORRUPT);
            // The slot's chains (a freed record's, emptied) are the new record's.
            std::memcpy(FHashRecord.data(), Slot->Data(), std::min<uint32_t>(SlotRecordLength, FRecordSize));
        } catch (...) {
            Table.PutRecord(Slot);
            throw;
        }
        Table.PutRecord(Slot);
        // Runs before the copy into the slot, because Scratch may still hold negated handles,
        // which mean something only inside this cursor. Afterwards it holds stored references.
        const bool BlobsWritten = WriteRecordBlobs(Scratch, FHashRecord.data(), RecordNumber, false);
        if (FCachedUpdates) PutRecordStatus(Scratch, rsCachedUpdate);
        PutRecordNo(Scratch, RecordNumber);
        // The slot was given back before the BLOBs were written, so it is fetched again instead of
        // using the old pointer.
        if (!Table.GetRecord(this, RecordNumber, false, rdNone, Slot)) RaiseIndexCorrupt();
        std::memcpy(Slot->Data(), Scratch, std::min<uint32_t>(SlotRecordLength, FRecordSize));
        Slot->SetDirty();
        Table.PutRecord(Slot);
        Table.IncRecordCount();
        // From here the counters really move. Doing it only in the writing half means that a
        // refused record leaves no gap in the numbers.
        if (!SkipAutoInc) SetAutoIncFields(Scratch, true);
        SetRecordID(Scratch, true);
        InsertKeys(Scratch, RecordNumber);
        if (TOMBRIXTextIndexer* Text = TextIndexer()) Text->InsertRecordWords(this, Scratch, RecordNumber);
        // The open values can go only after the text indexer has run and their references are in
        // Scratch. Handles still standing in the caller's buffer no longer find a value after
        // this.
        FreeAllBlobs();
        std::memcpy(FCurrentRecord.data(), Scratch, FRecordSize);
        FCurRecordNumber = static_cast<int32_t>(RecordNumber);
        PutRecordNo(RecordBuffer, RecordNumber);
        FlushBuffers(false, false, true, true, BlobsWritten);
        // The post is flushed, so an exception from the "after" trigger must not lead to
        // UndoFailedPost. It is still passed on to the caller.
        Changing = false;
        CallTrigger(tkAfterInsert, static_cast<int32_t>(RecordNumber), FCurrentRecord.data());
        std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
    } catch (...) {
        // The locks go at the end of the scope, the record's first.
        if (Changing) UndoFailedPost();
        Quietly([&] { RefreshAfterWrite(RefreshFilter, true); });
        throw;
    }
    // The bitmaps and the position are brought up to date while the locks are still held, so they
    // describe the table as this post left it. The record lock then goes before the table lock.
    RefreshAfterWrite(RefreshFilter);
    RecordLock.Release();
    WriteLock.Release();
    (void)CopyRecordNo;  // records have no original number of their own here: the slot says it
}

// --- Editing -------------------------------------------------------------------------------

// The start of an edit: the record as it is now must be the record the caller read.
void TOMBRIXCursor::StartEdit(const uint8_t* RecordBuffer) {
    // Without a current record no edit begins: FEditing stays as it was and no error is raised.
    const uint32_t Number = GetPhysicalRecordNumber();
    if (Number == 0) return;
    const bool Lock = UsesPessimisticLocks() && !FExclusive && !FMarkedReadOnly;
    bool TookLock = false;
    // A second call for the same record keeps the lock it already has. TookLock then stays false,
    // so a failure below gives up only a lock that this call took.
    if (Lock && !(FEditLocked && FEditRecordNumber == Number)) {
        if (FEditLocked) {
            const uint32_t Previous = FEditRecordNumber;
            // Cleared before unlocking, so that an exception from UnlockRecord does not leave the
            // cursor believing it still holds the lock.
            FEditLocked = false;
            UnlockRecord(Previous);
        }
        LockRecord(Number);
        FEditLocked = true;
        FEditRecordNumber = Number;
        TookLock = true;
    }
    Retrying([&] { ReadRecord(Number, FCurrentRecord.data(), rdNone); });
    if (!FExclusive && RecordBuffer != nullptr) {
        // Three signs of a change: the slot was freed, it now carries another record's ID, or it
        // is the same record with another hash. The ID test is needed because a freed slot is used
        // again under the same number.
        const bool Changed = GetRecordStatus(FCurrentRecord.data()) == rsFree ||
                             GetRecordID(FCurrentRecord.data()) != GetRecordID(RecordBuffer) ||
                             GetRecordHash(FCurrentRecord.data()) != GetRecordHash(RecordBuffer);
        if (Changed) {
            if (TookLock) {
                FEditLocked = false;
                Quietly([&] { UnlockRecord(Number); });
            }
            RaiseCursorError(OMBRIX_KEYORRECDELETED);
        }
    }
    // This copy is what InternalModify later compares the stored record with, and it is also the
    // old record that the triggers see.
    std::memcpy(FLastRecord.data(), FCurrentRecord.data(), FRecordSize);
    FEditing = true;
}

// Ends an edit by giving up its lock and forgetting the old record. Open BLOB values are not
// touched here; CancelAllBlobs does that.
void TOMBRIXCursor::CancelRecord() {
    if (FEditLocked && FTableManager != nullptr) {
        const uint32_t Number = FEditRecordNumber;
        FEditLocked = false;
        UnlockRecord(Number);
    }
    FEditing = false;
    std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

// --- Updating ------------------------------------------------------------------------------

void TOMBRIXCursor::ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks) {
    CheckNotReadOnly();
    for (;;) {
        try {
            InternalModify(RecordBuffer, UnlockIt, RefreshFilter, SkipKeyChecks);
            return;
        } catch (const std::exception& E) {
            const TOMBRIXErrorResponse Response =
                AskErrorHook(ekUpdate, static_cast<int32_t>(GetPhysicalRecordNumber()), RecordBuffer, E);
            if (Response == erAbort) return;
            // After a failure in the posting part FEditing is off, so a retry compares the stored
            // record with the caller's buffer instead of the copy from StartEdit. The buffer must
            // therefore still carry the ID and hash it was read with.
            if (Response != erRetry) throw;
        }
    }
}

void TOMBRIXCursor::InternalModify(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks) {
    const uint32_t Number = GetPhysicalRecordNumber();
    // Both end marks together mean an empty set, so there is no record to update even if a number
    // is left over.
    if (Number == 0 || (FBOF && FEOF)) RaiseCursorError(OMBRIX_NOCURRREC);
    if (!FEditing) {
        // No edit was begun: the record the caller read is the one to compare with.
        std::memcpy(FLastRecord.data(), RecordBuffer, FRecordSize);
    }
    CallTrigger(tkBeforeUpdate, static_cast<int32_t>(Number), RecordBuffer);
    TOMBRIXCursorWriteLock WriteLock(*this);
    TOMBRIXCursorRecordLock PostLock(*this);
    const bool Pessimistic = UsesPessimisticLocks();
    bool Changing = false;
    try {
        TOMBRIXTableManager& Table = *FTableManager;
        // The record as stored now, under the write lock.
        Retrying([&] { ReadRecord(Number, FCurrentRecord.data(), rdNone); });
        // With the edit's lock held since StartEdit, only a freed record is refused. Without it
        // the record may have changed since it was read, so ID and hash are compared before a lock
        // is taken for the post alone.
        const bool Held = FEditLocked && FEditRecordNumber == Number;
        if (!FExclusive && !FMarkedReadOnly) {
            if (!Held) {
                const bool Changed = GetRecordStatus(FCurrentRecord.data()) == rsFree ||
                                     GetRecordID(FCurrentRecord.data()) != GetRecordID(FLastRecord.data()) ||
                                     GetRecordHash(FCurrentRecord.data()) != GetRecordHash(FLastRecord.data());
                if (Changed) RaiseCursorError(OMBRIX_KEYORRECDELETED);
                PostLock.Lock(Number);
            } else if (GetRecordStatus(FCurrentRecord.data()) == rsFree) {
                RaiseCursorError(OMBRIX_KEYORRECDELETED);
            }
        }

        uint8_t* Scratch = FScratchRecord.data();
        std::memcpy(Scratch, RecordBuffer, FRecordSize);
        PutRecordStatus(Scratch, rsActive);
        PutRecordNo(Scratch, Number);
        if (FHasValidityChecks) CheckRecordValidity(Scratch);
        FRecordIDAssigned = false;
        // The record keeps its stored ID whatever the caller's buffer says, because the ID is how
        // a changed record is told from a different one in the same slot.
        if (!FSuppressRecordIDs) PutRecordID(Scratch, GetRecordID(FCurrentRecord.data()));
        if (!FCachedUpdates) PutRecordHash(Scratch, CalcRecordHash(Scratch));
        // The stored record goes along as the old one, so a key that stays the same is not
        // reported as a duplicate of itself.
        if (!SkipKeyChecks) CheckUniqueKeys(Scratch, FCurrentRecord.data());
        CheckBlobsForPost(Scratch);

        Changing = true;
        TOMBRIXTextIndexer* Text = TextIndexer();
        if (Text != nullptr && Table.BlobFieldCount() > 0) {
            // The old memo texts, before the post rewrites their chains.
            const std::vector<TOMBRIXFieldDefinition>& Fields = Table.DataFile().FieldDefinitions();
            FOldMemoTexts.assign(Fields.size(), std::string());
            // Must be null while the texts are captured. Otherwise MemoText would answer from the
            // still empty vector and not from the stored chains.
            FOldTextRecord = nullptr;
            for (size_t I = 0; I < Fields.size(); ++I)
                if (Fields[I].IsBlob()) MemoText(Fields[I], FCurrentRecord.data(), FOldMemoTexts[I]);
            FOldTextRecord = FCurrentRecord.data();
        }
        // The stored record is the owner: it tells which chains belong to this slot, and its
        // indicators show which fields the caller has emptied.
        const bool BlobsWritten = WriteRecordBlobs(Scratch, FCurrentRecord.data(), Number, true);
        if (FCachedUpdates) PutRecordStatus(Scratch, rsCachedUpdate);
        TOMBRIXRecord* Slot = nullptr;
        if (!Table.GetRecord(this, Number, false, rdNone, Slot)) RaiseIndexCorrupt();
        std::memcpy(Slot->Data(), Scratch, std::min<uint32_t>(Slot->Size(), FRecordSize));
        Slot->SetDirty();
        Table.PutRecord(Slot);
        SetRecordID(Scratch, true);
        bool KeysChanged = false;
        UpdateKeys(FCurrentRecord.data(), Scratch, Number, KeysChanged);
        if (Text != nullptr) {
            Text->UpdateRecordWords(this, FCurrentRecord.data(), Scratch, Number);
            // UpdateRecordWords does not report whether it changed anything, so the index header
            // is forced to be on the sure side.
            KeysChanged = true;
        }
        // Switched off before FCurrentRecord receives the new values below. The address would stay
        // the same, and MemoText would go on giving the old texts for the new record.
        FOldTextRecord = nullptr;
        FOldMemoTexts.clear();
        FreeAllBlobs();
        std::memcpy(FCurrentRecord.data(), Scratch, FRecordSize);
        FlushBuffers(false, false, true, KeysChanged, BlobsWritten);
        Changing = false;
        CallTrigger(tkAfterUpdate, static_cast<int32_t>(Number), FCurrentRecord.data());
    } catch (...) {
        FOldTextRecord = nullptr;
        FOldMemoTexts.clear();
        if (Changing) UndoFailedPost();
        // If the caller asked to keep the lock, it survives the failure, so the same edit lock
        // covers a later attempt.
        if (UnlockIt && Pessimistic && FEditLocked) {
            FEditLocked = false;
            Quietly([&] { UnlockRecord(FEditRecordNumber); });
        }
        Quietly([&] { RefreshAfterWrite(RefreshFilter, true); });
        FEditing = false;
        std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
        throw;
    }
    if (UnlockIt && FEditLocked) {
        FEditLocked = false;
        UnlockRecord(FEditRecordNumber);
    }
    RefreshAfterWrite(RefreshFilter);
    PostLock.Release();
    WriteLock.Release();
    FEditing = false;
    std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

// --- Deleting ------------------------------------------------------------------------------

void TOMBRIXCursor::DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
    CheckNotReadOnly();
    for (;;) {
        try {
            InternalDelete(RecordBuffer, RefreshFilter);
            return;
        } catch (const std::exception& E) {
            const TOMBRIXErrorResponse Response =
                AskErrorHook(ekDelete, static_cast<int32_t>(GetPhysicalRecordNumber()), RecordBuffer, E);
            if (Response == erAbort) return;
            if (Response != erRetry) throw;
        }
    }
}

void TOMBRIXCursor::InternalDelete(uint8_t* RecordBuffer, bool RefreshFilter) {
    // Saved before FCurrentRecord is replaced by the freed slot's image. The triggers and
    // RefreshAfterWrite need the old values and number.
    std::memcpy(FLastRecord.data(), FCurrentRecord.data(), FRecordSize);
    const uint32_t Number = GetPhysicalRecordNumber();
    if (Number == 0 || (FBOF && FEOF)) {
        ClearRecord(RecordBuffer);
        RaiseCursorError(OMBRIX_NOCURRREC);
    }
    CallTrigger(tkBeforeDelete, static_cast<int32_t>(Number), RecordBuffer);
    TOMBRIXCursorWriteLock WriteLock(*this);
    TOMBRIXCursorRecordLock PostLock(*this);
    bool Changing = false;
    try {
        TOMBRIXTableManager& Table = *FTableManager;
        if (!(FEditLocked && FEditRecordNumber == Number)) PostLock.Lock(Number);
        uint8_t* Stored = FScratchRecord.data();
        // Read after the lock is taken, because the keys and words removed below must be those
        // actually stored and not those of the caller's possibly older copy.
        Retrying([&] { ReadRecord(Number, Stored, rdNone); });
        if (!FExclusive && RecordBuffer != nullptr) {
            const bool Changed = GetRecordStatus(Stored) == rsFree || GetRecordID(Stored) != GetRecordID(RecordBuffer) ||
                                 GetRecordHash(Stored) != GetRecordHash(RecordBuffer);
            if (Changed) RaiseCursorError(OMBRIX_KEYORRECDELETED);
        }

        Changing = true;
        DeleteKeys(Stored);
        Table.DecRecordCount();
        // Must come before the chains are emptied, since the memo words are found again by reading
        // the stored text.
        if (TOMBRIXTextIndexer* Text = TextIndexer()) Text->DeleteRecordWords(this, Stored);
        bool BlobsWritten = false;
        if (Table.BlobFieldCount() > 0) {
            // Each chain stays with the slot, its first block saying the value is empty.
            std::vector<std::unique_ptr<TOMBRIXCursorBlobBuffer>> Empties;
            std::vector<TOMBRIXBlobBuffer*> Writing;
            for (const TOMBRIXFieldDefinition& Field : FFieldDefinitions) {
                if (!Field.IsBlob()) continue;
                const TOMBRIXBlobReference Reference = TOMBRIXBlobReference::Load(FieldValuePtr(Field, Stored));
                if (Reference.BlockNumber <= 0) continue;
                // A dirty buffer without bytes: writing it to the record's block leaves the chain
                // in place but makes its value empty.
                auto Empty = std::make_unique<TOMBRIXCursorBlobBuffer>();
                Empty->Cursor = this;
                Empty->FieldDefinition = &Field;
                Empty->BlockNumber = static_cast<uint32_t>(Reference.BlockNumber);
                Empty->RecordNumber = Number;
                Empty->OpenMode = OMBRIX_BLOB_MODE_READWRITE;
                Empty->IsDirty = true;
                Writing.push_back(Empty.get());
                Empties.push_back(std::move(Empty));
            }
            BlobsWritten = Table.BlobFile().WriteBlobs(this, Writing, Table);
            // The references go back into the record together with the signatures left by the
            // write, so the freed slot keeps naming its chains. InternalAppend reads them from
            // there when it uses the slot again.
            for (const auto& Empty : Empties) {
                uint8_t* Value = FieldValuePtr(*Empty->FieldDefinition, Stored);
                TOMBRIXBlobReference{static_cast<int32_t>(Empty->BlockNumber), Empty->Signature}.Store(Value);
                Stored[Empty->FieldDefinition->Offset()] = 0;
            }
        }
        TOMBRIXRecord* Slot = nullptr;
        if (!Table.GetRecord(this, Number, false, rdNone, Slot)) RaiseIndexCorrupt();
        std::memcpy(Slot->Data(), Stored, std::min<uint32_t>(Slot->Size(), FRecordSize));
        // The record image with its chain references is copied in first and the slot is freed
        // afterwards, so the free status is not overwritten by the active one in Stored.
        Table.DataFile().FreeRecordSlot(*Slot);
        Slot->SetDirty();
        std::memcpy(FCurrentRecord.data(), Slot->Data(), std::min<uint32_t>(Slot->Size(), FRecordSize));
        Table.PutRecord(Slot);
        FlushBuffers(false, false, true, true, BlobsWritten);
        Changing = false;
        CallTrigger(tkAfterDelete, static_cast<int32_t>(Number), RecordBuffer);
    } catch (...) {
        if (Changing) UndoFailedPost();
        // FCurrentRecord may already hold the freed image. Reading the record again after the undo
        // gives RefreshAfterWrite a real record to find its position by.
        if (Changing) Quietly([&] { Retrying([&] { ReadRecord(Number, FCurrentRecord.data(), rdNone); }); });
        Quietly([&] { RefreshAfterWrite(RefreshFilter, true); });
        std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
        throw;
    }
    if (FEditLocked && FEditRecordNumber == Number) {
        FEditLocked = false;
        UnlockRecord(Number);
    }
    FEditing = false;
    RefreshAfterWrite(RefreshFilter);
    PostLock.Release();
    WriteLock.Release();
    std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

// --- Locks ---------------------------------------------------------------------------------

void TOMBRIXCursor::LockRecord(uint32_t RecordToLock) {
    // The guard TOMBRIXCursorRecordLock repeats this condition, so it does not later release a
    // lock that was never taken. A record number of 0 stands for the current record.
    if (FExclusive || FMarkedReadOnly) return;
    if (RecordToLock == 0) RecordToLock = GetPhysicalRecordNumber();
    const bool Changed = FTableManager->LockRecord(RecordToLock);
    if (!FSuppressTriggers)
        Engine().RecordLockTrigger(rlLock, &FTableManager->SessionManager(), &FDatabaseManager, this,
                                   static_cast<int32_t>(RecordToLock));
    // Looking for changes only once the lock is held means that what the refresh reads for this
    // record cannot be changed again by another holder of the lock.
    if (Changed || PerformChangeDetection()) ForceRefresh();
}

void TOMBRIXCursor::UnlockRecord(uint32_t RecordToUnlock, bool NoRemoteCall) {
    if (FExclusive || FMarkedReadOnly) return;
    if (RecordToUnlock == 0) RecordToUnlock = GetPhysicalRecordNumber();
    FTableManager->UnlockRecord(RecordToUnlock);
    // Keeps the edit state in step when the edited record is unlocked directly, so that
    // InternalModify does not take the lock as still held.
    if (FEditLocked && FEditRecordNumber == RecordToUnlock) FEditLocked = false;
    if (!FSuppressTriggers)
        Engine().RecordLockTrigger(rlUnlock, &FTableManager->SessionManager(), &FDatabaseManager, this,
                                   static_cast<int32_t>(RecordToUnlock));
}

void TOMBRIXCursor::LockTable() {
    if (FExclusive || FMarkedReadOnly) return;
    // A read lock of this table's own would stand in its way.
    FTableManager->ReadUnlockTable();
    const bool Changed = FTableManager->LockTable();
    if (Changed || PerformChangeDetection()) ForceRefresh();
}

void TOMBRIXCursor::UnlockTable() {
    if (FExclusive || FMarkedReadOnly) return;
    FTableManager->UnlockTable();
}

bool TOMBRIXCursor::TableIsLocked() const { return FTableManager != nullptr && FTableManager->TableIsLocked(); }

bool TOMBRIXCursor::RecordIsLocked() const {
    return FTableManager != nullptr && FTableManager->RecordIsLocked(GetPhysicalRecordNumber());
}

bool TOMBRIXCursor::LockSemaphore(int64_t SemaphoreNum) { return FTableManager->LockSemaphore(SemaphoreNum); }

bool TOMBRIXCursor::UnlockSemaphore(int64_t SemaphoreNum) { return FTableManager->UnlockSemaphore(SemaphoreNum); }

void TOMBRIXCursor::WriteLockTable() {
    if (FExclusive || FMarkedReadOnly) return;
    // The write lock waits for every reader, this table's own read lock included.
    FTableManager->ReadUnlockTable();
    const bool Changed = FTableManager->WriteLockTable();
    if (Changed || PerformChangeDetection()) {
        // The lock is given back here because nobody else would do it: when BeginWrite throws
        // inside the constructor of TOMBRIXCursorWriteLock, that guard's destructor does not run.
        try {
            ForceRefresh();
        } catch (...) {
            Quietly([&] { FTableManager->WriteUnlockTable(); });
            throw;
        }
    }
}

void TOMBRIXCursor::WriteUnlockTable() {
    if (FExclusive || FMarkedReadOnly) return;
    FTableManager->WriteUnlockTable();
}

// --- Flushing ------------------------------------------------------------------------------

void TOMBRIXCursor::FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                 bool ForceBlobHeader) {
    // A shared table is written at once. An exclusive one is written only when ForceFlush asks for
    // it, which is why UndoFailedPost leaves its caches alone.
    if (!FExclusive || ForceFlush) {
        FTableManager->FlushBuffers(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
    } else {
        // Written later; the stamps move now so that other cursors of the process see it.
        FTableManager->UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
    }
    // The cursor's own change is no news to it.
    SynchLastUpdateStamps();
}

// --- Row-set operations --------------------------------------------------------------------

void TOMBRIXCursor::ApplyParamBuffer(const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer) {
    // The parameters lie one after another in field order without gaps: one byte that is 0 for
    // null, then the value over the field's data size. A field of 4 bytes takes 5, so each branch
    // must advance Param by the right amount or all later fields are misread.
    const uint8_t* Param = ParamRecordBuffer;
    for (const TOMBRIXFieldDefinition& Field : FFieldDefinitions) {
        if (Field.IsBlob()) {
            // One byte (0: empty), the length, the address of the bytes in the caller's
            // memory (this process's: the ODBC layer hands its own buffers).
            const bool HasValue = Param[0] != 0;
            // A BLOB parameter carries no data of its own: the flag is at offset 0, the length at
            // 1 and the address at 5. The caller's bytes must stay in place until PutBlob has run.
            const uint32_t Length = LoadLE32(Param + 1);
            const auto* Bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(LoadLE64(Param + 5)));
            uint32_t Size = 0;
            OpenBlob(Field.FieldNum(), RecordBuffer, OMBRIX_BLOB_MODE_READWRITE, true, false, Size);
            TOMBRIXCursorBlobBuffer* Buffer = CheckedBlobBuffer(Field.FieldNum(), RecordBuffer);
            // Marks the opening as the engine's own. CancelAllBlobs then frees the value even when
            // it is dirty, which it would not do for a value the caller opened.
            Buffer->EngineAllocated = true;
            // Emptied first, so that a new value of 4 bytes does not keep the last 6 of an old
            // value of 10. It also leaves the field empty for a null parameter.
            TruncateBlob(Field.FieldNum(), RecordBuffer, 0);
            if (HasValue && Length > 0 && Bytes != nullptr) PutBlob(Field.FieldNum(), RecordBuffer, 0, Bytes, Length);
            Param += OMBRIX_BLOB_PARAM_SIZE;
            continue;
        }
        if (Field.ExpressionField()) {
            // Expression fields are not taken from the caller, but they still occupy their place
            // in the parameter buffer.
            Param += 1u + Field.DataSize();
            continue;
        }
        PutField(Field.FieldNum(), RecordBuffer, Param[0] != 0 ? Param + 1 : nullptr);
        Param += 1u + Field.DataSize();
    }
}

void TOMBRIXCursor::AddRecordBlock(int32_t& RecordsAdded, const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer,
                                   uint8_t* BookmarkBuffer) {
    // Errors from adding the record do not leave this method as exceptions. They are reported in
    // the record buffer: the status byte says rbError and the record number field carries the
    // error code.
    RecordsAdded = 0;
    TOMBRIXCursorReadOperation Read(*this);
    try {
        ClearRecord(RecordBuffer);
        ApplyParamBuffer(ParamRecordBuffer, RecordBuffer);
        AppendRecord(RecordBuffer, true, true, false, false, false);
        // AppendRecord puts only the record number into the caller's buffer, so automatic values,
        // ID and hash are fetched from the cursor's current record.
        CopyCurrentRecord(RecordBuffer);
        RecordBuffer[OMBRIX_RECORD_STATUS_OFFSET] = rbRead;
        GetBookmark(BookmarkBuffer);
        RecordsAdded = 1;
    } catch (const std::exception& E) {
        Quietly([&] { CancelRecord(); });
        RecordBuffer[OMBRIX_RECORD_STATUS_OFFSET] = rbError;
        PutRecordNo(RecordBuffer, TOMBRIXEngineManager::ConvertExceptionToCode(E));
    }
    // After a failure the buffer still names the values opened by ApplyParamBuffer, and this
    // closes them. After a success CopyCurrentRecord has already replaced the handles with stored
    // references, so nothing is found.
    Quietly([&] { CancelAllBlobs(RecordBuffer); });
}

void TOMBRIXCursor::UpdateRecordBlock(int32_t& RecordsUpdated, const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer,
                                      uint8_t* BookmarkBuffer) {
    RecordsUpdated = 0;
    TOMBRIXCursorReadOperation Read(*this);
    try {
        // A row that can no longer be found is not an error of the call: it is marked rbGone,
        // RecordsUpdated stays 0 and nothing is written.
        if (!InternalSetToBookmark(BookmarkBuffer, false)) {
            ClearRecord(RecordBuffer);
            RecordBuffer[OMBRIX_RECORD_STATUS_OFFSET] = rbGone;
            PutRecordNo(RecordBuffer, OMBRIX_KEYORRECDELETED);
            return;
        }
        // The parameters are laid over the row as it is now, so the fields they do not set, such
        // as the record's ID and hash, are the current ones that ModifyRecord compares.
        GetCurrentRecord(RecordBuffer, true);
        ApplyParamBuffer(ParamRecordBuffer, RecordBuffer);
        ModifyRecord(RecordBuffer, true, true, false);
        CopyCurrentRecord(RecordBuffer);
        RecordBuffer[OMBRIX_RECORD_STATUS_OFFSET] = rbRead;
        GetBookmark(BookmarkBuffer);
        RecordsUpdated = 1;
    } catch (const std::exception& E) {
        Quietly([&] { CancelRecord(); });
        RecordBuffer[OMBRIX_RECORD_STATUS_OFFSET] = rbError;
        PutRecordNo(RecordBuffer, TOMBRIXEngineManager::ConvertExceptionToCode(E));
    }
    Quietly([&] { CancelAllBlobs(RecordBuffer); });
}

void TOMBRIXCursor::DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                                      uint8_t* BookmarksBuffer) {
    RecordsDeleted = 0;
    TOMBRIXCursorReadOperation Read(*this);
    const uint32_t BookmarkSize = GetBookmarkSize();
    // Each row is handled by itself: a missing or failing one gets its status and the loop goes
    // on, so RecordsDeleted can be smaller than NumRecords. Of three rows with one already gone,
    // it ends at 2.
    for (int32_t Slot = 0; Slot < NumRecords; ++Slot) {
        // The slot is widened to size_t before multiplying, so the offset of a far row is not
        // calculated in 32 bits on a 64-bit platform.
        uint8_t* Record = RecordsBuffer + static_cast<size_t>(Slot) * FRecordSize;
        const uint8_t* Bookmark = BookmarksBuffer + static_cast<size_t>(Slot) * BookmarkSize;
        try {
            if (!InternalSetToBookmark(Bookmark, false)) {
                ClearRecord(Record);
                Record[OMBRIX_RECORD_STATUS_OFFSET] = rbGone;
                PutRecordNo(Record, OMBRIX_KEYORRECDELETED);
                continue;
            }
            DeleteRecord(Record, true);
            // After the delete the cursor stands on the entry that took the removed one's place,
            // and this steps back from it by one.
            MoveBy(-1);
            Record[OMBRIX_RECORD_STATUS_OFFSET] = rbGone;
            ++RecordsDeleted;
        } catch (const std::exception& E) {
            Record[OMBRIX_RECORD_STATUS_OFFSET] = rbError;
            PutRecordNo(Record, TOMBRIXEngineManager::ConvertExceptionToCode(E));
        }
    }
}

}  // namespace ombrix
