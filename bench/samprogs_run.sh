#!/usr/bin/env bash
# brevane and colquist on the SAM file that talvor writes for simulated
# 100-base reads of a random genome: records per second and peak memory.
#
#   bash bench/samprogs_run.sh [BUILD_DIR]
#
# Settings: READS (1000000), GENOME_MB (10), THREADS (8), BENCH_DIR
# (BUILD_DIR/bench-data/samprogs).  The genome, the reads and talvor's SAM
# file are made once and kept.  Runs over an empty SAM file show what the
# genome and the program cost on their own; the difference is the memory
# the SAM reading and the accumulation take.  Not part of make test.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${BENCH_DIR:-$build/bench-data/samprogs}
reads=${READS:-1000000}
genome_mb=${GENOME_MB:-10}
threads=${THREADS:-8}
for program in talvor brevane colquist; do
    [ -x "$build/$program" ] || { echo "no $program in $build: run make build first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }
mkdir -p "$work"
cd "$work"

if [ ! -s genome.fa ]; then
    echo "making a ${genome_mb} Mbp genome of 4 chromosomes" >&2
    awk -v total="$genome_mb" 'BEGIN {
        srand(20260101); split("A C G T", base, " ")
        per = total * 1000000 / 4
        for (c = 1; c <= 4; c++) {
            print ">chr" c
            for (i = 0; i < per; i += 60) {
                line = ""; for (j = 0; j < 60 && i + j < per; j++) line = line base[int(rand() * 4) + 1]
                print line
            }
        }
    }' >genome.fa
fi
if [ ! -s reads.fastq ]; then
    echo "simulating $reads reads of 100 bases" >&2
    awk -v n="$reads" '
        function revcomp(s,   r, i, c) {
            r = ""
            for (i = length(s); i > 0; i--) { c = substr(s, i, 1)
                r = r (c == "A" ? "T" : c == "C" ? "G" : c == "G" ? "C" : "A") }
            return r }
        /^>/ { name[++records] = substr($0, 2); next } { seq[records] = seq[records] $0 }
        END {
            srand(5); q = ""; for (j = 0; j < 100; j++) q = q "I"
            for (i = 0; i < n; i++) {
                c = int(rand() * records) + 1; p = int(rand() * (length(seq[c]) - 100))
                r = substr(seq[c], p + 1, 100)
                if (rand() < 0.5) r = revcomp(r)
                printf "@sim%d_%s_%d\n%s\n+\n%s\n", i, name[c], p + 1, r, q
            }
        }' genome.fa >reads.fastq
fi
if [ ! -s mapped.sam ]; then
    echo "mapping with talvor -c $threads" >&2
    "$build/talvor" -g genome.fa -o mapped -c "$threads" reads.fastq >/dev/null 2>talvor.err
fi
: >empty.sam
records=$(grep -vc '^@' mapped.sam || true)

# run LABEL COMMAND...: one table row; the wall time is left in $seconds.
# Output files of earlier runs go first, so that no run pays for truncating
# them.
run() {
    local label=$1 kb
    shift
    rm -f out_* colquist*.out
    /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>run.err
    read -r seconds kb <time.txt
    printf '%-26s %8.2f s %10d kB\n' "$label" "$seconds" "$kb"
}

# rate SECONDS BASE_SECONDS: records per second, also without the fixed cost.
rate() {
    awk -v r="$records" -v s="$1" -v b="$2" \
        'BEGIN { printf "%28s %.0f records/s, %.0f without the empty run'"'"'s time\n", "", r / s, r / (s - b) }'
}

echo "SAM records: $records"
run "brevane, empty SAM" "$build/brevane" -g genome.fa -o out_empty -c "$threads" empty.sam
empty=$seconds
for c in 1 "$threads"; do
    run "brevane -c $c" "$build/brevane" -g genome.fa -o "out_c$c" -c "$c" mapped.sam
    rate "$seconds" "$empty"
done
run "colquist, empty SAM" "$build/colquist" -g genome.fa -o colquist_empty.out empty.sam
empty=$seconds
run "colquist" "$build/colquist" -g genome.fa -o colquist.out mapped.sam
rate "$seconds" "$empty"
