// A second process for the cursor tests. It holds one session, one database and one cursor
// on an Items table (tests/unit/support/cursor_support.h), reads commands from its standard
// input, one per line, and answers each with one line:
//
//   create <directory> <table>       create the table and close it                 -> OK
//   open <directory> <table> <s>     open it (s: 1 strict change detection)        -> OK
//   insert <id> <version>            insert the row of that version                -> OK <slot>
//   update <id> <version>            post the row of that version over the row id  -> OK
//   delete <id>                      delete the row                                -> OK
//   churn <rounds> <count>           rows 1..count each updated to versions 1..rounds,
//                                    and every tenth round row 1 deleted and inserted
//                                    again                                          -> OK
//   lock <id>                        begin an edit of the row (pessimistic: locked)  -> OK
//   cancel                           end the edit                                  -> OK
//   scan                             read every row and check each                 -> OK <count> <ids>
//   alloc-count                      operator new calls over reads of cached rows
//                                    (walks both ways, record numbers, seeks,
//                                    bookmarks) and over opening a second cursor     -> OK <reads> <open>
//   filter <index> <expression>      on the index (255 physical order) the expression
//                                    as the only filter, active                     -> OK <count>
//   filtered                         the filtered rows, read again                 -> OK <count> <ids>
//   filter-alloc-count               operator new calls over walks of cached rows under
//                                    active filters (index order with and without the
//                                    filter key list, physical order)               -> OK <reads>
//   quit                             ends the program
//
// Errors answer "ERR <code>". Lock requests are retried twice, 10 ms apart; lock waits end
// after 2 seconds.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/ombrix_cursor.h"
#include "engine/session/ombrix_session_manager.h"
#include "tests/support/counted_new.h"
#include "tests/tools/probe_loop.h"
#include "tests/unit/support/cursor_support.h"

namespace {

using namespace ombrix;

class TProbe {
public:
    ~TProbe() {
        if (Cursor != nullptr) Cursor->Free();
    }
    TOMBRIXDatabaseManager* OpenDatabase(const std::string& Directory) { return Session.OpenDatabase("", Directory, false); }

    void GoTo(int32_t ID) {
        Cursor->SetIndexPos(testing::ixPrimary);
        std::vector<uint8_t> Search(Cursor->RecordSize());
        Cursor->InitRecord(Search.data());
        Cursor->PutField(testing::ifID, Search.data(), &ID);
        if (!Cursor->Find(false, Search.data(), 0, false, 0, Record.data())) throw std::runtime_error("no row " + std::to_string(ID));
    }

    std::string Answer(const std::string& Command, std::istringstream& Args) {
        if (Command == "create") {
            std::string Directory, Table;
            Args >> Directory >> Table;
            TOMBRIXDatabaseManager* Made = OpenDatabase(Directory);
            testing::CreateItemsTable(*Made, Table);
            Session.CloseDatabase(Made);
            return "OK";
        }
        if (Command == "open") {
            std::string Directory, Table;
            int Strict = 0;
            Args >> Directory >> Table >> Strict;
            Session.SetStrictChangeDetection(Strict != 0);
            Database = OpenDatabase(Directory);
            Cursor = testing::OpenCursor(*Database, Table);
            Record.assign(Cursor->RecordSize(), 0);
            return "OK";
        }
        if (Cursor == nullptr) return "ERR no cursor";
        if (Command == "insert") {
            int32_t ID = 0, Version = 0;
            Args >> ID >> Version;
            return "OK " + std::to_string(testing::AppendItemsRow(*Cursor, testing::VersionedRow(ID, Version)));
        }
        if (Command == "update") {
            int32_t ID = 0, Version = 0;
            Args >> ID >> Version;
            Update(ID, Version);
            return "OK";
        }
        if (Command == "delete") {
            int32_t ID = 0;
            Args >> ID;
            GoTo(ID);
            Cursor->DeleteRecord(Record.data());
            return "OK";
        }
        if (Command == "churn") {
            int32_t Rounds = 0, Count = 0;
            Args >> Rounds >> Count;
            for (int32_t Round = 1; Round <= Rounds; ++Round) {
                for (int32_t ID = 1; ID <= Count; ++ID) Update(ID, Round);
                if (Round % 10 == 0) {
                    GoTo(1);
                    Cursor->DeleteRecord(Record.data());
                    testing::AppendItemsRow(*Cursor, testing::VersionedRow(1, Round));
                }
            }
            return "OK";
        }
        if (Command == "lock") {
            int32_t ID = 0;
            Args >> ID;
            GoTo(ID);
            Cursor->GetCurrentRecord(Record.data(), true);
            return "OK";
        }
        if (Command == "cancel") {
            Cursor->CancelRecord();
            return "OK";
        }
        if (Command == "scan") {
            std::string IDs;
            int32_t Count = 0;
            Cursor->SetIndexPos(testing::ixPrimary);
            Cursor->SetToBegin();
            while (Cursor->GetNextRecord(Record.data()) == OMBRIX_NONE) {
                const std::string Problem = testing::VersionedRowProblem(*Cursor, Record.data());
                if (!Problem.empty()) return "BAD " + Problem;
                int32_t ID = 0;
                Cursor->GetField(testing::ifID, Record.data(), &ID);
                IDs += (Count++ > 0 ? "," : "") + std::to_string(ID);
            }
            return "OK " + std::to_string(Count) + " " + IDs;
        }
        if (Command == "filter") {
            int Index = 0;
            Args >> Index;
            std::string Expression;
            std::getline(Args, Expression);
            Cursor->DropFilter(0);
            Cursor->SetIndexPos(static_cast<uint8_t>(Index));
            Cursor->ActivateFilter(Cursor->AddFilter(Expression, nullptr, false, nullptr, false, true));
            return "OK " + std::to_string(Cursor->GetRecordCount());
        }
        if (Command == "filtered") {
            std::string IDs;
            int32_t Count = 0;
            Cursor->SetToBegin();
            while (Cursor->GetNextRecord(Record.data()) == OMBRIX_NONE) {
                int32_t ID = 0;
                Cursor->GetField(testing::ifID, Record.data(), &ID);
                IDs += (Count++ > 0 ? "," : "") + std::to_string(ID);
            }
            if (Count != Cursor->GetRecordCount()) return "BAD count " + std::to_string(Cursor->GetRecordCount());
            return "OK " + std::to_string(Count) + " " + IDs;
        }
        if (Command == "filter-alloc-count") {
            uint64_t Counted = 0;
            Cursor->DropFilter(0);
            const uint32_t Handle = Cursor->AddFilter("Code >= 0 AND Amount + 0 >= 0", nullptr, false, nullptr, false, true);
            for (uint8_t Threshold : {uint8_t(0), uint8_t(100)}) {
                Engine().FilterIndexThreshhold = Threshold;
                for (uint8_t Index : {uint8_t(testing::ixPrimary), uint8_t(testing::ixCode), OMBRIX_PHYSICAL_ORDER_POS}) {
                    Cursor->SetIndexPos(Index);
                    Cursor->ActivateFilter(Handle);
                    for (int Round = 0; Round < 3; ++Round) {
                        const uint64_t Before = tests::AllocationCount();
                        Cursor->SetToBegin();
                        while (Cursor->GetNextRecord(Record.data()) == OMBRIX_NONE) Cursor->GetRecordNumber();
                        while (Cursor->GetPriorRecord(Record.data()) == OMBRIX_NONE) Cursor->GetRecordCount();
                        if (Round > 0) Counted += tests::AllocationCount() - Before;
                    }
                }
            }
            Cursor->DropFilter(0);
            return "OK " + std::to_string(Counted);
        }
        if (Command == "alloc-count") {
            // Reads of rows that are all cached: the first round warms the caches, the
            // others are counted.
            std::vector<uint8_t> Search(Cursor->RecordSize());
            std::vector<uint8_t> Mark(OMBRIX_MAX_KEY_SIZE);
            uint64_t Counted = 0;
            for (int Round = 0; Round < 4; ++Round) {
                const uint64_t Before = tests::AllocationCount();
                for (uint8_t Index : {uint8_t(testing::ixPrimary), uint8_t(testing::ixName), uint8_t(testing::ixCode)}) {
                    Cursor->SetIndexPos(Index);
                    Cursor->SetToBegin();
                    while (Cursor->GetNextRecord(Record.data()) == OMBRIX_NONE) {
                        Cursor->GetRecordNumber();
                        Cursor->GetBookmark(Mark.data());
                    }
                    while (Cursor->GetPriorRecord(Record.data()) == OMBRIX_NONE) Cursor->GetRecordCount();
                    for (int32_t Place = 1; Place <= Cursor->GetRecordCount(); ++Place) {
                        Cursor->SetToRecordNumber(Place);
                        Cursor->GetBookmark(Mark.data());
                        Cursor->SetToBookmark(Mark.data());
                    }
                }
                Cursor->SetIndexPos(testing::ixPrimary);
                Cursor->InitRecord(Search.data());
                for (int32_t ID = 1; ID <= 40; ++ID) {
                    Cursor->PutField(testing::ifID, Search.data(), &ID);
                    Cursor->Find(false, Search.data(), 0, true, 0, Record.data());
                }
                if (Round > 0) Counted += tests::AllocationCount() - Before;
            }
            // The counter sees what does allocate.
            const uint64_t Before = tests::AllocationCount();
            TOMBRIXCursor* Second = testing::OpenCursor(*Database, "Items");
            Second->Free();
            return "OK " + std::to_string(Counted) + " " + std::to_string(tests::AllocationCount() - Before);
        }
        return "ERR unknown command";
    }

    void Update(int32_t ID, int32_t Version) {
        GoTo(ID);
        Cursor->GetCurrentRecord(Record.data(), true);
        testing::PutItemsRow(*Cursor, Record.data(), testing::VersionedRow(ID, Version));
        try {
            Cursor->ModifyRecord(Record.data());
        } catch (...) {
            Cursor->CancelRecord();
            Cursor->FreeAllBlobs();
            throw;
        }
    }

    TOMBRIXSessionManager Session{"CursorProbe"};
    TOMBRIXDatabaseManager* Database = nullptr;
    TOMBRIXCursor* Cursor = nullptr;
    std::vector<uint8_t> Record;
};

}  // namespace

int main() {
    testing::EnsureEngineReady();
    testing::ShortLockWaits Waits(2);
    TProbe Probe;
    Probe.Session.SetLockRetries(2);
    Probe.Session.SetLockWait(10);
    testing::RunProbeLoop([&](const std::string& Command, std::istringstream& Args) { return Probe.Answer(Command, Args); });
    return 0;
}
