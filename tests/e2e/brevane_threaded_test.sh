#!/usr/bin/env bash
# brevane with one and with four threads gives the same coverage and pileup
# files, within the last printed digit.
source "$(dirname "$0")/samprogs_common.sh" "$@"
require brevane
# Three copies, so that the threads contend for the same positions.
for i in 1 2 3; do cat "$DATA/samprogs/two_chrom.sam"; done >in.sam

for mode in "" "--snp"; do
    for threads in 1 4; do
        "$BREVANE" -g "$FASTA" -o "c$threads" -c "$threads" $mode in.sam >"out$threads.txt" 2>"err$threads.txt" </dev/null
        expect_status "brevane -c $threads $mode" 0 "$?"
        expect_contains "brevane -c $threads $mode" "err$threads.txt" "\tFound 186 records\n"
    done
    if [ -z "$mode" ]; then
        compare_columns "sgr -c 1 vs -c 4" c4.sgr c1.sgr
        sgr_oracle "$FASTA" in.sam 8 >want.sgr
        compare_columns "sgr -c 4 vs the SAM" c4.sgr want.sgr
    else
        compare_columns "zrp -c 1 vs -c 4" c4.zrp c1.zrp
    fi
done

finish
