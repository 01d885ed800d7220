// Catalog calls of several connections at once: each result table is the caller's own,
// although all of them live in the process's one in-memory database.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "exports/statement_fixture.h"

namespace {

// Runs catalog calls on four connections at the same time and checks that each one reads back its
// own complete results. The main thread binds the entry points and creates the table before
// starting the threads, which share those and the environment but have their own connection and
// statement. Problems are counted in one atomic, checked after all threads are joined.
class CatalogThreads : public Statements {};

template <class T>
T Bound(const char* Name) {
    return StatementExports::Bind<T>(Name);
}

TEST_F(CatalogThreads, ConnectionsBuildTheirResultsSideBySide) {
    const auto GetTypeInfo = Bound<decltype(&::SQLGetTypeInfo)>("SQLGetTypeInfo");
    const auto Tables = Bound<decltype(&::SQLTables)>("SQLTables");
    const auto Fetch = Bound<decltype(&::SQLFetch)>("SQLFetch");
    // Created on the fixture's connection, yet visible to the threads' connections, because they
    // open the same in-memory catalog.
    MustExec("CREATE TABLE " + Table + " (k INTEGER)");
    constexpr int ThreadCount = 4;
    constexpr int Rounds = 20;
    std::atomic<int> Failures{0};
    std::vector<std::thread> Threads;
    for (int T = 0; T < ThreadCount; ++T) {
        // Capturing by reference is valid only because the threads are joined before these locals
        // go out of scope.
        Threads.emplace_back([&] {
            SQLHANDLE Connection = nullptr;
            SQLHANDLE Statement = nullptr;
            const std::string Text = "ConnectionType=Local;CatalogName=Memory";
            SQLCHAR Out[256];
            SQLSMALLINT Length = 0;
            // Each step needs the handle from the one before, so the chain stops at the first
            // failure and counts it once.
            if (Driver().SQLAllocHandle(SQL_HANDLE_DBC, Env, &Connection) != SQL_SUCCESS ||
                !SQL_SUCCEEDED(Driver().SQLDriverConnect(Connection, nullptr, (SQLCHAR*)Text.c_str(), SQL_NTS, Out,
                                                         sizeof Out, &Length, SQL_DRIVER_NOPROMPT)) ||
                Driver().SQLAllocHandle(SQL_HANDLE_STMT, Connection, &Statement) != SQL_SUCCESS) {
                ++Failures;
                return;
            }
            for (int Round = 0; Round < Rounds; ++Round) {
                int Rows = 0;
                if (GetTypeInfo(Statement, SQL_ALL_TYPES) != SQL_SUCCESS) ++Failures;
                while (Fetch(Statement) == SQL_SUCCESS) ++Rows;
                // 17 is the full type list; rows lost to or gained from another thread's result
                // would change the count.
                if (Rows != 17) ++Failures;
                Rows = 0;
                if (Tables(Statement, nullptr, 0, nullptr, 0, (SQLCHAR*)Table.c_str(), SQL_NTS, nullptr, 0) !=
                    SQL_SUCCESS)
                    ++Failures;
                while (Fetch(Statement) == SQL_SUCCESS) ++Rows;
                if (Rows != 1) ++Failures;
            }
            // ODBC requires this order: statement, disconnect, then the connection handle.
            Driver().SQLFreeHandle(SQL_HANDLE_STMT, Statement);
            Driver().SQLDisconnect(Connection);
            Driver().SQLFreeHandle(SQL_HANDLE_DBC, Connection);
        });
    }
    for (std::thread& Each : Threads) Each.join();
    EXPECT_EQ(Failures.load(), 0);
}

}  // namespace
