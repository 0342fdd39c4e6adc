#!/usr/bin/env python3
"""Checks that the application undoes through scope objects and owners, not
by hand: no catch-all handler that only puts something back and rethrows,
and no raw delete.

Usage: check_scopes.py SOURCE_ROOT
       check_scopes.py --self-test

A hand-written undo in a catch-all handler is the second half of a pair:
the path that leaves normally needs the same undo written again, and the
next early return forgets it. A scope object (or an owner that frees what
it holds) does both paths at once. A raw delete is an owner written by
hand, with the same fault on every path it does not see.

Checked: every .h and .cpp under app/, tests/ and testing/ folders
excepted. Refused, in code (not in comments or strings):
  - a "catch (...)" handler whose last statement is a bare "throw;";
  - a delete expression ("delete p", "delete[] p"); "= delete" and Qt's
    deleteLater are not delete expressions.
Prints each fault and exits 1 when there is one.

KNOWN lists raw deletes still allowed, by file and count; it is empty: a
window or widget that must go at once (not when the event loop comes
round) has an owner, app::TQtOwner in app/base/qt_owner.h, in the list or
member that holds it. A file's count may only shrink; none may join.
"""
import os
import re
import sys

FOLDERS = ("app",)

KNOWN = {}

COMMENT = re.compile(r"//[^\n]*")
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"' r"|'(?:[^'\\\n]|\\.)*'")
RAW_STRING = re.compile(r'R"([^(\s]*)\((?:.|\n)*?\)\1"')
CATCH_ALL = re.compile(r"\bcatch\s*\(\s*\.\.\.\s*\)\s*\{")
# "delete" as an operator: not "= delete", not "operator delete", and
# followed by an operand (a name, "(", "*", "&", "[]" or "::").
DELETE = re.compile(r"(?<![\w.>:])delete\b\s*(?:\[\s*\])?\s*(?=[A-Za-z_(*&:])")


def code_only(text):
    """Text with comments and strings blanked, lines kept."""
    blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    text = RAW_STRING.sub(blank, text)
    text = re.sub(r"/\*.*?\*/", blank, text, flags=re.S)
    text = STRING.sub(lambda m: m.group(0)[0] + " " * (len(m.group(0)) - 2) + m.group(0)[-1], text)
    return COMMENT.sub(blank, text)


def checked(rel):
    parts = rel.replace(os.sep, "/").split("/")
    return not any(part.endswith("tests") or part == "testing" for part in parts[:-1])


def block_end(code, open_brace):
    """Index of the '}' that closes the '{' at Open_brace."""
    depth = 0
    for i in range(open_brace, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(code)


def faults_in(rel, text):
    if not checked(rel):
        return []
    code = code_only(text)
    line = lambda pos: code.count("\n", 0, pos) + 1
    faults = []
    deletes = []
    for m in CATCH_ALL.finditer(code):
        body = code[m.end():block_end(code, m.end() - 1)]
        if re.search(r"\bthrow\s*;\s*$", body):
            faults.append((line(m.start()), "a catch-all that undoes by hand and rethrows; hold the undo in a scope object"))
    for m in DELETE.finditer(code):
        before = code[:m.start()].rstrip()
        if before.endswith("=") or re.search(r"\boperator\s*$", before):
            continue
        deletes.append((line(m.start()), "a raw delete; let an owner (std::unique_ptr, a Qt parent) free it"))
    key = rel.replace(os.sep, "/")
    if len(deletes) > KNOWN.get(key, 0):
        faults += deletes
    return [f"{key}:{n}: {what}" for n, what in sorted(faults)]


def deletes_in(text):
    code = code_only(text)
    return sum(1 for m in DELETE.finditer(code)
               if not (code[:m.start()].rstrip().endswith("=") or
                       re.search(r"\boperator\s*$", code[:m.start()].rstrip())))


def run(root):
    root = os.path.realpath(root)
    bad = []
    for top in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for fn in sorted(filenames):
                if fn.endswith((".h", ".cpp")):
                    path = os.path.join(dirpath, fn)
                    bad += faults_in(os.path.relpath(path, root), open(path, encoding="utf-8", errors="replace").read())
    for path, count in sorted(KNOWN.items()):
        full = os.path.join(root, path)
        found = deletes_in(open(full, encoding="utf-8", errors="replace").read()) if os.path.exists(full) else 0
        if found < count:
            print(f"note: {path}: {found} raw deletes, {count} listed; lower the count")
    for b in bad:
        print(b)
    print(f"{len(bad)} undos by hand ({sum(KNOWN.values())} raw deletes known)")
    return 1 if bad else 0


def self_test():
    """Each text in the file named beside it must give the count beside it."""
    src = os.path.join("app", "forms", "x.cpp")
    cases = [
        # Refused: the planted faults.
        (src, "try { Run(); } catch (...) {\n  Restore();\n  throw;\n}", 1),
        (src, "try { Run(); } catch (...) { if (a) { b(); } throw; }", 1),
        (src, "void F() { delete widget; }", 1),
        (src, "void F() { delete[] buffer; }", 1),
        (src, "void F() { delete (p); }", 1),
        (src, "void F() { if (x) delete item->Child(); }", 1),
        (src, "void F() { delete &editor->Widget(); }", 1),
        # Kept: handlers that decide, rethrows of a typed handler, and the
        # words that are not delete expressions.
        (src, "try { Run(); } catch (...) {\n  Report();\n}", 0),
        (src, "try { Run(); } catch (...) {\n  if (fatal) throw;\n  Report();\n}", 0),
        (src, "try { Run(); } catch (const TError&) {\n  Restore();\n  throw;\n}", 0),
        (src, "try { Run(); } catch (...) { throw TOther(); }", 0),
        (src, "struct T {\n  T(const T&) = delete;\n  T& operator=(const T&) =delete;\n};", 0),
        (src, "void* operator new(size_t);\nvoid operator delete(void* p);", 0),
        (src, "void F() { w->deleteLater(); DeleteItem(x); onDelete(); }", 0),
        (src, "// delete widget;\nconst char* t = \"delete x; catch (...) { throw; }\";", 0),
        (src, "/* catch (...) { undo(); throw; } */ void F() {}", 0),
        # Tests keep their worlds as they like.
        (os.path.join("app", "forms", "tests", "x_test.cpp"), "void F() { delete w; }", 0),
        (os.path.join("app", "forms", "testing", "x.cpp"), "try { a(); } catch (...) { b(); throw; }", 0),
    ]
    failed = [(rel, text, want, faults_in(rel, text + "\n")) for rel, text, want in cases]
    failed = [f for f in failed if len(f[3]) != f[2]]
    for rel, text, want, got in failed:
        print(f"self test: {text!r} in {rel} should give {want}, gave {got}")
    if not failed:
        print(f"{len(cases)} cases: undos by hand refused")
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
