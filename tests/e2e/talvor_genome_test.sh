#!/usr/bin/env bash
# talvor's genome load: its errors end the run with status 255 and leave an
# empty SAM file; the same index whatever the block size; a saved genome
# maps like the FASTA it came from; the minimum read length follows the
# reference size.
source "$(dirname "$0")/talvor_common.sh"

cp "$examples/reference.fa" ref.fa
head -2000 "$examples/reads.fq" >reads.fq

run -g missing.fa reads.fq
check "missing reference: status 255" status_is 255
check "missing reference: message" has err.txt "ERROR: \n\tBad File: missing.fa"
check "missing reference: empty SAM left" empty_file talvor_out.sam
check "missing reference: no reads mapped" lacks err.txt "#Finished."

run -g ref.fa --read=missing.bin reads.fq
check "--read= of a missing file: status 255" status_is 255
check "--read= of a missing file: message" has err.txt "ERROR: \n\t"
check "--read= of a missing file: names the failure" has err.txt "Could not open Genome read file"
check "--read= of a missing file: nothing mapped" lacks err.txt "#Finished."

run --genome= reads.fq
check "empty genome list: status 255" status_is 255
check "empty genome list: message" has err.txt "ERROR: \n\tEmpty genome"

printf '>nothing\n' >no_bases.fa
run -g no_bases.fa reads.fq
check "genome of no bases: status 255" status_is 255
check "genome of no bases: message" has err.txt "ERROR: \n\tEmpty genome"

printf '>c1\nACGT\0ACGT\n' >nul.fa
run -g ref.fa,nul.fa reads.fq
check "reference with a NUL byte: status 255" status_is 255
check "reference with a NUL byte: names the file and the offset" has err.txt \
    "ERROR: \n\tDamaged reference file nul.fa: NUL byte at offset 8\n"
check "reference with a NUL byte: nothing mapped" lacks err.txt "#Finished."

# The same index whatever the block size: 1.2 Mbp on lines of 60 bases
# (LF) and 70 bases (CR LF), so k-mers run across line ends at every kind
# of block end.
awk 'BEGIN { srand(11)
    for (r = 1; r <= 2; r++) {
        printf ">chr%d test\n", r; width = r == 1 ? 60 : 70; end = r == 1 ? "\n" : "\r\n"; line = ""
        for (i = 0; i < 600000; i++) {
            line = line substr("ACGT", int(rand() * 4) + 1, 1)
            if (length(line) == width) { printf "%s%s", line, end; line = "" }
        }
        if (line != "") printf "%s%s", line, end
    } }' >blocks.fa
: >empty.fq
for block in 1000 default 2000000; do
    option=(-f "$block")
    [ "$block" = default ] && option=()
    run -g blocks.fa "${option[@]}" --save="blocks_$block.bin" -o "blocks_$block" empty.fq
    check "-f $block: status 0" status_is 0
    grep 'Total hashes' err.txt >"hashes_$block.txt"
done
check "every k-mer at the default block size" has hashes_default.txt "Total hashes is 1199982,"
check "-f 1000 indexes what the default does" same_file hashes_1000.txt hashes_default.txt
check "a block larger than the file indexes what the default does" same_file hashes_2000000.txt hashes_default.txt
check "-f 1000 saves what the default does" same_file blocks_1000.bin blocks_default.bin
check "a block larger than the file saves what the default does" same_file blocks_2000000.bin blocks_default.bin
# Blocks that advance by fewer bytes than a k-mer has bases.
run -g ref.fa -f 15 --save=ref_15.bin -o small_blocks empty.fq
check "-f 15: status 0" status_is 0
run -g ref.fa --save=ref_default.bin -o default_blocks empty.fq
check "-f 15 saves what the default does" same_file ref_15.bin ref_default.bin

# Minimum read length (significant_length, factor 1): ceil(ln(size * 0.711 * -l) / (0.75 * 0.4173 / 0.25)).
run -g ref.fa -n 4600000 -l 36 -o minlen reads.fq
check "4.6 Mbp and -l 36: status 0" status_is 0
check "4.6 Mbp and -l 36 give 15" has err.txt "Minimum Read Length to Process : 15\n"
run -g ref.fa -o minlen reads.fq
check "the loaded genome's size by default" has err.txt "Minimum Read Length to Process : 13\n"

# A saved genome maps exactly like the FASTA it was built from.
run -g ref.fa --save=ref.bin -o from_fasta reads.fq
check "--save=: status 0" status_is 0
check "--save=: file written" test -s ref.bin
run -g ref.fa --read=ref.bin -o from_saved reads.fq
check "--read=: status 0" status_is 0
check "--read=: SAM written" test -s from_saved.sam
check "--save= then --read=: same SAM" same_file from_fasta.sam from_saved.sam

# A header window that would shift every position is refused.
LC_ALL=C sed '3s/^start,end: 0 0$/start,end: 1 0/' ref.bin >shifted.bin
run -g ref.fa --read=shifted.bin -o shifted reads.fq
check "shifted window: status 255" status_is 255
check "shifted window: message" has err.txt "ERROR: \n\tDamaged genome file shifted.bin: the start,end line 1 0"
check "shifted window: nothing mapped" lacks err.txt "#Finished."

finish
