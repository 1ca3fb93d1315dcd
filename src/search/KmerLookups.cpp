#include "search/KmerLookups.h"

#include "reads/ReadStrand.h"
#include "settings/ScoreTables.h"

namespace {

constexpr uint64_t kNoKey = ~uint64_t{0};

// Every cache line of an entry's positions.  Most lists span one or two:
// their first and last lines are asked for without a loop, whose length
// would be as good as random.
// An empty list (no positions, or none) gets two harmless hints: whether a
// k-mer has hits is not worth a branch either.
template <typename List>
void prefetch_lines_of(const List& hit) {
    constexpr uintptr_t kLine = 64;
    constexpr uint64_t kPerLine = kLine / sizeof(*hit.positions);
    const uintptr_t first = reinterpret_cast<uintptr_t>(hit.positions);
    const uintptr_t last = first + (hit.count - 1) * sizeof(*hit.positions);   // wraps when empty
    __builtin_prefetch(reinterpret_cast<const void*>(first));
    __builtin_prefetch(reinterpret_cast<const void*>(last));
    if (hit.count > kPerLine)
        for (uintptr_t line = (first & ~(kLine - 1)) + kLine; line < (last & ~(kLine - 1)); line += kLine)
            __builtin_prefetch(reinterpret_cast<const void*>(line));
}

// Calls f(p, key) for every k-mer start p of the text letter(0 .. n - 1)
// that has a key.  Rolling keys, as kelmar::get_hash forms them: 2 bits per
// base, the first base most significant; a k-mer with another letter has
// no key.
template <typename Letter, typename F>
void for_each_key(size_t n, Letter letter, F&& f) {
    const int k = gMER_SIZE;
    if (k <= 0 || k > 32 || n < static_cast<size_t>(k)) return;
    const uint64_t mask = k == 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * k)) - 1;
    uint64_t key = 0;
    int valid = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t code = bs_code(letter(i));
        if (code > 3) {
            valid = 0;
        } else {
            key = ((key << 2) | code) & mask;
            ++valid;
        }
        if (i + 1 >= static_cast<size_t>(k) && valid >= k) f(i + 1 - k, key);
    }
}

template <typename F>
void for_each_key(const std::string& text, F&& f) {
    for_each_key(text.size(), [&](size_t i) { return text[i]; }, f);
}

// Starts loading the index entry of key, in the compact form when the
// index has it (a hint only).
[[gnu::always_inline]] inline void prefetch_entry(const Vastrel& genome, const CompactIndex* compact, uint64_t key) {
    if (compact) compact->prefetch(key);
    else genome.prefetch_key(key);
}

}  // namespace

template <typename List, typename Find>
void KmerLookups::look_up_keys(std::vector<List>& hits, Find&& find) {
    // Copies of the entries, so that the voting reads them from one block.
    hits.assign(keys_.size(), List{nullptr, 0});
    for (size_t p = 0; p < keys_.size(); ++p) {
        if (keys_[p] == kNoKey) continue;
        const List hit = find(keys_[p]);
        hits[p] = hit;
        prefetch_lines_of(hit);
    }
}

void KmerLookups::look_up_all(const Vastrel& genome, const std::string& text) {
    batch_ = nullptr;
    const int k = gMER_SIZE;
    if (k <= 0 || k > 32 || text.size() < static_cast<size_t>(k)) return;
    const CompactIndex* compact = genome.compact_index();
    keys_.assign(text.size() - k + 1, kNoKey);
    for_each_key(text, [&](size_t p, uint64_t key) {
        keys_[p] = key;
        prefetch_entry(genome, compact, key);
    });
    compact_ = compact != nullptr;
    if (compact) {
        look_up_keys(compactHits_, [&](uint64_t key) { return compact->find(key); });
    } else {
        look_up_keys(hits_, [&](uint64_t key) {
            const HashLocation* hit = genome.find_key(key);
            return hit ? *hit : HashLocation{nullptr, 0};
        });
    }
    batch_ = &text;
}

void KmerLookups::prefetch_entries(const Vastrel& genome, const std::string& text, bool reverseStrand) {
    const CompactIndex* compact = genome.compact_index();
    const auto prefetch = [&](size_t, uint64_t key) { prefetch_entry(genome, compact, key); };
    if (!reverseStrand) {
        for_each_key(text, prefetch);
        return;
    }
    // The reverse complement's letters, read off text without building it.
    const size_t n = text.size();
    for_each_key(n, [&](size_t i) { return complement_letter(text[n - 1 - i]); }, prefetch);
}
