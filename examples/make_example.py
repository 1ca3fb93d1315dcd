#!/usr/bin/env python3
"""Writes the bundled example: a small two-chromosome reference and reads
sampled from it, with their true positions in the read names.

    python3 examples/make_example.py [output_dir]

The output is the same on every machine: the numbers come from a fixed
xorshift generator, not from the platform's random module.  The committed
files in examples/ were written by this script with its defaults.

Read names: "<index>_<chromosome>_<1-based start>_<strand>", where start is
the leftmost reference base the read covers and strand is + or -.
"""

import os
import sys

CHROMOSOMES = [("chrA", 60000), ("chrB", 40000)]
READ_COUNT = 3000
READ_LENGTH = 100
ERROR_RATE = 0.01  # per base substitutions
SEED = 0x5EED1234ABCD


class XorShift64:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFFFFFFFFFF
        x ^= x >> 7
        x ^= (x << 17) & 0xFFFFFFFFFFFFFFFF
        self.state = x
        return x

    def below(self, n):
        return self.next() % n

    def uniform(self):
        return (self.next() >> 11) / float(1 << 53)


COMPLEMENT = str.maketrans("ACGT", "TGCA")


def reverse_complement(text):
    return text.translate(COMPLEMENT)[::-1]


def write_fasta(path, chromosomes):
    with open(path, "w") as out:
        for name, sequence in chromosomes:
            out.write(">%s\n" % name)
            for i in range(0, len(sequence), 70):
                out.write(sequence[i:i + 70] + "\n")


def make_reads(rng, chromosomes):
    reads = []
    total = sum(len(s) for _, s in chromosomes)
    for index in range(READ_COUNT):
        offset = rng.below(total - READ_LENGTH * len(chromosomes))
        for name, sequence in chromosomes:
            if offset < len(sequence) - READ_LENGTH:
                break
            offset -= len(sequence) - READ_LENGTH
        piece = sequence[offset:offset + READ_LENGTH]
        strand = "-" if rng.below(2) else "+"
        bases = list(reverse_complement(piece) if strand == "-" else piece)
        quals = []
        for i in range(READ_LENGTH):
            if rng.uniform() < ERROR_RATE:
                bases[i] = "ACGT"[(("ACGT".index(bases[i])) + 1 + rng.below(3)) % 4]
                quals.append(chr(33 + 10 + rng.below(10)))
            else:
                quals.append(chr(33 + 30 + rng.below(10)))
        reads.append(("%d_%s_%d_%s" % (index + 1, name, offset + 1, strand), "".join(bases), "".join(quals)))
    return reads


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out_dir, exist_ok=True)
    rng = XorShift64(SEED)
    chromosomes = [(name, "".join("ACGT"[rng.below(4)] for _ in range(length))) for name, length in CHROMOSOMES]
    write_fasta(os.path.join(out_dir, "reference.fa"), chromosomes)
    with open(os.path.join(out_dir, "reads.fq"), "w") as out:
        for name, bases, quals in make_reads(rng, chromosomes):
            out.write("@%s\n%s\n+\n%s\n" % (name, bases, quals))


if __name__ == "__main__":
    main()
