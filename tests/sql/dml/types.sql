# Column types whose stored length is their own: a GUID column takes its 38 characters
# whatever the statement gives, and the table opens again after it was made.

statement
CREATE TABLE Tagged (ID INTEGER, Tag GUID, Note VARCHAR(10), PRIMARY KEY (ID))

statement 1
INSERT INTO Tagged VALUES (1, '{6F9619FF-8B86-D011-B42D-00C04FC964FF}', 'first')

statement 1
INSERT INTO Tagged VALUES (2, NULL, 'second')

query
SELECT ID, Tag, Note FROM Tagged
----
1|{6F9619FF-8B86-D011-B42D-00C04FC964FF}|first
2|NULL|second
