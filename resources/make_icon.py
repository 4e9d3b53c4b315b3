#!/usr/bin/env python3
"""Draws TOLV-PC's icon (a wave crest on a night-blue tile) and writes tolv.ico.

Pure Python so it runs on a bare Debian machine: 16, 24, 32 and 48 pixels as 32-bit BMP
entries, 256 pixels as PNG. Run it again after a change; the output is deterministic.
"""
import math
import struct
import sys
import zlib


def pixel(x, y):
    """Colour of the point (x, y) in the unit square, as (r, g, b, a) floats."""
    # Rounded tile.
    r = 0.18
    dx = max(abs(x - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(y - 0.5) - (0.5 - r), 0.0)
    if math.hypot(dx, dy) > r:
        return (0, 0, 0, 0)
    # Night-blue to teal from top to bottom.
    t = y
    base = (0.05 + 0.0 * t, 0.10 + 0.35 * t, 0.28 + 0.25 * t)
    # A wave crest: a sine band across the lower half.
    crest = 0.62 + 0.10 * math.sin(x * 2.0 * math.pi * 1.1 + 0.6)
    if y > crest:
        depth = min((y - crest) * 4.0, 1.0)
        return (0.15 + 0.25 * (1 - depth), 0.75 - 0.2 * depth, 0.85 - 0.1 * depth, 1.0)
    # A bright spray line just above the crest.
    if crest - 0.05 < y <= crest:
        return (0.92, 0.98, 1.0, 1.0)
    # A sun, low and amber.
    if math.hypot(x - 0.68, y - 0.36) < 0.14:
        return (1.0, 0.72, 0.25, 1.0)
    return base + (1.0,)


def render(size):
    """RGBA rows, top row first, 4x4 supersampled."""
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(4):
                for sx in range(4):
                    c = pixel((px + (sx + 0.5) / 4) / size, (py + (sy + 0.5) / 4) / size)
                    a = c[3]
                    for i in range(3):
                        acc[i] += c[i] * a
                    acc[3] += a
            a = acc[3] / 16
            rgb = [acc[i] / acc[3] if acc[3] else 0 for i in range(3)]
            row += bytes(int(round(v * 255)) for v in rgb) + bytes([int(round(a * 255))])
        rows.append(bytes(row))
    return rows


def bmp_entry(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # alpha decides; the AND mask stays clear
    return header + bytes(pixels) + mask


def png_entry(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(out_path):
    images = []
    for size in (16, 24, 32, 48, 256):
        rows = render(size)
        images.append((size, png_entry(size, rows) if size == 256 else bmp_entry(size, rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, blob in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        data += blob
    with open(out_path, "wb") as f:
        f.write(directory + data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tolv.ico")
