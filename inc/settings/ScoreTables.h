// Base-code tables and substitution score tables, filled once at start-up
// and read-only afterwards.
#pragma once

#include <cstdint>
#include <ostream>

// Character -> base code: A 0, C 1, G 2, T 3, N and anything else 4,
// line breaks (10..13) 5, NUL 6, '>' 7.
extern uint8_t g_gen_CONVERSION[256];
// Same start values; a conversion mode rewrites one letter pair, so k-mer
// keys are built over the converted alphabet.
extern uint8_t g_bs_CONVERSION[256];
// Base code -> letter ("a".."n", in talvor also 'I' and 'D'), '?' elsewhere.
extern char gINT2BASE[16];
// The letters of both codes of a byte (high nibble first), filled with
// gINT2BASE: the packed genome decodes two bases per lookup.
extern char gINT2BASE_PAIRS[256][2];

// A row per reference byte, a column per read base A, C, G, T.
extern float gALIGN_SCORES[256][4];
extern float gPHMM_ALIGN_SCORES[256][4];

inline uint8_t gen_code(char ch) { return g_gen_CONVERSION[static_cast<unsigned char>(ch)]; }
inline uint8_t bs_code(char ch) { return g_bs_CONVERSION[static_cast<unsigned char>(ch)]; }

// Whether the eight bytes at p are all bases (g_gen_CONVERSION codes 0..4);
// packed gets their codes, 4 bits each, the first in the top bits.  The
// reference passes take runs of bases eight at a time this way.
inline bool eight_bases(const unsigned char* p, uint32_t& packed) {
    uint32_t codes = 0, above = 0;
    for (int j = 0; j < 8; ++j) {
        const uint32_t code = g_gen_CONVERSION[p[j]];
        codes = (codes << 4) | code;
        above |= code + 3;   // past 7 exactly when the code is past 4
    }
    packed = codes;
    return (above & ~uint32_t{7}) == 0;
}
inline const float* score_row(char ch) { return gALIGN_SCORES[static_cast<unsigned char>(ch)]; }

// Code tables of talvor (codes 5 and 6 read 'I' and 'D').
void setup_matrices();
// Code tables of brevane and colquist (codes 5 and 6 read '?').
void InitProg();
// Scales the score constants by gADJUST and fills both substitution tables.
void setup_alignment_matrices();
// Rewrites the letter rows from the current constants unless a score file
// was given.  Nothing in the programs calls it.
void reset_alignment_matrices();
// Applies the selected bisulfite and A-to-I modes, writing their lines into
// the parameter summary.
void apply_conversion_mode(std::ostream& summary);
