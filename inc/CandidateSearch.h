// Candidate search, pass 1 of the per-read work: k-mer seeds of the read
// vote for genome start positions, the best-voted windows are scored with
// the banded alignment, and accepted windows become candidates in the read
// slot's map.  Pass 2 (SamOutput.h) realigns them and writes SAM records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Read.h"
#include "ReadSlots.h"
#include "ScoredSeq.h"
#include "TopReadOutput.h"

class Genome;
class Vastrel;

// Counts votes per genome start position; reused from read to read.
class VoteTable {
public:
    void clear();
    // Adds one vote for start and returns its new count.
    uint32_t vote(uint64_t start);
    // The voted starts whose count, compared as a signed number, is at least
    // threshold, in ascending start order.
    const std::vector<uint64_t>& starts_at_least(int64_t threshold);
    uint32_t count(uint64_t start) const;

private:
    struct Cell {
        uint64_t start;
        uint32_t votes;
    };
    size_t cell_of(uint64_t start) const;
    void grow();

    std::vector<Cell> cells_;
    std::vector<uint32_t> used_;      // indices of the occupied cells
    std::vector<uint64_t> selected_;
    uint64_t mask_ = 0;
};

// Everything one worker thread reuses across the reads of both passes: one
// kernel for the self-score, both strand searches and every realignment,
// the vote table and the per-read buffers of pass 2.
struct WorkerScratch {
    ScorerWorkspace scorer;
    VoteTable votes;
    std::string kmer;
    SeenPositions seen;
    RecordList records;
    std::string lines;
    std::string qual;
};

// Outcome of the seed voting of one strand.
struct SeedVotes {
    uint32_t maxVotes = 0;    // the highest count, last k-mer's votes included
    int64_t threshold = 0;    // counts below it are not scored (may be negative)
};

// Votes with the k-mer seeds of text: each hit u of the k-mer at read
// offset p votes for the start u - p (0 when u <= p).  One k-mer per jump
// after a k-mer with hits, one base at a time while k-mers have none, and
// one k-mer near the end that the jump passed over.  votes is cleared first;
// kmer is a reusable buffer.
SeedVotes vote_seeds(Genome& genome, const std::string& text, VoteTable& votes, std::string& kmer);

// The reverse complement of a base text: reversed, A<->T and C<->G in either
// case, "-" kept, every other character "n".
std::string reverse_comp(const std::string& text);
void reverse_comp(const std::string& text, std::string& out);

// Row L-1-j of out is the complement of row j of read (its A, C, G, T
// probabilities are the T, G, C, A of that row); out keeps the read's name
// and takes the reversed quality text of the read's first `length` quality
// characters; its seq is left empty.
void reverse_complement_read(const Read& read, Read& out);

// The read text both passes use: one character per probability row.  For a
// read with a sequence text it is the characters that produced rows (line
// breaks and blanks of FASTA records dropped), cut to the read's length when
// adaptor trimming shortened the rows; for a read without one, its consensus.
std::string read_text(const Read& read);

// Pass 1 for the read in slot: filters, self-score, both strand searches.
// Leaves the slot's candidates, search denominator and outcome value, and
// adds one to exactly one of the two counters.
void set_top_matches(Vastrel& genome, uint32_t slot, const std::string& text, uint32_t& unmatchedCount,
                     uint32_t& matchedCount, WorkerScratch& work);

// The search of one strand; returns the number of perfect hits.  Callers
// pass pass = 0; the function runs its soft-clip pass itself.
int align_sequence(Genome& genome, CandidateMap& candidates, const Read& read, const std::string& text,
                   double minScore, double topScore, ExpScoreSum& denominator, double& bestScore, int strand,
                   int pass, WorkerScratch& work);
