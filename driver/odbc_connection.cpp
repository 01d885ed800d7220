#include "driver/odbc_connection.h"

#include "driver/odbc_descriptor.h"
#include "driver/odbc_environment.h"
#include "driver/odbc_handles.h"
#include "driver/odbc_statement.h"

namespace ombrix {

TODBCStatements::TODBCStatements() : TODBCBaseObjects(ODBC_MAX_STATEMENTS, false) {}

TODBCBase* TODBCStatements::NewObject(TODBCBase* Owner) {
    return new TODBCStatement(static_cast<TODBCConnection*>(Owner));
}

TODBCDescriptors::TODBCDescriptors() : TODBCBaseObjects(ODBC_MAX_DESCRIPTORS, false) {}

TODBCBase* TODBCDescriptors::NewObject(TODBCBase* Owner) {
    return new TODBCDescriptor(static_cast<TODBCConnection*>(Owner), nullptr, dtARD, SQL_DESC_ALLOC_USER);
}

TODBCConnection::TODBCConnection(TODBCEnvironment* Owner)
    : TODBCDiagBase(Owner),
      FStatements(std::make_unique<TODBCStatements>()),
      FDescriptors(std::make_unique<TODBCDescriptors>()) {}

TODBCConnection::~TODBCConnection() {
    // Statements before descriptors: a statement hands its implicit descriptors back to
    // the descriptor table as it goes.
    FStatements.reset();
    FDescriptors.reset();
}

TODBCEnvironment& TODBCConnection::Environment() const { return *static_cast<TODBCEnvironment*>(FOwner); }

TODBCStatement* TODBCConnection::FindStatement(uint32_t Number) {
    return static_cast<TODBCStatement*>(FStatements->GetExistingObject(Number));
}

TODBCDescriptor* TODBCConnection::FindDescriptor(uint32_t Number) {
    return static_cast<TODBCDescriptor*>(FDescriptors->GetExistingObject(Number));
}

SQLRETURN TODBCConnection::Connect(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
    return NotSupported();
}

SQLRETURN TODBCConnection::DriverConnect(SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                         SQLUSMALLINT) {
    return NotSupported();
}

SQLRETURN TODBCConnection::BrowseConnect(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*) {
    return NotSupported();
}

SQLRETURN TODBCConnection::Disconnect() { return NotSupported(); }

SQLRETURN TODBCConnection::GetInfo(SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*) { return NotSupported(); }

SQLRETURN TODBCConnection::GetConnectAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
    return NotSupported();
}

SQLRETURN TODBCConnection::SetConnectAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER) { return NotSupported(); }

SQLRETURN TODBCConnection::EndTran(SQLSMALLINT) { return NotSupported(); }

SQLRETURN TODBCConnection::NativeSql(SQLCHAR*, SQLINTEGER, SQLCHAR*, SQLINTEGER, SQLINTEGER*) {
    return NotSupported();
}

}  // namespace ombrix
