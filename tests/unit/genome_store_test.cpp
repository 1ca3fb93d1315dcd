// The genome store: packing, the file list and window, the word vector,
// the per-base arrays and the build flows.
#include <gtest/gtest.h>

#include <cstring>

#include "genome_test_util.h"

using genome_test::index_defaults;
using genome_test::Scratch;

namespace {

using Table = std::vector<ChromosomeEntry>;
using Words = gvector<unsigned int>;

// The pointer lives as long as the string. A temporary made from a literal lasts until the end of
// the full expression, which is enough for a store call.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }

// Copies the words up to size(), not capacity(), so unused room at the end of the buffer stays out
// of the comparisons.
std::vector<uint32_t> contents(const Words& words) {
    return std::vector<uint32_t>(words.data(), words.data() + words.size());
}

// Packing state is split: the fill level and word index live in genome, the words and the base
// counter here. Successive pack calls in one test therefore continue the same sequence. read_all
// turns the window off, and the window test turns it on again.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        index_defaults();
        genome.read_all = true;
    }
    // Packs text as one block, NUL included.
    void pack(const std::string& text) { genome.store(&words, bytes(text), text.size() + 1, counter); }
    Vastrel genome;
    Words words;
    uint64_t counter = 0;
};

TEST_F(StoreTest, OneFullWord) {
    pack("ACGTACGT");
    // Four bits per base with a = 0, c = 1, g = 2 and t = 3, eight bases to a word, the first base
    // in the highest bits.
    EXPECT_EQ(contents(words), (std::vector<uint32_t>{0x01230123}));
    EXPECT_EQ(genome.word_fill, 0u);
    EXPECT_EQ(genome.word_index, 1u);
    EXPECT_EQ(counter, 8u);
}

TEST_F(StoreTest, PartialWordCarriesAcrossBlocks) {
    pack("ACGTAC");
    // An unfinished word is right-aligned: six bases fill the low 24 bits. The next two bases
    // shift them up by 8 bits, which gives 0x01230123.
    EXPECT_EQ(contents(words), (std::vector<uint32_t>{0x00012301}));
    EXPECT_EQ(genome.word_fill, 6u);
    pack("GT");
    EXPECT_EQ(contents(words), (std::vector<uint32_t>{0x01230123}));
    EXPECT_EQ(genome.word_fill, 0u);
    EXPECT_EQ(genome.word_index, 1u);
}

TEST_F(StoreTest, FinishingShiftsThePartialWord) {
    pack("ACG");
    genome.finish_store(&words);
    // Three bases make 0x012, and the five missing places shift it left by 20 bits, so readers
    // find the first base in the top bits as in a full word.
    EXPECT_EQ(contents(words), (std::vector<uint32_t>{0x01200000}));
}

TEST_F(StoreTest, LineBreaksAreNoBasesEverythingElseIs) {
    pack("aC\r\ngT\nNRy 5\n");
    // a c g t n n n(y) n(blank) n(5): lower case keeps its code.
    EXPECT_EQ(counter, 9u);
    genome.finish_store(&words);
    // The ninth base opens a second word, and finishing shifts its code 4 up by 28 bits.
    EXPECT_EQ(contents(words), (std::vector<uint32_t>{0x01234444, 0x40000000}));
}

TEST_F(StoreTest, HeadersAreSkippedAndRecordsJoin) {
    // No padding is put between records: the T of the second one directly follows the G of the
    // first in the same word.
    pack("ACG\n>second record\nTAC");
    EXPECT_EQ(counter, 6u);
    EXPECT_EQ(contents(words), (std::vector<uint32_t>{0x00012301}));
}

TEST_F(StoreTest, NulEndsTheBlockEvenInAHeader) {
    // The length is passed because a string built from the literal alone would stop at the NUL.
    // The second block shows that an unfinished header does not carry over: its AC is counted.
    const std::string text("AC>hea\0d\nGT", 11);
    genome.store(&words, bytes(text), text.size(), counter);
    EXPECT_EQ(counter, 2u);
    const std::string plain("AC\0GT", 5);
    genome.store(&words, bytes(plain), plain.size(), counter);
    EXPECT_EQ(counter, 4u);
}

TEST_F(StoreTest, LengthLimitsTheBlock) {
    genome.store(&words, bytes("ACGTAC"), 4, counter);
    EXPECT_EQ(counter, 4u);
    genome.store(&words, bytes("ACGT"), 0, counter);
    EXPECT_EQ(counter, 4u);
}

TEST_F(StoreTest, WindowStoresFrom16To1123) {
    genome.read_all = false;
    genome.my_start = 16;
    genome.my_end = 100;
    const std::string text(2000, 'C');
    genome.store(&words, bytes(text), 1500, counter);
    // 1124 bases counted (the last one not stored), 1108 stored.
    EXPECT_EQ(counter, 1125u);
    // Positions 16 to 1123 are 1123 - 16 + 1 = 1108 bases, that is 138 full words and 4 bases in
    // the word at index 138, which is still right-aligned.
    EXPECT_EQ(genome.word_index, 138u);
    EXPECT_EQ(genome.word_fill, 4u);
    EXPECT_EQ(words.size(), 139u);
    EXPECT_EQ(words[0], 0x11111111u);
    EXPECT_EQ(words[138], 0x00001111u);
    genome.store(&words, bytes(text), 10, counter);   // packing has ended for good
    EXPECT_EQ(counter, 1125u);
    EXPECT_EQ(words.size(), 139u);
}

TEST(GenomeList, FileListIsSplitAndCleaned) {
    index_defaults();
    struct Case {
        std::string list;
        Table names;
    };
    // Commas, blanks and line feeds separate names, quotes and empty items vanish, and a carriage
    // return inside a name becomes an underscore. The offsets are 0 because no sequence has been
    // read, and the entry named end closes the table.
    const std::vector<Case> cases = {
        {"a.fa, b.fa", {{"a.fa", 0}, {"b.fa", 0}, {"end", 0}}},
        {"\"a.fa\"\nb\r.fa,,c.fa", {{"a.fa", 0}, {"b_.fa", 0}, {"c.fa", 0}, {"end", 0}}},
        {"", {{"end", 0}}},
    };
    for (const Case& c : cases) {
        Vastrel genome;
        genome.use(c.list.c_str());
        EXPECT_EQ(genome.NAMES, c.names) << c.list;
        EXPECT_TRUE(genome.read_all);
        EXPECT_NE(genome.reader, nullptr);
    }
    Vastrel genome;
    genome.use(nullptr);
    EXPECT_EQ(genome.NAMES, (Table{{"end", 0}}));
}

TEST(GenomeList, UseAgainReplacesTheReaderNotTheTable) {
    index_defaults();
    Vastrel genome;
    genome.use("a.fa");
    testing::internal::CaptureStdout();
    // The second call takes over the window and clears read_all, but the table still names a.fa.
    // The message on stdout is the sign that a reader was already there.
    genome.use("b.fa", 5, 10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "non-null reader\n");
    EXPECT_EQ(genome.NAMES, (Table{{"a.fa", 0}, {"end", 0}}));
    EXPECT_FALSE(genome.read_all);
    EXPECT_EQ(genome.my_start, 5u);
    EXPECT_EQ(genome.my_end, 10u);
}

TEST(GenomeList, VerboseListsTheFiles) {
    index_defaults();
    gVERBOSE = 2;
    Vastrel genome;
    testing::internal::CaptureStdout();
    genome.use("a.fa,b.fa");
    // The closing entry named end is part of the table but not of this listing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found:\n\ta.fa\n\tb.fa\n");
}

TEST(GenomeList, ReadModeLeavesTheTableEmpty) {
    index_defaults();
    gREAD = true;
    Vastrel genome;
    genome.use("a.fa");
    // Not even the closing entry is present in this mode, so code that takes the last entry must
    // check for an empty table first, as genome_text does.
    EXPECT_TRUE(genome.NAMES.empty());
}

TEST(GenomeExtraArrays, ModesAndMessages) {
    struct Case {
        int32_t* flag;
        int32_t* flag2;
        std::string out;
        bool arrays;
    };
    // The flags are held as pointers to the global settings, so index_defaults has to run again
    // for each case or a flag from an earlier case would still be set. The last two modes allocate
    // the arrays without printing a message.
    const std::vector<Case> cases = {
        {nullptr, nullptr, "", false},
        {&gSNP, &gBISULFITE, "Finding SNPs\nUsing bisulfite conversion techniques\n", true},
        {&gATOG, nullptr, "Using AtoG conversion techniques\n", true},
        {&gBISULFITE2, nullptr, "", true},
        {&gATOG2, nullptr, "", true},
    };
    for (const Case& c : cases) {
        index_defaults();
        if (c.flag) *c.flag = 1;
        if (c.flag2) *c.flag2 = 1;
        Scratch dir;
        auto genome = genome_test::build_indexed(dir.write("a.fa", "ACGTACGTAC\n"));
        testing::internal::CaptureStdout();
        genome->make_extra_arrays();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        for (const auto& counts : genome->base_counts) EXPECT_EQ(counts != nullptr, c.arrays) << c.out;
        // Without arrays there is nothing to add a score to, so the zeroing check is skipped.
        if (!c.arrays) continue;
        genome->AddSeqScore(3, 2.0f, 1);
        testing::internal::CaptureStdout();
        genome->make_extra_arrays();   // zeroes them again
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(genome->base_counts[1][0], 0.0f);
    }
}

TEST(GenomeWordVector, GrowsByDoublingThenBySteps) {
    index_defaults();
    Words words(2);
    for (unsigned i = 0; i < 5; ++i) words.push_back(i);
    // The capacity goes from 2 to 4 to 8 while five elements are added.
    EXPECT_EQ(words.capacity(), 8u);
    EXPECT_EQ(words.size(), 5u);
    EXPECT_EQ(words[4], 4u);
    gVERBOSE = 2;
    testing::internal::CaptureStderr();
    // Elements 5 to 7 still fit into the capacity of 8; index 8 is the ninth element and causes
    // the one resize whose messages are expected.
    for (unsigned i = 5; i < 9; ++i) words.push_back(i);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Resizing Vector to 16 elements\nHot swap...Done!\n");
    // release hands the buffer to the caller, who must give it back with free.
    uint32_t* data = words.release();
    EXPECT_EQ(data[8], 8u);
    std::free(data);
}

TEST(GenomeWordVectorDeathTest, IndexBeyondCapacityStops) {
    index_defaults();
    Words words(4);
    // The vector holds no elements, yet the message compares the index with the capacity of 4. The
    // pattern also contains the place of the check in inc/gvector, so moving that check within the
    // header breaks this test.
    EXPECT_DEATH(words[4], "overstepped bounds: 4 vs 4(.|\n)*inc/gvector:44");
}

TEST(GenomeCount, CountsWithoutStoring) {
    index_defaults();
    Scratch dir;
    const std::string a = dir.write("a.fa", ">c1\nACGTN\n>c2\nGG\n");
    Vastrel genome;
    genome.use(a.c_str());
    EXPECT_EQ(genome.count(), 7u);
    // The record names replace the file name. c2 starts at 5 because the N counts as a base, and
    // the closing entry holds the total, 5 + 2 = 7.
    EXPECT_EQ(genome.NAMES, (Table{{"c1", 0}, {"c2", 5}, {"end", 7}}));
    EXPECT_EQ(genome.size(), 0u);
}

TEST(GenomeFlows, StoreGenomeBuildsWithoutIndex) {
    index_defaults(12);
    gSNP = 1;
    Scratch dir;
    const std::string a = dir.write("a.fa", ">c1\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Vastrel genome;
    genome.use(a.c_str());
    genome.StoreGenome();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // StoreGenome replaces the k-mer size of 12 chosen above with 32.
    EXPECT_EQ(gMER_SIZE, 32);
    EXPECT_FALSE(genome.index_flag);
    EXPECT_EQ(genome.num_positions, 0u);
    EXPECT_EQ(genome.location_array, nullptr);
    EXPECT_EQ(genome.GetMatches(std::string("ACGTACGTAC")), nullptr);
    EXPECT_EQ(err.find("Stats"), std::string::npos);
    EXPECT_NE(genome.base_counts[0], nullptr);
    EXPECT_EQ(genome.GetString(0, 8), "acgtacgt");

    // Moved away from 32 so that the later check shows the second StoreGenome call setting it, not
    // a value left by the first.
    gMER_SIZE = 7;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Vastrel plain;
    plain.use(a.c_str());
    gSNP = 0;
    plain.StoreGenome(false);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gMER_SIZE, 32);
    EXPECT_EQ(plain.base_counts[0], nullptr);
}

TEST(GenomeFlows, LoadGenomeIndexesAndMakesPileupArraysOnlyWhenAsked) {
    index_defaults();
    Scratch dir;
    const std::string a = dir.write("a.fa", ">c1\nACGTACGTACGTACGTACGT\n");
    // Both flags are assigned in both rounds, so the defaults need not be restored in between.
    for (bool pileup : {false, true}) {
        gSAM2ZRP = pileup;
        gBISULFITE = pileup;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Vastrel genome;
        genome.use(a.c_str(), 0, 0);
        genome.LoadGenome();
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(genome.index_flag);
        // The text repeats every four bases and has 20 of them, so a 10-mer can start at 0 to 10
        // at the latest, and this one fits at 0, 4 and 8.
        EXPECT_EQ(genome_test::positions_of(genome, "ACGTACGTAC"), (std::vector<uint64_t>{0, 4, 8}));
        EXPECT_EQ(genome.base_counts[4] != nullptr, pileup);
    }
}

}   // namespace
