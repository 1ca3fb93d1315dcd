#!/usr/bin/env bash
# Precision of the mapping quality on simulated reads: among the reads whose
# first primary record has MAPQ >= MIN_MAPQ (default 20), how many are placed
# wrongly (more than 10 bases from the true start, or on the wrong strand or
# chromosome; the truth comes from dwgsim-style read names).
#
#   bash bench/mapq_precision.sh run.sam [MIN_MAPQ]
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
awk -F'\t' -v least="${2:-20}" "$placement_awk"'
    first_primary() && mapped() && $5 + 0 >= least {
        confident++
        if (!right()) wrong++
    }
    END {
        printf "MAPQ >= %d: %d reads, %d placed wrongly (%.4f%%)\n", least, confident, wrong,
               confident ? 100 * wrong / confident : 0
    }' "$1"
