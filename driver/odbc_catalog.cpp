// The catalog functions of a statement: each builds its rows into a table of the
// connection's in-memory catalog database and then runs "SELECT * FROM" that table with the
// function's ordering, so that describing, binding and fetching work as for any query.
#include "driver/odbc_catalog.h"

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "driver/odbc_connection.h"
#include "driver/odbc_datasource.h"
#include "driver/odbc_descriptor.h"
#include "driver/odbc_environment.h"
#include "driver/odbc_statement.h"
#include "driver/odbc_types.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/support/ombrix_text.h"
#include "engine/cursor/ombrix_cursor.h"
#include "engine/cursor/ombrix_table_maintenance.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/table/ombrix_table_manager.h"

namespace ombrix {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 would give where char is signed.
char Folded(char C) { return static_cast<char>(std::toupper(static_cast<unsigned char>(C))); }

}  // namespace

// Matches the whole name without regard to case: "%" stands for any run of characters, "_" for
// exactly one, and a backslash makes the character after it literal. For example "A\_B%" matches
// "a_bc" but not "axbc". An empty pattern matches an empty name only, so callers that turn a
// missing table argument into "" find no tables.
bool CatalogPatternMatches(std::string_view Pattern, std::string_view Name) {
    if (Pattern == "%") return true;
    const size_t P = Pattern.size();
    const size_t N = Name.size();
    // Failed (pattern position, name position) pairs, so each is tried once.
    std::vector<uint8_t> Failed((P + 1) * (N + 1), 0);
    auto Match = [&](auto& Self, size_t I, size_t J) -> bool {
        // The end of the name is tested before the end of the pattern. Once the name is used up,
        // the rest of the pattern must be empty or a single "%", so "AB%" matches "AB". This also
        // guarantees that the branches below can read Name[J].
        if (J == N) return I == P || Pattern.substr(I) == "%";
        if (I == P) return false;
        // The table has one row of N + 1 entries for each pattern position. With a name of four
        // characters, position pair (2, 3) is entry 2 * 5 + 3 = 13. Without it, a pattern with
        // several "%" would try the same pairs again and again, and the work could grow
        // exponentially instead of staying within P times N.
        uint8_t& Seen = Failed[I * (N + 1) + J];
        if (Seen != 0) return false;
        bool Result = false;
        const char C = Pattern[I];
        // A backslash takes two pattern characters and one name character. As the last character
        // of the pattern it has nothing to escape, so it falls through to the final branch and is
        // compared as an ordinary character.
        if (C == '\\' && I + 1 < P) {
            Result = Folded(Pattern[I + 1]) == Folded(Name[J]) && Self(Self, I + 2, J + 1);
        } else if (C == '%') {
            // First "%" is tried as matching nothing more, then as taking one name character while
            // the pattern stays on the same "%". The second call moves J forward, so the recursion
            // ends at the end of the name.
            Result = Self(Self, I + 1, J) || Self(Self, I, J + 1);
        } else if (C == '_') {
            Result = Self(Self, I + 1, J + 1);
        } else {
            Result = Folded(C) == Folded(Name[J]) && Self(Self, I + 1, J + 1);
        }
        // Only failures need recording: a success is passed straight up through every caller and
        // ends the search.
        if (!Result) Seen = 1;
        return Result;
    };
    return Match(Match, 0, 0);
}

// Prepares text for CatalogPatternMatches where its backslashes are meant literally, as in a path:
// C:\Data becomes C:\\Data, which the matcher reads as C:\Data again. "%" and "_" are left alone
// and keep their meaning as wildcards.
std::string DoubledBackslashes(std::string_view Text) {
    std::string Result;
    Result.reserve(Text.size());
    for (char C : Text) {
        Result += C;
        if (C == '\\') Result += '\\';
    }
    return Result;
}

// The name is cleared even when the deletion fails or there is no database, so a table is tried
// once only and a second call does nothing. Errors are swallowed because the function is noexcept:
// an exception leaving it would end the process.
void DropCatalogTable(TOMBRIXDatabaseManager* Database, std::string& TableName) noexcept {
    if (TableName.empty()) return;
    try {
        if (Database != nullptr) Database->DeleteTable(TableName);
    } catch (...) {
    }
    TableName.clear();
}

namespace {

// One result column: its name, engine type, size (String) and whether it is required.
struct TCatalogColumn {
    // The layouts pass string literals here, so the pointer stays valid for as long as the static
    // layouts do. A name built at run time would need storage of its own.
    const char* Name;
    uint8_t DataType;
    uint16_t Size;
    bool Required;
};

// Str, Small and Int keep the layout tables short. Size carries meaning only for strings, so the
// two integer helpers pass 0, and columns are optional unless the last argument says otherwise.
constexpr TCatalogColumn Str(const char* Name, uint16_t Size, bool Required = false) {
    return {Name, dtString, Size, Required};
}
constexpr TCatalogColumn Small(const char* Name, bool Required = false) { return {Name, dtSmallInt, 0, Required}; }
constexpr TCatalogColumn Int(const char* Name, bool Required = false) { return {Name, dtInteger, 0, Required}; }

// The position of a column in Columns, counted from 1, is its field number in the table, and the
// fill functions write by that number. Inserting or moving a column therefore means changing the
// numbers in Order and in each Rows.Text and Rows.Number call for that layout. Order is used
// twice: as the key of the table's index and as the ORDER BY list.
struct TCatalogLayout {
    const char* Description;
    std::vector<TCatalogColumn> Columns;
    std::vector<uint16_t> Order;  // column numbers from 1
};

// Like the other layouts, this one is a local static, built once on the first call and then shared
// read-only by all statements, so returning a reference is sound. The order {4, 1, 2, 3} sorts by
// table type first, then by catalog, schema and table name.
const TCatalogLayout& TablesLayout() {
    static const TCatalogLayout Layout{
        "Catalog and Table Info",
        {Str("TABLE_CAT", 255), Str("TABLE_SCHEM", 255), Str("TABLE_NAME", 60), Str("TABLE_TYPE", 5),
         Str("REMARKS", 100)},
        {4, 1, 2, 3}};
    return Layout;
}

// Column 17, the ordinal position, comes last in the order, so the columns of one table are
// returned in their order in the table and not by name.
const TCatalogLayout& ColumnsLayout() {
    static const TCatalogLayout Layout{
        "Column Info",
        {Str("TABLE_CAT", 255), Str("TABLE_SCHEM", 255), Str("TABLE_NAME", 60), Str("COLUMN_NAME", 60),
         Small("DATA_TYPE", true), Str("TYPE_NAME", 30, true), Int("COLUMN_SIZE"), Int("BUFFER_LENGTH"),
         Small("DECIMAL_DIGITS"), Int("NUM_PREC_RADIX"), Small("NULLABLE", true), Str("REMARKS", 100),
         Str("COLUMN_DEF", 100), Small("SQL_DATA_TYPE", true), Small("SQL_DATETIME_SUB"), Int("CHAR_OCTET_LENGTH"),
         Int("ORDINAL_POSITION", true), Str("IS_NULLABLE", 3)},
        {1, 2, 3, 17}};
    return Layout;
}

// Sorting starts with NON_UNIQUE, which is 0 for unique indexes, so these come before the others.
// ORDINAL_POSITION comes last and keeps the fields of a compound key in key order.
const TCatalogLayout& StatisticsLayout() {
    static const TCatalogLayout Layout{
        "Index Info",
        {Str("TABLE_CAT", 255), Str("TABLE_SCHEM", 255), Str("TABLE_NAME", 60, true), Small("NON_UNIQUE"),
         Str("INDEX_QUALIFIER", 60), Str("INDEX_NAME", 60), Small("TYPE", true), Small("ORDINAL_POSITION"),
         Str("COLUMN_NAME", 60), Str("ASC_OR_DESC", 1), Int("CARDINALITY"), Int("PAGES"),
         Str("FILTER_CONDITION", 100)},
        {4, 7, 5, 6, 8}};
    return Layout;
}

const TCatalogLayout& SpecialColumnsLayout() {
    static const TCatalogLayout Layout{
        "Unique Columns Info",
        {Small("SCOPE"), Str("COLUMN_NAME", 60), Small("DATA_TYPE", true), Str("TYPE_NAME", 30, true),
         Int("COLUMN_SIZE"), Int("BUFFER_LENGTH"), Small("DECIMAL_DIGITS"), Small("PSEUDO_COLUMN")},
        {1}};
    return Layout;
}

// KEY_SEQ closes the order, so the fields of a compound key come back in key order within their
// table. TABLE_NAME, COLUMN_NAME and KEY_SEQ are required and must be set before each Append.
const TCatalogLayout& PrimaryKeysLayout() {
    static const TCatalogLayout Layout{
        "Primary Key Info",
        {Str("TABLE_CAT", 255), Str("TABLE_SCHEM", 255), Str("TABLE_NAME", 60, true), Str("COLUMN_NAME", 60, true),
         Small("KEY_SEQ", true), Str("PK_NAME", 60)},
        {1, 2, 3, 5}};
    return Layout;
}

// The columns are the same in both cases and only the order differs. When the primary table is
// given, the rows are sorted by the foreign table (columns 5, 6 and 7), otherwise by the primary
// table (1, 2 and 3), with KEY_SEQ, column 9, last in both.
const TCatalogLayout& ForeignKeysLayout(bool PrimaryTableGiven) {
    static const std::vector<TCatalogColumn> Columns{
        Str("PKTABLE_CAT", 255), Str("PKTABLE_SCHEM", 255), Str("PKTABLE_NAME", 60, true),
        Str("PKCOLUMN_NAME", 60, true), Str("FKTABLE_CAT", 255), Str("FKTABLE_SCHEM", 255),
        Str("FKTABLE_NAME", 60, true), Str("FKCOLUMN_NAME", 60, true), Small("KEY_SEQ", true), Small("UPDATE_RULE"),
        Small("DELETE_RULE"), Str("FK_NAME", 60), Str("PK_NAME", 60), Small("DEFERRABILITY")};
    // Both layouts copy Columns, so it has to be declared before them: local statics are
    // initialized in the order in which control reaches them.
    static const TCatalogLayout ByForeign{"Foreign Key Info", Columns, {5, 6, 7, 9}};
    static const TCatalogLayout ByPrimary{"Foreign Key Info", Columns, {1, 2, 3, 9}};
    return PrimaryTableGiven ? ByForeign : ByPrimary;
}

const TCatalogLayout& TablePrivilegesLayout() {
    static const TCatalogLayout Layout{
        "Table Privilege Info",
        {Str("TABLE_CAT", 255), Str("TABLE_SCHEM", 255), Str("TABLE_NAME", 60, true), Str("GRANTOR", 30),
         Str("GRANTEE", 30, true), Str("PRIVILEGE", 20), Str("IS_GRANTABLE", 3)},
        {1, 2, 3, 6}};
    return Layout;
}

// This has the same shape as the table privileges with COLUMN_NAME added as column 4, which moves
// GRANTEE from 5 to 6 and PRIVILEGE from 6 to 7. The two fill functions use different numbers for
// that reason.
const TCatalogLayout& ColumnPrivilegesLayout() {
    static const TCatalogLayout Layout{
        "Column Privilege Info",
        {Str("TABLE_CAT", 255), Str("TABLE_SCHEM", 255), Str("TABLE_NAME", 60, true), Str("COLUMN_NAME", 60, true),
         Str("GRANTOR", 30), Str("GRANTEE", 30, true), Str("PRIVILEGE", 20), Str("IS_GRANTABLE", 3)},
        {1, 2, 3, 4, 7}};
    return Layout;
}

const TCatalogLayout& ProceduresLayout() {
    static const TCatalogLayout Layout{
        "Procedure Info",
        {Str("PROCEDURE_CAT", 255), Str("PROCEDURE_SCHEM", 255), Str("PROCEDURE_NAME", 60, true),
         Int("NUM_INPUT_PARAMS"), Int("NUM_OUTPUT_PARAMS"), Int("NUM_RESULT_SETS"), Str("REMARKS", 50),
         Small("PROCEDURE_TYPE")},
        {1, 2, 3}};
    return Layout;
}

// GetProcedureColumns adds no rows to this layout, but the column list still matters, since an
// application can describe and bind the empty result.
const TCatalogLayout& ProcedureColumnsLayout() {
    static const TCatalogLayout Layout{
        "Procedure Column Info",
        {Str("PROCEDURE_CAT", 255), Str("PROCEDURE_SCHEM", 255), Str("PROCEDURE_NAME", 60, true),
         Str("COLUMN_NAME", 60, true), Small("COLUMN_TYPE", true), Small("DATA_TYPE", true), Str("TYPE_NAME", 30, true),
         Int("COLUMN_SIZE"), Int("BUFFER_LENGTH"), Small("DECIMAL_DIGITS"), Int("NUM_PREC_RADIX"),
         Small("NULLABLE", true), Str("REMARKS", 100), Str("COLUMN_DEF", 100), Small("SQL_DATA_TYPE", true),
         Small("SQL_DATETIME_SUB"), Int("CHAR_OCTET_LENGTH"), Int("ORDINAL_POSITION", true), Str("IS_NULLABLE", 3)},
        {1, 2, 3, 5}};
    return Layout;
}

// Rows are sorted by DATA_TYPE alone. Types that share a code, such as the plain and the
// auto-increment integer, have no order between them set by the query.
const TCatalogLayout& TypeInfoLayout() {
    static const TCatalogLayout Layout{
        "Type Info",
        {Str("TYPE_NAME", 30, true), Small("DATA_TYPE", true), Int("COLUMN_SIZE"), Str("LITERAL_PREFIX", 1),
         Str("LITERAL_SUFFIX", 1), Str("CREATE_PARAMS", 30), Small("NULLABLE", true), Small("CASE_SENSITIVE", true),
         Small("SEARCHABLE", true), Small("UNSIGNED_ATTRIBUTE"), Small("FIXED_PREC_SCALE", true),
         Small("AUTO_UNIQUE_VALUE"), Str("LOCAL_TYPE_NAME", 30), Small("MINIMUM_SCALE"), Small("MAXIMUM_SCALE"),
         Small("SQL_DATA_TYPE", true), Small("SQL_DATETIME_SUB"), Int("NUM_PREC_RADIX"), Small("INTERVAL_PRECISION")},
        {2}};
    return Layout;
}

// A cursor freed when it goes out of scope.
class TCursorOwner {
public:
    // Takes over the cursor, so the caller must not free it as well. A null cursor is accepted
    // here and by the destructor, but the two access operators do not check for one.
    explicit TCursorOwner(TOMBRIXCursor* Cursor) : FCursor(Cursor) {}
    ~TCursorOwner() {
        if (FCursor != nullptr) FCursor->Free();
    }
    // Copying is ruled out because two owners of one cursor would free it twice.
    TCursorOwner(const TCursorOwner&) = delete;
    TCursorOwner& operator=(const TCursorOwner&) = delete;
    TOMBRIXCursor* operator->() const { return FCursor; }
    TOMBRIXCursor& operator*() const { return *FCursor; }

private:
    TOMBRIXCursor* FCursor;
};

// The rows of one result being appended to its catalog table.
class TCatalogRows {
public:
    // The cursor goes into its owner in the initializer list, so it is freed even if a later step
    // of the constructor throws. Exclusive mode and the table name are set before OpenCursor, and
    // the record buffer is sized after it, when the table's record size can be asked for.
    TCatalogRows(TOMBRIXDatabaseManager& Database, const std::string& TableName)
        : FCursor(TOMBRIXCursor::Create(Database)) {
        FCursor->SetExclusive(true);
        FCursor->SetTableName(TableName);
        FCursor->OpenCursor();
        FRecord.assign(FCursor->RecordSize(), 0);
        FCursor->InitRecord(FRecord.data());
    }
    // Writes into the record buffer only; nothing reaches the table until Append. A column that is
    // not set for a row keeps the state InitRecord gave it, which is how optional columns are left
    // out.
    void Text(uint16_t Column, const std::string& Value) { FCursor->PutField(Column, FRecord.data(), Value.c_str()); }
    // PutField gets an untyped pointer, so the variable behind it must have the width of the
    // field: two bytes for a dtSmallInt column and four for dtInteger, the only other numeric type
    // in the layouts. Values are narrowed without a check. The largest type length used here,
    // 2147483647, is just the greatest value that fits in four bytes.
    void Number(uint16_t Column, int64_t Value) {
        if (FCursor->GetFieldDefinition(Column)->DataType() == dtSmallInt) {
            const auto Small = static_cast<int16_t>(Value);
            FCursor->PutField(Column, FRecord.data(), &Small);
        } else {
            const auto Whole = static_cast<int32_t>(Value);
            FCursor->PutField(Column, FRecord.data(), &Whole);
        }
    }
    // Appends the record and starts the next one.
    void Append() {
        FCursor->AppendRecord(FRecord.data());
        // Without this reset, an optional column set for one row would carry over into the next
        // row that leaves it out.
        FCursor->InitRecord(FRecord.data());
    }

private:
    TCursorOwner FCursor;
    std::vector<uint8_t> FRecord;
};

// Creates the catalog table of a layout under a new name of the catalog database.
std::string CreateCatalogTable(TOMBRIXDatabaseManager& Database, const TCatalogLayout& Layout) {
    // The layout is turned into an engine table structure once, before the loop, and the same
    // structure serves every attempt at a name.
    TOMBRIXTableStructure Structure;
    Structure.Description = Layout.Description;
    uint16_t Num = 0;
    for (const TCatalogColumn& Column : Layout.Columns) {
        // The number is raised before use, so fields count from 1 and agree with the numbers in
        // Layout.Order and in the fill functions.
        TOMBRIXFieldDefinition Field(++Num, Column.Name, Column.DataType, stPlain, Column.Size);
        Field.SetRequired(Column.Required);
        Structure.Fields.push_back(Field);
    }
    // The sort columns also become the key of a secondary index, so the table has an index on the
    // same columns, in the same sequence, as the ORDER BY of the generated query.
    TOMBRIXIndexDefinition Order;
    Order.SetIndexName("ORDER");
    Order.SetKeyFieldCount(static_cast<uint8_t>(Layout.Order.size()));
    for (size_t K = 0; K < Layout.Order.size(); ++K) Order.SetKeyField(static_cast<uint32_t>(K), Layout.Order[K]);
    Structure.SecondaryIndexes.push_back(Order);
    // The in-memory database is the process's: another connection's thread whose number
    // starts with the same digits may take the same free name between the look-up and the
    // creation, and then the next free name is tried.
    constexpr int Attempts = 8;
    // The loop has no end condition of its own: it is left by the return or by the rethrow in the
    // handler.
    for (int Attempt = 1;; ++Attempt) {
        // A new name is asked for on each attempt, since the one just tried has turned out to be
        // taken.
        std::string Name = Database.GetTempTableName();
        const std::string& Extension = Engine().DataExtension;
        // A trailing data extension is cut off, since the bare name is what is created, quoted in
        // the query and later deleted. With an extension of ".tbl", for instance, "T12.tbl" would
        // become "T12". The size test comes first so that the subtraction in the comparison cannot
        // wrap below zero.
        if (Name.size() > Extension.size() &&
            Name.compare(Name.size() - Extension.size(), Extension.size(), Extension) == 0)
            Name.resize(Name.size() - Extension.size());
        try {
            OMBRIXCreateTable(Database, Name, Structure, false);
            return Name;
        } catch (const EOMBRIXEngineError& Error) {
            // Only a name that already exists is worth another attempt; other engine errors go to
            // the caller at once. If the eighth attempt also finds its name taken, that error is
            // passed on too.
            if (Error.ErrorCode() != OMBRIX_TABLEEXISTS || Attempt == Attempts) throw;
        }
    }
}

// Expects the verbose type, in which dates, times and timestamps share the one code SQL_DATETIME.
// The concise codes, such as SQL_TYPE_DATE, do not match.
bool IsDateTime(SQLSMALLINT VerboseType) { return VerboseType == SQL_DATETIME; }
bool IsExactNumeric(SQLSMALLINT Type) { return Type == SQL_NUMERIC || Type == SQL_DECIMAL; }
// Integer types are left out on purpose: the radix column is filled for exact numerics and
// floating types only, while IsNumericType adds the integers to this set.
bool HasRadix(SQLSMALLINT Type) {
    return IsExactNumeric(Type) || Type == SQL_FLOAT || Type == SQL_REAL || Type == SQL_DOUBLE;
}
bool IsNumericType(SQLSMALLINT Type) {
    return HasRadix(Type) || Type == SQL_SMALLINT || Type == SQL_INTEGER || Type == SQL_BIGINT || Type == SQL_TINYINT;
}
// Needs both codes, because text types are told by the concise type while dates and times are
// recognized by the verbose one.
bool IsQuotedType(SQLSMALLINT Concise, SQLSMALLINT Verbose) {
    return Concise == SQL_CHAR || Concise == SQL_VARCHAR || Concise == SQL_LONGVARCHAR || IsDateTime(Verbose);
}

// The catalog searched: only the connection's current one, named as SQLTables reports it.
struct TCatalogSearch {
    TOMBRIXDatabaseManager* Database = nullptr;
    std::string CatalogName;
    bool Matched = false;
};

}  // namespace

// The common frame of every catalog function: the previous result and catalog table go, a
// new table is made and filled by Fill, and the generated query over it is executed.
template <class TFill>
void RunCatalogFunction(TODBCStatement& Statement, std::string& CatalogTableName,
                             const TCatalogLayout& Layout, TFill&& Fill) {
    // Callers read and check their arguments before they come here, so a bad argument is reported
    // while the previous result still stands. From this point on the previous result is given up,
    // whatever happens next.
    TODBCConnection& Connection = Statement.Connection();
    TOMBRIXDatabaseManager* Catalog = Connection.CatalogDatabaseManager();
    // The previous result may be a query over the very table that is dropped next, so the
    // statement lets go of it first.
    Statement.Unprepare();
    DropCatalogTable(Catalog, CatalogTableName);
    // This test follows the drop, so a closed connection still loses the old result. That order
    // works without a catalog database because DropCatalogTable accepts a null pointer and then
    // only clears the name.
    if (Connection.State() != csOpenDatabase || Catalog == nullptr)
        throw EODBCDriverError("08003", "Connection not open");
    // The name is stored before any rows are written. If Fill throws, the half-filled table is
    // still known by name and the next catalog call drops it.
    CatalogTableName = CreateCatalogTable(*Catalog, Layout);
    {
        // The inner block ends the exclusive cursor before the query is prepared. If Rows lived on
        // to the end of the function, the query would have to open a table that is still held
        // exclusively.
        TCatalogRows Rows(*Catalog, CatalogTableName);
        Fill(Rows);
    }
    // The query runs on the catalog database itself, so the table is named alone: the SQL
    // layer reads no table of another database, and a "Memory\" prefix would name one.
    std::string Text = "SELECT * FROM \"" + CatalogTableName + "\" ORDER BY ";
    // The columns are given by number, which ORDER BY takes as positions in the select list; as
    // the query selects every column, these are the layout's own numbers. For the tables layout
    // the text ends in ORDER BY 4,1,2,3.
    for (size_t K = 0; K < Layout.Order.size(); ++K) {
        if (K > 0) Text += ',';
        Text += std::to_string(Layout.Order[K]);
    }
    Statement.PrepareText(Text, true);
    Statement.ExecutePrepared();
}

namespace {

// A name argument: a null pointer is missing (Missing then), anything else by the text rule.
std::string NameArgument(SQLCHAR* Text, SQLSMALLINT Length, const char* Missing) {
    // Null and empty are kept apart: an empty string given by the application stays empty even
    // where a missing argument becomes "%". GetTables relies on this difference for its special
    // listings.
    if (Text == nullptr) return Missing;
    return InputText(Text, Length);
}

// The user database's tables whose names match TablePattern (Exact: equal ignoring case),
// in the catalog's order; nothing when the catalog argument does not name the current
// catalog.
std::vector<std::string> MatchingTables(TODBCStatement& Statement, const std::string& CatalogPattern,
                                        const std::string& TablePattern, bool Exact,
                                        const std::string& CatalogTableName) {
    TODBCConnection& Connection = Statement.Connection();
    std::vector<std::string> Result;
    TOMBRIXDatabaseManager* Database = Connection.DatabaseManager();
    // Returning here also protects the callers, which open cursors through the database manager
    // without a check of their own: they do so only for names that this function returned.
    if (Database == nullptr) return Result;
    const std::string& Current = Connection.CurCatalogName();
    // For ODBC 2 applications the catalog is a plain name, compared as a whole, and only a lone
    // "%" stands for any. For later versions it is a pattern, so callers double the backslashes
    // that are to be taken literally.
    if (Statement.ODBCVersion() == SQL_OV_ODBC2) {
        if (CatalogPattern != "%" && !SameTextIgnoringCase(CatalogPattern, Current)) return Result;
    } else if (!CatalogPatternMatches(CatalogPattern, Current)) {
        return Result;
    }
    std::vector<std::string> Names;
    Database->ListTableNames(Names, false);
    for (const std::string& Name : Names) {
        // If the user database is itself in memory, the list may include the table being filled
        // for this very result. That table is passed over, as it belongs to the driver and is also
        // open exclusively at this moment.
        if (Database->InMemory() && SameTextIgnoringCase(Name, CatalogTableName)) continue;
        // Exact is for functions whose table argument is a plain name. With it "MY_TAB" finds only
        // that table, while as a pattern it would also find "MYXTAB", because "_" stands for any
        // character.
        if (Exact ? SameTextIgnoringCase(Name, TablePattern) : CatalogPatternMatches(TablePattern, Name))
            Result.push_back(Name);
    }
    return Result;
}

// A read-only, shared cursor on a table of the user database.
TOMBRIXCursor* OpenReadOnly(TODBCStatement& Statement, const std::string& TableName) {
    // The cursor returned belongs to the caller, and each caller puts it straight into a
    // TCursorOwner. Until then nothing owns it, so the handler has to free it when opening fails.
    TOMBRIXCursor* Cursor = TOMBRIXCursor::Create(*Statement.Connection().DatabaseManager());
    try {
        Cursor->SetReadOnly(true);
        Cursor->SetTableName(TableName);
        Cursor->OpenCursor();
    } catch (...) {
        Cursor->Free();
        throw;
    }
    return Cursor;
}

// The catalog argument of the functions other than SQLTables: missing is the current catalog.
std::string CatalogArgument(TODBCStatement& Statement, SQLCHAR* Text, SQLSMALLINT Length, bool Double) {
    // ODBC 2 compares the catalog as it stands; later versions use it as a pattern, in which
    // the current catalog's own backslashes must be literal.
    if (Text == nullptr)
        return Statement.ODBCVersion() == SQL_OV_ODBC2 ? Statement.Connection().CurCatalogName()
                                                       : DoubledBackslashes(Statement.Connection().CurCatalogName());
    std::string Given = InputText(Text, Length);
    // Double concerns a given argument only; a missing one has already been answered above with
    // the current catalog. GetColumns passes true, so a path such as C:\Data given by an
    // application of a later version matches that catalog literally.
    return Double && Statement.ODBCVersion() != SQL_OV_ODBC2 ? DoubledBackslashes(Given) : Given;
}

// A field described as a result column would describe it.
struct TFieldDescription {
    explicit TFieldDescription(TODBCStatement& Statement, const TOMBRIXFieldDefinition& Field)
        : Record(&Statement.IRD(), false) {
        // The catalog functions take type, size and scale from the same kind of record that
        // describes a result column. The version is passed on because the codes for some types
        // depend on it.
        Record.PopulateFromField(Field, Statement.ODBCVersion());
    }
    TODBCDescriptorRecord Record;
    bool DateTime() const { return IsDateTime(Record.FSQLDataType); }
    // Tells whether the DECIMAL_DIGITS column applies to the type at all. The digits themselves
    // cannot tell, since 0 is a valid scale.
    bool HasDecimals() const { return IsExactNumeric(Record.FConciseDataType) || DateTime(); }
};

// The rights of the grantee "Local User": all, or reading only on a table marked read-only.
bool HasRight(const TOMBRIXCursor& Cursor, size_t Right) { return Right == 0 || !Cursor.MarkedReadOnly(); }

constexpr const char* LocalUser = "Local User";

}  // namespace

SQLRETURN TODBCStatement::GetTables(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                    SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                    SQLCHAR* TableType, SQLSMALLINT NameLength4) {
    return Guard([&] {
        // Missing arguments become "%" here, not the current catalog as in the other functions. A
        // caller that passes null for everything thus gets all tables and misses the special
        // listings below, which need empty strings.
        const std::string Catalog = NameArgument(CatalogName, NameLength1, "%");
        const std::string Schema = NameArgument(SchemaName, NameLength2, "%");
        const std::string Table = NameArgument(TableName, NameLength3, "%");
        const std::string Types = NameArgument(TableType, NameLength4, "%");
        RunCatalogFunction(*this, FCatalogTableName, TablesLayout(), [&](TCatalogRows& Rows) {
            const std::string& Current = FConnection->CurCatalogName();
            // This combination asks for the list of catalogs. Only the connection's current one is
            // reported, in a single row with the other columns unset.
            if (Catalog == "%" && Schema.empty() && Table.empty()) {
                Rows.Text(1, Current);
                Rows.Append();
                return;
            }
            // The request for a list of schemas gives an empty result, as no schema names are
            // reported. The table and the query over it are still made, so the application gets a
            // result set with no rows.
            if (Catalog.empty() && Schema == "%" && Table.empty()) return;
            // This combination asks for the list of table types, and "TABLE" is the only one. A
            // missing type argument counts as "%" too.
            if (Catalog.empty() && Schema.empty() && Table.empty() && Types == "%") {
                Rows.Text(4, "TABLE");
                Rows.Append();
                return;
            }
            bool WantTables = Types == "%";
            // Walks the comma-separated type list and stops at the first item that is "TABLE", in
            // any case and with or without single quotes. For 'VIEW', 'TABLE' the first item ends
            // at 6 and fails, the next starts at 7, and after dropping quotes and spaces it
            // matches. An empty list is tried once as an empty item and then ends, so no tables
            // are returned.
            for (size_t Start = 0; !WantTables && Start <= Types.size();) {
                size_t End = Types.find(',', Start);
                if (End == std::string::npos) End = Types.size();
                std::string Item;
                for (char C : Types.substr(Start, End - Start))
                    if (C != '\'') Item += C;
                WantTables = SameTextIgnoringCase(Trimmed(Item), "TABLE");
                Start = End + 1;
            }
            if (!WantTables) return;
            // Doubling affects backslashes only, so "%" and "_" in the catalog argument still work
            // as wildcards under later versions. ODBC 2 compares the text directly and must not
            // get doubled ones.
            const std::string Pattern = ODBCVersion() != SQL_OV_ODBC2 ? DoubledBackslashes(Catalog) : Catalog;
            for (const std::string& Name : MatchingTables(*this, Pattern, Table, false, FCatalogTableName)) {
                std::string Remarks;
                // The table is opened only for its description, so a failure to open it costs the
                // remark and not the row. In the other functions a table that cannot be opened
                // ends the whole call, because their rows are built from its definition.
                try {
                    TCursorOwner Cursor(OpenReadOnly(*this, Name));
                    Remarks = Cursor->TableManager()->Description();
                } catch (...) {
                    Remarks.clear();  // an unreadable description is an empty one
                }
                Rows.Text(1, Current);
                Rows.Text(3, Name);
                Rows.Text(4, "TABLE");
                Rows.Text(5, Remarks);
                Rows.Append();
            }
        });
    });
}

SQLRETURN TODBCStatement::GetColumns(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                     SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                     SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    return Guard([&] {
        const std::string Catalog = CatalogArgument(*this, CatalogName, NameLength1, true);
        (void)NameArgument(SchemaName, NameLength2, "%");
        const std::string Table = NameArgument(TableName, NameLength3, "%");
        const std::string Column = NameArgument(ColumnName, NameLength4, "%");
        RunCatalogFunction(*this, FCatalogTableName, ColumnsLayout(), [&](TCatalogRows& Rows) {
            for (const std::string& Name : MatchingTables(*this, Catalog, Table, false, FCatalogTableName)) {
                TCursorOwner Cursor(OpenReadOnly(*this, Name));
                for (uint16_t Num = 1; Num <= Cursor->FieldCount(); ++Num) {
                    // The reference points into the open cursor's definitions, so it must not be
                    // used after Cursor goes out of scope at the end of this table.
                    const TOMBRIXFieldDefinition& Field = *Cursor->GetFieldDefinition(Num);
                    if (!CatalogPatternMatches(Column, Field.FieldName())) continue;
                    const TFieldDescription Described(*this, Field);
                    const TODBCDescriptorRecord& R = Described.Record;
                    const SQLSMALLINT Concise = R.FConciseDataType;
                    Rows.Text(3, Name);
                    Rows.Text(4, Field.FieldName());
                    Rows.Number(5, Concise);
                    Rows.Text(6, R.TypeInfo().TypeName);
                    // A size of 0 means that the type has none to report, so the column is left
                    // unset instead of showing a 0. The octet length below is handled the same
                    // way.
                    if (const SQLULEN Size = R.ColumnSize(); Size != 0) Rows.Number(7, static_cast<int64_t>(Size));
                    if (R.FOctetLength != 0) Rows.Number(8, R.FOctetLength);
                    if (Described.HasDecimals()) Rows.Number(9, R.DecimalDigits());
                    if (HasRadix(Concise)) Rows.Number(10, R.Radix());
                    Rows.Number(11, R.Nullable());
                    Rows.Text(12, R.FRemarks);
                    Rows.Text(13, R.FDefValue);
                    Rows.Number(14, R.FSQLDataType);
                    if (R.FIntervalCode != 0) Rows.Number(15, R.FIntervalCode);
                    // The length in bytes is given for the short character and binary types only.
                    // Long text and binary columns, like all others, leave it unset.
                    if (Concise == SQL_CHAR || Concise == SQL_VARCHAR || Concise == SQL_BINARY || Concise == SQL_VARBINARY)
                        Rows.Number(16, static_cast<int64_t>(R.FLength));
                    // This is the field's number in the table, not a count of the rows returned.
                    // If the column pattern picks out only the third field, its row still says 3.
                    Rows.Number(17, Num);
                    Rows.Text(18, R.FRequired ? "NO" : "YES");
                    Rows.Append();
                }
            }
        });
    });
}

SQLRETURN TODBCStatement::GetStatistics(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                        SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                        SQLUSMALLINT Unique, SQLUSMALLINT) {
    return Guard([&] {
        const std::string Catalog = CatalogArgument(*this, CatalogName, NameLength1, false);
        (void)NameArgument(SchemaName, NameLength2, "");
        // A missing table name becomes "", which matches no table, so the result is then empty.
        // The other functions below that take a single table argument treat it the same way.
        const std::string Table = NameArgument(TableName, NameLength3, "");
        RunCatalogFunction(*this, FCatalogTableName, StatisticsLayout(), [&](TCatalogRows& Rows) {
            for (const std::string& Name : MatchingTables(*this, Catalog, Table, false, FCatalogTableName)) {
                TCursorOwner Cursor(OpenReadOnly(*this, Name));
                // Read once per table, since it is the same for each of the table's indexes.
                const int32_t Count = Cursor->GetRecordCount();
                // The primary index, then the secondary ones (IndexCount counts those).
                for (uint32_t Pos = 0; Pos <= Cursor->IndexCount(); ++Pos) {
                    const TOMBRIXIndexDefinition& Index = Cursor->GetIndexDefinition(Pos);
                    const bool IsUnique = Pos == 0 || Index.KeyUnique();
                    // With any other value of Unique, all indexes are listed.
                    if (Unique == SQL_INDEX_UNIQUE && !IsUnique) continue;
                    // A compound key gives one row per field. The rows share the index name and
                    // are told apart by ORDINAL_POSITION, which counts from 1 while K counts from
                    // 0.
                    for (uint32_t K = 0; K < Index.KeyFieldCount(); ++K) {
                        const TOMBRIXFieldDefinition* Field = Cursor->GetFieldDefinition(Index.KeyField(K));
                        Rows.Text(3, Name);
                        Rows.Number(4, IsUnique ? 0 : 1);
                        Rows.Text(5, Name);
                        Rows.Text(6, Pos == 0 ? std::string("Primary") : Index.IndexName());
                        Rows.Number(7, SQL_INDEX_OTHER);
                        Rows.Number(8, K + 1);
                        // A key field without a definition still gets its row, only without a
                        // column name, so the ordinal positions of the index stay complete.
                        if (Field != nullptr) Rows.Text(9, Field->FieldName());
                        // A key can be descending as a whole or field by field, and either one
                        // makes this field "D".
                        Rows.Text(10, Index.KeyDescending() || Index.KeyDescendingField(K) ? "D" : "A");
                        // In a unique index each record has its own key, so the number of records
                        // is also the number of distinct values. For other indexes that number is
                        // not known without counting, and 0 is written.
                        Rows.Number(11, IsUnique ? Count : 0);
                        Rows.Append();
                    }
                }
            }
        });
    });
}

SQLRETURN TODBCStatement::GetSpecialColumns(SQLUSMALLINT IdentifierType, SQLCHAR* CatalogName,
                                            SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                            SQLCHAR* TableName, SQLSMALLINT NameLength3, SQLUSMALLINT Scope,
                                            SQLUSMALLINT Nullable) {
    return Guard([&] {
        const std::string Catalog = CatalogArgument(*this, CatalogName, NameLength1, false);
        (void)NameArgument(SchemaName, NameLength2, "");
        const std::string Table = NameArgument(TableName, NameLength3, "");
        // Anything outside this combination, such as a request for SQL_ROWVER columns or for
        // session scope, gets an empty result and not an error.
        const bool Wanted = IdentifierType == SQL_BEST_ROWID &&
                            (Scope == SQL_SCOPE_CURROW || Scope == SQL_SCOPE_TRANSACTION) && Nullable == SQL_NULLABLE;
        RunCatalogFunction(*this, FCatalogTableName, SpecialColumnsLayout(), [&](TCatalogRows& Rows) {
            if (!Wanted) return;
            // The table argument is a name here, not a pattern.
            for (const std::string& Name : MatchingTables(*this, Catalog, Table, true, FCatalogTableName)) {
                TCursorOwner Cursor(OpenReadOnly(*this, Name));
                // Index 0 is the primary index, and its key fields are what identifies a row.
                const TOMBRIXIndexDefinition& Index = Cursor->GetIndexDefinition(0);
                for (uint32_t K = 0; K < Index.KeyFieldCount(); ++K) {
                    const TOMBRIXFieldDefinition* Field = Cursor->GetFieldDefinition(Index.KeyField(K));
                    if (Field == nullptr) continue;
                    const TFieldDescription Described(*this, *Field);
                    const TODBCDescriptorRecord& R = Described.Record;
                    const std::string FieldName = Field->FieldName();
                    Rows.Number(1, SQL_SCOPE_TRANSACTION);
                    Rows.Text(2, FieldName);
                    Rows.Number(3, R.FSQLDataType);
                    Rows.Text(4, R.TypeInfo().TypeName);
                    if (const SQLULEN Size = R.ColumnSize(); Size != 0) Rows.Number(5, static_cast<int64_t>(Size));
                    if (R.FOctetLength != 0) Rows.Number(6, R.FOctetLength);
                    if (Described.HasDecimals()) Rows.Number(7, R.DecimalDigits());
                    // These two field names mark columns that the driver reports as
                    // pseudo-columns. The test is by name alone and ignores case.
                    const bool Pseudo = SameTextIgnoringCase(FieldName, "RecordID") ||
                                        SameTextIgnoringCase(FieldName, "RecordHash");
                    Rows.Number(8, Pseudo ? SQL_PC_PSEUDO : SQL_PC_NOT_PSEUDO);
                    Rows.Append();
                }
            }
        });
    });
}

SQLRETURN TODBCStatement::GetPrimaryKeys(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                         SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3) {
    return Guard([&] {
        const std::string Catalog = CatalogArgument(*this, CatalogName, NameLength1, false);
        (void)NameArgument(SchemaName, NameLength2, "");
        const std::string Table = NameArgument(TableName, NameLength3, "");
        RunCatalogFunction(*this, FCatalogTableName, PrimaryKeysLayout(), [&](TCatalogRows& Rows) {
            // The table argument is a name here, not a pattern.
            for (const std::string& Name : MatchingTables(*this, Catalog, Table, true, FCatalogTableName)) {
                TCursorOwner Cursor(OpenReadOnly(*this, Name));
                const TOMBRIXIndexDefinition& Index = Cursor->GetIndexDefinition(0);
                for (uint32_t K = 0; K < Index.KeyFieldCount(); ++K) {
                    const TOMBRIXFieldDefinition* Field = Cursor->GetFieldDefinition(Index.KeyField(K));
                    // A key field without a definition is passed over, because COLUMN_NAME is a
                    // required column here. K still advances, so KEY_SEQ keeps the true position
                    // in the key.
                    if (Field == nullptr) continue;
                    Rows.Text(3, Name);
                    Rows.Text(4, Field->FieldName());
                    Rows.Number(5, K + 1);
                    Rows.Append();
                }
            }
        });
    });
}

SQLRETURN TODBCStatement::GetForeignKeys(SQLCHAR* PKCatalogName, SQLSMALLINT NameLength1, SQLCHAR* PKSchemaName,
                                         SQLSMALLINT NameLength2, SQLCHAR* PKTableName, SQLSMALLINT NameLength3,
                                         SQLCHAR* FKCatalogName, SQLSMALLINT NameLength4, SQLCHAR* FKSchemaName,
                                         SQLSMALLINT NameLength5, SQLCHAR* FKTableName, SQLSMALLINT NameLength6) {
    return Guard([&] {
        // The arguments are read for their length checks; the engine shows no foreign keys.
        for (auto [Text, Length] : {std::pair{PKCatalogName, NameLength1}, std::pair{PKSchemaName, NameLength2},
                                    std::pair{FKCatalogName, NameLength4}, std::pair{FKSchemaName, NameLength5},
                                    std::pair{FKTableName, NameLength6}})
            (void)NameArgument(Text, Length, "");
        // The primary table's name affects only the order of the result, through the choice of
        // layout. An empty name counts the same as a missing one.
        const bool PrimaryGiven = !NameArgument(PKTableName, NameLength3, "").empty();
        // A fill function that adds nothing still leaves a table with all its columns, so the
        // statement ends up with a normal result set that holds no rows.
        RunCatalogFunction(*this, FCatalogTableName, ForeignKeysLayout(PrimaryGiven), [](TCatalogRows&) {});
    });
}

SQLRETURN TODBCStatement::GetTablePrivileges(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                             SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3) {
    return Guard([&] {
        const std::string Catalog = CatalogArgument(*this, CatalogName, NameLength1, false);
        (void)NameArgument(SchemaName, NameLength2, "");
        const std::string Table = NameArgument(TableName, NameLength3, "");
        RunCatalogFunction(*this, FCatalogTableName, TablePrivilegesLayout(), [&](TCatalogRows& Rows) {
            // HasRight works on positions in this list: position 0 is granted on every table and
            // the rest only on tables not marked read-only. "SELECT" must therefore stay first.
            static constexpr const char* Rights[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP"};
            for (const std::string& Name : MatchingTables(*this, Catalog, Table, false, FCatalogTableName)) {
                TCursorOwner Cursor(OpenReadOnly(*this, Name));
                for (size_t Right = 0; Right < std::size(Rights); ++Right) {
                    if (!HasRight(*Cursor, Right)) continue;
                    Rows.Text(3, Name);
                    Rows.Text(5, LocalUser);
                    Rows.Text(6, Rights[Right]);
                    Rows.Append();
                    break;  // the first right held
                }
            }
        });
    });
}

SQLRETURN TODBCStatement::GetColumnPrivileges(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                              SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                              SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    return Guard([&] {
        const std::string Catalog = CatalogArgument(*this, CatalogName, NameLength1, false);
        (void)NameArgument(SchemaName, NameLength2, "");
        const std::string Table = NameArgument(TableName, NameLength3, "");
        // The column argument is a pattern and defaults to "%", so leaving it out asks for all
        // columns of the table.
        const std::string Column = NameArgument(ColumnName, NameLength4, "%");
        RunCatalogFunction(*this, FCatalogTableName, ColumnPrivilegesLayout(), [&](TCatalogRows& Rows) {
            // Positions mean the same to HasRight as in GetTablePrivileges, so here too the
            // reading right has to come first.
            static constexpr const char* Rights[] = {"SELECT", "INSERT", "UPDATE"};
            for (const std::string& Name : MatchingTables(*this, Catalog, Table, false, FCatalogTableName)) {
                TCursorOwner Cursor(OpenReadOnly(*this, Name));
                for (uint16_t Num = 1; Num <= Cursor->FieldCount(); ++Num) {
                    const std::string FieldName = Cursor->GetFieldDefinition(Num)->FieldName();
                    if (!CatalogPatternMatches(Column, FieldName)) continue;
                    for (size_t Right = 0; Right < std::size(Rights); ++Right) {
                        if (!HasRight(*Cursor, Right)) continue;
                        Rows.Text(3, Name);
                        Rows.Text(4, FieldName);
                        Rows.Text(6, LocalUser);
                        Rows.Text(7, Rights[Right]);
                        Rows.Append();
                        break;
                    }
                }
            }
        });
    });
}

SQLRETURN TODBCStatement::GetProcedures(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                        SQLSMALLINT NameLength2, SQLCHAR* ProcName, SQLSMALLINT NameLength3) {
    return Guard([&] {
        // The arguments are converted only so that a bad length is reported; the names are not
        // used, since no procedures are listed.
        for (auto [Text, Length] :
             {std::pair{CatalogName, NameLength1}, std::pair{SchemaName, NameLength2}, std::pair{ProcName, NameLength3}})
            (void)NameArgument(Text, Length, "");
        RunCatalogFunction(*this, FCatalogTableName, ProceduresLayout(), [](TCatalogRows&) {});
    });
}

SQLRETURN TODBCStatement::GetProcedureColumns(SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                              SQLSMALLINT NameLength2, SQLCHAR* ProcName, SQLSMALLINT NameLength3,
                                              SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    return Guard([&] {
        for (auto [Text, Length] : {std::pair{CatalogName, NameLength1}, std::pair{SchemaName, NameLength2},
                                    std::pair{ProcName, NameLength3}, std::pair{ColumnName, NameLength4}})
            (void)NameArgument(Text, Length, "");
        RunCatalogFunction(*this, FCatalogTableName, ProcedureColumnsLayout(), [](TCatalogRows&) {});
    });
}

namespace {

// Names one engine type to report. The subtype is needed because one engine type can stand for
// several SQL types: dtString covers fixed text, GUIDs and variable text, and dtBlob covers both
// memo text and binary data.
struct TTypeRow {
    uint8_t DataType;
    uint8_t SubType;
    SQLULEN MaxLength;  // 0: the type's own length
};

constexpr SQLULEN ShortMax = 512;
constexpr SQLULEN LongMax = 2147483647;

// One row of the type information result.
void AppendTypeRow(TODBCStatement& Statement, TCatalogRows& Rows, const TTypeRow& Type) {
    // The temporary record turns the engine type into the codes and sizes for the application's
    // ODBC version, the same way a real column would be described.
    TODBCDescriptorRecord R(&Statement.IRD(), false);
    const TODBCTypeInfo& Info = TypeInfoOf(Type.DataType, Type.SubType);
    // A MaxLength of 0 cannot be passed on as a length, so the type's own length is looked up
    // instead.
    R.SetTypeInfoRecord(Type.DataType, Type.SubType, Type.MaxLength != 0 ? Type.MaxLength : TypeLength(Info, 0),
                        Statement.ODBCVersion());
    const SQLSMALLINT Concise = R.FConciseDataType;
    // The ODBC 3 code of date and time types, whatever the application's version.
    const SQLSMALLINT Code3 = Info.ConciseType;
    Rows.Text(1, Info.TypeName);
    Rows.Number(2, Concise);
    if (const SQLULEN Size = R.ColumnSize(); Size != 0) Rows.Number(3, static_cast<int64_t>(Size));
    if (IsQuotedType(Code3, R.FSQLDataType)) {
        Rows.Text(4, "\"");
        Rows.Text(5, "\"");
    }
    // Types without creation parameters have a null pointer here, and building a std::string from
    // null is undefined, so an empty text takes its place.
    Rows.Text(6, Info.CreateParams != nullptr ? Info.CreateParams : "");
    Rows.Number(7, SQL_NULLABLE);
    Rows.Number(8, Code3 == SQL_CHAR || Code3 == SQL_VARCHAR || Code3 == SQL_LONGVARCHAR ? 1 : 0);
    Rows.Number(9, Info.Searchable);
    // The attribute applies to numeric types only and stays unset for others. Among those it is 0,
    // for signed.
    if (IsNumericType(Code3)) Rows.Number(10, 0);
    Rows.Number(11, IsExactNumeric(Code3) ? 1 : 0);
    // Set for integers only, where it separates the two rows that share the code SQL_INTEGER: 0
    // for the plain type and 1 for the auto-increment one.
    if (Code3 == SQL_INTEGER) Rows.Number(12, Type.DataType == dtInteger && Type.SubType == stAutoInc ? 1 : 0);
    Rows.Text(13, "");
    // Minimum and maximum scale are given for times and timestamps, which have fractional seconds,
    // and for exact numerics. A plain date has no fraction and leaves both unset.
    if (Code3 == SQL_TYPE_TIME || Code3 == SQL_TYPE_TIMESTAMP || IsExactNumeric(Code3)) {
        Rows.Number(14, MinimumScaleOf(Code3));
        Rows.Number(15, MaximumScaleOf(Code3));
    }
    Rows.Number(16, R.FSQLDataType);
    if (R.FIntervalCode != 0) Rows.Number(17, R.FIntervalCode);
    if (HasRadix(Code3)) Rows.Number(18, R.Radix());
    Rows.Append();
}

}  // namespace

SQLRETURN TODBCStatement::GetTypeInfo(SQLSMALLINT DataType) {
    return Guard([&] {
        // The list is complete before RunCatalogFunction starts, so an invalid type code throws
        // while the statement's previous result is still in place.
        std::vector<TTypeRow> Types;
        switch (DataType) {
            case SQL_ALL_TYPES:
                // The sequence here does not decide the order of the result, as the query sorts
                // the rows by type code.
                Types = {{dtString, stFixedChar, ShortMax}, {dtString, stGUID, 36}, {dtString, stPlain, ShortMax},
                         {dtBytes, stPlain, ShortMax},      {dtVarBytes, stPlain, ShortMax},
                         {dtDate, stPlain, 0},              {dtTime, stPlain, 0},
                         {dtTimestamp, stPlain, 0},         {dtBlob, stMemo, LongMax},
                         {dtBlob, stPlain, LongMax},        {dtBoolean, stPlain, 0},
                         {dtSmallInt, stPlain, 0},          {dtInteger, stPlain, 0},
                         {dtInteger, stAutoInc, 0},         {dtFloat, stPlain, 0},
                         {dtBCD, stPlain, 0},               {dtLargeInt, stPlain, 0}};
                break;
            // The cases from here to SQL_GUID are types the general path below would get wrong:
            // SQL_INTEGER needs two rows, the long types need LongMax, and a GUID has a fixed
            // length of 36 characters.
            case SQL_INTEGER: Types = {{dtInteger, stPlain, 0}, {dtInteger, stAutoInc, 0}}; break;
            case SQL_LONGVARCHAR: Types = {{dtBlob, stMemo, LongMax}}; break;
            case SQL_LONGVARBINARY: Types = {{dtBlob, stPlain, LongMax}}; break;
            case SQL_GUID: Types = {{dtString, stGUID, 36}}; break;
            default: {
                // Parameters may name the wide text types, but no engine type is one, so the
                // type list has no row for them.
                const bool Wide = DataType == SQL_WCHAR || DataType == SQL_WVARCHAR || DataType == SQL_WLONGVARCHAR;
                if (Wide || !IsAcceptedSQLType(DataType)) throw EODBCDriverError("HY004", "Invalid SQL data type");
                const uint8_t Engine = EngineDataTypeOf(DataType);
                const TODBCTypeInfo& Info = TypeInfoOf(Engine, EngineSubTypeOf(DataType));
                // Types of variable length are reported with ShortMax. Those of fixed length get
                // 0, which makes AppendTypeRow use the type's own length.
                const bool Sized = Info.LengthRule != srFixed;
                Types = {{Engine, EngineSubTypeOf(DataType), Sized ? ShortMax : 0}};
                break;
            }
        }
        RunCatalogFunction(*this, FCatalogTableName, TypeInfoLayout(), [&](TCatalogRows& Rows) {
            for (const TTypeRow& Type : Types) AppendTypeRow(*this, Rows, Type);
        });
    });
}

}  // namespace ombrix
