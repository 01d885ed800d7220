"""Results as an application reads them through pyodbc: rows fetched into bound buffers
(fetchmany, arraysize), values read with SQLGetData, long memo values in pieces, and the
conversion of every column type into Python values."""
import datetime
import decimal

import pytest

from conftest import DRIVER_NAME


@pytest.fixture()
def cnxn(pyodbc, tmp_path):
    connection = pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName={tmp_path}/", autocommit=True)
    yield connection
    connection.close()


def _make_table(cursor):
    cursor.execute(
        "CREATE TABLE items (id INTEGER, name VARCHAR(20), amount FLOAT, price DECIMAL(10,2), "
        "born DATE, at TIME, seen TIMESTAMP, ok BOOLEAN, big LARGEINT, notes MEMO)"
    )
    cursor.execute(
        "INSERT INTO items VALUES (1, 'first', 2.5, 12.34, '2024-01-31', '10:15:07.250', "
        "'1850-06-01 00:00:00', TRUE, 9000000000, 'short note')"
    )
    cursor.execute("INSERT INTO items (id, name) VALUES (2, NULL)")
    cursor.execute("INSERT INTO items (id, name) VALUES (3, 'third')")


def test_every_column_type_reads_back_as_its_python_value(cnxn):
    cursor = cnxn.cursor()
    _make_table(cursor)
    row = cursor.execute("SELECT * FROM items WHERE id = 1").fetchone()
    assert row.id == 1
    assert row.name == "first"
    assert row.amount == 2.5
    assert row.price == decimal.Decimal("12.34")
    assert row.born == datetime.date(2024, 1, 31)
    assert row.at == datetime.time(10, 15, 7) or row.at == datetime.time(10, 15, 7, 250000)
    assert row.seen == datetime.datetime(1850, 6, 1)
    assert row.ok is True
    assert row.big == 9000000000
    assert row.notes == "short note"


def test_nulls_and_rows_in_order(cnxn):
    cursor = cnxn.cursor()
    _make_table(cursor)
    rows = cursor.execute("SELECT id, name, notes FROM items ORDER BY id").fetchall()
    assert [tuple(r) for r in rows] == [(1, "first", "short note"), (2, None, None), (3, "third", None)]


def test_fetchmany_reads_rowsets(cnxn):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE many (n INTEGER, label VARCHAR(10))")
    cursor.executemany("INSERT INTO many VALUES (?, ?)", [(i, f"n{i}") for i in range(1, 251)])
    cursor.execute("SELECT n, label FROM many ORDER BY n")
    cursor.arraysize = 64
    seen = []
    while True:
        chunk = cursor.fetchmany()
        if not chunk:
            break
        assert len(chunk) <= 64
        seen.extend((r.n, r.label) for r in chunk)
    assert seen == [(i, f"n{i}") for i in range(1, 251)]


def test_long_memo_is_read_in_pieces(cnxn):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE memos (id INTEGER, body MEMO)")
    body = "".join(chr(ord("a") + i % 26) for i in range(100000))
    cursor.execute("INSERT INTO memos VALUES (?, ?)", 1, body)
    value = cursor.execute("SELECT body FROM memos").fetchval()
    assert len(value) == len(body)
    assert value == body


def test_wide_text_round_trips_as_utf8(cnxn):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE words (w VARCHAR(40), m MEMO)")
    text = "na\u00efve caf\u00e9 \u20ac \U0001F600"
    cursor.execute("INSERT INTO words VALUES (?, ?)", text, text * 500)
    row = cursor.execute("SELECT w, m FROM words").fetchone()
    assert row.w == text
    assert row.m == text * 500


def test_binary_values(cnxn):
    cursor = cnxn.cursor()
    cursor.execute("CREATE TABLE bins (b BLOB, v VARBYTES(8))")
    data = bytes(range(256)) * 40
    cursor.execute("INSERT INTO bins VALUES (?, ?)", data, b"\x01\x02\x03")
    row = cursor.execute("SELECT b, v FROM bins").fetchone()
    assert row.b == data
    assert row.v[:3] == b"\x01\x02\x03"


# ---------------------------------------------------------------------------------------
# Bound columns through the driver manager itself (pyodbc reads every value with
# SQLGetData): column-wise arrays, a row status array, and SQLGetData pieces of SQL_C_CHAR.

import ctypes

_odbc = ctypes.CDLL("libodbc.so.2")
_SQLLEN = ctypes.c_ssize_t
_odbc.SQLAllocHandle.argtypes = [ctypes.c_short, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
_odbc.SQLSetEnvAttr.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_odbc.SQLDriverConnect.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_short,
                                   ctypes.c_char_p, ctypes.c_short, ctypes.POINTER(ctypes.c_short), ctypes.c_ushort]
_odbc.SQLExecDirect.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_odbc.SQLSetStmtAttr.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_odbc.SQLBindCol.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_short, ctypes.c_void_p, _SQLLEN,
                             ctypes.POINTER(_SQLLEN)]
_odbc.SQLFetch.argtypes = [ctypes.c_void_p]
_odbc.SQLGetData.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_short, ctypes.c_void_p, _SQLLEN,
                             ctypes.POINTER(_SQLLEN)]
_odbc.SQLCloseCursor.argtypes = [ctypes.c_void_p]
_odbc.SQLDisconnect.argtypes = [ctypes.c_void_p]
_odbc.SQLFreeHandle.argtypes = [ctypes.c_short, ctypes.c_void_p]

SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA = 0, 1, 100
SQL_C_CHAR, SQL_C_SLONG = 1, -16
SQL_NULL_DATA = -1
SQL_ATTR_ROW_ARRAY_SIZE, SQL_ATTR_ROW_STATUS_PTR, SQL_ATTR_ROWS_FETCHED_PTR = 27, 25, 26


@pytest.fixture()
def stmt(tmp_path):
    env, dbc, handle = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
    assert _odbc.SQLAllocHandle(1, None, ctypes.byref(env)) == SQL_SUCCESS
    _odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
    assert _odbc.SQLAllocHandle(2, env, ctypes.byref(dbc)) == SQL_SUCCESS
    text = f"DRIVER={{{DRIVER_NAME}}};CatalogName={tmp_path}/".encode()
    out = ctypes.create_string_buffer(1024)
    length = ctypes.c_short()
    assert _odbc.SQLDriverConnect(dbc, None, text, -3, out, 1024, ctypes.byref(length), 0) in (0, 1)
    assert _odbc.SQLAllocHandle(3, dbc, ctypes.byref(handle)) == SQL_SUCCESS

    def run(sql):
        rc = _odbc.SQLExecDirect(handle, sql.encode(), -3)
        assert rc in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO), sql
        return rc

    def new_statement():
        other = ctypes.c_void_p()
        assert _odbc.SQLAllocHandle(3, dbc, ctypes.byref(other)) == SQL_SUCCESS
        return other

    yield handle, run, new_statement
    _odbc.SQLFreeHandle(3, handle)
    _odbc.SQLDisconnect(dbc)
    _odbc.SQLFreeHandle(2, dbc)
    _odbc.SQLFreeHandle(1, env)


def test_bound_column_arrays_through_the_driver_manager(stmt):
    handle, run, _ = stmt
    run("CREATE TABLE arr (n INTEGER, label VARCHAR(10))")
    for n in range(1, 8):
        label = "NULL" if n == 4 else f"'l{n}'"
        run(f"INSERT INTO arr VALUES ({n}, {label})")
        _odbc.SQLCloseCursor(handle)
    rows = 3
    numbers = (ctypes.c_int32 * rows)()
    number_ind = (_SQLLEN * rows)()
    labels = ctypes.create_string_buffer(11 * rows)
    label_ind = (_SQLLEN * rows)()
    status = (ctypes.c_ushort * rows)()
    fetched = ctypes.c_size_t()
    assert _odbc.SQLSetStmtAttr(handle, SQL_ATTR_ROW_ARRAY_SIZE, ctypes.c_void_p(rows), 0) == SQL_SUCCESS
    assert _odbc.SQLSetStmtAttr(handle, SQL_ATTR_ROW_STATUS_PTR, ctypes.cast(status, ctypes.c_void_p), 0) == 0
    assert _odbc.SQLSetStmtAttr(handle, SQL_ATTR_ROWS_FETCHED_PTR, ctypes.cast(ctypes.byref(fetched), ctypes.c_void_p), 0) == 0
    run("SELECT n, label FROM arr ORDER BY n")
    assert _odbc.SQLBindCol(handle, 1, SQL_C_SLONG, ctypes.cast(numbers, ctypes.c_void_p), 0, number_ind) == 0
    assert _odbc.SQLBindCol(handle, 2, SQL_C_CHAR, ctypes.cast(labels, ctypes.c_void_p), 11, label_ind) == 0
    seen = []
    while _odbc.SQLFetch(handle) != SQL_NO_DATA:
        for i in range(fetched.value):
            assert status[i] == 0
            label = None if label_ind[i] == SQL_NULL_DATA else labels.raw[11 * i:11 * i + label_ind[i]].decode()
            seen.append((numbers[i], label))
    assert fetched.value == 0
    assert seen == [(n, None if n == 4 else f"l{n}") for n in range(1, 8)]


def test_get_data_in_pieces_through_the_driver_manager(stmt):
    handle, run, _ = stmt
    run("CREATE TABLE pieces (body MEMO)")
    run("INSERT INTO pieces VALUES ('" + "x" * 10000 + "')")
    run("SELECT body FROM pieces")
    assert _odbc.SQLFetch(handle) == SQL_SUCCESS
    buffer = ctypes.create_string_buffer(4000)
    length = _SQLLEN()
    results = []
    while True:
        rc = _odbc.SQLGetData(handle, 1, SQL_C_CHAR, buffer, 4000, ctypes.byref(length))
        if rc == SQL_NO_DATA:
            break
        results.append((rc, length.value, len(buffer.value)))
    assert results == [(SQL_SUCCESS_WITH_INFO, 10000, 3999), (SQL_SUCCESS_WITH_INFO, 6001, 3999), (SQL_SUCCESS, 2002, 2002)]


_odbc.SQLFetchScroll.argtypes = [ctypes.c_void_p, ctypes.c_short, _SQLLEN]
_odbc.SQLSetPos.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_ushort, ctypes.c_ushort]
SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_CURSOR_DYNAMIC = 6, 3, 2
SQL_FETCH_FIRST, SQL_FETCH_LAST, SQL_FETCH_PRIOR, SQL_FETCH_ABSOLUTE = 2, 3, 4, 5
SQL_UPDATE, SQL_DELETE, SQL_LOCK_NO_CHANGE = 2, 3, 0


def test_scrolling_and_positioned_changes_through_the_driver_manager(stmt):
    setup, run_setup, new_statement = stmt
    run_setup("CREATE TABLE pos (n INTEGER, label VARCHAR(10), PRIMARY KEY (n))")
    for n in range(1, 6):
        run_setup(f"INSERT INTO pos VALUES ({n}, 'l{n}')")
    # The cursor type is set before a statement is prepared: a new statement for each query.
    handle = None

    def run(sql, cursor_type):
        nonlocal handle
        if handle is not None:
            _odbc.SQLFreeHandle(3, handle)
        handle = new_statement()
        assert _odbc.SQLSetStmtAttr(handle, SQL_ATTR_CURSOR_TYPE, ctypes.c_void_p(cursor_type), 0) == 0
        assert _odbc.SQLExecDirect(handle, sql.encode(), -3) in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO), sql
    number, number_ind = ctypes.c_int32(), _SQLLEN()
    label, label_ind = ctypes.create_string_buffer(11), _SQLLEN()

    def bind():
        assert _odbc.SQLBindCol(handle, 1, SQL_C_SLONG, ctypes.byref(number), 0, ctypes.byref(number_ind)) == 0
        assert _odbc.SQLBindCol(handle, 2, SQL_C_CHAR, label, 11, ctypes.byref(label_ind)) == 0

    # A static cursor scrolls every way.
    run("SELECT n, label FROM pos ORDER BY n DESC", SQL_CURSOR_STATIC)
    bind()
    seen = []
    for orientation, offset in ((SQL_FETCH_LAST, 0), (SQL_FETCH_PRIOR, 0), (SQL_FETCH_ABSOLUTE, 2),
                                (SQL_FETCH_FIRST, 0)):
        assert _odbc.SQLFetchScroll(handle, orientation, offset) == SQL_SUCCESS
        seen.append(number.value)
    assert seen == [1, 2, 4, 5]
    # On the table's own (live) cursor: a row updated and another deleted through SQLSetPos.
    run("SELECT n, label FROM pos", SQL_CURSOR_DYNAMIC)
    bind()
    assert _odbc.SQLFetchScroll(handle, SQL_FETCH_ABSOLUTE, 3) == SQL_SUCCESS
    assert number.value == 3
    label.value = b"three"
    label_ind.value = -3  # SQL_NTS
    assert _odbc.SQLSetPos(handle, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE) == SQL_SUCCESS
    assert _odbc.SQLFetchScroll(handle, SQL_FETCH_FIRST, 0) == SQL_SUCCESS
    assert _odbc.SQLSetPos(handle, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE) == SQL_SUCCESS
    run("SELECT n, label FROM pos ORDER BY n", SQL_CURSOR_STATIC)
    bind()
    rows = []
    while _odbc.SQLFetch(handle) != SQL_NO_DATA:
        rows.append((number.value, label.value.decode()))
    _odbc.SQLFreeHandle(3, handle)
    assert rows == [(2, "l2"), (3, "three"), (4, "l4"), (5, "l5")]
