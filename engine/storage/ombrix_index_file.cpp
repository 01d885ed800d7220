// The index file: header, definitions, pages with their key compression, the free-page
// chain, and the B+-tree algorithms (layouts in the header file).
#include "engine/storage/ombrix_index_file.h"

#include <algorithm>
#include <limits>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_password.h"
#include "engine/core/ombrix_version.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

// ---------------------------------------------------------------------------------------
// TOMBRIXIndexHeader

uint32_t TOMBRIXIndexHeader::RootPage(uint32_t Slot) const { return LoadLE32(FBytes + OfsRootPages + 4 * (Slot & 31)); }
void TOMBRIXIndexHeader::SetRootPage(uint32_t Slot, uint32_t Value) {
    StoreLE32(FBytes + OfsRootPages + 4 * (Slot & 31), Value);
}
uint32_t TOMBRIXIndexHeader::DataRootPage(uint32_t Slot) const {
    return LoadLE32(FBytes + OfsDataRootPages + 4 * (Slot & 31));
}
void TOMBRIXIndexHeader::SetDataRootPage(uint32_t Slot, uint32_t Value) {
    StoreLE32(FBytes + OfsDataRootPages + 4 * (Slot & 31), Value);
}

// ---------------------------------------------------------------------------------------
// TOMBRIXIndexDefinition

bool TOMBRIXIndexDefinition::IsEmpty() const {
    for (uint32_t I = 0; I < Size; ++I)
        if (FBytes[I] != 0) return false;
    return true;
}

std::string TOMBRIXIndexDefinition::IndexName() const {
    return LoadShortString(FBytes + OfsIndexName, OMBRIX_MAX_FIELD_NAME_LENGTH);
}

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

void TOMBRIXIndexDefinition::AddKeyField(uint16_t FieldNum, bool Descending) {
    const uint8_t Count = KeyFieldCount();
    if (Count >= OMBRIX_MAX_KEY_FIELDS) return;
    SetKeyField(Count, FieldNum);
    SetKeyDescendingField(Count, Descending);
    SetKeyFieldCount(static_cast<uint8_t>(Count + 1));
}

TOMBRIXIndexDefinition TOMBRIXIndexDefinition::AutoPrimary() {
    TOMBRIXIndexDefinition Definition;
    Definition.SetKeyUnique(true);
    Definition.AddKeyField(OMBRIX_RECORDID_FIELD_NUM);
    Definition.SetKeySize(5);
    return Definition;
}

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

std::string IndexDisplayName(uint32_t IndexPos, const TOMBRIXIndexDefinition& Definition) {
    return IndexPos == OMBRIX_PRIMARY_INDEX_POS ? std::string(OMBRIX_PRIMARY_INDEX_NAME) : Definition.IndexName();
}

bool ValidIndexNameStart(char C) {
    const uint8_t Code = static_cast<uint8_t>(C);
    return (Code >= 'A' && Code <= 'Z') || (Code >= 'a' && Code <= 'z') || Code == '_' || (Code >= 128 && Code <= 254);
}

namespace {

// The smallest entry a page of this layout can hold: what bounds its entry count.
uint32_t MinimumEntrySize(const TOMBRIXPageLayout& Layout) {
    const uint32_t Plain = Layout.KeySize + 4u;
    if (Layout.KeyCompressionType == kcNone) return Plain;
    const uint32_t Dropped = std::min<uint32_t>(Layout.KeySize, 2 * OMBRIX_MAX_COMPRESSED_COUNT);
    return std::min(Plain, Layout.KeySize - Dropped + 5u);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXPage

TOMBRIXPage::TOMBRIXPage(TOMBRIXIndexFile& File, uint32_t Size) : TOMBRIXBuffer(File, Size) {}

void TOMBRIXPage::RaiseCorrupt() const { static_cast<const TOMBRIXIndexFile&>(File()).RaiseIndexCorrupt(); }

void TOMBRIXPage::SetPageType(uint8_t Value) {
    Data()[OfsPageType] = Value;
    SetDirty();
}

uint16_t TOMBRIXPage::GetNumberOfKeys() const { return LoadLE16(Data() + OfsNumberOfKeys); }

void TOMBRIXPage::SetNumberOfKeys(uint16_t Value) {
    StoreLE16(Data() + OfsNumberOfKeys, Value);
    if (Value == 0) FCompressedSize = 0;
    SetDirty();
}

uint32_t TOMBRIXPage::GetLeftNumber() const { return LoadLE32(Data() + OfsLeftNumber); }

void TOMBRIXPage::SetLeftNumber(uint32_t Value) {
    StoreLE32(Data() + OfsLeftNumber, Value);
    SetDirty();
}

uint32_t TOMBRIXPage::GetRightNumber() const { return LoadLE32(Data() + OfsRightNumber); }

void TOMBRIXPage::SetRightNumber(uint32_t Value) {
    StoreLE32(Data() + OfsRightNumber, Value);
    SetDirty();
}

uint32_t TOMBRIXPage::GetCompressedSize() const { return FExpanded ? FCompressedSize : LoadLE16(Data() + OfsCompressedSize); }

void TOMBRIXPage::Reserve(uint32_t Entries) {
    if (Entries <= FCapacity) return;
    FEntries.resize(static_cast<size_t>(Entries) * FStride);
    FCapacity = Entries;
}

void TOMBRIXPage::AllocateBuffer(const TOMBRIXPageLayout& Layout) {
    FLayout = Layout;
    FStride = Layout.KeySize + OMBRIX_PAGE_ENTRY_EXTRA;
    // Room for the most entries the page can hold, and one more while it waits to be split.
    const uint32_t Entries = BufferSize() / std::max<uint32_t>(1, MinimumEntrySize(Layout)) + 2;
    FCapacity = static_cast<uint32_t>(FEntries.size() / FStride);
    Reserve(Entries);
}

void TOMBRIXPage::InitializeEntries(const TOMBRIXPageLayout& Layout, uint8_t PageType) {
    AllocateBuffer(Layout);
    std::memset(Data(), 0, OMBRIX_PAGE_HEADER_SIZE);
    Data()[OfsPageType] = PageType;
    FCompressedSize = 0;
    FExpanded = true;
    SetDirty();
}

bool TOMBRIXPage::SuffixForm(uint32_t Leading) const {
    if (FLayout.KeyUnique || FLayout.KeySize < OMBRIX_KEY_SUFFIX_SIZE + 1) return false;
    if (FLayout.KeyCompressionType == kcTrailing) return true;
    return FLayout.KeySize - Leading >= OMBRIX_KEY_SUFFIX_SIZE + 1;
}

uint32_t TOMBRIXPage::SizeFor(uint32_t Leading, uint32_t Trailing) const {
    switch (FLayout.KeyCompressionType) {
        case kcLeading: return FLayout.KeySize - Leading + 5u;
        case kcTrailing: return FLayout.KeySize - Trailing + 5u;
        case kcBoth: return FLayout.KeySize - Leading - Trailing + 6u;
        default: return FLayout.KeySize + 4u;
    }
}

void TOMBRIXPage::CountBytes(const uint8_t* Prior, const uint8_t* Key, uint8_t& Leading, uint8_t& Trailing) const {
    const uint32_t KeySize = FLayout.KeySize;
    const uint8_t Kind = FLayout.KeyCompressionType;
    uint32_t P = 0;
    if ((Kind == kcLeading || Kind == kcBoth) && Prior != nullptr) {
        const uint32_t Limit = std::min<uint32_t>(OMBRIX_MAX_COMPRESSED_COUNT, KeySize);
        while (P < Limit && Prior[P] == Key[P]) ++P;
    }
    uint32_t S = 0;
    if (Kind == kcTrailing || Kind == kcBoth) {
        // Zeros are dropped from the end of the key, or from just before the suffix; never
        // from the bytes taken over from the prior key.
        const uint32_t End = SuffixForm(P) ? KeySize - OMBRIX_KEY_SUFFIX_SIZE : KeySize;
        while (S < OMBRIX_MAX_COMPRESSED_COUNT && End > P + S && Key[End - S - 1] == 0) ++S;
    }
    Leading = static_cast<uint8_t>(P);
    Trailing = static_cast<uint8_t>(S);
}

uint32_t TOMBRIXPage::Compress(uint32_t KeyCounter) {
    uint8_t* E = Entry(KeyCounter);
    CountBytes(KeyCounter > 1 ? Entry(KeyCounter - 1) : nullptr, E, E[FLayout.KeySize + 8], E[FLayout.KeySize + 9]);
    return EntrySize(KeyCounter);
}

uint32_t TOMBRIXPage::EntrySize(uint32_t KeyCounter) const {
    const uint8_t* E = Entry(KeyCounter);
    return SizeFor(E[FLayout.KeySize + 8], E[FLayout.KeySize + 9]);
}

void TOMBRIXPage::RecountCompressedSize() {
    uint32_t Sum = 0;
    if (Compressed()) {
        const uint32_t Count = GetNumberOfKeys();
        for (uint32_t I = 1; I <= Count; ++I) Sum += Compress(I);
    }
    FCompressedSize = Sum;
    SetDirty();
}

uint32_t TOMBRIXPage::ComputeCompressedSize() const {
    if (!FExpanded || !Compressed()) return 0;
    uint32_t Sum = 0;
    const uint32_t Count = GetNumberOfKeys();
    for (uint32_t I = 1; I <= Count; ++I) {
        uint8_t P = 0;
        uint8_t S = 0;
        CountBytes(I > 1 ? Entry(I - 1) : nullptr, Entry(I), P, S);
        Sum += SizeFor(P, S);
    }
    return Sum;
}

uint32_t TOMBRIXPage::GetRecordNumber(uint32_t KeyCounter) const { return LoadLE32(Entry(KeyCounter) + FLayout.KeySize); }

void TOMBRIXPage::SetRecordNumber(uint32_t KeyCounter, uint32_t Value) {
    StoreLE32(Entry(KeyCounter) + FLayout.KeySize, Value);
    SetDirty();
}

void TOMBRIXPage::InsertKey(const uint8_t* Key, uint32_t Value, uint32_t LowerKeyCount, uint32_t& KeyCounter) {
    const uint32_t Count = GetNumberOfKeys();
    if (!FExpanded || KeyCounter > Count || Count >= 0xFFFF) RaiseCorrupt();
    std::vector<uint8_t> Own;
    if (Key >= FEntries.data() && Key < FEntries.data() + FEntries.size()) {
        // A key of this very page: keep a copy, the array may move.
        Own.assign(Key, Key + FLayout.KeySize);
        Key = Own.data();
    }
    Reserve(Count + 1);
    const uint32_t At = KeyCounter + 1;  // the new entry's position
    uint32_t OldSuccessor = 0;
    if (Compressed() && At <= Count) OldSuccessor = EntrySize(At);
    uint8_t* E = Entry(At);
    if (At <= Count) std::memmove(E + FStride, E, static_cast<size_t>(Count - KeyCounter) * FStride);
    std::memmove(E, Key, FLayout.KeySize);
    StoreLE32(E + FLayout.KeySize, Value);
    StoreLE32(E + FLayout.KeySize + 4, IsUpper() && !FLayout.NoKeyStatistics ? LowerKeyCount : 0);
    E[FLayout.KeySize + 8] = 0;
    E[FLayout.KeySize + 9] = 0;
    StoreLE16(Data() + OfsNumberOfKeys, static_cast<uint16_t>(Count + 1));
    if (Compressed()) {
        uint32_t Size = FCompressedSize - OldSuccessor + Compress(At);
        if (At <= Count) Size += Compress(At + 1);
        FCompressedSize = Size;
    }
    KeyCounter = At;
    SetDirty();
}

void TOMBRIXPage::UpdateKey(const uint8_t* Key, uint32_t KeyCounter) {
    const uint32_t Count = GetNumberOfKeys();
    if (!FExpanded || KeyCounter < 1 || KeyCounter > Count) RaiseCorrupt();
    if (Compressed()) {
        uint32_t Size = FCompressedSize - EntrySize(KeyCounter);
        if (KeyCounter < Count) Size -= EntrySize(KeyCounter + 1);
        std::memmove(Entry(KeyCounter), Key, FLayout.KeySize);
        Size += Compress(KeyCounter);
        if (KeyCounter < Count) Size += Compress(KeyCounter + 1);
        FCompressedSize = Size;
    } else {
        std::memmove(Entry(KeyCounter), Key, FLayout.KeySize);
    }
    SetDirty();
}

void TOMBRIXPage::DeleteKey(uint32_t& KeyCounter) {
    const uint32_t Count = GetNumberOfKeys();
    if (!FExpanded || KeyCounter < 1 || KeyCounter > Count) RaiseCorrupt();
    uint32_t Size = FCompressedSize;
    if (Compressed()) {
        Size -= EntrySize(KeyCounter);
        if (KeyCounter < Count) Size -= EntrySize(KeyCounter + 1);
    }
    uint8_t* E = Entry(KeyCounter);
    if (KeyCounter < Count) std::memmove(E, E + FStride, static_cast<size_t>(Count - KeyCounter) * FStride);
    StoreLE16(Data() + OfsNumberOfKeys, static_cast<uint16_t>(Count - 1));
    if (Compressed()) {
        if (KeyCounter < Count) Size += Compress(KeyCounter);
        FCompressedSize = Count - 1 == 0 ? 0 : Size;
    }
    if (KeyCounter > Count - 1) KeyCounter = Count - 1;
    SetDirty();
}

uint32_t TOMBRIXPage::GetLowerKeyCount(uint32_t KeyCounter) const {
    if (IsLeaf()) return 1;
    return LoadLE32(Entry(KeyCounter) + FLayout.KeySize + 4);
}

void TOMBRIXPage::SetLowerKeyCount(uint32_t KeyCounter, uint32_t Value) {
    if (IsLeaf() || FLayout.NoKeyStatistics) return;
    StoreLE32(Entry(KeyCounter) + FLayout.KeySize + 4, Value);
    SetDirty();
}

void TOMBRIXPage::IncLowerKeyCount(uint32_t KeyCounter) {
    SetLowerKeyCount(KeyCounter, GetLowerKeyCount(KeyCounter) + 1);
}

void TOMBRIXPage::DecLowerKeyCount(uint32_t KeyCounter) {
    SetLowerKeyCount(KeyCounter, GetLowerKeyCount(KeyCounter) - 1);
}

uint32_t TOMBRIXPage::GetTotalLowerKeyCount() const {
    const uint32_t Count = GetNumberOfKeys();
    if (IsLeaf()) return Count;
    uint32_t Sum = 0;
    for (uint32_t I = 1; I <= Count; ++I) Sum += LoadLE32(Entry(I) + FLayout.KeySize + 4);
    return Sum;
}

uint32_t TOMBRIXPage::GetPageKeyCount(uint32_t KeyCounter) const {
    if (IsLeaf()) return KeyCounter > 0 ? KeyCounter - 1 : 0;
    uint32_t Sum = 0;
    for (uint32_t I = 1; I < KeyCounter; ++I) Sum += LoadLE32(Entry(I) + FLayout.KeySize + 4);
    return Sum;
}

uint32_t TOMBRIXPage::GetMaximumKeys() const {
    const uint32_t Size = BufferSize();
    if (IsUpper()) return Size / (FLayout.KeySize + (FLayout.NoKeyStatistics ? 4u : 8u));
    if (FLayout.KeyCompressionType == kcNone) return Size / (FLayout.KeySize + 4u);
    return Size / std::max<uint32_t>(1, MinimumEntrySize(FLayout));
}

bool TOMBRIXPage::PageDataOverflowed() const {
    if (Compressed()) return FCompressedSize > BufferSize();
    return GetNumberOfKeys() > GetMaximumKeys();
}

void TOMBRIXPage::MoveEntriesTo(uint32_t First, uint32_t Count, TOMBRIXPage& Target, uint32_t After) {
    const uint32_t Have = GetNumberOfKeys();
    const uint32_t TargetHave = Target.GetNumberOfKeys();
    if (&Target == this || !FExpanded || !Target.FExpanded || !(FLayout == Target.FLayout) || First < 1 ||
        First + Count - 1 > Have || After > TargetHave || TargetHave + Count > 0xFFFF)
        RaiseCorrupt();
    if (Count == 0) return;
    Target.Reserve(TargetHave + Count);
    uint8_t* Gap = Target.FEntries.data() + static_cast<size_t>(After) * FStride;
    if (After < TargetHave) std::memmove(Gap + static_cast<size_t>(Count) * FStride, Gap, static_cast<size_t>(TargetHave - After) * FStride);
    std::memcpy(Gap, Entry(First), static_cast<size_t>(Count) * FStride);
    const uint32_t Behind = Have - (First + Count - 1);
    if (Behind > 0) std::memmove(Entry(First), Entry(First + Count), static_cast<size_t>(Behind) * FStride);
    StoreLE16(Target.Data() + OfsNumberOfKeys, static_cast<uint16_t>(TargetHave + Count));
    StoreLE16(Data() + OfsNumberOfKeys, static_cast<uint16_t>(Have - Count));
    if (Compressed()) RecountCompressedSize();
    if (Target.Compressed()) Target.RecountCompressedSize();
    SetDirty();
    Target.SetDirty();
}

void TOMBRIXPage::Expand(const TOMBRIXPageLayout& Layout) {
    if (FExpanded) {
        if (FLayout == Layout) return;
        // Read for another index: the image must first hold what this one changed.
        if (IsDirty()) EncodeTo(Data());
        FExpanded = false;
    }
    const uint8_t Type = GetPageType();
    if (Type > ptRootLeaf || Layout.KeySize == 0 || Layout.KeySize > OMBRIX_MAX_KEY_SIZE ||
        Layout.KeyCompressionType > kcBoth)
        RaiseCorrupt();
    AllocateBuffer(Layout);
    const uint32_t Count = GetNumberOfKeys();
    const uint32_t KeySize = Layout.KeySize;
    const uint32_t Available = BufferSize();
    const uint8_t* Source = RawData();
    FCompressedSize = 0;
    if (Count > FCapacity) RaiseCorrupt();

    const bool Upper = IsUpperPageType(Type);
    if (Upper || Layout.KeyCompressionType == kcNone) {
        const bool Counts = Upper && !Layout.NoKeyStatistics;
        const uint32_t DiskSize = KeySize + 4u + (Counts ? 4u : 0u);
        if (static_cast<uint64_t>(Count) * DiskSize > Available) RaiseCorrupt();
        for (uint32_t I = 1; I <= Count; ++I) {
            uint8_t* E = Entry(I);
            std::memcpy(E, Source, KeySize + 4u);
            if (Counts)
                std::memcpy(E + KeySize + 4, Source + KeySize + 4, 4);
            else
                std::memset(E + KeySize + 4, 0, 4);
            E[KeySize + 8] = 0;
            E[KeySize + 9] = 0;
            Source += DiskSize;
        }
        FExpanded = true;
        return;
    }

    // A compressed leaf: each entry is rebuilt from its stored bytes and its predecessor.
    const uint8_t Kind = Layout.KeyCompressionType;
    uint32_t Pos = 0;
    for (uint32_t I = 1; I <= Count; ++I) {
        const uint32_t Counts = Kind == kcBoth ? 2u : 1u;
        if (Pos + Counts > Available) RaiseCorrupt();
        uint32_t P = 0;
        uint32_t S = 0;
        if (Kind == kcLeading) P = Source[Pos];
        if (Kind == kcTrailing) S = Source[Pos];
        if (Kind == kcBoth) {
            P = Source[Pos];
            S = Source[Pos + 1];
        }
        Pos += Counts;
        if (P > KeySize || S > KeySize || P + S > KeySize || (I == 1 && P != 0)) RaiseCorrupt();
        uint8_t* E = Entry(I);
        if (P > 0) std::memcpy(E, Entry(I - 1), P);
        const bool Suffix = (Kind == kcTrailing || Kind == kcBoth) && SuffixForm(P);
        if (Suffix) {
            // Key bytes up to the dropped zeros, then the zeros, then the suffix.
            if (S > KeySize - OMBRIX_KEY_SUFFIX_SIZE - P) RaiseCorrupt();
            const uint32_t Middle = KeySize - OMBRIX_KEY_SUFFIX_SIZE - S - P;
            if (Pos + Middle + OMBRIX_KEY_SUFFIX_SIZE + 4 > Available) RaiseCorrupt();
            std::memcpy(E + P, Source + Pos, Middle);
            std::memset(E + P + Middle, 0, S);
            std::memcpy(E + KeySize - OMBRIX_KEY_SUFFIX_SIZE, Source + Pos + Middle, OMBRIX_KEY_SUFFIX_SIZE);
            Pos += Middle + OMBRIX_KEY_SUFFIX_SIZE;
        } else {
            const uint32_t Stored = KeySize - P - S;
            if (Pos + Stored + 4 > Available) RaiseCorrupt();
            std::memcpy(E + P, Source + Pos, Stored);
            std::memset(E + KeySize - S, 0, S);
            Pos += Stored;
        }
        std::memcpy(E + KeySize, Source + Pos, 4);
        Pos += 4;
        std::memset(E + KeySize + 4, 0, 4);
        E[KeySize + 8] = static_cast<uint8_t>(P);
        E[KeySize + 9] = static_cast<uint8_t>(S);
    }
    FCompressedSize = Pos;
    FExpanded = true;
}

void TOMBRIXPage::EncodeTo(uint8_t* Target) const {
    if (Target != Data()) std::memcpy(Target, Data(), OMBRIX_PAGE_HEADER_SIZE);
    if (!FExpanded) {
        if (Target != Data()) std::memcpy(Target, Data(), Size());
        return;
    }
    const uint32_t Count = GetNumberOfKeys();
    const uint32_t KeySize = FLayout.KeySize;
    const uint32_t Available = BufferSize();
    uint8_t* Out = Target + OMBRIX_PAGE_HEADER_SIZE;
    uint32_t Pos = 0;
    const bool Upper = IsUpper();
    if (Upper || FLayout.KeyCompressionType == kcNone || !IsLeaf()) {
        const bool Counts = Upper && !FLayout.NoKeyStatistics;
        const uint32_t DiskSize = KeySize + 4u + (Counts ? 4u : 0u);
        if (static_cast<uint64_t>(Count) * DiskSize > Available) RaiseCorrupt();
        for (uint32_t I = 1; I <= Count; ++I) {
            std::memcpy(Out + Pos, Entry(I), DiskSize);
            Pos += DiskSize;
        }
        StoreLE16(Target + OfsCompressedSize, 0);
    } else {
        const uint8_t Kind = FLayout.KeyCompressionType;
        if (FCompressedSize > Available) RaiseCorrupt();
        for (uint32_t I = 1; I <= Count; ++I) {
            const uint8_t* E = Entry(I);
            const uint32_t P = E[KeySize + 8];
            const uint32_t S = E[KeySize + 9];
            if (Pos + SizeFor(P, S) > Available) RaiseCorrupt();
            if (Kind == kcLeading || Kind == kcBoth) Out[Pos++] = static_cast<uint8_t>(P);
            if (Kind == kcTrailing || Kind == kcBoth) Out[Pos++] = static_cast<uint8_t>(S);
            const bool Suffix = Kind != kcLeading && SuffixForm(P);
            if (Suffix) {
                const uint32_t Middle = KeySize - OMBRIX_KEY_SUFFIX_SIZE - S - P;
                std::memcpy(Out + Pos, E + P, Middle);
                Pos += Middle;
                std::memcpy(Out + Pos, E + KeySize - OMBRIX_KEY_SUFFIX_SIZE, OMBRIX_KEY_SUFFIX_SIZE);
                Pos += OMBRIX_KEY_SUFFIX_SIZE;
            } else {
                const uint32_t Stored = KeySize - P - S;
                std::memcpy(Out + Pos, E + P, Stored);
                Pos += Stored;
            }
            std::memcpy(Out + Pos, E + KeySize, 4);
            Pos += 4;
        }
        StoreLE16(Target + OfsCompressedSize, static_cast<uint16_t>(Pos));
    }
    std::memset(Out + Pos, 0, Available - Pos);
}

void TOMBRIXPage::UseRaw() {
    if (!FExpanded) return;
    if (IsDirty()) EncodeTo(Data());
    FExpanded = false;
}

void TOMBRIXPage::Copy(const TOMBRIXBuffer& Source) {
    if (Source.Size() == Size()) {
        Source.CopyToBuffer(Data());
    } else {
        TOMBRIXBuffer::Copy(Source);
    }
    FExpanded = false;
}

void TOMBRIXPage::CopyBuffer(const uint8_t* Source) {
    TOMBRIXBuffer::CopyBuffer(Source);
    FExpanded = false;
}

void TOMBRIXPage::CopyToBuffer(uint8_t* Target) const {
    if (FExpanded) {
        EncodeTo(Target);
    } else {
        TOMBRIXBuffer::CopyToBuffer(Target);
    }
}

void TOMBRIXPage::Initialize() {
    TOMBRIXBuffer::Initialize();
    FExpanded = false;
    FCompressedSize = 0;
}

bool TOMBRIXPage::Read(const uint8_t* ReadBuffer) {
    if (!TOMBRIXBuffer::Read(ReadBuffer)) return false;
    FExpanded = false;
    return true;
}

void TOMBRIXPage::Write(uint8_t* WriteBuffer) {
    if (FExpanded) EncodeTo(Data());
    TOMBRIXBuffer::Write(WriteBuffer);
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
                               .IndexName = IndexDisplayName(IndexPos, FDefinitions[IndexPos & 31])});
}

void TOMBRIXIndexFile::RaiseBuffersCorrupt() { RaiseIndexCorrupt(); }

void TOMBRIXIndexFile::SetIndexPageSize(uint32_t Value) {
    FreeBuffers();
    FIndexPageSize = Value;
}

void TOMBRIXIndexFile::SetTableStructure(const TOMBRIXFieldDefinition* Fields, uint16_t FieldCount, uint32_t LocaleID) {
    FFields.assign(Fields, Fields + FieldCount);
    FLocaleID = LocaleID;
    RebuildLayouts();
}

void TOMBRIXIndexFile::RebuildLayout(uint32_t IndexPos) {
    const TOMBRIXIndexDefinition& Definition = FDefinitions[IndexPos];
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
    if (PageNumber == 0 || PageNumber > GetIOBlocksUsed()) RaiseIndexCorrupt();
}

// --- Definitions -----------------------------------------------------------------------------

void TOMBRIXIndexFile::SetIndexDefinition(uint32_t IndexPos, const TOMBRIXIndexDefinition& Buffer) {
    CheckIndexPos(IndexPos);
    TOMBRIXIndexDefinition& Definition = FDefinitions[IndexPos];
    Definition.Clear();
    // Name, key size, the flags, the key fields and the statistics mark; the work flag of
    // restructuring starts cleared and the reserved tail zero.
    std::memcpy(Definition.Bytes(), Buffer.Bytes(), TOMBRIXIndexDefinition::OfsIndexChanged);
    Definition.SetIndexName(Buffer.IndexName());
    Definition.SetIndexChanged(false);
    Definition.SetRemoveIndex(Buffer.RemoveIndex());
    FHeader.SetRootPage(IndexPos, 0);
    FHeader.SetIsDirty(true);
    FIndexesAreDirty = true;
    RebuildLayout(IndexPos);
}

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
        if (FieldNum >= 1 && FieldNum <= Fields.size() && Fields[FieldNum - 1u].IsBlob()) return FieldNum;
    }
    return 0;
}

}  // namespace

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
    if (!FFields.empty() && ComputeKeySize(Definition, FFields.data(), static_cast<uint32_t>(FFields.size()), KeySize) == klOK) {
        Definition.SetKeySize(static_cast<uint16_t>(KeySize));
    } else if (!NewIndexDefinition.KeyUnique() && Definition.KeySize() > OMBRIX_KEY_SUFFIX_SIZE) {
        Definition.SetKeySize(static_cast<uint16_t>(Definition.KeySize() - OMBRIX_KEY_SUFFIX_SIZE));
    }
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
    const uint32_t Slot = FHeader.IndexCount() + 1u;
    SetIndexCount(static_cast<uint8_t>(Slot));
    SetIndexDefinition(Slot, Definition);
    SetRootPageNumber(Slot, 0);
    SetDataRootPageNumber(Slot, 0);
    return Slot;
}

void TOMBRIXIndexFile::DeleteIndex(uint32_t IndexPos, bool AdjustIndexDefinitions) {
    CheckIndexPos(IndexPos);
    const uint32_t Count = FHeader.IndexCount();
    if (IndexPos >= 1 && IndexPos <= Count && IndexPos <= OMBRIX_MAX_SECONDARY_INDEXES && AdjustIndexDefinitions) {
        // The later secondary indexes move down one slot with their pages.
        for (uint32_t I = IndexPos; I < OMBRIX_MAX_SECONDARY_INDEXES; ++I) {
            FDefinitions[I] = FDefinitions[I + 1];
            FHeader.SetRootPage(I, FHeader.RootPage(I + 1));
            FHeader.SetDataRootPage(I, FHeader.DataRootPage(I + 1));
        }
        FDefinitions[OMBRIX_MAX_SECONDARY_INDEXES].Clear();
        FHeader.SetRootPage(OMBRIX_MAX_SECONDARY_INDEXES, 0);
        FHeader.SetDataRootPage(OMBRIX_MAX_SECONDARY_INDEXES, 0);
        FHeader.SetIndexCount(static_cast<uint8_t>(Count - 1));
        FIndexesAreDirty = true;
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
// Pages of the tree

namespace {

// Thrown inside the tree machinery when change detection dropped the cache before a key
// operation changed anything; the public operations answer it as "start over".
struct TCacheDropped {};

// Holds one page in use and hands it back when it goes, unless change detection dropped the
// cache meanwhile (the page is gone then).
class TPageRef {
public:
    explicit TPageRef(TOMBRIXIndexFile& File, TOMBRIXPage* Page = nullptr) : FFile(File) { Reset(Page); }
    ~TPageRef() { Release(); }
    TPageRef(const TPageRef&) = delete;
    TPageRef& operator=(const TPageRef&) = delete;

    void Reset(TOMBRIXPage* Page) {
        Release();
        FPage = Page;
        FHeldAt = FFile.DropCount();
    }
    void Release() {
        TOMBRIXPage* Page = FPage;
        FPage = nullptr;
        if (Page != nullptr && FHeldAt == FFile.DropCount()) FFile.PutPage(Page);
    }
    TOMBRIXPage* Get() const { return FPage; }
    // Hands the hold over to the caller.
    TOMBRIXPage* Detach() {
        TOMBRIXPage* Page = FPage;
        FPage = nullptr;
        return Page;
    }
    TOMBRIXPage* operator->() const { return FPage; }
    TOMBRIXPage& operator*() const { return *FPage; }

private:
    TOMBRIXIndexFile& FFile;
    TOMBRIXPage* FPage = nullptr;
    uint32_t FHeldAt = 0;
};

// Marks a key operation as changing pages from the point it is set, for the rest of the
// operation.
class TChangingGuard {
public:
    explicit TChangingGuard(bool& Flag) : FFlag(Flag) { FFlag = false; }
    ~TChangingGuard() { FFlag = false; }
    TChangingGuard(const TChangingGuard&) = delete;
    TChangingGuard& operator=(const TChangingGuard&) = delete;

private:
    bool& FFlag;
};

}  // namespace

// The descent path of a key operation: per level the page and the entry followed (on the
// leaf: the entry's position), and the keys counted before the leaf.
struct TOMBRIXIndexFile::TPath {
    uint32_t Depth = 0;
    uint32_t Pages[OMBRIX_MAX_INDEX_DEPTH] = {};
    uint32_t KeyCounters[OMBRIX_MAX_INDEX_DEPTH] = {};
    uint32_t Sequence = 0;

    bool Holds(uint32_t PageNumber) const {
        for (uint32_t I = 0; I < Depth; ++I)
            if (Pages[I] == PageNumber) return true;
        return false;
    }
};

const TOMBRIXPageLayout& TOMBRIXIndexFile::CheckedPageLayout(uint32_t IndexPos) const {
    CheckIndexPos(IndexPos);
    const TOMBRIXPageLayout& Layout = FPageLayouts[IndexPos];
    // A page must hold at least three keys.
    if (Layout.KeySize == 0 || Layout.KeySize > OMBRIX_MAX_KEY_SIZE || Layout.KeySize > GetBufferSize() / 3 ||
        Layout.KeyCompressionType > kcBoth)
        RaiseIndexCorrupt();
    return Layout;
}

bool TOMBRIXIndexFile::GetPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t PageNumber, TOMBRIXPage*& Page) {
    Page = nullptr;
    const TOMBRIXPageLayout& Layout = CheckedPageLayout(IndexPos);
    CheckTreePageNumber(PageNumber);
    TOMBRIXBuffer* Buffer = nullptr;
    if (!GetBuffer(Cursor, IndexPos, PageNumber, false, rdNone, Buffer)) {
        ++FDropCount;
        return false;
    }
    TOMBRIXPage* Result = static_cast<TOMBRIXPage*>(Buffer);
    try {
        Result->Expand(Layout);
    } catch (...) {
        PutBuffer(Result);
        throw;
    }
    Page = Result;
    return true;
}

TOMBRIXPage* TOMBRIXIndexFile::FetchRawPage(TOMBRIXCursor* Cursor, uint32_t PageNumber) {
    CheckTreePageNumber(PageNumber);
    TOMBRIXBuffer* Buffer = nullptr;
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

TOMBRIXPage* TOMBRIXIndexFile::FetchNewPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint8_t PageType) {
    TOMBRIXPage* Page = nullptr;
    if (!AllocatePage(Cursor, IndexPos, PageType, Page)) {
        if (FChanging) RaiseIndexCorrupt();
        throw TCacheDropped{};
    }
    return Page;
}

// ---------------------------------------------------------------------------------------
// Searching pages

uint32_t TOMBRIXIndexFile::SearchUpper(const TOMBRIXKeyLayout& Layout, const TOMBRIXPage& Page,
                                       const uint8_t* Key) const {
    // The last entry whose key is not above Key: its subtree is where Key belongs (the
    // first entry when Key lies below them all).
    uint32_t Low = 1;
    uint32_t High = Page.GetNumberOfKeys();
    uint32_t Result = 1;
    while (Low <= High) {
        const uint32_t Middle = Low + (High - Low) / 2;
        if (Layout.Compare(Page.GetKey(Middle), Key) <= 0) {
            Result = Middle;
            Low = Middle + 1;
        } else {
            High = Middle - 1;
        }
    }
    return Result;
}

uint32_t TOMBRIXIndexFile::SearchLeaf(const TOMBRIXKeyLayout& Layout, const TOMBRIXPage& Page, const uint8_t* Key,
                                      bool& Found) const {
    // The last entry not above Key (0 when Key lies below every entry), and whether it
    // equals Key.
    Found = false;
    uint32_t Low = 1;
    uint32_t High = Page.GetNumberOfKeys();
    uint32_t Result = 0;
    while (Low <= High) {
        const uint32_t Middle = Low + (High - Low) / 2;
        const int Order = Layout.Compare(Page.GetKey(Middle), Key);
        if (Order == 0) {
            Found = true;
            return Middle;
        }
        if (Order < 0) {
            Result = Middle;
            Low = Middle + 1;
        } else {
            High = Middle - 1;
        }
    }
    return Result;
}

TOMBRIXPage* TOMBRIXIndexFile::Descend(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key, TPath& Path) {
    Path.Depth = 0;
    Path.Sequence = 0;
    const TOMBRIXKeyLayout& Layout = FKeyLayouts[IndexPos];
    uint32_t PageNumber = GetRootPageNumber(IndexPos);
    for (uint32_t Level = 0;; ++Level) {
        if (Level >= OMBRIX_MAX_INDEX_DEPTH) RaiseIndexCorrupt();
        TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
        const uint8_t Type = Page->GetPageType();
        if ((Level == 0) != IsRootPageType(Type) || Page->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
        Path.Pages[Level] = PageNumber;
        Path.Depth = Level + 1;
        if (Page->IsLeaf()) {
            Path.KeyCounters[Level] = 0;
            return Page.Detach();  // the caller takes over the hold
        }
        const uint32_t Entry = SearchUpper(Layout, *Page, Key);
        Path.KeyCounters[Level] = Entry;
        Path.Sequence += Page->GetPageKeyCount(Entry);
        PageNumber = Page->GetRecordNumber(Entry);
        CheckTreePageNumber(PageNumber);
    }
}

void TOMBRIXIndexFile::PropagateFirstKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, TPath& Path, uint32_t Level) {
    const uint32_t KeySize = FPageLayouts[IndexPos].KeySize;
    uint8_t* First = FScratch.data();
    while (Level > 0) {
        {
            TPageRef Child(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level]));
            if (Child->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
            std::memcpy(First, Child->GetKey(1), KeySize);
        }
        TPageRef Parent(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level - 1]));
        const uint32_t Entry = Path.KeyCounters[Level - 1];
        Parent->UpdateKey(First, Entry);
        if (Entry != 1) return;
        --Level;
    }
}

// ---------------------------------------------------------------------------------------
// Insertion

bool TOMBRIXIndexFile::InsertKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key, uint32_t RecordNumber) {
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        if (GetRootPageNumber(IndexPos) == 0) {
            // The first key: a root that is also a leaf.
            TPageRef Root(*this, FetchNewPage(Cursor, IndexPos, ptRootLeaf));
            FChanging = true;
            uint32_t At = 0;
            Root->InsertKey(Key, RecordNumber, 0, At);
            SetRootPageNumber(IndexPos, Root->Number());
            return true;
        }
        TPath Path;
        TPageRef Leaf(*this, Descend(Cursor, IndexPos, Key, Path));
        bool Found = false;
        uint32_t At = SearchLeaf(FKeyLayouts[IndexPos], *Leaf, Key, Found);
        if (Found) {
            // The words of a record are each indexed once; a second insertion is no change.
            if (IndexPos == OMBRIX_TEXT_INDEX_POS) return true;
            RaiseIndexError(OMBRIX_KEYVIOL, IndexPos);
        }
        FChanging = true;
        const uint32_t LeafLevel = Path.Depth - 1;
        if (!FPageLayouts[IndexPos].NoKeyStatistics) {
            for (uint32_t Level = 0; Level < LeafLevel; ++Level) {
                TPageRef Upper(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level]));
                Upper->IncLowerKeyCount(Path.KeyCounters[Level]);
            }
        }
        Leaf->InsertKey(Key, RecordNumber, 0, At);
        Path.KeyCounters[LeafLevel] = At;
        // The leaf stays held until it is split: a page that holds more than it can store
        // must not be written back by a flush the cache runs meanwhile.
        if (At == 1) PropagateFirstKey(Cursor, IndexPos, Path, LeafLevel);
        if (Leaf->PageDataOverflowed()) SplitPage(Cursor, IndexPos, Path, LeafLevel);
        return true;
    } catch (const TCacheDropped&) {
        return false;
    }
}

void TOMBRIXIndexFile::ShiftCompressed(TOMBRIXPage& Left, TOMBRIXPage& Right) {
    const uint32_t Limit = Left.BufferSize();
    // Entries move one at a time across the split until both halves fit.
    while (Left.GetCompressedSize() > Limit) {
        if (Left.GetNumberOfKeys() <= 1) RaiseIndexCorrupt();
        Left.MoveEntriesTo(Left.GetNumberOfKeys(), 1, Right, 0);
    }
    while (Right.GetCompressedSize() > Limit) {
        if (Right.GetNumberOfKeys() <= 1) RaiseIndexCorrupt();
        Right.MoveEntriesTo(1, 1, Left, Left.GetNumberOfKeys());
        if (Left.GetCompressedSize() > Limit) RaiseIndexCorrupt();
    }
}

void TOMBRIXIndexFile::SplitPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, TPath& Path, uint32_t Level) {
    TPageRef Old(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level]));
    const bool WasRoot = IsRootPageType(Old->GetPageType());
    if (WasRoot && Level != 0) RaiseTableError(OMBRIX_TABLEFULL);
    if (!WasRoot && Level == 0) RaiseIndexCorrupt();
    const bool Leaf = Old->IsLeaf();
    const uint32_t Count = Old->GetNumberOfKeys();
    if (Count < 2) RaiseIndexCorrupt();

    TPageRef New(*this, FetchNewPage(Cursor, IndexPos, Leaf ? ptLeaf : ptInternal));
    if (New->Number() == Old->Number() || Path.Holds(New->Number())) RaiseIndexCorrupt();
    // The first n - n div 2 entries stay, the others move to the new page on the right.
    const uint32_t Stay = Count - Count / 2;
    Old->MoveEntriesTo(Stay + 1, Count - Stay, *New, 0);
    Old->SetPageType(Leaf ? ptLeaf : ptInternal);
    const uint32_t OldRight = Old->GetRightNumber();
    New->SetLeftNumber(Old->Number());
    New->SetRightNumber(OldRight);
    Old->SetRightNumber(New->Number());
    if (OldRight != 0) {
        if (OldRight == Old->Number() || OldRight == New->Number()) RaiseIndexCorrupt();
        TPageRef Right(*this, FetchPage(Cursor, IndexPos, OldRight));
        Right->SetLeftNumber(New->Number());
    }
    if (Leaf && FPageLayouts[IndexPos].KeyCompressionType != kcNone) ShiftCompressed(*Old, *New);

    if (WasRoot) {
        // The tree grows by one level: a new root over the two halves.
        TPageRef Root(*this, FetchNewPage(Cursor, IndexPos, ptRoot));
        if (Root->Number() == Old->Number() || Root->Number() == New->Number()) RaiseIndexCorrupt();
        uint32_t At = 0;
        Root->InsertKey(Old->GetKey(1), Old->Number(), Old->GetTotalLowerKeyCount(), At);
        Root->InsertKey(New->GetKey(1), New->Number(), New->GetTotalLowerKeyCount(), At);
        Old->SetLeftNumber(0);
        SetRootPageNumber(IndexPos, Root->Number());
        return;
    }
    TPageRef Parent(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level - 1]));
    if (Parent->Number() == New->Number()) RaiseIndexCorrupt();
    uint32_t At = Path.KeyCounters[Level - 1];
    if (At < 1 || At > Parent->GetNumberOfKeys()) RaiseIndexCorrupt();
    Parent->SetLowerKeyCount(At, Old->GetTotalLowerKeyCount());
    Parent->InsertKey(New->GetKey(1), New->Number(), New->GetTotalLowerKeyCount(), At);
    New.Release();
    Old.Release();
    // The parent stays held while it is split in turn (see InsertKey).
    if (Parent->PageDataOverflowed()) SplitPage(Cursor, IndexPos, Path, Level - 1);
}

// ---------------------------------------------------------------------------------------
// Deletion

bool TOMBRIXIndexFile::DeleteKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key) {
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        if (GetRootPageNumber(IndexPos) == 0) RaiseIndexCorrupt();
        TPath Path;
        TPageRef Leaf(*this, Descend(Cursor, IndexPos, Key, Path));
        bool Found = false;
        uint32_t At = SearchLeaf(FKeyLayouts[IndexPos], *Leaf, Key, Found);
        if (!Found) RaiseIndexCorrupt();
        FChanging = true;
        const uint32_t LeafLevel = Path.Depth - 1;
        if (!FPageLayouts[IndexPos].NoKeyStatistics) {
            for (uint32_t Level = 0; Level < LeafLevel; ++Level) {
                TPageRef Upper(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level]));
                Upper->DecLowerKeyCount(Path.KeyCounters[Level]);
            }
        }
        const uint32_t Deleted = At;
        Leaf->DeleteKey(At);
        if (Leaf->GetNumberOfKeys() > 0) {
            if (Deleted == 1) PropagateFirstKey(Cursor, IndexPos, Path, LeafLevel);
            // A compressed leaf can grow by a deletion: the successor of the deleted entry
            // may share fewer leading bytes with its new predecessor than the deleted
            // entry saved by its own compression. Such a leaf is split as after an insertion.
            if (Leaf->PageDataOverflowed()) SplitPage(Cursor, IndexPos, Path, LeafLevel);
            return true;
        }
        if (LeafLevel == 0) {
            // The last key of the index: the root goes to the free chain.
            FreePage(*Leaf);
            SetRootPageNumber(IndexPos, 0);
            return true;
        }
        // An empty leaf leaves its level and its parent.
        UnlinkPage(Cursor, IndexPos, *Leaf);
        FreePage(*Leaf);
        Leaf.Release();
        RemoveUpperEntry(Cursor, IndexPos, Path, LeafLevel - 1);
        return true;
    } catch (const TCacheDropped&) {
        return false;
    }
}

bool TOMBRIXIndexFile::ReplaceKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* OldKey,
                                  const uint8_t* NewKey, uint32_t RecordNumber) {
    if (!DeleteKey(Cursor, IndexPos, OldKey)) return false;
    if (!InsertKey(Cursor, IndexPos, NewKey, RecordNumber)) RaiseIndexCorrupt();
    return true;
}

void TOMBRIXIndexFile::UnlinkPage(TOMBRIXCursor* Cursor, uint32_t IndexPos, TOMBRIXPage& Page) {
    const uint32_t Left = Page.GetLeftNumber();
    const uint32_t Right = Page.GetRightNumber();
    if (Left == Page.Number() || Right == Page.Number()) RaiseIndexCorrupt();
    if (Left != 0) {
        TPageRef Neighbour(*this, FetchPage(Cursor, IndexPos, Left));
        Neighbour->SetRightNumber(Right);
    }
    if (Right != 0) {
        TPageRef Neighbour(*this, FetchPage(Cursor, IndexPos, Right));
        Neighbour->SetLeftNumber(Left);
    }
    Page.SetLeftNumber(0);
}

void TOMBRIXIndexFile::RemoveUpperEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, TPath& Path, uint32_t Level) {
    TPageRef Page(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level]));
    if (!Page->IsUpper()) RaiseIndexCorrupt();
    const uint32_t Entry = Path.KeyCounters[Level];
    uint32_t At = Entry;
    Page->DeleteKey(At);
    const uint32_t Count = Page->GetNumberOfKeys();
    if (Level == 0) {
        if (Count == 1) {
            // A root with one entry gives way to its only child.
            const uint32_t ChildNumber = Page->GetRecordNumber(1);
            if (ChildNumber == Page->Number()) RaiseIndexCorrupt();
            TPageRef Child(*this, FetchPage(Cursor, IndexPos, ChildNumber));
            Child->SetPageType(Child->IsLeaf() ? ptRootLeaf : ptRoot);
            Child->SetLeftNumber(0);
            Child->SetRightNumber(0);
            SetRootPageNumber(IndexPos, ChildNumber);
            FreePage(*Page);
        } else if (Count == 0) {
            FreePage(*Page);
            SetRootPageNumber(IndexPos, 0);
        }
        return;
    }
    if (Count == 0) {
        // Nothing left below this page: it leaves its level like an empty leaf.
        UnlinkPage(Cursor, IndexPos, *Page);
        FreePage(*Page);
        Page.Release();
        RemoveUpperEntry(Cursor, IndexPos, Path, Level - 1);
        return;
    }
    const bool Underfull = Count * 2 < Page->GetMaximumKeys();
    Page.Release();
    if (Entry == 1) PropagateFirstKey(Cursor, IndexPos, Path, Level);
    if (Underfull) RebalanceUpper(Cursor, IndexPos, Path, Level);
}

void TOMBRIXIndexFile::RebalanceUpper(TOMBRIXCursor* Cursor, uint32_t IndexPos, TPath& Path, uint32_t Level) {
    TPageRef Parent(*this, FetchPage(Cursor, IndexPos, Path.Pages[Level - 1]));
    const uint32_t Entry = Path.KeyCounters[Level - 1];
    if (Parent->GetNumberOfKeys() < 2) return;  // no sibling under the same parent
    if (Entry < 1 || Entry > Parent->GetNumberOfKeys() || Parent->GetRecordNumber(Entry) != Path.Pages[Level])
        RaiseIndexCorrupt();
    // The left sibling, unless the page is its parent's first child.
    const uint32_t LeftEntry = Entry == 1 ? 1 : Entry - 1;
    const uint32_t LeftNumber = Parent->GetRecordNumber(LeftEntry);
    const uint32_t RightNumber = Parent->GetRecordNumber(LeftEntry + 1);
    if (LeftNumber == RightNumber || LeftNumber == Parent->Number() || RightNumber == Parent->Number())
        RaiseIndexCorrupt();
    TPageRef Left(*this, FetchPage(Cursor, IndexPos, LeftNumber));
    TPageRef Right(*this, FetchPage(Cursor, IndexPos, RightNumber));
    if (Left->GetPageType() != ptInternal || Right->GetPageType() != ptInternal) RaiseIndexCorrupt();
    const uint32_t Maximum = Left->GetMaximumKeys();
    const uint32_t Total = Left->GetNumberOfKeys() + Right->GetNumberOfKeys();
    if (Total < Maximum) {
        // Merge: the left page takes every entry, the right one is freed.
        Right->MoveEntriesTo(1, Right->GetNumberOfKeys(), *Left, Left->GetNumberOfKeys());
        const uint32_t Beyond = Right->GetRightNumber();
        Left->SetRightNumber(Beyond);
        if (Beyond != 0) {
            if (Beyond == LeftNumber || Beyond == RightNumber) RaiseIndexCorrupt();
            TPageRef Next(*this, FetchPage(Cursor, IndexPos, Beyond));
            Next->SetLeftNumber(LeftNumber);
        }
        FreePage(*Right);
        Parent->SetLowerKeyCount(LeftEntry, Left->GetTotalLowerKeyCount());
        Right.Release();
        Left.Release();
        Parent.Release();
        Path.KeyCounters[Level - 1] = LeftEntry + 1;
        RemoveUpperEntry(Cursor, IndexPos, Path, Level - 1);
        return;
    }
    // Share: the left page keeps n - n div 2 entries, the right page the rest.
    const uint32_t Keep = Total - Total / 2;
    const uint32_t LeftCount = Left->GetNumberOfKeys();
    if (LeftCount > Keep) {
        Left->MoveEntriesTo(Keep + 1, LeftCount - Keep, *Right, 0);
    } else if (LeftCount < Keep) {
        Right->MoveEntriesTo(1, Keep - LeftCount, *Left, LeftCount);
    }
    Parent->SetLowerKeyCount(LeftEntry, Left->GetTotalLowerKeyCount());
    Parent->SetLowerKeyCount(LeftEntry + 1, Right->GetTotalLowerKeyCount());
    Parent->UpdateKey(Right->GetKey(1), LeftEntry + 1);
}

// ---------------------------------------------------------------------------------------
// Descent and navigation

void TOMBRIXIndexFile::FillLocation(const TOMBRIXPage& Page, uint32_t KeyCounter, TOMBRIXIndexLocation& Location) const {
    const uint32_t KeySize = Page.Layout().KeySize;
    Location.PageNumber = Page.Number();
    Location.KeyCounter = KeyCounter;
    Location.RecordNumber = Page.GetRecordNumber(KeyCounter);
    Location.AtEOF = false;
    Location.Key.resize(KeySize);
    std::memcpy(Location.Key.data(), Page.GetKey(KeyCounter), KeySize);
}

TOMBRIXIndexResult TOMBRIXIndexFile::SeekKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key,
                                             TOMBRIXIndexLocation& Location) {
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        if (GetRootPageNumber(IndexPos) == 0) return irEmpty;
        const bool Statistics = !FPageLayouts[IndexPos].NoKeyStatistics;
        TPath Path;
        TPageRef Leaf(*this, Descend(Cursor, IndexPos, Key, Path));
        bool Found = false;
        const uint32_t At = SearchLeaf(FKeyLayouts[IndexPos], *Leaf, Key, Found);
        const uint32_t Count = Leaf->GetNumberOfKeys();
        if (Found) {
            FillLocation(*Leaf, At, Location);
            Location.SequenceNumber = Statistics ? Path.Sequence + At : 0;
            return irOK;
        }
        if (At < Count) {
            FillLocation(*Leaf, At + 1, Location);
            Location.SequenceNumber = Statistics ? Path.Sequence + At + 1 : 0;
            return irNotFound;
        }
        // Greater than every key of this leaf: the first entry of the next one.
        const uint32_t RightNumber = Leaf->GetRightNumber();
        if (RightNumber != 0) {
            TPageRef Right(*this, FetchPage(Cursor, IndexPos, RightNumber));
            if (!Right->IsLeaf() || Right->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
            FillLocation(*Right, 1, Location);
            Location.SequenceNumber = Statistics ? Path.Sequence + Count + 1 : 0;
            return irNotFound;
        }
        FillLocation(*Leaf, Count, Location);
        Location.SequenceNumber = Statistics ? Path.Sequence + Count : 0;
        Location.AtEOF = true;
        return irNotFound;
    } catch (const TCacheDropped&) {
        return irChanged;
    }
}

TOMBRIXIndexResult TOMBRIXIndexFile::FindKey(TOMBRIXCursor* Cursor, uint32_t IndexPos, const uint8_t* Key,
                                             uint32_t* RecordNumber) {
    TOMBRIXIndexLocation Location;
    const TOMBRIXIndexResult Result = SeekKey(Cursor, IndexPos, Key, Location);
    if (Result == irOK && RecordNumber != nullptr) *RecordNumber = Location.RecordNumber;
    return Result;
}

TOMBRIXIndexResult TOMBRIXIndexFile::EdgeEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, bool Last,
                                               TOMBRIXIndexLocation& Location) {
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        uint32_t PageNumber = GetRootPageNumber(IndexPos);
        if (PageNumber == 0) return irEmpty;
        const bool Statistics = !FPageLayouts[IndexPos].NoKeyStatistics;
        uint32_t Sequence = 0;
        for (uint32_t Level = 0;; ++Level) {
            if (Level >= OMBRIX_MAX_INDEX_DEPTH) RaiseIndexCorrupt();
            TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
            const uint32_t Count = Page->GetNumberOfKeys();
            if ((Level == 0) != IsRootPageType(Page->GetPageType()) || Count == 0) RaiseIndexCorrupt();
            const uint32_t Entry = Last ? Count : 1;
            if (Page->IsLeaf()) {
                FillLocation(*Page, Entry, Location);
                Location.SequenceNumber = Statistics ? Sequence + Entry : 0;
                return irOK;
            }
            Sequence += Page->GetPageKeyCount(Entry);
            PageNumber = Page->GetRecordNumber(Entry);
        }
    } catch (const TCacheDropped&) {
        return irChanged;
    }
}

TOMBRIXIndexResult TOMBRIXIndexFile::FirstEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos,
                                                TOMBRIXIndexLocation& Location) {
    return EdgeEntry(Cursor, IndexPos, false, Location);
}

TOMBRIXIndexResult TOMBRIXIndexFile::LastEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos,
                                               TOMBRIXIndexLocation& Location) {
    return EdgeEntry(Cursor, IndexPos, true, Location);
}

TOMBRIXIndexResult TOMBRIXIndexFile::NextEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos,
                                               TOMBRIXIndexLocation& Location) {
    return StepEntry(Cursor, IndexPos, true, Location);
}

TOMBRIXIndexResult TOMBRIXIndexFile::PriorEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos,
                                                TOMBRIXIndexLocation& Location) {
    return StepEntry(Cursor, IndexPos, false, Location);
}

// One entry on along the leaf chain: within the page, else into the first (last) entry of
// the right (left) neighbour. Running off the end of the index sets AtEOF.
TOMBRIXIndexResult TOMBRIXIndexFile::StepEntry(TOMBRIXCursor* Cursor, uint32_t IndexPos, bool Forward,
                                               TOMBRIXIndexLocation& Location) {
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        const bool Statistics = !FPageLayouts[IndexPos].NoKeyStatistics;
        TPageRef Page(*this, FetchPage(Cursor, IndexPos, Location.PageNumber));
        const uint32_t Count = Page->GetNumberOfKeys();
        if (!Page->IsLeaf() || Count == 0) RaiseIndexCorrupt();
        const uint32_t At = std::min(Location.KeyCounter, Count);
        if (Forward ? At < Count : At > 1) {
            FillLocation(*Page, Forward ? At + 1 : At - 1, Location);
        } else {
            const uint32_t Neighbour = Forward ? Page->GetRightNumber() : Page->GetLeftNumber();
            if (Neighbour == 0) {
                if (Forward) Location.AtEOF = true;
                return irEnd;
            }
            if (Neighbour == Page->Number()) RaiseIndexCorrupt();
            TPageRef Next(*this, FetchPage(Cursor, IndexPos, Neighbour));
            const uint32_t NextCount = Next->GetNumberOfKeys();
            if (!Next->IsLeaf() || NextCount == 0) RaiseIndexCorrupt();
            FillLocation(*Next, Forward ? 1 : NextCount, Location);
        }
        if (!Statistics) {
            Location.SequenceNumber = 0;
        } else if (Forward) {
            ++Location.SequenceNumber;
        } else if (Location.SequenceNumber > 0) {
            --Location.SequenceNumber;
        }
        return irOK;
    } catch (const TCacheDropped&) {
        return irChanged;
    }
}

TOMBRIXIndexResult TOMBRIXIndexFile::MoveToSequenceNumber(TOMBRIXCursor* Cursor, uint32_t IndexPos,
                                                          uint32_t SequenceNumber, TOMBRIXIndexLocation& Location) {
    CheckedPageLayout(IndexPos);
    if (FPageLayouts[IndexPos].NoKeyStatistics) RaiseIndexCorrupt();
    TChangingGuard Guard(FChanging);
    try {
        uint32_t PageNumber = GetRootPageNumber(IndexPos);
        if (PageNumber == 0) return irEmpty;
        uint32_t Total = 0;
        {
            TPageRef Root(*this, FetchPage(Cursor, IndexPos, PageNumber));
            Total = Root->GetTotalLowerKeyCount();
        }
        if (Total == 0) RaiseIndexCorrupt();
        bool Beyond = false;
        if (SequenceNumber < 1) SequenceNumber = 1;
        if (SequenceNumber > Total) {
            SequenceNumber = Total;
            Beyond = true;
        }
        uint32_t Remaining = SequenceNumber;
        for (uint32_t Level = 0;; ++Level) {
            if (Level >= OMBRIX_MAX_INDEX_DEPTH) RaiseIndexCorrupt();
            TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
            const uint32_t Count = Page->GetNumberOfKeys();
            if ((Level == 0) != IsRootPageType(Page->GetPageType()) || Count == 0) RaiseIndexCorrupt();
            if (Page->IsLeaf()) {
                if (Remaining > Count) RaiseIndexCorrupt();
                FillLocation(*Page, Remaining, Location);
                Location.SequenceNumber = SequenceNumber;
                Location.AtEOF = Beyond;
                return irOK;
            }
            // The child whose cumulative count covers the wanted number.
            uint32_t Entry = 1;
            for (; Entry <= Count; ++Entry) {
                const uint32_t Below = Page->GetLowerKeyCount(Entry);
                if (Remaining <= Below) break;
                Remaining -= Below;
            }
            if (Entry > Count) RaiseIndexCorrupt();
            PageNumber = Page->GetRecordNumber(Entry);
        }
    } catch (const TCacheDropped&) {
        return irChanged;
    }
}

TOMBRIXIndexResult TOMBRIXIndexFile::GetKeyCount(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t& Count) {
    Count = 0;
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        const uint32_t RootNumber = GetRootPageNumber(IndexPos);
        if (RootNumber == 0) return irEmpty;
        if (!FPageLayouts[IndexPos].NoKeyStatistics) {
            TPageRef Root(*this, FetchPage(Cursor, IndexPos, RootNumber));
            Count = Root->GetTotalLowerKeyCount();
            return irOK;
        }
    } catch (const TCacheDropped&) {
        return irChanged;
    }
    // No statistics: count along the leaf chain.
    TOMBRIXIndexLocation Location;
    TOMBRIXIndexResult Result = FirstEntry(Cursor, IndexPos, Location);
    if (Result != irOK) return Result;
    try {
        uint32_t PageNumber = Location.PageNumber;
        std::unordered_set<uint32_t> Visited;
        while (PageNumber != 0) {
            if (!Visited.insert(PageNumber).second) RaiseIndexCorrupt();  // the chain runs in a circle
            TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
            if (!Page->IsLeaf()) RaiseIndexCorrupt();
            Count += Page->GetNumberOfKeys();
            PageNumber = Page->GetRightNumber();
        }
    } catch (const TCacheDropped&) {
        return irChanged;
    }
    return irOK;
}

TOMBRIXIndexResult TOMBRIXIndexFile::GetDepth(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t& Depth) {
    Depth = 0;
    CheckedPageLayout(IndexPos);
    TChangingGuard Guard(FChanging);
    try {
        uint32_t PageNumber = GetRootPageNumber(IndexPos);
        if (PageNumber == 0) return irEmpty;
        for (uint32_t Level = 0;; ++Level) {
            if (Level >= OMBRIX_MAX_INDEX_DEPTH) RaiseIndexCorrupt();
            TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
            if (Page->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
            Depth = Level + 1;
            if (Page->IsLeaf()) return irOK;
            PageNumber = Page->GetRecordNumber(1);
        }
    } catch (const TCacheDropped&) {
        return irChanged;
    }
}

// ---------------------------------------------------------------------------------------
// Tree checks

bool TOMBRIXIndexFile::CheckSubtree(TOMBRIXCursor* Cursor, uint32_t IndexPos, uint32_t PageNumber, uint32_t Level,
                                    std::unordered_set<uint32_t>& Seen, std::vector<std::vector<uint32_t>>& Levels,
                                    uint32_t& KeysBelow, std::vector<uint8_t>& FirstKey, uint32_t& LeafDepth,
                                    TOMBRIXIndexCheckReport& Report) {
    const std::string Where = "page " + std::to_string(PageNumber);
    if (Level >= OMBRIX_MAX_INDEX_DEPTH) {
        Report.Fail("the tree is deeper than 64 levels");
        return false;
    }
    if (PageNumber == 0 || PageNumber > GetIOBlocksUsed()) {
        Report.Fail(Where + " lies outside the file");
        return false;
    }
    if (!Seen.insert(PageNumber).second) {
        Report.Fail(Where + " is reached twice");
        return false;
    }
    Report.Pages.push_back(PageNumber);
    TPageRef Page(*this, FetchPage(Cursor, IndexPos, PageNumber));
    const TOMBRIXKeyLayout& Layout = FKeyLayouts[IndexPos];
    const uint32_t KeySize = FPageLayouts[IndexPos].KeySize;
    const uint8_t Type = Page->GetPageType();
    const uint32_t Count = Page->GetNumberOfKeys();
    if (Level == 0 ? !IsRootPageType(Type) : (Type != ptInternal && Type != ptLeaf)) {
        Report.Fail(Where + " has page type " + std::to_string(Type) + " on level " + std::to_string(Level));
        return false;
    }
    if (Count == 0) {
        Report.Fail(Where + " is empty");
        return false;
    }
    if (Page->PageDataOverflowed()) {
        Report.Fail(Where + " holds more than it can store");
        return false;
    }
    if (Page->IsLeaf() && FPageLayouts[IndexPos].KeyCompressionType != kcNone &&
        Page->GetCompressedSize() != Page->ComputeCompressedSize()) {
        Report.Fail(Where + " has a compressed size of " + std::to_string(Page->GetCompressedSize()) + " instead of " +
                    std::to_string(Page->ComputeCompressedSize()));
        return false;
    }
    if (Page->IsUpper()) {
        const uint32_t Least = Level == 0 ? 2 : std::max<uint32_t>(1, Page->GetMaximumKeys() / 2);
        if (Count < Least) {
            Report.Fail(Where + " holds " + std::to_string(Count) + " entries, fewer than " + std::to_string(Least));
            return false;
        }
    }
    for (uint32_t I = 1; I < Count; ++I) {
        if (Layout.Compare(Page->GetKey(I), Page->GetKey(I + 1)) >= 0) {
            Report.Fail(Where + " has its entries " + std::to_string(I) + " and " + std::to_string(I + 1) + " out of order");
            return false;
        }
    }
    if (Levels.size() <= Level) Levels.resize(Level + 1);
    Levels[Level].push_back(PageNumber);
    FirstKey.assign(Page->GetKey(1), Page->GetKey(1) + KeySize);
    if (Page->IsLeaf()) {
        KeysBelow = Count;
        if (LeafDepth == 0) {
            LeafDepth = Level + 1;
        } else if (LeafDepth != Level + 1) {
            Report.Fail(Where + " is a leaf on another level than the first leaf");
            return false;
        }
        return true;
    }
    KeysBelow = 0;
    std::vector<uint8_t> ChildFirst;
    const bool Statistics = !FPageLayouts[IndexPos].NoKeyStatistics;
    for (uint32_t I = 1; I <= Count; ++I) {
        uint32_t ChildKeys = 0;
        const uint32_t Child = Page->GetRecordNumber(I);
        if (!CheckSubtree(Cursor, IndexPos, Child, Level + 1, Seen, Levels, ChildKeys, ChildFirst, LeafDepth, Report))
            return false;
        if (std::memcmp(Page->GetKey(I), ChildFirst.data(), KeySize) != 0) {
            Report.Fail(Where + " entry " + std::to_string(I) + " does not hold the first key of page " +
                        std::to_string(Child));
            return false;
        }
        const uint32_t Counted = Page->GetLowerKeyCount(I);
        if (Counted != (Statistics ? ChildKeys : 0)) {
            Report.Fail(Where + " entry " + std::to_string(I) + " counts " + std::to_string(Counted) + " keys below, " +
                        "page " + std::to_string(Child) + " has " + std::to_string(ChildKeys));
            return false;
        }
        KeysBelow += ChildKeys;
    }
    return true;
}

bool TOMBRIXIndexFile::CheckIndexTree(TOMBRIXCursor* Cursor, uint32_t IndexPos, TOMBRIXIndexCheckReport& Report) {
    Report = TOMBRIXIndexCheckReport{};
    if (IndexPos >= OMBRIX_INDEX_SLOTS) {
        Report.Fail("no index slot " + std::to_string(IndexPos));
        return false;
    }
    const uint32_t Root = GetRootPageNumber(IndexPos);
    if (Root == 0) return true;
    TChangingGuard Guard(FChanging);
    try {
        CheckedPageLayout(IndexPos);
        std::unordered_set<uint32_t> Seen;
        std::vector<std::vector<uint32_t>> Levels;
        std::vector<uint8_t> First;
        uint32_t Keys = 0;
        uint32_t LeafDepth = 0;
        if (!CheckSubtree(Cursor, IndexPos, Root, 0, Seen, Levels, Keys, First, LeafDepth, Report)) return false;
        // Each level is one chain of siblings, in key order.
        for (size_t Level = 0; Level < Levels.size(); ++Level) {
            const std::vector<uint32_t>& Pages = Levels[Level];
            for (size_t I = 0; I < Pages.size(); ++I) {
                TPageRef Page(*this, FetchPage(Cursor, IndexPos, Pages[I]));
                const uint32_t Left = I > 0 ? Pages[I - 1] : 0;
                const uint32_t Right = I + 1 < Pages.size() ? Pages[I + 1] : 0;
                if (Page->GetLeftNumber() != Left || Page->GetRightNumber() != Right) {
                    Report.Fail("page " + std::to_string(Pages[I]) + " links to " + std::to_string(Page->GetLeftNumber()) +
                                " and " + std::to_string(Page->GetRightNumber()) + " instead of " + std::to_string(Left) +
                                " and " + std::to_string(Right));
                    return false;
                }
            }
        }
        // Along the leaf chain every key is greater than the one before.
        const std::vector<uint32_t>& Leaves = Levels.back();
        for (size_t I = 0; I + 1 < Leaves.size(); ++I) {
            TPageRef Left(*this, FetchPage(Cursor, IndexPos, Leaves[I]));
            TPageRef Right(*this, FetchPage(Cursor, IndexPos, Leaves[I + 1]));
            if (FKeyLayouts[IndexPos].Compare(Left->GetKey(Left->GetNumberOfKeys()), Right->GetKey(1)) >= 0) {
                Report.Fail("the leaves " + std::to_string(Leaves[I]) + " and " + std::to_string(Leaves[I + 1]) +
                            " are out of order");
                return false;
            }
        }
        Report.KeyCount = Keys;
        Report.Depth = LeafDepth;
    } catch (const EOMBRIXEngineError& E) {
        if (E.ErrorCode() != OMBRIX_INDEXCORRUPT) throw;
        Report.Fail(std::string("a page cannot be read: ") + E.what());
        return false;
    } catch (const TCacheDropped&) {
        Report.Fail("the cache was dropped during the check");
        return false;
    }
    return Report.Sound;
}

bool TOMBRIXIndexFile::CheckIndexPages(TOMBRIXCursor* Cursor, TOMBRIXIndexCheckReport& Report) {
    Report = TOMBRIXIndexCheckReport{};
    const uint32_t Blocks = GetIOBlocksUsed();
    std::unordered_set<uint32_t> Owned;
    auto Claim = [&](uint32_t Page, const std::string& What) {
        if (Page == 0 || Page > Blocks) {
            Report.Fail(What + " names page " + std::to_string(Page) + " outside the file");
            return false;
        }
        if (!Owned.insert(Page).second) {
            Report.Fail("page " + std::to_string(Page) + " of " + What + " belongs elsewhere too");
            return false;
        }
        Report.Pages.push_back(Page);
        return true;
    };
    // A chain of raw pages (data pages, free pages), each visited once at most.
    auto WalkChain = [&](uint32_t Page, const std::string& What, bool Data) {
        TChangingGuard Guard(FChanging);
        try {
            while (Page != 0) {
                if (!Claim(Page, What)) return false;
                TPageRef Held(*this, FetchRawPage(Cursor, Page));
                if (Data && Held->GetPageType() != ptData) {
                    Report.Fail(What + " holds page " + std::to_string(Page) + " that is no data page");
                    return false;
                }
                Page = Held->GetRightNumber();
            }
        } catch (const TCacheDropped&) {
            Report.Fail("the cache was dropped during the check");
            return false;
        }
        return true;
    };
    const uint32_t Count = std::min<uint32_t>(FHeader.IndexCount(), OMBRIX_MAX_SECONDARY_INDEXES);
    for (uint32_t Slot = 0; Slot < OMBRIX_INDEX_SLOTS; ++Slot) {
        if (Slot > Count && Slot != OMBRIX_TEXT_INDEX_POS) continue;
        const std::string Name = "index " + IndexDisplayName(Slot, FDefinitions[Slot]);
        TOMBRIXIndexCheckReport Tree;
        if (!CheckIndexTree(Cursor, Slot, Tree)) {
            Report.Fail(Name + ": " + Tree.Problem);
            return false;
        }
        for (uint32_t Page : Tree.Pages)
            if (!Claim(Page, Name)) return false;
        if (!WalkChain(GetDataRootPageNumber(Slot), "the data pages of " + Name, true)) return false;
    }
    if (!WalkChain(FHeader.NextFreePage(), "the free chain", false)) return false;
    if (Owned.size() != Blocks) {
        // Every owned page lies in 1..Blocks, so the first lost one comes within size + 1.
        for (uint32_t Page = 1; Page <= Owned.size() + 1 && Page <= Blocks; ++Page) {
            if (Owned.count(Page) == 0) {
                Report.Fail("page " + std::to_string(Page) + " belongs to nothing");
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Header check and repair

bool TOMBRIXIndexFile::ExamineSlot(TOMBRIXCursor* Cursor, uint32_t IndexPos, TExamineMode Mode, bool& Sound) {
    // Answers whether the slot's index was removed (a later one may have moved into it).
    const bool Fix = Mode == emRepair;
    const uint32_t Blocks = GetIOBlocksUsed();
    const uint32_t BufferSize = GetBufferSize();
    auto Problem = [&](const std::string& Message, const std::string& Fixed) {
        if (Mode == emCheck) RaiseTableError(OMBRIX_HEADERCORRUPT);
        Sound = false;
        if (FOwner != nullptr) FOwner->LogMessage(Cursor, Fix ? Message + Fixed : Message);
    };
    auto Remove = [&]() {
        if (IndexPos == OMBRIX_PRIMARY_INDEX_POS) {
            SetIndexDefinition(OMBRIX_PRIMARY_INDEX_POS, TOMBRIXIndexDefinition::AutoPrimary());
        } else {
            DeleteIndex(IndexPos, true);
        }
        return true;
    };
    TOMBRIXIndexDefinition& Definition = FDefinitions[IndexPos];
    const std::string Name = IndexDisplayName(IndexPos, Definition);
    const std::string Removed = ", error fixed and index removed";

    if (IndexPos > 0) {
        const std::string Raw = Definition.RawIndexName();
        bool Bad = Definition.IndexNameLength() > OMBRIX_MAX_FIELD_NAME_LENGTH || Raw.empty() || !ValidIndexNameStart(Raw[0]);
        for (uint32_t Other = 1; Other < IndexPos && !Bad; ++Other)
            if (SameName(FDefinitions[Other].IndexName(), Definition.IndexName())) Bad = true;
        if (Bad) {
            Problem("Invalid index definition for index " + Name, Removed);
            if (Fix) return Remove();
        }
    }
    uint32_t Count = Definition.KeyFieldCount();
    if (Count == 0 || Count > OMBRIX_MAX_KEY_FIELDS) {
        Problem("Invalid key field count of " + std::to_string(Count) + " for index " + Name, Removed);
        if (Fix) return Remove();
        Count = std::min<uint32_t>(Count, OMBRIX_MAX_KEY_FIELDS);
    }
    bool Changed = false;
    for (uint32_t I = 0; I < Count;) {
        const uint16_t FieldNum = Definition.KeyField(I);
        const bool Pseudo = FieldNum == OMBRIX_RECORDID_FIELD_NUM || FieldNum == OMBRIX_RECORDHASH_FIELD_NUM;
        const bool Exists = Pseudo || (FieldNum >= 1 && FieldNum <= FFields.size() &&
                                       IsKeyableType(FFields[FieldNum - 1u].DataType()));
        if (!Exists) {
            const std::string Number = std::to_string(FieldNum);
            Problem("Invalid field number " + Number + " in index " + Name,
                    ", error fixed and field " + Number + " removed from index");
            if (Fix) {
                for (uint32_t J = I; J + 1 < OMBRIX_MAX_KEY_FIELDS; ++J) {
                    Definition.SetKeyField(J, Definition.KeyField(J + 1));
                    Definition.SetKeyDescendingField(J, Definition.KeyDescendingField(J + 1));
                }
                Definition.SetKeyField(OMBRIX_MAX_KEY_FIELDS - 1, 0);
                Definition.SetKeyDescendingField(OMBRIX_MAX_KEY_FIELDS - 1, false);
                --Count;
                Definition.SetKeyFieldCount(static_cast<uint8_t>(Count));
                Changed = true;
                continue;
            }
        }
        ++I;
    }
    for (uint32_t I = Count; I < OMBRIX_MAX_KEY_FIELDS; ++I) {
        if (Definition.KeyField(I) == 0) continue;
        const std::string Number = std::to_string(Definition.KeyField(I));
        Problem("Invalid field number " + Number + " in index " + Name,
                ", error fixed and field " + Number + " removed from index");
        if (Fix) {
            for (uint32_t J = Count; J < OMBRIX_MAX_KEY_FIELDS; ++J) Definition.SetKeyField(J, 0);
            Changed = true;
        }
        break;
    }
    if (Fix && Changed) {
        if (Count == 0) return Remove();
        // The key has another shape now: the tree is rebuilt from the records.
        uint32_t Size = 0;
        if (ComputeKeySize(Definition, FFields.data(), static_cast<uint32_t>(FFields.size()), Size) == klOK)
            Definition.SetKeySize(static_cast<uint16_t>(Size));
        FHeader.SetRootPage(IndexPos, 0);
    }
    uint32_t Size = 0;
    const TOMBRIXKeyLayoutError Error =
        ComputeKeySize(Definition, FFields.data(), static_cast<uint32_t>(FFields.size()), Size);
    if ((Error == klOK || Error == klKeySize) &&
        (Size != Definition.KeySize() || Size < 1 || Size > OMBRIX_MAX_KEY_SIZE || Size > BufferSize / 3)) {
        Problem("Invalid key size of " + std::to_string(Definition.KeySize()) + " for index " + Name, Removed);
        if (Fix) return Remove();
    }
    if (Definition.KeyCompressionType() > kcBoth) {
        Problem("Invalid index definition for index " + Name, Removed);
        if (Fix) return Remove();
    }
    if (FHeader.RootPage(IndexPos) > Blocks) {
        Problem("Invalid root page pointer for index " + Name, ", error fixed");
        if (Fix) FHeader.SetRootPage(IndexPos, 0);
    }
    if (FHeader.DataRootPage(IndexPos) > Blocks) {
        Problem("Invalid data root page pointer for index " + Name, ", error fixed");
        if (Fix) FHeader.SetDataRootPage(IndexPos, 0);
    }
    return false;
}

bool TOMBRIXIndexFile::ExamineHeader(TOMBRIXCursor* Cursor, TExamineMode Mode) {
    bool Sound = true;
    const bool Fix = Mode == emRepair;
    auto Problem = [&](const std::string& Message, const std::string& Fixed) {
        if (Mode == emCheck) RaiseTableError(OMBRIX_HEADERCORRUPT);
        Sound = false;
        if (FOwner != nullptr) FOwner->LogMessage(Cursor, Fix ? Message + Fixed : Message);
    };
    if (FHeader.IndexCount() > OMBRIX_MAX_SECONDARY_INDEXES) {
        Problem("Invalid index definition for index count " + std::to_string(FHeader.IndexCount()), ", error fixed");
        if (Fix) FHeader.SetIndexCount(OMBRIX_MAX_SECONDARY_INDEXES);
    }
    // The page count must be at least 1 and name no page the file does not hold (pages are
    // written before the header that counts them).
    FlushBuffers();
    const int64_t Body = GetSize() - static_cast<int64_t>(OMBRIX_INDEX_AREA_SIZE);
    const int64_t PagesInFile = std::min<int64_t>(Body > 0 ? Body / FIndexPageSize : 0, UINT32_MAX - 2);
    if (FHeader.NextEndingPage() == 0 || FHeader.NextEndingPage() - 1 > PagesInFile) {
        Problem("Invalid index page count", ", error fixed");
        if (Fix) {
            FreeBuffers();
            FHeader.SetNextEndingPage(static_cast<uint32_t>(PagesInFile + 1));
        }
    }
    if (FHeader.NextFreePage() > GetIOBlocksUsed()) {
        Problem("Invalid free index page pointer", ", error fixed");
        if (Fix) FHeader.SetNextFreePage(0);
    }
    const TOMBRIXIndexDefinition& Primary = FDefinitions[OMBRIX_PRIMARY_INDEX_POS];
    if (Primary.IndexNameLength() != 0 || !Primary.KeyUnique() || Primary.KeyFieldCount() == 0) {
        Problem("Invalid primary index definition", ", error fixed");
        if (Fix) SetIndexDefinition(OMBRIX_PRIMARY_INDEX_POS, TOMBRIXIndexDefinition::AutoPrimary());
    }
    for (uint32_t Slot = 0; Slot <= std::min<uint32_t>(FHeader.IndexCount(), OMBRIX_MAX_SECONDARY_INDEXES);) {
        // A removed index is replaced by the next one (slot 0 by the automatic primary index),
        // which is examined in its turn.
        if (!ExamineSlot(Cursor, Slot, Mode, Sound)) ++Slot;
    }

    // The full-text index: "Sys Text", 68-byte keys, both compressions, over String and Memo
    // fields.
    TOMBRIXIndexDefinition& Text = FDefinitions[OMBRIX_TEXT_INDEX_POS];
    if (!Text.IsEmpty()) {
        const std::string Removed = ", error fixed and index removed";
        auto Replace = [&]() {
            const uint32_t DataRoot = FHeader.DataRootPage(OMBRIX_TEXT_INDEX_POS);
            SetIndexDefinition(OMBRIX_TEXT_INDEX_POS, TOMBRIXIndexDefinition::TextIndex({}));
            FHeader.SetDataRootPage(OMBRIX_TEXT_INDEX_POS, DataRoot);
        };
        if (Text.IndexName() != OMBRIX_TEXT_INDEX_NAME || Text.KeySize() != OMBRIX_TEXT_KEY_SIZE ||
            Text.KeyCompressionType() != kcBoth || Text.KeyFieldCount() > OMBRIX_MAX_KEY_FIELDS) {
            Problem("Invalid index definition for index " + std::string(OMBRIX_TEXT_INDEX_NAME), Removed);
            if (Fix) Replace();
        } else {
            for (uint32_t I = 0; I < Text.KeyFieldCount(); ++I) {
                const uint16_t FieldNum = Text.KeyField(I);
                if (FieldNum == 0 || FieldNum > FFields.size()) {
                    Problem("Invalid field number " + std::to_string(FieldNum) + " in index " + OMBRIX_TEXT_INDEX_NAME,
                            Removed);
                    if (Fix) Replace();
                    break;
                }
                const TOMBRIXFieldDefinition& Field = FFields[FieldNum - 1u];
                if (Field.DataType() != dtString && !(Field.DataType() == dtBlob && Field.SubType() == stMemo)) {
                    Problem("Invalid field type " + Field.FieldName() + " in index " + OMBRIX_TEXT_INDEX_NAME, Removed);
                    if (Fix) Replace();
                    break;
                }
            }
        }
        if (FHeader.RootPage(OMBRIX_TEXT_INDEX_POS) > GetIOBlocksUsed()) {
            Problem("Invalid root page pointer for index " + std::string(OMBRIX_TEXT_INDEX_NAME), ", error fixed");
            if (Fix) FHeader.SetRootPage(OMBRIX_TEXT_INDEX_POS, 0);
        }
        if (FHeader.DataRootPage(OMBRIX_TEXT_INDEX_POS) > GetIOBlocksUsed()) {
            Problem("Invalid data root page pointer for index " + std::string(OMBRIX_TEXT_INDEX_NAME), ", error fixed");
            if (Fix) FHeader.SetDataRootPage(OMBRIX_TEXT_INDEX_POS, 0);
        }
    }
    if (Fix && !Sound) {
        FHeader.SetVersionNum(OMBRIX_TABLE_VERSION_BYTE);
        FHeader.SetIsDirty(true);
        FIndexesAreDirty = true;
        RebuildLayouts();
    }
    return Sound;
}

void TOMBRIXIndexFile::CheckHeader() { ExamineHeader(nullptr, emCheck); }

bool TOMBRIXIndexFile::RepairHeader(TOMBRIXCursor* Cursor, bool VerifyOnly) {
    return ExamineHeader(Cursor, VerifyOnly ? emVerify : emRepair);
}

// ---------------------------------------------------------------------------------------
// TOMBRIXDataPageStream

TOMBRIXDataPageStream::TOMBRIXDataPageStream(TOMBRIXIndexFile& File, TOMBRIXCursor* Cursor, uint32_t IndexPos)
    : FFile(File), FCursor(Cursor), FIndexPos(IndexPos) {}

TOMBRIXDataPageStream::~TOMBRIXDataPageStream() { Release(); }

bool TOMBRIXDataPageStream::HasData() const { return FFile.GetDataRootPageNumber(FIndexPos) != 0; }

void TOMBRIXDataPageStream::Release() {
    TOMBRIXPage* Page = FPage;
    FPage = nullptr;
    if (Page != nullptr && FHeldAt == FFile.DropCount()) FFile.PutPage(Page);
}

namespace {

TOMBRIXPage* OpenDataPage(TOMBRIXIndexFile& File, TOMBRIXCursor* Cursor, uint32_t Number) {
    TOMBRIXPage* Page = nullptr;
    if (!File.GetDataPage(Cursor, Number, Page)) File.RaiseIndexCorrupt();
    return Page;
}

TOMBRIXPage* NewDataPage(TOMBRIXIndexFile& File, TOMBRIXCursor* Cursor, uint32_t IndexPos) {
    TOMBRIXPage* Page = nullptr;
    if (!File.AllocatePage(Cursor, IndexPos, ptData, Page)) File.RaiseIndexCorrupt();
    return Page;
}

}  // namespace

void TOMBRIXDataPageStream::Advance(bool Writing) {
    const uint32_t Next = FPage->GetRightNumber();
    if (Writing) {
        std::memset(FPage->RawData() + FPos, 0, FPage->BufferSize() - FPos);
        FPage->SetDirty();
    }
    TOMBRIXPage* Following = nullptr;
    if (Next == 0) {
        if (!Writing) FFile.RaiseIndexCorrupt();
        Following = NewDataPage(FFile, FCursor, FIndexPos);
        FPage->SetRightNumber(Following->Number());
    } else {
        if (!FVisited.insert(Next).second) FFile.RaiseIndexCorrupt();  // the chain runs in a circle
        Following = OpenDataPage(FFile, FCursor, Next);
    }
    FVisited.insert(Following->Number());
    Release();
    FPage = Following;
    FHeldAt = FFile.DropCount();
    FPos = 0;
}

void TOMBRIXDataPageStream::Read(void* Buffer, uint32_t Size) {
    if (FPage == nullptr) {
        const uint32_t Root = FFile.GetDataRootPageNumber(FIndexPos);
        if (Root == 0) FFile.RaiseIndexCorrupt();
        FPage = OpenDataPage(FFile, FCursor, Root);
        FHeldAt = FFile.DropCount();
        FPos = 0;
        FVisited.insert(Root);
    }
    if (Size > FPage->BufferSize()) FFile.RaiseIndexCorrupt();
    if (FPos + Size > FPage->BufferSize()) Advance(false);
    std::memcpy(Buffer, FPage->RawData() + FPos, Size);
    FPos += Size;
}

uint32_t TOMBRIXDataPageStream::ReadInteger() {
    uint8_t Bytes[4];
    Read(Bytes, 4);
    return LoadLE32(Bytes);
}

void TOMBRIXDataPageStream::Write(const void* Buffer, uint32_t Size) {
    if (FPage == nullptr) {
        const uint32_t Root = FFile.GetDataRootPageNumber(FIndexPos);
        if (Root == 0) {
            FPage = NewDataPage(FFile, FCursor, FIndexPos);
            FFile.SetDataRootPageNumber(FIndexPos, FPage->Number());
        } else {
            FPage = OpenDataPage(FFile, FCursor, Root);
        }
        FHeldAt = FFile.DropCount();
        FPos = 0;
        FVisited.insert(FPage->Number());
    }
    if (Size > FPage->BufferSize()) FFile.RaiseIndexCorrupt();
    if (FPos + Size > FPage->BufferSize()) Advance(true);
    if (Size > 0) std::memcpy(FPage->RawData() + FPos, Buffer, Size);
    FPos += Size;
    FPage->SetDirty();
}

void TOMBRIXDataPageStream::WriteInteger(uint32_t Value) {
    uint8_t Bytes[4];
    StoreLE32(Bytes, Value);
    Write(Bytes, 4);
}

void TOMBRIXDataPageStream::Finish() {
    if (FPage == nullptr) return;
    std::memset(FPage->RawData() + FPos, 0, FPage->BufferSize() - FPos);
    uint32_t Next = FPage->GetRightNumber();
    FPage->SetRightNumber(0);
    FPage->SetDirty();
    Release();
    // Pages of the chain beyond the stream's end go to the free chain.
    while (Next != 0) {
        if (!FVisited.insert(Next).second) FFile.RaiseIndexCorrupt();
        TOMBRIXPage* Page = OpenDataPage(FFile, FCursor, Next);
        Next = Page->GetRightNumber();
        FFile.FreePage(*Page);
        FFile.PutPage(Page);
    }
}

}  // namespace ombrix
