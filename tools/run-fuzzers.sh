#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (BUILD/fuzz/*_fuzz) at once, one
# core each, for SECONDS, and prints what each did. Fails when a target
# finds a fault.
#
#   tools/run-fuzzers.sh BUILD SECONDS
#
# Each target keeps its corpus in BUILD/fuzz-corpus/<name>/, so every run
# goes on from what the runs before it found: the seeds are merged in at
# the start (under the names libFuzzer gives, so a seed is added once), and
# a corpus that grew by a tenth or more is minimised with -merge=1 at the
# end. A target runs in BUILD/fuzz-runs/<name>/ and writes only there: its
# log (fuzz.log), any crash input, and its work files (in work/, given as
# $TIGHTWRAP_FUZZ_WORK).
#
# Seeds: fuzz/seeds/<name>/, and the files that fuzz/seeds/<name>.shared
# lists (globs relative to the project's testdata/ folder, or to ../shared
# beside the project where testdata/ is absent, one a line). Extra libFuzzer
# flags of a target (such as -max_len) are read from fuzz/seeds/<name>.flags.
set -u
if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD SECONDS" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -d "$root/testdata" ]; then
    data_dir=$root/testdata
else
    data_dir=$root/../shared
fi
shopt -s nullglob
targets=("$build"/fuzz/*_fuzz)
[ ${#targets[@]} -eq 0 ] && { echo "fuzz: no targets built"; exit 0; }

count_files() { find "$1" -maxdepth 1 -type f | wc -l; }

# Copies a seed into a corpus under the SHA-1 of its bytes, as libFuzzer
# names the inputs it keeps: a seed already there is not added twice.
add_seed() {
    local sum
    sum=$(sha1sum "$1" | cut -d' ' -f1)
    [ -e "$2/$sum" ] || cp "$1" "$2/$sum"
}

# Runs fuzz target NAME in its run folder, with its work folder and the
# flags every run of it takes (those of fuzz/seeds/<name>.flags among
# them), then the rest of the arguments.
run_target() {
    local name=$1
    shift
    local run=$build/fuzz-runs/$name
    local flags_file=$root/fuzz/seeds/${name%_fuzz}.flags
    local flags=()
    [ -f "$flags_file" ] && read -r -a flags < "$flags_file"
    (
        cd "$run" || exit 1
        TIGHTWRAP_FUZZ_WORK=$run/work exec "$build/fuzz/$name" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$run/" ${flags[@]+"${flags[@]}"} "$@"
    )
}

pids=()
for target in "${targets[@]}"; do
    name=$(basename "$target")
    corpus=$build/fuzz-corpus/$name
    run=$build/fuzz-runs/$name
    mkdir -p "$corpus" "$run"
    rm -rf "$run/work" "$run/merged"
    mkdir -p "$run/work"
    seeds=$root/fuzz/seeds/${name%_fuzz}
    if [ -d "$seeds" ]; then
        for f in "$seeds"/*; do [ -f "$f" ] && add_seed "$f" "$corpus"; done
    fi
    if [ -f "$seeds.shared" ]; then
        if [ ! -d "$data_dir" ]; then
            echo "fuzz: $name: no testdata/ (nor $data_dir) for the seeds $seeds.shared lists"
        else
            while read -r glob; do
                [ -z "$glob" ] && continue
                matched=0
                for f in "$data_dir"/$glob; do
                    [ -f "$f" ] || continue
                    add_seed "$f" "$corpus"
                    matched=1
                done
                [ $matched -eq 0 ] && echo "fuzz: $name: no seed matches $glob in $data_dir"
            done < "$seeds.shared"
        fi
    fi
    count_files "$corpus" > "$run/corpus-before"
    run_target "$name" -max_total_time="$seconds" -print_final_stats=1 "$corpus" > "$run/fuzz.log" 2>&1 &
    pids+=("$!:$name")
done

fail=0
for entry in "${pids[@]}"; do
    pid=${entry%%:*}; name=${entry#*:}
    corpus=$build/fuzz-corpus/$name
    run=$build/fuzz-runs/$name
    log=$run/fuzz.log
    if wait "$pid"; then
        runs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
        inited=$(grep -m1 'INITED' "$log" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
        cov=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
        per_second=$(( ${runs:-0} / (seconds > 0 ? seconds : 1) ))
        before=$(cat "$run/corpus-before")
        after=$(count_files "$corpus")
        note=""
        if [ "$after" -gt $(( before + before / 10 )) ]; then
            mkdir -p "$run/merged"
            if run_target "$name" -merge=1 "$run/merged" "$corpus" > "$run/merge.log" 2>&1; then
                rm -rf "$corpus" && mv "$run/merged" "$corpus"
                note=", minimised to $(count_files "$corpus")"
            else
                note=", not minimised (see $run/merge.log)"
            fi
        fi
        echo "fuzz: $name ${runs:-?} runs (${per_second}/s), cov ${cov:-?} (from ${inited:-?}), corpus $before -> $after$note, no findings"
    else
        echo "fuzz: $name FOUND A FAULT; see $log"; tail -40 "$log"; fail=1
    fi
    rm -rf "$run/work"
done
exit $fail
