#!/usr/bin/env bash
# Registers the freshly built driver and a demo data source in project-local ini files, makes
# the demo database and shows it at work through isql, pyodbc with pandas, and the ombrix shell.
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build_dir" in
  /*) out=$build_dir ;;
  *) out=$root/$build_dir ;;
esac
driver="$out/libombrixodbc.so"
conf="$out/odbc"
mkdir -p "$conf" "$out/demo-db"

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
CatalogName=$out/demo-db/
INI
export ODBCSYSINI="$conf" ODBCINSTINI=odbcinst.ini ODBCINI="$conf/odbc.ini"

query="SELECT c.City, COUNT(*) AS Orders, CAST(SUM(o.Quantity * p.Price) AS DECIMAL(12,2)) AS Revenue FROM Orders o INNER JOIN Customer c ON c.ID = o.Customer INNER JOIN Product p ON p.ID = o.Product WHERE o.Ordered >= '2026-01-01' GROUP BY c.City ORDER BY Revenue DESC"

echo "== A demo database in $build_dir/demo-db: customers, products and 4 000 orders"
rm -rf "$out/demo-db"
mkdir -p "$out/demo-db"
/usr/bin/python3 "$root/scripts/demo_data.py" | "$out/ombrix" "$out/demo-db" >/dev/null
"$out/ombrix" "$out/demo-db" -c ".tables"
echo
echo "== isql through unixODBC: revenue per city in 2026"
echo "$query" | isql -b -v OmbrixDemo
echo
echo "== pyodbc into a pandas data frame, through the same driver manager"
/usr/bin/python3 - "$query" <<'PY'
import sys
import warnings

import pandas
import pyodbc

warnings.filterwarnings("ignore", message="pandas only supports SQLAlchemy")
connection = pyodbc.connect("DSN=OmbrixDemo")
print("driver:", connection.getinfo(pyodbc.SQL_DRIVER_NAME), connection.getinfo(pyodbc.SQL_DRIVER_VER))
frame = pandas.read_sql(sys.argv[1], connection)
print(frame.to_string(index=False))
print("orders per month, first quarter of 2026:")
months = pandas.read_sql("SELECT Ordered, Quantity FROM Orders WHERE Ordered BETWEEN ? AND ?", connection,
                         params=["2026-01-01", "2026-03-31"])
months["Ordered"] = pandas.to_datetime(months["Ordered"])
print(months.groupby(months["Ordered"].dt.month)["Quantity"].sum().to_string())
connection.close()
PY
echo
echo "== The ombrix shell on the same database: a query, .schema and .verify"
"$out/ombrix" "$out/demo-db" \
  -c "SELECT Name, Price, Notes FROM Product WHERE Price > 20 ORDER BY Price DESC" \
  -c ".schema Orders" -c ".verify Orders"
