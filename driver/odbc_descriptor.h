// A descriptor: the application's or the implementation's description of the columns or
// parameters of a statement.
#pragma once

#include "driver/odbc_diag.h"

namespace ombrix {

class TODBCConnection;
class TODBCStatement;

enum TDescType { dtARD, dtIRD, dtAPD, dtIPD };

class TODBCDescriptor : public TODBCDiagBase {
public:
    // Owner is the connection; a statement's implicit descriptors name it as Statement.
    TODBCDescriptor(TODBCConnection* Owner, TODBCStatement* Statement, TDescType DescType,
                    SQLSMALLINT AllocType);

    SQLSMALLINT HandleType() const override { return SQL_HANDLE_DESC; }
    TODBCConnection& Connection() const { return *FConnection; }
    TODBCStatement* Statement() const { return FStatement; }
    TDescType DescType() const { return FDescType; }
    SQLSMALLINT AllocType() const { return FAllocType; }

    SQLRETURN SetDescField(SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                           SQLINTEGER BufferLength);
    SQLRETURN GetDescField(SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                           SQLINTEGER BufferLength, SQLINTEGER* StringLength);

private:
    TODBCConnection* FConnection;
    TODBCStatement* FStatement;
    TDescType FDescType;
    SQLSMALLINT FAllocType;
};

}  // namespace ombrix
