#!/usr/bin/env bash
# talvor's SIGBUS report: the process line and a backtrace on standard error,
# then the process ends by the signal (a crash is no success).
source "$(dirname "$0")/talvor_common.sh"

head -400 "$examples/reads.fq" >reads.fq
mkfifo ref.fa   # opening it blocks, so talvor waits in its genome load

"$talvor" -g ref.fa reads.fq >out.txt 2>err.txt </dev/null &
pid=$!
for _ in $(seq 100); do
    grep -q "This is TALVOR" err.txt 2>/dev/null && break
    sleep 0.1
done
sleep 0.2
kill -BUS "$pid"
set +e
wait "$pid"
status=$?
set -e
check "SIGBUS: killed by the signal" status_is $((128 + 7))
check "SIGBUS: process line" has err.txt "Process-0 just caught signal 7\n"
frames=$(grep -c -v -e "Process-0" -e "This is TALVOR" -e "Using STL genome" err.txt || true)
check "SIGBUS: a backtrace of at most 10 frames ($frames)" test "$frames" -ge 1 -a "$frames" -le 10

finish
