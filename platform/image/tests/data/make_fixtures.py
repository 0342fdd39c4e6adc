#!/usr/bin/python3
"""Writes the picture fixtures of the image tests and, beside each, the
pixels Pillow (python3-pil) decodes from it: NAME.rgba holds the width and
height (little-endian 32 bits each) and then RGBA bytes, rows top-down.

Run with Debian's interpreter (it has python3-pil) from this folder:
    /usr/bin/python3 make_fixtures.py
The pictures are small and drawn from fixed formulas, so a rerun writes the
same bytes with the same Pillow.
"""
import io
import struct

from PIL import Image


def pattern_rgb(w, h):
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 37 + y * 11) % 256, (x * 5 + y * 23) % 256, (x * y * 3 + 7) % 256)
                for y in range(h) for x in range(w)])
    return im


def pattern_p(w, h, colours):
    im = Image.new("P", (w, h))
    pal = []
    for i in range(256):
        pal += [(i * 53) % 256, (i * 101 + 17) % 256, (i * 29 + 200) % 256]
    im.putpalette(pal)
    im.putdata([(x // 2 + y * 3 + (x * y) % 5) % colours for y in range(h) for x in range(w)])
    return im


def save(name, data):
    with open(name, "wb") as f:
        f.write(data)
    im = Image.open(io.BytesIO(data))
    im.load()
    rgba = im.convert("RGBA")
    with open(name + ".rgba", "wb") as f:
        f.write(struct.pack("<II", rgba.width, rgba.height) + rgba.tobytes())


def encoded(im, fmt, **options):
    out = io.BytesIO()
    im.save(out, fmt, **options)
    return out.getvalue()


def rle_row(row):
    """PCX run-length coding of one plane row; runs stay inside the row."""
    out = bytearray()
    i = 0
    while i < len(row):
        n = 1
        while i + n < len(row) and row[i + n] == row[i] and n < 63:
            n += 1
        if n > 1 or row[i] >= 0xC0:
            out += bytes([0xC0 + n, row[i]])
        else:
            out.append(row[i])
        i += n
    return bytes(out)


def pcx16(w, h):
    """A 16-colour PCX (1 bit, 4 planes), which Pillow reads but does not write."""
    bpl = (w + 15) // 16 * 2
    header = bytearray(128)
    header[0], header[1], header[2], header[3] = 10, 5, 1, 1
    struct.pack_into("<HHHH", header, 4, 0, 0, w - 1, h - 1)
    for i in range(16):
        header[16 + 3 * i:19 + 3 * i] = bytes([i * 16, 255 - i * 16, (i * 80) % 256])
    header[65] = 4
    struct.pack_into("<HH", header, 66, bpl, 1)
    body = bytearray()
    for y in range(h):
        pixels = [(x * 3 + y * 5 + x * y) % 16 for x in range(w)]
        for plane in range(4):
            row = bytearray(bpl)
            for x, p in enumerate(pixels):
                if p >> plane & 1:
                    row[x // 8] |= 0x80 >> (x % 8)
            body += rle_row(row)
    return bytes(header + body)


def bmp4(w, h):
    """A 4-bit bitmap, which Pillow reads but does not write."""
    stride = (w * 4 + 31) // 32 * 4
    pal = b"".join(bytes([i * 15, i * 7, 255 - i * 9, 0]) for i in range(16))
    off = 14 + 40 + len(pal)
    rows = bytearray()
    for y in range(h):  # bottom-up
        row = bytearray(stride)
        for x in range(w):
            p = (x + 2 * y) % 16
            row[x // 2] |= p << 4 if x % 2 == 0 else p
        rows += row
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(rows), 0, 0, 16, 0)
    return b"BM" + struct.pack("<IHHI", off + len(rows), 0, 0, off) + info + pal + bytes(rows)


def top_down(bmp):
    """The same 24-bit bitmap with its rows stored top-down."""
    off = struct.unpack_from("<I", bmp, 10)[0]
    w, h = struct.unpack_from("<ii", bmp, 18)
    stride = (w * 3 + 3) // 4 * 4
    rows = [bmp[off + i * stride:off + (i + 1) * stride] for i in range(h)]
    out = bytearray(bmp[:off]) + b"".join(reversed(rows))
    struct.pack_into("<i", out, 22, -h)
    return bytes(out)


def main():
    rgb = pattern_rgb(13, 7)
    save("rgb24.bmp", encoded(rgb, "BMP"))
    save("rgb24_topdown.bmp", top_down(encoded(rgb, "BMP")))
    save("p8.bmp", encoded(pattern_p(11, 6, 200), "BMP"))
    save("bw1.bmp", encoded(pattern_rgb(19, 5).convert("1"), "BMP"))
    save("p4.bmp", bmp4(9, 5))
    rgba = pattern_rgb(6, 5).convert("RGBA")
    rgba.putalpha(128)
    save("rgba32.bmp", encoded(rgba, "BMP"))

    save("p8.pcx", encoded(pattern_p(21, 9, 256), "PCX"))
    save("grey8.pcx", encoded(pattern_rgb(10, 4).convert("L"), "PCX"))
    save("p16.pcx", pcx16(10, 6))
    # No palette behind the data: both readers show grey.
    save("nopalette.pcx", encoded(pattern_p(40, 20, 150), "PCX")[:-769])

    save("small.gif", encoded(pattern_p(10, 8, 16), "GIF"))
    transparent = pattern_p(24, 20, 32)  # high enough for Pillow to interlace it
    save("interlaced.gif", encoded(transparent, "GIF", transparency=3, comment=b"a comment"))
    frames = [pattern_p(12, 10, 8), pattern_p(12, 10, 9)]
    save("animated.gif", encoded(frames[0], "GIF", save_all=True, append_images=frames[1:],
                                 loop=0, duration=100, comment=b"two frames"))

    photo = pattern_rgb(40, 24)
    save("rgb.jpg", encoded(photo, "JPEG", quality=95))
    save("grey.jpg", encoded(photo.convert("L"), "JPEG", quality=90))
    save("progressive.jpg", encoded(photo, "JPEG", quality=92, progressive=True))


if __name__ == "__main__":
    main()
