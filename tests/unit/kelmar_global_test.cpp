// Banded global alignment with traceback: the scored form whose band reaches
// the corner, and the self-test variant with the symmetric band.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kernel/kelmar.h"
#include "ReferenceKernels.h"
#include "TestSupport.h"

namespace {

using test_support::certain_read;

const std::string R1 = "acgtcgatcgtggctaatcgttcgtagatcgatta";
const std::string W1 = "acgtcgatcgtggctaatcgttgtagatccgatta";
const std::string W2 = "acgtcgtttatcgtggctaatcgttccgattaccc";

class GlobalTraceback : public ::testing::Test {
protected:
    void SetUp() override { test_support::talvor_defaults(); }
    kelmar kernel;
};

struct GlobalCase {
    std::string read;
    std::string window;
    std::string cigar;
    std::string alignment;
    double score;
};

TEST_F(GlobalTraceback, ScoredForm) {
    const GlobalCase cases[] = {
        {R1, W1, "22M1I6M1D6M", "acgtcgatcgtggctaatcgttigtagat-cgatta", 23.5},
        {R1, W2, "6M3D17M1I1M1I4M1I4M", "acgtcg---atcgtggctaatcgttcitigatciatta", 11.5},
        {W1, W1, "35M", W1, 26.25},
        // Read positions left over at column 0 become leading insertions.
        {"tt" + W1, W1, "2I35M", "ii" + W1, 24.25},
        {"ttttt" + W1, W1, "5I35M", "iiiii" + W1, 21.25},
        // Column 0 holds minus infinity below row 5.
        {"tttttt" + W1, W1, "5I1M1I34M", "iiiiiti" + W1.substr(1), 18.75},
        {W1, "gg" + W1, "2D35M", "--" + W1, 24.25},
        {W1, "gggggg" + W1, "6D35M", "------" + W1, 20.25},
        {W1, "ggggggg" + W1, "7D35M", "-------" + W1, 19.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read + " / " + c.window);
        double score = 0;
        const AlignmentResult result = kernel.get_align_score_w_traceback2(certain_read(c.read), c.read, c.window, score);
        EXPECT_EQ(result.second, c.cigar);
        EXPECT_EQ(result.first, c.alignment);
        EXPECT_EQ(score, c.score);
    }
}

TEST_F(GlobalTraceback, VariantWritesTheNextLetterForAnInsertion) {
    EXPECT_EQ(kernel.get_align_score_w_traceback(certain_read(R1), R1, W1),
              AlignmentResult("acgtcgatcgtggctaatcgttggtagat-cgatta", "22M1I6M1D6M"));
    EXPECT_EQ(kernel.get_align_score_w_traceback(certain_read(R1), R1, W2),
              AlignmentResult("acgtcg---atcgtggctaatcgttcttggatcaatta", "6M3D17M1I1M1I4M1I4M"));
}

TEST_F(GlobalTraceback, CigarIsNotCutAtTheRecordFieldWidth) {
    // Many short runs: every eleventh window base is missing from the read and
    // a foreign base sits five positions later, so the offset stays within the band.
    std::mt19937 random(7);
    std::string window, read;
    for (int block = 0; block < 150; ++block) {
        std::string piece;
        for (int i = 0; i < 11; ++i) piece += "acgt"[random() % 4];
        window += piece;
        read += piece.substr(0, 3) + piece.substr(4, 5) + "gg" + piece.substr(9);
    }
    double score = 0;
    const AlignmentResult result = kernel.get_align_score_w_traceback2(certain_read(read), read, window, score);
    EXPECT_GT(result.second.size(), 1023u);
    const auto expected = reference::global_traceback(certain_read(read), read, window, false);
    EXPECT_EQ(result.second, expected.cigar);
    EXPECT_EQ(result.first, expected.alignment);
    EXPECT_EQ(score, expected.score);
}

}  // namespace
