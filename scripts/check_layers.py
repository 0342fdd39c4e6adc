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


def main():
    tsv, root = sys.argv[1], os.path.realpath(sys.argv[2])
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
    for b in bad:
        print(b)
    print(f"{len(bad)} layering faults")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
