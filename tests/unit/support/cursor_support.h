// Helpers shared by the cursor tests, the cursor benchmark and the cursor probe program: the
// "Items" table (several indexes of every kind and a full-text index), rows written and read
// through a cursor, and a session with its database over a scratch directory.
//
// No GoogleTest here: the probe program and the benchmark include it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"
#include "tests/unit/support/table_support.h"

namespace ombrix::testing {

// Field numbers of the Items table.
enum ItemsField : uint16_t {
    ifID = 1,       // Integer, the primary key
    ifName = 2,     // String(20), a case-insensitive index
    ifCode = 3,     // SmallInt, a descending index
    ifAmount = 4,   // Float, descending second field of a compound index
    ifTitle = 5,    // String(40), first field of the compound index; full-text indexed
    ifTag = 6,      // String(10), a unique case-insensitive index
    ifNotes = 7,    // Memo, full-text indexed (only WithNotes)
    ifCounter = 8,  // AutoInc (only WithNotes; else field 7)
};

// Index positions of the Items table.
enum ItemsIndex : uint8_t { ixPrimary = 0, ixName = 1, ixCode = 2, ixTitleAmount = 3, ixTag = 4 };

struct ItemsRow {
    int32_t ID = 0;
    std::string Name;   // empty: blank
    int16_t Code = 0;
    double Amount = 0;
    std::string Title;  // empty: blank
    std::string Tag;    // empty: blank
    std::string Notes;  // empty: blank
    int32_t Counter = 0;  // 0: blank on insert (assigned)
    bool operator==(const ItemsRow&) const = default;
};

inline std::vector<TOMBRIXFieldDefinition> ItemsFields(bool WithNotes) {
    std::vector<TOMBRIXFieldDefinition> Fields;
    Fields.emplace_back(ifID, "ID", dtInteger);
    Fields.emplace_back(ifName, "Name", dtString, stPlain, 20);
    Fields.emplace_back(ifCode, "Code", dtSmallInt);
    Fields.emplace_back(ifAmount, "Amount", dtFloat);
    Fields.emplace_back(ifTitle, "Title", dtString, stPlain, 40);
    Fields.emplace_back(ifTag, "Tag", dtString, stPlain, 10);
    if (WithNotes) Fields.emplace_back(ifNotes, "Notes", dtBlob, stMemo);
    Fields.emplace_back(static_cast<uint16_t>(Fields.size() + 1), "Counter", dtInteger, stAutoInc);
    return Fields;
}

inline TOMBRIXIndexDefinition ItemsIndexDefinition(const std::string& Name, const std::vector<uint16_t>& Fields,
                                                   bool Unique, bool CaseInsensitive, const std::vector<bool>& Descending,
                                                   uint8_t Compression) {
    TOMBRIXIndexDefinition Definition;
    Definition.SetIndexName(Name);
    Definition.SetKeyUnique(Unique);
    Definition.SetKeyCaseInsensitive(CaseInsensitive);
    Definition.SetKeyCompressionType(Compression);
    for (size_t I = 0; I < Fields.size(); ++I) Definition.AddKeyField(Fields[I], I < Descending.size() && Descending[I]);
    return Definition;
}

// Creates the Items table (closed afterwards). Page size 1024 makes trees deep quickly.
inline void CreateItemsTable(TOMBRIXDatabaseManager& Database, const std::string& Name, bool WithNotes = true,
                             uint32_t IndexPageSize = 1024, uint32_t LocaleID = 0, bool Indexes = true) {
    std::vector<TOMBRIXIndexDefinition> Definitions;
    Definitions.push_back(ItemsIndexDefinition("", {ifID}, true, false, {}, 0));
    if (Indexes) {
        Definitions.push_back(ItemsIndexDefinition("ByName", {ifName}, false, true, {}, 3));
        Definitions.push_back(ItemsIndexDefinition("ByCode", {ifCode}, false, false, {true}, 0));
        Definitions.push_back(ItemsIndexDefinition("ByTitleAmount", {ifTitle, ifAmount}, false, false, {false, true}, 2));
        Definitions.push_back(ItemsIndexDefinition("ByTag", {ifTag}, true, true, {}, 1));
    }
    const uint16_t Secondary = static_cast<uint16_t>(Definitions.size() - 1);
    Definitions.resize(OMBRIX_TEXT_INDEX_POS + 1);
    Definitions[OMBRIX_TEXT_INDEX_POS] =
        TOMBRIXIndexDefinition::TextIndex(WithNotes ? std::vector<uint16_t>{ifTitle, ifNotes} : std::vector<uint16_t>{ifTitle});
    TOMBRIXTableManager* Table =
        Database.CreateTable(Name, LocaleID, 1, 0, false, "", "Items " + Name, IndexPageSize, 128, 0,
                             ItemsFields(WithNotes), Secondary, Definitions, false, false, false);
    Database.CloseTable(Table, false, false, false, false);
}

// A cursor on a table of Database, open.
inline TOMBRIXCursor* OpenCursor(TOMBRIXDatabaseManager& Database, const std::string& Table, bool Exclusive = false) {
    TOMBRIXCursor* Cursor = TOMBRIXCursor::Create(Database);
    try {
        Cursor->SetTableName(Table);
        Cursor->SetExclusive(Exclusive);
        Cursor->OpenCursor();
    } catch (...) {
        Cursor->Free();
        throw;
    }
    return Cursor;
}

inline uint16_t CounterField(const TOMBRIXCursor& Cursor) {
    return Cursor.FieldCount() >= 8 ? static_cast<uint16_t>(ifCounter) : static_cast<uint16_t>(7);
}

// Writes a row's values into a record buffer through the cursor's field writers (Notes
// through an open BLOB value, which the next post writes).
inline void PutItemsRow(TOMBRIXCursor& Cursor, uint8_t* Record, const ItemsRow& Row) {
    Cursor.PutField(ifID, Record, &Row.ID);
    Cursor.PutField(ifName, Record, Row.Name.empty() ? nullptr : Row.Name.c_str());
    Cursor.PutField(ifCode, Record, &Row.Code);
    Cursor.PutField(ifAmount, Record, &Row.Amount);
    Cursor.PutField(ifTitle, Record, Row.Title.empty() ? nullptr : Row.Title.c_str());
    Cursor.PutField(ifTag, Record, Row.Tag.empty() ? nullptr : Row.Tag.c_str());
    if (Cursor.FieldCount() >= 8) {
        uint32_t Size = 0;
        Cursor.OpenBlob(ifNotes, Record, OMBRIX_BLOB_MODE_READWRITE, true, false, Size);
        Cursor.TruncateBlob(ifNotes, Record, 0);
        if (!Row.Notes.empty())
            Cursor.PutBlob(ifNotes, Record, 0, Row.Notes.data(), static_cast<uint32_t>(Row.Notes.size()));
    }
    Cursor.PutField(CounterField(Cursor), Record, Row.Counter == 0 ? nullptr : &Row.Counter);
}

// Writes the fields of a row that indexes use (no BLOB values) into a record buffer.
inline void PutKeyFields(TOMBRIXCursor& Cursor, uint8_t* Record, const ItemsRow& Row) {
    Cursor.PutField(ifID, Record, &Row.ID);
    Cursor.PutField(ifName, Record, Row.Name.empty() ? nullptr : Row.Name.c_str());
    Cursor.PutField(ifCode, Record, &Row.Code);
    Cursor.PutField(ifAmount, Record, &Row.Amount);
    Cursor.PutField(ifTitle, Record, Row.Title.empty() ? nullptr : Row.Title.c_str());
    Cursor.PutField(ifTag, Record, Row.Tag.empty() ? nullptr : Row.Tag.c_str());
}

// Reads a row from a record buffer (Notes opened, read and freed again).
inline ItemsRow GetItemsRow(TOMBRIXCursor& Cursor, const uint8_t* Record) {
    ItemsRow Row;
    Cursor.GetField(ifID, Record, &Row.ID);
    char Text[64] = {};
    if (!Cursor.GetField(ifName, Record, Text)) Row.Name = Text;
    Cursor.GetField(ifCode, Record, &Row.Code);
    Cursor.GetField(ifAmount, Record, &Row.Amount);
    std::memset(Text, 0, sizeof(Text));
    if (!Cursor.GetField(ifTitle, Record, Text)) Row.Title = Text;
    std::memset(Text, 0, sizeof(Text));
    if (!Cursor.GetField(ifTag, Record, Text)) Row.Tag = Text;
    if (Cursor.FieldCount() >= 8) {
        std::vector<uint8_t> Copy(Record, Record + Cursor.RecordSize());
        uint32_t Size = 0;
        Cursor.OpenBlob(ifNotes, Copy.data(), OMBRIX_BLOB_MODE_READ, true, false, Size);
        Row.Notes.resize(Size);
        uint32_t Read = 0;
        if (Size > 0) Cursor.GetBlob(ifNotes, Copy.data(), 0, Row.Notes.data(), Size, Read);
        Cursor.FreeBlob(ifNotes, Copy.data());
    }
    Cursor.GetField(CounterField(Cursor), Record, &Row.Counter);
    return Row;
}

// The row of ID in a given version: every field says the version, so that a record read whole
// can be told from one put together from two versions.
inline ItemsRow VersionedRow(int32_t ID, int32_t Version) {
    ItemsRow Row;
    Row.ID = ID;
    Row.Name = "n" + std::to_string(ID) + "v" + std::to_string(Version);
    Row.Code = static_cast<int16_t>(Version % 1000);
    Row.Amount = Version;
    Row.Title = "title v" + std::to_string(Version);
    Row.Tag = "t" + std::to_string(ID);
    for (int I = 0; I < 20; ++I) Row.Notes += "note " + std::to_string(ID) + " " + std::to_string(Version) + ";";
    return Row;
}

// What is wrong with a record of versioned rows (empty when nothing): its fields must all
// name one version, its stored hash must be its own, and its memo (which may be newer than
// the record when another process rewrote it meanwhile) must be a note of its ID.
inline std::string VersionedRowProblem(TOMBRIXCursor& Cursor, const uint8_t* Record) {
    const ItemsRow Row = GetItemsRow(Cursor, Record);
    const int32_t Version = static_cast<int32_t>(Row.Amount);
    ItemsRow Expected = VersionedRow(Row.ID, Version);
    if (Row.Name != Expected.Name || Row.Code != Expected.Code || Row.Title != Expected.Title || Row.Tag != Expected.Tag)
        return "torn record " + std::to_string(Row.ID) + ": " + Row.Name + " / " + Row.Title;
    if (Cursor.CalcRecordHash(Record) != TOMBRIXCursor::GetRecordHash(Record))
        return "record " + std::to_string(Row.ID) + " does not match its hash";
    const std::string Prefix = "note " + std::to_string(Row.ID) + " ";
    if (Row.Notes.rfind(Prefix, 0) != 0 || Row.Notes.size() < 100)
        return "record " + std::to_string(Row.ID) + " has a foreign note: " + Row.Notes.substr(0, 30);
    return {};
}

// Inserts a row; answers the stored record number.
inline uint32_t AppendItemsRow(TOMBRIXCursor& Cursor, const ItemsRow& Row) {
    std::vector<uint8_t> Record(Cursor.RecordSize());
    Cursor.InitRecord(Record.data());
    PutItemsRow(Cursor, Record.data(), Row);
    try {
        Cursor.AppendRecord(Record.data());
    } catch (...) {
        Cursor.CancelAllBlobs(Record.data());
        Cursor.FreeAllBlobs();
        throw;
    }
    return TOMBRIXCursor::GetRecordNo(Record.data());
}

// Every row in the active order, read forward.
inline std::vector<ItemsRow> ScanItems(TOMBRIXCursor& Cursor) {
    std::vector<ItemsRow> Rows;
    std::vector<uint8_t> Record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == OMBRIX_NONE) Rows.push_back(GetItemsRow(Cursor, Record.data()));
    return Rows;
}

// The Items table with the rows VersionedRow(I, I) for I = 1 ... Count.
inline void CreateItemsTableWithRows(TOMBRIXDatabaseManager& Database, const std::string& Name, int32_t Count) {
    CreateItemsTable(Database, Name);
    TOMBRIXCursor* Cursor = OpenCursor(Database, Name);
    try {
        for (int32_t I = 1; I <= Count; ++I) AppendItemsRow(*Cursor, VersionedRow(I, I));
    } catch (...) {
        Cursor->Free();
        throw;
    }
    Cursor->Free();
}

// Whether a line of a maintenance log holds Part.
inline bool LogHolds(const std::vector<std::string>& Log, const std::string& Part) {
    for (const std::string& Line : Log)
        if (Line.find(Part) != std::string::npos) return true;
    return false;
}

}  // namespace ombrix::testing
