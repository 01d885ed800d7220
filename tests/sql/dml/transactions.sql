# START TRANSACTION, COMMIT and ROLLBACK, restricted to tables or not, and the errors.

statement
CREATE TABLE Account (ID INTEGER, Balance INTEGER, PRIMARY KEY (ID))

statement
INSERT INTO Account VALUES (1, 100)

statement
START TRANSACTION

statement 1
UPDATE Account SET Balance = 50 WHERE ID = 1

statement 1
INSERT INTO Account VALUES (2, 7)

query
SELECT ID, Balance FROM Account
----
1|50
2|7

error 11950
START TRANSACTION WITH Account
----
SQL execution error - Transaction already in progress for Memory database

statement
ROLLBACK

query
SELECT ID, Balance FROM Account
----
1|100

statement
START TRANSACTION WITH Account

statement 1
DELETE FROM Account

statement
COMMIT WORK FLUSH

query
SELECT COUNT(*) FROM Account
----
0

error 11950
ROLLBACK WORK
----
SQL execution error - No transaction in progress for Memory database

error 11950
COMMIT
----
SQL execution error - No transaction in progress for Memory database
