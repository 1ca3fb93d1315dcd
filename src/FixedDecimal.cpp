#include "FixedDecimal.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                     100000, 1000000, 10000000, 100000000, 1000000000};
// Values from here on (and NaN and infinities) take printf's own path;
// below it every scaled value fits 128 bits.
constexpr double kFastLimit = 1e15;

char* put_unsigned(char* out, uint64_t value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

char* put_by_printf(char* out, double value, int digits) {
    char text[kFixedTextMax + 1];
    const int n = std::snprintf(text, sizeof text, "%.*f", digits, value);
    std::memcpy(out, text, size_t(n));
    return out + n;
}

}  // namespace

char* put_fixed(char* out, double value, int digits) {
    const double magnitude = std::fabs(value);
    if (!(magnitude < kFastLimit)) return put_by_printf(out, value, digits);
    if (std::signbit(value)) *out++ = '-';

    // magnitude = mantissa * 2^exponent exactly.
    const uint64_t bits = std::bit_cast<uint64_t>(magnitude);
    const int biased = int(bits >> 52);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    int exponent;
    if (biased == 0) {
        exponent = -1074;
    } else {
        mantissa |= uint64_t(1) << 52;
        exponent = biased - 1075;
    }

    // scaled = magnitude * 10^digits rounded to nearest, ties to even.
    const uint64_t unit = kPowersOfTen[digits];
    using u128 = unsigned __int128;
    const u128 product = u128(mantissa) * unit;   // below 2^83
    u128 scaled;
    if (exponent >= 0) {
        scaled = product << exponent;   // an integer below kFastLimit: exponent < 50
    } else if (exponent <= -84) {
        scaled = 0;   // below half a unit of the last digit
    } else {
        const int shift = -exponent;
        scaled = product >> shift;
        const u128 rest = product & ((u128(1) << shift) - 1);
        const u128 half = u128(1) << (shift - 1);
        if (rest > half || (rest == half && (scaled & 1))) ++scaled;
    }

    out = put_unsigned(out, uint64_t(scaled / unit));
    if (digits == 0) return out;
    *out++ = '.';
    uint64_t fraction = uint64_t(scaled % unit);
    for (int d = digits - 1; d >= 0; --d) {
        out[d] = char('0' + fraction % 10);
        fraction /= 10;
    }
    return out + digits;
}
