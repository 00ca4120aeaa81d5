#!/usr/bin/env python3
"""The Python module against the command: the same merge of one corpus, from each.

usage: bench/python_module.py [--preset medium] [--runs N] [--build DIR] [--shared DIR]

Runs, one after another for each round, quirebind-merge, a Python process calling
quirebind.merge(paths, out), and one reading every document into bytes first and calling
quirebind.merge(list_of_bytes) for the output's bytes (which it writes). Prints the median wall
time, CPU time and peak memory of each and the ratios to the command. The Python processes'
figures include the interpreter's start and its own memory.
"""
import argparse
import os
import statistics
import sys
import tempfile

from measure import natural, run

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PATHS = """
import sys, quirebind
quirebind.merge(sys.argv[2:], sys.argv[1])
"""
BYTES = """
import sys, quirebind
inputs = []
for path in sys.argv[2:]:
    with open(path, "rb") as f:
        inputs.append(f.read())
data = quirebind.merge(inputs)
with open(sys.argv[1], "wb") as f:
    f.write(data)
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--preset", default="medium")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--shared", default=os.path.join(ROOT, "..", "shared"))
    ap.add_argument("--python", default="/usr/bin/python3" if os.path.exists("/usr/bin/python3")
                    else sys.executable, help="the interpreter the module was built for")
    a = ap.parse_args()
    if not os.path.isdir(os.path.join(a.shared, "perf")):
        sys.exit("no %s/perf: the benchmark needs the shared folder beside the repository" % a.shared)
    sys.path.insert(0, HERE)
    from run import corpus
    files = corpus(a.shared, os.path.join(a.build, "bench"), a.preset)
    command = os.path.join(a.build, "bin", "quirebind-merge")
    env_path = os.path.join(a.build, "python")
    os.environ["PYTHONPATH"] = env_path + os.pathsep + os.environ.get("PYTHONPATH", "")
    print("load average before: %.2f %.2f %.2f; %d cores" % (os.getloadavg() + (os.cpu_count(),)))
    ways = {
        "quirebind-merge": lambda out: [command, "-o", out] + files,
        "Python, paths": lambda out: [a.python, "-c", PATHS, out] + files,
        "Python, bytes in and out": lambda out: [a.python, "-c", BYTES, out] + files,
    }
    results = {name: [] for name in ways}
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out.docx")
        for _ in range(a.runs):
            for name, cmd in ways.items():
                results[name].append(run(cmd(out)))
    base = None
    print("%s, %d documents, %d runs (medians):" % (a.preset, len(files), a.runs))
    for name, rows in results.items():
        wall, cpu, peak = (statistics.median(r[i] for r in rows) for i in range(3))
        if base is None:
            base = (wall, cpu)
        print("  %-26s wall %.3f s (%.2fx)  CPU %.3f s (%.2fx)  peak %.0f MB"
              % (name, wall, wall / base[0], cpu, cpu / base[1], peak))


if __name__ == "__main__":
    main()
