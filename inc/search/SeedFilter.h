// The best-voted starts of a read strand without casting every vote.
//
// Seed voting gives each start u - p (u > p) one vote from the k-mer at read
// offset p whose position list holds u; a list ascends strictly, so a start
// s > 0 gets at most one vote per k-mer.  When a start is known to carry
// nearly every k-mer, the starts within `slack` votes of the best can miss
// only a few k-mers each, so each of them is hit by one of a few k-mers:
// those with the shortest lists.  Their hits are the only candidates, and
// each is counted exactly by searching the other lists.  A read strand that
// matches nowhere well (no such start) is left to the full count.
#pragma once

#include <cstdint>
#include <vector>

#include "reference/CompactIndex.h"
#include "reference/Genome.h"

class SeedFilter {
public:
    // entries[p]: the position list of the k-mer at read offset p (count 0:
    // no hits), for p < n, a HashLocation or a CompactList; every list
    // ascends strictly.  On success returns true with maxVotes, the highest
    // count any start gets, and starts, the starts with at least
    // maxVotes - slack votes in ascending order; false when this read strand
    // is better counted vote by vote.
    template <typename List>
    bool find(const List* entries, size_t n, uint32_t slack, uint32_t& maxVotes, std::vector<uint64_t>& starts);

    // A quick guess whether some start carries many of the k-mers, so that
    // find() is worth trying: a few starts of the shortest list, each
    // looked for in three lists spread over the read.  A strand that
    // matches somewhere well almost always passes, most others do not.
    // Only the cost depends on the guess, never an answer.
    template <typename List>
    static bool worth_trying(const List* entries, size_t n);

private:
    // Fills hit_ (the offsets with hits, ascending), order_ (the same,
    // shortest lists first) and votes_; returns start 0's votes.
    template <typename List>
    uint32_t read_lists(const List* entries, size_t n);
    // Votes of start s > 0, or 0 once more than allowedMisses k-mers miss it.
    template <typename List>
    uint32_t count_of(const List* entries, uint64_t s, uint32_t allowedMisses) const;

    struct Counted {
        uint64_t start;
        uint32_t votes;
    };

    std::vector<uint32_t> hit_;       // offsets with hits, ascending
    std::vector<uint32_t> order_;     // the same offsets, shortest list first
    std::vector<Counted> counted_;    // every candidate counted so far, ascending (0: given up)
    uint64_t votes_ = 0;              // hits of all lists
};
