// Work split into parts that run at once, one thread each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

// Threads the run's work outside the mapping (building the index,
// counting a read file) may use: gNUM_THREADS, at least 1 and at most 16.
size_t most_threads();

// Threads for `parts` pieces of such work: one per piece, at least 1, at
// most most_threads().
inline size_t build_threads(uint64_t parts) {
    return static_cast<size_t>(std::clamp<uint64_t>(parts, 1, most_threads()));
}

namespace thread_parts {
// Runs call(context, t) for t = 0 .. parts - 1, part 0 on the calling thread
// and the others on threads kept from run to run (starting threads anew
// cost about 40 microseconds each); false, with nothing run, when those
// threads are busy with another caller's parts.
bool run_on_kept_threads(size_t parts, void (*call)(void*, size_t), void* context);
}  // namespace thread_parts

// Runs work(t) for t = 0 .. parts - 1: part 0 on the calling thread, the
// others on other threads; a part that no other thread takes runs on the
// calling thread after its own.  Returns when every part is done.
template <typename F>
void run_parts(size_t parts, F&& work) {
    if (parts <= 1) {
        work(size_t{0});
        return;
    }
    using Work = std::remove_reference_t<F>;
    const auto call = [](void* context, size_t t) { (*static_cast<Work*>(context))(t); };
    if (thread_parts::run_on_kept_threads(parts, call, const_cast<void*>(static_cast<const void*>(&work)))) return;
    // The kept threads are busy (a run within a run, or at once from
    // another thread): threads of this run's own.
    std::vector<std::thread> team;
    std::vector<size_t> left;
    for (size_t t = 1; t < parts; ++t) {
        try {
            team.emplace_back(work, t);
        } catch (const std::system_error&) {
            left.push_back(t);
        }
    }
    work(size_t{0});
    for (size_t t : left) work(t);
    for (std::thread& thread : team) thread.join();
}

// Splits [0, n) into up to `parts` ranges whose bounds are multiples of
// `align` and runs work(t, from, to) for range t, as run_parts does.
template <typename F>
void run_ranges(size_t parts, uint64_t n, uint64_t align, F&& work) {
    const uint64_t units = (n + align - 1) / align;
    parts = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(parts, units)));
    const auto bound = [&](size_t t) { return std::min<uint64_t>(n, units * t / parts * align); };
    run_parts(parts, [&](size_t t) { work(t, bound(t), bound(t + 1)); });
}
