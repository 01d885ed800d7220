// The data file: header, field definitions, record slots and their free chain (layout in
// the header file).
#include "engine/storage/ombrix_data_file.h"

#include <algorithm>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_password.h"
#include "engine/core/ombrix_version.h"
#include "engine/support/ombrix_bytes.h"

namespace ombrix {

// ---------------------------------------------------------------------------------------
// TOMBRIXDataHeader

std::string TOMBRIXDataHeader::Description() const {
    // The length limit passed here has to be the same constant that SetDescription stores with,
    // because both address the same bytes of the raw header image.
    return LoadShortString(FBytes + OfsDescription, OMBRIX_MAX_DESCRIPTION_LENGTH);
}
void TOMBRIXDataHeader::SetDescription(std::string_view Value) {
    StoreShortString(FBytes + OfsDescription, OMBRIX_MAX_DESCRIPTION_LENGTH, Value);
}

// Returned by value: the bytes are copied out of the header image, so a digest held by a caller
// does not change when SetDigest runs later.
TMD5Digest TOMBRIXDataHeader::Digest() const {
    TMD5Digest Value;
    std::memcpy(Value.data(), FBytes + OfsDigest, Value.size());
    return Value;
}
void TOMBRIXDataHeader::SetDigest(const TMD5Digest& Value) { std::memcpy(FBytes + OfsDigest, Value.data(), Value.size()); }

// ---------------------------------------------------------------------------------------
// TOMBRIXRecord

TOMBRIXRecord::TOMBRIXRecord(TOMBRIXDataFile& File, uint32_t Size) : TOMBRIXBuffer(File, Size) {}

void TOMBRIXRecord::SetStatus(uint8_t Value) {
    Data()[OMBRIX_RECORD_STATUS_OFFSET] = Value;
    SetDirty();
}

// The four bytes at the number offset serve two purposes: in a free slot they link to the next
// free slot, otherwise they hold the slot's own number. The status decides which, so a slot that
// is not rsFree answers 0, the end of the chain, instead of passing its own number off as a link.
uint32_t TOMBRIXRecord::GetNextFreeNumber() const {
    return GetStatus() == rsFree ? LoadLE32(Data() + OMBRIX_RECORD_NUMBER_OFFSET) : 0;
}

// Writes over the same four bytes as SetOriginalNumber, so the slot's own number is gone
// afterwards. The status is not touched; GetNextFreeNumber returns the link only once the status
// is rsFree.
void TOMBRIXRecord::SetNextFreeNumber(uint32_t Value) {
    StoreLE32(Data() + OMBRIX_RECORD_NUMBER_OFFSET, Value);
    SetDirty();
}

// Reads the bytes whatever the status is: on a slot in the free chain the result is the link, not
// the slot's number.
uint32_t TOMBRIXRecord::GetOriginalNumber() const { return LoadLE32(Data() + OMBRIX_RECORD_NUMBER_OFFSET); }

// Unlike the other setters of the record this one does not mark the buffer dirty. A caller that
// wants the number kept has to call SetDirty itself, as AllocateRecordSlot does.
void TOMBRIXRecord::SetOriginalNumber(uint32_t Value) { StoreLE32(Data() + OMBRIX_RECORD_NUMBER_OFFSET, Value); }

int32_t TOMBRIXRecord::GetID() const { return LoadLEInt32(Data() + OMBRIX_RECORD_ID_OFFSET); }

void TOMBRIXRecord::SetID(int32_t Value) {
    StoreLEInt32(Data() + OMBRIX_RECORD_ID_OFFSET, Value);
    SetDirty();
}

TMD5Digest TOMBRIXRecord::GetHash() const {
    TMD5Digest Value;
    std::memcpy(Value.data(), Data() + OMBRIX_RECORD_HASH_OFFSET, Value.size());
    return Value;
}

void TOMBRIXRecord::SetHash(const TMD5Digest& Value) {
    std::memcpy(Data() + OMBRIX_RECORD_HASH_OFFSET, Value.data(), Value.size());
    SetDirty();
}

// ---------------------------------------------------------------------------------------
// Record hash

TMD5Digest CalcRecordHash(const uint8_t* Record, uint32_t RecordLength) {
    // A record no longer than its header has no field data and gets the MD5 of empty input. The
    // early return also keeps the unsigned subtraction below from wrapping round to a huge length.
    if (RecordLength <= OMBRIX_RECORD_HEADER_SIZE) return MD5Digest(Record, 0);
    // The record header stays out of the hash. It holds the stored hash itself as well as the
    // status and the slot number, so including it would change the result whenever the hash is
    // stored or the slot is freed.
    return MD5Digest(Record + OMBRIX_RECORD_HEADER_SIZE, RecordLength - OMBRIX_RECORD_HEADER_SIZE);
}

// Hashes a filtered image of the record: the fields that count are copied to their own offsets in
// Scratch, everything else stays zero, and that image is hashed in place of Record. Scratch must
// have room for RecordLength bytes and is overwritten.
TMD5Digest CalcMaskedRecordHash(const uint8_t* Record, uint32_t RecordLength, const TOMBRIXFieldDefinition* Definitions,
                                uint32_t FieldCount, uint8_t* Scratch, const TOMBRIXHashBlobFieldEvent& OnHashBlobField) {
    if (RecordLength <= OMBRIX_RECORD_HEADER_SIZE) return MD5Digest(Record, 0);
    // The caller reuses the scratch buffer from record to record. Without the clearing, bytes of
    // an earlier record would remain in the gaps and make the hash depend on what was hashed
    // before.
    std::memset(Scratch, 0, RecordLength);
    for (uint32_t I = 0; I < FieldCount; ++I) {
        const TOMBRIXFieldDefinition& Definition = Definitions[I];
        // BLOB fields are left at zero here because their contents are fed in separately below.
        // Computed fields have no bytes in the slot, and hidden fields are meant to have no
        // influence on the result.
        if (Definition.IsBlob() || Definition.Hidden() || Definition.ExpressionField()) continue;
        uint32_t Start = Definition.Offset();
        // A field takes one byte more than its data size, and End is exclusive: offset 200 with a
        // data size of 4 gives End 205, which covers bytes 200 to 204.
        uint32_t End = Start + 1u + Definition.DataSize();
        // A field that reaches into the record header or past the slot is passed over, so an
        // offset from a damaged definition cannot make the copy run outside either buffer.
        if (Start < OMBRIX_RECORD_HEADER_SIZE || End > RecordLength) continue;
        std::memcpy(Scratch + Start, Record + Start, End - Start);
    }
    TMD5Context Context;
    Context.Update(Scratch + OMBRIX_RECORD_HEADER_SIZE, RecordLength - OMBRIX_RECORD_HEADER_SIZE);
    // The BLOB contents go into the same context after the slot bytes, in field order, and that
    // order is part of the result. Without a handler the hash says nothing about BLOB contents.
    if (OnHashBlobField) {
        for (uint32_t I = 0; I < FieldCount; ++I)
            if (Definitions[I].IsBlob() && !Definitions[I].Hidden()) OnHashBlobField(Context, Definitions[I], Record);
    }
    return Context.Final();
}

// ---------------------------------------------------------------------------------------
// TOMBRIXDataFile

TOMBRIXDataFile::TOMBRIXDataFile(TOMBRIXBufferedFileOwner* Owner, std::string FileName, bool InMemory)
    : TOMBRIXTableFile(Owner, std::move(FileName), InMemory),
      FRecordIDDefinition(RecordIDFieldDefinition()),
      FRecordHashDefinition(RecordHashFieldDefinition()) {}

TOMBRIXDataFile::~TOMBRIXDataFile() = default;

// A new file starts without fields and with a record buffer size of 0; both get their values from
// SetupFieldDefinitions.
void TOMBRIXDataFile::CreateFile() {
    TOMBRIXTableFile::CreateFile();
    FDefinitions.clear();
    FDefinitionsDirty = false;
    FRecordBufferSize = 0;
}

// The order matters. The field count is checked first because ReadFieldDefinitions sizes its
// buffer by it, and the password is verified before the definitions are read, since an encrypted
// table has them decrypted with that same password.
void TOMBRIXDataFile::OpenContents() {
    FDefinitions.clear();
    FDefinitionsDirty = false;
    if (FHeader.FieldCount() > OMBRIX_MAX_FIELDS) RaiseTableError(OMBRIX_HEADERCORRUPT);
    if (FHeader.Encrypted()) VerifyPassword();
    ReadFieldDefinitions();
}

void TOMBRIXDataFile::VerifyPassword() {
    TMD5Digest Stored = FHeader.Digest();
    // A handler takes over the whole decision: when it returns normally the password counts as
    // accepted, and the comparison with Cipher() below is not made. To refuse, it has to raise an
    // error.
    if (OnVerifyDigest) {
        OnVerifyDigest(Stored);
        return;
    }
    const TOMBRIXPassword* Password = Cipher();
    if (Password == nullptr || !Password->CompareDigest(Stored)) RaiseTableError(OMBRIX_NOTSUFFTABLERIGHTS);
}

// Definitions that are still dirty are dropped here and not written, so WriteFieldDefinitions has
// to run before closing if changes are to be kept.
void TOMBRIXDataFile::CloseFile() {
    TOMBRIXBufferedFile::CloseFile();
    FDefinitions.clear();
    FDefinitionsDirty = false;
}

// Replaces the whole set of definitions and derives the slot layout from it. Checks and offsets
// are worked out on a copy, and the members are assigned only after the last check, so a raised
// error leaves the current definitions and header as they were. Nothing reaches the disk until the
// definitions and the header are written.
void TOMBRIXDataFile::SetupFieldDefinitions(const TOMBRIXFieldDefinition* Definitions, uint16_t Count) {
    if (Count > OMBRIX_MAX_FIELDS) RaiseTableError(OMBRIX_FLDLIMIT);
    uint32_t BlobFields = 0;
    for (uint16_t I = 0; I < Count; ++I)
        if (Definitions[I].IsBlob() && ++BlobFields > OMBRIX_MAX_BLOB_FIELDS) RaiseTableError(OMBRIX_BLOBLIMIT);
    std::vector<TOMBRIXFieldDefinition> Copy(Definitions, Definitions + Count);
    // Stored fields lie behind the record header in field order; computed fields have no
    // place in the slot and get theirs in the record buffer behind it.
    uint32_t Running = OMBRIX_RECORD_HEADER_SIZE;
    // Each stored field moves the running offset by its data size plus one. With H as the record
    // header size, data sizes of 4 and 20 give offsets H and H + 5, and the fields end at H + 26
    // before rounding.
    for (TOMBRIXFieldDefinition& Definition : Copy) {
        Definition.ComputeDataSize();
        if (Definition.ExpressionField()) continue;
        // An offset has only 16 bits, while the sum goes on in 32 bits. A set of fields that is
        // far too large therefore reaches the length check with its true size instead of a wrapped
        // one that might pass.
        if (Running <= 0xFFFF) Definition.SetOffset(static_cast<uint16_t>(Running));
        Running += Definition.DataSize() + 1u;
    }
    uint32_t Length = RoundRecordLength(Running);
    if (Length > OMBRIX_MAX_RECORD_LENGTH) RaiseTableError(OMBRIX_RECTOOBIG);
    // Computed fields start at the rounded slot length, not at the end of the last stored field.
    // MarkComputedFields relies on this when it tells the two kinds apart by offset.
    uint32_t BufferRunning = Length;
    for (TOMBRIXFieldDefinition& Definition : Copy) {
        if (!Definition.ExpressionField()) continue;
        if (BufferRunning <= 0xFFFF) Definition.SetOffset(static_cast<uint16_t>(BufferRunning));
        BufferRunning += Definition.DataSize() + 1u;
    }
    FDefinitions = std::move(Copy);
    FHeader.SetFieldCount(Count);
    FHeader.SetBlobFieldCount(static_cast<uint16_t>(BlobFields));
    FHeader.SetRecordLength(static_cast<uint16_t>(Length));
    FHeader.SetIsDirty(true);
    // Two sizes result: the header's RecordLength is what a slot takes on disk, and
    // FRecordBufferSize adds the computed fields behind it. They are equal when there are no
    // computed fields and differ only in memory.
    FRecordBufferSize = RoundRecordLength(BufferRunning);
    FDefinitionsDirty = true;
}

// Reads the definitions as one block of fixed-size entries directly behind the header.
// WriteFieldDefinitions encrypts that block in one piece, so it is also decrypted in one piece and
// only then split into entries.
void TOMBRIXDataFile::ReadFieldDefinitions() {
    uint32_t Count = FHeader.FieldCount();
    FDefinitions.assign(Count, TOMBRIXFieldDefinition());
    FDefinitionsDirty = false;
    if (Count == 0) return;
    uint32_t Bytes = Count * TOMBRIXFieldDefinition::Size;
    std::vector<uint8_t> Buffer(Bytes);
    ReadAt(HeaderSize, Buffer.data(), Bytes);
    if (FHeader.Encrypted() && Cipher() != nullptr) Cipher()->Decrypt(Buffer.data(), Bytes);
    for (uint32_t I = 0; I < Count; ++I) FDefinitions[I].LoadFromDisk(Buffer.data() + I * TOMBRIXFieldDefinition::Size);
    // Has to come after the loop: telling computed from stored fields takes the offsets and sizes
    // of the complete set.
    MarkComputedFields();
}

// Computed fields leave nothing on disk but their place: SetupFieldDefinitions puts them
// behind the slot, in field order from RecordLength on. When RecordLength is what the
// fields in front of it add up to, the fields at or beyond it are the computed ones; in a
// header where it is not (a damaged one), every field counts as stored and the header
// checks report what is wrong.
void TOMBRIXDataFile::MarkComputedFields() {
    const uint32_t Length = FHeader.RecordLength();
    // The default for every early exit below: with no computed fields recognised, the record
    // buffer is just the slot.
    FRecordBufferSize = Length;
    uint32_t StoredEnd = OMBRIX_RECORD_HEADER_SIZE;
    uint32_t BufferEnd = Length;
    for (const TOMBRIXFieldDefinition& Definition : FDefinitions) {
        // The size is worked out from type, subtype and length, so the result does not depend on a
        // data size held in the definition.
        const uint32_t Size = ComputeDataSize(Definition.DataType(), Definition.SubType(), Definition.Length()) + 1u;
        if (Definition.Offset() < Length) {
            StoredEnd += Size;
        } else {
            BufferEnd = std::max(BufferEnd, Definition.Offset() + Size);
        }
    }
    // Both conditions must hold before anything is marked. With a RecordLength of 128 and one
    // field at offset 128 with a data size of 4, BufferEnd becomes 133; if the fields in front
    // round to 128 as well, that field is computed and the buffer size is 133 rounded. If no field
    // lies at 128 or beyond, BufferEnd stays 128 and there is nothing to mark.
    if (BufferEnd == Length || RoundRecordLength(StoredEnd) != Length) return;
    for (TOMBRIXFieldDefinition& Definition : FDefinitions)
        if (Definition.Offset() >= Length) Definition.SetExpressionField(true);
    FRecordBufferSize = RoundRecordLength(BufferEnd);
}

// Answers whether the definitions were written. Force is for the case where the definitions
// themselves are unchanged but their form on disk must change, as when UpdateHeader switches
// encryption.
bool TOMBRIXDataFile::WriteFieldDefinitions(bool Force) {
    if (!FDefinitionsDirty && !Force) return false;
    uint32_t Count = static_cast<uint32_t>(FDefinitions.size());
    // With no fields there are no bytes to write, yet the call still counts as a write: the owner
    // is told and the dirty mark is cleared.
    if (Count > 0) {
        uint32_t Bytes = Count * TOMBRIXFieldDefinition::Size;
        std::vector<uint8_t> Buffer(Bytes);
        for (uint32_t I = 0; I < Count; ++I) FDefinitions[I].SaveToDisk(Buffer.data() + I * TOMBRIXFieldDefinition::Size);
        if (FHeader.Encrypted()) {
            // Definitions of an encrypted table never go to disk in the clear.
            if (Cipher() == nullptr) RaiseTableError(OMBRIX_NOTSUFFTABLERIGHTS);
            // The encryption works on the temporary buffer, so FDefinitions stays readable in
            // memory.
            Cipher()->Encrypt(Buffer.data(), Bytes);
        }
        WriteAt(HeaderSize, Buffer.data(), Bytes);
        if (FOwner != nullptr && FOwner->ForceBufferFlushes()) Flush();
    }
    if (FOwner != nullptr) FOwner->MarkWritten();
    // Reached only when nothing above raised an error. After a failed write the definitions are
    // still dirty and the next call tries again.
    FDefinitionsDirty = false;
    return true;
}

// Sets the table-wide properties in the header in memory and marks it dirty; record counters and
// the free chain are not touched. FDefinitionsDirty is not set either, so after a change of
// NewEncrypted or of the password, unchanged definitions are rewritten only if
// WriteFieldDefinitions is called with Force.
void TOMBRIXDataFile::UpdateHeader(uint32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                                   bool NewEncrypted, const TMD5Digest& NewDigest, std::string_view NewDescription,
                                   uint32_t NewIndexPageSize, uint32_t NewBlobBlockSize, int32_t NewLastAutoIncID) {
    FHeader.SetLocaleID(NewLocaleID);
    FHeader.SetUserMajorVersion(NewUserMajorVersion);
    FHeader.SetUserMinorVersion(NewUserMinorVersion);
    FHeader.SetEncrypted(NewEncrypted);
    FHeader.SetDigest(NewDigest);
    FHeader.SetDescription(NewDescription);
    FHeader.SetIndexPageSize(NewIndexPageSize);
    FHeader.SetBlobBlockSize(NewBlobBlockSize);
    FHeader.SetLastAutoIncID(NewLastAutoIncID);
    FHeader.SetIsDirty(true);
}

// --- Counters ------------------------------------------------------------------------------

void TOMBRIXDataFile::IncRecordCount() {
    FHeader.SetRecordCount(FHeader.RecordCount() + 1);
    FHeader.SetIsDirty(true);
}

void TOMBRIXDataFile::DecRecordCount() {
    // The count stops at 0. Decrementing an unsigned 0 would turn an empty table into one of
    // 4294967295 records.
    if (FHeader.RecordCount() > 0) FHeader.SetRecordCount(FHeader.RecordCount() - 1);
    FHeader.SetIsDirty(true);
}

void TOMBRIXDataFile::SetRecordCount(uint32_t Value) {
    FHeader.SetRecordCount(Value);
    FHeader.SetIsDirty(true);
}

// The value is the last ID given out, not the next one: after SetLastRecordID(41) NextRecordID
// returns 42.
void TOMBRIXDataFile::SetLastRecordID(int32_t Value) {
    FHeader.SetLastRecordID(Value);
    FHeader.SetIsDirty(true);
}

namespace {
// The ID after Last: 1 after the largest 32-bit signed value (or after anything outside
// 0..2147483646, which only a damaged header holds).
int32_t NextID(int32_t Last) {
    // The limit is tested before the addition because adding 1 to the largest int32_t is undefined
    // in C++. A Last of 0 gives 1, 5 gives 6, and the maximum or -5 gives 1, so 0 is never handed
    // out as an ID.
    return (Last < 0 || Last >= TOMBRIXDataFile::MaxRecordID) ? 1 : Last + 1;
}
}  // namespace

// The new ID is stored in the header before it is returned, so two calls in a row give two
// different IDs even if the first one ends up unused.
int32_t TOMBRIXDataFile::NextRecordID() {
    int32_t Next = NextID(FHeader.LastRecordID());
    SetLastRecordID(Next);
    return Next;
}

void TOMBRIXDataFile::SetLastAutoIncID(int32_t Value) {
    FHeader.SetLastAutoIncID(Value);
    FHeader.SetIsDirty(true);
}

void TOMBRIXDataFile::SetLastBlobSignature(int32_t Value) {
    FHeader.SetLastBlobSignature(Value);
    FHeader.SetIsDirty(true);
}

// Counts by the same rule as the record IDs but from its own header field, so the two sequences do
// not affect each other.
int32_t TOMBRIXDataFile::NextBlobSignature() {
    int32_t Next = NextID(FHeader.LastBlobSignature());
    SetLastBlobSignature(Next);
    return Next;
}

// --- Free-slot chain -------------------------------------------------------------------------

uint32_t TOMBRIXDataFile::GetNextFreeRecordNumber() const {
    // Slot numbers start at 1, and 0 means that the chain is empty. In that case the answer is the
    // number just behind the last slot: with 7 slots and no free one it is 8, and the file grows
    // by a slot.
    return FHeader.NextFreeRecord() != 0 ? FHeader.NextFreeRecord() : FHeader.NextEndingRecord();
}

void TOMBRIXDataFile::SetNextFreeRecordNumber(uint32_t Value) {
    FHeader.SetNextFreeRecord(Value);
    FHeader.SetIsDirty(true);
}

// Record is null whenever the result is false, so a pointer from an earlier call cannot be
// mistaken for a fresh one. The cast below is valid because CreateBuffer makes every buffer of
// this file a TOMBRIXRecord.
bool TOMBRIXDataFile::GetRecord(TOMBRIXCursor* Cursor, uint32_t RecordNum, bool ReadAhead,
                                TOMBRIXReadDirection Direction, TOMBRIXRecord*& Record) {
    TOMBRIXBuffer* Buffer = nullptr;
    Record = nullptr;
    if (!GetBuffer(Cursor, 0, RecordNum, ReadAhead, Direction, Buffer)) return false;
    Record = static_cast<TOMBRIXRecord*>(Buffer);
    return true;
}

// Takes the slot at the head of the free chain, or a new one at the end when the chain is empty.
// With the chain 5, 3 the caller gets slot 5 and the head becomes 3. The status and the record
// count are left to the caller, and if the slot cannot be fetched the chain stays as it was.
bool TOMBRIXDataFile::AllocateRecordSlot(TOMBRIXCursor* Cursor, TOMBRIXRecord*& Record) {
    uint32_t Number = GetNextFreeRecordNumber();
    if (!GetRecord(Cursor, Number, false, rdNone, Record)) return false;
    // Must come before SetOriginalNumber, which writes over the bytes holding the link. In the
    // other order the head of the chain would point to the slot just taken and the rest of the
    // chain would be lost.
    SetNextFreeRecordNumber(Record->GetNextFreeNumber());
    Record->SetOriginalNumber(Number);
    // SetOriginalNumber does not mark the buffer, so this is what makes the new number count as a
    // change.
    Record->SetDirty();
    return true;
}

// Puts the slot at the front of the chain, so the slot freed last is reused first. With an empty
// chain, freeing 3 and then 5 gives 3 the link 0 and 5 the link 3, and the head ends at 5. The
// record count is not changed here.
void TOMBRIXDataFile::FreeRecordSlot(TOMBRIXRecord& Record) {
    // The number behind the last slot only stands for an empty chain and is not a freed slot. It
    // must not become a link, so the chain ends with 0 in that case.
    uint32_t Next = GetNextFreeRecordNumber() == FHeader.NextEndingRecord() ? 0 : FHeader.NextFreeRecord();
    Record.SetStatus(rsFree);
    Record.SetNextFreeNumber(Next);
    SetNextFreeRecordNumber(Record.Number());
}

// --- Definitions -----------------------------------------------------------------------------

pOMBRIXFieldDefinition TOMBRIXDataFile::GetFieldDefinitionByPos(int32_t Index) {
    // The two built-in fields can be asked for by the negative values that GetFieldNumber returns
    // or by their field numbers. The pointers to table fields lead into FDefinitions and become
    // invalid when the definitions are set up, read again or cleared.
    if (Index == -1 || Index == OMBRIX_RECORDID_FIELD_NUM) return &FRecordIDDefinition;
    if (Index == -2 || Index == OMBRIX_RECORDHASH_FIELD_NUM) return &FRecordHashDefinition;
    if (Index < 1 || Index > static_cast<int32_t>(FDefinitions.size())) return nullptr;
    return &FDefinitions[static_cast<size_t>(Index - 1)];
}

pOMBRIXFieldDefinition TOMBRIXDataFile::GetFieldDefinitionByNumber(uint16_t FieldNum) {
    if (FieldNum == OMBRIX_RECORDID_FIELD_NUM) return &FRecordIDDefinition;
    if (FieldNum == OMBRIX_RECORDHASH_FIELD_NUM) return &FRecordHashDefinition;
    // Field numbers equal positions in a sound table; search when they do not.
    if (FieldNum >= 1 && FieldNum <= FDefinitions.size() && FDefinitions[FieldNum - 1u].FieldNum() == FieldNum)
        return &FDefinitions[FieldNum - 1u];
    // The first field carrying the number wins if a damaged table has it twice.
    for (TOMBRIXFieldDefinition& Definition : FDefinitions)
        if (Definition.FieldNum() == FieldNum) return &Definition;
    return nullptr;
}

// Besides finding the definition, this stores its position in it, 1-based for table fields. The
// built-in names are compared first, so a table field of the same name cannot be reached through
// this method.
pOMBRIXFieldDefinition TOMBRIXDataFile::GetFieldDefinitionByName(std::string_view NameOfField) {
    if (SameName(NameOfField, OMBRIX_RECORDID_FIELD_NAME)) {
        FRecordIDDefinition.SetFieldPos(OMBRIX_RECORDID_FIELD_NUM);
        return &FRecordIDDefinition;
    }
    if (SameName(NameOfField, OMBRIX_RECORDHASH_FIELD_NAME)) {
        FRecordHashDefinition.SetFieldPos(OMBRIX_RECORDHASH_FIELD_NUM);
        return &FRecordHashDefinition;
    }
    for (size_t I = 0; I < FDefinitions.size(); ++I) {
        if (SameName(NameOfField, FDefinitions[I].FieldName())) {
            FDefinitions[I].SetFieldPos(static_cast<uint16_t>(I + 1));
            return &FDefinitions[I];
        }
    }
    return nullptr;
}

// Returns the number stored in the definition, not its position, and 0 when there is no such
// field. -1 and -2 stand for the record ID and the record hash, the same codes
// GetFieldDefinitionByPos accepts.
int32_t TOMBRIXDataFile::GetFieldNumber(std::string_view NameOfField) const {
    if (SameName(NameOfField, OMBRIX_RECORDID_FIELD_NAME)) return -1;
    if (SameName(NameOfField, OMBRIX_RECORDHASH_FIELD_NAME)) return -2;
    for (const TOMBRIXFieldDefinition& Definition : FDefinitions)
        if (SameName(NameOfField, Definition.FieldName())) return Definition.FieldNum();
    return 0;
}

// Takes over the descriptive properties only. Data type, length, decimals and offset are not
// copied; a change to those goes through SetupFieldDefinitions, which lays out the slot anew. An
// index outside the table fields, including -1 and -2, is ignored without an error.
void TOMBRIXDataFile::UpdateFieldDefinitionByPos(int32_t FieldIndex, const TOMBRIXFieldDefinition& Buffer) {
    if (FieldIndex < 1 || FieldIndex > static_cast<int32_t>(FDefinitions.size())) return;
    TOMBRIXFieldDefinition& Definition = FDefinitions[static_cast<size_t>(FieldIndex - 1)];
    Definition.SetFieldNum(Buffer.FieldNum());
    Definition.SetFieldName(Buffer.FieldName());
    Definition.SetSubType(Buffer.SubType());
    Definition.SetDescription(Buffer.Description());
    Definition.SetRequired(Buffer.Required());
    Definition.SetMinimum(Buffer.Minimum());
    Definition.SetMaximum(Buffer.Maximum());
    Definition.SetDefault(Buffer.Default());
    FDefinitionsDirty = true;
}

// --- Record hash -----------------------------------------------------------------------------

TMD5Digest TOMBRIXDataFile::CalcRecordHash(const uint8_t* Record, bool MaskFields) {
    uint32_t Length = FHeader.RecordLength();
    // The short way hashes the slot as it is, with hidden fields and padding. A table with BLOB
    // fields always goes the masked way, since only there the BLOB contents are added. The two
    // ways can give different hashes for one record, so hashes that are to be compared need the
    // same MaskFields.
    if (!MaskFields && FHeader.BlobFieldCount() == 0) return ombrix::CalcRecordHash(Record, Length);
    // The scratch buffer belongs to the file object and only grows, which saves an allocation per
    // record. Two calls on the same object must therefore not overlap.
    if (FHashScratch.size() < Length) FHashScratch.resize(Length);
    return CalcMaskedRecordHash(Record, Length, FDefinitions.data(), static_cast<uint32_t>(FDefinitions.size()),
                                FHashScratch.data(), OnHashBlobField);
}

// --- Buffered file kind ------------------------------------------------------------------------

std::unique_ptr<TOMBRIXBuffer> TOMBRIXDataFile::CreateBuffer() {
    // The buffer gets the slot length the header holds at this moment, so the record length has to
    // be settled before the first buffer is created.
    return std::make_unique<TOMBRIXRecord>(*this, FHeader.RecordLength());
}

void TOMBRIXDataFile::RaiseBuffersCorrupt() { RaiseTableError(OMBRIX_FILECORRUPT); }

// Meant to run once for each slot added: with a limit of 1000, a table using 999 slots passes and
// one using 1000 raises the error.
void TOMBRIXDataFile::CheckFileLimits() {
    // Checked before a new slot is added: the table may hold MaximumNumRecords slots.
    if (GetIOBlocksUsed() >= Engine().MaximumNumRecords) RaiseTableError(OMBRIX_TABLEFULL);
    TOMBRIXTableFile::CheckFileLimits();
}

uint32_t TOMBRIXDataFile::GetMaxBufferCount() const {
    return BufferCountWithin(Engine().MaxDataBufferSize, Engine().MaxDataBufferCount);
}

// A read ahead may fill a quarter of the buffers, for example 25 of 100, so that it does not push
// out everything else. With fewer than 4 buffers the division gives 0, and the lower bound keeps
// it at one block.
uint32_t TOMBRIXDataFile::GetReadAheadLimit() const { return std::max<uint32_t>(1, GetMaxBufferCount() / 4); }

// The time of the last update is taken when the header is about to be written, not when a record
// changes.
void TOMBRIXDataFile::PrepareHeaderWrite() { FHeader.SetLastUpdated(LocalNowDateTime() - OMBRIX_DATETIME_DELTA); }

void TOMBRIXDataFile::ClearHeader() {
    // The stamp keeps counting: another process holding the old stamp must see the emptied
    // table as a change at the next header write, which a reset to 0 could hide.
    ClearBlocks();
    // With the last IDs back at 0, the first record of the emptied table gets ID 1 again. The
    // field definitions are not touched, and the last BLOB signature is not reset here.
    FHeader.SetLastRecordID(0);
    FHeader.SetLastAutoIncID(0);
    FHeader.SetRecordCount(0);
}

// ---------------------------------------------------------------------------------------
// Header check and repair: one function per rule (see TOMBRIXHeaderExamination). The
// field rules run field by field in field order, then the rules of the whole header; the
// messages come out in that order.

namespace {

// A name may start with an ASCII letter, an underscore or a byte from 128 to 254. Digits, blanks,
// punctuation and the byte 255 are refused.
bool ValidFirstNameCharacter(uint8_t C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || (C >= 128 && C <= 254);
}

}  // namespace

// One pass over the header on behalf of one examination. The rules hold only references, so the
// file and the examination must outlive the object. Each rule reports what it finds to Exam and
// changes something only when Exam.Fixing() says so, which lets check, verification and repair
// share the same code.
struct TOMBRIXDataFile::THeaderRules {
    TOMBRIXDataFile& File;
    TOMBRIXHeaderExamination& Exam;

    // The field under examination, as its rules share it.
    struct TField {
        // Refers to the entry in FDefinitions itself, so a repair takes effect in place. The
        // vector must not change its size while a field is under examination.
        TOMBRIXFieldDefinition& Definition;
        uint32_t Index;          // 0-based position
        std::string NumberText;  // the 1-based position
        std::string Name;        // as the messages name it: the mended name in a repair
        uint16_t DataSize;       // recomputed from type, subtype and length
    };

    void Run();
    void Locale();
    void BlankName(TField& Field);
    void NameStart(TField& Field);
    void NameLength(TField& Field);
    void DuplicateName(TField& Field);
    void KnownType(TField& Field);
    void DeclaredLength(TField& Field);
    void ValueTexts(TField& Field);
    void Decimals(TField& Field);
    void StoredOffset(TField& Field, uint32_t& Running);
    void FieldNumber(TField& Field);
    void RecordLength(uint32_t Computed);
    void ComputedOffsets(uint32_t Computed);
    void BlobFieldCount();
    uint64_t SlotAlignment(uint32_t Computed);
    void SlotCount(uint64_t Slots);
    void FreeRecordPointer(uint64_t Slots);
    void FinishRepair();
};

// The order of the calls carries data. The name rules go first so that later messages use the
// mended name, DeclaredLength may change the data size that StoredOffset adds to Running, and
// Running gives the record length on which the slot rules depend.
void TOMBRIXDataFile::THeaderRules::Run() {
    Locale();
    uint32_t Running = OMBRIX_RECORD_HEADER_SIZE;
    for (uint32_t I = 0; I < File.FDefinitions.size(); ++I) {
        TOMBRIXFieldDefinition& Definition = File.FDefinitions[I];
        TField Field{Definition, I, std::to_string(I + 1), Definition.RawFieldName(),
                     ComputeDataSize(Definition.DataType(), Definition.SubType(), Definition.Length())};
        // A verification changes nothing; a check keeps the recomputed sizes.
        if (Exam.Mode() != TOMBRIXHeaderExamination::emVerify) {
            Definition.SetDataSize(Field.DataSize);
            Definition.SetDataDecimals(Definition.Decimals());
        }
        BlankName(Field);
        NameStart(Field);
        NameLength(Field);
        DuplicateName(Field);
        KnownType(Field);
        DeclaredLength(Field);
        ValueTexts(Field);
        Decimals(Field);
        StoredOffset(Field, Running);
        FieldNumber(Field);
    }
    // What the slot length ought to be according to the fields. The rules that follow measure
    // against this value and not against the one in the header, which may itself be wrong.
    const uint32_t Computed = RoundRecordLength(Running);
    RecordLength(Computed);
    ComputedOffsets(Computed);
    BlobFieldCount();
    const uint64_t Slots = SlotAlignment(Computed);
    SlotCount(Slots);
    FreeRecordPointer(Slots);
    FinishRepair();
}

// An unknown locale is no damage of the header but a table this engine cannot serve: the
// check raises OMBRIX_CANNOTLOADLDDRV for it (verification and repair leave it alone).
void TOMBRIXDataFile::THeaderRules::Locale() {
    if (Exam.Checking() && !Engine().IsValidLocale(File.FHeader.LocaleID())) File.RaiseTableError(OMBRIX_CANNOTLOADLDDRV);
}

void TOMBRIXDataFile::THeaderRules::BlankName(TField& Field) {
    if (!Field.Name.empty()) return;
    Exam.Problem("Invalid field name (blank) for field # " + Field.NumberText + " in table header");
    if (!Exam.Fixing()) return;
    // The third field, for instance, becomes Repaired_Fld3. The name starts with a letter, so
    // NameStart has nothing to add.
    Field.Name = "Repaired_Fld" + Field.NumberText;
    Field.Definition.SetFieldName(Field.Name);
}

void TOMBRIXDataFile::THeaderRules::NameStart(TField& Field) {
    // A name still blank at this point was already reported by BlankName and is not reported a
    // second time.
    if (Field.Name.empty() || ValidFirstNameCharacter(static_cast<uint8_t>(Field.Name[0]))) return;
    Exam.Problem("Invalid field name (first character) for field " + Field.Name + " in table header");
    if (!Exam.Fixing()) return;
    // A name that fitted keeps fitting: the prefix pushes its last character out. A name
    // that was too long already is cut by the length rule.
    const bool WasTooLong = Field.Name.size() > OMBRIX_MAX_FIELD_NAME_LENGTH;
    Field.Name = "_" + Field.Name;
    // The definition is not updated yet. NameLength follows directly, sees a name that is still
    // too long, reports it, and stores it cut with the prefix in place.
    if (WasTooLong) return;
    if (Field.Name.size() > OMBRIX_MAX_FIELD_NAME_LENGTH) Field.Name.resize(OMBRIX_MAX_FIELD_NAME_LENGTH);
    Field.Definition.SetFieldName(Field.Name);
}

void TOMBRIXDataFile::THeaderRules::NameLength(TField& Field) {
    if (Field.Name.size() <= OMBRIX_MAX_FIELD_NAME_LENGTH) return;
    Exam.Problem("Invalid field name (too long) for field " + Field.Name + " in table header");
    if (!Exam.Fixing()) return;
    Field.Name.resize(OMBRIX_MAX_FIELD_NAME_LENGTH);
    Field.Definition.SetFieldName(Field.Name);
}

void TOMBRIXDataFile::THeaderRules::DuplicateName(TField& Field) {
    // Only earlier fields are compared, so the first of several equal names stays as it is and the
    // later ones are reported. In a repair the earlier names are already the mended ones.
    for (uint32_t Other = 0; Other < Field.Index; ++Other) {
        if (!SameName(File.FDefinitions[Other].RawFieldName(), Field.Name)) continue;
        Exam.Problem("Invalid field name (duplicate) for field " + Field.Name + " in table header");
        if (!Exam.Fixing()) return;
        Field.Name = Field.NumberText + Field.Name;
        if (Field.Name.size() > OMBRIX_MAX_FIELD_NAME_LENGTH) Field.Name.resize(OMBRIX_MAX_FIELD_NAME_LENGTH);
        Field.Definition.SetFieldName(Field.Name);
        return;
    }
}

void TOMBRIXDataFile::THeaderRules::KnownType(TField& Field) {
    // Neither the size nor the meaning of the data can be derived without the type, so even a
    // repair only reports it. DeclaredLength and ValueTexts skip such a field.
    if (Field.Definition.DataType() == dtUnknown)
        Exam.Unfixable("Invalid field data type (Unknown) for field " + Field.Name + " in table header");
}

// String, Bytes and VarBytes need a length of 1 up to their maximum, every other type none.
void TOMBRIXDataFile::THeaderRules::DeclaredLength(TField& Field) {
    TOMBRIXFieldDefinition& Definition = Field.Definition;
    const uint8_t Type = Definition.DataType();
    if (Type == dtUnknown) return;
    const uint16_t Length = Definition.Length();
    // Built before any correction, so the message shows the length that was found.
    const std::string Message =
        "Invalid field length for field " + Field.Name + " in table header (" + std::to_string(Length) + ")";
    if (HasDeclaredLength(Type)) {
        const uint16_t Max = MaxDeclaredLength(Definition.SubType());
        // A length of 0 gives no hint of how long the field was and cannot be mended. One that is
        // too long is cut to the maximum.
        if (Length == 0) {
            Exam.Unfixable(Message);
        } else if (Length > Max) {
            Exam.Problem(Message);
            if (Exam.Fixing()) Definition.SetLength(Max);
        }
    } else if (Length != 0) {
        Exam.Problem(Message);
        if (Exam.Fixing()) Definition.SetLength(0);
    }
    // The data size follows from the length, so it is worked out again here. StoredOffset would
    // otherwise place all the following fields by the old size.
    if (Exam.Fixing()) {
        Definition.ComputeDataSize();
        Field.DataSize = Definition.DataSize();
    }
}

void TOMBRIXDataFile::THeaderRules::ValueTexts(TField& Field) {
    struct TValueText {
        const char* Message;
        std::string (TOMBRIXFieldDefinition::*Get)() const;
        void (TOMBRIXFieldDefinition::*Set)(std::string_view);
    };
    // The three texts differ only in message, getter and setter, so one loop over member function
    // pointers handles them. The order of the rows is the order of the messages.
    static const TValueText kValueTexts[] = {
        {"Invalid default value for field ", &TOMBRIXFieldDefinition::Default, &TOMBRIXFieldDefinition::SetDefault},
        {"Invalid minimum value for field ", &TOMBRIXFieldDefinition::Minimum, &TOMBRIXFieldDefinition::SetMinimum},
        {"Invalid maximum value for field ", &TOMBRIXFieldDefinition::Maximum, &TOMBRIXFieldDefinition::SetMaximum},
    };
    TOMBRIXFieldDefinition& Definition = Field.Definition;
    if (Definition.DataType() == dtUnknown) return;
    for (const TValueText& Text : kValueTexts) {
        if (IsValidValueText(Definition.DataType(), Definition.SubType(), (Definition.*Text.Get)(), Definition.Decimals()))
            continue;
        Exam.Problem(std::string(Text.Message) + Field.Name + " in table header");
        if (Exam.Fixing()) (Definition.*Text.Set)(std::string_view());
    }
}

// Only BCD fields may carry decimals. This runs after ValueTexts, which has therefore judged the
// texts with the decimals as they were found.
void TOMBRIXDataFile::THeaderRules::Decimals(TField& Field) {
    TOMBRIXFieldDefinition& Definition = Field.Definition;
    if (Definition.DataType() == dtBCD || Definition.Decimals() == 0) return;
    Exam.Problem("Invalid field decimals for field " + Field.Name + " in table header");
    if (!Exam.Fixing()) return;
    Definition.SetDecimals(0);
    Definition.SetDataDecimals(0);
}

// Stored fields lie one after the other from the end of the record header; a computed
// field takes no bytes in the slot (its place behind it is the ComputedOffsets rule's).
void TOMBRIXDataFile::THeaderRules::StoredOffset(TField& Field, uint32_t& Running) {
    TOMBRIXFieldDefinition& Definition = Field.Definition;
    if (Definition.ExpressionField()) return;
    if (Definition.Offset() != Running) {
        // An offset has 16 bits, so a place beyond 65535 cannot be stored and the field can only
        // be reported.
        const bool Fixable = Running <= 0xFFFF;
        if (Fixable) {
            Exam.Problem("Invalid field offset for field " + Field.Name + " in table header");
        } else {
            Exam.Unfixable("Invalid field offset for field " + Field.Name + " in table header");
        }
        if (Exam.Fixing() && Fixable) Definition.SetOffset(static_cast<uint16_t>(Running));
    }
    // Running moves on from the expected place, not from the offset found. One wrong offset is
    // reported once and does not make the fields behind it look wrong too.
    Running += Field.DataSize + 1u;
}

void TOMBRIXDataFile::THeaderRules::FieldNumber(TField& Field) {
    const uint32_t Number = Field.Index + 1;
    if (Field.Definition.FieldNum() == Number) return;
    Exam.Problem("Invalid field number for field " + Field.Name + " in table header");
    if (Exam.Fixing()) Field.Definition.SetFieldNum(static_cast<uint16_t>(Number));
}

void TOMBRIXDataFile::THeaderRules::RecordLength(uint32_t Computed) {
    if (File.FHeader.RecordLength() == Computed) return;
    // A length above the maximum follows from the fields themselves, so writing it into the header
    // would not give a usable table.
    if (Computed > OMBRIX_MAX_RECORD_LENGTH) {
        Exam.Unfixable("Invalid physical record length in table header");
        return;
    }
    Exam.Problem("Invalid physical record length in table header");
    if (Exam.Fixing()) File.FHeader.SetRecordLength(static_cast<uint16_t>(Computed));
}

// Computed fields lie behind the slot, one after the other in field order.
void TOMBRIXDataFile::THeaderRules::ComputedOffsets(uint32_t Computed) {
    // Starts at the length worked out from the fields, so when a repair changes the record length
    // the computed fields move along with it.
    uint32_t Behind = Computed;
    for (TOMBRIXFieldDefinition& Definition : File.FDefinitions) {
        if (!Definition.ExpressionField()) continue;
        if (Definition.Offset() != Behind) {
            const std::string Message = "Invalid field offset for field " + Definition.RawFieldName() + " in table header";
            if (Behind <= 0xFFFF) {
                Exam.Problem(Message);
                if (Exam.Fixing()) Definition.SetOffset(static_cast<uint16_t>(Behind));
            } else {
                Exam.Unfixable(Message);
            }
        }
        Behind += ComputeDataSize(Definition.DataType(), Definition.SubType(), Definition.Length()) + 1u;
    }
    // The buffer size is only ever raised here; a larger value set earlier stays.
    if (Exam.Fixing() && Behind > Computed)
        File.FRecordBufferSize = std::max(File.FRecordBufferSize, RoundRecordLength(Behind));
}

// CalcRecordHash relies on this count: a 0 in a table that does have BLOB fields would make it
// take the short way and leave the BLOB contents out.
void TOMBRIXDataFile::THeaderRules::BlobFieldCount() {
    uint32_t BlobFields = 0;
    for (const TOMBRIXFieldDefinition& Definition : File.FDefinitions)
        if (Definition.DataType() == dtBlob) ++BlobFields;
    if (File.FHeader.BlobFieldCount() == BlobFields) return;
    Exam.Problem("Invalid BLOB field count in table header");
    if (Exam.Fixing()) File.FHeader.SetBlobFieldCount(static_cast<uint16_t>(std::min<uint32_t>(BlobFields, 0xFFFF)));
}

// The slots behind the header, measured with the record length the fields call for: a
// partial slot at the end is cut off. Answers the number of whole slots.
uint64_t TOMBRIXDataFile::THeaderRules::SlotAlignment(uint32_t Computed) {
    const int64_t HeaderArea = File.GetHeaderSize();
    const int64_t FileSize = File.GetSize();
    // When the fields add up to more than a slot may hold, the length in the header is the better
    // measure for the slots that are there.
    const uint32_t SlotLength = Computed <= OMBRIX_MAX_RECORD_LENGTH ? Computed : File.FHeader.RecordLength();
    // A file that ends with or before the header area has no slots. The test for a length of 0
    // keeps the division below valid.
    if (FileSize <= HeaderArea || SlotLength == 0) return 0;
    const uint64_t Tail = static_cast<uint64_t>(FileSize - HeaderArea);
    // With a header area of 1000 bytes, a file of 1350 bytes and slots of 100, the tail is 350: 3
    // whole slots and 50 bytes left over, which a repair cuts off at 1300.
    const uint64_t Slots = Tail / SlotLength;
    if (Tail % SlotLength != 0) {
        Exam.Problem("Physical records not aligned on even record size boundaries");
        if (Exam.Fixing()) {
            const uint8_t Nothing = 0;
            // No data is passed; what counts is the position, the end of the last whole slot.
            File.WriteAt(HeaderArea + static_cast<int64_t>(Slots * SlotLength), &Nothing, 0);
        }
    }
    return Slots;
}

void TOMBRIXDataFile::THeaderRules::SlotCount(uint64_t Slots) {
    // The header holds the number behind the last slot: 3 slots call for 4, an empty table for 1.
    // Slots has 64 bits, so the stored value is capped at what the 32-bit field can take.
    if (File.FHeader.NextEndingRecord() == Slots + 1) return;
    Exam.Problem("Physical record count not correct");
    if (Exam.Fixing())
        File.FHeader.SetNextEndingRecord(static_cast<uint32_t>(std::min<uint64_t>(Slots + 1, 0xFFFFFFFFu)));
}

void TOMBRIXDataFile::THeaderRules::FreeRecordPointer(uint64_t Slots) {
    // 0 is valid and means an empty chain. With 3 slots, 1 to 3 are valid too and 4 is not, as no
    // such slot exists yet.
    if (File.FHeader.NextFreeRecord() <= Slots) return;
    Exam.Problem("Invalid next free record pointer");
    if (Exam.Fixing()) File.FHeader.SetNextFreeRecord(0);
}

// After a repair the header is current and written again; the record scan of the table
// repair rebuilds the free chain.
void TOMBRIXDataFile::THeaderRules::FinishRepair() {
    // Runs whether or not a problem was found, so a repair always leaves header and definitions
    // marked for writing. This function itself writes neither.
    if (!Exam.Fixing()) return;
    File.FHeader.SetVersionNum(OMBRIX_TABLE_VERSION_BYTE);
    // Cleared even when the pointer was valid: until the chain is rebuilt, new records go to the
    // end of the file instead of following links that may be broken.
    File.FHeader.SetNextFreeRecord(0);
    File.FHeader.SetIsDirty(true);
    File.FDefinitionsDirty = true;
}

// Mends nothing, but does store the recomputed data sizes in the definitions. It has no result to
// return; RepairHeader is the one that answers whether the header is sound.
void TOMBRIXDataFile::CheckHeader() {
    TOMBRIXHeaderExamination Exam(*this, nullptr, TOMBRIXHeaderExamination::emCheck);
    THeaderRules{*this, Exam}.Run();
}

// With VerifyOnly the rules only report. In a repair most corrections are made in memory and have
// to be written afterwards; the exception is the cut of a partial slot, which goes to the file at
// once.
bool TOMBRIXDataFile::RepairHeader(TOMBRIXCursor* Cursor, bool VerifyOnly) {
    TOMBRIXHeaderExamination Exam(*this, Cursor,
                                  VerifyOnly ? TOMBRIXHeaderExamination::emVerify : TOMBRIXHeaderExamination::emRepair);
    THeaderRules{*this, Exam}.Run();
    return Exam.Sound();
}

}  // namespace ombrix
