#!/usr/bin/env python3
"""Independent reader of compound files, written from the byte layout alone.

Usage: compound_check.py FILE

Walks the allocation table, the free list and every directory, and checks
that each tile belongs to exactly one chain or to the free list, that chains
end properly, and that every size matches its chain. Prints one line per
file, "F <path> <size> <sha256>", one per directory, "D <path>", and finally
"OK" (exit 0) or the problems found (exit 1).
"""
import hashlib
import struct
import sys

TILE = 8192
MAGIC = 0x39E47581
END = -1
NONE = -0x80000000
ENTRY = 109


class Damaged(Exception):
    pass


def main(path):
    data = open(path, "rb").read()
    problems = []
    if len(data) < 28:
        raise Damaged("file shorter than the header")
    magic, version, tile_size, tile_count, root_size, free_head, counter = struct.unpack_from(
        "<IIIiiiI", data, 0)
    if magic != MAGIC:
        raise Damaged("bad magic %08x" % magic)
    if version > 1 or tile_size != TILE:
        raise Damaged("version %d, tile size %d" % (version, tile_size))
    if tile_count < 2:
        raise Damaged("tile count %d" % tile_count)
    # The last tile may be cut short; nothing before it may be missing.
    if len(data) <= (tile_count - 1) * TILE:
        problems.append("file of %d bytes is too short for %d tiles" % (len(data), tile_count))
    if len(data) > tile_count * TILE:
        # Tiles written ahead of a commit that did not finish: harmless.
        print("NOTE %d bytes past the last tile" % (len(data) - tile_count * TILE))

    def tile_bytes(t):
        chunk = data[t * TILE:(t + 1) * TILE]
        return chunk + b"\0" * (TILE - len(chunk))

    # The FAT's own chain: its entries are read from the FAT content, which is
    # the concatenation of its tiles; read the chain incrementally.
    fat_tiles = [0]
    fat_content = bytearray(tile_bytes(0))

    def fat_entry(t):
        off = 1024 + 4 * t
        while off + 4 > len(fat_content):
            last = fat_tiles[-1]
            loff = 1024 + 4 * last
            if loff + 4 > len(fat_content):
                raise Damaged("FAT chain needs an entry it does not hold yet")
            nxt = struct.unpack_from("<i", fat_content, loff)[0]
            if nxt == END:
                raise Damaged("FAT too short for tile %d" % t)
            if not (0 < nxt < tile_count) or nxt in fat_tiles:
                raise Damaged("bad FAT chain tile %d" % nxt)
            fat_tiles.append(nxt)
            fat_content.extend(tile_bytes(nxt))
        return struct.unpack_from("<i", fat_content, off)[0]

    fat_length = 1024 + 4 * tile_count
    fat_entry(tile_count - 1)  # loads enough FAT tiles
    # The FAT chain may run on past its content (it grows ahead).
    while True:
        nxt = fat_entry(fat_tiles[-1])
        if nxt == END:
            break
        if not (0 < nxt < tile_count) or nxt in fat_tiles:
            raise Damaged("bad FAT chain tile %d" % nxt)
        fat_tiles.append(nxt)
        fat_content.extend(tile_bytes(nxt))
    if len(fat_tiles) < (fat_length + TILE - 1) // TILE:
        problems.append("FAT chain of %d tiles too short" % len(fat_tiles))

    owner = {}

    def claim(t, who):
        if t in owner:
            problems.append("tile %d belongs to %s and %s" % (t, owner[t], who))
        owner[t] = who

    for t in fat_tiles:
        claim(t, "FAT")

    def chain(first, who):
        tiles = []
        t = first
        while t != END:
            if not (0 < t < tile_count):
                raise Damaged("%s: tile %d out of range" % (who, t))
            if len(tiles) > tile_count:
                raise Damaged("%s: chain runs in a circle" % who)
            tiles.append(t)
            t = fat_entry(t)
        for t in tiles:
            claim(t, who)
        return tiles

    def content(tiles, size):
        return b"".join(tile_bytes(t) for t in tiles)[:size]

    # Free list.
    free = []
    t = free_head
    while t != NONE:
        if not (0 < t < tile_count):
            raise Damaged("free list tile %d out of range" % t)
        if len(free) > tile_count:
            raise Damaged("free list runs in a circle")
        free.append(t)
        t = fat_entry(t)
    for t in free:
        claim(t, "free list")

    out = []

    def walk_dir(first, size, path):
        if size % ENTRY:
            problems.append("%s: size %d not a multiple of %d" % (path or "\\", size, ENTRY))
        tiles = chain(first, path or "\\") if first != END else []
        need = (size + TILE - 1) // TILE
        if len(tiles) != need:
            problems.append("%s: %d tiles for %d bytes" % (path or "\\", len(tiles), size))
        raw = content(tiles, size)
        names = set()
        for i in range(size // ENTRY):
            e = raw[i * ENTRY:(i + 1) * ENTRY]
            name = e[:80].split(b"\0", 1)[0]
            attr = e[80]
            esize = struct.unpack_from("<q", e, 81)[0]
            efirst = struct.unpack_from("<i", e, 105)[0]
            if not name:
                if efirst not in (NONE, END) or esize != 0:
                    problems.append("%s: free entry %d still holds tile %d size %d"
                                    % (path or "\\", i, efirst, esize))
                continue
            key = name.lower()
            if key in names:
                problems.append("%s: duplicate name %r" % (path or "\\", name))
            names.add(key)
            sub = path + "\\" + name.decode("latin-1")
            if attr & 1:
                out.append("D %s" % sub)
                walk_dir(efirst, esize, sub)
            else:
                ftiles = chain(efirst, sub) if efirst != END else []
                if len(ftiles) != (esize + TILE - 1) // TILE:
                    problems.append("%s: %d tiles for %d bytes" % (sub, len(ftiles), esize))
                digest = hashlib.sha256(content(ftiles, esize)).hexdigest()
                out.append("F %s %d %s" % (sub, esize, digest))

    walk_dir(1, root_size, "")
    for t in range(1, tile_count):
        if t not in owner:
            problems.append("tile %d is lost" % t)
    for line in out:
        print(line)
    print("tiles %d free %d fat %d" % (tile_count, len(free), len(fat_tiles)))
    if problems:
        for p in problems:
            print("PROBLEM " + p)
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1]))
    except Damaged as e:
        print("DAMAGED " + str(e))
        sys.exit(2)
