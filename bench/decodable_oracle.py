"""The most frames that any sender knowing the link could show decodable.

A frame is decodable when it and every frame of its camera since the last key frame arrive
within the deadline of their capture. The cameras run at their lowest step (256 kbit/s) with
the key-frame interval and size of the scenario (a key frame of KEYFACTOR average frames every
KEYINT frames; the frames between share what the key frame took beyond its average, as the
simulator's cameras do). Once a frame of a group (a key frame and the frames up to the next
one) is given up, the rest of that group cannot be shown, so what a sender sends of a group is
a prefix of it; it may send nothing of a group. The link is what bench/frame_oracle.py models:
1500-byte delivery opportunities in order (a trace, or a rate schedule cut into such
opportunities), capacity left unused before a frame exists lost, a frame in time when its last
byte's opportunity plus the one-way delay is within the deadline of its capture.

With every camera's groups starting at the same capture times (true of the scenarios: flows
that join or resume do so on a group boundary), a sender's choice is, at each capture time, how
many of the cameras still sending their group send this frame: at most as many as at the
capture before, and up to every camera at a key frame. The search keeps, per number of cameras
still sending, the states (link position, frames shown) that no other state beats on both, so
it is exact for that model.
"""

import bisect
import math
import os

import frame_oracle

DEFAULT_KEYINT = 300
DEFAULT_KEYFACTOR = 4.0


def parse_rate_bps(text):
    for unit, mult in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if text.endswith(unit):
            return float(text[: -len(unit)]) * mult
    return float(text)


class ScheduleOpportunities:
    """A rate schedule [(start_us, bps)] as 1500-byte opportunities, one each time the link has
    carried another 1500 bytes; the interface of frame_oracle.Opportunities. The last rate
    holds beyond the horizon."""

    BITS = frame_oracle.OPPORTUNITY_BYTES * 8

    def __init__(self, steps, horizon_us):
        steps = sorted(steps)
        self.times = []
        need = float(self.BITS)  # bits still to carry before the next opportunity
        for i, (start, bps) in enumerate(steps):
            end = steps[i + 1][0] if i + 1 < len(steps) else horizon_us
            t = float(start)
            while bps > 0 and t + need * 1e6 / bps <= end:
                t += need * 1e6 / bps
                self.times.append(int(math.ceil(t)))
                need = float(self.BITS)
            if bps > 0:
                need -= (end - t) * bps / 1e6
        self.last_bps = steps[-1][1] if steps else 0
        self.horizon = horizon_us

    def time_us(self, k):
        if k < len(self.times):
            return self.times[k]
        if self.last_bps <= 0:
            return float("inf")
        gap = self.BITS * 1e6 / self.last_bps
        return int(math.ceil(self.horizon + (k - len(self.times) + 1) * gap))

    def first_at_or_after(self, t_us):
        k = bisect.bisect_left(self.times, t_us)
        while self.time_us(k) < t_us:
            k += 1
        return k


def _kv(tokens):
    return {tokens[i]: tokens[i + 1] for i in range(len(tokens) - 1)}


def read_scenario(path):
    """Duration, per direction the link (trace name or rate steps, delay, header bytes) and per
    camera (direction, start, fps, key-frame interval and factor, pauses)."""
    sc = {"duration_us": 0, "links": {"up": {}, "down": {}}, "cameras": []}
    flows = {}
    for t in frame_oracle.scenario_lines(path):
        if t[0] == "duration":
            sc["duration_us"] = frame_oracle.parse_time_us(t[1])
        elif t[0] == "link" and len(t) > 1:
            link = sc["links"].setdefault(t[1], {})
            i = 2
            while i < len(t) - 1:
                k = t[i]
                if k == "capacity":
                    steps, j = [], i + 1
                    while j < len(t) and (("@" in t[j]) or (j == i + 1)):
                        rate, _, at = t[j].partition("@")
                        steps.append((frame_oracle.parse_time_us(at) if at else 0,
                                      parse_rate_bps(rate)))
                        j += 1
                        if not at:
                            break
                    link["steps"] = steps
                    i = j
                    continue
                if k == "trace":
                    link["trace"] = t[i + 1]
                elif k == "delay":
                    link["delay_us"] = frame_oracle.parse_time_us(t[i + 1])
                elif k == "overhead":
                    link["overhead"] = int(t[i + 1])
                i += 2
        elif t[0] == "flow":
            kv = _kv(t[2:])
            flows[t[1]] = (kv.get("dir", "up"),
                           frame_oracle.parse_time_us(kv["start"]) if "start" in kv else 0)
        elif t[0] == "camera":
            kv = _kv(t[2:])
            direction, start = flows.get(t[1], ("up", 0))
            pauses = []
            for i in range(2, len(t) - 1):
                if t[i] == "pause":
                    a, b = t[i + 1].split("-")
                    pauses.append((frame_oracle.parse_time_us(a),
                                   frame_oracle.parse_time_us(b)))
            sc["cameras"].append({
                "dir": direction, "start_us": start,
                "fps": float(kv.get("fps", frame_oracle.DEFAULT_FPS)),
                "keyint": int(kv.get("keyint", DEFAULT_KEYINT)),
                "keyfactor": float(kv.get("keyfactor", DEFAULT_KEYFACTOR)),
                "pauses": pauses})
    return sc


def frame_sizes(fps, keyint, keyfactor, overhead):
    """Wire bytes of a key frame and of the other frames at the lowest step."""
    avg = frame_oracle.LOWEST_STEP_BPS / 8.0 / fps

    def wire(payload):
        payload = max(1, int(payload))
        packets = -(-payload // (frame_oracle.MAX_PACKET_BYTES - frame_oracle.RTP_HEADER_BYTES))
        return payload + packets * (frame_oracle.RTP_HEADER_BYTES + overhead)

    if keyint > 1 and keyfactor < keyint:
        other = avg * (keyint - keyfactor) / (keyint - 1)
    else:
        other = avg
    return wire(avg * keyfactor), wire(other)


def camera_frames(cam, duration_us, deadline_us, overhead):
    """(capture_us, wire bytes, key) of the frames counted, as the simulator's camera makes
    them: a key frame every keyint frames, and the first frame after a pause."""
    key_size, other_size = frame_sizes(cam["fps"], cam["keyint"], cam["keyfactor"], overhead)
    out, i, paused = [], 0, False
    while True:
        capture = cam["start_us"] + int(math.floor(i * 1e6 / cam["fps"] + 0.5))
        if capture + deadline_us > duration_us:
            return out
        if any(a <= capture < b for a, b in cam["pauses"]):
            paused = True
        else:
            key = i == 0 or paused or (cam["keyint"] > 0 and i % cam["keyint"] == 0)
            paused = False
            out.append((capture, key_size if key else other_size, key))
        i += 1


def slots_of(frames):
    """Frames grouped by capture time: [(capture, [sizes ascending], key)]; None when one
    capture time mixes key and other frames (groups that do not start together)."""
    by = {}
    for capture, size, key in frames:
        by.setdefault(capture, []).append((size, key))
    out = []
    for capture in sorted(by):
        keys = set(k for _, k in by[capture])
        if len(keys) > 1:
            return None
        out.append((capture, sorted(s for s, _ in by[capture]), keys.pop()))
    return out


def _prune(states):
    """states: {n: [(b, shown)]}; keeps per n the states no other beats (earlier position and
    as many frames), and drops those a state with more cameras still sending beats."""
    out, best = {}, []  # best: frontier of all n' > n seen so far, as sorted (b, shown)
    for n in sorted(states, reverse=True):
        front = []
        for b, shown in sorted(states[n], key=lambda s: (s[0], -s[1])):
            if front and front[-1][1] >= shown:
                continue
            if any(b2 <= b and c2 >= shown for b2, c2 in best):
                continue
            front.append((b, shown))
        if front:
            out[n] = front
        best = sorted(best + front)
        merged = []
        for b, c in best:
            if not merged or c > merged[-1][1]:
                merged.append((b, c))
        best = merged
    return out


def best_decodable(opps, slots, delay_us, deadline_us):
    """The most decodable frames over the slots of one link (see the module's text). opps None:
    a link without a bottleneck, where every frame takes the one-way delay."""
    if opps is None:
        if delay_us > deadline_us:
            return 0
        return sum(len(sizes) for _, sizes, _ in slots)
    ob = frame_oracle.OPPORTUNITY_BYTES
    states = {0: [(0, 0)]}  # cameras still sending their group: [(next byte, frames shown)]
    for capture, sizes, key in slots:
        reset = opps.first_at_or_after(capture) * ob
        new = {}
        for n, front in states.items():
            cap = len(sizes) if key else min(n, len(sizes))
            for b, shown in front:
                if opps.time_us(b // ob) < capture:
                    b = reset  # what the link offered before the frames existed is lost
                new.setdefault(0, []).append((b, shown))
                for m in range(1, cap + 1):
                    b += sizes[m - 1]
                    if opps.time_us((b - 1) // ob) + delay_us - capture > deadline_us:
                        break
                    new.setdefault(m, []).append((b, shown + m))
        states = _prune(new)
    return max(shown for front in states.values() for _, shown in front)


def link_opportunities(link, trace_dir, horizon_us):
    if "trace" in link:
        return frame_oracle.Opportunities(
            frame_oracle.read_trace(os.path.join(trace_dir, link["trace"])))
    if "steps" in link:
        return ScheduleOpportunities(link["steps"], horizon_us)
    return None


def oracle(scenario_path, trace_dir, deadline_us=300000):
    """(frames counted, the most of them decodable) for a scenario, or None when its cameras'
    groups do not start together."""
    sc = read_scenario(scenario_path)
    frames_total, best = 0, 0
    for direction in ("up", "down"):
        cams = [c for c in sc["cameras"] if c["dir"] == direction]
        if not cams:
            continue
        link = sc["links"].get(direction, {})
        overhead = link.get("overhead", frame_oracle.DEFAULT_OVERHEAD)
        if len(set(c["fps"] for c in cams)) > 1:
            return None
        frames = []
        for c in cams:
            frames += camera_frames(c, sc["duration_us"], deadline_us, overhead)
        slots = slots_of(frames)
        if slots is None:
            return None
        opps = link_opportunities(link, trace_dir, sc["duration_us"] + deadline_us)
        frames_total += len(frames)
        best += best_decodable(opps, slots, link.get("delay_us", 0), deadline_us)
    return frames_total, best


if __name__ == "__main__":
    import sys

    for p in sys.argv[2:]:
        r = oracle(p, sys.argv[1])
        print("%s: %s" % (p, "n/a" if r is None else "%d of %d (%.1f %%)" % (
            r[1], r[0], 100.0 * r[1] / r[0])))
