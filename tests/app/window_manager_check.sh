#!/usr/bin/env bash
# The window during a 1,000-document merge on a real X server (Xvfb) with a window manager
# (openbox), driven as a user would with xdotool: the list is filled through ADD FOLDER, the
# merge started through MERGE INTO MASTER DOCUMENT and the save dialog. While it merges, the
# window is resized, clicked, typed at and asked to close. Checked: the resized window is painted
# at its new size during the merge, it answers the window manager (never "Not Responding"), the
# clicks, keys and the close request are dropped, and the merge ends with "Done" as before.
# Screenshots of each step are left in OUT_DIR. Where to click and look comes from the window
# itself (QUIREBIND_GEOMETRY_FILE), so other fonts, which size its buttons otherwise, change nothing.
# usage: window_manager_check.sh PROGRAM OUT_DIR   (exit 77: a tool is missing)
set -euo pipefail
program=$1
out_dir=$2

for tool in Xvfb openbox xdotool xprop xwininfo import convert python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
mkdir -p "$out_dir"
rm -f "$out_dir"/*.png
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "window-manager check: $*" >&2
    exit 1
}
note() { echo "window-manager check: $*"; }

# 1,000 copies of one document of 24,000 paragraphs: a merge of several seconds (about 10 s of
# processor time here), long enough for the window manager to give up on a window that does not
# answer.
mkdir "$work/chapters"
python3 - "$work/chapters" <<'PY'
import shutil, sys, zipfile
folder = sys.argv[1]
w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
paragraph = ("<w:p><w:r><w:t>The chapter goes on with a line of ordinary text, long enough "
             "to fill most of the width of a page.</w:t></w:r></w:p>")
parts = {
    "[Content_Types].xml":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/word/document.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    "_rels/.rels":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/officeDocument" Target="word/document.xml"/></Relationships>',
    "word/document.xml":
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{w}">'
        f'<w:body>{paragraph * 24000}<w:sectPr/></w:body></w:document>',
}
first = f"{folder}/chapter 1.docx"
with zipfile.ZipFile(first, "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)
for i in range(2, 1001):
    shutil.copyfile(first, f"{folder}/chapter {i}.docx")
PY

# A display of its own, numbered by the server.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"
openbox --config-file /etc/xdg/openbox/rc.xml >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1
report=$work/geometry
QUIREBIND_GEOMETRY_FILE=$report QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")

shot() { import -window root "$out_dir/$1.png"; }
# The colour at X,Y of a screenshot, as RRGGBB.
pixel() { convert "$out_dir/$1.png" -crop "1x1+$2+$3" -format '%[hex:p{0,0}]' info: | cut -c1-6; }
# How many colours the strip of a list row at Y holds: 1 for an empty row, more with text.
row_colours() { convert "$out_dir/$1.png" -crop "300x16+$2+$(($3 - 8))" -format '%k' info:; }
# Waits up to $2 seconds for a visible window named $1 (a regular expression); prints its id.
wait_window() {
    local id=""
    for _ in $(seq $(($2 * 10))); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
        [ -n "$id" ] && break
        sleep 0.1
    done
    echo "$id"
}
shown() { [ -n "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ]; }
geometry() { # x y width height of the window's client area on the screen
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}
# The window's report of where its widgets are: NAME X Y WIDTH HEIGHT within the window, for
# each named widget and the list's first rows (row0, row1, ...), after a line "window W H".
# Waits up to 10 s for the report of the window at WIDTH x HEIGHT, with at least ROWS rows.
wait_report() {
    for _ in $(seq 100); do
        [ "$(awk '$1 == "window" {print $2 "x" $3}' "$report" 2>/dev/null)" = "$1x$2" ] &&
            { [ "$3" -eq 0 ] || grep -q "^row$(($3 - 1)) " "$report"; } && return 0
        sleep 0.1
    done
    fail "the window did not report its layout at $1x$2 with $3 rows: $(cat "$report" 2>/dev/null)"
}
# Where $1 is on the screen: LEFT TOP WIDTH HEIGHT.
place() {
    local found
    found=$(awk -v name="$1" -v x="$x" -v y="$y" \
        '$1 == name {print x + $2, y + $3, $4, $5}' "$report")
    [ -n "$found" ] || fail "the window reports no $1"
    echo "$found"
}
# A point in $1: $2 pixels from its left edge (its middle when "mid"; from its right edge when
# negative), in its vertical middle.
point() {
    local left top w h
    read -r left top w h < <(place "$1")
    case "$2" in
    mid) echo $((left + w / 2)) $((top + h / 2)) ;;
    -*) echo $((left + w + $2)) $((top + h / 2)) ;;
    *) echo $((left + $2)) $((top + h / 2)) ;;
    esac
}
click() { xdotool mousemove --sync $(point "$1" "${2:-mid}") click 1; }

window=$(wait_window '^Quirebind$' 60)
[ -n "$window" ] || fail "the window did not appear"
read -r x y width height < <(geometry "$window")
note "window $window at ${x},${y}, ${width}x${height}"
wait_report "$width" "$height" 0
note "ADD FOLDER at $(place btn_add_folder), MERGE at $(place btn_merge)"

# ADD FOLDER: the chooser takes a typed path.
click btn_add_folder
chooser=$(wait_window '^Find Directory$' 20)
[ -n "$chooser" ] || fail "ADD FOLDER opened no folder chooser"
# Typed only once the dialog has the keyboard, or its first letters would go elsewhere.
sleep 0.5
xdotool windowfocus --sync "$chooser"
xdotool type --delay 5 "$work/chapters"
xdotool key Return
wait_report "$width" "$height" 3
for _ in $(seq 20); do
    sleep 0.5
    shot 1-list
    [ "$(row_colours 1-list $(point row0 4))" -gt 1 ] && break
done
[ "$(row_colours 1-list $(point row0 4))" -gt 1 ] || fail "the list is empty"

# The first entry selected; then MERGE and the save dialog.
click row0 130
sleep 0.5
shot 2-selected
selection=$(pixel 2-selected $(point row0 -40))
[ "$selection" = 007AFF ] || fail "the first entry is not selected (colour $selection)"
click btn_merge
save=$(wait_window '^Save As$' 20)
[ -n "$save" ] || fail "MERGE opened no save dialog"
output=$work/Merged.docx
sleep 0.5
xdotool windowfocus --sync "$save"
xdotool type --delay 5 "$output"
xdotool key Return
for _ in $(seq 50); do
    shown '^Save As$' || break
    sleep 0.1
done
started=$(date +%s.%N)
still_merging() { ! shown '^Done$' && ! shown '^Error$'; }
# openbox pings a window it is asked to close, and calls it "Not Responding" after a few seconds
# without an answer (then offers to force-quit it).
not_responding() {
    case "$(xprop -id "$window" _NET_WM_VISIBLE_NAME 2>/dev/null)" in
    *"Not Responding"*) return 0 ;;
    esac
    return 1
}

# In the middle of the merge: Alt+F4 (openbox closes the window and pings it), then a resize.
sleep 0.3
shot 3-merging
still_merging || fail "the merge was over at once; nothing was checked during it"
xdotool key alt+F4
closed_at=$(date +%s%N)
sleep 0.2
xdotool windowsize "$window" 780 720
sleep 1.5
shot 4-resized-while-merging
still_merging || fail "the merge ended before the resized window could be checked"
read -r x y width height < <(geometry "$window")
[ "$width" = 780 ] && [ "$height" = 720 ] || fail "the window manager did not resize the window"
wait_report 780 720 3
# Painted at the new size: the merge button where the layout now puts it (left of its text), the
# new area in the window's colour (unpainted, it would stay white).
button=$(pixel 4-resized-while-merging $(point btn_merge 10))
background=$(pixel 4-resized-while-merging $((x + width - 10)) $((y + 300)))
note "during the merge, after the resize: merge button $button, new area $background"
[ "$button" = 28A745 ] || fail "the resized window is not painted during the merge (button: $button)"
[ "$background" = 1E1E1E ] || fail "the area the resize added is not painted (colour $background)"

# Clicks and keys, none of which may act: the third entry, Down Down End, CLEAR ALL, MERGE again.
click row2 130
xdotool key Down Down End
click btn_clear
click btn_merge

# Answering the ping to the end: checked twice a second until the merge is over. openbox gives
# up on a window about 2.5 s after a close request it does not answer; the merge must outlast
# that by some margin, or the check proves nothing.
checks=0
while still_merging; do
    not_responding && { shot 5-not-responding; fail "the window manager calls the window not responding"; }
    checks=$((checks + 1))
    [ "$checks" -eq 4 ] && shot 5-input-while-merging
    [ "$checks" -gt 1200 ] && fail "the merge has not ended after 10 minutes"
    sleep 0.5
done
answered_ms=$((($(date +%s%N) - closed_at) / 1000000))
[ "$answered_ms" -ge 4000 ] || fail "the merge ended ${answered_ms} ms after the close request; too soon to tell whether the window answers the window manager (make the documents longer)"
note "answered the window manager for ${answered_ms} ms after the close request, to the end of the merge"

# Done, as before.
done_box=$(wait_window '^Done$' 5)
[ -n "$done_box" ] || { shot 6-no-done; fail "no Done box: $(cat "$work/program.log")"; }
ended=$(date +%s.%N)
shot 6-done
[ -s "$output" ] || fail "the merged document was not written"
note "merged $(python3 -c "import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).getinfo('word/document.xml').file_size)" "$output") bytes of body XML; Done after $(python3 -c "print(f'{$ended - $started:.1f}')") s"
xdotool key Return
sleep 1
shot 7-after
kill -0 "$program_pid" 2>/dev/null || fail "the program ended: the close request was taken"
shown '^Quirebind$' || fail "the window is gone: the close request was taken"
shown '^Save As$' && fail "a second merge started: the click on MERGE was taken"
first=$(pixel 7-after $(point row0 -40))
third=$(pixel 7-after $(point row2 -40))
entry=$(row_colours 7-after $(point row1 4))
[ "$first" = 007AFF ] || fail "the first entry lost its selection (a click or key was taken): $first"
[ "$third" != 007AFF ] || fail "the third entry was selected by a click during the merge"
[ "$entry" -gt 1 ] || fail "the list was cleared during the merge"
note "after Done: the first entry still selected, the list whole, the window open"
