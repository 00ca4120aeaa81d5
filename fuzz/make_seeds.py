#!/usr/bin/env python3
"""Builds the fuzz targets' seed folders from the shared corpus and the committed regression
inputs. one_document gets each .docx as it is; pair gets pairs of them in the pair format (the
first document's length as 4 little-endian bytes, then both documents); recipe gets the
committed YAML recipes."""
import argparse
import pathlib
import shutil
import struct
import zipfile


def unpacked_size(path):
    try:
        with zipfile.ZipFile(path) as archive:
            return sum(info.file_size for info in archive.infolist())
    except (zipfile.BadZipFile, OSError, ValueError):
        return path.stat().st_size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True, help="folder of .docx files (may be absent)")
    parser.add_argument("--regressions", required=True, help="tests/merge/fuzz_regressions")
    parser.add_argument("--recipes", help="fuzz/recipe_seeds: YAML recipes")
    parser.add_argument("--out", required=True, help="gets one_document/, pair/ and recipe/")
    # Pairs are made of documents up to this size, to keep each run fast.
    parser.add_argument("--pair-max", type=int, default=64 * 1024)
    # A document that unpacks to more than this takes seconds per run under the sanitizers, and
    # runs into the 10 s timeout on a busy machine without being at fault.
    parser.add_argument("--unpacked-max", type=int, default=4 << 20)
    args = parser.parse_args()

    out = pathlib.Path(args.out)
    one, pair, recipe = out / "one_document", out / "pair", out / "recipe"
    for folder in (one, pair, recipe):
        folder.mkdir(parents=True, exist_ok=True)

    corpus = pathlib.Path(args.corpus)
    docs = sorted(corpus.glob("*.docx")) if corpus.is_dir() else []
    docs = [d for d in docs if unpacked_size(d) <= args.unpacked_max]
    for doc in docs:
        shutil.copyfile(doc, one / doc.name)
    small = [d for d in docs if d.stat().st_size <= args.pair_max]
    for i, first in enumerate(small):
        second = small[(i * 7 + 3) % len(small)]
        a, b = first.read_bytes(), second.read_bytes()
        name = f"{first.stem}+{second.stem}"
        (pair / name).write_bytes(struct.pack("<I", len(a)) + a + b)

    recipes = sorted(pathlib.Path(args.recipes).glob("*.yaml")) if args.recipes else []
    for source in recipes:
        shutil.copyfile(source, recipe / source.name)

    regressions = pathlib.Path(args.regressions)
    for kind, folder in (("one_document", one), ("pair", pair), ("recipe", recipe)):
        source = regressions / kind
        if source.is_dir():
            for case in sorted(source.iterdir()):
                if case.is_file():
                    shutil.copyfile(case, folder / ("regression-" + case.name))
    print(f"seeds: {len(docs)} documents, {len(small)} pairs, {len(recipes)} recipes, into {out}")


if __name__ == "__main__":
    main()
