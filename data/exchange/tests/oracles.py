#!/usr/bin/python3
"""The exchange files checked by independent readers and writers.

Writes inputs with Python's own writers, runs the ExchangeOracle tests of
the library's test program (CVD_EXCHANGE_TESTS) over them with
CVD_EXCHANGE_DIR set, and checks what they wrote with Python's readers and
xmllint. The number of random rows grows with CVD_TEST_SCALE.
"""
import csv
import os
import random
import subprocess
import sys
import tempfile

FAILURES = []


def check(condition, text):
    if not condition:
        FAILURES.append(text)


def scale():
    try:
        return max(1, int(os.environ.get("CVD_TEST_SCALE", "1")))
    except ValueError:
        return 1


def random_text(rng):
    pieces = ["a", "b", "Z", " ", ";", "'", '"', "\r\n", "\u00e4", "\u00df", "\u00c9", "9", "\t"]
    text = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 12)))
    return text


def text_inputs(folder, rng):
    header = ["Name", "Ort", "Notiz"]
    rows = [["a'b", "", "c"], ["M\u00fcller", " K\u00f6ln ", "x;y\r\nz"]]
    for _ in range(200 * scale()):
        rows.append([random_text(rng) for _ in header])
    with open(os.path.join(folder, "python.txt"), "w", encoding="cp1252", newline="") as f:
        writer = csv.writer(f, delimiter=";", quotechar="'", quoting=csv.QUOTE_ALL,
                            lineterminator="\r\n")
        writer.writerow(header)
        writer.writerows(rows)
    return header, rows


def check_text(folder, header, rows):
    with open(os.path.join(folder, "python.hex"), encoding="ascii") as f:
        seen = [[bytes.fromhex(v[1:]).decode("cp1252") for v in line.rstrip("\n").split(" ")]
                for line in f]
    check(seen == rows, "text: the rows read differ from what csv.writer wrote")
    with open(os.path.join(folder, "ours.txt"), encoding="cp1252", newline="") as f:
        back = list(csv.reader(f, delimiter=";", quotechar="'"))
    check(back == [header] + rows, "text: csv.reader reads other rows from what we wrote")


def xmllint(*args):
    run = subprocess.run(["xmllint"] + list(args), capture_output=True, text=True)
    return run.returncode, run.stdout


def check_xml(folder, header, rows):
    import xml.etree.ElementTree as ET
    for name in ("rows.xml", "kinds.xml"):
        code, _ = xmllint("--noout", os.path.join(folder, name))
        check(code == 0, "xml: xmllint refuses " + name)
    path = os.path.join(folder, "rows.xml")
    code, out = xmllint("--xpath", "count(//ROWDATA/ROW)", path)
    check(code == 0 and out.strip() == str(len(rows)), "xml: ROW count " + out)
    code, out = xmllint("--xpath", "count(//METADATA/FIELDS/FIELD[@fieldtype='string'])", path)
    check(code == 0 and out.strip() == str(len(header)), "xml: FIELD count " + out)
    root = ET.parse(path).getroot()
    back = [[row.get(h) for h in header] for row in root.iter("ROW")]
    check(back == rows, "xml: the attribute values differ from the rows written")
    kinds = os.path.join(folder, "kinds.xml")
    code, out = xmllint("--xpath", "count(//FIELD)", kinds)
    check(code == 0 and out.strip() == "17", "xml: the GUID column is not left out: " + out)
    row = next(ET.parse(kinds).getroot().iter("ROW"))
    expect = {"K1": '&<>"\u00e4', "K2": "-5", "K3": "3.25", "K5": "TRUE", "K6": "20091224",
              "K7": "m\r\n\u00fc", "K11": "", "K13": "13:45:00000",
              "K17": "20091224T13:45:10250", "K20": "12345678901", "K21": None}
    for key, value in expect.items():
        check(row.get(key) == value, "xml: %s is %r" % (key, row.get(key)))


def dbase_inputs(folder):
    import datetime
    import dbf
    made = {}
    layouts = {
        "py_db3": ("db3", "NAME C(12); ZAHL N(5,0); BETRAG N(8,2); OK L; TAG D; NOTIZ M"),
        "py_plain": ("db3", "NAME C(12); ZAHL N(9,0)"),
        "py_fp": ("fp", "NAME C(12); ZAHL N(5,0); NOTIZ M"),
    }
    for name, (kind, fieldlist) in layouts.items():
        table = dbf.Table(os.path.join(folder, name), fieldlist, dbf_type=kind, codepage="cp1252")
        table.open(dbf.READ_WRITE)
        rows = []
        for n in range(4):
            values = {"NAME": "n\u00e4me %d" % n, "ZAHL": n * 7 - 3, "BETRAG": n + 0.25,
                      "OK": n % 2 == 0, "TAG": datetime.date(2009, 12, 20 + n),
                      "NOTIZ": ("memo %d " % n) * (n * 60)}
            fields = [f.split()[0] for f in fieldlist.split(";")]
            record = tuple(values[f] for f in fields)
            table.append(record)
            deleted = n == 2
            if deleted:
                dbf.delete(table[-1])
            rows.append((deleted, fields, values))
        table.close()
        made[name] = rows
    return made


def our_text(field, value):
    if field == "TAG":
        return value.strftime("%d.%m.%Y")
    if field == "OK":
        return "True" if value else "False"
    if field == "BETRAG":
        return "%.2f" % value
    return str(value)


def check_dbase(folder, made):
    from dbfread import DBF
    for name, rows in made.items():
        with open(os.path.join(folder, name + ".hex"), encoding="ascii") as f:
            seen = [[bytes.fromhex(v[1:]).decode("cp1252") for v in line.rstrip("\n").split(" ")]
                    for line in f]
        want = [["*" if deleted else " "] + [our_text(f, values[f]) for f in fields]
                for deleted, fields, values in rows]
        check(seen == want, "dbase: %s reads %r, dbf wrote %r" % (name, seen[:2], want[:2]))

    path = os.path.join(folder, "ours.dbf")
    with open(path, "rb") as f:
        check(f.read(1) == b"\x83", "dbase: ours.dbf is no version 0x83")
    table = DBF(path, encoding="cp1252", char_decode_errors="strict")
    layout = [(f.name, f.type, f.length, f.decimal_count) for f in table.fields]
    check(layout == [("NAME", "C", 20, 0), ("ZAHL", "N", 6, 0), ("PREIS", "N", 9, 2),
                     ("OK", "L", 1, 0), ("TAG", "D", 8, 0), ("NOTIZ", "M", 10, 0)],
          "dbase: the fields of ours.dbf are %r" % layout)
    import datetime
    memo_sizes = [510, 511, 512, 1024, 0, 5]
    records = list(table)
    check(len(records) == 5, "dbase: %d records not deleted" % len(records))
    for n, record in enumerate(records):
        check(record["NAME"] == "Name \u00e4%d" % n, "dbase: NAME %r" % record["NAME"])
        check(record["ZAHL"] == 100 - n * 50, "dbase: ZAHL %r" % record["ZAHL"])
        check(abs(record["PREIS"] - (n + 0.25)) < 1e-9, "dbase: PREIS %r" % record["PREIS"])
        check(record["OK"] == [True, False, None][n % 3], "dbase: OK %r" % record["OK"])
        check(record["TAG"] == (None if n == 4 else datetime.date(2020, 2, n + 1)),
              "dbase: TAG %r" % record["TAG"])
        memo = record["NOTIZ"] or ""
        check(memo == chr(ord("a") + n) * memo_sizes[n], "dbase: memo %d has %d bytes" % (n, len(memo)))
    deleted = list(table.deleted)
    check(len(deleted) == 1 and deleted[0]["NOTIZ"] == "fffff", "dbase: the deleted record")
    plain = os.path.join(folder, "plain.dbf")
    with open(plain, "rb") as f:
        check(f.read(1) == b"\x03", "dbase: plain.dbf is no version 0x03")
    check(not os.path.exists(os.path.join(folder, "plain.dbt")), "dbase: plain.dbf has a memo file")
    rows = [dict(r) for r in DBF(plain)]
    check(rows == [{"CODE": -12, "TEXT": "abc"}], "dbase: plain.dbf holds %r" % rows)
    import dbf
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    check(len(table) == 6 and dbf.is_deleted(table[5]) and table[3]["notiz"] == "d" * 1024,
          "dbase: dbf reads ours.dbf otherwise")
    table.close()


def check_api_exports(folder):
    """What the export calls wrote from a table of every column kind."""
    import datetime
    from dbfread import DBF
    names = ["Nr", "Name", "Betrag", "Ok", "Tag", "Notiz", "Klein", "Byte", "Zeichen"]
    memo = "x" * 600 + "\u00e4"
    with open(os.path.join(folder, "api.txt"), encoding="cp1252", newline="") as f:
        rows = list(csv.reader(f, delimiter=";", quotechar='"'))
    want = [names,
            ["1", "M\u00fcller & S\u00f6hne", "3.25", "True", "24.12.2009", memo, "-12", "200", "A"],
            ["2", "a;b'c\"d", "-0.50", "False", "29.02.2000", "Zeile 1\r\nZeile 2", "7", "0", "z"]]
    check(rows[:3] == want and len(rows) == 4, "api text: csv.reader reads %r" % rows[:2])

    path = os.path.join(folder, "api.dbf")
    with open(path, "rb") as f:
        check(f.read(1) == b"\x83", "api dbase: no version 0x83")
    table = DBF(path, encoding="cp1252", char_decode_errors="strict")
    layout = [(f.name, f.type) for f in table.fields]
    check(layout == [("NR", "N"), ("NAME", "C"), ("BETRAG", "N"), ("OK", "L"), ("TAG", "D"),
                     ("NOTIZ", "M"), ("KLEIN", "N"), ("BYTE", "N"), ("ZEICHEN", "C")],
          "api dbase: fields %r" % layout)
    records = list(table)
    check(len(records) == 3, "api dbase: %d records" % len(records))
    if len(records) == 3:
        first, second = records[0], records[1]
        check(first["NAME"] == "M\u00fcller & S\u00f6hne" and first["NOTIZ"] == memo,
              "api dbase: first record %r" % dict(first))
        check(abs(first["BETRAG"] - 3.25) < 1e-9 and first["KLEIN"] == -12 and first["BYTE"] == 200,
              "api dbase: numbers %r" % dict(first))
        check(first["OK"] is True and second["OK"] is False and records[2]["OK"] is None,
              "api dbase: logicals")
        check(first["TAG"] == datetime.date(2009, 12, 24), "api dbase: TAG %r" % first["TAG"])

    stamps = list(DBF(os.path.join(folder, "stamps.dbf")))
    check([(r["NR"], r["ZEIT"]) for r in stamps] == [(1, datetime.date(2009, 12, 24)), (2, datetime.date(2000, 3, 1))],
          "api dbase: time stamps %r" % [dict(r) for r in stamps])
    import dbf
    table = dbf.Table(os.path.join(folder, "stamps.dbf"))
    table.open(dbf.READ_ONLY)
    check(table[0]["zeit"] == datetime.date(2009, 12, 24), "api dbase: dbf reads %r" % table[0]["zeit"])
    table.close()

    xml = os.path.join(folder, "api.xml")
    code, _ = xmllint("--noout", xml)
    check(code == 0, "api xml: xmllint refuses it")
    code, out = xmllint("--xpath", "count(//ROWDATA/ROW)", xml)
    check(code == 0 and out.strip() == "2", "api xml: ROW count " + out)
    code, out = xmllint("--xpath", "count(//METADATA/FIELDS/FIELD)", xml)
    check(code == 0 and out.strip() == str(len(names)), "api xml: FIELD count " + out)


def main():
    program = os.environ.get("CVD_EXCHANGE_TESTS")
    if not program:
        print("CVD_EXCHANGE_TESTS names the test program")
        return 2
    rng = random.Random(66)
    with tempfile.TemporaryDirectory(prefix="cvd-exchange-") as folder:
        header, rows = text_inputs(folder, rng)
        made = dbase_inputs(folder)
        env = dict(os.environ, CVD_EXCHANGE_DIR=folder)
        run = subprocess.run([program, "--gtest_filter=ExchangeOracle.*:ApiExchange.ForOracles"],
                             env=env)
        check(run.returncode == 0, "the ExchangeOracle tests failed")
        if run.returncode == 0:
            check_text(folder, header, rows)
            check_xml(folder, header, rows)
            check_dbase(folder, made)
            check_api_exports(folder)
    for failure in FAILURES:
        print("FAILED:", failure)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
