// Index pages: the page header, the expanded entries a page holds in memory, and the page
// and key compression between them and the disk image (layouts in ombrix_index_file.h).
#include "engine/storage/ombrix_index_file.h"

#include <algorithm>
#include <cstring>

#include "engine/support/ombrix_bytes.h"

namespace ombrix {

namespace {

// The smallest entry a page of this layout can hold: what bounds its entry count.
uint32_t MinimumEntrySize(const TOMBRIXPageLayout& Layout) {
    // The key and its 4-byte record number.
    const uint32_t Plain = Layout.KeySize + 4u;
    if (Layout.KeyCompressionType == kcNone) return Plain;
    const uint32_t Dropped = std::min<uint32_t>(Layout.KeySize, 2 * OMBRIX_MAX_COMPRESSED_COUNT);
    // Assumes both counts at their limit and a single count byte, which is never more than a real
    // entry takes. Being too small is harmless here: it only makes the entry limits derived from
    // it larger.
    return std::min(Plain, Layout.KeySize - Dropped + 5u);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXPage

TOMBRIXPage::TOMBRIXPage(TOMBRIXIndexFile& File, uint32_t Size) : TOMBRIXBuffer(File, Size) {}

// The methods below rely on this not returning: after a failed check they go straight on to copy
// memory.
void TOMBRIXPage::RaiseCorrupt() const { static_cast<const TOMBRIXIndexFile&>(File()).RaiseIndexCorrupt(); }

void TOMBRIXPage::SetPageType(uint8_t Value) {
    Data()[OfsPageType] = Value;
    SetDirty();
}

uint16_t TOMBRIXPage::GetNumberOfKeys() const { return LoadLE16(Data() + OfsNumberOfKeys); }

void TOMBRIXPage::SetNumberOfKeys(uint16_t Value) {
    StoreLE16(Data() + OfsNumberOfKeys, Value);
    // An empty page has no encoded bytes. Any other count leaves the running size as it is, so
    // changing the count this way on a compressed page calls for RecountCompressedSize.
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

// The header field is written by EncodeTo only and falls behind while entries change in memory;
// the running total counts until then.
uint32_t TOMBRIXPage::GetCompressedSize() const { return FExpanded ? FCompressedSize : LoadLE16(Data() + OfsCompressedSize); }

void TOMBRIXPage::Reserve(uint32_t Entries) {
    if (Entries <= FCapacity) return;
    // Growing may move the array, so pointers obtained from Entry before this call must not be
    // used after it.
    FEntries.resize(static_cast<size_t>(Entries) * FStride);
    FCapacity = Entries;
}

void TOMBRIXPage::AllocateBuffer(const TOMBRIXPageLayout& Layout) {
    FLayout = Layout;
    // An entry in memory is the key, then at KeySize the record or child page number (4 bytes), at
    // KeySize + 4 the lower key count (4 bytes), at KeySize + 8 the leading count and at KeySize +
    // 9 the trailing count. OMBRIX_PAGE_ENTRY_EXTRA has to cover these 10 bytes.
    FStride = Layout.KeySize + OMBRIX_PAGE_ENTRY_EXTRA;
    // Room for the most entries the page can hold, and one more while it waits to be split.
    const uint32_t Entries = BufferSize() / std::max<uint32_t>(1, MinimumEntrySize(Layout)) + 2;
    // The array is kept from the previous layout, so its capacity is worked out again for the new
    // stride: 5000 bytes hold 100 entries of 50 bytes but only 50 of 100 bytes.
    FCapacity = static_cast<uint32_t>(FEntries.size() / FStride);
    Reserve(Entries);
}

void TOMBRIXPage::InitializeEntries(const TOMBRIXPageLayout& Layout, uint8_t PageType) {
    AllocateBuffer(Layout);
    // Clears the key count and both neighbour numbers too, so links must be set after this call.
    // The area behind the header can keep its old bytes, because EncodeTo rewrites it in full.
    std::memset(Data(), 0, OMBRIX_PAGE_HEADER_SIZE);
    Data()[OfsPageType] = PageType;
    FCompressedSize = 0;
    FExpanded = true;
    SetDirty();
}

// Tells whether trailing zeros are taken from just before the record-ID suffix instead of from the
// end of the key. At least one byte must be left ahead of the suffix: with a 20-byte key, 15
// leading bytes still allow the form and 16 do not. The choice is not stored, so Expand and
// EncodeTo must both derive it here from the same leading count.
bool TOMBRIXPage::SuffixForm(uint32_t Leading) const {
    if (FLayout.KeyUnique || FLayout.KeySize < OMBRIX_KEY_SUFFIX_SIZE + 1) return false;
    if (FLayout.KeyCompressionType == kcTrailing) return true;
    return FLayout.KeySize - Leading >= OMBRIX_KEY_SUFFIX_SIZE + 1;
}

// The key bytes that remain, 4 bytes of record number and one or two count bytes. A 20-byte key
// with 6 leading and 5 trailing bytes dropped under kcBoth takes 20 - 6 - 5 + 6 = 15 bytes. The
// suffix form changes which bytes are dropped, not how many.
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
    // The first entry of a page has no prior key and gets a leading count of 0, which Expand
    // insists on.
    if ((Kind == kcLeading || Kind == kcBoth) && Prior != nullptr) {
        // Each count is stored in one byte, so OMBRIX_MAX_COMPRESSED_COUNT must not exceed 255.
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

// Works out the counts of one entry against its predecessor, stores them in the entry and returns
// its encoded size. Both keys must already be in their final place.
uint32_t TOMBRIXPage::Compress(uint32_t KeyCounter) {
    uint8_t* E = Entry(KeyCounter);
    CountBytes(KeyCounter > 1 ? Entry(KeyCounter - 1) : nullptr, E, E[FLayout.KeySize + 8], E[FLayout.KeySize + 9]);
    return EntrySize(KeyCounter);
}

uint32_t TOMBRIXPage::EntrySize(uint32_t KeyCounter) const {
    const uint8_t* E = Entry(KeyCounter);
    return SizeFor(E[FLayout.KeySize + 8], E[FLayout.KeySize + 9]);
}

// Rebuilds every entry's counts and the total from scratch, for changes too wide to be followed
// entry by entry.
void TOMBRIXPage::RecountCompressedSize() {
    uint32_t Sum = 0;
    if (Compressed()) {
        const uint32_t Count = GetNumberOfKeys();
        for (uint32_t I = 1; I <= Count; ++I) Sum += Compress(I);
    }
    FCompressedSize = Sum;
    SetDirty();
}

// The same sum as RecountCompressedSize, but nothing is stored, so the result can be held against
// the running total.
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

// KeyCounter comes in as the number of entries ahead of the new one (0 inserts at the front) and
// goes out as the new entry's position. The key order is not checked; the caller has to pass the
// right place.
void TOMBRIXPage::InsertKey(const uint8_t* Key, uint32_t Value, uint32_t LowerKeyCount, uint32_t& KeyCounter) {
    const uint32_t Count = GetNumberOfKeys();
    // The key count is a 16-bit header field, so 65535 entries is the end.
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
    // The successor gets a new predecessor and with it new counts, so its old size is noted before
    // the entries shift.
    if (Compressed() && At <= Count) OldSuccessor = EntrySize(At);
    uint8_t* E = Entry(At);
    if (At <= Count) std::memmove(E + FStride, E, static_cast<size_t>(Count - KeyCounter) * FStride);
    std::memmove(E, Key, FLayout.KeySize);
    StoreLE32(E + FLayout.KeySize, Value);
    // Only upper pages with statistics keep a count; elsewhere the field stays 0.
    StoreLE32(E + FLayout.KeySize + 4, IsUpper() && !FLayout.NoKeyStatistics ? LowerKeyCount : 0);
    E[FLayout.KeySize + 8] = 0;
    E[FLayout.KeySize + 9] = 0;
    StoreLE16(Data() + OfsNumberOfKeys, static_cast<uint16_t>(Count + 1));
    if (Compressed()) {
        // Only two entries change size. From a total of 300, an old successor size of 14, a new
        // entry of 12 and a successor now taking 9 make 300 - 14 + 12 + 9 = 307.
        uint32_t Size = FCompressedSize - OldSuccessor + Compress(At);
        if (At <= Count) Size += Compress(At + 1);
        FCompressedSize = Size;
    }
    KeyCounter = At;
    SetDirty();
}

// Replaces the key bytes alone; the record number and lower key count stay. The caller must keep
// the page's keys in order.
void TOMBRIXPage::UpdateKey(const uint8_t* Key, uint32_t KeyCounter) {
    const uint32_t Count = GetNumberOfKeys();
    if (!FExpanded || KeyCounter < 1 || KeyCounter > Count) RaiseCorrupt();
    if (Compressed()) {
        // EntrySize reads the stored counts, so the old sizes of this entry and its successor come
        // off before Compress overwrites them.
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

// Afterwards KeyCounter names the entry that moved into the gap, or the new last entry when the
// last one was deleted; it is 0 when the page is empty.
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
        // The former successor now stands at KeyCounter and is measured against a different
        // predecessor, or against none when the first entry was deleted.
        if (KeyCounter < Count) Size += Compress(KeyCounter);
        FCompressedSize = Count - 1 == 0 ? 0 : Size;
    }
    if (KeyCounter > Count - 1) KeyCounter = Count - 1;
    SetDirty();
}

uint32_t TOMBRIXPage::GetLowerKeyCount(uint32_t KeyCounter) const {
    // A leaf entry stands for itself, so callers can add up counts without asking for the page
    // type.
    if (IsLeaf()) return 1;
    return LoadLE32(Entry(KeyCounter) + FLayout.KeySize + 4);
}

void TOMBRIXPage::SetLowerKeyCount(uint32_t KeyCounter, uint32_t Value) {
    // Leaves and indexes without statistics ignore the call, which makes IncLowerKeyCount and
    // DecLowerKeyCount harmless there as well.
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

// Counts the index entries that lie before entry KeyCounter on this page: with lower counts 40,
// 35, 50 the answer for entry 3 is 75.
uint32_t TOMBRIXPage::GetPageKeyCount(uint32_t KeyCounter) const {
    if (IsLeaf()) return KeyCounter > 0 ? KeyCounter - 1 : 0;
    uint32_t Sum = 0;
    for (uint32_t I = 1; I < KeyCounter; ++I) Sum += LoadLE32(Entry(I) + FLayout.KeySize + 4);
    return Sum;
}

uint32_t TOMBRIXPage::GetMaximumKeys() const {
    const uint32_t Size = BufferSize();
    // An upper entry takes 4 bytes for the child page and, with statistics, 4 for its count. A
    // 4000-byte area with 12-byte keys holds 200 entries with statistics and 250 without.
    if (IsUpper()) return Size / (FLayout.KeySize + (FLayout.NoKeyStatistics ? 4u : 8u));
    if (FLayout.KeyCompressionType == kcNone) return Size / (FLayout.KeySize + 4u);
    // For a compressed leaf this is only an upper bound; whether the page is full is decided by
    // its byte size in PageDataOverflowed.
    return Size / std::max<uint32_t>(1, MinimumEntrySize(FLayout));
}

// A page may be over its limit in memory while it waits to be split, but EncodeTo refuses to write
// it in that state.
bool TOMBRIXPage::PageDataOverflowed() const {
    if (Compressed()) return FCompressedSize > BufferSize();
    return GetNumberOfKeys() > GetMaximumKeys();
}

// Moves Count entries starting at First to the place behind entry After of Target, where 0 means
// the front. Lower key counts travel with the entries; the pages above are not adjusted.
void TOMBRIXPage::MoveEntriesTo(uint32_t First, uint32_t Count, TOMBRIXPage& Target, uint32_t After) {
    const uint32_t Have = GetNumberOfKeys();
    const uint32_t TargetHave = Target.GetNumberOfKeys();
    if (&Target == this || !FExpanded || !Target.FExpanded || !(FLayout == Target.FLayout) || First < 1 ||
        First + Count - 1 > Have || After > TargetHave || TargetHave + Count > 0xFFFF)
        RaiseCorrupt();
    if (Count == 0) return;
    // Target's array may move when it grows, so Gap is computed after this.
    Target.Reserve(TargetHave + Count);
    uint8_t* Gap = Target.FEntries.data() + static_cast<size_t>(After) * FStride;
    if (After < TargetHave) std::memmove(Gap + static_cast<size_t>(Count) * FStride, Gap, static_cast<size_t>(TargetHave - After) * FStride);
    std::memcpy(Gap, Entry(First), static_cast<size_t>(Count) * FStride);
    const uint32_t Behind = Have - (First + Count - 1);
    if (Behind > 0) std::memmove(Entry(First), Entry(First + Count), static_cast<size_t>(Behind) * FStride);
    StoreLE16(Target.Data() + OfsNumberOfKeys, static_cast<uint16_t>(TargetHave + Count));
    StoreLE16(Data() + OfsNumberOfKeys, static_cast<uint16_t>(Have - Count));
    // The moved entries brought counts measured against their old neighbours, and the entries at
    // each seam have new predecessors, so both pages are measured again.
    if (Compressed()) RecountCompressedSize();
    if (Target.Compressed()) Target.RecountCompressedSize();
    SetDirty();
    Target.SetDirty();
}

// Decodes the disk image into entries for the given layout; a page already expanded with that
// layout costs nothing. FExpanded is set as the last step, so a page that fails a check stays
// unexpanded.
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
    // FCapacity follows from the smallest possible entry, so a larger count cannot be genuine. It
    // also bounds the writes into the entry array below.
    if (Count > FCapacity) RaiseCorrupt();

    const bool Upper = IsUpperPageType(Type);
    // Upper pages are stored uncompressed whatever the index's compression type is.
    if (Upper || Layout.KeyCompressionType == kcNone) {
        const bool Counts = Upper && !Layout.NoKeyStatistics;
        const uint32_t DiskSize = KeySize + 4u + (Counts ? 4u : 0u);
        // Computed in 64 bits so that the product cannot wrap and slip past the check.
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
        // The first entry has no predecessor to take leading bytes from, and the two counts
        // together cannot exceed the key.
        if (P > KeySize || S > KeySize || P + S > KeySize || (I == 1 && P != 0)) RaiseCorrupt();
        uint8_t* E = Entry(I);
        // The leading bytes come from the entry rebuilt just before, which is why the entries can
        // only be decoded in order.
        if (P > 0) std::memcpy(E, Entry(I - 1), P);
        const bool Suffix = (Kind == kcTrailing || Kind == kcBoth) && SuffixForm(P);
        if (Suffix) {
            // Key bytes up to the dropped zeros, then the zeros, then the suffix.
            if (S > KeySize - OMBRIX_KEY_SUFFIX_SIZE - P) RaiseCorrupt();
            // With a 12-byte key, 3 leading and 3 trailing bytes, 2 middle bytes are stored. Two
            // counts, the 2 bytes, the 4-byte suffix and the record number make 12 bytes, the same
            // as SizeFor gives.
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
        // The counts are kept as read, not worked out again, so EntrySize matches the stored bytes
        // and Pos is the exact running total.
        E[KeySize + 8] = static_cast<uint8_t>(P);
        E[KeySize + 9] = static_cast<uint8_t>(S);
    }
    FCompressedSize = Pos;
    FExpanded = true;
}

// Target may be the page's own data or a separate buffer; the header is copied only in the second
// case. The counts stored in the entries are used as they are, so each key change must have gone
// through Compress first.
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
            // In memory the key, number and lower count lie in disk order, so one copy of DiskSize
            // bytes takes the count along or leaves it out.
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
            // The leading count goes before the trailing one, the order in which Expand reads
            // them.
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
    // Clears the rest of the page, so no bytes of deleted entries stay in the image.
    std::memset(Out + Pos, 0, Available - Pos);
}

void TOMBRIXPage::UseRaw() {
    if (!FExpanded) return;
    // Changes exist only in the entries until they are encoded, so they go back into the image
    // before the entries are given up.
    if (IsDirty()) EncodeTo(Data());
    FExpanded = false;
}

void TOMBRIXPage::Copy(const TOMBRIXBuffer& Source) {
    if (Source.Size() == Size()) {
        Source.CopyToBuffer(Data());
    } else {
        TOMBRIXBuffer::Copy(Source);
    }
    // The entries in memory belong to the replaced content, so Expand has to run again before they
    // are used.
    FExpanded = false;
}

void TOMBRIXPage::CopyBuffer(const uint8_t* Source) {
    TOMBRIXBuffer::CopyBuffer(Source);
    FExpanded = false;
}

void TOMBRIXPage::CopyToBuffer(uint8_t* Target) const {
    if (FExpanded) {
        // Encodes straight into Target and leaves the page's own image untouched.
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
    // A failed read returns before the entries are given up, so the page keeps its expanded state.
    if (!TOMBRIXBuffer::Read(ReadBuffer)) return false;
    FExpanded = false;
    return true;
}

void TOMBRIXPage::Write(uint8_t* WriteBuffer) {
    // The image is brought up to date before the base class writes it. The page stays expanded, so
    // its entries can be used on without decoding.
    if (FExpanded) EncodeTo(Data());
    TOMBRIXBuffer::Write(WriteBuffer);
}

}  // namespace ombrix
