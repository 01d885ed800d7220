/*
 * Ties the life of a statement to four entries in its connection's descriptor table. The
 * constructor claims the entries one after another and gives back those it already has if a later
 * one fails; the destructor returns all four through the same table, so the connection must
 * outlive its statements. In between, the four pointers stay fixed and IsImplicitDescriptor
 * compares against them. The remaining methods hand control straight to NotSupported without
 * reading an argument.
 */
#include "driver/odbc_statement.h"

#include <stdexcept>

#include "driver/odbc_connection.h"
#include "driver/odbc_descriptor.h"

namespace ombrix {

// Owner must not be null and its descriptor table must already exist. A table of
// ODBC_MAX_DESCRIPTORS (4096) entries would be filled by the implicit descriptors of 1024
// statements, fewer than ODBC_MAX_STATEMENTS (2048).
TODBCStatement::TODBCStatement(TODBCConnection* Owner) : TODBCDiagBase(Owner), FConnection(Owner) {
    TODBCDescriptors& Descriptors = Owner->Descriptors();
    auto Implicit = [&](TDescType Kind) {
        // The descriptor receives this while the statement is still being built, so its
        // constructor must not count on the implicit pointers: for the ARD all four are still
        // null.
        auto* Made = static_cast<TODBCDescriptor*>(
            Descriptors.AdoptObject(new TODBCDescriptor(Owner, this, Kind, SQL_DESC_ALLOC_AUTO)));
        // This is not an EODBCDriverError, so a Guard around the creation records it through
        // ProcessError and not through SetError.
        if (Made == nullptr) throw std::runtime_error("The connection cannot hold another statement");
        return Made;
    };
    try {
        FARD = Implicit(dtARD);
        FAPD = Implicit(dtAPD);
        FIRD = Implicit(dtIRD);
        FIPD = Implicit(dtIPD);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the entries are
        // given back here. With room for only two descriptors, the third call throws and the loop
        // frees FARD and FAPD and skips the null FIRD and FIPD.
        for (TODBCDescriptor* Made : {FARD, FAPD, FIRD, FIPD})
            if (Made != nullptr) Descriptors.FreeExistingObject(Made->Handle());
        throw;
    }
}

TODBCStatement::~TODBCStatement() {
    TODBCDescriptors& Descriptors = FConnection->Descriptors();
    // No null test is needed, since the destructor runs only after a completed constructor. Each
    // handle is read from the descriptor itself, so nothing else may have freed one of the four
    // earlier.
    for (TODBCDescriptor* Own : {FARD, FAPD, FIRD, FIPD}) Descriptors.FreeExistingObject(Own->Handle());
}

bool TODBCStatement::IsImplicitDescriptor(const TODBCDescriptor* Descriptor) const {
    // Compares addresses, so another statement's implicit descriptor gives false, and so does
    // null.
    return Descriptor == FARD || Descriptor == FAPD || Descriptor == FIRD || Descriptor == FIPD;
}

// Methods of the statement subsystems that are not built yet.
SQLRETURN TODBCStatement::NumResultCols(SQLSMALLINT*) { return NotSupported(); }
// Output buffers and length variables keep what they held, so a caller must look at the return
// code before reading them.
SQLRETURN TODBCStatement::DescribeCol(SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*,
                                      SQLSMALLINT*, SQLSMALLINT*) {
    return NotSupported();
}
SQLRETURN TODBCStatement::ColAttribute(SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN*) {
    return NotSupported();
}
SQLRETURN TODBCStatement::Prepare(SQLCHAR*, SQLINTEGER) { return NotSupported(); }
SQLRETURN TODBCStatement::Execute() { return NotSupported(); }
SQLRETURN TODBCStatement::ExecDirect(SQLCHAR*, SQLINTEGER) { return NotSupported(); }
SQLRETURN TODBCStatement::NumParams(SQLSMALLINT*) { return NotSupported(); }
SQLRETURN TODBCStatement::DescribeParam(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) {
    return NotSupported();
}
SQLRETURN TODBCStatement::BindParameter(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                        SQLPOINTER, SQLLEN, SQLLEN*) {
    return NotSupported();
}
SQLRETURN TODBCStatement::ParamData(SQLPOINTER*) { return NotSupported(); }
SQLRETURN TODBCStatement::PutData(SQLPOINTER, SQLLEN) { return NotSupported(); }
SQLRETURN TODBCStatement::GetRowCount(SQLLEN*) { return NotSupported(); }
SQLRETURN TODBCStatement::MoreResults() { return NotSupported(); }
SQLRETURN TODBCStatement::Cancel() { return NotSupported(); }
// Option is not examined, so the four descriptors stay in the table until the destructor runs,
// whatever its value.
SQLRETURN TODBCStatement::FreeStmt(SQLUSMALLINT) { return NotSupported(); }
SQLRETURN TODBCStatement::CloseCursor() { return NotSupported(); }
SQLRETURN TODBCStatement::GetStmtAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) { return NotSupported(); }
SQLRETURN TODBCStatement::SetStmtAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER) { return NotSupported(); }
SQLRETURN TODBCStatement::BindCol(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) { return NotSupported(); }
SQLRETURN TODBCStatement::Fetch() { return NotSupported(); }
SQLRETURN TODBCStatement::FetchScroll(SQLSMALLINT, SQLLEN) { return NotSupported(); }
SQLRETURN TODBCStatement::ExtendedFetch(SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*) { return NotSupported(); }
SQLRETURN TODBCStatement::SetPos(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return NotSupported(); }
SQLRETURN TODBCStatement::GetData(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) { return NotSupported(); }
SQLRETURN TODBCStatement::GetTables(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                    SQLSMALLINT) {
    return NotSupported();
}
SQLRETURN TODBCStatement::GetColumns(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                     SQLSMALLINT) {
    return NotSupported();
}
SQLRETURN TODBCStatement::GetStatistics(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                        SQLUSMALLINT, SQLUSMALLINT) {
    return NotSupported();
}
SQLRETURN TODBCStatement::GetSpecialColumns(SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                            SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) {
    return NotSupported();
}
SQLRETURN TODBCStatement::GetPrimaryKeys(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
    return NotSupported();
}
SQLRETURN TODBCStatement::GetForeignKeys(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                         SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
    return NotSupported();
}
SQLRETURN TODBCStatement::GetTablePrivileges(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
    return NotSupported();
}
SQLRETURN TODBCStatement::GetColumnPrivileges(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                              SQLCHAR*, SQLSMALLINT) {
    return NotSupported();
}
SQLRETURN TODBCStatement::GetProcedures(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
    return NotSupported();
}
SQLRETURN TODBCStatement::GetProcedureColumns(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                              SQLCHAR*, SQLSMALLINT) {
    return NotSupported();
}
SQLRETURN TODBCStatement::GetTypeInfo(SQLSMALLINT) { return NotSupported(); }

}  // namespace ombrix
