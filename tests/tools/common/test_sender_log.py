"""The shared reader of the sender's log line and command line."""
import os
import sys
import tempfile
import unittest

# tests/tools/common mirrors tools/common, three folders below the top of the tree.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools", "common"))
import sender_log  # noqa: E402

# As the sender prints them (two cameras).
LOG = ("   2.401, 0.012, 0.031,  52000,  48000,   3120, 0.004,   1480,   1390,   1402,     0, "
       "0.051,    690,    640,    655,    12,  ")
COMMANDS = ("commands 2.401  cam1 0x11110001 1536 3 1480 1.00 target 4 0 0  "
            "cam2 0x11110002 512 9 690 0.93 drain+key 7 12 3")
# From a sender before the drop counts.
COMMANDS_WITHOUT_COUNTS = ("commands 2.401  cam1 0x11110001 1536 3 1480 1.00 target 4  "
                           "cam2 0x11110002 512 9 690 0.93 drain+key 7")


class ParseTest(unittest.TestCase):
    def test_log_line(self):
        line = sender_log.parse(LOG)
        self.assertIsInstance(line, sender_log.LogLine)
        self.assertEqual((line.t, line.cwnd, line.rate), (2.401, 52000, 3120))
        self.assertEqual(line.cameras[1], sender_log.CameraColumns(0.051, 690, 640, 655, 12))

    def test_command_line(self):
        line = sender_log.parse(COMMANDS)
        self.assertIsInstance(line, sender_log.CommandLine)
        self.assertEqual(line.t, 2.401)
        self.assertEqual(line.cameras, [
            sender_log.CameraCommand(1, 0x11110001, 1536, 3, 1480, 1.0, "target", False, 4, 0, 0),
            sender_log.CameraCommand(2, 0x11110002, 512, 9, 690, 0.93, "drain", True, 7, 12, 3)])
        old = sender_log.parse(COMMANDS_WITHOUT_COUNTS)
        self.assertEqual([c[:9] for c in old.cameras], [c[:9] for c in line.cameras])
        self.assertEqual({(c.frames_dropped, c.packets_oversize) for c in old.cameras},
                         {(None, None)})
        key_only = sender_log.parse("commands 0.2  cam1 0x1 1024 9 0 1.00 key 1").cameras[0]
        self.assertTrue(key_only.key_frame)
        self.assertEqual([sender_log.reason_text(c) for c in line.cameras + [key_only]],
                         ["target", "drain+key", "key"])

    def test_other_lines_are_none(self):
        cut_command = COMMANDS.rsplit(" ", 1)[0]
        cases = [
            "", "Brenso sender started ", "1, 2, 3",
            LOG.replace("0.051", "x"), LOG.replace("0.051", "nan"),
            LOG + "1, 2, 3, ",                        # not a whole camera more
            "1, 2, 3, 4, 5, 6",                       # no camera
            "0, " * (6 + 5 * 7),                      # seven cameras
            cut_command,                               # a count missing
            COMMANDS.replace(" 12 3", " 12 3 4"),      # a count too many
            COMMANDS.replace(" 12 3", " -1 3"),
            COMMANDS.replace("commands 2.401 ", "commands 2.401 0x1"),  # no camN first
            COMMANDS.replace("cam2", "cam3"),          # cameras out of order
            COMMANDS.replace("drain+key", "guess"),
            COMMANDS.replace("drain+key", "drain+more"),
            COMMANDS.replace("0x11110002", "zz"),
            "commands x  cam1 0x1 1024 9 0 1.00 start 0",
            "commands",
        ]
        for text in cases:
            with self.subTest(text=text[:50]):
                self.assertIsNone(sender_log.parse(text))

    def test_read_file_splits_the_kinds(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "receiver.out")
            with open(path, "w") as f:
                f.write("Listen on port 30000\n%s\n%s\n%s\n" % (LOG, COMMANDS, LOG))
            logs, commands = sender_log.read_file(path)
            self.assertEqual((len(logs), len(commands)), (2, 1))
            self.assertEqual(sender_log.read_file(os.path.join(d, "missing")), ([], []))


if __name__ == "__main__":
    unittest.main()
