#!/usr/bin/env python3
"""Figures of one run of sealed_flow_test.sh, before the attack and during it, and the checks.

  sealed_flow_check.py MODE BASE T_SENDER T_SINK T_ATTACK ATTACK_S AFTER_S

BASE.sender.out holds the sender's log lines (time since its start, max queue delay, RTT, window,
bytes in flight, rate sent in kbit/s, then per stream: queue delay, target, camera rate, rate
sent, rate lost), BASE.sink.csv the sink's per-second rows, BASE.receiver.out the log lines the
receiver printed, BASE.*.err the programs' messages and BASE.pcap the capture of the link before
the attack. T_* are wall-clock seconds. Every figure is printed; only MODE sealed is checked.
"""
import csv
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "common"))
import sender_log as shared_log  # noqa: E402

STREAMS = 2
BASELINE_S = 3.0
EXPECTED_SSRCS = {"0x11110001", "0x11110002"}


def sender_log(path):
    rows = []
    for line in shared_log.read_file(path)[0]:
        if len(line.cameras) < STREAMS:
            continue
        targets = sum(c.target for c in line.cameras[:STREAMS])
        rows.append({"t": line.t, "qdelay": line.qdelay, "rate": line.rate, "target": targets})
    return rows


def sink_seconds(path):
    per = {}
    lost = {}
    ssrcs = set()
    for r in csv.DictReader(open(path)):
        t = float(r["time_s"])
        per[t] = per.get(t, 0.0) + float(r["bitrate_bps"]) / 1000.0
        lost[t] = lost.get(t, 0) + int(r["lost"])
        ssrcs.add(r["ssrc"])
    return per, lost, ssrcs


def window(items, lo, hi):
    return [v for t, v in items if lo <= t < hi]


def mean(xs):
    return sum(xs) / len(xs) if xs else 0.0


def last_counter_line(path):
    line = ""
    for x in open(path, errors="replace"):
        if x.startswith("sealed flow: opened"):
            line = x.strip()
    return line


def capture(pcap):
    """(UDP datagrams of the flow, those taken for RTP) in the capture; None without tshark."""
    if not os.path.exists(pcap) or shutil.which("tshark") is None:
        return None

    def count(args):
        out = subprocess.run(["tshark", "-r", pcap, "-T", "fields", "-e", "frame.number"] + args,
                             capture_output=True, text=True, check=True).stdout
        return len(out.split())

    frames = count(["-Y", "udp"])
    # RTP found by the heuristic, and every datagram of the flow's port forced into the RTP
    # dissector: a version-2 header with the cameras' payload type is RTP to anyone.
    heuristic = count(["-o", "rtp.heuristic_rtp:TRUE", "-Y", "rtp"])
    forced = count(["-d", "udp.port==30000,rtp", "-Y", "rtp.version == 2 && rtp.p_type == 98"])
    return frames, max(heuristic, forced)


def main():
    mode, base = sys.argv[1], sys.argv[2]
    t_sender, t_sink, t_attack, attack_s, after_s = (float(x) for x in sys.argv[3:8])
    a0 = t_attack - t_sender
    log = sender_log(base + ".sender.out")
    before = [r for r in log if a0 - BASELINE_S <= r["t"] < a0]
    during = [r for r in log if a0 <= r["t"] < a0 + attack_s + after_s]
    per, lost, ssrcs = sink_seconds(base + ".sink.csv")
    s0 = t_attack - t_sink
    sink_before = window(per.items(), s0 - BASELINE_S, s0)
    sink_during = window(per.items(), s0 + 1, s0 + attack_s)
    lost_during = sum(window(lost.items(), s0, s0 + attack_s + after_s))
    printed = open(base + ".receiver.out", errors="replace").read().splitlines()
    forged_lines = sum(1 for x in printed if "FORGED" in x)
    sender_lines = set(open(base + ".sender.out", errors="replace").read().splitlines())
    log_lines = sum(1 for x in printed if x in sender_lines)
    fig = {
        "rate_before": mean([r["rate"] for r in before]),
        "rate_during": mean([r["rate"] for r in during]),
        "rate_min": min([r["rate"] for r in during], default=0.0),
        "target_before": mean([r["target"] for r in before]),
        "target_min": min([r["target"] for r in during], default=0.0),
        "qdelay_before": max([r["qdelay"] for r in before], default=0.0),
        "qdelay_max": max([r["qdelay"] for r in during], default=0.0),
        "sink_before": mean(sink_before),
        "sink_during": mean(sink_during),
        "sink_min": min(sink_during, default=0.0),
    }
    print(f"{mode}: sender sent {fig['rate_before']:.0f} kbit/s before the attack, "
          f"{fig['rate_during']:.0f} during it (lowest {fig['rate_min']:.0f}); "
          f"targets {fig['target_before']:.0f} kbit/s before, lowest {fig['target_min']:.0f} "
          f"during; max queue delay {fig['qdelay_before']:.3f} s before, "
          f"{fig['qdelay_max']:.3f} s during")
    print(f"{mode}: sink received {fig['sink_before']:.0f} kbit/s before, "
          f"{fig['sink_during']:.0f} during (lowest second {fig['sink_min']:.0f}); "
          f"{lost_during} packets lost; SSRCs at the sink {sorted(ssrcs)}; "
          f"the receiver printed {log_lines} of the sender's log lines and {forged_lines} "
          f"forged ones")
    for side in ("sender", "receiver"):
        line = last_counter_line(base + "." + side + ".err")
        print(f"{mode}: {side} counters: {line or '(none)'}")
    cap = capture(base + ".pcap")
    if cap is not None:
        print(f"{mode}: capture of the link: {cap[0]} datagrams, {cap[1]} taken for RTP")

    problems = []
    if cap is not None:
        if cap[0] == 0:
            problems.append("the capture holds no datagram of the flow")
        if mode == "plain" and cap[1] == 0:
            problems.append("the capture check finds no RTP even in the plain flow")
        if mode == "sealed" and cap[1] != 0:
            problems.append(f"{cap[1]} datagrams of the sealed flow are taken for RTP")
    if not sink_before or fig["sink_before"] < 100:
        problems.append("the streams did not flow before the attack")
    if mode == "sealed":
        # Loose bounds: without any attack a loss event of the controller's own at these rates
        # takes a fifth off the targets now and then; the attack without the key takes off nine
        # tenths and more.
        if fig["sink_during"] < 0.6 * fig["sink_before"] or fig["sink_min"] < 0.4 * fig["sink_before"]:
            problems.append("the streams at the sink fell during the attack")
        if fig["rate_during"] < 0.6 * fig["rate_before"]:
            problems.append("the sender's rate fell during the attack")
        if fig["target_min"] < 0.4 * fig["target_before"]:
            problems.append("the targets collapsed during the attack")
        if fig["qdelay_max"] > 1.0:
            problems.append("the sender saw a queue delay above 1 s")
        if forged_lines:
            problems.append("the receiver printed forged log lines")
        # The in-band log lines cross sealed too (one every 200 ms).
        if log_lines < 20:
            problems.append(f"the receiver printed only {log_lines} of the sender's log lines")
        if ssrcs - EXPECTED_SSRCS:
            problems.append(f"the sink got foreign SSRCs {sorted(ssrcs - EXPECTED_SSRCS)}")
        if lost_during > 20:
            problems.append(f"{lost_during} packets lost at the sink during the attack")
        for side in ("sender", "receiver"):
            line = last_counter_line(base + "." + side + ".err")
            if not re.search(r"refused: .*\d", line):
                problems.append(f"the {side} printed no refusal counters")
    for p in problems:
        print(f"{mode}: PROBLEM: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
