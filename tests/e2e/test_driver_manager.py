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
    # and hands the connection request to it; the answer is the driver's own record.
    with pytest.raises(pyodbc.Error) as caught:
        pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};CatalogName=Memory", timeout=5)
    state, message = caught.value.args[0], caught.value.args[1]
    assert state == "IM001"
    assert MESSAGE_PREFIX + "Driver does not support this function" in message
    assert "(11047)" in message


def test_isql_reaches_the_driver_through_a_data_source():
    code, output = run_isql("-v", "OmbrixDemo")
    assert code != 0
    assert "[IM001]" in output
    assert MESSAGE_PREFIX + "Driver does not support this function" in output


def test_an_unknown_data_source_is_the_driver_managers_answer(pyodbc):
    with pytest.raises(pyodbc.Error) as caught:
        pyodbc.connect("DSN=NoSuchSource", timeout=5)
    assert caught.value.args[0] == "IM002"
