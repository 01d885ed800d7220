// A second process for the SQL tests: one session and one database directory, running the
// SQL statements it is sent, one per line, each answered with one line:
//
//   open <directory>                 open the database                              -> OK
//   locks <retries> <wait ms> <s>    record lock retries and their wait, and the table
//                                    and transaction lock timeouts in seconds         -> OK
//   repeat <n> <sql>                 runs the statement n times                       -> OK <done> <failed> <last code> <rows>
//   repeat-tx <n> <sql>              the same, each run inside START TRANSACTION and
//                                    COMMIT (a failed run is rolled back)             -> the same
//   repeat-in <table> <n> <sql>      the same in START TRANSACTION WITH <table>       -> the same
//   <sql>                            any other line is one statement:
//                                      a SELECT                                       -> ROWS <count> <row>;<row>...
//                                      anything else                                  -> OK <rows affected>
//   quit                             ends the program
//
// A row is its values in result order, each followed by "|" (NULL for an empty one). An
// engine error answers "ERR <code> <message>"; for repeat, <rows> adds up the rows every
// SELECT returned, and <last code> is the code of the last failure (0 for none).
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/ombrix_engine_manager.h"
#include "engine/cursor/ombrix_cursor.h"
#include "engine/expr/ombrix_expr_values.h"
#include "engine/session/ombrix_session_manager.h"
#include "engine/sql/ombrix_query_manager.h"
#include "engine/sql/ombrix_select_executor.h"
#include "engine/sql/ombrix_statement_manager.h"
#include "tests/tools/probe_loop.h"
#include "tests/unit/support/table_support.h"

namespace {

using namespace ombrix;

class TProbe {
public:
    // Runs one statement; answers the reply line. Rows counts a SELECT's rows.
    std::string Run(const std::string& Sql, int64_t& Rows) {
        TOMBRIXStatementManager Statement(*Database, NewLocalQueryExecutor());
        Statement.PrepareStatement(Sql);
        TOMBRIXCursor* Result = nullptr;
        Statement.ExecuteStatement(Result);
        if (Result == nullptr) return "OK " + std::to_string(Statement.RowsAffected());
        std::string Text;
        int64_t Count = 0;
        std::vector<uint8_t> Record(Result->RecordSize());
        Result->SetToBegin();
        while (Result->GetNextRecord(Record.data()) == OMBRIX_NONE) {
            if (Count++ > 0) Text += ";";
            for (auto& Field : Statement.QueryManager()->FResultFields) {
                const auto Num = static_cast<uint16_t>(Field->FResultNum);
                const TOMBRIXFieldDefinition& Definition = *Result->GetFieldDefinition(Num);
                std::vector<uint8_t> Value(Definition.DataSize() + 1u, 0);
                std::string Shown = "NULL";
                if (!Result->GetField(Num, Record.data(), Value.data()))
                    FormatExprValue(Definition.DataType(), Definition.SubType(), Value.data(), Definition.DataSize(),
                                    Shown);
                Text += Shown + "|";
            }
        }
        Rows += Count;
        return "ROWS " + std::to_string(Count) + (Count > 0 ? " " + Text : "");
    }

    // Runs of the statement; each in a transaction when Start is not empty.
    std::string Repeat(std::istringstream& Args, const std::string& Start) {
        const bool InTransaction = !Start.empty();
        int32_t Times = 0;
        Args >> Times;
        const std::string Sql = Rest(Args);
        int32_t Done = 0, Failed = 0;
        uint16_t LastCode = 0;
        int64_t Rows = 0;
        for (int32_t I = 0; I < Times; ++I) {
            try {
                if (InTransaction) Run(Start, Rows);
                Run(Sql, Rows);
                if (InTransaction) Run("COMMIT", Rows);
                ++Done;
            } catch (const EOMBRIXEngineError& E) {
                ++Failed;
                LastCode = E.ErrorCode();
                if (InTransaction && Database->InTransaction()) Database->RollbackTransaction(false);
            }
        }
        return "OK " + std::to_string(Done) + " " + std::to_string(Failed) + " " + std::to_string(LastCode) + " " +
               std::to_string(Rows);
    }

    std::string Answer(const std::string& Command, std::istringstream& Args) {
        if (Command == "open") {
            const std::string Directory = Rest(Args);
            Database = Session.OpenDatabase("", Directory, false);
            return "OK";
        }
        if (Command == "locks") {
            int Retries = 0, Wait = 0, Seconds = 0;
            Args >> Retries >> Wait >> Seconds;
            Session.SetLockRetries(static_cast<uint8_t>(Retries));
            Session.SetLockWait(static_cast<int16_t>(Wait));
            TOMBRIXEngineManager& Manager = Engine();
            Manager.ReadLockTimeout = Manager.WriteLockTimeout = Manager.TransLockTimeout = static_cast<uint16_t>(Seconds);
            return "OK";
        }
        if (Database == nullptr) return "ERR no database";
        try {
            if (Command == "repeat") return Repeat(Args, "");
            if (Command == "repeat-tx") return Repeat(Args, "START TRANSACTION");
            if (Command == "repeat-in") {
                std::string Table;
                Args >> Table;
                return Repeat(Args, "START TRANSACTION WITH " + Table);
            }
            int64_t Rows = 0;
            return Run(Command + " " + Rest(Args), Rows);
        } catch (const EOMBRIXEngineError& E) {
            std::string Message = E.what();
            // What follows "OMBRIX Engine Error # <code> ".
            const std::string Prefix = "# " + std::to_string(E.ErrorCode()) + " ";
            const size_t At = Message.find(Prefix);
            if (At != std::string::npos) Message = Message.substr(At + Prefix.size());
            return "ERR " + std::to_string(E.ErrorCode()) + " " + Message;
        }
    }

    static std::string Rest(std::istringstream& Args) {
        std::string Text;
        std::getline(Args, Text);
        const size_t First = Text.find_first_not_of(' ');
        return First == std::string::npos ? "" : Text.substr(First);
    }

    TOMBRIXSessionManager Session{"SqlProbe"};
    TOMBRIXDatabaseManager* Database = nullptr;
};

}  // namespace

int main() {
    testing::EnsureEngineReady();
    TProbe Probe;
    testing::RunProbeLoop([&](const std::string& Command, std::istringstream& Args) { return Probe.Answer(Command, Args); });
    return 0;
}
