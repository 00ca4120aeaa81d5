"""What the benchmarks share: the natural order of generated names, a timed run of a command,
and the floor tool built from ../shared/perf."""

import os
import re
import subprocess
import sys
import time


def natural(name):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", name)]


def run(cmd):
    """Runs cmd; returns (wall seconds, CPU seconds, peak RSS in MB)."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("failed (%d): %s\n%s" % (code, " ".join(cmd[:4]) + " ...", err))
    peak = usage.ru_maxrss / (1024 * 1024 if sys.platform == "darwin" else 1024)
    return wall, usage.ru_utime + usage.ru_stime, peak


def build_floor(shared, work):
    src = os.path.join(shared, "perf", "limit.c")
    exe = os.path.join(work, "limit")
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(src):
        subprocess.check_call([os.environ.get("CC", "cc"), "-O2", src, "-lz", "-o", exe])
    return exe
