#!/usr/bin/env bash
# The main job on the bundled samples: a fresh demo/ folder holding copies of
# samples/, "tightwrap DEMO.ZIP /B" run there with the build's bin first on
# the PATH, then the new archive listed with pkunzip.exe -v. Works alike in a
# terminal (the status screen is drawn) and in a pipe (a plain log).
set -eu
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/$build/bin"
for program in tightwrap pkzip.exe pkzip09.exe pkunzip.exe; do
    if [ ! -x "$bin/$program" ]; then
        echo "demo: $bin/$program is not built" >&2
        exit 1
    fi
done
demo="$top/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp "$top"/samples/* "$demo"/
cd "$demo"
export PATH="$bin:$PATH"
# C: is this folder (the host layer's default when no table is inherited).
unset TIGHTWRAP_DRIVES
status=0
tightwrap DEMO.ZIP /B || status=$?
echo
if [ "$status" -ne 0 ]; then
    echo "demo: tightwrap ended with exit status $status" >&2
    exit "$status"
fi
pkunzip.exe -v DEMO.ZIP
