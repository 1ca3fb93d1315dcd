// The aligner's option parser, its error messages and the help text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aligner/AlignerCommandLine.h"
#include "settings/RunSettings.h"
#include "TestSupport.h"

namespace {

using command_line::kIrregularParameter;
using command_line::kNoMatchingArg;
using test_support::CommandLine;

// Each test parses a word list through parse() and then reads the global settings, the pair
// this_cmd and the error text. The settings are process-wide, so SetUp puts them back to talvor's
// defaults before each test. The string settings point into the words of the last parse, which is
// why the fixture keeps those words alive in line_ after parse() has returned.
class ParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_run_settings(kTalvorOutputDefault);
        gVERBOSE = 0;
        // Clears the error code and word index, so a test can't pass on values left by an earlier
        // one.
        this_cmd = {0, 0};
    }

    // Parses the words; returns the parser's result and fills error with
    // GetParseError's text.
    int parse(const std::vector<std::string>& words) {
        // Replacing line_ destroys the words of the previous parse, so string settings such as
        // genome_file must be checked before the next call. "talvor" takes argv[0], so the
        // caller's first word has index 1.
        line_ = std::make_unique<CommandLine>("talvor", words);
        const int rc = ParseCmdLine(line_->argc(), line_->argv());
        std::ostringstream out;
        // Runs on failure only, so a successful parse leaves error empty.
        if (rc != 0) GetParseError(out, line_->argv());
        error = out.str();
        return rc;
    }

    std::string error;

private:
    // Owns the argv strings that the settings point into.
    std::unique_ptr<CommandLine> line_;
};

// A word list that must fail. The words leave out the program name, but index counts it.
struct ErrorCase {
    std::vector<std::string> words;
    int code;
    // Position in argv of the word complained about. With a separate value it is the value's own
    // place: {"-c", "abc"} gives 2. With --name=value both parts are one word, so --mer_size=abc
    // gives 1.
    int index;
    std::string message;
};

TEST_F(ParserTest, ErrorsNameTheWordTheyAreAbout) {
    // 1e39 is finite as a double but above the largest float, about 3.4e38, so it is refused
    // together with inf and nan. For a valued letter at the end the index equals argc: {"-c"} has
    // argc 2 and index 2, which is the null entry closing argv.
    const std::vector<ErrorCase> cases = {
        {{"-c", "abc"}, kIrregularParameter, 2, "Irregular Parameter in: abc\n"},
        {{"-x", "foo"}, kIrregularParameter, 2, "Irregular Parameter in: foo\n"},
        {{"-vv"}, kIrregularParameter, 1, "Irregular Parameter in: -vv\n"},
        {{"reads.fa", "-12"}, kIrregularParameter, 2, "Irregular Parameter in: -12\n"},
        {{"--frobnicate"}, kNoMatchingArg, 1, "No matching arg in: --frobnicate\n"},
        {{"--"}, kNoMatchingArg, 1, "No matching arg in: --\n"},
        {{"-", "foo"}, kIrregularParameter, 2, "Irregular Parameter in: foo\n"},
        {{"-m", "x12"}, kIrregularParameter, 2, "Irregular Parameter in: x12\n"},
        {{"--mer_size=abc"}, kIrregularParameter, 1, "Irregular Parameter in: --mer_size=abc\n"},
        {{"--read="}, kIrregularParameter, 1, "Irregular Parameter in: --read=\n"},
        {{"--save="}, kIrregularParameter, 1, "Irregular Parameter in: --save=\n"},
        {{"-a", "high"}, kIrregularParameter, 2, "Irregular Parameter in: high\n"},
        {{"-n", "inf"}, kIrregularParameter, 2, "Irregular Parameter in: inf\n"},
        // Numbers that are not finite as floats would break every score.
        {{"-a", "nan"}, kIrregularParameter, 2, "Irregular Parameter in: nan\n"},
        {{"-q", "inf"}, kIrregularParameter, 2, "Irregular Parameter in: inf\n"},
        {{"-G", "1e39"}, kIrregularParameter, 2, "Irregular Parameter in: 1e39\n"},
        {{"--align_score=-inf"}, kIrregularParameter, 1, "Irregular Parameter in: --align_score=-inf\n"},
        {{"--read_quality=nan"}, kIrregularParameter, 1, "Irregular Parameter in: --read_quality=nan\n"},
        {{"--gap_penalty=-1e39"}, kIrregularParameter, 1, "Irregular Parameter in: --gap_penalty=-1e39\n"},
        {{"--snp_pval=inf"}, kIrregularParameter, 1, "Irregular Parameter in: --snp_pval=inf\n"},
        // A valued letter as the last word: no word to show, no line feed.
        {{"-c"}, kIrregularParameter, 2, "Irregular Parameter in: "},
        {{"reads.fa", "-x"}, kIrregularParameter, 3, "Irregular Parameter in: "},
    };
    // SetUp does not run between these cases, so settings may carry over from one to the next. The
    // checks stay valid because they look only at the result, the code, the index and the text of
    // the latest parse.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.words[0]);
        EXPECT_EQ(parse(c.words), -1);
        EXPECT_EQ(this_cmd.first, c.code);
        EXPECT_EQ(this_cmd.second, c.index);
        EXPECT_EQ(error, c.message);
    }
}

// Words are applied from left to right with no rollback. Here -c 4 has taken effect when "y"
// fails, while -m 5 and -t 7 are never reached, so the mer size stays 0 and the match limit 20.
// Had -t 7 been applied, the pre-match limit would be 3500.
TEST_F(ParserTest, FirstErrorStopsTheParse) {
    EXPECT_EQ(parse({"-c", "4", "-x", "y", "-m", "5", "-t", "7"}), -1);
    EXPECT_EQ(gNUM_THREADS, 4);
    EXPECT_EQ(gMER_SIZE, 0);
    EXPECT_EQ(gMAX_MATCHES, 20);
    EXPECT_EQ(gMAX_PRE_MATCHES_HALF, 10000);   // not recomputed after an error
}

// The second parse starts from the settings the first one left, without a reset between them. An
// empty --read= still switches gREAD on although the parse fails, so gREAD alone does not prove
// that there is a file name.
TEST_F(ParserTest, FailedConversionKeepsTheEarlierValue) {
    EXPECT_EQ(parse({"-c", "3", "-c", "abc"}), -1);
    EXPECT_EQ(gNUM_THREADS, 3);
    EXPECT_EQ(parse({"--read="}), -1);
    EXPECT_TRUE(gREAD);
    EXPECT_EQ(gREAD_FN, nullptr);
}

// A word list that must parse, with the check to run on the global settings straight after it.
struct ValueCase {
    std::vector<std::string> words;
    std::function<void()> check;
};

TEST_F(ParserTest, OptionsSetTheirSettings) {
    // Some rows pin conversion rules. Numbers are read from the front, so "12abc" gives 12 and "
    // 7" gives 7. Genome and bin sizes wrap at 2^32: 4294967297 leaves 1, and -1 leaves
    // 4294967295. Short and long forms can differ: --top_hash=1 leaves 0 where -y 1 leaves 1. A
    // valued letter takes the next word whatever it looks like, so -g -o names a genome file "-o".
    const std::vector<ValueCase> cases = {
        {{"-g", "ref.fa", "reads.fa"}, [] {
             EXPECT_STREQ(genome_file, "ref.fa");
             EXPECT_STREQ(seq_file, "reads.fa");
         }},
        {{"-g", "-o"}, [] { EXPECT_STREQ(genome_file, "-o"); }},
        {{"first.fa", "second.fa"}, [] { EXPECT_STREQ(seq_file, "second.fa"); }},
        {{"-u", "reads.fa"}, [] {
             // -u takes no value, so the word after it is still the read file.
             EXPECT_TRUE(gUNIQUE);
             EXPECT_STREQ(seq_file, "reads.fa");
         }},
        {{"--genome="}, [] { ASSERT_NE(genome_file, nullptr); EXPECT_STREQ(genome_file, ""); }},
        {{"--genome=a.fa,b.fa", "--output=out"}, [] {
             EXPECT_STREQ(genome_file, "a.fa,b.fa");
             EXPECT_STREQ(output_file, "out");
         }},
        {{"-o", "base", "-S", "m.txt"}, [] {
             EXPECT_STREQ(output_file, "base");
             EXPECT_STREQ(pos_matrix, "m.txt");
         }},
        {{"--subst_file=dir/m.txt"}, [] { EXPECT_STREQ(pos_matrix, "dir/m.txt"); }},
        {{"--top_hash=1"}, [] { EXPECT_EQ(gTOP_K_HASH, 0); }},
        {{"-y", "1"}, [] { EXPECT_EQ(gTOP_K_HASH, 1); }},
        {{"-n", "1e6"}, [] { EXPECT_EQ(gGenSizeBp0, 1000000u); }},
        {{"-n", "4294967297"}, [] { EXPECT_EQ(gGenSizeBp0, 1u); }},
        {{"-n", "4.6e6"}, [] { EXPECT_EQ(gGenSizeBp0, 4600000u); }},
        {{"-n", "-1"}, [] { EXPECT_EQ(gGenSizeBp0, 4294967295u); }},
        {{"-m", "12abc"}, [] { EXPECT_EQ(gMER_SIZE, 12); }},
        {{"-m", " 7"}, [] { EXPECT_EQ(gMER_SIZE, 7); }},
        {{"--max_match=5"}, [] {
             // The pre-match limit is derived from the match limit as 500 times its value: 5 gives
             // 2500, and the default 20 gives 10000.
             EXPECT_EQ(gMAX_MATCHES, 5);
             EXPECT_FALSE(gSKIP_TOO_MANY_REP);
             EXPECT_EQ(gMAX_PRE_MATCHES_HALF, 2500);
         }},
        {{"-T", "5", "--max_match2=6"}, [] {
             // Options apply in order, so the limit is the later 6 and not 5.
             EXPECT_EQ(gMAX_MATCHES, 6);
             EXPECT_TRUE(gSKIP_TOO_MANY_REP);
         }},
        {{"-T", "5", "-t", "7"}, [] {
             // The derived limit follows the final value: 7 * 500 = 3500, not the 2500 that 5
             // would give.
             EXPECT_EQ(gMAX_MATCHES, 7);
             EXPECT_FALSE(gSKIP_TOO_MANY_REP);   // -t leaves it alone
             EXPECT_EQ(gMAX_PRE_MATCHES_HALF, 3500);
         }},
        {{"--read_quality=25"}, [] { EXPECT_EQ(gCUTOFF_SCORE, 25.0f); }},
        {{"-q", "2.5"}, [] { EXPECT_EQ(gCUTOFF_SCORE, 2.5f); }},
        {{"--snp_pval=0.05"}, [] { EXPECT_EQ(gSNP_PVAL, 0.05f); }},
        {{"--max_hash=500", "-h", "600"}, [] { EXPECT_EQ(gMAX_HASH_SIZE, 600); }},
        {{"--adaptor=ACGT", "reads.fa"}, [] {
             // The adaptor is stored in lower case, whatever case was typed.
             EXPECT_STREQ(g_adaptor, "acgt");
             EXPECT_STREQ(seq_file, "reads.fa");
         }},
        {{"-A", "AcGtN"}, [] { EXPECT_STREQ(g_adaptor, "acgtn"); }},
        {{"--gap_penalty=-8"}, [] {
             // The long form changes both gaps, and they end up different: gGAP takes the value
             // itself while the local gap becomes -10.
             EXPECT_EQ(gGAP, -8.0f);
             EXPECT_EQ(gGAP_SW, -10.0f);
         }},
        {{"-G", "-8"}, [] {
             EXPECT_EQ(gGAP, -8.0f);
             EXPECT_EQ(gGAP_SW, -8.0f);   // only --gap_penalty= sets the local gap
         }},
        {{"-a", "0.8", "-r"}, [] {
             // -r only switches perc off; the score is kept as typed. In the two rows that follow,
             // a later --percent or -p switches perc on again, so the last word decides.
             EXPECT_EQ(gALIGN_SCORE, 0.8f);
             EXPECT_FALSE(perc);
         }},
        {{"--raw", "--percent"}, [] { EXPECT_TRUE(perc); }},
        {{"-r", "-p"}, [] { EXPECT_TRUE(perc); }},
        {{"-b"}, [] {
             // -b brings its own bin size of 1 and full printing. An explicit --bin_size after it
             // replaces that size, as the next row shows with 8.
             EXPECT_EQ(gBISULFITE, 1);
             EXPECT_EQ(gGEN_SIZE, 1u);
             EXPECT_EQ(gPRINT_FULL, 1);
         }},
        {{"-b", "--bin_size=8"}, [] { EXPECT_EQ(gGEN_SIZE, 8u); }},
        {{"-B", "-d", "-D"}, [] {
             EXPECT_EQ(gBISULFITE2, 1);
             EXPECT_EQ(gATOG, 1);
             EXPECT_EQ(gATOG2, 1);
         }},
        {{"--c2t", "--g2a", "--a2g", "--t2c"}, [] {
             // With flags of 0 or 1, a sum of 4 means that all four modes are on at once; none of
             // them clears another.
             EXPECT_EQ(gBISULFITE + gBISULFITE2 + gATOG + gATOG2, 4);
             EXPECT_EQ(gGEN_SIZE, 1u);
         }},
        {{"--bin_size=-1"}, [] { EXPECT_EQ(gGEN_SIZE, 4294967295u); }},
        {{"--snp_monop"}, [] {
             // The monoploid switch also turns on SNP calling and the bin size of 1, so --snp need
             // not be given with it.
             EXPECT_EQ(gSNP, 1);
             EXPECT_TRUE(gSNP_MONOP);
             EXPECT_EQ(gGEN_SIZE, 1u);
         }},
        {{"-i", "2"}, [] {
             // The pair id is kept twice, as a number and as text.
             EXPECT_EQ(gPAIR_ID, 2);
             EXPECT_STREQ(gPAIR_ID_STR, "2");
         }},
        {{"--pair_id=1"}, [] { EXPECT_STREQ(gPAIR_ID_STR, "1"); }},
        {{"--read=g.bin", "--save=h.bin"}, [] {
             EXPECT_TRUE(gREAD);
             EXPECT_STREQ(gREAD_FN, "g.bin");
             EXPECT_TRUE(gSAVE);
             EXPECT_STREQ(gSAVE_FN, "h.bin");
         }},
        {{"--illumina"}, [] { EXPECT_EQ(gPHRED_OFFSET, 64); }},
        {{"--illumina", "--noqual"}, [] { EXPECT_EQ(gPHRED_OFFSET, 0); }},
        {{"--up_strand"}, [] {
             // Choosing one strand works by switching the other off.
             EXPECT_FALSE(gMATCH_NEG_STRAND);
             EXPECT_TRUE(gMATCH_POS_STRAND);
         }},
        {{"--down_strand"}, [] { EXPECT_FALSE(gMATCH_POS_STRAND); }},
        {{"--zrp", "--sw", "--fast", "--vcf", "--print_all_sam", "--MPI_largemem", "--assembler"}, [] {
             // --assembler has no setting checked here; the parse returning 0 shows that the word
             // is accepted.
             EXPECT_TRUE(gSAM2ZRP);
             EXPECT_TRUE(gSOFT_CLIP);
             EXPECT_TRUE(gFAST);
             EXPECT_TRUE(gPRINT_VCF);
             EXPECT_TRUE(gPRINT_ALL_SAM);
             EXPECT_TRUE(gMPI_LARGEMEM);
         }},
        {{"-0"}, [] { EXPECT_EQ(gPRINT_FULL, 1); }},
        {{"--print_full"}, [] { EXPECT_EQ(gPRINT_FULL, 1); }},
        {{"-v", "2", "-c", "8", "-f", "1000", "-M", "4", "-j", "3", "-l", "36", "-s", "2"}, [] {
             EXPECT_EQ(gVERBOSE, 2);
             EXPECT_EQ(gNUM_THREADS, 8);
             EXPECT_EQ(gBUFFER_SIZE, 1000);
             EXPECT_EQ(gMAX_GAP, 4);
             EXPECT_EQ(gJUMP_SIZE, 3u);
             EXPECT_EQ(gSEQ_LENGTH, 36);
             EXPECT_EQ(gGEN_SKIP, 2);
         }},
        {{"--verbose=3", "--num_proc=2", "--buffer=99", "--max_gap=1", "--jump=4", "--length=50",
          "--mer_size=11", "--gen_skip=1"},
         [] {
             EXPECT_EQ(gVERBOSE, 3);
             EXPECT_EQ(gNUM_THREADS, 2);
             EXPECT_EQ(gBUFFER_SIZE, 99);
             EXPECT_EQ(gMAX_GAP, 1);
             EXPECT_EQ(gJUMP_SIZE, 4u);
             EXPECT_EQ(gSEQ_LENGTH, 50);
             EXPECT_EQ(gMER_SIZE, 11);
             EXPECT_EQ(gGEN_SKIP, 1);
         }},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.words[0]);
        // GoogleTest calls SetUp once per test, not per table row. Without this call a flag such
        // as gUNIQUE would carry over into the rows after it.
        SetUp();
        // A failed parse ends the test here, so no check runs on settings that were only partly
        // applied.
        ASSERT_EQ(parse(c.words), 0) << error;
        // Must come before the next parse, which frees the words the string settings point to.
        c.check();
    }
}

// --fastest begins with --fast but is refused, so options without a value are not matched by
// prefix.
TEST_F(ParserTest, LongFormsWithoutEqualsMatchOnlyTheWholeWord) {
    EXPECT_EQ(parse({"--fastest"}), -1);
    EXPECT_EQ(this_cmd.first, kNoMatchingArg);
    EXPECT_EQ(parse({"--unique_only"}), -1);   // the help text names it; the parser has no long -u
    EXPECT_EQ(parse({"--ref_size=10"}), -1);
}

TEST_F(ParserTest, PreMatchLimitIsExactForTheLargestMatchLimits) {
    // 2000000000 still fits a signed 32-bit int, but 500 times that is 10^12, so the product has
    // to be formed in 64 bits.
    ASSERT_EQ(parse({"-t", "2000000000"}), 0);
    EXPECT_EQ(gMAX_PRE_MATCHES_HALF, 1000000000000);
}

using ParserDeathTest = ParserTest;

// EXPECT_EXIT runs the parse in a child process, so the exit does not end the test program. Status
// 1 for the first list also shows that help is acted on before --frobnicate is reached. The empty
// pattern accepts any text on stderr.
TEST_F(ParserDeathTest, HelpEndsWithStatusOne) {
    EXPECT_EXIT(parse({"-c", "2", "-?", "--frobnicate"}), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(parse({"--help"}), ::testing::ExitedWithCode(1), "");
}

TEST(HelpText, MatchesTheReferenceByteForByte) {
    // The help text prints current setting values, so the comparison holds only with the defaults
    // in place.
    reset_run_settings(kTalvorOutputDefault);
    const std::string expected = test_support::read_file(std::string(TALVOR_TEST_DATA) + "/talvor/help.txt");
    // read_file returns an empty string for a file it can't open, so this separates missing test
    // data from a wrong help text.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(help_text(), expected);
    size_t lines = 0;
    for (char ch : help_text()) lines += ch == '\n';
    EXPECT_EQ(lines, 81u);
}

TEST(HelpText, CarriesTheCurrentLimits) {
    reset_run_settings(kTalvorOutputDefault);
    gMAX_MATCHES = 7;
    gSNP_PVAL = 0.05f;
    const std::string text = help_text();
    // The search includes the line feeds and the column padding, so a change of layout fails as
    // well as a wrong number.
    EXPECT_NE(text.find("\n                               sequence (default: 7)\n"), std::string::npos);
    EXPECT_NE(text.find("\n                               (default: 0.05)\n  --snp_monop"), std::string::npos);
    // Puts the defaults back, so the 7 and the 0.05 don't leak into later tests of the same
    // process.
    reset_run_settings(kTalvorOutputDefault);
}

}  // namespace
