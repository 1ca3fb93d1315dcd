#!/usr/bin/env bash
# Reference genomes for bench/genome_bench.cpp, from Debian's ragout-examples
# package (apt-get download + dpkg-deb -x into a scratch folder: nothing is
# installed and nothing lands in the repository).
#
#   bash bench/fetch_genome_bench_data.sh [SCRATCH_DIR]
#   TALVOR_BENCH_DATA=SCRATCH_DIR build/bench/genome_bench
#
# Leaves SCRATCH_DIR/ecoli.fa (E. coli K-12 MG1655, 4.6 Mbp) and
# SCRATCH_DIR/genome21.fa (about 21.7 Mbp: six bacterial references of the
# package, one record each), and prints the folder.
set -euo pipefail

scratch=${1:-/tmp/talvor-genome-bench}
mkdir -p "$scratch"
cd "$scratch"

if [ ! -d ragout ]; then
    apt-get download ragout-examples >/dev/null 2>&1
    dpkg-deb -x ragout-examples_*.deb ragout
fi
examples=ragout/usr/share/doc/ragout/examples
[ -s ecoli.fa ] || gzip -dc "$examples/E.Coli/references/MG1655-K12.fasta.gz" > ecoli.fa
if [ ! -s genome21.fa ]; then
    for ref in E.Coli/references/MG1655-K12 E.Coli/references/DH1 S.Aureus/references/COL \
               S.Aureus/references/N315 S.Aureus/references/JKD6008 V.Cholerae/references/H1; do
        gzip -dc "$examples/$ref.fasta.gz"
    done > genome21.fa
fi
echo "$scratch"
