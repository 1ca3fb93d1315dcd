// colquist's command line: its three options, errors and help text.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "samprogs/ColquistCommandLine.h"
#include "settings/RunSettings.h"
#include "TestSupport.h"

namespace {

// Word lists go through colquist::ParseCmdLine, and the tests check the global settings it writes
// or the text GetParseError gives after a failure. SetUp resets those globals before each test,
// while parse() clears only sam_file, so other settings carry over from one parse to the next
// within a test.
class ColquistCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_run_settings(kColquistOutputDefault);
        gVERBOSE = 0;
        colquist::this_cmd = {};
    }

    int parse(std::vector<std::string> words) {
        // Held in a member so that argv stays valid after parse returns, while the tests read
        // settings such as genome_file; the next parse replaces it.
        line_ = std::make_unique<test_support::CommandLine>("colquist", std::move(words));
        sam_file = nullptr;   // each parse stands for a fresh run
        int result = colquist::ParseCmdLine(line_->argc(), line_->argv());
        std::ostringstream out;
        // After a successful parse nothing is written, so error ends up empty rather than keeping
        // an earlier message.
        if (result != 0) colquist::GetParseError(out, line_->argc(), line_->argv());
        error = out.str();
        return result;
    }

    std::string error;

private:
    std::unique_ptr<test_support::CommandLine> line_;
};

TEST_F(ColquistCommandLineTest, OptionsAreApplied) {
    ASSERT_EQ(parse({"-g", "g.fa", "-o", "o.txt", "-v", "3", "in.sam"}), 0);
    EXPECT_STREQ(genome_file, "g.fa");
    EXPECT_STREQ(output_file, "o.txt");
    EXPECT_STREQ(sam_file, "in.sam");
    EXPECT_EQ(gVERBOSE, 3);
    EXPECT_FALSE(gSAM2ZRP);   // colquist keeps no pileup
    // The values differ from those of the short options because the first parse's settings are
    // still in place and equal ones would prove nothing.
    ASSERT_EQ(parse({"--genome=h.fa", "--output=p", "--verbose=1", "in.sam"}), 0);
    EXPECT_STREQ(genome_file, "h.fa");
    EXPECT_STREQ(output_file, "p");
    EXPECT_EQ(gVERBOSE, 1);
    EXPECT_EQ(gSTART_POS, 1);
}

TEST_F(ColquistCommandLineTest, ErrorsAndTheirMessages) {
    // A bad value after a short option is named alone ("many"), but a long option is named as the
    // whole word ("--verbose=many").
    struct Case {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"--help"}, "No matching arg in: --help\n"},
        {{"-s", "5", "x.sam"}, "Irregular Parameter in: 5\n"},
        {{"-c", "2", "x.sam"}, "Irregular Parameter in: 2\n"},
        {{"x.sam", "-g"}, "Irregular Parameter in: \n"},
        {{"-v", "many"}, "Irregular Parameter in: many\n"},
        {{"--verbose=many"}, "Irregular Parameter in: --verbose=many\n"},
        {{"--num_proc=2"}, "No matching arg in: --num_proc=2\n"},
        {{"a.sam", "b.sam"}, "Please specify only a single SAM file (found additional at >b.sam<)\n"},
    };
    for (const auto& c : cases) {
        // All cases share one test, so the reset between them has to be made by hand.
        SetUp();
        EXPECT_EQ(parse(c.words), -1) << c.message;
        EXPECT_EQ(error, c.message);
    }
}

TEST_F(ColquistCommandLineTest, QuestionMarkEndsWithTheHelpText) {
    // The parse ends the process, so it runs in a child process and the other tests can go on.
    EXPECT_EXIT(parse({"-?"}), ::testing::ExitedWithCode(1), "");
}

TEST_F(ColquistCommandLineTest, HelpTextAndSummary) {
    EXPECT_EQ(std::string(colquist::kHelpText),
              "Usage: colquist [options] <file_to_parse>\n"
              "  -g, --genome=STRING          Genome .fa file(s)\n"
              "  -o, --output=STRING          Output file\n"
              "  -v, --verbose=INT            Verbose (default=0)\n"
              "\n"
              "Help options:\n"
              "  -?, --help                   Show this help message\n");
    ASSERT_EQ(parse({"-g", "g.fa", "x.sam"}), 0);
    EXPECT_EQ(colquist::build_summary(),
              "Parameters: \n\tVerbose: 0\n\tGenome file(s): g.fa\n\tOutput file: colquist.out\n\tSAM file: x.sam\n");
}

}  // namespace
