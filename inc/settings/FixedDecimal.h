// Decimal text of a number, the same bytes as printf's "%.Nf" and "%.Ne"
// in the default rounding mode, without printf's format parsing and
// multi-precision path: the per-position output files and the SAM records
// print millions of such values.
#pragma once

#include <cstddef>

// Longest text put_fixed writes for digits <= kFixedDigitsMax, without
// a terminating NUL.
inline constexpr int kFixedDigitsMax = 9;
inline constexpr size_t kFixedTextMax = 330;

// Writes value as "%.<digits>f" would (digits 0 .. kFixedDigitsMax) at out,
// no NUL; returns the end of the text.
char* put_fixed(char* out, double value, int digits);

// Longest text put_scientific writes for digits <= kFixedDigitsMax.
inline constexpr size_t kScientificTextMax = 32;

// Writes value as "%.<digits>e" would (digits 0 .. kFixedDigitsMax) at out,
// no NUL; returns the end of the text.  The SAM records print a few per line.
char* put_scientific(char* out, double value, int digits);
