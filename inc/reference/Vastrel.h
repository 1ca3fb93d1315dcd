// The genome with its k-mer hash index: for every k-mer key (2 bits per base,
// first base most significant) the ascending genome positions, at the
// indexing stride, where that k-mer starts.  All positions live in one
// shared array, grouped by key in ascending key order, so a lookup hands out
// a pointer and a count without copying.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reference/Genome.h"
#include "reference/gvector.h"
#include "settings/ThreadParts.h"

// Storage for a large array that is reached at random: aligned to 2 MiB and
// backed by huge pages where the system offers them (fewer TLB misses).
// Released with free; zeroed when asked.  Blocks of 2 MiB or more always
// come zeroed, their pages made by build_threads threads at once.
void* allocate_large(size_t bytes, bool zeroed);

// Numbers of room the position array keeps past its last position.
inline constexpr uint64_t kPositionSlack = 8;

// Loops over the slots [0, n) of a direct table run in slot_parts(n)
// ranges at most, one thread per 128k slots: for_slot_ranges runs
// work(t, from, to) for range t, its bounds whole multiples of `align` (a
// power of two, at least 64, so that no two ranges share a word of per-key
// bits); the ranges ascend with t.
inline size_t slot_parts(uint64_t n) { return build_threads(n >> 17); }
template <typename F>
void for_slot_ranges(uint64_t n, uint64_t align, F&& work) {
    run_ranges(slot_parts(n), n, align, work);
}

// A fixed-size array of plain values in such storage.
template <typename T>
class LargeArray {
public:
    LargeArray() = default;
    // n elements, all zero bytes.
    void assign_zeroed(size_t n) {
        data_.reset(static_cast<T*>(allocate_large(n * sizeof(T), true)));
        size_ = n;
    }
    // n elements, each written before it is read.
    void assign_uninitialised(size_t n) {
        data_.reset(static_cast<T*>(allocate_large(n * sizeof(T), false)));
        size_ = n;
    }
    void clear() {
        data_.reset();
        size_ = 0;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    MallocArray<T> data_;
    size_t size_ = 0;
};

// Key -> HashLocation, iterated in ascending key order.  Keys emptied by the
// repeat filter stay with count 0.  For short k-mers the entries sit in a
// direct-address table of 4^k slots; otherwise in a sorted key array with a
// prefix table over the top key bits.  Lookups never insert.
class KmerTable {
public:
    KmerTable();
    ~KmerTable();
    KmerTable(const KmerTable&) = delete;
    KmerTable& operator=(const KmerTable&) = delete;

    // The entry of key, or null when the key is absent.
    const HashLocation* find(uint64_t key) const {
        if (key < direct_.size() && extra_.empty()) {
            const HashLocation& entry = direct_[key];
            return entry.count != 0 || seen(key) ? &entry : nullptr;
        }
        return find_other(key);
    }
    HashLocation* find(uint64_t key) {
        return const_cast<HashLocation*>(static_cast<const KmerTable&>(*this).find(key));
    }
    // The entry of key, inserting an empty one (null, 0) when absent.  May
    // move entries inserted this way before; not for concurrent use.
    HashLocation& emplace(uint64_t key);
    // Starts loading the entry of key ahead of a find (a hint only).
    void prefetch(uint64_t key) const {
        if (key < direct_.size()) __builtin_prefetch(&direct_[key]);
    }
    // Number of keys, count-0 keys included.
    uint64_t size() const { return key_count_; }
    bool empty() const { return key_count_ == 0; }
    void clear();
    // Calls f(key, entry) for every key in ascending order.
    void for_each(const std::function<void(uint64_t, const HashLocation&)>& f) const;

    // Builds the table from ascending keys and their entries.  k is the
    // k-mer size the keys were made with; a direct-address table is used
    // when it suits k and the number of indexed positions and every key fits.
    void assign(std::vector<uint64_t> keys, std::vector<HashLocation> entries, int k, uint64_t positions);
    // Whether a direct-address table of 4^k slots suits k-mer size k for a
    // genome of about `positions` indexed positions.
    static bool direct_suits(int k, uint64_t positions);

    // Build path of the direct-address form: start_direct(k) makes 4^k empty
    // slots, the builder fills the slots' counts and positions in place, and
    // seal_direct() marks every slot with a count as a key.  A key that the
    // builder empties afterwards (count 0) stays a key.
    void start_direct(int k);
    HashLocation* slots() { return direct_.data(); }
    const HashLocation* slots() const { return direct_.data(); }
    uint64_t slot_count() const { return direct_.size(); }
    void seal_direct();
    bool is_direct() const { return !direct_.empty(); }
    // Calls f(key, entry) for every key in ascending order, entries writable.
    void for_each_entry(const std::function<void(uint64_t, HashLocation&)>& f);

private:
    void mark_seen(uint64_t key) {
        uint64_t& word = seen_[key >> 6];
        const uint64_t bit = uint64_t{1} << (key & 63);
        if (!(word & bit)) {
            word |= bit;
            ++key_count_;
        }
    }
    bool seen(uint64_t key) const { return (seen_[key >> 6] >> (key & 63)) & 1; }
    const HashLocation* find_sorted(uint64_t key) const;
    // find() beyond the direct table's plain case.
    const HashLocation* find_other(uint64_t key) const;
    template <typename Table, typename F>
    static void walk(Table& table, F&& f);

    // Direct-address form: 4^k entries and a seen bit per key.
    LargeArray<HashLocation> direct_;
    std::vector<uint64_t> seen_;
    // Sorted form: ascending keys, their entries, and per value of the top
    // prefix_bits_ key bits the first index of keys at or above it.
    std::vector<uint64_t> keys_;
    std::vector<HashLocation> entries_;
    std::vector<uint32_t> prefix_;
    unsigned prefix_shift_ = 0;
    // Keys inserted by emplace() that the table above has no room for.
    std::map<uint64_t, HashLocation> extra_;
    uint64_t key_count_ = 0;
};

// Positions collected during the build pass, before they are laid out in
// the shared array (defined with the pass).
struct KmerCollection;
struct KmerRecord;
class CompactIndex;

class Vastrel : public Genome {
public:
    // Empty genome and index; writes "# Using STL genome type: unsigned int".
    Vastrel();
    // Genome(files) and an empty index; writes "Using STL genome type: unsigned int".
    explicit Vastrel(const char* files);
    ~Vastrel() override;

    // The key of a k-mer text as kelmar::get_hash forms it (its first
    // min(32, length) characters); false for a text with another letter.
    static bool key_of(const std::string& kmer, uint64_t& key);
    HashLocation* GetMatches(unsigned key) override;
    const HashLocation* GetMatches(const std::string& kmer) const override;
    void hash_and_store() override;
    void print_to_file(std::map<uint64_t, HashLocation>& index, const char* path) override;
    void fix_hash() override;
    // Repeat filter on the collected positions (the packed words are not touched).
    void fix_hash(KmerCollection* collected, gvector<unsigned int>* words);
    void readHash(FILE* file, bool verbose) override;
    void saveHash(FILE* file, bool verbose) override;

    // Lays the collected positions out in location_array and the index, and
    // installs the packed words as the genome with zeroed coverage bins.
    // Takes ownership of both.
    void convertToVector(std::unique_ptr<KmerCollection> collected, std::unique_ptr<gvector<unsigned int>> words);

    // Entry of a key (no insertion), for tools and tests.
    const HashLocation* find_key(uint64_t key) const { return hash_index.find(key); }
    void prefetch_key(uint64_t key) const { hash_index.prefetch(key); }
    // Whether every key's positions strictly ascend: always for an index
    // built here, checked for one read from a file.
    bool positions_ascend() const { return positions_ascend_; }

    // Hands the index to the read search in its compact form when it suits
    // (CompactIndex), and lets the wide form go: only the search reads the
    // index after this, and find_key and GetMatches find nothing.
    void compact_for_search();
    // The compact form, or null while the index is wide.
    const CompactIndex* compact_index() const { return compact_.get(); }
    // Whether hashing and reading a genome file build the index in the
    // compact form straight away, where the genome allows (as the aligner
    // does); otherwise the wide form comes first.
    void build_compact(bool on) { compact_build_ = on; }

    KmerTable hash_index;                   // key -> positions in location_array
    MallocArray<uint64_t> location_array;   // every indexed position once, grouped by key
    uint64_t num_positions = 0;             // entries of location_array

protected:
    void check_loaded_index() const override;

private:
    // Room for n positions (every one is written before it is read); the
    // program stops on the check "location_array" when it cannot be had.
    static uint64_t* new_position_array(uint64_t n);
    // The two layouts of convertToVector: the direct table's second pass,
    // or the sorted pairs.
    // rangeStarts: where the positions of each range of whole buckets start.
    void lay_out_direct(const KmerCollection& collected, const std::vector<uint64_t>& rangeStarts);
    void lay_out_sorted(KmerCollection& collected);
    // The wide index in one of those layouts.
    void lay_out_wide(KmerCollection& collected);
    // Straight into the compact form.
    void lay_out_compact(const KmerRecord& record);

    bool positions_ascend_ = false;
    bool compact_build_ = false;
    std::unique_ptr<CompactIndex> compact_;
};
