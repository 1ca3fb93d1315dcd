// Several workers run both passes on their own slots at once: every read's
// line reaches the SAM text once, and pileup mode adds every alignment into
// the genome under the genome lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SearchTestGenome.h"

namespace {

using search_test::random_bases;
using test_support::certain_read;

constexpr int kWorkers = 4;
constexpr int kReadsPerWorker = 60;

struct Reads {
    std::string chr;
    std::vector<std::string> bases;   // per worker, kReadsPerWorker each
};

Reads make_reads() {
    Reads r;
    r.chr = random_bases(3000, 71);
    for (int i = 0; i < kWorkers * kReadsPerWorker; ++i) {
        const std::string piece = r.chr.substr((i * 37) % 2900, 50);
        r.bases.push_back(i % 2 ? reverse_comp(piece) : piece);
    }
    return r;
}

// Worker t maps its reads in its own slots; worker 0 also writes the queue.
void run_workers(Vastrel& genome, const Reads& reads, std::ostream& out) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; ++t) {
        threads.emplace_back([&, t] {
            WorkerScratch work;
            uint32_t matched = 0, unmatched = 0;
            const uint32_t first = t * kSlotsPerWorker;
            for (int i = 0; i < kReadsPerWorker; ++i) {
                const int n = t * kReadsPerWorker + i;
                std::string name = "r";
                name += std::to_string(n);
                gReadArray[first + i] = std::make_unique<Read>(certain_read(reads.bases[n], name));
            }
            std::vector<std::string> texts(kReadsPerWorker);
            for (int i = 0; i < kReadsPerWorker; ++i) {
                texts[i] = read_text(*gReadArray[first + i]);
                set_top_matches(genome, first + i, texts[i], unmatched, matched, work);
            }
            for (int i = 0; i < kReadsPerWorker; ++i) {
                create_match_output(genome, first + i, texts[i], work);
                gReadArray[first + i].reset();
                if (t == 0 && i % 10 == 0) single_write_cond_wait(out);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    single_write_cond_wait(out);
}

TEST(ThreadedWorkers, EveryReadIsWrittenOnce) {
    search_test::aligner_settings();
    gNUM_THREADS = kWorkers;
    alloc_nReads();
    const Reads reads = make_reads();
    search_test::AlignerGenome built(">c\n" + reads.chr + "\n", "threaded_genome.fa");
    std::ostringstream out;
    run_workers(*built, reads, out);

    const auto lines = search_test::lines(out.str());
    std::vector<std::string> names;
    for (const std::string& line : lines) names.push_back(search_test::fields(line)[0]);
    // Every read once: its window is unique.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(names.size(), static_cast<size_t>(kWorkers * kReadsPerWorker));
}

TEST(ThreadedWorkers, PileupAddsEveryAlignmentOnce) {
    search_test::aligner_settings();
    gNUM_THREADS = kWorkers;
    gGEN_SIZE = 1;
    alloc_nReads();
    const Reads reads = make_reads();
    search_test::AlignerGenome built(">c\n" + reads.chr + "\n", "threaded_pileup_genome.fa");
    gSAM2ZRP = true;
    std::ostringstream out;
    run_workers(*built, reads, out);
    EXPECT_TRUE(out.str().empty());

    // Each read is exact and unique: weight 1 on each of its 50 positions.
    std::vector<float> expected(reads.chr.size(), 0);
    for (int i = 0; i < kWorkers * kReadsPerWorker; ++i)
        for (int k = 0; k < 50; ++k) expected[(i * 37) % 2900 + k] += 1;
    for (size_t p = 0; p < reads.chr.size(); ++p) ASSERT_EQ((*built).coverage[p], expected[p]) << p;
}

}  // namespace
