// Pair-HMM posterior profile of a read against reference text.
#include <gtest/gtest.h>

#include <string>

#include "kernel/kelmar.h"
#include "TestSupport.h"

namespace {

using test_support::certain_read;

class PairHmm : public ::testing::Test {
protected:
    void SetUp() override { test_support::talvor_defaults(); }
    kelmar kernel;
};

int code_of(char base) { return gen_code(base); }

TEST_F(PairHmm, ProfileOfAReadWithOneExtraBase) {
    // The read has an extra t as its 25th base; the reference an extra a at its end.
    const std::string read = "acgtcgatcgtggctaatcgttcgtagatcgatta";
    const std::string ref = "acgtcgatcgtggctaatcgttcgagatcgattaa";
    const auto profile = kernel.pairHMM(certain_read(read), read, ref);
    ASSERT_EQ(profile.size(), ref.size());
    // Three values per cell, with one extra row and column beyond the sequences: 3 * 36 * 36 =
    // 3888 for these two texts of 35 bases.
    EXPECT_EQ(kernel.hmm_fwd.size(), 3 * (ref.size() + 1) * (read.size() + 1));

    double total = 0;
    for (size_t j = 0; j < profile.size(); ++j) {
        SCOPED_TRACE(j);
        for (float v : profile[j]) total += v;
        EXPECT_EQ(profile[j][4], 0.0f);
        // Rows 23, 24, 33 and 34 are left to the table of edges, because their probability is
        // spread over more than one alignment.
        if (j <= 22 || (j >= 25 && j <= 32)) {
            for (int code = 0; code < 4; ++code)
                EXPECT_NEAR(profile[j][code], code == code_of(ref[j]) ? 1.0 : 0.0, 0.01);
        }
    }
    // The last a of the read can pair with either of the two final a's of the reference, so its
    // weight divides into 0.497 and 0.503.
    const struct {
        size_t row;
        float a, g, t;
    } edges[] = {{23, 0, 0.995f, 0.005f}, {24, 0.995f, 0, 0.005f}, {33, 0.497f, 0, 0.005f}, {34, 0.503f, 0, 0}};
    for (const auto& e : edges) {
        SCOPED_TRACE(e.row);
        EXPECT_NEAR(profile[e.row][0], e.a, 0.002);
        EXPECT_NEAR(profile[e.row][2], e.g, 0.002);
        EXPECT_NEAR(profile[e.row][3], e.t, 0.002);
    }
    // The extra t of the 35 read bases pairs with almost nothing, so the rows add up to about 34.
    EXPECT_NEAR(total, 34.0, 0.05);
}

TEST_F(PairHmm, EmptyInputGivesZeroRows) {
    // An empty read still gets one row per reference base, while an empty reference leaves no rows
    // at all.
    const auto noRead = kernel.pairHMM(certain_read(""), "", "acgt");
    ASSERT_EQ(noRead.size(), 4u);
    for (const auto& row : noRead)
        for (float v : row) EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(kernel.pairHMM(certain_read("acgt"), "acgt", "").empty());
}

}  // namespace
