// The index file of a table: every index of the table as a B+-tree of fixed-size pages.
//
// File layout (all integers little-endian; key bytes as ombrix_index_keys.h describes):
//
//   offset                          size            content
//   0                               512             TOMBRIXIndexHeader (one enciphered buffer
//                                                   when the table is encrypted)
//   512                             24576           definition slots 0..31, 768 bytes each
//                                                   (one enciphered buffer)
//   25088 + (n-1) * IndexPageSize   IndexPageSize   page n, n from 1 (each enciphered by itself)
//
// Slot 0 is the primary index, slots 1..IndexCount the secondary indexes (at most 30), slot
// 31 the full-text index "Sys Text".
//
// Header (512 bytes):
//   0    4    UpdateStamp      incremented at every header write
//   4    4    EmptySpace1      zero
//   8    1    VersionNum       6
//   9    16   FileSignature    MD5 digest of the engine signature text
//   25   4    NextFreePage     first page of the free-page chain, 0 when empty
//   29   4    NextEndingPage   pages used + 1
//   33   1    IndexCount       secondary indexes, 0..30
//   34   128  RootPages        32 x 32-bit: root page of each slot, 0 for an empty index
//   162  128  DataRootPages    32 x 32-bit: first data page of each slot (slot 31), 0 for none
//   290  1    IsDirty          the in-memory dirty mark as it stood when written
//   291  221  EmptySpace2      zero
//
// Index definition (768 bytes, the same in memory and on disk): see TOMBRIXIndexDefinition.
//
// Page (IndexPageSize bytes): a 13-byte page header, then the entries.
//   0    1    PageType         0 root (upper), 1 internal (upper), 2 leaf, 3 root that is a
//                              leaf, 4 data page
//   1    2    NumberOfKeys     entries in the page
//   3    4    LeftNumber       previous page on the same level, 0 for none
//   7    4    RightNumber      next page on the same level, 0 for none; on a free page the
//                              next free page; on a data page the next data page
//   11   2    CompressedSize   entry bytes of a compressed leaf, 0 otherwise
//
// Entries:
//   upper page   key (KeySize), child page (4), keys below the child (4, unless the index
//                keeps no key statistics). The key of an entry is the first key of its child.
//   leaf, compression 0  key, record number (4)
//   leaf, compression 1  p, key bytes p..KeySize-1, record number        (KeySize - p + 5)
//   leaf, compression 2  s, key bytes 0..KeySize-s-1, record number       (KeySize - s + 5)
//   leaf, compression 3  p, s, key bytes p..KeySize-s-1, record number    (KeySize - p - s + 6)
// p counts the leading bytes equal to the previous entry's key (0 for the first entry of a
// page), s the zero bytes dropped at the end of the key; in a non-unique index the zeros
// counted by s are those just before the 4-byte record-ID suffix, which is always stored
// (compression 3: unless fewer than 5 key bytes follow p). p and s are at most 254 each.
// A compressed leaf is full when its entry bytes exceed the page's buffer size, any other
// page when its entries exceed GetMaximumKeys.
//
// Data pages (type 4) hold raw bytes behind the page header and are chained through
// RightNumber; slot 31's chain (DataRootPages[31]) holds the full-text parameters
// (ombrix_text_index.h).
//
// In memory a page read for an index is expanded to fixed-stride entries of KeySize + 10
// bytes: key, 32-bit value (record number or child page), 32-bit key count, p, s. The
// page's on-disk image is made again when it is written.
//
// The implementation: header, definitions and page access in ombrix_index_file.cpp; the page
// format and key compression in ombrix_index_page.cpp; insertion and deletion in
// ombrix_index_tree.cpp; descent and navigation in ombrix_index_navigation.cpp; tree checks
// and the header check and repair in ombrix_index_checks.cpp; the data-page stream in
// ombrix_index_data_pages.cpp.
//
// Thread safety: an index file and its pages belong to one table manager and are used under
// the table's locks, one writer at a time (see the buffered file layer).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "engine/support/ombrix_crypto.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_index_keys.h"
#include "engine/storage/ombrix_table_file.h"

namespace ombrix {

class TOMBRIXIndexFile;

inline constexpr uint32_t OMBRIX_INDEX_HEADER_SIZE = TOMBRIXTableFileHeader::Size;
inline constexpr uint32_t OMBRIX_INDEX_DEFINITION_SIZE = 768;
inline constexpr uint32_t OMBRIX_INDEX_DEFINITIONS_SIZE = OMBRIX_INDEX_DEFINITION_SIZE * OMBRIX_INDEX_SLOTS;  // 24576
inline constexpr uint32_t OMBRIX_INDEX_AREA_SIZE = OMBRIX_INDEX_HEADER_SIZE + OMBRIX_INDEX_DEFINITIONS_SIZE;  // 25088
inline constexpr uint32_t OMBRIX_PAGE_HEADER_SIZE = 13;
inline constexpr uint32_t OMBRIX_MIN_INDEX_PAGE_SIZE = 1024;
inline constexpr uint32_t OMBRIX_MAX_INDEX_PAGE_SIZE = 16384;
inline constexpr uint32_t OMBRIX_MAX_INDEX_DEPTH = 64;
inline constexpr uint32_t OMBRIX_MAX_COMPRESSED_COUNT = 254;  // p and s
inline constexpr uint32_t OMBRIX_PAGE_ENTRY_EXTRA = 10;       // stride = KeySize + 10
inline constexpr const char* OMBRIX_TEXT_INDEX_NAME = "Sys Text";
inline constexpr const char* OMBRIX_PRIMARY_INDEX_NAME = "Primary";  // how messages name slot 0

enum TOMBRIXPageType : uint8_t { ptRoot = 0, ptInternal = 1, ptLeaf = 2, ptRootLeaf = 3, ptData = 4 };
enum TOMBRIXKeyCompression : uint8_t { kcNone = 0, kcLeading = 1, kcTrailing = 2, kcBoth = 3 };

inline bool IsUpperPageType(uint8_t Type) { return Type == ptRoot || Type == ptInternal; }
inline bool IsLeafPageType(uint8_t Type) { return Type == ptLeaf || Type == ptRootLeaf; }
inline bool IsRootPageType(uint8_t Type) { return Type == ptRoot || Type == ptRootLeaf; }

// ---------------------------------------------------------------------------------------
// The 512-byte header

// The prefix every table file shares (ombrix_table_file.h), in which NextFreeBlock is the
// head of the free-page chain and NextEndingBlock the page after the last, then the root
// pages of the slots.
class TOMBRIXIndexHeader : public TOMBRIXTableFileHeader {
public:
    static constexpr uint32_t OfsNextFreePage = OfsNextFreeBlock;      // uint32
    static constexpr uint32_t OfsNextEndingPage = OfsNextEndingBlock;  // uint32
    static constexpr uint32_t OfsIndexCount = 33;      // uint8
    static constexpr uint32_t OfsRootPages = 34;       // 32 x uint32
    static constexpr uint32_t OfsDataRootPages = 162;  // 32 x uint32
    static constexpr uint32_t OfsIsDirty = 290;        // boolean
    static constexpr uint32_t OfsEmptySpace2 = 291;    // 221 zero bytes

    TOMBRIXIndexHeader() : TOMBRIXTableFileHeader(OfsIsDirty) {}

    uint32_t NextFreePage() const { return NextFreeBlock(); }
    void SetNextFreePage(uint32_t Value) { SetNextFreeBlock(Value); }
    uint32_t NextEndingPage() const { return NextEndingBlock(); }
    void SetNextEndingPage(uint32_t Value) { SetNextEndingBlock(Value); }
    uint8_t IndexCount() const { return FBytes[OfsIndexCount]; }
    void SetIndexCount(uint8_t Value) { FBytes[OfsIndexCount] = Value; }
    // Slot below 32 (the index file checks every position it is given).
    uint32_t RootPage(uint32_t Slot) const;
    void SetRootPage(uint32_t Slot, uint32_t Value);
    uint32_t DataRootPage(uint32_t Slot) const;
    void SetDataRootPage(uint32_t Slot, uint32_t Value);
};

// ---------------------------------------------------------------------------------------
// The 768-byte index definition

class TOMBRIXIndexDefinition {
public:
    static constexpr uint32_t Size = OMBRIX_INDEX_DEFINITION_SIZE;

    static constexpr uint32_t OfsIndexName = 0;             // string[60]
    static constexpr uint32_t OfsKeySize = 61;              // uint16
    static constexpr uint32_t OfsKeyForeign = 63;           // boolean
    static constexpr uint32_t OfsKeyForeignRule = 64;       // uint8
    static constexpr uint32_t OfsKeyForeignTable = 65;      // string[60]
    static constexpr uint32_t OfsKeyDescending = 126;       // boolean: some key field descends
    static constexpr uint32_t OfsKeyCaseInsensitive = 127;  // boolean
    static constexpr uint32_t OfsKeyUnique = 128;           // boolean
    static constexpr uint32_t OfsKeyCompressionType = 129;  // 0..3
    static constexpr uint32_t OfsKeyFieldCount = 130;       // 1..128
    static constexpr uint32_t OfsKeyDescendingFields = 131; // 128 booleans
    static constexpr uint32_t OfsKeyFields = 259;           // 128 x 16-bit field numbers
    static constexpr uint32_t OfsNoKeyStatistics = 515;     // boolean
    static constexpr uint32_t OfsIndexChanged = 516;        // boolean, restructuring work flag
    static constexpr uint32_t OfsRemoveIndex = 517;         // boolean, restructuring work flag
    static constexpr uint32_t OfsEmptySpace = 518;          // 250 zero bytes

    TOMBRIXIndexDefinition() { Clear(); }
    void Clear() { std::memset(FBytes, 0, Size); }
    uint8_t* Bytes() { return FBytes; }
    const uint8_t* Bytes() const { return FBytes; }
    bool IsEmpty() const;  // every byte zero

    std::string IndexName() const;
    // The stored length byte as it is, and the characters it announces (up to 255).
    uint8_t IndexNameLength() const { return FBytes[OfsIndexName]; }
    std::string RawIndexName() const;
    void SetIndexName(std::string_view Value);  // cut to 60 characters
    uint16_t KeySize() const;
    void SetKeySize(uint16_t Value);
    bool KeyForeign() const { return FBytes[OfsKeyForeign] != 0; }
    void SetKeyForeign(bool Value) { FBytes[OfsKeyForeign] = Value ? 1 : 0; }
    uint8_t KeyForeignRule() const { return FBytes[OfsKeyForeignRule]; }
    void SetKeyForeignRule(uint8_t Value) { FBytes[OfsKeyForeignRule] = Value; }
    std::string KeyForeignTable() const;
    void SetKeyForeignTable(std::string_view Value);
    bool KeyDescending() const { return FBytes[OfsKeyDescending] != 0; }
    void SetKeyDescending(bool Value) { FBytes[OfsKeyDescending] = Value ? 1 : 0; }
    bool KeyCaseInsensitive() const { return FBytes[OfsKeyCaseInsensitive] != 0; }
    void SetKeyCaseInsensitive(bool Value) { FBytes[OfsKeyCaseInsensitive] = Value ? 1 : 0; }
    bool KeyUnique() const { return FBytes[OfsKeyUnique] != 0; }
    void SetKeyUnique(bool Value) { FBytes[OfsKeyUnique] = Value ? 1 : 0; }
    uint8_t KeyCompressionType() const { return FBytes[OfsKeyCompressionType]; }
    void SetKeyCompressionType(uint8_t Value) { FBytes[OfsKeyCompressionType] = Value; }
    uint8_t KeyFieldCount() const { return FBytes[OfsKeyFieldCount]; }
    void SetKeyFieldCount(uint8_t Value) { FBytes[OfsKeyFieldCount] = Value; }
    // Key field I (0-based, below 128).
    bool KeyDescendingField(uint32_t I) const { return FBytes[OfsKeyDescendingFields + I] != 0; }
    // Whether key field I sorts descending. Each field sorts by its own flag; KeyDescending
    // only tells that some field descends. A definition with KeyDescending but no field
    // flag among its key fields (one made through the API) descends on every field.
    bool KeyFieldDescends(uint32_t I) const;
    void SetKeyDescendingField(uint32_t I, bool Value) { FBytes[OfsKeyDescendingFields + I] = Value ? 1 : 0; }
    uint16_t KeyField(uint32_t I) const;
    void SetKeyField(uint32_t I, uint16_t FieldNum);
    bool NoKeyStatistics() const { return FBytes[OfsNoKeyStatistics] != 0; }
    void SetNoKeyStatistics(bool Value) { FBytes[OfsNoKeyStatistics] = Value ? 1 : 0; }
    bool IndexChanged() const { return FBytes[OfsIndexChanged] != 0; }
    void SetIndexChanged(bool Value) { FBytes[OfsIndexChanged] = Value ? 1 : 0; }
    bool RemoveIndex() const { return FBytes[OfsRemoveIndex] != 0; }
    void SetRemoveIndex(bool Value) { FBytes[OfsRemoveIndex] = Value ? 1 : 0; }

    // Appends a key field (number and descending mark) and counts it.
    void AddKeyField(uint16_t FieldNum, bool Descending = false);
    // Whether this is the automatic primary index: first key field the record ID.
    bool IsAutoPrimary() const { return KeyFieldCount() > 0 && KeyField(0) == OMBRIX_RECORDID_FIELD_NUM; }

    // The automatic primary index: no name, unique, ascending, case-sensitive, the record ID
    // as its one key field, KeySize 5, no compression, key statistics kept.
    static TOMBRIXIndexDefinition AutoPrimary();
    // The full-text index over the given String and Memo fields: "Sys Text", KeySize 68,
    // not unique, compression 3, no key statistics.
    static TOMBRIXIndexDefinition TextIndex(const std::vector<uint16_t>& FieldNums);

private:
    uint8_t FBytes[Size];
};
static_assert(sizeof(TOMBRIXIndexDefinition) == TOMBRIXIndexDefinition::Size, "an index definition is 768 bytes");
static_assert(std::is_trivially_copyable_v<TOMBRIXIndexDefinition>, "index definitions are copied as bytes");

using pOMBRIXIndexDefinition = TOMBRIXIndexDefinition*;

// The message name of an index: its name, "Primary" for slot 0.
std::string IndexDisplayName(uint32_t IndexPos, const TOMBRIXIndexDefinition& Definition);
// Whether a secondary index name may start with C: a letter, "_" or a code from 128 to 254.
bool ValidIndexNameStart(char C);

// ---------------------------------------------------------------------------------------
// Pages

// What decoding a page needs from its index definition.
struct TOMBRIXPageLayout {
    uint16_t KeySize = 0;
    bool KeyUnique = true;
    uint8_t KeyCompressionType = kcNone;
    bool NoKeyStatistics = false;

    bool operator==(const TOMBRIXPageLayout&) const = default;
    static TOMBRIXPageLayout Of(const TOMBRIXIndexDefinition& Definition) {
        return {Definition.KeySize(), Definition.KeyUnique(), Definition.KeyCompressionType(),
                Definition.NoKeyStatistics()};
    }
};

// One cached page. While the page is read for an index its entries live in an expanded
// array (fixed stride); the disk image in Data() is brought up to date when the page is
// written or copied out. Data pages are used through their raw bytes (RawData).
//
// Positions (KeyCounter) count from 1. Every change marks the page dirty.
class TOMBRIXPage : public TOMBRIXBuffer {
public:
    // The page header.
    static constexpr uint32_t OfsPageType = 0;        // uint8
    static constexpr uint32_t OfsNumberOfKeys = 1;    // uint16
    static constexpr uint32_t OfsLeftNumber = 3;      // uint32
    static constexpr uint32_t OfsRightNumber = 7;     // uint32
    static constexpr uint32_t OfsCompressedSize = 11; // uint16

    TOMBRIXPage(TOMBRIXIndexFile& File, uint32_t Size);

    // --- Header fields --------------------------------------------------------------------
    uint8_t GetPageType() const { return Data()[OfsPageType]; }
    void SetPageType(uint8_t Value);
    uint16_t GetNumberOfKeys() const;
    void SetNumberOfKeys(uint16_t Value);
    uint32_t GetLeftNumber() const;
    void SetLeftNumber(uint32_t Value);
    uint32_t GetRightNumber() const;
    void SetRightNumber(uint32_t Value);
    uint32_t GetCompressedSize() const;

    bool IsLeaf() const { return IsLeafPageType(GetPageType()); }
    bool IsUpper() const { return IsUpperPageType(GetPageType()); }

    // --- Entries (the page must be expanded: see TOMBRIXIndexFile::GetPage) ---------------
    const TOMBRIXPageLayout& Layout() const { return FLayout; }
    bool Expanded() const { return FExpanded; }
    const uint8_t* GetKey(uint32_t KeyCounter) const { return Entry(KeyCounter); }
    // The value of an entry: the record number on a leaf, the child page on an upper page.
    uint32_t GetRecordNumber(uint32_t KeyCounter) const;
    void SetRecordNumber(uint32_t KeyCounter, uint32_t Value);
    // Opens a gap after position KeyCounter (0: in front), puts the entry there and advances
    // KeyCounter to it.
    void InsertKey(const uint8_t* Key, uint32_t Value, uint32_t LowerKeyCount, uint32_t& KeyCounter);
    // Replaces the key of an entry.
    void UpdateKey(const uint8_t* Key, uint32_t KeyCounter);
    // Removes the entry; KeyCounter is clamped to the new count.
    void DeleteKey(uint32_t& KeyCounter);
    // Key counts: a leaf entry always counts 1 and setting does nothing; with
    // NoKeyStatistics setting does nothing either.
    uint32_t GetLowerKeyCount(uint32_t KeyCounter) const;
    void SetLowerKeyCount(uint32_t KeyCounter, uint32_t Value);
    void IncLowerKeyCount(uint32_t KeyCounter);
    void DecLowerKeyCount(uint32_t KeyCounter);
    // The sum of the counts (the number of entries on a leaf).
    uint32_t GetTotalLowerKeyCount() const;
    // The sum of the counts before the entry (KeyCounter - 1 on a leaf).
    uint32_t GetPageKeyCount(uint32_t KeyCounter) const;
    // The most entries the page may hold on disk: buffer size div (KeySize + 8) for an
    // upper page (KeySize + 4 without statistics), div (KeySize + 4) for a leaf; for a
    // compressed leaf the count its smallest possible entries would reach.
    uint32_t GetMaximumKeys() const;
    // Whether the page holds more than it can store (and must be split).
    bool PageDataOverflowed() const;
    // The leading and trailing counts of an entry of a compressed leaf.
    uint8_t GetLeadingCount(uint32_t KeyCounter) const { return Entry(KeyCounter)[FLayout.KeySize + 8]; }
    uint8_t GetTrailingCount(uint32_t KeyCounter) const { return Entry(KeyCounter)[FLayout.KeySize + 9]; }
    // Recomputes every leading and trailing count and CompressedSize from the keys.
    void RecountCompressedSize();
    // What CompressedSize would be with every count recomputed (the page is not changed).
    uint32_t ComputeCompressedSize() const;
    // Moves Count entries from position First on to Target, behind Target's entry After,
    // keeping their order; both pages must be of the same index.
    void MoveEntriesTo(uint32_t First, uint32_t Count, TOMBRIXPage& Target, uint32_t After);

    // Sizes the expanded entry array for a layout (called before a page is used for an index).
    void AllocateBuffer(const TOMBRIXPageLayout& Layout);
    // Makes the page an empty page of the given type for an index.
    void InitializeEntries(const TOMBRIXPageLayout& Layout, uint8_t PageType);
    // Expands the disk image for an index (raising OMBRIX_INDEXCORRUPT when it cannot be a page
    // of it).
    void Expand(const TOMBRIXPageLayout& Layout);
    // Drops the expanded form after bringing the disk image up to date, so that the raw
    // bytes may be used (data pages).
    void UseRaw();
    uint8_t* RawData() { return Data() + OMBRIX_PAGE_HEADER_SIZE; }
    const uint8_t* RawData() const { return Data() + OMBRIX_PAGE_HEADER_SIZE; }
    uint32_t BufferSize() const { return Size() - OMBRIX_PAGE_HEADER_SIZE; }

    // The disk image of the page (header and entries, zero-filled to the page size).
    // Raises OMBRIX_INDEXCORRUPT when the entries do not fit.
    void EncodeTo(uint8_t* Target) const;

    // --- TOMBRIXBuffer --------------------------------------------------------------------
    void Copy(const TOMBRIXBuffer& Source) override;
    void CopyBuffer(const uint8_t* Source) override;
    void CopyToBuffer(uint8_t* Target) const override;
    void Initialize() override;
    bool Read(const uint8_t* ReadBuffer) override;
    void Write(uint8_t* WriteBuffer) override;

private:
    uint8_t* Entry(uint32_t KeyCounter) { return FEntries.data() + static_cast<size_t>(KeyCounter - 1) * FStride; }
    const uint8_t* Entry(uint32_t KeyCounter) const {
        return FEntries.data() + static_cast<size_t>(KeyCounter - 1) * FStride;
    }
    bool Compressed() const { return FLayout.KeyCompressionType != kcNone && IsLeaf(); }
    bool SuffixForm(uint32_t Leading) const;
    // The leading and trailing counts of Key behind Prior (nil for a first entry).
    void CountBytes(const uint8_t* Prior, const uint8_t* Key, uint8_t& Leading, uint8_t& Trailing) const;
    uint32_t SizeFor(uint32_t Leading, uint32_t Trailing) const;
    // Computes p and s of entry KeyCounter against its predecessor; answers its entry size.
    uint32_t Compress(uint32_t KeyCounter);
    uint32_t EntrySize(uint32_t KeyCounter) const;
    void Reserve(uint32_t Entries);
    [[noreturn]] void RaiseCorrupt() const;

    TOMBRIXPageLayout FLayout;
    std::vector<uint8_t> FEntries;
    uint32_t FStride = 0;
    uint32_t FCapacity = 0;  // entries the array holds
    uint32_t FCompressedSize = 0;
    bool FExpanded = false;
};

// ---------------------------------------------------------------------------------------
// Places in an index, for the cursor layer

// The outcome of a search or a move.
enum TOMBRIXIndexResult : uint8_t {
    irOK = 0,        // positioned (a seek: on an entry equal to the key)
    irNotFound = 1,  // a seek: positioned on the first greater entry, or on the last entry
                     // with AtEOF when the key is greater than every entry
    irEmpty = 2,     // the index has no entries
    irEnd = 3,       // a move found no further entry; the place is unchanged
    irChanged = 4,   // a page could not be used because another process changed the table:
                     // every cached page is gone and the operation must start over
};

// An entry of an index: its leaf page and position, its sequence number (1-based place in
// the whole index; 0 when the index keeps no key statistics) and a copy of its key and
// record number.
struct TOMBRIXIndexLocation {
    uint32_t PageNumber = 0;
    uint32_t KeyCounter = 0;
    uint32_t SequenceNumber = 0;
    uint32_t RecordNumber = 0;
    bool AtEOF = false;
    std::vector<uint8_t> Key;
};

// The result of an index tree check (TOMBRIXIndexFile::CheckIndexTree / CheckIndexPages).
struct TOMBRIXIndexCheckReport {
    bool Sound = true;
    std::string Problem;           // the first problem found
    uint32_t KeyCount = 0;         // entries in the leaves
    uint32_t Depth = 0;            // levels, 0 for an empty index
    std::vector<uint32_t> Pages;   // every page of the tree (or the whole file's accounting)
    void Fail(std::string Message) {
        if (Sound) Problem = std::move(Message);
        Sound = false;
    }
};

// ---------------------------------------------------------------------------------------
// The index file

class TOMBRIXIndexFile : public TOMBRIXTableFile {
public:
    static constexpr uint32_t HeaderSize = OMBRIX_INDEX_AREA_SIZE;

    // IndexPageSize comes from the table's data header.
    TOMBRIXIndexFile(TOMBRIXBufferedFileOwner* Owner, std::string FileName, bool InMemory, uint32_t IndexPageSize);
    ~TOMBRIXIndexFile() override;

    uint32_t IndexPageSize() const { return FIndexPageSize; }
    // Changes the page size (the cache is dropped).
    void SetIndexPageSize(uint32_t Value);

    // The table's fields and locale, which give keys their layout (Fields[i] is field i+1).
    // The layouts of every slot are built again. Without a structure keys compare as bytes.
    void SetTableStructure(const TOMBRIXFieldDefinition* Fields, uint16_t FieldCount, uint32_t LocaleID);
    void SetTableStructure(const std::vector<TOMBRIXFieldDefinition>& Fields, uint32_t LocaleID) {
        SetTableStructure(Fields.data(), static_cast<uint16_t>(Fields.size()), LocaleID);
    }
    uint32_t LocaleID() const { return FLocaleID; }

    // --- Opening and creating -------------------------------------------------------------
    // Creates the file with a fresh header (TOMBRIXTableFile::CreateFile) and empty
    // definitions, marked dirty. The page size must be 1024 to 16384 (else OMBRIX_INDEXLIMIT).
    void CreateFile() override;
    // Opens the file and checks the header: the page size (OMBRIX_HEADERCORRUPT), version
    // (OMBRIX_OLDVERSION / OMBRIX_BADSIGNATURE), signature (OMBRIX_BADSIGNATURE), IndexCount at
    // most 30 (OMBRIX_HEADERCORRUPT); reads the definitions and sizes the cache.
    void OpenFile() override;
    void CloseFile() override;

    // --- Header ---------------------------------------------------------------------------
    const TOMBRIXIndexHeader& Header() const { return FHeader; }

    uint32_t GetRootPageNumber(uint32_t IndexPos) const;
    void SetRootPageNumber(uint32_t IndexPos, uint32_t Value);
    uint32_t GetDataRootPageNumber(uint32_t IndexPos) const;
    void SetDataRootPageNumber(uint32_t IndexPos, uint32_t Value);
    // NextFreePage, or NextEndingPage when the chain is empty.
    uint32_t GetNextFreePageNumber() const;
    void SetNextFreePageNumber(uint32_t Value);
    uint8_t GetIndexCount() const { return FHeader.IndexCount(); }
    void SetIndexCount(uint8_t Value);
    bool GetAutoPrimaryIndex() const { return FDefinitions[0].IsAutoPrimary(); }

    // --- Definitions ----------------------------------------------------------------------
    // The definition in a slot; a position outside 0..31 (255 physical order, 128 no index)
    // has none and raises OMBRIX_INDEXCORRUPT.
    const TOMBRIXIndexDefinition& GetIndexDefinition(uint32_t IndexPos) const {
        CheckIndexPos(IndexPos);
        return FDefinitions[IndexPos];
    }
    // Copies name, KeySize, the flags, KeyFieldCount, KeyFields, KeyDescendingFields and
    // NoKeyStatistics; clears IndexChanged and the reserved tail; the slot's root page
    // becomes 0.
    void SetIndexDefinition(uint32_t IndexPos, const TOMBRIXIndexDefinition& Buffer);
    // Name, KeyFields and KeyDescendingFields only.
    void UpdateIndexDefinition(uint32_t IndexPos, const TOMBRIXIndexDefinition& Buffer);
    // Whether a primary or secondary index has this name (trimmed, ignoring case).
    bool IndexExists(std::string_view NewName) const;
    // The slot of a primary or secondary index by name (ignoring case; "" is the primary
    // index), -1 when none.
    int32_t FindIndex(std::string_view Name) const;
    // Declares the primary index (OMBRIX_PRIMARYKEYREDEFINE when one is declared already,
    // OMBRIX_INDEXLIMIT for more than 128 key fields, OMBRIX_SEARCHCOLREQD for a BLOB key
    // field).
    void AddPrimaryIndex(const TOMBRIXIndexDefinition& NewIndexDefinition);
    // Adds a secondary index in the next slot (OMBRIX_INDEXLIMIT, OMBRIX_INDEXNAMEREQUIRED,
    // OMBRIX_INVALIDINDEXNAME, OMBRIX_INDEXEXISTS, OMBRIX_SEARCHCOLREQD); answers its slot.
    uint32_t AddSecondaryIndex(const TOMBRIXIndexDefinition& NewIndexDefinition);
    // Removes an index definition (see the implementation for the three cases). The pages of
    // the removed tree are not freed here.
    void DeleteIndex(uint32_t IndexPos, bool AdjustIndexDefinitions);
    bool IndexesAreDirty() const { return FIndexesAreDirty; }
    void SetIndexesAreDirty() { FIndexesAreDirty = true; }
    // Reads and deciphers the definitions (slots 0..IndexCount and 31 kept).
    void ReadIndexDefinitions();
    // Writes slots 0..IndexCount and 31 as one enciphered buffer when dirty or forced.
    bool WriteIndexDefinitions(bool Force = false);
    // The key layout of a slot (from its definition and the table structure); positions as
    // for GetIndexDefinition.
    const TOMBRIXKeyLayout& GetKeyLayout(uint32_t IndexPos) const {
        CheckIndexPos(IndexPos);
        return FKeyLayouts[IndexPos];
    }
    TOMBRIXKeyLayoutError GetKeyLayoutError(uint32_t IndexPos) const {
        CheckIndexPos(IndexPos);
        return FKeyLayoutErrors[IndexPos];
    }

    // --- Pages ----------------------------------------------------------------------------
    // The tree page PageNumber of an index, expanded for it, with its use count raised. False
    // (and no page) when change detection dropped the cache; OMBRIX_INDEXCORRUPT for a page
    // number outside the file or a page that cannot belong to the index.
    bool GetPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t PageNumber, TOMBRIXPage*& Page);
    // A data page (raw bytes), with its use count raised.
    bool GetDataPage(TOMBRIXCursor* Cursor, uint32_t PageNumber, TOMBRIXPage*& Page);
    void PutPage(TOMBRIXPage* Page) { PutBuffer(Page); }
    // Takes a page from the free chain, or appends one; it comes back empty (a data page when
    // IndexPos is 255) with its use count raised. False when change detection dropped the
    // cache.
    bool AllocatePage(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint8_t PageType, TOMBRIXPage*& Page);
    // Puts a held page at the head of the free chain (it stays held).
    void FreePage(TOMBRIXPage& Page);
    // How many times change detection has dropped the cache under an operation.
    uint32_t DropCount() const { return FDropCount; }

    // --- Keys -----------------------------------------------------------------------------
    // Inserts (Key, RecordNumber) into an index. Raises OMBRIX_KEYVIOL when an equal key is
    // there (nothing changed then), OMBRIX_INDEXCORRUPT on a damaged tree, OMBRIX_TABLEFULL on
    // an impossible root split. False when the cache was dropped before anything changed: start
    // over.
    bool InsertKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key, uint32_t RecordNumber);
    // Deletes the entry with an equal key (OMBRIX_INDEXCORRUPT when there is none). False as
    // for InsertKey.
    bool DeleteKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key);
    // A record's key changed: the old key is deleted and the new one inserted.
    bool ReplaceKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* OldKey, const uint8_t* NewKey,
                    uint32_t RecordNumber);

    // --- Descent and navigation -----------------------------------------------------------
    // Finds an entry equal to Key over the whole key (irOK), else the first greater entry
    // (irNotFound; the last entry with AtEOF when none is greater).
    TOMBRIXIndexResult SeekKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key,
                               TOMBRIXIndexLocation& Location);
    // Whether an entry equal to Key exists (its record number when it does).
    TOMBRIXIndexResult FindKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key, uint32_t* RecordNumber);
    TOMBRIXIndexResult FirstEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, TOMBRIXIndexLocation& Location);
    TOMBRIXIndexResult LastEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, TOMBRIXIndexLocation& Location);
    // One entry on along the leaf chain; irEnd (place unchanged, AtEOF set) at the last entry.
    TOMBRIXIndexResult NextEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, TOMBRIXIndexLocation& Location);
    // One entry back; irEnd at the first.
    TOMBRIXIndexResult PriorEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, TOMBRIXIndexLocation& Location);
    // The entry with the given sequence number (1-based; below 1 the first, beyond the end
    // the last with AtEOF). Needs key statistics (else OMBRIX_INDEXCORRUPT).
    TOMBRIXIndexResult MoveToSequenceNumber(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t SequenceNumber,
                                            TOMBRIXIndexLocation& Location);
    // Entries in the index: the root's total key count, or a walk along the leaves when the
    // index keeps no statistics.
    TOMBRIXIndexResult GetKeyCount(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t& Count);
    // The depth of an index's tree (0 when empty).
    TOMBRIXIndexResult GetDepth(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t& Depth);

    // --- Checks ---------------------------------------------------------------------------
    // Walks one tree and checks its invariants: page types, equal leaf depth, keys in order
    // within pages and along the leaf chain, upper keys equal to their child's first key,
    // key counts equal to the keys below, sibling links, no overflowed page, no empty page,
    // upper pages other than the root at least half full (floor), a root with two entries
    // or more. Never raises for a damaged tree (only for I/O failures).
    bool CheckIndexTree(TOMBRIXCursor* Cursor, uint32_t IndexPos, TOMBRIXIndexCheckReport& Report);
    // Every tree, the data page chains and the free chain together: each page of the file
    // belongs to exactly one of them.
    bool CheckIndexPages(TOMBRIXCursor* Cursor, TOMBRIXIndexCheckReport& Report);

    // --- Buffered file kind (the rest is TOMBRIXTableFile's) -------------------------------
    std::unique_ptr<TOMBRIXBuffer> CreateBuffer() override;
    [[noreturn]] void RaiseBuffersCorrupt() override;
    uint32_t GetMaxBufferCount() const override;
    uint32_t GetReadAheadLimit() const override { return 1; }
    uint32_t GetIOBlockSize() const override { return FIndexPageSize; }
    uint32_t GetBufferSize() const override { return FIndexPageSize - OMBRIX_PAGE_HEADER_SIZE; }
    uint32_t GetHeaderSize() const override { return HeaderSize; }
    uint32_t GetMRUBuffers() const override { return 2; }
    uint32_t GetBufferExpand() const override { return 4; }
    uint32_t GetReadAheadCount(TOMBRIXCursor* Cursor, uint32_t DefinitionPos, TOMBRIXReadDirection Direction) override;
    // Empties every index: the file is cut after the definitions, stamp, free chain, roots
    // and data roots reset.
    void ClearHeader() override;
    // Raises OMBRIX_HEADERCORRUPT for any inconsistency of the header and the definitions.
    void CheckHeader() override;
    // Reports every problem through the owner's log and fixes it unless VerifyOnly; false
    // when any problem was found.
    bool RepairHeader(TOMBRIXCursor* Cursor, bool VerifyOnly) override;

    [[noreturn]] void RaiseIndexCorrupt() const;

private:
    friend class TOMBRIXDataPageStream;
    struct TPath;

    TOMBRIXTableFileHeader& FileHeader() override { return FHeader; }
    const TOMBRIXTableFileHeader& FileHeader() const override { return FHeader; }
    void OpenContents() override;
    [[noreturn]] void RaiseIndexError(uint16_t Code, uint32_t IndexPos) const;
    void RebuildLayouts();
    void RebuildLayout(uint32_t IndexPos);
    // Raises OMBRIX_INDEXCORRUPT for a position that is no slot (32 and above).
    void CheckIndexPos(uint32_t IndexPos) const;
    void CheckTreePageNumber(uint32_t PageNumber) const;

    // Tree machinery: page access in ombrix_index_file.cpp, searching and edits in
    // ombrix_index_tree.cpp, navigation in ombrix_index_navigation.cpp, the checks in
    // ombrix_index_checks.cpp.
    TOMBRIXPage* FetchPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t PageNumber);
    TOMBRIXPage* FetchNewPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint8_t PageType);
    TOMBRIXPage* FetchRawPage(TOMBRIXCursor* Cursor, uint32_t PageNumber);
    const TOMBRIXPageLayout& CheckedPageLayout(uint32_t IndexPos) const;
    uint32_t SearchUpper(const TOMBRIXKeyLayout& Layout, const TOMBRIXPage& Page, const uint8_t* Key) const;
    uint32_t SearchLeaf(const TOMBRIXKeyLayout& Layout, const TOMBRIXPage& Page, const uint8_t* Key,
                        bool& Found) const;
    // Descends to the leaf that can hold Key, recording the path; answers the leaf, held.
    TOMBRIXPage* Descend(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key, TPath& Path);
    void PropagateFirstKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, TPath& Path, uint32_t Level);
    void SplitPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, TPath& Path, uint32_t Level);
    void RemoveUpperEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, TPath& Path, uint32_t Level);
    void RebalanceUpper(TOMBRIXCursor* Cursor, uint32_t IndexPos, TPath& Path, uint32_t Level);
    void UnlinkPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, TOMBRIXPage& Page);
    void ShiftCompressed(TOMBRIXPage& Left, TOMBRIXPage& Right);
    void FillLocation(const TOMBRIXPage& Page, uint32_t KeyCounter, TOMBRIXIndexLocation& Location) const;
    TOMBRIXIndexResult EdgeEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, bool Last, TOMBRIXIndexLocation& Location);
    TOMBRIXIndexResult StepEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, bool Forward, TOMBRIXIndexLocation& Location);
    bool CheckSubtree(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t PageNumber, uint32_t Level,
                      std::unordered_set<uint32_t>& Seen, std::vector<std::vector<uint32_t>>& Levels, uint32_t& KeysBelow,
                      std::vector<uint8_t>& FirstKey, uint32_t& LeafDepth, TOMBRIXIndexCheckReport& Report);
    struct THeaderRules;  // the header check and repair, one function per rule

    TOMBRIXIndexHeader FHeader;
    std::array<TOMBRIXIndexDefinition, OMBRIX_INDEX_SLOTS> FDefinitions;
    std::array<TOMBRIXKeyLayout, OMBRIX_INDEX_SLOTS> FKeyLayouts;
    std::array<TOMBRIXKeyLayoutError, OMBRIX_INDEX_SLOTS> FKeyLayoutErrors{};
    std::array<TOMBRIXPageLayout, OMBRIX_INDEX_SLOTS> FPageLayouts;
    std::vector<TOMBRIXFieldDefinition> FFields;
    uint32_t FLocaleID = 0;
    uint32_t FIndexPageSize;
    bool FIndexesAreDirty = false;
    uint32_t FDropCount = 0;
    bool FChanging = false;  // a key operation has begun to change pages
    std::vector<uint8_t> FScratch;  // key copies while pages change
};

// The data page chain of a slot as a stream of items. Each item (an integer, a run of bytes)
// lies whole in one page: an item that does not fit in the rest of a page starts at the
// beginning of the next page of the chain, which a writer takes from the chain or allocates and
// links when there is none. Items larger than a page's buffer cannot be stored
// (OMBRIX_INDEXCORRUPT). A reader meets OMBRIX_INDEXCORRUPT when the chain ends before an item,
// or when the cache is dropped under it.
class TOMBRIXDataPageStream {
public:
    TOMBRIXDataPageStream(TOMBRIXIndexFile& File, TOMBRIXCursor* Cursor, uint32_t IndexPos);
    ~TOMBRIXDataPageStream();
    TOMBRIXDataPageStream(const TOMBRIXDataPageStream&) = delete;
    TOMBRIXDataPageStream& operator=(const TOMBRIXDataPageStream&) = delete;

    // Whether the slot has a chain at all.
    bool HasData() const;
    void Read(void* Buffer, uint32_t Size);
    uint32_t ReadInteger();
    void Write(const void* Buffer, uint32_t Size);
    void WriteInteger(uint32_t Value);
    // Ends writing: the rest of the current page is zeroed and any pages of the chain behind
    // it go to the free chain.
    void Finish();

private:
    void Advance(bool Writing);
    void Release();

    TOMBRIXIndexFile& FFile;
    TOMBRIXCursor* FCursor;
    uint32_t FIndexPos;
    TOMBRIXPage* FPage = nullptr;
    uint32_t FHeldAt = 0;
    uint32_t FPos = 0;   // bytes used in the current page's buffer
    std::unordered_set<uint32_t> FVisited;  // pages of the chain met so far: a chain never repeats
};

}  // namespace ombrix
