# ALTER TABLE: columns added (at a position, with a default), dropped, renamed and retyped,
# primary and unique indexes, table options; every row keeps its values and record ID.

statement
CREATE TABLE Emp (ID INTEGER, Name VARCHAR(10), Pay INTEGER, Note VARCHAR(5), PRIMARY KEY (ID))

statement
CREATE INDEX ByPay ON Emp (Pay)

statement
INSERT INTO Emp VALUES (1, 'ann', 100, '12')

statement
INSERT INTO Emp VALUES (2, 'bob', 90, 'x')

statement
INSERT INTO Emp VALUES (3, 'cy', NULL, NULL)

statement
ALTER TABLE Emp ADD COLUMN Dept VARCHAR(8) DEFAULT 'none' AT 2, ADD Level SMALLINT

query
SELECT * FROM Emp
----
1|none|ann|100|12|NULL
2|none|bob|90|x|NULL
3|none|cy|NULL|NULL|NULL

# Renamed and retyped: a value the new type cannot take stops the statement, nothing changes.
error 11950
ALTER TABLE Emp REDEFINE Note Code INTEGER
----
SQL execution error - Internal error: type mismatch between column Code and constant value x in ALTER TABLE statement

statement 1
UPDATE Emp SET Note = '7' WHERE ID = 2

statement
ALTER TABLE Emp REDEFINE Note Code INTEGER, REDEFINE Name VARCHAR(20) NOT NULL, DROP Level

query
SELECT ID, Dept, Name, Pay, Code, RecordID FROM Emp ORDER BY Pay
----
3|none|cy|NULL|NULL|3
2|none|bob|90|7|2
1|none|ann|100|12|1

error 9732
INSERT INTO Emp (ID) VALUES (4)
----
A value must be provided for the field 'Name' in the table 'Emp'

# The index on a renamed column follows it; a column of an index cannot be dropped.
error 11950
ALTER TABLE Emp DROP Pay
----
SQL execution error - The column Pay is a column of the index ByPay and cannot be dropped

statement
ALTER TABLE Emp DROP COLUMN IF EXISTS Nothing, ADD COLUMN IF NOT EXISTS Dept INTEGER

error 11950
ALTER TABLE Emp ADD Name INTEGER
----
SQL execution error - Duplicate Name column not allowed

error 11950
ALTER TABLE Emp ADD PRIMARY KEY (Name)
----
SQL execution error - Cannot REDEFINE an existing primary index using the ADD keyword

statement
ALTER TABLE Emp REDEFINE PRIMARY KEY (Name DESC), ADD COLUMN Mail VARCHAR(30)

query live
SELECT Name FROM Emp ORDER BY Name DESC
----
cy
bob
ann

error 9729
INSERT INTO Emp (ID, Name) VALUES (9, 'ann')
----
Duplicate key found in the index 'Primary' of the table 'Emp'

statement
ALTER TABLE Emp DROP PRIMARY KEY, DESCRIPTION 'staff'

statement 1
INSERT INTO Emp (ID, Name) VALUES (9, 'ann')

query
SELECT Name, RecordID FROM Emp ORDER BY RecordID
----
ann|1
bob|2
cy|3
ann|4

error 11949
ALTER TABLE Emp ADD X INTEGER AT 0
----
SQL parsing error - AT column position must be greater than or equal to 1 in ALTER TABLE SQL statement at line 1, column 34

statement
ALTER TABLE IF EXISTS Nowhere ADD X INTEGER

error 11010
ALTER TABLE Nowhere ADD X INTEGER
----
Table or backup file 'Nowhere' does not exist
