#!/usr/bin/env bash
# talvor's genome load: its errors end the run with status 255 and leave an
# empty SAM file; a saved genome maps like the FASTA it came from; the
# minimum read length follows the reference size.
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

# Minimum read length: ceil(ln(size * 0.711 * -l) / (0.75 * 0.4173 / 0.25)).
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
