#!/usr/bin/env python3
"""Disconnects, one at a time, each place where a sender lever reaches the code that acts on it
(the lever read there is replaced by its default, `SenderLevers().field`), rebuilds the unit and
simulator tests and runs them: every disconnection must make a test fail, or a part of -lowdelay
could be cut off without anyone noticing. The tree is restored after each one (also on Ctrl-C).

usage: scripts/lever_deletion_check.py [--build DIR] [--jobs N] [--list] [--only FIELDS]

The places are found in the code: every line of src/ and bench/sim (tests, the lever table and
the option parser aside) that reads `levers.FIELD` for a field of SenderLevers. --list prints
them and runs nothing.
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


def lever_fields():
    text = open(os.path.join(ROOT, "src", "sender", "levers.h")).read()
    return re.findall(r"^\s+(?:float|bool)\s+(\w+)\s*=", text, re.M)


# Where levers are written rather than read: the table, the parser and the struct itself.
NOT_USES = ("src/sender/levers.h", "src/sender/levers.cpp", "src/sender/options.cpp")


def lever_uses():
    files = run(["git", "ls-files", "src", "bench/sim"]).stdout.split()
    rows = []
    for path in files:
        if not path.endswith((".cpp", ".h")) or "/tests/" in path or path in NOT_USES:
            continue
        for line in open(os.path.join(ROOT, path)).read().split("\n"):
            if line.strip().startswith("//"):
                continue
            for field in lever_fields():
                if re.search(r"levers\.%s\b" % field, line):
                    rows.append((field, path, line.strip()))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--only", help="comma-separated lever fields: check only these")
    a = ap.parse_args()
    rows = lever_uses()
    if a.only:
        rows = [r for r in rows if r[0] in a.only.split(",")]
    if a.list:
        for row in rows:
            print("\t".join(row))
        return 0
    uncaught = 0
    # -Werror would turn a lever parameter left unused into a build failure, which says nothing
    # about whether a test would notice the lever gone.
    run(["cmake", "-S", ROOT, "-B", a.build, "-DBRENSO_WERROR=OFF"])
    for k, (lever, path, text) in enumerate(rows):
        full = os.path.join(ROOT, path)
        original = open(full).read()
        lines = original.split("\n")
        hits = [i for i, l in enumerate(lines) if l.strip() == text]
        if not hits:
            print("%-14s %s: no line holds %r (the list is out of date)" % (lever, path, text))
            uncaught += 1
            continue
        # A line written twice in the file (two places that read the lever alike) is two rows
        # of the list, each cut on its own.
        nth = rows[:k].count((lever, path, text))
        at = hits[min(nth, len(hits) - 1)]
        try:
            use = re.compile(r"(\w+(\.|->))?levers\.%s\b" % lever)
            cut = use.sub("SenderLevers().%s" % lever, lines[at])
            open(full, "w").write("\n".join(lines[:at] + [cut] + lines[at + 1 :]))
            passed, why = tests_pass(a.build, a.jobs)
        finally:
            open(full, "w").write(original)
        verdict = "NOT CAUGHT" if passed else "caught"
        print("%-14s %s:%d  %s  -> %s" % (lever, path, at + 1, verdict, why))
        sys.stdout.flush()
        uncaught += passed
    run(["cmake", "--build", a.build, "-j", str(a.jobs), "--target", "unit_tests", "sim_tests"])
    print("%d of %d disconnections caught" % (len(rows) - uncaught, len(rows)))
    return 1 if uncaught else 0


if __name__ == "__main__":
    sys.exit(main())
