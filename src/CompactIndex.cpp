#include "CompactIndex.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "Check.h"

bool CompactIndex::suits(const Vastrel& genome) {
    constexpr uint64_t kMost = std::numeric_limits<uint32_t>::max();
    return genome.hash_index.is_direct() && genome.size() <= kMost && genome.num_positions <= kMost;
}

void CompactIndex::copy_slots(const KmerTable& table, const uint64_t* positions) {
    const HashLocation* wide = table.slots();
    const uint64_t n = table.slot_count();
    // Each range's keys start where the positions of the ranges before it end.
    std::vector<uint64_t> rangeStarts(slot_parts(n) + 1, 0);
    for_slot_ranges(n, 64, [&](size_t t, uint64_t from, uint64_t to) {
        uint64_t sum = 0;
        for (uint64_t key = from; key < to; ++key) sum += wide[key].count;
        rangeStarts[t + 1] = sum;
    });
    std::partial_sum(rangeStarts.begin(), rangeStarts.end(), rangeStarts.begin());
    firsts_.assign_uninitialised(n + 1);
    uint32_t* const firsts = firsts_.data();
    std::atomic<bool> inKeyOrder{true};
    for_slot_ranges(n, 64, [&](size_t t, uint64_t from, uint64_t to) {
        uint64_t at = rangeStarts[t];
        bool ordered = true;
        for (uint64_t key = from; key < to; ++key) {
            const HashLocation& entry = wide[key];
            firsts[key] = static_cast<uint32_t>(at);
            if (entry.count != 0) ordered = ordered && entry.positions == positions + at;
            at += entry.count;
        }
        if (!ordered) inKeyOrder = false;
    });
    if (!inKeyOrder) fail_check("positions grouped in key order", "src/CompactIndex", __LINE__, __PRETTY_FUNCTION__);
    firsts[n] = static_cast<uint32_t>(rangeStarts.back());
    keys_ = n;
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
