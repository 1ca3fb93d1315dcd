// Genome queries (text, positions, names) and accumulation, on a genome of
// chr1 (100 bases) and chr2 (50 bases).
#include <gtest/gtest.h>

#include <random>

#include "genome_test_util.h"

using genome_test::index_defaults;
using genome_test::Scratch;

namespace {

class QueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        index_defaults();
        std::mt19937 rng(7);
        const char letters[] = "ACGT";
        for (int i = 0; i < 150; ++i) bases += letters[rng() % 4];
        // A letter of its own for each kind of input: N, an ambiguity code, a digit and a
        // lower-case base.
        bases[10] = 'N';
        bases[11] = 'R';
        bases[12] = '7';
        bases[13] = 'a';
        const std::string text =
            ">chr1\n" + bases.substr(0, 60) + "\n" + bases.substr(60, 40) + "\n>chr2\n" + bases.substr(100) + "\n";
        genome = genome_test::build_indexed(dir.write("g.fa", text));
        // Turns the letters into what the genome gives back: lower case, with n for whatever is no
        // base. This comes after the file is written, which needs the raw letters.
        for (char& ch : bases) ch = gINT2BASE[gen_code(ch)];
    }
    Scratch dir;
    std::string bases;   // the expected letters
    std::unique_ptr<Vastrel> genome;
};

// A stretch has to lie within one chromosome. Without truncate, one that crosses the end gives an
// empty string; with it, the part up to the end, so 10 letters from 95 become 5. A start behind
// the last base gives an empty string either way.
TEST_F(QueriesTest, Text) {
    struct Case {
        uint64_t pos;
        unsigned len;
        bool truncate;
        std::string text;
    };
    const std::vector<Case> cases = {
        {90, 10, false, bases.substr(90, 10)},   // ends exactly at chr1's end
        {95, 10, false, ""},                     // crosses it
        {95, 10, true, bases.substr(95, 5)},
        {100, 4, false, bases.substr(100, 4)},
        {10, 4, false, "nnna"},   // N, R and a digit read n; a reads a
        {0, 0, false, ""},
        {150, 1, false, ""},
        {149, 1, false, bases.substr(149, 1)},
        {1000, 3, true, ""},
        {0, 100, false, bases.substr(0, 100)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(genome->GetString(c.pos, c.len, 0, c.truncate), c.text) << c.pos << " " << c.len;
    EXPECT_EQ(genome->GetString(95, 10), "");
    EXPECT_EQ(genome->GetChar(13), 'a');
    // GetChar does not stop at the last base as GetString does: the same position 150 gives an
    // empty string above.
    EXPECT_EQ(genome->GetChar(150), 'a');   // an unused nibble of the last word
    EXPECT_EQ(genome->GetChar(152), 'n');   // the filler word
}

TEST_F(QueriesTest, TextMatchesAPlainDecodeEverywhere) {
    for (uint64_t pos = 0; pos < 150; ++pos)
        for (unsigned len : {1u, 7u, 8u, 9u, 17u, 33u}) {
            // The end of the record that holds pos. For pos 92, 8 letters end exactly at 100 and
            // are returned, while 9 would cross into chr2 and give nothing.
            const uint64_t end = pos < 100 ? 100 : 150;
            const std::string want = pos + len <= end ? bases.substr(pos, len) : "";
            ASSERT_EQ(genome->GetString(pos, len), want) << pos << " " << len;
        }
}

TEST_F(QueriesTest, Positions) {
    using Pair = std::pair<std::string, uint64_t>;
    // Offsets in a pair count from 0, unlike those in the output files. Position 150, just behind
    // the last base, belongs to the closing "end" entry.
    EXPECT_EQ(genome->GetPosPair(0), Pair("chr1", 0));
    EXPECT_EQ(genome->GetPosPair(99), Pair("chr1", 99));
    EXPECT_EQ(genome->GetPosPair(100), Pair("chr2", 0));
    EXPECT_EQ(genome->GetPosPair(150), Pair("end", 0));
    // The second argument selects the strand sign: 1 gives a minus, 0 a plus.
    EXPECT_EQ(genome->GetPos(105, 1), "chr2:-5");
    EXPECT_EQ(genome->GetPos(105, 0), "chr2:+5");
    EXPECT_EQ(genome->GetPos(std::make_pair(uint64_t{3}, 0)), "chr1:+3");
    EXPECT_EQ(genome->GetAbsolutePosition("chr2", 7), 107u);
    // "end" is looked up like a chromosome name and starts at 150, hence 150 + 2.
    EXPECT_EQ(genome->GetAbsolutePosition("end", 2), 152u);
    EXPECT_EQ(genome->GetStringRelative("chr2", 0, 4), bases.substr(100, 4));
}

TEST_F(QueriesTest, MissingChromosome) {
    for (const char* name : {"chr3", "*"}) {
        testing::internal::CaptureStderr();
        try {
            genome->GetAbsolutePosition(name, 0);
            // Reached only when the lookup returns instead of throwing.
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, std::string("Could not find chromosome in Genome file: ") + name);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Chromosome is >") + name + "<\n");
    }
    testing::internal::CaptureStderr();
    // The relative form looks up the name too and fails with the same exception type.
    EXPECT_THROW(genome->GetStringRelative("chr9", 0, 3), Exception);
    testing::internal::GetCapturedStderr();
}

TEST(GenomeNames, LastEntryOfANameWinsAndEqualStartsWork) {
    index_defaults();
    Scratch dir;
    // The records b and c are empty, so b shares start 2 with the second a, and c shares start 5
    // with "end".
    auto genome = genome_test::build_indexed(dir.write("g.fa", ">a\nAC\n>b\n>a\nGGT\n>c\n"));
    EXPECT_EQ(genome->NAMES, (std::vector<ChromosomeEntry>{{"a", 0}, {"b", 2}, {"a", 2}, {"c", 5}, {"end", 5}}));
    // The second a counts: 2 + 1 = 3, not 0 + 1.
    EXPECT_EQ(genome->GetAbsolutePosition("a", 1), 3u);
    // Both b and the second a start at 2; the later entry holds the base.
    EXPECT_EQ(genome->GetPosPair(2), (std::pair<std::string, uint64_t>("a", 0)));
    EXPECT_EQ(genome->GetString(2, 3), "ggt");
    // Positions 1 and 2 lie in two records of the same name, and that is still a crossing.
    EXPECT_EQ(genome->GetString(1, 2), "");
    // The same answers once the table is changed behind the lookup's back.
    genome->NAMES.insert(genome->NAMES.begin(), ChromosomeEntry{"a", 0});
    EXPECT_EQ(genome->GetAbsolutePosition("a", 1), 3u);
}

TEST_F(QueriesTest, Accumulation) {
    // With bins of 8, positions 0 and 7 add up in bin 0, and any position of that bin reads 1.5.
    // Position 8 opens the next bin.
    genome->AddScore(0, 1.0f);
    genome->AddScore(7, 0.5f);
    genome->AddScore(8, 0.25f);
    EXPECT_EQ(genome->GetScore(3), 1.5f);
    EXPECT_EQ(genome->GetScore(8), 0.25f);
    // Without per-base arrays, and with a row beyond 4, nothing happens.
    genome->AddSeqScore(0, 1.0f, 0);
    gSNP = 1;
    testing::internal::CaptureStdout();
    genome->make_extra_arrays();
    testing::internal::GetCapturedStdout();
    // Position 9 falls in bin 1, so the score lands in base_counts[2][1]. Rows go from 0 to 4, and
    // the call with row 5 is dropped.
    genome->AddSeqScore(9, 2.0f, 2);
    genome->AddSeqScore(9, 2.0f, 5);
    EXPECT_EQ(genome->base_counts[2][1], 2.0f);
    const float v[5] = {1, 2, 3, 4, 5};
    // This form adds to all five rows at once, each value times the factor: row 4 of bin 2 gets 5
    // * 0.5 = 2.5.
    genome->AddSeqScore(16, v, 0.5f);
    for (int r = 0; r < 5; ++r) EXPECT_EQ(genome->base_counts[r][2], 0.5f * v[r]);
    // Additions beyond the arrays are dropped.
    genome->AddScore(1u << 30, 1.0f);
    genome->AddSeqScore(uint64_t{1} << 40, 1.0f, 0);
    EXPECT_EQ(genome->GetScore(uint64_t{1} << 40), 0.0f);
}

TEST(GenomeQueriesDeathTest, WordBeyondTheStoredWordsStops) {
    index_defaults();
    Scratch dir;
    auto genome = genome_test::build_indexed(dir.write("g.fa", ">c\nACGTACGTAC\n"));
    EXPECT_DEATH(genome->GetChar(24), "src/Genome:923.*pos_in_gen <= genome_size/GEN_PACK");
    // GetString first checks the range against the table and would return an empty string for 24
    // in a genome of 10 bases. Moving the end to 100 lets the call through to the check on the
    // words.
    genome->NAMES.back().second = 100;   // a table that disagrees with the words
    EXPECT_DEATH(genome->GetString(24, 4), "src/Genome:840.*pos_in_gen <= genome_size/GEN_PACK");
}

}   // namespace
