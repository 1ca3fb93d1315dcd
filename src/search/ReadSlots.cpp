/*
 * Holds the search state of the reads in progress in four parallel arrays indexed by slot, with
 * kSlotsPerWorker slots for each thread. alloc_nReads must run before a slot is used, and
 * clean_nReads gives the memory back. A slot's candidates are scorers sorted by window, so lookups
 * are binary searches. Clearing a map moves its scorers to the caller's spare list, from which
 * later adds take them instead of allocating.
 */
#include "search/ReadSlots.h"

#include <algorithm>
#include <typeinfo>

#include "settings/RunSettings.h"

uint32_t nReads = 0;
std::vector<std::unique_ptr<Read>> gReadArray;
std::vector<CandidateMap> gReadLocs;
std::vector<ExpScoreSum> gReadDenominator;
std::vector<double> gTopReadScore;

namespace {

// Spare scorers a worker keeps at the most; more are released.
constexpr size_t kSpareScorers = 64;

enum class ScorerClass { Normal, Conversion, Snp };

// The aligner's choice: SNP mode, else any conversion mode, else plain.
ScorerClass scorer_class_for_run() {
    if (gSNP) return ScorerClass::Snp;
    if (gBISULFITE || gATOG || gBISULFITE2 || gATOG2) return ScorerClass::Conversion;
    return ScorerClass::Normal;
}

// Compares the exact dynamic type: a scorer of a class derived from the wanted one does not match.
bool is_of_class(const ScoredSeq& scorer, ScorerClass kind) {
    switch (kind) {
        case ScorerClass::Snp: return typeid(scorer) == typeid(Pellinor);
        case ScorerClass::Conversion: return typeid(scorer) == typeid(Morvane);
        case ScorerClass::Normal: break;
    }
    return typeid(scorer) == typeid(NormalScoredSeq);
}

std::unique_ptr<ScoredSeq> make_scorer(ScorerClass kind, std::string_view window, double logScore,
                                       uint64_t position, bool strand, int alignKind, bool detectStart,
                                       bool detectEnd) {
    switch (kind) {
        case ScorerClass::Snp:
            return std::make_unique<Pellinor>(window, logScore, position, strand, alignKind, detectStart,
                                              detectEnd);
        case ScorerClass::Conversion:
            return std::make_unique<Morvane>(window, logScore, position, strand, alignKind, detectStart,
                                             detectEnd);
        case ScorerClass::Normal: break;
    }
    return std::make_unique<NormalScoredSeq>(window, logScore, position, strand, alignKind, detectStart,
                                             detectEnd);
}

// clear() would keep the capacity; swapping with an empty temporary frees the storage when the
// temporary dies.
template <typename T>
void release(std::vector<T>& array) {
    std::vector<T>().swap(array);
}

bool window_below(const std::unique_ptr<ScoredSeq>& item, std::string_view key) { return item->window < key; }

}  // namespace

// Returns null when no window equals key. The pointer survives later adds, which move only the
// owning pointers, but not a clear.
ScoredSeq* CandidateMap::find(std::string_view key) const {
    auto at = std::lower_bound(items_.begin(), items_.end(), key, window_below);
    return (at != items_.end() && (*at)->window == key) ? at->get() : nullptr;
}

ScoredSeq& CandidateMap::add(std::string_view key, double logScore, uint64_t position, bool strand,
                             int alignKind, bool detectStart, bool detectEnd, SpareScorers& spare) {
    const ScorerClass kind = scorer_class_for_run();
    std::unique_ptr<ScoredSeq> scorer;
    // Only the last spare is looked at; if its class does not fit, it stays there and a new scorer
    // is made.
    if (!spare.empty() && is_of_class(*spare.back(), kind)) {
        scorer = std::move(spare.back());
        spare.pop_back();
        scorer->reset(key, logScore, position, strand, alignKind, detectStart, detectEnd);
    } else {
        scorer = make_scorer(kind, key, logScore, position, strand, alignKind, detectStart, detectEnd);
    }
    // Keeps the order find relies on: AGC goes between ACG and ATT. Equal windows are not
    // rejected; a second one lands before the first, and find then returns it.
    auto at = std::lower_bound(items_.begin(), items_.end(), key, window_below);
    return **items_.insert(at, std::move(scorer));
}

void CandidateMap::clear(SpareScorers& spare) {
    for (auto& item : items_) {
        // The limit counts spares already there: with 60 of them and 10 candidates, 4 are kept and
        // 6 destroyed.
        if (spare.size() < kSpareScorers)
            spare.push_back(std::move(item));
        else
            item.reset();
    }
    items_.clear();
}

void alloc_nReads() {
    nReads = static_cast<uint32_t>(gNUM_THREADS) * kSlotsPerWorker;
    // Without clearing first, resize would leave old reads in the slots that remain.
    gReadArray.clear();
    gReadArray.resize(nReads);
    gReadLocs.clear();
    gReadLocs.resize(nReads);
    gReadDenominator.assign(nReads, ExpScoreSum());
    gTopReadScore.assign(nReads, 0.0);
}

// Empties only the candidates; the slot's read, denominator and top score stay. slot must be below
// nReads.
void clearMapAt(uint32_t slot, SpareScorers& spare) {
    CandidateMap& map = gReadLocs[slot];
    if (!map.empty()) map.clear(spare);
}

void clean_nReads() {
    nReads = 0;
    release(gReadArray);
    release(gReadLocs);
    release(gReadDenominator);
    release(gTopReadScore);
}
