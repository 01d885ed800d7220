#!/usr/bin/env bash
# Registers the freshly built driver and a demo data source in project-local ini files and
# shows unixODBC's own tools loading it.
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
driver="$root/$build_dir/libombrixodbc.so"
conf="$root/$build_dir/odbc"
mkdir -p "$conf" "$root/$build_dir/demo-db"

cat > "$conf/odbcinst.ini" <<INI
[OMBRIX 4 ODBC Driver]
Description=OMBRIX 4 ODBC Driver
Driver=$driver
Setup=$driver
INI
cat > "$conf/odbc.ini" <<INI
[ODBC Data Sources]
OmbrixDemo=OMBRIX 4 ODBC Driver

[OmbrixDemo]
Driver=OMBRIX 4 ODBC Driver
Description=OMBRIX demo data source
ConnectionType=Local
CatalogName=$root/$build_dir/demo-db/
INI
export ODBCSYSINI="$conf" ODBCINSTINI=odbcinst.ini ODBCINI="$conf/odbc.ini"

echo "== Driver library exports (nm -D --defined-only)"
nm -D --defined-only "$driver" | awk '{print $3}' | sort | paste - - - -
echo
echo "== unixODBC sees the driver (odbcinst -q -d) and the data source (odbcinst -q -s)"
odbcinst -q -d
odbcinst -q -s
echo
echo "== isql -v OmbrixDemo"
echo "   The driver manager loads the driver, allocates its environment and a connection"
echo "   and passes the connect request on; connecting is not built yet, so the answer is"
echo "   the driver's own diagnostic:"
isql -v OmbrixDemo </dev/null || true
echo
echo "== pyodbc through the same driver manager"
/usr/bin/python3 - <<'PY'
import pyodbc
print("drivers:", pyodbc.drivers())
try:
    pyodbc.connect("DSN=OmbrixDemo", timeout=5)
except pyodbc.Error as error:
    print("connect ->", error.args[0], error.args[1])
PY
