#!/usr/bin/env python3
"""Starts the real executable on throw-away profiles, the way a person does.

- A fresh profile: every folder the application made is 0700 and every file 0600.
- An older profile whose files are 0644 and folders 0755: tightened at start, links left alone.
- A second start on a running profile leaves at once, handing over to the running copy, which
  keeps running; a start on another profile runs beside it.

Usage: profile_start_test.py <path of the vorel executable>
"""
import os
import stat
import subprocess
import sys
import tempfile
import time

from start_support import profile_env, read, report, stop

START_TIMEOUT = 120  # a loaded build machine is slow to start a Qt application
ASIDE_TIMEOUT = 60


def database(root):
    return os.path.join(root, "data", "vorel", "documents", "database", "vorel_chat.db")


def start(exe, root):
    # The output goes to a file beside the profile: a pipe nobody reads would stall a chatty start.
    log = open(os.path.join(root, "vorel-%d.log" % time.monotonic_ns()), "wb")
    proc = subprocess.Popen([exe], env=profile_env(root), stdout=log, stderr=subprocess.STDOUT)
    proc.log_path = log.name
    log.close()
    return proc


def output_of(proc):
    return read(proc.log_path)[-2000:]


def wait_started(proc, root):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError("vorel ended during start (%s): %s" % (proc.returncode, output_of(proc)))
        if os.path.exists(database(root)):
            time.sleep(1.0)  # let the start-up writes settle
            return
        time.sleep(0.2)
    raise AssertionError("the database never appeared under %s: %s" % (root, output_of(proc)))


def loose_modes(root):
    """Folders and files under the application's own folders that other users could read."""
    own = [os.path.join(root, "data", "vorel"), os.path.join(root, "config", "vorel"),
           os.path.join(root, "cache", "vorel"), os.path.join(root, "data", "Vorel"),
           os.path.join(root, "config", "Vorel"), os.path.join(root, "cache", "Vorel"),
           os.path.join(root, "run", "vorel")]
    loose = []
    for top in own:
        if not os.path.exists(top):
            continue
        for folder, dirs, files in os.walk(top):
            for path in [folder] + [os.path.join(folder, f) for f in files]:
                st = os.lstat(path)
                if stat.S_ISLNK(st.st_mode):
                    continue
                allowed = 0o700 if stat.S_ISDIR(st.st_mode) else 0o600
                if stat.S_IMODE(st.st_mode) & ~allowed:
                    loose.append("%s %o" % (os.path.relpath(path, root), stat.S_IMODE(st.st_mode)))
    return loose


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def fresh_profile_and_second_start(exe, failures):
    with tempfile.TemporaryDirectory() as root:
        os.umask(0o022)  # the shell's usual mask: the application must not depend on it
        first = start(exe, root)
        try:
            wait_started(first, root)
            loose = loose_modes(root)
            check(not loose, "fresh profile: readable by others: " + ", ".join(loose), failures)

            second = start(exe, root)
            try:
                code = second.wait(ASIDE_TIMEOUT)
            except subprocess.TimeoutExpired:
                second.kill()
                second.wait()
                code = None
            check(code == 0, "second start: expected it to hand over and leave with 0, got %s: %s"
                  % (code, output_of(second)), failures)
            check(first.poll() is None, "second start: the first copy must keep running", failures)
            with tempfile.TemporaryDirectory() as other:
                elsewhere = start(exe, other)
                try:
                    wait_started(elsewhere, other)
                finally:
                    stop(elsewhere)
        finally:
            stop(first)


def older_profile(exe, failures):
    with tempfile.TemporaryDirectory() as root:
        os.umask(0o022)
        docs = os.path.join(root, "data", "vorel", "documents")
        config = os.path.join(root, "config", "vorel")
        browser_cache = os.path.join(root, "cache", "Vorel", "QtWebEngine")
        for folder in (os.path.join(docs, "chats"), config, browser_cache):
            os.makedirs(folder, mode=0o755)
        files = {
            os.path.join(docs, "chats", "old.json"): b'{"id":"old"}',
            os.path.join(config, "preferences.json"): b'{}',
            os.path.join(browser_cache, "entry"): b'x',
            os.path.join(root, "outside.txt"): b'not ours',
        }
        for path, data in files.items():
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o644)
        for folder in (docs, os.path.join(docs, "chats"), config, browser_cache):
            os.chmod(folder, 0o755)
        os.symlink(os.path.join(root, "outside.txt"), os.path.join(docs, "link.txt"))

        proc = start(exe, root)
        try:
            wait_started(proc, root)
            loose = loose_modes(root)
            check(not loose, "older profile: still readable by others: " + ", ".join(loose), failures)
            mode = stat.S_IMODE(os.lstat(os.path.join(root, "outside.txt")).st_mode)
            check(mode == 0o644, "older profile: a link's target was changed to %o" % mode, failures)
        finally:
            stop(proc)


def main():
    exe = os.path.abspath(sys.argv[1])
    failures = []
    fresh_profile_and_second_start(exe, failures)
    older_profile(exe, failures)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
