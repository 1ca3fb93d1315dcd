#!/usr/bin/env bash
# talvor's option errors and start-up refusals: their messages and statuses.
source "$(dirname "$0")/talvor_common.sh"

cp "$examples/reference.fa" ref.fa
head -400 "$examples/reads.fq" >reads.fq

# Parse errors: the message on standard error, status 255.
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    run -g ref.fa $args reads.fq
    check "$args: status 255" status_is 255
    check "$args: message" has err.txt "$message"
done <<'CASES'
-c abc|Irregular Parameter in: abc\n
-x foo|Irregular Parameter in: foo\n
-vv|Irregular Parameter in: -vv\n
--frobnicate|No matching arg in: --frobnicate\n
--read=|Irregular Parameter in: --read=\n
-G nan|Irregular Parameter in: nan\n
-a 1e39|Irregular Parameter in: 1e39\n
--read_quality=inf|Irregular Parameter in: --read_quality=inf\n
CASES

# Refusals with the help text: the message between empty lines on standard
# output, then the help text (which shows the match limit in force), status 1.
expect_refusal() {
    local message=$1 limit=${2:-20}
    { printf '\n%b\n' "$message"; sed "s/sequence (default: 20)/sequence (default: $limit)/" "$data/talvor/help.txt"; } >expected_tail.txt
    local want got
    want=$(wc -c <expected_tail.txt)
    tail -c "$want" out.txt >got_tail.txt
    same_file got_tail.txt expected_tail.txt
}
while IFS='|' read -r args message limit; do
    # shellcheck disable=SC2086
    run $args
    check "$args: status 1" status_is 1
    check "$args: message and help" expect_refusal "$message" "$limit"
done <<'CASES'
-g ref.fa|Specify a single file e.g., sequences.fa\n
reads.fq|Specify a genome to map to with the -g flag\n
-g ref.fa -q -1 reads.fq|-q: Invalid cutoff score.  Must be >= 0
-g ref.fa -s -1 reads.fq|-s: Invalid Genome Skip size\n
-g ref.fa --bin_size=0 reads.fq|Invalid bin size (must be more than 0)\n
-g ref.fa --bin_size=-1 reads.fq|Invalid bin size (must be 8 or less)\n
-g ref.fa -l 0 reads.fq|-l: Invalid read length.  Must be >= 1\n
-g ref.fa -M -1 reads.fq|-M: Invalid maximum number of gaps.  Must be >= 0\n
-g ref.fa -m 33 reads.fq|-m: Invalid mer size.  Must be between 1 and 32\n
-g ref.fa -f 10 reads.fq|-f: Invalid buffer size.  Must be larger than the mer size\n
-g ref.fa -c 2000 reads.fq|-c: Invalid number of processors.  Must be between 0 and 1024\n
-g ref.fa -c -1 reads.fq|-c: Invalid number of processors.  Must be between 0 and 1024\n
-g ref.fa -t 0 reads.fq|-T/-t: Invalid number of matches.  Must be >= 1\n|0
-g ref.fa --max_match=0 reads.fq|-T/-t: Invalid number of matches.  Must be >= 1\n|0
-g ref.fa -G 2 reads.fq|-G: Invalid gap penalty.  Must be <= 0\n
CASES

for snp in --snp --snp_monop; do
    run -g ref.fa $snp reads.fq
    check "$snp: status 1" status_is 1
    check "$snp: refusal" has err.txt "Sorry, can you run this snp analysis at brevane after running talvor first?\n"
    check "$snp: no SAM file" test ! -e talvor_out.sam
done

run -g ref.fa -o no_such_dir/out reads.fq
check "unusable output: status 255" status_is 255
check "unusable output: message" has err.txt "ERROR:\n\tError in reading output file: No such file or directory\n"
check "unusable output: before the genome" lacks err.txt "Minimum Read Length"

printf '1 1 1 1\n1 1 1 1\n1 1 inf 1\n1 1 1 1\n1 1 1 1\n' >inf_scores.txt
run -g ref.fa -S inf_scores.txt reads.fq
check "inf in the score file: status 255" status_is 255
check "inf in the score file: message" has err.txt "ERROR: \n\tError in Score File: 1 1 inf 1\n"

# Values as the parser reads them, seen in the summary and the run.
run -v 1 -m 12abc -g ref.fa reads.fq
check "-m 12abc: status 0" status_is 0
check "-m 12abc: mer size 12" has err.txt "\tMer size: 12\n"

run -g ref.fa -n 1e6 reads.fq
check "-n 1e6: status 0" status_is 0
check "-n 1e6: minimum read length" has err.txt "Minimum Read Length to Process : 15\n"

# --top_hash= counts from 1, -y from 0.
run -g ref.fa --top_hash=1 -o top_hash reads.fq
check "--top_hash=1: status 0" status_is 0
run -g ref.fa -y 0 -o y0 reads.fq
check "--top_hash=1 is -y 0" same_file top_hash.sam y0.sam
run -g ref.fa -y 1 -o y1 reads.fq
run -g ref.fa -o plain reads.fq
check "-y 1 is the default" same_file y1.sam plain.sam

# Match limits of 2^30 and more: the reads map to one place each, so every
# limit gives the default's records.
for limit in "-T 1073741824" "-t 1073741824" "--max_match=2147483647" "--max_match2=2147483647"; do
    # shellcheck disable=SC2086
    run -g ref.fa $limit -o large reads.fq
    check "$limit: status 0" status_is 0
    check "$limit: the default's records" same_file large.sam plain.sam
done

finish
