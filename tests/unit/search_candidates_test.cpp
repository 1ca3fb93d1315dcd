// Candidate search: acceptance, widening, the candidate map, the outcome
// values, uniqueness, the perfect-hit limit and the soft-clip pass.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <typeinfo>
#include <vector>

#include "aligner/AlignerCommandLine.h"
#include "SearchTestGenome.h"

namespace {

using search_test::random_bases;
using test_support::certain_read;

// Builds small random genomes, searches reads cut from them and checks the candidates and per-slot
// results that the search leaves behind. Most tests go through set_top_matches, which fills the
// globals of slot 0: the candidate map, the denominator and the top score. Others call
// align_sequence directly to see its hit count and best score, passing the score limits
// themselves. Two tests go on to create_match_output and read the finished record. Since the map
// of slot 0 outlives a search, a test that searches again after finding candidates empties it
// first.
class Search : public ::testing::Test {
protected:
    void SetUp() override { search_test::aligner_settings(); }
    void TearDown() override {
        // The slot's map and read are globals that outlive the fixture, so candidates left here
        // would be met by the next test. The scorers move to this fixture's spares and go away
        // with them.
        clearMapAt(0, work.spareScorers);
        gReadArray[0].reset();
    }

    void build(const std::string& fasta) {
        built = std::make_unique<search_test::AlignerGenome>(fasta, "search_genome.fa");
    }

    // Pass 1 on slot 0.
    void search(const std::string& bases) {
        gReadArray[0] = std::make_unique<Read>(certain_read(bases));
        // The unmatched counter comes before the matched one. Both have the same type, so the
        // compiler would not notice a swap.
        set_top_matches(**built, 0, read_text(*gReadArray[0]), unmatched, matched, work);
    }

    // The candidates of slot 0 in map order.
    std::vector<const ScoredSeq*> candidates() const {
        // The map keeps ownership: these pointers must not be followed after clearMapAt, which
        // hands the scorers over to the spares for reuse.
        std::vector<const ScoredSeq*> out;
        for (const auto& c : gReadLocs[0]) out.push_back(c.get());
        return out;
    }

    std::unique_ptr<search_test::AlignerGenome> built;
    WorkerScratch work;
    // Both counters add up over all searches of one test.
    uint32_t matched = 0, unmatched = 0;
};

// Works on its own copy, so the caller's exact text stays usable; the index must lie inside the
// text.
std::string with_base(std::string text, size_t at, char base) {
    text[at] = base;
    return text;
}

// The result differs from the argument for any input: a becomes c, and everything else becomes a.
char other_base(char c) { return c == 'a' ? 'c' : 'a'; }

TEST_F(Search, ExactReadGivesOneUnwidenedCandidate) {
    const std::string chr = random_bases(800, 21);
    build(">c\n" + chr + "\n");
    search(chr.substr(300, 50));
    EXPECT_EQ(matched, 1u);
    const auto found = candidates();
    ASSERT_EQ(found.size(), 1u);
    const ScoredSeq& c = *found[0];
    EXPECT_EQ(c.window, chr.substr(300, 50));
    EXPECT_EQ(typeid(c), typeid(NormalScoredSeq));
    // 50 matching bases at 0.75 each, which is also the read's self-score.
    EXPECT_EQ(c.logScore, 37.5);
    EXPECT_FALSE(c.detectStart);
    EXPECT_FALSE(c.detectEnd);
    EXPECT_EQ(c.alignKind, 0);
    EXPECT_EQ(*c.positions.begin(), (GenomeHit{300, 0}));
    // One position gives one term, so the denominator equals the candidate's own exp(score).
    EXPECT_EQ(gReadDenominator[0].value(), std::exp(37.5));
    EXPECT_EQ(gTopReadScore[0], 37.5);
}

// A cleared scorer waits in the worker's spares and comes back, reset, for
// the next candidate of its class; a candidate of another mode is built
// anew and leaves the spare waiting.
TEST(CandidateMapSpares, ClearedScorersComeBackForTheirClass) {
    search_test::aligner_settings();
    SpareScorers spare;
    CandidateMap map;
    // Only the address is kept for the comparison below. The arguments differ from those of the
    // second add in every field, so any value left over in the reused scorer would show.
    const ScoredSeq* cleared = &map.add("acgt", 1.0, 5, true, 1, true, true, spare);
    map.clear(spare);
    EXPECT_TRUE(map.empty());
    ASSERT_EQ(spare.size(), 1u);

    const ScoredSeq& reused = map.add("ccgt", 2.0, 9, false, 0, false, false, spare);
    EXPECT_EQ(&reused, cleared);
    EXPECT_TRUE(spare.empty());
    EXPECT_EQ(reused.window, "ccgt");
    EXPECT_EQ(reused.logScore, 2.0);
    EXPECT_EQ(reused.strand, 0);
    EXPECT_EQ(reused.alignKind, 0);
    EXPECT_FALSE(reused.detectStart || reused.detectEnd);
    EXPECT_EQ(std::vector<GenomeHit>(reused.positions.begin(), reused.positions.end()),
              (std::vector<GenomeHit>{{9, 0}}));
    map.clear(spare);

    // gSNP selects the class of new candidates. With a NormalScoredSeq waiting in the spares, the
    // add must build a Pellinor and leave the spare count at 1.
    gSNP = 1;
    const ScoredSeq& snp = map.add("acgt", 1.0, 5, false, 0, false, false, spare);
    EXPECT_EQ(typeid(snp), typeid(Pellinor));
    EXPECT_EQ(spare.size(), 1u);
    // This test runs without the fixture, so it sets the global back itself.
    gSNP = 0;
}

TEST_F(Search, DifferingEndsWidenTheWindow) {
    const std::string chr = random_bases(800, 22);
    build(">c\n" + chr + "\n");
    const std::string exact = chr.substr(300, 50);
    // The exact read covers 300 to 349 and a widened side grows by 3 bases: 300 - 3 = 297 and 50 +
    // 3 = 53 for one side, 50 + 6 = 56 for both. The changed bases at 1 and 48 show that a
    // difference near the end counts, not just one in the outermost base.
    struct Case {
        std::string read;
        uint64_t from;
        unsigned length;
        bool detectStart, detectEnd;
    } cases[] = {
        {with_base(exact, 1, other_base(exact[1])), 297, 53, true, false},
        {with_base(exact, 48, other_base(exact[48])), 300, 53, false, true},
        {with_base(with_base(exact, 0, other_base(exact[0])), 49, other_base(exact[49])), 297, 56, true, true},
    };
    for (const Case& k : cases) {
        search(k.read);
        const auto found = candidates();
        ASSERT_EQ(found.size(), 1u) << k.read;
        EXPECT_EQ(found[0]->window, chr.substr(k.from, k.length));
        // The stored position is the start of the widened window, not of the read; the
        // realignment's offset makes up the difference later.
        EXPECT_EQ(*found[0]->positions.begin(), (GenomeHit{k.from, 0}));
        EXPECT_EQ(found[0]->detectStart, k.detectStart);
        EXPECT_EQ(found[0]->detectEnd, k.detectEnd);
        // Without this the next case would find the former candidate in the map as well, and the
        // size check would fail.
        clearMapAt(0, work.spareScorers);
    }
}

TEST_F(Search, WindowsNearTheGenomeEndsAreNotWidened) {
    const std::string chr = random_bases(400, 23);
    build(">c\n" + chr + "\n");
    // Widening by 3 from position 2 would start at -1, before the genome.
    const std::string head = chr.substr(2, 40);   // starts at gMAX_GAP or lower
    search(with_base(head, 0, other_base(head[0])));
    auto found = candidates();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->window, head);
    EXPECT_FALSE(found[0]->detectStart);
    EXPECT_FALSE(found[0]->detectEnd);
    clearMapAt(0, work.spareScorers);

    // The read covers 358 to 397, so three more bases would need position 400, one past the last
    // base.
    const std::string tail = chr.substr(400 - 42, 40);   // ends within gMAX_GAP of the end
    search(with_base(tail, 39, other_base(tail[39])));
    found = candidates();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->window, tail);
    EXPECT_FALSE(found[0]->detectEnd);
}

TEST_F(Search, ReadShorterThanTheGapMarginStaysInBounds) {
    const std::string chr = random_bases(800, 47);
    build(">c\n" + chr + "\n");
    gMAX_GAP = 40;   // the edge pieces are longer than the read
    const std::string exact = chr.substr(300, 30);
    search(with_base(exact, 0, other_base(exact[0])));
    const auto found = candidates();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0]->detectStart);
    EXPECT_TRUE(found[0]->detectEnd);   // the whole read is both head and tail
    // The margin of 40 is taken off the read's place at 300.
    EXPECT_EQ(*found[0]->positions.begin(), (GenomeHit{260, 0}));

    create_match_output(**built, 0, read_text(*gReadArray[0]), work);
    std::ostringstream out;
    single_write_cond_wait(out);
    const auto f = search_test::fields(out.str());
    ASSERT_GE(f.size(), 6u) << out.str();
    // End detection brings the start back from 260 to 300, and the record counts positions from 1.
    // The changed first base remains an aligned column, hence 30M.
    EXPECT_EQ(f[3], "301");
    EXPECT_EQ(f[5], "30M");
}

TEST_F(Search, ConvertedBaseIsNoEdgeDifference) {
    std::string chr = random_bases(800, 24);
    // Fixes the genome base under the read's first base, so that the pair is a t in the read over
    // a c in the genome.
    chr[300] = 'c';
    gBISULFITE = 1;
    std::ostringstream summary;
    apply_conversion_mode(summary);
    build(">c\n" + chr + "\n");
    search(with_base(chr.substr(300, 50), 0, 't'));
    const auto found = candidates();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(typeid(*found[0]), typeid(Morvane));
    // In normal mode a differing first base would set this flag and move the window start to 297.
    EXPECT_FALSE(found[0]->detectStart);
    EXPECT_EQ(found[0]->window, chr.substr(300, 50));
}

TEST_F(Search, OneWindowTextAtTwoPositionsIsOneCandidate) {
    const std::string d = random_bases(80, 25);
    build(">c1\n" + random_bases(200, 26) + d + random_bases(200, 27) + "\n>c2\n" + random_bases(150, 28) + d +
          random_bases(150, 29) + "\n");
    search(d.substr(10, 50));
    const auto found = candidates();
    ASSERT_EQ(found.size(), 1u);
    std::vector<GenomeHit> hits(found[0]->positions.begin(), found[0]->positions.end());
    // Positions run through the sequences without a break: c1 has 200 + 80 + 200 = 480 bases, and
    // the read starts 150 + 10 = 160 bases into c2.
    EXPECT_EQ(hits, (std::vector<GenomeHit>{{210, 0}, {480 + 160, 0}}));
    // The denominator takes one term per position, although both positions share a single
    // candidate.
    EXPECT_EQ(gReadDenominator[0].value(), std::exp(37.5) + std::exp(37.5));

    // Found again at a stored (position, strand): nothing is added.
    ExpScoreSum denominator = gReadDenominator[0];
    double best = 0;
    const Read read = certain_read(d.substr(10, 50));
    // The limits are those of a 50-base read: 33.75 is 90% of the self-score 37.5, and a hit
    // counts as perfect from just below 37.5.
    align_sequence(**built, gReadLocs[0], read, d.substr(10, 50), 33.75, 37.5 - 1e-5, denominator, best, 0, 0, work);
    EXPECT_EQ(denominator.value(), gReadDenominator[0].value());
    EXPECT_EQ(gReadLocs[0].size(), 1u);
}

TEST_F(Search, OutcomeValues) {
    const std::string chr = random_bases(800, 30);
    build(">c\n" + chr + "\n");

    search(chr.substr(100, 9));   // shorter than the k-mer
    EXPECT_EQ(gTopReadScore[0], -2);
    // Long enough to hold a k-mer, so it is the length limit alone that turns this read away.
    search(chr.substr(100, 21));  // shorter than gMinReadL (22)
    EXPECT_EQ(gTopReadScore[0], -2);
    EXPECT_EQ(unmatched, 2u);

    search(random_bases(50, 31));   // searched, nothing found
    EXPECT_EQ(gTopReadScore[0], 0);
    EXPECT_TRUE(candidates().empty());

    gCUTOFF_SCORE = 100;   // self-score 37.5 below the cutoff
    search(chr.substr(100, 50));
    EXPECT_EQ(gTopReadScore[0], -3);
    // Set back so that the next -3 can come only from the strand switches.
    gCUTOFF_SCORE = 0;

    gMATCH_POS_STRAND = false;   // --down_strand and --up_strand together
    gMATCH_NEG_STRAND = false;
    search(chr.substr(100, 50));
    EXPECT_EQ(gTopReadScore[0], -3);
    EXPECT_TRUE(candidates().empty());
    // Each of the five searches counts as unmatched, whether the read was turned away or searched
    // in vain.
    EXPECT_EQ(unmatched, 5u);
    EXPECT_EQ(matched, 0u);
}

TEST_F(Search, ReverseStrandHitsCarryStrandOne) {
    const std::string chr = random_bases(800, 32);
    build(">c\n" + chr + "\n");
    search(reverse_comp(chr.substr(400, 50)));
    const auto found = candidates();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->strand, 1);
    // The position is the leftmost base on the forward strand, also for a hit of the reversed
    // read.
    EXPECT_EQ(*found[0]->positions.begin(), (GenomeHit{400, 1}));
    // The worker keeps the reversed text together with the slot it belongs to, so holds(0) has to
    // be true before the text may be used for this read.
    EXPECT_TRUE(work.reverse.holds(0));
    EXPECT_EQ(work.reverse.text, chr.substr(400, 50));
}

TEST_F(Search, UniqueModeAndPerfectHitLimit) {
    const std::string d = random_bases(60, 33);
    const std::string fasta = ">c\n" + random_bases(100, 34) + d + random_bases(100, 35) + d + random_bases(100, 36) +
                              d + random_bases(100, 37) + "\n";
    build(fasta);

    gUNIQUE = true;   // two perfect hits on the forward strand
    search(d.substr(5, 50));
    // 999999 marks a read with too many perfect hits. It still counts as matched, but its
    // candidates are dropped.
    EXPECT_EQ(gTopReadScore[0], 999999);
    EXPECT_EQ(matched, 1u);
    EXPECT_TRUE(candidates().empty());
    gUNIQUE = false;

    gMAX_MATCHES = 2;   // the third perfect hit ends the search and is not added
    // The test sets gMAX_MATCHES directly, so the limit derived from it has to be updated by hand.
    gMAX_PRE_MATCHES_HALF = 500 * gMAX_MATCHES;
    ExpScoreSum denominator;
    double best = 0;
    const std::string text = d.substr(5, 50);
    const int hits = align_sequence(**built, gReadLocs[0], certain_read(text), text, 33.75, 37.5 - 1e-5,
                                    denominator, best, 0, 0, work);
    // The hit that exceeds the limit is counted in the result but not stored: three hits, two
    // positions.
    EXPECT_EQ(hits, 3);
    ASSERT_EQ(gReadLocs[0].size(), 1u);
    EXPECT_EQ((*gReadLocs[0].begin())->positions.size(), 2u);
}

// With a match limit of 2^30 and more, five times the limit per perfect hit
// still counts against 500 times the limit: every copy is found.
TEST_F(Search, LargestMatchLimitsFindEveryPerfectHit) {
    const std::string d = random_bases(60, 33);
    build(">c\n" + random_bases(100, 34) + d + random_bases(100, 35) + d + random_bases(100, 36) + d +
          random_bases(100, 37) + "\n");
    const std::string text = d.substr(5, 50);
    // Five times 2^30 is 5368709120, already more than 32 bits can hold; the second value is the
    // largest signed 32-bit number.
    for (const char* limit : {"1073741824", "2147483647"}) {
        test_support::CommandLine words("talvor", {"-T", limit});
        ASSERT_EQ(ParseCmdLine(words.argc(), words.argv()), 0);
        // align_sequence adds to the map it is given, so positions left from the first limit would
        // satisfy the size check for the second.
        clearMapAt(0, work.spareScorers);
        ExpScoreSum denominator;
        double best = 0;
        const int hits = align_sequence(**built, gReadLocs[0], certain_read(text), text, 33.75, 37.5 - 1e-5,
                                        denominator, best, 0, 0, work);
        EXPECT_EQ(hits, 3) << limit;
        ASSERT_EQ(gReadLocs[0].size(), 1u) << limit;
        EXPECT_EQ((*gReadLocs[0].begin())->positions.size(), 3u) << limit;
    }
}

TEST_F(Search, UniqueModeAcceptsOnePerfectHitPerStrand) {
    const std::string d = random_bases(60, 38);
    build(">c\n" + random_bases(150, 39) + d + random_bases(150, 40) + reverse_comp(d) + random_bases(150, 41) +
          "\n");
    gUNIQUE = true;
    search(d.substr(5, 50));
    // The copies on the two strands are counted separately, so neither strand exceeds one perfect
    // hit and the read keeps its normal score.
    EXPECT_EQ(gTopReadScore[0], 37.5);
    EXPECT_EQ(candidates().size(), 2u);

    // Only --down_strand: the forward search does not run.
    clearMapAt(0, work.spareScorers);
    // Of the two candidates above, only the one on strand 1 can be found now.
    gMATCH_POS_STRAND = false;
    search(d.substr(5, 50));
    EXPECT_EQ(candidates().size(), 1u);
    EXPECT_EQ(candidates()[0]->strand, 1);
}

TEST_F(Search, OneVoteIsNoCandidate) {
    const std::string chr = random_bases(800, 42);
    build(">c\n" + chr + "\n");
    // One k-mer of the genome inside junk: the best start has one vote.
    const std::string read = random_bases(20, 43) + chr.substr(500, 10) + random_bases(20, 44);
    ExpScoreSum denominator;
    double best = -1;
    const int hits = align_sequence(**built, gReadLocs[0], certain_read(read), read, 33.75, 37.5 - 1e-5,
                                    denominator, best, 0, 0, work);
    EXPECT_EQ(hits, 0);
    // With nothing accepted, best still rises from -1 to the acceptance limit, so a value above 0
    // does not prove that a candidate exists.
    EXPECT_EQ(best, 33.75);
    EXPECT_TRUE(gReadLocs[0].empty());
}

// 12 junk bases against a run of a: no global window reaches 90% of the
// self-score, the local one does.
struct ClippedRead {
    std::string chr;
    std::string read;
    uint64_t alignedAt;
};

// The read has 150 bases, hence a self-score of 112.5 and a limit of 101.25. Its 138 genome bases
// give 103.5, which leaves only 2.25 to lose over the 12 junk bases. Each c of the junk faces an
// a, so no chance match can extend the local alignment and the clip is exactly 12.
ClippedRead clipped_read() {
    ClippedRead c;
    c.chr = random_bases(300, 45) + std::string(12, 'a') + random_bases(400, 46);
    c.alignedAt = 312;
    c.read = std::string(12, 'c') + c.chr.substr(c.alignedAt, 138);
    return c;
}

TEST_F(Search, SoftClipPassFindsTheLocalAlignment) {
    const ClippedRead c = clipped_read();
    build(">c\n" + c.chr + "\n");
    search(c.read);
    EXPECT_TRUE(candidates().empty());   // without --sw

    gSOFT_CLIP = true;
    search(c.read);
    const auto found = candidates();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->alignKind, 1);
    // The window starts where the whole read would, 12 bases before the aligned part at 312.
    EXPECT_EQ(*found[0]->positions.begin(), (GenomeHit{300, 0}));
    EXPECT_FALSE(found[0]->detectStart);
    EXPECT_EQ(found[0]->logScore, 138 * 0.75);

    // Pass 2: the record starts at the first aligned base.
    create_match_output(**built, 0, c.read, work);
    std::ostringstream out;
    single_write_cond_wait(out);
    const auto f = search_test::fields(out.str());
    ASSERT_GE(f.size(), 6u) << out.str();
    // 300 plus the 12 window columns before the alignment is 312, written as 313 because records
    // count from 1.
    EXPECT_EQ(f[3], "313");
    EXPECT_EQ(f[5], "12S138M");
}

TEST_F(Search, SoftClipPassNeedsASignificantLength) {
    const ClippedRead c = clipped_read();
    build(">c\n" + c.chr + "\n");
    gSOFT_CLIP = true;
    // Set after the build, so the same small genome is searched under the length limit of a large
    // one. The read is the one that the soft-clip pass accepts in the test before.
    gGenSizeBp0 = 3000000000ull;   // a human-sized reference: 150 bases are below T = 153
    ExpScoreSum denominator;
    double best = -1;
    align_sequence(**built, gReadLocs[0], certain_read(c.read), c.read, 101.25, 112.5 - 1e-5, denominator, best, 0,
                   0, work);
    // Starting from -1 shows that the call wrote this 0 itself; unlike the search without soft
    // clipping, it does not leave the acceptance limit here.
    EXPECT_EQ(best, 0);
    EXPECT_TRUE(gReadLocs[0].empty());
}

}  // namespace
