// FASTQ records and reads from SAM strings: quality rows, pair ids, record
// recovery and the quality-to-probability table.
#include <cmath>

#include "reads_test_util.h"

using reads_test::expect_row;
using reads_test::read_all;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// parse goes through a file and the FASTQ record recovery, while the tests of SAM strings call
// getReadFromStrings directly, with no file. Tests change globals such as gPHRED_OFFSET and
// g_adaptor, and SetUp runs talvor_defaults before the next one.
class FastqTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::talvor_defaults(); }
    static std::vector<std::unique_ptr<Read>> parse(const std::string& text) {
        return read_all(reads_test::scratch_file("reads_fastq", "case.fq", text));
    }
    static std::vector<std::string> names(const std::vector<std::unique_ptr<Read>>& reads) {
        std::vector<std::string> out;
        for (const auto& read : reads) out.push_back(read->name);
        return out;
    }
};

// The called base's probability of a quality character, computed the plain way.
struct Reference {
    // p goes to the called base and e to each of the other three, so p + 3e is 1.
    double p, e;
    bool negative;
};
Reference reference_quality(unsigned char byte, int offset) {
    if (offset == 0) return {1, 0, false};
    // The byte is taken as signed, so characters from 128 up give a negative quality: 200 becomes
    // -56, and less 33 that is -89.
    int q = static_cast<signed char>(byte) - offset;
    // Offset 64 uses pow, other offsets exp with ln 10. The two can differ in the last bits of the
    // result, so they are not interchangeable in a close comparison.
    double p = offset == 64 ? 1 - std::pow(10.0, -q / 10.0) : 1 - std::exp((-q / 10.0) * 2.302585092994046);
    if (p > 1) return {1, 0, false};
    // A negative quality makes the power greater than 1: quality -1 gives 1 - 10^0.1, about -0.26.
    // The called base then gets 0 and the other three share the whole.
    if (p < 0) return {0, 1.0 / 3, true};
    return {p, (1 - p) / 3, false};
}

TEST_F(FastqTest, WorkedRecordAtOffset33) {
    auto reads = parse("@r1\nACGTN\n+\nIIIII\n");
    ASSERT_EQ(reads.size(), 1u);
    const Read& r = *reads[0];
    EXPECT_EQ(r.name, "r1");
    EXPECT_EQ(r.seq, "ACGTN");
    EXPECT_EQ(r.qual, "IIIII");
    ASSERT_EQ(r.length, 5u);
    ASSERT_EQ(r.pwm.size(), 5u);
    float p = static_cast<float>(1 - std::exp(-4 * 2.302585092994046));
    // e is worked out in double and narrowed last. Taking it from the float p would lose digits,
    // because 1 - p is about 1e-4 while floats near 1 lie about 6e-8 apart.
    float e = static_cast<float>((1 - (1 - std::exp(-4 * 2.302585092994046))) / 3);
    EXPECT_NEAR(p, 0.9999f, 1e-7);
    EXPECT_NEAR(e, 1e-4f / 3, 1e-9);
    expect_row(r.pwm[0], p, e, e, e);
    expect_row(r.pwm[1], e, p, e, e);
    expect_row(r.pwm[2], e, e, p, e);
    expect_row(r.pwm[3], e, e, e, p);
    // An N has no called base, so its four entries are all e and the row does not sum to 1.
    expect_row(r.pwm[4], e, e, e, e);
}

TEST_F(FastqTest, QualityValuesAtEachOffset) {
    struct Case {
        int offset;
        char quality;
        // For example '+' is 43, 43 - 33 = 10, and 1 - 10^-1 is 0.9; with offset 64 the 'J', 74,
        // comes to the same 10.
        double p;
    } cases[] = {
        {33, '+', 0.9}, {33, '!', 0.0}, {33, '5', 1 - 1e-2}, {64, 'J', 0.9}, {64, 'h', 1 - 1e-4}, {64, '@', 0.0},
    };
    for (const Case& c : cases) {
        gPHRED_OFFSET = c.offset;
        auto read = SeqReader::getReadFromStrings("q", "C", std::string(1, c.quality));
        ASSERT_EQ(read->length, 1u);
        EXPECT_NEAR(read->pwm[0][1], c.p, 1e-7) << c.offset << c.quality;
        EXPECT_NEAR(read->pwm[0][0], (1 - c.p) / 3, 1e-7) << c.offset << c.quality;
    }
    // Offset 0 switches the qualities off: the called base gets 1 and the rest 0. N has no called
    // base, so in a FASTQ read its row is all zeros.
    gPHRED_OFFSET = 0;
    auto reads = parse("@z\nACGTN\n+\n!!!!!\n");
    ASSERT_EQ(reads.size(), 1u);
    expect_row(reads[0]->pwm[0], 1, 0, 0, 0);
    expect_row(reads[0]->pwm[3], 0, 0, 0, 1);
    expect_row(reads[0]->pwm[4], 0, 0, 0, 0);
}

TEST_F(FastqTest, QualityTableMatchesThePerBaseFormulaForEveryCharacter) {
    std::string quals;
    for (int byte = 1; byte < 256; ++byte) quals += static_cast<char>(byte);
    std::string bases(quals.size(), 'g');
    for (int offset : {33, 64, 0}) {
        gPHRED_OFFSET = offset;
        CaptureStderr();
        auto read = SeqReader::getReadFromStrings("t", bases, quals);
        GetCapturedStderr();
        ASSERT_EQ(read->length, quals.size());
        for (size_t i = 0; i < quals.size(); ++i) {
            Reference ref = reference_quality(static_cast<unsigned char>(quals[i]), offset);
            expect_row(read->pwm[i], static_cast<float>(ref.e), static_cast<float>(ref.e), static_cast<float>(ref.p),
                       static_cast<float>(ref.e));
        }
    }
}

TEST_F(FastqTest, TrimmingPathGivesTheSameRowsAsTheTablePath) {
    // With an adaptor the rows are built in double precision first; an
    // adaptor that never matches must leave exactly the table's floats.
    std::string bases, quals;
    for (int byte = 33; byte < 127; ++byte) {
        // The base cycles with the character code, which spreads the qualities over A, C, G, T and
        // N; code 33 gives 33 % 5 = 3, a T.
        bases += "ACGTN"[byte % 5];
        quals += static_cast<char>(byte);
    }
    std::string text = "@r\n" + bases + "\n+\n" + quals + "\n";
    for (int offset : {33, 64, 0}) {
        gPHRED_OFFSET = offset;
        // The previous round leaves the adaptor set, so it has to be cleared before the plain
        // read.
        g_adaptor = nullptr;
        CaptureStderr();
        auto plain = parse(text);
        g_adaptor = "zzzzz";
        auto trimmed = parse(text);
        GetCapturedStderr();
        ASSERT_EQ(plain.size(), 1u);
        ASSERT_EQ(trimmed.size(), 1u);
        EXPECT_EQ(plain[0]->pwm, trimmed[0]->pwm) << offset;
    }
}

TEST_F(FastqTest, QualityBelowTheOffsetWarnsAndSpreadsEvenly) {
    CaptureStderr();
    auto reads = parse("@r\nA\n+\n \n");
    // A blank is 32, one below the offset of 33. The FASTQ path adds the quality and the character
    // to the warning; the SAM path below writes its first part alone.
    EXPECT_EQ(GetCapturedStderr(), "max_prb < 0Found Q of -1 and original was 32\n");
    ASSERT_EQ(reads.size(), 1u);
    float third = static_cast<float>(1.0 / 3);
    expect_row(reads[0]->pwm[0], 0, third, third, third);

    CaptureStderr();
    auto sam = SeqReader::getReadFromStrings("s", "A", " ");
    EXPECT_EQ(GetCapturedStderr(), "max_prb < 0");
    expect_row(sam->pwm[0], 0, third, third, third);
}

TEST_F(FastqTest, PairIdKeepsTheNameUpToItsFirstBlank) {
    set_pair_id(1);
    auto reads = parse("@r1 1:N:0\nAC\n+\nII\n@r2\nAC\n+\nII\n");
    EXPECT_EQ(names(reads), (std::vector<std::string>{"r1/1", "r2/1"}));
    set_pair_id(0);
    EXPECT_EQ(names(parse("@r1 1:N:0\nAC\n+\nII\n")), (std::vector<std::string>{"r1 1:N:0"}));
}

TEST_F(FastqTest, AcceptsEmptyRecordsAndLongerQualities) {
    auto reads = parse("@e\n\n+\n\n@l\nAC\n+\nIII\n");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]->length, 0u);
    EXPECT_EQ(reads[1]->length, 2u);  // rows follow the sequence line
    EXPECT_EQ(reads[1]->qual, "III");
}

TEST_F(FastqTest, SkipsEmptyLinesBetweenRecords) {
    auto reads = parse("@a\nAC\n+\nII\n\n\n@b\nAC\n+\nII\n\n@c\nAC\n+\nII\n");
    EXPECT_EQ(names(reads), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(FastqTest, ShortQualityDropsTheRecordAndResumesFourLinesOn) {
    CaptureStderr();
    // @b has four bases and two qualities. Its four lines are dropped together, which puts the
    // reader back on the header @c.
    auto reads = parse("@a\nAC\n+\nII\n@b\nACGT\n+\nII\n@c\nAC\n+\nII\n");
    EXPECT_EQ(GetCapturedStderr(),
              "--Found error in [@b]...atteming to resolve...\n"
              "--ERROR at sequence @b (length of fastq and sequence not equal)\n\tTrying to recover...\n");
    EXPECT_EQ(names(reads), (std::vector<std::string>{"a", "c"}));
}

TEST_F(FastqTest, DamagedStretchIsPassedLineByLine) {
    CaptureStderr();
    // The stray line stands where a header should. Moving on by one line finds @b whole, so no
    // record is lost; a jump of four lines would land on the quality line of @b.
    auto reads = parse("@a\nAC\n+\nII\nxx\n@b\nAC\n+\nII\n@c\nAC\n+\nII\n");
    EXPECT_EQ(GetCapturedStderr(),
              "--Found error in [xx]...atteming to resolve...\n"
              "--ERROR at sequence xx (name[s] formatted incorrectly)\n\tTrying to recover...\n");
    EXPECT_EQ(names(reads), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(FastqTest, SlidingOntoAShortQualityGoesOnAsALengthError) {
    CaptureStderr();
    // Passing x brings the reader to @b, which looks like a record but has three bases and one
    // quality. The second message reports that, and the record is then dropped by the four-line
    // rule.
    auto reads = parse("@a\nAC\n+\nII\nx\n@b\nACG\n+\nI\n@c\nAC\n+\nII\n");
    EXPECT_EQ(GetCapturedStderr(),
              "--Found error in [x]...atteming to resolve...\n"
              "--ERROR at sequence x (name[s] formatted incorrectly)\n\tTrying to recover...\n"
              "--ERROR at sequence @b (length of fastq and sequence not equal)\n\tTrying to recover...\n");
    EXPECT_EQ(names(reads), (std::vector<std::string>{"a", "c"}));
}

TEST_F(FastqTest, EmptyLineInsideARecordMakesItMalformed) {
    CaptureStderr();
    // The empty line pushes AC into the place of the + line, so the record does not hold together
    // and is lost; reading picks up again at @b.
    auto reads = parse("@a\n\nAC\n+\nII\n@b\nAC\n+\nII\n");
    std::string messages = GetCapturedStderr();
    EXPECT_NE(messages.find("--Found error in [@a]"), std::string::npos) << messages;
    EXPECT_EQ(names(reads), (std::vector<std::string>{"b"}));
}

TEST_F(FastqTest, FileEndingInsideARecordDropsIt) {
    // The third tail has its four lines but two qualities for four bases. The last has an empty
    // sequence and no quality line, unlike the valid "@e\n\n+\n\n", which ends with an empty one.
    for (const char* tail : {"@b\nAC\n", "@b\n", "@b\nACGT\n+\nII\n", "@b\n\n+\n"}) {
        CaptureStderr();
        auto reads = parse(std::string("@a\nAC\n+\nII\n") + tail);
        std::string messages = GetCapturedStderr();
        EXPECT_NE(messages.find("--Found error in [@b]"), std::string::npos) << tail;
        EXPECT_EQ(names(reads), (std::vector<std::string>{"a"})) << tail;
    }
}

TEST_F(FastqTest, LastRecordWithoutLineFeedIsRead) {
    auto reads = parse("@a\nAC\n+\nII\n@b\nGT\n+\nII");
    ASSERT_EQ(names(reads), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(reads[1]->qual, "II");
}

TEST_F(FastqTest, SamStringsBuildOneRowPerPositionOfTheShorterText) {
    float p = static_cast<float>(1 - std::exp(-4 * 2.302585092994046));
    struct Case {
        const char* seq;
        const char* qual;
        uint32_t length;
    } cases[] = {{"", "", 0}, {"ACGT", "II", 2}, {"AC", "IIII", 2}, {"ACGT", "IIII", 4}};
    for (const Case& c : cases) {
        auto read = SeqReader::getReadFromStrings("name", c.seq, c.qual);
        EXPECT_EQ(read->name, "name");
        EXPECT_EQ(read->length, c.length) << c.seq << " " << c.qual;
        EXPECT_EQ(read->pwm.size(), c.length);
        EXPECT_TRUE(read->seq.empty());
        EXPECT_TRUE(read->qual.empty());
        if (c.length > 1) {
            EXPECT_EQ(read->pwm[1][1], p);
        }
    }
}

TEST_F(FastqTest, SamStringsWithoutQualitiesTakeEveryBaseAsCertain) {
    // Without this rule the row count would follow the shorter text, giving one row for "*" and
    // none for an empty quality.
    for (const char* qual : {"*", ""}) {
        auto read = SeqReader::getReadFromStrings("n", "ACGTN", qual);
        ASSERT_EQ(read->length, 5u) << qual;
        expect_row(read->pwm[0], 1, 0, 0, 0);
        expect_row(read->pwm[3], 0, 0, 0, 1);
        expect_row(read->pwm[4], 0.25f, 0.25f, 0.25f, 0.25f);
    }
}

TEST_F(FastqTest, SamStringsSpreadAnUnknownBaseEvenlyWhateverItsQuality) {
    for (const char* qual : {"I", "!", "5"}) {
        // The same N in a FASTQ read gets e four times, so the two sources differ here.
        auto read = SeqReader::getReadFromStrings("n", "N", qual);
        expect_row(read->pwm[0], 0.25f, 0.25f, 0.25f, 0.25f);
    }
}

}  // namespace
