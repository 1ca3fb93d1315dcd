// Work split into parts: every part runs exactly once and its results are
// seen when run_parts returns, run after run on the threads kept between
// runs, within a part, from two threads at once, and when part 0 throws.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "settings/ThreadParts.h"

namespace {

// Runs parts parts, each adding its index + 1 to its own cell; true when
// every cell holds it afterwards.
bool every_part_once(size_t parts) {
    std::vector<size_t> cells(parts, 0);
    run_parts(parts, [&](size_t t) { cells[t] += t + 1; });
    for (size_t t = 0; t < parts; ++t)
        if (cells[t] != t + 1) return false;
    return true;
}

TEST(RunParts, EveryPartOnceRunAfterRun) {
    for (size_t round = 0; round < 300; ++round) ASSERT_TRUE(every_part_once(1 + round % 17)) << round;
    // No parts: part 0 still runs, as it always has.
    int calls = 0;
    run_parts(0, [&](size_t) { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(RunParts, WithinAPartAndFromTwoThreads) {
    std::atomic<size_t> inner{0};
    run_parts(4, [&](size_t) { run_parts(3, [&](size_t) { ++inner; }); });
    EXPECT_EQ(inner.load(), 12u);

    std::atomic<bool> ok{true};
    std::vector<std::thread> callers;
    for (int c = 0; c < 2; ++c)
        callers.emplace_back([&] {
            for (size_t round = 0; round < 100; ++round)
                if (!every_part_once(2 + round % 7)) ok = false;
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_TRUE(ok.load());
}

TEST(RunParts, PartZeroThrowingWaitsForTheOthers) {
    std::vector<int> cells(8, 0);
    EXPECT_THROW(run_parts(8,
                           [&](size_t t) {
                               if (t == 0) throw std::runtime_error("part 0");
                               cells[t] = 1;
                           }),
                 std::runtime_error);
    for (size_t t = 1; t < cells.size(); ++t) EXPECT_EQ(cells[t], 1) << t;
    EXPECT_TRUE(every_part_once(8));   // and the kept threads still serve
}

}  // namespace
