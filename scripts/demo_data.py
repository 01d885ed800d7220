#!/usr/bin/env python3
"""Writes the SQL script of the demo database to standard output.

A small shop: customers in a few cities, products with prices and notes, and a few thousand
orders over two years. The numbers come from a fixed seed, so every run makes the same
database.
"""
import datetime
import random

CITIES = ["Lisbon", "Oslo", "Tallinn", "Lyon", "Graz", "Porto", "Bergen", "Turku"]
FIRST = ["Ana", "Bruno", "Clara", "Dmitri", "Elin", "Farid", "Greta", "Hugo", "Ines", "Jonas",
         "Katja", "Luis", "Mira", "Nils", "Olga", "Pavel", "Rosa", "Sven", "Tove", "Uma"]
LAST = ["Almeida", "Berg", "Costa", "Dahl", "Eriksen", "Ferreira", "Gauthier", "Holm",
        "Ilves", "Jensen", "Kask", "Lund", "Moreau", "Nieminen", "Oja", "Pereira"]
PRODUCTS = [
    ("Espresso beans 1 kg", 18.90, "Dark roast, notes of cocoa and hazelnut."),
    ("Green tea 250 g", 7.45, "Steamed leaves, brew at 75 degrees for two minutes."),
    ("Ceramic mug", 9.99, "Holds 300 ml. Dishwasher safe."),
    ("Pour-over kettle", 42.00, "Gooseneck spout; 1 litre."),
    ("Hand grinder", 64.50, "Ceramic burrs, 18 settings."),
    ("Milk frother", 24.95, "Runs on two AA batteries."),
    ("Paper filters (100)", 4.20, "Unbleached."),
    ("Cold brew jar", 27.30, "Glass with a steel mesh filter, 1.5 litres."),
    ("Chai spice mix", 6.80, "Cinnamon, cardamom, ginger, clove and black pepper."),
    ("Travel tumbler", 19.00, "Keeps drinks hot for six hours."),
    ("Cocoa powder 500 g", 8.60, "Unsweetened; fair trade."),
    ("Tea infuser", 5.50, "Stainless steel, fits most mugs."),
]


def quoted(text):
    return "'" + text.replace("'", "''") + "'"


def main():
    rng = random.Random(20270104)
    out = []
    out.append("CREATE TABLE Customer (ID INTEGER, Name VARCHAR(40), City VARCHAR(20), Since DATE, "
               "PRIMARY KEY (ID));")
    out.append("CREATE INDEX ByCity ON Customer (City);")
    out.append("CREATE TABLE Product (ID INTEGER, Name VARCHAR(40), Price MONEY, Notes MEMO, "
               "PRIMARY KEY (ID));")
    out.append("CREATE TABLE Orders (ID INTEGER, Customer INTEGER, Product INTEGER, Quantity INTEGER, "
               "Ordered DATE, PRIMARY KEY (ID));")
    out.append("CREATE INDEX ByCustomer ON Orders (Customer);")
    out.append("START TRANSACTION;")
    start = datetime.date(2025, 1, 1)
    for customer in range(1, 301):
        name = f"{rng.choice(FIRST)} {rng.choice(LAST)}"
        since = start - datetime.timedelta(days=rng.randrange(0, 1500))
        out.append(f"INSERT INTO Customer VALUES ({customer}, {quoted(name)}, {quoted(rng.choice(CITIES))}, "
                   f"'{since.isoformat()}');")
    for number, (name, price, notes) in enumerate(PRODUCTS, start=1):
        out.append(f"INSERT INTO Product VALUES ({number}, {quoted(name)}, {price:.2f}, {quoted(notes)});")
    for order in range(1, 4001):
        day = start + datetime.timedelta(days=rng.randrange(0, 730))
        out.append(f"INSERT INTO Orders VALUES ({order}, {rng.randrange(1, 301)}, "
                   f"{rng.randrange(1, len(PRODUCTS) + 1)}, {rng.randrange(1, 6)}, '{day.isoformat()}');")
    out.append("COMMIT;")
    print("\n".join(out))


if __name__ == "__main__":
    main()
