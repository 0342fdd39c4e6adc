#!/usr/bin/env python3
"""Medians of repeated benchmark runs, with their spread.

Reads the JSON that a benchmark writes with --benchmark_out=FILE (several
files may be given, e.g. one per run of a paired, interleaved series) and
prints, for every benchmark and counter, the median, the lowest and highest
value and the number of runs. --ratio A B prints the ratios of the medians
of the counters A and B share (A's / B's); --counter-ratio NAME A B the
ratio of counter A to counter B within benchmark NAME (ours_s against
sqlite_s in one benchmark, say).

    bench/medians.py out1.json out2.json --ratio BM_CvdTable/1 BM_SQLite/1
"""
import argparse
import json
import statistics
from collections import defaultdict

SKIP = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
        "iterations", "time_unit", "family_index", "per_family_instance_index",
        "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message"}


def load(paths):
    runs = defaultdict(lambda: defaultdict(list))
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            if b.get("run_type") == "aggregate":
                continue
            name = b.get("run_name", b["name"])
            for key, value in b.items():
                if key not in SKIP and isinstance(value, (int, float)):
                    runs[name][key].append(float(value))
    return runs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("files", nargs="+")
    parser.add_argument("--ratio", nargs=2, action="append", default=[], metavar=("A", "B"))
    parser.add_argument("--counter-ratio", nargs=3, action="append", default=[],
                        metavar=("NAME", "A", "B"))
    args = parser.parse_args()
    runs = load(args.files)
    for name, counters in runs.items():
        print(name)
        for key, values in sorted(counters.items()):
            print(f"  {key:28s} median {statistics.median(values):12.6g}   "
                  f"[{min(values):.6g} .. {max(values):.6g}]  n={len(values)}")
    for a, b in args.ratio:
        print(f"\nratios of the medians {a} / {b}")
        for key in sorted(set(runs[a]) & set(runs[b])):
            mb = statistics.median(runs[b][key])
            if mb:
                print(f"  {key:28s} {statistics.median(runs[a][key]) / mb:8.3f}")
    for name, a, b in args.counter_ratio:
        mb = statistics.median(runs[name][b])
        if mb:
            print(f"\n{name}: median {a} / median {b} = "
                  f"{statistics.median(runs[name][a]) / mb:.3f}")


if __name__ == "__main__":
    main()
