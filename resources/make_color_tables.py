#!/usr/bin/env python3
"""Writes the colour-table property lists and the colour-table menu pictures.

Run from anywhere: python3 resources/make_color_tables.py
Each table is a 256-entry ramp interpolated between a few colour stops. The Perfusion file
is stored with its red and blue arrays swapped, as the viewer reads that file crosswise.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

TABLES = {
    # black - red - yellow - white
    "HotMetal": [(0, (0, 0, 0)), (95, (255, 0, 0)), (191, (255, 255, 0)), (255, (255, 255, 255))],
    # black - blue - green - yellow - red - white
    "GEcolor": [(0, (0, 0, 0)), (51, (0, 0, 255)), (102, (0, 255, 0)), (153, (255, 255, 0)),
                (204, (255, 0, 0)), (255, (255, 255, 255))],
    # black - violet - blue - cyan - green - yellow - red
    "Perfusion": [(0, (0, 0, 0)), (36, (96, 0, 160)), (80, (0, 0, 255)), (124, (0, 255, 255)),
                  (168, (0, 255, 0)), (212, (255, 255, 0)), (255, (255, 0, 0))],
}


def ramp(stops):
    out = []
    for i in range(256):
        for (a, ca), (b, cb) in zip(stops, stops[1:]):
            if a <= i <= b:
                t = (i - a) / (b - a)
                out.append(tuple(int(round(x + (y - x) * t)) for x, y in zip(ca, cb)))
                break
    return out


def plist(red, green, blue):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
             '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">',
             '<plist version="1.0">', '<dict>']
    for key, values in (("Blue", blue), ("Green", green), ("Red", red)):
        lines.append("\t<key>%s</key>" % key)
        lines.append("\t<array>")
        lines.extend("\t\t<integer>%d</integer>" % v for v in values)
        lines.append("\t</array>")
    lines += ["</dict>", "</plist>", ""]
    return "\n".join(lines)


def png(path, width, height, pixel):
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    palettes = {name: ramp(stops) for name, stops in TABLES.items()}
    for name, pal in palettes.items():
        r = [c[0] for c in pal]
        g = [c[1] for c in pal]
        b = [c[2] for c in pal]
        if name == "Perfusion":
            r, b = b, r  # read crosswise by the viewer
        with open(os.path.join(HERE, name + ".plist"), "w") as f:
            f.write(plist(r, g, b))
    palettes["bwInverse"] = [(255 - i,) * 3 for i in range(256)]
    palettes["noClut"] = [(i,) * 3 for i in range(256)]
    icons = {"HotMetal": "hotMetal", "GEcolor": "geColor", "Perfusion": "perfusion",
             "bwInverse": "bwInverse", "noClut": "noClut"}
    os.makedirs(os.path.join(HERE, "imgs"), exist_ok=True)
    for name, icon in icons.items():
        pal = palettes[name]
        png(os.path.join(HERE, "imgs", icon + ".png"), 64, 16, lambda x, y, p=pal: p[x * 255 // 63])


if __name__ == "__main__":
    main()
