// Candidate scorers in pileup mode: the alignment walked along the genome,
// every column but a read insertion taking one position, weighted by the
// search exp(score) over the read's denominator.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SearchTestGenome.h"

namespace {

using test_support::certain_read;

class Pileup : public ::testing::Test {
protected:
    void SetUp() override {
        search_test::aligner_settings();
        gSNP = 1;        // per-base arrays
        gGEN_SIZE = 1;   // one coverage bin per position
        built = std::make_unique<search_test::AlignerGenome>(">c\n" + search_test::random_bases(100, 61) + "\n",
                                                             "pileup_genome.fa");
        (**built).make_extra_arrays();
        gSAM2ZRP = true;
    }

    // Scores a candidate of window text at genome position 10 (its own
    // strand 0) and, when asked, at 40 on the other strand.
    void pile(const std::string& read, const std::string& window, bool otherStrandToo, double logScore,
              const ExpScoreSum& denominator) {
        NormalScoredSeq c(window, logScore, 10, false, 0, false, false);
        if (otherStrandToo) c.positions.insert({40, 1});
        c.score(denominator, **built, 0, certain_read(read), seen, total, lock, work);
        alignment = c.cigar;
    }

    float coverage(uint64_t p) const { return (**built).coverage[p]; }
    float evidence(uint64_t p, int row) const { return (**built).base_counts[row][p]; }

    // The evidence rows written at positions first.. (one row each), and
    // that nothing was written just after them.
    void expect_walk(uint64_t first, std::vector<int> rows, float weight) {
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_FLOAT_EQ(coverage(first + i), weight) << first + i;
            for (int r = 0; r < 5; ++r)
                EXPECT_FLOAT_EQ(evidence(first + i, r), r == rows[i] ? weight : 0.0f) << first + i << " row " << r;
        }
        EXPECT_EQ(coverage(first + rows.size()), 0.0f);
        EXPECT_EQ(coverage(first - 1), 0.0f);
    }

    std::unique_ptr<search_test::AlignerGenome> built;
    ScorerWorkspace work;
    SeenPositions seen;
    ExpScoreSum total;
    std::string alignment;
};

TEST_F(Pileup, DeletionTakesAPositionWithCodeFour) {
    // Alignment string ac-g.
    pile("acg", "actg", true, 0.0, ExpScoreSum::of_value(2.0));
    EXPECT_EQ(alignment, "2M1D1M");
    expect_walk(10, {0, 1, 4, 2}, 0.5f);
    expect_walk(40, {1, 4, 2, 3}, 0.5f);   // c-gt on the other strand
    EXPECT_EQ(seen.size(), 0u);
    EXPECT_EQ(total.value(), 0.0);
}

TEST_F(Pileup, InsertionTakesNoPosition) {
    // Alignment string aicg.
    pile("atcg", "acg", true, 0.0, ExpScoreSum::of_value(2.0));
    EXPECT_EQ(alignment, "1M1I2M");
    expect_walk(10, {0, 1, 2}, 0.5f);
    expect_walk(40, {1, 2, 3}, 0.5f);   // cgnt, the mirrored insertion skipped
}

TEST_F(Pileup, RecordWeightWithADenominatorOfOne) {
    const double w = 1 - std::pow(10.0, (3 + 2) / -10.0);   // MAPQ 3
    pile("acgt", "acgt", false, std::log(w), ExpScoreSum::of_value(1.0));
    expect_walk(10, {0, 1, 2, 3}, static_cast<float>(std::exp(std::log(w)) / 1.0));
}

TEST_F(Pileup, WeightOfAnOverflowingReadStaysFinite) {
    ExpScoreSum denominator;
    denominator.add(800.0);
    denominator.add(800.0);
    pile("acgt", "acgt", false, 800.0, denominator);
    expect_walk(10, {0, 1, 2, 3}, 0.5f);
}

}  // namespace
