"""Connecting through unixODBC: data sources, connection strings, browsing, failures."""
import pytest

from conftest import DRIVER_NAME, MESSAGE_PREFIX, run_isql
from odbc_calls import SQL_ERROR, SQL_NEED_DATA, SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, Connection

DRIVER = f"DRIVER={{{DRIVER_NAME}}}"


@pytest.fixture
def dm_connection():
    connection = Connection()
    yield connection
    connection.close()


@pytest.mark.parametrize("source", ["OmbrixDemo", "OmbrixMemory"])
def test_a_data_source_opens_its_catalog(pyodbc, source):
    connection = pyodbc.connect(f"DSN={source}", timeout=5)
    try:
        assert connection.getinfo(pyodbc.SQL_DATA_SOURCE_NAME) == source
    finally:
        connection.close()


def test_isql_connects_to_a_data_source():
    code, output = run_isql("-v", "OmbrixMemory", input_text="")
    assert code == 0, output
    assert "Connected!" in output


def test_a_connection_string_comes_back_as_it_was_given(dm_connection, demo_catalog):
    text = f"{DRIVER};ConnectionType=Local;CatalogName={demo_catalog}/"
    rc, out, length = dm_connection.driver_connect(text)
    assert rc == SQL_SUCCESS, dm_connection.diagnostics()
    assert out == text
    assert length == len(text)


def test_stored_values_follow_the_given_ones_without_a_second_dsn(dm_connection, demo_catalog):
    text = f"DSN=OmbrixStored;CatalogName={demo_catalog}/"
    rc, out, _ = dm_connection.driver_connect(text)
    assert rc == SQL_SUCCESS, dm_connection.diagnostics()
    # Completion adds the connection type the data source leaves out.
    assert out == f"{text};Driver={DRIVER_NAME};LockRetryCount=3;ReadOnly=True;ConnectionType=Local"


def test_a_short_buffer_cuts_the_output_and_reports_the_full_length(dm_connection):
    text = f"{DRIVER};CatalogName=Memory"
    rc, out, length = dm_connection.driver_connect(text, buffer_length=10)
    assert rc == SQL_SUCCESS_WITH_INFO
    assert out == text[:9]
    assert length == len(text + ";ConnectionType=Local")
    assert ("01004", MESSAGE_PREFIX + "String data, right truncated") in [
        (state, message[message.find("[Quorlan"):]) for state, message in dm_connection.diagnostics()
    ]


@pytest.mark.parametrize(
    "text, state, words",
    [
        (f"{DRIVER};ConnectionType=Local", "IM007", "No data source or driver specified; dialog prohibited"),
        ("DSN=OmbrixMissing", "42S02", "no-such-directory' does not exist"),
        # Remote keys are read and applied; no server can be reached until the remote
        # protocol is built, and the message names the server the keys chose.
        (f"{DRIVER};ConnectionType=Remote;RemotePort=abc;CatalogName=X", "HY000",
         "Error # 11280 A connection to the database server at '127.0.0.1' cannot be established"),
        (f"{DRIVER};ConnectionType=remote;RemoteHostName=db.example;CatalogName=X", "HY000",
         "server at 'db.example'"),
    ],
    ids=["no catalog without prompting", "catalog directory missing", "remote default address", "remote host"],
)
def test_failed_connections_name_their_cause(pyodbc, text, state, words):
    with pytest.raises(pyodbc.Error) as caught:
        pyodbc.connect(text, timeout=5)
    assert caught.value.args[0] == state
    assert MESSAGE_PREFIX in caught.value.args[1]
    assert words in caught.value.args[1]


def test_browsing_walks_the_local_steps_to_a_complete_string(dm_connection, demo_catalog):
    rc, out, _ = dm_connection.browse(f"{DRIVER}")
    assert (rc, out) == (SQL_NEED_DATA, "ConnectionType:Connection Type={Local,Remote};")

    rc, out, _ = dm_connection.browse("ConnectionType=Other")
    assert rc == SQL_NEED_DATA
    assert [state for state, _ in dm_connection.diagnostics()] == ["01S00"]

    rc, out, _ = dm_connection.browse("ConnectionType=Local")
    assert (rc, out) == (SQL_NEED_DATA, "CatalogName:Catalog Name=?;*ReadOnly:Read-Only={True,False};")

    rc, out, _ = dm_connection.browse(f"CatalogName={demo_catalog}")
    assert rc == SQL_NEED_DATA
    assert out == "*LockRetryCount:Lock Retry Count=?;*LockWaitTime:Lock Wait Time=?;"

    rc, out, _ = dm_connection.browse("LockRetryCount=many")
    assert rc == SQL_NEED_DATA and [state for state, _ in dm_connection.diagnostics()] == ["01S00"]
    rc, out, _ = dm_connection.browse("LockRetryCount=4")
    assert out.startswith("*ForceBufferFlush:Force Buffer Flush={True,False};")
    rc, out, _ = dm_connection.browse("")
    assert out == "*PrivateDirectory:Private Directory=?;"
    rc, out, _ = dm_connection.browse(f"PrivateDirectory={demo_catalog}")
    assert (rc, out) == (SQL_NEED_DATA, "*TablePassword:Table Password=?;")
    rc, out, length = dm_connection.browse("")
    assert rc == SQL_SUCCESS
    # The driver manager hands the driver item on without its braces.
    driver_item, rest = out.split(";", 1)
    assert driver_item.replace("{", "").replace("}", "") == f"DRIVER={DRIVER_NAME}"
    assert rest == f"ConnectionType=Local;CatalogName={demo_catalog};LockRetryCount=4;PrivateDirectory={demo_catalog}"
    assert length == len(out)


def test_a_browse_without_a_known_data_source_starts_at_the_connection_type(dm_connection):
    rc, out, _ = dm_connection.browse("DSN=OmbrixDemo;ConnectionType=Local")
    assert (rc, out) == (SQL_NEED_DATA, "ConnectionType:Connection Type={Local,Remote};")


def test_disconnecting_starts_browsing_over(dm_connection):
    rc, out, _ = dm_connection.browse(f"{DRIVER}")
    assert rc == SQL_NEED_DATA
    dm_connection.disconnect()
    # Without the reset the same request would be checked against the second step.
    rc, out, _ = dm_connection.browse(f"{DRIVER}")
    assert (rc, out) == (SQL_NEED_DATA, "ConnectionType:Connection Type={Local,Remote};")


def test_a_stored_data_source_takes_part_in_a_browsed_connection(dm_connection, demo_catalog):
    # Step one with a registered data source: its stored values join the browse, so the
    # catalog opened later uses them, and the final string carries them.
    rc, out, _ = dm_connection.browse("DSN=OmbrixStored")
    assert (rc, out) == (SQL_NEED_DATA, "ConnectionType:Connection Type={Local,Remote};")
    dm_connection.browse("ConnectionType=Local")
    rc, out, _ = dm_connection.browse(f"CatalogName={demo_catalog}")
    assert rc == SQL_NEED_DATA
    for answer in ("", "", ""):
        rc, out, _ = dm_connection.browse(answer)
    rc, out, _ = dm_connection.browse("")
    assert rc == SQL_SUCCESS, dm_connection.diagnostics()
    items = dict(item.split("=", 1) for item in out.split(";"))
    assert items["LockRetryCount"] == "3"
    assert items["ReadOnly"] == "True"
    assert items["CatalogName"] == str(demo_catalog)


# pyodbc hands the "Y"/"N" answer back as a boolean.
@pytest.mark.parametrize("source, read_only", [("OmbrixStored", True), ("OmbrixDemo", False)])
def test_the_read_only_key_of_a_data_source_reaches_the_connection(pyodbc, source, read_only):
    connection = pyodbc.connect(f"DSN={source}", timeout=5)
    try:
        assert connection.getinfo(pyodbc.SQL_DATA_SOURCE_READ_ONLY) == read_only
    finally:
        connection.close()


@pytest.mark.parametrize(
    "text",
    ["DSN=OmbrixBlank", f"{DRIVER};CatalogName=", f"{DRIVER};CatalogName=   ", f"{DRIVER};CatalogName"],
    ids=["stored empty catalog", "empty catalog", "blank catalog", "catalog key without a value"],
)
def test_a_catalog_that_names_no_directory_never_opens_the_current_one(pyodbc, text, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(pyodbc.Error) as caught:
        pyodbc.connect(text, timeout=5)
    assert caught.value.args[0] == "IM007"
    # Opening the current directory as a database would have made its lock file there.
    assert list(tmp_path.iterdir()) == []
