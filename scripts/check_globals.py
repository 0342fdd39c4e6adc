#!/usr/bin/env python3
"""Checks that production code keeps no mutable state of its own beyond one
engine or application object: no mutable object at namespace scope, no
mutable function-static object, no mutable static data member, outside a
short allow-list.

Usage: check_globals.py SOURCE_ROOT
       check_globals.py --self-test

Two engines (or applications) live side by side in one process only when
what they hold is theirs: a registry, hook or table kept at namespace scope
or in a function's static is shared by every engine and is set by whoever
came last. State belongs in the engine object (engine/runtime) or the
application object (data/application, modules/application) and is found
through the engine parts.

Checked: every .h and .cpp under platform/, engine/, data/, modules/ and
app/, tests/ and testing/ folders excepted (a test's fixture may keep its
world in a static). Refused, in code (not in comments or strings):
  - a variable at namespace scope (static or not) that is not const or
    constexpr;
  - a static (or thread_local) variable inside a function that is not const
    or constexpr;
  - a static data member of a class that is not const or constexpr.
A declaration counts as const when const or constexpr stands in its type;
a pointer to const counts as const, since what it names cannot be changed
through it. Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

FOLDERS = ("platform", "engine", "data", "modules", "app")

# (file, name): why the object is process-wide. Keep it short: every entry
# is state that two engines in one process share.
_OS = "the operating system layer's per-process tables: open files and their locks, directory scans, temporary folders, clock, random source, fault guard, last error"
_CACHE = "the page cache is the process's, shared by every engine"
_CLASSES = "the language's object class ids are the process's"
_API = "the handle API keeps one engine and one table of each handle kind per process"
_STALE = "compilers of closed sessions are never destroyed: they reach into freed services"
ALLOWED = {
    ("platform/os/clock.cpp", "gClock"): _OS,
    ("platform/os/fault_guard.cpp", "alternate"): _OS,
    ("platform/os/fault_guard.cpp", "gHandlerMutex"): _OS,
    ("platform/os/fault_guard.cpp", "gHandlerUsers"): _OS,
    ("platform/os/fault_guard.cpp", "tGuard"): _OS,
    ("platform/os/file.cpp", "gFiles"): _OS,
    ("platform/os/file.cpp", "gFilesMutex"): _OS,
    ("platform/os/file.cpp", "gFreeSlots"): _OS,
    ("platform/os/file.cpp", "gGenerations"): _OS,
    ("platform/os/file.cpp", "gReplaceFault"): _OS,
    ("platform/os/local_time.cpp", "installedWallClock"): _OS,
    ("platform/os/local_time.cpp", "systemWallClock"): _OS,
    ("platform/os/os_error.cpp", "tLastError"): _OS,
    ("platform/os/path.cpp", "gDirectories"): _OS,
    ("platform/os/path.cpp", "gDirectoriesMutex"): _OS,
    ("platform/os/path.cpp", "gScans"): _OS,
    ("platform/os/random.cpp", "gSource"): _OS,
    ("platform/os/random.cpp", "source"): _OS,
    ("platform/os/temp_dir.cpp", "gFallbackMutex"): _OS,
    ("platform/os/temp_dir.cpp", "gFallbacks"): _OS,
    ("engine/storage/cache/page_manager.cpp", "gDurability"): _CACHE,
    ("engine/storage/cache/page_manager.cpp", "manager"): _CACHE,
    ("engine/language/objects/exception_class.cpp", "registration"): _CLASSES,
    ("engine/language/objects/script_objects.cpp", "registry"): _CLASSES,
    ("engine/foundation/session/session_list.cpp", "registered"): _API,
    ("engine/session/api/api_cursors.cpp", "movedCallbacks"): _API,
    ("engine/session/api/api_frame.cpp", "atExit"): _API,
    ("engine/session/api/api_frame.cpp", "engineParts"): _API,
    ("engine/session/api/api_frame.cpp", "state"): _API,
    ("engine/storage/access/cursor_table.cpp", "table"): _API,
    ("engine/storage/access/cursor_table.cpp", "pinnedHere"): _API,
    ("engine/storage/relation/relation_list.cpp", "list"): _API,
    ("modules/api/module_api.cpp", "stale"): _STALE,
    ("engine/foundation/base/stamp.cpp", "next"):
        "a counter that only goes up: whoever shares it sees nothing of the others",
    ("app/shell/main/program/runtime_main.cpp", "signalPipe"):
        "a signal handler reaches only process-wide state: the self-pipe's ends",
}

# Held before this check: each one is a fault to move into the engine or an
# application object, and none may join. An entry that is no longer found
# is reported (take it out), without failing the check.
KNOWN = {
    ("engine/foundation/base/engine_error.cpp", "table"),
    ("engine/foundation/base/stack_budget.cpp", "tlsBounds"),
    ("engine/foundation/compound/compound_file_impl.cpp", "gTimings"),
    ("engine/foundation/compound/compound_file_impl.cpp", "gTimingsMutex"),
    ("engine/foundation/compound/compound_file_impl.cpp", "mutex"),
    ("engine/foundation/compound/compound_file_impl.cpp", "registry"),
    ("engine/foundation/compound/compound_journal.cpp", "gJournalEnabled"),
    ("engine/foundation/compound/compound_os_host.cpp", "hosts"),
    ("engine/foundation/compound/compound_virtual_file.cpp", "gCacheLimit"),
    ("engine/foundation/containers/bit_array.cpp", "slots"),
    ("engine/foundation/containers/bit_array.cpp", "slotsMutex"),
    ("engine/foundation/crypto/table_encryption.cpp", "gTableKeyIterations"),
    ("engine/foundation/crypto/table_encryption.cpp", "gVerifierIterations"),
    ("engine/foundation/files/random_text.cpp", "rng"),
    ("engine/foundation/files/stream.cpp", "gDefaultPolicy"),
    ("engine/foundation/files/stream.cpp", "gDefaultPolicyMutex"),
    ("engine/foundation/session/language_seam.cpp", "factory"),
    ("engine/foundation/session/services.cpp", "configuredDriverDirectory"),
    ("engine/foundation/session/services.cpp", "driverDirectoryMutex"),
    ("engine/foundation/time/date_text.cpp", "dateFormat"),
    ("engine/foundation/time/date_text.cpp", "timeFormat"),
    ("engine/foundation/time/locale_settings.cpp", "current"),
    ("engine/language/interpreter/solver_support.cpp", "slots"),
    ("engine/language/io/cgi.cpp", "hooks"),
    ("engine/language/io/cgi.cpp", "hooksMutex"),
    ("engine/language/io/clipboard.cpp", "clipboard"),
    ("engine/language/routines/system_routines.cpp", "poller"),
    ("engine/language/symbols/symbol_store.cpp", "last"),
    ("engine/language/symbols/symbol_store.cpp", "m"),
    ("engine/language/symbols/symbol_store.cpp", "path"),
    ("engine/session/api/ctest/engine_start.cpp", "engine"),
    ("engine/session/api/ctest/engine_start.cpp", "language"),
    ("engine/session/core/local_session.cpp", "files"),
    ("engine/session/database/alter_table.cpp", "recovering"),
    ("engine/session/database/database.cpp", "mutex"),
    ("engine/session/remote/dispatcher.cpp", "moves"),
    ("engine/sql/exec/query_plan.cpp", "generation"),
    ("engine/sql/expr/expression.cpp", "g_columnBindings"),
    ("engine/sql/expr/sql_frame.cpp", "g_currentFrame"),
    ("engine/sql/expr/sql_frame.cpp", "g_currentLayout"),
    ("engine/sql/expr/sql_frame.cpp", "threadFrame"),
    ("engine/sql/expr/sql_frame.cpp", "threadLayout"),
    ("engine/storage/relation/relation.cpp", "t_rounds"),
    ("engine/storage/table/table_records.cpp", "CrashHook"),
    ("engine/storage/table/table_records.cpp", "RekeyInPlace"),
    ("engine/storage/table/table_relation.cpp", "next"),
    ("engine/storage/table/table_relation.h", "CrashHook"),
    ("engine/storage/table/table_relation.h", "RekeyInPlace"),
    ("engine/storage/txn/lock_file.cpp", "gTimings"),
    ("engine/storage/txn/lock_file.cpp", "gTimingsMutex"),
}

COMMENT = re.compile(r"//[^\n]*")
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"' r"|'(?:[^'\\\n]|\\.)*'")
RAW_STRING = re.compile(r'R"([^(\s]*)\((?:.|\n)*?\)\1"')
PREPROCESSOR = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)
WORD = re.compile(r"[A-Za-z_]\w*")


def code_only(text):
    """Text with comments, strings and preprocessor lines blanked, lines kept."""
    blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    text = RAW_STRING.sub(blank, text)
    text = re.sub(r"/\*.*?\*/", blank, text, flags=re.S)
    # Strings before line comments: "//" may stand in a string, and a quote
    # in a comment is rare enough to be blanked with it below.
    text = STRING.sub(lambda m: m.group(0)[0] + " " * (len(m.group(0)) - 2) + m.group(0)[-1], text)
    text = COMMENT.sub(blank, text)
    return PREPROCESSOR.sub(blank, text)


def checked(rel):
    parts = rel.replace(os.sep, "/").split("/")
    return not any(part.endswith("tests") or part == "testing" for part in parts[:-1])


def top_level(text):
    """Text with everything inside (), [] and <> of templates dropped."""
    out, depth = [], 0
    for ch in text:
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth = max(0, depth - 1)
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def without_template_arguments(text):
    """Text with everything between matching <> dropped."""
    out, depth = [], 0
    for ch in text:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth = max(0, depth - 1)
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def split_declarator(statement):
    """(type and name part, the rest) of a declaration: cut at the first
    top-level '=' or '{' or '('."""
    depth = 0
    for i, ch in enumerate(statement):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth = max(0, depth - 1)
        elif depth == 0 and ch in "={(":
            return statement[:i], statement[i:]
    return statement, ""


NOT_OBJECTS = ("using", "typedef", "friend", "return", "template", "static_assert", "namespace",
               "class", "struct", "union", "enum", "concept", "requires", "operator", "goto", "break",
               "continue", "case", "default", "throw", "delete", "co_return", "asm", "public",
               "private", "protected")


def declared_object(statement, want_static):
    """The name of the mutable object Statement declares, or None.

    Statement is one declaration without its ';'. With want_static only a
    declaration that says static (or thread_local) counts."""
    s = " ".join(statement.split())
    s = re.sub(r"^(?:(?:public|private|protected)\s*:\s*)+", "", s)
    if not s:
        return None
    # A lambda without captures is a function, not state.
    if re.search(r"=\s*\[\s*\]", s):
        return None
    words = WORD.findall(s)
    if not words or words[0] in NOT_OBJECTS:
        return None
    if want_static and "static" not in words and "thread_local" not in words:
        return None
    pointer = re.match(r"^([^=(]*?)\(\s*\*\s*([A-Za-z_][\w:]*)\s*\)\s*\(", s)
    if pointer:
        # A pointer to a function: "R (*Name)(A...)" with or without "= x".
        return None if re.search(r"\b(const|constexpr|extern|using|typedef)\b", pointer.group(1)) \
            else pointer.group(2).split("::")[-1]
    head, rest = split_declarator(s)
    head_words = WORD.findall(without_template_arguments(head))
    if not head_words or head_words[0] in NOT_OBJECTS or "operator" in head_words:
        return None
    # extern: declared here, defined (and checked) elsewhere.
    if "extern" in head_words:
        return None
    if "const" in head_words or "constexpr" in head_words:
        return None
    # A function: a name followed by its parameter list, no initializer.
    if rest.startswith("("):
        inner = rest[1:]
        body = inner.split(")")[0].strip()
        # "T x(1, 2)" is an object; "T f(int a)" or "T f()" a function.
        if body == "" or re.search(r"[A-Za-z_]\w*[\s*&]+[A-Za-z_]\w*\s*(,|=|$)", body) or \
                re.match(r"^(void|int|bool|char|double|float|long|short|unsigned|const|std::|\w+\s*[&*])", body):
            return None
        if re.search(r"\)\s*(const|noexcept|override|final|->|=\s*(0|default|delete))", rest):
            return None
    # A type name alone ("struct X;", "Foo;") is not an object.
    name_match = re.search(r"([A-Za-z_][\w:]*)\s*(\[[^\]]*\]\s*)*$", head.strip())
    if name_match is None:
        return None
    name = name_match.group(1)
    before = head.strip()[:name_match.start()].strip()
    if not before or before.endswith("::"):
        return None
    if name in ("static", "inline", "thread_local", "mutable", "volatile"):
        return None
    return name.split("::")[-1]


class Scope:
    NAMESPACE, CLASS, BLOCK, INIT = range(4)


def brace_kind(prefix):
    """What a '{' opens, from the text since the last ';', '{' or '}'."""
    p = " ".join(prefix.split())
    words = WORD.findall(p)
    if not words:
        return Scope.BLOCK
    if words[0] == "namespace" or (words[0] == "extern" and '"' in p):
        return Scope.NAMESPACE
    flat = top_level(p)
    if "=" in flat or flat.rstrip().endswith("return") or flat.rstrip().endswith(","):
        return Scope.INIT
    if re.search(r"\b(class|struct|union|enum)\b", flat) and ")" not in flat:
        return Scope.CLASS
    if ")" in p or words[-1] in ("try", "do", "else", "const", "noexcept", "override", "final",
                                "mutable"):
        return Scope.BLOCK
    # "T x{...}" or "T{...}" as an initializer.
    return Scope.INIT


def faults_in(rel, text):
    if not checked(rel):
        return []
    code = code_only(text)
    faults = []
    stack = [Scope.NAMESPACE]
    start = 0          # where the current statement began
    init_start = None  # the statement an INIT brace belongs to
    i = 0
    n = len(code)
    while i < n:
        ch = code[i]
        if ch == "{":
            kind = brace_kind(code[start:i])
            if stack[-1] == Scope.INIT:
                kind = Scope.INIT
            stack.append(kind)
            if kind != Scope.INIT:
                start = i + 1
        elif ch == "}":
            kind = stack.pop() if len(stack) > 1 else Scope.NAMESPACE
            if kind != Scope.INIT:
                start = i + 1
        elif ch == ";" and stack[-1] != Scope.INIT:
            statement = code[start:i]
            scope = stack[-1]
            if "(" in statement and stack[-1] == Scope.BLOCK and ")" in statement and \
                    re.match(r"\s*for\b", statement):
                pass
            elif scope == Scope.NAMESPACE:
                name = declared_object(statement, want_static=False)
                if name:
                    faults.append((code.count("\n", 0, start + len(statement) - len(statement.lstrip())) + 1,
                                   name, "a mutable object at namespace scope"))
            elif scope == Scope.BLOCK:
                name = declared_object(statement, want_static=True)
                if name:
                    faults.append((code.count("\n", 0, start + len(statement) - len(statement.lstrip())) + 1,
                                   name, "a mutable function-static object"))
            elif scope == Scope.CLASS:
                name = declared_object(statement, want_static=True)
                if name:
                    faults.append((code.count("\n", 0, start + len(statement) - len(statement.lstrip())) + 1,
                                   name, "a mutable static data member"))
            start = i + 1
        i += 1
    key = rel.replace(os.sep, "/")
    return [f"{key}:{line}: {what} '{name}'; keep it in the engine or application object"
            for line, name, what in faults if (key, name) not in ALLOWED and (key, name) not in KNOWN]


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
    found = set()
    for top in FOLDERS:
        for dirpath, _, filenames in os.walk(os.path.join(root, top)):
            for fn in filenames:
                if fn.endswith((".h", ".cpp")):
                    rel = os.path.relpath(os.path.join(dirpath, fn), root).replace(os.sep, "/")
                    text = code_only(open(os.path.join(dirpath, fn), encoding="utf-8", errors="replace").read())
                    found.update((rel, w) for w in set(WORD.findall(text)))
    for path, name in sorted(set(ALLOWED) | KNOWN):
        if (path, name) not in found:
            print(f"note: {path}: '{name}' is listed but no longer found; take it out of the list")
    for b in bad:
        print(b)
    print(f"{len(bad)} new mutable process-wide objects ({len(ALLOWED)} allowed, {len(KNOWN)} known)")
    return 1 if bad else 0


def self_test():
    """Each text in the file named beside it must give the count beside it."""
    src = os.path.join("modules", "api", "x.cpp")
    cases = [
        # Refused: the planted faults.
        (src, "namespace cvd {\nint counter = 0;\n}", 1),
        (src, "namespace cvd { namespace {\nTCvdDebugHook debugHook = nullptr;\n} }", 1),
        (src, "std::atomic<const TCvdEngineParts*> engineParts{nullptr};", 1),
        (src, "static std::vector<int> list;", 1),
        (src, "std::map<int, std::string> names;", 1),
        (src, "TTable& Table() {\n  static TTable table;\n  return table;\n}", 1),
        (src, "TTable& Table() {\n  static auto* table = new TTable;\n  return *table;\n}", 1),
        (src, "void F() {\n  if (x) {\n    static std::once_flag once;\n  }\n}", 1),
        (src, "void F() { thread_local int depth = 0; }", 1),
        (src, "struct T {\n  static inline int Count = 0;\n};", 1),
        (src, "class T {\n public:\n  static std::mutex Lock;\n};\nstd::mutex T::Lock;", 2),
        (src, "const char* F() {\n  static std::string text;\n  return text.c_str();\n}", 1),
        # Kept: constants, declarations and locals.
        (src, "namespace cvd {\nconstexpr int kLimit = 5;\nconst std::string kName = \"x\";\n}", 0),
        (src, "inline constexpr std::array<int, 2> kPair{1, 2};", 0),
        (src, "constexpr const char* kText = \"a;b\";\nconst char* const kOther = \"c\";", 0),
        (src, "static constexpr uint8_t kModes[3] = {1, 2, 3};", 0),
        (src, "extern int shared;\nint F(int a, int b);\nvoid G();\nstatic void H(TCvdX& x);", 0),
        (src, "bool Guarded(void (*body)(void*), void* context);", 0),
        (src, "int F(int a) {\n  int local = a;\n  static const int kTable[] = {1};\n  return local;\n}", 0),
        (src, "struct T {\n  int Member = 0;\n  static int F();\n  static const int kMax = 3;\n};", 0),
        (src, "using TFn = void (*)(int);\ntypedef int TInt;\nnamespace a = b::c;", 0),
        (src, "template <class T>\nT* Find() {\n  static const char key = 0;\n  return nullptr;\n}", 0),
        (src, "auto f = [](int a) { static_assert(true); return a; };", 0),
        (src, "auto g = [&state](int a) { return a; };", 1),
        (src, "struct T {\n  static void (*CrashHook)(const char* point);\n};", 1),
        (src, "void (*T::CrashHook)(const char*) = nullptr;\nvoid (*Make(int a))(int);", 1),
        (src, "thread_local std::vector<int> t_rounds;", 1),
        (src, "void F() {\n  auto g = [] { return 1; };\n  for (int i = 0; i < 3; ++i) {}\n}", 0),
        (src, "// static int counter = 0;\n/* int counter; */\nconst char* t = \"static int x;\";", 0),
        (src, "enum class TKind { A, B };\nstruct TPoint { int X, Y; };", 0),
        (src, "T::T() : a_(1), b_{2} {\n  static_cast<void>(a_);\n}", 0),
        (src, "void F() {\n  std::lock_guard lock(mutex_);\n  static_cast<void>(0);\n}", 0),
        # Tests keep their worlds as they like.
        (os.path.join("modules", "api", "tests", "x_test.cpp"), "static TWorld world;", 0),
        (os.path.join("data", "components", "testing", "x.h"), "inline T& E() { static T e; return e; }", 0),
    ]
    failed = [(rel, text, want, faults_in(rel, text + "\n")) for rel, text, want in cases]
    failed = [f for f in failed if len(f[3]) != f[2]]
    for rel, text, want, got in failed:
        print(f"self test: {text!r} in {rel} should give {want}, gave {got}")
    if not failed:
        print(f"{len(cases)} cases: mutable process-wide objects refused")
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
