#!/usr/bin/env python3
"""Compiles source files one by one (syntax only), as they would build outside a unity batch.

A unity batch lets a file lean on what an earlier file of its batch included; the next change to
the batches then breaks the build far from the change. Run this on the files you added or changed
(default: every .cpp the working tree changes against HEAD) after a build, from the repository
root: scripts/check-standalone.py [--build build] [files...]
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def changed_sources():
    out = subprocess.check_output(["git", "status", "--porcelain"], text=True)
    files = []
    for line in out.splitlines():
        path = line[3:].split(" -> ")[-1]
        if path.endswith(".cpp") and os.path.exists(path):
            files.append(path)
    return files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    root = os.getcwd()
    files = args.files or changed_sources()
    with open(os.path.join(args.build, "compile_commands.json")) as f:
        commands = json.load(f)
    # Which batch includes which source, and the command of each batch.
    owner = {}
    for entry in commands:
        unit = entry["file"]
        if "_unity/" not in unit:
            continue
        with open(unit) as u:
            for line in u:
                m = re.match(r'#include "(.+)"', line)
                if m:
                    owner[os.path.join(root, m.group(1))] = entry
    jobs = []
    for path in files:
        entry = owner.get(os.path.abspath(path))
        if not entry:
            print(f"{path}: not in a unity batch of this build, skipped")
            continue
        argv = shlex.split(entry["command"])
        if argv and argv[0].endswith("ccache"):
            argv = argv[1:]
        out = []
        skip = False
        for a in argv:
            if skip:
                skip = False
                continue
            if a in ("-o", "-MF", "-MT", "-c"):
                skip = True
                continue
            if a == "-MD":
                continue
            out.append(a)
        out += ["-fsyntax-only", os.path.abspath(path)]
        jobs.append((path, out, entry["directory"]))

    def run(job):
        path, argv, cwd = job
        result = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
        return path, result.returncode, result.stderr

    failed = 0
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for path, code, err in pool.map(run, jobs):
            if code != 0:
                failed += 1
                print(f"--- {path} does not build on its own:\n{err}")
    print(f"{len(jobs) - failed} of {len(jobs)} files build on their own")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
