#!/usr/bin/env python3
"""The PC runtime's framebuffer console read back from a screen dump (QEMU's monitor
`screendump`, PPM).

    framebuffer_screen.py read FONT.cpp DUMP.ppm
        prints the 25 rows of text the dump shows (trailing blanks removed; '?' for a cell that
        is no glyph of the font), then a line "cursor ROW COLUMN" (or "cursor none")
    framebuffer_screen.py compare FONT.cpp DUMP.ppm OUTPUT STATUS
        writes the program's output (the bytes of file OUTPUT, as COM1 carried them) and the
        end line "exit status STATUS; halted." on a terminal of 80x25 cells as the console does
        (newline, carriage return, tabs every 8 columns, backspace; a row wraps when a character
        comes after its last column; scrolling), then
        draws that text with the same font and the cursor where the text ends, light grey on black,
        by the console's documented layout, and compares it with the dump pixel by pixel: the
        lit pixels must be the same, and every lit pixel light grey and every other black
        (within what the dump's pixel format keeps of them). Exit status 0 when equal; 1 with
        the rows that differ, as read back.

The layout, as the console documents it: 80x25 cells; the 8x16 glyphs scaled by the largest
whole factor that fits both ways, centred; on a screen below 640x400, cells of width/80 by
height/25 pixels, glyph pixel (x * 8 / cell width, y * 16 / cell height). The cursor covers
glyph rows 13 and 14."""
import re
import sys

COLUMNS, ROWS, GW, GH = 80, 25, 8, 16
CURSOR_LINES = (13, 14)
GREY = (0xAA, 0xAA, 0xAA)
TOLERANCE = 12


def read_font(path):
    rows = re.findall(r"\{((?:0x[0-9A-Fa-f]{2},?\s*){16})\}", open(path).read())
    if len(rows) != 256:
        sys.exit(f"{path}: {len(rows)} glyphs, not 256")
    return [[int(b, 16) for b in re.findall(r"0x([0-9A-Fa-f]{2})", r)] for r in rows]


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or int(fields[3]) != 255:
        sys.exit(f"{path}: not an 8-bit P6 PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def layout(width, height):
    scale = min(width // (COLUMNS * GW), height // (ROWS * GH))
    if scale >= 1:
        cw, ch = GW * scale, GH * scale
    else:
        cw, ch = width // COLUMNS, height // ROWS
    return cw, ch, (width - COLUMNS * cw) // 2, (height - ROWS * ch) // 2


def glyph_rows(font, char, cursor):
    rows = list(font[char])
    if cursor:
        for line in CURSOR_LINES:
            rows[line] = 0xFF
    return rows


def pixel(pixels, width, x, y):
    i = (y * width + x) * 3
    return tuple(pixels[i:i + 3])


def read_text(font, width, height, pixels):
    cw, ch, left, top = layout(width, height)
    by_bits = {}
    for code in range(255, 31, -1):
        by_bits[tuple(font[code])] = code
    lines, cursor = [], None
    for r in range(ROWS):
        line = ""
        for c in range(COLUMNS):
            bits = []
            for gy in range(GH):
                y = top + r * ch + (2 * gy + 1) * ch // (2 * GH)
                value = 0
                for gx in range(GW):
                    x = left + c * cw + (2 * gx + 1) * cw // (2 * GW)
                    if pixel(pixels, width, x, y) != (0, 0, 0):
                        value |= 0x80 >> gx
                bits.append(value)
            code = by_bits.get(tuple(bits))
            if code is None and all(bits[line_] == 0xFF for line_ in CURSOR_LINES):
                for candidate, glyph in enumerate(font):
                    if glyph_rows(font, candidate, True) == bits:
                        code, cursor = candidate, (r, c)
                        break
            line += chr(code) if code is not None and 32 <= code < 127 else ("?" if code is None else " ")
        lines.append(line.rstrip())
    return lines, cursor


def near(colour, want):
    return all(abs(a - b) <= TOLERANCE for a, b in zip(colour, want))


def compare(font, width, height, pixels, text, cursor):
    cw, ch, left, top = layout(width, height)
    rows = (text + [""] * ROWS)[:ROWS]
    bad_rows, bad_colours = set(), 0
    for y in range(height):
        r = (y - top) // ch if y >= top else -1
        for x in range(width):
            c = (x - left) // cw if x >= left else -1
            lit = False
            if 0 <= r < ROWS and 0 <= c < COLUMNS:
                line = rows[r]
                char = ord(line[c]) if c < len(line) else 32
                bits = glyph_rows(font, char, cursor == (r, c))[(y - top - r * ch) * GH // ch]
                lit = bits & (0x80 >> ((x - left - c * cw) * GW // cw)) != 0
            got = pixel(pixels, width, x, y)
            if (got != (0, 0, 0)) != lit:
                bad_rows.add(r)
            elif lit and not near(got, GREY):
                bad_colours += 1
    return sorted(bad_rows), bad_colours


def terminal(output, status):
    """The 25 rows and the cursor after the output and the end line."""
    rows = [[" "] * COLUMNS for _ in range(ROWS)]
    row = column = 0

    def new_line():
        nonlocal row, column
        column = 0
        if row + 1 < ROWS:
            row += 1
        else:
            rows.pop(0)
            rows.append([" "] * COLUMNS)

    def put(ch):
        nonlocal column
        if column == COLUMNS:
            new_line()
        rows[row][column] = ch
        column += 1

    text = output + ("" if output == "" or output.endswith("\n") else "\n") + f"exit status {status}; halted.\n"
    for ch in text:
        if ch == "\n":
            new_line()
        elif ch == "\r":
            column = 0
        elif ch == "\t":
            put(" ")
            while column % 8 != 0:
                put(" ")
        elif ch == "\b":
            if column > 0:
                column -= 1
        elif ord(ch) >= 32:
            put(ch)
    return ["".join(r).rstrip() for r in rows], (row, min(column, COLUMNS - 1))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "read":
        font = read_font(sys.argv[2])
        lines, cursor = read_text(font, *read_ppm(sys.argv[3]))
        print("\n".join(lines))
        print("cursor none" if cursor is None else f"cursor {cursor[0]} {cursor[1]}")
        return 0
    if len(sys.argv) == 6 and sys.argv[1] == "compare":
        font = read_font(sys.argv[2])
        width, height, pixels = read_ppm(sys.argv[3])
        text, cursor = terminal(open(sys.argv[4], "rb").read().decode("latin-1"), sys.argv[5])
        bad_rows, bad_colours = compare(font, width, height, pixels, text, cursor)
        if not bad_rows and not bad_colours:
            return 0
        lines, got_cursor = read_text(font, width, height, pixels)
        print(f"{width}x{height}: rows that differ: {bad_rows}; lit pixels not light grey: {bad_colours}")
        for r in bad_rows:
            if 0 <= r < ROWS:
                print(f"row {r:2}: want {text[r] if r < len(text) else ''!r}")
                print(f"        got  {lines[r]!r}")
        print(f"cursor: want {cursor}, got {got_cursor}")
        return 1
    sys.exit(__doc__)


sys.exit(main())
