"""The end-to-end report: what never arrived is split into link drops and sender discards,
viewer figures come from the sink's frames, and a schedule's phases are told apart."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import e2e_report  # noqa: E402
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
