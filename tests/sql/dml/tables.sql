# CREATE TABLE with every column attribute and table option, CREATE and DROP INDEX, EMPTY,
# RENAME and DROP TABLE, IF EXISTS and IF NOT EXISTS, and the errors.

statement
CREATE TABLE Person (ID AUTOINC DESCRIPTION 'key' NOT NULL PRIMARY KEY, Name VARCHAR(30) NOT NULL CHARCASE UPPER, Code CHAR(4) UNIQUE, Age SMALLINT DEFAULT 18 MIN 0 MAX 150, Born DATE, Photo BLOB COMPRESS 6, Bio MEMO, Score DECIMAL(8,3), Active BOOLEAN DEFAULT TRUE, TEXT INDEX (Bio) STOP WORDS 'and or' DESCRIPTION 'people' INDEX PAGE SIZE 2048 BLOB BLOCK SIZE 1024 USER MAJOR VERSION 3 LAST AUTOINC 100)

statement 1
INSERT INTO Person (Name, Code, Born, Bio, Score) VALUES ('ann', 'A1', '1990-05-01', 'likes tea', 12.345)

query
SELECT ID, Name, Code, Age, Born, Bio, Score, Active FROM Person
----
101|ANN|A1|18|1990-05-01|likes tea|12.345|True

error 9731
INSERT INTO Person (Name, Age) VALUES ('old', 200)
----
The value for the field 'Age' in the table 'Person' is above the maximum allowable value

error 9729
INSERT INTO Person (Name, Code) VALUES ('bob', 'A1')
----
Duplicate key found in the index 'Code' of the table 'Person'

# IF NOT EXISTS on a table that exists does nothing.
statement
CREATE TABLE IF NOT EXISTS Person (X INTEGER)

query
SELECT COUNT(*) FROM Person
----
1

error 13060
CREATE TABLE Person (X INTEGER)
----
The table 'Person' already exists

error 11949
CREATE TABLE Bad (A INTEGER, PRIMARY KEY (B))
----
SQL parsing error - Expected column name but instead found B in CREATE TABLE SQL statement at line 1, column 43

error 10038
CREATE TABLE Bad (A INTEGER, a INTEGER)
----
Invalid or duplicate field name 'a' specified for the table 'Bad'

error 10038
CREATE TABLE Bad (A INTEGER, RECORDID INTEGER)
----
Invalid or duplicate field name 'RECORDID' specified for the table 'Bad'

statement
CREATE TABLE Pair (A INTEGER, B VARCHAR(10))

statement
INSERT INTO Pair VALUES (2, 'b')

statement
INSERT INTO Pair VALUES (1, 'a')

statement
INSERT INTO Pair VALUES (1, 'c')

# An index made on a table with rows holds them all; the rows keep their record IDs.
statement
CREATE INDEX ByA ON Pair (A DESC, B)

query live
SELECT A, B FROM Pair ORDER BY A DESC, B
----
2|b
1|a
1|c

query
SELECT RecordID, A FROM Pair
----
1|2
2|1
3|1

statement
CREATE INDEX IF NOT EXISTS ByA ON Pair (B)

error 10027
CREATE INDEX ByA ON Pair (B)
----
The secondary index 'ByA' already exists for the table 'Pair'

# A unique index over rows that repeat a value is refused and changes nothing.
error 9729
CREATE UNIQUE INDEX OneA ON Pair (A)
----
Duplicate key found in the index 'OneA' of the table 'Pair'

query
SELECT A, B FROM Pair
----
2|b
1|a
1|c

statement
DROP INDEX Pair.ByA

query canned
SELECT A, B FROM Pair ORDER BY A DESC, B
----
2|b
1|a
1|c

statement
DROP INDEX IF EXISTS Pair.ByA

error 10022
DROP INDEX Pair.ByA
----
Invalid secondary index name 'ByA' specified for the table 'Pair'

statement
DROP INDEX IF EXISTS Pair.PRIMARY

statement 3
EMPTY TABLE Pair

query
SELECT COUNT(*) FROM Pair
----
0

statement
RENAME TABLE Pair TO Couple

statement 1
INSERT INTO Couple VALUES (5, 'e')

error 11010
SELECT * FROM Pair
----
Table or backup file 'Pair' does not exist

statement
DROP TABLE Couple

statement
DROP TABLE IF EXISTS Couple

statement
EMPTY TABLE IF EXISTS Couple

error 11010
DROP TABLE Couple
----
Table or backup file 'Couple' does not exist
