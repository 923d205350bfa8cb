#!/usr/bin/env python3
"""The PC runtime's framebuffer console read back from a screen dump (QEMU's monitor
`screendump`, PPM).

    framebuffer_screen.py read FONT.cpp DUMP.ppm
        prints the 25 rows of text the dump shows (trailing blanks removed; '?' for a cell that
        is no glyph of the font), then a line "cursor ROW COLUMN" (or "cursor none"). A cell's
        background is its most common colour; its glyph the pixels of any other colour.
    framebuffer_screen.py compare FONT.cpp DUMP.ppm SERIAL STATUS
        a plain runtime's screen: writes the program's output (the text of file SERIAL, what COM1
        carried with its CR LF line ends read as LF) and the end line "exit status STATUS;
        halted." on the terminal, light grey on black.
    framebuffer_screen.py compare FONT.cpp DUMP.ppm SERIAL view
        the user view's screen, from what COM1 carried (SERIAL, as text): the title line (COM1's
        first line, between "-- " and " --") as a bar, white on blue; the program's bytes (up to
        the line end before the delimiter line) light grey on black, and a line end where they
        did not end with one; the verdict's lines (those after the delimiter, up to the prompt or
        a further block's delimiter), each line that begins with "Verdict:" a bar in the colour
        its words give (complete: white on green; no controller: white on brown; any other:
        white on red), the others light grey on black; then "Press any key to restart", white
        on black, with the cursor after it.

The terminal has 80x25 cells of a character and an attribute (the colour text mode's: the
foreground in bits 0-3, the background in bits 4-6); newline, carriage return, tabs every 8
columns, backspace; a row wraps when a character comes after its last column; the screen
scrolls up, the new row blank light grey on black; a bar's text is followed by blanks in its
attribute to the end of its last row. The comparison draws those cells with the same font and
the cursor (in the cell's foreground) where the text ends, by the console's documented layout,
and checks the dump pixel by pixel: each pixel of a glyph or the cursor must be the cell's
foreground colour, each other pixel of a cell its background colour, each pixel outside the
cells black, as the console's palette gives them (within what the dump's pixel format keeps of
them). Exit status 0 when equal; 1 with the rows that differ, as read back.

The layout, as the console documents it: 80x25 cells; the 8x16 glyphs scaled by the largest
whole factor that fits both ways, centred; on a screen below 640x400, cells of width/80 by
height/25 pixels, glyph pixel (x * 8 / cell width, y * 16 / cell height). The cursor covers
glyph rows 13 and 14."""
import re
import sys

COLUMNS, ROWS, GW, GH = 80, 25, 8, 16
CURSOR_LINES = (13, 14)
TOLERANCE = 12
# The 16 colours of the colour text mode, as the console draws them.
PALETTE = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]
BLACK = PALETTE[0]
# The attributes of the user view.
NORMAL = 0x07   # light grey on black
TITLE = 0x1F    # white on blue
GOOD = 0x2F     # white on green
BAD = 0x4F      # white on red
WARNING = 0x6F  # white on brown
BRIGHT = 0x0F   # white on black
DELIMITER = "-- the program has ended; the verdict follows --"
PROMPT = "Press any key to restart"


def foreground(attribute):
    return PALETTE[attribute & 0x0F]


def background(attribute):
    return PALETTE[(attribute >> 4) & 0x07]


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
            samples = [[pixel(pixels, width, left + c * cw + (2 * gx + 1) * cw // (2 * GW),
                              top + r * ch + (2 * gy + 1) * ch // (2 * GH)) for gx in range(GW)]
                       for gy in range(GH)]
            counts = {}
            for line_ in samples:
                for colour in line_:
                    counts[colour] = counts.get(colour, 0) + 1
            back = max(counts, key=counts.get)
            bits = [sum(0x80 >> gx for gx in range(GW) if line_[gx] != back) for line_ in samples]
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


def compare(font, width, height, pixels, cells, cursor):
    """The rows whose pixels are not those the cells give, and the number of pixels that are
    neither the colour they should be nor the other colour of their cell."""
    cw, ch, left, top = layout(width, height)
    bad_rows, bad_colours = set(), 0
    for y in range(height):
        r = (y - top) // ch if y >= top else -1
        for x in range(width):
            c = (x - left) // cw if x >= left else -1
            got = pixel(pixels, width, x, y)
            if 0 <= r < ROWS and 0 <= c < COLUMNS:
                char, attribute = cells[r][c]
                bits = glyph_rows(font, ord(char), cursor == (r, c))[(y - top - r * ch) * GH // ch]
                lit = bits & (0x80 >> ((x - left - c * cw) * GW // cw)) != 0
                want, other = foreground(attribute), background(attribute)
                if not lit:
                    want, other = other, want
            else:
                want = other = BLACK
            if near(got, want):
                continue
            if near(got, other):
                bad_rows.add(r)
            else:
                bad_colours += 1
                bad_rows.add(r)
    return sorted(bad_rows), bad_colours


class Terminal:
    """The console's terminal over 80x25 cells of (character, attribute)."""

    def __init__(self):
        self.cells = [[(" ", NORMAL)] * COLUMNS for _ in range(ROWS)]
        self.row = self.column = 0
        self.attribute = NORMAL

    def new_line(self):
        self.column = 0
        if self.row + 1 < ROWS:
            self.row += 1
        else:
            self.cells.pop(0)
            self.cells.append([(" ", NORMAL)] * COLUMNS)

    def put(self, ch):
        if self.column == COLUMNS:
            self.new_line()
        self.cells[self.row][self.column] = (ch, self.attribute)
        self.column += 1

    def write(self, text):
        for ch in text:
            if ch == "\n":
                self.new_line()
            elif ch == "\r":
                self.column = 0
            elif ch == "\t":
                self.put(" ")
                while self.column % 8 != 0:
                    self.put(" ")
            elif ch == "\b":
                if self.column > 0:
                    self.column -= 1
            elif ord(ch) >= 32:
                self.put(ch)

    def bar(self, text, attribute):
        """TEXT in ATTRIBUTE, the rest of its last row blank in ATTRIBUTE, then a new row."""
        self.attribute = attribute
        self.write(text)
        while self.column < COLUMNS:
            self.put(" ")
        self.new_line()
        self.attribute = NORMAL

    def cursor(self):
        return self.row, min(self.column, COLUMNS - 1)

    def text(self):
        return ["".join(ch for ch, _ in row).rstrip() for row in self.cells]


def after_line(output):
    """The line end the runtime adds where the program's output stopped mid-line."""
    return "" if output == "" or output.endswith("\n") else "\n"


def plain_screen(output, status):
    """A plain runtime's screen: the output and the end line."""
    t = Terminal()
    t.write(output + after_line(output) + f"exit status {status}; halted.\n")
    return t


def verdict_attribute(line):
    if not line.startswith("Verdict:"):
        return NORMAL
    if line.startswith("Verdict: complete"):
        return GOOD
    if line.startswith("Verdict: no controller"):
        return WARNING
    return BAD


def user_view_screen(serial):
    """The user view's screen from what COM1 carried, or None when COM1 does not have its
    shape."""
    title, _, rest = serial.partition("\n")
    at = rest.rfind("\n" + DELIMITER + "\n")
    if not (title.startswith("-- ") and title.endswith(" --")) or at < 0:
        return None
    output, verdict = rest[:at], rest[at + len(DELIMITER) + 2:]
    t = Terminal()
    t.bar(title[3:-3], TITLE)
    t.write(output + after_line(output))
    for line in verdict.split("\n"):
        if line == PROMPT or (line.startswith("-- ") and line.endswith(" --")):
            break
        if verdict_attribute(line) == NORMAL:
            t.write(line + "\n")
        else:
            t.bar(line, verdict_attribute(line))
    t.attribute = BRIGHT
    t.write(PROMPT)
    t.attribute = NORMAL
    return t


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
        serial = open(sys.argv[4], "rb").read().decode("latin-1")
        screen = user_view_screen(serial) if sys.argv[5] == "view" else plain_screen(serial, sys.argv[5])
        if screen is None:
            print(f"{sys.argv[4]}: no title line and verdict around the program's output")
            return 1
        text, cursor = screen.text(), screen.cursor()
        bad_rows, bad_colours = compare(font, width, height, pixels, screen.cells, cursor)
        if not bad_rows and not bad_colours:
            return 0
        lines, got_cursor = read_text(font, width, height, pixels)
        print(f"{width}x{height}: rows that differ: {bad_rows}; pixels of neither of their cell's colours: {bad_colours}")
        for r in bad_rows:
            if 0 <= r < ROWS:
                print(f"row {r:2}: want {text[r] if r < len(text) else ''!r}")
                print(f"        got  {lines[r]!r}")
        print(f"cursor: want {cursor}, got {got_cursor}")
        return 1
    sys.exit(__doc__)


sys.exit(main())
