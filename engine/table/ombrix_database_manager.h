// One session's open database: the table managers of the tables in use, the database's
// transaction, and database backups.
//
// A database is a directory of table files (data, index and blob file per table, named
// after the table) with one lock file that coordinates the processes sharing it; the
// database named "Memory" (any letter case) keeps its files in memory, shared by every
// session of the process. The database manager is the only way to open, create, delete or
// rename a table. It keeps one TOMBRIXTableManager per table name, sorted by the name
// (trimmed, ignoring case), shared by every cursor of the database on that table.
//
// Table names. A table is named by its file name without directory and without the data
// extension, at most 60 characters. A name that is empty, longer than that, or holds a path
// separator ('/' or '\') is refused with OMBRIX_OSEACCES by every operation (TableExists answers
// false): a table of this database can only live in its directory, and cutting a long name
// would silently reach another table.
//
// Transactions. Changes made in a transaction stay in the table managers' caches; commit
// writes them, rollback drops them. An unrestricted transaction holds the database
// transaction lock of the lock file from start to end (writers of every table in every
// process wait, readers go on); its commit takes the commit lock, which waits until no
// process reads any table. A restricted transaction takes the transaction byte of each
// listed table, in ascending table-ID order.
//
// Backup file (all integers little-endian; strings are a length byte and that many bytes):
//
//   offset  size   content
//   0       16     MD5 digest of the engine signature text
//   16      8      engine version as fixed point with four decimals: 44800 for 4.48
//   24      8      start of the backup: IEEE double, days since 1899-12-30 (local time)
//   32      1+n    description, at most 255 characters
//   ...     4      table count N
//   ...            N table names (without path and data extension)
//   ...            N table sections, in the same order:
//                    data file name (string, with extension), BLOB field count (int32),
//                    data file size (int64), the data file as a copy stream,
//                    index file name (string), size (int64), copy stream,
//                    and only with BLOB fields: blob file name, size, copy stream.
//
// Copy streams have no end marker: the size before a stream tells a reader where it ends.
//
// Restore writes every wanted table into temporary files beside the real ones (the real
// name followed by OMBRIX_RESTORE_EXTENSION) and moves them into place only after the whole
// backup file has been read without a fault; a damaged or truncated backup therefore leaves
// the database exactly as it was.
//
// Thread safety: a database manager belongs to its session's thread and takes no lock of
// its own; processes and sessions are kept apart by the lock file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/ombrix_commit_journal.h"
#include "engine/table/ombrix_lock_manager.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/support/ombrix_handles.h"
#include "engine/support/ombrix_lists.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_index_file.h"

namespace ombrix {

class TOMBRIXTableManager;

inline constexpr uint32_t OMBRIX_MAX_DATABASE_NAME_LENGTH = 60;
inline constexpr uint32_t OMBRIX_MAX_TABLE_NAME_LENGTH = 60;
// The engine version a backup file carries (4.48 with four decimals).
inline constexpr int64_t OMBRIX_BACKUP_VERSION = 44800;
// Added to a table file's name while a restore writes it.
inline constexpr const char* OMBRIX_RESTORE_EXTENSION = ".rst";
// Transaction trigger types.
inline constexpr uint8_t OMBRIX_TRANSACTION_START = 0;
inline constexpr uint8_t OMBRIX_TRANSACTION_COMMIT = 1;
inline constexpr uint8_t OMBRIX_TRANSACTION_ROLLBACK = 2;

class TOMBRIXDatabaseManager : public TOMBRIXHandleObject {
public:
    // NewName is cut to 60 characters. NewDirectory ends in the path separator (empty for
    // "Memory" without a path); the session forms it. A local database creates and opens its
    // lock manager at once and is read-only when the lock file is.
    TOMBRIXDatabaseManager(TOMBRIXEngineSession& SessionManager, const std::string& NewName,
                           const std::string& NewDirectory);
    // Resets, then frees the table managers and the lock manager.
    ~TOMBRIXDatabaseManager() override;

    TOMBRIXEngineSession& SessionManager() const { return FSessionManager; }
    const std::string& Name() const { return FName; }
    const std::string& Directory() const { return FDirectory; }
    bool ReadOnly() const { return FReadOnly; }
    bool InMemory() const;
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool Value) { FKeepTablesOpen = Value; }
    TOMBRIXDatabaseLockManager* LockManager() const { return FLockManager.get(); }
    uint16_t UseCount() const { return FUseCount; }
    void IncUseCount() { ++FUseCount; }
    void DecUseCount() { if (FUseCount > 0) --FUseCount; }
    bool Resetting() const { return FResetting; }
    bool InTransaction() const { return FInTransaction; }
    bool RestrictedTransaction() const { return FRestrictedTransaction; }
    bool SuppressTriggers() const { return FSuppressTriggers; }
    void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
    uint32_t RemoteID() const { return FRemoteID; }
    uint32_t ServerRights() const { return FServerRights; }
    void SetServerRights(uint32_t Value) { FServerRights = Value; }

    // The name errors report: locally the directory without its trailing separator.
    std::string GetProperDatabaseName() const;
    bool GetHasOpenTables() const { return !FTableManagers.empty(); }

    // --- Tables ----------------------------------------------------------------------------
    int32_t TableManagerCount() const { return static_cast<int32_t>(FTableManagers.size()); }
    TOMBRIXTableManager* TableManagers(int32_t Index) const { return FTableManagers[static_cast<size_t>(Index)].get(); }
    // The table manager of a table name (without or with the data extension, or the
    // temporary data extension when IsTemporary), or none.
    TOMBRIXTableManager* FindTableManager(const std::string& TableName, bool IsTemporary = false) const;
    // The tables of the current restricted transaction, in locking order.
    const std::vector<TOMBRIXTableManager*>& TransactionTableManagers() const { return FTransactionTableManagers; }

    // Finds or creates the table's manager and opens it (a system open counts no use).
    // OMBRIX_OSEACCES when the table is held exclusively, or asked for exclusively while in use.
    TOMBRIXTableManager* OpenTable(const std::string& ExistingTableName, const std::string& ExistingErrorTableName,
                                   bool IsExclusive, bool IsTemporary, bool IsResultSet, bool IsSourceTable,
                                   bool IsSystemOpen, bool DoHeaderChecks);
    // Drops a use; a table manager with no use and no transaction leaves the list (unless
    // the database keeps shared tables open). OMBRIX_OSENOENT for a table manager not in the list.
    void CloseTable(TOMBRIXTableManager* ExistingTableManager, bool FreeIfTemporary, bool IsResultSet,
                    bool IsSourceTable, bool IsSystemOpen);
    // Creates the table's files and leaves the table open exclusively with one use.
    // FieldDefinitions are the table's fields in order; IndexDefinitions[0] is the primary
    // index (the automatic one when the list is empty), 1 ... NumberOfIndexes the secondary
    // ones, and entry 31, when present, the full-text definition (else the empty one).
    // OMBRIX_OSEACCES on a read-only database or for a table in use or in a transaction; OMBRIX_TABLEEXISTS when
    // the table exists already.
    TOMBRIXTableManager* CreateTable(const std::string& NewTableName, uint32_t NewLocaleID,
                                     uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion, bool NewEncrypted,
                                     const std::string& NewPassword, const std::string& NewDescription,
                                     uint32_t NewIndexPageSize, uint32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
                                     const std::vector<TOMBRIXFieldDefinition>& FieldDefinitions,
                                     uint16_t NumberOfIndexes,
                                     const std::vector<TOMBRIXIndexDefinition>& IndexDefinitions, bool IsTemporary,
                                     bool UseTemporaryFlag, bool IsResultSet);
    // Deletes the table's files (OMBRIX_OSEACCES while it is in use or in a transaction).
    void DeleteTable(const std::string& ExistingTableName);
    // Renames (or, into another database, moves) the table's files. With BackupExtensions
    // the files take the backup extensions and replace existing backups; otherwise an
    // existing target table raises 13060.
    void RenameTable(const std::string& ExistingTableName, TOMBRIXDatabaseManager* NewDatabaseManager,
                     const std::string& NewTableName, bool BackupExtensions);
    // True when a table manager has the name; otherwise, unless OpenOnly, when the table's
    // data file exists.
    bool TableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary);
    // The first free name "<first 5 digits of the thread ID><counter><data extension>".
    std::string GetTempTableName();
    std::string GetTempTableName(int64_t ThreadID);
    // The names (without path and extension) of the tables in the directory; with
    // PartialDirectory the directory text without its separator starts the file pattern.
    void ListTableNames(std::vector<std::string>& TableNameList, bool PartialDirectory);
    // OMBRIX_OSEACCES with the table name when the database is read-only.
    void CheckNotReadOnly(const std::string& TableName) const;
    // Commits an open transaction (forced flush, locks released).
    void CheckTransaction();
    // Closes every table manager that has no use (last first).
    void CloseUnusedTables();

    // --- Transactions ----------------------------------------------------------------------
    // A non-empty TablesList makes a restricted transaction over those tables (opened by a
    // system open when not open). Nothing when read-only or already in a transaction.
    void StartTransaction(bool NoRemoteCall, const std::vector<std::string>& TablesList);
    // Writes the transaction's changes. With ReleaseLocks the transaction ends; without it
    // the locks stay and the transaction goes on.
    void CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall = false);
    void RollbackTransaction(bool NoRemoteCall = false);

    // --- Backup ----------------------------------------------------------------------------
    // Writes the listed tables into BackupName. Failures are logged and answered false
    // (nothing raised); a partial backup file is deleted.
    bool Backup(const std::string& BackupName, const std::string& BackupDescription, uint8_t Compression,
                const std::vector<std::string>& BackupTables, bool SendProgress, bool SendLog);
    // The description, start time and table names of a backup file; false for any failure
    // (a signature that is not the engine's included).
    bool BackupInfo(const std::string& BackupName, std::string& BackupDescription, double& BackupDateTime,
                    std::vector<std::string>& BackupTables);
    // Restores the tables of the backup whose names are listed (the others are passed
    // over). Failures are logged and answered false; nothing of the database changes then.
    bool Restore(const std::string& BackupName, const std::vector<std::string>& BackupTables, bool SendProgress,
                 bool SendLog);
    // The copy callback of backup and restore: the file's table name with " (data)",
    // " (indexes)" or " (BLOBs)" to OnSteppedProgress.
    void DoSteppedProgress(const std::string& FileName, uint8_t PercentDone);
    void DoLog(const std::string& Text);
    TOMBRIXSteppedProgressEvent OnSteppedProgress;
    TOMBRIXLogEvent OnLog;

    // --- Cursors and statements ------------------------------------------------------------
    // The cursors and statements created on this database (owned).
    void AddCursor(TOMBRIXBaseObject* Cursor);
    void RemoveCursor(TOMBRIXBaseObject* Cursor);
    int32_t CursorCount() const { return FCursorList.Count(); }
    void AddStatementManager(TOMBRIXBaseObject* StatementManager);
    void RemoveStatementManager(TOMBRIXBaseObject* StatementManager);
    int32_t StatementManagerCount() const { return FStatementManagerList.Count(); }
    void SetCallbackDatabaseObject(std::unique_ptr<TOMBRIXBaseObject> Value) {
        FCallbackDatabaseObject = std::move(Value);
    }
    TOMBRIXBaseObject* CallbackDatabaseObject() const { return FCallbackDatabaseObject.get(); }

    // Frees the callback object and rolls back an open transaction (its errors swallowed).
    void Reset(bool AResetCursors);

    // --- Commit journal (ombrix_commit_journal.h) -------------------------------------------
    // The journal of unrestricted commits: the lock file's name followed by
    // OMBRIX_JOURNAL_EXTENSION; empty for the in-memory database, which keeps none.
    std::string JournalFileName() const;
    // Whether this database is writing its journal (an unrestricted commit is running).
    bool JournalActive() const { return FCommitJournal != nullptr && FCommitJournal->IsOpen(); }
    // Rolls back the database journal that a writer which is gone left behind. The caller
    // holds the commit lock. Answers whether there was one.
    bool RecoverDatabaseJournal();
    // The file of that name that a table manager of this database holds open for writing,
    // or none.
    TOMBRIXEngineFile* FindOpenTableFile(const std::string& FileName) const;

    // The list key of a table name: the file part without a trailing data extension (the
    // temporary one when IsTemporary), trimmed and in upper case. Empty for a name that
    // cannot be a table of this database (see above).
    static std::string TableKey(const std::string& TableName, bool IsTemporary);
    // The table name a caller's name stands for (directory and data extension dropped).
    static std::string PlainTableName(const std::string& TableName, bool IsTemporary);
    // The plain name in the letter case of the table's files when they exist under another
    // case: table names ignore case, as the engine's lists do, on a case-sensitive file
    // system too.
    std::string StoredTableName(const std::string& TableName, bool IsTemporary) const;

private:
    // Raises OMBRIX_OSEACCES for a name that cannot be a table of this database.
    void CheckTableName(const std::string& TableName) const;
    // Before a table's files are created, deleted, renamed or restored: rolls back, under the
    // commit lock, the database journal and the table's own journal when writers that are
    // gone left them, so that no journal outlives the files it was written for.
    void SettleJournals(const std::string& TableName, bool CommitLockHeld);
    // The unrestricted commit of every table, under the commit lock and the database journal.
    void CommitTables(bool ForceFlush, bool ReleaseLocks);
    // Position of the table manager with Key, or where it would be inserted.
    size_t SearchTableManager(const std::string& Key, bool& Found) const;
    size_t IndexOfTableManager(const TOMBRIXTableManager* TableManager) const;
    void InsertTableManager(std::unique_ptr<TOMBRIXTableManager> TableManager);
    void FreeTableManager(size_t Index);
    void TransactionTrigger(uint8_t TriggerType, const std::vector<std::string>& Tables);
    // Closes a table manager's files when the database keeps tables open (they must be shut
    // before the files are deleted or renamed).
    void ShutKeptFiles(TOMBRIXTableManager& TableManager);
    [[noreturn]] void RaiseTableError(uint16_t Code, const std::string& TableName) const;

    // Backup and restore steps.
    void WriteBackupFile(TOMBRIXEngineFile& BackupFile, const std::string& Description, uint8_t Compression,
                         const std::vector<std::string>& BackupTables, bool SendProgress, bool SendLog);
    void CheckBackupSignature(TOMBRIXEngineFile& BackupFile, const std::string& BackupName);
    void RestoreFromFile(TOMBRIXEngineFile& BackupFile, const std::vector<std::string>& BackupTables,
                         bool SendProgress, bool SendLog, std::vector<std::string>& Written);
    std::string DateTimeText(double DateTime) const;

    TOMBRIXEngineSession& FSessionManager;
    uint32_t FRemoteID = 0;
    std::string FName;
    std::string FDirectory;
    bool FReadOnly = false;
    bool FKeepTablesOpen = false;
    std::unique_ptr<TOMBRIXDatabaseLockManager> FLockManager;
    bool FFreeing = false;
    std::vector<std::unique_ptr<TOMBRIXTableManager>> FTableManagers;  // sorted by key
    std::vector<TOMBRIXTableManager*> FTransactionTableManagers;
    TOMBRIXObjectList FCursorList{true};
    TOMBRIXObjectList FStatementManagerList{true};
    uint16_t FUseCount = 0;
    bool FResetting = false;
    bool FInTransaction = false;
    bool FRestrictedTransaction = false;
    bool FSuppressTriggers = false;
    uint32_t FServerRights = 0;
    std::unique_ptr<TOMBRIXBaseObject> FCallbackDatabaseObject;
    std::unique_ptr<TOMBRIXCommitJournal> FCommitJournal;  // made at the first journaled commit
};

}  // namespace ombrix
