#!/usr/bin/env bash
# Peak memory and time of single long reads: talvor on reads of 1, 10 and
# 100 kb (their first and last bases changed, so that both ends are
# detected), talvor with a band wider than the reads (-M 10000000), and
# brevane on a 40 kb record that is mostly soft clip (39950S50M).
#
#   bash bench/long_reads_bench.sh [BUILD_DIR]
#
# Not part of make test.  Needs GNU time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

awk 'BEGIN {
    srand(3); print ">chr1"
    for (i = 0; i < 200000; i += 60) {
        line = ""
        for (j = 0; j < 60; j++) line = line substr("ACGT", int(rand() * 4) + 1, 1)
        print line
    }
}' >ref.fa
awk 'NR > 1 { printf "%s", $0 } END { print "" }' ref.fa >ref.txt

# read LENGTH START: a FASTQ read of the genome with its three first and
# three last bases changed.
read_of() {
    awk -v n="$1" -v p="$2" '
        function other(b) { return substr("CGTA", index("ACGT", b), 1) }
        function quals(k,  s) { s = "I"; while (length(s) < k) s = s s; return substr(s, 1, k) }
        { s = substr($0, p, n)
          s = other(substr(s, 1, 1)) other(substr(s, 2, 1)) other(substr(s, 3, 1)) substr(s, 4, n - 6) \
              other(substr(s, n - 2, 1)) other(substr(s, n - 1, 1)) other(substr(s, n, 1))
          printf "@read%d\n%s\n+\n%s\n", n, s, quals(n) }' ref.txt
}

row() { printf '| %-34s | %8s | %10s |\n' "$1" "$2" "$3"; }
measure() {
    local name=$1
    shift
    /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>&1 || true
    read -r seconds kb <time.txt
    row "$name" "$seconds" "$((kb / 1024))"
}

row "run" "wall (s)" "peak (MB)"
row "---" "---" "---"
for n in 1000 10000 100000; do
    read_of "$n" 50001 >"r$n.fq"
    measure "talvor, one read of $n bases" "$build/talvor" -g ref.fa -o "t$n" "r$n.fq"
done
read_of 50 1001 >r50.fq
measure "talvor -M 10000000, a 50-base read" "$build/talvor" -g ref.fa -M 10000000 -o wide r50.fq
awk 'function quals(k,  s) { s = "I"; while (length(s) < k) s = s s; return substr(s, 1, k) }
    { srand(7); clip = ""
      for (i = 0; i < 39950; i++) clip = clip substr("ACGT", int(rand() * 4) + 1, 1)
      printf "long\t0\tchr1\t100001\t60\t39950S50M\t*\t0\t0\t%s%s\t%s\n", clip, substr($0, 100001, 50), quals(40000) }' \
    ref.txt >clip.sam
measure "brevane, 39950S50M" "$build/brevane" -g ref.fa -o clip clip.sam
