// The genome with its k-mer index: the build pass, the layout of the
// positions in one shared array, and the lookups.
//
// The index is built by counting, then filling: the pass over the FASTA
// files counts every key's positions, the repeat filter empties the keys
// with too many, the position array is allocated at its exact size, and the
// positions are filled in.  For short k-mers the counts sit in a
// direct-address table of 4^k slots, and the pass also records every indexed
// k-mer in 3 bits per base (its bases' codes and a mark at its start), from
// which the positions are filled in, so no per-position list is ever held;
// longer k-mers collect (key, position) pairs in one pass and sort them.
#include "reference/Vastrel.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <numeric>
#include <utility>

#include "reference/CompactIndex.h"
#include "reference/ReferencePass.h"
#include "settings/Check.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"
#include "settings/ThreadParts.h"

// The indexed k-mers of the pass, direct form: per base from `first` its
// 2-bit key code (32 bases per word, the first in the top bits) and a mark
// where an indexed k-mer starts.  A k-mer's key is the codes of its k bases.
struct KmerRecord {
    uint64_t first = 0;               // genome position of base 0
    int k = 0;
    std::vector<uint64_t> codes;
    std::vector<uint64_t> starts;     // bit p: an indexed k-mer starts at first + p

    // k-mers in ascending position order; next is the index right after the
    // k-mer added before them (its bases are in already).  The bits of the
    // word being filled are gathered in a register and ORed in when the next
    // word begins.  Shared: other threads add k-mers of other stretches at
    // the same time, so words are ORed in atomically and no room is made.
    template <bool Shared>
    void add(const uint64_t* keys, const uint64_t* positions, size_t n, uint64_t& next) {
        if (n == 0) return;
        if (!Shared) make_room(positions[n - 1] - first);
        size_t codeWord = 0, startWord = 0;
        uint64_t codeBits = 0, startBits = 0;
        for (size_t j = 0; j < n; ++j) {
            const uint64_t i = positions[j] - first;
            if (i == next) {
                // The k-mer before overlaps this one: only its last base is new.
                const uint64_t last = i + static_cast<uint64_t>(k) - 1;
                if (last / 32 != codeWord) {
                    or_word<Shared>(codes[codeWord], codeBits);
                    codeWord = static_cast<size_t>(last / 32);
                    codeBits = 0;
                }
                codeBits |= (keys[j] & 3) << (62 - 2 * (last % 32));
            } else {
                or_bases<Shared>(i, keys[j]);
            }
            next = i + 1;
            if (i / 64 != startWord) {
                or_word<Shared>(starts[startWord], startBits);
                startWord = static_cast<size_t>(i / 64);
                startBits = 0;
            }
            startBits |= uint64_t{1} << (i % 64);
        }
        or_word<Shared>(codes[codeWord], codeBits);
        or_word<Shared>(starts[startWord], startBits);
    }
    bool has_room(uint64_t i) const {
        return (i + static_cast<uint64_t>(k)) / 32 + 1 < codes.size() && i / 64 < starts.size();
    }
    // Room for a k-mer at index i.
    void make_room(uint64_t i) {
        if (has_room(i)) return;
        const size_t word = static_cast<size_t>((i + static_cast<uint64_t>(k)) / 32) + 1;
        if (word >= codes.size()) codes.resize(std::max<size_t>(2 * codes.size(), word + 1), 0);
        if (i / 64 >= starts.size()) starts.resize(std::max<size_t>(2 * starts.size(), i / 64 + 1), 0);
    }
    // The key's bases, left-aligned, ORed in (overlapping k-mers agree).
    template <bool Shared>
    void or_bases(uint64_t i, uint64_t key) {
        const size_t word = static_cast<size_t>(i / 32);
        const unsigned shift = static_cast<unsigned>(2 * (i % 32));
        const uint64_t bases = key << (64 - 2 * k);
        or_word<Shared>(codes[word], bases >> shift);
        if (shift != 0) or_word<Shared>(codes[word + 1], bases << (64 - shift));
    }
    template <bool Shared>
    static void or_word(uint64_t& word, uint64_t bits) {
        if (bits == 0) return;   // nothing to add: leave a word other threads may fill untouched
        if constexpr (Shared)
            std::atomic_ref<uint64_t>(word).fetch_or(bits, std::memory_order_relaxed);
        else
            word |= bits;
    }
    // Number of k-mers recorded.
    uint64_t count() const {
        uint64_t n = 0;
        for (const uint64_t word : starts) n += static_cast<uint64_t>(std::popcount(word));
        return n;
    }
    // Calls f(i, key) for the k-mers that start in starts-words [from, to), in order.
    template <typename F>
    void for_each_start(size_t from, size_t to, F&& f) const {
        for (size_t w = from; w < to; ++w)
            for (uint64_t bits = starts[w]; bits != 0; bits &= bits - 1) {
                const uint64_t i = w * 64 + static_cast<uint64_t>(std::countr_zero(bits));
                f(i, key_at(i));
            }
    }
    uint64_t key_at(uint64_t i) const {
        const size_t word = static_cast<size_t>(i / 32);
        const unsigned shift = static_cast<unsigned>(2 * (i % 32));
        uint64_t bases = codes[word] << shift;
        if (shift != 0) bases |= codes[word + 1] >> (64 - shift);
        return bases >> (64 - 2 * k);
    }
};

struct KmerCollection {
    bool direct = false;              // counts sit in the index's direct table
    bool compact = false;             // laid out straight into the compact form
    KmerRecord record;                // direct and compact forms: the indexed k-mers
    // Sorted form: (key, position) pairs, then per distinct key its group
    // size and whether the repeat filter emptied it.
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    std::vector<uint64_t> keys;
    std::vector<uint64_t> sizes;
    std::vector<bool> emptied;
};

namespace {

// First pass, compact form: records the k-mers.  Shared, the pass's
// helper threads add at once: the record's words are ORed in atomically.
class KmerRecorder : public KmerSink {
public:
    explicit KmerRecorder(KmerRecord& record) : record_(record) {}
    void add(const uint64_t* keys, const uint64_t* positions, size_t n) override {
        record_.add<false>(keys, positions, n, next_);
    }
    void add_from(size_t, const uint64_t* keys, const uint64_t* positions, size_t n) override {
        uint64_t next = ~uint64_t{0};
        record_.add<true>(keys, positions, n, next);
    }
    size_t share(size_t helpers) override { return helpers; }
    // Positions before the record's first are never recorded.
    bool has_room(uint64_t position) const override {
        return position < record_.first || record_.has_room(position - record_.first);
    }
    void make_room(uint64_t position) override {
        if (position >= record_.first) record_.make_room(position - record_.first);
    }

protected:
    KmerRecord& record_;
    uint64_t next_ = ~uint64_t{0};   // the record's index after the k-mer added last
};

// First pass, direct form: records the k-mers and counts every key's
// positions.  The counts are kept 4 bytes per key, a quarter of the slots,
// so that more of them stay in the cache while the k-mers reach them at
// random; a batch of keys is prefetched before it is counted.  A key
// counted past 2^32 - 1 keeps the whole multiples of 2^32 aside.
//
// Shared, each helper counts in a table of its own, a byte per key (a
// count written by several threads would move between their caches at
// every k-mer), and hands a full count over to the common one.  The tables
// may take a quarter of what the positions will take.
class DirectCounter final : public KmerRecorder {
public:
    DirectCounter(uint64_t slots, KmerRecord& record) : KmerRecorder(record) { counts_.assign_zeroed(slots); }
    void add(const uint64_t* keys, const uint64_t* positions, size_t n) override {
        KmerRecorder::add(keys, positions, n);
        count(keys, n);
    }
    void add_from(size_t helper, const uint64_t* keys, const uint64_t* positions, size_t n) override {
        KmerRecorder::add_from(helper, keys, positions, n);
        // Made by its helper: the helpers clear their pages at once, while
        // the pass reads on.
        if (own_[helper].empty()) own_[helper].assign_zeroed(counts_.size());
        count_own(own_[helper].data(), keys, n);
    }
    size_t share(size_t helpers) override {
        const uint64_t bases = record_.starts.size() * 64;
        const uint64_t budget = std::max(kLeastOwnCountBytes, bases * sizeof(uint64_t) / 4);
        own_.resize(static_cast<size_t>(std::min<uint64_t>(helpers, budget / counts_.size())));
        return own_.size();
    }
    // Writes every key's count into its slot.
    void store(HashLocation* slots) const {
        const uint64_t n = counts_.size();
        for_slot_ranges(n, 64, [&](size_t, uint64_t from, uint64_t to) {
            for (uint64_t key = from; key < to; ++key) {
                uint64_t total = counts_[key];
                for (const LargeArray<uint8_t>& own : own_)
                    if (!own.empty()) total += own[key];
                slots[key].count = total;
            }
        });
        for (const auto& [key, whole] : wrapped_) slots[key].count += whole;
    }

private:
    static constexpr uint64_t kLeastOwnCountBytes = uint64_t{16} << 20;

    void count(const uint64_t* keys, size_t n) {
        uint32_t* const counts = counts_.data();
        for (size_t i = 0; i < n; ++i) __builtin_prefetch(&counts[keys[i]], 1);
        for (size_t i = 0; i < n; ++i)
            if (++counts[keys[i]] == 0) wrap(keys[i]);
    }
    void count_own(uint8_t* own, const uint64_t* keys, size_t n) {
        for (size_t i = 0; i < n; ++i) __builtin_prefetch(&own[keys[i]], 1);
        for (size_t i = 0; i < n; ++i)
            if (++own[keys[i]] == 0xFF) {
                own[keys[i]] = 0;
                add_shared(keys[i], 0xFF);
            }
    }
    void add_shared(uint64_t key, uint32_t amount) {
        const uint32_t before = std::atomic_ref<uint32_t>(counts_[key]).fetch_add(amount, std::memory_order_relaxed);
        if (before > ~uint32_t{0} - amount) wrap(key);
    }
    void wrap(uint64_t key) {
        std::lock_guard<std::mutex> hold(wrappedMutex_);
        wrapped_[key] += uint64_t{1} << 32;
    }

    LargeArray<uint32_t> counts_;
    std::vector<LargeArray<uint8_t>> own_;   // sharing: one per helper, made on its first batch
    std::map<uint64_t, uint64_t> wrapped_;
    std::mutex wrappedMutex_;
};

// Filling, direct form.  The kept keys are split into buckets of
// neighbouring keys; a bucket's groups fill one range of the position
// array.  Every recorded k-mer of a kept key goes, as its low key bits and
// its position in one word, to the next place of its bucket's range, so the
// writes run in a few hundred streams instead of all over the array; each
// bucket is then sorted into its groups within the cache (sort_bucket).
// Threads take neighbouring stretches of the genome: each counts its
// k-mers per bucket first, so that it knows where its part of every bucket
// begins, and a bucket's words stay in position order.
constexpr unsigned kPositionBits = 44;
constexpr uint64_t kPositionMask = (uint64_t{1} << kPositionBits) - 1;
constexpr unsigned kMostBucketBits = 10;

// A bucket: the keys that share their top key bits, 2^kMostBucketBits
// buckets at most; returns how far a key is shifted to give its bucket.
unsigned bucket_shift(uint64_t slots) {
    const unsigned keyBits = static_cast<unsigned>(std::countr_zero(slots));
    return keyBits - std::min(keyBits, kMostBucketBits);
}

// The layout's loops over the slots run in ranges of whole buckets.
uint64_t bucket_align(unsigned shift) { return std::max<uint64_t>(64, uint64_t{1} << shift); }

// Where the positions of each such range of for_slot_ranges(n, align)
// start; the last entry is the total.
std::vector<uint64_t> range_starts(const HashLocation* slots, uint64_t n, uint64_t align) {
    std::vector<uint64_t> starts(slot_parts(n) + 1, 0);
    for_slot_ranges(n, align, [&](size_t t, uint64_t from, uint64_t to) {
        uint64_t sum = 0;
        for (uint64_t key = from; key < to; ++key) sum += slots[key].count;
        starts[t + 1] = sum;
    });
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    return starts;
}

class BucketScatter {
public:
    // Bucket b's range starts at starts[b] and ends where the next one
    // starts (the last entry of starts: the end of the last range).
    BucketScatter(uint64_t* base, const std::vector<uint64_t>& starts, unsigned shift,
                  const std::vector<uint64_t>& kept, const KmerRecord& record)
        : base_(base), starts_(starts), shift_(shift), kept_(kept), record_(record) {}

    // Scatters every recorded k-mer with `threads` threads; false when a
    // bucket would overflow or a position does not fit a word.
    bool run(size_t threads);
    // Where each bucket's words end.
    const std::vector<uint64_t>& filled() const { return filled_; }

private:
    bool run_alone();
    // Calls f(bucket, word) for the kept k-mers that start in starts-words [from, to).
    template <typename F>
    void for_each_kmer(size_t from, size_t to, F&& f) const {
        record_.for_each_start(from, to, [&](uint64_t i, uint64_t key) {
            if (!((kept_[key >> 6] >> (key & 63)) & 1)) return;   // emptied by the repeat filter
            const uint64_t bucket = key >> shift_;
            f(bucket, ((key - (bucket << shift_)) << kPositionBits) | (record_.first + i));
        });
    }

    uint64_t* base_;
    const std::vector<uint64_t>& starts_;
    unsigned shift_;
    const std::vector<uint64_t>& kept_;
    const KmerRecord& record_;
    std::vector<uint64_t> filled_;
};

bool BucketScatter::run(size_t threads) {
    const size_t buckets = starts_.size() - 1;
    const size_t words = record_.starts.size();
    threads = std::max<size_t>(1, std::min(threads, words));
    if (record_.first + words * 64 > kPositionMask) return false;
    if (threads == 1) return run_alone();
    const auto part = [&](size_t t) { return words * t / threads; };
    // Each part's k-mers per bucket, then each part's first place in every bucket.
    std::vector<uint64_t> counts(threads * buckets, 0);
    run_parts(threads, [&](size_t t) {
        uint64_t* mine = counts.data() + t * buckets;
        for_each_kmer(part(t), part(t + 1), [&](uint64_t bucket, uint64_t) { ++mine[bucket]; });
    });
    bool fits = true;
    filled_.assign(starts_.begin(), starts_.end() - 1);
    for (size_t b = 0; b < buckets; ++b)
        for (size_t t = 0; t < threads; ++t) {
            const uint64_t n = counts[t * buckets + b];
            counts[t * buckets + b] = filled_[b];
            filled_[b] += n;
        }
    for (size_t b = 0; b < buckets; ++b) fits = fits && filled_[b] <= starts_[b + 1];
    if (!fits) return false;
    run_parts(threads, [&](size_t t) {
        uint64_t* cursor = counts.data() + t * buckets;
        for_each_kmer(part(t), part(t + 1), [&](uint64_t bucket, uint64_t word) { base_[cursor[bucket]++] = word; });
    });
    return true;
}

// One part: its places in a bucket are the bucket's whole range, so no
// count comes first; a k-mer past the range's end stops it.
bool BucketScatter::run_alone() {
    filled_.assign(starts_.begin(), starts_.end() - 1);
    bool fits = true;
    for_each_kmer(0, record_.starts.size(), [&](uint64_t bucket, uint64_t word) {
        uint64_t& cursor = filled_[bucket];
        if (cursor < starts_[bucket + 1])
            base_[cursor++] = word;
        else
            fits = false;
    });
    return fits;
}

// Turns the words of one bucket, base[from, to) in position order, into
// positions in their groups: every kept key's slot points just past its
// group and counts down the positions still to come.
void sort_bucket(uint64_t* base, HashLocation* slots, uint64_t firstKey, uint64_t from, uint64_t to,
                 std::vector<uint64_t>& words) {
    words.assign(base + from, base + to);
    for (const uint64_t word : words) {
        HashLocation& slot = slots[firstKey + (word >> kPositionBits)];
        if (slot.count == 0) continue;   // more than counted: the check after the pass reports it
        base[static_cast<uint64_t>(slot.positions - base) - slot.count] = word & kPositionMask;
        --slot.count;
    }
}

// Sorts every bucket, spread over up to `threads` threads.
void sort_buckets(uint64_t* base, HashLocation* slots, unsigned shift, const std::vector<uint64_t>& starts,
                  const std::vector<uint64_t>& filled, size_t threads) {
    std::atomic<size_t> next{0};
    run_parts(threads, [&](size_t) {
        std::vector<uint64_t> words;
        for (size_t b = next++; b < filled.size(); b = next++)
            sort_bucket(base, slots, uint64_t{b} << shift, starts[b], filled[b], words);
    });
}

// Threads that fill and sort the buckets: one per 256k positions.
size_t sorting_threads(uint64_t positions) { return build_threads(positions >> 18); }

// Sorted form: every (key, position) in position order.
class PairCollector final : public KmerSink {
public:
    explicit PairCollector(std::vector<std::pair<uint64_t, uint64_t>>& pairs) : pairs_(pairs) {}
    void add(const uint64_t* keys, const uint64_t* positions, size_t n) override {
        try {
            for (size_t i = 0; i < n; ++i) pairs_.emplace_back(keys[i], positions[i]);
        } catch (const std::bad_alloc&) {
            std::cout << "Caught bad alloc around push_back!" << std::endl;
            throw std::bad_alloc();
        }
    }

private:
    std::vector<std::pair<uint64_t, uint64_t>>& pairs_;
};

uint64_t file_size_or_zero(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

// gMAX_HASH_SIZE compared as an unsigned number; 0 filters nothing.
bool over_repeat_limit(uint64_t count) {
    if (gMAX_HASH_SIZE == 0) return false;
    return count > static_cast<uint64_t>(static_cast<int64_t>(gMAX_HASH_SIZE));
}


// Figures of a layout for the stats line.
struct Tally {
    uint64_t longest = 0, shortest = 18446744073709551615ULL, filled = 0;
    void add(uint64_t count) {
        longest = std::max(longest, count);
        if (count != 0) shortest = std::min(shortest, count);
        filled += count;
    }
    void add(const Tally& other) {
        longest = std::max(longest, other.longest);
        shortest = std::min(shortest, other.shortest);
        filled += other.filled;
    }
};

// Compact form.  Every recorded k-mer's position goes, as a 32-bit number,
// to its bucket of keys that share their top bits (each part of the genome
// counts its k-mers per bucket first, so that it knows where its share of
// a bucket begins, and a bucket stays in position order).  Each bucket is
// then sorted by key within the cache, the repeat filter drops the groups
// that are too long, and the buckets close up: the block of positions
// becomes the index's, and no wider copy of it is ever made.
constexpr unsigned kCompactBucketBits = 12;

struct BucketTally {
    Tally sizes;             // of the kept keys; filled: positions kept
    uint64_t keys = 0;       // distinct keys, those emptied included
    uint64_t keptKeys = 0;
};

// Places the positions; starts[b]: where bucket b begins, and the total.
LargeArray<uint32_t> place_in_buckets(const KmerRecord& record, unsigned shift, size_t buckets,
                                      std::vector<uint64_t>& starts) {
    const size_t words = record.starts.size();
    const size_t threads = std::max<size_t>(1, std::min(build_threads(words >> 12), words));
    const auto part = [&](size_t t) { return words * t / threads; };
    std::vector<uint64_t> cursors(threads * buckets, 0);
    run_parts(threads, [&](size_t t) {
        uint64_t* mine = cursors.data() + t * buckets;
        record.for_each_start(part(t), part(t + 1), [&](uint64_t, uint64_t key) { ++mine[key >> shift]; });
    });
    starts.assign(buckets + 1, 0);
    uint64_t at = 0;
    for (size_t b = 0; b < buckets; ++b) {
        starts[b] = at;
        for (size_t t = 0; t < threads; ++t) {
            const uint64_t n = cursors[t * buckets + b];
            cursors[t * buckets + b] = at;
            at += n;
        }
    }
    starts[buckets] = at;
    LargeArray<uint32_t> block;
    block.assign_uninitialised(at + CompactList::kReadable);
    uint32_t* const base = block.data();
    run_parts(threads, [&](size_t t) {
        uint64_t* cursor = cursors.data() + t * buckets;
        record.for_each_start(part(t), part(t + 1), [&](uint64_t i, uint64_t key) {
            base[cursor[key >> shift]++] = static_cast<uint32_t>(record.first + i);
        });
    });
    return block;
}

// A bucket's (key bits below the bucket, position) pairs, the key bits
// above bit 32: 64 bits while they fit.
__extension__ typedef unsigned __int128 WidePair;

// Sorts the pairs by key, ascending positions within a key (they come in
// position order): digits of 11 key bits, least significant first.
template <typename Pair>
void sort_by_key(std::vector<Pair>& pairs, std::vector<Pair>& scratch, unsigned keyBits) {
    if (keyBits == 0) return;
    if (pairs.size() < 256) {
        std::sort(pairs.begin(), pairs.end());
        return;
    }
    constexpr unsigned kDigit = 11;
    scratch.resize(pairs.size());
    std::vector<uint32_t> counts(size_t{1} << kDigit);
    for (unsigned shift = 32; shift < 32 + keyBits; shift += kDigit) {
        const uint64_t mask = (uint64_t{1} << std::min(kDigit, 32 + keyBits - shift)) - 1;
        std::fill(counts.begin(), counts.end(), 0);
        for (const Pair& pair : pairs) ++counts[static_cast<uint64_t>(pair >> shift) & mask];
        uint32_t at = 0;
        for (uint64_t d = 0; d <= mask; ++d) at += std::exchange(counts[d], at);
        for (const Pair& pair : pairs) scratch[counts[static_cast<uint64_t>(pair >> shift) & mask]++] = pair;
        pairs.swap(scratch);
    }
}

// Sorts one bucket's n positions by key and keeps those of the keys the
// repeat filter leaves, closed up at its start.  counts, when given, has a
// slot per key of the bucket and gets each kept key's count (0 for others).
template <typename Pair>
BucketTally sort_and_filter(uint32_t* positions, uint64_t n, const KmerRecord& record, unsigned lowBits,
                            uint32_t* counts, std::vector<Pair>& pairs, std::vector<Pair>& scratch) {
    if (counts) std::fill(counts, counts + (uint64_t{1} << lowBits), 0);
    const uint64_t lowMask = lowBits == 0 ? 0 : ~uint64_t{0} >> (64 - lowBits);
    pairs.resize(n);
    for (uint64_t j = 0; j < n; ++j)
        pairs[j] = Pair{record.key_at(positions[j] - record.first) & lowMask} << 32 | positions[j];
    sort_by_key(pairs, scratch, lowBits);
    BucketTally tally;
    for (uint64_t j = 0; j < n;) {
        const uint64_t low = static_cast<uint64_t>(pairs[j] >> 32);
        uint64_t end = j + 1;
        while (end < n && static_cast<uint64_t>(pairs[end] >> 32) == low) ++end;
        ++tally.keys;
        if (!over_repeat_limit(end - j)) {
            ++tally.keptKeys;
            if (counts) counts[low] = static_cast<uint32_t>(end - j);
            for (uint64_t i = j; i < end; ++i) positions[tally.sizes.filled + i - j] = static_cast<uint32_t>(pairs[i]);
            tally.sizes.add(end - j);
        }
        j = end;
    }
    return tally;
}

// Runs work(b, scratch) for every bucket on `threads` threads, each with
// scratch pairs of its own.
template <typename Pair, typename F>
void for_each_bucket(size_t threads, size_t buckets, F&& work) {
    std::atomic<size_t> next{0};
    run_parts(threads, [&](size_t) {
        std::vector<Pair> pairs, scratch;
        for (size_t b = next++; b < buckets; b = next++) work(b, pairs, scratch);
    });
}

// counts: as for sort_and_filter, a slot per key of every bucket, or null.
template <typename Pair>
std::vector<BucketTally> sort_buckets_by_key(uint32_t* base, const std::vector<uint64_t>& starts,
                                             const KmerRecord& record, unsigned lowBits, uint32_t* counts) {
    const size_t buckets = starts.size() - 1;
    std::vector<BucketTally> tallies(buckets);
    for_each_bucket<Pair>(sorting_threads(starts.back()), buckets, [&](size_t b, auto& pairs, auto& scratch) {
        uint32_t* bucketCounts = counts ? counts + (uint64_t{b} << lowBits) : nullptr;
        tallies[b] = sort_and_filter(base + starts[b], starts[b + 1] - starts[b], record, lowBits, bucketCounts,
                                     pairs, scratch);
    });
    return tallies;
}
}   // namespace

Vastrel::Vastrel() { std::fprintf(stderr, "# Using STL genome type: unsigned int\n"); }

Vastrel::Vastrel(const char* files) : Genome(files) { std::fprintf(stderr, "Using STL genome type: unsigned int\n"); }

Vastrel::~Vastrel() = default;

void Vastrel::compact_for_search() {
    if (compact_ || !CompactIndex::suits(*this)) return;
    // The slots go as soon as they are copied; the positions are narrowed
    // in place: the two forms never take their whole room at once.
    auto compact = std::make_unique<CompactIndex>();
    compact->copy_keys(hash_index, location_array.get(), gMER_SIZE, num_positions);
    hash_index.clear();
    compact->take_positions(std::move(location_array), num_positions);
    compact_ = std::move(compact);
}

bool Vastrel::key_of(const std::string& kmer, uint64_t& key) {
    // 2 bits a character through g_bs_CONVERSION.
    const size_t n = std::min<size_t>(32, kmer.size());
    key = 0;
    uint8_t worst = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t code = bs_code(kmer[i]);
        worst |= code;
        key = (key << 2) | (code & 3);
    }
    return worst <= 3;
}

const HashLocation* Vastrel::GetMatches(const std::string& kmer) const {
    uint64_t key = 0;
    if (!key_of(kmer, key)) return nullptr;
    return hash_index.find(key);
}

HashLocation* Vastrel::GetMatches(unsigned key) { return &hash_index.emplace(key); }

void Vastrel::fix_hash() {
    hash_index.for_each_entry([](uint64_t, HashLocation& entry) {
        if (over_repeat_limit(entry.count)) entry = HashLocation{nullptr, 0};
    });
}

void Vastrel::fix_hash(KmerCollection* collected, gvector<unsigned int>*) {
    if (collected == nullptr) return;
    if (collected->direct) {
        HashLocation* slots = hash_index.slots();
        for_slot_ranges(hash_index.slot_count(), 64, [&](size_t, uint64_t from, uint64_t to) {
            for (uint64_t key = from; key < to; ++key)
                if (over_repeat_limit(slots[key].count)) slots[key].count = 0;
        });
        return;
    }
    for (size_t i = 0; i < collected->sizes.size(); ++i)
        if (over_repeat_limit(collected->sizes[i])) collected->emptied[i] = true;
}

void Vastrel::hash_and_store() {
    word_index = 0;
    word_fill = 0;
    auto words = std::make_unique<gvector<unsigned int>>(1048576);
    std::cout << "Hashing Genome..." << std::endl;

    std::unique_ptr<KmerCollection> collected;
    std::unique_ptr<KmerSink> sink;
    if (index_flag) {
        collected = std::make_unique<KmerCollection>();
        uint64_t bytes = 0;
        for (size_t i = 0; i + 1 < NAMES.size(); ++i) bytes += file_size_or_zero(NAMES[i].first);
        const uint64_t estimate = bytes / static_cast<uint64_t>(gGEN_SKIP > 0 ? gGEN_SKIP : 1);
        // A direct table is quicker to fill than the buckets are to sort,
        // and is narrowed for the search afterwards.
        collected->direct = KmerTable::direct_suits(gMER_SIZE, estimate);
        collected->compact = !collected->direct && compact_build_ && CompactIndex::fits(bytes, estimate);
        if (collected->compact || collected->direct) {
            // Room for every base the files can hold (grown if they grow).
            collected->record.first = my_start;
            collected->record.k = gMER_SIZE;
            collected->record.codes.assign(bytes / 32 + 2, 0);
            collected->record.starts.assign(bytes / 64 + 1, 0);
        }
        hash_index.clear();
        if (collected->compact) {
            sink = std::make_unique<KmerRecorder>(collected->record);
        } else if (collected->direct) {
            hash_index.start_direct(gMER_SIZE);
            sink = std::make_unique<DirectCounter>(hash_index.slot_count(), collected->record);
        } else {
            collected->pairs.reserve(estimate);
            sink = std::make_unique<PairCollector>(collected->pairs);
        }
    } else {
        hash_index.clear();
    }

    ReferencePass pass(*this, PassPlan{}, sink.get(), words.get());
    pass.run();
    std::fprintf(stderr, "Size of genome: %lu\n", pass.stored());
    finish_store(words.get());
    if (collected && collected->direct) static_cast<const DirectCounter&>(*sink).store(hash_index.slots());
    sink.reset();
    if (collected && collected->compact && !CompactIndex::fits(words->size() * GEN_PACK, collected->record.count())) {
        // Larger than the files said: the wide form after all.
        collected->compact = false;
        const KmerRecord& record = collected->record;
        record.for_each_start(0, record.starts.size(), [&](uint64_t i, uint64_t key) {
            collected->pairs.emplace_back(key, record.first + i);
        });
    }
    // The compact layout filters while it sorts.
    if (collected && !collected->compact) {
        if (collected->direct) {
            hash_index.seal_direct();
        } else {
            // Group the pairs by key; positions stay ascending in each group.
            auto& pairs = collected->pairs;
            std::sort(pairs.begin(), pairs.end());
            for (size_t i = 0; i < pairs.size();) {
                size_t j = i;
                while (j < pairs.size() && pairs[j].first == pairs[i].first) ++j;
                collected->keys.push_back(pairs[i].first);
                collected->sizes.push_back(j - i);
                i = j;
            }
            collected->emptied.assign(collected->keys.size(), false);
        }
        fix_hash(collected.get(), words.get());
    }
    convertToVector(std::move(collected), std::move(words));
    index_names();
}

void Vastrel::convertToVector(std::unique_ptr<KmerCollection> collected, std::unique_ptr<gvector<unsigned int>> words) {
    std::fprintf(stderr, "[%d/-] Converting to Vector...\n", iproc);
    positions_ascend_ = false;
    compact_.reset();
    if (index_flag && collected) {
        if (collected->compact)
            lay_out_compact(collected->record);
        else
            lay_out_wide(*collected);
        collected.reset();
        positions_ascend_ = true;
    }

    genome_array.reset();
    coverage.reset();
    const uint64_t word_count = words->size();
    std::fprintf(stderr, "\t[%d/-] Trying to create a new genome with a size of %lu...", iproc, word_count * 8);
    uint32_t* data = words->release();
    // Hand the words over; the unused capacity goes back without a copy.
    if (uint32_t* fitted = static_cast<uint32_t*>(std::realloc(data, (word_count ? word_count : 1) * 4))) data = fitted;
    install_words(data, word_count);
    std::fprintf(stderr, "Success!\n");
    if (!genome_array || !coverage) throw Exception("Could not malloc genome");
    words.reset();
    std::fprintf(stderr, "[%d/-] Finished Vector Conversion\n", iproc);
}

namespace {

void report_keys(uint64_t keys) { std::fprintf(stderr, "\t[%d/-] Trying to create hash of size %lu\n", iproc, keys); }

void report_positions(uint64_t total) {
    std::fprintf(stderr, "Trying to create entire array of size %lu (%lu total positions of size %lu)\n", total * 8, total,
                 uint64_t{8});
}

void report_stats(const Tally& all, uint64_t keys) {
    std::fprintf(stderr, "\t[%d/-] Finished create hash.\n", iproc);
    std::fprintf(stderr,
                 "\t[%d/-] Stats: Total hashes is %lu, Longest hash is %lu, shortest is %lu, and average is %f\n", iproc,
                 all.filled, all.longest, all.shortest, static_cast<double>(all.filled) / static_cast<double>(keys));
}

}   // namespace

void Vastrel::lay_out_wide(KmerCollection& collected) {
    const bool direct = collected.direct;
    report_keys(direct ? hash_index.size() : collected.keys.size());
    uint64_t total = 0;
    std::vector<uint64_t> rangeStarts;   // direct form: where the layout's ranges start
    if (direct) {
        const uint64_t n = hash_index.slot_count();
        rangeStarts = range_starts(hash_index.slots(), n, bucket_align(bucket_shift(n)));
        total = rangeStarts.back();
    } else {
        for (size_t i = 0; i < collected.sizes.size(); ++i)
            if (!collected.emptied[i]) total += collected.sizes[i];
    }
    num_positions = total;
    report_positions(total);
    location_array.reset(new_position_array(total));

    if (direct)
        lay_out_direct(collected, rangeStarts);
    else
        lay_out_sorted(collected);

    Tally all;
    // A direct table's slots that are no key hold no positions: all
    // slots give the same figures, without a call per key.
    if (direct) {
        const HashLocation* slots = hash_index.slots();
        const uint64_t n = hash_index.slot_count();
        std::vector<Tally> parts(slot_parts(n));
        for_slot_ranges(n, 64, [&](size_t t, uint64_t from, uint64_t to) {
            Tally part;
            for (uint64_t key = from; key < to; ++key) part.add(slots[key].count);
            parts[t] = part;
        });
        for (const Tally& part : parts) all.add(part);
    } else {
        hash_index.for_each([&](uint64_t, const HashLocation& entry) { all.add(entry.count); });
    }
    report_stats(all, hash_index.size());
}

void Vastrel::lay_out_compact(const KmerRecord& record) {
    const unsigned keyBits = static_cast<unsigned>(2 * record.k);
    const unsigned bucketBits = std::min(keyBits, kCompactBucketBits);
    const unsigned lowBits = keyBits - bucketBits;
    const size_t buckets = size_t{1} << bucketBits;
    std::vector<uint64_t> starts;
    LargeArray<uint32_t> block = place_in_buckets(record, lowBits, buckets, starts);
    uint32_t* const base = block.data();
    // With a prefix slot per key the sort leaves the counts in the slots.
    auto compact = std::make_unique<CompactIndex>();
    if (CompactIndex::slot_per_key(record.k, starts.back())) compact->shape(record.k, 0, starts.back(), false);
    uint32_t* const slots = compact->direct_slots();
    const std::vector<BucketTally> tallies =
        lowBits <= 32 ? sort_buckets_by_key<uint64_t>(base, starts, record, lowBits, slots)
                      : sort_buckets_by_key<WidePair>(base, starts, record, lowBits, slots);
    // Where each bucket's kept positions and keys go once closed up.
    std::vector<uint64_t> kept(buckets + 1, 0), keys(buckets + 1, 0);
    Tally all;
    uint64_t keyTotal = 0;
    for (size_t b = 0; b < buckets; ++b) {
        const BucketTally& tally = tallies[b];
        kept[b + 1] = kept[b] + tally.sizes.filled;
        keys[b + 1] = keys[b] + tally.keptKeys;
        keyTotal += tally.keys;
        all.add(tally.sizes);
    }
    const uint64_t total = kept[buckets];
    report_keys(keyTotal);
    report_positions(total);
    // Each bucket moves down, never over one not yet moved.
    for (size_t b = 0; b < buckets; ++b)
        if (kept[b] != starts[b]) std::memmove(base + kept[b], base + starts[b], 4 * (kept[b + 1] - kept[b]));
    std::fill(base + total, base + total + CompactList::kReadable, 0);

    if (slots == nullptr) compact->shape(record.k, keys[buckets], total, false);
    compact->adopt_positions(std::move(block), total);
    const unsigned slotShift = compact->prefix_bits() - bucketBits;
    for_each_bucket<uint64_t>(sorting_threads(total), buckets, [&](size_t b, auto&, auto&) {
        if (slots) {
            // Counts to first indexes.
            uint64_t at = kept[b];
            for (uint64_t key = uint64_t{b} << lowBits; key < uint64_t{b + 1} << lowBits; ++key)
                at += std::exchange(slots[key], static_cast<uint32_t>(at));
            return;
        }
        CompactIndex::Filler filler(*compact, uint64_t{b} << slotShift, keys[b]);
        uint64_t previous = 0;
        for (uint64_t j = kept[b]; j < kept[b + 1]; ++j) {
            const uint64_t key = record.key_at(base[j] - record.first);
            if (j == kept[b] || key != previous) filler.add(key, j);
            previous = key;
        }
        filler.finish(uint64_t{b + 1} << slotShift, kept[b + 1]);
    });
    compact->seal(keys[buckets], keyTotal);
    num_positions = total;
    compact_ = std::move(compact);
    report_stats(all, keyTotal);
}

uint64_t* Vastrel::new_position_array(uint64_t n) {
    try {
        // A few numbers of room past the last: the search reads short lists
        // whole, eight numbers at a time.
        return static_cast<uint64_t*>(allocate_large((n + kPositionSlack) * sizeof(uint64_t), false));
    } catch (const std::bad_alloc&) {
        fail_check("location_array", "src/Vastrel", __LINE__, __PRETTY_FUNCTION__);
    }
}

void Vastrel::lay_out_direct(const KmerCollection& collected, const std::vector<uint64_t>& rangeStarts) {
    HashLocation* slots = hash_index.slots();
    const uint64_t n = hash_index.slot_count();
    uint64_t* base = location_array.get();
    const unsigned shift = bucket_shift(n);
    const uint64_t buckets = n >> shift;
    // Each kept key's slot points just past its group, in key order; each
    // bucket's range starts at its first group.  In ranges of whole buckets
    // on several threads, each from where its positions start.
    const uint64_t align = bucket_align(shift);
    std::vector<uint64_t> kept((n + 63) / 64, 0);
    std::vector<uint64_t> starts(buckets + 1);
    for_slot_ranges(n, align, [&](size_t t, uint64_t from, uint64_t to) {
        uint64_t running = rangeStarts[t];
        for (uint64_t key = from; key < to; ++key) {
            if ((key & ((uint64_t{1} << shift) - 1)) == 0) starts[key >> shift] = running;
            HashLocation& slot = slots[key];
            running += slot.count;
            slot.positions = slot.count ? base + running : nullptr;
            if (slot.count) kept[key >> 6] |= uint64_t{1} << (key & 63);
        }
    });
    const uint64_t running = rangeStarts.back();
    starts[buckets] = running;
    BucketScatter scatter(base, starts, shift, kept, collected.record);
    const size_t threads = sorting_threads(running);
    bool complete = scatter.run(threads);
    if (complete) sort_buckets(base, slots, shift, starts, scatter.filled(), threads);
    // Back to (first position, count); a range of whole buckets starts
    // where its first bucket does.
    std::atomic<bool> counted{true};
    for_slot_ranges(n, align, [&](size_t, uint64_t from, uint64_t to) {
        uint64_t at = starts[from >> shift];
        bool all = true;
        for (uint64_t key = from; key < to; ++key) {
            HashLocation& slot = slots[key];
            if (slot.positions == nullptr) continue;
            if (slot.count != 0) all = false;
            const uint64_t end = static_cast<uint64_t>(slot.positions - base);
            slot.count = end - at;
            slot.positions = base + at;
            at = end;
        }
        if (!all) counted = false;
    });
    if (!complete || !counted) throw Exception("Reference files changed while they were being indexed");
}

void Vastrel::lay_out_sorted(KmerCollection& collected) {
    uint64_t* base = location_array.get();
    std::vector<HashLocation> entries(collected.keys.size(), HashLocation{nullptr, 0});
    uint64_t filled = 0;
    size_t from = 0;
    for (size_t i = 0; i < collected.keys.size(); ++i) {
        const uint64_t size = collected.sizes[i];
        if (!collected.emptied[i]) {
            entries[i] = HashLocation{base + filled, size};
            for (uint64_t j = 0; j < size; ++j) base[filled + j] = collected.pairs[from + j].second;
            filled += size;
        }
        from += size;
    }
    std::vector<std::pair<uint64_t, uint64_t>>().swap(collected.pairs);
    hash_index.assign(std::move(collected.keys), std::move(entries), gMER_SIZE, filled);
}

void Vastrel::print_to_file(std::map<uint64_t, HashLocation>& index, const char* path) {
    std::printf("Printing to file: %s\n", path ? path : "");
    std::FILE* out = path ? std::fopen(path, "w") : nullptr;
    if (out == nullptr) {
        std::perror("Could not open the index dump");
        return;
    }
    uint64_t number = 0;
    for (const auto& [key, entry] : index) {
        if (entry.count == 0) continue;
        std::fprintf(out, "%lu\t%lu", number++, entry.count);
        for (uint64_t i = 0; i < entry.count; ++i) {
            const uint64_t p = entry.positions[i];
            std::fprintf(out, "\t%lu[%s] :%s", p, GetPos(p, 1).c_str(),
                         GetString(p, static_cast<unsigned>(gMER_SIZE)).c_str());
        }
        std::fputc('\n', out);
    }
    std::fputs("Finished\n\n", out);
    if (std::fclose(out) != 0) std::perror("Could not write the index dump");
}
