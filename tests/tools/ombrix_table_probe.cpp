// A second process for the table and transaction tests. It holds one session, one database
// and one table, reads commands from its standard input, one per line, and answers each
// with one line on its standard output:
//
//   create <directory> <table>     create a table (ID, Name) and close it    -> OK | ERR <code>
//   open <directory> <table>       open the database and the table shared    -> OK | ERR <code>
//                                  (the directory "Memory" is the process's in-memory database)
//   insert <id> <name>             write a record (at once outside a
//                                  transaction, into the caches inside one)  -> OK <slot> | ERR <code>
//   count                          read every record                         -> OK <count> <ids, comma-separated>
//   begin                          start an unrestricted transaction         -> OK | ERR <code>
//   commit | rollback                                                        -> OK | ERR <code>
//   lock <record> | unlock <record>                                          -> OK | ERR <code>
//   half-write <id> <name>         begin a write and stop in its middle: under the table write
//                                  lock the record slot reaches the file, the header that would
//                                  count it does not; the write lock stays held  -> OK <slot>
//   quit                           ends the program
//
// Lock requests are not retried and lock waits end after 2 seconds, so a refused lock
// answers at once.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/table/ombrix_database_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/table/ombrix_table_manager.h"
#include "engine/session/ombrix_session_manager.h"
#include "tests/unit/support/table_support.h"
#include "tests/tools/probe_loop.h"

namespace {

using namespace ombrix;

class TProbe {
public:
    TOMBRIXDatabaseManager* OpenDatabase(const std::string& Directory) {
        if (Directory == "Memory") return Session.OpenDatabase("Memory", "", false);
        return Session.OpenDatabase("", Directory, false);
    }

    std::string Answer(const std::string& Command, std::istringstream& Args) {
        if (Command == "create") {
            std::string Directory, Table;
            Args >> Directory >> Table;
            TOMBRIXDatabaseManager* Database = OpenDatabase(Directory);
            testing::CreateTestTable(*Database, Table);
            Session.CloseDatabase(Database);
            return "OK";
        }
        if (Command == "open") {
            std::string Directory, TableName;
            Args >> Directory >> TableName;
            Database = OpenDatabase(Directory);
            Table = Database->OpenTable(TableName, "", false, false, false, false, false, true);
            return "OK";
        }
        if (Table == nullptr) return "ERR no table";
        if (Command == "insert") {
            testing::TableTestRecord Record;
            Args >> Record.ID >> Record.Name;
            return "OK " + std::to_string(testing::InsertRecord(*Table, Record));
        }
        if (Command == "count") {
            const auto Records = testing::ReadRecords(*Table);
            std::string Reply = "OK " + std::to_string(Records.size()) + " ";
            for (size_t I = 0; I < Records.size(); ++I) Reply += (I > 0 ? "," : "") + std::to_string(Records[I].ID);
            return Reply;
        }
        if (Command == "begin") {
            Database->StartTransaction(false, {});
            return "OK";
        }
        if (Command == "commit") {
            Database->CommitTransaction(true, true);
            return "OK";
        }
        if (Command == "rollback") {
            Database->RollbackTransaction();
            return "OK";
        }
        if (Command == "lock" || Command == "unlock") {
            uint32_t Record = 0;
            Args >> Record;
            if (Command == "lock") {
                Table->LockRecord(Record);
                Table->ReadUnlockTable();  // the end of this operation
            } else {
                Table->UnlockRecord(Record);
            }
            return "OK";
        }
        if (Command == "half-write") {
            testing::TableTestRecord Value;
            Args >> Value.ID >> Value.Name;
            Table->WriteLockTable();
            TOMBRIXDataFile& Data = Table->DataFile();
            TOMBRIXRecord* Record = nullptr;
            while (!Data.AllocateRecordSlot(nullptr, Record)) {
            }
            const uint32_t Slot = Record->Number();
            Record->SetStatus(rsActive);
            Record->SetID(Data.NextRecordID());
            PutInt32Value(*Table->GetFieldDefinitionByPos(1), Record->Data(), Value.ID);
            PutStringValue(*Table->GetFieldDefinitionByPos(2), Record->Data(), Value.Name);
            Record->SetHash(Data.CalcRecordHash(Record->Data()));
            Record->SetDirty();
            Table->PutRecord(Record);
            Table->IncRecordCount();
            Data.FlushBuffers();
            Data.Flush();
            return "OK " + std::to_string(Slot);
        }
        return "ERR unknown command";
    }

    TOMBRIXSessionManager Session{"Probe"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXTableManager* Table = nullptr;
};

}  // namespace

int main() {
    testing::EnsureEngineReady();
    testing::ShortLockWaits Waits(2);
    TProbe Probe;
    Probe.Session.SetLockRetries(0);
    testing::RunProbeLoop([&](const std::string& Command, std::istringstream& Args) { return Probe.Answer(Command, Args); });
    return 0;
}
