#!/usr/bin/env python3
"""Checks the library map of docs/layout.md against the layer map that CMake
writes, so the map a developer reads cannot drift from the build, and that
every path README.md and docs/ name exists.

Usage: check_readme_map.py LAYERS_TSV SOURCE_ROOT
       check_readme_map.py --self-test

Every library the build declares with a folder needs a row of that folder
naming that library; every umbrella library needs a row naming it; every row
needs a folder that exists and, when it names a library, one the build
declares there. The rows are those of every table in docs/layout.md whose
first cell is a quoted folder. In README.md and docs/*.md, every quoted name
that looks like a path in the source tree (a slash inside, no spaces, not
absolute, no placeholders or wildcards, not under build/) must exist, below
the document's folder or below the root. Every library folder lies in a
folder with a README.md (its own or one above it, not the top one) that
names the library; every source file a document names without its folder
lies below the document's folder; every quoted `cvd_...` name of the documents is a
library, a test or look program of one, or a function of cmake/. The
floors app/README.md lists are those of the application's libraries: a
library's floor is one above the highest floor of the application
libraries in its DEPS; its folders table gives each folder of app/ the
floors of its libraries and the folders its files include. Prints each difference and exits 1 when there is
one.
"""
import os
import re
import sys

ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|\s*(?:`([^`]*)`)?\s*\|")


LAYOUT = os.path.join("docs", "layout.md")
QUOTED = re.compile(r"`([^`\s]+)`")
# Quoted texts that name no file of the tree: build outputs, placeholders,
# wildcards, remote places and options.
NOT_A_PATH = re.compile(r"^(build/|\.\./|/|-)|[<>*@$…{}]|^[a-z]+://")


def layout_rows(layout_text):
    """(folder, library or "") for each row of the layout's tables."""
    rows = []
    for line in layout_text.splitlines():
        m = ROW.match(line)
        if m:
            rows.append((m.group(1).rstrip("/"), m.group(2) or ""))
    return rows


def named_paths(text):
    """The quoted names of a text that stand for paths of the source tree."""
    paths = []
    for name in QUOTED.findall(text):
        path = name.rstrip("/")
        if "/" in path and not NOT_A_PATH.search(path):
            paths.append(path)
    return paths


def missing_paths(documents, root):
    """For each (name, folder, text): a fault per path the text names that
    exists neither below the document's own folder nor below the root."""
    faults = []
    for name, folder, text in documents:
        for path in named_paths(text):
            if not any(os.path.exists(os.path.join(base, path))
                       for base in (os.path.join(root, folder), root)):
                faults.append(f"{name} names {path}, which does not exist")
    return faults


BARE_FILE = re.compile(r"`([A-Za-z0-9_.-]+\.(?:h|cpp|py|cmake))`")


def missing_files(documents, root):
    """For each (name, folder, text): a fault per quoted source file name
    without a folder that no folder below the document's own holds (below
    the root for README.md and docs/)."""
    found = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = [d for d in dirs if not d.startswith(".") and not (rel == "." and d == "build")]
        for file in files:
            found.setdefault(file, []).append("" if rel == "." else rel)
    faults = []
    for name, folder, text in documents:
        base = "" if folder in ("", "docs") else folder
        for file in sorted(set(BARE_FILE.findall(text))):
            if not any(not base or w == base or w.startswith(base + "/") for w in found.get(file, [])):
                faults.append(f"{name} names {file}, which is in no folder below it")
    return faults


def documents(root):
    """(name, folder, text) of README.md, docs/*.md and the README.md of
    every source folder (build output, fuzz corpora and hidden folders
    left out)."""
    found = []
    skip = {"build", "fuzz"}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        rel = "" if rel == "." else rel
        dirs[:] = sorted(d for d in dirs
                         if not d.startswith(".") and not (rel == "" and d in skip))
        for file in sorted(files):
            if file == "README.md" or (rel == "docs" and file.endswith(".md")):
                with open(os.path.join(folder, file), encoding="utf-8") as f:
                    found.append((os.path.join(rel, file), rel, f.read()))
    return found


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


def layer_deps(tsv_text):
    """{library: its DEPS} of the layer map."""
    deps = {}
    for line in tsv_text.splitlines():
        if line.strip():
            parts = (line.split("\t") + ["", "", ""])[:3]
            deps[parts[0]] = [d for d in parts[2].split(",") if d]
    return deps


def readme_coverage(libs, readmes):
    """A fault per library folder that no folder README covers, and per
    library its covering README does not name. readmes: {folder: text}
    of every README.md but the top one."""
    faults = []
    for lib, folder in sorted(libs.items()):
        if not folder:
            continue
        cover = folder
        while cover and cover not in readmes:
            cover = os.path.dirname(cover)
        if not cover:
            faults.append(f"{folder} ({lib}) lies in no folder with a README.md")
        elif f"`{lib}`" not in readmes[cover]:
            faults.append(f"{os.path.join(cover, 'README.md')} does not name {lib} of {folder}")
    return faults


LIBRARY_NAME = re.compile(r"`(cvd_[a-z0-9_]+)`")
CMAKE_FUNCTION = re.compile(r"^\s*function\((cvd_[a-z0-9_]+)", re.M)
CMAKE_PROGRAM = re.compile(r"^\s*add_executable\((cvd_[a-z0-9_]+)", re.M)


def unknown_libraries(documents, libs, functions):
    """A fault per quoted cvd_ name that is no library, no test or look
    program of one, no other program of the build and no CMake function."""
    faults = []
    for name, _, text in documents:
        for lib in sorted(set(LIBRARY_NAME.findall(text))):
            base = re.sub(r"_(tests|look)$", "", lib)
            if lib not in libs and base not in libs and lib not in functions:
                faults.append(f"{name} names {lib}, which the build does not have")
    return faults


FLOOR_ROW = re.compile(r"^\|\s*(\d+)\s*\|(.*)\|\s*$")


def app_floors(libs, deps):
    """{library: floor} of the libraries whose folder lies under app/."""
    app = {lib for lib, folder in libs.items() if folder == "app" or folder.startswith("app/")}
    floors = {}

    def floor(lib, path=()):
        if lib in path:
            raise ValueError(f"the application's libraries depend in a circle: {' -> '.join(path + (lib,))}")
        if lib not in floors:
            below = [floor(d, path + (lib,)) for d in deps.get(lib, []) if d in app]
            floors[lib] = 1 + max(below, default=0)
        return floors[lib]

    for lib in app:
        floor(lib)
    return floors


def floor_faults(readme_text, libs, deps):
    """Differences between the floors table of app/README.md and the
    floors the DEPS give."""
    try:
        wanted = app_floors(libs, deps)
    except ValueError as e:
        return [str(e)]
    if not wanted:
        return []
    listed, in_floors = {}, False
    for line in readme_text.splitlines():
        if line.startswith("## "):
            in_floors = line.lower().startswith("## floors")
        m = FLOOR_ROW.match(line) if in_floors else None
        if m:
            for lib in LIBRARY_NAME.findall(m.group(2)):
                listed[lib] = int(m.group(1))
    if not listed:
        return ["app/README.md has no table under a heading \"## Floors\""]
    faults = []
    for lib in sorted(set(wanted) | set(listed)):
        if lib not in listed:
            faults.append(f"app/README.md lists no floor for {lib} (floor {wanted[lib]})")
        elif lib not in wanted:
            faults.append(f"app/README.md lists {lib} on a floor, but it is no library of app/")
        elif listed[lib] != wanted[lib]:
            faults.append(f"app/README.md puts {lib} on floor {listed[lib]}, its DEPS on {wanted[lib]}")
    return faults


APP_INCLUDE = re.compile(r'^\s*#\s*include\s+"app/([^/"]+)/', re.M)
FOLDER_ROW = re.compile(r"^\|\s*`([^`/]+)/`\s*\|\s*(\d+)(?:\s*[–-]\s*(\d+))?\s*\|.*\|(.*)\|\s*$")


def app_folder_includes(root):
    """{top folder of app/: the other top folders its files include}."""
    includes = {}
    base = os.path.join(root, "app")
    for folder, _, files in os.walk(base):
        rel = os.path.relpath(folder, base).split(os.sep)[0]
        if rel == ".":
            continue
        for file in files:
            if file.endswith((".h", ".cpp")):
                with open(os.path.join(folder, file), encoding="utf-8", errors="replace") as f:
                    for top in APP_INCLUDE.findall(f.read()):
                        if top != rel:
                            includes.setdefault(rel, set()).add(top)
    return includes


def folder_table_faults(readme_text, libs, deps, includes):
    """Differences between the folders table of app/README.md (folder,
    floors, what it holds, the folders it includes) and the build: the
    floors of the folder's libraries and the folders its files include."""
    try:
        floors = app_floors(libs, deps)
    except ValueError as e:
        return [str(e)]
    span = {}
    for lib, floor in floors.items():
        top = libs[lib].split("/")[1] if libs[lib].count("/") else ""
        low, high = span.get(top, (floor, floor))
        span[top] = (min(low, floor), max(high, floor))
    listed, in_table = {}, False
    for line in readme_text.splitlines():
        if line.startswith("## "):
            in_table = line.lower().startswith("## folders")
        m = FOLDER_ROW.match(line) if in_table else None
        if m:
            low = int(m.group(2))
            named = set(re.findall(r"`([^`/]+)/`", m.group(4)))
            if "all of them" in m.group(4):
                named = {"*"}
            listed[m.group(1)] = ((low, int(m.group(3) or low)), named)
    if not span:
        return []
    if not listed:
        return ["app/README.md has no table under a heading \"## Folders\""]
    faults = []
    for top in sorted(set(span) | set(listed)):
        if top not in listed:
            faults.append(f"app/README.md lists no row for the folder {top}/")
            continue
        if top not in span:
            faults.append(f"app/README.md lists {top}/, which holds no library")
            continue
        (floors_listed, named) = listed[top]
        if floors_listed != span[top]:
            faults.append(f"app/README.md gives {top}/ the floors {floors_listed}, its libraries {span[top]}")
        wanted = includes.get(top, set())
        if named == {"*"}:
            named = set(span) - {top}
        if named != wanted:
            faults.append(f"app/README.md says {top}/ includes {sorted(named)}, its files include {sorted(wanted)}")
    return faults


def differences(layout_text, tsv_text, root):
    rows = layout_rows(layout_text)
    libs = layer_map(tsv_text, root)
    faults = []
    if not rows:
        return [f"{LAYOUT} has no table of libraries"]
    by_folder = {}
    for folder, lib in rows:
        if folder in by_folder:
            faults.append(f"{LAYOUT} lists {folder} twice")
        by_folder[folder] = lib
        if not os.path.isdir(os.path.join(root, folder)):
            faults.append(f"{LAYOUT} lists {folder}, which does not exist")
        if lib and lib not in libs:
            faults.append(f"{LAYOUT} names {lib} for {folder}, but the build has no such library")
        elif lib and libs[lib] and libs[lib] != folder:
            faults.append(f"{LAYOUT} names {lib} for {folder}, but it lives in {libs[lib]}")
    for lib, folder in sorted(libs.items()):
        if folder:
            if folder not in by_folder:
                faults.append(f"{LAYOUT} lacks {folder} ({lib})")
            elif by_folder[folder] != lib:
                faults.append(f"{LAYOUT} names {by_folder[folder] or 'no library'} for {folder}, "
                              f"the build {lib}")
        elif lib not in by_folder.values():
            faults.append(f"{LAYOUT} lacks the umbrella {lib}")
    return faults


def self_test():
    """A missing folder, a wrong library, a stale row and a path named but
    missing must each be found; placeholders and build outputs are no paths."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        for folder in ("engine/a", "engine/a/low", "engine/a/testing"):
            os.makedirs(os.path.join(root, folder))
        tsv = "".join(f"{name}\t{os.path.join(root, folder) if folder else ''}\t\t\n"
                      for name, folder in (("cvd_a_low", "engine/a/low"),
                                           ("cvd_a_testing", "engine/a/testing"),
                                           ("cvd_a", "")))
        head = "# X\n\n## engine/a\n\n| folder | library | what |\n|---|---|---|\n"
        good = (head + "| `engine/a` | `cvd_a` | x |\n| `engine/a/low` | `cvd_a_low` | x |\n"
                "\n## Its tests\n\n| folder | library | what |\n|---|---|---|\n"
                "| `engine/a/testing` | `cvd_a_testing` | x |\n")
        cases = [
            (good, 0),
            (good.replace("| `engine/a/testing` | `cvd_a_testing` | x |\n", ""), 1),
            (good.replace("`cvd_a_testing` |", "`cvd_a_low` |"), 2),
            (good.replace("| `engine/a` | `cvd_a` |", "| `engine/b` | `cvd_a` |"), 1),
            (good.replace("`cvd_a` |", "|"), 1),
            (good + "| `engine/c` | | stale |\n", 1),
        ]
        results = [len(differences(text, tsv, root)) for text, _ in cases]
        expected = [n for _, n in cases]
        if results != expected:
            print(f"self test failed: {results} != {expected}")
            return 1
        texts = [
            ("`engine/a/low` and `engine/a/testing/`", "", 0),
            ("`engine/b/x.h`", "", 1),
            ("`tests/` and `low` are no paths; `a/low` beside the document", "engine", 0),
            ("`a/high` beside the document", "engine", 1),
            ("`build/test/engine/a/low/cvd_a_low_tests`, `<folder>/<library>_tests`, "
             "`engine/a/*.h`, `\"path@host\"`, `--tcp ADDR:PORT`, `/server/share`", "", 0),
        ]
        found = [len(missing_paths([("T", folder, text)], root)) for text, folder, _ in texts]
        wanted = [n for _, _, n in texts]
        if found != wanted:
            print(f"self test failed on named paths: {found} != {wanted}")
            return 1
        # A file named without its folder lies below the README's folder.
        with open(os.path.join(root, "engine/a/low/x.h"), "w", encoding="utf-8") as f:
            f.write("")
        bare = [("`x.h`", "engine/a", 0), ("`x.h`", "engine/a/testing", 1), ("`y.cpp`", "", 1),
                ("`x.h` from the top", "", 0), ("`x.hpp`, `x.hh`", "engine", 0)]
        found = [len(missing_files([("T", folder, text)], root)) for text, folder, _ in bare]
        if found != [n for _, _, n in bare]:
            print(f"self test failed on file names: {found}")
            return 1
        # A README covers the library folders below it and names them.
        libs = {"cvd_a_low": "engine/a/low", "cvd_a_testing": "engine/a/testing", "cvd_a": ""}
        named = "`cvd_a_low` and `cvd_a_testing`"
        coverage = [({"engine/a": named}, 0), ({"engine/a/low": named}, 1),
                    ({"engine/a": "`cvd_a_low`"}, 1), ({}, 2),
                    ({"engine/a": "`cvd_a_low`", "engine/a/testing": "`cvd_a_testing`"}, 0)]
        found = [len(readme_coverage(libs, readmes)) for readmes, _ in coverage]
        if found != [n for _, n in coverage]:
            print(f"self test failed on README coverage: {found}")
            return 1
        names = [("`cvd_a_low_tests`, `cvd_a_look`, `cvd_library`", 0), ("`cvd_b`", 1),
                 ("`cvd_a_low` and `cvd_eng.h`", 0)]
        found = [len(unknown_libraries([("T", "", text)], libs, {"cvd_library"}))
                 for text, _ in names]
        if found != [n for _, n in names]:
            print(f"self test failed on library names: {found}")
            return 1
        # Floors: one above the highest application library used.
        libs = {"cvd_app_x": "app/x", "cvd_app_y": "app/y", "cvd_app_z": "app/z", "cvd_low": "engine/l"}
        deps = {"cvd_app_x": ["cvd_low"], "cvd_app_y": ["cvd_app_x", "cvd_low"],
                "cvd_app_z": ["cvd_app_x", "cvd_app_y"]}
        table = "## Floors\n\n| Floor | Libraries |\n|---|---|\n| 1 | `cvd_app_x` |\n| 2 | `cvd_app_y` |\n| 3 | `cvd_app_z` |\n"
        floors = [(table, deps, 0),
                  (table.replace("| 3 |", "| 2 |"), deps, 1),
                  (table.replace("| 3 | `cvd_app_z` |\n", ""), deps, 1),
                  (table + "| 4 | `cvd_app_w` |\n", deps, 1),
                  (table.replace("## Floors", "## Other"), deps, 1),
                  (table, dict(deps, cvd_app_x=["cvd_app_z"]), 1)]
        found = [len(floor_faults(text, libs, d)) for text, d, _ in floors]
        if found != [n for _, _, n in floors]:
            print(f"self test failed on floors: {found}")
            return 1
        # The folders table: floors from the libraries, includes from the files.
        folders = ("## Folders\n\n| Folder | Floors | Holds | Includes |\n|---|---|---|---|\n"
                   "| `x/` | 1 | x | |\n| `y/` | 2–3 | y and z | `x/` |\n")
        libs = {"cvd_app_x": "app/x", "cvd_app_y": "app/y/a", "cvd_app_z": "app/y/b"}
        deps = {"cvd_app_y": ["cvd_app_x"], "cvd_app_z": ["cvd_app_y"]}
        includes = {"y": {"x"}}
        rows = [(folders, includes, 0), (folders.replace("2–3", "2"), includes, 1),
                (folders, {"y": {"x"}, "x": {"y"}}, 1), (folders.replace("| `x/` |\n", "| |\n"), includes, 1),
                (folders.replace("| `x/` | 1 | x | |\n", ""), includes, 1),
                (folders.replace("| `x/` |\n", "| all of them |\n"), includes, 0)]
        found = [len(folder_table_faults(text, libs, deps, inc)) for text, inc, _ in rows]
        if found != [n for _, _, n in rows]:
            print(f"self test failed on the folders table: {found}")
            return 1
        print("layout map, path, README, library name, floor and folder differences found")
        return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    tsv_path, root = sys.argv[1], sys.argv[2]
    layout_path = os.path.join(root, LAYOUT)
    if not os.path.isfile(layout_path):
        print(f"{LAYOUT} is missing")
        return 1
    with open(layout_path, encoding="utf-8") as f:
        layout = f.read()
    with open(tsv_path, encoding="utf-8") as f:
        tsv = f.read()
    docs = documents(root)
    libs = layer_map(tsv, root)
    readmes = {folder: text for name, folder, text in docs
               if os.path.basename(name) == "README.md" and folder}
    functions = set()
    cmake_dir = os.path.join(root, "cmake")
    for fn in sorted(os.listdir(cmake_dir)) if os.path.isdir(cmake_dir) else []:
        with open(os.path.join(cmake_dir, fn), encoding="utf-8") as f:
            functions |= set(CMAKE_FUNCTION.findall(f.read()))
    # Programs the build makes beside the libraries (benchmarks, tools).
    for folder, _, files in os.walk(root):
        if "CMakeLists.txt" in files and not os.path.relpath(folder, root).startswith("build"):
            with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
                functions |= set(CMAKE_PROGRAM.findall(f.read()))
    faults = (differences(layout, tsv, root) + missing_paths(docs, root) + missing_files(docs, root)
              + readme_coverage(libs, readmes) + unknown_libraries(docs, libs, functions)
              + floor_faults(readmes.get("app", ""), libs, layer_deps(tsv))
              + folder_table_faults(readmes.get("app", ""), libs, layer_deps(tsv),
                                    app_folder_includes(root)))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
