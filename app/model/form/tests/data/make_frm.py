#!/usr/bin/python3
"""Writes the form file fixtures of the form model's tests: one form for
each version 43 to 59 (form_vNN.frm), encoded here from the stored layout,
independently of the C++ writer, with the pictures of the logos beside them
(logo.gif, logo.jpg, logo.wmf, logo.emf, logo.bmp).

Run with Debian's python3 (it needs python3-pil):
    /usr/bin/python3 make_frm.py [output folder]

Every element type appears in at least one form; the elements and pages
cross every version rule of the layout (45, 46, 48 to 51, 53 to 59). The
tests know what each form holds by the names below.
"""
import io
import os
import struct
import sys

from PIL import Image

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


# ----- pictures -------------------------------------------------------------

def gif_bytes():
    """Two frames, a comment and the looping application extension."""
    frames = [Image.new("P", (4, 3), i) for i in (1, 2)]
    for f in frames:
        f.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0] + [0] * (256 * 3 - 9))
    out = io.BytesIO()
    frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], loop=0,
                   comment=b"Kommentar", duration=100)
    data = out.getvalue()
    assert b"NETSCAPE2.0" in data and b"Kommentar" in data
    return data


def jpeg_bytes():
    """A JPEG whose APP1 EXIF segment holds a thumbnail JPEG (with an EOI
    of its own) right after SOI."""
    main = io.BytesIO()
    Image.new("RGB", (16, 16), (200, 30, 30)).save(main, "JPEG", quality=80)
    thumb = io.BytesIO()
    Image.new("RGB", (8, 8), (10, 200, 10)).save(thumb, "JPEG", quality=50)
    t = thumb.getvalue()
    # TIFF header (little-endian), IFD0 with no entries pointing to IFD1,
    # IFD1 with JPEGInterchangeFormat (0x201) and its length (0x202).
    tiff = b"II*\0" + u32(8)
    ifd0 = u16(0) + u32(8 + 6)
    ifd1_at = 8 + 6
    ifd1 = u16(2) + (u16(0x201) + u16(4) + u32(1) + u32(ifd1_at + 2 + 24 + 4)) + \
        (u16(0x202) + u16(4) + u32(1) + u32(len(t))) + u32(0)
    exif = b"Exif\0\0" + tiff + ifd0 + ifd1 + t
    app1 = b"\xFF\xE1" + struct.pack(">H", len(exif) + 2) + exif
    m = main.getvalue()
    data = m[:2] + app1 + m[2:]
    assert data.count(b"\xFF\xD9") >= 2
    return data


def wmf_bytes():
    """A placeable Windows metafile: header, one record, the end record."""
    records = u32(5) + u16(0x020B) + i16(0) + i16(0)  # SetWindowOrg
    records += u32(3) + u16(0)                         # end of file
    words = 9 + len(records) // 2
    meta = u16(1) + u16(9) + u16(0x0300) + u32(words) + u16(0) + u32(5) + u16(0)
    key = u32(0x9AC6CDD7) + u16(0) + i16(0) + i16(0) + i16(100) + i16(50) + u16(1440) + u32(0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack_from("<H", key, i)[0]
    return key + u16(checksum) + meta + records


def emf_bytes():
    """An enhanced metafile: the 88-byte header record and the EOF record."""
    eof = u32(14) + u32(20) + u32(0) + u32(16) + u32(20)
    n_bytes = 88 + len(eof)
    header = u32(1) + u32(88) + i32(0) * 4 + i32(0) * 4 + b" EMF" + u32(0x10000) + \
        u32(n_bytes) + u32(2) + u16(0) + u16(0) + u32(0) + u32(0) + u32(0) + \
        i32(1024) + i32(768) + i32(320) + i32(240)
    assert len(header) == 88
    return header + eof


def bmp_bytes():
    out = io.BytesIO()
    Image.new("RGB", (3, 2), (1, 2, 3)).save(out, "BMP")
    return out.getvalue()


PICTURES = {"gif": gif_bytes(), "jpg": jpeg_bytes(), "wmf": wmf_bytes(), "emf": emf_bytes(),
            "bmp": bmp_bytes()}

# ----- elements -------------------------------------------------------------

N = 0


def common(v, name, display=0, color=0xFF000000):
    global N
    N += 1
    b = s(name) + s("Hinweis " + name) + u16(24 + (N % 2)) + u16(display)
    b += i16(10 * N) + i16(5 * N) + i16(10 * N + 300) + i16(5 * N + 60)
    b += i16(N % 12) + u32(color) + i16(N % 3) + u8(N % 5)
    if v >= 53:
        b += u8(1 if N % 4 else 0)
    return b


def text_part(align, lines):
    return u16(align | (lines << 8))


def mask_field(name):
    return s("Feld" + name) + u8(0) + u16(1) + s("$A > 0") + \
        action(1, "Doppel()") + action(1, "") + action(1, "Wechsel()") + action(1, "")


def input_part(v, validity=(0,), help_kind=0, align=0, lines=1):
    b = b""
    if v >= 55:
        b += u32(0xFF000005)
    b += u16(7) + text_part(align, lines) + u16(1) + s("Vorgabe()") + s("Preset")
    b += i16(validity[0])
    kind = validity[0]
    if kind == 1:
        b += i32(validity[1]) + i32(validity[2])
    elif kind == 2:
        b += f64(validity[1]) + f64(validity[2])
    elif kind == 3:
        b += s(validity[1]) + s(validity[2])
    elif kind == 4:
        b += s(validity[1]) + s(validity[2])
    b += u16(help_kind)
    if help_kind in (1, 2):
        b += s("rot\r\ngr\xfcn")
    if help_kind in (3, 4):
        b += s("Orte") + s("OrtForm") + s("Name;Plz")
    b += u8(help_kind % 2)
    if v >= 45:
        b += s("Kommentar") + s("Filter") + s("IdxName")
    return b


def el(etype, body):
    return i16(etype) + body


def page_stream(v, caption, elements, kind=0, group_text=None):
    b = s(caption) + u16(1100) + u16(700) + u32(0xFF00000F) + u16(3) + u16(4) + s("") + u8(9)
    if v >= 48:
        b += i16(len(elements)) + b"".join(elements)
    if kind == 1:
        b += s(group_text)
    if v < 48:
        b += i16(len(elements)) + b"".join(elements)
    return b


def logo(v, name, kind, fmt=None, file_name=None):
    b = common(v, name) + u16(1) + u16(kind)
    if kind == 1:
        b += s(file_name)
    elif kind == 2:
        if v >= 54:
            b += s(fmt)
        b += PICTURES["emf" if name.endswith("Emf") else fmt]
    return el(-5, b + action(2, "http://logo"))


def elements_for(v, nested):
    """The elements of page 0 of the form of version V."""
    e = []
    add = e.append
    add(el(-3, common(v, "Titel") + text_part(1, 1) + s("\xdcberschrift")))
    add(el(-2, common(v, "Rahmen1") + text_part(0, 1) + s("Adresse")))
    add(el(-4, common(v, "Summe") + text_part(2, 2) + u16(6) + u16(1) + s("$A + $B")))
    add(el(-10, common(v, "Verweis") + text_part(0, 1) + u16(1) + u16(0) + action(2, "http://x")))
    add(el(-9, common(v, "Strich", color=0) + u16(2) + u16(1) + u16(0)))
    add(el(-8, common(v, "Fmt")))
    if v < 59:
        add(el(-7, b""))  # no element, no stream
    text = bytearray(b"x" * 300)
    text[254] = 13
    text[255] = 10
    add(el(-11, common(v, "Fliesstext") + text_part(0, 3) + u32(len(text)) + bytes(text)))
    bmp = bmp_bytes()
    add(el(-6, common(v, "Knopf") + u16(1) + s("OK") + s("Tu()") + s("kept") + u16(0xFFFF) + bmp))
    add(el(-6, common(v, "KnopfOhne") + u16(2) + s("Web") + s("http://y") + s("") + u16(0)))
    add(logo(v, "LogoLink", 1, file_name="bilder/logo.bmp"))
    add(logo(v, "LogoBmp", 2, fmt="bmp"))
    if v >= 54:
        add(logo(v, "LogoGif", 2, fmt="gif"))
        add(logo(v, "LogoJpg", 2, fmt="jpg"))
        add(logo(v, "LogoWmf", 2, fmt="wmf"))
        add(logo(v, "LogoEmf", 2, fmt="wmf"))
    add(logo(v, "LogoLeer", 0))
    add(el(-13, common(v, "Uhr") + (u8(1) if v >= 51 else b"") + u32(250) + action(1, "Tick()")))
    add(el(-12, common(v, "Html") + s("<b>")))
    add(el(-14, common(v, "Deck") + s("a") + s("b") + u32(2) + s("eins") + action(1, "E()") +
           s("zwei") + action(2, "http://z")))
    # Data fields.
    if v <= 43:
        for i, pattern in enumerate(["##.##", ">", "&&", ";#"]):
            add(el(1, common(v, "Muster%d" % i) + mask_field("M") +
                   input_part(v, (4, pattern, "x"))))
    add(el(1, common(v, "Zahl") + mask_field("Z") +
           input_part(v, (1, 2147483647, 99), help_kind=1)))
    add(el(1, common(v, "Betrag") + mask_field("B") + input_part(v, (2, -1.5, 1.7e308), help_kind=3)))
    add(el(1, common(v, "Bedingt") + mask_field("C") + input_part(v, (3, "$C > 1", "zu klein"))))
    add(el(1, common(v, "Kunden Nr" if v < 59 else "Kunden_Nr") + mask_field("K") + input_part(v)))
    add(el(2, common(v, "Foto", display=1) + mask_field("F") + s("k") + u16(2) + u8(1)))
    add(el(3, common(v, "Aktiv", display=3, color=0xFF00000F) + mask_field("J") +
           input_part(v, align=0) + s("Nein\r\nJa")))
    add(el(4, common(v, "Wahl", display=5) + mask_field("W") + input_part(v) + u32(3) +
           s("a") + s("b") + s("c")))
    if v < 59:
        add(el(5, common(v, "Funk", display=4) + mask_field("R") + input_part(v) + u32(1) + s("x")))
        add(el(-15, common(v, "Alt") + mask_field("D") + input_part(v) + u8(0) + u8(1) + u8(0) +
               f64(0.0) + f64(0.0)))
    add(el(6, common(v, "Verkn") + mask_field("L") + input_part(v) + s("adl") + u16(3)))
    add(el(7, common(v, "Datum") + mask_field("D") + input_part(v) + u8(1) + u8(0) + u8(1) +
           f64(45000.5) + f64(0.0)))
    add(el(8, common(v, "Nr") + mask_field("N") + input_part(v)))
    memo = common(v, "Notiz", display=1, color=0xFF000005) + mask_field("M") + s("k") + u8(0)
    if v >= 46:
        memo += u8(0)
    if v >= 55:
        memo += u8(1) + u32(0x00C0FFC0)
    add(el(9, memo))
    add(el(10, common(v, "Rel") + mask_field("R") + input_part(v) + s("rel") + u16(0)))
    # A page control of two pages, and a sub-form holding a label.
    control = common(v, "Register")
    if v >= 49:
        control += u16(0)
    if v >= 56:
        control += u8(1)
    if v >= 58:
        control += u32(0xDEADBEEF)
    inner1 = [el(-3, common(v, "Innen1") + text_part(0, 1) + s("A"))]
    inner2 = [el(1, common(v, "Innen2") + mask_field("I") + input_part(v))]
    control += i16(2) + page_stream(v, "Seite 1", inner1) + page_stream(v, "Seite 2", inner2)
    add(el(-16, control))
    if not nested:
        sub = common(v, "Unterform", color=0xFF000005) + s("Pos") + u16(255) + s("Nr")
        if v >= 48:
            sub += u32(0xFF00000F)
        if v >= 50:
            sub += s("" if v < 57 else "PosForm") + action(1, "Sub()")
        sub += form_stream(v, nested=True)
        add(el(-1, sub))
    return e


def filters(v, rich):
    if not rich:
        return u16(0xFFFF) * 3
    menu = u16(2) + u16(0xFFFF) + s("Datei") + u16(3) + u16(301) + s("Neu") + u16(302) + s("") + \
        u16(0) + s("-") + u16(0xFFFE) + s("Mein") + s("Tu()")
    tools = u16(2) + u16(501) + u16(99) + bmp_bytes() + s("") + u16(0xFFFE) + u16(0) + s("Makro()")
    accels = u16(1) + u16(0xFFFE) + u16(0x70) + u8(12) + s("Hilfe()")
    return menu + tools + accels


def form_stream(v, nested=False):
    b = i16(2)
    for number, name, size, weight, italic, face, color in [
            (0, "Standard", -35, 0, 0, "Arial", 0),
            (3, "\xdcberschrift 3", -49, 700, 1, "Times New Roman", 0x000080)]:
        logfont = i16(size) + i16(0) + i16(0) + i16(0) + i16(weight) + u8(italic) + u8(0) + u8(0) + \
            u8(0) + u8(0) + u8(0) + u8(0) + u8(0) + fixed(face, 31)
        assert len(logfont) == 50
        b += u16(number) + fixed(name, 40) + logfont + u32(color)
    b += b"".join(u32(0x00010101 * i) for i in range(16))
    b += u16(1) + u16(8 + v % 3) + u16(1) + u16(8) + u16(0xFFFF) + u16(0)
    if nested:
        pages = [(0, page_stream(v, "Innen", [el(-3, common(v, "SubLabel") + text_part(0, 1) +
                                                    s("x"))]))]
    else:
        pages = [(0, page_stream(v, "Seite 1", elements_for(v, nested))),
                 (1, page_stream(v, "Gruppe", [el(-3, common(v, "InGruppe") + text_part(0, 1) +
                                                  s("g"))], kind=1, group_text="Gruppentext")),
                 (5, page_stream(v, "Art5", []))]
    b += i16(len(pages)) + b"".join(u16(kind) + p for kind, p in pages)
    if v >= 57:
        b += u8(0)
    b += u16(0xFFFF) + i32(1) + i16(-1)
    for text in ["$Nr > 0", "Nummer fehlt", "Auf()", "Zu()", "Rein()", "Raus()", "Danach()"]:
        b += s(text)
    return b + filters(v, rich=(v % 2 == 1 and not nested))


def main():
    global N
    os.makedirs(OUT, exist_ok=True)
    for v in range(43, 60):
        N = 0
        with open(os.path.join(OUT, "form_v%d.frm" % v), "wb") as f:
            f.write(b"WCVDMS" + u16(v) + form_stream(v))
    for fmt, data in PICTURES.items():
        with open(os.path.join(OUT, "logo." + fmt), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
