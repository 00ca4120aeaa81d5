#!/usr/bin/env python3
"""What the merge's options cost: CPU time of quirebind-merge on a corpus, plain and with each
option, against the plain merge.

usage: bench/options.py [--preset medium] [--runs N] [--binary PATH] [--shared DIR] [--work DIR]

CPU time (user + system, of the merge process alone) is measured rather than wall time, so the
figures hold on a machine other builds are loading. Prints the median of N runs per setting and
its ratio to the plain merge; exits 1 when an option adds more than 10 %.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys

from measure import natural

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LIMIT = 1.10

SETTINGS = [
    ("plain", []),
    ("--page-breaks", ["--page-breaks"]),
    ("--keep-sections", ["--keep-sections"]),
    ("--keep-source-formatting", ["--keep-source-formatting"]),
    ("--update-fields", ["--update-fields"]),
    ("--start odd-page", ["--start", "odd-page"]),
    ("--page-numbers restart", ["--page-numbers", "restart"]),
    ("all", ["--page-breaks", "--keep-sections", "--keep-source-formatting", "--update-fields"]),
]


def cpu_seconds(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def supported(binary, flags):
    help_text = subprocess.run([binary, "--help"], capture_output=True, text=True).stdout
    return all(f in help_text for f in flags)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--preset", default="medium")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "bin", "quirebind-merge"))
    ap.add_argument("--shared", default=os.path.join(os.path.dirname(ROOT), "shared"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    a = ap.parse_args()
    corpus = os.path.join(a.work, "corpus-" + a.preset)
    os.makedirs(a.work, exist_ok=True)
    subprocess.check_call([sys.executable, os.path.join(a.shared, "perf", "gen_corpus.py"),
                           "--preset", a.preset, "--out", corpus], stdout=subprocess.DEVNULL)
    inputs = [os.path.join(corpus, n)
              for n in sorted((n for n in os.listdir(corpus) if n.endswith(".docx")), key=natural)]
    out = os.path.join(a.work, a.preset + "-options.docx")
    base = None
    failed = False
    print(f"{a.preset}: {len(inputs)} documents, median CPU time of {a.runs} runs")
    settings = []
    for name, flags in SETTINGS:
        if name == "all":
            flags = [f for f in flags if supported(a.binary, [f])]
        if not supported(a.binary, flags):
            print(f"  {name:26s} (not an option of this build)")
            continue
        settings.append((name, flags))
    # Rounds of every setting in turn, so that a change in the machine's load falls on all.
    times = {name: [] for name, _ in settings}
    for _ in range(a.runs):
        for name, flags in settings:
            times[name].append(cpu_seconds([a.binary, *flags, "-o", out, *inputs]))
    for name, _ in settings:
        median = statistics.median(times[name])
        if base is None:
            base = median
        ratio = median / base
        over = name != "plain" and ratio > LIMIT
        failed = failed or over
        print(f"  {name:26s} {median:7.3f} s  {ratio:5.2f}x{'  over 10 %' if over else ''}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
