// One round of the index file fuzzer: arbitrary bytes are taken as an index file (header,
// three definition slots, pages), which is opened, checked, walked, changed and reopened.
// Shared by the libFuzzer target and by the unit test that replays the kept corpus.
//
// Input layout:
//   0              page size: 1024 or 2048 (byte mod 2)
//   1              flags: 1 encrypt the image before use, 2 insert and delete keys,
//                  4 repair the header (else verify only), 8 write and read the full-text
//                  parameters
//   2..513         the 512-byte header
//   514..2817      the definitions of slots 0, 1 and 31 (768 bytes each; the others zero)
//   2818..         the pages, in plain text (enciphered here when flag 1)
//
// Keys are inserted and deleted and parameters written only when the header passes its
// check (after a repair when flag 4 asks for one).
//
// A damaged file may raise engine errors, but only the index file's own: OMBRIX_OLDVERSION
// and OMBRIX_BADSIGNATURE (version and signature at open), OMBRIX_HEADERCORRUPT (damaged
// header), OMBRIX_INDEXCORRUPT (damaged pages), OMBRIX_KEYVIOL (a key already there),
// OMBRIX_TABLEFULL (the file would grow past its limit). Any other error, a crash,
// a hang or a leak is a failure; so is a sound tree that an insertion or deletion leaves
// unsound, a header that still fails its check after a repair, or stored parameters that
// read back differently (abort).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_password.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_index_file.h"
#include "engine/storage/ombrix_text_index.h"
#include "unit/support/field_layout.h"
#include "unit/support/file_bytes.h"
#include "unit/support/test_table_owner.h"

namespace ombrix::fuzz {

inline constexpr size_t kIndexFuzzPrefix = 2;
inline constexpr size_t kIndexFuzzDefinitions = kIndexFuzzPrefix + OMBRIX_INDEX_HEADER_SIZE;
inline constexpr size_t kIndexFuzzPages = kIndexFuzzDefinitions + 3 * OMBRIX_INDEX_DEFINITION_SIZE;
inline constexpr uint8_t kIndexFuzzEncrypt = 1;
inline constexpr uint8_t kIndexFuzzChange = 2;
inline constexpr uint8_t kIndexFuzzRepair = 4;
inline constexpr uint8_t kIndexFuzzParams = 8;

// The fuzzed table: an Integer, a String(20), a Float, a String(300), a Memo, a SmallInt,
// a String(40), laid out in order.
inline std::vector<TOMBRIXFieldDefinition> IndexFuzzFields() {
    std::vector<TOMBRIXFieldDefinition> Fields = {
        TOMBRIXFieldDefinition(1, "ID", dtInteger),
        TOMBRIXFieldDefinition(2, "Name", dtString, stPlain, 20),
        TOMBRIXFieldDefinition(3, "Amount", dtFloat),
        TOMBRIXFieldDefinition(4, "Big", dtString, stPlain, 300),
        TOMBRIXFieldDefinition(5, "Notes", dtBlob, stMemo),
        TOMBRIXFieldDefinition(6, "Code", dtSmallInt),
        TOMBRIXFieldDefinition(7, "Title", dtString, stPlain, 40),
    };
    testing::PlaceFields(Fields);
    return Fields;
}

// The index file an input stands for, in plain text: its header, the 32 definition slots
// (those of slots 0, 1 and 31 from the input, the others zero) and its pages (a ragged tail
// is kept). Empty for an input too short to hold header and definitions.
inline std::vector<uint8_t> IndexFuzzImage(const uint8_t* Data, size_t Size) {
    if (Size < kIndexFuzzPages) return {};
    const size_t PageBytes = Size - kIndexFuzzPages;
    std::vector<uint8_t> Image(OMBRIX_INDEX_AREA_SIZE + PageBytes, 0);
    std::memcpy(Image.data(), Data + kIndexFuzzPrefix, OMBRIX_INDEX_HEADER_SIZE);
    const uint32_t Slots[3] = {0, 1, OMBRIX_TEXT_INDEX_POS};
    for (uint32_t I = 0; I < 3; ++I)
        std::memcpy(Image.data() + OMBRIX_INDEX_HEADER_SIZE + Slots[I] * OMBRIX_INDEX_DEFINITION_SIZE,
                    Data + kIndexFuzzDefinitions + I * OMBRIX_INDEX_DEFINITION_SIZE, OMBRIX_INDEX_DEFINITION_SIZE);
    if (PageBytes > 0) std::memcpy(Image.data() + OMBRIX_INDEX_AREA_SIZE, Data + kIndexFuzzPages, PageBytes);
    return Image;
}

namespace detail {

class TScopedIndexLimits {
public:
    TScopedIndexLimits() : FSize(Engine().MaximumFileSize) { Engine().MaximumFileSize = 4 << 20; }
    ~TScopedIndexLimits() { Engine().MaximumFileSize = FSize; }
    TScopedIndexLimits(const TScopedIndexLimits&) = delete;
    TScopedIndexLimits& operator=(const TScopedIndexLimits&) = delete;

private:
    int64_t FSize;
};

// Errors a damaged index file may raise; anything else ends the run.
inline void ExpectIndexError(const EOMBRIXEngineError& E) {
    switch (E.ErrorCode()) {
        case OMBRIX_HEADERCORRUPT:
        case OMBRIX_INDEXCORRUPT:
        case OMBRIX_KEYVIOL:
        case OMBRIX_TABLEFULL:
            return;
        default:
            std::abort();
    }
}

template <typename Body>
bool Guarded(Body&& Run) {
    try {
        Run();
        return true;
    } catch (const EOMBRIXEngineError& E) {
        ExpectIndexError(E);
        return false;
    }
}

// The slots a file uses.
inline std::vector<uint32_t> UsedSlots(const TOMBRIXIndexFile& File) {
    std::vector<uint32_t> Slots;
    for (uint32_t Slot = 0; Slot <= File.GetIndexCount() && Slot <= OMBRIX_MAX_SECONDARY_INDEXES; ++Slot)
        Slots.push_back(Slot);
    Slots.push_back(OMBRIX_TEXT_INDEX_POS);
    return Slots;
}

// Walks an index both ways, a bounded number of steps.
inline void WalkIndex(TOMBRIXIndexFile& File, uint32_t Slot) {
    TOMBRIXIndexLocation Location;
    Guarded([&] {
        TOMBRIXIndexResult Step = File.FirstEntry(nullptr, Slot, Location);
        for (uint32_t I = 0; Step == irOK && I < 20000; ++I) Step = File.NextEntry(nullptr, Slot, Location);
    });
    Guarded([&] {
        TOMBRIXIndexResult Step = File.LastEntry(nullptr, Slot, Location);
        for (uint32_t I = 0; Step == irOK && I < 20000; ++I) Step = File.PriorEntry(nullptr, Slot, Location);
    });
    Guarded([&] {
        uint32_t Count = 0;
        File.GetKeyCount(nullptr, Slot, Count);
        if (Count > 0 && !File.GetIndexDefinition(Slot).NoKeyStatistics())
            File.MoveToSequenceNumber(nullptr, Slot, Count / 2 + 1, Location);
    });
}

// The keys of one slot that are sound, per slot: their count, or -1.
inline std::vector<int64_t> SoundCounts(TOMBRIXIndexFile& File) {
    std::vector<int64_t> Counts(OMBRIX_INDEX_SLOTS, -1);
    for (uint32_t Slot : UsedSlots(File)) {
        TOMBRIXIndexCheckReport Report;
        bool Sound = false;
        Guarded([&] { Sound = File.CheckIndexTree(nullptr, Slot, Report); });
        if (Sound) Counts[Slot] = Report.KeyCount;
    }
    return Counts;
}

}  // namespace detail

inline void IndexFuzzOne(const uint8_t* Data, size_t Size) {
    if (Size < kIndexFuzzPages) return;
    const uint32_t PageSize = (Data[0] % 2) == 0 ? 1024 : 2048;
    const uint8_t Flags = Data[1];
    std::vector<uint8_t> Image = IndexFuzzImage(Data, Size);

    detail::TScopedIndexLimits Limits;
    testing::TestTableOwner Owner("FuzzTable");
    if (Flags & kIndexFuzzEncrypt) {
        Owner.Encrypt("fuzz");
        Owner.Password->Encrypt(Image.data(), OMBRIX_INDEX_HEADER_SIZE);
        Owner.Password->Encrypt(Image.data() + OMBRIX_INDEX_HEADER_SIZE, OMBRIX_INDEX_DEFINITIONS_SIZE);
        for (size_t At = OMBRIX_INDEX_AREA_SIZE; At + PageSize <= Image.size(); At += PageSize)
            Owner.Password->Encrypt(Image.data() + At, PageSize);
    }
    static std::atomic<uint32_t> Counter{0};
    const std::string Name = "indexfuzz_" + std::to_string(Counter.fetch_add(1)) + ".idx";
    try {
        TOMBRIXEngineFile Raw(Name, true);
        Raw.CreateFile();
        Raw.WriteAt(0, Image.data(), static_cast<uint32_t>(Image.size()));
        Raw.CloseFile();
    } catch (const EOMBRIXEngineError&) {
        testing::DeleteTestFile(Name, true);
        return;
    }

    const std::vector<TOMBRIXFieldDefinition> Fields = IndexFuzzFields();
    std::vector<int64_t> Expected(OMBRIX_INDEX_SLOTS, -1);
    bool Reopen = false;
    {
        TOMBRIXIndexFile File(&Owner, Name, true, PageSize);
        File.SetTableStructure(Fields, 0);
        File.SetExclusive(true);  // pages past the end of the file read as zeros
        try {
            File.OpenFile();
        } catch (const EOMBRIXEngineError& E) {
            if (E.ErrorCode() != OMBRIX_OLDVERSION && E.ErrorCode() != OMBRIX_BADSIGNATURE &&
                E.ErrorCode() != OMBRIX_HEADERCORRUPT)
                std::abort();
            testing::DeleteTestFile(Name, true);
            return;
        }
        bool HeaderSound = detail::Guarded([&] { File.CheckHeader(); });
        if (!HeaderSound) {
            const bool Repair = (Flags & kIndexFuzzRepair) != 0;
            detail::Guarded([&] { File.RepairHeader(nullptr, !Repair); });
            // What a repair fixes, the check no longer finds.
            if (Repair && !detail::Guarded([&] { File.CheckHeader(); })) std::abort();
            HeaderSound = Repair;
        }
        for (uint32_t Slot : detail::UsedSlots(File)) detail::WalkIndex(File, Slot);
        // Only a file whose every page belongs where it should can promise that changes keep
        // its trees sound (a damaged free chain may hand out a page of a sound tree).
        bool FileSound = false;
        if (HeaderSound) detail::Guarded([&] {
            TOMBRIXIndexCheckReport Report;
            FileSound = File.CheckIndexPages(nullptr, Report);
        });
        if (FileSound) Expected = detail::SoundCounts(File);

        // Changes only where the header passed its check: it vouches for the page count, so
        // no page is written far beyond the end of the file.
        if (HeaderSound && (Flags & kIndexFuzzChange)) {
            // Keys made of the input bytes, inserted into slots 0 and 1 and half of them
            // deleted again: a sound tree must stay sound and count them.
            for (uint32_t Slot : {0u, 1u}) {
                const uint32_t KeySize = File.GetIndexDefinition(Slot).KeySize();
                if (KeySize == 0 || KeySize > OMBRIX_MAX_KEY_SIZE) continue;
                std::vector<std::vector<uint8_t>> Inserted;
                for (uint32_t I = 0; I < 60; ++I) {
                    std::vector<uint8_t> Key(KeySize);
                    for (uint32_t B = 0; B < KeySize; ++B)
                        Key[B] = Data[(I * 131 + B * 7 + Slot) % Size] ^ static_cast<uint8_t>(I * 17 + B);
                    Key[0] = 1;
                    bool Added = false;
                    detail::Guarded([&] { Added = File.InsertKey(nullptr, Slot, Key.data(), I + 1); });
                    if (Added) Inserted.push_back(Key);
                }
                int64_t Deleted = 0;
                for (size_t I = 0; I < Inserted.size(); I += 2) {
                    bool Done = false;
                    detail::Guarded([&] { Done = File.DeleteKey(nullptr, Slot, Inserted[I].data()); });
                    if (Expected[Slot] >= 0 && !Done) std::abort();  // what was inserted is there
                    ++Deleted;
                }
                if (Expected[Slot] >= 0) {
                    TOMBRIXIndexCheckReport Report;
                    bool Sound = false;
                    detail::Guarded([&] { Sound = File.CheckIndexTree(nullptr, Slot, Report); });
                    if (!Sound) std::abort();
                    Expected[Slot] += static_cast<int64_t>(Inserted.size()) - Deleted;
                    if (Report.KeyCount != static_cast<uint64_t>(Expected[Slot])) std::abort();
                }
                detail::WalkIndex(File, Slot);
            }
        }
        if (FileSound) {
            TOMBRIXIndexCheckReport Report;
            if (!detail::Guarded([&] { FileSound = File.CheckIndexPages(nullptr, Report); }) || !FileSound) std::abort();
        }
        if (HeaderSound && (Flags & kIndexFuzzParams)) {
            TOMBRIXLocaleStringList StopWords;
            TOMBRIXCharSet Space{};
            TOMBRIXCharSet Include{};
            GetDefaultTextIndexParams(StopWords, Space, Include);
            for (size_t I = 0; I < 40 && I < Size; ++I) StopWords.Add(std::string(1 + Data[I] % 70, 'a' + I % 26));
            const bool Written = detail::Guarded([&] { WriteTextIndexParams(File, nullptr, StopWords, Space, Include); });
            if (FileSound && !Written) std::abort();
            if (Written) {
                TOMBRIXLocaleStringList Read;
                TOMBRIXCharSet ReadSpace{};
                TOMBRIXCharSet ReadInclude{};
                if (detail::Guarded([&] { ReadTextIndexParams(File, nullptr, Read, ReadSpace, ReadInclude); })) {
                    if (Read.Count() != StopWords.Count() || ReadSpace != Space || ReadInclude != Include) std::abort();
                }
            }
        }
        Reopen = detail::Guarded([&] {
            File.FlushBuffers();
            File.WriteIndexDefinitions(false);
            File.WriteHeader(false);
            File.CloseFile();
        });
    }
    // Sound trees read back as sound trees with the same keys.
    if (Reopen) {
        TOMBRIXIndexFile File(&Owner, Name, true, PageSize);
        File.SetTableStructure(Fields, 0);
        File.SetExclusive(true);
        bool Opened = false;
        detail::Guarded([&] {
            File.OpenFile();
            Opened = true;
        });
        if (Opened) {
            const std::vector<int64_t> Again = detail::SoundCounts(File);
            for (uint32_t Slot = 0; Slot < OMBRIX_INDEX_SLOTS; ++Slot)
                if (Expected[Slot] >= 0 && Again[Slot] != Expected[Slot]) std::abort();
            detail::Guarded([&] { File.CloseFile(); });
        }
    }
    testing::DeleteTestFile(Name, true);
}

}  // namespace ombrix::fuzz
