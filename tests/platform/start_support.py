"""What the tests that start the real executable share: a throw-away profile's environment, the
output of a start, its end, and the report of the checks."""
import os
import signal
import subprocess


def profile_env(root, **extra):
    """The environment of a start over the profile under `root`, without a desktop session (secrets
    fall back to the private file), offscreen; `extra` adds or replaces variables."""
    env = dict(os.environ)
    env.update({
        "HOME": root,
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(root, "run"),
        "QT_QPA_PLATFORM": "offscreen",
    })
    env.update(extra)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def read(path):
    """The text of `path`, "" while it does not exist."""
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


def stop(proc):
    """Ends a start as the desktop's session end does, and kills it when it does not leave."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def report(failures):
    """Prints the failed checks; the exit code of the test."""
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    print("ok")
    return 0
