#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when run as root;
# otherwise prints the one apt-get line that would install what is missing.
set -eu
# The tests also make ZIP files with today's zippers: Info-ZIP, 7-Zip, bsdtar
# (libarchive-tools), Python's zipfile and Java's jar (a JDK, unless a jar is
# already on the PATH); a collection goes through GNU parallel. The Deflate
# encoder links zopfli (libzopfli-dev); its test and benchmark hold its sizes
# against advzip's (advancecomp).
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev zlib1g-dev libzopfli-dev
          zip unzip 7zip tmux make libarchive-tools python3 parallel
          advancecomp)
command -v jar >/dev/null 2>&1 || packages+=(default-jdk-headless)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
fi
