#!/usr/bin/env bash
# brevane's command line from the outside: help text, refusals, option
# errors and their exit statuses.
source "$(dirname "$0")/samprogs_common.sh" "$@"
require brevane

cat >help.txt <<'HELP'
Usage: brevane [options] <file_to_parse>
  -g, --genome=STRING          Genome .fa file(s)
  -o, --output=STRING          Output file
  -v, --verbose=INT            Verbose (default=0)
  -c, --num_proc=INT           Number of processors to use
  -s, --start_pos=INT          The start position for the mapping 
                               program (TALVOR's default is currently
                               set to 1, which is default)
  -S, --subst_file=STRING      Position-Weight Matrix file for DNA
                               Substitutions
  --illumina                   Offset PHRED score with 64
  --noqual                     rely on only consensus sequence
  -G, --gap_penalty=DOUBLE     Gap Penalty for Substitution Matrix
  -M, --max_gap=INT            Maximum Number of Gaps to use in Alignment
  -0, --print_full             Print locations for the entire sequence, not
                               just for the beginning.
  -b --c2t                     For bisulfited reads, C to T mapping in WATSON strand
  -B --g2a                     For bisulfited reads, C to T mapping in CRICK strand
  -d --a2g                     For RNA (A-to-I) edit detection, A to G mapping in WATSON strand
  -D --t2c                     For RNA (A-to-I) edit detection , T to C mapping in CRICK strand
  --bin_size=INT               The resolution for TALVOR (default: 8)
  --snp                        Turn on SNP mapping (will output a .sgrex file)
  --snp_pval=DOUBLE            P-Value cutoff for calling SNPs
                               (default: 1e-4)
  --snp_monop                  Flag that turns on monoploid SNP calling
                               (default: diploid SNP calling)

Help options:
  -?, --help                   Show this help message
HELP

# run ARGS...: brevane's output in out.txt and err.txt, status in $status.
run() {
    "$BREVANE" "$@" >out.txt 2>err.txt </dev/null
    status=$?
}

# The program name alone: echo, then the help text without a message.
run
expect_status "alone" 1 "$status"
{ printf '\nCommand Line Arguments:  %s \n' "$BREVANE"; cat help.txt; } >want.txt
expect_file_equals "alone" out.txt want.txt

# One word: the message first.
run x.sam
expect_status "one word" 1 "$status"
{ printf '\nCommand Line Arguments:  %s x.sam \n\nNeed at least a genome and a SAM file to convert.\n' "$BREVANE"
  cat help.txt; } >want.txt
expect_file_equals "one word" out.txt want.txt

# No genome list.
run -o out x.sam
expect_status "no genome" 1 "$status"
expect_contains "no genome" out.txt "\nNeed at least a genome and a SAM file to convert.\nUsage: brevane"

# "-?" and "--help" give the help text (with three words or more; fewer
# get the message first).
for word in -? --help; do
    run "$word" x.sam
    expect_status "$word" 1 "$status"
    { printf '\nCommand Line Arguments:  %s %s x.sam \n' "$BREVANE" "$word"; cat help.txt; } >want.txt
    expect_file_equals "$word" out.txt want.txt
    run "$word"
    expect_status "$word alone" 1 "$status"
    expect_contains "$word alone" out.txt "\nNeed at least a genome and a SAM file to convert.\nUsage: brevane"
done

# Option errors: the message on standard error, status 255.
check_error() {   # MESSAGE ARGS...
    local message=$1; shift
    run "$@"
    expect_status "$*" 255 "$status"
    printf "$message" >want.txt
    expect_file_equals "$*" err.txt want.txt
}
check_error 'Please specify only a single SAM file (found additional at >b.sam<)\n' -g g.fa a.sam b.sam
check_error 'Irregular Parameter in: abc\n' -g g.fa -c abc x.sam
check_error 'Irregular Parameter in: \n' -g g.fa x.sam -c
check_error 'No matching arg in: --max_gap=5\n' -g g.fa --max_gap=5 x.sam
check_error 'Irregular Parameter in: x.sam\n' -g g.fa -q x.sam
check_error 'Irregular Parameter in: nan\n' -g g.fa -G nan x.sam
check_error 'Irregular Parameter in: --snp_pval=inf\n' -g g.fa --snp_pval=inf x.sam

# Start-up refusals: message, help text, status 1.
check_refusal() {   # MESSAGE ARGS...
    local message=$1; shift
    run "$@"
    expect_status "$*" 1 "$status"
    expect_contains "$*" out.txt "\n$message\n\nUsage: brevane [options] <file_to_parse>\n"
}
check_refusal 'Invalid bin size (must be 8 or less)' -g g.fa --bin_size=9 x.sam
check_refusal 'Invalid bin size (must be more than 0)' -g g.fa --bin_size=0 x.sam
check_refusal 'Invalid number of threads (must be more than 0)' -g g.fa -c 0 x.sam
check_refusal '-M: Invalid maximum number of gaps.  Must be >= 0' -g g.fa -M -1 x.sam

# Score-matrix file errors: status 255.
run -g g.fa -S "$WORK/no_such_matrix" x.sam
expect_status "missing matrix" 255 "$status"
printf 'Error: \n\tError in Score File:  Not enough lines\n' >want.txt
expect_file_equals "missing matrix" err.txt want.txt
printf '1 2 3 4\nx y\n' >matrix.txt
run -g g.fa -S matrix.txt x.sam
expect_status "bad matrix row" 255 "$status"
printf 'ERROR: \n\tError in Score File: x y\n' >want.txt
expect_file_equals "bad matrix row" err.txt want.txt
printf '1 1 1 1\n1 nan 1 1\n1 1 1 1\n1 1 1 1\n1 1 1 1\n' >matrix.txt
run -g g.fa -S matrix.txt x.sam
expect_status "nan in the matrix" 255 "$status"
printf 'ERROR: \n\tError in Score File: 1 nan 1 1\n' >want.txt
expect_file_equals "nan in the matrix" err.txt want.txt

# The parameter summary with -v 1 and -b.
cp "$DATA/samprogs/two_chrom.sam" in.sam
run -g "$DATA/samprogs/two_chrom.fa" -o out -v 1 -G -8 -b in.sam
expect_status "summary" 0 "$status"
expect_contains "summary" err.txt "Parameters: \n\tVerbose: 1\n\tGenome file(s): $DATA/samprogs/two_chrom.fa\n\tOutput file: out\n\tSAM file: in.sam\n\tNumber of threads: 1\n\tUsing Default Alignment Scores\n\tGap score: -8\n\tMaximum Gaps: 3\n\tEmploying SNP calling\n\t  SNP p-value is 0.001\n\tSensing Methylated Cytosines on WATSON... \n\tUsing irregular bin size of 1\n\n"

finish
