#!/usr/bin/python3
"""The monitor's page in a real browser: headless Chromium driven by Selenium loads the page
while brenso_monitor is fed a receiver's output: a recorded log (a sender with -commandreport,
each log line followed by its command line) and after it a synthetic continuation with the
sender's drop counts, an outage and a congested phase. Checks that every chart receives new
points on one time axis, with its legend beside it; that the health lines say what is wrong
during the outage and the congestion; that the events can be filtered by kind, with the commands
folded into a count; and that the cameras are named by their number from 1.

Usage: browser_test.py [--outage-png PNG] [--congested-png PNG]
Exit status 77 (skipped) when Chromium, chromedriver or Selenium are missing.
"""

import argparse
import math
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# tests/tools/monitor mirrors tools/monitor, three folders below the top of the tree.
MONITOR = os.path.join(HERE, "..", "..", "..", "tools", "monitor", "brenso_monitor.py")
RECORDED = os.path.join(HERE, "data", "receiver_commands.log")
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
SKIP = 77
CAMERAS = 2
CHARTS = 2 + 4 * CAMERAS

PAGE_STATE = """
const m = window.brensoMonitor;
if (!m) return null;
const out = {};
for (const [id, c] of Object.entries(m.charts)) {
  const chart = document.getElementById(id).getBoundingClientRect();
  const legend = document.getElementById(id + '-legend').getBoundingClientRect();
  out[id] = {points: c.points, held: c.data.length, rows: c.graph.numRows(),
             range: c.graph.xAxisRange(),
             legendBeside: legend.left >= chart.right - 1,
             legendText: document.getElementById(id + '-legend').textContent};
}
const texts = (sel) => Array.from(document.querySelectorAll(sel), (e) => e.textContent);
return {charts: out, polls: m.polls,
        events: Array.from(document.querySelectorAll('#events .event'),
                           (e) => [e.className, e.textContent]),
        health: texts('#health > span'), names: texts('.camera h2 > span:first-child'),
        commands: texts('.camera .command'),
        status: document.getElementById('status').textContent};
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def sender_pace(lines):
    """The lines in groups as the sender sends them: a log line with the command line after it."""
    groups = []
    for text in lines:
        if text.startswith("commands ") and groups:
            groups[-1] += text
        else:
            groups.append(text)
    return groups


def wobble(i, k, depth):
    """A deterministic ripple around 1, as a camera's rate and a queue vary."""
    return 1 + depth * (math.sin(1.3 * i + 2.1 * k) + 0.5 * math.sin(0.37 * i + k)) / 1.5


def synthetic(t0, seconds, qdelay, rates, steps, drops):
    """Groups of a sender's lines every 0.2 s from t0 for `seconds`: the link's queue delay, per
    camera its delivered rate and commanded step (each with a ripple), and the function that
    gives its frames dropped so far at time t."""
    groups = []
    congested = qdelay > 0.1
    for i in range(int(round(seconds / 0.2))):
        t = t0 + 0.2 * i
        q = qdelay * wobble(i, 5, 0.15)
        sent = [r * wobble(i, k, 0.12) for k, r in enumerate(rates)]
        text = "%8.3f, %4.3f, %4.3f, %6d, %6d, %6.0f, " % (
            t, q, 0.08 + q, 60000 * wobble(i, 3, 0.05), 50000 * wobble(i, 4, 0.2), sum(sent))
        command = "commands %.3f" % t
        for k, (rate, step, dropped) in enumerate(zip(sent, steps, drops)):
            wait = (0.25 if congested else 0.01) * wobble(i, k + 7, 0.3)
            lost = 30 * wobble(i, k + 9, 0.5) if congested else 0
            text += "%4.3f, %6.0f, %6.0f, %6.0f, %5.0f, " % (wait, step * wobble(i, k, 0.03),
                                                              rate, rate - lost, lost)
            command += "  cam%d 0x%08x %d 3 %d 1.00 target %d %d 0" % (k + 1, 0x1000 + k, step,
                                                                       step, 70 + k, dropped(t))
        groups.append(text + " \n" + command + "\n")
    return groups


def feed(proc, groups, pace_s, stop):
    """Writes the groups of lines, pace_s apart."""
    try:
        for text in groups:
            if stop.is_set():
                break
            proc.stdin.write(text)
            proc.stdin.flush()
            if pace_s:
                stop.wait(pace_s)
    except BrokenPipeError:
        pass


def start_browser(port, profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--disable-gpu", "--window-size=1400,1700", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root otherwise
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(20)
    driver.get("http://127.0.0.1:%d/" % port)
    return driver


def wait_listening(port):
    deadline = time.time() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if time.time() > deadline:
                raise AssertionError("brenso_monitor does not listen on port %d" % port)
            time.sleep(0.1)


def wait_for(driver, what, timeout=10):
    """The page state once what(state) holds, or the last one after the timeout."""
    deadline = time.time() + timeout
    while True:
        state = driver.execute_script(PAGE_STATE)
        if (state is not None and what(state)) or time.time() > deadline:
            return state
        time.sleep(0.2)


def check_charts(first, second, failures):
    """Every chart grew, draws what it holds, shares the one time range and has its legend
    beside it."""
    ranges = set()
    for chart, c in second["charts"].items():
        before = first["charts"][chart]["points"]
        # Five lines a second: at least 8 new points in 2.5 s, drawn as rows.
        if c["points"] < before + 8:
            failures.append("%s: %d points, %d before" % (chart, c["points"], before))
        # The rows it holds: the newest 600 points and a gap row after each outage.
        if c["rows"] != c["held"] or c["held"] < min(c["points"], 600):
            failures.append("%s: %d points, %d rows held, %d drawn"
                            % (chart, c["points"], c["held"], c["rows"]))
        if not c["legendBeside"] or not c["legendText"]:
            failures.append("%s: the legend is not beside the chart" % chart)
        ranges.add(tuple(round(v, 3) for v in c["range"]))
    if len(ranges) != 1:
        failures.append("the charts have %d time ranges: %s" % (len(ranges), ranges))


def health_of(state, name):
    h = state["health"]
    for i in range(0, len(h) - 2, 3):
        if h[i + 1] == name or h[i + 1].startswith(name + " "):
            return h[i], h[i + 2]
    return None, ""


def expect_health(state, expected, failures, when):
    for name, level, text in expected:
        got_level, got_text = health_of(state, name)
        if got_level != level or text not in got_text:
            failures.append("%s: %s shows %s %r, not %s %r" % (when, name, got_level, got_text,
                                                               level, text))


def check_events(driver, state, failures):
    """Commands are folded into a count until their kind is shown; the other kinds filter."""
    kinds = [cls.split()[1] for cls, _ in state["events"]]
    if "command" in kinds or not kinds or kinds[0] != "folded":
        failures.append("the commands are not folded into a count: %s" % kinds[:5])
    elif not state["events"][0][1].endswith(" commands"):
        failures.append("the folded chip reads %r" % state["events"][0][1])
    for kind in ("outage", "discard"):
        if kind not in kinds:
            failures.append("no %s event shown" % kind)
    driver.execute_script("document.querySelector('#events .folded').click();"
                          "document.querySelector('#event-filter input[data-kind=discard]')"
                          ".click();")
    shown = [cls.split()[1] for cls, _ in driver.execute_script(PAGE_STATE)["events"]]
    if "command" not in shown or "folded" in shown or "discard" in shown:
        failures.append("the filter does not show commands and hide discards: %s" % shown[:5])
    driver.execute_script("document.querySelector('#event-filter input[data-kind=command]')"
                          ".click();document.querySelector("
                          "'#event-filter input[data-kind=discard]').click();")


def phases():
    """The recorded log (t to 12 s), a synthetic normal phase with a 3 s outage, then the
    congested phase: camera 1 far below its step, camera 2 dropping frames."""
    with open(RECORDED) as f:
        recorded = sender_pace(f.readlines())
    calm = synthetic(12.2, 8.0, 0.02, [1950, 1000], [2048, 1024], [lambda t: 0, lambda t: 0])
    calm += synthetic(23.2, 10.0, 0.02, [1950, 1000], [2048, 1024],
                      [lambda t: 0, lambda t: int(t - 23)])
    congested = synthetic(36.0, 30.0, 0.18, [400, 900], [2048, 1024],
                          [lambda t: 0, lambda t: 10 + int(2 * (t - 36))])
    return recorded + calm, congested


def run(driver, monitor, congested, stop, args, failures):
    # The outage: the lines stopped after the backlog; 3 s without one.
    state = wait_for(driver, lambda s: len(s["charts"]) == CHARTS and
                     s["status"].startswith("no log line for ") and
                     float(s["status"].split()[4]) >= 3.0)
    if state is None or len(state["charts"]) != CHARTS:
        raise AssertionError("the page did not build its charts: %s" % state)
    expect_health(state, [("link", "bad", "no log line for")], failures, "outage")
    if state["names"] != ["Camera 1 (SSRC 0x00001000)", "Camera 2 (SSRC 0x00001001)"]:
        failures.append("cameras named %s" % state["names"])
    if args.outage_png:
        driver.save_screenshot(args.outage_png)
        print("screenshot during the outage: %s" % args.outage_png)
    # The congestion: 8 s of lines at once, then the rest at the sender's pace.
    feed(monitor, congested[:40], 0, stop)
    first = wait_for(driver, lambda s: s["status"] == "link up")
    feeder = threading.Thread(target=feed, args=(monitor, congested[40:], 0.2, stop))
    feeder.start()
    time.sleep(2.5)
    second = wait_for(driver, lambda s: "congested" in " ".join(s["health"]), 3)
    check_charts(first, second, failures)
    if second["polls"] < first["polls"] + 4:
        failures.append("the page polled %d times in 2.5 s" % (second["polls"] - first["polls"]))
    expect_health(second, [
        ("link", "warn", "above the 100 ms target"),
        ("camera 1", "warn", "not following its command: sends"),
        ("camera 2", "warn", "frames dropped in the sender: ")], failures,
        "congestion")
    if args.congested_png:
        driver.save_screenshot(args.congested_png)
        print("screenshot during the congestion: %s" % args.congested_png)
    check_events(driver, second, failures)
    print("cameras' commands: %s" % second["commands"])
    errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
    if errors:
        failures.append("browser errors: %s" % errors)
    return feeder


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--outage-png", help="write a PNG of the page during the outage here")
    ap.add_argument("--congested-png", help="write a PNG of the page while congested here")
    args = ap.parse_args()

    try:
        import selenium  # noqa: F401
    except ImportError:
        print("SKIP: python3-selenium is not installed")
        return SKIP
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            print("SKIP: %s is missing (chromium, chromium-driver)" % path)
            return SKIP

    backlog, congested = phases()
    port = free_port()
    profile = tempfile.mkdtemp(prefix="brenso_monitor_chromium_%d_" % os.getpid())
    monitor = subprocess.Popen(["/usr/bin/python3", MONITOR, "--listen", "127.0.0.1:%d" % port],
                               stdin=subprocess.PIPE, text=True)
    stop = threading.Event()
    feed(monitor, backlog, 0, stop)
    driver = feeder = None
    failures = []
    try:
        wait_listening(port)
        driver = start_browser(port, profile)
        feeder = run(driver, monitor, congested, stop, args, failures)
    finally:
        stop.set()
        if feeder is not None:
            feeder.join()
        if driver is not None:
            driver.quit()
        monitor.stdin.close()
        monitor.terminate()
        monitor.wait(timeout=10)
        shutil.rmtree(profile, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
