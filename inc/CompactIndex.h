// The k-mer index in the form the read search reads it: for a direct-address
// table of a genome below 2^32 bases, 32-bit positions grouped by key and a
// 32-bit first index and count per key.  Half the memory of the wide form,
// so more of it stays in the caches while the seeds of many reads are looked
// up.
#pragma once

#include <cstdint>

#include "Vastrel.h"

// The ascending positions of one key (count 0: none).
struct CompactList {
    const uint32_t* positions;
    uint64_t count;
};

class CompactIndex {
public:
    // Whether the index of genome can take this form.
    static bool suits(const Vastrel& genome);
    // The first half of the copy: every key's first index and count (keys
    // emptied by the repeat filter without positions).
    void copy_slots(const KmerTable& table, const uint64_t* positions);
    // The second half: takes the wide positions (count of them, each below
    // 2^32) and narrows them in place, so that no second array is needed;
    // the memory of the upper half goes back to the system.
    void take_positions(MallocArray<uint64_t> wide, uint64_t count);

    CompactList find(uint64_t key) const {
        if (key >= slots_.size()) return CompactList{nullptr, 0};
        const Slot slot = slots_[key];
        return CompactList{positions_ + slot.first, slot.count};
    }
    // Starts loading the slot of key (a hint only).
    void prefetch(uint64_t key) const {
        if (key < slots_.size()) __builtin_prefetch(&slots_[key]);
    }

private:
    struct Slot {
        uint32_t first;   // index of the key's first position
        uint32_t count;
    };
    LargeArray<Slot> slots_;            // per key
    MallocArray<uint64_t> storage_;     // the wide positions' block, which now holds ...
    const uint32_t* positions_ = nullptr;   // ... every position, grouped by key, as 32-bit numbers
};
