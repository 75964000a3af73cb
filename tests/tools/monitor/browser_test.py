#!/usr/bin/python3
"""The monitor's page in a real browser: headless Chromium driven by Selenium loads the page
while a recorded receiver log (a sender with -commandreport: each log line followed by its command
line) is fed to brenso_monitor at the sender's pace (five pairs a second), and checks that every
chart receives new points, the event strip fills, the status shows the link up and each camera
shows the step the sender reported.

Usage: browser_test.py [--screenshot PNG] [--lines N]
Exit status 77 (skipped) when Chromium, chromedriver or Selenium are missing.
"""

import argparse
import os
import re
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

CHART_COUNTS = """
const m = window.brensoMonitor;
if (!m) return null;
const out = {};
for (const [id, c] of Object.entries(m.charts)) out[id] = [c.points, c.graph.numRows()];
return {charts: out, polls: m.polls,
        events: document.querySelectorAll('#events .event').length,
        commands: Array.from(document.querySelectorAll('.camera .command'), (e) => e.textContent),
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


def feed(proc, lines, pace_s, stop):
    """Writes the groups of lines, pace_s apart."""
    try:
        for text in lines:
            if stop.is_set():
                break
            proc.stdin.write(text)
            proc.stdin.flush()
            if pace_s:
                stop.wait(pace_s)
    except BrokenPipeError:
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--screenshot", help="write a PNG of the page here")
    ap.add_argument("--backlog", type=int, default=20,
                    help="log lines given at once before the paced feed (default 20)")
    args = ap.parse_args()

    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        print("SKIP: python3-selenium is not installed")
        return SKIP
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            print("SKIP: %s is missing (chromium, chromium-driver)" % path)
            return SKIP

    with open(RECORDED) as f:
        lines = sender_pace(f.readlines())
    port = free_port()
    profile = tempfile.mkdtemp(prefix="brenso_monitor_chromium_%d_" % os.getpid())
    monitor = subprocess.Popen(["/usr/bin/python3", MONITOR, "--listen", "127.0.0.1:%d" % port],
                               stdin=subprocess.PIPE, text=True)
    stop = threading.Event()
    feed(monitor, lines[:args.backlog], 0, stop)
    feeder = threading.Thread(target=feed, args=(monitor, lines[args.backlog:], 0.2, stop))
    driver = None
    failures = []
    try:
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.time() > deadline:
                    raise AssertionError("brenso_monitor does not listen on port %d" % port)
                time.sleep(0.1)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless=new", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     "--disable-gpu", "--window-size=1400,1200", "--user-data-dir=" + profile):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to run as root otherwise
        driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
        driver.set_page_load_timeout(20)
        driver.get("http://127.0.0.1:%d/" % port)
        feeder.start()

        def counts():
            return driver.execute_script(CHART_COUNTS)

        # The link charts and, once the first line told the page how many cameras there are,
        # three charts per camera.
        deadline = time.time() + 10
        first = counts()
        while (first is None or len(first["charts"]) < 8) and time.time() < deadline:
            time.sleep(0.2)
            first = counts()
        if first is None or len(first["charts"]) != 8:
            raise AssertionError("the page did not build its charts: %s" % first)
        time.sleep(2.5)
        second = counts()
        print("charts after load: %s" % first["charts"])
        print("charts 2.5 s later: %s" % second["charts"])
        for chart, (points, rows) in second["charts"].items():
            before = first["charts"][chart][0]
            # Two lines a 0.5 s poll: at least 8 new points in 2.5 s, drawn as rows.
            if points < before + 8:
                failures.append("%s: %d points, %d before" % (chart, points, before))
            if rows != points:
                failures.append("%s: %d points but %d rows drawn" % (chart, points, rows))
        if second["polls"] < first["polls"] + 4:
            failures.append("the page polled %d times in 2.5 s" % (second["polls"] - first["polls"]))
        if second["events"] == 0:
            failures.append("the event strip is empty")
        if second["status"] != "link up":
            failures.append("status shows %r" % second["status"])
        print("cameras' commands: %s" % second["commands"])
        if len(second["commands"]) != 2 or not all(
                re.match(r"commanded \d+ kbit/s, quality \d", c) for c in second["commands"]):
            failures.append("the cameras do not show the reported steps: %s" % second["commands"])
        errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
        if errors:
            failures.append("browser errors: %s" % errors)
        if args.screenshot:
            driver.save_screenshot(args.screenshot)
            print("screenshot: %s" % args.screenshot)
    finally:
        stop.set()
        if feeder.is_alive():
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
