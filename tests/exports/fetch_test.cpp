// Fetching through the library's exports: what a driver manager would check or hide itself
// (return codes and SQLSTATEs of the driver's own, row status arrays, bound array layouts).
#include <cstring>
#include <string>
#include <vector>

#include "exports/driver_fixture.h"

namespace {

// Fetches rows from small tables in the in-memory database and checks return codes, SQLSTATEs and
// what lands in the caller's buffers. Export looks up by name the entry points that DriverLibrary
// does not bind and throws if one is missing; Fetching keeps the common ones as members. Its SetUp
// connects and fills a two-row table, a test then opens a result with Select or its own statement
// and fetches from it, and TearDown drops the table while the connection is still open. Nearly
// everything runs on the one statement, whose attributes and column bindings last from one
// execution to the next.
template <class T>
T Export(const char* Name) {
    void* Address = Driver().Symbol(Name);
    if (Address == nullptr) throw std::runtime_error(std::string("missing export ") + Name);
    return reinterpret_cast<T>(Address);
}

class Fetching : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        ASSERT_TRUE(ConnectToMemory());
        Stmt = Alloc(SQL_HANDLE_STMT, Dbc);
        // The counter outlives each fixture object, so successive tests in one process get
        // fetched1, fetched2 and so on and do not share a table name.
        static int Serial = 0;
        Table = "fetched" + std::to_string(++Serial);
        Exec("CREATE TABLE " + Table + " (id INTEGER, name VARCHAR(20))");
        Exec("INSERT INTO " + Table + " VALUES (1, 'one')");
        // The NULL name in row 2 is relied on by the tests for indicators, positioned updates and
        // data at execution.
        Exec("INSERT INTO " + Table + " VALUES (2, NULL)");
    }
    // The drop must come first, because the base TearDown frees the environment and the connection
    // with it. Some tests end without closing their cursor, so the drop also counts on the driver
    // accepting a new statement on Stmt in that state.
    void TearDown() override {
        Exec("DROP TABLE " + Table);
        DriverFixture::TearDown();
    }
    // Runs a statement that returns no rows. The failure message is read before CloseCursor, since
    // that call replaces the statement's diagnostics; its own result is ignored because there is
    // normally no cursor to close.
    SQLRETURN Exec(const std::string& Sql) {
        SQLRETURN Result = ExecDirect(Stmt, (SQLCHAR*)Sql.c_str(), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(Result)) << Sql << ": " << ReadDiag(SQL_HANDLE_STMT, Stmt).Message;
        CloseCursor(Stmt);
        return Result;
    }
    // Leaves the cursor open for the caller to fetch from. The dynamic-cursor tests pass false and
    // count on the rows still coming in the order they were inserted. A failed ASSERT here returns
    // from Select only, not from the test that called it.
    void Select(bool Ordered = true) {
        const std::string Sql = "SELECT id, name FROM " + Table + (Ordered ? " ORDER BY id" : "");
        ASSERT_EQ(ExecDirect(Stmt, (SQLCHAR*)Sql.c_str(), SQL_NTS), SQL_SUCCESS)
            << ReadDiag(SQL_HANDLE_STMT, Stmt).Message;
    }
    // Must directly follow the call under test, as any other call on Stmt would replace the
    // record.
    std::string State() { return ReadDiag(SQL_HANDLE_STMT, Stmt).State; }

    // These initializers run when gtest constructs the fixture, before SetUp, so a missing export
    // fails the test before any handle is allocated.
    decltype(&::SQLExecDirect) ExecDirect = Export<decltype(&::SQLExecDirect)>("SQLExecDirect");
    decltype(&::SQLCloseCursor) CloseCursor = Export<decltype(&::SQLCloseCursor)>("SQLCloseCursor");
    decltype(&::SQLBindCol) BindCol = Export<decltype(&::SQLBindCol)>("SQLBindCol");
    decltype(&::SQLFetch) FetchRow = Export<decltype(&::SQLFetch)>("SQLFetch");
    decltype(&::SQLFetchScroll) FetchScroll = Export<decltype(&::SQLFetchScroll)>("SQLFetchScroll");
    decltype(&::SQLGetData) GetData = Export<decltype(&::SQLGetData)>("SQLGetData");
    decltype(&::SQLSetPos) SetPos = Export<decltype(&::SQLSetPos)>("SQLSetPos");
    decltype(&::SQLSetStmtAttr) SetStmtAttr = Export<decltype(&::SQLSetStmtAttr)>("SQLSetStmtAttr");
    SQLHANDLE Stmt = SQL_NULL_HANDLE;
    std::string Table;
};

TEST_F(Fetching, ARowsetLargerThanTheResultMarksTheMissingRows) {
    Select();
    int32_t IDs[3] = {};
    SQLLEN IDInd[3] = {};
    char Names[3][8] = {};
    SQLLEN NameInd[3] = {};
    SQLULEN Fetched = 0;
    // The 9 is no row status value, so each entry must be overwritten by the fetch to pass.
    SQLUSMALLINT Status[3] = {9, 9, 9};
    ASSERT_EQ(SetStmtAttr(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
    ASSERT_EQ(SetStmtAttr(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SetStmtAttr(Stmt, SQL_ATTR_ROW_STATUS_PTR, Status, 0), SQL_SUCCESS);
    ASSERT_EQ(BindCol(Stmt, 1, SQL_C_SLONG, IDs, 0, IDInd), SQL_SUCCESS);
    // Binding is by column: the buffer length 8 is also the step from one name to the next,
    // matching the second dimension of Names.
    ASSERT_EQ(BindCol(Stmt, 2, SQL_C_CHAR, Names, 8, NameInd), SQL_SUCCESS);
    // A partly filled rowset is still a plain success; only the count of 2 and the third status
    // tell that a row is missing.
    ASSERT_EQ(FetchRow(Stmt), SQL_SUCCESS);
    EXPECT_EQ(Fetched, 2u);
    EXPECT_EQ(Status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(Status[1], SQL_ROW_SUCCESS);
    EXPECT_EQ(Status[2], SQL_ROW_NOROW);
    EXPECT_EQ(IDs[1], 2);
    EXPECT_STREQ(Names[0], "one");
    EXPECT_EQ(NameInd[1], SQL_NULL_DATA);
    // A fetch that finds no rows must leave the status array alone, so this mark has to survive
    // it.
    Status[0] = 7;
    EXPECT_EQ(FetchRow(Stmt), SQL_NO_DATA);
    EXPECT_EQ(Status[0], 7);
}

TEST_F(Fetching, StatesAndArgumentsRefused) {
    int32_t ID = 0;
    // SetUp executed statements on this handle, but none of them left a result open.
    EXPECT_EQ(FetchRow(Stmt), SQL_ERROR);
    EXPECT_EQ(State(), "24000");
    EXPECT_EQ(BindCol(Stmt, 1, 12345, &ID, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(State(), "HY003");
    // Column 0 is the bookmark column, which is refused here as an invalid index.
    EXPECT_EQ(BindCol(Stmt, 0, SQL_C_SLONG, &ID, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(State(), "07009");
    EXPECT_EQ(BindCol(Stmt, 1, SQL_C_CHAR, &ID, -1, nullptr), SQL_ERROR);
    EXPECT_EQ(State(), "HY090");
    Select();
    // The cursor type was not changed, so the cursor is forward-only and a relative move is
    // refused. The refusal does not use up a row: the next two fetches still reach rows 1 and 2.
    EXPECT_EQ(FetchScroll(Stmt, SQL_FETCH_RELATIVE, 1), SQL_ERROR);
    EXPECT_EQ(State(), "HY111");
    ASSERT_EQ(FetchRow(Stmt), SQL_SUCCESS);
    EXPECT_EQ(SetPos(Stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), "HY109");
    // A NULL read without an indicator.
    char Name[8];
    ASSERT_EQ(FetchRow(Stmt), SQL_SUCCESS);
    // The name in row 2 is NULL, and without an indicator the driver has nowhere to report that.
    EXPECT_EQ(GetData(Stmt, 2, SQL_C_CHAR, Name, sizeof(Name), nullptr), SQL_ERROR);
    EXPECT_EQ(State(), "22002");
    SQLLEN Ind = 0;
    EXPECT_EQ(GetData(Stmt, 3, SQL_C_CHAR, Name, sizeof(Name), &Ind), SQL_ERROR);
    EXPECT_EQ(State(), "07009");
    EXPECT_EQ(GetData(Stmt, 1, SQL_C_CHAR, Name, -5, &Ind), SQL_ERROR);
    EXPECT_EQ(State(), "HY090");
    EXPECT_EQ(GetData(Stmt, 1, 12345, Name, sizeof(Name), &Ind), SQL_ERROR);
    EXPECT_EQ(State(), "HY003");
    // The refused calls left the row readable: its id comes back converted to text, although
    // column 2 was asked for first.
    EXPECT_EQ(GetData(Stmt, 1, SQL_C_CHAR, Name, sizeof(Name), &Ind), SQL_SUCCESS);
    EXPECT_STREQ(Name, "2");
}

TEST_F(Fetching, ScrollableResultsMoveEveryWay) {
    // The cursor type has to be set before the SELECT is executed, since it decides what kind of
    // cursor that execution opens.
    ASSERT_EQ(SetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0), SQL_SUCCESS);
    Select();
    int32_t ID = 0;
    SQLLEN Ind = 0;
    ASSERT_EQ(BindCol(Stmt, 1, SQL_C_SLONG, &ID, 0, &Ind), SQL_SUCCESS);
    ASSERT_EQ(FetchScroll(Stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS);
    EXPECT_EQ(ID, 2);
    ASSERT_EQ(FetchScroll(Stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS);
    EXPECT_EQ(ID, 1);
    ASSERT_EQ(FetchScroll(Stmt, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS);
    EXPECT_EQ(ID, 2);
    // An unknown orientation on a scrollable cursor gives HYC00, unlike the HY111 for a relative
    // move on a forward-only one.
    EXPECT_EQ(FetchScroll(Stmt, 42, 0), SQL_ERROR);
    EXPECT_EQ(State(), "HYC00");
    ASSERT_EQ(FetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    EXPECT_EQ(SetPos(Stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    // The row number counts within the rowset, which holds one row here, so 2 is out of range
    // although the result has two rows.
    EXPECT_EQ(SetPos(Stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), "HY107");
}

TEST_F(Fetching, LongMemoReadInPiecesThroughSQLGetData) {
    Exec("CREATE TABLE " + Table + "m (body MEMO)");
    Exec("INSERT INTO " + Table + "m VALUES ('" + std::string(10000, 'x') + "')");
    const std::string Sql = "SELECT body FROM " + Table + "m";
    ASSERT_EQ(ExecDirect(Stmt, (SQLCHAR*)Sql.c_str(), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(FetchRow(Stmt), SQL_SUCCESS);
    std::string Buffer(4000, '\0');
    SQLLEN Length = 0;
    // A 4000-byte buffer takes 3999 characters and the terminator. Each call reports what was left
    // before it: 10000, then 10000 - 3999 = 6001, then 6001 - 3999 = 2002, which fits and so ends
    // with plain success. A further call finds nothing left.
    EXPECT_EQ(GetData(Stmt, 1, SQL_C_CHAR, Buffer.data(), 4000, &Length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(), "01004");
    EXPECT_EQ(Length, 10000);
    EXPECT_EQ(std::strlen(Buffer.c_str()), 3999u);
    EXPECT_EQ(GetData(Stmt, 1, SQL_C_CHAR, Buffer.data(), 4000, &Length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Length, 6001);
    EXPECT_EQ(GetData(Stmt, 1, SQL_C_CHAR, Buffer.data(), 4000, &Length), SQL_SUCCESS);
    EXPECT_EQ(Length, 2002);
    EXPECT_EQ(std::string(Buffer.c_str()), std::string(2002, 'x'));
    EXPECT_EQ(GetData(Stmt, 1, SQL_C_CHAR, Buffer.data(), 4000, &Length), SQL_NO_DATA);
    // Exec closes the cursor only after running its statement, so the one reading this table is
    // closed by hand before the drop.
    CloseCursor(Stmt);
    Exec("DROP TABLE " + Table + "m");
}

TEST_F(Fetching, PositionedUpdateAndDeleteOnALiveResult) {
    ASSERT_EQ(SetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0), SQL_SUCCESS);
    Select();
    // A copied result takes no changes.
    ASSERT_EQ(FetchRow(Stmt), SQL_SUCCESS);
    EXPECT_EQ(SetPos(Stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), "HY092");
    // The cursor type is changed only once the open cursor is closed.
    CloseCursor(Stmt);
    ASSERT_EQ(SetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0), SQL_SUCCESS);
    Select(false);
    int32_t ID = 0;
    SQLLEN IDInd = 0;
    char Name[12] = {};
    SQLLEN NameInd = 0;
    ASSERT_EQ(BindCol(Stmt, 1, SQL_C_SLONG, &ID, 0, &IDInd), SQL_SUCCESS);
    ASSERT_EQ(BindCol(Stmt, 2, SQL_C_CHAR, Name, sizeof(Name), &NameInd), SQL_SUCCESS);
    ASSERT_EQ(FetchScroll(Stmt, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS);
    EXPECT_EQ(ID, 2);
    std::strcpy(Name, "two");
    // The fetch left SQL_NULL_DATA in the indicator because this name was NULL. Without this line
    // the update would store NULL again and ignore the new text.
    NameInd = SQL_NTS;
    EXPECT_EQ(SetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << ReadDiag(SQL_HANDLE_STMT, Stmt).Message;
    // The update was made on row 2; moving to the first row makes row 1 the target of the delete.
    ASSERT_EQ(FetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    EXPECT_EQ(SetPos(Stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << ReadDiag(SQL_HANDLE_STMT, Stmt).Message;
    CloseCursor(Stmt);
    // What is left: row 2 with its new name.
    ASSERT_EQ(SetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0), SQL_SUCCESS);
    Select();
    ASSERT_EQ(FetchRow(Stmt), SQL_SUCCESS);
    // Closing the cursor did not unbind the columns, so ID and Name are filled by this fetch as
    // well.
    EXPECT_EQ(ID, 2);
    EXPECT_STREQ(Name, "two");
    EXPECT_EQ(FetchRow(Stmt), SQL_NO_DATA);
}

TEST_F(Fetching, PositionedUpdateAndAddWithDataAtExecution) {
    auto ParamData = Export<decltype(&::SQLParamData)>("SQLParamData");
    auto PutData = Export<decltype(&::SQLPutData)>("SQLPutData");
    ASSERT_EQ(SetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0), SQL_SUCCESS);
    Select(false);
    int32_t ID = 0;
    SQLLEN IDInd = 0;
    char Name[12] = {};
    SQLLEN NameInd = 0;
    ASSERT_EQ(BindCol(Stmt, 1, SQL_C_SLONG, &ID, 0, &IDInd), SQL_SUCCESS);
    ASSERT_EQ(BindCol(Stmt, 2, SQL_C_CHAR, Name, sizeof(Name), &NameInd), SQL_SUCCESS);
    ASSERT_EQ(FetchRow(Stmt), SQL_SUCCESS);
    EXPECT_EQ(ID, 1);
    // The name of row 1 comes in two pieces at execution time.
    NameInd = SQL_DATA_AT_EXEC;
    // Nothing is stored yet. SQLParamData hands back the bound address of the column it wants,
    // SQLPutData supplies the pieces, and the next SQLParamData carries out the update.
    ASSERT_EQ(SetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA);
    SQLPOINTER Asked = nullptr;
    ASSERT_EQ(ParamData(Stmt, &Asked), SQL_NEED_DATA);
    EXPECT_EQ(Asked, static_cast<SQLPOINTER>(Name));
    ASSERT_EQ(PutData(Stmt, (SQLPOINTER) "une", SQL_NTS), SQL_SUCCESS);
    // The first piece was zero-terminated and this one has an explicit length; they are joined to
    // "uneven".
    ASSERT_EQ(PutData(Stmt, (SQLPOINTER) "ven", 3), SQL_SUCCESS);
    ASSERT_EQ(ParamData(Stmt, &Asked), SQL_SUCCESS) << ReadDiag(SQL_HANDLE_STMT, Stmt).Message;
    // A row added with its ID at execution time and its name from the buffer.
    ID = 0;
    IDInd = SQL_LEN_DATA_AT_EXEC(0);
    std::strcpy(Name, "three");
    NameInd = SQL_NTS;
    // For SQL_ADD, row 1 means the first slot of the bound buffers, not the current table row: the
    // values there become a new row and the fetched one stays as it is.
    ASSERT_EQ(SetPos(Stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA);
    ASSERT_EQ(ParamData(Stmt, &Asked), SQL_NEED_DATA);
    // This time the ID is the column marked for execution time, so its address is asked for and
    // not that of Name.
    EXPECT_EQ(Asked, static_cast<SQLPOINTER>(&ID));
    int32_t Three = 3;
    // The length can be 0 because the size of a bound SQL_C_SLONG is fixed by its type.
    ASSERT_EQ(PutData(Stmt, &Three, 0), SQL_SUCCESS);
    ASSERT_EQ(ParamData(Stmt, &Asked), SQL_SUCCESS) << ReadDiag(SQL_HANDLE_STMT, Stmt).Message;
    CloseCursor(Stmt);
    ASSERT_EQ(SetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0), SQL_SUCCESS);
    Select();
    IDInd = NameInd = 0;
    std::vector<std::string> Rows;
    while (FetchRow(Stmt) == SQL_SUCCESS)
        Rows.push_back(std::to_string(ID) + ":" + (NameInd == SQL_NULL_DATA ? std::string("NULL") : std::string(Name)));
    EXPECT_EQ(Rows, (std::vector<std::string>{"1:uneven", "2:NULL", "3:three"}));
}

TEST_F(Fetching, ExtendedFetchUsesTheRowsetSizeAndItsOwnArrays) {
    auto ExtendedFetch = Export<decltype(&::SQLExtendedFetch)>("SQLExtendedFetch");
    // SQLExtendedFetch takes its rowset size from SQL_ROWSET_SIZE, not from
    // SQL_ATTR_ROW_ARRAY_SIZE, and returns the row count and statuses through its arguments
    // instead of statement attributes.
    ASSERT_EQ(SetStmtAttr(Stmt, SQL_ROWSET_SIZE, (SQLPOINTER)2, 0), SQL_SUCCESS);
    Select();
    int32_t IDs[2] = {};
    SQLLEN Ind[2] = {};
    ASSERT_EQ(BindCol(Stmt, 1, SQL_C_SLONG, IDs, 0, Ind), SQL_SUCCESS);
    SQLULEN Rows = 0;
    SQLUSMALLINT Status[2] = {9, 9};
    ASSERT_EQ(ExtendedFetch(Stmt, SQL_FETCH_NEXT, 0, &Rows, Status), SQL_SUCCESS);
    EXPECT_EQ(Rows, 2u);
    EXPECT_EQ(IDs[0], 1);
    EXPECT_EQ(IDs[1], 2);
    EXPECT_EQ(Status[1], SQL_ROW_SUCCESS);
    EXPECT_EQ(ExtendedFetch(Stmt, SQL_FETCH_NEXT, 0, &Rows, Status), SQL_NO_DATA);
}

}  // namespace

namespace {

// One prepared lookup by key executed again and again, as an application repeats it: every
// execution describes the same two columns in select-list order, finds its own row or none,
// and the statement prepared anew on another select list describes that one.
TEST_F(Fetching, APreparedLookupRepeatedDescribesAndFindsEachTime) {
    const std::string Keyed = Table + "k";
    Exec("CREATE TABLE " + Keyed + " (id INTEGER NOT NULL, qty INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    for (int I = 1; I <= 20; ++I)
        Exec("INSERT INTO " + Keyed + " VALUES (" + std::to_string(I) + ", " + std::to_string(I * 10) + ", 'n" +
             std::to_string(I) + "')");
    auto Execute = Export<decltype(&::SQLExecute)>("SQLExecute");
    auto BindParameter = Export<decltype(&::SQLBindParameter)>("SQLBindParameter");
    auto DescribeCol = Export<decltype(&::SQLDescribeCol)>("SQLDescribeCol");
    auto FreeStmt = Export<decltype(&::SQLFreeStmt)>("SQLFreeStmt");
    // The select list reverses the table's order of qty and name, so describing column 2 as qty
    // shows that the select list is followed.
    const std::string Sql = "SELECT name, qty FROM " + Keyed + " WHERE id = ?";
    ASSERT_EQ(Driver().SQLPrepare(Stmt, (SQLCHAR*)Sql.c_str(), SQL_NTS), SQL_SUCCESS)
        << ReadDiag(SQL_HANDLE_STMT, Stmt).Message;
    int32_t Key = 0, Qty = 0;
    char Name[21] = {};
    SQLLEN NameInd = 0, QtyInd = 0;
    // The parameter is bound by address and read at each execution, so assigning Key is enough to
    // look up another row.
    ASSERT_EQ(BindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Key, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(BindCol(Stmt, 1, SQL_C_CHAR, Name, sizeof Name, &NameInd), SQL_SUCCESS);
    ASSERT_EQ(BindCol(Stmt, 2, SQL_C_SLONG, &Qty, 0, &QtyInd), SQL_SUCCESS);
    // 21 and 0 lie just outside the stored keys and find nothing. 5 comes back after other keys
    // and 13 twice in a row, so a result kept from an earlier execution would show.
    const int32_t Keys[] = {5, 21, 1, 20, 0, 5, 13, 13};
    for (const int32_t Each : Keys) {
        Key = Each;
        // A key without a row still executes successfully; its absence shows only at the fetch.
        ASSERT_EQ(Execute(Stmt), SQL_SUCCESS) << ReadDiag(SQL_HANDLE_STMT, Stmt).Message;
        SQLSMALLINT Columns = 0;
        ASSERT_EQ(Driver().SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS);
        EXPECT_EQ(Columns, 2);
        SQLCHAR ColumnName[16] = {};
        SQLSMALLINT NameLength = 0, Type = 0, Decimals = 0, Nullable = 0;
        SQLULEN Size = 0;
        ASSERT_EQ(DescribeCol(Stmt, 2, ColumnName, sizeof ColumnName, &NameLength, &Type, &Size, &Decimals, &Nullable),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(ColumnName), "qty");
        EXPECT_EQ(Type, SQL_INTEGER);
        const bool Present = Each >= 1 && Each <= 20;
        if (Present) {
            ASSERT_EQ(FetchRow(Stmt), SQL_SUCCESS) << Each;
            // Building the string from NameInd checks the reported length too: for key 5 it must
            // be 2, without the terminator.
            EXPECT_EQ(std::string(Name, static_cast<size_t>(NameInd)), "n" + std::to_string(Each));
            EXPECT_EQ(Qty, Each * 10);
        }
        EXPECT_EQ(FetchRow(Stmt), SQL_NO_DATA) << Each;
        // SQL_CLOSE ends the result but keeps the prepared statement, the parameter and the column
        // bindings for the next round.
        ASSERT_EQ(FreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    // The old bindings expect a name and a quantity, while the next select list has a single
    // integer column. Unbinding columns leaves the parameter bound, so Key still supplies the
    // value below.
    ASSERT_EQ(FreeStmt(Stmt, SQL_UNBIND), SQL_SUCCESS);
    const std::string Other = "SELECT id FROM " + Keyed + " WHERE id = ?";
    ASSERT_EQ(Driver().SQLPrepare(Stmt, (SQLCHAR*)Other.c_str(), SQL_NTS), SQL_SUCCESS);
    Key = 7;
    ASSERT_EQ(Execute(Stmt), SQL_SUCCESS) << ReadDiag(SQL_HANDLE_STMT, Stmt).Message;
    SQLSMALLINT Columns = 0;
    ASSERT_EQ(Driver().SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS);
    EXPECT_EQ(Columns, 1);
    ASSERT_EQ(FetchRow(Stmt), SQL_SUCCESS);
    int32_t ID = 0;
    SQLLEN IDInd = 0;
    // No column is bound any more, so the value is read with SQLGetData.
    ASSERT_EQ(GetData(Stmt, 1, SQL_C_SLONG, &ID, 0, &IDInd), SQL_SUCCESS);
    EXPECT_EQ(ID, 7);
    ASSERT_EQ(FreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
    Exec("DROP TABLE " + Keyed);
}

}  // namespace
