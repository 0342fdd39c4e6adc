#!/usr/bin/env python3
"""Checks that every engine result code is named only in
engine/foundation/base/engine_error_codes.h.

Usage: check_error_codes.py SOURCE_ROOT
       check_error_codes.py --self-test

Refused anywhere under engine/, fuzz/ and bench/ (tests included):
  - a numeric constant (constexpr, const, #define or enumerator) named like
    an error or result code: kErr..., kError..., kApi..., or ending in
    Failed or Error (report statuses, kStatus..., are not codes);
  - a constant of any name whose value is a negated engine code (-2..-188);
Refused outside tests/ folders:
  - a bare number as the code of RaiseEngineError, ECvdEngine or SetError.
Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

HEADER = os.path.join("engine", "foundation", "base", "engine_error_codes.h")
FOLDERS = ("engine", "fuzz", "bench")

_NAME = r"(k(?:Err|Error|Api)[A-Z0-9_]\w*|k(?!Status)\w*(?:Failed|Error))"
_NUMBER = r"\(?\s*-?\s*(?:0[xX][0-9a-fA-F]+|[0-9]+)\s*\)?"
CONSTANT = re.compile(
    r"^[ \t]*(?:(?:static|inline|constexpr|const)\s+)+[\w:]+\s+" + _NAME + r"\s*(?:=|\{)\s*" +
    _NUMBER + r"\s*\}?\s*;", re.M)
DEFINE = re.compile(r"^[ \t]*#\s*define\s+" + _NAME + r"\s+" + _NUMBER + r"\s*$", re.M)
ENUMERATOR = re.compile(r"^[ \t]*" + _NAME + r"\s*=\s*" + _NUMBER + r"\s*,?[ \t]*(?://.*)?$", re.M)
NEGATED_CODE = re.compile(
    r"^[ \t]*(?:(?:static|inline|constexpr|const)\s+)+[\w:]+\s+(k\w+)\s*(?:=|\{)\s*"
    r"\(?\s*-\s*([0-9]+)\s*\)?\s*\}?\s*;", re.M)
LITERAL_CODE = re.compile(
    r"\b(RaiseEngineError|ECvdEngine|SetError)\s*\(\s*(-?\s*[1-9][0-9]*)\s*[,)]")

COMMENT = re.compile(r"//[^\n]*")


def faults_in(rel, text):
    bad = []
    line_of = lambda pos: text.count("\n", 0, pos) + 1
    for pattern in (CONSTANT, DEFINE, ENUMERATOR):
        for m in pattern.finditer(text):
            bad.append(f"{rel}:{line_of(m.start())}: code constant {m.group(1)} belongs in "
                       f"{HEADER}")
    for m in NEGATED_CODE.finditer(text):
        if 2 <= int(m.group(2)) <= 188 and not re.fullmatch(_NAME, m.group(1)):
            bad.append(f"{rel}:{line_of(m.start())}: {m.group(1)} is the negated code "
                       f"{m.group(2)}; use the code's name from {HEADER}")
    if "tests" not in rel.split(os.sep):
        code = COMMENT.sub(lambda m: " " * len(m.group(0)), text)
        for m in LITERAL_CODE.finditer(code):
            bad.append(f"{rel}:{line_of(m.start())}: {m.group(1)} with the number "
                       f"{m.group(2)}; use the code's name from {HEADER}")
    return bad


def run(root, quiet=False):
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
                if rel == HEADER:
                    continue
                bad += faults_in(rel, open(path, encoding="utf-8", errors="replace").read())
    if not quiet:
        for b in bad:
            print(b)
        print(f"{len(bad)} error-code faults")
    return 1 if bad else 0


def self_test():
    """Each line alone in an engine source must give the answer beside it."""
    cases = [
        ("constexpr int kErrTableNotFound = 88;", 1),
        ("static constexpr int16_t kErrOutOfBounds = 100;", 1),
        ("constexpr int32_t kReadFailed = -2;", 1),
        ("const int kWriteError{3};", 1),
        ("#define kErrDamaged 134", 1),
        ("  kApiNoRecord = -11,", 1),
        ("constexpr int16_t kStatusReadError = 3;", 0),
        ("constexpr int kMaxColumns = 64;", 0),
        ("constexpr int32_t kNoRecord = -19;", 1),
        ("inline constexpr int32_t kTableLocked = -104;", 1),
        ("constexpr int32_t kEndOfChain = -1;", 0),
        ("inline constexpr int32_t kMissingParenthesis = -203;", 0),
        ("  RaiseEngineError(88, name);", 1),
        ("  services.SetError(34, \"\");", 1),
        ("  throw ECvdEngine(1, u\"x\");", 1),
        ("  RaiseEngineError(kErrTableNotFound, name);", 0),
        ("  services.SetError(0, \"\");", 0),
        ("// Raises ECvdEngine(43, out of range) past the limit.", 0),
    ]
    failed = [(line, want) for line, want in cases
              if (1 if faults_in(os.path.join("engine", "x.cpp"), line + "\n") else 0) != want]
    # Tests may state expected codes as numbers; their constants are still refused.
    test_file = os.path.join("engine", "tests", "x_test.cpp")
    if faults_in(test_file, "RaiseEngineError(88, n);\n"):
        failed.append(("a literal code in a test", 0))
    if not faults_in(test_file, "constexpr int kErrX = 5;\n"):
        failed.append(("a code constant in a test", 1))
    for line, want in failed:
        print(f"self test: {line!r} should give {want}")
    if not failed:
        print("code constants and literal codes refused")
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
