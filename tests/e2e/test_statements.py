"""Statements as applications run them: pyodbc with its default settings (text bound as
UTF-16, NULL as SQL_C_DEFAULT), isql, and plain driver-manager calls for the sequence
errors the driver manager answers itself."""
import ctypes
import datetime
import decimal
import threading
import time

import pytest

from conftest import DRIVER_NAME, MESSAGE_PREFIX, run_isql


@pytest.fixture()
def catalog(tmp_path):
    return f"{tmp_path}/"


@pytest.fixture()
def cnxn(pyodbc, catalog):
    connection = pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName={catalog}", autocommit=True)
    yield connection
    connection.close()


EVERY_TYPE = (
    "CREATE TABLE every (id INTEGER, s VARCHAR(20), c CHAR(5), d DATE, t TIME, ts TIMESTAMP, b BOOLEAN, "
    "si SMALLINT, w WORD, f FLOAT, m MONEY, n DECIMAL(12,3), big LARGEINT, by BYTES(4), vb VARBYTES(8), "
    "memo MEMO, bl BLOB, PRIMARY KEY (id))"
)

ROW = (
    1, "text é", "ab", datetime.date(2024, 1, 31), datetime.time(10, 15, 7), datetime.datetime(2001, 2, 3, 4, 5, 6),
    True, -12, 65000, 2.5, 19.99, decimal.Decimal("123.456"), 9000000000, b"\x01\x02\x03\x04", b"\xff\x00",
    "a memo", b"\x00\x01blob",
)


def test_every_type_inserted_with_parameters_reads_back(cnxn):
    cursor = cnxn.cursor()
    cursor.execute(EVERY_TYPE)
    cursor.execute("INSERT INTO every VALUES (" + ", ".join("?" * len(ROW)) + ")", *ROW)
    assert cursor.rowcount == 1
    row = cursor.execute("SELECT * FROM every").fetchone()
    assert row.id == 1
    assert row.s == "text é"
    assert row.c.rstrip() == "ab"
    assert row.d == ROW[3]
    assert row.t == ROW[4]
    assert row.ts == ROW[5]
    assert row.b is True
    assert (row.si, row.w) == (-12, 65000)
    assert (row.f, row.m) == (2.5, 19.99)
    assert row.n == decimal.Decimal("123.456")
    assert row.big == 9000000000
    assert bytes(row.by) == ROW[13]
    # VARBYTES values keep their declared length.
    assert bytes(row.vb) == ROW[14] + bytes(6)
    assert row.memo == "a memo"
    assert bytes(row.bl) == ROW[16]


def test_none_is_bound_as_null(cnxn):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE nulls (id INTEGER, s VARCHAR(10), d DATE)")
    cursor.execute("INSERT INTO nulls VALUES (?, ?, ?)", 1, None, None)
    cursor.execute("INSERT INTO nulls VALUES (?, ?, ?)", 2, "", None)
    rows = cursor.execute("SELECT id FROM nulls WHERE s IS NULL AND d IS NULL ORDER BY id").fetchall()
    assert [tuple(r) for r in rows] == [(1,), (2,)]


def test_description_of_the_result(cnxn, pyodbc):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE described (id AUTOINC, name VARCHAR(30) NOT NULL, price DECIMAL(10,2), d DATE)")
    cursor.execute("SELECT id, name, price, d FROM described")
    names = [column[0] for column in cursor.description]
    assert names == ["id", "name", "price", "d"]
    types = [column[1] for column in cursor.description]
    assert types == [int, str, decimal.Decimal, datetime.date]
    # (name, type, display size, internal size, precision, scale, nullable)
    assert cursor.description[1][3] == 30
    assert cursor.description[1][6] is False
    assert cursor.description[2][4:6] == (20, 2)
    assert cursor.description[3][6] is True


@pytest.mark.parametrize("fast", [False, True])
def test_executemany(cnxn, fast):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE batch (n INTEGER, label VARCHAR(12), amount FLOAT, PRIMARY KEY (n))")
    cursor.fast_executemany = fast
    rows = [(i, f"label {i}", i / 4) for i in range(1, 301)]
    cursor.executemany("INSERT INTO batch VALUES (?, ?, ?)", rows)
    assert [tuple(r) for r in cursor.execute("SELECT n, label, amount FROM batch ORDER BY n").fetchall()] == rows


@pytest.mark.parametrize("fast", [False, True])
def test_key_violation_in_row_three_of_five(cnxn, pyodbc, fast):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE keyed (n INTEGER, PRIMARY KEY (n))")
    cursor.execute("INSERT INTO keyed VALUES (3)")
    cursor.fast_executemany = fast
    with pytest.raises(pyodbc.Error) as failure:
        cursor.executemany("INSERT INTO keyed VALUES (?)", [(1,), (2,), (3,), (4,), (5,)])
    assert "9729" in str(failure.value)
    assert "Duplicate key" in str(failure.value)
    # The rows before the failing one went in; none after it.
    assert [r[0] for r in cursor.execute("SELECT n FROM keyed ORDER BY n").fetchall()] == [1, 2, 3]


def test_long_values_go_as_data_at_execution(cnxn):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE long_values (id INTEGER, note MEMO, data BLOB)")
    note = "".join(chr(0x41 + i % 26) for i in range(100000)) + " ünïcödé"
    data = bytes(i % 256 for i in range(70000))
    cursor.execute("INSERT INTO long_values VALUES (?, ?, ?)", 1, note, data)
    row = cursor.execute("SELECT note, data FROM long_values").fetchone()
    assert row.note == note
    assert bytes(row.data) == data


def test_manual_commit_and_rollback(pyodbc, catalog):
    writer = pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName={catalog}", autocommit=False)
    try:
        cursor = writer.cursor()
        cursor.execute("CREATE TABLE tx (n INTEGER)")
        cursor.execute("INSERT INTO tx VALUES (1)")
        writer.rollback()
        assert cursor.execute("SELECT COUNT(*) FROM tx").fetchone()[0] == 0
        cursor.execute("INSERT INTO tx VALUES (2)")
        cursor.execute("UPDATE tx SET n = 3")
        writer.commit()
    finally:
        writer.close()
    reader = pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName={catalog}", autocommit=True)
    try:
        assert [tuple(r) for r in reader.cursor().execute("SELECT n FROM tx").fetchall()] == [(3,)]
    finally:
        reader.close()


def test_a_script_of_several_statements(cnxn):
    cursor = cnxn.cursor()
    cursor.execute(
        "CREATE TABLE script (n INTEGER); INSERT INTO script VALUES (1); -- one\n"
        "INSERT INTO script VALUES (2); /* two; */ UPDATE script SET n = n * 10; SELECT n FROM script ORDER BY n"
    )
    # The result of the last statement is the statement's result; there are no more.
    assert [tuple(r) for r in cursor.fetchall()] == [(10,), (20,)]
    assert cursor.nextset() is False


def test_syntax_error_names_its_position(cnxn, pyodbc):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE syntax (n INTEGER)")
    with pytest.raises(pyodbc.Error) as failure:
        cursor.execute("SELECT n\nFROM syntax WHERE n = = 1")
    text = str(failure.value)
    assert failure.value.args[0] == "42000"
    assert MESSAGE_PREFIX in text
    assert "line 2" in text and "column" in text


def test_escape_clauses(cnxn):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE escapes (d DATE, name VARCHAR(10))")
    cursor.execute("INSERT INTO escapes VALUES ({d '2024-01-31'}, 'ann')")
    rows = cursor.execute("SELECT {fn UPPER(name)} FROM escapes WHERE d = {d '2024-01-31'}").fetchall()
    assert [tuple(r) for r in rows] == [("ANN",)]


def test_wrong_parameter_count(cnxn, pyodbc):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE counted (a INTEGER, b INTEGER)")
    with pytest.raises(pyodbc.ProgrammingError) as failure:
        cursor.execute("INSERT INTO counted VALUES (?, ?)", 1)
    assert "2 parameter markers" in str(failure.value)
    with pytest.raises(pyodbc.ProgrammingError):
        cursor.execute("INSERT INTO counted VALUES (?)", 1, 2)


def test_read_only_data_source_refuses_changes(pyodbc, catalog):
    setup = pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName={catalog}", autocommit=True)
    setup.cursor().execute("CREATE TABLE guarded (n INTEGER)")
    setup.close()
    reader = pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName={catalog};ReadOnly=True", autocommit=True)
    try:
        cursor = reader.cursor()
        with pytest.raises(pyodbc.Error) as failure:
            cursor.execute("INSERT INTO guarded VALUES (1)")
        assert failure.value.args[0] == "42000"
        assert "Database is read-only and INSERT, UPDATE, or DELETE attempted" in str(failure.value)
        assert cursor.execute("SELECT COUNT(*) FROM guarded").fetchone()[0] == 0
    finally:
        reader.close()


def test_cancel_from_another_thread(cnxn, pyodbc):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE big (n INTEGER)")
    cursor.fast_executemany = True
    cursor.executemany("INSERT INTO big VALUES (?)", [(i,) for i in range(3000)])
    done = threading.Event()

    def cancel():
        # A cancel that comes before the execution starts is forgotten when it starts.
        while not done.is_set():
            cursor.cancel()
            time.sleep(0.005)

    canceller = threading.Thread(target=cancel)
    canceller.start()
    try:
        with pytest.raises(pyodbc.Error) as failure:
            cursor.execute("SELECT COUNT(*) FROM big x, big y WHERE x.n + y.n > -1")
    finally:
        done.set()
        canceller.join()
    assert failure.value.args[0] == "HY008"
    # The statement is usable again.
    assert cursor.execute("SELECT COUNT(*) FROM big").fetchone()[0] == 3000


def test_isql_runs_statements(catalog, tmp_path):
    script = "CREATE TABLE isql_t (n INTEGER, s VARCHAR(5))\nINSERT INTO isql_t VALUES (7, 'seven')\nSELECT n, s FROM isql_t\n"
    code, output = run_isql(f"DRIVER={{{DRIVER_NAME}}};CatalogName={catalog}", "-b", "-k", input_text=script)
    assert code == 0, output
    assert "seven" in output
    code, output = run_isql(f"DRIVER={{{DRIVER_NAME}}};CatalogName={catalog}", "-b", "-k", "-v",
                            input_text="SELEC n FROM isql_t\n")
    # isql reads diagnostics the ODBC 2 way, for which the driver manager maps 42000 to 37000.
    assert "[37000]" in output and "SQL parsing error" in output, output


# --- Sequence errors the driver manager answers -------------------------------------------

_odbc = ctypes.CDLL("libodbc.so.2")
for _name, _args in {
    "SQLAllocHandle": [ctypes.c_short, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)],
    "SQLSetEnvAttr": [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int],
    "SQLDriverConnect": [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_short, ctypes.c_char_p,
                         ctypes.c_short, ctypes.POINTER(ctypes.c_short), ctypes.c_ushort],
    "SQLExecute": [ctypes.c_void_p],
    "SQLExecDirect": [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int],
    "SQLPutData": [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ssize_t],
    "SQLGetDiagRec": [ctypes.c_short, ctypes.c_void_p, ctypes.c_short, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                      ctypes.c_char_p, ctypes.c_short, ctypes.POINTER(ctypes.c_short)],
    "SQLFreeHandle": [ctypes.c_short, ctypes.c_void_p],
    "SQLDisconnect": [ctypes.c_void_p],
}.items():
    getattr(_odbc, _name).argtypes = _args


def _state(handle_type, handle):
    state = ctypes.create_string_buffer(6)
    native = ctypes.c_int()
    message = ctypes.create_string_buffer(512)
    length = ctypes.c_short()
    _odbc.SQLGetDiagRec(handle_type, handle, 1, state, ctypes.byref(native), message, 512, ctypes.byref(length))
    return state.value.decode()


def test_function_sequence_errors(catalog):
    env, dbc, stmt = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
    assert _odbc.SQLAllocHandle(1, None, ctypes.byref(env)) == 0
    _odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
    assert _odbc.SQLAllocHandle(2, env, ctypes.byref(dbc)) == 0
    text = f"DRIVER={{{DRIVER_NAME}}};CatalogName={catalog}".encode()
    try:
        assert _odbc.SQLDriverConnect(dbc, None, text, -3, None, 0, None, 0) in (0, 1)
        assert _odbc.SQLAllocHandle(3, dbc, ctypes.byref(stmt)) == 0
        # Executing before preparing, and sending data no parameter asked for.
        assert _odbc.SQLExecute(stmt) == -1
        assert _state(3, stmt) == "HY010"
        assert _odbc.SQLPutData(stmt, ctypes.c_char_p(b"x"), 1) == -1
        assert _state(3, stmt) == "HY010"
        # The statement is not hurt by them.
        assert _odbc.SQLExecDirect(stmt, b"CREATE TABLE seq (n INTEGER)", -3) == 0
    finally:
        _odbc.SQLFreeHandle(3, stmt)
        _odbc.SQLDisconnect(dbc)
        _odbc.SQLFreeHandle(2, dbc)
        _odbc.SQLFreeHandle(1, env)
