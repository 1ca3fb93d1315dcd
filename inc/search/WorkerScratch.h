// What one worker thread reuses from read to read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/kelmar.h"
#include "reads/ReadStrand.h"
#include "scorers/ScoredSeq.h"
#include "scorers/TopReadOutput.h"
#include "search/KmerLookups.h"
#include "search/ReadSlots.h"
#include "search/VoteTable.h"
#include "settings/Read.h"

// Everything one worker thread reuses across the reads of both passes: one
// kernel for the self-score, both strand searches and every realignment,
// the vote table and the per-read buffers of pass 2.
struct WorkerScratch {
    ScorerWorkspace scorer;
    RowGains gains;         // of the read strand being searched
    std::string window;     // reference text of the candidate being scored
    VoteTable votes;
    KmerLookups kmers[2];   // per strand
    ReverseStrand reverse;  // of the read searched last, until its output
    SeenPositions seen;
    RecordList records;
    std::string lines;        // SAM lines of one read
    std::string batchLines;   // SAM lines of a worker's batch
    std::vector<std::unique_ptr<Read>> usedReads;   // a batch's reads, to give back
    SpareScorers spareScorers;   // of the reads this worker cleared
    std::string quals[2];     // quality texts of the two strands
    // A strand of the current read was strong (SeedVotes::strong): the
    // read's other strand almost never is, so it is voted without the filter.
    bool strongStrand = false;
};
