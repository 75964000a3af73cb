#!/usr/bin/env python3
"""The whole chain on one machine, as root:
  emulated cameras -> brenso_sender -> emulated LTE uplink -> brenso_receiver -> stream sinks
The sender side and the receiver side live in two network namespaces of their own; the link
emulator joins them. Prints progress while it runs, a summary table at the end, and leaves every
log, CSV file and a plot in a run folder. The sender runs in its low-delay mode (-lowdelay) unless
--specified asks for the specified behaviour; --compare runs both, one after the other.

Started by scripts/e2e.sh, which installs the packages and builds first (see its --help).
"""
import base64
import datetime
import os
import random
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from run_folder import net, renderer_port  # noqa: E402
import sender_log  # noqa: E402  (found through run_folder's path)

NET = net()

USAGE = """\
Usage: sudo bash scripts/e2e.sh [options] [-- sender options]
  --cameras N          number of emulated cameras, 1 to 6 (default 2)
  --prio LIST          comma-separated priorities (default 1.0,0.5,0.5,...)
  --duration S         seconds of media (default 60)
  --lte-seed N         seed of the built-in LTE-like capacity pattern (default 15, whose first
                       minute spans the whole range; print one with
                       link_emulator --lte-pattern N --print-pattern 60)
  --rate R             constant uplink capacity instead, e.g. 3M, 800k or inf
  --trace FILE         uplink capacity from a trace file (one line per 1500-byte opportunity)
  --schedule FILE      timed link changes, "SECONDS up|down|both KEY=VALUE ..." per line
  --delay MS           one-way propagation delay, each way (default 40)
  --jitter MS          extra random delay without reordering (default 0)
  --queue Q            uplink drop-tail limit, e.g. 300ms or 150kB (default 300ms)
  --loss P             random uplink loss, e.g. 0.01 or 1% (default 0)
  --ecn N              the sender marks ECT with -ect N (1 or 2); the link marks CE
  --ce-threshold T     queueing delay above which the link marks CE (default 20ms)
  --link ARGS          further link emulator arguments (repeatable)
  --seed N             seed of the link's loss and jitter (default 1)
  --out DIR            run folder (default runs/<timestamp>)
  --key-interval N     a key frame every N frames from each camera (default 300, 10 s at 30
                       frames/s; with --real-video the camera's own default, 60); the cameras
                       also send one whenever the sender asks
  --real-video         real H.264 cameras (x264) and decoding sinks with snapshots; installs
                       the GStreamer packages when building
  --no-sink            start no sink: the forwarding ports {p0}, {p1}, ... of the receiver's
                       namespace stay free for a player (see the README, "Real video")
  --specified          run the sender as specified, without -lowdelay
  --compare            run twice, the specified sender and then -lowdelay, each into a
                       folder of its own (OUT/specified, OUT/lowdelay), and show both
  --no-build           use the existing build
  --quiet              no progress lines
  -- ...               everything after -- goes to brenso_sender as options (e.g. -maxrate 4000),
                       after -lowdelay when the mode sets it
Environment: BUILD_DIR (default build), PROGRAM_BUILD_DIR (where brenso_sender and
brenso_receiver are taken from; default BUILD_DIR).
While it runs, the link takes changes on the FIFO RUN/link.ctl, e.g.
  echo "up rate=1M" > RUN/link.ctl
""".format(p0=int(NET["RENDERER_BASE_PORT"]), p1=int(NET["RENDERER_BASE_PORT"]) + 2)

# Options with a value: the setting's name and its default.
VALUED = {"--cameras": ("ncam", "2"), "--prio": ("prio", ""), "--duration": ("duration", "60"),
          "--lte-seed": ("lte_seed", "15"), "--rate": ("rate", ""), "--trace": ("trace", ""),
          "--schedule": ("schedule", ""), "--delay": ("delay", "40"), "--jitter": ("jitter", "0"),
          "--queue": ("queue", "300ms"), "--loss": ("loss", ""), "--ecn": ("ecn", "0"),
          "--ce-threshold": ("ce_threshold", "20ms"), "--seed": ("seed", "1"),
          "--out": ("out", ""), "--key-interval": ("key_interval", "")}
FLAGS = {"--no-build": "no_build", "--no-sink": "no_sink", "--quiet": "quiet",
         "--real-video": "real_video", "--specified": "specified", "--compare": "compare"}
# The sender's modes: the options each puts in front of the user's.
MODES = {"lowdelay": ["-lowdelay"], "specified": []}
# In every mode the sender also reports what it commanded each camera and why (one line after
# each log line), so that the run's figures need no guess at its decisions; it changes none.
REPORT = ["-commandreport"]


class Failure(Exception):
    """Ends the run with `e2e: MESSAGE` and status 2."""


class Interrupted(Exception):
    pass


def fail(message):
    raise Failure(message)


def unix_now():
    """The wall clock as `date +%s.%N` writes it."""
    ns = time.time_ns()
    return f"{ns // 1_000_000_000}.{ns % 1_000_000_000:09d}"


def parse(argv):
    o = dict(VALUED.values(), link=[], sender_opts=[])
    o.update({v: False for v in FLAGS.values()})
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in VALUED or a == "--link":
            if i + 1 >= len(argv):
                fail(f"{a} needs a value")
            if a == "--link":
                o["link"] += argv[i + 1].split()  # several emulator words in one value
            else:
                o[VALUED[a][0]] = argv[i + 1]
            i += 2
        elif a in FLAGS:
            o[FLAGS[a]] = True
            i += 1
        elif a == "--":
            o["sender_opts"] = argv[i + 1:]
            break
        elif a in ("-h", "--help"):
            sys.stdout.write(USAGE)
            sys.exit(0)
        else:
            print(f"e2e: unknown option {a} (see --help)", file=sys.stderr)
            sys.exit(2)
    return o


def validate(o):
    if not re.fullmatch(r"[1-6]", o["ncam"]):
        fail("--cameras must be 1 to 6")
    if not re.fullmatch(r"[0-9]+([.][0-9]+)?", o["duration"]):
        fail("--duration must be seconds")
    if not o["key_interval"]:
        o["key_interval"] = "60" if o["real_video"] else "300"
    if not re.fullmatch(r"[0-9]+", o["key_interval"]):
        fail("--key-interval must be a number of frames")
    if not re.fullmatch(r"[012]", o["ecn"]):
        fail("--ecn must be 0, 1 or 2")
    for key in ("trace", "schedule"):
        if o[key] and not os.access(o[key], os.R_OK):
            fail(f"cannot read {key} {o[key]}")
    if o["rate"] and o["trace"]:
        fail("--rate and --trace exclude each other")
    if o["specified"] and o["compare"]:
        fail("--specified and --compare exclude each other")
    if os.geteuid() != 0:
        fail("needs root for network namespaces and TUN devices (sudo bash scripts/e2e.sh)")
    o["ncam"] = int(o["ncam"])
    o["ecn"] = int(o["ecn"])
    prios = o["prio"].split(",") if o["prio"] else []
    if prios and prios[-1] == "":
        prios.pop()
    prios += ["1.0" if i == 0 else "0.5" for i in range(len(prios), o["ncam"])]
    o["prios"] = prios[:o["ncam"]]


def video_packages():
    with open(os.path.join(HERE, "packages")) as f:
        for line in f:
            if line.startswith("video:"):
                return line.split(":", 1)[1].split()
    return []


def camera_ip(k):
    return f"{NET['CAMERA_NET']}.{10 + k}"


def camera_port(k):
    return int(NET["CAMERA_BASE_PORT"]) + 2 * (k - 1)


def ssrc_of(k):
    return f"{0x5eed0000 + k:08x}"


def netns(*args):
    """One function of the namespace library, scripts/netns.sh, run as a command."""
    return subprocess.call(["bash", os.path.join(HERE, "netns.sh")] + list(args)) == 0


def ignore_interrupt():
    # As for a shell's background jobs: Ctrl-C reaches this script, which stops them in order.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def exit_status(code):
    """A child's status as a shell reports it (128 + signal when a signal ended it)."""
    return 128 - code if code < 0 else code


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def last_lines(path):
    """The lines of the last 4 kB of a file (none when it cannot be read)."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 4096))
            return f.read().decode(errors="replace").splitlines()
    except OSError:
        return []


def last_line(path):
    lines = last_lines(path)
    return lines[-1] if lines else ""


def sender_progress(path):
    """The sender's latest log line and command line (sender_log records, None when missing)."""
    log, commands = None, None
    for text in reversed(last_lines(path)):
        line = sender_log.parse(text)
        if isinstance(line, sender_log.CommandLine) and commands is None:
            commands = line
        elif isinstance(line, sender_log.LogLine) and log is None:
            log = line
        if log and commands:
            break
    return log, commands


def sink_progress(line):
    """The sink's live line ("t=... | PORT key=value ... | ...") as {port: {key: value}}."""
    if not line.startswith("t="):
        return {}
    groups = {}
    for group in line.split("|")[1:]:
        words = group.split()
        if words and words[0].isdigit():
            groups[int(words[0])] = dict(w.split("=", 1) for w in words[1:] if "=" in w)
    return groups


# The progress table: (name, unit, width) of the sender's columns, then of each camera's.
PROGRESS_LINK = [("time", "s", 5), ("qdelay", "ms", 6), ("srtt", "ms", 6), ("cwnd", "kB", 6),
                 ("flight", "kB", 6), ("rate", "kbit/s", 6)]
PROGRESS_CAMERA = [("step", "kbit/s", 7), ("sink", "kbit/s", 6), ("p95", "ms", 5),
                   ("lost", "pkt/s", 5)]
# The header comes back after this many rows, so that it stays on a terminal's screen.
PROGRESS_HEADER_EVERY = 20


def progress_cells(cells, columns):
    return " ".join(f"{c:>{w}}" for c, (_, _, w) in zip(cells, columns))


def progress_header(ncam):
    """The progress table's two header lines: column names (cameras numbered), then units."""
    names = [progress_cells([n for n, _, _ in PROGRESS_LINK], PROGRESS_LINK)]
    units = [progress_cells([u for _, u, _ in PROGRESS_LINK], PROGRESS_LINK)]
    for k in range(1, ncam + 1):
        names.append(progress_cells([f"c{k} {n}" if i == 0 else n
                                     for i, (n, _, _) in enumerate(PROGRESS_CAMERA)],
                                    PROGRESS_CAMERA))
        units.append(progress_cells([u for _, u, _ in PROGRESS_CAMERA], PROGRESS_CAMERA))
    return [" | ".join(names), " | ".join(units)]


def progress_row(elapsed, log, commands, sink, ncam):
    """One second of the run: the sender's latest log line (link columns in ms, kB and kbit/s),
    then per camera the step last commanded and what the sink saw in its last second."""
    def num(v, form):
        return "-" if v is None else format(v, form)

    link = [f"{elapsed:.0f}"]
    link += ([num(log.qdelay * 1000, ".0f"), num(log.srtt * 1000, ".0f"),
              num(log.cwnd / 1000, ".1f"), num(log.inflight / 1000, ".1f"),
              num(log.rate, ".0f")] if log else ["-"] * 5)
    parts = [progress_cells(link, PROGRESS_LINK)]
    steps = {c.camera: c.step for c in commands.cameras} if commands else {}
    for k in range(1, ncam + 1):
        seen = sink.get(renderer_port(k), {})
        parts.append(progress_cells([str(steps.get(k, "-")), seen.get("kbps", "-"),
                                     seen.get("p95", "-").split(".")[0], seen.get("lost", "-")],
                                    PROGRESS_CAMERA))
    return " | ".join(parts)


def wait_for(predicate, tries=100, pause=0.05):
    for _ in range(tries):
        if predicate():
            return True
        time.sleep(pause)
    return predicate()


class Chain:
    """The programs of one run and the namespaces they run in; `close` undoes everything and is
    safe to call more than once."""

    def __init__(self, out):
        self.out = out
        tag = f"{os.getpid()}-{random.randrange(32768)}"
        self.ns_s = f"brenso-s-{tag}"
        self.ns_r = f"brenso-r-{tag}"
        self.procs = {}

    def start(self, name, cmd, ns=None):
        """Starts cmd (inside namespace ns) with stdout in OUT/NAME.out and stderr in NAME.err."""
        base = os.path.join(self.out, name)
        if ns:
            cmd = ["ip", "netns", "exec", ns] + cmd
        with open(base + ".out", "wb") as so, open(base + ".err", "wb") as se:
            self.procs[name] = subprocess.Popen(cmd, stdout=so, stderr=se,
                                                preexec_fn=ignore_interrupt)
        return self.procs[name]

    def stop(self, name, sig=signal.SIGTERM, timeout=3):
        """Signals one program and waits for it; its status, or 124 when it had to be killed."""
        p = self.procs.get(name)
        if p is None:
            return 0
        if p.poll() is None:
            p.send_signal(sig)
            try:
                return exit_status(p.wait(timeout))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                return 124
        return exit_status(p.returncode)

    def create(self, ncam):
        return (netns("netns_add", self.ns_s, self.ns_r) and
                netns("netns_lo_addrs", self.ns_s, *[camera_ip(k) for k in range(1, ncam + 1)]))

    def link_up(self, emulator, args):
        """The link emulator between the two namespaces, then addresses and routes on its
        devices once they exist."""
        p = self.start("link", [emulator, "--ns-a", self.ns_s, "--ns-b", self.ns_r, "--dev-a",
                                NET["TUN_S"], "--dev-b", NET["TUN_R"]] + args)
        err = os.path.join(self.out, "link.err")
        ready = lambda: "link_emulator: ready" in read_text(err)
        if not wait_for(lambda: ready() or p.poll() is not None) or not ready():
            print("link emulator did not start:" if p.poll() is not None else
                  "link emulator not ready", file=sys.stderr)
            if p.poll() is not None:
                sys.stderr.write(read_text(err))
            return False
        return netns("netns_tun_routes", self.ns_s, NET["TUN_S"], NET["SENDER_IP"],
                     self.ns_r, NET["TUN_R"], NET["RECEIVER_IP"])

    def close(self):
        # A second Ctrl-C must not cut the cleanup short.
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, signal.SIG_IGN)
        for p in self.procs.values():
            if p.poll() is None:
                p.terminate()
        for name in list(self.procs):
            self.stop(name, timeout=2)
        self.procs = {}
        netns("netns_remove", self.ns_s, self.ns_r)
        for f in ("link.ctl", "auth"):
            try:
                os.unlink(os.path.join(self.out, f))
            except OSError:
                pass
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, signal.SIG_DFL)


def progress(out, elapsed, ncam, row):
    """Progress row number `row` (from 0) on standard error, under a header now and then."""
    if row % PROGRESS_HEADER_EVERY == 0:
        for line in progress_header(ncam):
            print(line, file=sys.stderr)
    log, commands = sender_progress(os.path.join(out, "sender.out"))
    sink = sink_progress(last_line(os.path.join(out, "sink.out")))
    print(progress_row(elapsed, log, commands, sink, ncam), file=sys.stderr, flush=True)


def programs(o):
    """The programs' paths; brenso_sender and brenso_receiver may come from another build."""
    build_dir = os.environ.get("BUILD_DIR") or os.path.join(ROOT, "build")
    pbuild = os.environ.get("PROGRAM_BUILD_DIR") or build_dir
    tool = lambda name: os.path.join(build_dir, "tools", name, name)
    prog = {"sender": os.path.join(pbuild, "src", "brenso_sender"),
            "receiver": os.path.join(pbuild, "src", "brenso_receiver"),
            "camera": tool("camera_emulator"), "sink": tool("stream_sink"),
            "link": tool("link_emulator"), "sdp": tool("sdp_writer")}
    if o["real_video"]:
        prog["sink"] = tool("video_sink")
        if not os.access(prog["sink"], os.X_OK):
            fail(f"no video_sink in {build_dir}: --real-video needs the GStreamer packages"
                 f" ({' '.join(video_packages())}) before the build")
    for name in ("sender", "receiver", "camera", "sink", "link"):
        if not os.access(prog[name], os.X_OK):
            fail(f"missing {prog[name]} (build first)")
    return prog


def run(o):
    prog = programs(o)
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d-%H%M%S")
    out = o["out"] or os.path.join(ROOT, "runs", f"{stamp}-{os.getpid()}")
    if not o["compare"]:
        return run_mode(o, prog, out, "specified" if o["specified"] else "lowdelay")
    status = 0
    folders = []
    for mode in ("specified", "lowdelay"):
        folders.append(os.path.join(out, mode))
        print(f"e2e: --compare, the {mode} sender", file=sys.stderr, flush=True)
        status = max(status, run_mode(o, prog, folders[-1], mode))
        if status >= 2:
            return status
    report = subprocess.call([sys.executable, os.path.join(HERE, "e2e_report.py"), "--compare",
                              out] + folders)
    return max(status, report)


def run_mode(o, prog, out, mode):
    try:
        os.makedirs(out, exist_ok=True)
    except OSError:
        fail(f"cannot create {out}")
    chain = Chain(os.path.abspath(out))
    try:
        return run_chain(o, chain, prog, mode)
    except Interrupted:
        print("e2e: interrupted, cleaning up", file=sys.stderr)
        return 130
    finally:
        chain.close()


def run_chain(o, chain, prog, mode):
    out = chain.out
    ncam, port = o["ncam"], NET["FLOW_PORT"]
    file = lambda name: os.path.join(out, name)
    # The camera credential stays out of every process list: both sides read it from a file.
    os.umask(0o077)
    with open(file("auth"), "w") as f:
        secret = f"e2e:{random.randrange(32768)}{random.randrange(32768)}"
        f.write(base64.b64encode(secret.encode()).decode())
    os.umask(0o022)

    # Uplink: capacity, queue, delay; downlink (feedback): same delay, no bottleneck.
    up = f"queue={o['queue']} delay={o['delay']}ms jitter={o['jitter']}ms"
    if o["loss"]:
        up += f" loss={o['loss']}"
    if o["ecn"]:
        up += f" ce={o['ce_threshold']}"
    link_args = ["--up", up, "--down",
                 f"rate=inf queue=1MB delay={o['delay']}ms jitter={o['jitter']}ms",
                 "--seed", o["seed"]]
    if o["trace"]:
        link_args += ["--up", f"trace={o['trace']}"]
        capacity_text = f"trace {o['trace']}"
    elif o["rate"]:
        link_args += ["--up", f"rate={o['rate']}"]
        capacity_text = f"constant {o['rate']}"
    else:
        link_args += ["--lte-pattern", o["lte_seed"]]
        capacity_text = f"LTE-like pattern, seed {o['lte_seed']}"
    if o["schedule"]:
        link_args += ["--schedule", o["schedule"]]
        changes = schedule_changes(o["schedule"])
        if changes:
            capacity_text = ("scheduled: " + ", ".join(f"{t:g} s {kv}" for t, kv in changes) +
                             f" (before the first change: {capacity_text})")
    os.mkfifo(file("link.ctl"))
    link_args += ["--control", file("link.ctl"), "--log", file("link_packets.csv"),
                  "--interval-log", file("link_intervals.csv"),
                  "--summary", file("link_summary.txt")] + o["link"]

    info = [("cameras", ncam), ("priorities", " ".join(o["prios"])),
            ("duration_s", o["duration"]), ("capacity", capacity_text),
            ("delay_ms", o["delay"]), ("jitter_ms", o["jitter"]), ("queue", o["queue"]),
            ("loss", o["loss"] or "0"), ("link_seed", o["seed"]), ("ecn", o["ecn"]),
            ("ce_threshold", o["ce_threshold"] if o["ecn"] else "off"),
            ("schedule", o["schedule"] or "none"),
            ("schedule_changes", ";".join(f"{t:g}:{kv}" for t, kv in
                                          (schedule_changes(o["schedule"]) if o["schedule"]
                                           else []))),
            ("sender_mode", mode),
            ("sender_options", " ".join(MODES[mode] + REPORT + o["sender_opts"])),
            ("namespaces", f"{chain.ns_s} {chain.ns_r}"),
            ("real_video", int(o["real_video"])), ("key_interval", o["key_interval"])]
    append_info(out, info, mode="w")

    print(f"e2e: run folder {out}", file=sys.stderr)
    print(f"e2e: {ncam} camera(s), {o['duration']} s, uplink: {capacity_text}, {o['delay']} ms"
          f" one way, queue {o['queue']}; sender: {mode_text(mode)}", file=sys.stderr, flush=True)
    if not chain.create(ncam):
        fail("cannot create the namespaces")
    if not chain.link_up(prog["link"], link_args):
        fail("cannot start the link")

    chain.start("receiver", [prog["receiver"], NET["SENDER_IP"], port], chain.ns_r)
    append_info(out, [("sink_start_unix_s", unix_now())])
    sink_args = ["--base-port", NET["RENDERER_BASE_PORT"], "--count", str(ncam),
                 "--csv", file("sink.csv"), "--summary-csv", file("sink_summary.csv")]
    if not o["real_video"]:
        sink_args += ["--frame-log", file("sink_frames.csv"), "--packet-log",
                      file("sink_packets.csv")]
    if o["real_video"]:
        # Decoded pictures at the end and every 10 s; SDP files so that a player can join a stream.
        sink_args += ["--snapshot-dir", file("snapshots"), "--snapshot-every", "10"]
        os.makedirs(file("snapshots"), exist_ok=True)
        os.makedirs(file("sdp"), exist_ok=True)
        ssrcs = ",".join(ssrc_of(k) for k in range(1, ncam + 1))
        if subprocess.call([prog["sdp"], "--ssrcs", ssrcs, "--dir", file("sdp")],
                           stdout=subprocess.DEVNULL) != 0:
            fail("cannot write the SDP files")
    if not o["no_sink"]:
        chain.start("sink", [prog["sink"]] + sink_args, chain.ns_r)
    camera_mode = ["--real-video"] if o["real_video"] else []
    for k in range(1, ncam + 1):
        chain.start(f"camera{k}", [prog["camera"], "--addr", camera_ip(k), "--dest",
                                   f"{NET['SENDER_IP']}:{camera_port(k)}", "--ssrc", ssrc_of(k),
                                   "--auth", "@" + file("auth"), "--seed", str(k),
                                   "--key-interval", o["key_interval"]] + camera_mode,
                    chain.ns_s)
    for k in range(1, ncam + 1):
        started = lambda: re.search("^start ", read_text(file(f"camera{k}.out")), re.M)
        # A real-video camera opens its encoder first, which a loaded machine can make slow.
        if not wait_for(started, tries=300):
            fail(f"camera {k} did not start: " + read_text(file(f"camera{k}.err")).rstrip("\n"))

    sender_args = MODES[mode] + REPORT + list(o["sender_opts"])
    if o["ecn"]:
        sender_args += ["-ect", str(o["ecn"])]
    sender_args += ["@" + file("auth"), str(ncam), NET["RECEIVER_IP"], port]
    for k in range(1, ncam + 1):
        sender_args += [camera_ip(k), str(camera_port(k)), ssrc_of(k), o["prios"][k - 1]]
    with open(file("sender.cmd"), "w") as f:
        f.write("brenso_sender " + " ".join(sender_args) + "\n")
    start_s = unix_now()
    proc = chain.start("sender", [prog["sender"]] + sender_args, chain.ns_s)

    duration = float(o["duration"])
    died = False
    rows = 0
    while True:
        elapsed = time.time() - float(start_s)
        if elapsed >= duration:
            break
        if proc.poll() is not None:
            died = True
            break
        if not o["quiet"]:
            progress(out, elapsed, ncam, rows)
            rows += 1
        time.sleep(1)

    # A user stops the sender with SIGTERM; it must end by itself with status 0.
    stop_begin = time.time()
    if died:
        status = exit_status(proc.returncode)
        print(f"e2e: brenso_sender ended early with status {status}:", file=sys.stderr)
        sys.stderr.writelines(read_text(file("sender.err")).splitlines(True)[-5:])
    else:
        status = chain.stop("sender", timeout=5)
    stop_s = f"{time.time() - stop_begin:.3f}"
    append_info(out, [("sender_status", status), ("sender_stop_s", stop_s),
                      ("sender_ended_early", int(died)), ("start_unix_s", start_s)])
    time.sleep(0.5)
    for k in range(1, ncam + 1):
        chain.stop(f"camera{k}")
    time.sleep(0.3)
    chain.stop("sink")
    chain.stop("receiver", timeout=2)
    chain.stop("link")
    chain.close()

    # This interpreter: scripts/e2e.sh chose the one that the python3-matplotlib package serves.
    sys.stderr.flush()
    report_status = subprocess.call([sys.executable, os.path.join(HERE, "e2e_report.py"), out])
    if status != 0:
        print(f"e2e: brenso_sender exited with status {status}", file=sys.stderr)
        return 1
    return report_status


def schedule_changes(path):
    """The uplink's changes in a schedule file: (seconds, "KEY=VALUE ...") per line."""
    changes = []
    for line in read_text(path).splitlines():
        words = line.split("#")[0].split()
        if len(words) >= 3 and words[1] in ("up", "both"):
            try:
                changes.append((float(words[0]), " ".join(words[2:])))
            except ValueError:
                pass
    return changes


def mode_text(mode):
    return ("-lowdelay (the low-delay mode; --specified runs the specified behaviour)"
            if mode == "lowdelay" else "the specified behaviour (--specified)")


def append_info(out, pairs, mode="a"):
    with open(os.path.join(out, "run.txt"), mode) as f:
        f.writelines(f"{k}={v}\n" for k, v in pairs)


def interrupted(signum, frame):
    raise Interrupted()


def main():
    try:
        o = parse(sys.argv[1:])
        validate(o)
        signal.signal(signal.SIGINT, interrupted)
        signal.signal(signal.SIGTERM, interrupted)
        return run(o)
    except Failure as e:
        print(f"e2e: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
