// SAM reading for brevane and colquist: SAM text read back in batches of
// records.  Each program has its own policy for header lines, unmapped
// records and malformed lines (SamDialect); both share the line
// classification, the comment blocks, the tokenisation and the fill of
// missing qualities.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Set the first time the missing-qualities warning is printed; never
// cleared, so the warning appears once per process.
extern bool has_printed_error;

// Message of the error raised for a SAM file that cannot be read.
inline constexpr const char* kSamFileFailure = "The previous operation failed.  Check your SAM file\n";

// Opens a SAM file for reading; false when it cannot be opened or is a
// directory (which opens but cannot be read).
bool open_sam_file(std::ifstream& in, const char* path);

// Longest QNAME, RNAME or CIGAR kept; longer tokens are cut.
inline constexpr size_t kSamTextFieldMax = 1023;

// Number of reference bases a CIGAR covers: the lengths of its M, "=", X
// and D operations, summed in 64 bits (saturating).  "*" spans 0.
uint64_t cigar_reference_span(std::string_view cigar);

// Decimal value of a SAM field as the C library's base-10 conversion reads
// it (optional sign, digits, rest ignored, 0 without digits), saturated to
// the range of int64_t.
int64_t sam_decimal(std::string_view token);

// One SAM record of a batch.  Its texts live in the batch and stay valid
// until the batch is refilled; each is NUL-terminated.
struct SamRecord {
    const char* text = nullptr;   // name\0chrom\0cigar\0seq\0qual\0
    uint64_t pos = 0;             // POS - gSTART_POS, two's complement when POS lies before it
    uint64_t refSpan = 0;         // reference bases under the CIGAR (brevane only)
    uint32_t seqLength = 0;
    uint32_t qualLength = 0;
    int32_t mapq = -1;
    uint16_t nameLength = 0;
    uint16_t chromLength = 0;
    uint16_t cigarLength = 0;
    int8_t strandCode = 0;        // colquist: 1 for FLAG bit 16; brevane: always 0
    bool qualitiesMissing = false;  // QUAL absent or "*": filled with '!' per base

    const char* name() const { return text; }
    const char* chrom() const { return text + chromAt(); }
    const char* cigar() const { return text + cigarAt(); }
    const char* seq() const { return text + seqAt(); }
    const char* qual() const { return text + seqAt() + seqLength + 1; }
    std::string_view chromView() const { return {chrom(), chromLength}; }
    std::string_view cigarView() const { return {cigar(), cigarLength}; }
    std::string_view seqView() const { return {seq(), seqLength}; }
    std::string_view qualView() const { return {qual(), qualLength}; }

private:
    size_t chromAt() const { return size_t(nameLength) + 1; }
    size_t cigarAt() const { return chromAt() + chromLength + 1; }
    size_t seqAt() const { return cigarAt() + cigarLength + 1; }
};

// A fixed number of record slots, refilled call after call.  The records of
// the last fill stand in slots 0 .. size() - 1; every later slot is empty.
// The storage keeps its capacity across refills, so a batch allocated once
// serves a whole run.  A record never moves once added, so the slots filled
// so far may be read by other threads while later ones are being added.
class SamBatch {
public:
    explicit SamBatch(size_t slots);
    SamBatch(const SamBatch&) = delete;
    SamBatch& operator=(const SamBatch&) = delete;

    size_t slots() const { return slots_; }
    size_t size() const { return records_.size(); }
    bool full() const { return records_.size() == slots_; }
    const SamRecord& operator[](size_t slot) const { return records_[slot]; }

    // Empties every slot; the storage stays.
    void clear();
    // Takes the next slot for a record whose texts need `bytes` bytes; the
    // caller fills the record and the returned text block.
    SamRecord& add(size_t bytes, char*& text);

private:
    char* allocate_text(size_t bytes);

    struct Chunk {
        std::unique_ptr<char[]> data;
        size_t size;
    };
    size_t slots_;
    std::vector<SamRecord> records_;
    std::vector<Chunk> chunks_;
    size_t chunk_ = 0;     // chunk being filled
    size_t used_ = 0;      // bytes used in it
};

// The two reading policies.
enum class SamDialect {
    Brevane,    // skips headers, drops unmapped records, reports and skips bad lines
    Colquist,   // reports empty lines with their number, stops at the first bad line
};

// Batch sizes of the two programs.
inline constexpr size_t kBrevaneBatchSlots = 524288;
inline constexpr size_t kColquistBatchSlots = 1024;
// Initial size of a reader's line buffer; it grows for longer lines.
inline constexpr size_t kSamReadBufferBytes = size_t(4) << 20;

// Reads SAM lines from an open stream through a large buffer.  The reader
// carries the progress through the file; it lives as long as the file is
// read.  Messages go to `diagnostics` (standard error by default).
class SamReader {
public:
    SamReader(std::istream& in, SamDialect dialect, FILE* diagnostics = stderr,
              size_t bufferBytes = kSamReadBufferBytes);
    SamReader(const SamReader&) = delete;
    SamReader& operator=(const SamReader&) = delete;

    // Refills the batch from slot 0 until it is full or the input has ended.
    // Returns true while more input may follow, false once the end of the
    // input (or a read error) has been met; the records of that last call
    // are in the batch all the same.  Colquist's dialect throws
    // Exception("SAM file not formatted correctly") at a malformed line.
    bool fillVector(SamBatch& batch);
    // The same read in steps: adds records after those already in the batch
    // until it holds `records` of them (at most its slots) or the input has
    // ended; the same return value.  Successive calls up to the batch's size
    // read what one fillVector call reads.
    bool fill_up_to(SamBatch& batch, size_t records);

    // A read error of the stream (not the end of the input) ended reading.
    bool read_failed() const { return failed_; }

private:
    bool next_line(std::string_view& line);
    bool refill();
    void skip_comment_block(std::string_view tag);
    void parse_record_line(std::string_view line, SamBatch& batch);
    void report_missing_qualities();
    void print_text(const char* format, std::string_view text);

    std::istream& in_;
    SamDialect dialect_;
    FILE* diagnostics_;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_;
    size_t begin_ = 0;       // first unread byte
    size_t end_ = 0;         // end of the buffered bytes
    size_t scanned_ = 0;     // bytes after begin_ known to hold no line feed
    bool inputDone_ = false; // the stream has nothing more to give
    bool atEnd_ = false;     // a line was cut by the end of the input
    bool failed_ = false;
    unsigned lineNumber_ = 0;
};
