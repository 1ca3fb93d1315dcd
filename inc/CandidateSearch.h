// Candidate search, pass 1 of the per-read work: k-mer seeds of the read
// vote for genome start positions, the best-voted windows are scored with
// the banded alignment, and accepted windows become candidates in the read
// slot's map.  Pass 2 (SamOutput.h) realigns them and writes SAM records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CompactIndex.h"
#include "Genome.h"
#include "Read.h"
#include "ReadSlots.h"
#include "RunSettings.h"
#include "ScoredSeq.h"
#include "SeedFilter.h"
#include "TopReadOutput.h"
#include "Vastrel.h"

// Vote counts per start: open addressing, keys and counts in two arrays
// small enough to stay in the first-level cache for a read's votes.
class StartCounter {
public:
    void clear();
    // One vote for each of the starts.
    void add(const uint64_t* starts, size_t count);
    uint32_t count(uint64_t start) const;
    uint32_t max_count() const;
    // The starts counted at least threshold times, ascending.
    void starts_at_least(int64_t threshold, std::vector<uint64_t>& out) const;

private:
    size_t cell_of(uint64_t start) const;
    // Cells in use: a read's starts hash into the first active() cells only,
    // so that a read with few of them uses a table small enough for the
    // cache even after a read that needed many.
    size_t active() const { return starts_.empty() ? 0 : mask_ + 1; }
    void grow();

    std::vector<uint64_t> starts_;   // per cell: the start, or none
    std::vector<uint32_t> votes_;    // per cell: its votes
    std::vector<uint32_t> used_;     // occupied cells
    uint64_t mask_ = 0;
    std::vector<std::pair<uint64_t, uint32_t>> moving_;   // the counts while the active cells double
};

// A vector that only grows its storage: appending n elements costs no
// clearing and, once grown, no allocation.
template <class T>
class GrowingBuffer {
public:
    // Room for n more elements, which the caller then writes.
    T* extend(size_t n) {
        if (size_ + n > data_.size()) data_.resize(std::max(size_ + n, 2 * data_.size()));
        T* out = data_.data() + size_;
        size_ += n;
        return out;
    }
    void push_back(T value) { *extend(1) = value; }
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    const T* begin() const { return data_.data(); }
    const T* end() const { return data_.data() + size_; }

private:
    std::vector<T> data_;
    size_t size_ = 0;
};

// Votes per genome start position, reused from read to read.  Every vote is
// kept; a small count sketch (votes per hashed cell up to 255, never below
// a start's true count or 255) picks the votes whose starts may have two
// or more votes, and only those are counted exactly: a read's many single
// votes are never counted one by one.  Answers are exact.
class VoteTable {
public:
    void clear();
    void vote(uint64_t start) { votes_.push_back(start); }
    // One vote for each start u - offset (0 when u <= offset) of the
    // positions (64- or 32-bit).
    template <typename P>
    void vote_hits(const P* positions, uint64_t count, uint64_t offset);
    // vote_hits(entries[p].positions, entries[p].count, p) for every p < n.
    template <typename List>
    void vote_lists(const List* entries, size_t n);
    // Votes cast for start (none after find_without_votes() answered).
    uint32_t count(uint64_t start) const;
    // The highest count.
    uint32_t max_votes();
    // The voted starts whose count, compared as a signed number, is at least
    // threshold, in ascending start order.
    const std::vector<uint64_t>& starts_at_least(int64_t threshold);

    // Finds the highest count and the starts within slack votes of it from
    // the k-mers' position lists (entries[p] for read offset p < n, lists
    // strictly ascending) without the votes, when that is cheaper; then,
    // until the next clear(), max_votes() is that count and
    // starts_at_least(count - slack) those starts.  False: nothing changed,
    // the votes are to be cast.
    template <typename List>
    bool find_without_votes(const List* entries, size_t n, uint32_t slack);

private:
    // Makes the sketch ready; its cells, when it holds no vote yet, for
    // about expected votes.
    void start_sketch(uint64_t expected);
    // Adds the votes cast since the last call to the sketch and, when the
    // exact counts are built, to them.
    void sketch_new_votes();
    // Counts exactly every vote whose sketch cell holds at least floor votes
    // (floor <= 1: every vote).
    void count_from(uint32_t floor);
    void count_cell(uint32_t cell, size_t upTo);

    GrowingBuffer<uint64_t> votes_;   // every vote, in the order cast
    std::vector<uint8_t> sketch_;     // per cell: the votes hashed to it, up to 255 (all zero between reads)
    size_t sketched_ = 0;             // votes in the sketch
    unsigned shift_ = 64 - 13;        // the read's votes use the first 2^(64 - shift_) cells
    uint32_t peak_ = 0;               // votes of the fullest sketch cell
    uint32_t floor_ = 0;              // exact_ counts the cells with at least floor_ votes; 0: not built
    StartCounter exact_;
    GrowingBuffer<uint64_t> heavy_;   // the votes of such cells
    std::vector<uint64_t> selected_;
    SeedFilter filter_;
    bool found_ = false;              // find_without_votes() holds the answers
    uint32_t foundMax_ = 0;
    int64_t foundThreshold_ = 0;
};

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

// The reverse complement of a base text: reversed, A<->T and C<->G in either
// case, "-" kept, every other character "n".
std::string reverse_comp(const std::string& text);
void reverse_comp(const std::string& text, std::string& out);

// Row L-1-j of out is the complement of row j of read (its A, C, G, T
// probabilities are the T, G, C, A of that row); out keeps the read's name
// and takes the reversed quality text of the read's first `length` quality
// characters; its seq is left empty.
void reverse_complement_read(const Read& read, Read& out);

// Builds out as the reverse strand of the read in slot, whose text is text.
void build_reverse_strand(const Read& read, const std::string& text, uint32_t slot, ReverseStrand& out);

// The read text both passes use: one character per probability row.  For a
// read with a sequence text it is the characters that produced rows (line
// breaks and blanks of FASTA records dropped), cut to the read's length when
// adaptor trimming shortened the rows; for a read without one, its consensus.
std::string read_text(const Read& read);
// The same into text, reusing its storage.
void read_text(const Read& read, std::string& text);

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
