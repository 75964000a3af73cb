#!/usr/bin/env python3
"""An attacker that can send with the other side's address, for the sealed-flow live test.

  flow_attack.py to-sender   --src RECEIVER_IP --dst SENDER_IP:PORT --duration S
  flow_attack.py to-receiver --src SENDER_IP --dst RECEIVER_IP:PORT --duration S --sniff-base 30200

Both bind their socket to the spoofed address (the test runs them in the namespace that owns it),
so the programs' only check, the source address, passes. What each sends, --rate times a second:

  to-sender:   forged but well-formed feedback reports with the real SSRCs, the newest sequence
               numbers, every packet acknowledged, a changed CE count and a timestamp 8 s late
               (every 20 ms), between them random datagrams of all sizes;
  to-receiver: forged media of the real SSRCs far ahead in sequence, forged log lines ("FORGED"),
               forged SSRC lists that name no camera, and random datagrams.

The real SSRCs and sequence numbers are read from plain RTP on the loopback device (--sniff): the
receiver's forwarding to its renderers, or the cameras' RTP to the sender. Both stay plain with
the sealed flow, so the attacker knows as much with it as without it. Prints what it sent.
"""
import argparse
import os
import random
import socket
import struct
import sys
import threading
import time

FORGED_DELAY_MS = 8000


class Sniffer(threading.Thread):
    """Newest RTP sequence number per SSRC among the datagrams to ports base .. base + 11."""

    def __init__(self, iface, base):
        super().__init__(daemon=True)
        self.base = base
        self.seq = {}
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self.sock.bind((iface, 0))
        self.sock.settimeout(0.2)
        self.stop = False

    def run(self):
        while not self.stop:
            try:
                frame = self.sock.recv(65536)
            except socket.timeout:
                continue
            ip = frame[14:]
            if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 17:
                continue
            udp = ip[(ip[0] & 15) * 4:]
            if len(udp) < 8 + 12:
                continue
            dport = struct.unpack("!H", udp[2:4])[0]
            if not self.base <= dport < self.base + 12:
                continue
            rtp = udp[8:]
            seq = struct.unpack("!H", rtp[2:4])[0]
            ssrc = struct.unpack("!I", rtp[8:12])[0]
            with self.lock:
                self.seq[ssrc] = seq

    def known(self):
        with self.lock:
            return dict(self.seq)


def feedback(ssrc, seq, ce):
    # The receiver stamps its feedback from the monotonic clock in milliseconds.
    ts = (int(time.monotonic() * 1000) + FORGED_DELAY_MS) & 0xFFFFFFFF
    return struct.pack("!BBHIBBHIHHIII", 0x80, 207, 6, 10, 255, 0, 4, ssrc, seq, ce,
                       0xFFFFFFFF, 0xFFFFFFFF, ts)


def media(ssrc, seq):
    head = struct.pack("!BBHII", 0x80, 98, (seq + 30000) & 0xFFFF, random.getrandbits(32), ssrc)
    return head + os.urandom(random.randint(100, 1200))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("direction", choices=["to-sender", "to-receiver"])
    ap.add_argument("--src", required=True)
    ap.add_argument("--dst", required=True)
    ap.add_argument("--duration", type=float, required=True)
    ap.add_argument("--rate", type=float, default=2000.0, help="random datagrams per second")
    ap.add_argument("--sniff", default="lo", help="device that carries plain RTP")
    ap.add_argument("--sniff-base", type=int, default=30130,
                    help="first port of that RTP (default: the receiver's renderer ports)")
    a = ap.parse_args()
    host, port = a.dst.rsplit(":", 1)
    dst = (host, int(port))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((a.src, 0))
    sniffer = Sniffer(a.sniff, a.sniff_base)
    sniffer.start()

    sent = {"forged feedback": 0, "forged media": 0, "forged log line": 0,
            "forged SSRC list": 0, "random": 0}
    end = time.monotonic() + a.duration
    next_forge = 0.0
    ce = 0
    interval = 1.0 / a.rate
    next_send = time.monotonic()
    while time.monotonic() < end:
        now = time.monotonic()
        known = sniffer.known()
        if now >= next_forge:
            next_forge = now + 0.02
            ce = (ce + 1500) & 0xFFFF
            for ssrc, seq in known.items():
                if a.direction == "to-sender":
                    sock.sendto(feedback(ssrc, seq, ce), dst)
                    sent["forged feedback"] += 1
                else:
                    sock.sendto(media(ssrc, seq), dst)
                    sent["forged media"] += 1
            if a.direction == "to-receiver":
                sock.sendto(b"\x80\x7f" + b"FORGED log line", dst)
                sent["forged log line"] += 1
                sock.sendto(b"\x80\x7e" + struct.pack("!II", 0xdead0001, 0xdead0002), dst)
                sent["forged SSRC list"] += 1
        size = random.choice([1, 2, 12, 32, 38, 69, random.randint(0, 1500)])
        sock.sendto(os.urandom(size), dst)
        sent["random"] += 1
        next_send += interval
        pause = next_send - time.monotonic()
        if pause > 0:
            time.sleep(pause)
    sniffer.stop = True
    total = sum(sent.values())
    parts = ", ".join(f"{k} {v}" for k, v in sent.items() if v)
    print(f"attack {a.direction} from {a.src}: {total} datagrams ({parts}); "
          f"SSRCs seen {len(sniffer.known())}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
