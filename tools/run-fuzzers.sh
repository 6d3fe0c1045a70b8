#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, seeded with the
# fixtures, and prints what each did. Fails when a target finds a crash.
set -u
build=$1; seconds=$2
shared=$(cd "$(dirname "$0")/.." && pwd)/../shared
fail=0
shopt -s nullglob
targets=("$build"/fuzz/*_fuzz)
[ ${#targets[@]} -eq 0 ] && { echo "fuzz: no targets built"; exit 0; }
for target in "${targets[@]}"; do
    name=$(basename "$target")
    corpus=$(mktemp -d)
    # Seeds: fuzz/seeds/<name>/ of our own, and the files of shared/ that
    # fuzz/seeds/<name>.shared lists (globs relative to shared/, one a line).
    seeds="$(dirname "$0")/../fuzz/seeds/${name%_fuzz}"
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/ 2>/dev/null
    if [ -f "$seeds.shared" ]; then
        while read -r glob; do
            [ -n "$glob" ] && for f in "$shared"/$glob; do [ -f "$f" ] && cp "$f" "$corpus"/; done
        done < "$seeds.shared"
    fi
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "$corpus" > "$build/$name.log" 2>&1 &
    pids+=("$!:$name:$corpus")
done
for entry in "${pids[@]}"; do
    pid=${entry%%:*}; rest=${entry#*:}; name=${rest%%:*}; corpus=${rest#*:}
    if wait "$pid"; then
        runs=$(grep -m1 'stat::number_of_executed_units' "$build/$name.log" | awk '{print $2}')
        echo "fuzz: $name ${runs:-?} runs, no findings"
    else
        echo "fuzz: $name FOUND A FAULT; see $build/$name.log"; tail -40 "$build/$name.log"; fail=1
    fi
    rm -rf "$corpus"
done
exit $fail
