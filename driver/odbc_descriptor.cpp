/*
 * Builds descriptor handles whose diagnostics are owned through the connection, and answers both
 * field functions with the IM001 error of the diagnostic base, without reading an argument or
 * writing to an output buffer.
 */
#include "driver/odbc_descriptor.h"

#include "driver/odbc_connection.h"

namespace ombrix {

TODBCDescriptor::TODBCDescriptor(TODBCConnection* Owner, TODBCStatement* Statement, TDescType DescType,
                                 SQLSMALLINT AllocType)
    : TODBCDiagBase(Owner), FConnection(Owner), FStatement(Statement), FDescType(DescType), FAllocType(AllocType) {}

SQLRETURN TODBCDescriptor::SetDescField(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER) { return NotSupported(); }

SQLRETURN TODBCDescriptor::GetDescField(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
    return NotSupported();
}

}  // namespace ombrix
