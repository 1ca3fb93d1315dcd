/*
 * Turns command-line text into integers and floating-point numbers, answering kParseOk or
 * kIrregularParameter. A refusal leaves the caller's value untouched, because it is written only
 * after the checks pass. Text after the number is ignored, so "12abc" reads as 12. The caller's
 * NumberSyntax decides whether oversized integers and a bare "0x" are refused.
 */
#include "settings/CommandLineNumbers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace command_line {

int read_int(const char* text, int32_t& value, NumberSyntax syntax) {
    if (!text) return kIrregularParameter;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text) return kIrregularParameter;
    // A 64-bit long holds 5000000000 without ERANGE, so the range test is needed; a 32-bit long
    // clamps, and only errno shows it.
    const bool fits = errno != ERANGE && parsed >= INT32_MIN && parsed <= INT32_MAX;
    if (!fits && syntax.overflow == IntOverflow::Refuse) return kIrregularParameter;
    value = static_cast<int32_t>(parsed);   // the low 32 bits
    return kParseOk;
}

// Goes through the signed reader: "-1" gives 4294967295, and under Refuse anything above
// 2147483647 is turned down.
int read_int(const char* text, uint32_t& value, NumberSyntax syntax) {
    int32_t parsed = 0;
    const int code = read_int(text, parsed, syntax);
    if (code == kParseOk) value = static_cast<uint32_t>(parsed);
    return code;
}

namespace {

// Whether text is "0x" or "0X", after blanks and a sign, followed by
// neither a hex digit nor a point: strtod reads its "0", sscanf's floating
// conversions refuse it.
bool bare_hex_prefix(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (*text == '+' || *text == '-') ++text;
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    return !std::isxdigit(static_cast<unsigned char>(text[2])) && text[2] != '.';
}

template <typename Value, typename Parsed>
int read_floating(const char* text, Value& value, NumberSyntax syntax,
                  Parsed (*convert)(const char*, char**)) {
    if (!text) return kIrregularParameter;
    char* end = nullptr;
    const Parsed parsed = convert(text, &end);
    if (end == text) return kIrregularParameter;
    if (syntax.bareHex == BareHexPrefix::Refuse && bare_hex_prefix(text)) return kIrregularParameter;
    // Tested after narrowing to Value: 1e39 is finite as a double but not as a float.
    if (!std::isfinite(static_cast<Value>(parsed))) return kIrregularParameter;
    value = static_cast<Value>(parsed);
    return kParseOk;
}

}  // namespace

// Rounds to double first and then to float, so the last bit can differ from read_float, which
// rounds once.
int read_double_as_float(const char* text, float& value, NumberSyntax syntax) {
    return read_floating(text, value, syntax, std::strtod);
}

int read_float(const char* text, float& value, NumberSyntax syntax) {
    return read_floating(text, value, syntax, std::strtof);
}

int read_double(const char* text, double& value, NumberSyntax syntax) {
    return read_floating(text, value, syntax, std::strtod);
}

}  // namespace command_line
