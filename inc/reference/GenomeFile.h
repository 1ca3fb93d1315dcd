// The packed genome file ("--save=" / "--read="): a four-line text header,
// the index section (Vastrel::saveHash / readHash) and the genome section
// (Genome::saveGenome / readGenome).  Binary fields are little-endian with
// no padding.
//
//   Version 1.1
//   nproc,iproc: 1 0
//   start,end: <my_start> <my_end>
//   read_all: <0|1>
//   u64 keys, i32 mer size, u64 P, P x u64 positions,
//   per key with positions: u64 key, u32 count; then 12 zero bytes
//   u64 S, S/8 x u32 words, "\n<entries>\n", one "<name> <start>\n" per entry
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// What the text header holds.
struct GenomeFileHeader {
    int minor = 0;
    long first = 0;   // the "nproc,iproc:" line's two numbers
    long second = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    bool read_all = false;
};

// Reads the four header lines, consuming exactly through the line feed of
// the last one.  Returns null on success, otherwise the message that ends
// the run ("ERROR:  Improper formatting for saved genome on first line", ...).
const char* read_genome_file_header(std::FILE* file, GenomeFileHeader& header);
