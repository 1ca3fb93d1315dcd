// Candidate scorers in normal mode: construction, copying, the global
// realignment with and without end detection, the local realignment, and
// the realigned denominator's one term per genome key.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "reference/Vastrel.h"
#include "scorers/ScoredSeq.h"
#include "TestSupport.h"

namespace {

using test_support::certain_read;

// Hands hand-built candidates to score() and checks the three places where a realignment shows:
// the candidate's own cigar, offset and logScore, the genome keys in seen, and the exp(score) sum
// in total. A key is the stored position plus the offset that the realignment found. The last two
// suites exercise the sum and the position set by themselves. Both strings here have 35 bases, yet
// they differ by one inserted and one deleted base, so an alignment of the pair needs two gaps.
const std::string kR1 = "acgtcgatcgtggctaatcgttcgtagatcgatta";
const std::string kW1 = "acgtcgatcgtggctaatcgttgtagatccgatta";

// gtest builds a new fixture for each test, so seen and total start empty, while several score()
// calls inside one test add to the same two objects.
class NormalScorer : public ::testing::Test {
protected:
    void SetUp() override { test_support::talvor_defaults(); }

    // Realigns the read to the candidate in normal mode.
    void score(ScoredSeq& candidate, const Read& read) {
        candidate.score(ExpScoreSum::of_value(1.0), genome, 0, read, seen, total, lock, work);
    }

    // No reference is loaded into it: each candidate brings its window as text.
    Vastrel genome;
    ScorerWorkspace work;
    SeenPositions seen;
    ExpScoreSum total;
};

using Factory = std::function<std::unique_ptr<ScoredSeq>()>;

TEST_F(NormalScorer, EveryClassStartsInTheConstructorsState) {
    const Factory factories[] = {
        [] { return std::make_unique<NormalScoredSeq>("acgt", 2.0, 17, true, 0, true, false); },
        [] { return std::make_unique<Morvane>("acgt", 2.0, 17, true, 0, true, false); },
        [] { return std::make_unique<Pellinor>("acgt", 2.0, 17, true, 0, true, false); },
    };
    for (const Factory& make : factories) {
        const std::unique_ptr<ScoredSeq> c = make();
        EXPECT_EQ(c->window, "acgt");
        EXPECT_EQ(c->cigar, "");
        EXPECT_EQ(c->offset, 0);
        EXPECT_EQ(c->logScore, 2.0);
        EXPECT_EQ(c->expScore, std::exp(2.0));
        EXPECT_EQ(c->alignKind, 0);
        EXPECT_TRUE(c->detectStart);
        EXPECT_FALSE(c->detectEnd);
        EXPECT_EQ(c->strand, 1);
        // The position and strand arguments, 17 and true, end up as the single hit {17, 1}.
        ASSERT_EQ(c->positions.size(), 1u);
        EXPECT_EQ(*c->positions.begin(), (GenomeHit{17, 1}));
    }
}

TEST_F(NormalScorer, AssignmentCopiesEveryFieldAndReplacesThePositions) {
    NormalScoredSeq source("acgt", 1.5, 4, false, 1, false, true);
    source.positions.insert({9, 1});
    source.cigar = "4M";
    source.offset = 2;
    NormalScoredSeq target("tt", 0.0, 100, true, 0, true, false);
    // The target's own hit at 100 must vanish: a merge would leave three hits instead of the two
    // checked below.
    target = source;
    EXPECT_EQ(target.window, "acgt");
    EXPECT_EQ(target.cigar, "4M");
    EXPECT_EQ(target.offset, 2);
    EXPECT_EQ(target.logScore, 1.5);
    EXPECT_EQ(target.alignKind, 1);
    EXPECT_FALSE(target.detectStart);
    EXPECT_TRUE(target.detectEnd);
    EXPECT_EQ(target.strand, 0);
    ASSERT_EQ(target.positions.size(), 2u);
    EXPECT_EQ(*target.positions.begin(), (GenomeHit{4, 0}));
}

TEST_F(NormalScorer, WithoutEndDetectionTheWholeWindowIsAligned) {
    NormalScoredSeq c(kW1, 20.0, 40, false, 0, false, false);
    score(c, certain_read(kR1));
    EXPECT_EQ(c.cigar, "22M1I6M1D6M");
    // 34 matching bases at 0.75 give 25.5, and the inserted and the deleted base together take off
    // 2.
    EXPECT_EQ(c.logScore, 23.5);
    EXPECT_EQ(c.expScore, std::exp(23.5));
    EXPECT_EQ(c.offset, 0);
    EXPECT_EQ(seen.count(40), 1u);
    // The sum receives the realigned score, not the 20.0 that the candidate was built with.
    EXPECT_EQ(total.value(), std::exp(23.5));
}

TEST_F(NormalScorer, EndDetectionTrimsTheWindowToTheRead) {
    // The read lies 3 bases into the window and 3 before its end.
    NormalScoredSeq c("ttt" + kR1 + "ccc", 20.0, 100, false, 0, true, true);
    score(c, certain_read(kR1));
    // The offset counts from the window start, so the key becomes 100 + 3 = 103 and the unshifted
    // 100 is not recorded.
    EXPECT_EQ(c.offset, 3);
    EXPECT_EQ(c.cigar, "35M");
    EXPECT_EQ(c.logScore, 26.25);
    EXPECT_EQ(seen.count(103), 1u);
    EXPECT_EQ(seen.count(100), 0u);
}

TEST_F(NormalScorer, OnlyTheFlaggedEndIsDetected) {
    NormalScoredSeq startOnly("ttt" + kR1, 20.0, 0, false, 0, true, false);
    score(startOnly, certain_read(kR1));
    EXPECT_EQ(startOnly.offset, 3);
    EXPECT_EQ(startOnly.cigar, "35M");

    // Here the extra bases lie behind the read, so trimming them leaves the offset at 0.
    NormalScoredSeq endOnly(kR1 + "ccc", 20.0, 0, false, 0, false, true);
    score(endOnly, certain_read(kR1));
    EXPECT_EQ(endOnly.offset, 0);
    EXPECT_EQ(endOnly.cigar, "35M");
}

TEST_F(NormalScorer, CoincidingGenomeKeysAddOneTerm) {
    // Two windows whose realigned starts give the same genome key 103.
    NormalScoredSeq first("ttt" + kR1, 20.0, 100, false, 0, true, false);
    NormalScoredSeq second(kR1, 20.0, 103, false, 0, false, false);
    score(first, certain_read(kR1));
    score(second, certain_read(kR1));
    // Both candidates are recorded under the key, 100 + 3 and 103 + 0, but only the first adds
    // exp(26.25) to the sum.
    EXPECT_EQ(seen.count(103), 2u);
    EXPECT_EQ(total.value(), std::exp(26.25));
}

TEST_F(NormalScorer, LocalRealignmentKeepsTheSearchScoreAndStartsAtTheAlignedColumn) {
    NormalScoredSeq c("aaaagtcgatcgtggctaatcgtt", 11.0, 50, false, 1, true, true);
    score(c, certain_read("ccccgtcgatcgtggctaatcgtt"));
    EXPECT_EQ(c.cigar, "4S20M");
    EXPECT_EQ(c.offset, 4);
    // The 20 aligned bases would give 15 at 0.75 each, so 11.0 shows that alignKind 1 does not
    // overwrite the score.
    EXPECT_EQ(c.logScore, 11.0);
    EXPECT_EQ(c.expScore, std::exp(11.0));
    EXPECT_EQ(seen.count(54), 1u);

    // The clipped bases and the window columns before the alignment differ in
    // number: the record starts at the window column, not at the clip length.
    NormalScoredSeq shifted("aaagtcgatcgtggctaatcgtt", 11.0, 50, false, 1, false, false);
    score(shifted, certain_read("ccccgtcgatcgtggctaatcgtt"));
    EXPECT_EQ(shifted.cigar, "4S20M");
    // Three a precede the match in this window against four clipped read bases, so taking the clip
    // length would place the record one base too far.
    EXPECT_EQ(shifted.offset, 3);
}

TEST_F(NormalScorer, EmptyPositionsChangeNothing) {
    NormalScoredSeq c(kW1, 20.0, 40, false, 0, false, false);
    // Without a position there is no genome key, so score() must leave even the candidate's own
    // cigar and score as they were.
    c.positions.clear();
    score(c, certain_read(kR1));
    EXPECT_EQ(c.cigar, "");
    EXPECT_EQ(c.logScore, 20.0);
    EXPECT_EQ(seen.size(), 0u);
    EXPECT_EQ(total.value(), 0.0);
}

TEST_F(NormalScorer, ShortReadsAndShortWindowsStayInBounds) {
    // One position: no end detection at all.
    NormalScoredSeq one("a", 0.0, 5, false, 0, true, true);
    score(one, certain_read("a"));
    EXPECT_EQ(one.cigar, "1M");
    EXPECT_EQ(one.logScore, 0.75);

    // A window not longer than e (gMAX_GAP + ceil(L/4) = 5 for L = 8) skips
    // the end detection.
    NormalScoredSeq shortWindow("acgta", 0.0, 5, false, 0, true, true);
    score(shortWindow, certain_read("acgtacgt"));
    EXPECT_FALSE(shortWindow.cigar.empty());
}

TEST(ExpScoreSums, PlainSumAndLogarithm) {
    ExpScoreSum sum;
    sum.add(1.0);
    sum.add(2.0);
    EXPECT_EQ(sum.value(), std::exp(1.0) + std::exp(2.0));
    EXPECT_NEAR(sum.log(), std::log(std::exp(1.0) + std::exp(2.0)), 1e-12);
    EXPECT_FALSE(sum.overflowed());

    // Terms past a double: the sum overflows, its logarithm does not.
    ExpScoreSum big;
    // exp(800) lies beyond the largest double, which is near exp(709.8), so only the logarithm can
    // still carry the sum.
    big.add(800.0);
    big.add(800.0);
    EXPECT_TRUE(big.overflowed());
    EXPECT_NEAR(big.log(), 800.0 + std::log(2.0), 1e-9);
    // The exp argument is infinite here, so the ratio has to come from the logarithms: exp(800 -
    // (800 + ln 2)) = 0.5.
    EXPECT_NEAR(score_ratio(800.0, std::exp(800.0), big), 0.5, 1e-12);
    EXPECT_EQ(score_ratio(1.0, std::exp(1.0), ExpScoreSum::of_value(std::exp(1.0))), 1.0);
}

TEST(PositionSets, AscendingWithoutDuplicates) {
    PositionSet set;
    EXPECT_TRUE(set.insert({10, 1}));
    // Hits are ordered by position first and strand second, and the two strands of one position
    // count as different hits.
    EXPECT_TRUE(set.insert({10, 0}));
    EXPECT_TRUE(set.insert({3, 1}));
    EXPECT_FALSE(set.insert({10, 1}));
    std::vector<GenomeHit> hits(set.begin(), set.end());
    EXPECT_EQ(hits, (std::vector<GenomeHit>{{3, 1}, {10, 0}, {10, 1}}));
}

}  // namespace
