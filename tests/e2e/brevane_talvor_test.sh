#!/usr/bin/env bash
# talvor's SAM file through brevane and colquist: coverage equal to what the
# SAM text alone gives, the same with 1 and 4 threads, a planted SNP called,
# the reference under every record in file order, and whole SAM lines for
# header lines with tabs and a read without a name.
source "$(dirname "$0")/samprogs_common.sh" "$@"
require talvor brevane colquist

# Simulated 50-base reads of both chromosomes and both strands, and twelve
# reads that carry another base at chr1:501.
awk -v snp_out=snp.fastq 'function revcomp(s,   r, i, c) {
        r = ""
        for (i = length(s); i > 0; i--) { c = substr(s, i, 1)
            r = r (c == "A" ? "T" : c == "C" ? "G" : c == "G" ? "C" : "A") }
        return r }
    /^>/ { name = substr($0, 2); next } { seq[name] = seq[name] $0 }
    END {
        srand(3); q = ""; for (j = 0; j < 50; j++) q = q "I"
        for (i = 0; i < 400; i++) {
            c = (i % 3) ? "chr1" : "chr2"; p = int(rand() * (length(seq[c]) - 50))
            r = substr(seq[c], p + 1, 50)
            if (i % 2) r = revcomp(r)
            printf "@sim%d\n%s\n+\n%s\n", i, r, q
        }
        ref = substr(seq["chr1"], 501, 1); alt = (ref == "C") ? "G" : "C"
        for (i = 0; i < 12; i++) {
            start = 470 + 2 * i; r = substr(seq["chr1"], start + 1, 50)
            r = substr(r, 1, 500 - start) alt substr(r, 502 - start)
            printf "@snp%d\n%s\n+\n%s\n", i, r, q > snp_out
        }
        print tolower(ref) "->" tolower(alt) > "snp_call.txt"
    }' "$FASTA" >reads.fastq

"$BUILD/talvor" -g "$FASTA" -o aln reads.fastq >talvor.out 2>talvor.err </dev/null
expect_status "talvor" 0 "$?"
records=$(grep -vc '^@' aln.sam)
if [ "$records" -ge 380 ]; then pass; else fail "talvor mapped only $records records"; fi

# Coverage against the SAM text alone, with 1 and with 4 threads.
sgr_oracle "$FASTA" aln.sam 8 >want.sgr
for threads in 1 4; do
    "$BUILD/brevane" -g "$FASTA" -o "cov$threads" -c "$threads" aln.sam >brevane.out 2>brevane.err </dev/null
    expect_status "brevane -c $threads" 0 "$?"
    expect_contains "brevane -c $threads" brevane.err "\tFound $records records\n"
    compare_columns "brevane -c $threads coverage" "cov$threads.sgr" want.sgr
done
compare_columns "brevane -c 1 vs -c 4" cov4.sgr cov1.sgr

# The planted SNP.
"$BUILD/talvor" -g "$FASTA" -o snp snp.fastq >talvor.out 2>talvor.err </dev/null
expect_status "talvor snp reads" 0 "$?"
"$BUILD/brevane" -g "$FASTA" -o snp --snp snp.sam >brevane.out 2>brevane.err </dev/null
expect_status "brevane --snp" 0 "$?"
expect_snp_call "planted snp" snp.zrp "$(cat snp_call.txt)"

# colquist: the reference under every record, in file order.
"$BUILD/colquist" -g "$FASTA" -o ref.out aln.sam >colquist.out 2>colquist.err </dev/null
expect_status "colquist" 0 "$?"
awk 'FNR == NR { if (/^>/) name = substr($0, 2); else seq[name] = seq[name] $0; next }
     /^@/ { next } { printf "%s\t%s\n", $1, tolower(substr(seq[$3], $4, length($10))) }' "$FASTA" aln.sam >want.txt
expect_file_equals "colquist" ref.out want.txt

# Tabs in the header lines and a read whose name line is only "@": every
# SAM line keeps its 17 columns (RNAME with "_" for the tab, QNAME "*"),
# and brevane and colquist take every record.
sed 's/^>\(.*\)$/>\1\tfrom\tthe test/' "$FASTA" >tabbed.fa
sed -n 1,4p reads.fastq | sed '1s/.*/@/' >tabbed.fastq
sed -n '5,$p' reads.fastq >>tabbed.fastq
"$BUILD/talvor" -g tabbed.fa -o tabbed tabbed.fastq >talvor.out 2>talvor.err </dev/null
expect_status "talvor, tabbed headers" 0 "$?"
tabbed=$(grep -c . tabbed.sam)
if [ "$tabbed" -ge 380 ]; then pass; else fail "talvor mapped only $tabbed records of tabbed.fa"; fi
if awk -F'\t' 'NF != 17 || $3 !~ /^chr[12]_from_the_test$/ { exit 1 }' tabbed.sam; then pass; else
    fail "tabbed.sam has lines of another column count or RNAME"; grep -m3 -v 'chr._from_the_test' tabbed.sam >&2
fi
if grep -q '^\*	' tabbed.sam; then pass; else fail "tabbed.sam lacks the record of the read without a name"; fi
"$BUILD/brevane" -g tabbed.fa -o tabbed tabbed.sam >brevane.out 2>brevane.err </dev/null
expect_status "brevane, tabbed headers" 0 "$?"
expect_contains "brevane, tabbed headers" brevane.err "\tFound $tabbed records\n"
"$BUILD/colquist" -g tabbed.fa -o tabbed.out tabbed.sam >colquist.out 2>colquist.err </dev/null
expect_status "colquist, tabbed headers" 0 "$?"
if [ "$(grep -c . tabbed.out)" = "$tabbed" ]; then pass; else fail "colquist wrote $(grep -c . tabbed.out) of $tabbed lines"; fi

finish
