"""Applications' view of the driver: real clients through unixODBC's driver manager.

Each test session writes its own odbcinst.ini and odbc.ini into a temporary directory and
points unixODBC at them (ODBCSYSINI, ODBCINI), so the machine's own files are never read
or touched.
"""
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

DRIVER_NAME = "OMBRIX 4 ODBC Driver"
MESSAGE_PREFIX = "[Quorlan Software][OMBRIX] "


def _driver_path():
    """The built driver library (OMBRIX_DRIVER, else build/libombrixodbc.so)."""
    path = os.environ.get("OMBRIX_DRIVER")
    if not path:
        path = str(pathlib.Path(__file__).resolve().parents[2] / "build" / "libombrixodbc.so")
    if not os.path.exists(path):
        pytest.exit(f"driver library not found at {path}; build first or set OMBRIX_DRIVER", 2)
    os.environ["OMBRIX_DRIVER"] = path
    return path


_CONFIG_DIR = pathlib.Path(tempfile.mkdtemp(prefix="ombrix-odbc-"))


def _write_config():
    driver = _driver_path()
    (_CONFIG_DIR / "odbcinst.ini").write_text(
        f"[{DRIVER_NAME}]\nDescription={DRIVER_NAME}\nDriver={driver}\nSetup={driver}\n"
    )
    demo = _CONFIG_DIR / "demo"
    demo.mkdir(exist_ok=True)
    sources = {
        "OmbrixDemo": {"Description": "OMBRIX test data source", "CatalogName": f"{demo}/"},
        "OmbrixMemory": {"CatalogName": "Memory"},
        "OmbrixMissing": {"CatalogName": str(_CONFIG_DIR / "no-such-directory")},
        "OmbrixStored": {"CatalogName": str(demo), "LockRetryCount": "3", "ReadOnly": "True"},
        "OmbrixBlank": {"CatalogName": ""},
    }
    text = "[ODBC Data Sources]\n" + "".join(f"{name}={DRIVER_NAME}\n" for name in sources)
    for name, values in sources.items():
        text += f"\n[{name}]\nDriver={DRIVER_NAME}\n" + "".join(f"{k}={v}\n" for k, v in values.items())
    (_CONFIG_DIR / "odbc.ini").write_text(text)
    os.environ["ODBCSYSINI"] = str(_CONFIG_DIR)
    os.environ["ODBCINSTINI"] = "odbcinst.ini"
    os.environ["ODBCINI"] = str(_CONFIG_DIR / "odbc.ini")


# unixODBC reads these variables when it loads its configuration, so they are set before
# any test imports pyodbc.
_write_config()


def pytest_unconfigure(config):
    shutil.rmtree(_CONFIG_DIR, ignore_errors=True)


@pytest.fixture(scope="session")
def odbc_config_dir():
    return _CONFIG_DIR


@pytest.fixture(scope="session")
def demo_catalog():
    """The directory the OmbrixDemo and OmbrixStored data sources open."""
    return _CONFIG_DIR / "demo"


@pytest.fixture(scope="session")
def pyodbc():
    import pyodbc as module

    return module


def run_isql(*args, input_text=""):
    """Runs unixODBC's isql with the test configuration and answers (code, output)."""
    result = subprocess.run(
        ["isql", *args], input=input_text, capture_output=True, text=True, timeout=60, env=os.environ.copy()
    )
    return result.returncode, result.stdout + result.stderr
