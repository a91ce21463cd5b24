"""The drawing scripts' shared part (tray/icons, admin/ui/icons): a picture
given as a colour at each point of the unit square is sampled several
times per pixel for smooth edges and written as an RGBA PNG file, with no
drawing library needed."""

import math
import os
import struct
import zlib


def segment_distance(px, py, ax, ay, bx, by):
    """How far the point (px, py) lies from the segment from (ax, ay) to (bx, by)."""
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def raster(colour_at, size, samples):
    """Rows of RGBA bytes: colour_at(x, y) gives (r, g, b) or None for
    nothing, at points of the unit square (y down)."""
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    colour = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if colour is not None:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = samples * samples
            if acc[3]:
                row += bytes((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], 255 * acc[3] // n))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows, size):
    """The bytes of a PNG file holding the rows."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_pictures(folder, pictures, samples, sizes=(16, 32)):
    """Each picture (name: colour_at) as <folder>/<size>/<name>.png."""
    for size in sizes:
        target = os.path.join(folder, str(size))
        os.makedirs(target, exist_ok=True)
        for name, colour_at in pictures.items():
            with open(os.path.join(target, name + ".png"), "wb") as f:
                f.write(png(raster(colour_at, size, samples), size))
