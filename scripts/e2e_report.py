#!/usr/bin/env python3
"""Summary table, summary.json and plot.png of an end-to-end run folder written by scripts/e2e.py.

Usage: e2e_report.py RUN_DIR [--no-plot]
"""
import json
import os
import sys

from run_folder import camera_commands, percentile, read_csv, read_kv, renderer_port, sender_log


def fmt(v, form):
    return "-" if v is None else format(v, form)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    run = args[0]
    plot = "--no-plot" not in sys.argv
    info = read_kv(os.path.join(run, "run.txt"))
    linksum = read_kv(os.path.join(run, "link_summary.txt"))
    ncam = int(info.get("cameras", "1"))
    start = float(info.get("start_unix_s", "0"))
    duration = float(info.get("duration_s", "0"))
    end = start + duration

    # Link, uplink only, over the media window.
    intervals = [r for r in read_csv(os.path.join(run, "link_intervals.csv")) if r["dir"] == "up"]
    win = [r for r in intervals if start <= float(r["unix_s"]) <= end]
    cap = [float(r["capacity_kbps"]) for r in win]
    dlv = [float(r["delivered_kbps"]) for r in win]
    limited = bool(cap) and all(c >= 0 for c in cap)
    packets = read_csv(os.path.join(run, "link_packets.csv"))
    up = [p for p in packets if p["dir"] == "up" and start <= float(p["enqueue_unix_s"]) <= end]
    qd = [float(p["queue_delay_ms"]) for p in up if p["fate"] == "delivered"]
    link = {
        "capacity_mbps": (sum(cap) / len(cap) / 1000.0) if limited else None,
        "delivered_mbps": (sum(dlv) / len(dlv) / 1000.0) if dlv else 0.0,
        "utilisation": (sum(dlv) / sum(cap)) if limited and sum(cap) > 0 else None,
        "qdelay_p50_ms": percentile(qd, 50),
        "qdelay_p95_ms": percentile(qd, 95),
        "qdelay_max_ms": max(qd) if qd else None,
        "dropped_queue": sum(1 for p in up if p["fate"] == "queue_drop"),
        "dropped_loss": sum(1 for p in up if p["fate"] == "lost"),
        "ce_marked": sum(1 for p in up if p["ce"] == "1"),
        "emulator_cpu_percent": float(linksum["cpu_percent"]) if "cpu_percent" in linksum else None,
        "timer_late_p99_us": float(linksum["timer_late_p99_us"]) if "timer_late_p99_us" in linksum
        else None,
    }

    sink = {int(r["port"]): r for r in read_csv(os.path.join(run, "sink_summary.csv"))}
    streams = []
    for i in range(1, ncam + 1):
        port = renderer_port(i)
        s = sink.get(port, {})
        cmds = camera_commands(os.path.join(run, f"camera{i}.out"))
        steps = [k for _, k in cmds]
        lost = int(s["lost"]) if s else None
        loss_pct = None
        if s and "loss_percent" in s:
            loss_pct = float(s["loss_percent"])
        elif s:
            expected = int(s["packets"]) + max(0, lost)
            loss_pct = 100.0 * lost / expected if expected else 0.0
        video = None
        if s and "decoded_fps" in s:
            video = {"decoded_fps": float(s["decoded_fps"]),
                     "frames_lost": int(s["frames_lost"]),
                     "broken_frames": int(s["broken_frames"]),
                     "frame_delay_p50_ms": float(s["frame_delay_p50_ms"]),
                     "frame_delay_p95_ms": float(s["frame_delay_p95_ms"]),
                     "snapshot": s.get("snapshot", "")}
        streams.append({
            "stream": i,
            "port": port,
            "ssrc": s.get("ssrc"),
            "commands": len(cmds),
            "steps_kbps": steps,
            "delivered_kbps": float(s["bitrate_bps"]) / 1000.0 if s else 0.0,
            "packets": int(s["packets"]) if s else 0,
            "delay_p50_ms": float(s["delay_p50_ms"]) if s else None,
            "delay_p95_ms": float(s["delay_p95_ms"]) if s else None,
            "lost": lost,
            "loss_percent": loss_pct,
            "video": video,
        })
    summary = {"run": info, "link": link, "streams": streams,
               "sender": {"status": int(info.get("sender_status", "-1")),
                          "stop_s": float(info.get("sender_stop_s", "nan"))}}
    with open(os.path.join(run, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1)

    lines = []
    lines.append(f"Run {run}: {ncam} camera(s), {duration:.0f} s, uplink {info.get('capacity')},"
                 f" {info.get('delay_ms')} ms one way, queue {info.get('queue')},"
                 f" loss {info.get('loss')} (seed {info.get('link_seed')}), ECN {info.get('ecn')}")
    lines.append("")
    lines.append(f"{'stream':>6} {'prio':>5} {'commands':>8} {'steps kbit/s (first..last, min-max)':>36}"
                 f" {'delivered':>10} {'delay p50':>9} {'p95':>7} {'lost':>6} {'loss':>7}")
    prios = info.get("priorities", "").split()
    for st in streams:
        steps = st["steps_kbps"]
        stext = (f"{steps[0]}..{steps[-1]}, {min(steps)}-{max(steps)}" if steps else "none")
        prio = prios[st["stream"] - 1] if st["stream"] - 1 < len(prios) else "?"
        lines.append(f"{st['stream']:>6} {prio:>5} {st['commands']:>8} {stext:>36}"
                     f" {st['delivered_kbps']:>6.0f} kb/s {fmt(st['delay_p50_ms'], '>6.1f')} ms"
                     f" {fmt(st['delay_p95_ms'], '>4.0f')} ms {fmt(st['lost'], '>6')}"
                     f" {fmt(st['loss_percent'], '>6.2f')}%")
    if any(st["video"] for st in streams):
        lines.append("")
        lines.append(f"{'stream':>6} {'decoded fps':>11} {'frames lost':>11} {'broken':>6}"
                     f" {'frame delay p50':>15} {'p95':>7}  snapshot")
        for st in streams:
            v = st["video"]
            if not v:
                continue
            lines.append(f"{st['stream']:>6} {v['decoded_fps']:>11.1f} {v['frames_lost']:>11}"
                         f" {v['broken_frames']:>6} {v['frame_delay_p50_ms']:>12.0f} ms"
                         f" {v['frame_delay_p95_ms']:>4.0f} ms  {v['snapshot'] or '-'}")
    lines.append("")
    lines.append(f"link (uplink): capacity {fmt(link['capacity_mbps'], '.2f')} Mbit/s,"
                 f" delivered {link['delivered_mbps']:.2f} Mbit/s,"
                 f" utilisation {fmt(link['utilisation'] and 100 * link['utilisation'], '.1f')} %,"
                 f" queueing delay p50 {fmt(link['qdelay_p50_ms'], '.1f')} ms"
                 f" p95 {fmt(link['qdelay_p95_ms'], '.1f')} ms,"
                 f" queue drops {link['dropped_queue']}, random losses {link['dropped_loss']},"
                 f" CE marks {link['ce_marked']}")
    lines.append(f"link emulator: CPU {fmt(link['emulator_cpu_percent'], '.2f')} % of one core,"
                 f" timer lateness p99 {fmt(link['timer_late_p99_us'], '.0f')} us")
    lines.append(f"sender: exit status {summary['sender']['status']} after SIGTERM,"
                 f" stopped in {summary['sender']['stop_s']:.2f} s")

    if plot:
        png = os.path.join(run, "plot.png")
        try:
            make_plot(run, png, start, duration, intervals, up, streams, ncam)
            lines.append(f"plot: {png}")
        except Exception as e:  # the figures above stay useful without the plot
            lines.append(f"plot: not written ({e})")
    text = "\n".join(lines)
    with open(os.path.join(run, "summary.txt"), "w") as f:
        f.write(text + "\n")
    print(text)
    return 0


def make_plot(run, png, start, duration, intervals, up, streams, ncam):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    log = sender_log(os.path.join(run, "sender.out"))
    sinkrows = read_csv(os.path.join(run, "sink.csv"))
    info = read_kv(os.path.join(run, "run.txt"))
    sink_start = float(info.get("sink_start_unix_s", start))
    fig, ax = plt.subplots(3, 1, figsize=(11, 10), sharex=True)
    colours = ["C0", "C1", "C2", "C3", "C4", "C5"]

    t = [float(r["unix_s"]) - start for r in intervals]
    capv = [float(r["capacity_kbps"]) / 1000.0 for r in intervals]
    if capv and min(capv) >= 0:
        ax[0].step(t, capv, where="post", color="k", lw=1, label="capacity")
    # Delivered rate per stream from the link's ground truth, in 500 ms bins.
    bin_s = 0.5
    for i, st in enumerate(streams):
        ssrc = (st["ssrc"] or "").lower().replace("0x", "")
        bins = {}
        for p in up:
            if p["fate"] == "delivered" and p["ssrc"] == ssrc:
                b = int((float(p["enqueue_unix_s"]) - start) / bin_s)
                bins[b] = bins.get(b, 0) + int(p["bytes"])
        if bins:
            xs = sorted(bins)
            ax[0].plot([x * bin_s for x in xs], [bins[x] * 8 / bin_s / 1e6 for x in xs],
                       color=colours[i], lw=1, label=f"stream {i + 1} delivered")
        tt = [r["t"] for r in log if len(r["streams"]) > i]
        tg = [r["streams"][i]["target_kbps"] / 1000.0 for r in log if len(r["streams"]) > i]
        if tt:
            ax[0].plot(tt, tg, color=colours[i], lw=1, ls="--", label=f"stream {i + 1} target")
    ax[0].set_ylabel("Mbit/s")
    ax[0].legend(fontsize=7, ncol=3, loc="upper right")
    ax[0].set_title("capacity, delivered rate and target per stream")

    for i, st in enumerate(streams):
        rows = [r for r in sinkrows if int(r["port"]) == st["port"]]
        xs = [float(r["time_s"]) + sink_start - start for r in rows]
        ax[1].plot(xs, [float(r["delay_p95_ms"]) for r in rows], color=colours[i], lw=1,
                   label=f"stream {i + 1} one-way p95")
        ax[1].plot(xs, [float(r["delay_p50_ms"]) for r in rows], color=colours[i], lw=1, ls=":",
                   label=f"stream {i + 1} one-way p50")
    # The link's own queueing delay: the largest per 100 ms of delivered uplink packets.
    qbins = {}
    for p in up:
        if p["fate"] == "delivered":
            b = int((float(p["enqueue_unix_s"]) - start) * 10)
            qbins[b] = max(qbins.get(b, 0.0), float(p["queue_delay_ms"]))
    xs = sorted(qbins)
    ax[1].plot([x / 10 for x in xs], [qbins[x] for x in xs], color="k", lw=0.7,
               label="link queueing delay (max per 100 ms)")
    ax[1].set_ylabel("ms")
    ax[1].legend(fontsize=7, ncol=3, loc="upper right")
    ax[1].set_title("one-way delay (camera to sink) and link queueing delay")

    ax[2].plot([r["t"] for r in log], [r["cwnd"] / 1000.0 for r in log], color="C0", label="cwnd")
    ax[2].plot([r["t"] for r in log], [r["bytes_in_flight"] / 1000.0 for r in log], color="C1",
               lw=0.8, label="bytes in flight")
    ax[2].set_ylabel("kB")
    ax[2].set_xlabel("seconds since the sender started")
    ax[2].legend(fontsize=7, loc="upper right")
    ax[2].set_title("sender congestion window")
    ax[2].set_xlim(0, duration)
    fig.tight_layout()
    fig.savefig(png, dpi=90)
    plt.close(fig)


if __name__ == "__main__":
    sys.exit(main())
