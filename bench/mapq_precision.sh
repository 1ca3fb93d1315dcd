#!/usr/bin/env bash
# Precision of the mapping quality on simulated reads: among the reads whose
# first primary record has MAPQ >= MIN_MAPQ (default 20), how many are placed
# wrongly (more than 10 bases from the true start, or on the wrong strand or
# chromosome).  Read names carry the truth as dwgsim writes it:
# <chrom>_<start>_<mate start>_<strand>_..., strand 1 for the reverse one.
#
#   bash bench/mapq_precision.sh run.sam [MIN_MAPQ]
set -euo pipefail
awk -F'\t' -v least="${2:-20}" '
    /^@/ { next }
    {
        flag = $2 + 0
        if (int(flag / 256) % 2 || int(flag / 2048) % 2) next
        name = $1
        sub(/\/[12]$/, "", name)
        if (name in done) next
        done[name] = 1
        if (int(flag / 4) % 2 || $5 + 0 < least) next
        confident++
        n = split(name, f, "_")
        d = $4 - f[2]
        if (!($3 == f[1] && int(flag / 16) % 2 == f[4] + 0 && d <= 10 && d >= -10)) wrong++
    }
    END {
        printf "MAPQ >= %d: %d reads, %d placed wrongly (%.4f%%)\n", least, confident, wrong,
               confident ? 100 * wrong / confident : 0
    }' "$1"
