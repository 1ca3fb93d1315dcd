#include "kelmar.h"

#include <algorithm>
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
