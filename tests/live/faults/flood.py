#!/usr/bin/env python3
"""Sends datagrams at a fixed rate for a while, as an attacker on the path would:
  flood.py --dst IP:PORT --rate PER_S --duration S --kind garbage|report|mixed
           [--src IP] [--spoof] [--ssrcs HEX,HEX...]
--src binds the socket to that address (one this namespace has); --spoof writes the IP header
itself with --src as its source (an address this namespace does not have). garbage: random
bytes of random length; report: a well-formed feedback packet with random fields; mixed: both
in turn; ssrc: a camera's RTP header (payload type 98) with a new random SSRC in every packet;
oversize: RTP of payload type 98 under the first of --ssrcs, 2001 to 9000 bytes long.
Prints "sent=N rate=R" at the end."""
import argparse
import os
import random
import socket
import struct
import time


def garbage(rng, ssrcs):
    return rng.randbytes(rng.randrange(1, 200))


def report(rng, ssrcs):
    # Extended report, one block of type 255, then a timestamp: every field but the framing is
    # random, the reported stream one of the real ones when they are known (they travel in the
    # clear).
    ssrc = struct.pack(">I", rng.choice(ssrcs)) if ssrcs else rng.randbytes(4)
    return (bytes([0x80, 207]) + struct.pack(">H", 6) + rng.randbytes(4) + bytes([255, 0]) +
            struct.pack(">H", 4) + ssrc + rng.randbytes(16))


def rtp_new_ssrc(rng, ssrcs):
    return (bytes([0x80, 98]) + struct.pack(">HII", rng.randrange(1 << 16), rng.randrange(1 << 32),
                                            rng.randrange(1 << 32)) + rng.randbytes(100))


def rtp_oversize(rng, ssrcs):
    return (bytes([0x80, 98]) + struct.pack(">HII", rng.randrange(1 << 16), rng.randrange(1 << 32),
                                            ssrcs[0]) + rng.randbytes(rng.randrange(1989, 8989)))


def ip_udp(src, dst, dport, payload):
    udp = struct.pack(">HHHH", 40000, dport, 8 + len(payload), 0) + payload
    # The kernel fills in the total length, the identification and the checksum.
    return struct.pack(">BBHHHBBH4s4s", 0x45, 0, 0, 0, 0, 64, 17, 0, socket.inet_aton(src),
                       socket.inet_aton(dst)) + udp


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dst", required=True)
    ap.add_argument("--rate", type=float, default=10000)
    ap.add_argument("--duration", type=float, default=5)
    ap.add_argument("--kind", default="garbage", choices=["garbage", "report", "mixed", "ssrc", "oversize"])
    ap.add_argument("--src")
    ap.add_argument("--spoof", action="store_true")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--ssrcs", default="", help="comma-separated hex SSRCs for the reports")
    a = ap.parse_args()
    host, port = a.dst.rsplit(":", 1)
    port = int(port)
    rng = random.Random(a.seed)
    ssrcs = [int(x, 16) for x in a.ssrcs.split(",") if x]
    makers = {"garbage": [garbage], "report": [report], "mixed": [garbage, report],
              "ssrc": [rtp_new_ssrc], "oversize": [rtp_oversize]}[a.kind]
    if a.spoof:
        s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        send = lambda p: s.sendto(ip_udp(a.src, host, port, p), (host, 0))
    else:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if a.src:
            s.bind((a.src, 0))
        send = lambda p: s.sendto(p, (host, port))
    start = time.monotonic()
    sent = 0
    while True:
        elapsed = time.monotonic() - start
        if elapsed >= a.duration:
            break
        # Catch up to the rate in small bursts, then yield for a moment.
        due = int(elapsed * a.rate) + 1
        while sent < due:
            try:
                send(makers[sent % len(makers)](rng, ssrcs))
            except OSError:
                pass  # a full buffer or an unreachable port: the flood goes on
            sent += 1
        time.sleep(0.0005)
    elapsed = time.monotonic() - start
    print(f"sent={sent} rate={sent / elapsed:.0f}", flush=True)


if __name__ == "__main__":
    main()
