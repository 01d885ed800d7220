"""Catalog functions as pyodbc (default settings) calls them through unixODBC: rows, column
names and order, search patterns with escapes."""
import pytest

from conftest import DRIVER_NAME


@pytest.fixture()
def catalog(tmp_path):
    return str(tmp_path)


@pytest.fixture()
def cnxn(pyodbc, catalog):
    connection = pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName={catalog}/", autocommit=True)
    cursor = connection.cursor()
    cursor.execute(
        "CREATE TABLE orders (a INTEGER, b VARCHAR(10), name VARCHAR(30), NOTE MEMO, qty SMALLINT DEFAULT 7, "
        "price DECIMAL(10,2), at TIMESTAMP, PRIMARY KEY (a, b))"
    )
    cursor.execute("CREATE INDEX d ON orders (name DESC)")
    cursor.execute("CREATE UNIQUE INDEX byat ON orders (at)")
    cursor.execute("CREATE TABLE order_x (id INTEGER)")
    cursor.execute("CREATE TABLE orderXx (id INTEGER)")
    cursor.execute("CREATE TABLE plain (n INTEGER, nm VARCHAR(5), other FLOAT)")
    for k in range(3):
        cursor.execute(
            "INSERT INTO orders (a, b, name, at) VALUES (?, ?, ?, ?)", k, f"b{k}", f"n{k}", f"2024-01-0{k + 1} 10:00:00"
        )
    yield connection
    connection.close()


def names(rows, column):
    return [getattr(row, column) for row in rows]


TABLES_COLUMNS = ["table_cat", "table_schem", "table_name", "table_type", "remarks"]


# Names order without regard to case ("_" sorts after the letters).
ALL_TABLES = ["orderXx", "order_x", "orders", "plain"]


def test_tables_lists_every_table_ordered_by_name(cnxn, catalog):
    cursor = cnxn.cursor()
    rows = cursor.tables().fetchall()
    assert [d[0] for d in cursor.description] == TABLES_COLUMNS
    assert names(rows, "table_name") == ALL_TABLES
    assert {(r.table_cat, r.table_schem, r.table_type, r.remarks) for r in rows} == {(catalog, None, "TABLE", None)}


@pytest.mark.parametrize(
    "pattern, expected",
    [
        ("order%", ["orderXx", "order_x", "orders"]),
        ("ORDER_", ["orders"]),
        ("order_x", ["orderXx", "order_x"]),
        ("order\\_x", ["order_x"]),  # the escape makes "_" literal
        ("order\\_X", ["order_x"]),
        ("order%x", ["orderXx", "order_x"]),
        ("plain%", ["plain"]),  # a trailing "%" matches the empty rest
        ("plain%%", []),  # two do not
        ("pl%n", ["plain"]),
        ("p_ain", ["plain"]),
        ("%", ALL_TABLES),
        ("nothing%", []),
    ],
)
def test_tables_patterns_and_escapes(cnxn, pattern, expected):
    assert names(cnxn.cursor().tables(table=pattern).fetchall(), "table_name") == expected


@pytest.mark.parametrize(
    "types, expected",
    [("VIEW", 0), ("'TABLE','VIEW'", 4), ("table", 4), ("SYSTEM TABLE,VIEW", 0)],
)
def test_tables_by_type(cnxn, types, expected):
    assert len(cnxn.cursor().tables(tableType=types).fetchall()) == expected


def test_tables_special_enumerations(cnxn, catalog):
    cursor = cnxn.cursor()
    assert [tuple(r) for r in cursor.tables(catalog="%", schema="", table="").fetchall()] == [
        (catalog, None, None, None, None)
    ]
    assert cursor.tables(catalog="", schema="%", table="").fetchall() == []
    assert [tuple(r) for r in cursor.tables(catalog="", schema="", table="", tableType="%").fetchall()] == [
        (None, None, None, "TABLE", None)
    ]
    # Another catalog is never searched.
    assert cursor.tables(catalog=catalog + "x").fetchall() == []
    assert names(cursor.tables(catalog=catalog).fetchall(), "table_name") == ALL_TABLES


COLUMNS_COLUMNS = [
    "table_cat", "table_schem", "table_name", "column_name", "data_type", "type_name", "column_size",
    "buffer_length", "decimal_digits", "num_prec_radix", "nullable", "remarks", "column_def", "sql_data_type",
    "sql_datetime_sub", "char_octet_length", "ordinal_position", "is_nullable",
]


def test_columns_of_a_table(cnxn, pyodbc):
    cursor = cnxn.cursor()
    rows = cursor.columns(table="orders").fetchall()
    assert [d[0] for d in cursor.description] == COLUMNS_COLUMNS
    assert [tuple(r) for r in rows] == [
        (None, None, "orders", "a", 4, "INTEGER", 10, 4, None, None, 1, None, None, 4, None, None, 1, "YES"),
        (None, None, "orders", "b", 12, "VARCHAR", 10, 10, None, None, 1, None, None, 12, None, 10, 2, "YES"),
        (None, None, "orders", "name", 12, "VARCHAR", 30, 30, None, None, 1, None, None, 12, None, 30, 3, "YES"),
        (None, None, "orders", "NOTE", -1, "LONGVARCHAR", 2147483647, 2147483647, None, None, 1, None, None, -1,
         None, None, 4, "YES"),
        (None, None, "orders", "qty", 5, "SMALLINT", 5, 2, None, None, 1, None, "7", 5, None, None, 5, "YES"),
        (None, None, "orders", "price", 2, "DECIMAL", 20, 19, 2, 10, 1, None, None, 2, None, None, 6, "YES"),
        (None, None, "orders", "at", 93, "TIMESTAMP", 22, 16, 3, None, 1, None, None, 9, 3, None, 7, "YES"),
    ]


def test_columns_pattern_ignores_case_and_keeps_field_numbers(cnxn):
    rows = cnxn.cursor().columns(table="orders", column="N%").fetchall()
    assert [(r.column_name, r.ordinal_position) for r in rows] == [("name", 3), ("NOTE", 4)]
    rows = cnxn.cursor().columns(table="p%", column="n_").fetchall()
    assert [(r.table_name, r.column_name) for r in rows] == [("plain", "nm")]


def test_columns_over_several_tables_in_table_then_position_order(cnxn):
    rows = cnxn.cursor().columns(table="order%", column="%").fetchall()
    assert [(r.table_name, r.ordinal_position) for r in rows][:4] == [
        ("orderXx", 1), ("order_x", 1), ("orders", 1), ("orders", 2)
    ]
    assert len(rows) == 9


STATISTICS_COLUMNS = [
    "table_cat", "table_schem", "table_name", "non_unique", "index_qualifier", "index_name", "type",
    "ordinal_position", "column_name", "asc_or_desc", "cardinality", "pages", "filter_condition",
]


def test_statistics_primary_descending_and_unique_indexes(cnxn):
    cursor = cnxn.cursor()
    rows = cursor.statistics("orders").fetchall()
    assert [d[0] for d in cursor.description] == STATISTICS_COLUMNS
    assert [tuple(r) for r in rows] == [
        (None, None, "orders", 0, "orders", "Primary", 3, 1, "a", "A", 3, None, None),
        (None, None, "orders", 0, "orders", "Primary", 3, 2, "b", "A", 3, None, None),
        (None, None, "orders", 0, "orders", "byat", 3, 1, "at", "A", 3, None, None),
        (None, None, "orders", 1, "orders", "d", 3, 1, "name", "D", 0, None, None),
    ]
    unique = cursor.statistics("orders", unique=True).fetchall()
    assert [(r.index_name, r.ordinal_position) for r in unique] == [("Primary", 1), ("Primary", 2), ("byat", 1)]


def test_primary_keys(cnxn):
    cursor = cnxn.cursor()
    rows = cursor.primaryKeys("orders").fetchall()
    assert [d[0] for d in cursor.description] == [
        "table_cat", "table_schem", "table_name", "column_name", "key_seq", "pk_name"
    ]
    assert [tuple(r) for r in rows] == [(None, None, "orders", "a", 1, None), (None, None, "orders", "b", 2, None)]
    # A name, not a pattern; a table without a declared key has the record ID as its key.
    assert cnxn.cursor().primaryKeys("order%").fetchall() == []
    assert [r.column_name for r in cnxn.cursor().primaryKeys("PLAIN").fetchall()] == ["RecordID"]


def test_special_columns_best_row_id(cnxn):
    cursor = cnxn.cursor()
    rows = cursor.rowIdColumns("orders").fetchall()
    assert [d[0] for d in cursor.description] == [
        "scope", "column_name", "data_type", "type_name", "column_size", "buffer_length", "decimal_digits",
        "pseudo_column",
    ]
    assert [(r.scope, r.column_name, r.data_type, r.pseudo_column) for r in rows] == [(1, "a", 4, 1), (1, "b", 12, 1)]
    assert [(r.column_name, r.pseudo_column) for r in cnxn.cursor().rowIdColumns("plain").fetchall()] == [
        ("RecordID", 2)
    ]
    assert cnxn.cursor().rowVerColumns("orders").fetchall() == []
    assert cnxn.cursor().rowIdColumns("orders", nullable=False).fetchall() == []


def test_foreign_keys_and_procedures_are_empty_results(cnxn):
    cursor = cnxn.cursor()
    assert cursor.foreignKeys(table="orders").fetchall() == []
    assert len(cursor.description) == 14
    assert cursor.procedures().fetchall() == []
    assert [d[0] for d in cursor.description][:3] == ["procedure_cat", "procedure_schem", "procedure_name"]
    assert cursor.procedureColumns().fetchall() == []
    assert len(cursor.description) == 19


TYPE_INFO_COLUMNS = [
    "type_name", "data_type", "column_size", "literal_prefix", "literal_suffix", "create_params", "nullable",
    "case_sensitive", "searchable", "unsigned_attribute", "fixed_prec_scale", "auto_unique_value",
    "local_type_name", "minimum_scale", "maximum_scale", "sql_data_type", "sql_datetime_sub", "num_prec_radix",
    "interval_precision",
]


def test_type_info_all_types(cnxn, pyodbc):
    cursor = cnxn.cursor()
    rows = cursor.getTypeInfo().fetchall()
    assert [d[0] for d in cursor.description] == TYPE_INFO_COLUMNS
    assert len(rows) == 17
    data_types = [r.data_type for r in rows]
    assert data_types == sorted(data_types)
    by_name = {r.type_name: r for r in rows}
    assert tuple(by_name["VARCHAR"])[:9] == ("VARCHAR", 12, 512, '"', '"', "length", 1, 1, 3)
    assert (by_name["GUID"].column_size, by_name["GUID"].data_type) == (36, pyodbc.SQL_GUID)
    assert (by_name["AUTOINC"].auto_unique_value, by_name["INTEGER"].auto_unique_value) == (1, 0)
    decimal = by_name["DECIMAL"]
    assert (decimal.fixed_prec_scale, decimal.num_prec_radix, decimal.unsigned_attribute) == (1, 10, 0)
    assert (by_name["TIMESTAMP"].sql_data_type, by_name["TIMESTAMP"].sql_datetime_sub) == (9, 3)
    assert by_name["BOOLEAN"].unsigned_attribute is None


def test_type_info_of_one_type(cnxn, pyodbc):
    cursor = cnxn.cursor()
    assert [r.type_name for r in cursor.getTypeInfo(pyodbc.SQL_INTEGER).fetchall()] == ["INTEGER", "AUTOINC"]
    assert [r.type_name for r in cursor.getTypeInfo(pyodbc.SQL_LONGVARCHAR).fetchall()] == ["LONGVARCHAR"]
    assert [(r.type_name, r.column_size) for r in cursor.getTypeInfo(pyodbc.SQL_CHAR).fetchall()] == [("CHAR", 512)]
    with pytest.raises(pyodbc.Error, match="HY004"):
        cursor.getTypeInfo(pyodbc.SQL_WCHAR)


def test_catalog_results_follow_one_another_on_one_cursor(cnxn):
    cursor = cnxn.cursor()
    first = cursor.tables(table="plain").fetchone()
    assert first.table_name == "plain"
    cursor.columns(table="plain")
    assert [r.column_name for r in cursor.fetchall()] == ["n", "nm", "other"]
    # Ordinary queries after a catalog result read the user's catalog again.
    assert cursor.execute("SELECT COUNT(*) FROM orders").fetchone()[0] == 3


def test_memory_catalog_never_lists_its_own_result_table(pyodbc):
    connection = pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName=Memory", autocommit=True)
    try:
        cursor = connection.cursor()
        cursor.execute("DROP TABLE IF EXISTS catmem")
        cursor.execute("CREATE TABLE catmem (k INTEGER)")
        listed = names(cursor.tables().fetchall(), "table_name")
        assert "catmem" in listed
        # The rows being read live in a table of this same database, named by a number.
        assert not [name for name in listed if name.isdigit()]
        cursor.execute("DROP TABLE catmem")
    finally:
        connection.close()


def test_catalog_calls_inside_a_transaction_leave_it_to_the_application(pyodbc, catalog, cnxn):
    connection = pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName={catalog}/", autocommit=False)
    try:
        cursor = connection.cursor()
        cursor.execute("INSERT INTO plain (n) VALUES (1)")
        assert names(cursor.tables(table="plain").fetchall(), "table_name") == ["plain"]
        assert [r.column_name for r in cursor.columns(table="plain").fetchall()] == ["n", "nm", "other"]
        connection.rollback()
        assert cursor.execute("SELECT COUNT(*) FROM plain").fetchone()[0] == 0
    finally:
        connection.close()


def test_descriptions_required_columns_and_an_unreadable_table(pyodbc, catalog, cnxn):
    cursor = cnxn.cursor()
    cursor.execute(
        "CREATE TABLE described (k INTEGER DESCRIPTION 'the key' NOT NULL, s VARCHAR(5), DESCRIPTION 'Kept rows')"
    )
    cursor.execute("CREATE TABLE secret (k INTEGER, ENCRYPTED WITH 'pw')")
    other = pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName={catalog}/", autocommit=True)
    try:
        listing = {r.table_name: r.remarks for r in other.cursor().tables().fetchall()}
        # The encrypted table's description cannot be read without its password: no remarks.
        assert (listing["described"], listing["secret"]) == ("Kept rows", None)
        rows = other.cursor().columns(table="described").fetchall()
        assert [(r.column_name, r.remarks, r.nullable, r.is_nullable) for r in rows] == [
            ("k", "the key", 0, "NO"), ("s", None, 1, "YES")
        ]
        with pytest.raises(pyodbc.Error) as failure:
            other.cursor().columns(table="secret")
        assert "secret" in str(failure.value) and "10498" in str(failure.value)
    finally:
        other.close()
