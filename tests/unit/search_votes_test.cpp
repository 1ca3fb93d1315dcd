// Candidate search, the read side: the reverse complement, the read text,
// the vote table and the seed voting against a small genome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "SearchTestGenome.h"

namespace {

using search_test::random_bases;
using test_support::certain_read;

TEST(ReverseComp, WorkedTexts) {
    EXPECT_EQ(reverse_comp("ACGTNacgt-x"), "n-acgtnACGT");
    EXPECT_EQ(reverse_comp(""), "");
    // Alignment strings mirror the same way: insertions and clips become n.
    EXPECT_EQ(reverse_comp("ac-g"), "c-gt");
    EXPECT_EQ(reverse_comp("aicg"), "cgnt");
}

TEST(ReverseCompRead, RowsReversedAndComplementedQualitiesReversed) {
    Read read;
    read.name = "r";
    read.set_rows({BaseRow{0.1f, 0.2f, 0.3f, 0.4f}, BaseRow{0.7f, 0.1f, 0.1f, 0.1f}, BaseRow{0, 0, 1, 0}});
    read.seq = "agg";
    read.qual = "ABCDE";   // longer than the rows: only the first three count
    Read reverse;
    reverse_complement_read(read, reverse);
    ASSERT_EQ(reverse.length, 3u);
    EXPECT_EQ(reverse.pwm[0], (BaseRow{0, 1, 0, 0}));
    EXPECT_EQ(reverse.pwm[1], (BaseRow{0.1f, 0.1f, 0.1f, 0.7f}));
    EXPECT_EQ(reverse.pwm[2], (BaseRow{0.4f, 0.3f, 0.2f, 0.1f}));
    EXPECT_EQ(reverse.qual, "CBA");
    EXPECT_EQ(reverse.seq, "");
    EXPECT_EQ(reverse.name, "r");
}

TEST(ReadText, OneCharacterPerRow) {
    // FASTA: line breaks and blanks gave no rows.
    Read fasta = certain_read("acgtac");
    fasta.seq = "ACG\r\nT A\nC";
    EXPECT_EQ(read_text(fasta), "ACGTAC");

    // Adaptor trimming cut the rows: the text is cut with them.
    Read trimmed = certain_read("acgt");
    trimmed.seq = "ACGTTTTTTT";
    EXPECT_EQ(read_text(trimmed), "ACGT");

    // FASTQ: every character gave a row, a carriage return included.
    Read fastq = certain_read("acgn");
    fastq.seq = "ACG\r";
    fastq.qual = "IIII";
    EXPECT_EQ(read_text(fastq), "ACG\r");

    // No sequence text: the consensus.
    Read intensities;
    intensities.set_rows({BaseRow{0.25f, 0.25f, 0.25f, 0.25f}, BaseRow{0.1f, 0.2f, 0.6f, 0.1f}});
    EXPECT_EQ(read_text(intensities), "ng");
}

TEST(VoteTables, CountsAndAscendingSelection) {
    VoteTable votes;
    for (uint64_t start : {50u, 7u, 50u, 3u, 50u, 7u}) votes.vote(start);
    EXPECT_EQ(votes.count(50), 3u);
    EXPECT_EQ(votes.count(7), 2u);
    EXPECT_EQ(votes.count(8), 0u);
    EXPECT_EQ(votes.starts_at_least(2), (std::vector<uint64_t>{7, 50}));
    EXPECT_EQ(votes.starts_at_least(-3), (std::vector<uint64_t>{3, 7, 50}));   // signed: every voted start
    votes.clear();
    EXPECT_EQ(votes.count(50), 0u);
    EXPECT_TRUE(votes.starts_at_least(0).empty());
    // Growing past the first table keeps every count.
    for (uint64_t i = 0; i < 5000; ++i) votes.vote(i * 977);
    votes.vote(977);
    EXPECT_EQ(votes.count(977), 2u);
    EXPECT_EQ(votes.starts_at_least(1).size(), 5000u);
}

using PlainCounts = std::map<uint64_t, uint32_t>;

uint32_t plain_best(const PlainCounts& plain) {
    uint32_t best = 0;
    for (const auto& [start, n] : plain) best = std::max(best, n);
    return best;
}

std::vector<uint64_t> plain_starts_at_least(const PlainCounts& plain, int64_t threshold) {
    std::vector<uint64_t> starts;
    for (const auto& [start, n] : plain)
        if (static_cast<int64_t>(n) >= threshold) starts.push_back(start);
    return starts;
}

TEST(VoteTables, AgreeWithPlainCountingOnRandomVotes) {
    std::mt19937_64 random(7);
    VoteTable votes;
    for (int round = 0; round < 200; ++round) {
        votes.clear();
        PlainCounts plain;
        const uint64_t range = 1 + random() % 3000;   // small ranges give many repeats
        const int batches = 1 + static_cast<int>(random() % 3);
        for (int b = 0; b < batches; ++b) {
            std::vector<uint64_t> positions(random() % 400);
            for (uint64_t& u : positions) u = random() % range;
            std::sort(positions.begin(), positions.end());
            const uint64_t offset = random() % 50;
            votes.vote_hits(positions.data(), positions.size(), offset);
            for (uint64_t u : positions) ++plain[u > offset ? u - offset : 0];
            // Counts asked between batches cover the votes so far.
            ASSERT_EQ(votes.max_votes(), plain_best(plain));
        }
        for (int64_t threshold : {-2, 0, 1, 2, 3, 5})
            ASSERT_EQ(votes.starts_at_least(threshold), plain_starts_at_least(plain, threshold))
                << "round " << round << " threshold " << threshold;
        for (const auto& [start, n] : plain) ASSERT_EQ(votes.count(start), n);
    }
}

// One pass over a strand's lists (32- or 64-bit positions) votes as one
// call per list does, also after votes cast before it.
TEST(VoteTables, ListsInOnePassAgreeWithPlainCounting) {
    std::mt19937_64 random(9);
    VoteTable votes;
    for (int round = 0; round < 300; ++round) {
        const uint64_t range = 1 + random() % 5000;
        std::vector<std::vector<uint32_t>> lists(random() % 100);
        for (auto& list : lists) {
            list.resize(random() % 4 == 0 ? 0 : random() % 30);
            for (uint32_t& u : list) u = static_cast<uint32_t>(random() % range);
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
        std::vector<std::vector<uint64_t>> wide(lists.size());
        std::vector<CompactList> compact;
        std::vector<HashLocation> entries;
        for (size_t p = 0; p < lists.size(); ++p) {
            wide[p].assign(lists[p].begin(), lists[p].end());
            compact.push_back(CompactList{lists[p].data(), lists[p].size()});
            entries.push_back(HashLocation{wide[p].data(), wide[p].size()});
        }
        const bool earlier = random() % 3 == 0;   // a vote cast before the lists
        PlainCounts plain;
        if (earlier) ++plain[7];
        for (size_t p = 0; p < lists.size(); ++p)
            for (uint32_t u : lists[p]) ++plain[u > p ? u - p : 0];
        for (const bool narrow : {true, false}) {
            votes.clear();
            if (earlier) votes.vote(7);
            if (narrow) votes.vote_lists(compact.data(), compact.size());
            else votes.vote_lists(entries.data(), entries.size());
            ASSERT_EQ(votes.max_votes(), plain_best(plain)) << "round " << round;
            for (int64_t threshold : {-1, 1, 2, 3, 4})
                ASSERT_EQ(votes.starts_at_least(threshold), plain_starts_at_least(plain, threshold))
                    << "round " << round << " threshold " << threshold << (narrow ? " compact" : " wide");
        }
    }
}

// The sketch takes its cells by the votes a strand casts: strands of a
// hundred to many thousand votes in one pass over their lists, as on a
// repetitive genome, with a few starts carried by many of the k-mers.
TEST(VoteTables, ListsOfEverySketchSizeAgreeWithPlainCounting) {
    struct Case {
        size_t kmers;
        size_t perList;    // hits of each list besides the carried starts
        size_t carried;    // starts that most k-mers vote for
        uint64_t range;    // hits drawn below it
    };
    const Case cases[] = {
        {90, 1, 1, 5000000},     {90, 10, 0, 5000000},  {90, 25, 1, 5000000},  {140, 20, 2, 50000000},
        {140, 48, 1, 50000000},  {140, 48, 0, 50000000}, {140, 60, 3, 50000000}, {140, 120, 1, 50000000},
        {140, 480, 2, 50000000}, {140, 48, 2, 20000},    {60, 300, 0, 100000},
    };
    std::mt19937_64 random(41);
    VoteTable votes;
    for (const Case& c : cases) {
        std::vector<uint64_t> carried(c.carried);
        for (uint64_t& s : carried) s = 1000 + random() % c.range;
        std::vector<std::vector<uint32_t>> lists(c.kmers);
        for (size_t p = 0; p < lists.size(); ++p) {
            auto& list = lists[p];
            for (size_t i = 0; i < c.perList; ++i) list.push_back(static_cast<uint32_t>(random() % c.range));
            for (uint64_t s : carried)
                if (random() % 8 != 0) list.push_back(static_cast<uint32_t>(s + p));
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
        std::vector<std::vector<uint64_t>> wide(lists.size());
        std::vector<CompactList> compact;
        std::vector<HashLocation> entries;
        PlainCounts plain;
        for (size_t p = 0; p < lists.size(); ++p) {
            wide[p].assign(lists[p].begin(), lists[p].end());
            compact.push_back(CompactList{lists[p].data(), lists[p].size()});
            entries.push_back(HashLocation{wide[p].data(), wide[p].size()});
            for (uint32_t u : lists[p]) ++plain[u > p ? u - p : 0];
        }
        const uint32_t best = plain_best(plain);
        for (const bool narrow : {true, false}) {
            votes.clear();
            if (narrow) votes.vote_lists(compact.data(), compact.size());
            else votes.vote_lists(entries.data(), entries.size());
            ASSERT_EQ(votes.max_votes(), best) << c.kmers << " x " << c.perList;
            for (int64_t threshold : {int64_t{best}, int64_t{best} - 1, int64_t{2}, int64_t{1}})
                ASSERT_EQ(votes.starts_at_least(threshold), plain_starts_at_least(plain, threshold))
                    << c.kmers << " x " << c.perList << " threshold " << threshold << (narrow ? " compact" : " wide");
        }
    }
}

// Reads cast a few starts many votes among many single ones, ask for the
// highest count, add a few late votes and select near that count: the
// counts must stay exact whatever shares a sketch cell, and past the votes
// a cell can hold.
TEST(VoteTables, AgreeWithPlainCountingOnClusteredVotes) {
    std::mt19937_64 random(11);
    VoteTable votes;
    for (int round = 0; round < 300; ++round) {
        votes.clear();
        PlainCounts plain;
        auto cast = [&](std::vector<uint64_t> starts) {
            std::sort(starts.begin(), starts.end());
            votes.vote_hits(starts.data(), starts.size(), 0);
            for (uint64_t s : starts) ++plain[s];
        };
        auto best = [&] { return plain_best(plain); };
        const uint64_t range = round % 3 == 0 ? 5000 : 5000000;
        const bool huge = round % 50 == 7;    // tens of thousands of votes
        const bool full = round % 50 == 13;   // starts with more votes than a cell shows
        const int kmers = huge ? 100 : full ? 400 : 1 + static_cast<int>(random() % 120);
        std::vector<uint64_t> heavyStarts(random() % 4);
        for (uint64_t& h : heavyStarts) h = random() % range;
        for (int k = 0; k < kmers; ++k) {
            std::vector<uint64_t> starts(huge ? 700 : random() % 30);
            for (uint64_t& u : starts) u = random() % range;
            for (uint64_t h : heavyStarts)
                if (random() % 4 != 0) starts.push_back(h);
            std::sort(starts.begin(), starts.end());
            starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
            cast(starts);
        }
        ASSERT_EQ(votes.max_votes(), best()) << "round " << round;
        const int64_t first = static_cast<int64_t>(best()) - static_cast<int64_t>(random() % 3);
        // Late votes, some for starts just below the highest count.
        std::vector<uint64_t> late;
        const uint64_t top = best();
        for (const auto& [start, n] : plain)
            if (n + 2 >= top && random() % 2) late.push_back(start);
        late.push_back(random() % range);
        std::sort(late.begin(), late.end());
        late.erase(std::unique(late.begin(), late.end()), late.end());
        cast(late);
        ASSERT_EQ(votes.max_votes(), best()) << "round " << round;
        for (int64_t threshold : {first, first - 1, int64_t{2}, int64_t{1}, first + 1})
            ASSERT_EQ(votes.starts_at_least(threshold), plain_starts_at_least(plain, threshold))
                << "round " << round << " threshold " << threshold;
    }
}

// So many single votes that they alone fill sketch cells to three or more,
// with at most a few starts of two or three votes: the fullest cell is
// crowded by single votes, and the counts must still be exact.
TEST(VoteTables, AgreeWithPlainCountingWhenSingleVotesCrowdTheSketch) {
    struct Case {
        int singles;      // starts with one vote
        int doubles;      // starts with two
        int triples;      // starts with three
        uint64_t range;   // starts drawn below it
    };
    const Case cases[] = {
        {20000, 0, 0, 50000000},   {100000, 0, 0, 50000000}, {200000, 0, 0, 50000000},
        {200000, 1, 0, 50000000},  {200000, 3, 0, 50000000}, {200000, 0, 1, 50000000},
        {150000, 2, 2, 50000000},  {60000, 5, 1, 70000},     {300000, 1, 1, 1000000000},
    };
    std::mt19937_64 random(29);
    VoteTable votes;
    for (const Case& c : cases) {
        votes.clear();
        PlainCounts plain;
        std::vector<uint64_t> starts;
        for (int i = 0; i < c.singles; ++i) starts.push_back(random() % c.range);
        for (int i = 0; i < c.doubles; ++i) starts.insert(starts.end(), 2, random() % c.range);
        for (int i = 0; i < c.triples; ++i) starts.insert(starts.end(), 3, random() % c.range);
        std::shuffle(starts.begin(), starts.end(), random);
        // Cast in k-mer sized pieces, each ascending.
        for (size_t from = 0; from < starts.size(); from += 50) {
            std::vector<uint64_t> piece(starts.begin() + static_cast<std::ptrdiff_t>(from),
                                        starts.begin() + static_cast<std::ptrdiff_t>(std::min(from + 50, starts.size())));
            std::sort(piece.begin(), piece.end());
            votes.vote_hits(piece.data(), piece.size(), 0);
            for (uint64_t s : piece) ++plain[s];
        }
        const uint32_t best = plain_best(plain);
        ASSERT_EQ(votes.max_votes(), best) << c.singles << " singles";
        for (int64_t threshold : {int64_t{best}, int64_t{best} - 1, int64_t{2}, int64_t{1}})
            ASSERT_EQ(votes.starts_at_least(threshold), plain_starts_at_least(plain, threshold))
                << c.singles << " singles, threshold " << threshold;
    }
}

// Every case with the wide index and with its compact form.
class SeedVoting : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { search_test::aligner_settings(); }

    void build(const std::string& chromosome) {
        chr = chromosome;
        built = std::make_unique<search_test::AlignerGenome>(">c\n" + chr + "\n", "votes_genome.fa", GetParam());
    }
    SeedVotes vote(const std::string& text) { return vote_seeds(**built, text, votes, kmers); }

    std::string chr;
    std::unique_ptr<search_test::AlignerGenome> built;
    VoteTable votes;
    KmerLookups kmers;
};

INSTANTIATE_TEST_SUITE_P(IndexForms, SeedVoting, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Compact" : "Wide"; });

// The positions with_hits hands out for the k-mer of text at p (empty: none).
std::vector<uint64_t> hits_at(KmerLookups& kmers, const Vastrel& genome, const std::string& text, size_t p) {
    std::vector<uint64_t> out;
    kmers.with_hits(genome, text, p, [&](const auto& list) { out.assign(list.positions, list.positions + list.count); });
    return out;
}

TEST_P(SeedVoting, BatchedLookupsAgreeWithSingleLookupsAndTheWideIndex) {
    build(random_bases(400, 16));
    const search_test::AlignerGenome wide(">c\n" + chr + "\n", "votes_wide_genome.fa");
    std::mt19937 random(3);
    KmerLookups single;
    for (int round = 0; round < 100; ++round) {
        // Genome pieces with the odd N, lower and upper case.
        std::string text = chr.substr(random() % 300, 20 + random() % 80);
        for (char& c : text) {
            if (random() % 40 == 0) c = 'N';
            if (random() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        kmers.look_up_all(**built, text);
        ASSERT_TRUE(kmers.holds(text));
        for (size_t p = 0; p + 10 <= text.size(); ++p) {
            const HashLocation* plain = wide.genome->GetMatches(text.substr(p, 10));
            std::vector<uint64_t> expected;
            if (plain != nullptr) expected.assign(plain->positions, plain->positions + plain->count);
            ASSERT_EQ(hits_at(kmers, **built, text, p), expected) << text << " at " << p;
            ASSERT_EQ(hits_at(single, **built, text, p), expected) << text << " at " << p;
        }
    }
}

TEST_P(SeedVoting, EveryKmerOfAnExactReadVotesForItsStart) {
    build(random_bases(400, 11));
    const SeedVotes result = vote(chr.substr(100, 30));
    EXPECT_EQ(result.maxVotes, 21u);
    EXPECT_EQ(result.threshold, 20);
    EXPECT_EQ(votes.starts_at_least(result.threshold), (std::vector<uint64_t>{100}));
}

TEST_P(SeedVoting, HitsBeforeTheKmersOffsetVoteForPositionZero) {
    const std::string k = "acgtttgcag";
    build("gg" + k + "cc" + k + random_bases(300, 12));   // k at 2 and 14
    const SeedVotes result = vote(std::string(20, 't') + k + std::string(10, 'g'));
    EXPECT_EQ(result.maxVotes, 2u);   // both hits of k, at 2 and 14
    const std::vector<uint64_t>& selected = votes.starts_at_least(result.threshold);
    ASSERT_FALSE(selected.empty());
    EXPECT_EQ(selected.front(), 0u);
}

TEST_P(SeedVoting, TheLastKmerVotesAfterTheThresholdIsSet) {
    build(random_bases(400, 13));
    const std::string read = chr.substr(100, 30);
    gJUMP_SIZE = 7;   // starts 0, 7, 14; then the last k-mer at 20
    SeedVotes result = vote(read);
    EXPECT_EQ(votes.count(100), 4u);
    EXPECT_EQ(result.maxVotes, 4u);
    EXPECT_EQ(result.threshold, 2);

    gJUMP_SIZE = 25;   // start 0 only (maximum 1), then the last k-mer adds the second vote
    result = vote(read);
    EXPECT_EQ(votes.count(100), 2u);
    EXPECT_EQ(result.maxVotes, 2u);
    EXPECT_EQ(result.threshold, 0);
}

TEST_P(SeedVoting, KmersWithoutHitsAreSkippedOneBaseAtATime) {
    build(random_bases(400, 14));
    gJUMP_SIZE = 10;
    // A junk head with no hits, then 20 genome bases: the first hit is at 10.
    const std::string read = random_bases(10, 98) + chr.substr(200, 20);
    const SeedVotes result = vote(read);
    EXPECT_EQ(votes.count(190), 2u);   // k-mers at 10 and 20
    EXPECT_EQ(result.maxVotes, 2u);
}

// Reads from the genome with substitutions, their reverse complements
// (which match nowhere) and random texts: with the seed filter allowed or
// not, the highest count and the selected starts are those of counting
// every k-mer's hits.
TEST_P(SeedVoting, FilterOrNotTheAnswersAreThoseOfPlainCounting) {
    build(random_bases(3000, 21));
    std::mt19937 random(17);
    const search_test::AlignerGenome wide(">c\n" + chr + "\n", "votes_plain_genome.fa");
    int strong = 0;
    for (int round = 0; round < 200; ++round) {
        std::string text = round % 5 == 4 ? random_bases(60, 1000 + round) : chr.substr(random() % 2900, 40 + random() % 60);
        for (int e = static_cast<int>(random() % 6); e > 0; --e) text[random() % text.size()] = "ACGT"[random() % 4];
        if (round % 3 == 1) text = reverse_comp(text);
        std::map<uint64_t, uint32_t> plain;
        for (size_t p = 0; p + 10 <= text.size(); ++p)
            if (const HashLocation* hit = wide.genome->GetMatches(text.substr(p, 10)))
                for (uint64_t i = 0; i < hit->count; ++i) ++plain[hit->positions[i] > p ? hit->positions[i] - p : 0];
        uint32_t best = 0;
        for (const auto& [start, n] : plain) best = std::max(best, n);
        std::vector<uint64_t> expected;
        for (const auto& [start, n] : plain)
            if (static_cast<int64_t>(n) >= static_cast<int64_t>(best) - gTOP_K_HASH) expected.push_back(start);
        for (const bool tryFilter : {true, false}) {
            const SeedVotes result = vote_seeds(**built, text, votes, kmers, tryFilter);
            strong += result.strong ? 1 : 0;
            ASSERT_EQ(result.maxVotes, best) << text;
            if (best < 2) continue;   // the search stops there
            ASSERT_EQ(result.threshold, static_cast<int64_t>(best) - gTOP_K_HASH) << text;
            ASSERT_EQ(votes.starts_at_least(result.threshold), expected) << text << (tryFilter ? " filter" : "");
        }
    }
    EXPECT_GT(strong, 50);   // the filter answered for many of the genome's reads
}

TEST_P(SeedVoting, NegativeThresholdAdmitsEveryVotedStart) {
    build(random_bases(400, 15));
    gTOP_K_HASH = 30;
    const SeedVotes result = vote(chr.substr(100, 30));
    EXPECT_EQ(result.threshold, 21 - 30);
    EXPECT_EQ(votes.starts_at_least(result.threshold), (std::vector<uint64_t>{100}));
}

}  // namespace
