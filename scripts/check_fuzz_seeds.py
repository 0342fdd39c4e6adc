#!/usr/bin/env python3
"""Holds every fuzz target to seeds that scripts/fuzz hands it.

Usage: check_fuzz_seeds.py ROOT FUZZ_BUILD_DIR

ROOT is the top of the tree, FUZZ_BUILD_DIR the build folder of fuzz/ after
the seed generators ran (its corpus, module_corpus and remote_corpus).
fuzz/seed_sources names each target's sources; this check fails when a
target has no line, a line names no target, or a source holds no seed. A
folder under some tests/data named like a target must be one of its
sources, or scripts/fuzz would pass it by.
"""
import os
import sys

GENERATED = {
    "generated": "corpus",
    "module-generated": "module_corpus",
    "remote-generated": "remote_corpus",
}


def read_sources(root):
    sources = {}
    problems = []
    with open(os.path.join(root, "fuzz", "seed_sources"), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            name, rest = fields[0], fields[1:]
            if name in sources:
                problems.append(f"seed_sources:{number}: {name} has a second line")
            sources[name] = rest
    return sources, problems


def files_under(folder):
    count = 0
    for _, _, files in os.walk(folder):
        count += len(files)
    return count


def check(root, build):
    targets = sorted(f[:-4] for f in os.listdir(os.path.join(root, "fuzz", "targets")) if f.endswith(".cpp"))
    sources, problems = read_sources(root)
    for name in sorted(set(sources) - set(targets)):
        problems.append(f"{name}: in seed_sources but no target fuzz/targets/{name}.cpp")
    for name in targets:
        if name not in sources:
            problems.append(f"{name}: no line in fuzz/seed_sources")
            continue
        if not sources[name]:
            problems.append(f"{name}: no seed source")
        for source in sources[name]:
            if source in GENERATED:
                folder = os.path.join(build, GENERATED[source], name)
            elif "/" in source:
                folder = os.path.join(root, source)
            else:
                problems.append(f"{name}: unknown source {source}")
                continue
            if not os.path.isdir(folder) or files_under(folder) == 0:
                problems.append(f"{name}: no seeds in {source} ({folder})")
    for top, dirs, _ in os.walk(root):
        dirs[:] = [d for d in dirs if d not in (".git", "build")]
        if os.path.basename(os.path.dirname(top)) != "data" or os.path.basename(
                os.path.dirname(os.path.dirname(top))) != "tests":
            continue
        name = os.path.basename(top)
        relative = os.path.relpath(top, root)
        if name in sources and relative not in sources[name]:
            problems.append(f"{name}: fixtures in {relative} are not among its seed sources")
    return problems


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(sys.argv[1], sys.argv[2])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
