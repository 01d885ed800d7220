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

#include "engine/core/ombrix_buffered_file.h"
#include "engine/support/ombrix_crypto.h"
#include "engine/storage/ombrix_field_types.h"

namespace ombrix {

class TOMBRIXDataFile;

// The 512-byte data header as it lies on disk.
class TOMBRIXDataHeader {
public:
    static constexpr uint32_t Size = 512;

    static constexpr uint32_t OfsUpdateStamp = 0;         // uint32
    static constexpr uint32_t OfsEmptySpace1 = 4;         // 4 zero bytes
    static constexpr uint32_t OfsVersionNum = 8;          // uint8
    static constexpr uint32_t OfsFileSignature = 9;       // MD5 digest
    static constexpr uint32_t OfsNextFreeRecord = 25;     // uint32
    static constexpr uint32_t OfsNextEndingRecord = 29;   // uint32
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

    TOMBRIXDataHeader() { Clear(); }
    void Clear() { std::memset(FBytes, 0, Size); }
    uint8_t* Bytes() { return FBytes; }
    const uint8_t* Bytes() const { return FBytes; }

    uint32_t UpdateStamp() const;
    void SetUpdateStamp(uint32_t Value);
    uint8_t VersionNum() const { return FBytes[OfsVersionNum]; }
    void SetVersionNum(uint8_t Value) { FBytes[OfsVersionNum] = Value; }
    TMD5Digest FileSignature() const;
    void SetFileSignature(const TMD5Digest& Value);
    uint32_t NextFreeRecord() const;
    void SetNextFreeRecord(uint32_t Value);
    uint32_t NextEndingRecord() const;
    void SetNextEndingRecord(uint32_t Value);
    int32_t LastRecordID() const;
    void SetLastRecordID(int32_t Value);
    int32_t LastAutoIncID() const;
    void SetLastAutoIncID(int32_t Value);
    uint32_t RecordCount() const;
    void SetRecordCount(uint32_t Value);
    uint16_t RecordLength() const;
    void SetRecordLength(uint16_t Value);
    uint16_t FieldCount() const;
    void SetFieldCount(uint16_t Value);
    uint16_t BlobFieldCount() const;
    void SetBlobFieldCount(uint16_t Value);
    uint32_t BlobBlockSize() const;
    void SetBlobBlockSize(uint32_t Value);
    int32_t LastBlobSignature() const;
    void SetLastBlobSignature(int32_t Value);
    uint32_t IndexPageSize() const;
    void SetIndexPageSize(uint32_t Value);
    // The stored value: days since 1899-12-30 minus 693594.
    double LastUpdated() const;
    void SetLastUpdated(double Value);
    std::string Description() const;
    void SetDescription(std::string_view Value);  // cut to 100 characters
    bool Encrypted() const { return FBytes[OfsEncrypted] != 0; }
    void SetEncrypted(bool Value) { FBytes[OfsEncrypted] = Value ? 1 : 0; }
    TMD5Digest Digest() const;
    void SetDigest(const TMD5Digest& Value);
    uint32_t LocaleID() const;
    void SetLocaleID(uint32_t Value);
    uint16_t UserMajorVersion() const;
    void SetUserMajorVersion(uint16_t Value);
    uint16_t UserMinorVersion() const;
    void SetUserMinorVersion(uint16_t Value);
    bool IsDirty() const { return FBytes[OfsIsDirty] != 0; }
    void SetIsDirty(bool Value) { FBytes[OfsIsDirty] = Value ? 1 : 0; }

private:
    uint8_t FBytes[Size];
};
static_assert(sizeof(TOMBRIXDataHeader) == TOMBRIXDataHeader::Size, "the data header is 512 bytes");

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

// Called when an encrypted table is opened, with the password check value of its header;
// raises 10498 when no password of the session matches and makes the matching one the
// owner's cipher. The table manager installs it.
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

class TOMBRIXDataFile : public TOMBRIXBufferedFile {
public:
    static constexpr uint32_t HeaderSize = TOMBRIXDataHeader::Size;
    static constexpr int32_t MaxRecordID = 2147483647;

    TOMBRIXDataFile(TOMBRIXBufferedFileOwner* Owner, std::string FileName, bool InMemory);
    ~TOMBRIXDataFile() override;

    // --- Opening and creating -------------------------------------------------------------
    // Creates the file and sets up a zero header: version 6, the engine's signature digest,
    // NextEndingRecord 1, marked dirty. No definitions yet.
    void CreateFile() override;
    // Opens the file, reads and checks the header (version 12035/12036, signature 12036,
    // more than 1024 fields 8961), has an encrypted table's password verified (through
    // OnVerifyDigest; without it the owner's cipher must match the stored digest, else
    // 10498), reads the definitions and sizes the cache. A failed open closes the file again.
    void OpenFile() override;
    // Frees the buffers, closes the file and drops the definitions.
    void CloseFile() override;

    // The structure of a new table: FieldCount, BlobFieldCount (a 257th BLOB field raises
    // 9498), the definitions (DataSize recomputed, offsets assigned in field order: stored
    // fields from 25, computed fields behind the slot), RecordLength over the stored fields
    // (above 65534 raises 9477). Marks the header and the definitions dirty.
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
    bool HeaderDirty() const { return FHeader.IsDirty(); }
    void SetHeaderDirty() { FHeader.SetIsDirty(true); }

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

    // --- Buffered file kind ---------------------------------------------------------------
    std::unique_ptr<TOMBRIXBuffer> CreateBuffer() override;
    [[noreturn]] void RaiseBuffersCorrupt() override;
    void CheckFileLimits() override;
    void IncIOBlocksUsed() override;
    uint32_t GetMaxBufferCount() const override;
    uint32_t GetReadAheadLimit() const override;
    uint32_t GetIOBlockSize() const override { return FHeader.RecordLength(); }
    uint32_t GetBufferSize() const override { return FHeader.RecordLength(); }
    uint32_t GetHeaderSize() const override {
        return HeaderSize + TOMBRIXFieldDefinition::Size * static_cast<uint32_t>(FHeader.FieldCount());
    }
    uint32_t GetIOBlocksUsed() const override;
    uint32_t GetLastUpdateStamp() const override { return FHeader.UpdateStamp(); }
    uint32_t GetMRUBuffers() const override { return 4; }
    uint32_t GetBufferExpand() const override { return 64; }
    // Reads the 512 header bytes; the dirty mark is cleared.
    void ReadHeader() override;
    // Writes the header when dirty or forced: the stamp advances and LastUpdated takes the
    // local time. True when written.
    bool WriteHeader(bool ForceHeader) override;
    void UpdateHeaderStamp() override;
    // Empties the table: the file is cut after the definitions and the counters reset.
    void ClearHeader() override;
    // Raises 15878 for an unknown locale and 8961 for any other inconsistency.
    void CheckHeader() override;
    // Reports every problem through the owner's log (see the messages in the implementation);
    // fixes them unless VerifyOnly. False when any problem was found.
    bool RepairHeader(TOMBRIXCursor* Cursor, bool VerifyOnly) override;
    // Re-reads the header from disk; true (and the disk header taken) when its stamp differs.
    bool CheckForChanges() override;

private:
    enum TExamineMode : uint8_t { emCheck, emVerify, emRepair };
    bool ExamineHeader(TOMBRIXCursor* Cursor, TExamineMode Mode);
    void MarkComputedFields();
    void VerifyPassword();
    [[noreturn]] void RaiseTableError(uint16_t Code) const;

    TOMBRIXDataHeader FHeader;
    std::vector<TOMBRIXFieldDefinition> FDefinitions;
    bool FDefinitionsDirty = false;
    uint32_t FRecordBufferSize = 0;
    TOMBRIXFieldDefinition FRecordIDDefinition;
    TOMBRIXFieldDefinition FRecordHashDefinition;
    std::vector<uint8_t> FHashScratch;
};

}  // namespace ombrix
