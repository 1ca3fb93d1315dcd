// Plain versions of the alignment recurrences, written for clarity and not
// for speed: full matrices, every wall and initial cell set one by one in the
// order the recurrences describe, one function per routine.  They are the
// oracle the fast kernels are checked against.
//
// Every matrix cell starts unset; reading an unset cell throws, so a
// recurrence that depends on a cell it never initialised cannot go unnoticed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "settings/Read.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace reference {

// Finite on purpose: a NaN would count as unset in Matrix, while this value can be read, takes
// gaps and scores added to it, and still loses to real scores as long as those stay far above it.
inline constexpr float kMinusInfinity = -100000.0f;

// A score matrix with an optional letter per cell.
class Matrix {
public:
    // NaN and '?' mark cells as unset. Scores and letters are tracked apart, so a cell may hold a
    // score and still have no letter.
    Matrix(long rows, long columns)
        : rows_(rows), columns_(columns), score_(rows * columns, std::numeric_limits<float>::quiet_NaN()),
          letter_(rows * columns, '?') {}

    // A NaN that a recurrence computed and stored is reported as unset too.
    float get(long r, long c) const {
        const float v = score_[index(r, c)];
        if (std::isnan(v)) throw std::logic_error("read of an unset cell " + where(r, c));
        return v;
    }
    void set(long r, long c, float v) { score_[index(r, c)] = v; }
    char letter(long r, long c) const {
        const char l = letter_[index(r, c)];
        if (l == '?') throw std::logic_error("read of an unset letter " + where(r, c));
        return l;
    }
    void set_letter(long r, long c, char l) { letter_[index(r, c)] = l; }

private:
    // Row-major. The column check matters because (0, columns_) would otherwise silently land on
    // cell (1, 0).
    size_t index(long r, long c) const {
        if (r < 0 || c < 0 || r >= rows_ || c >= columns_) throw std::out_of_range("cell " + where(r, c));
        return static_cast<size_t>(r * columns_ + c);
    }
    static std::string where(long r, long c) {
        std::string text = "(";
        text += std::to_string(r);
        text += ", ";
        text += std::to_string(c);
        text += ")";
        return text;
    }

    long rows_, columns_;
    std::vector<float> score_;
    std::vector<char> letter_;
};

// max(base, n * base / gSEQ_LENGTH), truncating.
inline long band(long n, int base) {
    // With gSEQ_LENGTH 100 and base 3, n = 151 gives 453 / 100 = 4, while n = 51 gives 1 and so
    // the base 3. A length of 0 takes the base and avoids dividing by zero.
    const long quotient = gSEQ_LENGTH > 0 ? n * base / gSEQ_LENGTH : base;
    return std::max<long>(base, quotient);
}

// Window character at index i; past the end of the text the byte 0.
inline char window_char(const std::string& window, long i) {
    // A negative index gives 0 as well, so a recurrence may run over a window shorter than the
    // read.
    return i >= 0 && i < static_cast<long>(window.size()) ? window[static_cast<size_t>(i)] : '\0';
}

inline const float* table_row(char ch) { return gALIGN_SCORES[static_cast<unsigned char>(ch)]; }

// Score row of window character ch for read position p, conversion rule applied.
inline const float* converted_row(char ch, const BaseRow& p) {
    const float pA = p[0], pC = p[1], pG = p[2], pT = p[3];
    // The first flag that is set decides alone: if its letter or comparison does not match, the
    // later flags are not tried and the plain row is used. The comparisons are strict, so pT equal
    // to pC keeps the row of 'c'.
    if (gBISULFITE) {
        if (ch == 'c' && pT > pC) return table_row('d');
    } else if (gBISULFITE2) {
        if (ch == 'g' && pA > pG) return table_row('h');
    } else if (gATOG) {
        if (ch == 'a' && pG > pA) return table_row('b');
    } else if (gATOG2) {
        if (ch == 't' && pC > pT) return table_row('u');
    }
    return table_row(ch);
}

inline float cell_score(const BaseRow& p, const float* row) {
    // The grouping of the sum is part of the result: float addition is not associative, so adding
    // the four products in another order can change the last bits of a score.
    float s = p[1] * row[1] + p[0] * row[0];
    s = s + p[2] * row[2];
    s = s + p[3] * row[3];
    return s;
}

inline float converted_score(const Read& read, long position, const std::string& window, long at) {
    // The read position and the window index are separate because gaps shift them against each
    // other. Only the window index may run out of range; position must lie within pwm.
    const BaseRow& p = read.pwm[static_cast<size_t>(position)];
    return cell_score(p, converted_row(window_char(window, at), p));
}

// The cell rule: the largest candidate, ties to D before U before L.
inline float choose(float d, float u, float l, char& letter) {
    // With d = u = 2 and l = 1 the letter is D; with d = 1 and u = l = 3 it is U. The tracebacks
    // follow these letters, so another tie order gives another CIGAR for the same score.
    if (d >= u && d >= l) {
        letter = 'D';
        return d;
    }
    if (u >= l) {
        letter = 'U';
        return u;
    }
    letter = 'L';
    return l;
}

// The local rule: a negative winner becomes a start cell.
inline float choose_local(float d, float u, float l, char& letter) {
    const float v = choose(d, u, l, letter);
    // A winner of exactly 0 keeps its direction letter, so a traceback goes on through it; only a
    // value below 0 ends the path.
    if (v < 0) {
        letter = 'S';
        return 0.0f;
    }
    return v;
}

// Banded global score of read positions first .. first+n-1 against the window
// characters at the same positions: minus infinity on the band and one cell
// beside it, then row 0 and column 0 (r x gap as far as `edge`), then rows
// 1 .. n.  The checkpoint applies after row checkRow.
struct GlobalPlan {
    // Offset of the piece in both the read and the window; matrix row r and column c stand for
    // position first + r - 1 and first + c - 1.
    long first;
    long n;
    // Half width of the band: row r computes columns r - W to r + W, cut to 1 .. n.
    long W;
    long edge;
    long checkRow;
    // Only used when checkpoint is true, as is checkRow.
    float minScore;
    bool checkpoint;
};

inline float banded_global(const Read& read, const std::string& window, const GlobalPlan& plan) {
    const long n = plan.n, W = plan.W;
    Matrix m(n + 1, n + 1);
    // The cell beside the band is needed on both sides. With W = 2, row 5 computes columns 3 to 7
    // and reads (5, 2) on its left and (4, 7) above its last cell; unset, either would throw.
    for (long r = 0; r <= n; ++r)
        for (long c = std::max(0L, r - W - 1); c <= std::min(n, r + W + 1); ++c) m.set(r, c, kMinusInfinity);
    // Must follow the fill above, since it overwrites minus infinity on the walls. With gGAP at
    // -2, row 3 starts at -6.
    for (long r = 0; r <= std::min(n, plan.edge); ++r) m.set(r, 0, static_cast<float>(r) * gGAP);
    for (long c = 0; c <= std::min(n, plan.edge); ++c) m.set(0, c, static_cast<float>(c) * gGAP);

    auto compute = [&](long r, long c) {
        const float s = converted_score(read, plan.first + r - 1, window, plan.first + c - 1);
        char letter;
        m.set(r, c, choose(m.get(r - 1, c - 1) + s, m.get(r - 1, c) + gGAP, m.get(r, c - 1) + gGAP, letter));
    };
    auto row = [&](long r) {
        for (long c = std::max(1L, r - W); c <= std::min(n, r + W); ++c) compute(r, c);
    };

    if (!plan.checkpoint) {
        for (long r = 1; r <= n; ++r) row(r);
        return m.get(n, n);
    }
    // A piece shorter than checkRow is tested at its last row instead.
    const long checkRow = std::min(plan.checkRow, n);
    for (long r = 1; r <= checkRow - 1; ++r) row(r);
    // With checkRow 0 the test runs on row 1 over columns 1 .. W; the final loop then starts at
    // row 1 again and computes it in full.
    const long R = std::max(checkRow, 1L);
    // Starting at 0 means a row of negative scores counts as 0, so a minScore of 0 or less never
    // stops the run. With minScore 5 and a best of 4 the result is 0.
    float rowBest = 0.0f;
    for (long c = std::max(1L, checkRow - W); c <= std::min(n, checkRow + W); ++c) {
        compute(R, c);
        rowBest = std::max(rowBest, m.get(R, c));
    }
    if (plan.minScore > rowBest) return 0.0f;
    for (long r = std::max(1L, checkRow + 1); r <= n; ++r) row(r);
    return m.get(n, n);
}

inline float global_score(const Read& read, const std::string& window, int checkRow, float minScore) {
    const long L = read.length;
    if (L == 0) return 0.0f;
    // The band is sized by the number of matrix rows, L + 1, not by the read length.
    const long W = band(L + 1, gMAX_GAP);
    return banded_global(read, window, {0, L, W, W + 2, checkRow, minScore, true});
}

inline float local_score(const Read& read, const std::string& window) {
    const long L = read.length, E = static_cast<long>(window.size());
    const long W = band(L + 1, 2 * gMAX_GAP);
    Matrix m(L + 1, E + 1);
    // Zeros on the walls and beside the band let an alignment start anywhere there without a gap
    // cost.
    for (long r = 0; r <= L; ++r)
        for (long c = std::max(0L, r - W - 1); c <= std::min(E, r + W + 1); ++c) m.set(r, c, 0.0f);
    float best = 0.0f;
    for (long r = 1; r <= L; ++r) {
        for (long c = std::max(1L, r - W); c <= std::min(E, r + W); ++c) {
            const float s = converted_score(read, r - 1, window, c - 1);
            char letter;
            const float v =
                choose_local(m.get(r - 1, c - 1) + s, m.get(r - 1, c) + gGAP_SW, m.get(r, c - 1) + gGAP_SW, letter);
            m.set(r, c, v);
            if (v >= best) best = v;
        }
    }
    return best;
}

inline float middle_score(const Read& read, const std::string& window, long from, long to) {
    float sum = 0.0f;
    // Both ends are included and no gap is possible: position i meets window character i. The
    // plain table row is used here, without the conversion rule, and from > to gives 0.
    for (long i = from; i <= to; ++i) sum += cell_score(read.pwm[static_cast<size_t>(i)], table_row(window_char(window, i)));
    return sum;
}

inline float suffix_score(const Read& read, const std::string& window, long end) {
    const long L = read.length;
    if (end + 1 == L) return 0.0f;
    // One more than the positions left, matching the L + 1 of the whole read. With L = 100 and end
    // = 59, S is 41 and the 40 positions from 60 on are scored.
    const long S = L - end;
    const long W = band(S, gMAX_GAP);
    return banded_global(read, window, {end + 1, S - 1, W, W + 1, 0, 0.0f, false});
}

// Global score with gaps allowed only outside begin .. end. With L = 100, begin = 40 and end = 59,
// positions 0-39 and 60-99 are banded pieces and 40-59 are scored straight.
inline float split_score(const Read& read, const std::string& window, long begin, long end) {
    float prefix = 0.0f;
    if (begin > 0) prefix = banded_global(read, window, {0, begin, band(begin + 1, gMAX_GAP), band(begin + 1, gMAX_GAP) + 2, 0, 0.0f, false});
    const float middle = middle_score(read, window, begin, end);
    const float suffix = suffix_score(read, window, end);
    // Grouped this way for the same rounding reason as in cell_score.
    return suffix + (middle + prefix);
}

// CIGAR text built the classic way: each finished run written in front of
// the text so far.
class CigarWriter {
public:
    // Does not look at an open run, so close() must come first or the pieces end up out of order.
    void prepend(long count, char op) {
        std::string run = std::to_string(count);
        run += op;
        cigar.insert(0, run);
    }
    // Steps arrive from the end of the read backwards: M, M, I, M, M, M becomes 2M, then 1I2M,
    // then 3M1I2M after close().
    void step(char op) {
        if (count_ > 0 && op == op_) {
            ++count_;
            return;
        }
        close();
        op_ = op;
        count_ = 1;
    }
    void close() {
        if (count_ > 0) prepend(count_, op_);
        // Clearing the count makes a second close() write nothing and lets the next step open a
        // new run.
        count_ = 0;
    }
    std::string cigar;

private:
    long count_ = 0;
    char op_ = 0;
};

inline char consensus_at(const std::string& consensus, long i) { return window_char(consensus, i); }

// Walks the letters back from (r, c) while both are above 0, collecting the
// alignment string reversed; S stops the walk, any other letter breaks it.
// inserted(r) is the alignment letter of an inserted read position r.
template <typename Inserted>
inline bool trace_back(const Matrix& m, const std::string& consensus, long& r, long& c, std::string& reversed,
                       CigarWriter& cigar, Inserted inserted) {
    while (r > 0 && c > 0) {
        const char letter = m.letter(r, c);
        if (letter == 'D') {
            // Indexed by the read row, not the window column: consensus runs along the read.
            reversed += consensus_at(consensus, r - 1);
            cigar.step('M');
            --r;
            --c;
        } else if (letter == 'U') {
            // Called before r moves, so inserted gets the 1-based row, which as a 0-based index is
            // the position after the inserted one.
            reversed += inserted(r);
            cigar.step('I');
            --r;
        } else if (letter == 'L') {
            reversed += '-';
            cigar.step('D');
            --c;
        } else {
            return letter == 'S';
        }
    }
    // A wall was reached; r or c may still be above 0, and the caller accounts for that rest.
    return true;
}

struct Ends {
    int begin;
    int end;
};

// Places the whole read in the piece without a band and returns the first and last piece index it
// covers, both 0-based and inclusive.
inline Ends detect_ends(const Read& read, const std::string& piece, int which) {
    const long L = read.length, W = static_cast<long>(piece.size());
    Matrix m(L + 1, W + 1);
    for (long c = 0; c <= W; ++c) m.set(0, c, 0.0f);
    for (long r = 0; r <= L; ++r) m.set(r, 0, 0.0f);
    for (long r = 1; r <= L; ++r) {
        for (long c = 1; c <= W; ++c) {
            const float s = converted_score(read, r - 1, piece, c - 1);
            char letter;
            m.set(r, c, choose_local(m.get(r - 1, c - 1) + s, m.get(r - 1, c) + gGAP_SW, m.get(r, c - 1) + gGAP_SW,
                                     letter));
            m.set_letter(r, c, letter);
        }
    }
    long bc = 0;
    float best = 0.0f;
    for (long c = 1; c <= W; ++c) {
        // Only the last row is searched, so the path ends at the read's last position; equal
        // scores go to the rightmost column.
        if (m.get(L, c) >= best) {
            best = m.get(L, c);
            bc = c;
        }
    }
    long r = L, c = bc;
    while (r > 0 && c > 0) {
        const char letter = m.letter(r, c);
        if (letter == 'D') {
            --r;
            --c;
        } else if (letter == 'U') {
            --r;
        } else if (letter == 'L') {
            --c;
        } else {
            break;
        }
    }
    // Column c + 1 holds piece character c, so the column where the walk stopped is already the
    // 0-based begin. With bc = 12 and a stop at c = 2 the ends are 2 and 11.
    Ends ends{static_cast<int>(c), static_cast<int>(bc - 1)};
    // The r read positions left unaligned are laid out to the left without gaps: c = 5 and r = 2
    // give 3, while c = 1 and r = 3 are held at 0.
    if (which == 0 && r > 0) ends.begin = static_cast<int>(std::max(0L, c - r));
    return ends;
}

struct LocalAlignment {
    std::string alignment;
    std::string cigar;
    int clip;
    int refStart;
};

// clip comes back as given when the routine leaves it alone.
inline LocalAlignment local_traceback(const Read& read, const std::string& consensus, const std::string& window,
                                      int clip) {
    const long L = read.length, W = static_cast<long>(window.size());
    const long b = band(L + 1, 2 * gMAX_GAP);
    Matrix m(L + 1, W + 1);
    for (long r = 0; r <= L; ++r)
        for (long c = std::max(0L, r - b - 1); c <= std::min(W, r + b + 1); ++c) {
            m.set(r, c, 0.0f);
            // The letter is set along with the score so that a walk stepping onto such a cell
            // stops there instead of throwing.
            m.set_letter(r, c, 'S');
        }
    float best = 0.0f;
    long br = 0, bc = 0;
    for (long r = 1; r <= L; ++r) {
        for (long c = std::max(1L, r - b); c <= std::min(W, r + b); ++c) {
            const float s = converted_score(read, r - 1, window, c - 1);
            char letter;
            const float v =
                choose_local(m.get(r - 1, c - 1) + s, m.get(r - 1, c) + gGAP_SW, m.get(r, c - 1) + gGAP_SW, letter);
            m.set(r, c, v);
            m.set_letter(r, c, letter);
            // Equal scores move the end to the later row, then to the later column, which keeps
            // the clip at the read's end short.
            if (v >= best) {
                best = v;
                br = r;
                bc = c;
            }
        }
    }
    std::string reversed;
    CigarWriter cigar;
    // Read positions after the best cell come first because both texts are built from the end: L =
    // 50 and br = 47 give 3S and "sss".
    if (br < L) {
        cigar.prepend(L - br, 'S');
        reversed.append(static_cast<size_t>(L - br), 's');
    }
    long r = br, c = bc;
    trace_back(m, consensus, r, c, reversed, cigar, [](long) { return 'i'; });
    // The open run must be written before the leading clip goes in front of it.
    cigar.close();
    if (r > 0) {
        clip = static_cast<int>(r);
        cigar.prepend(r, 'S');
        reversed.append(static_cast<size_t>(r), 's');
    }
    std::reverse(reversed.begin(), reversed.end());
    return {reversed, cigar.cigar, clip, static_cast<int>(c)};
}

struct GlobalAlignment {
    std::string alignment;
    std::string cigar;
    double score;
};

// The scored global traceback, or with `variant` the self-test form with the
// symmetric band and the next position's letter for an insertion.
inline GlobalAlignment global_traceback(const Read& read, const std::string& consensus, const std::string& window,
                                        bool variant) {
    const long L = read.length, W = static_cast<long>(window.size());
    const long g = gMAX_GAP;
    long lowest, highest, column0, row0;   // lowest <= c - r <= highest is computed
    if (variant) {
        const long h = band(L + 1, gMAX_GAP);
        lowest = -h;
        highest = h;
        column0 = h + 2;
        row0 = h + 2;
    } else {
        // The band is widened towards the corner (L, W) so that it lies inside: L = 50, W = 56 and
        // g = 3 give -3 .. 9, and the corner is at 6. The symmetric band of the variant needs W -
        // L to be within h.
        lowest = -g - std::max(0L, L - W);
        highest = g + std::max(0L, W - L);
        column0 = g + 2;
        row0 = std::abs(W - L) + g + 2;
    }
    Matrix m(L + 1, W + 1);
    for (long r = 0; r <= L; ++r)
        for (long c = 0; c <= W; ++c)
            if (c - r >= lowest - 1 && c - r <= highest + 1) m.set(r, c, kMinusInfinity);
    for (long r = 0; r <= std::min(L, column0); ++r) m.set(r, 0, static_cast<float>(r) * gGAP);
    for (long c = 0; c <= std::min(W, row0); ++c) m.set(0, c, static_cast<float>(c) * gGAP);
    for (long r = 1; r <= L; ++r) {
        for (long c = 1; c <= W; ++c) {
            if (c - r < lowest || c - r > highest) continue;
            const float s = converted_score(read, r - 1, window, c - 1);
            char letter;
            m.set(r, c, choose(m.get(r - 1, c - 1) + s, m.get(r - 1, c) + gGAP, m.get(r, c - 1) + gGAP, letter));
            m.set_letter(r, c, letter);
        }
    }
    GlobalAlignment result{"", "", static_cast<double>(m.get(L, W))};

    // In the variant the last read position asks for consensus index L, which gives the byte 0
    // when consensus has just L characters.
    auto inserted = [&](long position) { return variant ? consensus_at(consensus, position) : 'i'; };
    std::string reversed;
    CigarWriter cigar;
    long r = L, c = W;
    if (!trace_back(m, consensus, r, c, reversed, cigar, inserted)) return result;
    // A global alignment must use up both texts. The walk ended at a wall, so at most one of these
    // two loops runs: stopping at r = 0 and c = 2 adds "--" and 2D.
    for (; r > 0; --r) {
        reversed += inserted(r);
        cigar.step('I');
    }
    for (; c > 0; --c) {
        reversed += '-';
        cigar.step('D');
    }
    cigar.close();
    std::reverse(reversed.begin(), reversed.end());
    result.alignment = reversed;
    result.cigar = cigar.cigar;
    return result;
}

}  // namespace reference
