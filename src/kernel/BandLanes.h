// The lanes of a read and a window, built whole or as a band run reaches
// them (a read strand's windows may share the read lanes), and the band
// run over them with its scores and letters.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "BandMatrix.h"
#include "BandTraceback.h"
#include "KernelScratch.h"
#include "settings/ScoreTables.h"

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
struct BandResult {
    bool pruned = false;
    float corner = 0.0f;   // cell (rows, columns)
    BestCell best;         // the local routines' best cell
};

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
