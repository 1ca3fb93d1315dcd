// Illumina PRB (four quality values per position) and INT (four intensities
// per position) reads: one read per line, named "seq<read number>".
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ReadFileLines.h"
#include "reads/SeqReader.h"
#include "settings/RunSettings.h"

using read_input::LineReader;
using read_input::ReadFile;

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Length of the longest start of text that forms a decimal floating-point
// number: sign, digits, decimal point, exponent.  0 when there is none.
size_t decimal_prefix(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    size_t mantissa_end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        size_t exp_digits = 0;
        while (j < text.size() && is_digit(text[j])) ++j, ++exp_digits;
        if (exp_digits > 0) return j;
    }
    return mantissa_end;
}

// The value of a PRB or INT token: its decimal start, 0 without one.
double token_value(std::string_view token) {
    size_t length = decimal_prefix(token);
    if (length == 0) return 0;
    std::string_view number = token.substr(0, length);
    bool negative = number[0] == '-';
    if (number[0] == '+' || number[0] == '-') number.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (error != std::errc()) value = std::strtod(std::string(number).c_str(), nullptr);  // out of range
    return negative ? -value : value;
}

// Splits line into tokens at any of the separator characters.
void split_tokens(std::string_view line, std::string_view separators, std::vector<std::string_view>& tokens) {
    tokens.clear();
    size_t pos = 0;
    while (pos < line.size()) {
        pos = line.find_first_not_of(separators, pos);
        if (pos == std::string_view::npos) break;
        size_t end = line.find_first_of(separators, pos);
        if (end == std::string_view::npos) end = line.size();
        tokens.push_back(line.substr(pos, end - pos));
        pos = end;
    }
}

std::string token_or_empty(const std::vector<std::string_view>& tokens, size_t i) {
    return i < tokens.size() ? std::string(tokens[i]) : std::string();
}

// Row of one PRB position from its four quality values.
ProbRow prb_row(const std::string_view* group) {
    ProbRow x;
    for (int b = 0; b < 4; ++b) x[b] = std::min(1.0, 1.0 - std::pow(10.0, -token_value(group[b]) / 10.0));
    double sum = x[0] + x[1] + x[2] + x[3];
    // Four certain-nothing values (quality 0 everywhere) say nothing of the base.
    if (sum == 0) return {0.25, 0.25, 0.25, 0.25};
    return {x[0] / sum, x[1] / sum, x[2] / sum, x[3] / sum};
}

// Row of one INT position from its four intensities: shifted so none is
// negative, then scaled to sum 1.
ProbRow int_row(const std::string_view* group) {
    ProbRow v;
    for (int b = 0; b < 4; ++b) v[b] = token_value(group[b]);
    double m = std::min({0.0, v[0], v[1], v[2], v[3]});
    if (m < 0)
        for (double& value : v) value -= m;
    double s = v[0] + v[1] + v[2] + v[3];
    if (s != 0)
        for (double& value : v) value /= s;
    return v;
}

}  // namespace

void SeqReader::add_numbered_read() { add_read(make_read_from_rows("seq" + std::to_string(read_num), scratch_rows_)); }

bool SeqReader::get_more_prb() {
    ReadFile in;
    if (!begin_batch(in)) return false;
    LineReader lines(in, io_buffer_, offset);
    std::vector<std::string_view> tokens;
    std::string_view line;
    for (uint32_t line_count = 0;;) {
        if (lines.met_end()) {
            at_end = true;
            return line_count != 0;
        }
        lines.next(line);
        offset += lines.last_consumed();
        if (lines.last_consumed() != 0) {
            split_tokens(line, " \t\r\n", tokens);
            size_t groups = tokens.size() / 4;
            if (tokens.size() % 4 != 0) {
                size_t first = groups * 4;
                std::string a = token_or_empty(tokens, first), c = token_or_empty(tokens, first + 1),
                            g = token_or_empty(tokens, first + 2), t = token_or_empty(tokens, first + 3);
                if (gVERBOSE > 1) {
                    std::string report = "to_read(" + std::to_string(line_count) + ") A: " + a + " C: " + c +
                                         " G: " + g + " T: " + t + "\n";
                    read_input::write_text(stderr, report);
                }
                throw Exception("Bad Sequence Probability File at " + a + "," + c + "," + g + "," + t);
            }
            scratch_rows_.resize(groups);
            for (size_t k = 0; k < groups; ++k) scratch_rows_[k] = prb_row(&tokens[4 * k]);
            add_numbered_read();
        }
        ++line_count;
        ++read_num;
        if (line_count == kBatchSize) return true;
    }
}

bool SeqReader::get_more_int() {
    ReadFile in;
    if (!begin_batch(in)) return false;
    if (gVERBOSE > 1) read_input::write_text(stdout, "Reading more reads\n");
    LineReader lines(in, io_buffer_, offset);
    std::vector<std::string_view> tokens;
    std::string_view line;
    for (;;) {
        lines.next(line);
        offset += lines.last_consumed();
        if (lines.met_end()) return end_of_file_batch();
        split_tokens(line, " \t", tokens);
        // The first four fields of a line say where the cluster lies; they are not intensities.
        size_t values = tokens.size() > 4 ? tokens.size() - 4 : 0;
        if (values % 4 != 0) throw Exception("Bad Sequence Intensity File");
        scratch_rows_.resize(values / 4);
        for (size_t k = 0; k < values / 4; ++k) scratch_rows_[k] = int_row(&tokens[4 + 4 * k]);
        add_numbered_read();
        ++read_num;
        if (num_reads == kBatchSize) return true;
    }
}
