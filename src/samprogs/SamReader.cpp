#include "samprogs/SamReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "settings/Read.h"
#include "settings/RunSettings.h"

bool has_printed_error = false;

namespace {

constexpr size_t kTextChunkBytes = size_t(8) << 20;
// Lengths and sums of the span stay far below overflow.
constexpr uint64_t kSpanCap = uint64_t(1) << 62;
// SAM fields used: QNAME .. QUAL; later fields are optional tags.
constexpr int kSamFields = 11;

#ifndef __SSE2__
inline bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }
#endif
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The CIGAR operations counted in a record's reference span: matches,
// written as M or, by mappers asked to tell them apart, as "=" and X, and
// deletions.
inline bool counts_in_span(char op) { return op == 'M' || op == '=' || op == 'X' || op == 'D'; }

// The fields of one line; only the first `count` are set (filling all
// eleven per line would cost more than the split).
struct SamFields {
    int count;
    const char* start[kSamFields];
    size_t length[kSamFields];
    std::string_view operator[](int i) const { return {start[i], length[i]}; }
};

// Bit i set where p[i] separates fields, for the 64 bytes from p.
inline uint64_t separator_mask64(const char* p) {
#ifdef __SSE2__
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i feed = _mm_set1_epi8('\n');
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, blank)),
                                          _mm_cmpeq_epi8(bytes, feed));
        mask |= uint64_t(uint32_t(_mm_movemask_epi8(hits))) << (16 * i);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= uint64_t(is_separator(p[i])) << i;
    return mask;
#endif
}

// Splits a line at runs of blanks, tabs and line feeds; at most kSamFields
// fields are taken, so the tags are never scanned.  The line goes 64 bytes
// at a time: a mask of its separators gives every field start (a separator
// bit followed by a clear one) and end at once.
void split_fields(std::string_view line, SamFields& fields) {
    const char* const base = line.data();
    const size_t size = line.size();
    int n = 0;
    bool inField = false;   // the byte before the block belongs to a field
    bool open = false;      // the last field taken has not ended yet
    for (size_t at = 0; at < size && (n < kSamFields || open); at += 64) {
        uint64_t separators;
        const size_t left = size - at;
        if (left >= 64) {
            separators = separator_mask64(base + at);
        } else {
            char tail[64];
            std::memcpy(tail, base + at, left);
            std::memset(tail + left, ' ', 64 - left);   // past the line: separators
            separators = separator_mask64(tail);
        }
        const uint64_t inside = ~separators;
        const uint64_t before = (inside << 1) | uint64_t(inField);   // bit i: byte i - 1 is inside
        // Bit i: byte i begins a field, or ends one (exclusive).
        uint64_t begins = inside & ~before;
        uint64_t ends = separators & before;
        inField = (inside >> 63) & 1;
        while (begins | ends) {
            const unsigned b = begins ? unsigned(__builtin_ctzll(begins)) : 64;
            const unsigned e = ends ? unsigned(__builtin_ctzll(ends)) : 64;
            if (e < b) {
                fields.length[n - 1] = at + e - size_t(fields.start[n - 1] - base);
                open = false;
                ends &= ends - 1;
                if (n == kSamFields) break;
            } else {
                if (n == kSamFields) break;
                fields.start[n] = base + at + b;
                fields.length[n] = size - (at + b);   // to the end of the line unless an end follows
                open = true;
                ++n;
                begins &= begins - 1;
            }
        }
    }
    fields.count = n;
}

std::string_view cut_field(std::string_view token) {
    return token.substr(0, std::min(token.size(), kSamTextFieldMax));
}

int32_t clamp_to_int32(int64_t value) {
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Printable length of a text given to a "%s": it stops at a NUL byte.
int printf_length(std::string_view text) {
    size_t n = strnlen(text.data(), text.size());
    return int(std::min<size_t>(n, INT_MAX));
}

// value * 10 + digit, held at cap once it gets there.
inline uint64_t saturating_decimal_step(uint64_t value, char digit, uint64_t cap) {
    const uint64_t d = uint64_t(digit - '0');
    if (value > (cap - d) / 10) return cap;
    return value * 10 + d;
}

char* put_text(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    return at + text.size() + 1;
}

}  // namespace

uint64_t cigar_reference_span(std::string_view cigar) {
    uint64_t sum = 0;
    uint64_t length = 0;
    bool haveDigits = false;
    for (char c : cigar) {
        if (is_digit(c)) {
            length = saturating_decimal_step(length, c, kSpanCap);
            haveDigits = true;
            continue;
        }
        if (counts_in_span(c) && haveDigits) sum = std::min(kSpanCap, sum + length);
        length = 0;
        haveDigits = false;
    }
    return sum;
}

int64_t sam_decimal(std::string_view token) {
    size_t i = 0;
    while (i < token.size() && is_c_space(token[i])) ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    constexpr uint64_t kLimit = uint64_t(INT64_MAX) + 1;
    uint64_t value = 0;
    for (; i < token.size() && is_digit(token[i]); ++i)
        value = saturating_decimal_step(value, token[i], kLimit);
    if (negative) return value >= kLimit ? INT64_MIN : -int64_t(value);
    return value >= kLimit ? INT64_MAX : int64_t(value);
}

bool open_sam_file(std::ifstream& in, const char* path) {
    struct stat info {};
    if (::stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return false;
    in.open(path, std::ios::binary);
    return in.is_open();
}

// ---------------------------------------------------------------------------

SamBatch::SamBatch(size_t slots) : slots_(slots) { records_.reserve(slots); }

void SamBatch::clear() {
    records_.clear();
    chunk_ = 0;
    used_ = 0;
}

char* SamBatch::allocate_text(size_t bytes) {
    while (chunk_ < chunks_.size() && used_ + bytes > chunks_[chunk_].size) {
        ++chunk_;
        used_ = 0;
    }
    if (chunk_ == chunks_.size()) {
        size_t size = std::max(kTextChunkBytes, bytes);
        chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(size), size});
        used_ = 0;
    }
    char* text = chunks_[chunk_].data.get() + used_;
    used_ += bytes;
    return text;
}

SamRecord& SamBatch::add(size_t bytes, char*& text) {
    text = allocate_text(bytes);
    records_.emplace_back();
    SamRecord& record = records_.back();
    record.text = text;
    return record;
}

// ---------------------------------------------------------------------------

SamReader::SamReader(std::istream& in, SamDialect dialect, FILE* diagnostics, size_t bufferBytes)
    : in_(in),
      dialect_(dialect),
      diagnostics_(diagnostics),
      capacity_(std::max<size_t>(bufferBytes, 16)) {
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
}

bool SamReader::refill() {
    if (inputDone_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity_) {
        // A line longer than the buffer: grow it, lines are read whole.
        size_t grown = capacity_ * 2;
        auto bigger = std::make_unique_for_overwrite<char[]>(grown);
        std::memcpy(bigger.get(), buffer_.get(), end_);
        buffer_ = std::move(bigger);
        capacity_ = grown;
    }
    size_t wanted = capacity_ - end_;
    in_.read(buffer_.get() + end_, std::streamsize(wanted));
    size_t got = size_t(in_.gcount());
    end_ += got;
    if (in_.bad()) {
        failed_ = true;
        inputDone_ = true;
    } else if (got < wanted) {
        inputDone_ = true;   // read() only comes back short at the end of the input
    }
    return got > 0;
}

// The next line without its line feed, as std::getline gives it: the last
// line needs no line feed, and reading past a final line feed yields one
// empty line.  Either of these sets atEnd_.  False after a read error.
bool SamReader::next_line(std::string_view& line) {
    for (;;) {
        const char* from = buffer_.get() + begin_ + scanned_;
        size_t left = end_ - begin_ - scanned_;
        if (const void* lf = std::memchr(from, '\n', left)) {
            size_t length = size_t(static_cast<const char*>(lf) - (buffer_.get() + begin_));
            line = std::string_view(buffer_.get() + begin_, length);
            begin_ += length + 1;
            scanned_ = 0;
            ++lineNumber_;
            return true;
        }
        scanned_ = end_ - begin_;
        if (inputDone_) {
            if (failed_) return false;
            line = std::string_view(buffer_.get() + begin_, end_ - begin_);
            begin_ = end_;
            scanned_ = 0;
            atEnd_ = true;
            ++lineNumber_;
            return true;
        }
        refill();
    }
}

void SamReader::print_text(const char* format, std::string_view text) {
    std::fprintf(diagnostics_, format, printf_length(text), text.data());
}

void SamReader::skip_comment_block(std::string_view tagInBuffer) {
    const std::string tag(tagInBuffer);   // the buffer moves on below
    print_text("Found comment line with tag %.*s\n", tag);
    std::string_view line;
    while (!atEnd_ && !failed_ && next_line(line)) {
        if (line == tag) break;
    }
    std::fputs("Finished comment line\n", diagnostics_);
}

void SamReader::report_missing_qualities() {
    if (has_printed_error) return;
    std::fputs("ERROR:  Missing qualities?\n", diagnostics_);
    std::fputs("\tCan still recover, but there might be something wrong with your file.\n", diagnostics_);
    std::fputs("\tPress Ctrl+c to abort\n", diagnostics_);
    has_printed_error = true;
}

void SamReader::parse_record_line(std::string_view line, SamBatch& batch) {
    SamFields fields;
    split_fields(line, fields);
    const int n = fields.count;
    if (n < kSamFields - 1) {
        if (dialect_ == SamDialect::Brevane) {
            std::fprintf(diagnostics_, "==ERROR  (didn't have 11 elements, instead %d) in line: %.*s\n", n,
                         printf_length(line), line.data());
            std::fputs("==  Skipping record.\n", diagnostics_);
            return;
        }
        std::fprintf(diagnostics_, "Error (didn't have 11 elements, instead %d) in line: %.*s\n", n,
                     printf_length(line), line.data());
        throw Exception("SAM file not formatted correctly");
    }

    const std::string_view seq = fields[9];
    std::string_view qual = n == kSamFields ? fields[10] : std::string_view();
    // Ten fields, or the SAM placeholder "*": no qualities to use.
    const bool qualitiesMissing = qual.empty() || qual == "*";
    if (qualitiesMissing) report_missing_qualities();
    if (dialect_ == SamDialect::Brevane && fields[2] == "*") return;   // unmapped

    const std::string_view name = cut_field(fields[0]);
    const std::string_view chrom = cut_field(fields[2]);
    const std::string_view cigar = cut_field(fields[5]);
    const size_t qualLength = qualitiesMissing ? seq.size() : qual.size();
    if (seq.size() > UINT32_MAX - 1 || qualLength > UINT32_MAX - 1)
        throw std::length_error("SAM record with a sequence of 4 GiB or more");

    char* text = nullptr;
    SamRecord& record =
        batch.add(name.size() + chrom.size() + cigar.size() + seq.size() + qualLength + 5, text);
    record.nameLength = uint16_t(name.size());
    record.chromLength = uint16_t(chrom.size());
    record.cigarLength = uint16_t(cigar.size());
    record.seqLength = uint32_t(seq.size());
    record.qualLength = uint32_t(qualLength);
    text = put_text(text, name);
    text = put_text(text, chrom);
    text = put_text(text, cigar);
    text = put_text(text, seq);
    if (qualitiesMissing) {
        std::memset(text, '!', qualLength);   // quality 0 at offset 33, as written out
        text[qualLength] = '\0';
    } else {
        put_text(text, qual);
    }
    record.qualitiesMissing = qualitiesMissing;

    // Unsigned arithmetic wraps exactly like the signed difference.
    record.pos = uint64_t(sam_decimal(fields[3])) - uint64_t(int64_t(gSTART_POS));
    record.mapq = clamp_to_int32(sam_decimal(fields[4]));
    if (dialect_ == SamDialect::Colquist) {
        record.strandCode = (clamp_to_int32(sam_decimal(fields[1])) & 16) ? 1 : 0;
        record.refSpan = 0;
    } else {
        record.strandCode = 0;
        record.refSpan = cigar_reference_span(cigar);
    }
}

bool SamReader::fillVector(SamBatch& batch) {
    batch.clear();
    return fill_up_to(batch, batch.slots());
}

bool SamReader::fill_up_to(SamBatch& batch, size_t records) {
    records = std::min(records, batch.slots());
    std::string_view line;
    while (batch.size() < records && !atEnd_ && !failed_) {
        if (!next_line(line)) break;
        if (line.empty()) {
            if (dialect_ == SamDialect::Colquist)
                std::fprintf(diagnostics_, "Short line at line %u ().  Continuing\n", lineNumber_);
        } else if (line[0] == '#') {
            print_text("Ignoring comment %.*s\n", line.substr(1));
        } else if (line[0] == '@' && dialect_ == SamDialect::Brevane) {
            print_text("Ignoring header %.*s\n", line.substr(1));
        } else if (line.size() >= 2 && line[0] == '<' && line[1] == '<') {
            skip_comment_block(line.substr(2));
        } else {
            parse_record_line(line, batch);
        }
    }
    return !atEnd_ && !failed_;
}
