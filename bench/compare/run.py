#!/usr/bin/python3
"""Our uplink beside SRT, RIST and WebRTC: the same emulated cameras over the same emulated link,
one transport after the other, and the viewer's figures of each side by side in one table per
link case (a capacity step, the step with random loss, a recorded trace).

Run as root (network namespaces, TUN devices): /usr/bin/python3 bench/compare/run.py [options]
See bench/compare/README.md for what is measured and the caveats.
"""
import argparse
import base64
import collections
import datetime
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import e2e  # noqa: E402
from e2e import (Chain, Interrupted, camera_ip, camera_port, read_text, ssrc_of,  # noqa: E402
                 wait_for)
from run_folder import camera_commands, net, percentile, read_csv  # noqa: E402

NET = net()
SRT_BASE_PORT = 31000  # SRT connection k listens at SRT_BASE_PORT + 2k in the receiver namespace
RIST_BASE_PORT = 32000  # the same for RIST (main profile: one even port per connection)

# Every transport of the table. "tool" names the Debian package whose programs a row needs.
MODES = [
    {"name": "ours", "label": "ours, default", "kind": "ours", "opts": []},
    {"name": "ours-lowdelay", "label": "ours, -lowdelay", "kind": "ours", "opts": ["-lowdelay"]},
    {"name": "srt-120", "label": "SRT, latency 120 ms", "kind": "srt", "ms": 120},
    {"name": "srt-500", "label": "SRT, latency 500 ms", "kind": "srt", "ms": 500},
    {"name": "rist-120", "label": "RIST main, buffer 120 ms", "kind": "rist", "ms": 120},
    {"name": "rist-500", "label": "RIST main, buffer 500 ms", "kind": "rist", "ms": 500},
    {"name": "webrtc", "label": "WebRTC, libwebrtc", "kind": "webrtc"},
]
TOOLS = {"srt": ("srt-tools", ["srt-live-transmit"]),
         "rist": ("rist-tools", ["ristsender", "ristreceiver"])}
WEBRTC_DIR = os.path.join(HERE, "webrtc")  # the peers and the npm package they run on
NODE = "/usr/bin/node"
WEBRTC_SIZE = (1280, 720)  # the synthetic cameras' picture size
LINK_INTERVAL_S = 0.1  # the link's interval log


class Failure(Exception):
    pass


def interrupted(signum, frame):
    raise Interrupted()


def watch_signals():
    # Chain.close puts the default handlers back; every mode's run sets these again.
    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGTERM, interrupted)


def parse_bps(text):
    m = re.fullmatch(r"([0-9]+(?:[.][0-9]+)?)([kKmM]?)", text)
    if not m:
        raise argparse.ArgumentTypeError(f"not a rate: {text}")
    return float(m.group(1)) * {"": 1, "k": 1e3, "m": 1e6}[m.group(2).lower()]


def parse_case(text, p):
    """A link case from its words: the step alone, with random loss, or a trace."""
    case = {"words": text, "loss": None, "trace": None}
    for word in [w.strip() for w in text.split(",") if w.strip()]:
        key, _, value = word.partition("=")
        if key == "step" and not value:
            continue
        if key == "loss" and re.fullmatch(r"[0-9.]+%?", value):
            case["loss"] = value
        elif key == "trace" and value:
            if not os.path.isfile(value):
                p.error(f"--case: no trace file {value}")
            case["trace"] = os.path.abspath(value)
        else:
            p.error(f"--case: unknown word {word}")
    capacity = f"trace {os.path.basename(case['trace'])}" if case["trace"] else "capacity step"
    case["title"] = capacity + (f", {case['loss']} random loss on the uplink" if case["loss"]
                                else "")
    return case


def options(argv):
    p = argparse.ArgumentParser(
        description="Carries the same emulated cameras over the same emulated link with our "
        "sender/receiver, with SRT and with RIST, and prints the viewer's figures per phase.")
    p.add_argument("--phase-seconds", type=float, default=20, help="length of each phase (20)")
    p.add_argument("--rates", default="3M,1M,4M",
                   help="uplink capacity of each phase, comma-separated (3M,1M,4M)")
    p.add_argument("--delay", type=int, default=20, help="one-way delay each way, ms (20)")
    p.add_argument("--queue", default="300ms", help="uplink drop-tail limit (300ms)")
    p.add_argument("--prio", default="1.0,0.5",
                   help="one priority per camera; their number is the number of cameras (1.0,0.5)")
    p.add_argument("--deadline-ms", type=float, default=300,
                   help="a frame is in time when complete at most this long after capture (300)")
    p.add_argument("--fixed-kbps", default="ours",
                   help="the cameras' fixed rates for SRT and RIST, comma-separated kbit/s, or "
                   "'ours': what our default mode commanded each camera on average over the run "
                   "(1024 each when that mode is not run) (ours)")
    p.add_argument("--modes", default=",".join(m["name"] for m in MODES),
                   help="rows to run, comma-separated (default: all of "
                   + ", ".join(m["name"] for m in MODES) + ")")
    p.add_argument("--out", default="", help="run folder (default runs/compare-STAMP-PID)")
    p.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"),
                   help="Markdown file for the table, '-' for none (bench/compare/RESULTS.md)")
    p.add_argument("--case", action="append", default=[], metavar="CASE",
                   help="a link case; repeat for several, each with its own table: 'step' (the "
                   "--rates steps), words loss=1%% (random loss on the uplink) and trace=FILE "
                   "(uplink capacity from a trace instead of the steps; --rates then only gives "
                   "the number of phases), joined by commas, e.g. step,loss=1%% (step)")
    p.add_argument("--no-install", action="store_true",
                   help="do not apt-get install srt-tools or rist-tools, nor npm install the "
                   "WebRTC package, when missing")
    p.add_argument("--seed", default="1", help="seed of the link emulator (1)")
    o = p.parse_args(argv)
    o.cases = [parse_case(c, p) for c in (o.case or ["step"])]
    o.rates_bps = [parse_bps(r) for r in o.rates.split(",")]
    o.prios = o.prio.split(",")
    if not 1 <= len(o.prios) <= 6:
        p.error("--prio: 1 to 6 cameras")
    names = [m["name"] for m in MODES]
    o.modes = [m.strip() for m in o.modes.split(",") if m.strip()]
    for m in o.modes:
        if m not in names:
            p.error(f"--modes: unknown mode {m}")
    if o.fixed_kbps != "ours":
        o.fixed = [int(x) for x in o.fixed_kbps.split(",")]
        if len(o.fixed) != len(o.prios):
            p.error("--fixed-kbps: one rate per camera")
    if o.phase_seconds <= 0:
        p.error("--phase-seconds must be positive")
    return o


def sender_has_lowdelay(sender):
    """True when the sender's -help text lists -lowdelay (a sender without the extended text
    answers -help with an unknown option)."""
    try:
        r = subprocess.run([sender, "-help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=10)
    except subprocess.TimeoutExpired:
        return False
    return "-lowdelay" in r.stdout.decode(errors="replace")


def ensure_tools(kind, install):
    """None when the programs of SRT or RIST are there (installed on the way if need be), else
    why not."""
    package, names = TOOLS[kind]
    if all(shutil.which(n) for n in names):
        return None
    if install:
        print(f"compare: installing {package} ...", file=sys.stderr, flush=True)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        cmd = ["apt-get", "install", "-y", "-q", package]
        if subprocess.call(cmd, env=env, stdout=subprocess.DEVNULL) != 0:
            subprocess.call(["apt-get", "update", "-q"], env=env, stdout=subprocess.DEVNULL)
            subprocess.call(cmd, env=env, stdout=subprocess.DEVNULL)
    if all(shutil.which(n) for n in names):
        return None
    return f"{package} is not installed" + ("" if install else " (--no-install)")


def ensure_webrtc(install):
    """None when the WebRTC package is installed in bench/compare/webrtc (npm install on the way
    if need be, at the version package.json pins), else why not."""
    ready = lambda: os.path.isdir(os.path.join(WEBRTC_DIR, "node_modules", "@roamhq", "wrtc"))
    if not os.access(NODE, os.X_OK):
        return f"no {NODE} (Debian's nodejs and npm)"
    if not ready() and install:
        print("compare: npm install in bench/compare/webrtc ...", file=sys.stderr, flush=True)
        subprocess.call(["npm", "install", "--no-audit", "--no-fund"], cwd=WEBRTC_DIR,
                        stdout=subprocess.DEVNULL)
    if ready():
        return None
    return "the npm package @roamhq/wrtc is not installed" + ("" if install else " (--no-install)")


def start_webrtc(o, chain):
    """The two peers: the receiving one first, then the sending one; they exchange their
    descriptions through files in the run folder. Returns once pictures of every stream have
    been decoded, so that the phases time the media, not the set-up."""
    ncam, out = len(o.prios), chain.out
    size = ["--width", str(WEBRTC_SIZE[0]), "--height", str(WEBRTC_SIZE[1])]
    peer = os.path.join(WEBRTC_DIR, "peer.js")
    chain.start("peer-recv", [NODE, peer, "receive", "--addr", NET["RECEIVER_IP"], "--dir", out]
                + size, chain.ns_r)
    chain.start("peer-send", [NODE, peer, "send", "--addr", NET["SENDER_IP"], "--dir", out,
                              "--streams", str(ncam)] + size, chain.ns_s)
    names = ["peer-recv", "peer-send"]

    def flowing():
        streams = {r["stream"] for r in read_csv(os.path.join(out, "decoded.csv"))}
        return len(streams) == ncam or any(chain.procs[x].poll() is not None for x in names)
    if not wait_for(flowing, tries=400) or len(
            {r["stream"] for r in read_csv(os.path.join(out, "decoded.csv"))}) != ncam:
        raise Failure("no decoded pictures of every stream: "
                      + read_text(os.path.join(out, "peer-send.err"))[-300:]
                      + read_text(os.path.join(out, "peer-recv.err"))[-300:])
    return names


def viewer_port(k):
    return int(NET["RENDERER_BASE_PORT"]) + 2 * (k - 1)


def link_control(path, line):
    fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    try:
        os.write(fd, (line + "\n").encode())
    finally:
        os.close(fd)


def sink_progress(chain):
    """The stream sink's latest line, shortened to rate and delay per stream."""
    text = read_text(os.path.join(chain.out, "sink.out")).splitlines()
    line = next((x for x in reversed(text) if x.startswith("t=")), "")
    parts = []
    for group in line.split("|")[1:]:
        w = dict(x.split("=", 1) for x in group.split()[1:] if "=" in x)
        parts.append(f"{group.split()[0]} {w.get('kbps', '?')} kbit/s p95 {w.get('p95', '?')} ms"
                     f" lost {w.get('lost', '?')}")
    return "; ".join(parts) or "no media yet"


def start_transport(mode, o, prog, chain, fixed):
    """The receiving side, the cameras and the sending side of one mode; returns the names of
    the programs that make up the transport (the ones that must not end before the run does)."""
    ncam, out = len(o.prios), chain.out
    file = lambda name: os.path.join(out, name)
    kind, names = mode["kind"], []
    if kind == "webrtc":
        return start_webrtc(o, chain)
    flow = lambda k: (SRT_BASE_PORT if kind == "srt" else RIST_BASE_PORT) + 2 * (k - 1)
    for k in range(1, ncam + 1):
        if kind == "ours" and k > 1:
            break
        if kind == "ours":
            cmd = [prog["receiver"], NET["SENDER_IP"], NET["FLOW_PORT"]]
        elif kind == "srt":
            cmd = ["srt-live-transmit", "-s", "100", "-pf", "csv", "-f",
                   "-statsout", file(f"srt_rx{k}.csv"),
                   f"srt://:{flow(k)}?mode=listener&latency={mode['ms']}",
                   f"udp://127.0.0.1:{viewer_port(k)}"]
        else:
            cmd = ["ristreceiver", "-p", "1", "-b", str(mode["ms"]), "-S", "1000",
                   "-i", f"rist://@0.0.0.0:{flow(k)}", "-o", f"udp://127.0.0.1:{viewer_port(k)}"]
        name = "receiver" if kind == "ours" else f"rx{k}"
        chain.start(name, cmd, chain.ns_r)
        names.append(name)

    # SRT and RIST listen for the cameras before those start; our sender asks the cameras for
    # their rate itself and starts after them, as it does in the main job.
    if kind != "ours":
        for k in range(1, ncam + 1):
            if kind == "srt":
                cmd = ["srt-live-transmit", "-s", "100", "-pf", "csv", "-f",
                       "-statsout", file(f"srt_tx{k}.csv"), f"udp://:{camera_port(k)}",
                       f"srt://{NET['RECEIVER_IP']}:{flow(k)}?latency={mode['ms']}"]
            else:
                cmd = ["ristsender", "-p", "1", "-b", str(mode["ms"]), "-S", "1000",
                       "-i", f"udp://@0.0.0.0:{camera_port(k)}",
                       "-o", f"rist://{NET['RECEIVER_IP']}:{flow(k)}"]
            chain.start(f"tx{k}", cmd, chain.ns_s)
            names.append(f"tx{k}")
        time.sleep(1.0)  # handshakes over the 2 x 20 ms link

    for k in range(1, ncam + 1):
        cmd = [prog["camera"], "--addr", camera_ip(k), "--dest",
               f"{NET['SENDER_IP']}:{camera_port(k)}", "--ssrc", ssrc_of(k), "--seed", str(k)]
        # A camera that nobody commands keeps the rate it started with.
        cmd += ["--auth", "@" + file("auth")] if kind == "ours" else ["--rate", str(fixed[k - 1])]
        chain.start(f"camera{k}", cmd, chain.ns_s)
    for k in range(1, ncam + 1):
        started = lambda: re.search("^start ", read_text(file(f"camera{k}.out")), re.M)
        if not wait_for(started):
            raise Failure(f"camera {k} did not start: {read_text(file(f'camera{k}.err'))}")

    if kind == "ours":
        args = list(mode["opts"]) + ["@" + file("auth"), str(ncam), NET["RECEIVER_IP"],
                                     NET["FLOW_PORT"]]
        for k in range(1, ncam + 1):
            args += [camera_ip(k), str(camera_port(k)), ssrc_of(k), o.prios[k - 1]]
        with open(file("sender.cmd"), "w") as f:
            f.write("brenso_sender " + " ".join(args) + "\n")
        chain.start("sender", [prog["sender"]] + args, chain.ns_s)
        names.append("sender")
    return names


def run_mode(mode, o, case, prog, out, fixed):
    """One row group of the table: a fresh pair of namespaces and a fresh link, the phases,
    then everything stopped and removed. Returns (phase start unix s, notes)."""
    os.makedirs(out, exist_ok=True)
    chain = Chain(out)
    file = lambda name: os.path.join(out, name)
    notes = []
    try:
        watch_signals()
        ncam, n, P = len(o.prios), len(o.rates_bps), o.phase_seconds
        if mode["kind"] == "ours":
            os.umask(0o077)
            with open(file("auth"), "w") as f:
                secret = f"compare:{random.randrange(1 << 30)}"
                f.write(base64.b64encode(secret.encode()).decode())
            os.umask(0o022)
        if not chain.create(ncam):
            raise Failure("cannot create the namespaces")
        os.mkfifo(file("link.ctl"))
        capacity = f"trace={case['trace']}" if case["trace"] else f"rate={o.rates_bps[0]:.0f}"
        loss = f" loss={case['loss']}" if case["loss"] else ""
        link_args = ["--up", f"{capacity} queue={o.queue} delay={o.delay}ms{loss}",
                     "--down", f"rate=inf queue=1MB delay={o.delay}ms", "--seed", o.seed,
                     "--control", file("link.ctl"), "--interval-log", file("link_intervals.csv"),
                     "--interval-ms", str(int(LINK_INTERVAL_S * 1000)),
                     "--summary", file("link_summary.txt")]
        if not chain.link_up(prog["link"], link_args):
            raise Failure("cannot start the link emulator")
        if mode["kind"] != "webrtc":  # the WebRTC peers decode and record the pictures
            start_viewer(chain, prog["sink"], ncam)
        transport = start_transport(mode, o, prog, chain, fixed)

        t0 = time.time()
        for k in range(n):
            if k and not case["trace"]:
                link_control(file("link.ctl"), f"up rate={o.rates_bps[k]:.0f}")
            end = t0 + (k + 1) * P
            while time.time() < end:
                dead = [x for x in transport if chain.procs[x].poll() is not None]
                if dead:
                    break
                time.sleep(min(0.25, max(0.0, end - time.time())))
            what = "trace" if case["trace"] else f"{o.rates_bps[k] / 1e6:g} Mbit/s"
            done = "" if mode["kind"] == "webrtc" else f": {sink_progress(chain)}"
            print(f"compare: [{mode['name']}] phase {k + 1}/{n} ({what}) done{done}",
                  file=sys.stderr, flush=True)
            if dead:
                for x in dead:
                    status = chain.procs[x].returncode
                    tail = read_text(file(f"{x}.err")).strip().splitlines()[-1:]
                    notes.append(f"{x} ended early (status {status}) in phase {k + 1}"
                                 + (f": {tail[0][:160]}" if tail else ""))
                break

        return t0, notes, stop_in_order(chain, transport, ncam)
    finally:
        chain.close()


def start_viewer(chain, sink, ncam):
    """stream_sink on the viewer ports and the packet recorder beside it."""
    file = lambda name: os.path.join(chain.out, name)
    chain.start("sink", [sink, "--base-port", NET["RENDERER_BASE_PORT"],
                         "--count", str(ncam), "--csv", file("sink.csv"),
                         "--summary-csv", file("sink_summary.csv")], chain.ns_r)
    chain.start("recorder", [sys.executable, os.path.join(HERE, "recorder.py"),
                             file("packets.csv")] + [str(viewer_port(k))
                                                     for k in range(1, ncam + 1)], chain.ns_r)
    if not wait_for(lambda: os.path.exists(file("packets.csv"))):
        raise Failure("the packet recorder did not start: " + read_text(file("recorder.err")))


def stop_in_order(chain, transport, ncam):
    """Stops one mode's programs as a site would: the sending side first (SIGTERM; brenso_sender
    ends with status 1 when a camera stops answering its commands, so the cameras must outlive
    it), then the receiving side once what is on the link has arrived, then the cameras and the
    sinks. Returns brenso_sender's exit status (None when the mode has none)."""
    senders = [x for x in transport if x in ("sender", "peer-send") or x.startswith("tx")]
    status = None
    for name in senders:
        code = chain.stop(name, timeout=5)
        if name == "sender":
            status = code
    time.sleep(0.5)  # a full 300 ms queue and the path
    for name in transport:
        if name not in senders:
            chain.stop(name, timeout=5)
    for k in range(1, ncam + 1):
        chain.stop(f"camera{k}")
    for name in ("sink", "recorder", "link"):
        chain.stop(name)
    return status


def sender_failure(status):
    """Why a mode's run failed by its sender's exit status, or None: brenso_sender ends with 0
    on SIGTERM, anything else (an early end, a camera it could not command) fails the run."""
    if status is None or status == 0:
        return None
    return f"brenso_sender exited with status {status} (0 expected after SIGTERM)"


# --- figures ---------------------------------------------------------------------------------

def unwrap(packets):
    """The 16-bit sequence numbers of one stream made monotonic (in arrival order)."""
    last = None
    for p in packets:
        s = p["seq"]
        if last is None:
            u = s
        else:
            d = (s - last) & 0xFFFF
            u = last + (d if d < 0x8000 else d - 0x10000)
        p["useq"] = u
        last = u if last is None or u > last else last


def read_packets(path):
    streams = {}
    for r in read_csv(path):
        p = {k: int(v) for k, v in r.items()}
        streams.setdefault(p["port"], []).append(p)
    for packets in streams.values():
        packets.sort(key=lambda p: p["arrival_ns"])
        unwrap(packets)
    return streams


def spread(items, time_of, count_between):
    """For consecutive known items a and b, yields the times of the count_between(a, b) unknown
    items between them, spaced evenly: lost packets and lost frames get a time this way."""
    for a, b in zip(items, items[1:]):
        gap = count_between(a, b)
        ta, tb = time_of(a), time_of(b)
        for j in range(1, gap + 1):
            yield ta + (tb - ta) * j / (gap + 1)


def analyse(out, t0, o, case):
    """Per phase and over the whole run: the viewer's figures (from the per-packet record) and the
    link's use (from its interval log)."""
    n, P, D_us = len(o.rates_bps), o.phase_seconds, o.deadline_ms * 1000
    phase_of = lambda t: int((t - t0) // P) if t0 <= t < t0 + n * P else None
    acc = [{"rx": 0, "lost": 0, "delays": [], "bytes": 0, "frames": 0, "complete": 0,
            "in_time": 0, "frame_delays": []} for _ in range(n)]
    for packets in read_packets(os.path.join(out, "packets.csv")).values():
        for p in packets:
            k = phase_of(p["arrival_ns"] / 1e9)
            if k is not None:
                acc[k]["bytes"] += p["bytes"]
        unique = sorted({p["useq"]: p for p in packets}.values(), key=lambda p: p["useq"])
        for p in unique:
            k = phase_of(p["send_us"] / 1e6)
            if k is not None:
                acc[k]["rx"] += 1
                acc[k]["delays"].append((p["arrival_ns"] / 1e3 - p["send_us"]) / 1e3)
        for t in spread(unique, lambda p: p["send_us"] / 1e6, lambda a, b: b["useq"] - a["useq"] - 1):
            k = phase_of(t)
            if k is not None:
                acc[k]["lost"] += 1
        frames = {}
        for p in unique:
            f = frames.setdefault(p["frame"], {"frame": p["frame"], "idx": set(),
                                               "count": p["count"], "capture": p["send_us"],
                                               "last": 0})
            f["idx"].add(p["index"])
            f["capture"] = min(f["capture"], p["send_us"])
            f["last"] = max(f["last"], p["arrival_ns"] / 1e3)
        seen = sorted(frames.values(), key=lambda f: f["frame"])
        for f in seen:
            k = phase_of(f["capture"] / 1e6)
            if k is None:
                continue
            a = acc[k]
            a["frames"] += 1
            if len(f["idx"]) == f["count"]:
                a["complete"] += 1
                delay = f["last"] - f["capture"]
                a["frame_delays"].append(delay / 1e3)
                a["in_time"] += delay <= D_us
        for t in spread(seen, lambda f: f["capture"] / 1e6,
                        lambda a, b: b["frame"] - a["frame"] - 1):
            k = phase_of(t)
            if k is not None:
                acc[k]["frames"] += 1

    return phase_rows(acc, out, t0, o, case)


def phase_rows(acc, out, t0, o, case):
    """The table's figures per phase and over the whole run from the per-phase sums `acc`, with
    the link's use from its interval log. The capacity of a phase is its step rate, or with a
    trace what the link's log says it offered."""
    n, P = len(o.rates_bps), o.phase_seconds
    phase_of = lambda t: int((t - t0) // P) if t0 <= t < t0 + n * P else None
    link = [[0.0, 0.0] for _ in range(n)]  # delivered, capacity (kbit/s x interval)
    for r in read_csv(os.path.join(out, "link_intervals.csv")):
        k = phase_of(float(r["unix_s"]))
        if r["dir"] == "up" and k is not None and float(r["capacity_kbps"]) >= 0:
            link[k][0] += float(r["delivered_kbps"])
            link[k][1] += float(r["capacity_kbps"])
    if case["trace"]:
        capacity = [x[1] * 1e3 * LINK_INTERVAL_S for x in link]
    else:
        capacity = [r * P for r in o.rates_bps]

    def figures(a, capacity_bits, link_pair):
        sent = a["rx"] + a["lost"]
        return {"util": a["bytes"] * 8 / capacity_bits if capacity_bits else None,
                "link": link_pair[0] / link_pair[1] if link_pair[1] else None,
                "p50": percentile(a["delays"], 50), "p95": percentile(a["delays"], 95),
                "loss": a["lost"] / sent if sent else None,
                "in_time": a["in_time"] / a["frames"] if a["frames"] else None,
                "complete": a["complete"] / a["frames"] if a["frames"] else None,
                "fp95": percentile(a["frame_delays"], 95),
                "capacity_mbps": capacity_bits / (P * 1e6)}

    rows = [figures(acc[k], capacity[k], link[k]) for k in range(n)]
    total = {key: ([x for a in acc for x in a[key]] if isinstance(acc[0][key], list)
                   else sum(a[key] for a in acc)) for key in acc[0]}
    rows.append(figures(total, sum(capacity), [sum(x[0] for x in link), sum(x[1] for x in link)]))
    rows[-1]["capacity_mbps"] = sum(capacity) / (n * P * 1e6)
    return rows


def analyse_webrtc(out, t0, o, case):
    """The same figures for the WebRTC peers, from their logs: frames captured (sending peer),
    frames decoded with their stamp read back (receiving peer), and the receiver's RTP
    statistics. A frame counts as complete when it was decoded and in time when that happened at
    most --deadline-ms after capture; the delay columns are capture-to-decode delays of the
    decoded frames (there is no per-packet record); loss and delivered bytes are the receiver's
    RTP counters (packets lost after retransmission, payload plus header bytes)."""
    n, P, D_ms = len(o.rates_bps), o.phase_seconds, o.deadline_ms
    phase_of = lambda t: int((t - t0) // P) if t0 <= t < t0 + n * P else None
    acc = [{"rx": 0, "lost": 0, "delays": [], "bytes": 0, "frames": 0, "complete": 0,
            "in_time": 0, "frame_delays": []} for _ in range(n)]
    for r in read_csv(os.path.join(out, "captured.csv")):
        k = phase_of(int(r["capture_ms"]) / 1e3)
        if k is not None:
            acc[k]["frames"] += 1
    first = {}
    for r in read_csv(os.path.join(out, "decoded.csv")):
        first.setdefault((r["stream"], r["frame"]), r)  # a picture shown again is no new frame
    for r in first.values():
        k = phase_of(int(r["capture_ms"]) / 1e3)
        if k is not None:
            delay = float(r["decode_ms"]) - int(r["capture_ms"])
            a = acc[k]
            a["complete"] += 1
            a["in_time"] += delay <= D_ms
            a["delays"].append(delay)
            a["frame_delays"].append(delay)
    last = {}
    for r in read_csv(os.path.join(out, "recv_stats.csv")):
        counters = [int(r[f] or 0) for f in ("bytes_received", "header_bytes_received",
                                             "packets_received", "packets_lost")]
        before = last.get(r["track"], [0, 0, 0, 0])
        last[r["track"]] = counters
        k = phase_of(int(r["unix_ms"]) / 1e3)
        if k is not None:
            d = [x - y for x, y in zip(counters, before)]
            acc[k]["bytes"] += d[0] + d[1]
            acc[k]["rx"] += d[2]
            acc[k]["lost"] += d[3]
    return phase_rows(acc, out, t0, o, case)


def webrtc_send_rates(out, t0, o):
    """Per stream and phase, the rate each track's encoder produced (media bytes sent, kbit/s,
    from the sending peer's statistics); the last entry of each list is the whole run's. This
    library's statistics carry no target rate, so the sent rate stands for what the cameras of
    the other modes are commanded or fixed at."""
    n, P = len(o.rates_bps), o.phase_seconds
    sent = collections.defaultdict(lambda: [0.0] * n)
    last = {}
    for r in read_csv(os.path.join(out, "send_stats.csv")):
        now = int(r["bytes_sent"] or 0)
        before, last[r["track"]] = last.get(r["track"], 0), now
        k = int((int(r["unix_ms"]) / 1e3 - t0) // P)
        if 0 <= k < n:
            sent[r["track"]][k] += (now - before) * 8 / 1e3 / P
    rates = [sent[t] + [sum(sent[t]) / n] for t in sorted(sent)][:len(o.prios)]
    return rates or [[0.0] * (n + 1)] * len(o.prios)


def webrtc_check(out):
    """The peers' own counts, as a check of the figures."""
    captured = len(read_csv(os.path.join(out, "captured.csv")))
    decoded = read_csv(os.path.join(out, "decoded.csv"))
    unique = len({(r["stream"], r["frame"]) for r in decoded})
    sizes = collections.Counter(f"{r['width']}x{r['height']}" for r in decoded)
    unreadable = re.search(r"([0-9]+) decoded pictures without", read_text(
        os.path.join(out, "peer-recv.err")))
    return (f"{captured} frames captured, {unique} decoded with their stamp read back"
            f" ({len(decoded) - unique} shown again), "
            f"{unreadable.group(1) if unreadable else '?'} decoded without a readable stamp; "
            "decoded sizes " + ", ".join(f"{k} {v}" for k, v in sizes.most_common()))


def commanded_kbps(out, t0, o):
    """Per camera and phase, the time-weighted mean of the rate our sender commanded (the camera
    starts at 1024 kbit/s); the last entry of each camera's list is the whole run's mean."""
    n, P = len(o.rates_bps), o.phase_seconds
    result = []
    for k in range(1, len(o.prios) + 1):
        steps = [(t0 - 1e9, 1024)] + camera_commands(os.path.join(out, f"camera{k}.out"))
        ends = [t for t, _ in steps[1:]] + [float("inf")]

        def mean(a, b):
            return sum(v * max(0.0, min(e, b) - max(t, a))
                       for (t, v), e in zip(steps, ends)) / (b - a)

        result.append([mean(t0 + j * P, t0 + (j + 1) * P) for j in range(n)] +
                      [mean(t0, t0 + n * P)])
    return result


def retransmissions(out, mode, ncam):
    """Packets that SRT, RIST or the WebRTC peer sent again over the whole run, summed over the
    connections or tracks, from the senders' statistics; None when they are not to be found."""
    total, found = 0, False
    for k in range(1, ncam + 1):
        if mode["kind"] == "srt":
            rows = read_csv(os.path.join(out, f"srt_tx{k}.csv"))
            # With -f the counters are totals since the connection began.
            if rows and rows[-1].get("pktRetrans", "").isdigit():
                total += int(rows[-1]["pktRetrans"])
                found = True
        elif mode["kind"] == "rist":
            # Cumulative counters do not exist here: every stats line counts its own interval.
            for m in re.finditer(r'"retransmitted":\s*([0-9]+)', read_text(
                    os.path.join(out, f"tx{k}.err"))):
                total += int(m.group(1))
                found = True
    if mode["kind"] == "webrtc":
        last = {}
        for r in read_csv(os.path.join(out, "send_stats.csv")):
            if r["retransmitted_packets"].isdigit():
                last[r["track"]] = int(r["retransmitted_packets"])
        return sum(last.values()) if last else None
    return total if found else None


def sink_check(out, ncam):
    """stream_sink's own totals beside the recorder's, as a check of the recorder."""
    rows = read_csv(os.path.join(out, "sink_summary.csv"))
    rec = {}
    for r in read_csv(os.path.join(out, "packets.csv")):
        rec[r["port"]] = rec.get(r["port"], 0) + 1
    parts = []
    for r in rows:
        port = r.get("port", "?")
        parts.append(f"{port}: stream_sink {r.get('packets', '?')} packets, "
                     f"lost {r.get('lost', '?')}, p95 {r.get('delay_p95_ms', '?')} ms; "
                     f"recorder {rec.get(port, 0)} packets")
    return "; ".join(parts) if parts else "no stream_sink summary"


# --- table -----------------------------------------------------------------------------------

def fmt(v, form, scale=1.0, none="-"):
    return none if v is None else format(v * scale, form)


def phase_label(o, case, row, i):
    """A step phase by its rate; a trace phase by the capacity the link offered in it."""
    if i == len(o.rates_bps):
        return "all" if not case["trace"] else f"all: {row['capacity_mbps']:.1f} Mbit/s"
    if case["trace"]:
        return f"{i + 1}: {row['capacity_mbps']:.1f} Mbit/s"
    return f"{i + 1}: {o.rates_bps[i] / 1e6:g} Mbit/s"


def table(results, o, case):
    n = len(o.rates_bps)
    head = ["mode", "phase", "camera kbit/s", "utilisation", "link use", "delay p50 ms",
            "delay p95 ms", "loss", f"frames in time ({o.deadline_ms:g} ms)", "frames complete",
            "frame delay p95 ms"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for res in results:
        mode = res["mode"]
        if res.get("skipped"):
            lines.append(f"| {mode['label']} | skipped: {res['skipped']} |" + " |" * (len(head) - 2))
            continue
        for i in range(n + 1):
            r = res["rows"][i]
            cams = "/".join(f"{c[i]:.0f}" for c in res["cameras"])
            label = mode["label"] + (" (FAILED)" if res.get("failed") else "")
            cells = [label if i == 0 else "", phase_label(o, case, r, i), cams,
                     fmt(r["util"], ".2f"),
                     fmt(r["link"], ".2f"), fmt(r["p50"], ".0f"), fmt(r["p95"], ".0f"),
                     fmt(r["loss"], ".1f", 100) + ("" if r["loss"] is None else " %"),
                     fmt(r["in_time"], ".1f", 100) + ("" if r["in_time"] is None else " %"),
                     fmt(r["complete"], ".1f", 100) + ("" if r["complete"] is None else " %"),
                     fmt(r["fp95"], ".0f")]
            lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def notes_of(results):
    out = []
    for res in results:
        label = res["mode"]["label"]
        for note in res.get("notes", []):
            out.append(f"{label}: {note}")
        if res.get("retrans") is not None:
            out.append(f"{label}: {res['retrans']} packets retransmitted (sender statistics)")
    return out


def case_text(o, c):
    """One case's part of RESULTS.md: how the link was, the table, the notes and the checks."""
    case, fixed = c["case"], c["fixed"] or []
    if case["trace"]:
        capacity = (f"uplink capacity from the trace `{os.path.basename(case['trace'])}` (from "
                    f"its start when the link starts), {len(o.rates_bps)} phases of "
                    f"{o.phase_seconds:g} s")
    else:
        capacity = (f"uplink {' -> '.join(f'{r / 1e6:g}' for r in o.rates_bps)} Mbit/s, "
                    f"{o.phase_seconds:g} s per phase")
    loss = f", {case['loss']} random loss on the uplink" if case["loss"] else ""
    text = [
        f"## {case['title'][0].upper() + case['title'][1:]}",
        "",
        f"Link: {capacity}, {o.delay} ms one way each way, drop-tail queue {o.queue}{loss}; "
        "downlink unlimited.",
        "",
        f"SRT and RIST carry fixed-rate cameras: {'/'.join(str(x) for x in fixed)} kbit/s "
        f"({c['fixed_how']}). Our sender commands its cameras; the camera column shows the mean "
        "commanded rate per phase; for WebRTC the rate each track's encoder produced (media bytes "
        "sent: its statistics carry no target rate).",
        "",
        c["table"],
        "",
    ]
    if c["notes"]:
        text += ["Notes:", ""] + [f"- {x}" for x in c["notes"]] + [""]
    text += ["Check against stream_sink's (or the WebRTC peers') own totals (whole run, including "
             "the start):", ""]
    text += [f"- {x}" for x in c["checks"]] + [""]
    return text


def write_results(path, o, argv, cases, out):
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode().strip()
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    cmd = "/usr/bin/python3 bench/compare/run.py" + "".join(" " + shlex.quote(a) for a in argv)
    text = [
        "# Our uplink beside SRT, RIST and WebRTC",
        "",
        f"Written by `bench/compare/run.py` on {when} (commit {commit or 'unknown'}), from one run "
        "of each mode in each case:",
        "",
        f"    {cmd}",
        "",
        f"{len(o.prios)} emulated cameras (30 fps, key frame every 60 frames), priorities "
        f"{'/'.join(o.prios)}; WebRTC carries {len(o.prios)} synthetic {WEBRTC_SIZE[0]}x"
        f"{WEBRTC_SIZE[1]} 30 fps cameras, one video track each, in one peer connection (the "
        "priorities are not expressed there). Each mode ran on a fresh link in fresh namespaces, "
        "one after the other.",
        "",
        "Columns: utilisation = RTP bytes delivered to the viewer ports / link capacity; link use = "
        "all bytes the uplink delivered (media, protocol overhead, retransmissions) / capacity; "
        "delay = one-way delay of each media packet, camera send stamp to arrival at the viewer "
        "port; loss = packets missing at the viewer (sequence gaps: link drops, sender discards, "
        "packets too late for SRT's or RIST's buffer) / packets sent by the cameras; frames in time "
        f"= frames whose every packet arrived at most {o.deadline_ms:g} ms after capture / frames "
        "captured; frame delay = capture to the frame's last packet, complete frames. Packets, "
        "losses and frames are put in the phase of their capture time, delivered bytes in the phase "
        "of their arrival. WebRTC has no per-packet record: its delays are capture-to-decode "
        "delays of the decoded frames (read from the stamp drawn in each picture), a frame is "
        "complete when it was decoded and in time when that was at most "
        f"{o.deadline_ms:g} ms after capture, loss is the receiver's packets lost after "
        "retransmission, and delivered bytes are its RTP payload and header bytes.",
        "",
    ]
    for c in cases:
        text += case_text(o, c)
    text += [f"Logs of the run: `{out}` (not kept in the repository).", ""]
    with open(path, "w") as f:
        f.write("\n".join(text))


def run_case(o, case, prog, base_out):
    """Every mode over one link case; the table's rows, notes and checks."""
    ncam = len(o.prios)
    fixed = getattr(o, "fixed", None)
    fixed_how = "given with --fixed-kbps" if fixed else None
    results, checks = [], []
    for mode in [m for m in MODES if m["name"] in o.modes]:
        res = {"mode": mode}
        results.append(res)
        if mode["kind"] == "ours" and mode["opts"] and not sender_has_lowdelay(prog["sender"]):
            res["skipped"] = "this brenso_sender does not accept -lowdelay (not in its -help)"
        elif mode["kind"] in TOOLS:
            res["skipped"] = ensure_tools(mode["kind"], not o.no_install)
            if fixed is None:
                fixed, fixed_how = [1024] * ncam, "1024 kbit/s each: our default mode not run"
        elif mode["kind"] == "webrtc":
            res["skipped"] = ensure_webrtc(not o.no_install)
        if res.get("skipped"):
            print(f"compare: [{mode['name']}] skipped: {res['skipped']}", file=sys.stderr)
            continue
        out = os.path.join(base_out, mode["name"])
        print(f"compare: [{mode['name']}] {mode['label']}, {case['title']}, {len(o.rates_bps)} "
              f"phases of {o.phase_seconds:g} s", file=sys.stderr, flush=True)
        try:
            t0, res["notes"], status = run_mode(mode, o, case, prog, out, fixed)
        except Failure as e:
            res["skipped"] = f"failed: {e}"
            print(f"compare: [{mode['name']}] failed: {e}", file=sys.stderr)
            continue
        if mode["kind"] == "webrtc":
            res["rows"] = analyse_webrtc(out, t0, o, case)
            res["cameras"] = webrtc_send_rates(out, t0, o)
            checks.append(f"{mode['label']}: {webrtc_check(out)}")
        else:
            res["rows"] = analyse(out, t0, o, case)
            checks.append(f"{mode['label']}: {sink_check(out, ncam)}")
        if mode["kind"] == "ours":
            res["cameras"] = commanded_kbps(out, t0, o)
            if fixed is None and not mode["opts"]:
                fixed = [int(round(c[-1])) for c in res["cameras"]]
                fixed_how = "what our default mode commanded each camera on average"
                print(f"compare: fixed camera rates for SRT and RIST: "
                      f"{'/'.join(map(str, fixed))} kbit/s", file=sys.stderr)
        elif mode["kind"] != "webrtc":
            res["cameras"] = [[f] * (len(o.rates_bps) + 1) for f in fixed]
        res["retrans"] = retransmissions(out, mode, ncam)
        res["failed"] = sender_failure(status)
        if status is not None:
            checks.append(f"{mode['label']}: " + (f"FAILED, {res['failed']}" if res["failed"]
                                                 else "brenso_sender exit status 0"))
        if res["failed"]:
            print(f"compare: [{mode['name']}] FAILED: {res['failed']}", file=sys.stderr)
    return {"case": case, "results": results, "checks": checks, "fixed": fixed,
            "fixed_how": fixed_how, "table": table(results, o, case), "notes": notes_of(results)}


def main(argv):
    o = options(argv)
    if os.geteuid() != 0:
        print("compare: needs root (network namespaces, TUN devices)", file=sys.stderr)
        return 2
    try:
        # The main job's programs (BUILD_DIR, PROGRAM_BUILD_DIR as there) and its checks.
        prog = e2e.programs({"real_video": False})
    except e2e.Failure as e:
        print(f"compare: {e}", file=sys.stderr)
        return 2
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d-%H%M%S")
    base_out = os.path.abspath(o.out or os.path.join(ROOT, "runs",
                                                     f"compare-{stamp}-{os.getpid()}"))
    os.makedirs(base_out, exist_ok=True)
    print(f"compare: run folder {base_out}", file=sys.stderr, flush=True)
    cases = []
    try:
        for i, case in enumerate(o.cases):
            case_out = base_out if len(o.cases) == 1 else os.path.join(base_out, f"case{i + 1}")
            cases.append(run_case(o, case, prog, case_out))
    except Interrupted:
        print("compare: interrupted, cleaned up", file=sys.stderr)
        return 130
    for c in cases:
        print(f"\n{c['case']['title']}\n\n{c['table']}")
        for x in c["notes"]:
            print(f"note: {x}")
        if c["fixed"]:
            print(f"SRT and RIST cameras fixed at {'/'.join(map(str, c['fixed']))} kbit/s "
                  f"({c['fixed_how']})")
    if o.results != "-":
        write_results(o.results, o, argv, cases, base_out)
        print(f"compare: wrote {o.results}", file=sys.stderr)
    failed = [r["mode"]["name"] for c in cases for r in c["results"] if r.get("failed")]
    if failed:
        print(f"compare: failed runs: {', '.join(failed)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
