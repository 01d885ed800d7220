// Driver information, connection attributes and the end of a connection's transaction.
//
// SQLGetInfo answers from one sorted table: every information type the driver knows, with
// the width and the value it reports. The few values that depend on the connection are
// marked in the table and worked out when asked. A type missing from the table is an
// invalid information type. The values are the driver's promise to applications about the
// SQL dialect, the cursor model and the type system, so they change only with those.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "driver/odbc_connection.h"
#include "driver/odbc_datasource.h"
#include "engine/table/ombrix_database_manager.h"
#include "engine/core/ombrix_version.h"
#include "engine/platform/platform_os.h"
#include "engine/session/ombrix_session_manager.h"

namespace ombrix {

namespace {

// How an information type is answered.
enum TInfoKind : uint8_t {
    ikText,           // a fixed text
    ikWord,           // a 16-bit unsigned number
    ikSmallInt,       // a 16-bit signed number
    ikLongWord,       // a 32-bit unsigned number
    ikConnection,     // a text taken from the connection or its session
    ikDriverManager,  // answered by the driver manager: nothing is written
};

struct TInfoEntry {
    SQLUSMALLINT InfoType;
    TInfoKind Kind;
    SQLUINTEGER Number;
    const char* Text;
};

constexpr TInfoEntry Text(SQLUSMALLINT InfoType, const char* Value) { return {InfoType, ikText, 0, Value}; }
constexpr TInfoEntry Word(SQLUSMALLINT InfoType, SQLUINTEGER Value) { return {InfoType, ikWord, Value, nullptr}; }
constexpr TInfoEntry SmallInt(SQLUSMALLINT InfoType, SQLUINTEGER Value) {
    return {InfoType, ikSmallInt, Value, nullptr};
}
constexpr TInfoEntry LongWord(SQLUSMALLINT InfoType, SQLUINTEGER Value) {
    return {InfoType, ikLongWord, Value, nullptr};
}
constexpr TInfoEntry FromConnection(SQLUSMALLINT InfoType) { return {InfoType, ikConnection, 0, nullptr}; }
constexpr TInfoEntry DriverManager(SQLUSMALLINT InfoType) { return {InfoType, ikDriverManager, 0, nullptr}; }

// Versions as the driver reports them (the engine's version, two decimals).
constexpr const char* DriverVersionText = "4.48";
constexpr const char* DriverODBCVersionText = "03.80";

// Target masks of CONVERT, by source type.
constexpr SQLUINTEGER ConvertNumeric = 290815;      // character, numeric and binary types
constexpr SQLUINTEGER ConvertLong = 520191;         // those and DATE, TIME, TIMESTAMP
constexpr SQLUINTEGER ConvertCharacter = 17297407;  // those and GUID
constexpr SQLUINTEGER ConvertDate = 429825;
constexpr SQLUINTEGER ConvertTime = 462593;
constexpr SQLUINTEGER ConvertTimestamp = 495361;
constexpr SQLUINTEGER ConvertGUID = 16780545;

// Cursor attribute masks shared by the scrollable cursor types.
constexpr SQLUINTEGER ScrollCursorAttributes1 = 990797;  // next, relative, bookmark, SQLSetPos, bulk operations
constexpr SQLUINTEGER ScrollCursorAttributes2 = 20729;   // read-only and by-values concurrency, sensitivity

constexpr auto InfoTable = std::to_array<TInfoEntry>({
    Word(SQL_MAX_DRIVER_CONNECTIONS, 0),  // no stated limit
    Word(SQL_MAX_CONCURRENT_ACTIVITIES, 0),
    FromConnection(SQL_DATA_SOURCE_NAME),
    DriverManager(SQL_DRIVER_HDBC),
    DriverManager(SQL_DRIVER_HENV),
    DriverManager(SQL_DRIVER_HSTMT),
    FromConnection(SQL_DRIVER_NAME),
    Text(SQL_DRIVER_VER, DriverVersionText),
    LongWord(SQL_FETCH_DIRECTION, 175),  // next, first, last, prior, relative, bookmark
    SmallInt(SQL_ODBC_API_CONFORMANCE, 1),
    DriverManager(SQL_ODBC_VER),
    Text(SQL_ROW_UPDATES, "N"),
    FromConnection(SQL_SERVER_NAME),
    Text(SQL_SEARCH_PATTERN_ESCAPE, "\\"),
    SmallInt(SQL_ODBC_SQL_CONFORMANCE, 1),
    FromConnection(SQL_DATABASE_NAME),
    Text(SQL_DBMS_NAME, "OMBRIX"),
    Text(SQL_DBMS_VER, DriverVersionText),
    Text(SQL_ACCESSIBLE_TABLES, "N"),
    Text(SQL_ACCESSIBLE_PROCEDURES, "N"),
    Text(SQL_PROCEDURES, "N"),
    Word(SQL_CONCAT_NULL_BEHAVIOR, 1),     // non-null
    Word(SQL_CURSOR_COMMIT_BEHAVIOR, 2),   // preserve
    Word(SQL_CURSOR_ROLLBACK_BEHAVIOR, 2),
    FromConnection(SQL_DATA_SOURCE_READ_ONLY),
    LongWord(SQL_DEFAULT_TXN_ISOLATION, 2),  // read committed
    Text(SQL_EXPRESSIONS_IN_ORDERBY, "N"),
    Word(SQL_IDENTIFIER_CASE, 4),  // mixed
    Text(SQL_IDENTIFIER_QUOTE_CHAR, "\""),
    Word(SQL_MAX_COLUMN_NAME_LEN, 60),
    Word(SQL_MAX_CURSOR_NAME_LEN, 255),
    Word(SQL_MAX_SCHEMA_NAME_LEN, 0),  // no schemas
    Word(SQL_MAX_PROCEDURE_NAME_LEN, 255),
    Word(SQL_MAX_CATALOG_NAME_LEN, ODBC_MAX_CATALOG_NAME_LENGTH),  // refused above it where names come in
    Word(SQL_MAX_TABLE_NAME_LEN, 60),
    Text(SQL_MULT_RESULT_SETS, "N"),
    Text(SQL_MULTIPLE_ACTIVE_TXN, "Y"),
    Text(SQL_OUTER_JOINS, "Y"),
    Text(SQL_SCHEMA_TERM, ""),
    Text(SQL_PROCEDURE_TERM, ""),
    Text(SQL_CATALOG_NAME_SEPARATOR, "\\"),  // the SQL dialect joins catalog and table with a backslash
    Text(SQL_CATALOG_TERM, "Database"),
    LongWord(SQL_SCROLL_CONCURRENCY, 9),  // read-only, optimistic by values
    LongWord(SQL_SCROLL_OPTIONS, 21),     // forward-only, dynamic, static
    Text(SQL_TABLE_TERM, "Table"),
    Word(SQL_TXN_CAPABLE, 4),  // DDL ignored inside transactions
    FromConnection(SQL_USER_NAME),
    LongWord(SQL_CONVERT_FUNCTIONS, 2),         // CAST
    LongWord(SQL_NUMERIC_FUNCTIONS, 4194305),  // ABS, ROUND
    LongWord(SQL_STRING_FUNCTIONS, 0),
    LongWord(SQL_SYSTEM_FUNCTIONS, 0),
    LongWord(SQL_TIMEDATE_FUNCTIONS, 0),
    LongWord(SQL_CONVERT_BIGINT, ConvertNumeric),
    LongWord(SQL_CONVERT_BINARY, ConvertCharacter),
    LongWord(SQL_CONVERT_BIT, 0),
    LongWord(SQL_CONVERT_CHAR, ConvertCharacter),
    LongWord(SQL_CONVERT_DATE, ConvertDate),
    LongWord(SQL_CONVERT_DECIMAL, ConvertNumeric),
    LongWord(SQL_CONVERT_DOUBLE, ConvertNumeric),
    LongWord(SQL_CONVERT_FLOAT, ConvertNumeric),
    LongWord(SQL_CONVERT_INTEGER, ConvertNumeric),
    LongWord(SQL_CONVERT_LONGVARCHAR, ConvertLong),
    LongWord(SQL_CONVERT_NUMERIC, ConvertNumeric),
    LongWord(SQL_CONVERT_REAL, ConvertNumeric),
    LongWord(SQL_CONVERT_SMALLINT, ConvertNumeric),
    LongWord(SQL_CONVERT_TIME, ConvertTime),
    LongWord(SQL_CONVERT_TIMESTAMP, ConvertTimestamp),
    LongWord(SQL_CONVERT_TINYINT, ConvertNumeric),
    LongWord(SQL_CONVERT_VARBINARY, ConvertCharacter),
    LongWord(SQL_CONVERT_VARCHAR, ConvertCharacter),
    LongWord(SQL_CONVERT_LONGVARBINARY, ConvertLong),
    LongWord(SQL_TXN_ISOLATION_OPTION, 2),  // read committed only
    Text(SQL_INTEGRITY, "N"),
    Word(SQL_CORRELATION_NAME, 2),      // any
    Word(SQL_NON_NULLABLE_COLUMNS, 1),  // NOT NULL accepted
    DriverManager(SQL_DRIVER_HLIB),
    Text(SQL_DRIVER_ODBC_VER, DriverODBCVersionText),
    LongWord(SQL_LOCK_TYPES, 1),       // no change
    LongWord(SQL_POS_OPERATIONS, 31),  // position, refresh, update, delete, add
    LongWord(SQL_GETDATA_EXTENSIONS, 15),
    LongWord(SQL_BOOKMARK_PERSISTENCE, 64),  // valid while scrolling
    LongWord(SQL_STATIC_SENSITIVITY, 7),
    Word(SQL_FILE_USAGE, 0),
    Word(SQL_NULL_COLLATION, 1),  // NULLs sort low
    LongWord(SQL_ALTER_TABLE, 692323),
    Text(SQL_COLUMN_ALIAS, "Y"),
    Word(SQL_GROUP_BY, 1),  // GROUP BY equals SELECT
    Text(SQL_KEYWORDS, ""),
    Text(SQL_ORDER_BY_COLUMNS_IN_SELECT, "Y"),
    LongWord(SQL_SCHEMA_USAGE, 0),
    LongWord(SQL_CATALOG_USAGE, 13),  // data manipulation, table and index definition
    Word(SQL_QUOTED_IDENTIFIER_CASE, 4),
    Text(SQL_SPECIAL_CHARACTERS, " "),
    LongWord(SQL_SUBQUERIES, 4),  // IN only
    LongWord(SQL_UNION, 3),       // UNION, UNION ALL
    Word(SQL_MAX_COLUMNS_IN_GROUP_BY, 0),
    Word(SQL_MAX_COLUMNS_IN_INDEX, 128),
    Word(SQL_MAX_COLUMNS_IN_ORDER_BY, 0),
    Word(SQL_MAX_COLUMNS_IN_SELECT, 1024),
    Word(SQL_MAX_COLUMNS_IN_TABLE, 1024),
    LongWord(SQL_MAX_INDEX_SIZE, 4092),
    Text(SQL_MAX_ROW_SIZE_INCLUDES_LONG, "N"),
    LongWord(SQL_MAX_ROW_SIZE, 65534),
    LongWord(SQL_MAX_STATEMENT_LEN, 0),
    Word(SQL_MAX_TABLES_IN_SELECT, 0),
    Word(SQL_MAX_USER_NAME_LEN, 255),
    LongWord(SQL_MAX_CHAR_LITERAL_LEN, 0),
    LongWord(SQL_TIMEDATE_ADD_INTERVALS, 0),
    LongWord(SQL_TIMEDATE_DIFF_INTERVALS, 0),
    Text(SQL_NEED_LONG_DATA_LEN, "N"),
    LongWord(SQL_MAX_BINARY_LITERAL_LEN, 0),
    Text(SQL_LIKE_ESCAPE_CLAUSE, "N"),
    Word(SQL_CATALOG_LOCATION, 1),  // catalog before the table name
    LongWord(SQL_OJ_CAPABILITIES, 115),
    Word(SQL_ACTIVE_ENVIRONMENTS, 0),
    LongWord(SQL_ALTER_DOMAIN, 0),
    LongWord(SQL_SQL_CONFORMANCE, 1),  // SQL-92 entry level
    LongWord(SQL_DATETIME_LITERALS, 7),
    LongWord(SQL_BATCH_ROW_COUNT, 6),
    LongWord(SQL_BATCH_SUPPORT, 3),
    LongWord(SQL_CONVERT_WCHAR, 0),
    LongWord(SQL_CONVERT_WLONGVARCHAR, 0),
    LongWord(SQL_CONVERT_WVARCHAR, 0),
    LongWord(SQL_CREATE_ASSERTION, 0),
    LongWord(SQL_CREATE_CHARACTER_SET, 0),
    LongWord(SQL_CREATE_COLLATION, 0),
    LongWord(SQL_CREATE_DOMAIN, 0),
    LongWord(SQL_CREATE_SCHEMA, 0),
    LongWord(SQL_CREATE_TABLE, 13633),
    LongWord(SQL_CREATE_TRANSLATION, 0),
    LongWord(SQL_CREATE_VIEW, 0),
    DriverManager(SQL_DRIVER_HDESC),
    LongWord(SQL_DROP_ASSERTION, 0),
    LongWord(SQL_DROP_CHARACTER_SET, 0),
    LongWord(SQL_DROP_COLLATION, 0),
    LongWord(SQL_DROP_DOMAIN, 0),
    LongWord(SQL_DROP_SCHEMA, 0),
    LongWord(SQL_DROP_TABLE, 1),
    LongWord(SQL_DROP_TRANSLATION, 0),
    LongWord(SQL_DROP_VIEW, 0),
    LongWord(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, ScrollCursorAttributes1),
    LongWord(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, ScrollCursorAttributes2),
    LongWord(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 1),  // next
    LongWord(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 20721),
    LongWord(SQL_INDEX_KEYWORDS, 3),  // ASC, DESC
    LongWord(SQL_INFO_SCHEMA_VIEWS, 0),
    LongWord(SQL_KEYSET_CURSOR_ATTRIBUTES1, ScrollCursorAttributes1),
    LongWord(SQL_KEYSET_CURSOR_ATTRIBUTES2, ScrollCursorAttributes2),
    LongWord(SQL_ODBC_INTERFACE_CONFORMANCE, 2),  // level 1
    LongWord(SQL_PARAM_ARRAY_ROW_COUNTS, 1),
    LongWord(SQL_PARAM_ARRAY_SELECTS, 1),
    LongWord(SQL_SQL92_DATETIME_FUNCTIONS, 7),
    LongWord(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 0),
    LongWord(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 0),
    LongWord(SQL_SQL92_GRANT, 0),
    LongWord(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 8),  // EXTRACT
    LongWord(SQL_SQL92_PREDICATES, 7686),
    LongWord(SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 464),
    LongWord(SQL_SQL92_REVOKE, 0),
    LongWord(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 3),
    LongWord(SQL_SQL92_STRING_FUNCTIONS, 238),
    LongWord(SQL_SQL92_VALUE_EXPRESSIONS, 2),  // CAST
    LongWord(SQL_STANDARD_CLI_CONFORMANCE, 0),
    LongWord(SQL_STATIC_CURSOR_ATTRIBUTES1, ScrollCursorAttributes1),
    LongWord(SQL_STATIC_CURSOR_ATTRIBUTES2, ScrollCursorAttributes2),
    LongWord(SQL_AGGREGATE_FUNCTIONS, 63),
    LongWord(SQL_DDL_INDEX, 3),
    DriverManager(SQL_DM_VER),
    LongWord(SQL_INSERT_STATEMENT, 7),
    LongWord(SQL_CONVERT_GUID, ConvertGUID),
    Text(SQL_XOPEN_CLI_YEAR, "1995"),
    LongWord(SQL_CURSOR_SENSITIVITY, 0),  // unspecified
    Text(SQL_DESCRIBE_PARAMETER, "N"),
    Text(SQL_CATALOG_NAME, "Y"),
    Text(SQL_COLLATION_SEQ, "ANSI Standard"),
    Word(SQL_MAX_IDENTIFIER_LEN, 255),
    LongWord(SQL_ASYNC_MODE, 0),  // no asynchronous execution
    LongWord(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0),
});

static_assert(std::is_sorted(InfoTable.begin(), InfoTable.end(),
                             [](const TInfoEntry& A, const TInfoEntry& B) { return A.InfoType < B.InfoType; }),
              "the information table is searched by halving and must stay in ascending order");
static_assert(std::adjacent_find(InfoTable.begin(), InfoTable.end(),
                                 [](const TInfoEntry& A, const TInfoEntry& B) {
                                     return A.InfoType == B.InfoType;
                                 }) == InfoTable.end(),
              "every information type appears once");

const TInfoEntry* FindInfo(SQLUSMALLINT InfoType) {
    auto Found = std::lower_bound(InfoTable.begin(), InfoTable.end(), InfoType,
                                  [](const TInfoEntry& Entry, SQLUSMALLINT Type) { return Entry.InfoType < Type; });
    return (Found != InfoTable.end() && Found->InfoType == InfoType) ? &*Found : nullptr;
}

// Any object of this library: its address names the file the driver was loaded from.
const char DriverModuleAnchor = 0;

const std::string& DriverFileName() {
    static const std::string Name = platform::PlatformModuleFileName(&DriverModuleAnchor);
    return Name;
}

// Connection attributes beyond the connection's own: statement defaults given on the
// connection (they carry the statement options' numbers), and the number with which some
// applications announce themselves.
constexpr SQLINTEGER AttrQueryTimeoutDefault = SQL_QUERY_TIMEOUT;  // 0
constexpr SQLINTEGER AttrMaxRowsDefault = SQL_MAX_ROWS;            // 1
constexpr SQLINTEGER AttrApplicationIdentity = 30002;

}  // namespace

// ---------------------------------------------------------------------------------------
// SQLGetInfo

SQLRETURN TODBCConnection::GetInfo(SQLUSMALLINT InfoType, SQLPOINTER InfoValue, SQLSMALLINT BufferLength,
                                   SQLSMALLINT* StringLength) {
    return Guard([&] {
        SQLLEN ResultLength = 0;
        auto WriteText = [&](std::string_view Value) {
            if (BufferLength < 0) {
                FDiag->SetError("HY090", "Invalid string or buffer length");
                return;
            }
            SetCharBuffer(Value, InfoValue, BufferLength);
            ResultLength = static_cast<SQLLEN>(Value.size());
        };
        const TInfoEntry* Entry = FindInfo(InfoType);
        if (Entry == nullptr) {
            FDiag->SetError("HY096", "Invalid information type");
        } else {
            switch (Entry->Kind) {
                case ikText: WriteText(Entry->Text); break;
                case ikWord:
                    ResultLength = SetWordBuffer(InfoValue, static_cast<SQLUSMALLINT>(Entry->Number));
                    break;
                case ikSmallInt:
                    ResultLength = SetSmallIntBuffer(InfoValue, static_cast<SQLSMALLINT>(Entry->Number));
                    break;
                case ikLongWord: ResultLength = SetLongWordBuffer(InfoValue, Entry->Number); break;
                case ikDriverManager: break;
                case ikConnection:
                    switch (InfoType) {
                        case SQL_DATA_SOURCE_NAME: WriteText(FDataSourceName); break;
                        case SQL_DRIVER_NAME: WriteText(DriverFileName()); break;
                        case SQL_SERVER_NAME:
                            // Empty for a local session; the host name or address of the server otherwise.
                            WriteText(FSessionManager ? FSessionManager->GetRemoteLocation() : std::string());
                            break;
                        case SQL_DATABASE_NAME: WriteText(FCurCatalogName); break;
                        case SQL_DATA_SOURCE_READ_ONLY: WriteText(ReadOnly() ? "Y" : "N"); break;
                        case SQL_USER_NAME:
                            // Only a server knows users; a local session has none.
                            WriteText(FSessionManager && FSessionManager->IsRemote() && FSessionManager->Connected()
                                          ? FSessionManager->UserName()
                                          : std::string());
                            break;
                        default: FDiag->SetError("HY096", "Invalid information type"); break;
                    }
                    break;
            }
        }
        // Lengths are reported in 16 bits. Every text reported here is limited where it comes
        // in (catalog, user and server names, data source names), so the length is exact.
        StoreLength(StringLength, static_cast<SQLSMALLINT>(ResultLength));
    });
}

// ---------------------------------------------------------------------------------------
// SQLGetConnectAttr / SQLSetConnectAttr

SQLRETURN TODBCConnection::GetConnectAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength,
                                          SQLINTEGER* StringLength) {
    return Guard([&] {
        SQLLEN ResultLength = 0;
        auto WriteText = [&](std::string_view Text) {
            CheckBufferLength(BufferLength);
            SetCharBuffer(Text, Value, BufferLength);
            ResultLength = static_cast<SQLLEN>(Text.size());
        };
        switch (Attribute) {
            case SQL_ATTR_ASYNC_ENABLE: ResultLength = SetLengthBuffer(Value, SQL_ASYNC_ENABLE_OFF); break;
            case SQL_ATTR_ACCESS_MODE:
                ResultLength = SetLongWordBuffer(Value, ReadOnly() ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE);
                break;
            case SQL_ATTR_AUTOCOMMIT:
                ResultLength = SetLongWordBuffer(Value, FAutoCommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
                break;
            case SQL_ATTR_LOGIN_TIMEOUT:
            case SQL_ATTR_TRANSLATE_OPTION:
            case SQL_ATTR_PACKET_SIZE:
            case SQL_ATTR_CONNECTION_TIMEOUT:
            case SQL_ATTR_METADATA_ID:
            case SQL_ATTR_CONNECTION_DEAD:  // never dead: a lost server shows on the next request
            case SQL_ATTR_AUTO_IPD: ResultLength = SetLongWordBuffer(Value, 0); break;
            case SQL_ATTR_TRACE:
            case SQL_ATTR_TRACEFILE:
            case SQL_ATTR_ODBC_CURSORS:
                // Tracing and the cursor library are the driver manager's business.
                break;
            case SQL_ATTR_TRANSLATE_LIB: WriteText(""); break;
            case SQL_ATTR_TXN_ISOLATION: ResultLength = SetLongWordBuffer(Value, SQL_TXN_READ_COMMITTED); break;
            case SQL_ATTR_CURRENT_CATALOG: WriteText(FCurCatalogName); break;
            case SQL_ATTR_QUIET_MODE: ResultLength = SetLengthBuffer(Value, 0); break;
            default: FDiag->SetError("HY092", "Invalid attribute/option identifier"); break;
        }
        StoreLength(StringLength, ResultLength);
    });
}

SQLRETURN TODBCConnection::SetConnectAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER StringLength) {
    return Guard([&] {
        // Integer attributes arrive in the low 32 bits of the pointer argument itself.
        const auto IntegerValue = static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(Value));
        auto OnlyDefault = [&](SQLUINTEGER Default) {
            if (IntegerValue != Default) FDiag->SetSuccessInfo("01S02", "Option value changed");
        };
        auto OnlyValid = [&](bool Valid) {
            if (!Valid) FDiag->SetError("HY024", "Invalid attribute value");
        };
        switch (Attribute) {
            case AttrQueryTimeoutDefault: OnlyDefault(0); break;
            case AttrMaxRowsDefault: FMaxRows = IntegerValue; break;
            case SQL_ATTR_ASYNC_ENABLE: FDiag->SetError("HYC00", "Optional feature not implemented"); break;
            case SQL_ATTR_ACCESS_MODE:
                FDataSourceReadOnly = IntegerValue == SQL_MODE_READ_ONLY;
                // A database that opened read-only stays so whatever the application asks.
                if (!FDataSourceReadOnly && ReadOnly()) FDiag->SetSuccessInfo("01S02", "Option value changed");
                break;
            case SQL_ATTR_AUTOCOMMIT:
                FAutoCommit = IntegerValue == SQL_AUTOCOMMIT_ON;
                // Switching auto-commit on ends the transaction the connection has open.
                if (FAutoCommit && FState == csOpenDatabase && FDatabaseManager != nullptr &&
                    FDatabaseManager->InTransaction()) {
                    FDatabaseManager->CommitTransaction(true, true, false);
                }
                break;
            case SQL_ATTR_LOGIN_TIMEOUT:
            case SQL_ATTR_PACKET_SIZE:
            case SQL_ATTR_CONNECTION_TIMEOUT:
            case SQL_ATTR_METADATA_ID: OnlyDefault(0); break;
            case SQL_ATTR_TRACEFILE:
                // Ignored, but a length that cannot be right is still refused.
                InputText(static_cast<const SQLCHAR*>(Value), StringLength);
                break;
            case SQL_ATTR_TRACE:
            case SQL_ATTR_ODBC_CURSORS: break;
            case SQL_ATTR_TRANSLATE_LIB:
                OnlyValid(InputText(static_cast<const SQLCHAR*>(Value), StringLength).empty());
                break;
            case SQL_ATTR_TRANSLATE_OPTION: OnlyValid(IntegerValue == 0); break;
            case SQL_ATTR_TXN_ISOLATION: OnlyValid(IntegerValue == SQL_TXN_READ_COMMITTED); break;
            case SQL_ATTR_CURRENT_CATALOG: {
                std::string Name = CatalogNameFromText(InputText(static_cast<const SQLCHAR*>(Value), StringLength));
                // A name that names no directory, or one longer than the driver's maximum
                // catalog name, is refused in every state; nothing is closed or changed.
                if (Name.empty() || Name.size() > ODBC_MAX_CATALOG_NAME_LENGTH) {
                    FDiag->SetError("HY024", "Invalid attribute value");
                    break;
                }
                if (FState != csOpenDatabase) {
                    // Nothing open yet: the name waits for the catalog to be opened.
                    FCurCatalogName = std::move(Name);
                    break;
                }
                if (FDatabaseManager->GetHasOpenTables()) {
                    FDiag->SetError("HY011", "Attribute cannot be set now");
                    break;
                }
                // Switch databases. When the new one cannot be opened the engine error is
                // recorded and the connection stays without a catalog, under the new name.
                CloseCatalog();
                FCurCatalogName = std::move(Name);
                OpenCatalog();
                break;
            }
            case SQL_ATTR_QUIET_MODE:
                // A window handle for dialogs: the driver shows none on the application's behalf.
                if (Value != nullptr) FDiag->SetSuccessInfo("01S02", "Option value changed");
                break;
            case SQL_ATTR_AUTO_IPD:
                if (IntegerValue == SQL_TRUE) FDiag->SetSuccessInfo("01S02", "Option value changed");
                break;
            case AttrApplicationIdentity:
                // Noted, so the driver can tell that application apart, then refused like
                // any attribute it does not know.
                FIsJet = true;
                FDiag->SetError("HY092", "Invalid attribute/option identifier");
                break;
            default: FDiag->SetError("HY092", "Invalid attribute/option identifier"); break;
        }
    });
}

// ---------------------------------------------------------------------------------------
// SQLEndTran

SQLRETURN TODBCConnection::EndTran(SQLSMALLINT CompletionType) {
    return Guard([&] {
        if (CompletionType != SQL_COMMIT && CompletionType != SQL_ROLLBACK) {
            FDiag->SetError("HY012", "Invalid transaction operation code");
            return;
        }
        if (FState != csOpenDatabase || FDatabaseManager == nullptr) {
            FDiag->SetError("08003", "Connection not open");
            return;
        }
        EndTransaction(CompletionType);
    });
}

void TODBCConnection::EndTransaction(SQLSMALLINT CompletionType) {
    if (FState != csOpenDatabase || FDatabaseManager == nullptr || !FDatabaseManager->InTransaction()) return;
    if (CompletionType == SQL_COMMIT) {
        FDatabaseManager->CommitTransaction(true, true, false);
    } else if (CompletionType == SQL_ROLLBACK) {
        FDatabaseManager->RollbackTransaction(false);
    }
}

}  // namespace ombrix
