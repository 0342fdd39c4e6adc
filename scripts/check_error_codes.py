#!/usr/bin/env python3
"""Checks that every engine result code is named only in
engine/foundation/base/engine_error_codes.h.

Usage: check_error_codes.py SOURCE_ROOT
       check_error_codes.py --self-test

Refused anywhere under engine/, data/, modules/, app/, platform/, fuzz/ and
bench/ (tests included), the operating system's own error numbers in
platform/os excepted (its table in os_error.h and the loader's two in
dynamic_library.h are the OS's numbers, not the engine's):
  - a numeric constant (constexpr, const, #define or enumerator) named like
    an error or result code: kErr..., kError..., kApi..., or ending in
    Failed or Error (report statuses, kStatus..., are not codes);
  - a constant of any name whose value is a negated engine code (-2..-188);
  - a code under another name: a constant initialised from a code's name
    (kErrX, or its static_cast), and a constant initialised from a negated
    code's name (-kErrX) whose name does not carry the code's name
    (kCreateFailed = -kErrEqualsMissing is refused, kTypeMismatch =
    -kErrTypeMismatch not);
  - a positive constant of any name initialised from a literal 1..188 and
    then used as a code in the same file: negated (-kName, return -kName),
    handed to a reporter (RaiseEngineError, ECvdEngine, SetError or any call
    below) or assigned to an error target. A constant that is only counted,
    compared or indexed with is not a code and is left alone;
Refused outside tests/ folders (tests state the codes they expect):
  - a bare number as the code of RaiseEngineError, ECvdEngine or SetError;
  - returning a negated literal code: return -N; with N in 2..188;
  - a literal code handed to another reporter: a call whose callee's name
    says error, fail or code (Fail(171), SetLastError(29)) with a first
    argument N or -N in 2..188, or an assignment of such a literal to a
    target whose name says so (lastError_ = 29, r.ErrorCode = -10);
  - a comparison with the marker 9999 or a negated literal code (!= 9999,
    == -10, -2 == r), and a comparison of something whose name says error
    or fail with a literal code (GetLastError() == 183).
Names that say error but hold no code (...State, ...Count, ...Position,
...Level, ...Row, ...Column, ...Line, ...Kind, ...Mode), constant
definitions and enumerators are not reporters. A sentinel that is no code
but shares a code's number gets a name of its own as an enumerator.
Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

HEADER = os.path.join("engine", "foundation", "base", "engine_error_codes.h")
FOLDERS = ("engine", "data", "modules", "app", "platform", "fuzz", "bench")
# The one table of the operating system's error numbers, which are no
# engine codes.
OS_NUMBERS = (os.path.join("platform", "os", "os_error.h"),
              os.path.join("platform", "os", "dynamic_library.h"))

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
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')
CHAR = re.compile(r"'(?:[^'\\\n]|\\.)'")

_LITERAL = r"\(?\s*(-?)\s*([0-9]+)\s*\)?"
# A name that says it holds or takes an error code.
_ERRORISH = r"\w*(?:[Ee]rror|ERROR|[Ff]ail|FAIL|[Cc]ode)\w*"
RETURN_NEGATED = re.compile(r"\breturn\s+\(?\s*-\s*([0-9]+)\s*\)?\s*;")
REPORTER_CALL = re.compile(r"\b(" + _ERRORISH + r")\s*\(\s*" + _LITERAL + r"\s*[,)]")
REPORTER_ASSIGN = re.compile(r"\b(" + _ERRORISH + r")\s*=\s*" + _LITERAL + r"\s*[;,)]")
COMPARE_MARKER = re.compile(r"(?:==|!=)\s*\(?\s*(-?)\s*([0-9]+)\b")
COMPARE_MARKER_LEFT = re.compile(r"(?:(-)[ \t]*)?(?<![\w.])([0-9]+)\b[ \t]*(?:==|!=)")
COMPARE_ERRORISH = re.compile(
    r"\b(\w*(?:[Ee]rror|ERROR|[Ff]ail|FAIL)\w*)\s*(?:\(\s*\))?\s*(?:==|!=)\s*\(?\s*([0-9]+)\b")
_CONST = r"^[ \t]*(?:(?:static|inline|constexpr|const)\s+)+[\w:]+\s+(\w+)\s*(?:=|\{)\s*"
ALIAS = re.compile(
    _CONST + r"(?:static_cast<[\w:]+>\s*\(\s*)?(-?)\s*\(?\s*kErr([A-Z]\w*)\s*\)?\s*\)?\s*\}?\s*;",
    re.M)
POSITIVE_CODE = re.compile(_CONST + r"\(?\s*([0-9]+)\s*\)?\s*\}?\s*;", re.M)
_REPORTERS = r"(?:RaiseEngineError|ECvdEngine|SetError\w*|" + _ERRORISH + r")"

CALLS_NOT_REPORTERS = {"ErrorCodeOf", "CodeOf", "ErrcOf"}
# Names that say error but hold no code: how far an error state went, how
# many there were, where one was.
NOT_A_CODE = re.compile(r"(?:State|Count|Position|Pos|Level|Row|Column|Line|Kind|Mode)_?$")
DECLARATION = re.compile(r"^[ \t]*(?:(?:static|inline|constexpr|const)\s+)+[\w:<>]+\s+$")
ENUMERATOR_LINE = re.compile(r"[ \t]*\w+\s*=\s*-?\s*[0-9]+\s*,[ \t]*$", re.M)


def is_code(number):
    return 2 <= int(number) <= 188


def used_as_code(name, code):
    n = re.escape(name)
    return bool(
        re.search(r"(?:\breturn|[(=,{?:]|[!=]=)\s*-\s*" + n + r"\b", code) or
        re.search(r"\b" + _REPORTERS + r"\s*\(\s*-?\s*" + n + r"\s*[,)]", code) or
        re.search(r"\b" + _ERRORISH + r"\s*=\s*-?\s*" + n + r"\s*;", code))


def code_only(text):
    """Text with comments, strings and character literals blanked, lines kept."""
    blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    text = re.sub(r"/\*.*?\*/", blank, text, flags=re.S)
    text = STRING.sub(blank, text)
    text = CHAR.sub(blank, text)
    return COMMENT.sub(blank, text)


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
    code = code_only(text)
    for m in ALIAS.finditer(code):
        name, negated, target = m.group(1), m.group(2), m.group(3)
        if not negated:
            bad.append(f"{rel}:{line_of(m.start())}: {name} renames kErr{target}; use "
                       f"kErr{target} (or TCvdErrc::{target}) itself")
        elif target not in name:
            bad.append(f"{rel}:{line_of(m.start())}: {name} is -kErr{target} under a name that "
                       f"does not say so")
    for m in POSITIVE_CODE.finditer(code):
        name, number = m.group(1), m.group(2)
        if 1 <= int(number) <= 188 and used_as_code(name, code):
            bad.append(f"{rel}:{line_of(m.start())}: {name} is the code {number} under another "
                       f"name; use the code's name from {HEADER}")
    # Test folders: tests/ and the folders of test executables of their own
    # (sqltests/, languagetests/).
    if not any(part.endswith("tests") for part in rel.split(os.sep)[:-1]):
        for m in LITERAL_CODE.finditer(code):
            bad.append(f"{rel}:{line_of(m.start())}: {m.group(1)} with the number "
                       f"{m.group(2)}; use the code's name from {HEADER}")
        for m in RETURN_NEGATED.finditer(code):
            if is_code(m.group(1)):
                bad.append(f"{rel}:{line_of(m.start())}: returns the negated number "
                           f"{m.group(1)}; use the code's name from {HEADER}")
        for m in REPORTER_CALL.finditer(code):
            name = m.group(1)
            if (name in CALLS_NOT_REPORTERS or NOT_A_CODE.search(name) or
                    LITERAL_CODE.match(code, m.start())):
                continue
            if is_code(m.group(3)):
                bad.append(f"{rel}:{line_of(m.start())}: {name} given the number "
                           f"{m.group(2)}{m.group(3)}; use the code's name from {HEADER}")
        for m in REPORTER_ASSIGN.finditer(code):
            line_start = code.rfind("\n", 0, m.start()) + 1
            line_end = code.find("\n", m.start())
            line = code[line_start:line_end if line_end >= 0 else len(code)]
            if (DECLARATION.match(code[line_start:m.start()]) or ENUMERATOR_LINE.fullmatch(line) or
                    NOT_A_CODE.search(m.group(1))):
                continue
            if is_code(m.group(3)):
                bad.append(f"{rel}:{line_of(m.start())}: {m.group(1)} set to the number "
                           f"{m.group(2)}{m.group(3)}; use the code's name from {HEADER}")
        seen = set()
        for pattern in (COMPARE_MARKER, COMPARE_MARKER_LEFT):
            for m in pattern.finditer(code):
                negated, number = m.group(1) or "", int(m.group(2))
                if pattern is COMPARE_MARKER_LEFT and negated and re.search(r"[\w)\]][ \t]*$", code[max(0, m.start() - 80):m.start()]):
                    negated = ""  # a subtraction, not a negated number
                if number == 9999 or (negated and is_code(number)):
                    line = line_of(m.start())
                    if line not in seen:
                        seen.add(line)
                        bad.append(f"{rel}:{line}: compared with the number {negated}{number}; "
                                   f"name the code or the marker in {HEADER}")
        for m in COMPARE_ERRORISH.finditer(code):
            if NOT_A_CODE.search(m.group(1)):
                continue
            if is_code(m.group(2)) and line_of(m.start()) not in seen:
                bad.append(f"{rel}:{line_of(m.start())}: {m.group(1)} compared with the number "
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
                if rel == HEADER or rel in OS_NUMBERS:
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
        # (a) a negated literal code returned
        ("  if (column < 1) return -10;", 1),
        ("  return (-2);", 1),
        ("  if (column < 1) return kApiUnknownColumn;", 0),
        ("  return -1;", 0),
        ("  return -kErrReadFailed;", 0),
        # (b) a literal code handed to another reporter
        ("  if (nodes > limit) return Fail(171);", 1),
        ("  lastError_ = 29;", 1),
        ("  result.ErrorCode = -10;", 1),
        ("  os::SetLastError(32);", 1),
        ("  if (nodes > limit) return Fail(kErrCapacity);", 0),
        ("  lastError_ = os::kErrorWriteFault;", 0),
        ("  errorState_ = 2;", 0),
        ("  kOleStatusCode = 10,", 0),
        # (c) a comparison with a marker or a literal code
        ("  if (e.ErrorCode() != 9999) Record(e);", 1),
        ("  if (r == -10) return;", 1),
        ("  if (-2 == r) return;", 1),
        ("  if (GetLastError() == 183) return;", 1),
        ("  if (e.ErrorCode() != kErrorAlreadyRecorded) Record(e);", 0),
        ("  if (count == 2 || r == -1) return;", 0),
        # (d) a positive constant that is a code under another name
        ("constexpr int16_t kNotCompiled = 7;\nint16_t F() { return -kNotCompiled; }", 1),
        ("constexpr int kLost = 90;\nvoid F() { OnError(kLost, name); }", 1),
        ("constexpr int kColumns = 10;\nbool F(int c) { return c > kColumns - 1; }", 0),
        # (e) a code renamed to another meaning
        ("constexpr int kMissing = kErrCloseFailed;", 1),
        ("constexpr int16_t kCreateFailed = -kErrEqualsMissing;", 1),
        ("constexpr int16_t kTypeMismatch = -kErrTypeMismatch;", 0),
        ("constexpr int16_t kNoSuchColumn = static_cast<int16_t>(-kErrCloseFailed);", 1),
    ]
    failed = [(line, want) for line, want in cases
              if (1 if faults_in(os.path.join("engine", "x.cpp"), line + "\n") else 0) != want]
    # Tests may state expected codes as numbers; their constants are still refused.
    test_file = os.path.join("engine", "tests", "x_test.cpp")
    if faults_in(test_file, "RaiseEngineError(88, n);\n"):
        failed.append(("a literal code in a test", 0))
    if not faults_in(test_file, "constexpr int kErrX = 5;\n"):
        failed.append(("a code constant in a test", 1))
    if not faults_in(test_file, "constexpr int16_t kMismatch = -kErrTypeMismatch;\n"):
        failed.append(("a renamed code in a test", 1))
    if faults_in(test_file, "EXPECT_EQ(r, -10);\nif (r == -10) return -10;\n"):
        failed.append(("literal codes a test expects", 0))
    # The layers above the engine and the platform are read alike; the OS
    # table is the one exception.
    for rel, text, want in [
        (os.path.join("data", "components", "x.cpp"), "  if (result == 9999) return;", 1),
        (os.path.join("data", "components", "x.cpp"), "  if (r == -11) return;", 1),
        (os.path.join("modules", "api", "x.cpp"), "constexpr int kErrUnitNotLoaded = 20;", 1),
        (os.path.join("modules", "objects", "x.cpp"), "constexpr int16_t kErrBadValue = kErrTypeMismatch;", 1),
        (os.path.join("app", "shell", "x.cpp"), "  return -58;", 1),
        (os.path.join("platform", "print", "x.h"), "inline constexpr int kErrorPaper = 3;", 1),
        (os.path.join("platform", "os", "x.h"), "inline constexpr int32_t kErrorProcNotFound = 127;", 1),
        (os.path.join("data", "components", "x.cpp"), "  if (r == kApiNoRecord) return;", 0),
    ]:
        if (1 if faults_in(rel, text + "\n") else 0) != want:
            failed.append((f"{text} in {rel}", want))
    for line, want in failed:
        print(f"self test: {line!r} should give {want}")
    if not failed:
        print(f"{len(cases)} cases: code constants, literal codes and renamed codes refused")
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
