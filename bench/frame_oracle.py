"""The most frames that any sender could show in time on a traced link, from the trace alone.

The link is a fluid of 1500-byte delivery opportunities served in order (the trace file's
format: one line per opportunity, its time in ms, the file repeating when it ends). Every
camera runs at its lowest step (256 kbit/s), each frame the step's average size cut into RTP
packets as the simulator's cameras do, with the RTP and per-packet link header bytes. Capacity
left unused before a frame exists is lost; a frame is sent only if its last byte arrives
within the deadline of its capture (so a frame that cannot make it costs nothing). Frames of
equal size served in capture order this way are the most that fit. Counted, as in the
simulator, are the frames captured at least the deadline before the end of the run.
"""

import bisect
import math
import os

LOWEST_STEP_BPS = 256000
OPPORTUNITY_BYTES = 1500
MAX_PACKET_BYTES = 1200  # whole RTP packet
RTP_HEADER_BYTES = 12
DEFAULT_OVERHEAD = 28
DEFAULT_FPS = 30.0


def parse_time_us(text):
    for unit, mult in (("ms", 1000), ("us", 1), ("s", 1000000)):
        if text.endswith(unit):
            return int(round(float(text[: -len(unit)]) * mult))
    return int(round(float(text) * 1000000))


def scenario_lines(path):
    """The words of each line of a scenario file that has any, comments left out."""
    with open(path) as f:
        for line in f:
            t = line.split("#")[0].split()
            if t:
                yield t


def read_scenario(path):
    """The parts of a scenario the oracle needs: duration, the uplink trace, its delay and
    header bytes, and per camera its flow's start and its frame rate."""
    sc = {"duration_us": 0, "trace": None, "delay_us": 0, "overhead": DEFAULT_OVERHEAD,
          "cameras": []}
    starts = {}
    for t in scenario_lines(path):
        if t[0] == "duration":
            sc["duration_us"] = parse_time_us(t[1])
        elif t[0] == "link" and len(t) > 1 and t[1] == "up":
            kv = t[2:]
            for i in range(len(kv) - 1):
                if kv[i] == "trace":
                    sc["trace"] = kv[i + 1]
                elif kv[i] == "delay":
                    sc["delay_us"] = parse_time_us(kv[i + 1])
                elif kv[i] == "overhead":
                    sc["overhead"] = int(kv[i + 1])
        elif t[0] == "flow":
            kv = t[2:]
            starts[t[1]] = 0
            for i in range(len(kv) - 1):
                if kv[i] == "start":
                    starts[t[1]] = parse_time_us(kv[i + 1])
        elif t[0] == "camera":
            kv = t[2:]
            fps = DEFAULT_FPS
            for i in range(len(kv) - 1):
                if kv[i] == "fps":
                    fps = float(kv[i + 1])
            sc["cameras"].append((starts.get(t[1], 0), fps))
    return sc


def read_trace(path):
    with open(path) as f:
        return [int(line) for line in f if line.strip()]


class Opportunities:
    """Times (us) of the trace's opportunities, repeating with the last time as the period."""

    def __init__(self, times_ms):
        self.ms = times_ms
        self.period = times_ms[-1]

    def time_us(self, k):
        n = len(self.ms)
        return (self.ms[k % n] + (k // n) * self.period) * 1000

    def first_at_or_after(self, t_us):
        t_ms = (t_us + 999) // 1000
        if t_ms == 0:
            return 0
        cycle = (t_ms - 1) // self.period
        within = t_ms - cycle * self.period
        return cycle * len(self.ms) + bisect.bisect_left(self.ms, within)


def frame_wire_bytes(fps, overhead):
    payload = int(LOWEST_STEP_BPS / 8.0 / fps)
    packets = -(-payload // (MAX_PACKET_BYTES - RTP_HEADER_BYTES))
    return payload + packets * (RTP_HEADER_BYTES + overhead)


def best_frames(opps, frames, delay_us, deadline_us):
    """frames: (capture_us, wire_bytes) in capture order. Returns how many can arrive in time."""
    k, used = 0, 0  # next opportunity and the bytes of it already taken
    shown = 0
    for capture, size in frames:
        k0, used0 = k, used
        if opps.time_us(k) < capture:
            k, used = opps.first_at_or_after(capture), 0
        left = size
        while left > OPPORTUNITY_BYTES - used:
            left -= OPPORTUNITY_BYTES - used
            k, used = k + 1, 0
        used += left
        if opps.time_us(k) + delay_us - capture <= deadline_us:
            shown += 1
        else:
            k, used = k0, used0
    return shown


def oracle(scenario_path, trace_dir, deadline_us=300000):
    """(frames counted, the most of them in time) for a trace scenario, or None."""
    sc = read_scenario(scenario_path)
    if not sc["trace"]:
        return None
    opps = Opportunities(read_trace(os.path.join(trace_dir, sc["trace"])))
    frames = []
    for start, fps in sc["cameras"]:
        size = frame_wire_bytes(fps, sc["overhead"])
        i = 0
        while True:
            capture = start + int(math.floor(i * 1e6 / fps + 0.5))
            if capture + deadline_us > sc["duration_us"]:
                break
            frames.append((capture, size))
            i += 1
    frames.sort(key=lambda f: f[0])
    return len(frames), best_frames(opps, frames, sc["delay_us"], deadline_us)


def mean_capacity_kbps(scenario_path, trace_dir):
    """What utilisation 1.0 stands for: the trace's mean rate over the run, kbit/s."""
    sc = read_scenario(scenario_path)
    opps = Opportunities(read_trace(os.path.join(trace_dir, sc["trace"])))
    n = opps.first_at_or_after(sc["duration_us"] + 1)
    return n * OPPORTUNITY_BYTES * 8 / (sc["duration_us"] * 1e-6) / 1000
