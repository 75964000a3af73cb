#!/usr/bin/env python3
"""Figures and loose checks of a real-video end-to-end run folder (scripts/e2e.sh --real-video).

Usage: video_e2e_check.py RUN_DIR [--drop-at S]

Prints per stream the decoded frame rate, frames lost and broken, the frame delay, and how the
encoder's bit rate (the camera's RTP as the sender measures it) follows each commanded step.
With --drop-at S (the time of a capacity drop, seconds after the sender's start) it also checks:
the decoder decodes continuously before the drop and again at the end (within 20 % of the
camera's frame rate), the encoder is within 25 % of every step it held long enough to settle, a step
was held before the drop and the encoder's average after it is well below that step's rate, and after
the drop the camera is commanded below its last step before the drop and decoding goes on.
"""
import json
import os
import sys

from run_checks import check, status
from run_folder import Run, camera_fps

# A new step is measured from this long after its command, once the encoder's rate control has
# moved to it and the key frame (every 2 s) in the window no longer dominates.
SETTLE_S = 1.0
MIN_WINDOW_S = 2.0
# The controller empties the path and ramps up at first, and a drop leaves the decoder waiting
# for the next key frame: the frame rate is judged outside those times.
STARTUP_S = 3.0
RECOVERY_S = 5.0

def mean(values):
    return sum(values) / len(values) if values else None


def held_steps(cmds, end):
    """(step kbit/s, from, to) for each commanded step, in order; a repeated step extends it."""
    steps = []
    for t, k in cmds:
        if steps and steps[-1][0] == k:
            continue
        if steps:
            steps[-1][2] = t
        steps.append([k, t, end])
    return steps


def fps_in(rows, offset, t0, t1, key):
    """Pictures per second over the sink's whole seconds that lie inside [t0, t1) on the
    sender's clock, and the number of those seconds without a single picture."""
    inside = [r for r in rows if float(r["time_s"]) - 1 + offset >= t0 - 1e-6
              and float(r["time_s"]) + offset <= t1 + 1e-6]
    if not inside:
        return None, 0, 0
    counts = [key(r) for r in inside]
    return sum(counts) / len(counts), sum(1 for c in counts if c == 0), len(counts)


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    run = args[0]
    drop_at = float(args[args.index("--drop-at") + 1]) if "--drop-at" in args else None
    folder = Run(run)
    info = folder.info
    summary = json.load(open(folder.file("summary.json")))
    start = float(info["start_unix_s"])
    end = float(info["duration_s"])
    offset = float(info["sink_start_unix_s"]) - start
    sink = folder.csv("sink.csv")
    log = folder.sender_log()
    if drop_at is not None:
        check(summary["sender"]["status"] == 0,
              f"sender exit status {summary['sender']['status']} is 0")

    for st in summary["streams"]:
        i = st["stream"]
        v = st["video"] or {}
        rows = [r for r in sink if int(r["port"]) == st["port"]]
        print(f"stream {i}: decoded {v.get('decoded_fps', 0):.1f} fps over the run, frames lost"
              f" {v.get('frames_lost')}, broken {v.get('broken_frames')}, frame delay p50"
              f" {v.get('frame_delay_p50_ms')} ms p95 {v.get('frame_delay_p95_ms')} ms, packets"
              f" lost {st['lost']} ({st['loss_percent'] or 0:.2f} %), snapshot {v.get('snapshot') or '-'}")

        cmds = folder.commands(i)
        fps = camera_fps(folder.file(f"camera{i}.out"))
        # The camera's RTP as the sender receives it.
        rates = [(r["t"], r["streams"][i - 1]["rtp_kbps"]) for r in log if len(r["streams"]) >= i]
        print(f"stream {i}: {'step kbit/s':>11} {'from s':>7} {'to s':>6} {'encoder kbit/s':>14}"
              f" {'ratio':>6} {'delivered kbit/s':>16}")
        settled = []
        for k, t0, t1 in held_steps(cmds, end):
            w0, w1 = t0 + SETTLE_S, t1
            enc = mean([r for t, r in rates if w0 <= t < w1]) if w1 - w0 >= MIN_WINDOW_S else None
            dlv, _, _ = fps_in(rows, offset, w0, w1, lambda r: float(r["bitrate_bps"]) / 1000)
            if enc is not None:
                settled.append((k, t0, t1, enc))
            print(f"stream {i}: {k:>11} {t0:>7.2f} {t1:>6.2f} {'-' if enc is None else round(enc):>14}"
                  f" {'-' if enc is None else format(enc / k, '.2f'):>6}"
                  f" {'-' if enc is None or dlv is None else round(dlv):>16}")

        if drop_at is None:
            continue
        good = lambda r: int(r["decoded_frames"]) - int(r["broken_frames"])
        for name, t0, t1 in (("before the drop", STARTUP_S, drop_at),
                             ("at the end", drop_at + RECOVERY_S, end - 0.5)):
            rate, empty, n = fps_in(rows, offset, t0, t1, good)
            check(rate is not None and abs(rate - fps) <= 0.2 * fps and empty == 0,
                  f"stream {i} {name} ({t0:.0f} to {t1:.1f} s): {rate and round(rate, 1)} intact"
                  f" pictures per second over {n} s, {empty} s without one (camera {fps:g} fps)")
        for k, t0, t1, enc in settled:
            check(abs(enc - k) <= 0.25 * k, f"stream {i}: encoder at {enc:.0f} kbit/s while"
                  f" commanded {k} ({t0 + SETTLE_S:.1f} to {t1:.1f} s)")
        # After the drop the controller may step every second or so (the link is a quarter of
        # what it was): no step need be held long enough to judge on its own, so the encoder is
        # judged over the whole time after the drop against the held step before it.
        held_before = [(k, enc) for k, t0, _, enc in settled if t0 < drop_at]
        enc_after = mean([r for t, r in rates if drop_at + SETTLE_S + 1.0 <= t < end])
        check(bool(held_before) and enc_after is not None and enc_after <= 0.6 * held_before[-1][1],
              f"stream {i}: encoder at {held_before[-1][1] if held_before else 0:.0f} kbit/s on the"
              f" held step before the drop, {enc_after or 0:.0f} kbit/s on average after it")
        before = [k for t, k in cmds if t < drop_at]
        after = [k for t, k in cmds if t >= drop_at]
        check(bool(before) and bool(after) and min(after) < before[-1] and after[-1] < before[-1],
              f"stream {i}: commanded {before[-1] if before else '-'} kbit/s before the drop, then"
              f" down to {min(after) if after else '-'}, {after[-1] if after else '-'} at the end")
        last = [good(r) for r in rows if float(r["time_s"]) + offset > end - 2.5]
        check(sum(last) > 0, f"stream {i}: {sum(last)} intact pictures in the last seconds")
        png = v.get("snapshot") or ""
        check(os.path.exists(png) and open(png, "rb").read(8) == b"\x89PNG\r\n\x1a\n",
              f"stream {i}: snapshot {png} is a PNG")
        check(os.path.exists(os.path.join(run, "sdp", f"stream{i - 1}.sdp")),
              f"stream {i}: sdp/stream{i - 1}.sdp written")

    return status(run)


if __name__ == "__main__":
    sys.exit(main())
