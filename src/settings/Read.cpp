/*
 * Formats exception messages and turns a read's per-base weights into consensus letters. Whole
 * reads go through a four-row SSE path, with consensus_letter taking the remaining rows, so both
 * must choose the same letter for the same row.
 */
#include "settings/Read.h"

#include <algorithm>
#include <cstdio>

#include "settings/SseSelect.h"

// Exception("bad", "x.cpp", 7) gives "!!x.cpp:7 bad"; a null msg or file adds nothing.
Exception::Exception(const char* msg, const char* file, unsigned line) {
    message = "!!";
    message += file ? file : "";
    message += ':';
    message += std::to_string(line);
    message += ' ';
    message += msg ? msg : "";
}

std::string consensus_of_rows(const std::vector<std::array<double, 4>>& rows) {
    std::string text;
    text.reserve(rows.size());
    for (const auto& r : rows) text += consensus_letter(r[0], r[1], r[2], r[3]);
    return text;
}

std::string consensus_of_read(const Read& read) {
    std::string text;
    consensus_of_read(read, text);
    return text;
}

namespace {

// consensus_letter on four rows at once, one row per lane: the same
// comparisons, so ties and equal rows come out alike.
void consensus_of_four(const BaseRow* rows, char* out) {
    __m128 a = _mm_loadu_ps(rows[0].data()), c = _mm_loadu_ps(rows[1].data());
    __m128 g = _mm_loadu_ps(rows[2].data()), t = _mm_loadu_ps(rows[3].data());
    // After the transpose each register holds one base's weights for all four rows, so one
    // comparison serves four rows.
    _MM_TRANSPOSE4_PS(a, c, g, t);
    const __m128 same = _mm_and_ps(_mm_and_ps(_mm_cmpeq_ps(a, c), _mm_cmpeq_ps(c, g)), _mm_cmpeq_ps(g, t));
    // Strict comparisons leave a tie with the earlier base: weights 0.1, 0.4, 0.4, 0.1 give 'c'.
    const __m128 cWins = _mm_cmpgt_ps(c, a);
    __m128 best = select_lanes(cWins, c, a);
    __m128i letter = select_lanes(cWins, _mm_set1_epi32(1), _mm_setzero_si128());
    const __m128 gWins = _mm_cmpgt_ps(g, best);
    best = select_lanes(gWins, g, best);
    letter = select_lanes(gWins, _mm_set1_epi32(2), letter);
    letter = select_lanes(_mm_cmpgt_ps(t, best), _mm_set1_epi32(3), letter);
    // Must come last: four equal weights win no comparison and would otherwise stay 'a' instead of
    // 'n'.
    letter = select_lanes(same, _mm_set1_epi32(4), letter);
    alignas(16) int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), letter);
    for (int i = 0; i < 4; ++i) out[i] = "acgtn"[index[i]];
}

}  // namespace

void consensus_of_read(const Read& read, std::string& out) {
    // The stated length may exceed the rows present, so the smaller one bounds the reads below.
    const size_t rows = std::min<size_t>(read.length, read.pwm.size());
    out.resize(rows);
    const BaseRow* row = read.pwm.data();
    char* const letters = out.data();
    size_t i = 0;
    // Ten rows make two batches of four, and rows 8 and 9 go singly.
    for (; i + 4 <= rows; i += 4) consensus_of_four(row + i, letters + i);
    for (; i < rows; ++i) letters[i] = consensus_letter(row[i][0], row[i][1], row[i][2], row[i][3]);
}
