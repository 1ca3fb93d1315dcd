#include "scorers/ScoredSeq.h"

// The scorer of SNP mode (brevane): the per-base evidence it adds is what
// the SNP test reads; realignment and accumulation are those of every scorer.

Pellinor::Pellinor(std::string_view window, double logScore, uint64_t position, bool strand, int alignKind,
                   bool detectStart, bool detectEnd)
    : ScoredSeq(window, logScore, position, strand, alignKind, detectStart, detectEnd) {}

Pellinor::~Pellinor() = default;

void Pellinor::score(const ExpScoreSum& denominator, Genome& genome, unsigned, const Read& read,
                     SeenPositions& seenPositions, ExpScoreSum& total, std::mutex& lock, ScorerWorkspace& work) {
    realign_and_accumulate(denominator, genome, read, seenPositions, total, lock, work);
}
