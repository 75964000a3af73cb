"""The sender's lines as it prints them and as the receiver prints what it sent in-band.

Every 200 ms the sender writes its log line:

    T, qdelay, srtt, cwnd, in_flight, rate,  then per camera: wait, target, rtp, sent, lost

and, with -commandreport, right after it the command line:

    commands T  cam1 SSRC STEP QUALITY TARGET SHARE REASON N DROPPED OVERSIZE  cam2 ...

(STEP, TARGET in kbit/s; REASON start, target, drain, stepmix or key, "+key" appended when the
command asked for a key frame too; N commands so far; DROPPED whole frames the sender's frame
gate dropped and OVERSIZE camera packets too long to carry, both so far). A sender from before
the two counts ends each camera at N: its counts read as None. Standard library only: the
monitor, the run-folder reader and the live checks all read the lines here.
"""

import collections
import math

LINK_COLUMNS = 6
CAMERA_COLUMNS = 5
MAX_CAMERAS = 6
COMMAND_WORD = "commands"
COMMAND_REASONS = ("start", "target", "drain", "stepmix", "key")

CameraColumns = collections.namedtuple("CameraColumns", "wait target rtp sent lost")
LogLine = collections.namedtuple("LogLine", "t qdelay srtt cwnd inflight rate cameras")
CameraCommand = collections.namedtuple(
    "CameraCommand",
    "camera ssrc step quality target share reason key_frame commands frames_dropped "
    "packets_oversize", defaults=(None, None))
CommandLine = collections.namedtuple("CommandLine", "t cameras")

# camN and its values: seven from every sender, nine since the sender counts what it drops.
_CAMERA_WORDS = (8, 10)


def _finite(text):
    v = float(text)
    if not math.isfinite(v):
        raise ValueError(text)
    return v


def parse_log_line(text):
    """A LogLine from one line, or None when it is no log line of one to six cameras."""
    fields = [f.strip() for f in text.strip().split(",")]
    while fields and fields[-1] == "":
        fields.pop()
    n = len(fields) - LINK_COLUMNS
    if n < CAMERA_COLUMNS or n % CAMERA_COLUMNS or n // CAMERA_COLUMNS > MAX_CAMERAS:
        return None
    try:
        values = [_finite(f) for f in fields]
    except ValueError:
        return None
    cameras = [CameraColumns(*values[i:i + CAMERA_COLUMNS])
               for i in range(LINK_COLUMNS, len(values), CAMERA_COLUMNS)]
    return LogLine(*values[:LINK_COLUMNS], cameras=cameras)


def _count(text):
    v = int(text)
    if v < 0:
        raise ValueError(text)
    return v


def _camera_command(words, number):
    if words[0] != "cam%d" % number or len(words) not in _CAMERA_WORDS:
        raise ValueError(words[0])
    reason, plus, extra = words[6].partition("+")
    if reason not in COMMAND_REASONS or (plus and extra != "key"):
        raise ValueError(words[6])
    counts = [_count(w) for w in words[8:]] or [None, None]
    return CameraCommand(camera=number, ssrc=int(words[1], 16), step=int(words[2]),
                         quality=int(words[3]), target=_finite(words[4]),
                         share=_finite(words[5]), reason=reason,
                         key_frame=reason == "key" or bool(plus), commands=_count(words[7]),
                         frames_dropped=counts[0], packets_oversize=counts[1])


def _camera_groups(words):
    """The words of each camera: each group begins with its camN."""
    starts = [i for i, w in enumerate(words) if w.startswith("cam")] + [len(words)]
    if starts[0] != 0:
        raise ValueError(words[0])
    return [words[a:b] for a, b in zip(starts, starts[1:])]


def parse_command_line(text):
    """A CommandLine from one line, or None when it is no command line of one to six cameras."""
    words = text.split()
    if len(words) < 2 + _CAMERA_WORDS[0] or words[0] != COMMAND_WORD:
        return None
    try:
        t = _finite(words[1])
        groups = _camera_groups(words[2:])
        if len(groups) > MAX_CAMERAS:
            return None
        cameras = [_camera_command(g, k + 1) for k, g in enumerate(groups)]
    except ValueError:
        return None
    return CommandLine(t, cameras)


def reason_text(command):
    """A CameraCommand's reason as the sender wrote it ("drain+key" for a step with a key frame)."""
    plus = command.key_frame and command.reason != "key"
    return command.reason + ("+key" if plus else "")


def parse(text):
    """A LogLine, a CommandLine, or None for any other line."""
    if text.lstrip().startswith(COMMAND_WORD):
        return parse_command_line(text)
    return parse_log_line(text)


def read_lines(lines):
    """(log lines, command lines) of an iterable of text lines, each list in the order read."""
    logs, commands = [], []
    for text in lines:
        line = parse(text)
        if isinstance(line, LogLine):
            logs.append(line)
        elif isinstance(line, CommandLine):
            commands.append(line)
    return logs, commands


def read_file(path):
    """(log lines, command lines) of a file; both empty when it does not exist."""
    try:
        with open(path, errors="replace") as f:
            return read_lines(f)
    except FileNotFoundError:
        return [], []
