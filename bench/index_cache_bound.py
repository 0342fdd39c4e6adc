#!/usr/bin/env python3
"""How many file reads random lookups in an index file need under a cache of
a given size, whatever the cache keeps.

Reads an index file kept by cvd_bench_index (CVD_BENCH_KEEP_INDEX) and
prints:
  - its nodes: leaves, upper nodes, keys, keys per leaf;
  - the fewest misses any cache of whole pages can have: one that keeps the
    upper nodes and the fullest leaves for good (each lookup is for a random
    key, so a leaf is reached in proportion to its keys; no cache that does
    not know the lookup order does better on average);
  - the misses of LRU and of W-TinyLFU (a 1 % window in front of an LRU main
    part, admission by exact counts) replayed on lookups drawn the same way.

Nodes are wide: the first child page in bytes 0-3, the entry count in bytes
4-5; a leaf's first child is 0; page 0 is the header. The header and the
upper nodes are counted as cached (every lookup passes through them).

Usage: index_cache_bound.py FILE [--cache-kb K] [--page-size B] [--lookups N]
"""
import argparse
import collections
import random
import struct


def read_nodes(path, page_size):
    leaves = []
    upper = 0
    with open(path, "rb") as f:
        data = f.read()
    for page in range(1, len(data) // page_size):
        first_child, count = struct.unpack_from("<iH", data, page * page_size)
        if count == 0:  # free or never used
            continue
        if first_child == 0:
            leaves.append((page, count))
        else:
            upper += 1
    return leaves, upper


def lru_misses(lookups, slots):
    cached = collections.OrderedDict()
    misses = 0
    for page in lookups:
        if page in cached:
            cached.move_to_end(page)
            continue
        misses += 1
        cached[page] = True
        if len(cached) > slots:
            cached.popitem(last=False)
    return misses


def tinylfu_misses(lookups, slots, window_share=0.01):
    window_slots = max(1, int(slots * window_share))
    main_slots = slots - window_slots
    window = collections.OrderedDict()
    main = collections.OrderedDict()
    uses = collections.Counter()
    misses = 0
    for page in lookups:
        uses[page] += 1
        if page in main:
            main.move_to_end(page)
            continue
        if page in window:
            window.move_to_end(page)
            continue
        misses += 1
        window[page] = True
        if len(window) > window_slots:
            candidate, _ = window.popitem(last=False)
            if len(main) < main_slots:
                main[candidate] = True
            else:
                victim = next(iter(main))
                if uses[candidate] > uses[victim]:
                    main.popitem(last=False)
                    main[candidate] = True
    return misses


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--cache-kb", type=int, default=40960)
    parser.add_argument("--page-size", type=int, default=4096)
    parser.add_argument("--lookups", type=int, default=4000000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    leaves, upper = read_nodes(args.file, args.page_size)
    counts = [count for _, count in leaves]
    keys = sum(counts)
    pages = args.cache_kb * 1024 // args.page_size
    slots = pages - upper - 1
    print(f"leaves {len(leaves)}, upper nodes {upper}, keys in leaves {keys}, "
          f"keys per leaf {keys / len(leaves):.1f} ({min(counts)}..{max(counts)})")
    print(f"cache {args.cache_kb} KB: {pages} pages, {slots} for leaves")

    kept = sum(sorted(counts, reverse=True)[:slots])
    share = (keys - kept) / keys
    print(f"fewest misses (fullest leaves kept): {share:.4f} of lookups, "
          f"{share * args.lookups:.0f} of {args.lookups}")

    rng = random.Random(args.seed)
    lookups = rng.choices([page for page, _ in leaves], weights=counts, k=args.lookups)
    print(f"LRU: {lru_misses(lookups, slots)} misses")
    print(f"W-TinyLFU: {tinylfu_misses(lookups, slots)} misses")


if __name__ == "__main__":
    main()
