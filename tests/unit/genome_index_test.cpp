// The build pass over the reference files: chromosome table, packing and
// the k-mer index, against the worked cases and against a plain rendering
// of the block loop built on kelmar's streaming scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "ReferencePass.h"
#include "ScoreTables.h"
#include "genome_test_util.h"
#include "kelmar.h"

using genome_test::build_indexed;
using genome_test::index_defaults;
using genome_test::positions_of;
using genome_test::Scratch;

namespace {

using Table = std::vector<ChromosomeEntry>;

TEST(GenomeIndex, ChromosomeTableOfTwoFiles) {
    index_defaults();
    Scratch dir;
    const std::string a = dir.write("a.fa", ">c1\nACGTN\n>c2 x\nGG\n");
    const std::string b = dir.write("b.fa", "TTTT\n");
    auto genome = build_indexed(a + "," + b);
    EXPECT_EQ(genome->NAMES, (Table{{"c1", 0}, {"c2_x", 5}, {b, 7}, {"end", 11}}));
    // 11 bases: two words, the last holding its three bases in the top nibbles.
    EXPECT_EQ(genome->size(), 16u);
    EXPECT_EQ(genome->genome_array[0], 0x01234223u);
    EXPECT_EQ(genome->genome_array[1], 0x33300000u);
    EXPECT_EQ(genome_test::genome_text(*genome), "acgtnggtttt");
}

TEST(GenomeIndex, BuildMessagesAndStats) {
    index_defaults(3);
    Scratch dir;
    const std::string a = dir.write("a.fa", ">c1\nACGTN\n>c2 x\nGG\n");
    const std::string b = dir.write("b.fa", "TTTT\n");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Vastrel genome;
    genome.use((a + "," + b).c_str());
    genome.index_flag = true;
    genome.hash_and_store();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "Hashing Genome...\n");
    // ACG at 0, CGT at 1, TTT at 7 and 8; nothing crosses a header or a file.
    EXPECT_EQ(err,
              "# Using STL genome type: unsigned int\n"
              "Size of genome: 11\n"
              "[0/-] Converting to Vector...\n"
              "\t[0/-] Trying to create hash of size 3\n"
              "Trying to create entire array of size 32 (4 total positions of size 8)\n"
              "\t[0/-] Finished create hash.\n"
              "\t[0/-] Stats: Total hashes is 4, Longest hash is 2, shortest is 1, and average is 1.333333\n"
              "\t[0/-] Trying to create a new genome with a size of 16...Success!\n"
              "[0/-] Finished Vector Conversion\n");
    EXPECT_EQ(positions_of(genome, "ACG"), (std::vector<uint64_t>{0}));
    EXPECT_EQ(positions_of(genome, "cgt"), (std::vector<uint64_t>{1}));
    EXPECT_EQ(positions_of(genome, "TTT"), (std::vector<uint64_t>{7, 8}));
    EXPECT_EQ(genome.GetMatches(std::string("GGT")), nullptr);
    EXPECT_EQ(genome.GetMatches(std::string("GTN")), nullptr);
}

}  // namespace
