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
import socket
import subprocess
import sys
import tempfile
import time

from tools_live_common import enter_own_netns, fail, free_port, stop_all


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
        sink_proc = subprocess.Popen(
            [sink, "--base-port", str(base), "--count", "1", "--duration", "8.5",
             "--csv", rows_csv, "--summary-csv", summary_csv, "--snapshot-dir", work],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        procs.append(sink_proc)
        time.sleep(0.5)
        cam_proc = subprocess.Popen(
            [camera, "--real-video", "--addr", "127.0.0.1", "--http-port", str(http_port),
             "--dest", "127.0.0.1:%d" % base, "--ssrc", "0x20000001", "--rate", "1024",
             "--key-interval", "30", "--duration", "8"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        procs.append(cam_proc)
        time.sleep(3.5)
        answer = command(http_port, "nr_h264_bandwidth=3072&nr_h264_quality=3")
        if " 200 " not in answer.split("\r\n")[0] + " ":
            fail("command answered %r" % answer[:40])
        cam_out, cam_err = cam_proc.communicate(timeout=20)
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
        # Sink seconds: the camera starts 0.5 s in and is commanded about 3.5 s later.
        for second in (2, 3, 4, 5, 6, 7, 8):
            r = rows.get(second)
            if r is None:
                fail("no row for second %d" % second)
            if not 24 <= int(r["decoded_frames"]) <= 36:
                fail("second %d: %s frames decoded" % (second, r["decoded_frames"]))
        for second, expected in ((3, 1024), (7, 3072), (8, 3072)):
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
