// Fixed-point decimal text of a number, the same bytes as printf's "%.Nf"
// in the default rounding mode, without printf's multi-precision path:
// the per-position output files print millions of such values.
#pragma once

#include <cstddef>

// Longest text put_fixed writes for digits <= kFixedDigitsMax, without
// a terminating NUL.
inline constexpr int kFixedDigitsMax = 9;
inline constexpr size_t kFixedTextMax = 330;

// Writes value as "%.<digits>f" would (digits 0 .. kFixedDigitsMax) at out,
// no NUL; returns the end of the text.
char* put_fixed(char* out, double value, int digits);
