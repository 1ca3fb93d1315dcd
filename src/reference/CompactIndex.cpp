#include "reference/CompactIndex.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "settings/Check.h"

bool CompactIndex::fits(uint64_t bases, uint64_t positions) {
    constexpr uint64_t kMost = std::numeric_limits<uint32_t>::max();
    return bases <= kMost && positions <= kMost;
}

bool CompactIndex::suits(const Vastrel& genome) { return fits(genome.size(), genome.num_positions); }

namespace {

// Prefix bits of the key array form: one or two keys a slot, never fewer
// bits than the build's buckets have (kLeastPrefixBits).
constexpr unsigned kLeastPrefixBits = 16;
unsigned key_array_prefix_bits(int k, uint64_t keys) {
    const unsigned wanted = static_cast<unsigned>(std::bit_width(keys | 1)) - 1;
    return std::clamp(wanted, kLeastPrefixBits, static_cast<unsigned>(2 * k) - 1);
}

}   // namespace

// A prefix slot per key while 4^k slots cost no more than the positions.
bool CompactIndex::slot_per_key(int k, uint64_t positions) {
    return 2 * k <= 20 || (k <= 16 && (uint64_t{1} << (2 * k)) <= 2 * positions);
}

void CompactIndex::shape(int k, uint64_t keys, uint64_t positions, bool allocatePositions) {
    k_ = k;
    prefix_bits_ = slot_per_key(k, positions) ? static_cast<unsigned>(2 * k) : key_array_prefix_bits(k, keys);
    low_bits_ = static_cast<unsigned>(2 * k) - prefix_bits_;
    low_mask_ = low_bits_ == 0 ? 0 : ~uint64_t{0} >> (64 - low_bits_);
    slots_ = uint64_t{1} << prefix_bits_;
    prefix_.assign_uninitialised(slots_ + 1);
    // The direct form has a slot for every key.
    key_capacity_ = direct() ? ~uint64_t{0} : keys;
    if (direct()) {
        keys_.clear();
        high_.clear();
    } else {
        keys_.assign_uninitialised(keys + 1);
        if (low_bits_ > 32) high_.assign_uninitialised(keys + 1);
        else high_.clear();
    }
    positions_count_ = positions;
    storage_.reset();
    if (allocatePositions) {
        own_.assign_uninitialised(positions + CompactList::kReadable);
        positions_ = own_.data();
    }
}

void CompactIndex::adopt_positions(LargeArray<uint32_t> block, uint64_t positions) {
    positions_count_ = positions;
    own_ = std::move(block);
    storage_.reset();
    positions_ = own_.data();
}

CompactIndex::Filler::Filler(CompactIndex& index, uint64_t from, uint64_t firstKey)
    : index_(index), next_slot_(from), first_key_(firstKey), next_key_(firstKey) {}

void CompactIndex::Filler::fill_slots_to(uint64_t slot, uint64_t start) {
    uint32_t* const prefix = index_.prefix_.data();
    for (; next_slot_ < slot; ++next_slot_) prefix[next_slot_] = static_cast<uint32_t>(start);
}

void CompactIndex::Filler::add(uint64_t key, uint64_t first) {
    if (index_.direct()) {
        fill_slots_to(key + 1, first);
        ++next_key_;
        return;
    }
    fill_slots_to((key >> index_.low_bits_) + 1, next_key_);
    const uint64_t low = key & index_.low_mask_;
    index_.keys_[next_key_] = Key{static_cast<uint32_t>(low), static_cast<uint32_t>(first)};
    if (!index_.high_.empty()) index_.high_[next_key_] = static_cast<uint32_t>(low >> 32);
    ++next_key_;
}

void CompactIndex::Filler::finish(uint64_t to, uint64_t end) { fill_slots_to(to, index_.direct() ? end : next_key_); }

void CompactIndex::seal(uint64_t keys, uint64_t keyTotal) {
    prefix_[slots_] = static_cast<uint32_t>(direct() ? positions_count_ : keys);
    if (!direct()) keys_[keys].first = static_cast<uint32_t>(positions_count_);
    key_total_ = keyTotal;
}

void CompactIndex::for_each_key(const std::function<void(uint64_t, const CompactList&)>& f) const {
    for (uint64_t slot = 0; slot < slots_; ++slot) {
        if (direct()) {
            const uint32_t first = prefix_[slot];
            const uint64_t count = prefix_[slot + 1] - first;
            if (count != 0) f(slot, CompactList{positions_ + first, count});
            continue;
        }
        for (uint32_t i = prefix_[slot]; i < prefix_[slot + 1]; ++i) {
            const uint32_t first = keys_[i].first;
            f(slot << low_bits_ | low_at(i), CompactList{positions_ + first, uint64_t{keys_[i + 1].first - first}});
        }
    }
}

void CompactIndex::copy_keys(const KmerTable& table, const uint64_t* positions, int k, uint64_t positionCount) {
    uint64_t keys = 0;
    table.for_each([&](uint64_t, const HashLocation& entry) { keys += entry.count != 0; });
    shape(k, keys, positionCount, false);
    Filler filler(*this, 0, 0);
    uint64_t at = 0;
    bool inKeyOrder = true;
    table.for_each([&](uint64_t key, const HashLocation& entry) {
        if (entry.count == 0) return;
        inKeyOrder = inKeyOrder && entry.positions == positions + at;
        filler.add(key, at);
        at += entry.count;
    });
    if (!inKeyOrder || at != positionCount)
        fail_check("positions grouped in key order", "src/CompactIndex", __LINE__, __PRETTY_FUNCTION__);
    filler.finish(slots_, at);
    seal(keys, table.size());
}

// The wide block holds kPositionSlack 64-bit numbers past its last position:
// narrowed, that leaves room for more than a last list's kReadable numbers.
static_assert(8 * kPositionSlack >= 4 * CompactList::kReadable);

void CompactIndex::take_positions(MallocArray<uint64_t> wide, uint64_t count) {
    unsigned char* const bytes = reinterpret_cast<unsigned char*>(wide.get());
    // Position i's 32-bit number takes bytes 4i, where the 64-bit numbers
    // of positions i/2 .. lay.  In ascending blocks, each no longer than
    // the positions before it, a block's targets lie below its sources
    // (4(f + n) <= 8f), in bytes all read by then: it is narrowed in place,
    // in ranges on several threads.  The first block has nothing before it
    // and goes through a buffer.
    // Narrows n 64-bit numbers at source to 32-bit ones at target.
    const auto narrow = [](const unsigned char* source, unsigned char* target, uint64_t n) {
        for_slot_ranges(n, 64, [&](size_t, uint64_t a, uint64_t b) {
            for (uint64_t i = a; i < b; ++i) {
                uint64_t position;
                std::memcpy(&position, source + 8 * i, sizeof position);
                const uint32_t narrowed = static_cast<uint32_t>(position);
                std::memcpy(target + 4 * i, &narrowed, sizeof narrowed);
            }
        });
    };
    const uint64_t first = std::min<uint64_t>(count, uint64_t{1} << 20);
    std::vector<uint32_t> buffer(static_cast<size_t>(first));
    narrow(bytes, reinterpret_cast<unsigned char*>(buffer.data()), first);
    for_slot_ranges(first, 64, [&](size_t, uint64_t a, uint64_t b) {
        // An empty index has an empty range, and no buffer to copy from.
        if (b > a) std::memcpy(bytes + 4 * a, buffer.data() + a, 4 * (b - a));
    });
    for (uint64_t from = first; from < count;) {
        const uint64_t n = std::min(from, count - from);
        narrow(bytes + 8 * from, bytes + 4 * from, n);
        from += n;
    }
    // The upper half's whole pages are not needed any more.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t unused = (reinterpret_cast<uintptr_t>(bytes + 4 * count) + page - 1) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(bytes + 8 * count) / page * page;
    if (page > 0 && unused < end) madvise(reinterpret_cast<void*>(unused), end - unused, MADV_DONTNEED);
    storage_ = std::move(wide);
    positions_ = reinterpret_cast<const uint32_t*>(bytes);
}
