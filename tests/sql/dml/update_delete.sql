# UPDATE and DELETE: WHERE through the table filters, expressions over the row, joins,
# sub-selects, parameters, rows changed, and the errors.

statement
CREATE TABLE Stock (ID INTEGER, Name VARCHAR(20), Qty INTEGER, Price FLOAT, PRIMARY KEY (ID))

statement
CREATE INDEX ByQty ON Stock (Qty)

statement
INSERT INTO Stock VALUES (1, 'apple', 10, 1.5)

statement
INSERT INTO Stock VALUES (2, 'pear', 5, 2)

statement
INSERT INTO Stock VALUES (3, 'plum', 7, 3)

statement
INSERT INTO Stock VALUES (4, 'fig', NULL, 4)

# Each value reads the row as it was before the statement.
statement 2
UPDATE Stock SET Qty = Qty + 1, Price = Qty * 10 WHERE Qty >= 7

query
SELECT ID, Qty, Price FROM Stock
----
1|11|100
2|5|2
3|8|70
4|NULL|4

# Changing the indexed column the rows were chosen by: every row once.
statement 3
UPDATE Stock SET Qty = Qty + 100 WHERE Qty > 0

query
SELECT ID, Qty FROM Stock ORDER BY Qty
----
4|NULL
2|105
3|108
1|111

statement 0
UPDATE Stock SET Qty = 0 WHERE Name = 'none'

statement 1
UPDATE Stock SET Name = ? WHERE ID = ?
? 'FIG'
? 4

statement
CREATE TABLE Sold (Item INTEGER, Amount INTEGER)

statement
INSERT INTO Sold VALUES (1, 3)

statement
INSERT INTO Sold VALUES (3, 4)

# A joined table gives the values.
statement 2
UPDATE Stock SET Qty = Qty - s.Amount FROM Stock INNER JOIN Sold s ON s.Item = Stock.ID

query
SELECT ID, Name, Qty FROM Stock
----
1|apple|108
2|pear|105
3|plum|104
4|FIG|NULL

statement 1
DELETE FROM Stock WHERE Qty IS NULL

# A correlated sub-select reads the row being chosen.
statement 1
UPDATE Stock SET Name = 'sold' WHERE EXISTS (SELECT * FROM Sold WHERE Sold.Item = Stock.ID AND Sold.Amount = 4)

query
SELECT ID, Name FROM Stock WHERE Name = 'sold'
----
3|sold

statement 2
DELETE FROM Stock WHERE ID IN (SELECT Item FROM Sold)

query
SELECT ID, Name FROM Stock
----
2|pear

statement 1
DELETE FROM Stock

query
SELECT COUNT(*) FROM Stock
----
0

error 11949
UPDATE Stock SET Nothing = 1
----
SQL parsing error - Only columns from the table being updated can be assigned a value in UPDATE SQL statement at line 1, column 18

error 11949
UPDATE Stock SET s.Amount = 1 FROM Stock, Sold s
----
SQL parsing error - Only columns from the table being updated can be assigned a value in UPDATE SQL statement at line 1, column 18

statement
INSERT INTO Stock VALUES (1, 'apple', 1, 1)

statement
INSERT INTO Stock VALUES (2, 'pear', 2, 2)

# A key violation part-way changes nothing.
error 9729
UPDATE Stock SET ID = 1
----
Duplicate key found in the index 'Primary' of the table 'Stock'

query
SELECT ID, Name FROM Stock
----
1|apple
2|pear

error 11950
UPDATE Stock SET Qty = 'many'
----
SQL execution error - Internal error: type mismatch between column Qty and constant value many in UPDATE statement
