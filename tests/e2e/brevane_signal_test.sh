#!/usr/bin/env bash
# brevane and SIGINT: the first signal prints its notice and has the output
# written from what has been accumulated, the run then finishes normally; a
# second signal quits at once with status 0.
source "$(dirname "$0")/samprogs_common.sh" "$@"
require brevane

# Two batches of records, long enough that a signal sent at the start of the
# file lands while the first batch is worked on.
awk 'NR > 1 && !/^>/ { s = s $0 } /^>chr2/ { exit } END {
        srand(5); q = ""; for (j = 0; j < 30; j++) q = q "I"
        for (i = 0; i < 600000; i++) {
            p = int(rand() * 960)
            printf "s%d\t0\tchr1\t%d\t30\t30M\t*\t0\t0\t%s\t%s\n", i, p + 1, substr(s, p + 1, 30), q
        }
    }' "$FASTA" >big.sam

# wait_for FILE TEXT: waits (up to 60 s) until FILE holds TEXT.
wait_for() {
    for _ in $(seq 6000); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.01
    done
    return 1
}

# interrupt NAME FILE ARGS...: starts brevane on ARGS in the background,
# its output in NAME.out and NAME.err and its process in $pid, and sends it a
# SIGINT once it reads FILE.
interrupt() {
    local name=$1 file=$2
    shift 2
    "$BREVANE" "$@" >"$name.out" 2>"$name.err" </dev/null &
    pid=$!
    wait_for "$name.err" "Reading from SAM File $file" || fail "$name: $file was never read"
    kill -INT "$pid"
}

notice=$'\n\n----- SIGINT -----\nJust received a signal to quit the program (likely through Ctrl-C)\n\nIn the event this was an error, TALVOR is printing genome output.\nPress Ctrl-C again or issue SIGINT again to kill the program\n------------------\n'

# One SIGINT.
interrupt once big.sam -g "$FASTA" -o once big.sam
wait "$pid"
expect_status "one SIGINT" 0 "$?"
expect_contains "one SIGINT" once.err "Caught signal: 2\n$notice"
expect_contains "one SIGINT" once.err "\tFound 600000 records\n"
writes=$(grep -c "once.sgr" once.out)
if [ "$writes" -ge 2 ]; then pass; else fail "one SIGINT: the output was written $writes times, not twice"; cat once.out >&2; fi
sgr_oracle "$FASTA" big.sam 8 >want.sgr
# 600000 additions in single precision: only a loose match is possible.
compare_columns "one SIGINT final output" once.sgr want.sgr 2e-3

# One SIGINT in the last batch of a file whose next file is missing: no
# refill comes and the run ends with its error, but the output of the
# records accumulated is written.
head -300000 big.sam >one.sam
interrupt last one.sam -g "$FASTA" -o last "one.sam,missing.sam"
wait "$pid"
expect_status "SIGINT in the last batch" 255 "$?"
expect_contains "SIGINT in the last batch" last.err "$notice"
expect_contains "SIGINT in the last batch" last.err "ERROR: The previous operation failed.  Check your SAM file\n"
sgr_oracle "$FASTA" one.sam 8 >want_last.sgr
compare_columns "SIGINT in the last batch: output of the first file" last.sgr want_last.sgr 2e-3

# Two SIGINTs.
interrupt twice big.sam -g "$FASTA" -o twice big.sam
wait_for twice.err "------------------" || fail "two SIGINTs: no notice"
kill -INT "$pid"
wait "$pid"
expect_status "two SIGINTs" 0 "$?"
expect_contains "two SIGINTs" twice.err "$notice"
expect_contains "two SIGINTs" twice.err "Caught signal: 2\n\n\n----- SIGINT -----\nQuitting...\n---------------\n"

finish
