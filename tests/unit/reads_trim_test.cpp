// Adaptor trimming: where a read is cut, and that every parser cuts its rows
// while keeping its texts.
#include "reads_test_util.h"

using reads_test::read_all;

namespace {

class TrimTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::talvor_defaults(); }
    static std::string file(const std::string& name, const std::string& text) {
        return reads_test::scratch_file("reads_trim", name, text);
    }
};

// Rows whose consensus is the given text ('n' four equal values).
ProbRows rows_of(const std::string& consensus) {
    ProbRows rows;
    for (char ch : consensus) {
        ProbRow row{0, 0, 0, 0};
        switch (ch) {
            case 'a': row[0] = 1; break;
            case 'c': row[1] = 1; break;
            case 'g': row[2] = 1; break;
            case 't': row[3] = 1; break;
            default: row = {0.25, 0.25, 0.25, 0.25};
        }
        rows.push_back(row);
    }
    return rows;
}

TEST_F(TrimTest, CutsBeforeTheFirstCloseEnoughMatch) {
    struct Case {
        const char* adaptor;
        const char* consensus;
        size_t kept;
    } cases[] = {
        {"acgtacgt", "ttttacgtac", 4},    // positions 0 to 3 fail, 4 matches 6 of 6
        {"acgtacgt", "acgt", 4},          // four rows or fewer are never trimmed
        {"acgt", "tacgt", 5},             // five rows: only position 0 is tried
        {"acgt", "acgtacgt", 0},          // a read that begins with the adaptor loses every row
        {"acgtacgtac", "tttttacgta", 5},  // tail of five matching in five places
        {"acgtacgtac", "tttttacgtt", 5},  // four of five places: identity 0.8
        {"acgtacgtac", "tttttacttt", 10}, // three of five: identity 0.6
        {"acgtacgt", "acgtacaagggg", 0},  // six of eight: exactly 0.75 counts
        {"acgt", "nnnnnnnn", 8},          // 'n' matches no adaptor letter but 'n'
        {"nnnn", "nnnnnnnn", 0},
        {"", "acgtacgt", 8},              // an empty adaptor never matches
        {"acgtacgt", "gacgtacctacgtacgt", 1},  // 7 of 8 at 1 wins over 8 of 8 at 9
        {"ggggacgtac", "ttgtacgtac", 10},  // 7 of 10 at position 0 is not enough
    };
    for (const Case& c : cases) {
        g_adaptor = c.adaptor;
        ProbRows rows = rows_of(c.consensus);
        SeqReader::FixReads(rows);
        EXPECT_EQ(rows.size(), c.kept) << c.adaptor << " / " << c.consensus;
    }
}

TEST_F(TrimTest, EveryParserTrimsRowsAndKeepsItsTexts) {
    g_adaptor = "acgtacgt";
    auto fastq = read_all(file("trim.fq", "@q\nTTTTACGTAC\n+\nIIIIIIIIII\n"));
    ASSERT_EQ(fastq.size(), 1u);
    EXPECT_EQ(fastq[0]->length, 4u);
    EXPECT_EQ(fastq[0]->pwm.size(), 4u);
    EXPECT_EQ(fastq[0]->seq, "TTTTACGTAC");
    EXPECT_EQ(fastq[0]->qual, "IIIIIIIIII");

    auto fasta = read_all(file("trim.fa", ">f\nTTTTAC\nGTAC\n"));
    ASSERT_EQ(fasta.size(), 1u);
    EXPECT_EQ(fasta[0]->length, 4u);
    EXPECT_EQ(fasta[0]->seq, "TTTTACGTAC");

    // Quality values favouring, in turn, the bases of ttttacgtac.
    std::string prb, intens = "0\t0\t0\t0";
    for (char base : std::string("ttttacgtac")) {
        std::string group = base == 'a' ? "40 0 0 0" : base == 'c' ? "0 40 0 0" : base == 'g' ? "0 0 40 0" : "0 0 0 40";
        prb += (prb.empty() ? "" : " ") + group;
        for (char& ch : group)
            if (ch == ' ') ch = '\t';
        intens += "\t" + group;
    }
    auto prb_reads = read_all(file("trim.prb", prb + "\n"));
    ASSERT_EQ(prb_reads.size(), 1u);
    EXPECT_EQ(prb_reads[0]->length, 4u);
    auto int_reads = read_all(file("trim.int", intens + "\n"));
    ASSERT_EQ(int_reads.size(), 1u);
    EXPECT_EQ(int_reads[0]->length, 4u);
}

TEST_F(TrimTest, ReadsFromSamStringsAreNeverTrimmed) {
    g_adaptor = "acgtacgt";
    auto read = SeqReader::getReadFromStrings("s", "TTTTACGTAC", "IIIIIIIIII");
    EXPECT_EQ(read->length, 10u);
}

}  // namespace
