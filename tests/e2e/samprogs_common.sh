# Shared by the end-to-end tests of brevane and colquist; sourced with the
# build directory and the test-data directory as $1 and $2.  Works in WORK, a
# scratch directory removed on exit.
set -uo pipefail
BUILD=$(cd "$1" && pwd)
DATA=$(cd "$2" && pwd)
BREVANE=$BUILD/brevane
COLQUIST=$BUILD/colquist
FASTA=$DATA/samprogs/two_chrom.fa
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# require PROGRAM...: ends the test when a program has not been built.
require() {
    local program
    for program in "$@"; do
        [ -x "$BUILD/$program" ] || { echo "no $program program in $BUILD"; exit 1; }
    done
}
FAILURES=0
PASSES=0

pass() { PASSES=$((PASSES + 1)); }
fail() { echo "FAIL: $*" >&2; FAILURES=$((FAILURES + 1)); }

# expect_status NAME EXPECTED ACTUAL
expect_status() {
    if [ "$2" = "$3" ]; then pass; else fail "$1: status $3, expected $2"; fi
}

# expect_file_equals NAME FILE EXPECTED_FILE
expect_file_equals() {
    if cmp -s "$2" "$3"; then pass; else
        fail "$1: $2 differs from $3"; diff <(cat -A "$3") <(cat -A "$2") | head -20 >&2
    fi
}

# expect_contains NAME FILE TEXT: the file holds TEXT (written as printf
# would write it), also across lines.
expect_contains() {
    local want text
    want=$(printf "$3"; echo x); want=${want%x}
    text=$(cat "$2" 2>/dev/null; echo x); text=${text%x}
    if [[ "$text" == *"$want"* ]]; then pass; else
        fail "$1: $2 lacks $(printf '%q' "$want")"; head -c 2000 "$2" >&2
    fi
}

# expect_no_file NAME FILE
expect_no_file() {
    if [ ! -e "$2" ]; then pass; else fail "$1: $2 should not exist"; fi
}

# compare_columns NAME FILE EXPECTED [RELATIVE]: the same rows keyed by their
# first two fields; the others equal, numbers within one unit of the fifth
# decimal plus RELATIVE (default 2e-6) of their size: the program sums in
# single precision, whose seven digits do not reach the fifth decimal of
# larger sums.
compare_columns() {
    if awk -F'\t' -v relative="${4:-2e-6}" '
        function abs(x) { return x < 0 ? -x : x }
        function differs(a, b) {
            if (a ~ /^-?[0-9.]+(e[-+][0-9]+)?$/ && b ~ /^-?[0-9.]+(e[-+][0-9]+)?$/)
                return abs(a - b) > 1.5e-5 + relative * abs(b)
            return a != b
        }
        NR == FNR { want[$1 FS $2] = $0; next }
        { key = $1 FS $2
          if (!(key in want)) { print "unexpected row: " $0; bad = 1; next }
          n = split(want[key], w, FS)
          if (n != NF) { print "row " $0 " expected " want[key]; bad = 1 }
          else for (i = 3; i <= NF; i++) if (differs($i, w[i])) { print "row " $0 " expected " want[key]; bad = 1; break }
          delete want[key] }
        END { for (k in want) { print "missing row: " want[k]; bad = 1 }; exit bad }' "$3" "$2" >&2; then
        pass
    else
        fail "$1: $2 differs from the expected rows"
    fi
}

# sgr_oracle FASTA SAM BIN: the coverage rows that the SAM file alone gives:
# each record's weight 1 - 10^(-(MAPQ + 2) / 10) at every position of its
# CIGAR's M, =, X and D operations, summed per bin of BIN positions of the whole
# genome, printed for the bins above 0.001 as brevane's .sgr rows.
sgr_oracle() {
    awk -v bin="$3" '
        FNR == NR {
            if ($0 ~ /^>/) { name = substr($0, 2); sub(/[ \r].*/, "", name); order[++records] = name; start[name] = total; next }
            total += length($0); next
        }
        /^[@#]/ || NF < 11 || $3 == "*" { next }
        {
            span = 0; cigar = $6
            while (match(cigar, /^[0-9]+[MIDNSHP=X]/)) {
                op = substr(cigar, RLENGTH, 1); n = substr(cigar, 1, RLENGTH - 1) + 0
                if (op ~ /[MD=X]/) span += n
                cigar = substr(cigar, RLENGTH + 1)
            }
            w = 1 - exp(log(10) * (-($5 + 2) / 10))
            p = start[$3] + $4 - 1
            for (i = 0; i < span; i++) cover[int((p + i) / bin)] += w
        }
        END {
            order[records + 1] = "end"; start["end"] = total
            for (r = 1; r <= records; r++) {
                first = start[order[r]]; last = start[order[r + 1]]
                for (q = first - first % bin; q < last; q += bin) {
                    if (q < first) continue
                    if (cover[q / bin] > 0.001) printf "%s\t%d\t%.5f\n", order[r], q - first + 1, cover[q / bin]
                }
            }
        }' "$1" "$2"
}

# m_cigars SAM: the SAM file with the "=" and X operations of every CIGAR
# written as M and merged with the M runs beside them, as a mapper writes
# them that does not tell matches from mismatches.
m_cigars() {
    awk 'BEGIN { FS = OFS = "\t" }
        {
            cigar = $6; $6 = ""; matches = 0
            while (match(cigar, /^[0-9]+[^0-9]/)) {
                op = substr(cigar, RLENGTH, 1); n = substr(cigar, 1, RLENGTH - 1) + 0
                if (op ~ /[M=X]/) matches += n
                else { if (matches) $6 = $6 matches "M"; matches = 0; $6 = $6 n op }
                cigar = substr(cigar, RLENGTH + 1)
            }
            if (matches) $6 = $6 matches "M"
            print
        }' "$1"
}

# expect_snp_call NAME ZRP CALL: the pileup file has the call "Y:CALL" at chr1 501.
expect_snp_call() {
    if awk -F'\t' -v call="$3" '$1 == "chr1" && $2 == 501 && $NF ~ ("^Y:" call " p_val=") { found = 1 }
                                END { exit !found }' "$2"; then
        pass
    else
        fail "$1: no Y:$3 call at chr1 501"; grep -P 'chr1\t50[01]\t' "$2" >&2
    fi
}

finish() {
    echo "$PASSES passed, $FAILURES failed"
    [ "$FAILURES" -eq 0 ]
}
