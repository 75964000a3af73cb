"""Reading an end-to-end run folder (written by scripts/e2e.py) and the shared settings in
scripts/net.env. Used by the report (scripts/e2e_report.py) and the live tests' checks; a file
that is missing reads as empty, as in a run with --no-sink."""
import csv
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "common"))
import sender_log as shared_log  # noqa: E402


def read_kv(path):
    """KEY=VALUE lines of a file as a dict; other lines are left out."""
    out = {}
    if not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                k, v = line.rstrip("\n").split("=", 1)
                out[k] = v
    return out


def net():
    """Ports and addresses the scripts share (scripts/net.env)."""
    return read_kv(os.path.join(HERE, "net.env"))


def renderer_port(stream):
    """The port the receiver forwards stream `stream` (1-based) to."""
    return int(net()["RENDERER_BASE_PORT"]) + 2 * (stream - 1)


def read_csv(path):
    if not os.path.exists(path):
        return []
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def percentile(values, p):
    """Nearest-rank percentile (p in 0..100); None for no values."""
    if not values:
        return None
    v = sorted(values)
    rank = max(1, math.ceil(p / 100.0 * len(v)))
    return v[rank - 1]


def sender_log(path):
    """The sender's periodic lines: time, then controller columns, then 5 per stream."""
    logs, _ = shared_log.read_file(path)
    return [{"t": line.t, "qdelay_max_s": line.qdelay, "srtt_s": line.srtt, "cwnd": line.cwnd,
             "bytes_in_flight": line.inflight, "rate_kbps": line.rate,
             "streams": [{"queue_delay_s": c.wait, "target_kbps": c.target, "rtp_kbps": c.rtp,
                          "tx_kbps": c.sent, "lost_kbps": c.lost} for c in line.cameras]}
            for line in logs]


def sender_commands(path):
    """The sender's command lines (-commandreport): what it commanded each camera and why, as
    sender_log.CommandLine records; empty without the report."""
    return shared_log.read_file(path)[1]


def _camera_lines(path, kind):
    """The KEY=VALUE words of each of the camera's lines that start with `kind`."""
    if not os.path.exists(path):
        return
    with open(path) as f:
        for line in f:
            if line.startswith(kind + " "):
                yield dict(x.split("=", 1) for x in line.split()[1:] if "=" in x)


def camera_commands(path):
    """(wall clock s, kbit/s) of every bit-rate command the camera accepted."""
    return [(float(kv["wall"]), int(kv["bandwidth_kbps"])) for kv in _camera_lines(path, "command")
            if kv.get("status") == "200" and kv.get("bandwidth_kbps", "-") != "-"]


def camera_fps(path):
    """The frame rate on the camera's start line (30 when there is none)."""
    for kv in _camera_lines(path, "start"):
        return float(kv["fps"])
    return 30.0


class Run:
    """One run folder: run.txt as `info`, the start of the media (unix s) and the files in it."""

    def __init__(self, path):
        self.path = path
        self.info = read_kv(self.file("run.txt"))
        self.start = float(self.info.get("start_unix_s", "0"))

    def file(self, name):
        return os.path.join(self.path, name)

    def csv(self, name):
        return read_csv(self.file(name))

    def sender_log(self):
        return sender_log(self.file("sender.out"))

    def sender_commands(self):
        return sender_commands(self.file("sender.out"))

    def commands(self, camera):
        """(seconds since the sender's start, kbit/s) of camera `camera`'s accepted commands."""
        return [(t - self.start, k) for t, k in camera_commands(self.file(f"camera{camera}.out"))]
