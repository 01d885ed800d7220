// The commit journal in one process: a journal rolled back puts back every byte and every
// length; a journal cut short or damaged anywhere is used up to its last sound record; a
// commit whose writes fail leaves the files as they were and its changes ready to commit
// again; trailing record slots never make a table unopenable; a hot journal on a table that
// cannot be written is refused rather than read past.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_file.h"
#include "engine/platform/platform_file.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/table/ombrix_commit_journal.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/journal_support.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;

using testing::Raised;
using testing::ScratchDirectory;

std::vector<uint8_t> Bytes(const std::string& Name) {
    std::ifstream Stream(Name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}

void Put(const std::string& Name, const std::vector<uint8_t>& Content) {
    std::ofstream Stream(Name, std::ios::binary | std::ios::trunc);
    Stream.write(reinterpret_cast<const char*>(Content.data()), static_cast<std::streamsize>(Content.size()));
}

std::vector<uint8_t> Filled(size_t Size, uint8_t Seed) {
    std::vector<uint8_t> Result(Size);
    for (size_t I = 0; I < Size; ++I) Result[I] = static_cast<uint8_t>(Seed + I * 31 + (I >> 7));
    return Result;
}

// --- The journal file ----------------------------------------------------------------------------

class TableCommitJournal : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Put(Data, Original);
        Put(Other, OtherOriginal);
    }

    // A journal that protects [100, 700) and [2000, 2700) of Data and [0, 300) of Other, and
    // the files as a commit left them (both ranges overwritten, Data grown by 1000 bytes):
    // answers the journal's bytes; the journal is left on disk, as a dead writer leaves it.
    std::vector<uint8_t> WriteCommit() {
        TOMBRIXEngineFile DataFile(Data, false);
        TOMBRIXEngineFile OtherFile(Other, false);
        DataFile.OpenFile();
        OtherFile.OpenFile();
        {
            TOMBRIXCommitJournal Journal(JournalName);
            Journal.Begin(false);
            Journal.Protect(DataFile, 100, 600);
            Journal.Protect(DataFile, 2000, 700);
            Journal.Protect(DataFile, 2900, 500);  // half behind the old end: kept only up to it
            Journal.Protect(DataFile, 150, 100);   // kept already: nothing new
            Journal.Protect(OtherFile, 0, 300);
            Journal.Sync();
            Overwrite(DataFile, OtherFile);
            Journal.Abandon();
        }
        DataFile.CloseFile();
        OtherFile.CloseFile();
        return Bytes(JournalName);
    }
    // What the commit writes: the protected ranges, the last one on past the old end.
    void Overwrite(TOMBRIXEngineFile& DataFile, TOMBRIXEngineFile& OtherFile) {
        const std::vector<uint8_t> New = Filled(4000, 99);
        DataFile.WriteAt(100, New.data(), 600);
        DataFile.WriteAt(2000, New.data(), 700);
        DataFile.WriteAt(2900, New.data(), 1100);
        OtherFile.WriteAt(0, New.data(), 300);
    }
    std::vector<uint8_t> Committed() {
        std::vector<uint8_t> Result = Original;
        const std::vector<uint8_t> New = Filled(4000, 99);
        std::copy(New.begin(), New.begin() + 600, Result.begin() + 100);
        std::copy(New.begin(), New.begin() + 700, Result.begin() + 2000);
        Result.resize(4000);
        std::copy(New.begin(), New.begin() + 1100, Result.begin() + 2900);
        return Result;
    }

    ScratchDirectory Dir;
    const std::string Data = Dir / "table.dat";
    const std::string Other = Dir / "table.blb";
    const std::string JournalName = Dir / "table.dat.jnl";
    const std::vector<uint8_t> Original = Filled(3000, 1);
    const std::vector<uint8_t> OtherOriginal = Filled(800, 5);
};

TEST(TableCommitJournalChecksum, IsTheStandardCrc32InAnyPieces) {
    const std::string Check = "123456789";
    const auto* Bytes = reinterpret_cast<const uint8_t*>(Check.data());
    EXPECT_EQ(JournalCrc32(0, Bytes, Check.size()), 0xCBF43926u);
    // Continued piece by piece it is the same, whatever the pieces.
    for (size_t Cut = 0; Cut <= Check.size(); ++Cut)
        EXPECT_EQ(JournalCrc32(JournalCrc32(0, Bytes, Cut), Bytes + Cut, Check.size() - Cut), 0xCBF43926u) << Cut;
    const std::vector<uint8_t> Long = Filled(4099, 3);
    uint32_t ByteWise = 0;
    for (const uint8_t Byte : Long) ByteWise = JournalCrc32(ByteWise, &Byte, 1);
    EXPECT_EQ(JournalCrc32(0, Long.data(), Long.size()), ByteWise);
}

TEST_F(TableCommitJournal, RecoveryPutsBackEveryByteAndLength) {
    const std::vector<uint8_t> Journal = WriteCommit();
    ASSERT_FALSE(Journal.empty());
    ASSERT_EQ(Bytes(Data), Committed());
    EXPECT_TRUE(TOMBRIXCommitJournal::Recover(JournalName, {}));
    EXPECT_EQ(Bytes(Data), Original);
    EXPECT_EQ(Bytes(Other), OtherOriginal);
    EXPECT_FALSE(TOMBRIXCommitJournal::IsHot(JournalName));
    EXPECT_FALSE(TOMBRIXCommitJournal::Recover(JournalName, {})) << "nothing left to recover";
}

TEST_F(TableCommitJournal, RollbackThroughTheOpenFilesUndoesTheCommit) {
    TOMBRIXEngineFile DataFile(Data, false);
    TOMBRIXEngineFile OtherFile(Other, false);
    DataFile.OpenFile();
    OtherFile.OpenFile();
    TOMBRIXCommitJournal Journal(JournalName);
    Journal.Begin(true);
    Journal.Protect(DataFile, 100, 600);
    Journal.Protect(DataFile, 2000, 700);
    Journal.Protect(DataFile, 2900, 1100);
    Journal.Protect(OtherFile, 0, 300);
    Journal.Sync();
    Overwrite(DataFile, OtherFile);
    Journal.Rollback();
    EXPECT_FALSE(Journal.IsOpen());
    DataFile.CloseFile();
    OtherFile.CloseFile();
    EXPECT_EQ(Bytes(Data), Original);
    EXPECT_EQ(Bytes(Other), OtherOriginal);
    EXPECT_FALSE(TOMBRIXCommitJournal::IsHot(JournalName));
}

TEST_F(TableCommitJournal, CommitEmptiesTheJournalAndKeepsTheWrites) {
    TOMBRIXEngineFile DataFile(Data, false);
    DataFile.OpenFile();
    TOMBRIXCommitJournal Journal(JournalName);
    for (uint8_t Round = 1; Round <= 2; ++Round) {
        Journal.Begin(true);
        Journal.Protect(DataFile, 0, 10);
        Journal.Sync();
        EXPECT_TRUE(TOMBRIXCommitJournal::IsHot(JournalName));
        const uint8_t New[10] = {Round, Round, Round, Round, Round, Round, Round, Round, Round, Round};
        DataFile.WriteAt(0, New, sizeof(New));
        Journal.Commit();
        EXPECT_FALSE(TOMBRIXCommitJournal::IsHot(JournalName));
        EXPECT_TRUE(fs::exists(JournalName)) << "the file stays for the next commit";
        EXPECT_EQ(Bytes(Data)[5], Round);
    }
    Journal.Close();
    DataFile.CloseFile();
    TOMBRIXCommitJournal::Remove(JournalName);
    EXPECT_FALSE(fs::exists(JournalName));
}

// A journal file deleted while its writer keeps it open (its table was deleted and made
// again) is made again at the next commit, and protects it.
TEST_F(TableCommitJournal, AJournalFileDeletedMeanwhileIsMadeAgain) {
    TOMBRIXEngineFile DataFile(Data, false);
    DataFile.OpenFile();
    TOMBRIXCommitJournal Journal(JournalName);
    Journal.Begin(false);
    Journal.Commit();
    fs::remove(JournalName);
    Journal.Begin(false);
    Journal.Protect(DataFile, 0, 100);
    Journal.Sync();
    const std::vector<uint8_t> New = Filled(100, 42);
    DataFile.WriteAt(0, New.data(), 100);
    Journal.Abandon();
    DataFile.CloseFile();
    EXPECT_TRUE(TOMBRIXCommitJournal::Recover(JournalName, {}));
    EXPECT_EQ(Bytes(Data), Original);
}

// A journal cut at any length, as a writer killed while writing it leaves it: whatever was
// whole goes back, nothing else, and recovery never fails.
TEST_F(TableCommitJournal, AJournalCutAnywhereIsUsedUpToItsLastWholeRecord) {
    const std::vector<uint8_t> Journal = WriteCommit();
    const std::vector<uint8_t> Committed = this->Committed();
    const std::vector<uint8_t> OtherCommitted = Bytes(Other);
    // Where each record ends: the header, the file record of Data, its three images, the
    // file record of Other, its image.
    std::vector<size_t> Ends;
    size_t At = OMBRIX_JOURNAL_HEADER_SIZE;
    while (At < Journal.size()) {
        At += OMBRIX_JOURNAL_RECORD_HEADER_SIZE + LoadLE32(Journal.data() + At + OMBRIX_JOURNAL_REC_LENGTH) +
              OMBRIX_JOURNAL_RECORD_CRC_SIZE;
        Ends.push_back(At);
    }
    ASSERT_EQ(Ends.size(), 6u);
    ASSERT_EQ(Ends.back(), Journal.size());
    // Every record's end, a byte either side of it, and lengths between.
    std::set<size_t> Lengths;
    for (size_t Length = 0; Length <= Journal.size(); Length += 97) Lengths.insert(Length);
    for (const size_t End : Ends) Lengths.insert({End - 1, End, std::min(End + 1, Journal.size())});
    Lengths.insert({OMBRIX_JOURNAL_HEADER_SIZE - 1, OMBRIX_JOURNAL_HEADER_SIZE});
    for (const size_t Length : Lengths) {
        Put(Data, Committed);
        Put(Other, OtherCommitted);
        Put(JournalName, std::vector<uint8_t>(Journal.begin(), Journal.begin() + static_cast<std::ptrdiff_t>(Length)));
        ASSERT_NO_THROW(TOMBRIXCommitJournal::Recover(JournalName, {})) << Length;
        EXPECT_FALSE(TOMBRIXCommitJournal::IsHot(JournalName));
        size_t Whole = 0;
        while (Whole < Ends.size() && Ends[Whole] <= Length) ++Whole;
        std::vector<uint8_t> Expected = Committed;
        if (Whole >= 1) Expected.resize(Original.size());  // the file record: its old length
        if (Whole >= 2) std::copy(Original.begin() + 100, Original.begin() + 700, Expected.begin() + 100);
        if (Whole >= 3) std::copy(Original.begin() + 2000, Original.begin() + 2700, Expected.begin() + 2000);
        if (Whole >= 4) std::copy(Original.begin() + 2900, Original.end(), Expected.begin() + 2900);
        ASSERT_EQ(Bytes(Data), Expected) << "journal cut at " << Length;
        ASSERT_EQ(Bytes(Other), Whole >= 6 ? OtherOriginal : OtherCommitted) << "journal cut at " << Length;
    }
}

// A damaged byte anywhere ends what is trusted at the record that holds it; a header that
// does not check out makes the journal worthless.
TEST_F(TableCommitJournal, ADamagedRecordEndsWhatIsTrusted) {
    const std::vector<uint8_t> Journal = WriteCommit();
    const std::vector<uint8_t> Committed = this->Committed();
    const std::vector<uint8_t> OtherCommitted = Bytes(Other);
    struct TCase {
        const char* Name;
        size_t Offset;  // the byte flipped
        bool DataLengthBack;
        bool OtherBack;
    };
    const size_t SecondImage = OMBRIX_JOURNAL_HEADER_SIZE + OMBRIX_JOURNAL_RECORD_HEADER_SIZE + 9 +
                               OMBRIX_JOURNAL_RECORD_CRC_SIZE + OMBRIX_JOURNAL_RECORD_HEADER_SIZE + 600 +
                               OMBRIX_JOURNAL_RECORD_CRC_SIZE;
    const TCase Cases[] = {
        {"signature", 0, false, false},
        {"nonce", OMBRIX_JOURNAL_OFS_NONCE + 3, false, false},
        {"header checksum", OMBRIX_JOURNAL_OFS_HEADER_CRC, false, false},
        {"second image payload", SecondImage + OMBRIX_JOURNAL_RECORD_HEADER_SIZE + 50, true, false},
        {"second image length", SecondImage + OMBRIX_JOURNAL_REC_LENGTH, true, false},
        {"last byte", Journal.size() - 1, true, false},
    };
    for (const TCase& Case : Cases) {
        Put(Data, Committed);
        Put(Other, OtherCommitted);
        std::vector<uint8_t> Damaged = Journal;
        Damaged[Case.Offset] ^= 0x40;
        Put(JournalName, Damaged);
        ASSERT_NO_THROW(TOMBRIXCommitJournal::Recover(JournalName, {})) << Case.Name;
        EXPECT_FALSE(TOMBRIXCommitJournal::IsHot(JournalName)) << Case.Name;
        EXPECT_EQ(Bytes(Data).size(), Case.DataLengthBack ? Original.size() : Committed.size()) << Case.Name;
        EXPECT_EQ(Bytes(Other), Case.OtherBack ? OtherOriginal : OtherCommitted) << Case.Name;
    }
}

// Records sealed under another journal's nonce (a power loss can leave an older journal's
// tail behind a newer one) are not taken.
TEST_F(TableCommitJournal, RecordsOfAnotherJournalAreNotTaken) {
    const std::vector<uint8_t> Older = WriteCommit();
    Put(Data, Original);
    Put(Other, OtherOriginal);
    fs::remove(JournalName);
    std::vector<uint8_t> Newer;
    {
        TOMBRIXEngineFile DataFile(Data, false);
        DataFile.OpenFile();
        TOMBRIXCommitJournal Journal(JournalName);
        Journal.Begin(false);
        Journal.Protect(DataFile, 0, 10);
        Journal.Sync();
        Journal.Abandon();
        DataFile.CloseFile();
        Newer = Bytes(JournalName);
    }
    ASSERT_LT(Newer.size(), Older.size());
    // The newer journal followed by the older one's records behind it.
    std::vector<uint8_t> Mixed = Newer;
    Mixed.insert(Mixed.end(), Older.begin() + static_cast<std::ptrdiff_t>(Newer.size()), Older.end());
    const std::vector<uint8_t> Changed = Filled(3000, 77);
    Put(Data, Changed);
    Put(Other, Filled(800, 66));
    Put(JournalName, Mixed);
    TOMBRIXCommitJournal::Recover(JournalName, {});
    std::vector<uint8_t> Expected = Changed;
    std::copy(Original.begin(), Original.begin() + 10, Expected.begin());
    EXPECT_EQ(Bytes(Data), Expected);
    EXPECT_EQ(Bytes(Other), Filled(800, 66));
}

// --- Tables --------------------------------------------------------------------------------------

// Fails the Nth write to a table file (not to a journal) with "no space left" (0: none).
class TFailingWrites : public TOMBRIXFileTestHooks {
public:
    explicit TFailingWrites(uint32_t Nth) : FNth(Nth) { Engine().FileTestHooks = this; }
    ~TFailingWrites() override { Engine().FileTestHooks = nullptr; }
    int BeforeChange(TOMBRIXFileChange Kind, const std::string& Name, int64_t, const void*, uint32_t) override {
        ++Changes;
        if (Kind != fcWrite || Name.find(".jnl") != std::string::npos) return 0;
        return ++Writes == FNth ? ENOSPC : 0;
    }
    uint32_t Writes = 0;
    uint32_t Changes = 0;  // of any file

private:
    uint32_t FNth;
};

std::map<std::string, std::vector<uint8_t>> FilesOf(const fs::path& Directory) {
    std::map<std::string, std::vector<uint8_t>> Files;
    for (const fs::directory_entry& Entry : fs::directory_iterator(Directory)) {
        const std::string Name = Entry.path().filename().string();
        const bool Journal = Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".jnl") == 0;
        if (Name != Engine().LockFileName && !Journal) Files[Name] = Bytes(Entry.path().string());
    }
    return Files;
}

struct TCommitKind {
    const char* Name;
    bool Restricted;
};

class TableJournalCommit : public ::testing::TestWithParam<TCommitKind> {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        testing::BuildJournalScenario(*Database);
        Orders = Database->OpenTable("Orders", "", false, false, false, false, false, true);
        Items = Database->OpenTable("Items", "", false, false, false, false, false, true);
    }
    void TearDown() override {
        if (Database->InTransaction()) Database->RollbackTransaction();
        Database->CloseTable(Items, false, false, false, false);
        Database->CloseTable(Orders, false, false, false, false);
        Session.CloseDatabase(Database);
    }

    testing::ShortLockWaits Waits{5};
    ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"Test"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXTableManager* Orders = nullptr;
    TOMBRIXTableManager* Items = nullptr;
};

// Whichever write of the commit fails: the files are as before, the transaction goes on
// with its changes, and committing again writes them all.
TEST_P(TableJournalCommit, AFailedWriteLeavesTheFilesAsTheyWereAndTheChangesReadyToCommitAgain) {
    const auto Before = FilesOf(Dir.Path());
    const std::string OrdersBefore = testing::AccountOf(*Orders).Text;
    std::string OrdersAfter;
    std::string ItemsAfter;
    {
        // The reference: the same commit in a copy that nothing fails.
        ScratchDirectory Copy;
        for (const auto& [Name, Content] : Before) Put(Copy / Name, Content);
        TOMBRIXSessionManager Other{"Other"};
        TOMBRIXDatabaseManager* Again = Other.OpenDatabase("", Copy.Path().string(), false);
        TOMBRIXTableManager* O = Again->OpenTable("Orders", "", false, false, false, false, false, true);
        TOMBRIXTableManager* I = Again->OpenTable("Items", "", false, false, false, false, false, true);
        testing::ApplyJournalScenario(*Again, *O, *I, GetParam().Restricted);
        Again->CommitTransaction(false, true);
        OrdersAfter = testing::AccountOf(*O).Text;
        ItemsAfter = testing::AccountOf(*I).Text;
        Again->CloseTable(I, false, false, false, false);
        Again->CloseTable(O, false, false, false, false);
        Other.CloseDatabase(Again);
    }
    testing::ApplyJournalScenario(*Database, *Orders, *Items, GetParam().Restricted);
    // The first writes, and a late one of the unrestricted commit (which writes both tables
    // under one journal); a restricted commit's first table takes more writes than these.
    const std::vector<uint32_t> Failing =
        GetParam().Restricted ? std::vector<uint32_t>{1, 2, 4} : std::vector<uint32_t>{1, 2, 3, 9};
    for (const uint32_t Nth : Failing) {
        uint32_t Writes = 0;
        {
            TFailingWrites Fail(Nth);
            EXPECT_EQ(Raised([&] { Database->CommitTransaction(false, true); }).Code, OMBRIX_WRITEERR) << Nth;
            Writes = Fail.Writes;
        }
        ASSERT_GE(Writes, Nth);
        EXPECT_TRUE(Database->InTransaction());
        EXPECT_EQ(FilesOf(Dir.Path()), Before) << "write " << Nth;
    }
    Database->CommitTransaction(false, true);
    EXPECT_FALSE(Database->InTransaction());
    const testing::TableAccount OrdersNow = testing::AccountOf(*Orders);
    const testing::TableAccount ItemsNow = testing::AccountOf(*Items);
    EXPECT_TRUE(OrdersNow.Faults.empty()) << OrdersNow.Faults.front();
    EXPECT_TRUE(ItemsNow.Faults.empty()) << ItemsNow.Faults.front();
    EXPECT_EQ(OrdersNow.Text, OrdersAfter);
    EXPECT_EQ(ItemsNow.Text, ItemsAfter);
    EXPECT_NE(OrdersNow.Text, OrdersBefore);
    // And a fresh reader sees the same.
    TOMBRIXSessionManager Reader{"Reader"};
    TOMBRIXDatabaseManager* Fresh = Reader.OpenDatabase("", Dir.Path().string(), false);
    EXPECT_EQ(testing::AccountOfTable(*Fresh, "Orders").Text, OrdersAfter);
    EXPECT_EQ(testing::AccountOfTable(*Fresh, "Items").Text, ItemsAfter);
    Reader.CloseDatabase(Fresh);
}

INSTANTIATE_TEST_SUITE_P(TableJournal, TableJournalCommit,
                         ::testing::Values(TCommitKind{"Unrestricted", false}, TCommitKind{"Restricted", true}),
                         [](const ::testing::TestParamInfo<TCommitKind>& Info) { return std::string(Info.param.Name); });

TEST_F(TableJournalCommit, AFailedWriteOutsideATransactionKeepsTheChangeForTheNextWriteBack) {
    const auto Before = FilesOf(Dir.Path());
    {
        TFailingWrites Fail(2);
        EXPECT_EQ(Raised([&] { testing::InsertRow(*Items, {500, "Late", testing::NoteFor(500, 700)}); }).Code,
                  OMBRIX_WRITEERR);
    }
    EXPECT_EQ(FilesOf(Dir.Path()), Before);
    testing::InsertRow(*Items, {501, "Later", testing::NoteFor(501, 20)});
    const testing::TableAccount Now = testing::AccountOf(*Items);
    EXPECT_TRUE(Now.Faults.empty()) << Now.Faults.front();
    int Found = 0;
    for (const testing::TableTestRecord& Row : Now.Rows) {
        if (Row.ID == 500) {
            EXPECT_EQ(Row.Note, testing::NoteFor(500, 700));
            ++Found;
        }
        if (Row.ID == 501) ++Found;
    }
    EXPECT_EQ(Found, 2);
}

TEST_F(TableJournalCommit, CommitsWithoutChangesAndTheMemoryDatabaseJournalNothing) {
    // A commit with nothing to write changes no file at all.
    {
        TFailingWrites Count(0);
        Database->StartTransaction(false, {});
        Database->CommitTransaction(false, true);
        EXPECT_EQ(Count.Changes, 0u);
    }
    TOMBRIXDatabaseManager* Memory = Session.OpenDatabase("Memory", "", false);
    EXPECT_TRUE(Memory->JournalFileName().empty());
    testing::CreateJournalTable(*Memory, "journal_memory_table");
    TOMBRIXTableManager* Table = Memory->OpenTable("journal_memory_table", "", false, false, false, false, false, true);
    EXPECT_FALSE(Table->KeepsJournal());
    testing::InsertRow(*Table, {1, "One", "memo"});
    EXPECT_EQ(testing::AccountOf(*Table).Rows.size(), 1u);
    Memory->CloseTable(Table, false, false, false, false);
    Memory->DeleteTable("journal_memory_table");
    Session.CloseDatabase(Memory);
}

// Slots behind the last one a header counts (a writer died after writing them and before
// its header; or a power loss without forced flushes) never keep a table from opening.
TEST(TableJournalTrailingSlots, SlotsNoHeaderCountsNeverMakeATableUnopenable) {
    testing::EnsureEngineReady();
    ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"Test"};
    TOMBRIXDatabaseManager* Database = Session.OpenDatabase("", Dir.Path().string(), false);
    testing::CreateJournalTable(*Database, "Trailing");
    TOMBRIXTableManager* Table = Database->OpenTable("Trailing", "", false, false, false, false, false, true);
    testing::InsertRow(*Table, {1, "One", testing::NoteFor(1, 300)});
    testing::InsertRow(*Table, {2, "Two", ""});
    const uint32_t Length = Table->RecordSize();
    Database->CloseTable(Table, false, false, false, false);
    const std::string DataName = Dir / "Trailing.dat";
    for (const size_t Junk : {size_t{Length}, size_t{3u * Length}, size_t{2u * Length + 7}}) {
        std::vector<uint8_t> Content = Bytes(DataName);
        const size_t Counted = Content.size();
        Content.resize(Counted + Junk, 0x5A);
        Put(DataName, Content);
        TOMBRIXSessionManager Reader{"Reader"};
        TOMBRIXDatabaseManager* Fresh = Reader.OpenDatabase("", Dir.Path().string(), false);
        TOMBRIXTableManager* Again = nullptr;
        ASSERT_NO_THROW(Again = Fresh->OpenTable("Trailing", "", false, false, false, false, false, true)) << Junk;
        const testing::TableAccount Account = testing::AccountOf(*Again);
        EXPECT_TRUE(Account.Faults.empty()) << Account.Faults.front();
        EXPECT_EQ(Account.Rows.size(), 2u);
        Fresh->CloseTable(Again, false, false, false, false);
        Reader.CloseDatabase(Fresh);
        Content.resize(Counted);
        Put(DataName, Content);
    }
    // A new row takes the first uncounted slot, whatever lay there.
    std::vector<uint8_t> Content = Bytes(DataName);
    Content.resize(Content.size() + 2 * Length, 0x5A);
    Put(DataName, Content);
    Table = Database->OpenTable("Trailing", "", false, false, false, false, false, true);
    EXPECT_EQ(testing::InsertRow(*Table, {3, "Three", "x"}), 3u);
    const testing::TableAccount Account = testing::AccountOf(*Table);
    EXPECT_TRUE(Account.Faults.empty()) << Account.Faults.front();
    EXPECT_EQ(Account.Rows.size(), 3u);
    Database->CloseTable(Table, false, false, false, false);
    Session.CloseDatabase(Database);
}

// A table whose journal must be rolled back but that cannot be written is refused: reading
// it as it lies would hand out a torn commit.
TEST(TableJournalReadOnly, AHotJournalOnATableThatCannotBeWrittenIsRefused) {
    testing::EnsureEngineReady();
    ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"Test"};
    TOMBRIXDatabaseManager* Database = Session.OpenDatabase("", Dir.Path().string(), false);
    testing::CreateJournalTable(*Database, "Locked");
    TOMBRIXTableManager* Table = Database->OpenTable("Locked", "", false, false, false, false, false, true);
    testing::InsertRow(*Table, {1, "One", "memo"});
    Database->CloseTable(Table, false, false, false, false);
    // A journal as a writer that died leaves it.
    {
        TOMBRIXEngineFile DataFile(Dir / "Locked.dat", false);
        DataFile.OpenFile();
        TOMBRIXCommitJournal Journal(Dir / "Locked.dat.jnl");
        Journal.Begin(false);
        Journal.Protect(DataFile, 0, 512);
        Journal.Sync();
        Journal.Abandon();
        DataFile.CloseFile();
    }
    for (const char* Extension : {".dat", ".idx", ".blb"}) {
        ASSERT_EQ(platform::PlatformFileSetReadOnly(Dir / (std::string("Locked") + Extension), true), 0);
    }
    EXPECT_EQ(Raised([&] { Database->OpenTable("Locked", "", false, false, false, false, false, true); }).Code,
              OMBRIX_OSEACCES);
    for (const char* Extension : {".dat", ".idx", ".blb"}) {
        ASSERT_EQ(platform::PlatformFileSetReadOnly(Dir / (std::string("Locked") + Extension), false), 0);
    }
    // Writable again, the table opens and the journal is gone.
    Table = Database->OpenTable("Locked", "", false, false, false, false, false, true);
    EXPECT_FALSE(TOMBRIXCommitJournal::IsHot(Dir / "Locked.dat.jnl"));
    EXPECT_EQ(testing::AccountOf(*Table).Rows.size(), 1u);
    Database->CloseTable(Table, false, false, false, false);
    Session.CloseDatabase(Database);
}

}  // namespace
}  // namespace ombrix
