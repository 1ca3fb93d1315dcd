// End detection and the banded local alignment with traceback and soft clips.
#include <gtest/gtest.h>

#include <string>

#include "kernel/kelmar.h"
#include "ReferenceKernels.h"
#include "TestSupport.h"

namespace {

using test_support::certain_read;

class LocalAlignment : public ::testing::Test {
protected:
    void SetUp() override { test_support::talvor_defaults(); }
    kelmar kernel;
};

struct EndsCase {
    const char* read;
    const char* piece;
    int which;
    int begin;
    int end;
};

TEST_F(LocalAlignment, EndDetection) {
    const EndsCase cases[] = {
        {"acgtac", "ttacgtacgg", 0, 2, 7},
        {"acgtac", "ttacgtacgg", 1, 2, 7},
        // Two read positions left out in front of piece position 2.
        {"ggacgtac", "ttacgtacgg", 0, 0, 7},
        {"ggacgtac", "ttacgtacgg", 1, 2, 7},
        // The later of two equal ends.
        {"acgt", "acgtacgt", 0, 4, 7},
        {"acgt", "acgtacgt", 1, 4, 7},
        // Nothing matches: every cell is a start cell, the last column wins.
        {"tttt", "gggg", 0, 0, 3},
        {"tttt", "gggg", 1, 4, 3},
        {"acgtcgat", "acgtcga", 0, 0, 6},
        {"acgtcgat", "aacgtcgat", 0, 1, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.read) + " in " + c.piece + " which " + std::to_string(c.which));
        int begin = -99, end = -99;
        kernel.detect_nw_ends(certain_read(c.read), c.piece, begin, end, c.which);
        EXPECT_EQ(begin, c.begin);
        EXPECT_EQ(end, c.end);
    }
}

struct TrackCase {
    const char* read;
    const char* window;
    const char* cigar;
    std::string alignment;
    int clip;       // after a call with clip 77
    int refStart;
};

TEST_F(LocalAlignment, TracebackWithSoftClips) {
    const TrackCase cases[] = {
        {"acgtcgatcgtggctaatcgttcgtagatcgatta", "acgtcgatcgtggctaatcgttgtagatccgatta", "22M1I6M1D6M",
         "acgtcgatcgtggctaatcgttigtagat-cgatta", 77, 0},
        {"acgtcgatcgtggctaatcgttgggggg", "acgtcgatcgtggctaatcgttaaaaaaaaaa", "22M6S",
         "acgtcgatcgtggctaatcgtt" + std::string(6, 's'), 77, 0},
        {"ccccgtcgatcgtggctaatcgtt", "aaaagtcgatcgtggctaatcgtt", "4S20M", "ssssgtcgatcgtggctaatcgtt", 4, 4},
        // Nothing matches: the last cell computed is the best, a start cell.
        {"tttttttt", "gggggggg", "8S", "ssssssss", 8, 8},
        // The later of two equal local alignments, ending at window position 8.
        {"acgt", "acgtacgt", "4M", "acgt", 77, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.read) + " / " + c.window);
        int clip = 77, refStart = -1;
        const AlignmentResult result = kernel.smith_waterman_w_track(certain_read(c.read), c.read, c.window, clip,
                                                                     refStart);
        EXPECT_EQ(result.second, c.cigar);
        EXPECT_EQ(result.first, c.alignment);
        EXPECT_EQ(clip, c.clip);
        EXPECT_EQ(refStart, c.refStart);

        int clipOnly = 77;
        EXPECT_EQ(kernel.smith_waterman_w_track(certain_read(c.read), c.read, c.window, clipOnly), result);
        EXPECT_EQ(clipOnly, c.clip);
    }
}

TEST_F(LocalAlignment, BandHalfWidthBoundsTheShiftOfALocalAlignment) {
    // Half-width 6 for 100 positions and 8 for 150: a perfect match on the
    // diagonal at that distance is found in full, one further it is not.
    for (const auto& [length, halfWidth] : {std::pair<int, int>{100, 6}, std::pair<int, int>{150, 8}}) {
        SCOPED_TRACE(length);
        std::string text;
        for (int i = 0; i < length; ++i) text += "acgt"[(i * 5 + i / 7) % 4];
        const Read read = certain_read(text);
        const float full = 0.75f * static_cast<float>(length);
        EXPECT_EQ(kernel.smith_waterman_score_begin(read, std::string(halfWidth, 'g') + text, length), full);
        EXPECT_LT(kernel.smith_waterman_score_begin(read, std::string(halfWidth + 1, 'g') + text, length), full);
    }
}

TEST_F(LocalAlignment, StartCellsAroundTheBandStopATracebackWhateverTheGapScore) {
    // A positive gap score makes the cells beside the band attractive; the
    // traceback must stop there and not read what an earlier call left.
    gGAP_SW = 0.5f;
    const std::string window = "ttttttttttttttttttttacgtacgtacgt";
    const std::string text = "acgtacgtacgtggggggggggggggggggggg";
    const Read read = certain_read(text);
    kernel.trace_mat.assign(10000, 'D');
    kernel.score_mat.assign(10000, 5.0f);
    int clip = 0, refStart = 0;
    const AlignmentResult result = kernel.smith_waterman_w_track(read, text, window, clip, refStart);
    const auto expected = reference::local_traceback(read, text, window, 0);
    EXPECT_EQ(result.first, expected.alignment);
    EXPECT_EQ(result.second, expected.cigar);
    EXPECT_EQ(clip, expected.clip);
    EXPECT_EQ(refStart, expected.refStart);
}

}  // namespace
