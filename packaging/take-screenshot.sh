#!/usr/bin/env bash
# Takes the screenshot of the window that the AppStream metainfo shows, on a virtual X server
# (Xvfb), with the build's window_screenshot, into packaging/screenshots/quirebind.png. Run it
# after the window's look changes and commit the image (publish it under the home page too, at
# screenshots/quirebind.png). Needs Xvfb (Debian: xvfb) and a build of the window.
# usage: packaging/take-screenshot.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/bin/window_screenshot
[ -x "$program" ] || { echo "take-screenshot.sh: $program is missing (make build)" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "take-screenshot.sh: Xvfb is missing (xvfb)" >&2; exit 1; }

work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; exit 1; }

# A thesis as a user would list it: the front matter, the master, first; the chapters in order.
folder=/home/ana/Thesis
mkdir -p "$root/packaging/screenshots"
DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb "$program" \
    "$root/packaging/screenshots/quirebind.png" 2 \
    "$folder/Front matter.docx" \
    "$folder/chapters/1 Introduction.docx" \
    "$folder/chapters/2 Background.docx" \
    "$folder/chapters/3 Method.docx" \
    "$folder/chapters/4 Results.docx" \
    "$folder/chapters/5 Discussion.docx" \
    "$folder/chapters/6 Conclusion.docx" \
    "$folder/Appendix A.docx" \
    "$folder/Appendix B.docx"
echo "take-screenshot.sh: wrote packaging/screenshots/quirebind.png"
