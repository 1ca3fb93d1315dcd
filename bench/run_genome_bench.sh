#!/usr/bin/env bash
# Speed, memory and accuracy of talvor beside bwa mem, bowtie2 and
# minimap2 -x sr on large repetitive genomes: mammal-like references made by
# build/bench/repeat_genome (interspersed repeats, segmental duplications,
# microsatellites, N runs) and 100-base single-end reads simulated on them.
#
#   bash bench/run_genome_bench.sh [BUILD_DIR]
#
# Settings: SIZES (genome sizes in whole Mbp, "50"; "50 400" for both), READS
# (200000), THREADS (8), SEED (1), BENCH_DIR (BUILD_DIR/bench-genomes),
# PEERS (install: installs bwa, bowtie2 and minimap2 as root; otherwise those
# installed are run), ULIMIT_V (KB: talvor runs under ulimit -v).  As root
# the script installs GNU time when it is missing.  Not part of make test.
#
# Genomes, reads and the peers' indexes stay in BENCH_DIR for the next run;
# a genome's folder is emptied and made anew when its size, the seed or the
# generator's source changes.
#
# Output: one table per genome, one row per run: the index build's wall time
# (talvor hashes at every start: its hashing-only run, over an empty read
# file; the peers' index builds are separate runs, cached), the run's wall
# time, peak resident memory and that in bytes per reference base, reads per
# second of mapping (talvor: wall time less the hashing; peers: the whole
# run, index loading included), and the share of reads whose first primary
# record lies within 10 bases of the true start on the true strand.  Below
# the table: the share placed right by at least one of the runs, the ceiling
# for any one of them on these reads.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${BENCH_DIR:-$build/bench-genomes}
sizes=${SIZES:-50}
reads=${READS:-200000}
threads=${THREADS:-8}
seed=${SEED:-1}
talvor=$build/talvor
generator=$build/bench/repeat_genome

[ -x "$talvor" ] || { echo "no talvor in $build: run make build first" >&2; exit 1; }
[ -x "$generator" ] || { echo "no bench/repeat_genome in $build: run make build first" >&2; exit 1; }
mkdir -p "$work"
work=$(cd "$work" && pwd)

source "$root/bench/bench_common.sh"

install_missing time
[ "${PEERS:-}" = install ] && install_missing bwa bowtie2 minimap2

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
source_hash=$(sha1sum "$root/bench/repeat_genome.cpp" | cut -c1-12)

# A name made fit for a file name: "talvor --fast" gives talvor_fast.
slug() { printf '%s' "$1" | tr -cs 'A-Za-z0-9' '_' | sed 's/^_//; s/_$//'; }

row() { rows+=("$(printf '%-24s %9s %9s %10s %8s %9s %9s' "$@")"); }

# measure NAME INDEX IN_RUN SAM COMMAND...: runs the command under GNU time
# and adds a table row.  INDEX is the index build's seconds, for the row;
# IN_RUN the seconds of the run itself that went to the index (talvor's
# hashing), which reads/s leaves out.  SAM "-" marks talvor's hashing-only
# run: its wall time becomes hash_seconds.
measure() {
    local name=$1 index=$2 in_run=$3 sam=$4
    shift 4
    local report log
    report=time_$(slug "$name").txt
    log=$(slug "$name").log
    [ "$sam" = - ] || rm -f "$sam"
    local status=0
    /usr/bin/time -v -o "$report" "$@" >"$log" 2>&1 || status=$?
    local wall mem per_base rate
    wall=$(wall_seconds "$report")
    mem=$(peak_mb "$report")
    per_base=$(awk -v m="$mem" -v b="$bases" 'BEGIN { printf "%.2f", m * 1048576 / b }')
    if [ "$status" -ne 0 ]; then
        row "$name" "$index" "$wall" "$mem" "$per_base" "-" "failed"
        notes+=("$name failed (status $status): see $PWD/$log")
    elif [ "$sam" = - ]; then
        hash_seconds=$wall
        row "$name" "$wall" "$wall" "$mem" "$per_base" "-" "-"
    else
        rate=$(awk -v r="$reads" -v w="$wall" -v i="$in_run" 'BEGIN {
            if (i == "-" || w - i <= 0) print "-"; else printf "%.0f", r / (w - i) }')
        row "$name" "$index" "$wall" "$mem" "$per_base" "$rate" "$(placed_right "$sam" "$reads")"
    fi
}

# index NAME PROBE COMMAND...: builds a peer's index unless PROBE and the
# time report of its build are left from an earlier run; leaves the build's
# seconds in $built and adds a note of its peak memory.
index() {
    local name=$1 probe=$2
    shift 2
    local report
    report=time_index_$(slug "$name").txt
    if [ ! -s "$probe" ] || [ ! -s "$report" ]; then
        index_seconds "$report" "$@" >/dev/null || notes+=("$name failed: see $PWD/$report")
    fi
    built=$(wall_seconds "$report")
    notes+=("$name: $built s, peak $(peak_mb "$report") MB")
}

# talvor's command: under ulimit -v when ULIMIT_V is set.
talvor_cmd=("$talvor")
if [ -n "${ULIMIT_V:-}" ]; then
    talvor_cmd=(bash -c 'ulimit -v "$1" && shift && exec "$@"' limit "$ULIMIT_V" "$talvor")
fi

bench_genome() {
    local mbp=$1
    local dir=$work/${mbp}M
    bases=$((mbp * 1000000))
    mkdir -p "$dir"
    cd "$dir"
    local stamp="size $bases seed $seed generator $source_hash"
    if [ "$(cat stamp 2>/dev/null)" != "$stamp" ]; then
        rm -f ref.* reads_*.fq* empty.fq ./*.sam ./*.log time_*.txt
        echo "$stamp" >stamp
    fi
    rows=()
    notes=()
    # Written under another name first, so that a run cut short leaves
    # nothing that a later one would take for whole.
    if [ ! -s ref.fa ]; then
        /usr/bin/time -v -o time_generate.txt "$generator" genome --size "$bases" --seed "$seed" \
            --out ref.part.fa 2>generate.log
        mv ref.part.fa ref.fa
    fi
    local fastq=reads_$reads.fq
    if [ ! -s "$fastq" ]; then
        "$generator" reads --ref ref.fa --count "$reads" --length 100 --seed "$seed" --out "$fastq.part" \
            2>"reads_$reads.log"
        mv "$fastq.part" "$fastq"
    fi
    : >empty.fq

    hash_seconds=-
    measure "talvor (hashing only)" - - - "${talvor_cmd[@]}" -g ref.fa -o talvor_index -c "$threads" empty.fq
    measure talvor "$hash_seconds" "$hash_seconds" talvor.sam "${talvor_cmd[@]}" -g ref.fa -o talvor -c "$threads" "$fastq"
    measure "talvor --fast" "$hash_seconds" "$hash_seconds" talvor_fast.sam \
        "${talvor_cmd[@]}" -g ref.fa -o talvor_fast -c "$threads" --fast "$fastq"

    if command -v bwa >/dev/null; then
        index "bwa index" ref.fa.bwt bwa index ref.fa
        measure "bwa mem" "$built" 0 bwa.sam sh -c "bwa mem -t $threads ref.fa $fastq > bwa.sam"
    fi
    if command -v bowtie2 >/dev/null; then
        index bowtie2-build ref.1.bt2 bowtie2-build --threads "$threads" ref.fa ref
        measure bowtie2 "$built" 0 bt2.sam bowtie2 -p "$threads" -x ref -U "$fastq" -S bt2.sam
        measure "bowtie2 --very-fast" "$built" 0 bt2_fast.sam \
            bowtie2 --very-fast -p "$threads" -x ref -U "$fastq" -S bt2_fast.sam
    fi
    if command -v minimap2 >/dev/null; then
        index "minimap2 -d" ref.mmi minimap2 -x sr -t "$threads" -d ref.mmi ref.fa
        measure "minimap2 -x sr" "$built" 0 mm2.sam sh -c "minimap2 -ax sr -t $threads ref.mmi $fastq > mm2.sam"
    fi

    echo
    echo "Repetitive genome of $mbp Mbp (seed $seed), $reads simulated 100-base reads, $threads threads"
    echo "generated in $(wall_seconds time_generate.txt) s, peak $(peak_mb time_generate.txt) MB:"
    sed 's/^/  /' generate.log "reads_$reads.log"
    printf '%-24s %9s %9s %10s %8s %9s %9s\n' "tool" "index (s)" "wall (s)" "peak (MB)" "B/base" "reads/s" "right (%)"
    printf '%s\n' "${rows[@]}"
    for n in "${notes[@]}"; do echo "$n"; done
    local sams=(talvor.sam talvor_fast.sam bwa.sam bt2.sam bt2_fast.sam mm2.sam) present=()
    for sam in "${sams[@]}"; do [ -s "$sam" ] && present+=("$sam"); done
    echo "placed right by at least one of these runs: $(placed_right_by_any "$reads" "${present[@]}")%"
}

for mbp in $sizes; do
    bench_genome "$mbp"
done
echo
echo "load average (1, 5, 15 min) at the start: $load_at_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "${ULIMIT_V:-}" ]; then echo "talvor ran under ulimit -v $ULIMIT_V KB"; fi
echo "index (s): talvor hashes at every start (its hashing-only run); the peers' builds are separate, cached runs."
echo "reads/s: talvor's wall time less its hashing; a peer's whole run, loading its index included."
