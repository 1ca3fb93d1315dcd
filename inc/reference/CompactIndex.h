// The k-mer index in the form the read search reads it, for a genome below
// 2^32 bases: 32-bit positions grouped by key in ascending key order, and
// a prefix table over the top bits of the key.
//
// When 4^k slots are few next to the positions, the prefix table has a
// slot per key that holds the index of the key's first position (the
// direct form).  Otherwise its slots index a key array: per key with
// positions the key bits below the prefix and the index of its first
// position, the keys of one slot side by side (one or two on average), so
// a lookup reads the prefix slot, one line of keys and the positions, and
// never searches a long run.  Keys emptied by the repeat filter have no
// positions and are only counted.
#pragma once

#include <cstdint>
#include <functional>

#include "reference/Vastrel.h"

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
    // Whether a genome of `bases` bases (its size) with `positions` indexed
    // positions can.
    static bool fits(uint64_t bases, uint64_t positions);

    // Whether an index of k-mer size k and `positions` positions takes the
    // direct form.
    static bool slot_per_key(int k, uint64_t positions);
    // Makes room for an index of k-mer size k with at most `keys` keys
    // that have positions and `positions` positions; allocates the
    // positions too unless they are adopted afterwards.
    void shape(int k, uint64_t keys, uint64_t positions, bool allocatePositions = true);
    // Keys with positions the index has room for.
    uint64_t key_capacity() const { return key_capacity_; }
    // Room for the positions, kReadable numbers past the last included.
    uint32_t* positions() { return own_.data(); }
    // Takes a block of 32-bit positions as the index's own (`positions`
    // many, room for kReadable more).
    void adopt_positions(LargeArray<uint32_t> block, uint64_t positions);
    // In the direct form, the prefix slots (one per key) to fill without a
    // Filler; otherwise null.
    uint32_t* direct_slots() { return direct() && slots_ != 0 ? prefix_.data() : nullptr; }
    // Top key bits that select a prefix slot, and how many keys a slot
    // covers in the direct form (1) or key array form (2^(2k - bits)).
    unsigned prefix_bits() const { return prefix_bits_; }

    // Fills the prefix slots [from, to) and their keys: add() the keys
    // whose slot lies there in ascending order, then finish().  Fillers of
    // disjoint slot ranges may run at once.
    class Filler {
    public:
        // firstKey: index in the key array of the first key added.
        Filler(CompactIndex& index, uint64_t from, uint64_t firstKey);
        // key's positions start at positions()[first].
        void add(uint64_t key, uint64_t first);
        // end: where the positions of the range's last key end.
        void finish(uint64_t to, uint64_t end);
        // Keys added so far.
        uint64_t added() const { return next_key_ - first_key_; }

    private:
        void fill_slots_to(uint64_t slot, uint64_t start);
        CompactIndex& index_;
        uint64_t next_slot_;
        uint64_t first_key_;
        uint64_t next_key_;
    };
    // Slots in the prefix table (not counting its last, closing one).
    uint64_t slot_count() const { return slots_; }
    // Closes the table after every slot is filled with `keys` keys that
    // have positions; keyTotal: the keys counted, those emptied by the
    // repeat filter included.
    void seal(uint64_t keys, uint64_t keyTotal);

    // The keys counted (emptied ones included), the positions held.
    uint64_t key_total() const { return key_total_; }
    uint64_t position_count() const { return positions_count_; }
    int mer_size() const { return k_; }
    const uint32_t* position_data() const { return positions_; }

    CompactList find(uint64_t key) const {
        if (direct()) {
            if (key >= slots_) return CompactList{nullptr, 0};
            const uint32_t first = prefix_[key];
            return CompactList{positions_ + first, uint64_t{prefix_[key + 1] - first}};
        }
        const uint64_t slot = key >> low_bits_;
        if (slot >= slots_) return CompactList{nullptr, 0};
        const uint64_t low = key & low_mask_;
        for (uint32_t i = prefix_[slot], end = prefix_[slot + 1]; i < end; ++i) {
            const uint64_t here = low_at(i);
            if (here < low) continue;
            if (here > low) break;
            const uint32_t first = keys_[i].first;
            return CompactList{positions_ + first, uint64_t{keys_[i + 1].first - first}};
        }
        return CompactList{nullptr, 0};
    }
    // Starts loading what a find of key reads first (a hint only).
    void prefetch(uint64_t key) const {
        const uint64_t slot = key >> low_bits_;
        if (slot < slots_) __builtin_prefetch(&prefix_[slot]);
    }
    // Calls f(key, list) for every key with positions, in ascending order.
    void for_each_key(const std::function<void(uint64_t, const CompactList&)>& f) const;

    // The first half of a copy of a wide index: every key's first index
    // (keys emptied by the repeat filter without positions).
    void copy_keys(const KmerTable& table, const uint64_t* positions, int k, uint64_t positionCount);
    // The second half: takes the wide positions (count of them, each below
    // 2^32) and narrows them in place, so that no second array is needed;
    // the memory of the upper half goes back to the system.
    void take_positions(MallocArray<uint64_t> wide, uint64_t count);

private:
    // Per key with positions in the key array form: its bits below the
    // prefix (the lowest 32) and the index of its first position.  One
    // past the last key closes the array.
    struct Key {
        uint32_t low;
        uint32_t first;
    };
    bool direct() const { return low_bits_ == 0; }
    uint64_t low_at(uint32_t i) const {
        const uint64_t low = keys_[i].low;
        return high_.empty() ? low : low | uint64_t{high_[i]} << 32;
    }

    int k_ = 0;
    unsigned prefix_bits_ = 0;
    unsigned low_bits_ = 0;   // key bits below the prefix: 0 in the direct form
    uint64_t low_mask_ = 0;
    uint64_t slots_ = 0;
    // Per prefix slot and one past the last: the index of its first
    // position (direct form) or of its first key.  A slot's count is where
    // the next slot's start less its own.
    LargeArray<uint32_t> prefix_;
    LargeArray<Key> keys_;
    LargeArray<uint32_t> high_;   // key bits 32 and up below the prefix, for long k-mers
    uint64_t key_capacity_ = 0;
    uint64_t key_total_ = 0;
    uint64_t positions_count_ = 0;
    LargeArray<uint32_t> own_;          // positions built or read as 32-bit numbers, or ...
    MallocArray<uint64_t> storage_;     // ... the wide positions' block, narrowed in place
    const uint32_t* positions_ = nullptr;
};
