// The alignment kernel: grow-only work buffers for the dynamic-programming
// routines (banded global and local scores, end detection, tracebacks, the
// pair-HMM), plus the k-mer key functions that need no state.
//
// One object per thread: routines write every cell they read, so buffers are
// reused between calls without clearing.  The banded routines walk their band
// one anti-diagonal at a time, four cells per SSE vector.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "settings/Read.h"

// Alignment string and CIGAR text.
using AlignmentResult = std::pair<std::string, std::string>;

// Minus infinity of every score matrix.
inline constexpr float kMinusInfinity = -100000.0f;

// How much the rows of a read after a given row can add to a global
// alignment score at most: each row its best cell score over every window
// character, or 0 when that is negative, summed.  A window whose alignment
// is too far behind at an early row cannot reach the check row's bound; it
// is given up there, with the check row's outcome.  The gain after the
// check row tells how low the check row may fall for a window that can
// still reach a final score.
struct RowGains {
    struct Early {
        int64_t row;
        double gain;   // the gains of rows row + 1 .. check
    };
    int64_t rows = -1, check = -1;   // what they were computed for
    Early early[2] = {};
    int count = 0;                   // 0: no early give-up (conversion mode, a positive gap, a score not finite)
    double after = 0.0;              // the gains of rows check + 1 .. rows
    bool afterKnown = false;         // false: a positive gap or a score not finite
    uint64_t stamp = 0;              // which row_gains call made them (unique in the process)
};

class kelmar {
public:
    kelmar();
    ~kelmar();
    kelmar(const kelmar&) = delete;
    kelmar& operator=(const kelmar&) = delete;

    // --- k-mer keys (no object state) -----------------------------------
    // First min(32, length) characters, first base most significant;
    // (false, 0) when a character's code is above 3.
    static std::pair<bool, uint64_t> get_hash(const std::string& text);
    static std::pair<bool, uint64_t> get_hash(const char* text);
    // Streaming scanner over reference text: status 1 key found, 0 none
    // (N, or no byte after the k-mer), -1 NUL, -2 '>' (start moved onto it,
    // value = bases taken).  Moves start over leading line breaks.
    static std::pair<int32_t, uint64_t> get_hash(uint32_t& start, const char* buffer, uint32_t length);
    static std::pair<bool, std::string> get_hash_str(const std::string& text);
    static std::pair<int32_t, std::string> get_hash_str(uint32_t& start, const char* buffer, uint32_t length);
    static std::string hash2str(uint32_t key, int count);
    static void print_align(std::string a, std::string b, std::string c);

    // --- banded scores ----------------------------------------------------
    // Half-width of the diagonal band for n matrix rows: max(base, n*base / gSEQ_LENGTH)
    // (base alone when gSEQ_LENGTH is not positive).
    static int band_half_width(int64_t n, int base);
    // The banded local score when useLocal is set, else the banded global one
    // against window[0, L).  The global score is 0 when the best of 0 and the
    // cells of row checkRow is below minScore.  Window characters past its end
    // score as the byte 0.
    float get_align_score(const Read& read, const std::string& window, int useLocal, int checkRow,
                          float minScore);
    // The same, giving up on the global alignment as soon as the gains of
    // the read (row_gains of the same read, unchanged since) show that the
    // check row cannot reach minScore.
    float get_align_score(const Read& read, const std::string& window, int useLocal, int checkRow,
                          float minScore, const RowGains& gains);
    // The gains of the read's rows towards checkRow and after it under the
    // current score tables.
    void row_gains(const Read& read, int checkRow, RowGains& gains);
    // The check-row bound that gives up only windows whose global score
    // must stay below acceptScore: acceptScore less the gains after the
    // check row, rounded down; minus infinity (no give-up) when the gains
    // are unknown or the check row is below 1.
    static float check_row_bound(const RowGains& gains, double acceptScore);
    float get_align_score_begin(const Read& read, const std::string& window, unsigned L, int checkRow,
                                float minScore);
    float smith_waterman_score_begin(const Read& read, const std::string& window, int L);
    // Split score: global prefix + ungapped middle + global suffix.
    float get_align_score(const Read& read, const std::string& window, unsigned begin, unsigned end);
    float get_align_score_end(const Read& read, const std::string& window, unsigned end);
    // Plain cell scores of positions from .. to summed, without conversion rule or gaps.
    float get_align_score_mid(const Read& read, const std::string& window, unsigned from, unsigned to);
    void check_pointer_length(unsigned L, unsigned windowLength);
    // The largest candidate, dir its letter (D, U, L, S); ties to the earlier letter.
    static float max_flt(char& dir, float d, float u, float l, float s);
    static float max_flt(char& dir, float d, float u, float l);

    // --- tracebacks ---------------------------------------------------------
    // Where the read's start (which 0) or end (which 1) lies in piece.
    void detect_nw_ends(const Read& read, const std::string& piece, int& begin, int& end, int which);
    // Banded local alignment with soft clips.  clip receives the leading
    // clip when there is one; refStart the 0-based window position where the
    // local alignment begins.
    AlignmentResult smith_waterman_w_track(const Read& read, const std::string& consensus,
                                           const std::string& window, int& clip, int& refStart);
    AlignmentResult smith_waterman_w_track(const Read& read, const std::string& consensus,
                                           const std::string& window, int& clip);
    // Banded global alignment, band widened to the corner; score always written.
    AlignmentResult get_align_score_w_traceback2(const Read& read, const std::string& consensus,
                                                 const std::string& window, double& score);
    // Self-test variant with a symmetric band and no score.
    AlignmentResult get_align_score_w_traceback(const Read& read, const std::string& consensus,
                                                const std::string& window);

    // --- pair-HMM ------------------------------------------------------------
    // Per reference position, the summed match posteriors by read letter code
    // (a, c, g, t, n).
    std::vector<std::array<float, 5>> pairHMM(const Read& read, const std::string& readText,
                                              const std::string& reference);

    float hmm_params[8];

    // Work buffers, in the layout of the routine that used them last; size()
    // is the capacity in cells.
    std::vector<float> score_mat;
    std::vector<char> trace_mat;
    std::vector<double> hmm_fwd, hmm_bwd, hmm_post;   // allocated by pairHMM only

    // Work space of the alignment routines besides the matrices; defined with them.
    struct Scratch;

private:
    Scratch& scratch();
    // Banded global alignment of read positions [first, first + n) against the
    // window characters at the same positions; 0 when the check row stays below minScore.
    float banded_global(const Read& read, const std::string& window, size_t first, size_t n, int64_t checkRow,
                        float minScore, const RowGains* gains = nullptr);
    // Banded global alignment with traceback; the variant has the symmetric band.
    template <bool kVariant>
    AlignmentResult global_traceback(const Read& read, const std::string& consensus, const std::string& window,
                                     double* score);

    std::unique_ptr<Scratch> scratch_;   // made on first use
};

// Product of two sizes; throws std::length_error when it would overflow.
size_t checked_cells(size_t rows, size_t columns);
