# INSERT: values with expressions and parameters, column lists, defaults, automatic values,
# INSERT ... SELECT, and the errors.

statement
CREATE TABLE Item (ID AUTOINC, Name VARCHAR(20) NOT NULL, Qty INTEGER DEFAULT 5, Price DECIMAL(10,2), Note MEMO, PRIMARY KEY (ID))

statement
CREATE UNIQUE INDEX ByName ON Item (Name)

statement 1
INSERT INTO Item (Name, Qty, Price) VALUES ('apple', 2 * 3, 1.25)

statement 1
INSERT INTO Item (Name, Price, Note) VALUES (UPPER('pear'), 0.5, 'a long note')

statement 1
INSERT INTO Item (Name, Qty) VALUES (?, ?)
? 'plum'
? 7

query
SELECT ID, Name, Qty, Price, Note FROM Item
----
1|apple|6|1.25|NULL
2|PEAR|5|0.50|a long note
3|plum|7|NULL|NULL

query
SELECT @@IDENTITY
----
3

# Every column in order when no list is given; NULL leaves a column empty (no default), and
# an automatic value given raises the table's counter.
statement 1
INSERT INTO Item VALUES (10, 'fig', NULL, NULL, NULL)

query
SELECT ID, Name, Qty FROM Item WHERE ID > 3
----
10|fig|NULL

statement 1
INSERT INTO Item (Name) VALUES ('kiwi')

query
SELECT ID, Name FROM Item WHERE Name = 'kiwi'
----
11|kiwi

error 11949
INSERT INTO Item (Name, Qty) VALUES ('x')
----
SQL parsing error - The number of columns must match match the number of values in INSERT SQL statement at line 1, column 38

error 11949
INSERT INTO Item (Nothing) VALUES ('x')
----
SQL parsing error - Only columns from the table being updated can be assigned a value in INSERT SQL statement at line 1, column 19

error 9729
INSERT INTO Item (Name) VALUES ('apple')
----
Duplicate key found in the index 'ByName' of the table 'Item'

error 9732
INSERT INTO Item (Qty) VALUES (1)
----
A value must be provided for the field 'Name' in the table 'Item'

error 11950
INSERT INTO Item (Name, Qty) VALUES ('melon', 'many')
----
SQL execution error - Internal error: type mismatch between column Qty and constant value many in INSERT statement

statement
CREATE TABLE Copy (Name VARCHAR(20), Total DECIMAL(12,2))

statement 3
INSERT INTO Copy SELECT Name, Qty * Price FROM Item WHERE Price IS NOT NULL OR Qty = 7 ORDER BY Name

query
SELECT Name, Total FROM Copy
----
PEAR|2.50
apple|7.50
plum|NULL

# The inserted table may be read by its own SELECT: the rows are those before the insert.
statement 3
INSERT INTO Copy (Name) SELECT Name FROM Copy

query
SELECT COUNT(*) FROM Copy
----
6
