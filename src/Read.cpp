/*
 * Builds the text of an exception from its source place, and turns rows of four numbers into one
 * consensus letter per row.
 */
#include "Read.h"

#include <cstdio>

Exception::Exception(const char* msg, const char* file, unsigned line) {
    message = "!!";
    message += file ? file : "";
    message += ':';
    message += std::to_string(line);
    message += ' ';
    message += msg ? msg : "";
}

std::string consensus_of_rows(const std::vector<std::array<double, 4>>& rows) {
    std::string text;
    text.reserve(rows.size());
    for (const auto& r : rows) text += consensus_letter(r[0], r[1], r[2], r[3]);
    return text;
}

std::string consensus_of_read(const Read& read) {
    std::string text;
    text.reserve(read.length);
    // Stops at the shorter of length and pwm, so a length above the row count reads no row past
    // the end.
    for (uint32_t i = 0; i < read.length && i < read.pwm.size(); ++i) {
        const BaseRow& r = read.pwm[i];
        text += consensus_letter(r[0], r[1], r[2], r[3]);
    }
    return text;
}
