#!/usr/bin/env python3
"""Checks that #include lines follow the folder arrows of the architecture.

Each source folder may include its own headers and those of the folders it may use (and,
through them, of what those may use). DCMTK headers belong to toolkit/ only, SDL headers
to engine/ only, OpenGL headers to engine/, imaging/display/ and imaging/vr/ only.
Tests, benchmarks and fuzz targets may include anything. Prints every offending line
and exits 1 when there is one.
"""
import os
import re
import sys

# folder -> folders it may use directly
ARROWS = {
    "engine": [],
    "framework": ["engine"],
    "toolkit": [],
    "imaging/data": ["toolkit", "framework"],
    "imaging/reslice": ["imaging/data"],
    "imaging/vr": ["imaging/data", "imaging/reslice", "imaging/display", "imaging/roi", "engine"],
    "imaging/display": ["imaging/data", "imaging/reslice", "imaging/vr", "imaging/roi", "engine"],
    "imaging/roi": ["imaging/data", "imaging/reslice", "imaging/vr", "imaging/display", "engine"],
    "archive": ["toolkit", "framework"],
    "network": ["archive", "toolkit"],
    "services": ["framework"],
    "screens": ["engine", "framework", "toolkit", "imaging/data", "imaging/reslice", "imaging/vr",
                "imaging/display", "imaging/roi", "archive", "network", "services"],
    "tools": ["toolkit"],
}
LIBRARIES = list(ARROWS)
ARROWS["app"] = LIBRARIES
ARROWS["cli"] = LIBRARIES + ["app", "tools"]
FREE = ("tests", "bench", "fuzz")

# Third-party headers kept to one layer: include prefix -> folders allowed to use it.
EXTERNAL = {
    "dcmtk/": ("toolkit",),
    "SDL": ("engine",),
    "GL/": ("engine", "imaging/display", "imaging/vr"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def closure(folder):
    seen, todo = set(), [folder]
    while todo:
        f = todo.pop()
        if f in seen:
            continue
        seen.add(f)
        todo.extend(ARROWS.get(f, []))
    return seen


def folder_of(path):
    """The architecture folder of a path relative to the source root, or None."""
    for name in sorted(ARROWS, key=len, reverse=True):
        if path == name or path.startswith(name + "/"):
            return name
    return None


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    allowed = {f: closure(f) for f in ARROWS}
    bad = []
    for top in sorted(os.listdir(root)):
        if top.startswith(".") or top.startswith("build") or top in FREE:
            continue
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = [d for d in dirnames if not d.startswith(".")]
            for name in filenames:
                if not name.endswith((".h", ".hpp", ".cpp", ".cc", ".c", ".mm")):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                own = folder_of(rel)
                if own is None:
                    continue
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        header = m.group(2)
                        for prefix, users in EXTERNAL.items():
                            if header.startswith(prefix) and own not in users:
                                bad.append(f"{rel}:{number}: {own}/ may not include <{header}>")
                        if m.group(1) != '"':
                            continue
                        target = folder_of(header)
                        if target is not None and target not in allowed[own]:
                            bad.append(f"{rel}:{number}: {own}/ may not include {header}")
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} include(s) against the folder arrows of the architecture", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
