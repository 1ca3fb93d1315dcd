#!/usr/bin/env bash
# The benchmark's genome and read generator (bench/repeat_genome): the same
# seed gives the same files, another seed other ones; the genome is FASTA of
# 60-column lines with several chromosomes, a few N and repeated sequence;
# reads lie wholly on bases between N runs, differ from their place at about
# the simulated error rate, and talvor places nearly all of them right.
source "$(dirname "$0")/talvor_common.sh"

generator=$build/bench/repeat_genome
[ -x "$generator" ] || { echo "no repeat_genome program in $build/bench"; exit 1; }

genome() { "$generator" genome --size 200k --seed "$1" --out "$2" 2>>gen.log; }
genome 7 a.fa
genome 7 b.fa
genome 8 c.fa
check "same seed, same genome" same_file a.fa b.fa
check "another seed, another genome" bash -c '! cmp -s a.fa c.fa'

# Form: headers and lines of at most 60 upper-case bases (only a record's
# last line shorter); "records bases N repeated" where repeated is the share
# (per mille) of 32-mers without N that occur more than once.
awk '
    /^>/ { records++; short = 0; if ($0 !~ /^>chr[0-9]+$/) bad = 1; next }
    {
        if ($0 !~ /^[ACGTN]+$/ || length($0) > 60 || short) bad = 1
        if (length($0) < 60) short = 1
        seq[records] = seq[records] $0
    }
    END {
        for (r = 1; r <= records; r++) {
            s = seq[r]; bases += length(s); ns += gsub(/N/, "N", s)
            for (i = 1; i + 31 <= length(s); i++) { k = substr(s, i, 32); if (k !~ /N/) { count[k]++; kmers++ } }
        }
        for (k in count) if (count[k] > 1) repeated += count[k]
        print (bad ? "malformed" : "ok"), records, bases, ns, int(1000 * repeated / kmers)
    }' a.fa >form.txt
read -r form records bases ns repeated <form.txt
check "FASTA lines well formed" [ "$form" = ok ]
check "several chromosomes" [ "$records" -ge 3 ]
check "the bases asked for" [ "$bases" -eq 200000 ]
check "a few N, not many" [ "$ns" -gt 0 -a "$ns" -lt 10000 ]
check "repeated 32-mers (3% at least)" [ "$repeated" -ge 30 ]

reads() { "$generator" reads --ref a.fa --count 1000 --length 100 --seed "$1" --out "$2" 2>>gen.log; }
reads 3 reads.fq
reads 3 again.fq
check "same seed, same reads" same_file reads.fq again.fq

# Every read against its true place (name: chrom_start_start_strand_...):
# "reads misplaced mismatch-per-10000 early-quality late-quality", where a
# misplaced read leaves its chromosome or covers an N, and reads with more
# than 10 differences (an indel shifts the rest) are left out of the rate.
awk '
    BEGIN { split("A C G T N", b); split("T G C A N", c); for (i = 1; i <= 5; i++) comp[b[i]] = c[i]
            for (q = 33; q < 127; q++) phred[sprintf("%c", q)] = q - 33 }
    FNR == NR { if (/^>/) name = substr($0, 2); else ref[name] = ref[name] $0; next }
    FNR % 4 == 1 { split(substr($0, 2), f, "_"); next }
    FNR % 4 == 2 { read = $0; next }
    FNR % 4 == 0 {
        n++
        place = substr(ref[f[1]], f[2], 100)
        if (length(place) != 100 || place ~ /N/) { off++; next }
        if (f[4] == 1) { r = ""; for (i = 100; i >= 1; i--) r = r comp[substr(place, i, 1)]; place = r }
        d = 0
        for (i = 1; i <= 100; i++) d += substr(place, i, 1) != substr(read, i, 1)
        if (d <= 10) { diffs += d; compared += 100 }
        for (i = 1; i <= 10; i++) { early += phred[substr($0, i, 1)]; late += phred[substr($0, 90 + i, 1)] }
    }
    END { printf "%d %d %d %d %d\n", n, off, 10000 * diffs / compared, early / n / 10, late / n / 10 }
' a.fa reads.fq >reads.txt
read -r count misplaced rate early late <reads.txt
check "1000 reads" [ "$count" -eq 1000 ]
check "no read leaves its chromosome or covers an N" [ "$misplaced" -eq 0 ]
check "differences 0.3-1.5% of the bases" [ "$rate" -ge 30 -a "$rate" -le 150 ]
check "qualities drop towards the read end" [ "$early" -gt $((late + 5)) ]

run -g a.fa -c 2 -o mapped reads.fq
check "talvor maps the reads: status 0" status_is 0
right=$(awk -F'\t' '
    { if ($1 in seen) next; seen[$1] = 1
      if (int($2 / 4) % 2) next
      split($1, f, "_"); d = $4 - f[2]
      if ($3 == f[1] && int($2 / 16) % 2 == f[4] + 0 && d <= 10 && d >= -10) right++ }
    END { print right + 0 }' mapped.sam)
check "talvor places 90% of the reads right ($right of 1000)" [ "$right" -ge 900 ]

finish
