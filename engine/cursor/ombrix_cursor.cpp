// The cursor: creation, opening and closing, fields, index selection, keys and guards.
#include "engine/cursor/ombrix_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/ombrix_cursor_internal.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {

namespace {

// Runs a clean-up step whose own failure must not hide what is being reported.
template <typename Step>
void Quietly(Step&& Run) {
    try {
        Run();
    } catch (...) {
    }
}

}  // namespace

// --- Creation ------------------------------------------------------------------------------

TOMBRIXCursor::TOMBRIXCursor(TOMBRIXDatabaseManager& Owner)
    : FDatabaseManager(Owner),
      FRecordIDDefinition(RecordIDFieldDefinition()),
      FRecordHashDefinition(RecordHashFieldDefinition()) {}

TOMBRIXCursor* TOMBRIXCursor::Create(TOMBRIXDatabaseManager& Owner, bool NoRemoteCall) {
    // A remote session forwards cursors to its server; this engine has only local ones.
    std::unique_ptr<TOMBRIXCursor> Cursor(new TOMBRIXCursor(Owner));
    Owner.AddCursor(Cursor.get());
    return Cursor.release();
}

void TOMBRIXCursor::Free() {
    std::unique_ptr<TOMBRIXCursor> Self(this);
}

TOMBRIXCursor::~TOMBRIXCursor() {
    Quietly([&] { CloseCursor(false); });
    FDatabaseManager.RemoveCursor(this);
}

// --- Names and guards ----------------------------------------------------------------------

void TOMBRIXCursor::SetTableName(const std::string& Value) {
    CheckNotOpen();
    FTableName = TOMBRIXDatabaseManager::PlainTableName(Value, FTemporary);
    if (FTableName.size() > OMBRIX_MAX_TABLE_NAME_LENGTH) FTableName.resize(OMBRIX_MAX_TABLE_NAME_LENGTH);
}

void TOMBRIXCursor::SetErrorTableName(const std::string& Value) {
    FErrorTableName = TOMBRIXDatabaseManager::PlainTableName(Value, FTemporary);
    if (FErrorTableName.size() > OMBRIX_MAX_TABLE_NAME_LENGTH) FErrorTableName.resize(OMBRIX_MAX_TABLE_NAME_LENGTH);
}

std::string TOMBRIXCursor::GetProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }

void TOMBRIXCursor::RaiseCursorError(uint16_t Code, const std::string& FieldName, const std::string& IndexName) const {
    Engine().RaiseError(Code, {.DatabaseName = FDatabaseManager.GetProperDatabaseName(),
                               .TableName = GetProperTableName(),
                               .FieldName = FieldName,
                               .IndexName = IndexName});
}

void TOMBRIXCursor::CheckError(uint16_t ErrorCode, const std::string& ErrorMsg) const {
    if (ErrorCode == 0) return;
    Engine().RaiseError(ErrorCode, {.DatabaseName = FDatabaseManager.GetProperDatabaseName(),
                                    .TableName = GetProperTableName(),
                                    .Message = ErrorMsg});
}

void TOMBRIXCursor::CheckNotReadOnly() const {
    if (FReadOnly) RaiseCursorError(OMBRIX_OSEACCES);
}

void TOMBRIXCursor::CheckExclusive() const {
    if (!FExclusive) RaiseCursorError(OMBRIX_NEEDEXCLACCESS);
}

void TOMBRIXCursor::CheckNotOpen() const {
    if (FIsOpen) RaiseCursorError(OMBRIX_TABLEOPEN);
}

void TOMBRIXCursor::CheckTransaction() {
    // A pure result set belongs to its query and may change inside a transaction.
    if (FResultSet && !FSourceTable) return;
    FDatabaseManager.CheckTransaction();
}

// --- Opening and closing -------------------------------------------------------------------

void TOMBRIXCursor::OpenCursor(bool NoRemoteCall, bool InitializeOnly) {
    if (FIsOpen) return;
    FFieldDefinitions.clear();
    FIndexPos = OMBRIX_NO_INDEX_POS;
    if (!InitializeOnly) {
        FTableManager = FDatabaseManager.OpenTable(FTableName, FErrorTableName, FExclusive, FTemporary, FResultSet,
                                                   FSourceTable, FSystemOpen, !FRepairing && !FAlteringStructure);
    } else if (FTableManager == nullptr) {
        RaiseCursorError(OMBRIX_OSENOENT);
    }
    FIsOpen = true;
    try {
        FMarkedReadOnly = FTableManager->MarkedReadOnly();
        FReadOnly = FReadOnly || FTableManager->ReadOnly() || FMarkedReadOnly;
        FLocaleID = FTableManager->LocaleID();
        FCharMap = Engine().GetLocaleCharMap(FLocaleID);
        FFieldCount = FTableManager->FieldCount();
        FRecordSize = FTableManager->RecordBufferSize();
        SynchLastUpdateStamps();
        LoadFieldDefinitions();

        for (std::vector<uint8_t>* Record : {&FCurrentRecord, &FLastRecord, &FScratchRecord, &FHashRecord})
            Record->assign(FRecordSize, 0);
        FKeyBuffer.assign(OMBRIX_MAX_KEY_SIZE, 0);
        FOldKeyBuffer.assign(OMBRIX_MAX_KEY_SIZE, 0);
        FSearchKey.assign(OMBRIX_MAX_KEY_SIZE, 0);
        FRepositionKey.assign(OMBRIX_MAX_KEY_SIZE, 0);
        FQualifyKey.assign(OMBRIX_MAX_KEY_SIZE, 0);
        FBeginBuffer.assign(OMBRIX_MAX_KEY_SIZE, 0);
        FEndBuffer.assign(OMBRIX_MAX_KEY_SIZE, 0);
        for (TOMBRIXIndexLocation* Entry : {&FCurrentEntry, &FWorkEntry, &FCheckEntry}) {
            *Entry = TOMBRIXIndexLocation();
            Entry->Key.reserve(OMBRIX_MAX_KEY_SIZE);
        }
        FCurRecordNumber = 0;
        FSequenceNumber = 1;
        FBeginSequenceNumber = 1;
        FEndSequenceNumber = static_cast<int32_t>(FTableManager->RecordCount());
        FRangeInEffect = false;
        FFiltersInEffect = false;
        FFilterRecordCount = 0;
        FBOF = FEOF = false;
        FEditLocked = false;
        FEditRecordNumber = 0;

        const TOMBRIXIndexDefinition& Text = FTableManager->GetIndexDefinition(OMBRIX_TEXT_INDEX_POS);
        FTextIndexer.reset();
        if (Text.KeySize() == OMBRIX_TEXT_KEY_SIZE && Text.KeyFieldCount() > 0) {
            FTextIndexer = std::make_unique<TOMBRIXTextIndexer>(FTableManager->IndexFile(), GetProperTableName(),
                                                                FTableManager->DataFile().FieldDefinitions(), FLocaleID);
            FTextIndexer->OnMemoText = [this](const TOMBRIXFieldDefinition& Field, const uint8_t* Record,
                                              std::string& Value) { return MemoText(Field, Record, Value); };
        }

        if (FTableManager->MissingIndex() && !FReadOnly) RebuildPrimaryIndex();
        if (FRepairing) return;
        SelectIndex(FSourceTable ? OMBRIX_PHYSICAL_ORDER_POS : OMBRIX_PRIMARY_INDEX_POS);
        RefreshRangeAndFilters();
        SetToBegin();
    } catch (...) {
        Quietly([&] { CloseCursor(false); });
        throw;
    }
}

void TOMBRIXCursor::LoadFieldDefinitions() {
    FFieldDefinitions.clear();
    FFieldDefinitions.reserve(FFieldCount);
    FHasAutoIncFields = FHasValidityChecks = FHasDefaultValues = FHasExpressionFields = false;
    std::string Origin;
    if (!FResultSet) {
        Origin = FDatabaseManager.Directory();
        if (Engine().IsServer) Origin = FDatabaseManager.Name();
        if (Origin.size() > OMBRIX_MAX_DESCRIPTION_LENGTH) Origin.resize(OMBRIX_MAX_DESCRIPTION_LENGTH);
    }
    for (uint16_t I = 1; I <= FFieldCount; ++I) {
        const TOMBRIXFieldDefinition* Source = FTableManager->GetFieldDefinitionByPos(I);
        if (Source == nullptr) RaiseCursorError(OMBRIX_HEADERCORRUPT);
        TOMBRIXFieldDefinition& Field = FFieldDefinitions.emplace_back(*Source);
        if (Field.DataType() == dtInteger && Field.SubType() == stAutoInc) FHasAutoIncFields = true;
        if (Field.Required() || !Field.Minimum().empty() || !Field.Maximum().empty()) FHasValidityChecks = true;
        if (!Field.Default().empty()) FHasDefaultValues = true;
        if (Field.ExpressionField()) FHasExpressionFields = true;
        if (!FResultSet) {
            std::string FieldOrigin = FTableName + "." + Field.FieldName();
            if (FieldOrigin.size() > OMBRIX_MAX_DESCRIPTION_LENGTH) FieldOrigin.resize(OMBRIX_MAX_DESCRIPTION_LENGTH);
            Field.SetFieldOrigin(FieldOrigin);
            Field.SetOriginFieldNum(Field.FieldNum());
            Field.SetFieldDatabaseOrigin(Origin);
        } else if (!FSourceTable) {
            Field.SetOriginFieldNum(Field.FieldNum());
        }
    }
}

void TOMBRIXCursor::FreeFieldDefinitions() {
    FFieldDefinitions.clear();
    FFieldCount = 0;
    FRecordSize = 0;
}

void TOMBRIXCursor::CloseCursor(bool FreeIfTemporary) {
    if (!FIsOpen) return;
    Quietly([&] { FreeAllBlobs(); });
    if (FEditLocked && FTableManager != nullptr) {
        const uint32_t Record = FEditRecordNumber;
        FEditLocked = false;
        Quietly([&] { FTableManager->UnlockRecord(Record); });
    }
    Quietly([&] { DropAllFilters(); });
    FRangeInEffect = false;
    FFiltersInEffect = false;
    for (std::vector<uint8_t>* Buffer : {&FCurrentRecord, &FLastRecord, &FScratchRecord, &FHashRecord, &FKeyBuffer,
                                         &FOldKeyBuffer, &FSearchKey, &FRepositionKey, &FQualifyKey, &FBeginBuffer,
                                         &FEndBuffer})
        std::vector<uint8_t>().swap(*Buffer);
    FCurrentEntry = TOMBRIXIndexLocation();
    FWorkEntry = TOMBRIXIndexLocation();
    FCheckEntry = TOMBRIXIndexLocation();
    FSequenceNumber = 0;
    FBeginSequenceNumber = FEndSequenceNumber = 0;
    FFilterRecordCount = 0;
    FCurRecordNumber = 0;
    FBOF = FEOF = false;
    FTextIndexer.reset();
    FKeyLayout = nullptr;
    FIndexPos = OMBRIX_NO_INDEX_POS;
    FIndexName.clear();
    TOMBRIXTableManager* Table = FTableManager;
    FTableManager = nullptr;
    FIsOpen = false;
    FreeFieldDefinitions();
    OnSteppedProgress = nullptr;
    OnLog = nullptr;
    if (Table != nullptr) FDatabaseManager.CloseTable(Table, FreeIfTemporary, FResultSet, FSourceTable, FSystemOpen);
}

// The primary index of a table whose index file was made again: every live record's key,
// under the table write lock.
void TOMBRIXCursor::RebuildPrimaryIndex() {
    SelectIndex(OMBRIX_PRIMARY_INDEX_POS);
    TOMBRIXTableManager& Table = *FTableManager;
    TOMBRIXCursorWriteLock WriteLock(*this);
    {
        Table.SetRecordCount(0);
        const uint32_t Used = Table.PhysicalRecordsUsed();
        for (uint32_t Number = 1; Number <= Used; ++Number) {
            if (!ReadRecord(Number, FScratchRecord.data(), rdForward)) break;
            if (GetRecordStatus(FScratchRecord.data()) == rsFree) continue;
            Table.IncRecordCount();
            GetKeyValues(FScratchRecord.data(), FKeyBuffer.data());
            if (!Table.IndexFile().InsertKey(this, OMBRIX_PRIMARY_INDEX_POS, FKeyBuffer.data(), Number))
                RaiseIndexCorrupt();
        }
        FlushBuffers(false, false, true, true, false);
        Table.IndexFile().SetIndexesAreDirty();
    }
    WriteLock.Release();
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = static_cast<int32_t>(Table.RecordCount());
}

// --- Fields --------------------------------------------------------------------------------

const TOMBRIXFieldDefinition* TOMBRIXCursor::GetFieldDefinition(uint16_t FieldNum) const {
    if (FieldNum == OMBRIX_RECORDID_FIELD_NUM) return &FRecordIDDefinition;
    if (FieldNum == OMBRIX_RECORDHASH_FIELD_NUM) return &FRecordHashDefinition;
    if (FieldNum >= 1 && FieldNum <= FFieldDefinitions.size() && FFieldDefinitions[FieldNum - 1u].FieldNum() == FieldNum)
        return &FFieldDefinitions[FieldNum - 1u];
    for (const TOMBRIXFieldDefinition& Field : FFieldDefinitions)
        if (Field.FieldNum() == FieldNum) return &Field;
    return nullptr;
}

const TOMBRIXFieldDefinition* TOMBRIXCursor::GetFieldDefinitionByName(std::string_view NameOfField) const {
    if (SameName(NameOfField, OMBRIX_RECORDID_FIELD_NAME)) return &FRecordIDDefinition;
    if (SameName(NameOfField, OMBRIX_RECORDHASH_FIELD_NAME)) return &FRecordHashDefinition;
    for (const TOMBRIXFieldDefinition& Field : FFieldDefinitions)
        if (SameName(NameOfField, Field.FieldName())) return &Field;
    return nullptr;
}

const TOMBRIXFieldDefinition* TOMBRIXCursor::GetFieldDefinitionByPos(int32_t FieldIndex) const {
    if (FieldIndex == -1) return &FRecordIDDefinition;
    if (FieldIndex == -2) return &FRecordHashDefinition;
    if (FieldIndex < 1 || FieldIndex > static_cast<int32_t>(FFieldDefinitions.size())) return nullptr;
    return &FFieldDefinitions[static_cast<size_t>(FieldIndex - 1)];
}

bool TOMBRIXCursor::GetField(uint16_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer) const {
    const TOMBRIXFieldDefinition* Field = GetFieldDefinition(FieldNum);
    if (Field == nullptr) RaiseCursorError(OMBRIX_INVALIDFIELDNAME, std::to_string(FieldNum));
    const bool Blank = FieldIsBlank(*Field, RecordBuffer);
    if (FieldBuffer != nullptr)
        std::memcpy(FieldBuffer, FieldValuePtr(*Field, RecordBuffer), Field->IsBlob() ? 4u : Field->DataSize());
    return Blank;
}

void TOMBRIXCursor::PutField(uint16_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer,
                             bool WriteToExpressions, bool BlobEmpty) {
    const TOMBRIXFieldDefinition* Field = GetFieldDefinition(FieldNum);
    if (Field == nullptr) RaiseCursorError(OMBRIX_INVALIDFIELDNAME, std::to_string(FieldNum));
    if (Field->IsPseudoField()) return;
    if (Field->ExpressionField() && !WriteToExpressions) return;
    const auto* Value = static_cast<const uint8_t*>(FieldBuffer);
    if (Value == nullptr) {
        PutFieldBlank(*Field, RecordBuffer);
    } else {
        switch (Field->DataType()) {
            case dtString: {
                const size_t Max = Field->DataSize() > 0 ? Field->DataSize() - 1u : 0u;
                const size_t Length =
                    Field->SubType() == stWideChar ? Max : strnlen(reinterpret_cast<const char*>(Value), Max);
                PutStringValue(*Field, RecordBuffer, std::string_view(reinterpret_cast<const char*>(Value), Length),
                               FLocaleID, FSuppressFieldTrimming);
                break;
            }
            case dtBlob: {
                uint8_t* Target = FieldValuePtr(*Field, RecordBuffer);
                std::memcpy(Target, Value, 4);
                if (LoadLEInt32(Target) < 0) RecordBuffer[Field->Offset()] = BlobEmpty ? 0 : 1;
                break;
            }
            case dtBoolean:
                PutBooleanValue(*Field, RecordBuffer, LoadLE16(Value) != 0 ? 1 : 0);
                break;
            default:
                PutRawValue(*Field, RecordBuffer, Value);
                break;
        }
    }
    if (!Field->ExpressionField()) CalculateExpressionFields(RecordBuffer);
}

void TOMBRIXCursor::CalculateExpressionFields(uint8_t* RecordBuffer) {
    if (!FHasExpressionFields || FCalculatingFields) return;
    FCalculatingFields = true;
    try {
        for (const TOMBRIXFieldDefinition& Field : FFieldDefinitions) {
            if (!Field.ExpressionField()) continue;
            // Without a calculator a computed field has no value.
            if (FFieldCalculator == nullptr) {
                PutFieldBlank(Field, RecordBuffer);
            } else {
                FFieldCalculator->CalculateField(*this, Field, RecordBuffer);
            }
        }
    } catch (...) {
        FCalculatingFields = false;
        throw;
    }
    FCalculatingFields = false;
}

uint32_t TOMBRIXCursor::GetRecordNo(const uint8_t* RecordBuffer) { return LoadLE32(RecordBuffer + OMBRIX_RECORD_NUMBER_OFFSET); }

void TOMBRIXCursor::PutRecordNo(uint8_t* RecordBuffer, uint32_t Value) {
    StoreLE32(RecordBuffer + OMBRIX_RECORD_NUMBER_OFFSET, Value);
}

int32_t TOMBRIXCursor::GetRecordID(const uint8_t* RecordBuffer) { return LoadLEInt32(RecordBuffer + OMBRIX_RECORD_ID_OFFSET); }

void TOMBRIXCursor::PutRecordID(uint8_t* RecordBuffer, int32_t Value) {
    StoreLEInt32(RecordBuffer + OMBRIX_RECORD_ID_OFFSET, Value);
}

TMD5Digest TOMBRIXCursor::GetRecordHash(const uint8_t* RecordBuffer) {
    TMD5Digest Digest;
    std::memcpy(Digest.data(), RecordBuffer + OMBRIX_RECORD_HASH_OFFSET, Digest.size());
    return Digest;
}

void TOMBRIXCursor::PutRecordHash(uint8_t* RecordBuffer, const TMD5Digest& Value) {
    std::memcpy(RecordBuffer + OMBRIX_RECORD_HASH_OFFSET, Value.data(), Value.size());
}

// --- Indexes -------------------------------------------------------------------------------

uint8_t TOMBRIXCursor::IndexCount() const { return FTableManager != nullptr ? FTableManager->IndexCount() : 0; }

bool TOMBRIXCursor::AutoPrimaryIndex() const { return FTableManager != nullptr && FTableManager->AutoPrimaryIndex(); }

const TOMBRIXIndexDefinition& TOMBRIXCursor::GetIndexDefinition(uint32_t IndexPos) const {
    return FTableManager->GetIndexDefinition(IndexPos);
}

void TOMBRIXCursor::SelectIndex(uint8_t Pos) {
    if (Pos == FIndexPos) return;
    FIndexPos = Pos;
    if (Pos == OMBRIX_PHYSICAL_ORDER_POS) {
        FIndexName.clear();
        FKeySize = 0;
        FKeyFieldCount = 0;
        FKeyDescending = FKeyUnique = FKeyCaseInsensitive = FNoKeyStatistics = false;
        FKeyCompressionType = 0;
        FKeyLayout = nullptr;
        // In physical order the filter bitmap says which slots are visited.
        FFiltersInEffect = true;
        return;
    }
    const TOMBRIXIndexDefinition& Definition = FTableManager->GetIndexDefinition(Pos);
    FIndexName = Definition.IndexName();
    FKeySize = Definition.KeySize();
    FKeyFieldCount = Definition.KeyFieldCount();
    FKeyDescending = Definition.KeyDescending();
    FKeyUnique = Definition.KeyUnique();
    FKeyCaseInsensitive = Definition.KeyCaseInsensitive();
    FKeyCompressionType = Definition.KeyCompressionType();
    FNoKeyStatistics = Definition.NoKeyStatistics();
    FKeyLayout = &FTableManager->IndexFile().GetKeyLayout(Pos);
    UpdateFiltersInEffect();
}

void TOMBRIXCursor::ClearRange() {
    FRangeInEffect = false;
    std::fill(FBeginBuffer.begin(), FBeginBuffer.end(), 0);
    std::fill(FEndBuffer.begin(), FEndBuffer.end(), 0);
}

void TOMBRIXCursor::SetIndexName(const std::string& Name) {
    if (!IsPhysicalNavigation() && FIndexPos != OMBRIX_NO_INDEX_POS && SameName(Name, FIndexName)) return;
    const int32_t Pos = FTableManager->IndexFile().FindIndex(Name);
    if (Pos < 0) RaiseCursorError(OMBRIX_INVALIDINDEXNAME, {}, Name);
    ChangeIndex(static_cast<uint8_t>(Pos));
}

void TOMBRIXCursor::SetIndexPos(uint8_t Pos) {
    if (Pos != OMBRIX_PHYSICAL_ORDER_POS && Pos > FTableManager->IndexCount())
        RaiseCursorError(OMBRIX_INVALIDINDEXNAME, {}, std::to_string(Pos));
    ChangeIndex(Pos);
}

// --- Keys ----------------------------------------------------------------------------------

void TOMBRIXCursor::GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const {
    if (FKeyLayout == nullptr) return;
    FKeyLayout->GetKeyValues(RecordBuffer, KeyBuffer);
}

int TOMBRIXCursor::CompareKeys(const uint8_t* A, const uint8_t* B, uint32_t Length) const {
    if (FKeyLayout == nullptr) {
        const int Order = std::memcmp(A, B, Length);
        return Order < 0 ? -1 : Order > 0 ? 1 : 0;
    }
    return FKeyLayout->CompareKeys(A, B, Length);
}

void TOMBRIXCursor::FillKeyLow(uint8_t* Key, uint32_t CompareLength) const {
    if (FKeyLayout != nullptr) FKeyLayout->FillKeyLow(Key, CompareLength, FCharMap);
}

void TOMBRIXCursor::FillKeyHigh(uint8_t* Key, uint32_t CompareLength) const {
    if (FKeyLayout != nullptr) FKeyLayout->FillKeyHigh(Key, CompareLength, FCharMap);
}

bool TOMBRIXCursor::CompareCurrentRecordToKey(const uint8_t* KeyBuffer, uint32_t CompareLength) const {
    if (IsPhysicalNavigation() || FCurrentEntry.Key.size() != FKeySize || (FBOF && FEOF)) return false;
    return CompareKeys(FCurrentEntry.Key.data(), KeyBuffer, std::min<uint32_t>(CompareLength, FKeySize)) == 0;
}

bool TOMBRIXCursor::CompareIndexDefinitions(const TOMBRIXIndexDefinition& First, const TOMBRIXIndexDefinition& Second,
                                            bool PartialFieldsMatch, bool DescendingFieldsMatch) const {
    // First is the request, Second an index of the table: the requested fields must lead the
    // index's key fields in order.
    const uint8_t Count = First.KeyFieldCount();
    if (Count == 0 || Count > Second.KeyFieldCount()) return false;
    if (!PartialFieldsMatch && Count != Second.KeyFieldCount()) return false;
    bool AnyString = false;
    for (uint32_t I = 0; I < Count; ++I) {
        if (First.KeyField(I) != Second.KeyField(I)) return false;
        if (DescendingFieldsMatch && First.KeyDescendingField(I) != Second.KeyDescendingField(I)) return false;
        const TOMBRIXFieldDefinition* Field = GetFieldDefinition(First.KeyField(I));
        if (Field != nullptr && Field->DataType() == dtString) AnyString = true;
    }
    if (DescendingFieldsMatch && First.KeyDescending() != Second.KeyDescending()) return false;
    if (AnyString && First.KeyCaseInsensitive() != Second.KeyCaseInsensitive()) return false;
    return true;
}

bool TOMBRIXCursor::IndexAvailableForFields(uint16_t NumberOfFields, const uint16_t* Fields, bool IsCaseInsensitive,
                                            bool MatchDescending, uint8_t& AvailableIndexPos) const {
    AvailableIndexPos = 0;
    if (NumberOfFields == 0 || NumberOfFields > OMBRIX_MAX_KEY_FIELDS || Fields == nullptr) return false;
    TOMBRIXIndexDefinition Request;
    Request.SetKeyCaseInsensitive(IsCaseInsensitive);
    for (uint16_t I = 0; I < NumberOfFields; ++I) Request.AddKeyField(Fields[I]);
    const uint8_t Count = FTableManager->IndexCount();
    for (uint8_t Pos = 0; Pos <= Count; ++Pos) {
        if (CompareIndexDefinitions(Request, FTableManager->GetIndexDefinition(Pos), true, MatchDescending)) {
            AvailableIndexPos = Pos;
            return true;
        }
    }
    return false;
}

}  // namespace ombrix
