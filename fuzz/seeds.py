#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpora (fuzz/corpus/<target>/seed-*).

The corpora in the tree are these seeds plus what long fuzz runs found, minimised with
libFuzzer's -merge=1 (see scripts/fuzz.sh). Run from the source root; standard library only.
"""
import base64
import io
import os
import shutil
import struct
import zipfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

LONG_VRS = {b"OB", b"OD", b"OF", b"OL", b"OV", b"OW", b"SQ", b"SV", b"UC", b"UN", b"UR", b"UT", b"UV"}


def pad(value, vr):
    if len(value) % 2:
        value += b"\0" if vr in (b"UI", b"OB") else b" "
    return value


def explicit(group, element, vr, value, big=False):
    e = ">" if big else "<"
    value = pad(value, vr)
    if vr in LONG_VRS:
        return struct.pack(e + "HH", group, element) + vr + b"\0\0" + struct.pack(e + "I", len(value)) + value
    return struct.pack(e + "HH", group, element) + vr + struct.pack(e + "H", len(value)) + value


def implicit(group, element, value, vr=b"XX"):
    value = pad(value, vr)
    return struct.pack("<HHI", group, element, len(value)) + value


def meta(ts, sop_class=b"1.2.840.10008.5.1.4.1.1.7", sop=b"1.2.826.0.1.3680043.2.1143.77.1"):
    body = (explicit(2, 1, b"OB", b"\0\1") + explicit(2, 2, b"UI", sop_class) + explicit(2, 3, b"UI", sop) +
            explicit(2, 0x10, b"UI", ts))
    return b"\0" * 128 + b"DICM" + explicit(2, 0, b"UL", struct.pack("<I", len(body))) + body


def image_elements(enc, big=False, pixels=None, rows=4, cols=4):
    us = ">H" if big else "<H"
    out = [
        enc(8, 0x16, b"UI", b"1.2.840.10008.5.1.4.1.1.7"),
        enc(8, 0x18, b"UI", b"1.2.826.0.1.3680043.2.1143.77.1"),
        enc(8, 0x60, b"CS", b"CT"),
        enc(0x10, 0x10, b"PN", b"Fuzz^Seed\x1b[31m"),
        enc(0x10, 0x20, b"LO", b"FZ1"),
        enc(0x20, 0xD, b"UI", b"1.2.826.0.1.3680043.2.1143.77.2"),
        enc(0x20, 0xE, b"UI", b"1.2.826.0.1.3680043.2.1143.77.3"),
        enc(0x20, 0x32, b"DS", b"0\\0\\0"),
        enc(0x20, 0x37, b"DS", b"1\\0\\0\\0\\1\\0"),
        enc(0x28, 0x2, b"US", struct.pack(us, 1)),
        enc(0x28, 0x4, b"CS", b"MONOCHROME2"),
        enc(0x28, 0x10, b"US", struct.pack(us, rows)),
        enc(0x28, 0x11, b"US", struct.pack(us, cols)),
        enc(0x28, 0x30, b"DS", b"0.5\\0.5"),
        enc(0x28, 0x100, b"US", struct.pack(us, 16)),
        enc(0x28, 0x101, b"US", struct.pack(us, 12)),
        enc(0x28, 0x102, b"US", struct.pack(us, 11)),
        enc(0x28, 0x103, b"US", struct.pack(us, 1)),
        enc(0x28, 0x1052, b"DS", b"-1024"),
        enc(0x28, 0x1053, b"DS", b"1"),
    ]
    if pixels is None:
        pixels = struct.pack((">" if big else "<") + "%dh" % (rows * cols), *range(rows * cols))
    out.append(enc(0x7FE0, 0x10, b"OW", pixels))
    return b"".join(out)


def nested(depth, big=False):
    e = ">" if big else "<"
    opening = (struct.pack(e + "HH", 0x40, 0xA730) + b"SQ\0\0" + struct.pack(e + "I", 0xFFFFFFFF) +
               struct.pack(e + "HHI", 0xFFFE, 0xE000, 0xFFFFFFFF))
    closing = struct.pack(e + "HHI", 0xFFFE, 0xE00D, 0) + struct.pack(e + "HHI", 0xFFFE, 0xE0DD, 0)
    return opening * depth + closing * depth


def dicom_seeds():
    ex = lambda g, el, vr, v: explicit(g, el, vr, v)
    exb = lambda g, el, vr, v: explicit(g, el, vr, v, big=True)
    im = lambda g, el, vr, v: implicit(g, el, v, vr)
    seeds = {
        "explicit-le.dcm": meta(b"1.2.840.10008.1.2.1") + image_elements(ex),
        "implicit-le.dcm": meta(b"1.2.840.10008.1.2") + image_elements(im),
        "explicit-be.dcm": meta(b"1.2.840.10008.1.2.2") + image_elements(exb, big=True),
        "no-meta.dcm": image_elements(ex),
        "stray-byte.dcm": b" " + image_elements(im),
        # Past the nesting bound (refused before the parse) and just within it.
        "deep-300.dcm": meta(b"1.2.840.10008.1.2.1") + image_elements(ex)[:-40] + nested(300),
        "nested-20.dcm": meta(b"1.2.840.10008.1.2.1") + ex(8, 0x18, b"UI", b"1.2.3") + nested(20),
        "deep-300-be.dcm": meta(b"1.2.840.10008.1.2.2") + nested(300, big=True),
    }
    raw = image_elements(ex)
    deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
    seeds["deflated.dcm"] = meta(b"1.2.840.10008.1.2.1.99") + deflater.compress(raw) + deflater.flush()
    deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
    seeds["deflated-deep.dcm"] = meta(b"1.2.840.10008.1.2.1.99") + deflater.compress(nested(300)) + deflater.flush()
    # Encapsulated pixel data: offset table and one fragment.
    frag = struct.pack("<HHI", 0xFFFE, 0xE000, 0) + struct.pack("<HHI", 0xFFFE, 0xE000, 8) + b"\0" * 8
    encaps = (struct.pack("<HH", 0x7FE0, 0x10) + b"OB\0\0" + struct.pack("<I", 0xFFFFFFFF) + frag +
              struct.pack("<HHI", 0xFFFE, 0xE0DD, 0))
    seeds["encapsulated.dcm"] = meta(b"1.2.840.10008.1.2.5") + image_elements(ex)[:-40] + encaps
    # A directory file: group 0004 only.
    records = (explicit(4, 0x1130, b"CS", b"FUZZ") + explicit(4, 0x1200, b"UL", b"\0\0\0\0") +
               explicit(4, 0x1202, b"UL", b"\0\0\0\0") + explicit(4, 0x1212, b"US", b"\0\0") +
               struct.pack("<HH", 4, 0x1220) + b"SQ\0\0" + struct.pack("<I", 0))
    seeds["DICOMDIR"] = meta(b"1.2.840.10008.1.2.1", sop_class=b"1.2.840.10008.1.3.10") + records
    return seeds


def zip_bytes(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, attr in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            if attr:
                info.create_system = 3
                info.external_attr = attr << 16
            z.writestr(info, data)
    return buf.getvalue()


def zip_seeds():
    image = meta(b"1.2.840.10008.1.2.1") + image_elements(lambda g, el, vr, v: explicit(g, el, vr, v))
    import warnings
    warnings.simplefilter("ignore")
    return {
        "series.zip": zip_bytes([("a/1.dcm", image, 0), ("a/2.dcm", image, 0)]),
        "duplicate-names.zip": zip_bytes([("x.dcm", image, 0), ("x.dcm", b"second", 0), ("./x.dcm", b"third", 0)]),
        "escape.zip": zip_bytes([("../up.dcm", b"x", 0), ("/abs.dcm", b"x", 0), ("ok.txt", b"ok", 0)]),
        "symlink.zip": zip_bytes([("link", b"/etc", 0o120777), ("fifo", b"", 0o010644)]),
        "honest-bomb.zip": zip_bytes([("zeros.bin", b"\0" * (256 * 1024), 0)]),
    }


def text_seeds():
    return {
        "json": {
            "object.json": b'{"name":"Doe^Jane","taskID":"12","value":"3.5","nested":{"a":[1,2,3]}}',
            "escapes.json": b'{"k\\"ey":"line\\nnext\\u0001\\t","e":"\\ud83d\\ude00"}',
        },
        "plist": {
            "table.plist": (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
                            b"<key>Red</key><array><integer>0</integer><integer>255</integer></array>\n"
                            b"<key>Name</key><string>Hot</string><key>On</key><true/>\n</dict>\n</plist>\n"),
        },
        "discovery": {
            "hello.b64": base64.b64encode(b'{"ok":"1","appid":"abc123","port":"4587","ip":"10.0.0.7","name":"CT room"}'),
            "query.txt": b"[(0010,0010) PN [Doe^Jane]][(0020,000D) UI [1.2.3]][(0008,0020) DA [20240102]]",
        },
    }


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def main():
    for name, data in dicom_seeds().items():
        write("dcm_reader", name, data)
    for name, data in zip_seeds().items():
        write("zip", name, data)
    for target, files in text_seeds().items():
        for name, data in files.items():
            write(target, name, data)
    layouts = os.path.join(os.path.dirname(ROOT), "..", "resources", "layouts")
    os.makedirs(os.path.join(ROOT, "layout"), exist_ok=True)
    for name in ("toolROI.xml", "toolViewType.xml"):
        path = os.path.join(layouts, name)
        if os.path.exists(path):
            shutil.copy(path, os.path.join(ROOT, "layout", "seed-" + name))

if __name__ == "__main__":
    main()
