// Helpers shared by the commit journal tests, their probe programs (crash points, power
// loss, the multi-process soak) and the commit benchmark: tables with a memo field and an
// index on Name, rows written, changed and deleted with their index entries (the way a
// cursor will), and a full account of a database (every header value, record, index entry
// and blob value) together with its checks.
//
// No GoogleTest here: the probe programs include it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"
#include "engine/support/ombrix_bytes.h"
#include "engine/storage/ombrix_blob_file.h"
#include "engine/storage/ombrix_data_file.h"
#include "engine/storage/ombrix_field_types.h"
#include "engine/storage/ombrix_index_file.h"
#include "tests/unit/support/table_support.h"

namespace ombrix::testing {

// ID Integer, Name String(20), Note Memo; the automatic primary index and an index on Name.
// Small index pages and blob blocks, so that a few rows split pages and chain blocks.
inline void CreateJournalTable(TOMBRIXDatabaseManager& Database, const std::string& Name,
                               uint32_t IndexPageSize = 1024, uint32_t BlobBlockSize = 256) {
    const std::vector<TOMBRIXIndexDefinition> Indexes{TOMBRIXIndexDefinition::AutoPrimary(), NameIndex()};
    TOMBRIXTableManager* Table = Database.CreateTable(Name, 0, 1, 0, false, {}, "Journal test " + Name, IndexPageSize,
                                                      BlobBlockSize, 0, TestFields(true), 1, Indexes, false, false, false);
    Database.CloseTable(Table, false, false, false, false);
}

// A memo value of Length bytes that tells its row: "<ID>:" followed by a pattern.
inline std::string NoteFor(int32_t ID, uint32_t Length) {
    std::string Note = std::to_string(ID) + ":";
    uint32_t X = static_cast<uint32_t>(ID) * 2654435761u + 7;
    while (Note.size() < Length) {
        X = X * 1103515245u + 12345u;
        Note.push_back(static_cast<char>('a' + (X >> 16) % 26));
    }
    Note.resize(Length);
    return Note;
}

// Runs a change the way a cursor does: outside a transaction under the table write lock,
// written back at once; inside one, into the caches only.
template <typename Change>
auto UnderWriteLock(TOMBRIXTableManager& Table, Change&& Body) {
    const bool Locking = !Table.InTransaction();
    if (Locking) Table.WriteLockTable();
    try {
        auto Result = Body();
        Table.FlushBuffers(false);
        if (Locking) Table.WriteUnlockTable();
        return Result;
    } catch (...) {
        if (Locking) Table.WriteUnlockTable();
        throw;
    }
}

// The key of index Pos for a record image.
inline std::vector<uint8_t> KeyOf(TOMBRIXTableManager& Table, uint32_t Pos, const uint8_t* Record) {
    const TOMBRIXKeyLayout& Layout = Table.IndexFile().GetKeyLayout(Pos);
    std::vector<uint8_t> Key(Layout.KeySize());
    Layout.GetKeyValues(Record, Key.data());
    return Key;
}

// Writes Note as the memo of the record image (a new chain, or over Chain's blocks).
inline void StoreNote(TOMBRIXTableManager& Table, uint8_t* Record, const std::string& Note) {
    const TOMBRIXFieldDefinition& Field = *Table.GetFieldDefinitionByPos(3);
    const TOMBRIXBlobReference Old = TOMBRIXBlobReference::Load(Record + Field.Offset() + 1);
    if (Note.empty() && Old.BlockNumber == 0) {
        Record[Field.Offset()] = 0;
        return;
    }
    TOMBRIXBlobBuffer Blob;
    Blob.OpenMode = OMBRIX_BLOB_OPEN_READWRITE;
    Blob.Compression = Field.Compression();
    Blob.BlockNumber = Old.BlockNumber > 0 ? static_cast<uint32_t>(Old.BlockNumber) : 0;
    Blob.Buffer.assign(Note.begin(), Note.end());
    Blob.Signature = Table.NextBlobSignature();
    Blob.IsDirty = true;
    Table.BlobFile().WriteBlob(nullptr, Blob);
    Record[Field.Offset()] = Note.empty() ? 0 : 1;
    TOMBRIXBlobReference{static_cast<int32_t>(Blob.BlockNumber), Blob.Signature}.Store(Record + Field.Offset() + 1);
}

// A new row with its index entries and its memo; answers its slot.
inline uint32_t InsertRow(TOMBRIXTableManager& Table, const TableTestRecord& Value) {
    return UnderWriteLock(Table, [&] {
        TOMBRIXDataFile& Data = Table.DataFile();
        TOMBRIXRecord* Record = nullptr;
        while (!Data.AllocateRecordSlot(nullptr, Record)) {
        }
        const uint32_t Slot = Record->Number();
        std::memset(Record->Data() + OMBRIX_RECORD_HEADER_SIZE, 0, Record->Size() - OMBRIX_RECORD_HEADER_SIZE);
        Record->SetStatus(rsActive);
        Record->SetID(Data.NextRecordID());
        PutInt32Value(*Table.GetFieldDefinitionByPos(1), Record->Data(), Value.ID);
        PutStringValue(*Table.GetFieldDefinitionByPos(2), Record->Data(), Value.Name);
        if (!Value.Note.empty()) StoreNote(Table, Record->Data(), Value.Note);
        Record->SetHash(Data.CalcRecordHash(Record->Data()));
        Record->SetDirty();
        for (uint32_t Pos = 0; Pos <= Table.IndexCount(); ++Pos) {
            const std::vector<uint8_t> Key = KeyOf(Table, Pos, Record->Data());
            while (!Table.IndexFile().InsertKey(nullptr, Pos, Key.data(), Slot)) {
            }
        }
        Table.PutRecord(Record);
        Table.IncRecordCount();
        return Slot;
    });
}

// Gives the row in Slot a new name (its index entry moves) and a new memo (written over
// its chain, which grows when the memo does).
inline void UpdateRow(TOMBRIXTableManager& Table, uint32_t Slot, const std::string& Name, const std::string& Note) {
    UnderWriteLock(Table, [&] {
        TOMBRIXRecord* Record = nullptr;
        while (!Table.GetRecord(nullptr, Slot, false, rdNone, Record)) {
        }
        std::vector<std::vector<uint8_t>> OldKeys;
        for (uint32_t Pos = 0; Pos <= Table.IndexCount(); ++Pos) OldKeys.push_back(KeyOf(Table, Pos, Record->Data()));
        PutStringValue(*Table.GetFieldDefinitionByPos(2), Record->Data(), Name);
        StoreNote(Table, Record->Data(), Note);
        Record->SetHash(Table.DataFile().CalcRecordHash(Record->Data()));
        Record->SetDirty();
        for (uint32_t Pos = 0; Pos <= Table.IndexCount(); ++Pos) {
            const std::vector<uint8_t> Key = KeyOf(Table, Pos, Record->Data());
            if (Key == OldKeys[Pos]) continue;
            while (!Table.IndexFile().ReplaceKey(nullptr, Pos, OldKeys[Pos].data(), Key.data(), Slot)) {
            }
        }
        Table.PutRecord(Record);
        return 0;
    });
}

// Deletes the row in Slot with its index entries (its slot joins the free chain).
inline void DeleteRow(TOMBRIXTableManager& Table, uint32_t Slot) {
    UnderWriteLock(Table, [&] {
        TOMBRIXRecord* Record = nullptr;
        while (!Table.GetRecord(nullptr, Slot, false, rdNone, Record)) {
        }
        for (uint32_t Pos = 0; Pos <= Table.IndexCount(); ++Pos) {
            const std::vector<uint8_t> Key = KeyOf(Table, Pos, Record->Data());
            while (!Table.IndexFile().DeleteKey(nullptr, Pos, Key.data())) {
            }
        }
        Table.DataFile().FreeRecordSlot(*Record);
        Table.PutRecord(Record);
        Table.DecRecordCount();
        return 0;
    });
}

// The slot of the active row with this ID, 0 when there is none.
inline uint32_t SlotOfID(TOMBRIXTableManager& Table, int32_t ID) {
    Table.ReadLockTable();
    uint32_t Found = 0;
    const uint32_t Ending = Table.DataFile().NextEndingRecord();
    for (uint32_t Number = 1; Number < Ending && Found == 0; ++Number) {
        TOMBRIXRecord* Record = nullptr;
        if (!Table.GetRecord(nullptr, Number, false, rdNone, Record)) break;
        if (Record->GetStatus() == rsActive && GetInt32Value(*Table.GetFieldDefinitionByPos(1), Record->Data()) == ID)
            Found = Number;
        Table.PutRecord(Record);
    }
    Table.ReadUnlockTable();
    return Found;
}

inline std::string Hex(const std::vector<uint8_t>& Bytes) {
    static const char* Digits = "0123456789abcdef";
    std::string Text;
    for (const uint8_t Byte : Bytes) {
        Text.push_back(Digits[Byte >> 4]);
        Text.push_back(Digits[Byte & 15]);
    }
    return Text;
}

// What a table holds and whether it is sound.
struct TableAccount {
    std::string Text;              // header values, rows, index entries, blob header: one per line
    std::vector<std::string> Faults;  // failed checks (empty: the table checks clean)
    std::vector<TableTestRecord> Rows;
};

// The whole account of an open table, read under its read lock: the header values, every
// active row with its memo, every entry of every index; and the checks: every index tree
// and the page accounting of the index file, every index holding exactly the rows' keys,
// every memo reading back, and no blob block in two chains.
inline TableAccount AccountOf(TOMBRIXTableManager& Table) {
    TableAccount Result;
    std::ostringstream Out;
    Table.ReadLockTable();
    try {
        TOMBRIXDataFile& Data = Table.DataFile();
        TOMBRIXIndexFile& Index = Table.IndexFile();
        const TOMBRIXDataHeader& Header = Data.Header();
        Out << "records " << Header.RecordCount() << " ending " << Header.NextEndingRecord() << " free "
            << Header.NextFreeRecord() << " lastid " << Header.LastRecordID() << " lastsig "
            << Header.LastBlobSignature() << "\n";
        const TOMBRIXFieldDefinition& NoteField = *Table.GetFieldDefinitionByPos(3);
        std::vector<std::set<std::vector<uint8_t>>> RowKeys(Table.IndexCount() + 1u);
        std::set<uint32_t> BlocksSeen;
        uint32_t Active = 0;
        for (uint32_t Number = 1; Number < Header.NextEndingRecord(); ++Number) {
            TOMBRIXRecord* Record = nullptr;
            if (!Table.GetRecord(nullptr, Number, false, rdNone, Record)) {
                Result.Faults.push_back("the table changed under the account");
                break;
            }
            if (Record->GetStatus() != rsActive) {
                Table.PutRecord(Record);
                continue;
            }
            ++Active;
            TableTestRecord Row;
            Row.ID = GetInt32Value(*Table.GetFieldDefinitionByPos(1), Record->Data());
            Row.Name = GetStringValue(*Table.GetFieldDefinitionByPos(2), Record->Data());
            if (Record->Data()[NoteField.Offset()] != 0) {
                const TOMBRIXBlobReference Reference = TOMBRIXBlobReference::Load(Record->Data() + NoteField.Offset() + 1);
                try {
                    TOMBRIXBlobBuffer Blob;
                    Blob.BlockNumber = static_cast<uint32_t>(Reference.BlockNumber);
                    Blob.Signature = Reference.Signature;
                    Blob.Compression = NoteField.Compression();
                    Table.BlobFile().ReadBlob(nullptr, Blob);
                    Row.Note.assign(Blob.Buffer.begin(), Blob.Buffer.end());
                    // The chain's blocks belong to this row alone.
                    uint32_t Block = static_cast<uint32_t>(Reference.BlockNumber);
                    uint32_t Steps = 0;
                    while (Block != 0 && Steps++ < 100000) {
                        if (!BlocksSeen.insert(Block).second) {
                            Result.Faults.push_back("blob block " + std::to_string(Block) + " in two chains (row " +
                                                    std::to_string(Row.ID) + ")");
                            break;
                        }
                        TOMBRIXBlock* Read = Table.GetBlock(nullptr, Block);
                        const uint32_t Next = Read->NextNumber();
                        Table.PutBlock(Read);
                        Block = Next;
                    }
                } catch (const EOMBRIXEngineError& E) {
                    Result.Faults.push_back("memo of row " + std::to_string(Row.ID) + " unreadable: " +
                                            std::to_string(E.ErrorCode()));
                }
            }
            Out << "row " << Number << " rid " << Record->GetID() << " id " << Row.ID << " name " << Row.Name
                << " note " << Row.Note.size() << " " << Row.Note << "\n";
            for (uint32_t Pos = 0; Pos <= Table.IndexCount(); ++Pos) {
                std::vector<uint8_t> Key = KeyOf(Table, Pos, Record->Data());
                Key.resize(Key.size() + 4);
                StoreLE32(Key.data() + Key.size() - 4, Number);
                RowKeys[Pos].insert(Key);
            }
            Result.Rows.push_back(Row);
            Table.PutRecord(Record);
        }
        if (Active != Header.RecordCount())
            Result.Faults.push_back("record count " + std::to_string(Header.RecordCount()) + " but " +
                                    std::to_string(Active) + " active rows");
        for (uint32_t Pos = 0; Pos <= Table.IndexCount(); ++Pos) {
            TOMBRIXIndexCheckReport Report;
            if (!Index.CheckIndexTree(nullptr, Pos, Report))
                Result.Faults.push_back("index " + std::to_string(Pos) + ": " + Report.Problem);
            std::set<std::vector<uint8_t>> Entries;
            TOMBRIXIndexLocation Location;
            Out << "index " << Pos << "\n";
            for (TOMBRIXIndexResult At = Index.FirstEntry(nullptr, Pos, Location); At == irOK;
                 At = Index.NextEntry(nullptr, Pos, Location)) {
                std::vector<uint8_t> Entry = Location.Key;
                Entry.resize(Entry.size() + 4);
                StoreLE32(Entry.data() + Entry.size() - 4, Location.RecordNumber);
                Out << Hex(Location.Key) << " " << Location.RecordNumber << "\n";
                Entries.insert(Entry);
            }
            if (Entries != RowKeys[Pos])
                Result.Faults.push_back("index " + std::to_string(Pos) + " does not hold exactly the rows' keys");
        }
        TOMBRIXIndexCheckReport Pages;
        if (!Index.CheckIndexPages(nullptr, Pages)) Result.Faults.push_back("index pages: " + Pages.Problem);
        if (Table.HasBlobFile()) {
            const TOMBRIXBlobHeader& Blob = Table.GetBlobHeader();
            Out << "blob ending " << Blob.NextEndingBlock() << " free " << Blob.NextFreeBlock() << "\n";
        }
    } catch (const EOMBRIXEngineError& E) {
        Result.Faults.push_back("engine error " + std::to_string(E.ErrorCode()));
    }
    Table.ReadUnlockTable();
    Result.Text = Out.str();
    return Result;
}

// The account of a table of a database opened now (its journals recovered on the way).
inline TableAccount AccountOfTable(TOMBRIXDatabaseManager& Database, const std::string& Name) {
    TOMBRIXTableManager* Table = Database.OpenTable(Name, "", false, false, false, false, false, true);
    TableAccount Result = AccountOf(*Table);
    Database.CloseTable(Table, false, false, false, false);
    return Result;
}

// --- The crash-point scenario -----------------------------------------------------------------

// Two tables, Orders and Items, with rows and memos enough that the scenario's commit splits
// index pages (Orders' primary index leaf is one row short of full, its Name index a few).
inline constexpr int32_t kJournalOrders = 111;
inline constexpr int32_t kJournalItems = 40;

inline std::string OrderName(int32_t ID) {
    std::string Number = std::to_string(ID);
    return "Order" + std::string(Number.size() < 4 ? 4 - Number.size() : 0, '0') + Number;
}

inline void BuildJournalScenario(TOMBRIXDatabaseManager& Database) {
    CreateJournalTable(Database, "Orders");
    CreateJournalTable(Database, "Items");
    TOMBRIXTableManager* Orders = Database.OpenTable("Orders", "", false, false, false, false, false, true);
    TOMBRIXTableManager* Items = Database.OpenTable("Items", "", false, false, false, false, false, true);
    Database.StartTransaction(false, {});
    for (int32_t ID = 1; ID <= kJournalOrders; ++ID) InsertRow(*Orders, {ID, OrderName(ID), NoteFor(ID, 60 + (ID * 37) % 500)});
    for (int32_t ID = 1; ID <= kJournalItems; ++ID) InsertRow(*Items, {ID, "Item" + std::to_string(ID), NoteFor(ID, 30 + ID * 11)});
    Database.CommitTransaction(true, true);
    Database.CloseTable(Items, false, false, false, false);
    Database.CloseTable(Orders, false, false, false, false);
}

// The changes of the scenario's transaction (restricted to both tables, or not): rows
// appended with memos (splitting index pages), rows renamed with longer memos, rows
// deleted, in both tables. The tables are open in Database; the transaction is left open.
inline void ApplyJournalScenario(TOMBRIXDatabaseManager& Database, TOMBRIXTableManager& Orders,
                                 TOMBRIXTableManager& Items, bool Restricted) {
    Database.StartTransaction(false, Restricted ? std::vector<std::string>{"Items", "Orders"} : std::vector<std::string>{});
    for (int32_t ID = 1001; ID <= 1012; ++ID)
        InsertRow(Orders, {ID, OrderName(ID % 100 + 40) + "x", NoteFor(ID, 200 + (ID % 7) * 90)});
    for (const int32_t ID : {5, 17, 33, 64}) UpdateRow(Orders, SlotOfID(Orders, ID), "Renamed" + std::to_string(ID), NoteFor(ID + 5000, 900));
    for (const int32_t ID : {10, 20, 90}) DeleteRow(Orders, SlotOfID(Orders, ID));
    for (int32_t ID = 101; ID <= 105; ++ID) InsertRow(Items, {ID, "Item" + std::to_string(ID), NoteFor(ID, 400)});
    for (const int32_t ID : {3, 30}) UpdateRow(Items, SlotOfID(Items, ID), "Changed" + std::to_string(ID), NoteFor(ID + 7000, 50));
    for (const int32_t ID : {7, 8}) DeleteRow(Items, SlotOfID(Items, ID));
}

}  // namespace ombrix::testing
