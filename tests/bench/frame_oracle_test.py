"""The oracle counts the frames a sender that knew the trace could show in time."""

import os
import sys
import tempfile
import unittest

# tests/bench mirrors bench, two folders below the top of the tree.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import frame_oracle  # noqa: E402


class BestFrames(unittest.TestCase):
    def test_late_frames_cost_nothing_and_idle_capacity_is_lost(self):
        # Opportunities at 10, 20 and 1000 ms, repeating every 1000 ms: 10, 20, 1000, 1010,
        # 1020, 2000, ...
        opps = frame_oracle.Opportunities([10, 20, 1000])
        frames = [
            (0, 1500),        # the opportunity at 10 ms: in time
            (5000, 1500),     # at 20 ms
            (6000, 1500),     # the next is at 1000 ms: late, skipped, takes nothing
            (990000, 1000),   # at 1000 ms, 500 bytes of it left
            (995000, 1000),   # those 500 and half of 1010 ms: arrives at 1010
            (1005000, 3000),  # would need the one at 2000 ms: skipped
            (1015000, 1000),  # the rest of 1010 ms went unused before it existed: at 1020
        ]
        self.assertEqual(frame_oracle.best_frames(opps, frames, 0, 300000), 5)
        # With 295 ms on the way a frame's last byte must leave within 5 ms: the first frame
        # is late, so the second gets the 10 ms opportunity; then 995 ms and 1015 ms.
        self.assertEqual(frame_oracle.best_frames(opps, frames, 295000, 300000), 3)

    def test_a_trace_scenario(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "fast.up"), "w") as f:
                f.write("1\n")  # one opportunity every millisecond: 12 Mbit/s
            with open(os.path.join(d, "slow.up"), "w") as f:
                f.write("100\n")  # one every 100 ms: 120 kbit/s
            for trace, cameras, want in (("fast.up", 2, 1.0), ("slow.up", 1, 0.45)):
                path = os.path.join(d, "sc.txt")
                with open(path, "w") as f:
                    f.write("duration 10s\nlink up trace %s delay 40ms\nflow A\n" % trace)
                    f.write("camera A\n" * cameras)
                frames, best = frame_oracle.oracle(path, d, 300000)
                # 30 frames a second per camera, those captured by 9.7 s.
                self.assertEqual(frames, 292 * cameras)
                # 1106 wire bytes a frame: 1500 / 1106 frames per opportunity when short.
                self.assertAlmostEqual(best / float(frames), want, delta=0.02)
            self.assertAlmostEqual(frame_oracle.mean_capacity_kbps(path, d), 120.0, delta=1.5)


if __name__ == "__main__":
    unittest.main()
