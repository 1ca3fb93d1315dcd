// One sequencing read as a matrix of base probabilities, the error type of
// the core, and the consensus of a read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Probabilities of A, C, G and T at one read position.
using BaseRow = std::array<float, 4>;

struct Read {
    std::string name;           // header without its first character, or "seq<n>"
    uint32_t length = 0;        // number of positions == pwm.size()
    std::vector<BaseRow> pwm;   // one row per position, in one block
    std::string seq;            // sequence text as it stood in the file
    std::string qual;           // FASTQ quality line, empty elsewhere

    // Sets the rows and keeps length in step with them.
    void set_rows(std::vector<BaseRow> rows) {
        pwm = std::move(rows);
        length = static_cast<uint32_t>(pwm.size());
    }
};

// The core's error object: one message.  Thrown by value; the catch site
// prints message.  Plain message texts are thrown as std::string.
struct Exception {
    std::string message;

    explicit Exception(const char* msg) : message(msg ? msg : "") {}
    explicit Exception(const std::string& msg) : message(msg) {}
    // "!!<file>:<line> <msg>", the form the read input uses for its own faults.
    Exception(const char* msg, const char* file, unsigned line);
};

// Consensus letter of one row: 'n' when all four values are equal, otherwise
// the lower-case letter of the largest value, ties to the earliest of A, C, G, T.
// Written with selections rather than branches: which value is largest is
// as good as random from row to row.
template <typename T>
inline char consensus_letter(T a, T c, T g, T t) {
    if ((a == c) & (c == g) & (g == t)) return 'n';
    const bool cWins = c > a;
    T best = cWins ? c : a;
    int letter = cWins ? 1 : 0;
    const bool gWins = g > best;
    best = gWins ? g : best;
    letter = gWins ? 2 : letter;
    letter = t > best ? 3 : letter;
    return "acgt"[letter];
}

// Consensus of a list of double-precision rows.
std::string consensus_of_rows(const std::vector<std::array<double, 4>>& rows);
// Consensus of the first length rows of a read.
std::string consensus_of_read(const Read& read);
// The same into out, reusing its storage.
void consensus_of_read(const Read& read, std::string& out);
