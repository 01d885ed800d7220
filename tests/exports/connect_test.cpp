// Connecting and disconnecting where the driver manager would answer for the driver
// (never-connected disconnects, unknown data sources, freeing a connected connection).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The descriptors this process holds on files inside Directory.
int OpenFilesIn(const std::filesystem::path& Directory) {
    int Count = 0;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd", Error)) {
        std::filesystem::path Target = std::filesystem::read_symlink(Entry.path(), Error);
        if (!Error && Target.parent_path() == Directory) ++Count;
    }
    return Count;
}

TEST_F(Connecting, ABrowseWalkStartedBeforeConnectingCannotOpenASecondCatalog) {
    const std::filesystem::path Base =
        std::filesystem::temp_directory_path() / ("ombrix-export-browse-" + std::to_string(getpid()));
    const std::filesystem::path First = Base / "first";
    const std::filesystem::path Second = Base / "second";
    std::filesystem::create_directories(First);
    std::filesystem::create_directories(Second);
    SQLCHAR Out[512];
    SQLSMALLINT Length = 0;
    auto Browse = [&](const std::string& Text) {
        return Driver().SQLBrowseConnect(Dbc, (SQLCHAR*)Text.c_str(), SQL_NTS, Out, sizeof Out, &Length);
    };
    // The walk reaches the catalog step (and another walk stops at its second step); then
    // the connection is made by SQLDriverConnect.
    for (bool ToTheCatalogStep : {true, false}) {
        SCOPED_TRACE(ToTheCatalogStep ? "walk at the catalog step" : "walk at the connection type step");
        ASSERT_EQ(Browse("DRIVER=OMBRIX"), SQL_NEED_DATA);
        if (ToTheCatalogStep) {
            ASSERT_EQ(Browse("ConnectionType=Local"), SQL_NEED_DATA);
        }
        ASSERT_EQ(DriverConnect("CatalogName=" + First.string()), SQL_SUCCESS);
        const std::string Next = ToTheCatalogStep ? "CatalogName=" + Second.string() : "ConnectionType=Local";
        EXPECT_EQ(Browse(Next), SQL_ERROR);
        EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "08002");
        EXPECT_EQ(InfoText(SQL_DATABASE_NAME), First.string());
        EXPECT_EQ(OpenFilesIn(Second), 0);
        // Disconnecting closes everything the connection opened.
        EXPECT_EQ(Driver().SQLDisconnect(Dbc), SQL_SUCCESS);
        EXPECT_EQ(OpenFilesIn(First), 0);
        EXPECT_EQ(OpenFilesIn(Second), 0);
    }
    std::filesystem::remove_all(Base);
}

// Directories the process may not list, search or write. A privileged process may do all of
// that anyway, so the calls run in a child process that gives its privileges up first (as
// the user "nobody"); an unprivileged test process runs them the same way.
struct DirectoryCase {
    const char* Name;
    mode_t Mode;            // of the directory, for users other than its owner
    const char* Expected;   // "open N" / "open Y" (read-only), or the refusal's native error
};

TEST_F(Connecting, DirectoriesThatCannotBeListedAreRefusedAndReadOnlyOnesOpenReadOnly) {
    const std::filesystem::path Base =
        std::filesystem::temp_directory_path() / ("ombrix-export-modes-" + std::to_string(getpid()));
    const DirectoryCase Cases[] = {
        {"writable", 0777, "open N"},
        {"readonly", 0555, "open Y"},
        {"unlistable", 0333, "error 11013"},
        {"unsearchable", 0666, "error 11013"},
        {"nothing", 0000, "error 11013"},
    };
    std::filesystem::create_directories(Base);
    chmod(Base.c_str(), 0755);
    for (const DirectoryCase& Case : Cases) {
        std::filesystem::create_directories(Base / Case.Name);
        chmod((Base / Case.Name).c_str(), Case.Mode);
    }
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        close(Pipe[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::ostringstream Report;
        std::vector<std::string> Catalogs;
        for (const DirectoryCase& Case : Cases) Catalogs.push_back((Base / Case.Name).string());
        // The root directory, which such a process cannot write either.
        Catalogs.push_back("/");
        for (const std::string& Catalog : Catalogs) {
            SQLRETURN Result = DriverConnect("CatalogName=" + Catalog);
            if (SQL_SUCCEEDED(Result)) {
                Report << "open " << InfoText(SQL_DATA_SOURCE_READ_ONLY) << " " << InfoText(SQL_DATABASE_NAME) << "\n";
                Driver().SQLDisconnect(Dbc);
            } else {
                Report << "error " << ReadDiag(SQL_HANDLE_DBC, Dbc).Native << " " << CatalogAttribute() << "\n";
            }
        }
        const std::string Text = Report.str();
        const ssize_t Wrote = write(Pipe[1], Text.data(), Text.size());
        _exit(Wrote == static_cast<ssize_t>(Text.size()) ? 0 : 4);
    }
    close(Pipe[1]);
    std::string Text;
    char Buffer[512];
    for (ssize_t Got; (Got = read(Pipe[0], Buffer, sizeof Buffer)) > 0;) Text.append(Buffer, static_cast<size_t>(Got));
    close(Pipe[0]);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "child status " << Status;
    std::istringstream Lines(Text);
    std::string Line;
    for (const DirectoryCase& Case : Cases) {
        ASSERT_TRUE(std::getline(Lines, Line));
        const std::string Catalog = (Base / Case.Name).string();
        // A refused directory stays the connection's catalog name, with nothing open.
        EXPECT_EQ(Line, std::string(Case.Expected) + " " + Catalog) << Case.Name;
    }
    ASSERT_TRUE(std::getline(Lines, Line));
    EXPECT_EQ(Line, "open Y /");
    // A read-only directory got no lock file.
    EXPECT_FALSE(std::filesystem::exists(Base / "readonly" / "ombrix.lck"));
    for (const DirectoryCase& Case : Cases) chmod((Base / Case.Name).c_str(), 0755);
    std::filesystem::remove_all(Base);
}

}  // namespace
