// The reference store shared by all three programs: the reference sequences
// packed at four bits per base, the chromosome table NAMES, the window of
// positions a process stores, and the accumulation arrays (coverage bins and
// five per-base evidence arrays) that pileup mode adds alignments into.
//
// Genome position: 0-based index of a base in the concatenation of all
// reference records, in file and record order.  Only bytes whose code in
// g_gen_CONVERSION is 0..4 are bases (so N, IUPAC letters, digits and blanks
// inside sequence lines count as one "n" each).
//
// Packed layout: eight bases per 32-bit word, the first in the most
// significant nibble; genome_size is 8 x the number of words.
//
// Life cycle: construct, use(), one build flow (LoadGenome or StoreGenome),
// then queries and accumulation, then the per-position output files.
// Queries are safe from many threads at once; AddScore/AddSeqScore must be
// called with the genome lock held (see `lock` below).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reference/gvector.h"
#include "reference/ReferenceReader.h"

// What the k-mer index holds for one key: its genome positions (ascending)
// inside the index's one shared position array, and their number.  A key
// emptied by the repeat filter has count 0.
struct HashLocation {
    const uint64_t* positions;
    uint64_t count;
};

// Bases per packed word.
inline constexpr uint64_t GEN_PACK = 8;
// Filler read for a word at or beyond the stored words: eight "n".
inline constexpr uint32_t kFillerWord = 0x44444444u;

// Storage from malloc/calloc, released with free.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using MallocArray = std::unique_ptr<T[], FreeDeleter>;

// One chromosome table entry: record name and its first genome position.
using ChromosomeEntry = std::pair<std::string, uint64_t>;

// The genome lock: held only while one candidate's or one record's
// alignment is added into the accumulation arrays.  Defined with the
// candidate scorers (ScoredSeq.h declares it too).
extern std::mutex lock;

class Genome {
public:
    // Empty store: no words, no reader, empty table.
    Genome();
    // Genome() then Init(files) and a fresh reader; nothing uses it.
    explicit Genome(const char* files);
    virtual ~Genome();
    Genome(const Genome&) = delete;
    Genome& operator=(const Genome&) = delete;

    // --- k-mer index and build pass (provided by Vastrel) -------------------
    // Entry of key, inserting an empty one when absent.  Not for concurrent use.
    virtual HashLocation* GetMatches(unsigned key) = 0;
    // Entry of the k-mer text (first min(32, length) characters), or null
    // when the text holds a non-ACGT letter or the key is absent.  Null and
    // count 0 both mean no hit.  Read-only: safe from any number of threads.
    virtual const HashLocation* GetMatches(const std::string& kmer) const = 0;
    // One pass over the reference files listed in NAMES: packs the genome,
    // builds the chromosome table and, with index_flag, the k-mer index.
    // Throws the text "Bad File: <path>" for an unusable file.
    virtual void hash_and_store() = 0;
    // Build without index: gMER_SIZE := 32, pack, per-base arrays when extra.
    virtual void StoreGenome();   // StoreGenome(true)
    virtual void StoreGenome(bool extra);
    // Debug dump of an index map to path.
    virtual void print_to_file(std::map<uint64_t, HashLocation>& index, const char* path) = 0;
    // Repeat filter on the built index: keys above gMAX_HASH_SIZE get count 0.
    virtual void fix_hash() = 0;
    // Sections of the packed genome file (index, then genome); the readers
    // throw Exception naming the file for anything damaged, the writers for
    // a failed write.
    virtual void readHash(FILE* file, bool verbose) = 0;
    virtual void readGenome(FILE* file, bool verbose);
    virtual void saveHash(FILE* file, bool verbose) = 0;
    virtual void saveGenome(FILE* file, bool verbose);

    // --- set-up -----------------------------------------------------------------
    // Fills NAMES from a list of files separated by commas, blanks, double
    // quotes or line feeds, plus the sentinel ("end", 0).  Does nothing under
    // gREAD or when NAMES already holds entries.
    void Init(const char* files);
    // Window [start, end] (read_all when start >= end), fresh reader, Init.
    void use(const char* files, uint64_t start, uint64_t end);
    // Whole genome: my_start = my_end = 0, read_all.
    void use(const char* files);
    // Packs len characters of FASTA text (stopping at a NUL) into words;
    // counter is the genome position of the next base and advances.  A
    // partial word stays the last element of words, right-aligned.
    void store(gvector<unsigned int>* words, const unsigned char* text, uint64_t len, uint64_t& counter);
    // After the last block: shifts a partial last word so that its first
    // base stands in the most significant nibble.
    void finish_store(gvector<unsigned int>* words);
    // Every tab, byte 10..13 and blank becomes "_".
    static void ReplaceSpaceWithUnderscore(std::string& s);
    // Creates (zeroed) the five per-base arrays in SNP and conversion modes.
    void make_extra_arrays();
    uint64_t size() const { return genome_size; }
    // Base pre-count of the listed files (fills NAMES); nothing calls it.
    uint64_t count();

    // --- build flows ------------------------------------------------------------
    // The aligner's flow: read the packed genome file (gREAD) or hash the
    // files with the index, per-base arrays in pileup mode, save (gSAVE).
    void LoadGenome();

    // --- packed genome file -------------------------------------------------------
    // Write / read the whole file; both return 0.  saveGen throws the text
    // "Could not open Genome save file" or an Exception for a failed write;
    // readGen throws Exception "Could not open Genome read file" or one
    // naming the file and what is damaged, and ends the run with status 255
    // after the header messages.
    unsigned saveGen(const char* path);
    unsigned readGen(const char* path);

    // --- queries (lower-case text) ------------------------------------------------
    // Up to len letters from pos; empty when pos is at or beyond the total,
    // before my_start, or (without truncate) when the text would cross the
    // record's end.  The third argument is not read.
    std::string GetString(uint64_t pos, unsigned len, unsigned, bool truncate) const;
    std::string GetString(uint64_t pos, unsigned len) const;
    // GetString(pos, len, 0, truncate) into out, reusing its storage; false
    // when the text is empty.
    bool text_into(uint64_t pos, unsigned len, bool truncate, std::string& out) const;
    // Letter at pos, no chromosome or window test.
    // Asks the cache for the packed word holding pos (a hint; no effect outside).
    void prefetch_text(uint64_t pos) const;
    char GetChar(uint64_t pos) const;
    // "name:+offset" / "name:-offset" (minus when strand is not 0).
    std::string GetPos(const uint64_t& pos, int strand) const;
    std::string GetPos(std::pair<uint64_t, int> p) const;
    // (record name, 0-based offset in the record); the sentinel beyond the total.
    std::pair<std::string, uint64_t> GetPosPair(uint64_t pos) const;
    // offset + start of the last entry named chr (sentinel included); throws
    // Exception "Could not find chromosome in Genome file: <chr>" otherwise.
    uint64_t GetAbsolutePosition(const char* chr, const uint64_t& offset) const;
    // GetString(GetAbsolutePosition(chr, offset), len).
    std::string GetStringRelative(const char* chr, const uint64_t& offset, unsigned len) const;

    // --- accumulation (caller holds the genome lock) ------------------------------
    // Adds w to the coverage bin of pos.
    void AddScore(const uint64_t& pos, const float& w);
    // Adds w to per-base array row (0 A, 1 C, 2 G, 3 T, 4 other) at the bin of
    // pos; nothing when row > 4 or the arrays do not exist.
    void AddSeqScore(uint64_t pos, float w, unsigned row);
    // Adds v[r] * w to each of the five arrays.
    void AddSeqScore(uint64_t pos, const float* v, float w);
    // Coverage of the bin of pos.
    float GetScore(const uint64_t& pos) const;

    // One column of a pileup walk with its bins found before the genome lock
    // is taken (kNoBin where AddScore or AddSeqScore would add nothing), so
    // that the lock covers only the additions.  AddColumn(pileup_column(pos,
    // row), w) adds what AddScore(pos, w) and AddSeqScore(pos, w, row) add.
    static constexpr uint64_t kNoBin = ~uint64_t{0};
    struct PileupColumn {
        uint64_t coverageBin;
        uint64_t baseBin;
        unsigned row;
    };
    PileupColumn pileup_column(uint64_t pos, unsigned row) const;
    void AddColumn(const PileupColumn& column, float w) {
        if (column.coverageBin != kNoBin) coverage[column.coverageBin] += w;
        if (column.baseBin != kNoBin) base_counts[column.row][column.baseBin] += w;
    }

    // --- SNP test and per-position output files -------------------------------------
    // The writers return false when the file could not be opened or written
    // (the failure has been reported on standard error).
    bool PrintFinal(const char* base);   // dispatch, append false
    bool PrintFinal(const char* base, bool append);
    // The file PrintFinal writes for base, by the mode settings.
    static std::string FinalFileName(const char* base);
    bool AppendFinal(const char* base);                        // dispatch, append true
    bool PrintFinalSNP(const char* base, bool append);         // base.zrp with SNP calls
    bool PrintFinalBisulfite(const char* base, bool append);   // base.zrp, conversion modes
    bool PrintFinalVCF(const char* base, bool append);         // base.vcf
    bool PrintFinalSGR(const char* base, bool append);         // base.sgr
    // Appends the SNP call text of pos ("\tN", "\tY:a->c p_val=...", ...).
    void PrintSNPCall(uint64_t pos, FILE* out);
    // Likelihood-ratio SNP test on five per-base values (A, C, G, T, other);
    // returns the p-value, sets best and diploid, and second except in
    // monoploid mode.
    static double is_snp(float* counts, int& best, int& second, bool& diploid);

    // --- fields -------------------------------------------------------------------
    uint32_t word_index = 0;              // packed word being filled by store()
    uint32_t word_fill = 0;               // bases already in that word, 0..8
    std::unique_ptr<Reader> reader;       // created by use()
    MallocArray<uint32_t> genome_array;   // the packed words
    MallocArray<float> coverage;          // coverage bins of gGEN_SIZE positions
    uint64_t genome_size = 0;             // base slots: 8 x words
    MallocArray<float> base_counts[5];    // per-base evidence, genome_size floats each
    std::vector<ChromosomeEntry> NAMES;   // chromosome table, sentinel ("end", total) last
    uint64_t my_start = 0;                // first position of the window
    uint64_t my_end = 0;                  // last position of the window
    bool read_all = false;                // whole genome stored, window ignored
    bool index_flag = false;              // the build pass also builds the k-mer index

protected:
    // Installs packed words (ownership moves here) and zeroed coverage bins.
    void install_words(uint32_t* words, uint64_t word_count);
    // After a packed genome file is read: the index must agree with the
    // table (throws Exception naming the file).
    virtual void check_loaded_index() const;
    // Rebuilds the name lookup after NAMES changed.
    void index_names();
    // The chromosome end of pos: the first start (from the second entry on)
    // greater than pos; false when there is none.
    bool chromosome_end(uint64_t pos, uint64_t& end) const;
    // Index of the entry holding pos (last start <= pos), at least 0.
    size_t record_of(uint64_t pos) const;
    // Letters of count positions from window offset k, into out.
    void decode(uint64_t k, uint64_t count, char* out) const;
    // Coverage bin of pos, or false when it lies outside the array.
    bool coverage_bin(uint64_t pos, uint64_t& bin) const;
    bool base_bin(uint64_t pos, uint64_t& bin) const;
    // The five per-base values at the bin of pos (all 0 without the arrays).
    void read_base_values(uint64_t pos, float values[5]) const;
    // For every record (the sentinel excluded) in order: begin(record), then
    // visit(record, p) for each walk position p in it (p in steps of
    // gGEN_SIZE across the whole genome), and window_end(record) when the
    // record's walk stops at the window's end.
    template <typename Begin, typename Visit, typename WindowEnd>
    void walk_positions(Begin&& begin, Visit&& visit, WindowEnd&& window_end) const;
    // The writer PrintFinal picks by the mode settings, first match wins.
    enum class FinalFile { Vcf, SnpPileup, ConversionPileup, Coverage };
    static FinalFile final_file();

    uint64_t coverage_bins_ = 0;                           // entries of coverage
    uint64_t base_count_size_ = 0;                         // entries of each base_counts array
    std::unordered_map<std::string, size_t> name_index_;   // name -> last entry
    size_t indexed_names_ = 0;                             // NAMES.size() when indexed
    std::string file_path_;                                // packed genome file being read or written
};
