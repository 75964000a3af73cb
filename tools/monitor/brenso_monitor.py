#!/usr/bin/python3
"""brenso_monitor: a live view of the link, read from brenso_receiver's output.

It reads the sender's log lines as the receiver prints them (from standard input or from a
file it follows), and the command lines that a sender with -commandreport sends after them (the
step, quality and reason of each camera's latest command), and serves a page with live charts,
/metrics in the Prometheus text format and /api/state as JSON. Python standard library only;
the chart library is the system's packaged copy, served from the local disk.
"""

import argparse
import collections
import io
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

USAGE_EPILOG = """\
examples:
  brenso_receiver SENDER 30000 2>&1 | brenso_monitor --listen 127.0.0.1:8080
  brenso_monitor --follow /var/log/brenso/receiver.log

The page is http://ADDRESS:PORT/, the metrics /metrics, the state /api/state. It listens on
127.0.0.1 unless an address is given. Lines that are not log lines pass through unchanged
with --tee; the receiver's "Receiver state reset due to idle input" (standard error, so merge
it with 2>&1) shows as a reset event. The commanded step, quality and reason of each camera
are the sender's own report, sent after each log line by a sender started with -commandreport;
without it they show as "not reported". So are the frames the sender dropped and the packets
too long to carry. Cameras are numbered from 1 in the sender's order, as the sender numbers them.
"""

HERE = os.path.dirname(os.path.abspath(__file__))


def _find_sender_log():
    """The shared reader of the sender's lines: beside the tools in the source tree, or where
    the package installs it."""
    for d in (os.path.join(HERE, "..", "common"),
              os.path.join(HERE, "..", "share", "brenso", "python"), "/usr/share/brenso/python"):
        if os.path.isfile(os.path.join(d, "sender_log.py")):
            sys.path.insert(0, os.path.abspath(d))
            return


_find_sender_log()
import sender_log  # noqa: E402

MAX_CAMERAS = sender_log.MAX_CAMERAS
NOT_REPORTED = "not reported"

# Lines come every 0.2 s. A gap of more than this in the sender's clock between two lines that
# arrived means lines were lost on the way: an outage (or heavy loss) of the link.
OUTAGE_GAP_S = 0.5
# The link counts as down while the newest line is older than this on the monitor's clock.
LINK_DOWN_AFTER_S = 1.0
# The sender drops a camera's queue once its oldest packet waited 0.5 s. The log samples the
# wait every 0.2 s, so a wait this long followed by an almost empty queue reads as a discard.
DISCARD_BEFORE_S = 0.3
DISCARD_AFTER_S = 0.05

RECEIVER_RESET_TEXT = "Receiver state reset due to idle input"

# The sender's default queue delay target (its -delaytarget); the link counts as congested while
# every line of the last CONGESTED_FOR_S shows a queue delay above it.
DEFAULT_DELAY_TARGET_S = 0.1
CONGESTED_FOR_S = 1.0
# A camera that delivered nothing for this long has no media.
NO_MEDIA_AFTER_S = 1.0
# A camera whose rate over the last FOLLOW_WINDOW_S, with one step in force all along, stays
# outside these shares of its step does not follow its command (cameras vary their rate around
# the step, and reach a new one within a few seconds).
FOLLOW_WINDOW_S = 5.0
FOLLOW_LOW, FOLLOW_HIGH = 0.5, 1.5
# Drops, discards and oversize packets are counted over this much of the sender's time.
RECENT_S = 10.0
LINE_INTERVAL_S = 0.2
# A camera's frame drops (or oversize packets) are one event while they go on: a new event only
# after this long without any, so that a dropping spell does not fill the strip line by line.
SPELL_GAP_S = 2.0

EVENT_KINDS = ("outage", "discard", "oversize", "loss", "command", "reset")
HEALTH_LEVELS = ("ok", "warn", "bad")
# What the receiver's output cannot tell, said on the page and in /api/state.
UNKNOWABLE = (
    "Whether the camera accepts its commands (the sender reports HTTP failures on its standard "
    "error only): a camera that does not follow its commands shows as such.",
    "Cameras' addresses: the sender's lines name SSRCs; give --cameras to name the addresses.",
)

HISTORY_POINTS = 3000  # 10 minutes of 0.2 s lines
EVENT_HISTORY = 200


def parse_line(text):
    """A log line or a command line (sender_log's records), or None for any other line."""
    return sender_log.parse(text)


def _command_text(number, c, new):
    """An event's text for camera `number`'s latest reported command c, `new` commands since the
    last line."""
    if c.reason == "key":
        text = "camera %d: key frame" % number
    else:
        text = "camera %d: %d kbit/s, quality %d (%s" % (number, c.step, c.quality, c.reason)
        text += ", key frame)" if c.key_frame else ")"
    return text + (", %d commands" % new if new > 1 else "")


def _rise(now, before):
    """How much a count the sender reports rose since the line before (None: not reported); a
    count lower than before means the sender started afresh."""
    if now is None:
        return 0
    if before is None or before > now:
        return now
    return now - before


def _ms(seconds):
    return "%.0f ms" % (seconds * 1000)


def _recent(points, span):
    """The points of the last `span` seconds of chart time, oldest first."""
    if not points:
        return []
    since = points[-1]["x"] - span - 1e-6
    out = []
    for p in reversed(points):
        if p["x"] < since:
            break
        out.append(p)
    return out[::-1]


def _health(level, problems):
    return {"level": level, "problems": problems}


def link_health(points, age, delay_target):
    """The link's state and what is wrong with it, from the newest lines and their age."""
    if age is None:
        return _health("warn", ["waiting for the receiver's output"])
    if age > LINK_DOWN_AFTER_S:
        return _health("bad", ["no log line for %.1f s: the link is out, or the sender or the "
                               "receiver stopped" % age])
    recent = _recent(points, CONGESTED_FOR_S - LINE_INTERVAL_S / 2)
    latest = points[-1]
    if len(recent) >= 3 and all(p["qdelay"] > delay_target for p in recent):
        return _health("warn", ["congested: queue delay %s above the %s target"
                                % (_ms(latest["qdelay"]), _ms(delay_target))])
    return _health("ok", ["queue delay %s, RTT %s, sending %.0f kbit/s"
                          % (_ms(latest["qdelay"]), _ms(latest["srtt"]), latest["rate"])])


def _no_media_for(points, k):
    """How long camera k has delivered nothing up to the newest line (0 while it delivers)."""
    start = None
    for p in reversed(points):
        if k >= len(p["cameras"]) or p["cameras"][k]["camera_rate"] > 0:
            break
        start = p["x"]
    return 0.0 if start is None else points[-1]["x"] - start + LINE_INTERVAL_S


def _not_following(window, k):
    """The text when camera k's rate over the window stays off the one step in force all along."""
    steps = {p["cameras"][k]["step"] for p in window if k < len(p["cameras"])}
    if len(window) < FOLLOW_WINDOW_S / LINE_INTERVAL_S - 1 or len(steps) != 1 or None in steps:
        return None
    step = steps.pop()
    rate = sum(p["cameras"][k]["camera_rate"] for p in window) / len(window)
    if FOLLOW_LOW * step <= rate <= FOLLOW_HIGH * step:
        return None
    return "not following its command: sends %.0f kbit/s, commanded %d" % (rate, step)


def _recent_rise(window, k, key):
    cams = [p["cameras"][k] for p in window if k < len(p["cameras"])]
    return cams[-1][key] - cams[0][key] if len(cams) > 1 else 0


def camera_health(points, k):
    """Camera k's state and what is wrong with it, from the newest lines."""
    problems, level = [], "ok"
    c = points[-1]["cameras"][k]
    no_media = _no_media_for(points, k)
    if no_media >= NO_MEDIA_AFTER_S:
        problems.append("no media for %.0f s" % no_media)
        level = "bad"
    else:
        following = _not_following(_recent(points, FOLLOW_WINDOW_S - LINE_INTERVAL_S / 2), k)
        if following:
            problems.append(following)
    # The counts of the window's first line are those before it.
    window = _recent(points, RECENT_S)
    for key, text in (("frames_dropped", "frames dropped in the sender"),
                      ("packets_oversize", "packets too long for the sender to carry"),
                      ("queue_discards", "queue discards (inferred from the wait)")):
        n = _recent_rise(window, k, key)
        if n > 0:
            problems.append("%s: %d in the last %.0f s" % (text, n, RECENT_S))
    if c["lost"] > 0:
        problems.append("loss: %.0f kbit/s lost on the way" % c["lost"])
    if problems and level == "ok":
        level = "warn"
    if not problems:
        commanded = ", commanded %d" % c["step"] if c["step"] is not None else ""
        problems.append("sends %.0f kbit/s%s" % (c["camera_rate"], commanded))
    if c["step"] is None:
        problems.append("commands not reported (a sender without -commandreport): whether it "
                        "follows them cannot be known")
    return _health(level, problems)


class MonitorState:
    """Everything the page, /metrics and /api/state show, fed one output line at a time.

    Chart points are numbered; x is the sender's time, carried on across a sender restart so
    that the charts never run backwards. A point's commanded step, quality and reason come from
    the command line of the same sender time; without one they are None ("not reported"): the
    monitor does not guess what the sender decided.
    """

    def __init__(self, history=HISTORY_POINTS, delay_target=DEFAULT_DELAY_TARGET_S,
                 addresses=None):
        self.lock = threading.Lock()
        self.points = collections.deque(maxlen=history)
        self.events = collections.deque(maxlen=EVENT_HISTORY)
        self.seq = 0
        self.event_seq = 0
        self.last = None
        self.last_x = None
        self.x_offset = 0.0
        self.last_arrival = None
        self.reported = []  # per camera: the sender's latest CameraCommand, or None
        self.reporting = False  # the previous log line came with its command line
        self.command_lines = 0
        self.lines = 0
        self.other_lines = 0
        self.counts = collections.Counter()
        # Per camera (index from 0): events by kind, and the sender's reported counts summed
        # across its restarts ("frames_dropped", "packets_oversize").
        self.camera_counts = [collections.Counter() for _ in range(MAX_CAMERAS)]
        self.started = time.time()
        self.spell_x = {}  # (camera index, count): the chart x of its latest rise
        self.delay_target = delay_target
        self.addresses = list(addresses or [])

    def _event(self, x, kind, text, camera=None, start=None):
        """An event at chart position x; `start` begins the span it covers (an outage). camera
        is the camera's index from 0; events name it by its number from 1."""
        self.event_seq += 1
        self.counts[kind] += 1
        if camera is not None:
            self.camera_counts[camera][kind] += 1
            camera += 1
        self.events.append(
            {"seq": self.event_seq, "x": round(x, 3), "kind": kind, "camera": camera,
             "text": text, "wall": time.time(),
             "start": round(x if start is None else start, 3)})

    def feed(self, text, now=None):
        """Takes one line of the receiver's output; returns True when it was a log line or a
        command line."""
        now = time.time() if now is None else now
        line = parse_line(text)
        with self.lock:
            if isinstance(line, sender_log.CommandLine):
                self._take_commands(line)
                return True
            if line is None:
                self.other_lines += 1
                if RECEIVER_RESET_TEXT in text:
                    x = self.last_x if self.last_x is not None else 0.0
                    self._event(x, "reset", "receiver reset its feedback state (idle input)")
                return False
            self._take(line, now)
            return True

    def _take(self, line, now):
        prev = self.last
        if prev is not None and line.t < prev.t:
            # The sender started afresh: its clock begins at 0 again.
            self.x_offset = self.last_x + 0.2 - line.t
            self._event(self.last_x, "reset", "sender restarted (its clock went back to %.1f s)"
                        % line.t)
            self.reported = []
            prev = None
        x = line.t + self.x_offset
        if prev is not None:
            gap = line.t - prev.t
            if gap > OUTAGE_GAP_S:
                self._event(x, "outage", "no log line for %.1f s (link out), from %.1f s"
                            % (gap, self.last_x), start=self.last_x)
            if len(line.cameras) != len(prev.cameras):
                self._event(x, "reset", "cameras: %d, were %d"
                            % (len(line.cameras), len(prev.cameras)))
        self.reporting = bool(self.points) and self.points[-1]["commands_reported"]
        cams = []
        for k, (wait, target, rtp, sent, lost) in enumerate(line.cameras):
            if lost > 0 and (prev is None or k >= len(prev.cameras) or prev.cameras[k][4] <= 0):
                self._event(x, "loss", "camera %d: loss %.0f kbit/s" % (k + 1, lost), camera=k)
            if (prev is not None and k < len(prev.cameras) and prev.cameras[k][0] >= DISCARD_BEFORE_S
                    and wait <= DISCARD_AFTER_S):
                self._event(x, "discard", "camera %d: queue dropped after %.2f s of waiting "
                            "(inferred from the wait)" % (k + 1, prev.cameras[k][0]), camera=k)
                self.camera_counts[k]["queue_discard"] += 1
            counts = self.camera_counts[k]
            cams.append({
                "camera": k + 1, "ssrc": None,
                "step": None, "quality": None, "reason": NOT_REPORTED, "commands": None,
                "target": target, "camera_rate": rtp, "sent": sent,
                "lost": lost, "queue_wait": wait,
                # Camera to receiver: the wait in the sender's queue and half the round trip.
                "one_way": round(wait + line.srtt / 2, 4),
                # Every discard so far: the queue discards inferred and the frames the sender
                # dropped (the latter once its command line is in).
                "queue_discards": counts["queue_discard"],
                "frames_dropped": counts["frames_dropped"],
                "packets_oversize": counts["packets_oversize"],
                "discards": counts["queue_discard"] + counts["frames_dropped"],
            })
        self.seq += 1
        self.points.append({
            "seq": self.seq, "x": round(x, 3), "t": line.t, "qdelay": line.qdelay,
            "srtt": line.srtt, "cwnd": line.cwnd, "inflight": line.inflight, "rate": line.rate,
            "commands_reported": False, "cameras": cams})
        self.last = line
        self.last_x = x
        self.last_arrival = now
        self.lines += 1

    def _take_commands(self, line):
        """The command line the sender sent after its log line of the same time."""
        self.command_lines += 1
        point = self.points[-1] if self.points and self.points[-1]["t"] == line.t else None
        x = point["x"] if point else (self.last_x if self.last_x is not None else line.t)
        del self.reported[len(line.cameras):]
        self.reported += [None] * (len(line.cameras) - len(self.reported))
        for k, c in enumerate(line.cameras):
            before = self.reported[k]
            self._take_camera_counts(x, k, c, before)
            self.reported[k] = c
            if point is not None and k < len(point["cameras"]):
                counts = self.camera_counts[k]
                point["cameras"][k].update(
                    step=c.step, quality=c.quality, commands=c.commands, ssrc="0x%08x" % c.ssrc,
                    reason=sender_log.reason_text(c), frames_dropped=counts["frames_dropped"],
                    packets_oversize=counts["packets_oversize"],
                    discards=counts["queue_discard"] + counts["frames_dropped"])
        if point is not None:
            point["commands_reported"] = True

    def _take_camera_counts(self, x, k, c, before):
        """The events of camera k's reported counts c, against its report before."""
        new = _rise(c.commands, before.commands if before else None)
        if new > 0:
            self._event(x, "command", _command_text(k + 1, c, new), camera=k)
        spells = (("frames_dropped", "discard", "the sender drops frames (frame gate)"),
                  ("packets_oversize", "oversize", "packets too long for the sender to carry"))
        for key, kind, text in spells:
            rise = _rise(getattr(c, key), getattr(before, key) if before else None)
            if rise <= 0:
                continue
            self.camera_counts[k][key] += rise
            last = self.spell_x.get((k, key))
            if last is None or x - last > SPELL_GAP_S:
                self._event(x, kind, "camera %d: %s, %d in this line" % (k + 1, text, rise),
                            camera=k)
            self.spell_x[(k, key)] = x

    def camera_name(self, k):
        """Camera k (from 0) as the page names it: its number from 1, its address when given,
        its SSRC when reported."""
        known = []
        if k < len(self.addresses):
            known.append(self.addresses[k])
        c = self.reported[k] if k < len(self.reported) else None
        if c is not None:
            known.append("SSRC 0x%08x" % c.ssrc)
        return "camera %d" % (k + 1) + (" (%s)" % ", ".join(known) if known else "")

    def line_age(self, now=None):
        now = time.time() if now is None else now
        return None if self.last_arrival is None else max(0.0, now - self.last_arrival)

    def _complete_points(self, since):
        """The points after `since`, less the newest while its command line is still due (the
        sender that reported with the previous line reports with this one too, right after it):
        the page takes each point once."""
        points = [p for p in self.points if p["seq"] > since]
        if points and self.reporting and not points[-1]["commands_reported"]:
            points.pop()
        return points

    def health(self, now=None):
        """The link's and each camera's state, worst first within neither: link, then cameras
        in their order. Called with the lock held."""
        points = list(self.points)
        age = self.line_age(now)
        link = dict(link_health(points, age, self.delay_target), name="link")
        cameras = []
        for k in range(len(points[-1]["cameras"]) if points else 0):
            health = dict(camera_health(points, k), name=self.camera_name(k), camera=k + 1)
            # While no line comes, what the page shows is the last line's.
            health["as_of_s"] = round(age, 1) if link["level"] == "bad" else None
            cameras.append(health)
        return {"link": link, "cameras": cameras, "unknown": list(UNKNOWABLE)}

    def snapshot(self, since=0, now=None):
        """The JSON state: latest values, counters, events and the points after `since`."""
        with self.lock:
            age = self.line_age(now)
            latest = self.points[-1] if self.points else None
            reported = latest is not None and (latest["commands_reported"] or self.reporting)
            return {
                "lines": self.lines,
                "other_lines": self.other_lines,
                "cameras": len(latest["cameras"]) if latest else 0,
                "line_age_s": None if age is None else round(age, 3),
                "link_up": age is not None and age <= LINK_DOWN_AFTER_S,
                "latest": latest,
                "counts": dict(self.counts),
                "health": self.health(now),
                "event_kinds": list(EVENT_KINDS),
                "events": list(self.events),
                "seq": self.seq,
                "command_lines": self.command_lines,
                # The commanded steps come from the sender's own report (-commandreport).
                "command_report": "reported" if reported else NOT_REPORTED,
                # Per camera the sender's latest report: what it commanded and why.
                "commands": [c._asdict() if c is not None and reported else None
                             for c in self.reported] if reported else [],
                "points": self._complete_points(since),
            }

    def metrics(self, now=None):
        """The Prometheus text exposition of the latest values and the counters. Cameras are
        labelled by their number from 1, as the sender numbers them."""
        out = []

        def metric(name, kind, helptext, samples):
            out.append("# HELP brenso_%s %s" % (name, helptext))
            out.append("# TYPE brenso_%s %s" % (name, kind))
            for labels, value in samples:
                label = ",".join('%s="%s"' % kv for kv in labels)
                out.append("brenso_%s%s %s" % (name, "{%s}" % label if label else "",
                                               _number(value)))

        with self.lock:
            age = self.line_age(now)
            # The newest point whose command line is in, when one is due.
            recent = self._complete_points(self.seq - 2) or list(self.points)[-1:]
            p = recent[-1] if recent else None
            self._link_metrics(metric, p, age, now)
            if p is not None:
                self._camera_metrics(metric, p)
        return "\n".join(out) + "\n"

    def _link_metrics(self, metric, p, age, now):
        metric("log_lines_total", "counter", "Sender log lines read.", [((), self.lines)])
        metric("commands_reported", "gauge",
               "1 when the sender reports its camera commands (-commandreport); without "
               "the report no commanded step is shown.",
               [((), 1 if p is not None and p["commands_reported"] else 0)])
        metric("up", "gauge", "1 while log lines arrive (the last within 1 s).",
               [((), 1 if age is not None and age <= LINK_DOWN_AFTER_S else 0)])
        if age is not None:
            metric("last_line_age_seconds", "gauge", "Time since the last log line.",
                   [((), round(age, 3))])
        for kind in EVENT_KINDS:
            metric("%s_events_total" % kind, "counter", "Events of kind %s seen." % kind,
                   [((), self.counts[kind])])
        cams = range(len(p["cameras"])) if p is not None else ()
        totals = (("discards_total", "Every discard: queue discards inferred from the wait and "
                   "whole frames the sender dropped.", ("queue_discard", "frames_dropped")),
                  ("frames_dropped_total", "Whole frames the sender dropped (its frame gate), "
                   "as it reports them.", ("frames_dropped",)),
                  ("packets_oversize_total", "Camera packets too long for the sender to carry, "
                   "as it reports them.", ("packets_oversize",)))
        for name, helptext, keys in totals:
            metric(name, "counter", helptext,
                   [((), sum(self.camera_counts[k][key] for k in cams for key in keys))])
        health = self.health(now)
        metric("link_health", "gauge", "0 ok, 1 a warning (congested), 2 bad (no log line).",
               [((), HEALTH_LEVELS.index(health["link"]["level"]))])
        if p is None:
            return
        metric("sender_uptime_seconds", "gauge", "The sender's clock.", [((), p["t"])])
        metric("link_queue_delay_seconds", "gauge",
               "Largest queueing delay since the previous line.", [((), p["qdelay"])])
        metric("link_rtt_seconds", "gauge", "Smoothed round-trip time.", [((), p["srtt"])])
        metric("link_cwnd_bytes", "gauge", "Congestion window.", [((), p["cwnd"])])
        metric("link_in_flight_bytes", "gauge", "Largest data in flight.", [((), p["inflight"])])
        metric("link_sent_bits_per_second", "gauge", "Total rate sent.", [((), p["rate"] * 1000)])
        metric("camera_health", "gauge",
               "0 ok, 1 a warning (drops, loss, not following its command), 2 bad (no media).",
               [((("camera", str(c["camera"])),), HEALTH_LEVELS.index(c["level"]))
                for c in health["cameras"]])

    def _camera_metrics(self, metric, p):
        def label(k):
            return (("camera", str(k + 1)),)

        per_camera = (
            ("camera_step_bits_per_second", "gauge",
             "Commanded camera step, as the sender reports it.", "step", 1000),
            ("camera_target_bits_per_second", "gauge", "Controller target.", "target", 1000),
            ("camera_delivered_bits_per_second", "gauge", "Rate the camera delivers.",
             "camera_rate", 1000),
            ("camera_sent_bits_per_second", "gauge", "Rate sent to the receiver.", "sent", 1000),
            ("camera_lost_bits_per_second", "gauge", "Rate lost on the way.", "lost", 1000),
            ("camera_queue_wait_seconds", "gauge", "Wait of the oldest queued packet.",
             "queue_wait", 1),
            ("camera_one_way_delay_seconds", "gauge",
             "Estimated camera-to-receiver delay (queue wait + RTT/2).", "one_way", 1),
            ("camera_commands_total", "counter",
             "Commands the sender sent the camera (as it reports them).", "commands", 1),
        )
        for name, kind, helptext, key, scale in per_camera:
            metric(name, kind, helptext, [(label(k), c[key] * scale)
                                          for k, c in enumerate(p["cameras"])
                                          if c[key] is not None])
        counts = (
            ("camera_discards_total", "Every discard: queue discards inferred from the wait and "
             "whole frames the sender dropped.", ("queue_discard", "frames_dropped")),
            ("camera_queue_discards_total", "Queue discards inferred from the wait.",
             ("queue_discard",)),
            ("camera_frames_dropped_total", "Whole frames the sender dropped (its frame gate), "
             "as it reports them.", ("frames_dropped",)),
            ("camera_packets_oversize_total", "Camera packets too long for the sender to carry, "
             "as it reports them.", ("packets_oversize",)),
        )
        for name, helptext, keys in counts:
            metric(name, "counter", helptext,
                   [(label(k), sum(self.camera_counts[k][key] for key in keys))
                    for k in range(len(p["cameras"]))])


def _number(v):
    if isinstance(v, float) and v.is_integer():
        return str(int(v))
    return repr(v) if isinstance(v, float) else str(v)


def read_stream(stream, state, tee=None):
    for text in iter(stream.readline, ""):
        if not state.feed(text) and tee is not None:
            tee.write(text)
            tee.flush()


def follow_file(path, state, stop, poll_s=0.1, from_start=True):
    """Reads the file as it grows; starts over when it is truncated or replaced (rotation)."""
    f = None
    inode = None
    pending = ""
    while not stop.is_set():
        if f is None:
            try:
                f = open(path, "r", errors="replace")
                inode = os.fstat(f.fileno()).st_ino
                if not from_start:
                    f.seek(0, os.SEEK_END)
                from_start = True  # a rotated file is read from its start
            except OSError:
                stop.wait(poll_s)
                continue
        chunk = f.read()
        if chunk:
            pending += chunk
            *lines, pending = pending.split("\n")
            for text in lines:
                state.feed(text)
            continue
        try:
            st = os.stat(path)
            replaced = st.st_ino != inode or st.st_size < f.tell()
        except OSError:
            replaced = False
        if replaced:
            f.close()
            f = None
            pending = ""
            continue
        stop.wait(poll_s)
    if f is not None:
        f.close()




def find_web_dir():
    for d in (os.path.join(HERE, "web"), os.path.join(HERE, "..", "share", "brenso", "monitor"),
              "/usr/share/brenso/monitor"):
        if os.path.isfile(os.path.join(d, "index.html")):
            return os.path.abspath(d)
    return os.path.join(HERE, "web")


CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".js": "application/javascript",
                 ".css": "text/css", ".map": "application/json"}


def make_handler(state, web_dir, dygraphs_dir):
    class Handler(BaseHTTPRequestHandler):
        server_version = "brenso_monitor"

        def log_message(self, *args):
            pass

        def _send(self, code, body, ctype):
            data = body.encode() if isinstance(body, str) else body
            self.send_response(code)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def _file(self, root, name):
            path = os.path.realpath(os.path.join(root, name))
            if not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
                return self._send(404, "not found\n", "text/plain")
            with open(path, "rb") as f:
                data = f.read()
            self._send(200, data, CONTENT_TYPES.get(os.path.splitext(path)[1],
                                                    "application/octet-stream"))

        def do_GET(self):
            url = urlparse(self.path)
            if url.path in ("/", "/index.html"):
                return self._file(web_dir, "index.html")
            if url.path == "/metrics":
                return self._send(200, state.metrics(), "text/plain; version=0.0.4")
            if url.path == "/api/state":
                q = parse_qs(url.query)
                try:
                    since = int(q.get("since", ["0"])[0])
                except ValueError:
                    return self._send(400, "bad since\n", "text/plain")
                return self._send(200, json.dumps(state.snapshot(since)), "application/json")
            if url.path.startswith("/dygraphs/"):
                return self._file(dygraphs_dir, url.path[len("/dygraphs/"):])
            if url.path.startswith("/static/"):
                return self._file(web_dir, url.path[len("/static/"):])
            self._send(404, "not found\n", "text/plain")

    return Handler


def parse_listen(text):
    host, sep, port = text.rpartition(":")
    if not sep:
        host, port = "127.0.0.1", text
    if not host:
        raise argparse.ArgumentTypeError("give the address too, e.g. 0.0.0.0:%s" % port)
    try:
        number = int(port)
    except ValueError:
        raise argparse.ArgumentTypeError("bad port: %s" % port)
    if not 0 <= number <= 65535:
        raise argparse.ArgumentTypeError("bad port: %s" % port)
    return host, number


def parse_cameras(text):
    names = [a.strip() for a in text.split(",")]
    if not all(names) or len(names) > MAX_CAMERAS:
        raise argparse.ArgumentTypeError("give one to %d addresses, comma-separated"
                                         % MAX_CAMERAS)
    return names


def main(argv=None):
    ap = argparse.ArgumentParser(
        prog="brenso_monitor", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Live view of a brenso link from brenso_receiver's output: a page with "
        "charts, /metrics (Prometheus) and /api/state (JSON).", epilog=USAGE_EPILOG)
    ap.add_argument("--listen", type=parse_listen, default=("127.0.0.1", 8080),
                    metavar="[ADDR:]PORT", help="where to serve (default 127.0.0.1:8080; "
                    "a port alone stays on 127.0.0.1)")
    ap.add_argument("--follow", metavar="FILE",
                    help="read FILE as it grows (rotation is noticed) instead of standard input")
    ap.add_argument("--from-end", action="store_true",
                    help="with --follow, skip what the file already holds")
    ap.add_argument("--tee", action="store_true",
                    help="copy lines that are not log lines to standard output")
    ap.add_argument("--cameras", type=parse_cameras, default=[], metavar="ADDR[,ADDR...]",
                    help="the cameras' addresses in the sender's order, to name them on the page "
                    "(the sender's lines name SSRCs only)")
    ap.add_argument("--delay-target", type=float, default=DEFAULT_DELAY_TARGET_S,
                    metavar="SECONDS", help="the sender's queue delay target (its -delaytarget; "
                    "default 0.1): above it the link shows as congested")
    ap.add_argument("--dygraphs-dir", default="/usr/share/javascript/dygraphs",
                    help="the chart library (default: Debian's libjs-dygraphs)")
    args = ap.parse_args(argv)

    state = MonitorState(delay_target=args.delay_target, addresses=args.cameras)
    web_dir = find_web_dir()
    if not os.path.isfile(os.path.join(args.dygraphs_dir, "dygraph.min.js")):
        print("brenso_monitor: no dygraph.min.js in %s (install libjs-dygraphs)"
              % args.dygraphs_dir, file=sys.stderr)
    try:
        server = ThreadingHTTPServer(args.listen, make_handler(state, web_dir, args.dygraphs_dir))
    except OSError as e:
        print("brenso_monitor: cannot listen on %s:%d: %s" % (args.listen + (e.strerror,)),
              file=sys.stderr)
        return 2
    server.daemon_threads = True
    host, port = server.server_address[:2]
    print("brenso_monitor: serving http://%s:%d/" % (host, port), file=sys.stderr, flush=True)
    stop = threading.Event()
    if args.follow:
        reader = threading.Thread(target=follow_file, daemon=True,
                                  args=(args.follow, state, stop),
                                  kwargs={"from_start": not args.from_end})
    else:
        # The in-band lines come from the network: bytes that are no text must not end the
        # reader.
        stdin = io.TextIOWrapper(sys.stdin.buffer, errors="replace")
        reader = threading.Thread(target=read_stream, daemon=True,
                                  args=(stdin, state, sys.stdout if args.tee else None))
    reader.start()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    stop.set()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
