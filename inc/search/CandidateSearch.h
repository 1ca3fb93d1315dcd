// Candidate search, pass 1 of the per-read work: k-mer seeds of the read
// vote for genome start positions, the best-voted windows are scored with
// the banded alignment, and accepted windows become candidates in the read
// slot's map.  Pass 2 (SamOutput.h) realigns them and writes SAM records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reference/Vastrel.h"
#include "scorers/ScoredSeq.h"
#include "search/KmerLookups.h"
#include "search/ReadSlots.h"
#include "search/VoteTable.h"
#include "search/WorkerScratch.h"
#include "settings/Read.h"

// Outcome of the seed voting of one strand.
struct SeedVotes {
    uint32_t maxVotes = 0;    // the highest count, last k-mer's votes included
    int64_t threshold = 0;    // counts below it are not scored (may be negative)
    bool strong = false;      // found by the seed filter, a start carrying half the k-mers or more
};

// Votes with the k-mer seeds of text: each hit u of the k-mer at read
// offset p votes for the start u - p (0 when u <= p).  One k-mer per jump
// after a k-mer with hits, one base at a time while k-mers have none, and
// one k-mer near the end that the jump passed over.  votes is cleared first.
// tryFilter: the seed filter may answer (the answer is the same; it costs
// less on a strand that matches somewhere well, more on any other).
SeedVotes vote_seeds(const Vastrel& genome, const std::string& text, VoteTable& votes, KmerLookups& kmers,
                     bool tryFilter = true);

// Pass 1 for the read in slot: filters, self-score, both strand searches.
// Leaves the slot's candidates, search denominator and outcome value, and
// adds one to exactly one of the two counters.
void set_top_matches(Vastrel& genome, uint32_t slot, const std::string& text, uint32_t& unmatchedCount,
                     uint32_t& matchedCount, WorkerScratch& work);

// set_top_matches for the reads in slots first .. first + count - 1; texts
// receives their read texts (room for count).  afterEach(i), when given,
// runs right after the search of the read in slot first + i, while what
// the search touched of it is still in the cache.
// A read whose work runs out of memory (in its search or in afterEach) is
// counted as not matched, its candidates are cleared and outOfMemory(i) is
// called; without that handler the exception leaves.
void set_top_matches_of_batch(Vastrel& genome, uint32_t first, uint32_t count, std::vector<std::string>& texts,
                              uint32_t& unmatchedCount, uint32_t& matchedCount, WorkerScratch& work,
                              const std::function<void(uint32_t)>& afterEach = {},
                              const std::function<void(uint32_t)>& outOfMemory = {});

// The search of one strand; returns the number of perfect hits.  Callers
// pass pass = 0; the function runs its soft-clip pass itself.
int align_sequence(Vastrel& genome, CandidateMap& candidates, const Read& read, const std::string& text,
                   double minScore, double topScore, ExpScoreSum& denominator, double& bestScore, int strand,
                   int pass, WorkerScratch& work);
