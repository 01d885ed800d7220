"""The driver as applications meet it through unixODBC."""
import subprocess

import pytest

from conftest import DRIVER_NAME, MESSAGE_PREFIX, run_isql


def test_driver_is_registered_in_the_project_configuration():
    out = subprocess.run(["odbcinst", "-q", "-d"], capture_output=True, text=True, timeout=30).stdout
    assert f"[{DRIVER_NAME}]" in out


def test_pyodbc_lists_the_driver(pyodbc):
    assert DRIVER_NAME in pyodbc.drivers()


def test_a_failure_comes_back_as_the_drivers_diagnostic(pyodbc):
    # The driver manager loads the library, allocates its environment and a connection,
    # and hands the connection request to it; the answer is the driver's own record, with
    # the driver's native error for an error it detects itself.
    with pytest.raises(pyodbc.Error) as caught:
        pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}}", timeout=5)
    state, message = caught.value.args[0], caught.value.args[1]
    assert state == "IM007"
    assert MESSAGE_PREFIX + "No data source or driver specified; dialog prohibited" in message
    assert "(11047)" in message


def test_isql_shows_an_engine_error_with_its_code():
    code, output = run_isql("-v", "OmbrixMissing")
    assert code != 0
    # isql asks for ODBC 2 behaviour, so the driver manager shows the state in its 2.x form.
    assert "[S0002]" in output
    assert MESSAGE_PREFIX + "OMBRIX Engine Error # 11010" in output


def test_an_unknown_data_source_is_the_driver_managers_answer(pyodbc):
    with pytest.raises(pyodbc.Error) as caught:
        pyodbc.connect("DSN=NoSuchSource", timeout=5)
    assert caught.value.args[0] == "IM002"
