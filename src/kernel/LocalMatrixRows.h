// A full local matrix computed row by row, as end detection does it: the
// cell scores of a row, one or two rows under the local rule with letters,
// and where the traceback from each cell of a row starts.
#pragma once

#include <array>
#include <cstdint>

#include "KernelCells.h"

namespace {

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
