// The number values of talvor's, brevane's and colquist's options, and the
// codes their option parsers report.
#pragma once

#include <cstdint>

namespace command_line {

// What an option's effect returns; a parser records the first code that is
// not kParseOk with the word its message shows.
inline constexpr int kParseOk = 0;
inline constexpr int kNoMatchingArg = -2;         // "No matching arg in: "
inline constexpr int kIrregularParameter = -10;   // "Irregular Parameter in: "

// The programs read numbers alike but for two cases, which each program
// reads as it always has (see its command line).
enum class IntOverflow {   // an integer beyond 32 bits
    KeepLow32Bits,         // the low 32 bits of its 64-bit reading, which stops at the 64-bit limits
    Refuse,
};
enum class BareHexPrefix {   // "0x" or "0X" with neither a hex digit nor a point after it
    Refuse,
    ReadAsZero,              // the "0" before the x
};

struct NumberSyntax {
    IntOverflow overflow;
    BareHexPrefix bareHex;
};

// Every reader skips leading white space, takes an optional sign, converts
// what it can and ignores the text after it.  It returns kParseOk, or
// kIrregularParameter with the value unchanged when the text is null or
// begins with no number.

// A decimal integer of 32 bits; the unsigned form keeps its bits (-1 is
// 4294967295).
int read_int(const char* text, int32_t& value, NumberSyntax syntax);
int read_int(const char* text, uint32_t& value, NumberSyntax syntax);

// Floating-point values (decimal, hexadecimal, inf, nan).  A value that is
// not finite in its type, such as nan, inf or beyond the float range, is
// refused: it would break every score.
// Read as a double and rounded to a float.
int read_double_as_float(const char* text, float& value, NumberSyntax syntax);
// Read as a float: rounded once, which differs from the above for a few
// texts close to halfway between two floats.
int read_float(const char* text, float& value, NumberSyntax syntax);
int read_double(const char* text, double& value, NumberSyntax syntax);

}  // namespace command_line
