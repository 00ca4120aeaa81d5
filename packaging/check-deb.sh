#!/usr/bin/env bash
# Checks the .deb that `make package` built, as a user would get it: Debian's policy checker
# (lintian) finds no error and no warning in it, its dependencies were computed, it holds what it
# should, its desktop files pass the validators, and the command it carries, unpacked into a
# throwaway folder, merges two documents of the shared corpus.
# usage: packaging/check-deb.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Absolute, so that apt takes the .deb for a file and not a package name.
build=$(cd "${1:-$root/build}" && pwd)
app_id=org.quirebind.Quirebind

fail() {
    echo "check-deb: $*" >&2
    exit 1
}

shopt -s nullglob
debs=("$build"/quirebind_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one quirebind_*.deb in $build, found ${#debs[@]} (run make package)"
deb=${debs[0]}
echo "check-deb: $deb"

# Errors and warnings fail; the informational tags are shown. (As root, lintian also says that
# it should not run as root.)
lintian --display-info --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"
echo "check-deb: lintian finds no error and no warning"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libzip4 libdeflate0 libxml2 libyaml-cpp0.7 libc6; do
    grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Installs on a clean system: apt, told that nothing at all is installed, finds every package
# the .deb needs in the configured archives (on Debian 12, bookworm's).
: >"$work/empty-status"
apt-get --simulate --quiet=2 -o Dir::State::status="$work/empty-status" install "$deb" \
    >"$work/simulated-install.log" 2>&1 ||
    { cat "$work/simulated-install.log" >&2; fail "apt cannot install the package on an empty system"; }
grep -q '^Inst quirebind ' "$work/simulated-install.log" ||
    fail "apt's simulated install on an empty system leaves the package out"
echo "check-deb: on an empty system apt would install it with $(grep -c '^Inst ' "$work/simulated-install.log") packages"
unpacked=$work/root
mkdir "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
expected=(
    usr/bin/quirebind
    usr/bin/quirebind-merge
    usr/share/applications/$app_id.desktop
    usr/share/metainfo/$app_id.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/$app_id.svg
    usr/share/icons/hicolor/48x48/apps/$app_id.png
    usr/share/icons/hicolor/128x128/apps/$app_id.png
    usr/share/icons/hicolor/256x256/apps/$app_id.png
    usr/share/man/man1/quirebind-merge.1.gz
    usr/share/man/man1/quirebind.1.gz
    usr/share/doc/quirebind/copyright
    usr/share/doc/quirebind/changelog.gz
)
for path in "${expected[@]}"; do
    [ -s "$unpacked/$path" ] || fail "the package lacks /$path"
done
for program in quirebind quirebind-merge; do
    [ -x "$unpacked/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done

desktop-file-validate "$unpacked/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/$app_id.metainfo.xml"

merge=$unpacked/usr/bin/quirebind-merge
# The programs' private libquirebind is in the package, found through their run path.
ls "$unpacked"/usr/lib/*/quirebind/libquirebind.so.* >/dev/null 2>&1 ||
    fail "the package lacks /usr/lib/<multiarch>/quirebind/libquirebind.so.*"
"$merge" --version

# The Python module's package: what it depends on, what it holds, and the module unpacked beside
# the programs' package, importing and merging.
pydebs=("$build"/python3-quirebind_*.deb)
if [ ${#pydebs[@]} -gt 0 ]; then
    [ ${#pydebs[@]} -eq 1 ] || fail "expected one python3-quirebind_*.deb in $build"
    pydeb=${pydebs[0]}
    echo "check-deb: $pydeb"
    lintian --display-info --fail-on error,warning "$pydeb" ||
        fail "lintian reports errors or warnings in $pydeb"
    pydepends=$(dpkg-deb -f "$pydeb" Depends)
    grep -q "quirebind (= $(dpkg-deb -f "$deb" Version))" <<<"$pydepends" ||
        fail "python3-quirebind does not depend on this quirebind: $pydepends"
    dpkg-deb -x "$pydeb" "$unpacked"
    module=$(find "$unpacked/usr/lib/python3/dist-packages" -name 'quirebind.cpython-*.so')
    [ -n "$module" ] || fail "python3-quirebind lacks the module"
    [ -s "$(dirname "$module")/quirebind.pyi" ] || fail "python3-quirebind lacks quirebind.pyi"
    PYTHONPATH=$(dirname "$module") /usr/bin/python3 -c 'import quirebind; print("check-deb: the module", quirebind.__version__, "imports")'
fi

corpus=$root/../shared/corpus
first=$corpus/pandoc__image.docx
second=$corpus/mammoth.js__footnotes.docx
if [ ! -f "$first" ] || [ ! -f "$second" ]; then
    echo "check-deb: skipping the merge: $corpus is absent"
    exit 0
fi
out=$work/out/merged.docx
mkdir -p "$work/out"
status=0
"$merge" -o "$out" "$first" "$second" || status=$?
[ "$status" -eq 0 ] || fail "the packaged quirebind-merge exited $status"
[ -s "$out" ] || fail "the packaged quirebind-merge wrote no $out"
python3 - "$out" <<'PY' || fail "the merged document is not a readable .docx"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    assert "word/document.xml" in z.namelist()
PY
echo "check-deb: the packaged quirebind-merge merged 2 documents into $(stat -c %s "$out") bytes"
if [ -n "${module:-}" ]; then
    PYTHONPATH=$(dirname "$module") /usr/bin/python3 -c '
import sys, quirebind
data = quirebind.merge(sys.argv[1:3])
assert data[:2] == b"PK" and len(data) > 1000
print("check-deb: the packaged module merged 2 documents into", len(data), "bytes")
' "$first" "$second"
fi
