#!/usr/bin/env python3
"""Merge benchmarks: quirebind-merge against the floor tool, measured in the same run.

usage: bench/run.py [--preset small|medium|large|big-one ...] [--runs N] [--binary PATH]
                    [--shared DIR] [--work DIR]

For each preset it generates the corpus once (../shared/perf/gen_corpus.py, cached under the
work folder), builds the floor tool (../shared/perf/limit.c: read, inflate, splice bodies as
bytes, deflate at level 6, write), then runs both N times, one pair at a time, and reports the median wall
time, peak memory and output size of each, the ratios (of the medians, and the median of the pairs'
ratios), and whether each bar holds:

  small    wall time <= 3x the floor's
  medium   wall time <= 1.5x the floor's, output within 10 % of the floor's, peak <= 200 MB
  large    completes, peak <= 400 MB
  big-one  completes, peak <= 400 MB

Exits 1 when a bar is missed. Ratios hold on a noisy machine; the load average is printed.
"""
import argparse
import os
import statistics
import subprocess
import sys

from measure import build_floor, natural, run

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

BARS = {
    "small": dict(time_ratio=3.0),
    "medium": dict(time_ratio=1.5, size_ratio=0.10, peak_mb=200),
    "large": dict(peak_mb=400),
    "big-one": dict(peak_mb=400),
}


def corpus(shared, work, preset):
    out = os.path.join(work, "corpus-" + preset)
    subprocess.check_call([sys.executable, os.path.join(shared, "perf", "gen_corpus.py"),
                           "--preset", preset, "--out", out], stdout=subprocess.DEVNULL)
    names = sorted((n for n in os.listdir(out) if n.endswith(".docx")), key=natural)
    return [os.path.join(out, n) for n in names]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--preset", action="append", choices=sorted(BARS))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "bin", "quirebind-merge"))
    ap.add_argument("--shared", default=os.path.join(ROOT, "..", "shared"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    a = ap.parse_args()
    presets = a.preset or ["small", "medium"]
    if not os.path.isdir(os.path.join(a.shared, "perf")):
        sys.exit("no %s/perf: the benchmarks need the shared folder beside the repository" % a.shared)
    os.makedirs(a.work, exist_ok=True)
    floor = build_floor(a.shared, a.work)
    print("load average before: %.2f %.2f %.2f; %d cores" % (os.getloadavg() + (os.cpu_count(),)))
    missed = []
    for preset in presets:
        inputs = corpus(a.shared, a.work, preset)
        floor_out = os.path.join(a.work, preset + "-floor.docx")
        ours_out = os.path.join(a.work, preset + "-quirebind.docx")
        floor_runs, ours_runs = [], []
        for _ in range(a.runs):
            floor_runs.append(run([floor, "-s", "-o", floor_out] + inputs))
            ours_runs.append(run([a.binary, "-o", ours_out] + inputs))
        ft = statistics.median(r[0] for r in floor_runs)
        fp = max(r[2] for r in floor_runs)
        ot = statistics.median(r[0] for r in ours_runs)
        op = max(r[2] for r in ours_runs)
        fs = os.path.getsize(floor_out)
        osz = os.path.getsize(ours_out)
        print("%-8s %4d docs | floor %6.3f s %6.1f MB %7.2f MB out | quirebind %6.3f s %6.1f MB %7.2f MB out"
              " | time %.2fx size %+.1f%%"
              % (preset, len(inputs), ft, fp, fs / 1e6, ot, op, osz / 1e6, ot / ft, 100.0 * (osz - fs) / fs))
        # Each run of ours against the floor's run just before it: the pair saw the same load.
        pairs = sorted(o[0] / f[0] for f, o in zip(floor_runs, ours_runs))
        print("         time against the floor, pair by pair: median %.2fx (%s)"
              % (statistics.median(pairs), " ".join("%.2f" % r for r in pairs)))
        bar = BARS[preset]
        checks = []
        if "time_ratio" in bar:
            checks.append(("time <= %.1fx floor" % bar["time_ratio"], ot / ft <= bar["time_ratio"]))
        if "size_ratio" in bar:
            checks.append(("size within %d%% of floor" % (bar["size_ratio"] * 100), abs(osz - fs) / fs <= bar["size_ratio"]))
        if "peak_mb" in bar:
            checks.append(("peak <= %d MB" % bar["peak_mb"], op <= bar["peak_mb"]))
        for name, ok in checks:
            print("         %-28s %s" % (name, "ok" if ok else "MISSED"))
            if not ok:
                missed.append("%s: %s" % (preset, name))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    if missed:
        print("missed: " + "; ".join(missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
