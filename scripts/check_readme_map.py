#!/usr/bin/env python3
"""Checks README.md's Layout table against the layer map that CMake writes,
so the map a newcomer reads cannot drift from the build.

Usage: check_readme_map.py LAYERS_TSV SOURCE_ROOT
       check_readme_map.py --self-test

Every library the build declares with a folder needs a row of that folder
naming that library; every umbrella library needs a row naming it; every row
needs a folder that exists and, when it names a library, one the build
declares there. Prints each difference and exits 1 when there is one.
"""
import os
import re
import sys

ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|\s*(?:`([^`]*)`)?\s*\|")


def readme_rows(readme_text):
    """(folder, library or "") for each row of the Layout table."""
    rows = []
    in_layout = False
    for line in readme_text.splitlines():
        if line.startswith("## "):
            in_layout = line.strip() == "## Layout"
            continue
        if in_layout:
            m = ROW.match(line)
            if m:
                rows.append((m.group(1).rstrip("/"), m.group(2) or ""))
    return rows


def layer_map(tsv_text, root):
    """{library: folder relative to root, or "" for an umbrella}."""
    libs = {}
    for line in tsv_text.splitlines():
        if not line.strip():
            continue
        parts = line.split("\t")
        name, folder = parts[0], parts[1] if len(parts) > 1 else ""
        libs[name] = os.path.relpath(folder, root) if folder else ""
    return libs


def differences(readme_text, tsv_text, root):
    rows = readme_rows(readme_text)
    libs = layer_map(tsv_text, root)
    faults = []
    if not rows:
        return ["README.md has no Layout table"]
    by_folder = {}
    for folder, lib in rows:
        if folder in by_folder:
            faults.append(f"README lists {folder} twice")
        by_folder[folder] = lib
        if not os.path.isdir(os.path.join(root, folder)):
            faults.append(f"README lists {folder}, which does not exist")
        if lib and lib not in libs:
            faults.append(f"README names {lib} for {folder}, but the build has no such library")
        elif lib and libs[lib] and libs[lib] != folder:
            faults.append(f"README names {lib} for {folder}, but it lives in {libs[lib]}")
    for lib, folder in sorted(libs.items()):
        if folder:
            if folder not in by_folder:
                faults.append(f"README's Layout lacks {folder} ({lib})")
            elif by_folder[folder] != lib:
                faults.append(f"README names {by_folder[folder] or 'no library'} for {folder}, "
                              f"the build {lib}")
        elif lib not in by_folder.values():
            faults.append(f"README's Layout lacks the umbrella {lib}")
    return faults


def self_test():
    """A missing folder, a wrong library and a stale row must each be found."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        for folder in ("engine/a", "engine/a/low", "engine/a/testing"):
            os.makedirs(os.path.join(root, folder))
        tsv = "".join(f"{name}\t{os.path.join(root, folder) if folder else ''}\t\t\n"
                      for name, folder in (("cvd_a_low", "engine/a/low"),
                                           ("cvd_a_testing", "engine/a/testing"),
                                           ("cvd_a", "")))
        head = "# X\n\n## Layout\n\n| folder | library | what |\n|---|---|---|\n"
        good = (head + "| `engine/a` | `cvd_a` | x |\n| `engine/a/low` | `cvd_a_low` | x |\n"
                "| `engine/a/testing` | `cvd_a_testing` | x |\n\n## Next\n| `x` | `y` | z |\n")
        cases = [
            (good, 0),
            (good.replace("| `engine/a/testing` | `cvd_a_testing` | x |\n", ""), 1),
            (good.replace("`cvd_a_testing` |", "`cvd_a_low` |"), 2),
            (good.replace("| `engine/a` | `cvd_a` |", "| `engine/b` | `cvd_a` |"), 1),
            (good.replace("`cvd_a` |", "|"), 1),
        ]
        results = [len(differences(text, tsv, root)) for text, _ in cases]
        expected = [n for _, n in cases]
        if results != expected:
            print(f"self test failed: {results} != {expected}")
            return 1
        print("README map differences found")
        return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    tsv_path, root = sys.argv[1], sys.argv[2]
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    with open(tsv_path, encoding="utf-8") as f:
        tsv = f.read()
    faults = differences(readme, tsv, root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
