// The aligner's start-up: checks of the settings, derived settings and the
// parameter summary, the score-matrix file, the SAM output file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aligner/AlignerStartup.h"
#include "search/ReadSlots.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"
#include "TestSupport.h"

namespace {

// The std::string wrapper makes + join strings, since TALVOR_TEST_DATA expands to a literal. The
// score-matrix files of these tests are looked up under this directory.
const std::string kData = std::string(TALVOR_TEST_DATA) + "/talvor/";

// What prepare_run made of a command line.
struct Startup {
    // Keeps its 0 when prepare_run throws, so a status of 0 alone does not prove success; refused
    // has to be checked as well.
    int status = 0;
    std::string summary;
    bool refused = false;
    StartupRefusal refusal;
    std::string errors;   // standard error
};

// Runs prepare_run inside the test process, where its results land in global settings. Tests
// therefore read the returned Startup first and then the globals, which stay as the last start
// left them until the next start or TearDown.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { reset_run_settings(kTalvorOutputDefault); }
    // Runs once per test, after the last start, and puts the globals back so that tests outside
    // this fixture do not inherit a setting.
    void TearDown() override {
        clean_nReads();
        reset_run_settings(kTalvorOutputDefault);
    }

    // May be called several times in one test, because it resets the settings itself before each
    // run. Without that, an option from one table row would still be set in the next.
    Startup start(std::vector<std::string> words) {
        SetUp();
        // Held in a member rather than a local so that the argv words outlive this call. Settings
        // such as genome_file can be plain char pointers, and tests look at the settings after
        // start has returned. The next start replaces the words.
        line_ = std::make_unique<test_support::CommandLine>("talvor", words);

        Startup result;
        std::ostringstream summary;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // A refusal arrives as an exception and an error as a return value. Catching the refusal
        // here lets both paths reach the lines below, which must end the two captures before
        // another start can begin its own.
        try {
            result.status = prepare_run(line_->argc(), line_->argv(), summary);
        } catch (const StartupRefusal& refusal) {
            result.refused = true;
            result.refusal = refusal;
        }
        // The command-line echo goes to stdout while the parameter summary goes to the stream
        // passed in, so the two can be compared separately.
        echo_ = ::testing::internal::GetCapturedStdout();
        result.errors = ::testing::internal::GetCapturedStderr();
        result.summary = summary.str();
        return result;
    }

    // The summary of a valid command line with a genome and a read file.
    std::string summary_of(std::vector<std::string> options) {
        // The vector is a by-value copy, so the caller's table row stays intact. For {"-c", "3"}
        // the words become -g ref.fa -c 3 reads.fa.
        options.insert(options.begin(), {"-g", "ref.fa"});
        options.push_back("reads.fa");
        const Startup s = start(options);
        // These are EXPECT and not ASSERT because gtest's fatal assertions need a function that
        // returns void. A failing run still returns its summary, and the captured error or refusal
        // text is printed with the failure.
        EXPECT_EQ(s.status, 0) << s.errors;
        EXPECT_FALSE(s.refused) << s.refusal.message;
        return s.summary;
    }

    std::string echo_;

private:
    std::unique_ptr<test_support::CommandLine> line_;
};

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST_F(StartupTest, DefaultSummary) {
    // Compares the entire text, so a new, missing or reordered summary line fails here. The table
    // test below looks for pieces only and would not notice an extra line.
    EXPECT_EQ(summary_of({}),
              "Parameters: \n"
              "\tVerbose: 0\n"
              "\tGenome file(s): ref.fa\n"
              "\tOutput file: talvor_out\n"
              "\tSequence file(s): reads.fa\n"
              "\tAlign percentage: 90%\n"
              "\tNumber of threads: 1\n"
              "\tLargest Hash Size: 1000\n"
              "\tMer size: 10\n"
              "\tUsing jump size of 1\n"
              "\tUsing Default Alignment Scores\n"
              "\tGap score: -1\n"
              "\tMaximum Gaps: 3\n");
    // Each word is followed by a space, the last one included, which is why a blank stands before
    // the newline.
    EXPECT_EQ(echo_, "\nCommand Line Arguments:  talvor -g ref.fa reads.fa \n");
    // Derived settings of a default run.
    EXPECT_EQ(gMER_SIZE, 10);
    EXPECT_EQ(gJUMP_SIZE, 1u);
    // This is a stride and not the number of skipped bases: skipping none still moves on by 1.
    EXPECT_EQ(gGEN_SKIP, 1);
    EXPECT_EQ(gGEN_SIZE, 8u);
    EXPECT_EQ(gMATCH, 0.75f);
    EXPECT_EQ(gGAP, -1.0f);
    // The scaled value: -8 times 0.25 gives -2. Scores given on the command line are scaled in the
    // same way, as the -G row of the next test shows.
    EXPECT_EQ(gGAP_SW, -2.0f);
    EXPECT_EQ(nReads, 2048u);
    EXPECT_EQ(gINT2BASE[5], 'I');
}

// Each row is a fresh run, and only the listed pieces are looked for. A piece that spans several
// lines also fixes their order and that nothing is printed between them.
TEST_F(StartupTest, SummaryLinesOfOptions) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> lines;   // each must appear
        std::vector<std::string> absent;  // none may appear
    };
    // Some rows pin derived values. With -j 0 the jump is half the mer size, rounded down: 10
    // gives 5, 11 gives 5, and 1 would give 0 but is raised to 1. With --fast the mer size becomes
    // 14 unless -m sets it, and the jump equals the mer size even when -j 3 is given. A gap of -8
    // is shown as -2 after scaling by 0.25. -b brings a bin size of 1 unless --bin_size is given,
    // and the usual 8 prints no bin line.
    const std::vector<Case> cases = {
        {{"-v", "2"}, {"\tVerbose: 2\n"}, {}},
        {{"--read=g.bin", "--save=h.bin"},
         {"\tGenome file to read from: g.bin\n\tGenome file to save to: h.bin\n"},
         {"Genome file(s)"}},
        {{"-o", "out/base"}, {"\tOutput file: out/base\n"}, {}},
        {{"--print_all_sam"}, {"\tOutput file: talvor_out\n\t\tPrinting all SAM records\n\tSequence file(s)"}, {}},
        {{"-r", "-a", "55.5"}, {"\tAlign score: 55.5\n"}, {"percentage"}},
        {{"-a", "0.85"}, {"\tAlign percentage: 85%\n"}, {}},
        {{"-q", "0"}, {}, {"cutoff"}},
        {{"-q", "2.5"}, {"\tUsing cutoff score of 2.5\n"}, {}},
        {{"-c", "3"}, {"\tNumber of threads: 3\n"}, {}},
        {{"-c", "0"}, {"\tNumber of threads: 0\n"}, {}},
        {{"-s", "0"}, {}, {"Skipping"}},
        {{"-s", "3"}, {"\tSkipping 3 bases during hash step\n"}, {}},
        {{"-h", "0"}, {}, {"Largest Hash"}},
        {{"-h", "64"}, {"\tLargest Hash Size: 64\n"}, {}},
        {{"--fast"}, {"\tUsing FAST alignment mode\n", "\tMer size: 14\n\tUsing jump size of 14\n"}, {}},
        {{"--fast", "-m", "12", "-j", "3"}, {"\tMer size: 12\n\tUsing jump size of 12\n"}, {}},
        {{"-j", "0"}, {"\tMer size: 10\n\tUsing jump size of 5\n"}, {}},
        {{"-j", "0", "-m", "11"}, {"\tMer size: 11\n\tUsing jump size of 5\n"}, {}},
        {{"-j", "0", "-m", "1"}, {"\tMer size: 1\n\tUsing jump size of 1\n"}, {}},   // never a step of 0
        {{"-G", "-8"}, {"\tGap score: -2\n"}, {}},
        {{"-M", "5"}, {"\tMaximum Gaps: 5\n"}, {}},
        {{"-A", "ACGTT"}, {"\tUsing Adaptor Sequence: acgtt\n"}, {}},
        {{"-b"}, {"\tSensing Methylated Cytosines on WATSON... \n\tUsing irregular bin size of 1\n"}, {}},
        {{"-b", "--bin_size=8"}, {"WATSON"}, {"irregular"}},
        {{"--bin_size=4"}, {"\tUsing irregular bin size of 4\n"}, {}},
        {{"-B"}, {"\tSensing Methylated Cytosines on CRICK... \n"}, {}},
        {{"-D"}, {"\tDetecting A-to-I RNA edit events on CRICK...\n"}, {}},
        {{"--up_strand"}, {"\tOnly matching to positive strand of genome\n"}, {"negative strand"}},
        {{"--up_strand", "--down_strand"},
         {"\tOnly matching to positive strand of genome\n\tOnly matching to negative strand of genome\n"},
         {}},
    };
    for (const Case& c : cases) {
        // Names only the first option, which several rows share; the summary printed with a
        // failure tells them apart.
        SCOPED_TRACE(c.options[0]);
        const std::string summary = summary_of(c.options);
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(summary, line)) << summary;
        for (const std::string& piece : c.absent) EXPECT_FALSE(contains(summary, piece)) << summary;
    }
}

// The option counts the bases left out between two hashed positions, while gGEN_SKIP holds the
// distance between them, hence 3 becomes 4 and 0 becomes 1.
TEST_F(StartupTest, GenomeSkipBecomesTheStride) {
    summary_of({"-s", "3"});
    EXPECT_EQ(gGEN_SKIP, 4);
    summary_of({"-s", "0"});
    EXPECT_EQ(gGEN_SKIP, 1);
}

TEST_F(StartupTest, BisulfiteAndEditingTogether) {
    const std::string summary = summary_of({"-b", "-d"});
    EXPECT_TRUE(contains(summary, "\tSensing Methylated Cytosines on WATSON... \n"
                                  "\tDetecting A-to-I RNA edit events on WATSON...\n"));
    EXPECT_EQ(gEvalLambda, 0.4073f);
    EXPECT_STREQ(gNtConvFlag, "ag");
    // Codes follow the order A, C, G, T from 0 to 3. A c is coded 3 like T because of -b, and an A
    // is coded 2 like G because of -d.
    EXPECT_EQ(bs_code('c'), 3);
    EXPECT_EQ(bs_code('A'), 2);
}

TEST_F(StartupTest, ScoreFileWithBisulfiteKeepsTheFileScores) {
    const std::string summary = summary_of({"-S", kData + "scores.txt", "-b"});
    EXPECT_TRUE(contains(summary, "\tUsing User-Defined Alignment Scores: \n\t\tA\tC\tG\tT\n\tA\t3\t-1\t-1\t-1\n"));
    EXPECT_TRUE(contains(summary, "\tN\t0\t0\t0\t0\n\tGap score: -1\n"));
    EXPECT_TRUE(contains(summary, "WATSON"));
    // A score file brings its own scale, so the factor is 1 and its scores are used as written:
    // the 3 in the file stays 3.
    EXPECT_EQ(gADJUST, 1.0f);
    EXPECT_STREQ(gNtConvFlag, "ct");
    EXPECT_EQ(bs_code('C'), 3);
    // Column 1 is C in the order A, C, G, T, so this is the score of c against C.
    EXPECT_EQ(gALIGN_SCORES[static_cast<unsigned char>('c')][1], 3.0f);    // the file's score
    EXPECT_EQ(gALIGN_SCORES[static_cast<unsigned char>('d')][3], -0.75f);  // no conversion cell
}

TEST_F(StartupTest, ScoreFileErrorsEndWith255) {
    // A file that cannot be found is reported in the same words as one with too few lines.
    Startup missing = start({"-g", "ref.fa", "-S", kData + "no_such_file", "reads.fa"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.errors, "Error: \n\tError in Score File:  Not enough lines\n");

    Startup bad = start({"-g", "ref.fa", "-S", kData + "bad_scores.txt", "reads.fa"});
    EXPECT_EQ(bad.status, 255);
    EXPECT_EQ(bad.errors, "ERROR: \n\tError in Score File: x y\n");

    // The score file is read before the cut-off is checked.
    Startup both = start({"-g", "ref.fa", "-q", "-1", "-S", kData + "no_such_file", "reads.fa"});
    EXPECT_EQ(both.status, 255);
    EXPECT_FALSE(both.refused);
}

TEST_F(StartupTest, ParseErrorEndsWith255) {
    Startup s = start({"-g", "ref.fa", "-c", "abc", "reads.fa"});
    EXPECT_EQ(s.status, 255);
    // The message names the word that could not be read, not the option it belongs to.
    EXPECT_EQ(s.errors, "Irregular Parameter in: abc\n");
}

// Each row breaks one rule and must end in a thrown refusal that asks for the help text. The
// messages are compared exactly, including which of them end with a newline.
TEST_F(StartupTest, RefusalsNameTheirOption) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // A bin size of -1 gets the "8 or less" message because gGEN_SIZE is unsigned, where -1 turns
    // into a very large number; only 0 reaches the other message. A buffer size of 10 is refused
    // because it equals the default mer size of 10 and has to be larger.
    const std::vector<Case> cases = {
        {{"-g", "ref.fa"}, "Specify a single file e.g., sequences.fa\n"},
        {{"reads.fa"}, "Specify a genome to map to with the -g flag\n"},
        {{"-g", "ref.fa", "-q", "-1", "reads.fa"}, "-q: Invalid cutoff score.  Must be >= 0"},
        {{"-g", "ref.fa", "-s", "-1", "reads.fa"}, "-s: Invalid Genome Skip size\n"},
        {{"-g", "ref.fa", "--bin_size=0", "reads.fa"}, "Invalid bin size (must be more than 0)\n"},
        {{"-g", "ref.fa", "--bin_size=-1", "reads.fa"}, "Invalid bin size (must be 8 or less)\n"},
        {{"-g", "ref.fa", "--bin_size=9", "reads.fa"}, "Invalid bin size (must be 8 or less)\n"},
        // Values the run cannot work with.
        {{"-g", "ref.fa", "-l", "0", "reads.fa"}, "-l: Invalid read length.  Must be >= 1\n"},
        {{"-g", "ref.fa", "-M", "-1", "reads.fa"}, "-M: Invalid maximum number of gaps.  Must be >= 0\n"},
        {{"-g", "ref.fa", "-m", "33", "reads.fa"}, "-m: Invalid mer size.  Must be between 1 and 32\n"},
        {{"-g", "ref.fa", "-m", "-2", "reads.fa"}, "-m: Invalid mer size.  Must be between 1 and 32\n"},
        {{"-g", "ref.fa", "--fast", "-m", "40", "reads.fa"}, "-m: Invalid mer size.  Must be between 1 and 32\n"},
        {{"-g", "ref.fa", "-f", "10", "reads.fa"}, "-f: Invalid buffer size.  Must be larger than the mer size\n"},
        {{"-g", "ref.fa", "-c", "-1", "reads.fa"}, "-c: Invalid number of processors.  Must be between 0 and 1024\n"},
        {{"-g", "ref.fa", "-c", "1025", "reads.fa"}, "-c: Invalid number of processors.  Must be between 0 and 1024\n"},
        {{"-g", "ref.fa", "-t", "0", "reads.fa"}, "-T/-t: Invalid number of matches.  Must be >= 1\n"},
        {{"-g", "ref.fa", "-T", "-3", "reads.fa"}, "-T/-t: Invalid number of matches.  Must be >= 1\n"},
        {{"-g", "ref.fa", "--max_match=0", "reads.fa"}, "-T/-t: Invalid number of matches.  Must be >= 1\n"},
        {{"-g", "ref.fa", "--max_match2=0", "reads.fa"}, "-T/-t: Invalid number of matches.  Must be >= 1\n"},
        {{"-g", "ref.fa", "-G", "1", "reads.fa"}, "-G: Invalid gap penalty.  Must be <= 0\n"},
        {{"-g", "ref.fa", "--gap_penalty=0.5", "reads.fa"}, "-G: Invalid gap penalty.  Must be <= 0\n"},
    };
    for (const Case& c : cases) {
        // Word 2 is the first option after "-g ref.fa". The first two rows have only two words and
        // one word, so they use word 0 to stay inside the vector.
        SCOPED_TRACE(c.words[c.words.size() > 2 ? 2 : 0]);
        const Startup s = start(c.words);
        // Fatal, since the refusal's fields hold nothing of interest when none was thrown; the
        // remaining rows are then not run.
        ASSERT_TRUE(s.refused);
        EXPECT_TRUE(s.refusal.withHelp);
        EXPECT_EQ(s.refusal.message, c.message);
    }
}

// The accepted side of the limits tested above: 11 is the smallest buffer size for a mer size of
// 10, and 1 and 32 are the two ends of the mer size range.
TEST_F(StartupTest, BoundaryValuesPass) {
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"-f", "11"}, {"-m", "32"}, {"-m", "1"}, {"-G", "0"}, {"-M", "0"},
                                               {"-l", "1"}, {"-t", "1"}}) {
        SCOPED_TRACE(options[0] + " " + options[1]);
        // The result is dropped on purpose, because summary_of itself expects status 0 and no
        // refusal.
        summary_of(options);
    }
}

// Either option is enough to be refused. The message sends the user to brevane, and withHelp is
// false, unlike the refusals for invalid values.
TEST_F(StartupTest, SnpModeIsRefusedWithoutHelp) {
    for (const char* option : {"--snp", "--snp_monop"}) {
        const Startup s = start({"-g", "ref.fa", option, "reads.fa"});
        ASSERT_TRUE(s.refused);
        EXPECT_FALSE(s.refusal.withHelp);
        EXPECT_EQ(s.refusal.message, "Sorry, can you run this snp analysis at brevane after running talvor first?");
    }
}

// The number format is set on the caller's stream by open_sam_output, so it applies to each
// floating-point value written afterwards.
TEST_F(StartupTest, SamOutputIsScientificWithPrecisionFive) {
    std::ofstream out;
    ASSERT_TRUE(open_sam_output(out, "startup_test.sam"));
    out << 1.0 << ' ' << 2.718281828;
    // Closing flushes the buffer; read before that, the file could still be empty or incomplete.
    out.close();
    EXPECT_EQ(test_support::read_file("startup_test.sam"), "1.00000e+00 2.71828e+00");
    std::ofstream nowhere;
    // A missing directory is not created; the failure comes back as false.
    EXPECT_FALSE(open_sam_output(nowhere, "no_such_dir/x.sam"));
}

// Uses no fixture, so it resets the global output name itself, before and after. The suffix is
// appended to the whole base name, and a directory part is kept.
TEST(SamOutputPath, IsTheBaseNameWithSam) {
    reset_run_settings(kTalvorOutputDefault);
    EXPECT_EQ(sam_output_path(), "talvor_out.sam");
    output_file = "dir/run1";
    EXPECT_EQ(sam_output_path(), "dir/run1.sam");
    reset_run_settings(kTalvorOutputDefault);
}

}  // namespace
