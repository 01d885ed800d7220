// SQLCancel from another thread while a statement runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "exports/statement_fixture.h"

namespace {

class StatementThreads : public Statements {};

TEST_F(StatementThreads, CancelFromAnotherThread) {
    MustExec("CREATE TABLE " + Table + " (A INTEGER)");
    std::vector<SQLINTEGER> Values(3000);
    for (size_t I = 0; I < Values.size(); ++I) Values[I] = static_cast<SQLINTEGER>(I);
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, Int(static_cast<SQLLEN>(Values.size())), 0),
              SQL_SUCCESS);
    ASSERT_EQ(S().SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Values.data(), 0,
                                   nullptr),
              SQL_SUCCESS);
    MustExec("INSERT INTO " + Table + " VALUES (?)");
    ASSERT_EQ(S().SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, Int(1), 0), SQL_SUCCESS);
    ASSERT_EQ(S().SQLFreeStmt(Stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    // Nine million joined rows: far longer than the cancel takes to arrive.
    std::atomic<bool> Done{false};
    SQLRETURN Result = SQL_SUCCESS;
    std::thread Runner([&] {
        Result = Exec("SELECT COUNT(*) FROM " + Table + " X, " + Table + " Y WHERE X.A + Y.A > -1");
        Done = true;
    });
    // A cancel that comes before the execution starts is forgotten when it starts: repeat.
    while (!Done) {
        EXPECT_EQ(S().SQLCancel(Stmt), SQL_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Runner.join();
    EXPECT_EQ(Result, SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY008");
}

}  // namespace
