#!/usr/bin/env python3
"""Checks libquirebind's interface against the record of it in libquirebind.abi.

usage: check_abi.py LIBRARY SIZES_PROGRAM RECORD [--update]

The interface is the library's SONAME, every symbol it exports (demangled) and the size and
alignment of every public type a program lays out itself (SIZES_PROGRAM prints them). A change
to any of them fails the check until either the SONAME is raised (a new ABI, whose record is then
written anew with --update) or the record is updated on purpose, with --update, for a change that
breaks no program built against the library (a new function, say).
"""
import re
import subprocess
import sys


def soname(library):
    dynamic = subprocess.run(["readelf", "-d", library], capture_output=True, text=True,
                             check=True).stdout
    found = re.search(r"\(SONAME\)\s+Library soname: \[([^]]+)\]", dynamic)
    return found.group(1) if found else ""


def exported_symbols(library):
    listing = subprocess.run(["nm", "-D", "--defined-only", "-C", library], capture_output=True,
                             text=True, check=True).stdout
    symbols = set()
    for line in listing.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] not in ("A",):
            symbols.add(parts[2].split("@")[0])
    return symbols


def interface(library, sizes_program):
    lines = ["soname " + soname(library)]
    layouts = subprocess.run([sizes_program], capture_output=True, text=True, check=True).stdout
    lines += sorted(l for l in layouts.splitlines() if l)
    lines += sorted("symbol " + s for s in exported_symbols(library))
    return lines


def main(argv):
    update = "--update" in argv
    args = [a for a in argv if a != "--update"]
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    library, sizes_program, record_path = args
    now = interface(library, sizes_program)
    if update:
        with open(record_path, "w") as record:
            record.write("\n".join(now) + "\n")
        print(f"wrote {record_path}: {len(now)} lines")
        return 0
    with open(record_path) as record:
        recorded = [l for l in record.read().splitlines() if l]
    if recorded and now and recorded[0] != now[0]:
        print(f"the SONAME changed ({recorded[0]} -> {now[0]}): a new ABI; record it with "
              f"{sys.argv[0]} {library} {sizes_program} {record_path} --update")
        return 0
    gone = [l for l in recorded if l not in set(now)]
    new = [l for l in now if l not in set(recorded)]
    if not gone and not new:
        print(f"the interface is as recorded ({len(now)} lines)")
        return 0
    print("libquirebind's interface differs from its record, " + record_path + ":")
    for line in gone:
        print("  - " + line)
    for line in new:
        print("  + " + line)
    print("A program built against the library may break. Raise QUIREBIND_SOVERSION "
          "(src/library/CMakeLists.txt) for a change that breaks it, or, for one that does not "
          "(a new function), update the record on purpose:\n  " +
          " ".join([sys.argv[0], library, sizes_program, record_path, "--update"]))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
