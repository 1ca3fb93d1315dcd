#include "settings/FixedDecimal.h"

#include <algorithm>
#include <bit>
#include <charconv>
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

// magnitude (finite, below kFastLimit) * 10^Digits rounded to nearest, ties
// to even, as an integer below 2^80.
template <int Digits>
unsigned __int128 scaled_magnitude(double magnitude) {
    using u128 = unsigned __int128;
    constexpr uint64_t unit = kPowersOfTen[Digits];
    // magnitude = mantissa * 2^exponent exactly, mantissa odd or 0.
    const uint64_t bits = std::bit_cast<uint64_t>(magnitude);
    const int biased = int(bits >> 52);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    int exponent = -1074;
    if (biased != 0) {
        mantissa |= uint64_t(1) << 52;
        exponent = biased - 1075;
    }
    if (mantissa == 0) return 0;
    const int zeros = __builtin_ctzll(mantissa);
    mantissa >>= zeros;
    exponent += zeros;

    if (exponent >= 0) return (u128(mantissa) * unit) << exponent;   // an integer below 1e15
    const int shift = -exponent;
    if (mantissa < (uint64_t(1) << 34) && shift < 64) {
        // Every float and most doubles: 64 bits suffice.
        const uint64_t product = mantissa * unit;
        const uint64_t scaled = product >> shift;
        const uint64_t rest = product & ((uint64_t(1) << shift) - 1);
        const uint64_t half = uint64_t(1) << (shift - 1);
        return scaled + (rest > half || (rest == half && (scaled & 1)));
    }
    const u128 product = u128(mantissa) * unit;   // below 2^83
    if (shift >= 84) return 0;                    // below half a unit of the last digit
    const u128 scaled = product >> shift;
    const u128 rest = product & ((u128(1) << shift) - 1);
    const u128 half = u128(1) << (shift - 1);
    return scaled + (rest > half || (rest == half && (scaled & 1)));
}

template <int Digits>
char* put_fixed_digits(char* out, double value) {
    constexpr uint64_t unit = kPowersOfTen[Digits];
    const double magnitude = std::fabs(value);
    if (!(magnitude < kFastLimit)) return put_by_printf(out, value, Digits);
    if (std::signbit(value)) *out++ = '-';
    const unsigned __int128 scaled = scaled_magnitude<Digits>(magnitude);
    // Below 1e15 * unit + 1: the whole part fits 64 bits.
    uint64_t whole, fraction;
    if (uint64_t(scaled >> 64) == 0) {
        whole = uint64_t(scaled) / unit;
        fraction = uint64_t(scaled) % unit;
    } else {
        whole = uint64_t(scaled / unit);
        fraction = uint64_t(scaled % unit);
    }
    out = put_unsigned(out, whole);
    if constexpr (Digits > 0) {
        *out++ = '.';
        for (int d = Digits - 1; d >= 0; --d) {
            out[d] = char('0' + fraction % 10);
            fraction /= 10;
        }
        out += Digits;
    }
    return out;
}

}  // namespace

char* put_fixed(char* out, double value, int digits) {
    switch (digits) {
    case 0: return put_fixed_digits<0>(out, value);
    case 1: return put_fixed_digits<1>(out, value);
    case 2: return put_fixed_digits<2>(out, value);
    case 3: return put_fixed_digits<3>(out, value);
    case 4: return put_fixed_digits<4>(out, value);
    case 5: return put_fixed_digits<5>(out, value);
    case 6: return put_fixed_digits<6>(out, value);
    case 7: return put_fixed_digits<7>(out, value);
    case 8: return put_fixed_digits<8>(out, value);
    default: return put_fixed_digits<9>(out, value);
    }
}

char* put_scientific(char* out, double value, int digits) {
    // std::to_chars rounds the exact value as printf does; NaN and the
    // infinities are left to printf for their spelling.
    if (std::isfinite(value)) {
        const auto result = std::to_chars(out, out + kScientificTextMax, value, std::chars_format::scientific, digits);
        if (result.ec == std::errc()) return result.ptr;
    }
    char text[kScientificTextMax + 1];
    const int n = std::snprintf(text, sizeof text, "%.*e", digits, value);
    const size_t length = n > 0 ? std::min<size_t>(static_cast<size_t>(n), kScientificTextMax) : 0;
    std::memcpy(out, text, length);
    return out + length;
}
