// colquist's work: the reference under every record, in file order.  Every run
// reads its SAM batches on a thread of its own, so these tests carry the
// threaded label.
#include <string>

#include "samprogs/SamAccumulation.h"
#include "samprogs/SamConsensus.h"
#include "samprogs_test_util.h"
#include "settings/Read.h"

// After the project headers: clang wants their declaration of the assertion
// report to come first.
#include <gtest/gtest.h>

namespace {

using samprogs_test::data_path;
using samprogs_test::sam_line;

// Fixture for BatchConsensus runs: SetUp loads the small gattaca genome, consensus() runs a list
// of SAM files into one output file, and a test compares that file's text, the stored exception
// message and the captured stderr.
class SamConsensusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings, start-up and score tables come before load_genome, because the genome is built
        // under the settings in force at that moment.
        reset_run_settings(kColquistOutputDefault);
        InitProg();
        setup_alignment_matrices();
        gVERBOSE = 0;
        has_printed_error = false;
        // The second argument turns off the per-base arrays, which only brevane's pileup needs.
        genome = samprogs_test::load_genome(data_path("gattaca.fa"), false);
    }

    // Runs the list and returns the output file's text; `error` receives the
    // message of an exception that ended the run.
    std::string consensus(const std::string& list, unsigned* records = nullptr) {
        // `records` is assigned only after BatchConsensus returns, so on an exception the caller's
        // value stays as it was. Lines written before the exception are still returned.
        CheckedOutput out;
        EXPECT_TRUE(out.open(output.c_str()));
        // Cleared on each call, so that a test calling consensus() twice cannot mistake the first
        // run's message for the second's.
        error.clear();
        try {
            unsigned n = BatchConsensus(*genome, list.c_str(), out);
            if (records) *records = n;
        } catch (const Exception& e) {
            error = e.message;
        }
        // The output is closed after a failed run too, since the file is read back by name on the
        // next line and must hold everything written so far.
        EXPECT_TRUE(out.close());
        return test_support::read_file(output);
    }

    std::unique_ptr<Vastrel> genome;
    std::string error;
    const std::string output = "samconsensus_test.out";
};

// The output holds the reference under the record, not its SEQ: ACGT at POS 1 gives gatt. Flag 16
// does not reverse the text either, as POS 4 still gives taca. The third record would need bases 7
// to 10 and gets an empty column, but it keeps its line and is counted.
TEST_F(SamConsensusTest, GattacaExample) {
    test_support::write_file("gattaca.sam", sam_line("r1", "chr1", 1, 30, "4M", "ACGT") +
                                                sam_line("r1", "chr1", 4, 30, "4M", "ACGT", "", 16) +
                                                sam_line("r1", "chr1", 7, 30, "4M", "ACGT"));
    unsigned records = 0;
    EXPECT_EQ(consensus("gattaca.sam", &records), "r1\tgatt\nr1\ttaca\nr1\t\n");
    EXPECT_EQ(records, 3u);
    EXPECT_EQ(error, "");
}

// For colquist a header is a malformed record: it splits into 2 fields, the run ends there, and
// the valid record below it is never written.
TEST_F(SamConsensusTest, HeaderLineEndsTheRunWithAnEmptyOutput) {
    test_support::write_file("header.sam", "@HD\tVN:1.0\n" + sam_line("r1", "chr1", 1, 30, "4M", "ACGT"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(consensus("header.sam"), "");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "SAM file not formatted correctly");
    EXPECT_NE(err.find("Error (didn't have 11 elements, instead 2) in line: @HD\tVN:1.0\n"), std::string::npos);
}

// The chromosome is looked up for unmapped records too, so "*" is reported like any unknown name.
TEST_F(SamConsensusTest, UnmappedOrUnknownChromosomeEndsTheRun) {
    test_support::write_file("unknown.sam", sam_line("r1", "chr1", 1, 30, "4M", "ACGT") +
                                                sam_line("u", "*", 0, 0, "*", "ACGT") +
                                                sam_line("r3", "chr1", 1, 30, "4M", "ACGT"));
    testing::internal::CaptureStderr();
    consensus("unknown.sam");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "Could not find chromosome in Genome file: *");
    EXPECT_NE(err.find("Chromosome is >*<\n"), std::string::npos);
}

TEST_F(SamConsensusTest, PositionOutsideItsChromosomeIsAnError) {
    // On a two-chromosome genome a start past chr1's end would otherwise
    // read chr2, and POS 0 the end of the chromosome before.
    genome = samprogs_test::load_genome(data_path("two_chrom.fa"), false);
    // These are the nearest values outside on each side: chr1 has 1000 bases and POS counts from
    // 1, so 1 to 1000 are inside.
    for (unsigned pos : {1001u, 0u}) {
        test_support::write_file("outside.sam", sam_line("far", "chr1", pos, 30, "4M", "ACGT"));
        EXPECT_EQ(consensus("outside.sam"), "");
        EXPECT_EQ(error, "Record far: POS " + std::to_string(pos) + " lies outside chromosome chr1 (1000 bases)");
    }
}

TEST_F(SamConsensusTest, BatchesKeepFileOrderAndReportProgress) {
    std::string sam, expected;
    const char* starts[] = {"gatt", "atta", "ttac", "taca", "acag", "cagg"};
    // POS cycles through 1 to 6 in step with `starts`, so a lost, doubled or swapped record shows
    // up in the text as well as in the name.
    for (int i = 0; i < 2500; ++i) {
        std::string name = "q";
        name += std::to_string(i);
        sam += sam_line(name, "chr1", 1 + i % 6, 30, "4M", "ACGT");
        expected += name;
        expected += "\t";
        expected += starts[i % 6];
        expected += "\n";
    }
    test_support::write_file("batches.sam", sam);
    gVERBOSE = 1;
    testing::internal::CaptureStderr();
    unsigned records = 0;
    EXPECT_EQ(consensus("batches.sam", &records), expected);
    std::string err = testing::internal::GetCapturedStderr();
    gVERBOSE = 0;
    EXPECT_EQ(records, 2500u);
    EXPECT_NE(err.find("Reading 1 SAM files\nReading from SAM File batches.sam\n"
                       "Found 1024 records thus far\nFound 2048 records thus far\n"
                       "Short line at line 2501 ().  Continuing\nFound 2500 records thus far\n"
                       "Found 2500 SAM records so far...\n"),
              std::string::npos)
        << err;
}

TEST_F(SamConsensusTest, MessagesOfEachBatchAppearOnceBeforeItsProgressLine) {
    // A long message in one batch, shorter ones in later batches.
    std::string sam;
    for (int i = 0; i < 3000; ++i) {
        sam += sam_line("m", "chr1", 1, 30, "2M", "AC");
        if (i == 10) sam += "#" + std::string(300, 'x') + "\n";
        if (i == 1500 || i == 2900) sam += "\n";
    }
    test_support::write_file("messages.sam", sam);
    gVERBOSE = 1;
    testing::internal::CaptureStderr();
    consensus("messages.sam");
    std::string err = testing::internal::GetCapturedStderr();
    gVERBOSE = 0;
    EXPECT_NE(err.find("Reading from SAM File messages.sam\nIgnoring comment " + std::string(300, 'x') +
                       "\nFound 1024 records thus far\nShort line at line 1503 ().  Continuing\n"
                       "Found 2048 records thus far\nShort line at line 2904 ().  Continuing\n"
                       "Short line at line 3004 ().  Continuing\nFound 3000 records thus far\n"),
              std::string::npos)
        << err;
}

TEST_F(SamConsensusTest, ErrorInABatchEndsTheRunBeforeLaterBatchesSpeak) {
    // Batches after the failing one are read ahead but never reported: no
    // message of theirs appears, and the failing batch's earlier lines stay.
    std::string sam, expected;
    // Two records more than a batch holds, so the bad record comes third in the second batch and
    // the two before it must still be written.
    for (size_t i = 0; i < kColquistBatchSlots + 2; ++i) {
        std::string name = "g";
        name += std::to_string(i);
        sam += sam_line(name, "chr1", 1, 30, "2M", "AC");
        expected += name;
        expected += "\tga\n";
    }
    sam += sam_line("bad", "chrX", 1, 30, "2M", "AC");
    // Enough records to fill the failing batch and run on into later ones, so the empty line and
    // the comment at the end belong to a batch that must stay silent.
    for (size_t i = 0; i < 3 * kColquistBatchSlots; ++i) sam += sam_line("later", "chr1", 1, 30, "2M", "AC");
    sam += "\n#later comment\n";
    test_support::write_file("ahead.sam", sam);
    testing::internal::CaptureStderr();
    EXPECT_EQ(consensus("ahead.sam"), expected);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "Could not find chromosome in Genome file: chrX");
    // Compared as a whole, unlike the searches in other tests, because a single extra message is
    // the failure looked for here.
    EXPECT_EQ(err, "Reading from SAM File ahead.sam\nChromosome is >chrX<\n");
}

// A comma separates the files of a list. Both go to the same output, and the progress count runs
// on from file to file: 1, then 2.
TEST_F(SamConsensusTest, TwoFilesOneAfterTheOther) {
    test_support::write_file("one.sam", sam_line("a", "chr1", 1, 30, "2M", "AC"));
    test_support::write_file("two.sam", sam_line("b", "chr1", 8, 30, "2M", "AC"));
    gVERBOSE = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(consensus("one.sam,two.sam"), "a\tga\nb\tgg\n");
    std::string err = testing::internal::GetCapturedStderr();
    gVERBOSE = 0;
    EXPECT_NE(err.find("Found 1 SAM records so far...\n"), std::string::npos);
    EXPECT_NE(err.find("Found 2 SAM records so far...\n"), std::string::npos);
}

// The second file fails only when its turn comes, so the first file's line is already in the
// output.
TEST_F(SamConsensusTest, MissingSecondFileKeepsTheFirstFilesLines) {
    test_support::write_file("one.sam", sam_line("a", "chr1", 1, 30, "2M", "AC"));
    EXPECT_EQ(consensus("one.sam,not_there.sam"), "a\tga\n");
    EXPECT_EQ(error, kSamFileFailure);
}

// A MAPQ of -1 neither drops the record nor changes its text.
TEST_F(SamConsensusTest, NegativeMapqRecordsAreWrittenLikeAnyOther) {
    test_support::write_file("negative.sam", sam_line("a", "chr1", 1, -1, "2M", "AC") +
                                                 sam_line("b", "chr1", 2, 30, "2M", "AC"));
    EXPECT_EQ(consensus("negative.sam"), "a\tga\nb\tat\n");
}

// /dev/full is a Linux device that opens normally but refuses writes for lack of space. The
// failure must have surfaced by close(), whose result is therefore what callers have to check;
// failure() then names the path and the system's reason.
TEST(CheckedOutput, ReportsAFullDevice) {
    CheckedOutput out;
    ASSERT_TRUE(out.open("/dev/full"));
    out.write(std::string(3 << 20, 'x'));
    EXPECT_FALSE(out.close());
    EXPECT_EQ(out.failure(), "Could not write /dev/full: No space left on device");
}

}  // namespace
