#!/usr/bin/env python3
"""Draws the 32x32 window icon (six colours) and writes it as XPM for the program."""
import sys

W = H = 32
# key: (xpm char, colour)
PALETTE = {
    "t": ("None", " "),
    "k": ("#000000", "."),
    "n": ("#000080", "+"),
    "r": ("#FF0000", "@"),
    "y": ("#FFFF00", "#"),
    "w": ("#FFFFFF", "$"),
}

img = [["t"] * W for _ in range(H)]


def put(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        img[y][x] = c


def rounded_square(x0, y0, x1, y1, r, fill, edge):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            dx = max(x0 + r - x, 0, x - (x1 - r))
            dy = max(y0 + r - y, 0, y - (y1 - r))
            d2 = dx * dx + dy * dy
            if d2 <= r * r:
                inner = (dx + 1) ** 2 + (dy + 1) ** 2 if (dx or dy) else 0
                border = x in (x0, x1) or y in (y0, y1) or d2 > (r - 1) ** 2
                put(x, y, edge if border else fill)


def disc(cx, cy, rx, ry, c):
    for y in range(H):
        for x in range(W):
            if ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0:
                put(x, y, c)


# navy tile with a black edge
rounded_square(0, 0, 31, 31, 5, "n", "k")
# white staff lines
for y in (7, 11, 15, 19, 23):
    for x in range(3, 29):
        put(x, y, "w")
# two yellow notes joined by a beam, outlined in black
for (cx, cy) in ((9.5, 22.0), (19.5, 19.0)):
    disc(cx, cy, 3.6, 2.7, "k")
    disc(cx, cy, 2.6, 1.8, "y")
for x, top, bottom in ((12, 6, 22), (22, 3, 19)):
    for y in range(top, bottom):
        put(x, y, "k")
        put(x + 1, y, "y" if y > top else "k")
for i in range(11):
    x = 12 + i
    y = 6 - (i * 3) // 10
    for dy in range(3):
        put(x, y + dy, "y" if dy == 1 else "k")
# red arrow at the lower right: converting
for y in range(25, 30):
    for x in range(20, 27):
        put(x, y, "r")
for i in range(5):
    for y in range(23 + i, 32 - i):
        put(27 + i, y, "r")

out = sys.stdout if len(sys.argv) < 2 else open(sys.argv[1], "w")
out.write("/* XPM */\n// The window icon: 32 x 32, six colours. Made by resources/make_icon.py.\n")
out.write("static const char* const korvanto_icon_xpm[] = {\n")
out.write('"32 32 6 1",\n')
for key in "tknryw":
    colour, ch = PALETTE[key]
    out.write('"%s c %s",\n' % (ch, colour))
rows = ["".join(PALETTE[c][1] for c in row) for row in img]
out.write(",\n".join('"%s"' % r for r in rows))
out.write("};\n")
