// Decimal text: byte for byte what printf's "%.Nf" and "%.Ne" write.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "settings/FixedDecimal.h"

namespace {

// Each value is written twice, by put_fixed or put_scientific and by snprintf, and the two strings
// must agree for every digit count from 0 to kFixedDigitsMax. Form picks the notation on both
// sides. Hand-picked edge values and seeded random ones all pass through expect_same_as_printf.
enum class Form { Fixed, Scientific };

std::string by_printf(double value, int digits, Form form) {
    // The extra byte is for the null that snprintf appends; by_put builds its string from the
    // returned length and needs none.
    char text[kFixedTextMax + 1];
    const int n = form == Form::Fixed ? std::snprintf(text, sizeof text, "%.*f", digits, value)
                                      : std::snprintf(text, sizeof text, "%.*e", digits, value);
    // snprintf returns the full length even when it cuts the text short, so kFixedTextMax must
    // cover the longest case: the largest double has 309 digits before the point in fixed
    // notation.
    return std::string(text, size_t(n));
}

std::string by_put(double value, int digits, Form form) {
    char text[kFixedTextMax];
    return std::string(text, form == Form::Fixed ? put_fixed(text, value, digits) : put_scientific(text, value, digits));
}

void expect_same_as_printf(double value, Form form = Form::Fixed) {
    // A failed ASSERT_EQ returns from this helper only, so the caller still goes on to its next
    // value.
    for (int digits = 0; digits <= kFixedDigitsMax; ++digits)
        ASSERT_EQ(by_put(value, digits, form), by_printf(value, digits, form))
            << "value " << value << " digits " << digits;
}

TEST(FixedDecimal, EdgeValuesMatchPrintf) {
    // 1.0 / 64 is exactly 0.015625, so "%.5f" meets a true tie and rounds to the even digit,
    // 0.01562; 3.0 / 64 is 0.046875 and gives 0.04688.
    const double cases[] = {
        0.0, -0.0, 1.0, -1.0, 0.001, 0.0010001,
        1.0 / 64, 3.0 / 64, 5.0 / 128, 0.5, 1.5, 2.5, -2.5,   // exact ties at several digit counts
        0.000005, 0.0000049999, 0.00000500001, 9.999995, 99999.999995, -1e-9,
        double(0.1f), double(1e-6f), double(3.4e-5f), double(123456.789f),
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
        double(std::numeric_limits<float>::denorm_min()),
        std::ldexp(1.0, 49), std::ldexp(1.0, 49) + 0.5, 999999999999999.9, 1e15, -1e15, 1e300,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
    };
    for (double value : cases) expect_same_as_printf(value);
}

// Every float exponent a pileup value can take, and doubles of any size.
TEST(FixedDecimal, RandomValuesMatchPrintf) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        // Random bits taken as a float reach both signs and subnormals; infinities and NaN are
        // skipped here and stand in the edge cases.
        const float f = std::bit_cast<float>(uint32_t(random()));
        if (std::isfinite(f)) expect_same_as_printf(double(f));
    }
    std::uniform_real_distribution<double> exponent(-30.0, 17.0);
    for (int i = 0; i < 100000; ++i) {
        // Drawing the exponent uniformly spreads the sizes evenly over the decades, where a
        // uniform value would nearly always lie near the top.
        const double d = std::pow(10.0, exponent(random)) * ((random() & 1) ? -1 : 1);
        expect_same_as_printf(d);
    }
}

// Scientific text, "%.Ne": the SAM records' XP:f: and XD:f: fields.
TEST(ScientificDecimal, EdgeValuesMatchPrintf) {
    // A carry can change the exponent too: "%.4e" turns 9.999995e-1 into 1.0000e+00.
    const double cases[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, 9.999995e-1, 9.9999949999e-1, 1.25, 1.125, 2.5e-7, 5e-1, 1e-5,   // ties and carries
        1e100, 1e-100, 1e308, 1e-308, 123456789012345678.0,
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    };
    for (double value : cases) expect_same_as_printf(value, Form::Scientific);
}

TEST(ScientificDecimal, RandomValuesMatchPrintf) {
    std::mt19937_64 random(8);
    for (int i = 0; i < 200000; ++i) {
        const double d = std::bit_cast<double>(uint64_t(random()));
        if (std::isfinite(d)) expect_same_as_printf(d, Form::Scientific);
        // A normal float widened to double has its low 29 fraction bits zero, which random 64-bit
        // patterns hardly ever give.
        const float f = std::bit_cast<float>(uint32_t(random()));
        if (std::isfinite(f)) expect_same_as_printf(double(f), Form::Scientific);
    }
}

}  // namespace
