#!/usr/bin/env python3
"""Checks that no production code outside the table library casts a relation
down to the table relation (TCvdTableRelation).

Usage: check_table_casts.py SOURCE_ROOT
       check_table_casts.py --self-test

A cast hides a dependency and silently does nothing for a relation of
another kind (an alias, a result set, the relations of other sessions).
Code that made a table keeps its own type; the session answers its tables
by handle (TCvdLocalSession::TableOf); code that holds only a relation asks
it for its stored-table role (TCvdRelation::StoredTable).

Refused in every .h and .cpp under engine/, data/, modules/ and app/: a
static_cast, dynamic_cast, reinterpret_cast or const_cast whose target names
TCvdTableRelation (pointer or reference, const or not, with or without
cvd::), in code (not in comments or strings). Not checked: the table library
itself (engine/storage/table), test folders (tests/, sqltests/,
languagetests/) and the test-only libraries (testing/), which may cast
tables they built themselves. Prints each fault and exits 1 when there is
one.
"""
import os
import re
import sys

FOLDERS = ("engine", "data", "modules", "app")
OWNER = os.path.join("engine", "storage", "table")

CAST = re.compile(
    r"\b(?:static|dynamic|reinterpret|const)_cast\s*<\s*(?:const\s+)?(?:::)?(?:cvd\s*::\s*)?"
    r"TCvdTableRelation\b")

# Files that may keep a cast, with the reason. None so far.
ALLOWED = {}

COMMENT = re.compile(r"//[^\n]*")
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')


def code_only(text):
    """Text with comments and strings blanked, lines kept."""
    blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    text = re.sub(r"/\*.*?\*/", blank, text, flags=re.S)
    text = STRING.sub(blank, text)
    return COMMENT.sub(blank, text)


def checked(rel):
    """True for a production file outside the table library."""
    parts = rel.split(os.sep)
    if rel.startswith(OWNER + os.sep):
        return False
    return not any(part.endswith("tests") or part == "testing" for part in parts[:-1])


def faults_in(rel, text):
    if not checked(rel) or rel.replace(os.sep, "/") in ALLOWED:
        return []
    code = code_only(text)
    return [f"{rel}:{code.count(chr(10), 0, m.start()) + 1}: a cast to TCvdTableRelation; "
            f"use the session's TableOf or the relation's StoredTable role"
            for m in CAST.finditer(code)]


def run(root):
    root = os.path.realpath(root)
    bad = []
    for top in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for fn in sorted(filenames):
                if not fn.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, fn)
                rel = os.path.relpath(path, root)
                bad += faults_in(rel, open(path, encoding="utf-8", errors="replace").read())
    for b in bad:
        print(b)
    print(f"{len(bad)} casts to the table relation outside the table library")
    return 1 if bad else 0


def self_test():
    """Each line in the file named beside it must give the answer beside it."""
    session = os.path.join("engine", "session", "core", "x.cpp")
    language = os.path.join("engine", "language", "routines", "x.h")
    cases = [
        (session, "auto* t = dynamic_cast<TCvdTableRelation*>(r);", 1),
        (session, "auto& t = static_cast<TCvdTableRelation&>(*r);", 1),
        (session, "auto* t = dynamic_cast<const TCvdTableRelation*>(r);", 1),
        (session, "auto* t = dynamic_cast< cvd::TCvdTableRelation *>(r);", 1),
        (session, "auto* t = reinterpret_cast<::cvd::TCvdTableRelation*>(r);", 1),
        (language, "auto& t =\n    static_cast<\n        TCvdTableRelation&>(*r);", 1),
        (session, "auto* t = dynamic_cast<TCvdTableRelation *>(a);\n"
                  "auto* u = dynamic_cast<TCvdTableRelation *>(b);", 2),
        (session, "TCvdTableRelation* t = session.TableOf(h);", 0),
        (session, "ICvdStoredTable* t = r->StoredTable();", 0),
        (session, "auto* v = dynamic_cast<TCvdVirtualRelation*>(r);", 0),
        (session, "auto* v = dynamic_cast<TCvdTableRelationView*>(r);", 0),
        (session, "// once: dynamic_cast<TCvdTableRelation*>(r)", 0),
        (session, "/* dynamic_cast<TCvdTableRelation*>(r) */", 0),
        (session, "Log(\"dynamic_cast<TCvdTableRelation*>\");", 0),
        (os.path.join("engine", "storage", "table", "x.cpp"),
         "auto* t = dynamic_cast<TCvdTableRelation*>(r);", 0),
        (os.path.join("engine", "session", "core", "tests", "x_test.cpp"),
         "auto* t = dynamic_cast<TCvdTableRelation*>(r);", 0),
        (os.path.join("engine", "session", "database", "sqltests", "x_test.cpp"),
         "auto* t = dynamic_cast<TCvdTableRelation*>(r);", 0),
        (os.path.join("engine", "language", "interpreter", "testing", "x.cpp"),
         "auto* t = dynamic_cast<TCvdTableRelation*>(r);", 0),
        (os.path.join("engine", "storage", "tablefile", "x.cpp"),
         "auto* t = dynamic_cast<TCvdTableRelation*>(r);", 1),
    ]
    failed = [(rel, line, want) for rel, line, want in cases
              if len(faults_in(rel, line + "\n")) != want]
    for rel, line, want in failed:
        print(f"self test: {line!r} in {rel} should give {want}")
    if not failed:
        print(f"{len(cases)} cases: casts to the table relation refused outside its library")
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    return run(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
