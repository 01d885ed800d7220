// The data file of a table: its header, its field definitions and its record slots.
//
// File layout (all integers little-endian):
//
//   offset                                      size                 content
//   0                                           512                  TOMBRIXDataHeader, never enciphered
//   512                                         768 * FieldCount     field definitions 1..FieldCount, one
//                                                                    buffer, enciphered as a whole
//   512 + 768 * FieldCount + (n-1) * RecLen     RecordLength         record slot n (n from 1), each slot
//                                                                    enciphered by itself
//
// Header (512 bytes): see the offsets of TOMBRIXDataHeader. Record slot:
//
//   0   1   status: 0 active, 1 free, 3 written into a cached-updates copy
//   1   4   free slot: next free slot (0 ends the chain); used slot: its own number
//   5   4   record ID
//   9   16  record hash: MD5 over the field area
//   25  ... fields at their offsets: indicator byte + DataSize bytes of value; zero to the end
//
// RecordLength = (25 + sum of (DataSize + 1) over the stored fields) rounded up to 8. Freed
// slots form a last-in, first-out chain from NextFreeRecord through bytes 1..4 of each free
// slot; slots are never cut from the end of the file by deletion.
//
// Thread safety: a data file belongs to its table manager and is used under the table's
// locks (see the buffered file layer).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/ombrix_crypto.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_table_file.h"

namespace ombrix {

class TOMBRIXDataFile;

// The 512-byte data header: the prefix every table file shares (ombrix_table_file.h), in
// which NextFreeBlock is the head of the free-slot chain and NextEndingBlock the slot after
// the last, then the table's own fields.
class TOMBRIXDataHeader : public TOMBRIXTableFileHeader {
public:
    static constexpr uint32_t OfsNextFreeRecord = OfsNextFreeBlock;      // uint32
    static constexpr uint32_t OfsNextEndingRecord = OfsNextEndingBlock;  // uint32
    static constexpr uint32_t OfsLastRecordID = 33;       // int32
    static constexpr uint32_t OfsLastAutoIncID = 37;      // int32
    static constexpr uint32_t OfsRecordCount = 41;        // uint32
    static constexpr uint32_t OfsRecordLength = 45;       // uint16
    static constexpr uint32_t OfsFieldCount = 47;         // uint16
    static constexpr uint32_t OfsBlobFieldCount = 49;     // uint16
    static constexpr uint32_t OfsBlobBlockSize = 51;      // uint32
    static constexpr uint32_t OfsLastBlobSignature = 55;  // int32
    static constexpr uint32_t OfsIndexPageSize = 59;      // uint32
    static constexpr uint32_t OfsLastUpdated = 63;        // double
    static constexpr uint32_t OfsDescription = 71;        // string[100]
    static constexpr uint32_t OfsEncrypted = 172;         // boolean
    static constexpr uint32_t OfsDigest = 173;            // 16 bytes
    static constexpr uint32_t OfsLocaleID = 189;          // uint32
    static constexpr uint32_t OfsUserMajorVersion = 193;  // uint16
    static constexpr uint32_t OfsUserMinorVersion = 195;  // uint16
    static constexpr uint32_t OfsIsDirty = 197;           // boolean
    static constexpr uint32_t OfsEmptySpace2 = 198;       // 314 zero bytes

    TOMBRIXDataHeader() : TOMBRIXTableFileHeader(OfsIsDirty) {}

    uint32_t NextFreeRecord() const { return NextFreeBlock(); }
    void SetNextFreeRecord(uint32_t Value) { SetNextFreeBlock(Value); }
    uint32_t NextEndingRecord() const { return NextEndingBlock(); }
    void SetNextEndingRecord(uint32_t Value) { SetNextEndingBlock(Value); }
    int32_t LastRecordID() const { return LoadLEInt32(FBytes + OfsLastRecordID); }
    void SetLastRecordID(int32_t Value) { StoreLEInt32(FBytes + OfsLastRecordID, Value); }
    int32_t LastAutoIncID() const { return LoadLEInt32(FBytes + OfsLastAutoIncID); }
    void SetLastAutoIncID(int32_t Value) { StoreLEInt32(FBytes + OfsLastAutoIncID, Value); }
    uint32_t RecordCount() const { return LoadLE32(FBytes + OfsRecordCount); }
    void SetRecordCount(uint32_t Value) { StoreLE32(FBytes + OfsRecordCount, Value); }
    uint16_t RecordLength() const { return LoadLE16(FBytes + OfsRecordLength); }
    void SetRecordLength(uint16_t Value) { StoreLE16(FBytes + OfsRecordLength, Value); }
    uint16_t FieldCount() const { return LoadLE16(FBytes + OfsFieldCount); }
    void SetFieldCount(uint16_t Value) { StoreLE16(FBytes + OfsFieldCount, Value); }
    uint16_t BlobFieldCount() const { return LoadLE16(FBytes + OfsBlobFieldCount); }
    void SetBlobFieldCount(uint16_t Value) { StoreLE16(FBytes + OfsBlobFieldCount, Value); }
    uint32_t BlobBlockSize() const { return LoadLE32(FBytes + OfsBlobBlockSize); }
    void SetBlobBlockSize(uint32_t Value) { StoreLE32(FBytes + OfsBlobBlockSize, Value); }
    int32_t LastBlobSignature() const { return LoadLEInt32(FBytes + OfsLastBlobSignature); }
    void SetLastBlobSignature(int32_t Value) { StoreLEInt32(FBytes + OfsLastBlobSignature, Value); }
    uint32_t IndexPageSize() const { return LoadLE32(FBytes + OfsIndexPageSize); }
    void SetIndexPageSize(uint32_t Value) { StoreLE32(FBytes + OfsIndexPageSize, Value); }
    // The stored value: days since 1899-12-30 minus 693594.
    double LastUpdated() const { return LoadLEDouble(FBytes + OfsLastUpdated); }
    void SetLastUpdated(double Value) { StoreLEDouble(FBytes + OfsLastUpdated, Value); }
    std::string Description() const;
    void SetDescription(std::string_view Value);  // cut to 100 characters
    bool Encrypted() const { return FBytes[OfsEncrypted] != 0; }
    void SetEncrypted(bool Value) { FBytes[OfsEncrypted] = Value ? 1 : 0; }
    TMD5Digest Digest() const;
    void SetDigest(const TMD5Digest& Value);
    uint32_t LocaleID() const { return LoadLE32(FBytes + OfsLocaleID); }
    void SetLocaleID(uint32_t Value) { StoreLE32(FBytes + OfsLocaleID, Value); }
    uint16_t UserMajorVersion() const { return LoadLE16(FBytes + OfsUserMajorVersion); }
    void SetUserMajorVersion(uint16_t Value) { StoreLE16(FBytes + OfsUserMajorVersion, Value); }
    uint16_t UserMinorVersion() const { return LoadLE16(FBytes + OfsUserMinorVersion); }
    void SetUserMinorVersion(uint16_t Value) { StoreLE16(FBytes + OfsUserMinorVersion, Value); }
};

// One record slot in the data file's cache (or a free-standing record of the table's size).
class TOMBRIXRecord : public TOMBRIXBuffer {
public:
    TOMBRIXRecord(TOMBRIXDataFile& File, uint32_t Size);

    uint8_t GetStatus() const { return Data()[OMBRIX_RECORD_STATUS_OFFSET]; }
    void SetStatus(uint8_t Value);
    // Bytes 1..4 when the slot is free, else 0.
    uint32_t GetNextFreeNumber() const;
    void SetNextFreeNumber(uint32_t Value);
    uint32_t GetOriginalNumber() const;
    // Does not mark the record dirty: it labels a copy, it is no change of the slot.
    void SetOriginalNumber(uint32_t Value);
    int32_t GetID() const;
    void SetID(int32_t Value);
    TMD5Digest GetHash() const;
    void SetHash(const TMD5Digest& Value);
};

// Called when an encrypted table is opened, with the password check value of its header; raises
// OMBRIX_NOTSUFFTABLERIGHTS when no password of the session matches and makes the matching one
// the owner's cipher. The table manager installs it.
using TOMBRIXVerifyDigestEvent = std::function<void(const TMD5Digest& StoredDigest)>;

// Mixes the content of one BLOB field into a record hash. Unset, BLOB fields enter the
// hash as zero bytes; the record-modification layer may hash their contents through it.
using TOMBRIXHashBlobFieldEvent =
    std::function<void(TMD5Context& Context, const TOMBRIXFieldDefinition& Definition, const uint8_t* Record)>;

// MD5 over the field area of a record (bytes 25 to RecordLength).
TMD5Digest CalcRecordHash(const uint8_t* Record, uint32_t RecordLength);
// The hash of a record of a table with BLOB fields, or of a result set: the field area of a
// copy in which only the stored fields that are neither BLOB nor hidden are kept (indicator
// and value), every other byte zero. Scratch holds RecordLength bytes.
TMD5Digest CalcMaskedRecordHash(const uint8_t* Record, uint32_t RecordLength, const TOMBRIXFieldDefinition* Definitions,
                                uint32_t FieldCount, uint8_t* Scratch,
                                const TOMBRIXHashBlobFieldEvent& OnHashBlobField = nullptr);

class TOMBRIXDataFile : public TOMBRIXTableFile {
public:
    static constexpr uint32_t HeaderSize = TOMBRIXDataHeader::Size;
    static constexpr int32_t MaxRecordID = 2147483647;

    TOMBRIXDataFile(TOMBRIXBufferedFileOwner* Owner, std::string FileName, bool InMemory);
    ~TOMBRIXDataFile() override;

    // --- Opening and creating -------------------------------------------------------------
    // Creates the file with a fresh header (TOMBRIXTableFile::CreateFile), no definitions yet.
    void CreateFile() override;
    // OpenFile (TOMBRIXTableFile's) reads and checks the header (version OMBRIX_OLDVERSION or
    // OMBRIX_BADSIGNATURE, signature OMBRIX_BADSIGNATURE, more than 1024 fields
    // OMBRIX_HEADERCORRUPT), has an encrypted table's password verified (through
    // OnVerifyDigest; without it the owner's cipher must match the stored digest, else
    // OMBRIX_NOTSUFFTABLERIGHTS), reads the definitions and sizes the cache.
    //
    // Frees the buffers, closes the file and drops the definitions.
    void CloseFile() override;

    // The structure of a new table: FieldCount, BlobFieldCount (a 257th BLOB field raises
    // OMBRIX_BLOBLIMIT), the definitions (DataSize recomputed, offsets assigned in field order:
    // stored fields from 25, computed fields behind the slot), RecordLength over the stored
    // fields (above 65534 raises OMBRIX_RECTOOBIG). Marks the header and the definitions dirty.
    void SetupFieldDefinitions(const TOMBRIXFieldDefinition* Definitions, uint16_t Count);
    void SetupFieldDefinitions(const std::vector<TOMBRIXFieldDefinition>& Definitions) {
        SetupFieldDefinitions(Definitions.data(), static_cast<uint16_t>(Definitions.size()));
    }
    // Reads (and deciphers) the FieldCount definitions behind the header; the fields placed
    // behind the slot are marked computed again.
    void ReadFieldDefinitions();
    // Writes every definition as one (enciphered) buffer when they are dirty or Force is
    // set; flushes when the session forces buffer flushes. True when written.
    bool WriteFieldDefinitions(bool Force = false);
    bool DefinitionsDirty() const { return FDefinitionsDirty; }
    void SetDefinitionsDirty() { FDefinitionsDirty = true; }

    // --- Header ---------------------------------------------------------------------------
    const TOMBRIXDataHeader& Header() const { return FHeader; }
    TOMBRIXDataHeader& Header() { return FHeader; }

    void UpdateHeader(uint32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                      bool NewEncrypted, const TMD5Digest& NewDigest, std::string_view NewDescription,
                      uint32_t NewIndexPageSize, uint32_t NewBlobBlockSize, int32_t NewLastAutoIncID);

    // --- Counters -------------------------------------------------------------------------
    void IncRecordCount();
    void DecRecordCount();
    void SetRecordCount(uint32_t Value);
    uint32_t GetRecordCount() const { return FHeader.RecordCount(); }
    int32_t LastRecordID() const { return FHeader.LastRecordID(); }
    void SetLastRecordID(int32_t Value);
    // Gives out the next record ID (after 2147483647 comes 1) and keeps it as the last one.
    int32_t NextRecordID();
    int32_t LastAutoIncID() const { return FHeader.LastAutoIncID(); }
    void SetLastAutoIncID(int32_t Value);
    int32_t LastBlobSignature() const { return FHeader.LastBlobSignature(); }
    void SetLastBlobSignature(int32_t Value);
    int32_t NextBlobSignature();

    // --- Free-slot chain ------------------------------------------------------------------
    // The head of the chain, or NextEndingRecord when it is empty.
    uint32_t GetNextFreeRecordNumber() const;
    void SetNextFreeRecordNumber(uint32_t Value);
    // Claims a slot for a new record: the head of the chain, else a new slot at the end. The
    // chain moves on to the slot's successor and bytes 1..4 of the slot take its number. The
    // slot comes back with its use count raised (release it with PutBuffer). False (and no
    // slot) when change detection found the table changed, as for GetBuffer.
    bool AllocateRecordSlot(TOMBRIXCursor* Cursor, TOMBRIXRecord*& Record);
    // Marks a cached slot free and puts it at the head of the chain.
    void FreeRecordSlot(TOMBRIXRecord& Record);
    // The slot n with its use count raised (GetBuffer for records).
    bool GetRecord(TOMBRIXCursor* Cursor, uint32_t RecordNum, bool ReadAhead, TOMBRIXReadDirection Direction,
                   TOMBRIXRecord*& Record);

    // --- Definitions ----------------------------------------------------------------------
    // 1..FieldCount, or -1 / -2 (also 65535 / 65534) for the pseudo-fields; nil otherwise.
    pOMBRIXFieldDefinition GetFieldDefinitionByPos(int32_t Index);
    pOMBRIXFieldDefinition GetFieldDefinitionByNumber(uint16_t FieldNum);
    // Ignoring case; sets the found definition's FieldPos to its position.
    pOMBRIXFieldDefinition GetFieldDefinitionByName(std::string_view NameOfField);
    // -1 / -2 for the pseudo-fields, 0 when unknown.
    int32_t GetFieldNumber(std::string_view NameOfField) const;
    // Replaces number, name, subtype, description, Required, Minimum, Maximum and Default of
    // field FieldIndex (1..FieldCount) and marks the definitions dirty.
    void UpdateFieldDefinitionByPos(int32_t FieldIndex, const TOMBRIXFieldDefinition& Buffer);
    const std::vector<TOMBRIXFieldDefinition>& FieldDefinitions() const { return FDefinitions; }

    // --- Getters --------------------------------------------------------------------------
    uint16_t FieldCount() const { return FHeader.FieldCount(); }
    uint16_t BlobFieldCount() const { return FHeader.BlobFieldCount(); }
    uint32_t BlobBlockSize() const { return FHeader.BlobBlockSize(); }
    uint32_t IndexPageSize() const { return FHeader.IndexPageSize(); }
    uint32_t LocaleID() const { return FHeader.LocaleID(); }
    uint16_t UserMajorVersion() const { return FHeader.UserMajorVersion(); }
    uint16_t UserMinorVersion() const { return FHeader.UserMinorVersion(); }
    uint8_t VersionNum() const { return FHeader.VersionNum(); }
    std::string Description() const { return FHeader.Description(); }
    // Days since 1899-12-30 (local time) of the last header write.
    double LastUpdated() const { return FHeader.LastUpdated() + OMBRIX_DATETIME_DELTA; }
    bool Encrypted() const { return FHeader.Encrypted(); }
    TMD5Digest Digest() const { return FHeader.Digest(); }
    uint16_t RecordLength() const { return FHeader.RecordLength(); }
    // Bytes of a record buffer: the slot plus the computed fields behind it.
    uint32_t RecordBufferSize() const { return FRecordBufferSize; }
    uint32_t NextEndingRecord() const { return FHeader.NextEndingRecord(); }

    // --- Record hash ----------------------------------------------------------------------
    // The hash of a record of this table: over the whole field area, or masked (see
    // CalcMaskedRecordHash) when the table has BLOB fields or MaskFields is set (result sets).
    TMD5Digest CalcRecordHash(const uint8_t* Record, bool MaskFields = false);
    TOMBRIXHashBlobFieldEvent OnHashBlobField;

    // Password verification of an encrypted table at open (see TOMBRIXVerifyDigestEvent).
    TOMBRIXVerifyDigestEvent OnVerifyDigest;

    // --- Buffered file kind (the rest is TOMBRIXTableFile's) -------------------------------
    std::unique_ptr<TOMBRIXBuffer> CreateBuffer() override;
    [[noreturn]] void RaiseBuffersCorrupt() override;
    // Besides the limits of every table file: the table may hold MaximumNumRecords slots.
    void CheckFileLimits() override;
    uint32_t GetMaxBufferCount() const override;
    uint32_t GetReadAheadLimit() const override;
    uint32_t GetIOBlockSize() const override { return FHeader.RecordLength(); }
    uint32_t GetBufferSize() const override { return FHeader.RecordLength(); }
    uint32_t GetHeaderSize() const override {
        return HeaderSize + TOMBRIXFieldDefinition::Size * static_cast<uint32_t>(FHeader.FieldCount());
    }
    uint32_t GetMRUBuffers() const override { return 4; }
    uint32_t GetBufferExpand() const override { return 64; }
    // Empties the table: the file is cut after the definitions and the counters reset.
    void ClearHeader() override;
    // Raises OMBRIX_CANNOTLOADLDDRV for an unknown locale and OMBRIX_HEADERCORRUPT for any
    // other inconsistency.
    void CheckHeader() override;
    // Reports every problem through the owner's log (see the messages in the implementation);
    // fixes them unless VerifyOnly. False when any problem was found.
    bool RepairHeader(TOMBRIXCursor* Cursor, bool VerifyOnly) override;

protected:
    TOMBRIXTableFileHeader& FileHeader() override { return FHeader; }
    const TOMBRIXTableFileHeader& FileHeader() const override { return FHeader; }
    // The data header is never enciphered.
    bool HeaderEnciphered() const override { return false; }
    // LastUpdated takes the local time of the write.
    void PrepareHeaderWrite() override;
    void OpenContents() override;

private:
    struct THeaderRules;  // the header check and repair, one function per rule
    void MarkComputedFields();
    void VerifyPassword();

    TOMBRIXDataHeader FHeader;
    std::vector<TOMBRIXFieldDefinition> FDefinitions;
    bool FDefinitionsDirty = false;
    uint32_t FRecordBufferSize = 0;
    TOMBRIXFieldDefinition FRecordIDDefinition;
    TOMBRIXFieldDefinition FRecordHashDefinition;
    std::vector<uint8_t> FHashScratch;
};

}  // namespace ombrix
