// The same application workloads through unixODBC against OMBRIX and against the SQLite ODBC
// driver, side by side.
//
//   ombrix_peer_bench [--rows N] [--rounds R] [--dir DIR] [--ombrix LIB] [--sqlite LIB]
//
// Every workload of every round runs in a process of its own (this program started again
// with --child), so each figure comes with that process's peak memory and no driver sees
// the other's state. A round starts both drivers on a fresh database directory (created by
// the bulk insert, the first workload) and the drivers take turns going first from round to
// round. Each workload's rows are folded into a checksum that does not depend on the order
// the rows arrive in; both drivers must give the same checksum or the run fails.
//
// The table printed at the end gives per workload the median time of each driver over the
// rounds, the rows per second, the ratio of OMBRIX's throughput to SQLite's, and the peak
// resident memory of each driver's process. Neither driver forces its writes to disk:
// OMBRIX flushes only when its session asks for it, and SQLite is opened with
// "SyncPragma=OFF", so both leave the writing to the operating system.
//
// Exit status: 0 when every workload ran and the checksums agree, 1 otherwise.
#include <sql.h>
#include <sqlext.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// Measures two ODBC drivers by starting this same program once per driver, workload and round, and
// comparing what comes back. The parent in main builds the argument list, RunInProcess spawns the
// child and reads one line of three numbers from its standard output, and RunChild is the side
// that opens the connection, times one entry of kWorkloads and prints that line. Workloads share
// nothing in memory: they pass data on only through the database directory, so the insert must run
// first and the update, which changes qty, last. Errors travel as exceptions inside the child and
// as a non-zero exit status to the parent, which marks the workload failed and goes on.
extern char** environ;

namespace {

// ---------------------------------------------------------------------------------------
// The data: deterministic, so both drivers hold the same rows.

constexpr int kGroups = 1000;
// Also the rowset size of the block cursor, so insert and block scan move data in equal portions.
constexpr int kBatch = 1000;         // rows per parameter array
constexpr int kPointLookups = 100000;
constexpr int kCounts = 20;
constexpr int kNameSize = 24;

// One row of bench_rows as the application holds it; MakeRow fills it from the row number alone.
struct TRow {
    int32_t Id;
    int32_t Grp;
    int32_t Qty;
    double Amount;  // a multiple of 0.25: sums are exact in both drivers
    char Name[kNameSize];
};

void MakeRow(int64_t I, TRow& Row) {
    Row.Id = static_cast<int32_t>(I + 1);
    Row.Grp = static_cast<int32_t>((I * 7919) % kGroups);
    Row.Qty = static_cast<int32_t>((I * 31) % 997);
    Row.Amount = static_cast<double>(I % 400) * 0.25;
    std::snprintf(Row.Name, sizeof Row.Name, "name-%07" PRId64, (I * 104729) % 10000000);
}

// Order-independent folding of rows into a checksum.
uint64_t Mix(uint64_t X) {
    // Each step can be undone, so two different inputs never give the same result. The scrambling
    // matters because callers add the results up: sums of raw values could match although the rows
    // differ.
    X ^= X >> 33;
    X *= 0xff51afd7ed558ccdULL;
    X ^= X >> 33;
    X *= 0xc4ceb9fe1a85ec53ULL;
    X ^= X >> 33;
    return X;
}
uint64_t TextHash(const char* Text, size_t Length) {
    uint64_t H = 1469598103934665603ULL;
    // The cast keeps bytes above 127 from being sign-extended into the upper bits. Multiplying
    // after each byte makes the result depend on the order of the characters.
    for (size_t I = 0; I < Length; ++I) H = (H ^ static_cast<unsigned char>(Text[I])) * 1099511628211ULL;
    return H;
}
// Turns an amount into a whole number for hashing, 99.75 into 399, so the checksum does not hang
// on the bit pattern of a double.
int64_t Quarters(double Value) { return std::llround(Value * 4.0); }

// ---------------------------------------------------------------------------------------
// ODBC with errors turned into exceptions that carry the diagnostic.

std::string Diagnostic(SQLSMALLINT Type, SQLHANDLE Handle) {
    // Five characters of SQLSTATE and the terminator.
    SQLCHAR State[6] = {0};
    SQLCHAR Message[1024] = {0};
    SQLINTEGER Native = 0;
    SQLSMALLINT Length = 0;
    // Only the first diagnostic record is read. A message longer than the buffer is cut off, which
    // still counts as success here.
    if (!SQL_SUCCEEDED(SQLGetDiagRec(Type, Handle, 1, State, &Native, Message, sizeof Message, &Length))) {
        return "no diagnostic";
    }
    return std::string(reinterpret_cast<char*>(State)) + " " + reinterpret_cast<char*>(Message);
}

// SQL_SUCCESS_WITH_INFO passes as success, but SQL_NO_DATA does not, so callers for whom "no rows"
// is normal must test for it before coming here. Handle has to be the one that carries the
// diagnostic: for a failed allocation that is the parent handle.
void Check(SQLRETURN Result, SQLSMALLINT Type, SQLHANDLE Handle, const char* What) {
    if (!SQL_SUCCEEDED(Result)) throw std::runtime_error(std::string(What) + ": " + Diagnostic(Type, Handle));
}

// Owns the environment and the connection handle for one child process. Statements allocated on it
// must be destroyed first, which holds because workloads keep them as local variables.
class TConnection {
public:
    explicit TConnection(const std::string& ConnectionString) {
        Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &FEnv), SQL_HANDLE_ENV, FEnv, "environment");
        // The version has to be declared before a connection is allocated on the environment,
        // otherwise the driver manager refuses the allocation as out of sequence.
        SQLSetEnvAttr(FEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        Check(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_HANDLE_ENV, FEnv, "connection");
        SQLCHAR Out[1024];
        SQLSMALLINT OutLength = 0;
        // With SQL_DRIVER_NOPROMPT an incomplete connection string is an error instead of a
        // dialog, so a child cannot sit waiting for input.
        Check(SQLDriverConnect(FDbc, nullptr, (SQLCHAR*)ConnectionString.c_str(), SQL_NTS, Out, sizeof Out,
                               &OutLength, SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, FDbc, "connect");
    }
    ~TConnection() {
        // The order is fixed by ODBC: disconnect, then free the connection, then its environment.
        // Results are not checked because a destructor must not throw.
        SQLDisconnect(FDbc);
        SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
        SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    SQLHDBC Handle() const { return FDbc; }
    // After switching off, changes stay in an open transaction until Commit is called; the next
    // statement then begins a new one implicitly.
    void SetAutoCommit(bool On) {
        Check(SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(On ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
              SQL_HANDLE_DBC, FDbc, "autocommit");
    }
    void Commit() { Check(SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_COMMIT), SQL_HANDLE_DBC, FDbc, "commit"); }

private:
    SQLHENV FEnv = SQL_NULL_HANDLE;
    SQLHDBC FDbc = SQL_NULL_HANDLE;
};

// Owns one statement handle. Closing a cursor keeps the prepared text and the bindings, so a
// statement can be prepared and bound once and executed many times.
class TStatement {
public:
    explicit TStatement(TConnection& Connection) {
        // No statement handle exists yet if this fails, so the diagnostic is taken from the
        // connection.
        Check(SQLAllocHandle(SQL_HANDLE_STMT, Connection.Handle(), &FStmt), SQL_HANDLE_DBC, Connection.Handle(),
              "statement");
    }
    ~TStatement() { SQLFreeHandle(SQL_HANDLE_STMT, FStmt); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    SQLHSTMT Handle() const { return FStmt; }
    void Ok(SQLRETURN Result, const char* What) { Check(Result, SQL_HANDLE_STMT, FStmt, What); }
    void Run(const std::string& Sql) {
        SQLRETURN Result = SQLExecDirect(FStmt, (SQLCHAR*)Sql.c_str(), SQL_NTS);
        // SQL_NO_DATA is what ODBC 3 returns for a searched update or delete that touches no rows,
        // so it is not treated as an error. The SQL text doubles as the error label.
        if (Result != SQL_NO_DATA) Ok(Result, Sql.c_str());
        SQLFreeStmt(FStmt, SQL_CLOSE);
    }
    void Prepare(const std::string& Sql) { Ok(SQLPrepare(FStmt, (SQLCHAR*)Sql.c_str(), SQL_NTS), Sql.c_str()); }
    void Execute() { Ok(SQLExecute(FStmt), "execute"); }
    // Returns false at the end of the result. With a row array size set, one call brings a whole
    // rowset and not a single row.
    bool Fetch() {
        SQLRETURN Result = SQLFetch(FStmt);
        if (Result == SQL_NO_DATA) return false;
        Ok(Result, "fetch");
        return true;
    }
    void Close() { SQLFreeStmt(FStmt, SQL_CLOSE); }
    // Reads an unbound column of the current row and lets the driver convert it to 64 bits. NULL
    // becomes 0, so it cannot be told from a stored zero.
    int64_t BigInt(SQLUSMALLINT Column) {
        SQLBIGINT Value = 0;
        SQLLEN Indicator = 0;
        Ok(SQLGetData(FStmt, Column, SQL_C_SBIGINT, &Value, 0, &Indicator), "get data");
        return Indicator == SQL_NULL_DATA ? 0 : Value;
    }
    double Double(SQLUSMALLINT Column) {
        double Value = 0;
        SQLLEN Indicator = 0;
        Ok(SQLGetData(FStmt, Column, SQL_C_DOUBLE, &Value, 0, &Indicator), "get data");
        return Indicator == SQL_NULL_DATA ? 0 : Value;
    }
    // A single-value query with one integer parameter bound beforehand.
    int64_t ScalarAfterExecute() {
        // The parameter is read from its bound address at this moment. A result without a row
        // gives -1, which no count can be. The cursor must be closed before returning, or the next
        // execute would fail on an open cursor.
        Execute();
        const int64_t Value = Fetch() ? BigInt(1) : -1;
        Close();
        return Value;
    }

private:
    SQLHSTMT FStmt = SQL_NULL_HANDLE;
};

// ---------------------------------------------------------------------------------------
// The workloads. Each returns the rows it handled and folds what it read into Checksum.

struct TContext {
    TConnection& Connection;
    // The number of rows in bench_rows, passed to each workload so that it can derive keys and the
    // row count it reports.
    int64_t Rows;
};

// One line of the benchmark. Name travels on the child's command line and is looked up again
// there, while Shown is only for the printed table.
struct TWorkload {
    const char* Name;
    const char* Shown;
    int64_t (*Run)(TContext& Context, uint64_t& Checksum);
};

const char* const kCreateRows =
    "CREATE TABLE bench_rows (id INTEGER, grp INTEGER, qty INTEGER, amount FLOAT, name VARCHAR(24), "
    "PRIMARY KEY (id))";
const char* const kCreateGroups =
    "CREATE TABLE bench_groups (id INTEGER, label VARCHAR(16), kind INTEGER, PRIMARY KEY (id))";

// Parameter arrays of kBatch rows, column-wise, all in one transaction.
int64_t BulkInsert(TContext& Context, uint64_t& Checksum) {
    TStatement Statement(Context.Connection);
    // The tables and the index are created while auto-commit is still on, so they lie outside the
    // transaction of the rows. The index exists before the first row, so its upkeep is part of the
    // measured insert.
    Statement.Run(kCreateRows);
    Statement.Run("CREATE INDEX bench_rows_grp ON bench_rows (grp)");
    Statement.Run(kCreateGroups);
    Context.Connection.SetAutoCommit(false);

    std::vector<int32_t> Ids(kBatch), Grps(kBatch), Qtys(kBatch);
    std::vector<double> Amounts(kBatch);
    std::vector<char> Names(static_cast<size_t>(kBatch) * kNameSize);
    std::vector<SQLLEN> NameLengths(kBatch);
    // The driver writes here on each execute through the pointer set below, so it has to live as
    // long as the statement is executed.
    SQLULEN Processed = 0;
    SQLHSTMT H = Statement.Handle();
    Statement.Prepare("INSERT INTO bench_rows (id, grp, qty, amount, name) VALUES (?, ?, ?, ?, ?)");
    Statement.Ok(SQLSetStmtAttr(H, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0),
                 "bind type");
    Statement.Ok(SQLSetStmtAttr(H, SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed, 0), "processed");
    // Fixed-size columns need no buffer length, and a null indicator pointer means no value is
    // NULL. The driver keeps the addresses, so the vectors are refilled in place and must not be
    // resized.
    Statement.Ok(SQLBindParameter(H, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids.data(), 0, nullptr), "bind");
    Statement.Ok(SQLBindParameter(H, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Grps.data(), 0, nullptr), "bind");
    Statement.Ok(SQLBindParameter(H, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Qtys.data(), 0, nullptr), "bind");
    Statement.Ok(SQLBindParameter(H, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, Amounts.data(), 0, nullptr),
                 "bind");
    // The buffer length is also the distance between two names in the array, so it must match the
    // kNameSize stride used when copying.
    Statement.Ok(SQLBindParameter(H, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kNameSize, 0, Names.data(), kNameSize,
                                  NameLengths.data()),
                 "bind");

    int64_t Inserted = 0;
    TRow Row;
    for (int64_t Start = 0; Start < Context.Rows; Start += kBatch) {
        // The last batch may be short: 2500 rows go out as 1000, 1000 and 500.
        const int64_t Count = std::min<int64_t>(kBatch, Context.Rows - Start);
        for (int64_t I = 0; I < Count; ++I) {
            MakeRow(Start + I, Row);
            Ids[I] = Row.Id;
            Grps[I] = Row.Grp;
            Qtys[I] = Row.Qty;
            Amounts[I] = Row.Amount;
            std::memcpy(&Names[I * kNameSize], Row.Name, kNameSize);
            // The explicit length tells the driver where the name ends inside its 24-byte slot.
            NameLengths[I] = static_cast<SQLLEN>(std::strlen(Row.Name));
        }
        // Set again for each batch, because a short last batch would otherwise send rows left over
        // from the one before.
        Statement.Ok(SQLSetStmtAttr(H, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Count), 0), "paramset");
        Statement.Execute();
        Inserted += static_cast<int64_t>(Processed);
    }
    Statement.Close();
    Context.Connection.Commit();

    // The small table of the join (not part of the timed rows' meaning, but of the run).
    TStatement Groups(Context.Connection);
    int32_t Id = 0, Kind = 0;
    char Label[16];
    // SQL_NTS makes the driver find the end of the label by its terminator, so this value never
    // changes in the loop.
    SQLLEN LabelLength = SQL_NTS;
    Groups.Prepare("INSERT INTO bench_groups (id, label, kind) VALUES (?, ?, ?)");
    Groups.Ok(SQLBindParameter(Groups.Handle(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, nullptr), "bind");
    Groups.Ok(SQLBindParameter(Groups.Handle(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, Label, sizeof Label,
                               &LabelLength),
              "bind");
    Groups.Ok(SQLBindParameter(Groups.Handle(), 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Kind, 0, nullptr), "bind");
    // The loop variable itself is the bound parameter. Id 57, for example, is stored with label
    // "group-007" and kind 1.
    for (Id = 0; Id < kGroups; ++Id) {
        std::snprintf(Label, sizeof Label, "group-%03d", Id % 50);
        Kind = Id % 4;
        Groups.Execute();
    }
    // Auto-commit is still off, so the inserts since the last commit form a second transaction
    // that needs its own commit.
    Context.Connection.Commit();
    // Nothing is read back here, so the checksum is just the row count; the content is compared by
    // the scans that follow.
    Checksum = static_cast<uint64_t>(Inserted);
    return Inserted;
}

const char* const kScan = "SELECT id, grp, qty, amount, name FROM bench_rows";

// Shared by both scans, so block fetching and SQLGetData yield the same checksum for the same
// table. The multiplication spreads the id over 64 bits, and the shifts put grp at bit 20 and qty
// at bit 40, above the quarters, which stay below 400.
uint64_t FoldRow(int64_t Id, int64_t Grp, int64_t Qty, double Amount, const char* Name, size_t NameLength) {
    return Mix(static_cast<uint64_t>(Id) * 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(Grp) << 20 ^
               static_cast<uint64_t>(Qty) << 40 ^ static_cast<uint64_t>(Quarters(Amount)) ^ TextHash(Name, NameLength));
}

// A block cursor of kBatch rows with bound columns, column-wise.
int64_t ScanBlock(TContext& Context, uint64_t& Checksum) {
    TStatement Statement(Context.Connection);
    SQLHSTMT H = Statement.Handle();
    std::vector<int32_t> Ids(kBatch), Grps(kBatch), Qtys(kBatch);
    std::vector<double> Amounts(kBatch);
    // One byte more than the column width, since the driver terminates each string: 24 characters
    // need 25 bytes.
    std::vector<char> Names(static_cast<size_t>(kBatch) * (kNameSize + 1));
    // Five runs of kBatch indicators, one run per column. The length of the name in row 7 of a
    // block is at 4 * 1000 + 7 = 4007.
    std::vector<SQLLEN> Ind(static_cast<size_t>(kBatch) * 5);
    SQLULEN Fetched = 0;
    Statement.Ok(SQLSetStmtAttr(H, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBatch), 0), "row array");
    Statement.Ok(SQLSetStmtAttr(H, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0), "rows fetched");
    Statement.Ok(SQLBindCol(H, 1, SQL_C_SLONG, Ids.data(), 0, &Ind[0]), "bind");
    Statement.Ok(SQLBindCol(H, 2, SQL_C_SLONG, Grps.data(), 0, &Ind[kBatch]), "bind");
    Statement.Ok(SQLBindCol(H, 3, SQL_C_SLONG, Qtys.data(), 0, &Ind[2 * kBatch]), "bind");
    Statement.Ok(SQLBindCol(H, 4, SQL_C_DOUBLE, Amounts.data(), 0, &Ind[3 * kBatch]), "bind");
    Statement.Ok(SQLBindCol(H, 5, SQL_C_CHAR, Names.data(), kNameSize + 1, &Ind[4 * kBatch]), "bind");
    Statement.Ok(SQLExecDirect(H, (SQLCHAR*)kScan, SQL_NTS), kScan);
    int64_t Rows = 0;
    while (Statement.Fetch()) {
        // The bound is Fetched and not kBatch: the final block may be partly filled, and the slots
        // behind it still hold rows of the previous block.
        for (SQLULEN I = 0; I < Fetched; ++I) {
            // A NULL is reported as a negative length and is folded like an empty name.
            const SQLLEN NameLength = Ind[4 * kBatch + I];
            Checksum += FoldRow(Ids[I], Grps[I], Qtys[I], Amounts[I], &Names[I * (kNameSize + 1)],
                                NameLength > 0 ? static_cast<size_t>(NameLength) : 0);
        }
        Rows += static_cast<int64_t>(Fetched);
    }
    Statement.Close();
    return Rows;
}

// Row by row, every value read with SQLGetData.
int64_t ScanGetData(TContext& Context, uint64_t& Checksum) {
    TStatement Statement(Context.Connection);
    SQLHSTMT H = Statement.Handle();
    Statement.Ok(SQLExecDirect(H, (SQLCHAR*)kScan, SQL_NTS), kScan);
    int64_t Rows = 0;
    char Name[kNameSize + 1];
    while (Statement.Fetch()) {
        // Columns are read in ascending order, the only order ODBC promises for SQLGetData without
        // a driver extension. Declarators in one declaration are evaluated left to right, so this
        // line keeps it.
        const int64_t Id = Statement.BigInt(1), Grp = Statement.BigInt(2), Qty = Statement.BigInt(3);
        const double Amount = Statement.Double(4);
        SQLLEN NameLength = 0;
        Statement.Ok(SQLGetData(H, 5, SQL_C_CHAR, Name, sizeof Name, &NameLength), "get data");
        Checksum += FoldRow(Id, Grp, Qty, Amount, Name, NameLength > 0 ? static_cast<size_t>(NameLength) : 0);
        ++Rows;
    }
    Statement.Close();
    return Rows;
}

// One prepared statement, executed once per key.
int64_t PointLookups(TContext& Context, uint64_t& Checksum) {
    TStatement Statement(Context.Connection);
    SQLHSTMT H = Statement.Handle();
    int32_t Key = 0;
    int32_t Qty = 0;
    char Name[kNameSize + 1];
    SQLLEN QtyInd = 0, NameInd = 0;
    Statement.Prepare("SELECT name, qty FROM bench_rows WHERE id = ?");
    Statement.Ok(SQLBindParameter(H, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Key, 0, nullptr), "bind");
    Statement.Ok(SQLBindCol(H, 1, SQL_C_CHAR, Name, sizeof Name, &NameInd), "bind");
    Statement.Ok(SQLBindCol(H, 2, SQL_C_SLONG, &Qty, 0, &QtyInd), "bind");
    int64_t Found = 0;
    for (int64_t I = 0; I < kPointLookups; ++I) {
        // Steps through the table in jumps instead of in order: with one million rows the keys are
        // 1, 7920, 15839 and so on. The remainder plus one stays within 1 to Rows, so each lookup
        // finds its row. With fewer than 100 000 rows keys repeat.
        Key = static_cast<int32_t>((I * 7919) % Context.Rows + 1);
        Statement.Execute();
        while (Statement.Fetch()) {
            Checksum += Mix(static_cast<uint64_t>(Key) ^ static_cast<uint64_t>(Qty) << 32 ^
                            TextHash(Name, NameInd > 0 ? static_cast<size_t>(NameInd) : 0));
            ++Found;
        }
        // Closes only the cursor; the statement stays prepared and Key, Name and Qty stay bound
        // for the next round.
        Statement.Close();
    }
    return Found;
}

// Runs one prepared count for the values 0 to 19. Sql must have exactly one integer parameter and
// return a single number.
int64_t Counts(TContext& Context, uint64_t& Checksum, const char* Sql) {
    TStatement Statement(Context.Connection);
    int32_t Value = 0;
    Statement.Prepare(Sql);
    Statement.Ok(SQLBindParameter(Statement.Handle(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Value, 0,
                                  nullptr),
                 "bind");
    // Value is the loop counter and the bound parameter at once. Adding it to the count varies the
    // mixed input even where counts are equal, as for grp, where one million rows give 1000 for
    // each value.
    for (Value = 0; Value < kCounts; ++Value) Checksum += Mix(static_cast<uint64_t>(Statement.ScalarAfterExecute()) + Value);
    // Every count reads the whole table (or the index for it).
    return Context.Rows * kCounts;
}
int64_t CountPlain(TContext& Context, uint64_t& Checksum) {
    return Counts(Context, Checksum, "SELECT COUNT(*) FROM bench_rows WHERE qty = ?");
}
int64_t CountIndexed(TContext& Context, uint64_t& Checksum) {
    return Counts(Context, Checksum, "SELECT COUNT(*) FROM bench_rows WHERE grp = ?");
}

int64_t GroupBy(TContext& Context, uint64_t& Checksum) {
    TStatement Statement(Context.Connection);
    Statement.Ok(SQLExecDirect(Statement.Handle(),
                               (SQLCHAR*)"SELECT grp, SUM(qty), COUNT(*), SUM(amount) FROM bench_rows GROUP BY grp",
                               SQL_NTS),
                 "group by");
    int64_t Groups = 0;
    while (Statement.Fetch()) {
        const int64_t Grp = Statement.BigInt(1), Sum = Statement.BigInt(2), Count = Statement.BigInt(3);
        const double Amount = Statement.Double(4);
        // The sum of the amounts goes through Quarters, so it enters the checksum as an integer.
        Checksum += Mix(static_cast<uint64_t>(Grp) << 48 ^ static_cast<uint64_t>(Sum) << 8 ^ static_cast<uint64_t>(Count) ^
                        static_cast<uint64_t>(Quarters(Amount)) << 24);
        ++Groups;
    }
    Statement.Close();
    // Checked in each driver on its own, so a wrong grouping is caught even if both drivers made
    // the same mistake.
    if (Groups != std::min<int64_t>(kGroups, Context.Rows)) throw std::runtime_error("group by: wrong number of groups");
    // Reports the rows read and not the groups returned, so the rate describes the aggregation
    // work.
    return Context.Rows;
}

// Group ids cover 0 to 999, the same range as grp, so each row finds exactly one partner and none
// is dropped. The result has four rows, one per kind: a row with grp 919 counts towards kind 3.
int64_t Join(TContext& Context, uint64_t& Checksum) {
    TStatement Statement(Context.Connection);
    Statement.Ok(SQLExecDirect(Statement.Handle(),
                               (SQLCHAR*)"SELECT g.kind, COUNT(*), SUM(r.qty) FROM bench_rows r INNER JOIN bench_groups g "
                                         "ON g.id = r.grp GROUP BY g.kind",
                               SQL_NTS),
                 "join");
    while (Statement.Fetch()) {
        const int64_t Kind = Statement.BigInt(1), Count = Statement.BigInt(2), Sum = Statement.BigInt(3);
        // With one million rows each kind has 250 000 rows and a qty sum near 124.5 million, below
        // 2 to the 28th, so count and sum occupy separate bits.
        Checksum += Mix(static_cast<uint64_t>(Kind) << 56 ^ static_cast<uint64_t>(Count) << 28 ^ static_cast<uint64_t>(Sum));
    }
    Statement.Close();
    return Context.Rows;
}

// A tenth of the rows (100 of the 1 000 groups), in auto-commit mode.
int64_t Update(TContext& Context, uint64_t& Checksum) {
    TStatement Statement(Context.Connection);
    Statement.Ok(SQLExecDirect(Statement.Handle(), (SQLCHAR*)"UPDATE bench_rows SET qty = qty + 1 WHERE grp < 100", SQL_NTS),
                 "update");
    SQLLEN Changed = 0;
    // The driver's row count becomes the return value, 100 000 for one million rows.
    Statement.Ok(SQLRowCount(Statement.Handle(), &Changed), "row count");
    Statement.Close();
    // The sum lies within the measured time. It shows whether the update really reached the table:
    // it must have grown by the number of changed rows.
    TStatement Sum(Context.Connection);
    Sum.Ok(SQLExecDirect(Sum.Handle(), (SQLCHAR*)"SELECT SUM(qty) FROM bench_rows", SQL_NTS), "sum");
    const int64_t Total = Sum.Fetch() ? Sum.BigInt(1) : -1;
    Sum.Close();
    // Combines what the driver claims to have changed with what the table then holds, so a
    // difference in either one shows up.
    Checksum = Mix(static_cast<uint64_t>(Changed)) ^ static_cast<uint64_t>(Total);
    return Changed;
}

// Run in this order within a round: the insert creates what the others read, and the update
// changes qty, so scans or counts placed after it would see different data. The name "insert" is
// also tested in RunChild.
const TWorkload kWorkloads[] = {
    {"insert", "bulk insert (arrays of 1000, one transaction)", BulkInsert},
    {"scan-block", "full scan, 1000-row block cursor", ScanBlock},
    {"scan-getdata", "full scan, row by row with SQLGetData", ScanGetData},
    {"point", "100 000 point lookups (prepared)", PointLookups},
    {"count-plain", "20 counts, non-indexed filter", CountPlain},
    {"count-indexed", "20 counts, indexed filter", CountIndexed},
    {"group-by", "GROUP BY into 1000 groups", GroupBy},
    {"join", "join with a 1000-row table, aggregated", Join},
    {"update", "UPDATE of 10 % of the rows", Update},
};

// ---------------------------------------------------------------------------------------
// Drivers and the two sides of the program.

struct TDriverInfo {
    // Serves as connection string selector, as subdirectory name and as argument to the child, so
    // the spelling must agree with the comparisons against "OMBRIX".
    const char* Name;
    std::string Library;
    std::string ConnectionString(const std::string& Directory) const {
        if (std::strcmp(Name, "OMBRIX") == 0) {
            return "DRIVER=" + Library + ";ConnectionType=Local;CatalogName=" + Directory;
        }
        // SQLite keeps the database in one file, so a name is added to the directory; the other
        // driver is given the directory itself.
        return "DRIVER=" + Library + ";Database=" + Directory + "/bench.db;SyncPragma=OFF";
    }
};

// Child side: returns 0 after printing a result, 2 after an error or an unknown workload name.
int RunChild(const TDriverInfo& Driver, const std::string& WorkloadName, const std::string& Directory, int64_t Rows) {
    for (const TWorkload& Workload : kWorkloads) {
        if (WorkloadName != Workload.Name) continue;
        try {
            // Only the insert starts without a directory; later workloads open what it left
            // behind.
            if (std::strcmp(Workload.Name, "insert") == 0) std::filesystem::create_directories(Directory);
            // Connecting happens before the clock starts and disconnecting after it stops, so
            // neither is part of the figure.
            TConnection Connection(Driver.ConnectionString(Directory));
            TContext Context{Connection, Rows};
            uint64_t Checksum = 0;
            const auto Start = std::chrono::steady_clock::now();
            const int64_t Handled = Workload.Run(Context, Checksum);
            const auto Elapsed = std::chrono::steady_clock::now() - Start;
            // The parent parses exactly these three fields: nanoseconds, rows handled and checksum
            // in hexadecimal. Nothing else may be written to standard output here, which is why
            // errors go to standard error.
            std::printf("%" PRId64 " %" PRId64 " %016" PRIx64 "\n",
                        static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Elapsed).count()),
                        Handled, Checksum);
            return 0;
        } catch (const std::exception& Error) {
            std::fprintf(stderr, "%s %s: %s\n", Driver.Name, Workload.Name, Error.what());
            return 2;
        }
    }
    std::fprintf(stderr, "unknown workload %s\n", WorkloadName.c_str());
    return 2;
}

// Ok starts as false, so an early return from RunInProcess counts as a failure without further
// marking.
struct TMeasure {
    bool Ok = false;
    double Seconds = 0;
    int64_t Rows = 0;
    uint64_t Checksum = 0;
    // Linux reports ru_maxrss in kilobytes. This is filled in even when the child failed.
    long PeakKb = 0;
};

TMeasure RunInProcess(const std::string& Self, const TDriverInfo& Driver, const TWorkload& Workload,
                      const std::string& Directory, int64_t Rows) {
    TMeasure Measure;
    int Pipe[2];
    if (pipe(Pipe) != 0) return Measure;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // The child's standard output becomes the write end of the pipe, while standard error is
    // inherited and its messages reach the terminal directly.
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    const std::string RowText = std::to_string(Rows);
    // Exactly seven entries in this order: main recognises a child by that count and reads each by
    // position.
    std::vector<std::string> Args = {Self, "--child", Driver.Name, Driver.Library, Workload.Name, Directory, RowText};
    std::vector<char*> Argv;
    // Iterates by reference because the pointers must refer to the strings inside Args, which
    // stays unchanged until the spawn.
    for (std::string& Arg : Args) Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    pid_t Child = 0;
    const int Spawned = posix_spawn(&Child, Self.c_str(), &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    // Must happen before reading: as long as the parent holds a write end itself, read would never
    // report the end of the output.
    close(Pipe[1]);
    // The output is read to its end before waiting, so a child cannot block on a full pipe while
    // the parent waits for it.
    std::string Output;
    char Buffer[256];
    ssize_t Got;
    while (Spawned == 0 && (Got = read(Pipe[0], Buffer, sizeof Buffer)) > 0) Output.append(Buffer, static_cast<size_t>(Got));
    close(Pipe[0]);
    if (Spawned != 0) return Measure;
    int Status = 0;
    rusage Usage{};
    // wait4 returns the resource usage of this one child, which keeps the peak memory of different
    // workloads apart.
    if (wait4(Child, &Status, 0, &Usage) != Child) return Measure;
    Measure.PeakKb = Usage.ru_maxrss;
    int64_t Nanoseconds = 0;
    // Death by a signal, a non-zero status and an incomplete line all leave Ok false.
    if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0 &&
        std::sscanf(Output.c_str(), "%" SCNd64 " %" SCNd64 " %" SCNx64, &Nanoseconds, &Measure.Rows, &Measure.Checksum) == 3) {
        Measure.Ok = true;
        Measure.Seconds = static_cast<double>(Nanoseconds) / 1e9;
    }
    return Measure;
}

// Takes a copy because it sorts. An even number of values gives the mean of the middle two: 1, 2,
// 4 and 10 give 3. No values, as for a workload that failed at once, give 0.
double Median(std::vector<double> Values) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    const size_t Half = Values.size() / 2;
    return Values.size() % 2 ? Values[Half] : (Values[Half - 1] + Values[Half]) / 2;
}

std::string Rate(double Rows, double Seconds) {
    char Text[32];
    // A zero time gives a rate of 0 instead of a division by zero. One million rows in 0.4 seconds
    // print as "2.50M", 12 345 rows in one second as "12.3k".
    const double PerSecond = Seconds > 0 ? Rows / Seconds : 0;
    if (PerSecond >= 1e6) std::snprintf(Text, sizeof Text, "%.2fM", PerSecond / 1e6);
    else if (PerSecond >= 1e3) std::snprintf(Text, sizeof Text, "%.1fk", PerSecond / 1e3);
    else std::snprintf(Text, sizeof Text, "%.0f", PerSecond);
    return Text;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ombrix_peer_bench [--rows N] [--rounds R] [--dir DIR] [--ombrix LIB] [--sqlite LIB]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before the options are parsed. Three option pairs also make seven arguments, so the
    // count alone would not do.
    if (argc == 7 && std::strcmp(argv[1], "--child") == 0) {
        // Name is a bare pointer, so it is set to a literal that outlives the structure.
        const TDriverInfo Driver{std::strcmp(argv[2], "OMBRIX") == 0 ? "OMBRIX" : "SQLite", argv[3]};
        return RunChild(Driver, argv[4], argv[5], std::atoll(argv[6]));
    }

    int64_t Rows = 1000000;
    int Rounds = 3;
    std::string Directory = (std::filesystem::temp_directory_path() / "ombrix-peer-bench").string();
    std::string OmbrixLibrary = OMBRIX_DRIVER_PATH;
    std::string SqliteLibrary = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
    for (int I = 1; I < argc; ++I) {
        const std::string Arg = argv[I];
        // Options come in pairs, so a last option without a value ends in the usage text.
        if (I + 1 >= argc) return Usage();
        const std::string Value = argv[++I];
        // Text that is not a number becomes 0 and is turned away by the range check below.
        if (Arg == "--rows") Rows = std::atoll(Value.c_str());
        else if (Arg == "--rounds") Rounds = std::atoi(Value.c_str());
        else if (Arg == "--dir") Directory = Value;
        else if (Arg == "--ombrix") OmbrixLibrary = Value;
        else if (Arg == "--sqlite") SqliteLibrary = Value;
        else return Usage();
    }
    // At 1000 rows each group has at least one row, so the grouping yields its full 1000 groups
    // and the update finds rows to change.
    if (Rows < kGroups || Rounds < 1) {
        std::fprintf(stderr, "--rows must be at least %d and --rounds at least 1\n", kGroups);
        return 2;
    }
    // Gives the path of the running binary whatever the working directory or the way it was
    // called; this needs Linux's /proc.
    const std::string Self = std::filesystem::canonical("/proc/self/exe").string();
    const TDriverInfo Drivers[2] = {{"OMBRIX", OmbrixLibrary}, {"SQLite", SqliteLibrary}};
    constexpr size_t kCount = sizeof kWorkloads / sizeof kWorkloads[0];

    // Collected over the rounds, indexed by driver (0 for OMBRIX, 1 for SQLite) and by position in
    // kWorkloads.
    struct TResults {
        std::vector<double> Seconds;
        int64_t Rows = 0;
        uint64_t Checksum = 0;
        long PeakKb = 0;
        bool Failed = false;
    } Results[2][kCount];
    bool Mismatch = false;

    for (int Round = 0; Round < Rounds; ++Round) {
        std::fprintf(stderr, "round %d of %d\n", Round + 1, Rounds);
        for (int Turn = 0; Turn < 2; ++Turn) {
            // Round 0 runs driver 0 and then 1, round 1 runs 1 and then 0, so neither always
            // profits from going second.
            const int D = (Round + Turn) % 2;
            const std::string Where = Directory + "/" + Drivers[D].Name;
            // Deletes whatever an earlier run left, so the insert can create its tables. Anything
            // a user keeps in these two subdirectories of --dir is lost; the directory above them
            // stays.
            std::filesystem::remove_all(Where);
            for (size_t W = 0; W < kCount; ++W) {
                TResults& R = Results[D][W];
                // A workload that failed once is not started again in later rounds, and its row
                // shows "failed".
                if (R.Failed) continue;
                const TMeasure M = RunInProcess(Self, Drivers[D], kWorkloads[W], Where, Rows);
                if (!M.Ok) {
                    R.Failed = true;
                    continue;
                }
                // The data is the same in each round, so a driver must repeat its own checksum.
                // The first successful round has nothing to compare with.
                if (!R.Seconds.empty() && M.Checksum != R.Checksum) Mismatch = true;
                R.Seconds.push_back(M.Seconds);
                R.Rows = M.Rows;
                R.Checksum = M.Checksum;
                // Memory is the highest peak over the rounds, unlike the time, which is a median.
                R.PeakKb = std::max(R.PeakKb, M.PeakKb);
            }
            std::filesystem::remove_all(Where);
        }
    }

    std::printf("%d rows, %d rounds (median times)\n\n", static_cast<int>(Rows), Rounds);
    std::printf("%-46s %10s %10s %10s %10s %7s %9s %9s %s\n", "workload", "OMBRIX s", "SQLite s", "OMBRIX/s",
                "SQLite/s", "ratio", "OMBRIX MB", "SQLite MB", "checksum");
    bool AllOk = !Mismatch;
    for (size_t W = 0; W < kCount; ++W) {
        const TResults& O = Results[0][W];
        const TResults& S = Results[1][W];
        const double OT = Median(O.Seconds), ST = Median(S.Seconds);
        const bool Both = !O.Failed && !S.Failed;
        // Compares the checksums of the last round only; differences between rounds are already
        // held in Mismatch.
        const bool Agree = Both && O.Checksum == S.Checksum;
        AllOk = AllOk && Agree;
        char Ratio[16] = "-";
        // For equal row counts the ratio of throughputs is the inverse ratio of times: 2 seconds
        // against 3 gives 1.50, and above 1 means OMBRIX is faster. A dash stays if either side
        // failed.
        if (Both && OT > 0) std::snprintf(Ratio, sizeof Ratio, "%.2f", ST / OT);
        std::printf("%-46s %10.3f %10.3f %10s %10s %7s %9.1f %9.1f %s\n", kWorkloads[W].Shown, OT, ST,
                    O.Failed ? "failed" : Rate(static_cast<double>(O.Rows), OT).c_str(),
                    S.Failed ? "failed" : Rate(static_cast<double>(S.Rows), ST).c_str(), Ratio, O.PeakKb / 1024.0,
                    S.PeakKb / 1024.0, !Both ? "-" : Agree ? "same" : "DIFFERENT");
    }
    if (Mismatch) std::printf("\na driver gave different checksums in different rounds\n");
    std::printf("\nratio: OMBRIX's rows per second divided by SQLite's\n");
    std::fflush(stdout);
    return AllOk ? 0 : 1;
}
