// Pieces shared by the dynamic-programming kernels: the conversion rule,
// the cell rule and its tie order, the cell score, and the lanes that hold
// the read's probabilities and the window's score rows.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>

#include "settings/Read.h"
#include "settings/RunSettings.h"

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

}  // namespace
