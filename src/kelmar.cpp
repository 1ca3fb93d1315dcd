#include "kelmar.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "Check.h"
#include "RunSettings.h"
#include "ScoreTables.h"

namespace {
constexpr size_t kInitialCells = 10908;
constexpr uint8_t kLineBreakCode = 5;
constexpr uint8_t kNulCode = 6;
constexpr uint8_t kHeaderCode = 7;
}  // namespace

size_t checked_cells(size_t rows, size_t columns) {
    if (columns != 0 && rows > SIZE_MAX / columns) throw std::length_error("alignment matrix too large");
    return rows * columns;
}

kelmar::kelmar()
    : hmm_params{0.25f, 0.05f, 0.0025f, 0.5f, 0.945f, 0.9475f, 0.0025f, 0.5f},
      score_mat(kInitialCells, 0.0f) {}

void kelmar::grow_score(size_t cells, float fill) {
    if (score_mat.size() < cells) score_mat.assign(cells, fill);
}

void kelmar::grow_trace(size_t cells, char fill) {
    if (trace_mat.size() < cells) trace_mat.assign(cells, fill);
}

// ---------------------------------------------------------------------------
// k-mer keys

std::pair<bool, uint64_t> kelmar::get_hash(const std::string& text) {
    uint64_t key = 0;
    const size_t n = std::min<size_t>(32, text.size());
    for (size_t i = 0; i < n; ++i) {
        const uint8_t code = bs_code(text[i]);
        if (code > 3) return {false, 0};
        key = key * 4 + code;
    }
    return {true, key};
}

std::pair<bool, uint64_t> kelmar::get_hash(const char* text) { return get_hash(std::string(text ? text : "")); }

namespace {

// One scan of the streaming scanner; the key and the taken characters are
// both collected so that the key and the text forms share it.
struct KmerScan {
    int32_t status = 0;
    uint64_t key = 0;
    uint32_t taken = 0;
    std::string text;
};

template <bool kKeepText>
KmerScan scan_kmer(uint32_t& start, const char* buffer, uint32_t length) {
    KmerScan scan;
    while (start < length && buffer[start] == '\n') ++start;
    const int32_t k = gMER_SIZE;
    if (k <= 0) {
        scan.status = start < length ? 1 : 0;
        return scan;
    }
    if (start >= length) return scan;

    uint32_t origin = start;
    uint32_t consumed = 0;
    for (;;) {
        const uint32_t p = origin + consumed;
        if (p >= length) return KmerScan{};
        const uint8_t code = bs_code(buffer[p]);
        if (code <= 3) {
            scan.key = scan.key * 4 + code;
            ++scan.taken;
            if (kKeepText) scan.text += buffer[p];
        } else if (code == kLineBreakCode) {
            if (consumed == 0) {
                start = ++origin;
                continue;
            }
        } else if (code == kNulCode) {
            return KmerScan{-1, 0, 0, {}};
        } else if (code == kHeaderCode) {
            start = p;
            scan.status = -2;
            scan.key = scan.taken;
            return scan;
        } else {
            return KmerScan{};
        }
        ++consumed;
        if (scan.taken == static_cast<uint32_t>(k)) {
            if (origin + consumed >= length) return KmerScan{};
            scan.status = 1;
            return scan;
        }
    }
}

}  // namespace

std::pair<int32_t, uint64_t> kelmar::get_hash(uint32_t& start, const char* buffer, uint32_t length) {
    const KmerScan scan = scan_kmer<false>(start, buffer, length);
    return {scan.status, scan.key};
}

std::pair<bool, std::string> kelmar::get_hash_str(const std::string& text) {
    for (char ch : text)
        if (bs_code(ch) > 3) return {false, std::string()};
    return {true, text};
}

std::pair<int32_t, std::string> kelmar::get_hash_str(uint32_t& start, const char* buffer, uint32_t length) {
    KmerScan scan = scan_kmer<true>(start, buffer, length);
    if (scan.status != 1 && scan.status != -2) scan.text.clear();
    return {scan.status, std::move(scan.text)};
}

std::string kelmar::hash2str(uint32_t key, int count) {
    if (count <= 0) return std::string();
    std::string text(static_cast<size_t>(count), 'a');
    for (int i = count - 1; i >= 0; --i) {
        text[static_cast<size_t>(i)] = gINT2BASE[key % 4];
        key /= 4;
    }
    return text;
}

void kelmar::print_align(std::string a, std::string b, std::string c) {
    for (std::string* s : {&a, &b, &c}) {
        std::reverse(s->begin(), s->end());
        std::cout << *s << std::endl;
    }
}

// ---------------------------------------------------------------------------
// Pieces shared by the dynamic-programming kernels

namespace {

// A conversion mode lets one window letter score through another row for the
// read positions that show the converted base: window character `from` uses
// row `to` where p[plus] > p[minus].
struct ConversionRule {
    bool active = false;
    unsigned char from = 0;
    unsigned char to = 0;
    int plus = 0;
    int minus = 0;

    bool converts(const BaseRow& p) const { return active && p[plus] > p[minus]; }
};

// Only the first set mode flag counts, in this order.
ConversionRule conversion_rule() {
    if (gBISULFITE) return {true, 'c', 'd', 3, 1};
    if (gBISULFITE2) return {true, 'g', 'h', 0, 2};
    if (gATOG) return {true, 'a', 'b', 2, 0};
    if (gATOG2) return {true, 't', 'u', 1, 3};
    return {};
}

// a unless b is strictly larger: the tie order of every cell rule (the
// earlier candidate wins), written so that it maps onto one max instruction.
inline float prefer(float a, float b) { return b > a ? b : a; }

// Cell scores of one read position against columns lo..hi of the window lanes.
inline void cell_scores(const BaseRow& p, const float* const* lane, size_t lo, size_t hi, float* __restrict out) {
    const float pA = p[0], pC = p[1], pG = p[2], pT = p[3];
    const float* __restrict laneA = lane[0];
    const float* __restrict laneC = lane[1];
    const float* __restrict laneG = lane[2];
    const float* __restrict laneT = lane[3];
    for (size_t c = lo; c <= hi; ++c) out[c] = ((pC * laneC[c] + pA * laneA[c]) + pG * laneG[c]) + pT * laneT[c];
}

// Global cell rule over columns lo..hi of one row, scores only.
inline void global_row(const float* __restrict prev, float* __restrict cur, const float* __restrict s, size_t lo,
                       size_t hi, float gap) {
    float diag = prev[lo - 1];
    float left = cur[lo - 1];
    for (size_t c = lo; c <= hi; ++c) {
        const float up = prev[c];
        const float cell = prefer(prefer(diag + s[c], up + gap), left + gap);
        cur[c] = cell;
        left = cell;
        diag = up;
    }
}

// Local cell rule over columns lo..hi of one row, scores only; returns the
// running best, a later cell winning ties.
inline float local_row(const float* __restrict prev, float* __restrict cur, const float* __restrict s, size_t lo,
                       size_t hi, float gap, float best) {
    float diag = prev[lo - 1];
    float left = cur[lo - 1];
    for (size_t c = lo; c <= hi; ++c) {
        const float up = prev[c];
        const float cell = prefer(prefer(prefer(diag + s[c], up + gap), left + gap), 0.0f);
        cur[c] = cell;
        best = prefer(cell, best);
        left = cell;
        diag = up;
    }
    return best;
}

// Best cell of a traced row: the last cell holding the row's maximum.
struct RowBest {
    float score = -1.0f;
    size_t column = 0;
};

// The cell rule with its letter: D, U, L in that tie order; the local rule
// turns a negative winner into a start cell (S, score 0).
template <bool kLocal>
inline RowBest traced_row(const float* __restrict prev, float* __restrict cur, char* __restrict letters,
                          const float* __restrict s, size_t lo, size_t hi, float gap) {
    RowBest rowBest;
    float diag = prev[lo - 1];
    float left = cur[lo - 1];
    for (size_t c = lo; c <= hi; ++c) {
        const float up = prev[c];
        const float d = diag + s[c];
        const float u = up + gap;
        const float l = left + gap;
        const bool diagFirst = d >= u;
        const float t = diagFirst ? d : u;
        const bool overLeft = t >= l;
        float cell = overLeft ? t : l;
        char letter = overLeft ? (diagFirst ? 'D' : 'U') : 'L';
        if (kLocal) {
            if (cell < 0.0f) {
                cell = 0.0f;
                letter = 'S';
            }
            if (cell >= rowBest.score) rowBest = {cell, c};
        }
        cur[c] = cell;
        letters[c] = letter;
        left = cell;
        diag = up;
    }
    return rowBest;
}

void report_broken_traceback(size_t row, size_t column, char letter) {
    std::cerr << "ERROR at " << row << "," << column << "." << std::endl;
    std::cerr << "\tValue is: " << letter << "(" << static_cast<int>(letter) << ")" << std::endl;
}

// Collects an alignment from its last column to its first: the alignment
// string reversed and the CIGAR runs last first, formatted once at the end.
class TracebackText {
public:
    TracebackText(std::vector<std::pair<uint32_t, char>>& runs, size_t columns) : runs_(runs) {
        runs_.clear();
        reversed_.reserve(columns);
    }

    // One alignment column of operation op; equal neighbours form one run.
    void step(char column, char op) {
        reversed_ += column;
        extend(op, 1);
    }
    void steps(size_t n, char column, char op) {
        reversed_.append(n, column);
        extend(op, static_cast<uint32_t>(n));
    }
    // A run of its own (the soft clips), never joined to a neighbour.
    void run(size_t n, char column, char op) {
        flush();
        reversed_.append(n, column);
        runs_.push_back({static_cast<uint32_t>(n), op});
    }

    AlignmentResult finish() {
        flush();
        std::reverse(reversed_.begin(), reversed_.end());
        std::string cigar;
        cigar.reserve(runs_.size() * 4);
        char digits[16];
        for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
            const auto done = std::to_chars(digits, digits + sizeof digits, it->first);
            cigar.append(digits, done.ptr);
            cigar += it->second;
        }
        return {std::move(reversed_), std::move(cigar)};
    }

private:
    void extend(char op, uint32_t n) {
        if (op != op_) {
            flush();
            op_ = op;
        }
        count_ += n;
    }
    void flush() {
        if (count_ != 0) runs_.push_back({count_, op_});
        count_ = 0;
        op_ = 0;
    }

    std::vector<std::pair<uint32_t, char>>& runs_;
    std::string reversed_;
    uint32_t count_ = 0;
    char op_ = 0;
};

// Letter of read position index in a consensus text; code 0 past its end.
inline char text_at(const std::string& text, size_t index) { return index < text.size() ? text[index] : '\0'; }

inline size_t clamp_length(int64_t n) { return n < 0 ? 0 : static_cast<size_t>(n); }

}  // namespace

struct kelmar::Lanes {
    ConversionRule rule;
    const float* plain[4];
    const float* converted[4];

    const float* const* for_position(const BaseRow& p) const { return rule.converts(p) ? converted : plain; }
};

int kelmar::band_half_width(int64_t n, int base) {
    const int64_t quotient = gSEQ_LENGTH > 0 ? n * base / gSEQ_LENGTH : base;
    return static_cast<int>(std::max<int64_t>(base, quotient));
}

kelmar::Lanes kelmar::window_lanes(const std::string& window, size_t first, size_t columns) {
    Lanes lanes;
    lanes.rule = conversion_rule();
    const size_t stride = columns + 1;
    const size_t sets = lanes.rule.active ? 2 : 1;
    const size_t cells = checked_cells(stride, 4 * sets);
    if (lane_store_.size() < cells) lane_store_.resize(cells);
    float* store = lane_store_.data();
    for (size_t k = 0; k < 4; ++k) {
        lanes.plain[k] = store + k * stride;
        lanes.converted[k] = store + (sets == 2 ? 4 + k : k) * stride;
    }
    float* plain[4] = {store, store + stride, store + 2 * stride, store + 3 * stride};
    float* converted[4] = {store + 4 * stride, store + 5 * stride, store + 6 * stride, store + 7 * stride};
    const float* convertedRow = score_row(static_cast<char>(lanes.rule.to));
    for (size_t c = 1; c <= columns; ++c) {
        const size_t at = first + c - 1;
        // Past the end of the window a character reads as code 0.
        const char ch = at < window.size() ? window[at] : '\0';
        const float* row = score_row(ch);
        for (size_t k = 0; k < 4; ++k) plain[k][c] = row[k];
        if (sets == 2) {
            const float* alt = static_cast<unsigned char>(ch) == lanes.rule.from ? convertedRow : row;
            for (size_t k = 0; k < 4; ++k) converted[k][c] = alt[k];
        }
    }
    return lanes;
}

// ---------------------------------------------------------------------------
// Banded scores

float kelmar::max_flt(char& dir, float d, float u, float l) {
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
    if (best >= s) return best;
    dir = 'S';
    return s;
}

void kelmar::check_pointer_length(unsigned L, unsigned windowLength) {
    const int64_t columns = static_cast<int64_t>(windowLength) + 2 * static_cast<int64_t>(gMAX_GAP) + 1;
    grow_score(checked_cells(static_cast<size_t>(L) + 1, clamp_length(columns)), kMinusInfinity);
}

float kelmar::banded_global(const Read& read, const std::string& window, size_t first, size_t n, int64_t checkRow,
                            float minScore) {
    const int64_t W = band_half_width(static_cast<int64_t>(n) + 1, gMAX_GAP);
    const int64_t rows = static_cast<int64_t>(n);
    const size_t stride = n + 1;
    grow_score(checked_cells(stride, stride), kMinusInfinity);
    const Lanes lanes = window_lanes(window, first, n);
    if (row_scores_.size() < stride) row_scores_.resize(stride);
    float* m = score_mat.data();
    float* s = row_scores_.data();
    const float gap = gGAP;

    // Row 0 and column 0 as far as the band reads them, minus infinity just
    // beside the band.
    const int64_t edge = std::min(rows, W + 2);
    for (int64_t c = 0; c <= edge; ++c) m[c] = static_cast<float>(c) * gap;
    for (int64_t r = 1; r <= edge; ++r) m[r * stride] = static_cast<float>(r) * gap;
    for (int64_t r = 1; r <= rows; ++r) {
        if (r - W - 1 >= 1) m[r * stride + (r - W - 1)] = kMinusInfinity;
        if (r + W + 1 <= rows) m[r * stride + (r + W + 1)] = kMinusInfinity;
    }

    auto compute = [&](int64_t r, int64_t lo, int64_t hi) {
        if (lo > hi) return;
        const BaseRow& p = read.pwm[first + r - 1];
        cell_scores(p, lanes.for_position(p), lo, hi, s);
        global_row(m + (r - 1) * stride, m + r * stride, s, lo, hi, gap);
    };
    auto band = [&](int64_t r) { compute(r, std::max<int64_t>(1, r - W), std::min(rows, r + W)); };

    const int64_t check = std::min(checkRow, rows);
    for (int64_t r = 1; r < check; ++r) band(r);
    // Checkpoint: give up when the best cell of the check row is below minScore.
    const int64_t checkpoint = std::max<int64_t>(check, 1);
    const int64_t lo = std::max<int64_t>(1, check - W);
    const int64_t hi = std::min(rows, check + W);
    compute(checkpoint, lo, hi);
    float rowBest = 0.0f;
    for (int64_t c = lo; c <= hi; ++c) rowBest = std::max(rowBest, m[checkpoint * stride + c]);
    if (minScore > rowBest) return 0.0f;
    for (int64_t r = std::max<int64_t>(1, check + 1); r <= rows; ++r) band(r);
    return m[rows * stride + rows];
}

float kelmar::get_align_score(const Read& read, const std::string& window, int useLocal, int checkRow,
                              float minScore) {
    check_pointer_length(read.length, static_cast<unsigned>(window.size()));
    if (useLocal) return smith_waterman_score_begin(read, window, static_cast<int>(read.length));
    if (read.length == 0) return 0.0f;
    return get_align_score_begin(read, window, read.length, checkRow, minScore);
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
    const int64_t W = band_half_width(rows + 1, 2 * gMAX_GAP);
    const size_t stride = columns + 1;
    grow_score(checked_cells(rows + 1, stride), 0.0f);
    const Lanes lanes = window_lanes(window, 0, columns);
    if (row_scores_.size() < stride) row_scores_.resize(stride);
    float* m = score_mat.data();
    float* s = row_scores_.data();
    const float gap = gGAP_SW;

    for (int64_t c = 0; c <= std::min(columns, W + 1); ++c) m[c] = 0.0f;
    for (int64_t r = 1; r <= rows; ++r) {
        if (r <= W + 1) m[r * stride] = 0.0f;
        if (r - W - 1 >= 1 && r - W - 1 <= columns) m[r * stride + (r - W - 1)] = 0.0f;
        if (r + W + 1 <= columns) m[r * stride + (r + W + 1)] = 0.0f;
    }

    float best = 0.0f;
    for (int64_t r = 1; r <= rows; ++r) {
        const int64_t lo = std::max<int64_t>(1, r - W);
        const int64_t hi = std::min(columns, r + W);
        if (lo > hi) continue;
        const BaseRow& p = read.pwm[r - 1];
        cell_scores(p, lanes.for_position(p), lo, hi, s);
        best = local_row(m + (r - 1) * stride, m + r * stride, s, lo, hi, gap, best);
    }
    return best;
}

float kelmar::get_align_score_mid(const Read& read, const std::string& window, unsigned from, unsigned to) {
    float sum = 0.0f;
    const size_t last = std::min<size_t>(to, read.pwm.size() == 0 ? 0 : read.pwm.size() - 1);
    if (read.pwm.empty()) return sum;
    for (size_t i = from; i <= last; ++i) {
        const BaseRow& p = read.pwm[i];
        const float* row = score_row(text_at(window, i));
        sum += ((p[1] * row[1] + p[0] * row[0]) + p[2] * row[2]) + p[3] * row[3];
    }
    return sum;
}

float kelmar::get_align_score_end(const Read& read, const std::string& window, unsigned end) {
    const size_t L = read.pwm.size();
    if (static_cast<size_t>(end) + 1 >= L) return 0.0f;
    const size_t n = L - end - 1;
    return banded_global(read, window, static_cast<size_t>(end) + 1, n, static_cast<int64_t>(n),
                         -std::numeric_limits<float>::infinity());
}

float kelmar::get_align_score(const Read& read, const std::string& window, unsigned begin, unsigned end) {
    if (begin > end)
        fail_check("begin<=end", "src/kelmar", 1856,
                   "float kelmar::get_align_score(const Read&, const string&, unsigned int, unsigned int)");
    check_pointer_length(read.length, static_cast<unsigned>(window.size()));
    if (read.pwm.empty()) return 0.0f;
    // Positions past the read do not exist.
    end = std::min<unsigned>(end, static_cast<unsigned>(read.pwm.size() - 1));
    begin = std::min(begin, end);
    const float prefix = begin == 0 ? 0.0f
                                    : banded_global(read, window, 0, begin, static_cast<int64_t>(begin),
                                                    -std::numeric_limits<float>::infinity());
    const float middle = get_align_score_mid(read, window, begin, end);
    const float suffix = get_align_score_end(read, window, end);
    return suffix + (middle + prefix);
}

// ---------------------------------------------------------------------------
// End detection and local traceback

void kelmar::detect_nw_ends(const Read& read, const std::string& piece, int& begin, int& end, int which) {
    const size_t rows = read.pwm.size();
    const size_t columns = piece.size();
    const size_t stride = columns + 1;
    const size_t cells = checked_cells(rows + 1, stride);
    grow_score(cells, 0.0f);
    grow_trace(cells, '-');
    const Lanes lanes = window_lanes(piece, 0, columns);
    if (row_scores_.size() < stride) row_scores_.resize(stride);
    float* m = score_mat.data();
    char* t = trace_mat.data();
    float* s = row_scores_.data();
    const float gap = gGAP_SW;

    // Free start in both: row 0 and column 0 cost nothing.
    std::fill(m, m + stride, 0.0f);
    for (size_t r = 1; r <= rows; ++r) m[r * stride] = 0.0f;
    if (columns > 0) {
        for (size_t r = 1; r <= rows; ++r) {
            const BaseRow& p = read.pwm[r - 1];
            cell_scores(p, lanes.for_position(p), 1, columns, s);
            traced_row<true>(m + (r - 1) * stride, m + r * stride, t + r * stride, s, 1, columns, gap);
        }
    }

    // The read's last position ends the alignment: the last best column of row L.
    size_t bestColumn = 0;
    float best = 0.0f;
    for (size_t c = 1; c <= columns; ++c) {
        const float cell = m[rows * stride + c];
        if (cell >= best) {
            best = cell;
            bestColumn = c;
        }
    }

    size_t r = rows, c = bestColumn;
    while (r > 0 && c > 0) {
        const char letter = t[r * stride + c];
        if (letter == 'D') {
            --r;
            --c;
        } else if (letter == 'U') {
            --r;
        } else if (letter == 'L') {
            --c;
        } else {
            if (letter != 'S') report_broken_traceback(r, c, letter);
            break;
        }
    }
    end = static_cast<int>(bestColumn) - 1;
    begin = static_cast<int>(c);
    if (which == 0 && r > 0) begin = std::max(0, static_cast<int>(c) - static_cast<int>(r));
}

AlignmentResult kelmar::smith_waterman_w_track(const Read& read, const std::string& consensus,
                                               const std::string& window, int& clip) {
    int refStart = 0;
    return smith_waterman_w_track(read, consensus, window, clip, refStart);
}

AlignmentResult kelmar::smith_waterman_w_track(const Read& read, const std::string& consensus,
                                               const std::string& window, int& clip, int& refStart) {
    const int64_t rows = static_cast<int64_t>(read.pwm.size());
    const int64_t columns = static_cast<int64_t>(window.size());
    const int64_t b = band_half_width(rows + 1, 2 * gMAX_GAP);
    const size_t stride = columns + 1;
    const size_t cells = checked_cells(rows + 1, stride);
    grow_score(cells, 0.0f);
    grow_trace(cells, '-');
    const Lanes lanes = window_lanes(window, 0, columns);
    if (row_scores_.size() < stride) row_scores_.resize(stride);
    float* m = score_mat.data();
    char* t = trace_mat.data();
    float* s = row_scores_.data();
    const float gap = gGAP_SW;

    // Start cells around the band, so that a traceback stops wherever it leaves it.
    auto start_cell = [&](int64_t r, int64_t c) {
        m[r * stride + c] = 0.0f;
        t[r * stride + c] = 'S';
    };
    for (int64_t c = 0; c <= std::min(columns, b + 1); ++c) start_cell(0, c);
    for (int64_t r = 1; r <= rows; ++r) {
        if (r <= b + 1) start_cell(r, 0);
        if (r - b - 1 >= 1 && r - b - 1 <= columns) start_cell(r, r - b - 1);
        if (r + b + 1 <= columns) start_cell(r, r + b + 1);
    }

    float best = 0.0f;
    int64_t bestRow = 0, bestColumn = 0;
    for (int64_t r = 1; r <= rows; ++r) {
        const int64_t lo = std::max<int64_t>(1, r - b);
        const int64_t hi = std::min(columns, r + b);
        if (lo > hi) continue;
        const BaseRow& p = read.pwm[r - 1];
        cell_scores(p, lanes.for_position(p), lo, hi, s);
        const RowBest rowBest =
            traced_row<true>(m + (r - 1) * stride, m + r * stride, t + r * stride, s, lo, hi, gap);
        if (rowBest.score >= best) {
            best = rowBest.score;
            bestRow = r;
            bestColumn = static_cast<int64_t>(rowBest.column);
        }
    }

    TracebackText text(cigar_runs_, static_cast<size_t>(rows + columns));
    if (bestRow < rows) text.run(rows - bestRow, 's', 'S');
    int64_t r = bestRow, c = bestColumn;
    while (r > 0 && c > 0) {
        const char letter = t[r * stride + c];
        if (letter == 'D') {
            text.step(text_at(consensus, r - 1), 'M');
            --r;
            --c;
        } else if (letter == 'U') {
            text.step('i', 'I');
            --r;
        } else if (letter == 'L') {
            text.step('-', 'D');
            --c;
        } else if (letter == 'S') {
            break;
        } else {
            report_broken_traceback(r, c, letter);
            return {};
        }
    }
    if (r > 0) {
        clip = static_cast<int>(r);
        text.run(r, 's', 'S');
    }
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
    // Band: below <= c - r <= above.  The scored form widens it to the corner.
    int64_t below, above, column0Rows, row0Columns;
    if (kVariant) {
        const int64_t h = band_half_width(rows + 1, gMAX_GAP);
        below = h;
        above = h;
        column0Rows = h + 2;
        row0Columns = h + 2;
    } else {
        below = g + std::max<int64_t>(0, rows - columns);
        above = g + std::max<int64_t>(0, columns - rows);
        column0Rows = g + 2;
        row0Columns = std::abs(columns - rows) + g + 2;
    }
    const size_t stride = columns + 1;
    const size_t cells = checked_cells(rows + 1, stride);
    grow_score(cells, kMinusInfinity);
    grow_trace(cells, '-');
    const Lanes lanes = window_lanes(window, 0, columns);
    if (row_scores_.size() < stride) row_scores_.resize(stride);
    float* m = score_mat.data();
    char* t = trace_mat.data();
    float* s = row_scores_.data();
    const float gap = gGAP;

    // Minus infinity just beside the band (its letter reads as a broken
    // traceback, never as a step), then row 0 and column 0.
    auto wall = [&](int64_t r, int64_t c) {
        m[r * stride + c] = kMinusInfinity;
        t[r * stride + c] = '-';
    };
    for (int64_t r = 0; r <= rows; ++r) {
        if (r - below - 1 >= 0 && r - below - 1 <= columns) wall(r, r - below - 1);
        if (r + above + 1 <= columns && r + above + 1 >= 0) wall(r, r + above + 1);
    }
    for (int64_t r = 1; r <= std::min(rows, below + 1); ++r) m[r * stride] = kMinusInfinity;
    for (int64_t r = 0; r <= std::min(rows, column0Rows); ++r) m[r * stride] = static_cast<float>(r) * gap;
    for (int64_t c = 0; c <= std::min(columns, row0Columns); ++c) m[c] = static_cast<float>(c) * gap;

    for (int64_t r = 1; r <= rows; ++r) {
        const int64_t lo = std::max<int64_t>(1, r - below);
        const int64_t hi = std::min(columns, r + above);
        if (lo > hi) continue;
        const BaseRow& p = read.pwm[r - 1];
        cell_scores(p, lanes.for_position(p), lo, hi, s);
        traced_row<false>(m + (r - 1) * stride, m + r * stride, t + r * stride, s, lo, hi, gap);
    }
    if (score) *score = static_cast<double>(m[rows * stride + columns]);

    // The variant writes the next position's letter for an insertion.
    auto inserted = [&](int64_t position) { return kVariant ? text_at(consensus, position) : 'i'; };
    TracebackText text(cigar_runs_, static_cast<size_t>(rows + columns));
    int64_t r = rows, c = columns;
    while (r > 0 && c > 0) {
        const char letter = t[r * stride + c];
        if (letter == 'D') {
            text.step(text_at(consensus, r - 1), 'M');
            --r;
            --c;
        } else if (letter == 'U') {
            text.step(inserted(r), 'I');
            --r;
        } else if (letter == 'L') {
            text.step('-', 'D');
            --c;
        } else {
            report_broken_traceback(r, c, letter);
            return {};
        }
    }
    for (; r > 0; --r) text.step(inserted(r), 'I');
    if (c > 0) text.steps(c, '-', 'D');
    return text.finish();
}

AlignmentResult kelmar::get_align_score_w_traceback2(const Read& read, const std::string& consensus,
                                                     const std::string& window, double& score) {
    return global_traceback<false>(read, consensus, window, &score);
}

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
    std::fill_n(hmm_fwd.begin(), entries, 0.0);
    std::fill_n(hmm_bwd.begin(), entries, 0.0);
    std::fill_n(hmm_post.begin(), entries, 0.0);
    if (L == 0 || T == 0) return profile;

    enum { M = 0, X = 1, Y = 2 };
    const float q = hmm_params[0], z = hmm_params[1], a = hmm_params[4], b = hmm_params[5];
    const float d = hmm_params[6], k = hmm_params[7];
    const float qd = q * d, qk = q * k;
    double* f = hmm_fwd.data();
    double* g = hmm_bwd.data();
    double* post = hmm_post.data();
    auto at = [width](size_t i, size_t j) { return 3 * (i * width + j); };
    auto emission = [&](size_t i, size_t j) {
        const BaseRow& p = read.pwm[i];
        unsigned char ch = static_cast<unsigned char>(reference[j]);
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<unsigned char>(ch - 'A' + 'a');
        const float* h = gPHMM_ALIGN_SCORES[ch];
        return 3 * (((p[0] * h[0] + p[1] * h[1]) + p[2] * h[2]) + p[3] * h[3]);
    };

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

    for (size_t i = L; i-- > 0;) {
        for (size_t j = T; j-- > 0;) {
            double* cell = g + at(i, j);
            if (i == L - 1 && j == T - 1) {
                cell[M] = cell[X] = cell[Y] = z;
            } else if (j == T - 1) {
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

    for (size_t i = 0; i < L; ++i)
        for (size_t j = 0; j < T; ++j)
            for (size_t s = 0; s < 3; ++s) post[at(i, j) + s] = f[at(i + 1, j + 1) + s] * g[at(i, j) + s] / total;

    for (size_t j = 0; j < T; ++j) {
        for (size_t i = 0; i < L; ++i) {
            const uint8_t code = gen_code(text_at(readText, i));
            if (code <= 4) profile[j][code] += post[at(i, j) + M];
        }
    }
    return profile;
}
