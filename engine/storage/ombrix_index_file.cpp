// The index file: header, definitions, the file's life, and the pages of its trees as the
// cache hands them out (layouts in the header file). The trees themselves: the page format
// and key compression in ombrix_index_page.cpp, tree edits in ombrix_index_tree.cpp,
// descent and navigation in ombrix_index_navigation.cpp, checks and repair in
// ombrix_index_checks.cpp, the data-page stream in ombrix_index_data_pages.cpp.
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_index_tree_support.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_password.h"
#include "engine/core/ombrix_version.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

using indextree::TCacheDropped;

// ---------------------------------------------------------------------------------------
// TOMBRIXIndexHeader

uint32_t TOMBRIXIndexHeader::RootPage(uint32_t Slot) const {
    assert(Slot < OMBRIX_INDEX_SLOTS);
    return LoadLE32(FBytes + OfsRootPages + 4 * Slot);
}
void TOMBRIXIndexHeader::SetRootPage(uint32_t Slot, uint32_t Value) {
    assert(Slot < OMBRIX_INDEX_SLOTS);
    StoreLE32(FBytes + OfsRootPages + 4 * Slot, Value);
}
uint32_t TOMBRIXIndexHeader::DataRootPage(uint32_t Slot) const {
    assert(Slot < OMBRIX_INDEX_SLOTS);
    return LoadLE32(FBytes + OfsDataRootPages + 4 * Slot);
}
void TOMBRIXIndexHeader::SetDataRootPage(uint32_t Slot, uint32_t Value) {
    assert(Slot < OMBRIX_INDEX_SLOTS);
    StoreLE32(FBytes + OfsDataRootPages + 4 * Slot, Value);
}

// ---------------------------------------------------------------------------------------
// TOMBRIXIndexDefinition

bool TOMBRIXIndexDefinition::IsEmpty() const {
    // A definition counts as empty only when each of its bytes is zero, which is the state Clear
    // leaves and the state unused slots have on disk. ExamineHeader relies on this to pass over a
    // text index slot that was never set up.
    for (uint32_t I = 0; I < Size; ++I)
        if (FBytes[I] != 0) return false;
    return true;
}

std::string TOMBRIXIndexDefinition::IndexName() const {
    return LoadShortString(FBytes + OfsIndexName, OMBRIX_MAX_FIELD_NAME_LENGTH);
}

// Takes the stored length byte as it stands, whereas IndexName passes the maximum name length
// along. ExamineSlot uses this form to look at the first character of a name whose stored length
// may itself be wrong.
std::string TOMBRIXIndexDefinition::RawIndexName() const {
    return std::string(reinterpret_cast<const char*>(FBytes + OfsIndexName + 1), FBytes[OfsIndexName]);
}

void TOMBRIXIndexDefinition::SetIndexName(std::string_view Value) {
    StoreShortString(FBytes + OfsIndexName, OMBRIX_MAX_FIELD_NAME_LENGTH, Value);
}

uint16_t TOMBRIXIndexDefinition::KeySize() const { return LoadLE16(FBytes + OfsKeySize); }
void TOMBRIXIndexDefinition::SetKeySize(uint16_t Value) { StoreLE16(FBytes + OfsKeySize, Value); }

std::string TOMBRIXIndexDefinition::KeyForeignTable() const {
    return LoadShortString(FBytes + OfsKeyForeignTable, OMBRIX_MAX_FIELD_NAME_LENGTH);
}
void TOMBRIXIndexDefinition::SetKeyForeignTable(std::string_view Value) {
    StoreShortString(FBytes + OfsKeyForeignTable, OMBRIX_MAX_FIELD_NAME_LENGTH, Value);
}

uint16_t TOMBRIXIndexDefinition::KeyField(uint32_t I) const { return LoadLE16(FBytes + OfsKeyFields + 2 * I); }
void TOMBRIXIndexDefinition::SetKeyField(uint32_t I, uint16_t FieldNum) { StoreLE16(FBytes + OfsKeyFields + 2 * I, FieldNum); }

bool TOMBRIXIndexDefinition::KeyFieldDescends(uint32_t I) const {
    const uint32_t Count = std::min<uint32_t>(KeyFieldCount(), OMBRIX_MAX_KEY_FIELDS);
    if (!KeyDescending()) return KeyDescendingField(I);
    for (uint32_t Field = 0; Field < Count; ++Field)
        if (KeyDescendingField(Field)) return KeyDescendingField(I);
    return true;
}

// Appends at the position given by the current count, so the order of calls is the order of the
// fields in the key. When the definition is full the call does nothing and reports nothing; a
// caller that cares about the limit compares KeyFieldCount itself.
void TOMBRIXIndexDefinition::AddKeyField(uint16_t FieldNum, bool Descending) {
    const uint8_t Count = KeyFieldCount();
    if (Count >= OMBRIX_MAX_KEY_FIELDS) return;
    SetKeyField(Count, FieldNum);
    SetKeyDescendingField(Count, Descending);
    SetKeyFieldCount(static_cast<uint8_t>(Count + 1));
}

// The stand-by primary key over the record ID alone. It fills slot 0 whenever a table has no
// primary key of its own: DeleteIndex and the header repair both fall back to it, and
// AddPrimaryIndex lets a real key replace it.
TOMBRIXIndexDefinition TOMBRIXIndexDefinition::AutoPrimary() {
    TOMBRIXIndexDefinition Definition;
    Definition.SetKeyUnique(true);
    Definition.AddKeyField(OMBRIX_RECORDID_FIELD_NUM);
    Definition.SetKeySize(5);
    return Definition;
}

// Name, key size and compression set here are the very values ExamineHeader later demands of the
// text slot, so a change on one side needs the same change on the other. Statistics are switched
// off, so this index has no sequence numbers and GetKeyCount has to walk its leaves. An empty
// field list is allowed and gives a definition without key fields.
TOMBRIXIndexDefinition TOMBRIXIndexDefinition::TextIndex(const std::vector<uint16_t>& FieldNums) {
    TOMBRIXIndexDefinition Definition;
    Definition.SetIndexName(OMBRIX_TEXT_INDEX_NAME);
    Definition.SetKeySize(OMBRIX_TEXT_KEY_SIZE);
    Definition.SetKeyUnique(false);
    Definition.SetKeyCompressionType(kcBoth);
    Definition.SetNoKeyStatistics(true);
    for (uint16_t FieldNum : FieldNums) Definition.AddKeyField(FieldNum);
    return Definition;
}

// The primary index is shown under a fixed name, because AddPrimaryIndex clears the name stored in
// its definition and the header check rejects a primary definition that carries one.
std::string IndexDisplayName(uint32_t IndexPos, const TOMBRIXIndexDefinition& Definition) {
    return IndexPos == OMBRIX_PRIMARY_INDEX_POS ? std::string(OMBRIX_PRIMARY_INDEX_NAME) : Definition.IndexName();
}

bool ValidIndexNameStart(char C) {
    // The cast comes first because plain char may be signed: a byte such as 200 would otherwise
    // compare as a negative number and fail the range test. Of the upper half only 255 is refused.
    const uint8_t Code = static_cast<uint8_t>(C);
    return (Code >= 'A' && Code <= 'Z') || (Code >= 'a' && Code <= 'z') || Code == '_' || (Code >= 128 && Code <= 254);
}

// ---------------------------------------------------------------------------------------
// TOMBRIXIndexFile: lifecycle, header and definitions

TOMBRIXIndexFile::TOMBRIXIndexFile(TOMBRIXBufferedFileOwner* Owner, std::string FileName, bool InMemory,
                                   uint32_t IndexPageSize)
    : TOMBRIXTableFile(Owner, std::move(FileName), InMemory), FIndexPageSize(IndexPageSize) {
    FScratch.resize(2u * OMBRIX_MAX_KEY_SIZE);
    RebuildLayouts();
}

TOMBRIXIndexFile::~TOMBRIXIndexFile() = default;

void TOMBRIXIndexFile::RaiseIndexCorrupt() const { Engine().RaiseError(OMBRIX_INDEXCORRUPT, {.TableName = GetProperFileName()}); }

void TOMBRIXIndexFile::RaiseIndexError(uint16_t Code, uint32_t IndexPos) const {
    Engine().RaiseError(Code, {.TableName = GetProperFileName(),
                               .IndexName = IndexDisplayName(IndexPos, GetIndexDefinition(IndexPos))});
}

void TOMBRIXIndexFile::RaiseBuffersCorrupt() { RaiseIndexCorrupt(); }

void TOMBRIXIndexFile::SetIndexPageSize(uint32_t Value) {
    // Cached pages were created with the old size by CreateBuffer, so they go before the size
    // changes. The range of the new value is tested not here but in CreateFile and OpenFile.
    FreeBuffers();
    FIndexPageSize = Value;
}

// Copies the field definitions and rebuilds the layouts of all slots, because key comparison
// depends on field types and locale. AddPrimaryIndex and AddSecondaryIndex can work out a key size
// only once the structure has been given; before that they go by the size in the definition.
void TOMBRIXIndexFile::SetTableStructure(const TOMBRIXFieldDefinition* Fields, uint16_t FieldCount, uint32_t LocaleID) {
    FFields.assign(Fields, Fields + FieldCount);
    FLocaleID = LocaleID;
    RebuildLayouts();
}

void TOMBRIXIndexFile::RebuildLayout(uint32_t IndexPos) {
    const TOMBRIXIndexDefinition& Definition = FDefinitions[IndexPos];
    // A failed build does not raise here; the error is kept per slot. That lets a file open while
    // its table structure is still unknown, and a later SetTableStructure builds the layout again.
    FKeyLayoutErrors[IndexPos] =
        FKeyLayouts[IndexPos].Build(Definition, static_cast<uint8_t>(IndexPos), FFields.data(),
                                    static_cast<uint32_t>(FFields.size()), FLocaleID);
    // Without a table structure keys still compare, byte by byte, over the stored size.
    if (FFields.empty() && FKeyLayoutErrors[IndexPos] != klOK && IndexPos != OMBRIX_TEXT_INDEX_POS)
        FKeyLayouts[IndexPos].BuildBytewise(Definition.KeySize(), Definition.KeyUnique());
    FPageLayouts[IndexPos] = TOMBRIXPageLayout::Of(Definition);
}

void TOMBRIXIndexFile::RebuildLayouts() {
    for (uint32_t I = 0; I < OMBRIX_INDEX_SLOTS; ++I) RebuildLayout(I);
}

void TOMBRIXIndexFile::CreateFile() {
    if (FIndexPageSize < OMBRIX_MIN_INDEX_PAGE_SIZE || FIndexPageSize > OMBRIX_MAX_INDEX_PAGE_SIZE)
        RaiseTableError(OMBRIX_INDEXLIMIT);
    TOMBRIXTableFile::CreateFile();
    for (TOMBRIXIndexDefinition& Definition : FDefinitions) Definition.Clear();
    FIndexesAreDirty = true;
    RebuildLayouts();
    InitializeBuffers();
}

void TOMBRIXIndexFile::OpenFile() {
    if (FIndexPageSize < OMBRIX_MIN_INDEX_PAGE_SIZE || FIndexPageSize > OMBRIX_MAX_INDEX_PAGE_SIZE)
        RaiseTableError(OMBRIX_HEADERCORRUPT);
    if (IsOpen()) return;
    for (TOMBRIXIndexDefinition& Definition : FDefinitions) Definition.Clear();
    TOMBRIXTableFile::OpenFile();
}

void TOMBRIXIndexFile::OpenContents() {
    if (FHeader.IndexCount() > OMBRIX_MAX_SECONDARY_INDEXES) RaiseTableError(OMBRIX_HEADERCORRUPT);
    ReadIndexDefinitions();
}

// Drops the dirty mark without writing the definitions from here, so changed definitions have to
// be stored with WriteIndexDefinitions before the file is closed.
void TOMBRIXIndexFile::CloseFile() {
    TOMBRIXBufferedFile::CloseFile();
    FIndexesAreDirty = false;
}

void TOMBRIXIndexFile::ClearHeader() {
    // Every page goes, so nothing cached may be written back.
    FreeBuffers();
    ClearBlocks();
    FHeader.SetUpdateStamp(0);
    FHeader.SetVersionNum(OMBRIX_TABLE_VERSION_BYTE);
    for (uint32_t I = 0; I < OMBRIX_INDEX_SLOTS; ++I) {
        FHeader.SetRootPage(I, 0);
        FHeader.SetDataRootPage(I, 0);
    }
}

void TOMBRIXIndexFile::ReadIndexDefinitions() {
    std::vector<uint8_t> Image(OMBRIX_INDEX_DEFINITIONS_SIZE, 0);
    // A file cut short holds zero definitions where it ends.
    ReadAt(OMBRIX_INDEX_HEADER_SIZE, Image.data(), OMBRIX_INDEX_DEFINITIONS_SIZE, true);
    if (const TOMBRIXPassword* Password = Cipher()) Password->Decrypt(Image.data(), OMBRIX_INDEX_DEFINITIONS_SIZE);
    const uint32_t Count = std::min<uint32_t>(FHeader.IndexCount(), OMBRIX_MAX_SECONDARY_INDEXES);
    for (uint32_t I = 0; I < OMBRIX_INDEX_SLOTS; ++I) {
        // Only slot 0, the counted secondary slots and the text slot are taken over. Any other
        // slot is cleared whatever the file holds there, so leftovers of a removed index do not
        // come back.
        if (I <= Count || I == OMBRIX_TEXT_INDEX_POS) {
            std::memcpy(FDefinitions[I].Bytes(), Image.data() + I * OMBRIX_INDEX_DEFINITION_SIZE, OMBRIX_INDEX_DEFINITION_SIZE);
        } else {
            FDefinitions[I].Clear();
        }
    }
    FIndexesAreDirty = false;
    RebuildLayouts();
}

bool TOMBRIXIndexFile::WriteIndexDefinitions(bool Force) {
    if (!FIndexesAreDirty && !Force) return false;
    // The area is always built and written as a whole, because it is encrypted as one block. Slots
    // not in use go out as zeros, matching what ReadIndexDefinitions makes of them.
    std::vector<uint8_t> Image(OMBRIX_INDEX_DEFINITIONS_SIZE, 0);
    const uint32_t Count = std::min<uint32_t>(FHeader.IndexCount(), OMBRIX_MAX_SECONDARY_INDEXES);
    for (uint32_t I = 0; I < OMBRIX_INDEX_SLOTS; ++I) {
        if (I <= Count || I == OMBRIX_TEXT_INDEX_POS)
            std::memcpy(Image.data() + I * OMBRIX_INDEX_DEFINITION_SIZE, FDefinitions[I].Bytes(), OMBRIX_INDEX_DEFINITION_SIZE);
    }
    if (const TOMBRIXPassword* Password = Cipher()) Password->Encrypt(Image.data(), OMBRIX_INDEX_DEFINITIONS_SIZE);
    WriteAt(OMBRIX_INDEX_HEADER_SIZE, Image.data(), OMBRIX_INDEX_DEFINITIONS_SIZE);
    if (FOwner != nullptr) {
        if (FOwner->ForceBufferFlushes()) Flush();
        FOwner->MarkWritten();
    }
    FIndexesAreDirty = false;
    return true;
}

// --- Header fields ---------------------------------------------------------------------------

uint32_t TOMBRIXIndexFile::GetRootPageNumber(uint32_t IndexPos) const {
    // A slot outside the range answers 0, the same as an index without pages, while the setter
    // raises an error for it.
    return IndexPos < OMBRIX_INDEX_SLOTS ? FHeader.RootPage(IndexPos) : 0;
}

void TOMBRIXIndexFile::SetRootPageNumber(uint32_t IndexPos, uint32_t Value) {
    CheckIndexPos(IndexPos);
    FHeader.SetRootPage(IndexPos, Value);
    FHeader.SetIsDirty(true);
}

uint32_t TOMBRIXIndexFile::GetDataRootPageNumber(uint32_t IndexPos) const {
    return IndexPos < OMBRIX_INDEX_SLOTS ? FHeader.DataRootPage(IndexPos) : 0;
}

void TOMBRIXIndexFile::SetDataRootPageNumber(uint32_t IndexPos, uint32_t Value) {
    CheckIndexPos(IndexPos);
    FHeader.SetDataRootPage(IndexPos, Value);
    FHeader.SetIsDirty(true);
}

// The page the next allocation will use: the head of the free chain, or with an empty chain the
// number just past the last page. With an ending page of 8 the file has pages 1 to 7 and the
// answer is 8. AllocatePage looks at NextFreePage to tell the two cases apart.
uint32_t TOMBRIXIndexFile::GetNextFreePageNumber() const {
    return FHeader.NextFreePage() != 0 ? FHeader.NextFreePage() : FHeader.NextEndingPage();
}

void TOMBRIXIndexFile::SetNextFreePageNumber(uint32_t Value) {
    FHeader.SetNextFreePage(Value);
    FHeader.SetIsDirty(true);
}

void TOMBRIXIndexFile::SetIndexCount(uint8_t Value) {
    FHeader.SetIndexCount(Value);
    FHeader.SetIsDirty(true);
}

void TOMBRIXIndexFile::CheckIndexPos(uint32_t IndexPos) const {
    if (IndexPos >= OMBRIX_INDEX_SLOTS) RaiseIndexCorrupt();
}

void TOMBRIXIndexFile::CheckTreePageNumber(uint32_t PageNumber) const {
    // Valid page numbers run from 1 to the number of pages in use; 0 means no page throughout, so
    // following a 0 link as if it were a child counts as damage.
    if (PageNumber == 0 || PageNumber > GetIOBlocksUsed()) RaiseIndexCorrupt();
}

// --- Definitions -----------------------------------------------------------------------------

void TOMBRIXIndexFile::SetIndexDefinition(uint32_t IndexPos, const TOMBRIXIndexDefinition& Buffer) {
    // Installs a definition as that of an empty index: the root is set to 0, so a tree the slot
    // had before is no longer reachable. Its pages are not returned to the free chain here.
    CheckIndexPos(IndexPos);
    TOMBRIXIndexDefinition& Definition = FDefinitions[IndexPos];
    Definition.Clear();
    // Name, key size, the flags, the key fields and the statistics mark; the work flag of
    // restructuring starts cleared and the reserved tail zero.
    std::memcpy(Definition.Bytes(), Buffer.Bytes(), TOMBRIXIndexDefinition::OfsIndexChanged);
    // The copied bytes already contain the name, but writing it again by way of IndexName and
    // SetIndexName puts it under the length limit both of them are given.
    Definition.SetIndexName(Buffer.IndexName());
    Definition.SetIndexChanged(false);
    Definition.SetRemoveIndex(Buffer.RemoveIndex());
    FHeader.SetRootPage(IndexPos, 0);
    FHeader.SetIsDirty(true);
    FIndexesAreDirty = true;
    RebuildLayout(IndexPos);
}

// Changes the name, the field numbers and the directions and keeps the root, key size and key
// field count. The existing tree stays in use, so the new field numbers must describe the same key
// bytes in the same order as before, as when fields are only renumbered.
void TOMBRIXIndexFile::UpdateIndexDefinition(uint32_t IndexPos, const TOMBRIXIndexDefinition& Buffer) {
    CheckIndexPos(IndexPos);
    TOMBRIXIndexDefinition& Definition = FDefinitions[IndexPos];
    Definition.SetIndexName(Buffer.IndexName());
    std::memcpy(Definition.Bytes() + TOMBRIXIndexDefinition::OfsKeyFields, Buffer.Bytes() + TOMBRIXIndexDefinition::OfsKeyFields,
                2 * OMBRIX_MAX_KEY_FIELDS);
    std::memcpy(Definition.Bytes() + TOMBRIXIndexDefinition::OfsKeyDescendingFields,
                Buffer.Bytes() + TOMBRIXIndexDefinition::OfsKeyDescendingFields, OMBRIX_MAX_KEY_FIELDS);
    FIndexesAreDirty = true;
    RebuildLayout(IndexPos);
}

bool TOMBRIXIndexFile::IndexExists(std::string_view NewName) const {
    const uint32_t Count = std::min<uint32_t>(FHeader.IndexCount(), OMBRIX_MAX_SECONDARY_INDEXES);
    for (uint32_t I = 0; I <= Count; ++I)
        if (SameName(NewName, FDefinitions[I].IndexName())) return true;
    return false;
}

int32_t TOMBRIXIndexFile::FindIndex(std::string_view Name) const {
    // The search includes slot 0 as well as the counted secondary slots, so 0 is a valid answer
    // and only -1 means not found. The count is capped because the header value may exceed the
    // number of slots.
    const uint32_t Count = std::min<uint32_t>(FHeader.IndexCount(), OMBRIX_MAX_SECONDARY_INDEXES);
    for (uint32_t I = 0; I <= Count; ++I)
        if (SameName(Name, FDefinitions[I].IndexName())) return static_cast<int32_t>(I);
    return -1;
}

namespace {

// The first BLOB key field of a definition, 0 when none.
uint16_t BlobKeyField(const TOMBRIXIndexDefinition& Definition, const std::vector<TOMBRIXFieldDefinition>& Fields) {
    for (uint32_t I = 0; I < Definition.KeyFieldCount() && I < OMBRIX_MAX_KEY_FIELDS; ++I) {
        const uint16_t FieldNum = Definition.KeyField(I);
        // Field numbers are 1-based, so 0 can serve as the answer for none. Numbers outside the
        // table structure, such as those of the pseudo fields, are passed over here and not
        // reported.
        if (FieldNum >= 1 && FieldNum <= Fields.size() && Fields[FieldNum - 1u].IsBlob()) return FieldNum;
    }
    return 0;
}

}  // namespace

// Allowed only while the table has no primary key or just the automatic one. All tests come before
// SetIndexDefinition, so a refused definition leaves the file unchanged.
void TOMBRIXIndexFile::AddPrimaryIndex(const TOMBRIXIndexDefinition& NewIndexDefinition) {
    const TOMBRIXIndexDefinition& Current = FDefinitions[OMBRIX_PRIMARY_INDEX_POS];
    if (Current.KeyFieldCount() > 0 && !Current.IsAutoPrimary())
        Engine().RaiseError(OMBRIX_PRIMARYKEYREDEFINE,
                            {.TableName = GetProperFileName(), .IndexName = OMBRIX_PRIMARY_INDEX_NAME});
    if (NewIndexDefinition.KeyFieldCount() == 0 || NewIndexDefinition.KeyFieldCount() > OMBRIX_MAX_KEY_FIELDS)
        RaiseTableError(OMBRIX_INDEXLIMIT);
    if (const uint16_t Blob = BlobKeyField(NewIndexDefinition, FFields))
        Engine().RaiseError(OMBRIX_SEARCHCOLREQD, {.TableName = GetProperFileName(),
                                                   .FieldName = FFields[Blob - 1u].FieldName(),
                                                   .IndexName = OMBRIX_PRIMARY_INDEX_NAME});
    TOMBRIXIndexDefinition Definition = NewIndexDefinition;
    Definition.SetIndexName("");
    Definition.SetKeyUnique(true);
    uint32_t KeySize = 0;
    // The size worked out from the fields takes precedence. Failing that, the caller's size is
    // used, but a definition that was not unique counted the suffix in it; a primary key is unique
    // and has none, so the suffix length is taken off.
    if (!FFields.empty() && ComputeKeySize(Definition, FFields.data(), static_cast<uint32_t>(FFields.size()), KeySize) == klOK) {
        Definition.SetKeySize(static_cast<uint16_t>(KeySize));
    } else if (!NewIndexDefinition.KeyUnique() && Definition.KeySize() > OMBRIX_KEY_SUFFIX_SIZE) {
        Definition.SetKeySize(static_cast<uint16_t>(Definition.KeySize() - OMBRIX_KEY_SUFFIX_SIZE));
    }
    // A page must have room for at least three keys: with 1000 usable bytes the largest key
    // allowed is 333 bytes.
    if (Definition.KeySize() < 1 || Definition.KeySize() > OMBRIX_MAX_KEY_SIZE ||
        Definition.KeySize() > GetBufferSize() / 3)
        RaiseTableError(OMBRIX_INDEXLIMIT);
    SetIndexDefinition(OMBRIX_PRIMARY_INDEX_POS, Definition);
    SetRootPageNumber(OMBRIX_PRIMARY_INDEX_POS, 0);
    SetDataRootPageNumber(OMBRIX_PRIMARY_INDEX_POS, 0);
}

uint32_t TOMBRIXIndexFile::AddSecondaryIndex(const TOMBRIXIndexDefinition& NewIndexDefinition) {
    if (FHeader.IndexCount() >= OMBRIX_MAX_SECONDARY_INDEXES || NewIndexDefinition.KeyFieldCount() == 0 ||
        NewIndexDefinition.KeyFieldCount() > OMBRIX_MAX_KEY_FIELDS)
        RaiseTableError(OMBRIX_INDEXLIMIT);
    // The trimmed name is the one that is tested, compared and stored, so two names that differ
    // only in surrounding blanks count as the same.
    const std::string Name(Trimmed(NewIndexDefinition.IndexName()));
    if (Name.empty()) RaiseTableError(OMBRIX_INDEXNAMEREQUIRED);
    if (!ValidIndexNameStart(Name[0]))
        Engine().RaiseError(OMBRIX_INVALIDINDEXNAME, {.TableName = GetProperFileName(), .IndexName = Name});
    if (IndexExists(Name)) Engine().RaiseError(OMBRIX_INDEXEXISTS, {.TableName = GetProperFileName(), .IndexName = Name});
    if (const uint16_t Blob = BlobKeyField(NewIndexDefinition, FFields))
        Engine().RaiseError(OMBRIX_SEARCHCOLREQD, {.TableName = GetProperFileName(),
                                                   .FieldName = FFields[Blob - 1u].FieldName(), .IndexName = Name});
    TOMBRIXIndexDefinition Definition = NewIndexDefinition;
    Definition.SetIndexName(Name);
    uint32_t KeySize = 0;
    if (!FFields.empty() && ComputeKeySize(Definition, FFields.data(), static_cast<uint32_t>(FFields.size()), KeySize) == klOK)
        Definition.SetKeySize(static_cast<uint16_t>(KeySize));
    if (Definition.KeySize() < 1 || Definition.KeySize() > OMBRIX_MAX_KEY_SIZE ||
        Definition.KeySize() > GetBufferSize() / 3)
        RaiseTableError(OMBRIX_INDEXLIMIT);
    // Secondary indexes fill the slots from 1 without gaps, so the new one goes right behind the
    // last. The returned slot is good only until an earlier index is deleted, since DeleteIndex
    // moves the later ones down.
    const uint32_t Slot = FHeader.IndexCount() + 1u;
    SetIndexCount(static_cast<uint8_t>(Slot));
    SetIndexDefinition(Slot, Definition);
    SetRootPageNumber(Slot, 0);
    SetDataRootPageNumber(Slot, 0);
    return Slot;
}

// Has three outcomes. A secondary index is taken out and the later ones move down, a primary key
// gives way to the automatic one, and in the remaining cases only the root is cleared while the
// definition stays. The pages of the tree are not freed here, so a caller who wants them back must
// free them while the root is still known.
void TOMBRIXIndexFile::DeleteIndex(uint32_t IndexPos, bool AdjustIndexDefinitions) {
    CheckIndexPos(IndexPos);
    const uint32_t Count = FHeader.IndexCount();
    if (IndexPos >= 1 && IndexPos <= Count && IndexPos <= OMBRIX_MAX_SECONDARY_INDEXES && AdjustIndexDefinitions) {
        // The later secondary indexes move down one slot with their pages.
        for (uint32_t I = IndexPos; I < OMBRIX_MAX_SECONDARY_INDEXES; ++I) {
            // Definition, root and data root have to move together, or a slot would read another
            // index's pages with its own key size. Deleting index 2 of 4 puts 3 into slot 2 and 4
            // into slot 3, so slot numbers held elsewhere above 2 become one too high.
            FDefinitions[I] = FDefinitions[I + 1];
            FHeader.SetRootPage(I, FHeader.RootPage(I + 1));
            FHeader.SetDataRootPage(I, FHeader.DataRootPage(I + 1));
        }
        FDefinitions[OMBRIX_MAX_SECONDARY_INDEXES].Clear();
        FHeader.SetRootPage(OMBRIX_MAX_SECONDARY_INDEXES, 0);
        FHeader.SetDataRootPage(OMBRIX_MAX_SECONDARY_INDEXES, 0);
        FHeader.SetIndexCount(static_cast<uint8_t>(Count - 1));
        FIndexesAreDirty = true;
        // The layouts are kept by slot and not moved along, so all of them are built again from
        // the shifted definitions.
        RebuildLayouts();
    } else if (IndexPos == OMBRIX_PRIMARY_INDEX_POS && !GetAutoPrimaryIndex()) {
        SetIndexDefinition(OMBRIX_PRIMARY_INDEX_POS, TOMBRIXIndexDefinition::AutoPrimary());
    } else {
        FHeader.SetRootPage(IndexPos, 0);
    }
    FHeader.SetIsDirty(true);
}

// --- The buffered file kind ------------------------------------------------------------------

std::unique_ptr<TOMBRIXBuffer> TOMBRIXIndexFile::CreateBuffer() {
    // All buffers of this file are pages, which is what permits the casts from TOMBRIXBuffer to
    // TOMBRIXPage in GetPage, GetDataPage and AllocatePage.
    return std::make_unique<TOMBRIXPage>(*this, FIndexPageSize);
}

uint32_t TOMBRIXIndexFile::GetMaxBufferCount() const {
    return BufferCountWithin(Engine().MaxIndexBufferSize, Engine().MaxIndexBufferCount);
}

uint32_t TOMBRIXIndexFile::GetReadAheadCount(TOMBRIXCursor*, uint32_t, TOMBRIXReadDirection) {
    // Index pages are read one at a time.
    return 1;
}

// ---------------------------------------------------------------------------------------
// Pages of the tree as the cache hands them out

const TOMBRIXPageLayout& TOMBRIXIndexFile::CheckedPageLayout(uint32_t IndexPos) const {
    // The gate for tree operations. A cleared definition has a key size of 0 and is refused here,
    // before that size can be used for strides or divisions.
    CheckIndexPos(IndexPos);
    const TOMBRIXPageLayout& Layout = FPageLayouts[IndexPos];
    // A page must hold at least three keys.
    if (Layout.KeySize == 0 || Layout.KeySize > OMBRIX_MAX_KEY_SIZE || Layout.KeySize > GetBufferSize() / 3 ||
        Layout.KeyCompressionType > kcBoth)
        RaiseIndexCorrupt();
    return Layout;
}

// False means that the cache was dropped and that no page obtained earlier may be used any longer.
// On true the page is held and expanded for this index, and the caller must put it back.
bool TOMBRIXIndexFile::GetPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t PageNumber, TOMBRIXPage*& Page) {
    Page = nullptr;
    const TOMBRIXPageLayout& Layout = CheckedPageLayout(IndexPos);
    CheckTreePageNumber(PageNumber);
    TOMBRIXBuffer* Buffer = nullptr;
    if (!GetBuffer(Cursor, IndexPos, PageNumber, false, rdNone, Buffer)) {
        // Raising the drop count makes each TPageRef and data stream that still holds a page
        // forget it instead of handing it back.
        ++FDropCount;
        return false;
    }
    TOMBRIXPage* Result = static_cast<TOMBRIXPage*>(Buffer);
    try {
        Result->Expand(Layout);
    } catch (...) {
        // The page is held already when Expand rejects it, so it is put back before the error goes
        // on.
        PutBuffer(Result);
        throw;
    }
    Page = Result;
    return true;
}

TOMBRIXPage* TOMBRIXIndexFile::FetchRawPage(TOMBRIXCursor* Cursor, uint32_t PageNumber) {
    CheckTreePageNumber(PageNumber);
    TOMBRIXBuffer* Buffer = nullptr;
    // The page is fetched without being expanded, for walks along data and free chains, where the
    // body need not hold entries. Page type and right link are read from the image header, which
    // is current in either state.
    if (!GetBuffer(Cursor, 0, PageNumber, false, rdNone, Buffer)) {
        ++FDropCount;
        if (FChanging) RaiseIndexCorrupt();
        throw TCacheDropped{};
    }
    return static_cast<TOMBRIXPage*>(Buffer);
}

bool TOMBRIXIndexFile::GetDataPage(TOMBRIXCursor* Cursor, uint32_t PageNumber, TOMBRIXPage*& Page) {
    Page = nullptr;
    CheckTreePageNumber(PageNumber);
    TOMBRIXBuffer* Buffer = nullptr;
    if (!GetBuffer(Cursor, 0, PageNumber, false, rdNone, Buffer)) {
        ++FDropCount;
        return false;
    }
    TOMBRIXPage* Result = static_cast<TOMBRIXPage*>(Buffer);
    // A data page is a plain run of bytes, so any expanded form is given up before the type is
    // tested and the caller gets at the body.
    Result->UseRaw();
    if (Result->GetPageType() != ptData) {
        PutBuffer(Result);
        RaiseIndexCorrupt();
    }
    Page = Result;
    return true;
}

bool TOMBRIXIndexFile::AllocatePage(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint8_t PageType, TOMBRIXPage*& Page) {
    Page = nullptr;
    const bool Data = PageType == ptData;
    const TOMBRIXPageLayout* Layout = Data ? nullptr : &CheckedPageLayout(IndexPos);
    const uint32_t Number = GetNextFreePageNumber();
    const bool Appended = FHeader.NextFreePage() == 0;
    if (Number == 0 || (!Appended && Number > GetIOBlocksUsed()) || (Appended && Number != GetIOBlocksUsed() + 1))
        RaiseIndexCorrupt();
    TOMBRIXBuffer* Buffer = nullptr;
    if (!GetBuffer(Cursor, Data ? 0 : IndexPos, Number, false, rdNone, Buffer)) {
        ++FDropCount;
        return false;
    }
    TOMBRIXPage* Result = static_cast<TOMBRIXPage*>(Buffer);
    const uint32_t Next = Appended ? 0 : Result->GetRightNumber();
    if (Next > GetIOBlocksUsed() || Next == Number) {
        PutBuffer(Result);
        RaiseIndexCorrupt();
    }
    SetNextFreePageNumber(Next);
    if (Data) {
        Result->UseRaw();
        std::memset(Result->Data(), 0, Result->Size());
        Result->Data()[TOMBRIXPage::OfsPageType] = ptData;
        Result->SetDirty();
    } else {
        Result->InitializeEntries(*Layout, PageType);
    }
    Page = Result;
    return true;
}

void TOMBRIXIndexFile::FreePage(TOMBRIXPage& Page) {
    // The chain is last in, first out; its last page points nowhere.
    Page.SetRightNumber(FHeader.NextFreePage());
    // The page's type stays as it was, so a page on the free chain cannot be told by its type. The
    // right link has been overwritten by now, so a page in a level must go through UnlinkPage
    // before it is freed. Freeing 5 and then 9 makes the chain 9, 5.
    Page.SetNumberOfKeys(0);
    SetNextFreePageNumber(Page.Number());
}

TOMBRIXPage* TOMBRIXIndexFile::FetchPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t PageNumber) {
    TOMBRIXPage* Page = nullptr;
    if (!GetPage(Cursor, IndexPos, PageNumber, Page)) {
        // Pages already changed cannot be taken back: under the write lock this cannot
        // happen, so it is damage.
        if (FChanging) RaiseIndexCorrupt();
        throw TCacheDropped{};
    }
    return Page;
}

// Like FetchPage for a page newly taken: before the first change a dropped cache means start over,
// after it the failure is raised as damage.
TOMBRIXPage* TOMBRIXIndexFile::FetchNewPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint8_t PageType) {
    TOMBRIXPage* Page = nullptr;
    if (!AllocatePage(Cursor, IndexPos, PageType, Page)) {
        if (FChanging) RaiseIndexCorrupt();
        throw TCacheDropped{};
    }
    return Page;
}

}  // namespace ombrix
