// The k-mer index in the form the read search reads it: for a direct-address
// table of a genome below 2^32 bases, 32-bit positions grouped by key and a
// 32-bit first index per key.  Less than half the memory of the wide form,
// so more of it stays in the caches while the seeds of many reads are looked
// up.
#pragma once

#include <cstdint>

#include "Vastrel.h"

// The ascending positions of one key (count 0: none).  kReadable numbers
// from positions on may be read whatever the count: the index keeps room
// past its last list.
struct CompactList {
    static constexpr uint64_t kReadable = 8;
    const uint32_t* positions;
    uint64_t count;
};

class CompactIndex {
public:
    // Whether the index of genome can take this form.
    static bool suits(const Vastrel& genome);
    // The first half of the copy: every key's first index (keys emptied by
    // the repeat filter without positions).
    void copy_slots(const KmerTable& table, const uint64_t* positions);
    // The second half: takes the wide positions (count of them, each below
    // 2^32) and narrows them in place, so that no second array is needed;
    // the memory of the upper half goes back to the system.
    void take_positions(MallocArray<uint64_t> wide, uint64_t count);

    CompactList find(uint64_t key) const {
        if (key >= keys_) return CompactList{nullptr, 0};
        const uint32_t first = firsts_[key];
        return CompactList{positions_ + first, uint64_t{firsts_[key + 1] - first}};
    }
    // Starts loading the entry of key (a hint only).
    void prefetch(uint64_t key) const {
        if (key < keys_) __builtin_prefetch(&firsts_[key]);
    }

private:
    // Per key and one past the last: the index of the key's first position.
    // The keys' positions follow one another in key order, so a key's
    // count is where the next key's positions start less its own first:
    // 4 bytes a key.
    LargeArray<uint32_t> firsts_;
    uint64_t keys_ = 0;
    MallocArray<uint64_t> storage_;     // the wide positions' block, which now holds ...
    const uint32_t* positions_ = nullptr;   // ... every position, grouped by key, as 32-bit numbers
};
