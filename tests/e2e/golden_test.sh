#!/usr/bin/env bash
# Golden run: the bundled example mapped as `make demo` maps it, then that
# SAM file through brevane (coverage, and the pileup with its SNP calls)
# and colquist (the reference under every record), every output compared
# byte for byte with the expected files in tests/data/golden/.
#
#   bash tests/e2e/golden_test.sh BUILD_DIR [DATA_DIR]             compare
#   bash tests/e2e/golden_test.sh --refresh BUILD_DIR [DATA_DIR]   rewrite the expected files
#   make golden-refresh [BUILD=build]                              build, then rewrite them
#
# Refresh only for a change that is meant to move the output, look at the
# diff the failing test printed, and commit the new files with the change.
# The expected files are gzip-compressed (the pileup alone is some 6 MB of
# text); a refresh leaves a file whose content has not moved untouched.
#
# The workers write the reads' records in the order their batches finish,
# so the SAM file is made deterministic first: its header lines as they
# are, then its records sorted by read name, stably, so that each read's
# records keep their order (the example's read names are unique).  Every
# program gets an explicit thread count, so that nothing depends on the
# machine's: talvor the demo's 4, brevane 1 (it sums in single precision,
# and its threads may split the sums differently).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
refresh=false
if [ "${1:-}" = --refresh ]; then
    refresh=true
    shift
fi
set -- "${1:?usage: golden_test.sh [--refresh] BUILD_DIR [DATA_DIR]}" "${2:-$here/../data}"
source "$here/talvor_common.sh"
golden=$data/golden
mkdir -p "$golden"

# run_program NAME ARGS...: runs build/NAME like run does talvor.
run_program() {
    local program=$1
    shift
    set +e
    "$build/$program" "$@" >out.txt 2>err.txt </dev/null
    status=$?
    set -e
}

# matches NAME: the output file NAME holds what tests/data/golden/NAME.gz
# holds; with --refresh it is written there instead.
matches() {
    local expected=$golden/$1.gz
    if [ -f "$expected" ] && gzip -dc "$expected" | cmp -s - "$1"; then return 0; fi
    if $refresh; then
        gzip -9n <"$1" >"$expected"
        echo "  refreshed $expected"
        return 0
    fi
    [ -f "$expected" ] || { echo "  no expected file $expected"; return 1; }
    echo "  $1 differs from $expected (< expected, > now):"
    diff <(gzip -dc "$expected") "$1" | head -20
    return 1
}

# The demo's mapping (examples/run_demo.sh): the same files and options.
ref=$examples/reference.fa
run -g "$ref" -c 4 -o demo "$examples/reads.fq"
check "talvor: status 0" status_is 0
[ -f demo.sam ] || : >demo.sam
awk '/^@/' demo.sam >demo.sorted.sam
awk '!/^@/' demo.sam | LC_ALL=C sort -s -t "$(printf '\t')" -k1,1 >>demo.sorted.sam
mv demo.sorted.sam demo.sam
# The statistics block that closes the run, without its time.
sed -n '/^#Finished\./,$p' err.txt | sed '/^#\tTotal Time: /d' >demo.stats

run_program brevane -g "$ref" -c 1 -o demo demo.sam
check "brevane coverage: status 0" status_is 0
# The pileup with SNP calls: the example's reads carry only sequencing
# errors, so a looser p-value than the default 1e-4 is needed for calls
# (a dozen, most of them two reads sharing an error).
run_program brevane -g "$ref" -c 1 --snp --snp_pval=0.05 -o demo demo.sam
check "brevane --snp: status 0" status_is 0
run_program colquist -g "$ref" -o demo.colquist demo.sam
check "colquist: status 0" status_is 0

for output in demo.sam demo.stats demo.sgr demo.zrp demo.colquist; do
    check "$output as expected" matches "$output"
done

if [ "$failed" -ne 0 ] && ! $refresh; then
    echo "When the change is meant to move this output, refresh the expected files:"
    echo "  bash $here/golden_test.sh --refresh $build   (or: make golden-refresh BUILD=$build)"
fi
finish
