// The fixture of the statement export tests: a connection to the in-memory database, a
// statement, a table name of the test's own and the statement exports the loader does not
// bind.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>

#include "exports/driver_fixture.h"

// The statement exports the shared library loader does not bind.
struct StatementExports {
    // Looks the export up by name and casts it to the type of its ODBC declaration. A missing
    // export throws here, by name, instead of crashing later on a null call.
    template <class T>
    static T Bind(const char* Name) {
        void* Address = Driver().Symbol(Name);
        if (Address == nullptr) throw std::runtime_error(std::string("missing export ") + Name);
        return reinterpret_cast<T>(Address);
    }
// Declares a member with the function's own name and type. The name is stringized for the lookup,
// so member and export cannot drift apart.
#define OMBRIX_EXPORT(name) decltype(&::name) name = Bind<decltype(&::name)>(#name)
    OMBRIX_EXPORT(SQLExecDirect);
    OMBRIX_EXPORT(SQLExecute);
    OMBRIX_EXPORT(SQLDescribeCol);
    OMBRIX_EXPORT(SQLColAttribute);
    OMBRIX_EXPORT(SQLSetDescField);
    OMBRIX_EXPORT(SQLGetStmtAttr);
    OMBRIX_EXPORT(SQLSetStmtAttr);
    OMBRIX_EXPORT(SQLBindParameter);
    OMBRIX_EXPORT(SQLRowCount);
    OMBRIX_EXPORT(SQLParamData);
    OMBRIX_EXPORT(SQLPutData);
    OMBRIX_EXPORT(SQLCancel);
    OMBRIX_EXPORT(SQLCloseCursor);
    OMBRIX_EXPORT(SQLFreeStmt);
    OMBRIX_EXPORT(SQLMoreResults);
    OMBRIX_EXPORT(SQLNativeSql);
    OMBRIX_EXPORT(SQLNumParams);
    OMBRIX_EXPORT(SQLDescribeParam);
#undef OMBRIX_EXPORT
};

// Binds on first use and keeps the table for the process. If a lookup throws, the static stays
// uninitialized and the next call tries again.
inline StatementExports& S() {
    static StatementExports Exports;
    return Exports;
}

// ODBC passes integer attributes and fields by value in a pointer argument; this makes that
// pointer.
inline SQLPOINTER Int(SQLLEN Value) { return reinterpret_cast<SQLPOINTER>(Value); }

// SetUp connects, allocates Stmt and clears away the test's table. The helpers act on Stmt unless
// given another statement.
class Statements : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        ASSERT_TRUE(ConnectToMemory());
        Stmt = Alloc(SQL_HANDLE_STMT, Dbc);
        // Each test works on tables of its own in the process's in-memory database.
        Table = std::string("T") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& C : Table)
            if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
        Table = Table.substr(0, 50);
        // The drop runs on a statement of its own, so that Stmt reaches the test freshly
        // allocated, never prepared or executed.
        SQLHANDLE Scratch = Alloc(SQL_HANDLE_STMT, Dbc);
        Exec("DROP TABLE IF EXISTS " + Table, Scratch);
        Driver().SQLFreeHandle(SQL_HANDLE_STMT, Scratch);
    }

    SQLRETURN Exec(const std::string& Text, SQLHANDLE On = nullptr) {
        return S().SQLExecDirect(On != nullptr ? On : Stmt, (SQLCHAR*)Text.c_str(), SQL_NTS);
    }
    // The record is read from the same handle Exec used. A failed assertion leaves this helper
    // only, not the calling test.
    void MustExec(const std::string& Text, SQLHANDLE On = nullptr) {
        SQLRETURN Result = Exec(Text, On);
        ASSERT_TRUE(SQL_SUCCEEDED(Result)) << Text << ": " << ReadDiag(SQL_HANDLE_STMT, On ? On : Stmt).Message;
    }
    DiagRecord StmtDiag(SQLSMALLINT Number = 1) { return ReadDiag(SQL_HANDLE_STMT, Stmt, Number); }
    SQLHANDLE StmtDescriptor(SQLINTEGER Attribute) {
        SQLHANDLE Handle = nullptr;
        EXPECT_EQ(S().SQLGetStmtAttr(Stmt, Attribute, &Handle, 0, nullptr), SQL_SUCCESS);
        return Handle;
    }
    SQLLEN RowCount() {
        // Starts at -2 because -1 is a real answer, meaning no count is available.
        SQLLEN Count = -2;
        EXPECT_EQ(S().SQLRowCount(Stmt, &Count), SQL_SUCCESS);
        return Count;
    }

    SQLHANDLE Stmt = nullptr;
    std::string Table;
};


