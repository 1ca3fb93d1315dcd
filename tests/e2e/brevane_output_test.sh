#!/usr/bin/env bash
# brevane end to end on hand-written SAM files: the coverage file against a
# computation from the SAM text alone, SNP calls, errors that lose work and
# errors that only skip a record.
source "$(dirname "$0")/samprogs_common.sh" "$@"
require brevane
cp "$DATA/samprogs/two_chrom.sam" in.sam

run() {
    "$BREVANE" "$@" >out.txt 2>err.txt </dev/null
    status=$?
}

# Coverage at the default bin size and at bin size 1.
run -g "$FASTA" -o cov in.sam
expect_status "coverage" 0 "$status"
sgr_oracle "$FASTA" in.sam 8 >want.sgr
compare_columns "coverage bin 8" cov.sgr want.sgr
expect_contains "coverage" err.txt "\nReading from SAM File in.sam\n"
expect_contains "coverage" err.txt "\nTotal Read: 62\n\nFinished!  Printing final .sgr/.zrp file\n"
expect_contains "coverage" err.txt "\nFinished.\n\tTotal time: "
expect_contains "coverage" err.txt " seconds\n\tFound 62 records\n"

run -g "$FASTA" -o cov1 --bin_size=1 in.sam
expect_status "bin size 1" 0 "$status"
sgr_oracle "$FASTA" in.sam 1 >want1.sgr
compare_columns "coverage bin 1" cov1.sgr want1.sgr

# CIGARs that tell matches (=) from mismatches (X): every record is taken and
# adds what the same record with M adds, in coverage and in SNP mode.
cp "$DATA/samprogs/match_ops.sam" ops.sam
m_cigars ops.sam >ops_m.sam
for mode in "" --snp; do
    run -g "$FASTA" -o "ops$mode" --bin_size=1 $mode ops.sam
    expect_status "= and X$mode" 0 "$status"
    expect_contains "= and X$mode" err.txt "\tFound 6 records\n"
    run -g "$FASTA" -o "ops_m$mode" --bin_size=1 $mode ops_m.sam
    expect_status "M for = and X$mode" 0 "$status"
done
sgr_oracle "$FASTA" ops.sam 1 >want_ops.sgr
compare_columns "= and X coverage" ops.sgr want_ops.sgr
expect_file_equals "= and X against M" ops.sgr ops_m.sgr
expect_file_equals "= and X against M, SNP mode" ops--snp.zrp ops_m--snp.zrp

# A planted SNP: twelve reads carry C where chr1 has another base at 501.
awk 'NR > 1 && !/^>/ { s = s $0 } /^>chr2/ { exit } END {
        ref = substr(s, 501, 1); alt = (ref == "C") ? "G" : "C"
        for (i = 0; i < 12; i++) {
            start = 470 + 2 * i
            read = substr(s, start + 1, 40)
            read = substr(read, 1, 500 - start) alt substr(read, 502 - start)
            q = ""; for (j = 0; j < 40; j++) q = q "I"
            printf "snp%d\t0\tchr1\t%d\t30\t40M\t*\t0\t0\t%s\t%s\n", i, start + 1, read, q
        }
        print tolower(ref) "->" tolower(alt) > "snp_call.txt"
    }' "$FASTA" >snp.sam
run -g "$FASTA" -o snp --snp snp.sam
expect_status "snp" 0 "$status"
expect_snp_call "planted snp" snp.zrp "$(cat snp_call.txt)"
expect_no_file "snp" snp.sgr

# A record on a chromosome the genome lacks is reported and skipped.
{ head -3 in.sam; printf 'lost\t0\tchrX\t1\t30\t4M\t*\t0\t0\tACGT\tIIII\n'; } >unknown.sam
run -g "$FASTA" -o unknown unknown.sam
expect_status "unknown chromosome" 0 "$status"
expect_contains "unknown chromosome" err.txt "Chromosome is >chrX<\nERRROR with sequence lost: Could not find chromosome in Genome file: chrX\n -- Continuing --\n"
expect_contains "unknown chromosome" err.txt "\tFound 3 records\n"

# A missing second SAM file loses the run: no output file, 0 records, 255.
run -g "$FASTA" -o lost "in.sam,missing.sam"
expect_status "missing second file" 255 "$status"
expect_contains "missing second file" err.txt "ERROR: The previous operation failed.  Check your SAM file\n\n\nFinished.\n"
expect_contains "missing second file" err.txt "\tFound 0 records\n"
expect_no_file "missing second file" lost.sgr

# A genome that cannot be read.
run -g "$WORK/no_such.fa" -o nogenome in.sam
expect_status "missing genome" 255 "$status"
expect_contains "missing genome" err.txt "ERROR: "
expect_no_file "missing genome" nogenome.sgr

# An output file that cannot be written.
run -g "$FASTA" -o "$WORK/no_dir/out" in.sam
expect_status "unwritable output" 255 "$status"

# An output that is one of the inputs is refused before anything is read:
# the coverage file against the SAM file, the SNP pileup file against the
# reference (each linked under the output's name).
cp "$FASTA" ref.fa
cp in.sam kept.sam
ln in.sam clash.sgr
ln -s ref.fa clash.zrp
run -g ref.fa -o clash in.sam
expect_status "coverage file over the SAM file" 255 "$status"
printf 'ERROR: Output file clash.sgr is the same file as input file in.sam\n' >want.txt
expect_file_equals "coverage file over the SAM file" err.txt want.txt
run -g ref.fa -o clash -b in.sam
expect_status "pileup file over the reference" 255 "$status"
printf 'ERROR: Output file clash.zrp is the same file as input file ref.fa\n' >want.txt
expect_file_equals "pileup file over the reference" err.txt want.txt
expect_file_equals "output over input: the SAM file kept" in.sam kept.sam
expect_file_equals "output over input: the reference kept" ref.fa "$FASTA"

# A full device behind the coverage file: the lost output is an error and
# is not reported as written.
if [ -w /dev/full ]; then
    ln -s /dev/full full.sgr
    run -g "$FASTA" -o full in.sam
    expect_status "full device" 255 "$status"
    expect_contains "full device" err.txt "Could not write full.sgr: No space left on device\n"
    if grep -q "Finished printing to" out.txt; then fail "full device: reported as written"; else pass; fi
fi

# More threads than the system gives: reported, never a hang.  (Sanitizer
# builds reserve more address space than the limit allows; skipped there.
# grep reads all of ldd's output: with grep -q, ldd could die of SIGPIPE and
# pipefail would fail the test for a sanitizer build.)
if ! ldd "$BREVANE" 2>/dev/null | grep -E 'lib[at]san' >/dev/null; then
    (ulimit -v 600000; timeout 60 "$BREVANE" -g "$FASTA" -o many -c 300 in.sam >out.txt 2>err.txt </dev/null)
    expect_status "too many threads" 255 "$?"
    expect_contains "too many threads" err.txt "ERROR: Resource temporarily unavailable\n"
fi

finish
