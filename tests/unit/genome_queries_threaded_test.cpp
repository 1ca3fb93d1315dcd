// Queries from many threads at once, and additions under the genome lock,
// as the aligner's workers and brevane's threads make them.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

#include "genome_test_util.h"

namespace {

TEST(GenomeThreads, ConcurrentQueriesAndLockedAdditions) {
    genome_test::index_defaults();
    // With one base per bin, the sum over all positions at the end counts each addition once; a
    // wider bin would be counted for each of its positions.
    gGEN_SIZE = 1;
    genome_test::Scratch dir;
    std::string bases;
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) bases += "ACGT"[rng() % 4];
    auto genome = genome_test::build_indexed(
        dir.write("g.fa", ">a\n" + bases.substr(0, 12000) + "\n>b\n" + bases.substr(12000) + "\n"));
    const std::string expected = genome_test::genome_text(*genome);
    const Genome& shared = *genome;
    constexpr int kThreads = 4, kRounds = 2000;
    std::vector<std::thread> workers;
    // Each worker counts in its own element, so no lock is needed, and the main thread checks the
    // counts after the join.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 local(t);
            for (int i = 0; i < kRounds; ++i) {
                // At most 19989, so ten letters always fit in the 20000 bases.
                const uint64_t p = local() % 19990;
                const std::string text = shared.GetString(p, 10);
                // An empty text is accepted because the stretch may cross from a into b at 12000.
                if (!text.empty() && text != expected.substr(p, 10)) ++failures[t];
                // Starts 11991 to 11999 cross the border, and their ten letters need not be in the
                // index.
                const bool in_one_record = p + 10 <= 12000 || p >= 12000;
                const HashLocation* hit = shared.GetMatches(expected.substr(p, 10));
                if (in_one_record && (hit == nullptr || hit->count == 0)) ++failures[t];
                if (shared.GetAbsolutePosition("b", 5) != 12005) ++failures[t];
                // An addition reads, adds and writes back, so two at once could lose one and the
                // total would fall short of 4 * 2000 = 8000.
                std::lock_guard<std::mutex> hold(lock);
                genome->AddScore(p, 1.0f);
            }
        });
    }
    for (auto& w : workers) w.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0);
    double total = 0;
    for (uint64_t p = 0; p < 20000; ++p) total += genome->GetScore(p);
    EXPECT_EQ(total, kThreads * kRounds);
}

}  // namespace
