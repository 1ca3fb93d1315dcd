// The k-mer index's key table (see Vastrel.h).
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "reference/Vastrel.h"
#include "settings/ThreadParts.h"

namespace {

// Largest k-mer size that may get a direct-address table (4^14 slots).
constexpr int kDirectMaxK = 14;
// A direct table of up to this many slots is always fine (k <= 10: 16 MiB).
constexpr uint64_t kDirectAlways = uint64_t{1} << 20;
// Top key bits the sorted form's prefix table resolves at most.
constexpr unsigned kPrefixBitsMax = 22;

uint64_t slots_for(int k) { return uint64_t{1} << (2 * k); }

}   // namespace

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Zeroes the block, whole huge pages spread over build_threads: the first
// writes of new memory cost the system's page clearing, which runs in
// parallel that way.
void zero_in_parallel(void* block, size_t bytes) {
    char* const base = static_cast<char*>(block);
    const size_t pages = (bytes + kHugePage - 1) / kHugePage;
    std::atomic<size_t> next{0};
    run_parts(build_threads(pages), [&](size_t) {
        for (size_t page = next++; page < pages; page = next++) {
            const size_t from = page * kHugePage;
            std::memset(base + from, 0, std::min(kHugePage, bytes - from));
        }
    });
}

}   // namespace

void* allocate_large(size_t bytes, bool zeroed) {
    if (bytes < kHugePage) {
        void* block = zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, rounded) != 0) throw std::bad_alloc();
    madvise(block, rounded, MADV_HUGEPAGE);
    // Also when no zeroes are asked for: the pages are made now, in parallel.
    zero_in_parallel(block, rounded);
    return block;
}

KmerTable::KmerTable() = default;
KmerTable::~KmerTable() = default;

bool KmerTable::direct_suits(int k, uint64_t positions) {
    if (k < 1 || k > kDirectMaxK) return false;
    const uint64_t slots = slots_for(k);
    // The slots cost 16 bytes each; beyond k = 10 they must stay well below
    // the 8 bytes per position of the position array.
    return slots <= kDirectAlways || slots <= positions / 4;
}

void KmerTable::clear() {
    direct_.clear();
    std::vector<uint64_t>().swap(seen_);
    std::vector<uint64_t>().swap(keys_);
    std::vector<HashLocation>().swap(entries_);
    std::vector<uint32_t>().swap(prefix_);
    prefix_shift_ = 0;
    extra_.clear();
    key_count_ = 0;
}

void KmerTable::start_direct(int k) {
    clear();
    const uint64_t slots = slots_for(k);
    direct_.assign_zeroed(slots);   // every slot (null, 0)
    seen_.assign((slots + 63) / 64, 0);
}

void KmerTable::seal_direct() {
    const uint64_t n = direct_.size();
    std::vector<uint64_t> found(slot_parts(n), 0);
    for_slot_ranges(n, 64, [&](size_t t, uint64_t from, uint64_t to) {
        uint64_t keys = 0;
        for (uint64_t key = from; key < to; ++key) {
            uint64_t& word = seen_[key >> 6];
            const uint64_t bit = uint64_t{1} << (key & 63);
            if (direct_[key].count != 0 && !(word & bit)) {
                word |= bit;
                ++keys;
            }
        }
        found[t] = keys;
    });
    for (const uint64_t keys : found) key_count_ += keys;
}

void KmerTable::assign(std::vector<uint64_t> keys, std::vector<HashLocation> entries, int k, uint64_t positions) {
    clear();
    const bool direct = direct_suits(k, positions) && (keys.empty() || keys.back() < slots_for(k));
    if (direct) {
        start_direct(k);
        for (size_t i = 0; i < keys.size(); ++i) {
            direct_[keys[i]] = entries[i];
            mark_seen(keys[i]);
        }
        return;
    }
    keys_ = std::move(keys);
    entries_ = std::move(entries);
    key_count_ = keys_.size();
    if (keys_.empty()) return;
    // Prefix table over the top bits of the keys: bucket b holds the keys
    // whose value shifted right by prefix_shift_ is b.
    const unsigned width = static_cast<unsigned>(std::bit_width(keys_.back()));
    const unsigned wanted = static_cast<unsigned>(std::bit_width(keys_.size())) + 1;
    const unsigned bits = std::min({width, wanted, kPrefixBitsMax});
    prefix_shift_ = width - bits;
    const uint64_t buckets = uint64_t{1} << bits;
    prefix_.assign(buckets + 1, 0);
    size_t i = 0;
    for (uint64_t b = 0; b <= buckets; ++b) {
        while (i < keys_.size() && (keys_[i] >> prefix_shift_) < b) ++i;
        prefix_[b] = static_cast<uint32_t>(i);
    }
}

const HashLocation* KmerTable::find_sorted(uint64_t key) const {
    const uint64_t bucket = key >> prefix_shift_;
    if (bucket + 1 >= prefix_.size()) return nullptr;
    const auto first = keys_.begin() + prefix_[bucket];
    const auto last = keys_.begin() + prefix_[bucket + 1];
    const auto it = std::lower_bound(first, last, key);
    if (it == last || *it != key) return nullptr;
    return &entries_[static_cast<size_t>(it - keys_.begin())];
}

const HashLocation* KmerTable::find_other(uint64_t key) const {
    if (!direct_.empty()) {
        if (key < direct_.size()) {
            const HashLocation& entry = direct_[key];
            if (entry.count != 0 || seen(key)) return &entry;
        }
    } else if (!keys_.empty()) {
        if (const HashLocation* entry = find_sorted(key)) return entry;
    }
    if (!extra_.empty()) {
        const auto it = extra_.find(key);
        if (it != extra_.end()) return &it->second;
    }
    return nullptr;
}

HashLocation& KmerTable::emplace(uint64_t key) {
    if (HashLocation* entry = find(key)) return *entry;
    if (!direct_.empty() && key < direct_.size()) {
        mark_seen(key);
        return direct_[key];
    }
    ++key_count_;
    return extra_.emplace(key, HashLocation{nullptr, 0}).first->second;
}

template <typename Table, typename F>
void KmerTable::walk(Table& table, F&& f) {
    auto extra = table.extra_.begin();
    const auto extra_end = table.extra_.end();
    auto extra_below = [&](uint64_t key) {
        for (; extra != extra_end && extra->first < key; ++extra) f(extra->first, extra->second);
    };
    if (!table.direct_.empty()) {
        for (uint64_t w = 0; w < table.seen_.size(); ++w) {
            for (uint64_t bits = table.seen_[w]; bits != 0; bits &= bits - 1) {
                const uint64_t key = w * 64 + static_cast<uint64_t>(std::countr_zero(bits));
                extra_below(key);
                f(key, table.direct_[key]);
            }
        }
    } else {
        for (size_t i = 0; i < table.keys_.size(); ++i) {
            extra_below(table.keys_[i]);
            f(table.keys_[i], table.entries_[i]);
        }
    }
    for (; extra != extra_end; ++extra) f(extra->first, extra->second);
}

void KmerTable::for_each(const std::function<void(uint64_t, const HashLocation&)>& f) const { walk(*this, f); }

void KmerTable::for_each_entry(const std::function<void(uint64_t, HashLocation&)>& f) { walk(*this, f); }
