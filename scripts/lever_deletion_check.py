#!/usr/bin/env python3
"""Disconnects, one at a time, each place where a sender lever reaches the code that acts on it
(the lever read there is replaced by its default, `SenderLevers().field`), rebuilds the unit and
simulator tests and runs them: every disconnection must make a test fail, or a part of -lowdelay
could be cut off without anyone noticing. The tree is restored after each one (also on Ctrl-C).

usage: scripts/lever_deletion_check.py [--build DIR] [--jobs N] [LIST]

LIST (default scripts/lever_uses.tsv) holds one place a row: `field<TAB>file<TAB>text`, where text
is the whole line (stripped) that reads `levers.field` in file. Lines starting with # are comments.
A row whose line is gone is reported, so the list is kept up to date with the code.
"""

import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(cmd, **kw):
    return subprocess.run(cmd, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def tests_pass(build, jobs):
    b = run(["cmake", "--build", build, "-j", str(jobs), "--target", "unit_tests", "sim_tests"])
    if b.returncode != 0:
        return False, "build fails"
    t = run(["ctest", "--test-dir", build, "-L", "unit", "-j", str(jobs), "--timeout", "120"])
    if t.returncode == 0:
        return True, "all tests pass"
    failed = [l.split(" - ")[-1].split(" (")[0] for l in t.stdout.splitlines() if "(Failed)" in l]
    return False, "%d failed: %s" % (len(failed), ", ".join(failed[:3]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("list", nargs="?", default=os.path.join(ROOT, "scripts", "lever_uses.tsv"))
    a = ap.parse_args()
    rows = []
    for raw in open(a.list):
        if raw.strip() and not raw.startswith("#"):
            lever, path, text = raw.rstrip("\n").split("\t")
            rows.append((lever, path, text))
    uncaught = 0
    for lever, path, text in rows:
        full = os.path.join(ROOT, path)
        original = open(full).read()
        lines = original.split("\n")
        hits = [i for i, l in enumerate(lines) if l.strip() == text]
        if len(hits) != 1:
            print("%-14s %s: %d lines hold %r" % (lever, path, len(hits), text))
            uncaught += 1
            continue
        try:
            use = re.compile(r"(\w+(\.|->))?levers\.%s\b" % lever)
            cut = use.sub("SenderLevers().%s" % lever, lines[hits[0]])
            open(full, "w").write("\n".join(lines[: hits[0]] + [cut] + lines[hits[0] + 1 :]))
            passed, why = tests_pass(a.build, a.jobs)
        finally:
            open(full, "w").write(original)
        print("%-14s %s:%d  %s  -> %s" % (lever, path, hits[0] + 1, "NOT CAUGHT" if passed else "caught", why))
        sys.stdout.flush()
        uncaught += passed
    run(["cmake", "--build", a.build, "-j", str(a.jobs), "--target", "unit_tests", "sim_tests"])
    print("%d of %d disconnections caught" % (len(rows) - uncaught, len(rows)))
    return 1 if uncaught else 0


if __name__ == "__main__":
    sys.exit(main())
