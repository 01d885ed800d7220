// SQL data changes of two real processes on one table (the probe program,
// tests/tools/ombrix_sql_probe.cpp): transactions and statement transactions never lose an
// update nor show a row half changed, a row or table held by the other process's
// transaction is refused with the lock errors once the waits are spent, and a process
// killed inside its transaction leaves nothing of it behind.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/ombrix_errors.h"
#include "engine/cursor/ombrix_table_maintenance.h"
#include "engine/session/ombrix_session_manager.h"
#include "unit/support/core_files_fixture.h"
#include "unit/support/process_probe.h"
#include "unit/support/table_support.h"

namespace ombrix {
namespace {

using testing::ProcessProbe;

// The counts of a "repeat" reply.
struct Repeated {
    int64_t Done = -1, Failed = -1, LastCode = -1, Rows = -1;
};

Repeated ParseRepeated(const std::string& Reply) {
    Repeated R;
    std::istringstream In(Reply);
    std::string Ok;
    In >> Ok >> R.Done >> R.Failed >> R.LastCode >> R.Rows;
    EXPECT_EQ(Ok, "OK") << Reply;
    return R;
}

class SqlProcess : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureEngineReady();
        for (ProcessProbe* Probe : {A.get(), B.get()}) {
            ASSERT_TRUE(Probe->Started()) << "the probe program is not next to the test program";
            ASSERT_EQ(Probe->Ask("open " + Directory()), "OK");
            // Two record lock retries 10 ms apart; table and transaction lock waits of 1 s.
            ASSERT_EQ(Probe->Ask("locks 2 10 1"), "OK");
        }
        ASSERT_EQ(A->Ask("CREATE TABLE T (ID INTEGER, A INTEGER, B INTEGER, PRIMARY KEY (ID))"), "OK 0");
        ASSERT_EQ(A->Ask("CREATE TABLE U (ID INTEGER)"), "OK 0");
        for (int I = 1; I <= 5; ++I)
            ASSERT_EQ(A->Ask("INSERT INTO T VALUES (" + std::to_string(I) + ", " + std::to_string(I) + ", " +
                             std::to_string(I) + ")"),
                      "OK 1");
    }

    std::string Directory() const { return Dir.Path().string(); }
    // T's files checked through by this process (data, free slots, every index).
    void ExpectVerified() {
        TOMBRIXSessionManager Session{"Verifier"};
        TOMBRIXDatabaseManager* Database = Session.OpenDatabase("", Directory(), false);
        std::string Log;
        TOMBRIXMaintenanceEvents Events;
        Events.OnLog = [&](const std::string& Text) { Log += Text + "\n"; };
        TOMBRIXRepairOptions Options;
        Options.VerifyOnly = true;
        EXPECT_TRUE(OMBRIXRepairTable(*Database, "T", Options, Events)) << Log;
        Session.CloseDatabase(Database);
    }
    static std::string Original() { return "ROWS 5 1|1|1|;2|2|2|;3|3|3|;4|4|4|;5|5|5|"; }

    testing::ScratchDirectory Dir;
    std::unique_ptr<ProcessProbe> A = std::make_unique<ProcessProbe>("ombrix_sql_probe");
    std::unique_ptr<ProcessProbe> B = std::make_unique<ProcessProbe>("ombrix_sql_probe");
};

// A increments rows 1-3 in transactions while B increments rows 3-5 in statement
// transactions and in transactions of its own, and reads every row between them: each committed increment counts exactly
// once, and no reader sees a row with one column changed and not the other.
TEST_F(SqlProcess, ConcurrentIncrementsAreNeitherLostNorTorn) {
    // Waits long enough for the other's short transactions, so that most runs get through.
    ASSERT_EQ(A->Ask("locks 100 5 10"), "OK");
    ASSERT_EQ(B->Ask("locks 100 5 10"), "OK");
    ASSERT_TRUE(A->Send("repeat-tx 600 UPDATE T SET A = A + 1, B = B + 1 WHERE ID <= 3"));
    int64_t DoneB = 0, Reads = 0;
    for (int Round = 0; Round < 20; ++Round) {
        const Repeated Torn = ParseRepeated(B->Ask("repeat 10 SELECT ID FROM T WHERE A <> B OR A < ID"));
        EXPECT_EQ(Torn.Failed, 0) << Torn.LastCode;
        EXPECT_EQ(Torn.Rows, 0);
        Reads += Torn.Done;
        // Statement transactions and transactions restricted to T by turns.
        const Repeated Updated = ParseRepeated(B->Ask(std::string(Round % 2 == 0 ? "repeat" : "repeat-in T") +
                                                      " 30 UPDATE T SET A = A + 1, B = B + 1 WHERE ID >= 3"));
        DoneB += Updated.Done;
    }
    const Repeated ByA = ParseRepeated(A->Reply());
    EXPECT_GT(ByA.Done, 0);
    EXPECT_GT(DoneB, 0);
    EXPECT_EQ(Reads, 200);
    const int64_t Added[] = {0, ByA.Done, ByA.Done, ByA.Done + DoneB, DoneB, DoneB};
    std::string Expected = "ROWS 5 ";
    for (int ID = 1; ID <= 5; ++ID) {
        const std::string Value = std::to_string(ID + Added[ID]);
        Expected += (ID > 1 ? ";" : "") + std::to_string(ID) + "|" + Value + "|" + Value + "|";
    }
    for (ProcessProbe* Probe : {A.get(), B.get()}) EXPECT_EQ(Probe->Ask("SELECT ID, A, B FROM T ORDER BY ID"), Expected);
    ExpectVerified();
}

// Both processes append rows (each the next ID after the highest one it reads) while the
// other appends too: every append that succeeded is there once, the primary and the
// secondary index hold the same rows, and a run that lost the race for an ID fails with
// the key violation and adds nothing.
TEST_F(SqlProcess, ConcurrentAppendsKeepEveryIndexWhole) {
    ASSERT_EQ(A->Ask("CREATE INDEX ByB ON T (B)"), "OK 0");
    ASSERT_EQ(A->Ask("locks 100 5 10"), "OK");
    ASSERT_EQ(B->Ask("locks 100 5 10"), "OK");
    const std::string Append = " 150 INSERT INTO T SELECT MAX(ID) + 1, MAX(ID) + 1, 0 - MAX(ID) - 1 FROM T";
    ASSERT_TRUE(A->Send("repeat" + Append));
    const Repeated ByB = ParseRepeated(B->Ask("repeat-in T" + Append));
    const Repeated ByA = ParseRepeated(A->Reply());
    for (const Repeated& Each : {ByA, ByB}) {
        EXPECT_EQ(Each.Done + Each.Failed, 150);
        if (Each.Failed > 0) {
            EXPECT_EQ(Each.LastCode, OMBRIX_KEYVIOL);
        }
    }
    const int64_t Count = 5 + ByA.Done + ByB.Done;
    // Count IDs from 1 to Count in a primary index: each ID once.
    EXPECT_EQ(A->Ask("SELECT COUNT(*), MIN(ID), MAX(ID) FROM T"),
              "ROWS 1 " + std::to_string(Count) + "|1|" + std::to_string(Count) + "|");
    // The rows by the primary index, and by the index on B (which runs the other way).
    const std::string ByID = B->Ask("SELECT ID, A FROM T WHERE ID > 5 ORDER BY ID");
    const std::string ByDescendingB = B->Ask("SELECT ID, A FROM T WHERE B < -5 ORDER BY B DESC");
    EXPECT_EQ(ByID.rfind("ROWS " + std::to_string(Count - 5) + " ", 0), 0u) << ByID;
    EXPECT_EQ(ByDescendingB, ByID);
    ExpectVerified();
}

// A appends rows while B deletes the lowest one, each in transactions of its own: the slots
// B frees are taken again by A's rows across the processes, and every row and index entry
// is accounted for.
TEST_F(SqlProcess, AppendsAndDeletesOfTwoProcessesShareTheFreeSlots) {
    // More rows than B deletes, so that B never empties the table however far ahead of A it
    // runs (A's next ID comes from the largest one there is).
    constexpr int kSeed = 105;
    for (int I = 6; I <= kSeed; ++I)
        ASSERT_EQ(A->Ask("INSERT INTO T VALUES (" + std::to_string(I) + ", " + std::to_string(I) + ", " +
                         std::to_string(I) + ")"),
                  "OK 1");
    ASSERT_EQ(A->Ask("CREATE INDEX ByB ON T (B)"), "OK 0");
    ASSERT_EQ(A->Ask("locks 100 5 10"), "OK");
    ASSERT_EQ(B->Ask("locks 100 5 10"), "OK");
    ASSERT_TRUE(A->Send("repeat-in T 200 INSERT INTO T SELECT MAX(ID) + 1, MAX(ID) + 1, 0 - MAX(ID) - 1 FROM T"));
    const Repeated Deleted = ParseRepeated(B->Ask("repeat-tx 100 DELETE FROM T WHERE ID IN (SELECT MIN(ID) FROM T)"));
    const Repeated Appended = ParseRepeated(A->Reply());
    EXPECT_EQ(Appended.Done, 200) << Appended.LastCode;
    EXPECT_EQ(Deleted.Done, 100) << Deleted.LastCode;
    // Seeded rows have B = ID, appended ones B = -ID: B's deletes leave seeded rows First to
    // kSeed and every appended row.
    const int64_t Last = kSeed + Appended.Done, First = Deleted.Done + 1;
    EXPECT_EQ(B->Ask("SELECT COUNT(*), MIN(ID), MAX(ID), MIN(B), MAX(B) FROM T"),
              "ROWS 1 " + std::to_string(Last - First + 1) + "|" + std::to_string(First) + "|" + std::to_string(Last) +
                  "|" + std::to_string(-Last) + "|" + std::to_string(kSeed) + "|");
    const std::string ByID = A->Ask("SELECT ID, A FROM T WHERE ID > " + std::to_string(kSeed) + " ORDER BY ID");
    EXPECT_EQ(B->Ask("SELECT ID, A FROM T WHERE B < -" + std::to_string(kSeed) + " ORDER BY B DESC"), ByID);
    ExpectVerified();
}

// A holds rows in a transaction: B reads the committed rows only, and its changes are
// refused with the lock errors (the table's transaction lock when B's statement starts a
// transaction of its own, the record lock for a row A changed, the table's write lock for
// any other row when B is in a transaction of its own on another table).
TEST_F(SqlProcess, RowsAndTablesHeldByTheOtherTransactionAreRefusedWithTheLockErrors) {
    const std::string TransLock = "ERR 10229 Transaction cannot lock the database '" + Directory() + "'";
    ASSERT_EQ(A->Ask("START TRANSACTION WITH T"), "OK 0");
    ASSERT_EQ(A->Ask("UPDATE T SET A = A + 10, B = B + 10 WHERE ID = 1"), "OK 1");
    EXPECT_EQ(B->Ask("SELECT ID, A, B FROM T"), Original());
    EXPECT_EQ(B->Ask("UPDATE T SET A = 0 WHERE ID = 2"), TransLock);
    EXPECT_EQ(B->Ask("DELETE FROM T WHERE ID = 3"), TransLock);
    // A single-row INSERT starts no statement transaction: it waits for the table's write lock.
    EXPECT_EQ(B->Ask("INSERT INTO T VALUES (9, 9, 9)"), "ERR 10227 Cannot write lock the table 'T'");
    EXPECT_EQ(B->Ask("START TRANSACTION WITH U"), "OK 0");
    EXPECT_EQ(B->Ask("UPDATE T SET A = 0 WHERE ID = 1"), "ERR 10258 Cannot lock record in the table 'T'");
    // A delete takes the table's write lock before the record's.
    EXPECT_EQ(B->Ask("DELETE FROM T WHERE ID = 1"), "ERR 10227 Cannot write lock the table 'T'");
    EXPECT_EQ(B->Ask("UPDATE T SET A = 0 WHERE ID = 2"), "ERR 10227 Cannot write lock the table 'T'");
    EXPECT_EQ(B->Ask("DELETE FROM T WHERE ID = 2"), "ERR 10227 Cannot write lock the table 'T'");
    EXPECT_EQ(B->Ask("INSERT INTO U VALUES (1)"), "OK 1");
    EXPECT_EQ(B->Ask("COMMIT"), "OK 0");
    EXPECT_EQ(B->Ask("SELECT ID, A, B FROM T"), Original());
    // A's own reads see its changes; B sees them once committed.
    EXPECT_EQ(A->Ask("SELECT A, B FROM T WHERE ID = 1"), "ROWS 1 11|11|");
    ASSERT_EQ(A->Ask("COMMIT"), "OK 0");
    EXPECT_EQ(B->Ask("SELECT A, B FROM T WHERE ID = 1"), "ROWS 1 11|11|");
    EXPECT_EQ(B->Ask("UPDATE T SET A = 0 WHERE ID = 1"), "OK 1");

    // An unrestricted transaction holds every table: B can start none, nor change a row.
    ASSERT_EQ(A->Ask("START TRANSACTION"), "OK 0");
    EXPECT_EQ(B->Ask("START TRANSACTION"), TransLock);
    EXPECT_EQ(A->Ask("START TRANSACTION"),
              "ERR 11950 SQL execution error - Transaction already in progress for " + Directory() + " database");
    EXPECT_EQ(B->Ask("START TRANSACTION WITH U"), TransLock);
    EXPECT_EQ(B->Ask("UPDATE T SET A = 1 WHERE ID = 1"), TransLock);
    EXPECT_EQ(B->Ask("SELECT A FROM T WHERE ID = 1"), "ROWS 1 0|");
    // A statement that waits long enough gets through once A's transaction ends.
    ASSERT_EQ(B->Ask("locks 2 10 30"), "OK");
    ASSERT_TRUE(B->Send("UPDATE T SET A = 1 WHERE ID = 1"));
    ASSERT_EQ(A->Ask("ROLLBACK"), "OK 0");
    EXPECT_EQ(B->Reply(), "OK 1");
    // Without a transaction there is nothing to end; the message names the directory.
    EXPECT_EQ(B->Ask("ROLLBACK"),
              "ERR 11950 SQL execution error - No transaction in progress for " + Directory() + " database");
}

// A runs UPDATE statements of every row, one after the other, and is killed in the middle of
// one (or of its commit): B's reads meanwhile see no row half changed, and afterwards every
// row has the same number of updates (a transaction is written whole or not at all), and B
// goes on writing. (A scan meanwhile may read some rows before one of A's commits and the
// rest after it: a long read lets go of the table's read lock now and then, so that writers
// of other processes are not held up.)
class SqlProcessKillPartWay : public SqlProcess, public ::testing::WithParamInterface<const char*> {};

TEST_P(SqlProcessKillPartWay, AStatementKilledPartWayIsWrittenWholeOrNotAtAll) {
    // 320 rows: the five doubled six times.
    for (int Round = 0, Count = 5; Round < 6; ++Round, Count *= 2)
        ASSERT_EQ(A->Ask("INSERT INTO T SELECT ID + " + std::to_string(Count) + ", A + " + std::to_string(Count) +
                         ", B + " + std::to_string(Count) + " FROM T"),
                  "OK " + std::to_string(Count));
    ASSERT_EQ(A->Ask("locks 100 5 10"), "OK");
    ASSERT_EQ(B->Ask("locks 100 5 10"), "OK");
    const std::string Spread = "SELECT COUNT(*), MIN(A - ID), MAX(A - ID), MIN(B - ID), MAX(B - ID) FROM T";
    auto Even = [](const std::string& Reply) {
        // "ROWS 1 320|n|n|n|n|"
        std::istringstream In(Reply.substr(Reply.find(' ', 5) + 1));
        std::string Field;
        std::vector<std::string> Fields;
        while (std::getline(In, Field, '|')) Fields.push_back(Field);
        return Fields.size() == 5 && Fields[0] == "320" && Fields[1] == Fields[2] && Fields[2] == Fields[3] &&
               Fields[3] == Fields[4];
    };
    ASSERT_TRUE(A->Send(std::string(GetParam()) + " 100000 UPDATE T SET A = A + 1, B = B + 1"));
    for (int Read = 0; Read < 40; ++Read)
        EXPECT_EQ(B->Ask("SELECT COUNT(*), SUM(A - B) FROM T WHERE A <> B OR A - ID < 0"), "ROWS 1 0|NULL|");
    A->Kill();
    A.reset();
    const std::string After = B->Ask(Spread);
    EXPECT_TRUE(Even(After)) << After;
    EXPECT_EQ(B->Ask("UPDATE T SET A = A + 1, B = B + 1"), "OK 320");
    const std::string Later = B->Ask(Spread);
    EXPECT_TRUE(Even(Later)) << Later;
    ProcessProbe C("ombrix_sql_probe");
    ASSERT_EQ(C.Ask("open " + Directory()), "OK");
    EXPECT_EQ(C.Ask(Spread), Later);
    ExpectVerified();
}

// In its own statement transaction, in an unrestricted transaction, in one restricted to T.
INSTANTIATE_TEST_SUITE_P(Transactions, SqlProcessKillPartWay, ::testing::Values("repeat", "repeat-tx", "repeat-in T"));

// A killed inside its transaction (unrestricted, or restricted to T): B goes on with every
// row and sees none of A's changes, and the table reads as if A had never begun.
class SqlProcessKill : public SqlProcess, public ::testing::WithParamInterface<const char*> {};

TEST_P(SqlProcessKill, AProcessKilledInItsTransactionLeavesNothingBehind) {
    ASSERT_EQ(A->Ask(GetParam()), "OK 0");
    ASSERT_EQ(A->Ask("UPDATE T SET A = A + 100, B = B + 100"), "OK 5");
    ASSERT_EQ(A->Ask("DELETE FROM T WHERE ID = 5"), "OK 1");
    ASSERT_EQ(A->Ask("INSERT INTO T VALUES (6, 6, 6)"), "OK 1");
    ASSERT_EQ(A->Ask("SELECT COUNT(*), SUM(A) FROM T"), "ROWS 1 5|416|");
    EXPECT_EQ(B->Ask("UPDATE T SET A = 0 WHERE ID = 2"),
              "ERR 10229 Transaction cannot lock the database '" + Directory() + "'");
    A->Kill();
    A.reset();
    EXPECT_EQ(B->Ask("SELECT ID, A, B FROM T"), Original());
    ASSERT_EQ(B->Ask("locks 2 10 5"), "OK");
    EXPECT_EQ(B->Ask("UPDATE T SET A = A + 1, B = B + 1 WHERE ID = 1 OR ID = 5"), "OK 2");
    EXPECT_EQ(B->Ask("START TRANSACTION"), "OK 0");
    EXPECT_EQ(B->Ask("DELETE FROM T WHERE ID = 4"), "OK 1");
    EXPECT_EQ(B->Ask("INSERT INTO T VALUES (6, 7, 7)"), "OK 1");
    EXPECT_EQ(B->Ask("COMMIT"), "OK 0");
    EXPECT_EQ(B->Ask("SELECT ID, A, B FROM T ORDER BY ID"), "ROWS 5 1|2|2|;2|2|2|;3|3|3|;5|6|6|;6|7|7|");
    // A third process opening the directory now reads the same.
    ProcessProbe C("ombrix_sql_probe");
    ASSERT_EQ(C.Ask("open " + Directory()), "OK");
    EXPECT_EQ(C.Ask("SELECT ID, A, B FROM T ORDER BY A DESC, ID"), "ROWS 5 6|7|7|;5|6|6|;3|3|3|;1|2|2|;2|2|2|");
    ExpectVerified();
}

INSTANTIATE_TEST_SUITE_P(Transactions, SqlProcessKill,
                         ::testing::Values("START TRANSACTION", "START TRANSACTION WITH T"));

}  // namespace
}  // namespace ombrix
