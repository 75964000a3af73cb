"""The end-to-end report: what never arrived is split into link drops and sender discards,
viewer figures come from the sink's frames, and a schedule's phases are told apart."""

import json
import os
import runpy
import sys
import tempfile
import types
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import e2e  # noqa: E402
import e2e_report  # noqa: E402
import sender_log  # noqa: E402  (found through run_folder's path)
from run_folder import renderer_port  # noqa: E402


def write(folder, name, text):
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


class SequenceGaps(unittest.TestCase):
    def test_gaps_across_the_wrap_and_out_of_order(self):
        cases = [
            ("in order", [(1.0, 10), (1.1, 11), (1.2, 14)], [(1.2, 2)]),
            ("across the wrap", [(1.0, 65534), (1.1, 65535), (1.2, 1)], [(1.2, 1)]),
            ("a late packet fills its gap", [(1.0, 5), (1.1, 7), (1.2, 6)], []),
            ("nothing missing", [(1.0, 1), (1.1, 2)], []),
        ]
        for name, packets, gaps in cases:
            with self.subTest(name):
                self.assertEqual(e2e_report.seq_gaps(packets), gaps)


class Phases(unittest.TestCase):
    def test_each_change_starts_a_phase(self):
        info = {"schedule_changes": "0:rate=3M;20:rate=1M;40:rate=4M"}
        self.assertEqual(e2e_report.phases_of(info, 60.0),
                         [(0.0, 20.0, "rate=3M"), (20.0, 40.0, "rate=1M"),
                          (40.0, 60.0, "rate=4M")])
        self.assertEqual(e2e_report.phases_of({"schedule_changes": "6:outage=2s"}, 20.0),
                         [(0.0, 6.0, "start"), (6.0, 20.0, "outage=2s")])
        self.assertEqual(e2e_report.phases_of({"schedule_changes": ""}, 20.0), [])


def drop_tail_link(bursts, rate_bps, limit_s):
    """link_packets.csv rows of a FIFO link that serves at rate_bps(t) and drops a packet that
    would wait longer than limit_s: bursts are (time, packets, bytes each)."""
    rows, free = [], 0.0
    for t, count, size in bursts:
        for _ in range(count):
            leave = max(t, free) + size * 8 / rate_bps(max(t, free))
            if leave - t > limit_s:
                rows.append({"enqueue_unix_s": str(t), "queue_delay_ms": "", "bytes": str(size),
                             "fate": "queue_drop"})
                continue
            free = leave
            rows.append({"enqueue_unix_s": str(t), "queue_delay_ms": f"{(leave - t) * 1000:.3f}",
                         "bytes": str(size), "fate": "delivered"})
    return rows


def interval_log(rate_bps, change_s, first_s, rows):
    """link_intervals.csv rows every 100 ms from first_s of a link whose capacity changes once,
    at change_s: each row the mean capacity of the 100 ms before it."""
    out = []
    for k in range(rows):
        end = first_s + 0.1 * k
        begin = end - 0.1
        before = max(0.0, min(end, change_s) - begin)
        bits = rate_bps(begin) * before + rate_bps(end) * (0.1 - before)
        out.append({"unix_s": f"{end:.3f}", "capacity_kbps": f"{bits / 0.1 / 1000:.1f}"})
    return out


class DeliveredRate(unittest.TestCase):
    def test_no_bin_above_the_capacity_by_more_than_a_packet(self):
        # 4 Mbit/s, then 1 Mbit/s from 1 s on; every 0.5 s a burst of 60 packets of 1250 bytes
        # (1.2 Mbit/s), which the slower link serves for longer than a bin. The interval log's
        # rows fall between the bins, as the emulator's do.
        rate = lambda t: 4e6 if t < 101.0 else 1e6
        bursts = [(100.0 + 0.5 * k, 60, 1250) for k in range(10)]
        packets = drop_tail_link(bursts, rate, limit_s=1.0)
        self.assertTrue(any(p["fate"] == "queue_drop" for p in packets))
        bin_s = 0.5
        capacity = e2e_report.capacity_bins(interval_log(rate, 101.0, 100.092, 80), 100.0, bin_s)
        self.assertAlmostEqual(capacity[0] * 8, 4e6 * bin_s)
        self.assertAlmostEqual(capacity[4] * 8, 1e6 * bin_s)
        bins = e2e_report.delivered_bins(packets, 100.0, bin_s)
        for b, got in sorted(bins.items()):
            with self.subTest(bin_s=b * bin_s):
                self.assertLessEqual(got * 8, capacity[b] * 8 + 1250 * 8)
        self.assertEqual(sum(bins.values()),
                         sum(int(p["bytes"]) for p in packets if p["fate"] == "delivered"))


class ProgressLines(unittest.TestCase):
    def test_the_header_names_every_column_of_a_row(self):
        log = sender_log.parse("12.000, 0.030, 0.090, 40000, 30000, 2500, 0.01, 1500, 1400, 1400,"
                               " 0, 0.02, 900, 800, 800, 0")
        commands = sender_log.parse("commands 12.000  cam1 5eed0001 1536 7 1500 1.00 target 4"
                                    "  cam2 5eed0002 768 7 900 0.50 drain+key 3")
        sink = e2e.sink_progress(f"t=12.0 | {renderer_port(1)} pkts=120 kbps=1410 p50=60.00"
                                 f" p95=95.40 lost=2 | {renderer_port(2)} pkts=70 kbps=790 lost=0")
        for ncam in (2, 6):
            with self.subTest(cameras=ncam):
                names, units = e2e.progress_header(ncam)
                row = e2e.progress_row(12.0, log, commands, sink, ncam)
                bars = lambda line: [i for i, c in enumerate(line) if c == "|"]
                self.assertEqual(bars(names), bars(row))
                self.assertEqual(bars(units), bars(row))
                self.assertEqual(len(bars(row)), ncam)
                self.assertIn("kbit/s", units)
        row = e2e.progress_row(12.0, log, commands, sink, 2).split("|")
        self.assertEqual(row[0].split(), ["12", "30", "90", "40.0", "30.0", "2500"])
        self.assertEqual(row[1].split(), ["1536", "1410", "95", "2"])
        self.assertEqual(e2e.progress_row(0.0, None, None, {}, 1).split("|")[1].split(),
                         ["-"] * 4)


class CompareStop(unittest.TestCase):
    """The side-by-side bench stops a mode as a site would, and a sender's status other than 0
    fails the run (stopped after its cameras, the sender ends with 1)."""

    def test_the_sender_stops_before_the_receiver_and_the_cameras(self):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "compare",
                            "run.py")
        compare = types.SimpleNamespace(**runpy.run_path(path, run_name="compare_run"))

        class Chain:
            def __init__(self):
                self.order = []

            def stop(self, name, timeout=3):
                self.order.append(name)
                return 1 if name == "sender" and "camera1" in self.order else 0

        cases = [("ours", ["receiver", "sender"], "sender"),
                 ("srt", ["rx1", "rx2", "tx1", "tx2"], None)]
        sleep, compare.time.sleep = compare.time.sleep, lambda s: None
        try:
            for name, transport, status_of in cases:
                with self.subTest(name):
                    chain = Chain()
                    status = compare.stop_in_order(chain, transport, 2)
                    senders = [x for x in transport if x in ("sender", "tx1", "tx2")]
                    first = chain.order[:len(senders)]
                    self.assertEqual(sorted(first), sorted(senders))
                    rest = chain.order[len(senders):]
                    self.assertLess(max(rest.index(x) for x in transport if x not in senders),
                                    rest.index("camera1"))
                    self.assertEqual(status, 0 if status_of else None)
        finally:
            compare.time.sleep = sleep
        self.assertIsNone(compare.sender_failure(0))
        self.assertIsNone(compare.sender_failure(None))
        self.assertIn("status 1", compare.sender_failure(1))


class RunFolder(unittest.TestCase):
    def test_discards_drops_and_late_frames_are_told_apart(self):
        start = 1000.0
        port = renderer_port(1)
        with tempfile.TemporaryDirectory() as d:
            write(d, "run.txt", f"cameras=1\npriorities=1.0\nduration_s=10\nstart_unix_s={start}\n"
                  "sender_mode=lowdelay\nsender_options=-lowdelay\nsender_status=0\n"
                  "sender_stop_s=0.5\nschedule_changes=0:rate=3M;5:rate=1M\n")
            write(d, "link_intervals.csv", "dir,unix_s,capacity_kbps,delivered_kbps\n" +
                  "".join(f"up,{start + t},1000,800\n" for t in range(10)))
            # Ten packets enter the link, two of them dropped there.
            rows = ["dir,enqueue_unix_s,fate,ce,ssrc,queue_delay_ms,bytes"]
            for k in range(10):
                fate = "queue_drop" if k in (3, 4) else "delivered"
                rows.append(f"up,{start + k},{fate},0,5eed0001,10,1000")
            write(d, "link_packets.csv", "\n".join(rows) + "\n")
            # The sink saw 8 packets and counted 5 missing: 2 dropped on the link, 3 never sent.
            write(d, "sink_summary.csv", "port,ssrc,packets,bitrate_bps,lost,loss_percent,"
                  "delay_p50_ms,delay_p95_ms\n"
                  f"{port},0x5eed0001,8,800000,5,38.46,50,90\n")
            # Frames: in time, late, incomplete, in time but after a broken one.
            write(d, "sink_frames.csv",
                  "port,frame,key,capture_unix_s,complete,delay_ms,in_time,decodable\n"
                  f"{port},0,1,{start + 1},1,50,1,1\n{port},1,0,{start + 2},1,400,0,1\n"
                  f"{port},2,0,{start + 6},0,0,0,0\n{port},3,0,{start + 7},1,60,1,0\n")
            write(d, "sink_packets.csv", "port,seq,arrival_unix_s,frame,delay_ms\n" +
                  "".join(f"{port},{s},{start + t},0,50\n"
                          for s, t in [(0, 1), (1, 2), (4, 3), (5, 6), (6, 6.1), (7, 7),
                                       (9, 8), (12, 9)]))
            # Two commands the camera took, one it refused.
            write(d, "camera1.out", "".join(
                f"command t=1 wall={start + t} from=x bandwidth_kbps=512 quality=- key_frame=-"
                f" status={code}\n" for t, code in [(1, 200), (2, 401), (3, 200)]))
            without_report = e2e_report.build(d)
            # The sender's report: its last command line holds its count of commands.
            write(d, "sender.out", "commands 9.800  cam1 0x5eed0001 768 7 800 1.00 target 4\n"
                  "commands 10.000  cam1 0x5eed0001 512 9 600 1.00 drain 6\n")
            s = e2e_report.build(d)
        self.assertIsNone(without_report["streams"][0]["sender_commands"])
        self.assertEqual(s["streams"][0]["sender_commands"], 6)
        json.dumps(s)  # numbers stay numbers
        self.assertEqual(s["run"]["duration_s"], 10)
        st = s["streams"][0]
        self.assertEqual((st["commands"], st["commands_per_camera_s"]), (2, 0.2))
        self.assertEqual((st["link_drops"], st["sender_discards"]), (2, 3))
        v = st["viewer"]
        self.assertEqual((v["frames"], v["in_time"], v["late"], v["incomplete"], v["decodable"]),
                         (4, 2, 1, 1, 2))
        first, second = s["phases"]
        self.assertEqual((first["link_drops"], second["link_drops"]), (2, 0))
        # Missing in the first phase: 2 (seq 2, 3), both link drops; in the second: 1 + 2.
        self.assertEqual((first["sender_discards"], second["sender_discards"]), (0, 3))


if __name__ == "__main__":
    unittest.main()
