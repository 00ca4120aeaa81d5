#!/usr/bin/env python3
"""Time and peak memory of quirebind-merge where the work grows with the number of parts or of
documents, or with the size of a part.

usage: bench/scale.py [--binary PATH] [--work DIR]
                      [--series pictures,chapters,chain,notes,big,bookmarks,logos,picture,slots]
                      [--limit-mb MB] [--pictures 5000,10000,20000] [--copies 1,4,8]
                      [--chain 2000,20000] [--bookmarks 4000,16000] [--slots 2000]

  pictures  one later document with N distinct small pictures, merged after a one-paragraph
            master; then the same document as the master (its pictures stay as they are), for
            comparison: carrying N parts should cost about what copying them does
  chapters  100 and 400 later documents of 20 distinct pictures each
  chain     a later document whose 2,000 and 20,000 headers each relate to the next
  notes     a small later document (about 28 KB) whose one footnote holds 480,000 runs, listed
            N times after the master: the peak should not grow with N
  big       a master with one unused part that truthfully unpacks to 1.9 GiB of zeros, and a
            later document with three identical such pictures: both should be read in bounded
            pieces
  bookmarks a document of 4,000 and 16,000 bookmarks whose 40-character names share their
            first 34, merged with itself: every name collides, and renaming should cost the same
            for each (16,000 within 6 times 4,000)
  logos     1,000 documents whose header holds a logo, merged with --keep-sections: the peak
            should not grow with the number of documents
  picture   a later document with one 300 MB picture stored uncompressed: the peak should stay
            far below the picture's size
  slots     a master of N slots, each after a paragraph of its own text, with one small document
            put into each (a recipe), against the same N documents appended: the master's main
            part is read once per stretch between slots, so the first grows with N squared

Inputs are built once under --work (default build/bench/scale; the large ones take a minute and
a few MB each). Each line gives the case, the exit status, the wall and CPU time and the peak
resident memory of the run (ru_maxrss of the child). --limit-mb runs each merge under an
address-space limit (RLIMIT_AS), as a machine with that much memory would.
"""
import argparse
import os
import resource
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
DRAWING = ('xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
           'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
           'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"')
MAIN_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"
FOOTNOTES_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"


def content_types(extra=""):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Default Extension="png" ContentType="image/png"/>'
            '<Default Extension="bin" ContentType="application/octet-stream"/>'
            '<Override PartName="/word/document.xml" ContentType="%s"/>%s</Types>' % (MAIN_TYPE, extra))


PACKAGE_RELS = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                '<Relationship Id="rId1" Type="%s/officeDocument" Target="word/document.xml"/>'
                '</Relationships>' % R)


def rels(items):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s'
            '</Relationships>' % "".join('<Relationship Id="%s" Type="%s/%s" Target="%s"/>' % i for i in items))


def document(body, declarations=""):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<w:document xmlns:w="%s" xmlns:r="%s" %s><w:body>%s'
            '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr></w:body></w:document>'
            % (W, R, declarations, body))


def picture(rel_id, drawing_id):
    return ('<w:p><w:r><w:drawing><wp:inline><wp:extent cx="9525" cy="9525"/><wp:docPr id="%d" '
            'name="Picture %d"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/'
            'drawingml/2006/picture"><pic:pic><pic:nvPicPr><pic:cNvPr id="0" name="p.png"/>'
            '<pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="%s"/></pic:blipFill>'
            '<pic:spPr/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>'
            % (drawing_id, drawing_id, rel_id))


# ---------------------------------------------------------------------------------------------
# Writing ZIP files by hand, so that an entry can be a prepared deflate stream (ZIP64 left out:
# every size and offset here is below 4 GiB).

class ZipOut:
    def __init__(self, path):
        self.out = open(path, "wb")
        self.central = b""
        self.count = 0

    def add(self, name, data=None, stream=None):
        """`data`: bytes to deflate; `stream`: (compressed bytes, crc, size) already made."""
        if stream is None:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            stream = (c.compress(data) + c.flush(), zlib.crc32(data), len(data))
        stored, crc, size = stream
        name = name.encode()
        offset = self.out.tell()
        fields = ((20).to_bytes(2, "little") + (0).to_bytes(2, "little") + (8).to_bytes(2, "little") +
                  (0).to_bytes(4, "little") + crc.to_bytes(4, "little") + len(stored).to_bytes(4, "little") +
                  size.to_bytes(4, "little") + len(name).to_bytes(2, "little"))
        self.out.write(b"PK\x03\x04" + fields + (0).to_bytes(2, "little") + name)
        self.out.write(stored)
        self.central += (b"PK\x01\x02" + (20).to_bytes(2, "little") + fields + bytes(12) +
                         offset.to_bytes(4, "little") + name)
        self.count += 1

    def add_stored(self, name, pieces):
        """An entry stored without compression, its data given in pieces; the header is written
        again once its CRC and size are known."""
        name = name.encode()
        offset = self.out.tell()
        self.out.write(bytes(30) + name)
        crc = size = 0
        for piece in pieces:
            crc = zlib.crc32(piece, crc)
            size += len(piece)
            self.out.write(piece)
        end = self.out.tell()
        fields = ((20).to_bytes(2, "little") + (0).to_bytes(2, "little") + (0).to_bytes(2, "little") +
                  (0).to_bytes(4, "little") + crc.to_bytes(4, "little") + size.to_bytes(4, "little") +
                  size.to_bytes(4, "little") + len(name).to_bytes(2, "little"))
        self.out.seek(offset)
        self.out.write(b"PK\x03\x04" + fields + (0).to_bytes(2, "little"))
        self.out.seek(end)
        self.central += (b"PK\x01\x02" + (20).to_bytes(2, "little") + fields + bytes(12) +
                         offset.to_bytes(4, "little") + name)
        self.count += 1

    def close(self):
        start = self.out.tell()
        self.out.write(self.central)
        self.out.write(b"PK\x05\x06" + bytes(4) + self.count.to_bytes(2, "little") * 2 +
                       len(self.central).to_bytes(4, "little") + start.to_bytes(4, "little") + bytes(2))
        self.out.close()


def zeros_stream(mib):
    """A deflate stream of `mib` MiB of zeros, made from one compressed MiB repeated, with its
    true CRC and size: an honest entry of that size, built without holding it."""
    chunk = bytes(1 << 20)

    def piece(data, final):
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush(zlib.Z_FINISH if final else zlib.Z_FULL_FLUSH)

    compressed = piece(chunk, False) * (mib - 1) + piece(chunk, True)
    crc = 0
    for _ in range(mib):
        crc = zlib.crc32(chunk, crc)
    return compressed, crc, mib << 20


def simple(path, text="master"):
    z = ZipOut(path)
    z.add("[Content_Types].xml", content_types().encode())
    z.add("_rels/.rels", PACKAGE_RELS.encode())
    z.add("word/document.xml", document('<w:p><w:r><w:t>%s</w:t></w:r></w:p>' % text).encode())
    z.close()


def pictures_document(path, count):
    z = ZipOut(path)
    z.add("[Content_Types].xml", content_types().encode())
    z.add("_rels/.rels", PACKAGE_RELS.encode())
    body = "".join(picture("rId%d" % (i + 10), i + 1) for i in range(count))
    z.add("word/document.xml", document(body, DRAWING).encode())
    z.add("word/_rels/document.xml.rels",
          rels([("rId%d" % (i + 10), R, "image", "media/image%d.png" % (i + 1)) for i in range(count)]).encode())
    for i in range(count):
        # Distinct small pictures: a PNG signature and bytes of its own.
        z.add("word/media/image%d.png" % (i + 1), b"\x89PNG\r\n\x1a\n" + i.to_bytes(4, "big") + os.urandom(56))
    z.close()


def notes_document(path, runs):
    z = ZipOut(path)
    z.add("[Content_Types].xml",
          content_types('<Override PartName="/word/footnotes.xml" ContentType="%s"/>' % FOOTNOTES_TYPE).encode())
    z.add("_rels/.rels", PACKAGE_RELS.encode())
    z.add("word/document.xml", document('<w:p><w:r><w:t>x</w:t></w:r><w:r><w:footnoteReference w:id="1"/>'
                                        '</w:r></w:p>').encode())
    z.add("word/_rels/document.xml.rels", rels([("rId2", R, "footnotes", "footnotes.xml")]).encode())
    note = "<w:r><w:t>n</w:t></w:r>" * runs
    z.add("word/footnotes.xml", ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                                 '<w:footnotes xmlns:w="%s"><w:footnote w:type="separator" w:id="-1"><w:p><w:r>'
                                 '<w:separator/></w:r></w:p></w:footnote><w:footnote w:type="continuationSeparator"'
                                 ' w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>'
                                 '<w:footnote w:id="1"><w:p>%s</w:p></w:footnote></w:footnotes>' % (W, note)).encode())
    z.close()


def chain_document(path, count):
    """Headers each relating to the next; the body's section break names the first."""
    header_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"
    z = ZipOut(path)
    z.add("[Content_Types].xml", content_types("".join(
        '<Override PartName="/word/header%d.xml" ContentType="%s"/>' % (i, header_type)
        for i in range(count))).encode())
    z.add("_rels/.rels", PACKAGE_RELS.encode())
    z.add("word/document.xml", document('<w:p><w:pPr><w:sectPr><w:headerReference w:type="default" '
                                        'r:id="rId3"/></w:sectPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p>').encode())
    z.add("word/_rels/document.xml.rels", rels([("rId3", R, "header", "header0.xml")]).encode())
    for i in range(count):
        link = ('<w:p><w:hyperlink r:id="rId1"><w:r><w:t>next</w:t></w:r></w:hyperlink></w:p>'
                if i + 1 < count else "")
        z.add("word/header%d.xml" % i, ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                                        '<w:hdr xmlns:w="%s" xmlns:r="%s"><w:p><w:r><w:t>h%d</w:t></w:r></w:p>%s'
                                        '</w:hdr>' % (W, R, i, link)).encode())
        if i + 1 < count:
            z.add("word/_rels/header%d.xml.rels" % i,
                  rels([("rId1", R, "header", "header%d.xml" % (i + 1))]).encode())
    z.close()


def bookmarks_document(path, count):
    """`count` bookmarks of 40 characters that differ only in their last six."""
    z = ZipOut(path)
    z.add("[Content_Types].xml", content_types().encode())
    z.add("_rels/.rels", PACKAGE_RELS.encode())
    body = "".join('<w:p><w:bookmarkStart w:id="%d" w:name="_Toc_shared_prefix_of_thirty_four_%06d"/>'
                   '<w:r><w:t>b</w:t></w:r><w:bookmarkEnd w:id="%d"/></w:p>' % (i, i, i)
                   for i in range(count))
    z.add("word/document.xml", document(body).encode())
    z.close()


def logo_document(path, index):
    """A page set-up of its own whose default header shows a logo."""
    header_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"
    z = ZipOut(path)
    z.add("[Content_Types].xml", content_types(
        '<Override PartName="/word/header1.xml" ContentType="%s"/>' % header_type).encode())
    z.add("_rels/.rels", PACKAGE_RELS.encode())
    z.add("word/document.xml", (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<w:document xmlns:w="%s" xmlns:r="%s"><w:body><w:p><w:r><w:t>chapter %d</w:t></w:r></w:p>'
        '<w:sectPr><w:headerReference w:type="default" r:id="rId3"/><w:pgSz w:w="11906" w:h="16838"/>'
        '</w:sectPr></w:body></w:document>' % (W, R, index)).encode())
    z.add("word/_rels/document.xml.rels", rels([("rId3", R, "header", "header1.xml")]).encode())
    z.add("word/header1.xml", ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                               '<w:hdr xmlns:w="%s" xmlns:r="%s" %s>%s</w:hdr>'
                               % (W, R, DRAWING, picture("rId1", 1))).encode())
    z.add("word/_rels/header1.xml.rels", rels([("rId1", R, "image", "media/logo.png")]).encode())
    # The same logo in every document: stored once in the output.
    z.add("word/media/logo.png", b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 8)
    z.close()


def slots_master(path, count):
    """`count` slots {{s1}}, {{s2}}, ..., each after a paragraph of the master's own text."""
    body = "".join('<w:p><w:r><w:t>Section %d of the master, before its slot.</w:t></w:r></w:p>'
                   '<w:p><w:r><w:t>{{s%d}}</w:t></w:r></w:p>' % (i, i) for i in range(1, count + 1))
    z = ZipOut(path)
    z.add("[Content_Types].xml", content_types().encode())
    z.add("_rels/.rels", PACKAGE_RELS.encode())
    z.add("word/document.xml", document(body).encode())
    z.close()


def slots_recipe(path, master, later, count, into):
    """A recipe of `master` and `count` times `later`, each into its slot when `into`."""
    with open(path, "w") as f:
        f.write("documents:\n  - %s\n" % os.path.basename(master))
        for i in range(1, count + 1):
            if into:
                f.write("  - path: %s\n    into: s%d\n" % (os.path.basename(later), i))
            else:
                f.write("  - %s\n" % os.path.basename(later))


def stored_picture_document(path, mib):
    """One picture of `mib` MiB of random bytes, stored without compression (as a JPEG would
    be), written to the ZIP entry in pieces."""
    z = ZipOut(path)
    z.add("[Content_Types].xml", content_types().encode())
    z.add("_rels/.rels", PACKAGE_RELS.encode())
    z.add("word/document.xml", document(picture("rId10", 1), DRAWING).encode())
    z.add("word/_rels/document.xml.rels", rels([("rId10", R, "image", "media/big.png")]).encode())
    z.add_stored("word/media/big.png", (os.urandom(1 << 20) for _ in range(mib)))
    z.close()


def big_master(path, stream):
    z = ZipOut(path)
    z.add("[Content_Types].xml", content_types().encode())
    z.add("_rels/.rels", PACKAGE_RELS.encode())
    z.add("word/document.xml", document('<w:p><w:r><w:t>master</w:t></w:r></w:p>').encode())
    z.add("word/unused.bin", stream=stream)
    z.close()


def big_pictures(path, stream, copies):
    z = ZipOut(path)
    z.add("[Content_Types].xml", content_types().encode())
    z.add("_rels/.rels", PACKAGE_RELS.encode())
    body = "".join(picture("rId%d" % (i + 10), i + 1) for i in range(copies))
    z.add("word/document.xml", document(body, DRAWING).encode())
    z.add("word/_rels/document.xml.rels",
          rels([("rId%d" % (i + 10), R, "image", "media/big%d.png" % (i + 1)) for i in range(copies)]).encode())
    for i in range(copies):
        z.add("word/media/big%d.png" % (i + 1), stream=stream)
    z.close()


# ---------------------------------------------------------------------------------------------

def run(binary, inputs, out, limit_mb, options=()):
    def limit():
        if limit_mb:
            resource.setrlimit(resource.RLIMIT_AS, (limit_mb << 20, limit_mb << 20))

    start = time.monotonic()
    proc = subprocess.Popen([binary] + list(options) + ["-o", out] + inputs, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, preexec_fn=limit)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace").strip()
    proc.stderr.close()
    peak = usage.ru_maxrss / (1024 * 1024 if sys.platform == "darwin" else 1024)
    code = os.waitstatus_to_exitcode(status)
    return code, seconds, usage.ru_utime + usage.ru_stime, peak, err


def report(name, result):
    code, seconds, cpu, peak, err = result
    line = "%-44s exit %-3d %8.2f s %8.2f s %8.0f MB" % (name, code, seconds, cpu, peak)
    if code != 0:
        line += "   " + err[:100]
    print(line, flush=True)


def build(path, maker, *args, quiet=False):
    if not os.path.exists(path):
        if not quiet:
            print("building %s" % os.path.relpath(path), file=sys.stderr, flush=True)
        maker(path + ".tmp", *args)
        os.replace(path + ".tmp", path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bin", "quirebind-merge"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench", "scale"))
    parser.add_argument("--series", default="pictures,chapters,chain,notes,big,bookmarks,logos,picture,slots")
    parser.add_argument("--pictures", default="5000,10000,20000")
    parser.add_argument("--copies", default="1,4,8")
    parser.add_argument("--chain", default="2000,20000")
    parser.add_argument("--bookmarks", default="4000,16000")
    parser.add_argument("--slots", default="2000")
    parser.add_argument("--limit-mb", type=int, default=0)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    out = os.path.join(args.work, "out.docx")
    series = args.series.split(",")
    master = build(os.path.join(args.work, "master.docx"), simple)
    tail = build(os.path.join(args.work, "tail.docx"), simple, "tail")
    # CPU time (user and system) beside the wall time: on a shared machine it varies less.
    print("%-44s %-8s %10s %10s %11s" % ("case", "status", "wall", "CPU", "peak RSS"))

    if "pictures" in series:
        for n in (int(x) for x in args.pictures.split(",")):
            doc = build(os.path.join(args.work, "pictures-%d.docx" % n), pictures_document, n)
            report("%d pictures in a later document" % n, run(args.binary, [master, doc], out, args.limit_mb))
            report("%d pictures, the same document as master" % n,
                   run(args.binary, [doc, tail], out, args.limit_mb))

    if "chapters" in series:
        chapters = [build(os.path.join(args.work, "chapter-%03d.docx" % i), pictures_document, 20, quiet=i > 0)
                    for i in range(400)]
        for n in (100, 400):
            report("%d chapters of 20 pictures" % n, run(args.binary, [master] + chapters[:n], out, args.limit_mb))

    if "chain" in series:
        for n in (int(x) for x in args.chain.split(",")):
            doc = build(os.path.join(args.work, "chain-%d.docx" % n), chain_document, n)
            report("a chain of {:,} headers".format(n), run(args.binary, [master, doc], out, args.limit_mb))

    if "notes" in series:
        doc = build(os.path.join(args.work, "footnote-480k-runs.docx"), notes_document, 480000)
        for copies in (int(x) for x in args.copies.split(",")):
            report("footnote of 480,000 runs x %d" % copies,
                   run(args.binary, [master] + [doc] * copies, out, args.limit_mb))

    if "big" in series:
        big = os.path.join(args.work, "master-unused-1.9GiB.docx")
        three = os.path.join(args.work, "three-pictures-1.9GiB.docx")
        if not os.path.exists(big) or not os.path.exists(three):
            print("building the 1.9 GiB entries", file=sys.stderr, flush=True)
            stream = zeros_stream(1946)  # 1.9 GiB
            build(big, big_master, stream)
            build(three, big_pictures, stream, 3)
        report("master with an unused 1.9 GiB part", run(args.binary, [big, tail], out, args.limit_mb))
        report("three identical 1.9 GiB pictures", run(args.binary, [master, three], out, args.limit_mb))

    if "bookmarks" in series:
        for n in (int(x) for x in args.bookmarks.split(",")):
            doc = build(os.path.join(args.work, "bookmarks-%d.docx" % n), bookmarks_document, n)
            report("{:,} bookmarks, merged with itself".format(n),
                   run(args.binary, [doc, doc], out, args.limit_mb))

    if "logos" in series:
        logos = [build(os.path.join(args.work, "logo-%04d.docx" % i), logo_document, i, quiet=i > 0)
                 for i in range(1000)]
        report("1,000 logo documents, --keep-sections",
               run(args.binary, logos, out, args.limit_mb, ["--keep-sections"]))

    if "picture" in series:
        doc = build(os.path.join(args.work, "picture-300MB-stored.docx"), stored_picture_document, 300)
        report("one 300 MB stored picture in a later document",
               run(args.binary, [master, doc], out, args.limit_mb))

    if "slots" in series:
        for n in (int(x) for x in args.slots.split(",")):
            slotted = build(os.path.join(args.work, "slots-%d.docx" % n), slots_master, n)
            for into in (True, False):
                recipe = os.path.join(args.work, "slots-%d-%s.yaml" % (n, "into" if into else "appended"))
                slots_recipe(recipe, slotted, tail, n, into)
                name = "{:,} documents {}".format(n, "into {:,} slots".format(n) if into else "appended")
                report(name, run(args.binary, [], out, args.limit_mb, ["--recipe", recipe]))
    if os.path.exists(out):
        os.remove(out)


if __name__ == "__main__":
    main()
