#!/usr/bin/env bash
# talvor's worker threads: any number of workers writes exactly the lines of
# one worker, across several read files and many batches.
source "$(dirname "$0")/talvor_common.sh"

cp "$examples/reference.fa" ref.fa
cp "$examples/reads.fq" reads.fq
head -1200 reads.fq >short.fq
list=reads.fq,short.fq,reads.fq

run -g ref.fa -c 1 -o one "$list"
check "-c 1: status 0" status_is 0
check "-c 1: every read found" has err.txt "#\tFound 6300 sequences.\n"
for workers in 4 8; do
    run -g ref.fa -c "$workers" -o "c$workers" "$list"
    check "-c $workers: status 0" status_is 0
    check "-c $workers: same statistics" has err.txt "#\tFound 6300 sequences.\n"
    check "-c $workers: same lines as -c 1" same_lines "c$workers.sam" one.sam
done

# More workers than batches: the idle ones see the end at once.
run -g ref.fa -c 6 -o idle short.fq
check "idle workers: status 0" status_is 0
check "idle workers: every read found" has err.txt "#\tFound 300 sequences.\n"

# Pileup mode from several workers.
run -g ref.fa -c 4 --zrp -o pileup short.fq
check "--zrp with 4 workers: status 0" status_is 0
check "--zrp with 4 workers: coverage file" test -s pileup.sgr

finish
