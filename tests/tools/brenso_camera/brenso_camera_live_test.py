#!/usr/bin/python3
"""Live test of brenso_camera on loopback ports of its own, once per kind of source (the test
pattern, and an RTSP camera with a video and an audio stream behind a credential, served by
rtsp_server.py): the camera's HTTP answers, the delivered rate after each commanded step, the
RTP stream's payload type and SSRC, and that ffmpeg decodes the stream from the SDP the camera
writes.

Usage: brenso_camera_live_test.py BRENSO_CAMERA [FFMPEG]
Prints the measured rate per step; fails when a step's rate, measured from 2 s after the
command to the next, is off by more than 15 %. The RTSP case is skipped when GStreamer's RTSP
server library for Python (gir1.2-gst-rtsp-server-1.0) is missing.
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

HERE = os.path.dirname(os.path.abspath(__file__))
HOLD_S = 5.0
SETTLE_S = 2.0
TOLERANCE = 0.15
FPS = 30
RTSP_USER, RTSP_PASSWORD = "viewer", "rtsp-secret"

# name, the source's words (RTSP_URL and AUTH_FILE filled in), commanded steps (kbit/s)
CASES = [
    ("test pattern", ["--source", "test"], (512, 2048, 1024, 4096, 256)),
    # The RTSP camera's own stream carries less detail than the pattern, so the steps stay low
    # enough for the picture to fill them.
    ("rtsp camera", ["--source", "RTSP_URL", "--rtsp-auth", "@AUTH_FILE"], (1024, 512)),
]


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


def start_rtsp_server(work):
    """The RTSP camera on a free port; (process, url), or (None, reason) when it cannot run."""
    probe = subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version("
                            "'GstRtspServer', '1.0'); from gi.repository import GstRtspServer"],
                           capture_output=True)
    if probe.returncode != 0:
        return None, "GStreamer's RTSP server for Python is not installed"
    port = free_port(socket.SOCK_STREAM)
    server = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "rtsp_server.py"), str(port),
                               RTSP_USER, RTSP_PASSWORD], stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([server.stdout], [], [], 10)
    if not ready or server.stdout.readline().strip() != "ready":
        server.kill()
        server.wait()
        return None, "the RTSP server did not start"
    with open(os.path.join(work, "rtsp.auth"), "w") as f:
        f.write("%s:%s\n" % (RTSP_USER, RTSP_PASSWORD))
    return server, "rtsp://127.0.0.1:%d/cam" % port


def run_case(camera, ffmpeg, work, source, steps):
    """Runs one source through its steps; returns the list of failures."""
    failures = []
    decode_s = HOLD_S * len(steps) - 1  # ffmpeg ends by itself (a blocked UDP read ignores signals)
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
        [camera] + source + ["--size", "640x360", "--fps", str(FPS), "--addr",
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
                 "file,udp,rtp", "-i", sdp, "-t", str(decode_s), "-f", "framecrc", os.path.join(work, "frames.crc")],
                stderr=open(os.path.join(work, "ffmpeg.err"), "w"))
            time.sleep(0.5)  # ffmpeg opens its port
        else:
            failures.append("ffmpeg is not installed: the stream was not decoded")

        fwd = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        payload_types, ssrcs = set(), set()
        print("step_kbps delivered_kbps error")
        for step in steps:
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
            expected = FPS * decode_s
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
    if proc.returncode not in (0, -15):
        failures.append("brenso_camera ended with status %s" % proc.returncode)
    return failures


def main():
    camera = sys.argv[1]
    ffmpeg = sys.argv[2] if len(sys.argv) > 2 else shutil.which("ffmpeg")
    work = tempfile.mkdtemp(prefix="brenso_camera_test_%d_" % os.getpid())
    failures = []
    rtsp_server = None
    try:
        for name, source, steps in CASES:
            if "RTSP_URL" in source:
                rtsp_server, url = start_rtsp_server(work)
                if rtsp_server is None:
                    print("%s: skipped (%s)" % (name, url))
                    continue
                source = [url if w == "RTSP_URL" else w.replace("AUTH_FILE", os.path.join(
                    work, "rtsp.auth")) for w in source]
            print("%s:" % name)
            case_dir = os.path.join(work, "case%d" % len(os.listdir(work)))
            os.mkdir(case_dir)
            failures += ["%s: %s" % (name, f)
                         for f in run_case(camera, ffmpeg, case_dir, source, steps)]
    finally:
        if rtsp_server is not None:
            rtsp_server.kill()
            rtsp_server.wait()
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
