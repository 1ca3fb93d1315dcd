// Run settings after scaling, the significant length, code tables,
// substitution tables and the conversion modes.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "TestSupport.h"

namespace {

using Row = std::array<float, 4>;

// The cast makes the letter a valid index whatever the sign of char, and the copy lets whole rows
// be compared by value.
Row row_of(char letter) {
    const float* r = gALIGN_SCORES[static_cast<unsigned char>(letter)];
    return {r[0], r[1], r[2], r[3]};
}

// Select runs after the defaults, which would otherwise overwrite its flags, and before the mode
// is applied. Only the summary text is returned; rows, codes, lambda and flag are left in the
// globals for the caller. Being a plain function pointer, select accepts only lambdas without
// captures.
std::string run_conversion(void (*select)()) {
    test_support::talvor_defaults();
    select();
    std::ostringstream summary;
    apply_conversion_mode(summary);
    return summary.str();
}

// The scores are multiples of a quarter and exact in binary, so EXPECT_EQ needs no tolerance.
TEST(RunSettings, DefaultsAfterScaling) {
    test_support::talvor_defaults();
    EXPECT_EQ(gMATCH, 0.75f);
    EXPECT_EQ(gTRANSITION, -0.5f);
    EXPECT_EQ(gTRANSVERSION, -0.75f);
    EXPECT_EQ(gTRANSVERSION_bs, -1.0f);
    EXPECT_EQ(gMATCH_offset, 1.0f);
    EXPECT_EQ(gGAP, -1.0f);
    EXPECT_EQ(gGAP_SW, -2.0f);
    EXPECT_EQ(gMAX_GAP, 3);
    EXPECT_EQ(gSEQ_LENGTH, 101);
    EXPECT_EQ(gGEN_SIZE, 8u);
    EXPECT_EQ(gJUMP_SIZE, 1u);
    EXPECT_EQ(gMAX_PRE_MATCHES_HALF, 10000);
    EXPECT_STREQ(gNtConvFlag, "nn");
    EXPECT_STREQ(gPAIR_ID_STR, "0");
    EXPECT_STREQ(output_file, "talvor_out");
    EXPECT_EQ(gPHRED_OFFSET, 33);
    EXPECT_EQ(gBUFFER_SIZE, 524288);
}

TEST(RunSettings, GapOptionsAreScaledOnce) {
    // -G -8 and --gap_penalty=-8 as the parser leaves them, then the scaling.
    reset_run_settings();
    gGAP = -8;
    setup_alignment_matrices();
    EXPECT_EQ(gGAP, -2.0f);

    // The scaling writes its result back into gGAP, so the second half must start from a fresh
    // reset and the raw -8.
    reset_run_settings();
    gGAP = -8;
    // This is -10 before scaling, and a factor of 0.25 makes it -2.5.
    gGAP_SW = -8 * 1.25f;
    setup_alignment_matrices();
    EXPECT_EQ(gGAP, -2.0f);
    EXPECT_EQ(gGAP_SW, -2.5f);
}

// The argument of reset_run_settings picks the default output name, and a second reset replaces
// the first one's name. EXPECT_STREQ compares the characters, not the pointers.
TEST(RunSettings, ProgramDefaultsAndPairId) {
    reset_run_settings(kBrevaneOutputDefault);
    EXPECT_STREQ(output_file, "brevane");
    reset_run_settings(kColquistOutputDefault);
    EXPECT_STREQ(output_file, "colquist.out");
    set_pair_id(-12);
    EXPECT_STREQ(gPAIR_ID_STR, "-12");
    EXPECT_STREQ(keep_setting_text("x.gen"), "x.gen");
}

// The values the two formulas gave before they shared significant_length:
// the minimum read length (factor 1, the -E cutoff) and the soft-clip bound
// (factor 2, the local cutoff), with the lambdas of the conversion modes and
// the unscaled scores after a score file.
TEST(RunSettings, SignificantLengthKeepsItsValues) {
    // The first four fields are the arguments of significant_length; lambda and adjust reach it
    // through globals. For 3000000000 bases and reads of 101, raising adjust from 0.25 to 1 moves
    // the result from 21 to 84, and lowering lambda from 0.4173 to 0.3274 moves it from 21 to 27.
    // A genome size of 0 gives minus infinity, not an error.
    struct Case {
        uint64_t genomeSize;
        double readLength;
        float cutoff;
        double factor;
        float lambda, adjust;
        double expected;
    } cases[] = {
        {3000000000ull, 101, 1.0f, 1, 0.4173f, 0.25f, 21},
        {4600000, 36, 1.0f, 1, 0.4173f, 0.25f, 15},
        {3000000000ull, 101, 1.0f, 1, 0.3274f, 0.25f, 27},
        {3000000000ull, 101, 1.0f, 1, 0.4073f, 0.25f, 22},
        {3000000000ull, 101, 1.0f, 1, 0.4173f, 1.0f, 84},
        {2000, 50, 1.0f, 1, 0.4173f, 0.25f, 9},
        {3000000000ull, 100, 1e-30f, 2, 0.4173f, 0.25f, 153},
        {4600000, 150, 1e-30f, 2, 0.4173f, 0.25f, 143},
        {2000, 50, 1e-30f, 2, 0.4173f, 0.25f, 129},
        {3000000000ull, 250, 1e-30f, 2, 0.3274f, 0.25f, 196},
        {1, 1, 1.0f, 1, 0.4173f, 0.25f, 0},   // a logarithm below 0
        {0, 101, 1.0f, 1, 0.4173f, 0.25f, -HUGE_VAL},
        {0, 50, 1e-30f, 2, 0.4173f, 0.25f, -HUGE_VAL},
    };
    for (const Case& c : cases) {
        reset_run_settings();
        // Set by hand because reset_run_settings does not scale; that happens in
        // setup_alignment_matrices, which this test does not call.
        gMATCH = 0.75f;   // after scaling
        gEvalLambda = c.lambda;
        gADJUST = c.adjust;
        EXPECT_EQ(significant_length(c.genomeSize, c.readLength, c.cutoff, c.factor), c.expected)
            << c.genomeSize << " " << c.readLength << " " << c.factor;
    }
    // Ends on fresh settings, so that the values set by hand do not carry over to a later test.
    reset_run_settings();
}

// Bases get 0 to 3 in either case, bytes 10 to 13 get 5, the zero byte 6 and '>' 7; the other
// bytes tested, tab and space among them, get 4. Without a conversion mode both tables agree on
// these bytes.
TEST(CodeTables, CodesOfEveryByteClass) {
    setup_matrices();
    struct Case { int byte; uint8_t code; };
    const Case cases[] = {{'A', 0}, {'a', 0}, {'C', 1}, {'c', 1}, {'G', 2}, {'g', 2}, {'T', 3}, {'t', 3},
                          {'N', 4}, {'n', 4}, {'x', 4}, {'-', 4}, {'*', 4}, {9, 4}, {32, 4}, {10, 5},
                          {11, 5},  {12, 5},  {13, 5},  {0, 6},   {'>', 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(g_gen_CONVERSION[c.byte], c.code) << "byte " << c.byte;
        EXPECT_EQ(g_bs_CONVERSION[c.byte], c.code) << "byte " << c.byte;
    }
    // Bytes from 128 up must be covered too, since a lookup may use any unsigned char as its
    // index. The int counter keeps the index positive.
    for (int b = 128; b < 256; ++b) EXPECT_EQ(g_gen_CONVERSION[b], 4) << "byte " << b;
}

TEST(CodeTables, IndelLettersOnlyInTheAligner) {
    setup_matrices();
    EXPECT_EQ(std::string(gINT2BASE, 7), "acgtnID");
    EXPECT_EQ(gINT2BASE[15], '?');
    // The high half of the index picks the first letter and the low half the second: 0x56 is code
    // 5 then code 6, hence "ID", and 0x03 below is "at".
    EXPECT_EQ(std::string(gINT2BASE_PAIRS[0x56], 2), "ID");
    InitProg();
    EXPECT_EQ(std::string(gINT2BASE, 7), "acgtn??");
    EXPECT_EQ(std::string(gINT2BASE_PAIRS[0x56], 2), "??");
    EXPECT_EQ(std::string(gINT2BASE_PAIRS[0x03], 2), "at");
}

TEST(SubstitutionTables, DefaultRows) {
    test_support::talvor_defaults();
    const float M = 0.75f, Ts = -0.5f, Tv = -0.75f;
    EXPECT_EQ(row_of('A'), (Row{M, Tv, Ts, Tv}));
    EXPECT_EQ(row_of('c'), (Row{Tv, M, Tv, Ts}));
    EXPECT_EQ(row_of('G'), (Row{Ts, Tv, M, Tv}));
    EXPECT_EQ(row_of('t'), (Row{Tv, Ts, Tv, M}));
    // The rows b, d, h and u hold plain mismatch scores until a conversion mode fills them.
    for (char other : {'N', 'n', 'b', 'd', 'h', 'u', 'x', '\0'}) EXPECT_EQ(row_of(other), (Row{Tv, Tv, Tv, Tv}));
    const float* hmmA = gPHMM_ALIGN_SCORES['a'];
    // A base row adds up to 1 (0.98 + 0.005 + 0.01 + 0.005), while the N row below has 0.005 in
    // each cell.
    EXPECT_EQ((Row{hmmA[0], hmmA[1], hmmA[2], hmmA[3]}), (Row{0.98f, 0.005f, 0.01f, 0.005f}));
    const float* hmmN = gPHMM_ALIGN_SCORES['N'];
    EXPECT_EQ((Row{hmmN[0], hmmN[1], hmmN[2], hmmN[3]}), (Row{0.005f, 0.005f, 0.005f, 0.005f}));
}

// One mode with the state expected after it: select sets the mode's flag, line is the exact
// summary text, and rows and codes list the entries to check.
struct ModeCase {
    const char* name;
    void (*select)();
    const char* line;
    std::vector<std::pair<char, Row>> rows;
    std::vector<std::pair<char, uint8_t>> codes;
    float lambda;
    const char* flag;
};

TEST(ConversionModes, EachModeRewritesItsRowsCodesAndFlags) {
    const float Tv = -0.75f;
    // In c2t, C takes the code of T (3), and the T cell of row 'c' rises from -0.5 to 0, so that
    // pair costs nothing. The bisulfite modes leave the upper-case row at its defaults; the two
    // A-to-I modes write the same scores to both cases of their letter.
    const std::vector<ModeCase> cases = {
        {"c2t", [] { gBISULFITE = 1; }, "\tSensing Methylated Cytosines on WATSON... \n",
         {{'c', {-1.5f, 1.75f, -1.5f, 0}}, {'d', {-1, 0, -1, 0.75f}}, {'C', {Tv, 0.75f, Tv, -0.5f}}},
         {{'C', 3}, {'c', 3}}, 0.3274f, "ct"},
        {"g2a", [] { gBISULFITE2 = 1; }, "\tSensing Methylated Cytosines on CRICK... \n",
         {{'g', {0, -1.5f, 1.75f, -1.5f}}, {'h', {0.75f, -1, 0, -1}}, {'G', {-0.5f, Tv, 0.75f, Tv}}},
         {{'G', 0}, {'g', 0}}, 0.3274f, "ga"},
        {"a2g", [] { gATOG = 1; }, "\tDetecting A-to-I RNA edit events on WATSON...\n",
         {{'A', {0.75f, -1, 0, -1}}, {'a', {0.75f, -1, 0, -1}}, {'b', {0, -0.5f, -0.25f, -0.5f}}},
         {{'A', 2}, {'a', 2}}, 0.4073f, "ag"},
        {"t2c", [] { gATOG2 = 1; }, "\tDetecting A-to-I RNA edit events on CRICK...\n",
         {{'T', {-1, 0, -1, 0.75f}}, {'t', {-1, 0, -1, 0.75f}}, {'u', {-0.5f, -0.25f, -0.5f, 0}}},
         {{'T', 1}, {'t', 1}}, 0.4073f, "tc"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to run before the other checks, which read the globals it leaves. It also restores
        // the defaults, so the modes do not build on each other.
        EXPECT_EQ(run_conversion(c.select), c.line);
        for (const auto& [letter, row] : c.rows) EXPECT_EQ(row_of(letter), row) << letter;
        for (const auto& [letter, code] : c.codes) EXPECT_EQ(g_bs_CONVERSION[static_cast<unsigned char>(letter)], code);
        EXPECT_EQ(gEvalLambda, c.lambda);
        EXPECT_STREQ(gNtConvFlag, c.flag);
        EXPECT_EQ(gPRINT_FULL, 1);
        // The genome's own code table never changes.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(gen_code("ACGT"[i]), i);
    }
}

TEST(ConversionModes, NoModeLeavesTablesAlone) {
    EXPECT_EQ(run_conversion([] {}), "");
    for (char letter : {'b', 'd', 'h', 'u'}) EXPECT_EQ(row_of(letter), (Row{-0.75f, -0.75f, -0.75f, -0.75f}));
    EXPECT_EQ(gEvalLambda, 0.4173f);
    EXPECT_STREQ(gNtConvFlag, "nn");
    EXPECT_EQ(gPRINT_FULL, 0);
}

// With both flags set only the first mode runs: G keeps its code 2, row 'h' stays unfilled and the
// summary has a single line.
TEST(ConversionModes, BisulfiteStepIsOneChoice) {
    const std::string lines = run_conversion([] { gBISULFITE = 1; gBISULFITE2 = 1; });
    EXPECT_EQ(lines, "\tSensing Methylated Cytosines on WATSON... \n");
    EXPECT_EQ(g_bs_CONVERSION['G'], 2);
    EXPECT_EQ(row_of('h'), (Row{-0.75f, -0.75f, -0.75f, -0.75f}));
}

// The two steps change different rows and codes, so both sets of changes survive. Lambda and flag
// are single values, and the later step wins: 0.4073 replaces 0.3274 and "ag" replaces "ct".
TEST(ConversionModes, BisulfiteAndAtoIBothRunAtoILast) {
    const std::string lines = run_conversion([] { gBISULFITE = 1; gATOG = 1; });
    EXPECT_EQ(lines,
              "\tSensing Methylated Cytosines on WATSON... \n\tDetecting A-to-I RNA edit events on WATSON...\n");
    EXPECT_EQ(g_bs_CONVERSION['c'], 3);
    EXPECT_EQ(g_bs_CONVERSION['a'], 2);
    EXPECT_EQ(row_of('c'), (Row{-1.5f, 1.75f, -1.5f, 0}));
    EXPECT_EQ(row_of('b'), (Row{0, -0.5f, -0.25f, -0.5f}));
    EXPECT_EQ(gEvalLambda, 0.4073f);
    EXPECT_STREQ(gNtConvFlag, "ag");
}

TEST(ConversionModes, ScoreFileKeepsCellsButModeStillApplies) {
    test_support::talvor_defaults();
    // Set after the defaults and before the mode is applied. No readPWM call is made here, so the
    // rows checked below are still the default ones.
    pos_matrix = "user.matrix";
    gBISULFITE = 1;
    std::ostringstream summary;
    apply_conversion_mode(summary);
    EXPECT_EQ(g_bs_CONVERSION['c'], 3);
    EXPECT_EQ(gEvalLambda, 0.3274f);
    EXPECT_STREQ(gNtConvFlag, "ct");
    EXPECT_EQ(gPRINT_FULL, 1);
    // Without a score file, c2t would have put -1, 0, -1, 0.75 here and changed row 'c' as well.
    EXPECT_EQ(row_of('d'), (Row{-0.75f, -0.75f, -0.75f, -0.75f}));
    EXPECT_EQ(row_of('c'), (Row{-0.75f, 0.75f, -0.75f, -0.5f}));
}

TEST(SubstitutionTables, ResetRewritesLetterRowsOnly) {
    test_support::talvor_defaults();
    // No default score is 9, so a cell that still reads 9 was not rewritten.
    gALIGN_SCORES['a'][0] = 9;
    gALIGN_SCORES['d'][0] = 9;
    reset_alignment_matrices();
    EXPECT_EQ(row_of('a'), (Row{0.75f, -0.75f, -0.5f, -0.75f}));
    // Row 'd' is not restored, so a change made to it outlasts this reset.
    EXPECT_EQ(gALIGN_SCORES['d'][0], 9);
    // With a score file named, the reset leaves even the letter rows alone, which keeps the user's
    // scores.
    pos_matrix = "user.matrix";
    gALIGN_SCORES['a'][0] = 9;
    reset_alignment_matrices();
    EXPECT_EQ(gALIGN_SCORES['a'][0], 9);
}

}  // namespace
