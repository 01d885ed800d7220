// Several application threads in the driver at once, each on its own connection, while
// others end the environment's transactions or allocate and free connections. Run under
// ThreadSanitizer as well (label "threads").
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "exports/driver_fixture.h"

namespace {

class DriverThreads : public DriverFixture {};

SQLPOINTER AsValue(uintptr_t Value) { return reinterpret_cast<SQLPOINTER>(Value); }

// Rounds of calls on a connection whose diagnostics must be exactly those of each call; the
// thread gives way between a call and the reading of its records, so that other threads run
// in between. Answers the number of calls whose records were not their own.
int CallsWithForeignDiagnostics(SQLHANDLE Connection, int Rounds) {
    int Foreign = 0;
    for (int Round = 0; Round < Rounds; ++Round) {
        const SQLRETURN Changed = Driver().SQLSetConnectAttr(Connection, SQL_ATTR_LOGIN_TIMEOUT, AsValue(15), 0);
        std::this_thread::yield();
        if (Changed != SQL_SUCCESS_WITH_INFO ||
            ReadDiag(SQL_HANDLE_DBC, Connection, 1).State != "01S02" ||
            ReadDiag(SQL_HANDLE_DBC, Connection, 2).Result != SQL_NO_DATA) {
            ++Foreign;
        }
        const SQLRETURN Refused =
            Driver().SQLSetConnectAttr(Connection, SQL_ATTR_TXN_ISOLATION, AsValue(SQL_TXN_SERIALIZABLE), 0);
        std::this_thread::yield();
        if (Refused != SQL_ERROR ||
            ReadDiag(SQL_HANDLE_DBC, Connection, 1).State != "HY024" ||
            ReadDiag(SQL_HANDLE_DBC, Connection, 2).Result != SQL_NO_DATA) {
            ++Foreign;
        }
    }
    return Foreign;
}

TEST_F(DriverThreads, EndingTheEnvironmentsTransactionsLeavesEveryConnectionItsOwnDiagnostics) {
    // Three connections, one of them open, each used by a thread of its own.
    ASSERT_TRUE(ConnectToMemory());
    std::vector<SQLHANDLE> Connections = {Dbc, Alloc(SQL_HANDLE_DBC, Env), Alloc(SQL_HANDLE_DBC, Env)};
    std::atomic<bool> Stop{false};
    std::atomic<int> EnvironmentFailures{0};
    std::atomic<int> Ended{0};
    std::thread Ender([&] {
        while (!Stop.load()) {
            if (Driver().SQLEndTran(SQL_HANDLE_ENV, Env, SQL_COMMIT) != SQL_SUCCESS) ++EnvironmentFailures;
            ++Ended;
            std::this_thread::yield();
        }
    });
    // A fourth thread allocates and frees connections meanwhile, so the walk over the
    // connections meets connections that come and go.
    std::atomic<int> ChurnFailures{0};
    std::thread Churner([&] {
        while (!Stop.load()) {
            SQLHANDLE Extra = nullptr;
            if (Driver().SQLAllocHandle(SQL_HANDLE_DBC, Env, &Extra) != SQL_SUCCESS ||
                Driver().SQLFreeHandle(SQL_HANDLE_DBC, Extra) != SQL_SUCCESS) {
                ++ChurnFailures;
            }
            // A connection is costly to make: leave the processor to the others meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> Workers;
    std::vector<int> Foreign(Connections.size(), 0);
    for (size_t I = 0; I < Connections.size(); ++I) {
        Workers.emplace_back([&, I] { Foreign[I] = CallsWithForeignDiagnostics(Connections[I], 1000); });
    }
    for (std::thread& Worker : Workers) Worker.join();
    Stop = true;
    Ender.join();
    Churner.join();
    for (size_t I = 0; I < Connections.size(); ++I) EXPECT_EQ(Foreign[I], 0) << "connection " << I;
    EXPECT_EQ(EnvironmentFailures.load(), 0);
    EXPECT_EQ(ChurnFailures.load(), 0);
    EXPECT_GT(Ended.load(), 0);
    // The open connection is still open and usable.
    EXPECT_EQ(Driver().SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
}

TEST_F(DriverThreads, EightThreadsConnectAndDisconnect) {
    const std::filesystem::path Base =
        std::filesystem::temp_directory_path() / ("ombrix-threads-" + std::to_string(::getpid()));
    constexpr int Threads = 8;
    constexpr int Rounds = 15;
    std::vector<std::string> Catalogs;
    for (int I = 0; I < Threads; ++I) {
        // Half share one directory, the others use one each or the in-memory database.
        std::filesystem::path Directory = Base / std::to_string(I % 2 == 0 ? 0 : I);
        std::filesystem::create_directories(Directory);
        Catalogs.push_back(I == 7 ? std::string("Memory") : Directory.string());
    }
    std::vector<int> Failures(Threads, 0);
    std::vector<std::thread> Workers;
    for (int I = 0; I < Threads; ++I) {
        Workers.emplace_back([&, I] {
            for (int Round = 0; Round < Rounds; ++Round) {
                SQLHANDLE Connection = nullptr;
                if (Driver().SQLAllocHandle(SQL_HANDLE_DBC, Env, &Connection) != SQL_SUCCESS) {
                    ++Failures[I];
                    continue;
                }
                if (!SQL_SUCCEEDED(DriverConnect("CatalogName=" + Catalogs[I], SQL_DRIVER_NOPROMPT, Connection))) {
                    ++Failures[I];
                }
                char Name[512] = {};
                SQLSMALLINT Length = 0;
                if (Driver().SQLGetInfo(Connection, SQL_DATABASE_NAME, Name, sizeof Name, &Length) != SQL_SUCCESS ||
                    Catalogs[I] != Name) {
                    ++Failures[I];
                }
                if (Driver().SQLDisconnect(Connection) != SQL_SUCCESS) ++Failures[I];
                if (Driver().SQLFreeHandle(SQL_HANDLE_DBC, Connection) != SQL_SUCCESS) ++Failures[I];
            }
        });
    }
    for (std::thread& Worker : Workers) Worker.join();
    for (int I = 0; I < Threads; ++I) EXPECT_EQ(Failures[I], 0) << "thread " << I;
    std::filesystem::remove_all(Base);
}

}  // namespace
