#include "search/SeedFilter.h"

#include <emmintrin.h>

#include <algorithm>
#include <limits>
#include <type_traits>

namespace {

// Lists this long or longer are not told apart by length.
constexpr uint64_t kLongList = 15;
// Lists tried before a read strand without a strong start is given up.
constexpr size_t kProbeLists = 1;

// Whether the strictly ascending list holds x.
template <typename P>
bool list_holds(const P* list, uint64_t count, uint64_t x) {
    if constexpr (std::is_same_v<P, uint32_t>) {
        // A compact list of up to eight numbers is compared whole: two
        // loads that do not wait for each other instead of a chain of them.
        static_assert(CompactList::kReadable == 8);
        if (count <= CompactList::kReadable) {
            if (count == 0 || x > std::numeric_limits<uint32_t>::max()) return false;
            const __m128i want = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(x)));
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + 4));
            const int equal = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low, want))) |
                              (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(high, want))) << 4);
            return (equal & ((1 << count) - 1)) != 0;
        }
    }
    if (count == 0) return false;
    const P* base = list;
    uint64_t length = count;
    while (length > 1) {
        const uint64_t half = length / 2;
        base = base[half] <= x ? base + half : base;
        length -= half;
    }
    return *base == x;
}

}  // namespace

template <typename List>
bool SeedFilter::worth_trying(const List* entries, size_t n) {
    // Starts of the shortest list tried; each is looked for a quarter, a
    // half and three quarters of the read further on.
    constexpr uint64_t kTriedStarts = 4;
    // The first shortest list with hits, by selections: which list is
    // shorter is as good as random.  A count less one wraps for an empty list.
    size_t shortest = n;
    uint64_t fewestLessOne = ~uint64_t{0};
    for (size_t p = 0; p < n; ++p) {
        const uint64_t lessOne = entries[p].count - 1;
        const bool shorter = lessOne < fewestLessOne;
        fewestLessOne = shorter ? lessOne : fewestLessOne;
        shortest = shorter ? p : shortest;
    }
    if (shortest == n) return false;
    const uint64_t fewest = fewestLessOne + 1;
    const List& list = entries[shortest];
    for (uint64_t i = 0; i < std::min(fewest, kTriedStarts); ++i) {
        if (list.positions[i] <= shortest) continue;   // start 0: too rare to guess for
        const uint64_t start = list.positions[i] - shortest;
        for (const size_t step : {n / 4, n / 2, 3 * n / 4}) {
            const size_t q = (shortest + step) % n;
            if (q != shortest && list_holds(entries[q].positions, entries[q].count, start + q)) return true;
        }
    }
    return false;
}

template <typename List>
uint32_t SeedFilter::read_lists(const List* entries, size_t n) {
    hit_.clear();
    votes_ = 0;
    uint32_t first[kLongList + 2] = {};
    for (size_t p = 0; p < n; ++p) {
        const uint64_t count = entries[p].count;
        if (count == 0) continue;
        hit_.push_back(static_cast<uint32_t>(p));
        ++first[std::min(count, kLongList) + 1];
        votes_ += count;
    }
    // Counting sort by length; lists of kLongList hits or more keep their order.
    for (size_t b = 1; b < kLongList + 2; ++b) first[b] += first[b - 1];
    order_.resize(hit_.size());
    for (uint32_t p : hit_) order_[first[std::min(entries[p].count, kLongList)]++] = p;
    // Start 0 takes every hit at or before its k-mer's offset.
    uint32_t zeroVotes = 0;
    for (uint32_t p : hit_) {
        const List& e = entries[p];
        for (uint64_t i = 0; i < e.count && e.positions[i] <= p; ++i) ++zeroVotes;
    }
    return zeroVotes;
}

template <typename List>
uint32_t SeedFilter::count_of(const List* entries, uint64_t s, uint32_t allowedMisses) const {
    uint32_t votes = 0, misses = 0;
    for (uint32_t p : hit_) {
        const List& e = entries[p];
        if (list_holds(e.positions, e.count, s + p)) ++votes;
        else if (++misses > allowedMisses) return 0;
    }
    return votes;
}

template <typename List>
bool SeedFilter::find(const List* entries, size_t n, uint32_t slack, uint32_t& maxVotes,
                      std::vector<uint64_t>& starts) {
    const uint32_t zeroVotes = read_lists(entries, n);
    const uint32_t hits = static_cast<uint32_t>(hit_.size());
    if (hits == 0) return false;
    uint32_t best = zeroVotes;
    counted_.clear();

    // A start within slack of the best misses at most hits - (best - slack)
    // k-mers, so one of any that many plus one lists holds it: the shortest
    // lists are taken first.  Every start they hit is counted; the best found
    // so far shrinks the number of lists needed and lets hopeless candidates
    // stop early.
    // (Start 0 can have more votes than there are lists: then no other start
    // comes near it.)
    const auto misses_allowed = [&] {
        return best > slack ? int64_t{hits} - (int64_t{best} - slack) : int64_t{hits};
    };
    // A candidate is given up once a quarter of the k-mers missed it.  That
    // is exact only while the best start misses fewer; else this strand is
    // left to the full count, as is one that needs too many list searches.
    const int64_t giveUp = hits / 4;
    const uint64_t budget = votes_ / 2 + 16;
    uint64_t spent = 0;
    size_t used = 0;
    while (static_cast<int64_t>(used) <= misses_allowed() && used < hits) {
        if (used >= kProbeLists && misses_allowed() > giveUp) return false;
        const uint32_t p = order_[used++];
        const List& e = entries[p];
        for (uint64_t i = 0; i < e.count; ++i) {
            if (e.positions[i] <= p) continue;   // a vote for start 0, counted already
            const uint64_t s = e.positions[i] - p;
            const auto at = std::lower_bound(counted_.begin(), counted_.end(), s,
                                             [](const Counted& c, uint64_t v) { return c.start < v; });
            if (at != counted_.end() && at->start == s) continue;
            const auto allowed = static_cast<uint32_t>(std::clamp<int64_t>(misses_allowed(), 0, giveUp));
            spent += allowed + 1;
            if (spent > budget) return false;
            const uint32_t v = count_of(entries, s, allowed);
            counted_.insert(at, Counted{s, v});
            best = std::max(best, v);
        }
    }
    if (misses_allowed() > giveUp) return false;

    maxVotes = best;
    starts.clear();
    const int64_t threshold = static_cast<int64_t>(best) - slack;
    if (zeroVotes > 0 && zeroVotes >= threshold) starts.push_back(0);
    for (const Counted& c : counted_)
        if (c.votes > 0 && c.votes >= threshold) starts.push_back(c.start);
    return true;
}

template bool SeedFilter::find(const HashLocation*, size_t, uint32_t, uint32_t&, std::vector<uint64_t>&);
template bool SeedFilter::find(const CompactList*, size_t, uint32_t, uint32_t&, std::vector<uint64_t>&);
template bool SeedFilter::worth_trying(const HashLocation*, size_t);
template bool SeedFilter::worth_trying(const CompactList*, size_t);
