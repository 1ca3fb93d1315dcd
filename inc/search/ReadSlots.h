// Read slots: every read in flight sits in one slot of the per-slot arrays.
// Worker t owns slots t*2048 .. t*2048+2047 and only it touches them, so the
// arrays need no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scorers/ScoredSeq.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"

// Cleared scorers one worker keeps for its next reads (a few dozen at the
// most; more are released), so that a steady run allocates no scorer
// objects and reuses the ones it used last, which are still in the cache.
using SpareScorers = std::vector<std::unique_ptr<ScoredSeq>>;

// A read's candidates, keyed by their window text in byte-wise order.  The
// map owns its scorers; cleared scorers go to the spares of the worker that
// cleared them.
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
    // run's mode asks for (SNP, conversion or plain), reusing the spare
    // kept last when it is of that class.
    ScoredSeq& add(std::string_view key, double logScore, uint64_t position, bool strand, int alignKind,
                   bool detectStart, bool detectEnd, SpareScorers& spare);
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    // Removes every candidate and leaves the map empty; the removed scorers
    // wait in spare, cleared on reuse, for the worker's next reads.
    void clear(SpareScorers& spare);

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

// What the search leaves in gTopReadScore for a read without candidates (a
// read with some gets its best search score).  Nothing in the programs reads
// them back: the output writes no record for such a read, and the matched
// and unmatched counts are kept by the search itself.
inline constexpr double kOutcomeNoCandidates = 0;     // searched, nothing found; or out of memory
inline constexpr double kOutcomeUnusableRead = -2;    // no read, one shorter than gMinReadL or a k-mer, or one missing rows
inline constexpr double kOutcomeNotSearched = -3;     // self-score below -q, or neither strand searched
inline constexpr double kOutcomeNotUnique = 999999;   // -u: more than one perfect hit on a strand

// Sets nReads and allocates the arrays: no reads, empty maps, zero sums.
void alloc_nReads();
// Clears the slot's candidates into spare; an empty map is left alone.
void clearMapAt(uint32_t slot, SpareScorers& spare);
// Releases the arrays.
void clean_nReads();
