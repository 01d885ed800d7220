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
