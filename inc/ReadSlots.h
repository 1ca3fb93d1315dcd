// Read slots: every read in flight sits in one slot of the per-slot arrays.
// Worker t owns slots t*2048 .. t*2048+2047 and only it touches them, so the
// arrays need no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Read.h"
#include "RunSettings.h"
#include "ScoredSeq.h"

// A read's candidates, keyed by their window text in byte-wise order.  The
// map owns its scorers; cleared scorers are kept for the next reads of the
// thread that cleared them, so a steady run allocates no scorer objects
// and reuses the ones it used last, which are still in the cache.
class CandidateMap {
public:
    CandidateMap() = default;
    CandidateMap(CandidateMap&&) noexcept = default;
    CandidateMap& operator=(CandidateMap&&) noexcept = default;
    CandidateMap(const CandidateMap&) = delete;
    CandidateMap& operator=(const CandidateMap&) = delete;

    // The candidate whose window text is key, or null.
    ScoredSeq* find(std::string_view key) const;
    // Adds a new candidate for key (not yet in the map) of the class the
    // run's mode asks for (SNP, conversion or plain).
    ScoredSeq& add(std::string_view key, double logScore, uint64_t position, bool strand, int alignKind,
                   bool detectStart, bool detectEnd);
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    // Removes every candidate and leaves the map empty; the removed scorers
    // wait, cleared on reuse, for this thread's next reads.
    void clear();

    // Candidates in ascending window-text order.
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::unique_ptr<ScoredSeq>> items_;   // ascending by window
};


extern uint32_t nReads;                                   // gNUM_THREADS * 2048
extern std::vector<std::unique_ptr<Read>> gReadArray;     // the read in the slot, or null
extern std::vector<CandidateMap> gReadLocs;               // the read's candidates
extern std::vector<ExpScoreSum> gReadDenominator;         // sum of exp(score) over the candidates
extern std::vector<double> gTopReadScore;                 // outcome of the search, then the best realigned score

// Sets nReads and allocates the arrays: no reads, empty maps, zero sums.
void alloc_nReads();
// Deletes the slot's candidates; an empty map is left alone.
void clearMapAt(uint32_t slot);
// Releases the arrays.
void clean_nReads();
