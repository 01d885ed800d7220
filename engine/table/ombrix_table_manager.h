// The state every cursor of one database shares for one physical table.
//
// A table manager owns the table's three files (data, index and, when the table has BLOB
// fields, blob file) with their caches, the table's password, the record, table and
// semaphore locks this process holds in the data file, the table's slot in the database's
// lock file, and the table's transaction state. Cursors reach the files only through it:
// it hands out records, pages and blocks, and decides when buffers are written, dropped or
// read again.
//
// Writing. Outside a transaction a change is made under the table write lock and written
// back at once (FlushBuffers). The data header's update stamp stands for the whole table:
// every write-back writes the data header, and writes it first, so another process notices
// any change by the data stamp alone (change detection) and drops its caches. Inside a
// transaction nothing is written: FlushBuffers only advances the stamps in memory, commit
// writes everything, and rollback drops the caches and reads the headers again, which
// leaves the files exactly as they were.
//
// Every write-back of a table on disk runs under a commit journal (ombrix_commit_journal.h):
// the table's own journal, or the database's during an unrestricted commit. A journal left
// by a writer that died is rolled back before the table is read: when the table is opened,
// and when change detection finds the data stamp moved.
//
// Locks in the data file (far beyond its data; the engine manager's lock layout):
//   record n        RecordLockByte - n                          1 byte
//   table           RecordLockByte - RecordLockRange            RecordLockRange bytes
//   semaphore n     SemaphoreLockByte - n (n = 1 ... 1024)      1 byte
// Record and table locks released by the user inside a transaction stay held until the
// transaction ends. A lock that is refused is retried after the session's LockWait
// milliseconds, LockRetries times.
//
// Thread safety: a table manager is used by the thread that holds its database; the file
// objects below serialise their own file access.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ombrix_buffered_file.h"
#include "engine/table/ombrix_commit_journal.h"
#include "engine/table/ombrix_lock_manager.h"
#include "engine/core/ombrix_password.h"
#include "engine/support/ombrix_sparse_bitmap.h"
#include "engine/storage/ombrix_blob_file.h"
#include "engine/storage/ombrix_data_file.h"
#include "engine/storage/ombrix_index_file.h"

namespace ombrix {

class TOMBRIXDatabaseManager;
class TOMBRIXEngineSession;

class TOMBRIXTableManager : public TOMBRIXBaseObject,
                            public TOMBRIXBufferedFileOwner,
                            public TOMBRIXBlobSignatureSource {
public:
    // Created closed. TableName is the table's name without directory and data extension.
    TOMBRIXTableManager(TOMBRIXDatabaseManager& DatabaseManager, std::string TableName,
                        std::string ErrorTableName = {});
    // Closes the table (system close) and frees the files.
    ~TOMBRIXTableManager() override;

    TOMBRIXDatabaseManager& DatabaseManager() const { return FDatabaseManager; }
    TOMBRIXEngineSession& SessionManager() const;
    const std::string& TableName() const { return FTableName; }
    const std::string& ErrorTableName() const { return FErrorTableName; }
    void SetErrorTableName(const std::string& Value) { FErrorTableName = Value; }
    // The error table name when set, else the table name.
    std::string GetProperTableName() const;
    uint16_t UseCount() const { return FUseCount; }
    uint16_t ClientUseCount() const { return FClientUseCount; }
    void IncClientUseCount() { ++FClientUseCount; }
    void DecClientUseCount() { if (FClientUseCount > 0) --FClientUseCount; }
    bool IsOpen() const { return FIsOpen; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    // The table's slot in the lock file; none for exclusive or marked read-only tables.
    TOMBRIXTableLockManager* TableManagerLocks() const { return FTableManagerLocks; }
    bool MissingIndex() const { return FMissingIndex; }
    bool InTransaction() const { return FInTransaction; }
    bool WrittenTo() const { return FWrittenTo; }
    bool TableLock() const { return FTableLock; }
    bool TransactionTableLock() const { return FTransactionTableLock; }
    TOMBRIXDataFile& DataFile() const { return *FDataFile; }
    TOMBRIXIndexFile& IndexFile() const { return *FIndexFile; }
    TOMBRIXBlobFile& BlobFile() const { return *FBlobFile; }
    // The table's password object, none for a table that is not encrypted.
    const TOMBRIXPassword* DataPassword() const { return FDataPassword.get(); }

    // --- Open, close and table files -------------------------------------------------------
    // Opens the files (a missing or short index file is made again, empty); counts a use
    // unless SystemOpen. A failure closes the table again and is raised.
    void OpenTable(bool SystemOpen, bool DoHeaderChecks);
    // Drops a use; the last one (outside a transaction) gives up the locks and closes the
    // files, unless the database keeps shared tables open.
    void CloseTable(bool FreeIfTemporary, bool SystemOpen);
    // Creates the three files (replacing files of the same name) and leaves the table open
    // with one use. A failure deletes every file this call created.
    void CreateTable(uint32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                     bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
                     uint32_t NewIndexPageSize, uint32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
                     const std::vector<TOMBRIXFieldDefinition>& FieldDefinitions, uint16_t NumberOfIndexes,
                     const std::vector<TOMBRIXIndexDefinition>& IndexDefinitions, bool UseTemporaryFlag,
                     bool IsResultSet);
    // Deletes the data and index files (a missing one raises the file layer's error) and the
    // blob file when it exists.
    void DeleteTable();
    // Renames the files into NewDatabaseManager's directory under NewTableName's file part,
    // with the backup extensions when asked (existing backups are replaced). Missing files
    // are skipped.
    void RenameTable(TOMBRIXDatabaseManager& NewDatabaseManager, const std::string& NewTableName,
                     bool BackupExtensions);
    void EmptyTable();
    void EmptyIndex();
    // A copy of the index file, kept in TempDatabaseManager's directory under the index
    // backup extension while indexes are rebuilt.
    void InternalBackupIndex(TOMBRIXDatabaseManager& TempDatabaseManager);
    void InternalRestoreIndex(TOMBRIXDatabaseManager& TempDatabaseManager, bool RemoveOnly, bool RemoveBackup);
    // File names and flags of the three files.
    void AssignTableParams(bool UseTemporaryFlag, bool IsResultSet);
    // The full name of one of the table's files in a directory (Extension replaces a
    // trailing data extension of the name, else is appended).
    static std::string TableFileName(const std::string& Directory, const std::string& TableName,
                                     const std::string& Extension);

    // --- Buffers and headers ---------------------------------------------------------------
    bool GetRecord(TOMBRIXCursor* Cursor, uint32_t RecordNum, bool ReadAhead, TOMBRIXReadDirection Direction,
                   TOMBRIXRecord*& RecordToGet);
    // How many records a read with read-ahead fetches at once from now on (0 or 1: only the
    // one asked for): the reading cursor sets it for its next reads, e.g. when it walks the
    // records in slot order.
    void SetReadAheadRecords(uint32_t Value) { FReadAheadRecords = Value; }
    void PutRecord(TOMBRIXRecord* RecordToRelease) { FDataFile->PutBuffer(RecordToRelease); }
    bool GetPage(TOMBRIXCursor* Cursor, uint32_t DefinitionPos, uint32_t PageNum, TOMBRIXPage*& PageToGet);
    void PutPage(TOMBRIXPage* PageToRelease) { FIndexFile->PutPage(PageToRelease); }
    TOMBRIXBlock* GetBlock(TOMBRIXCursor* Cursor, uint32_t BlockNum);
    void PutBlock(TOMBRIXBlock* BlockToRelease) { FBlobFile->PutBuffer(BlockToRelease); }
    // Free-standing buffers of the table's sizes.
    std::unique_ptr<TOMBRIXRecord> CreateRecord();
    std::unique_ptr<TOMBRIXPage> CreatePage(uint32_t IndexPos);

    void ReadHeaders();
    // The index check is skipped when the index file was made again at open.
    void CheckHeaders();
    void ClearHeaders();
    void ClearIndexHeader();
    void RepairHeaders(TOMBRIXCursor* Cursor, bool VerifyOnly, bool& DataValid, bool& IndexValid, bool& BlobValid);
    const TOMBRIXDataHeader& GetDataHeader() const { return FDataFile->Header(); }
    const TOMBRIXIndexHeader& GetIndexHeader() const { return FIndexFile->Header(); }
    const TOMBRIXBlobHeader& GetBlobHeader() const { return FBlobFile->Header(); }
    void UpdateDataHeader(uint32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                          bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
                          uint32_t NewIndexPageSize, uint32_t NewBlobBlockSize, int32_t NewLastAutoIncID);
    // Writes the dirty buffers and headers back (see the file comment). Inside a
    // transaction only the forced headers' stamps advance, in memory.
    void FlushBuffers(bool AdjustBuffers, bool ForceDataHeader = false, bool ForceIndexHeader = false,
                      bool ForceBlobHeader = false, bool ForceOSFlush = false);
    // Drops every cached buffer unwritten; optionally reads the headers (and the index
    // definitions) again.
    void FreeBuffers(bool AdjustBuffers, bool ReadHeaders = false, bool ReadIndexes = false);
    // Hands the files to the disk, unless the session flushes after every write anyway.
    void FlushOSBuffers();
    void UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader);
    // True (and every cache dropped, the headers read again) when another writer changed
    // the table since its header was last read.
    bool PerformChangeDetection();

    // --- Locks -----------------------------------------------------------------------------
    // Table access locks in the lock file. The lock calls answer whether change detection
    // found the table changed (its caches are then gone).
    bool ReadLockTable();
    void ReadUnlockTable();
    bool WriteLockTable();
    void WriteUnlockTable();
    // With non-strict change detection this takes the table read lock first and leaves it
    // held: it belongs to the caller's operation, which ends it with ReadUnlockTable.
    bool LockRecord(uint32_t RecordToLock);
    // The next LockRecord is that of the record the caller is appending as RecordNumber (a
    // light lock inside a transaction, see FLightRecordsFrom).
    void LockingAppendedRecord(uint32_t RecordNumber) { FAppendedRecord = RecordNumber; }
    void UnlockRecord(uint32_t RecordToUnlock);
    // TransactionLocks: the locks kept for the transaction; else the user's own.
    void UnlockAll(bool TransactionLocks);
    bool LockTable();
    void UnlockTable();
    bool LockSemaphore(int64_t SemaphoreNum);
    bool UnlockSemaphore(int64_t SemaphoreNum);
    void UnlockAllSemaphores();
    bool RecordIsLocked(uint32_t RecordNum) const;
    bool TableIsLocked() const { return FTableLock; }
    bool CheckForRecordLock(uint32_t RecordNum) const;
    bool CheckForTransactionRecordLock(uint32_t RecordNum) const;
    bool SemaphoreIsLocked(int64_t SemaphoreNum) const;

    // --- Transactions ----------------------------------------------------------------------
    void StartTransaction();
    // A failed write-back leaves the files as they were (the journal is rolled back) and the
    // table in its transaction with every change still in the caches; a restricted
    // transaction keeps its transaction lock then, so that no other writer comes between.
    void CommitTransaction(bool ForceFlush, bool ReleaseLocks);
    void RollbackTransaction();
    // An unrestricted commit, which the database runs under its commit lock and its journal,
    // in two steps: WriteTransaction writes the changes (the table stays in its transaction,
    // also after a failure), EndTransactionCommit ends the table's part once every table of
    // the transaction is written (with ReleaseLocks the transaction ends).
    void WriteTransaction(bool ForceFlush, bool AdjustBuffers);
    void EndTransactionCommit(bool ReleaseLocks);

    // --- Commit journal --------------------------------------------------------------------
    // Whether writes of this table go through a journal (a table on disk, not temporary).
    bool KeepsJournal() const;
    // The table's own journal: its data file's name followed by OMBRIX_JOURNAL_EXTENSION.
    std::string JournalFileName() const;
    // Whether a write-back would write anything (with the given headers forced).
    bool HasPendingWrites(bool ForceDataHeader = false, bool ForceIndexHeader = false,
                          bool ForceBlobHeader = false) const;
    // Puts this table's writes under Journal (the database's) and keeps there what the
    // pending write-back will overwrite; LeaveJournal ends that. After a failed commit the
    // database rolls its journal back and LeaveJournal(true) queues the changes again.
    void JoinJournal(TOMBRIXCommitJournal& Journal);
    void LeaveJournal(bool WriteFailed);
    // Rolls back the journals (the table's own and the database's) that writers which are
    // gone left behind, taking the lock each needs for the time it takes. Answers whether
    // one was found. 11013 when one is found and the table cannot be written.
    bool RecoverJournals();

    // --- Passwords -------------------------------------------------------------------------
    bool AskForPassword();
    TOMBRIXPassword* GetDataPassword(const std::string& Value);
    // Whether a session password matches a stored password check (and makes it the table's).
    bool CheckForDigest(const TMD5Digest& Value);
    // Finds the password of a stored check, asking the session's handler while none
    // matches; OMBRIX_NOTSUFFTABLERIGHTS when it gives up.
    void VerifyDigest(const TMD5Digest& Value);
    // The check stored in an encrypted table's header for a password (asked for while the
    // session does not know it; OMBRIX_NOTSUFFTABLERIGHTS when the handler gives up).
    TMD5Digest GetDigestForPassword(const std::string& Value);
    void Encrypt(void* Buffer, uint32_t BufferSize) const;
    void Decrypt(void* Buffer, uint32_t BufferSize) const;
    std::string GetPassword() const;

    // --- Pass-through accessors ------------------------------------------------------------
    uint32_t RecordCount() const { return FDataFile->GetRecordCount(); }
    void SetRecordCount(uint32_t Value) { FDataFile->SetRecordCount(Value); }
    void IncRecordCount() { FDataFile->IncRecordCount(); }
    void DecRecordCount() { FDataFile->DecRecordCount(); }
    uint16_t FieldCount() const { return FDataFile->FieldCount(); }
    uint16_t BlobFieldCount() const { return FDataFile->BlobFieldCount(); }
    uint32_t RecordSize() const { return FDataFile->RecordLength(); }
    uint32_t RecordBufferSize() const { return FDataFile->RecordBufferSize(); }
    uint32_t BlobBlockSize() const { return FDataFile->BlobBlockSize(); }
    uint32_t IndexPageSize() const { return FDataFile->IndexPageSize(); }
    uint32_t LocaleID() const { return FDataFile->LocaleID(); }
    uint16_t UserMajorVersion() const { return FDataFile->UserMajorVersion(); }
    uint16_t UserMinorVersion() const { return FDataFile->UserMinorVersion(); }
    uint8_t VersionNum() const { return FDataFile->VersionNum(); }
    std::string Description() const { return FDataFile->Description(); }
    double LastUpdated() const { return FDataFile->LastUpdated(); }
    bool Encrypted() const { return FDataFile->Encrypted(); }
    int32_t LastRecordID() const { return FDataFile->LastRecordID(); }
    int32_t NextRecordID() { return FDataFile->NextRecordID(); }
    int32_t LastAutoIncID() const { return FDataFile->LastAutoIncID(); }
    void SetLastAutoIncID(int32_t Value) { FDataFile->SetLastAutoIncID(Value); }
    int32_t LastBlobSignature() const { return FDataFile->LastBlobSignature(); }
    uint32_t NextBlobSignature() override { return static_cast<uint32_t>(FDataFile->NextBlobSignature()); }
    uint32_t NextFreeRecordNumber() const { return FDataFile->GetNextFreeRecordNumber(); }
    pOMBRIXFieldDefinition GetFieldDefinitionByPos(int32_t Index) { return FDataFile->GetFieldDefinitionByPos(Index); }
    pOMBRIXFieldDefinition GetFieldDefinitionByNumber(uint16_t FieldNum) {
        return FDataFile->GetFieldDefinitionByNumber(FieldNum);
    }
    pOMBRIXFieldDefinition GetFieldDefinitionByName(std::string_view Name) {
        return FDataFile->GetFieldDefinitionByName(Name);
    }
    int32_t GetFieldNumber(std::string_view Name) const { return FDataFile->GetFieldNumber(Name); }
    void UpdateFieldDefinitionByPos(int32_t FieldIndex, const TOMBRIXFieldDefinition& Buffer) {
        FDataFile->UpdateFieldDefinitionByPos(FieldIndex, Buffer);
    }
    uint8_t IndexCount() const { return FIndexFile->GetIndexCount(); }
    bool AutoPrimaryIndex() const { return FIndexFile->GetAutoPrimaryIndex(); }
    const TOMBRIXIndexDefinition& GetIndexDefinition(uint32_t IndexPos) const {
        return FIndexFile->GetIndexDefinition(IndexPos);
    }
    void SetIndexDefinition(uint32_t IndexPos, const TOMBRIXIndexDefinition& Buffer) {
        FIndexFile->SetIndexDefinition(IndexPos, Buffer);
    }
    void UpdateIndexDefinition(uint32_t IndexPos, const TOMBRIXIndexDefinition& Buffer) {
        FIndexFile->UpdateIndexDefinition(IndexPos, Buffer);
    }
    bool IndexExists(std::string_view Name) const { return FIndexFile->IndexExists(Name); }
    void AddPrimaryIndex(const TOMBRIXIndexDefinition& Definition) { FIndexFile->AddPrimaryIndex(Definition); }
    uint32_t AddSecondaryIndex(const TOMBRIXIndexDefinition& Definition) {
        return FIndexFile->AddSecondaryIndex(Definition);
    }
    void DeleteIndex(uint32_t CurIndexPos, bool AdjustIndexDefinitions) {
        FIndexFile->DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
    }
    uint32_t GetRootPageNumber(uint32_t IndexPos) const { return FIndexFile->GetRootPageNumber(IndexPos); }
    void SetRootPageNumber(uint32_t IndexPos, uint32_t Value) { FIndexFile->SetRootPageNumber(IndexPos, Value); }
    uint32_t GetDataRootPageNumber(uint32_t IndexPos) const { return FIndexFile->GetDataRootPageNumber(IndexPos); }
    void SetDataRootPageNumber(uint32_t IndexPos, uint32_t Value) {
        FIndexFile->SetDataRootPageNumber(IndexPos, Value);
    }
    uint32_t NextFreePageNumber() const { return FIndexFile->GetNextFreePageNumber(); }
    uint32_t IndexPageBufferSize() const { return FIndexFile->GetBufferSize(); }
    uint32_t NextFreeBlockNumber() const { return FBlobFile->GetNextFreeBlockNumber(); }
    uint32_t BlobBlockBufferSize() const { return FBlobFile->GetBufferSize(); }

    // Statistics.
    uint32_t PhysicalRecordsUsed() const { return FDataFile->GetIOBlocksUsed(); }
    uint32_t PhysicalPagesUsed() const { return FIndexFile->GetIOBlocksUsed(); }
    uint32_t PhysicalBlocksUsed() const { return HasBlobFile() ? FBlobFile->GetIOBlocksUsed() : 0; }
    int64_t DataFileSize() const;
    int64_t IndexFileSize() const;
    // 0 for a table without BLOB fields.
    int64_t BlobFileSize() const;
    uint32_t LastDataUpdateStamp() const { return FDataFile->GetLastUpdateStamp(); }
    uint32_t LastIndexUpdateStamp() const { return FIndexFile->GetLastUpdateStamp(); }
    uint32_t LastBlobUpdateStamp() const { return HasBlobFile() ? FBlobFile->GetLastUpdateStamp() : 0; }
    uint64_t DataCacheHits() const { return FDataFile->CacheHits(); }
    uint64_t DataCacheMisses() const { return FDataFile->CacheMisses(); }
    uint64_t DataReads() const { return FDataFile->Reads(); }
    uint64_t DataWrites() const { return FDataFile->Writes(); }
    uint64_t IndexCacheHits() const { return FIndexFile->CacheHits(); }
    uint64_t IndexCacheMisses() const { return FIndexFile->CacheMisses(); }
    uint64_t IndexReads() const { return FIndexFile->Reads(); }
    uint64_t IndexWrites() const { return FIndexFile->Writes(); }
    uint64_t BlobCacheHits() const { return FBlobFile->CacheHits(); }
    uint64_t BlobCacheMisses() const { return FBlobFile->CacheMisses(); }
    uint64_t BlobReads() const { return FBlobFile->Reads(); }
    uint64_t BlobWrites() const { return FBlobFile->Writes(); }
    // The table has BLOB fields (and so a blob file).
    bool HasBlobFile() const { return FDataFile->BlobFieldCount() > 0; }

    // --- Buffered file owner ---------------------------------------------------------------
    std::string OwnerTableName() const override { return GetProperTableName(); }
    const TOMBRIXPassword* OwnerCipher() const override;
    bool StrictChangeDetection() const override;
    bool ForceBufferFlushes() const override;
    bool PrepareBlockRead(TOMBRIXCursor* Cursor) override;
    bool HoldsChangesInCache() const override { return FInTransaction; }
    bool TolerateShortReads() const override { return FWrittenTo && (FExclusive || FInTransaction); }
    void MarkWritten() override { FWrittenTo = true; }
    uint32_t ReadAheadCount(TOMBRIXCursor* Cursor, uint32_t DefinitionPos, TOMBRIXReadDirection Direction) override;
    void LogMessage(TOMBRIXCursor* Cursor, const std::string& Message) override;
    void BeforeWriteBack(TOMBRIXBufferedFile& File) override;
    bool WatchesFileChanges() const override { return FActiveJournal != nullptr; }
    void BeforeFileChange(TOMBRIXBufferedFile& File, int64_t Position, uint32_t NumBytes) override;

private:
    // What a write-back is about to write, kept to queue it again after a failure.
    struct TPendingWrite {
        uint32_t DataStamp = 0;  // the data header's stamp before the write-back advanced it
        std::vector<uint32_t> DataBlocks;
        std::vector<uint32_t> IndexBlocks;
        std::vector<uint32_t> BlobBlocks;
        bool DataDefinitions = false;
        bool IndexHeader = false;
        bool IndexDefinitions = false;
        bool BlobHeader = false;
    };

    // Writes the dirty buffers and headers, the data header first; FlushFiles hands each
    // file written to the disk.
    void WriteBack(bool ForceIndexHeader, bool ForceBlobHeader, bool FlushFiles);
    // Keeps in Journal what WriteBack will overwrite, and notes it in FPendingWrite.
    void ProtectPendingWrites(TOMBRIXCommitJournal& Journal, bool ForceIndexHeader, bool ForceBlobHeader);
    // Queues FPendingWrite again (its disk images were rolled back).
    void RequeuePendingWrites();
    // Opens the table's own journal (rolling back one a dead writer left under its name).
    void BeginOwnJournal(bool FlushToDisk);
    // Ends the table's own journal when it is open: Commit, or after a failure Rollback.
    void CommitOwnJournal();
    void RollBackOwnJournal();
    // Runs Body while holding the lock a journal recovery needs: the database commit lock
    // (DatabaseWide) or this table's write range, giving up and taking back around it what
    // this table held.
    void UnderRecoveryLock(bool DatabaseWide, const std::function<void()>& Body);
    // Makes an empty index file with the default definitions in place of a missing or
    // unreadable one.
    void RebuildIndexFile();
    // Light record locks (see FLightRecordsFrom): whether a lock of the record may be one,
    // the real locks taken for those among Locks, and the guard byte given up.
    bool TakesLightLock(uint32_t RecordNum) const;
    void BackLightLocks(TOMBRIXSparseBitmap& Locks, bool DropRefused = false);
    void EndLightLocks();
    void StartLightLocks();
    // Locks a range of the data file with the session's retries.
    bool LockDataRange(int64_t Offset, int64_t Length);
    void CloseFiles();
    [[noreturn]] void RaiseTableError(uint16_t Code) const;

    TOMBRIXDatabaseManager& FDatabaseManager;
    uint16_t FUseCount = 0;
    uint16_t FClientUseCount = 0;
    std::string FTableName;
    std::string FErrorTableName;
    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    TOMBRIXTableLockManager* FTableManagerLocks = nullptr;
    TOMBRIXSparseBitmap FRecordLocks;
    TOMBRIXSparseBitmap FTransactionRecordLocks;
    bool FTableLock = false;
    bool FTransactionTableLock = false;
    // Locks of records appended in the running transaction. Such a record lies beyond the
    // end of the table as every other table manager sees it until the commit (the
    // transaction lock keeps other writers out), so no other one can read or edit it: its lock is
    // kept in the bitmaps alone (FLightRecordLocks marks it), and one operating-system byte,
    // that of record FLightRecordsFrom, stands for all of them against a table lock. A
    // light lock that must outlive the transaction's end becomes a real one first
    // (BackLightLocks). FLightRecordsFrom 0: every lock is taken one by one.
    uint32_t FLightRecordsFrom = 0;
    uint32_t FAppendedRecord = 0;
    bool FLightRecordsGuarded = false;
    TOMBRIXSparseBitmap FLightRecordLocks;
    TOMBRIXSparseBitmap FSemaphoreLocks;
    std::unique_ptr<TOMBRIXDataFile> FDataFile;
    std::unique_ptr<TOMBRIXIndexFile> FIndexFile;
    std::unique_ptr<TOMBRIXBlobFile> FBlobFile;
    bool FMissingIndex = false;
    bool FInTransaction = false;
    bool FWrittenTo = false;
    uint32_t FReadAheadRecords = 0;
    std::unique_ptr<TOMBRIXPassword> FDataPassword;
    // The table's own journal, and the journal its writes go to while a write-back runs
    // (the own one or the database's; none otherwise).
    std::unique_ptr<TOMBRIXCommitJournal> FJournal;
    TOMBRIXCommitJournal* FActiveJournal = nullptr;
    TPendingWrite FPendingWrite;
    // A write-back failed and its journal could not be rolled back: the journals are looked
    // for at the next lock whatever change detection says.
    bool FJournalSuspect = false;
};

}  // namespace ombrix
