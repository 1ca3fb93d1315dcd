// SAM record fields and the SAM line: quality text, MAPQ, the line's fields
// and number formats, the output queue.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "samout/SamOutput.h"
#include "TestSupport.h"

namespace {

// The other three values share what m leaves, so the row sums to 1. From 0.25 upwards m is the
// row's maximum; at 0.25 all four are equal.
Read read_with_row_maximum(float m) {
    const float rest = (1 - m) / 3;
    Read read;
    read.name = "q";
    read.set_rows({BaseRow{m, rest, rest, rest}});
    return read;
}

TEST(Str2Qual, CharacterFromTheRowMaximum) {
    struct Case {
        float maximum;
        char expected;
    } cases[] = {
        {0.25f, '"'},     // code 34
        {0.9f, '*'},      // code 42: the value lies just below 43 and is truncated
        {0.99999f, 'I'},  // above 0.9999
        {0.5f, '$'},      // 3.01 + 33
    };
    for (const Case& c : cases)
        EXPECT_EQ(str2qual(read_with_row_maximum(c.maximum)), std::string(1, c.expected)) << c.maximum;
}

TEST(Str2Qual, OwnQualityTextWinsAndEveryRowGetsOne) {
    Read read = test_support::certain_read("acgt");
    read.qual = "ABCD";
    EXPECT_EQ(str2qual(read), "ABCD");
    read.qual.clear();
    EXPECT_EQ(str2qual(read), "IIII");
}

TEST(MappingQuality, WorkedPosteriors) {
    struct Case {
        double posterior;
        int32_t mapq;
    } cases[] = {{0.5, 3}, {0.9, 10}, {0.99, 20}, {0.999, 30}, {0.9999, 30}, {1.0, 30}, {0.0, 0}};
    for (const Case& c : cases) EXPECT_EQ(mapping_quality(c.posterior), c.mapq) << c.posterior;
}

// The values need not agree with each other, since append_sam_line formats what it is given: the
// score of 10.3 becomes AS 41 (41.2 rounded) and e becomes XD 2.718e+00.
TopReadOutput sample_record() {
    TopReadOutput r;
    r.name = "read1";
    r.chrom = "chr1";
    r.pos = 17;
    r.strandCode = 0;
    r.mapq = 3;
    r.score = 10.3f;
    r.posterior = 0.5f;
    r.x0 = 2;
    r.denominator = std::exp(1.0);
    r.cigar = "5M";
    r.seq = "acgta";
    r.qual = "IIIII";
    return r;
}

std::string line_of(const TopReadOutput& r) {
    std::string out;
    append_sam_line(r, out);
    return out;
}

TEST(SamLine, FieldsAndNumberFormats) {
    test_support::talvor_defaults();
    EXPECT_EQ(line_of(sample_record()),
              "read1\t0\tchr1\t17\t3\t5M\t*\t0\t0\tacgta\tIIIII\tAS:i:41\tXP:f:5.00000e-01\tX0:i:2\t"
              "XD:f:2.718e+00\tXS:Z:nn\tPG:Z:tvr\n");
}

TEST(SamLine, FlagsByStrandCodeAndUnaligned) {
    test_support::talvor_defaults();
    // Bit 0 of the strand code adds 256 for a secondary record and bit 1 adds 16 for the reverse
    // strand, so code 3 is 272.
    const int flags[4] = {0, 256, 16, 272};
    for (int code = 0; code < 4; ++code) {
        TopReadOutput r = sample_record();
        r.strandCode = code;
        EXPECT_EQ(line_of(r).find("read1\t" + std::to_string(flags[code]) + "\tchr1\t"), 0u) << code;
    }
    TopReadOutput unaligned = sample_record();
    // A MAPQ of -1 marks the record as unaligned: the flag is 512 and MAPQ is written as 255,
    // while chromosome and position are still printed.
    unaligned.mapq = -1;
    EXPECT_EQ(line_of(unaligned).find("read1\t512\tchr1\t17\t255\t"), 0u);
}

TEST(SamLine, ScoreRoundingAndPosteriorOne) {
    test_support::talvor_defaults();
    TopReadOutput r = sample_record();
    // Four times -1.2 is -4.8, which must round to -5; plain truncation towards zero would write
    // -4.
    r.score = -1.2f;
    r.posterior = 1.0f;
    const std::string line = line_of(r);
    EXPECT_NE(line.find("\tAS:i:-5\t"), std::string::npos) << line;
    EXPECT_NE(line.find("\tXP:f:1.00000e+00\t"), std::string::npos) << line;
}

TEST(SamLine, DenominatorBeyondFloatAndBeyondDouble) {
    test_support::talvor_defaults();
    TopReadOutput r = sample_record();
    r.denominator = std::exp(112.5);   // a 150-base read: no float holds it
    r.denominatorLog = 112.5;
    EXPECT_NE(line_of(r).find("\tXD:f:7.213e+48\t"), std::string::npos) << line_of(r);

    // Past a double: written from its logarithm, same form.
    r.denominator = std::numeric_limits<double>::infinity();
    // This is the logarithm of 2.5 * 10^1000. A double ends near 1.8e308, so the mantissa and
    // exponent have to be derived from the logarithm instead of the value.
    r.denominatorLog = 1000 * std::log(10.0) + std::log(2.5);
    EXPECT_NE(line_of(r).find("\tXD:f:2.500e+1000\t"), std::string::npos) << line_of(r);
    // 9.99991 rounds to 10.000 at three decimals, so the mantissa has to become 1.000 and the
    // exponent go up from 800 to 801.
    r.denominatorLog = 800 * std::log(10.0) + std::log(9.99991);   // rounds up to the next power
    EXPECT_NE(line_of(r).find("\tXD:f:1.000e+801\t"), std::string::npos) << line_of(r);
}

TEST(SamLine, ConversionFlagInXS) {
    test_support::talvor_defaults();
    std::ostringstream summary;
    gBISULFITE = 1;
    apply_conversion_mode(summary);
    EXPECT_NE(line_of(sample_record()).find("\tXS:Z:ct\tPG:Z:tvr\n"), std::string::npos);
    // The conversion mode is global and outlives the test, so the defaults are restored for those
    // that follow.
    test_support::talvor_defaults();
}

TEST(OutputQueue, WritesEverythingInOrderAndEmpties) {
    SamOutputQueue queue;
    queue.append("a\n");
    queue.append("b\n");
    std::ostringstream out;
    queue.write_to(out);
    EXPECT_EQ(out.str(), "a\nb\n");
    EXPECT_TRUE(queue.empty());
    // The second write must add nothing; if the first had left its text in the queue, out would
    // hold both lines twice.
    queue.write_to(out);
    EXPECT_EQ(out.str(), "a\nb\n");
}

}  // namespace
