#!/usr/bin/env bash
# talvor end to end on the bundled example: the run's messages and
# statistics, every read format, read files that fail, pileup mode and an
# output file that cannot be written completely.
source "$(dirname "$0")/talvor_common.sh"

cp "$examples/reference.fa" ref.fa
cp "$examples/reads.fq" reads.fq

run -g ref.fa reads.fq
check "example: status 0" status_is 0
check "example: file count" has err.txt "Matching 1 file(s):\n"
check "example: batch size" has err.txt "Reads per processor: 2048\n"
check "example: minimum read length" has err.txt "Minimum Read Length to Process : 13\n"
check "example: statistics" has err.txt "\n#Finished.\n#\tTotal Time: "
check "example: read count" has err.txt " seconds.\n#\tFound 3000 sequences.\n#\tSequences matched: "
check "example: SAM path" has err.txt "\n#\tOutput written to talvor_out.sam\n"
check "example: no summary at verbosity 0" lacks err.txt "Parameters:"
right=$(placed_right_percent talvor_out.sam)
check "example: reads placed right ($right%)" test "$right" -ge 95
no_header_lines() { ! grep -q '^@' "$1"; }
check "example: SAM lines only" no_header_lines talvor_out.sam
check "example: sequence echo on standard output" has out.txt "\nCommand Line Arguments:  $talvor -g ref.fa reads.fq \n"
cp talvor_out.sam fastq.sam

run -v 1 -g ref.fa -o verbose reads.fq
check "verbose: summary" has err.txt "Parameters: \n\tVerbose: 1\n"
check "verbose: summary ends with an empty line" has err.txt "\tMaximum Gaps: 3\n\nHashing the genome.\n"
check "verbose: file line" has err.txt "\n[-/0] Matching 3000 sequences of: reads.fq\n"
check "verbose: progress" has err.txt "[0/0] "
check "verbose: time since start" has err.txt "\n\n[0/-] Time since start: "
check "verbose: printing output" has err.txt "\n\n[0/-] Printing output.\n\n#Finished."
check "verbose: same SAM" same_file verbose.sam fastq.sam

# The other read formats.  PRB and INT reads are named seq0, seq1, ... in
# file order and carry their consensus as SEQ.
awk 'NR % 4 == 1 { print ">" substr($0, 2) } NR % 4 == 2 { print }' reads.fq >reads.fa
awk 'NR % 4 == 2 {
        line = ""
        for (i = 1; i <= length($0); i++) {
            b = substr($0, i, 1)
            g = (b == "A") ? "40 0 0 0" : (b == "C") ? "0 40 0 0" : (b == "G") ? "0 0 40 0" : "0 0 0 40"
            line = line (i > 1 ? "\t" : "") g
        }
        print line }' reads.fq >reads.prb
awk 'NR % 4 == 2 {
        line = "1\t1\t" NR "\t0"
        for (i = 1; i <= length($0); i++) {
            b = substr($0, i, 1)
            g = (b == "A") ? "90\t5\t5\t5" : (b == "C") ? "5\t90\t5\t5" : (b == "G") ? "5\t5\t90\t5" : "5\t5\t5\t90"
            line = line "\t" g
        }
        print line }' reads.fq >reads.int
awk 'NR % 4 == 1 { print substr($0, 2) }' reads.fq >names.txt

# Share of numbered reads (seq<k> is the k+1-th read of the example) placed right.
numbered_placed_right() {
    awk -F'\t' 'NR == FNR { truth["seq" (FNR - 1)] = $0; next }
        { if ($1 in seen) next; seen[$1] = 1
          split(truth[$1], f, "_"); reverse = int($2 / 16) % 2; d = $4 - f[3]
          if ($3 == f[2] && reverse == (f[4] == "-") && d <= 10 && d >= -10) right++ }
        END { printf "%d", 100 * right / 3000 }' names.txt "$1"
}

run -g ref.fa -o fasta reads.fa
check "FASTA: status 0" status_is 0
right=$(placed_right_percent fasta.sam)
check "FASTA: reads placed right ($right%)" test "$right" -ge 95
run -g ref.fa -o prb reads.prb
check "PRB: status 0" status_is 0
check "PRB: every read found" has err.txt "#\tFound 3000 sequences.\n"
right=$(numbered_placed_right prb.sam)
check "PRB: reads placed right ($right%)" test "$right" -ge 95
run -g ref.fa -o int reads.int
check "INT: status 0" status_is 0
right=$(numbered_placed_right int.sam)
check "INT: reads placed right ($right%)" test "$right" -ge 95

# No worker: the first file is still counted, nothing is mapped.
run -g ref.fa -c 0 -o none reads.fq
check "-c 0: status 0" status_is 0
check "-c 0: file count" has err.txt "Matching 1 file(s):\n"
check "-c 0: nothing found" has err.txt "#\tFound 0 sequences.\n#\tSequences matched: 0\n#\tSequences not matched: 0\n"
check "-c 0: empty SAM" empty_file none.sam

# A list whose first file is missing: reported, skipped, the rest mapped;
# the run reports the skipped file and fails.
run -g ref.fa -o list missing.fq,reads.fq
check "missing first file: status 255" status_is 255
check "missing first file: report" has err.txt "ERROR(inc/SeqManager.h:313): \n\t"
check "missing first file: named" has err.txt "\n\tIn file missing.fq\n"
check "missing first file: the second is mapped" has err.txt "#\tFound 3000 sequences.\n"
check "missing first file: same records" same_file list.sam fastq.sam
check "missing first file: skipped file reported" has err.txt "Skipped 1 read file(s) because of errors."

run -g ref.fa -o all_missing gone1.fq,gone2.fq
check "every file missing: status 255" status_is 255
check "every file missing: 0 sequences" has err.txt "#\tFound 0 sequences.\n"

# A bad record late in a file (record 2001, in the reader's second batch):
# the 2000 reads before it are mapped, the report names the record's number
# in the file, the rest of the file is skipped, the next file is mapped, and
# the run fails.
awk 'NR == 4002 { print "ACGT1ACGT"; next } { print }' reads.fa >late_error.fa
head -400 reads.fq >tail.fq
run -g ref.fa -o late late_error.fa,tail.fq
check "late bad record: status 255" status_is 255
check "late bad record: record named" has err.txt "[0/-] Error at fasta sequence (#2001) with name=>>2001_"
check "late bad record: report" has err.txt "ERROR(inc/SeqManager.h:307): \n\tInvalid Sequence at 1ACGT\n\tIn file: late_error.fa\n\tAt record 2001; the rest of the file is skipped.\n"
check "late bad record: the reads before it and the next file mapped" has err.txt "#\tFound 2100 sequences.\n"
awk -F'\t' '{ split($1, f, "_") } f[1] <= 2000' fasta.sam >before_bad.sam
head -n "$(wc -l <before_bad.sam)" late.sam >late_first_file.sam
check "late bad record: the records of the reads before it" same_file late_first_file.sam before_bad.sam

# A damaged FASTQ record is dropped: fewer reads are taken than were
# counted, which names the file and both numbers and fails the run.
awk 'NR == 8 { print "II"; next } { print }' reads.fq >damaged.fq
run -g ref.fa -o damaged damaged.fq
check "fewer reads than counted: status 255" status_is 255
check "fewer reads than counted: report" has err.txt "ERROR: \n\tOnly 2999 of the 3000 reads counted in damaged.fq were read.\n"
check "fewer reads than counted: the others mapped" has err.txt "#\tFound 2999 sequences.\n"

# Pileup mode: no SAM lines, the coverage file written before the statistics.
run -g ref.fa --zrp -o pileup reads.fq
check "--zrp: status 0" status_is 0
check "--zrp: empty SAM" empty_file pileup.sam
check "--zrp: coverage file" test -s pileup.sgr
check "--zrp: statistics" has err.txt "#\tOutput written to pileup.sam\n"
check "--zrp: coverage file reported" has out.txt "Finished printing to pileup.sgr\n"
run -g ref.fa -o plain_run reads.fq
check "without --zrp: no coverage file" test ! -e plain_run.sgr
if [ -w /dev/full ]; then
    ln -s /dev/full full_pileup.sgr
    run -g ref.fa --zrp -o full_pileup reads.fq
    check "--zrp on a full device: status 255" status_is 255
    check "--zrp on a full device: reported" has err.txt "Could not write full_pileup.sgr: No space left on device\n"
    check "--zrp on a full device: not reported as written" lacks out.txt "Finished printing to"
fi

# An output that is one of the inputs is refused before anything is
# truncated: the SAM file, the pileup file and the --save= file against read
# files, reference files and the --read= file.
head -400 reads.fq >run.sam
cp run.sam kept_reads.txt
cp ref.fa kept_ref.txt
ln run.sam pile.sgr
run -g ref.fa --save=genome.bin -o saved reads.fq
ln genome.bin packed.sam
while IFS='|' read -r args clash; do
    # shellcheck disable=SC2086
    run $args
    check "$args: status 255" status_is 255
    check "$args: message" has err.txt "ERROR: \n\t$clash\n"
    check "$args: before the genome" lacks err.txt "Minimum Read Length"
done <<'CASES'
-g ref.fa -o run run.sam|Output file run.sam is the same file as input file run.sam
-g ref.fa -o run reads.fq,run.sam|Output file run.sam is the same file as input file run.sam
-g ref.fa --zrp -o pile run.sam|Output file pile.sgr is the same file as input file run.sam
-g ref.fa --save=ref.fa -o other run.sam|Output file ref.fa is the same file as input file ref.fa
-g ref.fa --save=run.sam -o other reads.fq,run.sam|Output file run.sam is the same file as input file run.sam
-g ref.fa --read=genome.bin -o packed reads.fq|Output file packed.sam is the same file as input file genome.bin
CASES
check "output over input: the read file kept" same_file run.sam kept_reads.txt
check "output over input: the reference kept" same_file ref.fa kept_ref.txt
# The packed genome file read is read whole before it is saved again.
run -g ref.fa --read=genome.bin --save=genome.bin -o resaved run.sam
check "--read= and --save= of one file: status 0" status_is 0

# A SAM file that cannot be written completely fails the run.
set +e
bash -c 'ulimit -f 64; trap "" XFSZ; exec "$0" "$@"' "$talvor" -g ref.fa -o full reads.fq >out.txt 2>err.txt
status=$?
set -e
check "SAM write failure: status 255" status_is 255
check "SAM write failure: reported" has err.txt "ERROR: \n\tCould not write the SAM file completely: full.sam\n"

finish
