#!/usr/bin/env bash
# Reads from a 300-base segment that both chromosomes share exactly: every
# read has two equal places, so two records with X0:i:2, a posterior of 0.5
# and MAPQ 3, one on each chromosome.  The reads carry their substitutions
# and low qualities in the first half, where a check row that gives up too
# soon loses the second copy.
source "$(dirname "$0")/talvor_common.sh"

run -g "$data/talvor/repeat_ref.fa" -a 0.7 -o repeats "$data/talvor/repeat_reads.fq"
check "repeats: status 0" status_is 0
check "repeats: every read matched" has err.txt "#\tFound 40 sequences.\n#\tSequences matched: 40\n"

# Per read: records, chromosomes seen, and whether each record says two places.
per_read=$(awk -F'\t' '{
        n[$1]++; chrom[$1] = chrom[$1] " " $3
        if (!($0 ~ /\tX0:i:2\t/ && $0 ~ /\tXP:f:5.00000e-01\t/ && $5 == 3)) bad[$1] = 1
    }
    END { for (r in n) print r, n[r], (r in bad) ? "bad" : "ok", chrom[r] }' repeats.sam | sort)
two_places() {
    local lines
    lines=$(grep -c . <<<"$per_read")
    [ "$lines" -eq 40 ] || { echo "  $lines reads in the SAM file"; return 1; }
    ! grep -v -E '^rep[0-9]+ 2 ok ( chrA chrB| chrB chrA)$' <<<"$per_read" | sed 's/^/  /' | grep .
}
check "repeats: two records per read, X0 2, XP 0.5, MAPQ 3, one per chromosome" two_places

finish
