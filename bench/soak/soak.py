#!/usr/bin/env python3
"""Soak: six cameras at up to 8 Mbit/s each through brenso_sender, a 60 Mbit/s emulated uplink
(20 ms each way) and brenso_receiver for a long while, sampling both programs' resident memory,
CPU and open file descriptors every 10 s; prints one row per sample and the growth from the
first sample to the last. A figure, not a test: nothing is asserted.
  sudo python3 bench/soak/soak.py [--duration S] [--interval S] [--out DIR]
--duration: seconds of running (default 600; longer when asked, a short one for trying);
--interval: seconds between samples (default 10); --out: run folder (default
BUILD_DIR/soak-run). Needs root and a build (BUILD_DIR, default build)."""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import live_chain  # noqa: E402
from live_chain import LiveChain  # noqa: E402

PROGRAMS = ("sender", "receiver")


def flow_kbps(chain, since, until):
    """Mean rate over all streams between two times of the sink's clock, kbit/s."""
    rates = chain.sink_rates()
    total = 0.0
    for rows in rates.values():
        total += sum(v for t, v in rows if since < t <= until)
    return total / max(1.0, until - since)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--duration", type=float, default=600)
    ap.add_argument("--interval", type=float, default=10)
    ap.add_argument("--out", default=os.path.join(live_chain.build_dir(), "soak-run"))
    a = ap.parse_args()
    if os.geteuid() != 0:
        print("soak: needs root (network namespaces, TUN devices)", file=sys.stderr)
        return 2
    missing = live_chain.missing_programs()
    if missing:
        print("soak: not built: " + " ".join(missing), file=sys.stderr)
        return 2
    os.system(f"rm -rf '{a.out}'")
    chain = LiveChain(a.out, ncam=6, up="rate=60M queue=300ms delay=20ms",
                      down="rate=inf queue=1MB delay=20ms")
    samples = []
    try:
        chain.start()
        print(f"soak: 6 cameras, {a.duration:.0f} s, a sample every {a.interval:.0f} s "
              f"(run folder {a.out})")
        print("    t_s  flow_Mbit/s | sender: rss_MB cpu_%  fds | receiver: rss_MB cpu_%  fds")
        start = time.monotonic()
        last = {p: chain.sample(p) for p in PROGRAMS}
        last_t = chain.now()
        while time.monotonic() - start < a.duration:
            time.sleep(max(0.0, a.interval - (time.monotonic() - start) % a.interval))
            now = chain.now()
            row = {"t": now, "flow": flow_kbps(chain, last_t, now) / 1000}
            for p in PROGRAMS:
                s = chain.sample(p)
                if s is None or last[p] is None:
                    row[p] = None
                    continue
                row[p] = dict(s, cpu=100 * (s["cpu_s"] - last[p]["cpu_s"]) / (now - last_t))
                last[p] = s
            last_t = now
            samples.append(row)
            cells = []
            for p in PROGRAMS:
                s = row[p]
                cells.append("  (not running)       " if s is None else
                             f"{s['rss_kb'] / 1024:7.1f} {s['cpu']:5.1f} {s['fds']:4d}")
            print(f"{row['t']:7.0f}  {row['flow']:10.1f} | {cells[0]}        | {cells[1]}",
                  flush=True)
    finally:
        chain.close()
    # The first sample still has the cameras climbing to their rate; growth is measured from it
    # all the same, so that nothing is hidden.
    good = [s for s in samples if all(s[p] is not None for p in PROGRAMS)]
    if len(good) < 2:
        print("soak: too few samples")
        return 1
    first, end = good[0], good[-1]
    print("growth from the first sample to the last:")
    for p in PROGRAMS:
        f, e = first[p], end[p]
        print(f"  brenso_{p}: rss {f['rss_kb'] / 1024:.1f} -> {e['rss_kb'] / 1024:.1f} MB "
              f"({(e['rss_kb'] - f['rss_kb']) / 1024:+.1f}), cpu {f['cpu']:.1f} -> {e['cpu']:.1f} % "
              f"of a core, fds {f['fds']} -> {e['fds']} ({e['fds'] - f['fds']:+d})")
    print(f"  flow: {first['flow']:.1f} -> {end['flow']:.1f} Mbit/s (all six streams), "
          f"mean {sum(s['flow'] for s in good) / len(good):.1f}")
    stopped = [p for p in PROGRAMS if any(s[p] is None for s in samples)]
    if stopped:
        print("  stopped during the run: " + ", ".join(stopped))
    return 0


if __name__ == "__main__":
    sys.exit(main())
