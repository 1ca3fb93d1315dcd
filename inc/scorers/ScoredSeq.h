// Candidate scorers: one candidate reference window of one read, with the
// search score, the realigned score and CIGAR, and every (genome position,
// strand) whose window text is the same.  `score` realigns the read to the
// window; in normal mode it adds the candidate's exp(score) to the read's
// realigned denominator once per genome key, in pileup mode (gSAM2ZRP) it
// adds the alignment into the genome's coverage and per-base arrays.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/kelmar.h"
#include "reference/Genome.h"
#include "settings/Read.h"

struct TopReadOutput;
class RecordList;

// A sum of exp(score) terms.  `value()` is the plain double-precision sum,
// added term by term in order; beside it the same sum is kept relative to
// its largest term, so that its logarithm stays finite when exp(score) of a
// long read overflows even a double.
class ExpScoreSum {
public:
    ExpScoreSum() = default;
    // A denominator given as a plain number (brevane's 1.0).
    static ExpScoreSum of_value(double value);

    void add(double logTerm, double expTerm);
    void add(double logTerm);
    void clear() { *this = ExpScoreSum(); }

    double value() const { return value_; }
    bool overflowed() const { return !(value_ <= std::numeric_limits<double>::max()); }
    // Natural logarithm of the sum (minus infinity for an empty sum).
    double log() const;

private:
    double value_ = 0;
    double maxLog_ = -std::numeric_limits<double>::infinity();
    double scaled_ = 0;   // sum of exp(term - maxLog_)
};

// exp(logTerm) / sum: the plain quotient while nothing overflowed, the same
// ratio taken in logarithms otherwise.  Never NaN or infinite for a sum that
// holds the term.
double score_ratio(double logTerm, double expTerm, const ExpScoreSum& sum);

// One hit: a genome position and the strand (0 forward, 1 reverse).
struct GenomeHit {
    uint64_t position = 0;
    int32_t strand = 0;
    friend auto operator<=>(const GenomeHit&, const GenomeHit&) = default;
};

// The ordered set of hits of a candidate, ascending by position, then strand.
class PositionSet {
public:
    // Inserts the hit; false when it was already there.
    bool insert(GenomeHit hit);
    size_t size() const { return hits_.size(); }
    bool empty() const { return hits_.empty(); }
    void clear() { hits_.clear(); }
    auto begin() const { return hits_.begin(); }
    auto end() const { return hits_.end(); }

private:
    std::vector<GenomeHit> hits_;
};

// The read's map from genome key (position + offset) to the number of
// candidates that scored it; absent keys count 0.
class SeenPositions {
public:
    uint32_t count(uint64_t key) const;
    // The count of key, entered with 0 when absent.
    uint32_t& operator[](uint64_t key);
    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    std::vector<std::pair<uint64_t, uint32_t>> entries_;   // ascending by key
};

// Per-thread work buffers of the realignment: the kernel and the texts and
// partial read that `score` rebuilds for every candidate, and in pileup mode
// the columns it adds and the reverse complement of the alignment.
struct ScorerWorkspace {
    kelmar kernel;
    std::string consensus;
    std::string piece;
    std::string target;
    Read partial;
    std::vector<Genome::PileupColumn> pileupPlan;
    std::string reversedAlignment;
};

class ScoredSeq {
public:
    int32_t strand = 0;        // strand of the hit that created the candidate (1 = reverse)
    std::string window;        // reference text the read is aligned to; the candidate map's key
    std::string cigar;         // CIGAR of the last realignment
    int32_t offset = 0;        // start shift inside the window found by score
    double logScore = 0;       // search score, replaced by the realignment score
    double expScore = 1;       // exp(logScore)
    int32_t alignKind = 0;     // 1 = realign locally with soft clips, else globally
    bool detectStart = false;  // locate the read's start inside the window first
    bool detectEnd = false;    // locate the read's end inside the window first
    PositionSet positions;     // every hit that produced this window text

    ScoredSeq& operator=(const ScoredSeq& other);
    virtual ~ScoredSeq();

    // Realigns `read` (already reverse-complemented by the caller when
    // `strand` is 1) to the window.  Normal mode: adds expScore to `total`
    // for each genome key not yet in `seenPositions` and counts the key.
    // Pileup mode: adds the alignment into the genome, weighted by the search
    // exp(score) over `denominator`, holding `lock` only while adding.
    // The unsigned argument is not read.
    virtual void score(const ExpScoreSum& denominator, Genome& genome, unsigned, const Read& read,
                       SeenPositions& seenPositions, ExpScoreSum& total, std::mutex& lock,
                       ScorerWorkspace& work) = 0;

    // Appends this candidate's SAM records for the positions whose key is
    // still counted in seenPositions (and zeroes those counts).  `text` and
    // `qual` are the read text and quality text of the candidate's strand.
    // Defined with the SAM output (src/samout/SamOutput.cpp), whose MAPQ
    // rule it uses.
    void get_SAM2(const ExpScoreSum& denominator, const Read& read, const std::string& text,
                  const std::string& qual, Genome& genome, uint32_t slot, int& counter,
                  SeenPositions& seenPositions, RecordList& out) const;

    // Puts a recycled scorer into the state its constructor gives.
    void reset(std::string_view window, double logScore, uint64_t position, bool strand, int alignKind,
               bool detectStart, bool detectEnd);

protected:
    ScoredSeq(std::string_view window, double logScore, uint64_t position, bool strand, int alignKind,
              bool detectStart, bool detectEnd);
    ScoredSeq(const ScoredSeq& other);

    // The one realignment and accumulation algorithm of every scorer class.
    void realign_and_accumulate(const ExpScoreSum& denominator, Genome& genome, const Read& read,
                                SeenPositions& seenPositions, ExpScoreSum& total, std::mutex& lock,
                                ScorerWorkspace& work);
};

// Plain reads.
class NormalScoredSeq : public ScoredSeq {
public:
    NormalScoredSeq(std::string_view window, double logScore, uint64_t position, bool strand, int alignKind,
                    bool detectStart, bool detectEnd);
    NormalScoredSeq& operator=(const NormalScoredSeq& other) = default;
    ~NormalScoredSeq() override;
    void score(const ExpScoreSum& denominator, Genome& genome, unsigned, const Read& read,
               SeenPositions& seenPositions, ExpScoreSum& total, std::mutex& lock,
               ScorerWorkspace& work) override;
};

// Bisulfite and A-to-I conversion modes.
class Morvane : public ScoredSeq {
public:
    Morvane(std::string_view window, double logScore, uint64_t position, bool strand, int alignKind,
            bool detectStart, bool detectEnd);
    using ScoredSeq::operator=;
    ~Morvane() override;
    void score(const ExpScoreSum& denominator, Genome& genome, unsigned, const Read& read,
               SeenPositions& seenPositions, ExpScoreSum& total, std::mutex& lock,
               ScorerWorkspace& work) override;
};

// SNP mode.
class Pellinor : public ScoredSeq {
public:
    Pellinor(std::string_view window, double logScore, uint64_t position, bool strand, int alignKind,
             bool detectStart, bool detectEnd);
    Pellinor& operator=(const Pellinor& other) = default;
    ~Pellinor() override;
    void score(const ExpScoreSum& denominator, Genome& genome, unsigned, const Read& read,
               SeenPositions& seenPositions, ExpScoreSum& total, std::mutex& lock,
               ScorerWorkspace& work) override;
};

// The genome lock: held only while one candidate's or one record's
// alignment is added into the genome's accumulation arrays.
extern std::mutex lock;
