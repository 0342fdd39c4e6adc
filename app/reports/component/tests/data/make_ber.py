#!/usr/bin/python3
"""Writes the report file fixtures of the report component's tests, encoded
here from the stored layouts, independently of the C++ readers and writers:

  legacy_v43.ber             a version-43 report: the legacy layout with a
                             form stream of version 43 (every element kind
                             the conversion knows, a page of height 0, a
                             group page, a page header and a summary)
  legacy_v43_background.ber  the same with a background bitmap
  legacy_v43_badpicture.ber  a background picture of kind 7
  report_v60.ber             a version-60 report in our own stream, written
                             in the writer's order (so it must round-trip
                             byte for byte)
  report_v60_designer.ber    the same kind with what the designer sets: a
                             page without margins, a band with columns, a
                             memo's place in the band, frame style, vertical
                             alignment and display format

Run with python3 (no modules beyond the standard library):
    python3 make_ber.py [output folder]
"""
import os
import struct
import sys

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))


def u8(v): return struct.pack("<B", v)
def u16(v): return struct.pack("<H", v & 0xFFFF)
def i16(v): return struct.pack("<h", v)
def u32(v): return struct.pack("<I", v & 0xFFFFFFFF)
def i32(v): return struct.pack("<i", v)
def f64(v): return struct.pack("<d", v)


def s(text):
    b = text.encode("cp1252") if isinstance(text, str) else text
    return u16(len(b)) + b


def fixed(text, n):
    b = text.encode("cp1252")[:n]
    return b + b"\0" * (n + 1 - len(b))


def action(kind, text):
    return i32(kind) + s(text)


def bmp_bytes():
    """A 2 x 1 bitmap of 24 bits (rows padded to 4 bytes)."""
    pixels = b"\x00\x00\xff" + b"\x00\xff\x00" + b"\x00\x00"
    size = 54 + len(pixels)
    return (b"BM" + u32(size) + u32(0) + u32(54) + u32(40) + i32(2) + i32(1) + u16(1) + u16(24) +
            u32(0) + u32(len(pixels)) + i32(2835) + i32(2835) + u32(0) + u32(0) + pixels)


# ----- the form stream of version 43 ------------------------------------------

def common(name, rect, frame=0, color=0xFF000000, font=0, display=0):
    left, top, right, bottom = rect
    return (s(name) + s("") + u16(24) + u16(display) + i16(left) + i16(top) + i16(right) + i16(bottom) +
            i16(frame) + u32(color) + i16(font) + u8(0))


def text_part(align, lines=1):
    return u16(align | (lines << 8))


def mask_field(field):
    return s(field) + u8(0) + u16(0) + s("") + action(0, "") * 4


def input_part(align=0):
    # Word1, alignment and lines, no auto entry (so no text of it), preset,
    # no validity, no entry help, no password.
    return u16(0) + text_part(align) + u16(0) + s("") + i16(0) + u16(0) + u8(0)


def el(etype, body):
    return i16(etype) + body


def page(kind, caption, width, height, elements, group_text=None):
    b = u16(kind) + s(caption) + u16(width) + u16(height) + u32(0xFF00000F) + u16(0) + u16(0) + s("") + u8(0)
    if kind == 1:
        b += s(group_text)
    return b + i16(len(elements)) + b"".join(elements)


def form_stream():
    b = i16(2)
    for number, name, size, weight, italic, face, color in [
            (0, "Standard", -35, 400, 0, "Arial", 0),
            (1, "\xdcberschrift 1", -49, 700, 1, "Times New Roman", 0x000080)]:
        logfont = (i16(size) + i16(0) + i16(0) + i16(0) + i16(weight) + u8(italic) + u8(0) + u8(0) +
                   u8(0) + u8(0) + u8(0) + u8(0) + u8(0) + fixed(face, 31))
        assert len(logfont) == 50
        b += u16(number) + fixed(name, 40) + logfont + u32(color)
    b += b"".join(u32(0) for _ in range(16))
    b += u16(1) + u16(8) + u16(1) + u16(8) + u16(0) + u16(0xFFFF)
    pages = [
        page(4, "Kopf", 1900, 150, [
            el(-3, common("Titel", (0, 0, 1000, 100), frame=7, font=1) + text_part(1) + s("Kundenliste")),
        ]),
        page(0, "Leer", 1900, 0, [
            el(-3, common("Versteckt", (0, 0, 100, 100)) + text_part(0) + s("nie")),
        ]),
        page(1, "Gruppe", 1900, 100, [
            el(-4, common("Ort", (0, 0, 800, 80), frame=5) + text_part(2) + u16(1) + u16(1) + s("KUNDEN.Ort")),
        ], group_text="KUNDEN.Ort"),
        page(0, "Daten", 1900, 400, [
            el(1, common("Name", (0, 0, 500, 50), color=0x00C0C0C0) + mask_field("Name") + input_part(0)),
            el(1, common("Nr", (500, 0, 700, 50), frame=6) + mask_field("Kunden.Nr") + input_part(2)),
            el(9, common("Notiz", (0, 60, 900, 200), frame=8, display=1) + mask_field("Notiz") + s("") + u8(1)),
            el(2, common("Foto", (1000, 0, 1400, 300), frame=-1, display=1) + mask_field("Bild") + s("") +
               u16(1) + u8(1)),
            el(-9, common("Quer", (1000, 0, 1278, 333), color=0x0000FF) + u16(0) + u16(0) + u16(1)),
            el(-9, common("Hoch", (1500, 0, 1600, 300)) + u16(1) + u16(2) + u16(2)),
            el(-8, common("Umbruch", (0, 390, 100, 400))),
            el(-10, common("Verweis", (0, 210, 300, 250), frame=3) + text_part(1) + u16(1) + u16(1) + s("Seite") +
               action(1, "Sprung()")),
            el(-11, common("Text", (0, 260, 600, 380)) + text_part(0, 2) + u32(16) + b"Zeile 1\r\nZeile 2"),
            el(-2, common("Kasten", (700, 200, 900, 380), frame=3, color=0xFE000000) + text_part(0) +
               s("Beschriftung")),
            el(-5, common("Logo", (1650, 0, 1850, 100)) + u16(2) + u16(2) + bmp_bytes() + action(0, "")),
            el(5, common("Art", (1650, 150, 1850, 200), display=4) + mask_field("Art") + input_part(1) + u32(2) +
               s("A") + s("B")),
            el(-15, common("Datum", (1650, 250, 1850, 300)) + mask_field("Datum") + input_part() + u8(0) + u8(1) +
               u8(0) + f64(0.0) + f64(0.0)),
            el(-6, common("Knopf", (1650, 310, 1850, 350)) + u16(1) + s("OK") + s("Tu()") + s("") + u16(0)),
        ]),
        page(2, "Ende", 1900, 80, [
            el(-3, common("Schluss", (0, 0, 600, 60), font=5) + text_part(0) + s("Ende der Liste")),
        ]),
    ]
    b += i16(len(pages)) + b"".join(pages)
    b += u16(0) + i32(0) + i16(0)
    b += s("") * 7
    return b + u16(0xFFFF) * 3


def legacy_body(background):
    b = s("Alt") + u16(1) + u32(2970) + u32(2100) + u16(0)
    b += u32(100) + u32(150) + u32(100) + u32(150)
    b += u16(2) + u32(50) + u32(0) + u16(0)
    b += s("Name") + s("Ort = 'Berlin'")
    if background is None:
        b += u8(0) + s("ignoriert")
    else:
        kind, data = background
        b += u8(1) + u32(kind) + data
    b += u32(0x00FFFFFF) + u16(2) + s("Summe") + u8(1) + s("Zaehler") + u8(0)
    return b + form_stream()


# ----- our own stream, version 60 ---------------------------------------------

def rec(tag, payload):
    return u16(tag) + u32(len(payload)) + payload


def text_rec(tag, text):
    return rec(tag, text.encode("cp1252"))


def view(typ, base, cls, name, bounds, flags, frame, memo, extra):
    b = rec(0x0201, i32(typ) + i32(base) + cls.encode()) + text_rec(0x0202, name)
    b += rec(0x0203, b"".join(i32(v) for v in bounds)) + rec(0x0204, i32(flags))
    lines, width, frame_color, fill = frame
    b += rec(0x0205, i32(lines) + f64(width) + u32(frame_color) + u32(fill)) + rec(0x0206, u8(1))
    b += b"".join(text_rec(0x0207, line) for line in memo)
    return rec(0x0104, b + extra)


def v60_report():
    none = 0x1FFFFFFF
    body = b"CVDR" + u16(1) + text_rec(0x0001, "Kundenliste") + rec(0x0002, u8(1))
    p = rec(0x0101, i32(9) + i32(2100) + i32(2970) + u8(0))
    p += rec(0x0102, i32(36) + i32(36) + i32(36) + i32(36)) + rec(0x0103, i32(1) + i32(0))
    p += view(2, 2, "TfrBandView", "Daten", (36, 100, 684, 40), 9, (0, 1.0, 0, none), [],
              rec(0x0230, i32(5)) + text_rec(0x0231, "FR_KUNDEN") + text_rec(0x0232, "") + text_rec(0x0233, ""))
    p += view(0, 0, "TfrMemoView", "Name", (40, 105, 200, 20), 1, (2, 1.0, 0, none), ["[KUNDEN.Name]"],
              rec(0x0210, i32(10) + i32(1) + u32(0) + i32(0) + b"Arial") + rec(0x0211, i32(0)))
    p += view(10, 1, "TLmxPictureView", "Bild", (300, 105, 100, 30), 5, (15, 1.0, 0, none), ["[KUNDEN.Bild]"],
              rec(0x0220, i32(0)) + rec(0x0221, b""))
    p += view(0, 0, "TfrMemoView", "Seiten", (40, 300, 200, 20), 1, (0, 1.0, none, none),
              ["Seite [PAGE#] von [TotalPages]"],
              rec(0x0210, i32(8) + i32(0) + u32(0) + i32(0) + b"Arial") + rec(0x0211, i32(1)))
    body += rec(0x0003, p)
    return b"WCVDRP" + u16(60) + s("Nummer") + s("Ort = 'Berlin'") + body


def v60_designer_report():
    none = 0x1FFFFFFF
    body = b"CVDR" + u16(1) + text_rec(0x0001, "Designer") + rec(0x0002, u8(0))
    p = rec(0x0101, i32(9) + i32(2100) + i32(2970) + u8(1))
    p += rec(0x0102, i32(36) + i32(36) + i32(36) + i32(36)) + rec(0x0103, i32(1) + i32(0)) + rec(0x0105, u8(1))
    p += view(2, 2, "TfrBandView", "Band1", (0, 100, 1069, 40), 2 | 16 | 32, (0, 1.0, 0, none), [],
              rec(0x0230, i32(5)) + text_rec(0x0231, "FR_KUNDEN") + text_rec(0x0232, "") + text_rec(0x0233, "")
              + rec(0x0234, i32(2) + i32(18) + i32(500)))
    p += view(0, 0, "TfrMemoView", "Memo1", (40, 108, 90, 18), 1, (4 | 2, 2.0, 0, 0xFFFFFF), ["[KUNDEN.Umsatz]"],
              rec(0x0208, i32(2)) + rec(0x0209, i32(5))
              + rec(0x0210, i32(10) + i32(0) + u32(0) + i32(0) + b"Arial") + rec(0x0211, i32(1 | 16))
              + rec(0x0212, i32(1) + b"#,##0.00"))
    body += rec(0x0003, p)
    return b"WCVDRP" + u16(60) + s("") + s("") + body


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {
        "legacy_v43.ber": b"WCVDRP" + u16(43) + legacy_body(None),
        "legacy_v43_background.ber": b"WCVDRP" + u16(43) + legacy_body((1, bmp_bytes())),
        "legacy_v43_badpicture.ber": b"WCVDRP" + u16(43) + legacy_body((7, b"")),
        "report_v60.ber": v60_report(),
        "report_v60_designer.ber": v60_designer_report(),
    }
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
