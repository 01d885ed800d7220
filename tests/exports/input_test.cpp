// Input the driver refuses at its boundary, called directly where the driver manager would
// check (or not check) first: null output pointers, negative lengths, over-long texts,
// catalog names that name no directory, unknown completion types. Each refusal carries a
// clear diagnostic and leaves nothing opened or changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "exports/driver_fixture.h"

namespace {

// Checks the driver's exported ODBC functions by provoking one refusal after another on the
// handles the fixture supplies. A typical test makes the bad call, compares the SQLSTATE on the
// handle that carries the record, then uses IsOpen or a reported attribute to show that the
// connection's state is as before. The order matters: IsOpen is itself a driver call on the
// connection (a commit), and ODBC functions replace a handle's diagnostics, so the record has to
// be read first. Many tests end with a proper call on the same handle, which shows the refusal
// left it usable.
class RefusedInput : public DriverFixture {
protected:
    // Whether the connection has an open catalog (only then can it end a transaction).
    bool IsOpen() { return Driver().SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT) == SQL_SUCCESS; }
};

// ---------------------------------------------------------------------------------------
// Allocation without a place for the handle

TEST_F(RefusedInput, AnEnvironmentWithoutAnOutputPointerIsNotCounted) {
    EXPECT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, nullptr), SQL_ERROR);
    // The fixture's own allocation is the only use: one free ends the environment.
    EXPECT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
    // Had the refused allocation counted as a use, the single free above would only lower the
    // count and Env would still answer here. SQL_INVALID_HANDLE shows the environment is really
    // gone.
    SQLINTEGER Version = 0;
    EXPECT_EQ(Driver().SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, &Version, 0, nullptr), SQL_INVALID_HANDLE);
}

TEST_F(RefusedInput, HandlesWithoutAnOutputPointerAreRefusedAndUseNoEntry) {
    // More refusals than the connection table has entries.
    for (int I = 0; I < 1100; ++I) {
        ASSERT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_DBC, Env, nullptr), SQL_ERROR) << I;
    }
    // No new handle exists to carry the record, so it is posted on the parent: Env for a
    // connection, Dbc for the statements and descriptors below.
    DiagRecord Record = ReadDiag(SQL_HANDLE_ENV, Env);
    EXPECT_EQ(Record.State, "HY009");
    EXPECT_EQ(Record.Message, "[Quorlan Software][OMBRIX] Invalid use of null pointer");
    // The fixture's connection has number 1, so getting 2 here means that none of the 1100
    // refusals used up a number.
    EXPECT_EQ(H(Alloc(SQL_HANDLE_DBC, Env)), 2u);

    for (SQLSMALLINT Type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
        EXPECT_EQ(Driver().SQLAllocHandle(Type, Dbc, nullptr), SQL_ERROR);
        EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY009");
    }
    // Statement and descriptor handles carry the connection number in the high 16 bits and their
    // own entry in the low 16: connection 1, entry 1 gives 65537. Both kinds expect entry 1, so
    // they are numbered separately and the refused calls took no entry from either.
    EXPECT_EQ(H(Alloc(SQL_HANDLE_DESC, Dbc)), (1u << 16) | 1u);
    EXPECT_EQ(H(Alloc(SQL_HANDLE_STMT, Dbc)), (1u << 16) | 1u);
}

// ---------------------------------------------------------------------------------------
// Negative lengths other than SQL_NTS

struct LengthCase {
    const char* Name;
    // Length is 16 bits wide for all cases. Where the ODBC function takes a 32-bit length, as the
    // attribute functions do, widening keeps the sign, so -2 arrives as -2.
    std::function<SQLRETURN(SQLHANDLE Dbc, SQLSMALLINT Length)> Call;
};

// Each case varies one length and keeps the other arguments acceptable in form, so HY090 can only
// come from that length. The output buffers are static, which lets the lambdas use them without a
// capture and keeps them alive after this function returns. The cases overwrite them in turn, so
// their content means nothing to the caller.
const std::vector<LengthCase>& LengthCases() {
    static char Out[256];
    static SQLSMALLINT OutLength;
    static const std::vector<LengthCase> Cases = {
        {"SQLConnect server name",
         [](SQLHANDLE Dbc, SQLSMALLINT L) {
             return Driver().SQLConnect(Dbc, (SQLCHAR*)"Source", L, nullptr, 0, nullptr, 0);
         }},
        {"SQLConnect user name",
         [](SQLHANDLE Dbc, SQLSMALLINT L) {
             // "Source" is not a known data source: with proper lengths the same call ends in
             // IM002, as the user name test below shows. Expecting HY090 therefore also fixes the
             // order, with lengths checked before the data source is looked up.
             return Driver().SQLConnect(Dbc, (SQLCHAR*)"Source", SQL_NTS, (SQLCHAR*)"user", L, nullptr, 0);
         }},
        {"SQLConnect password",
         [](SQLHANDLE Dbc, SQLSMALLINT L) {
             return Driver().SQLConnect(Dbc, (SQLCHAR*)"Source", SQL_NTS, nullptr, 0, (SQLCHAR*)"pwd", L);
         }},
        {"SQLDriverConnect input",
         [](SQLHANDLE Dbc, SQLSMALLINT L) {
             return Driver().SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)"CatalogName=Memory", L, (SQLCHAR*)Out,
                                              sizeof Out, &OutLength, SQL_DRIVER_NOPROMPT);
         }},
        {"SQLDriverConnect output buffer",
         [](SQLHANDLE Dbc, SQLSMALLINT L) {
             // The connection string here is good and would open the Memory catalog, so the output
             // length has to be checked before connecting. A check made only when the result is
             // written would leave the connection open.
             return Driver().SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)"CatalogName=Memory", SQL_NTS, (SQLCHAR*)Out, L,
                                              &OutLength, SQL_DRIVER_NOPROMPT);
         }},
        {"SQLBrowseConnect input",
         [](SQLHANDLE Dbc, SQLSMALLINT L) {
             return Driver().SQLBrowseConnect(Dbc, (SQLCHAR*)"DRIVER=x", L, (SQLCHAR*)Out, sizeof Out, &OutLength);
         }},
        {"SQLBrowseConnect output buffer",
         [](SQLHANDLE Dbc, SQLSMALLINT L) {
             return Driver().SQLBrowseConnect(Dbc, (SQLCHAR*)"DRIVER=x", SQL_NTS, (SQLCHAR*)Out, L, &OutLength);
         }},
        {"SQLSetConnectAttr current catalog",
         [](SQLHANDLE Dbc, SQLSMALLINT L) {
             return Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "/srv/data", L);
         }},
        {"SQLSetConnectAttr translation library",
         [](SQLHANDLE Dbc, SQLSMALLINT L) {
             return Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_TRANSLATE_LIB, (SQLPOINTER) "", L);
         }},
        {"SQLGetConnectAttr current catalog",
         [](SQLHANDLE Dbc, SQLSMALLINT L) {
             SQLINTEGER Length = 0;
             return Driver().SQLGetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, Out, L, &Length);
         }},
        {"SQLGetInfo text",
         [](SQLHANDLE Dbc, SQLSMALLINT L) { return Driver().SQLGetInfo(Dbc, SQL_DBMS_NAME, Out, L, &OutLength); }},
    };
    return Cases;
}

TEST_F(RefusedInput, NegativeLengthsOtherThanNtsAreInvalid) {
    for (const LengthCase& Case : LengthCases()) {
        // -3 is left out because it is SQL_NTS. -1, -2 and -4 surround it, and -32768 is the
        // 16-bit minimum, whose negation does not fit in 16 bits.
        for (SQLSMALLINT Length : {SQLSMALLINT(-1), SQLSMALLINT(-2), SQLSMALLINT(-4), SQLSMALLINT(-32768)}) {
            SCOPED_TRACE(::testing::Message() << Case.Name << ", length " << Length);
            EXPECT_EQ(Case.Call(Dbc, Length), SQL_ERROR);
            DiagRecord Record = ReadDiag(SQL_HANDLE_DBC, Dbc);
            EXPECT_EQ(Record.State, "HY090");
            EXPECT_EQ(Record.Message, "[Quorlan Software][OMBRIX] Invalid string or buffer length");
            // All cases share one connection, so a missing second record also shows that the
            // records of earlier refusals do not pile up.
            EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc, 2).Result, SQL_NO_DATA);
            EXPECT_FALSE(IsOpen());
        }
    }
    // Nothing changed: the catalog is still the empty one of a new connection.
    EXPECT_EQ(CatalogAttribute(), "");
}

TEST_F(RefusedInput, NegativeBufferLengthsOfTheDiagnosticFunctionsAreErrors) {
    Driver().SQLGetInfo(Dbc, 12, nullptr, 0, nullptr);  // leaves one record
    char Buffer[64];
    SQLSMALLINT Length = 0;
    // The diagnostic functions post no records about their own failures, so the return code is the
    // only sign of the refusal. That is also why the earlier record can still be read afterwards.
    EXPECT_EQ(Driver().SQLGetDiagRec(SQL_HANDLE_DBC, Dbc, 1, nullptr, nullptr, (SQLCHAR*)Buffer, -1, &Length),
              SQL_ERROR);
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_DBC, Dbc, 1, SQL_DIAG_MESSAGE_TEXT, Buffer, -2, &Length), SQL_ERROR);
    // The record is still there for a proper call.
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY096");
}

// ---------------------------------------------------------------------------------------
// Over-long texts: refused where they enter, so every length reported in 16 bits is exact

TEST_F(RefusedInput, CatalogNamesLongerThanTheDriversMaximumAreRefused) {
    SQLUSMALLINT Maximum = 0;
    ASSERT_EQ(Driver().SQLGetInfo(Dbc, SQL_MAX_CATALOG_NAME_LEN, &Maximum, 0, nullptr), SQL_SUCCESS);
    // The slash counts towards the limit: one separator plus Maximum - 1 letters is exactly
    // Maximum bytes, the longest name accepted.
    const std::string Longest = "/" + std::string(Maximum - 1, 'c');
    ASSERT_EQ(Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)Longest.c_str(), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(InfoText(SQL_DATABASE_NAME), Longest);
    // The larger sizes catch a length cut to 16 bits before the comparison: 65541 would become 5
    // and pass as a short name, and 70000 would become 4464.
    for (size_t Size : {size_t(Maximum) + 1, size_t(65536 + 5), size_t(70000)}) {
        const std::string TooLong = "/" + std::string(Size - 1, 'x');
        EXPECT_EQ(Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)TooLong.c_str(), SQL_NTS),
                  SQL_ERROR);
        EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY024");
        // Past 32767 bytes the connection string itself is too long to be handed back.
        const std::string Text = "CatalogName=" + TooLong;
        EXPECT_EQ(DriverConnect(Text), SQL_ERROR);
        // The prefix "CatalogName=" adds 12 bytes. With the 65541-byte name the text has 65553
        // bytes and fails as a whole with HY090; with a name one byte over the maximum the text is
        // short enough and the value itself is refused with HY024.
        EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, Text.size() > 32767 ? "HY090" : "HY024");
        EXPECT_FALSE(IsOpen());
    }
    // The catalog set before stays, and its reported lengths are exact.
    EXPECT_EQ(InfoText(SQL_DATABASE_NAME), Longest);
    EXPECT_EQ(CatalogAttribute(), Longest);
    char Name[512] = {};
    SQLSMALLINT Length = 0;
    // The unknown info type 12 fails on purpose: the connection name is read as a field of record
    // 1, so there has to be a record.
    Driver().SQLGetInfo(Dbc, 12, nullptr, 0, nullptr);
    // SQL_SUCCESS requires the whole name and its terminator to fit into the 512 bytes. A maximum
    // above 511 would need a larger buffer here.
    EXPECT_EQ(Driver().SQLGetDiagField(SQL_HANDLE_DBC, Dbc, 1, SQL_DIAG_CONNECTION_NAME, Name, sizeof Name, &Length),
              SQL_SUCCESS);
    EXPECT_EQ(Length, static_cast<SQLSMALLINT>(Longest.size()));
}

TEST_F(RefusedInput, DataSourceNamesLongerThanOdbcAllowsAreRefused) {
    const std::string Name(SQL_MAX_DSN_LENGTH + 1, 'd');
    EXPECT_EQ(Driver().SQLConnect(Dbc, (SQLCHAR*)Name.c_str(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "IM010");
    // The string also names a catalog that could be opened, so the over-long DSN has to be refused
    // even where the data source is not needed to connect.
    EXPECT_EQ(DriverConnect("DSN=" + Name + ";CatalogName=Memory"), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "IM010");
    EXPECT_FALSE(IsOpen());
    SQLCHAR Out[256];
    SQLSMALLINT Length = 0;
    const std::string Request = "DSN=" + Name;
    EXPECT_EQ(Driver().SQLBrowseConnect(Dbc, (SQLCHAR*)Request.c_str(), SQL_NTS, Out, sizeof Out, &Length), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "IM010");
    // The walk has not moved: its first step still answers.
    EXPECT_EQ(Driver().SQLBrowseConnect(Dbc, (SQLCHAR*)"DRIVER=x", SQL_NTS, Out, sizeof Out, &Length), SQL_NEED_DATA);
    EXPECT_STREQ((char*)Out, "ConnectionType:Connection Type={Local,Remote};");
    EXPECT_EQ(InfoText(SQL_DATA_SOURCE_NAME), "");
}

TEST_F(RefusedInput, UserNamesLongerThanTheDriversMaximumAreRefused) {
    SQLUSMALLINT Maximum = 0;
    ASSERT_EQ(Driver().SQLGetInfo(Dbc, SQL_MAX_USER_NAME_LEN, &Maximum, 0, nullptr), SQL_SUCCESS);
    const std::string User(Maximum + 1u, 'u');
    EXPECT_EQ(Driver().SQLConnect(Dbc, (SQLCHAR*)"Source", SQL_NTS, (SQLCHAR*)User.c_str(), SQL_NTS, nullptr, 0),
              SQL_ERROR);
    // The same excess gives two states: HY090 when the name comes as an argument with its own
    // length, HY024 when it is the value of a keyword in a connection string.
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY090");
    EXPECT_EQ(DriverConnect("CatalogName=Memory;UID=" + User), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY024");
    EXPECT_FALSE(IsOpen());
    // At the limit the name is taken (and this data source is unknown).
    const std::string Longest(Maximum, 'u');
    EXPECT_EQ(Driver().SQLConnect(Dbc, (SQLCHAR*)"Source", SQL_NTS, (SQLCHAR*)Longest.c_str(), SQL_NTS, nullptr, 0),
              SQL_ERROR);
    // IM002 comes from the data source lookup, so reaching it proves that the name of exactly
    // Maximum bytes passed the length check.
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "IM002");
}

TEST_F(RefusedInput, ConnectionStringsWhoseLengthCannotBeReportedAreRefused) {
    // The output connection string's length is reported in 16 bits: a longer text is
    // refused before anything is opened, however it came in.
    std::string Long = "CatalogName=Memory";
    // Starts from 18 bytes that would open a catalog by themselves and appends numbered keywords,
    // 22 bytes for the first, until the text just passes 32767, the largest length a SQLSMALLINT
    // can report.
    for (int Number = 1; Long.size() <= 32767; ++Number) Long += ";TablePassword" + std::to_string(Number) + "=secret";
    SQLCHAR Out[64];
    SQLSMALLINT Length = 0;
    // The small Out buffer is not the reason for the refusal. A cut-off text is normal in ODBC,
    // but the length reported with it is that of the full text, and this one does not fit.
    EXPECT_EQ(Driver().SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)Long.c_str(), SQL_NTS, Out, sizeof Out, &Length,
                                        SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY090");
    EXPECT_FALSE(IsOpen());
    EXPECT_EQ(Driver().SQLBrowseConnect(Dbc, (SQLCHAR*)Long.c_str(), SQL_NTS, Out, sizeof Out, &Length), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY090");
    // A browse walk cannot gather more than can be handed back either.
    std::string Part = "DRIVER=x";
    while (Part.size() < 20000) Part += ";Key" + std::to_string(Part.size()) + "=value";
    EXPECT_EQ(Driver().SQLBrowseConnect(Dbc, (SQLCHAR*)Part.c_str(), SQL_NTS, Out, sizeof Out, &Length), SQL_NEED_DATA);
    std::string More = "ConnectionType=Local";
    while (More.size() < 20000) More += ";Other" + std::to_string(More.size()) + "=value";
    // Each part is a little over 20000 bytes and acceptable alone, as the first step shows.
    // Together they pass 40000, so the limit has to apply to the gathered text and not just to the
    // current request.
    EXPECT_EQ(Driver().SQLBrowseConnect(Dbc, (SQLCHAR*)More.c_str(), SQL_NTS, Out, sizeof Out, &Length), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY090");
    // The walk goes on from where it was.
    EXPECT_EQ(Driver().SQLBrowseConnect(Dbc, (SQLCHAR*)"ConnectionType=Local", SQL_NTS, Out, sizeof Out, &Length),
              SQL_NEED_DATA);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Out holds 64 bytes and may not take the whole answer, so only its beginning is compared.
    EXPECT_EQ(std::string((char*)Out).rfind("CatalogName:Catalog Name=", 0), 0u) << Out;
}

// ---------------------------------------------------------------------------------------
// Catalog names that name no directory

TEST_F(RefusedInput, ACatalogNameWithoutADirectoryIsMissingInformation) {
    // Besides empty and blank values, the list has a keyword without an equals sign, a lone
    // backslash, and CatalogNameX, which must not be taken for CatalogName just because it begins
    // the same way.
    for (const char* Text : {"CatalogName=", "CatalogName=   ", "CatalogName", "CatalogName= \\ ", "CatalogNameX=/tmp",
                             "ConnectionType=Local;CatalogName=;ReadOnly=False"}) {
        SCOPED_TRACE(Text);
        EXPECT_EQ(DriverConnect(Text), SQL_ERROR);
        EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "IM007");
        EXPECT_FALSE(IsOpen());
        // The completion type decides the state: with SQL_DRIVER_COMPLETE the missing value would
        // call for a dialog, and IM008 is the ODBC state for a dialog that failed.
        EXPECT_EQ(DriverConnect(Text, SQL_DRIVER_COMPLETE), SQL_ERROR);
        EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "IM008");
        EXPECT_FALSE(IsOpen());
    }
}

TEST_F(RefusedInput, AZeroByteInsideTheGivenLengthIsRefused) {
    // The array has 10 bytes with its terminator, so the length passed is 9 and the zero sits at
    // index 4. Stopping there would quietly select /tmp, a different directory from the one the
    // caller's length covers.
    const char Catalog[] = "/tmp\0/etc";
    EXPECT_EQ(Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)Catalog, sizeof Catalog - 1),
              SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY090");
    EXPECT_EQ(CatalogAttribute(), "");
    const char Text[] = "CatalogName=/tmp\0/etc";
    SQLCHAR Out[64];
    SQLSMALLINT Length = 0;
    // Passes the length explicitly, 21 bytes: with SQL_NTS the text would end at the inner zero
    // and there would be nothing to refuse.
    EXPECT_EQ(Driver().SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)Text, sizeof Text - 1, Out, sizeof Out, &Length,
                                        SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY090");
    EXPECT_FALSE(IsOpen());
    // Up to the zero byte the same text is fine.
    EXPECT_EQ(Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)Catalog, 4), SQL_SUCCESS);
    EXPECT_EQ(CatalogAttribute(), "/tmp");
}

TEST_F(RefusedInput, TheRootDirectoryKeepsItsSeparator) {
    // Blanks around the name are dropped, but the slash has to stay: stripped as a trailing
    // separator, it would leave no directory at all.
    for (const char* Root : {"/", " / "}) {
        EXPECT_EQ(Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)Root, SQL_NTS), SQL_SUCCESS);
        EXPECT_EQ(CatalogAttribute(), "/");
    }
}

TEST_F(RefusedInput, SwitchingToACatalogWithoutADirectoryChangesNothing) {
    ASSERT_TRUE(ConnectToMemory());
    for (const char* Name : {"", "   ", "\\"}) {
        SCOPED_TRACE(std::string("'") + Name + "'");
        EXPECT_EQ(Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)Name, SQL_NTS), SQL_ERROR);
        EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY024");
        // The commit succeeds only with an open catalog, so this shows that the refused switch did
        // not close the old one first.
        EXPECT_TRUE(IsOpen());
        EXPECT_EQ(CatalogAttribute(), "Memory");
    }
    // Also without an open catalog.
    ASSERT_EQ(Driver().SQLDisconnect(Dbc), SQL_SUCCESS);
    EXPECT_EQ(Driver().SQLSetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "", 0), SQL_ERROR);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY024");
}

TEST_F(RefusedInput, ABrowseStepWithABlankCatalogIsInvalid) {
    SQLCHAR Out[512];
    SQLSMALLINT Length = 0;
    ASSERT_EQ(Driver().SQLBrowseConnect(Dbc, (SQLCHAR*)"DRIVER=x", SQL_NTS, Out, sizeof Out, &Length), SQL_NEED_DATA);
    ASSERT_EQ(Driver().SQLBrowseConnect(Dbc, (SQLCHAR*)"ConnectionType=Local", SQL_NTS, Out, sizeof Out, &Length),
              SQL_NEED_DATA);
    // A blank value does not end the walk as an error would: the driver asks for more again and
    // reports the unusable attribute as 01S00, so the caller can send a better one.
    EXPECT_EQ(Driver().SQLBrowseConnect(Dbc, (SQLCHAR*)"CatalogName=  ", SQL_NTS, Out, sizeof Out, &Length),
              SQL_NEED_DATA);
    EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "01S00");
    EXPECT_FALSE(IsOpen());
}

TEST_F(RefusedInput, AStoredDataSourceWithoutACatalogDoesNotOpenTheCurrentDirectory) {
    std::filesystem::path File = std::filesystem::temp_directory_path() / "ombrix-export-input.ini";
    // The unnamed stream is destroyed at the end of this statement, which writes and closes the
    // file before the driver reads it.
    std::ofstream(File) << "[NoCatalog]\nDriver=OMBRIX 4 ODBC Driver\nCatalogName=\n"
                        << "[BlankCatalog]\nDriver=OMBRIX 4 ODBC Driver\nCatalogName=   \n";
    setenv("ODBCINI", File.c_str(), 1);
    for (const char* Name : {"NoCatalog", "BlankCatalog"}) {
        SCOPED_TRACE(Name);
        // The checks in this loop are EXPECT, not ASSERT, so a failure still reaches the cleanup
        // below and does not leave ODBCINI set for later tests in the process.
        EXPECT_EQ(Driver().SQLConnect(Dbc, (SQLCHAR*)Name, SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
        EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "IM007");
        EXPECT_FALSE(IsOpen());
        EXPECT_EQ(DriverConnect(std::string("DSN=") + Name), SQL_ERROR);
        EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "IM007");
        EXPECT_FALSE(IsOpen());
    }
    unsetenv("ODBCINI");
    std::filesystem::remove(File);
}

// ---------------------------------------------------------------------------------------
// Unknown completion types

TEST_F(RefusedInput, UnknownCompletionTypesAreRefused) {
    // Opens a catalog first, because without one SQLEndTran fails on this connection anyway and
    // the completion type would prove nothing.
    ASSERT_TRUE(ConnectToMemory());
    // SQL_COMMIT is 0 and SQL_ROLLBACK is 1, so 2 is the first value past the valid ones.
    for (SQLSMALLINT Type : {SQLSMALLINT(2), SQLSMALLINT(-1), SQLSMALLINT(99)}) {
        EXPECT_EQ(Driver().SQLEndTran(SQL_HANDLE_DBC, Dbc, Type), SQL_ERROR);
        EXPECT_EQ(ReadDiag(SQL_HANDLE_DBC, Dbc).State, "HY012");
        EXPECT_EQ(Driver().SQLEndTran(SQL_HANDLE_ENV, Env, Type), SQL_ERROR);
        EXPECT_EQ(ReadDiag(SQL_HANDLE_ENV, Env).State, "HY012");
    }
    // Dbc is already connected, and a second connect on it would fail for that reason. A fresh
    // connection leaves the completion value as the only thing to refuse.
    SQLHANDLE Other = Alloc(SQL_HANDLE_DBC, Env);
    // ODBC defines 0 to 3 here, so 4 is the first unknown value; 65535 is what -1 becomes in an
    // unsigned 16-bit argument.
    for (SQLUSMALLINT Completion : {SQLUSMALLINT(4), SQLUSMALLINT(7), SQLUSMALLINT(65535)}) {
        EXPECT_EQ(DriverConnect("CatalogName=Memory", Completion, Other), SQL_ERROR);
        DiagRecord Record = ReadDiag(SQL_HANDLE_DBC, Other);
        EXPECT_EQ(Record.State, "HY110");
        EXPECT_EQ(Record.Message, "[Quorlan Software][OMBRIX] Invalid driver completion");
        // IsOpen asks about Dbc, so the commit is spelled out for Other. Which failure it returns
        // does not matter, only that it is not a success.
        EXPECT_NE(Driver().SQLEndTran(SQL_HANDLE_DBC, Other, SQL_COMMIT), SQL_SUCCESS) << "nothing was opened";
    }
}

}  // namespace
