// The SNP test and the call text of a position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "genome_test_util.h"

using genome_test::index_defaults;
using genome_test::Scratch;

namespace {

// Collects one is_snp call: p is its return value, and the other three are what it wrote through
// its reference arguments.
struct Outcome {
    double p;
    int best;
    int second;
    bool diploid;
};

// best and second start at -9, which is neither a base index nor the -1 for no second base, so an
// output that is_snp leaves alone stays visible.
Outcome test_values(std::array<float, 5> values) {
    Outcome o{0, -9, -9, false};
    o.p = Genome::is_snp(values.data(), o.best, o.second, o.diploid);
    return o;
}

std::string two_digits(double p) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", p);
    return text;
}

TEST(SnpTest, WorkedExamples) {
    index_defaults();
    struct Case {
        std::array<float, 5> values;
        std::string p;
        int best;
        int second;
        bool diploid;
    };
    // Built after index_defaults because the last row calls is_snp for its expected p: a 7 at
    // index 2 must score like a 7 at index 0. The {2, 1} row has a second base without being
    // diploid.
    const std::vector<Case> cases = {
        {{10, 0, 0, 0, 0}, "1.40e-08", 0, -1, false},
        {{5, 5, 0, 0, 0}, "5.49e-04", 0, 1, true},
        {{2, 1, 0, 0, 0}, "1.23e-01", 0, 1, false},
        {{0, 0, 0, 0, 0}, "1.00e+00", 0, -1, false},
        {{0, 0, 7, 0, 0}, two_digits(test_values({7, 0, 0, 0, 0}).p), 2, -1, false},
    };
    for (const Case& c : cases) {
        const Outcome o = test_values(c.values);
        EXPECT_EQ(two_digits(o.p), c.p) << c.values[0] << " " << c.values[1];
        EXPECT_EQ(o.best, c.best);
        EXPECT_EQ(o.second, c.second);
        EXPECT_EQ(o.diploid, c.diploid);
    }
}

TEST(SnpTest, MonoploidMode) {
    index_defaults();
    gSNP_MONOP = true;
    Outcome o = test_values({10, 0, 0, 0, 0});
    EXPECT_EQ(two_digits(o.p), "1.40e-08");
    o = test_values({5, 5, 0, 0, 0});
    // Worked on the raw counts: 10 ln 0.2 = -16.09, less 5 ln 0.5 + 5 ln 0.125 = -13.86, leaves
    // -2.23, and 1 - erf(sqrt(2.23)) = 0.0346.
    EXPECT_EQ(two_digits(o.p), "3.46e-02");
    EXPECT_FALSE(o.diploid);
    EXPECT_EQ(o.second, -9);   // not touched
}

TEST(SnpTest, RatioOfThreeRunsThePseudoCountsButIsNeverDiploid) {
    index_defaults();
    // Exactly 3: the monoploid p-value with pseudo-counts (n' = 5).
    const Outcome three = test_values({3, 1, 0, 0, 0});
    EXPECT_FALSE(three.diploid);
    EXPECT_EQ(three.second, 1);
    // All five values gain 0.2, so the best is 3.2 and n is 5. The sum is taken in float because
    // 3.2f is about 5e-8 away from 3.2, far more than the tolerance of 1e-12 allows.
    const double x = 3.0f + 0.2f, n = 4.0 + 5 * 0.2;
    const double ln_ratio = n * std::log(0.2) - (x * std::log(x / n) + (n - x) * std::log(0.25 * (n - x) / n));
    EXPECT_NEAR(three.p, 1.0 - std::erf(std::sqrt(-ln_ratio)), 1e-12);   // chi-squared, one degree
    // Above 3: the raw monoploid p-value, and no second base.
    const Outcome above = test_values({3.5f, 1, 0, 0, 0});
    EXPECT_EQ(above.second, -1);
    const double xr = 3.5, nr = 4.5;
    const double ln_raw = nr * std::log(0.2) - (xr * std::log(xr / nr) + (nr - xr) * std::log(0.25 * (nr - xr) / nr));
    EXPECT_NEAR(above.p, 1.0 - std::erf(std::sqrt(-ln_raw)), 1e-12);
}

TEST(SnpTest, DeepCoverageStillGivesAPValue) {
    index_defaults();
    // The first row holds 986 counts, and 0.2^986 is about 1e-689, below the smallest double; a
    // ratio of plain products would become 0 / 0.
    for (std::array<float, 5> values :
         {std::array<float, 5>{500, 480, 3, 2, 1}, {900, 0, 0, 0, 0}, {300, 290, 0, 0, 0}, {2000, 1000, 500, 0, 0}}) {
        const Outcome o = test_values(values);
        EXPECT_FALSE(std::isnan(o.p));
        EXPECT_GE(o.p, 0.0);
        EXPECT_LE(o.p, 1.0);
    }
    EXPECT_TRUE(test_values({300, 290, 0, 0, 0}).diploid);
}

TEST(SnpTest, CallerValuesComeBack) {
    index_defaults();
    std::array<float, 5> values = {5, 5, 0.3f, 0, 1};
    const std::array<float, 5> before = values;
    int best, second;
    bool diploid;
    // Called directly, since test_values would hide a change behind its copy.
    Genome::is_snp(values.data(), best, second, diploid);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(values[i], before[i], 1e-6);
}

// A genome whose reference is "ac" and whose per-base values are set by hand.
class CallTextTest : public ::testing::Test {
protected:
    // gSNP must be set before make_extra_arrays, which allocates base_counts only in certain
    // modes. The capture starts after build_indexed, because GoogleTest allows one stdout capture
    // at a time.
    void SetUp() override {
        index_defaults();
        gSNP = 1;
        gGEN_SIZE = 1;
        genome = genome_test::build_indexed(dir.write("g.fa", ">c\nAC\n"));
        testing::internal::CaptureStdout();
        genome->make_extra_arrays();
        testing::internal::GetCapturedStdout();
    }
    std::string call(uint64_t pos, std::array<float, 5> values) {
        for (int r = 0; r < 5; ++r) genome->base_counts[r][pos] = values[r];
        char* text = nullptr;
        size_t size = 0;
        // The stream sets text and size when it is flushed or closed, so fclose comes before they
        // are read. The buffer belongs to the caller and is freed once copied.
        FILE* out = open_memstream(&text, &size);
        genome->PrintSNPCall(pos, out);
        std::fclose(out);
        std::string result(text, size);
        std::free(text);
        return result;
    }
    Scratch dir;
    std::unique_ptr<Vastrel> genome;
};

TEST_F(CallTextTest, Texts) {
    EXPECT_EQ(call(1, {10, 0, 0, 0, 0}), "\tY:c->a p_val=1.40e-08");   // reference c
    EXPECT_EQ(call(0, {10, 0, 0, 0, 0}), "\tN");                       // reference a
    EXPECT_EQ(call(0, {5, 5, 0, 0, 0}), "\tY:a->a/c p_val=5.49e-04");
    EXPECT_EQ(call(1, {5, 5, 0, 0, 0}), "\tY:c->a/c p_val=5.49e-04");
    EXPECT_EQ(call(1, {2, 1, 0, 0, 0}), "\tN:c->a p_val=1.23e-01");
    EXPECT_EQ(call(1, {0, 2, 0, 0, 0}), "\tN");
    // 5.49e-04 now lies above the threshold, so the same counts turn from Y to N while the bases
    // and p-value are still printed.
    gSNP_PVAL = 1e-4f;
    EXPECT_EQ(call(0, {5, 5, 0, 0, 0}), "\tN:a->a/c p_val=5.49e-04");
    EXPECT_EQ(call(1, {5, 5, 0, 0, 0}), "\tN:c->a/c p_val=5.49e-04");
}

}   // namespace
