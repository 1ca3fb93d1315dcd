#include "CompactIndex.h"

#include <limits>

bool CompactIndex::suits(const Vastrel& genome) {
    constexpr uint64_t kMost = std::numeric_limits<uint32_t>::max();
    return genome.hash_index.is_direct() && genome.size() <= kMost && genome.num_positions <= kMost;
}

void CompactIndex::clear() {
    slots_.clear();
    positions_.clear();
}

void CompactIndex::copy_slots(const KmerTable& table, const uint64_t* positions) {
    const HashLocation* wide = table.slots();
    const uint64_t n = table.slot_count();
    slots_.assign_uninitialised(n);
    Slot* const slots = slots_.data();
    for_slot_ranges(n, 64, [&](size_t, uint64_t from, uint64_t to) {
        for (uint64_t key = from; key < to; ++key) {
            const HashLocation& entry = wide[key];
            const uint64_t first = entry.count ? static_cast<uint64_t>(entry.positions - positions) : 0;
            slots[key] = Slot{static_cast<uint32_t>(first), static_cast<uint32_t>(entry.count)};
        }
    });
}

void CompactIndex::copy_positions(const uint64_t* positions, uint64_t count) {
    positions_.assign_uninitialised(count);
    uint32_t* const narrow = positions_.data();
    for_slot_ranges(count, 64, [&](size_t, uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) narrow[i] = static_cast<uint32_t>(positions[i]);
    });
}
