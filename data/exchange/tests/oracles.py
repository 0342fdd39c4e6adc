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


def main():
    program = os.environ.get("CVD_EXCHANGE_TESTS")
    if not program:
        print("CVD_EXCHANGE_TESTS names the test program")
        return 2
    rng = random.Random(66)
    with tempfile.TemporaryDirectory(prefix="cvd-exchange-") as folder:
        header, rows = text_inputs(folder, rng)
        env = dict(os.environ, CVD_EXCHANGE_DIR=folder)
        run = subprocess.run([program, "--gtest_filter=ExchangeOracle.*"], env=env)
        check(run.returncode == 0, "the ExchangeOracle tests failed")
        if run.returncode == 0:
            check_text(folder, header, rows)
            check_xml(folder, header, rows)
    for failure in FAILURES:
        print("FAILED:", failure)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
