#!/usr/bin/env python3
"""Peak memory of quirebind-merge on growing lists: it follows the output, not the inputs.

usage: bench/memory.py [--binary PATH] [--work DIR] [--counts 2,10,25,50,100] [--text-mb 4]
                       [--heavy-mb 8] [--runs N] [--xml-bomb]

Two series of N entries each (the same generated file N times, each opened and read anew):

  text    documents of about --text-mb MB of body XML: the output grows with N, and so may
          the peak
  heavy   documents whose body is one paragraph but which carry an unreferenced part of
          --heavy-mb MB of noise: the inputs add up to N x that, the output stays the size of
          one (the master keeps its own), and the peak should stay flat, since each later
          document is released before the next is opened

For each N it prints the inputs' sum, the output's size and the peak resident memory (the
largest over --runs runs), then for each series the peak's growth per MB of input and per MB of
output from the smallest N to the largest.

--xml-bomb adds a third series: one later document whose styles part is N MiB of "<x/>" (a file
of a few KB per MiB), showing what such a part costs to read.
"""
import argparse
import os
import random
import subprocess
import sys
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
STYLES_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"
MAIN_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"


def content_types(extra=""):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Default Extension="bin" ContentType="application/octet-stream"/>'
            '<Override PartName="/word/document.xml" ContentType="%s"/>%s</Types>' % (MAIN_TYPE, extra))


PACKAGE_RELS = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                '<Relationship Id="rId1" Type="%s/officeDocument" Target="word/document.xml"/>'
                '</Relationships>' % R)


def document(paragraphs):
    body = "".join('<w:p><w:r><w:t xml:space="preserve">%s</w:t></w:r></w:p>' % t for t in paragraphs)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<w:document xmlns:w="%s" xmlns:r="%s"><w:body>%s'
            '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr></w:body></w:document>' % (W, R, body))


def text_document(path, body_mb):
    rng = random.Random(7)
    words = ["quire", "binding", "folio", "signature", "gathering", "leaf", "margin", "gutter",
             "colophon", "recto", "verso", "catchword", "sewing", "board", "spine", "headband"]
    paragraphs, size = [], 0
    while size < body_mb * 1e6:
        text = " ".join(rng.choice(words) for _ in range(40))
        paragraphs.append(text)
        size += len(text) + 40
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", content_types())
        z.writestr("_rels/.rels", PACKAGE_RELS)
        z.writestr("word/document.xml", document(paragraphs))


def heavy_document(path, heavy_mb):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", content_types())
        z.writestr("_rels/.rels", PACKAGE_RELS)
        z.writestr("word/document.xml", document(["a short chapter"]))
        z.writestr("word/unused.bin", random.Random(11).randbytes(int(heavy_mb * 1e6)),
                   compress_type=zipfile.ZIP_STORED)


def styles_bomb(path, mib):
    """A document whose styles part is `mib` MiB of "<x/>", deflated one MiB at a time and the
    compressed MiB repeated, so that nothing that size is ever made here."""
    head = ('<w:styles xmlns:w="%s">' % W).encode()
    tail = b"</w:styles>"
    chunk = b"<x/>" * (1 << 18)

    def piece(data, final):
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush(zlib.Z_FINISH if final else zlib.Z_FULL_FLUSH)

    compressed = piece(head, False) + piece(chunk, False) * mib + piece(tail, True)
    # The CRC of the whole, built from the pieces' own.
    crc = zlib.crc32(head)
    for _ in range(mib):
        crc = zlib.crc32(chunk, crc)
    crc = zlib.crc32(tail, crc)
    size = len(head) + len(chunk) * mib + len(tail)

    rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
            'package/2006/relationships"><Relationship Id="rId1" Type="%s/styles" Target="styles.xml"/>'
            '</Relationships>' % R)
    body = ('<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="%s"><w:body><w:p><w:pPr>'
            '<w:pStyle w:val="X"/></w:pPr><w:r><w:t>styled</w:t></w:r></w:p></w:body></w:document>' % W)
    entries = [
        ("[Content_Types].xml",
         content_types('<Override PartName="/word/styles.xml" ContentType="%s"/>' % STYLES_TYPE).encode()),
        ("_rels/.rels", PACKAGE_RELS.encode()),
        ("word/document.xml", body.encode()),
        ("word/_rels/document.xml.rels", rels.encode()),
        ("word/styles.xml", None),
    ]
    # Written by hand: the styles entry is the prepared stream with its CRC and size.
    with open(path, "wb") as out:
        central = b""
        for name, data in entries:
            if name == "word/styles.xml":
                stored, entry_crc, entry_size = compressed, crc, size
            else:
                c = zlib.compressobj(6, zlib.DEFLATED, -15)
                stored, entry_crc, entry_size = c.compress(data) + c.flush(), zlib.crc32(data), len(data)
            offset = out.tell()
            header = (b"PK\x03\x04" + (20).to_bytes(2, "little") + (0).to_bytes(2, "little") +
                      (8).to_bytes(2, "little") + (0).to_bytes(4, "little") +
                      entry_crc.to_bytes(4, "little") + len(stored).to_bytes(4, "little") +
                      entry_size.to_bytes(4, "little") + len(name).to_bytes(2, "little") +
                      (0).to_bytes(2, "little") + name.encode())
            out.write(header + stored)
            central += (b"PK\x01\x02" + (20).to_bytes(2, "little") + (20).to_bytes(2, "little") +
                        (0).to_bytes(2, "little") + (8).to_bytes(2, "little") + (0).to_bytes(4, "little") +
                        entry_crc.to_bytes(4, "little") + len(stored).to_bytes(4, "little") +
                        entry_size.to_bytes(4, "little") + len(name).to_bytes(2, "little") +
                        bytes(12) + offset.to_bytes(4, "little") + name.encode())
        start = out.tell()
        out.write(central)
        out.write(b"PK\x05\x06" + bytes(4) + len(entries).to_bytes(2, "little") * 2 +
                  len(central).to_bytes(4, "little") + start.to_bytes(4, "little") + bytes(2))


def peak_run(cmd):
    """Runs cmd; returns (exit status, peak RSS in MB, stderr)."""
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    peak = usage.ru_maxrss / (1024 * 1024 if sys.platform == "darwin" else 1024)
    return os.waitstatus_to_exitcode(status), peak, err


def measure(binary, inputs, out, runs):
    peaks = []
    for _ in range(runs):
        code, peak, err = peak_run([binary, "-o", out] + inputs)
        if code != 0:
            return None, err.strip()
        peaks.append(peak)
    return max(peaks), ""


def series(name, binary, first, rest, counts, work, runs):
    print("%-6s %5s %12s %11s %10s" % (name, "N", "inputs MB", "output MB", "peak MB"))
    rows = []
    for n in counts:
        inputs = [first] + [rest] * (n - 1) if n > 1 else [first, rest]
        out = os.path.join(work, "%s-%d.docx" % (name, n))
        peak, err = measure(binary, inputs, out, runs)
        if peak is None:
            print("%-6s %5d failed: %s" % (name, n, err))
            continue
        total = sum(os.path.getsize(p) for p in inputs) / 1e6
        size = os.path.getsize(out) / 1e6
        os.remove(out)
        rows.append((n, total, size, peak))
        print("%-6s %5d %12.1f %11.2f %10.1f" % (name, len(inputs), total, size, peak))
    if len(rows) >= 2:
        (_, i0, o0, p0), (_, i1, o1, p1) = rows[0], rows[-1]
        per_input = (p1 - p0) / (i1 - i0) if i1 != i0 else float("nan")
        per_output = (p1 - p0) / (o1 - o0) if abs(o1 - o0) > 0.05 else float("nan")
        print("%-6s peak grew %.1f MB: %.3f MB per MB of input; per MB of output: %s" %
              (name, p1 - p0, per_input, "%.3f MB" % per_output if per_output == per_output else "none (the output stays flat)"))
    print()
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "bin", "quirebind-merge"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench-memory"))
    ap.add_argument("--counts", default="2,10,25,50,100")
    ap.add_argument("--heavy-mb", type=float, default=8.0)
    ap.add_argument("--text-mb", type=float, default=4.0)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--xml-bomb", action="store_true")
    a = ap.parse_args()
    if not os.path.exists(a.binary):
        sys.exit("no %s: build quirebind-merge first" % a.binary)
    os.makedirs(a.work, exist_ok=True)
    counts = [int(c) for c in a.counts.split(",")]

    text = os.path.join(a.work, "text.docx")
    heavy = os.path.join(a.work, "heavy.docx")
    text_document(text, a.text_mb)
    heavy_document(heavy, a.heavy_mb)
    series("text", a.binary, text, text, counts, a.work, a.runs)
    series("heavy", a.binary, heavy, heavy, counts, a.work, a.runs)

    if a.xml_bomb:
        print("%-6s %8s %10s %10s  %s" % ("bomb", "MiB", "file KB", "peak MB", "outcome"))
        for mib in (8, 16, 32, 64):
            bomb = os.path.join(a.work, "bomb-%d.docx" % mib)
            styles_bomb(bomb, mib)
            out = os.path.join(a.work, "bomb-out.docx")
            code, peak, err = peak_run([a.binary, "-o", out, text, bomb])
            print("%-6s %8d %10.1f %10.1f  %s" % ("bomb", mib, os.path.getsize(bomb) / 1e3, peak,
                                                  "merged" if code == 0 else err.strip()[:100]))
            if os.path.exists(out):
                os.remove(out)


if __name__ == "__main__":
    main()
