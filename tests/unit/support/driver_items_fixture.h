// A cursor on a fresh Items table of the in-memory database with rows 1 to 5 (row 2's name
// is NULL, the notes as the test gives them), and a diagnostic area: the fixture of the
// driver's fetching units.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver/odbc_diag.h"
#include "unit/support/cursor_support.h"

namespace ombrix::testing {

class TestDiagArea : public TODBCDiagBase {
public:
    TestDiagArea() : TODBCDiagBase(nullptr) {}
    SQLSMALLINT HandleType() const override { return SQL_HANDLE_STMT; }
};

class DriverItemsFixture : public ::testing::Test {
protected:
    // The memo text of row ID.
    virtual std::string NotesOf(int32_t ID) { return "note" + std::to_string(ID); }

    void SetUp() override {
        EnsureEngineReady();
        Database = Session.OpenDatabase("Memory", "driveritems", false);
        static int Serial = 0;
        Table = "Items" + std::to_string(++Serial);
        CreateItemsTable(*Database, Table, true, 1024, 0, false);
        Cursor = OpenCursor(*Database, Table);
        for (int32_t ID = 1; ID <= 5; ++ID) {
            ItemsRow Row;
            Row.ID = ID;
            Row.Name = ID == 2 ? "" : "name" + std::to_string(ID);
            Row.Code = static_cast<int16_t>(ID * 10);
            Row.Amount = ID + 0.5;
            Row.Notes = NotesOf(ID);
            AppendItemsRow(*Cursor, Row);
        }
        Cursor->Free();
        Cursor = OpenCursor(*Database, Table);
    }
    void TearDown() override {
        if (Cursor != nullptr) {
            Cursor->FreeAllBlobs();
            Cursor->Free();
        }
    }
    // The SQLSTATE of the first diagnostic record, empty when there is none.
    std::string FirstState() {
        const auto& Records = Area.Diag().Records();
        return Records.empty() ? "" : Records.front()->FSQLState;
    }

    TOMBRIXSessionManager Session{"DriverItems"};
    TOMBRIXDatabaseManager* Database = nullptr;
    std::string Table;
    TOMBRIXCursor* Cursor = nullptr;
    TestDiagArea Area;
};

}  // namespace ombrix::testing
