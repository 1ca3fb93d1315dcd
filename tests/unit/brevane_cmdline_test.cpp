// brevane's command line: options, errors, help text, summary and the
// start-up refusals.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "samprogs/BrevaneCommandLine.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"
#include "TestSupport.h"

namespace {

// Parses brevane command lines inside the test process and checks the global settings, the error
// text and the summary they lead to. SetUp brings the globals to their start-up state, parse then
// applies one command line on top of them, and build_summary and startup_refusal read the result.
// Because parse does not reset the settings, a second parse in the same test builds on the first
// unless the test resets them in between.
class BrevaneCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order mirrors a real start: defaults first, then the scaled score tables, then the
        // parse. A gap penalty from the command line therefore arrives after the scaling and is
        // kept as given.
        reset_run_settings(kBrevaneOutputDefault);
        InitProg();
        setup_alignment_matrices();
        gVERBOSE = 0;
        brevane::this_cmd = {};
    }

    // Parses the words after the program name; returns ParseCmdLine's result
    // and leaves the error message in `error`.
    int parse(std::vector<std::string> words) {
        // Kept in a member so that the argv words outlive this call; genome_file, output_file and
        // sam_file are compared as C strings after parse has returned.
        line_ = std::make_unique<test_support::CommandLine>("brevane", std::move(words));
        // A file name left from an earlier parse would make the next one fail with the "only a
        // single SAM file" error.
        sam_file = nullptr;   // each parse stands for a fresh run
        int result = brevane::ParseCmdLine(line_->argc(), line_->argv());
        std::ostringstream out;
        // Asked for only after a failure, with the same words, since the message quotes the one
        // that was wrong.
        if (result != 0) brevane::GetParseError(out, line_->argc(), line_->argv());
        error = out.str();
        return result;
    }

    std::string error;

private:
    std::unique_ptr<test_support::CommandLine> line_;
};

TEST_F(BrevaneCommandLineTest, ValuedAndFlagOptionsAreApplied) {
    // A leading dash does not stop -8 from being taken as the value of -G, while -0 is a flag and
    // takes none, so in.sam stays the SAM file.
    ASSERT_EQ(parse({"-g", "g.fa", "-o", "out", "-c", "4", "-s", "0", "-M", "5", "-h", "77", "-v", "2",
                     "-G", "-8", "-0", "in.sam"}),
              0);
    EXPECT_STREQ(genome_file, "g.fa");
    EXPECT_STREQ(output_file, "out");
    EXPECT_STREQ(sam_file, "in.sam");
    EXPECT_EQ(gNUM_THREADS, 4);
    EXPECT_EQ(gSTART_POS, 0);
    EXPECT_EQ(gMAX_GAP, 5);
    EXPECT_EQ(gMAX_HASH_SIZE, 77);
    EXPECT_EQ(gVERBOSE, 2);
    EXPECT_EQ(gGAP, -8.0f);   // used unscaled: the tables were scaled before parsing
    EXPECT_EQ(gPRINT_FULL, 1);
    // Set once the whole line has been parsed; the error cases below expect it to stay false.
    EXPECT_TRUE(gSAM2ZRP);
}

TEST_F(BrevaneCommandLineTest, LongOptionsAreApplied) {
    ASSERT_EQ(parse({"--genome=a.fa,b.fa", "--output=o", "--num_proc=3", "--verbose=1", "--start_pos=0",
                     "--subst_file=/tmp/m.txt", "--gap_penalty=-2.5", "--print_full", "--snp_pval=0.01",
                     "--snp_monop", "--illumina", "x.sam"}),
              0);
    EXPECT_STREQ(genome_file, "a.fa,b.fa");
    EXPECT_STREQ(output_file, "o");
    EXPECT_STREQ(pos_matrix, "/tmp/m.txt");
    EXPECT_EQ(gNUM_THREADS, 3);
    EXPECT_EQ(gVERBOSE, 1);
    EXPECT_EQ(gSTART_POS, 0);
    EXPECT_EQ(gGAP, -2.5f);
    // -8 times 0.25 is the -2 that the table setup left; --gap_penalty changes gGAP only.
    EXPECT_EQ(gGAP_SW, -8.0f * 0.25f);   // left alone
    EXPECT_EQ(gPRINT_FULL, 1);
    EXPECT_EQ(gSNP_PVAL, 0.01f);
    EXPECT_TRUE(gSNP_MONOP);
    EXPECT_EQ(gSNP, 0);   // --snp_monop does not switch SNP calling on
    EXPECT_EQ(gPHRED_OFFSET, 64);
    // Parsed on top of the previous settings, so the offset goes from 64 to 0 because of --noqual
    // itself.
    ASSERT_EQ(parse({"--noqual", "--bin_size=4", "x.sam"}), 0);
    EXPECT_EQ(gPHRED_OFFSET, 0);
    EXPECT_EQ(gGEN_SIZE, 4u);
}

// The letters and the long words are not synonyms. A letter also turns SNP calling on, sets the
// bin size to 1 and clears its opposite strand, so the last letter wins. The long words set just
// their own flag, and both strands can be on together.
TEST_F(BrevaneCommandLineTest, ShortAndLongConversionSwitchesDiffer) {
    ASSERT_EQ(parse({"-b", "-B", "x.sam"}), 0);
    EXPECT_EQ(gSNP, 1);
    EXPECT_EQ(gBISULFITE, 0);
    EXPECT_EQ(gBISULFITE2, 1);
    EXPECT_EQ(gGEN_SIZE, 1u);

    // Needed because parse keeps earlier settings; otherwise gSNP would still be 1 from the
    // letters.
    reset_run_settings(kBrevaneOutputDefault);
    ASSERT_EQ(parse({"--c2t", "--g2a", "x.sam"}), 0);
    EXPECT_EQ(gSNP, 0);
    EXPECT_EQ(gBISULFITE, 1);
    EXPECT_EQ(gBISULFITE2, 1);

    reset_run_settings(kBrevaneOutputDefault);
    ASSERT_EQ(parse({"-d", "-D", "x.sam"}), 0);
    EXPECT_EQ(gATOG, 0);
    EXPECT_EQ(gATOG2, 1);
    EXPECT_EQ(gSNP, 1);

    reset_run_settings(kBrevaneOutputDefault);
    ASSERT_EQ(parse({"--bin_size=4", "-b", "x.sam"}), 0);
    // The letter comes later and overwrites the 4: options take effect from left to right.
    EXPECT_EQ(gGEN_SIZE, 1u);
    reset_run_settings(kBrevaneOutputDefault);
    // --snp changes more than its own flag: it also sets the bin size to 1 and turns full printing
    // on.
    ASSERT_EQ(parse({"--snp", "x.sam"}), 0);
    EXPECT_EQ(gSNP, 1);
    EXPECT_EQ(gGEN_SIZE, 1u);
    EXPECT_EQ(gPRINT_FULL, 1);
}

// For a letter option the message quotes the value word, or nothing when the line ends too early;
// for a long option it quotes the whole word. Numbers must be finite and fit their type: 1e39 is
// beyond the largest float, about 3.4e38, and 99999999999 is beyond the 32-bit limit of
// 2147483647. Long names must match in full, so --c2tx is not taken as --c2t.
TEST_F(BrevaneCommandLineTest, ErrorsAndTheirMessages) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"a.sam", "b.sam"}, "Please specify only a single SAM file (found additional at >b.sam<)\n"},
        {{"-c", "abc", "x.sam"}, "Irregular Parameter in: abc\n"},
        {{"x.sam", "-c"}, "Irregular Parameter in: \n"},
        {{"--max_gap=5", "x.sam"}, "No matching arg in: --max_gap=5\n"},
        {{"-x", "y", "x.sam"}, "Irregular Parameter in: y\n"},
        {{"-", "y"}, "Irregular Parameter in: y\n"},
        {{"--verbose=z"}, "Irregular Parameter in: --verbose=z\n"},
        {{"--bin_size="}, "Irregular Parameter in: --bin_size=\n"},
        {{"--c2tx"}, "No matching arg in: --c2tx\n"},
        {{"-G", "abc"}, "Irregular Parameter in: abc\n"},
        {{"-G", "nan"}, "Irregular Parameter in: nan\n"},
        {{"--gap_penalty=-inf"}, "Irregular Parameter in: --gap_penalty=-inf\n"},
        {{"--snp_pval=1e39"}, "Irregular Parameter in: --snp_pval=1e39\n"},
        {{"-v", "99999999999"}, "Irregular Parameter in: 99999999999\n"},
    };
    for (const auto& c : cases) {
        // Options ahead of an error stay applied, so each row needs fresh settings.
        SetUp();
        EXPECT_EQ(parse(c.words), -1) << c.message;
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(gSAM2ZRP);
    }
}

// Nothing is rolled back: the first -c stores 6, the second fails on x, and the 6 remains. Callers
// must not use the settings as if a failed parse had left them alone.
TEST_F(BrevaneCommandLineTest, OptionsBeforeAnErrorStayApplied) {
    EXPECT_EQ(parse({"-c", "6", "-c", "x"}), -1);
    EXPECT_EQ(gNUM_THREADS, 6);
}

// A letter that needs a value takes the following word without looking at it, so "-b" becomes the
// output name and the bisulfite switch stays off.
TEST_F(BrevaneCommandLineTest, ValuedLetterTakesTheNextWordWhateverItIs) {
    ASSERT_EQ(parse({"-o", "-b", "x.sam"}), 0);
    EXPECT_STREQ(output_file, "-b");
    EXPECT_EQ(gBISULFITE, 0);
    // "foo" is not the value; the genome still comes from the next word.
    ASSERT_EQ(parse({"-gfoo", "g.fa", "x.sam"}), 0);   // letters after the first are ignored
    EXPECT_STREQ(genome_file, "g.fa");
}

TEST_F(BrevaneCommandLineTest, HelpWordsEndWithTheHelpText) {
    // Showing the help ends the process, so gtest runs each of these in a child process. The empty
    // pattern accepts any error output; only exit code 1 is checked here, and the wording has its
    // own test.
    EXPECT_EXIT(parse({"-?"}), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(parse({"--help"}), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(brevane::usage(1, "Need at least a genome and a SAM file to convert."),
                ::testing::ExitedWithCode(1), "");
}

TEST_F(BrevaneCommandLineTest, HelpTextIsExact) {
    // A full copy of the text, so a change to an option's help line has to be made in both places.
    const std::string expected =
        "Usage: brevane [options] <file_to_parse>\n"
        "  -g, --genome=STRING          Genome .fa file(s)\n"
        "  -o, --output=STRING          Output file\n"
        "  -v, --verbose=INT            Verbose (default=0)\n"
        "  -c, --num_proc=INT           Number of processors to use\n"
        "  -s, --start_pos=INT          The start position for the mapping \n"
        "                               program (TALVOR's default is currently\n"
        "                               set to 1, which is default)\n"
        "  -S, --subst_file=STRING      Position-Weight Matrix file for DNA\n"
        "                               Substitutions\n"
        "  --illumina                   Offset PHRED score with 64\n"
        "  --noqual                     rely on only consensus sequence\n"
        "  -G, --gap_penalty=DOUBLE     Gap Penalty for Substitution Matrix\n"
        "  -M, --max_gap=INT            Maximum Number of Gaps to use in Alignment\n"
        "  -0, --print_full             Print locations for the entire sequence, not\n"
        "                               just for the beginning.\n"
        "  -b --c2t                     For bisulfited reads, C to T mapping in WATSON strand\n"
        "  -B --g2a                     For bisulfited reads, C to T mapping in CRICK strand\n"
        "  -d --a2g                     For RNA (A-to-I) edit detection, A to G mapping in WATSON strand\n"
        "  -D --t2c                     For RNA (A-to-I) edit detection , T to C mapping in CRICK strand\n"
        "  --bin_size=INT               The resolution for TALVOR (default: 8)\n"
        "  --snp                        Turn on SNP mapping (will output a .sgrex file)\n"
        "  --snp_pval=DOUBLE            P-Value cutoff for calling SNPs\n"
        "                               (default: 1e-4)\n"
        "  --snp_monop                  Flag that turns on monoploid SNP calling\n"
        "                               (default: diploid SNP calling)\n"
        "\n"
        "Help options:\n"
        "  -?, --help                   Show this help message\n";
    EXPECT_EQ(std::string(brevane::kHelpText), expected);
}

TEST_F(BrevaneCommandLineTest, DefaultSummary) {
    ASSERT_EQ(parse({"-g", "g.fa", "x.sam"}), 0);
    EXPECT_EQ(brevane::build_summary(),
              "Parameters: \n"
              "\tVerbose: 0\n"
              "\tGenome file(s): g.fa\n"
              "\tOutput file: brevane\n"
              "\tSAM file: x.sam\n"
              "\tNumber of threads: 1\n"
              "\tUsing Default Alignment Scores\n"
              "\tGap score: -1\n"
              "\tMaximum Gaps: 3\n");
    // A null pointer means there is no objection to the settings; otherwise the function returns
    // the message.
    EXPECT_EQ(brevane::startup_refusal(), nullptr);
}

// The gap is shown as the -8 that was given, not scaled. -b adds the SNP lines and the bin line of
// 1, although neither --snp nor --bin_size was given.
TEST_F(BrevaneCommandLineTest, SnpSummaryOfTheShortBisulfiteSwitch) {
    ASSERT_EQ(parse({"-g", "g.fa", "-G", "-8", "-b", "--snp_monop", "x.sam"}), 0);
    EXPECT_EQ(brevane::build_summary(),
              "Parameters: \n"
              "\tVerbose: 0\n"
              "\tGenome file(s): g.fa\n"
              "\tOutput file: brevane\n"
              "\tSAM file: x.sam\n"
              "\tNumber of threads: 1\n"
              "\tUsing Default Alignment Scores\n"
              "\tGap score: -8\n"
              "\tMaximum Gaps: 3\n"
              "\tEmploying SNP calling\n"
              "\t  SNP p-value is 0.001\n"
              "\t  Only allowing for monoploid SNPs\n"
              "\tSensing Methylated Cytosines on WATSON... \n"
              "\tUsing irregular bin size of 1\n");
}

TEST_F(BrevaneCommandLineTest, LongBisulfiteSwitchShowsNoSnpLines) {
    ASSERT_EQ(parse({"-g", "g.fa", "--c2t", "x.sam"}), 0);
    std::string summary = brevane::build_summary();
    // Searches for the bare word, so any SNP line at all would fail the test.
    EXPECT_EQ(summary.find("SNP"), std::string::npos);
    EXPECT_NE(summary.find("\tSensing Methylated Cytosines on WATSON... \n"), std::string::npos);
}

// The parser accepts all of these lines, as they are well formed; the ranges are checked
// afterwards by startup_refusal. A caller that skips that second step would go on with a bin size
// of 0 or no threads.
TEST_F(BrevaneCommandLineTest, StartupRefusals) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {{"--bin_size=9", "x.sam"}, "Invalid bin size (must be 8 or less)\n"},
        {{"--bin_size=0", "x.sam"}, "Invalid bin size (must be more than 0)\n"},
        {{"--bin_size=-1", "x.sam"}, "Invalid bin size (must be 8 or less)\n"},
        {{"-c", "0", "x.sam"}, "Invalid number of threads (must be more than 0)\n"},
        {{"--num_proc=-3", "x.sam"}, "Invalid number of threads (must be more than 0)\n"},
        {{"-M", "-1", "x.sam"}, "-M: Invalid maximum number of gaps.  Must be >= 0\n"},
    };
    for (const auto& c : cases) {
        // Without this the bin size of 9 from the first row would remain set, and later rows could
        // be refused for that instead of their own value.
        SetUp();
        ASSERT_EQ(parse(c.words), 0);
        ASSERT_NE(brevane::startup_refusal(), nullptr);
        EXPECT_STREQ(brevane::startup_refusal(), c.message);
    }
}

}  // namespace

namespace {

// Every kind of error a SAM program's work can raise ends on the "ERROR: "
// path with status 255; nothing escapes main.
TEST(SamProgramErrors, EveryKindIsReportedWithStatus255) {
    // Pairs a piece of work with the exact text expected on standard error. Work that returns
    // false also fails, but prints nothing here, so such work has to report its own problem.
    struct Case {
        std::function<bool()> work;
        const char* report;
    } cases[] = {
        {[] { return true; }, ""},
        {[] { return false; }, ""},
        {[]() -> bool { throw Exception("Could not allocate array"); }, "ERROR: Could not allocate array\n"},
        {[]() -> bool { throw std::string("Bad File: x.fa"); }, "ERROR: Bad File: x.fa\n"},
        {[]() -> bool { throw std::bad_alloc(); }, "ERROR: Out of memory\n"},
        {[]() -> bool { throw std::length_error("too long"); }, "ERROR: too long\n"},
    };
    // Matches the table above by position, so a new row there needs an entry here: only the first,
    // which returns true, gives 0. Running out of memory gets a fixed text, while a length_error
    // is reported with its own message.
    int expected[] = {0, 255, 255, 255, 255, 255};
    for (size_t i = 0; i < std::size(cases); ++i) {
        // One capture per row, ended below, so that each report is compared on its own.
        testing::internal::CaptureStderr();
        EXPECT_EQ(sam_cli::run_reporting_errors(cases[i].work), expected[i]) << i;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), cases[i].report) << i;
    }
}

}  // namespace
