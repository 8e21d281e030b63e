#!/usr/bin/env python3
"""Installs the build into a temporary prefix and starts the installed program as a person does.

- The installed tree holds what the menu entry and the software centres point at (the program,
  the icon in every size, the desktop entry) and the data the application reads, in the folders
  it looks in; the newest release of the metainfo is this version.
- The installed `vorel` starts over a throw-away profile and paints its home screen with nothing
  of the build or source tree mapped into it.
- The background task's systemd unit names the program that started: the build folder's, then
  the installed one; after the installed tree was moved, the next start rewrites the unit with the
  program's new place.

Usage: installed_start_test.py <build folder> <source folder> <version> <the build's vorel>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

from start_support import profile_env, read, report, stop

START_TIMEOUT = 120  # a loaded build machine is slow to start a Qt application
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
# What the application reads from its data folder (PathUtils::dataPath and its callers).
DATA_FILES = ("cl100k_base.json", "silero_vad_v5.onnx", "jieba/jieba.dict.utf8", "jieba/hmm_model.utf8")
UNIT = os.path.join("config", "systemd", "user", "vorel-moments-fetch.service")


def layout(build):
    """The library and data folders relative to the executable's, as the build wrote them."""
    with open(os.path.join(build, "generated", "install_layout.h")) as f:
        text = f.read()
    return {name: re.search(r'#define VOREL_INSTALLED_%s "([^"]*)"' % name, text).group(1)
            for name in ("LIBDIR", "DATADIR")}


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep:
                entry[key] = value
    return entry


def check_installed_tree(prefix, dirs, version, failures):
    bindir = os.path.join(prefix, "bin")
    for name in ("libApp.so", "libAppWeb.so", "libonnxruntime.so.1"):
        path = os.path.join(bindir, dirs["LIBDIR"], name)
        if not os.path.isfile(path):
            failures.append("no %s in the library folder %s" % (name, os.path.normpath(os.path.dirname(path))))
    for name in DATA_FILES:
        path = os.path.join(bindir, dirs["DATADIR"], name)
        if not os.path.isfile(path):
            failures.append("no %s in the data folder %s" % (name, os.path.normpath(os.path.dirname(path))))

    share = os.path.join(prefix, "share")
    entry = desktop_entry(os.path.join(share, "applications", "vorel.desktop"))
    for key in ("Exec", "TryExec"):
        program = entry.get(key, "").split(" ")[0]
        if not os.access(os.path.join(bindir, program), os.X_OK):
            failures.append("the desktop entry's %s names %r, which is not in %s" % (key, program, bindir))
    icon = entry.get("Icon", "")
    hicolor = os.path.join(share, "icons", "hicolor")
    wanted = [os.path.join(hicolor, "scalable", "apps", icon + ".svg")]
    wanted += [os.path.join(hicolor, "%dx%d" % (n, n), "apps", icon + ".png") for n in ICON_SIZES]
    missing = [os.path.relpath(p, prefix) for p in wanted if not os.path.isfile(p)]
    if missing:
        failures.append("the desktop entry's icon %r is missing: %s" % (icon, ", ".join(missing)))

    metainfo_dir = os.path.join(share, "metainfo")
    for name in os.listdir(metainfo_dir):
        component = ET.parse(os.path.join(metainfo_dir, name)).getroot()
        launchable = component.findtext("launchable")
        if not os.path.isfile(os.path.join(share, "applications", launchable or "")):
            failures.append("%s launches %r, which is not installed" % (name, launchable))
        newest = component.find("releases/release")
        if newest is None or newest.get("version") != version:
            failures.append("%s: the newest release is %s, the project is at %s"
                            % (name, None if newest is None else newest.get("version"), version))


def make_profile(root):
    """A profile whose person agreed to the privacy policy and turned the background task on."""
    os.makedirs(os.path.join(root, "config", "vorel"))
    with open(os.path.join(root, "config", "vorel", "preferences.json"), "w") as f:
        f.write('{"has_accepted_privacy": {"t": "b", "v": true},'
                ' "background_fetch_started": {"t": "b", "v": true}}')
    # The user's systemd instance: it answers every call and notes it.
    tools = os.path.join(root, "tools")
    os.makedirs(tools)
    systemctl = os.path.join(tools, "systemctl")
    with open(systemctl, "w") as f:
        f.write('#!/bin/sh\necho "$*" >> "%s"\nexit 0\n' % os.path.join(root, "systemctl-calls.txt"))
    os.chmod(systemctl, 0o755)
    return tools


def mapped_files(pid):
    files = set()
    for line in read("/proc/%d/maps" % pid).splitlines():
        parts = line.split(None, 5)
        if len(parts) == 6 and parts[5].startswith("/"):
            files.add(parts[5].replace(" (deleted)", ""))
    return files


def start_installed(exe, root, tools, trees, failures):
    """Starts `exe` until its home screen is painted and the unit names it; checks that it loaded
    the App library beside it and mapped nothing from `trees`."""
    log_path = os.path.join(root, "vorel-%d.log" % time.monotonic_ns())
    with open(log_path, "wb") as log:
        env = profile_env(root, VOREL_STARTUP_MARKS="1", PATH=tools + os.pathsep + os.environ.get("PATH", ""))
        proc = subprocess.Popen([exe], env=env, stdout=log, stderr=subprocess.STDOUT)
    unit = os.path.join(root, UNIT)
    names_exe = "ExecStart=\"%s\" --background-task" % exe
    calls_path = os.path.join(root, "systemctl-calls.txt")
    calls_before = len(read(calls_path).splitlines())

    def enabled_again():
        calls = read(calls_path).splitlines()[calls_before:]
        return calls and calls[-1] == "--user enable --now vorel-moments-fetch.timer"

    try:
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                failures.append("%s ended during start (%s): %s" % (exe, proc.returncode, read(log_path)[-2000:]))
                return
            if "vorel-startup home-painted" in read(log_path) and names_exe in read(unit) and enabled_again():
                break
            time.sleep(0.1)
        else:
            failures.append("%s: within %d s, no painted home screen with the unit naming the program and "
                            "enabled again; unit: %r; systemctl calls: %s; output: %s"
                            % (exe, START_TIMEOUT, read(unit), read(calls_path).splitlines()[calls_before:],
                               read(log_path)[-2000:]))
            return
        files = mapped_files(proc.pid)
        if not any(f.startswith(os.path.dirname(os.path.dirname(exe)) + "/") and f.endswith("/libApp.so")
                   for f in files):
            failures.append("%s did not load the libApp.so of its own tree" % exe)
        foreign = sorted(f for f in files if any(f.startswith(t + "/") for t in trees))
        if foreign:
            failures.append("%s mapped files of the build or source tree: %s" % (exe, ", ".join(foreign)))
    finally:
        stop(proc)


def main():
    build, source, version = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2]), sys.argv[3]
    build_exe = os.path.realpath(sys.argv[4])
    failures = []
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "first place")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        check_installed_tree(prefix, layout(build), version, failures)

        root = os.path.join(work, "home")
        tools = make_profile(root)
        # A person who ran the build folder's copy before installing.
        start_installed(build_exe, root, tools, (), failures)
        trees = (build, source)
        start_installed(os.path.join(prefix, "bin", "vorel"), root, tools, trees, failures)
        # An upgrade that put the program elsewhere: the next start names the new place.
        moved = os.path.join(work, "moved", "prefix")
        os.makedirs(os.path.dirname(moved))
        shutil.move(prefix, moved)
        start_installed(os.path.join(moved, "bin", "vorel"), root, tools, trees, failures)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
