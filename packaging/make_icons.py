#!/usr/bin/env python3
"""Draws the menu and tray icon of the package: a small fault tree, one node above two, white
on a teal rounded square (the shape of app/logo.ico), as icons/quorvane-desktop.svg and as
PNG images icons/<N>x<N>.png at the sizes desktops look for. Run from packaging/ to regenerate."""
import struct
import zlib

TEAL, WHITE = (0x1F, 0x7A, 0x8C), (0xFF, 0xFF, 0xFF)
# In units of a 32-unit square.
CORNER, LO, HI = 6.0, 1.0, 31.0
NODES = [(16.0, 9.0, 4.0), (9.0, 23.0, 3.5), (23.0, 23.0, 3.5)]
EDGE = 1.2  # half the width of an edge
SIZES = [16, 22, 24, 32, 48, 64, 128, 256]


def colour(x, y):
    """Colour at (x, y) in units, or None outside the square."""
    cx, cy = min(max(x, LO + CORNER), HI - CORNER), min(max(y, LO + CORNER), HI - CORNER)
    if not (LO <= x <= HI and LO <= y <= HI) or (x - cx) ** 2 + (y - cy) ** 2 > CORNER ** 2:
        return None
    for nx, ny, nr in NODES:
        if (x - nx) ** 2 + (y - ny) ** 2 <= nr * nr:
            return WHITE
    for (ax, ay, _), (bx, by, _) in ((NODES[0], NODES[1]), (NODES[0], NODES[2])):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        if (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= EDGE ** 2:
            return WHITE
    return TEAL


def png(size, sub=4):
    scale = 32.0 / size
    rows = []
    for py in range(size):
        row = bytearray(b"\0")
        for px in range(size):
            acc, hits = [0, 0, 0], 0
            for i in range(sub):
                for j in range(sub):
                    c = colour((px + (i + 0.5) / sub) * scale, (py + (j + 0.5) / sub) * scale)
                    if c:
                        hits += 1
                        acc = [a + b for a, b in zip(acc, c)]
            if hits:
                row += bytes([a // hits for a in acc] + [hits * 255 // (sub * sub)])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def svg():
    teal = "#%02x%02x%02x" % TEAL
    (ax, ay, ar), (bx, by, br), (cx, cy, cr) = NODES
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <rect x="{LO:g}" y="{LO:g}" width="{HI - LO:g}" height="{HI - LO:g}" rx="{CORNER:g}" fill="{teal}"/>
  <g stroke="#ffffff" stroke-width="{2 * EDGE:g}" stroke-linecap="round">
    <line x1="{ax:g}" y1="{ay:g}" x2="{bx:g}" y2="{by:g}"/>
    <line x1="{ax:g}" y1="{ay:g}" x2="{cx:g}" y2="{cy:g}"/>
  </g>
  <g fill="#ffffff">
    <circle cx="{ax:g}" cy="{ay:g}" r="{ar:g}"/>
    <circle cx="{bx:g}" cy="{by:g}" r="{br:g}"/>
    <circle cx="{cx:g}" cy="{cy:g}" r="{cr:g}"/>
  </g>
</svg>
"""


for n in SIZES:
    with open(f"icons/{n}x{n}.png", "wb") as f:
        f.write(png(n))
with open("icons/quorvane-desktop.svg", "w") as f:
    f.write(svg())
