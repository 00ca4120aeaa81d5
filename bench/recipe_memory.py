#!/usr/bin/env python3
"""Peak memory and time of quirebind-merge reading hostile and large recipes.

usage: bench/recipe_memory.py [--binary PATH] [--work DIR]

Each recipe is read with --recipe and -o; none is merged (the documents they name are empty
files, or the recipe is refused). For each it prints the exit status, the peak resident memory,
the wall time and the first line of standard error:

  unclosed [ 1 MB / 15 MB   the report's case: yaml-cpp took some 240 MB per MB of "["
  flat list at the limits   the largest lists the recipe reader takes (just under its 100,000
                            tokens), in brackets and as a block, documents with settings
  long scalar               one path of nearly 1 MB, the size limit
"""
import argparse
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def peak_run(cmd, work):
    """Runs cmd under /usr/bin/time (a small parent: a child's peak counts its parent's memory at
    the fork); returns (exit status, peak RSS in MB, seconds, stderr's first line)."""
    measured = os.path.join(work, "time.txt")
    with open(os.path.join(work, "stderr.txt"), "w+") as err:
        done = subprocess.run(["/usr/bin/time", "-f", "%M %e", "-o", measured] + cmd,
                              stdout=subprocess.DEVNULL, stderr=err)
        err.seek(0)
        first = err.readline().strip()
    with open(measured) as f:
        peak_kb, seconds = f.read().split()[-2:]
    return done.returncode, int(peak_kb) / 1024, float(seconds), first


def recipes():
    yield "unclosed [ 1 MB", "documents: " + "[" * ((1 << 20) - 100)
    yield "unclosed [ 15 MB", "documents: " + "[" * (15 << 20)
    yield "flat list, 49,000 in brackets", "documents: [" + "a.docx, " * 48999 + "b.docx]\n"
    yield "flat list, 49,000 as a block", "documents:\n" + "  - a.docx\n" * 49000
    yield "7,000 documents with settings", "documents:\n" + (
        "  - path: a.docx\n    start: odd-page\n    keep-sections: true\n") * 7000
    yield "long scalar", "documents: [a.docx, '" + "b" * ((1 << 20) - 40) + "']\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bin", "quirebind-merge"))
    parser.add_argument("--work", default="/tmp/quirebind-recipe-memory")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    for name in ("a.docx", "b.docx"):
        open(os.path.join(args.work, name), "wb").close()
    print(f"{'recipe':32} {'status':>6} {'peak MB':>8} {'seconds':>8}  message")
    for name, text in recipes():
        path = os.path.join(args.work, "recipe.yaml")
        with open(path, "w") as f:
            f.write(text)
        code, peak, seconds, first = peak_run(
            [args.binary, "--recipe", path, "-o", os.path.join(args.work, "out.docx")], args.work)
        print(f"{name:32} {code:>6} {peak:>8.1f} {seconds:>8.2f}  {first[:90]}")


if __name__ == "__main__":
    main()
