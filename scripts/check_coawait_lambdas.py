#!/usr/bin/env python3
"""Finds lambdas with captures written inside a co_await expression.

GCC 12 destroys such a closure (and the std::function made from it) twice when the awaiting
coroutine resumes: a silent double free that corrupts the heap and crashes somewhere else much
later. Name the callable in its own statement, then co_await the call that takes it.

Usage: check_coawait_lambdas.py DIR...   (exits 1 and lists file:line for each finding)
"""
import pathlib
import re
import sys

CAPTURING_LAMBDA = re.compile(r"\[[^\[\]]+\]\s*(\([^)]*\))?\s*(mutable)?\s*(->\s*[\w:<>, ]+)?\s*\{")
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
        for m in re.finditer(r"\bco_await\b", text):
            if CAPTURING_LAMBDA.search(expression_after(text, m.end())):
                yield f"{path.relative_to(root)}:{text.count(chr(10), 0, m.start()) + 1}"


def main(roots):
    found = [f for root in roots for f in findings(root)]
    for f in found:
        print(f"{f}: a capturing lambda inside a co_await expression (name it in its own statement first)")
    if found:
        print(f"{len(found)} finding(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
