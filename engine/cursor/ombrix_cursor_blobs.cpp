// The cursor's open BLOB values: opening (reading the stored value), reading, writing,
// truncating and freeing them. They are written into the blob file when their record is
// posted (ombrix_cursor_modify.cpp).
//
// In a record buffer a BLOB field holds, after its indicator, the first block of its stored
// value (0: none) and the value's signature; while the value is open in the cursor it holds
// the negated handle of its buffer instead.
#include <cstring>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_cursor_internal.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {

namespace {

const TOMBRIXFieldDefinition& BlobField(const TOMBRIXCursor& Cursor, uint16_t FieldNum) {
    const TOMBRIXFieldDefinition* Field = Cursor.GetFieldDefinition(FieldNum);
    if (Field == nullptr) Cursor.RaiseCursorError(OMBRIX_INVALIDFIELDNAME, std::to_string(FieldNum));
    if (!Field->IsBlob()) Cursor.RaiseCursorError(OMBRIX_NOTABLOB, Field->FieldName());
    return *Field;
}

int32_t BlobValue(const TOMBRIXFieldDefinition& Field, const uint8_t* RecordBuffer) {
    return LoadLEInt32(FieldValuePtr(Field, RecordBuffer));
}

}  // namespace

TOMBRIXCursorBlobBuffer* TOMBRIXCursor::FindBlobBuffer(const TOMBRIXFieldDefinition& Field,
                                                       const uint8_t* RecordBuffer) const {
    const int32_t Value = BlobValue(Field, RecordBuffer);
    if (Value >= 0) return nullptr;
    return static_cast<TOMBRIXCursorBlobBuffer*>(FBlobBuffers.FindObject(0u - static_cast<uint32_t>(Value)));
}

TOMBRIXCursorBlobBuffer* TOMBRIXCursor::CheckedBlobBuffer(uint16_t FieldNum, const uint8_t* RecordBuffer) const {
    TOMBRIXCursorBlobBuffer* Buffer = FindBlobBuffer(BlobField(*this, FieldNum), RecordBuffer);
    if (Buffer == nullptr) RaiseCursorError(OMBRIX_INVALIDBLOBOFFSET);
    return Buffer;
}

void TOMBRIXCursor::ReleaseBlobBuffer(TOMBRIXCursorBlobBuffer* Buffer) {
    FBlobBuffers.RemoveObject(Buffer, false);
    delete Buffer;  // the handle table owned it until now
}

// The stored value's first block carries another signature than the record: somebody
// rewrote it after the record was read. The record is read again; the value is read from
// what it says now.
void TOMBRIXCursor::RefreshBlobReference(TOMBRIXCursorBlobBuffer& Buffer, uint8_t* RecordBuffer, uint32_t& BlockNumber,
                                         uint32_t& Signature) {
    uint8_t* Fresh = FHashRecord.data();
    if (!ReadRecord(Buffer.RecordNumber, Fresh, rdNone) || GetRecordStatus(Fresh) == rsFree ||
        GetRecordID(Fresh) != GetRecordID(RecordBuffer))
        RaiseCursorError(OMBRIX_KEYORRECDELETED);
    const TOMBRIXBlobReference Reference = TOMBRIXBlobReference::Load(FieldValuePtr(*Buffer.FieldDefinition, Fresh));
    BlockNumber = Reference.BlockNumber > 0 ? static_cast<uint32_t>(Reference.BlockNumber) : 0u;
    Signature = Reference.Signature;
    Reference.Store(FieldValuePtr(*Buffer.FieldDefinition, RecordBuffer));
    RecordBuffer[Buffer.FieldDefinition->Offset()] = Fresh[Buffer.FieldDefinition->Offset()];
}

void TOMBRIXCursor::OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields,
                             bool SystemBlob, uint32_t& NewSize, bool NoRemoteCall) {
    const TOMBRIXFieldDefinition& Field = BlobField(*this, FieldNum);
    uint8_t* Value = FieldValuePtr(Field, RecordBuffer);
    const int32_t Current = LoadLEInt32(Value);
    if (Current < 0) {
        TOMBRIXCursorBlobBuffer* Open = FindBlobBuffer(Field, RecordBuffer);
        if (Open == nullptr) RaiseCursorError(OMBRIX_INVALIDBLOBOFFSET);
        if (Mode == OMBRIX_BLOB_MODE_READWRITE && Open->EngineAllocated && !SystemBlob) {
            // The engine's own opening is taken over by the caller.
            Open->EngineAllocated = false;
        } else {
            ++Open->UseCount;
        }
        if (Mode == OMBRIX_BLOB_MODE_READWRITE) Open->OpenMode = OMBRIX_BLOB_MODE_READWRITE;
        NewSize = Open->Size();
        return;
    }
    auto Buffer = std::make_unique<TOMBRIXCursorBlobBuffer>();
    Buffer->Cursor = this;
    Buffer->FieldDefinition = &Field;
    Buffer->Compression = Field.Compression();
    Buffer->OpenMode = Mode == OMBRIX_BLOB_MODE_READWRITE ? OMBRIX_BLOB_MODE_READWRITE : OMBRIX_BLOB_MODE_READ;
    Buffer->UseCount = 1;
    Buffer->SystemBlob = SystemBlob;
    Buffer->RecordNumber = GetRecordNo(RecordBuffer);
    const TOMBRIXBlobReference Reference = TOMBRIXBlobReference::Load(Value);
    Buffer->BlockNumber = Reference.BlockNumber > 0 ? static_cast<uint32_t>(Reference.BlockNumber) : 0u;
    Buffer->Signature = Reference.Signature;
    if (Buffer->BlockNumber != 0) {
        TOMBRIXCursorReadOperation Read(*this);
        TOMBRIXCursorBlobBuffer& Target = *Buffer;
        Retrying([&] {
            FTableManager->BlobFile().ReadBlob(this, Target, [&](uint32_t& BlockNumber, uint32_t& Signature) {
                RefreshBlobReference(Target, RecordBuffer, BlockNumber, Signature);
            });
        });
    }
    FBlobBuffers.AddObject(Buffer.get(), false);
    TOMBRIXCursorBlobBuffer* Open = Buffer.release();  // the handle table owns it now
    StoreLEInt32(Value, -static_cast<int32_t>(Open->Handle()));
    RecordBuffer[Field.Offset()] = Open->Size() > 0 ? 1 : 0;
    NewSize = Open->Size();
}

void TOMBRIXCursor::GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, uint32_t Offset, void* Buffer,
                            uint32_t ReadBytes, uint32_t& ActualBytes, bool UsePhysicalFields) {
    ActualBytes = CheckedBlobBuffer(FieldNum, RecordBuffer)->GetBlob(Offset, Buffer, ReadBytes);
}

void TOMBRIXCursor::PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint32_t Offset, const void* Buffer,
                            uint32_t WriteBytes, bool UsePhysicalFields) {
    TOMBRIXCursorBlobBuffer* Open = CheckedBlobBuffer(FieldNum, RecordBuffer);
    if (!Open->PutBlob(Offset, Buffer, WriteBytes)) return;  // opened read-only
    if (Open->Size() > 0) RecordBuffer[Open->FieldDefinition->Offset()] = 1;
}

void TOMBRIXCursor::TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint32_t NewBytes, bool UsePhysicalFields) {
    TOMBRIXCursorBlobBuffer* Open = CheckedBlobBuffer(FieldNum, RecordBuffer);
    if (!Open->TruncateBlob(NewBytes)) return;
    RecordBuffer[Open->FieldDefinition->Offset()] = NewBytes > 0 ? 1 : 0;
}

uint32_t TOMBRIXCursor::GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields) {
    return CheckedBlobBuffer(FieldNum, RecordBuffer)->Size();
}

bool TOMBRIXCursor::ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields) const {
    const TOMBRIXFieldDefinition* Field = GetFieldDefinition(FieldNum);
    return Field != nullptr && Field->IsBlob() && FindBlobBuffer(*Field, RecordBuffer) != nullptr;
}

void TOMBRIXCursor::FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields, bool SystemBlob) {
    const TOMBRIXFieldDefinition& Field = BlobField(*this, FieldNum);
    TOMBRIXCursorBlobBuffer* Open = FindBlobBuffer(Field, RecordBuffer);
    if (Open == nullptr) return;
    if (Open->UseCount > 1) {
        --Open->UseCount;
        return;
    }
    // The field gets its stored value back (a change not yet posted is dropped).
    TOMBRIXBlobReference{static_cast<int32_t>(Open->BlockNumber), Open->Signature}.Store(FieldValuePtr(Field, RecordBuffer));
    ReleaseBlobBuffer(Open);
}

void TOMBRIXCursor::FreeAllBlobs() { FBlobBuffers.FreeObjects(); }

void TOMBRIXCursor::CancelAllBlobs(uint8_t* RecordBuffer) {
    if (RecordBuffer == nullptr) return;
    for (const TOMBRIXFieldDefinition& Field : FFieldDefinitions) {
        if (!Field.IsBlob()) continue;
        TOMBRIXCursorBlobBuffer* Open = FindBlobBuffer(Field, RecordBuffer);
        if (Open == nullptr || (Open->IsDirty && !Open->EngineAllocated)) continue;
        TOMBRIXBlobReference{static_cast<int32_t>(Open->BlockNumber), Open->Signature}.Store(FieldValuePtr(Field, RecordBuffer));
        ReleaseBlobBuffer(Open);
    }
}

}  // namespace ombrix
