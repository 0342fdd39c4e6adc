#!/usr/bin/env python3
"""Checks that every hook the tests set is also set by the program.

Usage: check_hooks.py SOURCE_ROOT
       check_hooks.py --self-test

A window, a presenter or the project window asks its owner through hooks:
std::function members (and members of a type that names a std::function).
Each window's tests set the hooks they need, so a window passes its tests
while the program a user starts leaves a hook unset and the command behind
it does nothing. This check lists every such member declared in a header
under app/ that a test sets, and refuses each one that no code outside the
tests sets, unless it is explained:

  - the README's section "What it does not do" names it in backquotes
    (`OnSomething`), or
  - scripts/check_hooks.allow has a line "Name | reason" for it.

Matching is by member name: a hook counts as set by the program when any
non-test source file under platform/, engine/, data/, modules/, app/ or
tools/ assigns a member of that name ("x.Name = ...", "x->Name = ...",
"Name = ..." in the class's own code) with anything but nullptr or {} (a
destructor that unhooks wires nothing). Test code is what lies in a tests/,
testing/ or look/ folder.

An allow-list entry that explains nothing (the program sets the hook, or no
test sets it any more) is refused too, so that the list stays what is left
to wire. Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys
import tempfile

FOLDERS = ("platform", "engine", "data", "modules", "app", "tools")
TEST_FOLDERS = ("tests", "testing", "look")
ALLOW_FILE = os.path.join("scripts", "check_hooks.allow")
README_SECTION = "## What it does not do"

IDENT = r"[A-Za-z_]\w*"


_LEXEMES = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                      re.S)


def code_only(text):
    """The text with comments and string and character literals blanked,
    line breaks kept."""
    return _LEXEMES.sub(lambda m: "".join(ch if ch == "\n" else " " for ch in m.group(0)), text)


def is_test_path(rel):
    parts = rel.replace("\\", "/").split("/")
    return any(p in TEST_FOLDERS for p in parts[:-1])


def sources(root):
    """(relative path, code) of every C++ file under the checked folders."""
    for top in FOLDERS:
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root).replace("\\", "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    yield rel, code_only(f.read())


def end_of_template(code, start):
    """The index after the '>' that closes the '<' at Start."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "<":
            depth += 1
        elif code[i] == ">":
            depth -= 1
            if depth == 0:
                return i + 1
    return len(code)


def function_aliases(files):
    """Names of types that name a std::function: 'using T = std::function<...>'
    and 'typedef std::function<...> T'."""
    aliases = set()
    for _, code in files:
        for m in re.finditer(r"\busing\s+(" + IDENT + r")\s*=\s*std::function\s*<", code):
            aliases.add(m.group(1))
        for m in re.finditer(r"\btypedef\s+std::function\s*<", code):
            end = end_of_template(code, m.end() - 1)
            name = re.match(r"\s*(" + IDENT + r")", code[end:])
            if name:
                aliases.add(name.group(1))
    return aliases


def hook_declarations(files, aliases):
    """{name: [header, ...]} of the function-typed members declared in the
    headers under app/ outside the tests."""
    declared = {}
    alias_re = re.compile(r"(?<![\w:])(?:\w+::)*(" + "|".join(sorted(aliases)) + r")\s+(" + IDENT + r")\s*(?=[;={])") \
        if aliases else None
    for rel, code in files:
        if not rel.startswith("app/") or not rel.endswith(".h") or is_test_path(rel):
            continue
        for m in re.finditer(r"std::function\s*<", code):
            end = end_of_template(code, m.end() - 1)
            name = re.match(r"\s*(" + IDENT + r")\s*(?=[;={])", code[end:])
            if name:
                declared.setdefault(name.group(1), []).append(rel)
        if alias_re:
            for m in alias_re.finditer(code):
                # "return T x;" or a parameter list is no member.
                before = code[:m.start()].rstrip()
                if before.endswith(("(", ",", "return")):
                    continue
                declared.setdefault(m.group(2), []).append(rel)
    return declared


_ASSIGNMENT = re.compile(r"(?:(?:\.|->)\s*|(?<![\w.>:]))(" + IDENT + r")\s*=(?!=)(?=\s*([^;]*))")


def assigned_names(codes, wiring_only):
    """The names assigned in Codes; with WiringOnly not those only ever
    assigned nothing (nullptr, {})."""
    names = set()
    for code in codes:
        for m in _ASSIGNMENT.finditer(code):
            if wiring_only and m.group(2).strip() in ("nullptr", "{}", "NULL", ""):
                continue
            names.add(m.group(1))
    return names


def read_allow(root):
    """{name: reason} and the faults of the allow-list's lines."""
    entries, faults = {}, []
    path = os.path.join(root, ALLOW_FILE)
    if not os.path.exists(path):
        return entries, faults
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, _, reason = line.partition("|")
            name, reason = name.strip(), reason.strip()
            if not re.fullmatch(IDENT, name) or not reason:
                faults.append("%s:%d: an entry is 'Name | reason'" % (ALLOW_FILE, number))
                continue
            entries[name] = reason
    return entries, faults


def readme_names(root):
    """The names the README's section 'What it does not do' puts in
    backquotes."""
    path = os.path.join(root, "README.md")
    if not os.path.exists(path):
        return set()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    at = text.find(README_SECTION)
    if at < 0:
        return set()
    section = text[at + len(README_SECTION):]
    nxt = re.search(r"^## ", section, re.M)
    if nxt:
        section = section[:nxt.start()]
    return set(re.findall(r"`(" + IDENT + r")`", section))


def check(root, out=sys.stdout):
    files = list(sources(root))
    aliases = function_aliases(files)
    declared = hook_declarations(files, aliases)
    tests = [code for rel, code in files if is_test_path(rel)]
    program = [code for rel, code in files if not is_test_path(rel)]
    allow, faults = read_allow(root)
    documented = readme_names(root)

    by_tests = assigned_names(tests, False)
    by_program = assigned_names(program, True)
    set_by_tests = sorted(n for n in declared if n in by_tests)
    unwired = [n for n in set_by_tests if n not in by_program]
    for name in unwired:
        if name in documented or name in allow:
            continue
        faults.append("%s (%s): set by tests, never by the program; wire it, or name it in the README's "
                      "\"What it does not do\" or in %s with the reason"
                      % (name, ", ".join(sorted(set(declared[name]))), ALLOW_FILE))
    for name in sorted(allow):
        if name not in unwired:
            why = "the program sets it" if name in set_by_tests else "no test sets it (or no header declares it)"
            faults.append("%s: the entry for %s explains nothing any more (%s): remove it"
                          % (ALLOW_FILE, name, why))
    for fault in faults:
        print(fault, file=out)
    print("check_hooks: %d hooks set by tests, %d left unset by the program (%d explained)"
          % (len(set_by_tests), len(unwired), len([n for n in unwired if n in documented or n in allow])),
          file=out)
    return 1 if faults else 0


def self_test():
    import io
    tree = {
        "app/win/window.h": """
            #include <functional>
            using TNotify = std::function<void(int)>;
            class TWindow {
             public:
              std::function<void(std::map<int, std::string>)> OnWired;
              std::function<int()> OnUnwired = nullptr;
              TNotify OnAliased;
              std::function<void()> OnDocumented;
              std::function<void()> OnAllowed;
              std::function<void()> OnUnhookedOnly;
              std::function<void()> OnNoTest;
              // std::function<void()> OnInComment;
              void Take(TNotify handler);
            };""",
        "app/win/window.cpp": """
            void Wire(TWindow& w) {
              w.OnWired = [](auto) {};
              const char* text = "w.OnUnwired = 1;";
            }
            TWindow::~TWindow() { OnUnhookedOnly = nullptr; }""",
        "app/main/frame.cpp": "void F(TWindow* w) { w->OnAliased = Handler; w->OnNoTest = [] {}; }",
        "app/win/tests/window_test.cpp": """
            void T(TWindow& w) {
              w.OnWired = [](auto) {};
              w.OnUnwired = [] { return 1; };
              w.OnAliased = [](int) {};
              w.OnDocumented = [] {};
              w.OnAllowed = [] {};
              w.OnUnhookedOnly = [] {};
              if (w.OnInComment == nullptr) {}
            }""",
        "README.md": "# X\n\n## What it does not do\n\n- `OnDocumented` has no owner yet.\n\n## Next\n`OnUnwired`\n",
        "scripts/check_hooks.allow": "# what is left\nOnAllowed | wired in branch other\n",
    }
    failures = []

    def run(extra=None):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in {**tree, **(extra or {})}.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            out = io.StringIO()
            return check(root, out), out.getvalue()

    code, text = run()
    faults = [line.split(" ")[0] for line in text.splitlines() if not line.startswith("check_hooks:")]
    if code != 1 or sorted(faults) != ["OnUnhookedOnly", "OnUnwired"]:
        failures.append("the two unwired hooks are refused, nothing else: %r" % text)
    code, text = run({"scripts/check_hooks.allow": "OnAllowed | later\nOnUnwired | later\nOnUnhookedOnly | later\n"})
    if code != 0:
        failures.append("explained hooks pass: %r" % text)
    code, text = run({"scripts/check_hooks.allow": "OnAllowed | later\nOnUnwired | x\nOnUnhookedOnly | x\n"
                                                   "OnWired | stale\nOnNoTest | stale\n"})
    if code != 1 or "OnWired explains nothing" not in text.replace("entry for ", "") \
            or "OnNoTest explains nothing" not in text.replace("entry for ", ""):
        failures.append("stale entries are refused: %r" % text)
    code, text = run({"scripts/check_hooks.allow": "OnAllowed\n"})
    if code != 1 or "an entry is 'Name | reason'" not in text:
        failures.append("an entry without a reason is refused: %r" % text)
    for failure in failures:
        print("self-test: " + failure)
    print("check_hooks self-test: %s" % ("failed" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(check(sys.argv[1]))
