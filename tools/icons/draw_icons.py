#!/usr/bin/env python3
"""Draws the three verdict icons of the decision console.

    yes.png   a green check mark
    no.png    a red cross
    stop.png  a red octagon with a white rim and a white bar

Each is SIZE x SIZE pixels, RGBA with a transparent background, written with
the standard library only (zlib + struct). Shapes are described as signed
distances and sampled SAMPLES x SAMPLES times per pixel, which smooths the
edges. Run it from anywhere; it writes into data/src/sw/planning by default:

    python3 tools/icons/draw_icons.py [OUTPUT_DIR]
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 40  # pixels, a comfortable button image
SAMPLES = 4  # samples per pixel along each axis

GREEN = (34, 160, 52)
RED = (208, 36, 36)
WHITE = (255, 255, 255)
DARK = (40, 40, 40)


def segment_distance(px, py, ax, ay, bx, by):
    """Distance from point p to the segment a-b."""
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def polyline(points, width):
    """Signed distance of a stroke of that width along the points (<0 inside)."""
    def shape(x, y):
        d = min(segment_distance(x, y, *points[i], *points[i + 1]) for i in range(len(points) - 1))
        return d - width / 2
    return shape


def octagon(cx, cy, apothem):
    """Signed distance (approximate, exact on the edges) of a regular octagon
    with flat top, bottom and sides."""
    normals = [(math.cos(k * math.pi / 4), math.sin(k * math.pi / 4)) for k in range(8)]

    def shape(x, y):
        return max((x - cx) * nx + (y - cy) * ny for nx, ny in normals) - apothem
    return shape


def rectangle(x0, y0, x1, y1):
    def shape(x, y):
        return max(x0 - x, x - x1, y0 - y, y - y1)
    return shape


def render(layers):
    """layers: list of (shape, rgb), painted in order. Returns RGBA rows."""
    rows = []
    step = 1.0 / SAMPLES
    for j in range(SIZE):
        row = bytearray()
        for i in range(SIZE):
            r = g = b = a = 0.0
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    x = i + (si + 0.5) * step
                    y = j + (sj + 0.5) * step
                    colour = None
                    for shape, rgb in layers:
                        if shape(x, y) <= 0:
                            colour = rgb
                    if colour:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            n = SAMPLES * SAMPLES
            if a:
                # colours averaged over the covered samples only, so that edges
                # fade in opacity rather than darken
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + row for row in rows)  # filter "none" on each row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icons():
    s = SIZE
    check = polyline([(0.18 * s, 0.52 * s), (0.40 * s, 0.74 * s), (0.82 * s, 0.26 * s)], 0.16 * s)
    check_rim = polyline([(0.18 * s, 0.52 * s), (0.40 * s, 0.74 * s), (0.82 * s, 0.26 * s)], 0.24 * s)
    cross_a = polyline([(0.24 * s, 0.24 * s), (0.76 * s, 0.76 * s)], 0.16 * s)
    cross_b = polyline([(0.76 * s, 0.24 * s), (0.24 * s, 0.76 * s)], 0.16 * s)
    cross_rim_a = polyline([(0.24 * s, 0.24 * s), (0.76 * s, 0.76 * s)], 0.24 * s)
    cross_rim_b = polyline([(0.76 * s, 0.24 * s), (0.24 * s, 0.76 * s)], 0.24 * s)
    c = s / 2
    return {
        # a thin white rim keeps the marks readable on a dark button theme
        "yes.png": [(check_rim, WHITE), (check, GREEN)],
        "no.png": [(cross_rim_a, WHITE), (cross_rim_b, WHITE), (cross_a, RED), (cross_b, RED)],
        "stop.png": [
            (octagon(c, c, 0.47 * s), DARK),
            (octagon(c, c, 0.44 * s), WHITE),
            (octagon(c, c, 0.39 * s), RED),
            (rectangle(0.22 * s, 0.43 * s, 0.78 * s, 0.57 * s), WHITE),
        ],
    }


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "data/src/sw/planning"
    out.mkdir(parents=True, exist_ok=True)
    for name, layers in icons().items():
        (out / name).write_bytes(png(render(layers)))
        print(out / name)


if __name__ == "__main__":
    main()
