"""The whole chain, started piece by piece and kept under control while it runs: for the fault
tests (tests/live/faults/) and the soak benchmark (bench/soak/). The same topology as
scripts/e2e.py (whose Chain, addresses and programs it uses): the cameras and brenso_sender in
one namespace, brenso_receiver and the stream sink in another, the link emulator between them.

    chain = LiveChain(out, ncam=2)
    try:
        chain.start()
        chain.link("down loss=1")            # a change through the emulator's control FIFO
        chain.kill("receiver"); chain.start_receiver()
        rows = chain.sink_rates()             # per stream: [(end of second, kbit/s)]
    finally:
        chain.close()
"""
import base64
import os
import random
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e  # noqa: E402
from run_folder import read_csv, read_kv  # noqa: E402,F401

NET = e2e.NET
FLOW_PORT = int(NET["FLOW_PORT"])


def build_dir():
    return os.environ.get("BUILD_DIR") or os.path.join(os.path.dirname(HERE), "build")


def program_paths():
    """brenso_sender, brenso_receiver and the tools of the build (BUILD_DIR)."""
    b = build_dir()
    pb = os.environ.get("PROGRAM_BUILD_DIR") or b
    tool = lambda name: os.path.join(b, "tools", name, name)
    return {"sender": os.path.join(pb, "src", "brenso_sender"),
            "receiver": os.path.join(pb, "src", "brenso_receiver"),
            "camera": tool("camera_emulator"), "sink": tool("stream_sink"),
            "link": tool("link_emulator")}


def missing_programs():
    return [p for p in program_paths().values() if not os.access(p, os.X_OK)]


class LiveChain:
    def __init__(self, out, ncam=2, up="rate=4M queue=300ms delay=40ms",
                 down="rate=inf queue=1MB delay=40ms", seed=1, sender_opts=(),
                 camera_args=None):
        self.out = os.path.abspath(out)
        os.makedirs(self.out, exist_ok=True)
        self.ncam = ncam
        self.up, self.down, self.seed = up, down, seed
        self.sender_opts = list(sender_opts)
        # Extra arguments per camera (1-based), e.g. {2: ["--http-port", "8080"]}.
        self.camera_args = camera_args or {}
        self.prog = program_paths()
        self.chain = e2e.Chain(self.out)
        self.ns_s, self.ns_r = self.chain.ns_s, self.chain.ns_r
        self.restarts = {}
        # The credential: random, in a file only root can read, given to both sides as @FILE.
        self.secret_plain = f"fault:{random.randrange(10**9):09d}"
        self.secret = base64.b64encode(self.secret_plain.encode()).decode()
        self.auth = self.file("auth")
        old = os.umask(0o077)
        with open(self.auth, "w") as f:
            f.write(self.secret)
        os.umask(old)
        self.sink_t0 = None

    def file(self, name):
        return os.path.join(self.out, name)

    # ---- start ----

    def start(self):
        self.start_namespaces_and_link()
        self.start_programs()

    def start_namespaces_and_link(self):
        if not self.chain.create(self.ncam):
            raise RuntimeError("cannot create the namespaces")
        os.mkfifo(self.file("link.ctl"))
        args = ["--up", self.up, "--down", self.down, "--seed", str(self.seed),
                "--control", self.file("link.ctl"), "--summary", self.file("link_summary.txt")]
        if not self.chain.link_up(self.prog["link"], args):
            raise RuntimeError("cannot start the link emulator")
        # Kept open so that a later writer never blocks on a FIFO without a reader, and so that
        # the emulator never sees the end of its control input.
        self.ctl = os.open(self.file("link.ctl"), os.O_RDWR)

    def start_programs(self):
        """The receiver, the sink, the cameras, then the sender."""
        self.start_receiver()
        self.sink_t0 = time.monotonic()
        self.chain.start("sink", [self.prog["sink"], "--base-port", NET["RENDERER_BASE_PORT"],
                                  "--count", str(self.ncam), "--csv", self.file("sink.csv"),
                                  "--summary-csv", self.file("sink_summary.csv"), "--quiet"],
                         self.ns_r)
        for k in range(1, self.ncam + 1):
            self.start_camera(k)
        self.start_sender()

    def start_receiver(self):
        name = self._next_name("receiver")
        self.chain.start(name, [self.prog["receiver"], NET["SENDER_IP"], str(FLOW_PORT)],
                         self.ns_r)
        self.chain.procs["receiver"] = self.chain.procs[name]

    def start_camera(self, k):
        p = self.chain.start(f"camera{k}", [self.prog["camera"], "--addr", e2e.camera_ip(k),
                                            "--dest", f"{NET['SENDER_IP']}:{e2e.camera_port(k)}",
                                            "--ssrc", e2e.ssrc_of(k), "--auth", "@" + self.auth,
                                            "--seed", str(k)] + self.camera_args.get(k, []),
                             self.ns_s)
        started = lambda: re.search("^start ", e2e.read_text(self.file(f"camera{k}.out")), re.M)
        if not e2e.wait_for(lambda: started() or p.poll() is not None) or not started():
            raise RuntimeError(f"camera {k} did not start: " +
                               e2e.read_text(self.file(f"camera{k}.err")))

    def sender_args(self):
        args = self.sender_opts + ["@" + self.auth, str(self.ncam), NET["RECEIVER_IP"],
                                   str(FLOW_PORT)]
        for k in range(1, self.ncam + 1):
            args += [e2e.camera_ip(k), str(e2e.camera_port(k)), e2e.ssrc_of(k),
                     "1.0" if k == 1 else "0.5"]
        return args

    def start_sender(self):
        self.chain.start("sender", [self.prog["sender"]] + self.sender_args(), self.ns_s)

    def _next_name(self, base):
        n = self.restarts.get(base, 0)
        self.restarts[base] = n + 1
        return base if n == 0 else f"{base}{n + 1}"

    # ---- while it runs ----

    def link(self, line):
        """One change of the link, e.g. "down loss=1" or "both outage=2s"."""
        os.write(self.ctl, (line + "\n").encode())

    def pid(self, name):
        p = self.chain.procs.get(name)
        return p.pid if p is not None else None

    def alive(self, name):
        p = self.chain.procs.get(name)
        return p is not None and p.poll() is None

    def kill(self, name, sig=signal.SIGKILL):
        p = self.chain.procs.get(name)
        if p is not None and p.poll() is None:
            p.send_signal(sig)
            if sig in (signal.SIGKILL, signal.SIGTERM):
                p.wait()

    def sample(self, name):
        """Resident memory (kB), CPU seconds used so far and open descriptors of one program."""
        return proc_sample(self.pid(name))

    def exec_in(self, ns, cmd, **kw):
        """Starts cmd inside namespace ns ("s" or "r"); the caller waits for it."""
        return subprocess.Popen(["ip", "netns", "exec", self.ns_s if ns == "s" else self.ns_r] +
                                cmd, **kw)

    def sink_rates(self):
        """Per stream (1-based): [(end of the second since the sink started, kbit/s)], a second
        without packets included as 0."""
        rows = read_csv(self.file("sink.csv"))
        base = int(NET["RENDERER_BASE_PORT"])
        by_stream = {k: {} for k in range(1, self.ncam + 1)}
        last = 0
        for r in rows:
            k = (int(r["port"]) - base) // 2 + 1
            t = round(float(r["time_s"]))
            last = max(last, t)
            if k in by_stream:
                by_stream[k][t] = by_stream[k].get(t, 0) + float(r["bitrate_bps"]) / 1000
        return {k: [(t, v.get(t, 0.0)) for t in range(1, last + 1)] for k, v in by_stream.items()}

    def now(self):
        """Seconds since the sink started, on the sink's clock."""
        return time.monotonic() - self.sink_t0

    def outputs(self):
        """Every output file of the run (standard output and error of each program)."""
        return [self.file(f) for f in sorted(os.listdir(self.out))
                if f.endswith(".out") or f.endswith(".err")]

    def credential_leaks(self):
        """Output files in which the credential, or what it encodes, appears."""
        leaks = []
        for path in self.outputs():
            text = e2e.read_text(path)
            if self.secret in text or self.secret_plain in text:
                leaks.append(os.path.basename(path))
        return leaks

    def close(self):
        if getattr(self, "ctl", None) is not None:
            os.close(self.ctl)
            self.ctl = None
        self.chain.close()


def proc_sample(pid):
    """{"pid", "rss_kb", "cpu_s", "fds"} of a running process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu_s = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        rss_kb = 0
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss_kb = int(line.split()[1])
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        return {"pid": pid, "rss_kb": rss_kb, "cpu_s": cpu_s, "fds": fds}
    except (OSError, ValueError, IndexError, TypeError):
        return None
