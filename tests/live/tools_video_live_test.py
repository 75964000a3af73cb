#!/usr/bin/env python3
"""Real H.264 from the camera emulator into the decoding sink over loopback.

Checks: the decoder decodes continuously (frame rate within 20 % of the camera's 30), no frame
is lost or broken, the encoder's bit rate follows the commanded rate within 25 % before and
after a step from 1024 to 3072 kbit/s, the frame delay is sane, and a PNG snapshot is written.
Also writes the SDP files for two streams. As root it runs in a private network namespace.
"""
import csv
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from tools_live_common import enter_own_netns, fail, free_port, stop_all, wait_line

CAMERA_S = 8  # the camera's --duration
COMMAND_AT_S = 3.5  # the step to 3072 kbit/s, seconds after the camera's start


def command(port, query):
    with socket.create_connection(("127.0.0.1", port), timeout=3) as s:
        s.sendall(("GET /cgi-bin/set_h264?%s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % query).encode())
        return s.recv(4096).decode(errors="replace")


def main():
    camera, sink, sdp_writer = sys.argv[1], sys.argv[2], sys.argv[3]
    enter_own_netns(__file__, sys.argv[1:])
    # In sanitizer builds: the GLib runtime's one-time allocations are not ours to report.
    os.environ.setdefault("LSAN_OPTIONS", "suppressions=" +
                          os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                       "tools_lsan.supp"))
    work = tempfile.mkdtemp(prefix="tools_video_live_")
    procs = []
    try:
        http_port = free_port(socket.SOCK_STREAM)
        base = free_port(socket.SOCK_DGRAM, even=True)
        rows_csv = os.path.join(work, "sink.csv")
        summary_csv = os.path.join(work, "summary.csv")
        # The sink runs until it is stopped, half a second after the camera has ended.
        sink_t0 = time.monotonic()
        sink_proc = subprocess.Popen(
            [sink, "--base-port", str(base), "--count", "1", "--csv", rows_csv,
             "--summary-csv", summary_csv, "--snapshot-dir", work],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        procs.append(sink_proc)
        time.sleep(0.5)
        cam_out_path = os.path.join(work, "camera.out")
        cam_proc = subprocess.Popen(
            [camera, "--real-video", "--addr", "127.0.0.1", "--http-port", str(http_port),
             "--dest", "127.0.0.1:%d" % base, "--ssrc", "0x20000001", "--rate", "1024",
             "--key-interval", "30", "--duration", str(CAMERA_S)],
            stdout=open(cam_out_path, "w"), stderr=subprocess.PIPE, text=True)
        procs.append(cam_proc)
        # The seconds below count from the camera's start line (its pipeline is open then),
        # which a loaded machine may delay well beyond the half second above.
        wait_line(cam_proc, cam_out_path, "start ", 20)
        offset = time.monotonic() - sink_t0  # the sink's clock at the camera's start
        time.sleep(max(0.0, sink_t0 + offset + COMMAND_AT_S - time.monotonic()))
        answer = command(http_port, "nr_h264_bandwidth=3072&nr_h264_quality=3")
        if " 200 " not in answer.split("\r\n")[0] + " ":
            fail("command answered %r" % answer[:40])
        cam_err = cam_proc.communicate(timeout=20)[1]
        time.sleep(0.5)
        sink_proc.send_signal(signal.SIGTERM)
        sink_out, sink_err = sink_proc.communicate(timeout=20)
        print(sink_out, flush=True)
        missing = [e for e in (cam_err, sink_err) if "cannot build the" in e]
        if missing:
            print("SKIP: GStreamer plugins are missing (x264enc from the ugly set, rtph264pay "
                  "and rtph264depay from the good set, avdec_h264 from libav): " + missing[0],
                  flush=True)
            sys.exit(77)
        if cam_proc.returncode != 0 or sink_proc.returncode != 0:
            fail("exit statuses %d %d: %s %s" % (cam_proc.returncode, sink_proc.returncode,
                                                 cam_err, sink_err))
        with open(rows_csv) as f:
            rows = {round(float(r["time_s"])): r for r in csv.DictReader(f)}
        # The sink's whole seconds (each row ends one) that lie inside [t0, t1] of the camera's
        # time.
        inside = lambda t0, t1: [s for s in range(1, 60) if s - 1 >= offset + t0 and
                                 s <= offset + t1]
        print("camera started %.2f s after the sink" % offset, flush=True)
        # Decoding runs from half a second after the camera's start to half a second before
        # its end; the rate is judged from 1 s until the step and from 1.5 s after it (each
        # span holds at least one whole second of the sink).
        for second in inside(0.5, CAMERA_S - 0.5):
            r = rows.get(second)
            if r is None:
                fail("no row for second %d" % second)
            if not 24 <= int(r["decoded_frames"]) <= 36:
                fail("second %d: %s frames decoded" % (second, r["decoded_frames"]))
        steps = [(s, 1024) for s in inside(1.0, COMMAND_AT_S - 0.1)]
        steps += [(s, 3072) for s in inside(COMMAND_AT_S + 1.5, CAMERA_S - 0.5)]
        if len(set(k for _, k in steps)) != 2:
            fail("no whole second of the sink to judge a step by: %r" % steps)
        for second, expected in steps:
            kbps = float(rows[second]["bitrate_bps"]) / 1000
            if abs(kbps - expected) > 0.25 * expected:
                fail("second %d: %.0f kbit/s, expected %d" % (second, kbps, expected))
        with open(summary_csv) as f:
            s = list(csv.DictReader(f))[0]
        for key in ("lost", "frames_lost", "broken_frames"):
            if int(s[key]) != 0:
                fail("%s = %s on loopback" % (key, s[key]))
        if not 0 <= float(s["frame_delay_p95_ms"]) < 200:
            fail("frame delay p95 %s ms" % s["frame_delay_p95_ms"])
        snapshot = s["snapshot"]
        with open(snapshot, "rb") as f:
            if f.read(8) != b"\x89PNG\r\n\x1a\n":
                fail("snapshot %s is no PNG" % snapshot)

        out = subprocess.run([sdp_writer, "--count", "2", "--base-port", str(base), "--dir", work],
                             capture_output=True, text=True)
        if out.returncode != 0:
            fail("sdp_writer: %s" % out.stderr)
        with open(os.path.join(work, "stream1.sdp"), newline="") as f:
            text = f.read()
        for line in ("m=video %d RTP/AVP 98" % (base + 2), "a=rtpmap:98 H264/90000",
                     "a=fmtp:98 packetization-mode=1", "c=IN IP4 127.0.0.1"):
            if line not in text.split("\r\n"):
                fail("SDP lacks %r" % line)
        print("PASS", flush=True)
    finally:
        stop_all(procs)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
