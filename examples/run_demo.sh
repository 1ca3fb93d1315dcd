#!/usr/bin/env bash
# Maps the bundled example (examples/reference.fa, examples/reads.fq) with
# talvor and shows where the SAM file went and the run's statistics.
#
#   bash examples/run_demo.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$build/demo
mkdir -p "$out"

echo "== talvor -g examples/reference.fa -c 4 -o $out/example examples/reads.fq"
"$build/talvor" -g "$root/examples/reference.fa" -c 4 -o "$out/example" "$root/examples/reads.fq" \
    >"$out/talvor.stdout" 2>"$out/talvor.stderr"
# The statistics block that closes the run.
sed -n '/^#Finished\./,$p' "$out/talvor.stderr"

sam=$out/example.sam
echo
echo "SAM file: $sam ($(wc -l <"$sam") records)"
# The read names carry their true place: <n>_<chromosome>_<start>_<strand>.
awk -F'\t' '
    { if ($1 in seen) next; seen[$1] = 1; n++
      split($1, f, "_"); reverse = int($2 / 16) % 2; d = $4 - f[3]
      if ($3 == f[2] && reverse == (f[4] == "-") && d <= 10 && d >= -10) right++ }
    END { printf "Reads placed at their true position (within 10 bases, right strand): %d of 3000\n", right }' "$sam"
echo "First records:"
head -3 "$sam" | cut -c1-150
