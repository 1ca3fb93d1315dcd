#include "reads/ReadStrand.h"

#include <algorithm>

void reverse_comp(const std::string& text, std::string& out) {
    out.resize(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) out[i] = complement_letter(text[n - 1 - i]);
}

std::string reverse_comp(const std::string& text) {
    std::string out;
    reverse_comp(text, out);
    return out;
}

void reverse_complement_read(const Read& read, Read& out) {
    const size_t L = std::min<size_t>(read.length, read.pwm.size());
    out.name = read.name;
    out.pwm.resize(L);
    for (size_t j = 0; j < L; ++j) {
        const BaseRow& row = read.pwm[j];
        out.pwm[L - 1 - j] = BaseRow{row[3], row[2], row[1], row[0]};
    }
    out.length = static_cast<uint32_t>(L);
    out.seq.clear();
    // The first q quality letters, last first, in place: assigning from
    // reverse iterators would build a temporary string.
    const size_t q = std::min(L, read.qual.size());
    out.qual.resize(q);
    for (size_t j = 0; j < q; ++j) out.qual[j] = read.qual[q - 1 - j];
}

void build_reverse_strand(const Read& read, const std::string& text, uint32_t slot, ReverseStrand& out) {
    reverse_comp(text, out.text);
    reverse_complement_read(read, out.read);
    out.built = true;
    out.slot = slot;
}

void read_text(const Read& read, std::string& text) {
    const size_t L = std::min<size_t>(read.length, read.pwm.size());
    text.clear();
    // A FASTQ record (it has a quality line) gives a row for every character
    // of its sequence line; a FASTA record none for line breaks and blanks.
    if (!read.qual.empty()) {
        text.assign(read.seq, 0, std::min(L, read.seq.size()));
    } else {
        text.reserve(L);
        for (char c : read.seq) {
            if (text.size() == L) break;
            const bool ignored = c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
            if (!ignored) text += c;
        }
    }
    // Reads without a text, and any row the text does not cover: the consensus.
    for (size_t i = text.size(); i < L; ++i) {
        const BaseRow& r = read.pwm[i];
        text += consensus_letter(r[0], r[1], r[2], r[3]);
    }
}

std::string read_text(const Read& read) {
    std::string text;
    read_text(read, text);
    return text;
}
