"""Pieces the tools' live tests share: failing with a message, free loopback ports, waiting for
a program's line, a private network namespace when run as root, and stopping what a test
started."""
import os
import shutil
import socket
import subprocess
import sys
import time


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def free_port(kind, even=False):
    for _ in range(100):
        s = socket.socket(socket.AF_INET, kind)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        if not even or (port % 2 == 0 and port < 65000):
            return port
    fail("no free port")


def enter_own_netns(script, args):
    """As root, runs `script` again with `args` in a network namespace of its own (loopback up)
    and exits with its status; otherwise, or when already inside, returns."""
    if os.geteuid() == 0 and os.environ.get("TOOLS_LIVE_NETNS") != "1" and shutil.which("unshare"):
        env = dict(os.environ, TOOLS_LIVE_NETNS="1")
        command = "ip link set lo up && exec python3 \"$0\" \"$@\""
        sys.exit(subprocess.call(["unshare", "--net", "sh", "-c", command, script] + list(args),
                                 env=env))


def wait_line(proc, path, start, timeout):
    """Waits until a line of the file at path (proc's output) begins with start; fails when
    proc ends or timeout seconds pass first."""
    end = time.monotonic() + timeout
    while True:
        with open(path, errors="replace") as f:
            if any(line.startswith(start) for line in f):
                return
        if proc.poll() is not None or time.monotonic() > end:
            fail("no line starting %r in %s: %s" % (start, path, open(path).read()[-400:]))
        time.sleep(0.02)


def stop_all(procs):
    for p in procs:
        if p.poll() is None:
            p.kill()
            p.wait()
