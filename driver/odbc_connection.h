// A connection: its statement and descriptor tables, its engine session and the database
// (the ODBC catalog) it opens, and a second local session holding the in-memory database for
// catalog result tables.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/odbc_diag.h"

namespace ombrix {

class TODBCEnvironment;
class TOMBRIXSessionManager;
class TOMBRIXDatabaseManager;
class TODBCAttributeList;

enum TConnectionState : uint8_t {
    csAllocated = 0,     // no session connection, no database
    csConnected = 1,     // remote session logged in, no database open
    csOpenDatabase = 2,  // database open: statements can run
};
class TODBCStatement;
class TODBCDescriptor;

class TODBCStatements : public TODBCBaseObjects {
public:
    TODBCStatements();

protected:
    TODBCBase* NewObject(TODBCBase* Owner) override;
};

class TODBCDescriptors : public TODBCBaseObjects {
public:
    TODBCDescriptors();

protected:
    TODBCBase* NewObject(TODBCBase* Owner) override;
};

class TODBCConnection : public TODBCDiagBase {
public:
    explicit TODBCConnection(TODBCEnvironment* Owner);
    ~TODBCConnection() override;

    SQLSMALLINT HandleType() const override { return SQL_HANDLE_DBC; }
    std::string DiagConnectionName() const override { return FCurCatalogName; }
    std::string DiagServerName() const override { return FDataSourceName; }

    TODBCEnvironment& Environment() const;
    TODBCStatements& Statements() { return *FStatements; }
    TODBCDescriptors& Descriptors() { return *FDescriptors; }
    TODBCStatement* FindStatement(uint32_t Number);
    TODBCDescriptor* FindDescriptor(uint32_t Number);

    const std::string& CurCatalogName() const { return FCurCatalogName; }
    const std::string& DataSourceName() const { return FDataSourceName; }
    TConnectionState State() const { return FState; }
    bool DataSourceReadOnly() const { return FDataSourceReadOnly; }
    // Whether statements may change data: the data source or the application says no, or
    // the open database could only be opened for reading.
    bool ReadOnly() const;
    bool AutoCommit() const { return FAutoCommit; }
    uint32_t MaxRows() const { return FMaxRows; }
    int32_t RemoteReadAhead() const { return FRemoteReadAhead; }
    TOMBRIXSessionManager& SessionManager() const { return *FSessionManager; }
    TOMBRIXDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    TOMBRIXDatabaseManager* CatalogDatabaseManager() const { return FCatalogDatabaseManager; }

    SQLRETURN Connect(SQLCHAR* ServerName, SQLSMALLINT NameLength1, SQLCHAR* UserName, SQLSMALLINT NameLength2,
                      SQLCHAR* Authentication, SQLSMALLINT NameLength3);
    SQLRETURN DriverConnect(SQLHWND WindowHandle, SQLCHAR* InConnectionString, SQLSMALLINT StringLength1,
                            SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength, SQLSMALLINT* StringLength2Ptr,
                            SQLUSMALLINT DriverCompletion);
    SQLRETURN BrowseConnect(SQLCHAR* InConnectionString, SQLSMALLINT StringLength1, SQLCHAR* OutConnectionString,
                            SQLSMALLINT BufferLength, SQLSMALLINT* StringLength2Ptr);
    SQLRETURN Disconnect();
    SQLRETURN GetInfo(SQLUSMALLINT InfoType, SQLPOINTER InfoValue, SQLSMALLINT BufferLength,
                      SQLSMALLINT* StringLength);
    SQLRETURN GetConnectAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength,
                             SQLINTEGER* StringLength);
    SQLRETURN SetConnectAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER StringLength);
    SQLRETURN EndTran(SQLSMALLINT CompletionType);
    // Commits or rolls back the open transaction, if any, for the environment's SQLEndTran:
    // the connection's diagnostics stay as they are (they belong to the calls made on it)
    // and an engine failure is raised to the caller. Nothing without an open catalog.
    void EndTransaction(SQLSMALLINT CompletionType);
    SQLRETURN NativeSql(SQLCHAR* InStatementText, SQLINTEGER TextLength1, SQLCHAR* OutStatementText,
                        SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr);

    // Held by every call on the connection, its statements and its descriptors, and by the
    // environment while it ends the connection's transaction: one thread at a time works on
    // the connection's state, its sessions and its diagnostic areas.
    TOMBRIXCriticalSection& CallSection() { return FCallSection; }

    // Opens FCurCatalogName on the session (remote: by name; local: "Memory" by name, any
    // other name as a directory) and enters csOpenDatabase. Engine errors propagate.
    void OpenCatalog();
    // Closes the open database (if any) and falls back to csConnected or csAllocated.
    void CloseCatalog();

private:
    // Connecting (odbc_connection.cpp).
    void ApplyAttributes(const TODBCAttributeList& Attributes);
    // Adds what the list lacks; false when it still names no catalog (the dialog that could
    // ask for one is not shown or was cancelled).
    bool CompleteAttributes(TODBCAttributeList& Attributes, SQLHWND WindowHandle, const std::string& User,
                            const std::string& Password, const std::string& DataSourceName);
    void LogIn(const std::string& User, const std::string& Password, SQLHWND WindowHandle);
    void OpenSession(const TODBCAttributeList& Attributes, const std::string& User, const std::string& Password,
                     SQLHWND WindowHandle);
    void WriteConnectionString(const std::string& Text, SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                               SQLSMALLINT* StringLength2Ptr);
    void AddTablePasswords(const TODBCAttributeList& Attributes);
    bool CheckBrowseRequest(TODBCAttributeList& Request);
    std::string BrowseRequest(const TODBCAttributeList& Request);
    void FreeStatementsAndDescriptors();
    // Closes the connection's database and any other the session holds.
    void CloseAllDatabases();

    TOMBRIXCriticalSection FCallSection;
    std::unique_ptr<TODBCStatements> FStatements;
    std::unique_ptr<TODBCDescriptors> FDescriptors;
    TConnectionState FState = csAllocated;
    std::unique_ptr<TOMBRIXSessionManager> FSessionManager;
    std::unique_ptr<TOMBRIXSessionManager> FCatalogSessionManager;
    TOMBRIXDatabaseManager* FDatabaseManager = nullptr;         // owned by FSessionManager
    TOMBRIXDatabaseManager* FCatalogDatabaseManager = nullptr;  // owned by FCatalogSessionManager
    std::string FDataSourceName;
    bool FDataSourceReadOnly = false;
    std::string FCurCatalogName;
    bool FAutoCommit = true;
    int32_t FBrowseStep = 1;
    std::unique_ptr<TODBCAttributeList> FBrowseAttributes;
    bool FIsJet = false;
    bool FMultipleCatalogs = false;
    uint32_t FMaxRows = 0;
    int32_t FRemoteReadAhead = 50;
};

}  // namespace ombrix
