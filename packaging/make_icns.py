#!/usr/bin/env python3
"""Writes a macOS .icns file from PNG images, one per size.

usage: make_icns.py OUT.icns SIZE=FILE.png...

An .icns file is the magic 'icns', the file's length, then one element per image: a four-letter
type, the element's length and the PNG bytes. macOS 10.7 and later read PNG data in every type
used here, so iconutil (macOS only) is not needed to build the bundle's icon on another system.
"""
import struct
import sys

# Pixel size -> the element types that hold an image of that size (the @2x types reuse the
# image of twice the point size).
TYPES_BY_SIZE = {
    16: ["icp4"],
    32: ["icp5", "ic11"],
    64: ["icp6", "ic12"],
    128: ["ic07"],
    256: ["ic08", "ic13"],
    512: ["ic09", "ic14"],
    1024: ["ic10"],
}
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__.strip().splitlines()[2])
    out = argv[1]
    elements = []
    for arg in argv[2:]:
        size_text, _, path = arg.partition("=")
        size = int(size_text)
        if size not in TYPES_BY_SIZE:
            sys.exit(f"make_icns.py: no .icns type holds a {size} px image")
        with open(path, "rb") as f:
            data = f.read()
        if not data.startswith(PNG_MAGIC):
            sys.exit(f"make_icns.py: {path} is not a PNG image")
        width, height = struct.unpack(">II", data[16:24])
        if (width, height) != (size, size):
            sys.exit(f"make_icns.py: {path} is {width}x{height}, not {size}x{size}")
        for kind in TYPES_BY_SIZE[size]:
            elements.append(kind.encode("ascii") + struct.pack(">I", 8 + len(data)) + data)
    body = b"".join(elements)
    with open(out, "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)


if __name__ == "__main__":
    main(sys.argv)
