#!/usr/bin/env python3
"""Checks that every source file includes only headers of the libraries its
own library may use (its DEPS, followed transitively; tests add TEST_DEPS).

Usage: check_layers.py LAYERS_TSV SOURCE_ROOT
LAYERS_TSV has one line per library: name, folder, deps, test deps (comma
separated); umbrellas have no folder. Prints each offending include and exits
1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# Layers that a lower folder may never reach, whether or not the higher
# layer's files exist yet: (lower folder, refused include prefixes, refused
# library name prefixes).
UPWARD = [
    ("engine/foundation", ("engine/storage/", "engine/language/", "engine/sql/", "engine/session/"),
     ("cvd_storage", "cvd_language", "cvd_sql", "cvd_session")),
    ("engine/storage", ("engine/language/", "engine/sql/", "engine/session/"),
     ("cvd_language", "cvd_sql", "cvd_session")),
]


def upward_faults(root, libs, closure):
    """Includes and DEPS/TEST_DEPS of a lower layer that name a higher one."""
    bad = []
    for lower, includes, names in UPWARD:
        base = os.path.join(root, lower)
        for dirpath, _, filenames in os.walk(base):
            for fn in filenames:
                if not fn.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, fn)
                text = open(path, encoding="utf-8", errors="replace").read()
                for inc in INCLUDE.findall(text):
                    if inc.startswith(includes):
                        bad.append(f"{os.path.relpath(path, root)}: {inc} lies in a layer above "
                                   f"{lower}")
        for name, (folder, deps, test_deps) in libs.items():
            if not folder or not (folder == base or folder.startswith(base + os.sep)):
                continue
            for dep in sorted(closure([name] + test_deps)):
                if dep.startswith(names):
                    bad.append(f"{name} links {dep}, a library above {lower}")
    return bad


def self_test():
    """The check must refuse an upward include in a tree where the higher
    layer does not exist yet, and accept the same tree without it."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, "engine", "storage", "relation")
        os.makedirs(folder)
        header = os.path.join(folder, "relation.h")
        tsv = os.path.join(root, "layers.tsv")
        with open(tsv, "w", encoding="utf-8") as f:
            f.write(f"cvd_storage_relation\t{folder}\t\t\n")
        results = []
        for line in ('#include "engine/language/values/value.h"\n',
                     '#include "engine/sql/parser.h"\n', '#include "engine/session/session.h"\n',
                     '#include <vector>\n'):
            with open(header, "w", encoding="utf-8") as f:
                f.write(line)
            results.append(run(tsv, root, quiet=True))
        if results != [1, 1, 1, 0]:
            print(f"self test failed: {results}")
            return 1
        print("upward includes refused")
        return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    return run(sys.argv[1], sys.argv[2])


def run(tsv, root, quiet=False):
    root = os.path.realpath(root)
    libs = {}
    for line in open(tsv, encoding="utf-8"):
        if not line.strip():
            continue
        name, folder, deps, test_deps = (line.rstrip("\n").split("\t") + ["", "", "", ""])[:4]
        libs[name] = (os.path.realpath(folder) if folder else "",
                      [d for d in deps.split(",") if d], [d for d in test_deps.split(",") if d])

    def closure(names):
        seen, todo = set(), list(names)
        while todo:
            n = todo.pop()
            if n in seen or n not in libs:
                continue
            seen.add(n)
            todo.extend(libs[n][1])
        return seen

    folders = sorted(((f, n) for n, (f, _, _) in libs.items() if f), key=lambda x: -len(x[0]))

    def owner(path):
        for folder, name in folders:
            if path == folder or path.startswith(folder + os.sep):
                rest = os.path.relpath(path, folder).split(os.sep)
                return name, rest[0] == "tests"
        return None, False

    bad = []
    for folder, name in folders:
        for dirpath, dirnames, filenames in os.walk(folder):
            for fn in filenames:
                if not fn.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, fn)
                lib, is_test = owner(path)
                if lib != name:
                    continue  # a nested library's file
                allowed = closure([name] + (libs[name][2] if is_test else []))
                text = open(path, encoding="utf-8", errors="replace").read()
                for inc in INCLUDE.findall(text):
                    target = os.path.realpath(os.path.join(root, inc))
                    if not os.path.exists(target):
                        continue  # a system or relative header
                    inc_lib, inc_test = owner(target)
                    if inc_lib is None:
                        continue
                    if inc_test and not (inc_lib == name and is_test):
                        bad.append(f"{os.path.relpath(path, root)}: {inc} is another library's test file")
                    elif inc_lib not in allowed:
                        bad.append(f"{os.path.relpath(path, root)}: {inc} belongs to {inc_lib}, "
                                   f"which {name}{' tests' if is_test else ''} may not use")
    bad += upward_faults(root, libs, closure)
    if not quiet:
        for b in bad:
            print(b)
        print(f"{len(bad)} layering faults")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
