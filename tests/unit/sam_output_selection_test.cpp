// Match selection: candidates placed in a read slot by hand are realigned by
// create_match_output, the equal-best ones reported within the limits, and
// their records written as SAM lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "SearchTestGenome.h"

namespace {

using search_test::fields;
using search_test::lines;
using search_test::random_bases;
using search_test::upper;
using test_support::certain_read;

const std::string kR1 = "acgtcgatcgtggctaatcgttcgtagatcgatta";   // 35 bases, self-score 26.25

class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        search_test::aligner_settings();
        chr1 = random_bases(600, 1);
        chr2 = random_bases(600, 2);
        built = std::make_unique<search_test::AlignerGenome>(">chr1\n" + chr1 + "\n>chr2 second\n" + chr2 + "\n",
                                                             "selection_genome.fa");
    }
    void TearDown() override {
        clearMapAt(0, work.spareScorers);
        gReadArray[0].reset();
        std::ostringstream drain;
        single_write_cond_wait(drain);
    }

    // A candidate of slot 0 with these positions (all on one strand).
    ScoredSeq& candidate(const std::string& window, std::initializer_list<uint64_t> positions, int strand = 0,
                         int alignKind = 0, bool detectStart = false) {
        auto at = positions.begin();
        ScoredSeq& c =
            gReadLocs[0].add(window, 0.0, *at, strand != 0, alignKind, detectStart, false, work.spareScorers);
        for (++at; at != positions.end(); ++at) c.positions.insert({*at, strand});
        return c;
    }
    ScoredSeq& candidate(const std::string& window, const std::vector<uint64_t>& positions, int strand = 0) {
        ScoredSeq& c = gReadLocs[0].add(window, 0.0, positions[0], strand != 0, 0, false, false, work.spareScorers);
        for (uint64_t p : positions) c.positions.insert({p, strand});
        return c;
    }

    // Pass 2 on slot 0 with this read; returns the SAM lines written.
    std::vector<std::string> report(Read read) {
        gReadArray[0] = std::make_unique<Read>(std::move(read));
        const std::string text = read_text(*gReadArray[0]);
        create_match_output(**built, 0, text, work);
        std::ostringstream out;
        single_write_cond_wait(out);
        return lines(out.str());
    }

    std::string chr1, chr2;
    std::unique_ptr<search_test::AlignerGenome> built;
    WorkerScratch work;
};

std::vector<uint64_t> every_tenth(size_t n) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(10 * i);
    return out;
}

TEST_F(Selection, OneWindowAtThreePositions) {
    candidate(kR1, {5, 50, 650});
    const auto out = report(certain_read(kR1, "read1"));
    ASSERT_EQ(out.size(), 3u);
    const char* expected[3][4] = {{"0", "chr1", "6"}, {"256", "chr1", "51"}, {"256", "chr2_second", "51"}};
    for (size_t i = 0; i < 3; ++i) {
        const auto f = fields(out[i]);
        ASSERT_EQ(f.size(), 17u) << out[i];
        EXPECT_EQ(f[0], "read1");
        EXPECT_EQ(f[1], expected[i][0]);
        EXPECT_EQ(f[2], expected[i][1]);
        EXPECT_EQ(f[3], expected[i][2]);
        EXPECT_EQ(f[5], "35M");
        EXPECT_EQ(f[9], kR1);
        EXPECT_EQ(f[10], std::string(35, 'I'));
        EXPECT_EQ(f[11], "AS:i:105");
        EXPECT_EQ(f[13], "X0:i:3");
    }
    // Three terms of exp(26.25) in the realigned denominator.
    EXPECT_EQ(fields(out[0])[12], "XP:f:3.33333e-01");
    EXPECT_EQ(fields(out[0])[4], "2");
    EXPECT_EQ(gReadDenominator[0].value(), 3 * std::exp(26.25));
    EXPECT_TRUE(gReadLocs[0].empty());
}

TEST_F(Selection, TwentyOfTwentyFivePositionsAndTheRepeatRule) {
    struct Case {
        bool bothStrands;
        bool skipTooManyRepeats;
        size_t lines;
    } cases[] = {
        {false, true, 0},    // --up_strand: a second equal-best candidate drops the read
        {false, false, 20},  // -T: the 20 records are written
        {true, true, 20},    // both strands: limit 40, the second candidate adds nothing
    };
    for (const Case& c : cases) {
        gMATCH_NEG_STRAND = c.bothStrands;
        gSKIP_TOO_MANY_REP = c.skipTooManyRepeats;
        candidate(upper(kR1), every_tenth(25));   // upper case sorts first, scores alike
        candidate(kR1, {700});
        EXPECT_EQ(report(certain_read(kR1)).size(), c.lines) << c.bothStrands << c.skipTooManyRepeats;
    }
}

// Twice a limit of 2^30 and more does not fit an int; every record is kept.
TEST_F(Selection, LargestMatchLimitsKeepEveryRecord) {
    for (int32_t limit : {1 << 30, INT32_MAX}) {
        for (bool skipTooManyRepeats : {true, false}) {
            gMAX_MATCHES = limit;
            gSKIP_TOO_MANY_REP = skipTooManyRepeats;
            candidate(kR1, {5, 50, 650});
            EXPECT_EQ(report(certain_read(kR1)).size(), 3u) << limit << skipTooManyRepeats;
        }
    }
}

TEST_F(Selection, EqualBestTolerance) {
    // One-position reads: the score of the row against its window letter.
    struct Case {
        float delta;
        size_t lines;
    } cases[] = {{3e-6f, 2}, {6.7e-6f, 1}};   // 3 delta below the best: 0.9e-5, 2e-5
    for (const Case& c : cases) {
        Read read;
        read.name = "tol";
        read.set_rows({BaseRow{0.5f + c.delta, 0.5f - c.delta, 0, 0}});
        candidate("a", {10});
        candidate("c", {20});
        EXPECT_EQ(report(read).size(), c.lines) << c.delta;
    }
}

TEST_F(Selection, SharedGenomeKeyReportedOnceByTheFirstCandidate) {
    // Realigned, both start at genome position 100.
    candidate("ttt" + kR1, {97}, 0, 0, true);
    candidate(kR1, {100});
    const auto out = report(certain_read(kR1));
    ASSERT_EQ(out.size(), 1u);
    const auto f = fields(out[0]);
    EXPECT_EQ(f[3], "101");
    EXPECT_EQ(f[4], "30");
    EXPECT_EQ(f[12], "XP:f:1.00000e+00");
    EXPECT_EQ(f[13], "X0:i:1");
    EXPECT_EQ(gReadDenominator[0].value(), std::exp(26.25));
}

TEST_F(Selection, TwoEqualLocationsGivePosteriorOneHalf) {
    candidate(kR1, {5});
    candidate(upper(kR1), {300});
    const auto out = report(certain_read(kR1));
    ASSERT_EQ(out.size(), 2u);
    for (const auto& line : out) {
        const auto f = fields(line);
        EXPECT_EQ(f[4], "3");
        EXPECT_EQ(f[12], "XP:f:5.00000e-01");
    }
    char xd[32];
    std::snprintf(xd, sizeof xd, "XD:f:%.3e", 2 * std::exp(26.25));
    EXPECT_EQ(fields(out[0])[14], xd);
}

TEST_F(Selection, OnePrimaryRecordAcrossStrands) {
    candidate(kR1, {5}, 0);
    candidate(reverse_comp(kR1), {300}, 1);
    const auto out = report(certain_read(kR1, "both"));
    ASSERT_EQ(out.size(), 2u);
    // Map order: the forward window (acgtc...) before the reverse one (taatc...);
    // the reverse record is secondary.
    EXPECT_EQ(fields(out[0])[1], "0");
    EXPECT_EQ(fields(out[0])[9], kR1);
    EXPECT_EQ(fields(out[1])[1], "272");
    EXPECT_EQ(fields(out[1])[9], reverse_comp(kR1));
}

TEST_F(Selection, ReverseRecordsCarryReversedQualities) {
    candidate(reverse_comp(kR1), {300}, 1);
    Read read = certain_read(kR1, "rev");
    read.qual = std::string(34, 'A') + "B";
    const auto out = report(read);
    ASSERT_EQ(out.size(), 1u);
    const auto f = fields(out[0]);
    EXPECT_EQ(f[1], "16");
    EXPECT_EQ(f[10], "B" + std::string(34, 'A'));
    EXPECT_EQ(f[5], "35M");
}

TEST_F(Selection, UniqueModeReportsOnlyOneGenomePosition) {
    gUNIQUE = true;
    candidate(kR1, {5, 50});
    EXPECT_TRUE(report(certain_read(kR1)).empty());
    candidate(kR1, {5});
    EXPECT_EQ(report(certain_read(kR1)).size(), 1u);
}

TEST_F(Selection, PrintAllReportsEveryCandidateWithOnePrimary) {
    gPRINT_ALL_SAM = true;
    candidate(std::string(35, 'C'), {800});   // the worst candidate, first in map order
    candidate(kR1, {5});
    const auto out = report(certain_read(kR1));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(fields(out[0])[1], "0");
    EXPECT_EQ(fields(out[0])[3], "201");
    EXPECT_EQ(fields(out[1])[1], "256");
    // The search denominator of pass 1 (0 here) gives posterior 1.
    EXPECT_EQ(fields(out[1])[12], "XP:f:1.00000e+00");
}

TEST_F(Selection, PrintAllLimitsEveryCandidateButTheFirst) {
    gPRINT_ALL_SAM = true;
    candidate(upper(kR1), every_tenth(25));   // first: not limited
    candidate(kR1, {700});                     // later: the shared counter is past the limit
    EXPECT_EQ(report(certain_read(kR1)).size(), 25u);
}

TEST_F(Selection, ReadsWithOnlyNegativeScoresGetNoRecord) {
    candidate("cccccccc", {5});
    EXPECT_TRUE(report(certain_read("aaaaaaaa")).empty());
    EXPECT_EQ(gTopReadScore[0], 0.0);
}

TEST_F(Selection, QueryNameStopsAtTheFirstBlank) {
    candidate(kR1, {5});
    const auto out = report(certain_read(kR1, "r1 1:N:0:ACGT"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(fields(out[0])[0], "r1");
}

TEST_F(Selection, LongReadDenominatorStaysFinite) {
    const std::string r150 = chr1.substr(100, 150);
    candidate(r150, {100});
    const auto out = report(certain_read(r150));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(fields(out[0])[14], "XD:f:7.213e+48");   // exp(112.5); a float would be infinite
    EXPECT_EQ(fields(out[0])[12], "XP:f:1.00000e+00");
}

TEST_F(Selection, SoftClippedRecordStartsAtTheFirstAlignedBase) {
    candidate("aaagtcgatcgtggctaatcgtt", {200}, 0, 1);
    const auto out = report(certain_read("ccccgtcgatcgtggctaatcgtt"));
    ASSERT_EQ(out.size(), 1u);
    const auto f = fields(out[0]);
    EXPECT_EQ(f[5], "4S20M");
    EXPECT_EQ(f[3], "204");   // window start 200, aligned from window column 3
}

TEST_F(Selection, PileupModeWritesNoRecord) {
    gSAM2ZRP = true;
    candidate(kR1, {5});
    EXPECT_TRUE(report(certain_read(kR1)).empty());
    EXPECT_TRUE(gReadLocs[0].empty());
}

}  // namespace
