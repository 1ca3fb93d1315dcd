// A read's two strands as the search and the output use them: the read
// text (one character per probability row), the reverse complement of a
// text and of a read's rows and qualities, and the reverse strand a worker
// keeps for the read it searched last.
#pragma once

#include <cstdint>
#include <string>

#include "settings/Read.h"

// The reverse-complemented read of the read in one slot, built by its
// search and reused by its output: rows reversed and complemented in one
// block, the reverse complement of the read text, and the reversed quality
// text.  One per worker: the same storage from read to read stays in the
// cache.
struct ReverseStrand {
    Read read;
    std::string text;
    bool built = false;
    uint32_t slot = 0;   // whose read it holds, when built

    bool holds(uint32_t s) const { return built && slot == s; }
};

// The complement of every byte: a table, since which letter comes next
// is as good as random.
struct ComplementTable {
    char letter[256];
    constexpr ComplementTable() : letter{} {
        for (int c = 0; c < 256; ++c) letter[c] = 'n';
        const char* const from = "ACGTacgt-";
        const char* const to = "TGCAtgca-";
        for (int i = 0; from[i] != 0; ++i) letter[static_cast<unsigned char>(from[i])] = to[i];
    }
};
inline constexpr ComplementTable kComplement;

inline char complement_letter(char c) { return kComplement.letter[static_cast<unsigned char>(c)]; }

// The reverse complement of a base text: reversed, A<->T and C<->G in either
// case, "-" kept, every other character "n".
std::string reverse_comp(const std::string& text);
void reverse_comp(const std::string& text, std::string& out);

// Row L-1-j of out is the complement of row j of read (its A, C, G, T
// probabilities are the T, G, C, A of that row); out keeps the read's name
// and takes the reversed quality text of the read's first `length` quality
// characters; its seq is left empty.
void reverse_complement_read(const Read& read, Read& out);

// Builds out as the reverse strand of the read in slot, whose text is text.
void build_reverse_strand(const Read& read, const std::string& text, uint32_t slot, ReverseStrand& out);

// The read text both passes use: one character per probability row.  For a
// read with a sequence text it is the characters that produced rows (line
// breaks and blanks of FASTA records dropped), cut to the read's length when
// adaptor trimming shortened the rows; for a read without one, its consensus.
std::string read_text(const Read& read);
// The same into text, reusing its storage.
void read_text(const Read& read, std::string& text);
