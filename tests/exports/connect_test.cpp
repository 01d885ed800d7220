// Connecting and disconnecting where the driver manager would answer for the driver
// (never-connected disconnects, unknown data sources, freeing a connected connection).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "exports/driver_fixture.h"

namespace {

using Connecting = DriverFixture;

TEST_F(Connecting, DisconnectingANeverConnectedConnectionSucceeds) {
    EXPECT_EQ(Driver().SQLDisconnect(Dbc), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLDisconnect(Dbc), SQL_SUCCESS);
}

TEST_F(Connecting, WithoutACatalogAPromptIsADialogThatFailed) {
    // No dialog can be shown yet, so asking for one is answered as a cancelled dialog.
    SQLCHAR Out[64];
    SQLSMALLINT Length = 0;
    for (SQLUSMALLINT Completion : {SQL_DRIVER_COMPLETE, SQL_DRIVER_PROMPT, SQL_DRIVER_COMPLETE_REQUIRED}) {
        EXPECT_EQ(Driver().SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)"ConnectionType=Local", SQL_NTS, Out, sizeof Out,
                                            &Length, Completion),
                  SQL_ERROR);
        DiagRecord Record = ReadDiag(SQL_HANDLE_DBC, Dbc);
        EXPECT_EQ(Record.State, "IM008");
        EXPECT_NE(Record.Message.find("Dialog failed"), std::string::npos);
    }
}

TEST_F(Connecting, AnUnknownOrEmptyDataSourceIsNotFound) {
    for (const char* Name : {"NoSuchSource", ""}) {
        EXPECT_EQ(Driver().SQLConnect(Dbc, (SQLCHAR*)Name, SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR) << Name;
        DiagRecord Record = ReadDiag(SQL_HANDLE_DBC, Dbc);
        EXPECT_EQ(Record.State, "IM002") << Name;
        EXPECT_NE(Record.Message.find("Data source not found"), std::string::npos);
    }
}

TEST_F(Connecting, AnOpenConnectionRefusesToConnectAgain) {
    // A user data source file of this test's own (the installer library reads ODBCINI at
    // every call).
    std::filesystem::path File = std::filesystem::temp_directory_path() / "ombrix-export-connect.ini";
    std::ofstream(File) << "[ExportSource]\nDriver=OMBRIX 4 ODBC Driver\nCatalogName=Memory\n";
    setenv("ODBCINI", File.c_str(), 1);

    ASSERT_EQ(Driver().SQLConnect(Dbc, (SQLCHAR*)"ExportSource", SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLConnect(Dbc, (SQLCHAR*)"ExportSource", SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "08002");
    EXPECT_EQ(DriverConnect("DSN=ExportSource"), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "08002");
    // Also a connection string without a data source: connecting again would drop the open
    // database.
    EXPECT_EQ(DriverConnect("CatalogName=Memory"), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "08002");
    EXPECT_EQ(Driver().SQLDisconnect(Dbc), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLConnect(Dbc, (SQLCHAR*)"ExportSource", SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLDisconnect(Dbc), SQL_SUCCESS);

    unsetenv("ODBCINI");
    std::filesystem::remove(File);
}

TEST_F(Connecting, FreeingAConnectedConnectionClosesItsDatabase) {
    std::filesystem::path Directory = std::filesystem::temp_directory_path() / "ombrix-export-connect";
    std::filesystem::create_directories(Directory);
    ASSERT_EQ(DriverConnect("CatalogName=" + Directory.string()), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
    // The handle is gone; a new connection opens the same directory afresh.
    ASSERT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_SUCCESS);
    EXPECT_EQ(DriverConnect("CatalogName=" + Directory.string()), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLDisconnect(Dbc), SQL_SUCCESS);
    std::filesystem::remove_all(Directory);
}

}  // namespace
