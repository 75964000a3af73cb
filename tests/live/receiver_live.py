#!/usr/bin/env python3
"""Live tests of brenso_receiver: this script plays the sender from 127.0.0.2 and the renderers on
127.0.0.1 (the six forwarding ports from RENDERER_BASE_PORT, scripts/net.env), inside a private network namespace that receiver_live.sh creates.

    receiver_live.py BINARY CASE

Each case starts its own receiver and checks what comes back over real sockets.
"""
import os
import random
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from run_folder import renderer_port  # noqa: E402

PORT = 5004
SENDER_IP = "127.0.0.2"
FOREIGN_IP = "127.0.0.3"
RENDERER_PORTS = [renderer_port(k) for k in range(1, 7)]
OWN_SSRC = 10
USAGE = "Usage :\n >brenso_receiver incoming_ip incoming_port\n"
RESET_LINE = "Receiver state reset due to idle input"
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux's value; Python may not name it


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def rtp(ssrc, seq, size=1200, pt=98, marker=False):
    """An RTP packet as a camera sends it; the payload is a recognisable pattern."""
    header = struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF, seq * 3000,
                         ssrc)
    body = bytes((seq + i) & 0xFF for i in range(size - len(header)))
    return header + body


def ssrc_list(ssrcs):
    return bytes([0x80, 0x7E]) + b"".join(struct.pack("!I", s) for s in ssrcs)


def log_line(text):
    return bytes([0x80, 0x7F]) + text


def parse_feedback(data):
    """The fields of a 32-byte feedback packet, or None when the datagram is not one."""
    if len(data) != 32:
        return None
    (b0, pt, length, sender, btype, bspec, blen, media, highest, ce, hi, lo,
     ts) = struct.unpack("!BBHIBBHIHHIII", data)
    return dict(b0=b0, pt=pt, length=length, sender=sender, btype=btype, bspec=bspec, blen=blen,
                ssrc=media, highest=highest, ce=ce, vector=(hi << 32) | lo, ts=ts)


class Lines:
    """Collects a pipe's lines with their arrival times."""

    def __init__(self, pipe):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self.thread.start()

    def _read(self, pipe):
        for raw in iter(pipe.readline, b""):
            with self.lock:
                self.lines.append((time.monotonic(), raw.decode("latin-1").rstrip("\n")))

    def get(self):
        with self.lock:
            return list(self.lines)

    def texts(self):
        return [t for _, t in self.get()]

    def wait_for(self, text, timeout, count=1):
        """True once text is a line at least count times; False when timeout passes first."""
        return wait_until(lambda: self.texts().count(text) >= count, timeout)


def wait_until(cond, timeout):
    """True once cond() holds, False when timeout passes first. What a program does in answer
    to a datagram reaches this script's reading threads a moment later, and on a loaded
    machine that moment can be long: a check waits for its condition instead of a fixed time."""
    end = time.monotonic() + timeout
    while not cond():
        if time.monotonic() >= end:
            return False
        time.sleep(0.005)
    return True


def udp_socket(ip, port, reuse=False):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if reuse:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((ip, port))
    return s


HARNESSES = []  # every receiver started, so that a failing case still stops its process


class Harness:
    def __init__(self, binary):
        # The sender's socket shares the receiver's port, as the real sender does; the receiver
        # binds the wildcard address, we bind 127.0.0.2, so its feedback comes to us.
        self.sock = udp_socket(SENDER_IP, PORT, reuse=True)
        self.foreign = udp_socket(FOREIGN_IP, 0)
        self.sinks = [udp_socket("127.0.0.1", p) for p in RENDERER_PORTS]
        self.inbox = []  # (arrival monotonic time, datagram) from the receiver
        self.inbox_lock = threading.Lock()
        self.stop = False
        self.sink_rx = [[] for _ in RENDERER_PORTS]
        self.proc = subprocess.Popen([binary, SENDER_IP, str(PORT)], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        HARNESSES.append(self)
        self.started = time.monotonic()
        self.out = Lines(self.proc.stdout)
        self.err = Lines(self.proc.stderr)
        self.threads = [threading.Thread(target=self._pump, daemon=True)]
        for i, s in enumerate(self.sinks):
            self.threads.append(threading.Thread(target=self._sink, args=(i, s), daemon=True))
        for t in self.threads:
            t.start()
        check(self.err.wait_for("socket set to recvtos", 10.0), "no 'socket set to recvtos' line")

    def _pump(self):
        # Each datagram is timed by the kernel's arrival stamp, so that a late wake-up of this
        # thread on a busy machine does not count as the receiver's delay.
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.settimeout(0.05)
        while not self.stop:
            try:
                data, anc, _, addr = self.sock.recvmsg(65536, 64)
            except socket.timeout:
                continue
            t = time.monotonic()
            for level, kind, value in anc:
                if (level, kind) == (socket.SOL_SOCKET, SO_TIMESTAMPNS):
                    sec, nsec = struct.unpack("qq", value[:16])
                    t = min(t, sec + nsec * 1e-9 - (time.time() - time.monotonic()))
            with self.inbox_lock:
                self.inbox.append((t, data, addr))

    def _sink(self, i, s):
        s.settimeout(0.05)
        while not self.stop:
            try:
                data, _ = s.recvfrom(65536)
            except socket.timeout:
                continue
            self.sink_rx[i].append(data)

    def close(self):
        self.stop = True
        alive = self.proc.poll() is None
        self.proc.kill()
        self.proc.wait()
        for t in self.threads:
            t.join()
        return alive

    def send(self, data, tos=0, src=None):
        s = src or self.sock
        s.setsockopt(socket.IPPROTO_IP, socket.IP_TOS, tos)
        s.sendto(data, ("127.0.0.1", PORT))

    def received(self):
        with self.inbox_lock:
            return list(self.inbox)

    def feedbacks(self, since=0.0):
        return [(t, parse_feedback(d)) for t, d, _ in self.received() if t >= since and len(d) == 32]

    def wait_feedback(self, pred, timeout, since=0.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for t, fb in self.feedbacks(since):
                if pred(fb):
                    return t, fb
            time.sleep(0.001)
        return None, None

    def assert_alive(self):
        check(self.proc.poll() is None, "receiver exited with status %s" % self.proc.returncode)


def check_feedback_header(fb):
    check((fb["b0"], fb["pt"], fb["length"], fb["sender"], fb["btype"], fb["bspec"], fb["blen"]) ==
          (0x80, 207, 6, OWN_SSRC, 255, 0, 4), "feedback header wrong: %r" % fb)


def expect_ack(h, ssrc, highest, vector, since, timeout=2.0, ce=None):
    t, fb = h.wait_feedback(lambda f: f["ssrc"] == ssrc and f["highest"] == highest, timeout, since)
    check(fb is not None, "no feedback for ssrc %#x highest %d" % (ssrc, highest))
    check_feedback_header(fb)
    check(fb["vector"] == vector, "ssrc %#x highest %d: vector %#x, expected %#x" %
          (ssrc, highest, fb["vector"], vector))
    if ce is not None:
        check(fb["ce"] == ce, "highest %d: CE bytes %d, expected %d" % (highest, fb["ce"], ce))
    return t, fb


# ---------------------------------------------------------------------------------------------
# Cases


def case_usage(binary):
    for args in ([], ["127.0.0.2"]):
        r = subprocess.run([binary] + args, capture_output=True, timeout=5)
        check(r.returncode == 255, "%r: exit status %d, expected 255" % (args, r.returncode))
        check(r.stderr.decode() == USAGE, "%r: usage text %r" % (args, r.stderr.decode()))
        check(r.stdout == b"", "%r: unexpected standard output" % args)
    # A refused command line ends with status 2, not as a success.
    for bad in ("localhost", "10.1", "300.1.2.3", ""):
        r = subprocess.run([binary, bad, "5004"], capture_output=True, timeout=5)
        check(r.returncode == 2, "address %r: exit status %d, expected 2" % (bad, r.returncode))
        check(bad in r.stderr.decode() and "not a valid IPv4 address" in r.stderr.decode(),
              "address %r: message %r" % (bad, r.stderr.decode()))
    for bad in ("notaport", "0", "99999", "5004x", "-1"):
        r = subprocess.run([binary, "127.0.0.2", bad], capture_output=True, timeout=5)
        want = "incoming_port is not a port number from 1 to 65535: %s\n" % bad
        check(r.returncode == 2, "port %r: exit status %d, expected 2" % (bad, r.returncode))
        check(r.stderr.decode() == want, "port %r: message %r" % (bad, r.stderr.decode()))


def case_bindfail(binary):
    # The port is taken (without address reuse): the receiver says so and ends with status 2.
    blocker = udp_socket("0.0.0.0", PORT)
    try:
        r = subprocess.run([binary, SENDER_IP, str(PORT)], capture_output=True, timeout=5)
    finally:
        blocker.close()
    check(r.returncode == 2, "exit status %d, expected 2" % r.returncode)
    check("bind incoming_rtp_addr failed: Address already in use\n" in r.stderr.decode(),
          "message %r" % r.stderr.decode())


def case_keepalive(binary):
    h = Harness(binary)
    time.sleep(2.7)
    got = h.received()
    h.err.wait_for(".", 1.0, count=len(got) - 1)  # the "." of the last keep-alive
    dots = h.err.texts().count(".")
    alive = h.close()
    check(alive, "receiver ended by itself")
    check(got, "no datagram before media")
    check(all(len(d) == 1 for _, d, _ in got), "only 1-byte keep-alives expected before media")
    check(got[0][0] - h.started < 0.3, "the first keep-alive came %.3f s after start" %
          (got[0][0] - h.started))
    gaps = [b[0] - a[0] for a, b in zip(got, got[1:])]
    check(len(gaps) >= 3, "keep-alives: %d in 2.7 s" % len(got))
    # The period is judged over all the gaps: a loaded machine may wake the receiver, or this
    # script's reading thread, late for one keep-alive, which lengthens one gap and shortens the
    # next. A gap far off, or a period that is not half a second, is still a fault.
    period = (got[-1][0] - got[0][0]) / len(gaps)
    check(0.47 < period < 0.6 and all(0.3 < g < 0.9 for g in gaps),
          "keep-alive period %.3f s, gaps %r" % (period, gaps))
    # The start-up datagram prints nothing; every later keep-alive prints one ".".
    check(len(got) - 1 <= dots <= len(got), "%d '.' lines for %d keep-alives" % (dots, len(got)))
    listen = "Listen on port %d to receive RTP from sender, this is the new version " % PORT
    check(listen in h.err.texts(), "listen line missing: %r" % h.err.texts())
    print("keep-alive gaps (s): %s" % " ".join("%.3f" % g for g in gaps))


def case_feedback(binary):
    h = Harness(binary)
    s = 0x1234ABCD
    t_sent = time.monotonic()
    # The arrival timestamp comes from the monotonic clock (time.monotonic reads the same one).
    mono_ms = int(time.monotonic() * 1000) & 0xFFFFFFFF
    h.send(rtp(s, 1000))
    t, fb = expect_ack(h, s, 1000, 1, t_sent, ce=0)
    delay_ms = (t - t_sent) * 1000
    print("first feedback after %.2f ms" % delay_ms)
    check(delay_ms < 20, "first feedback took %.2f ms" % delay_ms)
    check(abs(((fb["ts"] - mono_ms + 2**31) % 2**32) - 2**31) < 1000,
          "timestamp %d far from the monotonic clock %d ms" % (fb["ts"], mono_ms))
    check(h.err.wait_for(RESET_LINE, 2.0), "no reset message at the first media packet")
    # Gaps: 1002, 1004 and 1005 missing. Bit i stands for 1006 - 1 - i: 1003 (bit 2), 1001 (4),
    # 1000 (5) and the assumed predecessor 999 of the first packet (6).
    mark = time.monotonic()
    for seq in (1001, 1003, 1006):
        h.send(rtp(s, seq))
    expect_ack(h, s, 1006, 0b1110100, mark)
    # A late packet fills its bit without moving the highest.
    mark = time.monotonic()
    h.send(rtp(s, 1002))
    expect_ack(h, s, 1006, 0b1111100, mark)
    # Up to the sequence wrap in jumps of less than the 16384 window, then across it with 0
    # missing: bit 0 (for 0) stays clear, 65535 and 65534 are bits 1 and 2.
    mark = time.monotonic()
    for seq in (17000, 33000, 49000, 65000, 65534, 65535, 1):
        h.send(rtp(s, seq))
    expect_ack(h, s, 1, 0b110, mark)
    check(h.err.texts().count(RESET_LINE) == 1, "unexpected resets: %r" % h.err.texts())
    check(h.close(), "receiver ended by itself")


def case_forwarding(binary):
    h = Harness(binary)
    s1, s2, s3, s4 = 0x11111111, 0x22222222, 0x33333333, 0x44444444
    h.send(ssrc_list([s1, s2, s3]))
    time.sleep(0.05)
    packets = {s1: rtp(s1, 10, 1000), s2: rtp(s2, 20, 1100), s3: rtp(s3, 30, 500),
               s4: rtp(s4, 40, 700)}
    mark = time.monotonic()
    for s in (s2, s1, s3, s4):
        h.send(packets[s])
    for s, seq in ((s1, 10), (s2, 20), (s3, 30), (s4, 40)):
        expect_ack(h, s, seq, 1, mark)  # an unlisted SSRC is answered as well
    wait_until(lambda: all(h.sink_rx[:3]), 1.0)
    time.sleep(0.05)  # time for a wrongly forwarded packet to show
    for k, s in enumerate((s1, s2, s3)):
        check(h.sink_rx[k] == [packets[s]],
              "port %d got %d packets" % (RENDERER_PORTS[k], len(h.sink_rx[k])))
    check(all(not r for r in h.sink_rx[3:]), "the unlisted SSRC was forwarded")
    # Lists the sender never writes (empty, seven SSRCs, cut, an SSRC twice) leave the map as
    # it is: forwarding goes on.
    for bad in (ssrc_list([]), ssrc_list([0x50000000 + i for i in range(7)]),
                ssrc_list([s1, s2])[:9], ssrc_list([s2, s2])):
        h.send(bad)
    time.sleep(0.02)
    h.send(rtp(s1, 11))
    # A list of six replaces it: each gets its port.
    many = [0x50000000 + i for i in range(6)]
    h.send(ssrc_list(many))
    time.sleep(0.02)
    mark = time.monotonic()
    for i, s in enumerate(many):
        h.send(rtp(s, 100 + i, 300))
    for i, s in enumerate(many):
        expect_ack(h, s, 100 + i, 1, mark)
    wait_until(lambda: all(r and r[-1] == rtp(many[i], 100 + i, 300)
                           for i, r in enumerate(h.sink_rx)), 1.0)
    check(len(h.sink_rx[0]) == 3 and h.sink_rx[0][1] == rtp(s1, 11) and
          h.sink_rx[0][2] == rtp(many[0], 100, 300),
          "port %d after the lists: %d packets" % (RENDERER_PORTS[0], len(h.sink_rx[0])))
    for i in range(6):
        check(h.sink_rx[i][-1] == rtp(many[i], 100 + i, 300), "position %d not forwarded" % i)
    check(len(h.sink_rx[5]) == 1, "port 30140 got %d packets" % len(h.sink_rx[5]))
    # A burst, received in batches, leaves in runs of equal sizes that the kernel cuts up again:
    # each renderer still gets every datagram unchanged and in order, a shorter or longer one
    # and the sizes around it included.
    sizes = [400, 400, 400, 250, 400, 400, 600, 600, 300, 300, 300] * 10
    burst = {0: [], 1: []}
    before = [len(h.sink_rx[i]) for i in (0, 1)]
    for k, size in enumerate(sizes):
        pos = k % 2 if k < 40 else 0  # interleaved, then one stream alone
        burst[pos].append(rtp(many[pos], 1000 + len(burst[pos]), size))
        h.send(burst[pos][-1])
    time.sleep(0.2)
    for i in (0, 1):
        got = h.sink_rx[i][before[i]:]
        check(got == burst[i], "burst to port %d: %d of %d datagrams as sent" %
              (RENDERER_PORTS[i], sum(a == b for a, b in zip(got, burst[i])), len(burst[i])))
    check(h.close(), "receiver ended by itself")


def case_ce(binary):
    h = Harness(binary)
    s = 0xCECECECE
    # Only the whole byte 3 counts: ECT(0) (2), CE with DSCP 10 (0x2B) and 0 do not.
    rows = [(2, 0), (3, 1200), (0x2B, 1200), (3, 2400), (0, 2400), (1, 2400), (3, 3600)]
    for i, (tos, ce) in enumerate(rows):
        mark = time.monotonic()
        h.send(rtp(s, 500 + i, 1200), tos=tos)
        expect_ack(h, s, 500 + i, (1 << (i + 1)) - 1, mark, ce=ce)
    check(h.close(), "receiver ended by itself")


def case_logline(binary):
    h = Harness(binary)
    h.send(log_line(b"abc"))
    h.send(log_line(b"  12.346, x "))
    h.send(log_line(b"ab\x00cd"))
    h.send(log_line(b"y" * 1500))
    h.send(bytes([0x00, 0x7F]) + b"first byte free")
    check(h.out.wait_for("first byte free", 3.0), "log lines not printed: %r" % h.out.texts())
    out = h.out.texts()
    check(out == ["abc", "  12.346, x ", "ab", "y" * 999, "first byte free"],
          "printed lines %r" % [o[:40] for o in out])
    # Lines anyone can send with the sender's address: escape and control bytes are not printed
    # as they are, and a flood is cut to about twenty lines a second, with a note of what was left
    # out once printing resumes.
    h.send(log_line(b"\x1b[2Jclear\r\nfake"))
    check(h.out.wait_for("?[2Jclear??fake", 3.0), "escaped line: %r" % h.out.texts()[-1:])
    for i in range(2000):
        h.send(log_line(b"flood %d" % i))
    time.sleep(0.5)
    h.send(log_line(b"after the flood"))
    check(h.out.wait_for("after the flood", 3.0), "no line printed after the flood")
    flood = [o for o in h.out.texts() if o.startswith("flood")]
    print("%d of 2000 flood lines printed" % len(flood))
    check(len(flood) <= 40, "%d flood lines printed" % len(flood))
    # The note goes to standard error, which this script reads apart from standard output.
    notes = lambda: [e for e in h.err.texts() if "in-band log lines not printed" in e]
    wait_until(notes, 1.0)
    check(len(notes()) == 1, "notes of left-out lines: %r" % notes())
    time.sleep(0.1)
    # In-band packets are not media: no feedback and no reset.
    check(not h.feedbacks(), "feedback after log lines")
    check(RESET_LINE not in h.err.texts(), "log lines reset the receiver")
    check(h.close(), "receiver ended by itself")


def case_foreign(binary):
    h = Harness(binary)
    s = 0x0F0F0F0F
    h.send(ssrc_list([s]))
    time.sleep(0.02)
    # The same kinds of datagram from another address: all ignored.
    h.send(ssrc_list([0x99999999]), src=h.foreign)
    h.send(log_line(b"from elsewhere"), src=h.foreign)
    h.send(rtp(s, 500), src=h.foreign)
    h.send(rtp(0x99999999, 1), src=h.foreign)
    time.sleep(0.1)
    check(not h.feedbacks(), "feedback for a foreign packet")
    check(not h.out.texts(), "foreign log line printed")
    check(not any(h.sink_rx), "foreign packet forwarded")
    # Had the foreign seq 500 been tracked, 10 would count as older and the highest stay 500.
    mark = time.monotonic()
    h.send(rtp(s, 10))
    expect_ack(h, s, 10, 1, mark)
    wait_until(lambda: h.sink_rx[0], 1.0)
    check(h.sink_rx[0] == [rtp(s, 10)], "the map was changed by a foreign list")
    # The first media packet's reset line, and only that one.
    check(h.err.wait_for(RESET_LINE, 1.0) and h.err.texts().count(RESET_LINE) == 1,
          "resets: %r" % h.err.texts())
    check(h.close(), "receiver ended by itself")


def case_idle(binary):
    h = Harness(binary)
    s = 0x1D1E1D1E
    mark = time.monotonic()
    h.send(rtp(s, 100))
    expect_ack(h, s, 100, 1, mark)
    # Well below the 2 s limit, so that a slow acknowledgement on a busy machine cannot push
    # the gap over it.
    time.sleep(1.5)
    mark = time.monotonic()
    h.send(rtp(s, 101))
    expect_ack(h, s, 101, 0b11, mark)
    check(h.err.texts().count(RESET_LINE) == 1, "reset after 1.5 s")
    # Log lines during the silence do not count as media.
    for _ in range(7):
        time.sleep(0.3)
        h.send(log_line(b"still here"))
    time.sleep(0.05)
    # Keep-alives resume once feedback has stopped.
    check(any(len(d) == 1 and t > mark + 0.5 for t, d, _ in h.received()),
          "no keep-alive during the silence")
    mark = time.monotonic()
    h.send(rtp(s, 5000))
    # A fresh generator treats 5000 as a first packet (vector 1); the old one would have seen a
    # jump of 4899 and cleared the vector.
    expect_ack(h, s, 5000, 1, mark)
    check(h.err.wait_for(RESET_LINE, 1.0, count=2) and h.err.texts().count(RESET_LINE) == 2,
          "no reset after 2.1 s of silence: %r" % h.err.texts())
    check(h.close(), "receiver ended by itself")


def case_badinput(binary):
    h = Harness(binary)
    s = 0xBADBAD00
    h.send(ssrc_list([s]))
    time.sleep(0.02)
    mark = time.monotonic()
    h.send(rtp(s, 10, 200))
    expect_ack(h, s, 10, 1, mark)
    # Nothing here may change the state: too short, oversize (also as in-band packets).
    bad = [b"", b"\x80"]
    bad += [bytes([0x80, 0x62]) + bytes(range(n - 2)) for n in range(2, 12)]
    bad += [rtp(s, 12, n) for n in (2049, 4000, 65000)]
    bad += [ssrc_list([0x77777777] * 600), log_line(b"z" * 3000)]
    for d in bad:
        h.send(d)
    time.sleep(0.1)
    h.assert_alive()
    mark = time.monotonic()
    h.send(rtp(s, 11, 200))
    # Had the oversize seq 12 been taken, the highest would be 12.
    expect_ack(h, s, 11, 0b11, mark)
    wait_until(lambda: len(h.sink_rx[0]) >= 2, 1.0)
    check(h.sink_rx[0] == [rtp(s, 10, 200), rtp(s, 11, 200)],
          "forwarded: %r" % [len(p) for p in h.sink_rx[0]])
    check(not h.out.texts(), "printed: %r" % h.out.texts()[:3])
    # Random garbage of every kind and length; the receiver must keep answering.
    rnd = random.Random(5)
    print("garbage seed 5")
    for _ in range(400):
        n = rnd.choice([rnd.randrange(0, 40), rnd.randrange(0, 3000)])
        d = bytearray(rnd.getrandbits(8) for _ in range(n))
        if n >= 2 and rnd.random() < 0.3:
            d[1] = rnd.choice([0x7E, 0x7F])
        h.send(bytes(d), tos=rnd.choice([0, 2, 3, 0x2B, 0xFF]))
    time.sleep(0.1)
    h.assert_alive()
    mark = time.monotonic()
    fresh = 0xF7E5F7E5
    h.send(rtp(fresh, 42))
    expect_ack(h, fresh, 42, 1, mark, timeout=3.0)
    check(h.close(), "receiver ended by itself")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print("usage: receiver_live.py BINARY {%s}" % ",".join(CASES), file=sys.stderr)
        return 2
    try:
        CASES[sys.argv[2]](os.path.abspath(sys.argv[1]))
    except Failure as e:
        print("FAIL %s: %s" % (sys.argv[2], e), file=sys.stderr)
        for h in HARNESSES:
            print("receiver stderr: %r" % h.err.texts()[-20:], file=sys.stderr)
        return 1
    finally:
        for h in HARNESSES:
            if h.proc.poll() is None:
                h.proc.kill()
                h.proc.wait()
    print("PASS %s" % sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
