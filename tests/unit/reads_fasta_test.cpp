// FASTA reads: the letter table, record boundaries and the invalid-letter error.
#include "reads_test_util.h"

using reads_test::expect_row;
using reads_test::read_all;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The cases share one scratch file name, so a later call writes over the text of an earlier one.
// parse can return after that because read_all has taken the reads out of the reader by then.
class FastaTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::talvor_defaults(); }
    static std::string file(const std::string& text) { return reads_test::scratch_file("reads_fasta", "case.fa", text); }
    static std::vector<std::unique_ptr<Read>> parse(const std::string& text) { return read_all(file(text)); }
};

TEST_F(FastaTest, EveryLetterOfTheTableInEitherCase) {
    // expect_row compares floats exactly, so the expected third goes through the same
    // double-to-float step instead of being written as a rounded decimal.
    const float third = static_cast<float>(0.3333333333333333);
    struct Case {
        char letter;
        BaseRow row;
    } cases[] = {
        {'a', {1, 0, 0, 0}}, {'c', {0, 1, 0, 0}}, {'g', {0, 0, 1, 0}}, {'t', {0, 0, 0, 1}},
        {'n', {0.25f, 0.25f, 0.25f, 0.25f}}, {'b', {0, third, third, third}}, {'d', {third, 0, third, third}},
        {'h', {third, third, 0, third}}, {'v', {third, third, third, 0}}, {'k', {0, 0, 0.5f, 0.5f}},
        {'m', {0.5f, 0.5f, 0, 0}}, {'r', {0.5f, 0, 0.5f, 0}}, {'s', {0, 0.5f, 0.5f, 0}}, {'w', {0.5f, 0, 0, 0.5f}},
        {'y', {0, 0.5f, 0, 0.5f}},
    };
    for (const Case& c : cases) {
        // Moves the letter by the distance between the two alphabets, for example 'c' - 'a' + 'A'
        // is 'C'.
        char upper = static_cast<char>(c.letter - 'a' + 'A');
        // The std::string stands leftmost, so both chars are appended as letters. Adding the two
        // chars first would give an int.
        auto reads = parse(std::string(">x\n") + c.letter + upper + "\n");
        ASSERT_EQ(reads.size(), 1u);
        ASSERT_EQ(reads[0]->length, 2u) << c.letter;
        for (const BaseRow& row : reads[0]->pwm) expect_row(row, c.row[0], c.row[1], c.row[2], c.row[3]);
    }
}

TEST_F(FastaTest, RecordOfSeveralLines) {
    // The two sequence lines of r1 are joined without a separator, 4 + 4 = 8 rows. The header text
    // is kept whole, with its blank.
    auto reads = parse(">r1 sample\nACGT\nNNRY\n>r2\nA C\n");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]->name, "r1 sample");
    EXPECT_EQ(reads[0]->seq, "ACGTNNRY");
    EXPECT_EQ(reads[0]->length, 8u);
    EXPECT_TRUE(reads[0]->qual.empty());
    EXPECT_EQ(reads[1]->seq, "A C");  // a blank is kept in the text, not made a row
    EXPECT_EQ(reads[1]->length, 2u);
}

TEST_F(FastaTest, HeaderWithoutSequenceIsAReadWithoutRows) {
    // The texts differ in the final line feed alone: a header cut off by the end of the file must
    // still open a record.
    for (const char* text : {">a\nAC\n>b\n", ">a\nAC\n>b"}) {
        auto reads = parse(text);
        ASSERT_EQ(reads.size(), 2u) << text;
        EXPECT_EQ(reads[1]->name, "b");
        EXPECT_EQ(reads[1]->length, 0u);
    }
    // A header right after a header starts the next record.
    auto reads = parse(">a\n>b\nGT\n");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]->name, "a");
    EXPECT_EQ(reads[0]->length, 0u);
    EXPECT_EQ(reads[1]->seq, "GT");
}

// The report names the record by its number in the file; the records
// before it are handed out first.
TEST_F(FastaTest, LetterOutsideTheTableThrowsWithTheRestOfTheText) {
    struct Case {
        const char* text;
        // Reads handed out before the error. The bad record's number counts from 1, so it is good
        // + 1.
        size_t good;
        // The position counts from 0 in the joined sequence. AC and G7T become ACG7T, which puts
        // the 7 at position 3, and the thrown text starts there: 7T.
        const char* report;
        const char* thrown;
    } cases[] = {
        {">r1\nAC-GT\n", 0, "[0/-] Error at fasta sequence (#1) with name=>>r1< and sequence=>AC-GT<\nBad char is (45)- at pos 2\n",
         "Invalid Sequence at -GT"},
        {">a\nA\n>b\nA\n>c x\nAC\nG7T\n", 2,
         "[0/-] Error at fasta sequence (#3) with name=>>c x< and sequence=>ACG7T<\nBad char is (55)7 at pos 3\n",
         "Invalid Sequence at 7T"},
        {">u\nACU\n", 0, "[0/-] Error at fasta sequence (#1) with name=>>u< and sequence=>ACU<\nBad char is (85)U at pos 2\n",
         "Invalid Sequence at U"},
        {">t\nA\tC\n", 0, "[0/-] Error at fasta sequence (#1) with name=>>t< and sequence=>A\tC<\nBad char is (9)\t at pos 1\n",
         "Invalid Sequence at \tC"},
    };
    for (const Case& c : cases) {
        SeqReader reader;
        size_t handed_out = 0;
        CaptureStderr();
        try {
            // use stands inside the try because it loads the first batch and throws itself when
            // the first record is bad. With good records in front, the error waits for a later
            // GetNextSequence.
            reader.use(file(c.text), 0);
            while (reader.GetNextSequence()) ++handed_out;
            FAIL() << "no exception for " << c.text;
        } catch (const std::string& message) {
            // A bad FASTA letter is thrown as a std::string, not as the Exception type that the
            // Illumina line errors use.
            EXPECT_EQ(message, c.thrown);
        }
        EXPECT_EQ(GetCapturedStderr(), c.report);
        EXPECT_EQ(handed_out, c.good) << c.text;
        EXPECT_EQ(reader.failed_record(), c.good + 1) << c.text;
        // Once the error has been delivered the reader is finished, and a further call gives null
        // instead of throwing again.
        EXPECT_EQ(reader.GetNextSequence(), nullptr);
    }
}

TEST_F(FastaTest, ExactlyOneFullBatch) {
    std::string text;
    for (int i = 0; i < 1024; ++i) text += ">r" + std::to_string(i) + "\nAC\n";
    SeqReader reader;
    reader.use(file(text), 0);
    EXPECT_EQ(reader.num_reads, 1024u);
    // The batch filled up with the last record, so the reader has not yet met the end of the file.
    // The next load has to find nothing and say so, rather than yield an empty read.
    EXPECT_FALSE(reader.at_end);
    for (int i = 0; i < 1024; ++i) ASSERT_NE(reader.GetNextSequence(), nullptr);
    EXPECT_FALSE(reader.get_more_fasta());
    EXPECT_EQ(reader.GetNextSequence(), nullptr);
}

}  // namespace
