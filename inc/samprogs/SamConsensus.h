// colquist's work: the reference text under every record of a list of SAM
// files, written as one line per record in file order.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class ChromosomeSpans;
class Genome;

// A text output file written through a large buffer; every write and the
// close are checked, and the first failure is kept for the report.
class CheckedOutput {
public:
    CheckedOutput() = default;
    ~CheckedOutput();
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;

    // Creates or truncates the file; false (errno set) when it cannot.
    bool open(const char* path);
    bool is_open() const { return file_ != nullptr; }
    void write(std::string_view text);
    // Flushes and closes; false when anything written was lost.
    bool close();
    // The system's text of the first failure, empty while none.
    const std::string& failure() const { return failure_; }

private:
    void note_failure();

    FILE* file_ = nullptr;
    std::string path_;
    std::string failure_;
};

// The lines of one SAM file; the number of records written.  Throws
// Exception(kSamFileFailure) for a file that cannot be read, and lets the
// reader's and the reference lookup's exceptions through.
unsigned GetConsensusFromSAM(const Genome& genome, const ChromosomeSpans& chromosomes, const char* file,
                             CheckedOutput& out);
// All files of the list in order; the number of records written.
unsigned BatchConsensus(const Genome& genome, const char* list, CheckedOutput& out);
