// The reader's file list, format detection, counting, skipping and the batch
// frame that every format parser follows.
#include "reads/SeqReader.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>

#include "ReadFileLines.h"
#include "settings/OutputGuard.h"
#include "settings/RunSettings.h"
#include "settings/ThreadParts.h"

using read_input::LineReader;
using read_input::ReadFile;
using read_input::write_text;

namespace {

// Where the reader's own faults are reported from.
constexpr const char* kReaderSource = "src/SeqReader";
constexpr unsigned kCurrentFileLine = 146;
constexpr unsigned kNamedFileLine = 184;

// Clamps instead of wrapping: a count of 5000000000 becomes 4294967295, where a plain cast would
// give 705032704.
uint32_t saturate_to_u32(uint64_t value) {
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(value);
}

}  // namespace

SeqReader::SeqReader() = default;

SeqReader::SeqReader(const char* list) { Construct(list); }

// Copies the file selection and the list but not the batch, whose reads are held by unique_ptr and
// so have one owner.
SeqReader::SeqReader(const SeqReader& other)
    : read_num(other.read_num), file(other.file), file_type(other.file_type), files(other.files) {}

SeqReader& SeqReader::operator=(const SeqReader& other) {
    if (this != &other) {
        file = other.file;
        file_type = other.file_type;
        files = other.files;
        read_num = other.read_num;
    }
    return *this;
}

SeqReader::~SeqReader() = default;  // the batch's unique_ptrs free what was never handed out

// Drops the current batch but appends to files, so a second call adds to the names of the first.
void SeqReader::Construct(const char* list) {
    clearReads();
    if (gVERBOSE >= 2) std::fputs("Found:\n", stdout);
    for (std::string& name : split_file_list(list, kFileListSeparators)) {
        files.push_back(std::move(name));
        // Printed from files.back() because name has already been moved from.
        if (gVERBOSE >= 2) write_text(stdout, "\t" + files.back() + "\n");
    }
}

void SeqReader::clearReads() {
    for (uint32_t i = 0; i < kBatchSize; ++i) reads[i].reset();
    num_reads = 0;
}

void SeqReader::find_type() {
    if (!read_input::detect_format(file, file_type))
        throw Exception("Invalid File", kReaderSource, kCurrentFileLine);
}

// Works on a local type, so asking about another file leaves the reader's own file_type alone.
uint32_t SeqReader::find_type(const std::string& name) const {
    uint32_t type = kIntFile;
    if (!read_input::detect_format(name, type)) {
        write_text(stderr, "Bad file is " + name + "\n");
        throw Exception("Invalid File", kReaderSource, kNamedFileLine);
    }
    return type;
}

namespace {
// FASTA counts header lines because a sequence may span several lines. FASTQ has four lines a
// record, and the division drops an incomplete last one: 4003 lines give 1000 reads. The other
// formats have one read a line.
uint32_t reads_from_counts(uint32_t type, const read_input::LineCounts& counts) {
    switch (type) {
        case kFastaFile: return saturate_to_u32(counts.header_lines);
        case kFastqFile: return saturate_to_u32(counts.lines / 4);
        default: return saturate_to_u32(counts.lines);
    }
}
}  // namespace

uint32_t SeqReader::GetNumSeqs(const std::string& name) const {
    read_input::refuse_unless_regular(name);
    uint32_t type = find_type(name);
    std::vector<char> buffer;
    return reads_from_counts(type, read_input::count_lines(name, buffer, most_threads()));
}

// Uses the file_type found when the file was selected. Unlike the overload that takes a name, it
// turns an Exception into 0, so 0 can mean a failed count as well as no reads.
uint32_t SeqReader::GetNumSeqs() const {
    try {
        std::vector<char> buffer;
        return reads_from_counts(file_type, read_input::count_lines(file, buffer, most_threads()));
    } catch (const Exception&) {
        return 0;
    }
}

void SeqReader::use(const std::string& name, unsigned skip) { use(name.c_str(), skip); }

void SeqReader::use(const char* name, unsigned skip) {
    // A null pointer must not reach the std::string constructor, so it becomes an empty name.
    select_file(name ? name : "");
    if (skip != 0) {
        switch (file_type) {
            case kFastaFile: burnFASTA(skip); break;
            case kFastqFile: burnFASTQ(skip); break;
            default: burnPRBINT(skip); break;
        }
        read_num += skip;
        // Keeps record numbers counted from the start of the file: after a skip of 100 the first
        // batch begins at record 100, since refill_with() then adds a num_reads of 0.
        batch_first_record_ += skip;
    }
    refill();
}

bool SeqReader::use(const char* name) {
    select_file(name ? name : "");
    return refill();
}

bool SeqReader::use(const std::string& name) { return use(name.c_str()); }

// Starts the current file over from its first byte, dropping the batch and any error still
// waiting.
void SeqReader::Init(const char*) { select_file(std::string(file)); }

void SeqReader::select_file(const std::string& name) {
    file = name;
    at_end = true;  // until the file is known to be one the batches can read
    offset = 0;
    next_read = 0;
    clearReads();
    // The next open records the new file's identity instead of comparing it with the previous
    // file's.
    identity_known_ = false;
    batch_first_record_ = 0;
    failed_record_ = 0;
    pending_error_ = nullptr;
    read_input::refuse_unless_regular(file);
    find_type();
    at_end = false;
}

bool SeqReader::ReadBatch() { return refill(); }

// Ownership passes to the caller and the slot is left null. A null result with no exception means
// there was no read to give.
std::unique_ptr<Read> SeqReader::GetNextSequence() {
    if (next_read < num_reads) return std::move(reads[next_read++]);
    if (!refill()) return nullptr;
    return std::move(reads[next_read++]);  // null when the refill found no read
}

// The batch keeps ownership, so the pointer must not be freed, nor used after a refill has cleared
// the batch.
const Read* SeqReader::PeekNextSequence() {
    if (next_read < num_reads) return reads[next_read].get();
    if (next_read > num_reads && refill() && num_reads > 0) return reads[next_read].get();
    return nullptr;
}

bool SeqReader::refill() { return refill_with(file_type); }

bool SeqReader::refill_with(uint32_t type) {
    // This bound relies on kFastqFile being the largest format value; a format numbered above it
    // would be refused here.
    if (type > kFastqFile) throw Exception("Could not determine sequence file type");
    if (pending_error_) {
        clearReads();
        // The exchange empties pending_error_ before the throw, so the error is reported once.
        std::rethrow_exception(std::exchange(pending_error_, nullptr));
    }
    // Must come before the parser runs, because begin_batch() sets num_reads to 0. After a batch
    // of 500 reads that began at record 0, the next begins at 500.
    batch_first_record_ += num_reads;
    try {
        switch (type) {
            case kPrbFile: return get_more_prb();
            case kIntFile: return get_more_int();
            case kFastqFile: return get_more_fastq();
            default: return get_more_fasta();
        }
    } catch (...) {
        // The rest of the file is skipped; the reads before the failing
        // record are sound and go out before the error.
        failed_record_ = next_record_in_file();
        // open_current() had cleared this flag; left clear, the next refill would go back to the
        // file after the failure.
        at_end = true;
        // If the fourth record of a batch fails, three reads go out with true and the next refill
        // throws. If the first fails, there is nothing to deliver and the error leaves at once.
        if (num_reads == 0) throw;
        pending_error_ = std::current_exception();
        return true;
    }
}

bool SeqReader::open_current(ReadFile& in, uint64_t at) {
    at_end = true;  // unless the file turns out readable there
    if (!in.open(file)) {
        // Saved first, since building the message may change errno.
        const int error = errno;
        throw Exception("Could not open file " + file + " again while it was being mapped: " +
                        std::system_category().message(error));
    }
    // An offset kept from an earlier batch means something only in the same file, so this check
    // precedes the seek.
    require_unchanged(in);
    if (!in.seek(at)) return false;
    at_end = false;
    return true;
}

void SeqReader::require_unchanged(const ReadFile& in) {
    const read_input::FileIdentity now = in.identity();
    // The first open after a selection sets the reference; later ones must match its device, inode
    // and size.
    if (!identity_known_) {
        identity_ = now;
        identity_known_ = true;
        return;
    }
    if (now.device != identity_.device || now.inode != identity_.inode)
        throw Exception("Could not read file " + file + ": it was replaced by another file while it was being mapped");
    if (now.size != identity_.size)
        throw Exception("Could not read file " + file + ": it changed from " + std::to_string(identity_.size) +
                        " to " + std::to_string(now.size) + " bytes while it was being mapped");
}

bool SeqReader::begin_batch(ReadFile& in) {
    // Done even at the end of the file, so that num_reads is 0 and no earlier read is served
    // again.
    clearReads();
    if (at_end) return false;
    next_read = 0;
    return open_current(in, offset);
}

// There is no bound check here: the caller must stop at kBatchSize reads.
void SeqReader::add_read(std::unique_ptr<Read> read) { reads[num_reads++] = std::move(read); }

// A last, partly filled batch still returns true; the following begin_batch() sees at_end and
// returns false.
bool SeqReader::end_of_file_batch() {
    at_end = true;
    return num_reads > 0;
}

// The skip routines check nothing of the records they pass.

bool SeqReader::burn_line_records(unsigned n, int lines_per_record, unsigned& ended_in) {
    ended_in = 0;
    ReadFile in;
    // Reading starts at byte 0 while offset is only added to below, so offset must be 0 on entry,
    // as select_file() leaves it.
    if (!open_current(in, 0)) return false;
    LineReader lines(in, io_buffer_, 0);
    std::string_view line;
    for (unsigned i = 1; i <= n; ++i) {
        for (int k = 0; k < lines_per_record; ++k) {
            lines.next(line);
            offset += lines.last_consumed();
        }
        if (lines.met_end()) {
            at_end = true;
            // Counted from 1, so the 0 set at the top still tells burnPRBINT() that the file could
            // not be positioned, and it prints no message.
            ended_in = i;
            return false;
        }
    }
    return true;
}

bool SeqReader::burnPRBINT(unsigned n) {
    unsigned ended_in = 0;
    if (burn_line_records(n, 1, ended_in)) return true;
    if (ended_in != 0)
        read_input::write_format(stderr, "***************ERROR!  Closed before we could burn. Only got %u\n", ended_in);
    return false;
}

bool SeqReader::burnFASTQ(unsigned n) {
    unsigned ended_in = 0;
    return burn_line_records(n, 4, ended_in);
}

// A FASTA record ends only where the next header begins, so skipping 2 records means reading up to
// the third '>' line. A file with just 2 records therefore ends first and returns false.
bool SeqReader::burnFASTA(unsigned n) {
    ReadFile in;
    if (!open_current(in, 0)) return false;
    LineReader lines(in, io_buffer_, 0);
    std::string_view line;
    uint64_t headers = 0;
    for (;;) {
        // Taken before the line is read, so that the batch can start on the header itself and not
        // after it.
        uint64_t line_start = lines.position();
        if (!lines.next(line)) {
            at_end = true;
            return false;
        }
        // The sum is made in 64 bits, as n + 1 would wrap to 0 for the largest unsigned n.
        if (!line.empty() && line[0] == '>' && ++headers == static_cast<uint64_t>(n) + 1) {
            offset = line_start;
            return true;
        }
        offset = lines.position();
    }
}

std::string SeqReader::GetConsensus(const ProbRows& rows) { return consensus_of_rows(rows); }

std::string SeqReader::GetConsensus(const Read* read) { return read ? consensus_of_read(*read) : std::string(); }

std::unique_ptr<Read> make_read_from_rows(std::string name, ProbRows& rows) {
    // FixReads() gets the caller's rows themselves and runs before pwm is sized, so whatever it
    // changes in them reaches the read and its length.
    if (g_adaptor) SeqReader::FixReads(rows);
    auto read = std::make_unique<Read>();
    read->name = std::move(name);
    read->pwm.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        for (int b = 0; b < 4; ++b) read->pwm[i][b] = static_cast<float>(rows[i][b]);
    read->length = static_cast<uint32_t>(read->pwm.size());
    return read;
}
