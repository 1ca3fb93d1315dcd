#include "scorers/ScoredSeq.h"

// The scorer of the bisulfite and A-to-I conversion modes.  The conversion
// itself lives in the score tables and the kernels, so realignment and
// accumulation are those of every scorer.

Morvane::Morvane(std::string_view window, double logScore, uint64_t position, bool strand, int alignKind,
                 bool detectStart, bool detectEnd)
    : ScoredSeq(window, logScore, position, strand, alignKind, detectStart, detectEnd) {}

Morvane::~Morvane() = default;

void Morvane::score(const ExpScoreSum& denominator, Genome& genome, unsigned, const Read& read,
                    SeenPositions& seenPositions, ExpScoreSum& total, std::mutex& lock, ScorerWorkspace& work) {
    realign_and_accumulate(denominator, genome, read, seenPositions, total, lock, work);
}
