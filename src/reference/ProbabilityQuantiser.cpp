/*
 * Reduces vectors of five proportions to the index of the nearest one in a fixed set of centres,
 * so that a vector fits in one byte. init_centers builds the set, init_lookup then precomputes the
 * nearest centre for a grid of points, and init_sums uses both to tabulate the centre that results
 * from mixing any two. find_center answers from the grid and falls back to a full search for
 * vectors outside it. All state is global, so the three steps must run in that order, and
 * reset_quantiser must come before a rebuild.
 */
#include "reference/ProbabilityQuantiser.h"

#include <cmath>

#include "reference/Genome.h"
#include "reference/Vastrel.h"

std::vector<std::unique_ptr<CenterVector>> centers;
// Has to equal centers.size(); new_center and drop_last_center change both together.
uint64_t ccount = 0;
uint64_t max_centers = 0;
std::vector<std::vector<std::vector<std::vector<std::vector<uint8_t>>>>> reduce_lut;
uint64_t reduce_size = 0;
uint64_t rcount = 0;
std::vector<std::vector<int32_t>> sum_mat;

namespace {

constexpr int kLevels = 32;          // component levels 0..32
// Truncation takes less than one level from each of the five components, so the sum stays above 32
// - 5 = 27. Five components of 0.2 give 6.4 each, cut to 6, for a sum of 30.
constexpr int kLowestLevelSum = 28;  // a vector summing to 1 never falls below
constexpr int kDimensions = 5;
constexpr uint64_t kFirstCapacity = 128;

float squared_distance(const float* x, const CenterVector& c) {
    float d = 0;
    for (int i = 0; i < kDimensions; ++i) d += (x[i] - c[i]) * (x[i] - c[i]);
    return d;
}

// Nearest centre by squared distance; ties keep the lower index.
uint64_t nearest_center(const float* v) {
    // Larger than the squared distance between any two probability vectors, which is at most 2.
    // Without any centres the result is index 0.
    float best = 5;
    uint64_t index = 0;
    for (uint64_t i = 0; i < ccount; ++i) {
        const float d = squared_distance(v, *centers[i]);
        if (d < best) {
            best = d;
            index = i;
        }
    }
    return index;
}

void drop_last_center() {
    centers.pop_back();
    --ccount;
}

// Centres whose two components of one of these pairs are both large and
// close say nothing useful and are dropped.
bool is_ambiguous_pair(const CenterVector& c) {
    // Components 0 and 2, and likewise 1 and 3, are not listed, so even mixtures of those stay
    // available as centres.
    static constexpr int kPairs[4][2] = {{0, 1}, {0, 3}, {1, 2}, {2, 3}};
    for (const auto& pair : kPairs) {
        const float x = c[pair[0]], y = c[pair[1]];
        // Values of 0.44 and 0.44 are dropped (sum 0.88, difference 0), while 0.64 and 0.24 stay
        // because they differ by 0.4.
        if (x + y > 0.75 && std::fabs(static_cast<double>(x) - static_cast<double>(y)) < 0.3) return true;
    }
    return false;
}

template <typename T>
uint64_t bytes_of(const std::vector<T>& array) {
    // Each nested vector is counted as one pointer, so reduce_size is a nominal figure and not the
    // memory really allocated.
    return array.size() * sizeof(void*);
}
uint64_t bytes_of(const std::vector<uint8_t>& array) { return array.size(); }

}  // namespace

// The returned pointer stays valid while more centres are added, because each centre is its own
// allocation and the vector only moves the owning pointers. max_centers is mere bookkeeping and
// limits nothing.
float* new_center() {
    if (max_centers == 0) max_centers = kFirstCapacity;
    if (ccount == max_centers) max_centers *= 2;
    centers.push_back(std::make_unique<CenterVector>());
    ++ccount;
    return centers.back()->data();
}

// Appends to the existing list, so a second call without a reset would duplicate the centres. At
// most 125 mixtures and 4 pure bases arise, which keeps an index within a byte.
void init_centers() {
    for (int iA = 0; iA <= 4; ++iA)
        for (int iC = 0; iC <= 4; ++iC)
            for (int iG = 0; iG <= 4; ++iG)
                for (int iT = 0; iT <= 4; ++iT)
                    for (int iN = 0; iN <= 4; ++iN) {
                        const int s = iA + iC + iG + iT + iN;
                        if (s < 1 || s > 4) continue;
                        // Spreads what the fifths leave over evenly, so the components sum to 1.
                        // For iA = 4 and the rest 0, e is 0.04 and the centre is 0.84, 0.04, 0.04,
                        // 0.04, 0.04.
                        const float e = (1.0f - iA / 5.0f - iC / 5.0f - iG / 5.0f - iT / 5.0f - iN / 5.0f) / 5.0f;
                        float* c = new_center();
                        c[0] = iA / 5.0f + e;
                        c[1] = iC / 5.0f + e;
                        c[2] = iG / 5.0f + e;
                        c[3] = iT / 5.0f + e;
                        c[4] = iN / 5.0f + e;
                        if (is_ambiguous_pair(*centers.back())) drop_last_center();
                    }
    // The pure bases are added last and therefore have the four highest indices.
    for (int base = 0; base < 4; ++base) {
        float* c = new_center();
        for (int i = 0; i < kDimensions; ++i) c[i] = i == base ? 1.0f : 0.0f;
    }
}

// Needs the centres in place. Each nesting level is only as long as the levels still left, so the
// table holds just the combinations with a sum of at most 32.
void init_lookup() {
    reduce_lut.assign(kLevels + 1, {});
    reduce_size = bytes_of(reduce_lut);
    rcount = 0;
    for (int a = 0; a <= kLevels; ++a) {
        auto& byC = reduce_lut[a];
        byC.resize(kLevels + 1 - a);
        reduce_size += bytes_of(byC);
        for (int c = 0; a + c <= kLevels; ++c) {
            auto& byG = byC[c];
            byG.resize(kLevels + 1 - a - c);
            reduce_size += bytes_of(byG);
            for (int g = 0; a + c + g <= kLevels; ++g) {
                auto& byT = byG[g];
                byT.resize(kLevels + 1 - a - c - g);
                reduce_size += bytes_of(byT);
                for (int t = 0; a + c + g + t <= kLevels; ++t) {
                    const int s = a + c + g + t;
                    auto& byN = byT[t];
                    byN.assign(kLevels + 1 - s, 0);
                    reduce_size += bytes_of(byN);
                    // Cells with a sum below 28 keep the 0 from assign, as no vector that sums to
                    // 1 leads there.
                    for (int n = std::max(0, kLowestLevelSum - s); s + n <= kLevels; ++n) {
                        ++rcount;
                        // This is the lower corner of the cell, so near a border between two
                        // centres the table may answer differently from the exhaustive search.
                        const float point[kDimensions] = {a / 32.0f, c / 32.0f, g / 32.0f, t / 32.0f, n / 32.0f};
                        byN[n] = static_cast<uint8_t>(nearest_center(point));
                    }
                }
            }
        }
    }
}

uint8_t find_center(const float* v) {
    int level[kDimensions];
    int sum = 0;
    for (int i = 0; i < kDimensions; ++i) {
        level[i] = static_cast<int>(v[i] * kLevels);
        sum += level[i];
        // Outside the table (not a probability vector): search instead.
        if (level[i] < 0 || sum > kLevels || reduce_lut.empty())
            return static_cast<uint8_t>(find_center_exhaustive(v));
    }
    return reduce_lut[level[0]][level[1]][level[2]][level[3]][level[4]];
}

uint64_t find_center_exhaustive(const float* v) { return nearest_center(v); }

uint8_t adjust_center(float weight, float total, unsigned char index) {
    // Centre 0 is the answer for a zero weight or an unknown index, which also avoids dividing by
    // a zero sum below.
    if (weight == 0 || index >= ccount) return 0;
    float v[kDimensions];
    float sum = 0;
    for (int i = 0; i < kDimensions; ++i) {
        v[i] = (*centers[index])[i] * weight / total;
        sum += v[i];
    }
    // Brings the sum back to 1, which the lookup table is laid out for.
    for (float& x : v) x /= sum;
    return find_center(v);
}

float distance(const float* x, const float* y) {
    float d = 0;
    for (int i = 0; i < kDimensions; ++i) d += (x[i] - y[i]) * (x[i] - y[i]);
    return std::sqrt(d);
}

void init_sums() {
    sum_mat.assign(ccount, std::vector<int32_t>(ccount, 0));
    for (uint64_t j = 0; j < ccount; ++j) {
        // Mixing a centre with itself gives the same centre, so no lookup is needed.
        sum_mat[j][j] = static_cast<int32_t>(j);
        for (uint64_t k = j + 1; k < ccount; ++k) {
            float mix[kDimensions];
            float total = 0;
            for (int i = 0; i < kDimensions; ++i) {
                mix[i] = (*centers[j])[i] + (*centers[k])[i];
                total += mix[i];
            }
            // The sum of two centres adds up to about 2 and has to be scaled back before the
            // lookup.
            for (float& x : mix) x /= total;
            sum_mat[j][k] = sum_mat[k][j] = find_center(mix);
        }
    }
}

void print_centers(FILE* out) {
    std::fprintf(out, "centers:%lu\n", static_cast<unsigned long>(ccount));
    for (uint64_t i = 0; i < ccount; ++i) {
        std::fprintf(out, "%3d", static_cast<int>(i));
        for (float x : *centers[i]) std::fprintf(out, " %f", x);
        std::fprintf(out, "\n");
    }
}

void print_stats(FILE* out) {
    std::fprintf(out, "method: %s%s\n", "J", "c");
    std::fprintf(out, "centers: %lu\n", static_cast<unsigned long>(ccount));
    std::fprintf(out, "RLEVELS: %u\n", 32u);
    std::fprintf(out, "LEVELS: %u\n", 5u);
    std::fprintf(out, "DIM_CENTERS: %d\n", 5);
    std::fprintf(out, "rcount: %lu\n", static_cast<unsigned long>(rcount));
    std::fprintf(out, "size reduce_lut: %lu\n", static_cast<unsigned long>(reduce_size));
    std::fprintf(out, "N_CENTERS: %lu\n", static_cast<unsigned long>(ccount));
}

std::string print(Vastrel& genome, const HashLocation* location, int64_t offset, int length) {
    std::string text;
    if (location == nullptr || length < 0) return text;
    for (uint64_t i = 0; i < location->count; ++i) {
        // The subtraction is unsigned and wraps, so a negative offset moves forward: position 100
        // with offset -3 reads from 103. Each string is followed by a tab, the last one included.
        text += genome.GetString(location->positions[i] - static_cast<uint64_t>(offset), static_cast<unsigned>(length));
        text += '\t';
    }
    return text;
}

// Clears the tables along with the centres, because their entries are indices into that list and
// would be meaningless for a new one.
void reset_quantiser() {
    centers.clear();
    ccount = 0;
    max_centers = 0;
    reduce_lut.clear();
    reduce_size = 0;
    rcount = 0;
    sum_mat.clear();
}
