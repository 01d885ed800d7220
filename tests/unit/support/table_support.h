// Helpers shared by the table, database and session tests and by the table probe program:
// an engine with its lock layout, a small table structure, and records written and read
// through the data file's record primitives (the way a cursor will).
//
// No GoogleTest here: the probe program includes it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/table/ombrix_commit_journal.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/core/ombrix_engine_file.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/table/ombrix_table_manager.h"
#include "engine/storage/ombrix_blob_file.h"
#include "engine/storage/ombrix_data_file.h"
#include "engine/storage/ombrix_field_types.h"
#include "tests/unit/support/file_bytes.h"

namespace ombrix::testing {

// The process's engine with its limits and lock layout (set once).
inline void EnsureEngineReady() {
    TOMBRIXEngineManager& Manager = Engine();
    if (!Manager.Initialized) Manager.Initialize(Manager.LockFileName);
}

// Lock waits that end after Seconds, for the lifetime of the object (the engine's are 90 s):
// a test that meets a lock it did not expect fails quickly instead of hanging.
class ShortLockWaits {
public:
    explicit ShortLockWaits(uint16_t Seconds = 2) {
        TOMBRIXEngineManager& Manager = Engine();
        FSaved[0] = Manager.ReadLockTimeout;
        FSaved[1] = Manager.WriteLockTimeout;
        FSaved[2] = Manager.TransLockTimeout;
        Manager.ReadLockTimeout = Manager.WriteLockTimeout = Manager.TransLockTimeout = Seconds;
    }
    ~ShortLockWaits() {
        TOMBRIXEngineManager& Manager = Engine();
        Manager.ReadLockTimeout = FSaved[0];
        Manager.WriteLockTimeout = FSaved[1];
        Manager.TransLockTimeout = FSaved[2];
    }
    ShortLockWaits(const ShortLockWaits&) = delete;
    ShortLockWaits& operator=(const ShortLockWaits&) = delete;

private:
    uint16_t FSaved[3] = {};
};

// ID Integer, Name String(20), and with BLOBs Note Memo (compressed at Compression).
inline std::vector<TOMBRIXFieldDefinition> TestFields(bool WithBlob, uint8_t Compression = 0) {
    std::vector<TOMBRIXFieldDefinition> Fields;
    Fields.emplace_back(1, "ID", dtInteger);
    Fields.emplace_back(2, "Name", dtString, stPlain, 20);
    if (WithBlob) {
        Fields.emplace_back(3, "Note", dtBlob, stMemo);
        Fields.back().SetCompression(Compression);
    }
    return Fields;
}

// A secondary index on Name.
inline TOMBRIXIndexDefinition NameIndex() {
    TOMBRIXIndexDefinition Definition;
    Definition.SetIndexName("ByName");
    Definition.AddKeyField(2);
    return Definition;
}

// Creates a table in Database (4 KB index pages, 256-byte BLOB blocks), leaves it closed.
inline void CreateTestTable(TOMBRIXDatabaseManager& Database, const std::string& Name, bool WithBlob = false,
                            uint8_t Compression = 0, bool Encrypted = false, const std::string& Password = {},
                            bool WithNameIndex = false) {
    std::vector<TOMBRIXIndexDefinition> Indexes{TOMBRIXIndexDefinition::AutoPrimary()};
    if (WithNameIndex) Indexes.push_back(NameIndex());
    TOMBRIXTableManager* Table =
        Database.CreateTable(Name, 0, 1, 0, Encrypted, Password, "Test table " + Name, 4096, 256, 0,
                             TestFields(WithBlob, Compression), WithNameIndex ? 1 : 0, Indexes, false, false, false);
    Database.CloseTable(Table, false, false, false, false);
}

struct TableTestRecord {
    int32_t ID = 0;
    std::string Name;
    std::string Note;
    bool operator==(const TableTestRecord&) const = default;
};

// Writes a new record the way a cursor does: outside a transaction under the table write
// lock, written back at once; inside one, only into the caches. Answers its slot number.
inline uint32_t InsertRecord(TOMBRIXTableManager& Table, const TableTestRecord& Value) {
    const bool Locking = !Table.InTransaction();
    if (Locking) Table.WriteLockTable();
    uint32_t Number = 0;
    try {
        TOMBRIXDataFile& Data = Table.DataFile();
        TOMBRIXRecord* Record = nullptr;
        while (!Data.AllocateRecordSlot(nullptr, Record)) {
        }
        Number = Record->Number();
        std::memset(Record->Data() + OMBRIX_RECORD_HEADER_SIZE, 0, Record->Size() - OMBRIX_RECORD_HEADER_SIZE);
        Record->SetStatus(rsActive);
        Record->SetID(Data.NextRecordID());
        PutInt32Value(*Table.GetFieldDefinitionByPos(1), Record->Data(), Value.ID);
        PutStringValue(*Table.GetFieldDefinitionByPos(2), Record->Data(), Value.Name);
        if (Table.HasBlobFile() && !Value.Note.empty()) {
            const TOMBRIXFieldDefinition& NoteField = *Table.GetFieldDefinitionByPos(3);
            TOMBRIXBlobBuffer Blob;
            Blob.OpenMode = OMBRIX_BLOB_OPEN_READWRITE;
            Blob.Compression = NoteField.Compression();
            Blob.Buffer.assign(Value.Note.begin(), Value.Note.end());
            Blob.Signature = Table.NextBlobSignature();
            Blob.IsDirty = true;
            Table.BlobFile().WriteBlob(nullptr, Blob);
            Record->Data()[NoteField.Offset()] = 1;
            TOMBRIXBlobReference{static_cast<int32_t>(Blob.BlockNumber), Blob.Signature}.Store(
                Record->Data() + NoteField.Offset() + 1);
        }
        Record->SetHash(Data.CalcRecordHash(Record->Data()));
        Record->SetDirty();
        Table.PutRecord(Record);
        Table.IncRecordCount();
        Table.FlushBuffers(false);
    } catch (...) {
        if (Locking) Table.WriteUnlockTable();
        throw;
    }
    if (Locking) Table.WriteUnlockTable();
    return Number;
}

// Every active record in slot order, read under the table read lock (as a cursor reads).
inline std::vector<TableTestRecord> ReadRecords(TOMBRIXTableManager& Table) {
    std::vector<TableTestRecord> Result;
    for (;;) {
        Result.clear();
        const bool Locked = Table.ReadLockTable();
        (void)Locked;
        bool Changed = false;
        TOMBRIXDataFile& Data = Table.DataFile();
        const uint32_t Ending = Data.NextEndingRecord();
        for (uint32_t Number = 1; Number < Ending && !Changed; ++Number) {
            TOMBRIXRecord* Record = nullptr;
            if (!Table.GetRecord(nullptr, Number, false, rdNone, Record)) {
                Changed = true;
                break;
            }
            if (Record->GetStatus() == rsActive) {
                TableTestRecord Value;
                Value.ID = GetInt32Value(*Table.GetFieldDefinitionByPos(1), Record->Data());
                Value.Name = GetStringValue(*Table.GetFieldDefinitionByPos(2), Record->Data());
                if (Table.HasBlobFile()) {
                    const TOMBRIXFieldDefinition& NoteField = *Table.GetFieldDefinitionByPos(3);
                    if (Record->Data()[NoteField.Offset()] != 0) {
                        const TOMBRIXBlobReference Reference =
                            TOMBRIXBlobReference::Load(Record->Data() + NoteField.Offset() + 1);
                        TOMBRIXBlobBuffer Blob;
                        Blob.BlockNumber = static_cast<uint32_t>(Reference.BlockNumber);
                        Blob.Signature = Reference.Signature;
                        Blob.Compression = NoteField.Compression();
                        Table.BlobFile().ReadBlob(nullptr, Blob);
                        Value.Note.assign(Blob.Buffer.begin(), Blob.Buffer.end());
                    }
                }
                Result.push_back(Value);
            }
            Table.PutRecord(Record);
        }
        Table.ReadUnlockTable();
        if (!Changed) return Result;
    }
}

// The bytes of a table file (on disk or in memory); empty when it does not exist.
inline std::vector<uint8_t> TableFileBytes(const std::string& Name, bool InMemory) {
    if (!TOMBRIXEngineFile(Name, InMemory).Exists()) return {};
    return ReadFileBytes(Name, InMemory);
}

// Every table file of a database (data, index and blob extensions, and anything a restore
// might leave), by file name, with its bytes. The lock file is left out: it is not a table's.
inline std::map<std::string, std::vector<uint8_t>> TableFilesOf(TOMBRIXDatabaseManager& Database) {
    std::map<std::string, std::vector<uint8_t>> Result;
    std::vector<std::string> Names;
    Engine().GetFileNames(Database.InMemory(), Database.Directory() + "*", false, true, Names);
    for (const std::string& Name : Names) {
        // Commit journals stay between commits, empty; they are no table's files.
        if (Name == Engine().LockFileName || Name.ends_with(OMBRIX_JOURNAL_EXTENSION)) continue;
        Result[Name] = TableFileBytes(Database.Directory() + Name, Database.InMemory());
    }
    return Result;
}

}  // namespace ombrix::testing
