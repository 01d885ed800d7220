// Whole-table operations on the Items table: optimize, alter in its three ways, index
// creation over duplicates, the definition checks of create, and a rewrite that meets a full
// disk midway.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_file.h"
#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_table_maintenance.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/table/ombrix_table_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_files_support.h"
#include "unit/support/cursor_support.h"
#include "unit/support/file_bytes.h"

namespace ombrix {
namespace {

using testing::ItemsRow;
using testing::Raised;

class CursorMaintenance : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        testing::CreateItemsTableWithRows(*Database, "Items", 60);
    }

    // Every row with its record ID, in primary order.
    std::vector<std::pair<int32_t, ItemsRow>> Rows(const std::string& Table = "Items") {
        TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, Table);
        std::vector<std::pair<int32_t, ItemsRow>> Result;
        std::vector<uint8_t> Record(Cursor->RecordSize());
        Cursor->SetToBegin();
        while (Cursor->GetNextRecord(Record.data()) == OMBRIX_NONE)
            Result.emplace_back(TOMBRIXCursor::GetRecordID(Record.data()), testing::GetItemsRow(*Cursor, Record.data()));
        Cursor->Free();
        return Result;
    }

    void DeleteIDs(const std::vector<int32_t>& IDs) {
        TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
        std::vector<uint8_t> Record(Cursor->RecordSize());
        for (int32_t ID : IDs) {
            Cursor->InitRecord(Record.data());
            Cursor->PutField(testing::ifID, Record.data(), &ID);
            ASSERT_TRUE(Cursor->Find(false, Record.data(), 0, false, 0, Record.data()));
            Cursor->DeleteRecord(Record.data());
        }
        Cursor->Free();
    }

    std::vector<std::string> Files() const {
        std::vector<std::string> Names;
        for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
            Names.push_back(Entry.path().filename().string());
        std::sort(Names.begin(), Names.end());
        return Names;
    }

    bool HasFile(const std::string& Extension) const {
        const std::string Name = "Items" + Extension;
        const std::vector<std::string> Names = Files();
        return std::find(Names.begin(), Names.end(), Name) != Names.end();
    }

    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"Maintenance"};
    TOMBRIXDatabaseManager* Database = nullptr;
};

TEST_F(CursorMaintenance, OptimizeDropsFreeSlotsAndKeepsRecordIDs) {
    DeleteIDs({3, 10, 11, 40});
    const auto Before = Rows();
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
    const int32_t LastID = Cursor->TableManager()->LastRecordID();
    const uint32_t SlotsBefore = Cursor->TableManager()->PhysicalRecordsUsed();
    Cursor->Free();
    std::vector<uint8_t> Percents;
    TOMBRIXMaintenanceEvents Events;
    Events.OnProgress = [&](uint8_t P) { Percents.push_back(P); };

    EXPECT_EQ(OMBRIXOptimizeTable(*Database, "Items", "ByName", false, Events), 57);

    EXPECT_EQ(SlotsBefore, 60u);
    EXPECT_EQ(Rows(), Before);
    Cursor = testing::OpenCursor(*Database, "Items");
    EXPECT_EQ(Cursor->TableManager()->PhysicalRecordsUsed(), 56u);
    EXPECT_EQ(Cursor->TableManager()->LastRecordID(), LastID);
    EXPECT_EQ(Cursor->TableManager()->NextFreeRecordNumber(), 57u);
    // The records lie in the order of the index asked for.
    std::vector<uint8_t> Record(Cursor->RecordSize());
    Cursor->SetIndexName("ByName");
    std::vector<uint32_t> Slots;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == OMBRIX_NONE) Slots.push_back(TOMBRIXCursor::GetRecordNo(Record.data()));
    EXPECT_TRUE(std::is_sorted(Slots.begin(), Slots.end()));
    // A new record takes the next record ID.
    testing::AppendItemsRow(*Cursor, testing::VersionedRow(100, 100));
    Cursor->SetIndexPos(0);
    Cursor->SetToEnd();
    ASSERT_EQ(Cursor->GetPriorRecord(Record.data()), OMBRIX_NONE);
    EXPECT_EQ(TOMBRIXCursor::GetRecordID(Record.data()), LastID + 1);
    Cursor->Free();
    EXPECT_TRUE(HasFile(Engine().DataBackupExtension));
    EXPECT_TRUE(HasFile(Engine().IndexBackupExtension));
    ASSERT_FALSE(Percents.empty());
    EXPECT_EQ(Percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(Percents.begin(), Percents.end()));
    // The verification finds the new files sound, and so do the format readers.
    EXPECT_TRUE(OMBRIXRepairTable(*Database, "Items", {.VerifyOnly = true}));
    Database->CloseUnusedTables();
    testing::VerifyItemsFiles(Dir / "Items", [&](const ItemsRow& Row, int32_t ID) {
        if (Row.ID == 100) return ID == LastID + 1;
        ItemsRow Expected = testing::VersionedRow(ID, ID);
        Expected.Counter = ID;
        return Row == Expected;
    }, 57, LastID + 1);
}

TEST_F(CursorMaintenance, OperationsNeedTheTableToThemselves) {
    TOMBRIXSessionManager Other{"Other"};
    Other.SetLockRetries(1);
    Other.SetLockWait(1);
    TOMBRIXDatabaseManager* OtherDatabase = Other.OpenDatabase("", Dir.Path().string(), false);
    TOMBRIXCursor* Reader = testing::OpenCursor(*OtherDatabase, "Items");
    const std::vector<std::string> FilesBefore = Files();
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(*Database, "Items");
    S.Fields[2].SetDefault("1");
    EXPECT_EQ(Raised([&] { OMBRIXOptimizeTable(*Database, "Items", "", true); }).Code, OMBRIX_OSEACCES);
    EXPECT_EQ(Raised([&] { OMBRIXAlterTable(*Database, "Items", S, true); }).Code, OMBRIX_OSEACCES);
    EXPECT_EQ(Raised([&] { OMBRIXRepairTable(*Database, "Items", {}); }).Code, OMBRIX_OSEACCES);
    EXPECT_EQ(Files(), FilesBefore);
    EXPECT_EQ(testing::ScanItems(*Reader).size(), 60u);
    Reader->Free();
}

TEST_F(CursorMaintenance, AlterNameOnlyIsInPlace) {
    const auto Before = Rows();
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(*Database, "Items");
    S.Fields[1].SetFieldName("Label");
    S.Fields[1].SetDescription("the label");
    S.SecondaryIndexes[0].SetIndexName("ByLabel");
    const std::vector<std::string> FilesBefore = Files();

    EXPECT_EQ(OMBRIXAlterTable(*Database, "Items", S, false), akInPlace);

    EXPECT_EQ(Files(), FilesBefore);
    EXPECT_EQ(Rows(), Before);
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
    EXPECT_TRUE(Cursor->FieldExists("Label"));
    EXPECT_FALSE(Cursor->FieldExists("Name"));
    EXPECT_EQ(Cursor->GetFieldDefinitionByName("Label")->Description(), "the label");
    Cursor->SetIndexName("ByLabel");
    EXPECT_EQ(Cursor->GetRecordCount(), 60);
    Cursor->Free();
}

TEST_F(CursorMaintenance, AlterDefaultChangeRewrites) {
    const auto Before = Rows();
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(*Database, "Items");
    S.Fields[2].SetDefault("7");
    EXPECT_EQ(OMBRIXAlterTable(*Database, "Items", S, false), akRewrite);
    EXPECT_EQ(Rows(), Before);
    EXPECT_TRUE(HasFile(Engine().DataBackupExtension));
}

TEST_F(CursorMaintenance, AlterAddsDropsRenamesAndRetypesKeepingEveryRow) {
    const auto Before = Rows();
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(*Database, "Items");
    // Code (SmallInt) becomes a String(8), Title is renamed, Tag is dropped with its index,
    // a new Integer field with a default comes at the end, and an index over the new Code
    // is added.
    S.Fields[2] = TOMBRIXFieldDefinition(testing::ifCode, "Code", dtString, stPlain, 8);
    S.Fields[4].SetFieldName("Heading");
    S.Fields.erase(S.Fields.begin() + 5);
    TOMBRIXFieldDefinition Extra(50, "Extra", dtInteger);
    Extra.SetDefault("42");
    S.Fields.push_back(Extra);
    S.SecondaryIndexes.erase(S.SecondaryIndexes.begin() + 3);  // ByTag
    S.SecondaryIndexes.push_back(testing::ItemsIndexDefinition("ByCodeText", {testing::ifCode}, false, false, {}, 0));
    std::vector<std::string> Dropped;
    TOMBRIXMaintenanceEvents Events;
    Events.OnDataLost = [&](TOMBRIXCursor*, TDataLossCause Cause, const std::string& Context, bool& Continue, bool&) {
        EXPECT_EQ(Cause, dlFieldDeletion);
        Dropped.push_back(Context);
        Continue = true;
    };

    EXPECT_EQ(OMBRIXAlterTable(*Database, "Items", S, true, Events), akRewrite);

    // One report per row that had a Tag.
    EXPECT_EQ(Dropped.size(), 60u);
    EXPECT_TRUE(std::all_of(Dropped.begin(), Dropped.end(), [](const std::string& F) { return F == "Tag"; }));
    EXPECT_FALSE(HasFile(Engine().DataBackupExtension));
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
    ASSERT_EQ(Cursor->FieldCount(), 8);
    const uint16_t CodeField = Cursor->GetFieldDefinitionByName("Code")->FieldNum();
    const uint16_t HeadingField = Cursor->GetFieldDefinitionByName("Heading")->FieldNum();
    const uint16_t ExtraField = Cursor->GetFieldDefinitionByName("Extra")->FieldNum();
    const uint16_t NotesField = Cursor->GetFieldDefinitionByName("Notes")->FieldNum();
    std::vector<uint8_t> Record(Cursor->RecordSize());
    size_t I = 0;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == OMBRIX_NONE) {
        ASSERT_LT(I, Before.size());
        const ItemsRow& Old = Before[I].second;
        EXPECT_EQ(TOMBRIXCursor::GetRecordID(Record.data()), Before[I].first);
        char Text[64] = {};
        ASSERT_FALSE(Cursor->GetField(CodeField, Record.data(), Text));
        EXPECT_EQ(std::string(Text), std::to_string(Old.Code));
        std::fill(std::begin(Text), std::end(Text), 0);
        ASSERT_FALSE(Cursor->GetField(HeadingField, Record.data(), Text));
        EXPECT_EQ(std::string(Text), Old.Title);
        int32_t ExtraValue = 0;
        ASSERT_FALSE(Cursor->GetField(ExtraField, Record.data(), &ExtraValue));
        EXPECT_EQ(ExtraValue, 42);
        uint32_t Size = 0;
        Cursor->OpenBlob(NotesField, Record.data(), OMBRIX_BLOB_MODE_READ, true, false, Size);
        std::string Notes(Size, '\0');
        uint32_t Read = 0;
        Cursor->GetBlob(NotesField, Record.data(), 0, Notes.data(), Size, Read);
        Cursor->FreeBlob(NotesField, Record.data());
        EXPECT_EQ(Notes, Old.Notes);
        ++I;
    }
    EXPECT_EQ(I, Before.size());
    Cursor->SetIndexName("ByCodeText");
    EXPECT_EQ(Cursor->GetRecordCount(), 60);
    Cursor->Free();
    EXPECT_TRUE(OMBRIXRepairTable(*Database, "Items", {.VerifyOnly = true}));
}

TEST_F(CursorMaintenance, AlterConversionLossesAreReportedAndCanAbandon) {
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
    ItemsRow Numeric = testing::VersionedRow(200, 1);
    Numeric.Name = "12345";
    testing::AppendItemsRow(*Cursor, Numeric);
    Cursor->Free();
    const auto Before = Rows();
    const std::vector<std::string> FilesBefore = Files();
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(*Database, "Items");
    S.Fields[1] = TOMBRIXFieldDefinition(testing::ifName, "Name", dtInteger);
    S.SecondaryIndexes.erase(S.SecondaryIndexes.begin());  // ByName was case-insensitive text

    // Abandoned at the first loss: the table stays as it was.
    TOMBRIXMaintenanceEvents Abandon;
    int Calls = 0;
    Abandon.OnDataLost = [&](TOMBRIXCursor*, TDataLossCause Cause, const std::string& Context, bool& Continue, bool&) {
        ++Calls;
        EXPECT_EQ(Cause, dlFieldConversion);
        EXPECT_EQ(Context, "Name");
        Continue = false;
    };
    EXPECT_EQ(OMBRIXAlterTable(*Database, "Items", S, true, Abandon), akNothing);
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Rows(), Before);
    EXPECT_EQ(Files(), FilesBefore);  // no temporary table left

    // Going on: the values that are no number become blank, once asked thanks to StopAsking.
    TOMBRIXMaintenanceEvents GoOn;
    Calls = 0;
    GoOn.OnDataLost = [&](TOMBRIXCursor*, TDataLossCause, const std::string&, bool& Continue, bool& StopAsking) {
        ++Calls;
        Continue = true;
        StopAsking = true;
    };
    EXPECT_EQ(OMBRIXAlterTable(*Database, "Items", S, true, GoOn), akRewrite);
    EXPECT_EQ(Calls, 1);
    Cursor = testing::OpenCursor(*Database, "Items");
    std::vector<uint8_t> Record(Cursor->RecordSize());
    int Blank = 0;
    int32_t Kept = 0;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == OMBRIX_NONE) {
        int32_t Value = 0;
        if (Cursor->GetField(testing::ifName, Record.data(), &Value)) ++Blank;
        else Kept = Value;
    }
    EXPECT_EQ(Blank, 60);
    EXPECT_EQ(Kept, 12345);
    Cursor->Free();
}

TEST_F(CursorMaintenance, RewriteLeavesOutRecordsThatBreakTheNewRules) {
    // Rows 1 ... 5 lose their name; rows 10 and 11 share a code.
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
    std::vector<uint8_t> Record(Cursor->RecordSize());
    for (int32_t ID : {1, 2, 3, 4, 5, 10, 11}) {
        Cursor->InitRecord(Record.data());
        Cursor->PutField(testing::ifID, Record.data(), &ID);
        ASSERT_TRUE(Cursor->Find(false, Record.data(), 0, false, 0, Record.data()));
        if (ID <= 5) {
            Cursor->PutField(testing::ifName, Record.data(), nullptr);
        } else {
            const int16_t Code = 999;
            Cursor->PutField(testing::ifCode, Record.data(), &Code);
        }
        Cursor->ModifyRecord(Record.data());
    }
    Cursor->Free();
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(*Database, "Items");
    S.Fields[1].SetRequired(true);
    S.SecondaryIndexes[1].SetKeyUnique(true);  // ByCode
    std::vector<std::pair<TDataLossCause, std::string>> Losses;
    TOMBRIXMaintenanceEvents Events;
    Events.OnDataLost = [&](TOMBRIXCursor*, TDataLossCause Cause, const std::string& Context, bool& Continue, bool&) {
        Losses.emplace_back(Cause, Context);
        Continue = true;
    };
    EXPECT_EQ(OMBRIXAlterTable(*Database, "Items", S, true, Events), akRewrite);
    ASSERT_EQ(Losses.size(), 6u);
    for (size_t I = 0; I < 5; ++I) EXPECT_EQ(Losses[I], std::make_pair(dlValidityCheckFail, std::string("Name")));
    EXPECT_EQ(Losses[5], std::make_pair(dlKeyViolation, std::string("ByCode")));
    const auto After = Rows();
    ASSERT_EQ(After.size(), 54u);
    EXPECT_EQ(After.front().second.ID, 6);
    EXPECT_TRUE(std::none_of(After.begin(), After.end(), [](const auto& Row) { return Row.second.ID == 11; }));
}

TEST_F(CursorMaintenance, DropAndRenameCheckTheHeaderFirst) {
    OMBRIXCopyTable(*Database, "Items", nullptr, "Spare", true, true);
    OMBRIXRenameTable(*Database, "Spare", "Moved");
    EXPECT_FALSE(Database->TableExists("Spare", false, false));
    EXPECT_EQ(Rows("Moved"), Rows());
    // A data file that is not one of this engine's.
    testing::WriteFileBytes(Dir / ("Moved" + Engine().DataExtension), false, 9, std::vector<uint8_t>(16, 0x11));
    EXPECT_EQ(Raised([&] { OMBRIXDeleteTable(*Database, "Moved"); }).Code, OMBRIX_BADSIGNATURE);
    EXPECT_EQ(Raised([&] { OMBRIXRenameTable(*Database, "Moved", "Again"); }).Code, OMBRIX_BADSIGNATURE);
    EXPECT_TRUE(Database->TableExists("Moved", false, false));
    OMBRIXDeleteTable(*Database, "Items");
    EXPECT_FALSE(Database->TableExists("Items", false, false));
}

TEST_F(CursorMaintenance, IndexChangesRebuildOnlyTheIndexFile) {
    const auto Before = Rows();
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(*Database, "Items");
    S.SecondaryIndexes.push_back(testing::ItemsIndexDefinition("ByAmount", {testing::ifAmount}, false, false, {true}, 2));
    EXPECT_EQ(OMBRIXAlterTable(*Database, "Items", S, false), akIndexRebuild);
    EXPECT_TRUE(HasFile(Engine().IndexBackupExtension));
    EXPECT_FALSE(HasFile(Engine().DataBackupExtension));
    EXPECT_EQ(Rows(), Before);
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
    Cursor->SetIndexName("ByAmount");
    std::vector<ItemsRow> Descending = testing::ScanItems(*Cursor);
    ASSERT_EQ(Descending.size(), 60u);
    EXPECT_EQ(Descending.front().ID, 60);
    EXPECT_EQ(Descending.back().ID, 1);
    Cursor->Free();

    OMBRIXDeleteIndex(*Database, "Items", "ByCode");
    Cursor = testing::OpenCursor(*Database, "Items");
    EXPECT_EQ(Raised([&] { Cursor->SetIndexName("ByCode"); }).Code, OMBRIX_INVALIDINDEXNAME);
    Cursor->SetIndexName("ByAmount");
    EXPECT_EQ(Cursor->GetRecordCount(), 60);
    Cursor->Free();
    EXPECT_TRUE(OMBRIXRepairTable(*Database, "Items", {.VerifyOnly = true}));
    Database->CloseUnusedTables();
    OMBRIXDeleteAllIndexes(*Database, "Items");
    Cursor = testing::OpenCursor(*Database, "Items");
    EXPECT_EQ(Cursor->IndexCount(), 0);
    EXPECT_TRUE(Cursor->AutoPrimaryIndex());
    EXPECT_EQ(testing::ScanItems(*Cursor).size(), 60u);
    Cursor->Free();
    Database->CloseUnusedTables();
    testing::VerifyItemsFiles(Dir / "Items", [&](const ItemsRow& Row, int32_t ID) {
        ItemsRow Expected = testing::VersionedRow(ID, ID);
        Expected.Counter = ID;
        return Row == Expected;
    }, 60, 60);
}

TEST_F(CursorMaintenance, UniqueIndexOverDuplicatesFailsOrDeletesTheLaterOnes) {
    const std::string IndexFile = Dir / ("Items" + Engine().IndexExtension);
    const std::vector<uint8_t> IndexBefore = testing::ReadDiskFile(IndexFile);
    // Title holds the version, which equals the ID: make two pairs of duplicates.
    TOMBRIXIndexDefinition ByCode = testing::ItemsIndexDefinition("UCode", {testing::ifCode}, true, false, {}, 0);
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
    std::vector<uint8_t> Record(Cursor->RecordSize());
    for (int32_t ID : {20, 30}) {
        Cursor->InitRecord(Record.data());
        Cursor->PutField(testing::ifID, Record.data(), &ID);
        ASSERT_TRUE(Cursor->Find(false, Record.data(), 0, false, 0, Record.data()));
        const int16_t Code = 5;
        Cursor->PutField(testing::ifCode, Record.data(), &Code);
        Cursor->ModifyRecord(Record.data());
    }
    Cursor->Free();
    const std::vector<uint8_t> IndexAfterEdit = testing::ReadDiskFile(IndexFile);
    ASSERT_NE(IndexAfterEdit, IndexBefore);

    EXPECT_EQ(Raised([&] { OMBRIXAddIndex(*Database, "Items", ByCode, false); }).Code, OMBRIX_KEYVIOL);
    EXPECT_EQ(testing::ReadDiskFile(IndexFile), IndexAfterEdit);
    EXPECT_EQ(Rows().size(), 60u);

    // Through ALTER the duplicates go to the data-lost handler; abandoning keeps everything.
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(*Database, "Items");
    S.SecondaryIndexes.push_back(ByCode);
    std::vector<std::string> Contexts;
    TOMBRIXMaintenanceEvents Abandon;
    Abandon.OnDataLost = [&](TOMBRIXCursor*, TDataLossCause Cause, const std::string& Context, bool& Continue, bool&) {
        EXPECT_EQ(Cause, dlKeyViolation);
        Contexts.push_back(Context);
        Continue = false;
    };
    EXPECT_EQ(OMBRIXAlterTable(*Database, "Items", S, true, Abandon), akNothing);
    EXPECT_EQ(Contexts, std::vector<std::string>{"UCode"});
    EXPECT_EQ(testing::ReadDiskFile(IndexFile), IndexAfterEdit);
    EXPECT_EQ(Rows().size(), 60u);
    // So they do when the index is added on its own.
    OMBRIXAddIndex(*Database, "Items", ByCode, false, Abandon);
    EXPECT_EQ(Contexts, (std::vector<std::string>{"UCode", "UCode"}));
    EXPECT_EQ(testing::ReadDiskFile(IndexFile), IndexAfterEdit);
    EXPECT_EQ(Rows().size(), 60u);

    OMBRIXAddIndex(*Database, "Items", ByCode, true);
    const auto After = Rows();
    ASSERT_EQ(After.size(), 58u);  // 5 stays, 20 and 30 (later slots with Code 5) go
    for (const auto& Row : After) EXPECT_TRUE(Row.second.ID != 20 && Row.second.ID != 30);
    EXPECT_TRUE(OMBRIXRepairTable(*Database, "Items", {.VerifyOnly = true}));
}

struct CreateCase {
    const char* Name;
    std::function<void(TOMBRIXTableStructure&)> Change;
    uint16_t Code;
};

TEST_F(CursorMaintenance, CreateChecksEveryDefinition) {
    auto Base = [] {
        TOMBRIXTableStructure S;
        S.Fields.emplace_back(1, "A", dtInteger);
        S.Fields.emplace_back(2, "B", dtString, stPlain, 20);
        S.Fields.emplace_back(3, "M", dtBlob, stMemo);
        S.PrimaryIndex = testing::ItemsIndexDefinition("", {1}, true, false, {}, 0);
        S.SecondaryIndexes.push_back(testing::ItemsIndexDefinition("ByB", {2}, false, false, {}, 0));
        return S;
    };
    const CreateCase Cases[] = {
        {"page 1000", [](TOMBRIXTableStructure& S) { S.IndexPageSize = 1000; }, OMBRIX_INDEXLIMIT},
        {"page 1020", [](TOMBRIXTableStructure& S) { S.IndexPageSize = 1020; }, 0},
        {"password", [](TOMBRIXTableStructure& S) { S.Encrypted = true; S.Password = "  "; }, OMBRIX_INVALIDPASSWORD},
        {"no fields", [](TOMBRIXTableStructure& S) { S.Fields.clear(); }, OMBRIX_FLDLIMIT},
        {"block 32", [](TOMBRIXTableStructure& S) { S.BlobBlockSize = 32; }, OMBRIX_BLOBLIMIT},
        {"RecordID", [](TOMBRIXTableStructure& S) { S.Fields[1].SetFieldName("recordid"); }, OMBRIX_INVALIDFIELDNAME},
        {"twice", [](TOMBRIXTableStructure& S) { S.Fields[1].SetFieldName("a"); }, OMBRIX_INVALIDFIELDNAME},
        {"digit", [](TOMBRIXTableStructure& S) { S.Fields[1].SetFieldName("1B"); }, OMBRIX_INVALIDFIELDNAME},
        {"length", [](TOMBRIXTableStructure& S) { S.Fields[1].SetLength(513); }, OMBRIX_INVALIDFLDTYPE},
        {"number", [](TOMBRIXTableStructure& S) { S.Fields[1].SetFieldNum(1); }, OMBRIX_INVALIDFLDTYPE},
        {"default", [](TOMBRIXTableStructure& S) { S.Fields[0].SetDefault("abc"); }, OMBRIX_INVALIDVCHKSTRUCT},
        {"index name", [](TOMBRIXTableStructure& S) { S.SecondaryIndexes[0].SetIndexName("9x"); }, OMBRIX_INVALIDINDEXNAME},
        {"index twice",
         [](TOMBRIXTableStructure& S) { S.SecondaryIndexes.push_back(S.SecondaryIndexes[0]); }, OMBRIX_INDEXEXISTS},
        {"key field",
         [](TOMBRIXTableStructure& S) { S.SecondaryIndexes[0].SetKeyField(0, 9); }, OMBRIX_INVALIDIDXDESC},
        {"blob key",
         [](TOMBRIXTableStructure& S) { S.SecondaryIndexes[0].SetKeyField(0, 3); }, OMBRIX_SEARCHCOLREQD},
    };
    int N = 0;
    for (const CreateCase& Case : Cases) {
        TOMBRIXTableStructure S = Base();
        Case.Change(S);
        const std::string Name = "T" + std::to_string(N++);
        EXPECT_EQ(Raised([&] { OMBRIXCreateTable(*Database, Name, S, false); }).Code, Case.Code) << Case.Name;
        EXPECT_EQ(Database->TableExists(Name, false, false), Case.Code == 0) << Case.Name;
    }
    EXPECT_EQ(Raised([&] { OMBRIXCreateTable(*Database, "T1", Base(), false); }).Code, OMBRIX_TABLEEXISTS);
    OMBRIXCreateTable(*Database, "T1", Base(), true);
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "T1");
    EXPECT_EQ(Cursor->TableManager()->DataFile().IndexPageSize(), 4096u);
    Cursor->Free();
}

TEST_F(CursorMaintenance, CopyTableCopiesStructureAndData) {
    const auto Before = Rows();
    OMBRIXCopyTable(*Database, "Items", nullptr, "Copy", true, true);
    EXPECT_EQ(Rows("Copy"), Before);
    OMBRIXCopyTable(*Database, "Items", nullptr, "Shape", false, false);
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Shape");
    EXPECT_EQ(Cursor->GetRecordCount(), 0);
    EXPECT_EQ(Cursor->IndexCount(), 0);
    EXPECT_TRUE(Cursor->AutoPrimaryIndex());
    Cursor->Free();
}

TEST_F(CursorMaintenance, CopyIntoAnotherDatabase) {
    testing::ScratchDirectory Other;
    TOMBRIXDatabaseManager* Target = Session.OpenDatabase("", Other.Path().string(), false);
    const auto Before = Rows();
    OMBRIXCopyTable(*Database, "Items", Target, "Items", true, true);
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Target, "Items");
    std::vector<ItemsRow> Copied = testing::ScanItems(*Cursor);
    Cursor->Free();
    ASSERT_EQ(Copied.size(), Before.size());
    for (size_t I = 0; I < Copied.size(); ++I) EXPECT_EQ(Copied[I], Before[I].second);
    EXPECT_EQ(Raised([&] { OMBRIXCopyTable(*Database, "Items", Target, "Items", true, true); }).Code, OMBRIX_TABLEEXISTS);
}

TEST_F(CursorMaintenance, InMemoryTablesAreRewrittenInMemory) {
    TOMBRIXDatabaseManager* Memory = Session.OpenDatabase("Memory", "", false);
    testing::CreateItemsTable(*Memory, "MemItems");
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Memory, "MemItems");
    for (int32_t I = 1; I <= 20; ++I) testing::AppendItemsRow(*Cursor, testing::VersionedRow(I, I));
    const std::vector<ItemsRow> Before = testing::ScanItems(*Cursor);
    Cursor->Free();
    EXPECT_EQ(OMBRIXOptimizeTable(*Memory, "MemItems", "", false), 21);
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(*Memory, "MemItems");
    S.Fields[3].SetMinimum("0");
    EXPECT_EQ(OMBRIXAlterTable(*Memory, "MemItems", S, false), akRewrite);
    Cursor = testing::OpenCursor(*Memory, "MemItems");
    EXPECT_EQ(testing::ScanItems(*Cursor), Before);
    Cursor->Free();
    EXPECT_TRUE(OMBRIXRepairTable(*Memory, "MemItems", {.VerifyOnly = true}));
    // Nothing reached the disk.
    EXPECT_FALSE(HasFile(Engine().DataBackupExtension));
    Memory->DeleteTable("MemItems");
}

TEST_F(CursorMaintenance, EncryptedTableKeepsItsPasswordThroughRewrites) {
    TOMBRIXTableStructure S = OMBRIXReadTableStructure(*Database, "Items");
    S.Encrypted = true;
    S.Password = "s3cret";
    const auto Before = Rows();
    EXPECT_EQ(OMBRIXAlterTable(*Database, "Items", S, true), akRewrite);
    EXPECT_EQ(Rows(), Before);
    const std::vector<uint8_t> Data = testing::ReadDiskFile(Dir / ("Items" + Engine().DataExtension));
    const std::string Bytes(Data.begin(), Data.end());
    EXPECT_EQ(Bytes.find("title v17"), std::string::npos);  // the records are enciphered
    EXPECT_EQ(OMBRIXOptimizeTable(*Database, "Items", "", true), 61);
    EXPECT_EQ(Rows(), Before);
    // A session without the password cannot read it.
    TOMBRIXSessionManager Stranger{"Stranger"};
    TOMBRIXDatabaseManager* Elsewhere = Stranger.OpenDatabase("", Dir.Path().string(), false);
    EXPECT_EQ(Raised([&] { testing::OpenCursor(*Elsewhere, "Items")->Free(); }).Code, OMBRIX_NOTSUFFTABLERIGHTS);
}

// Fails every write after the first Allowed ones (a full disk), or only the rename that
// comes after Allowed others.
class FailingFiles : public TOMBRIXFileTestHooks {
public:
    FailingFiles(uint32_t Allowed, bool Renames, bool Once = false)
        : FAllowed(Allowed), FRenames(Renames), FOnce(Once) {
        Engine().FileTestHooks = this;
    }
    ~FailingFiles() override { Engine().FileTestHooks = nullptr; }
    int BeforeChange(TOMBRIXFileChange Kind, const std::string&, int64_t, const void*, uint32_t) override {
        if (Kind != (FRenames ? fcRename : fcWrite)) return 0;
        if (FRenames || FOnce) return FCount++ == FAllowed ? 5 : 0;  // an I/O error
        return FCount++ < FAllowed ? 0 : 28;                          // no space left on the device
    }
    uint32_t FAllowed;
    bool FRenames;
    bool FOnce;
    uint32_t FCount = 0;
};

TEST_F(CursorMaintenance, RewriteFailingMidwayLeavesTheTableAsItWas) {
    DeleteIDs({5, 6});
    // First every write, then every rename fails in turn, until the rewrite gets through.
    for (bool Renames : {false, true}) {
        const std::vector<std::string> FilesBefore = Files();
        std::vector<std::vector<uint8_t>> Bytes;
        for (const std::string& Name : FilesBefore) Bytes.push_back(testing::ReadDiskFile(Dir / Name));
        const auto Before = Rows();
        TOMBRIXTableStructure S = OMBRIXReadTableStructure(*Database, "Items");
        S.Fields[2].SetDefault(Renames ? "4" : "3");
        uint32_t Failed = 0;
        for (uint32_t Allowed = 0; Allowed < 200; ++Allowed) {
            uint16_t Code = 0;
            {
                FailingFiles Hook(Allowed, Renames);
                Code = Raised([&] { OMBRIXAlterTable(*Database, "Items", S, false); }).Code;
            }
            if (Code == 0) {
                // The rewrite got through: it is complete.
                EXPECT_EQ(Rows(), Before);
                break;
            }
            ++Failed;
            EXPECT_EQ(Files(), FilesBefore) << Allowed;
            for (size_t I = 0; I < FilesBefore.size(); ++I) {
                if (FilesBefore[I].find(".lck") != std::string::npos) continue;
                EXPECT_EQ(testing::ReadDiskFile(Dir / FilesBefore[I]), Bytes[I]) << FilesBefore[I] << " " << Allowed;
            }
            EXPECT_EQ(Rows(), Before) << Allowed;
        }
        // The temporary table's writes, or the six renames (old files aside, new ones in).
        EXPECT_GE(Failed, Renames ? 6u : 3u);
        TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
        EXPECT_EQ(Cursor->GetFieldDefinition(testing::ifCode)->Default(), Renames ? "4" : "3");
        Cursor->Free();
    }
}

TEST_F(CursorMaintenance, IndexRebuildFailingMidwayCopiesTheIndexFileBack) {
    const std::vector<std::string> Names = Files();
    std::vector<std::vector<uint8_t>> Bytes;
    for (const std::string& Name : Names) Bytes.push_back(testing::ReadDiskFile(Dir / Name));
    const TOMBRIXIndexDefinition ByAmount =
        testing::ItemsIndexDefinition("ByAmount", {testing::ifAmount}, false, false, {}, 0);
    // One write fails, at every place in turn.
    for (uint32_t Failing = 0; Failing < 400; ++Failing) {
        uint16_t Code = 0;
        {
            FailingFiles Hook(Failing, false, true);
            Code = Raised([&] { OMBRIXAddIndex(*Database, "Items", ByAmount, false); }).Code;
        }
        if (Code == 0) {
            // Every write of the rebuild was tried with a failure first.
            EXPECT_GT(Failing, 2u);
            break;
        }
        Database->CloseUnusedTables();
        for (size_t I = 0; I < Names.size(); ++I) {
            if (Names[I].find(".lck") != std::string::npos) continue;
            EXPECT_EQ(testing::ReadDiskFile(Dir / Names[I]), Bytes[I]) << Names[I] << " " << Failing;
        }
        TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
        EXPECT_EQ(Raised([&] { Cursor->SetIndexName("ByAmount"); }).Code, OMBRIX_INVALIDINDEXNAME) << Failing;
        Cursor->Free();
    }
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
    Cursor->SetIndexName("ByAmount");
    EXPECT_EQ(Cursor->GetRecordCount(), 60);
    Cursor->Free();
    EXPECT_TRUE(OMBRIXRepairTable(*Database, "Items", {.VerifyOnly = true}));
}

}  // namespace
}  // namespace ombrix
