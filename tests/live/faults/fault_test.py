#!/usr/bin/env python3
"""One fault on the running chain (scripts/live_chain.py: two cameras, a 4 Mbit/s uplink with
40 ms each way), with loose checks and the figures printed:
  fault_test.py CASE [SENDER OPTION ...]   (python3 fault_test.py --list prints the cases)
Sender options given after the case replace the case's own (none, or -lowdelay for a
*_lowdelay case), e.g. to compare a setting: fault_test.py random_loss -lowdelay -randomloss 0.
Every case: six seconds of normal running, the fault, then eight seconds to recover. It passes
when both programs still run at the end, every stream that should keep flowing does, every other
stream flows again (at least 100 kbit/s in a second) within 3 s of the fault's end (the sink
counts whole seconds, so up to 4 s are accepted), the programs' CPU stays below 90 % of one core
while the fault lasts, and the camera credential appears in no program's output. A *_lowdelay case
repeats its fault with the sender's low-delay mode, which must also bring the streams together back
to 80 % of their rate before the fault within the eight seconds (the seconds it took are printed).
random_loss_resend repeats the random loss with the low-delay mode and -resend 1, and the receiver
must also have forwarded resent copies.
Needs root; skips (and passes) without it or without the programs."""
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import live_chain  # noqa: E402
from live_chain import NET, FLOW_PORT, LiveChain  # noqa: E402
from run_folder import read_csv  # noqa: E402
import e2e  # noqa: E402

WARMUP_S = 6
RECOVERY_WINDOW_S = 8
FLOWING_KBPS = 100
RECOVERY_LIMIT_S = 3
SINK_ROW_S = 1  # the sink's rows are whole seconds
CPU_LIMIT = 0.9  # of one core
PY = sys.executable


def flood(chain, ns, dst, kind, src=None, spoof=False, duration=5, seed=1):
    ssrcs = ",".join(e2e.ssrc_of(k) for k in range(1, chain.ncam + 1))
    cmd = [PY, os.path.join(HERE, "flood.py"), "--dst", dst, "--rate", "10000", "--duration",
           str(duration), "--kind", kind, "--seed", str(seed), "--ssrcs", ssrcs]
    if src:
        cmd += ["--src", src]
    if spoof:
        cmd.append("--spoof")
    return chain.exec_in(ns, cmd, stdout=subprocess.PIPE, text=True)


def run_floods(chain, floods, duration):
    """Starts the floods, waits for them; returns their "sent=N rate=R" lines."""
    procs = [flood(chain, *f, duration=duration, seed=i + 1) for i, f in enumerate(floods)]
    return [p.communicate()[0].strip() for p in procs]


# ---- the faults: each acts on the running chain and returns a note for the report ----

def feedback_blackout(chain):
    chain.link("down loss=1")
    time.sleep(5)
    chain.link("down loss=0")
    return "receiver to sender: every datagram lost for 5 s"


def receiver_restart(chain):
    chain.kill("receiver")
    time.sleep(3)
    chain.start_receiver()
    return "receiver killed (SIGKILL), started again 3 s later"


def camera_stall(chain):
    # Camera 1's media is refused on the sender's side for 3 s (a policy rule ahead of the local
    # table: the camera's UDP sends fail, its HTTP works), then the camera stops altogether (its
    # HTTP server accepts but never answers) for 5 s.
    ip = lambda *a: subprocess.call(["ip", "-n", chain.ns_s] + list(a))
    ip("rule", "add", "pref", "32000", "lookup", "local")
    ip("rule", "del", "pref", "0")
    ip("rule", "add", "pref", "5", "from", e2e.camera_ip(1), "ipproto", "udp", "prohibit")
    time.sleep(3)
    chain.kill("camera1", signal.SIGSTOP)
    time.sleep(5)
    chain.kill("camera1", signal.SIGCONT)
    ip("rule", "del", "pref", "5")
    return "camera 1: media refused for 3 s, then the camera stopped (HTTP stalled) for 5 s"


def outage(chain):
    chain.link("both outage=2s")
    time.sleep(2)
    return "both directions: no capacity for 2 s"


def random_loss(chain):
    chain.link("up loss=0.1")
    time.sleep(10)
    chain.link("up loss=0")
    return "uplink: 10 % random loss for 10 s"


def bursty_loss(chain):
    # Ten bursts: every second, 150 ms in which every uplink packet is lost.
    for _ in range(10):
        chain.link("up loss=1")
        time.sleep(0.15)
        chain.link("up loss=0")
        time.sleep(0.85)
    return "uplink: 150 ms of total loss every second for 10 s (15 % in bursts)"


def reorder_duplicate(chain):
    chain.link("both reorder=0.05 duplicate=0.05")
    time.sleep(10)
    chain.link("both reorder=0 duplicate=0")
    return "both directions: 5 % reordered, 5 % duplicated for 10 s"


def flood_receiver(chain):
    # A stranger's address on the receiver's side, and the sender's address forged.
    subprocess.call(["ip", "-n", chain.ns_r, "addr", "add", "10.99.3.1/32", "dev", "lo"])
    dst = f"{NET['RECEIVER_IP']}:{FLOW_PORT}"
    sent = run_floods(chain, [("r", dst, "garbage", "10.99.3.1"),
                              ("r", dst, "garbage", NET["SENDER_IP"], True)], 5)
    return "receiver port, 5 s: 10,000/s from a wrong address (%s), 10,000/s garbage from the " \
           "sender's address (%s)" % tuple(sent)


def flood_sender_feedback(chain):
    dst = f"{NET['SENDER_IP']}:{FLOW_PORT}"
    sent = run_floods(chain, [("s", dst, "mixed", e2e.camera_ip(1)),
                              ("s", dst, "mixed", NET["RECEIVER_IP"], True)], 5)
    return "sender feedback port, 5 s: 10,000/s from a wrong address (%s), 10,000/s garbage and " \
           "reports on the real streams with random fields from the receiver's address (%s)" \
           % tuple(sent)


def flood_sender_cameras(chain):
    subprocess.call(["ip", "-n", chain.ns_s, "addr", "add", "10.99.1.99/32", "dev", "lo"])
    dst = f"{NET['SENDER_IP']}:{e2e.camera_port(1)}"
    sent = run_floods(chain, [("s", dst, "garbage", "10.99.1.99"),
                              ("s", dst, "garbage", e2e.camera_ip(1))], 5)
    return "camera 1's port, 5 s: 10,000/s from a wrong address (%s), 10,000/s garbage from " \
           "the camera's address (%s)" % tuple(sent)


def flood_camera_ssrc(chain):
    dst = f"{NET['SENDER_IP']}:{e2e.camera_port(1)}"
    chain.lines_before = stderr_lines(chain)
    sent = run_floods(chain, [("s", dst, "ssrc", e2e.camera_ip(1))], FLOOD_SSRC_S)
    chain.lines_after = stderr_lines(chain)
    return "camera 1's port, %d s: 10,000/s from the camera's address, each packet with a new " \
           "SSRC (%s)" % (FLOOD_SSRC_S, sent[0])


def restart_camera(chain, name, extra=()):
    """Camera 1 killed and started again at once as `name` (its output in NAME.out): another
    seed, so other sequence numbers and timestamps under the same SSRC, at its power-on rate."""
    chain.kill("camera1")
    chain.chain.procs[name] = chain.chain.start(
        name, [chain.prog["camera"], "--addr", e2e.camera_ip(1), "--dest",
               f"{NET['SENDER_IP']}:{e2e.camera_port(1)}", "--ssrc", e2e.ssrc_of(1), "--auth",
               "@" + chain.auth, "--seed", str(10 + len(chain.chain.procs))] + list(extra),
        chain.ns_s)
    chain.chain.procs["camera1"] = chain.chain.procs[name]
    if not e2e.wait_for(lambda: "start " in e2e.read_text(chain.file(name + ".out"))):
        raise RuntimeError(f"{name} did not start")


def camera_reboot(chain):
    # On the wide uplink both cameras reach the top step and stay there: a step that does not
    # change is what left a rebooted camera at its power-on rate.
    e2e.wait_for(lambda: any(k == 8192 for _, k in camera_commands(chain, "camera1")[-1:]),
                 tries=200)
    chain.step_before = (camera_commands(chain, "camera1") or [(0, 0)])[-1][1]
    restart_camera(chain, "camera1_reboot")
    chain.back_at = chain.now()
    time.sleep(REBOOT_WATCH_S)
    return "camera 1 at %d kbit/s rebooted (killed, started again at once: same SSRC, new " \
           "sequence numbers and timestamps, power-on rate 1024 kbit/s); uplink 20 Mbit/s" \
           % chain.step_before


def wait_for_top_steps(chain):
    """Both cameras at the top step: a camera that comes back is commanded there at once."""
    for name in ("camera1", "camera2"):
        e2e.wait_for(lambda: any(k == 8192 for _, k in camera_commands(chain, name)[-1:]),
                     tries=200)


def camera_refused(chain):
    # Camera 1's media refused on the sender's side for 20 s while its HTTP answers, as in
    # camera_stall: its sequence numbers run on meanwhile, so they come back thousands further.
    wait_for_top_steps(chain)
    ip = lambda *a: subprocess.call(["ip", "-n", chain.ns_s] + list(a))
    ip("rule", "add", "pref", "32000", "lookup", "local")
    ip("rule", "del", "pref", "0")
    ip("rule", "add", "pref", "5", "from", e2e.camera_ip(1), "ipproto", "udp", "prohibit")
    time.sleep(REFUSED_S)
    ip("rule", "del", "pref", "5")
    chain.back_at = chain.now()
    time.sleep(REBOOT_WATCH_S)
    return f"camera 1 at 8192 kbit/s: media refused for {REFUSED_S} s (HTTP answering); " \
           "uplink 20 Mbit/s"


def camera_oversize(chain):
    # Beside the camera's own packets, packets of its stream from its address that no queue slot
    # holds (the emulator sends at most 1472 bytes).
    dst = f"{NET['SENDER_IP']}:{e2e.camera_port(1)}"
    p = chain.exec_in("s", [PY, os.path.join(HERE, "flood.py"), "--dst", dst, "--rate", "300",
                            "--duration", str(OVERSIZE_S), "--kind", "oversize", "--src",
                            e2e.camera_ip(1), "--ssrcs", e2e.ssrc_of(1)],
                      stdout=subprocess.PIPE, text=True)
    sent = p.communicate()[0].strip()
    return f"camera 1's stream: 300/s RTP packets of 2001 to 9000 bytes for {OVERSIZE_S} s " \
           f"from its address ({sent})"


def stderr_lines(chain):
    return e2e.read_text(chain.file("sender.err")).count("\n")


def camera_commands(chain, name):
    """The bit-rate commands a camera took: [(t since its start, kbit/s)]."""
    return [(float(t), int(k)) for t, k in re.findall(
        r"^command t=([0-9.]+) .*bandwidth_kbps=([0-9]+)", e2e.read_text(chain.file(name + ".out")),
        re.M)]


def check_camera_reboot(chain, problems):
    commands = camera_commands(chain, "camera1_reboot")
    first = commands[0] if commands else None
    print("  rebooted camera 1: first bit-rate command " +
          (f"{first[1]} kbit/s {first[0]:.2f} s after its start" if first else "none"))
    if first is None or first[0] > REBOOT_COMMAND_S:
        problems.append(f"the rebooted camera got no bit-rate command within {REBOOT_COMMAND_S} s")


def check_targets_kept(chain, problems):
    """A camera that comes back with other sequence numbers, on a wide uplink that drops
    nothing, must not be taken for losses or a flight never released: from a second after it is
    back to the end, both targets (log columns 8 and 13) stay above a quarter of the top step."""
    rows = []
    for line in e2e.read_text(chain.file("sender.out")).splitlines():
        f = [x.strip() for x in line.split(",")]
        # (The sender's clock runs about as the sink's.)
        if len(f) > 13 and re.fullmatch(r"[0-9.]+", f[0]) and float(f[0]) > chain.back_at + 1:
            rows.append((float(f[0]), int(f[3]), int(f[7]), int(f[12])))
    if not rows:
        problems.append("no log line of the sender after the camera came back")
        return
    low = [min(r[k] for r in rows) for k in (1, 2, 3)]
    print(f"  from 1 s after camera 1 came back: lowest window {low[0]} bytes, lowest targets "
          f"{low[1]} and {low[2]} kbit/s")
    for k, target in ((1, low[1]), (2, low[2])):
        if target < KEPT_TARGET_KBPS:
            problems.append(f"camera {k}'s target fell to {target} kbit/s after camera 1 came back")


def check_camera_comeback(chain, problems):
    check_camera_reboot(chain, problems)
    check_targets_kept(chain, problems)


def check_camera_oversize_lines(chain, problems):
    err = e2e.read_text(chain.file("sender.err"))
    lines = re.findall(r"^camera 1: .*not carried.*$", err, re.M)
    print(f"  sender's lines on oversize packets: {len(lines)}" +
          (f", the last: {lines[-1]}" if lines else ""))
    if not lines:
        problems.append("the sender said nothing of camera 1's packets it could not carry")
    elif len(lines) > 1 + OVERSIZE_S // 10 + 1:
        problems.append(f"{len(lines)} lines on oversize packets in {OVERSIZE_S} s")


def check_camera_oversize(chain, problems):
    check_camera_oversize_lines(chain, problems)
    # What the sender could not carry is no media from the camera: the log's rate from the
    # camera stays what it sends on (the sender's clock runs about as the sink's).
    from_camera, sent = camera1_log_rates(chain, WARMUP_S + 1, WARMUP_S + OVERSIZE_S)
    print(f"  camera 1 in the sender's log during the fault: {from_camera:.0f} kbit/s from the "
          f"camera, {sent:.0f} kbit/s sent")
    if from_camera > 1.3 * sent + 100:
        problems.append(f"the log counts {from_camera:.0f} kbit/s from camera 1, of which only "
                        f"{sent:.0f} kbit/s could be carried")


def camera1_log_rates(chain, t0, t1):
    """Camera 1's rate from the camera and its rate sent, kbit/s, as the sender's log lines
    between t0 and t1 (sender clock) give them on average (columns 9 and 10)."""
    rows = []
    for line in e2e.read_text(chain.file("sender.out")).splitlines():
        f = [x.strip() for x in line.split(",")]
        if len(f) > 10 and re.fullmatch(r"[0-9.]+", f[0]) and t0 < float(f[0]) < t1:
            rows.append((float(f[8]), float(f[9])))
    return tuple(sum(r[k] for r in rows) / len(rows) if rows else 0.0 for k in (0, 1))


def check_flood_camera_ssrc(chain, problems):
    printed = chain.lines_after - chain.lines_before
    print(f"  sender's standard error during the flood: {printed} lines in {FLOOD_SSRC_S} s")
    if printed > FLOOD_SSRC_LINES:
        problems.append(f"the sender printed {printed} lines in a {FLOOD_SSRC_S} s flood")


def check_camera_stall(chain, problems):
    err = e2e.read_text(chain.file("sender.err"))
    for what in ("no media", "media again"):
        if not re.search(rf"^camera 1 .*{what}", err, re.M):
            problems.append(f"the sender did not say camera 1 has {what}")


def check_camera_http(chain, problems):
    err = e2e.read_text(chain.file("sender.err"))
    for what in ("header is longer", "not HTTP", "control works again"):
        if not re.search(rf"^camera 2 .*{what}", err, re.M):
            problems.append(f"no line on camera 2's control: {what}")


def camera_http(chain):
    # The fake server has answered normally since the start; the phases follow each other. The
    # uplink alternates between 1.5 and 4 Mbit/s so that the targets change and the sender keeps
    # commanding the cameras in every phase.
    time.sleep(max(0.0, chain.http_phase_start + HTTP_OK_S - time.monotonic()))
    end = time.monotonic() + 3 * HTTP_PHASE_S
    rates = ["1.5M", "4M"]
    while time.monotonic() < end:
        chain.link(f"up rate={rates[0]}")
        rates.reverse()
        time.sleep(2)
    chain.link("up rate=4M")
    return "camera 2's HTTP: 6 s of 100 kB headers, 6 s of garbage, 6 s answering after 2.5 s" \
           " (uplink 1.5 and 4 Mbit/s by turns)"


HTTP_OK_S = WARMUP_S
HTTP_PHASE_S = 6
FLOOD_SSRC_S = 10
# At most 10 lines a second and a line on how many were left out, with a second's slack.
FLOOD_SSRC_LINES = 10 * (FLOOD_SSRC_S + 1) + FLOOD_SSRC_S + 1
REBOOT_WATCH_S = 3
REBOOT_COMMAND_S = 1.0
REFUSED_S = 20
KEPT_TARGET_KBPS = 2048
OVERSIZE_S = 12

# Checks of a case beyond the common ones: name: check(chain, problems).
CHECKS = {
    "camera_reboot": check_camera_comeback,
    "camera_refused": check_targets_kept,
    "camera_oversize": check_camera_oversize,
    "flood_camera_ssrc": check_flood_camera_ssrc,
    "camera_stall": check_camera_stall,
    "camera_http": check_camera_http,
}

# name: (fault, streams that must keep flowing during it, measure the CPU during it)
CASES = {
    "feedback_blackout": (feedback_blackout, [], False),
    "receiver_restart": (receiver_restart, [], False),
    "camera_stall": (camera_stall, [2], False),
    "outage": (outage, [], False),
    "random_loss": (random_loss, [], False),
    "bursty_loss": (bursty_loss, [], False),
    "reorder_duplicate": (reorder_duplicate, [1, 2], False),
    "flood_receiver": (flood_receiver, [], True),
    "flood_sender_feedback": (flood_sender_feedback, [], True),
    "flood_sender_cameras": (flood_sender_cameras, [], True),
    "camera_http": (camera_http, [1, 2], False),
    "flood_camera_ssrc": (flood_camera_ssrc, [2], True),
    "camera_reboot": (camera_reboot, [2], False),
    "camera_oversize": (camera_oversize, [1, 2], False),
    "camera_refused": (camera_refused, [2], False),
}

# The same faults with the sender's low-delay mode: name: (the case it repeats, sender options).
LOW_DELAY_CASES = {
    "random_loss_lowdelay": ("random_loss", ["-lowdelay"]),
    # Lost packets sent again: the receiver must forward copies (its report line, every 10 s).
    "random_loss_resend": ("random_loss", ["-lowdelay", "-resend", "1"]),
}
RESEND_CASES = ("random_loss_resend",)


def mean(values):
    return sum(values) / len(values) if values else 0.0


def stream_figures(rates, t0, t1):
    """Before, lowest during, after, and the recovery time for one stream's [(t, kbit/s)]."""
    before = [v for t, v in rates if 2 < t <= t0]
    during = [v for t, v in rates if t0 < t <= t1 + SINK_ROW_S]
    after_rows = [(t, v) for t, v in rates if t > t1]
    recovery = 0.0 if during and min(during) >= FLOWING_KBPS else None
    for t, v in after_rows if recovery is None else []:
        if v >= FLOWING_KBPS:
            recovery = max(0.0, t - t1)
            break
    # How long until the stream carries 80 % of its rate before the fault again (a figure only:
    # the cameras climb back in steps).
    back = None
    for t, v in after_rows:
        if before and v >= 0.8 * mean(before):
            back = max(0.0, t - t1)
            break
    after = [v for t, v in after_rows if t > t1 + RECOVERY_LIMIT_S + SINK_ROW_S]
    return {"before": mean(before), "min_during": min(during) if during else 0.0,
            "after": mean(after), "recovery": recovery, "back80": back}


def lost_packets(chain):
    rows = read_csv(chain.file("sink_summary.csv"))
    base = int(NET["RENDERER_BASE_PORT"])
    return {(int(r["port"]) - base) // 2 + 1: r.get("lost", "?") for r in rows if "port" in r}


def resend_copies(chain):
    """The receiver's last report of resent copies: {"received": N, "forwarded": N, ...}."""
    found = {}
    with open(chain.file("receiver.err"), errors="replace") as f:
        for line in f:
            m = re.match(r"resent copies: (\d+) received, (\d+) forwarded, (\d+) duplicates", line)
            if m:
                found = dict(zip(("received", "forwarded", "duplicates"), map(int, m.groups())))
    return found


def run_case(name, chain):
    fault, keep_flowing, measure_cpu = CASES[LOW_DELAY_CASES.get(name, (name,))[0]]
    problems = []
    time.sleep(max(0.0, WARMUP_S - chain.now()))
    cpu0 = {p: chain.sample(p) for p in ("sender", "receiver")}
    t0 = chain.now()
    note = fault(chain)
    t1 = chain.now()
    cpu1 = {p: chain.sample(p) for p in ("sender", "receiver")}
    time.sleep(RECOVERY_WINDOW_S)
    running = {p: chain.alive(p) for p in ("sender", "receiver")}
    rates = chain.sink_rates()
    print(f"fault {name}: {note}")
    print(f"  fault from {t0:.1f} s to {t1:.1f} s (sink clock)")
    cpu = {}
    for p in ("sender", "receiver"):
        # (Not across a restart.)
        if cpu0[p] and cpu1[p] and cpu0[p]["pid"] == cpu1[p]["pid"]:
            cpu[p] = (cpu1[p]["cpu_s"] - cpu0[p]["cpu_s"]) / (t1 - t0)
    print("  cpu during the fault: " +
          ", ".join(f"{p} {100 * c:.0f} % of a core" for p, c in cpu.items()))
    if measure_cpu:
        mem = [f"{p} {cpu0[p]['rss_kb'] / 1024:.1f} -> {cpu1[p]['rss_kb'] / 1024:.1f} MB"
               for p in ("sender", "receiver") if cpu0[p] and cpu1[p]]
        print("  resident memory before -> after the flood: " + ", ".join(mem))
        for p, c in cpu.items():
            if c > CPU_LIMIT:
                problems.append(f"{p} used {100 * c:.0f} % of a core under the flood")
    for p in ("sender", "receiver"):
        if not running[p]:
            problems.append(f"brenso_{p} is no longer running")
    figures = {}
    for k in range(1, chain.ncam + 1):
        f = stream_figures(rates.get(k, []), t0, t1)
        figures[k] = f
        if k in keep_flowing and f["min_during"] < FLOWING_KBPS:
            problems.append(f"stream {k} stopped during the fault "
                            f"(lowest second {f['min_during']:.0f} kbit/s)")
        if f["recovery"] is None:
            problems.append(f"stream {k} did not flow again after the fault")
        elif f["recovery"] > RECOVERY_LIMIT_S + SINK_ROW_S:
            problems.append(f"stream {k} flowed again only {f['recovery']:.0f} s after the fault")
    if name in LOW_DELAY_CASES:
        # All streams together: which camera gets the higher of two steps is chance.
        totals = {}
        for k in range(1, chain.ncam + 1):
            for t, v in rates.get(k, []):
                totals[t] = totals.get(t, 0.0) + v
        f = stream_figures(sorted(totals.items()), t0, t1)
        figures["all"] = f
        # (Within the seconds watched: a climb from the cameras' lowest steps takes longer; the
        # seconds are printed.)
        if f["back80"] is None:
            problems.append("the streams together not back at 80 % of their rate before the "
                            f"fault within {RECOVERY_WINDOW_S} s")
    base = LOW_DELAY_CASES.get(name, (name,))[0]
    if base in CHECKS:
        CHECKS[base](chain, problems)
    if name in RESEND_CASES:
        copies = resend_copies(chain)
        print(f"  resent copies at the receiver: {copies or 'none reported'}")
        if not copies.get("forwarded"):
            problems.append("the receiver forwarded no resent copy")
    return problems, figures, (t0, t1)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    name = sys.argv[1]
    if name == "--list":
        print("\n".join(list(CASES) + list(LOW_DELAY_CASES)))
        return 0
    if name not in CASES and name not in LOW_DELAY_CASES:
        print(f"unknown case {name}", file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print(f"SKIPPED fault {name}: needs root (network namespaces, TUN devices)")
        return 0
    missing = live_chain.missing_programs()
    if missing:
        print(f"SKIPPED fault {name}: not built: {' '.join(missing)}")
        return 0
    sender_opts = sys.argv[2:] or LOW_DELAY_CASES.get(name, (name, []))[1]
    out = os.path.join(live_chain.build_dir(), "fault-runs",
                       name + "".join("_" + w.strip("-") for w in sys.argv[2:]))
    subprocess.call(["rm", "-rf", out])
    camera_args = {2: ["--http-port", "8080"]} if name == "camera_http" else {}
    # A camera that reboots cannot be reached for a moment: only -keepgoing runs on.
    if name == "camera_reboot" and not sys.argv[2:]:
        sender_opts = ["-keepgoing"]
    up = {"up": "rate=20M queue=300ms delay=40ms"} \
        if name in ("camera_reboot", "camera_refused") else {}
    chain = LiveChain(out, ncam=2, camera_args=camera_args, sender_opts=sender_opts, **up)
    server = None
    try:
        if name == "camera_http":
            chain.start_namespaces_and_link()
            phases = f"ok={HTTP_OK_S},huge={HTTP_PHASE_S},garbage={HTTP_PHASE_S}," \
                     f"slow={HTTP_PHASE_S},ok=60"
            server = chain.exec_in("s", [PY, os.path.join(HERE, "fake_camera_http.py"), "--addr",
                                         e2e.camera_ip(2), "--phases", phases],
                                   stdout=open(chain.file("fake_http.out"), "w"),
                                   stderr=subprocess.STDOUT)
            # The sender ends when camera 2's HTTP refuses its start values: it starts only
            # once the fake server listens.
            if not e2e.wait_for(lambda: "listening" in e2e.read_text(chain.file("fake_http.out")),
                                tries=300):
                raise RuntimeError("the fake camera server did not start: " +
                                   e2e.read_text(chain.file("fake_http.out")))
            chain.http_phase_start = time.monotonic()
            chain.start_programs()
        else:
            chain.start()
        problems, figures, window = run_case(name, chain)
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        chain.close()
    lost = lost_packets(chain)
    if "all" in figures:
        lost["all"] = sum(int(v) for v in lost.values() if str(v).isdigit())
    for k, f in figures.items():
        rec = "did not flow again" if f["recovery"] is None else (
            "kept flowing" if f["recovery"] == 0 else
            f"flowing again within {f['recovery']:.0f} s")
        print(f"  {'all streams' if k == 'all' else f'stream {k}'}: before {f['before']:.0f} "
              f"kbit/s, lowest second during "
              f"{f['min_during']:.0f} kbit/s, after {f['after']:.0f} kbit/s, {rec}, "
              f"80 % of the rate before "
              + (f"after {f['back80']:.0f} s, " if f["back80"] is not None else
                 f"not within {RECOVERY_WINDOW_S} s, ") +
              f"lost {lost.get(k, '?')} packets in the whole run")
    link = live_chain.read_kv(chain.file("link_summary.txt"))
    print("  link: " + ", ".join(f"{k}={link[k]}" for k in (
        "up.packets_in", "up.dropped_loss", "up.reordered", "up.duplicated", "down.packets_in",
        "down.dropped_loss", "down.reordered", "down.duplicated") if k in link))
    if name == "camera_http":
        print("  " + e2e.last_line(chain.file("fake_http.out")))
        # The camera's t is its time since its start, close to the sink's clock.
        times = [float(m) for m in re.findall(r"^command t=([0-9.]+)",
                                              e2e.read_text(chain.file("camera1.out")), re.M)]
        during = sum(1 for t in times if window[0] <= t <= window[1])
        print(f"  camera 1 got {during} commands while camera 2's server misbehaved, "
              f"{len(times)} in the whole run")
    leaks = chain.credential_leaks()
    if leaks:
        problems.append("the credential appears in " + ", ".join(leaks))
    print("  credential in outputs: " + (", ".join(leaks) if leaks else "nowhere"))
    print("  sender options: " + (" ".join(sender_opts) or "none"))
    print(f"RESULT {name}: " + ("pass" if not problems else "FAIL: " + "; ".join(problems)))
    print(f"  (run folder {out})")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
