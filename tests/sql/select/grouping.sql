# Aggregates, GROUP BY, HAVING, DISTINCT, and MIN, MAX and COUNT(*) from an index.

statement
CREATE TABLE Sales (ID INTEGER, Region VARCHAR(10), Product VARCHAR(10), Qty INTEGER, Price FLOAT, PRIMARY KEY (ID))

statement
CREATE INDEX ByQty ON Sales (Qty)

statement
INSERT INTO Sales VALUES (1, 'North', 'Apple', 10, 1.5)

statement
INSERT INTO Sales VALUES (2, 'North', 'Pear', 5, 2)

statement
INSERT INTO Sales VALUES (3, 'South', 'Apple', 7, 1.5)

statement
INSERT INTO Sales VALUES (4, 'South', 'Apple', NULL, 1)

statement
INSERT INTO Sales VALUES (5, 'East', 'Plum', 3, NULL)

query
SELECT COUNT(*), COUNT(Qty), SUM(Qty), MIN(Qty), MAX(Qty), AVG(Qty) FROM Sales
----
5|4|25|3|10|6

query
SELECT Region, COUNT(*) AS N, SUM(Qty) FROM Sales GROUP BY Region
----
East|1|3
North|2|15
South|2|7

query
SELECT Region, SUM(Qty) FROM Sales GROUP BY Region HAVING COUNT(*) > 1 ORDER BY 2 DESC
----
North|15
South|7

# DISTINCT with GROUP BY is the same as without.
query
SELECT DISTINCT Product, COUNT(*) FROM Sales GROUP BY Product
----
Apple|3
Pear|1
Plum|1

query
SELECT DISTINCT Product FROM Sales ORDER BY Product DESC
----
Plum
Pear
Apple

query
SELECT DISTINCT Region, Product FROM Sales
----
North|Apple
North|Pear
South|Apple
East|Plum

# Expressions over aggregates.
query
SELECT Region, SUM(Qty) * 2 AS Twice, MAX(Price) - MIN(Price) FROM Sales GROUP BY Region
----
East|6|NULL
North|30|0.5
South|14|0.5

query
SELECT Product, LIST(Region, ',') FROM Sales GROUP BY Product
----
Apple|North,South,South
Pear|North
Plum|East

query
SELECT RUNSUM(Qty) FROM Sales GROUP BY ID
----
10
15
22
22
25

query
SELECT STDDEV(Price) FROM Sales WHERE Product = 'Apple' AND Price > 1
----
0

# An aggregate over an empty set.
query
SELECT COUNT(*), SUM(Qty), MAX(Qty) FROM Sales WHERE ID > 100
----
0|NULL|NULL

# Answered from an index.
query
SELECT MIN(Qty) FROM Sales
----
3

query
SELECT MAX(Qty) FROM Sales
----
10

query
SELECT COUNT(*) FROM Sales
----
5

plan
SELECT MAX(Qty) FROM Sales
----
Result set will consist of one grouped row
The aggregate will be answered from the index ByQty of the Sales table (Sales)

plan
SELECT COUNT(*) FROM Sales
----
The aggregate will be answered from the primary index of the Sales table (Sales)

error 11949
SELECT Region, COUNT(*) FROM Sales
----
SQL parsing error - Invalid use of aggregate function(s), the necessary GROUP BY clause is missing in SELECT SQL statement at line 1, column 8

error 11949
SELECT Region FROM Sales HAVING COUNT(*) > 1
----
SQL parsing error - A GROUP BY clause must exist in order to use the HAVING clause in SELECT SQL statement at line 1, column 33
