// The read-file reader: a list of read files, each detected as FASTA, FASTQ,
// Illumina PRB or Illumina INT, counted, skipped into and streamed as Read
// records in batches of at most 1024.
//
// No file stays open between calls: every batch opens the current file,
// seeks to `offset`, parses up to 1024 reads and closes it again.  The reader
// is not thread-safe; the aligner calls it under its read source's lock.
// getReadFromStrings is static and safe to call from many threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "settings/Read.h"

namespace read_input {
class ReadFile;

// A read file as an open descriptor shows it: which file it is and its size.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
};
}  // namespace read_input

// Probabilities of A, C, G and T at one position, before they are rounded
// to the floats of a Read.
using ProbRow = std::array<double, 4>;
using ProbRows = std::vector<ProbRow>;

// Format codes of a read file, as detection assigns them.
enum ReadFileType : uint32_t {
    kIntFile = 0,    // Illumina intensities
    kPrbFile = 1,    // Illumina quality values
    kFastaFile = 2,
    kFastqFile = 3,
};

// Messages of the read input (reports of bad records and files, warnings),
// kept to be written later in the order they came.
struct ReadMessages {
    std::vector<std::pair<std::FILE*, std::string>> kept;   // stream, text
    // Writes the kept messages, then forgets them.
    void write_out();
};

// While one is open, the calling thread's read-input messages go into
// `into` instead of their streams.
class CaptureReadMessages {
public:
    explicit CaptureReadMessages(ReadMessages& into);
    ~CaptureReadMessages();
    CaptureReadMessages(const CaptureReadMessages&) = delete;
    CaptureReadMessages& operator=(const CaptureReadMessages&) = delete;
    // Where the calling thread's messages go now (null: their streams).
    static ReadMessages* current();

private:
    ReadMessages* outer_;
};

class SeqReader {
public:
    static constexpr uint32_t kBatchSize = 1024;

    SeqReader();
    explicit SeqReader(const char* list);
    // Copies the file list, the current file and its type and the read
    // numbering; the copy has no batch and no position.
    SeqReader(const SeqReader& other);
    SeqReader& operator=(const SeqReader& other);
    ~SeqReader();

    // Appends the names of a list separated by blanks, double quotes, line
    // feeds or commas, and drops the current batch.
    void Construct(const char* list);
    // Frees every read of the batch that was not handed out.
    void clearReads();

    size_t GetNumSeqFiles() const { return files.size(); }
    // The reader's own list; it keeps ownership.
    const std::vector<std::string>* GetSeqFileVector() const { return &files; }

    // Detects the format of the current file and stores it.
    void find_type();
    // Detects the format of the named file without storing it.
    uint32_t find_type(const std::string& name) const;

    // Number of reads in the named file (throws for an unreadable file and
    // for one that is not a regular file).
    uint32_t GetNumSeqs(const std::string& name) const;
    // Number of reads in the current file; 0 when it cannot be read.
    uint32_t GetNumSeqs() const;

    // Makes name the current file, skips `skip` reads and loads the first
    // batch.  Throws, leaving the file ended, when it cannot be read or is
    // not a regular file.
    void use(const std::string& name, unsigned skip);
    void use(const char* name, unsigned skip);
    bool use(const char* name);
    bool use(const std::string& name);
    // Rewinds the current file and detects its type again.
    void Init(const char* name);

    // Next read of the current file, owned by the caller; null once the
    // file has no more reads.  A batch that fails part way hands out the
    // reads before the failing record first; the error is thrown by the
    // call after them, and the rest of the file is skipped.
    std::unique_ptr<Read> GetNextSequence();
    // 1-based number in the current file of the record at which reading it
    // failed; 0 while it has not failed.
    uint64_t failed_record() const { return failed_record_; }
    // The read GetNextSequence would hand out, still owned by the reader.
    const Read* PeekNextSequence();
    // Runs the current format's batch parser once.
    bool ReadBatch();

    // Batch parsers: refill the batch from `offset`; true when this call
    // produced reads (PRB: when it tried to read a line).
    bool get_more_int();
    bool get_more_prb();
    bool get_more_fasta();
    bool get_more_fastq();

    // Skip routines: move `offset` past n reads; false at the end of the file.
    bool burnPRBINT(unsigned n);
    bool burnFASTA(unsigned n);
    bool burnFASTQ(unsigned n);

    // Consensus letters: 'n' for four equal values, else the largest value's
    // lower-case letter, ties to the earliest of A, C, G, T.
    static std::string GetConsensus(const ProbRows& rows);
    static std::string GetConsensus(const Read* read);

    // Cuts the rows before the first place where their consensus matches
    // g_adaptor closely enough.  Called only while g_adaptor is set.
    static void FixReads(ProbRows& rows);

    // A read from a SAM record's name, SEQ and QUAL, with the quality offset
    // gPHRED_OFFSET.  One row per position of the shorter text; a QUAL of
    // "*" or "" takes every base as certain.  Never trimmed.
    static std::unique_ptr<Read> getReadFromStrings(const char* name, const std::string& seq,
                                                     const std::string& qual);

    // Fields kept under their customary names; the parsers and tests read them.
    std::array<std::unique_ptr<Read>, kBatchSize> reads;
    uint32_t num_reads = 0;
    uint32_t next_read = 0;
    bool at_end = true;
    uint64_t offset = 0;
    uint32_t read_num = 0;
    std::string file;
    uint32_t file_type = kIntFile;
    std::vector<std::string> files;

private:
    // Makes name the current file at its start, with its format detected.
    void select_file(const std::string& name);
    // Runs the parser of file_type.  A parse error ends the file; it
    // propagates at once when the batch holds no read, otherwise after the
    // batch's reads.
    bool refill();
    bool refill_with(uint32_t type);
    // Opens the current file at a position; false, with the file ended,
    // when it cannot be positioned.  Throws, with the file ended, when it
    // cannot be opened or is no longer the file it was when first opened.
    bool open_current(read_input::ReadFile& in, uint64_t at);
    // Notes the file's identity at its first opening; throws when a later
    // opening finds another file or another size: it was replaced, cut
    // short or written to while its reads were being taken.
    void require_unchanged(const read_input::ReadFile& in);
    // The first steps of every batch: reset the batch and open the file at
    // `offset`; false when the file has ended or cannot be read.
    bool begin_batch(read_input::ReadFile& in);
    // Puts a finished read into the batch.
    void add_read(std::unique_ptr<Read> read);
    // Moves offset past n records of lines_per_record lines; on meeting the
    // end of the file ends it, stores the record's number and returns false.
    bool burn_line_records(unsigned n, int lines_per_record, unsigned& ended_in);
    // Puts a PRB or INT read of scratch_rows_ into the batch, named after read_num.
    void add_numbered_read();
    // The batch parser's tail when the file has ended.
    bool end_of_file_batch();
    // 1-based number in the file of the record the parser reads next.
    uint64_t next_record_in_file() const { return batch_first_record_ + num_reads + 1; }

    // Scratch reused from batch to batch so the per-read loops allocate
    // nothing but the reads themselves.
    std::vector<char> io_buffer_;
    ProbRows scratch_rows_;

    read_input::FileIdentity identity_;  // of the current file, once opened
    bool identity_known_ = false;
    uint64_t batch_first_record_ = 0;   // records of the file before the batch
    uint64_t failed_record_ = 0;
    std::exception_ptr pending_error_;  // thrown once the batch before it is handed out
};

// Builds a read from double rows: trims them when g_adaptor is set, then
// rounds them to floats.  The rows are left trimmed.
std::unique_ptr<Read> make_read_from_rows(std::string name, ProbRows& rows);
