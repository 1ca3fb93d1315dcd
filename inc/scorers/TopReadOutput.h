// One SAM alignment line in memory: the aligner fills it from a scored
// candidate, the SAM programs parse SAM lines back into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TopReadOutput {
    std::string name;            // QNAME
    std::string chrom;           // RNAME
    uint64_t pos = 0;            // 1-based POS as written; the SAM reader stores POS minus its start
    int32_t strandCode = 0;      // 0 forward primary, 1 forward secondary, 2 reverse primary, 3 reverse secondary
    int32_t mapq = -1;           // 0..30; negative marks a record without alignment (or an empty batch slot)
    float score = 0;             // realigned score of the candidate
    float posterior = 0;         // posterior of the location, at most 1
    int32_t x0 = 0;              // genome positions sharing the candidate's window text
    // The read's denominator.  Kept in double precision so that exp(score)
    // sums of long reads stay finite; when even a double overflows,
    // `denominator` is infinite and `denominatorLog` (its natural logarithm)
    // is what gets written.
    double denominator = 0;
    double denominatorLog = 0;
    std::string cigar;           // CIGAR, never cut
    int32_t readIndex = 0;       // read slot the record came from (not written)
    std::string seq;             // SEQ
    std::string qual;            // QUAL
    int32_t refSpan = 0;         // sum of the CIGAR's M, =, X and D lengths; only the SAM reader fills it
};

// Records of one read collected before they go to the output queue.  The
// records keep their text capacity from read to read.
class RecordList {
public:
    // A record to fill in, appended after the others.
    TopReadOutput& next() {
        if (count_ == items_.size()) items_.emplace_back();
        return items_[count_++];
    }
    // Drops the records (a print-all read keeps its primary flag).
    void clear() { count_ = 0; }
    // Ready for a new read.
    void start_read() {
        count_ = 0;
        primaryGiven = false;
    }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const TopReadOutput& operator[](size_t i) const { return items_[i]; }
    // Whether a record of this read has been made primary already.
    bool primaryGiven = false;

private:
    std::vector<TopReadOutput> items_;
    size_t count_ = 0;
};
