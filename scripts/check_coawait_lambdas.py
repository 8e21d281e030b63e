#!/usr/bin/env python3
"""Finds two ways of awaiting that free memory twice.

- A lambda with captures written inside a co_await expression: GCC 12 destroys such a closure (and
  the std::function made from it) twice when the awaiting coroutine resumes, a silent double free
  that corrupts the heap and crashes somewhere else much later. Name the callable in its own
  statement, then co_await the call that takes it.
- A QFuture awaited directly (a variable declared as QFuture in the file, or QtConcurrent::run):
  Qt's watcher can report "finished" twice, and the second report resumes a coroutine that has
  already ended and been freed. Await it through awaitFuture() (core/future_await.h).

Usage: check_coawait_lambdas.py DIR...   (exits 1 and lists file:line for each finding)
"""
import pathlib
import re
import sys

CAPTURING_LAMBDA = re.compile(r"\[[^\[\]]+\]\s*(\([^)]*\))?\s*(mutable)?\s*(->\s*[\w:<>, ]+)?\s*\{")
FUTURE_VARIABLE = re.compile(r"QFuture<[^;=]*?>\s+(\w+)\s*[=({;]|auto\s+(?=\w+\s*=\s*QtConcurrent::)(\w+)")
AWAITED_NAME = re.compile(r"\s*(?:std::move\()?(\w+)\)?\s*$")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def expression_after(text, start):
    """The co_await expression from `start` to its closing semicolon (brackets balanced)."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c in "({[":
            depth += 1
        elif c in ")}]":
            depth -= 1
        elif c == ";" and depth <= 0:
            break
        i += 1
    return text[start:i]


def findings(root):
    for path in sorted(pathlib.Path(root).rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        # The planted fixture is checked on its own, as the root of its run.
        if "coawait_check_fixture" in path.relative_to(root).parts:
            continue
        # Comments are blanked (line breaks kept) so that line numbers still hold.
        text = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), path.read_text(encoding="utf-8"))
        futures = {name for pair in FUTURE_VARIABLE.findall(text) for name in pair if name}
        for m in re.finditer(r"\bco_await\b", text):
            line = f"{path.relative_to(root)}:{text.count(chr(10), 0, m.start()) + 1}"
            expression = expression_after(text, m.end())
            if CAPTURING_LAMBDA.search(expression):
                yield f"{line}: a capturing lambda inside a co_await expression (name it in its own statement first)"
            awaited = AWAITED_NAME.match(expression)
            if (awaited and awaited.group(1) in futures) or re.match(r"\s*QtConcurrent::", expression):
                yield f"{line}: a QFuture awaited directly (await it through awaitFuture())"


def main(roots):
    found = [f for root in roots for f in findings(root)]
    for f in found:
        print(f)
    if found:
        print(f"{len(found)} finding(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
