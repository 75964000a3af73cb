#!/usr/bin/env python3
"""A camera's web server that misbehaves, in place of the camera emulator's, in phases:
  fake_camera_http.py --addr IP --port N --phases ok=6,slow=6,garbage=6,huge=6,ok=30
ok: answers 200 at once; slow: answers 200 after 2.5 s; garbage: random bytes, then closes;
huge: a 200 answer with 100 kB of header lines. Prints one line per phase when it begins
("phase MODE t=SECONDS", on the monotonic clock) and "requests MODE=N ..." at the end."""
import argparse
import random
import signal
import socket
import sys
import threading
import time


def serve(conn, mode, rng):
    with conn:
        conn.settimeout(5)
        try:
            conn.recv(65536)
            if mode == "ok":
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK")
            elif mode == "slow":
                time.sleep(2.5)
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK")
            elif mode == "garbage":
                conn.sendall(rng.randbytes(rng.randrange(1, 5000)))
            else:
                head = b"HTTP/1.0 200 OK\r\n" + b"".join(
                    b"X-Filler-%d: %s\r\n" % (i, b"y" * 1000) for i in range(100))
                conn.sendall(head + b"\r\nOK")
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--addr", required=True)
    ap.add_argument("--port", type=int, default=80)
    ap.add_argument("--phases", required=True)
    a = ap.parse_args()
    phases = [(m, float(d)) for m, d in (p.split("=") for p in a.phases.split(","))]
    rng = random.Random(7)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((a.addr, a.port))
    s.listen(64)
    s.settimeout(0.05)
    counts = {}

    def report(*_):
        print("requests " + " ".join(f"{m}={n}" for m, n in counts.items()), flush=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, report)
    print("listening", flush=True)
    for mode, duration in phases:
        print(f"phase {mode} t={time.monotonic():.3f}", flush=True)
        end = time.monotonic() + duration
        while time.monotonic() < end:
            try:
                conn, _ = s.accept()
            except socket.timeout:
                continue
            counts[mode] = counts.get(mode, 0) + 1
            threading.Thread(target=serve, args=(conn, mode, rng), daemon=True).start()
    report()


if __name__ == "__main__":
    main()
