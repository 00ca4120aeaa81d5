#!/usr/bin/env bash
# Installs what Quirebind needs to build and test, and nothing when all of it is present (the
# window's check on a real X server needs Xvfb, openbox, xdotool, x11-utils and ImageMagick).
# Debian 12 / Ubuntu: apt-get (as root, or through sudo). macOS: Homebrew.
# QUIREBIND_EXTRA_PACKAGES="pkg ..." adds packages (the CI script uses it for LibreOffice).
# --package adds what `make package` and its checks need.
set -euo pipefail

with_packaging=0
for arg in "$@"; do
    case "$arg" in
    --package) with_packaging=1 ;;
    *) echo "usage: install-deps.sh [--package]" >&2; exit 2 ;;
    esac
done

debian_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev
    libxml2-dev libzip-dev libicu-dev zlib1g-dev libyaml-cpp-dev libdeflate-dev
    libgtest-dev googletest
    clang libclang-rt-dev
    libxml2-utils python3
    xvfb openbox xdotool x11-utils imagemagick
    pybind11-dev python3-dev python3-pytest
)
brew_packages=(cmake ninja pkg-config qt libxml2 libzip libdeflate icu4c yaml-cpp googletest python3
    pybind11)
# CPack's .deb: dpkg-shlibdeps (dpkg-dev) and file; the validators of the desktop entry and the
# metainfo; Debian's policy checker for the .deb. (On macOS the .dmg needs only hdiutil and
# codesign, which come with the system.)
debian_packaging_packages=(dpkg-dev file desktop-file-utils appstream lintian)

install_debian() {
    local wanted=("${debian_packages[@]}")
    if [ "$with_packaging" -eq 1 ]; then
        wanted+=("${debian_packaging_packages[@]}")
    fi
    if [ -n "${QUIREBIND_EXTRA_PACKAGES:-}" ]; then
        read -r -a extra <<<"$QUIREBIND_EXTRA_PACKAGES"
        wanted+=("${extra[@]}")
    fi
    local missing=()
    local pkg
    for pkg in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_brew() {
    command -v brew >/dev/null || { echo "Homebrew is needed: https://brew.sh" >&2; exit 1; }
    local missing=()
    local pkg
    for pkg in "${brew_packages[@]}"; do
        brew list --versions "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    brew install "${missing[@]}"
}

case "$(uname -s)" in
Linux)
    command -v dpkg-query >/dev/null || { echo "Only Debian-based Linux is scripted; install the packages by hand: ${debian_packages[*]}" >&2; exit 1; }
    install_debian
    ;;
Darwin) install_brew ;;
*) echo "Unsupported system: $(uname -s)" >&2; exit 1 ;;
esac
