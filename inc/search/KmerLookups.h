// The k-mer lookups of a read strand in the reference index, looked up
// together so that their memory loads overlap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reference/CompactIndex.h"
#include "reference/Vastrel.h"
#include "settings/RunSettings.h"

// The index entries of a read text's k-mers.  With a jump of 1 every k-mer
// is looked up, so they are looked up together first and their memory
// loads overlap; reused from read to read.
class KmerLookups {
public:
    // Looks up every k-mer start of text (which must stay unchanged while
    // the lookups are used).
    void look_up_all(const Vastrel& genome, const std::string& text);
    // Whether the lookups of text are at hand.
    bool holds(const std::string& text) const { return batch_ == &text; }
    // Calls f(entries, n) with the position lists of the k-mers of the text
    // held, per k-mer start (count 0: no hits): CompactLists when the
    // genome's index is compact, else HashLocations.
    template <typename F>
    decltype(auto) with_entries(F&& f) const {
        return compact_ ? f(compactHits_.data(), compactHits_.size()) : f(hits_.data(), hits_.size());
    }
    // Calls f(list) with the positions of the k-mer of text at p (a
    // CompactList or a HashLocation) when it has hits, and says whether it
    // did: from the batch when it holds text, else looked up now.
    template <typename F>
    bool with_hits(const Vastrel& genome, const std::string& text, uint64_t p, F&& f);
    void forget() { batch_ = nullptr; }
    // Starts loading the index entries of the k-mers of text, or of its
    // reverse complement (a hint only).
    static void prefetch_entries(const Vastrel& genome, const std::string& text, bool reverseStrand);

private:
    template <typename List, typename Find>
    void look_up_keys(std::vector<List>& hits, Find&& find);

    std::vector<uint64_t> keys_;
    std::vector<HashLocation> hits_;          // per k-mer start, the wide index's entry
    std::vector<CompactList> compactHits_;    // the same from a compact index
    bool compact_ = false;                    // which of the two the batch filled
    std::string kmer_;
    const std::string* batch_ = nullptr;   // the text of the batch
};

template <typename F>
bool KmerLookups::with_hits(const Vastrel& genome, const std::string& text, uint64_t p, F&& f) {
    const auto use = [&](const auto& list) {
        if (list.count == 0) return false;
        f(list);
        return true;
    };
    if (batch_ == &text) return compact_ ? use(compactHits_[p]) : use(hits_[p]);
    kmer_.assign(text, p, static_cast<size_t>(gMER_SIZE));
    if (const CompactIndex* compact = genome.compact_index()) {
        uint64_t key = 0;
        return Vastrel::key_of(kmer_, key) && use(compact->find(key));
    }
    const HashLocation* hit = genome.GetMatches(kmer_);
    return hit != nullptr && use(*hit);
}
