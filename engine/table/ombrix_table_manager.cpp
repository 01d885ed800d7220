#include "engine/table/ombrix_table_manager.h"

#include <algorithm>
#include <utility>

#include "engine/table/ombrix_database_manager.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_file.h"
#include "engine/platform/platform_thread.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

namespace {

// Only a starting size: LockRecord and UnlockRecord grow their bitmaps when a higher record number
// comes along.
constexpr uint32_t kInitialLockBits = 8192;
// Sizes the file objects carry until the table's data header gives the real ones.
constexpr uint32_t kDefaultIndexPageSize = 4096;
constexpr uint32_t kDefaultBlobBlockSize = 512;

std::string FilePart(const std::string& Path) {
    // Both kinds of slash count, whichever comes last: "a/b\c" gives "c", a path ending in a slash
    // gives an empty string, and a path without one comes back whole.
    const size_t Slash = Path.find_last_of("/\\");
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Runs a clean-up step whose own failure must not hide the error being reported.
template <typename Step>
void Quietly(Step&& Run) {
    try {
        Run();
    } catch (...) {
    }
}

// Holds the table read lock, when it could be taken, until Release or the end of the scope.
// Release reports a failure to give the lock up; the destructor (on the error road) does not.
class TTableReadLockGuard {
public:
    // FLocks stays null when there is no lock manager or the lock was not obtained, so neither
    // Release nor the destructor gives up a lock that was never taken.
    explicit TTableReadLockGuard(TOMBRIXTableLockManager* Locks)
        : FLocks(Locks != nullptr && Locks->ReadLock() ? Locks : nullptr) {}
    ~TTableReadLockGuard() {
        if (FLocks != nullptr) Quietly([&] { FLocks->ReadUnlock(); });
    }
    // A copy would give the same read lock up a second time.
    TTableReadLockGuard(const TTableReadLockGuard&) = delete;
    TTableReadLockGuard& operator=(const TTableReadLockGuard&) = delete;
    void Release() {
        // FLocks is emptied before the unlock, so if ReadUnlock throws, the destructor does not
        // try the same unlock again while the error is on its way.
        TOMBRIXTableLockManager* Locks = std::exchange(FLocks, nullptr);
        if (Locks != nullptr) Locks->ReadUnlock();
    }

private:
    TOMBRIXTableLockManager* FLocks;
};

}  // namespace

TOMBRIXTableManager::TOMBRIXTableManager(TOMBRIXDatabaseManager& DatabaseManager, std::string TableName,
                                         std::string ErrorTableName)
    : FDatabaseManager(DatabaseManager),
      FTableName(std::move(TableName)),
      FErrorTableName(std::move(ErrorTableName)),
      FSemaphoreLocks(false, false) {
    FRecordLocks.SetBitCount(kInitialLockBits);
    FTransactionRecordLocks.SetBitCount(kInitialLockBits);
    FLightRecordLocks.SetBitCount(kInitialLockBits);
    const int64_t Semaphores = Engine().SemaphoreLockRange;
    FSemaphoreLocks.SetBitCount(static_cast<uint32_t>(Semaphores > 0 ? Semaphores : 1024));
    const bool InMemory = DatabaseManager.InMemory();
    FDataFile = std::make_unique<TOMBRIXDataFile>(this, std::string(), InMemory);
    FIndexFile = std::make_unique<TOMBRIXIndexFile>(this, std::string(), InMemory, kDefaultIndexPageSize);
    FBlobFile = std::make_unique<TOMBRIXBlobFile>(this, std::string(), InMemory, kDefaultBlobBlockSize);
    FDataFile->OnVerifyDigest = [this](const TMD5Digest& Stored) { VerifyDigest(Stored); };
}

TOMBRIXTableManager::~TOMBRIXTableManager() {
    // The rollback has to come first, since CloseTable returns early while a transaction is
    // running. Each step is wrapped on its own, so a failure in one neither leaves the destructor
    // nor keeps the next from running.
    Quietly([&] { RollbackTransaction(); });
    // Uses that were never closed would otherwise make CloseTable return before it shuts anything.
    FUseCount = 0;
    Quietly([&] { CloseTable(true, true); });
    // Catches what CloseTable left open, for instance after it failed halfway. CloseFiles skips
    // files that are shut already, so running it twice does no harm.
    Quietly([&] { CloseFiles(); });
}

TOMBRIXEngineSession& TOMBRIXTableManager::SessionManager() const { return FDatabaseManager.SessionManager(); }

std::string TOMBRIXTableManager::GetProperTableName() const {
    // The error table name, when one was given, stands in for the real name in the messages users
    // see; the file names are still built from FTableName.
    return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

// Callers count on this not returning. VerifyDigest, for one, would go round its loop again after
// a refused password prompt if it did.
void TOMBRIXTableManager::RaiseTableError(uint16_t Code) const {
    Engine().RaiseError(Code,
                        {.DatabaseName = FDatabaseManager.GetProperDatabaseName(), .TableName = GetProperTableName()});
}

// --- Buffered file owner -------------------------------------------------------------------

const TOMBRIXPassword* TOMBRIXTableManager::OwnerCipher() const {
    // The test of the file comes first because FDataPassword can be left over from an earlier
    // state: UpdateDataHeader does not clear it when a table stops being encrypted.
    return FDataFile->Encrypted() ? FDataPassword.get() : nullptr;
}

bool TOMBRIXTableManager::StrictChangeDetection() const { return SessionManager().StrictChangeDetection(); }

bool TOMBRIXTableManager::ForceBufferFlushes() const { return SessionManager().ForceBufferFlush(); }

bool TOMBRIXTableManager::PrepareBlockRead(TOMBRIXCursor* Cursor) {
    // Under strict change detection the cursor holds the read lock for its whole operation.
    if (StrictChangeDetection()) return true;
    // The result is turned round: ReadLockTable answers true when the table had changed and the
    // caches were dropped, so false here tells the caller that what it held from the caches no
    // longer stands.
    return !ReadLockTable();
}

uint32_t TOMBRIXTableManager::ReadAheadCount(TOMBRIXCursor* Cursor, uint32_t DefinitionPos,
                                             TOMBRIXReadDirection Direction) {
    // Read-ahead is the reading cursor's choice (SetReadAheadRecords); the table itself asks
    // for none.
    return Direction == rdNone ? 0 : FReadAheadRecords;
}

void TOMBRIXTableManager::LogMessage(TOMBRIXCursor* Cursor, const std::string& Message) {
    FDatabaseManager.DoLog(Message);
}

// --- File names ----------------------------------------------------------------------------

std::string TOMBRIXTableManager::TableFileName(const std::string& Directory, const std::string& TableName,
                                               const std::string& Extension) {
    const TOMBRIXEngineManager& Manager = Engine();
    const std::string Name = Trimmed(TableName);
    for (const std::string* Data : {&Manager.DataExtension, &Manager.DataTempExtension}) {
        // A data extension already on the name is cut off before the wanted one is added, so names
        // with and without it lead to the same file. If the data extension were ".dat", both
        // "Orders" and " Orders.DAT " would give Directory, then "Orders", then Extension. No
        // separator is put in after Directory, so it must bring its own.
        if (EndsWithIgnoringCase(Name, *Data))
            return Directory + Name.substr(0, Name.size() - Data->size()) + Extension;
    }
    return Directory + Name + Extension;
}

// Sets names and modes on the three file objects and has to run before they are opened or created.
// FTemporary alone picks the extensions, while UseTemporaryFlag only decides whether the files are
// also marked temporary. A temporary table passed with UseTemporaryFlag false therefore gets
// temporary extensions on files that are not marked.
void TOMBRIXTableManager::AssignTableParams(bool UseTemporaryFlag, bool IsResultSet) {
    const TOMBRIXEngineManager& Manager = Engine();
    const std::string& Directory = FDatabaseManager.Directory();
    FDataFile->SetFileName(
        TableFileName(Directory, FTableName, FTemporary ? Manager.DataTempExtension : Manager.DataExtension));
    FIndexFile->SetFileName(
        TableFileName(Directory, FTableName, FTemporary ? Manager.IndexTempExtension : Manager.IndexExtension));
    FBlobFile->SetFileName(
        TableFileName(Directory, FTableName, FTemporary ? Manager.BlobTempExtension : Manager.BlobExtension));
    for (TOMBRIXBufferedFile* File : {static_cast<TOMBRIXBufferedFile*>(FDataFile.get()),
                                      static_cast<TOMBRIXBufferedFile*>(FIndexFile.get()),
                                      static_cast<TOMBRIXBufferedFile*>(FBlobFile.get())}) {
        File->SetExclusive(FExclusive);
        File->SetReadOnly(FReadOnly);
        File->SetTemporary(UseTemporaryFlag && FTemporary);
    }
    // A result set's index is private to its cursor: its cache grows instead of recycling.
    FIndexFile->SetBufferAll(IsResultSet && !FDatabaseManager.InMemory());
}

// --- Opening and closing -------------------------------------------------------------------

void TOMBRIXTableManager::OpenTable(bool SystemOpen, bool DoHeaderChecks) {
    if (!SystemOpen) ++FUseCount;
    if (FIsOpen) return;
    FMissingIndex = false;
    FIsOpen = true;
    try {
        AssignTableParams(true, false);
        FDataFile->OpenFile();
        FIndexFile->SetIndexPageSize(FDataFile->IndexPageSize());
        FIndexFile->SetTableStructure(FDataFile->FieldDefinitions(), FDataFile->LocaleID());
        try {
            FIndexFile->OpenFile();
        } catch (const EOMBRIXEngineError& E) {
            if (E.ErrorCode() != OMBRIX_OSENOENT && E.ErrorCode() != OMBRIX_READERR) throw;
            RebuildIndexFile();
        }
        if (HasBlobFile()) {
            FBlobFile->SetBlobBlockSize(FDataFile->BlobBlockSize());
            FBlobFile->OpenFile();
        }
        bool AnyReadOnly = FDataFile->ReadOnly() || FIndexFile->ReadOnly();
        bool AnyMarked = FDataFile->MarkedReadOnly() || FIndexFile->MarkedReadOnly();
        if (HasBlobFile()) {
            AnyReadOnly = AnyReadOnly || FBlobFile->ReadOnly();
            AnyMarked = AnyMarked || FBlobFile->MarkedReadOnly();
        }
        FMarkedReadOnly = AnyMarked;
        FReadOnly = FReadOnly || AnyReadOnly || AnyMarked;
        FTableManagerLocks = nullptr;
        if (!FExclusive && !FMarkedReadOnly && FDatabaseManager.LockManager() != nullptr)
            FTableManagerLocks = FDatabaseManager.LockManager()->AddTable(FTableName);
        TTableReadLockGuard ReadLock(FTableManagerLocks);
        // A writer that died in the middle of a write-back is undone before anything of
        // the table is read.
        const bool Recovered = RecoverJournals();
        ReadHeaders();
        if (Recovered) FIndexFile->ReadIndexDefinitions();
        if (DoHeaderChecks) CheckHeaders();
        ReadLock.Release();
    } catch (...) {
        Quietly([&] { CloseTable(true, SystemOpen); });
        if (FIsOpen) {
            // The close stopped early (uses of others remain): the files are shut all the same.
            Quietly([&] { CloseFiles(); });
            FIsOpen = false;
        }
        throw;
    }
}

// Puts an empty index file in place of a lost one. It defines just an automatic primary index and
// a text index over no fields; secondary indexes are not recovered here, nor are entries made for
// records already in the data file.
void TOMBRIXTableManager::RebuildIndexFile() {
    Quietly([&] { FIndexFile->CloseFile(); });
    FIndexFile->CreateFile();
    FIndexFile->SetIndexDefinition(OMBRIX_PRIMARY_INDEX_POS, TOMBRIXIndexDefinition::AutoPrimary());
    FIndexFile->SetIndexDefinition(OMBRIX_TEXT_INDEX_POS, TOMBRIXIndexDefinition::TextIndex({}));
    FIndexFile->WriteHeader(true);
    FIndexFile->WriteIndexDefinitions(true);
    FIndexFile->CloseFile();
    // CreateFile needed a file it could write. The file is closed and opened again so that it ends
    // up in the exclusive and read-only modes asked for the table.
    FIndexFile->SetExclusive(FExclusive);
    FIndexFile->SetReadOnly(FReadOnly);
    FIndexFile->OpenFile();
    FMissingIndex = true;
}

void TOMBRIXTableManager::CloseFiles() {
    // A journal still open here belongs to a write-back that could not finish: it stays on
    // disk, and the next taker of the table's lock rolls it back.
    if (FActiveJournal == FJournal.get()) FActiveJournal = nullptr;
    if (FJournal) Quietly([&] { FJournal->Close(); });
    if (FIndexFile->IsOpen()) FIndexFile->CloseFile();
    if (FBlobFile->IsOpen()) FBlobFile->CloseFile();
    if (FDataFile->IsOpen()) FDataFile->CloseFile();
    FMissingIndex = false;
    FWrittenTo = false;
}

void TOMBRIXTableManager::CloseTable(bool FreeIfTemporary, bool SystemOpen) {
    if (!FIsOpen) return;
    if (!SystemOpen && FUseCount > 0) --FUseCount;
    // The use has been given back by now, but files, caches and locks stay while others use the
    // table or a transaction runs. With a use count of 2, the first close stops here and the
    // second one goes on.
    if (FInTransaction || FUseCount > 0) return;
    Quietly([&] { RollbackTransaction(); });
    // An exclusive table writes its caches back before it shuts. A temporary table that is about
    // to go is spared that work and its cached changes are simply dropped.
    if (FExclusive && !FReadOnly && FDataFile->IsOpen()) {
        if (FTemporary && FreeIfTemporary) {
            FreeBuffers(true);
        } else {
            FlushBuffers(true);
        }
    }
    // Record and semaphore locks are byte ranges of the data file, so they are given up while that
    // file is still open.
    if (FDataFile->IsOpen()) {
        UnlockAll(false);
        UnlockAllSemaphores();
    }
    ReadUnlockTable();
    WriteUnlockTable();
    // With tables kept open, FIsOpen stays true at a use count of zero, and the next OpenTable
    // only has to count. Exclusive tables and system closes go past this and shut the files.
    if (FDatabaseManager.KeepTablesOpen() && !FExclusive && !SystemOpen) return;
    CloseFiles();
    FIsOpen = false;
}

// --- Creating, deleting, renaming ----------------------------------------------------------

void TOMBRIXTableManager::CreateTable(uint32_t NewLocaleID, uint16_t NewUserMajorVersion,
                                      uint16_t NewUserMinorVersion, bool NewEncrypted, const std::string& NewPassword,
                                      const std::string& NewDescription, uint32_t NewIndexPageSize,
                                      uint32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
                                      const std::vector<TOMBRIXFieldDefinition>& FieldDefinitions,
                                      uint16_t NumberOfIndexes,
                                      const std::vector<TOMBRIXIndexDefinition>& IndexDefinitions,
                                      bool UseTemporaryFlag, bool IsResultSet) {
    // The new table is left open and counts as one use for the caller, to be given back with
    // CloseTable. The error path takes the use back itself.
    ++FUseCount;
    FIsOpen = true;
    // Only the files this call made are removed again after a failure: a file of the same
    // name that another opener holds is never touched.
    bool MadeData = false;
    bool MadeIndex = false;
    bool MadeBlob = false;
    try {
        AssignTableParams(UseTemporaryFlag, IsResultSet);
        FDataPassword.reset();
        FDataFile->CreateFile();
        // Set only after CreateFile has succeeded. If that call fails because the name is taken,
        // the flag stays false and the clean-up leaves the existing file alone.
        MadeData = true;
        // A value of -1 is stored as 0; other values go into the header as they are.
        const int32_t LastAutoInc = NewLastAutoIncID == -1 ? 0 : NewLastAutoIncID;
        TMD5Digest Digest{};
        if (NewEncrypted) {
            // The password joins the session first, so that GetDigestForPassword can look it up
            // there. That call also sets FDataPassword, which has to be in place before any
            // encrypted block is written.
            SessionManager().AddPassword(NewPassword);
            Digest = GetDigestForPassword(NewPassword);
        }
        FDataFile->UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, Digest,
                                NewDescription, NewIndexPageSize, NewBlobBlockSize, LastAutoInc);
        FDataFile->SetupFieldDefinitions(FieldDefinitions);
        // The block size matters only when there are blob fields, and how many there are is known
        // only after SetupFieldDefinitions. Checking here rejects a bad size before the header
        // goes to disk.
        if (FDataFile->BlobFieldCount() > 0 &&
            (NewBlobBlockSize < OMBRIX_MIN_BLOB_BLOCK_SIZE || NewBlobBlockSize > OMBRIX_MAX_BLOB_BLOCK_SIZE))
            RaiseTableError(OMBRIX_BLOBLIMIT);
        FDataFile->WriteHeader(true);
        FDataFile->WriteFieldDefinitions(true);
        FDataFile->InitializeBuffers();

        FIndexFile->SetIndexPageSize(NewIndexPageSize);
        FIndexFile->SetTableStructure(FDataFile->FieldDefinitions(), NewLocaleID);
        FIndexFile->CreateFile();
        MadeIndex = true;
        // Position 0 of the list is the primary index; an empty list gets the automatic one.
        FIndexFile->AddPrimaryIndex(IndexDefinitions.empty() ? TOMBRIXIndexDefinition::AutoPrimary()
                                                             : IndexDefinitions[0]);
        for (uint32_t I = 1; I <= NumberOfIndexes; ++I) {
            // Secondary indexes sit at positions 1 to NumberOfIndexes, so the list needs one entry
            // more than that number. With NumberOfIndexes 2 and only two entries, I = 2 finds no
            // entry and raises the error.
            if (I >= IndexDefinitions.size()) RaiseTableError(OMBRIX_INDEXLIMIT);
            FIndexFile->AddSecondaryIndex(IndexDefinitions[I]);
        }
        // The text index has a fixed position of its own. A list too short to reach it gets a text
        // index over no fields, so the position is filled either way.
        FIndexFile->SetIndexDefinition(OMBRIX_TEXT_INDEX_POS, IndexDefinitions.size() > OMBRIX_TEXT_INDEX_POS
                                                                  ? IndexDefinitions[OMBRIX_TEXT_INDEX_POS]
                                                                  : TOMBRIXIndexDefinition::TextIndex({}));
        FIndexFile->WriteHeader(true);
        FIndexFile->WriteIndexDefinitions(true);
        FIndexFile->InitializeBuffers();

        if (HasBlobFile()) {
            FBlobFile->SetBlobBlockSize(NewBlobBlockSize);
            FBlobFile->CreateFile();
            MadeBlob = true;
            FBlobFile->WriteHeader(true);
            FBlobFile->InitializeBuffers();
        }
        if (ForceBufferFlushes()) FlushOSBuffers();
    } catch (...) {
        // Closing is tried for each file, deleting only for those this call made. Both are quiet,
        // so the caller sees the error that stopped the creation and not one from the clean-up.
        auto Remove = [](TOMBRIXBufferedFile& File, bool Made) {
            Quietly([&] { File.CloseFile(); });
            if (Made) Quietly([&] { File.DeleteFile(); });
        };
        Remove(*FIndexFile, MadeIndex);
        Remove(*FBlobFile, MadeBlob);
        Remove(*FDataFile, MadeData);
        FDataPassword.reset();
        if (FUseCount > 0) --FUseCount;
        FIsOpen = false;
        throw;
    }
}

void TOMBRIXTableManager::DeleteTable() {
    AssignTableParams(true, false);
    FDataFile->DeleteFile();
    FIndexFile->DeleteFile();
    if (FBlobFile->Exists()) FBlobFile->DeleteFile();
    // The journal goes with the table (rolled back already when it held anything).
    TOMBRIXCommitJournal::Remove(JournalFileName());
}

void TOMBRIXTableManager::RenameTable(TOMBRIXDatabaseManager& NewDatabaseManager, const std::string& NewTableName,
                                      bool BackupExtensions) {
    AssignTableParams(true, false);
    // The journal stays behind (rolled back already when it held anything): the table makes
    // a new one under its new name.
    TOMBRIXCommitJournal::Remove(JournalFileName());
    const TOMBRIXEngineManager& Manager = Engine();
    const std::string NewName = TOMBRIXDatabaseManager::PlainTableName(FilePart(NewTableName), false);
    struct TKind {
        TOMBRIXBufferedFile* File;
        const std::string* Extension;
        const std::string* BackupExtension;
    };
    const TKind Kinds[] = {
        {FDataFile.get(), &Manager.DataExtension, &Manager.DataBackupExtension},
        {FIndexFile.get(), &Manager.IndexExtension, &Manager.IndexBackupExtension},
        {FBlobFile.get(), &Manager.BlobExtension, &Manager.BlobBackupExtension},
    };
    for (const TKind& Kind : Kinds) {
        const std::string Target = TableFileName(NewDatabaseManager.Directory(), NewName,
                                                 BackupExtensions ? *Kind.BackupExtension : *Kind.Extension);
        if (BackupExtensions) {
            TOMBRIXEngineFile Old(Target, NewDatabaseManager.InMemory());
            if (Old.Exists()) Old.DeleteFile();
        }
        if (Kind.File->Exists()) Kind.File->RenameFile(Target);
    }
}

void TOMBRIXTableManager::EmptyTable() {
    CommitOwnJournal();
    ClearHeaders();
    FreeBuffers(true);
}

void TOMBRIXTableManager::EmptyIndex() {
    CommitOwnJournal();
    FIndexFile->ClearHeader();
    FIndexFile->FreeBuffers();
}

void TOMBRIXTableManager::InternalBackupIndex(TOMBRIXDatabaseManager& TempDatabaseManager) {
    // The copy is made from the file, so cached changes have to be written first. Changes of a
    // running transaction stay in the caches and are not part of the copy.
    FlushBuffers(false);
    const std::string Backup =
        TableFileName(TempDatabaseManager.Directory(), FTableName, Engine().IndexBackupExtension);
    FIndexFile->CopyToFile(Backup, 0, {}, 100);
}

void TOMBRIXTableManager::InternalRestoreIndex(TOMBRIXDatabaseManager& TempDatabaseManager, bool RemoveOnly,
                                               bool RemoveBackup) {
    const std::string& Extension = Engine().IndexBackupExtension;
    const std::string Backup = TableFileName(TempDatabaseManager.Directory(), FTableName, Extension);
    if (!RemoveOnly) {
        CommitOwnJournal();
        FIndexFile->FreeBuffers();
        FIndexFile->CopyFromFile(Backup, {}, 100);
        FIndexFile->ReadHeader();
        FIndexFile->ReadIndexDefinitions();
    }
    TOMBRIXEngineFile BackupFile(Backup, TempDatabaseManager.InMemory());
    if (RemoveBackup) {
        if (BackupFile.Exists()) BackupFile.DeleteFile();
        return;
    }
    if (&TempDatabaseManager == &FDatabaseManager || !BackupFile.Exists()) return;
    // Kept beside the table itself, where a later repair finds it.
    const std::string Kept = TableFileName(FDatabaseManager.Directory(), FTableName, Extension);
    TOMBRIXEngineFile Source(Backup, TempDatabaseManager.InMemory());
    Source.SetReadOnly(true);
    Source.OpenFile();
    TOMBRIXEngineFile Target(Kept, FDatabaseManager.InMemory());
    try {
        Target.CreateFile();
        Source.CopyTo(Target, 0, {}, 100);
        Target.CloseFile();
    } catch (...) {
        Quietly([&] { Target.CloseFile(); });
        Quietly([&] { Target.DeleteFile(); });
        Quietly([&] { Source.CloseFile(); });
        throw;
    }
    Source.CloseFile();
    BackupFile.DeleteFile();
}

// --- Buffers and headers -------------------------------------------------------------------

bool TOMBRIXTableManager::GetRecord(TOMBRIXCursor* Cursor, uint32_t RecordNum, bool ReadAhead,
                                    TOMBRIXReadDirection Direction, TOMBRIXRecord*& RecordToGet) {
    return FDataFile->GetRecord(Cursor, RecordNum, ReadAhead, Direction, RecordToGet);
}

bool TOMBRIXTableManager::GetPage(TOMBRIXCursor* Cursor, uint32_t DefinitionPos, uint32_t PageNum,
                                  TOMBRIXPage*& PageToGet) {
    return FIndexFile->GetPage(Cursor, DefinitionPos, PageNum, PageToGet);
}

TOMBRIXBlock* TOMBRIXTableManager::GetBlock(TOMBRIXCursor* Cursor, uint32_t BlockNum) {
    return FBlobFile->GetBlock(Cursor, BlockNum);
}

std::unique_ptr<TOMBRIXRecord> TOMBRIXTableManager::CreateRecord() {
    // The record size is 0 until the data file knows its fields; the lower bound of 1 keeps the
    // buffer from being empty.
    auto Record = std::make_unique<TOMBRIXRecord>(*FDataFile, std::max<uint32_t>(FDataFile->RecordBufferSize(), 1));
    Record->Initialize();
    return Record;
}

std::unique_ptr<TOMBRIXPage> TOMBRIXTableManager::CreatePage(uint32_t IndexPos) {
    auto Page = std::make_unique<TOMBRIXPage>(*FIndexFile, FIndexFile->IndexPageSize());
    // A page starts out as an empty leaf laid out for the index at IndexPos, so it should not be
    // used for an index with another layout.
    Page->InitializeEntries(TOMBRIXPageLayout::Of(FIndexFile->GetIndexDefinition(IndexPos)), ptLeaf);
    return Page;
}

void TOMBRIXTableManager::ReadHeaders() {
    FDataFile->ReadHeader();
    FIndexFile->ReadHeader();
    // FBlobFile exists as an object for every table, so a blob file is touched only when the table
    // has one and it is open. The same pair of tests comes back in the methods below.
    if (HasBlobFile() && FBlobFile->IsOpen()) FBlobFile->ReadHeader();
}

void TOMBRIXTableManager::CheckHeaders() {
    FDataFile->CheckHeader();
    // An index just made by RebuildIndexFile holds no entries for the records already stored, so
    // it is left out of the check and the table can still be opened.
    if (!FMissingIndex) FIndexFile->CheckHeader();
    if (HasBlobFile() && FBlobFile->IsOpen()) FBlobFile->CheckHeader();
}

void TOMBRIXTableManager::ClearHeaders() {
    FDataFile->ClearHeader();
    FIndexFile->ClearHeader();
    if (HasBlobFile() && FBlobFile->IsOpen()) FBlobFile->ClearHeader();
}

void TOMBRIXTableManager::ClearIndexHeader() { FIndexFile->ClearHeader(); }

void TOMBRIXTableManager::RepairHeaders(TOMBRIXCursor* Cursor, bool VerifyOnly, bool& DataValid, bool& IndexValid,
                                        bool& BlobValid) {
    DataValid = FDataFile->RepairHeader(Cursor, VerifyOnly);
    IndexValid = FIndexFile->RepairHeader(Cursor, VerifyOnly);
    // Having no blob file is not damage, so the caller gets true for it.
    BlobValid = HasBlobFile() ? FBlobFile->RepairHeader(Cursor, VerifyOnly) : true;
}

void TOMBRIXTableManager::UpdateDataHeader(uint32_t NewLocaleID, uint16_t NewUserMajorVersion,
                                           uint16_t NewUserMinorVersion, bool NewEncrypted,
                                           const std::string& NewPassword, const std::string& NewDescription,
                                           uint32_t NewIndexPageSize, uint32_t NewBlobBlockSize,
                                           int32_t NewLastAutoIncID) {
    // With NewEncrypted, the table's own password is replaced along with the digest. Unlike
    // CreateTable, no WriteHeader follows here, so getting the new header to disk is a separate
    // step.
    TMD5Digest Digest{};
    if (NewEncrypted) {
        SessionManager().AddPassword(NewPassword);
        Digest = GetDigestForPassword(NewPassword);
    }
    FDataFile->UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, Digest,
                            NewDescription, NewIndexPageSize, NewBlobBlockSize,
                            NewLastAutoIncID == -1 ? 0 : NewLastAutoIncID);
}

void TOMBRIXTableManager::FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                       bool ForceBlobHeader, bool ForceOSFlush) {
    if (FReadOnly) return;
    if (FInTransaction) {
        // The changes stay in the caches until the transaction ends.
        UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
        return;
    }
    const bool FlushToDisk = ForceOSFlush || ForceBufferFlushes();
    if (FDataFile->IsOpen() && HasPendingWrites(ForceDataHeader, ForceIndexHeader, ForceBlobHeader)) {
        if (!KeepsJournal()) {
            WriteBack(ForceIndexHeader, ForceBlobHeader, FlushToDisk);
        } else {
            // The table's own journal, unless the database's takes this write-back in. An own
            // journal that a write in the middle of the operation opened ends here too.
            const bool Own = FActiveJournal == nullptr || FActiveJournal == FJournal.get();
            if (FActiveJournal == nullptr) BeginOwnJournal(FlushToDisk);
            TOMBRIXCommitJournal& Journal = *FActiveJournal;
            try {
                ProtectPendingWrites(Journal, ForceIndexHeader, ForceBlobHeader);
                Journal.Sync();
                WriteBack(ForceIndexHeader, ForceBlobHeader, FlushToDisk && !Journal.FlushToDisk());
                if (Own) CommitOwnJournal();
            } catch (...) {
                if (Own) RollBackOwnJournal();
                throw;
            }
        }
    } else {
        // Nothing (left) to write: a journal opened in the middle of the operation ends.
        CommitOwnJournal();
    }
    if (AdjustBuffers) {
        if (FDataFile->IsOpen()) FDataFile->AdjustBuffers();
        if (FIndexFile->IsOpen()) FIndexFile->AdjustBuffers();
        if (HasBlobFile() && FBlobFile->IsOpen()) FBlobFile->AdjustBuffers();
    }
}

bool TOMBRIXTableManager::HasPendingWrites(bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader) const {
    if (FDataFile->IsOpen() && (ForceDataHeader || FDataFile->HeaderDirty() || FDataFile->DefinitionsDirty() ||
                                FDataFile->HasQueuedBlocks()))
        return true;
    if (FIndexFile->IsOpen() && (ForceIndexHeader || FIndexFile->HeaderDirty() || FIndexFile->IndexesAreDirty() ||
                                 FIndexFile->HasQueuedBlocks()))
        return true;
    return HasBlobFile() && FBlobFile->IsOpen() &&
           (ForceBlobHeader || FBlobFile->HeaderDirty() || FBlobFile->HasQueuedBlocks());
}

void TOMBRIXTableManager::WriteBack(bool ForceIndexHeader, bool ForceBlobHeader, bool FlushFiles) {
    // The data header goes first, whatever else is written: its advanced stamp tells every
    // other process that the table is being rewritten before any other byte of it changes.
    // A writer that dies after it leaves a moved stamp, which makes readers look for its
    // journal; one that dies before it has changed nothing. (It also keeps the data stamp
    // standing for the whole table: it is written whenever the index or blob file is.)
    FDataFile->WriteHeader(true);
    FDataFile->FlushBuffers();
    if (FDataFile->DefinitionsDirty()) FDataFile->WriteFieldDefinitions();
    if (FlushFiles) FDataFile->Flush();
    if (FIndexFile->IsOpen()) {
        bool Wrote = FIndexFile->FlushBuffers();
        if (FIndexFile->WriteHeader(ForceIndexHeader || Wrote)) Wrote = true;
        if (FIndexFile->IndexesAreDirty() && FIndexFile->WriteIndexDefinitions()) Wrote = true;
        if (Wrote && FlushFiles) FIndexFile->Flush();
    }
    if (HasBlobFile() && FBlobFile->IsOpen()) {
        bool Wrote = FBlobFile->FlushBuffers();
        if (FBlobFile->WriteHeader(ForceBlobHeader || Wrote)) Wrote = true;
        if (Wrote && FlushFiles) FBlobFile->Flush();
    }
}

// Nothing is written here, so a caller who wants to keep cached changes must call FlushBuffers
// first; RollbackTransaction relies on the opposite. Inside this method the flag ReadHeaders hides
// the method of the same name.
void TOMBRIXTableManager::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
    if (FDataFile->IsOpen()) {
        FDataFile->FreeBuffers();
        if (AdjustBuffers) FDataFile->AdjustBuffers();
        if (ReadHeaders) FDataFile->ReadHeader();
    }
    if (FIndexFile->IsOpen()) {
        FIndexFile->FreeBuffers();
        if (AdjustBuffers) FIndexFile->AdjustBuffers();
        if (ReadHeaders) FIndexFile->ReadHeader();
        if (ReadIndexes) FIndexFile->ReadIndexDefinitions();
    }
    if (HasBlobFile() && FBlobFile->IsOpen()) {
        FBlobFile->FreeBuffers();
        if (AdjustBuffers) FBlobFile->AdjustBuffers();
        if (ReadHeaders) FBlobFile->ReadHeader();
    }
}

void TOMBRIXTableManager::FlushOSBuffers() {
    if (FReadOnly || ForceBufferFlushes()) return;
    if (FDataFile->IsOpen()) FDataFile->Flush();
    if (FIndexFile->IsOpen()) FIndexFile->Flush();
    if (HasBlobFile() && FBlobFile->IsOpen()) FBlobFile->Flush();
}

void TOMBRIXTableManager::UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader) {
    if (UpdateDataHeader && FDataFile->IsOpen()) FDataFile->UpdateHeaderStamp();
    if (UpdateIndexHeader && FIndexFile->IsOpen()) FIndexFile->UpdateHeaderStamp();
    if (UpdateBlobHeader && HasBlobFile() && FBlobFile->IsOpen()) FBlobFile->UpdateHeaderStamp();
}

bool TOMBRIXTableManager::PerformChangeDetection() {
    if (!FDataFile->IsOpen()) return false;
    bool Changed = FDataFile->CheckForChanges();
    if (Changed || FJournalSuspect) {
        // A moved stamp may be a writer that died in the middle of its write-back: its
        // journal is rolled back before anything is read, and the stamp read again.
        if (RecoverJournals()) {
            FDataFile->CheckForChanges();
            Changed = true;
        }
    }
    if (!Changed) return false;
    FDataFile->FreeBuffers();
    if (FIndexFile->IsOpen()) {
        FIndexFile->ReadHeader();
        FIndexFile->FreeBuffers();
    }
    if (HasBlobFile() && FBlobFile->IsOpen()) {
        FBlobFile->ReadHeader();
        FBlobFile->FreeBuffers();
    }
    return true;
}

// --- Table access locks --------------------------------------------------------------------

bool TOMBRIXTableManager::ReadLockTable() {
    // False means only that no change was seen, not that the lock failed. Under the user's own
    // table lock no access lock is taken.
    if (FTableManagerLocks == nullptr || FTableLock) return false;
    if (!FTableManagerLocks->ReadLock()) return false;
    return PerformChangeDetection();
}

void TOMBRIXTableManager::ReadUnlockTable() {
    // The same test as in ReadLockTable, so that a call which took no lock gives none back. This
    // holds as long as FTableLock does not change between the two calls.
    if (FTableManagerLocks == nullptr || FTableLock) return;
    FTableManagerLocks->ReadUnlock();
}

bool TOMBRIXTableManager::WriteLockTable() {
    if (FTableManagerLocks == nullptr || FTableLock) return false;
    // The argument has to match the one WriteUnlockTable passes, so both derive it from
    // FInTransaction, which should not change between them. CommitTransaction clears that flag
    // before it writes and therefore passes false by hand.
    if (!FTableManagerLocks->WriteLock(!FInTransaction)) return false;
    return PerformChangeDetection();
}

void TOMBRIXTableManager::WriteUnlockTable() {
    // Only a write lock of this table is given up: a transaction byte that the database
    // holds as part of its own transaction lock is not this call's to release.
    if (FTableManagerLocks == nullptr || FTableLock || !FTableManagerLocks->HasLockState(lsWriteLocked)) return;
    FTableManagerLocks->WriteUnlock(!FInTransaction);
}

// --- Record, table and semaphore locks -----------------------------------------------------

bool TOMBRIXTableManager::LockDataRange(int64_t Offset, int64_t Length) {
    const TOMBRIXEngineSession& Session = SessionManager();
    for (uint32_t Retry = 0;; ++Retry) {
        if (FDataFile->LockRegion(static_cast<uint64_t>(Offset), static_cast<uint64_t>(Length), true)) return true;
        // The first try is not counted as a retry. With LockRetries at 3 there are up to four
        // tries with three waits between them, and no wait after the last one.
        if (Retry >= Session.LockRetries()) return false;
        // LockWait is signed; a negative value is raised to 0 before the cast, which would
        // otherwise turn it into an enormous wait.
        platform::PlatformSleep(static_cast<uint32_t>(std::max<int16_t>(Session.LockWait(), 0)));
    }
}

bool TOMBRIXTableManager::TakesLightLock(uint32_t RecordNum) const {
    return FInTransaction && FLightRecordsFrom != 0 && RecordNum >= FLightRecordsFrom && RecordNum == FAppendedRecord;
}

void TOMBRIXTableManager::BackLightLocks(TOMBRIXSparseBitmap& Locks, bool DropRefused) {
    if (FLightRecordLocks.TotalBitsSet() == 0) return;
    const int64_t LockByte = Engine().RecordLockByte;
    uint32_t Record = 0;
    while (Locks.NextBitSet(Record)) {
        if (Record > FLightRecordLocks.BitCount() || !FLightRecordLocks.BitSet(Record)) continue;
        if (FLightRecordsGuarded && Record == FLightRecordsFrom) {
            // The guard byte is this record's own: it stays, as the record's lock.
            FLightRecordsGuarded = false;
        } else if (!LockDataRange(LockByte - static_cast<int64_t>(Record), 1)) {
            if (!DropRefused) RaiseTableError(OMBRIX_RECLOCKFAILED);
            // The record went with a rollback: a lock of its number that cannot be had is
            // given up rather than failing the rollback.
            Locks.ClearBit(Record);
        }
        FLightRecordLocks.ClearBit(Record);
    }
}

void TOMBRIXTableManager::EndLightLocks() {
    // Every light lock left is a transaction's lock that goes with it.
    if (FLightRecordLocks.TotalBitsSet() > 0) FLightRecordLocks.ClearBits();
    const uint32_t Guard = std::exchange(FLightRecordsFrom, 0);
    if (FLightRecordsGuarded) {
        FLightRecordsGuarded = false;
        const int64_t LockByte = Engine().RecordLockByte;
        Quietly([&] { FDataFile->LockRegion(static_cast<uint64_t>(LockByte - static_cast<int64_t>(Guard)), 1, false); });
    }
    // A transaction that goes on after a commit appends behind what the commit wrote.
    if (FInTransaction) StartLightLocks();
}

void TOMBRIXTableManager::StartLightLocks() {
    // A table of this process alone has no one to keep out.
    FLightRecordsGuarded = false;
    FLightRecordsFrom = FTableManagerLocks != nullptr && !FExclusive ? FDataFile->GetIOBlocksUsed() + 1 : 0;
}

bool TOMBRIXTableManager::LockRecord(uint32_t RecordToLock) {
    if (FTableLock || FTransactionTableLock) return false;
    if (RecordToLock == 0 || RecordIsLocked(RecordToLock)) RaiseTableError(OMBRIX_RECLOCKFAILED);
    const TOMBRIXEngineManager& Manager = Engine();
    const int64_t Offset = Manager.RecordLockByte - static_cast<int64_t>(RecordToLock);
    bool Changed = false;
    bool Light = TakesLightLock(RecordToLock) && !CheckForTransactionRecordLock(RecordToLock);
    FAppendedRecord = 0;
    if (Light && !FLightRecordsGuarded) {
        // The guard byte, taken with the first light lock, keeps a table lock of another out.
        // When another holds that byte (a lock of the bare number), the locks are real ones.
        FLightRecordsGuarded =
            FDataFile->LockRegion(static_cast<uint64_t>(Manager.RecordLockByte - static_cast<int64_t>(FLightRecordsFrom)), 1, true);
        Light = FLightRecordsGuarded;
    }
    if (Light) {
        // A record appended in this transaction. Decision: another's lock of the bare number
        // of such a record, which it cannot read, is not refused while the transaction runs;
        // a user's lock that outlives the transaction becomes real first (BackLightLocks),
        // and the commit fails, changing nothing, when another took that number meanwhile.
        if (FLightRecordLocks.BitCount() < RecordToLock) FLightRecordLocks.SetBitCount(RecordToLock);
        FLightRecordLocks.SetBit(RecordToLock);
    } else if (!CheckForTransactionRecordLock(RecordToLock)) {
        const TOMBRIXEngineSession& Session = SessionManager();
        for (uint32_t Retry = 0;; ++Retry) {
            // Without strict change detection the record is read under the table read lock,
            // which also finds out whether another process changed the table.
            bool TookReadLock = false;
            if (!Session.StrictChangeDetection() && FTableManagerLocks != nullptr && FTableManagerLocks->ReadLock()) {
                TookReadLock = true;
                Changed = PerformChangeDetection() || Changed;
            }
            if (FDataFile->LockRegion(static_cast<uint64_t>(Offset), 1, true)) break;
            if (TookReadLock) FTableManagerLocks->ReadUnlock();
            if (Retry >= Session.LockRetries()) RaiseTableError(OMBRIX_RECLOCKFAILED);
            platform::PlatformSleep(static_cast<uint32_t>(std::max<int16_t>(Session.LockWait(), 0)));
        }
    }
    if (FRecordLocks.BitCount() < RecordToLock) FRecordLocks.SetBitCount(RecordToLock);
    FRecordLocks.SetBit(RecordToLock);
    FTransactionRecordLocks.ClearBit(RecordToLock);
    return Changed;
}

void TOMBRIXTableManager::UnlockRecord(uint32_t RecordToUnlock) {
    if (FTableLock || FTransactionTableLock) return;
    const bool Held = CheckForRecordLock(RecordToUnlock);
    if (!Held && !CheckForTransactionRecordLock(RecordToUnlock)) RaiseTableError(OMBRIX_UNLOCKFAILED);
    if (FInTransaction) {
        // Released for the user, held for the transaction until it ends.
        if (FTransactionRecordLocks.BitCount() < RecordToUnlock) FTransactionRecordLocks.SetBitCount(RecordToUnlock);
        FTransactionRecordLocks.SetBit(RecordToUnlock);
    } else {
        const int64_t Offset = Engine().RecordLockByte - static_cast<int64_t>(RecordToUnlock);
        if (RecordToUnlock <= FLightRecordLocks.BitCount() && FLightRecordLocks.BitSet(RecordToUnlock)) {
            FLightRecordLocks.ClearBit(RecordToUnlock);
        } else if (!FDataFile->LockRegion(static_cast<uint64_t>(Offset), 1, false)) {
            RaiseTableError(OMBRIX_UNLOCKFAILED);
        }
        FTransactionRecordLocks.ClearBit(RecordToUnlock);
    }
    FRecordLocks.ClearBit(RecordToUnlock);
}

void TOMBRIXTableManager::UnlockAll(bool TransactionLocks) {
    const TOMBRIXEngineManager& Manager = Engine();
    TOMBRIXSparseBitmap& Locks = TransactionLocks ? FTransactionRecordLocks : FRecordLocks;
    uint32_t Record = 0;
    const bool AnyLight = FLightRecordLocks.TotalBitsSet() > 0;
    // Runs of consecutive records are given up with one call: their bytes lie side by side
    // (falling with the record number) and every one of them is this table's.
    uint32_t RunFirst = 0;
    uint32_t RunLast = 0;
    const auto EndRun = [&] {
        if (RunFirst == 0) return;
        const uint64_t Low = static_cast<uint64_t>(Manager.RecordLockByte - static_cast<int64_t>(RunLast));
        const uint64_t Length = RunLast - RunFirst + 1;
        if (Length == 1 || !FDataFile->UnlockRegionsWithin(Low, Length)) {
            for (uint32_t Each = RunFirst; Each <= RunLast; ++Each)
                FDataFile->LockRegion(static_cast<uint64_t>(Manager.RecordLockByte - static_cast<int64_t>(Each)), 1, false);
        }
        RunFirst = 0;
    };
    while (Locks.NextBitSet(Record)) {
        if (AnyLight && Record <= FLightRecordLocks.BitCount() && FLightRecordLocks.BitSet(Record)) {
            FLightRecordLocks.ClearBit(Record);
            continue;
        }
        if (RunFirst != 0 && Record == RunLast + 1) {
            RunLast = Record;
            continue;
        }
        EndRun();
        RunFirst = RunLast = Record;
    }
    EndRun();
    Locks.ClearBits();
    bool& TableLocked = TransactionLocks ? FTransactionTableLock : FTableLock;
    if (TableLocked) {
        FDataFile->LockRegion(static_cast<uint64_t>(Manager.RecordLockByte - Manager.RecordLockRange),
                              static_cast<uint64_t>(Manager.RecordLockRange), false);
        TableLocked = false;
    }
}

bool TOMBRIXTableManager::LockTable() {
    // The table lock spans the bytes of the single record locks, so it is refused while this table
    // holds any of them itself, including those kept for the transaction.
    if (FTableLock || FRecordLocks.TotalBitsSet() > 0 || FTransactionRecordLocks.TotalBitsSet() > 0)
        RaiseTableError(OMBRIX_LOCKED);
    bool Changed = false;
    if (FTransactionTableLock) {
        // Still held from earlier in the transaction: it is the user's again.
        FTransactionTableLock = false;
    } else {
        const TOMBRIXEngineManager& Manager = Engine();
        if (!LockDataRange(Manager.RecordLockByte - Manager.RecordLockRange, Manager.RecordLockRange))
            RaiseTableError(OMBRIX_LOCKED);
        // When an access lock is already held, the check for changes belonged to taking it. Only
        // without one can the caches be out of date at this point.
        if (FTableManagerLocks != nullptr && FTableManagerLocks->LockStates() == 0) Changed = PerformChangeDetection();
    }
    FTableLock = true;
    return Changed;
}

void TOMBRIXTableManager::UnlockTable() {
    if (!FTableLock) RaiseTableError(OMBRIX_UNLOCKFAILED);
    if (FInTransaction) {
        // The byte range stays locked in the file. Either LockTable hands it back to the user or
        // UnlockAll(true) releases it when the transaction ends.
        FTransactionTableLock = true;
    } else {
        const TOMBRIXEngineManager& Manager = Engine();
        if (!FDataFile->LockRegion(static_cast<uint64_t>(Manager.RecordLockByte - Manager.RecordLockRange),
                                   static_cast<uint64_t>(Manager.RecordLockRange), false))
            RaiseTableError(OMBRIX_UNLOCKFAILED);
    }
    FTableLock = false;
}

bool TOMBRIXTableManager::LockSemaphore(int64_t SemaphoreNum) {
    const TOMBRIXEngineManager& Manager = Engine();
    if (SemaphoreNum < 1 || SemaphoreNum > Manager.SemaphoreLockRange) return false;
    // Semaphores use bytes counted down from SemaphoreLockByte in the way records do from
    // RecordLockByte. A number out of range or a lock not obtained gives false and no error, and
    // the bitmap is left alone.
    if (!LockDataRange(Manager.SemaphoreLockByte - SemaphoreNum, 1)) return false;
    FSemaphoreLocks.SetBit(static_cast<uint32_t>(SemaphoreNum));
    return true;
}

bool TOMBRIXTableManager::UnlockSemaphore(int64_t SemaphoreNum) {
    const TOMBRIXEngineManager& Manager = Engine();
    if (SemaphoreNum < 1 || SemaphoreNum > Manager.SemaphoreLockRange) return false;
    if (!FDataFile->LockRegion(static_cast<uint64_t>(Manager.SemaphoreLockByte - SemaphoreNum), 1, false))
        return false;
    FSemaphoreLocks.ClearBit(static_cast<uint32_t>(SemaphoreNum));
    return true;
}

void TOMBRIXTableManager::UnlockAllSemaphores() {
    uint32_t Semaphore = 0;
    while (FSemaphoreLocks.NextBitSet(Semaphore)) UnlockSemaphore(Semaphore);
    // UnlockSemaphore leaves the bit set when the file refuses the unlock, so whatever remains is
    // wiped here.
    FSemaphoreLocks.ClearBits();
}

bool TOMBRIXTableManager::RecordIsLocked(uint32_t RecordNum) const {
    return RecordNum != 0 && CheckForRecordLock(RecordNum);
}

bool TOMBRIXTableManager::CheckForRecordLock(uint32_t RecordNum) const {
    // The size is tested first because the bitmap grows only on demand: a record number beyond its
    // end has never been locked. Bits count up to and including BitCount, which is why growing to
    // exactly the record number is enough.
    return RecordNum <= FRecordLocks.BitCount() && FRecordLocks.BitSet(RecordNum);
}

bool TOMBRIXTableManager::CheckForTransactionRecordLock(uint32_t RecordNum) const {
    return RecordNum <= FTransactionRecordLocks.BitCount() && FTransactionRecordLocks.BitSet(RecordNum);
}

bool TOMBRIXTableManager::SemaphoreIsLocked(int64_t SemaphoreNum) const {
    return SemaphoreNum >= 1 && SemaphoreNum <= static_cast<int64_t>(FSemaphoreLocks.BitCount()) &&
           FSemaphoreLocks.BitSet(static_cast<uint32_t>(SemaphoreNum));
}

// --- Transactions --------------------------------------------------------------------------

void TOMBRIXTableManager::StartTransaction() {
    if (FReadOnly || FInTransaction) return;
    // An exclusive table writes back what it had so that a rollback finds the files whole.
    if (FExclusive) FlushBuffers(false);
    if (!FDatabaseManager.RestrictedTransaction()) {
        // The database transaction lock is held already.
        if (FTableManagerLocks != nullptr) FTableManagerLocks->AddLockState(lsTransLocked);
        PerformChangeDetection();
    } else if (FTableManagerLocks != nullptr && FTableManagerLocks->TransLock()) {
        PerformChangeDetection();
    }
    FInTransaction = true;
    // Records appended from here on take light locks (see FLightRecordsFrom).
    if (FLightRecordLocks.TotalBitsSet() > 0) FLightRecordLocks.ClearBits();
    StartLightLocks();
}

void TOMBRIXTableManager::RollbackTransaction() {
    if (FReadOnly || !FInTransaction) return;
    FInTransaction = false;
    // Every change of the transaction lived only in the caches.
    FreeBuffers(true, true);
    BackLightLocks(FRecordLocks, true);
    UnlockAll(true);
    EndLightLocks();
    if (FDatabaseManager.RestrictedTransaction() && FTableManagerLocks != nullptr) FTableManagerLocks->TransUnlock();
}

void TOMBRIXTableManager::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
    if (FReadOnly || !FInTransaction) return;
    const bool Restricted = FDatabaseManager.RestrictedTransaction();
    TOMBRIXTableLockManager* Locks = Restricted ? FTableManagerLocks : nullptr;
    // The appended records become visible with the write-back: every light lock that
    // outlives it (the user's; the transaction's go with every commit) is made real before.
    BackLightLocks(FRecordLocks);
    // Out of the transaction while writing back, so that FlushBuffers writes for real.
    FInTransaction = false;
    try {
        if (Locks != nullptr) Locks->WriteLock(false);
        TOMBRIXLockHold WriteHeld(Locks != nullptr, [Locks] { Locks->WriteUnlock(false); });
        FlushBuffers(ReleaseLocks, false, false, false, ForceFlush);
        WriteHeld.Release();
    } catch (...) {
        // The journal has put the files back and the changes are still in the caches: the
        // table stays in its transaction, and keeps its transaction lock, so that the commit
        // can be repeated or rolled back and no other writer comes in between.
        FInTransaction = true;
        throw;
    }
    if (!ReleaseLocks) {
        FInTransaction = true;
    } else if (Locks != nullptr) {
        Locks->TransUnlock();
    }
    UnlockAll(true);
    EndLightLocks();
}

void TOMBRIXTableManager::WriteTransaction(bool ForceFlush, bool AdjustBuffers) {
    if (FReadOnly || !FInTransaction) return;
    // As in CommitTransaction.
    BackLightLocks(FRecordLocks);
    FInTransaction = false;
    try {
        FlushBuffers(AdjustBuffers, false, false, false, ForceFlush);
    } catch (...) {
        FInTransaction = true;
        throw;
    }
    FInTransaction = true;
}

void TOMBRIXTableManager::EndTransactionCommit(bool ReleaseLocks) {
    if (FReadOnly || !FInTransaction) return;
    if (ReleaseLocks) FInTransaction = false;
    UnlockAll(true);
    EndLightLocks();
}

// --- Commit journal ------------------------------------------------------------------------

bool TOMBRIXTableManager::KeepsJournal() const {
    return !FDatabaseManager.InMemory() && !FTemporary && !FReadOnly && !SessionManager().IsRemote();
}

std::string TOMBRIXTableManager::JournalFileName() const { return FDataFile->FileName() + OMBRIX_JOURNAL_EXTENSION; }

void TOMBRIXTableManager::BeginOwnJournal(bool FlushToDisk) {
    const std::string Name = JournalFileName();
    if (!FJournal || FJournal->FileName() != Name) FJournal = std::make_unique<TOMBRIXCommitJournal>(Name);
    // A journal that holds something belongs to a writer that is gone (this table's write
    // lock, or its exclusive open, is held now) and that died before it wrote anything of the
    // table: otherwise change detection would have rolled it back already. It goes first.
    if (TOMBRIXCommitJournal::IsHot(Name)) {
        TOMBRIXCommitJournal::Recover(Name, [this](const std::string& FileName) -> TOMBRIXEngineFile* {
            const std::string Key = TOMBRIXFile::MakeKey(FileName);
            for (TOMBRIXBufferedFile* File : {static_cast<TOMBRIXBufferedFile*>(FDataFile.get()),
                                              static_cast<TOMBRIXBufferedFile*>(FIndexFile.get()),
                                              static_cast<TOMBRIXBufferedFile*>(FBlobFile.get())}) {
                if (File->IsOpen() && !File->ReadOnly() && TOMBRIXFile::MakeKey(File->FileName()) == Key) return File;
            }
            return nullptr;
        });
    }
    FJournal->Begin(FlushToDisk);
    FActiveJournal = FJournal.get();
}

void TOMBRIXTableManager::CommitOwnJournal() {
    if (FJournal == nullptr || FActiveJournal != FJournal.get()) return;
    FActiveJournal = nullptr;
    FJournal->Commit();
}

void TOMBRIXTableManager::RollBackOwnJournal() {
    // Off first: the writes of the rollback itself are not journaled.
    if (FActiveJournal == FJournal.get()) FActiveJournal = nullptr;
    try {
        if (FJournal) FJournal->Rollback();
    } catch (...) {
        // Reported by the caller's own failure.
    }
    // A journal that could not be rolled back (or deleted) stays on disk: it is rolled back
    // before this table is read or written again.
    if (FJournal && TOMBRIXCommitJournal::IsHot(FJournal->FileName())) FJournalSuspect = true;
    RequeuePendingWrites();
}

void TOMBRIXTableManager::ProtectPendingWrites(TOMBRIXCommitJournal& Journal, bool ForceIndexHeader,
                                               bool ForceBlobHeader) {
    FPendingWrite = TPendingWrite();
    auto ProtectBlocks = [&Journal](TOMBRIXBufferedFile& File, const std::vector<uint32_t>& Blocks) {
        const int64_t Start = File.GetHeaderSize();
        const int64_t BlockSize = File.GetIOBlockSize();
        size_t First = 0;
        while (First < Blocks.size()) {
            size_t Last = First + 1;
            while (Last < Blocks.size() && Blocks[Last] == Blocks[Last - 1] + 1) ++Last;
            Journal.Protect(File, Start + (static_cast<int64_t>(Blocks[First]) - 1) * BlockSize,
                            static_cast<int64_t>(Last - First) * BlockSize);
            First = Last;
        }
    };
    // The data header is always written (first).
    FPendingWrite.DataStamp = FDataFile->GetLastUpdateStamp();
    Journal.Protect(*FDataFile, 0, TOMBRIXDataFile::HeaderSize);
    FDataFile->GetQueuedBlocks(FPendingWrite.DataBlocks);
    ProtectBlocks(*FDataFile, FPendingWrite.DataBlocks);
    FPendingWrite.DataDefinitions = FDataFile->DefinitionsDirty();
    if (FPendingWrite.DataDefinitions)
        Journal.Protect(*FDataFile, TOMBRIXDataFile::HeaderSize, FDataFile->GetHeaderSize() - TOMBRIXDataFile::HeaderSize);
    if (FIndexFile->IsOpen()) {
        FIndexFile->GetQueuedBlocks(FPendingWrite.IndexBlocks);
        FPendingWrite.IndexHeader =
            ForceIndexHeader || FIndexFile->HeaderDirty() || !FPendingWrite.IndexBlocks.empty();
        FPendingWrite.IndexDefinitions = FIndexFile->IndexesAreDirty();
        if (FPendingWrite.IndexHeader) Journal.Protect(*FIndexFile, 0, OMBRIX_INDEX_HEADER_SIZE);
        if (FPendingWrite.IndexDefinitions)
            Journal.Protect(*FIndexFile, OMBRIX_INDEX_HEADER_SIZE, OMBRIX_INDEX_DEFINITIONS_SIZE);
        ProtectBlocks(*FIndexFile, FPendingWrite.IndexBlocks);
    }
    if (HasBlobFile() && FBlobFile->IsOpen()) {
        FBlobFile->GetQueuedBlocks(FPendingWrite.BlobBlocks);
        FPendingWrite.BlobHeader = ForceBlobHeader || FBlobFile->HeaderDirty() || !FPendingWrite.BlobBlocks.empty();
        if (FPendingWrite.BlobHeader) Journal.Protect(*FBlobFile, 0, OMBRIX_BLOB_HEADER_SIZE);
        ProtectBlocks(*FBlobFile, FPendingWrite.BlobBlocks);
    }
}

void TOMBRIXTableManager::RequeuePendingWrites() {
    if (!FDataFile->IsOpen()) return;
    FDataFile->RequeueBlocks(FPendingWrite.DataBlocks);
    // The stamp the disk holds again: change detection must not take the table's own
    // rolled-back write-back for another writer's change (and drop the changes queued).
    FDataFile->Header().SetUpdateStamp(FPendingWrite.DataStamp);
    FDataFile->SetHeaderDirty();
    if (FPendingWrite.DataDefinitions) FDataFile->SetDefinitionsDirty();
    if (FIndexFile->IsOpen()) {
        FIndexFile->RequeueBlocks(FPendingWrite.IndexBlocks);
        if (FPendingWrite.IndexHeader) FIndexFile->SetHeaderDirty();
        if (FPendingWrite.IndexDefinitions) FIndexFile->SetIndexesAreDirty();
    }
    if (HasBlobFile() && FBlobFile->IsOpen()) {
        FBlobFile->RequeueBlocks(FPendingWrite.BlobBlocks);
        if (FPendingWrite.BlobHeader) FBlobFile->UpdateHeaderStamp();
    }
    FPendingWrite = TPendingWrite();
}

void TOMBRIXTableManager::JoinJournal(TOMBRIXCommitJournal& Journal) {
    CommitOwnJournal();
    FActiveJournal = &Journal;
    ProtectPendingWrites(Journal, false, false);
}

void TOMBRIXTableManager::LeaveJournal(bool WriteFailed) {
    if (FActiveJournal != nullptr && FActiveJournal != FJournal.get()) FActiveJournal = nullptr;
    if (WriteFailed) RequeuePendingWrites();
}

void TOMBRIXTableManager::BeforeWriteBack(TOMBRIXBufferedFile& File) {
    // A full cache of an exclusive table writes in the middle of an operation: the table's
    // journal opens at that first write and ends with the operation's write-back.
    if (FActiveJournal != nullptr || FInTransaction || !FDataFile->IsOpen() || !KeepsJournal()) return;
    BeginOwnJournal(ForceBufferFlushes());
}

void TOMBRIXTableManager::BeforeFileChange(TOMBRIXBufferedFile& File, int64_t Position, uint32_t NumBytes) {
    if (FActiveJournal == nullptr) return;
    // Usually kept already (ProtectPendingWrites); anything else is kept, and made safe,
    // before the write goes on.
    if (NumBytes == 0) {
        FActiveJournal->ProtectCut(File, Position);
    } else {
        FActiveJournal->Protect(File, Position, NumBytes);
    }
    FActiveJournal->Sync();
}

bool TOMBRIXTableManager::RecoverJournals() {
    if (FDatabaseManager.InMemory() || FTemporary || !FDataFile->IsOpen() || SessionManager().IsRemote()) return false;
    // This table is writing: its journals are alive.
    if (FActiveJournal != nullptr) return false;
    const std::string TableJournal = JournalFileName();
    const std::string DatabaseJournal = FDatabaseManager.JournalFileName();
    const bool TableFound = TOMBRIXCommitJournal::IsHot(TableJournal);
    const bool DatabaseFound = !FDatabaseManager.JournalActive() && !DatabaseJournal.empty() &&
                               TOMBRIXCommitJournal::IsHot(DatabaseJournal);
    FJournalSuspect = false;
    if (!TableFound && !DatabaseFound) return false;
    // A table that cannot be written cannot be put back; reading it as it lies would hand
    // out a torn commit.
    if (FReadOnly) RaiseTableError(OMBRIX_OSEACCES);
    bool Recovered = false;
    UnderRecoveryLock(DatabaseFound, [&] {
        // Looked for again under the lock: another process may have been quicker.
        if (DatabaseFound && FDatabaseManager.RecoverDatabaseJournal()) Recovered = true;
        if (TOMBRIXCommitJournal::Recover(TableJournal, [this](const std::string& Name) {
                return FDatabaseManager.FindOpenTableFile(Name);
            }))
            Recovered = true;
    });
    return Recovered;
}

void TOMBRIXTableManager::UnderRecoveryLock(bool DatabaseWide, const std::function<void()>& Body) {
    TOMBRIXTableLockManager* Locks = FTableManagerLocks;
    TOMBRIXDatabaseLockManager* Database = FDatabaseManager.LockManager();
    const bool HadRead = Locks != nullptr && Locks->HasLockState(lsReadLocked);
    const bool HadWrite = Locks != nullptr && Locks->HasLockState(lsWriteLocked);
    bool GaveWrite = false;
    bool TookWrite = false;
    bool TookDatabase = false;
    // Whatever happens, the table's locks end as they were.
    TOMBRIXLockHold Restore(true, [&] {
        if (TookDatabase) Database->TransWriteUnlockDatabase();
        if (TookWrite) Locks->WriteUnlock(false);
        if (GaveWrite) Locks->WriteLock(false);
        if (HadRead) Locks->ReadLock();
    });
    if (HadRead) Locks->ReadUnlock();
    if (DatabaseWide) {
        if (Database != nullptr && !Database->DatabaseWriteLocked()) {
            // The commit lock covers this table's write range, which must not be held
            // here meanwhile (a lock never waits for its own holder).
            if (HadWrite) {
                Locks->WriteUnlock(false);
                GaveWrite = true;
            }
            Database->TransWriteLockDatabase();
            TookDatabase = true;
        }
    } else if (Locks != nullptr && !HadWrite) {
        Locks->WriteLock(false);
        TookWrite = true;
    }
    Body();
    Restore.Release();
}

// --- Passwords -----------------------------------------------------------------------------

bool TOMBRIXTableManager::AskForPassword() { return SessionManager().AskForPassword(); }

TOMBRIXPassword* TOMBRIXTableManager::GetDataPassword(const std::string& Value) {
    return SessionManager().GetDataPassword(Value);
}

bool TOMBRIXTableManager::CheckForDigest(const TMD5Digest& Value) {
    const TOMBRIXPassword* Password = SessionManager().FindPasswordByDigest(Value);
    if (Password == nullptr) return false;
    // The table makes a password object of its own and does not point at the session's, so it does
    // not depend on how long the session keeps that one.
    FDataPassword = std::make_unique<TOMBRIXPassword>(Password->Password());
    return true;
}

void TOMBRIXTableManager::VerifyDigest(const TMD5Digest& Value) {
    // Each prompt may add a password to the session, so the search is repeated after every one.
    // The loop ends with FDataPassword set to a match, or with the error when the prompt is turned
    // down.
    while (!CheckForDigest(Value)) {
        if (!AskForPassword()) RaiseTableError(OMBRIX_NOTSUFFTABLERIGHTS);
    }
}

TMD5Digest TOMBRIXTableManager::GetDigestForPassword(const std::string& Value) {
    TOMBRIXPassword* Password = GetDataPassword(Value);
    // Only the password in Value will do, so the prompt repeats until the session knows that one
    // or the user gives up.
    while (Password == nullptr) {
        if (!AskForPassword()) RaiseTableError(OMBRIX_NOTSUFFTABLERIGHTS);
        Password = GetDataPassword(Value);
    }
    // The table keeps a cipher context of its own.
    FDataPassword = std::make_unique<TOMBRIXPassword>(Password->Password());
    // This digest goes into the data header, and on a later open VerifyDigest receives the stored
    // digest to find the password again.
    return FDataPassword->StoredDigest();
}

void TOMBRIXTableManager::Encrypt(void* Buffer, uint32_t BufferSize) const {
    // With no password set the buffer is left as it is, so this can be called for a table that is
    // not encrypted; the same goes for Decrypt.
    if (FDataPassword) FDataPassword->Encrypt(Buffer, BufferSize);
}

void TOMBRIXTableManager::Decrypt(void* Buffer, uint32_t BufferSize) const {
    if (FDataPassword) FDataPassword->Decrypt(Buffer, BufferSize);
}

std::string TOMBRIXTableManager::GetPassword() const {
    return FDataPassword ? FDataPassword->Password() : std::string();
}

// --- Statistics ----------------------------------------------------------------------------

int64_t TOMBRIXTableManager::DataFileSize() const { return FDataFile->IsOpen() ? FDataFile->GetFileSize() : 0; }

int64_t TOMBRIXTableManager::IndexFileSize() const { return FIndexFile->IsOpen() ? FIndexFile->GetFileSize() : 0; }

int64_t TOMBRIXTableManager::BlobFileSize() const {
    // A size of 0 can mean a closed file or a table without a blob file, so it does not prove that
    // there is no data.
    return HasBlobFile() && FBlobFile->IsOpen() ? FBlobFile->GetFileSize() : 0;
}

}  // namespace ombrix
