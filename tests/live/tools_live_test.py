#!/usr/bin/env python3
"""Camera emulator -> stream sink over loopback, with HTTP commands in the middle.

Checks: the sink receives the stream without loss or duplicates across a sequence-number wrap,
with a sane one-way delay and about 30 frames a second; a command with the right credential
answers 200 and moves the bit rate, one with a wrong credential answers 401 and changes nothing;
a silent client holding a connection does not block other requests; malformed, oversized,
unfinished and surplus requests get their error answers and leave the server working; the
credential never shows in the emulator's output. As root the test runs in a private network namespace of its own.
"""
import csv
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from tools_live_common import enter_own_netns, fail, free_port, stop_all, wait_line

CREDENTIAL = "dGVzdDpzZWNyZXQ="  # test:secret


def http_get(port, query, credential, timeout=3.0):
    request = ("GET /cgi-bin/set_h264?%s HTTP/1.0\r\nHost: 127.0.0.1\r\n"
               "Authorization: Basic %s\r\n\r\n" % (query, credential))
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request.encode())
        answer = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    return answer.decode(errors="replace")


def raw_exchange(port, data, timeout=3.0):
    """Sends raw bytes and returns the whole answer (empty when the server just closed)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        if data:
            s.sendall(data)
        answer = b""
        try:
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        except ConnectionResetError:
            pass
    return answer.decode(errors="replace")


def check_robustness(port):
    """Bad and hostile clients get a short answer or a close, and the server goes on."""
    cases = [
        ("garbage", b"\x16\x03\x01\x00\xff\xfe\r\n\r\n", 400),
        ("oversized head", b"GET /cgi-bin/set_h264?" + b"a" * 9000, 431),
        ("no request line", b"\r\n\r\n", 400),
        ("other path", b"GET /index.html HTTP/1.0\r\n\r\n", 404),
        ("POST", b"POST /cgi-bin/set_h264 HTTP/1.0\r\n\r\n", 405),
    ]
    for name, data, expected in cases:
        got = status_of(raw_exchange(port, data))
        if got != expected:
            fail("%s: status %d, expected %d" % (name, got, expected))
    # A client that leaves halfway through its request.
    s = socket.create_connection(("127.0.0.1", port), timeout=3)
    s.sendall(b"GET /cgi-bin/set_h264?nr_h264_bandwidth=")
    s.close()
    # A request cut short and never finished gets 408 once its time (1 s here) is up.
    t0 = time.monotonic()
    got = status_of(raw_exchange(port, b"GET /cgi-bin/set_h264 HTTP/1.0\r\nHost: a\r\n"))
    if got != 408 or not 0.8 < time.monotonic() - t0 < 2.5:
        fail("unfinished request: status %d after %.2f s" % (got, time.monotonic() - t0))
    # More clients than the server holds: the extra ones are told so at once.
    crowd = [socket.create_connection(("127.0.0.1", port), timeout=3) for _ in range(20)]
    busy = status_of(raw_exchange(port, b"GET / HTTP/1.0\r\n\r\n"))
    for c in crowd:
        c.close()
    if busy != 503:
        fail("crowded server answered %d, expected 503" % busy)


def status_of(answer):
    parts = answer.split(" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else -1


def main():
    camera, sink = sys.argv[1], sys.argv[2]
    enter_own_netns(__file__, [camera, sink])

    work = tempfile.mkdtemp(prefix="tools_live_")
    procs = []
    try:
        cred_file = os.path.join(work, "cred")
        with open(cred_file, "w") as f:
            f.write(CREDENTIAL + "\n")
        http_port = free_port(socket.SOCK_STREAM)
        base = free_port(socket.SOCK_DGRAM, even=True)
        sink_csv = os.path.join(work, "sink.csv")
        summary_csv = os.path.join(work, "summary.csv")
        sink_proc = subprocess.Popen(
            [sink, "--base-port", str(base), "--count", "1", "--duration", "7",
             "--csv", sink_csv, "--summary-csv", summary_csv],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        procs.append(sink_proc)
        time.sleep(0.3)
        # About 120 packets a second from 65300 on: the sequence number wraps after ~2 s.
        cam_out_path = os.path.join(work, "camera.out")
        cam_proc = subprocess.Popen(
            [camera, "--addr", "127.0.0.1", "--http-port", str(http_port),
             "--dest", "127.0.0.1:%d" % base, "--ssrc", "0xabcd0001", "--auth", "@" + cred_file,
             "--rate", "1024", "--key-interval", "30", "--seq-start", "65300",
             "--duration", "6", "--http-timeout-ms", "1000"],
            stdout=open(cam_out_path, "w"), stderr=subprocess.PIPE, text=True)
        procs.append(cam_proc)
        # Its HTTP port is open once it says "start" (a loaded machine may take a while).
        wait_line(cam_proc, cam_out_path, "start ", 10)
        t_start = time.monotonic()
        check_robustness(http_port)
        time.sleep(max(0.0, 2.0 - (time.monotonic() - t_start)))

        # A client that connects and says nothing must not hold up the others.
        silent = socket.create_connection(("127.0.0.1", http_port), timeout=3)
        t0 = time.monotonic()
        wrong = http_get(http_port, "nr_h264_bandwidth=256", "d3Jvbmc6d3Jvbmc=")
        right = http_get(http_port, "nr_h264_bandwidth=3072", CREDENTIAL)
        took = time.monotonic() - t0
        silent.close()
        if status_of(wrong) != 401:
            fail("wrong credential answered %r" % wrong[:40])
        if "WWW-Authenticate: Basic" not in wrong:
            fail("401 without a Basic challenge")
        if status_of(right) != 200:
            fail("right credential answered %r" % right[:40])
        if took > 1.0:
            fail("commands took %.2f s while a silent client was connected" % took)

        cam_err = cam_proc.communicate(timeout=15)[1]
        with open(cam_out_path) as f:
            cam_out = f.read()
        sink_out, sink_err = sink_proc.communicate(timeout=15)
        if cam_proc.returncode != 0 or sink_proc.returncode != 0:
            fail("exit statuses %d %d: %s %s" % (cam_proc.returncode, sink_proc.returncode,
                                                 cam_err, sink_err))
        if CREDENTIAL in cam_out + cam_err:
            fail("the credential was printed")
        commands = [l for l in cam_out.splitlines() if l.startswith("command ")]
        if len(commands) != 2:
            fail("expected two command lines, got %r" % commands)
        if "bandwidth_kbps=- " not in commands[0] or "status=401" not in commands[0]:
            fail("first command line: %s" % commands[0])
        if "bandwidth_kbps=3072 " not in commands[1] or "status=200" not in commands[1]:
            fail("second command line: %s" % commands[1])

        with open(sink_csv) as f:
            rows = list(csv.DictReader(f))
        by_second = {round(float(r["time_s"])): r for r in rows}
        for second, expected_kbps in ((2, 1024), (5, 3072), (6, 3072)):
            r = by_second.get(second)
            if r is None:
                fail("no sink row for second %d: %r" % (second, rows))
            kbps = float(r["bitrate_bps"]) / 1000
            if abs(kbps - expected_kbps) > 0.25 * expected_kbps:
                fail("second %d: %.0f kbit/s, expected about %d" % (second, kbps, expected_kbps))
            if not 27 <= int(r["frames"]) <= 33:
                fail("second %d: %s frames" % (second, r["frames"]))
        with open(summary_csv) as f:
            summary = list(csv.DictReader(f))[0]
        print("summary:", dict(summary), flush=True)
        if int(summary["packets"]) < 500:
            fail("too few packets: %s" % summary["packets"])
        for key in ("lost", "duplicates", "reordered", "no_stamp", "invalid", "restarts"):
            if int(summary[key]) != 0:
                fail("%s = %s on loopback" % (key, summary[key]))
        if summary["ssrc"] != "0xabcd0001":
            fail("ssrc %s" % summary["ssrc"])
        if not 0 <= float(summary["delay_p95_ms"]) < 50:
            fail("delay p95 %s ms" % summary["delay_p95_ms"])
        print("PASS", flush=True)
    finally:
        stop_all(procs)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
