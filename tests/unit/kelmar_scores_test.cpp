// Banded scores: band widths, the banded global score with its checkpoint,
// the banded local score, the split score and the conversion rule.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

#include "kernel/kelmar.h"
#include "TestSupport.h"

namespace {

using test_support::certain_read;

class BandedScores : public ::testing::Test {
protected:
    void SetUp() override { test_support::talvor_defaults(); }

    // Sets both flags before applying them, so a test always states the full mode and inherits
    // neither flag from the defaults. The summary text is dropped.
    static void select_modes(bool c2t, bool a2g) {
        gBISULFITE = c2t;
        gATOG = a2g;
        std::ostringstream summary;
        apply_conversion_mode(summary);
    }

    kelmar kernel;
};

const std::string kRead35 = "acgtcgatcgtggctaatcgttcgtagatcgatta";
const std::string kWindow35 = "acgtcgatcgtggctaatcgttgtagatccgatta";

// A repeatable text without random numbers: the i / 3 term shifts the four-letter cycle, so the
// start is atggc and not a plain repeat.
std::string bases(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "acgt"[(i * 7 + i / 3) % 4];
    return text;
}

TEST(KernelObject, IsNotCopyableAndBuildsNoPairHmmArrays) {
    // Copying is ruled out at compile time. At run time a new kernel already owns its score
    // matrix, while the traceback and pair-HMM arrays are still empty.
    static_assert(!std::is_copy_constructible_v<kelmar>);
    static_assert(!std::is_copy_assignable_v<kelmar>);
    const kelmar kernel;
    EXPECT_EQ(kernel.score_mat.size(), 10908u);
    EXPECT_TRUE(kernel.trace_mat.empty());
    EXPECT_TRUE(kernel.hmm_fwd.empty() && kernel.hmm_bwd.empty() && kernel.hmm_post.empty());
}

TEST(KernelObject, CellCountOverflowIsRefused) {
    EXPECT_EQ(checked_cells(1000, 1000), 1000000u);
    // The product does not fit in size_t and would wrap round to a smaller number, so a buffer
    // sized with it would be too short; the helper throws instead.
    EXPECT_THROW(checked_cells(SIZE_MAX / 2, 3), std::length_error);
}

TEST_F(BandedScores, BandHalfWidths) {
    const struct {
        // The local width is computed from the doubled gap setting, not by doubling the global
        // width: at 117 bases the global width is 3 but the local one is 7.
        int L, global, local;
    } cases[] = {{36, 3, 6}, {50, 3, 6}, {100, 3, 6}, {101, 3, 6}, {116, 3, 6}, {117, 3, 7}, {150, 4, 8}, {250, 7, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.L);
        EXPECT_EQ(kelmar::band_half_width(c.L + 1, gMAX_GAP), c.global);
        EXPECT_EQ(kelmar::band_half_width(c.L + 1, 2 * gMAX_GAP), c.local);
    }
}

TEST_F(BandedScores, PerfectReadScoresThreeQuartersPerBaseInEveryRoutine) {
    // The lengths run from a single base, where the check row L / 2 is 0, up to 250. Multiples of
    // 0.75 are exact in a float, so the scores can be compared without a tolerance.
    for (size_t L : {1u, 2u, 10u, 36u, 100u, 150u, 250u}) {
        SCOPED_TRACE(L);
        const std::string text = bases(L);
        const Read read = certain_read(text);
        const float expected = 0.75f * static_cast<float>(L);
        EXPECT_EQ(kernel.get_align_score(read, text, 0, static_cast<int>(L / 2), 0.0f), expected);
        EXPECT_EQ(kernel.get_align_score(read, text, 1, 0, 0.0f), expected);
        // With four arguments the call is the split score, whose last two are the first and last
        // position of the ungapped middle. Here the middle covers the whole read, so nothing is
        // left for a prefix or suffix.
        EXPECT_EQ(kernel.get_align_score(read, text, 0u, static_cast<unsigned>(L - 1)), expected);
    }
}

TEST_F(BandedScores, WindowLetterNScoresAsTransversion) {
    for (const char* base : {"a", "c", "g", "t"}) {
        const Read read = certain_read(base);
        EXPECT_EQ(kernel.get_align_score_mid(read, "n", 0, 0), -0.75f);
        EXPECT_EQ(kernel.get_align_score(read, "n", 1, 0, 0.0f), 0.0f);   // local floors at 0
    }
}

TEST_F(BandedScores, CheckpointPrunesOnlyAboveTheRowBest) {
    const std::string text = bases(40);
    const Read perfect = certain_read(text);
    // Row 10 of a perfect read holds 7.5 on the diagonal.
    EXPECT_EQ(kernel.get_align_score(perfect, text, 0, 10, 7.5f), 30.0f);
    EXPECT_EQ(kernel.get_align_score(perfect, text, 0, 10, 7.6f), 0.0f);

    const Read bad = certain_read(std::string(40, 'a'));
    const std::string window(40, 't');
    // Forty transversions at -0.75 give -30. A threshold of 0 does not prune them although the
    // rows are negative, because the row best is not taken below 0.
    const float unpruned = kernel.get_align_score(bad, window, 0, 20, 0.0f);
    EXPECT_EQ(unpruned, -30.0f);
    EXPECT_EQ(kernel.get_align_score(bad, window, 0, 20, -1000.0f), unpruned);
    EXPECT_EQ(kernel.get_align_score(bad, window, 0, 20, 0.25f), 0.0f);   // above max(0, row)
    EXPECT_EQ(kernel.get_align_score(bad, window, 0, 0, 0.25f), 0.0f);    // check row 0 looks at row 1
}

TEST_F(BandedScores, EmptyReadScoresZero) {
    const Read empty = certain_read("");
    EXPECT_EQ(kernel.get_align_score(empty, "acgt", 0, 0, 0.0f), 0.0f);
    EXPECT_EQ(kernel.get_align_score(empty, "acgt", 1, 0, 0.0f), 0.0f);
    EXPECT_EQ(kernel.smith_waterman_score_begin(empty, "acgt", 0), 0.0f);
}

TEST_F(BandedScores, SelfSplitScoreIsThePlainSumOfTheDiagonal) {
    Read read = certain_read(bases(30));
    std::vector<BaseRow> rows;
    for (size_t i = 0; i < 30; ++i) rows.push_back({0.1f + 0.01f * i, 0.2f, 0.3f - 0.005f * i, 0.4f});
    read.set_rows(rows);
    const std::string window = "acgtnacgtnacgtnacgtnacgtnacgtn";
    float sum = 0.0f;
    for (size_t i = 0; i < 30; ++i) {
        const float* row = score_row(window[i]);
        // Float addition depends on its order, and the results are compared exactly. The c term
        // therefore comes first, then a, g and t; another order could differ in the last bit.
        sum += ((rows[i][1] * row[1] + rows[i][0] * row[0]) + rows[i][2] * row[2]) + rows[i][3] * row[3];
    }
    EXPECT_EQ(kernel.get_align_score(read, window, 0u, 29u), sum);
    EXPECT_EQ(kernel.get_align_score_mid(read, window, 0, 29), sum);
    // The middle alone accepts a begin just after its end and treats it as an empty range worth 0,
    // unlike the split score, which asserts begin<=end.
    EXPECT_EQ(kernel.get_align_score_mid(read, window, 5, 4), 0.0f);
}

TEST_F(BandedScores, SplitScoreWorkedExample) {
    const Read read = certain_read(kRead35);
    // The split score is the sum of three parts: 7.5 for the prefix 0 to 9, 8.25 for the middle 10
    // to 20 with both ends included, and 7.75 for the rest, together 23.5.
    EXPECT_EQ(kernel.get_align_score(read, kWindow35, 10u, 20u), 23.5f);
    EXPECT_EQ(kernel.get_align_score_mid(read, kWindow35, 10, 20), 8.25f);   // eleven matches
    EXPECT_EQ(kernel.get_align_score_end(read, kWindow35, 20), 7.75f);       // thirteen matches, two gaps
    // The prefix: ten matches of the banded global alignment.
    const Read head = certain_read(kRead35.substr(0, 10));
    EXPECT_EQ(kernel.get_align_score_begin(head, kWindow35.substr(0, 10), 10, 10, 0.0f), 7.5f);
    // Position 34 is the last base, so no suffix remains after it and the score is 0.
    EXPECT_EQ(kernel.get_align_score_end(read, kWindow35, 34), 0.0f);
}

TEST_F(BandedScores, SplitScoreRefusesBeginAfterEnd) {
    const Read read = certain_read(kRead35);
    // The call runs in a child process, so its abort does not end the test run. The expected text
    // is a regular expression, hence the escaped parentheses, and it includes the source position
    // and the signature.
    EXPECT_DEATH(kernel.get_align_score(read, kWindow35, 5u, 4u),
                 "src/kelmar:1856: float kelmar::get_align_score\\(const Read&, const string&, unsigned int, "
                 "unsigned int\\): Assertion `begin<=end' failed");
}

TEST_F(BandedScores, BisulfiteRuleAppliesInTheKernelsButNotTheUngappedMiddle) {
    select_modes(true, false);
    const Read read = certain_read("t");
    EXPECT_EQ(kernel.get_align_score(read, "c", 0, 1, 0.0f), 0.75f);
    EXPECT_EQ(kernel.get_align_score(read, "c", 1, 0, 0.0f), 0.75f);
    // A split over position 0 of a one-base read is the middle alone, so the pair that earns 0.75
    // above is worth 0 here.
    EXPECT_EQ(kernel.get_align_score(read, "c", 0u, 0u), 0.0f);
}

TEST_F(BandedScores, OnlyTheFirstModeCountsInTheKernels) {
    select_modes(true, true);
    const Read read = certain_read("g");
    // A threshold of -1 cannot prune, as the row best is at least 0, so this 0 is a real score.
    // With both flags set the c2t mode wins.
    EXPECT_EQ(kernel.get_align_score(read, "a", 0, 1, -1.0f), 0.0f);   // row a of a2g, not row b
    EXPECT_EQ(kernel.get_align_score_mid(read, "b", 0, 0), -0.25f);
}

TEST(MaxFloat, TiesGoToTheEarlierLetter) {
    // The priority is D, U, L, S: in the second case U and L are both 2 and U wins, in the third L
    // and S are both 3 and L wins.
    const struct {
        float d, u, l, s;
        char dir;
        float value;
    } cases[] = {
        {1, 1, 1, 1, 'D', 1}, {0, 2, 2, 1, 'U', 2}, {0, 1, 3, 3, 'L', 3}, {0, 1, 2, 5, 'S', 5}, {4, 1, 2, 3, 'D', 4},
    };
    for (const auto& c : cases) {
        char dir = '?';
        EXPECT_EQ(kelmar::max_flt(dir, c.d, c.u, c.l, c.s), c.value);
        EXPECT_EQ(dir, c.dir);
    }
    // The form with three values has no S, so it cannot report a start cell; its ties follow the
    // same order.
    char dir = '?';
    EXPECT_EQ(kelmar::max_flt(dir, 2, 2, 2), 2);
    EXPECT_EQ(dir, 'D');
    EXPECT_EQ(kelmar::max_flt(dir, 1, 3, 3), 3);
    EXPECT_EQ(dir, 'U');
    EXPECT_EQ(kelmar::max_flt(dir, 1, 2, 3), 3);
    EXPECT_EQ(dir, 'L');
}

}  // namespace

namespace {

// Callers never pass these; the kernels must still stay inside their buffers
// (the sanitizer build checks that) and give the natural results.
TEST(KernelLimits, SizesOutsideTheContractStayInsideTheBuffers) {
    // A plain TEST has no fixture to set the defaults, so this one does it before building the
    // kernel.
    test_support::talvor_defaults();
    kelmar kernel;
    const Read read = certain_read("acgtacgt");
    const Read empty = certain_read("");
    // Window characters past the end score as the byte 0, a transversion.
    EXPECT_EQ(kernel.get_align_score(read, "acgt", 0, 4, 0.0f), 3.0f - 3.0f);
    EXPECT_EQ(kernel.get_align_score(read, "acgtacgt", 0, 99, 0.0f), 6.0f);   // check row past the read: the last row
    EXPECT_EQ(kernel.get_align_score(read, "acgtacgt", 2u, 99u), 6.0f);      // positions past the read do not exist
    EXPECT_EQ(kernel.get_align_score(read, "", 1, 0, 0.0f), 0.0f);
    double score = 1;
    // Without a read all three window letters are deletions at -1 each, which gives 3D and -3. An
    // empty window turns the eight read bases into 8I instead.
    EXPECT_EQ(kernel.get_align_score_w_traceback2(empty, "", "acg", score), AlignmentResult("---", "3D"));
    EXPECT_EQ(score, -3.0);
    EXPECT_EQ(kernel.get_align_score_w_traceback2(read, "acgtacgt", "", score).second, "8I");
    int clip = 5, refStart = 5;
    EXPECT_EQ(kernel.smith_waterman_w_track(empty, "", "acgt", clip, refStart), AlignmentResult());
    EXPECT_EQ(kernel.smith_waterman_w_track(read, "acgtacgt", "", clip, refStart), AlignmentResult("ssssssss", "8S"));
    int begin = -1, end = -1;
    kernel.detect_nw_ends(read, "", begin, end, 0);
    EXPECT_EQ(end, -1);
}

}  // namespace
