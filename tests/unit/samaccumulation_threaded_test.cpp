// brevane's thread team: the same SAM file gives the same pileup with one
// thread and with several, also across batch refills, and the weights add
// up to what the SAM file alone says.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "samprogs/SamAccumulation.h"
#include "samprogs_test_util.h"

// After the project headers: clang wants their declaration of the assertion
// report to come first.
#include <gtest/gtest.h>

namespace {

using samprogs_test::data_path;

struct Pileup {
    unsigned records = 0;
    std::vector<float> coverage;
    std::vector<std::vector<float>> bases;
};

Pileup accumulate(const std::string& sam, int threads, unsigned binSize) {
    samprogs_test::brevane_defaults();
    gSNP = 1;   // per-base arrays too
    gGEN_SIZE = binSize;
    auto genome = samprogs_test::load_genome(data_path("two_chrom.fa"));
    SamAccumulator accumulator(*genome, threads);
    Pileup p;
    p.records = accumulator.ReadAllSam(sam.c_str());
    const uint64_t bins = (genome->size() + binSize - 1) / binSize;
    p.coverage.assign(genome->coverage.get(), genome->coverage.get() + bins);
    for (auto& row : genome->base_counts) p.bases.emplace_back(row.get(), row.get() + bins);
    return p;
}

void expect_same(const Pileup& a, const Pileup& b) {
    ASSERT_EQ(a.records, b.records);
    ASSERT_EQ(a.coverage.size(), b.coverage.size());
    // Threads add in another order, so sums may differ in their last bits.
    for (size_t i = 0; i < a.coverage.size(); ++i) ASSERT_NEAR(a.coverage[i], b.coverage[i], 1e-5) << i;
    for (size_t r = 0; r < 5; ++r)
        for (size_t i = 0; i < a.bases[r].size(); ++i) ASSERT_NEAR(a.bases[r][i], b.bases[r][i], 1e-5) << r << " " << i;
}

// Coverage from the SAM text alone: each record's weight at every position
// its CIGAR covers, binned.
std::vector<double> oracle_coverage(const std::string& sam, unsigned binSize, size_t bins) {
    std::vector<double> coverage(bins, 0.0);
    std::ifstream in(sam);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, flag, chrom, pos, mapq, cigar;
        fields >> name >> flag >> chrom >> pos >> mapq >> cigar;
        uint64_t start = std::stoull(pos) - 1 + (chrom == "chr2" ? 1000 : 0);
        uint64_t span = cigar_reference_span(cigar);
        for (uint64_t p = start; p < start + span; ++p) coverage[p / binSize] += samprogs_test::oracle_weight(std::stoi(mapq));
    }
    return coverage;
}

TEST(SamAccumulationThreaded, OneAndFourThreadsGiveTheSamePileup) {
    const std::string sam = data_path("two_chrom.sam");
    for (unsigned bin : {1u, 8u}) {
        Pileup one = accumulate(sam, 1, bin);
        Pileup four = accumulate(sam, 4, bin);
        EXPECT_EQ(one.records, 62u);
        expect_same(one, four);
        std::vector<double> oracle = oracle_coverage(sam, bin, one.coverage.size());
        for (size_t i = 0; i < oracle.size(); ++i) ASSERT_NEAR(one.coverage[i], oracle[i], 1e-4) << i;
    }
}

TEST(SamAccumulationThreaded, ThreeRecordsWithOneAndFourThreads) {
    test_support::write_file("threaded_three.sam", [] {
        std::ifstream in(data_path("two_chrom.sam"));
        std::string text, line;
        for (int i = 0; i < 3 && std::getline(in, line); ++i) text += line + "\n";
        return text;
    }());
    Pileup one = accumulate("threaded_three.sam", 1, 8);
    Pileup four = accumulate("threaded_three.sam", 4, 8);
    EXPECT_EQ(one.records, 3u);
    expect_same(one, four);
}

TEST(SamAccumulationThreaded, ManyBatchesWithMoreThreadsThanWork) {
    // Two refills; the second batch is nearly empty, so most members only
    // skip empty slots, and the end flag must not stop anyone early.
    const auto reference = samprogs_test::read_fasta(data_path("two_chrom.fa"));
    const std::string one = samprogs_test::sam_line("s", "chr1", 5, 30, "4M", reference.at("chr1").substr(4, 4));
    std::string text;
    const size_t n = kBrevaneBatchSlots + 7;
    text.reserve(one.size() * n);
    for (size_t i = 0; i < n; ++i) text += one;
    test_support::write_file("threaded_many.sam", text);
    Pileup eight = accumulate("threaded_many.sam", 8, 8);
    EXPECT_EQ(eight.records, n);
    Pileup three = accumulate("threaded_many.sam", 3, 8);
    EXPECT_EQ(three.records, n);
    for (size_t i = 0; i < eight.coverage.size(); ++i)
        ASSERT_NEAR(eight.coverage[i], three.coverage[i], 1e-3 * std::max(1.0f, three.coverage[i])) << i;
}

}  // namespace
