// The number values of the three programs' options: which texts each option
// takes and the value it stores, for a table of awkward texts.  talvor keeps
// the low 32 bits of an integer beyond them and refuses a bare "0x" as a
// floating-point value; brevane and colquist refuse the integer and read the
// "0x" as zero.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "aligner/AlignerCommandLine.h"
#include "samprogs/BrevaneCommandLine.h"
#include "samprogs/ColquistCommandLine.h"
#include "settings/RunSettings.h"

namespace {

constexpr int kApplied = 0;
constexpr int kIrregular = -10;   // "Irregular Parameter in: ..."
constexpr std::nullopt_t kRefused = std::nullopt;

using OptionEffect = int (*)(const char* word, const char* next, int& index);

// One number option of one program: a short word whose value is the next
// word, or a long word ending in '=' that the value follows.
struct NumberOption {
    const char* word;
    OptionEffect apply;
    bool isLong() const { return word[1] == '-'; }
};

// Applies the option to text (null: a short option without a value word).
int apply(const NumberOption& option, const char* text) {
    int index = 1;
    if (!option.isLong()) return option.apply(option.word, text, index);
    const std::string word = std::string(option.word) + text;
    return option.apply(word.c_str(), nullptr, index);
}

// Feeds text to the option with the setting at sentinel; checks the code and
// that the setting holds expected, or still the sentinel when refused.
template <typename Setting>
void expect_reading(const NumberOption& option, Setting& setting, const char* text,
                    std::optional<Setting> expected, Setting sentinel) {
    if (!text && option.isLong()) return;   // a long option always has its text
    SCOPED_TRACE(std::string(option.word) + " [" + (text ? text : "(no word)") + "]");
    setting = sentinel;
    const int code = apply(option, text);
    EXPECT_EQ(code, expected ? kApplied : kIrregular);
    if constexpr (std::is_same_v<Setting, float>)
        EXPECT_EQ(std::bit_cast<uint32_t>(setting), std::bit_cast<uint32_t>(expected.value_or(sentinel)));
    else
        EXPECT_EQ(setting, expected.value_or(sentinel));
}

class CommandLineNumbers : public ::testing::Test {
protected:
    void SetUp() override { reset_run_settings(); }
    void TearDown() override { reset_run_settings(); }
};

// --------------------------------------------------------------------------
// Integers.

struct IntCase {
    const char* text;
    std::optional<int32_t> talvor;
    std::optional<int32_t> samPrograms;   // brevane and colquist
};

const std::vector<IntCase> kIntCases = {
    {"12", 12, 12},
    {"  7", 7, 7},
    {"\t\n\v\f\r-3", -3, -3},
    {"+5", 5, 5},
    {"-0", 0, 0},
    {"007", 7, 7},
    {"12abc", 12, 12},
    {"1e3", 1, 1},
    {"1.9", 1, 1},
    {"0x10", 0, 0},
    {"2147483647", 2147483647, 2147483647},
    {"-2147483648", INT32_MIN, INT32_MIN},
    // Beyond 32 bits: talvor keeps the low 32 bits of the 64-bit reading,
    // which stops at the 64-bit limits; the SAM programs refuse.
    {"2147483648", INT32_MIN, kRefused},
    {"-2147483649", INT32_MAX, kRefused},
    {"4294967295", -1, kRefused},
    {"4294967297", 1, kRefused},
    {"99999999999", 1215752191, kRefused},
    {"9223372036854775807", -1, kRefused},
    {"99999999999999999999", -1, kRefused},
    {"-99999999999999999999", 0, kRefused},
    {"", kRefused, kRefused},
    {"   ", kRefused, kRefused},
    {"-", kRefused, kRefused},
    {"+", kRefused, kRefused},
    {"--1", kRefused, kRefused},
    {"- 1", kRefused, kRefused},
    {"abc", kRefused, kRefused},
    {nullptr, kRefused, kRefused},
};

// An unsigned setting keeps the bits of the 32-bit reading.
std::optional<uint32_t> as_unsigned(std::optional<int32_t> value) {
    return value ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : kRefused;
}

TEST_F(CommandLineNumbers, TalvorIntegers) {
    const NumberOption signedOptions[] = {{"-c", set_arg}, {"--num_proc=", set_arg_ext}, {"-m", set_arg}};
    const NumberOption binSize{"--bin_size=", set_arg_ext};
    for (const IntCase& c : kIntCases) {
        expect_reading(signedOptions[0], gNUM_THREADS, c.text, c.talvor, 4321);
        expect_reading(signedOptions[1], gNUM_THREADS, c.text, c.talvor, 4321);
        expect_reading(signedOptions[2], gMER_SIZE, c.text, c.talvor, 4321);
        expect_reading(binSize, gGEN_SIZE, c.text, as_unsigned(c.talvor), 4321u);
    }
}

TEST_F(CommandLineNumbers, BrevaneIntegers) {
    const NumberOption threads[] = {{"-c", brevane::set_arg}, {"--num_proc=", brevane::set_arg_ext}};
    const NumberOption binSize{"--bin_size=", brevane::set_arg_ext};
    for (const IntCase& c : kIntCases) {
        for (const NumberOption& option : threads)
            expect_reading(option, gNUM_THREADS, c.text, c.samPrograms, 4321);
        expect_reading(binSize, gGEN_SIZE, c.text, as_unsigned(c.samPrograms), 4321u);
    }
}

TEST_F(CommandLineNumbers, ColquistIntegers) {
    const NumberOption verbose[] = {{"-v", colquist::set_arg}, {"--verbose=", colquist::set_arg_ext}};
    for (const IntCase& c : kIntCases)
        for (const NumberOption& option : verbose)
            expect_reading(option, gVERBOSE, c.text, c.samPrograms, 4321);
}

// --------------------------------------------------------------------------
// Floating-point values, stored as floats: read as a double and narrowed
// (talvor's -a, -q, -G, brevane's -G) or read as a float directly (both
// programs' --snp_pval=).  nan, inf and values beyond the float range are
// refused.

struct FloatCase {
    const char* text;
    std::optional<float> talvorDouble;
    std::optional<float> talvorFloat;
    std::optional<float> brevaneDouble;
    std::optional<float> brevaneFloat;
};

const std::vector<FloatCase> kFloatCases = {
    {"1.5", 1.5f, 1.5f, 1.5f, 1.5f},
    {"  .5", 0.5f, 0.5f, 0.5f, 0.5f},
    {"\t-0", -0.0f, -0.0f, -0.0f, -0.0f},
    {"+2.5e1", 25.0f, 25.0f, 25.0f, 25.0f},
    {"1e", 1.0f, 1.0f, 1.0f, 1.0f},
    {"1e+", 1.0f, 1.0f, 1.0f, 1.0f},
    {"1e5x", 1e5f, 1e5f, 1e5f, 1e5f},
    {"1,5", 1.0f, 1.0f, 1.0f, 1.0f},
    {"1.5.3", 1.5f, 1.5f, 1.5f, 1.5f},
    {"0.1", 0.1f, 0.1f, 0.1f, 0.1f},
    // Just above halfway between 1 and the next float: narrowing the double
    // rounds twice, to 1; reading a float rounds once, up.
    {"1.00000005960464483", 1.0f, 0x1.000002p+0f, 1.0f, 0x1.000002p+0f},
    {"0x1p3", 8.0f, 8.0f, 8.0f, 8.0f},
    {"0x1.8p1", 3.0f, 3.0f, 3.0f, 3.0f},
    {"0X10", 16.0f, 16.0f, 16.0f, 16.0f},
    {"0x.p1", 0.0f, 0.0f, 0.0f, 0.0f},
    {"0x1e+5", 30.0f, 30.0f, 30.0f, 30.0f},
    // A hexadecimal prefix with no digit after it.
    {"0x", kRefused, kRefused, 0.0f, 0.0f},
    {"0xg", kRefused, kRefused, 0.0f, 0.0f},
    {"-0x", kRefused, kRefused, -0.0f, -0.0f},
    {" 0Xp1", kRefused, kRefused, 0.0f, 0.0f},
    {"3.4028235e38", 0x1.fffffep+127f, 0x1.fffffep+127f, 0x1.fffffep+127f, 0x1.fffffep+127f},
    {"1e-40", 0x1.16c2p-133f, 0x1.16c2p-133f, 0x1.16c2p-133f, 0x1.16c2p-133f},
    {"1e-50", 0.0f, 0.0f, 0.0f, 0.0f},
    {"1e-400", 0.0f, 0.0f, 0.0f, 0.0f},
    {"3.4028236e38", kRefused, kRefused, kRefused, kRefused},
    {"1e39", kRefused, kRefused, kRefused, kRefused},
    {"-1e39", kRefused, kRefused, kRefused, kRefused},
    {"1e400", kRefused, kRefused, kRefused, kRefused},
    {"inf", kRefused, kRefused, kRefused, kRefused},
    {"-inf", kRefused, kRefused, kRefused, kRefused},
    {"infinity", kRefused, kRefused, kRefused, kRefused},
    {"infinit", kRefused, kRefused, kRefused, kRefused},
    {"nan", kRefused, kRefused, kRefused, kRefused},
    {"-nan", kRefused, kRefused, kRefused, kRefused},
    {"nan(123)", kRefused, kRefused, kRefused, kRefused},
    {"", kRefused, kRefused, kRefused, kRefused},
    {"  ", kRefused, kRefused, kRefused, kRefused},
    {".", kRefused, kRefused, kRefused, kRefused},
    {"-.", kRefused, kRefused, kRefused, kRefused},
    {"+", kRefused, kRefused, kRefused, kRefused},
    {"abc", kRefused, kRefused, kRefused, kRefused},
    {nullptr, kRefused, kRefused, kRefused, kRefused},
};

TEST_F(CommandLineNumbers, TalvorFloats) {
    const NumberOption alignScore[] = {{"-a", set_arg}, {"--align_score=", set_arg_ext}};
    const NumberOption cutoff[] = {{"-q", set_arg}, {"--read_quality=", set_arg_ext}};
    const NumberOption gap[] = {{"-G", set_arg}, {"--gap_penalty=", set_arg_ext}};
    const NumberOption snpPval{"--snp_pval=", set_arg_ext};
    for (const FloatCase& c : kFloatCases) {
        for (const NumberOption& option : alignScore)
            expect_reading(option, gALIGN_SCORE, c.text, c.talvorDouble, 7.25f);
        for (const NumberOption& option : cutoff)
            expect_reading(option, gCUTOFF_SCORE, c.text, c.talvorDouble, 7.25f);
        for (const NumberOption& option : gap) expect_reading(option, gGAP, c.text, c.talvorDouble, 7.25f);
        expect_reading(snpPval, gSNP_PVAL, c.text, c.talvorFloat, 7.25f);
    }
}

TEST_F(CommandLineNumbers, BrevaneFloats) {
    const NumberOption gap[] = {{"-G", brevane::set_arg}, {"--gap_penalty=", brevane::set_arg_ext}};
    const NumberOption snpPval{"--snp_pval=", brevane::set_arg_ext};
    for (const FloatCase& c : kFloatCases) {
        for (const NumberOption& option : gap) expect_reading(option, gGAP, c.text, c.brevaneDouble, 7.25f);
        expect_reading(snpPval, gSNP_PVAL, c.text, c.brevaneFloat, 7.25f);
    }
}

// --------------------------------------------------------------------------
// talvor's -n: a finite double, truncated toward zero, its low 32 bits kept.

TEST_F(CommandLineNumbers, TalvorReferenceSize) {
    const struct {
        const char* text;
        std::optional<uint64_t> stored;
    } cases[] = {
        {"1e6", 1000000},
        {"4.6e6", 4600000},
        {" 12abc", 12},
        {"1.9", 1},
        {"-0.5", 0},
        {"-2.7", 4294967294u},
        {"-1", 4294967295u},
        {"4294967297", 1},
        {"4294967296.5", 0},
        {"1e19", 2313682944u},
        {"1e39", 0},   // finite as a double
        {"1e-400", 0},
        {"0x10", 16},
        {"0x", kRefused},
        {"-0xz", kRefused},
        {"inf", kRefused},
        {"nan", kRefused},
        {"1e400", kRefused},
        {"", kRefused},
        {"abc", kRefused},
        {nullptr, kRefused},
    };
    const NumberOption size{"-n", set_arg};
    constexpr uint64_t kSentinel = 123456789012;
    for (const auto& c : cases) expect_reading(size, gGenSizeBp0, c.text, c.stored, kSentinel);
}

}  // namespace
