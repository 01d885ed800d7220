/*
 * Coordinates access to a database's tables by locking byte ranges in one lock file, whose small
 * data part maps table names to IDs. The database manager creates or opens that file, loads the
 * list and hands out one table manager per name; the table manager turns its ID into byte offsets
 * and takes or gives up ranges there. A lock is granted in the file first and recorded as a state
 * bit after that, and the unlock calls clear the bit only once the region is released. Table locks
 * reach the file only after Open, because without an open file they merely set bits. The list
 * section guards the list within the process, and growing the list also needs the list write lock
 * in the file.
 */
#include "engine/table/ombrix_lock_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/platform/platform_thread.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

namespace {

// Creating a missing lock file is retried this long (another opener may be creating it).
constexpr uint64_t kCreateWindowDiskMs = 3;
constexpr uint64_t kCreateWindowMemoryMs = 130;
// Retries in the first milliseconds of a wait only give up the time slice; later ones sleep
// a millisecond, so that a long wait does not keep a processor busy.
constexpr uint64_t kYieldOnlyMs = 2;
// Opens of the lock file that come back reading only although it is not marked read-only.
constexpr int kReadingOnlyOpens = 4;

// A name as an entry can hold it.
std::string EntryName(const std::string& TableName) {
    // The length is stored in a single byte, so 255 is the most it can express. Names that agree
    // in their first 255 bytes therefore share one entry and one ID; lookups cut the name the same
    // way.
    return TableName.size() <= OMBRIX_LOCK_FILE_MAX_NAME_LENGTH ? TableName
                                                                 : TableName.substr(0, OMBRIX_LOCK_FILE_MAX_NAME_LENGTH);
}

// The wrap goes to 1 and not to 0, because a count of 0 with no tables is how Open and
// FillEmptyList recognise a file whose list was never written.
uint32_t NextUpdateCount(uint32_t Count) { return Count >= OMBRIX_LOCK_FILE_MAX_UPDATE_COUNT ? 1 : Count + 1; }

void GiveWay(uint64_t WaitedMs) { platform::PlatformSleep(WaitedMs < kYieldOnlyMs ? 0 : 1); }

// A drawn 0 is lifted to 1, since slot 0 stands for "no slot held" and would address the byte just
// below the range.
uint32_t RandomReadSlot() { return std::max<uint32_t>(1, Engine().Random(OMBRIX_LOCK_MAX_READ_SLOT + 1)); }

}  // namespace

// ---------------------------------------------------------------------------------------
// TOMBRIXTableLockManager

TOMBRIXTableLockManager::TOMBRIXTableLockManager(TOMBRIXDatabaseLockManager& LockManager, int32_t TableID,
                                                 std::string TableName)
    : FLockManager(LockManager), FTableID(TableID), FTableName(std::move(TableName)) {}

// Ranges are laid out downwards from the base: ID 1 starts one range below ReadLockByte, ID 2 two
// ranges below. IDs start at 1, so no table's range reaches the base byte itself.
int64_t TOMBRIXTableLockManager::ReadRangeStart() const {
    const TOMBRIXEngineManager& E = Engine();
    return E.ReadLockByte - FTableID * E.ReadLockRange;
}

int64_t TOMBRIXTableLockManager::WriteRangeStart() const {
    const TOMBRIXEngineManager& E = Engine();
    return E.WriteLockByte - FTableID * E.WriteLockRange;
}

// ID 1 is the byte just below TransLockByte, ID 2 the one below that. TransLockDatabase locks a
// range ending at that same byte, which is how it collides with these single bytes.
int64_t TOMBRIXTableLockManager::TransLockOffset() const { return Engine().TransLockByte - FTableID; }

void TOMBRIXTableLockManager::RaiseTableError(uint16_t Code) const { FLockManager.RaiseLockError(Code, FTableName); }

bool TOMBRIXTableLockManager::ReadLock() {
    // Read locks are not counted: a second call answers false, and a single ReadUnlock gives the
    // lock up. Callers need the answer to know whether the unlock is theirs to make.
    if (FLockStates != 0) return false;
    TOMBRIXEngineFile* File = FLockManager.LockFile();
    if (!FLockManager.ReadOnly() && File != nullptr) {
        uint32_t Slot = 0;
        if (!FLockManager.LockReadSlot(*File, ReadRangeStart(), Engine().ReadLockTimeout, Slot)) {
            RaiseTableError(OMBRIX_READLOCK);
        }
        // The slot was chosen at random, so it has to be remembered: ReadUnlock can find the
        // locked byte in no other way.
        FReadLockSlot = Slot;
    }
    AddLockState(lsReadLocked);
    return true;
}

void TOMBRIXTableLockManager::ReadUnlock() {
    if (!HasLockState(lsReadLocked)) return;
    TOMBRIXEngineFile* File = FLockManager.LockFile();
    // Slot 0 together with the read state means the lock was granted without touching the file, so
    // there is no byte to release.
    if (!FLockManager.ReadOnly() && File != nullptr && FReadLockSlot != 0) {
        // Slots count from 1 and bytes from 0: slot 5 is the byte at range start + 4.
        const int64_t Offset = ReadRangeStart() + FReadLockSlot - 1;
        // A failed release raises before the slot and the state are cleared, so both still
        // describe the lock and the call can be repeated.
        if (!File->LockRegion(static_cast<uint64_t>(Offset), 1, false)) RaiseTableError(OMBRIX_READUNLOCK);
    }
    FReadLockSlot = 0;
    RemoveLockState(lsReadLocked);
}

bool TOMBRIXTableLockManager::WriteLock(bool TransLock) {
    if (HasLockState(lsWriteLocked)) return false;
    const TOMBRIXEngineManager& E = Engine();
    TOMBRIXEngineFile* File = FLockManager.LockFile();
    const bool Locking = !FLockManager.ReadOnly() && File != nullptr;
    bool TookTransLock = false;
    // The transaction byte comes before the write range so that competing writers queue at one
    // byte, and only the one holding it goes on to wait for the readers to leave.
    if (TransLock && !HasLockState(lsTransLocked)) {
        if (Locking && !FLockManager.LockWithTimeout(*File, TransLockOffset(), 1, E.WriteLockTimeout)) {
            RaiseTableError(OMBRIX_WRITELOCK);
        }
        AddLockState(lsTransLocked);
        // Remembered apart from the state bit, because a transaction lock held before this call
        // must survive both a failure here and the matching WriteUnlock. A caller can pass the
        // answer on as TransUnlock.
        TookTransLock = true;
    }
    // This wait has its own timeout, so a call that also waits for the transaction byte can take
    // up to about twice WriteLockTimeout.
    if (Locking && !FLockManager.LockWithTimeout(*File, WriteRangeStart(), E.WriteLockRange, E.WriteLockTimeout)) {
        if (TookTransLock) {
            // Given back before the failure is reported; a failure here leaves nothing more to do.
            File->LockRegion(static_cast<uint64_t>(TransLockOffset()), 1, false);
            RemoveLockState(lsTransLocked);
        }
        RaiseTableError(OMBRIX_WRITELOCK);
    }
    AddLockState(lsWriteLocked);
    return TookTransLock;
}

void TOMBRIXTableLockManager::WriteUnlock(bool TransUnlock) {
    TOMBRIXEngineFile* File = FLockManager.LockFile();
    const bool Locking = !FLockManager.ReadOnly() && File != nullptr;
    // The write range is released before the transaction byte, the reverse of WriteLock, so the
    // next writer to get the byte does not run into this one's range. If releasing the range
    // fails, the error leaves the transaction byte held as well.
    if (HasLockState(lsWriteLocked)) {
        if (Locking && !File->LockRegion(static_cast<uint64_t>(WriteRangeStart()),
                                         static_cast<uint64_t>(Engine().WriteLockRange), false)) {
            RaiseTableError(OMBRIX_WRITEUNLOCK);
        }
        RemoveLockState(lsWriteLocked);
    }
    if (TransUnlock && HasLockState(lsTransLocked)) {
        if (Locking && !File->LockRegion(static_cast<uint64_t>(TransLockOffset()), 1, false)) {
            RaiseTableError(OMBRIX_WRITEUNLOCK);
        }
        RemoveLockState(lsTransLocked);
    }
}

bool TOMBRIXTableLockManager::TransLock() {
    if (HasLockState(lsTransLocked)) return false;
    TOMBRIXEngineFile* File = FLockManager.LockFile();
    // The same byte as in WriteLock, but here the wait is bounded by TransLockTimeout and a
    // failure reports OMBRIX_TRANSLOCK.
    if (!FLockManager.ReadOnly() && File != nullptr &&
        !FLockManager.LockWithTimeout(*File, TransLockOffset(), 1, Engine().TransLockTimeout)) {
        RaiseTableError(OMBRIX_TRANSLOCK);
    }
    AddLockState(lsTransLocked);
    return true;
}

void TOMBRIXTableLockManager::TransUnlock() {
    if (!HasLockState(lsTransLocked)) return;
    TOMBRIXEngineFile* File = FLockManager.LockFile();
    if (!FLockManager.ReadOnly() && File != nullptr &&
        !File->LockRegion(static_cast<uint64_t>(TransLockOffset()), 1, false)) {
        RaiseTableError(OMBRIX_TRANSUNLOCK);
    }
    RemoveLockState(lsTransLocked);
}

// The name "Orders" becomes seven bytes: a 6 and then its six characters, with no terminator.
void TOMBRIXTableLockManager::Write(std::vector<uint8_t>& Buffer) const {
    const size_t Length = std::min<size_t>(FTableName.size(), OMBRIX_LOCK_FILE_MAX_NAME_LENGTH);
    Buffer.push_back(static_cast<uint8_t>(Length));
    Buffer.insert(Buffer.end(), FTableName.begin(), FTableName.begin() + static_cast<std::ptrdiff_t>(Length));
}

uint32_t TOMBRIXTableLockManager::Read(const uint8_t* Data, uint32_t Size, std::string& TableName) {
    // Size is tested first because Data[0] may not be read when nothing is left. A length byte of
    // 6 with only 5 bytes available gives 7 > 5, so the entry counts as cut short. An empty name
    // is valid and uses one byte, so it still takes up an ID.
    if (Size == 0 || 1u + Data[0] > Size) return 0;
    TableName.assign(reinterpret_cast<const char*>(Data + 1), Data[0]);
    return 1u + Data[0];
}

// ---------------------------------------------------------------------------------------
// TOMBRIXDatabaseLockManager

TOMBRIXDatabaseLockManager::TOMBRIXDatabaseLockManager(std::string Directory, bool InMemory, std::string DatabaseName)
    : FDirectory(std::move(Directory)),
      FInMemory(InMemory),
      FDatabaseName(std::move(DatabaseName)),
      FLockFileName(FDirectory + Engine().LockFileName) {}

TOMBRIXDatabaseLockManager::~TOMBRIXDatabaseLockManager() {
    // Another opener of the lock file in this process keeps the file's lock list alive after
    // this handle closes, so whatever is still held here is given up first. Failures are of
    // no consequence any more.
    if (FLockFile && FLockFile->IsOpen() && !FReadOnly) {
        const TOMBRIXEngineManager& E = Engine();
        for (const auto& Table : FTables) {
            if (Table->HasLockState(lsReadLocked) && Table->ReadLockSlot() != 0) {
                UnlockRegion(Table->ReadRangeStart() + Table->ReadLockSlot() - 1, 1);
            }
            // While a database-wide lock is held, this bit comes from that lock, and its bytes are
            // given up below as one range instead of table by table.
            if (Table->HasLockState(lsWriteLocked) && !FDatabaseWriteLocked) {
                UnlockRegion(Table->WriteRangeStart(), E.WriteLockRange);
            }
            if (Table->HasLockState(lsTransLocked) && !FDatabaseTransLocked) UnlockRegion(Table->TransLockOffset(), 1);
        }
        if (FDatabaseTransLocked) UnlockRegion(E.TransLockByte - E.TransLockRange, E.TransLockRange);
        if (FDatabaseWriteLocked) UnlockRegion(E.WriteLockByte - E.TransWriteLockRange, E.TransWriteLockRange);
    }
    if (FLockFile) {
        // An exception leaving a destructor would end the process through std::terminate.
        try {
            FLockFile->CloseFile();
        } catch (...) {
            // Nobody is left to hear of a failing close.
        }
    }
}

void TOMBRIXDatabaseLockManager::RaiseLockError(uint16_t Code, const std::string& TableName) const {
    Engine().RaiseError(Code, TOMBRIXErrorContext{.DatabaseName = FDatabaseName, .TableName = TableName});
}

// Answers false when there is no lock file, so callers that expect a held lock report that case as
// a failed unlock.
bool TOMBRIXDatabaseLockManager::UnlockRegion(int64_t Offset, int64_t Length) {
    return FLockFile && FLockFile->LockRegion(static_cast<uint64_t>(Offset), static_cast<uint64_t>(Length), false);
}

// The caller's thread does the waiting, and OnLockWait runs on it with whatever sections it holds;
// for the list locks that includes the list section.
bool TOMBRIXDatabaseLockManager::LockWithTimeout(TOMBRIXEngineFile& File, int64_t Offset, int64_t Length,
                                                 uint32_t TimeoutSeconds) {
    const uint64_t Start = platform::PlatformTickCount64();
    if (File.LockRegion(static_cast<uint64_t>(Offset), static_cast<uint64_t>(Length), true)) return true;
    // Widened before multiplying, as a 32-bit product would overflow above 4294967 seconds.
    const uint64_t Limit = static_cast<uint64_t>(TimeoutSeconds) * 1000;
    bool Reported = false;
    for (;;) {
        const uint64_t Waited = platform::PlatformTickCount64() - Start;
        // Tested before OnLockWait is called, so a timeout of 0 fails after one try without
        // reporting a wait.
        if (Waited >= Limit) return false;
        if (!Reported) {
            Reported = true;
            if (OnLockWait) OnLockWait();
        }
        GiveWay(Waited);
        // Tried once more after every pause, so a lock freed during the last pause is still taken,
        // even slightly past the limit.
        if (File.LockRegion(static_cast<uint64_t>(Offset), static_cast<uint64_t>(Length), true)) return true;
    }
}

bool TOMBRIXDatabaseLockManager::LockReadSlot(TOMBRIXEngineFile& File, int64_t RangeStart, uint32_t TimeoutSeconds,
                                              uint32_t& Slot) {
    const uint64_t Start = platform::PlatformTickCount64();
    Slot = RandomReadSlot();
    if (File.LockRegion(static_cast<uint64_t>(RangeStart + Slot - 1), 1, true)) return true;
    const uint64_t Limit = static_cast<uint64_t>(TimeoutSeconds) * 1000;
    bool Reported = false;
    for (;;) {
        const uint64_t Waited = platform::PlatformTickCount64() - Start;
        if (Waited >= Limit) break;
        if (!Reported) {
            Reported = true;
            if (OnLockWait) OnLockWait();
        }
        GiveWay(Waited);
        // A refusal may come from another reader on the same slot, and a different slot is then
        // probably free. Against a writer every slot is refused, and the loop simply runs until
        // the whole range is released.
        Slot = RandomReadSlot();
        if (File.LockRegion(static_cast<uint64_t>(RangeStart + Slot - 1), 1, true)) return true;
    }
    Slot = 0;
    return false;
}

void TOMBRIXDatabaseLockManager::Open() {
    TOMBRIXSectionGuard Guard(FListSection);
    if (FOpened) return;
    // Built again because the engine's LockFileName may have been set to something else after this
    // manager was constructed.
    FLockFileName = FDirectory + Engine().LockFileName;
    // Reports no failure of its own: whether a usable file exists is decided by the open that
    // follows.
    CreateLockFile();
    if (!OpenLockFile()) {
        // Without a lock file nothing can be coordinated: locking is off.
        FReadOnly = true;
        FOpened = true;
        return;
    }
    FReadOnly = FLockFile->MarkedReadOnly();
    if (!FListLoaded) {
        if (FReadOnly) {
            // No list lock is taken here, since a read-only lock file has locking turned off.
            ReadList();
        } else {
            const TOMBRIXEngineManager& E = Engine();
            const int64_t ListStart = E.FileLockByte - E.FileLockRange;
            uint32_t Slot = 0;
            if (!LockReadSlot(*FLockFile, ListStart, FListLockTimeout, Slot)) {
                // FOpened is still false, so dropping the file lets a later call to Open start
                // afresh.
                FLockFile.reset();
                RaiseLockError(OMBRIX_LOCKREADLOCK);
            }
            FReadLockSlot = Slot;
            try {
                ReadList();
            } catch (...) {
                // Released before the file object goes, because another opener in this process can
                // keep the file's lock list alive, and the slot would then stay locked against
                // list writers.
                UnlockRegion(ListStart + Slot - 1, 1);
                FReadLockSlot = 0;
                FLockFile.reset();
                throw;
            }
            const bool Unlocked = UnlockRegion(ListStart + Slot - 1, 1);
            FReadLockSlot = 0;
            if (!Unlocked) RaiseLockError(OMBRIX_LOCKREADUNLOCK);
            // A written list has an update count of at least 1, so 0 with no tables means the file
            // was empty. The read slot must be given up before this point: FillEmptyList locks the
            // whole range that contains it.
            if (FUpdateCount == 0 && FTables.empty()) FillEmptyList();
        }
    }
    FOpened = true;
}

void TOMBRIXDatabaseLockManager::FillEmptyList() {
    const TOMBRIXEngineManager& E = Engine();
    const int64_t ListStart = E.FileLockByte - E.FileLockRange;
    if (!LockWithTimeout(*FLockFile, ListStart, E.FileLockRange, FListLockTimeout)) {
        RaiseLockError(OMBRIX_LOCKWRITELOCK);
    }
    try {
        // Another opener may have filled the file between the release of the read slot and the
        // grant of this lock. Its list is then loaded and the test below fails; if the count is
        // still 0, ReadList returns at once.
        ReadList();
        if (FUpdateCount == 0 && FTables.empty()) {
            std::vector<std::string> Names;
            ListDirectoryTables(Names);
            for (const std::string& Name : Names) AppendTable(Name);
            try {
                WriteList(1);
            } catch (...) {
                // The file does not hold these entries, so keeping them would leave IDs in memory
                // that other processes do not share.
                FTables.clear();
                throw;
            }
        }
    } catch (...) {
        UnlockRegion(ListStart, E.FileLockRange);
        throw;
    }
    if (!UnlockRegion(ListStart, E.FileLockRange)) RaiseLockError(OMBRIX_LOCKWRITEUNLOCK);
}

void TOMBRIXDatabaseLockManager::ListDirectoryTables(std::vector<std::string>& Names) const {
    TOMBRIXEngineManager& E = Engine();
    E.GetFileNames(FInMemory, FDirectory + "*" + E.DataExtension, false, false, Names);
    // Tables beyond the limit get no entry here; asking for one of them later makes AddTable raise
    // OMBRIX_DATABASEFULL.
    if (Names.size() > static_cast<size_t>(OMBRIX_LOCK_FILE_MAX_TABLES)) Names.resize(OMBRIX_LOCK_FILE_MAX_TABLES);
}

void TOMBRIXDatabaseLockManager::CreateLockFile() {
    TOMBRIXEngineManager& E = Engine();
    const uint64_t Window = FInMemory ? kCreateWindowMemoryMs : kCreateWindowDiskMs;
    const uint64_t Start = platform::PlatformTickCount64();
    // The loop also ends without creating anything as soon as another opener's file appears.
    while (!E.FileExists(FLockFileName, FInMemory, true)) {
        TOMBRIXEngineFile Creator(FLockFileName, FInMemory);
        Creator.SetHidden(true);
        try {
            Creator.CreateFile();
        } catch (const EOMBRIXEngineError&) {
            // Another opener is creating it, or it cannot be made here at all.
            const uint64_t Waited = platform::PlatformTickCount64() - Start;
            // Returning without a file is not an error here; OpenLockFile makes its own attempts
            // and gives the final answer.
            if (Waited >= Window) return;
            GiveWay(Waited);
            continue;
        }
        // The new list: every table of the directory, in listing order.
        std::vector<std::string> Names;
        ListDirectoryTables(Names);
        // The header's eight bytes are reserved as zeros and filled in last, because the list size
        // is known only once all entries are appended.
        std::vector<uint8_t> Buffer(OMBRIX_LOCK_FILE_HEADER_SIZE);
        for (const std::string& Name : Names) {
            const std::string Entry = EntryName(Name);
            Buffer.push_back(static_cast<uint8_t>(Entry.size()));
            Buffer.insert(Buffer.end(), Entry.begin(), Entry.end());
        }
        // Starts at 1, since 0 is what a file without a list is read as.
        StoreLE32(Buffer.data(), 1);
        // The size counts its own field but not the update count. With the single table "Orders"
        // the buffer has 8 + 7 = 15 bytes and the stored size is 11; ReadList takes 4 off again
        // and gets the 7 entry bytes.
        StoreLE32(Buffer.data() + 4, static_cast<uint32_t>(Buffer.size() - 4));
        try {
            Creator.WriteAt(0, Buffer.data(), static_cast<uint32_t>(Buffer.size()));
            Creator.Flush();
            Creator.CloseFile();
        } catch (const EOMBRIXEngineError&) {
            // A half-written list would give wrong IDs: better no lock file at all.
            try {
                Creator.CloseFile();
                Creator.DeleteFile();
            } catch (const EOMBRIXEngineError&) {
            }
        }
        return;
    }
}

bool TOMBRIXDatabaseLockManager::OpenLockFile() {
    const uint64_t Start = platform::PlatformTickCount64();
    const uint64_t Window = FInMemory ? kCreateWindowMemoryMs : kCreateWindowDiskMs;
    // The first three opens of this kind are closed and tried again; the fourth is kept as it is.
    int ReadingOnlyOpens = 0;
    for (;;) {
        auto File = std::make_unique<TOMBRIXEngineFile>(FLockFileName, FInMemory);
        File->SetHidden(true);
        try {
            File->OpenFile();
            // The file layer falls back to reading only when writing is refused; that happens
            // too when the creator still held the file at the first attempt and let go just
            // before the second. The list could not grow through such a descriptor, so the
            // open is tried again; only a file that keeps refusing writes is kept that way.
            if (File->ReadOnly() && !File->MarkedReadOnly() && ++ReadingOnlyOpens < kReadingOnlyOpens) {
                File->CloseFile();
                continue;
            }
            FLockFile = std::move(File);
            return true;
        } catch (const EOMBRIXEngineError& E) {
            const uint64_t Waited = platform::PlatformTickCount64() - Start;
            // Access refused: an opener holds the file exclusively, which only its creator
            // does while it writes the first list. That is worth waiting for as long as a
            // list lock: giving up would turn locking off. Any other failure is retried only
            // for the short creation window.
            const uint64_t Limit = E.ErrorCode() == OMBRIX_OSEACCES ? static_cast<uint64_t>(FListLockTimeout) * 1000
                                                                      : Window;
            if (Waited >= Limit) return false;
            GiveWay(Waited);
        }
    }
}

void TOMBRIXDatabaseLockManager::ReadList() {
    TOMBRIXFileSectionGuard Guard(*FLockFile);
    uint8_t Header[OMBRIX_LOCK_FILE_HEADER_SIZE] = {};
    const uint32_t Got = FLockFile->ReadAt(0, Header, sizeof(Header), true);
    // A file cut short (its creator died before writing) holds an empty list.
    const uint32_t Count = Got >= 4 ? LoadLE32(Header) : 0;
    // The list only grows under a new count, so an equal count means there is nothing to parse.
    // The first read must go on even for a count of 0, which is why FListLoaded is tested too.
    if (FListLoaded && Count == FUpdateCount) return;
    uint32_t EntryBytes = 0;
    if (Got == sizeof(Header)) {
        const uint32_t ListSize = LoadLE32(Header + 4);
        const int64_t Available = FLockFile->GetSize() - OMBRIX_LOCK_FILE_HEADER_SIZE;
        // A size of 4 or less means no entries, and the test keeps the unsigned subtraction from
        // wrapping to a huge number.
        EntryBytes = ListSize > 4 ? ListSize - 4 : 0;
        // The stored size is not relied on beyond the real end of the file, so a damaged value
        // cannot make the buffer larger than the data behind it.
        if (static_cast<int64_t>(EntryBytes) > Available) {
            EntryBytes = static_cast<uint32_t>(std::max<int64_t>(0, Available));
        }
        // The largest possible list is 4096 entries of 256 bytes, 1048576 bytes in all.
        EntryBytes = std::min<uint32_t>(EntryBytes, OMBRIX_LOCK_FILE_MAX_TABLES * (OMBRIX_LOCK_FILE_MAX_NAME_LENGTH + 1));
    }
    FBuffer.resize(EntryBytes);
    const uint32_t Loaded =
        EntryBytes == 0 ? 0 : FLockFile->ReadAt(OMBRIX_LOCK_FILE_HEADER_SIZE, FBuffer.data(), EntryBytes, true);
    uint32_t Offset = 0;
    size_t Index = 0;
    std::string Name;
    while (Offset < Loaded && Index < static_cast<size_t>(OMBRIX_LOCK_FILE_MAX_TABLES)) {
        const uint32_t Used = TOMBRIXTableLockManager::Read(FBuffer.data() + Offset, Loaded - Offset, Name);
        // A cut entry ends the list: later bytes could not be split into entries any more, while
        // the whole entries before it keep their IDs.
        if (Used == 0) break;
        Offset += Used;
        ++Index;
        // Known IDs keep their objects; only entries beyond them are new.
        if (Index > FTables.size()) AppendTable(Name);
    }
    // Set only after parsing, so a read that throws leaves the old count and the next call tries
    // again.
    FUpdateCount = Count;
    FListLoaded = true;
}

void TOMBRIXDatabaseLockManager::WriteList(uint32_t NewUpdateCount) {
    FBuffer.assign(OMBRIX_LOCK_FILE_HEADER_SIZE, 0);
    // The order of FTables is what fixes the IDs in the file, so entries must be written in
    // exactly this order.
    for (const auto& Table : FTables) Table->Write(FBuffer);
    StoreLE32(FBuffer.data(), NewUpdateCount);
    StoreLE32(FBuffer.data() + 4, static_cast<uint32_t>(FBuffer.size() - 4));
    // Entries are never removed, so a new list is not shorter than the old one and overwriting
    // from offset 0 leaves no stale tail.
    FLockFile->WriteAt(0, FBuffer.data(), static_cast<uint32_t>(FBuffer.size()));
    FLockFile->Flush();
    // Updated only after the flush. If writing fails with the new count already in the file, the
    // counts differ and the next ReadList reads the list again.
    FUpdateCount = NewUpdateCount;
}

TOMBRIXTableLockManager* TOMBRIXDatabaseLockManager::AppendTable(const std::string& TableName) {
    const auto ID = static_cast<int32_t>(FTables.size() + 1);
    // Each manager is a separate heap object, so pointers handed out earlier stay good when the
    // vector grows and moves its elements.
    FTables.push_back(std::make_unique<TOMBRIXTableLockManager>(*this, ID, EntryName(TableName)));
    TOMBRIXTableLockManager* Table = FTables.back().get();
    // The database-wide locks cover every ID, this one included.
    if (FDatabaseTransLocked) Table->AddLockState(lsTransLocked);
    if (FDatabaseWriteLocked) Table->AddLockState(lsWriteLocked);
    return Table;
}

int32_t TOMBRIXDatabaseLockManager::FindTableLocked(const std::string& TableName) const {
    const std::string Name = EntryName(TableName);
    for (size_t I = 0; I < FTables.size(); ++I) {
        if (SameTextIgnoringCase(FTables[I]->TableName(), Name)) return static_cast<int32_t>(I + 1);
    }
    return -1;
}

TOMBRIXTableLockManager* TOMBRIXDatabaseLockManager::AddTable(const std::string& TableName) {
    TOMBRIXSectionGuard Guard(FListSection);
    // Open enters the list section that is already held here, so this code depends on the section
    // being re-entrant for its thread.
    Open();
    if (FReadOnly) {
        // Nothing is written: a name the file does not list gets an ID here only.
        if (FLockFile) ReadList();
        const int32_t ID = FindTableLocked(TableName);
        if (ID > 0) return FTables[static_cast<size_t>(ID - 1)].get();
        if (FTables.size() >= static_cast<size_t>(OMBRIX_LOCK_FILE_MAX_TABLES)) RaiseLockError(OMBRIX_DATABASEFULL);
        return AppendTable(TableName);
    }
    const TOMBRIXEngineManager& E = Engine();
    const int64_t ListStart = E.FileLockByte - E.FileLockRange;
    // Covers every read slot of the list, so it is granted only when no process is reading or
    // changing the list.
    if (!LockWithTimeout(*FLockFile, ListStart, E.FileLockRange, FListLockTimeout)) {
        RaiseLockError(OMBRIX_LOCKWRITELOCK);
    }
    TOMBRIXTableLockManager* Result = nullptr;
    try {
        // Has to come after the lock: another process may have added this or another name
        // meanwhile, and an ID chosen from an old list could already belong to a different table.
        ReadList();
        const int32_t ID = FindTableLocked(TableName);
        if (ID > 0) {
            Result = FTables[static_cast<size_t>(ID - 1)].get();
        } else {
            if (FTables.size() >= static_cast<size_t>(OMBRIX_LOCK_FILE_MAX_TABLES)) RaiseLockError(OMBRIX_DATABASEFULL);
            Result = AppendTable(TableName);
            try {
                WriteList(NextUpdateCount(FUpdateCount));
            } catch (...) {
                // The new entry did not reach the file, so it is taken back and its ID stays free
                // for the next table.
                FTables.pop_back();
                throw;
            }
        }
    } catch (...) {
        // The answer is ignored so that the original error, not a failing unlock, reaches the
        // caller.
        UnlockRegion(ListStart, E.FileLockRange);
        throw;
    }
    // By now the entry is in the file and in memory, so after this error a repeated call finds the
    // table instead of adding it twice.
    if (!UnlockRegion(ListStart, E.FileLockRange)) RaiseLockError(OMBRIX_LOCKWRITEUNLOCK);
    return Result;
}

int32_t TOMBRIXDatabaseLockManager::FindTable(const std::string& TableName) {
    TOMBRIXSectionGuard Guard(FListSection);
    // The file is not read again here: a table that another process has added since the last read
    // gives -1, while AddTable would find it.
    return FindTableLocked(TableName);
}

TOMBRIXTableLockManager* TOMBRIXDatabaseLockManager::Table(int32_t TableID) {
    TOMBRIXSectionGuard Guard(FListSection);
    if (TableID < 1 || static_cast<size_t>(TableID) > FTables.size()) return nullptr;
    return FTables[static_cast<size_t>(TableID - 1)].get();
}

int32_t TOMBRIXDatabaseLockManager::TableCount() {
    TOMBRIXSectionGuard Guard(FListSection);
    return static_cast<int32_t>(FTables.size());
}

uint32_t TOMBRIXDatabaseLockManager::UpdateCount() {
    TOMBRIXSectionGuard Guard(FListSection);
    return FUpdateCount;
}

// Changes only the bits in memory; the caller holds the list section and deals with the file's
// range itself.
void TOMBRIXDatabaseLockManager::SetStateEverywhere(TOMBRIXLockState State, bool On) {
    for (const auto& Table : FTables) {
        if (On) {
            Table->AddLockState(State);
        } else {
            Table->RemoveLockState(State);
        }
    }
}

// The database-wide waits run outside the list section: a session of this process that
// holds a table lock the wait is waiting for may need the list meanwhile.
void TOMBRIXDatabaseLockManager::TransLockDatabase() {
    // Enters and leaves the list section by itself, so the wait below starts without it.
    Open();
    if (!FReadOnly) {
        const TOMBRIXEngineManager& E = Engine();
        if (!LockWithTimeout(*FLockFile, E.TransLockByte - E.TransLockRange, E.TransLockRange, E.TransLockTimeout)) {
            RaiseLockError(OMBRIX_TRANSLOCK);
        }
    }
    // The flag and the bits change within one stay in the section. A table added during the wait
    // gets its bit from the walk below, and one added later gets it from the flag in AppendTable.
    TOMBRIXSectionGuard Guard(FListSection);
    FDatabaseTransLocked = true;
    SetStateEverywhere(lsTransLocked, true);
}

void TOMBRIXDatabaseLockManager::TransUnlockDatabase() {
    TOMBRIXSectionGuard Guard(FListSection);
    if (!FReadOnly) {
        const TOMBRIXEngineManager& E = Engine();
        // Giving up a range does not wait, so it can be done inside the section. When it fails, or
        // when Open was never called, the error leaves the flag and bits as they were.
        if (!UnlockRegion(E.TransLockByte - E.TransLockRange, E.TransLockRange)) RaiseLockError(OMBRIX_TRANSUNLOCK);
    }
    FDatabaseTransLocked = false;
    SetStateEverywhere(lsTransLocked, false);
}

void TOMBRIXDatabaseLockManager::TransWriteLockDatabase() {
    Open();
    if (!FReadOnly) {
        const TOMBRIXEngineManager& E = Engine();
        // The write ranges are the read slots too, so this waits for the readers of every table to
        // leave as well as for its writers.
        if (!LockWithTimeout(*FLockFile, E.WriteLockByte - E.TransWriteLockRange, E.TransWriteLockRange,
                             E.WriteLockTimeout)) {
            RaiseLockError(OMBRIX_TRANSLOCK);
        }
    }
    TOMBRIXSectionGuard Guard(FListSection);
    FDatabaseWriteLocked = true;
    SetStateEverywhere(lsWriteLocked, true);
}

void TOMBRIXDatabaseLockManager::TransWriteUnlockDatabase() {
    TOMBRIXSectionGuard Guard(FListSection);
    if (!FReadOnly) {
        const TOMBRIXEngineManager& E = Engine();
        // Both flag and bits are cleared only after this succeeds; until then tables added to the
        // list still start out as write-locked.
        if (!UnlockRegion(E.WriteLockByte - E.TransWriteLockRange, E.TransWriteLockRange)) {
            RaiseLockError(OMBRIX_TRANSUNLOCK);
        }
    }
    FDatabaseWriteLocked = false;
    SetStateEverywhere(lsWriteLocked, false);
}

}  // namespace ombrix
