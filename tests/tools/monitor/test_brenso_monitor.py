"""Unit tests of brenso_monitor: the log-line parser, the state and its events, the metrics text,
the file follower and the HTTP endpoints (on a loopback port of its own)."""

import argparse
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
# tests/tools/monitor mirrors tools/monitor, three folders below the top of the tree.
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "monitor"))
import brenso_monitor as bm  # noqa: E402

RECORDED = os.path.join(HERE, "data", "receiver_outage.log")


def line(t, qdelay=0.01, srtt=0.08, cwnd=40000, inflight=30000, rate=2000, cameras=None):
    """A log line as the sender writes it: (wait, target, camera, sent, lost) per camera."""
    cameras = cameras or [(0.0, 1000, 990, 990, 0)]
    text = "%8.3f, %4.3f, %4.3f, %6d, %6d, %6.0f, " % (t, qdelay, srtt, cwnd, inflight, rate)
    for c in cameras:
        text += "%4.3f, %6.0f, %6.0f, %6.0f, %5.0f, " % c
    return text + " "


def commands(t, cameras, drops=None):
    """A command line as the sender writes it: (step, quality, target, share, reason, n) per
    camera, and with drops (frames dropped, oversize packets) per camera the counts after them
    (without, the line of a sender from before the counts)."""
    text = "commands %.3f" % t
    for k, (step, quality, target, share, reason, n) in enumerate(cameras):
        text += "  cam%d 0x%08x %d %d %.0f %.2f %s %d" % (k + 1, 0x1000 + k, step, quality, target,
                                                        share, reason, n)
        if drops is not None:
            text += " %d %d" % drops[k]
    return text


def kinds(state):
    return [(e["kind"], e["camera"]) for e in state.events]


def command_texts(state):
    return [e["text"] for e in state.events if e["kind"] == "command"]


class ParseLineTest(unittest.TestCase):
    def test_both_kinds_of_sender_line(self):
        # The reader is sender_log's (tested there); the monitor tells the two kinds apart.
        s = bm.MonitorState()
        self.assertTrue(s.feed(line(0.2)))
        self.assertTrue(s.feed(commands(0.2, [(1024, 5, 1000, 1.0, "target", 1)])))
        self.assertFalse(s.feed("Brenso sender started"))
        self.assertEqual((s.lines, s.command_lines, s.other_lines), (1, 1, 1))


class ReportedCommandsTest(unittest.TestCase):
    def test_the_step_is_what_the_sender_reported(self):
        s = bm.MonitorState()
        feed = [
            line(0.2), commands(0.2, [(1024, 9, 0, 1.0, "start", 0)]),
            line(0.4), commands(0.4, [(1536, 3, 1300, 1.0, "target", 1)]),
            line(0.6), commands(0.6, [(1024, 5, 1300, 0.7, "drain+key", 2)]),
            line(0.8), commands(0.8, [(1024, 5, 1300, 0.7, "key", 3)]),
            line(1.0), commands(1.0, [(2048, 3, 1900, 1.0, "stepmix", 6)]),
            line(1.2),  # its command line lost on the way
            line(1.4), commands(1.4, [(2048, 3, 1900, 1.0, "stepmix", 6)]),
        ]
        for text in feed:
            s.feed(text)
        self.assertEqual(command_texts(s), [
            "camera 1: 1536 kbit/s, quality 3 (target)",
            "camera 1: 1024 kbit/s, quality 5 (drain, key frame)",
            "camera 1: key frame",
            "camera 1: 2048 kbit/s, quality 3 (stepmix), 3 commands"])
        cams = [p["cameras"][0] for p in s.points]
        self.assertEqual([c["step"] for c in cams], [1024, 1536, 1024, 1024, 2048, None, 2048])
        self.assertEqual([c["reason"] for c in cams],
                         ["start", "target", "drain+key", "key", "stepmix", bm.NOT_REPORTED,
                          "stepmix"])
        self.assertEqual(cams[1]["quality"], 3)
        self.assertEqual(s.snapshot()["command_report"], "reported")

    def test_no_step_without_the_report(self):
        # An older sender, or one without -commandreport: no guess at the step.
        s = bm.MonitorState()
        for t, target in [(0.2, 1000), (0.4, 1300), (0.6, -1)]:
            s.feed(line(t, cameras=[(0, target, 0, 0, 0)]))
        self.assertEqual(command_texts(s), [])
        self.assertEqual({p["cameras"][0]["step"] for p in s.points}, {None})
        snap = s.snapshot()
        self.assertEqual(snap["command_report"], "not reported")
        self.assertEqual(len(snap["points"]), 3)
        self.assertNotIn("brenso_camera_step_bits_per_second{", s.metrics())
        self.assertIn("brenso_commands_reported 0\n", s.metrics())

    def test_a_point_waits_for_its_command_line(self):
        # The page takes each point once: while the line after the log line is due, the newest
        # point is held back, and comes with its step.
        s = bm.MonitorState()
        s.feed(line(0.2))
        s.feed(commands(0.2, [(1024, 9, 0, 1.0, "start", 0)]))
        s.feed(line(0.4))
        self.assertEqual([p["seq"] for p in s.snapshot()["points"]], [1])
        s.feed(commands(0.4, [(1536, 3, 1300, 1.0, "target", 1)]))
        points = s.snapshot(since=1)["points"]
        self.assertEqual([(p["seq"], p["cameras"][0]["step"]) for p in points], [(2, 1536)])

    def test_counts_start_afresh_with_the_sender(self):
        s = bm.MonitorState()
        for t, n in [(5.0, 7), (5.2, 8)]:
            s.feed(line(t))
            s.feed(commands(t, [(1024, 5, 1000, 1.0, "target", n)]))
        s.feed(line(0.2))  # the sender restarted
        s.feed(commands(0.2, [(768, 7, 800, 1.0, "target", 1)]))
        self.assertEqual(len(command_texts(s)), 3)
        self.assertEqual(s.points[-1]["cameras"][0]["commands"], 1)


class SenderCountsTest(unittest.TestCase):
    def test_frames_dropped_and_oversize_packets_are_counted(self):
        # The sender's counts so far, per camera; they start afresh when the sender does, and
        # the monitor's totals go on.
        s = bm.MonitorState()
        cam = (1024, 5, 1000, 1.0, "target", 1)
        two = [(0.0, 1000, 990, 990, 0)] * 2
        for t, drops in [(0.2, [(0, 0), (0, 0)]), (0.4, [(12, 0), (0, 2)]),
                         (0.6, [(12, 0), (0, 2)]), (0.8, [(20, 0), (0, 2)]),
                         (0.2, [(3, 0), (0, 0)])]:  # the sender restarted
            s.feed(line(t, cameras=two))
            s.feed(commands(t, [cam, cam], drops))
        # One event while the drops go on (the sender's restart included), each count in.
        self.assertEqual(kinds(s), [("command", 1), ("command", 2), ("discard", 1),
                                    ("oversize", 2), ("reset", None), ("command", 1),
                                    ("command", 2)])
        self.assertEqual(s.events[2]["text"],
                         "camera 1: the sender drops frames (frame gate), 12 in this line")
        last = s.points[-1]["cameras"]
        self.assertEqual([(c["frames_dropped"], c["packets_oversize"], c["discards"])
                          for c in last], [(23, 0, 23), (0, 2, 0)])
        text = s.metrics()
        for expected in ['brenso_camera_frames_dropped_total{camera="1"} 23',
                         'brenso_camera_packets_oversize_total{camera="2"} 2',
                         'brenso_camera_discards_total{camera="1"} 23',
                         "brenso_frames_dropped_total 23", "brenso_discards_total 23",
                         "brenso_discard_events_total 1", "brenso_oversize_events_total 1"]:
            self.assertIn(expected + "\n", text)

    def test_a_dropping_spell_is_one_event(self):
        s = bm.MonitorState()
        # Drops for 0.6 s, none for 2.4 s, then drops again.
        for text in camera_run([1000] * 20, drops=[0, 1, 2, 3] + [3] * 12 + [4, 5, 6, 7]):
            s.feed(text)
        self.assertEqual([e["x"] for e in s.events if e["kind"] == "discard"], [0.4, 3.4])
        self.assertEqual(s.points[-1]["cameras"][0]["frames_dropped"], 7)

    def test_a_sender_without_the_counts(self):
        s = bm.MonitorState()
        s.feed(line(0.2))
        s.feed(commands(0.2, [(1024, 5, 1000, 1.0, "target", 1)]))
        self.assertEqual(s.points[-1]["cameras"][0]["frames_dropped"], 0)
        self.assertEqual(s.counts["discard"], 0)


def congested_link(qdelays):
    """Lines 0.2 s apart with these queue delays, one camera at its step."""
    feed = []
    for i, q in enumerate(qdelays):
        t = 0.2 * (i + 1)
        feed += [line(t, qdelay=q), commands(t, [(1024, 5, 1000, 1.0, "target", 1)])]
    return feed


def camera_run(rates, step=2048, drops=None):
    """Lines 0.2 s apart of one camera delivering these rates at one commanded step, with the
    sender's frames-dropped count per line (all 0 without)."""
    feed = []
    for i, rate in enumerate(rates):
        t = 0.2 * (i + 1)
        dropped = drops[i] if drops else 0
        feed += [line(t, cameras=[(0.0, step, rate, rate, 0)]),
                 commands(t, [(step, 3, step, 1.0, "target", 1)], [(dropped, 0)])]
    return feed


class HealthTest(unittest.TestCase):
    def health(self, feed, since_last=0.1, addresses=None):
        s = bm.MonitorState(addresses=addresses)
        for text in feed:
            s.feed(text, now=100.0)
        return s.snapshot(now=100.0 + since_last)["health"]

    def test_link(self):
        cases = [
            ("quiet", congested_link([0.01] * 10), 0.1, "ok", "queue delay 10 ms"),
            ("congested for a second", congested_link([0.01] * 5 + [0.15] * 4 + [0.18]), 0.1,
             "warn", "congested: queue delay 180 ms above the 100 ms target"),
            ("one line above the target", congested_link([0.01] * 9 + [0.18]), 0.1, "ok", ""),
            ("no line for 3 s", congested_link([0.01] * 10), 3.0, "bad", "no log line for 3.0 s"),
            ("nothing yet", [], 0.1, "warn", "waiting for the receiver's output"),
        ]
        for name, feed, since_last, level, text in cases:
            with self.subTest(name):
                link = self.health(feed, since_last)["link"]
                self.assertEqual(link["level"], level)
                self.assertIn(text, link["problems"][0])

    def test_camera(self):
        cases = [
            ("at its step", camera_run([1900] * 30), "ok", ["sends 1900 kbit/s, commanded 2048"]),
            ("no media for 3 s", camera_run([1900] * 15 + [0] * 15), "bad", ["no media for 3 s"]),
            ("below its step for 5 s", camera_run([1900] * 5 + [400] * 25), "warn",
             ["not following its command: sends 400 kbit/s, commanded 2048"]),
            ("below it for a second", camera_run([1900] * 25 + [400] * 5), "ok",
             ["sends 400 kbit/s, commanded 2048"]),
            # 5 frames dropped 12 s ago, 12 in the last 10 s.
            ("frames dropped", camera_run([1900] * 70, drops=[0] * 5 + [5] * 20 + [10] * 40 +
                                          [17] * 5), "warn",
             ["frames dropped in the sender: 12 in the last 10 s"]),
        ]
        for name, feed, level, problems in cases:
            with self.subTest(name):
                cam = self.health(feed)["cameras"][0]
                self.assertEqual((cam["level"], cam["problems"]), (level, problems))

    def test_camera_names_and_what_cannot_be_known(self):
        feed = [line(0.2, cameras=[(0.0, 1000, 990, 990, 0)] * 2),
                commands(0.2, [(1024, 5, 1000, 1.0, "target", 1)] * 2, [(0, 0)] * 2)]
        health = self.health(feed, addresses=["10.0.0.5"])
        self.assertEqual([c["name"] for c in health["cameras"]],
                         ["camera 1 (10.0.0.5, SSRC 0x00001000)", "camera 2 (SSRC 0x00001001)"])
        self.assertTrue(any("accepts its commands" in u for u in health["unknown"]))
        stale = self.health(feed, since_last=3.0)["cameras"][0]
        self.assertEqual(stale["as_of_s"], 3.0)
        self.assertIsNone(health["cameras"][0]["as_of_s"])
        unreported = self.health([line(0.2)])["cameras"][0]
        self.assertEqual(unreported["name"], "camera 1")
        self.assertIn("commands not reported", unreported["problems"][-1])


class StateEventsTest(unittest.TestCase):
    def test_outage_loss_and_discard_events(self):
        s = bm.MonitorState()
        feed = [
            line(0.2, cameras=[(0.0, 1000, 1000, 1000, 0)]),
            line(0.4, cameras=[(0.1, 1000, 1000, 900, 30)]),   # loss starts
            line(0.6, cameras=[(0.35, 1000, 1000, 500, 40)]),  # still lossy: no new event
            line(0.8, cameras=[(0.02, 1000, 1000, 900, 0)]),   # queue dropped
            line(1.0, cameras=[(0.0, 1000, 1000, 1000, 0)]),
            line(2.4, cameras=[(0.0, 1000, 1000, 1000, 0)]),   # 1.4 s without a line
            line(2.6, cameras=[(0.0, 1000, 1000, 1000, 0)]),
        ]
        for text in feed:
            s.feed(text)
        self.assertEqual(kinds(s), [("loss", 1), ("discard", 1), ("outage", None)])
        outage = s.events[-1]
        self.assertEqual((outage["start"], outage["x"]), (1.0, 2.4))
        self.assertIn("1.4 s", outage["text"])
        self.assertEqual(s.points[-1]["cameras"][0]["discards"], 1)

    def test_resets(self):
        s = bm.MonitorState()
        s.feed(line(5.0))
        s.feed(line(5.2))
        s.feed(bm.RECEIVER_RESET_TEXT + "\n")
        s.feed(line(0.2))  # the sender restarted
        s.feed(line(0.4, cameras=[(0, 1000, 0, 0, 0)] * 2))  # with another camera
        self.assertEqual([k for k, _ in kinds(s)], ["reset", "reset", "reset"])
        # The chart's x goes on across the restart.
        xs = [p["x"] for p in s.points]
        self.assertEqual(xs, sorted(xs))
        self.assertAlmostEqual(xs[2], 5.4)
        self.assertEqual(s.other_lines, 1)

    def test_snapshot_since_and_link_state(self):
        s = bm.MonitorState()
        self.assertFalse(s.snapshot(now=0)["link_up"])
        for i in range(5):
            s.feed(line(0.2 * (i + 1)), now=100.0)
        snap = s.snapshot(since=3, now=100.5)
        self.assertEqual([p["seq"] for p in snap["points"]], [4, 5])
        self.assertTrue(snap["link_up"])
        self.assertEqual(snap["cameras"], 1)
        self.assertFalse(s.snapshot(now=101.5)["link_up"])
        json.dumps(snap)  # serialisable as it is

    def test_history_is_bounded(self):
        s = bm.MonitorState(history=10)
        for i in range(50):
            s.feed(line(0.2 * (i + 1)))
        self.assertEqual(len(s.points), 10)
        self.assertEqual(s.points[0]["seq"], 41)

    def test_recorded_receiver_log(self):
        # A receiver's output from a sender without the command report.
        s = bm.MonitorState()
        with open(RECORDED) as f:
            for text in f:
                s.feed(text)
        self.assertEqual(s.lines, 96)
        self.assertEqual(s.other_lines, 0)
        outages = [e for e in s.events if e["kind"] == "outage"]
        self.assertEqual([e["x"] for e in outages], [8.063])
        self.assertIsNone(s.points[-1]["cameras"][0]["step"])
        self.assertEqual(s.snapshot()["command_report"], "not reported")


METRIC_LINE = re.compile(r'^brenso_[a-z_]+(\{camera="[1-6]"\})? -?[0-9.e+-]+$')


class CommandLineTest(unittest.TestCase):
    def test_piped_input_with_bytes_that_are_no_text(self):
        # The monitor as a program, fed a line of junk bytes between two log lines.
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        number = probe.getsockname()[1]
        probe.close()
        # Strict decoding, as under a UTF-8 locale other than C.UTF-8.
        env = dict(os.environ, PYTHONIOENCODING="utf-8:strict")
        proc = subprocess.Popen([sys.executable, bm.__file__, "--listen", "127.0.0.1:%d" % number],
                                stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            proc.stdin.write((line(0.2) + "\n").encode() + b"\xff\xfe\x80 junk\n" +
                             (line(0.4) + "\n").encode())
            proc.stdin.flush()
            proc.stderr.readline()  # "serving ..."
            deadline = time.time() + 5
            lines = 0
            while time.time() < deadline and lines < 2:
                try:
                    with urllib.request.urlopen("http://127.0.0.1:%d/api/state" % number,
                                                timeout=2) as r:
                        state = json.loads(r.read())
                    lines = state["lines"]
                except OSError:
                    pass
                time.sleep(0.05)
            self.assertEqual(lines, 2)
            self.assertEqual(state["other_lines"], 1)
        finally:
            proc.kill()
            proc.wait()
            proc.stdin.close()
            proc.stderr.close()


class MetricsTest(unittest.TestCase):
    def test_exposition_format(self):
        s = bm.MonitorState()
        text = s.metrics(now=0)
        self.assertIn("brenso_up 0\n", text)
        self.assertNotIn("brenso_link_cwnd_bytes", text)
        s.feed(line(0.2, cameras=[(0.05, 1000, 990, 980, 10), (0, 500, 490, 480, 0)]), now=10)
        s.feed(commands(0.2, [(1024, 5, 1000, 1.0, "target", 1), (512, 9, 500, 1.0, "target", 3)]))
        text = s.metrics(now=10.2)
        declared = set()
        for row in text.splitlines():
            if row.startswith("# TYPE "):
                declared.add(row.split()[2])
            elif not row.startswith("# HELP "):
                self.assertRegex(row, METRIC_LINE)
                self.assertIn(re.split(r"[{ ]", row)[0], declared, "sample before its TYPE")
        for expected in ["brenso_up 1", "brenso_link_cwnd_bytes 40000",
                         'brenso_camera_step_bits_per_second{camera="2"} 512000',
                         'brenso_camera_lost_bits_per_second{camera="1"} 10000',
                         'brenso_camera_queue_wait_seconds{camera="1"} 0.05',
                         'brenso_camera_commands_total{camera="2"} 3',
                         "brenso_commands_reported 1",
                         "brenso_log_lines_total 1"]:
            self.assertIn(expected + "\n", text)


class FollowFileTest(unittest.TestCase):
    def test_growth_truncation_and_rotation(self):
        with tempfile.TemporaryDirectory(prefix="brenso_monitor_test_%d_" % os.getpid()) as d:
            path = os.path.join(d, "receiver.log")
            s = bm.MonitorState()
            stop = threading.Event()
            reader = threading.Thread(target=bm.follow_file, args=(path, s, stop, 0.02))
            reader.start()
            try:
                def wait_for(n):
                    deadline = time.time() + 5
                    while s.lines < n and time.time() < deadline:
                        time.sleep(0.02)
                    self.assertEqual(s.lines, n)

                with open(path, "w") as f:  # created after the follower started
                    f.write(line(0.2) + "\n" + line(0.4)[:20])  # the second line half written
                wait_for(1)
                with open(path, "a") as f:
                    f.write(line(0.4)[20:] + "\n")
                wait_for(2)
                with open(path, "w") as f:  # truncated (copytruncate)
                    f.write(line(0.2) + "\n")
                wait_for(3)
                os.rename(path, path + ".1")  # rotated: a new file takes the name
                with open(path, "w") as f:
                    f.write(line(0.4) + "\n")
                wait_for(4)
            finally:
                stop.set()
                reader.join()


class HttpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = bm.MonitorState()
        cls.dygraphs = tempfile.TemporaryDirectory(prefix="brenso_monitor_js_%d_" % os.getpid())
        with open(os.path.join(cls.dygraphs.name, "dygraph.min.js"), "w") as f:
            f.write("// chart library\n")
        handler = bm.make_handler(cls.state, bm.find_web_dir(), cls.dygraphs.name)
        cls.server = bm.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        cls.thread = threading.Thread(target=cls.server.serve_forever, kwargs={"poll_interval": 0.05})
        cls.thread.start()
        cls.base = "http://127.0.0.1:%d" % cls.server.server_address[1]
        cls.state.feed(line(0.2))

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.thread.join()
        cls.dygraphs.cleanup()

    def get(self, path):
        try:
            with urllib.request.urlopen(self.base + path, timeout=5) as r:
                return r.status, r.headers["Content-Type"], r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.headers["Content-Type"], ""

    def test_endpoints(self):
        cases = [
            ("/", 200, "text/html", "/dygraphs/dygraph.min.js"),
            ("/static/monitor.js", 200, "application/javascript", "/api/state"),
            ("/dygraphs/dygraph.min.js", 200, "application/javascript", "chart library"),
            ("/metrics", 200, "text/plain", "brenso_log_lines_total 1"),
            ("/api/state?since=0", 200, "application/json", '"lines": 1'),
            ("/api/state?since=x", 400, "text/plain", ""),
            ("/dygraphs/../../../etc/passwd", 404, "text/plain", ""),
            ("/static/%2e%2e/brenso_monitor.py", 404, "text/plain", ""),
            ("/nothing", 404, "text/plain", ""),
        ]
        for path, status, ctype, needle in cases:
            with self.subTest(path=path):
                got_status, got_type, body = self.get(path)
                self.assertEqual(got_status, status)
                self.assertTrue(got_type.startswith(ctype), got_type)
                self.assertIn(needle, body)


class ListenTest(unittest.TestCase):
    def test_addresses(self):
        self.assertEqual(bm.parse_listen("8080"), ("127.0.0.1", 8080))
        self.assertEqual(bm.parse_listen("0.0.0.0:9000"), ("0.0.0.0", 9000))
        for bad in (":8080", "x", "127.0.0.1:70000"):
            with self.subTest(bad), self.assertRaises(argparse.ArgumentTypeError):
                bm.parse_listen(bad)


if __name__ == "__main__":
    unittest.main()
