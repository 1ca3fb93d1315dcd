/*
 * Builds the lookup tables that turn bytes into base codes, codes into letters, and letters into
 * rows of alignment scores. The code tables come first, then setup_alignment_matrices scales the
 * settings and fills the scores, and apply_conversion_mode finally alters codes and rows for the
 * chosen conversion. Running a setup step again after that overwrites the conversion's changes.
 * When pos_matrix is set, the later steps leave the score rows alone.
 */
#include "settings/ScoreTables.h"

#include <cstring>

#include "settings/RunSettings.h"

// Codes 0 to 3 are a, c, g, t in either case, 4 is n or another byte, 5 a line break, 6 the zero
// byte and 7 '>'. The conversion modes leave this table unchanged and edit only g_bs_CONVERSION.
uint8_t g_gen_CONVERSION[256];
uint8_t g_bs_CONVERSION[256];
char gINT2BASE[16];
// Two letters for a byte that packs two 4-bit codes, high half first: 0x12 gives 'c', 'g'.
char gINT2BASE_PAIRS[256][2];
// The row is picked by letter, the column by base code 0 to 3.
float gALIGN_SCORES[256][4];
float gPHMM_ALIGN_SCORES[256][4];

namespace {

void fill_code_table(uint8_t (&table)[256]) {
    std::memset(table, 4, sizeof table);
    const char* letters = "AaCcGgTtNn";
    // Each upper and lower case pair shares a code: 'G' and 'g' at positions 4 and 5 both give 2.
    for (int i = 0; letters[i]; ++i) table[static_cast<unsigned char>(letters[i])] = static_cast<uint8_t>(i / 2);
    for (unsigned char lineBreak : {13, 10, 12, 11}) table[lineBreak] = 5;
    table[0] = 6;
    table[static_cast<unsigned char>('>')] = 7;
}

void fill_code_tables(bool withIndelLetters) {
    fill_code_table(g_gen_CONVERSION);
    fill_code_table(g_bs_CONVERSION);
    std::memset(gINT2BASE, '?', sizeof gINT2BASE);
    std::memcpy(gINT2BASE, "acgtn", 5);
    if (withIndelLetters) {
        gINT2BASE[5] = 'I';
        gINT2BASE[6] = 'D';
    }
    // Copies from gINT2BASE, so it must run after the optional 'I' and 'D' are in place.
    for (int byte = 0; byte < 256; ++byte) {
        gINT2BASE_PAIRS[byte][0] = gINT2BASE[byte >> 4];
        gINT2BASE_PAIRS[byte][1] = gINT2BASE[byte & 15];
    }
}

void set_row(float (&table)[256][4], char letter, float a, float c, float g, float t) {
    float* row = table[static_cast<unsigned char>(letter)];
    row[0] = a;
    row[1] = c;
    row[2] = g;
    row[3] = t;
}

void set_rows(float (&table)[256][4], const char* letters, float a, float c, float g, float t) {
    for (; *letters; ++letters) set_row(table, *letters, a, c, g, t);
}

// The letter rows of a substitution table: x on the diagonal, ts for the
// transition partner, tv for the two transversions.
void write_letter_rows(float (&table)[256][4], float x, float ts, float tv) {
    set_rows(table, "Aa", x, tv, ts, tv);
    set_rows(table, "Cc", tv, x, tv, ts);
    set_rows(table, "Gg", ts, tv, x, tv);
    set_rows(table, "Tt", tv, ts, tv, x);
}

void fill_table(float (&table)[256][4], float value) {
    for (auto& row : table)
        for (float& cell : row) cell = value;
}

// bs -/+ o/2 is formed in double precision and stored as a float.
float half_offset(float bs, float o, int sign) {
    // With bs = -1 and o = 1, sign -1 gives -1.5 and sign +1 gives -0.5.
    return static_cast<float>(static_cast<double>(bs) + sign * (static_cast<double>(o) / 2.0));
}

void set_conversion(char letter, uint8_t code) {
    g_bs_CONVERSION[static_cast<unsigned char>(letter)] = code;
}

}  // namespace

void setup_matrices() { fill_code_tables(true); }

void InitProg() { fill_code_tables(false); }

void setup_alignment_matrices() {
    // The settings are scaled in place, so a second call without a reset scales again: gMATCH goes
    // 3, 0.75, 0.1875.
    gTRANSVERSION_bs *= gADJUST;
    gMATCH *= gADJUST;
    gTRANSITION *= gADJUST;
    gTRANSVERSION *= gADJUST;
    gGAP *= gADJUST;
    gGAP_SW *= gADJUST;

    // Gives every byte a row first, so 'n' and other characters score as transversions against all
    // bases.
    fill_table(gALIGN_SCORES, gTRANSVERSION);
    write_letter_rows(gALIGN_SCORES, gMATCH, gTRANSITION, gTRANSVERSION);

    fill_table(gPHMM_ALIGN_SCORES, gPHMM_nsyn);
    write_letter_rows(gPHMM_ALIGN_SCORES, gPHMM_match, gPHMM_syn, gPHMM_nsyn);
    set_rows(gPHMM_ALIGN_SCORES, "Nn", gPHMM_nsyn, gPHMM_nsyn, gPHMM_nsyn, gPHMM_nsyn);
}

void reset_alignment_matrices() {
    // With a position matrix chosen, both tables stay as they are. Nothing is scaled here, so
    // repeated calls give the same rows.
    if (pos_matrix) return;
    write_letter_rows(gALIGN_SCORES, gMATCH, gTRANSITION, gTRANSVERSION);
    write_letter_rows(gPHMM_ALIGN_SCORES, gPHMM_match, gPHMM_syn, gPHMM_nsyn);
    set_rows(gPHMM_ALIGN_SCORES, "Nn", gPHMM_nsyn, gPHMM_nsyn, gPHMM_nsyn, gPHMM_nsyn);
}

// Expects settings already scaled by setup_alignment_matrices. Within each pair of modes the first
// flag wins, but one mode from each pair can apply, and then the second block's gEvalLambda and
// gNtConvFlag remain.
void apply_conversion_mode(std::ostream& summary) {
    const float bs = gTRANSVERSION_bs;
    const float o = gMATCH_offset;
    const float m = gMATCH;
    const bool writeCells = pos_matrix == nullptr;
    const float minusHalf = half_offset(bs, o, -1);
    const float plusHalf = half_offset(bs, o, +1);

    if (gBISULFITE) {
        summary << "\tSensing Methylated Cytosines on WATSON... " << '\n';
        // C takes the code of T, so both look alike in g_bs_CONVERSION: "ACGT" becomes 0, 3, 2, 3.
        set_conversion('C', 3);
        set_conversion('c', 3);
        if (writeCells) {
            // With the default settings after scaling (m 0.75, bs -1, o 1), row 'c' becomes -1.5,
            // 1.75, -1.5, 0 and row 'd' becomes -1, 0, -1, 0.75.
            set_row(gALIGN_SCORES, 'c', minusHalf, o + m, minusHalf, 0);
            set_row(gALIGN_SCORES, 'd', bs, 0, bs, m);
        }
        // significant_length reads this value, so lengths computed before this call rest on the
        // old one.
        gEvalLambda = 0.3274f;
        std::memcpy(gNtConvFlag, "ct", 3);
        gPRINT_FULL = 1;
    } else if (gBISULFITE2) {
        summary << "\tSensing Methylated Cytosines on CRICK... " << '\n';
        // The opposite strand's counterpart: G takes the code of A.
        set_conversion('G', 0);
        set_conversion('g', 0);
        if (writeCells) {
            set_row(gALIGN_SCORES, 'g', 0, minusHalf, o + m, minusHalf);
            set_row(gALIGN_SCORES, 'h', m, bs, 0, bs);
        }
        gEvalLambda = 0.3274f;
        std::memcpy(gNtConvFlag, "ga", 3);
        gPRINT_FULL = 1;
    }

    if (gATOG) {
        summary << "\tDetecting A-to-I RNA edit events on WATSON..." << '\n';
        set_conversion('A', 2);
        set_conversion('a', 2);
        if (writeCells) {
            set_rows(gALIGN_SCORES, "Aa", m, bs, 0, bs);
            // With the same defaults row 'b' is 0, -0.5, -0.25, -0.5.
            set_row(gALIGN_SCORES, 'b', 0, plusHalf, m - o, plusHalf);
        }
        gEvalLambda = 0.4073f;
        std::memcpy(gNtConvFlag, "ag", 3);
        gPRINT_FULL = 1;
    } else if (gATOG2) {
        summary << "\tDetecting A-to-I RNA edit events on CRICK..." << '\n';
        set_conversion('T', 1);
        set_conversion('t', 1);
        if (writeCells) {
            set_rows(gALIGN_SCORES, "Tt", bs, 0, bs, m);
            set_row(gALIGN_SCORES, 'u', plusHalf, m - o, plusHalf, 0);
        }
        gEvalLambda = 0.4073f;
        std::memcpy(gNtConvFlag, "tc", 3);
        gPRINT_FULL = 1;
    }
}
