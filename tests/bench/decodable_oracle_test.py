"""The key-frame-aware oracle counts the frames a sender that knew the link could show
decodable, choosing per group how much of it to send."""

import itertools
import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import decodable_oracle  # noqa: E402
import frame_oracle  # noqa: E402

best = decodable_oracle.best_decodable


def brute_force(opps, slots, cameras, delay_us, deadline_us):
    """Every choice of a prefix per camera and group, the link as frame_oracle serves it."""
    starts = [i for i, s in enumerate(slots) if s[2]] + [len(slots)]
    groups = list(zip(starts, starts[1:]))
    lengths = [range(b - a + 1) for a, b in groups] * cameras
    top = 0
    for choice in itertools.product(*lengths):
        frames = []
        for cam in range(cameras):
            for g, (a, _) in enumerate(groups):
                for i in range(a, a + choice[cam * len(groups) + g]):
                    frames.append((slots[i][0], slots[i][1][0]))
        frames.sort(key=lambda f: f[0])
        if frame_oracle.best_frames(opps, frames, delay_us, deadline_us) == len(frames):
            top = max(top, len(frames))
    return top


class BestDecodable(unittest.TestCase):
    def test_with_a_key_frame_each_frame_it_is_the_frame_oracle(self):
        # frame_oracle's own hand-made case: every frame its own group.
        opps = frame_oracle.Opportunities([10, 20, 1000])
        frames = [(0, 1500), (5000, 1500), (6000, 1500), (990000, 1000), (995000, 1000),
                  (1005000, 3000), (1015000, 1000)]
        slots = [(c, [s], True) for c, s in frames]
        for delay_us, want in ((0, 5), (295000, 3)):
            self.assertEqual(best(opps, slots, delay_us, 300000), want)
            self.assertEqual(frame_oracle.best_frames(opps, frames, delay_us, 300000), want)

    def test_it_gives_up_a_tail_or_a_whole_group_to_save_the_next(self):
        # 1500 bytes at 10, 20, ... 60 ms, then nothing until 1 s; deadline 45 ms, no delay.
        opps = frame_oracle.Opportunities([10, 20, 30, 40, 50, 60, 1000])
        cases = [
            # Sending A's second frame would push B's key frame to 60 ms (50 ms late).
            ("tail", [(0, [3000], True), (5000, [1500], False), (10000, [4500], True),
                      (15000, [1500], False)], 3),
            # A's key frame alone in time would push B's key frame out: skip all of A.
            ("group", [(0, [4500], True), (1000, [3000], True), (2000, [1500], False),
                       (3000, [1500], False)], 3),
        ]
        for name, slots, want in cases:
            with self.subTest(name):
                self.assertEqual(best(opps, slots, 0, 45000), want)
                self.assertEqual(brute_force(opps, slots, 1, 0, 45000), want)

    def test_it_is_the_best_of_every_choice_on_random_links(self):
        rng = random.Random(5)
        for _ in range(60):
            times = sorted(rng.sample(range(1, 400), rng.randint(3, 12)))
            opps = frame_oracle.Opportunities(times)
            slots, t = [], 0
            for g in range(rng.randint(1, 3)):
                for i in range(rng.randint(1, 3)):
                    t += rng.randint(0, 40000)
                    size = rng.choice([500, 1500, 2200]) * (3 if i == 0 else 1)
                    slots.append((t, [size] * 2, i == 0))
            cameras = rng.choice([1, 2])
            slots = [(c, sizes[:cameras], k) for c, sizes, k in slots]
            delay = rng.choice([0, 20000])
            with self.subTest(times=times, slots=slots, delay=delay):
                self.assertEqual(best(opps, slots, delay, 100000),
                                 brute_force(opps, slots, cameras, delay, 100000))


class Scenarios(unittest.TestCase):
    def oracle(self, text, traces=None):
        with tempfile.TemporaryDirectory() as d:
            for name, body in (traces or {}).items():
                with open(os.path.join(d, name), "w") as f:
                    f.write(body)
            path = os.path.join(d, "sc.txt")
            with open(path, "w") as f:
                f.write(text)
            return decodable_oracle.oracle(path, d, 300000)

    def test_links_cameras_and_groups_from_the_scenario(self):
        head = "duration 10s\n"
        cases = [
            # 292 frames a camera (captured by 9.7 s), all fit at 12 Mbit/s.
            ("fast trace", head + "link up trace t delay 40ms\nflow A\ncamera A\ncamera A\n",
             {"t": "1\n"}, (584, 584)),
            ("rate schedule", head + "link up capacity 4M delay 40ms\nflow A\ncamera A\n",
             None, (292, 292)),
            # No capacity at all from 0 s to 20 s: nothing is shown.
            ("no capacity", head + "link up capacity 0@0s 1M@20s delay 40ms\nflow A\n"
             "camera A\n", None, (292, 0)),
            ("down link without a bottleneck, too far away",
             head + "link up capacity 4M\nlink down delay 400ms\nflow A dir down\ncamera A\n",
             None, (292, 0)),
            # A pause of 2 s (60 frames) is not counted; the frame after it is a key frame.
            ("pause", head + "link up capacity 4M delay 40ms\nflow A\ncamera A pause 2s-4s\n",
             None, (232, 232)),
            # Groups that do not start together are beyond the model.
            ("groups apart", head + "link up capacity 4M\nflow A\ncamera A keyint 300\n"
             "camera A keyint 100\n", None, None),
        ]
        for name, text, traces, want in cases:
            with self.subTest(name):
                self.assertEqual(self.oracle(text, traces), want)

    def test_a_slow_link_shows_the_start_of_each_group(self):
        # 600 kbit/s for two 256-kbit/s cameras, key frames every 60 frames: all fits; at
        # 300 kbit/s only one camera's groups do, and the other's cost what they take.
        text = ("duration 10s\nlink up capacity %s delay 40ms\nflow A\n"
                "camera A keyint 60\ncamera A keyint 60\n")
        frames, shown = self.oracle(text % "600k")
        self.assertEqual((frames, shown), (584, 584))
        frames, shown = self.oracle(text % "300k")
        self.assertGreaterEqual(shown, 292 * 0.95)
        self.assertLess(shown, 292 * 1.2)

    def test_schedule_opportunities(self):
        # 1.2 Mbit/s: one 1500-byte opportunity every 10 ms; none while the rate is 0.
        o = decodable_oracle.ScheduleOpportunities([(0, 1.2e6), (25000, 0), (50000, 1.2e6)],
                                                   70000)
        self.assertEqual([o.time_us(k) for k in range(4)], [10000, 20000, 55000, 65000])
        self.assertEqual(o.first_at_or_after(21000), 2)
        self.assertEqual(o.time_us(4), 80000)  # beyond the horizon the last rate holds


if __name__ == "__main__":
    unittest.main()
