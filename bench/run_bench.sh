#!/usr/bin/env bash
# Speed, memory and accuracy of talvor beside bwa mem, bowtie2 and
# minimap2 -x sr, on simulated 100-base reads of E. coli K-12 MG1655.
#
#   bash bench/run_bench.sh [BUILD_DIR]
#
# The reference comes from Debian's ragout-examples package and the reads
# are simulated with dwgsim (bench/fetch_ecoli_reads.sh).  As root the
# script installs GNU time when it is missing; with PEERS=install it installs
# bwa, bowtie2 and minimap2 too, otherwise it runs those that are installed.
# Not part of make test.
#
# Settings: READS (100000), THREADS (8), BENCH_DIR (BUILD_DIR/bench-data).
#
# Output: one table row per run: wall time, reads per second per thread,
# peak resident memory, and the share of reads whose first primary record
# lies within 10 bases of the true start on the true strand.  A run of
# talvor over an empty read file shows what loading and hashing the genome
# costs on its own.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${BENCH_DIR:-$build/bench-data}
reads=${READS:-100000}
threads=${THREADS:-8}
talvor=$build/talvor

[ -x "$talvor" ] || { echo "no talvor in $build: run make build first" >&2; exit 1; }
mkdir -p "$work"
cd "$work"

source "$root/bench/bench_common.sh"

install_missing time
[ "${PEERS:-}" = install ] && install_missing bwa bowtie2 minimap2

# Reference and reads (dwgsim names each read <chrom>_<start>_<mate
# start>_<strand>_...; start is 1-based, strand 1 means the reverse strand).
bash "$root/bench/fetch_ecoli_reads.sh" "$work" "$reads" 100 >/dev/null
: >empty.fq

# --- measuring -------------------------------------------------------------------

rows=()
# measure NAME THREADS SAM COMMAND...: runs the command under GNU time and
# adds a table row.
measure() {
    local name=$1 nthreads=$2 sam=$3
    shift 3
    local report=time_${name// /_}_$nthreads.txt
    # Every run writes its SAM file anew, as a first run does (replacing
    # a large file would be timed too).
    rm -f "$sam"
    /usr/bin/time -v -o "$report" "$@" >"$sam.log" 2>&1 || { echo "$name failed, see $work/$sam.log" >&2; return 0; }
    local wall mem rate right
    wall=$(wall_seconds "$report")
    mem=$(peak_mb "$report")
    rate=$(awk -v r="$reads" -v w="$wall" -v t="$nthreads" 'BEGIN { printf "%.0f", (w > 0 ? r / w / t : 0) }')
    right=$(placed_right "$sam" "$reads")
    rows+=("$(printf '%-22s %7s %10s %16s %12s %10s' "$name" "$nthreads" "$wall" "$rate" "$mem" "$right")")
}

# talvor: hashing is part of every run.
/usr/bin/time -v -o time_talvor_index.txt "$talvor" -g ecoli.fa -o talvor_index empty.fq >talvor_index.log 2>&1
index_row=$(printf '%-22s %7s %10s %16s %12s %10s' "talvor (hashing only)" 1 \
    "$(wall_seconds time_talvor_index.txt)" "-" "$(peak_mb time_talvor_index.txt)" "-")
for t in 1 "$threads"; do
    measure talvor "$t" "talvor_c$t.sam" "$talvor" -g ecoli.fa -o "talvor_c$t" -c "$t" reads.fastq
done
if cmp -s <(sort "talvor_c1.sam") <(sort "talvor_c$threads.sam"); then
    same="the SAM lines of -c 1 and -c $threads are identical"
else
    same="WARNING: the SAM lines of -c 1 and -c $threads differ"
fi

notes=()
if command -v bwa >/dev/null; then
    [ -s ecoli.fa.bwt ] || notes+=("bwa index: $(index_seconds time_bwa_index.txt bwa index ecoli.fa) s")
    for t in 1 "$threads"; do
        measure "bwa mem" "$t" "bwa_c$t.sam" sh -c "bwa mem -t $t ecoli.fa reads.fastq > bwa_c$t.sam"
    done
fi
if command -v bowtie2 >/dev/null; then
    [ -s ecoli.1.bt2 ] || notes+=("bowtie2-build: $(index_seconds time_bt2_index.txt bowtie2-build --threads "$threads" ecoli.fa ecoli) s")
    for t in 1 "$threads"; do
        measure bowtie2 "$t" "bt2_c$t.sam" bowtie2 -p "$t" -x ecoli -U reads.fastq -S "bt2_c$t.sam"
    done
fi
if command -v minimap2 >/dev/null; then
    for t in 1 "$threads"; do
        measure "minimap2 -x sr" "$t" "mm2_c$t.sam" sh -c "minimap2 -ax sr -t $t ecoli.fa reads.fastq > mm2_c$t.sam"
    done
fi

echo
echo "E. coli K-12 MG1655 ($(grep -v '>' ecoli.fa | tr -d '\n' | wc -c) bases), $reads simulated 100-base reads (dwgsim)"
printf '%-22s %7s %10s %16s %12s %10s\n' "tool" "threads" "wall (s)" "reads/s/thread" "peak (MB)" "right (%)"
printf '%s\n' "$index_row" "${rows[@]}"
echo
echo "$same"
for n in "${notes[@]}"; do echo "$n (not in the rows above)"; done
echo "minimap2 builds its index inside each run; bwa and bowtie2 rows exclude their index build."
