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
from io import BytesIO


def unpacked_size(path):
    try:
        with zipfile.ZipFile(path) as archive:
            return sum(info.file_size for info in archive.infolist())
    except (zipfile.BadZipFile, OSError, ValueError):
        return path.stat().st_size


W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
OFFICE_REL = "http://schemas.microsoft.com/office/2006/relationships/"
PKG_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"


def rels(*entries):
    body = "".join(
        f'<Relationship Id="{rid}" Type="{kind}" Target="{target}"/>'
        for rid, kind, target in entries
    )
    return f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG_RELS}">{body}</Relationships>'


def macro_document():
    """A macro-enabled template whose VBA project relates to parts the document itself uses
    (its styles, its picture, its main part), with project relationships from the settings and
    a header too, and a body that links to the project and shows it as a picture: the shapes
    the merge must leave out without taking the shared parts along."""
    png = b"\x89PNG\r\n\x1a\n" + b"\x42" * 64
    types = (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Default Extension="png" ContentType="image/png"/>'
        '<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>'
        '<Override PartName="/word/document.xml" '
        'ContentType="application/vnd.ms-word.template.macroEnabledTemplate.main+xml"/>'
        '<Override PartName="/word/styles.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>'
        '<Override PartName="/word/settings.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>'
        '<Override PartName="/word/header1.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>'
        '<Override PartName="/word/vbaData.xml" ContentType="application/vnd.ms-word.vbaData+xml"/>'
        "</Types>"
    )
    picture = (
        '<w:p><w:r><w:drawing><wp:inline><wp:extent cx="9525" cy="9525"/>'
        '<wp:docPr id="1" name="P"/><a:graphic><a:graphicData '
        'uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr>'
        '<pic:cNvPr id="0" name="p.png"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>'
        '<a:blip r:embed="{}"/></pic:blipFill><pic:spPr/></pic:pic></a:graphicData>'
        "</a:graphic></wp:inline></w:drawing></w:r></w:p>"
    )
    document = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{W}" '
        f'xmlns:r="{R}" '
        'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
        'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>'
        '<w:p><w:pPr><w:pStyle w:val="Macro"/></w:pPr><w:r><w:t>macro text</w:t></w:r></w:p>'
        '<w:p><w:hyperlink r:id="rId20"><w:r><w:t>run it</w:t></w:r></w:hyperlink></w:p>'
        + picture.format("rId5")
        + picture.format("rId21")
        + '<w:sectPr><w:headerReference w:type="default" r:id="rId8"/>'
        '<w:pgSz w:w="12240" w:h="15840"/></w:sectPr></w:body></w:document>'
    )
    styles = (
        f'<?xml version="1.0" encoding="UTF-8"?><w:styles xmlns:w="{W}">'
        '<w:style w:type="paragraph" w:styleId="Macro"><w:name w:val="Macro"/></w:style>'
        "</w:styles>"
    )
    out = BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types)
        z.writestr("_rels/.rels", rels(("rId1", REL + "officeDocument", "word/document.xml")))
        z.writestr("word/document.xml", document)
        z.writestr(
            "word/_rels/document.xml.rels",
            rels(
                ("rId1", REL + "styles", "styles.xml"),
                ("rId5", REL + "image", "media/image1.png"),
                ("rId7", REL + "settings", "settings.xml"),
                ("rId8", REL + "header", "header1.xml"),
                ("rId9", OFFICE_REL + "vbaProject", "vbaProject.bin"),
                ("rId20", REL + "hyperlink", "vbaProject.bin"),
                ("rId21", REL + "image", "vbaProject.bin"),
            ),
        )
        z.writestr("word/styles.xml", styles)
        z.writestr("word/media/image1.png", png)
        z.writestr("word/settings.xml", f'<w:settings xmlns:w="{W}"><w:zoom w:percent="100"/></w:settings>')
        z.writestr("word/_rels/settings.xml.rels", rels(("rId1", OFFICE_REL + "vbaProject", "vbaProject.bin")))
        z.writestr(
            "word/header1.xml",
            f'<w:hdr xmlns:w="{W}"><w:p><w:r><w:t>head</w:t></w:r></w:p></w:hdr>',
        )
        z.writestr("word/_rels/header1.xml.rels", rels(("rId1", OFFICE_REL + "vbaProject", "vbaProject.bin")))
        z.writestr("word/vbaProject.bin", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1macro bytes")
        z.writestr(
            "word/_rels/vbaProject.bin.rels",
            rels(
                ("rId1", OFFICE_REL + "wordVbaData", "vbaData.xml"),
                ("rId2", REL + "styles", "styles.xml"),
                ("rId3", REL + "image", "media/image1.png"),
                ("rId4", REL + "officeDocument", "document.xml"),
            ),
        )
        z.writestr(
            "word/vbaData.xml",
            '<wne:vbaSuppData xmlns:wne="http://schemas.microsoft.com/office/word/2006/wordml"/>',
        )
    return out.getvalue()


def made_seeds(one, pair):
    """Inputs made here rather than found: each as it is, and in pairs with itself."""
    for name, data in (("macro-document-with-shared-parts", macro_document()),):
        (one / f"made-{name}").write_bytes(data)
        (pair / f"made-{name}+itself").write_bytes(struct.pack("<I", len(data)) + data + data)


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
    made_seeds(one, pair)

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
