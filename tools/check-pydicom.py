#!/usr/bin/python3
"""Runs `tarnwick tags --json` and `tarnwick info --json` over pydicom's sample files and
compares what they print with what pydicom reads from the same files.

    tools/check-pydicom.py path/to/tarnwick [file ...]

Checks: every file pydicom can read gives a tag list whose top-level texts and numbers
(sequence items included) match pydicom's; every file holding an image gives an image
record with its size, frames, rescale and window, and, for uncompressed grey images, the
minimum and maximum stored value worked out here from the raw pixel bytes; a file without
an image (or truncated) fails cleanly, with exit code 1. Prints one line per problem and
exits 1 when there is any.
"""
import glob
import json
import math
import os
import struct
import subprocess
import sys
import warnings

import pydicom
from pydicom.multival import MultiValue

DATA = "/usr/lib/python3/dist-packages/pydicom/data/"
# Files cut short: pydicom reads what is there, the workstation refuses them.
TRUNCATED = {"MR_truncated.dcm", "rtplan_truncated.dcm"}
UNCOMPRESSED = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1.99"}
TEXT_VRS = {"AE", "AS", "CS", "DA", "DT", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"}
NUMBER_VRS = {"DS", "IS", "US", "SS", "UL", "SL", "FL", "FD", "UV", "SV"}
MODALITIES = {"CT": 0, "PT": 1, "US": 2, "MR": 3, "DR": 4, "DX": 4, "CR": 4, "NM": 5, "XA": 6}

problems = []


def problem(name, text):
    problems.append(f"{name}: {text}")


def run(tarnwick, *args):
    p = subprocess.run([tarnwick, *args], capture_output=True)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def text_of(elem):
    v = elem.value
    if v is None:
        return ""
    if isinstance(v, (list, MultiValue)):
        return "\\".join(str(x) for x in v)
    if isinstance(v, bytes):
        return v.decode("latin-1")
    return str(v)


def numbers(text):
    out = []
    for part in text.replace(" ", "").split("\\"):
        if part == "":
            continue
        try:
            out.append(float(part))
        except ValueError:
            return None
    return out


def compare_items(name, where, pyds, ours):
    """Compares pydicom's elements of one dataset or item with our JSON entries."""
    by_tag = {}
    for entry in ours:
        by_tag.setdefault(entry["tag"], entry)
    for elem in pyds:
        tag = f"({elem.tag.group:04X},{elem.tag.element:04X})"
        if elem.tag.group & 1 or elem.tag.element == 0:
            continue  # private elements and group lengths: layout varies between readers
        if tag == "(7FE0,0010)":
            continue
        entry = by_tag.get(tag)
        if entry is None:
            problem(name, f"{where}{tag} missing from the tag list")
            continue
        if elem.VR == "SQ":
            items = entry.get("items", [])
            if len(items) != len(elem.value):
                problem(name, f"{where}{tag} has {len(items)} items, pydicom {len(elem.value)}")
                continue
            for k, item in enumerate(elem.value):
                compare_items(name, f"{where}{tag}[{k}].", item, items[k])
            continue
        ours_text = entry["value"]
        if elem.VR in NUMBER_VRS:
            expected = numbers(text_of(elem))
            got = numbers(ours_text)
            if expected is None or got is None:
                continue  # invalid numbers are shown as they stand
            if len(expected) != len(got) or any(
                not math.isclose(a, b, rel_tol=1e-6, abs_tol=1e-9) for a, b in zip(expected, got)
            ):
                problem(name, f"{where}{tag} {ours_text!r} != pydicom {text_of(elem)!r}")
        elif elem.VR in TEXT_VRS:
            expected = text_of(elem).rstrip(" \0")
            got = ours_text.rstrip(" \0")
            if elem.VR not in ("LT", "ST", "UT"):  # padding of each value is insignificant
                expected = "\\".join(v.strip(" \0") for v in expected.split("\\"))
                got = "\\".join(v.strip(" \0") for v in got.split("\\"))
            if elem.VR == "PN":  # empty trailing components and groups
                got = got.rstrip("=^")
                expected = expected.rstrip("=^")
            if got.endswith("...") and len(got) > 1000:
                got, expected = got[:-3], expected[: len(got) - 3]
            if got != expected:
                problem(name, f"{where}{tag} {got!r} != pydicom {expected!r}")


def frame_count(ds):
    text = str(ds.get("NumberOfFrames", 1) or 1)
    digits = ""
    for c in text.strip():
        if not (c.isdigit() or (c == "-" and not digits)):
            break
        digits += c
    try:
        return max(1, int(digits))
    except ValueError:
        return 1


def samples(ds):
    """Stored values of an uncompressed grey image, as the toolkit delivers them."""
    bits = ds.BitsAllocated
    n = ds.Rows * ds.Columns * frame_count(ds)
    raw = ds.PixelData
    if bits == 1:
        return [(raw[i // 8] >> (i % 8)) & 1 for i in range(n)]
    big = ds.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.2"
    signed = ds.get("PixelRepresentation", 0) == 1
    fmt = {8: "B", 16: "H", 32: "I"}[bits]
    values = struct.unpack((">" if big else "<") + fmt * n, raw[: n * bits // 8])
    stored = ds.get("BitsStored", bits)
    high = ds.get("HighBit", stored - 1)
    out = []
    for v in values:
        v = (v >> (high + 1 - stored)) & ((1 << stored) - 1)
        if signed and v & (1 << (stored - 1)):
            v -= 1 << stored
        out.append(v)
    return out


def expected_range(ds, record):
    """Minimum and maximum stored value after the rescale rules of the slice reader."""
    vals = samples(ds)
    slope = record["rescaleSlope"]
    intercept = record["rescaleIntercept"]
    ptype = record["pixelType"]
    if ptype == 0:
        return min(vals), max(vals)
    f32 = lambda x: struct.unpack("f", struct.pack("f", x))[0]
    if ptype == 2:
        out = [f32(f32(v * slope) + intercept) for v in vals]
    elif math.trunc(slope) == 1 and math.trunc(intercept) == 0:
        out = vals
    else:
        lo, hi = (-32768, 32767) if ptype == 1 else (0, 65535)
        out = [max(lo, min(hi, math.trunc(f32(f32(v * slope) + intercept)))) for v in vals]
    if ptype == 1:  # copied bytes read back as signed
        out = [v - 65536 if v > 32767 else v for v in out]
    elif ptype == 3:
        out = [v & 0xFFFF for v in out]
    return min(out), max(out)


def check_info(name, path, ds, tarnwick):
    is_image = "PixelData" in ds and "Rows" in ds and "Columns" in ds
    rc, out, err = run(tarnwick, "info", path, "--json")
    if name in TRUNCATED or not is_image:
        if rc != 1 or out.strip():
            problem(name, f"info should fail cleanly (rc {rc}): {err.strip()[:120]}")
        return
    if rc != 0:
        problem(name, f"info failed: {err.strip()[:160]}")
        return
    r = json.loads(out)
    expect = {"columns": ds.Columns, "rows": ds.Rows, "frames": frame_count(ds)}
    expect["modality"] = MODALITIES.get(str(ds.get("Modality", "")), 7)
    if "RescaleSlope" in ds and float(ds.RescaleSlope) != 0:
        expect["rescaleSlope"] = float(ds.RescaleSlope)
    if "RescaleIntercept" in ds:
        expect["rescaleIntercept"] = float(ds.RescaleIntercept)
    if "WindowCenter" in ds:
        wc = ds.WindowCenter
        expect["windowCenter"] = float(wc[0] if isinstance(wc, MultiValue) else wc)
    rgb = ds.get("SamplesPerPixel", 1) == 3 or ds.get("PhotometricInterpretation") == "PALETTE COLOR"
    if rgb:
        expect["pixelType"] = 4
    for key, value in expect.items():
        if not math.isclose(float(r[key]), float(value), rel_tol=1e-6):
            problem(name, f"info {key} {r[key]} != {value}")
    if not rgb and ds.file_meta.get("TransferSyntaxUID") in UNCOMPRESSED:
        lo, hi = expected_range(ds, r)
        if not (math.isclose(r["minimum"], lo, abs_tol=1e-3) and math.isclose(r["maximum"], hi, abs_tol=1e-3)):
            problem(name, f"info range {r['minimum']}..{r['maximum']} != {lo}..{hi}")


def check(path, tarnwick):
    name = os.path.basename(path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            ds = pydicom.dcmread(path, force=True)
            ds.decode()
            readable = len(ds) > 0 and all(e.tag.group != 0x0820 for e in ds)
        except Exception:
            ds, readable = None, False
    rc, out, err = run(tarnwick, "tags", path, "--json")
    if rc not in (0, 1):
        problem(name, f"tags crashed (rc {rc})")
        return
    if name in TRUNCATED:
        if rc != 1:
            problem(name, "tags should refuse a truncated file")
        return
    if readable:
        if rc != 0:
            problem(name, f"tags failed: {err.strip()[:160]}")
        else:
            tree = json.loads(out)
            meta = getattr(ds, "file_meta", None)
            if meta is not None:
                compare_items(name, "", meta, tree)
            compare_items(name, "", ds, tree)
    if ds is not None and readable:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            check_info(name, path, ds, tarnwick)
    elif rc == 0:
        # pydicom cannot make sense of it (no_meta.dcm has a stray byte in front): the image
        # record is checked against the file it was made from.
        rc2, out2, _ = run(tarnwick, "info", path, "--json")
        if name == "no_meta.dcm":
            ref = run(tarnwick, "info", DATA + "test_files/CT_small.dcm", "--json")[1]
            if rc2 != 0 or {k: v for k, v in json.loads(out2).items() if k != "file"} != {
                k: v for k, v in json.loads(ref).items() if k != "file"
            }:
                problem(name, "info differs from CT_small.dcm")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    tarnwick = sys.argv[1]
    files = sys.argv[2:] or sorted(glob.glob(DATA + "test_files/*.dcm") + glob.glob(DATA + "charset_files/*.dcm"))
    for f in files:
        check(f, tarnwick)
    for p in problems:
        print(p)
    print(f"{len(files)} files, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
