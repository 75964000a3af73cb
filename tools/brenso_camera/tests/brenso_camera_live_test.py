#!/usr/bin/python3
"""Live test of brenso_camera on loopback ports of its own: the camera's HTTP answers, the
delivered rate after each commanded step, the RTP stream's payload type and SSRC, and that
ffmpeg decodes the stream from the SDP the camera writes.

Usage: brenso_camera_live_test.py BRENSO_CAMERA [FFMPEG]
Prints the measured rate per step; fails when a step's rate, measured from 2 s after the
command to the next, is off by more than 15 %.
"""

import base64
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

STEPS_KBPS = (512, 2048, 1024, 4096, 256)
HOLD_S = 5.0
SETTLE_S = 2.0
TOLERANCE = 0.15
FPS = 30
# ffmpeg ends by itself after this much of the stream (a blocked UDP read ignores signals).
DECODE_S = HOLD_S * len(STEPS_KBPS) - 1


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def command(http_port, credential, query):
    request = urllib.request.Request("http://127.0.0.1:%d/cgi-bin/set_h264?%s" % (http_port, query))
    if credential is not None:
        request.add_header("Authorization", "Basic " + credential)
    try:
        with urllib.request.urlopen(request, timeout=3) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def wait_line(proc, pattern, timeout_s, seen):
    deadline = time.time() + timeout_s
    while time.time() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.1)
        if not ready:
            continue
        text = proc.stdout.readline()
        if not text:
            break
        seen.append(text)
        m = re.search(pattern, text)
        if m:
            return m
    raise AssertionError("no line matching %r; output: %s" % (pattern, "".join(seen)))


def main():
    camera = sys.argv[1]
    ffmpeg = sys.argv[2] if len(sys.argv) > 2 else shutil.which("ffmpeg")
    failures = []
    work = tempfile.mkdtemp(prefix="brenso_camera_test_%d_" % os.getpid())
    rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    rtp.bind(("127.0.0.1", 0))
    rtp_port = rtp.getsockname()[1]
    decode_port = free_port(socket.SOCK_DGRAM)
    http_port = free_port(socket.SOCK_STREAM)
    credential = base64.b64encode(b"operator:secret-%d" % os.getpid()).decode()
    with open(os.path.join(work, "cred"), "w") as f:
        f.write(credential + "\n")
    sdp = os.path.join(work, "stream.sdp")
    proc = subprocess.Popen(
        [camera, "--source", "test", "--size", "640x360", "--fps", str(FPS), "--addr",
         "127.0.0.1", "--http-port", str(http_port), "--dest", "127.0.0.1:%d" % rtp_port,
         "--auth", "@" + os.path.join(work, "cred"), "--rate", "1024", "--sdp", sdp,
         "--sdp-dest", "127.0.0.1:%d" % decode_port],
        stdout=subprocess.PIPE, text=True)
    decoder = None
    seen = []
    try:
        ssrc = int(wait_line(proc, r"^start .* ssrc=0x([0-9a-f]{8})", 10, seen).group(1), 16)
        wait_line(proc, r"^parameter_sets .*sprop-parameter-sets=\S+,\S+", 10, seen)
        if "sprop-parameter-sets=" not in open(sdp).read():
            failures.append("the SDP file has no sprop-parameter-sets")
        if credential in "".join(seen):
            failures.append("the credential was printed")

        # The camera's answers: the credential is checked before the values.
        for name, cred, query, status in [
                ("no credential", None, "nr_h264_bandwidth=512", 401),
                ("wrong credential", base64.b64encode(b"x:y").decode(), "nr_h264_bandwidth=512",
                 401),
                ("quality out of range", credential, "nr_h264_quality=11", 400),
                ("rate out of range", credential, "nr_h264_bandwidth=0", 400)]:
            got = command(http_port, cred, query)
            if got != status:
                failures.append("%s: HTTP %d, expected %d" % (name, got, status))

        if ffmpeg:
            decoder = subprocess.Popen(
                [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                 "file,udp,rtp", "-i", sdp, "-t", str(DECODE_S), "-f", "framecrc", os.path.join(work, "frames.crc")],
                stderr=open(os.path.join(work, "ffmpeg.err"), "w"))
            time.sleep(0.5)  # ffmpeg opens its port
        else:
            failures.append("ffmpeg is not installed: the stream was not decoded")

        fwd = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        payload_types, ssrcs = set(), set()
        print("step_kbps delivered_kbps error")
        for step in STEPS_KBPS:
            status = command(http_port, credential,
                             "nr_h264_bandwidth=%d&nr_h264_quality=%d" % (step, 5))
            if status != 200:
                failures.append("step %d: HTTP %d" % (step, status))
            t0 = time.time()
            counted = 0
            while True:
                now = time.time()
                if now - t0 >= HOLD_S:
                    break
                ready, _, _ = select.select([rtp], [], [], HOLD_S - (now - t0))
                if not ready:
                    continue
                data = rtp.recv(4096)
                fwd.sendto(data, ("127.0.0.1", decode_port))
                if len(data) >= 12:
                    payload_types.add(data[1] & 0x7F)
                    ssrcs.add(int.from_bytes(data[8:12], "big"))
                if time.time() - t0 >= SETTLE_S:
                    counted += len(data)
            rate = counted * 8 / 1000 / (HOLD_S - SETTLE_S)
            error = rate / step - 1
            print("%9d %14.0f %+5.1f%%" % (step, rate, 100 * error))
            if abs(error) > TOLERANCE:
                failures.append("step %d kbit/s: delivered %.0f kbit/s (%+.1f %%)"
                                % (step, rate, 100 * error))
        if payload_types != {98}:
            failures.append("payload types %s, expected only 98" % sorted(payload_types))
        if ssrcs != {ssrc}:
            failures.append("SSRCs %s, expected only the printed 0x%08x"
                            % ([hex(s) for s in ssrcs], ssrc))
        if decoder is not None:
            decoder.wait(timeout=10)
            with open(os.path.join(work, "frames.crc")) as f:
                frames = sum(1 for row in f if row.strip() and not row.startswith("#"))
            with open(os.path.join(work, "ffmpeg.err")) as f:
                err = f.read()
            expected = FPS * DECODE_S
            print("decoded_frames %d of about %d" % (frames, expected))
            if frames < 0.8 * expected:
                failures.append("ffmpeg decoded %d frames, expected about %d; its errors: %s"
                                % (frames, expected, err.strip()[:400]))
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        if decoder is not None and decoder.poll() is None:
            decoder.kill()
        rtp.close()
        shutil.rmtree(work, ignore_errors=True)
    if proc.returncode not in (0, -15):
        failures.append("brenso_camera ended with status %s" % proc.returncode)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
