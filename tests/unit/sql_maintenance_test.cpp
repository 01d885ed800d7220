// The table statements through SQL on the Items table of a directory: VERIFY and REPAIR of
// an index page damaged on purpose, and statements stopped through the abort handler.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/sql/ombrix_sql_statement_executor.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/cursor_support.h"
#include "unit/support/file_bytes.h"

namespace ombrix {
namespace {

class SqlMaintenance : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        Database = Session.OpenDatabase("", Dir.Path().string(), false);
        testing::CreateItemsTableWithRows(*Database, "Items", 50);
        Database->CloseUnusedTables();
    }

    struct Outcome {
        std::vector<std::string> Log;
        std::vector<std::string> Steps;
        int32_t RowsAffected = 0;
    };

    // Runs a statement with log and stepped-progress handlers; Abort (when given) is the
    // statement's abort handler.
    Outcome Run(const std::string& Sql, TOMBRIXStatementManager::TAbortProgressEvent Abort = {}) {
        auto Statement = std::make_unique<TOMBRIXStatementManager>(*Database, NewLocalQueryExecutor());
        Outcome Result;
        Statement->FOnLog = [&Result](const std::string& Line) { Result.Log.push_back(Line); };
        Statement->FOnSteppedProgress = [&Result](const std::string& Step, uint8_t Percent) {
            Result.Steps.push_back(Step + " " + std::to_string(Percent));
        };
        Statement->FOnAbortProgress = std::move(Abort);
        Statement->PrepareStatement(Sql);
        TOMBRIXCursor* Ignored = nullptr;
        Statement->ExecuteStatement(Ignored);
        Result.RowsAffected = Statement->RowsAffected();
        Statement.reset();
        Database->CloseUnusedTables();
        return Result;
    }

    std::string File(const std::string& Extension) const { return Dir / ("Items" + Extension); }

    std::vector<testing::ItemsRow> Scan(const std::string& Index) {
        TOMBRIXCursor* Cursor = testing::OpenCursor(*Database, "Items");
        Cursor->SetIndexName(Index);
        std::vector<testing::ItemsRow> Rows = testing::ScanItems(*Cursor);
        Cursor->Free();
        Database->CloseUnusedTables();
        return Rows;
    }

    testing::ScratchDirectory Dir;
    TOMBRIXSessionManager Session{"SqlMaintenance"};
    TOMBRIXDatabaseManager* Database = nullptr;
};

TEST_F(SqlMaintenance, VerifyReportsABrokenIndexPageAndRepairMendsIt) {
    const std::vector<uint8_t> Index = testing::ReadDiskFile(File(".idx"));
    ASSERT_GT(Index.size(), 25088u + 1024u);
    testing::WriteFileBytes(File(".idx"), false, 25088 + 13, std::vector<uint8_t>(600, 0xA5));
    const std::vector<uint8_t> Damaged = testing::ReadDiskFile(File(".idx"));

    const Outcome Verified = Run("VERIFY TABLE Items");
    EXPECT_TRUE(testing::LogHolds(Verified.Log, "Verification of table Items started at "));
    EXPECT_TRUE(testing::LogHolds(Verified.Log, "Indexes do not match record data and are invalid"))
        << ::testing::PrintToString(Verified.Log);
    EXPECT_FALSE(testing::LogHolds(Verified.Log, "starting to fix indexes"));
    EXPECT_EQ(Verified.Steps.front(), "Verifying headers 0");
    EXPECT_EQ(Verified.RowsAffected, 0);
    EXPECT_EQ(testing::ReadDiskFile(File(".idx")), Damaged);

    const Outcome Repaired = Run("REPAIR TABLE Items");
    EXPECT_TRUE(testing::LogHolds(Repaired.Log, "Indexes do not match record data and are invalid, starting to fix indexes"))
        << ::testing::PrintToString(Repaired.Log);
    EXPECT_TRUE(testing::LogHolds(Repaired.Log, "Invalid indexes fixed"));
    EXPECT_EQ(Repaired.Steps.front(), "Repairing headers 0");

    // A sound table logs its start and its end, nothing between.
    const Outcome Again = Run("VERIFY TABLE Items");
    EXPECT_EQ(Again.Log.size(), 2u) << ::testing::PrintToString(Again.Log);
    const std::vector<testing::ItemsRow> ByName = Scan("ByName");
    ASSERT_EQ(ByName.size(), 50u);
    EXPECT_EQ(Scan("ByCode").size(), 50u);
}

// A statement stopped at its first progress report leaves every file of the table as it was.
TEST_F(SqlMaintenance, StoppedTableStatementsChangeNothing) {
    const std::vector<std::string> Statements = {
        "OPTIMIZE TABLE Items ON ByName",
        "ALTER TABLE Items ADD COLUMN Extra INTEGER AT 1",
        "ALTER TABLE Items REDEFINE PRIMARY KEY (ID DESC)",
        "CREATE INDEX ByAmount ON Items (Amount, ID)",
    };
    for (const std::string& Sql : Statements) {
        SCOPED_TRACE(Sql);
        const std::vector<uint8_t> Data = testing::ReadDiskFile(File(".dat"));
        const std::vector<uint8_t> Indexes = testing::ReadDiskFile(File(".idx"));
        int Asked = 0;
        Run(Sql, [&Asked](uint8_t Percent, bool& Abort) {
            EXPECT_LT(Percent, 100);
            Abort = ++Asked == 1;
        });
        EXPECT_EQ(Asked, 1);
        EXPECT_EQ(testing::ReadDiskFile(File(".dat")), Data);
        EXPECT_EQ(testing::ReadDiskFile(File(".idx")), Indexes);
    }
    EXPECT_EQ(Scan("ByName").size(), 50u);
    // A repair mends as it goes (its headers are written first): stopped in its pass over the
    // records, it leaves a sound table.
    int Asked = 0;
    const Outcome Stopped = Run("REPAIR TABLE Items FORCEINDEXREBUILD", [&Asked](uint8_t, bool& Abort) { Abort = ++Asked == 1; });
    EXPECT_EQ(Asked, 1);
    EXPECT_FALSE(testing::LogHolds(Stopped.Log, "completed at"));
    EXPECT_EQ(Run("VERIFY TABLE Items").Log.size(), 2u);
    // Let run, the same statement does its work.
    EXPECT_EQ(Run("OPTIMIZE TABLE Items ON ByName", [](uint8_t, bool& Abort) { Abort = false; }).RowsAffected, 51);
}

// The data-lost handler answering no: the statement ends without an error and the table
// keeps its structure and rows.
TEST_F(SqlMaintenance, ALossRefusedByTheHandlerChangesNothing) {
    const std::vector<uint8_t> Data = testing::ReadDiskFile(File(".dat"));
    auto Statement = std::make_unique<TOMBRIXStatementManager>(*Database, NewLocalQueryExecutor());
    std::vector<std::string> Asked;
    Statement->FOnDataLost = [&Asked](uint8_t Cause, const std::string& Context, bool& Continue, bool&) {
        Asked.push_back(std::to_string(Cause) + " " + Context);
        Continue = false;
    };
    Statement->PrepareStatement("ALTER TABLE Items REDEFINE Name Name INTEGER");
    TOMBRIXCursor* Ignored = nullptr;
    Statement->ExecuteStatement(Ignored);
    Statement.reset();
    Database->CloseUnusedTables();
    EXPECT_EQ(Asked, std::vector<std::string>{"4 Name"});
    EXPECT_EQ(testing::ReadDiskFile(File(".dat")), Data);
    EXPECT_EQ(Scan("ByName").size(), 50u);
}

}  // namespace
}  // namespace ombrix
