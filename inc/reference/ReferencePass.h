// The one pass over the reference FASTA files: reads them in overlapping
// blocks, packs the bases into the genome's words, builds the chromosome
// table and reports every indexed k-mer (key, genome position) to a sink.
//
// Positions: every byte whose code is 0..4 outside header lines is one base.
// A k-mer is gMER_SIZE A/C/G/T bases in a row within one record (line
// breaks between them are skipped, and so are block ends: the k-mer rolls
// on into the next block, so the index does not depend on the block size).
// It is reported at the position of its first base when that position is a
// multiple of the indexing stride and lies in the window.  Keys are built
// through g_bs_CONVERSION, so a conversion mode hashes its letter pair
// alike.
//
// With more than one thread and a sink that shares, helper threads find
// each block's k-mers (starting from the k-mer that the block before left
// unfinished) while the pass reads, packs and counts the next one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reference/Genome.h"
#include "reference/gvector.h"

// Receives the indexed k-mers in ascending position order, a batch at a
// time; finish() comes after the last batch.
//
// A sink may share: share(helpers) tells how many of that many helper
// threads it takes batches from, at once, through add_from(helper, ...);
// each batch comes from a stretch of the genome of its own, ascending
// within the batch.  Then no add makes room; the pass asks for room (with
// no add running) before it hands out a stretch.
class KmerSink {
public:
    virtual ~KmerSink() = default;
    virtual void add(const uint64_t* keys, const uint64_t* positions, size_t n) = 0;
    virtual void finish() {}
    virtual size_t share(size_t /*helpers*/) { return 0; }
    virtual void add_from(size_t /*helper*/, const uint64_t* keys, const uint64_t* positions, size_t n) {
        add(keys, positions, n);
    }
    virtual bool has_room(uint64_t /*position*/) const { return true; }
    virtual void make_room(uint64_t /*position*/) {}
};

// What one run of the pass does besides counting.
struct PassPlan {
    bool pack = true;       // pack every block with Genome::store
    bool names = true;      // turn the file list of NAMES into the chromosome table
    bool progress = true;   // progress dots and the per-record messages
};

class ReferencePass {
public:
    // sink may be null (nothing indexed); words is needed when plan.pack.
    ReferencePass(Genome& genome, const PassPlan& plan, KmerSink* sink, gvector<unsigned int>* words);
    ~ReferencePass();
    ReferencePass(const ReferencePass&) = delete;
    ReferencePass& operator=(const ReferencePass&) = delete;

    // Runs over the files named by NAMES (one entry per file, then the
    // sentinel).
    void run();

    // Bases counted (the genome positions seen) and the packer's count.
    uint64_t counted() const { return counter_; }
    uint64_t stored() const { return chars_stored_; }
    // Whether the window's end stopped the pass early.
    bool stopped() const { return stopped_; }

private:
    struct Kmer {
        uint64_t key = 0;
        int64_t run = 0;   // A/C/G/T bases in a row, line breaks skipped
    };
    // A block whose k-mers are found on another thread: a copy of its
    // region, where its first base lies, the k-mer the block before left
    // unfinished, and its header lines.
    struct KmerBlock {
        unsigned char* bytes = nullptr;   // room for a whole block
        uint64_t region = 0;
        uint64_t first = 0;
        Kmer carried;
        std::vector<std::pair<uint64_t, uint64_t>> headers;   // where each '>' is, where scanning resumes
    };
    class KmerJobs;

    // Whether the k-mers may be found on other threads: the sink shares,
    // the whole genome is read and no progress is shown between k-mers.
    bool may_share() const;
    // What makes a k-mer and which are indexed.  The k-mer jobs read a
    // copy of their own: the pass's members change while they run.
    struct KmerShape {
        int k = 0;
        uint64_t mask = 0;
        uint64_t stride = 1;
        uint64_t first = 0;   // the window's first position
        // One more base of the rolling k-mer; true when a k-mer ends at it.
        bool roll(Kmer& kmer, uint8_t code) const {
            if (code > 3) {
                kmer = Kmer{};
                return false;
            }
            kmer.key = ((kmer.key << 2) | code) & mask;
            return ++kmer.run >= k;
        }
        // The k-mer after rolling bytes [from, to) (no header, no NUL) onto
        // kmer.  Found from the end: only the last k - 1 bases matter.
        Kmer rolled_over(Kmer kmer, const unsigned char* bytes, uint64_t from, uint64_t to) const;
        bool indexed(uint64_t position) const { return (stride == 1 || position % stride == 0) && position >= first; }
    };
    // Found k-mers not yet handed to a sink.
    struct KmerBatch {
        static constexpr size_t kSize = 256;
        uint64_t keys[kSize];
        uint64_t positions[kSize];
        size_t n = 0;
        // Adds one; true when the batch is full.
        bool add(uint64_t key, uint64_t position) {
            keys[n] = key;
            positions[n] = position;
            return ++n == kSize;
        }
    };
    // Finds the k-mers of a handed-out block and adds them to the sink.
    void find_block_kmers(const KmerBlock& block, size_t helper) const;
    // Hands the block scanned last to the k-mer jobs.
    void hand_over(KmerBlock& block, const unsigned char* buf, uint64_t region);

    void run_files(const std::vector<std::string>& paths);
    void read_file(const std::string& path);
    // Genome::store on one block.
    void pack(const unsigned char* buf, uint64_t length);
    // Counts, indexes and finds headers in buf[0, region); bound is where
    // the next block starts (when more says one follows), data the bytes
    // delivered.
    void scan_block(const unsigned char* buf, uint64_t data, uint64_t region, uint64_t bound, bool more);
    // The header whose ">" is at buf[at]; returns where scanning resumes.
    uint64_t header(const unsigned char* buf, uint64_t at, uint64_t data, uint64_t region, uint64_t bound, bool more);
    void found_kmer(uint64_t key, uint64_t position);
    // Hands the k-mers found so far to the sink.
    void flush_kmers();
    // After the window's end: reports the k-mers that start at or before
    // the last counted position and end later in the block.
    void finish_window(const unsigned char* buf, uint64_t from, uint64_t region, Kmer kmer, uint64_t last);
    void register_record(std::string name);
    bool past_window() const { return !genome_.read_all && counter_ > genome_.my_end; }
    void stop_early();

    Genome& genome_;
    PassPlan plan_;
    KmerSink* sink_;
    KmerBatch found_;   // of this pass's own k-mer finding
    gvector<unsigned int>* words_;
    Reader reader_;
    std::vector<unsigned char> block_;

    KmerShape shape_;
    uint64_t dots_ = 0;   // dot interval of the current file, 0 for none
    bool plain_kinds_ = false;   // g_gen_CONVERSION is its default fill

    uint64_t counter_ = 0;
    uint64_t chars_stored_ = 0;
    bool stopped_ = false;
    Kmer kmer_;   // the k-mer the last block left unfinished
    std::vector<ChromosomeEntry> records_;   // finished records, in order
    std::string current_name_;
    uint64_t current_start_ = 0;
    std::unique_ptr<KmerJobs> jobs_;   // when the k-mers are found on other threads
};
