// Genome queries (reference text, positions, names) and the accumulation
// of alignments into the coverage bins and per-base arrays.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "reference/Genome.h"
#include "settings/Check.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace {

// A gGEN_SIZE of zero counts as 1, which keeps bin_of from dividing by zero or shifting a 64-bit
// offset by 64.
uint64_t bin_width() { return gGEN_SIZE ? gGEN_SIZE : 1; }

// The bin of a genome offset.  Bin widths are nearly always powers of two
// (8 by default, 1 per base): a shift instead of a division, which would cost
// more than the rest of a column's work.
uint64_t bin_of(uint64_t offset) {
    const uint64_t width = bin_width();
    // A power of two shares no bit with its predecessor: width 8 gives 8 & 7 = 0, so offset 29 is
    // shifted by 3 into bin 3. Width 10 gives 10 & 9 = 8, so 29 is divided, into bin 2.
    return (width & (width - 1)) == 0 ? offset >> std::countr_zero(width) : offset / width;
}

}   // namespace

// Finds the exclusive end of the record holding pos, which is the start of the next entry. NAMES
// must be sorted by start, and its last entry serves only as an end marker: a pos at or beyond it
// yields false.
bool Genome::chromosome_end(uint64_t pos, uint64_t& end) const {
    if (NAMES.size() < 2) return false;
    // The search skips the first entry, so a pos below the first start still gets the first
    // record's end; text_into tests the lower bound itself.
    const auto it = std::upper_bound(NAMES.begin() + 1, NAMES.end(), pos,
                                     [](uint64_t p, const ChromosomeEntry& entry) { return p < entry.second; });
    if (it == NAMES.end()) return false;
    end = it->second;
    return true;
}

// Picks the last entry whose start is not above pos, or entry 0 if pos precedes them all. NAMES
// must not be empty, since callers index it with the result.
size_t Genome::record_of(uint64_t pos) const {
    const auto it = std::upper_bound(NAMES.begin(), NAMES.end(), pos,
                                     [](uint64_t p, const ChromosomeEntry& entry) { return p < entry.second; });
    return it == NAMES.begin() ? 0 : static_cast<size_t>(it - NAMES.begin()) - 1;
}

// Unpacks count letters from offset k, four bits each, into out, which must have room for them; no
// terminator is written. With k = 10 and count = 12, six letters come from word 1, no whole word
// fits, and the last six come from word 2.
void Genome::decode(uint64_t k, uint64_t count, char* out) const {
    const uint64_t words = genome_size / GEN_PACK;
    const uint32_t* packed = genome_array.get();
    // Words past the end of the array read as filler, so a range may run over the end without
    // touching foreign memory.
    const auto word_at = [&](uint64_t w) { return w < words ? packed[w] : kFillerWord; };
    uint64_t w = k / GEN_PACK;
    uint64_t i = 0;

    // Letters of a first, partly used word; the first letter sits in the top nibble.
    if (const unsigned used = static_cast<unsigned>(k % GEN_PACK); used != 0) {
        uint32_t word = word_at(w++) << (4 * used);
        for (unsigned j = used; j < GEN_PACK && i < count; ++j, ++i, word <<= 4) out[i] = gINT2BASE[word >> 28];
    }
    // Whole words, two letters per byte.
    for (; i + GEN_PACK <= count; i += GEN_PACK, ++w) {
        const uint32_t word = word_at(w);
        for (unsigned b = 0; b < 4; ++b) std::memcpy(out + i + 2 * b, gINT2BASE_PAIRS[(word >> (24 - 8 * b)) & 255], 2);
    }
    // Letters of a last, partly used word.
    for (uint32_t word = word_at(w); i < count; ++i, word <<= 4) out[i] = gINT2BASE[word >> 28];
}

// On failure out is left empty. A len of 0 also returns false, as the result depends on whether
// any text was produced.
bool Genome::text_into(uint64_t pos, unsigned len, bool truncate, std::string& out) const {
    out.clear();
    uint64_t end = 0;
    if (!chromosome_end(pos, end)) return false;
    uint64_t length = len;
    // For end 1000, pos 990 and len 20, truncation leaves 10 letters; without it the request
    // fails. The end is above pos, so the shortened length is at least 1.
    if (pos + length > end) {
        if (!truncate) return false;
        length = end - pos;
    }
    if (pos < my_start) return false;
    const uint64_t k = pos - my_start;
    const uint64_t words = genome_size / GEN_PACK;
    const uint64_t w = k / GEN_PACK;
    // w equal to words is accepted, because decode supplies filler there.
    if (w > words) fail_check("pos_in_gen <= genome_size/GEN_PACK", "src/Genome", 840, __PRETTY_FUNCTION__);
    if (gVERBOSE > 3) {
        std::fprintf(stderr, "[%d/-] Getting position: %lu, max size is %lu\n", iproc, w, words);
        std::fprintf(stderr, "getting position: %u max size is: %lu\n", w < words ? genome_array[w] : kFillerWord,
                     words);
    }
    out.resize(length);
    decode(k, length, out.data());
    return !out.empty();
}

// The third argument is ignored, and a failed lookup shows only as an empty string.
std::string Genome::GetString(uint64_t pos, unsigned len, unsigned, bool truncate) const {
    std::string text;
    text_into(pos, len, truncate, text);
    return text;
}

std::string Genome::GetString(uint64_t pos, unsigned len) const { return GetString(pos, len, 0, false); }

void Genome::prefetch_text(uint64_t pos) const {
    // Without this test the unsigned subtraction would wrap.
    if (pos < my_start) return;
    const uint64_t w = (pos - my_start) / GEN_PACK;
    if (w < genome_size / GEN_PACK) __builtin_prefetch(genome_array.get() + w);
}

char Genome::GetChar(uint64_t pos) const {
    // A pos below my_start wraps to a huge k and so trips the check. Record ends are not consulted
    // here, unlike in text_into.
    const uint64_t k = pos - my_start;
    if (k / GEN_PACK > genome_size / GEN_PACK)
        fail_check("pos_in_gen <= genome_size/GEN_PACK", "src/Genome", 923, __PRETTY_FUNCTION__);
    char letter;
    decode(k, 1, &letter);
    return letter;
}

// The number is the zero-based offset within the record: pos 1005 in a record starting at 1000
// prints 5. Any nonzero strand prints "-".
std::string Genome::GetPos(const uint64_t& pos, int strand) const {
    if (NAMES.empty()) return std::string(":") + (strand ? "-" : "+") + std::to_string(pos);
    const ChromosomeEntry& entry = NAMES[record_of(pos)];
    return entry.first + ":" + (strand ? "-" : "+") + std::to_string(pos - entry.second);
}

std::string Genome::GetPos(std::pair<uint64_t, int> p) const { return GetPos(p.first, p.second); }

std::pair<std::string, uint64_t> Genome::GetPosPair(uint64_t pos) const {
    if (NAMES.empty()) return {std::string(), pos};
    const ChromosomeEntry& entry = NAMES[record_of(pos)];
    return {entry.first, pos - entry.second};
}

uint64_t Genome::GetAbsolutePosition(const char* chr, const uint64_t& offset) const {
    const std::string name = chr ? chr : "";
    // The index is used only while it covers as many names as NAMES holds; otherwise a scan from
    // the back lets the last of several equal names win.
    if (indexed_names_ == NAMES.size()) {
        const auto it = name_index_.find(name);
        if (it != name_index_.end()) return offset + NAMES[it->second].second;
    } else {
        for (size_t i = NAMES.size(); i-- > 0;)
            if (NAMES[i].first == name) return offset + NAMES[i].second;
    }
    std::fprintf(stderr, "Chromosome is >%s<\n", name.c_str());
    throw Exception("Could not find chromosome in Genome file: " + name);
}

std::string Genome::GetStringRelative(const char* chr, const uint64_t& offset, unsigned len) const {
    return GetString(GetAbsolutePosition(chr, offset), len);
}

// ---------------------------------------------------------------------------
// Accumulation: an addition whose bin lies outside its array is dropped.

bool Genome::coverage_bin(uint64_t pos, uint64_t& bin) const {
    // bin may be written even when the result is false, so callers must use it only on true.
    if (pos < my_start || !coverage) return false;
    bin = bin_of(pos - my_start);
    return bin < coverage_bins_;
}

// Tests the range only; callers check that the row's array exists.
bool Genome::base_bin(uint64_t pos, uint64_t& bin) const {
    if (pos < my_start) return false;
    bin = bin_of(pos - my_start);
    return bin < base_count_size_;
}

Genome::PileupColumn Genome::pileup_column(uint64_t pos, unsigned row) const {
    // The bins of coverage_bin and base_bin, with one division.
    PileupColumn column{kNoBin, kNoBin, row};
    if (pos < my_start) return column;
    const uint64_t bin = bin_of(pos - my_start);
    if (coverage && bin < coverage_bins_) column.coverageBin = bin;
    // The row test must come first, as it guards the index into base_counts.
    if (row <= 4 && base_counts[row] && bin < base_count_size_) column.baseBin = bin;
    return column;
}

void Genome::AddScore(const uint64_t& pos, const float& w) {
    uint64_t bin;
    if (coverage_bin(pos, bin)) coverage[bin] += w;
}

void Genome::AddSeqScore(uint64_t pos, float w, unsigned row) {
    if (row > 4 || !base_counts[row]) return;
    uint64_t bin;
    if (base_bin(pos, bin)) base_counts[row][bin] += w;
}

// All or nothing: if one of the five arrays is absent, no row is changed.
void Genome::AddSeqScore(uint64_t pos, const float* v, float w) {
    for (const auto& counts : base_counts)
        if (!counts) return;
    uint64_t bin;
    if (!base_bin(pos, bin)) return;
    for (unsigned r = 0; r < 5; ++r) base_counts[r][bin] += v[r] * w;
}

// A position outside the bins reads 0, just like one without coverage.
float Genome::GetScore(const uint64_t& pos) const {
    uint64_t bin;
    return coverage_bin(pos, bin) ? coverage[bin] : 0.0f;
}

void Genome::read_base_values(uint64_t pos, float values[5]) const {
    uint64_t bin = 0;
    const bool stored = base_bin(pos, bin);
    // Each row is tested separately, so an absent array yields 0 while the others still report
    // their values.
    for (unsigned r = 0; r < 5; ++r) values[r] = stored && base_counts[r] ? base_counts[r][bin] : 0.0f;
}
