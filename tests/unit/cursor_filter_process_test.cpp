// Cursor filters across real processes (the probe program, tests/tools/ombrix_cursor_probe.cpp):
// records that the other process adds, changes and deletes enter and leave this process's
// filtered view at its next read (strict change detection: a lazy reader notices another
// process's writes only at its next cache miss), in index and in physical order, for
// index-answered and for evaluated conditions; and the probe's filtered cursor follows what
// this process writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/session/ombrix_session_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"
#include "unit/support/process_probe.h"

namespace ombrix {
namespace {

using testing::ProcessProbe;

constexpr int32_t kRows = 20;

class CursorFilterProcess : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        ASSERT_TRUE(Probe.Started()) << "the probe program is not next to the test program";
        Session.SetLockRetries(2);
        Session.SetLockWait(10);
        Session.SetStrictChangeDetection(true);
        ASSERT_EQ(Probe.Ask("create " + Dir.Path().string() + " Items"), "OK");
        ASSERT_EQ(Probe.Ask("open " + Dir.Path().string() + " Items 1"), "OK");
        for (int32_t ID = 1; ID <= kRows; ++ID) ASSERT_EQ(Probe.Ask("insert " + std::to_string(ID) + " 0").rfind("OK", 0), 0u);
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        Cursor = testing::OpenCursor(*Database, "Items");
        Record.assign(Cursor->RecordSize(), 0);
    }
    void TearDown() override {
        if (Cursor != nullptr) Cursor->Free();
    }
    // The IDs of the filtered view, read forward; the count must agree.
    std::string View() {
        std::string IDs;
        int32_t Count = 0;
        Cursor->SetToBegin();
        while (Cursor->GetNextRecord(Record.data()) == OMBRIX_NONE) {
            int32_t ID = 0;
            Cursor->GetField(testing::ifID, Record.data(), &ID);
            IDs += (Count++ > 0 ? "," : "") + std::to_string(ID);
        }
        EXPECT_EQ(Cursor->GetRecordCount(), Count);
        return IDs;
    }

    testing::ShortLockWaits Waits{5};
    testing::ScratchDirectory Dir;
    ProcessProbe Probe{"ombrix_cursor_probe"};
    TOMBRIXSessionManager Session{"Filtered"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXCursor* Cursor = nullptr;
    std::vector<uint8_t> Record;
};

TEST_F(CursorFilterProcess, ChangesOfTheOtherProcessEnterAndLeaveTheView) {
    struct Case {
        uint8_t Index;
        const char* Filter;  // rows of version 5 pass (Code and Amount are the version)
    };
    const Case Cases[] = {{testing::ixCode, "Code = 5"},
                          {testing::ixPrimary, "Code = 5"},
                          {OMBRIX_PHYSICAL_ORDER_POS, "Code = 5"},
                          {testing::ixPrimary, "Amount + 0 = 5"},
                          {OMBRIX_PHYSICAL_ORDER_POS, "Amount * 2 = 10 AND ID > 0"}};
    int32_t Fresh = 100;
    for (const Case& Each : Cases) {
        SCOPED_TRACE(std::string(Each.Filter) + " on " + std::to_string(Each.Index));
        Cursor->SetIndexPos(Each.Index);
        const uint32_t Handle = Cursor->AddFilter(Each.Filter, nullptr, false, nullptr, false, true);
        Cursor->ActivateFilter(Handle);
        EXPECT_EQ(View(), "");
        ASSERT_EQ(Probe.Ask("update 3 5"), "OK");
        EXPECT_EQ(View(), "3");
        const int32_t Added = Fresh++;
        ASSERT_EQ(Probe.Ask("insert " + std::to_string(Added) + " 5").rfind("OK", 0), 0u);
        EXPECT_EQ(View(), "3," + std::to_string(Added));
        ASSERT_EQ(Probe.Ask("update 3 6"), "OK");
        EXPECT_EQ(View(), std::to_string(Added));
        ASSERT_EQ(Probe.Ask("delete " + std::to_string(Added)), "OK");
        EXPECT_EQ(View(), "");
        ASSERT_EQ(Probe.Ask("update 3 0"), "OK");
        Cursor->DropFilter(Handle);
        EXPECT_EQ(Cursor->GetRecordCount(), kRows);
    }
}

TEST_F(CursorFilterProcess, TheOtherProcessesFilterFollowsThisProcessesWrites) {
    for (const char* Filter : {"filter 2 Code = 5", "filter 255 Amount + 0 = 5"}) {
        SCOPED_TRACE(Filter);
        ASSERT_EQ(Probe.Ask(Filter), "OK 0");
        auto Post = [&](int32_t ID, int32_t Version) {
            Cursor->SetIndexPos(testing::ixPrimary);
            std::vector<uint8_t> Search(Cursor->RecordSize());
            Cursor->InitRecord(Search.data());
            Cursor->PutField(testing::ifID, Search.data(), &ID);
            ASSERT_TRUE(Cursor->Find(false, Search.data(), 0, false, 0, Record.data()));
            Cursor->GetCurrentRecord(Record.data(), true);
            testing::PutItemsRow(*Cursor, Record.data(), testing::VersionedRow(ID, Version));
            Cursor->ModifyRecord(Record.data());
        };
        Post(4, 5);
        EXPECT_EQ(Probe.Ask("filtered"), "OK 1 4");
        testing::AppendItemsRow(*Cursor, testing::VersionedRow(31, 5));
        EXPECT_EQ(Probe.Ask("filtered"), "OK 2 4,31");
        Post(4, 1);
        EXPECT_EQ(Probe.Ask("filtered"), "OK 1 31");
        ASSERT_TRUE(Cursor->GetCurrentRecord(Record.data()) == OMBRIX_NONE);
        std::vector<uint8_t> Search(Cursor->RecordSize());
        Cursor->InitRecord(Search.data());
        const int32_t Gone = 31;
        Cursor->PutField(testing::ifID, Search.data(), &Gone);
        ASSERT_TRUE(Cursor->Find(false, Search.data(), 0, false, 0, Record.data()));
        Cursor->DeleteRecord(Record.data());
        EXPECT_EQ(Probe.Ask("filtered"), "OK 0 ");
    }
}

// Walking cached rows under active filters allocates nothing (counted in the probe, which
// counts its allocations).
TEST_F(CursorFilterProcess, FilteredWalksOfCachedRowsAllocateNothing) {
    EXPECT_EQ(Probe.Ask("filter-alloc-count"), "OK 0");
}

}  // namespace
}  // namespace ombrix
