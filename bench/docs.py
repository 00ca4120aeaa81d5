#!/usr/bin/env python3
"""Time and peak memory of quirebind-merge against the number of documents merged.

usage: bench/docs.py [--counts 50,200,500,1000,2000] [--pages 20] [--runs N] [--floor]
                     [--binary PATH] [--shared DIR] [--work DIR]

It generates one corpus of max(counts) twenty-page documents with ../shared/perf/gen_corpus.py
(cached under build/bench/docs-<max>) and merges the first N of them for each N. For each N it
prints the median wall time, the median CPU time (user + system, of the merge and its threads),
CPU per document, the largest peak resident memory over the runs and the output's size; with
--floor, the floor tool (../shared/perf/limit.c) runs interleaved with the merge, one pair at a
time, and the median of the pairs' ratios is printed too.

Then, from the smallest to the largest N: the growth of the peak per document (KB) and the CPU
per document at each end. Memory should stay flat and CPU per document constant as N grows.
CPU time and peak memory hold on a loaded machine; wall time and ratios do not (the load average
is printed).
"""
import argparse
import os
import statistics
import subprocess
import sys

from measure import build_floor, natural, run

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--counts", default="50,200,500,1000,2000")
    ap.add_argument("--pages", type=int, default=20)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--floor", action="store_true", help="run the floor tool interleaved")
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "bin", "quirebind-merge"))
    ap.add_argument("--shared", default=os.path.join(ROOT, "..", "shared"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    a = ap.parse_args()
    counts = sorted({int(c) for c in a.counts.split(",") if c.strip()})
    if not counts or counts[0] < 2:
        sys.exit("--counts: at least one count, each 2 or more")
    gen = os.path.join(a.shared, "perf", "gen_corpus.py")
    if not os.path.exists(gen):
        sys.exit("no %s: the benchmark needs the shared folder beside the repository" % gen)
    os.makedirs(a.work, exist_ok=True)
    corpus = os.path.join(a.work, "docs-%d-p%d" % (counts[-1], a.pages))
    subprocess.check_call([sys.executable, gen, "-n", str(counts[-1]), "--pages", str(a.pages),
                           "--out", corpus], stdout=subprocess.DEVNULL)
    files = sorted((n for n in os.listdir(corpus) if n.endswith(".docx")), key=natural)
    files = [os.path.join(corpus, n) for n in files]
    floor = build_floor(a.shared, a.work) if a.floor else None
    out = os.path.join(a.work, "docs-quirebind.docx")
    floor_out = os.path.join(a.work, "docs-floor.docx")

    print("load average before: %.2f %.2f %.2f; %d cores" % (os.getloadavg() + (os.cpu_count(),)))
    print("%6s | %8s %8s %9s %8s %9s | %s" % ("docs", "wall s", "CPU s", "CPU/doc", "peak MB",
                                              "out MB", "floor ratio (median of pairs)" if floor else ""))
    rows = []
    for n in counts:
        inputs = files[:n]
        ours, ratios = [], []
        for _ in range(a.runs):
            if floor:
                f = run([floor, "-s", "-o", floor_out] + inputs)
            o = run([a.binary, "-o", out] + inputs)
            ours.append(o)
            if floor:
                ratios.append(o[0] / f[0])
        wall = statistics.median(r[0] for r in ours)
        cpu = statistics.median(r[1] for r in ours)
        peak = max(r[2] for r in ours)
        size = os.path.getsize(out) / 1e6
        rows.append((n, wall, cpu, peak))
        print("%6d | %8.3f %8.3f %6.2f ms %8.1f %9.2f | %s"
              % (n, wall, cpu, 1000 * cpu / n, peak, size,
                 "%.2fx" % statistics.median(ratios) if ratios else ""), flush=True)
    if len(rows) > 1:
        (n0, _, c0, p0), (n1, _, c1, p1) = rows[0], rows[-1]
        print("peak growth %d -> %d documents: %.1f KB per document" % (n0, n1, 1024 * (p1 - p0) / (n1 - n0)))
        print("CPU per document: %.2f ms at %d, %.2f ms at %d (%+.1f %%); marginal %d -> %d: %.2f ms"
              % (1000 * c0 / n0, n0, 1000 * c1 / n1, n1, 100 * ((c1 / n1) / (c0 / n0) - 1), n0, n1,
                 1000 * (c1 - c0) / (n1 - n0)))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    return 0


if __name__ == "__main__":
    sys.exit(main())
