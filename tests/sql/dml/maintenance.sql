# OPTIMIZE, VERIFY, REPAIR and UPGRADE TABLE on a sound table, EXPORT then IMPORT into an
# empty copy, ALTER TABLE keeping every row, IF EXISTS, and the errors.

statement
CREATE TABLE Stock (ID INTEGER, Name VARCHAR(20), Qty INTEGER, Price DECIMAL(8,2), Seen DATE, Note MEMO, PRIMARY KEY (ID))

statement
CREATE INDEX ByName ON Stock (Name)

statement 1
INSERT INTO Stock VALUES (1, 'nail "small"', 500, 0.05, '2026-03-01', 'box of 500')

statement 1
INSERT INTO Stock VALUES (2, 'hammer', 3, 12.5, '2026-03-02', NULL)

statement 1
INSERT INTO Stock VALUES (3, 'bolt', NULL, 0.2, NULL, NULL)

statement 1
INSERT INTO Stock VALUES (4, 'anvil', 1, 99.99, '2026-01-31', NULL)

statement 1
DELETE FROM Stock WHERE ID = 2

# The rewrite counts its walk over the records from 1: three records give 4. The records
# now lie in the order of ByName, and keep their record IDs.
statement 4
OPTIMIZE TABLE Stock ON ByName NOBACKUP

query
SELECT ID, Name, Qty, Price, Seen, Note, RecordID FROM Stock
----
4|anvil|1|99.99|2026-01-31|NULL|4
3|bolt|NULL|0.20|NULL|NULL|3
1|nail "small"|500|0.05|2026-03-01|box of 500|1

statement 4
OPTIMIZE TABLE Stock

log
VERIFY TABLE Stock
----
Verification of table Stock started at
Verification of table Stock completed at

log
REPAIR TABLE Stock
----
Repair of table Stock started at
Repair of table Stock completed at

log
REPAIR TABLE Stock FORCEINDEXREBUILD
----
Repair of table Stock started at
Repair of table Stock completed at

query live
SELECT Name FROM Stock ORDER BY Name
----
anvil
bolt
nail "small"

log
UPGRADE TABLE Stock
----
Stock is already at the highest table version of 4.00, upgrade aborted

# EXPORT then IMPORT into an empty copy gives the same rows (a memo is written as nothing).
statement 3
EXPORT TABLE Stock TO "${DIR}/stock.txt" DELIMITER ';' WITH HEADERS DATE 'dd.mm.yyyy' DECIMAL ','

statement
CREATE TABLE Copy (ID INTEGER, Name VARCHAR(20), Qty INTEGER, Price DECIMAL(8,2), Seen DATE, Note MEMO, PRIMARY KEY (ID))

statement 3
IMPORT TABLE Copy FROM "${DIR}/stock.txt" DELIMITER ';' WITH HEADERS DATE 'dd.mm.yyyy' DECIMAL ','

query
SELECT ID, Name, Qty, Price, Seen, Note FROM Copy
----
1|nail "small"|500|0.05|2026-03-01|NULL
3|bolt|NULL|0.20|NULL|NULL
4|anvil|1|99.99|2026-01-31|NULL

# The same file again: the first row meets its key, the import stops there.
error 9729
IMPORT TABLE Copy FROM "${DIR}/stock.txt" DELIMITER ';' WITH HEADERS DATE 'dd.mm.yyyy' DECIMAL ','
----
Duplicate key found in the index 'Primary' of the table 'Copy'

# Read as data, the header line is no number.
error 11309
IMPORT TABLE Copy FROM "${DIR}/stock.txt" DELIMITER ';' DATE 'dd.mm.yyyy' DECIMAL ','
----
An error occurred during the import into the table 'Copy' - Invalid expression ID found in import data

# Columns by name in the order given, the defaults of the options, an exclusive cursor.
statement 3
EXPORT TABLE Stock EXCLUSIVE TO "${DIR}/two.txt" COLUMNS (Qty, ID)

statement
CREATE TABLE Pairs (Qty INTEGER, ID INTEGER)

statement 3
IMPORT TABLE Pairs EXCLUSIVE FROM "${DIR}/two.txt" COLUMNS (Qty, ID)

query
SELECT ID, Qty FROM Pairs ORDER BY ID
----
1|500
3|NULL
4|1

error 9985
EXPORT TABLE Stock TO "${DIR}/bad.txt" COLUMNS (ID, Weight)
----
Invalid field number or name 'Weight' specified for the table 'Stock'

error 11950
EXPORT TABLE Stock TO "${DIR}/bad.txt" DELIMITER ';;'
----
SQL execution error - The DELIMITER must be a single character

error 11950
IMPORT TABLE Pairs FROM "${DIR}/two.txt" DECIMAL ''
----
SQL execution error - The DECIMAL separator must be a single character

# A column made required while a row has no value in it: the statement stops, nothing changes.
error 9732
ALTER TABLE Copy REDEFINE Seen DATE NOT NULL
----
A value must be provided for the field 'Seen' in the table 'Copy'

# ALTER TABLE keeps every row: a column added with its default, one retyped, one dropped.
statement
ALTER TABLE Copy ADD COLUMN Shelf VARCHAR(4) DEFAULT 'A1' AT 2, REDEFINE Qty Amount LARGEINT, DROP Note

query
SELECT * FROM Copy
----
1|A1|nail "small"|500|0.05|2026-03-01
3|A1|bolt|NULL|0.20|NULL
4|A1|anvil|1|99.99|2026-01-31

query
SELECT RecordID, Amount FROM Copy WHERE Amount > 100
----
1|500

# IF EXISTS on a missing table does nothing.
statement
OPTIMIZE TABLE IF EXISTS Nowhere

statement
VERIFY TABLE IF EXISTS Nowhere

statement
REPAIR TABLE IF EXISTS Nowhere

statement
UPGRADE TABLE IF EXISTS Nowhere

statement
EXPORT TABLE IF EXISTS Nowhere TO "${DIR}/none.txt"

statement
IMPORT TABLE IF EXISTS Nowhere FROM "${DIR}/none.txt"

error 11010
VERIFY TABLE Nowhere
----
Table or backup file 'Nowhere' does not exist

error 11010
OPTIMIZE TABLE Nowhere
----
Table or backup file 'Nowhere' does not exist

error 11010
UPGRADE TABLE Nowhere
----
Table or backup file 'Nowhere' does not exist

error 11010
DROP TABLE Nowhere
----
Table or backup file 'Nowhere' does not exist

error 10022
OPTIMIZE TABLE Stock ON Nothing
----
Invalid secondary index name 'Nothing' specified for the table 'Stock'

error 11010
IMPORT TABLE Pairs FROM "${DIR}/none.txt"
----
Table or backup file '${DIR}/none.txt' does not exist

# An encrypted table through every change.
statement
CREATE TABLE Sec (A INTEGER, B VARCHAR(10), ENCRYPTED WITH 'secret')

statement 1
INSERT INTO Sec VALUES (1, 'x')

statement
ALTER TABLE Sec ADD C INTEGER

statement 2
OPTIMIZE TABLE Sec

log
VERIFY TABLE Sec
----
Verification of table Sec completed at

query
SELECT * FROM Sec
----
1|x|NULL
