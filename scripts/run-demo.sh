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
echo "   The driver manager loads the driver, which connects to the data source's catalog"
echo "   directory (SQL statements are not built yet, so the session ends at once):"
isql -v OmbrixDemo </dev/null
echo
echo "== pyodbc through the same driver manager"
/usr/bin/python3 - <<'PY'
import pyodbc
print("drivers:", pyodbc.drivers())
for text in ("DSN=OmbrixDemo",
             "DRIVER={OMBRIX 4 ODBC Driver};ConnectionType=Local;CatalogName=Memory",
             "DRIVER={OMBRIX 4 ODBC Driver};ConnectionType=Local"):
    try:
        connection = pyodbc.connect(text, timeout=5)
    except pyodbc.Error as error:
        print(f"{text}\n  -> {error.args[0]} {error.args[1]}")
        continue
    print(f"{text}\n  -> connected: catalog {connection.getinfo(pyodbc.SQL_DATABASE_NAME)!r}, "
          f"{connection.getinfo(pyodbc.SQL_DBMS_NAME)} {connection.getinfo(pyodbc.SQL_DBMS_VER)}")
    connection.close()
PY
