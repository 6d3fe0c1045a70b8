#!/usr/bin/env bash
# The main job on the bundled samples: a fresh demo/ folder, the build's bin
# first on the PATH, then the new archive listed.
set -eu
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/$build/bin"
if [ ! -x "$bin/tightwrap" ]; then echo "demo: $bin/tightwrap is not built"; exit 1; fi
echo "demo: not yet: the optimiser is not built yet, so there is no main job to show."
exit 0
