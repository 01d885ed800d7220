// A connection: its statement and descriptor tables, and (as the connection subsystems
// arrive) its engine session and the database it opens.
#pragma once

#include <string>

#include "driver/odbc_diag.h"

namespace ombrix {

class TODBCEnvironment;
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
    SQLRETURN NativeSql(SQLCHAR* InStatementText, SQLINTEGER TextLength1, SQLCHAR* OutStatementText,
                        SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr);

private:
    std::unique_ptr<TODBCStatements> FStatements;
    std::unique_ptr<TODBCDescriptors> FDescriptors;
    std::string FCurCatalogName;
    std::string FDataSourceName;
};

}  // namespace ombrix
