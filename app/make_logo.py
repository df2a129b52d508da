#!/usr/bin/env python3
"""Draws logo.ico: a 32x32, 32-bit (BGRA with alpha) icon of a small fault tree, one node
above two, white on a teal rounded square. Run from app/ to regenerate."""
import struct

SIZE, SUB = 32, 4  # 4x4 supersampling for smooth edges


def inside(x, y):
    """Colour of the sample point (x, y) in icon pixels, or None for transparent."""
    teal, white = (0x1F, 0x7A, 0x8C), (0xFF, 0xFF, 0xFF)
    r, lo, hi = 6.0, 1.0, 31.0
    cx, cy = min(max(x, lo + r), hi - r), min(max(y, lo + r), hi - r)
    if not (lo <= x <= hi and lo <= y <= hi) or (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    nodes = [(16.0, 9.0, 4.0), (9.0, 23.0, 3.5), (23.0, 23.0, 3.5)]
    for nx, ny, nr in nodes:
        if (x - nx) ** 2 + (y - ny) ** 2 <= nr * nr:
            return white
    for (ax, ay, _), (bx, by, _) in ((nodes[0], nodes[1]), (nodes[0], nodes[2])):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        if (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= 1.2 ** 2:
            return white
    return teal


def pixel(px, py):
    acc, hits = [0, 0, 0], 0
    for i in range(SUB):
        for j in range(SUB):
            c = inside(px + (i + 0.5) / SUB, py + (j + 0.5) / SUB)
            if c:
                hits += 1
                acc = [a + b for a, b in zip(acc, c)]
    if not hits:
        return (0, 0, 0, 0)
    r, g, b = (a // hits for a in acc)
    return (b, g, r, hits * 255 // (SUB * SUB))


rows = [b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE)]
xor = b"".join(reversed(rows))  # bottom-up
mask = bytes(SIZE * 4)  # AND mask, 1 bit per pixel, rows padded to 32 bits; alpha rules
header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
image = header + xor + mask
icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 22)
with open("logo.ico", "wb") as f:
    f.write(icon + image)
