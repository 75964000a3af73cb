"""Loose checks of a run folder: each prints ok or FAIL with what it checked, and the run's
status at the end says how many failed."""

import os
import sys

# The checks read run folders with the report's own reader, scripts/run_folder.py.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def status(run):
    """0 when every check passed, otherwise 1 after saying how many failed and where the run is."""
    if failures:
        print(f"{len(failures)} check(s) failed; run folder {run}")
        return 1
    return 0
