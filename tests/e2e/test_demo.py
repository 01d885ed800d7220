"""The first run: the demo of `make run` ends with its output and exit status 0."""
import os
import pathlib
import subprocess


def test_the_demo_runs_through_every_client(tmp_path):
    root = pathlib.Path(__file__).resolve().parents[2]
    build = pathlib.Path(os.environ.get("OMBRIX_BUILD_DIR", root / "build"))
    # The demo writes its own ini files and database; a copy of the built programs keeps it
    # away from the build directory the other tests use.
    for name in ("libombrixodbc.so", "ombrix"):
        (tmp_path / name).symlink_to(build / name)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ODBC")}
    result = subprocess.run(["bash", str(root / "scripts" / "run-demo.sh"), str(tmp_path)],
                            capture_output=True, text=True, env=env, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    out = result.stdout
    # The same revenue table through isql, pandas and the shell's own query.
    assert "8 rows fetched" in out
    assert out.count("16887.17") == 2
    assert "Orders: ok" in out
    assert "CREATE INDEX ByCustomer ON Orders (Customer);" in out
