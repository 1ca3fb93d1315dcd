#!/usr/bin/env bash
# Read files that are not regular files: a pipe (process substitution,
# /dev/stdin fed by a pipe) and a named FIFO are refused at once with status
# 255; they are never read as empty and never waited on.  Every run has a
# time limit, so a run that waits fails instead of hanging.
source "$(dirname "$0")/talvor_common.sh"

cp "$examples/reference.fa" ref.fa
head -400 "$examples/reads.fq" >few.fq
refusal="not a regular file (a pipe, FIFO or device cannot be counted and then read again; save the reads to a file first)"

# limited ARGS...: runs talvor for 20 seconds at most, its standard input
# left as it is; out.txt, err.txt and $status as in run.
limited() {
    set +e
    timeout 20 "$talvor" "$@" >out.txt 2>err.txt
    status=$?
    set -e
}

run -g ref.fa -o plain few.fq
check "plain file: status 0" status_is 0

# refused NAME FILE: the checks of a run whose only read file FILE was refused.
refused() {
    check "$1: status 255" status_is 255
    check "$1: refusal" has err.txt "ERROR(inc/SeqManager.h:313): \n\tCould not read file $2: $refusal\n\tIn file $2\n"
    check "$1: nothing read" has err.txt "#\tFound 0 sequences.\n"
    check "$1: skipped file reported" has err.txt "ERROR: \n\tSkipped 1 read file(s) because of errors.\n"
}

limited -g ref.fa -o substituted <(cat few.fq) </dev/null
substituted=$(grep -o -m 1 '/dev/fd/[0-9]*' err.txt || echo "no /dev/fd name")
refused "process substitution" "$substituted"
check "process substitution: empty SAM" empty_file substituted.sam

limited -g ref.fa -o stdin /dev/stdin < <(cat few.fq)
refused "/dev/stdin from a pipe" /dev/stdin
check "/dev/stdin from a pipe: empty SAM" empty_file stdin.sam

limited -g ref.fa -o redirected /dev/stdin <few.fq
check "/dev/stdin from a file: status 0" status_is 0
check "/dev/stdin from a file: same records" same_file redirected.sam plain.sam

# A FIFO whose writer has written and stays open: talvor must not open it.
mkfifo reads.fifo
(exec 3>reads.fifo; cat few.fq >&3; sleep 60) &
writer=$!
limited -g ref.fa -o fifo reads.fifo </dev/null
refused "named FIFO" reads.fifo
limited -g ref.fa -o fifo_then_file reads.fifo,few.fq </dev/null
check "FIFO then a file: status 255" status_is 255
check "FIFO then a file: the file is mapped" has err.txt "#\tFound 100 sequences.\n"
check "FIFO then a file: same records" same_file fifo_then_file.sam plain.sam
kill "$writer" 2>/dev/null || true
wait "$writer" 2>/dev/null || true

finish
