/*
 * Turns read and window bases into k-mer keys, scores reads against windows with banded global or
 * local alignment, writes alignments with their letters, and computes a pair-HMM profile. The
 * alignment routines share one course: choose a band and its edges, build lanes from the read's
 * probabilities and the window's score rows, run the band, and trace back if letters are wanted.
 * Matrices and scratch buffers belong to the object and are reused, so each call overwrites what
 * the previous one left. For early pruning, row_gains runs first, check_row_bound turns an accept
 * score into a bound at the check row, and the scoring call takes both.
 */
#include "kernel/kelmar.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>

#include "BandLanes.h"
#include "BandMatrix.h"
#include "BandTraceback.h"
#include "KernelCells.h"
#include "KernelScratch.h"
#include "LocalMatrixRows.h"
#include "ScoreBounds.h"
#include "settings/Check.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace {
constexpr size_t kInitialCells = 10908;
// Codes that bs_code gives to bytes that end or interrupt a k-mer. Codes 0 to 3 are bases, and a
// code that is neither a base nor one of these rejects the k-mer.
constexpr uint8_t kLineBreakCode = 5;
constexpr uint8_t kNulCode = 6;
constexpr uint8_t kHeaderCode = 7;
}  // namespace

size_t checked_cells(size_t rows, size_t columns) {
    // Dividing before multiplying finds the overflow without causing it. The test for zero columns
    // keeps the division defined, and the product is then 0.
    if (columns != 0 && rows > SIZE_MAX / columns) throw std::length_error("alignment matrix too large");
    return rows * columns;
}

// ---------------------------------------------------------------------------
// k-mer keys

std::pair<bool, uint64_t> kelmar::get_hash(const std::string& text) {
    // Each base takes two bits with the first base highest, so codes 2, 0, 3 give 2, then 8, then
    // 35. Bases after the 32nd are not looked at, since 32 fill the 64 bits. Empty text succeeds
    // with key 0.
    uint64_t key = 0;
    const size_t n = std::min<size_t>(32, text.size());
    for (size_t i = 0; i < n; ++i) {
        const uint8_t code = bs_code(text[i]);
        if (code > 3) return {false, 0};
        key = key * 4 + code;
    }
    return {true, key};
}

// A null pointer is read as empty text and so gives success with key 0.
std::pair<bool, uint64_t> kelmar::get_hash(const char* text) { return get_hash(std::string(text ? text : "")); }

namespace {

// Outcomes of the streaming scanner, the status its callers see.
constexpr int32_t kKmerFound = 1;
// The key and count are discarded in this case, so a caller sees key 0.
constexpr int32_t kNoKmer = 0;          // N, or no byte after the k-mer
constexpr int32_t kNulReached = -1;
constexpr int32_t kHeaderReached = -2;  // start moved onto the '>', key = bases taken

// One scan of the streaming scanner; the key and the taken characters are
// both collected so that the key and the text forms share it.
struct KmerScan {
    // Bases accepted so far are counted in taken. Line breaks inside the k-mer are stepped over
    // but not counted, so taken can be smaller than the bytes covered.
    int32_t status = kNoKmer;
    uint64_t key = 0;
    uint32_t taken = 0;
    std::string text;
};

// Scans from start for gMER_SIZE bases. On success start stays on the first base, and the caller
// decides how far to advance. Leading line breaks move start forward for good, even when the scan
// then fails.
template <bool kKeepText>
KmerScan scan_kmer(uint32_t& start, const char* buffer, uint32_t length) {
    KmerScan scan;
    while (start < length && buffer[start] == '\n') ++start;
    const int32_t k = gMER_SIZE;
    if (k <= 0) {
        // A k-mer of no bases is found wherever a byte remains, with key 0.
        scan.status = start < length ? kKmerFound : kNoKmer;
        return scan;
    }
    if (start >= length) return scan;

    // The scan position is origin + consumed. Only a line break before the first base moves
    // origin; later ones lengthen consumed, so a k-mer may run over several lines.
    uint32_t origin = start;
    uint32_t consumed = 0;
    for (;;) {
        const uint32_t p = origin + consumed;
        // A fresh result drops the partial key, so input that ends inside a k-mer never looks like
        // a shorter one.
        if (p >= length) return KmerScan{};
        const uint8_t code = bs_code(buffer[p]);
        if (code <= 3) {
            scan.key = scan.key * 4 + code;
            ++scan.taken;
            if (kKeepText) scan.text += buffer[p];
        } else if (code == kLineBreakCode) {
            if (consumed == 0) {
                // start moves together with origin so that it ends up on the first base and not on
                // a break.
                start = ++origin;
                continue;
            }
        } else if (code == kNulCode) {
            return KmerScan{kNulReached, 0, 0, {}};
        } else if (code == kHeaderCode) {
            // The k-mer is cut off by a header. The caller gets the header's position in start and
            // the number of bases before it in key: after 5 bases, key is 5.
            start = p;
            scan.status = kHeaderReached;
            scan.key = scan.taken;
            return scan;
        } else {
            return KmerScan{};
        }
        ++consumed;
        if (scan.taken == static_cast<uint32_t>(k)) {
            // A k-mer ending on the buffer's last byte is not reported. With length 10 and 4 bases
            // starting at 6, origin + consumed is 10 and the result is kNoKmer.
            if (origin + consumed >= length) return KmerScan{};
            scan.status = kKmerFound;
            return scan;
        }
    }
}

}  // namespace

// Key form of the streaming scan. The key must be read according to the status: a k-mer key for
// kKmerFound, a base count for kHeaderReached, and 0 otherwise.
std::pair<int32_t, uint64_t> kelmar::get_hash(uint32_t& start, const char* buffer, uint32_t length) {
    const KmerScan scan = scan_kmer<false>(start, buffer, length);
    return {scan.status, scan.key};
}

std::pair<bool, std::string> kelmar::get_hash_str(const std::string& text) {
    // The whole text is checked, not just its first 32 characters as for the key, and it is
    // returned unchanged.
    for (char ch : text)
        if (bs_code(ch) > 3) return {false, std::string()};
    return {true, text};
}

std::pair<int32_t, std::string> kelmar::get_hash_str(uint32_t& start, const char* buffer, uint32_t length) {
    KmerScan scan = scan_kmer<true>(start, buffer, length);
    // Text is kept for a header as well, where it holds the bases taken before the '>'.
    if (scan.status != kKmerFound && scan.status != kHeaderReached) scan.text.clear();
    return {scan.status, std::move(scan.text)};
}

// Inverse of the key building: the last base sits in the lowest two bits, so the text is filled
// from its end. Key 35 with count 3 yields codes 3, 0, 2 from right to left. The 32-bit key holds
// at most 16 bases.
std::string kelmar::hash2str(uint32_t key, int count) {
    if (count <= 0) return std::string();
    std::string text(static_cast<size_t>(count), 'a');
    for (int i = count - 1; i >= 0; --i) {
        text[static_cast<size_t>(i)] = gINT2BASE[key % 4];
        key /= 4;
    }
    return text;
}

// The strings are taken by value because they are reversed in place; the caller's copies keep
// their order.
void kelmar::print_align(std::string a, std::string b, std::string c) {
    for (std::string* s : {&a, &b, &c}) {
        std::reverse(s->begin(), s->end());
        std::cout << *s << std::endl;
    }
}

kelmar::kelmar()
    : hmm_params{0.25f, 0.05f, 0.0025f, 0.5f, 0.945f, 0.9475f, 0.0025f, 0.5f},
      score_mat(kInitialCells, 0.0f) {}

// Defaulted here and not in the class, because destroying the owned Scratch needs its complete
// type.
kelmar::~kelmar() = default;

// Created on first use and then kept, so its buffers and the lanes noted there last from one call
// to the next.
kelmar::Scratch& kelmar::scratch() {
    if (!scratch_) scratch_ = std::make_unique<Scratch>();
    return *scratch_;
}

// Widens the band in proportion to n but never below base. With base 3 and gSEQ_LENGTH 100, n =
// 101 gives 303 / 100 = 3 and n = 201 gives 603 / 100 = 6. A gSEQ_LENGTH of 0 or less skips the
// division.
int kelmar::band_half_width(int64_t n, int base) {
    const int64_t quotient = gSEQ_LENGTH > 0 ? n * base / gSEQ_LENGTH : base;
    return static_cast<int>(std::max<int64_t>(base, quotient));
}

// ---------------------------------------------------------------------------
// Banded scores

float kelmar::max_flt(char& dir, float d, float u, float l) {
    // Ties go to D, then U, then L, the same order as cell_rule, so both choose the same path
    // among equal candidates.
    if (d >= u && d >= l) {
        dir = 'D';
        return d;
    }
    if (u >= l) {
        dir = 'U';
        return u;
    }
    dir = 'L';
    return l;
}

float kelmar::max_flt(char& dir, float d, float u, float l, float s) {
    const float best = max_flt(dir, d, u, l);
    // The start value wins only when strictly larger; on a tie the path letter stays.
    if (best >= s) return best;
    dir = 'S';
    return s;
}

void kelmar::check_pointer_length(unsigned L, unsigned windowLength) {
    // Computed in 64-bit signed arithmetic so that a negative width shows up as such and is
    // clamped to 0. L = 4, windowLength = 10 and gMAX_GAP = 3 give 5 x 17 = 85 cells.
    const int64_t columns = static_cast<int64_t>(windowLength) + 2 * static_cast<int64_t>(gMAX_GAP) + 1;
    grow(score_mat, checked_cells(static_cast<size_t>(L) + 1, clamp_length(columns)), kMinusInfinity);
}

// Global score of n read positions from first against the n window letters from the same offset.
// Returns the corner cell, or 0 when a checkpoint gave up, so a caller cannot tell a pruned window
// from one that scores 0.
float kelmar::banded_global(const Read& read, const std::string& window, size_t first, size_t n, int64_t checkRow,
                            float minScore, const RowGains* gains) {
    const int64_t rows = static_cast<int64_t>(n);
    const int64_t W = band_half_width(rows + 1, gMAX_GAP);
    const Band band(rows, rows, W, W, true);
    // Row 0 and column 0 hold index x gap as far as the band reads them.
    const Edges edges{gGAP, kMinusInfinity, gGAP, W + 2, W + 2};
    Scratch& work = scratch();
    LaneFill fill;
    // Row gains of this read apply; the windows of one read strand searched
    // under them share the read's lanes.
    const bool underGains = gains && gains->rows == rows && first == 0;
    // Stamp 0 means that no lanes are shared. Gains for another row count or a later start
    // describe a different layout, so they are not used here.
    const uint64_t stamp = underGains ? gains->stamp : 0;
    const size_t pad = lane_pad(band);
    const Lanes lanes = build_lanes(work, read, first, n, window, first, n, pad, &fill, stamp);
    const int64_t check = std::min(checkRow, rows);
    const auto checkpoint_at = [&](int64_t row, float bound) {
        // The columns the band covers on that row, clipped to the matrix. With 100 rows and W = 3,
        // row 14 spans 11 to 17 and row 2 spans 1 to 5.
        return Checkpoint{row, std::max<int64_t>(1, row - W), std::min(rows, row + W), bound};
    };
    Checkpoint checkpoints[std::size(kEarlyRows) + 1];
    size_t count = 0;
    if (minScore != kNoBound) {
        // The check row compares with the best of 0 and its cells: only a
        // positive bound can prune.
        if (underGains && gains->check == check && minScore > 0.0f) {
            // A read strand's windows mostly share one bound.
            const bool known = gains->stamp != 0 && work.boundStamp == gains->stamp && work.boundCheck == check &&
                               work.boundMin == minScore;
            // Early checkpoints are stored before the check row's, so the list runs in ascending
            // row order.
            for (int i = 0; i < gains->count; ++i) {
                if (!known) work.bounds[i] = early_bound(gains->early[i], check, minScore);
                checkpoints[count++] = checkpoint_at(gains->early[i].row, work.bounds[i]);
            }
            // Stored together: the bounds may be reused only if stamp, check row and score all
            // match on the next call.
            work.boundStamp = gains->stamp;
            work.boundCheck = check;
            work.boundMin = minScore;
        }
        // Row 0 holds only edge values, so the comparison is made on row 1 at the earliest.
        checkpoints[count++] = checkpoint_at(std::max<int64_t>(check, 1), minScore);
    }
    const BandResult result = run_band<false, false>(band, edges, lanes, score_mat, trace_mat, work,
                                                     std::span<const Checkpoint>(checkpoints, count));
    // Notes how far this read's lanes were filled, since a run that gave up early may not have
    // reached them all. The next window under the same stamp can start from there.
    if (stamp != 0) {
        work.readStamp = stamp;
        work.readRows = fill.readFilled;
        work.readLength = n;
        work.readPad = pad;
        work.readSpacing = static_cast<size_t>(lanes.spacing);
    }
    return result.pruned ? 0.0f : result.corner;
}

// Computes the most a score can still rise between chosen rows, for use over many windows of one
// read. On an early return count is 0 and afterKnown is false, which turns pruning by these gains
// off.
void kelmar::row_gains(const Read& read, int checkRow, RowGains& gains) {
    const int64_t rows = static_cast<int64_t>(std::min<size_t>(read.length, read.pwm.size()));
    const int64_t check = std::min<int64_t>(checkRow, rows);
    gains.rows = rows;
    gains.check = check;
    gains.count = 0;
    gains.afterKnown = false;
    // A new stamp is taken on every call, including those that return early, so lanes and bounds
    // kept for earlier gains no longer match.
    gains.stamp = next_gains_stamp();
    // A positive gap adds to a score without a row: no row bounds it.
    if (gGAP > 0.0f) return;
    // Early rows lie past the band's cells on column 0 and before the check row.
    const int64_t W = band_half_width(rows + 1, gMAX_GAP);
    const bool earlyAllowed = !conversion_rule().active;
    // With W = 12 the limit is 14, so both early rows can serve; with W = 13 row 14 drops out and
    // row 24 remains. A row at or after the check row would save nothing.
    const auto usable = [&](int64_t r) { return earlyAllowed && r >= W + 2 && r < check; };
    // Lowest 0-based read position whose best score is needed. The sums start one row after an
    // early row or the check row, which is the position with that same number.
    int64_t from = std::max<int64_t>(check, 0);
    for (int64_t r : kEarlyRows)
        if (usable(r)) from = std::min(from, r);
    // The table's rows include those the conversion rule switches to, so the
    // best over all of them bounds every cell score in every mode.
    std::vector<float>& best = scratch().rowScores;
    best.assign(static_cast<size_t>(rows + 1), 0.0f);
    // With a score that is not finite no sum bounds anything, so the gains stay unknown.
    if (!best_row_scores(read, from, rows, scratch().window_rows(), best)) return;
    for (int64_t early : kEarlyRows) {
        if (!usable(early)) continue;
        // Covers the rows after the early one up to and including the check row: early 14 with
        // check 30 sums rows 15 to 30.
        gains.early[gains.count++] = RowGains::Early{early, sum_of(best, early + 1, check)};
    }
    // When the check row is the last row this sum is empty and after is 0.
    gains.after = sum_of(best, std::max<int64_t>(check, 0) + 1, rows);
    gains.afterKnown = true;
}

float kelmar::check_row_bound(const RowGains& gains, double acceptScore) {
    // A check row below 1 compares row 1 over columns that may miss some of
    // its band, so no bound on it is safe.
    if (!gains.afterKnown || gains.check < 1) return kNoBound;
    // Accept score 50 with 20 still to gain gives a bound just under 30: a window below it at the
    // check row cannot reach 50.
    return score_bound(acceptScore, gains.after, gains.rows - gains.check);
}

float kelmar::get_align_score(const Read& read, const std::string& window, int useLocal, int checkRow,
                              float minScore) {
    // The local form has no checkpoints, so checkRow and minScore have no effect on it.
    if (useLocal) return smith_waterman_score_begin(read, window, static_cast<int>(read.length));
    if (read.length == 0) return 0.0f;
    return get_align_score_begin(read, window, read.length, checkRow, minScore);
}

float kelmar::get_align_score(const Read& read, const std::string& window, int useLocal, int checkRow,
                              float minScore, const RowGains& gains) {
    if (useLocal || read.length == 0) return get_align_score(read, window, useLocal, checkRow, minScore);
    // Must be the same length row_gains used, because banded_global applies the gains only when
    // the row counts agree.
    const size_t n = std::min<size_t>(read.length, read.pwm.size());
    if (n == 0) return 0.0f;
    return banded_global(read, window, 0, n, checkRow, minScore, &gains);
}

float kelmar::get_align_score_begin(const Read& read, const std::string& window, unsigned L, int checkRow,
                                    float minScore) {
    const size_t n = std::min<size_t>(L, read.pwm.size());
    if (n == 0) return 0.0f;
    return banded_global(read, window, 0, n, checkRow, minScore);
}

float kelmar::smith_waterman_score_begin(const Read& read, const std::string& window, int L) {
    const int64_t rows = static_cast<int64_t>(std::min(clamp_length(L), read.pwm.size()));
    const int64_t columns = static_cast<int64_t>(window.size());
    if (rows == 0 || columns == 0) return 0.0f;
    // Local alignment starts from twice the gap allowance, and row 0 and column 0 are 0
    // throughout, so an alignment may begin anywhere along them.
    const int64_t W = band_half_width(rows + 1, 2 * gMAX_GAP);
    const Band band(rows, columns, W, W, false);
    const Edges edges{gGAP_SW, 0.0f, 0.0f, columns, rows};
    Scratch& work = scratch();
    const Lanes lanes = build_lanes(work, read, 0, rows, window, 0, columns, lane_pad(band));
    return run_band<true, false>(band, edges, lanes, score_mat, trace_mat, work, {}).best.score;
}

// Sums positions from to to, both included, straight along the diagonal without gaps. Positions
// past the window's end are scored as character code 0.
float kelmar::get_align_score_mid(const Read& read, const std::string& window, unsigned from, unsigned to) {
    float sum = 0.0f;
    if (read.pwm.empty()) return sum;
    // The empty read has already returned; otherwise size() - 1 would wrap around.
    const size_t last = std::min<size_t>(to, read.pwm.size() - 1);
    for (size_t i = from; i <= last; ++i) {
        const BaseRow& p = read.pwm[i];
        const float* row = score_row(text_at(window, static_cast<int64_t>(i)));
        sum += cell_score(p[0], p[1], p[2], p[3], row[0], row[1], row[2], row[3]);
    }
    return sum;
}

float kelmar::get_align_score_end(const Read& read, const std::string& window, unsigned end) {
    const size_t L = read.pwm.size();
    // Widened before adding 1 so that the largest unsigned end does not wrap to 0. With 50
    // positions and end = 29, the suffix starts at 30 and has 20.
    if (static_cast<size_t>(end) + 1 >= L) return 0.0f;
    const size_t n = L - end - 1;
    return banded_global(read, window, static_cast<size_t>(end) + 1, n, static_cast<int64_t>(n), kNoBound);
}

// Splits the read into a gapped prefix, an ungapped middle and a gapped suffix. For 100 positions
// with begin = 30 and end = 60 they cover 0 to 29, 30 to 60 and 61 to 99.
float kelmar::get_align_score(const Read& read, const std::string& window, unsigned begin, unsigned end) {
    if (begin > end)
        fail_check("begin<=end", "src/kelmar", 1856,
                   "float kelmar::get_align_score(const Read&, const string&, unsigned int, unsigned int)");
    if (read.pwm.empty()) return 0.0f;
    // Positions past the read do not exist.
    end = std::min<unsigned>(end, static_cast<unsigned>(read.pwm.size() - 1));
    // Keeps begin <= end after the clamp: for 10 positions, 12 and 15 both become 9, leaving a
    // middle of one position.
    begin = std::min(begin, end);
    const float prefix = begin == 0 ? 0.0f : banded_global(read, window, 0, begin, static_cast<int64_t>(begin), kNoBound);
    const float middle = get_align_score_mid(read, window, begin, end);
    const float suffix = get_align_score_end(read, window, end);
    // Float addition is not associative, so another order could change the last bits of the score.
    return suffix + (middle + prefix);
}

// ---------------------------------------------------------------------------
// End detection and local traceback

void kelmar::detect_nw_ends(const Read& read, const std::string& piece, int& begin, int& end, int which) {
    const int64_t rows = static_cast<int64_t>(read.pwm.size());
    const int64_t columns = static_cast<int64_t>(piece.size());
    const int64_t stride = columns + 1;
    // Three rows of scores, two of letters and two of origins.
    const size_t cells = checked_cells(3, clamp_length(stride));
    grow(score_mat, cells, 0.0f);
    grow(trace_mat, cells, '-');
    Scratch& work = scratch();
    const Lanes lanes = build_lanes(work, read, 0, rows, piece, 0, columns, 4);
    if (work.rowScores.size() < clamp_length(2 * stride)) work.rowScores.resize(2 * stride);
    if (work.origins.size() < clamp_length(2 * stride)) work.origins.resize(2 * stride);
    // Rows share storage by remainder: the three score rows r - 1, r and r + 1 never collide, nor
    // do the two letter rows r and r + 1.
    const auto m = [&](int64_t r) { return score_mat.data() + (r % 3) * stride; };
    const auto letters = [&](int64_t r) { return trace_mat.data() + (r % 2) * stride; };
    const auto origins = [&](int64_t r) { return work.origins.data() + (r % 2) * stride; };
    float* s = work.rowScores.data();
    const float gap = gGAP_SW;

    // Free start in both: row 0 and column 0 cost nothing; no band.
    std::fill(m(0), m(0) + stride, 0.0f);
    for (int64_t c = 0; c <= columns; ++c) origins(0)[c] = TraceOrigin{0, static_cast<int32_t>(c)};
    int64_t r = 1;
    for (; columns > 0 && r + 1 <= rows; r += 2) {
        // Column 0 must be set first, since both rows read it as their left and diagonal
        // neighbour, and the slot still holds an older row.
        m(r)[0] = m(r + 1)[0] = 0.0f;
        row_cell_scores(lanes, r, 1, columns, s);
        row_cell_scores(lanes, r + 1, 1, columns, s + stride);
        local_traced_rows(m(r - 1), m(r), m(r + 1), letters(r), letters(r + 1), s, s + stride, columns, gap);
        carry_origins(letters(r), origins(r - 1), origins(r), r, columns);
        // Row r + 1 overwrites the origins of row r - 1, so it has to come after row r's are
        // complete.
        carry_origins(letters(r + 1), origins(r), origins(r + 1), r + 1, columns);
    }
    // An odd number of rows leaves one over: 5 rows go as 1-2, 3-4 and then 5 alone, while 4 rows
    // leave r at 5 and skip this.
    if (columns > 0 && r == rows) {
        m(r)[0] = 0.0f;
        row_cell_scores(lanes, r, 1, columns, s);
        local_traced_row(m(r - 1), m(r), letters(r), s, columns, gap);
        carry_origins(letters(r), origins(r - 1), origins(r), r, columns);
    }

    // The read's last position ends the alignment: the last best column of row L.
    int64_t bestColumn = 0;
    float best = 0.0f;
    for (int64_t c = 1; c <= columns; ++c) {
        // Equality moves the choice to the right: last-row scores 0, 2, 5, 5, 1 pick column 4, so
        // end is 3. With no columns bestColumn stays 0 and end is -1.
        if (m(rows)[c] >= best) {
            best = m(rows)[c];
            bestColumn = c;
        }
    }

    // With no column the traceback stays where it starts.
    const TraceOrigin start = columns > 0 ? origins(rows)[bestColumn]
                                          : TraceOrigin{static_cast<int32_t>(rows), 0};
    const int64_t c = start.column;
    r = start.row;
    end = static_cast<int>(bestColumn - 1);
    begin = static_cast<int>(c);
    // Read positions before the start cell are laid out ungapped in front of it: c = 7 and r = 3
    // give begin 4, while c = 2 and r = 3 stop at 0.
    if (which == 0 && r > 0) begin = static_cast<int>(std::max<int64_t>(0, c - r));
}

AlignmentResult kelmar::smith_waterman_w_track(const Read& read, const std::string& consensus,
                                               const std::string& window, int& clip) {
    int refStart = 0;
    return smith_waterman_w_track(read, consensus, window, clip, refStart);
}

// Local alignment with letters; read positions outside it become soft clips. clip is written only
// if leading positions remain, so otherwise it keeps the caller's value. A failed walk returns an
// empty result and changes neither clip nor refStart.
AlignmentResult kelmar::smith_waterman_w_track(const Read& read, const std::string& consensus,
                                               const std::string& window, int& clip, int& refStart) {
    const int64_t rows = static_cast<int64_t>(read.pwm.size());
    const int64_t columns = static_cast<int64_t>(window.size());
    const int64_t b = band_half_width(rows + 1, 2 * gMAX_GAP);
    const Band band(rows, columns, b, b, false);
    const Edges edges{gGAP_SW, 0.0f, 0.0f, columns, rows};
    Scratch& work = scratch();
    const Lanes lanes = build_lanes(work, read, 0, rows, window, 0, columns, lane_pad(band));
    const BestCell best = run_band<true, true>(band, edges, lanes, score_mat, trace_mat, work, {}).best;

    // Cells beside the band are start cells: a traceback that reaches one stops.
    BandCursor cursor(band, trace_mat.data(), 'S', best.row, best.column);
    TracebackText text(work.runs, work.alignment, clamp_length(rows + columns));
    // The text is built from the alignment's end backwards, so the trailing clip goes in before
    // the walk and the leading one after it.
    if (best.row < rows) text.run(clamp_length(rows - best.row), 's', 'S');
    const bool whole = walk_back(cursor, [&](char letter, int64_t row) {
        if (letter == 'D') text.step(text_at(consensus, row - 1), 'M');
        else if (letter == 'U') text.step('i', 'I');
        else text.step('-', 'D');
    });
    if (!whole) return {};
    const int64_t r = cursor.row(), c = cursor.column();
    if (r > 0) {
        clip = static_cast<int>(r);
        text.run(clamp_length(r), 's', 'S');
    }
    // The start cell lies just before the first aligned letter, so its 1-based column is that
    // letter's 0-based offset in the window.
    refStart = static_cast<int>(c);
    return text.finish();
}

// ---------------------------------------------------------------------------
// Global traceback

template <bool kVariant>
AlignmentResult kelmar::global_traceback(const Read& read, const std::string& consensus,
                                         const std::string& window, double* score) {
    const int64_t rows = static_cast<int64_t>(read.pwm.size());
    const int64_t columns = static_cast<int64_t>(window.size());
    const int64_t g = gMAX_GAP;
    // Band -below <= c - r <= above; the scored form widens it to the corner.
    // Row 0 and column 0 hold index x gap up to their last set cell.
    int64_t below, above, column0Last, row0Last;
    if (kVariant) {
        const int64_t h = band_half_width(rows + 1, gMAX_GAP);
        below = above = h;
        column0Last = row0Last = h + 2;
    } else {
        // With g = 3, 50 rows and 54 columns, below is 3 and above is 7, which keeps the corner at
        // c - r = 4 inside the band.
        below = g + std::max<int64_t>(0, rows - columns);
        above = g + std::max<int64_t>(0, columns - rows);
        column0Last = g + 2;
        row0Last = std::abs(columns - rows) + g + 2;
    }
    const Band band(rows, columns, below, above, true);
    const Edges edges{gGAP, kMinusInfinity, gGAP, row0Last, column0Last};
    Scratch& work = scratch();
    const Lanes lanes = build_lanes(work, read, 0, rows, window, 0, columns, lane_pad(band));

    // Beside the band no letter is valid; the variant writes the next
    // position's letter for an insertion.
    auto inserted = [&](int64_t position) { return kVariant ? text_at(consensus, position) : 'i'; };
    // Generic in the cursor so that both storage layouts below use the same walk and the same edge
    // handling.
    auto trace = [&](auto& cursor) -> AlignmentResult {
        TracebackText text(work.runs, work.alignment, clamp_length(rows + columns));
        const bool whole = walk_back(cursor, [&](char letter, int64_t row) {
            if (letter == 'D') text.step(text_at(consensus, row - 1), 'M');
            else if (letter == 'U') text.step(inserted(row), 'I');
            else text.step('-', 'D');
        });
        if (!whole) return {};
        int64_t r = cursor.row();
        const int64_t c = cursor.column();
        // Read positions left at column 0 become insertions, one at a time because the variant's
        // letter changes with the row. Window letters left at row 0 share one symbol and are added
        // together.
        for (; r > 0; --r) text.step(inserted(r), 'I');
        if (c > 0) text.steps(clamp_length(c), '-', 'D');
        return text.finish();
    };
    // The two branches differ in how the band is stored, so each needs its own cursor. Both set
    // score before tracing, so it is valid even when the traceback returns empty.
    if (wide_beside_matrix(band)) {
        RowBand rowBand(band, edges, lanes, score_mat, trace_mat, work.rowStarts);
        const float corner = rowBand.run();
        if (score) *score = static_cast<double>(corner);
        RowBandCursor cursor(rowBand, '-', rows, columns);
        return trace(cursor);
    }
    const BandResult result = run_band<false, true>(band, edges, lanes, score_mat, trace_mat, work, {});
    if (score) *score = static_cast<double>(result.corner);
    BandCursor cursor(band, trace_mat.data(), '-', rows, columns);
    return trace(cursor);
}

// Form with a score: the band is widened for unequal lengths and insertions are written as 'i'.
AlignmentResult kelmar::get_align_score_w_traceback2(const Read& read, const std::string& consensus,
                                                     const std::string& window, double& score) {
    return global_traceback<false>(read, consensus, window, &score);
}

// Form without a score: the band is symmetric and insertions show a consensus letter.
AlignmentResult kelmar::get_align_score_w_traceback(const Read& read, const std::string& consensus,
                                                    const std::string& window) {
    return global_traceback<true>(read, consensus, window, nullptr);
}

// ---------------------------------------------------------------------------
// Pair-HMM

std::vector<std::array<float, 5>> kelmar::pairHMM(const Read& read, const std::string& readText,
                                                  const std::string& reference) {
    const size_t L = read.pwm.size();
    const size_t T = reference.size();
    std::vector<std::array<float, 5>> profile(T, std::array<float, 5>{0, 0, 0, 0, 0});

    const size_t width = T + 1;
    const size_t entries = checked_cells(3, checked_cells(L + 1, width));
    if (hmm_fwd.size() < entries) {
        hmm_fwd.assign(entries, 0.0);
        hmm_bwd.assign(entries, 0.0);
        hmm_post.assign(entries, 0.0);
    }
    // The recurrences read border cells they never write, so values left by an earlier call must
    // be cleared.
    std::fill_n(hmm_fwd.begin(), entries, 0.0);
    std::fill_n(hmm_bwd.begin(), entries, 0.0);
    std::fill_n(hmm_post.begin(), entries, 0.0);
    // Either length being 0 gives an all-zero profile and keeps L - 1 and T - 1 below from
    // wrapping.
    if (L == 0 || T == 0) return profile;

    // M pairs a read position with a reference letter, X uses up a read position alone, and Y a
    // reference letter alone.
    enum { M = 0, X = 1, Y = 2 };
    const float q = hmm_params[0], z = hmm_params[1], a = hmm_params[4], b = hmm_params[5];
    const float d = hmm_params[6], k = hmm_params[7];
    const float qd = q * d, qk = q * k;
    double* f = hmm_fwd.data();
    double* g = hmm_bwd.data();
    double* post = hmm_post.data();
    // The three states of a cell lie side by side: with width 5, cell (1, 2) starts at 3 x 7 = 21.
    auto at = [width](size_t i, size_t j) { return 3 * (i * width + j); };
    auto emission = [&](size_t i, size_t j) {
        const BaseRow& p = read.pwm[i];
        unsigned char ch = static_cast<unsigned char>(reference[j]);
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<unsigned char>(ch - 'A' + 'a');
        const float* h = gPHMM_ALIGN_SCORES[ch];
        return 3 * (((p[0] * h[0] + p[1] * h[1]) + p[2] * h[2]) + p[3] * h[3]);
    };

    // All weight starts here and the other border cells stay 0, so every path opens by matching
    // the first read position to the first reference letter.
    f[at(0, 0) + M] = 1.0;
    for (size_t i = 1; i <= L; ++i) {
        for (size_t j = 1; j <= T; ++j) {
            const double* diag = f + at(i - 1, j - 1);
            const double* up = f + at(i - 1, j);
            const double* left = f + at(i, j - 1);
            double* cell = f + at(i, j);
            cell[M] = emission(i - 1, j - 1) * ((a * diag[M] + b * diag[X]) + b * diag[Y]);
            cell[X] = q * (d * up[M] + k * up[X]);
            cell[Y] = q * (d * left[M] + k * left[Y]);
        }
    }
    const double* last = f + at(L, T);
    const double total = z * ((last[M] + last[X]) + last[Y]);

    // The backward table is 0-based while the forward one is shifted by one. The decrement inside
    // the test lets the unsigned index reach 0 without wrapping.
    for (size_t i = L; i-- > 0;) {
        for (size_t j = T; j-- > 0;) {
            double* cell = g + at(i, j);
            if (i == L - 1 && j == T - 1) {
                // A path may end in any of the three states, with the same end weight that total
                // uses.
                cell[M] = cell[X] = cell[Y] = z;
            } else if (j == T - 1) {
                // On the last reference letter only read positions can follow, so just the step
                // into X remains and Y has no way on. The last read row mirrors this with Y.
                const double* down = g + at(i + 1, j);
                cell[M] = qd * down[X];
                cell[X] = qk * down[X];
                cell[Y] = 0.0;
            } else if (i == L - 1) {
                const double* right = g + at(i, j + 1);
                cell[M] = qd * right[Y];
                cell[X] = 0.0;
                cell[Y] = qk * right[Y];
            } else {
                // Leaving a cell diagonally enters the next match, so the emission belongs to that
                // cell and not to this one.
                const float e = emission(i + 1, j + 1);
                const float aE = a * e, bE = b * e;
                const double* diag = g + at(i + 1, j + 1);
                const double* down = g + at(i + 1, j);
                const double* right = g + at(i, j + 1);
                cell[M] = (aE * diag[M] + qd * down[X]) + qd * right[Y];
                cell[X] = bE * diag[M] + qk * down[X];
                cell[Y] = bE * diag[M] + qk * right[Y];
            }
        }
    }

    // Forward cell (i + 1, j + 1) and backward cell (i, j) describe the same pair, so their
    // product over total is the share of all path weight that passes through it.
    for (size_t i = 0; i < L; ++i)
        for (size_t j = 0; j < T; ++j)
            for (size_t s = 0; s < 3; ++s) post[at(i, j) + s] = f[at(i + 1, j + 1) + s] * g[at(i, j) + s] / total;

    for (size_t j = 0; j < T; ++j) {
        for (size_t i = 0; i < L; ++i) {
            const uint8_t code = gen_code(text_at(readText, i));
            // Only the match state counts, so gaps add nothing, and read letters with a code above
            // 4 are left out.
            if (code <= 4) profile[j][code] += post[at(i, j) + M];
        }
    }
    return profile;
}
