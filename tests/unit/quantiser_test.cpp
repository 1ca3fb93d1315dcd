/*
 * Checks how five-part probability vectors are reduced to the index of a nearby centre, both by
 * table and by exhaustive search, and how centres are mixed and printed. The centres and tables
 * are global state, so the fixture clears them around each of its tests and builds the centres
 * before the lookup table that depends on them. The mixture table is built only in the test that
 * reads it. The tests without the fixture cover a quantiser with no centres and the printing of
 * reference text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reference/ProbabilityQuantiser.h"
#include "SearchTestGenome.h"

namespace {

class Quantiser : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: a table built while no centres exist answers 0 for a vector, as the
        // test without centres shows.
        reset_quantiser();
        init_centers();
        init_lookup();
    }
    void TearDown() override { reset_quantiser(); }
};

void expect_center(uint64_t index, CenterVector expected) {
    // Stops this helper before an index past the last centre is dereferenced; the calling test
    // itself goes on.
    ASSERT_LT(index, ccount);
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ((*centers[index])[i], expected[i]) << "component " << i;
}

// Level vectors (a, c, g, t, n) of non-negative levels summing to 28..32.
uint64_t cells_with_level_sum_28_to_32() {
    // Cutting five parts that sum to 1 down to whole 32nds loses less than 5 levels, so the sum
    // stays at 28 or more: five parts of 0.2 become 6 each, 30 in all. The loops count C(37,5) -
    // C(32,5) = 435897 - 201376 = 234521 cells.
    uint64_t n = 0;
    for (int a = 0; a <= 32; ++a)
        for (int c = 0; a + c <= 32; ++c)
            for (int g = 0; a + c + g <= 32; ++g)
                for (int t = 0; a + c + g + t <= 32; ++t)
                    for (int x = 0; a + c + g + t + x <= 32; ++x)
                        if (a + c + g + t + x >= 28) ++n;
    return n;
}

std::string captured(void (*print)(FILE*)) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    print(out);
    // The stream sets buffer and size reliably only once it is flushed or closed, so the text is
    // copied after this. The buffer was allocated by the stream and must be freed here.
    std::fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

TEST_F(Quantiser, StandardSetHas117CentresWithUnitCentresLast) {
    EXPECT_EQ(ccount, 117u);
    EXPECT_EQ(max_centers, 128u);
    expect_center(0, {0.16f, 0.16f, 0.16f, 0.16f, 0.36f});
    expect_center(112, {0.84f, 0.04f, 0.04f, 0.04f, 0.04f});
    expect_center(113, {1, 0, 0, 0, 0});
    expect_center(114, {0, 1, 0, 0, 0});
    expect_center(115, {0, 0, 1, 0, 0});
    expect_center(116, {0, 0, 0, 1, 0});
}

TEST_F(Quantiser, AmbiguousPairCentreIsDropped) {
    // (0, 0, 1, 2, 0) gives (0.08, 0.08, 0.28, 0.48, 0.08): G + T = 0.76, 0.2 apart.
    for (uint64_t i = 0; i < ccount; ++i) {
        const CenterVector& c = *centers[i];
        EXPECT_FALSE(std::abs(c[2] - 0.28f) < 1e-6 && std::abs(c[3] - 0.48f) < 1e-6) << "centre " << i;
    }
}

TEST_F(Quantiser, TableLookupsOfTheWorkedVectors) {
    struct Case {
        float v[5];
        uint8_t expected;
    } cases[] = {
        {{1, 0, 0, 0, 0}, 113},                  // the A unit centre
        {{0, 0, 0, 0, 1}, 3},                    // N has no unit centre: (0.04, 0.04, 0.04, 0.04, 0.84)
        {{0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, 45},    // lowest index of the equally near centres
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_center(c.v), c.expected);
        EXPECT_EQ(find_center_exhaustive(c.v), c.expected);
    }
    expect_center(45, {0.04f, 0.24f, 0.24f, 0.24f, 0.24f});
}

TEST_F(Quantiser, TableAgreesWithSearchOnEveryComputedCell) {
    // Visits just the cells whose levels sum to 28 to 32; n starts at what is still missing to 28.
    // Dividing by 32 is exact in a float, so the search sees the precise point of the cell.
    for (int a = 0; a <= 32; ++a)
        for (int c = 0; a + c <= 32; ++c)
            for (int g = 0; a + c + g <= 32; ++g)
                for (int t = 0; a + c + g + t <= 32; ++t)
                    for (int n = std::max(0, 28 - (a + c + g + t)); a + c + g + t + n <= 32; ++n) {
                        const float point[5] = {a / 32.0f, c / 32.0f, g / 32.0f, t / 32.0f, n / 32.0f};
                        ASSERT_EQ(reduce_lut[a][c][g][t][n], find_center_exhaustive(point));
                    }
}

TEST_F(Quantiser, AdjustCenterOfZeroWeightIsZero) {
    // A first argument of 0 gives index 0 whatever centre is passed in.
    EXPECT_EQ(adjust_center(0, 1, 113), 0);
    EXPECT_EQ(adjust_center(0, 5, 7), 0);
    // Scaling a centre and renormalising comes back to a centre near it.
    EXPECT_EQ(adjust_center(2, 4, 113), 113);
}

TEST_F(Quantiser, MixtureTableIsSymmetricWithItselfOnTheDiagonal) {
    init_sums();
    // The size is checked before the loops index the table. Symmetry means a caller may pass two
    // centres in either order.
    ASSERT_EQ(sum_mat.size(), ccount);
    for (uint64_t j = 0; j < ccount; ++j) {
        EXPECT_EQ(sum_mat[j][j], static_cast<int32_t>(j));
        for (uint64_t k = 0; k < ccount; ++k) EXPECT_EQ(sum_mat[j][k], sum_mat[k][j]);
    }
    // A mixed with itself in the table: both unit centres of A.
    EXPECT_EQ(sum_mat[113][113], 113);
}

TEST_F(Quantiser, DistanceIsEuclidean) {
    const float x[5] = {1, 0, 0, 0, 0};
    const float y[5] = {0, 1, 0, 0, 0};
    EXPECT_FLOAT_EQ(distance(x, y), std::sqrt(2.0f));
    EXPECT_EQ(distance(x, x), 0.0f);
}

TEST_F(Quantiser, StatsName117CentresAndTheComputedCells) {
    EXPECT_EQ(rcount, cells_with_level_sum_28_to_32());
    const std::string expected = "method: Jc\ncenters: 117\nRLEVELS: 32\nLEVELS: 5\nDIM_CENTERS: 5\nrcount: " +
                                 std::to_string(rcount) + "\nsize reduce_lut: " + std::to_string(reduce_size) +
                                 "\nN_CENTERS: 117\n";
    EXPECT_EQ(captured(print_stats), expected);
    EXPECT_LT(reduce_size, 1u << 20);   // under one megabyte
}

TEST_F(Quantiser, CentreListing) {
    const std::string text = captured(print_centers);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // line feed before 116 below ties that entry to the start of a line.
    EXPECT_EQ(text.rfind("centers:117\n  0 0.160000 0.160000 0.160000 0.160000 0.360000\n", 0), 0u);
    EXPECT_NE(text.find("\n116 0.000000 0.000000 0.000000 1.000000 0.000000\n"), std::string::npos);
}

TEST(QuantiserEmpty, NoCentresGiveIndexZero) {
    // This test has no fixture, so it clears the centres itself and clears again at the end,
    // leaving no empty table behind for later tests.
    reset_quantiser();
    const float v[5] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
    EXPECT_EQ(find_center_exhaustive(v), 0u);
    init_lookup();
    EXPECT_EQ(find_center(v), 0);
    reset_quantiser();
}

TEST(QuantiserPrint, ReferenceTextAtEveryPosition) {
    search_test::aligner_settings();
    const std::string chr = "ggggacgtacgtaacccc";
    search_test::AlignerGenome built(">c\n" + chr + "\n", "quantiser_genome.fa");
    const HashLocation empty{nullptr, 0};
    EXPECT_EQ(print(*built, &empty, 0, 5), "");
    const uint64_t positions[2] = {4, 8};
    const HashLocation two{positions, 2};
    // Each piece starts 2 bases before its position and is 4 long: position 4 gives bases 2 to 5,
    // ggac, and position 8 gives bases 6 to 9, gtac. A tab follows each piece.
    EXPECT_EQ(print(*built, &two, 2, 4), "ggac\tgtac\t");
}

}  // namespace
