// What lets a global band give up a window early: the early rows, the bound
// at an earlier row that implies a score at a later one, the best cell
// score of every read row, and the stamps that tell row gains apart.
#pragma once

#include <emmintrin.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "BandLanes.h"
#include "kernel/kelmar.h"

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
