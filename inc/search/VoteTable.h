// The vote table of the candidate search: k-mer hits of a read strand vote
// for genome start positions, and the starts with the most votes are the
// windows worth scoring.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "reference/CompactIndex.h"
#include "reference/Vastrel.h"
#include "search/SeedFilter.h"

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
