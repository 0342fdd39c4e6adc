#!/usr/bin/env python3
"""Writes the reference tables of the routine tests from Python's own
libraries, which serve as the independent reference:

calendar_cases.txt  year month day iso_weekday iso_week ordinal, from
                    datetime.date (the proleptic Gregorian calendar);
code_page_850.txt   oem ansi: each code of cp850 whose character also has a
                    code in cp1252, from Python's codecs.

Run it from this folder: python3 make_reference_tables.py
"""
import codecs
import datetime
import random

rng = random.Random(20261214)
dates = set()
for year in (1, 2, 4, 100, 400, 1582, 1899, 1900, 1999, 2000, 2003, 2004, 2005, 2008,
             2009, 2010, 2015, 2020, 2100, 9998, 9999):
    for month, day in ((1, 1), (1, 2), (1, 3), (1, 4), (1, 5), (1, 7), (2, 28), (12, 28),
                       (12, 29), (12, 30), (12, 31)):
        dates.add(datetime.date(year, month, day))
    if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0):
        dates.add(datetime.date(year, 2, 29))
while len(dates) < 700:
    dates.add(datetime.date.fromordinal(rng.randrange(1, datetime.date.max.toordinal() + 1)))

with open("calendar_cases.txt", "w") as f:
    f.write("# year month day iso_weekday iso_week ordinal (1.1.0001 = 1)\n")
    for d in sorted(dates):
        iso = d.isocalendar()
        f.write(f"{d.year} {d.month} {d.day} {iso[2]} {iso[1]} {d.toordinal()}\n")

with open("code_page_850.txt", "w") as f:
    f.write("# oem ansi: cp850 code and the cp1252 code of the same character\n")
    for oem in range(256):
        ch = codecs.decode(bytes([oem]), "cp850")
        try:
            ansi = codecs.encode(ch, "cp1252")[0]
        except UnicodeEncodeError:
            continue
        f.write(f"{oem} {ansi}\n")
