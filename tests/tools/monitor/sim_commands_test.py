#!/usr/bin/python3
"""The monitor's commanded step is the step the camera was told: simulator runs with
-commandreport, their sender log read by brenso_monitor as it reads the receiver's output, each
200 ms row compared with the simulator's own record of the camera commands (commands_FLOW.csv).
The frames the frame gate dropped reach the monitor too: some in the low-delay runs, none
without a frame deadline.

Usage: sim_commands_test.py BRENSO_SIM SCENARIO_DIR
"""

import bisect
import csv
import glob
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# tests/tools/monitor mirrors tools/monitor, three folders below the top of the tree.
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "monitor"))
import brenso_monitor as bm  # noqa: E402

START_STEP = 1024  # what every camera runs at before its first command
# Runs that together use every reason: the low-delay mode drains queues, alternates steps and
# asks for key frames; two flows share a link; the specified sender only follows the target.
RUNS = [
    ("six_cameras_10M.txt", "-lowdelay -commandreport"),
    ("loss_spell.txt", "-lowdelay -commandreport"),
    ("rfc8867_5_2_two_flows.txt", "-lowdelay -commandreport"),
    ("rfc8867_5_1_variable_capacity.txt", "-commandreport"),
]


def commands_told(path):
    """Per camera (from 1): the sender times and steps of its bit-rate commands, in order."""
    told = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            told.setdefault(int(row["camera"]), []).append(
                (float(row["sender_time_s"]), int(row["step_kbps"])))
    return told


def step_in_force(told, t):
    times = [c[0] for c in told]
    # The log line's time has three decimals; a command at that time came before it.
    i = bisect.bisect_right(times, t + 0.0005)
    return told[i - 1][1] if i else START_STEP


def check_flow(log_path, csv_path):
    """(rows, wrong rows, reasons seen, frames dropped) of one flow's log against its record."""
    state = bm.MonitorState(history=100000)
    with open(log_path) as f:
        for text in f:
            state.feed(text)
    told = commands_told(csv_path)
    wrong = 0
    reasons = set()
    for p in state.points:
        shown = [c["step"] for c in p["cameras"]]
        actual = [step_in_force(told.get(k + 1, []), p["t"]) for k in range(len(shown))]
        reasons.update(c["reason"] for c in p["cameras"])
        if shown != actual:
            wrong += 1
            if wrong <= 3:
                print("  t=%.3f shown %s, told %s" % (p["t"], shown, actual))
    dropped = sum(c["frames_dropped"] for c in state.points[-1]["cameras"])
    return len(state.points), wrong, reasons, dropped


def main():
    sim, scenarios = sys.argv[1], sys.argv[2]
    failures = []
    all_reasons = set()
    all_dropped = 0
    with tempfile.TemporaryDirectory(prefix="brenso_sim_commands_") as tmp:
        for n, (scenario, options) in enumerate(RUNS):
            out = os.path.join(tmp, str(n))
            subprocess.run([sim, os.path.join(scenarios, scenario), "--out", out, "--no-packets",
                            "--sender-options", options], check=True, stdout=subprocess.DEVNULL)
            for log_path in sorted(glob.glob(os.path.join(out, "sender_*.log"))):
                flow = os.path.basename(log_path)[len("sender_"):-len(".log")]
                rows, wrong, reasons, dropped = check_flow(
                    log_path, os.path.join(out, "commands_%s.csv" % flow))
                all_reasons |= reasons
                print("%s %s flow %s: %d rows, %d with a commanded step other than the camera's "
                      "(%.1f %%)" % (scenario, options, flow, rows, wrong,
                                     100.0 * wrong / max(rows, 1)))
                if rows < 100 or wrong:
                    failures.append("%s flow %s: %d of %d rows wrong" % (scenario, flow, wrong,
                                                                         rows))
                all_dropped += dropped
                if "-lowdelay" not in options and dropped:
                    failures.append("%s flow %s: %d frames dropped without a frame deadline"
                                    % (scenario, flow, dropped))
    print("reasons shown: %s" % sorted(all_reasons))
    # Without any row of these, the comparison would not have met what makes guessing fail.
    for reason in ("target", "drain", "stepmix"):
        if not any(r.startswith(reason) for r in all_reasons):
            failures.append("no row with reason %s" % reason)
    if all_dropped == 0:
        failures.append("no frame dropped by the gate reached the monitor")
    if bm.NOT_REPORTED in all_reasons:
        failures.append("rows without their command line")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
