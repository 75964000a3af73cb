#!/usr/bin/env python3
"""Summary table, summary.json and plot.png of an end-to-end run folder written by scripts/e2e.py;
with --compare, the viewer figures of several such folders side by side (compare.txt and
compare.json in OUT).

Usage: e2e_report.py RUN_DIR [--no-plot]
       e2e_report.py --compare OUT RUN_DIR...
"""
import json
import math
import os
import re
import sys

from run_folder import (camera_commands, percentile, read_csv, read_kv, renderer_port,
                        sender_commands, sender_log)

DEADLINE_MS = 300.0  # the sink's frame deadline (its default, which scripts/e2e.py keeps)
MODE_TEXT = {"lowdelay": "-lowdelay (the low-delay mode; --specified runs the specified behaviour)",
             "specified": "the specified behaviour (--specified)"}


def fmt(v, form):
    return "-" if v is None else format(v, form)


def number(text):
    """run.txt values as numbers where they are numbers."""
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    if re.fullmatch(r"-?\d+\.\d*(e-?\d+)?|-?\d+e-?\d+", text):
        return float(text)
    return text


def pct(part, whole):
    return 100.0 * part / whole if whole else None


def unwrap(seqs):
    """16-bit sequence numbers in arrival order, unwrapped to increasing integers."""
    out, last = [], None
    for s in seqs:
        if last is None:
            v = s
        else:
            d = (s - (last & 0xFFFF) + 0x8000) % 0x10000 - 0x8000
            v = last + d
        out.append(v)
        last = v if last is None or v > last else last
    return out


def seq_gaps(packets):
    """(arrival unix s, missing count) for each gap in a stream's sequence numbers: the packets
    that never reached the sink, counted at the arrival of the packet after them."""
    rows = sorted(packets, key=lambda p: p[0])
    vals = unwrap([p[1] for p in rows])
    pairs = sorted(zip(vals, [p[0] for p in rows]))
    gaps = []
    for (a, _), (b, t) in zip(pairs, pairs[1:]):
        if b - a > 1:
            gaps.append((t, b - a - 1))
    return gaps


def departure_s(packet):
    """When an uplink packet left the link's bottleneck (unix s): the link emulator's delivery
    time, before the propagation delay."""
    return float(packet["enqueue_unix_s"]) + float(packet["queue_delay_ms"]) / 1000.0


def delivered_bins(packets, start, bin_s):
    """Bytes the link delivered per bin of bin_s seconds since start, each packet in the bin of
    its departure. Binned by the time it entered the queue instead, a burst that the queue takes
    a while to drain lands in one bin and shows above the link's capacity."""
    bins = {}
    for p in packets:
        if p["fate"] == "delivered":
            b = int(math.floor((departure_s(p) - start) / bin_s))
            bins[b] = bins.get(b, 0) + int(p["bytes"])
    return bins


def capacity_bins(intervals, start, bin_s):
    """Bytes the link could have carried per bin of bin_s seconds since start, from its interval
    log (rows of one direction, in order): each row holds the capacity of the period since the
    row before (100 ms before the first), spread over the bins that period overlaps. Rows of an
    unlimited link (capacity -1) add nothing."""
    bins, last = {}, None
    for r in intervals:
        end = float(r["unix_s"])
        begin, last = (end - 0.1 if last is None else last), end
        bytes_per_s = float(r["capacity_kbps"]) * 1000.0 / 8.0
        if bytes_per_s < 0:
            continue
        first = int(math.floor((begin - start) / bin_s))
        for b in range(first, int(math.floor((end - start) / bin_s)) + 1):
            lo, hi = start + b * bin_s, start + (b + 1) * bin_s
            overlap = min(end, hi) - max(begin, lo)
            if overlap > 0:
                bins[b] = bins.get(b, 0.0) + bytes_per_s * overlap
    return bins


def phases_of(info, duration):
    """(start s, end s, label) of each phase between the uplink's scheduled changes."""
    changes = []
    for item in str(info.get("schedule_changes", "")).split(";"):
        if ":" in item:
            t, kv = item.split(":", 1)
            try:
                changes.append((float(t), kv))
            except ValueError:
                pass
    if not changes:
        return []
    cuts = sorted(set([0.0] + [t for t, _ in changes if 0 < t < duration]))
    out = []
    for i, a in enumerate(cuts):
        b = cuts[i + 1] if i + 1 < len(cuts) else duration
        label = ", ".join(kv for t, kv in changes if t <= a and
                          not any(a >= t2 > t for t2, _ in changes)) or "start"
        out.append((a, b, label))
    return out


def viewer_figures(frames):
    """Viewer figures of frame rows (sink_frames.csv)."""
    n = len(frames)
    complete = [f for f in frames if f["complete"] == "1"]
    in_time = sum(1 for f in complete if f["in_time"] == "1")
    delays = [float(f["delay_ms"]) for f in complete]
    return {"frames": n, "complete": len(complete), "in_time": in_time,
            "late": len(complete) - in_time, "incomplete": n - len(complete),
            "decodable": sum(1 for f in frames if f["decodable"] == "1"),
            "in_time_percent": pct(in_time, n),
            "decodable_percent": pct(sum(1 for f in frames if f["decodable"] == "1"), n),
            "frame_delay_p50_ms": percentile(delays, 50),
            "frame_delay_p95_ms": percentile(delays, 95)}


def build(run):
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
    whole = linksum.get("up.utilisation")
    link = {
        "capacity_mbps": (sum(cap) / len(cap) / 1000.0) if limited else None,
        "delivered_mbps": (sum(dlv) / len(dlv) / 1000.0) if dlv else 0.0,
        "utilisation": (sum(dlv) / sum(cap)) if limited and sum(cap) > 0 else None,
        "utilisation_whole_run": float(whole) if whole and float(whole) >= 0 else None,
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
    frame_rows = read_csv(os.path.join(run, "sink_frames.csv"))
    sink_packets = read_csv(os.path.join(run, "sink_packets.csv"))
    # The sender's own report (-commandreport): its last line counts every command it sent.
    reported = sender_commands(os.path.join(run, "sender.out"))
    reported = reported[-1].cameras if reported else []
    streams = []
    for i in range(1, ncam + 1):
        port = renderer_port(i)
        s = sink.get(port, {})
        ssrc = (s.get("ssrc") or "").lower().replace("0x", "")
        cmds = camera_commands(os.path.join(run, f"camera{i}.out"))
        steps = [k for _, k in cmds]
        lost = int(s["lost"]) if s else None
        mine = [p for p in up if p["ssrc"] == ssrc] if ssrc else []
        link_drops = sum(1 for p in mine if p["fate"] in ("queue_drop", "lost"))
        sent = len(mine)
        video = None
        if s and "decoded_fps" in s:
            video = {"decoded_fps": float(s["decoded_fps"]),
                     "frames_lost": int(s["frames_lost"]),
                     "broken_frames": int(s["broken_frames"]),
                     "frame_delay_p50_ms": float(s["frame_delay_p50_ms"]),
                     "frame_delay_p95_ms": float(s["frame_delay_p95_ms"]),
                     "snapshot": s.get("snapshot", "")}
        frames = [f for f in frame_rows if int(f["port"]) == port
                  and start <= float(f["capture_unix_s"] or 0) <= end - DEADLINE_MS / 1000.0]
        viewer = viewer_figures(frames) if frames else None
        # What never reached the sink is either dropped on the link or never sent: the sender's
        # queue discards and the low-delay mode's frame drops.
        discards = max(0, lost - link_drops) if lost is not None else None
        streams.append({
            "stream": i,
            "port": port,
            "ssrc": s.get("ssrc"),
            "commands": len(cmds),
            "commands_per_camera_s": len(cmds) / duration if duration > 0 else None,
            "steps_kbps": steps,
            # Commands the sender reported sending (key frames alone included; the camera may
            # not have taken them all); None without the report.
            "sender_commands": reported[i - 1].commands if i <= len(reported) else None,
            "delivered_kbps": float(s["bitrate_bps"]) / 1000.0 if s else 0.0,
            "packets": int(s["packets"]) if s else 0,
            "delay_p50_ms": float(s["delay_p50_ms"]) if s else None,
            "delay_p95_ms": float(s["delay_p95_ms"]) if s else None,
            "lost": lost,
            "link_drops": link_drops,
            "sender_discards": discards,
            "link_drop_percent": pct(link_drops, sent),
            "sender_discard_percent": pct(discards or 0, (discards or 0) + sent) if s else None,
            "loss_percent": float(s["loss_percent"]) if s and "loss_percent" in s else None,
            "viewer": viewer,
            "video": video,
        })
    total_frames = [f for f in frame_rows
                    if start <= float(f["capture_unix_s"] or 0) <= end - DEADLINE_MS / 1000.0]
    total = viewer_figures(total_frames) if total_frames else None
    phases = []
    by_port = {}
    for p in sink_packets:
        by_port.setdefault(int(p["port"]), []).append(
            (float(p["arrival_unix_s"]), int(p["seq"]), float(p["delay_ms"])))
    gaps = [g for rows in by_port.values() for g in seq_gaps(rows)]
    for a, b, label in phases_of(info, duration):
        t0, t1 = start + a, start + b
        pw = [r for r in intervals if t0 <= float(r["unix_s"]) < t1]
        pcap = [float(r["capacity_kbps"]) for r in pw]
        pdlv = [float(r["delivered_kbps"]) for r in pw]
        owd = [d for rows in by_port.values() for t, _, d in rows if t0 <= t < t1]
        drops = sum(1 for p in up if t0 <= float(p["enqueue_unix_s"]) < t1 and
                    p["fate"] in ("queue_drop", "lost"))
        sent = sum(1 for p in up if t0 <= float(p["enqueue_unix_s"]) < t1)
        missing = sum(n for t, n in gaps if t0 <= t < t1)
        fr = [f for f in total_frames if t0 <= float(f["capture_unix_s"] or 0) < t1]
        phases.append({
            "from_s": a, "to_s": b, "change": label,
            "capacity_mbps": sum(pcap) / len(pcap) / 1000.0 if pcap and min(pcap) >= 0 else None,
            "utilisation": sum(pdlv) / sum(pcap) if pcap and min(pcap) >= 0 and sum(pcap) > 0
            else None,
            "owd_p95_ms": percentile(owd, 95),
            "link_drops": drops,
            "sender_discards": max(0, missing - drops),
            "loss_percent": pct(missing, missing + len(owd)),
            "link_drop_percent": pct(drops, sent),
            "viewer": viewer_figures(fr) if fr else None,
        })
    return {"run": {k: number(v) for k, v in info.items()}, "link": link, "streams": streams,
            "viewer_total": total, "phases": phases,
            "sender": {"status": int(info.get("sender_status", "-1")),
                       "stop_s": float(info.get("sender_stop_s", "nan"))}}


def viewer_line(label, v):
    if not v:
        return f"{label:>6} {'(no frame figures)':>20}"
    return (f"{label:>6} {v['frames']:>7} {fmt(v['in_time_percent'], '>7.1f')} %"
            f" {v['late']:>6} {v['incomplete']:>10} {fmt(v['decodable_percent'], '>8.1f')} %"
            f" {fmt(v['frame_delay_p50_ms'], '>9.0f')} ms {fmt(v['frame_delay_p95_ms'], '>5.0f')} ms")


VIEWER_HEAD = (f"{'stream':>6} {'frames':>7} {'in time':>9} {'late':>6} {'incomplete':>10}"
               f" {'decodable':>10} {'frame delay p50':>15} {'p95':>8}")


def text_of(run, summary):
    info, link, streams = summary["run"], summary["link"], summary["streams"]
    ncam = len(streams)
    lines = []
    lines.append(f"Run {run}: {ncam} camera(s), {float(info.get('duration_s', 0)):.0f} s, uplink"
                 f" {info.get('capacity')}, {info.get('delay_ms')} ms one way, queue"
                 f" {info.get('queue')}, loss {info.get('loss')} (seed {info.get('link_seed')}),"
                 f" ECN {info.get('ecn')}")
    mode = str(info.get("sender_mode", ""))
    lines.append(f"sender: {MODE_TEXT.get(mode, 'options ' + str(info.get('sender_options')))}"
                 f"; command line options: {info.get('sender_options') or 'none'}")
    lines.append("")
    lines.append(f"{'stream':>6} {'prio':>5} {'delivered':>11} {'delay p50':>9} {'p95':>7}"
                 f" {'link drops':>10} {'sender discards':>15}")
    prios = str(info.get("priorities", "")).split()
    for st in streams:
        prio = prios[st["stream"] - 1] if st["stream"] - 1 < len(prios) else "?"
        lines.append(f"{st['stream']:>6} {prio:>5} {st['delivered_kbps']:>6.0f} kb/s"
                     f" {fmt(st['delay_p50_ms'], '>6.1f')} ms {fmt(st['delay_p95_ms'], '>4.0f')} ms"
                     f" {fmt(st['link_drops'], '>4')} {fmt(st['link_drop_percent'], '>4.1f')}%"
                     f" {fmt(st['sender_discards'], '>8')} {fmt(st['sender_discard_percent'], '>5.1f')}%")
    lines.append("(delivered: kbit/s at the sink; delay: camera to sink, one way, per packet; link"
                 " drops: dropped by the bottleneck queue or by random loss, of the packets sent;"
                 " sender discards: packets that never reached the link, the sender's queue"
                 " discards and the low-delay frame drops, of the packets the camera sent)")
    lines.append("")
    lines.append("Bit-rate commands each camera took:")
    lines.append(f"{'stream':>6} {'commands':>8} {'per camera-second':>17}"
                 f"  steps kbit/s (first..last, min-max)")
    for st in streams:
        steps = st["steps_kbps"]
        stext = (f"{steps[0]}..{steps[-1]}, {min(steps)}-{max(steps)}" if steps else "none")
        lines.append(f"{st['stream']:>6} {st['commands']:>8}"
                     f" {fmt(st['commands_per_camera_s'], '>17.2f')}  {stext}")
    if any(st["viewer"] for st in streams):
        lines.append("")
        lines.append(f"What the viewer gets (frames captured until {DEADLINE_MS:.0f} ms before the"
                     f" end; in time = complete within {DEADLINE_MS:.0f} ms of capture; late ="
                     " complete but later; incomplete = a packet never arrived; decodable ="
                     " in time and every frame since the last key frame in time):")
        lines.append(VIEWER_HEAD)
        for st in streams:
            lines.append(viewer_line(str(st["stream"]), st["viewer"]))
        lines.append(viewer_line("all", summary["viewer_total"]))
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
    if summary["phases"]:
        lines.append("")
        lines.append("By phase of the schedule:")
        lines += phase_lines(summary["phases"])
    lines.append("")
    util = link["utilisation"]
    whole = link["utilisation_whole_run"]
    lines.append(f"link (uplink), over the media window: capacity {fmt(link['capacity_mbps'], '.2f')}"
                 f" Mbit/s, delivered {link['delivered_mbps']:.2f} Mbit/s,"
                 f" utilisation {fmt(util and 100 * util, '.1f')} %"
                 f" (link_summary.txt: {fmt(whole and 100 * whole, '.1f')} % over the emulator's"
                 f" whole run, the seconds before the sender starts and after it stops included),"
                 f" queueing delay p50 {fmt(link['qdelay_p50_ms'], '.1f')} ms"
                 f" p95 {fmt(link['qdelay_p95_ms'], '.1f')} ms,"
                 f" queue drops {link['dropped_queue']}, random losses {link['dropped_loss']},"
                 f" CE marks {link['ce_marked']}")
    lines.append(f"link emulator: CPU {fmt(link['emulator_cpu_percent'], '.2f')} % of one core,"
                 f" timer lateness p99 {fmt(link['timer_late_p99_us'], '.0f')} us")
    lines.append(f"sender: exit status {summary['sender']['status']} after SIGTERM,"
                 f" stopped in {summary['sender']['stop_s']:.2f} s")
    return lines


PHASE_HEAD = (f"{'phase':>11} {'uplink':>14} {'capacity':>9} {'util':>5} {'OWD p95':>8}"
              f" {'loss':>6} {'link drops':>10} {'discards':>8} {'in time':>8} {'frame p95':>9}")


def phase_lines(phases, label=""):
    out = [(f"{'mode':>10} " if label else "") + PHASE_HEAD]
    for ph in phases:
        v = ph["viewer"] or {}
        out.append((f"{label:>10} " if label else "") +
                   f"{ph['from_s']:>4.0f}-{ph['to_s']:<4.0f}s {ph['change'][:14]:>14}"
                   f" {fmt(ph['capacity_mbps'], '>5.2f')} Mb {fmt(ph['utilisation'], '>5.2f')}"
                   f" {fmt(ph['owd_p95_ms'], '>5.0f')} ms {fmt(ph['loss_percent'], '>5.2f')}%"
                   f" {ph['link_drops']:>10} {ph['sender_discards']:>8}"
                   f" {fmt(v.get('in_time_percent'), '>6.1f')} % {fmt(v.get('frame_delay_p95_ms'), '>6.0f')} ms")
    return out


def report(run, plot):
    summary = build(run)
    with open(os.path.join(run, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
    lines = text_of(run, summary)
    if plot:
        png = os.path.join(run, "plot.png")
        try:
            make_plot(run, png, summary)
            lines.append(f"plot: {png}")
        except Exception as e:  # the figures above stay useful without the plot
            lines.append(f"plot: not written ({e})")
    text = "\n".join(lines)
    with open(os.path.join(run, "summary.txt"), "w") as f:
        f.write(text + "\n")
    print(text)
    return 0


def compare(out, runs):
    """The viewer figures of runs of different modes, side by side."""
    rows, phases, data = [], [], []
    for run in runs:
        path = os.path.join(run, "summary.json")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            s = json.load(f)
        mode = str(s["run"].get("sender_mode", os.path.basename(run)))
        data.append({"mode": mode, "run": run, "viewer_total": s["viewer_total"],
                     "streams": [{"stream": st["stream"], "viewer": st["viewer"],
                                  "delay_p95_ms": st["delay_p95_ms"],
                                  "link_drops": st["link_drops"],
                                  "sender_discards": st["sender_discards"]}
                                 for st in s["streams"]],
                     "utilisation": s["link"]["utilisation"], "phases": s["phases"]})
        for st in s["streams"]:
            rows.append(f"{mode:>10} " + viewer_line(str(st["stream"]), st["viewer"]) +
                        f" {fmt(st['delay_p95_ms'], '>8.0f')} ms {st['link_drops']:>6}"
                        f" {fmt(st['sender_discards'], '>8')}")
        rows.append(f"{mode:>10} " + viewer_line("all", s["viewer_total"]) +
                    f" {'':>11} {'':>6} {'':>8}  utilisation"
                    f" {fmt(s['link']['utilisation'], '.2f')}")
        if s["phases"]:
            phases += phase_lines(s["phases"], mode)[0 if not phases else 1:]
    lines = ["Both modes, one after the other on the same link settings:", "",
             f"{'mode':>10} " + VIEWER_HEAD + f" {'OWD p95':>11} {'drops':>6} {'discards':>8}"]
    lines += rows
    if phases:
        lines += ["", "By phase of the schedule:"] + phases
    text = "\n".join(lines)
    with open(os.path.join(out, "compare.txt"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(out, "compare.json"), "w") as f:
        json.dump(data, f, indent=1)
    print("")
    print(text)
    return 0


PLOT_BIN_S = 0.5  # the delivered rate's bins
PLOT_FONTS = {"font.size": 10, "legend.fontsize": 9, "axes.titlesize": 11,
              "axes.labelsize": 10}


def plot_layout(plt, ncam):
    """The figure and its axes: the rate, one small panel per camera's commands (a shared panel
    tangles six step lines), delay, losses, window, and the frame delay distribution."""
    heights = [2.2] + [0.75 if ncam <= 2 else 0.6] * ncam + [2.0, 1.5, 1.3, 1.9]
    fig = plt.figure(figsize=(13, sum(heights) + 0.8), layout="constrained")
    grid = fig.add_gridspec(len(heights), 1, height_ratios=heights)
    rate = fig.add_subplot(grid[0])
    cams = [fig.add_subplot(grid[1 + k], sharex=rate) for k in range(ncam)]
    for a in cams[1:]:
        a.sharey(cams[0])
    rest = [fig.add_subplot(grid[1 + ncam + k], sharex=rate) for k in range(3)]
    return fig, rate, cams, rest, fig.add_subplot(grid[-1])


def plot_rates(a, streams, intervals, up, start, colours, legend):
    """The link's capacity over the stack of each stream's delivered rate, both in the same bins
    (a packet in the bin of its departure from the link), so that the stack stays under it."""
    per = []
    for st in streams:
        ssrc = (st["ssrc"] or "").lower().replace("0x", "")
        per.append(delivered_bins([p for p in up if p["ssrc"] == ssrc], start, PLOT_BIN_S)
                   if ssrc else {})
    used = [b for bins in per for b in bins]
    if used:
        xs = list(range(max(0, min(used)), max(used) + 2))
        ys = [[bins.get(x, 0) * 8 / PLOT_BIN_S / 1e6 for x in xs] for bins in per]
        a.stackplot([x * PLOT_BIN_S for x in xs], ys, step="post", colors=colours[:len(per)],
                    alpha=0.75, labels=[f"stream {st['stream']}" for st in streams])
    cap = capacity_bins(intervals, start, PLOT_BIN_S)
    if cap and all(float(r["capacity_kbps"]) >= 0 for r in intervals):
        xs = [x for x in sorted(cap) if x >= 0] or [0]
        mbps = [cap.get(x, 0) * 8 / PLOT_BIN_S / 1e6 for x in xs + xs[-1:]]
        a.step([x * PLOT_BIN_S for x in xs] + [(xs[-1] + 1) * PLOT_BIN_S], mbps, where="post",
               color="k", lw=1.4, label="capacity")
    a.set_ylabel("Mbit/s")
    a.legend(**legend)
    a.set_title(f"link capacity and the rate it delivered, stacked by stream"
                f" ({PLOT_BIN_S * 1000:.0f} ms bins, by the time a packet left the link)")


def plot_commands(cams, run, streams, log, start, duration, colours, legend, prios):
    """Each camera's commanded step (solid) and the controller's target for it (dashed)."""
    for i, (a, st) in enumerate(zip(cams, streams)):
        cmds = camera_commands(os.path.join(run, f"camera{i + 1}.out"))
        if cmds:
            xs = [c[0] - start for c in cmds] + [duration]
            ys = [c[1] / 1000.0 for c in cmds] + [cmds[-1][1] / 1000.0]
            a.step(xs, ys, where="post", color=colours[i], lw=1.4, label="commanded step")
        if log:
            a.plot([r["t"] for r in log],
                   [r["streams"][i]["target_kbps"] / 1000.0 if i < len(r["streams"]) else None
                    for r in log], color=colours[i], lw=0.9, ls="--", alpha=0.8,
                   label="controller's target")
        prio = prios[i] if i < len(prios) else "?"
        a.set_ylabel(f"cam {i + 1}\nprio {prio}", rotation=0, ha="right", va="center")
        a.grid(axis="y", lw=0.4, alpha=0.5)
        if i + 1 < len(cams):
            a.tick_params(labelbottom=False)
    if cams:
        cams[0].set_ylim(bottom=0)
        cams[0].legend(**legend)
        cams[0].set_title("bit rate commanded to each camera, and the controller's target"
                          " (Mbit/s)")


def make_plot(run, png, summary):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    with plt.rc_context(PLOT_FONTS):
        fig = draw_plot(plt, run, summary)
        fig.savefig(png, dpi=90)
    plt.close(fig)


def draw_plot(plt, run, summary):
    info = read_kv(os.path.join(run, "run.txt"))
    start = float(info.get("start_unix_s", "0"))
    duration = float(info.get("duration_s", "0"))
    streams = summary["streams"]
    log = sender_log(os.path.join(run, "sender.out"))
    sinkrows = read_csv(os.path.join(run, "sink.csv"))
    intervals = [r for r in read_csv(os.path.join(run, "link_intervals.csv")) if r["dir"] == "up"]
    up = [p for p in read_csv(os.path.join(run, "link_packets.csv")) if p["dir"] == "up"]
    frames = read_csv(os.path.join(run, "sink_frames.csv"))
    sink_packets = read_csv(os.path.join(run, "sink_packets.csv"))
    sink_start = float(info.get("sink_start_unix_s", start))
    fig, rate, cams, ax, cdf = plot_layout(plt, len(streams))
    colours = ["C%d" % i for i in range(10)]
    legend = dict(loc="upper left", bbox_to_anchor=(1.01, 1.0), borderaxespad=0)

    plot_rates(rate, streams, intervals, up, start, colours, legend)
    plot_commands(cams, run, streams, log, start, duration, colours, legend,
                  str(info.get("priorities", "")).split())

    # Delay: one-way p95 per stream, the sender's queue (largest stream), the link's queue.
    for i, st in enumerate(streams):
        rows = [r for r in sinkrows if int(r["port"]) == st["port"]]
        xs = [float(r["time_s"]) + sink_start - start for r in rows]
        ax[0].plot(xs, [float(r["delay_p95_ms"]) for r in rows], color=colours[i], lw=1,
                   label=f"stream {i + 1} one-way p95")
    if log:
        ax[0].plot([r["t"] for r in log],
                   [max([s["queue_delay_s"] for s in r["streams"]] or [0]) * 1000 for r in log],
                   color="0.3", lw=0.8, ls="--", label="sender queue (largest)")
    qbins = {}
    for p in up:
        if p["fate"] == "delivered":
            b = int((float(p["enqueue_unix_s"]) - start) * 10)
            qbins[b] = max(qbins.get(b, 0.0), float(p["queue_delay_ms"]))
    xs = sorted(qbins)
    ax[0].plot([x / 10 for x in xs], [qbins[x] for x in xs], color="k", lw=0.6,
               label="link queue (max per 100 ms)")
    ax[0].axhline(DEADLINE_MS, color="r", lw=0.6, ls=":", label=f"{DEADLINE_MS:.0f} ms")
    ax[0].set_ylabel("ms")
    ax[0].legend(**legend)
    ax[0].set_title("delay: camera to sink (p95 per second), sender queue, link queue")

    # What was lost, per second: on the link, in the sender, and frames that came late.
    per = {"link drops (packets)": {}, "sender discards (packets)": {}, "late frames": {}}
    for p in up:
        if p["fate"] in ("queue_drop", "lost"):
            b = int(float(p["enqueue_unix_s"]) - start)
            per["link drops (packets)"][b] = per["link drops (packets)"].get(b, 0) + 1
    by_port = {}
    for p in sink_packets:
        by_port.setdefault(int(p["port"]), []).append(
            (float(p["arrival_unix_s"]), int(p["seq"])))
    missing = {}
    for rows in by_port.values():
        for tt, n in seq_gaps(rows):
            b = int(tt - start)
            missing[b] = missing.get(b, 0) + n
    for b, n in missing.items():
        d = n - per["link drops (packets)"].get(b, 0)
        if d > 0:
            per["sender discards (packets)"][b] = d
    for f in frames:
        if f["complete"] == "1" and f["in_time"] != "1":
            b = int(float(f["capture_unix_s"]) - start)
            per["late frames"][b] = per["late frames"].get(b, 0) + 1
    for (name, bins), c in zip(per.items(), ["C3", "C1", "C4"]):
        if bins:
            xs = list(range(0, int(duration) + 1))
            ax[1].step(xs, [bins.get(x, 0) for x in xs], where="post", color=c, lw=1, label=name)
    ax[1].set_ylabel("per second")
    ax[1].legend(**legend)
    ax[1].set_title("losses: link drops, sender discards, late frames")

    ax[2].plot([r["t"] for r in log], [r["cwnd"] / 1000.0 for r in log], color="C0", label="cwnd")
    ax[2].plot([r["t"] for r in log], [r["bytes_in_flight"] / 1000.0 for r in log], color="C1",
               lw=0.8, label="bytes in flight")
    ax[2].set_ylabel("kB")
    ax[2].set_xlabel("seconds since the sender started")
    ax[2].legend(**legend)
    ax[2].set_title("sender congestion window")
    ax[2].set_xlim(0, duration)

    video = bool(sinkrows) and "decoded_frames" in sinkrows[0]
    if video:
        # Real video: the decoder's pictures per second, the broken ones, and the picture delay.
        for i, st in enumerate(streams):
            rows = [r for r in sinkrows if int(r["port"]) == st["port"]]
            xs = [float(r["time_s"]) + sink_start - start for r in rows]
            cdf.plot(xs, [float(r["decoded_frames"]) for r in rows], color=colours[i], lw=1,
                     label=f"stream {i + 1} decoded fps")
            cdf.plot(xs, [float(r["broken_frames"]) for r in rows], color=colours[i], lw=0,
                     marker="x", ms=4, label=f"stream {i + 1} broken pictures")
            ax[0].plot(xs, [float(r["frame_delay_p95_ms"]) for r in rows], color=colours[i],
                       lw=1, ls="-.", label=f"stream {i + 1} picture delay p95")
        ax[0].legend(**legend)
        cdf.set_xlim(0, duration)
        cdf.set_xlabel("seconds since the sender started")
        cdf.set_ylabel("per second")
        cdf.set_title("decoded pictures and broken pictures")
        cdf.legend(**legend)
    # The distribution of frame delay (capture to last packet, complete frames).
    for i, st in enumerate(streams):
        d = sorted(float(f["delay_ms"]) for f in frames
                   if int(f["port"]) == st["port"] and f["complete"] == "1")
        if d:
            cdf.plot(d, [(k + 1) / len(d) for k in range(len(d))], color=colours[i], lw=1,
                     label=f"stream {i + 1}")
    if not video:
        cdf.axvline(DEADLINE_MS, color="r", lw=0.6, ls=":")
        cdf.set_xlabel("frame delay, capture to last packet (ms)")
        cdf.set_ylabel("share of complete frames")
        cdf.set_title("frame delay distribution")
        cdf.legend(**legend)
    return fig


def main():
    argv = sys.argv[1:]
    if argv[:1] == ["--compare"] and len(argv) >= 3:
        return compare(argv[1], argv[2:])
    args = [a for a in argv if not a.startswith("--")]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    return report(args[0], "--no-plot" not in argv)


if __name__ == "__main__":
    sys.exit(main())
