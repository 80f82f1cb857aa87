#!/usr/bin/env python3
"""Draws the Tarnwick icon: a monitor showing an axial slice, in SVG and hicolor PNG sizes.

The same shapes feed both outputs: the SVG states them, the PNGs are rasterised here with
4 x 4 supersampling (no imaging library needed). Run from anywhere:
    python3 resources/icons/make-icons.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]

# Shapes on a 256 x 256 canvas, drawn in order: (kind, params, rgba).
BEZEL = (32, 34, 48)
SHAPES = [
    ("rrect", (16, 28, 240, 196, 22), (58, 62, 80, 255)),      # monitor body
    ("rrect", (28, 40, 228, 184, 12), (6, 8, 12, 255)),         # screen
    ("ellipse", (128, 112, 66, 58), (150, 156, 168, 255)),      # body outline (skin)
    ("ellipse", (128, 112, 58, 50), (70, 74, 86, 255)),         # soft tissue
    ("ellipse", (104, 106, 18, 24), (24, 26, 32, 255)),         # right lung
    ("ellipse", (152, 106, 18, 24), (24, 26, 32, 255)),         # left lung
    ("ellipse", (128, 140, 12, 10), (236, 238, 242, 255)),      # vertebra
    ("rect", (124, 44, 132, 180), (0, 187, 253, 200)),         # cross line (vertical)
    ("rect", (32, 108, 224, 116), (0, 187, 253, 200)),         # cross line (horizontal)
    ("rect", (116, 196, 140, 222), (58, 62, 80, 255)),         # stand neck
    ("rrect", (76, 218, 180, 232, 6), (58, 62, 80, 255)),      # stand foot
]


def inside(kind, p, x, y):
    if kind == "rect":
        x0, y0, x1, y1 = p
        return x0 <= x < x1 and y0 <= y < y1
    if kind == "rrect":
        x0, y0, x1, y1, r = p
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    if kind == "ellipse":
        cx, cy, rx, ry = p
        return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0
    raise ValueError(kind)


def render(size):
    ss = 4
    scale = 256.0 / (size * ss)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    x = (px * ss + sx + 0.5) * scale
                    y = (py * ss + sy + 0.5) * scale
                    r = g = b = a = 0.0
                    for kind, p, (cr, cg, cb, ca) in SHAPES:
                        if inside(kind, p, x, y):
                            al = ca / 255.0
                            r = cr * al + r * (1 - al)
                            g = cg * al + g * (1 - al)
                            b = cb * al + b * (1 - al)
                            a = al + a * (1 - al)
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += a
            n = ss * ss
            alpha = acc[3] / n
            if alpha > 0:
                row += bytes([round(acc[0] / n / alpha), round(acc[1] / n / alpha), round(acc[2] / n / alpha),
                              round(alpha * 255)])
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def svg():
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
           '  <title>Tarnwick</title>']
    for kind, p, (r, g, b, a) in SHAPES:
        fill = 'fill="rgb(%d,%d,%d)"' % (r, g, b) + ('' if a == 255 else ' fill-opacity="%.3f"' % (a / 255.0))
        if kind == "rect":
            x0, y0, x1, y1 = p
            out.append('  <rect x="%g" y="%g" width="%g" height="%g" %s/>' % (x0, y0, x1 - x0, y1 - y0, fill))
        elif kind == "rrect":
            x0, y0, x1, y1, rad = p
            out.append('  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" %s/>' % (x0, y0, x1 - x0, y1 - y0, rad, fill))
        else:
            cx, cy, rx, ry = p
            out.append('  <ellipse cx="%g" cy="%g" rx="%g" ry="%g" %s/>' % (cx, cy, rx, ry, fill))
    out.append('</svg>')
    return "\n".join(out) + "\n"


def main():
    with open(os.path.join(HERE, "tarnwick.svg"), "w") as f:
        f.write(svg())
    for s in SIZES:
        write_png(os.path.join(HERE, "tarnwick-%d.png" % s), s, render(s))


if __name__ == "__main__":
    main()
