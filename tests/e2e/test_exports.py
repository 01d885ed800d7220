"""The library shows exactly the ODBC functions it serves and the setup entry points."""
import os
import subprocess

EXPECTED = {
    "SQLAllocHandle", "SQLFreeHandle", "SQLGetEnvAttr", "SQLSetEnvAttr", "SQLEndTran",
    "SQLGetDiagField", "SQLGetDiagRec", "SQLConnect", "SQLDriverConnect", "SQLBrowseConnect",
    "SQLDisconnect", "SQLGetInfo", "SQLGetConnectAttr", "SQLSetConnectAttr", "SQLNativeSql",
    "SQLSetDescField", "SQLGetDescField", "SQLNumResultCols", "SQLDescribeCol", "SQLColAttribute",
    "SQLPrepare", "SQLExecute", "SQLExecDirect", "SQLNumParams", "SQLDescribeParam",
    "SQLBindParameter", "SQLParamData", "SQLPutData", "SQLRowCount", "SQLMoreResults", "SQLCancel",
    "SQLFreeStmt", "SQLCloseCursor", "SQLGetStmtAttr", "SQLSetStmtAttr", "SQLBindCol", "SQLFetch",
    "SQLFetchScroll", "SQLExtendedFetch", "SQLSetPos", "SQLGetData", "SQLTables", "SQLColumns",
    "SQLStatistics", "SQLSpecialColumns", "SQLPrimaryKeys", "SQLForeignKeys", "SQLTablePrivileges",
    "SQLColumnPrivileges", "SQLProcedures", "SQLProcedureColumns", "SQLGetTypeInfo",
    "ConfigDSN", "ConfigDriver", "ConfigTranslator",
}


def test_defined_dynamic_symbols_are_exactly_the_entry_points():
    out = subprocess.run(
        ["nm", "-D", "--defined-only", os.environ["OMBRIX_DRIVER"]], capture_output=True, text=True, check=True
    ).stdout
    names = {line.split()[-1] for line in out.splitlines() if line.strip()}
    assert names == EXPECTED
