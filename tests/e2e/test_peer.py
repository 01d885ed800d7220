"""The same workload through SQLite's ODBC driver and through ours gives the same rows, as far
as the two type systems agree; and pandas reads a query of every type through ours."""
import datetime
import decimal
import os
import warnings

import pytest

from conftest import DRIVER_NAME

PEER_DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"

# Column name, our type, the peer's type.
COLUMNS = [
    ("id", "INTEGER", "INTEGER"),
    ("s", "VARCHAR(40)", "VARCHAR(40)"),
    ("d", "DATE", "DATE"),
    ("t", "TIME", "TIME"),
    ("ts", "TIMESTAMP", "TIMESTAMP"),
    ("b", "BOOLEAN", "BIT"),
    ("si", "SMALLINT", "SMALLINT"),
    ("f", "FLOAT", "DOUBLE"),
    ("n", "DECIMAL(12,3)", "NUMERIC(12,3)"),
    ("big", "LARGEINT", "BIGINT"),
    ("bl", "BLOB", "BLOB"),
    ("memo", "MEMO", "TEXT"),
]

ROWS = [
    (1, "text é", datetime.date(2024, 1, 31), datetime.time(10, 15, 7), datetime.datetime(2001, 2, 3, 4, 5, 6),
     True, -12, 2.5, decimal.Decimal("123.456"), 9000000000, b"\x00\x01blob", "a memo"),
    (2, "x" * 40, datetime.date(1, 1, 1), datetime.time(0, 0, 0), datetime.datetime(1999, 12, 31, 23, 59, 59),
     False, 32767, -1.0e-5, decimal.Decimal("-999999999.999"), -9223372036854775807, b"\xff" * 300, "m" * 5000),
    (3, "O'Brien; DROP", datetime.date(9999, 12, 31), datetime.time(23, 59, 59), datetime.datetime(2024, 2, 29),
     True, -32768, 1.0e300, decimal.Decimal("0.001"), 0, bytes(range(256)), "line\nbreak"),
    (4, None, None, None, None, None, None, None, None, None, None, None),
]


def run_workload(connection, type_index):
    cursor = connection.cursor()
    cursor.execute("CREATE TABLE peer (" + ", ".join(f"{c[0]} {c[type_index]}" for c in COLUMNS) + ")")
    marks = ", ".join("?" for _ in COLUMNS)
    for row in ROWS:
        cursor.execute(f"INSERT INTO peer VALUES ({marks})", *row)
    cursor.execute("SELECT " + ", ".join(c[0] for c in COLUMNS) + " FROM peer ORDER BY id")
    return [tuple(row) for row in cursor.fetchall()]


def comparable(value):
    """One form for values the two drivers hand out in different Python types."""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if isinstance(value, (float, decimal.Decimal)):
        return decimal.Decimal(repr(float(value)) if isinstance(value, float) else value).normalize()
    return value


@pytest.mark.skipif(not os.path.exists(PEER_DRIVER), reason="SQLite ODBC driver not installed")
def test_same_rows_as_the_sqlite_driver(pyodbc, tmp_path):
    peer = pyodbc.connect(f"DRIVER={PEER_DRIVER};Database={tmp_path / 'peer.db'}", autocommit=True)
    ours = pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName={tmp_path}/", autocommit=True)
    try:
        peer_rows = run_workload(peer, 2)
        our_rows = run_workload(ours, 1)
    finally:
        peer.close()
        ours.close()
    assert len(our_rows) == len(ROWS)
    for ours_row, peer_row, given in zip(our_rows, peer_rows, ROWS):
        assert [comparable(v) for v in ours_row] == [comparable(v) for v in peer_row]
        # And both give back what was put in.
        assert [comparable(v) for v in ours_row] == [comparable(v) for v in given]


def test_pandas_reads_every_type(pyodbc, tmp_path):
    pandas = pytest.importorskip("pandas")
    connection = pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName={tmp_path}/", autocommit=True)
    try:
        run_workload(connection, 1)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)  # pandas prefers SQLAlchemy connections
            frame = pandas.read_sql("SELECT * FROM peer WHERE id < 4 ORDER BY id", connection)
    finally:
        connection.close()
    assert list(frame.columns) == [c[0] for c in COLUMNS]
    assert frame.shape == (3, len(COLUMNS))
    assert str(frame["id"].dtype) == "int64"
    assert str(frame["f"].dtype) == "float64"
    assert str(frame["ts"].dtype) == "datetime64[ns]"
    assert frame["ts"].tolist() == [pandas.Timestamp(r[4]) for r in ROWS[:3]]
    assert frame["s"].tolist() == [r[1] for r in ROWS[:3]]
    assert frame["n"].tolist() == [float(r[8]) for r in ROWS[:3]]  # read_sql makes decimals floats
    assert frame["big"].tolist() == [r[9] for r in ROWS[:3]]
    assert [bytes(v) for v in frame["bl"]] == [r[10] for r in ROWS[:3]]
    assert frame["memo"].tolist() == [r[11] for r in ROWS[:3]]
    assert frame["d"].tolist() == [r[2] for r in ROWS[:3]]
    assert frame["b"].tolist() == [r[5] for r in ROWS[:3]]
