// FASTA reads: a header line, then sequence lines of IUPAC letters.
#include <cstdio>
#include <string>

#include "ReadFileLines.h"
#include "reads/SeqReader.h"
#include "settings/RunSettings.h"

using read_input::LineReader;
using read_input::write_text;
using read_input::ReadFile;

namespace {

// The zero value is kInvalid, so a letter that the table never sets is rejected rather than read
// as a base.
enum class LetterKind : uint8_t { kInvalid, kIgnored, kBase };

struct FastaLetter {
    LetterKind kind = LetterKind::kInvalid;
    ProbRow row{};
};

// Letter -> row, in either case; line breaks and blanks are skipped.
struct FastaTable {
    // Indexed by the whole byte range, so a lookup needs no bounds check as long as the character
    // is cast to unsigned char first.
    FastaLetter letter[256];
    FastaTable() {
        // Rows are in the order A, C, G, T, and the shares of an ambiguous letter add up to about
        // 1: 'b' (not A) gives {0, third, third, third}.
        const double third = 0.3333333333333333;
        set('a', {1, 0, 0, 0});
        set('c', {0, 1, 0, 0});
        set('g', {0, 0, 1, 0});
        set('t', {0, 0, 0, 1});
        set('n', {0.25, 0.25, 0.25, 0.25});
        set('b', {0, third, third, third});
        set('d', {third, 0, third, third});
        set('h', {third, third, 0, third});
        set('v', {third, third, third, 0});
        set('k', {0, 0, 0.5, 0.5});
        set('m', {0.5, 0.5, 0, 0});
        set('r', {0.5, 0, 0.5, 0});
        set('s', {0, 0.5, 0.5, 0});
        set('w', {0.5, 0, 0, 0.5});
        set('y', {0, 0.5, 0, 0.5});
        // A tab is not in this list, so it counts as an invalid letter.
        for (char ch : {'\n', '\v', '\f', '\r', ' '}) letter[static_cast<unsigned char>(ch)].kind = LetterKind::kIgnored;
    }
    // Needs a lowercase letter: 'n' (110) gives 110 - 97 + 65 = 78, which is 'N'.
    void set(char lower, ProbRow row) {
        for (char ch : {lower, static_cast<char>(lower - 'a' + 'A')}) {
            letter[static_cast<unsigned char>(ch)] = {LetterKind::kBase, row};
        }
    }
};

// Built on the first call and constant afterwards; C++ makes that first construction happen once
// even with several threads.
const FastaTable& fasta_table() {
    static const FastaTable table;
    return table;
}

// The position counts from 0 in the joined text, not within one line of the file. What is thrown
// is a std::string, so a handler for std::exception does not catch it.
[[noreturn]] void invalid_sequence(const std::string& header, const std::string& text, size_t pos,
                                   uint64_t record) {
    std::string report = "[" + std::to_string(iproc) + "/-] Error at fasta sequence (#" + std::to_string(record) +
                         ") with name=>" + header + "< and sequence=>" + text + "<\n";
    write_text(stderr, report);
    char bad = text[pos];
    // The signed cast prints bytes above 127 as negative numbers: 0xC3 shows as -61.
    report = "Bad char is (" + std::to_string(static_cast<int>(static_cast<signed char>(bad))) + ")" + bad +
             " at pos " + std::to_string(pos) + "\n";
    write_text(stderr, report);
    throw "Invalid Sequence at " + text.substr(pos);
}

// Rows of the joined sequence text; throws at the first letter outside the
// table, naming the record by its number in the file.
void fasta_rows(const std::string& header, const std::string& text, uint64_t record, ProbRows& rows) {
    const FastaTable& table = fasta_table();
    rows.clear();
    // Skipped characters add no row, so "AC GT" gives four rows from five characters.
    for (size_t i = 0; i < text.size(); ++i) {
        const FastaLetter& letter = table.letter[static_cast<unsigned char>(text[i])];
        if (letter.kind == LetterKind::kBase)
            rows.push_back(letter.row);
        else if (letter.kind == LetterKind::kInvalid)
            invalid_sequence(header, text, i, record);
    }
}

// Reads the sequence lines of one record, joined, up to the next header.
void read_sequence(LineReader& lines, std::string& text) {
    text.clear();
    std::string_view line;
    // A header right after a header starts the next record.
    if (lines.peek() == '>') return;
    lines.next(line);
    text.append(line);
    // Peeking leaves the next header unread for the caller's loop. Empty lines inside a record add
    // nothing and do not end it.
    while (!lines.met_end()) {
        int next = lines.peek();
        if (next == '>' || next < 0) break;
        lines.next(line);
        text.append(line);
    }
}

}  // namespace

bool SeqReader::get_more_fasta() {
    ReadFile in;
    if (!begin_batch(in)) return false;
    if (gVERBOSE >= 2)
        read_input::write_format(stderr, "Reading more reads FASTA style, with offset=%llu\n",
                                 static_cast<unsigned long long>(offset));
    LineReader lines(in, io_buffer_, offset);
    std::string header, text;
    while (!lines.met_end()) {
        if (!lines.next(header)) break;
        read_sequence(lines, text);
        fasta_rows(header, text, next_record_in_file(), scratch_rows_);
        // The guard is needed because substr(1) throws on an empty string. The first character is
        // dropped whatever it is.
        auto read = make_read_from_rows(header.empty() ? std::string() : header.substr(1), scratch_rows_);
        read->seq = text;
        add_read(std::move(read));
        if (num_reads == kBatchSize) {
            // The reader is local, so its position must be kept for the next call to resume at the
            // following record.
            offset = lines.position();
            return true;
        }
    }
    return end_of_file_batch();
}
