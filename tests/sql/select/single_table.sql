# One table: columns, WHERE, ORDER BY, parameters, NULLs.

statement
CREATE TABLE Customer (ID INTEGER, Name VARCHAR(20), City VARCHAR(20), Amount FLOAT, PRIMARY KEY (ID))

statement
CREATE INDEX ByCity ON Customer (City)

statement
INSERT INTO Customer VALUES (1, 'Alice', 'Paris', 10.5)

statement
INSERT INTO Customer VALUES (2, 'Bob', 'Berlin', 20)

statement
INSERT INTO Customer VALUES (3, 'Carol', 'Paris', NULL)

statement
INSERT INTO Customer VALUES (4, 'Dave', NULL, 5)

statement
INSERT INTO Customer VALUES (5, 'Eve', 'Rome', 7.25)

# Every column, in primary order.
query live
SELECT * FROM Customer
----
1|Alice|Paris|10.5
2|Bob|Berlin|20
3|Carol|Paris|NULL
4|Dave|NULL|5
5|Eve|Rome|7.25

# An equality on an indexed column: a live result through the index.
query live
SELECT * FROM Customer WHERE City = 'Paris'
----
1|Alice|Paris|10.5
3|Carol|Paris|NULL

# The same with ORDER BY on a column without an index: canned.
query canned
SELECT * FROM Customer WHERE City = 'Paris' ORDER BY Name DESC
----
3|Carol|Paris|NULL
1|Alice|Paris|10.5

# A condition no index answers.
query canned
SELECT Name FROM Customer WHERE Amount > 6 ORDER BY Amount
----
Eve
Alice
Bob

# Expressions and result names.
query
SELECT ID * 10 AS Ten, UPPER(Name) FROM Customer WHERE ID <= 2
----
10|ALICE
20|BOB

# NULL tests.
query
SELECT ID FROM Customer WHERE City IS NULL OR Amount IS NULL
----
3
4

# Parameters.
query live
SELECT Name FROM Customer WHERE ID = ?
? 4
----
Dave

query
SELECT Name FROM Customer WHERE City = ? AND Amount > ?
? 'Paris'
? 1
----
Alice

# ORDER BY by position and descending, with NULLs first in ascending order.
query
SELECT City, ID FROM Customer ORDER BY 1, 2 DESC
----
NULL|4
Berlin|2
Paris|3
Paris|1
Rome|5

# TOP with an order no index gives: the first rows of the full ordering.
query canned
SELECT Name FROM Customer ORDER BY Amount DESC TOP 3
----
Bob
Alice
Eve

# TOP in the order of an index.
query canned
SELECT ID FROM Customer ORDER BY ID TOP 2
----
1
2

# Unknown columns and tables.
error 11949
SELECT Nope FROM Customer
----
SQL parsing error - Expected column name but instead found Nope in SELECT SQL statement at line 1, column 8

plan
SELECT * FROM Customer WHERE City = 'Paris'
----
Result set will be live
Result set will be ordered by the index ByCity for the table Customer
City = 'Paris'
is OPTIMIZED through the index ByCity

plan
SELECT * FROM Customer WHERE City = 'Paris' ORDER BY Name
----
Result set will be canned
Result set will be ordered by the following column(s) using a case-sensitive temporary index:
Name ASC
is OPTIMIZED through the index ByCity
