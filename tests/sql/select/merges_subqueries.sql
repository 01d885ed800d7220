# UNION, INTERSECT and EXCEPT with and without ALL; IN and EXISTS sub-selects.

statement
CREATE TABLE A (V INTEGER, T VARCHAR(5))

statement
CREATE TABLE B (V INTEGER, T VARCHAR(5))

statement
INSERT INTO A VALUES (1, 'a')

statement
INSERT INTO A VALUES (1, 'a')

statement
INSERT INTO A VALUES (2, 'b')

statement
INSERT INTO A VALUES (3, 'c')

statement
INSERT INTO B VALUES (1, 'a')

statement
INSERT INTO B VALUES (3, 'c')

statement
INSERT INTO B VALUES (3, 'c')

statement
INSERT INTO B VALUES (4, 'd')

query
SELECT V FROM A UNION SELECT V FROM B ORDER BY V
----
1
2
3
4

query
SELECT V FROM A UNION ALL SELECT V FROM B ORDER BY V
----
1
1
1
2
3
3
3
4

query
SELECT V, T FROM A INTERSECT SELECT V, T FROM B ORDER BY V
----
1|a
3|c

# As many copies as occur in both inputs.
query
SELECT V FROM A INTERSECT ALL SELECT V FROM B ORDER BY V
----
1
3

query
SELECT V FROM A EXCEPT SELECT V FROM B
----
2

# One copy removed per row of the second input.
query
SELECT V FROM A EXCEPT ALL SELECT V FROM B ORDER BY V
----
1
2

error 11949
SELECT V FROM A UNION SELECT V, T FROM B
----
SQL parsing error - The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match in SELECT SQL statement at line 1, column 30

query
SELECT V FROM A WHERE V IN (SELECT V FROM B) ORDER BY V
----
1
1
3

query
SELECT V FROM A WHERE V NOT IN (SELECT V FROM B WHERE V > 3)
----
1
1
2
3

query
SELECT T FROM A WHERE EXISTS (SELECT V FROM B WHERE V = 4) AND V = 2
----
b

query
SELECT T FROM A WHERE NOT EXISTS (SELECT V FROM B WHERE V = 9) AND V = 2
----
b

# A sub-select that reads the row of the enclosing query.
query
SELECT DISTINCT a.V FROM A a WHERE EXISTS (SELECT V FROM B WHERE B.V = a.V)
----
1
3

error 11949
SELECT V FROM A WHERE V IN (SELECT V, T FROM B)
----
SQL parsing error - The number of columns in an IN sub-query cannot be more than 1 in SELECT SQL statement at line 1, column 39
