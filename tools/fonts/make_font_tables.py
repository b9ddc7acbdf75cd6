#!/usr/bin/env python3
"""Generates firmware/lib/font.cpp, the display's three bitmap fonts, from the
X11 misc-fixed fonts 5x8, 6x10 and 9x15 (public domain; Debian package
xfonts-base installs them as /usr/share/fonts/X11/misc/*.pcf.gz).

    apt-get install -y xfonts-base
    python3 tools/fonts/make_font_tables.py > firmware/lib/font.cpp

The output is committed, so the build needs no font package.

Each font becomes 95 glyphs (0x20 to 0x7E), each `width` 16-bit column words
from left to right. In a column word bit 0 is the bottom row of the cell and
bit (height - 1) its top row. See CELLS and fit for how the X11 cells are
cut to these heights.
"""

import gzip
import os
import struct
import sys

FONT_DIR = "/usr/share/fonts/X11/misc"

# PCF table types and format bits (the X11 PCF file format).
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8
PCF_COMPRESSED_METRICS = 0x100
PCF_BYTE_MSB = 1 << 2
PCF_BIT_MSB = 1 << 3

FIRST, LAST = 0x20, 0x7E

# (table name, X11 font, cell width, cell height, rows to keep below the baseline)
# The baseline row is the bottom row of the capitals. The 8- and 10-row cells
# keep one descender row, so capitals stand on bit 1 (6x10 has two: see fit);
# the 14-row cell keeps the whole 9x15 glyphs less their blank top row.
CELLS = [
    ("font_lumo8", "5x8", 5, 8, 1),
    ("font_lumo10", "6x10", 6, 10, 1),
    ("font_lumo14", "9x15", 9, 14, None),
]


class Reader:
    def __init__(self, data, offset, big_endian):
        self.data = data
        self.pos = offset
        self.order = ">" if big_endian else "<"

    def take(self, fmt):
        value = struct.unpack_from(self.order + fmt, self.data, self.pos)
        self.pos += struct.calcsize(self.order + fmt)
        return value if len(value) > 1 else value[0]


def read_pcf(path):
    """Returns (ascent, descent, {code: (lsb, width, ascent, rows)}) with rows a
    list of row bit strings of `width` characters, top row first."""
    with gzip.open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x01fcp":
        raise ValueError(f"{path}: not a PCF font")
    (count,) = struct.unpack_from("<i", data, 4)
    tables = {}
    for i in range(count):
        kind, fmt, size, offset = struct.unpack_from("<iiii", data, 8 + 16 * i)
        tables[kind] = (fmt, offset)

    def table(kind):
        fmt, offset = tables[kind]
        (own_fmt,) = struct.unpack_from("<i", data, offset)
        return own_fmt, Reader(data, offset + 4, bool(own_fmt & PCF_BYTE_MSB))

    fmt, r = table(PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in tables else PCF_ACCELERATORS)
    r.take("8B")
    font_ascent, font_descent = r.take("ii")

    fmt, r = table(PCF_METRICS)
    metrics = []
    if fmt & PCF_COMPRESSED_METRICS:
        for _ in range(r.take("h")):
            lsb, rsb, width, ascent, descent = (b - 0x80 for b in r.take("5B"))
            metrics.append((lsb, rsb, ascent, descent))
    else:
        for _ in range(r.take("i")):
            lsb, rsb, width, ascent, descent, _attributes = r.take("hhhhhH")
            metrics.append((lsb, rsb, ascent, descent))

    fmt, r = table(PCF_BITMAPS)
    glyph_count = r.take("i")
    offsets = [r.take("i") for _ in range(glyph_count)]
    r.take("4i")
    bitmap_base = r.pos
    pad = 1 << (fmt & 3)
    unit = 1 << ((fmt >> 4) & 3)
    byte_msb = bool(fmt & PCF_BYTE_MSB)
    bit_msb = bool(fmt & PCF_BIT_MSB)

    fmt, r = table(PCF_BDF_ENCODINGS)
    min2, max2, min1, max1, _default = r.take("5h")
    # Two-byte encodings (ISO 10646) list rows of byte 1; ASCII is in row 0.
    encoding = {}
    for byte1 in range(min1, max1 + 1):
        for byte2 in range(min2, max2 + 1):
            encoding[(byte1 << 8) | byte2] = r.take("H")

    glyphs = {}
    for code in range(FIRST, LAST + 1):
        index = encoding.get(code, 0xFFFF)
        if index == 0xFFFF:
            raise ValueError(f"{path}: no glyph for 0x{code:02X}")
        lsb, rsb, ascent, descent = metrics[index]
        width = rsb - lsb
        stride = (width + 8 * pad - 1) // (8 * pad) * pad
        rows = []
        for row in range(ascent + descent):
            start = bitmap_base + offsets[index] + row * stride
            raw = bytearray(data[start : start + stride])
            if byte_msb != bit_msb:
                for u in range(0, stride, unit):
                    raw[u : u + unit] = raw[u : u + unit][::-1]
            bits = "".join(format(b, "08b") if bit_msb else format(b, "08b")[::-1] for b in raw)
            rows.append(bits[:width])
        glyphs[code] = (lsb, width, ascent, rows)
    return font_ascent, font_descent, glyphs


def cell_rows(glyphs, font_ascent, font_descent, width):
    """Each glyph drawn into the X11 font's full cell: rows top first, each a
    list of `width` booleans."""
    cells = {}
    height = font_ascent + font_descent
    for code, (lsb, w, ascent, rows) in glyphs.items():
        cell = [[False] * width for _ in range(height)]
        for r, bits in enumerate(rows):
            y = font_ascent - ascent + r
            for x, bit in enumerate(bits):
                if bit == "1" and 0 <= y < height and 0 <= lsb + x < width:
                    cell[y][lsb + x] = True
                elif bit == "1":
                    raise ValueError(f"glyph 0x{code:02X} leaves its cell")
        cells[code] = cell
    return cells


def fit(cells, font_ascent, font_descent, height, keep_descent):
    """Cuts the cells to `height` rows. With `keep_descent` rows below the
    baseline kept, a glyph's extra descender rows go: its blank ones from the
    bottom, or, where it reaches the bottom row, its first rows below the
    baseline (so g, j, p, q and y keep the end of their tail). Then rows no
    glyph uses go from the top, then from the bottom; a cell taller than what
    is left gets blank rows on top."""
    all_rows = list(range(font_ascent + font_descent))
    fitted = {}
    for code, cell in cells.items():
        rows = all_rows
        extra = font_descent - keep_descent if keep_descent is not None else 0
        if extra > 0:
            if any(any(cell[y]) for y in all_rows[-extra:]):
                rows = all_rows[:font_ascent] + all_rows[font_ascent + extra :]
            else:
                rows = all_rows[:-extra]
        fitted[code] = [cell[y] for y in rows]

    def used(y):
        return any(any(cell[y]) for cell in fitted.values())

    top, bottom = 0, len(next(iter(fitted.values())))
    while bottom - top > height and not used(top):
        top += 1
    while bottom - top > height and not used(bottom - 1):
        bottom -= 1
    if bottom - top > height:
        raise ValueError("glyphs do not fit the cell")
    blank = height - (bottom - top)
    return {code: [[False] * len(cell[0])] * blank + cell[top:bottom] for code, cell in fitted.items()}


def column_words(cell, width, height):
    words = []
    for x in range(width):
        word = 0
        for y in range(height):
            if cell[y][x]:
                word |= 1 << (height - 1 - y)
        words.append(word)
    return words


def printable(code):
    c = chr(code)
    return {" ": "space", "\\": "backslash"}.get(c, c)


def main():
    out = [
        "// The display's three bitmap fonts. Generated by tools/fonts/make_font_tables.py",
        "// from the X11 misc-fixed fonts 5x8, 6x10 and 9x15 (public domain); do not edit.",
        '#include "lib/font.h"',
        "",
        "namespace zg {",
        "",
    ]
    for name, source, width, height, keep_descent in CELLS:
        ascent, descent, glyphs = read_pcf(os.path.join(FONT_DIR, source + ".pcf.gz"))
        cells = fit(cell_rows(glyphs, ascent, descent, width), ascent, descent, height, keep_descent)
        digits = (height + 3) // 4
        out.append(f"constexpr uint16_t {name}[{95 * width}] = {{")
        for code in range(FIRST, LAST + 1):
            words = ", ".join(f"0x{w:0{digits}X}" for w in column_words(cells[code], width, height))
            out.append(f"    {words},  // {printable(code)}")
        out.append("};")
        out.append("")
    out.append("constexpr font_s fonts[FONT_MAX] = {")
    for name, source, width, height, keep_descent in CELLS:
        out.append(f"    {{.width = {width}, .height = {height}, .glyphs = {name}}},")
    out.append("};")
    out.append("")
    out.append("}  // namespace zg")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
