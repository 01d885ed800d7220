# Sums and counts at the edges of their types, groups of empty values, and joins with a small
# table whose join column repeats or is empty: the rows are the same whether groups stay in
# memory or in the result table, and whether the joined table is read once or per row.

statement
CREATE TABLE Nums (ID INTEGER, G INTEGER, I INTEGER, S SMALLINT, F FLOAT, PRIMARY KEY (ID))

statement
INSERT INTO Nums VALUES (1, 1, 2147483647, 32767, 1.5)

statement
INSERT INTO Nums VALUES (2, 1, 2147483647, 32767, -1.5)

statement
INSERT INTO Nums VALUES (3, 1, 10, 1, NULL)

statement
INSERT INTO Nums VALUES (4, 2, NULL, NULL, NULL)

statement
INSERT INTO Nums VALUES (5, 2, -5, -2, 0.25)

statement
INSERT INTO Nums VALUES (6, 3, NULL, NULL, NULL)

statement
INSERT INTO Nums VALUES (7, 2, -2147483648, -32768, -0.25)

statement
INSERT INTO Nums VALUES (8, NULL, 1, 1, 1)

statement
CREATE TABLE Kinds (K INTEGER, Name VARCHAR(10))

statement
CREATE INDEX ByK ON Kinds (K)

statement
INSERT INTO Kinds VALUES (2, 'two')

statement
INSERT INTO Kinds VALUES (1, 'one')

statement
INSERT INTO Kinds VALUES (NULL, 'none')

statement
INSERT INTO Kinds VALUES (2, 'deux')

statement
INSERT INTO Kinds VALUES (4, 'four')

query
SELECT G, COUNT(*), COUNT(I), SUM(I), SUM(S), SUM(F) FROM Nums GROUP BY G
----
NULL|1|1|1|1|1
1|3|3|4294967304|65535|0
2|3|2|-2147483653|-32770|0
3|1|0|NULL|NULL|NULL

query
SELECT G, AVG(I), AVG(F), MIN(F), MAX(S) FROM Nums GROUP BY G
----
NULL|1|1|1|1
1|1431655768|0|-1.5|32767
2|-1073741826|0|-0.25|-2
3|NULL|NULL|NULL|NULL

query
SELECT SUM(I), SUM(S), SUM(F), COUNT(F) FROM Nums
----
2147483652|32766|1|5

# An empty join value finds the empty keys (two empty values are equal).
query
SELECT n.ID, k.Name FROM Nums n INNER JOIN Kinds k ON k.K = n.G ORDER BY n.ID, k.Name
----
1|one
2|one
3|one
4|deux
4|two
5|deux
5|two
7|deux
7|two
8|none

query
SELECT n.ID, k.Name FROM Nums n LEFT OUTER JOIN Kinds k ON k.K = n.G ORDER BY n.ID, k.Name
----
1|one
2|one
3|one
4|deux
4|two
5|deux
5|two
6|NULL
7|deux
7|two
8|none

query
SELECT n.ID, k.Name FROM Nums n INNER JOIN Kinds k ON k.K = n.G AND k.Name <> 'two' ORDER BY n.ID, k.Name
----
1|one
2|one
3|one
4|deux
5|deux
7|deux
8|none

query
SELECT k.Name, COUNT(*), SUM(n.I) FROM Nums n INNER JOIN Kinds k ON k.K = n.G GROUP BY k.Name
----
deux|3|-2147483653
none|1|1
one|3|4294967304
two|3|-2147483653
