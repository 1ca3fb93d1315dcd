// Both passes of the per-read work on a tiny two-record genome with a
// duplicated segment, reads taken from read files by the read input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "reads/SeqReader.h"
#include "SearchTestGenome.h"

namespace {

using search_test::fields;
using search_test::lines;
using search_test::random_bases;
using search_test::upper;

// Gives the number form of the XD field, three decimals and an exponent, so an expected
// denominator can be computed with std::exp and compared as text.
std::string sci3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", value);
    return text;
}

// The SAM lines of every read of a read file, by read name.
class PerReadWork : public ::testing::Test {
protected:
    // The duplicate follows 300 bases in chr1 and 200 in chr2, so its 60 bases start at 0-based
    // 300 and 200. Reads meant to have a single place are cut from outside these two ranges;
    // changing a length here shifts the positions the tests expect.
    void SetUp() override {
        search_test::aligner_settings();
        duplicate = random_bases(60, 52);
        chr1 = random_bases(300, 51) + duplicate + random_bases(300, 53);
        chr2 = random_bases(200, 54) + duplicate + random_bases(200, 55);
        built = std::make_unique<search_test::AlignerGenome>(">chr1\n" + chr1 + "\n>chr2\n" + chr2 + "\n",
                                                             "per_read_genome.fa");
    }

    // A read that gets no SAM line still gets an entry, so at(name) succeeds and an empty vector
    // means unmapped. The key is the whole name the reader returns, and a second read of the same
    // name would replace the lines of the first.
    std::map<std::string, std::vector<std::string>> map_file(const std::string& path) {
        std::map<std::string, std::vector<std::string>> out;
        SeqReader reader(path.c_str());
        reader.use(path);
        while (std::unique_ptr<Read> read = reader.GetNextSequence()) {
            // Copied because the read is moved into map_read below, while the name is still needed
            // as the key.
            const std::string name = read->name;
            uint32_t matched = 0;
            out[name] = lines(search_test::map_read(**built, std::move(*read), work, &matched));
            if (matched) ++matchedReads;
        }
        return out;
    }

    std::string duplicate, chr1, chr2;
    std::unique_ptr<search_test::AlignerGenome> built;
    WorkerScratch work;
    unsigned matchedReads = 0;
};

std::string cigar_without_numbers(const std::string& cigar) {
    std::string ops;
    for (char c : cigar)
        if (!std::isdigit(static_cast<unsigned char>(c))) ops += c;
    return ops;
}

TEST_F(PerReadWork, ReadsOfEveryKind) {
    std::string substituted = chr1.substr(400, 50);
    // The new letter has to differ from the genome's: an a becomes c, any other letter becomes a.
    // That leaves exactly one mismatch, in column 25 of 50.
    const char genomeBase = substituted[25];
    substituted[25] = genomeBase == 'a' ? 'c' : 'a';
    // Leaves out the base at 0-based 475, so the 50 bases of the read span 51 bases of chr1.
    const std::string deleted = chr1.substr(450, 25) + chr1.substr(476, 25);
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"fwd", chr1.substr(50, 50)},
        {"rev", reverse_comp(chr2.substr(100, 50))},
        {"dup", duplicate.substr(5, 40)},
        {"sub", substituted},
        {"del", deleted},
        {"zero", chr1.substr(0, 50)},
        {"short", chr1.substr(500, 15)},
        {"random", random_bases(50, 56)},
    };
    std::string fasta;
    for (const auto& [name, bases] : reads) fasta += ">" + name + "\n" + upper(bases) + "\n";
    const auto out = map_file(test_support::write_file("per_read_reads.fa", fasta));

    const std::string exact = "XP:f:1.00000e+00";
    ASSERT_EQ(out.at("fwd").size(), 1u);
    EXPECT_EQ(out.at("fwd")[0], "fwd\t0\tchr1\t51\t30\t50M\t*\t0\t0\t" + upper(chr1.substr(50, 50)) + "\t" +
                                    std::string(50, 'I') + "\tAS:i:150\t" + exact + "\tX0:i:1\tXD:f:" +
                                    sci3(std::exp(37.5)) + "\tXS:Z:nn\tPG:Z:tvr");

    // The read was the reverse strand's text; its record has flag 16 and gives SEQ turned back to
    // the genome's strand, with POS still counted from the forward start.
    ASSERT_EQ(out.at("rev").size(), 1u);
    auto f = fields(out.at("rev")[0]);
    EXPECT_EQ(f[1], "16");
    EXPECT_EQ(f[2], "chr2");
    EXPECT_EQ(f[3], "101");
    EXPECT_EQ(f[5], "50M");
    EXPECT_EQ(f[9], upper(chr2.substr(100, 50)));

    // Inside the duplicate: both copies, posterior one half each.
    ASSERT_EQ(out.at("dup").size(), 2u);
    // The read starts 5 bases into the duplicate: 300 + 5 + 1 = 306 and 200 + 5 + 1 = 206. Only
    // the first record is primary, the other has 256 in its flag. Forty matches score 30, so two
    // equal terms make the denominator 2 * exp(30), and a posterior of 0.5 gives MAPQ 3.
    const char* places[2][3] = {{"0", "chr1", "306"}, {"256", "chr2", "206"}};
    for (size_t i = 0; i < 2; ++i) {
        f = fields(out.at("dup")[i]);
        EXPECT_EQ(f[1], places[i][0]);
        EXPECT_EQ(f[2], places[i][1]);
        EXPECT_EQ(f[3], places[i][2]);
        EXPECT_EQ(f[4], "3");
        EXPECT_EQ(f[5], "40M");
        EXPECT_EQ(f[12], "XP:f:5.00000e-01");
        EXPECT_EQ(f[13], "X0:i:2");
        EXPECT_EQ(f[14], "XD:f:" + sci3(2 * std::exp(30.0)));
    }

    ASSERT_EQ(out.at("sub").size(), 1u);
    f = fields(out.at("sub")[0]);
    // The substituted letter is either a or c, so index 0 or 1 of the genome letter's score row is
    // the mismatch score that replaces one of the fifty 0.75 terms.
    const float mismatch = score_row(genomeBase)[substituted[25] == 'a' ? 0 : 1];
    const float score = 49 * 0.75f + mismatch;
    EXPECT_EQ(f[3], "401");
    EXPECT_EQ(f[5], "50M");
    EXPECT_EQ(f[11], "AS:i:" + std::to_string(static_cast<int>(std::floor(score * 4.0 + 0.5))));

    ASSERT_EQ(out.at("del").size(), 1u);
    f = fields(out.at("del")[0]);
    EXPECT_EQ(f[3], "451");
    // Only the order of operations is compared, because a deleted base next to an equal one can be
    // placed at either with the same score, which would change the M lengths.
    EXPECT_EQ(cigar_without_numbers(f[5]), "MDM");
    EXPECT_NE(f[5].find("1D"), std::string::npos) << f[5];
    EXPECT_EQ(f[4], "30");
    EXPECT_EQ(f[11], "AS:i:146");   // 50 matches and one gap: 36.5

    // A read on the very first base of a chromosome must still be found and get POS 1.
    ASSERT_EQ(out.at("zero").size(), 1u);
    EXPECT_EQ(fields(out.at("zero")[0])[3], "1");

    EXPECT_TRUE(out.at("short").empty());
    EXPECT_TRUE(out.at("random").empty());
    // Counts reads and not records: dup has two lines but adds one, while short and random add
    // nothing.
    EXPECT_EQ(matchedReads, 6u);
}

TEST_F(PerReadWork, AdaptorTrimmedReadKeepsCigarSeqAndQualInStep) {
    // Static storage keeps the text alive for as long as g_adaptor points to it. The read is 50
    // genome bases plus these 21; the cut removes rows only, so SEQ and QUAL must be shortened to
    // the 50 remaining rows when the line is written.
    static const char kAdaptor[] = "gatcggaagagcacacgtctg";
    g_adaptor = kAdaptor;
    const std::string bases = upper(chr1.substr(100, 50)) + upper(kAdaptor);
    const std::string fastq = "@trim\n" + bases + "\n+\n" + std::string(bases.size(), 'I') + "\n";
    const auto out = map_file(test_support::write_file("per_read_trim.fq", fastq));
    // Reset before the first ASSERT, which would leave the test at once on failure and keep the
    // adaptor set.
    g_adaptor = nullptr;
    ASSERT_EQ(out.at("trim").size(), 1u);
    const auto f = fields(out.at("trim")[0]);
    EXPECT_EQ(f[5], "50M");
    EXPECT_EQ(f[9], upper(chr1.substr(100, 50)));
    EXPECT_EQ(f[10], std::string(50, 'I'));
}

TEST_F(PerReadWork, QueryNameIsTheNameUpToItsFirstBlank) {
    // Header after '@', and the query name written for it: "*" when that
    // leaves nothing.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"r7 1:N:0:ACGT", "r7"}, {"r8\tx", "r8"}, {"r9\vx y", "r9"}, {"r10\fx", "r10"}, {"r11", "r11"},
        {"", "*"},               {" r12", "*"}};
    std::string fastq;
    for (const auto& [header, qname] : names)
        fastq += "@" + header + "\n" + upper(chr2.substr(300, 50)) + "\n+\n" + std::string(50, 'I') + "\n";
    const auto out = map_file(test_support::write_file("per_read_names.fq", fastq));
    for (const auto& [header, qname] : names) {
        // The lookup uses the full header, so this also shows that the reader keeps the whole name
        // and that only the SAM line shortens it.
        ASSERT_EQ(out.at(header).size(), 1u) << qname;
        EXPECT_EQ(fields(out.at(header)[0])[0], qname);
    }
}

// A read with two equally good places is dropped entirely rather than reported at one of them; the
// second read shows that the mode still lets unique reads through.
TEST_F(PerReadWork, UniqueModeDropsTheDuplicateRead) {
    gUNIQUE = true;
    const std::string fasta = ">dup\n" + upper(duplicate.substr(5, 40)) + "\n>one\n" + upper(chr1.substr(50, 50)) + "\n";
    const auto out = map_file(test_support::write_file("per_read_unique.fa", fasta));
    EXPECT_TRUE(out.at("dup").empty());
    EXPECT_EQ(out.at("one").size(), 1u);
}

TEST_F(PerReadWork, LongReadHasAFiniteDenominator) {
    const std::string chr = random_bases(1000, 57);
    built = std::make_unique<search_test::AlignerGenome>(">long\n" + chr + "\n", "per_read_long.fa");
    const auto out = map_file(test_support::write_file("per_read_long_reads.fa", ">r150\n" + chr.substr(200, 150) + "\n"));
    ASSERT_EQ(out.at("r150").size(), 1u);
    const auto f = fields(out.at("r150")[0]);
    // 150 matches at 0.75 give exp(112.5), about 7.213e48. The largest float is about 3.4e38, so a
    // float anywhere in the sum would make this infinite.
    EXPECT_EQ(f[14], "XD:f:7.213e+48");
    EXPECT_EQ(f[4], "30");
}

}  // namespace
