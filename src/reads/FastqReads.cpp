// FASTQ records and reads from SAM strings: bases and quality characters
// turned into probability rows.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "ReadFileLines.h"
#include "reads/SeqReader.h"
#include "settings/RunSettings.h"

using read_input::LineReader;
using read_input::ReadFile;
using read_input::write_text;

namespace {

// What one quality character means at one quality offset: the called base's
// probability p and each other base's e, in double precision and as the
// floats the rows store.
struct QualityEntry {
    double p = 1, e = 0;
    float pf = 1, ef = 0;
    int q = 0;              // quality value (character minus offset)
    bool negative = false;  // the character lies below the offset
};

// Row index of a base: 0..3 for A, C, G, T, then the two rows of any other
// base: spread like the quality's error (FASTQ) or four quarters (SAM).
constexpr uint8_t kSpreadRow = 4;
constexpr uint8_t kQuarterRow = 5;

struct QualityTable {
    int offset = -1;
    QualityEntry entry[256];
    uint8_t negative[256];
    BaseRow rows[256][6];  // every float row a quality character can give
};

QualityEntry quality_entry(int q, int offset) {
    QualityEntry qe;
    qe.q = q;
    if (offset != 0) {
        double p = offset == 64 ? 1.0 - std::pow(10.0, -q / 10.0)
                                : 1.0 - std::exp((-q / 10.0) * 2.302585092994046);
        if (p > 1) {
            qe.p = 1;
            qe.e = 0;
        } else if (p < 0) {
            qe.negative = true;
            qe.p = 0;
            qe.e = 1.0 / 3;
        } else {
            qe.p = p;
            qe.e = (1 - p) / 3;
        }
    }
    qe.pf = static_cast<float>(qe.p);
    qe.ef = static_cast<float>(qe.e);
    return qe;
}

// One table per thread, rebuilt when the offset changes, so brevane's
// threads can build reads at once without sharing anything.
const QualityTable& quality_table() {
    thread_local QualityTable table;
    if (table.offset != gPHRED_OFFSET) {
        for (int byte = 0; byte < 256; ++byte) {
            int q = static_cast<int>(static_cast<signed char>(byte)) - gPHRED_OFFSET;
            const QualityEntry& qe = table.entry[byte] = quality_entry(q, gPHRED_OFFSET);
            table.negative[byte] = qe.negative;
            for (uint8_t base = 0; base < 4; ++base) {
                table.rows[byte][base] = {qe.ef, qe.ef, qe.ef, qe.ef};
                table.rows[byte][base][base] = qe.pf;
            }
            table.rows[byte][kSpreadRow] = {qe.ef, qe.ef, qe.ef, qe.ef};
            table.rows[byte][kQuarterRow] = {0.25f, 0.25f, 0.25f, 0.25f};
        }
        table.offset = gPHRED_OFFSET;
    }
    return table;
}

// Base character -> 0..3 for A, C, G, T in either case, 4 for anything else.
struct BaseIndex {
    uint8_t code[256];
    constexpr BaseIndex() : code() {
        for (int i = 0; i < 256; ++i) code[i] = kSpreadRow;
        const char* letters = "acgtACGT";
        for (int i = 0; i < 8; ++i) code[static_cast<unsigned char>(letters[i])] = static_cast<uint8_t>(i % 4);
    }
};
constexpr BaseIndex kBaseIndex;

inline uint8_t base_index(char base) { return kBaseIndex.code[static_cast<unsigned char>(base)]; }

// Rows of a base that is none of A, C, G, T.
enum class OtherBase { kQualitySpread, kUniform };

void warn_negative_quality(const QualityEntry& qe, unsigned char quality, OtherBase mode) {
    write_text(stderr, "max_prb < 0");
    if (mode == OtherBase::kQualitySpread)
        read_input::write_format(stderr, "Found Q of %d and original was %i\n", qe.q,
                                 static_cast<int>(static_cast<signed char>(quality)));
}

template <typename Row, typename Value>
inline void fill_row(Row& row, Value p, Value e, uint8_t base, OtherBase mode) {
    if (base < 4) {
        row = {e, e, e, e};
        row[base] = p;
    } else if (mode == OtherBase::kQualitySpread) {
        row = {e, e, e, e};
    } else {
        row = {Value(0.25), Value(0.25), Value(0.25), Value(0.25)};
    }
}

// One row per base from bases[i] and quals[i], in double precision.
void quality_rows(const char* bases, const char* quals, size_t n, ProbRow* out, OtherBase mode) {
    const QualityTable& table = quality_table();
    for (size_t i = 0; i < n; ++i) {
        unsigned char quality = static_cast<unsigned char>(quals[i]);
        const QualityEntry& qe = table.entry[quality];
        if (qe.negative) warn_negative_quality(qe, quality, mode);
        fill_row(out[i], qe.p, qe.e, base_index(bases[i]), mode);
    }
}

// The float rows of bases and their quality characters, read straight from
// the table, so a read's block is written once and never zero-filled first.
class QualityRowIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = BaseRow;
    using difference_type = std::ptrdiff_t;
    using pointer = const BaseRow*;
    using reference = const BaseRow&;

    QualityRowIterator(const QualityTable& table, const char* bases, const char* quals, size_t i, OtherBase mode)
        : table_(&table), bases_(bases), quals_(quals), i_(i),
          other_(mode == OtherBase::kQualitySpread ? kSpreadRow : kQuarterRow) {}
    reference operator*() const {
        uint8_t base = base_index(bases_[i_]);
        return table_->rows[static_cast<unsigned char>(quals_[i_])][base < 4 ? base : other_];
    }
    QualityRowIterator& operator++() {
        ++i_;
        return *this;
    }
    QualityRowIterator operator++(int) {
        QualityRowIterator before = *this;
        ++i_;
        return before;
    }
    difference_type operator-(const QualityRowIterator& other) const {
        return static_cast<difference_type>(i_) - static_cast<difference_type>(other.i_);
    }
    bool operator==(const QualityRowIterator& other) const { return i_ == other.i_; }

private:
    const QualityTable* table_;
    const char* bases_;
    const char* quals_;
    size_t i_;
    uint8_t other_;
};

// Sets the read's rows, one per base from bases[i] and quals[i], as floats.
void set_quality_rows(Read& read, const char* bases, const char* quals, size_t n, OtherBase mode) {
    const QualityTable& table = quality_table();
    for (size_t i = 0; i < n; ++i) {
        unsigned char quality = static_cast<unsigned char>(quals[i]);
        if (table.negative[quality]) warn_negative_quality(table.entry[quality], quality, mode);
    }
    read.pwm.assign(QualityRowIterator(table, bases, quals, 0, mode), QualityRowIterator(table, bases, quals, n, mode));
    read.length = static_cast<uint32_t>(n);
}

// Rows of bases taken as certain (no quality text).
void certain_rows(const std::string& seq, BaseRow* out) {
    for (size_t i = 0; i < seq.size(); ++i) fill_row(out[i], 1.0f, 0.0f, base_index(seq[i]), OtherBase::kUniform);
}

bool starts_with(const std::string& text, char ch) { return !text.empty() && text[0] == ch; }

// The four lines of one FASTQ record, reused from record to record.
struct FastqRecord {
    std::string name, seq, plus, qual;
    bool marks_ok() const { return starts_with(name, '@') && starts_with(plus, '+'); }
    bool valid() const { return marks_ok() && seq.size() <= qual.size(); }
};

// Outcome of checking and repairing a record.
enum class Repair { kUsable, kFileEnded };

// Reports a damaged record and moves through the file to the next record
// that passes the check.
Repair repair_record(FastqRecord& r, LineReader& lines) {
    write_text(stderr, "--Found error in [" + r.name + "]...atteming to resolve...\n");
    for (;;) {
        if (!r.marks_ok()) {
            write_text(stderr, "--ERROR at sequence " + r.name + " (name[s] formatted incorrectly)");
            write_text(stderr, "\n\tTrying to recover...\n");
            // Slide one line at a time until a name line lies two lines
            // before a plus line.
            while (!r.marks_ok()) {
                if (lines.met_end()) return Repair::kFileEnded;
                r.name.swap(r.seq);
                r.seq.swap(r.plus);
                r.plus.swap(r.qual);
                lines.next(r.qual);
                if (lines.met_end()) return Repair::kFileEnded;
            }
            if (lines.met_end()) return Repair::kFileEnded;
            if (r.seq.size() <= r.qual.size()) return Repair::kUsable;
        }
        // Only the lengths are wrong: drop the record, take the next four lines.
        write_text(stderr, "--ERROR at sequence " + r.name + " (length of fastq and sequence not equal)");
        write_text(stderr, "\n\tTrying to recover...\n");
        lines.next(r.name);
        lines.next(r.seq);
        lines.next(r.plus);
        lines.next(r.qual);
        if (lines.met_end()) return Repair::kFileEnded;
        if (r.valid()) return Repair::kUsable;
        write_text(stderr, "--Found error in [" + r.name + "]...atteming to resolve...\n");
    }
}

// Reads the name line: the whole line, or with a pair id the part before the
// first blank plus "/<pair id>".  Empty lines before it are skipped.
// Returns false when the file ended first.
bool read_name_line(FastqRecord& r, LineReader& lines) {
    std::string_view line;
    lines.next(line);
    if (gPAIR_ID > 0) line = line.substr(0, line.find(' '));
    r.name.assign(line.data(), line.size());
    while (r.name.empty()) {
        if (lines.met_end()) return false;
        lines.next(r.name);
    }
    if (gPAIR_ID > 0) {
        r.name += '/';
        r.name += gPAIR_ID_STR;
    }
    return true;
}

std::unique_ptr<Read> read_from_record(FastqRecord& r, ProbRows& scratch) {
    size_t n = r.seq.size();
    std::unique_ptr<Read> read;
    if (g_adaptor) {
        scratch.resize(n);
        quality_rows(r.seq.data(), r.qual.data(), n, scratch.data(), OtherBase::kQualitySpread);
        read = make_read_from_rows(r.name.substr(1), scratch);
    } else {
        read = std::make_unique<Read>();
        read->name.assign(r.name, 1);
        set_quality_rows(*read, r.seq.data(), r.qual.data(), n, OtherBase::kQualitySpread);
    }
    read->seq = r.seq;
    read->qual = r.qual;
    return read;
}

}  // namespace

bool SeqReader::get_more_fastq() {
    if (gVERBOSE > 1) read_input::write_format(stderr, "[%d/-] Reading more reads FASTQ style", iproc);
    ReadFile in;
    if (!begin_batch(in)) return false;
    LineReader lines(in, io_buffer_, offset);
    FastqRecord r;
    for (;;) {
        if (lines.met_end()) return end_of_file_batch();
        if (!read_name_line(r, lines)) return end_of_file_batch();
        if (lines.met_end()) return end_of_file_batch();  // a name line with nothing after it
        lines.next(r.seq);
        lines.next(r.plus);
        lines.next(r.qual);
        // A record whose quality line is missing at the end of the file is
        // cut short, even when its empty sequence would pass the check.
        bool complete = !lines.met_end();
        if (!(complete && r.valid()) && repair_record(r, lines) == Repair::kFileEnded) return end_of_file_batch();
        add_read(read_from_record(r, scratch_rows_));
        if (num_reads == kBatchSize) {
            offset = lines.position();
            return true;
        }
    }
}

std::unique_ptr<Read> SeqReader::getReadFromStrings(const char* name, const std::string& seq,
                                                    const std::string& qual) {
    auto read = std::make_unique<Read>();
    read->name = name ? name : "";
    if (qual.empty() || qual == "*") {
        read->pwm.resize(seq.size());
        certain_rows(seq, read->pwm.data());
    } else {
        set_quality_rows(*read, seq.data(), qual.data(), std::min(seq.size(), qual.size()), OtherBase::kUniform);
    }
    read->length = static_cast<uint32_t>(read->pwm.size());
    return read;
}
