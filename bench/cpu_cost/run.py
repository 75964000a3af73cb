#!/usr/bin/env python3
"""CPU and system-call cost of brenso_sender and brenso_receiver, and of the controller's hot calls.

Prints, per case, the whole-process CPU (user and system, % of one core, from /proc/PID/stat),
wake-ups per second (context switches of all threads), system calls per second (perf's syscall
tracepoints, in a second window so that tracing does not inflate the CPU figure), system calls and
heap allocations per packet (a counting allocator preloaded into the program):

  sender   idle (one camera configured, no media), 1 x 8 Mbit/s, 6 x 8 Mbit/s: two network
           namespaces joined by a veth pair, emulated cameras beside the sender, the receiver and
           a sink draining the renderer ports on the other side;
  receiver idle, 48 Mbit/s and a packet-rate sweep (bench/receiver_cpu's load generator, which
           plays the sender and the renderers): the highest rate without a drop at the socket;
  controller ns per call of isOkToTransmit's common path and of one typical feedback report
           (bench/controller_core).

The targets are printed next to the figures; nothing is asserted. Needs root.

  run.py [--build DIR] [--seconds S] [--only sender,receiver,controller] [--out FILE]
         [--label TEXT]
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLK_TCK = os.sysconf("SC_CLK_TCK")
WARMUP_S = 3.0
SYSCALLS = ["sendto", "sendmmsg", "recvfrom", "recvmsg", "recvmmsg", "futex", "nanosleep",
            "clock_nanosleep", "poll", "ppoll", "epoll_wait", "read", "write", "connect"]
TARGETS = {"sender idle": 1.0, "sender 6x8M": 5.0, "receiver idle": 0.5, "receiver 48M": 4.0}
RX_MIN_PPS = 200000

out_lines = []


def say(line=""):
    print(line, flush=True)
    out_lines.append(line)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def cpu_seconds(pid):
    """(user, system) CPU seconds of a process, all threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / CLK_TCK, int(fields[12]) / CLK_TCK


def context_switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def rx_datagrams(ns):
    """Datagrams from the sender that the receiver's namespace took in: its UDP datagrams
    received, less those that came over loopback (the receiver's forwarding to the sink). The
    interfaces count a segmented send as one packet, the UDP layer counts every datagram."""
    out = subprocess.run(["ip", "netns", "exec", ns, "sh", "-c",
                          "cat /proc/net/snmp /sys/class/net/lo/statistics/rx_packets"],
                         check=True, capture_output=True, text=True).stdout.splitlines()
    udp = [line.split() for line in out if line.startswith("Udp:")]
    received = int(udp[1][udp[0].index("InDatagrams")])
    return received - int(out[-1])


class AllocCounter:
    """Reads the preloaded counting allocator's count of a process (SIGUSR2, then its file)."""

    def __init__(self, lib, work):
        self.lib = lib if lib and os.path.exists(lib) else None
        self.prefix = os.path.join(work, "allocs")

    def env(self):
        if not self.lib:
            return {}
        return {"LD_PRELOAD": self.lib, "BRENSO_ALLOC_COUNT_FILE": self.prefix}

    def read(self, pid):
        if not self.lib:
            return None
        path = f"{self.prefix}.{pid}"
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        os.kill(pid, signal.SIGUSR2)
        for _ in range(100):
            try:
                with open(path) as f:
                    text = f.read()
                if text.endswith("\n"):
                    return int(text)
            except FileNotFoundError:
                pass
            time.sleep(0.01)
        return None


def perf_syscalls(pid, seconds):
    """System calls of a process over a window: total and per name (perf tracepoints)."""
    events = ["raw_syscalls:sys_enter"] + [f"syscalls:sys_enter_{s}" for s in SYSCALLS]
    res = subprocess.run(["perf", "stat", "-x", ",", "-e", ",".join(events), "-p", str(pid), "--",
                          "sleep", str(seconds)], capture_output=True, text=True)
    counts = {}
    for line in res.stderr.splitlines():
        parts = line.split(",")
        if len(parts) > 2 and parts[0].strip().isdigit():
            name = parts[2].replace("syscalls:sys_enter_", "").replace("raw_syscalls:sys_enter",
                                                                       "total")
            counts[name] = int(parts[0])
    return counts


def measure(pid, seconds, packets_fn, alloc):
    """Two windows on a running process: CPU and wake-ups untraced, then system calls and
    allocations. packets_fn() gives a running packet count for the per-packet figures."""
    u0, s0 = cpu_seconds(pid)
    c0 = context_switches(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    t1 = time.monotonic()
    u1, s1 = cpu_seconds(pid)
    c1 = context_switches(pid)
    span = t1 - t0
    r = {"user": 100 * (u1 - u0) / span, "system": 100 * (s1 - s0) / span,
         "wakes": (c1 - c0) / span}
    r["cpu"] = r["user"] + r["system"]
    a0 = alloc.read(pid)
    p0 = packets_fn()
    t2 = time.monotonic()
    calls = perf_syscalls(pid, seconds)
    t3 = time.monotonic()
    p1 = packets_fn()
    a1 = alloc.read(pid)
    span2 = seconds  # perf counts while its "sleep" runs
    r["pps"] = (p1 - p0) / (t3 - t2)
    r["syscalls"] = {k: v / span2 for k, v in calls.items()}
    r["allocs"] = None if a0 is None or a1 is None else a1 - a0
    r["packets"] = p1 - p0
    return r


def report(name, r, extra=""):
    calls = r["syscalls"]
    total = calls.get("total", 0)
    top = sorted(((v, k) for k, v in calls.items() if k != "total" and v > 0), reverse=True)[:5]
    per_packet = f"{total / r['pps']:.2f}" if r["pps"] > 50 else "-"
    if r["allocs"] is None:
        allocs = "-"
    elif r["packets"] > 0:
        allocs = f"{r['allocs']} in {r['packets']} packets ({r['allocs'] / r['packets']:.4f}/packet)"
    else:
        allocs = f"{r['allocs']} (no packets)"
    target = TARGETS.get(name)
    verdict = ""
    if target is not None:
        verdict = f"  [target <= {target:g} %: {'met' if r['cpu'] <= target else 'NOT met'}]"
    say(f"{name:14s} cpu {r['cpu']:6.2f} % of a core (user {r['user']:.2f} + system "
        f"{r['system']:.2f}){verdict}")
    say(f"{'':14s} wake-ups {r['wakes']:8.0f}/s, system calls {total:8.0f}/s "
        f"({per_packet} per packet at {r['pps']:.0f} packets/s){extra}")
    say(f"{'':14s} top calls: " + ", ".join(f"{k} {v:.0f}/s" for v, k in top))
    say(f"{'':14s} heap allocations in the traced window: {allocs}")


# ---- Sender ----

class SenderBench:
    def __init__(self, build, seconds, alloc):
        self.build, self.seconds, self.alloc = build, seconds, alloc
        tag = f"cc{os.getpid() % 100000}"
        self.nsS, self.nsR = tag + "s", tag + "r"
        self.devS, self.devR = tag + "a", tag + "b"
        self.net = f"10.{200 + os.getpid() % 50}"
        self.procs = []

    def up(self, ncams):
        run(["ip", "netns", "add", self.nsS])
        run(["ip", "netns", "add", self.nsR])
        run(["ip", "link", "add", self.devS, "netns", self.nsS, "type", "veth", "peer", "name",
             self.devR, "netns", self.nsR])
        for ns, dev, addr in ((self.nsS, self.devS, ".0.1/24"), (self.nsR, self.devR, ".0.2/24")):
            run(["ip", "-n", ns, "link", "set", "lo", "up"])
            run(["ip", "-n", ns, "addr", "add", self.net + addr, "dev", dev])
            run(["ip", "-n", ns, "link", "set", dev, "up"])
        for k in range(1, ncams + 1):
            run(["ip", "-n", self.nsS, "addr", "add", f"{self.net}.1.{k}/32", "dev", "lo"])

    def down(self):
        self.stop_all()
        for ns in (self.nsS, self.nsR):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)

    def stop_all(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(timeout=3)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs = []

    def start(self, ns, args, log, env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        f = open(log, "w")
        p = subprocess.Popen(["ip", "netns", "exec", ns] + args, stdout=f, stderr=subprocess.STDOUT,
                             env=full_env)
        self.procs.append(p)
        return p

    def case(self, name, ncams, media, work):
        b = self.build
        self.start(self.nsR, [f"{b}/tools/stream_sink/stream_sink", "--count", "6", "--quiet"],
                   f"{work}/{name}-sink.log")
        self.start(self.nsR, [f"{b}/src/brenso_receiver", f"{self.net}.0.1", "30000"],
                   f"{work}/{name}-receiver.log")
        with open(f"{work}/sender-auth", "w") as f:
            f.write("dXNlcjpwdw==")
        with open(f"{work}/camera-auth", "w") as f:
            f.write("b3RoZXI6b3RoZXI=")  # differs: the cameras keep 8 Mbit/s
        args = []
        for k in range(1, ncams + 1):
            port = 30100 + 2 * (k - 1)
            dest = f"{self.net}.0.1:{port}" if media else f"{self.net}.0.1:9"
            self.start(self.nsS, [f"{b}/tools/camera_emulator/camera_emulator", "--addr",
                                  f"{self.net}.1.{k}", "--dest", dest, "--ssrc", f"0x1000000{k}",
                                  "--rate", "8192", "--seed", str(k), "--auth",
                                  f"@{work}/camera-auth"], f"{work}/{name}-camera{k}.log")
            args += [f"{self.net}.1.{k}", str(port), f"1000000{k}", "1.0"]
        time.sleep(0.5)
        # ip netns exec execs the program: the process started is the sender itself.
        sender = self.start(self.nsS, [f"{b}/src/brenso_sender", f"@{work}/sender-auth",
                                       str(ncams), f"{self.net}.0.2", "30000"] + args,
                            f"{work}/{name}-sender.log", env=self.alloc.env())
        time.sleep(WARMUP_S)
        if sender.poll() is not None:
            say(f"{name}: the sender ended early, see {work}/{name}-sender.log")
            self.stop_all()
            return
        r = measure(sender.pid, self.seconds,
                    lambda: rx_datagrams(self.nsR), self.alloc)
        mbps = r["pps"] * 1200 * 8 / 1e6
        report(name, r, f", about {mbps:.1f} Mbit/s sent")
        self.stop_all()


def sender_cases(build, seconds, alloc, work):
    for name, ncams, media in (("sender idle", 1, False), ("sender 1x8M", 1, True),
                               ("sender 6x8M", 6, True)):
        bench = SenderBench(build, seconds, alloc)
        try:
            bench.up(ncams)
            bench.case(name, ncams, media, work)
        finally:
            bench.down()


# ---- Receiver ----

RX_TABLE = re.compile(r"^\s*(\d+)\s+(\d+)\s+([\d.]+)\s+([\d.]+)%\s+(\d+)\s+(\d+)\s+(\d+)\s+([\d.]+)")


def child_pid(pid):
    for _ in range(200):
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                kids = f.read().split()
            if kids:
                return int(kids[0])
        except FileNotFoundError:
            return None
        time.sleep(0.01)
    return None


def receiver_load(build, ns, rates, seconds, env=None, on_child=None):
    """Runs the load generator in the namespace; returns its table rows (offered, sent pps,
    forwarded %, socket drops, cpu s/s) and the text."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    p = subprocess.Popen(["ip", "netns", "exec", ns, f"{build}/bench/receiver_cpu/receiver_load",
                          f"{build}/src/brenso_receiver", "--seconds", str(seconds), "--rates",
                          ",".join(str(r) for r in rates)], stdout=subprocess.PIPE, text=True,
                         env=full_env)
    result = None
    if on_child:
        kid = child_pid(p.pid)
        if kid:
            result = on_child(kid)
    text = p.communicate()[0]
    rows = []
    for line in text.splitlines():
        m = RX_TABLE.match(line)
        if m:
            rows.append({"offered": float(m.group(1)), "sent": float(m.group(2)),
                         "forwarded": float(m.group(4)), "drops": int(m.group(5)),
                         "cpu": float(m.group(8))})
    return rows, text, result


def receiver_cases(build, seconds, alloc, work):
    ns = f"ccrx{os.getpid() % 100000}"
    run(["ip", "netns", "add", ns])
    try:
        run(["ip", "-n", ns, "link", "set", "lo", "up"])
        size = 1200
        for name, pps in (("receiver idle", 0), ("receiver 48M", int(48e6 / (8 * size)))):
            window = max(1.0, seconds - 1.5)

            def untraced(kid):
                time.sleep(0.8)
                u0, s0 = cpu_seconds(kid)
                c0 = context_switches(kid)
                t0 = time.monotonic()
                time.sleep(window)
                span = time.monotonic() - t0
                u1, s1 = cpu_seconds(kid)
                c1 = context_switches(kid)
                return 100 * (u1 - u0) / span, 100 * (s1 - s0) / span, (c1 - c0) / span

            def traced(kid):
                time.sleep(0.8)
                a0 = alloc.read(kid)
                calls = perf_syscalls(kid, window)
                return calls, window, a0, alloc.read(kid)

            rows, text, clean = receiver_load(build, ns, [pps], seconds, on_child=untraced)
            _, _, tr = receiver_load(build, ns, [pps], seconds, env=alloc.env(), on_child=traced)
            if not rows or not clean or not tr:
                say(f"{name}: no result\n{text}")
                continue
            calls, span, a0, a1 = tr
            r = {"user": clean[0], "system": clean[1], "cpu": clean[0] + clean[1],
                 "wakes": clean[2], "pps": rows[0]["sent"],
                 "syscalls": {k: v / span for k, v in calls.items()},
                 "allocs": None if a0 is None or a1 is None else a1 - a0,
                 "packets": int(rows[0]["sent"] * span)}
            report(name, r, f", {rows[0]['drops']} dropped at the socket")
        # Sweep: the highest offered rate the receiver takes without a drop at its socket and
        # with everything forwarded.
        sweep = [50000, 75000, 100000, 125000, 150000, 200000, 250000, 300000, 400000, 500000]
        rows, text, _ = receiver_load(build, ns, sweep, min(seconds, 3.0))
        best = 0
        say("receiver rate sweep (offered, sent, forwarded, socket drops, cpu % of a core):")
        for row in rows:
            ok = row["drops"] == 0 and row["forwarded"] >= 99.5 and row["sent"] >= 0.95 * row[
                "offered"]
            say(f"{'':14s} {row['offered']:8.0f} {row['sent']:8.0f} {row['forwarded']:7.2f} % "
                f"{row['drops']:8d} {100 * row['cpu']:7.1f} %  {'keeps up' if ok else 'behind'}")
            if ok:
                best = max(best, row["sent"])
        if "load generator itself" in text:
            say(f"{'':14s} (the load generator reached its own limit)")
        say(f"receiver keeps up with {best:.0f} packets/s without a drop at the socket "
            f"[target >= {RX_MIN_PPS}: {'met' if best >= RX_MIN_PPS else 'NOT met'}]")
    finally:
        subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)


# ---- Controller ----

def controller_cases(build):
    exe = f"{build}/bench/controller_core/controller_core_bench"
    res = subprocess.run([exe, "--benchmark_filter=IsOkToTransmit|IncomingFeedbackTypical",
                          "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"], capture_output=True,
                         text=True, check=True)
    data = json.loads(res.stdout)
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        ns = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
        name = b["run_name"].replace("BM_", "")
        limit = 50 if "IsOkToTransmit" in name else 1000
        say(f"controller     {name:40s} {ns:8.1f} ns per call [target <= {limit} ns: "
            f"{'met' if ns <= limit else 'NOT met'}]")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--only", default="sender,receiver,controller")
    ap.add_argument("--out", help="also write the figures to this file")
    ap.add_argument("--label", help="names the programs measured in the first line (default: "
                    "this tree's commit)")
    opt = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("cpu_cost: needs root (network namespaces, perf)")
    build = os.path.abspath(opt.build)
    for exe in ("src/brenso_sender", "src/brenso_receiver", "bench/receiver_cpu/receiver_load",
                "tools/camera_emulator/camera_emulator", "tools/stream_sink/stream_sink"):
        if not os.access(os.path.join(build, exe), os.X_OK):
            sys.exit(f"cpu_cost: {build}/{exe} missing (build first)")
    only = opt.only.split(",")
    rev = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                         text=True).stdout.strip()
    load = open("/proc/loadavg").read().split()[:3]
    label = opt.label or f"commit {rev}"
    say(f"cpu_cost at {time.strftime('%Y-%m-%d %H:%M:%S')}, {label}, {os.cpu_count()} cores, "
        f"load average {' '.join(load)}, {opt.seconds:g} s per window")
    with tempfile.TemporaryDirectory(prefix="cpu_cost_") as work:
        alloc = AllocCounter(os.path.join(build, "bench/cpu_cost/alloc_count.so"), work)
        if not alloc.lib:
            say("(no counting allocator built: allocations are not counted)")
        if "controller" in only:
            controller_cases(build)
        if "sender" in only:
            sender_cases(build, opt.seconds, alloc, work)
        if "receiver" in only:
            receiver_cases(build, opt.seconds, alloc, work)
    load = open("/proc/loadavg").read().split()[:3]
    say(f"load average at the end {' '.join(load)}")
    if opt.out:
        with open(opt.out, "w") as f:
            f.write("\n".join(out_lines) + "\n")


if __name__ == "__main__":
    main()
