/*
 * Looks after the tables of one database, held in a directory or in memory: it opens, creates,
 * renames and deletes them, runs transactions over them, and backs them up and restores them.
 * FTableManagers owns the table managers, sorted by upper-cased name, while
 * FTransactionTableManagers only points at those in a transaction limited to listed tables. An
 * unrestricted transaction takes the transaction lock when it starts and holds it to its end; its
 * commit adds the commit lock and one journal shared by the tables. Backup and restore first
 * commit an open transaction, then take the transaction lock. A restore fills temporary files and
 * swaps them in once the whole backup has been read.
 */
#include "engine/table/ombrix_database_manager.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_file.h"
#include "engine/table/ombrix_table_manager.h"
#include "engine/platform/platform_os.h"
#include "engine/platform/platform_thread.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/support/ombrix_text.h"

namespace ombrix {

namespace {

constexpr char kSeparator = platform::PlatformPathSeparator;

// Both slashes are tested whatever the platform, so a name that would be a path on another system
// is refused here too.
bool HasSeparator(const std::string& Name) { return Name.find_first_of("/\\") != std::string::npos; }

// Name without a trailing Extension (compared ignoring case).
std::string WithoutExtension(const std::string& Name, const std::string& Extension) {
    // The size must be strictly greater, so a name that is nothing but the extension stays whole.
    // With ".dat" as the extension, "Orders.dat" (10 > 4) gives "Orders", while ".dat" (4 > 4
    // fails) is returned unchanged.
    if (!Extension.empty() && Name.size() > Extension.size() &&
        SameTextIgnoringCase(std::string_view(Name).substr(Name.size() - Extension.size()), Extension))
        return Name.substr(0, Name.size() - Extension.size());
    return Name;
}

const std::string& DataExtensionFor(bool IsTemporary) {
    return IsTemporary ? Engine().DataTempExtension : Engine().DataExtension;
}

// The file part of a path.
std::string FilePart(const std::string& Path) {
    // Either slash ends the directory part; a path without one already is a file name, and a path
    // ending in a slash gives an empty string.
    const size_t Slash = Path.find_last_of("/\\");
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Writes little-endian integers through a file's positioned stream.
void WriteInt32(TOMBRIXEngineFile& File, int32_t Value) {
    uint8_t Bytes[4];
    StoreLEInt32(Bytes, Value);
    File.Write(Bytes, sizeof(Bytes));
}

void WriteInt64(TOMBRIXEngineFile& File, int64_t Value) {
    uint8_t Bytes[8];
    StoreLEInt64(Bytes, Value);
    File.Write(Bytes, sizeof(Bytes));
}

// Moves the stream on by four bytes. Fields carry no tags, so the reads must come in the same
// order and widths as the writes of WriteBackupFile.
int32_t ReadInt32(TOMBRIXEngineFile& File) {
    uint8_t Bytes[4];
    File.Read(Bytes, sizeof(Bytes));
    return LoadLEInt32(Bytes);
}

int64_t ReadInt64(TOMBRIXEngineFile& File) {
    uint8_t Bytes[8];
    File.Read(Bytes, sizeof(Bytes));
    return LoadLEInt64(Bytes);
}

// A string of the backup file that must read whole (a cut one means a damaged file).
std::string ReadWholeString(TOMBRIXEngineFile& File) { return File.ReadString(false); }

// The database's transaction lock and its commit lock, taken now (nothing without a lock
// manager) and held until Release, Keep or the end of the scope (see TOMBRIXLockHold).
auto HoldTransLock(TOMBRIXDatabaseLockManager* LockManager) {
    // The lock is taken before the hold is built: if taking it throws, there is no hold that would
    // release a lock never obtained.
    if (LockManager != nullptr) LockManager->TransLockDatabase();
    return TOMBRIXLockHold(LockManager != nullptr, [LockManager] { LockManager->TransUnlockDatabase(); });
}

// Where both locks are held, as in CommitTransaction and Restore, the transaction lock is taken
// first and the commit lock inside it. Keep that order: two parties taking them the other way
// round could wait for each other for good.
auto HoldCommitLock(TOMBRIXDatabaseLockManager* LockManager) {
    if (LockManager != nullptr) LockManager->TransWriteLockDatabase();
    return TOMBRIXLockHold(LockManager != nullptr, [LockManager] { LockManager->TransWriteUnlockDatabase(); });
}

}  // namespace

// --- Lifecycle -------------------------------------------------------------------------------

TOMBRIXDatabaseManager::TOMBRIXDatabaseManager(TOMBRIXEngineSession& SessionManager, const std::string& NewName,
                                               const std::string& NewDirectory)
    : FSessionManager(SessionManager),
      FName(NewName.substr(0, std::min<size_t>(NewName.size(), OMBRIX_MAX_DATABASE_NAME_LENGTH))),
      FDirectory(NewDirectory) {
    // A remote session gets no lock manager, so FLockManager stays null and code using it has to
    // allow for that. For a local one, the read-only state is asked for after Open and then
    // governs the whole database: tables are opened with it and transactions don't start.
    if (!SessionManager.IsRemote()) {
        FLockManager = std::make_unique<TOMBRIXDatabaseLockManager>(FDirectory, InMemory(), GetProperDatabaseName());
        FLockManager->Open();
        FReadOnly = FLockManager->ReadOnly();
    }
}

TOMBRIXDatabaseManager::~TOMBRIXDatabaseManager() {
    try {
        Reset(false);
    } catch (...) {
        // Nothing is left to report to while the database goes away.
    }
    // While this is set, RemoveCursor and RemoveStatementManager return at once, so an object that
    // signs itself off during the clearing can't change the list being cleared.
    FFreeing = true;
    FStatementManagerList.Clear();
    FCursorList.Clear();
    // These are borrowed pointers into FTableManagers, so they go before the managers they point
    // at.
    FTransactionTableManagers.clear();
    // Each table manager closes its files as it goes; the last one first.
    while (!FTableManagers.empty()) FTableManagers.pop_back();
    FFreeing = false;
    // Let go last, so the lock manager still exists while the table managers close their files.
    FLockManager.reset();
}

// Decided by the name alone, trimmed and ignoring case; the directory plays no part.
bool TOMBRIXDatabaseManager::InMemory() const {
    return SameTextIgnoringCase(Trimmed(FName), TOMBRIXEngineSession::MemoryDatabaseName);
}

// For a local session the directory stands for the database. "/data/sales/" gives "/data/sales", a
// lone "/" keeps its slash because the size must exceed 1, and a blank directory falls back on
// FName.
std::string TOMBRIXDatabaseManager::GetProperDatabaseName() const {
    if (FSessionManager.IsRemote()) return FName;
    std::string Result = Trimmed(FDirectory);
    if (Result.size() > 1 && Result.back() == kSeparator) Result.pop_back();
    if (Result.empty()) return FName;
    return Result;
}

// Ends an open transaction by rolling it back. FResetting is cleared even when the rollback
// throws, because the exception stops here.
void TOMBRIXDatabaseManager::Reset(bool AResetCursors) {
    FResetting = true;
    FCallbackDatabaseObject.reset();
    try {
        if (FInTransaction) RollbackTransaction(true);
    } catch (...) {
        // A reset goes on whatever the rollback met.
    }
    FResetting = false;
}

void TOMBRIXDatabaseManager::AddCursor(TOMBRIXBaseObject* Cursor) { FCursorList.Add(Cursor); }

// A cursor that isn't in the list is passed over, so removing one twice does nothing the second
// time.
void TOMBRIXDatabaseManager::RemoveCursor(TOMBRIXBaseObject* Cursor) {
    if (FFreeing) return;
    const int32_t Index = FCursorList.Find(Cursor);
    if (Index >= 0) FCursorList.Extract(Index);
}

void TOMBRIXDatabaseManager::AddStatementManager(TOMBRIXBaseObject* StatementManager) {
    FStatementManagerList.Add(StatementManager);
}

void TOMBRIXDatabaseManager::RemoveStatementManager(TOMBRIXBaseObject* StatementManager) {
    if (FFreeing) return;
    const int32_t Index = FStatementManagerList.Find(StatementManager);
    if (Index >= 0) FStatementManagerList.Extract(Index);
}

// --- Table names -----------------------------------------------------------------------------

std::string TOMBRIXDatabaseManager::PlainTableName(const std::string& TableName, bool IsTemporary) {
    // Trimmed first, so that blanks after the extension don't hide it: with ".dat" as the
    // extension, " Orders.dat " becomes "Orders".
    return WithoutExtension(Trimmed(TableName), DataExtensionFor(IsTemporary));
}

// Finds the spelling a table has on disk, so that "orders" opens "Orders" where file names are
// case-sensitive. The exact spelling is tried first, which saves listing the directory and decides
// between files that differ only in case. With no match the name comes back as asked, and the
// caller meets the absent file itself.
std::string TOMBRIXDatabaseManager::StoredTableName(const std::string& TableName, bool IsTemporary) const {
    const std::string Plain = PlainTableName(TableName, IsTemporary);
    const std::string& Extension = DataExtensionFor(IsTemporary);
    // Memory files are found ignoring case anyway.
    if (InMemory()) return Plain;
    const std::string Exact = TOMBRIXTableManager::TableFileName(FDirectory, Plain, Extension);
    if (Engine().FileExists(Exact, false, false)) return Plain;
    std::vector<std::string> Names;
    Engine().GetFileNames(false, FDirectory + "*" + Extension, false, false, Names);
    for (const std::string& Name : Names) {
        if (SameTextIgnoringCase(Name, Plain)) return Name;
    }
    return Plain;
}

// The key under which a table is sorted and found: plain name, upper-cased. An empty key means the
// name can't be used: blank, containing a slash, or too long. The second trim matters when blanks
// stood before the extension: with ".dat", "Orders .dat" first leaves "Orders " and then "Orders".
std::string TOMBRIXDatabaseManager::TableKey(const std::string& TableName, bool IsTemporary) {
    const std::string Plain = Trimmed(PlainTableName(TableName, IsTemporary));
    if (Plain.empty() || HasSeparator(Plain) || Plain.size() > OMBRIX_MAX_TABLE_NAME_LENGTH) return {};
    return UpperCaseAscii(Plain);
}

// Callers count on this not returning. CloseTable, for one, dereferences its argument right after
// the check that ends here.
void TOMBRIXDatabaseManager::RaiseTableError(uint16_t Code, const std::string& TableName) const {
    Engine().RaiseError(Code, {.DatabaseName = GetProperDatabaseName(), .TableName = TableName});
}

// The caller hasn't said whether the table is temporary, so a name passes if it is usable under
// either extension.
void TOMBRIXDatabaseManager::CheckTableName(const std::string& TableName) const {
    if (TableKey(TableName, false).empty() && TableKey(TableName, true).empty())
        RaiseTableError(OMBRIX_OSEACCES, TableName);
}

void TOMBRIXDatabaseManager::CheckNotReadOnly(const std::string& TableName) const {
    if (FReadOnly) RaiseTableError(OMBRIX_OSEACCES, TableName);
}

// Binary search over the half-open range from Low to High. When nothing matches, the result is the
// place to insert the key. With A, C, E and key D: Middle is 1, C < D moves Low to 2; Middle is 2,
// E > D moves High to 2; the result is 2, between C and E.
size_t TOMBRIXDatabaseManager::SearchTableManager(const std::string& Key, bool& Found) const {
    size_t Low = 0;
    size_t High = FTableManagers.size();
    Found = false;
    while (Low < High) {
        const size_t Middle = Low + (High - Low) / 2;
        // Folded in the same way as in InsertTableManager. If the two ever differed, the list
        // would no longer be sorted as this search sees it and open tables would be missed.
        const std::string MiddleKey = UpperCaseAscii(Trimmed(FTableManagers[Middle]->TableName()));
        if (MiddleKey == Key) {
            Found = true;
            return Middle;
        }
        if (MiddleKey < Key) {
            Low = Middle + 1;
        } else {
            High = Middle;
        }
    }
    return Low;
}

// Returns a borrowed pointer, good until FreeTableManager removes that entry. An unusable name
// gives null and no error, so methods that must report it call CheckTableName first.
TOMBRIXTableManager* TOMBRIXDatabaseManager::FindTableManager(const std::string& TableName, bool IsTemporary) const {
    const std::string Key = TableKey(TableName, IsTemporary);
    if (Key.empty()) return nullptr;
    bool Found = false;
    const size_t Index = SearchTableManager(Key, Found);
    return Found ? FTableManagers[Index].get() : nullptr;
}

// Compares addresses without touching the object, so null or a pointer from elsewhere simply gives
// the list's size, which stands for "not found".
size_t TOMBRIXDatabaseManager::IndexOfTableManager(const TOMBRIXTableManager* TableManager) const {
    for (size_t I = 0; I < FTableManagers.size(); ++I) {
        if (FTableManagers[I].get() == TableManager) return I;
    }
    return FTableManagers.size();
}

// The name fixes the position, so it must be settled before the insert; a later change would leave
// the entry out of order. Found is ignored because the callers have looked the name up already.
void TOMBRIXDatabaseManager::InsertTableManager(std::unique_ptr<TOMBRIXTableManager> TableManager) {
    bool Found = false;
    const size_t Index = SearchTableManager(UpperCaseAscii(Trimmed(TableManager->TableName())), Found);
    FTableManagers.insert(FTableManagers.begin() + static_cast<std::ptrdiff_t>(Index), std::move(TableManager));
}

// Ownership is taken out first, so neither list mentions the manager any more when its destructor
// runs at the end of this method. Entries above Index move down by one, and pointers to the
// manager are dead afterwards.
void TOMBRIXDatabaseManager::FreeTableManager(size_t Index) {
    std::unique_ptr<TOMBRIXTableManager> Leaving = std::move(FTableManagers[Index]);
    FTableManagers.erase(FTableManagers.begin() + static_cast<std::ptrdiff_t>(Index));
    auto It = std::find(FTransactionTableManagers.begin(), FTransactionTableManagers.end(), Leaving.get());
    if (It != FTransactionTableManagers.end()) FTransactionTableManagers.erase(It);
    // The destructor closes the table.
}

// --- Opening and closing tables --------------------------------------------------------------

TOMBRIXTableManager* TOMBRIXDatabaseManager::OpenTable(const std::string& ExistingTableName,
                                                       const std::string& ExistingErrorTableName, bool IsExclusive,
                                                       bool IsTemporary, bool IsResultSet, bool IsSourceTable,
                                                       bool IsSystemOpen, bool DoHeaderChecks) {
    CheckTableName(ExistingTableName);
    TOMBRIXTableManager* TableManager = FindTableManager(ExistingTableName, IsTemporary);
    // An unrestricted transaction commits and rolls back the whole list, so a table opened midway
    // has to join it. A restricted one keeps the set fixed at its start, and result sets stay out.
    const bool JoinsTransaction = FInTransaction && !FRestrictedTransaction && !IsResultSet;
    if (TableManager != nullptr) {
        // A system open of a table already known hands back its manager as it stands, with mode
        // and counts unchanged.
        if (!IsSystemOpen) {
            if (TableManager->UseCount() > 0 || TableManager->InTransaction() || FKeepTablesOpen) {
                // An exclusive mode on either side refuses the open, unless the transaction alone
                // still holds the table. With a use count of 0 and InTransaction true the second
                // condition is false, so a table closed earlier in the transaction can be opened
                // again. One held just by FKeepTablesOpen (count 0, no transaction) does refuse.
                if ((TableManager->Exclusive() || IsExclusive) &&
                    (TableManager->UseCount() > 0 || !TableManager->InTransaction()))
                    RaiseTableError(OMBRIX_OSEACCES, ExistingTableName);
                TableManager->OpenTable(false, DoHeaderChecks);
            } else {
                // Known but unused (opened by the engine itself): it takes the caller's mode.
                // Files open in the other mode are shut first.
                if (TableManager->IsOpen() && TableManager->Exclusive() != IsExclusive)
                    TableManager->CloseTable(true, true);
                TableManager->SetExclusive(IsExclusive);
                TableManager->SetTemporary(IsTemporary);
                TableManager->OpenTable(false, DoHeaderChecks);
                if (JoinsTransaction) TableManager->StartTransaction();
            }
        }
    } else {
        // Opened, and joined to the transaction, before it enters the list: if either step throws,
        // the unique_ptr frees the manager and the list is as it was.
        auto NewManager = std::make_unique<TOMBRIXTableManager>(
            *this, StoredTableName(ExistingTableName, IsTemporary), ExistingErrorTableName);
        NewManager->SetExclusive(IsExclusive);
        NewManager->SetTemporary(IsTemporary);
        NewManager->SetReadOnly(FReadOnly);
        NewManager->OpenTable(IsSystemOpen, DoHeaderChecks);
        if (JoinsTransaction) NewManager->StartTransaction();
        // Taken before the move, which leaves NewManager empty.
        TableManager = NewManager.get();
        InsertTableManager(std::move(NewManager));
    }
    // Counted when exactly one of the two flags is set. CloseTable applies the same test, so a
    // caller must close with the flags it opened with or the client count drifts.
    if (!IsSystemOpen && IsResultSet != IsSourceTable) TableManager->IncClientUseCount();
    return TableManager;
}

void TOMBRIXDatabaseManager::CloseTable(TOMBRIXTableManager* ExistingTableManager, bool FreeIfTemporary,
                                        bool IsResultSet, bool IsSourceTable, bool IsSystemOpen) {
    // Found by address and not by name; a manager that isn't in this database's list is reported
    // as missing.
    const size_t Index = IndexOfTableManager(ExistingTableManager);
    if (Index == FTableManagers.size()) {
        RaiseTableError(OMBRIX_OSENOENT,
                        ExistingTableManager != nullptr ? ExistingTableManager->GetProperTableName() : std::string());
    }
    TOMBRIXTableManager& TableManager = *ExistingTableManager;
    // A system close pays no heed to FKeepTablesOpen: with no users left and no transaction, the
    // manager is freed at once.
    if (IsSystemOpen) {
        TableManager.CloseTable(FreeIfTemporary, true);
        if (TableManager.UseCount() == 0 && !TableManager.InTransaction()) FreeTableManager(Index);
        return;
    }
    // The count may already be zero: CloseUnusedTables calls this for the freeing below alone.
    if (TableManager.UseCount() > 0) TableManager.CloseTable(FreeIfTemporary, false);
    // A manager in a transaction has to outlive its last user, because its changes still await
    // commit or rollback. Keep-open holds on to shared tables only; an exclusive one, if kept,
    // would go on refusing every other open.
    if (TableManager.UseCount() == 0 && !TableManager.InTransaction() &&
        (!FKeepTablesOpen || TableManager.Exclusive())) {
        FreeTableManager(Index);
        return;
    }
    if (IsResultSet != IsSourceTable) TableManager.DecClientUseCount();
}

// Runs from the end, because CloseTable may erase the current entry and so shift only entries
// already visited. The inner range check covers a call that removes more than one entry.
void TOMBRIXDatabaseManager::CloseUnusedTables() {
    for (size_t I = FTableManagers.size(); I-- > 0;) {
        if (I >= FTableManagers.size()) continue;
        TOMBRIXTableManager* TableManager = FTableManagers[I].get();
        if (TableManager->UseCount() == 0) CloseTable(TableManager, true, false, false, false);
    }
}

// Closes the files but leaves the manager in the list, so the callers can go on with the pointer
// they hold. This is the table manager's own CloseTable, not the database's, which might free it.
void TOMBRIXDatabaseManager::ShutKeptFiles(TOMBRIXTableManager& TableManager) {
    // Kept open only by the database's keep-open rule: a system close shuts the files.
    if (FKeepTablesOpen && TableManager.IsOpen()) TableManager.CloseTable(true, true);
}

// --- Creating, deleting and renaming tables --------------------------------------------------

TOMBRIXTableManager* TOMBRIXDatabaseManager::CreateTable(
    const std::string& NewTableName, uint32_t NewLocaleID, uint16_t NewUserMajorVersion,
    uint16_t NewUserMinorVersion, bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
    uint32_t NewIndexPageSize, uint32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
    const std::vector<TOMBRIXFieldDefinition>& FieldDefinitions, uint16_t NumberOfIndexes,
    const std::vector<TOMBRIXIndexDefinition>& IndexDefinitions, bool IsTemporary, bool UseTemporaryFlag,
    bool IsResultSet) {
    CheckTableName(NewTableName);
    CheckNotReadOnly(NewTableName);
    // A table in use is refused as an access error, before the test that reports an existing
    // table.
    TOMBRIXTableManager* Existing = FindTableManager(NewTableName, IsTemporary);
    if (Existing != nullptr && (Existing->UseCount() > 0 || Existing->InTransaction()))
        RaiseTableError(OMBRIX_OSEACCES, NewTableName);
    // Creating never replaces a table: the files of one that exists stay as they are.
    if (Existing != nullptr && Existing->IsOpen()) ShutKeptFiles(*Existing);
    if (TableExists(NewTableName, false, IsTemporary)) RaiseTableError(OMBRIX_TABLEEXISTS, NewTableName);
    // A journal left by a dead writer for an earlier table of this name must be dealt with before
    // new files appear, or a later recovery could write old contents into them.
    if (!IsTemporary) SettleJournals(PlainTableName(NewTableName, false), false);

    std::unique_ptr<TOMBRIXTableManager> NewManager;
    TOMBRIXTableManager* TableManager = Existing;
    if (TableManager == nullptr) {
        NewManager = std::make_unique<TOMBRIXTableManager>(*this, PlainTableName(NewTableName, IsTemporary));
        TableManager = NewManager.get();
    }
    TableManager->SetExclusive(true);
    TableManager->SetTemporary(IsTemporary);
    TableManager->SetReadOnly(false);
    TableManager->CreateTable(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, NewPassword,
                              NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID, FieldDefinitions,
                              NumberOfIndexes, IndexDefinitions, UseTemporaryFlag, IsResultSet);
    // Listed only once its files exist; a creation that throws leaves the list unchanged.
    if (NewManager) InsertTableManager(std::move(NewManager));
    return TableManager;
}

// An idle manager already in the list does the work and is then freed. Without one, a local worker
// does it and never enters the list.
void TOMBRIXDatabaseManager::DeleteTable(const std::string& ExistingTableName) {
    CheckTableName(ExistingTableName);
    CheckNotReadOnly(ExistingTableName);
    TOMBRIXTableManager* TableManager = FindTableManager(ExistingTableName);
    if (TableManager != nullptr) {
        if (TableManager->UseCount() > 0 || TableManager->InTransaction())
            RaiseTableError(OMBRIX_OSEACCES, ExistingTableName);
        ShutKeptFiles(*TableManager);
        // Settled while the files still exist. Rolled back after the delete, the journal would
        // concern files that are gone or that belong to a new table of the same name.
        SettleJournals(TableManager->TableName(), false);
        TableManager->DeleteTable();
        FreeTableManager(IndexOfTableManager(TableManager));
        return;
    }
    TOMBRIXTableManager Worker(*this, StoredTableName(ExistingTableName, false));
    Worker.SetReadOnly(FReadOnly);
    SettleJournals(Worker.TableName(), false);
    Worker.DeleteTable();
}

void TOMBRIXDatabaseManager::RenameTable(const std::string& ExistingTableName,
                                         TOMBRIXDatabaseManager* NewDatabaseManager, const std::string& NewTableName,
                                         bool BackupExtensions) {
    // The table may move to another database; null means it stays in this one. The name and
    // read-only checks are made on both sides before anything changes.
    TOMBRIXDatabaseManager& Target = NewDatabaseManager != nullptr ? *NewDatabaseManager : *this;
    CheckTableName(ExistingTableName);
    Target.CheckTableName(NewTableName);
    CheckNotReadOnly(ExistingTableName);
    Target.CheckNotReadOnly(NewTableName);
    if (!BackupExtensions) {
        // A rename never replaces another table.
        if (Target.FindTableManager(NewTableName) != nullptr || Target.TableExists(NewTableName, false, false))
            Target.RaiseTableError(OMBRIX_TABLEEXISTS, NewTableName);
    }
    TOMBRIXTableManager* TableManager = FindTableManager(ExistingTableName);
    if (TableManager != nullptr) {
        if (TableManager->UseCount() > 0 || TableManager->InTransaction())
            RaiseTableError(OMBRIX_OSEACCES, ExistingTableName);
        ShutKeptFiles(*TableManager);
        // Recovery looks files up by name (see FindOpenTableFile), so a leftover journal must be
        // settled before those names change.
        SettleJournals(TableManager->TableName(), false);
        TableManager->RenameTable(Target, NewTableName, BackupExtensions);
        // The table manager stood for the old name; the next open makes one for the new.
        FreeTableManager(IndexOfTableManager(TableManager));
        return;
    }
    TOMBRIXTableManager Worker(*this, StoredTableName(ExistingTableName, false));
    SettleJournals(Worker.TableName(), false);
    Worker.RenameTable(Target, NewTableName, BackupExtensions);
}

// Asks the cheap questions first. An unusable name can't exist, a table with a manager counts as
// existing without a look at the disk, and OpenOnly stops there.
bool TOMBRIXDatabaseManager::TableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary) {
    if (TableKey(SearchTableName, IsTemporary).empty()) return false;
    if (FindTableManager(SearchTableName, IsTemporary) != nullptr) return true;
    if (OpenOnly) return false;
    const std::string Name = TOMBRIXTableManager::TableFileName(
        FDirectory, StoredTableName(SearchTableName, IsTemporary), DataExtensionFor(IsTemporary));
    return Engine().FileExists(Name, InMemory(), false);
}

std::string TOMBRIXDatabaseManager::GetTempTableName() {
    return GetTempTableName(static_cast<int32_t>(platform::PlatformCurrentThreadID()));
}

std::string TOMBRIXDatabaseManager::GetTempTableName(int64_t ThreadID) {
    // The ID is widened to 64 bits, so the lowest 32-bit value can be negated without overflow.
    // Only the first five digits are kept: thread 1234567 gives "12345", and the first candidate
    // is "123450" plus the extension. Threads may therefore share a prefix, and it is the search
    // below that tells names apart. It reserves nothing: a name is free only until someone creates
    // it.
    const std::string Prefix = std::to_string(ThreadID < 0 ? -ThreadID : ThreadID).substr(0, 5);
    for (uint32_t Counter = 0; Counter <= 0xFFFF; ++Counter) {
        std::string Candidate = Prefix + std::to_string(Counter) + Engine().DataExtension;
        if (!TableExists(Candidate, false, true)) return Candidate;
    }
    // Every one of the 65536 names is taken: the next one in line is handed out all the same
    // and its creation reports the conflict.
    return Prefix + "0" + Engine().DataExtension;
}

void TOMBRIXDatabaseManager::ListTableNames(std::vector<std::string>& TableNameList, bool PartialDirectory) {
    TableNameList.clear();
    std::string Mask;
    // A partial directory is the beginning of a path: "/data/sal" looks for "/data/sal*", and a
    // closing separator is dropped. The other form joins FDirectory straight to the "*", as the
    // other paths built here do, so FDirectory must end in a separator.
    if (PartialDirectory) {
        Mask = Trimmed(FDirectory);
        if (!Mask.empty() && Mask.back() == kSeparator) Mask.pop_back();
        Mask += "*";
    } else {
        Mask = FDirectory + "*";
    }
    Mask += Engine().DataExtension;
    Engine().GetFileNames(InMemory(), Mask, false, false, TableNameList);
}

// --- Transactions ------------------------------------------------------------------------

void TOMBRIXDatabaseManager::TransactionTrigger(uint8_t TriggerType, const std::vector<std::string>& Tables) {
    if (!FSuppressTriggers) Engine().TransactionTrigger(TriggerType, &FSessionManager, this, Tables);
}

void TOMBRIXDatabaseManager::CheckTransaction() {
    // Commits with a forced flush and releases the locks, so that a backup or restore begins with
    // nothing pending.
    if (FInTransaction) CommitTransaction(true, true);
}

void TOMBRIXDatabaseManager::StartTransaction(bool NoRemoteCall, const std::vector<std::string>& TablesList) {
    // Transactions don't nest: a second start does nothing, and the first commit that releases the
    // locks ends the one there is.
    if (FReadOnly || FInTransaction) return;
    if (!TablesList.empty()) {
        FRestrictedTransaction = true;
        std::vector<TOMBRIXTableManager*> Joining;
        try {
            for (const std::string& Name : TablesList) {
                // Tables nobody has open yet are opened as system opens, which leaves the client
                // count alone.
                if (FindTableManager(Name) == nullptr)
                    OpenTable(Name, std::string(), false, false, false, false, true, true);
            }
            // Walks the managers and not the names, so a table listed twice, or in two spellings,
            // joins once.
            for (const auto& TableManager : FTableManagers) {
                const std::string Key = UpperCaseAscii(Trimmed(TableManager->TableName()));
                for (const std::string& Name : TablesList) {
                    if (TableKey(Name, false) == Key) {
                        Joining.push_back(TableManager.get());
                        break;
                    }
                }
            }
            // Lock order: tables without a lock slot first, then ascending table IDs, so that
            // two restricted transactions never wait for each other in a circle.
            std::stable_sort(Joining.begin(), Joining.end(), [](TOMBRIXTableManager* A, TOMBRIXTableManager* B) {
                // Tables without a slot count as -1: IDs 7, none and 3 are started in the order
                // none, 3, 7.
                const int32_t IdA = A->TableManagerLocks() != nullptr ? A->TableManagerLocks()->TableID() : -1;
                const int32_t IdB = B->TableManagerLocks() != nullptr ? B->TableManagerLocks()->TableID() : -1;
                return IdA < IdB;
            });
            // Filled before the first start, so the handler below rolls back the whole set
            // wherever the loop stopped.
            FTransactionTableManagers = Joining;
            for (TOMBRIXTableManager* TableManager : FTransactionTableManagers) TableManager->StartTransaction();
            // Set before the trigger, which thus runs inside the transaction; a trigger that
            // throws undoes the start.
            FInTransaction = true;
            TransactionTrigger(OMBRIX_TRANSACTION_START, TablesList);
        } catch (...) {
            for (size_t I = FTransactionTableManagers.size(); I-- > 0;) {
                try {
                    FTransactionTableManagers[I]->RollbackTransaction();
                } catch (...) {
                    // The start's own failure is the one to report.
                }
            }
            FTransactionTableManagers.clear();
            FInTransaction = false;
            FRestrictedTransaction = false;
            try {
                // Comes after the flags are cleared and the tables rolled back, so tables opened
                // just for this start can be let go. A failure here must not hide the first one.
                CloseUnusedTables();
            } catch (...) {
            }
            throw;
        }
        return;
    }
    FRestrictedTransaction = false;
    // Taken before any table starts. If something below throws, the tables are rolled back first
    // and the hold gives the lock back as the scope ends.
    auto TransLock = HoldTransLock(FLockManager.get());
    try {
        for (const auto& TableManager : FTableManagers) TableManager->StartTransaction();
        FInTransaction = true;
        TransactionTrigger(OMBRIX_TRANSACTION_START, {});
    } catch (...) {
        for (size_t I = FTableManagers.size(); I-- > 0;) {
            try {
                FTableManagers[I]->RollbackTransaction();
            } catch (...) {
            }
        }
        FInTransaction = false;
        throw;
    }
    // Held until the transaction ends.
    TransLock.Keep();
}

// With ReleaseLocks false the changes are written but the transaction goes on: flags, table list
// and locks all stay. If writing throws in an unrestricted transaction, the commit lock is given
// back while the transaction and its lock remain, so the caller can commit again or roll back.
void TOMBRIXDatabaseManager::CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall) {
    if (FReadOnly || !FInTransaction) return;
    if (FRestrictedTransaction) {
        // Each listed table commits by itself, last to first; the shared journal of CommitTables
        // isn't used here.
        for (size_t I = FTransactionTableManagers.size(); I-- > 0;)
            FTransactionTableManagers[I]->CommitTransaction(ForceFlush, ReleaseLocks);
    } else {
        auto CommitLock = HoldCommitLock(FLockManager.get());
        CommitTables(ForceFlush, ReleaseLocks);
        CommitLock.Release();
        // The transaction lock goes last, after the commit lock, and only if the transaction
        // really ends.
        if (FLockManager && ReleaseLocks) FLockManager->TransUnlockDatabase();
    }
    if (!ReleaseLocks) return;
    // Cleared before the trigger and the clean-up, so both run outside the transaction and
    // CloseUnusedTables can free what it held.
    FInTransaction = false;
    FRestrictedTransaction = false;
    FTransactionTableManagers.clear();
    TransactionTrigger(OMBRIX_TRANSACTION_COMMIT, {});
    CloseUnusedTables();
}

// Works in two rounds: every table writes, and only then does every table end its transaction. No
// table has ended its part while another can still fail to write, which is what lets the whole
// commit be taken back.
void TOMBRIXDatabaseManager::CommitTables(bool ForceFlush, bool ReleaseLocks) {
    // The tables with something to write that keep a journal share the database's: the
    // whole transaction is kept or undone, never a part of it.
    std::vector<TOMBRIXTableManager*> Journaled;
    for (size_t I = FTableManagers.size(); I-- > 0;) {
        TOMBRIXTableManager* TableManager = FTableManagers[I].get();
        if (TableManager->InTransaction() && TableManager->KeepsJournal() && TableManager->HasPendingWrites())
            Journaled.push_back(TableManager);
    }
    if (!Journaled.empty()) {
        const std::string Name = JournalFileName();
        // The journal object is reused from commit to commit while the file name stays the same.
        if (!FCommitJournal || FCommitJournal->FileName() != Name) FCommitJournal = std::make_unique<TOMBRIXCommitJournal>(Name);
        // One left by a writer that died before it touched a table (the commit lock is held,
        // so its writer is gone) goes first.
        RecoverDatabaseJournal();
        // Must follow the recovery, because RecoverDatabaseJournal does nothing while this
        // database's own journal is active.
        FCommitJournal->Begin(ForceFlush || FSessionManager.ForceBufferFlush());
        try {
            for (TOMBRIXTableManager* TableManager : Journaled) TableManager->JoinJournal(*FCommitJournal);
            // The journal has to reach the disk before the first table is written. Otherwise a
            // crash in the loop below could leave changed tables with nothing to restore them
            // from.
            FCommitJournal->Sync();
            for (size_t I = FTableManagers.size(); I-- > 0;)
                FTableManagers[I]->WriteTransaction(ForceFlush, ReleaseLocks);
            // The turning point: an exception up to and including this call leads to the rollback
            // below, while after it the tables merely leave the journal.
            FCommitJournal->Commit();
        } catch (...) {
            // Every table goes back to what it was, and keeps its changes in its caches: the
            // transaction goes on and may be committed again or rolled back.
            for (TOMBRIXTableManager* TableManager : Journaled) TableManager->LeaveJournal(false);
            try {
                FCommitJournal->Rollback();
            } catch (...) {
                // Left on disk: it is rolled back before any of its tables is read again.
            }
            for (TOMBRIXTableManager* TableManager : Journaled) TableManager->LeaveJournal(true);
            throw;
        }
        for (TOMBRIXTableManager* TableManager : Journaled) TableManager->LeaveJournal(false);
    } else {
        for (size_t I = FTableManagers.size(); I-- > 0;) FTableManagers[I]->WriteTransaction(ForceFlush, ReleaseLocks);
    }
    // Reached only when every write has succeeded.
    for (size_t I = FTableManagers.size(); I-- > 0;) FTableManagers[I]->EndTransactionCommit(ReleaseLocks);
}

// --- Commit journal ------------------------------------------------------------------------

std::string TOMBRIXDatabaseManager::JournalFileName() const {
    // An empty name says there is no journal on disk to look for, as for memory and remote
    // databases; RecoverDatabaseJournal stops on it.
    if (InMemory() || FSessionManager.IsRemote()) return std::string();
    return FDirectory + Engine().LockFileName + OMBRIX_JOURNAL_EXTENSION;
}

// Lets recovery work through a file this database already has open, and gives null if there is
// none. Read-only tables and files are passed over because recovery has to write. Both names go
// through MakeKey and are not compared as raw text.
TOMBRIXEngineFile* TOMBRIXDatabaseManager::FindOpenTableFile(const std::string& FileName) const {
    const std::string Key = TOMBRIXFile::MakeKey(FileName);
    for (const auto& TableManager : FTableManagers) {
        if (!TableManager->IsOpen() || TableManager->ReadOnly()) continue;
        // The casts bring the three files to one base type, which the braced list needs for its
        // elements.
        for (TOMBRIXBufferedFile* File : {static_cast<TOMBRIXBufferedFile*>(&TableManager->DataFile()),
                                          static_cast<TOMBRIXBufferedFile*>(&TableManager->IndexFile()),
                                          static_cast<TOMBRIXBufferedFile*>(&TableManager->BlobFile())}) {
            if (File->IsOpen() && !File->ReadOnly() && TOMBRIXFile::MakeKey(File->FileName()) == Key) return File;
        }
    }
    return nullptr;
}

bool TOMBRIXDatabaseManager::RecoverDatabaseJournal() {
    const std::string Name = JournalFileName();
    // Without the second test, recovery during a commit would roll back the very journal that
    // commit is still using.
    if (Name.empty() || JournalActive()) return false;
    return TOMBRIXCommitJournal::Recover(Name, [this](const std::string& FileName) { return FindOpenTableFile(FileName); });
}

// Rolls back what dead writers left for this table: the database's shared journal first, then the
// table's own. Called before files are created, deleted, renamed or replaced.
void TOMBRIXDatabaseManager::SettleJournals(const std::string& TableName, bool CommitLockHeld) {
    if (InMemory() || FSessionManager.IsRemote()) return;
    const std::string DatabaseJournal = JournalFileName();
    const std::string TableJournal =
        TOMBRIXTableManager::TableFileName(FDirectory, TableName, Engine().DataExtension) + OMBRIX_JOURNAL_EXTENSION;
    // Checked without a lock, so the usual case of no leftover journal costs no waiting.
    if (!TOMBRIXCommitJournal::IsHot(DatabaseJournal) && !TOMBRIXCommitJournal::IsHot(TableJournal)) return;
    // A journal that looks hot may belong to a commit still running elsewhere; once the commit
    // lock is held, that commit is over. Restore holds the lock already and passes true, which
    // makes this an empty hold and avoids taking the lock twice.
    auto CommitLock = HoldCommitLock(CommitLockHeld ? nullptr : FLockManager.get());
    RecoverDatabaseJournal();
    TOMBRIXCommitJournal::Recover(TableJournal, [this](const std::string& FileName) { return FindOpenTableFile(FileName); });
    CommitLock.Release();
}

// Carries on past failures: the remaining tables are still rolled back, the lock is still released
// and the state cleared. The first exception is kept and thrown at the end; later ones from tables
// or the lock are dropped.
void TOMBRIXDatabaseManager::RollbackTransaction(bool NoRemoteCall) {
    if (FReadOnly || !FInTransaction) return;
    std::exception_ptr Failure;
    auto RollBack = [&Failure](TOMBRIXTableManager* TableManager) {
        try {
            TableManager->RollbackTransaction();
        } catch (...) {
            if (!Failure) Failure = std::current_exception();
        }
    };
    if (FRestrictedTransaction) {
        for (size_t I = FTransactionTableManagers.size(); I-- > 0;) RollBack(FTransactionTableManagers[I]);
    } else {
        // Tables are undone before the database lock is released, so nobody else's transaction
        // starts between the two.
        for (size_t I = FTableManagers.size(); I-- > 0;) RollBack(FTableManagers[I].get());
        try {
            if (FLockManager) FLockManager->TransUnlockDatabase();
        } catch (...) {
            if (!Failure) Failure = std::current_exception();
        }
    }
    FInTransaction = false;
    FRestrictedTransaction = false;
    FTransactionTableManagers.clear();
    TransactionTrigger(OMBRIX_TRANSACTION_ROLLBACK, {});
    CloseUnusedTables();
    if (Failure) std::rethrow_exception(Failure);
}

// --- Backup and restore ------------------------------------------------------------------

std::string TOMBRIXDatabaseManager::DateTimeText(double DateTime) const {
    int32_t DayNumber = 0;
    int32_t TimeMs = 0;
    DateTimeToDayNumber(DateTime, DayNumber, TimeMs);
    // The day number becomes a double before it is multiplied: at 86,400,000 milliseconds a day, a
    // 32-bit product would overflow from day 25 on.
    return FormatTimestamp(static_cast<double>(DayNumber) * OMBRIX_MSECS_PER_DAY + TimeMs);
}

void TOMBRIXDatabaseManager::DoLog(const std::string& Text) {
    if (OnLog) OnLog(Text);
}

// Tells the kind of file by which extension can be cut off. With ".dat" for data, "/db/Orders.dat"
// is reported as "Orders (data)"; a name with none of the three extensions reports nothing.
void TOMBRIXDatabaseManager::DoSteppedProgress(const std::string& FileName, uint8_t PercentDone) {
    if (!OnSteppedProgress) return;
    const TOMBRIXEngineManager& Manager = Engine();
    const std::string Name = FilePart(FileName);
    const std::pair<const std::string*, const char*> Kinds[] = {
        {&Manager.DataExtension, " (data)"},
        {&Manager.IndexExtension, " (indexes)"},
        {&Manager.BlobExtension, " (BLOBs)"},
    };
    for (const auto& [Extension, Suffix] : Kinds) {
        const std::string Plain = WithoutExtension(Name, *Extension);
        if (Plain.size() != Name.size()) {
            OnSteppedProgress(Plain + Suffix, PercentDone);
            return;
        }
    }
}

// Reads from the current position, so it must be the first read after opening; it leaves the
// stream at the version. The default signature is accepted beside the current one, so backups
// written under the default stay readable after the setting changes.
void TOMBRIXDatabaseManager::CheckBackupSignature(TOMBRIXEngineFile& BackupFile, const std::string& BackupName) {
    TMD5Digest Signature{};
    BackupFile.Read(Signature.data(), static_cast<uint32_t>(Signature.size()));
    if (Signature != Engine().SignatureDigest && Signature != Engine().DefaultSignatureDigest())
        RaiseTableError(OMBRIX_BADSIGNATURE, BackupName);
}

// Layout: signature, 8-byte version, 8-byte date and time, description, 4-byte table count, table
// names, then the files of each table. BackupInfo and RestoreFromFile read the fields in exactly
// this order, so a change here must be made in both.
void TOMBRIXDatabaseManager::WriteBackupFile(TOMBRIXEngineFile& BackupFile, const std::string& Description,
                                             uint8_t Compression, const std::vector<std::string>& BackupTables,
                                             bool SendProgress, bool SendLog) {
    const TOMBRIXEngineManager& Manager = Engine();
    BackupFile.Write(Manager.SignatureDigest.data(), static_cast<uint32_t>(Manager.SignatureDigest.size()));
    WriteInt64(BackupFile, OMBRIX_BACKUP_VERSION);
    uint8_t Moment[8];
    StoreLEDouble(Moment, LocalNowDateTime());
    BackupFile.Write(Moment, sizeof(Moment));
    BackupFile.WriteString(Description.substr(0, std::min<size_t>(Description.size(), 255)));
    WriteInt32(BackupFile, static_cast<int32_t>(BackupTables.size()));
    for (const std::string& Name : BackupTables) BackupFile.WriteString(PlainTableName(Name, false));

    // Levels above 9 are lowered to it: 12 is written as 9.
    const uint8_t Level = std::min<uint8_t>(Compression, 9);
    const uint8_t Step = FSessionManager.ProgressPercent();
    TOMBRIXCopyFileEvent Progress;
    if (SendProgress) {
        Progress = [this](const std::string& FileName, uint8_t Percent) { DoSteppedProgress(FileName, Percent); };
    }
    auto Log = [&](const std::string& Text) {
        if (SendLog) DoLog(Text);
    };
    for (const std::string& Listed : BackupTables) {
        const std::string Name = PlainTableName(Listed, false);
        Log("Starting backup of table " + Name);
        // Opened shared, so a backup runs beside other users but fails on a table that is open
        // exclusively here.
        TOMBRIXTableManager* TableManager = OpenTable(Name, std::string(), false, false, false, false, false, true);
        try {
            auto CopyOne = [&](TOMBRIXEngineFile& File, const char* Kind) {
                BackupFile.WriteString(FilePart(File.FileName()));
                const int64_t Size = File.GetSize();
                // The label doubles as a switch: only the data file gets the BLOB field count,
                // between its name and its size. A reader needs that number to know whether a
                // third section follows. Changing the label in one place would drop the count and
                // shift all later reads.
                if (std::string_view(Kind) == " (data) ") WriteInt32(BackupFile, TableManager->BlobFieldCount());
                WriteInt64(BackupFile, Size);
                Log("Backing up table " + Name + Kind + std::to_string(Size) + " bytes");
                File.CopyTo(BackupFile, Level, Progress, Step);
            };
            CopyOne(TableManager->DataFile(), " (data) ");
            CopyOne(TableManager->IndexFile(), " (index) ");
            // Restore expects this section when the stored BLOB field count is above zero, so the
            // two conditions must agree.
            if (TableManager->HasBlobFile()) CopyOne(TableManager->BlobFile(), " (BLOBs) ");
        } catch (...) {
            try {
                CloseTable(TableManager, true, false, false, false);
            } catch (...) {
            }
            throw;
        }
        CloseTable(TableManager, true, false, false, false);
        Log("Backup of table " + Name + " completed");
    }
}

// Standard exceptions become a result of false, and the reason goes to the log alone. A failed
// backup leaves no file of its own behind, as far as it can be deleted.
bool TOMBRIXDatabaseManager::Backup(const std::string& BackupName, const std::string& BackupDescription,
                                    uint8_t Compression, const std::vector<std::string>& BackupTables,
                                    bool SendProgress, bool SendLog) {
    const std::string DatabaseName = GetProperDatabaseName();
    auto Log = [&](const std::string& Text) {
        if (SendLog) DoLog(Text);
    };
    bool Created = false;
    TOMBRIXEngineFile BackupFile(BackupName, false);
    try {
        // Must come before the lock below: an unrestricted transaction of this database still
        // holds that lock, and its changes belong in the backup.
        CheckTransaction();
        Log("Backup of database " + DatabaseName + " started at " + DateTimeText(LocalNowDateTime()));
        // Every unrestricted transaction begins by taking this lock, so none can start while the
        // tables are copied one after another.
        auto TransLock = HoldTransLock(FLockManager.get());
        BackupFile.CreateFile();
        // Set only after the creation has succeeded, so the handler doesn't delete a file this
        // call didn't make.
        Created = true;
        Log("Backup file " + BackupName + " created");
        WriteBackupFile(BackupFile, BackupDescription, Compression, BackupTables, SendProgress, SendLog);
        BackupFile.Flush();
        BackupFile.CloseFile();
        TransLock.Release();
        Log("Backup of database " + DatabaseName + " completed at " + DateTimeText(LocalNowDateTime()));
        return true;
    } catch (const std::exception& E) {
        try {
            BackupFile.CloseFile();
            if (Created) BackupFile.DeleteFile();
        } catch (...) {
        }
        Log("Error during backup of database " + DatabaseName + " - " + E.what());
        return false;
    }
}

// Reads just the header. On failure the table list is emptied, but the description and date may
// already have been overwritten, so they count only when the result is true.
bool TOMBRIXDatabaseManager::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                        double& BackupDateTime, std::vector<std::string>& BackupTables) {
    BackupTables.clear();
    try {
        TOMBRIXEngineFile BackupFile(BackupName, false);
        BackupFile.SetExclusive(true);
        BackupFile.SetReadOnly(true);
        BackupFile.OpenFile();
        CheckBackupSignature(BackupFile, BackupName);
        ReadInt64(BackupFile);  // the version
        uint8_t Moment[8];
        BackupFile.Read(Moment, sizeof(Moment));
        BackupDateTime = LoadLEDouble(Moment);
        BackupDescription = ReadWholeString(BackupFile);
        const int32_t Count = ReadInt32(BackupFile);
        if (Count < 0) RaiseTableError(OMBRIX_BADSIGNATURE, BackupName);
        for (int32_t I = 0; I < Count; ++I) BackupTables.push_back(ReadWholeString(BackupFile));
        BackupFile.CloseFile();
        return true;
    } catch (const std::exception&) {
        BackupTables.clear();
        return false;
    }
}

// Goes through the backup once from front to back. Wanted files are written beside the real ones
// under temporary names and noted in Written; putting them in place, or removing them after a
// failure, is left to Restore.
void TOMBRIXDatabaseManager::RestoreFromFile(TOMBRIXEngineFile& BackupFile,
                                             const std::vector<std::string>& BackupTables, bool SendProgress,
                                             bool SendLog, std::vector<std::string>& Written) {
    const TOMBRIXEngineManager& Manager = Engine();
    const std::string& BackupName = BackupFile.FileName();
    CheckBackupSignature(BackupFile, BackupName);
    ReadInt64(BackupFile);  // the version
    // Stored as a double but read as an integer: both take eight bytes, and the value isn't used.
    ReadInt64(BackupFile);  // the date and time
    ReadWholeString(BackupFile);
    const int32_t Count = ReadInt32(BackupFile);
    if (Count < 0) RaiseTableError(OMBRIX_BADSIGNATURE, BackupName);
    // The names in the header are only stepped over; what to restore is decided from the file name
    // at the head of each table's data.
    for (int32_t I = 0; I < Count; ++I) ReadWholeString(BackupFile);

    const uint8_t Step = FSessionManager.ProgressPercent();
    auto Log = [&](const std::string& Text) {
        if (SendLog) DoLog(Text);
    };
    // A stored name must be a plain file name: nothing in a backup may write outside the
    // database's directory.
    auto StoredName = [&]() {
        std::string Name = ReadWholeString(BackupFile);
        if (Name.empty() || HasSeparator(Name) || Name == "." || Name == "..")
            RaiseTableError(OMBRIX_BADSIGNATURE, BackupName);
        return Name;
    };
    auto ReadSize = [&]() {
        const int64_t Size = ReadInt64(BackupFile);
        if (Size < 0) RaiseTableError(OMBRIX_BADSIGNATURE, BackupName);
        return Size;
    };
    for (int32_t I = 0; I < Count; ++I) {
        const std::string DataName = StoredName();
        const int32_t BlobFieldCount = ReadInt32(BackupFile);
        const int64_t DataSize = ReadSize();
        const std::string TableName = WithoutExtension(DataName, Manager.DataExtension);
        bool Wanted = false;
        for (const std::string& Listed : BackupTables) {
            // Folded much as TableKey does it: with ".dat" as the extension, " orders.dat" in the
            // list matches the stored "Orders.dat".
            if (SameTextIgnoringCase(Trimmed(WithoutExtension(Trimmed(Listed), Manager.DataExtension)), TableName)) {
                Wanted = true;
                break;
            }
        }
        auto RestoreStream = [&](const std::string& Name, int64_t Size, const char* Kind) {
            const std::string Final = FDirectory + Name;
            const std::string Temporary = Final + OMBRIX_RESTORE_EXTENSION;
            TOMBRIXEngineFile Target(Temporary, InMemory());
            Target.CreateFile();
            // Noted only after the creation, so the clean-up removes just the files made here,
            // including one cut off halfway.
            Written.push_back(Temporary);
            Log("Restoring table " + TableName + Kind + std::to_string(Size) + " bytes");
            TOMBRIXCopyFileEvent Progress;
            // The final name is passed because DoSteppedProgress goes by the extension at the end,
            // and the temporary name ends in the restore extension.
            if (SendProgress)
                Progress = [this, &Final](const std::string&, uint8_t Percent) { DoSteppedProgress(Final, Percent); };
            Target.CopyFrom(BackupFile, Size, Progress, Step);
            // Catches a copy that ended with a different length than the backup recorded.
            if (Target.GetSize() != Size) RaiseTableError(OMBRIX_READERR, BackupName);
            Target.Flush();
            Target.CloseFile();
        };
        // Sections follow one another without an index, so an unwanted table must still be stepped
        // over piece by piece to reach the next one.
        if (!Wanted) {
            BackupFile.SkipFrom(BackupFile, DataSize);
            StoredName();
            BackupFile.SkipFrom(BackupFile, ReadSize());
            if (BlobFieldCount > 0) {
                StoredName();
                BackupFile.SkipFrom(BackupFile, ReadSize());
            }
            continue;
        }
        Log("Starting restore of table " + TableName);
        RestoreStream(DataName, DataSize, " (data) ");
        // The name is read in a statement of its own: with both reads as arguments of one call,
        // C++ wouldn't fix which came first.
        const std::string IndexName = StoredName();
        RestoreStream(IndexName, ReadSize(), " (indexes) ");
        if (BlobFieldCount > 0) {
            const std::string BlobName = StoredName();
            RestoreStream(BlobName, ReadSize(), " (BLOBs) ");
        }
        Log("Restore of table " + TableName + " completed");
    }
}

// Runs in stages: read the backup into temporary files, settle old journals, test that the old
// files can be had exclusively, then swap. Until the swap, a failure leaves the table files
// unreplaced and the handler removes the temporary ones.
bool TOMBRIXDatabaseManager::Restore(const std::string& BackupName, const std::vector<std::string>& BackupTables,
                                     bool SendProgress, bool SendLog) {
    const std::string DatabaseName = GetProperDatabaseName();
    auto Log = [&](const std::string& Text) {
        if (SendLog) DoLog(Text);
    };
    std::vector<std::string> Written;  // temporary files, each the real name + the restore extension
    TOMBRIXEngineFile BackupFile(BackupName, false);
    try {
        CheckTransaction();
        Log("Restore of database " + DatabaseName + " started at " + DateTimeText(LocalNowDateTime()));
        auto TransLock = HoldTransLock(FLockManager.get());
        BackupFile.SetExclusive(true);
        BackupFile.SetReadOnly(true);
        BackupFile.OpenFile();
        Log("Backup file " + BackupName + " read");
        // Keeps commits out from here until the new files are in place, so none writes to a file
        // that is about to be replaced.
        auto CommitLock = HoldCommitLock(FLockManager.get());
        RestoreFromFile(BackupFile, BackupTables, SendProgress, SendLog, Written);

        // Every wanted table was read whole: the new files take the places of the old ones.
        // A table file that anyone holds open cannot be replaced; that is found out before
        // anything is replaced.
        const size_t Suffix = std::string(OMBRIX_RESTORE_EXTENSION).size();
        // No journal of a writer that died may reach the files put in place.
        for (const std::string& Temporary : Written) {
            const std::string Final = FilePart(Temporary.substr(0, Temporary.size() - Suffix));
            // One call covers all files of a table, so it is made for the data file alone. The
            // true says that the commit lock is already held.
            if (EndsWithIgnoringCase(Final, Engine().DataExtension))
                SettleJournals(WithoutExtension(Final, Engine().DataExtension), true);
        }
        for (const std::string& Temporary : Written) {
            TOMBRIXEngineFile Old(Temporary.substr(0, Temporary.size() - Suffix), InMemory());
            // No old file is normal: the table may not exist in this database yet.
            if (!Old.Exists()) continue;
            Old.SetExclusive(true);
            // Succeeds only if nobody else has the file open. It is closed again at once, because
            // the next loop has to delete it.
            Old.OpenFile();
            Old.CloseFile();
        }
        for (size_t I = 0; I < Written.size(); ++I) {
            const std::string Final = Written[I].substr(0, Written[I].size() - Suffix);
            TOMBRIXEngineFile Old(Final, InMemory());
            // The old file goes first to free the name for the rename.
            if (Old.Exists()) Old.DeleteFile();
            TOMBRIXEngineFile New(Written[I], InMemory());
            New.RenameFile(Final);
            // An emptied entry means the file is in its place, and the handler below passes over
            // it.
            Written[I].clear();
        }
        CommitLock.Release();
        BackupFile.CloseFile();
        TransLock.Release();
        Log("Restore of database " + DatabaseName + " completed at " + DateTimeText(LocalNowDateTime()));
        return true;
    } catch (const std::exception& E) {
        for (const std::string& Temporary : Written) {
            if (Temporary.empty()) continue;
            // Each file has its own try, so one that can't be removed doesn't keep the others from
            // being cleaned up.
            try {
                TOMBRIXEngineFile Left(Temporary, InMemory());
                if (Left.Exists()) Left.DeleteFile();
            } catch (...) {
            }
        }
        try {
            BackupFile.CloseFile();
        } catch (...) {
        }
        Log("Error during restore of database " + DatabaseName + " - " + E.what());
        return false;
    }
}

}  // namespace ombrix
