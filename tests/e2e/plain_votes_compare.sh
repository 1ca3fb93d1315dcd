#!/usr/bin/env bash
# The fast voting routes of the candidate search (seed filter, one pass over
# the k-mer lists, batched lookups) against the plain one on real reads:
# maps READS on REF with the talvor of BUILD_DIR and with that of
# PLAIN_BUILD_DIR (configured with -DTALVOR_PLAIN_VOTES=ON), at the default
# options, with -m 14 (the compact index's key array) and with --fast, and
# compares the SAM files byte for byte.
#
#   bash tests/e2e/plain_votes_compare.sh BUILD_DIR PLAIN_BUILD_DIR READS REF
#   make plain-votes-check   (builds build-plain, fetches the E. coli
#                             benchmark reads into build-plain/bench-data
#                             when missing, then runs this)
#
# One worker per run (-c 1): with more, the records come in the order the
# batches finish, which differs from run to run.  --fast jumps by the k-mer
# size, where both builds take the jump loop; that pair shows the switch
# leaves it alone.  Prints each run's time; exit status 1 when a pair differs.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: plain_votes_compare.sh BUILD_DIR PLAIN_BUILD_DIR READS REF" >&2
    exit 2
fi
routes_talvor=$(cd "$1" && pwd)/talvor
plain_talvor=$(cd "$2" && pwd)/talvor
reads=$(realpath "$3")
ref=$(realpath "$4")
for program in "$routes_talvor" "$plain_talvor"; do
    [ -x "$program" ] || { echo "no talvor program at $program" >&2; exit 2; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# map TALVOR NAME OPTIONS...: maps the reads into $scratch/NAME.sam and
# prints the run's wall time.
map() {
    local talvor=$1 name=$2
    shift 2
    local start=$EPOCHREALTIME
    if ! "$talvor" -g "$ref" -c 1 "$@" -o "$scratch/$name" "$reads" >"$scratch/$name.out" 2>"$scratch/$name.err" </dev/null; then
        echo "$name: talvor failed" >&2
        tail -5 "$scratch/$name.err" >&2
        return 1
    fi
    awk -v name="$name" -v start="$start" -v end="$EPOCHREALTIME" 'BEGIN { printf "  %-14s %7.2f s\n", name, end - start }'
}

differing=0
for options in "" "-m 14" "--fast"; do
    label=$(printf '%s' "${options:-default}" | tr -cd 'a-z0-9')
    echo "options: ${options:-(defaults)}"
    # shellcheck disable=SC2086  # the options split into words
    map "$routes_talvor" "$label-routes" $options
    # shellcheck disable=SC2086
    map "$plain_talvor" "$label-plain" $options
    if cmp -s "$scratch/$label-routes.sam" "$scratch/$label-plain.sam"; then
        echo "  same SAM file: $(wc -l <"$scratch/$label-routes.sam") records"
    else
        differing=$((differing + 1))
        echo "  SAM files differ (< fast routes, > plain):"
        diff "$scratch/$label-routes.sam" "$scratch/$label-plain.sam" | head -10 || true
    fi
done
[ "$differing" -eq 0 ]
