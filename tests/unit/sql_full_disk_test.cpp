// INSERT ... SELECT, UPDATE and DELETE of many rows on a disk that fills up part way: the
// statement fails with the write error and every table and index reads back exactly as
// before, whichever write the disk refuses first; once there is room the statement goes
// through whole. A COMMIT that meets a full disk keeps its transaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/ombrix_errors.h"
#include "engine/cursor/ombrix_cursor.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/sql/ombrix_select_executor.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "engine/table/ombrix_commit_journal.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"
#include "unit/support/full_disk.h"
#include "unit/support/sql_support.h"
#include "unit/support/process_probe.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

constexpr int32_t kRows = 300;

struct FullDiskCase {
    const char* Name;
    const char* Sql;
    // What the statement leaves once it goes through: the count of rows and a check.
    const char* Check;
    const char* CheckRows;
    // The files that grow (in name order), "other" for files that are not T's.
    const char* Refusals;
};

class SqlFullDiskTables : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Session.SetLockRetries(0);
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        Exec("CREATE TABLE T (ID INTEGER, Name VARCHAR(20), Qty INTEGER, Note MEMO, PRIMARY KEY (ID), "
             "INDEX PAGE SIZE 1024 BLOB BLOCK SIZE 64)");
        Exec("CREATE UNIQUE INDEX ByName ON T (Name)");
        Exec("CREATE INDEX ByQty ON T (Qty)");
        Exec("CREATE TABLE Source (ID INTEGER, Name VARCHAR(20), Qty INTEGER, Note MEMO)");
        for (int32_t I = 1; I <= kRows; ++I) {
            const std::string Row = std::to_string(I) + ", 'n" + std::to_string(I) + "', " + std::to_string(I % 7) +
                                    ", '" + std::string(static_cast<size_t>(20 + I % 50), static_cast<char>('a' + I % 26)) + "'";
            Exec("INSERT INTO T VALUES (" + Row + ")");
            Exec("INSERT INTO Source VALUES (" + std::to_string(1000 + I) + ", 's" + std::to_string(I) + "', " +
                 std::to_string(I % 5) + ", 'source " + std::to_string(I) + "')");
        }
    }

    std::unique_ptr<TOMBRIXStatementManager> Prepare(const std::string& Sql) { return testing::PrepareOn(*Database, Sql); }
    int32_t Exec(const std::string& Sql) { return testing::ExecOn(*Database, Sql); }
    std::vector<std::string> Rows(const std::string& Sql) { return testing::RowsOn(*Database, Sql); }
    // Every row of T in the order of each of its indexes, with its memo.
    std::vector<std::string> Snapshot() {
        std::vector<std::string> All;
        for (const char* Order : {"ID", "Name", "Qty, ID", "RecordID"}) {
            for (auto& Row : Rows(std::string("SELECT RecordID, ID, Name, Qty, CAST(Note AS VARCHAR(200)) FROM T "
                                              "ORDER BY ") +
                                  Order))
                All.push_back(Row);
            All.push_back("--");
        }
        return All;
    }
    // The bytes every commit journal holds (none between statements).
    uint64_t JournalBytes() const {
        uint64_t Bytes = 0;
        for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
            if (Entry.path().extension() == OMBRIX_JOURNAL_EXTENSION) Bytes += Entry.file_size();
        return Bytes;
    }

    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session;
    TOMBRIXDatabaseManager* Database = nullptr;
};

class SqlFullDisk : public SqlFullDiskTables, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(SqlFullDisk, AStatementMeetingAFullDiskChangesNothing) {
    // The statement runs in one statement transaction (its commit interval is larger).
    TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "T");
    ASSERT_GT(Engine().MaxDataBufferSize * 2 / Cursor->TableManager()->RecordSize(), uint32_t{kRows});
    ASSERT_GT(Engine().MaxDataBufferCount, uint32_t{kRows});
    Cursor->Free();

    const std::vector<std::string> Before = Snapshot();
    const auto FilesBefore = testing::TableFilesOf(*Database);
    std::map<std::string, int> RefusedFiles;
    // One statement on a disk with room for Room growing writes (of the files starting with
    // Prefix only, when given); answers the error code, after checking that a failed
    // statement left everything as it was. Others receives the growing writes let through
    // to files off that disk.
    auto Attempt = [&](uint32_t Room, const std::string& Prefix, uint32_t* Others = nullptr) -> uint16_t {
        SCOPED_TRACE("room for " + std::to_string(Room) + " growing writes" + (Prefix.empty() ? "" : " of " + Prefix));
        testing::RaisedError Error;
        std::vector<std::string> Refused;
        {
            testing::FullDisk Disk(Room, Prefix);
            Error = testing::Raised([&] { Exec(GetParam().Sql); });
            Refused = Disk.Refused();
            if (Others != nullptr) *Others = Disk.OtherGrowingWrites();
        }
        if (Error.Code == 0) {
            EXPECT_TRUE(Refused.empty());
            return 0;
        }
        EXPECT_FALSE(Refused.empty()) << Error.Message;
        if (Refused.empty()) return Error.Code;
        const std::string Stem = std::filesystem::path(Refused.front()).stem().stem().string();
        ++RefusedFiles[Stem == "T" ? std::filesystem::path(Refused.front()).extension().string() : "other"];
        // The write refused is named: a table by its name, any other file by its path.
        EXPECT_EQ(Error.Code, OMBRIX_WRITEERR) << Error.Message;
        EXPECT_EQ(Error.Message,
                  "OMBRIX Engine Error # 9218 Error writing to the table or backup file '" + Error.TableName + "'");
        EXPECT_EQ(Refused.front().rfind(std::filesystem::path(Error.TableName).filename().string(), 0), 0u)
            << Error.TableName;
        EXPECT_FALSE(Database->InTransaction());
        EXPECT_EQ(JournalBytes(), 0u);
        EXPECT_EQ(testing::TableFilesOf(*Database), FilesBefore);
        EXPECT_EQ(Snapshot(), Before);
        return Error.Code;
    };
    // The disk of T's files full from the start: the statement does all the rest (the
    // sub-select's temporary result) and fails at T's first growing write.
    const std::string TFiles = (Dir.Path() / "T.").string();
    uint32_t Others = 0;
    ASSERT_NE(Attempt(0, TFiles, &Others), 0);
    // One disk for every file, filling within that rest, every tenth write.
    for (uint32_t Room = 0; Room < Others && !HasFailure(); Room += 10) ASSERT_NE(Attempt(Room, ""), 0);
    // Then within T's own writes, one write later each time, until the statement goes through.
    uint32_t Room = 1;
    while (!HasFailure() && Attempt(Room, TFiles) != 0) {
        ++Room;
        ASSERT_LT(Room, 5000u) << "the statement never got through";
    }
    ASSERT_FALSE(HasFailure());
    // The files whose growing writes were refused first, at one time or another: the
    // journal and the table's files that grow ("other": the sub-select's own files).
    std::string Refusals;
    for (const auto& [Kind, Count] : RefusedFiles) Refusals += (Refusals.empty() ? "" : " ") + Kind;
    EXPECT_EQ(Refusals, GetParam().Refusals);
    EXPECT_EQ(Rows(GetParam().Check), std::vector<std::string>{GetParam().CheckRows});
    EXPECT_NE(Snapshot(), Before);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, SqlFullDisk,
    ::testing::Values(
        FullDiskCase{"InsertSelect", "INSERT INTO T SELECT ID, Name, Qty, Note FROM Source",
                     "SELECT COUNT(*), SUM(ID), MIN(Name) FROM T WHERE ID > 1000",
                     "300|345150|s1|", ".blb .dat .idx .jnl other"},
        FullDiskCase{"Update", "UPDATE T SET Name = 'u' || Name, Qty = Qty + 3, Note = Note || Note || Note",
                     "SELECT COUNT(*), MIN(Qty), MIN(Name) FROM T WHERE Name LIKE 'un%'", "300|3|un1|", ".blb .idx .jnl"},
        // Deleted records and index entries are written in place, freed blob blocks too.
        FullDiskCase{"Delete", "DELETE FROM T WHERE Qty < 4 OR Name LIKE 'n2%'",
                     "SELECT COUNT(*), MIN(Qty) FROM T", "81|4|", ".jnl"},
        // One row outside any transaction, written under the table's write lock.
        FullDiskCase{"InsertValues", "INSERT INTO T VALUES (5000, 'z', 9, 'a note long enough for two blocks of blob')",
                     "SELECT COUNT(*), MAX(Name) FROM T WHERE Qty = 9", "1|z|", ".blb .dat .jnl"}),
    [](const ::testing::TestParamInfo<FullDiskCase>& Info) { return std::string(Info.param.Name); });


// A query whose result is canned (written to a temporary table beside the tables) on a disk
// that fills part way: it fails with the write error, leaves no file behind, and answers in
// full once there is room.
TEST_F(SqlFullDiskTables, ACannedQueryOnAFullDiskLeavesNoFileBehind) {
    const std::string Query = "SELECT Qty, COUNT(*), MIN(Name) FROM T GROUP BY Qty ORDER BY Qty DESC";
    const std::vector<std::string> Expected = Rows(Query);
    ASSERT_EQ(Expected.size(), 7u);
    const auto FilesBefore = testing::TableFilesOf(*Database);
    uint32_t Failed = 0;
    for (uint32_t Room = 0;; ++Room) {
        ASSERT_LT(Room, 2000u) << "the query never got through";
        SCOPED_TRACE("room for " + std::to_string(Room) + " growing writes");
        testing::RaisedError Error;
        std::vector<std::string> Answer;
        {
            testing::FullDisk Disk(Room);
            Error = testing::Raised([&] { Answer = Rows(Query); });
        }
        if (Error.Code == 0) {
            EXPECT_EQ(Answer, Expected);
            break;
        }
        ++Failed;
        EXPECT_EQ(Error.Code, OMBRIX_WRITEERR) << Error.Message;
        EXPECT_EQ(testing::TableFilesOf(*Database), FilesBefore);
        EXPECT_EQ(Rows(Query), Expected);
        if (HasFailure()) break;
    }
    EXPECT_GT(Failed, 0u);
}

// With COMMIT INTERVAL the intervals committed before the disk filled stay, whole, and the
// one it filled in is rolled back: every index shows the same rows, a multiple of the
// interval of them changed. In the statement's own transaction the statement rolls back;
// in the caller's the transaction stays open (the caller rolls back).
class SqlFullDiskIntervals : public SqlFullDiskTables, public ::testing::WithParamInterface<bool> {};

TEST_P(SqlFullDiskIntervals, IntervalsCommittedBeforeTheDiskFilledStayWhole) {
    const bool InCallers = GetParam();
    const std::vector<std::string> Before = Snapshot();
    std::set<int32_t> IntervalsKept;
    for (uint32_t Room = 0;; ++Room) {
        ASSERT_LT(Room, 200u) << "the statement never got through";
        SCOPED_TRACE("room for " + std::to_string(Room) + " growing writes");
        testing::RaisedError Error;
        if (InCallers) Exec("START TRANSACTION");
        {
            testing::FullDisk Disk(Room);
            Error = testing::Raised([&] { Exec("UPDATE T SET Qty = Qty + 10 COMMIT INTERVAL 100"); });
        }
        if (Error.Code == 0) {
            if (InCallers) Exec("COMMIT");
            break;
        }
        EXPECT_EQ(Error.Code, OMBRIX_WRITEERR) << Error.Message;
        EXPECT_EQ(Database->InTransaction(), InCallers);
        if (InCallers) Exec("ROLLBACK");
        EXPECT_EQ(JournalBytes(), 0u);
        // The same rows in the order of every index.
        const std::vector<std::string> Now = Snapshot();
        std::vector<std::vector<std::string>> Orders(1);
        for (const std::string& Row : Now) {
            if (Row == "--") Orders.emplace_back();
            else Orders.back().push_back(Row);
        }
        Orders.pop_back();
        ASSERT_EQ(Orders.size(), 4u);
        for (auto& Order : Orders) std::sort(Order.begin(), Order.end());
        for (size_t I = 1; I < Orders.size(); ++I) EXPECT_EQ(Orders[I], Orders[0]) << I;
        const std::vector<std::string> Changed = Rows("SELECT COUNT(*), MIN(ID), MAX(ID) FROM T WHERE Qty >= 10");
        ASSERT_EQ(Changed.size(), 1u);
        const int32_t Count = std::stoi(Changed[0]);
        EXPECT_EQ(Count % 100, 0) << Changed[0];
        EXPECT_LT(Count, kRows);
        if (Count > 0) {
            EXPECT_EQ(Changed[0], std::to_string(Count) + "|1|" + std::to_string(Count) + "|");
        }
        IntervalsKept.insert(Count / 100);
        if (HasFailure()) break;
        // Back to the start for the next round.
        EXPECT_EQ(Exec("UPDATE T SET Qty = Qty - 10 WHERE Qty >= 10"), Count);
        EXPECT_EQ(Snapshot(), Before);
    }
    // The disk filled in the first, the second and the third interval's commit.
    EXPECT_EQ(IntervalsKept, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM T WHERE Qty >= 10"), std::vector<std::string>{"300|"});
}

INSTANTIATE_TEST_SUITE_P(Transactions, SqlFullDiskIntervals, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                             return std::string(Info.param ? "CallersTransaction" : "OwnTransaction");
                         });

// COMMIT of the caller's transaction on a disk that fills at its Room-th growing write: it
// fails with the write error and the database stays in the transaction, its changes kept
// (its own reads still see them) while the files, and another process, see none of them.
// Then ROLLBACK drops them, or COMMIT once there is room writes them all.
class SqlFullDiskCommit : public SqlFullDiskTables,
                          public ::testing::WithParamInterface<std::tuple<uint32_t, bool>> {};

TEST_P(SqlFullDiskCommit, ACommitMeetingAFullDiskKeepsTheTransaction) {
    const auto [Room, Retry] = GetParam();
    testing::ProcessProbe Other("ombrix_sql_probe");
    ASSERT_TRUE(Other.Started());
    ASSERT_EQ(Other.Ask("open " + Dir.Path().string()), "OK");
    const std::string Counting = "SELECT COUNT(*), SUM(Qty), MAX(Name) FROM T";
    const std::string Seen = Other.Ask(Counting);
    ASSERT_EQ(Seen, "ROWS 1 300|903|n99|");

    const std::vector<std::string> Before = Snapshot();
    const auto FilesBefore = testing::TableFilesOf(*Database);
    Exec("START TRANSACTION");
    EXPECT_EQ(Exec("UPDATE T SET Qty = Qty + 3, Note = Note || Note WHERE ID <= 150"), 150);
    EXPECT_EQ(Exec("INSERT INTO T SELECT ID, Name, Qty, Note FROM Source WHERE ID <= 1100"), 100);
    EXPECT_EQ(Exec("DELETE FROM T WHERE ID > 280 AND ID < 1000"), 20);
    const std::vector<std::string> Changed = Snapshot();
    testing::RaisedError Error;
    std::vector<std::string> Refused;
    {
        testing::FullDisk Disk(Room);
        Error = testing::Raised([&] { Exec("COMMIT"); });
        Refused = Disk.Refused();
    }
    ASSERT_EQ(Error.Code, OMBRIX_WRITEERR) << Error.Message;
    ASSERT_FALSE(Refused.empty());
    if (Room == 0) {
        EXPECT_EQ(Refused.front(), Engine().LockFileName + OMBRIX_JOURNAL_EXTENSION);
    } else {
        EXPECT_EQ(Refused.front().rfind("T.", 0), 0u) << Refused.front();
    }
    EXPECT_TRUE(Database->InTransaction());
    EXPECT_EQ(JournalBytes(), 0u);
    EXPECT_EQ(testing::TableFilesOf(*Database), FilesBefore);
    EXPECT_EQ(Other.Ask(Counting), Seen);
    EXPECT_EQ(Snapshot(), Changed);
    if (Retry) {
        EXPECT_EQ(Exec("COMMIT"), 0);
        EXPECT_EQ(Snapshot(), Changed);
        EXPECT_EQ(Other.Ask(Counting), "ROWS 1 380|1490|s99|");
    } else {
        EXPECT_EQ(Exec("ROLLBACK"), 0);
        EXPECT_EQ(Snapshot(), Before);
        EXPECT_EQ(testing::TableFilesOf(*Database), FilesBefore);
        EXPECT_EQ(Other.Ask(Counting), Seen);
    }
    EXPECT_FALSE(Database->InTransaction());
}

// The commit's four growing writes: the database journal's, then those of T's data, index
// and blob files.
INSTANTIATE_TEST_SUITE_P(Writes, SqlFullDiskCommit,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u, 3u), ::testing::Bool()));

}  // namespace
}  // namespace ombrix
