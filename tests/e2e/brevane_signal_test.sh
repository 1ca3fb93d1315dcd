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

notice=$'\n\n----- SIGINT -----\nJust received a signal to quit the program (likely through Ctrl-C)\n\nIn the event this was an error, TALVOR is printing genome output.\nPress Ctrl-C again or issue SIGINT again to kill the program\n------------------\n'

# One SIGINT.
"$BREVANE" -g "$FASTA" -o once big.sam >once.out 2>once.err </dev/null &
pid=$!
wait_for once.err "Reading from SAM File big.sam" || fail "one SIGINT: the file was never read"
kill -INT "$pid"
wait "$pid"
expect_status "one SIGINT" 0 "$?"
expect_contains "one SIGINT" once.err "Caught signal: 2\n$notice"
expect_contains "one SIGINT" once.err "\tFound 600000 records\n"
writes=$(grep -c "once.sgr" once.out)
if [ "$writes" -ge 2 ]; then pass; else fail "one SIGINT: the output was written $writes times, not twice"; cat once.out >&2; fi
sgr_oracle "$FASTA" big.sam 8 >want.sgr
# 600000 additions in single precision: only a loose match is possible.
compare_columns "one SIGINT final output" once.sgr want.sgr 2e-3

# Two SIGINTs.
"$BREVANE" -g "$FASTA" -o twice big.sam >twice.out 2>twice.err </dev/null &
pid=$!
wait_for twice.err "Reading from SAM File big.sam" || fail "two SIGINTs: the file was never read"
kill -INT "$pid"
wait_for twice.err "------------------" || fail "two SIGINTs: no notice"
kill -INT "$pid"
wait "$pid"
expect_status "two SIGINTs" 0 "$?"
expect_contains "two SIGINTs" twice.err "$notice"
expect_contains "two SIGINTs" twice.err "Caught signal: 2\n\n\n----- SIGINT -----\nQuitting...\n---------------\n"

finish
