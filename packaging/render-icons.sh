#!/usr/bin/env bash
# Renders the committed icon images from packaging/icons/org.quirebind.Quirebind.svg: the PNGs
# installed under share/icons/hicolor and the macOS bundle's .icns. Run it after editing the SVG
# and commit what it writes; the build itself only copies these files.
# Needs rsvg-convert (Debian: librsvg2-bin, Homebrew: librsvg) and python3.
set -euo pipefail
cd "$(dirname "$0")/icons"
name=org.quirebind.Quirebind
command -v rsvg-convert >/dev/null || { echo "render-icons.sh: rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }
for size in 48 128 256; do
    mkdir -p "$size"
    rsvg-convert -w "$size" -h "$size" "$name.svg" -o "$size/$name.png"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=()
for size in 16 32 64 128 256 512 1024; do
    rsvg-convert -w "$size" -h "$size" "$name.svg" -o "$work/$size.png"
    args+=("$size=$work/$size.png")
done
python3 ../make_icns.py "$name.icns" "${args[@]}"
