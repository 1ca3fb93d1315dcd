#!/usr/bin/env bash
# colquist end to end: the reference under every record in file order, its
# command line, and the errors that end a run.
source "$(dirname "$0")/samprogs_common.sh" "$@"
require colquist

run() {
    "$COLQUIST" "$@" >out.txt 2>err.txt </dev/null
    status=$?
}

# reference_under FASTA SAM: the lines colquist writes for the SAM file,
# from the FASTA text alone.
reference_under() {
    awk 'FNR == NR { if (/^>/) name = substr($0, 2); else seq[name] = seq[name] $0; next }
         { printf "%s\t%s\n", $1, tolower(substr(seq[$3], $4, length($10))) }' "$1" "$2"
}

printf 'Usage: colquist [options] <file_to_parse>\n  -g, --genome=STRING          Genome .fa file(s)\n  -o, --output=STRING          Output file\n  -v, --verbose=INT            Verbose (default=0)\n\nHelp options:\n  -?, --help                   Show this help message\n' >help.txt

run
expect_status "alone" 1 "$status"
{ printf '\nCommand Line Arguments:  %s \n' "$COLQUIST"; cat help.txt; } >want.txt
expect_file_equals "alone" out.txt want.txt

run x.sam
expect_status "one word" 1 "$status"
{ printf '\nCommand Line Arguments:  %s x.sam \n\nNeed at least a genome and a SAM file to find consensus.\n' "$COLQUIST"
  cat help.txt; } >want.txt
expect_file_equals "one word" out.txt want.txt

run -? x.sam
expect_status "-?" 1 "$status"
{ printf '\nCommand Line Arguments:  %s -? x.sam \n' "$COLQUIST"; cat help.txt; } >want.txt
expect_file_equals "-?" out.txt want.txt
run --help x.sam
expect_status "--help" 255 "$status"
printf 'No matching arg in: --help\n' >want.txt
expect_file_equals "--help" err.txt want.txt
run -s 5 x.sam
expect_status "-s" 255 "$status"
printf 'Irregular Parameter in: 5\n' >want.txt
expect_file_equals "-s" err.txt want.txt

# The GATTACAGG example: a stretch past the end of chr1 gives no text.
printf 'r1\t0\tchr1\t1\t30\t4M\t*\t0\t0\tACGT\tIIII\nr1\t16\tchr1\t4\t30\t4M\t*\t0\t0\tACGT\tIIII\nr1\t0\tchr1\t7\t30\t4M\t*\t0\t0\tACGT\tIIII\n' >g.sam
run -g "$DATA/samprogs/gattaca.fa" -o g.out g.sam
expect_status "gattaca" 0 "$status"
printf 'r1\tgatt\nr1\ttaca\nr1\t\n' >want.txt
expect_file_equals "gattaca" g.out want.txt
expect_contains "gattaca" err.txt "Reading from SAM File g.sam\n"
expect_contains "gattaca" err.txt "Total Read: 3\n\nFinished! Output written to g.out\n\nFinished.\n\tTotal time: "
expect_contains "gattaca" err.txt "\tFound 3 records\n"

# The default output file name.
run -g "$DATA/samprogs/gattaca.fa" g.sam
expect_status "default output" 0 "$status"
expect_file_equals "default output" colquist.out want.txt

# Every record of a two-chromosome SAM file, in file order, against the
# reference text taken straight from the FASTA file.
run -g "$FASTA" -o two.out "$DATA/samprogs/two_chrom.sam"
expect_status "two chromosomes" 0 "$status"
reference_under "$FASTA" "$DATA/samprogs/two_chrom.sam" >want.txt
expect_file_equals "two chromosomes" two.out want.txt

# CIGARs that tell matches (=) from mismatches (X): every record gets the
# reference under it, as with M.
m_cigars "$DATA/samprogs/match_ops.sam" >ops_m.sam
run -g "$FASTA" -o ops.out "$DATA/samprogs/match_ops.sam"
expect_status "= and X" 0 "$status"
expect_contains "= and X" err.txt "\tFound 6 records\n"
run -g "$FASTA" -o ops_m.out ops_m.sam
expect_file_equals "= and X against M" ops.out ops_m.out
reference_under "$FASTA" ops_m.sam >want.txt
expect_file_equals "= and X against the reference" ops.out want.txt

# A header line ends the run: the output stays empty, status 255.
{ printf '@HD\tVN:1.0\n'; cat g.sam; } >h.sam
run -g "$DATA/samprogs/gattaca.fa" -o h.out h.sam
expect_status "header" 255 "$status"
expect_contains "header" err.txt "Error (didn't have 11 elements, instead 2) in line: @HD\tVN:1.0\nERROR: SAM file not formatted correctly\n"
expect_contains "header" err.txt "\tFound 0 records\n"
printf '' >empty.txt
expect_file_equals "header" h.out empty.txt

# Two files one after the other; a missing second file keeps the first's lines.
run -g "$DATA/samprogs/gattaca.fa" -o two_files.out -v 1 "g.sam,g.sam"
expect_status "two files" 0 "$status"
expect_contains "two files" err.txt "Found 3 SAM records so far...\n"
expect_contains "two files" err.txt "Found 6 SAM records so far...\n"
run -g "$DATA/samprogs/gattaca.fa" -o missing.out "g.sam,missing.sam"
expect_status "missing second file" 255 "$status"
expect_contains "missing second file" err.txt "ERROR: The previous operation failed.  Check your SAM file\n\n"
printf 'r1\tgatt\nr1\ttaca\nr1\t\n' >want.txt
expect_file_equals "missing second file" missing.out want.txt

# An output file that cannot be opened.
run -g "$DATA/samprogs/gattaca.fa" -o "$WORK/no_dir/x" g.sam
expect_status "unwritable output" 255 "$status"
printf 'ERROR:\n\tError in reading output file: No such file or directory\n' >want.txt
expect_file_equals "unwritable output" err.txt want.txt

# An output that is one of the inputs is refused before it is truncated.
cp g.sam run.sam
cp "$DATA/samprogs/gattaca.fa" ref.fa
while read -r output inputs; do
    name="output $output over $inputs"
    run -g ref.fa -o "$output" "$inputs"
    expect_status "$name" 255 "$status"
    expect_contains "$name" err.txt "ERROR: Output file $output is the same file as input file $output\n"
done <<'CASES'
run.sam run.sam
run.sam g.sam,run.sam
ref.fa run.sam
CASES
expect_file_equals "output over input: the SAM file kept" run.sam g.sam
expect_file_equals "output over input: the reference kept" ref.fa "$DATA/samprogs/gattaca.fa"

# A full device: the lost output is an error.
if [ -w /dev/full ]; then
    run -g "$DATA/samprogs/gattaca.fa" -o /dev/full g.sam
    expect_status "full device" 255 "$status"
    expect_contains "full device" err.txt "ERROR: Could not write /dev/full: No space left on device\n"
    if grep -q "Output written to" err.txt; then fail "full device: reported as written"; else pass; fi
fi

finish
