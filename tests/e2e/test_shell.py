"""The ombrix shell as a user meets it: scripts, -c and standard input, every meta-command,
the output modes, errors with their positions and exit statuses, interrupts, and one session
at the prompt through a pseudo-terminal (line editing, history, the progress bar, Ctrl-C).
"""
import json
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest


def _shell_path():
    build = os.environ.get("OMBRIX_BUILD_DIR") or str(pathlib.Path(__file__).resolve().parents[2] / "build")
    path = pathlib.Path(build) / "ombrix"
    if not path.exists():
        pytest.fail(f"the shell is not built at {path}")
    return str(path)


OMBRIX = _shell_path()


def run(*args, stdin=None, check_status=None):
    done = subprocess.run([OMBRIX, *map(str, args)], input=stdin, capture_output=True, text=True, timeout=120)
    if check_status is not None:
        assert done.returncode == check_status, done.stderr
    return done


PEOPLE = """
CREATE TABLE people (ID INTEGER, Name VARCHAR(20), Born DATE, Score FLOAT, PRIMARY KEY (ID));
CREATE INDEX ByName ON people (Name);
INSERT INTO people VALUES (1, 'Ann', '1990-01-02', 1.5);
INSERT INTO people VALUES (2, 'Bob, Jr', NULL, NULL);
INSERT INTO people VALUES (3, '', '2001-12-31', -2);
"""


@pytest.fixture
def db(tmp_path):
    directory = tmp_path / "db"
    directory.mkdir()
    run(directory, stdin=PEOPLE, check_status=0)
    return directory


def test_statements_from_standard_input_a_file_and_c(db, tmp_path):
    script = tmp_path / "q.sql"
    script.write_text("SELECT Name\nFROM people\nWHERE ID = 1;\n")
    by_file = run(db, script, "-m", "csv", check_status=0)
    by_stdin = run(db, "-m", "csv", stdin=script.read_text(), check_status=0)
    by_c = run(db, "-m", "csv", "-c", "SELECT Name FROM people WHERE ID = 1", check_status=0)
    assert by_file.stdout == by_stdin.stdout == by_c.stdout == "Name\nAnn\n"


MODES = {
    "table": (
        "+----+---------+------------+-------+\n"
        "| ID | Name    | Born       | Score |\n"
        "+----+---------+------------+-------+\n"
        "|  1 | Ann     | 1990-01-02 |   1.5 |\n"
        "|  2 | Bob, Jr | NULL       | NULL  |\n"
        "|  3 |         | 2001-12-31 |    -2 |\n"
        "+----+---------+------------+-------+\n"
        "(3 rows)\n"
    ),
    # The engine reads '' as NULL, so the third name is NULL, not the empty text.
    "csv": "ID,Name,Born,Score\n1,Ann,1990-01-02,1.5\n2,\"Bob, Jr\",,\n3,,2001-12-31,-2\n",
    "tabs": "ID\tName\tBorn\tScore\n1\tAnn\t1990-01-02\t1.5\n2\tBob, Jr\t\\N\t\\N\n3\t\\N\t2001-12-31\t-2\n",
}


@pytest.mark.parametrize("mode", ["table", "csv", "tabs"])
def test_output_modes(db, mode):
    done = run(db, "-m", mode, "-c", "SELECT * FROM people", check_status=0)
    expected = MODES[mode]
    if mode == "table":
        # In table mode the third name, NULL, shows as NULL.
        expected = expected.replace("|  3 |         |", "|  3 | NULL    |")
    assert done.stdout == expected


def test_json_lines_and_mode_switches_inside_a_script(db):
    done = run(db, stdin=".mode json\nSELECT ID, Name, Score FROM people;\n.mode\n", check_status=0)
    lines = done.stdout.splitlines()
    assert [json.loads(line) for line in lines[:3]] == [
        {"ID": 1, "Name": "Ann", "Score": 1.5},
        {"ID": 2, "Name": "Bob, Jr", "Score": None},
        {"ID": 3, "Name": None, "Score": -2},
    ]
    assert lines[3] == "json"


def test_tables_schema_and_indexes(db):
    done = run(db, "-c", ".tables", "-c", ".schema people", "-c", ".indexes", check_status=0)
    assert done.stdout == (
        "people\n"
        "CREATE TABLE people (\n"
        "  ID INTEGER,\n"
        "  Name VARCHAR(20),\n"
        "  Born DATE,\n"
        "  Score FLOAT,\n"
        "  PRIMARY KEY (ID)\n"
        ");\n"
        "CREATE INDEX ByName ON people (Name);\n"
        "people: PRIMARY (ID)\n"
        "people: ByName (Name)\n"
    )
    # The schema is SQL the shell reads back: a table made from it has the same schema.
    schema = done.stdout[len("people\n"):done.stdout.index("people: PRIMARY")]
    copy = db.parent / "copy"
    copy.mkdir()
    run(copy, stdin=schema, check_status=0)
    assert run(copy, "-c", ".schema", check_status=0).stdout == schema


@pytest.mark.parametrize(
    "create",
    [
        "CREATE TABLE t (ID AUTOINC, Code CHAR(4) DESCRIPTION 'it''s' NOT NULL DEFAULT 'AB' CHARCASE UPPER,\n"
        "  Amount DECIMAL(10,2) DEFAULT 0 MIN 0 MAX 1000, Stamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
        "  Ok BOOLEAN DEFAULT TRUE, Pic GRAPHIC, B BYTES(4), PRIMARY KEY (Code DESC, ID));\n"
        "CREATE UNIQUE NOCASE INDEX ByAmount ON t (Amount DESC);",
        "CREATE TABLE \"odd name\" (A VARCHAR(10), C INTEGER, B MEMO, PRIMARY KEY (A) TEXT INDEX (A, B)\n"
        "  DESCRIPTION 'notes' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 USER MAJOR VERSION 3 USER MINOR VERSION 2);",
    ],
    ids=["columns", "table-options"],
)
def test_schema_is_sql_that_makes_the_same_table(tmp_path, create):
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    run(first, stdin=create, check_status=0)
    schema = run(first, "-c", ".schema", check_status=0).stdout
    run(second, stdin=schema, check_status=0)
    assert run(second, "-c", ".schema", check_status=0).stdout == schema


def test_export_then_import_round_trip(db, tmp_path):
    target = tmp_path / "people.csv"
    done = run(db, "-c", f".export people {target}", check_status=0)
    assert done.stdout == "3 rows exported\n"
    assert target.read_bytes().splitlines()[0] == b"ID,Name,Born,Score"
    done = run(
        db,
        "-c", "CREATE TABLE copy (ID INTEGER, Name VARCHAR(20), Born DATE, Score FLOAT)",
        "-c", f".import '{target}' copy",
        "-c", "SELECT * FROM copy",
        "-m", "csv",
        check_status=0,
    )
    assert done.stdout.endswith(MODES["csv"])
    # An import error names the engine's code; the table keeps the rows before it.
    bad = tmp_path / "bad.csv"
    bad.write_bytes(b"ID,Name\r\n7,Gus\r\n8,Hal,extra\r\n")
    done = run(db, "-c", f".import {bad} copy", "-c", "SELECT COUNT(*) AS n FROM copy", "-k", "-m", "csv")
    assert done.returncode == 1
    assert "error 11309: An error occurred during the import into the table 'copy' - Invalid number of fields" in done.stderr
    assert done.stdout.endswith("n\n4\n")


def test_backup_verify_repair_and_restore(db, tmp_path):
    backup = tmp_path / "all.bak"
    done = run(db, "-c", f".backup {backup}", check_status=0)
    assert done.stdout == f"1 table backed up to {backup}\n"
    done = run(db, "-c", "DELETE FROM people WHERE ID > 1", "-c", f".restore {backup}",
               "-c", "SELECT COUNT(*) AS n FROM people", "-m", "csv", check_status=0)
    assert done.stdout.endswith("n\n3\n")
    done = run(db, "-c", ".verify", "-c", ".repair people", check_status=0)
    assert "people: ok\n" in done.stdout
    assert "people: no faults found\n" in done.stdout
    # A file that is no backup leaves the database as it was.
    junk = tmp_path / "junk.bak"
    junk.write_bytes(b"not a backup")
    done = run(db, "-c", f".restore {junk}")
    assert done.returncode == 1
    assert "cannot be read as a backup file" in done.stderr
    assert run(db, "-m", "csv", "-c", "SELECT COUNT(*) AS n FROM people").stdout == "n\n3\n"


def test_a_damaged_table_fails_verify_and_repair_mends_it(db):
    # The data file's free-slot chain head (offset 25) points far beyond the slots.
    with open(db / "people.dat", "r+b") as data:
        data.seek(25)
        data.write((0x7FFFFFF0).to_bytes(4, "little"))
    verify = run(db, "-c", ".verify people")
    assert verify.returncode == 1
    assert "people: Invalid next free record pointer" in verify.stdout
    assert "people: faults found (.repair people mends them)\n" in verify.stdout
    repair = run(db, "-c", ".repair people", check_status=0)
    assert "people: repaired\n" in repair.stdout
    assert "people: ok\n" in run(db, "-c", ".verify people", check_status=0).stdout
    assert run(db, "-m", "csv", "-c", "SELECT ID FROM people").stdout == "ID\n1\n2\n3\n"


def test_read_timer_help_and_nullvalue(db, tmp_path):
    inner = tmp_path / "inner.sql"
    inner.write_text(".nullvalue (none)\nSELECT Born FROM people WHERE ID = 2;\n")
    done = run(db, "-c", ".timer on", "-c", f".read {inner}", "-c", ".help", check_status=0)
    assert "| (none) |" in done.stdout
    assert ".import FILE TABLE" in done.stdout and ".backup FILE" in done.stdout
    assert "Time: " in done.stderr


def test_errors_name_the_source_line_column_and_code(db, tmp_path):
    script = tmp_path / "s.sql"
    script.write_text("SELECT 1 AS one FROM people;\n\nSELECT Name,\n  Nope FROM people;\nSELECT 2 AS two FROM people;\n")
    done = run(db, script, "-m", "csv")
    assert done.returncode == 1
    assert done.stderr == (
        f"{script}:4:3: error 11949: SQL parsing error - Expected column name but instead found Nope "
        "in SELECT SQL statement at line 4, column 3\n"
    )
    # The script stopped at the failing statement: the last one never ran.
    assert done.stdout == "one\n1\n1\n1\n"
    # Told to go on, it runs the rest and still ends with status 1.
    done = run(db, script, "-m", "csv", "-k")
    assert done.returncode == 1
    assert done.stdout.endswith("two\n2\n2\n2\n")


def test_a_failing_statement_in_a_script_leaves_the_data_it_did_not_reach(db):
    script = (
        "INSERT INTO people VALUES (4, 'Dan', NULL, NULL);\n"
        "INSERT INTO people VALUES (1, 'Duplicate', NULL, NULL);\n"
        "INSERT INTO people VALUES (5, 'Eve', NULL, NULL);\n"
    )
    done = run(db, stdin=script)
    assert done.returncode == 1
    assert done.stderr.startswith("stdin:2:1: error 9729: ")
    assert run(db, "-m", "csv", "-c", "SELECT ID FROM people").stdout == "ID\n1\n2\n3\n4\n"


@pytest.mark.parametrize(
    "args, status, message",
    [
        (["--mode", "xml", "DB"], 2, "unknown output mode xml"),
        (["--bogus", "DB"], 2, "unknown option --bogus"),
        ([], 2, "usage: ombrix"),
        (["DB", "-c"], 2, "-c needs a value"),
        (["MISSING", "-c", "SELECT 1 FROM t"], 2, "does not exist (create it first"),
        (["DB", "-c", ".frobnicate"], 1, "-c:1:1: error: unknown command .frobnicate"),
        (["DB", "-c", ".import only-one"], 1, "usage: .import FILE TABLE"),
        (["DB", "-c", ".schema nope"], 1, "no table named nope"),
        (["DB", "-c", ".read DB"], 1, "cannot read"),
        (["DB", "DB"], 2, "cannot read"),
        (["DB", "-c", "SELECT * FROM nope"], 1, "error 11010: Table or backup file 'nope' does not exist"),
        (["--dsn", "NoSuchSource", "-c", "SELECT 1"], 2, "no data source named NoSuchSource"),
    ],
)
def test_exit_statuses(db, args, status, message):
    args = [a.replace("DB", str(db)) if "DB" in a else str(db.parent / "missing") if a == "MISSING" else a
            for a in args]
    done = run(*args)
    assert done.returncode == status
    assert message in done.stderr


def test_data_sources_through_odbc_ini(odbc_config_dir):
    # OmbrixMemory opens the in-memory database; OmbrixStored is read-only.
    done = run("--dsn", "OmbrixMemory", "-m", "csv",
               "-c", "CREATE TABLE t (A INTEGER)", "-c", "INSERT INTO t VALUES (7)", "-c", "SELECT A FROM t",
               check_status=0)
    assert done.stdout == "A\n7\n"
    done = run("--dsn", "OmbrixStored", "-c", "CREATE TABLE t (A INTEGER)")
    assert done.returncode == 1
    assert "read-only" in done.stderr


def test_the_engine_settings_are_the_drivers(tmp_path, odbc_config_dir):
    # A lock file name set for the driver is the shell's too, so both lock the same file.
    config = tmp_path / "config"
    config.mkdir()
    driver = (odbc_config_dir / "odbcinst.ini").read_text()
    (config / "odbcinst.ini").write_text(driver + "LockFileName=shared.lck\n")
    directory = tmp_path / "db"
    directory.mkdir()
    env = dict(os.environ, ODBCSYSINI=str(config), ODBCINSTINI="odbcinst.ini")
    done = subprocess.run([OMBRIX, str(directory), "-c", "CREATE TABLE t (A INTEGER)"], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert (directory / "shared.lck").exists()
    assert not (directory / "ombrix.lck").exists()


def _big_database(directory, doublings):
    directory.mkdir()
    script = "CREATE TABLE b (ID AUTOINC, V INTEGER, S VARCHAR(40));\n"
    script += "INSERT INTO b (V, S) VALUES (1, 'some text for the row');\n"
    script += "INSERT INTO b (V, S) SELECT V + 1, S FROM b;\n" * doublings
    run(directory, stdin=script, check_status=0)
    return directory


# Large enough that an UPDATE of every row is still running when the interrupt comes.
@pytest.fixture(scope="module")
def big(tmp_path_factory):
    return _big_database(tmp_path_factory.mktemp("big") / "db", 19)


def _sum(directory):
    return run(directory, "-m", "csv", "-c", "SELECT SUM(V) AS s, COUNT(*) AS n FROM b").stdout


def test_no_progress_bar_when_standard_error_is_not_a_terminal(big, tmp_path):
    done = run(big, "-c", f".export b {tmp_path / 'b.csv'}", check_status=0)
    assert done.stderr == ""


def _interrupt_after(args, seconds):
    process = subprocess.Popen([OMBRIX, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(seconds)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=120)
    return process.returncode, out, err


def test_an_interrupted_update_rolls_back(big):
    before = _sum(big)
    status, out, err = _interrupt_after([big, "-c", "UPDATE b SET V = V + 1"], 1.0)
    assert status == 130, err
    assert "interrupted: the statement was rolled back" in err
    assert _sum(big) == before


def test_an_interrupted_statement_in_the_users_transaction_rolls_the_transaction_back(big):
    before = _sum(big)
    status, out, err = _interrupt_after(
        [big, "-c", "START TRANSACTION", "-c", "DELETE FROM b WHERE ID = 1", "-c", "UPDATE b SET V = V + 1"], 1.0)
    assert status == 130, err
    assert "the open transaction was rolled back" in err
    assert _sum(big) == before


def test_leaving_with_an_open_transaction_commits_nothing(db):
    done = run(db, "-c", "START TRANSACTION", "-c", "DELETE FROM people WHERE ID = 1", check_status=0)
    assert "warning: the open transaction was rolled back" in done.stderr
    assert run(db, "-m", "csv", "-c", "SELECT ID FROM people").stdout == "ID\n1\n2\n3\n"


def test_an_interrupted_import_stops_between_records(big, tmp_path):
    source = tmp_path / "b.csv"
    run(big, "-c", f".export b {source}", check_status=0)
    total = len(source.read_bytes().splitlines()) - 1
    run(big, "-c", "CREATE TABLE c (ID INTEGER, V INTEGER, S VARCHAR(40))", check_status=0)
    status, out, err = _interrupt_after([big, "-c", f".import {source} c"], 1.0)
    assert status == 130, err
    assert "the import stopped between two records" in err
    counts = run(big, "-m", "csv", "-c",
                 "SELECT COUNT(*) AS n, COUNT(S) AS s, COUNT(V) AS v FROM c").stdout.splitlines()[1].split(",")
    n, with_text, with_value = map(int, counts)
    assert 0 < n < total
    # Every record that arrived is whole.
    assert with_text == with_value == n
    run(big, "-c", "DROP TABLE c", check_status=0)


def test_the_prompt_edits_recalls_draws_progress_and_survives_ctrl_c(tmp_path):
    import pexpect  # python3-pexpect (scripts/install-deps.sh)
    # Big enough that the UPDATE below runs well past the bar's delay on a fast machine, so
    # that the bar is drawn and the interrupt arrives while the statement is still running.
    doublings = 19
    directory = _big_database(tmp_path / "db", doublings)
    below_three = rf"\| +{doublings + 1} \|"  # rows with V < 3: the first one and one per doubling
    before = _sum(directory)
    env = dict(os.environ, OMBRIX_HISTORY=str(tmp_path / "history"), TERM="xterm")
    shell = pexpect.spawn(OMBRIX, [str(directory)], env=env, encoding="utf-8", timeout=30, dimensions=(24, 100))
    try:
        shell.expect("ombrix> ")
        # A statement over two lines; the first is mended with the cursor keys before Enter:
        # "SELECT COUNT(*) AS m" becomes "... AS n" (two steps left, delete, type, back to the end).
        shell.send("SELECT COUNT(*) AS mx")
        shell.send("\x1b[D\x1b[D\x1b[3~n\x05\x08\r")
        shell.expect(r"\.\.\.> ")
        shell.send("FROM b WHERE V < 3;\r")
        shell.expect(r"\| n +\|")
        shell.expect(below_three)
        shell.expect("ombrix> ")
        # The whole statement comes back with the up arrow and runs again.
        shell.send("\x1b[A\r")
        shell.expect(r"\| n +\|")
        shell.expect(below_three)
        shell.expect("ombrix> ")
        # Ctrl-C at the prompt drops the line being typed.
        shell.send("SELECT nothing")
        shell.sendintr()
        shell.expect("ombrix> ")
        # A long statement draws its bar; Ctrl-C stops it, the bar is cleared and the statement rolled back.
        shell.send("UPDATE b SET V = V + 1;\r")
        shell.expect(r"UPDATE b \[#+\.+\] +\d+%")
        shell.sendintr()
        shell.expect(r"\r\x1b\[K")
        shell.expect("interrupted: the statement was rolled back")
        shell.expect("ombrix> ")
        # The shell goes on.
        shell.send("SELECT SUM(V) AS s FROM b;\r")
        shell.expect(r"\(1 row\)")
        shell.expect("ombrix> ")
        shell.send(".quit\r")
        shell.expect(pexpect.EOF)
    finally:
        shell.close()
    assert shell.exitstatus == 0
    assert _sum(directory) == before
    # The mended two-line statement was kept in the history file as one entry (libedit
    # writes blanks and line feeds as octal escapes).
    assert (tmp_path / "history").stat().st_mode & 0o777 == 0o600
    history = (tmp_path / "history").read_text().splitlines()
    assert "SELECT\\040COUNT(*)\\040AS\\040n\\012FROM\\040b\\040WHERE\\040V\\040<\\0403;" in history
