#!/usr/bin/env bash
# Fetches the E. coli K-12 MG1655 reference from Debian's ragout-examples and
# simulates single-end reads on it with Debian's dwgsim, into a scratch
# directory.  Nothing lands in the repository.
#
#   bash bench/fetch_ecoli_reads.sh [SCRATCH_DIR] [READS] [READ_LENGTH]
#
# Leaves SCRATCH_DIR/ecoli.fa (the reference) and SCRATCH_DIR/reads.fastq,
# and prints their paths.
set -euo pipefail

scratch=${1:-/tmp/talvor-bench}
reads=${2:-100000}
length=${3:-100}
mkdir -p "$scratch"
cd "$scratch"

# A package file from Debian; the package lists are brought up to date first
# (as root) when they do not know it yet.
download() {
    apt-get download "$1" >/dev/null 2>&1 && return
    [ "$(id -u)" -eq 0 ] && apt-get update -qq </dev/null >/dev/null 2>&1 || true
    apt-get download "$1" >/dev/null
}

if [ ! -s ecoli.fa ]; then
    download ragout-examples
    dpkg-deb -x ragout-examples_*.deb ragout
    gzip -dc ragout/usr/share/doc/ragout/examples/E.Coli/references/MG1655-K12.fasta.gz > ecoli.fa
fi

simulator=$(command -v dwgsim || true)
if [ -z "$simulator" ]; then
    download dwgsim
    dpkg-deb -x dwgsim_*.deb dwgsim-pkg
    simulator=$PWD/dwgsim-pkg/usr/bin/dwgsim
fi

fastq=reads.fastq
if [ ! -s "$fastq" ] || [ "$(($(wc -l < "$fastq") / 4))" != "$reads" ]; then
    # Illumina-like errors (0.2% to 1% along the read), 0.1% mutations, no N,
    # single end (second read of length 0), fixed seed.
    "$simulator" -N "$reads" -1 "$length" -2 0 -e 0.002-0.01 -E 0 -r 0.001 -n 0 -y 0 -z 7 \
        ecoli.fa sim >/dev/null 2>&1
    gzip -dc sim.bwa.read1.fastq.gz > "$fastq"
    rm -f sim.bwa.read1.fastq.gz sim.bwa.read2.fastq.gz sim.bfast.fastq.gz sim.mutations.txt sim.mutations.vcf
fi

echo "$scratch/ecoli.fa"
echo "$scratch/$fastq"
