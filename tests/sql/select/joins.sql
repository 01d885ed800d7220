# Joins: inner, left and right outer, cross, joins from WHERE, NULLs on the empty side.

statement
CREATE TABLE Orders (ID INTEGER, Customer INTEGER, Total FLOAT, PRIMARY KEY (ID))

statement
CREATE INDEX ByCustomer ON Orders (Customer)

statement
CREATE TABLE Customer (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))

statement
INSERT INTO Customer VALUES (1, 'Alice')

statement
INSERT INTO Customer VALUES (2, 'Bob')

statement
INSERT INTO Customer VALUES (3, 'Carol')

statement
INSERT INTO Orders VALUES (10, 1, 5)

statement
INSERT INTO Orders VALUES (11, 1, 7.5)

statement
INSERT INTO Orders VALUES (12, 2, 1)

statement
INSERT INTO Orders VALUES (13, NULL, 2)

query canned
SELECT c.Name, o.ID FROM Customer c INNER JOIN Orders o ON o.Customer = c.ID
----
Alice|10
Alice|11
Bob|12

# A driver row without a match comes once, with the target's columns empty.
query
SELECT c.Name, o.ID FROM Customer c LEFT OUTER JOIN Orders o ON o.Customer = c.ID
----
Alice|10
Alice|11
Bob|12
Carol|NULL

# A condition on the target in WHERE is decided per row, after the join.
query
SELECT c.Name, o.ID FROM Customer c LEFT JOIN Orders o ON o.Customer = c.ID WHERE o.ID IS NULL
----
Carol|NULL

query
SELECT c.Name, o.ID FROM Customer c LEFT JOIN Orders o ON o.Customer = c.ID AND o.Total > 6
----
Alice|11
Bob|NULL
Carol|NULL

# RIGHT OUTER: every order, customers where they match.
query
SELECT o.ID, c.Name FROM Customer c RIGHT OUTER JOIN Orders o ON o.Customer = c.ID
----
10|Alice
11|Alice
12|Bob
13|NULL

# Tables side by side, joined in WHERE.
query
SELECT c.Name, o.Total FROM Customer c, Orders o WHERE c.ID = o.Customer AND o.Total < 6 ORDER BY o.Total
----
Bob|1
Alice|5

# Every combination.
query
SELECT c.ID, o.ID FROM Customer c, Orders o WHERE o.ID < 12 ORDER BY 1, 2
----
1|10
1|11
2|10
2|11
3|10
3|11


error 11949
SELECT c.Name FROM Customer c JOIN Orders o ON o.Customer = x.ID
----
SQL parsing error - Expected column name but instead found x.ID in SELECT SQL statement at line 1, column 61

plan
SELECT c.Name, o.ID FROM Customer c INNER JOIN Orders o ON o.Customer = c.ID
----
Join Ordering
The driver table is the Customer table (c)
The Orders table (o) is joined to the Customer table (c) with the INNER JOIN expression:
and reads only the matching keys of its index ByCustomer
