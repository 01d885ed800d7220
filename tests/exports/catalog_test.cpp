// Catalog functions through the library's exports: argument combinations a driver manager
// would check or rewrite itself, ODBC 2 behaviour, result descriptions and the life of the
// result tables in the catalog database.
#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "exports/statement_fixture.h"

namespace {

// Checks the catalog functions by calling the library's exported entry points directly and
// comparing the rows, column descriptions and diagnostics they give back. The fixture's setup
// creates one table with three columns, a two-column primary key and a single row, and most
// expected row counts follow from that shape. The entry points used here are bound once into a
// shared struct reached through C(), while S() and Driver() supply the others. A typical test
// makes a catalog call on Stmt, may check ColumnCount(), drains the result with Rows() and goes
// straight on to its next call on the same statement.
struct CatalogExports {
// One name serves three purposes: the type comes from the ODBC header's declaration, the member
// takes the same name, and #name is the string handed to Bind. The leading :: is needed because
// the unqualified name inside the struct would mean the member being declared.
#define OMBRIX_EXPORT(name) decltype(&::name) name = StatementExports::Bind<decltype(&::name)>(#name)
    OMBRIX_EXPORT(SQLTables);
    OMBRIX_EXPORT(SQLColumns);
    OMBRIX_EXPORT(SQLStatistics);
    OMBRIX_EXPORT(SQLSpecialColumns);
    OMBRIX_EXPORT(SQLPrimaryKeys);
    OMBRIX_EXPORT(SQLForeignKeys);
    OMBRIX_EXPORT(SQLTablePrivileges);
    OMBRIX_EXPORT(SQLColumnPrivileges);
    OMBRIX_EXPORT(SQLProcedures);
    OMBRIX_EXPORT(SQLProcedureColumns);
    OMBRIX_EXPORT(SQLGetTypeInfo);
    OMBRIX_EXPORT(SQLFetch);
    OMBRIX_EXPORT(SQLGetData);
#undef OMBRIX_EXPORT
};

// The function-local static delays binding until the first use instead of program start, and the
// language guarantees that it is initialised once.
CatalogExports& C() {
    static CatalogExports Exports;
    return Exports;
}

// ODBC declares its input strings as non-const SQLCHAR*, so the cast drops the const. Pass the
// result only as an input argument: the literals behind it must not be written to.
SQLCHAR* Text(const char* Value) { return (SQLCHAR*)Value; }

class Catalog : public Statements {
protected:
    void SetUp() override {
        Statements::SetUp();
        // The counts in the tests depend on this shape: three columns give three rows from
        // SQLColumns, and the key (a, b) gives two rows from SQLPrimaryKeys, SQLSpecialColumns and
        // the unique part of SQLStatistics.
        MustExec("CREATE TABLE " + Table + " (a INTEGER, b VARCHAR(10), d DATE, PRIMARY KEY (a, b))");
        MustExec("INSERT INTO " + Table + " VALUES (1, 'x', '2024-01-02')");
        // Leaves Stmt without an open cursor, ready for the test's first catalog call.
        S().SQLCloseCursor(Stmt);
    }
    // The drop uses a new statement because Stmt may still have an open result, or may be null
    // after a test that freed it. It needs the connection, so it comes before the base class's
    // teardown.
    void TearDown() override {
        SQLHANDLE Scratch = Alloc(SQL_HANDLE_STMT, Dbc);
        Exec("DROP TABLE IF EXISTS " + Table, Scratch);
        Statements::TearDown();
    }

    // Every row of the statement's result, each column read as text ("<null>" for NULL).
    std::vector<std::vector<std::string>> Rows(SQLHANDLE On = nullptr) {
        // Without an argument the rows come from the fixture's own Stmt; the lifetime test passes
        // a second statement.
        SQLHANDLE H = On != nullptr ? On : Stmt;
        SQLSMALLINT Count = 0;
        EXPECT_EQ(Driver().SQLNumResultCols(H, &Count), SQL_SUCCESS);
        std::vector<std::vector<std::string>> Result;
        // Only SQL_SUCCESS continues the loop, so SQL_NO_DATA ends it. The cursor is left open,
        // and a caller that wants it closed does that itself.
        while (C().SQLFetch(H) == SQL_SUCCESS) {
            std::vector<std::string> Row;
            for (SQLUSMALLINT Col = 1; Col <= Count; ++Col) {
                // Room for 511 characters and the terminator; catalog values read through here
                // have to fit.
                char Buffer[512] = {};
                SQLLEN Indicator = 0;
                EXPECT_TRUE(SQL_SUCCEEDED(C().SQLGetData(H, Col, SQL_C_CHAR, Buffer, sizeof Buffer, &Indicator)));
                // The indicator, not the buffer, tells NULL from an empty string: both would leave
                // an empty buffer.
                Row.emplace_back(Indicator == SQL_NULL_DATA ? "<null>" : Buffer);
            }
            Result.push_back(Row);
        }
        return Result;
    }
    SQLSMALLINT ColumnCount() {
        // Starts at -1 so that a call which leaves the count unwritten cannot pass for a result
        // with zero columns.
        SQLSMALLINT Count = -1;
        EXPECT_EQ(Driver().SQLNumResultCols(Stmt, &Count), SQL_SUCCESS);
        return Count;
    }
    // The version changes while the connection and its statement already exist, which a driver
    // manager would not allow. A failed ASSERT here returns from this helper only; the calling
    // test goes on.
    void SetVersion(SQLINTEGER Version) {
        ASSERT_EQ(Driver().SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, Int(Version), 0), SQL_SUCCESS);
    }
    // The catalog result tables of this process that another statement's listing shows.
    size_t ResultTablesSeenFrom(SQLHANDLE Other) {
        // With all arguments null the listing is unrestricted, so it also shows the tables that
        // hold catalog results. What the listing itself may add is the same each time, which is
        // why callers compare with an earlier count instead of a fixed number.
        EXPECT_EQ(C().SQLTables(Other, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
        size_t Count = 0;
        for (const auto& Row : Rows(Other)) {
            const std::string& Name = Row[2];
            // Result tables are recognised by names made of digits only. The empty check is needed
            // because all_of is true for an empty range.
            if (!Name.empty() && std::all_of(Name.begin(), Name.end(), [](char Ch) { return std::isdigit(Ch) != 0; }))
                ++Count;
        }
        S().SQLCloseCursor(Other);
        return Count;
    }
    SQLCHAR* Name() { return (SQLCHAR*)Table.c_str(); }
};

TEST_F(Catalog, NullAndEmptyArgumentsOfSQLTables) {
    // Null arguments are "%": this test's table is among them, with its catalog.
    ASSERT_EQ(C().SQLTables(Stmt, nullptr, 0, nullptr, 0, Name(), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"Memory", "<null>", Table, "TABLE", "<null>"}}));
    // An empty table name matches no table.
    ASSERT_EQ(C().SQLTables(Stmt, nullptr, 0, nullptr, 0, Text(""), 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_TRUE(Rows().empty());
    // The lengths are honoured: a prefix of the name with "%" after it is not asked for.
    const std::string Longer = Table + "zzz";
    // The buffer holds the name plus "zzz", but the length covers the name alone. Reading on to
    // the terminator would look for the longer name and find no row instead of one.
    ASSERT_EQ(C().SQLTables(Stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)Longer.c_str(),
                            static_cast<SQLSMALLINT>(Table.size()), nullptr, 0),
              SQL_SUCCESS);
    EXPECT_EQ(Rows().size(), 1u);
    // -7 is neither a length nor SQL_NTS (-3), so the call is refused with HY090 instead of
    // reading the string.
    EXPECT_EQ(C().SQLTables(Stmt, nullptr, 0, nullptr, 0, Name(), -7, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(StmtDiag().State, "HY090");
}

TEST_F(Catalog, AnODBC2EnvironmentComparesTheCatalogAndSeesOldDateCodes) {
    SetVersion(SQL_OV_ODBC2);
    struct Case {
        const char* Catalog;
        size_t Rows;
    };
    // ODBC 2: the catalog must equal the current one (any case) unless it is "%"; no pattern.
    for (const Case& Each : {Case{"MEMORY", 1}, Case{"%", 1}, Case{"Mem%", 0}, Case{"Memor_", 0}}) {
        ASSERT_EQ(C().SQLTables(Stmt, Text(Each.Catalog), SQL_NTS, nullptr, 0, Name(), SQL_NTS, nullptr, 0),
                  SQL_SUCCESS);
        EXPECT_EQ(Rows().size(), Each.Rows) << Each.Catalog;
    }
    ASSERT_EQ(C().SQLColumns(Stmt, nullptr, 0, nullptr, 0, Name(), SQL_NTS, Text("d"), SQL_NTS), SQL_SUCCESS);
    const auto Date = Rows();
    ASSERT_EQ(Date.size(), 1u);
    // Row indexes are zero-based, so 4 is the result's fifth column, DATA_TYPE. SQL_DATE and
    // SQL_DATETIME are both 9, so the subcode at index 14 is what marks the verbose type as a
    // date.
    EXPECT_EQ(Date[0][4], std::to_string(SQL_DATE));
    EXPECT_EQ(Date[0][13], std::to_string(SQL_DATETIME));
    EXPECT_EQ(Date[0][14], std::to_string(SQL_CODE_DATE));
    // The same statement follows the environment's new version at its next call: "Mem%" found
    // nothing above and now matches as a pattern.
    SetVersion(SQL_OV_ODBC3);
    ASSERT_EQ(C().SQLTables(Stmt, Text("Mem%"), SQL_NTS, nullptr, 0, Name(), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(Catalog, ResultColumnsAreDescribedWithTheirTypesAndRequiredFlags) {
    struct Column {
        SQLUSMALLINT Number;
        const char* Name;
        SQLSMALLINT Type;
        SQLULEN Size;
        SQLSMALLINT Nullable;
    };
    ASSERT_EQ(C().SQLColumns(Stmt, nullptr, 0, nullptr, 0, Name(), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(ColumnCount(), 18);
    // Number is one-based, as SQLDescribeCol expects, unlike the indexes into Rows(). The scale is
    // fetched but not compared.
    for (const Column& Each : {Column{3, "TABLE_NAME", SQL_VARCHAR, 60, SQL_NULLABLE},
                               Column{5, "DATA_TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS},
                               Column{6, "TYPE_NAME", SQL_VARCHAR, 30, SQL_NO_NULLS},
                               Column{7, "COLUMN_SIZE", SQL_INTEGER, 10, SQL_NULLABLE},
                               Column{17, "ORDINAL_POSITION", SQL_INTEGER, 10, SQL_NO_NULLS},
                               Column{18, "IS_NULLABLE", SQL_VARCHAR, 3, SQL_NULLABLE}}) {
        SQLCHAR Buffer[64] = {};
        SQLSMALLINT Length = 0, Type = 0, Digits = -1, Nullable = -1;
        SQLULEN Size = 0;
        ASSERT_EQ(S().SQLDescribeCol(Stmt, Each.Number, Buffer, sizeof Buffer, &Length, &Type, &Size, &Digits,
                                     &Nullable),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(Buffer), Each.Name);
        EXPECT_EQ(Type, Each.Type) << Each.Name;
        EXPECT_EQ(Size, Each.Size) << Each.Name;
        EXPECT_EQ(Nullable, Each.Nullable) << Each.Name;
    }
    // Describing the columns consumes no rows: a, b and d are all still there to fetch.
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(Catalog, SpecialColumnsOnlyForTheBestRowIdOfNullableScopes) {
    struct Case {
        SQLUSMALLINT Identifier;
        SQLUSMALLINT Scope;
        SQLUSMALLINT Nullable;
        size_t Rows;
    };
    // The first case finds the key columns a and b. Each later case changes one argument of it: a
    // transaction scope still gives both rows, while a session scope, SQL_NO_NULLS or SQL_ROWVER
    // gives a successful but empty result of eight columns.
    for (const Case& Each : {Case{SQL_BEST_ROWID, SQL_SCOPE_CURROW, SQL_NULLABLE, 2},
                             Case{SQL_BEST_ROWID, SQL_SCOPE_TRANSACTION, SQL_NULLABLE, 2},
                             Case{SQL_BEST_ROWID, SQL_SCOPE_SESSION, SQL_NULLABLE, 0},
                             Case{SQL_BEST_ROWID, SQL_SCOPE_CURROW, SQL_NO_NULLS, 0},
                             Case{SQL_ROWVER, SQL_SCOPE_CURROW, SQL_NULLABLE, 0}}) {
        ASSERT_EQ(C().SQLSpecialColumns(Stmt, Each.Identifier, nullptr, 0, nullptr, 0, Name(), SQL_NTS, Each.Scope,
                                        Each.Nullable),
                  SQL_SUCCESS);
        EXPECT_EQ(ColumnCount(), 8);
        const auto Found = Rows();
        EXPECT_EQ(Found.size(), Each.Rows) << Each.Identifier << "/" << Each.Scope << "/" << Each.Nullable;
        if (!Found.empty()) {
            EXPECT_EQ(Found[0][1], "a");
            EXPECT_EQ(Found[1][1], "b");
            EXPECT_EQ(Found[1][2], std::to_string(SQL_VARCHAR));
        }
    }
}

TEST_F(Catalog, TypeInformationByType) {
    struct Case {
        SQLSMALLINT Type;
        SQLRETURN Result;
        size_t Rows;
    };
    // A type can have several rows, as SQL_INTEGER does with two. The wide character types are
    // refused just like the unknown code 999, with an error and not an empty result.
    for (const Case& Each : {Case{SQL_ALL_TYPES, SQL_SUCCESS, 17}, Case{SQL_INTEGER, SQL_SUCCESS, 2},
                             Case{SQL_LONGVARBINARY, SQL_SUCCESS, 1}, Case{SQL_GUID, SQL_SUCCESS, 1},
                             Case{SQL_TYPE_TIMESTAMP, SQL_SUCCESS, 1}, Case{SQL_WCHAR, SQL_ERROR, 0},
                             Case{SQL_WVARCHAR, SQL_ERROR, 0}, Case{999, SQL_ERROR, 0}}) {
        ASSERT_EQ(C().SQLGetTypeInfo(Stmt, Each.Type), Each.Result) << Each.Type;
        if (Each.Result == SQL_ERROR) {
            // The diagnostic is read before the next call on Stmt, which would clear it.
            const DiagRecord Diag = StmtDiag();
            EXPECT_EQ(Diag.State, "HY004");
            EXPECT_NE(Diag.Message.find("Invalid SQL data type"), std::string::npos);
            continue;
        }
        EXPECT_EQ(ColumnCount(), 19);
        EXPECT_EQ(Rows().size(), Each.Rows) << Each.Type;
    }
}

TEST_F(Catalog, FunctionsWithoutRowsStillDescribeTheirColumns) {
    using TCall = std::function<SQLRETURN()>;
    struct Case {
        const char* Function;
        TCall Call;
        SQLSMALLINT Columns;
    };
    // The parameter lists differ, so each call is wrapped in a lambda that runs only in the loop
    // below. SQLForeignKeys gets the table as the primary key side, and no foreign key refers to
    // it.
    const std::vector<Case> Cases{
        {"SQLForeignKeys",
         [&] { return C().SQLForeignKeys(Stmt, nullptr, 0, nullptr, 0, Name(), SQL_NTS, nullptr, 0, nullptr, 0,
                                         nullptr, 0); },
         14},
        {"SQLProcedures", [&] { return C().SQLProcedures(Stmt, nullptr, 0, nullptr, 0, nullptr, 0); }, 8},
        {"SQLProcedureColumns",
         [&] { return C().SQLProcedureColumns(Stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }, 19},
    };
    for (const Case& Each : Cases) {
        ASSERT_EQ(Each.Call(), SQL_SUCCESS) << Each.Function;
        EXPECT_EQ(ColumnCount(), Each.Columns) << Each.Function;
        EXPECT_TRUE(Rows().empty()) << Each.Function;
    }
}

TEST_F(Catalog, PrivilegesOfTheLocalUser) {
    ASSERT_EQ(C().SQLTablePrivileges(Stmt, nullptr, 0, nullptr, 0, Name(), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{
                          {"<null>", "<null>", Table, "<null>", "Local User", "SELECT", "<null>"}}));
    ASSERT_EQ(C().SQLColumnPrivileges(Stmt, nullptr, 0, nullptr, 0, Name(), SQL_NTS, Text("%"), SQL_NTS),
              SQL_SUCCESS);
    const auto Columns = Rows();
    ASSERT_EQ(Columns.size(), 3u);
    // The third row belongs to d, the last column declared. It has one field more than a table
    // privilege row, the column name at index 3.
    EXPECT_EQ(Columns[2], (std::vector<std::string>{"<null>", "<null>", Table, "d", "<null>", "Local User", "SELECT",
                                                    "<null>"}));
}

TEST_F(Catalog, StatisticsCountRecordsOfUniqueIndexes) {
    MustExec("CREATE INDEX byd ON " + Table + " (d)");
    S().SQLCloseCursor(Stmt);
    ASSERT_EQ(C().SQLStatistics(Stmt, nullptr, 0, nullptr, 0, Name(), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
              SQL_SUCCESS);
    const auto All = Rows();
    // Two rows for the key columns a and b, then one for byd. Index 5 is the index name and 10 the
    // cardinality, which is the record count for the unique index and 0 for byd.
    ASSERT_EQ(All.size(), 3u);
    EXPECT_EQ(All[0][5], "Primary");
    EXPECT_EQ(All[0][10], "1");  // the table's record count
    EXPECT_EQ(All[2][5], "byd");
    EXPECT_EQ(All[2][10], "0");
    ASSERT_EQ(C().SQLStatistics(Stmt, nullptr, 0, nullptr, 0, Name(), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK),
              SQL_SUCCESS);
    EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(Catalog, AResultTableLivesUntilTheNextCatalogCallOrTheStatementsEnd) {
    // The listing needs a statement of its own: made on Stmt, it would replace the very result
    // table being counted.
    SQLHANDLE Other = Alloc(SQL_HANDLE_STMT, Dbc);
    const size_t Before = ResultTablesSeenFrom(Other);
    ASSERT_EQ(C().SQLGetTypeInfo(Stmt, SQL_ALL_TYPES), SQL_SUCCESS);
    EXPECT_EQ(ResultTablesSeenFrom(Other), Before + 1);
    ASSERT_EQ(S().SQLCloseCursor(Stmt), SQL_SUCCESS);
    EXPECT_EQ(ResultTablesSeenFrom(Other), Before + 1);
    // The next call hands the previous table back before it takes a new one.
    ASSERT_EQ(C().SQLPrimaryKeys(Stmt, nullptr, 0, nullptr, 0, Name(), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Rows().size(), 2u);
    // Still one more than at the start; had the type information table been kept as well, it would
    // be two.
    EXPECT_EQ(ResultTablesSeenFrom(Other), Before + 1);
    ASSERT_EQ(Driver().SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
    // The handle is freed, so the member must not keep its stale value for code that runs after
    // the test.
    Stmt = nullptr;
    EXPECT_EQ(ResultTablesSeenFrom(Other), Before);
}

}  // namespace
