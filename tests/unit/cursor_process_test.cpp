// Cursors of two real processes on one table (the probe program,
// tests/tools/ombrix_cursor_probe.cpp): the probe changes records while this process
// navigates. The navigator sees the changes through change detection, never returns a
// record put together from two versions, and meets a record the other process has locked
// with the lock error once its retries are spent.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/session/ombrix_session_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"
#include "unit/support/process_probe.h"

namespace ombrix {
namespace {

using testing::ProcessProbe;
using testing::Raised;

constexpr int32_t kRows = 20;

class CursorProcess : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        ASSERT_TRUE(Probe.Started()) << "the probe program is not next to the test program";
        Session.SetLockRetries(2);
        Session.SetLockWait(10);
        Session.SetStrictChangeDetection(true);
        Lazy.SetLockRetries(2);
        ASSERT_EQ(Probe.Ask("create " + Dir.Path().string() + " Items"), "OK");
        ASSERT_EQ(Probe.Ask("open " + Dir.Path().string() + " Items 0"), "OK");
        for (int32_t ID = 1; ID <= kRows; ++ID) ASSERT_EQ(Probe.Ask("insert " + std::to_string(ID) + " 0").rfind("OK", 0), 0u);
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        Cursor = testing::OpenCursor(*Database, "Items");
        Record.assign(Cursor->RecordSize(), 0);
    }
    void TearDown() override {
        for (TOMBRIXCursor* Each : {Cursor, LazyCursor})
            if (Each != nullptr) Each->Free();
    }
    int32_t CurrentID(TOMBRIXCursor& On) {
        int32_t ID = 0;
        On.GetField(testing::ifID, On.CurrentRecordBuffer(), &ID);
        return ID;
    }
    int32_t VersionOf(const uint8_t* Buffer) {
        double Amount = 0;
        Cursor->GetField(testing::ifAmount, Buffer, &Amount);
        return static_cast<int32_t>(Amount);
    }
    // One walk: every row whole and of its own, the IDs 1..kRows in order (row 1 may be
    // missing while the writer deletes and inserts it again). Answers the sum of the versions
    // read.
    int64_t CheckedScan(TOMBRIXCursor& On, bool AllRows = true) {
        std::vector<uint8_t> Buffer(On.RecordSize());
        On.SetToBegin();
        int32_t Expected = 1;
        int64_t Versions = 0;
        while (On.GetNextRecord(Buffer.data()) == OMBRIX_NONE) {
            // The memo is read after the record: when the writer has replaced the record
            // since, its old memo blocks are gone (8708) and only the record itself is checked.
            std::string Problem;
            try {
                Problem = testing::VersionedRowProblem(On, Buffer.data());
            } catch (const EOMBRIXEngineError& Error) {
                if (Error.ErrorCode() != OMBRIX_KEYORRECDELETED) throw;
            }
            EXPECT_EQ(Problem, "");
            int32_t ID = 0;
            On.GetField(testing::ifID, Buffer.data(), &ID);
            if (!AllRows && Expected == 1 && ID == 2) ++Expected;
            EXPECT_EQ(ID, Expected);
            Versions += VersionOf(Buffer.data());
            ++Expected;
        }
        EXPECT_EQ(Expected, kRows + 1);
        return Versions;
    }

    testing::ShortLockWaits Waits{5};
    testing::ScratchDirectory Dir;
    ProcessProbe Probe{"ombrix_cursor_probe"};
    TOMBRIXSessionManager Session{"Navigator"};
    TOMBRIXSessionManager Lazy{"Lazy"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXCursor* Cursor = nullptr;
    TOMBRIXCursor* LazyCursor = nullptr;
    std::vector<uint8_t> Record;
};

TEST_F(CursorProcess, TheNavigatorSeesEachChangeOfTheOtherProcessAtItsNextRead) {
    ASSERT_TRUE(Cursor->SetToRecordNumber(5));
    ASSERT_EQ(CurrentID(*Cursor), 5);
    std::vector<uint8_t> Mark(Cursor->GetBookmarkSize());
    Cursor->GetBookmark(Mark.data());

    // An update: the current record is read again with its new values.
    ASSERT_EQ(Probe.Ask("update 5 1"), "OK");
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_NONE);
    EXPECT_EQ(VersionOf(Record.data()), 1);
    EXPECT_EQ(testing::VersionedRowProblem(*Cursor, Record.data()), "");

    // The next record deleted: the walk steps over it.
    ASSERT_EQ(Probe.Ask("delete 6"), "OK");
    ASSERT_EQ(Cursor->GetNextRecord(Record.data()), OMBRIX_NONE);
    EXPECT_EQ(CurrentID(*Cursor), 7);
    EXPECT_EQ(Cursor->GetRecordCount(), kRows - 1);
    // The current record deleted: the cursor is on the one that follows.
    ASSERT_EQ(Probe.Ask("delete 7"), "OK");
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_NONE);
    EXPECT_EQ(CurrentID(*Cursor), 8);
    EXPECT_EQ(Cursor->GetRecordNumber(), 6);
    // A bookmark stays good while its record lives.
    EXPECT_TRUE(Cursor->SetToBookmark(Mark.data()));
    ASSERT_EQ(Probe.Ask("delete 5"), "OK");
    EXPECT_FALSE(Cursor->SetToBookmark(Mark.data()));
    // New records appear in their place.
    ASSERT_EQ(Probe.Ask("insert 6 2").rfind("OK", 0), 0u);
    EXPECT_TRUE(Cursor->SetToRecordNumber(5));
    EXPECT_EQ(CurrentID(*Cursor), 6);
    EXPECT_EQ(Cursor->GetRecordCount(), kRows - 2);
    EXPECT_EQ(Probe.Ask("scan").rfind("OK 18 ", 0), 0u);
}

TEST_F(CursorProcess, NavigatingWhileTheOtherProcessWritesNeverReturnsATornRecord) {
    // A second navigator without strict change detection: it may read older versions, but
    // each record it returns is one whole version.
    LazyCursor = testing::OpenCursor(*Lazy.OpenDatabase("", Dir.Path().string(), false), "Items");
    constexpr int32_t kRounds = 60;
    ASSERT_TRUE(Probe.Send("churn " + std::to_string(kRounds) + " " + std::to_string(kRows)));
    int Scans = 0;
    int64_t Last = 0;
    std::string Reply;
    for (;;) {
        const int64_t Versions = [&] {
            SCOPED_TRACE("strict change detection, scan " + std::to_string(Scans));
            return CheckedScan(*Cursor, false);
        }();
        // Strict change detection reads no older state than its previous walk did (row 1 may
        // be between its deletion and its new insert).
        EXPECT_GE(Versions, Last - kRounds);
        Last = Versions;
        {
            SCOPED_TRACE("lazy change detection, scan " + std::to_string(Scans));
            CheckedScan(*LazyCursor, false);
        }
        ++Scans;
        if (HasFailure()) break;
        Reply = Probe.Reply(1);
        if (Reply != "NO REPLY") break;
    }
    EXPECT_EQ(Reply, "OK");
    EXPECT_GT(Scans, 1);
    // Once the writer is done the navigator reads the last version of every row.
    EXPECT_EQ(CheckedScan(*Cursor), static_cast<int64_t>(kRounds) * kRows);
}

TEST_F(CursorProcess, ARecordLockedInTheOtherProcessIsRefusedAfterTheRetries) {
    ASSERT_EQ(Probe.Ask("lock 3"), "OK");
    ASSERT_TRUE(Cursor->SetToRecordNumber(3));
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_NONE);
    testing::RaisedError Error = Raised([&] { Cursor->GetCurrentRecord(Record.data(), true); });
    EXPECT_EQ(Error.Code, OMBRIX_RECLOCKFAILED);
    EXPECT_EQ(Error.Message, "OMBRIX Engine Error # 10258 Cannot lock record in the table 'Items'");
    EXPECT_EQ(Raised([&] { Cursor->DeleteRecord(Record.data()); }).Code, OMBRIX_RECLOCKFAILED);
    // Other records are free; the locked one is free once the edit ends.
    // (An edit starts from the record as the caller read it.)
    ASSERT_TRUE(Cursor->SetToRecordNumber(4));
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_NONE);
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    Cursor->CancelRecord();
    ASSERT_EQ(Probe.Ask("cancel"), "OK");
    ASSERT_TRUE(Cursor->SetToRecordNumber(3));
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_NONE);
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    testing::PutItemsRow(*Cursor, Record.data(), testing::VersionedRow(3, 9));
    Cursor->ModifyRecord(Record.data());
    // And now the probe meets this process's lock (the record read again first: the post
    // gave it a new hash).
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), OMBRIX_NONE);
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), OMBRIX_NONE);
    EXPECT_EQ(Probe.Ask("lock 3"), "ERR " + std::to_string(OMBRIX_RECLOCKFAILED));
    Cursor->CancelRecord();
    EXPECT_EQ(Probe.Ask("update 3 10"), "OK");
}

// Reading rows that are cached allocates nothing: walks, record numbers, seeks, bookmarks
// (counted in the probe, which counts its allocations).
TEST_F(CursorProcess, ReadingCachedRowsAllocatesNothing) {
    const std::string Reply = Probe.Ask("alloc-count");
    ASSERT_EQ(Reply.rfind("OK ", 0), 0u) << Reply;
    std::istringstream Counts(Reply.substr(3));
    uint64_t Reads = 1, Open = 0;
    Counts >> Reads >> Open;
    EXPECT_EQ(Reads, 0u);
    EXPECT_GT(Open, 0u);
}

}  // namespace
}  // namespace ombrix
