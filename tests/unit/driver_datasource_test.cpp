// Data source attributes: connection-string lists and data sources stored in odbc.ini
// through the installer library, in user, system and both modes.
#include <gtest/gtest.h>
#include <odbcinst.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "driver/odbc_datasource.h"
#include "driver/odbc_diag.h"
#include "driver/odbc_settings.h"

namespace ombrix {
namespace {

// Covers the path of connection attributes from text to storage: parsing and merging lists,
// checking input lengths, scrambling secrets, and writing and reading data sources through the
// ODBC installer library. The list and text tests need no files. The storage tests share a fixture
// that points the installer library at a temporary directory through environment variables, which
// must be set before the library first reads them. The installer's configuration mode is state of
// the whole process and decides which odbc.ini is used, so a test sets it before it writes or
// reads, and the fixture resets it afterwards.
TEST(DriverDatasource, ConnectionStringsSplitAndJoinAsTheyCame) {
    TODBCAttributeList List = TODBCAttributeList::Parse("CatalogName=/data/;ConnectionType=Local;Flag;");
    ASSERT_EQ(List.Count(), 3u);
    EXPECT_EQ(List.Value("catalogname"), "/data/");
    EXPECT_EQ(List.Name(2), "Flag");
    EXPECT_EQ(List.ValueAt(2), "");
    // Join closes with no semicolon and gives an item without a value its '=', so "Flag;" comes
    // back as "Flag=".
    EXPECT_EQ(List.Join(), "CatalogName=/data/;ConnectionType=Local;Flag=");
    // A value may itself hold '=': only the first one separates.
    EXPECT_EQ(TODBCAttributeList::Parse("PWD=a=b").Value("PWD"), "a=b");
    EXPECT_EQ(TODBCAttributeList::Parse("").Count(), 0u);
}

TEST(DriverDatasource, PresenceIsByPrefixAndValuesByExactName) {
    TODBCAttributeList List = TODBCAttributeList::Parse("CatalogNameX=/a;RemotePort=abc;RemotePing=yes;ReadOnly=TRUE");
    // The item CatalogNameX is enough for IsPresent("CatalogName"), while HasItem and Value want
    // the whole name. A caller that needs the value must not rely on IsPresent.
    EXPECT_TRUE(List.IsPresent("CatalogName"));
    EXPECT_FALSE(List.HasItem("CatalogName"));
    EXPECT_EQ(List.Value("CatalogName"), "");
    // Text that is no number yields the caller's default, here 12005 for "abc". "yes" doesn't
    // count as true, whereas "TRUE" does in spite of its capitals.
    EXPECT_EQ(List.IntegerValue("RemotePort", 12005), 12005);
    EXPECT_FALSE(List.BoolValue("RemotePing", false));
    EXPECT_TRUE(List.BoolValue("readonly", false));
    EXPECT_EQ(TODBCAttributeList::Parse("LockRetryCount=7").IntegerValue("LockRetryCount", 15), 7);
}

TEST(DriverDatasource, MergingStoredValuesKeepsGivenOnesAndFillsEmptyOnes) {
    TODBCAttributeList Given = TODBCAttributeList::Parse("DSN=Demo;CatalogName=/given;PWD=");
    // A given value wins unless it is empty: CatalogName stays "/given", the empty PWD takes
    // "secret", and the missing ReadOnly is added at the end.
    Given.MergeStored(TODBCAttributeList::Parse("CatalogName=/stored;PWD=secret;ReadOnly=True"));
    EXPECT_EQ(Given.Join(), "DSN=Demo;CatalogName=/given;PWD=secret;ReadOnly=True");

    TODBCAttributeList Browse = TODBCAttributeList::Parse("ConnectionType=Remote;UID=a");
    // Here the incoming value wins. It takes the place of the old one under the name's existing
    // spelling, so "connectiontype=Local" ends up as "ConnectionType=Local", and the new PWD goes
    // to the end.
    Browse.MergeReplacing(TODBCAttributeList::Parse("connectiontype=Local;PWD=b"));
    EXPECT_EQ(Browse.Join(), "ConnectionType=Local;UID=a;PWD=b");
}

TEST(DriverDatasource, CatalogNamesLoseBlanksAndOneTrailingDelimiter) {
    // The blanks have to go before the delimiter is looked for, as the slash here is followed by
    // one.
    EXPECT_EQ(CatalogNameFromText("  /data/x/ "), "/data/x");
    EXPECT_EQ(CatalogNameFromText("/data/x//"), "/data/x/");
    EXPECT_EQ(CatalogNameFromText("C:\\Data\\"), "C:\\Data");
    EXPECT_EQ(CatalogNameFromText("Memory"), "Memory");
    // The root directory keeps its separator; blanks and a lone backslash name no directory.
    EXPECT_EQ(CatalogNameFromText("/"), "/");
    EXPECT_EQ(CatalogNameFromText(" / "), "/");
    EXPECT_EQ(CatalogNameFromText("\\"), "");
    EXPECT_EQ(CatalogNameFromText("   "), "");
}

// The state an input text is refused with, or "" when it is taken.
std::string RefusalOf(const std::function<void()>& Call) {
    // Only the driver's own error type is turned into a state; another exception leaves this
    // function and fails the test.
    try {
        Call();
    } catch (const EODBCDriverError& Error) {
        return Error.State();
    }
    return "";
}

TEST(DriverDatasource, InputTextsFollowTheLengthRules) {
    // The array holds eight bytes, the four of "abc" with its zero and the four of "def" with its
    // zero, so the lengths 4 and 7 below still lie inside it.
    const SQLCHAR Text[] = "abc\0def";
    EXPECT_EQ(InputText(Text, SQL_NTS), "abc");
    EXPECT_EQ(InputText(Text, 2), "ab");
    EXPECT_EQ(InputText(Text, 0), "");
    // A null pointer counts as empty text whatever length comes with it.
    EXPECT_EQ(InputText(nullptr, 5), "");
    // SQL_NTS is -3, which is why the list of refused negative lengths leaves it out.
    for (SQLINTEGER Length : {-1, -2, -4, -32768, INT32_MIN}) {
        EXPECT_EQ(RefusalOf([&] { InputText(Text, Length); }), "HY090") << Length;
    }
    // A length that reaches past the zero byte describes another text than the one meant.
    EXPECT_EQ(RefusalOf([&] { InputText(Text, 7); }), "HY090");
    EXPECT_EQ(RefusalOf([&] { InputText(Text, 4); }), "HY090");
    // The limit is inclusive: a text of exactly ODBC_MAX_CONNECTION_STRING characters is taken and
    // one more character is refused.
    const std::string Longest(ODBC_MAX_CONNECTION_STRING, 'x');
    EXPECT_EQ(InputConnectionString(reinterpret_cast<const SQLCHAR*>(Longest.c_str()), SQL_NTS).size(),
              ODBC_MAX_CONNECTION_STRING);
    const std::string TooLong = Longest + "y";
    EXPECT_EQ(RefusalOf([&] { InputConnectionString(reinterpret_cast<const SQLCHAR*>(TooLong.c_str()), SQL_NTS); }),
              "HY090");
    EXPECT_EQ(RefusalOf([] { CheckBufferLength(-1); }), "HY090");
    EXPECT_EQ(RefusalOf([] { CheckBufferLength(0); }), "");
}

TEST(DriverDatasource, LargeListsKeepTheirOrderAndFindEveryName) {
    std::string Text = "CatalogName=/data";
    for (int Number = 1; Number <= 5000; ++Number) {
        Text += ";TablePassword" + std::to_string(Number) + "=secret" + std::to_string(Number);
    }
    // The number 5001 is missing, so TablePasswords must stop at 5000 and not reach 5002. The
    // second tablepassword1 differs only in case; it stays in the list as an item of its own,
    // making 1 + 5000 + 2 = 5003.
    Text += ";TablePassword5002=after a gap;tablepassword1=second one of a name";
    TODBCAttributeList List = TODBCAttributeList::Parse(Text);
    ASSERT_EQ(List.Count(), 5003u);
    EXPECT_EQ(List.Join(), Text);
    EXPECT_EQ(List.JoinedLength(), Text.size());
    std::vector<std::string> Passwords = List.TablePasswords();
    ASSERT_EQ(Passwords.size(), 5000u) << "reading stops at the first missing number";
    EXPECT_EQ(Passwords.front(), "secret1") << "the first item of a name gives its value";
    EXPECT_EQ(Passwords.back(), "secret5000");
    EXPECT_TRUE(List.IsPresent("TABLEPASS"));
    EXPECT_TRUE(List.IsPresent("catalog"));
    EXPECT_FALSE(List.IsPresent("TablePassword0"));
    EXPECT_FALSE(List.IsPresent("UID"));
    List.Set("TablePassword2", "changed");
    EXPECT_EQ(List.Value("tablepassword2"), "changed");
    EXPECT_EQ(List.JoinedLength(), List.Join().size());
    // After clearing, name lookup and length must answer as for a new list, with nothing left over
    // from the 5003 items.
    List.Clear();
    EXPECT_EQ(List.Count(), 0u);
    EXPECT_FALSE(List.IsPresent("Catalog"));
    EXPECT_EQ(List.JoinedLength(), 0u);
}

TEST(DriverDatasource, TheLengthAfterAMergeIsKnownBeforeIt) {
    // The fourth pair joins to "A=1;B=3333;C=4", 14 characters: B grows in place, and C adds its
    // own text and a semicolon. Later pairs repeat a name within one request, in different case,
    // which must not be counted twice.
    const std::pair<const char*, const char*> Cases[] = {
        {"", ""},
        {"", "A=1"},
        {"A=1", ""},
        {"A=1;B=22", "b=3333;C=4"},
        {"A=1", "C=4;c=55555;a=;D"},
        {"Key=value", "key=v;KEY=longer value;key=x"},
    };
    for (const auto& [Before, Request] : Cases) {
        SCOPED_TRACE(std::string(Before) + " + " + Request);
        TODBCAttributeList List = TODBCAttributeList::Parse(Before);
        // The merge is done on a copy, so List is still unmerged when it is asked to predict the
        // length.
        TODBCAttributeList Merged = List;
        TODBCAttributeList Parsed = TODBCAttributeList::Parse(Request);
        Merged.MergeReplacing(Parsed);
        EXPECT_EQ(List.JoinedLengthAfterMerge(Parsed), Merged.Join().size());
        EXPECT_EQ(Merged.JoinedLength(), Merged.Join().size());
    }
}

TEST(DriverDatasource, TheScrambleIsItsOwnInverseAndHidesTheText) {
    const std::string Text = "correct horse";
    std::string Scrambled = ScrambleSecret(Text);
    EXPECT_NE(Scrambled, Text);
    EXPECT_EQ(Scrambled.size(), Text.size());
    // One function serves both directions, so whoever calls it must know whether the text at hand
    // is already scrambled.
    EXPECT_EQ(ScrambleSecret(Scrambled), Text);
    EXPECT_TRUE(IsSecretName("pwd"));
    EXPECT_TRUE(IsSecretName("TablePassword12"));
    EXPECT_TRUE(IsSecretName("RemoteEncryptionPassword"));
    EXPECT_FALSE(IsSecretName("PrivateDirectory"));
}

// The installer library keeps the system directory it first reads from the environment for
// the life of the process, so one directory serves every test of the program: the user file
// and the system directory. It is removed when the program ends.
class DriverDatasourceFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // GoogleTest calls this for each suite built on the fixture, including the parameterized
        // one. The check keeps the first directory, which the installer library may already have
        // remembered.
        if (!Directory.empty()) return;
        Directory = std::filesystem::temp_directory_path() / ("ombrix-dsn-" + std::to_string(getpid()));
        std::filesystem::create_directories(Directory / "system");
        // Data sources are registered under this driver name. The library path needn't exist, as
        // these tests don't connect.
        std::ofstream(Directory / "system" / "odbcinst.ini") << "[" << ODBC_DRIVER_NAME << "]\nDriver=/nowhere/lib.so\n";
        std::ofstream(Directory / "system" / "odbc.ini") << "";
        std::ofstream(Directory / "user.ini") << "";
        setenv("ODBCSYSINI", (Directory / "system").c_str(), 1);
        setenv("ODBCINSTINI", "odbcinst.ini", 1);
        setenv("ODBCINI", (Directory / "user.ini").c_str(), 1);
        // Directory is constructed before main and this handler is registered later, so it runs
        // before Directory is destroyed.
        std::atexit([] { std::filesystem::remove_all(Directory); });
    }
    // Without the reset, a test that ends in user or system mode would hand that mode to the next
    // one.
    void TearDown() override { SQLSetConfigMode(ODBC_BOTH_DSN); }

    static std::string FileText(const std::filesystem::path& File) {
        std::ifstream In(File);
        std::stringstream Text;
        Text << In.rdbuf();
        return Text.str();
    }
    static void Register(UWORD Mode, const std::string& Name) {
        // The mode picks the file that receives the entry. It is put back to both at the end, so
        // callers must set their own mode again before they write attributes.
        SQLSetConfigMode(Mode);
        BOOL Written = SQLWriteDSNToIni(Name.c_str(), ODBC_DRIVER_NAME);
        DWORD Code = 0;
        char Message[512] = {};
        WORD Length = 0;
        if (!Written) SQLInstallerError(1, &Code, Message, sizeof Message, &Length);
        ASSERT_TRUE(Written) << "installer error " << Code << ": " << Message;
        SQLSetConfigMode(ODBC_BOTH_DSN);
    }

    static std::filesystem::path Directory;
};

std::filesystem::path DriverDatasourceFiles::Directory;

struct ModeCase {
    UWORD Mode;
    const char* Name;
    const char* File;  // relative to the test directory
};

class DriverDatasourceModes : public DriverDatasourceFiles, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DriverDatasourceModes, WrittenSourcesReadBackIdenticallyWithSecretsScrambled) {
    const ModeCase& Case = GetParam();
    Register(Case.Mode, Case.Name);
    SQLSetConfigMode(Case.Mode);
    // DSN and DRIVER are included to show that Write leaves them out: the source read back has no
    // DSN, and its Driver is the name from the registration.
    TODBCAttributeList Written = TODBCAttributeList::Parse(
        "DSN=ignored;DRIVER=ignored;CatalogName=/data/sales;ConnectionType=Local;PWD=hunter2;UID=;"
        "TablePassword1=first secret;MRUDatabase1=/data/old;ReadOnly=False");
    ASSERT_TRUE(datasources::Write(Case.Name, Written));
    EXPECT_TRUE(datasources::IsRegistered(Case.Name));

    // The file is read directly, because datasources::Read would unscramble the secrets and hide
    // how they were stored.
    std::string Raw = FileText(Directory / Case.File);
    EXPECT_EQ(Raw.find("hunter2"), std::string::npos) << Raw;
    EXPECT_EQ(Raw.find("first secret"), std::string::npos) << Raw;
    EXPECT_NE(Raw.find("CatalogName=/data/sales"), std::string::npos) << Raw;

    TODBCAttributeList Read = datasources::Read(Case.Name, false);
    EXPECT_EQ(Read.Value("PWD"), "hunter2");
    EXPECT_EQ(Read.Value("UID"), "");
    // Value gives "" both for an empty item and for a missing one, so HasItem is needed to tell
    // that the empty UID was stored.
    EXPECT_TRUE(Read.HasItem("UID"));
    EXPECT_EQ(Read.Value("TablePassword1"), "first secret");
    EXPECT_EQ(Read.Value("CatalogName"), "/data/sales");
    EXPECT_EQ(Read.Value("MRUDatabase1"), "/data/old");
    EXPECT_FALSE(Read.HasItem("DSN"));
    EXPECT_EQ(Read.Value("Driver"), ODBC_DRIVER_NAME);  // written by the registration
    // With true as the second argument the MRUDatabase entries are left out; with false, as above,
    // they are returned.
    EXPECT_FALSE(datasources::Read(Case.Name, true).HasItem("MRUDatabase1"));
}

// The generated names may hold only letters, digits and underscores, so the source names in the
// cases have to keep to that.
INSTANTIATE_TEST_SUITE_P(Modes, DriverDatasourceModes,
                         ::testing::Values(ModeCase{ODBC_USER_DSN, "UserSource", "user.ini"},
                                           ModeCase{ODBC_SYSTEM_DSN, "SystemSource", "system/odbc.ini"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DriverDatasourceFiles, BothModeFindsSourcesOfEitherFileAndPrefersTheSystemOne) {
    Register(ODBC_USER_DSN, "Shared");
    SQLSetConfigMode(ODBC_USER_DSN);
    ASSERT_TRUE(datasources::Write("Shared", TODBCAttributeList::Parse("CatalogName=/user")));
    Register(ODBC_SYSTEM_DSN, "Shared");
    SQLSetConfigMode(ODBC_SYSTEM_DSN);
    ASSERT_TRUE(datasources::Write("Shared", TODBCAttributeList::Parse("CatalogName=/system")));
    Register(ODBC_USER_DSN, "UserOnly");

    SQLSetConfigMode(ODBC_BOTH_DSN);
    // Both files now hold "Shared" with different catalogs, so the answer shows which one is asked
    // first. The user file's value is still intact, as the last check of the test finds "/user".
    EXPECT_EQ(datasources::Read("Shared", true).Value("CatalogName"), "/system");
    EXPECT_TRUE(datasources::IsRegistered("UserOnly"));
    EXPECT_FALSE(datasources::IsRegistered("Nowhere"));
    EXPECT_FALSE(datasources::IsRegistered(""));
    SQLSetConfigMode(ODBC_SYSTEM_DSN);
    EXPECT_FALSE(datasources::IsRegistered("UserOnly"));
    SQLSetConfigMode(ODBC_USER_DSN);
    EXPECT_EQ(datasources::Read("Shared", true).Value("CatalogName"), "/user");
}

TEST_F(DriverDatasourceFiles, HandWrittenSecretsAreTakenAsTheyStand) {
    Register(ODBC_USER_DSN, "ByHand");
    SQLSetConfigMode(ODBC_USER_DSN);
    // Writing through the installer library goes around datasources::Write, so nothing is
    // scrambled. "plain" has no "@scrambled:" mark and is returned unchanged.
    ASSERT_TRUE(SQLWritePrivateProfileString("ByHand", "PWD", "plain", "odbc.ini"));
    ASSERT_TRUE(SQLWritePrivateProfileString("ByHand", "TablePassword1", "@scrambled:zz", "odbc.ini"));
    TODBCAttributeList Read = datasources::Read("ByHand", true);
    EXPECT_EQ(Read.Value("PWD"), "plain");
    // A damaged scrambled value reads as no secret rather than as garbage.
    EXPECT_EQ(Read.Value("TablePassword1"), "");
}

}  // namespace
}  // namespace ombrix
