#!/usr/bin/python3
"""Live test of brenso_camera on loopback ports of its own, once per kind of source (the test
pattern, an RTSP camera with a video and an audio stream behind a credential, served by
rtsp_server.py, and a short file that starts over): the camera's HTTP answers (a rate above
the encoder's range applied at its top), the delivered rate after each commanded step, the
RTP stream's payload type and SSRC, the pictures' make-up (one slice each, the parameter sets
once before each key frame, key frames only at the interval and on request, timestamps always
moving on), and that ffmpeg, given every whole picture from the first key frame on, decodes
each of them without one error line.

Usage: brenso_camera_live_test.py BRENSO_CAMERA [FFMPEG]
Prints the measured rate per step and the decoded frames; fails when a step's rate, measured
from 2 s after the command to the next, is off by more than 15 %, or when ffmpeg's frame count
is off by more than 1 % or it reports anything. The RTSP case is skipped when GStreamer's RTSP
server library for Python (gir1.2-gst-rtsp-server-1.0) is missing.
"""

import base64
import os
import re
import select
import shutil
import signal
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
KEY_INTERVAL = 45
KEY_ANSWER_PICTURES = 6  # a requested key frame comes within this many pictures
RTSP_USER, RTSP_PASSWORD = "viewer", "rtsp-secret"

# name, the source's words (RTSP_URL, AUTH_FILE and CLIP_FILE filled in), commanded steps
# (kbit/s)
CASES = [
    ("test pattern", ["--source", "test"], (512, 2048, 1024, 4096, 256)),
    # The RTSP camera's picture is noise that its own encoder has smoothed: the steps stay low
    # enough for it to fill them, and above 512 kbit/s, where the encoder's coarsest quantiser
    # already sends some 10 % less than asked (key frames come only at the interval).
    ("rtsp camera", ["--source", "RTSP_URL", "--rtsp-auth", "@AUTH_FILE"], (1024, 768)),
    # A clip of 3 s, so that it starts over three times: its timestamps must go on.
    ("file", ["--source", "CLIP_FILE"], (1024, 512)),
]
CLIP_S = 3


def make_clip(ffmpeg, work):
    """A noisy clip (so that it fills the steps) with B-frames, as a camera's recording has;
    its path, or None with ffmpeg missing."""
    if not ffmpeg:
        return None
    clip = os.path.join(work, "clip.mp4")
    subprocess.run([ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=640x360:rate=30,noise=alls=30:allf=t", "-t", str(CLIP_S),
                    "-pix_fmt", "yuv420p", "-b:v", "3M", clip], check=True)
    return clip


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


def nal_types(payload):
    """The NAL unit types an RTP H.264 payload starts or carries whole (a fragment counts once,
    at its start)."""
    kind = payload[0] & 0x1F
    if kind == 24:  # aggregation packet: 16-bit size, then the unit
        types, at = [], 1
        while at + 2 < len(payload):
            size = int.from_bytes(payload[at:at + 2], "big")
            types.append(payload[at + 2] & 0x1F)
            at += 2 + size
        return types
    if kind == 28:  # fragment: counted at its first part only
        return [payload[1] & 0x1F] if payload[1] & 0x80 else []
    return [kind]


class Stream:
    """The pictures received (RTP timestamp and NAL unit types each), and the whole pictures
    forwarded to the decoder from the first key frame after `ready` is set on, so that the
    decoder is given exactly `forwarded` pictures it can decode, none of them in a burst."""

    def __init__(self, forward):
        self.forward = forward
        self.pictures = []
        self.forwarded = 0
        self.ready = False  # set once the packets queued before the decoder started are read
        self.forwarding = False
        self.packets = []
        self.types = []

    def add(self, data):
        self.packets.append(data)
        self.types += nal_types(data[12:])
        if not data[1] & 0x80:  # the marker bit ends a picture
            return
        self.pictures.append((int.from_bytes(data[4:8], "big"), self.types))
        self.forwarding = self.forwarding or (self.ready and 5 in self.types)
        if self.forwarding and self.forward is not None:
            for packet in self.packets:
                self.forward(packet)
            self.forwarded += 1
        self.packets, self.types = [], []


def picture_faults(pictures, key_interval, requests):
    """What is wrong with the stream's pictures, one line per kind of fault with its count and
    first case: more than one slice, parameter sets other than once in front of each key frame,
    a key frame neither at the interval nor just after a request (picture numbers in
    `requests`), a request not answered, a timestamp that repeats, goes back or jumps more than
    3 frame periods."""
    found = {}
    note = lambda kind, text: found.setdefault(kind, []).append(text)
    keys = [i for i, (_, types) in enumerate(pictures) if 5 in types]
    for i, (ts, types) in enumerate(pictures):
        slices = types.count(1) + types.count(5)
        sets = (types.count(7), types.count(8))
        if slices != 1:
            note("slices", "picture %d has %d slices" % (i, slices))
        if sets != ((1, 1) if 5 in types else (0, 0)):
            note("parameter sets", "picture %d (%s) carries %d SPS and %d PPS"
                 % (i, "key" if 5 in types else "not key", sets[0], sets[1]))
        step = (ts - pictures[i - 1][0]) & 0xFFFFFFFF if i > 0 else 1
        if not 0 < step <= 3 * 90000 // FPS:
            note("timestamps", "picture %d: timestamp step %d" % (i, step))
    answered = lambda key: any(0 <= key - r <= KEY_ANSWER_PICTURES for r in requests)
    for before, key in zip(keys, keys[1:]):
        if key - before != key_interval and not answered(key):
            note("key frames", "key frame at picture %d, %d after the one before"
                 % (key, key - before))
    for r in requests:
        if r + KEY_ANSWER_PICTURES < len(pictures) and not any(
                0 <= k - r <= KEY_ANSWER_PICTURES for k in keys):
            note("key request", "no key frame within %d pictures of the request at picture %d"
                 % (KEY_ANSWER_PICTURES, r))
    return ["%d of %d pictures: %s" % (len(cases), len(pictures), cases[0])
            for cases in found.values()]


def decoder_faults(frames_path, errors_path, forwarded):
    """ffmpeg must decode every picture it was given, once, and say nothing about it: any line
    at warning level or above is a fault ("Last message repeated N times" counts N)."""
    with open(frames_path) as f:
        frames = sum(1 for row in f if row.strip() and not row.startswith("#"))
    with open(errors_path) as f:
        lines = f.read().splitlines()
    repeated = [re.search(r"Last message repeated (\d+) times", line) for line in lines]
    errors = sum(int(m.group(1)) if m else 1 for m in repeated)
    print("decoded_frames %d of %d, decoder_errors %d" % (frames, forwarded, errors))
    faults = []
    if forwarded == 0 or abs(frames - forwarded) > 0.01 * forwarded:
        faults.append("ffmpeg decoded %d frames of the %d it was given" % (frames, forwarded))
    if errors:
        faults.append("ffmpeg reported %d errors: %s" % (errors, " | ".join(lines[:4])[:400]))
    return faults


def start_camera(camera, work, source, rtp_port, http_port, decode_port, credential):
    sdp = os.path.join(work, "stream.sdp")
    with open(os.path.join(work, "cred"), "w") as f:
        f.write(credential + "\n")
    return sdp, subprocess.Popen(
        [camera] + source + ["--size", "640x360", "--fps", str(FPS), "--addr",
         "127.0.0.1", "--http-port", str(http_port), "--dest", "127.0.0.1:%d" % rtp_port,
         "--auth", "@" + os.path.join(work, "cred"), "--rate", "1024", "--sdp", sdp,
         "--sdp-dest", "127.0.0.1:%d" % decode_port, "--key-interval", str(KEY_INTERVAL)],
        stdout=subprocess.PIPE, text=True)


def answer_faults(http_port, credential):
    """The camera's answers: the credential is checked before the values."""
    faults = []
    for name, cred, query, status in [
            ("no credential", None, "nr_h264_bandwidth=512", 401),
            ("wrong credential", base64.b64encode(b"x:y").decode(), "nr_h264_bandwidth=512", 401),
            ("quality out of range", credential, "nr_h264_quality=11", 400),
            ("rate out of range", credential, "nr_h264_bandwidth=0", 400),
            # Above the encoder's range: taken, and applied at its top (see the command line).
            ("rate above the encoder's", credential, "nr_h264_bandwidth=99999", 200)]:
        got = command(http_port, cred, query)
        if got != status:
            faults.append("%s: HTTP %d, expected %d" % (name, got, status))
    return faults


def receive(rtp, stream, seconds, seen):
    """Takes in the stream for `seconds`; returns the bytes of the packets that came from
    SETTLE_S on. `seen` collects payload types and SSRCs."""
    t0 = time.time()
    counted = 0
    while time.time() - t0 < seconds:
        ready, _, _ = select.select([rtp], [], [], 0.1)
        if not ready:
            continue
        data = rtp.recv(65536)
        if len(data) < 13:
            continue
        stream.add(data)
        seen.add((data[1] & 0x7F, int.from_bytes(data[8:12], "big")))
        if time.time() - t0 >= SETTLE_S:
            counted += len(data)
    return counted


def run_steps(rtp, http_port, credential, steps, stream):
    """Commands each step and measures the delivered rate, then asks for a key frame (after the
    steps, since the key frame's bits would take from the measured step); returns (failures,
    (payload type, SSRC) pairs seen, picture numbers of the key-frame requests)."""
    failures, seen = [], set()
    # What queued up while the camera and the decoder started is taken in, not forwarded.
    while select.select([rtp], [], [], 0)[0]:
        data = rtp.recv(65536)
        if len(data) >= 13:
            stream.add(data)
    stream.ready = True
    print("step_kbps delivered_kbps error")
    for step in steps:
        status = command(http_port, credential,
                         "nr_h264_bandwidth=%d&nr_h264_quality=%d" % (step, 5))
        if status != 200:
            failures.append("step %d: HTTP %d" % (step, status))
        rate = receive(rtp, stream, HOLD_S, seen) * 8 / 1000 / (HOLD_S - SETTLE_S)
        error = rate / step - 1
        print("%9d %14.0f %+5.1f%%" % (step, rate, 100 * error))
        if abs(error) > TOLERANCE:
            failures.append("step %d kbit/s: delivered %.0f kbit/s (%+.1f %%)"
                            % (step, rate, 100 * error))
    requests = [len(stream.pictures)]
    if command(http_port, credential, "brenso_keyframe=1") != 200:
        failures.append("the key-frame request was refused")
    receive(rtp, stream, 1.0, seen)
    return failures, seen, requests


def start_decoder(ffmpeg, sdp, work):
    """ffmpeg decoding every picture it is given (a socket buffer for a key frame's burst, one
    thread so that no frame is held back when it stops, none dropped or repeated for the clock),
    until it is stopped."""
    return subprocess.Popen(
        [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "warning", "-protocol_whitelist",
         "file,udp,rtp", "-buffer_size", str(4 << 20), "-threads", "1", "-i", sdp,
         "-fps_mode", "passthrough", "-f", "framecrc", os.path.join(work, "frames.crc")],
        stderr=open(os.path.join(work, "ffmpeg.err"), "w"))


def stop(proc, signal_number):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal_number)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def run_case(camera, ffmpeg, work, source, steps):
    """Runs one source through its steps; returns the list of failures."""
    rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    rtp.bind(("127.0.0.1", 0))
    decode_port = free_port(socket.SOCK_DGRAM)
    http_port = free_port(socket.SOCK_STREAM)
    credential = base64.b64encode(b"operator:secret-%d" % os.getpid()).decode()
    sdp, proc = start_camera(camera, work, source, rtp.getsockname()[1], http_port, decode_port,
                             credential)
    fwd = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stream = Stream(lambda packet: fwd.sendto(packet, ("127.0.0.1", decode_port)))
    decoder, failures, seen = None, [], []
    try:
        ssrc = int(wait_line(proc, r"^start .* ssrc=0x([0-9a-f]{8})", 10, seen).group(1), 16)
        wait_line(proc, r"^parameter_sets .*sprop-parameter-sets=\S+,\S+", 10, seen)
        if "sprop-parameter-sets=" not in open(sdp).read():
            failures.append("the SDP file has no sprop-parameter-sets")
        failures += answer_faults(http_port, credential)
        if ffmpeg:
            decoder = start_decoder(ffmpeg, sdp, work)
            time.sleep(0.5)  # ffmpeg opens its port
        else:
            failures.append("ffmpeg is not installed: the stream was not decoded")
            stream.forward = None
        step_failures, origins, requests = run_steps(rtp, http_port, credential, steps, stream)
        failures += step_failures
        payload_types, ssrcs = {pt for pt, _ in origins}, {ssrc for _, ssrc in origins}
        if payload_types != {98}:
            failures.append("payload types %s, expected only 98" % sorted(payload_types))
        if ssrcs != {ssrc}:
            failures.append("SSRCs %s, expected only the printed 0x%08x"
                            % ([hex(s) for s in ssrcs], ssrc))
        failures += picture_faults(stream.pictures, KEY_INTERVAL, requests)
        if decoder is not None:
            time.sleep(1)  # the decoder takes the last pictures
            stop(decoder, signal.SIGINT)
            failures += decoder_faults(os.path.join(work, "frames.crc"),
                                       os.path.join(work, "ffmpeg.err"), stream.forwarded)
    finally:
        stop(proc, signal.SIGTERM)
        stop(decoder, signal.SIGKILL)
        rtp.close()
    output = "".join(seen) + (proc.stdout.read() if proc.stdout else "")
    if credential in output:
        failures.append("the credential was printed")
    if "bandwidth_kbps=16384 " not in output:
        failures.append("the command above the encoder's range was not applied at 16384 kbit/s")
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
            if "CLIP_FILE" in source:
                clip = make_clip(ffmpeg, work)
                if clip is None:
                    print("%s: skipped (no ffmpeg to make the clip)" % name)
                    continue
                source = [clip if w == "CLIP_FILE" else w for w in source]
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
