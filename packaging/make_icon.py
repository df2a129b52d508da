#!/usr/bin/env python3
"""Writes quorvane-desktop.png, the menu icon, from the application's app/logo.ico (one 32x32
image, 32-bit BGRA rows stored bottom-up). Run from packaging/ to regenerate."""
import struct
import zlib

with open("../app/logo.ico", "rb") as f:
    data = f.read()
_, _, count = struct.unpack_from("<HHH", data, 0)
width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6)
assert count == 1 and bits == 32 and width == height == 32
header_size = struct.unpack_from("<I", data, offset)[0]
pixels = data[offset + header_size: offset + header_size + width * height * 4]
rows = [pixels[y * width * 4:(y + 1) * width * 4] for y in range(height)][::-1]
raw = b"".join(
    b"\0" + b"".join(bytes((row[i + 2], row[i + 1], row[i], row[i + 3])) for i in range(0, len(row), 4))
    for row in rows)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
with open("quorvane-desktop.png", "wb") as f:
    f.write(png)
