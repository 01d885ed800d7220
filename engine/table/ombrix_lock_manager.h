// Table access locking between sessions and processes: the lock file of a database.
//
// Every database directory (and the in-memory database) has one lock file, named by the
// engine's LockFileName. It holds the database's table list, which gives each table a
// stable table ID; the table read, write and transaction locks are one-byte or longer
// byte ranges locked in that file, far beyond its data, at distances below 2^63 that the
// engine manager's lock layout fixes. Nothing but locks ever decides access: the bytes of
// the list only map names to IDs.
//
// Lock file layout (all integers little-endian):
//
//   offset 0  uint32  update count: +1 each time the list is rewritten; after 2147483647
//                     comes 1
//   offset 4  uint32  list size: bytes from this field to the end of the list
//                     (4 + the bytes of the entries)
//   offset 8  ...     entries, one per table in ID order (the first is ID 1): a length byte
//                     (at most 255) and that many characters of the table name
//
// Entries are never removed, so an ID stays the same for the life of the lock file; a list
// holds at most 4096 tables.
//
// Lock regions in the lock file (ID = table ID, s = a read slot 1 ... 65534):
//
//   list read lock (slot s)      FileLockByte - FileLockRange + s - 1        1 byte
//   list write lock              FileLockByte - FileLockRange                FileLockRange
//   table read lock (slot s)     ReadLockByte - ID * ReadLockRange + s - 1   1 byte
//   table write lock             WriteLockByte - ID * WriteLockRange         WriteLockRange
//   table transaction lock       TransLockByte - ID                          1 byte
//   database transaction lock    TransLockByte - TransLockRange              TransLockRange
//   database commit lock         WriteLockByte - TransWriteLockRange         TransWriteLockRange
//
// A table's read slots and its write range are the same bytes: any number of readers hold
// distinct one-byte slots, and the write lock, which takes the whole range, is granted only
// when no reader holds a slot, and keeps new readers out. The database transaction lock
// covers the transaction bytes of every table, the commit lock the write ranges of every
// table.
//
// No lock request blocks in the operating system. A lock that may wait is retried on the
// calling thread (LockWithTimeout): the processor is given up between tries, and the wait
// ends when the timeout has passed. Inside one process the sessions share the lock file's
// file object, so a range held by one session is refused to every other one (the file
// layer's lock list); between processes the operating system's byte-range locks decide, and
// a process that ends, however it ends, gives up its locks.
//
// A lock file that cannot be opened, or one marked read-only (on Linux: a file without
// write permission for anyone), turns locking off for the database (ReadOnly): every table
// access lock and unlock then succeeds at once without touching the file, and the list is
// never written.
//
// Thread safety: the table list (AddTable, FindTable, the re-reading of the list and the
// database-wide lock calls, which walk it) is guarded by the manager's own section, so
// sessions of one process may share the manager. The lock states of one table lock manager
// are changed only by the thread that holds its table (the table manager's rule).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_file.h"
#include "engine/support/ombrix_base.h"
#include "engine/support/ombrix_sync.h"

namespace ombrix {

// A set of these bits.
enum TOMBRIXLockState : uint8_t { lsReadLocked = 1, lsWriteLocked = 2, lsTransLocked = 4 };

// Layout of the lock file.
inline constexpr uint32_t OMBRIX_LOCK_FILE_HEADER_SIZE = 8;       // update count and list size
inline constexpr int32_t OMBRIX_LOCK_FILE_MAX_TABLES = 4096;
inline constexpr uint32_t OMBRIX_LOCK_FILE_MAX_UPDATE_COUNT = 2147483647;
inline constexpr uint32_t OMBRIX_LOCK_FILE_MAX_NAME_LENGTH = 255;  // bytes of one entry's name
// Read slots are 1 ... 65534.
inline constexpr uint32_t OMBRIX_LOCK_MAX_READ_SLOT = 65534;
// Seconds the list locks of the lock file wait by default.
inline constexpr uint32_t OMBRIX_LOCK_LIST_TIMEOUT = 90;

class TOMBRIXDatabaseLockManager;

// The lock state of one table in the lock file. Each lock call answers whether it newly
// took a lock; a lock already held (or made unnecessary by a stronger one) is no failure.
// A failure to take or give up a lock raises the engine error named at each call, with the
// table name (and the database name) as context.
class TOMBRIXTableLockManager : public TOMBRIXBaseObject {
public:
    TOMBRIXTableLockManager(TOMBRIXDatabaseLockManager& LockManager, int32_t TableID, std::string TableName);

    TOMBRIXDatabaseLockManager& LockManager() const { return FLockManager; }
    int32_t TableID() const { return FTableID; }
    const std::string& TableName() const { return FTableName; }
    uint8_t LockStates() const { return FLockStates; }
    bool HasLockState(TOMBRIXLockState State) const { return (FLockStates & State) != 0; }
    void AddLockState(TOMBRIXLockState State) { FLockStates = static_cast<uint8_t>(FLockStates | State); }
    void RemoveLockState(TOMBRIXLockState State) { FLockStates = static_cast<uint8_t>(FLockStates & ~State); }
    // The slot of the read lock held (0: none).
    uint32_t ReadLockSlot() const { return FReadLockSlot; }

    // Only when no state is set: a read slot in the table's read range, waiting up to the
    // engine's ReadLockTimeout (OMBRIX_READLOCK when it passes). True when taken; false when any
    // state was set already (a write or transaction lock keeps writers out anyway).
    bool ReadLock();
    // Gives up the read slot when one is held (OMBRIX_READUNLOCK when that fails).
    void ReadUnlock();
    // Nothing when the write lock is held. Otherwise, with TransLock and no transaction lock
    // held, first the table's transaction byte (which serialises the writers of the table),
    // then the whole write range (which waits until every reader has left), each waiting up
    // to WriteLockTimeout; either failure raises OMBRIX_WRITELOCK, and a transaction byte taken by this
    // call is given up again first. Answers whether the transaction byte was newly taken.
    bool WriteLock(bool TransLock);
    // Gives up the write range when held, and with TransUnlock the transaction byte when
    // held (OMBRIX_WRITEUNLOCK when either fails).
    void WriteUnlock(bool TransUnlock);
    // The table's transaction byte, waiting up to TransLockTimeout (OMBRIX_TRANSLOCK). True when newly
    // taken.
    bool TransLock();
    // Gives up the transaction byte when held (OMBRIX_TRANSUNLOCK).
    void TransUnlock();

    // The table's entry in the lock file: appended to Buffer / read from Data (Size bytes
    // available), answering the bytes used (0 when the entry is cut short).
    void Write(std::vector<uint8_t>& Buffer) const;
    static uint32_t Read(const uint8_t* Data, uint32_t Size, std::string& TableName);

    // The first byte of this table's ranges (see the layout in the file comment).
    int64_t ReadRangeStart() const;
    int64_t WriteRangeStart() const;
    int64_t TransLockOffset() const;

private:
    [[noreturn]] void RaiseTableError(uint16_t Code) const;

    TOMBRIXDatabaseLockManager& FLockManager;
    int32_t FTableID;
    std::string FTableName;
    uint8_t FLockStates = 0;
    uint32_t FReadLockSlot = 0;
};

// The lock file of one database and its table list.
class TOMBRIXDatabaseLockManager : public TOMBRIXBaseObject {
public:
    // Directory ends in the path separator ("" for the in-memory database without a path);
    // DatabaseName is the name errors report.
    TOMBRIXDatabaseLockManager(std::string Directory, bool InMemory, std::string DatabaseName);
    ~TOMBRIXDatabaseLockManager() override;  // closes the lock file

    // Creates the lock file when it does not exist (its list holds the tables found in the
    // directory, in listing order), opens it shared and reads the list under the list read
    // lock (OMBRIX_LOCKREADLOCK / OMBRIX_LOCKREADUNLOCK when that lock cannot be taken / given up). Several openers may race
    // to create the file: the losers wait (up to the list lock timeout) while the winner holds
    // it exclusively to write the first list, and a file found empty is filled under the list
    // write lock, so all end with one list. A lock file that cannot be opened turns locking
    // off (ReadOnly). Nothing when already open.
    void Open();
    bool IsOpen() const { return FOpened; }
    // Locking is off: the lock file is marked read-only or could not be opened.
    bool ReadOnly() const { return FReadOnly; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    const std::string& Directory() const { return FDirectory; }
    bool InMemory() const { return FInMemory; }
    // Directory followed by the engine's LockFileName.
    const std::string& LockFileName() const { return FLockFileName; }
    // The open lock file (none while closed or when it could not be opened).
    TOMBRIXEngineFile* LockFile() const { return FLockFile.get(); }

    // The table's lock manager, added to the list when the name (compared ignoring case) is
    // not in it yet. Runs under the list write lock (OMBRIX_LOCKWRITELOCK / OMBRIX_LOCKWRITEUNLOCK), re-reads the list when
    // another opener has changed it, and writes the grown list with the next update count.
    // A 4097th table raises 9480. With ReadOnly the file is never written: a new name gets
    // the next ID in this process's list only. Owned by this manager.
    TOMBRIXTableLockManager* AddTable(const std::string& TableName);
    // The table's ID in the list known here (names compared ignoring case), or -1.
    int32_t FindTable(const std::string& TableName);
    // The lock manager of a known ID, or none.
    TOMBRIXTableLockManager* Table(int32_t TableID);
    int32_t TableCount();
    // The update count of the list last read or written.
    uint32_t UpdateCount();

    // The database transaction lock (every table's transaction byte), waiting up to
    // TransLockTimeout: OMBRIX_TRANSLOCK when it passes, OMBRIX_TRANSUNLOCK when giving it up fails. Every table
    // lock manager (also one added while it is held) carries lsTransLocked meanwhile.
    void TransLockDatabase();
    void TransUnlockDatabase();
    // The database commit lock (every table's write range), waiting up to WriteLockTimeout:
    // OMBRIX_TRANSLOCK / OMBRIX_TRANSUNLOCK as above. Every table lock manager carries lsWriteLocked meanwhile.
    void TransWriteLockDatabase();
    void TransWriteUnlockDatabase();
    // Whether this manager holds the database transaction lock / the commit lock.
    bool DatabaseTransLocked() const { return FDatabaseTransLocked; }
    bool DatabaseWriteLocked() const { return FDatabaseWriteLocked; }

    // Locks Length bytes at Offset in File, retrying (the processor given up between tries)
    // until it succeeds or TimeoutSeconds have passed since the first try (a timeout of 0
    // tries once). True when locked. Works on any file, whatever ReadOnly says.
    bool LockWithTimeout(TOMBRIXEngineFile& File, int64_t Offset, int64_t Length, uint32_t TimeoutSeconds);
    // Locks one byte at RangeStart + Slot - 1 for a random Slot in 1 ... 65534, choosing a
    // new slot before every retry, with the same waiting. Slot is the one locked (0 on
    // failure).
    bool LockReadSlot(TOMBRIXEngineFile& File, int64_t RangeStart, uint32_t TimeoutSeconds, uint32_t& Slot);

    // Seconds the list locks wait (90 unless changed).
    uint32_t ListLockTimeout() const { return FListLockTimeout; }
    void SetListLockTimeout(uint32_t Seconds) { FListLockTimeout = Seconds; }
    // Called once by a wait that did not succeed at its first try, before it retries (none
    // by default). Lets a caller report that a lock is being waited for.
    std::function<void()> OnLockWait;

    // Raises Code with the database name (and a table name when given) as context.
    [[noreturn]] void RaiseLockError(uint16_t Code, const std::string& TableName = std::string()) const;

private:
    // Creates the lock file with the directory's tables unless it exists.
    void CreateLockFile();
    // Opens the lock file shared; false when it cannot be opened.
    bool OpenLockFile();
    // A lock file left empty (its creator lost a race for it, or died before writing) gets
    // the list a new one would have, under the list write lock.
    void FillEmptyList();
    // The tables of the directory (its data files) in listing order, at most 4096.
    void ListDirectoryTables(std::vector<std::string>& Names) const;
    // Reads the list when its update count differs from the one known (the list section and
    // the relevant list lock are held by the caller).
    void ReadList();
    // Writes the count and the whole list at offset 0 and flushes the file.
    void WriteList(uint32_t NewUpdateCount);
    // Appends a table lock manager with the next ID.
    TOMBRIXTableLockManager* AppendTable(const std::string& TableName);
    int32_t FindTableLocked(const std::string& TableName) const;
    void SetStateEverywhere(TOMBRIXLockState State, bool On);
    bool UnlockRegion(int64_t Offset, int64_t Length);

    std::string FDirectory;
    bool FInMemory;
    std::string FDatabaseName;
    std::string FLockFileName;
    std::unique_ptr<TOMBRIXEngineFile> FLockFile;
    std::vector<std::unique_ptr<TOMBRIXTableLockManager>> FTables;  // index = ID - 1
    bool FOpened = false;
    bool FReadOnly = false;
    bool FListLoaded = false;
    bool FDatabaseTransLocked = false;
    bool FDatabaseWriteLocked = false;
    uint32_t FUpdateCount = 0;
    uint32_t FReadLockSlot = 0;  // the slot of this manager's list read lock while held
    uint32_t FListLockTimeout = OMBRIX_LOCK_LIST_TIMEOUT;
    std::vector<uint8_t> FBuffer;  // work buffer for reading and writing the list
    TOMBRIXCriticalSection FListSection;
};

}  // namespace ombrix
