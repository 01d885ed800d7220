// A second (third, ...) process for the tests of the lock file. Started as
//
//   ombrix_lock_probe [<read timeout> <write timeout> <trans timeout>]
//
// (seconds; the engine's defaults without them), it makes the engine active with those lock
// timeouts and then reads commands from its standard input, one per line, answering each
// with one line on its standard output. Errors answer "ERR <engine code>".
//
//   open <directory> [memory]        open the database's lock file  -> OK <read-only 0|1>
//   add <table>                      AddTable                       -> OK <table ID>
//   find <table>                     FindTable                      -> OK <table ID or -1>
//   list                             the tables known here          -> OK <update count> <name,name,...>
//   read-lock <table>                ReadLock of the table          -> OK <1 taken | 0>
//   read-unlock <table>                                             -> OK
//   write-lock <table> <0|1>         WriteLock(TransLock)           -> OK <1 trans byte taken | 0>
//   write-unlock <table> <0|1>       WriteUnlock(TransUnlock)       -> OK
//   trans-lock <table>               TransLock                      -> OK <1 | 0>
//   trans-unlock <table>                                            -> OK
//   states <table>                   the table's lock states        -> OK <bits>
//   db-trans-lock, db-trans-unlock, db-commit-lock, db-commit-unlock
//                                    the database-wide locks        -> OK
//   notify on|off                    with on, a lock request that has to wait first prints
//                                    the line WAITING, then goes on waiting -> OK
//   quit                             ends the program
//
// The table commands add the table to the list when it is not known yet.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/core/ombrix_engine.h"
#include "engine/core/ombrix_engine_manager.h"
#include "engine/core/ombrix_errors.h"
#include "engine/table/ombrix_lock_manager.h"
#include "tests/tools/probe_loop.h"

namespace {

using namespace ombrix;

std::string Answer(const std::string& Command, std::istringstream& Args,
                   std::unique_ptr<TOMBRIXDatabaseLockManager>& Database) {
    if (Command == "open") {
        std::string Directory, Kind;
        Args >> Directory >> Kind;
        Database = std::make_unique<TOMBRIXDatabaseLockManager>(Directory, Kind == "memory", "probe");
        Database->Open();
        return std::string("OK ") + (Database->ReadOnly() ? "1" : "0");
    }
    if (!Database) return "ERR not open";
    if (Command == "notify") {
        std::string Mode;
        Args >> Mode;
        if (Mode == "on") {
            Database->OnLockWait = [] { std::cout << "WAITING" << std::endl; };
        } else {
            Database->OnLockWait = nullptr;
        }
        return "OK";
    }
    if (Command == "db-trans-lock") {
        Database->TransLockDatabase();
        return "OK";
    }
    if (Command == "db-trans-unlock") {
        Database->TransUnlockDatabase();
        return "OK";
    }
    if (Command == "db-commit-lock") {
        Database->TransWriteLockDatabase();
        return "OK";
    }
    if (Command == "db-commit-unlock") {
        Database->TransWriteUnlockDatabase();
        return "OK";
    }
    if (Command == "list") {
        std::string Names;
        for (int32_t ID = 1; ID <= Database->TableCount(); ++ID) {
            if (ID > 1) Names += ',';
            Names += Database->Table(ID)->TableName();
        }
        return "OK " + std::to_string(Database->UpdateCount()) + " " + Names;
    }
    std::string Name;
    Args >> Name;
    if (Command == "find") return "OK " + std::to_string(Database->FindTable(Name));
    TOMBRIXTableLockManager* Table = Database->AddTable(Name);
    int Flag = 0;
    Args >> Flag;
    if (Command == "add") return "OK " + std::to_string(Table->TableID());
    if (Command == "read-lock") return std::string("OK ") + (Table->ReadLock() ? "1" : "0");
    if (Command == "write-lock") return std::string("OK ") + (Table->WriteLock(Flag != 0) ? "1" : "0");
    if (Command == "trans-lock") return std::string("OK ") + (Table->TransLock() ? "1" : "0");
    if (Command == "states") return "OK " + std::to_string(Table->LockStates());
    if (Command == "read-unlock") {
        Table->ReadUnlock();
        return "OK";
    }
    if (Command == "write-unlock") {
        Table->WriteUnlock(Flag != 0);
        return "OK";
    }
    if (Command == "trans-unlock") {
        Table->TransUnlock();
        return "OK";
    }
    return "ERR unknown command";
}

}  // namespace

int main(int argc, char** argv) {
    TOMBRIXEngine& Settings = OMBRIXEngine();
    if (argc >= 4) {
        Settings.SetTableReadLockTimeout(static_cast<uint16_t>(std::atoi(argv[1])));
        Settings.SetTableWriteLockTimeout(static_cast<uint16_t>(std::atoi(argv[2])));
        Settings.SetTableTransLockTimeout(static_cast<uint16_t>(std::atoi(argv[3])));
    }
    Settings.SetActive(true);
    std::unique_ptr<TOMBRIXDatabaseLockManager> Database;
    testing::RunProbeLoop([&](const std::string& Command, std::istringstream& Args) { return Answer(Command, Args, Database); });
    Database.reset();
    Settings.SetActive(false);
    return 0;
}
