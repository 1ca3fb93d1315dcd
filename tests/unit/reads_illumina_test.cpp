// Illumina PRB and INT reads: rows, numbers, names and line errors.
#include <cmath>

#include "reads_test_util.h"

using reads_test::expect_row;
using reads_test::read_all;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// File endings such as .prb and .int are labels for people here. The reader picks the format from
// the first characters of the content, so the separators in each text matter.
class IlluminaTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::talvor_defaults(); }
    static std::string file(const std::string& name, const std::string& text) {
        return reads_test::scratch_file("reads_illumina", name, text);
    }
};

// A quality q becomes 1 - 10^(-q/10), and the four results are divided by their sum.
TEST_F(IlluminaTest, PrbRowsFromQualityValues) {
    auto reads = read_all(file("rows.prb", "40 -40 -40 -40 10 10 10 10\n"));
    ASSERT_EQ(reads.size(), 1u);
    ASSERT_EQ(reads[0]->length, 2u);
    // For 40 this gives 0.9999 and for -40 it gives -9999, so the sum is about -29996. The first
    // entry becomes about -0.00003 and the other three about 0.33334, which the two inequalities
    // below pin down.
    double xa = 1 - std::pow(10.0, -4.0), xo = 1 - std::pow(10.0, 4.0);
    double sum = xa + xo + xo + xo;
    const BaseRow& first = reads[0]->pwm[0];
    expect_row(first, static_cast<float>(xa / sum), static_cast<float>(xo / sum), static_cast<float>(xo / sum),
               static_cast<float>(xo / sum));
    EXPECT_LT(first[0], 0.0f);
    EXPECT_GT(first[1], 1.0f / 3);
    // Four equal qualities of 10 give 0.9 each, and 0.9 / 3.6 is 0.25.
    expect_row(reads[0]->pwm[1], 0.25f, 0.25f, 0.25f, 0.25f);
}

TEST_F(IlluminaTest, PrbSeparatorsAndEmptyLines) {
    // A blank comes before the first tab, which makes this a PRB file; after that a tab separates
    // numbers just as a blank does. The empty second line still becomes a read and uses up a
    // number, so the last line is seq3.
    auto reads = read_all(file("lines.prb", "40 0\t0 0\n\n0 0 0 0\r\n40 0 0 0"));
    ASSERT_EQ(reads.size(), 4u);  // the last line lacks its line feed and is read all the same
    EXPECT_EQ(reads[0]->length, 1u);
    EXPECT_EQ(reads[1]->length, 0u);
    EXPECT_EQ(reads[1]->name, "seq1");
    // Four qualities of 0 say nothing of the base: an even row rather than 0/0.
    expect_row(reads[2]->pwm[0], 0.25f, 0.25f, 0.25f, 0.25f);
    EXPECT_EQ(reads[3]->name, "seq3");
}

TEST_F(IlluminaTest, PrbFileWithAnEmptyFirstLineKeepsItsFirstNumbers) {
    auto reads = read_all(file("empty_first.prb", "\n40 0 0 0 10 10 10 10\n"));
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]->length, 0u);  // the empty line is a read without positions
    ASSERT_EQ(reads[1]->length, 2u);  // not dropped as the four fields of an INT line
    // 40 becomes 0.9999 and 0 becomes 0, so the first base takes the whole row.
    EXPECT_GT(reads[1]->pwm[0][0], 0.99f);
    expect_row(reads[1]->pwm[1], 0.25f, 0.25f, 0.25f, 0.25f);
}

TEST_F(IlluminaTest, PrbLineOfFiveNumbersThrows) {
    // At this verbosity the broken group is also printed to stderr, so both the output and the
    // exception are checked.
    gVERBOSE = 2;
    SeqReader reader;
    CaptureStderr();
    try {
        // The first four numbers form a row and the 5 starts a second group. The three missing
        // places appear as empty fields in the message.
        reader.use(file("five.prb", "1 2 3 4 5\n"), 0);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, "Bad Sequence Probability File at 5,,,");
    }
    EXPECT_EQ(GetCapturedStderr(), "to_read(0) A: 5 C:  G:  T: \n");

    gVERBOSE = 0;
    // The same reader is used again after its error. Its first line is good, so use returns
    // normally and the error is held back until that read has been taken.
    reader.use(file("seven.prb", "40 0 0 0\n1 2 3 4 5 6 7\n"), 0);
    EXPECT_NE(reader.GetNextSequence(), nullptr);  // the good line before the bad one
    try {
        reader.GetNextSequence();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, "Bad Sequence Probability File at 5,6,7,");
    }
}

TEST_F(IlluminaTest, IntRowsAreShiftedAndScaled) {
    // The first four fields of an INT line are dropped, and the rest is read in groups of four,
    // separated by tabs or blanks.
    auto reads = read_all(file("rows.int", "1\t1\t10\t20 100 0 0 0 -5 5 0 0\n0\t0\t0\t0\t0\t0\t0\t0\n1\t2\t3\t4\n"));
    ASSERT_EQ(reads.size(), 3u);
    ASSERT_EQ(reads[0]->length, 2u);
    expect_row(reads[0]->pwm[0], 1, 0, 0, 0);
    // The lowest value, -5, is subtracted from the group: 0, 10, 5, 5. Dividing by the sum of 20
    // gives this row.
    expect_row(reads[0]->pwm[1], 0, 0.5f, 0.25f, 0.25f);
    ASSERT_EQ(reads[1]->length, 1u);
    // A group of zeros stays zero here, whereas a PRB group of zeros becomes an even row.
    expect_row(reads[1]->pwm[0], 0, 0, 0, 0);
    EXPECT_EQ(reads[2]->length, 0u);  // fewer than five fields
    EXPECT_EQ(reads[0]->name, "seq0");
    EXPECT_EQ(reads[1]->name, "seq1");
    EXPECT_EQ(reads[2]->name, "seq2");
    EXPECT_TRUE(reads[0]->seq.empty());
    EXPECT_TRUE(reads[0]->qual.empty());
}

TEST_F(IlluminaTest, IntLineWithABrokenGroupThrows) {
    SeqReader reader;
    try {
        // Six fields leave two after the first four are dropped, which is not a whole group. No
        // good read comes before it, so use itself throws.
        reader.use(file("broken.int", "0\t0\t0\t0\t1\t2\n"), 0);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, "Bad Sequence Intensity File");
    }
}

TEST_F(IlluminaTest, NumbersAreTheirLongestDecimalStart) {
    // Parsing stops at the first character that cannot continue a decimal number, and a token
    // without a usable start counts as 0. C's strtod would differ on two of these: it reads 0x10
    // as 16 and inf as infinity.
    struct Case {
        const char* token;
        double value;
    } cases[] = {{"1e1", 10}, {"+5", 5}, {"abc", 0}, {"2.5x", 2.5}, {"1e", 1}, {"1e+", 1}, {".5", 0.5},
                 {"-.5e-1", -0.05}, {"0x10", 0}, {"inf", 0}, {"7.", 7}, {".", 0}};
    for (const Case& c : cases) {
        // The intensity against a partner of 1: c / (c + 1) after no shift for c >= 0.
        auto reads = read_all(file("token.int", std::string("0\t0\t0\t0\t") + c.token + "\t1\t0\t0\n"));
        ASSERT_EQ(reads.size(), 1u) << c.token;
        // A negative value shifts the whole group. For -0.05 the group becomes 0, 1.05, 0.05, 0.05
        // with the sum 1.15, while 10 needs no shift and gives 10/11 and 1/11.
        double a = c.value, other = 1, shift = std::min(0.0, a);
        a -= shift, other -= shift;
        double s = a + other - shift - shift;
        expect_row(reads[0]->pwm[0], static_cast<float>(a / s), static_cast<float>(other / s),
                   static_cast<float>(-shift / s), static_cast<float>(-shift / s));
    }
}

TEST_F(IlluminaTest, LastIntLineWithoutLineFeedIsRead) {
    // The 1 sits in a different column on each line, so a repeated first line could not pass for
    // the last one.
    auto reads = read_all(file("no_lf.int", "0\t0\t0\t0\t1\t0\t0\t0\n0\t0\t0\t0\t0\t1\t0\t0"));
    ASSERT_EQ(reads.size(), 2u);
    expect_row(reads[1]->pwm[0], 0, 1, 0, 0);
}

}  // namespace
