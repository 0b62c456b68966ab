#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on a fresh copy of its corpus (fuzz/corpus/<target>),
# with its dictionary when there is one. Crashes, leaks, hangs and memory blow-ups fail the run;
# their inputs land in <build>/fuzz-smoke/artifacts. Used by "make fuzz-smoke":
#     fuzz/smoke.sh <fuzz build folder> <seconds per target> <target>...
set -uo pipefail
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-smoke"
rm -rf "$work"
mkdir -p "$work/artifacts"
failed=()
for target in "$@"; do
    corpus="$work/corpus/$target"
    mkdir -p "$corpus"
    cp "$here/corpus/$target"/* "$corpus"/
    dictionary=()
    if [ -f "$here/$target.dict" ]; then
        dictionary=(-dict="$here/$target.dict")
    fi
    echo "fuzz-smoke: $target for ${seconds}s"
    if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" "${dictionary[@]}" \
        "$corpus" > "$work/$target.log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^Done ' "$work/$target.log" | sed "s/^/  /"
    else
        echo "  FAILED: see $work/$target.log"
        tail -n 40 "$work/$target.log"
        failed+=("$target")
    fi
done
echo "fuzz-smoke: $(($# - ${#failed[@]})) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
