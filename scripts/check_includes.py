#!/usr/bin/env python3
"""Fails when a file of app/ includes what its area may not use.

The area table (written by CMake from app/CMakeLists.txt to <build>/areas.json) names each area's
folder, whether it is a screen area (UI) and the areas it uses. An area may include headers of
its own area and of every area it uses, directly or through the areas those use. A service area
(not UI) may include no Qt Widgets header at all.

Usage: check_includes.py <areas.json> <app folder>
"""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Qt modules whose headers only screens may include.
WIDGET_MODULES = ("QtWidgets", "QtSvgWidgets", "QtMultimediaWidgets", "QtWebEngineWidgets", "QtOpenGLWidgets")


def widget_headers():
    """Every bare header name of the widget modules (<QWidget>, <QLabel>, ...)."""
    names = set()
    for base in ("/usr/include/x86_64-linux-gnu/qt6", "/usr/include/qt6", "/usr/include/aarch64-linux-gnu/qt6"):
        for module in WIDGET_MODULES:
            folder = os.path.join(base, module)
            if os.path.isdir(folder):
                names.update(n for n in os.listdir(folder) if not n.endswith(".h"))
    return names


def closure(areas, name):
    seen, stack = set(), [name]
    while stack:
        current = stack.pop()
        if current in seen:
            continue
        seen.add(current)
        stack.extend(areas[current]["uses"])
    return seen


def area_of(path, dirs):
    """The area whose folder holds `path` (relative to app/), the most nested one winning."""
    best = None
    for name, folder in dirs.items():
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(dirs[best]):
                best = name
    return best


def check(areas, app_root):
    dirs = {name: a["dir"] for name, a in areas.items()}
    allowed = {name: closure(areas, name) for name in areas}
    widgets = widget_headers()
    problems = []
    for root, subdirs, files in os.walk(app_root):
        subdirs.sort()
        for f in sorted(files):
            if not f.endswith((".h", ".cpp")):
                continue
            full = os.path.join(root, f)
            rel = os.path.relpath(full, app_root)
            own = area_of(rel, dirs)
            if own is None:
                problems.append(f"{rel}: the file belongs to no area")
                continue
            with open(full, encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, header = m.groups()
                    if kind == '"':
                        if not os.path.exists(os.path.join(app_root, header)):
                            continue  # a generated file (moc) or a header next to the file
                        target = area_of(header, dirs)
                        if target is not None and target not in allowed[own]:
                            problems.append(f"{rel}:{number}: area '{own}' may not use '{target}' ({header})")
                    elif not areas[own]["ui"]:
                        module = header.split("/")[0]
                        if module in WIDGET_MODULES or header in widgets:
                            problems.append(f"{rel}:{number}: service area '{own}' includes the widget header <{header}>")
    return problems


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        areas = json.load(f)
    problems = check(areas, sys.argv[2])
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the area rules (app/CMakeLists.txt lists what each area may use)")
        return 1
    print("every include follows the area rules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
