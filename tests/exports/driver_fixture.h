// The one fixture of the export tests: an environment and a connection allocated through the
// library's own exports, with the helpers the tests share. Every test starts from a fresh
// environment (the connection is number 1) and leaves none behind: freeing the last use of
// the environment frees every connection still allocated, each one disconnecting.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exports/driver_library.h"

class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env), SQL_SUCCESS);
        ASSERT_EQ(Driver().SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_SUCCESS);
    }
    void TearDown() override {
        while (Driver().SQLFreeHandle(SQL_HANDLE_ENV, AsHandle(1)) == SQL_SUCCESS) {
        }
    }

    // A new handle of Type on Input; the allocation must succeed.
    SQLHANDLE Alloc(SQLSMALLINT Type, SQLHANDLE Input) {
        SQLHANDLE Out = AsHandle(0xDEAD);
        EXPECT_EQ(Driver().SQLAllocHandle(Type, Input, &Out), SQL_SUCCESS);
        return Out;
    }

    // SQLDriverConnect on the fixture's connection (or Connection) with a zero-terminated text.
    SQLRETURN DriverConnect(const std::string& Text, SQLUSMALLINT Completion = SQL_DRIVER_NOPROMPT,
                            SQLHANDLE Connection = nullptr) {
        SQLCHAR Out[1024];
        SQLSMALLINT Length = 0;
        return Driver().SQLDriverConnect(Connection != nullptr ? Connection : Dbc, nullptr,
                                         (SQLCHAR*)Text.c_str(), SQL_NTS, Out, sizeof Out, &Length, Completion);
    }

    // Connects the fixture's connection to the in-memory database.
    bool ConnectToMemory() {
        SQLRETURN Result = DriverConnect("ConnectionType=Local;CatalogName=Memory");
        EXPECT_TRUE(SQL_SUCCEEDED(Result)) << ReadDiag(SQL_HANDLE_DBC, Dbc).Message;
        return SQL_SUCCEEDED(Result);
    }

    // A text information value, whose reported length must be its exact length.
    std::string InfoText(SQLUSMALLINT Type) {
        char Buffer[1024] = {};
        SQLSMALLINT Length = -1;
        EXPECT_EQ(Driver().SQLGetInfo(Dbc, Type, Buffer, sizeof(Buffer), &Length), SQL_SUCCESS);
        EXPECT_EQ(Length, static_cast<SQLSMALLINT>(std::strlen(Buffer)));
        return Buffer;
    }

    // The current catalog as SQLGetConnectAttr reports it, with its exact length.
    std::string CatalogAttribute() {
        char Buffer[1024] = {};
        SQLINTEGER Length = -1;
        EXPECT_EQ(Driver().SQLGetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, Buffer, sizeof(Buffer), &Length),
                  SQL_SUCCESS);
        EXPECT_EQ(Length, static_cast<SQLINTEGER>(std::strlen(Buffer)));
        return Buffer;
    }

    SQLHANDLE Env = SQL_NULL_HANDLE;
    SQLHANDLE Dbc = SQL_NULL_HANDLE;
};
