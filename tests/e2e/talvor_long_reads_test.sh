#!/usr/bin/env bash
# One read far longer than the rest must not end the run.  Under a memory
# limit that the short reads fit in, the long one is reported by name and
# counted as not matched, every other read is mapped, and the run ends with
# status 255; brevane likewise skips such a record and adds all the others.
# Without a limit the kernels' storage stays linear in the read length.
source "$(dirname "$0")/talvor_common.sh"
brevane=$build/brevane

# Sanitizer builds reserve far more address space than any limit allows.
if grep -qaE '__asan_init|__tsan_init' "$talvor"; then
    echo "sanitizer build: memory limits do not apply"
    finish
    exit
fi

# random_fasta NAME BASES SEED: one chromosome of random bases, 60 a line.
random_fasta() {
    awk -v name="$1" -v n="$2" -v seed="$3" 'BEGIN {
        srand(seed); print ">" name
        for (i = 0; i < n; i += 60) {
            line = ""
            for (j = i; j < i + 60 && j < n; j++) line = line substr("ACGT", int(rand() * 4) + 1, 1)
            print line
        }
    }'
}
# genome_text FASTA: the bases of its one chromosome on one line.
genome_text() { awk 'NR > 1 { printf "%s", $0 } END { print "" }' "$1"; }
# The awk function quals(n): n quality letters.
quals='function quals(n,  s) { s = "I"; while (length(s) < n) s = s s; return substr(s, 1, n) }'

random_fasta chr1 200000 5 >ref.fa
genome_text ref.fa >ref.txt
# reads_of GENOME_TEXT LONG_START LONG_LENGTH FORMAT SEED: twenty 100-base
# reads of the genome and, after the eleventh, one long read named huge, as
# FASTQ or as SAM records.
reads_of() {
    awk -v from="$2" -v n="$3" -v format="$4" -v seed="$5" "$quals"'
        function put(name, p, length_) {
            if (format == "sam")
                printf "%s\t0\tchr1\t%d\t60\t%dM\t*\t0\t0\t%s\t%s\n", name, p, length_, substr(g, p, length_), quals(length_)
            else
                printf "@%s\n%s\n+\n%s\n", name, substr(g, p, length_), quals(length_)
        }
        { g = $0 }
        END {
            srand(seed)
            for (i = 0; i < 20; i++) {
                put("short" i, int(rand() * (length(g) - 200)) + 1, 100)
                if (i == 10) put("huge", from, n)
            }
        }' "$1"
}

reads_of ref.txt 20001 150000 fastq 11 >reads.fq

limited() {
    local limit=$1
    shift
    set +e
    (ulimit -v "$limit" && exec "$@") >out.txt 2>err.txt </dev/null
    status=$?
    set -e
}

limited 200000 "$talvor" -g ref.fa -o limited reads.fq
check "talvor: status 255" status_is 255
check "talvor: the long read named" has err.txt "ERROR: \n\tOut of memory while mapping read huge; it is counted as not matched.\n"
check "talvor: counted as not matched" has err.txt "#\tFound 21 sequences.\n#\tSequences matched: 20\n#\tSequences not matched: 1\n"
check "talvor: reported after the statistics" has err.txt "Output written to limited.sam\nERROR: \n\tSkipped 1 read(s) that ran out of memory.\n"
short_reads_mapped() { [ "$(grep -c '^short' limited.sam)" -eq 20 ] && ! grep -q '^huge' limited.sam; }
check "talvor: every short read mapped" short_reads_mapped

# The same reads without the limit: the long read maps too, in little memory.
set +e
/usr/bin/env time -f "%M" -o peak.txt "$talvor" -g ref.fa -o whole reads.fq >out.txt 2>err.txt </dev/null
status=$?
set -e
check "talvor unlimited: status 0" status_is 0
check "talvor unlimited: the long read mapped" grep -q "^huge	0	chr1	20001	" whole.sam
peak_below() { [ "$(cat peak.txt)" -lt "$1" ] || { echo "  peak $(cat peak.txt) KB"; return 1; }; }
check "talvor unlimited: peak below 1 GB" peak_below 1000000

# brevane: a record of 1 Mbp among 100-base ones.
random_fasta chr1 1200000 9 >big.fa
genome_text big.fa >big.txt
reads_of big.txt 50001 1000000 sam 13 >mix.sam
grep -v '^huge' mix.sam >short.sam

limited 100000 "$brevane" -g big.fa -o short short.sam
check "brevane short records: status 0" status_is 0
limited 100000 "$brevane" -g big.fa -o mix mix.sam
check "brevane: status 255" status_is 255
check "brevane: the long record named" has err.txt "ERRROR with sequence huge: Out of memory\n -- Continuing --\n"
check "brevane: the others added" has err.txt "\tFound 20 records\n"
check "brevane: skipped ones counted" has err.txt "ERROR: Skipped 1 record(s) that ran out of memory.\n"
check "brevane: the coverage of the others" same_file mix.sgr short.sgr

# A record that is mostly soft clip: a long read against a short window
# needs memory for the window's cells only.
awk "$quals"'{ clip = ""; srand(17)
        for (i = 0; i < 39950; i++) clip = clip substr("ACGT", int(rand() * 4) + 1, 1)
        printf "clipped\t0\tchr1\t100001\t60\t39950S50M\t*\t0\t0\t%s%s\t%s\n", clip, substr($0, 100001, 50), quals(40000) }' \
    big.txt >clipped.sam
limited 100000 "$brevane" -g big.fa -o clipped clipped.sam
check "brevane, mostly clipped: status 0" status_is 0
check "brevane, mostly clipped: the record added" has err.txt "\tFound 1 records\n"

finish
