#!/usr/bin/env python3
"""Loose checks of one end-to-end run folder; the exact quality figures belong to the simulator.

Usage: e2e_check.py CASE RUN_DIR
"""
import json
import os
import sys

from run_checks import check, status
from run_folder import Run


def stream_rate_kbps(packets, start, ssrc, t0, t1):
    """Uplink bit rate of one stream leaving the bottleneck between t0 and t1 s after the start."""
    b = sum(int(p["bytes"]) for p in packets
            if p["dir"] == "up" and p["fate"] == "delivered" and p["ssrc"] == ssrc
            and t0 <= float(p["enqueue_unix_s"]) + float(p["queue_delay_ms"]) / 1000 - start < t1)
    return b * 8 / (t1 - t0) / 1000


def p95(values):
    v = sorted(values)
    return v[max(0, int(0.95 * len(v) + 0.999999) - 1)] if v else None


def main():
    case, run = sys.argv[1], sys.argv[2]
    folder = Run(run)
    s = json.load(open(folder.file("summary.json")))
    start = float(s["run"]["start_unix_s"])
    streams = s["streams"]
    check(s["sender"]["status"] == 0, f"sender exit status {s['sender']['status']} is 0")
    packets = folder.csv("link_packets.csv")
    ssrcs = [(st["ssrc"] or "").lower().replace("0x", "") for st in streams]

    if case == "unconstrained":
        # The controller empties its queues on purpose for two round trips one second after it
        # starts (so the path drains and the base delay is measured afresh), and a stop may cut
        # the last packets: between those times nothing may be lost.
        duration = float(s["run"]["duration_s"])
        sink = folder.csv("sink.csv")
        for st in streams:
            check(st["packets"] > 500, f"stream {st['stream']}: {st['packets']} packets delivered")
            mid = [r for r in sink if int(r["port"]) == st["port"]
                   and 4 <= float(r["time_s"]) <= duration - 0.5]
            lost = sum(int(r["lost"]) for r in mid)
            check(len(mid) >= duration - 6 and lost == 0,
                  f"stream {st['stream']}: {lost} lost at the sink in {len(mid)} s after start-up")
            check(st["loss_percent"] < 3, f"stream {st['stream']}: {st['loss_percent']:.2f} %"
                  " lost over the whole run, start-up included")
            check(st["delivered_kbps"] > 300,
                  f"stream {st['stream']}: {st['delivered_kbps']:.0f} kbit/s delivered")
        check(s["link"]["dropped_queue"] == 0, f"link dropped {s['link']['dropped_queue']}")
        logs = open(os.path.join(run, "receiver.out")).read().count("\n")
        check(logs >= 20, f"receiver printed {logs} log lines of the sender")

    elif case == "step_down":
        before = [k for t, k in folder.commands(1) if 0 <= t < 10]
        after = [k for t, k in folder.commands(1) if t >= 10]
        check(bool(before) and bool(after), f"camera 1 commanded before ({before}) and after"
              f" ({after}) the step down")
        if before and after:
            check(after[-1] < max(before), f"camera 1 ends at {after[-1]} kbit/s, below its"
                  f" highest step {max(before)} before the step down")
        late = [float(p["queue_delay_ms"]) for p in packets
                if p["dir"] == "up" and p["fate"] == "delivered"
                and float(p["enqueue_unix_s"]) - start >= 16]
        q = p95(late)
        check(q is not None and q < 200, f"queueing delay p95 in the last 4 s: {q} ms < 200 ms")
        # The run's -lowdelay drops frames after the step down; each drop asks the camera for a
        # key frame over HTTP, and the camera's key frames end the waits, so what arrives stays
        # decodable.
        asked = sum(open(folder.file(f"camera{k}.out")).read().count(" key_frame=1 status=200")
                    for k in range(1, len(streams) + 1))
        check(asked > 0, f"the cameras took {asked} key-frame requests")
        # Without working key-frame requests nothing after the first drop decodes until the
        # cameras' own key frame 10 s later (well under 30 %); a real-time run on a loaded machine
        # has given 62 to 95 %, so only the floor is asserted and the figure is printed.
        total = s["viewer_total"] or {}
        dec = total.get("decodable_percent")
        check(dec is not None and dec >= 30, f"decodable frames {dec} % >= 30 %")

    elif case == "ecn":
        ce_times = [float(p["enqueue_unix_s"]) - start for p in packets
                    if p["dir"] == "up" and p["ce"] == "1"]
        check(len(ce_times) > 0, f"{len(ce_times)} packets marked CE")
        # A reaction: the window or the streams' targets together fall by 5 % or more within a
        # second after a CE mark while the queue is far below the 0.1 s delay target, so the
        # delay alone does not explain it. A CE event cuts both by a tenth, but at such a low
        # delay the window grows back within the 200 ms between two log lines, so that a line
        # may show only part of its cut; the targets come back more slowly.
        log = [(r["t"], r["cwnd"], sum(st["target_kbps"] for st in r["streams"]))
               for r in folder.sender_log()]
        reactions = 0
        for (t0, c0, r0), (t1, c1, r1) in zip(log, log[1:]):
            if ((c1 <= 0.95 * c0 or r1 <= 0.95 * r0) and
                    any(t1 - 1.0 <= t <= t1 for t in ce_times)):
                recent = [float(p["queue_delay_ms"]) for p in packets
                          if p["dir"] == "up" and p["fate"] == "delivered"
                          and t1 - 1.0 <= float(p["enqueue_unix_s"]) - start <= t1]
                if recent and max(recent) < 60:
                    reactions += 1
        check(reactions > 0,
              f"{reactions} window or target reductions right after CE marks at low delay")

    elif case == "outage":
        # Capacity is 0 from 6 to 8 s. The packets held in the link meanwhile arrive late, the
        # controller backs off hard; what must hold is that the flow survives and grows again
        # (or, resumed as -lowdelay does, is back at the window it had before the outage).
        for st, ssrc in zip(streams, ssrcs):
            r0 = stream_rate_kbps(packets, start, ssrc, 2, 6)
            gap = stream_rate_kbps(packets, start, ssrc, 6.2, 7.8)
            r1 = stream_rate_kbps(packets, start, ssrc, 16, 20)
            check(gap < 0.1 * r0 + 10, f"stream {st['stream']}: {gap:.0f} kbit/s in the outage")
            check(r1 >= 150, f"stream {st['stream']}: {r1:.0f} kbit/s in the last 4 s"
                  f" ({r0:.0f} before the outage)")
        log = [(r["t"], r["cwnd"]) for r in folder.sender_log()]
        after = [c for t, c in log if t >= 8]
        before = [c for t, c in log if 3 <= t < 6]
        check(bool(after) and (after[-1] >= 2 * min(after)
                               or (before and after[-1] >= 0.8 * sum(before) / len(before))),
              f"the window grows again after the outage (lowest {min(after) if after else '-'},"
              f" last {after[-1] if after else '-'}, before it"
              f" {sum(before) / len(before) if before else '-'} bytes)")

    elif case == "sigterm":
        check(s["sender"]["stop_s"] < 2.0, f"sender stopped {s['sender']['stop_s']} s after SIGTERM")
        err = open(os.path.join(run, "sender.err")).read()
        check("Brenso sender started" in err, "sender started")

    return status(run)


if __name__ == "__main__":
    sys.exit(main())
