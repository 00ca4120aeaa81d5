#!/usr/bin/env bash
# Installs a build into a throwaway prefix and uses it as someone outside the project would:
# the tree holds the headers, the versioned library, quirebind.pc, the CMake package and the
# Python module; the library exports the public interface only; the example builds with
# pkg-config and with find_package(Quirebind) and merges two documents; the module imports
# from the prefix's site-packages and merges too.
# usage: examples/check-installed.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

fail() {
    echo "check-installed: $*" >&2
    exit 1
}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 ||
    { cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$prefix/$(cache CMAKE_INSTALL_LIBDIR)
pydir=$prefix/$(cache QUIREBIND_PYTHON_DIR)
for path in include/quirebind/quirebind.h include/quirebind/merge.h include/quirebind/version.h; do
    [ -s "$prefix/$path" ] || fail "the install lacks $path"
done
for path in "$libdir/pkgconfig/quirebind.pc" "$libdir/cmake/Quirebind/QuirebindConfig.cmake" \
    "$libdir/libquirebind.so"; do
    [ -e "$path" ] || fail "the install lacks ${path#"$prefix"/}"
done
soname=$(objdump -p "$libdir/libquirebind.so" | awk '/SONAME/ {print $2}')
[ -e "$libdir/$soname" ] && [[ $soname =~ ^libquirebind\.so\.[0-9]+$ ]] ||
    fail "the library's SONAME is '$soname'"
echo "check-installed: $soname in ${libdir#"$prefix"/}"

# Only the public interface: every symbol the library defines for others is quirebind's own.
exported=$(nm -D --defined-only "$libdir/$soname" | awk '{print $3}' | c++filt)
foreign=$(grep -Ev '^((typeinfo (name )?|vtable )for )?quirebind::|^QUIREBIND_' <<<"$exported" ||
    true)
[ -z "$foreign" ] || fail "the library exports more than its interface:
$(head -20 <<<"$foreign")"
echo "check-installed: $(wc -l <<<"$exported") symbols exported, all of the public interface"

work=$prefix/work
mkdir "$work"
python3 - "$work" <<'PY'
import sys, zipfile
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
for name, text in [("master", "Master text"), ("chapter", "Chapter text")]:
    with zipfile.ZipFile(f"{sys.argv[1]}/{name}.docx", "w") as z:
        z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml", f'<w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>{text}</w:t></w:r></w:p><w:sectPr/></w:body></w:document>')
PY
check_output() {
    python3 - "$1" <<'PY' || fail "$1 is not the two documents merged"
import sys, zipfile
body = zipfile.ZipFile(sys.argv[1]).read("word/document.xml").decode()
assert body.index("Master text") < body.index("Chapter text") and "pageBreakBefore" in body
PY
}

# pkg-config, as a Makefile would; the program finds the library through its run path.
export PKG_CONFIG_PATH=$libdir/pkgconfig
pkg-config --exists quirebind || fail "pkg-config does not find quirebind"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Wextra -Werror -o "$work/merge_two" "$root/examples/merge_two.cpp" \
    $(pkg-config --cflags --libs quirebind) -Wl,-rpath,"$libdir"
"$work/merge_two" "$work/master.docx" "$work/chapter.docx" "$work/pkg-config.docx"
check_output "$work/pkg-config.docx"
echo "check-installed: the example built with pkg-config merged two documents"

# find_package(Quirebind), as a CMake project would.
cmake -S "$root/examples" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_RPATH="$libdir" >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/cmake-build" >>"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log" >&2; fail "the example does not build with find_package(Quirebind)"; }
"$work/cmake-build/merge_two" "$work/master.docx" "$work/chapter.docx" "$work/cmake.docx"
check_output "$work/cmake.docx"
echo "check-installed: the example built with find_package(Quirebind) merged two documents"

# The installed command and the module run from the prefix, finding their copy of the library
# through their run paths.
"$prefix/bin/quirebind-merge" -o "$work/command.docx" "$work/master.docx" "$work/chapter.docx"
python=$(cache Python_EXECUTABLE)
if [ -d "$pydir" ]; then
    PYTHONPATH=$pydir "${python:-python3}" -c '
import sys, quirebind
assert quirebind.__file__.startswith(sys.argv[1]), quirebind.__file__
quirebind.merge([sys.argv[2], {"path": sys.argv[3], "start": "new-page"}], sys.argv[4])
' "$pydir" "$work/master.docx" "$work/chapter.docx" "$work/python.docx"
    check_output "$work/python.docx"
    echo "check-installed: the module in ${pydir#"$prefix"/} merged two documents"
fi
