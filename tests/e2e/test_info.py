"""Driver information, connection attributes and transactions as applications see them
through unixODBC and pyodbc on a connection to the in-memory database."""
import os
import pathlib

import pytest

from conftest import DRIVER_NAME, MESSAGE_PREFIX

CONNECTION_STRING = f"DRIVER={{{DRIVER_NAME}}};ConnectionType=Local;CatalogName=Memory"


@pytest.fixture
def connection(pyodbc):
    cnxn = pyodbc.connect(CONNECTION_STRING)
    yield cnxn
    cnxn.close()


def _info_cases(pyodbc):
    return [
        (pyodbc.SQL_DBMS_NAME, "OMBRIX"),
        (pyodbc.SQL_DBMS_VER, "4.48"),
        (pyodbc.SQL_DRIVER_VER, "4.48"),
        (pyodbc.SQL_DRIVER_ODBC_VER, "03.80"),
        (pyodbc.SQL_DRIVER_NAME, pathlib.Path(os.environ["OMBRIX_DRIVER"]).name),
        (pyodbc.SQL_DATABASE_NAME, "Memory"),
        (pyodbc.SQL_SERVER_NAME, ""),
        (pyodbc.SQL_CATALOG_TERM, "Database"),
        (pyodbc.SQL_IDENTIFIER_QUOTE_CHAR, '"'),
        (pyodbc.SQL_COLLATION_SEQ, "ANSI Standard"),
        (pyodbc.SQL_MAX_TABLE_NAME_LEN, 60),
        (pyodbc.SQL_MAX_COLUMNS_IN_SELECT, 1024),
        (pyodbc.SQL_TXN_CAPABLE, 4),  # DDL ignored inside transactions
        (pyodbc.SQL_MAX_ROW_SIZE, 65534),
        (pyodbc.SQL_CONVERT_GUID, 16780545),
    ]


def test_getinfo_answers_through_the_driver_manager(pyodbc, connection):
    for info_type, expected in _info_cases(pyodbc):
        assert connection.getinfo(info_type) == expected, info_type


def test_commit_and_rollback_without_a_transaction_succeed(connection):
    connection.autocommit = False
    connection.commit()
    connection.rollback()
    connection.autocommit = True
    connection.commit()


def test_only_read_committed_isolation_is_accepted(pyodbc, connection):
    connection.set_attr(pyodbc.SQL_ATTR_TXN_ISOLATION, pyodbc.SQL_TXN_READ_COMMITTED)
    with pytest.raises(pyodbc.Error) as caught:
        connection.set_attr(pyodbc.SQL_ATTR_TXN_ISOLATION, pyodbc.SQL_TXN_SERIALIZABLE)
    assert caught.value.args[0] == "HY024"
    assert MESSAGE_PREFIX + "Invalid attribute value" in caught.value.args[1]
