#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for the given number of seconds,
# starting from the seed corpus tests/fuzz/corpus/<target>/ when there is one.
set -euo pipefail
build=${1:?build directory}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for target in "$build"/tests/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    work="$build/fuzz-corpus/$name"
    mkdir -p "$work"
    seeds="$root/tests/fuzz/corpus/$name"
    [ -d "$seeds" ] || seeds=
    echo "== $name: ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
            -artifact_prefix="$build/fuzz-artifacts-$name-" "$work" $seeds </dev/null \
            >"$build/$name.log" 2>&1; then
        echo "FAILED: $name"; tail -40 "$build/$name.log"; status=1
    else
        tail -1 "$build/$name.log"
    fi
done
exit $status
