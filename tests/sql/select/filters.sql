# Conditions of one table as cursor filters: their rows, live results, counts and plans.

statement
CREATE TABLE Item (ID INTEGER, Name VARCHAR(20), Kind VARCHAR(10), Qty INTEGER, Price FLOAT, PRIMARY KEY (ID))

statement
CREATE INDEX ByKind ON Item (Kind)

statement
CREATE INDEX ByQty ON Item (Qty)

statement
INSERT INTO Item VALUES (1, 'bolt', 'metal', 100, 0.5)

statement
INSERT INTO Item VALUES (2, 'nut', 'metal', 250, 0.25)

statement
INSERT INTO Item VALUES (3, 'plank', 'wood', 12, 7)

statement
INSERT INTO Item VALUES (4, 'dowel', 'wood', 40, 1.5)

statement
INSERT INTO Item VALUES (5, 'glue', NULL, 8, 4.75)

statement
INSERT INTO Item VALUES (6, 'nail', 'metal', NULL, 0.1)

# A comparison no index answers: still a live result, the table's cursor with its filter.
query live
SELECT ID, Name FROM Item WHERE Price > 1
----
3|plank
4|dowel
5|glue

# A range comparison on an indexed column.
query live
SELECT ID FROM Item WHERE Qty >= 40
----
1
2
4

# OR of two indexed comparisons, and one with an un-indexed part.
query live
SELECT ID FROM Item WHERE Kind = 'wood' OR Qty < 10
----
3
4
5

query live
SELECT ID FROM Item WHERE Kind = 'wood' OR Price < 0.3
----
2
3
4
6

# Conditions of several kinds together: each its own filter.
query live
SELECT ID FROM Item WHERE Qty BETWEEN 10 AND 200 AND Price < 5 AND Name LIKE 'd%'
----
4

# IS NULL is a condition of its own; NOT of a comparison with NULL passes, as the
# evaluator has it.
query live
SELECT ID FROM Item WHERE Qty IS NULL OR Kind IS NULL
----
5
6

query live
SELECT ID FROM Item WHERE NOT (Qty > 50)
----
3
4
5
6

# Parameters take their values at each execution.
query live
SELECT ID FROM Item WHERE Qty > ? AND Price < ?
? 20
? 1
----
1
2

query live
SELECT ID FROM Item WHERE Qty > ? + 100
? 50
----
2

# Counts come from the filters.
query
SELECT COUNT(*) FROM Item WHERE Qty > 10
----
4

query
SELECT COUNT(*) FROM Item WHERE Price * 2 > 1
----
3

query
SELECT MIN(Qty) FROM Item WHERE Price < 1
----
100

# A filter in a join: applied to its table before the join.
query canned
SELECT a.ID, b.ID FROM Item a INNER JOIN Item b ON b.Kind = a.Kind WHERE a.Price > 5 AND b.Qty < 20
----
3|3

# With an ORDER BY an index serves, the filtered cursor reads in its order.
query live
SELECT ID, Qty FROM Item WHERE Price < 2 ORDER BY Qty
----
6|NULL
4|40
1|100
2|250

plan
SELECT * FROM Item WHERE Qty >= 40
----
Result set will be live
WHERE Clause Execution (Optimized Only)
Qty >= 40
is OPTIMIZED, covers 3 rows or index keys, costs
bytes, and will be applied to the Item table (Item) before any joins
through the index ByQty

plan
SELECT * FROM Item WHERE Price > 1
----
Result set will be live
WHERE Clause Execution (Optimized and Un-Optimized)
Price > 1
is UN-OPTIMIZED, covers
and will be applied to the Item table (Item) before any joins

plan
SELECT * FROM Item WHERE Kind = 'wood' OR Price < 0.3
----
Result set will be live
Kind = 'wood' OR Price < 0.3
is UN-OPTIMIZED

plan
SELECT * FROM Item WHERE (Kind = 'wood' AND Price < 3) OR Qty > 200
----
is PARTIALLY-OPTIMIZED

plan
SELECT COUNT(*) FROM Item WHERE Qty > 10
----
Result set will be canned
Result set will consist of one grouped row
The count will be answered from the filtered record count of the Item table (Item)
Qty > 10
is OPTIMIZED, covers 4 rows or index keys

plan
SELECT a.ID FROM Item a INNER JOIN Item b ON b.Kind = a.Kind WHERE a.Qty > 200 AND b.Price > 5
----
WHERE Clause Execution (Optimized and Un-Optimized)
a.Qty > 200
is OPTIMIZED
before any joins
through the index ByQty
b.Price > 5
is UN-OPTIMIZED
and will be applied to each row of the Item table (b) as it is joined

# Without an optimised filter before it, an un-optimised condition of a joined table is a
# filter, built once before any join instead of per combination.
plan
SELECT a.ID FROM Item a INNER JOIN Item b ON b.Kind = a.Kind WHERE a.Price > 5 AND b.Price < 2
----
WHERE Clause Execution (Optimized and Un-Optimized)
a.Price > 5
is UN-OPTIMIZED, covers
and will be applied to the Item table (a) before any joins
b.Price < 2
is UN-OPTIMIZED, covers
and will be applied to the Item table (b) before any joins

query canned
SELECT a.ID, b.ID FROM Item a INNER JOIN Item b ON b.Kind = a.Kind WHERE a.Price > 5 AND b.Price < 2
----
3|4

query
SELECT COUNT(*) FROM Item WHERE Qty > 10 AND Price < 5
----
3

# A canned result of one table: the un-optimised condition is evaluated per row, over the
# rows the optimised filter left.
plan
SELECT COUNT(*) FROM Item WHERE Qty > 10 AND Price < 5
----
Result set will consist of one grouped row
Qty > 10
is OPTIMIZED, covers 4 rows or index keys, costs
through the index ByQty
Price < 5
is UN-OPTIMIZED, covers 6 rows or index keys, and will be applied to each row of the Item table (Item)

# A join condition on the rows of the tables before: a filter through an index, built
# again for each new outer value.
query canned
SELECT a.ID, b.ID FROM Item a INNER JOIN Item b ON b.Qty > a.Qty WHERE a.Kind = 'wood' ORDER BY a.ID, b.ID
----
3|1
3|2
3|4
4|1
4|2

query canned
SELECT a.ID, b.ID FROM Item a LEFT OUTER JOIN Item b ON b.Qty > a.Qty * 10 ORDER BY a.ID, b.ID
----
1|NULL
2|NULL
3|2
4|NULL
5|1
5|2
6|NULL

query canned
SELECT a.ID, b.ID FROM Item a INNER JOIN Item b ON b.Qty > a.Qty + ? AND b.Price < 1 WHERE a.ID < 5 ORDER BY a.ID, b.ID
? 100
----
1|2
3|2
4|2

plan
SELECT a.ID, b.ID FROM Item a INNER JOIN Item b ON b.Qty > a.Qty WHERE a.Kind = 'wood'
----
a.Kind = 'wood'
is OPTIMIZED through the index ByKind
b.Qty > a.Qty
is OPTIMIZED, covers
and will be applied to the Item table (b) as it is joined, with the values of the rows joined to
through the index ByQty

# Comparisons of two columns of the table.
query live
SELECT ID FROM Item WHERE Qty < ID OR Qty <> Qty
----

query live
SELECT ID FROM Item WHERE Qty > ID AND ID < Qty
----
1
2
3
4
5
