#include "engine/table/ombrix_commit_journal.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/core/ombrix_file.h"
#include "engine/platform/platform_os.h"
#include "engine/support/ombrix_bytes.h"

namespace ombrix {

namespace {

// Pending records are written out once they hold this many bytes, so that a large commit
// does not keep its whole journal in memory.
constexpr size_t kPendingLimit = 1u << 20;

// Eight tables of the byte-wise CRC, so that eight bytes are folded in per step ("slicing by
// eight"): a journal checksums every before-image it holds.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrcTables() {
    std::array<std::array<uint32_t, 256>, 8> Tables{};
    for (uint32_t I = 0; I < 256; ++I) {
        uint32_t C = I;
        for (int Bit = 0; Bit < 8; ++Bit) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
        Tables[0][I] = C;
    }
    for (uint32_t I = 0; I < 256; ++I) {
        for (size_t T = 1; T < 8; ++T) Tables[T][I] = (Tables[T - 1][I] >> 8) ^ Tables[0][Tables[T - 1][I] & 0xFF];
    }
    return Tables;
}

constexpr std::array<std::array<uint32_t, 256>, 8> kCrcTables = MakeCrcTables();

// The CRC of a header or record: the nonce first, then the bytes.
uint32_t SealOf(uint64_t Nonce, const uint8_t* Data, size_t Size) {
    uint8_t Seed[8];
    StoreLE64(Seed, Nonce);
    return JournalCrc32(JournalCrc32(0, Seed, sizeof(Seed)), Data, Size);
}

std::string DirectoryOf(const std::string& FileName) {
    const size_t Separator = FileName.find_last_of(platform::PlatformPathSeparator);
    return Separator == std::string::npos ? std::string() : FileName.substr(0, Separator + 1);
}

std::string FilePartOf(const std::string& FileName) {
    const size_t Separator = FileName.find_last_of(platform::PlatformPathSeparator);
    return Separator == std::string::npos ? FileName : FileName.substr(Separator + 1);
}

}  // namespace

uint32_t JournalCrc32(uint32_t Crc, const uint8_t* Data, size_t Size) {
    const auto& T = kCrcTables;
    Crc = ~Crc;
    while (Size >= 8) {
        const uint32_t Low = LoadLE32(Data) ^ Crc;
        const uint32_t High = LoadLE32(Data + 4);
        Crc = T[7][Low & 0xFF] ^ T[6][(Low >> 8) & 0xFF] ^ T[5][(Low >> 16) & 0xFF] ^ T[4][Low >> 24] ^
              T[3][High & 0xFF] ^ T[2][(High >> 8) & 0xFF] ^ T[1][(High >> 16) & 0xFF] ^ T[0][High >> 24];
        Data += 8;
        Size -= 8;
    }
    while (Size-- > 0) Crc = T[0][(Crc ^ *Data++) & 0xFF] ^ (Crc >> 8);
    return ~Crc;
}

TOMBRIXCommitJournal::TOMBRIXCommitJournal(std::string FileName) : FFileName(std::move(FileName)) {}

TOMBRIXCommitJournal::~TOMBRIXCommitJournal() {
    try {
        Close();
    } catch (...) {
        // Nobody is left to hear of it; a hot journal stays for the next taker of its lock.
    }
}

bool TOMBRIXCommitJournal::IsHot(const std::string& FileName) { return Engine().FileLength(FileName, false) > 0; }

void TOMBRIXCommitJournal::Remove(const std::string& FileName) {
    try {
        TOMBRIXEngineFile File(FileName, false);
        if (File.Exists() && !IsHot(FileName)) File.DeleteFile();
    } catch (...) {
    }
}

void TOMBRIXCommitJournal::Reset() {
    FActive = false;
    FFiles.clear();
    FPending.clear();
    FUnflushed = false;
    FWrittenBytes = 0;
}

void TOMBRIXCommitJournal::Begin(bool FlushToDisk) {
    Abandon();
    // A journal file deleted meanwhile (its table was deleted and made again) is made again:
    // writing on into the deleted one would protect nothing.
    if (FFile && Engine().FileLength(FFileName, false) < 0) Close();
    if (!FFile) {
        auto File = std::make_unique<TOMBRIXEngineFile>(FFileName, false);
        if (!File->Exists()) {
            // Made once, and opened shared right after: every process that writes the
            // journal's tables writes this file too (each under the journal's lock).
            File->CreateFile();
            File->CloseFile();
            File->SetExclusive(false);
        }
        File->OpenFile();
        FFile = std::move(File);
        FDirectoryFlushed = false;
    }
    FFlushToDisk = FlushToDisk;
    FActive = true;
    TOMBRIXEngineManager& Manager = Engine();
    FNonce = (static_cast<uint64_t>(Manager.Random(UINT32_MAX)) << 32) | Manager.Random(UINT32_MAX);

    // The header goes out with the first records, in one write.
    uint8_t Header[OMBRIX_JOURNAL_HEADER_SIZE] = {};
    std::memcpy(Header + OMBRIX_JOURNAL_OFS_SIGNATURE, OMBRIX_JOURNAL_SIGNATURE, sizeof(OMBRIX_JOURNAL_SIGNATURE));
    StoreLE32(Header + OMBRIX_JOURNAL_OFS_VERSION, OMBRIX_JOURNAL_VERSION);
    StoreLE32(Header + OMBRIX_JOURNAL_OFS_HEADER_SIZE, OMBRIX_JOURNAL_HEADER_SIZE);
    StoreLE64(Header + OMBRIX_JOURNAL_OFS_NONCE, FNonce);
    StoreLE32(Header + OMBRIX_JOURNAL_OFS_HEADER_CRC, SealOf(FNonce, Header, OMBRIX_JOURNAL_OFS_HEADER_CRC));
    FPending.assign(Header, Header + sizeof(Header));
}

TOMBRIXCommitJournal::TJournalFile& TOMBRIXCommitJournal::EntryOf(TOMBRIXEngineFile& File) {
    const std::string Key = TOMBRIXFile::MakeKey(File.FileName());
    for (TJournalFile& Entry : FFiles) {
        if (Entry.File == &File || Entry.Key == Key) {
            Entry.File = &File;
            return Entry;
        }
    }
    TJournalFile Entry;
    Entry.File = &File;
    Entry.Key = Key;
    Entry.FirstLength = File.GetSize();
    const std::string Name = FilePartOf(TOMBRIXFile::TrimFileName(File.FileName()));
    AppendRecord(OMBRIX_JOURNAL_KIND_FILE, static_cast<uint16_t>(FFiles.size()), static_cast<uint64_t>(Entry.FirstLength),
                 reinterpret_cast<const uint8_t*>(Name.data()), static_cast<uint32_t>(Name.size()));
    FFiles.push_back(std::move(Entry));
    return FFiles.back();
}

void TOMBRIXCommitJournal::AppendRecord(uint8_t Kind, uint16_t Slot, uint64_t Value, const uint8_t* Payload,
                                        uint32_t Length) {
    const size_t Start = FPending.size();
    FPending.resize(Start + OMBRIX_JOURNAL_RECORD_HEADER_SIZE + Length + OMBRIX_JOURNAL_RECORD_CRC_SIZE);
    uint8_t* Record = FPending.data() + Start;
    std::memset(Record, 0, OMBRIX_JOURNAL_RECORD_HEADER_SIZE);
    Record[OMBRIX_JOURNAL_REC_KIND] = Kind;
    StoreLE16(Record + OMBRIX_JOURNAL_REC_SLOT, Slot);
    StoreLE32(Record + OMBRIX_JOURNAL_REC_LENGTH, Length);
    StoreLE64(Record + OMBRIX_JOURNAL_REC_VALUE, Value);
    if (Length > 0) std::memcpy(Record + OMBRIX_JOURNAL_RECORD_HEADER_SIZE, Payload, Length);
    StoreLE32(Record + OMBRIX_JOURNAL_RECORD_HEADER_SIZE + Length,
              SealOf(FNonce, Record, OMBRIX_JOURNAL_RECORD_HEADER_SIZE + Length));
}

void TOMBRIXCommitJournal::Protect(TOMBRIXEngineFile& File, int64_t Position, int64_t Length) {
    if (!IsOpen() || Length <= 0 || Position < 0) return;
    // Only the slot count is written as 16 bits; a commit of more files than that would be
    // absurd, and would be refused before anything is written.
    if (FFiles.size() >= UINT16_MAX) Engine().RaiseError(OMBRIX_INTERNALLIMIT);
    TJournalFile& Entry = EntryOf(File);
    const uint16_t Slot = static_cast<uint16_t>(&Entry - FFiles.data());
    const int64_t Start = Position;
    const int64_t End = std::min(Position + Length, Entry.FirstLength);
    if (Start >= End) return;

    // The gaps of [Start, End) that no kept range covers get their images.
    auto Keep = [&](int64_t From, int64_t To) {
        while (From < To) {
            const uint32_t Piece = static_cast<uint32_t>(std::min<int64_t>(To - From, OMBRIX_JOURNAL_MAX_IMAGE));
            FImage.resize(Piece);
            File.ReadAt(From, FImage.data(), Piece);
            AppendRecord(OMBRIX_JOURNAL_KIND_IMAGE, Slot, static_cast<uint64_t>(From), FImage.data(), Piece);
            From += Piece;
            if (FPending.size() >= kPendingLimit) WritePending();
        }
    };
    std::map<int64_t, int64_t>& Kept = Entry.Kept;
    int64_t Cursor = Start;
    auto It = Kept.upper_bound(Cursor);
    if (It != Kept.begin()) {
        auto Before = std::prev(It);
        if (Before->second > Cursor) Cursor = Before->second;
    }
    while (Cursor < End) {
        const int64_t GapEnd = (It != Kept.end() && It->first < End) ? It->first : End;
        if (Cursor < GapEnd) Keep(Cursor, GapEnd);
        if (It == Kept.end() || It->first >= End) break;
        Cursor = std::max(Cursor, It->second);
        ++It;
    }

    // Merge [Start, End) into the kept ranges.
    int64_t NewStart = Start;
    int64_t NewEnd = End;
    It = Kept.lower_bound(Start);
    if (It != Kept.begin() && std::prev(It)->second >= Start) --It;
    while (It != Kept.end() && It->first <= NewEnd) {
        NewStart = std::min(NewStart, It->first);
        NewEnd = std::max(NewEnd, It->second);
        It = Kept.erase(It);
    }
    Kept.emplace(NewStart, NewEnd);
}

void TOMBRIXCommitJournal::ProtectCut(TOMBRIXEngineFile& File, int64_t Position) {
    if (!IsOpen()) return;
    const TJournalFile& Entry = EntryOf(File);
    Protect(File, Position, Entry.FirstLength - Position);
}

void TOMBRIXCommitJournal::WritePending() {
    if (FPending.empty() || !IsOpen()) return;
    FFile->WriteAt(FWrittenBytes, FPending.data(), static_cast<uint32_t>(FPending.size()));
    FWrittenBytes += static_cast<int64_t>(FPending.size());
    FPending.clear();
    FUnflushed = true;
}

void TOMBRIXCommitJournal::Sync() {
    if (!IsOpen()) return;
    WritePending();
    if (!FFlushToDisk || !FUnflushed) return;
    FFile->Flush();
    if (!FDirectoryFlushed) {
        // A journal whose name a power loss takes away protects nothing.
        FFile->FlushDirectory();
        FDirectoryFlushed = true;
    }
    FUnflushed = false;
}

void TOMBRIXCommitJournal::Clear(bool Always) {
    FFile->WriteAt(0, nullptr, 0);
    if (Always || FFlushToDisk) FFile->Flush();
}

void TOMBRIXCommitJournal::Commit() {
    if (!IsOpen()) return;
    if (FFlushToDisk) {
        for (TJournalFile& Entry : FFiles) Entry.File->Flush();
    }
    // When the cut fails the journal stays hot: the commit is rolled back, by the caller or
    // by the next taker of the lock.
    Clear(false);
    Reset();
}

void TOMBRIXCommitJournal::Abandon() {
    if (!IsOpen()) return;
    Reset();
}

void TOMBRIXCommitJournal::Close() {
    Abandon();
    if (!FFile) return;
    std::unique_ptr<TOMBRIXEngineFile> File = std::move(FFile);
    FDirectoryFlushed = false;
    File->CloseFile();
}

void TOMBRIXCommitJournal::Rollback() {
    if (!IsOpen()) return;
    try {
        WritePending();
        std::vector<uint8_t> Image(static_cast<size_t>(FWrittenBytes));
        if (!Image.empty()) FFile->ReadAt(0, Image.data(), static_cast<uint32_t>(Image.size()), true);
        // The files of this journal are open here already (exclusive ones cannot be opened
        // twice): they are found by name.
        const std::vector<TJournalFile> Files = FFiles;
        RollBackImage(Image, DirectoryOf(FFileName), [&Files](const std::string& Name) -> TOMBRIXEngineFile* {
            const std::string Key = TOMBRIXFile::MakeKey(Name);
            for (const TJournalFile& Entry : Files) {
                if (Entry.Key == Key) return Entry.File;
            }
            return nullptr;
        });
        Clear(true);
        Reset();
    } catch (...) {
        Abandon();
        throw;
    }
}

bool TOMBRIXCommitJournal::Recover(const std::string& FileName, const TFileResolver& Resolve) {
    if (!IsHot(FileName)) return false;
    TOMBRIXEngineFile Journal(FileName, false);
    Journal.OpenFile();
    try {
        std::vector<uint8_t> Image(static_cast<size_t>(Journal.GetSize()));
        if (!Image.empty()) Journal.ReadAt(0, Image.data(), static_cast<uint32_t>(Image.size()), true);
        RollBackImage(Image, DirectoryOf(FileName), Resolve);
        // Cut, not deleted: another process may hold the file open for its next commit.
        Journal.WriteAt(0, nullptr, 0);
        Journal.Flush();
    } catch (...) {
        try {
            Journal.CloseFile();
        } catch (...) {
        }
        throw;
    }
    Journal.CloseFile();
    return true;
}

void TOMBRIXCommitJournal::RollBackImage(const std::vector<uint8_t>& Image, const std::string& Directory,
                                         const TFileResolver& Resolve) {
    // A header that does not check out: the journal was cut short while its first records
    // were written, before any table byte was touched.
    if (Image.size() < OMBRIX_JOURNAL_HEADER_SIZE) return;
    const uint8_t* Header = Image.data();
    if (std::memcmp(Header + OMBRIX_JOURNAL_OFS_SIGNATURE, OMBRIX_JOURNAL_SIGNATURE,
                    sizeof(OMBRIX_JOURNAL_SIGNATURE)) != 0 ||
        LoadLE32(Header + OMBRIX_JOURNAL_OFS_VERSION) != OMBRIX_JOURNAL_VERSION ||
        LoadLE32(Header + OMBRIX_JOURNAL_OFS_HEADER_SIZE) != OMBRIX_JOURNAL_HEADER_SIZE)
        return;
    const uint64_t Nonce = LoadLE64(Header + OMBRIX_JOURNAL_OFS_NONCE);
    if (LoadLE32(Header + OMBRIX_JOURNAL_OFS_HEADER_CRC) != SealOf(Nonce, Header, OMBRIX_JOURNAL_OFS_HEADER_CRC))
        return;

    struct TFileRecord {
        std::string Name;
        int64_t FirstLength = 0;
        std::vector<std::pair<int64_t, size_t>> Images;  // offset, record position in Image
    };
    std::vector<TFileRecord> Files;
    size_t Position = OMBRIX_JOURNAL_HEADER_SIZE;
    while (Image.size() - Position >= OMBRIX_JOURNAL_RECORD_HEADER_SIZE + OMBRIX_JOURNAL_RECORD_CRC_SIZE) {
        const uint8_t* Record = Image.data() + Position;
        const uint32_t Length = LoadLE32(Record + OMBRIX_JOURNAL_REC_LENGTH);
        const size_t Whole = size_t{OMBRIX_JOURNAL_RECORD_HEADER_SIZE} + Length + OMBRIX_JOURNAL_RECORD_CRC_SIZE;
        if (Length > Image.size() || Whole > Image.size() - Position) break;
        if (LoadLE32(Record + OMBRIX_JOURNAL_RECORD_HEADER_SIZE + Length) !=
            SealOf(Nonce, Record, OMBRIX_JOURNAL_RECORD_HEADER_SIZE + Length))
            break;
        const uint8_t Kind = Record[OMBRIX_JOURNAL_REC_KIND];
        const uint16_t Slot = LoadLE16(Record + OMBRIX_JOURNAL_REC_SLOT);
        const uint64_t Value = LoadLE64(Record + OMBRIX_JOURNAL_REC_VALUE);
        if (Kind == OMBRIX_JOURNAL_KIND_FILE && Slot == Files.size()) {
            TFileRecord File;
            File.Name.assign(reinterpret_cast<const char*>(Record + OMBRIX_JOURNAL_RECORD_HEADER_SIZE), Length);
            File.FirstLength = static_cast<int64_t>(Value);
            Files.push_back(std::move(File));
        } else if (Kind == OMBRIX_JOURNAL_KIND_IMAGE && Slot < Files.size()) {
            Files[Slot].Images.emplace_back(static_cast<int64_t>(Value), Position);
        } else {
            break;  // sealed, yet not what a writer makes: nothing behind it is trusted
        }
        Position += Whole;
    }

    for (const TFileRecord& Record : Files) {
        // A file name with a directory in it is none this journal wrote.
        if (Record.Name.empty() || Record.Name.find(platform::PlatformPathSeparator) != std::string::npos) continue;
        const std::string Name = Directory + Record.Name;
        TOMBRIXEngineFile* File = Resolve ? Resolve(Name) : nullptr;
        std::unique_ptr<TOMBRIXEngineFile> Opened;
        if (File == nullptr) {
            if (!Engine().FileExists(Name, false, false)) continue;
            Opened = std::make_unique<TOMBRIXEngineFile>(Name, false);
            Opened->OpenFile();
            File = Opened.get();
        }
        // Last kept first: a range kept twice ends with its oldest image.
        for (auto It = Record.Images.rbegin(); It != Record.Images.rend(); ++It) {
            const uint8_t* Stored = Image.data() + It->second;
            const uint32_t Length = LoadLE32(Stored + OMBRIX_JOURNAL_REC_LENGTH);
            File->WriteAt(It->first, Stored + OMBRIX_JOURNAL_RECORD_HEADER_SIZE, Length);
        }
        if (File->GetSize() > Record.FirstLength) File->WriteAt(Record.FirstLength, nullptr, 0);
        File->Flush();
        if (Opened) Opened->CloseFile();
    }
}

}  // namespace ombrix
