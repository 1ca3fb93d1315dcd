// A band of the alignment matrix laid out by anti-diagonals, what surrounds
// it, and the SSE run that fills it four cells at a time (scores, letters
// and the best cell of a local alignment).
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "kernel/kelmar.h"
#include "KernelCells.h"
#include "settings/SseSelect.h"

namespace {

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

}  // namespace
