#include "kelmar.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <span>
#include <stdexcept>

#include "Check.h"
#include "RunSettings.h"
#include "ScoreTables.h"
#include "SseSelect.h"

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

// Only the first set mode flag counts, in this order.  Inlined: returned
// as a small struct through memory it stalled every window.
[[gnu::always_inline]] inline ConversionRule conversion_rule() {
    if (gBISULFITE) return {true, 'c', 'd', 3, 1};
    if (gBISULFITE2) return {true, 'g', 'h', 0, 2};
    if (gATOG) return {true, 'a', 'b', 2, 0};
    if (gATOG2) return {true, 't', 'u', 1, 3};
    return {};
}

// a unless b is strictly larger: the tie order of every cell rule (the
// earlier candidate wins).  It is exactly one MAXSS/MAXPS with b first.
inline float prefer(float a, float b) { return b > a ? b : a; }
inline __m128 prefer(__m128 a, __m128 b) { return _mm_max_ps(b, a); }

// The cell rule on its three candidates: the largest with its letter, ties
// to D before U before L; the local rule turns a negative winner into a
// start cell (S, score 0).
template <bool kLocal>
inline float cell_rule(float d, float u, float l, char& letter) {
    const float t = prefer(d, u);
    float cell = prefer(t, l);
    letter = t >= l ? (d >= u ? 'D' : 'U') : 'L';
    if (kLocal && cell < 0.0f) {
        cell = 0.0f;
        letter = 'S';
    }
    return cell;
}

inline float cell_score(float pA, float pC, float pG, float pT, float rA, float rC, float rG, float rT) {
    return ((pC * rC + pA * rA) + pG * rG) + pT * rT;
}

inline __m128 cell_score(__m128 pA, __m128 pC, __m128 pG, __m128 pT, __m128 rA, __m128 rC, __m128 rG, __m128 rT) {
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(pC, rC), _mm_mul_ps(pA, rA)), _mm_mul_ps(pG, rG)),
                      _mm_mul_ps(pT, rT));
}

void report_broken_traceback(int64_t row, int64_t column, char letter) {
    std::cerr << "ERROR at " << row << "," << column << "." << std::endl;
    std::cerr << "\tValue is: " << letter << "(" << static_cast<int>(letter) << ")" << std::endl;
}

// Letter of read position index in a consensus text; code 0 past its end.
inline char text_at(const std::string& text, int64_t index) {
    return index >= 0 && static_cast<size_t>(index) < text.size() ? text[static_cast<size_t>(index)] : '\0';
}

inline size_t clamp_length(int64_t n) { return n < 0 ? 0 : static_cast<size_t>(n); }

constexpr float kNoBound = -std::numeric_limits<float>::infinity();

struct LaneFill;
// Fills the lanes of rows and columns up to upTo (defined with LaneFill).
void fill_lanes_to(LaneFill& fill, int64_t upTo);

// The read's probabilities and the window's score rows as one lane per base,
// padded on both sides so that whole vectors can be loaded at the band edges.
struct Lanes {
    ConversionRule rule;
    int64_t pad = 0;
    int64_t rows = 0;
    int64_t spacing = 0;              // floats from one lane to the next
    // Read A, C, G, T (read position r, 1-based, at pad + rows - r: last
    // position first); window A, C, G, T (column c, 1-based, at pad + c - 1);
    // in a conversion mode then the converted window lanes (row `to` for the
    // letter `from`) and the read positions' conversion masks (all bits set
    // where the position shows the converted base).
    const float* block = nullptr;
    // Set when the lanes are filled as the band run reaches them.
    LaneFill* fill = nullptr;

    int64_t read_index(int64_t r) const { return pad + rows - r; }
    int64_t window_index(int64_t c) const { return pad + c - 1; }
    const float* read(int64_t k) const { return block + k * spacing; }
    const float* window(int64_t k, bool converted) const { return block + ((converted ? 8 : 4) + k) * spacing; }
    bool converted_at(int64_t r) const {
        return rule.active && std::bit_cast<uint32_t>(block[12 * spacing + read_index(r)]) != 0;
    }

    // Cell score of read position r against window column c, conversion rule applied.
    float score(int64_t r, int64_t c) const {
        const int64_t x = read_index(r), y = window_index(c);
        const bool converted = converted_at(r);
        return cell_score(read(0)[x], read(1)[x], read(2)[x], read(3)[x], window(0, converted)[y],
                          window(1, converted)[y], window(2, converted)[y], window(3, converted)[y]);
    }
};

// ---------------------------------------------------------------------------
// Banded matrices, one anti-diagonal at a time
//
// The cells of one anti-diagonal d = r + c do not depend on each other, so a
// band is computed anti-diagonal by anti-diagonal, four cells per SSE vector.
// Cell (r, c) of diagonal k = c - r sits in lane (k - first[d % 2]) / 2 of
// anti-diagonal d; its left and upper neighbours are the lanes of k - 1 and
// k + 1 on anti-diagonal d - 1, its diagonal neighbour lane k of d - 2.  Every
// cell is computed with exactly the operations of the row-by-row recurrence;
// only independent cells change their order.  Lanes outside the matrix hold
// values nothing inside it reads; anti-diagonals near row 0 and column 0 (and,
// for the local best, near the far edges) take the edge step, which fixes
// the lanes on row 0 and column 0 and counts only the cells inside.

struct Band {
    int64_t rows, columns;   // cells (r, c) with 1 <= r <= rows, 1 <= c <= columns
    int64_t below, above;    // computed when -below <= c - r <= above
    int64_t first[2];        // lowest band diagonal of each parity
    int64_t count[2];        // band diagonals of each parity: the lanes in use
    int64_t vectors;         // SSE vectors per anti-diagonal
    int64_t stride;          // floats per anti-diagonal
    int64_t ringMask;        // scores keep anti-diagonal d at d & ringMask

    // openEnd: nothing but the cells inside the matrix is ever read, so lanes
    // past its far edges may hold anything and the vector path runs to the end.
    // A band wider than the matrix is cut to it: no cell of rows 0 .. rows
    // and columns 0 .. columns changes sides.
    Band(int64_t rows_, int64_t columns_, int64_t below_, int64_t above_, bool openEnd)
        : rows(rows_), columns(columns_), below(std::min(below_, std::max<int64_t>(rows_, 0))),
          above(std::min(above_, std::max<int64_t>(columns_, 0))) {
        for (int64_t p = 0; p < 2; ++p) {
            first[p] = ((-below) & 1) == p ? -below : -below + 1;
            count[p] = first[p] <= above ? (above - first[p]) / 2 + 1 : 0;
        }
        vectors = std::max<int64_t>(1, (std::max(count[0], count[1]) + 3) / 4);
        stride = 4 * vectors;
        ringMask = ring_mask();
        find_interior(openEnd);
    }

    // Letters keep every anti-diagonal; scores only the last few (ring).
    size_t cells() const { return checked_cells(clamp_length(rows + columns + 1), clamp_length(stride)); }
    size_t score_cells() const { return checked_cells(clamp_length(ringMask + 1), clamp_length(stride)); }
    bool in_band(int64_t r, int64_t c) const { return c - r >= -below && c - r <= above; }
    size_t at(int64_t r, int64_t c) const {
        const int64_t d = r + c;
        return static_cast<size_t>(d * stride + lane_of(r, c));
    }
    size_t score_at(int64_t r, int64_t c) const {
        const int64_t d = r + c;
        return static_cast<size_t>(score_row(d) + lane_of(r, c));
    }
    // Where anti-diagonal d's scores start.
    int64_t score_row(int64_t d) const { return (d & ringMask) * stride; }
    int64_t lane_of(int64_t r, int64_t c) const { return (c - r - first[(r + c) & 1]) / 2; }
    // The anti-diagonals first_interior .. last_interior have every lane in
    // use on a cell of row and column 2 or above inside the matrix (or past
    // its far edges, with an open end).
    int64_t first_interior = 1, last_interior = 0;

    // The scores of an anti-diagonal are read two anti-diagonals on, and a
    // checkpoint's row, whose cells span below + above + 1 anti-diagonals,
    // once its last cell is computed; the ring holds a power of two of them.
    int64_t ring_mask() const {
        const int64_t needed = std::max<int64_t>(4, below + above + 4);
        const int64_t whole = std::max<int64_t>(1, rows + columns + 1);
        int64_t ring = 4;
        while (ring < needed && ring < whole) ring *= 2;
        return ring - 1;
    }

    void find_interior(bool openEnd) {
        int64_t lo[2], hi[2];
        for (int64_t p = 0; p < 2; ++p) {
            if (count[p] == 0) return;
            const int64_t low = first[p], high = first[p] + 2 * (count[p] - 1);
            lo[p] = std::max(high + 4, 4 - low);
            hi[p] = openEnd ? rows + columns : std::min(2 * rows + low, 2 * columns - high);
        }
        const int64_t m = std::max(lo[0], lo[1]), M = std::min(hi[0], hi[1]);
        if (m > M) return;
        auto interior = [&](int64_t d) { return d >= lo[d & 1] && d <= hi[d & 1]; };
        first_interior = interior(m - 1) ? m - 1 : m;
        last_interior = interior(M + 1) ? M + 1 : M;
    }
};

// What surrounds the band: `wall` beside it; row 0 and column 0 hold
// index x edgeGap up to their last set cell and `wall` beyond.
struct Edges {
    float gap;
    float wall;
    float edgeGap;
    int64_t row0Last;
    int64_t column0Last;

    float row0(int64_t c) const { return c <= row0Last ? static_cast<float>(c) * edgeGap : wall; }
    float column0(int64_t r) const { return r <= column0Last ? static_cast<float>(r) * edgeGap : wall; }
};

// Global score pruning: give up when the best of 0 and the cells (row, lo..hi)
// is below minScore.
struct Checkpoint {
    int64_t row, lo, hi;
    float minScore;
};

// The best cell of a local alignment: the highest score, ties to the cell
// that comes last in row order (the cell a running ">=" over rows keeps).
struct BestCell {
    float score = 0.0f;
    int64_t row = 0, column = 0;

    void offer(float s, int64_t r, int64_t c) {
        if (s > score || (s == score && (r > row || (r == row && c > column)))) *this = {s, r, c};
    }
};

struct BandOutcome {
    bool pruned = false;
    BestCell best;
};

// Lane j takes lane j + 1 of v, the top lane 0.
inline __m128 shift_in_zero_on_top(__m128 v) { return _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(v), 4)); }

// Lane j takes lane j - 1 of v, lane 0 takes 0.
inline __m128 shift_in_zero_at_bottom(__m128 v) { return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)); }

// Lane j takes lane j - 1 of v, lane 0 the top lane of lower.
inline __m128 from_lower_lane(__m128 v, __m128 lower) {
    const __m128 t = _mm_shuffle_ps(lower, v, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm_shuffle_ps(t, v, _MM_SHUFFLE(2, 1, 2, 0));
}

// Lane j takes lane j + 1 of v, the top lane lane 0 of upper.
inline __m128 from_upper_lane(__m128 v, __m128 upper) {
    const __m128 t = _mm_shuffle_ps(v, upper, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm_shuffle_ps(v, t, _MM_SHUFFLE(2, 0, 2, 1));
}

// kLocal: the local cell rule (floor 0, start cells) and the best cell;
// kLetters: the traceback letters; kConvert: a conversion mode is active.
template <bool kLocal, bool kLetters, bool kConvert>
class BandRun {
public:
    BandRun(const Band& band, const Edges& edges, const Lanes& lanes, float* scores, char* letters,
            float* laneBest, int32_t* laneBestDiagonal)
        : band_(band), edges_(edges), lanes_(lanes), scores_(scores), letters_(letters), laneBest_(laneBest),
          laneBestDiagonal_(laneBestDiagonal) {
        // Lanes past the band keep the wall: their cell score is masked to 0
        // and their gaps are minus infinity, so each is its own diagonal
        // neighbour, the wall.  A neighbour shifted in from beside the band
        // arrives as 0 and takes wall + gap as its gap.
        const float wallGap = edges.wall + edges.gap;
        const float never = -std::numeric_limits<float>::infinity();
        for (int64_t p = 0; p < 2; ++p) {
            const bool upInSameLane = band.first[p ^ 1] == band.first[p] + 1;
            // Built in registers: four scalar stores read back as one vector
            // would stall on every window.
            const int32_t base = static_cast<int32_t>(4 * (band.vectors - 1));
            const __m128 inUse = _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(base, base + 1, base + 2, base + 3),
                                                                  _mm_set1_epi32(static_cast<int32_t>(band.count[p]))));
            k_.keep[p] = inUse;
            const __m128 gap = _mm_set1_ps(edges.gap);
            const __m128 lane0 = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0));
            const __m128 lane3 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
            for (int kind = 0; kind < 4; ++kind) {
                const bool firstVector = kind & 1, lastVector = kind & 2;
                __m128 up = gap, left = gap;
                if (lastVector && !upInSameLane) up = select_lanes(lane3, _mm_set1_ps(wallGap), up);
                if (firstVector && upInSameLane) left = select_lanes(lane0, _mm_set1_ps(wallGap), left);
                if (lastVector) {
                    up = select_lanes(inUse, up, _mm_set1_ps(never));
                    left = select_lanes(inUse, left, _mm_set1_ps(never));
                }
                k_.gapUp[p][kind] = up;
                k_.gapLeft[p][kind] = left;
            }
            // d and first[p] have the same parity; both halves round down.
            const int64_t f = band.first[p];
            k_.x0[p] = lanes.read_index(0) + (f - (f & 1)) / 2;
            k_.y0[p] = lanes.window_index(0) + (f + (f & 1)) / 2;
        }
        k_.block = lanes.block;
        k_.spacing = lanes.spacing;
        k_.scores = scores;
        k_.letters = letters;
        k_.stride = band.stride;
        k_.ringMask = band.ringMask;
        if (kLocal && kLetters) {
            std::fill_n(laneBest_, 2 * band.stride, -1.0f);
            std::fill_n(laneBestDiagonal_, 2 * band.stride, -1);
        }
    }

    // checkpoints ascend by row; the run gives up at the first one failed.
    BandOutcome run(std::span<const Checkpoint> checkpoints) {
        BandOutcome outcome;
        for (int64_t d = 0; d < 2; ++d) {
            std::fill_n(scores_ + band_.score_row(d), band_.stride, edges_.wall);
            set_edge_lanes(d);
        }
        const int64_t last = band_.rows + band_.columns;
        size_t next = 0;   // the first checkpoint not yet tested
        const auto check_after = [&](size_t i) { return std::max<int64_t>(2, checkpoints[i].row + checkpoints[i].hi); };
        for (int64_t d = 2; d <= last;) {
            int64_t end = d;
            if (d >= band_.first_interior && d <= band_.last_interior) {
                const int64_t checkAfter = next < checkpoints.size() ? check_after(next) : -1;
                end = checkAfter >= d && checkAfter < band_.last_interior ? checkAfter : band_.last_interior;
                reach(end);
                vector_run(d, end);
            } else {
                reach(d);
                edge_step(d);
            }
            // A checkpoint is tested once its last cell is computed.
            for (; next < checkpoints.size() && check_after(next) <= end; ++next) {
                if (below_checkpoint(checkpoints[next])) {
                    outcome.pruned = true;
                    return outcome;
                }
            }
            d = end + 1;
        }
        if (kLocal) outcome.best = best();
        return outcome;
    }

    float value(int64_t r, int64_t c) const {
        if (r == 0) return edges_.row0(c);
        if (c == 0) return edges_.column0(r);
        if (!band_.in_band(r, c)) return edges_.wall;
        return scores_[band_.score_at(r, c)];
    }

private:
    bool below_checkpoint(const Checkpoint& checkpoint) const {
        float rowBest = 0.0f;
        for (int64_t c = checkpoint.lo; c <= checkpoint.hi; ++c) rowBest = std::max(rowBest, value(checkpoint.row, c));
        return checkpoint.minScore > rowBest;
    }

    bool inside(int64_t r, int64_t c) const { return r >= 1 && c >= 1 && r <= band_.rows && c <= band_.columns; }

    // Lazily filled lanes up to what anti-diagonal d reads: its cells, and
    // whole vectors of lanes past the band (at most 6 diagonals beyond it).
    void reach(int64_t d) {
        if (lanes_.fill) fill_lanes_to(*lanes_.fill, (d + std::max(band_.below, band_.above)) / 2 + 8);
    }

    // Lanes of anti-diagonal d on row 0 or column 0 take their edge values.
    void set_edge_lanes(int64_t d) {
        if (band_.in_band(0, d)) scores_[band_.score_at(0, d)] = edges_.row0(d);
        if (d > 0 && band_.in_band(d, 0)) scores_[band_.score_at(d, 0)] = edges_.column0(d);
    }

    // An anti-diagonal that touches the edges of the matrix: computed as
    // vectors, then its lanes on row 0 and column 0 are set, the two cells
    // whose neighbour beside the band is row 0 or column 0 are done again
    // one by one, and only its cells inside the matrix count for the best.
    void edge_step(int64_t d) {
        const Constants& k = k_;
        if (up_in_same_lane(d))
            memory_step<true, false>(k, d);
        else
            memory_step<false, false>(k, d);
        set_edge_lanes(d);
        if (d == band_.above + 2) recompute(1, band_.above + 1);
        if (d == band_.below + 2) recompute(band_.below + 1, 1);
        if (kLocal) {
            const int64_t p = d & 1;
            for (int64_t j = 0; j < band_.count[p]; ++j) {
                const int64_t diagonal = band_.first[p] + 2 * j;
                const int64_t r = (d - diagonal) / 2, c = (d + diagonal) / 2;
                if (!inside(r, c)) continue;
                const float cell = scores_[band_.score_row(d) + j];
                if (kLetters)
                    edgeBest_.offer(cell, r, c);
                else
                    edgeBest_.score = prefer(cell, edgeBest_.score);
            }
        }
    }

    // The cell rule for one cell, its neighbours read as they stand.
    void recompute(int64_t r, int64_t c) {
        if (!inside(r, c) || !band_.in_band(r, c)) return;
        char letter;
        scores_[band_.score_at(r, c)] = cell_rule<kLocal>(value(r - 1, c - 1) + lanes_.score(r, c),
                                                    value(r - 1, c) + edges_.gap, value(r, c - 1) + edges_.gap, letter);
        if (kLetters) letters_[band_.at(r, c)] = letter;
    }

    // Anti-diagonals first .. last, all interior.  Narrow bands keep the two
    // previous anti-diagonals in registers; wide ones read them back.
    void vector_run(int64_t first, int64_t last) {
        switch (band_.vectors) {
            case 1: return register_run<1>(first, last);
            case 2: return register_run<2>(first, last);
            case 3: return register_run<3>(first, last);
            case 4: return register_run<4>(first, last);
            default: {
                const Constants k = k_;
                for (int64_t d = first; d <= last; ++d) {
                    if (up_in_same_lane(d))
                        memory_step<true, true>(k, d);
                    else
                        memory_step<false, true>(k, d);
                }
            }
        }
    }

    // Lane j's upper neighbour is lane j of the previous anti-diagonal (its
    // left one lane j - 1), or else its left neighbour is lane j (upper j + 1).
    bool up_in_same_lane(int64_t d) const { return band_.first[(d & 1) ^ 1] == band_.first[d & 1] + 1; }

    // Loop constants in locals, so that stores into the matrix cannot make the
    // compiler read them again.
    struct Constants {
        __m128 keep[2], gapUp[2][4], gapLeft[2][4];   // per parity and vector kind
        const float* block;
        int64_t spacing;
        float* scores;
        char* letters;
        int64_t stride;
        int64_t ringMask;
        int64_t x0[2], y0[2];   // lane 0 of anti-diagonal d: read index x0 - d / 2, window index y0 + d / 2

        __m128 gap_up(int64_t p, int64_t, int kind) const { return gapUp[p][kind]; }
        __m128 gap_left(int64_t p, int64_t, int kind) const { return gapLeft[p][kind]; }
    };

    // The kind of vector v of `vectors`: bit 0 the first, bit 1 the last.
    static constexpr int vector_kind(int64_t v, int64_t vectors) { return (v == 0 ? 1 : 0) | (v + 1 == vectors ? 2 : 0); }

    // register_run's local copy of the constants: only the gaps of the
    // kinds its vectors have, so that the copy is small.
    template <int kVectors>
    struct RegisterConstants {
        __m128 keep[2], gapUp[2][kVectors], gapLeft[2][kVectors];   // per parity and vector
        const float* block;
        int64_t spacing;
        float* scores;
        char* letters;
        int64_t stride;
        int64_t ringMask;

        explicit RegisterConstants(const Constants& k)
            : block(k.block), spacing(k.spacing), scores(k.scores), letters(k.letters), stride(k.stride),
              ringMask(k.ringMask) {
            for (int p = 0; p < 2; ++p) {
                keep[p] = k.keep[p];
                for (int v = 0; v < kVectors; ++v) {
                    gapUp[p][v] = k.gapUp[p][vector_kind(v, kVectors)];
                    gapLeft[p][v] = k.gapLeft[p][vector_kind(v, kVectors)];
                }
            }
        }
        __m128 gap_up(int64_t p, int64_t v, int) const { return gapUp[p][v]; }
        __m128 gap_left(int64_t p, int64_t v, int) const { return gapLeft[p][v]; }
    };

    template <int kVectors>
    void register_run(int64_t first, int64_t last) {
        const RegisterConstants<kVectors> k(k_);   // a local copy stays in registers across the stores
        __m128 prev2[kVectors], prev[kVectors], cur[kVectors];
        for (int v = 0; v < kVectors; ++v) {
            prev2[v] = _mm_loadu_ps(scores_ + band_.score_row(first - 2) + 4 * v);
            prev[v] = _mm_loadu_ps(scores_ + band_.score_row(first - 1) + 4 * v);
        }
        auto advance = [&] {
            for (int v = 0; v < kVectors; ++v) {
                prev2[v] = prev[v];
                prev[v] = cur[v];
            }
        };
        // The two parities alternate; the one whose upper neighbour sits in the same lane goes first.
        int64_t d = first;
        if (!up_in_same_lane(d) && d <= last) {
            register_step<kVectors, false>(k, d, k_.x0[d & 1] - d / 2, k_.y0[d & 1] + d / 2, prev, prev2, cur);
            advance();
            ++d;
        }
        // Two anti-diagonals later every lane has moved one read position back
        // and one window column on.
        int64_t xSame = k_.x0[d & 1] - d / 2, ySame = k_.y0[d & 1] + d / 2;
        int64_t xOther = k_.x0[(d + 1) & 1] - (d + 1) / 2, yOther = k_.y0[(d + 1) & 1] + (d + 1) / 2;
        for (; d + 1 <= last; d += 2) {
            register_step<kVectors, true>(k, d, xSame--, ySame++, prev, prev2, cur);
            advance();
            register_step<kVectors, false>(k, d + 1, xOther--, yOther++, prev, prev2, cur);
            advance();
        }
        if (d <= last) register_step<kVectors, true>(k, d, xSame, ySame, prev, prev2, cur);
    }

    template <int kVectors, bool kUpInSameLane>
    [[gnu::always_inline]] void register_step(const RegisterConstants<kVectors>& k, int64_t d, int64_t x, int64_t y,
                                              const __m128* prev, const __m128* prev2, __m128* cur) {
        for (int v = 0; v < kVectors; ++v) {
            const __m128 neighbour = kUpInSameLane ? prev[v > 0 ? v - 1 : 0] : prev[v + 1 < kVectors ? v + 1 : v];
            cur[v] = vector_cell<kUpInSameLane, true>(k, d, x, y, v, v == 0, v + 1 == kVectors, prev[v], neighbour,
                                                      prev2[v]);
        }
    }

    template <bool kUpInSameLane, bool kTrackBest>
    void memory_step(const Constants& k, int64_t d) {
        const float* prev = scores_ + band_.score_row(d - 1);
        const float* prev2 = scores_ + band_.score_row(d - 2);
        const int64_t vectors = band_.vectors;
        for (int64_t v = 0; v < vectors; ++v) {
            const int64_t lane = 4 * v;
            const int64_t other = kUpInSameLane ? (v > 0 ? lane - 4 : lane) : (v + 1 < vectors ? lane + 4 : lane);
            vector_cell<kUpInSameLane, kTrackBest>(k, d, k.x0[d & 1] - d / 2, k.y0[d & 1] + d / 2, v, v == 0,
                                                   v + 1 == vectors, _mm_loadu_ps(prev + lane),
                                                   _mm_loadu_ps(prev + other), _mm_loadu_ps(prev2 + lane));
        }
    }

    // Vector v of anti-diagonal d from the same vector of the previous one
    // (above), its neighbour vector there and the vector of d - 2; stores
    // the cells, their letters and the lane bests and returns the cells.
    template <bool kUpInSameLane, bool kTrackBest, typename K>
    [[gnu::always_inline]] __m128 vector_cell(const K& k, int64_t d, int64_t x, int64_t y, int64_t v,
                                              bool firstVector, bool lastVector, __m128 above, __m128 neighbour,
                                              __m128 diagonal) {
        const int64_t p = d & 1;
        const int kind = (firstVector ? 1 : 0) | (lastVector ? 2 : 0);
        const int64_t lane = 4 * v;
        const int64_t S = k.spacing;
        const float* read = k.block + x + lane;
        const float* window = k.block + 4 * S + y + lane;
        __m128 up = above, left = above;
        if (!kUpInSameLane) up = lastVector ? shift_in_zero_on_top(above) : from_upper_lane(above, neighbour);
        if (kUpInSameLane) left = firstVector ? shift_in_zero_at_bottom(above) : from_lower_lane(above, neighbour);

        __m128 rA = _mm_loadu_ps(window);
        __m128 rC = _mm_loadu_ps(window + S);
        __m128 rG = _mm_loadu_ps(window + 2 * S);
        __m128 rT = _mm_loadu_ps(window + 3 * S);
        if (kConvert) {
            const __m128 m = _mm_loadu_ps(read + 12 * S);
            rA = select_lanes(m, _mm_loadu_ps(window + 4 * S), rA);
            rC = select_lanes(m, _mm_loadu_ps(window + 5 * S), rC);
            rG = select_lanes(m, _mm_loadu_ps(window + 6 * S), rG);
            rT = select_lanes(m, _mm_loadu_ps(window + 7 * S), rT);
        }
        __m128 s = cell_score(_mm_loadu_ps(read), _mm_loadu_ps(read + S), _mm_loadu_ps(read + 2 * S),
                              _mm_loadu_ps(read + 3 * S), rA, rC, rG, rT);
        if (lastVector) s = _mm_and_ps(s, k.keep[p]);

        const __m128 dg = _mm_add_ps(diagonal, s);
        const __m128 u = _mm_add_ps(up, k.gap_up(p, v, kind));
        const __m128 l = _mm_add_ps(left, k.gap_left(p, v, kind));
        const __m128 t = prefer(dg, u);
        __m128 cell = prefer(t, l);
        __m128i letter = _mm_setzero_si128();
        if (kLetters) {
            const __m128i fromDiagOrUp = select_lanes(_mm_cmpge_ps(dg, u), _mm_set1_epi32('D'), _mm_set1_epi32('U'));
            letter = select_lanes(_mm_cmpge_ps(t, l), fromDiagOrUp, _mm_set1_epi32('L'));
        }
        if (kLocal) {
            const __m128 negative = _mm_cmplt_ps(cell, _mm_setzero_ps());
            cell = _mm_andnot_ps(negative, cell);
            if (kLetters) letter = select_lanes(negative, _mm_set1_epi32('S'), letter);
        }
        _mm_storeu_ps(k.scores + (d & k.ringMask) * k.stride + lane, cell);

        if (kLetters) {
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(letter, letter), letter);
            const int32_t packed = _mm_cvtsi128_si32(bytes);
            std::memcpy(k.letters + d * k.stride + lane, &packed, 4);
        }
        if (kLocal && kLetters && kTrackBest) {
            float* bestScore = laneBest_ + p * band_.stride + lane;
            int32_t* bestDiagonal = laneBestDiagonal_ + p * band_.stride + lane;
            const __m128 old = _mm_loadu_ps(bestScore);
            const __m128 later = _mm_cmpge_ps(cell, old);
            _mm_storeu_ps(bestScore, _mm_max_ps(old, cell));
            const __m128i oldDiagonal = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bestDiagonal));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bestDiagonal),
                             select_lanes(later, _mm_set1_epi32(static_cast<int32_t>(d)), oldDiagonal));
        } else if (kLocal && kTrackBest) {
            vectorBest_ = _mm_max_ps(vectorBest_, cell);
        }
        return cell;
    }

    BestCell best() {
        BestCell best = edgeBest_;
        if (kLetters) {
            for (int64_t p = 0; p < 2; ++p) {
                for (int64_t j = 0; j < band_.count[p]; ++j) {
                    const int64_t d = laneBestDiagonal_[p * band_.stride + j];
                    if (d < 0) continue;
                    const int64_t k = band_.first[p] + 2 * j;
                    best.offer(laneBest_[p * band_.stride + j], (d - k) / 2, (d + k) / 2);
                }
            }
        } else {
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, vectorBest_);
            for (float v : lanes) best.score = prefer(v, best.score);
        }
        return best;
    }

    const Band& band_;
    const Edges& edges_;
    const Lanes& lanes_;
    float* scores_;
    char* letters_;
    float* laneBest_;              // per parity and lane: best score ...
    int32_t* laneBestDiagonal_;    // ... and the anti-diagonal where it was last reached
    Constants k_;
    __m128 vectorBest_ = _mm_setzero_ps();
    BestCell edgeBest_;      // best of the cells computed by edge steps
};

// Collects an alignment from its last column to its first: the alignment
// string is written backwards from the end of a buffer of `columns` places,
// the CIGAR runs are kept last first and formatted once at the end.
class TracebackText {
public:
    TracebackText(std::vector<std::pair<uint32_t, char>>& runs, std::vector<char>& buffer, size_t columns)
        : runs_(runs) {
        runs_.clear();
        if (buffer.size() < columns) buffer.resize(columns);
        end_ = buffer.data() + columns;
        at_ = end_;
    }

    // One alignment column of operation op; equal neighbours form one run.
    void step(char column, char op) {
        *--at_ = column;
        extend(op, 1);
    }
    void steps(size_t n, char column, char op) {
        at_ -= n;
        std::memset(at_, column, n);
        extend(op, static_cast<uint32_t>(n));
    }
    // A run of its own (the soft clips), never joined to a neighbour.
    void run(size_t n, char column, char op) {
        flush();
        at_ -= n;
        std::memset(at_, column, n);
        runs_.push_back({static_cast<uint32_t>(n), op});
    }

    AlignmentResult finish() {
        flush();
        std::string cigar;
        cigar.reserve(runs_.size() * 4);
        char digits[16];
        for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
            const auto done = std::to_chars(digits, digits + sizeof digits, it->first);
            cigar.append(digits, done.ptr);
            cigar += it->second;
        }
        return {std::string(at_, end_), std::move(cigar)};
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
    char* end_;
    char* at_;
    uint32_t count_ = 0;
    char op_ = 0;
};

// A traceback's place in a full row-by-row letter matrix.
class MatrixCursor {
public:
    MatrixCursor(const char* letters, int64_t stride, int64_t r, int64_t c)
        : letters_(letters), stride_(stride), r_(r), c_(c) {}
    int64_t row() const { return r_; }
    int64_t column() const { return c_; }
    char letter() const { return letters_[r_ * stride_ + c_]; }
    void step(char letter) {
        if (letter != 'L') --r_;
        if (letter != 'U') --c_;
    }

private:
    const char* letters_;
    int64_t stride_, r_, c_;
};

// A traceback's place in a band stored by anti-diagonals; cells beside the
// band read as wallLetter.  A diagonal step stays on its diagonal, two
// anti-diagonals back.
class BandCursor {
public:
    BandCursor(const Band& band, const char* letters, char wallLetter, int64_t r, int64_t c)
        : band_(band), letters_(letters), wall_(wallLetter), r_(r), c_(c) {
        locate();
    }
    int64_t row() const { return r_; }
    int64_t column() const { return c_; }
    char letter() const { return inBand_ ? letters_[index_] : wall_; }
    void step(char letter) {
        if (letter == 'D') {
            --r_;
            --c_;
            index_ -= 2 * static_cast<size_t>(band_.stride);
            return;
        }
        if (letter == 'U')
            --r_;
        else
            --c_;
        locate();
    }

private:
    void locate() {
        inBand_ = band_.in_band(r_, c_);
        if (inBand_) index_ = band_.at(r_, c_);
    }

    const Band& band_;
    const char* letters_;
    char wall_;
    int64_t r_, c_;
    bool inBand_ = false;
    size_t index_ = 0;
};

template <typename T>
void grow(std::vector<T>& buffer, size_t cells, T fill) {
    if (buffer.size() < cells) buffer.assign(cells, fill);
}

// A global band computed row by row, its letters kept row after row over
// the band's columns only.  For a band much wider than the matrix is on some
// side (a long read against a short window) the anti-diagonal layout would
// keep lanes for cells that do not exist; this keeps rows x window at most.
// Each cell takes exactly the cell rule of the vector run.
class RowBand {
public:
    RowBand(const Band& band, const Edges& edges, const Lanes& lanes, std::vector<float>& scores,
            std::vector<char>& letters, std::vector<size_t>& rowStarts)
        : band_(band), edges_(edges), lanes_(lanes) {
        const int64_t width = band.columns + 1;
        grow(scores, clamp_length(2 * width), kMinusInfinity);
        rowStarts.resize(clamp_length(band.rows + 2));
        size_t cells = 0;
        for (int64_t r = 0; r <= band.rows; ++r) {
            rowStarts[static_cast<size_t>(r)] = cells;
            cells += clamp_length(hi(r) - lo(r) + 1);
        }
        rowStarts[static_cast<size_t>(band.rows + 1)] = cells;
        grow(letters, cells, '-');
        rows_[0] = scores.data();
        rows_[1] = scores.data() + width;
        letters_ = letters.data();
        rowStarts_ = rowStarts.data();
    }

    // Fills every row; returns cell (rows, columns).
    float run() {
        for (int64_t r = 1; r <= band_.rows; ++r) {
            for (int64_t c = lo(r); c <= hi(r); ++c) {
                char letter;
                const float cell = cell_rule<false>(value(r - 1, c - 1) + lanes_.score(r, c),
                                                    value(r - 1, c) + edges_.gap, value(r, c - 1) + edges_.gap, letter);
                rows_[r & 1][c] = cell;
                letters_[rowStarts_[r] + static_cast<size_t>(c - lo(r))] = letter;
            }
        }
        return value(band_.rows, band_.columns);
    }

    // The letter of cell (r, c), or wallLetter beside the band.
    char letter(int64_t r, int64_t c, char wallLetter) const {
        if (r < 1 || c < lo(r) || c > hi(r)) return wallLetter;
        return letters_[rowStarts_[r] + static_cast<size_t>(c - lo(r))];
    }

private:
    int64_t lo(int64_t r) const { return std::max<int64_t>(1, r - band_.below); }
    int64_t hi(int64_t r) const { return std::min(band_.columns, r + band_.above); }
    // Rows r - 1 and r are kept; nothing reads further back.
    float value(int64_t r, int64_t c) const {
        if (r == 0) return edges_.row0(c);
        if (c == 0) return edges_.column0(r);
        if (!band_.in_band(r, c)) return edges_.wall;
        return rows_[r & 1][c];
    }

    const Band& band_;
    const Edges& edges_;
    const Lanes& lanes_;
    float* rows_[2];
    char* letters_;
    const size_t* rowStarts_;
};

// A traceback's place in a RowBand.
class RowBandCursor {
public:
    RowBandCursor(const RowBand& band, char wallLetter, int64_t r, int64_t c)
        : band_(band), wall_(wallLetter), r_(r), c_(c) {}
    int64_t row() const { return r_; }
    int64_t column() const { return c_; }
    char letter() const { return band_.letter(r_, c_, wall_); }
    void step(char letter) {
        if (letter != 'L') --r_;
        if (letter != 'U') --c_;
    }

private:
    const RowBand& band_;
    char wall_;
    int64_t r_, c_;
};

// Whether the anti-diagonal layout of a global band would keep many more
// letters than the band has cells: then it is computed row by row.
bool wide_beside_matrix(const Band& band) {
    const size_t width = clamp_length(std::min(band.columns, band.below + band.above + 1));
    const size_t rowCells = checked_cells(clamp_length(band.rows + 1), width);
    return band.cells() / 4 > rowCells + 65536;
}

// Walks the letters back while row and column are above 0: D, U and L step,
// S stops; any other letter is reported and ends the walk as broken.  The
// visitor sees each step's letter and the row it leaves.
template <typename Cursor, typename Visit>
bool walk_back(Cursor& cursor, Visit visit) {
    while (cursor.row() > 0 && cursor.column() > 0) {
        const char letter = cursor.letter();
        if (letter == 'D' || letter == 'U' || letter == 'L') {
            visit(letter, cursor.row());
            cursor.step(letter);
            continue;
        }
        if (letter == 'S') return true;
        report_broken_traceback(cursor.row(), cursor.column(), letter);
        return false;
    }
    return true;
}

struct BandResult {
    bool pruned = false;
    float corner = 0.0f;   // cell (rows, columns)
    BestCell best;         // the local routines' best cell
};

template <bool kLocal, bool kLetters>
BandResult run_band(const Band& band, const Edges& edges, const Lanes& lanes, std::vector<float>& scores,
                    std::vector<char>& letters, kelmar::Scratch& scratch, std::span<const Checkpoint> checkpoints);

// Cell scores of read position r against window columns lo..hi.
inline void row_cell_scores(const Lanes& lanes, int64_t r, int64_t lo, int64_t hi, float* __restrict out) {
    const int64_t x = lanes.read_index(r);
    const float pA = lanes.read(0)[x], pC = lanes.read(1)[x], pG = lanes.read(2)[x], pT = lanes.read(3)[x];
    const bool converted = lanes.converted_at(r);
    const int64_t y = lanes.window_index(0);
    const float* __restrict wA = lanes.window(0, converted) + y;
    const float* __restrict wC = lanes.window(1, converted) + y;
    const float* __restrict wG = lanes.window(2, converted) + y;
    const float* __restrict wT = lanes.window(3, converted) + y;
    for (int64_t c = lo; c <= hi; ++c) out[c] = cell_score(pA, pC, pG, pT, wA[c], wC[c], wG[c], wT[c]);
}

// Two rows r and r + 1 of a full matrix under the local rule with letters,
// row r + 1 one column behind, so that the two chains through the left
// neighbour overlap.
inline void local_traced_rows(const float* __restrict prev, float* __restrict cur, float* __restrict next,
                              char* __restrict curLetters, char* __restrict nextLetters, const float* __restrict sCur,
                              const float* __restrict sNext, int64_t columns, float gap) {
    char letter;
    float diagA = prev[0], leftA = cur[0];
    const float first = cell_rule<true>(diagA + sCur[1], prev[1] + gap, leftA + gap, letter);
    cur[1] = first;
    curLetters[1] = letter;
    diagA = prev[1];
    leftA = first;
    float diagB = cur[0], leftB = next[0], upB = first;
    for (int64_t c = 2; c <= columns; ++c) {
        const float up = prev[c];
        char letterA, letterB;
        const float cellA = cell_rule<true>(diagA + sCur[c], up + gap, leftA + gap, letterA);
        const float cellB = cell_rule<true>(diagB + sNext[c - 1], upB + gap, leftB + gap, letterB);
        cur[c] = cellA;
        curLetters[c] = letterA;
        next[c - 1] = cellB;
        nextLetters[c - 1] = letterB;
        diagA = up;
        leftA = cellA;
        diagB = upB;
        leftB = cellB;
        upB = cellA;
    }
    next[columns] = cell_rule<true>(diagB + sNext[columns], upB + gap, leftB + gap, letter);
    nextLetters[columns] = letter;
}

// One row of the same.
inline void local_traced_row(const float* __restrict prev, float* __restrict cur, char* __restrict letters,
                             const float* __restrict s, int64_t columns, float gap) {
    float diag = prev[0];
    float left = cur[0];
    for (int64_t c = 1; c <= columns; ++c) {
        const float up = prev[c];
        left = cur[c] = cell_rule<true>(diag + s[c], up + gap, left + gap, letters[c]);
        diag = up;
    }
}

// Where the traceback from each cell of a row stops: (row, column) of its
// start cell, or of the cell on row 0 or column 0 it runs into.  Carried
// along the chosen predecessor instead of keeping every letter, so the
// matrix needs only a few rows.
struct TraceOrigin {
    int32_t row, column;
};

}  // namespace

struct kelmar::Scratch {
    std::vector<float> lanes, rowScores, laneBest;
    std::vector<int32_t> laneBestDiagonal;
    std::vector<size_t> rowStarts;   // of a RowBand's letters
    std::vector<TraceOrigin> origins;   // end detection's last two rows
    std::vector<std::pair<uint32_t, char>> runs;
    std::vector<char> alignment;

    // The distinct window score rows of the table they were taken from.
    const std::vector<std::array<float, 4>>& window_rows() {
        if (!rowsKnown || std::memcmp(rowsOf, gALIGN_SCORES, sizeof rowsOf) != 0) {
            std::memcpy(rowsOf, gALIGN_SCORES, sizeof rowsOf);
            distinctRows.clear();
            for (const auto& row : rowsOf) {
                const std::array<float, 4> r{row[0], row[1], row[2], row[3]};
                const bool seen = std::any_of(distinctRows.begin(), distinctRows.end(), [&](const auto& d) {
                    return std::memcmp(d.data(), r.data(), sizeof r) == 0;
                });
                if (!seen) distinctRows.push_back(r);
            }
            rowsKnown = true;
        }
        return distinctRows;
    }
    float rowsOf[256][4] = {};
    bool rowsKnown = false;
    std::vector<std::array<float, 4>> distinctRows;

    // The read lanes in `lanes` as the last band run under row gains left
    // them: the read of the gains with stamp readStamp (0: nothing known),
    // rows 1 .. readRows of that layout filled.  The many windows of one
    // read strand share them.
    uint64_t readStamp = 0;
    size_t readRows = 0, readLength = 0, readPad = 0, readSpacing = 0;
    // The early rows' bounds last computed: for the gains with stamp
    // boundStamp, check row boundCheck and bound boundMin.
    uint64_t boundStamp = 0;
    int64_t boundCheck = -1;
    float boundMin = 0.0f;
    float bounds[std::size(RowGains{}.early)] = {};
};

kelmar::kelmar()
    : hmm_params{0.25f, 0.05f, 0.0025f, 0.5f, 0.945f, 0.9475f, 0.0025f, 0.5f},
      score_mat(kInitialCells, 0.0f) {}

kelmar::~kelmar() = default;

kelmar::Scratch& kelmar::scratch() {
    if (!scratch_) scratch_ = std::make_unique<Scratch>();
    return *scratch_;
}

namespace {

// Four rows of four floats, transposed: out[k] holds entry k of every row.
inline void transpose(const float* r0, const float* r1, const float* r2, const float* r3, __m128 out[4]) {
    out[0] = _mm_loadu_ps(r0);
    out[1] = _mm_loadu_ps(r1);
    out[2] = _mm_loadu_ps(r2);
    out[3] = _mm_loadu_ps(r3);
    _MM_TRANSPOSE4_PS(out[0], out[1], out[2], out[3]);
}

// Read lanes of positions fromRow .. toRow (1-based), last position first,
// four positions at a time.
void fill_read_lanes(const Read& read, size_t first, size_t rows, size_t pad, const ConversionRule& rule,
                     float* const lane[4], float* masks, size_t fromRow, size_t toRow) {
    auto row = [&](size_t r) { return read.pwm[first + r - 1].data(); };
    size_t r = fromRow;
    for (; r + 3 <= toRow; r += 4) {
        // Positions r + 3 .. r land at ascending indices.
        const size_t x = pad + rows - (r + 3);
        __m128 v[4];
        transpose(row(r + 3), row(r + 2), row(r + 1), row(r), v);
        for (size_t k = 0; k < 4; ++k) _mm_storeu_ps(lane[k] + x, v[k]);
        if (rule.active) _mm_storeu_ps(masks + x, _mm_cmpgt_ps(v[rule.plus], v[rule.minus]));
    }
    for (; r <= toRow; ++r) {
        const BaseRow& p = read.pwm[first + r - 1];
        const size_t x = pad + rows - r;
        for (size_t k = 0; k < 4; ++k) lane[k][x] = p[k];
        if (rule.active) masks[x] = std::bit_cast<float>(rule.converts(p) ? ~uint32_t{0} : uint32_t{0});
    }
}

// Window lanes of characters text[0 .. columns), four columns at a time; the
// converted set takes row `to` for the letter `from`.
void fill_window_lanes(const char* text, size_t columns, size_t pad, const ConversionRule& rule, float* const plain[4],
                       float* const converted[4]) {
    const float* convertedRow = score_row(static_cast<char>(rule.to));
    auto converted_row = [&](char ch) {
        return static_cast<unsigned char>(ch) == rule.from ? convertedRow : score_row(ch);
    };
    size_t c = 0;
    for (; c + 4 <= columns; c += 4) {
        const size_t y = pad + c;
        __m128 v[4];
        transpose(score_row(text[c]), score_row(text[c + 1]), score_row(text[c + 2]), score_row(text[c + 3]), v);
        for (size_t k = 0; k < 4; ++k) _mm_storeu_ps(plain[k] + y, v[k]);
        if (rule.active) {
            transpose(converted_row(text[c]), converted_row(text[c + 1]), converted_row(text[c + 2]),
                      converted_row(text[c + 3]), v);
            for (size_t k = 0; k < 4; ++k) _mm_storeu_ps(converted[k] + y, v[k]);
        }
    }
    for (; c < columns; ++c) {
        const size_t y = pad + c;
        for (size_t k = 0; k < 4; ++k) {
            plain[k][y] = score_row(text[c])[k];
            if (rule.active) converted[k][y] = converted_row(text[c])[k];
        }
    }
}

// The lanes of rows and columns 1 .. upTo, filled as a band run reaches
// them: a window given up early costs only the lanes it used.
// Every field is set by build_lanes (no zeroing of the whole per window).
struct LaneFill {
    const Read* read;
    size_t first, rows, columns, pad;
    const char* text;             // the window's characters from the first column
    size_t inside;                // of them; later columns read as the byte 0
    ConversionRule rule;
    float* lane[13];
    size_t readFilled;            // rows 1 .. readFilled are in the lanes
    size_t windowFilled;          // columns 1 .. windowFilled are in the lanes

    void ensure(int64_t upTo) {
        const size_t want = std::min(std::max(rows, columns), static_cast<size_t>(std::max<int64_t>(upTo, 0)));
        const size_t rowsTo = std::min(want, rows);
        if (readFilled < rowsTo) {
            fill_read_lanes(*read, first, rows, pad, rule, lane, lane[12], readFilled + 1, rowsTo);
            readFilled = rowsTo;
        }
        const size_t from = windowFilled, to = std::min(want, columns);
        if (from >= to) return;
        const size_t textTo = std::min(to, inside);
        if (from < textTo) fill_window_lanes(text + from, textTo - from, pad + from, rule, lane + 4, lane + 8);
        static const char kNul[64] = {};
        for (size_t c = std::max(from, inside); c < to; c += sizeof kNul)
            fill_window_lanes(kNul, std::min(sizeof kNul, to - c), pad + c, rule, lane + 4, lane + 8);
        windowFilled = to;
    }
};

void fill_lanes_to(LaneFill& fill, int64_t upTo) { fill.ensure(upTo); }

// The lanes of read positions [first, first + rows) and window characters
// [windowFirst, windowFirst + columns): all filled now, or, given fill, only
// as far as a band run asks.  readStamp (fill only): the stamp of row gains
// of this read, whose read lanes a run before may have left in place.
Lanes build_lanes(kelmar::Scratch& scratch, const Read& read, size_t first, size_t rows, const std::string& window,
                  size_t windowFirst, size_t columns, size_t pad, LaneFill* fill = nullptr, uint64_t readStamp = 0) {
    Lanes lanes;
    lanes.rule = conversion_rule();
    lanes.pad = static_cast<int64_t>(pad);
    lanes.rows = static_cast<int64_t>(rows);
    const size_t spacing = std::max(rows, columns) + 2 * pad;
    lanes.spacing = static_cast<int64_t>(spacing);
    const size_t cells = checked_cells(spacing, lanes.rule.active ? 13 : 8);
    if (scratch.lanes.size() < cells) {
        scratch.lanes.resize(cells);
        scratch.readStamp = 0;
    }
    float* block = scratch.lanes.data();
    lanes.block = block;
    LaneFill now;
    LaneFill& f = fill ? *fill : now;
    f.readFilled = 0;
    f.windowFilled = 0;
    const bool kept = fill && readStamp != 0 && !lanes.rule.active && first == 0 && scratch.readStamp == readStamp &&
                      scratch.readLength == rows && scratch.readPad == pad && scratch.readSpacing == spacing;
    if (kept) {
        f.readFilled = scratch.readRows;
    } else {
        // The read lanes are written anew: remembered again only by a run
        // under row gains (banded_global).
        scratch.readStamp = 0;
    }
    f.read = &read;
    f.first = first;
    f.rows = rows;
    f.columns = columns;
    f.pad = pad;
    // Past the end of the window a character reads as code 0.
    f.inside = windowFirst < window.size() ? std::min(columns, window.size() - windowFirst) : 0;
    f.text = window.data() + std::min(windowFirst, window.size());
    f.rule = lanes.rule;
    for (size_t k = 0; k < 13; ++k) f.lane[k] = k < 8 || lanes.rule.active ? block + k * spacing : nullptr;
    if (fill)
        lanes.fill = fill;
    else
        now.ensure(static_cast<int64_t>(std::max(rows, columns)));
    return lanes;
}

template <bool kLocal, bool kLetters>
BandResult run_band(const Band& band, const Edges& edges, const Lanes& lanes, std::vector<float>& scores,
                    std::vector<char>& letters, kelmar::Scratch& scratch, std::span<const Checkpoint> checkpoints) {
    grow(scores, band.score_cells(), kLocal ? 0.0f : kMinusInfinity);
    if (kLetters) grow(letters, band.cells(), '-');
    const size_t laneCells = clamp_length(2 * band.stride);
    if (kLocal && kLetters && scratch.laneBest.size() < laneCells) {
        scratch.laneBest.resize(laneCells);
        scratch.laneBestDiagonal.resize(laneCells);
    }
    auto finish = [&](auto& run) {
        const BandOutcome outcome = run.run(checkpoints);
        BandResult result;
        result.pruned = outcome.pruned;
        result.best = outcome.best;
        if (!outcome.pruned) result.corner = run.value(band.rows, band.columns);
        return result;
    };
    char* trace = kLetters ? letters.data() : nullptr;
    if (lanes.rule.active) {
        BandRun<kLocal, kLetters, true> run(band, edges, lanes, scores.data(), trace, scratch.laneBest.data(),
                                            scratch.laneBestDiagonal.data());
        return finish(run);
    }
    BandRun<kLocal, kLetters, false> run(band, edges, lanes, scores.data(), trace, scratch.laneBest.data(),
                                         scratch.laneBestDiagonal.data());
    return finish(run);
}

// Spare lane entries at both ends: whole vectors past the band's last lane,
// and the lanes past the far edges of an open end, stay inside.
size_t lane_pad(const Band& band) {
    return clamp_length(band.stride + 8 + (std::abs(band.rows - band.columns) + std::abs(band.below) + std::abs(band.above)) / 2);
}

}  // namespace

int kelmar::band_half_width(int64_t n, int base) {
    const int64_t quotient = gSEQ_LENGTH > 0 ? n * base / gSEQ_LENGTH : base;
    return static_cast<int>(std::max<int64_t>(base, quotient));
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
    grow(score_mat, checked_cells(static_cast<size_t>(L) + 1, clamp_length(columns)), kMinusInfinity);
}

namespace {

// Rows before the check row where a global alignment may be given up: a
// window drawn by a chance seed mostly falls behind within the first rows.
constexpr int64_t kEarlyRows[2] = {14, 24};

// The bound at an earlier row that implies score at a later one, `steps`
// rows on: the later row's cells are at most the best cell of the earlier
// row plus the gains between (a gap never adds, and float rounding of the
// sums is monotone).  The margin covers the rounding of the real sums (at
// most half a unit in the last place each, of values below score when
// giving up), and the bound is rounded down.
float score_bound(double score, double gain, int64_t steps) {
    const double margin = static_cast<double>(steps) * 0x1p-23 * (std::fabs(score) + 1.0);
    const double bound = score - gain - margin;
    float f = static_cast<float>(bound);
    if (static_cast<double>(f) > bound) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

float early_bound(const RowGains::Early& early, int64_t check, float minScore) {
    return score_bound(static_cast<double>(minScore), early.gain, check - early.row);
}

}  // namespace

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
    const uint64_t stamp = underGains ? gains->stamp : 0;
    const size_t pad = lane_pad(band);
    const Lanes lanes = build_lanes(work, read, first, n, window, first, n, pad, &fill, stamp);
    const int64_t check = std::min(checkRow, rows);
    const auto checkpoint_at = [&](int64_t row, float bound) {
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
            for (int i = 0; i < gains->count; ++i) {
                if (!known) work.bounds[i] = early_bound(gains->early[i], check, minScore);
                checkpoints[count++] = checkpoint_at(gains->early[i].row, work.bounds[i]);
            }
            work.boundStamp = gains->stamp;
            work.boundCheck = check;
            work.boundMin = minScore;
        }
        checkpoints[count++] = checkpoint_at(std::max<int64_t>(check, 1), minScore);
    }
    const BandResult result = run_band<false, false>(band, edges, lanes, score_mat, trace_mat, work,
                                                     std::span<const Checkpoint>(checkpoints, count));
    if (stamp != 0) {
        work.readStamp = stamp;
        work.readRows = fill.readFilled;
        work.readLength = n;
        work.readPad = pad;
        work.readSpacing = static_cast<size_t>(lanes.spacing);
    }
    return result.pruned ? 0.0f : result.corner;
}

namespace {

// A stamp no other row_gains call in the process gets: each thread takes a
// range of 2^32 once, so that the threads do not share one counter's line.
uint64_t next_gains_stamp() {
    static std::atomic<uint64_t> ranges{0};
    thread_local uint64_t next = 0, end = 0;
    if (next == end) {
        next = (ranges.fetch_add(1) + 1) << 32;
        end = next + (uint64_t{1} << 32);
    }
    return next++;
}

}  // namespace

namespace {

// The best cell score of every read row in [from, to) (0-based), over every
// row of the score table and at least 0, into best[r + 1]; false when a score
// is not finite.
bool best_row_scores(const Read& read, int64_t from, int64_t to,
                     const std::vector<std::array<float, 4>>& windowRows, std::vector<float>& best) {
    int64_t r = from;
    // Four rows at a time: the same cell scores, lane by lane, as the kernel's.
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    for (; r + 4 <= to; r += 4) {
        __m128 p[4];
        transpose(read.pwm[r].data(), read.pwm[r + 1].data(), read.pwm[r + 2].data(), read.pwm[r + 3].data(), p);
        __m128 most = _mm_setzero_ps();
        __m128 finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
        for (const auto& w : windowRows) {
            const __m128 s = cell_score(p[0], p[1], p[2], p[3], _mm_set1_ps(w[0]), _mm_set1_ps(w[1]),
                                        _mm_set1_ps(w[2]), _mm_set1_ps(w[3]));
            // |s| <= the largest float: false for NaN and infinity.
            finite = _mm_and_ps(finite, _mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), s), largest));
            most = _mm_max_ps(most, s);
        }
        if (_mm_movemask_ps(finite) != 15) return false;
        _mm_storeu_ps(best.data() + r + 1, most);
    }
    for (; r < to; ++r) {
        const BaseRow& p = read.pwm[r];
        float most = 0.0f;
        for (const auto& w : windowRows) {
            const float s = cell_score(p[0], p[1], p[2], p[3], w[0], w[1], w[2], w[3]);
            if (!std::isfinite(s)) return false;
            most = std::max(most, s);
        }
        best[r + 1] = most;
    }
    return true;
}

double sum_of(const std::vector<float>& best, int64_t from, int64_t to) {
    double gain = 0.0;
    for (int64_t i = from; i <= to; ++i) gain += static_cast<double>(best[i]);
    return gain;
}

}  // namespace

void kelmar::row_gains(const Read& read, int checkRow, RowGains& gains) {
    const int64_t rows = static_cast<int64_t>(std::min<size_t>(read.length, read.pwm.size()));
    const int64_t check = std::min<int64_t>(checkRow, rows);
    gains.rows = rows;
    gains.check = check;
    gains.count = 0;
    gains.afterKnown = false;
    gains.stamp = next_gains_stamp();
    // A positive gap adds to a score without a row: no row bounds it.
    if (gGAP > 0.0f) return;
    // Early rows lie past the band's cells on column 0 and before the check row.
    const int64_t W = band_half_width(rows + 1, gMAX_GAP);
    const bool earlyAllowed = !conversion_rule().active;
    const auto usable = [&](int64_t r) { return earlyAllowed && r >= W + 2 && r < check; };
    int64_t from = std::max<int64_t>(check, 0);
    for (int64_t r : kEarlyRows)
        if (usable(r)) from = std::min(from, r);
    // The table's rows include those the conversion rule switches to, so the
    // best over all of them bounds every cell score in every mode.
    std::vector<float>& best = scratch().rowScores;
    best.assign(static_cast<size_t>(rows + 1), 0.0f);
    if (!best_row_scores(read, from, rows, scratch().window_rows(), best)) return;
    for (int64_t early : kEarlyRows) {
        if (!usable(early)) continue;
        gains.early[gains.count++] = RowGains::Early{early, sum_of(best, early + 1, check)};
    }
    gains.after = sum_of(best, std::max<int64_t>(check, 0) + 1, rows);
    gains.afterKnown = true;
}

float kelmar::check_row_bound(const RowGains& gains, double acceptScore) {
    // A check row below 1 compares row 1 over columns that may miss some of
    // its band, so no bound on it is safe.
    if (!gains.afterKnown || gains.check < 1) return kNoBound;
    return score_bound(acceptScore, gains.after, gains.rows - gains.check);
}

float kelmar::get_align_score(const Read& read, const std::string& window, int useLocal, int checkRow,
                              float minScore) {
    if (useLocal) return smith_waterman_score_begin(read, window, static_cast<int>(read.length));
    if (read.length == 0) return 0.0f;
    return get_align_score_begin(read, window, read.length, checkRow, minScore);
}

float kelmar::get_align_score(const Read& read, const std::string& window, int useLocal, int checkRow,
                              float minScore, const RowGains& gains) {
    if (useLocal || read.length == 0) return get_align_score(read, window, useLocal, checkRow, minScore);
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
    const int64_t W = band_half_width(rows + 1, 2 * gMAX_GAP);
    const Band band(rows, columns, W, W, false);
    const Edges edges{gGAP_SW, 0.0f, 0.0f, columns, rows};
    Scratch& work = scratch();
    const Lanes lanes = build_lanes(work, read, 0, rows, window, 0, columns, lane_pad(band));
    return run_band<true, false>(band, edges, lanes, score_mat, trace_mat, work, {}).best.score;
}

float kelmar::get_align_score_mid(const Read& read, const std::string& window, unsigned from, unsigned to) {
    float sum = 0.0f;
    if (read.pwm.empty()) return sum;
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
    if (static_cast<size_t>(end) + 1 >= L) return 0.0f;
    const size_t n = L - end - 1;
    return banded_global(read, window, static_cast<size_t>(end) + 1, n, static_cast<int64_t>(n), kNoBound);
}

float kelmar::get_align_score(const Read& read, const std::string& window, unsigned begin, unsigned end) {
    if (begin > end)
        fail_check("begin<=end", "src/kelmar", 1856,
                   "float kelmar::get_align_score(const Read&, const string&, unsigned int, unsigned int)");
    if (read.pwm.empty()) return 0.0f;
    // Positions past the read do not exist.
    end = std::min<unsigned>(end, static_cast<unsigned>(read.pwm.size() - 1));
    begin = std::min(begin, end);
    const float prefix = begin == 0 ? 0.0f : banded_global(read, window, 0, begin, static_cast<int64_t>(begin), kNoBound);
    const float middle = get_align_score_mid(read, window, begin, end);
    const float suffix = get_align_score_end(read, window, end);
    return suffix + (middle + prefix);
}

// ---------------------------------------------------------------------------
// End detection and local traceback

namespace {

// The origins of row r from its letters and the origins of row r - 1.  The
// letters of a local matrix follow no pattern, so the choice is made by
// lookup, not by branches.
void carry_origins(const char* __restrict letters, const TraceOrigin* __restrict above, TraceOrigin* __restrict row,
                   int64_t r, int64_t columns) {
    static constexpr auto kChoice = [] {
        std::array<uint8_t, 256> choice{};
        choice.fill(3);   // S: the cell itself
        choice['D'] = 0;
        choice['U'] = 1;
        choice['L'] = 2;
        return choice;
    }();
    row[0] = TraceOrigin{static_cast<int32_t>(r), 0};
    for (int64_t c = 1; c <= columns; ++c) {
        const TraceOrigin from[4] = {above[c - 1], above[c], row[c - 1],
                                     TraceOrigin{static_cast<int32_t>(r), static_cast<int32_t>(c)}};
        row[c] = from[kChoice[static_cast<uint8_t>(letters[c])]];
    }
}

}  // namespace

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
        m(r)[0] = m(r + 1)[0] = 0.0f;
        row_cell_scores(lanes, r, 1, columns, s);
        row_cell_scores(lanes, r + 1, 1, columns, s + stride);
        local_traced_rows(m(r - 1), m(r), m(r + 1), letters(r), letters(r + 1), s, s + stride, columns, gap);
        carry_origins(letters(r), origins(r - 1), origins(r), r, columns);
        carry_origins(letters(r + 1), origins(r), origins(r + 1), r + 1, columns);
    }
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
    if (which == 0 && r > 0) begin = static_cast<int>(std::max<int64_t>(0, c - r));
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
    const Band band(rows, columns, b, b, false);
    const Edges edges{gGAP_SW, 0.0f, 0.0f, columns, rows};
    Scratch& work = scratch();
    const Lanes lanes = build_lanes(work, read, 0, rows, window, 0, columns, lane_pad(band));
    const BestCell best = run_band<true, true>(band, edges, lanes, score_mat, trace_mat, work, {}).best;

    // Cells beside the band are start cells: a traceback that reaches one stops.
    BandCursor cursor(band, trace_mat.data(), 'S', best.row, best.column);
    TracebackText text(work.runs, work.alignment, clamp_length(rows + columns));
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
        for (; r > 0; --r) text.step(inserted(r), 'I');
        if (c > 0) text.steps(clamp_length(c), '-', 'D');
        return text.finish();
    };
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
