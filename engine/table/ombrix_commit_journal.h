// The commit journal: the bytes a commit is about to overwrite, kept in a file beside the
// tables, so that a commit cut short (the process killed, the power lost) is undone before
// anybody reads the tables again.
//
// How it works and why (the decisions behind it):
//
// - Rollback journal. Before a commit overwrites anything, the journal receives the length
//   every file it writes has at that moment and the old contents ("before-images") of every
//   range it overwrites inside that length. Bytes appended behind the old end need no image:
//   cutting the file back to its old length removes them. Only then (after Sync) are the
//   tables written. Ending the commit cuts the journal to length 0: that cut is the commit
//   point. Rolling back writes every image back and cuts every file to its old length. The
//   data, index and blob file formats stay exactly as they were.
// - The journal file stays. A journal is hot while it holds anything; an empty one is
//   nothing but a name. Keeping the file (instead of deleting it at every commit) spares
//   each commit the creation, the deletion and, with forced flushes, two flushes of the
//   directory; it is created, and its directory entry flushed, once. It is never deleted
//   while its table lives: a process may hold it open for its next commit, and a deleted
//   file it went on writing would protect nothing. (Deleting or re-creating the table
//   removes it, after any content was rolled back.)
// - One journal per lock that serialises commits, so a journal never has two writers:
//     database journal   <directory><LockFileName>.jnl   an unrestricted commit, under the
//                        database commit lock; it covers every table of the transaction, so
//                        the whole transaction is undone or kept (not only each table).
//     table journal      <data file name>.jnl            writes under one table's own lock:
//                        changes outside a transaction and restricted commits under the
//                        table write lock, an exclusive table's writes under its exclusive
//                        open. A restricted commit writes its tables one after the other
//                        under their own write locks (readers may see one committed before
//                        the next), so each table is atomic by itself there.
//   An exclusive table whose full cache writes in the middle of an operation opens its
//   table journal at that first write and ends it with the operation's write-back, so a
//   process killed in between leaves the table as the last completed operation left it.
// - Hot journals. A journal that holds something while its lock is free belongs to a writer
//   that is gone: whoever holds that lock (or a stronger one) and finds it non-empty rolls
//   it back (Recover) before reading: it writes the images back, cuts the files, flushes
//   them, and cuts the journal to 0 (flushed). Readers look for hot journals (one stat
//   each) when they open a table and whenever change detection finds the data stamp moved.
//   A commit writes every table's data header, with its advanced stamp, before any other
//   byte of that table, so a table whose stamp has not moved was not touched by a writer
//   that died: reading an unchanged table costs nothing extra.
// - Torn journals. The header and every record carry a CRC-32 that starts from the
//   journal's random nonce. Recovery uses the records up to the first one that does not
//   check out: a torn record was being written when the writer died, and nothing it
//   protects had been overwritten yet (the journal is written, and with forced flushes
//   flushed, before the tables it protects). A journal without a sound header protects
//   nothing and is simply cut. The nonce keeps the records of an older journal that a
//   power loss left behind a newer, shorter one (the same file is written again and again)
//   from passing as valid.
// - Forced buffer flushes (the session setting, or a commit asked to flush): the journal
//   (and, the first time, its directory entry) is flushed before the first table byte is
//   overwritten; at the end every table file written is flushed, then the journal is cut
//   and flushed again. A commit reported done thus survives a power loss, and one not
//   reported done rolls back. Without forced flushes nothing is flushed: a killed process
//   loses nothing the operating system has been given, and a power loss is not guarded
//   against.
// - A commit that fails while writing (an I/O error) rolls its own journal back at once
//   (Rollback): the files are as they were, and the caller queues its changes again.
// - In-memory databases and temporary tables keep no journal: nothing of them outlives the
//   process.
// - Every file access goes through the engine's file layer (TOMBRIXEngineFile).
//
// File layout (all integers little-endian):
//
//   header (OMBRIX_JOURNAL_HEADER_SIZE bytes)
//   offset  size  content
//   0       8     signature "OMBRIXJ1"
//   8       4     format version, 1
//   12      4     header size, 32
//   16      8     nonce
//   24      4     zero
//   28      4     CRC-32 of bytes 0..27, starting from the nonce
//
//   records, back to back (OMBRIX_JOURNAL_RECORD_HEADER_SIZE bytes, then the payload)
//   0       1     kind: 1 a file, 2 a before-image
//   1       1     zero
//   2       2     file slot: the file's place among the file records, from 0
//   4       4     payload length L
//   8       8     a file: its length when the journal began; an image: its offset
//   16      L     a file: its name without directory (the journal's directory holds it);
//                 an image: the bytes as they were
//   16+L    4     CRC-32 of bytes 0..16+L-1, starting from the nonce
//
// Thread safety: a journal belongs to the table or database manager that writes it, used
// under the lock the journal belongs to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_file.h"

namespace ombrix {

// Appended to the name of the file whose lock guards the journal.
inline constexpr const char* OMBRIX_JOURNAL_EXTENSION = ".jnl";

inline constexpr uint8_t OMBRIX_JOURNAL_SIGNATURE[8] = {'O', 'M', 'B', 'R', 'I', 'X', 'J', '1'};
inline constexpr uint32_t OMBRIX_JOURNAL_VERSION = 1;

inline constexpr uint32_t OMBRIX_JOURNAL_OFS_SIGNATURE = 0;
inline constexpr uint32_t OMBRIX_JOURNAL_OFS_VERSION = 8;
inline constexpr uint32_t OMBRIX_JOURNAL_OFS_HEADER_SIZE = 12;
inline constexpr uint32_t OMBRIX_JOURNAL_OFS_NONCE = 16;
inline constexpr uint32_t OMBRIX_JOURNAL_OFS_HEADER_CRC = 28;
inline constexpr uint32_t OMBRIX_JOURNAL_HEADER_SIZE = 32;

inline constexpr uint32_t OMBRIX_JOURNAL_REC_KIND = 0;
inline constexpr uint32_t OMBRIX_JOURNAL_REC_SLOT = 2;
inline constexpr uint32_t OMBRIX_JOURNAL_REC_LENGTH = 4;
inline constexpr uint32_t OMBRIX_JOURNAL_REC_VALUE = 8;
inline constexpr uint32_t OMBRIX_JOURNAL_RECORD_HEADER_SIZE = 16;
inline constexpr uint32_t OMBRIX_JOURNAL_RECORD_CRC_SIZE = 4;

inline constexpr uint8_t OMBRIX_JOURNAL_KIND_FILE = 1;
inline constexpr uint8_t OMBRIX_JOURNAL_KIND_IMAGE = 2;

// Before-images are read and stored in pieces of at most this many bytes.
inline constexpr uint32_t OMBRIX_JOURNAL_MAX_IMAGE = 262144;

// CRC-32 (the reflected polynomial 0xEDB88320) of Size bytes, continuing from Crc.
uint32_t JournalCrc32(uint32_t Crc, const uint8_t* Data, size_t Size);

class TOMBRIXCommitJournal {
public:
    // Finds the open file of a name (as the journal names its files, with directory), or
    // none; recovery then opens the file by its name.
    using TFileResolver = std::function<TOMBRIXEngineFile*(const std::string& FileName)>;

    explicit TOMBRIXCommitJournal(std::string FileName);
    // A journal still open is closed and left on disk: its writer could not finish, and the
    // next one to take its lock rolls it back.
    ~TOMBRIXCommitJournal();
    TOMBRIXCommitJournal(const TOMBRIXCommitJournal&) = delete;
    TOMBRIXCommitJournal& operator=(const TOMBRIXCommitJournal&) = delete;

    const std::string& FileName() const { return FFileName; }
    // A commit is being journaled (between Begin and Commit, Rollback or Abandon).
    bool IsOpen() const { return FActive; }
    bool FlushToDisk() const { return FFlushToDisk; }

    // Starts a journal: opens its file, or creates it when there is none (the caller holds
    // the journal's lock and has rolled back a hot one first). FlushToDisk: forced flushes
    // (see above).
    void Begin(bool FlushToDisk);
    // Keeps what [Position, Position + Length) of File holds now, as far as it lies inside
    // the file's length at its first protection and is not kept already. The first call for
    // a file records that length.
    void Protect(TOMBRIXEngineFile& File, int64_t Position, int64_t Length);
    // Before File is cut at Position: keeps everything from Position to its first length.
    void ProtectCut(TOMBRIXEngineFile& File, int64_t Position);
    // Writes what was added since the last Sync to the journal file, and with forced
    // flushes hands it (and the first time its directory entry) to the disk. Afterwards the
    // protected bytes may be overwritten. Nothing when nothing was added.
    void Sync();
    // The commit point: with forced flushes every file written is flushed first; then the
    // journal is cut to 0 (and flushed).
    void Commit();
    // Undoes what was written: every image goes back through the open files, each file is
    // cut to its first length and flushed, the journal is cut to 0. A failure is raised and
    // leaves the journal hot (the next taker of its lock rolls it back).
    void Rollback();
    // Ends the journal without touching its file (it stays hot when it holds anything).
    void Abandon();
    // Abandons and closes the journal file (its owner closes).
    void Close();

    // Whether a journal of that name holds anything (on disk: journals are never in memory).
    static bool IsHot(const std::string& FileName);
    // Rolls back the journal FileName that a writer left behind: the caller holds the lock
    // that guards it, so its writer is gone. Files are reached through Resolve or opened by
    // name; a file that no longer exists is passed over. Answers whether the journal held
    // anything. Failures are raised; the journal then stays hot.
    static bool Recover(const std::string& FileName, const TFileResolver& Resolve);
    // Deletes an empty (or missing) journal file: its table is deleted or renamed. Errors
    // are ignored; an empty journal left behind is harmless.
    static void Remove(const std::string& FileName);

private:
    struct TJournalFile {
        TOMBRIXEngineFile* File = nullptr;  // not owned
        std::string Key;                    // the file name as the file lists compare it
        int64_t FirstLength = 0;
        std::map<int64_t, int64_t> Kept;    // ranges kept already, start -> end, merged
    };

    TJournalFile& EntryOf(TOMBRIXEngineFile& File);
    void AppendRecord(uint8_t Kind, uint16_t Slot, uint64_t Value, const uint8_t* Payload, uint32_t Length);
    // Writes the records gathered so far to the journal file (no flush).
    void WritePending();
    // Cuts the journal file to 0 (flushed with forced flushes, or when Always).
    void Clear(bool Always);
    void Reset();
    // Applies the journal Image: the images go back, the files are cut; every file written
    // is flushed. Directory: where the journal's files lie.
    static void RollBackImage(const std::vector<uint8_t>& Image, const std::string& Directory,
                              const TFileResolver& Resolve);

    std::string FFileName;
    std::unique_ptr<TOMBRIXEngineFile> FFile;  // open from the first Begin to Close
    bool FActive = false;
    bool FFlushToDisk = false;
    bool FDirectoryFlushed = false;  // once per open file
    bool FUnflushed = false;
    int64_t FWrittenBytes = 0;       // of the current journal in the file
    uint64_t FNonce = 0;
    std::vector<TJournalFile> FFiles;
    std::vector<uint8_t> FPending;  // records not yet in the file
    std::vector<uint8_t> FImage;    // a before-image on its way into a record
};

}  // namespace ombrix
